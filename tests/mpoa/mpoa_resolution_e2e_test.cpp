// Resolution faults end to end: an MPS that never answers (retries at 5, 10,
// 20, 40 and 80 s on the client's clock, then hold-down), one that answers
// with a negative code (hold-down at once) and a shortcut MTU below the LEC's;
// in each the flow stays on LANE through the router and nothing is lost.
#include "mps_env.h"

namespace
{

TEST_F(MpoaE2e, NoReplyRetriesAtDoublingIntervalsThenHoldsDownOnLane)
{
    ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), MPS_RES_SILENT));
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string out;
    ASSERT_EQ(ping(a_, "10.10.2.2", 20, &out), 0) << out;
    auto from_a = [&] {
        mps_state_t s = p_.state();
        for (int i = 0; i < MPS_LECS; i++)
            if (s.lec[i].used && memcmp(s.lec[i].mac, maca_, 6) == 0)
                return s.res_by[i];
        return 0xFFFFFFFFu;
    };
    ASSERT_TRUE(tenv_wait([&] { return from_a() == 1; }, 5000, 50)) << from_a() << "\n" << dump(a_, {"-t"});
    ASSERT_EQ(ice(a_, "10.10.2.2").state, ICE_RESOLVING);
    /* A frame right before each move of A's clock keeps the entry's 30 s idle
     * count fresh, so that a real-time tick between frames cannot age it out. */
    auto move = [&](int secs) {
        EXPECT_EQ(ping(a_, "10.10.2.2", 1, &out), 0) << out;
        return a_.clock(secs);
    };
    /* A's clock in steps, one frame after each: (seconds, requests so far) */
    struct {
        int secs;
        uint32_t reqs;
    } steps[] = {{5, 2},  {10, 3}, {20, 4}, {20, 4}, {20, 5}, {20, 5}, {20, 5},
                 {20, 5}, {20, 6}, {20, 6}, {20, 6}, {20, 6}, {20, 6}, {20, 6}};
    int t = 0;
    for (auto &s : steps) {
        t += s.secs;
        SCOPED_TRACE("t = " + std::to_string(t) + " s");
        ASSERT_TRUE(move(s.secs));
        EXPECT_EQ(ping(a_, "10.10.2.2", 1, &out), 0) << out;
        EXPECT_TRUE(tenv_wait([&] { return from_a() == s.reqs; }, 3000, 20)) << from_a();
        EXPECT_EQ(ice(a_, "10.10.2.2").state, ICE_RESOLVING);
    }
    /* 120 s after the last request (real time on top: either side of the limit), then 140 s:
     * hold-down, on LANE, no more requests */
    ASSERT_TRUE(move(20));
    EXPECT_EQ(ping(a_, "10.10.2.2", 1, &out), 0) << out;
    ASSERT_TRUE(move(20));
    EXPECT_EQ(ping(a_, "10.10.2.2", 3, &out, "0.2"), 0) << out;
    IceRow r = ice(a_, "10.10.2.2");
    EXPECT_EQ(r.state, ICE_HOLDDOWN) << dump(a_, {"-I"});
    EXPECT_EQ(r.sc, 0);
    usleep(300000);
    EXPECT_EQ(from_a(), 6u);
}

TEST_F(MpoaE2e, NegativeReplyAndSmallShortcutMtuKeepTheFlowOnLane)
{
    struct {
        const char *what;
        uint32_t mode, mtu;
        int state;
    } cases[] = {
        {"negative code", MPS_RES_NAK, MPS_MTU_EGRESS, ICE_HOLDDOWN},
        {"shortcut MTU below the LEC's", MPS_RES_ANSWER, 1000, ICE_RESOLVED},
    };
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), c.mode));
        ASSERT_TRUE(p_.script(MPS_SCRIPT(nak_code), 129));
        ASSERT_TRUE(p_.script(MPS_SCRIPT(mtu), c.mtu));
        uint32_t routed = p_.state().routed;
        std::string out;
        EXPECT_EQ(ping(a_, "10.10.2.2", 40, &out), 0) << out;
        EXPECT_NE(out.find(" 0% packet loss"), std::string::npos) << out;
        IceRow r = ice(a_, "10.10.2.2");
        EXPECT_EQ(r.state, c.state) << dump(a_, {"-I"});
        EXPECT_EQ(r.sc, 0);
        EXPECT_GE(r.lane, 20);
        EXPECT_GE(p_.state().routed, routed + 80) << "both directions through the router";
        if (c.mode == MPS_RES_NAK) {
            EXPECT_EQ(p_.state().reply_code, 129u);
            EXPECT_EQ(p_.state().imp_sent, 0u);
        }
        /* the next case starts from nothing */
        ASSERT_TRUE(p_.op(MPS_OP_NARP));
        ASSERT_TRUE(tenv_wait([&] { return !ice(a_, "10.10.2.2").found; }, 5000, 50));
    }
}

} // namespace
