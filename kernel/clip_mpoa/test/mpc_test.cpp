// The MPOA client in a kernel host on the virtual clock: the test plays the
// daemon (call API), the adapter driver (frames kept) and the MPS and the
// remote clients (control packets and tagged data on MPOA VCCs).
#include <gtest/gtest.h>

#include "lec_fixture.h"
#include "mpc.h"

namespace
{
const uint8_t kMps[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 3, 0, 0x20, 0x48, 0x99, 0, 0x01, 0x60};
const uint8_t kEgr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x10, 0, 0x60, 0x60};
const uint8_t kLow[20] = {0x39, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x10, 0, 0x70, 0x60};
const uint8_t kRouterMac[6] = {0x02, 0x52, 0x54, 0x52, 0x00, 0x01};
const uint8_t kLecMac[6] = {0x00, 0x20, 0x48, 0x10, 0x00, 0x50};
const uint8_t kDst[4] = {10, 10, 2, 2};
// Cut to 16 bits this becomes 0x2345. The LEC id is expected in that form, while cache imposition
// has to compare the full value.
const uint32_t kElan = 0x12345; /* above 16 bits on purpose */

/* an NHRP packet: fixed header, common part, body, extensions; pktsz and checksum filled */
std::vector<uint8_t> nhrp(uint8_t type, uint32_t req_id, const uint8_t *src_nbma, uint8_t spl, uint8_t dpl,
                          const std::vector<uint8_t> &addrs_and_cies, const std::vector<uint8_t> &exts,
                          uint16_t flags = 0)
{
    // The 28 bytes are the fixed header and the common part up to the request id. The source ATM
    // address, the protocol addresses with the CIEs, and the extensions are then appended in that
    // order.
    std::vector<uint8_t> p(28, 0);
    mpc_put16(&p[0], 3);
    mpc_put16(&p[2], 0x0800);
    p[9] = 32;
    p[16] = 1;
    p[17] = type;
    p[18] = 20;
    p[20] = spl;
    p[21] = dpl;
    mpc_put16(&p[22], flags);
    mpc_put32(&p[24], req_id);
    p.insert(p.end(), src_nbma, src_nbma + 20);
    p.insert(p.end(), addrs_and_cies.begin(), addrs_and_cies.end());
    // An offset of 0 says that there are no extensions. Otherwise it is the size so far, so it
    // must be set before they are appended.
    mpc_put16(&p[14], exts.empty() ? 0 : static_cast<uint32_t>(p.size()));
    p.insert(p.end(), exts.begin(), exts.end());
    // The size field and then the checksum come last, since the checksum covers the finished
    // packet. A test that edits a packet later must compute it again unless it wants a checksum
    // error.
    mpc_put16(&p[10], static_cast<uint32_t>(p.size()));
    mpoa_set_cksum(p.data(), p.size());
    return p;
}
// Builds one client information entry: 12 fixed bytes, then the ATM address and the IP address,
// each only if given, with its length at byte 8 or 10. A refusal without addresses has 12 bytes, a
// purge entry with both has 36.
std::vector<uint8_t> cie(uint8_t code, uint16_t mtu, uint16_t holding, const uint8_t *nbma, uint8_t prefix = 0,
                         const uint8_t *ip = nullptr)
{
    std::vector<uint8_t> c(12, 0);
    c[0] = code;
    c[1] = prefix;
    mpc_put16(&c[4], mtu);
    mpc_put16(&c[6], holding);
    if (nbma) {
        c[8] = 20;
        c.insert(c.end(), nbma, nbma + 20);
    }
    if (ip) {
        c[10] = 4;
        c.insert(c.end(), ip, ip + 4);
    }
    return c;
}
// The length field counts the value only, so a 4-byte tag gives an extension of 8 bytes.
std::vector<uint8_t> ext(uint16_t type, std::vector<uint8_t> v)
{
    std::vector<uint8_t> e(4);
    mpc_put16(&e[0], type);
    mpc_put16(&e[2], static_cast<uint32_t>(v.size()));
    e.insert(e.end(), v.begin(), v.end());
    return e;
}
std::vector<uint8_t> end_ext() { return {0x80, 0, 0, 0}; }
// Puts the LLC/SNAP header h in front of p; h must point at MPOA_LLC_LEN readable bytes.
std::vector<uint8_t> llc(const uint8_t *h, std::vector<uint8_t> p)
{
    std::vector<uint8_t> f(h, h + MPOA_LLC_LEN);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}
/* an IPv4 header (20 bytes, valid checksum) with a payload */
std::vector<uint8_t> ipv4(const uint8_t *dst, uint8_t ttl, size_t payload = 20)
{
    // The whole buffer is filled with 0x5a first, so each header byte has to be set afterwards;
    // what remains is the payload. The default payload of 20 gives a 40-byte packet.
    std::vector<uint8_t> ip(20 + payload, 0x5a);
    ip[0] = 0x45;
    ip[1] = 0;
    mpc_put16(&ip[2], static_cast<uint32_t>(ip.size()));
    mpc_put32(&ip[4], 0);
    ip[8] = ttl;
    ip[9] = 1;
    ip[10] = ip[11] = 0;
    const uint8_t src[4] = {10, 10, 1, 2};
    memcpy(&ip[12], src, 4);
    memcpy(&ip[16], dst, 4);
    // Computed last and with the checksum field at zero, because it covers the addresses and the
    // TTL.
    mpc_put16(&ip[10], mpoa_cksum(ip.data(), 20));
    return ip;
}
} // namespace

// Brings up an MPOA client on unit 0, LEC 0, without a joined LEC behind it: the test reports
// link, ELAN, MAC and MTU itself. Frames the client sends collect in g_sent, and its calls are
// read through api(). Tests therefore see a frame that did not take the shortcut as an empty
// g_sent.
class MpcHost : public LecHost
{
protected:
    // Evaluated when the fixture is constructed, before SetUp, so sc_ must already point at its
    // object by then.
    mpc_t *c_ = &sc_->mpc;
    // The VCI of the VCC to the MPS, set by mps_call or by the test itself; 0 until then.
    uint32_t mps_vci_ = 0;

    void SetUp() override
    {
        // Must be set before the base SetUp, which starts the driver: with the switch at 0 the
        // client builds no tables and the mpc_ready check below would fail.
        mpoa_test = 1;
        mpc_tst = 0;
        LecHost::SetUp();
        ASSERT_EQ(c_->mpc_ready, 1u);
        // mpc_net_up and mpc_lec_up are called with the softc lock held, mpc_enable without it.
        // Tests that call them directly keep to the same pattern.
        mutex_enter(&sc_->lock);
        mpc_net_up(0, addr_);
        mutex_exit(&sc_->lock);
        sc_->lec[0].elan_id = kElan;
        sc_->lec[0].lan_type = 1;
        ASSERT_EQ(mpc_enable(0, 0), 0);
        mutex_enter(&sc_->lock);
        mpc_lec_up(0, 0, kElan, kLecMac, 1500);
        mutex_exit(&sc_->lock);
        drain();
    }
    // The switches are globals that outlive the fixture. They are cleared after the base has shut
    // down, and a later test asserts that mpoa_test is 0 again.
    void TearDown() override
    {
        LecHost::TearDown();
        mpoa_test = 0;
        mpc_tst = 0;
    }

    // Reports an MPS as the LEC would on seeing its device-type TLV: 4 bytes type, 1 byte length,
    // then device type, MAC count, the ATM address at 7 and one MAC at 27. The length of 28 counts
    // from byte 5. With add set to 0 the MPS is withdrawn.
    void discover(const uint8_t *mps = kMps, const uint8_t *mac = kRouterMac, int add = 1)
    {
        uint8_t tlv[5 + 22 + 6];
        mpc_put32(tlv, MPOA_TLV_TYPE);
        tlv[4] = 22 + 6;
        tlv[5] = MPOA_DEV_MPS;
        tlv[6] = 1;
        memcpy(tlv + 7, mps, 20);
        memcpy(tlv + 27, mac, 6);
        mutex_enter(&sc_->lock);
        mpc_device_discovery(0, 0, mac, tlv, add);
        mutex_exit(&sc_->lock);
    }
    /* an incoming MPOA call from the address on vci; the response read back */
    void call_in(const uint8_t *calling, uint16_t vci, bool rates = true)
    {
        ApiMsg m = {};
        m.cmd = API_CON_IND;
        // Each incoming call gets its own daemon-side id, so several calls can exist in one test.
        m.spId = daemon_id_++;
        ApiConReq *b = &m.u.conReq;
        b->aal = ApiAal{0x0F, 0, 0, 1, 1536, 1536};
        b->blli.flags = BLLI_L2;
        b->blli.l2 = 12;
        // Without rates the traffic fields stay zero from the initialisation, and the client is
        // expected to refuse the call.
        if (rates) {
            b->trfc.flagsA = 9;
            b->trfc.flagsB = 12;
            b->trfc.fpcr01 = b->trfc.bpcr01 = 100000;
        }
        atmInitAddrIe(c_->mpc_atm_addr, &b->cdPty, 20);
        atmInitAddrIe(calling, &b->cgPty, 20);
        b->conId = ApiConId{1, 0, vci};
        from_daemon(m);
    }
    /* the caller's first frame on a call we answered (a purge reply, which changes nothing) */
    void heard(uint16_t vci, const uint8_t *from = kMps)
    {
        // The client does not send on a call it answered until the caller has sent on it, so this
        // frame is what opens the VCC for use.
        rx(vci, llc(mpoa_llc_ctl, nhrp(NHRP_PURGE_REPLY, 0, from, 0, 0, {}, end_ext())));
    }
    // Sets up the MPS's VCC by an incoming call. With hear false the call is answered but the MPS
    // has not yet sent on it, so the client must hold back its requests. A failed ASSERT here only
    // leaves this helper, not the test.
    void mps_call(uint16_t vci = 100, bool hear = true)
    {
        call_in(kMps, vci);
        mps_vci_ = vci;
        ASSERT_EQ(api(daemon(), API_CON_RSP).size(), 1u);
        if (hear)
            heard(vci);
    }
    /* a raw Ethernet frame from the LEC's stream to the router */
    void send(uint8_t ttl = 64, const uint8_t *dst_ip = kDst, const uint8_t *mac = kRouterMac)
    {
        // 14 bytes of Ethernet header and a 40-byte IP packet in a single block.
        std::vector<uint8_t> f(mac, mac + 6);
        f.insert(f.end(), kLecMac, kLecMac + 6);
        f.push_back(0x08);
        f.push_back(0x00);
        auto ip = ipv4(dst_ip, ttl);
        f.insert(f.end(), ip.begin(), ip.end());
        mblk_t *mp = allocb(f.size(), BPRI_MED);
        memcpy(mp->b_wptr, f.data(), f.size());
        mp->b_wptr += f.size();
        // The MAC pointer is the start of the frame. The IP pointer is null because the packet is
        // in the same block; the unit-data and token-ring cases pass the start of the continuation
        // block instead.
        mpoalkp(0, 0, mp, mp->b_rptr, nullptr);
        host_run_pending();
    }
    void tick(int secs) { host_clock_advance(static_cast<clock_t_k>(secs) * hz); }
    // Looked up afresh on each use, since the entry may have been removed in between; null then.
    // The key is the destination together with the MPS address.
    mpc_ice_t *ice() { return mpc_ice_find(0, kDst, kMps); }
    /* the control packets sent on vci, LLC/SNAP stripped */
    static std::vector<std::vector<uint8_t>> ctl(uint32_t vci, int type = -1)
    {
        // Takes the matching packets out of g_sent, so a second call sees only newer ones, while
        // frames of another kind stay for other checks.
        std::vector<std::vector<uint8_t>> r;
        for (auto it = g_sent.begin(); it != g_sent.end();) {
            // The size test comes first because the type is read at byte 25, 8 bytes of LLC/SNAP
            // and then offset 17 in the packet. A negative type matches any control packet.
            if (it->vci == vci && it->data.size() > 26 && memcmp(it->data.data(), mpoa_llc_ctl, 8) == 0 &&
                (type < 0 || it->data[8 + 17] == type)) {
                r.emplace_back(it->data.begin() + 8, it->data.end());
                // erase returns the next element, which is why the loop header has no increment.
                it = g_sent.erase(it);
            } else {
                ++it;
            }
        }
        return r;
    }
    /* ten frames within a second: the resolution request goes out on the MPS VCC */
    std::vector<uint8_t> resolve_start()
    {
        // Ten frames are the default threshold (sc_frames 10 within sc_time 1 second). The virtual
        // clock does not move in this loop, so they fall within one second.
        for (int i = 0; i < 10; i++)
            send();
        auto reqs = ctl(mps_vci_, MPOA_RES_REQ);
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? std::vector<uint8_t>{} : reqs[0];
    }
    std::vector<uint8_t> res_reply(const std::vector<uint8_t> &req, uint8_t code, uint16_t mtu, uint16_t holding,
                                   bool tagged = true)
    {
        // The request carries no source protocol address, so the destination follows the 28 header
        // bytes and the 20-byte ATM address at offset 48.
        std::vector<uint8_t> body(req.begin() + 48, req.begin() + 52); /* dst IP */
        // Only a positive reply names the egress client; with a code other than 0 the CIE has no
        // address.
        auto ci = cie(code, mtu, holding, code ? nullptr : kEgr);
        body.insert(body.end(), ci.begin(), ci.end());
        std::vector<uint8_t> ex;
        if (tagged) {
            ex = ext(MPOA_EXT_TAG, {0xde, 0xad, 0xbe, 0xef});
        }
        auto e2 = end_ext();
        ex.insert(ex.end(), e2.begin(), e2.end());
        // The request id is echoed and the source address stays that of the requesting client, as
        // the reply belongs to its request.
        return nhrp(MPOA_RES_REPLY, mpc_get32(&req[24]), c_->mpc_atm_addr, 0, 4, body, ex);
    }
};

TEST_F(MpcHost, StartUpParametersAndAddress)
{
    EXPECT_EQ(c_->sc_frames, 10u);
    EXPECT_EQ(c_->sc_time, 1u);
    EXPECT_EQ(c_->init_retry, 5u);
    EXPECT_EQ(c_->max_retry, 20u);
    EXPECT_EQ(c_->hold_down, 120u);
    EXPECT_EQ(c_->ice_bkt, 2u);
    EXPECT_NE(c_->ice_tbl, nullptr);
    // The client's address is the host's with only the last byte, the selector, set to 0x60.
    EXPECT_EQ(c_->mpc_atm_addr[19], 0x60);
    EXPECT_EQ(0, memcmp(c_->mpc_atm_addr, addr_, 19));
    /* the device-type TLV reached the LEC */
    EXPECT_EQ(sc_->lec[0].mpoa_tlv_len, 22u);
    EXPECT_EQ(sc_->lec[0].mpoa_tlv_value[0], MPOA_DEV_MPC);
    EXPECT_EQ(0, memcmp(sc_->lec[0].mpoa_tlv_value + 2, c_->mpc_atm_addr, 20));
    EXPECT_EQ(c_->mpc_lec[0].lec_id, static_cast<uint16_t>(kElan));
    /* daemon loss forgets the MPSs, keeps enabled */
    discover();
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 1);
    // Loss of the daemon also takes the link away (net_up 0), while enabled stays because it is
    // configuration.
    mutex_enter(&sc_->lock);
    mpc_uni_app_disconn(0);
    mutex_exit(&sc_->lock);
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
    EXPECT_EQ(c_->mpc_lec[0].enabled, 1);
    EXPECT_EQ(c_->mpc_lec[0].net_up, 0);
}

TEST_F(MpcHost, EnableAgainLinkEventsAndLecDown)
{
    discover();
    ASSERT_EQ(c_->mpc_lec[0].mps_cnt, 1);
    /* LEC_INIT with MPOA on a record already enabled drops its MPSs first */
    EXPECT_EQ(mpc_enable(0, 0), 0);
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
    EXPECT_EQ(c_->mpc_lec[0].enabled, 1);
    /* link down and up announces the TLV again */
    sc_->lec[0].mpoa_tlv_len = 0;
    mutex_enter(&sc_->lock);
    mpc_net_down(0);
    EXPECT_EQ(c_->mpc_lec[0].net_up, 0);
    // Link events apply to the unit, so a record that is not enabled follows them too, but it must
    // not announce a TLV.
    EXPECT_EQ(c_->mpc_lec[3].net_up, 0);
    mpc_net_up(0, addr_);
    mutex_exit(&sc_->lock);
    EXPECT_EQ(sc_->lec[0].mpoa_tlv_len, 22u);
    EXPECT_EQ(sc_->lec[3].mpoa_tlv_len, 0u) << "only enabled records announce";
    EXPECT_NE(log().find("mpc_net_up: 0"), std::string::npos);
    /* LEC down forgets the MPSs and the LEC's readiness; disable clears enabled */
    discover();
    mutex_enter(&sc_->lock);
    mpc_lec_down(0, 0);
    mutex_exit(&sc_->lock);
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
    EXPECT_EQ(c_->mpc_lec[0].lec_up, 0);
    // Called after the LEC is down and with the lock released, like mpc_enable.
    mpc_disable(0, 0);
    EXPECT_EQ(c_->mpc_lec[0].enabled, 0);
    EXPECT_NE(log().find("mpc_disable"), std::string::npos);
    /* a disabled record learns nothing */
    discover();
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
}

TEST_F(MpcHost, ReceivedFramesRefreshTheVccUnlessTestTwo)
{
    // The MPS stays silent here, because the frame heard() sends would already have moved the idle
    // counter to MPC_IDLE_USED.
    mps_call(100, false);
    atm_vcc_t *v = atm_vcc_findhash(0, mps_vci_);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->idle_cnt, MPC_IDLE_SETUP);
    // A valid AA-AA-03 start with a protocol the client does not know: the frame is of no use to
    // it, yet it counts as traffic on the VCC.
    std::vector<uint8_t> junk = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x12, 0x34};
    mpc_tst = 2;
    rx(mps_vci_, junk);
    EXPECT_EQ(v->idle_cnt, MPC_IDLE_SETUP);
    mpc_tst = 0;
    rx(mps_vci_, junk);
    EXPECT_EQ(v->idle_cnt, MPC_IDLE_USED);
}

TEST_F(MpcHost, DiscoveryFromDeviceTypeTlvs)
{
    // Each case gives the device type, the claimed MAC count, the TLV length and the number of
    // records expected. In the fourth, 34 - 22 leaves 12 bytes, so a claimed count of 9 yields two
    // MACs.
    struct Case {
        uint8_t dev, nmac, len;
        int added;
        const char *what;
    } cases[] = {
        {MPOA_DEV_MPC, 0, 22, 0, "an MPC only adds nothing"},
        {MPOA_DEV_MPS, 0, 22, 1, "no MAC list: the frame's MAC"},
        {MPOA_DEV_MPS, 2, 22 + 12, 2, "two MACs"},
        {MPOA_DEV_MPS, 9, 22 + 12, 2, "the count is bounded by the TLV length"},
        {MPOA_DEV_BOTH, 1, 42 + 6, 1, "MPS and MPC: MACs after the second address"},
    };
    for (const auto &k : cases) {
        // The count is reset by hand so that the records of one case do not add to the next.
        c_->mpc_lec[0].mps_cnt = 0;
        uint8_t tlv[64] = {};
        mpc_put32(tlv, MPOA_TLV_TYPE);
        tlv[4] = k.len;
        tlv[5] = k.dev;
        tlv[6] = k.nmac;
        memcpy(tlv + 7, kMps, 20);
        // The MAC list starts after the 5-byte TLV header and 22 bytes, at 27, or after 42 bytes
        // with a second address, at 47. Three MACs are always written, so reading beyond the count
        // or the length would register too many.
        for (int i = 0; i < 3; i++)
            tlv[(k.dev == MPOA_DEV_BOTH ? 47 : 27) + 6 * i] = static_cast<uint8_t>(0x10 + i);
        mutex_enter(&sc_->lock);
        mpc_device_discovery(0, 0, kRouterMac, tlv, 1);
        mutex_exit(&sc_->lock);
        EXPECT_EQ(c_->mpc_lec[0].mps_cnt, k.added) << k.what;
    }
    c_->mpc_lec[0].mps_cnt = 0;
    discover();
    EXPECT_EQ(mpc_find_mps_entry(0, 0, kRouterMac), 0);
    discover(kMps, kRouterMac, 0); /* an LE_NARP */
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
    // Twenty different MACs with the same ATM address make separate records until the table is
    // full; the remaining ones are dropped.
    for (int i = 0; i < 20; i++) {
        uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(i)};
        discover(kMps, mac);
    }
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, MPC_MPS_MAX);
}

TEST_F(MpcHost, FramesToOtherMacsAndNonIpStayOnTheLec)
{
    discover();
    const uint8_t other[6] = {2, 1, 2, 3, 4, 5};
    // Twice the threshold of ten, so the flow would have been resolved if these frames were
    // counted.
    for (int i = 0; i < 20; i++)
        send(64, kDst, other);
    EXPECT_EQ(ice(), nullptr);
    mpoa_test = 1;
    // Cleared directly and not by mpc_disable, so the MPS is still recorded and only the enabled
    // flag can keep the frames on the LEC.
    c_->mpc_lec[0].enabled = 0;
    for (int i = 0; i < 20; i++)
        send();
    EXPECT_EQ(ice(), nullptr);
}

TEST_F(MpcHost, ResolutionThroughTheMpsAndTheShortcut)
{
    discover();
    /* nine frames: counting */
    for (int i = 0; i < 9; i++)
        send();
    ASSERT_NE(ice(), nullptr);
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_COUNTING));
    EXPECT_EQ(ice()->lec_frames, 1u);
    /* the tenth: a request, held until a VCC to the MPS exists; a call to the MPS */
    send();
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_RESOLVING));
    EXPECT_NE(ice()->held, nullptr);
    // No VCC to the MPS exists yet, so the client calls it from its own MPOA address and keeps the
    // request in the entry's held pointer.
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    const ApiConReq &cr = reqs[0].u.conReq;
    EXPECT_EQ(cr.aal.mode, 1);
    EXPECT_EQ(cr.aal.fwdSdu, 1536);
    EXPECT_EQ(cr.trfc.fpcr01, 155000u);
    EXPECT_EQ(0, memcmp(cr.cdPty.addr, kMps, 20));
    EXPECT_EQ(0, memcmp(cr.cgPty.addr, c_->mpc_atm_addr, 20));
    mpc_atm_t *ma = mpc_atm_find(0, kMps);
    ASSERT_NE(ma, nullptr);
    // While a call is pending, further frames must not start a second one to the same address.
    EXPECT_EQ(ma->pending, 1);
    /* more frames do not call again */
    send();
    EXPECT_TRUE(api(daemon(), API_CONN_REQ).empty());
    /* the confirm sends the held request */
    confirm(reqs[0], 100);
    mps_vci_ = 100;
    EXPECT_EQ(ma->pending, 0);
    auto sent = ctl(100, MPOA_RES_REQ);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(mpoa_cksum(sent[0].data(), sent[0].size()), 0);
    EXPECT_EQ(0, memcmp(&sent[0][48], kDst, 4));
    EXPECT_EQ(atm_vcc_findhash(0, 100)->idle_cnt, MPC_IDLE_USED);
    /* a reply with another request id changes nothing */
    auto bad = res_reply(sent[0], 0, 0, 600);
    // The id is changed after the packet was finished, so the checksum is computed again.
    // Otherwise the reply would be dropped for its checksum and the id comparison would not be
    // reached.
    mpc_put32(&bad[24], 999);
    mpoa_set_cksum(bad.data(), bad.size());
    rx(100, llc(mpoa_llc_ctl, bad));
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_RESOLVING));
    /* the tagged reply with MTU 0 */
    rx(100, llc(mpoa_llc_ctl, res_reply(sent[0], 0, 0, 600)));
    mpc_ice_t *e = ice();
    EXPECT_EQ(e->state, static_cast<uint32_t>(ICE_RESOLVED));
    // An MTU of 0 in the reply means that none was given, so the default applies.
    EXPECT_EQ(e->mtu, MPOA_DFLT_MTU);
    EXPECT_EQ(e->holding, 600);
    // 8 bytes of LLC/SNAP and the 4-byte tag from the reply, stored ready to be put in front of
    // each shortcut frame.
    EXPECT_EQ(e->dll_len, 12);
    EXPECT_EQ(0, memcmp(e->dll_hdr, mpoa_llc_tag, 8));
    // The first reply starts the supervision of the MPS's keep-alives.
    EXPECT_EQ(c_->mpc_lec[0].mps[0].ka_left, MPC_KA_START);
    /* no shortcut VCC yet: a call to the egress client, the frame on the LEC */
    drain();
    send();
    auto eg = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(eg.size(), 1u);
    EXPECT_EQ(0, memcmp(eg[0].u.conReq.cdPty.addr, kEgr, 20));
    confirm(eg[0], 200);
    EXPECT_EQ(ice()->sc_vci, 200);
    /* TTL 1 goes through the LEC */
    g_sent.clear();
    // Lowering a TTL of 1 would give 0, so the shortcut leaves such a frame to the router.
    send(1);
    EXPECT_TRUE(g_sent.empty());
    /* the shortcut: tagged header, TTL one lower, a valid IP checksum */
    send(64);
    ASSERT_EQ(g_sent.size(), 1u);
    const auto &f = g_sent.front();
    EXPECT_EQ(f.vci, 200u);
    // The 14-byte Ethernet header is gone: 12 bytes of shortcut header and the 40-byte IP packet
    // remain.
    ASSERT_EQ(f.data.size(), 12u + 40u);
    EXPECT_EQ(0, memcmp(f.data.data(), mpoa_llc_tag, 8));
    EXPECT_EQ(std::vector<uint8_t>(f.data.begin() + 8, f.data.begin() + 12),
              (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(f.data[12 + 8], 63);
    EXPECT_EQ(mpoa_cksum(f.data.data() + 12, 20), 0);
    // Only the frame that used the shortcut is counted, not the earlier one sent while the egress
    // call was pending.
    EXPECT_EQ(ice()->sc_frames, 1u);
    /* a unit-data request: the header goes in front of its data, the request's own block stays off the wire */
    g_sent.clear();
    mblk_t *ud = allocb(64, BPRI_MED);
    DB_TYPE(ud) = M_PROTO;
    memset(ud->b_wptr, 0, 32);
    // The destination MAC lies 16 bytes into the 32-byte request block, which is the pointer
    // handed to mpoalkp below.
    memcpy(ud->b_wptr + 16, kRouterMac, 6);
    ud->b_wptr += 32;
    auto ipd = ipv4(kDst, 9);
    ud->b_cont = allocb(ipd.size(), BPRI_MED);
    memcpy(ud->b_cont->b_wptr, ipd.data(), ipd.size());
    ud->b_cont->b_wptr += ipd.size();
    mpoalkp(0, 0, ud, ud->b_rptr + 16, ud->b_cont->b_rptr);
    host_run_pending();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent.front().vci, 200u);
    ASSERT_EQ(g_sent.front().data.size(), 12u + ipd.size());
    EXPECT_EQ(0, memcmp(g_sent.front().data.data(), mpoa_llc_tag, 8));
    EXPECT_EQ(g_sent.front().data[12 + 8], 8);
    /* a token-ring LEC's 802.5 frame (LECID, AC, FC, addresses, 4 bytes of routing information, LLC/SNAP):
     * its whole header gives way to the shortcut's; an ARP frame stays on the LEC */
    c_->mpc_lec[0].tr = 1;
    for (uint8_t type : {0x00, 0x06}) {
        g_sent.clear();
        std::vector<uint8_t> h = {0, 0, 0x10, 0x40};
        h.insert(h.end(), kRouterMac, kRouterMac + 6);
        h.insert(h.end(), kLecMac, kLecMac + 6);
        // The top bit of the source address says that routing information follows. Without it the
        // bytes 04 40 00 10 would be taken for the LLC header.
        h[10] |= 0x80;
        h.insert(h.end(), {0x04, 0x40, 0x00, 0x10, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, type});
        mblk_t *nb = allocb(32 + h.size(), BPRI_MED);
        // Both pointers move up together, which leaves 32 bytes of headroom in front of the
        // 28-byte header.
        nb->b_rptr = nb->b_wptr = nb->b_rptr + 32;
        memcpy(nb->b_wptr, h.data(), h.size());
        nb->b_wptr += h.size();
        nb->b_cont = allocb(ipd.size(), BPRI_MED);
        memcpy(nb->b_cont->b_wptr, ipd.data(), ipd.size());
        nb->b_cont->b_wptr += ipd.size();
        // The MAC pointer skips the LECID, AC and FC bytes, so that it points at the destination
        // address.
        mpoalkp(0, 0, nb, nb->b_rptr + 4, nb->b_cont->b_rptr);
        host_run_pending();
        if (type == 0x06) {
            EXPECT_TRUE(g_sent.empty()) << "not IP: through the LEC";
            continue;
        }
        ASSERT_EQ(g_sent.size(), 1u);
        ASSERT_EQ(g_sent.front().data.size(), 12u + ipd.size()) << "nothing of the 802.5 header left";
        EXPECT_EQ(0, memcmp(g_sent.front().data.data(), mpoa_llc_tag, 8));
        // Only the first 8 bytes are compared, because the TTL at byte 8 and the header checksum
        // are changed on the way.
        EXPECT_EQ(0, memcmp(g_sent.front().data.data() + 12, ipd.data(), 8));
        EXPECT_EQ(g_sent.front().data[12 + 8], 8);
    }
    // Back to Ethernet before the next send(), whose frame has no token-ring header.
    c_->mpc_lec[0].tr = 0;
    /* a LEC MTU above the shortcut's keeps the flow on the LEC */
    g_sent.clear();
    // The two MTUs are compared, not the frame with the MTU: even this 40-byte packet stays on the
    // LEC.
    c_->mpc_lec[0].lec_mtu = 9200;
    send();
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(MpcHost, UntaggedReplyNegativeReplyAndRetries)
{
    discover();
    mps_call();
    auto req = resolve_start();
    rx(mps_vci_, llc(mpoa_llc_ctl, res_reply(req, 0, 1500, 600, false)));
    // Without a tag the stored header is the plain 8-byte LLC/SNAP for IP.
    EXPECT_EQ(ice()->dll_len, 8);
    EXPECT_EQ(0, memcmp(ice()->dll_hdr, mpoa_llc_ip, 8));
    EXPECT_EQ(ice()->mtu, 1500);

    /* a negative code: hold-down */
    mutex_enter(&sc_->lock);
    // Dropping the entry lets the next ten frames count and resolve from the start.
    mpc_ice_remove(0, ice());
    mutex_exit(&sc_->lock);
    req = resolve_start();
    rx(mps_vci_, llc(mpoa_llc_ctl, res_reply(req, 130, 0, 0)));
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_HOLDDOWN));
    EXPECT_EQ(ice()->nak_code, 130);
    // The hold time comes from the hold_down parameter of 120 seconds.
    EXPECT_EQ(ice()->hold, 120);

    /* no reply: retries after 5, 10, 20, 40 and 80 s, then hold-down (the MPS's
     * keep-alive supervision, started by the first reply, is stopped here) */
    c_->mpc_lec[0].mps[0].ka_left = 0;
    mutex_enter(&sc_->lock);
    mpc_ice_remove(0, ice());
    mutex_exit(&sc_->lock);
    resolve_start();
    std::vector<int> gaps;
    int since = 0;
    // One second and one frame per round. The expected run is 155 seconds of retries and then 121
    // more, so the bound of 400 only ends the loop if the hold-down is missed.
    for (int s = 1; s <= 400 && ice() && ice()->state == ICE_RESOLVING; s++) {
        tick(1);
        since++;
        send();
        if (!ctl(mps_vci_, MPOA_RES_REQ).empty()) {
            gaps.push_back(since);
            since = 0;
        }
    }
    // The first gap is init_retry, 5 seconds, and each later one is twice the gap before it.
    EXPECT_EQ(gaps, (std::vector<int>{5, 10, 20, 40, 80}));
    EXPECT_EQ(since, 121); /* more than 120 s after the latest request */
    ASSERT_NE(ice(), nullptr);
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_HOLDDOWN));
}

TEST_F(MpcHost, ReceptionChecksAreCounted)
{
    mps_call();
    // A valid 48-byte keep-alive without extensions; three of the cases below damage a copy of it
    // in one place.
    auto ka = nhrp(MPOA_KEEPALIVE, 1, kMps, 0, 0, {}, {});
    struct Case {
        std::vector<uint8_t> frame;
        // A pointer to member, so that each case names the counter it must raise.
        uint32_t mpc_t::*counter;
        const char *what;
    } cases[] = {
        {{0xAA, 0xAA, 0x03}, &mpc_t::short_pkts, "shorter than the LLC header"},
        {{0xFE, 0xFE, 0x03, 0, 0, 0x5E, 0, 3}, &mpc_t::bad_llc, "not AA-AA-03"},
        {llc(mpoa_llc_ctl, std::vector<uint8_t>(20, 0)), &mpc_t::short_pkts, "less than 28 bytes"},
        {[&] {
             auto f = llc(mpoa_llc_ctl, ka);
             // Byte 20 is 8 bytes of LLC/SNAP plus offset 12, the checksum itself.
             f[20] ^= 1;
             return f;
         }(),
         &mpc_t::bad_cksum, "checksum"},
        {[&] {
             auto p = ka;
             // The size field still says 48 while 49 bytes arrive; such a mismatch is counted with
             // the short packets.
             p.push_back(0);
             return llc(mpoa_llc_ctl, p);
         }(),
         &mpc_t::short_pkts, "one byte beyond"},
        {[&] {
             auto p = ka;
             p[16] = 2;
             // Computed again so that the packet passes the checksum test and fails only on its
             // version.
             mpoa_set_cksum(p.data(), p.size());
             return llc(mpoa_llc_ctl, p);
         }(),
         &mpc_t::bad_version, "version 2"},
        {llc(mpoa_llc_ctl, nhrp(MPOA_RES_REQ, 1, kMps, 0, 4, {1, 2, 3, 4}, {})), &mpc_t::bad_type,
         "a type not handled"},
    };
    for (const auto &k : cases) {
        // The value before the frame is needed because three of the cases raise the same
        // short_pkts counter.
        uint32_t before = c_->*k.counter;
        rx(mps_vci_, k.frame);
        EXPECT_EQ(c_->*k.counter, before + 1) << k.what;
    }
}

TEST_F(MpcHost, CacheImposition)
{
    discover();
    mps_call();
    /* the ingress client's VCC, so that tagged data can come in */
    call_in(kLow, 300);
    daemon();
    // A 14-byte Ethernet header as the MPS wants it imposed: mac is the destination, the router's
    // MAC is the source.
    auto hdr = [](uint16_t type, const uint8_t *mac) {
        std::vector<uint8_t> h(mac, mac + 6);
        h.insert(h.end(), kRouterMac, kRouterMac + 6);
        h.push_back(static_cast<uint8_t>(type >> 8));
        h.push_back(static_cast<uint8_t>(type));
        return h;
    };
    // Builds an imposition request. The header extension holds the cache id, the ELAN id, one
    // length byte and the header. hlen overrides that length byte alone: 40 over a 14-byte header
    // claims more than the extension contains.
    auto request = [&](uint32_t cache_id, uint32_t elan, std::vector<uint8_t> h, uint16_t holding, bool tag = true,
                       int hlen = -1) {
        std::vector<uint8_t> body = {10, 10, 1, 2, 10, 10, 2, 2};
        auto ci = cie(0, 0, holding, nullptr, 32);
        body.insert(body.end(), ci.begin(), ci.end());
        std::vector<uint8_t> v(9);
        mpc_put32(&v[0], cache_id);
        mpc_put32(&v[4], elan);
        v[8] = static_cast<uint8_t>(hlen < 0 ? h.size() : static_cast<size_t>(hlen));
        v.insert(v.end(), h.begin(), h.end());
        auto ex = ext(MPOA_EXT_DLL, v);
        if (tag) {
            auto t = ext(MPOA_EXT_TAG, {});
            ex.insert(ex.end(), t.begin(), t.end());
        }
        auto e = end_ext();
        ex.insert(ex.end(), e.begin(), e.end());
        // The source address is that of the ingress client (kLow), not of the MPS that sends the
        // request.
        return llc(mpoa_llc_ctl, nhrp(MPOA_CIMP_REQ, 55, kLow, 4, 4, body, ex));
    };
    // The accepted request comes last: the others use the same cache id and check that no entry
    // exists. The holding time of 0 creates nothing either and is not answered.
    struct Case {
        std::vector<uint8_t> frame;
        int code; /* -1: no reply */
        const char *what;
    } cases[] = {
        {request(1, kElan, hdr(0x0800, kLecMac), 600, false), MPOA_CIE_BADPARAM, "no tag extension"},
        {request(1, kElan, hdr(0x0806, kLecMac), 600), MPOA_CIE_BADHDR, "not IP"},
        {request(1, kElan, std::vector<uint8_t>(61, 0), 600), MPOA_CIE_BADPARAM, "header above 60 bytes"},
        {request(1, kElan, hdr(0x0800, kLecMac), 600, true, 40), MPOA_CIE_BADPARAM, "length beyond the extension"},
        {request(1, kElan & 0xffff, hdr(0x0800, kLecMac), 600), MPOA_CIE_BADPARAM, "16-bit ELAN id"},
        {request(1, kElan, hdr(0x0800, kRouterMac), 600), MPOA_CIE_BADPARAM, "no LEC with that MAC"},
        {request(1, kElan, hdr(0x0800, kLecMac), 0), -1, "holding time 0"},
        {request(1, kElan, hdr(0x0800, kLecMac), 600), MPOA_CIE_OK, "imposed"},
    };
    for (const auto &k : cases) {
        rx(mps_vci_, k.frame);
        auto r = ctl(mps_vci_, MPOA_CIMP_REPLY);
        if (k.code < 0) {
            EXPECT_TRUE(r.empty()) << k.what;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << k.what;
        EXPECT_EQ(mpoa_cksum(r[0].data(), r[0].size()), 0) << k.what;
        // The CIE starts at 56, after 28 header bytes, the ATM address and two IP addresses. The
        // MTU is therefore at 60 and the client's address at 68.
        EXPECT_EQ(r[0][56], k.code) << k.what;
        EXPECT_EQ(mpc_get32(&r[0][24]), 55u) << k.what;
        if (k.code == 0) {
            EXPECT_EQ(mpc_get16(&r[0][60]), 1500);
            EXPECT_EQ(0, memcmp(&r[0][68], c_->mpc_atm_addr, 20));
            int t = mpoa_find_ext(r[0].data(), r[0].size(), MPOA_EXT_TAG);
            ASSERT_GE(t, 0);
            uint32_t tag;
            memcpy(&tag, &r[0][t + 4], 4);
            // The entry is filed under the cache id and kMps. The packet names kLow as its source,
            // so the MPS is known only from the VCC the request came in on.
            mpc_ece_t *e = mpc_ece_find(0, 1, kMps);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(tag, e->tag);
            // The tag is the table index plus one, so the first slot gives 1 and an imposed entry
            // does not get tag 0.
            EXPECT_EQ(e->tag, static_cast<uint32_t>(e - c_->ece_tbl) + 1);
            EXPECT_EQ(e->elan_id, kElan);
            EXPECT_EQ(e->dll_len, 14);
            EXPECT_EQ(e->left, 600);
        } else {
            EXPECT_EQ(mpc_ece_find(0, 1, kMps), nullptr) << k.what;
        }
    }
    /* tagged data: on the ingress client's VCC it is taken; unknown tags are purged back */
    mpc_ece_t *e = mpc_ece_find(0, 1, kMps);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> tagged(mpoa_llc_tag, mpoa_llc_tag + 8);
    tagged.resize(12);
    // Copied as stored, in host order, because the ingress client returns the four bytes as it
    // received them.
    memcpy(&tagged[8], &e->tag, 4);
    auto ip = ipv4(kDst, 63);
    tagged.insert(tagged.end(), ip.begin(), ip.end());
    rx(300, tagged);
    EXPECT_EQ(e->rx_frames, 1u);
    // The same frame with a known tag is not counted on another VCC: a tag is valid only from the
    // ingress client it was given for.
    rx(mps_vci_, tagged); /* not from the ingress client */
    EXPECT_EQ(e->rx_frames, 1u);
    uint32_t bogus = 1031;
    memcpy(&tagged[8], &bogus, 4);
    g_sent.clear();
    rx(300, tagged);
    auto purge = ctl(300, NHRP_PURGE_REQ);
    ASSERT_EQ(purge.size(), 1u);
    // 84 bytes is the purge request without a source protocol address.
    EXPECT_EQ(purge[0].size(), 84u);
    rx(300, std::vector<uint8_t>(tagged.begin(), tagged.begin() + 11)); /* no room for the tag */

    /* the imposing MPS goes away: its egress entries go, purging their ingress client */
    g_sent.clear();
    // With add at 0 this withdraws the MPS.
    discover(kMps, kRouterMac, 0);
    EXPECT_EQ(mpc_ece_find(0, 1, kMps), nullptr);
    EXPECT_EQ(ctl(300, NHRP_PURGE_REQ).size(), 1u);
}

TEST_F(MpcHost, KeepAlivesAndTheirLoss)
{
    discover();
    mps_call();
    auto req = resolve_start();
    rx(mps_vci_, llc(mpoa_llc_ctl, res_reply(req, 0, 1500, 600)));
    mpc_mps_t *m = &c_->mpc_lec[0].mps[0];
    ASSERT_EQ(m->ka_left, MPC_KA_START);
    // A keep-alive with its sequence number in the request id field and the lifetime in seconds as
    // the 2-byte value of its extension.
    auto ka = [&](uint32_t seq, uint16_t life) {
        std::vector<uint8_t> v(2);
        mpc_put16(&v[0], life);
        auto ex = ext(MPOA_EXT_KA, v);
        auto e = end_ext();
        ex.insert(ex.end(), e.begin(), e.end());
        rx(mps_vci_, llc(mpoa_llc_ctl, nhrp(MPOA_KEEPALIVE, seq, kMps, 0, 0, {}, ex)));
    };
    ka(5, 35);
    EXPECT_EQ(m->ka_seq, 5u);
    EXPECT_EQ(m->ka_left, 35);
    ka(4, 90); /* lower: ignored */
    EXPECT_EQ(m->ka_left, 35);
    ka(5, 90); /* the same: ignored */
    EXPECT_EQ(m->ka_left, 35);
    // With the test switch at 1 keep-alives have no effect, even with a higher number; this allows
    // their loss to be simulated.
    mpc_tst = 1;
    ka(9, 90);
    EXPECT_EQ(m->ka_seq, 5u);
    mpc_tst = 0;
    /* from a VCC that is not the MPS's: ignored */
    call_in(kLow, 301);
    daemon();
    std::vector<uint8_t> v(2);
    mpc_put16(&v[0], 90);
    auto ex = ext(MPOA_EXT_KA, v);
    // The number 20 is higher than 5 and the packet names kMps as its source, so only the VCC,
    // which belongs to kLow, can be the reason it is ignored.
    rx(301, llc(mpoa_llc_ctl, nhrp(MPOA_KEEPALIVE, 20, kMps, 0, 0, {}, ex)));
    EXPECT_EQ(m->ka_seq, 5u);
    /* the keep-alives stop: within the lifetime plus 10 s the caches go, the MPS stays */
    tick(45);
    EXPECT_EQ(ice(), nullptr);
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 1);
    // 0 means that the supervision is stopped.
    EXPECT_EQ(m->ka_left, 0);
}

TEST_F(MpcHost, TraceWordPrintsTheNextPacketsOfItsKinds)
{
    mps_call();
    std::vector<uint8_t> v(2);
    mpc_put16(&v[0], 30);
    auto ka = llc(mpoa_llc_ctl, nhrp(MPOA_KEEPALIVE, 1, kMps, 0, 0, {}, ext(MPOA_EXT_KA, v)));
    rx(mps_vci_, ka);
    EXPECT_EQ(log().find("MPOA Keep-Alive"), std::string::npos);
    c_->mpc_lec[0].trace = 0x10; /* as mpoadump -d k writes it */
    rx(mps_vci_, ka);
    std::string l = log();
    EXPECT_NE(l.find(" --------- Rx: MPOA Keep-Alive ---------"), std::string::npos) << l;
    EXPECT_NE(l.find("Extensions:"), std::string::npos) << l;
    // 1e is 30, the lifetime put into the extension above.
    EXPECT_NE(l.find("  Type 1003  Len 0002  Val 001e"), std::string::npos) << l;
    /* a truncated packet prints what it can and says so */
    auto p = nhrp(MPOA_KEEPALIVE, 2, kMps, 0, 0, {}, ext(MPOA_EXT_KA, v));
    // The packet has 54 bytes, so 40 ends inside the source ATM address.
    mpc_display_ctrl_pkt(p.data(), 40, 1);
    EXPECT_NE(log().find("** Bad Frame **"), std::string::npos);
}

TEST_F(MpcHost, PurgeRequestRemovesAndAnswers)
{
    discover();
    mps_call();
    auto req = resolve_start();
    rx(mps_vci_, llc(mpoa_llc_ctl, res_reply(req, 0, 1500, 600)));
    ASSERT_NE(ice(), nullptr);
    // The CIE carries the address to purge and its prefix length; the flags decide whether an
    // answer is wanted.
    auto purge = [&](uint16_t flags, uint8_t prefix, const uint8_t *target) {
        auto body = cie(0, 0, 0, kMps, prefix, target);
        return llc(mpoa_llc_ctl, nhrp(NHRP_PURGE_REQ, 3, kMps, 0, 0, body, {}, flags));
    };
    const uint8_t other[4] = {10, 10, 9, 9};
    // The entry stays because the target differs, and nothing is sent because the N flag asks for
    // no reply.
    rx(mps_vci_, purge(NHRP_FLAG_N, 32, other)); /* another address only */
    EXPECT_NE(ice(), nullptr);
    EXPECT_TRUE(ctl(mps_vci_, NHRP_PURGE_REPLY).empty());
    rx(mps_vci_, purge(0, 32, kDst));
    EXPECT_EQ(ice(), nullptr);
    auto rep = ctl(mps_vci_, NHRP_PURGE_REPLY);
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(mpoa_cksum(rep[0].data(), rep[0].size()), 0);
    // The reply returns the id of the purge request so that the sender can match the two.
    EXPECT_EQ(mpc_get32(&rep[0][24]), 3u);
}

TEST_F(MpcHost, TriggerStartsResolutionOnlyFromTheVccsMps)
{
    discover();
    mps_call();
    // A single frame creates the entry but is far below the threshold, so a later change to
    // resolving can only come from the trigger.
    send();
    ASSERT_EQ(ice()->state, static_cast<uint32_t>(ICE_COUNTING));
    std::vector<uint8_t> dst(kDst, kDst + 4);
    rx(mps_vci_, llc(mpoa_llc_ctl, nhrp(MPOA_TRIGGER, 0, kLow, 0, 4, dst, {}))); /* another source */
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_COUNTING));
    uint32_t shorts = c_->short_pkts;
    // The source is right but there is no destination address, so the packet is counted as short
    // and starts nothing.
    rx(mps_vci_, llc(mpoa_llc_ctl, nhrp(MPOA_TRIGGER, 0, kMps, 0, 0, {}, {})));
    EXPECT_EQ(c_->short_pkts, shorts + 1);
    // req_id holds the next id to be given out; the triggered request must take exactly this one.
    uint32_t id = c_->req_id;
    rx(mps_vci_, llc(mpoa_llc_ctl, nhrp(MPOA_TRIGGER, 0, kMps, 0, 4, dst, {})));
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_RESOLVING));
    EXPECT_EQ(ice()->req_id, id);
    auto reqs = ctl(mps_vci_, MPOA_RES_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(mpc_get32(&reqs[0][24]), id);
}

TEST_F(MpcHost, AnsweredCallCarriesNothingUntilItsCallerHasSentOnIt)
{
    discover();
    mps_call(100, false);
    /* the MPS's call may not be through yet: the request waits for it */
    for (int i = 0; i < 10; i++)
        send();
    EXPECT_TRUE(ctl(100, MPOA_RES_REQ).empty());
    ASSERT_NE(ice(), nullptr);
    // The entry has no VCC to the MPS assigned yet, although one is set up and answered.
    EXPECT_EQ(ice()->mps_vci, 0);
    /* its first frame: the held request goes out on it */
    heard(100);
    EXPECT_EQ(ctl(100, MPOA_RES_REQ).size(), 1u);
    EXPECT_EQ(ice()->mps_vci, 100);
}

TEST_F(MpcHost, CallsAndIdleRelease)
{
    /* an incoming call without cell rates is refused with 96 */
    call_in(kLow, 310, false);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 96);
    // The refused call must not leave a VCC behind.
    EXPECT_EQ(atm_vcc_findhash(0, 310), nullptr);
    /* both call each other: each side uses the higher address's call */
    call_in(kEgr, 311);
    daemon();
    mutex_enter(&sc_->lock);
    mpc_atm_t *a = mpc_atm_findnew(0, kEgr);
    mpc_conn_req(0, a, MPC_CALL_SDU);
    mutex_exit(&sc_->lock);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    // Two VCCs to kEgr exist now: 311, which was answered, and 312, which this client called for.
    // The lookup below must return 312.
    confirm(reqs[0], 312);
    /* kEgr orders above our address: the call this client made is preferred */
    EXPECT_EQ(mpc_find_vcc(0, a)->vci, 312);
    /* idle: 60 s after set-up unused */
    tick(50);
    EXPECT_NE(atm_vcc_findhash(0, 311), nullptr);
    drain();
    tick(20);
    EXPECT_EQ(atm_vcc_findhash(0, 311), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 312), nullptr);
    EXPECT_EQ(api(daemon(), API_CONN_REL).size(), 2u);
    // The address record goes with its last VCC.
    EXPECT_EQ(mpc_atm_find(0, kEgr), nullptr);
}

TEST_F(MpcHost, RefusedShortcutCallGoesToHoldDown)
{
    discover();
    mps_call();
    auto req = resolve_start();
    rx(mps_vci_, llc(mpoa_llc_ctl, res_reply(req, 0, 1500, 600)));
    drain();
    send();
    auto eg = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(eg.size(), 1u);
    release(eg[0].suId, 41);
    EXPECT_EQ(ice()->state, static_cast<uint32_t>(ICE_HOLDDOWN));
    // pending must be cleared as well, or it would keep blocking a new call to this address.
    EXPECT_EQ(mpc_atm_find(0, kEgr)->pending, 0);
}

using MpcOffHost = LecHost;

// Runs on the plain LEC fixture, which leaves mpoa_test at 0. mpc_enable then still returns 0, so
// a LEC set-up does not fail, but the record is not enabled.
TEST_F(MpcOffHost, NoTablesWithoutTheSwitch)
{
    ASSERT_EQ(mpoa_test, 0);
    EXPECT_EQ(sc_->mpc.mpc_ready, 0u);
    EXPECT_EQ(sc_->mpc.ice_tbl, nullptr);
    EXPECT_EQ(mpc_enable(0, 0), 0);
    EXPECT_EQ(sc_->mpc.mpc_lec[0].enabled, 0);
}

/* The client behind a real LEC: joined through the test's LES and BUS, the LE_ARP
 * reply for the router's MAC carries the MPS's device-type TLV. */
class MpcLecPath : public MpcHost
{
protected:
    const uint8_t les_[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 1};
    // Differs from the LES address only in the last byte, so that the two calls can be told apart.
    const uint8_t bus_[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 2};

    // Takes the LEC through its join up to LEC_READY: the call to the LES, the join and its
    // answer, registration, the LE_ARP for the BUS and the two BUS VCCs. Each step waits for what
    // the one before made the LEC send, so the order is fixed.
    void join()
    {
        lecReqStruct r = lec_req(0, les_);
        r.v2_capable = 2;
        ASSERT_EQ(lec_init(0, 0, &r), 0);
        ASSERT_EQ(mpc_enable(0, 0), 0); /* as LEC_INIT does with MPOA word 2 */
        net_up();
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        confirm(reqs[0], 100);
        auto joins = take(LE_JOIN);
        ASSERT_EQ(joins.size(), 1u);
        offer(lec()->atm_addr, les_, 1, 101);
        daemon();
        auto jr = answer(joins[0], 0, nullptr, 5);
        auto *jh = reinterpret_cast<le_control_pkt_t *>(jr.data());
        le_put16(&jh->flags, le_get16(&jh->flags) | 0x0008); /* a version-2 LES */
        rx(101, jr);
        auto regs = take(LE_REGISTER);
        ASSERT_EQ(regs.size(), 1u);
        /* the client's device-type TLV rides in the LEC's frames */
        ASSERT_EQ(regs[0].data.size(), static_cast<size_t>(LE_CTL_HDR + MPOA_MPC_TLV_LEN));
        EXPECT_EQ(mpc_get32(&regs[0].data[LE_CTL_HDR]), MPOA_TLV_TYPE);
        // Offset 7 in the TLV is past its 5-byte header, the device type and the MAC count.
        EXPECT_EQ(0, memcmp(&regs[0].data[LE_CTL_HDR + 7], c_->mpc_atm_addr, 20));
        rx(101, answer(regs[0]));
        auto arps = take(LE_ARP);
        ASSERT_EQ(arps.size(), 1u);
        rx(101, answer(arps[0], 0, bus_));
        reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        confirm(reqs[0], 102);
        offer(lec()->atm_addr, bus_, 4, 103);
        daemon();
        mtu_done(0);
        ASSERT_EQ(lec()->state, LEC_READY);
        g_sent.clear();
    }
};

TEST_F(MpcLecPath, LeArpReplyWithTheMpsTlvRegistersTheMps)
{
    join();
    // A failed ASSERT in join() returns from join() only, so the test has to stop here itself.
    if (HasFatalFailure())
        return;
    EXPECT_EQ(c_->mpc_lec[0].lec_up, 1);
    // SetUp had entered kLecMac by hand; the record must now hold the MAC of the LEC that joined.
    EXPECT_EQ(0, memcmp(c_->mpc_lec[0].lec_mac, lec()->mac_addr, 6));
    /* unknown unicast to the router until the LEC asks for it */
    std::vector<Sent> arps;
    // The number of frames before the LEC asks is left open; ten is the limit, and the check below
    // fails if no LE_ARP came.
    for (int i = 0; i < 10 && arps.empty(); i++) {
        send();
        arps = take(LE_ARP);
    }
    ASSERT_EQ(arps.size(), 1u);
    EXPECT_EQ(0, memcmp(hdr(arps[0]).da.addr, kRouterMac, 6));
    /* the reply: the MPS's LANE address and a device-type TLV without MACs */
    auto f = answer(arps[0], 0, kMps);
    std::vector<uint8_t> tlv(5 + 22, 0);
    mpc_put32(&tlv[0], MPOA_TLV_TYPE);
    // 22 bytes leave no room for MACs and the count stays 0, so the MPS has to be recorded under
    // the MAC that was asked for.
    tlv[4] = 22;
    tlv[5] = MPOA_DEV_MPS;
    memcpy(&tlv[7], kMps, 20);
    f.insert(f.end(), tlv.begin(), tlv.end());
    // The TLV is appended to a finished reply, so its count in the header must be raised to match.
    reinterpret_cast<le_control_pkt_t *>(f.data())->num_tlvs = 1;
    rx(101, f);
    ASSERT_EQ(c_->mpc_lec[0].mps_cnt, 1);
    EXPECT_EQ(0, memcmp(c_->mpc_lec[0].mps[0].mac, kRouterMac, 6)) << "registered under the frame's MAC";
    EXPECT_EQ(0, memcmp(c_->mpc_lec[0].mps[0].atm_addr, kMps, 20));
    /* the LEC's cleanup takes the MPS away */
    mutex_enter(&sc_->lock);
    lec_cleanup(0, 0);
    mutex_exit(&sc_->lock);
    EXPECT_EQ(c_->mpc_lec[0].mps_cnt, 0);
    EXPECT_EQ(c_->mpc_lec[0].lec_up, 0);
}
