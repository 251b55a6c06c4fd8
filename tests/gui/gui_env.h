// The console under test: an Xvfb display of its own (no TCP, own auth
// file), vorantis with its probe, reports parsed from the probe, real X
// input through xdotool and PNG shots of windows for review.
#ifndef GUI_ENV_H
#define GUI_ENV_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

struct ProbeCtl {
    int tmpl = 0, id = 0;
    std::string kind;
    int x = 0, y = 0, w = 0, h = 0;
    bool sensitive = false, visible = false, checked = false;
    int sel = -1, state = -1;
    std::string text;
    std::vector<std::string> entries;
    std::string tip; /* the tool-tip text last set */
};

struct ProbeWin {
    int tmpl = 0;
    std::string caption;
    unsigned long xid = 0;
    bool visible = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<ProbeCtl> ctls;
    std::map<std::pair<int, int>, std::string> cells; /* (col, row) of the window's first table */
    std::map<std::pair<int, int>, unsigned long> cellBg;
    /* every table's cells by (template, control, col, row) */
    struct Cell {
        std::string text;
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::map<std::tuple<int, int, int, int>, Cell> tableCells;
    /* the texts of one table's data rows, column 1 to cols */
    std::vector<std::vector<std::string>> rows(int tmpl, int id, int cols) const;
    const Cell *cell(int tmpl, int id, int col, int row) const;
    struct Tab {
        std::string title;
        bool selected = false;
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::vector<Tab> tabs;
    std::map<std::string, ProbeCtl> buttons; /* a notebook's ok, cancel, apply, help */
    /* the kit's "fit" lines: the width a control's text (or a table column's heading and cells,
       or a table's columns together: "reach") needs beside the width it has */
    struct Fit {
        int tmpl = 0, id = 0;
        std::string what;
        int need = 0, have = 0;
        std::string text; /* a control's text */
    };
    std::vector<Fit> fits;
    bool isBox = false;
    std::string boxText;
    int okX = 0, okY = 0, cancelX = 0, cancelY = 0;
    const ProbeCtl *ctl(int id) const;
};

struct Probe {
    std::vector<ProbeWin> wins;
    bool ok = false;
    unsigned long inputs = 0;            /* button and key releases the console has handled */
    const ProbeWin *win(int tmpl) const; /* a visible window of a template */
    const ProbeWin *box() const;         /* a visible message box */
    const ProbeWin *notebook(const char *caption) const;
    const ProbeWin *notebookStarting(const char *prefix) const;
};

class GuiDisplay
{
public:
    /* Starts Xvfb on a free display; empty display() when it did not come up. */
    bool start(const std::string &dir);
    void stop();
    ~GuiDisplay() { stop(); }
    const std::string &display() const { return disp; }
    const std::string &authFile() const { return auth; }
    /* The environment a client of this display needs. */
    void exportEnv() const;

private:
    pid_t pid = -1;
    std::string disp, auth;
};

class Console
{
public:
    /* vorantis with args under root, the probe at probePath (a system path). */
    bool start(const std::string &root, const std::vector<std::string> &args, uid_t uid = 0);
    /* Waits until the main window is up. */
    bool waitMain(int ms = 20000);
    int stop(); /* exit status, or -1 */
    bool running();
    ~Console() { stop(); }
    Probe probe() const;
    /* Waits (bounded) until cond holds for a fresh probe. */
    template <typename F> bool until(F cond, int ms = 15000) const;
    std::string out() const;
    /* Waits until the window found by find keeps its place and size for 300 ms. */
    bool settled(const std::function<const ProbeWin *(const Probe &)> &find) const;
    std::string root, log;
    pid_t pid = -1;
};

/* Clicks along a notebook's row of tabs until tab i is selected. */
bool xSelectTab(const Console &c, const char *caption, int i);

/* The tabs of a tab-row control (template tmpl, control id), from a fresh probe. */
struct ProbeCtlTab {
    std::string title;
    bool selected = false;
    int x = 0, y = 0, w = 0, h = 0;
};
std::vector<ProbeCtlTab> probeCtlTabs(const Console &c, int tmpl, int id);
/* Clicks tab i of a tab-row control and waits until it is selected. */
bool xSelectCtlTab(const Console &c, int tmpl, int id, int i);
/* The rows of a list box (title = row text, selected, place; w 0 when scrolled out of sight). */
std::vector<ProbeCtlTab> probeCtlItems(const Console &c, int tmpl, int id);
/* Clicks row i of a list box. */
bool xClickCtlItem(const Console &c, int tmpl, int id, int i);

/* The cells of table (template tmpl, control id) as (col, row) -> text, one map per
   window holding that table, in the probe's window order. */
std::vector<std::map<std::pair<int, int>, std::string>> probeTableCells(const Console &c, int tmpl, int id);

/* The row of the first window's table whose column 1 reads text, once it shows
   (bounded wait); 0 when it does not. */
int probeTableRowOf(const Console &c, int tmpl, int id, const std::string &text, int ms = 10000);

/* The screen centre of a table cell of the first window holding it; false when absent. */
bool probeCellCentre(const Console &c, int tmpl, int id, int col, int row, int *x, int *y);

/* Real X input; each returns once the console has handled it. */
bool xClick(const Console &c, int x, int y);
/* Moves the pointer only; returns once xdotool has sent it. */
bool xMove(int x, int y);
bool xClickCtl(const Console &c, const ProbeCtl &ctl);
bool xType(const Console &c, const std::string &text);
/* Key names as xdotool knows them, pressed one after the other. */
bool xKeys(const Console &c, const std::vector<std::string> &keys);
/* The same, returning as well once a box is up (a field check raised it). */
bool xTypeUntilBox(const Console &c, const std::string &text);
bool xKeysUntilBox(const Console &c, const std::vector<std::string> &keys);
bool xClickUntilBox(const Console &c, int x, int y);
/* Saves a window as build/gui-shots/<name>.png for review, and checks through the probe of the
   console last started that the window shows every value readably (readableFaults) and, for a
   form, that no other window's OK, Cancel, Apply or Help shows under it. */
void xShot(unsigned long xid, const std::string &name);
/* What an operator could not read in a window: a visible label, field, lamp, group title or table
   column narrower than its text; a table whose columns reach beyond what it can scroll to; value
   fields and lamps of one column (their labels at one left edge) starting at different x. */
std::vector<std::string> readableFaults(const ProbeWin &w);
/* Told each fault xShot finds; the test programs report them as test failures (gui_readable.cpp). */
extern std::function<void(const std::string &)> xShotFault;

#include <chrono>
#include <thread>

template <typename F> bool Console::until(F cond, int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Probe p = probe();
        if (p.ok && cond(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

#endif
