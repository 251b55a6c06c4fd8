// The LAN Emulation client across a line outage: B's line down beyond T309
// clears its calls, the LEC keeps calling until the line returns, then joins
// again and ping resumes.
#include "lec_env.h"

namespace
{

/* B's line down beyond T309 (10 s here): its calls are cleared, the LEC keeps trying until the line returns */
TEST_F(LecE2e, LineDownBeyondT309ClearsTheCallsAndTheLecRetriesUntilItReturns)
{
    if (!have("les"))
        GTEST_SKIP() << "needs the les tool (LES/BUS) for an ELAN to join";
    configure();
    if (HasFatalFailure())
        return;
    b_.vr("/Adapter0/Signalling0/Q2931Section0", "SigTmrT309", "10");
    start_elan();
    if (HasFatalFailure())
        return;
    std::string out;
    ASSERT_EQ(ping(b_, "10.77.0.1", 2, &out), 0) << out;
    auto failed_setups = [&] { return test_count(b_.log(), "AtmConSetup failed"); };
    ASSERT_EQ(swc_port_line(&sw_.cli, 2, false), 0);
    EXPECT_TRUE(
        tenv_wait([&] { return b_.log().find("signalling link lost beyond T309") != std::string::npos; }, 40000, 100))
        << b_.log();
    EXPECT_TRUE(
        tenv_wait([&] { return b_.messages().find("LEC: Adapter=0 Client=0 Down") != std::string::npos; }, 10000, 50))
        << b_.messages();
    EXPECT_TRUE(tenv_wait([&] { return failed_setups() >= 3; }, 20000, 100)) << "the LEC calls again and again";
    EXPECT_NE(b_.state(), static_cast<uint32_t>(LEC_READY));
    ASSERT_EQ(swc_port_line(&sw_.cli, 2, true), 0);
    EXPECT_TRUE(b_.wait_state(LEC_READY, 0, 40000)) << "state " << b_.state() << "\n" << b_.messages();
    EXPECT_EQ(ping(b_, "10.77.0.1", 5, &out), 0) << out;
}

} // namespace
