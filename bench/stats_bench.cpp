// stats_bench: one tick of the statistics notebook's Signalling and AAL5
// pages (their DAI requests, the display rules and the X requests they cause)
// against a bare loop sending the same four DAI requests to the same host; and
// the X requests of a tick in which no value changed (XNextRequest before and
// after). Runs under an Xvfb of its own against a switch, a kernel host of two
// adapters and uninetd; one run, prints the figures.
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_env.h"
#include "gui_system.h"
#include "vr_stats.h"

namespace
{
double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void settle()
{
    XSync(zApp::app->dpy, False);
    while (XtAppPending(zApp::app->ctx))
        XtAppProcessEvent(zApp::app->ctx, XtIMAll);
}

/* The four requests of one tick, sent without the request objects. */
struct Bare {
    std::vector<uint8_t> sig = std::vector<uint8_t>(320), vc = std::vector<uint8_t>(16 + 16 * 24),
                         suni = std::vector<uint8_t>(252), aal = std::vector<uint8_t>(116);
    int tick(dai_hdl_t *h, unsigned char link)
    {
        struct {
            std::vector<uint8_t> *b;
            uint16_t prim, type, szio, rowm, nrow;
        } rq[] = {{&sig, DAI_SIG_INFO, 1, DAI_SIGHDR_SIZE, 1, 0},
                  {&vc, DAI_VC_INFO, GET_VC_TBL, 16, 1, 16},
                  {&suni, DAI_BRD_INFO, GET_SUNI_STATS, 16, 1, 0},
                  {&aal, DAI_BRD_INFO, GET_AAL_DRV_STATS, 16, 1, 0}};
        for (auto &r : rq) {
            auto *hd = reinterpret_cast<req_param_t *>(r.b->data());
            *hd = {r.prim, r.type, link, 0, uint16_t(r.b->size()), r.szio, r.rowm, r.nrow, REQ_NOT_SERVICED};
            if (dai_req(h, hd) != 0)
                return -1;
        }
        return 0;
    }
};

int run()
{
    std::string base = test_tmproot("statsbench");
    GuiSysEnv sys;
    if (!sys.start(base)) {
        fprintf(stderr, "stats_bench: the system did not come up ($ATM_BIN)\n");
        return 1;
    }
    setenv("ATM_ROOT", sys.host->root.c_str(), 1);
    if (dai_open(0, O_RDONLY, &ioctlDesc) != 0) {
        fprintf(stderr, "stats_bench: no DAI device\n");
        return 1;
    }
    DaiOpenSuccess = true;
    BoardIsThere[0] = BoardIsThere[1] = true;
    tblFontSpec.pointSize = 120;
    /* link 1 still: its port disabled, so no frame moves on it */
    sys.host->sigsetup({"-d", "-l", "1"});

    int rc = 0;
    {
        zNotebookDialog nb(nullptr, "Statistics bench", 578);
        DStatsDlgSignallingPG sig(&nb, 0);
        DStatsDlgAAL5PG aal(&nb, 0);
        DStatsDlgSignallingPG sig1(&nb, 1);
        DStatsDlgAAL5PG aal1(&nb, 1);
        for (zDialogPage *p : std::initializer_list<zDialogPage *>{&sig, &aal, &sig1, &aal1})
            nb.addPage(p);
        nb.show();
        settle();

        /* rounds of page ticks and bare ticks in turn, so that both see the same load; the
           ratio of the medians of the rounds */
        const int rounds = 21, n = 100;
        Bare bare;
        for (int i = 0; i < 50; i++)
            sig.Update(), aal.Update(), bare.tick(ioctlDesc, 0);
        settle();
        std::vector<double> pageT, bareT;
        for (int r = 0; r < rounds && rc == 0; r++) {
            double t0 = now();
            for (int i = 0; i < n; i++) {
                sig.Update();
                aal.Update();
                XFlush(zApp::app->dpy);
            }
            settle();
            double t1 = now();
            for (int i = 0; i < n && rc == 0; i++)
                if (bare.tick(ioctlDesc, 0) != 0) {
                    fprintf(stderr, "stats_bench: a bare request failed\n");
                    rc = 1;
                }
            double t2 = now();
            pageT.push_back((t1 - t0) / n * 1e6);
            bareT.push_back((t2 - t1) / n * 1e6);
        }
        std::sort(pageT.begin(), pageT.end());
        std::sort(bareT.begin(), bareT.end());
        double page = pageT[pageT.size() / 2], req = bareT[bareT.size() / 2];
        printf("stats_bench: Signalling + AAL5 tick %.1f us, the bare requests %.1f us (medians of %d rounds): %.2fx "
               "(goal <= 1.5)\n",
               page, req, rounds, page / req);

        /* ticks on the still link: after the first, nothing changes and nothing is drawn */
        sig1.Update(), aal1.Update();
        settle();
        unsigned long most = 0;
        for (int i = 0; i < 5; i++) {
            unsigned long before = XNextRequest(zApp::app->dpy);
            sig1.Update();
            aal1.Update();
            unsigned long sent = XNextRequest(zApp::app->dpy) - before;
            most = sent > most ? sent : most;
        }
        printf("stats_bench: X requests of a tick without change: %lu (goal 0)\n", most);
        if (most != 0)
            rc = 1;
    }
    dai_close(0, ioctlDesc);
    sys.stop();
    std::filesystem::remove_all(base);
    return rc;
}
} // namespace

/* Without a display: an Xvfb of its own, and this program again under it. */
void zApp::zAppEntry()
{
    if (dpy) {
        exit(run());
    }
    if (getenv("STATS_BENCH_CHILD")) {
        fprintf(stderr, "stats_bench: no X display\n");
        exit(1);
    }
    std::string dir = test_tmproot("statsbenchx");
    GuiDisplay d;
    if (dir.empty() || !d.start(dir)) {
        fprintf(stderr, "stats_bench: Xvfb did not start\n");
        exit(1);
    }
    setenv("STATS_BENCH_CHILD", "1", 1);
    pid_t p = fork();
    if (p == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int st = 0;
    waitpid(p, &st, 0);
    d.stop();
    std::filesystem::remove_all(dir);
    exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
}
