// vr_table_bench: a console table of 2003 rows by 7 columns filled cell by
// cell through SetCellText and painted, then refreshed with the same texts.
// The refresh must send no X request (XNextRequest before and after) and take
// at most a tenth of the fill. Without a display it runs itself under an
// Xvfb of its own. Eleven rounds, a new table each; prints the medians, the
// ratio and the requests, and whether the goals are met, and for scale what
// merely reading the caller's 14021 texts costs after the same fill.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/gui/gui_env.h"
#include "vorantis.h"

namespace
{
double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const int kRows = 2003, kCols = 7;

/* Every cell through SetCellText, then one redraw; with sync the server's painting included. */
double fill(myTable &t, Display *d, const std::vector<std::string> &texts, bool sync)
{
    double t0 = now();
    for (int r = 1; r <= kRows; r++)
        for (int c = 1; c <= kCols; c++)
            t.SetCellText({c, r}, texts[size_t((r - 1) * kCols + c - 1)].c_str());
    t.redraw();
    if (sync)
        XSync(d, False);
    return now() - t0;
}

int runUnderXvfb(char **argv)
{
    std::string dir = std::filesystem::temp_directory_path() / ("vr_table_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    GuiDisplay disp;
    int rc = 1;
    if (!disp.start(dir)) {
        fprintf(stderr, "vr_table_bench: no X display and Xvfb did not start\n");
    } else {
        pid_t p = fork();
        if (p == 0) {
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int st = 0;
        waitpid(p, &st, 0);
        rc = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    }
    disp.stop();
    std::filesystem::remove_all(dir);
    return rc;
}
} // namespace

zFontSpec tblFontSpec;

void zApp::zAppEntry()
{
    Display *d = zApp::app->dpy;
    if (!d)
        exit(runUnderXvfb(zApp::app->argv));
    zFormDialog win(nullptr, 567);
    win.show();
    XSync(d, False);
    while (XtAppPending(zApp::app->ctx))
        XtAppProcessEvent(zApp::app->ctx, XtIMAll);

    /* texts of the widths the console shows (MAC addresses, VPI/VCI pairs); a new table per round */
    const int rounds = 11;
    std::vector<double> fills, refreshes, ratios, reads;
    unsigned long requests = 0;
    long painted = 0;
    for (int k = 0; k < rounds; k++) {
        std::vector<std::string> texts;
        char text[32];
        for (int r = 1; r <= kRows; r++)
            for (int c = 1; c <= kCols; c++) {
                if (c == 1)
                    snprintf(text, sizeof text, "00:20:48:%02X:%02X:%02X", k, r >> 8, r & 0xff);
                else
                    snprintf(text, sizeof text, "%d / %d", k, r * c);
                texts.push_back(text);
            }
        zTableModel model(kCols, kRows);
        myTable table(&win, 101, &model);
        fills.push_back(fill(table, d, texts, true));
        painted = table.painted;
        unsigned long before = XNextRequest(d);
        /* no sync: the count covers requests still queued as well */
        refreshes.push_back(fill(table, d, texts, false));
        requests += XNextRequest(d) - before;
        ratios.push_back(refreshes.back() / fills.back());
        /* the caller's own share of a refresh: its texts read once, after a paint as above */
        table.markDirty();
        table.redraw();
        XSync(d, False);
        double t0 = now();
        size_t chars = 0;
        for (const std::string &x : texts)
            chars += strlen(x.c_str());
        reads.push_back(now() - t0);
        if (chars == 0)
            printf("no texts\n");
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double ratio = median(ratios);
    printf("fill of %d x %d cells and paint: %.6f s median of %d (%ld rows painted)\n", kRows, kCols, median(fills),
           rounds, painted);
    printf("refresh with the same texts:  %.6f s median, %lu X requests in all\n", median(refreshes), requests);
    printf("reading the %d texts alone:   %.6f s median\n", kRows * kCols, median(reads));
    printf("refresh / fill: %.3f median (goal at most 0.100): %s\n", ratio,
           ratio <= 0.1 && requests == 0 ? "met" : "NOT met");
    exit(0);
}
