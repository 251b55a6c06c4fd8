/*
 * Runs the vorantis program on a private X server, feeds it keys and clicks through xdotool, and
 * reads back what it shows. State comes from a Unix socket below the test root: each connection
 * yields one tab-separated text report, which Console::probe turns into a Probe of windows,
 * controls and table cells. Input helpers compare the report's input count before and after, so
 * they return once the program has taken the input up. The display must be started before the
 * console, because the children inherit DISPLAY and XAUTHORITY. xShot checks the layout of the
 * console started last and saves a window as PNG.
 */
#include "gui_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/test_env.h"

namespace
{
// Splits at sep and undoes backslash escapes in one pass, so an escaped separator stays part of
// its field. The result has at least one element, even for an empty string, which lets callers
// read f[0] unchecked.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> v;
    std::string cur;
    for (size_t i = 0; i < s.size(); i++) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            cur += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else if (s[i] == sep) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    v.push_back(cur);
    return v;
}

// The values are zeroed first, so a short or unreadable string leaves the remaining ones at 0
// instead of undefined.
void geom(const std::string &g, int *x, int *y, int *w, int *h)
{
    *x = *y = *w = *h = 0;
    sscanf(g.c_str(), "%d %d %d %d", x, y, w, h);
}

// Runs a command with all three standard streams on /dev/null and waits for it. Gives its exit
// status, 127 when it could not be executed, or -1 when a signal ended it.
int runQuiet(const std::vector<std::string> &args)
{
    pid_t p = fork();
    if (p == 0) {
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0), dup2(nul, 1), dup2(nul, 2);
        std::vector<char *> av;
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
} // namespace

// Looks by id alone and takes the first match; where templates in one window reuse an id, callers
// have to check tmpl themselves. The pointer, like those of the Probe lookups below, points into
// the probed data and lives only as long as that does.
const ProbeCtl *ProbeWin::ctl(int id) const
{
    for (auto &c : ctls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Hidden windows are passed over, so null means not on screen, whether or not the window exists.
const ProbeWin *Probe::win(int tmpl) const
{
    for (auto &w : wins)
        if (w.tmpl == tmpl && w.visible)
            return &w;
    return nullptr;
}

const ProbeWin *Probe::box() const
{
    for (auto &w : wins)
        if (w.isBox && w.visible)
            return &w;
    return nullptr;
}

// Notebooks have no template of their own and are reported with -1, so the caption has to tell
// them apart.
const ProbeWin *Probe::notebook(const char *caption) const
{
    for (auto &w : wins)
        if (w.tmpl == -1 && w.visible && w.caption == caption)
            return &w;
    return nullptr;
}

const ProbeWin *Probe::notebookStarting(const char *prefix) const
{
    for (auto &w : wins)
        if (w.tmpl == -1 && w.visible && w.caption.rfind(prefix, 0) == 0)
            return &w;
    return nullptr;
}

/* ---- display ---- */

bool GuiDisplay::start(const std::string &dir)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return false;
    // Starts at a number taken from the process id, so that tests running side by side seldom try
    // the same displays: pid 1234 starts at 100 + 34 = 134. Up to 200 numbers are tried.
    for (int n = 100 + getpid() % 300, tries = 0; tries < 200; n++, tries++) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        // Either file marks the number as taken, even when it was left behind by a server that has
        // died.
        if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0)
            continue;
        disp = ":" + std::to_string(n);
        auth = dir + "/xauth";
        unsigned char key[16];
        int fd = open("/dev/urandom", O_RDONLY);
        if (fd < 0 || read(fd, key, sizeof key) != sizeof key)
            return false;
        close(fd);
        char hex[33];
        // Each round writes two digits and a NUL that the next round overwrites; 16 bytes give 32
        // digits, and the last NUL lands in hex[32].
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02x", key[i]);
        // The cookie has to be in the file before the server starts, since the server is told to
        // read its keys from there. The dot stands for the MIT-MAGIC-COOKIE-1 protocol.
        if (runQuiet({"xauth", "-f", auth, "add", disp, ".", hex}) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            int nul = open((dir + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(nul, 1), dup2(nul, 2);
            execl("/usr/bin/Xvfb", "Xvfb", disp.c_str(), "-nolisten", "tcp", "-auth", auth.c_str(), "-screen", "0",
                  "1280x1024x24", (char *)nullptr);
            _exit(127);
        }
        bool up = tenv_wait([&] { return access(sock.c_str(), F_OK) == 0; }, 10000, 20);
        int st;
        // A socket alone is no proof: another server may have won the same number, in which case
        // ours has exited. waitpid giving 0 shows that our own child is still running.
        if (up && waitpid(pid, &st, WNOHANG) == 0) {
            exportEnv();
            return true;
        }
        stop();
    }
    disp.clear();
    return false;
}

void GuiDisplay::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
    }
}

// Changes the environment of the test process itself; programs forked afterwards inherit it, among
// them xdotool, xwd and the console.
void GuiDisplay::exportEnv() const
{
    setenv("DISPLAY", disp.c_str(), 1);
    setenv("XAUTHORITY", auth.c_str(), 1);
}

/* ---- console ---- */

namespace
{
// The console on which start was last called, for xShot, which is given no console. It is not
// owned, so that Console has to stay alive as long as shots are taken.
const Console *lastStarted;
}

// True means only that the fork worked. A program that could not be executed shows up later as
// exit status 127, and waitMain tells when the window is there. A uid of 0 keeps the current user.
bool Console::start(const std::string &r, const std::vector<std::string> &args, uid_t uid)
{
    lastStarted = this;
    root = r;
    log = root + "/vorantis.log";
    std::string prog = test_bin("vorantis");
    if (prog.empty())
        return false;
    // Removes the socket of an earlier run, so that a probe cannot connect until the new process
    // has made its own.
    unlink((root + "/var/run/vorantis.probe").c_str());
    pid = fork();
    if (pid == 0) {
        setenv("ATM_ROOT", root.c_str(), 1);
        // Given without the root; readProbe puts the root in front of the same path.
        setenv("VORANTIS_PROBE", "/var/run/vorantis.probe", 1);
        // Opened before the user changes, so the log can be written even where the new user has no
        // right to create files.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1), dup2(fd, 2);
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        if (uid != 0 && setuid(uid) != 0)
            _exit(126);
        std::vector<char *> av;
        av.push_back(const_cast<char *>("vorantis"));
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    return pid > 0;
}

bool Console::running()
{
    if (pid <= 0)
        return false;
    int st;
    return waitpid(pid, &st, WNOHANG) == 0;
}

// Ready means that a visible window of template 567 is in the report.
bool Console::waitMain(int ms)
{
    return until([](const Probe &p) { return p.win(567) != nullptr; }, ms);
}

int Console::stop()
{
    if (pid <= 0)
        return -1;
    int st = 0;
    // A console that is already ending gets a moment to do so, so that its own exit status is
    // returned. After SIGTERM the result is -1, unless the program catches the signal and exits by
    // itself.
    bool gone = tenv_wait([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 100, 10);
    if (!gone) {
        kill(pid, SIGTERM);
        waitpid(pid, &st, 0);
    }
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Console::out() const { return tenv_file(log); }

// True once the window that find picks has kept its place, its size and the positions of its
// controls for 300 ms. Clicking earlier could hit where a control was before the layout moved it.
bool Console::settled(const std::function<const ProbeWin *(const Probe &)> &find) const
{
    std::string last;
    long long since = tenv_now_ms();
    return tenv_wait(
        [&] {
            Probe p = probe();
            const ProbeWin *w = p.ok ? find(p) : nullptr;
            std::string g;
            if (w) {
                g = std::to_string(w->x) + " " + std::to_string(w->y) + " " + std::to_string(w->w) + " " +
                    std::to_string(w->h);
                for (auto &c : w->ctls)
                    g += " " + std::to_string(c.x) + "," + std::to_string(c.y);
            }
            // Each change restarts the 300 ms, and so does a missing window, which leaves g empty;
            // otherwise an absent window would count as one that does not move.
            if (g != last || g.empty()) {
                last = g;
                since = tenv_now_ms();
                return false;
            }
            return tenv_now_ms() - since >= 300;
        },
        10000, 50);
}

namespace
{
/* The probe's whole report, empty when it does not answer. */
std::string readProbe(const std::string &root)
{
    std::string path = root + "/var/run/vorantis.probe";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return std::string();
    }
    // A console that hangs cannot block the test for good. On a timeout the loop ends with a
    // partial report, which lacks the "end" line, so probe() leaves ok false.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string d;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        d.append(buf, size_t(n));
    close(fd);
    return d;
}
} // namespace

// Reads the report line by line, the first field naming the record. Lines after a "window" line
// belong to that window. Records of other kinds, or with too few fields, are passed over;
// probeRows reads two such kinds on its own.
Probe Console::probe() const
{
    Probe p;
    std::string d = readProbe(root);
    std::istringstream in(d);
    std::string line;
    // Points at the newest window and is set again after each emplace_back, because a growing
    // vector may move its elements.
    ProbeWin *w = nullptr;
    while (std::getline(in, line)) {
        auto f = split(line, '\t');
        if (f[0] == "end") {
            // The last line of a complete report. Without it ok stays false, though the windows
            // read so far are kept.
            p.ok = true;
        } else if (f[0] == "inputs" && f.size() >= 2) {
            p.inputs = strtoul(f[1].c_str(), nullptr, 10);
        } else if (f[0] == "window" && f.size() >= 6) {
            p.wins.emplace_back();
            w = &p.wins.back();
            w->tmpl = atoi(f[1].c_str());
            w->caption = f[2];
            w->xid = strtoul(f[3].c_str(), nullptr, 16);
            w->visible = f[4] == "1";
            geom(f[5], &w->x, &w->y, &w->w, &w->h);
        } else if (!w) {
            // Nothing to attach the record to before the first window; the branches below can rely
            // on w.
            continue;
        } else if (f[0] == "control" && f.size() >= 12) {
            ProbeCtl c;
            c.tmpl = atoi(f[1].c_str());
            c.id = atoi(f[2].c_str());
            c.kind = f[3];
            geom(f[4], &c.x, &c.y, &c.w, &c.h);
            c.sensitive = f[5] == "1";
            c.visible = f[6] == "1";
            c.checked = f[7] == "1";
            c.sel = atoi(f[8].c_str());
            c.state = atoi(f[9].c_str());
            c.text = f[10];
            // The test for an empty field matters: split would turn it into one empty entry. The
            // text was unescaped once when the line was split and is unescaped again here, so a
            // literal bar inside an entry must arrive escaped twice.
            if (!f[11].empty())
                c.entries = split(f[11], '|');
            if (f.size() > 12)
                c.tip = f[12];
            w->ctls.push_back(c);
        } else if (f[0] == "cell" && f.size() >= 8) {
            // The key is template, control, column and row, so several tables in one window stay
            // apart.
            ProbeWin::Cell &tc =
                w->tableCells[{atoi(f[1].c_str()), atoi(f[2].c_str()), atoi(f[3].c_str()), atoi(f[4].c_str())}];
            tc.text = f[7];
            geom(f[5], &tc.x, &tc.y, &tc.w, &tc.h);
            std::pair<int, int> k{atoi(f[3].c_str()), atoi(f[4].c_str())};
            // cells and cellBg are keyed by column and row alone, and the first table to report a
            // position keeps it. If two tables both have column 1 row 1, cells holds the text of
            // the first and tableCells holds both.
            if (w->cells.empty() || w->cells.count(k) == 0) {
                w->cells[k] = f[7];
                w->cellBg[k] = strtoul(f[6].c_str(), nullptr, 10);
            }
        } else if (f[0] == "fit" && f.size() >= 6) {
            ProbeWin::Fit ft;
            ft.tmpl = atoi(f[1].c_str());
            ft.id = atoi(f[2].c_str());
            ft.what = f[3];
            ft.need = atoi(f[4].c_str());
            ft.have = atoi(f[5].c_str());
            if (f.size() > 7)
                ft.text = f[7];
            w->fits.push_back(ft);
        } else if (f[0] == "tab" && f.size() >= 5) {
            ProbeWin::Tab t;
            t.title = f[3];
            t.selected = f[2] == "1";
            geom(f[4], &t.x, &t.y, &t.w, &t.h);
            w->tabs.push_back(t);
        } else if (f[0] == "button" && f.size() >= 5) {
            ProbeCtl c;
            c.kind = "button";
            geom(f[2], &c.x, &c.y, &c.w, &c.h);
            c.text = f[3];
            c.visible = f[4] == "1";
            w->buttons[f[1]] = c;
        } else if (f[0] == "box" && f.size() >= 6) {
            // Marks the current window as a box instead of adding a new one.
            w->isBox = true;
            w->boxText = f[2];
            int ww, hh;
            geom(f[4], &w->okX, &w->okY, &ww, &hh);
            // Stored as the centre, ready to be clicked: a button at 100 200 sized 80 by 30 gives
            // 140, 215.
            w->okX += ww / 2, w->okY += hh / 2;
            geom(f[5], &w->cancelX, &w->cancelY, &ww, &hh);
            w->cancelX += ww / 2, w->cancelY += hh / 2;
        }
    }
    return p;
}

/* ---- input and shots ---- */

namespace
{
/* Runs an xdotool command and waits until the console has taken up n more releases,
   or with boxEnds until a box is up (the box takes the input that raised it). */
bool handledWhen(const Console &c, const std::vector<std::string> &cmd, unsigned long n, bool boxEnds)
{
    // Has to be read before the command runs, or releases taken up quickly would already be in the
    // count and the wait would never reach before + n.
    unsigned long before = c.probe().inputs;
    if (runQuiet(cmd) != 0)
        return false;
    /* done once taken up, or when the console has gone */
    return tenv_wait(
        [&] {
            Probe p = c.probe();
            // A console that no longer answers counts as done, since the input may have been the
            // one that closed it; true is therefore no proof that it still runs. With boxEnds, a
            // box that was already up ends the wait at once.
            return !p.ok || p.inputs >= before + n || (boxEnds && p.box() != nullptr);
        },
        10000, 20);
}
bool handled(const Console &c, const std::vector<std::string> &cmd, unsigned long n)
{
    return handledWhen(c, cmd, n, false);
}
bool handledOrBox(const Console &c, const std::vector<std::string> &cmd, unsigned long n)
{
    return handledWhen(c, cmd, n, true);
}
} // namespace

// For text whose typing raises a box partway: the remaining releases may never be counted, so
// waiting for the full number would time out.
bool xTypeUntilBox(const Console &c, const std::string &text)
{
    return handledOrBox(c, {"xdotool", "type", "--delay", "20", text}, text.size());
}

bool xClickUntilBox(const Console &c, int x, int y)
{
    return handledOrBox(c, {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, 1);
}

bool xKeysUntilBox(const Console &c, const std::vector<std::string> &keys)
{
    std::vector<std::string> cmd = {"xdotool", "key", "--delay", "30"};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    return handledOrBox(c, cmd, keys.size());
}

bool xClick(const Console &c, int x, int y)
{
    return handled(c, {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, 1);
}

// Does not wait for the console, as a movement brings no release to count.
bool xMove(int x, int y) { return runQuiet({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0; }

// Aims at the middle of the control. The probe's coordinates go to xdotool unchanged, so they are
// screen coordinates.
bool xClickCtl(const Console &c, const ProbeCtl &ctl) { return xClick(c, ctl.x + ctl.w / 2, ctl.y + ctl.h / 2); }

// Expects one release per byte, which holds for ASCII text; a multi-byte character would raise the
// expected count beyond the keys typed.
bool xType(const Console &c, const std::string &text)
{
    return handled(c, {"xdotool", "type", "--delay", "20", text}, text.size());
}

// Fails at once if the notebook is not visible or has no tab i, and otherwise clicks the tab and
// waits for it to be reported as selected. i counts from 0 and must not be negative.
bool xSelectTab(const Console &c, const char *caption, int i)
{
    auto sel = [&](const Probe &p) {
        const ProbeWin *nb = p.notebook(caption);
        return nb && i < int(nb->tabs.size()) && nb->tabs[size_t(i)].selected;
    };
    Probe p = c.probe();
    const ProbeWin *nb = p.notebook(caption);
    if (!nb || i >= int(nb->tabs.size()))
        return false;
    const ProbeWin::Tab &t = nb->tabs[size_t(i)];
    // The click's own result is ignored, because the selection seen in the probe decides.
    xClick(c, t.x + t.w / 2, t.y + t.h / 2);
    return c.until(sel, 5000);
}

namespace
{
/* The probe's per-row lines of one control: tabs of a tab row, rows of a list box. */
std::vector<ProbeCtlTab> probeRows(const Console &c, const char *kind, int tmpl, int id)
{
    std::vector<ProbeCtlTab> v;
    std::istringstream in(readProbe(c.root));
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, '\t');
        // Rows are kept in report order, so a position in the result is the index that callers
        // click by.
        if (f[0] != kind || f.size() < 7 || atoi(f[1].c_str()) != tmpl || atoi(f[2].c_str()) != id)
            continue;
        ProbeCtlTab t;
        t.selected = f[4] == "1";
        t.title = f[5];
        geom(f[6], &t.x, &t.y, &t.w, &t.h);
        v.push_back(t);
    }
    return v;
}
} // namespace

std::vector<ProbeCtlTab> probeCtlTabs(const Console &c, int tmpl, int id) { return probeRows(c, "ctltab", tmpl, id); }

std::vector<ProbeCtlTab> probeCtlItems(const Console &c, int tmpl, int id) { return probeRows(c, "ctlitem", tmpl, id); }

bool xClickCtlItem(const Console &c, int tmpl, int id, int i)
{
    auto rows = probeCtlItems(c, tmpl, id);
    // A row without width has no spot on screen to click, so it is refused like an index out of
    // range.
    if (i < 0 || i >= int(rows.size()) || rows[size_t(i)].w == 0)
        return false;
    const ProbeCtlTab &r = rows[size_t(i)];
    return xClick(c, r.x + r.w / 2, r.y + r.h / 2);
}

// Gives one map per window that contains the table, keyed by column and row. Lines window, cell,
// cell, window, cell yield two maps, with two cells and one.
std::vector<std::map<std::pair<int, int>, std::string>> probeTableCells(const Console &c, int tmpl, int id)
{
    std::vector<std::map<std::pair<int, int>, std::string>> v;
    std::istringstream in(readProbe(c.root));
    std::string line;
    bool fresh = false;
    while (std::getline(in, line)) {
        auto f = split(line, '\t');
        if (f[0] == "window")
            fresh = true;
        if (f[0] != "cell" || f.size() < 8 || atoi(f[1].c_str()) != tmpl || atoi(f[2].c_str()) != id)
            continue;
        // A new map is begun at the first matching cell after a window line, so windows without
        // this table leave no empty map behind.
        if (fresh || v.empty())
            v.emplace_back();
        fresh = false;
        v.back()[{atoi(f[3].c_str()), atoi(f[4].c_str())}] = f[7];
    }
    return v;
}

// Waits until column 1 of the table has a cell equal to text and returns its row. Rows are
// searched from 1, which leaves 0 free to mean not found in time. Only the first window with the
// table is looked at.
int probeTableRowOf(const Console &c, int tmpl, int id, const std::string &text, int ms)
{
    int row = 0;
    c.until(
        [&](const Probe &) {
            // Reads a report of its own, because the Probe passed in does not keep tables of
            // different windows in this form.
            auto tables = probeTableCells(c, tmpl, id);
            if (tables.empty())
                return false;
            const auto &cells = tables[0];
            // Stops at the first row missing from column 1, so a row beyond a gap is not found.
            for (int r = 1; cells.count({1, r}); r++)
                if (cells.at({1, r}) == text)
                    return (row = r) != 0;
            return false;
        },
        ms);
    return row;
}

// Sets x and y to the middle of the first matching cell; they are left untouched when it returns
// false.
bool probeCellCentre(const Console &c, int tmpl, int id, int col, int row, int *x, int *y)
{
    std::istringstream in(readProbe(c.root));
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, '\t');
        if (f[0] != "cell" || f.size() < 8 || atoi(f[1].c_str()) != tmpl || atoi(f[2].c_str()) != id ||
            atoi(f[3].c_str()) != col || atoi(f[4].c_str()) != row)
            continue;
        int w, h;
        geom(f[5], x, y, &w, &h);
        *x += w / 2, *y += h / 2;
        return true;
    }
    return false;
}

bool xSelectCtlTab(const Console &c, int tmpl, int id, int i)
{
    auto tabs = probeCtlTabs(c, tmpl, id);
    if (i < 0 || i >= int(tabs.size()))
        return false;
    const ProbeCtlTab &t = tabs[size_t(i)];
    xClick(c, t.x + t.w / 2, t.y + t.h / 2);
    // Reads the tabs afresh on each try, since the rows fetched above show the state before the
    // click.
    return tenv_wait(
        [&] {
            auto now = probeCtlTabs(c, tmpl, id);
            return i < int(now.size()) && now[size_t(i)].selected;
        },
        5000, 50);
}

bool xKeys(const Console &c, const std::vector<std::string> &keys)
{
    std::vector<std::string> cmd = {"xdotool", "key", "--delay", "30"};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    return handled(c, cmd, keys.size());
}

namespace
{
uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Appends one PNG chunk: big-endian length, four-letter type, data and checksum. The length counts
// the data alone, while the CRC covers type and data, which is why the two are joined first. Empty
// data, as for IEND, gives length 0.
void chunk(std::string &out, const char *type, const std::string &data)
{
    unsigned char l[4] = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                          uint8_t(data.size())};
    out.append(reinterpret_cast<char *>(l), 4);
    std::string td = std::string(type, 4) + data;
    out += td;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(td.data()), uInt(td.size())));
    unsigned char c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.append(reinterpret_cast<char *>(c), 4);
}
} // namespace

// Receives one line for each layout fault xShot finds; while it is unset, faults are dropped.
std::function<void(const std::string &)> xShotFault;

// Looks for two things that make a form hard to read: content that needs more pixels than its
// control has, and fields under a common label edge that do not line up. Hidden controls are
// ignored in both.
std::vector<std::string> readableFaults(const ProbeWin &w)
{
    std::vector<std::string> faults;
    auto find = [&](int tmpl, int id) -> const ProbeCtl * {
        for (const ProbeCtl &c : w.ctls)
            if (c.tmpl == tmpl && c.id == id && c.visible)
                return &c;
        return nullptr;
    };
    for (const ProbeWin::Fit &f : w.fits) {
        const ProbeCtl *c = find(f.tmpl, f.id);
        if (!c || f.need <= f.have)
            continue;
        std::string t = f.what == "text" ? " \"" + f.text + "\"" : "";
        faults.push_back("template " + std::to_string(f.tmpl) + " control " + std::to_string(f.id) + " " + c->kind +
                         " " + f.what + t + ": needs " + std::to_string(f.need) + " px, has " +
                         std::to_string(f.have));
    }
    /* the label left of each value field or lamp on its row: labels at one left edge make a column */
    std::map<std::pair<int, int>, std::vector<const ProbeCtl *>> columns;
    for (const ProbeCtl &v : w.ctls) {
        if (!v.visible || (v.kind != "edit" && v.kind != "roedit" && v.kind != "dropdown" && v.kind != "lamp"))
            continue;
        const ProbeCtl *label = nullptr;
        for (const ProbeCtl &l : w.ctls) {
            // The label must end left of the field; an overlap of up to 2 px is tolerated.
            if (l.tmpl != v.tmpl || l.kind != "label" || !l.visible || l.x + l.w > v.x + 2)
                continue;
            int lc = l.y + l.h / 2, vc = v.y + v.h / 2;
            // On the same row means that the vertical centres are close: a field at y 100 with
            // height 20 has its centre at 110 and accepts labels centred from 98 to 122.
            if (std::abs(lc - vc) > v.h / 2 + 2)
                continue;
            // Of several labels on the row, the one reaching furthest right is nearest to the
            // field.
            if (!label || l.x + l.w > label->x + label->w)
                label = &l;
        }
        if (!label)
            continue;
        columns[{v.tmpl, label->x}].push_back(&v);
    }
    for (auto &[key, vs] : columns) {
        int lo = vs[0]->x, hi = vs[0]->x;
        std::string ids;
        for (const ProbeCtl *v : vs) {
            lo = std::min(lo, v->x), hi = std::max(hi, v->x);
            ids += " " + std::to_string(v->id) + "@" + std::to_string(v->x);
        }
        // One pixel of difference is let through: fields at 120 and 121 pass, 120 and 122 are
        // reported.
        if (hi - lo > 1)
            faults.push_back("template " + std::to_string(key.first) +
                             ": fields of one column start at different x:" + ids);
    }
    return faults;
}

// Does two separate jobs. The layout check needs a running console and goes to xShotFault; the
// picture needs ATM_BIN and a window id, and is given up quietly when the capture fails or has an
// unexpected format.
void xShot(unsigned long xid, const std::string &name)
{
    if (lastStarted && lastStarted->pid > 0) {
        Probe p = lastStarted->probe();
        for (const ProbeWin &w : p.wins) {
            if (w.xid != xid || !w.visible)
                continue;
            std::vector<std::string> faults = readableFaults(w);
            /* a form over another window hides that window's buttons */
            for (const ProbeWin &o : p.wins)
                for (auto &[which, b] : o.buttons)
                    if (&o != &w && o.visible && b.visible && w.buttons.empty() && b.x < w.x + w.w &&
                        w.x < b.x + b.w && b.y < w.y + w.h && w.y < b.y + b.h)
                        faults.push_back("the " + which + " button of \"" + o.caption + "\" shows under the form");
            for (const std::string &f : faults)
                if (xShotFault)
                    xShotFault(name + ": " + f);
        }
    }
    const char *bin = getenv("ATM_BIN");
    if (!bin || !xid)
        return;
    std::string dir = std::string(bin) + "/../gui-shots";
    std::filesystem::create_directories(dir);
    std::string tmp = dir + "/." + name + ".xwd";
    char idbuf[32];
    snprintf(idbuf, sizeof idbuf, "0x%lx", xid);
    // Opened before the fork so that the child can make it its standard output, where xwd writes
    // the dump.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t p = fork();
    if (p == 0) {
        dup2(fd, 1);
        int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 2);
        execlp("xwd", "xwd", "-silent", "-id", idbuf, (char *)nullptr);
        _exit(127);
    }
    close(fd);
    int st;
    waitpid(p, &st, 0);
    std::string d = tenv_file(tmp);
    unlink(tmp.c_str());
    // So short a file means the capture failed. It also keeps the header reads below in range, the
    // last of which ends at byte 80.
    if (d.size() < 100)
        return;
    auto *u = reinterpret_cast<const unsigned char *>(d.data());
    // The xwd header is a row of big-endian 32-bit words: header size at 0, width and height at 16
    // and 20, bits per pixel at 44, bytes per line at 48, number of colours at 76.
    uint32_t hs = be32(u), w = be32(u + 16), h = be32(u + 20), bpl = be32(u + 48), bpp = be32(u + 44),
             ncol = be32(u + 76);
    // Pixels start after the header and the colour table, which takes 12 bytes per entry.
    size_t off = hs + ncol * 12;
    // The copy below assumes four bytes per pixel, and a dump cut short would send it past the end
    // of the data.
    if (bpp != 32 || off + size_t(bpl) * h > d.size())
        return;
    std::string raw;
    for (uint32_t y = 0; y < h; y++) {
        // PNG wants a filter type before each scan line; 0 leaves the line unfiltered.
        raw += '\0';
        for (uint32_t x = 0; x < w; x++) {
            const unsigned char *px = u + off + y * bpl + 4 * x;
            // The dump holds blue, green, red and a spare byte; PNG wants red, green, blue.
            raw += char(px[2]), raw += char(px[1]), raw += char(px[0]);
        }
    }
    uLongf zl = compressBound(uLong(raw.size()));
    std::string z(zl, '\0');
    compress(reinterpret_cast<Bytef *>(z.data()), &zl, reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()));
    // compressBound gave the worst case; compress has put the real size in zl, and the unused tail
    // must not get into the chunk.
    z.resize(zl);
    std::string png = "\x89PNG\r\n\x1a\n";
    unsigned char ih[13] = {uint8_t(w >> 24),
                            uint8_t(w >> 16),
                            uint8_t(w >> 8),
                            uint8_t(w),
                            uint8_t(h >> 24),
                            uint8_t(h >> 16),
                            uint8_t(h >> 8),
                            uint8_t(h),
                            8,
                            2,
                            0,
                            0,
                            0};
    // The length is passed because the header contains zero bytes, which would end a plain C
    // string early. Its fixed part says 8 bits per channel and colour type 2, plain RGB.
    chunk(png, "IHDR", std::string(reinterpret_cast<char *>(ih), 13));
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    std::ofstream(dir + "/" + name + ".png", std::ios::binary) << png;
}

// Null when the table has no such cell; otherwise a pointer into this window, valid as long as the
// window is.
const ProbeWin::Cell *ProbeWin::cell(int tmpl, int id, int col, int row) const
{
    auto it = tableCells.find({tmpl, id, col, row});
    return it == tableCells.end() ? nullptr : &it->second;
}

// Collects the rows from 1 up to the first one missing in column 1. Columns run from 0 to cols
// inclusive, so cols = 3 gives four strings a row, with an empty one for each absent cell.
std::vector<std::vector<std::string>> ProbeWin::rows(int tmpl, int id, int cols) const
{
    std::vector<std::vector<std::string>> out;
    for (int r = 1; cell(tmpl, id, 1, r); r++) {
        std::vector<std::string> row;
        for (int c = 0; c <= cols; c++)
            row.push_back(cell(tmpl, id, c, r) ? cell(tmpl, id, c, r)->text : std::string());
        out.push_back(row);
    }
    return out;
}
