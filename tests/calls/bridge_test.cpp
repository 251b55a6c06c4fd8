// The call-API bridge inside a kernel host: connection ids and party slots
// towards the daemon, mapping back, VCI checks and dispatch to the owner.
#include <vector>

#include "atm_sigapi.h"
#include "lanmux_fixture.h"

static std::vector<std::vector<uint8_t>> g_lane; // what reached the LAN Emulation entry

extern "C" void lane_uni_indication(mblk_t *mp)
{
    g_lane.emplace_back(mp->b_rptr, mp->b_wptr);
    freemsg(mp);
}

class Bridge : public LanmuxHost
{
protected:
    kstr_t *d_ = nullptr;
    void SetUp() override
    {
        LanmuxHost::SetUp();
        g_lane.clear();
        d_ = open_dev("lanmux");
        uint8_t reg[8] = {};
        ASSERT_EQ(ioctl(d_, ATMIOC_SIGREG, reg, sizeof(reg)), 0);
        ASSERT_EQ(config(d_, 0), 0);
        lanmux_softc[0].sap_id = 33;
        drain();
    }
    void drain()
    {
        while (next().size())
            ;
    }
    // next call-API message on the daemon's stream (DRVRMSG stripped), or empty
    std::vector<uint8_t> next() { return next_api(d_); }
    static ApiMsg msg(uint32_t cmd, uint32_t suId, uint32_t spId)
    {
        ApiMsg m = {};
        m.cmd = cmd;
        m.suId = suId;
        m.spId = spId;
        m.link = 0;
        return m;
    }
    static mblk_t *mb(const ApiMsg &m, size_t len)
    {
        mblk_t *mp = allocb(sizeof(ApiMsg), BPRI_MED);
        memcpy(mp->b_wptr, &m, len);
        mp->b_wptr += len;
        return mp;
    }
    // a protocol command; returns what went up, as ApiMsg (zero-padded)
    ApiMsg send(const ApiMsg &m, size_t len, int owner = ATM_USER_LANE)
    {
        atm_sigapi_indication(0, mb(m, len), owner);
        auto v = next();
        ApiMsg out = {};
        memcpy(&out, v.data(), std::min(v.size(), sizeof(out)));
        last_len_ = v.size();
        return out;
    }
    size_t last_len_ = 0;
    // a daemon indication; returns what the protocol got, or a zero msg
    ApiMsg from_daemon(const ApiMsg &m, size_t len = sizeof(ApiMsg))
    {
        g_lane.clear();
        atm_api_indication(0, reinterpret_cast<const uint8_t *>(&m), static_cast<uint32_t>(len));
        ApiMsg out = {};
        if (!g_lane.empty())
            memcpy(&out, g_lane.back().data(), std::min(g_lane.back().size(), sizeof(out)));
        return out;
    }
    static ApiMsg lane_con_ind(uint32_t daemonId, uint16_t vci)
    {
        ApiMsg m = msg(API_CON_IND, 0, daemonId);
        m.u.conReq.blli.flags = BLLI_LANE_FLAGS;
        m.u.conReq.blli.l3 = 0x0B;
        m.u.conReq.blli.ipi = 0x80;
        m.u.conReq.blli.oui = LANEM_OUI;
        m.u.conReq.blli.pid = 2;
        m.u.conReq.conId = {1, 0, vci};
        m.u.conReq.endPt = {1, 0, 0};
        return m;
    }
    atm_conn_t *ct() { return lanmux_softc[0].conn_tbl; }
};

TEST_F(Bridge, ConnectRequestsTakeLowestFreeIdAndExhaustionIsLogged)
{
    for (uint32_t u = 1; u <= 3; u++) {
        ApiMsg up = send(msg(API_CONN_REQ, 0x100 + u, 0), API_CONREQ_MSG_SIZE);
        EXPECT_EQ(up.suId, u);
        EXPECT_EQ(up.spId, 0u);
        EXPECT_EQ(last_len_, size_t(API_CONREQ_MSG_SIZE));
    }
    // the protocol releases id 2 before any confirm: spId 0 towards the daemon, suId the id
    ApiMsg rel = send(msg(API_CONN_REL, 0x102, 2), API_REL_MSG_SIZE);
    EXPECT_EQ(rel.cmd, uint32_t(API_CONN_REL));
    EXPECT_EQ(rel.suId, 2u);
    EXPECT_EQ(rel.spId, 0u);
    EXPECT_FALSE(ct()[2].in_use);
    EXPECT_EQ(send(msg(API_CONN_REQ, 0x200, 0), API_CONREQ_MSG_SIZE).suId, 2u);

    for (uint32_t id = 1; id <= 4096; id++)
        ct()[id].in_use = 1;
    atm_sigapi_indication(0, mb(msg(API_CONN_REQ, 9, 0), API_CONREQ_MSG_SIZE), ATM_USER_LANE);
    EXPECT_TRUE(next().empty());
    EXPECT_NE(log().find("atm_sigapi_indication0: SAPs unavailable"), std::string::npos);
    // only a connect request may come without spId
    atm_sigapi_indication(0, mb(msg(API_CON_RSP, 9, 0), API_CONRSP_MSG_SIZE), ATM_USER_LANE);
    EXPECT_TRUE(next().empty());
    EXPECT_NE(log().find("1 atm_sigapi_indication0: Invalid spId 0"), std::string::npos);
}

TEST_F(Bridge, ConfirmMapsBackAndLaterCommandsCarryTheDaemonId)
{
    send(msg(API_CONN_REQ, 0x77, 0), API_CONREQ_MSG_SIZE);
    ApiMsg cfm = msg(API_CON_CFM, 1, 0xABCD);
    cfm.u.conCfm.conId = {1, 0, 100};
    ApiMsg got = from_daemon(cfm);
    ASSERT_EQ(g_lane.size(), 1u);
    EXPECT_EQ(got.suId, 0x77u);
    EXPECT_EQ(got.spId, 1u);
    ApiMsg rel = send(msg(API_CONN_REL, 0x77, 1), API_REL_MSG_SIZE);
    EXPECT_EQ(rel.spId, 0xABCDu);
    EXPECT_EQ(rel.suId, 1u);
}

TEST_F(Bridge, IncomingCallWithHighestIdReachesItsProtocol)
{
    for (uint32_t id = 1; id < 4096; id++)
        ct()[id].in_use = 1;
    ApiMsg got = from_daemon(lane_con_ind(0x5000, 200));
    ASSERT_EQ(g_lane.size(), 1u);
    EXPECT_EQ(got.suId, 0u);
    EXPECT_EQ(got.spId, 4096u);
    EXPECT_EQ(ct()[4096].owner, uint32_t(ATM_USER_LANE));
    // the answer carries the protocol's id; the daemon sees the id and its own spId
    ApiMsg rsp = send(msg(API_CON_RSP, 0x4242, 4096), API_CONRSP_MSG_SIZE);
    EXPECT_EQ(rsp.suId, 4096u);
    EXPECT_EQ(rsp.spId, 0x5000u);
    // a release indication carries the user id and the answered mark in byte 5 of the block
    ApiMsg rel = msg(API_REL_IND, 4096, 0x5000);
    rel.u.rel.cause = {5, 16, 0, 0, {}};
    got = from_daemon(rel);
    ASSERT_EQ(g_lane.size(), 1u);
    EXPECT_EQ(got.suId, 0x4242u);
    EXPECT_EQ(got.u.raw[5], 1);
    EXPECT_FALSE(ct()[4096].in_use);
}

TEST_F(Bridge, BadVciIsReleasedWithCauseAndNeverReachesTheProtocol)
{
    struct {
        uint16_t vci;
        bool taken;
        uint8_t cause;
        const char *text;
    } cases[] = {
        {31, false, 10, "VCC 0/31 invalid on Link 0"},
        {4096, false, 10, "VCC 0/4096 invalid on Link 0"},
        {300, true, 35, "VCC 0/300 unavailable on Link 0"},
    };
    for (auto &c : cases) {
        if (c.taken)
            ASSERT_NE(atm_vcc_newhash(0, c.vci), nullptr);
        from_daemon(lane_con_ind(0x6000, c.vci));
        EXPECT_TRUE(g_lane.empty()) << c.vci;
        auto v = next();
        ASSERT_EQ(v.size(), size_t(API_REL_MSG_SIZE)) << c.vci;
        ApiMsg r = {};
        memcpy(&r, v.data(), v.size());
        EXPECT_EQ(r.cmd, uint32_t(API_CONN_REL));
        EXPECT_EQ(r.spId, 0x6000u);
        EXPECT_EQ(r.sapId, 33u);
        EXPECT_EQ(r.u.rel.cause.flags, 5);
        EXPECT_EQ(r.u.rel.cause.value, c.cause);
        EXPECT_EQ(r.u.rel.conId.vci, c.vci);
        EXPECT_NE(log().find(c.text), std::string::npos);
        EXPECT_FALSE(ct()[1].in_use);
    }
}

TEST_F(Bridge, PartiesOfRootAndLeaf)
{
    // root: a first add party moves the call's user id into slot 1, the party gets slot 2
    send(msg(API_CONN_REQ, 0xA0, 0), API_CONREQ_MSG_SIZE);
    ApiMsg cfm = msg(API_CON_CFM, 1, 0x99);
    cfm.u.conCfm.conId = {1, 0, 120};
    from_daemon(cfm);
    ApiMsg add = send(msg(API_ADD_PTY, 0xA1, 1), API_ADDPTY_MSG_SIZE);
    EXPECT_EQ(add.suId, (2u << 16) | 1u);
    EXPECT_EQ(add.spId, 0x99u);
    ASSERT_NE(ct()[1].party_tbl, nullptr);
    EXPECT_EQ(ct()[1].party_tbl->slot[0], 0xA0u);
    // the confirm names the slot; a slot index out of range is refused
    ApiMsg got = from_daemon(msg(API_ADD_RSP, (2u << 16) | 1u, 0x99), API_ADDRSP_MSG_SIZE);
    EXPECT_EQ(got.suId, 0xA1u);
    from_daemon(msg(API_ADD_RSP, (1025u << 16) | 1u, 0x99), API_ADDRSP_MSG_SIZE);
    EXPECT_TRUE(g_lane.empty());
    // release indication of the multipoint call: the lowest used slot's user id
    ApiMsg rel = msg(API_REL_IND, 1, 0x99);
    got = from_daemon(rel);
    EXPECT_EQ(got.suId, 0xA0u);
    EXPECT_FALSE(ct()[1].in_use);

    // leaf: an add-party indication on the existing VCI is delivered with suId 0
    from_daemon(lane_con_ind(0x7000, 130));
    send(msg(API_CON_RSP, 0xB0, 1), API_CONRSP_MSG_SIZE);
    ASSERT_NE(atm_vcc_newhash(0, 130), nullptr);
    ApiMsg ai = msg(API_ADD_IND, 1, 0x7000);
    ai.vci = 130;
    ai.u.addPty.endPt = {1, 1, 5};
    got = from_daemon(ai);
    ASSERT_EQ(g_lane.size(), 1u);
    EXPECT_EQ(got.suId, 0u);
    EXPECT_EQ(ct()[1].party_tbl->root, 0u);
    ApiMsg ack = send(msg(API_ADD_RSP, 0xB1, 1), API_ADDRSP_MSG_SIZE);
    EXPECT_EQ(ack.suId, (2u << 16) | 1u);
}

TEST_F(Bridge, ShortMessagesFromTheDaemonAreDropped)
{
    send(msg(API_CONN_REQ, 0xC0, 0), API_CONREQ_MSG_SIZE);
    ApiMsg cfm = msg(API_CON_CFM, 1, 0x42);
    from_daemon(cfm, API_HDR_SIZE + 20); // block cut short
    EXPECT_TRUE(g_lane.empty());
    EXPECT_EQ(ct()[1].daemon_id, 0u);
    from_daemon(msg(45, 1, 1));
    EXPECT_NE(log().find("atm_sigapi_request0: Invalid UNI control message"), std::string::npos);
}

TEST_F(Bridge, ReleaseAndDropBuildersAndBlliOwners)
{
    send(msg(API_CONN_REQ, 0xD0, 0), API_CONREQ_MSG_SIZE);
    mutex_enter(&lanmux_softc[0].lock);
    atm_release_req(0, 0xD0, 1, 31, 0, ATM_USER_LANE);
    mutex_exit(&lanmux_softc[0].lock);
    auto v = next();
    ASSERT_EQ(v.size(), size_t(API_REL_MSG_SIZE));
    ApiMsg r = {};
    memcpy(&r, v.data(), v.size());
    EXPECT_EQ(r.cmd, uint32_t(API_CONN_REL));
    EXPECT_EQ(r.suId, 1u);
    EXPECT_EQ(r.u.rel.endPt.pres, 1);
    EXPECT_EQ(r.u.rel.cause.value, 31);

    ApiBlli b = {};
    EXPECT_EQ(decode_blli(nullptr), 0);
    b.flags = BLLI_L2;
    b.l2 = 0x0C;
    EXPECT_EQ(decode_blli(&b), ATM_USER_CLIP);
    b = {};
    b.flags = BLLI_L3;
    b.l3 = 0x0A;
    EXPECT_EQ(decode_blli(&b), ATM_USER_NATIVE);
    b = {};
    b.flags = BLLI_L3 | BLLI_IPI;
    b.l3 = 0x0B;
    b.ipi = 0xCC;
    EXPECT_EQ(decode_blli(&b), ATM_USER_CLIP);
    b = {};
    b.flags = BLLI_LANE_FLAGS;
    b.l3 = 0x0B;
    b.ipi = 0x80;
    b.oui = LANEM_OUI;
    b.pid = 6;
    EXPECT_EQ(decode_blli(&b), 0);
    // owner 0 is logged and dropped
    ApiMsg ci = lane_con_ind(0x8000, 140);
    ci.u.conReq.blli.pid = 6;
    from_daemon(ci);
    EXPECT_TRUE(g_lane.empty());
    EXPECT_NE(log().find("atm_sigapi_request0: Invalid upper user entity"), std::string::npos);

    uint8_t a[20] = {0x47};
    ApiPtyAddr pa = {};
    EXPECT_EQ(atmInitAddrIe(a, &pa, 20), 0);
    EXPECT_EQ(pa.plan, 2);
    EXPECT_EQ(pa.len, 20);
    a[0] = 0x45;
    EXPECT_EQ(atmInitAddrIe(a, &pa, 40), 0); // cut to the record's 20 octets
    EXPECT_EQ(pa.plan, 1);
    EXPECT_EQ(pa.len, 20);
    a[0] = 0x12;
    EXPECT_EQ(atmInitAddrIe(a, &pa, 20), 1);
}
