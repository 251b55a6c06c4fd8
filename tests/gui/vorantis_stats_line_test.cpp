// The statistics notebook's AAL5 page with two notebooks open for one adapter
// (separate baselines), and a line taken down and up at the switch while one
// notebook shows the AAL5 page and the other the Signalling page. The same
// system as vorantis_stats_test; read through the probe, driven through xdotool.
#include <gtest/gtest.h>

#include "gui_stats.h"

namespace
{

struct StatsGui : StatsSuite {
    static void SetUpTestSuite() { startSuite("vrstatsline"); }
};

TEST_F(StatsGui, Aal5PageCountersSeparateBaselinesAndALineDownOnBothPages)
{
    startConsole(sys.host->root);
    openStats();
    openStats();
    selectTab("AAL5", 0);
    selectTab("AAL5", 1);
    auto page = [](const Probe &q, int id, size_t nb = 0) {
        auto v = statsNbs(q);
        return nb < v.size() ? pageCtl(v[nb], 579, id) : ProbeCtl();
    };
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(page(q, 224)) == green; }));
    Probe p = con.probe();
    EXPECT_EQ(page(p, 217).text, "155 UTP");
    for (int id = 224; id <= 229; id++)
        EXPECT_EQ(look(page(p, id)), green) << id;
    EXPECT_EQ(page(p, 209).text, "Primary");
    EXPECT_EQ(page(p, 212).text, "Active");
    EXPECT_EQ(page(p, 211).text, "1");
    EXPECT_EQ(page(p, 218).text, "LOS:");
    for (int id : {213, 214, 215, 216, 230, 231, 232, 234, 235, 236})
        EXPECT_FALSE(page(p, id).text.empty()) << id;
    /* packets and cells both ways grow with the link's signalling traffic; no errors */
    Probe first = con.probe();
    EXPECT_TRUE(con.until(
        [&](const Probe &q) {
            for (int id : {213, 215})
                if (num(page(q, id).text) <= num(page(first, id).text))
                    return false;
            return num(page(q, 214).text) > 0 && num(page(q, 216).text) > 0;
        },
        20000));
    p = con.probe();
    for (int id : {230, 231, 232, 234, 235, 236})
        EXPECT_EQ(page(p, id).text, "0") << id;
    shot("stats-aal5");

    /* Clear on the first notebook: its counters restart, the second's keep counting */
    unsigned long second = num(page(con.probe(), 214, 1).text);
    clearStats(0);
    p = con.probe();
    EXPECT_LE(num(page(p, 214).text), 5u) << page(p, 214).text;
    EXPECT_GE(num(page(p, 214, 1).text), second);
    EXPECT_LT(num(page(p, 214).text), num(page(p, 214, 1).text));
    EXPECT_TRUE(con.until([&](const Probe &q) { return num(page(q, 213).text) > 0; }, 20000)) << "growth since Clear";

    /* the switch takes the line down: on the AAL5 page of the first notebook LOS, LOF, OOF, AIS and
       FERF red, LOP red through LOF; on the Signalling page of the second the lamps and texts follow
       the daemon's link status (its SSCOP notices the loss after its timers), and back */
    selectTab("Signalling", 1);
    auto sig = [](const Probe &q, int id) {
        auto v = statsNbs(q);
        return v.size() > 1 ? pageCtl(v[1], 578, id) : ProbeCtl();
    };
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(sig(q, 200)) == green; }));
    ASSERT_TRUE(sys.sw->line(0, false));
    EXPECT_TRUE(con.until([&](const Probe &q) { return look(page(q, 224)) == red; }, 20000));
    p = con.probe();
    for (int id : {224, 225, 227, 228, 229})
        EXPECT_EQ(look(page(p, id)), red) << id;
    shot("stats-aal5-line-down");
    EXPECT_TRUE(
        con.until([&](const Probe &q) { return look(sig(q, 199)) != green && look(sig(q, 200)) != green; }, 60000))
        << sig(con.probe(), 203).text;
    p = con.probe();
    EXPECT_NE(sig(p, 203).text, "Data transfer ready");
    EXPECT_NE(sig(p, 204).text, "Signalling Ready");
    shot("stats-signalling-line-down", 1);
    ASSERT_TRUE(sys.sw->line(0, true));
    EXPECT_TRUE(con.until(
        [&](const Probe &q) {
            for (int id = 224; id <= 229; id++)
                if (look(page(q, id)) != green)
                    return false;
            return true;
        },
        20000));
    EXPECT_TRUE(
        con.until([&](const Probe &q) { return look(sig(q, 199)) == green && look(sig(q, 200)) == green; }, 60000));
    EXPECT_EQ(sig(con.probe(), 204).text, "Signalling Ready");
    EXPECT_NE(con.out().find(" --> Yellow"), std::string::npos);
    ASSERT_TRUE(sig_wait([&] { return sys.host->all_up(); }));
    closeStats(1);
    closeStats(0);
    closeConsole();
}

} // namespace
