// Calls end to end: the test protocol in host A's module calls host B's
// through the real switch, daemons and modules; answers, data, clearing
// with causes, refusals, restarts and point-to-multipoint.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "calls_env.h"
#include "sigapi_msg.h"

namespace {

class Calls : public ::testing::Test {
protected:
    char dir_[64] = {};
    CeSwitch sw_;
    CeHost a_, b_, c_;
    bool third_ = false;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        snprintf(dir_, sizeof dir_, "/tmp/callstest.XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        std::string d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch"));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0)) << a_.log();
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 1)) << b_.log();
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
    }
    void start_c()
    {
        ASSERT_TRUE(c_.start(sw_, std::string(dir_) + "/hostC", "hostC", 2)) << c_.log();
        ASSERT_TRUE(c_.setup()) << c_.log();
        third_ = true;
    }
    void TearDown() override
    {
        a_.stop();
        b_.stop();
        if (third_)
            c_.stop();
        sw_.stop();
        if (dir_[0] && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    /* A calls B; both sides see the call with their VCIs; returns B's reference */
    uint32_t connect(uint32_t ref, cp_event_t *cfm, cp_event_t *ind)
    {
        EXPECT_TRUE(a_.cmd(CP_CALL, ref, 0, 0, 1, 0, b_.address()));
        EXPECT_TRUE(b_.wait_event(API_CON_IND, 0, ind)) << b_.log();
        EXPECT_TRUE(a_.wait_event(API_CON_CFM, ref, cfm)) << a_.log() << b_.log();
        return CP_IN_REF | ind->spId;
    }
};

/* The call reaches B, B answers, both learn their VCIs (the switch's), frames
 * cross on the data VCC both ways, and B's release reaches A with its cause. */
TEST_F(Calls, CallAnsweredCarriesDataAndClearsWithTheCause)
{
    cp_event_t cfm, ind;
    uint32_t bref = connect(1, &cfm, &ind);
    EXPECT_GE(cfm.vci, 32u);
    EXPECT_GE(ind.vci, 32u);
    std::vector<swc_call_info> calls;
    ASSERT_EQ(swc_uni_calls(&sw_.cli, &calls), 0);
    ASSERT_EQ(calls.size(), 1u);

    ASSERT_TRUE(a_.cmd(CP_SEND, 1, 0, 0, 5));
    EXPECT_TRUE(ce_wait([&] { return b_.frames_rx() == 5; })) << b_.frames_rx();
    ASSERT_TRUE(b_.cmd(CP_SEND, bref, 0, 0, 3));
    EXPECT_TRUE(ce_wait([&] { return a_.frames_rx() == 3; })) << a_.frames_rx();

    ASSERT_TRUE(b_.cmd(CP_RELEASE, bref, 0, 21));
    cp_event_t rel;
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 1, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 21u);
    EXPECT_TRUE(ce_wait([&] {
        std::vector<swc_call_info> c;
        return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
    }));
}

}  // namespace
