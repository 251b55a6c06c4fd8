// lane_peer end to end: scripted clients on two hosts call each other with
// LANE BLLIs through the real switch and daemons, answer, refuse or stay
// silent, exchange composed frames and clear with causes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "lane_env.h"
#include "sigapi_msg.h"

namespace
{

// Each test gets a fresh switch and two hosts. B is the calling side in both tests, with client 0
// at selector 0x11. C answers as client 0 at 0x21 or client 1 at 0x22.
class LanePeer : public ::testing::Test
{
protected:
    std::string dir_;
    LpSwitch sw_;
    LpHost b_, c_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("lanepeer");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        // The switch must be up first, since both hosts are started against it; clients are
        // scripted only after both setups succeed.
        ASSERT_TRUE(sw_.start(d + "/switch"));
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 1)) << b_.log();
        ASSERT_TRUE(c_.start(sw_, d + "/hostC", "hostC", 2)) << c_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(c_.setup()) << c_.log();
        ASSERT_TRUE(b_.client(0, 0x11));
        ASSERT_TRUE(c_.client(0, 0x21));
        ASSERT_TRUE(c_.client(1, 0x22));
    }
    // Runs after a skipped or failed SetUp too, so hosts that never started are also stopped here
    // and dir_ may still be empty. A failed test keeps its directory for inspection.
    void TearDown() override
    {
        b_.stop();
        c_.stop();
        sw_.stop();
        if (!dir_.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    // Byte i is seed + i modulo 256: with seed 1, index 127 holds 128 and index 255 wraps to 0.
    static std::vector<uint8_t> frame(size_t len, uint8_t seed)
    {
        std::vector<uint8_t> f(len);
        for (size_t i = 0; i < len; i++)
            f[i] = static_cast<uint8_t>(seed + i);
        return f;
    }
};

TEST_F(LanePeer, CallAnsweredCarriesComposedFramesAndClearsWithTheCause)
{
    // Ref 7 names the call on B only; C must use the ref from its own indication to send on the
    // call or release it.
    ASSERT_TRUE(b_.call(0, 7, c_.address(0x21), 1, 1516));
    lp_event_t ind, cfm;
    ASSERT_TRUE(c_.wait_code(API_CON_IND, 0, &ind)) << c_.log();
    EXPECT_EQ(ind.pid, 1u);
    EXPECT_EQ(ind.sdu, 1516u);
    EXPECT_EQ(std::vector<uint8_t>(ind.calling, ind.calling + 20), b_.address(0x11)); // the host's own prefix
    ASSERT_TRUE(b_.wait_code(API_CON_CFM, 0, &cfm)) << b_.log();
    EXPECT_EQ(cfm.ref, 7u);
    EXPECT_GE(cfm.vci, 32u);

    // a malformed control frame, twice, and a long one: they arrive as composed
    std::vector<uint8_t> f = frame(200, 3);
    f[0] = 0xff;
    f[1] = 0x00;
    ASSERT_TRUE(b_.send(7, f, 2));
    for (int i = 0; i < 2; i++) {
        lp_frame_t got;
        ASSERT_TRUE(c_.wait_frame([&](const lp_frame_t &x) { return x.vci == ind.vci; }, &got));
        EXPECT_EQ(got.len, 200u);
        // Only the first LP_FRAME_BYTES are compared, so f must be at least that long; the full
        // length is checked through len.
        EXPECT_EQ(memcmp(got.data, f.data(), LP_FRAME_BYTES), 0);
    }
    EXPECT_EQ(c_.vcc_rx(ind.vci), 2u);
    ASSERT_TRUE(c_.send(ind.ref, frame(9234, 1)));
    lp_frame_t back;
    ASSERT_TRUE(b_.wait_frame([&](const lp_frame_t &x) { return x.vci == cfm.vci; }, &back));
    EXPECT_EQ(back.len, 9234u);
    EXPECT_EQ(back.data[127], static_cast<uint8_t>(128));

    ASSERT_TRUE(c_.release(ind.ref, 31));
    lp_event_t rel;
    ASSERT_TRUE(b_.wait_code(API_REL_IND, 0, &rel)) << b_.log();
    EXPECT_EQ(rel.ref, 7u);
    EXPECT_EQ(rel.cause, 31u);
}

TEST_F(LanePeer, RefusedSilentAndUnknownAddresses)
{
    ASSERT_TRUE(c_.answer(0, LP_ANS_REFUSE, 21));
    ASSERT_TRUE(b_.call(0, 1, c_.address(0x21), 4, 1516));
    lp_event_t rel;
    // Matching on ref as well as cmd keeps the releases of the successive calls apart.
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &e) { return e.cmd == API_REL_IND && e.ref == 1; }, &rel));
    EXPECT_EQ(rel.cause, 21u);

    ASSERT_TRUE(b_.call(0, 2, c_.address(0x30), 5, 4544)); // no client has selector 0x30
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &e) { return e.cmd == API_REL_IND && e.ref == 2; }, &rel));
    EXPECT_EQ(rel.cause, 27u);
    lp_event_t ind;
    // The call that matched no client is still logged on C, under LP_NO_CLIENT, with the pid and
    // sdu B sent.
    ASSERT_TRUE(
        c_.wait_event([](const lp_event_t &e) { return e.cmd == API_CON_IND && e.client == LP_NO_CLIENT; }, &ind));
    EXPECT_EQ(ind.pid, 5u);
    EXPECT_EQ(ind.sdu, 4544u);

    ASSERT_TRUE(c_.answer(1, LP_ANS_SILENT));
    ASSERT_TRUE(b_.call(0, 3, c_.address(0x22), 1, 1516));
    ASSERT_TRUE(c_.wait_code(API_CON_IND, 1, &ind));
    // Any event for ref 3 within the second fails this, a confirm as much as a release.
    EXPECT_TRUE(b_.no_event([](const lp_event_t &e) { return e.ref == 3; }, 1000));
    // C can clear a call it never answered, using the ref from the indication; B then sees cause
    // 16.
    ASSERT_TRUE(c_.release(ind.ref, 16)); // the silent side gives up
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &e) { return e.cmd == API_REL_IND && e.ref == 3; }, &rel));
    EXPECT_EQ(rel.cause, 16u);
}

} // namespace
