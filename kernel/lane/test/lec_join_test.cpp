// The LEC's way through its calls and control frames on the virtual clock,
// with the test as daemon, LES and BUS: join, BUS, Ready, unknown unicast
// through the BUS, LE_ARP, a data-direct call, FLUSH, data on the data-direct
// VCC and its idle release; version 2 (TLVs, fall-back to version 1,
// registration, Bus reconnect), ABR calls and primary/secondary VCCs.
#include "lec_ready_fixture.h"

namespace
{

// This test adds no checks of its own, so it stands for whatever the fixture's join() asserts. The
// tests below that call join() start from the state it leaves.
TEST_F(LecJoin, JoinsThroughLesAndBusToReady) { join(); }

TEST_F(LecJoin, UnicastGoesThroughBusThenDataDirectAfterFlush)
{
    // A fatal assertion inside a helper ends just that helper, not the test. Each call to join()
    // is therefore followed by HasFatalFailure(), so that the rest does not run against a
    // half-joined LEC.
    join();
    if (HasFatalFailure())
        return;
    // The clock is not advanced between these four frames and the one after them, so all five fall
    // into the same 10 s window and the fifth is the one that crosses the limit.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(send_to(kPeerMac), 1);
    // Taking the frames also empties the queue, which is why the next take(0) can expect just the
    // fifth frame. The sizes checked before an index use ASSERT, since going on would read past
    // the end of the vector.
    EXPECT_EQ(take(0).size(), 4u);
    EXPECT_TRUE(take(LE_ARP).empty()) << "4 frames never trigger an LE_ARP";
    EXPECT_EQ(send_to(kPeerMac), 1);
    auto data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 102u) << "to the BUS";
    // A data frame starts with the sender's LECID in two bytes; 5 is this LEC's. The echo test
    // below puts the same value into a received frame.
    EXPECT_EQ(le_get16(data[0].data.data()), 5) << "with the LECID";
    auto arps = take(LE_ARP);
    ASSERT_EQ(arps.size(), 1u) << "the 5th frame within 10 s asks";
    EXPECT_EQ(arps[0].vci, 100u);
    EXPECT_EQ(memcmp(hdr(arps[0]).da.addr, kPeerMac, 6), 0);

    // The request left on VCI 100 and its answer comes in on 101. The answer is built from the
    // request itself, with status 0 and kPeer as the address found. The entry then knows where to
    // call but has no VCC yet, hence LEM_WAIT_VC.
    rx(101, answer(arps[0], 0, kPeer));
    lec_mac_t *e = lec_mac_findhash(0, 0, kPeerMac);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, LEM_WAIT_VC);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].u.conReq.blli.pid, 2);
    EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kPeer, 20), 0);
    confirm(reqs[0], 104);
    auto ready = take(LE_READY);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].vci, 104u);
    // The confirm alone does not make the entry ready. Earlier frames may still be on their way
    // through the BUS, and sending on the new VCC at once could let later frames overtake them, so
    // the flush goes out on the BUS VCC, 102.
    EXPECT_EQ(e->state, LEM_FLUSH) << "BUS frames less than 2 s ago";
    auto flush = take(LE_FLUSH);
    ASSERT_EQ(flush.size(), 1u);
    EXPECT_EQ(flush[0].vci, 102u);
    // send_to() gives 1 when a frame goes out and 0 when it does not. The held frame is not sent
    // later either: after the flush answer, take(0) finds one frame, the one sent after it.
    EXPECT_EQ(send_to(kPeerMac), 0) << "held back while flushing";
    EXPECT_TRUE(take(0).empty());

    std::vector<uint8_t> fr = answer(flush[0]);
    rx(101, fr);
    EXPECT_EQ(e->state, LEM_READY);
    EXPECT_EQ(send_to(kPeerMac), 1);
    data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 104u) << "on the data-direct VCC";

    /* 20 idle minutes: released with cause 31 */
    daemon();
    // 21 minutes is past the 20-minute time-out plus the coarseness of its check. The queue of
    // daemon messages was emptied just before, so the single release found here comes from the
    // idle time-out.
    host_clock_advance(21 * 60 * hz);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 31);
    EXPECT_EQ(atm_vcc_findhash(0, 104), nullptr);
}

TEST_F(LecJoin, BroadcastOnlyThroughBusAndFramesReceived)
{
    join();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(send_to(le_broadcast), 1);
    auto data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 102u);

    /* a DLPI stream on link 0 sees frames from the multicast-forward VCC, not its own echoes */
    kstr_t *s = ip_stream();
    // The frame is laid out as the LECID in bytes 0 and 1, the destination at 2, the source at 8
    // and the type at 14, here 0x0800 for IP. The 60 bytes after the LECID are the shortest
    // Ethernet frame without its checksum.
    std::vector<uint8_t> f(2 + 60, 0);
    le_put16(f.data(), 9); /* another LEC */
    memcpy(f.data() + 2, le_broadcast, 6);
    memcpy(f.data() + 8, kPeerMac, 6);
    f[14] = 0x08;
    f[15] = 0x00;
    rx(103, f);
    EXPECT_TRUE(delivered(s));
    // Nothing but the LECID changes between the two frames, so the second can be dropped for no
    // other reason than being the LEC's own.
    le_put16(f.data(), 5); /* the LEC's own */
    rx(103, f);
    EXPECT_FALSE(delivered(s)) << "own frame not delivered";
    // 15 bytes are one short of a LECID and an Ethernet header, 2 + 14. No result is checked; the
    // frame just has to be taken without bringing the test down.
    std::vector<uint8_t> shortf(15, 0);
    rx(104, shortf);
    kstr_close(s);
}

TEST_F(LecJoin, LesReleaseTerminatesAndRejoins)
{
    join();
    if (HasFatalFailure())
        return;
    // Messages left over from the join are thrown away here, so that the releases looked for below
    // can come from nothing but the termination.
    daemon();
    release(ctl_conn_, 31);
    EXPECT_EQ(lec()->state, LEC_TERMINATE);
    EXPECT_NE(log().find("LEC: Adapter=0 Client=0 Down"), std::string::npos);
    auto msgs = daemon();
    EXPECT_FALSE(api(msgs, API_CONN_REL).empty()) << "its other calls released";
    // The times are written in tenths of a second, multiplied before dividing so that the integer
    // division keeps the fraction. 1.9 s is still short of the 2 s minimum; another 2.2 s makes
    // 4.1 s, just past the 4 s maximum.
    host_clock_advance(19 * hz / 10);
    EXPECT_EQ(lec()->state, LEC_TERMINATE) << "not before 2 s";
    host_clock_advance(22 * hz / 10);
    EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE) << "rejoins within 4 s";
    EXPECT_EQ(api(daemon(), API_CONN_REQ).size(), 1u);
}

/* A data-direct call still waiting for its confirm when the LEC terminates
 * is released by the bridge's connection id (the daemon finds it by that
 * id), not dropped as a release without one. */
TEST_F(LecJoin, PendingDataDirectCallIsReleasedWhenTheLecTerminates)
{
    join();
    if (HasFatalFailure())
        return;
    // Five frames are needed to bring out the LE_ARP. Its answer starts the call, which this test
    // then leaves unconfirmed.
    for (int i = 0; i < 5; i++)
        send_to(kPeerMac);
    auto arps = take(LE_ARP);
    ASSERT_EQ(arps.size(), 1u);
    rx(101, answer(arps[0], 0, kPeer));
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    release(ctl_conn_, 31);
    EXPECT_EQ(lec()->state, LEC_TERMINATE);
    auto rels = api(daemon(), API_CONN_REL);
    // The LEC's other calls are released in the same batch, so the list is searched instead of
    // counted. The pending call is known by the suId of its request, and its spId is 0 because no
    // confirm has supplied one.
    bool pending = false;
    for (const ApiMsg &r : rels)
        pending = pending || (r.suId == reqs[0].suId && r.spId == 0);
    EXPECT_TRUE(pending) << "the unconfirmed call is released by its connection id";
    EXPECT_EQ(log().find("Invalid spId"), std::string::npos) << log();
}

TEST_F(LecJoin, SecondMulticastForwardRefusedAndIncomingDataDirectTakesPrimary)
{
    join();
    if (HasFatalFailure())
        return;
    daemon();
    // PID 4 from the BUS is a multicast-forward call. The join already filled the one slot, so
    // this one must be released without disturbing the count or leaving a VCC on 110.
    offer(own_, kBus, 4, 110);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 31);
    EXPECT_EQ(lec()->mfwd_count, 1u) << "the one slot kept";
    EXPECT_EQ(atm_vcc_findhash(0, 110), nullptr);

    /* a data-direct call with the wrong frame size is refused; the right one is taken */
    offer(own_, kPeer, 2, 111, 4544);
    rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_NE(log().find("LEC0 lec_conn_ind: Bad frame size 4544"), std::string::npos);
    // This offer differs from the refused one in its VCI and in leaving the frame size at the
    // helper's default, which shows that the size alone decided the refusal.
    offer(own_, kPeer, 2, 112);
    EXPECT_EQ(api(daemon(), API_CON_RSP).size(), 1u);
    lec_atm_t *ae = lec_atm_findhash(0, 0, kPeer);
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->call_flags, LEC_CALL_IN);
    ASSERT_NE(ae->vcc, nullptr);
    EXPECT_EQ(ae->vcc->vci, 112);
    EXPECT_EQ(ae->vcc->origin, VCC_ORIG_INCOMING);
    /* a second call from the same client while its call is the primary: refused */
    offer(own_, kPeer, 2, 113);
    EXPECT_EQ(api(daemon(), API_CONN_REL).size(), 1u);
    // Three offers have been refused by now, on VCIs 110, 111 and 113, while the counter is
    // expected at 2. It must not be read as the number of refused calls.
    EXPECT_EQ(lec_mib_stats[0][0][LEC_MIB_SVC_FAIL], 2u);
    /* a PID of the other LAN type is refused */
    offer(own_, kPeer, 3, 114);
    EXPECT_EQ(api(daemon(), API_CONN_REL).size(), 1u);
    EXPECT_NE(log().find("LEC0 lec_conn_ind: Bad bllipid 0x3"), std::string::npos);
}

TEST_F(LecJoin, LesCallRefusedIsRetriedThenReportedWithItsTrapRecord)
{
    // Trap numbers start at 1 and the status array at 0, hence the subtraction. The array is
    // global to the module, so the test switches the trap off again at its end.
    lanmux_trap_status[LE_TRAP_FAIL - 1] = 1;
    // With 0 and a LES address the LEC goes straight to calling the LES. The CONFIGURE tests below
    // pass 1 and no address, which sends it to the LECS first.
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    net_up();
    // The first refusal leaves the LEC in LEC_CONFIG_COMPLETE and brings a second call without the
    // test moving the clock. The failure is looked for in the log after the second refusal, when
    // the retry is used up.
    for (int attempt = 0; attempt < 2; attempt++) {
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u) << "attempt " << attempt;
        EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
        release(reqs[0].suId, 3);
    }
    EXPECT_NE(log().find("LEC0-0: Conn to LES failed"), std::string::npos) << log();
    EXPECT_EQ(lec()->last_fail_state, 3u);
    EXPECT_EQ(lanmux_nfail_conn, 1u);
    EXPECT_EQ(lec_conn_fail[0].kind, static_cast<uint32_t>(LEC_TRAP_CTL_DIRECT));
    EXPECT_EQ(memcmp(lec_conn_fail[0].atm_addr, kLes, 20), 0);
    lanmux_nfail_conn = 0; /* as a poll would: the records live in the module, not in the host */
    lanmux_trap_status[LE_TRAP_FAIL - 1] = 0;
}

TEST_F(LecJoin, LostJoinResponseRepeatsOnceThenRetryExpires)
{
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    net_up();
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    confirm(reqs[0], 100);
    EXPECT_EQ(take(LE_JOIN).size(), 1u);
    // With retries at 2 and a 20 s time-out, the first expiry at 20 s repeats the JOIN and the
    // second at 40 s gives up. The value is set after the first JOIN has gone out and before the
    // timer first expires.
    lec()->retries = 2;
    host_clock_advance(20 * hz);
    EXPECT_EQ(take(LE_JOIN).size(), 1u) << "repeated after control_timeout";
    EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
    host_clock_advance(20 * hz);
    EXPECT_TRUE(take(LE_JOIN).empty());
    EXPECT_EQ(lec()->state, LEC_TERMINATE);
    EXPECT_NE(log().find("LEC0: Retry expired: Configuration complete"), std::string::npos);
    EXPECT_EQ(lec()->ctl_timer_on, 0u) << "never armed after terminate";
}

TEST_F(LecJoin, SameJoinFailureTwiceIsReportedOnce)
{
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    net_up();
    // Each round needs a fresh call to the LES because the failed join terminates the LEC. The 5 s
    // at the end of a round go beyond the 4 s within which it restarts, so the next round finds
    // its request waiting.
    for (int round = 0; round < 2; round++) {
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u) << round;
        confirm(reqs[0], static_cast<uint16_t>(100 + round));
        auto joins = take(LE_JOIN);
        ASSERT_EQ(joins.size(), 1u);
        rx(static_cast<uint32_t>(100 + round), answer(joins[0], LE_ST_ACCESS_DENIED));
        EXPECT_EQ(lec()->state, LEC_TERMINATE);
        host_clock_advance(5 * hz); /* the restart */
    }
    std::string l = log();
    size_t first = l.find("LEC0-0: Failure in JOIN.resp:");
    ASSERT_NE(first, std::string::npos);
    // The second search starts one character after the first hit, so any further report in the
    // whole log would be found. The log is not cleared between the rounds, which this check
    // depends on.
    EXPECT_EQ(l.find("LEC0-0: Failure in JOIN.resp:", first + 1), std::string::npos) << l;
    EXPECT_NE(l.find(" Reason: Access Denied"), std::string::npos);
}

/* version 2 kept when the JOIN response requires it, else version 1 from then on */
TEST_F(LecJoin, VersionTwoJoinKeptOnlyWhenRequiredElseFallsBackToVersionOne)
{
    join_v2(false);
    if (HasFatalFailure())
        return;
    // Falling back clears more than the version flag: selective multicast and ABR go with it. No
    // REGISTER follows, and the LE_ARP for the BUS is just the bare control header.
    EXPECT_EQ(lec()->v2_capable, 0u);
    EXPECT_EQ(lec()->selective_mcast, 0u);
    EXPECT_EQ(lec()->service_category, 0) << "no more ABR";
    EXPECT_TRUE(take(LE_REGISTER).empty());
    auto arps = take(LE_ARP);
    ASSERT_EQ(arps.size(), 1u) << "straight to the BUS";
    EXPECT_EQ(hdr(arps[0]).num_tlvs, 0);
    EXPECT_EQ(arps[0].data.size(), size_t{LE_CTL_HDR}) << "no TLVs and no room for them";
}

TEST_F(LecJoin, VersionTwoRegistersThenReachesTheBusAndReconnectsItWhenLost)
{
    ready_v2();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(lec()->v2_capable, 1u);
    /* the multicast-send call lost: Bus reconnect, the BUS asked for again */
    daemon();
    // Losing the multicast-send call does not terminate a version 2 LEC, unlike losing the
    // control-direct call. It drops VCI 102 and asks the LES for the broadcast address again, with
    // the control timer running while it waits for the answer.
    release(bus_conn_, 31);
    EXPECT_EQ(lec()->state, LEC_BUS_RECONNECT);
    EXPECT_EQ(lec()->mcast_send_vci, 0);
    EXPECT_EQ(atm_vcc_findhash(0, 102), nullptr);
    auto arps = take(LE_ARP);
    ASSERT_EQ(arps.size(), 1u);
    EXPECT_EQ(memcmp(hdr(arps[0]).da.addr, le_broadcast, 6), 0);
    EXPECT_EQ(lec()->ctl_timer_on, 1u);
    rx(101, answer(arps[0], 0, kBus));
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].u.conReq.blli.pid, 4);
    confirm(reqs[0], 105);
    EXPECT_EQ(lec()->state, LEC_READY) << "ready again once the BUS is reached";
    // The new VCI must replace the cleared one, since frames for the BUS are sent on whatever is
    // stored here.
    EXPECT_EQ(lec()->mcast_send_vci, 105);
}

TEST_F(LecJoin, AbrDataDirectCallRefusedBeforeConnectingIsRetriedOnceAsUbr)
{
    ready_v2();
    if (HasFatalFailure())
        return;
    Sent req = arp_for(kPeerMac);
    // HasFailure() is used here, not HasFatalFailure(): arp_for() returns a value, and fatal
    // assertions can be used only in functions returning void.
    if (HasFailure())
        return;
    EXPECT_EQ(tlv_types(req), (std::vector<uint32_t>{LE_TLV_SVC_CAT}));
    std::vector<uint8_t> a = answer(req, 0, kPeer);
    add_tlv(a, LE_TLV_SVC_CAT, {0x00, 0x04});
    rx(101, a);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    // This reference points into reqs, which is assigned again after the release below. It must
    // not be used from that point on, so all checks of the ABR request come first.
    const ApiConReq &abr = reqs[0].u.conReq;
    EXPECT_EQ(abr.bbc.atc, 12);
    EXPECT_EQ(abr.trfc.flagsA & 0x08, 0) << "no best effort";
    EXPECT_EQ(abr.abrSetup.rtt, 10u);
    EXPECT_EQ(abr.minAcc.fpcr01, 123u);
    lec_atm_t *ae = lec_atm_findhash(0, 0, kPeer);
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->service, 8);

    // The call is refused before any confirm, with cause 47, resources unavailable. The LEC calls
    // the same address again as UBR and keeps the same entry, so ae stays usable and its service
    // goes from 8 to 1.
    release(reqs[0].suId, 47);
    reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u) << "called again";
    EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kPeer, 20), 0);
    EXPECT_EQ(reqs[0].u.conReq.bbc.atc, 0);
    EXPECT_EQ(reqs[0].u.conReq.trfc.flagsA, 0x09) << "UBR with best effort";
    EXPECT_EQ(ae->service, 1);
    EXPECT_EQ(lec_mib_stats[0][0][LEC_MIB_SVC_FAIL], 1u);

    // A second refusal finds nothing left to fall back to. The ATM entry is removed, so ae is
    // stale from here and the test looks the address up again.
    release(reqs[0].suId, 47);
    EXPECT_TRUE(api(daemon(), API_CONN_REQ).empty()) << "a UBR call is not retried";
    EXPECT_EQ(lec_atm_findhash(0, 0, kPeer), nullptr);
    lec_mac_t *e = lec_mac_findhash(0, 0, kPeerMac);
    ASSERT_NE(e, nullptr);
    // The MAC entry outlives the ATM entry it was bound to. Its binding has to be cleared at the
    // same time, or it would point at an entry that is gone.
    EXPECT_EQ(e->state, LEM_DEAD) << "the waiting LE_ARP entry";
    EXPECT_EQ(e->binding, nullptr);
    EXPECT_EQ(lec()->state, LEC_READY);
}

TEST_F(LecJoin, AbrCallsAboveTheLineRate)
{
    ready_v2();
    if (HasFatalFailure())
        return;
    // A cell is 53 bytes or 424 bits, so a 155 Mbit/s line carries 155000000 / 424 = 365566 cells
    // per second, rounded down. The offers below lie just above and just below this number.
    uint32_t line = 155000000u / 424;
    daemon();
    // The last two arguments are the peak rate and the least acceptable rate, 0 meaning none was
    // given. A peak of 366566 cannot be carried, and without a minimum the LEC has no room to
    // lower it, so it refuses.
    offer_abr(kPeer, 120, line + 1000, 0);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u) << "no acceptable minimum";
    EXPECT_EQ(rel[0].u.rel.cause.value, 47);
    EXPECT_EQ(atm_vcc_findhash(0, 120), nullptr);
    offer_abr(kPeer, 121, line + 1000, line + 1);
    rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u) << "the minimum above the line rate too";
    EXPECT_EQ(rel[0].u.rel.cause.value, 47);

    // The peak is again 366566 but the caller would accept 365565, one below the line rate. The
    // call is taken, and the response carries 365566 as both the peak and the initial rate.
    offer_abr(kPeer, 122, line + 1000, line - 1);
    auto rsp = api(daemon(), API_CON_RSP);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0].u.conRsp.trfc.fpcr01, line) << "lowered to the line rate";
    EXPECT_EQ(rsp[0].u.conRsp.abrSetup.ficr, line);
    atm_vcc_t *v = atm_vcc_findhash(0, 122);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->svc_type, 8);
}

/* the LEC's own call pending, a lower client calls: its call is primary, ours secondary; releases settle the pair */
TEST_F(LecJoin, CallsBothWaysGivePrimaryAndSecondaryVccs)
{
    join();
    if (HasFatalFailure())
        return;
    Sent req = arp_for(kLowMac);
    if (HasFailure())
        return;
    rx(101, answer(req, 0, kLow));
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    // The outgoing call's id is kept for the last step, where it is released after the incoming
    // one. At this point that call is still unconfirmed.
    uint32_t out_conn = reqs[0].suId;
    offer(own_, kLow, 2, 130);
    auto rsp = api(daemon(), API_CON_RSP);
    ASSERT_EQ(rsp.size(), 1u);
    lec_atm_t *ae = lec_atm_findhash(0, 0, kLow);
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->call_flags, LEC_CALL_IN | LEC_CALL_OUT);
    ASSERT_NE(ae->vcc, nullptr);
    EXPECT_EQ(ae->vcc->vci, 130);
    // The waiting MAC entry does not depend on our own call: the incoming VCC is enough to start
    // the flush. The flush is answered before the confirm, so that the late confirm meets an entry
    // already in use.
    auto flush = take(LE_FLUSH);
    ASSERT_EQ(flush.size(), 1u) << "the first VCC ends the wait";
    rx(101, answer(flush[0]));
    confirm(reqs[0], 131);
    ASSERT_NE(ae->vcc, nullptr);
    ASSERT_NE(ae->dup_vcc, nullptr);
    EXPECT_EQ(ae->vcc->vci, 130) << "the incoming call stays primary";
    EXPECT_EQ(ae->dup_vcc->vci, 131) << "ours is secondary";

    /* the incoming call released: ours takes its place */
    release(rsp[0].suId, 16);
    ASSERT_NE(ae->vcc, nullptr);
    // The secondary moves up and its old slot is emptied, so the VCC is not held in both places.
    // The LEC_CALL_IN flag goes with the released call, and the next frame proves that sending has
    // moved to 131.
    EXPECT_EQ(ae->vcc->vci, 131);
    EXPECT_EQ(ae->dup_vcc, nullptr);
    EXPECT_EQ(ae->call_flags, LEC_CALL_OUT);
    EXPECT_EQ(atm_vcc_findhash(0, 130), nullptr);
    EXPECT_EQ(send_to(kLowMac), 1);
    auto data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 131u);
    /* and ours released: the entry goes */
    release(out_conn, 16);
    EXPECT_EQ(lec_atm_findhash(0, 0, kLow), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 131), nullptr);
}

/* CONFIGURE responses, one LEC per case: the checks, the TLVs and the move to the LES */
TEST_F(LecJoin, ConfigureResponses)
{
    using tlvs = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    // A case gives the frame-size code and version of the request, then the status, LAN type, size
    // code, LES address and TLVs of the answer. A smaller size code is accepted and a larger one
    // is refused: 3 takes 1, 1 does not take 3. Code 5 survives only if the answer carries
    // LE_TLV_X5; without it the size byte, 1, counts.
    struct {
        const char *what;
        uint32_t mfs, v2;
        uint16_t status;
        uint8_t lan, size;
        bool target;
        tlvs t;
        const char *note;
        // The frame size is compared only in the cases that end in LEC_CONFIG_COMPLETE; in the
        // others the last column has no effect.
        uint32_t state, frame_size;
    } cases[] = {
        {"no config", 1, 0, LE_ST_NO_CONFIG, 1, 1, true, {}, " Reason: No Config", LEC_TERMINATE, 1},
        {"code 3 offered to code 1", 1, 0, 0, 1, 3, true, {}, "Invalid MFS in CONFIG.resp", LEC_TERMINATE, 1},
        {"code 1 offered to code 3", 3, 0, 0, 1, 1, true, {}, nullptr, LEC_CONFIG_COMPLETE, 1},
        {"802.5 offered to 802.3", 1, 0, 0, 2, 1, true, {}, "Invalid LAN type in CONFIG.resp", LEC_TERMINATE, 1},
        {"no LES address", 1, 0, 0, 1, 1, false, {}, nullptr, LEC_TERMINATE, 1},
        {"1580 accepted by the LECS", 5, 1, 0, 1, 1, true, {{LE_TLV_X5, {}}}, nullptr, LEC_CONFIG_COMPLETE, 5},
        {"1580 not offered", 5, 1, 0, 1, 1, true, {}, nullptr, LEC_CONFIG_COMPLETE, 1},
        {"TLV longer than 4 bytes ends the walk",
         1,
         0,
         0,
         1,
         1,
         true,
         {{LE_TLV(0x04), {0, 0, 0, 61}}, {LE_TLV(0x01), {0, 0, 0, 0, 9}}, {LE_TLV(0x06), {0, 0, 1, 0x2c}}},
         "Bad TLV len 5",
         LEC_CONFIG_COMPLETE,
         1},
    };
    // Each case gets its own LEC number and its own VCI, 200 + n, so that nothing left by one case
    // can answer for another. The checks after the loop rely on this: LEC 7 is the last case.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lecReqStruct r = lec_req(1, nullptr, c.mfs);
        r.v2_capable = c.v2;
        ASSERT_EQ(lec_init(0, n, &r), 0);
        daemon();
        mutex_enter(&sc_->lock);
        lec_net_up(0, n, addr_);
        // The second word names the LEC the answer is for and must match n. With no addresses
        // listed, the LEC falls back to the well-known LECS address, as the next call request
        // shows.
        uint32_t w[4] = {0, static_cast<uint32_t>(n), 0, 0}; /* no LECS listed */
        uint8_t ans[192] = {};
        memcpy(ans, w, sizeof(w));
        lec_lecs_list_resp(0, ans, sizeof(ans));
        mutex_exit(&sc_->lock);
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, le_wellknown_lecs, 20), 0);
        uint16_t vci = static_cast<uint16_t>(200 + n);
        confirm(reqs[0], vci);
        auto cfg = take(LE_CONFIG);
        ASSERT_EQ(cfg.size(), 1u);
        EXPECT_EQ(cfg[0].vci, vci);
        std::vector<uint8_t> a = answer(cfg[0], c.status, c.target ? kLes : nullptr);
        // The header fields are set before any TLV is added, and lane_pkt() is called anew each
        // time. A pointer kept from it could be invalid once the vector grows.
        lane_pkt(a)->lan_type = c.lan;
        lane_pkt(a)->max_frame_size = c.size;
        for (const auto &t : c.t)
            add_tlv(a, t.first, t.second);
        // The log collects the output of all cases, so the search for a case's text starts where
        // the log ended before its answer. Otherwise a message from an earlier case could satisfy
        // it.
        size_t mark = log().size();
        rx(vci, a);
        EXPECT_EQ(lec(n)->state, c.state);
        if (c.note) {
            EXPECT_NE(log().find(c.note, mark), std::string::npos) << log().substr(mark);
        }
        auto msgs = daemon();
        if (c.state == LEC_CONFIG_COMPLETE) {
            EXPECT_EQ(lec(n)->frame_size, c.frame_size);
            EXPECT_EQ(memcmp(lec(n)->les_addr, kLes, 20), 0);
            EXPECT_EQ(lec(n)->lecs_vci, 0) << "configure-direct released";
            EXPECT_EQ(atm_vcc_findhash(0, vci), nullptr);
            auto les = api(msgs, API_CONN_REQ);
            ASSERT_EQ(les.size(), 1u);
            EXPECT_EQ(memcmp(les[0].u.conReq.cdPty.addr, kLes, 20), 0);
            EXPECT_EQ(les[0].u.conReq.blli.pid, 1);
        }
        n++;
    }
    // The TLVs are taken in order until a bad one. The first, 61 s, is rounded up to 2 minutes;
    // the second has 5 bytes and ends the walk, so control_timeout stays at 20. What came before
    // the bad TLV is kept and the configuration still succeeds.
    EXPECT_EQ(lec(7)->vcc_timeout, 2u) << "61 s rounded up to minutes";
    EXPECT_EQ(lec(7)->control_timeout, 20u) << "the long TLV not taken";
    EXPECT_EQ(lec(7)->aging_time, 5u) << "nor any after it";
}

/* with enhanced VC a restart keeps the data-direct VCCs and the LE_ARP cache; without it they go */
TEST_F(LecJoin, EnhancedVcKeepsDataDirectVccsAcrossARestart)
{
    join();
    if (HasFatalFailure())
        return;
    // LEC number 16 is out of range and must be refused; the loop below uses number 0.
    EXPECT_EQ(lec_set_enhanced(0, 16, 1), -1);
    // The enhanced round uses the join made above. The plain round has to join again, which works
    // because the end of the loop body takes the LEC back to a disabled one on a link that is
    // down.
    for (int enhanced = 1; enhanced >= 0; enhanced--) {
        SCOPED_TRACE(enhanced ? "enhanced" : "plain");
        if (!enhanced) {
            join();
            if (HasFatalFailure())
                return;
        }
        uint32_t dd = data_direct(kPeerMac, kPeer, 104);
        EXPECT_EQ(send_to(kPeerMac), 1);
        ASSERT_EQ(take(0).size(), 1u);
        // The setting is changed with the data-direct VCC already open, so it is the value at the
        // time of termination that decides whether the VCC is kept.
        EXPECT_EQ(lec_set_enhanced(0, 0, static_cast<uint32_t>(enhanced)), 0);
        release(ctl_conn_, 31);
        EXPECT_EQ(lec()->state, LEC_TERMINATE);
        auto rel = api(daemon(), API_CONN_REL);
        bool dd_released = false;
        for (const auto &r : rel)
            dd_released |= r.suId == dd;
        EXPECT_EQ(dd_released, !enhanced);
        EXPECT_EQ(atm_vcc_findhash(0, 104) != nullptr, enhanced == 1);
        EXPECT_EQ(lec_mac_findhash(0, 0, kPeerMac) != nullptr, enhanced == 1);
        EXPECT_EQ(atm_vcc_findhash(0, 102), nullptr) << "the BUS's calls go in both cases";
        host_clock_advance(5 * hz);
        EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE) << "restarted";
        // The check is repeated after the restart, since a kept VCC could also be lost while the
        // LEC starts again, not just when it terminates.
        EXPECT_EQ(atm_vcc_findhash(0, 104) != nullptr, enhanced == 1);
        EXPECT_EQ(lec_disable(0, 0), 0);
        mutex_enter(&sc_->lock);
        lec_net_down(0, 0); /* join() starts from a link that comes up */
        mutex_exit(&sc_->lock);
        daemon();
        // Frames this round did not take would still be in the list and be counted by the next
        // join.
        g_sent.clear();
    }
}

/* a new MAC on a joined LEC restarts it; it joins with the new MAC */
TEST_F(LecJoin, NewMacRestartsTheLec)
{
    join();
    if (HasFatalFailure())
        return;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    le_set_mac(0, 0, mac);
    EXPECT_EQ(lec()->state, LEC_TERMINATE);
    EXPECT_NE(log().find("LEC: Adapter=0 Client=0 Down"), std::string::npos);
    daemon();
    host_clock_advance(5 * hz);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    confirm(reqs[0], 110);
    auto joins = take(LE_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    // The MAC is changed while the LEC is joined, so the new address reaches the LES only through
    // the JOIN after the restart. The source address in that JOIN shows that it was taken over.
    EXPECT_EQ(memcmp(hdr(joins[0]).sa.addr, mac, 6), 0);
}

/* with selective multicast a group address is resolved like a unicast, onto a selective-multicast VCC */
TEST_F(LecJoin, SelectiveMulticastGroupGetsItsOwnVccAndIdlesOut)
{
    ready_v2();
    if (HasFatalFailure())
        return;
    // The lowest bit of the first byte is set, which marks a group address. Without selective
    // multicast such a frame would belong to the BUS.
    const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x07};
    const uint8_t kGroupAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                                   0x15, 0, 2, 0,    0x20, 0x48, 0x22, 0, 0x50, 0x07};
    Sent req = arp_for(group);
    if (HasFailure())
        return;
    EXPECT_EQ(memcmp(hdr(req).da.addr, group, 6), 0);
    lec_mac_t *e = lec_mac_findhash(0, 0, group);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->selective, 1u);
    std::vector<uint8_t> a = answer(req, 0, kGroupAtm);
    // In the ABR test above the same TLV makes the data-direct call ABR. Here it must have no
    // effect, which the atc of 0 in the request checks.
    add_tlv(a, LE_TLV_SVC_CAT, {0x00, 0x04});
    rx(101, a);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].u.conReq.blli.pid, 4);
    EXPECT_EQ(reqs[0].u.conReq.bbc.atc, 0) << "a selective entry calls UBR";
    confirm(reqs[0], 140); /* VC type 32: brought to the LEC by the servers' dispatch */
    atm_vcc_t *v = atm_vcc_findhash(0, 140);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vcc_type, LEC_VC_SELMCAST_8023);
    // A unicast entry goes through LEM_FLUSH after its confirm when frames went by the BUS shortly
    // before. This one had such frames too, yet is ready at once.
    EXPECT_EQ(e->state, LEM_READY) << "no flush for a selective entry";
    EXPECT_TRUE(take(LE_FLUSH).empty());
    EXPECT_EQ(send_to(group), 1);
    auto data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 140u);
    EXPECT_EQ(send_to(le_broadcast), 1);
    data = take(0);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].vci, 102u) << "the broadcast address stays with the BUS";
    /* frames the BUS sends back on the VCC the LEC placed reach the LEC, not the servers */
    kstr_t *s = ip_stream();
    std::vector<uint8_t> f(62, 0);
    le_put16(f.data(), 9);
    memcpy(f.data() + 2, le_broadcast, 6);
    memcpy(f.data() + 8, kPeerMac, 6);
    f[14] = 0x08;
    rx(140, f);
    EXPECT_TRUE(delivered(s));
    kstr_close(s);

    /* idle for the VCC timeout: released with 31 like a data-direct VCC */
    daemon();
    host_clock_advance(21 * 60 * hz);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 31);
    EXPECT_EQ(atm_vcc_findhash(0, 140), nullptr);
}

/* version 2: a configuration fragment asks for the next CONFIGURE; a preferred LES goes back in the JOIN */
TEST_F(LecJoin, ConfigurationFragmentsAndThePreferredLes)
{
    lecReqStruct r = lec_req(1, nullptr);
    r.v2_capable = 1;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();
    mutex_enter(&sc_->lock);
    lec_net_up(0, 0, addr_);
    // An answer of zeros will do here: the LEC is number 0 and no LECS is listed. The loops over
    // several LECs have to fill in the number.
    uint8_t ans[192] = {};
    lec_lecs_list_resp(0, ans, sizeof(ans));
    mutex_exit(&sc_->lock);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    confirm(reqs[0], 200);
    auto cfg = take(LE_CONFIG);
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(le_get16(&lane_pkt(cfg[0].data)->flags), LE_FL_V2_CAPABLE);
    EXPECT_TRUE(tlv_types(cfg[0]).empty());

    // 255 is the most the one-byte length of a TLV can hold. The mark at byte 10 lets the test
    // tell that the contents come back, not just a block of the right length.
    std::vector<uint8_t> frag(255, 0);
    frag[3] = 1; /* a further fragment */
    frag[10] = 0x77;
    std::vector<uint8_t> a = answer(cfg[0], 0, kLes);
    add_tlv(a, LE_TLV_CFG_FRAG, frag);
    add_tlv(a, LE_TLV_PREF_LES, std::vector<uint8_t>(kPeer, kPeer + 20));
    rx(200, a);
    // The answer already carries a LES address, but the LEC may not move on while a fragment is
    // outstanding. It sends another CONFIGURE on the same VCC instead.
    EXPECT_EQ(lec()->state, LEC_ENABLED) << "waits for the next fragment";
    cfg = take(LE_CONFIG);
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(tlv_types(cfg[0]), (std::vector<uint32_t>{LE_TLV_CFG_FRAG}));
    ASSERT_EQ(cfg[0].data.size(), LE_CTL_HDR + 5u + 255u);
    // A TLV has a 4-byte type and a 1-byte length before its value, so byte 10 of the value lies
    // at 5 + 10 after the control header. The size check above keeps this index in range.
    EXPECT_EQ(cfg[0].data[LE_CTL_HDR + 5 + 10], 0x77) << "the fragment information sent back";

    /* the last fragment carries no fragment TLV: on to the LES */
    rx(200, answer(cfg[0], 0, kLes));
    EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
    reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kLes, 20), 0);
    confirm(reqs[0], 201);
    auto joins = take(LE_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    // The preferred LES arrived with the first fragment and not with the last, so it has to be
    // remembered between the two. It does not change whom the LEC calls: that is kLes, and kPeer
    // is merely sent back in the JOIN.
    EXPECT_EQ(tlv_types(joins[0]), (std::vector<uint32_t>{LE_TLV_PREF_LES}));
    ASSERT_EQ(joins[0].data.size(), LE_CTL_HDR + 5u + 20u);
    EXPECT_EQ(memcmp(joins[0].data.data() + LE_CTL_HDR + 5, kPeer, 20), 0);
}

/* the same refusal of the LES call after the restart: terminated again, reported only the first time */
TEST_F(LecJoin, SameLesRefusalTwiceIsReportedOnce)
{
    lanmux_trap_status[LE_TRAP_FAIL - 1] = 1;
    // The count is compared with its value at the start and not with 0, because the array of
    // records is shared by all tests in the process. It is put back at the end for the same
    // reason.
    uint32_t records = lanmux_nfail_conn; /* the trap records of earlier tests stay until polled */
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    net_up();
    for (int round = 0; round < 2; round++) {
        for (int attempt = 0; attempt < 2; attempt++) {
            auto reqs = api(daemon(), API_CONN_REQ);
            ASSERT_EQ(reqs.size(), 1u) << round << "/" << attempt;
            release(reqs[0].suId, 3);
        }
        EXPECT_EQ(lec()->state, LEC_TERMINATE) << round;
        host_clock_advance(5 * hz);
    }
    std::string l = log();
    size_t first = l.find("LEC0-0: Conn to LES failed");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(l.find("LEC0-0: Conn to LES failed", first + 1), std::string::npos) << l;
    // Four calls are refused, two in each round, but the failure counter and the trap records go
    // up by one. Both follow the report, which is suppressed when the same failure comes again.
    EXPECT_EQ(lec_mib_stats[0][0][LEC_MIB_SVC_FAIL], 1u);
    EXPECT_EQ(lanmux_nfail_conn, records + 1);
    lanmux_nfail_conn = records; /* as a poll would */
    lanmux_trap_status[LE_TRAP_FAIL - 1] = 0;
}

/* an idle data-direct VCC with a 20-minute time-out goes between 19 and 20 minutes after its last use */
TEST_F(LecJoin, IdleDataDirectVccGoesBetween19And20Minutes)
{
    join();
    if (HasFatalFailure())
        return;
    data_direct(kPeerMac, kPeer, 104);
    EXPECT_EQ(send_to(kPeerMac), 1);
    daemon();
    // This stops at 19 * 60 - 1 = 1139 s after the last frame. The 61 s added below make exactly
    // 1200 s, so the release must fall within that last stretch.
    host_clock_advance(19 * 60 * hz - hz);
    EXPECT_NE(atm_vcc_findhash(0, 104), nullptr) << "not before 19 minutes";
    EXPECT_TRUE(api(daemon(), API_CONN_REL).empty());
    host_clock_advance(61 * hz);
    EXPECT_EQ(atm_vcc_findhash(0, 104), nullptr) << "by 20 minutes";
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 31);
    EXPECT_EQ(lec_atm_findhash(0, 0, kPeer), nullptr);
}

/* the CONFIGURE request's TLVs: version 2 sends 2C then 11; version 1 sends none but keeps their room as zeros */
TEST_F(LecJoin, ConfigureRequestTlvsByVersion)
{
    const uint8_t l3[4] = {10, 0, 0, 1};
    struct {
        uint32_t v2, mfs;
        // The lengths follow from 5 bytes of type and length per TLV. Version 2 sends an empty
        // one, 5, and one with a 4-byte address, 9. Version 1 keeps 5 + 4 bytes for the address
        // TLV but lists no TLV.
        std::vector<uint32_t> tlvs;
        size_t len;
    } cases[] = {{1, 5, {LE_TLV_X5, LE_TLV_L3_ADDR}, LE_CTL_HDR + 5u + 9u}, {0, 1, {}, LE_CTL_HDR + 5u + 4u}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v2 ? "version 2" : "version 1");
        lecReqStruct r = lec_req(1, nullptr, c.mfs);
        r.v2_capable = c.v2;
        r.l3_addr_len = 4;
        memcpy(r.l3_addr, l3, 4);
        ASSERT_EQ(lec_init(0, n, &r), 0);
        daemon();
        mutex_enter(&sc_->lock);
        lec_net_up(0, n, addr_);
        uint8_t ans[192] = {};
        uint32_t w[4] = {0, static_cast<uint32_t>(n), 0, 0};
        memcpy(ans, w, sizeof(w));
        lec_lecs_list_resp(0, ans, sizeof(ans));
        mutex_exit(&sc_->lock);
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        confirm(reqs[0], static_cast<uint16_t>(200 + n));
        auto cfg = take(LE_CONFIG);
        ASSERT_EQ(cfg.size(), 1u);
        EXPECT_EQ(tlv_types(cfg[0]), c.tlvs);
        ASSERT_EQ(cfg[0].data.size(), c.len);
        if (c.v2) {
            EXPECT_EQ(cfg[0].data[LE_CTL_HDR + 4], 0) << "2C has length 0";
            EXPECT_EQ(cfg[0].data[LE_CTL_HDR + 5 + 4], 4) << "11 carries the 4-byte address";
            // The empty first TLV takes offsets 0 to 4 after the header. The second has its type
            // at 5, its length at 9 and its value at 10.
            EXPECT_EQ(memcmp(cfg[0].data.data() + LE_CTL_HDR + 10, l3, 4), 0);
        } else {
            // The room is checked byte by byte, so an address written there without being counted
            // as a TLV would be noticed.
            for (size_t i = LE_CTL_HDR; i < c.len; i++)
                EXPECT_EQ(cfg[0].data[i], 0) << i;
        }
        n++;
    }
}

} // namespace
