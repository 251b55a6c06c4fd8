// Fault injection: drops, reordering and delays are bounded and the same for
// the same seed.
#include <algorithm>

#include "sw_fixture.h"

// Measures what fault settings do to numbered frames sent towards port 1. Each test gets a fresh
// switch with two adapters joined by a cross-connect on VCI 100; fault() builds a setting and
// run() applies it, injects the frames, turns faults off and collects what arrived. The numbers in
// the payloads show which frames were lost and which were overtaken. The tests share the control
// client and adapters, so frames left unread would turn up in the next check.
class SwitchFault : public ::testing::Test
{
protected:
    SwitchProc sw;
    swc_client ctl;
    swl_adapter a, b;

    void SetUp() override
    {
        ASSERT_TRUE(sw.start()) << sw.log_text();
        ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
        ASSERT_EQ(swl_connect(&a, sw.sock, 0, "A"), 0);
        ASSERT_EQ(swl_connect(&b, sw.sock, 1, "B"), 0);
        ASSERT_EQ(swc_pvc_add(&ctl, 0, 100, 1, 100), 0);
    }
    void TearDown() override
    {
        swl_close(&a);
        swl_close(&b);
        swc_close(&ctl);
    }
    static swc_fault fault(uint32_t seed, uint16_t dirs, uint16_t drop, uint16_t reorder, uint16_t gap)
    {
        // Value-initialised, so the delay fields stay zero unless a test sets them. Rates are per
        // mille: 100 is one frame in ten.
        swc_fault f{};
        f.port = 1;
        f.dirs = dirs;
        f.seed = seed;
        f.drop_pm = drop;
        f.reorder_pm = reorder;
        f.reorder_gap = gap;
        f.hold_ms = 600000; /* released by the next setting, never by time */
        return f;
    }
    /* Sends n numbered frames to port 1 under f, then switches faults off and collects them. */
    std::vector<int> run(const swc_fault &f, int n)
    {
        std::vector<int> got;
        EXPECT_EQ(swc_fault_set(&ctl, &f), 0);
        for (int i = 0; i < n; ++i) {
            std::string s = std::to_string(i);
            EXPECT_EQ(swc_inject(&ctl, 1, 100, SWC_DIR_TO_HOST, s.data(), s.size()), 0);
        }
        // This new setting releases the frames still held for reordering. It must come before
        // "end", or held frames could arrive after the marker and be missed.
        swc_fault off{};
        off.port = 1;
        off.dirs = SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST;
        EXPECT_EQ(swc_fault_set(&ctl, &off), 0);
        EXPECT_EQ(swc_inject(&ctl, 1, 100, SWC_DIR_TO_HOST, "end", 3), 0);
        for (std::string s; (s = next_frame(&b)) != "end";) {
            if (s == "<no frame>") {
                ADD_FAILURE() << "frames stopped";
                break;
            }
            got.push_back(std::stoi(s));
        }
        return got;
    }
};

TEST_F(SwitchFault, SameSeedSameLossAndOrder)
{
    swc_fault f = fault(7, SWC_DIR_TO_HOST, 100, 200, 3);
    std::vector<int> first = run(f, 300);
    // Applying a setting with the same seed starts the same sequence of decisions again, even on a
    // switch that has already handled frames.
    EXPECT_EQ(run(f, 300), first);
    EXPECT_NE(run(fault(8, SWC_DIR_TO_HOST, 100, 200, 3), 300), first);

    /* Some lost, some out of order, none duplicated, nothing moved further than the gap allows. */
    EXPECT_LT(first.size(), 300u);
    // A rate of 100 per mille drops about 30 of 300 frames, so between 200 and 300 should arrive.
    EXPECT_GT(first.size(), 200u);
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(sorted, first);
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i = 0; i < first.size(); ++i) {
        for (size_t j = i + 1; j < first.size(); ++j) {
            if (first[j] < first[i]) {
                // The limit of 64 is one below the gap that the settings test sees refused; the
                // runs here use a gap of 3.
                EXPECT_LE(first[i] - first[j], 64) << first[i] << " before " << first[j];
            }
        }
    }
    swc_port_info p1 = port_info(&ctl, 1);
    // Three runs offer 900 frames plus three markers, 903 in all. Whatever was not transmitted
    // must be counted as a fault drop: with 813 sent, the count has to be 90.
    EXPECT_EQ(p1.drop_fault, 3 * 300 - p1.tx_frames + 3 /* the "end" frames */);
}

TEST_F(SwitchFault, DirectionsAndSettingsChecked)
{
    /* Faults on the way into the switch drop what port 1's adapter sends. */
    swc_fault in = fault(1, SWC_DIR_FROM_HOST, 1000, 0, 0);
    ASSERT_EQ(swc_fault_set(&ctl, &in), 0);
    ASSERT_EQ(swl_send_frame(&b, 100, "lost", 4), 0);
    ASSERT_EQ(swc_inject(&ctl, 1, 100, SWC_DIR_TO_HOST, "out", 3), 0);
    EXPECT_EQ(next_frame(&b), "out"); /* the other direction is clean */
    // The adapter and the control client use separate sockets, so the drop may not be counted yet
    // when the first query is answered; hence the polling.
    EXPECT_EQ(wait_port(&ctl, 1, [](const swc_port_info &p) { return p.drop_fault == 1; }).drop_fault, 1u);
    in.drop_pm = 0;
    ASSERT_EQ(swc_fault_set(&ctl, &in), 0);
    ASSERT_EQ(swl_send_frame(&b, 100, "kept", 4), 0);
    EXPECT_EQ(next_frame(&a), "kept");

    struct {
        const char *what;
        swc_fault f;
    } bad[] = {
        {"over 1000 per mille", fault(1, SWC_DIR_TO_HOST, 600, 600, 1)},
        {"reorder without gap", fault(1, SWC_DIR_TO_HOST, 0, 10, 0)},
        {"gap beyond the bound", fault(1, SWC_DIR_TO_HOST, 0, 10, 65)},
        {"unknown direction", fault(1, 4, 10, 0, 0)},
    };
    for (auto &c : bad)
        EXPECT_EQ(swc_fault_set(&ctl, &c.f), EINVAL) << c.what;
    swc_fault f = fault(1, SWC_DIR_TO_HOST, 0, 0, 0);
    f.port = 16;
    EXPECT_EQ(swc_fault_set(&ctl, &f), EINVAL);
}

TEST_F(SwitchFault, DelayedFramesArriveInOrder)
{
    swc_fault f = fault(3, SWC_DIR_TO_HOST, 0, 0, 0);
    // 1000 per mille delays every frame by the same time, so order must survive the delay queue.
    f.delay_pm = 1000;
    f.delay_ms = 20;
    ASSERT_EQ(swc_fault_set(&ctl, &f), 0);
    for (const char *s : {"1", "2", "3"})
        ASSERT_EQ(swl_send_frame(&a, 100, s, 1), 0);
    for (const char *s : {"1", "2", "3"})
        EXPECT_EQ(next_frame(&b), s);
}
