// The statistics notebook's LEC, LES and LECS pages on a live emulated LAN:
// hosts A and B in network namespaces of their own, A serving the LECS and
// LES/BUS 0, LEC 0 joined on both, ping between their TAP interfaces; the
// console on A, read through its probe and driven through xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "gui_stats.h"
#include "lec_env.h"

namespace
{

class StatsLane : public LecE2e
{
protected:
    GuiDisplay disp;
    Console con;

    void startConsole()
    {
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0)
            GTEST_SKIP() << "xdotool or xwd missing (install-deps.sh)";
        if (!disp.start(base_))
            GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(con.start(a_.root, {"-DEBUG", "-ADV"}));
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
        int i = tabIndex(*statsNb(p), title);
        ASSERT_GE(i, 0) << title;
        ASSERT_TRUE(xSelectTab(con, statsNb(p)->caption.c_str(), i));
    }
    void shot(const std::string &name)
    {
        Probe p = con.probe();
        if (const ProbeWin *w = statsNb(p))
            xShot(w->xid, name);
    }
    void TearDown() override
    {
        con.stop();
        disp.stop();
        LecE2e::TearDown();
    }
};

TEST_F(StatsLane, JoinedLecsTheirServersAndTrafficOnThePages)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    startConsole();
    if (HasFatalFailure() || IsSkipped())
        return;
    auto lec = [](const Probe &q, int id) { return pageCtl(statsNb(q), 580, id); };

    /* LEC 1: Ready, its fields, the LES/BUS rows */
    selectTab("LEC ...");
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(lec(q, 238)) == green; }, 10000));
    ASSERT_TRUE(con.until([&](const Probe &q) { return lec(q, 158).text == "elan1"; }, 10000));
    Probe p = con.probe();
    EXPECT_EQ(lec(p, 239).text, upper(a_.mac()));
    EXPECT_EQ(lec(p, 240).text, "Ethernet");
    EXPECT_EQ(lec(p, 241).text, "4544");
    EXPECT_EQ(lec(p, 168).text.substr(0, 17), upper(a_.mac()));
    auto lesBus = [&] { return probeTableCells(con, 580, 243).at(0); };
    ASSERT_TRUE(con.until([&](const Probe &) { return lesBus().count({1, 4}) != 0; }, 10000));
    auto lb = lesBus();
    EXPECT_EQ(lb.at({0, 1}), "Control Dir");
    EXPECT_EQ(lb.at({0, 3}), "Multicast Send");
    EXPECT_EQ(lb.at({0, 4}), "Multicast Fwd    ") << "one multicast-forward circuit";
    EXPECT_EQ(lb.at({2, 1}), "UBR");
    EXPECT_EQ(lb.at({1, 1}).size(), 8u) << lb.at({1, 1});
    EXPECT_EQ(lb.at({5, 1}).size(), 38u) << "the LES's prefix";

    /* ping over the ELAN: a connection row for B's MAC address whose counts grow */
    std::string out;
    ASSERT_EQ(ping(a_, "10.77.0.2", 5, &out), 0) << out;
    auto conns = [&] { return probeTableCells(con, 580, 244).at(0); };
    std::string macB = upper(b_.mac());
    auto rowOf = [&](const std::string &mac) { return probeTableRowOf(con, 580, 244, mac); };
    int row = rowOf(macB);
    ASSERT_NE(row, 0) << "no connection row for " << macB << ": " << [&] {
        std::string t;
        for (auto &[k, v] : conns())
            t += "(" + std::to_string(k.first) + "," + std::to_string(k.second) + ")=" + v + " ";
        return t;
    }();
    /* the first frames may take the BUS: the data-direct row counts from its call on */
    unsigned long tx0 = num(conns().at({4, row})), rx0 = num(conns().at({5, row}));
    ASSERT_EQ(ping(a_, "10.77.0.2", 5, &out), 0) << out;
    EXPECT_TRUE(con.until([&](const Probe &) { return num(conns().at({4, row})) >= tx0 + 5; }, 10000));
    EXPECT_GE(num(conns().at({5, row})), rx0 + 5);
    auto c0 = conns();
    EXPECT_EQ(c0.at({0, row}), std::to_string(row));
    EXPECT_EQ(c0.at({6, row}).size(), 38u) << "a switched circuit shows the remote prefix";
    shot("stats-lec-ready");

    /* Clear rebases this LEC's rows; the next pings count from 0 */
    xClickCtl(con, statsNb(con.probe())->buttons.at("ok"));
    auto c1 = conns();
    EXPECT_LE(num(c1.at({4, row})), 1u) << c1.at({4, row});
    EXPECT_LE(num(lesBus().at({3, 3})), 1u) << "multicast send rebased too";
    ASSERT_EQ(ping(a_, "10.77.0.2", 3, &out), 0) << out;
    EXPECT_TRUE(con.until([&](const Probe &) { return num(conns().at({4, row})) >= 3; }, 10000));

    /* a bridged PVC on LEC 1: its LE_ARP row shows the PVC texts in place of a remote address */
    ASSERT_EQ(a_.tool({"pvc", "-BA", "-a", "0", "-u", "0", "-m", "02:00:00:00:99:01", "-v", "300", "-e", "LLCSNAP",
                       "-b", "n", "-r", "10000"},
                      &out),
              0)
        << out;
    int prow = rowOf("02:00:00:00:99:01");
    ASSERT_NE(prow, 0) << "no row for the PVC";
    auto cp = conns();
    EXPECT_EQ(cp.at({2, prow}), "  0/ 300");
    EXPECT_EQ(cp.at({6, prow}), "   PVC Connection                     ");
    EXPECT_EQ(cp.at({7, prow}), "   PVC Connection   ");
    row = rowOf(macB);
    EXPECT_EQ(conns().at({6, row}).size(), 38u) << "the data-direct row keeps its remote address";
    shot("stats-lec-pvc");

    /* replies out of bounds: a multicast-forward count above the 64 circuits the reply holds,
       and an ELAN name filling its 33 bytes without a NUL */
    size_t rec = offsetof(lanmux_softc_t, lec);
    uint32_t count0 = 0, many = 1000;
    uint16_t vcis0[LEC_MFWD_MAX], vcis[LEC_MFWD_MAX];
    ASSERT_TRUE(a_.kread("lanmux_softc", rec + offsetof(lec_t, mfwd_count), &count0, 4));
    ASSERT_TRUE(a_.kread("lanmux_softc", rec + offsetof(lec_t, mfwd_vci), vcis0, sizeof vcis0));
    for (uint16_t &v : vcis)
        v = vcis0[0]; /* every slot names the one circuit */
    uint8_t name0[33], full[33];
    memset(full, 'N', sizeof full);
    ASSERT_TRUE(a_.kread("lanmux_softc", rec + offsetof(lec_t, elan_name), name0, 33));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, mfwd_vci), vcis, sizeof vcis));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, mfwd_count), &many, 4));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, elan_name), full, 33));
    EXPECT_TRUE(con.until(
        [&](const Probe &) {
            return lesBus().count({0, 67}) != 0;
        },
        10000))
        << "3 fixed rows and 64 multicast-forward rows";
    lb = lesBus();
    EXPECT_EQ(lb.count({0, 68}), 0u);
    EXPECT_EQ(lb.at({0, 4}), "Multicast Fwd #1");
    EXPECT_EQ(lb.at({0, 5}), "Multicast Fwd #2");
    EXPECT_EQ(lb.at({1, 5}), lb.at({1, 4})) << "the second circuit's VCI";
    EXPECT_EQ(lb.at({0, 67}), "Multicast Fwd #64");
    EXPECT_EQ(lb.at({5, 4}).size(), 38u) << "the one address the reply carries";
    EXPECT_EQ(lb.count({5, 5}) ? lb.at({5, 5}) : "", "") << "no address for the second circuit";
    EXPECT_EQ(lec(con.probe(), 158).text, std::string(33, 'N'));
    shot("stats-lec-bounds");
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, mfwd_count), &count0, 4));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, mfwd_vci), vcis0, sizeof vcis0));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, elan_name), name0, 33));
    EXPECT_TRUE(con.until([&](const Probe &) { return lesBus().count({0, 5}) == 0; }, 10000)) << "back to 4 rows";

    /* a LEC in state 3 (configuration complete): a red lamp, the connection rows, no LES/BUS rows */
    uint32_t st3 = 3, ready = LEC_READY;
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, state), &st3, 4));
    EXPECT_TRUE(con.until(
        [&](const Probe &q) {
            return look(lec(q, 238)) == red && lesBus().count({1, 1}) == 0;
        },
        10000));
    EXPECT_NE(conns().count({1, 1}), 0u) << "connection rows stay";
    ASSERT_TRUE(a_.kwrite("lanmux_softc", rec + offsetof(lec_t, state), &ready, 4));
    EXPECT_TRUE(con.until(
        [&](const Probe &q) {
            return look(lec(q, 238)) == green && lesBus().count({1, 1}) != 0;
        },
        10000));

    /* LEC 2 is not enabled: from the next tick on, a grey lamp, empty fields and tables */
    row = rowOf(macB);
    ASSERT_NE(row, 0);
    unsigned long txKeep = num(conns().at({4, row}));
    ASSERT_GE(txKeep, 3u) << "counted since the Clear on LEC 1's tab";
    ASSERT_TRUE(xSelectCtlTab(con, 580, 150, 1));
    EXPECT_TRUE(con.until([&](const Probe &q) { return look(lec(q, 238)) == off && lec(q, 158).text.empty(); }));
    EXPECT_EQ(conns().count({1, 1}), 0u);
    /* Clear on LEC 2's tab rebases LEC 2 alone: back on LEC 1's tab its counts go on */
    xClickCtl(con, statsNb(con.probe())->buttons.at("ok"));
    ASSERT_TRUE(xSelectCtlTab(con, 580, 150, 0));
    row = rowOf(macB);
    ASSERT_NE(row, 0);
    EXPECT_GE(num(conns().at({4, row})), txKeep) << "LEC 1's baselines left as they were";

    /* LES 1: both clients with BUS state "Active" */
    auto les = [](const Probe &q, int id) { return pageCtl(statsNb(q), 581, id); };
    selectTab("LES ...");
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(les(q, 238)) == green; }, 10000));
    ASSERT_TRUE(con.until([&](const Probe &q) { return les(q, 158).text == "elan1"; }, 10000));
    p = con.probe();
    EXPECT_EQ(les(p, 241).text, "4544");
    EXPECT_EQ(les(p, 240).text, "Ethernet");
    EXPECT_EQ(les(p, 247).text.size(), 38u);
    auto clients = [&] { return probeTableCells(con, 581, 246).at(0); };
    ASSERT_TRUE(con.until([&](const Probe &) { return clients().count({1, 2}) != 0; }, 10000));
    auto cl = clients();
    std::set<std::string> macs;
    for (int r = 1; r <= 2; r++) {
        macs.insert(cl.at({1, r}));
        EXPECT_EQ(cl.at({2, r}), "Active") << r;
        EXPECT_GT(num(cl.at({5, r})), 0u) << "control-direct frames received from client " << r;
    }
    EXPECT_EQ(macs, (std::set<std::string>{upper(a_.mac()), macB}));
    shot("stats-les");

    /* LECS: operational, registered, its defaults and counts */
    auto lecs = [](const Probe &q, int id) { return pageCtl(statsNb(q), 582, id); };
    selectTab("LECS");
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(lecs(q, 238)) == green; }, 10000));
    p = con.probe();
    EXPECT_EQ(look(lecs(p, 252)), green);
    EXPECT_EQ(lecs(p, 146).text, "47:00:79:00:00:00:00:00:00:00:00:00:00");
    EXPECT_FALSE(lecs(p, 240).text.empty());
    EXPECT_GE(num(lecs(p, 253).text), 2u) << "a configure request of each LEC";
    EXPECT_EQ(lecs(p, 257).text, "0") << "the LECs closed their configuration calls";
    shot("stats-lecs");

    /* an LECS not yet operational (state 2): red lamp, the registration lamp greyed, fields empty */
    size_t lst = offsetof(lanmux_softc_t, lecs) + offsetof(lecs_t, state);
    uint32_t lecs0 = 0, st2 = 2;
    ASSERT_TRUE(a_.kread("lanmux_softc", lst, &lecs0, 4));
    ASSERT_TRUE(a_.kwrite("lanmux_softc", lst, &st2, 4));
    EXPECT_TRUE(con.until([&](const Probe &q) { return look(lecs(q, 238)) == red; }, 10000));
    p = con.probe();
    EXPECT_EQ(look(lecs(p, 252)), off);
    for (int id : {240, 250, 251, 146, 168, 253, 254, 255, 256, 257})
        EXPECT_EQ(lecs(p, id).text, "") << id;
    shot("stats-lecs-state-2");
    ASSERT_TRUE(a_.kwrite("lanmux_softc", lst, &lecs0, 4));
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(lecs(q, 238)) == green; }, 10000));

    /* Clear rebases the request and connection counts; "Currently Open" is a gauge and keeps the module's value */
    size_t open = offsetof(lanmux_softc_t, lecs) + offsetof(lecs_t, conn_open);
    uint32_t three = 3, two = 2, zero = 0;
    ASSERT_TRUE(a_.kwrite("lanmux_softc", open, &three, 4));
    ASSERT_TRUE(con.until([&](const Probe &q) { return lecs(q, 257).text == "3"; }, 10000));
    xClickCtl(con, statsNb(con.probe())->buttons.at("ok"));
    p = con.probe();
    EXPECT_EQ(lecs(p, 253).text, "0");
    EXPECT_EQ(lecs(p, 256).text, "0");
    EXPECT_EQ(lecs(p, 257).text, "3");
    ASSERT_TRUE(a_.kwrite("lanmux_softc", open, &two, 4));
    EXPECT_TRUE(con.until([&](const Probe &q) { return lecs(q, 257).text == "2"; }, 10000))
        << lecs(con.probe(), 257).text;
    a_.kwrite("lanmux_softc", open, &zero, 4);
}

} // namespace
