// Configure-direct calls and LE_CONFIGURE requests inside one kernel host:
// the call accepted or refused, the frames' checks, the choice of the LES
// and the answers as the adapter driver gets them.
#include "lane_ctl.h"
#include "lanmux_data.h"
#include "lecs_fixture.h"

namespace
{

// The VCI that vcc() creates and rx() sends on unless a test names another.
const uint32_t kVci = 200;

/* the frames the module hands the adapter driver, in place of the driver */
std::vector<std::vector<uint8_t>> g_tx;
// Put procedure of the queue that stands below the module. It owns each message it is given: data
// blocks are joined along b_cont into one flat frame in g_tx, other message types are dropped, and
// both are freed here.
int tx_put(queue_t *, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_DATA) {
        std::vector<uint8_t> f;
        for (mblk_t *b = mp; b; b = b->b_cont)
            f.insert(f.end(), b->b_rptr, b->b_wptr);
        g_tx.push_back(f);
    }
    freemsg(mp);
    return 0;
}
// Only the put procedure is set. There is no service procedure, so a frame is recorded during the
// put itself and never waits on the queue.
struct qinit tx_init = {tx_put, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One LES instance as les() installs it. lan is 1 for 802.3 and 2 for 802.5, fs is the frame size
// code, and the strict flags limit which requests the instance may serve.
struct LesDef {
    int lan, fs;
    const char *name;
    int name_strict, size_strict;
};

// Runs against an operational LECS whose lower write queue leads to tapq_ instead of the driver. A
// test installs instances with les(), opens a VCC with vcc(), sends a frame with rx() and checks
// the answer that tx_put caught.
class LecsConfig : public Lecs
{
protected:
    queue_t tapq_{}, *saved_ = nullptr;

    void SetUp() override
    {
        Lecs::SetUp();
        // These are the defaults the choice test relies on: LAN type 1, frame size code 3 for
        // 802.3 and code 2 for 802.5.
        ASSERT_EQ(enable(1, 3, 2), 0);
        net_up();
        ASSERT_EQ(simple(LECS_GO), 0);
        // LECS_GO alone is not enough: the registration must be answered before the state becomes
        // operational.
        answer(LECS_REG_OK);
        ASSERT_EQ(L().state, static_cast<uint32_t>(LECS_ST_OPERATIONAL));
        lanmux_softc[0].sig_up = 1;
        tapq_.q_qinfo = &tx_init;
        saved_ = lanmux_softc[0].lower_wq->q_next;
        lanmux_softc[0].lower_wq->q_next = &tapq_;
        g_tx.clear();
    }
    void TearDown() override
    {
        // tapq_ is a member of the fixture and goes away with it, so the module's queue must not
        // keep pointing at it.
        lanmux_softc[0].lower_wq->q_next = saved_;
        Lecs::TearDown();
    }

    void les(int i, const LesDef &d)
    {
        les_t *s = &lanmux_softc[0].les[i];
        *s = les_t{};
        // The slot was zeroed first, so the name is padded with zeros and fields not set here,
        // such as trace_flags, start at 0.
        s->state = 1;
        s->lan_type = static_cast<uint8_t>(d.lan);
        s->frame_size = static_cast<uint8_t>(d.fs);
        s->elan_name_len = static_cast<uint8_t>(strlen(d.name));
        memcpy(s->elan_name, d.name, strlen(d.name));
        s->name_strict = static_cast<uint8_t>(d.name_strict);
        s->size_strict = static_cast<uint8_t>(d.size_strict);
        memcpy(s->les_addr, kLecsAddr, 19);
        // The last byte makes each address unique, for example 0x24 for instance 4. A test can
        // thus tell from the target address in the answer which LES was chosen.
        s->les_addr[19] = static_cast<uint8_t>(0x20 + i);
    }

    /* a configure-direct VCC as lecs_conn_ind leaves it */
    void vcc(uint32_t vci = kVci)
    {
        // The lock is held until the type is set, so the VCC is not seen under the lock without
        // its type.
        mutex_enter(&lanmux_softc[0].lock);
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        v->vcc_type = LECS_VC_CONFIG_DIRECT;
        mutex_exit(&lanmux_softc[0].lock);
    }

    // Builds a request that passes the checks, for tests to alter one field at a time. Status,
    // LECID and TLV count stay zero from the initializer. Bytes 13 to 18 of the source ATM address
    // repeat the source MAC and byte 19 is 0. The name is copied without a length check and must
    // fit elan_name.
    static le_control_pkt_t request(int lan, int fs, const char *name)
    {
        le_control_pkt_t p = {};
        le_put16(&p.marker, LE_MARKER);
        p.protocol = LE_PROTOCOL;
        p.version = LE_VERSION;
        p.req_type = LE_REQUEST;
        p.req_opcode = LE_CONFIG;
        le_put32(&p.trans_id, 77);
        le_put16(&p.sa.tag, LE_LD_MAC);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x11};
        memcpy(p.sa.addr, mac, 6);
        const uint8_t src[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0x02, 0, 0, 0, 0, 0x11, 0};
        memcpy(p.src_atm_addr, src, 20);
        p.lan_type = static_cast<uint8_t>(lan);
        p.max_frame_size = static_cast<uint8_t>(fs);
        p.elan_name_size = static_cast<uint8_t>(strlen(name));
        memcpy(p.elan_name, name, strlen(name));
        return p;
    }

    /* a frame received on the configure-direct VCI; the answer, or empty */
    std::vector<uint8_t> rx(const void *frame, size_t len, uint32_t vci = kVci)
    {
        // Frames from an earlier request are discarded, so an empty result means that this frame
        // was not answered.
        g_tx.clear();
        mblk_t *mp = allocb(len + 32, BPRI_MED);
        mp->b_rptr += 32;
        mp->b_wptr = mp->b_rptr + len;
        memcpy(mp->b_rptr, frame, len);
        aal_pkt_rx(0, mp, vci);
        // Work the module has deferred must run before g_tx is read.
        host_run_pending();
        if (g_tx.empty())
            return {};
        std::vector<uint8_t> f = g_tx.back();
        if (f.size() >= sizeof(aal_vci_hdr_t))
            f.erase(f.begin(), f.begin() + sizeof(aal_vci_hdr_t)); /* the driver's header */
        return f;
    }
    std::vector<uint8_t> rx(const le_control_pkt_t &p) { return rx(&p, sizeof p); }
};

TEST_F(LecsConfig, TheChoiceOfTheLes)
{
    les(0, {1, 2, "SALES", 0, 0});
    les(1, {1, 3, "MKT", 0, 0});
    les(2, {1, 1, "ENG", 1, 0});
    les(3, {2, 2, "TR", 0, 0});
    les(4, {1, 4, "BIG", 0, 1});
    les(5, {1, 3, "", 0, 0});
    vcc();
    // Equals the last seven bytes of the source ATM address that request() writes, so a pin on it
    // applies to every request in the table.
    uint8_t pinned[7] = {0x02, 0, 0, 0, 0, 0x11, 0};
    // For 1/3/SALES the expected LES is 0, although instance 1 offers the larger code 3, because
    // the name decides first. For 1/2/MKT the named instance has code 3, above the requested 2, so
    // the choice falls to instance 0 with code 2. 2/1 is denied because the only 802.5 instance
    // has code 2. Refused rows carry LES -1, which is never used as an index.
    struct {
        int lan, fs;
        const char *name;
        bool pin;
        int status, les, lan_out, fs_out;
    } cases[] = {
        {0, 0, "", false, 0, 1, 1, 3},      /* the LECS defaults: 802.3, code 3; first of equal codes */
        {1, 4, "", false, 0, 4, 1, 4},      /* strict size 4 */
        {1, 3, "ENG", false, 0, 2, 1, 1},   /* strict name, exact */
        {1, 3, "ENG2", false, 0, 1, 1, 3},  /* ENG does not serve ENG2 */
        {1, 2, "MKT", false, 0, 0, 1, 2},   /* the largest code not above the request */
        {1, 3, "SALES", false, 0, 0, 1, 2}, /* a loose instance's own name wins */
        {2, 0, "", false, 0, 3, 2, 2},      /* 802.5 default code 2 */
        {2, 1, "", false, LE_ST_ACCESS_DENIED, -1, 0, 0},
        {3, 0, "", false, LE_ST_INVALID_PARAM, -1, 0, 0},
        {1, 5, "", false, LE_ST_INVALID_PARAM, -1, 0, 0},
        {1, 3, "", true, LE_ST_ACCESS_DENIED, -1, 0, 0}, /* pinned to ELAN 3 (802.5) */
        {2, 2, "", true, 0, 3, 2, 2},
    };
    uint32_t noles = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lan) + "/" + std::to_string(c.fs) + "/" + c.name);
        if (c.pin) {
            ASSERT_EQ(set_addr(pinned, 3), 0);
        }
        le_control_pkt_t p = request(c.lan, c.fs, c.name);
        auto a = rx(p);
        if (c.pin) {
            // Every row sends the same source address, so a pin left in place would also decide
            // the rows after it.
            ASSERT_EQ(set_addr(pinned, 0, LECS_DEL_ADDR), 0);
        }
        ASSERT_GE(a.size(), sizeof(le_control_pkt_t));
        le_control_pkt_t r;
        memcpy(&r, a.data(), sizeof r);
        EXPECT_EQ(r.req_type, LE_RESPONSE);
        EXPECT_EQ(r.req_opcode, LE_CONFIG);
        EXPECT_EQ(le_get16(&r.status), c.status);
        EXPECT_EQ(le_get32(&r.trans_id), 77u);
        if (c.status) {
            // The comparison adds 1 for either status. Four rows end this way: 2/1, 3/0, 1/5 and
            // the pinned 1/3.
            noles += c.status == LE_ST_ACCESS_DENIED || c.status == LE_ST_INVALID_PARAM;
            continue;
        }
        const les_t &s = lanmux_softc[0].les[c.les];
        EXPECT_EQ(a.size(), 108u);
        EXPECT_EQ(r.lan_type, c.lan_out);
        EXPECT_EQ(r.max_frame_size, c.fs_out);
        EXPECT_EQ(memcmp(r.targ_atm_addr, s.les_addr, 20), 0) << "LES " << c.les;
        EXPECT_EQ(r.elan_name_size, s.elan_name_len);
        EXPECT_EQ(memcmp(r.elan_name, s.elan_name, 32), 0);
        EXPECT_EQ(r.num_tlvs, 0);
    }
    // Accepted means that the request passed the frame checks, not that a LES was found. All 12
    // rows count here, the 4 without a LES count in cfg_noles as well, and each of the 12 answers
    // is counted on the VCC.
    EXPECT_EQ(L().cfg_accepted, sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(L().cfg_noles, noles);
    EXPECT_EQ(L().cfg_refused, 0u);
    EXPECT_EQ(lanmux_softc[0].vcc_tbl[kVci].tx_pkts, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LecsConfig, RequestChecksAndRefusedFrames)
{
    // One loose instance for each LAN type, so the valid rows find a LES on 802.3 and on 802.5.
    les(0, {1, 3, "X", 0, 0});
    les(1, {2, 3, "Y", 0, 0});
    vcc();
    // Takes the packet by value and returns the altered copy. The row lambdas capture nothing and
    // so convert to the plain function pointer.
    auto with = [](le_control_pkt_t p, void (*f)(le_control_pkt_t &)) {
        f(p);
        return p;
    };
    struct {
        const char *what;
        le_control_pkt_t p;
        int status;
    } cases[] = {
        {"version 2", with(request(1, 3, ""), [](le_control_pkt_t &p) { p.version = 2; }), LE_ST_VERSION},
        {"status set", with(request(1, 3, ""), [](le_control_pkt_t &p) { le_put16(&p.status, 4); }),
         LE_ST_INVALID_PARAM},
        {"LECID 5", with(request(1, 3, ""), [](le_control_pkt_t &p) { le_put16(&p.lecid, 5); }), LE_ST_INVALID_LECID},
        {"route descriptor on 802.3", with(request(1, 3, ""), [](le_control_pkt_t &p) { le_put16(&p.sa.tag, 2); }),
         LE_ST_INVALID_LD},
        {"group MAC on 802.3", with(request(1, 3, ""), [](le_control_pkt_t &p) { p.sa.addr[0] = 0x01; }),
         LE_ST_INVALID_LD},
        {"group MAC on 802.5", with(request(2, 3, ""), [](le_control_pkt_t &p) { p.sa.addr[0] = 0x80; }),
         LE_ST_INVALID_LD},
        {"route descriptor on 802.5", with(request(2, 3, ""), [](le_control_pkt_t &p) { le_put16(&p.sa.tag, 2); }), 0},
        {"bit 0 on 802.5 is no group", with(request(2, 3, ""), [](le_control_pkt_t &p) { p.sa.addr[0] = 0x01; }), 0},
    };
    for (const auto &c : cases) {
        auto a = rx(c.p);
        ASSERT_GE(a.size(), 108u) << c.what;
        // Offset 6 is the status field and offset 4 the request type.
        EXPECT_EQ(le_get16(a.data() + 6), c.status) << c.what;
        EXPECT_EQ(a[4], LE_RESPONSE) << c.what;
    }
    // A request that fails a check is answered with an error status yet counted as refused, unlike
    // one for which no LES is found. Of the 8 rows 6 fail and 2 pass.
    EXPECT_EQ(L().cfg_refused, 6u);
    EXPECT_EQ(L().cfg_accepted, 2u);

    /* not answered at all: counted as refused */
    le_control_pkt_t ok = request(1, 3, "");
    le_control_pkt_t join = ok, resp = ok, marker = ok, proto = ok;
    join.req_opcode = LE_JOIN;
    resp.req_type = LE_RESPONSE;
    le_put16(&marker.marker, 0xFE00);
    proto.protocol = 2;
    // One byte short of the 108-byte header.
    EXPECT_TRUE(rx(&ok, 107).empty());
    EXPECT_TRUE(rx(join).empty());
    EXPECT_TRUE(rx(resp).empty());
    EXPECT_TRUE(rx(marker).empty());
    EXPECT_TRUE(rx(proto).empty());
    // The 6 refusals from the table plus these 5 unanswered frames.
    EXPECT_EQ(L().cfg_refused, 11u);

    /* a request with a TLV behind the header: the answer is the 108-byte header, 0 TLVs */
    uint8_t big[108 + 9];
    // Stays set in ok for the rest of the test, so the later frames announce a TLV that does not
    // follow the header.
    ok.num_tlvs = 1;
    memcpy(big, &ok, 108);
    const uint8_t tlv[9] = {0x00, 0xa0, 0x3e, 0x2c, 0, 0, 0, 0, 0};
    memcpy(big + 108, tlv, 9);
    auto a = rx(big, sizeof big);
    ASSERT_EQ(a.size(), 108u);
    // Offset 54 is num_tlvs: the count from the request must not be copied into the answer.
    EXPECT_EQ(a[54], 0);
    EXPECT_EQ(le_get16(a.data() + 6), 0);

    /* the header in two blocks is pulled up before it is read */
    mblk_t *m1 = allocb(50, BPRI_MED), *m2 = allocb(58, BPRI_MED);
    // 50 + 58 bytes make up the 108-byte header, with the break inside it.
    memcpy(m1->b_wptr, &ok, 50);
    m1->b_wptr += 50;
    memcpy(m2->b_wptr, reinterpret_cast<uint8_t *>(&ok) + 50, 58);
    m2->b_wptr += 58;
    m1->b_cont = m2;
    g_tx.clear();
    aal_pkt_rx(0, m1, kVci);
    host_run_pending();
    ASSERT_EQ(g_tx.size(), 1u);
    // g_tx is read directly here, so the 12-byte driver header that rx() strips is still in front.
    EXPECT_EQ(g_tx[0].size(), 12u + 108u);

    Req st = req(GET_LECS_STATS, DAI_LECS_INFO, LECS_STATS_SIZE);
    ASSERT_EQ(dai(st), 0);
    lecs_stats_t s;
    memcpy(&s, st.data, sizeof s);
    EXPECT_EQ(s.cfg_refused, 11u);
    // The 2 valid rows, the request with a TLV and the one in two blocks.
    EXPECT_EQ(s.cfg_accepted, 4u);
    EXPECT_EQ(s.cfg_noles, 0u);

    /* a disabled LECS drops configure frames without counting */
    ASSERT_EQ(simple(LECS_DISABLE), 0);
    // LECS_DISABLE closes configure-direct VCs, as ConfigureDirectCalls shows, so the frame gets a
    // fresh one. The missing answer then comes from the disabled state and not from a missing VCC.
    vcc(kVci + 1);
    EXPECT_TRUE(rx(&ok, 108, kVci + 1).empty());
}

TEST_F(LecsConfig, TracedByTheFirstLesTraceWord)
{
    les(0, {1, 1, "", 0, 0});
    vcc();
    // The LECS takes its trace setting from LES instance 0; the bit selects the configure opcode.
    lanmux_softc[0].les[0].trace_flags = le_trace_bit(LE_CONFIG);
    /* the header in one block, a TLV in the next: the dump reads only the first */
    le_control_pkt_t p = request(1, 1, "");
    p.num_tlvs = 1;
    mblk_t *m1 = allocb(108, BPRI_MED), *m2 = allocb(9, BPRI_MED);
    memcpy(m1->b_wptr, &p, 108);
    m1->b_wptr += 108;
    memset(m2->b_wptr, 0, 9);
    m2->b_wptr += 9;
    m1->b_cont = m2;
    g_tx.clear();
    aal_pkt_rx(0, m1, kVci);
    host_run_pending();
    // Tracing must not disturb the request, which is still answered exactly once.
    ASSERT_EQ(g_tx.size(), 1u);
    std::string l = log();
    EXPECT_NE(l.find("Control Packet: Rx"), std::string::npos);
    EXPECT_NE(l.find("Control Packet: Tx"), std::string::npos);
    EXPECT_NE(l.find(" req_opcode      CONFIG"), std::string::npos);
}

/* an API connect indication for the LECS address, as the bridge gets it from the daemon */
ApiMsg con_ind(uint32_t vci, uint16_t pid)
{
    ApiMsg m = {};
    m.cmd = API_CON_IND;
    // An arbitrary id that the answer to the daemon must carry again.
    m.spId = 0x1234;
    m.link = 0;
    ApiConReq &c = m.u.conReq;
    c.aal = ApiAal{0x0F, 0, 0, 1, 1516, 1516};
    c.blli.flags = BLLI_LANE_FLAGS;
    c.blli.l3 = 0x0B;
    c.blli.ipi = 0x80;
    c.blli.oui = LANEM_OUI;
    c.blli.pid = pid;
    memcpy(c.cdPty.addr, kLecsAddr, 20);
    c.cdPty.len = 20;
    c.cdPty.flags = 1;
    // The VCI of the new connection travels in the connection identifier.
    c.conId = ApiConId{1, 0, static_cast<uint16_t>(vci)};
    c.endPt = ApiEndPt{1, 0, 0};
    return m;
}

TEST_F(LecsConfig, ConfigureDirectCalls)
{
    // A recognizable value, looked for in the connect response below.
    lanmux_softc[0].sap_id = 33;
    // Delivers one connect indication and returns the first API message waiting on the daemon's
    // stream with its length, or an empty message and 0 when there is none. Later messages stay on
    // the stream for the next call.
    auto call = [&](uint32_t vci, uint16_t pid) {
        ApiMsg m = con_ind(vci, pid);
        atm_api_indication(0, reinterpret_cast<uint8_t *>(&m), sizeof m);
        /* the module's answer on the daemon's stream */
        uint8_t buf[2048];
        int cl = 0, dl = 0, t = 0;
        host_run_pending();
        while (kstr_getmsg(d_, nullptr, 0, &cl, buf, sizeof buf, &dl, &t) == 0) {
            DRVRMSG h;
            memcpy(&h, buf, 8);
            if (h.type == DRV_APICMD) {
                ApiMsg a = {};
                // An 8-byte driver header precedes the API message. The message may be shorter
                // than ApiMsg, so the copy is bounded and the fields not sent read as zero.
                memcpy(&a, buf + 8, std::min<size_t>(dl - 8, sizeof a));
                return std::make_pair(a, dl - 8);
            }
        }
        return std::make_pair(ApiMsg{}, 0);
    };
    auto [a, len] = call(300, LANE_PID_CONTROL);
    EXPECT_EQ(a.cmd, static_cast<uint32_t>(API_CON_RSP));
    EXPECT_EQ(len, API_CONRSP_MSG_SIZE);
    EXPECT_EQ(a.spId, 0x1234u) << "the daemon's id, mapped back by the bridge";
    EXPECT_EQ(a.sapId, 33u);
    EXPECT_EQ(a.u.conRsp.aal.fwdSdu, 1516);
    EXPECT_EQ(a.u.conRsp.blli.pid, LANE_PID_CONTROL);
    atm_vcc_t *v = atm_vcc_findhash(0, 300);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vcc_type, LECS_VC_CONFIG_DIRECT);
    EXPECT_EQ(v->origin, VCC_ORIG_INCOMING);
    EXPECT_EQ(L().conn_accepted, 1u);
    EXPECT_EQ(L().conn_open, 1u);

    auto [r, rl] = call(301, LANE_PID_DATA_8023);
    EXPECT_EQ(r.cmd, static_cast<uint32_t>(API_CONN_REL)) << "a PID other than 1";
    EXPECT_EQ(r.u.rel.cause.value, 31);
    // The refused call must leave no VC behind.
    EXPECT_EQ(atm_vcc_findhash(0, 301), nullptr);

    /* the release of the call closes its VC */
    ApiMsg rel = {};
    rel.cmd = API_REL_IND;
    rel.link = 0;
    rel.suId = 1; /* connection id 1: the bridge maps it back to the LECS call identifier */
    rel.u.rel.cause = ApiCause{1, 16, 0, 0, {}};
    // The length covers the header and the release part only, not the whole ApiMsg union.
    atm_api_indication(0, reinterpret_cast<uint8_t *>(&rel), API_HDR_SIZE + sizeof(ApiRel));
    EXPECT_EQ(atm_vcc_findhash(0, 300), nullptr);
    EXPECT_EQ(L().conn_open, 0u);

    /* LECS_DISABLE releases the configure-direct calls with cause 31 */
    call(302, LANE_PID_CONTROL);
    ASSERT_NE(atm_vcc_findhash(0, 302), nullptr);
    ASSERT_EQ(simple(LECS_DISABLE), 0);
    // call() returns the first waiting message, so a release queued by the disable is read ahead
    // of the answer to 303. Either way the LECS must release with cause 31.
    auto [d, dlen] = call(303, LANE_PID_CONTROL);
    (void)dlen;
    EXPECT_EQ(atm_vcc_findhash(0, 302), nullptr);
    EXPECT_EQ(d.cmd, static_cast<uint32_t>(API_CONN_REL));
    EXPECT_EQ(d.u.rel.cause.value, 31);
}

} // namespace
