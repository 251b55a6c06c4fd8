// Keep-alives end to end: while the MPS sends them with a rising sequence
// the caches learnt through it live on a client whose clock moves on; when
// they stop or go backwards the caches go within the lifetime plus 10 s, the
// MPS stays listed and new flows resolve again.
#include "mps_env.h"

namespace
{

TEST_F(MpoaE2e, KeepAlivesThatStopOrGoBackwardsLetTheCachesGoButNotTheMps)
{
    ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_interval), 1));
    ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_life), 35));
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(resolve());
    ASSERT_EQ(egress_entries(b_), 1);
    /* B's clock moves 10 s at a time, with a second of real time for a keep-alive in between */
    auto age = [&] {
        for (int i = 0; i < 5; i++) {
            ASSERT_TRUE(b_.clock(10));
            usleep(1300000);
        }
    };
    struct {
        const char *what;
        uint32_t interval, lower;
        bool kept;
    } cases[] = {
        {"rising keep-alives every second", 1, 0, true},
        {"a sequence lower than the last", 1, 1, false},
        {"no keep-alives", 0, 0, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_lower), c.lower));
        ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_interval), c.interval));
        if (!c.kept && egress_entries(b_) == 0)
            ASSERT_TRUE(resolve()); /* new flows resolve again */
        uint32_t sent = p_.state().ka_sent;
        age();
        EXPECT_EQ(egress_entries(b_), c.kept ? 1 : 0) << dump(b_, {"-t"});
        EXPECT_EQ(ice(b_, "10.10.1.2").found, c.kept) << dump(b_, {"-I"});
        EXPECT_TRUE(lists_mps(b_)) << "the MPS stays listed\n" << dump(b_, {"-s"});
        if (c.interval)
            EXPECT_GT(p_.state().ka_sent, sent);
        ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_lower), 0));
        ASSERT_TRUE(p_.script(MPS_SCRIPT(ka_interval), 1));
        ASSERT_TRUE(p_.op(MPS_OP_PURGE, ipb_, maca_)); /* a fresh start for the next case */
        ASSERT_TRUE(resolve());
    }
}

} // namespace
