// LEC instances, the control-protocol table, the LECS list and the readers:
// LEC_INIT's codes and MTU, the multicast list, the table walked row by row,
// the fall-back through the listed LECSs, and the 0x14 replies byte for byte.
#include "lec_ctl.h"
#include "lec_fixture.h"

namespace
{

// Takes LEC instances through configuration, link changes and calls on the virtual clock, then
// checks their states, the messages sent to the daemon and the replies of the readers. lec_init
// enables an instance, and the join starts once the link is up too, whichever comes first. A test
// plays the daemon: it takes a connect request from daemon() and answers it with confirm() or
// release(). Reading empties the stream, so a bare daemon() call drops older messages before a
// step whose requests are counted. Calls such as lec_net_up and lec_terminate are made with
// sc_->lock held, lec_init and lec_disable without it.
const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};

// Adds nothing to LecHost but a suite name. Each test starts from SetUp with adapter 0 configured
// and its LECs not enabled.
class LecInstance : public LecHost
{
};

// Every row uses its own instance number, so no row meets the settings of an earlier one. The
// frame size sets the MTU, 1516 giving 1500 and 4544 giving 4490, and l3_mtu can lower it but not
// raise it: 1400 is taken, 9180 still ends at 1500.
TEST_F(LecInstance, InitCodesAndInterfaceMtu)
{
    struct {
        const char *what;
        int lec;
        uint32_t lecs, mfs, v2, tr, l3_mtu, l3len;
        bool les;
        // An mtu of -1 is what mtu_asked returns when no MTU message was sent, so those rows also
        // prove that the check came before the message.
        int status, mtu;
    } cases[] = {
        {"1516 on 802.3", 0, 0, 1, 0, 0, 0, 0, true, 0, 1500},
        {"4544 on 802.5", 1, 0, 2, 0, 1, 0, 0, true, 0, 4490},
        {"l3_mtu below", 2, 0, 1, 0, 0, 1400, 0, true, 0, 1400},
        {"l3_mtu above", 3, 0, 1, 0, 0, 9180, 0, true, 0, 1500},
        {"1580 with V2: 1516 on the wire until the LECS takes it", 4, 0, 5, 1, 0, 0, 0, true, 0, 1500},
        {"1580 without V2", 5, 0, 5, 0, 0, 0, 0, true, 125, -1},
        {"no LES address (checked after the MTU went out)", 6, 0, 1, 0, 0, 0, 0, false, 125, 1500},
        {"layer-3 address too long", 7, 0, 1, 0, 0, 0, 101, true, 125, -1},
        {"instance 16", 16, 0, 1, 0, 0, 0, 0, true, 126, -1},
    };
    for (const auto &c : cases) {
        lecReqStruct r = lec_req(c.lecs, c.les ? kLes : nullptr, c.mfs);
        r.v2_capable = c.v2;
        r.tr = c.tr;
        r.l3_mtu = c.l3_mtu;
        r.l3_addr_len = c.l3len;
        EXPECT_EQ(lec_init(0, c.lec, &r), c.status) << c.what;
        EXPECT_EQ(mtu_asked(daemon()), c.mtu) << c.what;
        if (!c.status) {
            EXPECT_EQ(lec(c.lec)->state, LEC_ENABLED) << c.what;
        }
    }
    EXPECT_EQ(lec(1)->lan_type, 2);
    EXPECT_EQ(lec_disable(0, 1), 0);
    uint8_t canon[6];
    lanmux_link_mac(0, 1, canon);
    EXPECT_EQ(memcmp(lec(1)->mac_addr, canon, 6), 0) << "LEC_DISABLE restores the canonical MAC";
    // 124 answers for an instance that is not enabled, 126 for a number past the last instance.
    EXPECT_EQ(lec_disable(0, 1), 124);
    EXPECT_EQ(lec_disable(0, 16), 126);

    /* LECS 1 with an all-zero address: the well-known LECS */
    lecReqStruct r = lec_req(1, nullptr);
    EXPECT_EQ(lec_init(0, 9, &r), 0);
    EXPECT_EQ(memcmp(lec(9)->dflt_lecs_addr, le_wellknown_lecs, 20), 0);
    /* PVC only: enabled, never a call */
    r = lec_req(0, kLes);
    r.config = 1;
    EXPECT_EQ(lec_init(0, 10, &r), 0);
    daemon();
    net_up();
    // The link coming up moves other enabled instances on towards their join. This one stays put
    // because config 1 set pvc_only.
    EXPECT_EQ(lec(10)->state, LEC_ENABLED);
    EXPECT_EQ(lec(10)->pvc_only, 1u);
}

// The link state is recorded even in an instance that is not enabled, and lec_init relies on it to
// decide whether to start at once. If link down skipped such instances, the stale flag would make
// a later lec_init place a call on a dead link.
TEST_F(LecInstance, LinkDownClearsLinkUpOfInstancesNotEnabledSoALaterInitWaits)
{
    daemon();
    net_up();
    ASSERT_EQ(lec(3)->state, LEC_NOT_ENABLED);
    EXPECT_EQ(lec(3)->link_up, 1u);
    mutex_enter(&sc_->lock);
    for (int i = 0; i < LANMUX_LECS; i++)
        lec_net_down(0, i);
    mutex_exit(&sc_->lock);
    EXPECT_EQ(lec(3)->link_up, 0u);
    lecReqStruct r = lec_req(0, kLes);
    EXPECT_EQ(lec_init(0, 3, &r), 0);
    EXPECT_EQ(lec(3)->state, LEC_ENABLED) << "no control-direct call while the link is down";
    net_up();
    EXPECT_NE(lec(3)->state, LEC_ENABLED) << "joins once the link is up";
}

// An entry holds a count of its users. Adding an address that is present needs no new slot, so it
// succeeds even when the table is full, and the entry goes when its last user does.
TEST_F(LecInstance, MulticastListCountsUsersAndStopsAt64)
{
    uint8_t g[6] = {0x01, 0x00, 0x5e, 0, 0, 0};
    EXPECT_EQ(le_add_multi_mac(0, 0, g), -2) << "not enabled";
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    for (int i = 0; i < 64; i++) {
        g[5] = static_cast<uint8_t>(i);
        ASSERT_EQ(le_add_multi_mac(0, 0, g), 0);
    }
    g[5] = 64;
    // -1 means the table is full, -2 that the instance is not enabled.
    EXPECT_EQ(le_add_multi_mac(0, 0, g), -1);
    EXPECT_NE(log().find("LEC0-0: Multicast table full"), std::string::npos);
    g[5] = 3;
    EXPECT_EQ(le_add_multi_mac(0, 0, g), 0) << "present: one more user";
    le_del_multi_mac(0, 0, g);
    // Address 3 had two users, so the first delete leaves all 64 entries in place and the second
    // one frees the slot.
    EXPECT_EQ(lec()->group_count, 64u);
    le_del_multi_mac(0, 0, g);
    EXPECT_EQ(lec()->group_count, 63u);
    EXPECT_EQ(lec()->group_addr[3][5], 4) << "the rest moved up";
}

/* restarts: LEC_INIT of a running LEC, two LECs stopped at once, a LEC without DLPI users */
TEST_F(LecInstance, RestartsAfterTerminationSpreadByInstanceAndHeldWithoutUsers)
{
    // With the link already up, lec_init starts the instance itself. lecs 0 skips the LECS, so the
    // state is LEC_CONFIG_COMPLETE straight away.
    net_up();
    for (int n = 0; n < 3; n++) {
        lecReqStruct r = lec_req(0, kLes);
        ASSERT_EQ(lec_init(0, n, &r), 0);
        ASSERT_EQ(lec(n)->state, LEC_CONFIG_COMPLETE) << n;
    }
    daemon();
    /* a new name for running LEC 0: terminated, back 2-4 s later with the name */
    lecReqStruct r = lec_req(0, kLes);
    memcpy(r.lan_name, "other", 5);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    EXPECT_EQ(lec(0)->state, LEC_TERMINATE);
    EXPECT_STREQ(reinterpret_cast<const char *>(lec(0)->elan_name), "other");
    // One tick past the longest restart delay of 4 s, so the outcome does not depend on where in
    // the 2-4 s range it falls.
    host_clock_advance(4 * hz + 1);
    EXPECT_EQ(lec(0)->state, LEC_CONFIG_COMPLETE);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    // The LE_JOIN goes out once the control-direct call is confirmed, and it has to carry the new
    // name.
    confirm(reqs[0], 100);
    auto joins = take(LE_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(memcmp(hdr(joins[0]).elan_name, "other", 5), 0);
    EXPECT_EQ(hdr(joins[0]).elan_name_size, 5);

    /* LECs 1 and 2 stopped at the same moment; 2 has lost its last DLPI user */
    if (lec_now() % 2000 > 1700)
        host_clock_advance((2000 - lec_now() % 2000) * hz / 10);
    // Must be computed with no clock step before lec_terminate, because the delay depends on the
    // moment of the stop. A remainder of 1050 gives 1050 + 2000 + 100 = 3150 ms.
    uint32_t first_ms = lec_now() % 2000 + 2000 + 100; /* LEC 1 */
    mutex_enter(&sc_->lock);
    // Retries are stopped before the termination, so that LEC 2 is already without a user when its
    // restart would be arranged.
    le_stop_retry(0, 2);
    lec_terminate(0, 1);
    lec_terminate(0, 2);
    mutex_exit(&sc_->lock);
    // The two checks bracket the restart by 20 ms on either side: for 3150 ms they fall at 3130
    // and 3170 ms.
    host_clock_advance(drv_usectohz((first_ms - 20) * 1000L));
    EXPECT_EQ(lec(1)->state, LEC_TERMINATE) << "not before its time";
    host_clock_advance(drv_usectohz(40 * 1000L));
    EXPECT_EQ(lec(1)->state, LEC_CONFIG_COMPLETE) << "LEC 1 at " << first_ms << " ms";
    host_clock_advance(10 * hz);
    EXPECT_EQ(lec(2)->state, LEC_TERMINATE) << "no restart without a user";
    // 2 s is twice the delay that follows the second attach, long enough to show that the first
    // one started no timer.
    lec_attach_user(0, 2);
    host_clock_advance(2 * hz);
    EXPECT_EQ(lec(2)->state, LEC_TERMINATE) << "the first attach does not restart";
    lec_attach_user(0, 2);
    // 900 ms and then 200 ms more put the two checks on either side of the 1 s delay.
    host_clock_advance(drv_usectohz(900 * 1000L));
    EXPECT_EQ(lec(2)->state, LEC_TERMINATE);
    host_clock_advance(drv_usectohz(200 * 1000L));
    EXPECT_EQ(lec(2)->state, LEC_CONFIG_COMPLETE) << "1 s after the second attach";
    EXPECT_EQ(lec(2)->stop_retry, 0u);
}

/* no message for the LECS-list request or for the first call: the LEC says so and terminates */
TEST_F(LecInstance, NoMessageForTheFirstRequestTerminates)
{
    struct {
        uint32_t lecs;
        const char *text;
    } cases[] = {{1, "LEC0-0 lec_lecs_list_req: alloc failed"}, {0, "LEC0-1 lec_conn_req: alloc failed"}};
    for (int n = 0; n < 2; n++) {
        lecReqStruct r = lec_req(cases[n].lecs, kLes);
        ASSERT_EQ(lec_init(0, n, &r), 0);
        daemon();
        // Failure is switched on just around lec_net_up and off again afterwards, so that the
        // restart can get its message. net_up() would start the other instance as well.
        ddi_fail_allocs(1);
        mutex_enter(&sc_->lock);
        lec_net_up(0, n, addr_);
        mutex_exit(&sc_->lock);
        ddi_fail_allocs(0);
        EXPECT_NE(log().find(cases[n].text), std::string::npos) << log();
        EXPECT_EQ(lec(n)->state, LEC_TERMINATE);
        EXPECT_EQ(lec(n)->restart_timer_on, 1u) << "and tries again";
    }
    host_clock_advance(5 * hz);
    EXPECT_NE(lec(1)->state, LEC_TERMINATE);
}

/* LEC_INIT of a running 802.3 instance asking for 802.5: disabled first, its MAC bit-reversed, then started anew */
TEST_F(LecInstance, ChangingTheLanTypeDisablesTheRunningInstanceFirst)
{
    net_up();
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    ASSERT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    confirm(reqs[0], 100);
    ASSERT_NE(atm_vcc_findhash(0, 100), nullptr);
    uint8_t canon[6];
    // Saved before the second lec_init, which rewrites mac_addr. Bit reversal turns a byte of 0x20
    // into 0x04.
    memcpy(canon, lec()->mac_addr, 6);
    r.tr = 1;
    r.mfs = 2;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr) << "the old calls went with the disable";
    EXPECT_FALSE(api(daemon(), API_CONN_REL).empty());
    EXPECT_EQ(lec()->lan_type, 2);
    uint8_t rev[6];
    memcpy(rev, canon, 6);
    lanmux_bit_swap(rev, 6);
    EXPECT_EQ(memcmp(lec()->mac_addr, rev, 6), 0);
    EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE) << "started again at once: the link is up";
}

/* the table of frames handled per state, row by row: each row's frame reaches its action */
TEST_F(LecInstance, ControlTableRowsAndUnhandledFrames)
{
    // sel picks between rows of the same state and event. An ARP response is handled with sel 0 in
    // LEC_JOIN_COMPLETE but with sel 1 in LEC_BUS_RECONNECT.
    struct {
        int state, sel, ev;
        bool handled;
    } cases[] = {
        {LEC_ENABLED, 0, LEC_EV_CONFIG_RESP, true},
        {LEC_ENABLED, 0, LEC_EV_JOIN_RESP, false},
        {LEC_CONFIG_COMPLETE, 0, LEC_EV_JOIN_RESP, true},
        {LEC_JOIN_COMPLETE, 1, LEC_EV_REGISTER_RESP, true},
        {LEC_JOIN_COMPLETE, 0, LEC_EV_REGISTER_RESP, false},
        {LEC_JOIN_COMPLETE, 0, LEC_EV_ARP_RESP, true},
        {LEC_JOIN_COMPLETE, 1, LEC_EV_ARP_RESP, false},
        {LEC_READY, 1, LEC_EV_FLUSH_REQ, true},
        {LEC_BUS_FOUND, 0, LEC_EV_READY, true},
        {LEC_BUS_RECONNECT, 0, LEC_EV_ARP_RESP, false},
        {LEC_BUS_RECONNECT, 1, LEC_EV_ARP_RESP, true},
        {LEC_BUS_RECONNECT, 1, LEC_EV_ARP_REQ, false},
        {LEC_TERMINATE, 0, LEC_EV_CONFIG_RESP, false},
        {LEC_NOT_ENABLED, 0, LEC_EV_ARP_REQ, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lec_ctl_lookup(c.state, c.sel, c.ev) != nullptr, c.handled) << c.state << "/" << c.sel << "/" << c.ev;
    // A negative sel in a row fixes no value, so 0 stands in for the lookup. Comparing the
    // function also catches a row hidden behind an earlier one that matches the same key.
    for (int i = 0; i < lec_ctl_rows; i++)
        EXPECT_EQ(lec_ctl_lookup(lec_ctl_table[i].state, lec_ctl_table[i].sel < 0 ? 0 : lec_ctl_table[i].sel,
                                 lec_ctl_table[i].event),
                  lec_ctl_table[i].fn)
            << "row " << i;
    // -1 means the type and op-code pair is no event for a LEC, either because it does not receive
    // such a frame or because the op-code is unknown.
    EXPECT_EQ(lec_ctl_event(LE_RESPONSE, LE_CONFIG), LEC_EV_CONFIG_RESP);
    EXPECT_EQ(lec_ctl_event(LE_REQUEST, LE_JOIN), -1);
    EXPECT_EQ(lec_ctl_event(LE_REQUEST, 12), -1);
}

/* LECS discovery: two listed LECSs, then the configured one, then the failure once */
TEST_F(LecInstance, LecsListFallBackEndsInConnToLecsFailed)
{
    lecReqStruct r = lec_req(1, nullptr);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();
    net_up();
    auto msgs = daemon();
    bool asked = false;
    for (const auto &m : msgs)
        if (m.type == DRV_ILMI && m.body.size() >= sizeof(IlmiLecsReq)) {
            IlmiLecsReq q;
            memcpy(&q, m.body.data(), sizeof(q));
            asked = q.kind == 1 && q.lec == 0 && q.adapter == 0;
        }
    ASSERT_TRUE(asked) << "the LECS list asked of the daemon's ILMI";
    // Four 32-bit words fill the first 16 bytes. Each entry then takes 22 bytes, two leading ones
    // and a 20-byte address, which puts the second entry at 16 + 22 = 38.
    uint8_t ans[192] = {};
    uint32_t w[4] = {1, 0, 0, 2};
    memcpy(ans, w, sizeof(w));
    uint8_t l1[20] = {0x39, 1}, l2[20] = {0x39, 2};
    ans[16] = 2;
    ans[17] = 20;
    memcpy(ans + 18, l1, 20);
    ans[38] = 2;
    ans[39] = 20;
    memcpy(ans + 40, l2, 20);
    mutex_enter(&sc_->lock);
    // A reply of the wrong length is logged and otherwise ignored: the LEC goes on waiting, and
    // the full reply below is still accepted.
    lec_lecs_list_resp(0, ans, 100);
    mutex_exit(&sc_->lock);
    EXPECT_NE(log().find("lec_lecs_list_resp: Bad SrvcRegLecsTable_t, Len 192"), std::string::npos);
    mutex_enter(&sc_->lock);
    lec_lecs_list_resp(0, ans, sizeof(ans));
    // Set in the same lock hold as the reply, before any release can be handled, so the retry
    // count is in place when the first call fails.
    lec()->retries = 2; /* the first LECS tried twice */
    mutex_exit(&sc_->lock);
    std::vector<uint8_t> called;
    for (int round = 0; round < 4; round++) {
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u) << round;
        // Listed addresses start with 0x39 and are told apart by their second byte. Any other
        // address is noted as 0x47.
        called.push_back(reqs[0].u.conReq.cdPty.addr[0] == 0x39 ? reqs[0].u.conReq.cdPty.addr[1] : 0x47);
        // Cause 3 supplies the reason text expected in the log. Each release makes the LEC place
        // its next call, which the following round reads.
        release(reqs[0].suId, 3);
    }
    EXPECT_EQ(called, (std::vector<uint8_t>{1, 1, 2, 0x47})) << "entry 0 twice, entry 1, then the well-known LECS";
    EXPECT_NE(log().find("LEC0-0: Conn to LECS failed"), std::string::npos);
    EXPECT_NE(log().find(" Reason:  no route to destination"), std::string::npos);
    EXPECT_EQ(lec()->state, LEC_TERMINATE);
    // Four calls failed, but the counter goes up once, when the last choice is used up.
    EXPECT_EQ(lec_mib_stats[0][0][LEC_MIB_SVC_FAIL], 1u);
}

TEST_F(LecInstance, ReadersAnswerByteForByte)
{
    auto req = [](int type, int lec, size_t size) {
        // The 0xEE filling shows later which bytes a reader wrote and which it left alone.
        std::vector<uint8_t> b(size, 0xEE);
        auto *h = reinterpret_cast<req_param_t *>(b.data());
        *h = req_param_t{};
        h->prim = DAI_LEC_INFO;
        h->type = static_cast<uint16_t>(type);
        h->unit = static_cast<uint8_t>(lec);
        h->size = static_cast<uint16_t>(size);
        // Starts as not serviced, so a 0 afterwards must come from the reader.
        h->resp_status = REQ_NOT_SERVICED;
        return b;
    };
    auto hd = [](std::vector<uint8_t> &b) { return reinterpret_cast<req_param_t *>(b.data()); };
    auto st = req(GET_LEC_STATE, 2, 32);
    EXPECT_EQ(dai_request(hd(st)), 0);
    EXPECT_EQ(hd(st)->resp_status, 0);
    EXPECT_EQ(hd(st)->SzIO, 32);
    lec_state_t s;
    memcpy(&s, st.data() + 16, sizeof(s));
    EXPECT_EQ(s.state, 0u) << "never enabled";
    auto stats = req(GET_LEC_STATS, 2, 2672);
    dai_request(hd(stats));
    // The statistics need an enabled instance, whereas the state reader above answers 0 for the
    // same one.
    EXPECT_EQ(hd(stats)->resp_status, 124);
    auto bad = req(GET_LEC_STATE, 16, 32);
    dai_request(hd(bad));
    EXPECT_EQ(hd(bad)->resp_status, INVALID_UNIT);

    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 2, &r), 0);
    lec(2)->lecid = 0x1234;
    dai_request(hd(stats));
    ASSERT_EQ(hd(stats)->resp_status, 0);
    EXPECT_EQ(hd(stats)->SzIO, 2672);
    // Offsets below count from the end of the 16-byte request header, so les_addr at 76 is byte 92
    // of the buffer.
    const uint8_t *d = stats.data() + 16;
    EXPECT_EQ(memcmp(d + 76, kLes, 20), 0) << "les_addr at 76";
    // The low byte comes first: 0x34 | 0x12 << 8 gives 0x1234.
    EXPECT_EQ(d[112] | d[113] << 8, 0x1234) << "lecid at 112";
    // Six bytes are compared so that the terminating zero after the name is covered.
    EXPECT_EQ(memcmp(d + 28, "elan1", 6), 0) << "elan_name at 28";
    EXPECT_EQ(d[2296], 0) << "use_lecs at 2296";
    EXPECT_EQ(d[116], 0xEE) << "group entries beyond the count are left as sent";
    EXPECT_EQ(d[764], 5) << "aging_time at 764";

    /* LE_ARP rows of this LEC only; the row count is the adapter's */
    uint8_t k1[6] = {0, 1, 2, 3, 4, 5}, k2[6] = {0, 1, 2, 3, 4, 6};
    // One entry goes to LEC 2 and one to LEC 3 of the same adapter, which separates the
    // adapter-wide count from the rows of a single LEC.
    mutex_enter(&sc_->lock);
    lec_mac_t *e1 = mac_newhash(0, 2, k1);
    e1->state = LEM_READY;
    e1->flags = LEM_F_LANE;
    lec_atm_t *ae = lec_atm_newhash(0, 2, kLes);
    // The row's atm_addr is taken from this binding.
    e1->binding = ae;
    lec_mac_t *e2 = mac_newhash(0, 3, k2);
    e2->state = LEM_BUS;
    mutex_exit(&sc_->lock);
    auto nrows = req(GET_LEC_TBL_NROWS, 2, 16);
    dai_request(hd(nrows));
    EXPECT_EQ(hd(nrows)->NRow, 2);
    auto tbl = req(GET_LEC_TBL, 2, 16 + 72 * 4);
    // NRow goes in as the number of rows there is room for and comes back as the number filled in,
    // here 4 and then 1.
    hd(tbl)->NRow = 4;
    hd(tbl)->RowM = 1;
    dai_request(hd(tbl));
    ASSERT_EQ(hd(tbl)->resp_status, 0);
    EXPECT_EQ(hd(tbl)->NRow, 1);
    EXPECT_EQ(hd(tbl)->RowM, 1);
    lec_tbl_t row;
    memcpy(&row, tbl.data() + 16, sizeof(row));
    EXPECT_EQ(memcmp(row.key, k1, 6), 0);
    EXPECT_EQ(row.state, LEM_READY);
    EXPECT_EQ(memcmp(row.atm_addr, kLes, 20), 0);
    // Four rows need 16 + 72 * 4 = 304 bytes and 303 are offered. The size is judged by the rows
    // asked for, so the request is refused although a single row would have been returned.
    auto small = req(GET_LEC_TBL, 2, 16 + 72 * 4 - 1);
    hd(small)->NRow = 4;
    hd(small)->RowM = 3;
    dai_request(hd(small));
    EXPECT_EQ(hd(small)->resp_status, INVALID_BUFSIZE);
    EXPECT_EQ(hd(small)->RowM, 0);
}

} // namespace
