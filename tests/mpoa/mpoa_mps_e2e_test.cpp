// The clients and the MPS end to end: discovery from the LE_ARP replies for
// the router MAC and its loss on an LE_NARP, purges and triggers from the MPS
// and a tagged frame with an unknown tag.
#include "mps_env.h"

namespace
{

TEST_F(MpoaE2e, DiscoveryFromTheRoutersTlvAndNarpRemovesTheMpsAndItsCaches)
{
    ASSERT_TRUE(p_.script(MPS_SCRIPT(tlv_dev), MPOA_DEV_MPC));
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string out;
    /* a TLV that names an MPC only adds nothing */
    EXPECT_EQ(ping(a_, "10.10.2.2", 5, &out), 0) << out;
    EXPECT_FALSE(lists_mps(a_)) << dump(a_, {"-s"});
    EXPECT_GE(p_.state().arps, 3u);
    /* the NARP drops the router's LE_ARP entry; the next reply's TLV has no MAC list:
     * the MPS is listed under the frame's MAC */
    ASSERT_TRUE(p_.script(MPS_SCRIPT(tlv_dev), MPOA_DEV_MPS));
    ASSERT_TRUE(p_.script(MPS_SCRIPT(tlv_macs), 0));
    ASSERT_TRUE(p_.op(MPS_OP_NARP));
    ASSERT_TRUE(resolve()) << dump(a_, {"-t"}) << dump(b_, {"-t"});
    EXPECT_TRUE(lists_mps(a_)) << dump(a_, {"-s"});
    EXPECT_TRUE(lists_mps(b_)) << dump(b_, {"-s"});
    EXPECT_EQ(egress_entries(a_), 1);
    EXPECT_EQ(egress_entries(b_), 1);
    /* an LE_NARP for the router MAC: the MPS goes, with every cache learnt through it */
    ASSERT_TRUE(p_.op(MPS_OP_NARP));
    for (LecHost *h : {&a_, &b_}) {
        EXPECT_TRUE(tenv_wait([&] { return !lists_mps(*h); }, 5000, 50)) << dump(*h, {"-s"});
        EXPECT_FALSE(ice(*h, h == &a_ ? "10.10.2.2" : "10.10.1.2").found) << dump(*h, {"-I"});
        EXPECT_EQ(egress_entries(*h), 0) << dump(*h, {"-E"});
    }
    /* traffic finds the router again over LANE and the MPS again */
    EXPECT_EQ(ping(a_, "10.10.2.2", 20, &out), 0) << out;
    EXPECT_TRUE(lists_mps(a_));
}

TEST_F(MpoaE2e, PurgesAndTriggersFromTheMpsAndATaggedFrameWithAnUnknownTag)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(resolve());
    /* a purge request removes A's entry for B and is answered; with N set it is not */
    struct {
        uint32_t flag_n;
        uint32_t replies;
    } cases[] = {{0, 1}, {1, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.flag_n ? "flag N" : "reply wanted");
        uint32_t before = p_.state().purge_replies_rx;
        ASSERT_TRUE(p_.op(MPS_OP_PURGE, ipb_, maca_, c.flag_n));
        EXPECT_TRUE(tenv_wait([&] { return !ice(a_, "10.10.2.2").found; }, 5000, 50)) << dump(a_, {"-I"});
        EXPECT_TRUE(ice(b_, "10.10.1.2").found) << "B's entry for A stays";
        usleep(300000);
        EXPECT_EQ(p_.state().purge_replies_rx - before, c.replies);
        ASSERT_TRUE(resolve());
    }
    /* a trigger from the MPS starts the resolution of a flow that is still counting */
    ASSERT_TRUE(p_.op(MPS_OP_PURGE, ipb_, maca_, 1));
    ASSERT_TRUE(tenv_wait([&] { return !ice(a_, "10.10.2.2").found; }, 5000, 50));
    std::string out;
    EXPECT_EQ(ping(a_, "10.10.2.2", 3, &out, "0.3"), 0) << out;
    ASSERT_EQ(ice(a_, "10.10.2.2").state, ICE_COUNTING) << dump(a_, {"-I"});
    ASSERT_TRUE(p_.op(MPS_OP_TRIGGER, ipb_, maca_));
    EXPECT_TRUE(tenv_wait([&] { return ice(a_, "10.10.2.2").state == ICE_RESOLVED; }, 5000, 50)) << dump(a_, {"-I"});
    /* a tagged frame with a tag B never gave out is dropped and purged back to the sender */
    uint32_t purges = p_.state().purges_rx;
    ASSERT_TRUE(p_.op(MPS_OP_TAGGED, nullptr, macb_, 0, 0x7654321));
    EXPECT_TRUE(tenv_wait([&] { return p_.state().purges_rx > purges; }, 5000, 50));
    EXPECT_EQ(p_.state().bad_cksum, 0u);
    EXPECT_EQ(ping(a_, "10.10.2.2", 10, &out), 0) << out;

    /* purges, their replies and the trigger decode with good checksums, nothing malformed */
    a_.stop_all();
    b_.stop_all();
    p_.stop();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec, nhrp;
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
    EXPECT_EQ(dec.find("Expert Info (Error"), std::string::npos);
    test_run(
        {ts, "-n", "-r", cap, "-Y", "nhrp", "-T", "fields", "-e", "nhrp.hdr.op.type", "-e", "nhrp.hdr.chksum.status"},
        &nhrp, false);
    for (const char *t : {"5\t1", "6\t1", "133\t1"})
        EXPECT_NE(nhrp.find("\n" + std::string(t)), std::string::npos) << "NHRP type " << t << "\n" << nhrp;
}

} // namespace
