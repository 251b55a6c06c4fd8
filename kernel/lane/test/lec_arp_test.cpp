// The LE_ARP cache of a Ready LEC: when a destination is worth an LE_ARP, the
// BUS rate limit and its window, dead entries, reverification after topology
// changes and by the age timer, probing past freed slots and the takeover of
// a full table.
#include "lec_ready_fixture.h"

namespace
{

class LecArp : public LecJoin
{
protected:
    void SetUp() override
    {
        LecJoin::SetUp();
        join();
    }
    static std::vector<uint8_t> mac(uint32_t n)
    {
        return {0x00, 0x20, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    }
    /* frames to the BUS and LE_ARP requests since the last call */
    void counts(size_t *bus, size_t *arps)
    {
        *arps = take(LE_ARP).size();
        *bus = take(0).size();
    }
};

TEST_F(LecArp, TwelveFramesAtAnyPaceAskForTheDestination)
{
    if (HasFatalFailure())
        return;
    size_t bus, arps;
    for (int i = 1; i <= 11; i++) {
        EXPECT_EQ(send_to(kPeerMac), 1);
        host_clock_advance(26 * hz / 10); /* never 5 frames within 10 s */
    }
    counts(&bus, &arps);
    EXPECT_EQ(bus, 11u);
    EXPECT_EQ(arps, 0u);
    EXPECT_EQ(send_to(kPeerMac), 1);
    counts(&bus, &arps);
    EXPECT_EQ(arps, 1u) << "the 12th frame asks";
}

TEST_F(LecArp, UnresolvedDestinationIsRateLimitedPerWindow)
{
    if (HasFatalFailure())
        return;
    uint32_t oerr = sc_->oerrors[0];
    size_t bus, arps;
    int sent = 0;
    for (int i = 0; i < 11; i++)
        sent += send_to(kPeerMac);
    counts(&bus, &arps);
    EXPECT_EQ(arps, 1u);
    EXPECT_EQ(bus, 10u) << "max_unknown_count 10 frames within the window";
    EXPECT_EQ(sent, 10);
    EXPECT_EQ(sc_->oerrors[0], oerr) << "the rate limit is no error";
    host_clock_advance(hz / 5); /* past max_unknown_time (1 tenth) */
    EXPECT_EQ(send_to(kPeerMac), 1);
    counts(&bus, &arps);
    EXPECT_EQ(bus, 1u);
    EXPECT_EQ(arps, 1u) << "a new window asks again";
    EXPECT_EQ(lec_mac_findhash(0, 0, kPeerMac)->arp_retry, 1);
}

TEST_F(LecArp, EntryThatLostItsCallIsDeadForTenSeconds)
{
    if (HasFatalFailure())
        return;
    ApiMsg call = call_for(kPeerMac, kPeer);
    ASSERT_NE(call.cmd, 0u);
    release(call.suId, 41);
    ASSERT_EQ(lec_mac_findhash(0, 0, kPeerMac)->state, LEM_DEAD);
    uint32_t oerr = sc_->oerrors[0];
    g_sent.clear();
    host_clock_advance(9 * hz);
    EXPECT_EQ(send_to(kPeerMac), 0);
    EXPECT_EQ(sc_->oerrors[0], oerr + 1) << "dropped and counted";
    host_clock_advance(2 * hz);
    EXPECT_EQ(send_to(kPeerMac), 1);
    size_t bus, arps;
    counts(&bus, &arps);
    EXPECT_EQ(bus, 1u);
    EXPECT_EQ(arps, 1u) << "resolution starts again";
    EXPECT_EQ(lec_mac_findhash(0, 0, kPeerMac)->state, LEM_ARP_BUS);
}

/* a remote entry (learnt with the remote flag) is reverified; a local one is left alone */
TEST_F(LecArp, TopologyChangeReverifiesRemoteEntriesOnce)
{
    if (HasFatalFailure())
        return;
    Sent req = arp_for(kPeerMac);
    std::vector<uint8_t> a = answer(req, 0, kPeer);
    le_put16(&lane_pkt(a)->flags, LE_FL_REMOTE);
    rx(101, a);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    confirm(reqs[0], 104);
    for (const auto &f : take(LE_FLUSH))
        rx(101, answer(f));
    data_direct(kLowMac, kLow, 105); /* local */
    lec_mac_t *remote = lec_mac_findhash(0, 0, kPeerMac), *local = lec_mac_findhash(0, 0, kLowMac);
    ASSERT_NE(remote, nullptr);
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(remote->state, LEM_READY);
    ASSERT_EQ(local->state, LEM_READY);
    g_sent.clear();

    auto topo = lane_ctl_frame(LE_REQUEST, LE_TOPOLOGY, 0, {});
    le_put16(&lane_pkt(topo)->flags, LE_FL_TOPOLOGY_CHANGE);
    rx(101, topo);
    rx(101, topo);
    auto arps = take(LE_ARP);
    ASSERT_EQ(arps.size(), 1u) << "the flag set twice reverifies once";
    EXPECT_EQ(memcmp(hdr(arps[0]).da.addr, kPeerMac, 6), 0);
    EXPECT_EQ(remote->state, LEM_REVERIFY);
    EXPECT_EQ(remote->reverify_time, 2);
    EXPECT_EQ(local->state, LEM_READY);
    EXPECT_EQ(lec()->topology_change, 1u);

    /* the age timer now runs every forward_delay (10 s): one more LE_ARP, then the entry goes */
    host_clock_advance(10 * hz + 1);
    EXPECT_EQ(take(LE_ARP).size(), 1u);
    EXPECT_EQ(remote->reverify_time, 1);
    host_clock_advance(10 * hz + 1);
    EXPECT_EQ(lec_mac_findhash(0, 0, kPeerMac), nullptr) << "not confirmed in time";
    EXPECT_NE(lec_mac_findhash(0, 0, kLowMac), nullptr);
}

TEST_F(LecArp, LookupsPassFreedSlotsAndAFullTableTakesOverTheLeastUsedEntry)
{
    if (HasFatalFailure())
        return;
    /* two keys of one hash slot: the second is found after the first is freed */
    auto k1 = mac(7), k2 = mac(7 + 2003);
    send_to(k1.data());
    send_to(k2.data());
    mutex_enter(&sc_->lock);
    EXPECT_EQ(lec_mac_delhash(0, 0, k1.data()), 0);
    EXPECT_NE(lec_mac_findhash(0, 0, k2.data()), nullptr);
    mutex_exit(&sc_->lock);

    for (uint32_t n = 10000; sc_->mac_cnt < LEC_MAC_ENTRIES; n++)
        ASSERT_EQ(send_to(mac(n).data()), 1) << n;
    take();
    lec_mac_t *t = static_cast<lec_mac_t *>(sc_->mac_tbl);
    lec_mac_t *least = &t[1234];
    least->idle_time = 1;
    std::vector<uint8_t> old(least->key, least->key + 6);
    auto fresh = mac(0x7fffffff);
    EXPECT_EQ(send_to(fresh.data()), 1) << "taken over rather than dropped";
    EXPECT_EQ(sc_->mac_cnt, uint32_t{LEC_MAC_ENTRIES});
    EXPECT_EQ(memcmp(least->key, fresh.data(), 6), 0) << "the entry with the least idle time";
    EXPECT_EQ(least->state, LEM_BUS);
    EXPECT_EQ(lec_mac_findhash(0, 0, old.data()), nullptr);
    EXPECT_EQ(lec_mac_findhash(0, 0, fresh.data()), least);
}

/* a data-direct VCC up 1 s after the last BUS frame: FLUSH, frames dropped until 2 s after that frame */
TEST_F(LecArp, UnansweredFlushEndsWithThePathSwitchingDelay)
{
    if (HasFatalFailure())
        return;
    ApiMsg call = call_for(kPeerMac, kPeer);
    ASSERT_NE(call.cmd, 0u);
    host_clock_advance(hz);
    confirm(call, 104);
    EXPECT_EQ(take(LE_FLUSH).size(), 1u);
    lec_mac_t *e = lec_mac_findhash(0, 0, kPeerMac);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, LEM_FLUSH);
    g_sent.clear();
    EXPECT_EQ(send_to(kPeerMac), 0) << "discarded while flushing";
    host_clock_advance(hz + hz / 5); /* 2.2 s after the last BUS frame, no answer */
    EXPECT_EQ(send_to(kPeerMac), 1);
    auto data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 104u) << "the frame at hand takes the data-direct VCC";
    EXPECT_EQ(e->state, LEM_READY);
    EXPECT_EQ(lec_mac_findhash(0, 0, kPeerMac), e) << "one entry for the destination";
    lec_mac_t *t = static_cast<lec_mac_t *>(sc_->mac_tbl);
    int n = 0;
    for (int i = 0; i < LEC_MAC_ENTRIES; i++)
        n += t[i].state != LEM_IDLE && t[i].lec == 0 && memcmp(t[i].key, kPeerMac, 6) == 0;
    EXPECT_EQ(n, 1);
}

} // namespace
