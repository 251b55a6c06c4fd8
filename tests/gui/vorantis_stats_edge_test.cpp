// The statistics notebook's edges against a running system: a refresh period
// set in Global Settings applies from the next tab change; a 25.6 Mbit/s
// adapter's AAL5 page; the Signalling page without a daemon, and with ILMI
// registering and registered. Read through
// the console's probe and its debug log, driven through xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "atmswitch_client.h"
#include "gui_stats.h"
#include "sig_env.h"
#include "value_classes.h"

namespace
{

struct StatsEdge : StatsSuite {
    static void SetUpTestSuite() { startSuite("vrstatsedge"); }
};

TEST_F(StatsEdge, RefreshPeriodAppliesFromTheNextTabChange)
{
    startConsole(sys.host->root);
    openStats();
    Probe p = con.probe();
    xRaise(p.win(567)->xid);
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
    std::string before = logFor(con, 6000);
    size_t fast = count(before, "DaiSigLnkStatus");
    EXPECT_GE(fast, 4u) << "a tick a second";
    EXPECT_LE(fast, 8u);
    selectTab("AAL5");
    std::string after = logFor(con, 6000);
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
    startConsole(root);
    openStats();
    auto sig = [](const Probe &q, int id) { return pageCtl(statsNb(q), 578, id); };
    auto aal = [](const Probe &q, int id) { return pageCtl(statsNb(q), 579, id); };

    /* no answer to the link status: the lamps stay as built, the fields empty */
    std::string log = logFor(con, 1500);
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

TEST_F(StatsEdge, IlmiRegisteringThenRegistered)
{
    /* one adapter with ILMI address registration on a free switch port that has no prefix yet */
    SigHost ih;
    ASSERT_EQ(swc_ilmi_set_port(&sys.sw->cli, 4, SWC_ILMI_NOPREFIX), 0);
    ASSERT_TRUE(ih.start(*sys.sw, base + "/ilmi", "I", 4, 1, true));
    ASSERT_TRUE(ih.start_daemon()) << ih.log();
    ASSERT_EQ(ih.sigsetup({"-s"}), 0);
    startConsole(ih.root);
    openStats();
    auto sig = [](const Probe &q, int id) { return pageCtl(statsNb(q), 578, id); };

    /* registering: the yellow look, no address */
    ASSERT_TRUE(con.until([&](const Probe &q) {
        return sig(q, 202).text == "ILMI Registering" && sig(q, 146).text.empty() && sig(q, 168).text.empty();
    })) << sig(con.probe(), 202).text;
    EXPECT_EQ(look(sig(con.probe(), 198)), off) << "yellow is the lamp's disabled look";
    EXPECT_NE(con.out().find(" --> Yellow"), std::string::npos);
    xShot(statsNb(con.probe())->xid, "stats-ilmi-registering");

    /* the switch writes a prefix: registered, green, the link's address */
    size_t before = con.out().size();
    ASSERT_EQ(swc_ilmi_set_port(&sys.sw->cli, 4, SWC_ILMI_PREFIX), 0);
    ASSERT_TRUE(sig_wait([&] { return ih.all_up(); }, 20000)) << ih.log();
    ASSERT_TRUE(con.until([&](const Probe &q) {
        return look(sig(q, 198)) == green && sig(q, 202).text == "ILMI Registered" && !sig(q, 146).text.empty();
    })) << sig(con.probe(), 202).text;
    EXPECT_NE(con.out().find(" --> Green", before), std::string::npos);
    SigReq st = ih.link_status(0);
    char pre[40] = {}, esi[24] = {};
    atmAddress a;
    a.fromHex(st.pl() + 9, 20);
    EXPECT_EQ(upper(sig(con.probe(), 146).text), upper(a.GetFNetworkPrefix(pre)));
    EXPECT_EQ(upper(sig(con.probe(), 168).text), upper(a.GetFESISelector(esi)));
    xShot(statsNb(con.probe())->xid, "stats-ilmi-registered");
    closeConsole();
    ih.stop();
}

} // namespace
