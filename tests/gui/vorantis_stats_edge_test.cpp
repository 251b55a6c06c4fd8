// The statistics notebook's edges against a running system: a refresh period
// set in Global Settings applies from the next tab change; a 25.6 Mbit/s
// adapter's AAL5 page; the Signalling page without a daemon. Read through
// the console's probe and its debug log, driven through xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gui_env.h"
#include "gui_setup.h"
#include "gui_system.h"
#include "sig_env.h"

namespace
{

const ProbeWin *statsNb(const Probe &q) { return q.notebookStarting("Statistics "); }

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

struct StatsEdge : ::testing::Test {
    static GuiDisplay *disp;
    static std::string base, why;
    static GuiSysEnv sys;
    Console con;

    static void SetUpTestSuite()
    {
        base = test_tmproot("vrstatsedge");
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0) {
            why = "xdotool or xwd missing (install-deps.sh)";
            return;
        }
        disp = new GuiDisplay;
        if (base.empty() || !disp->start(base)) {
            why = "Xvfb did not start";
            return;
        }
        if (!sys.start(base))
            why = "the system did not come up";
    }
    static void TearDownTestSuite()
    {
        sys.stop();
        delete disp;
        disp = nullptr;
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    void SetUp() override
    {
        if (why.find("missing") != std::string::npos || why.find("Xvfb") != std::string::npos)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
    }
    static void raise(unsigned long xid)
    {
        EXPECT_EQ(std::system(("xdotool windowraise " + std::to_string(xid)).c_str()), 0);
    }
    void openStats(const std::string &root)
    {
        ASSERT_TRUE(con.start(root, {"-DEBUG"}));
        ASSERT_TRUE(con.waitMain()) << con.out();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
        Probe p = con.probe();
        xClickCtl(con, *p.win(567)->ctl(106));
        ASSERT_TRUE(con.until([](const Probe &q) { return statsNb(q) != nullptr; }));
        ASSERT_TRUE(con.settled(statsNb));
    }
    void selectTab(const char *title)
    {
        Probe p = con.probe();
        raise(statsNb(p)->xid);
        ASSERT_TRUE(xSelectTab(con, statsNb(p)->caption.c_str(), tabIndex(*statsNb(p), title)));
    }
    std::string logFor(int ms)
    {
        size_t at = con.out().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return con.out().substr(at);
    }
    void closeConsole()
    {
        Probe p = con.probe();
        raise(p.win(567)->xid);
        xClickCtl(con, *p.win(567)->ctl(110));
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20));
        EXPECT_EQ(con.stop(), 0);
    }
};
GuiDisplay *StatsEdge::disp;
std::string StatsEdge::base, StatsEdge::why;
GuiSysEnv StatsEdge::sys;

TEST_F(StatsEdge, RefreshPeriodAppliesFromTheNextTabChange)
{
    openStats(sys.host->root);
    Probe p = con.probe();
    raise(p.win(567)->xid);
    xClickCtl(con, *p.win(567)->ctl(108));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebook("Global Settings"); }));
    p = con.probe();
    xClickCtl(con, *p.notebook("Global Settings")->ctl(265));
    xKeys(con, {"Down", "Down", "Return"});
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(265)->text == "2000"; }));
    p = con.probe();
    xClickCtl(con, p.notebook("Global Settings")->buttons.at("ok"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));

    /* the Signalling page keeps its timer of 1000 ms; the AAL5 page's new one runs at 2000 */
    std::string before = logFor(6000);
    size_t fast = count(before, "DaiSigLnkStatus");
    EXPECT_GE(fast, 4u) << "a tick a second";
    EXPECT_LE(fast, 8u);
    selectTab("AAL5");
    std::string after = logFor(6000);
    size_t slow = count(after, "GET_AAL_DRV_STATS");
    EXPECT_GE(slow, 2u) << "a tick every two seconds";
    EXPECT_LE(slow, 4u);
    EXPECT_EQ(after.find("DaiSigLnkStatus"), std::string::npos);
    closeConsole();
}

TEST_F(StatsEdge, SlowLineAdapterAndNoDaemon)
{
    /* one 25.6 Mbit/s adapter (line type 7) on a free switch port, no signalling daemon */
    std::string root = base + "/slow";
    std::filesystem::create_directories(root + "/etc/atm");
    pid_t k =
        tenv_spawn({"atmkernel", "-f", "-r", root, "-n", "1", "-l", "7", "-s", sys.sw->sock, "-p", "6", "-N", "slow"},
                   root, root + "/atmkernel.log", "atmkernel: ready");
    ASSERT_GT(k, 0);
    ASSERT_EQ(tenv_run({"vrinit", "-d", "-a", "1"}, root), 0);
    openStats(root);
    auto sig = [](const Probe &q, int id) { return pageCtl(statsNb(q), 578, id); };
    auto aal = [](const Probe &q, int id) { return pageCtl(statsNb(q), 579, id); };

    /* no answer to the link status: the lamps stay as built, the fields empty */
    std::string log = logFor(1500);
    EXPECT_NE(log.find("DaiSigLnkStatus"), std::string::npos) << "still asked every tick";
    Probe p = con.probe();
    for (int id : {198, 199, 200})
        EXPECT_FALSE(sig(p, id).sensitive) << id;
    for (int id : {202, 203, 204, 146, 168})
        EXPECT_EQ(sig(p, id).text, "") << id;
    xShot(statsNb(p)->xid, "stats-signalling-no-daemon");

    /* the 25 Mb/s form: one "Link Up" lamp, the other five lamps and labels hidden */
    selectTab("AAL5");
    ASSERT_TRUE(con.until([&](const Probe &q) { return aal(q, 217).text == "25 Mb/s"; }));
    EXPECT_TRUE(con.until([&](const Probe &q) { return aal(q, 224).sensitive && aal(q, 224).state == 2; }))
        << "green while the line is up";
    p = con.probe();
    EXPECT_EQ(aal(p, 218).text, "Link Up");
    EXPECT_TRUE(aal(p, 224).visible);
    for (int id : {225, 226, 227, 228, 229, 219, 220, 221, 222, 223})
        EXPECT_FALSE(aal(p, id).visible) << id;
    xShot(statsNb(p)->xid, "stats-aal5-25mb");
    ASSERT_TRUE(sys.sw->line(6, false));
    EXPECT_TRUE(con.until([&](const Probe &q) { return aal(q, 224).sensitive && aal(q, 224).state == 0; }, 10000))
        << "red with the line down";
    ASSERT_TRUE(sys.sw->line(6, true));
    closeConsole();
    tenv_kill(&k);
}

} // namespace
