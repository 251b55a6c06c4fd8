// The fixture of the console test programs: per program one Xvfb display and
// one system (switch, host, daemon) in a temporary root, shared by its tests;
// per test a console with its probe. Tag names the program's own statics.
#ifndef GUI_SUITE_H
#define GUI_SUITE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_env.h"
#include "gui_system.h"

// Brings up the shared display and system once through startSuite, which a derived suite has to
// call itself, and records the first obstacle as text in a static string. SetUp reads that string
// before each test and skips, fails or lets the body run. The helpers then drive the test's own
// console through its main window.
template <typename Tag> struct GuiSuite : ::testing::Test {
    static inline SigSwitch *sw = nullptr;
    static inline SigHost *host = nullptr;
    static inline GuiDisplay *disp = nullptr;
    // An empty why means the suite came up; its wording decides between skip and failure.
    static inline std::string base, why;
    static inline GuiSysEnv sys;
    Console con;

    /* name: the temporary root's prefix */
    static void startSuite(const char *name)
    {
        base = test_tmproot(name);
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0) {
            why = "xdotool or xwd missing (install-deps.sh)";
            return;
        }
        disp = new GuiDisplay;
        if (base.empty() || !disp->start(base)) {
            why = "Xvfb did not start";
            return;
        }
        bool up = sys.start(base);
        // Borrowed from sys, so they are nulled after sys.stop() and not deleted here.
        sw = sys.sw;
        host = sys.host;
        if (!up)
            why = "the system did not come up";
    }
    static void TearDownTestSuite()
    {
        sys.stop();
        delete disp;
        host = nullptr;
        sw = nullptr;
        disp = nullptr;
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    void SetUp() override
    {
        // "Xvfb did not start" skips, while "the system did not come up" matches neither word and
        // fails below.
        if (why.find("missing") != std::string::npos || why.find("Xvfb") != std::string::npos)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
    }
    void startConsole(std::vector<std::string> args = {"-DEBUG"})
    {
        // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for
        // that.
        ASSERT_TRUE(con.start(host->root, args));
        ASSERT_TRUE(con.waitMain()) << con.out() << boxText();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    }
    std::string boxText()
    {
        Probe p = con.probe();
        const ProbeWin *b = p.box();
        return b ? "box: " + b->caption + ": " + b->boxText : "no box";
    }
    static const ProbeWin *mainWin(const Probe &p) { return p.win(567); }
    void closeConsole()
    {
        Probe p = con.probe();
        ASSERT_NE(mainWin(p), nullptr);
        xClickCtl(con, *mainWin(p)->ctl(110));
        // EXPECT rather than ASSERT, so con.stop() still runs after a timeout.
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20))
            << "Close did not end the console; " << boxText();
        EXPECT_EQ(con.stop(), 0);
    }
};

#endif
