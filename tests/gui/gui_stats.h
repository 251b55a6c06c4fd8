// Steps and readings shared by the statistics notebook tests: finding the
// notebooks, lamp looks through the probe, numbers of fields and cells, the
// log written over a while, raising a window (Xvfb has no window manager),
// and a suite fixture with a display and the system of gui_system.h.
#ifndef GUI_STATS_H
#define GUI_STATS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_env.h"
#include "gui_suite.h"
#include "gui_setup.h"
#include "gui_system.h"

inline const ProbeWin *statsNb(const Probe &q) { return q.notebookStarting("Statistics "); }

/* The visible statistics notebooks in the probe's order. */
inline std::vector<const ProbeWin *> statsNbs(const Probe &q)
{
    std::vector<const ProbeWin *> v;
    for (auto &w : q.wins)
        if (w.tmpl == -1 && w.visible && w.caption.rfind("Statistics ", 0) == 0)
            v.push_back(&w);
    return v;
}

inline unsigned long num(const std::string &s) { return strtoul(s.c_str(), nullptr, 10); }

inline size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

inline std::string upper(std::string s)
{
    for (char &c : s)
        c = char(toupper(c));
    return s;
}

/* Lamp looks through the probe: green state 2, red state 0, both sensitive; off insensitive. */
enum Look { red, off, green, other };
inline Look look(const ProbeCtl &c)
{
    if (!c.sensitive)
        return off;
    return c.state == 2 ? green : c.state == 0 ? red : other;
}

/* Without a window manager nothing raises a clicked window: windows overlap. */
inline void xRaise(unsigned long xid)
{
    EXPECT_EQ(std::system(("xdotool windowraise " + std::to_string(xid)).c_str()), 0);
}

/* The console's log written while the calling test waits ms. */
inline std::string logFor(const Console &con, int ms)
{
    size_t at = con.out().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return con.out().substr(at);
}

/* The console suite with the statistics notebook's steps. */
struct StatsSuite : GuiSuite<StatsSuite> {
    void startConsole(const std::string &root, std::vector<std::string> args = {"-DEBUG"})
    {
        ASSERT_TRUE(con.start(root, args));
        ASSERT_TRUE(con.waitMain()) << con.out();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    }
    /* Stats on the main window's selected adapter; waits for one more notebook. */
    void openStats()
    {
        Probe p = con.probe();
        size_t before = statsNbs(p).size();
        xRaise(p.win(567)->xid);
        xClickCtl(con, *p.win(567)->ctl(106));
        ASSERT_TRUE(con.until([&](const Probe &q) { return statsNbs(q).size() == before + 1; }));
        ASSERT_TRUE(con.settled([before](const Probe &q) -> const ProbeWin * {
            auto v = statsNbs(q);
            return v.size() > before ? v[before] : nullptr;
        }));
    }
    void selectTab(const char *title, size_t nb = 0)
    {
        Probe p = con.probe();
        ASSERT_LT(nb, statsNbs(p).size());
        const ProbeWin *w = statsNbs(p)[nb];
        xRaise(w->xid);
        int i = tabIndex(*w, title);
        ASSERT_GE(i, 0) << title;
        /* notebooks of one adapter share their caption: the tab of this one by place */
        const ProbeWin::Tab &t = w->tabs[size_t(i)];
        xClick(con, t.x + t.w / 2, t.y + t.h / 2);
        ASSERT_TRUE(con.until([&](const Probe &q) {
            auto v = statsNbs(q);
            return nb < v.size() && v[nb]->tabs[size_t(i)].selected;
        })) << title;
    }
    void closeStats(size_t i = 0)
    {
        Probe p = con.probe();
        size_t before = statsNbs(p).size();
        ASSERT_LT(i, before);
        xRaise(statsNbs(p)[i]->xid);
        xClickCtl(con, statsNbs(p)[i]->buttons.at("cancel"));
        ASSERT_TRUE(con.until([&](const Probe &q) { return statsNbs(q).size() + 1 == before; }));
    }
    void clearStats(size_t i = 0)
    {
        Probe p = con.probe();
        ASSERT_LT(i, statsNbs(p).size());
        xRaise(statsNbs(p)[i]->xid);
        xClickCtl(con, statsNbs(p)[i]->buttons.at("ok"));
    }
    /* The log written while f runs and for ms afterwards. */
    template <typename F> std::string logDuring(int ms, F f)
    {
        size_t at = con.out().size();
        f();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return con.out().substr(at);
    }
    void shot(const std::string &name, size_t nb = 0)
    {
        Probe p = con.probe();
        auto v = statsNbs(p);
        if (nb < v.size())
            xShot(v[nb]->xid, name);
    }
    void closeConsole()
    {
        Probe p = con.probe();
        ASSERT_NE(p.win(567), nullptr);
        xRaise(p.win(567)->xid);
        xClickCtl(con, *p.win(567)->ctl(110));
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20));
        EXPECT_EQ(con.stop(), 0);
    }
};

#endif
