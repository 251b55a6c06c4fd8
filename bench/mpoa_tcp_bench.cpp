// mpoa_tcp_bench: TCP from nsA to nsB through mps_peer's router (its MPS
// answering every resolution with a negative code, so the flow stays on
// LANE) against the same transfer over the MPOA shortcut between the two
// clients. Real switch, hosts, daemons and TAP bridges; prints MB/s of each
// and their ratio. Needs what the MPOA end-to-end tests need (root, netns).
#include <stdio.h>

#include "mps_env.h"

namespace
{

/* seconds for bytes from A's namespace to B's listener; < 0 on failure */
double transfer(LecHost &from, LecHost &to, size_t bytes)
{
    double t = -1;
    return lec_tcp_transfer(from, to, bytes, &t) ? t : -1;
}

TEST_F(MpoaE2e, Bench)
{
    const size_t bytes = 32u << 20;
    const int runs = 3;
    ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), MPS_RES_NAK));
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    double routed = 0, shortcut = 0;
    for (int i = 0; i < runs; i++) {
        double t = transfer(a_, b_, bytes);
        ASSERT_GT(t, 0);
        routed = std::max(routed, bytes / t / 1e6);
    }
    ASSERT_EQ(ice(a_, "10.10.2.2").sc, 0) << "the routed runs stayed on LANE";
    /* the MPS answers now: the entries from the negative replies go with an LE_NARP, the flows resolve again */
    ASSERT_TRUE(p_.script(MPS_SCRIPT(res_mode), MPS_RES_ANSWER));
    ASSERT_TRUE(p_.op(MPS_OP_NARP));
    ASSERT_TRUE(tenv_wait([&] { return !ice(a_, "10.10.2.2").found; }, 5000, 50));
    ASSERT_TRUE(resolve());
    for (int i = 0; i < runs; i++) {
        double t = transfer(a_, b_, bytes);
        ASSERT_GT(t, 0);
        shortcut = std::max(shortcut, bytes / t / 1e6);
    }
    IceRow r = ice(a_, "10.10.2.2");
    printf("mpoa_tcp_bench: %zu MB, best of %d: routed through the peer %.1f MB/s, shortcut %.1f MB/s, "
           "ratio %.2f (%ld frames on the shortcut, %ld on LANE)\n",
           bytes >> 20, runs, routed, shortcut, shortcut / routed, r.sc, r.lane);
}

} // namespace

int main(int argc, char **argv)
{
    test_default_bin();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
