// The statistics notebook's Classical IP page on a live interface: a switch,
// host A serving ATMARP at 10.9.0.1 and host B its client, each in a network
// namespace of its own; ping from B; the console on A, read through its probe
// and driven through xdotool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clip_env.h"
#include "test_kvm.h"
#include "gui_stats.h"

namespace
{

class StatsClip : public ClipE2E
{
protected:
    GuiDisplay disp;
    Console con;
    void TearDown() override
    {
        con.stop();
        disp.stop();
        ClipE2E::TearDown();
    }
};

TEST_F(StatsClip, ReadyInterfaceCountsAndAtmarpRows)
{
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xdotool or xwd missing (install-deps.sh)";
    const uint8_t amac[6] = {0x02, 0, 0, 0, 0x0a, 0};
    ASSERT_TRUE(env.add_host("A", 0, "10.9.0.1", "10.9.0.1", 0, amac, 0)) << env.err;
    ASSERT_TRUE(env.add_host("B", 1, "10.9.0.2", "10.9.0.1", 0, amac, 0)) << env.err;
    ClipHost &a = env.host("A"), &b = env.host("B");
    ASSERT_EQ(env.clip(a), 0);
    ASSERT_EQ(env.clip(b), 0);
    ASSERT_TRUE(env.ready(b));
    std::string out;
    ASSERT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 30000, 100)) << "ATMARP and the call first";
    ASSERT_TRUE(env.ping(b, "10.9.0.1", 3, 56, &out)) << out;

    if (!disp.start(env.dir))
        GTEST_SKIP() << "Xvfb did not start";
    ASSERT_TRUE(con.start(a.root, {"-DEBUG"}));
    ASSERT_TRUE(con.waitMain()) << con.out();
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    Probe p = con.probe();
    xClickCtl(con, *p.win(567)->ctl(106));
    ASSERT_TRUE(con.until([](const Probe &q) { return statsNb(q) != nullptr; }));
    ASSERT_TRUE(con.settled(statsNb));
    p = con.probe();
    ASSERT_TRUE(xSelectTab(con, statsNb(p)->caption.c_str(), tabIndex(*statsNb(p), "1577")));
    auto ip = [](const Probe &q, int id) { return pageCtl(statsNb(q), 583, id); };
    ASSERT_TRUE(con.until([&](const Probe &q) { return ip(q, 238).sensitive && ip(q, 238).state == 2; }, 10000));
    EXPECT_NE(con.out().find(" --> Green"), std::string::npos);

    /* B's ATMARP entry: its address, an active switched circuit, counts growing under ping */
    auto rows = [&] { return probeTableCells(con, 583, 260).at(0); };
    auto rowOf = [&](const char *addr) { return probeTableRowOf(con, 583, 260, addr); };
    int row = rowOf("10.9.0.2");
    ASSERT_NE(row, 0);
    auto c0 = rows();
    EXPECT_EQ(c0.at({3, row}), "Active");
    EXPECT_EQ(c0.at({6, row}).size(), 38u) << c0.at({6, row});
    char esi[24];
    snprintf(esi, sizeof esi, "%02x:%02x:%02x:%02x:%02x:%02x", b.mac[0], b.mac[1], b.mac[2], b.mac[3], b.mac[4],
             b.mac[5]);
    EXPECT_EQ(c0.at({7, row}).substr(0, 17), esi) << "B's address";
    unsigned long rx0 = num(c0.at({5, row})), pk0 = num(ip(con.probe(), 213).text);
    EXPECT_GE(rx0, 3u);
    ASSERT_TRUE(env.ping(b, "10.9.0.1", 4, 56, &out)) << out;
    EXPECT_TRUE(con.until([&](const Probe &) { return num(rows().at({5, row})) >= rx0 + 4; }, 10000));
    EXPECT_TRUE(con.until([&](const Probe &q) { return num(ip(q, 213).text) >= pk0 + 4; }, 10000));
    EXPECT_GE(num(ip(con.probe(), 215).text), 4u);
    xShot(statsNb(con.probe())->xid, "stats-1577-ready");

    /* counters at and above 2^31 are written unsigned; the reserved word beside
     * the receive drops counts in no page counter */
    uint32_t rx[2] = {}, big = 0x90000000u, spare = 1000, zero = 0;
    std::string drops = ip(con.probe(), 230).text;
    ASSERT_TRUE(test_kvm_io(a.root, "clip_stats", 0 * CLIP_NSTATS * 4 + 80, rx, 8, false));
    ASSERT_TRUE(test_kvm_io(a.root, "clip_stats", CS_RSVD24 * 4, &spare, 4, true));
    ASSERT_TRUE(test_kvm_io(a.root, "clip_stats", 80, &big, 4, true));
    EXPECT_TRUE(con.until([&](const Probe &q) { return num(ip(q, 213).text) >= big; }, 10000))
        << ip(con.probe(), 213).text;
    EXPECT_EQ(ip(con.probe(), 213).text.find('-'), std::string::npos);
    EXPECT_EQ(ip(con.probe(), 230).text, drops) << "Rx Dropped Packets";
    ASSERT_TRUE(test_kvm_io(a.root, "clip_stats", 80, rx, 4, true));
    ASSERT_TRUE(test_kvm_io(a.root, "clip_stats", CS_RSVD24 * 4, &zero, 4, true));

    /* Clear: page counters and rows from 0 */
    xClickCtl(con, statsNb(con.probe())->buttons.at("ok"));
    p = con.probe();
    EXPECT_LE(num(ip(p, 213).text), 1u) << ip(p, 213).text;
    EXPECT_LE(num(rows().at({5, row})), 1u);

    /* an IP PVC: its row shows the PVC texts in place of a remote address */
    ASSERT_EQ(env.run(a, {"pvc", "-RA", "-a", "0", "-i", "10.9.0.77", "-v", "300", "-e", "LLCSNAP"}, &out), 0) << out;
    int prow = rowOf("10.9.0.77");
    ASSERT_NE(prow, 0) << "no row for the PVC";
    auto cp = rows();
    EXPECT_EQ(cp.at({2, prow}), "  0/ 300");
    EXPECT_EQ(cp.at({6, prow}), "   PVC Connection                     ");
    EXPECT_EQ(cp.at({7, prow}), "   PVC Connection   ");
    EXPECT_EQ(cp.at({6, row}).size(), 38u) << "the switched circuit keeps its remote address";
    xShot(statsNb(con.probe())->xid, "stats-1577-pvc");

    /* the lamp by the interface state, as the module's record has it for a moment */
    size_t cl = offsetof(lanmux_softc_t, clip);
    auto setState = [&](uint32_t st, uint32_t pvcOnly) {
        return test_kvm_io(a.root, "lanmux_softc", cl + offsetof(clip_t, pvc_only), &pvcOnly, 4, true) &&
               test_kvm_io(a.root, "lanmux_softc", cl + offsetof(clip_t, state), &st, 4, true);
    };
    auto lamp = [&](const Probe &q) { return ip(q, 238).sensitive ? ip(q, 238).state : -1; };
    struct {
        uint32_t state, pvcOnly;
        int lamp; /* 2 green, 0 red, -1 greyed */
        bool shown;
    } cases[] = {/* each look differs from the one before, so that the page has seen every state */
                 {1, 0, 0, true}, {5, 0, 2, true},   {4, 0, 0, true},
                 {1, 1, 2, true}, {0, 0, -1, false}, {5, 0, 2, true}};
    for (auto &c : cases) {
        ASSERT_TRUE(setState(c.state, c.pvcOnly));
        EXPECT_TRUE(
            con.until([&](const Probe &q) { return lamp(q) == c.lamp && (ip(q, 213).text.empty() != c.shown); }, 10000))
            << "state " << c.state << " PVC only " << c.pvcOnly << ": lamp " << lamp(con.probe()) << " module "
            << env.state(a).state << "/" << env.state(a).pvc_only << " received '" << ip(con.probe(), 213).text << "'";
        EXPECT_EQ(rows().count({1, 1}) != 0, c.shown) << "the table with state " << c.state;
    }
    EXPECT_NE(con.out().find(" --> Gray2"), std::string::npos);
}

} // namespace
