// The Classical IP interface in a kernel host on the virtual clock, without a
// daemon: ATMARP unpacking, the tables' hashing, the transmit rules, ageing
// and idle release, calls arriving in the wrong state, the local ARP answer
// and the table reader.
#include "clip.h"
#include "lanmux_fixture.h"

namespace
{

// Drives the interface from its edges: frames enter through iplkp, daemon messages through
// clip_uni_indication and management requests through dai_request, while results are read from
// counters, tables and the VCC hash. The fixture links adapter 0, up() brings it to READY as
// server or client, and tests that need another starting point call clip_init themselves. Timers
// run when tick() moves the clock. Table changes and link events are made under the adapter lock,
// which must be dropped before a tick, a transmit or a daemon indication.
const uint8_t kSrvAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 0, 2, 0, 0, 0, 0x0a, 0, 0};
const uint8_t kOwnAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0x0b, 0, 0};

class Clip : public LanmuxHost
{
protected:
    kstr_t *s_ = nullptr;
    lanmux_softc_t *sc = &lanmux_softc[0];
    clip_t *c = &lanmux_softc[0].clip;
    void SetUp() override
    {
        LanmuxHost::SetUp();
        s_ = open_dev("lanmux");
        ASSERT_EQ(config(s_, 0), 0);
        ASSERT_EQ(plink(s_, 0), 0);
        sc->sap_registered = 1; /* the daemon holds the module's SAP: calls are placed */
        sc->sap_id = 33;
    }
    void TearDown() override
    {
        // A test may have disabled the interface already, and a second clip_disable returns an
        // error, so the state is checked first. This runs while the host below is still up.
        if (c->state != CLIP_ST_IDLE)
            clip_disable(0);
        LanmuxHost::TearDown();
    }
    // Several tests compare with absolute counts, so they depend on the counters starting at zero
    // in every test; others save a value first and check the difference.
    uint32_t st(int n) const { return clip_stats[0][n]; }
    // The unit is a tenth of a second: tick(600) is one minute and tick(11) gets just past a
    // one-second timer. The clock moves first, then the work that became due is run.
    void tick(int tenths)
    {
        host_clock_advance(tenths * (hz / 10));
        host_run_pending();
    }
    void lock() { mutex_enter(&sc->lock); }
    void unlock() { mutex_exit(&sc->lock); }

    /* a client (or the server) with the link up; a client is made READY by the confirm of its server call */
    void up(int server)
    {
        c->srv_ip = 0x0a000001;
        c->srv_mask = 0xffffff00;
        c->own_ip = server ? 0x0a000001 : 0x0a000002;
        memcpy(c->srv_atm_addr, kSrvAtm, 20);
        ASSERT_EQ(clip_init(0, 0), 0);
        lock();
        clip_net_up(0, server ? kSrvAtm : kOwnAtm);
        unlock();
        if (server) {
            ASSERT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_READY));
            return;
        }
        ASSERT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_ARP_SERVER_UP));
        tick(11); /* the server-connection timer creates the server's entries and calls it */
        lock();
        clip_atm_t *a = clip_atm_find(0, kSrvAtm);
        unlock();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(st(CS_CONN_REQ), 1u);
        // The index of the address's table entry serves as the connection id, which is how a
        // confirm finds the entry its call was made for. VCI 40 is the server VCC in all client
        // tests.
        confirm(clip_atm_index(0, a), 40);
        ASSERT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_READY));
        ASSERT_EQ(c->srv_vci, 40);
    }
    /* an indication from the daemon: cmd, connection id and what fill sets */
    template <typename F> static void indicate(uint32_t cmd, uint32_t conn, F fill)
    {
        mblk_t *mp = allocb(API_IND_MSG_SIZE, BPRI_MED);
        memset(mp->b_wptr, 0, API_IND_MSG_SIZE);
        auto *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
        m->cmd = cmd;
        m->suId = conn;
        fill(m);
        mp->b_wptr += API_IND_MSG_SIZE;
        clip_uni_indication(mp);
    }
    void confirm(uint32_t conn, uint16_t vci)
    {
        indicate(API_CON_CFM, conn, [&](ApiMsg *m) {
            m->spId = 7;
            m->u.conCfm.conId.vci = vci;
        });
    }
    /* an incoming LLC call from addr on vci */
    void call_in(const uint8_t *addr, uint16_t vci, uint32_t daemon_id)
    {
        // The connection id is 0 because the interface has no entry for the call yet. The daemon's
        // own id travels in spId and ends up as the VCC's conn_id, which the incoming-call test
        // checks.
        indicate(API_CON_IND, 0, [&](ApiMsg *m) {
            m->spId = daemon_id;
            m->u.conReq.blli.flags = BLLI_L2;
            m->u.conReq.blli.l2 = 0x0C;
            atmInitAddrIe(addr, &m->u.conReq.cgPty, 20);
            m->u.conReq.conId.vci = vci;
        });
    }
    // An address can have several VCCs, so the release names both the entry, through conn, and the
    // VCI that goes away.
    void release_in(uint32_t conn, uint16_t vci)
    {
        indicate(API_REL_IND, conn, [&](ApiMsg *m) { m->vci = vci; });
    }
    /* a PVC to ip on vci bound as IP1577_PVCADD binds it (lock held) */
    void bind_pvc(uint32_t ip, uint16_t vci)
    {
        uint8_t key[6];
        key_of(ip, key);
        ipmac_t *m;
        ASSERT_EQ(ipmac_findnew(0, key, &m), 2);
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        ASSERT_NE(v, nullptr);
        m->state = IPMAC_ACTIVE;
        m->flags = IPMAC_PVC;
        // ipmac_findnew hands out entries with a lifetime already set; a PVC entry gets 0 instead,
        // and the ageing tests expect it to stay.
        m->minutes = 0;
        // For a PVC, atm_ptr is the VCC itself, while the SVC entries in these tests point to a
        // clip_atm_t. The flags tell which of the two it is, so they must be set to match.
        m->atm_ptr = v;
        v->vcc_type = VC_1577_PVC_LLC;
        v->origin = VCC_ORIG_PVC;
        // The link goes both ways: the VCC leads back to its ATMARP entry. pvc_cnt is raised by
        // hand since no management request did it.
        v->atm_ent = m;
        c->pvc_cnt++;
    }
    bool has_pvc(uint32_t ip, uint16_t vci)
    {
        lock();
        ipmac_t *m = ipmac_find_ip(0, ip);
        // Finding the entry is not enough: it must still be marked as a PVC and point to the VCC
        // that is hashed under the VCI now, so an entry left behind by a closed VCC fails.
        bool ok = m && m->flags == IPMAC_PVC && m->atm_ptr == atm_vcc_findhash(0, vci);
        unlock();
        return ok;
    }
    /* a DL_UNITDATA_REQ-less raw frame to the pseudo address of ip */
    static mblk_t *ip_frame(uint32_t ip)
    {
        // 14 bytes of Ethernet header and 40 of payload. The next hop is carried in the
        // destination address, so 0x0a000009 becomes 00-00-0A-00-00-09, and the payload can stay
        // zero. Byte 13 is left zero too, which completes type 0x0800.
        mblk_t *mp = allocb(14 + 40, BPRI_MED);
        memset(mp->b_wptr, 0, 54);
        mp->b_wptr[2] = static_cast<uint8_t>(ip >> 24);
        mp->b_wptr[3] = static_cast<uint8_t>(ip >> 16);
        mp->b_wptr[4] = static_cast<uint8_t>(ip >> 8);
        mp->b_wptr[5] = static_cast<uint8_t>(ip);
        mp->b_wptr[12] = 0x08;
        mp->b_wptr += 54;
        return mp;
    }
    static void key_of(uint32_t ip, uint8_t *key)
    {
        uint8_t b[4];
        clip_ip_bytes(ip, b);
        clip_key(b, key);
    }
};

/* a request in wire form: hdr fields, then the fields back to back */
std::vector<uint8_t> arp_wire(uint8_t shtl, uint8_t sstl, uint16_t op, uint8_t spln, uint8_t thtl, uint8_t tstl,
                              uint8_t tpln)
{
    // The 12-byte header is followed by source number, source subaddress, source protocol address
    // and the same three for the target. A field of length 0 takes no room, so the usual request
    // is 12 + 20 + 4 + 4 = 40 bytes.
    std::vector<uint8_t> w = {
        0, 19, 8, 0, shtl, sstl, static_cast<uint8_t>(op >> 8), static_cast<uint8_t>(op), spln, thtl, tstl, tpln};
    // The mask drops the type bit: 0x40 & 63 is 0 bytes and 0x54 & 63 is 20. Bytes count up from
    // 0x40 in each field, so a value shows its position within the field.
    for (int n : {shtl & 63, sstl & 63, static_cast<int>(spln), thtl & 63, tstl & 63, static_cast<int>(tpln)})
        for (int i = 0; i < n; i++)
            w.push_back(static_cast<uint8_t>(0x40 + i));
    return w;
}

TEST_F(Clip, ArpUnpackingChecksEveryLength)
{
    struct {
        // The lengths go into the header exactly as given and arp_wire supplies that many bytes.
        // Apart from the row that cuts a byte, a refusal is therefore due to the field values and
        // not to missing data.
        uint8_t shtl, sstl;
        uint16_t op;
        uint8_t spln, thtl, tstl, tpln;
        int cut; /* bytes removed from the end */
        int ok;
        const char *why;
    } cases[] = {
        {20, 0x40, 1, 4, 0, 0x40, 4, 0, 1, "a request"},
        {20, 0x40, 8, 4, 20, 0x40, 0, 0, 1, "an InATMARP request"},
        {0x54, 0x40, 1, 4, 0, 0x40, 4, 0, 0, "E.164 source number"},
        {19, 0x40, 1, 4, 0, 0x40, 4, 0, 0, "source number of 19 bytes"},
        {20, 0x05, 1, 4, 0, 0x40, 4, 0, 1, "sstl 0x05: a warning only"},
        {20, 0x15, 1, 4, 0, 0x40, 4, 0, 0, "subaddress longer than its 20-byte slot"},
        {20, 0x40, 3, 4, 0, 0x40, 4, 0, 0, "operation 3"},
        {20, 0x40, 1, 5, 0, 0x40, 4, 0, 0, "spln 5"},
        {20, 0x40, 8, 4, 16, 0x40, 0, 0, 0, "target number of 16 bytes"},
        {20, 0x40, 8, 4, 63, 0x40, 0, 0, 0, "target number of 63 bytes"},
        {20, 0x40, 1, 4, 0, 0x40, 6, 0, 0, "tpln 6"},
        {20, 0x40, 1, 4, 0, 0x40, 4, 1, 0, "a packet shorter than its fields"},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> w = arp_wire(k.shtl, k.sstl, k.op, k.spln, k.thtl, k.tstl, k.tpln);
        // The last row turns a 40-byte request into 39 bytes, one less than its header announces.
        w.resize(w.size() - static_cast<size_t>(k.cut));
        atmarp_pkt_t a;
        EXPECT_EQ(clip_ARP_unpack(w.data(), w.size(), &a), k.ok ? 0 : -1) << k.why;
        if (k.ok && k.shtl == 20) {
            // The last byte of the source number is 0x53, which proves that all 20 bytes were
            // taken from the right place.
            EXPECT_EQ(a.sha[19], 0x40 + 19) << k.why;
        }
    }
    // Both lines must be in the log, although the first belongs to a packet that was accepted and
    // the second to one that was refused.
    EXPECT_NE(log().find("clip_ARP_to_local: ar$sstl - 0x5 Needs E.164 Type"), std::string::npos);
    EXPECT_NE(log().find("clip_ARP_to_local: ar$shtl is E.164 Type 0x54"), std::string::npos);

    /* packing gives back the wire form */
    std::vector<uint8_t> w = arp_wire(20, 0x40, 1, 4, 0, 0x40, 4);
    atmarp_pkt_t a;
    ASSERT_EQ(clip_ARP_unpack(w.data(), w.size(), &a), 0);
    uint8_t out[128];
    ASSERT_EQ(clip_ARP_pack(&a, out, sizeof out), w.size());
    EXPECT_EQ(memcmp(out, w.data(), w.size()), 0);
}

TEST_F(Clip, TablesProbeOnCollisionsAndSkipFreedSlots)
{
    ASSERT_EQ(clip_init(0, 1), 0); /* the ATMARP table only */
    lock();
    uint8_t k1[6], k2[6], k3[6];
    key_of(0x0a000005, k1);
    key_of(0x0a000005 + CLIP_TBL_ENTRIES, k2); /* the same home slot */
    key_of(0x0a000005 + 2 * CLIP_TBL_ENTRIES, k3);
    ipmac_t *m1, *m2, *m3;
    // A result of 2 means a new entry was made; the ATM table's counterpart below returns 1 when
    // the address was there already.
    EXPECT_EQ(ipmac_findnew(0, k1, &m1), 2);
    m1->state = IPMAC_ACTIVE;
    EXPECT_EQ(ipmac_findnew(0, k2, &m2), 2);
    m2->state = IPMAC_ACTIVE;
    // The home slot is taken, so the entry goes into the next one. That took two probes, and
    // ip_mac_bkt, the limit for later lookups, becomes 2.
    EXPECT_EQ(m2, m1 + 1);
    EXPECT_EQ(c->ip_mac_bkt, 2u);
    EXPECT_EQ(ipmac_findnew(0, k3, &m3), 2);
    m3->state = IPMAC_ACTIVE;
    EXPECT_EQ(c->ip_mac_bkt, 3u) << "the probe limit grows to the probe that found room";
    // This empties the home slot of all three keys. Lookups for k2 and k3 must go on past it,
    // which works because the limit of 3 is kept.
    ipmac_free(0, m1);
    EXPECT_EQ(ipmac_find(0, k2), m2) << "a freed slot inside the run is skipped";
    EXPECT_EQ(ipmac_find(0, k3), m3);
    EXPECT_EQ(st(CS_ARP_ENTRIES), 2u);
    unlock();
    // The ATM address table exists only with config 0, so the interface is initialised again
    // before the second half.
    ASSERT_EQ(clip_init(0, 0), 0);
    lock();
    /* ATM entries never take slots 0-2: their indexes are special connection ids */
    uint8_t addr[20] = {0x47};
    clip_atm_t *a;
    ASSERT_EQ(clip_atm_findnew(0, addr, &a), 2); /* bytes 16-19 zero: home slot 0 */
    // Home slot 0 and the two after it are reserved, so the first entry lands in slot 3.
    EXPECT_EQ(clip_atm_index(0, a), 3u);
    EXPECT_EQ(clip_atm_findnew(0, addr, &a), 1);
    unlock();
}

TEST_F(Clip, ClientHoldsOnePacketAndAsksOnceASecond)
{
    up(0);
    uint32_t dst = 0x0a000009;
    mblk_t *first = ip_frame(dst);
    // iplkp returns 2 when it keeps the packet, 1 when it sent it and 0 when it dropped it. A held
    // packet belongs to the entry from then on, so the test does not free it.
    EXPECT_EQ(iplkp(0, first->b_rptr, first), 2) << "held";
    EXPECT_EQ(st(CS_ARP_REQ_TX), 1u);
    mblk_t *second = ip_frame(dst);
    EXPECT_EQ(iplkp(0, second->b_rptr, second), 2);
    EXPECT_EQ(st(CS_ARP_REQ_TX), 1u) << "no second request within a second";
    // Both packets count as queued, although the entry has room for one and the first is gone.
    EXPECT_EQ(st(CS_TX_QUEUED_ARP), 2u);
    lock();
    uint8_t key[6];
    key_of(dst, key);
    ipmac_t *m = ipmac_find(0, key);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->held, second) << "the newer packet replaced the older";
    unlock();
    // 1.1 seconds, just over the limit of one request a second for an address.
    tick(11);
    mblk_t *third = ip_frame(dst);
    EXPECT_EQ(iplkp(0, third->b_rptr, third), 2);
    EXPECT_EQ(st(CS_ARP_REQ_TX), 2u) << "a new request after more than a second";

    mblk_t *bc = ip_frame(dst);
    // The lowest bit of the first destination byte marks a group address, for which there is
    // nothing to resolve.
    bc->b_rptr[0] = 0x01;
    EXPECT_EQ(iplkp(0, bc->b_rptr, bc), 0);
    EXPECT_EQ(st(CS_TX_DISCARD), 1u) << "a group next hop is discarded and counted";

    /* an ATMARP reply that comes on another VCC than the server's is not applied */
    lock();
    uint8_t ip[4];
    clip_ip_bytes(dst, ip);
    atm_vcc_t *v = atm_vcc_newhash(0, 41);
    v->vcc_type = VC_1577_LLC;
    std::vector<uint8_t> w = {0xAA, 0xAA, 3, 0, 0, 0, 8, 6};
    std::vector<uint8_t> r = arp_wire(20, 0x40, 2, 4, 20, 0x40, 4);
    // The sender's protocol address follows the 12-byte header and the 20-byte number. It is set
    // to the address being resolved, since otherwise the reply would answer a different question
    // and leave the entry alone on either VCC.
    memcpy(&r[12 + 20], ip, 4); /* spa */
    w.insert(w.end(), r.begin(), r.end());
    // The stranger's VCC has to go first. Once the reply on VCI 40 is applied, the entry has left
    // ARPRESP and a wrongly accepted reply could no longer be told apart.
    for (uint16_t vci : {41, 40}) {
        mblk_t *mp = allocb(w.size(), BPRI_MED);
        memcpy(mp->b_wptr, w.data(), w.size());
        mp->b_wptr += w.size();
        clip_ARP_rx(0, mp, vci);
        EXPECT_EQ(m->state, vci == 41 ? IPMAC_ARPRESP : IPMAC_WAITVCC) << "reply on VCI " << vci;
    }
    // One call was made to the server in up(), the other goes to the address from the reply, 0x40
    // to 0x53.
    EXPECT_EQ(st(CS_CONN_REQ), 2u) << "the answer asked for a call to the new ATM address";
    unlock();
}

TEST_F(Clip, ServerNeverResolvesOnTransmitAndKeepsItsOwnEntry)
{
    up(1);
    mblk_t *mp = ip_frame(0x0a000009);
    EXPECT_EQ(iplkp(0, mp->b_rptr, mp), 0);
    EXPECT_EQ(st(CS_ARP_REQ_TX), 0u);
    EXPECT_EQ(st(CS_ARP_ENTRIES), 1u) << "only the server's own entry";
    // Fifteen minutes is well beyond the 6-minute life of a server's entries, so an own entry that
    // aged would be gone.
    for (int minute = 0; minute < 15; minute++)
        tick(600);
    lock();
    ipmac_t *own = ipmac_find_ip(0, 0x0a000001);
    ASSERT_NE(own, nullptr) << "the server's own entry never ages";
    EXPECT_EQ(own->state, IPMAC_ACTIVE);
    unlock();
}

TEST_F(Clip, ClientAgeingReverifiesAtTwoAndOneMinutesAndFreesAtZero)
{
    up(0);
    lock();
    ipmac_t *srv = ipmac_find_ip(0, 0x0a000001);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->state, IPMAC_ACTIVE);
    // up() takes just over a second, so no minute has been counted yet. The ticks below take the
    // entry through 3, 2, 1 and 0.
    EXPECT_EQ(srv->minutes, 4u);
    uint8_t key[6];
    key_of(0x0a000007, key);
    ipmac_t *unresolved;
    ASSERT_EQ(ipmac_findnew(0, key, &unresolved), 2);
    // ARPRESP stands for a request still waiting for its reply; the first minute tick removes such
    // an entry whatever time it has left.
    unresolved->state = IPMAC_ARPRESP;
    unresolved->flags = IPMAC_SVC;
    unlock();
    // The client may already have sent requests while coming up, so the checks count from here.
    uint32_t req0 = st(CS_ARP_REQ_TX);
    tick(600);
    lock();
    EXPECT_EQ(ipmac_find(0, key), nullptr) << "an unresolved entry never survives a tick";
    EXPECT_EQ(srv->minutes, 3u);
    unlock();
    tick(600);
    EXPECT_EQ(srv->state, IPMAC_VERIFY);
    EXPECT_EQ(st(CS_ARP_REQ_TX), req0 + 1) << "re-verified at 2 minutes left";
    tick(600);
    EXPECT_EQ(st(CS_ARP_REQ_TX), req0 + 2) << "and at 1";
    tick(600);
    lock();
    // The slot has been given back, so the entry is looked up by address again and srv is no
    // longer used.
    EXPECT_EQ(ipmac_find_ip(0, 0x0a000001), nullptr) << "freed at 0 without an answer";
    unlock();
}

TEST_F(Clip, IdleLlcSvcIsReleasedAfterTwentyMinutes)
{
    up(0);
    lock();
    uint8_t peer[20] = {0x47, 1, 2, 3};
    peer[19] = 9;
    clip_atm_t *a;
    ASSERT_EQ(clip_atm_findnew(0, peer, &a), 2);
    unlock();
    // A confirm for the new entry's index is enough to give it a VCC; no call has to be placed
    // first.
    confirm(clip_atm_index(0, a), 50);
    ASSERT_NE(atm_vcc_findhash(0, 50), nullptr);
    uint32_t rel0 = st(CS_RELEASE_REQ);
    // Nothing is sent on the VCC, so 19 ticks leave it one minute and the next one releases it.
    for (int minute = 0; minute < 19; minute++)
        tick(600);
    EXPECT_NE(atm_vcc_findhash(0, 50), nullptr);
    tick(600);
    EXPECT_EQ(atm_vcc_findhash(0, 50), nullptr) << "released after 20 idle minutes";
    EXPECT_EQ(st(CS_RELEASE_REQ), rel0 + 1);
    // VCI 40 has been unused for at least as long, which shows that the server VCC is exempt from
    // idle release.
    EXPECT_NE(atm_vcc_findhash(0, 40), nullptr) << "the server VCC stays";
}

TEST_F(Clip, ConfirmInInitFreesItsVccAndReleasesTheCall)
{
    ASSERT_EQ(clip_init(0, 0), 0);
    ASSERT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_INIT));
    // No link has come up, so no call can be waiting for this confirm. The VCC must not stay in
    // the hash, and the daemon has to be told to drop the call.
    confirm(5, 60);
    EXPECT_EQ(atm_vcc_findhash(0, 60), nullptr);
    EXPECT_EQ(st(CS_RELEASE_REQ), 1u);
}

TEST_F(Clip, LinkDownFreesTheSvcEntriesAndKeepsPvcs)
{
    up(0);
    ASSERT_NE(atm_vcc_findhash(0, 40), nullptr);
    lock();
    clip_netdown(0);
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_INIT));
    EXPECT_EQ(atm_vcc_findhash(0, 40), nullptr) << "no release will come for it: freed and closed";
    EXPECT_EQ(c->srv_vci, 0);
    EXPECT_EQ(st(CS_NET_DOWN), 1u);
    // A repeated link-down must not count again, so the counter shows transitions and not calls.
    clip_netdown(0);
    EXPECT_EQ(st(CS_NET_DOWN), 1u) << "INIT with the link down counts nothing";
    unlock();
}

TEST_F(Clip, LocalArpAnswerAndItsRefusals)
{
    /* an ARP request from IP for 10.1.2.3 as DL_UNITDATA_REQ */
    mblk_t *mp = allocb(DL_UNITDATA_REQ_SIZE + 8, BPRI_MED);
    DB_TYPE(mp) = M_PROTO;
    mp->b_wptr += DL_UNITDATA_REQ_SIZE + 8;
    mblk_t *d = allocb(28, BPRI_MED);
    const uint8_t arp[28] = {0,  1, 8, 0, 6, 4, 0, 1, 2, 0, 0,  0, 0x0b, 0x10,
                             10, 1, 2, 4, 0, 0, 0, 0, 0, 0, 10, 1, 2,    3};
    memcpy(d->b_wptr, arp, 28);
    d->b_wptr += 28;
    mp->b_cont = d;
    // lanmux_arp takes over the request, and the answer it returns belongs to the caller, who
    // frees it below.
    mblk_t *ans = lanmux_arp(mp);
    ASSERT_NE(ans, nullptr);
    auto *ind = reinterpret_cast<dl_unitdata_ind_t *>(ans->b_rptr);
    EXPECT_EQ(ind->dl_primitive, static_cast<uint32_t>(DL_UNITDATA_IND));
    const uint8_t pseudo[6] = {0, 0, 10, 1, 2, 3};
    // The indication's fixed part is 24 bytes and each address with its SAP takes 8, so the source
    // starts at byte 32.
    EXPECT_EQ(memcmp(ans->b_rptr + 32, pseudo, 6), 0) << "source 00-00-0A-01-02-03";
    const uint8_t *a = ans->b_cont->b_rptr;
    // Byte 7 is the low half of the operation, 2 for a reply. The sender fields must hold the
    // address that was asked for: its pseudo MAC at 8 and its IP address at 14.
    EXPECT_EQ(a[7], 2);
    EXPECT_EQ(memcmp(a + 8, pseudo, 6), 0);
    EXPECT_EQ(memcmp(a + 14, pseudo + 2, 4), 0);
    freemsg(ans);

    /* gratuitous, short and non-Ethernet requests get no answer */
    for (int k = 0; k < 3; k++) {
        // These requests are raw frames with a 14-byte header. Case 0 asks for the sender's own
        // address, case 1 is one byte short of 28, and case 2 gives a hardware address length of 8
        // instead of 6.
        mblk_t *r = allocb(14 + 28, BPRI_MED);
        memset(r->b_wptr, 0, 14);
        memcpy(r->b_wptr + 14, arp, 28);
        if (k == 0)
            memcpy(r->b_wptr + 14 + 24, arp + 14, 4);
        if (k == 2)
            r->b_wptr[14 + 4] = 8;
        r->b_wptr += k == 1 ? 14 + 27 : 14 + 28;
        EXPECT_EQ(lanmux_arp(r), nullptr) << k;
    }
}

TEST_F(Clip, TableReaderPagesThroughTheAtmarpTable)
{
    alignas(4) uint8_t buf[16 + 56 * 4] = {};
    auto *r = reinterpret_cast<req_param_t *>(buf);
    // Every request starts from a cleared buffer, so rows and results of the one before cannot
    // satisfy a check.
    auto ask = [&](int nrow, int rowm, int size) {
        memset(buf, 0, sizeof buf);
        r->prim = DAI_CLIP_INFO;
        r->type = GET_IP_TBL;
        r->NRow = static_cast<uint16_t>(nrow);
        r->RowM = static_cast<uint16_t>(rowm);
        r->size = static_cast<uint16_t>(size);
        dai_request(r);
        return r->resp_status;
    };
    EXPECT_EQ(ask(1, 1, 72), 160) << "never initialised";
    ASSERT_EQ(clip_init(0, 1), 0);
    lock();
    for (uint32_t ip : {0x0a000010u, 0x0a000011u, 0x0a000012u, 0x0a000013u, 0x0a000014u}) {
        uint8_t key[6];
        key_of(ip, key);
        ipmac_t *m;
        ASSERT_EQ(ipmac_findnew(0, key, &m), 2);
        m->state = IPMAC_ACTIVE;
        m->flags = IPMAC_SVC;
    }
    unlock();
    // Three rows need 16 + 3 * 56 = 184 bytes, more than the 150 offered. The request is refused
    // as a whole, with no partial page, and both row fields come back as 0.
    EXPECT_EQ(ask(3, 1, 150), 105);
    EXPECT_EQ(r->RowM, 0);
    EXPECT_EQ(r->NRow, 0);
    std::vector<uint32_t> seen;
    int rowm = 1;
    // RowM is where the page starts on the way in and where the next one starts on the way out.
    // Five rows at two a page take three rounds; the fourth allows for an empty last page, and the
    // reader may end with that or with RowM back at 1.
    for (int chunk = 0; chunk < 4; chunk++) {
        ASSERT_EQ(ask(2, rowm, 16 + 56 * 2), 0);
        if (r->NRow == 0)
            break;
        // The size returned covers the rows delivered, not those asked for: 72 bytes for a page
        // with one row.
        EXPECT_EQ(r->SzIO, 16 + 56 * r->NRow);
        for (int i = 0; i < r->NRow; i++) {
            ip_tbl_t row;
            memcpy(&row, buf + 16 + 56 * i, sizeof row);
            // The last byte of the key is the last byte of the IP address, enough to tell the five
            // entries apart and check their order.
            seen.push_back(static_cast<uint32_t>(row.key[5]));
        }
        rowm = r->RowM;
        if (rowm == 1)
            break;
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
    EXPECT_EQ(ask(2, 1000, 16 + 56 * 2), 0) << "a resume position behind the last entry";
    EXPECT_EQ(r->NRow, 0);
    EXPECT_EQ(r->RowM, 1000);
    memset(buf, 0, 16);
    r->prim = DAI_CLIP_INFO;
    r->type = GET_IP_TBL_NROWS;
    r->size = 16;
    dai_request(r);
    EXPECT_EQ(r->NRow, 5);
    EXPECT_EQ(r->RowM, 1);
    clip_disable(0);
    EXPECT_EQ(clip_disable(0), 160) << "CLIP_DISABLE twice: 0, then 160";
}

TEST_F(Clip, PvcPacketIsCopiedToPromiscuousStreamsOfLink16)
{
    ASSERT_EQ(clip_init(0, 1), 0);
    /* a PVC bound as IP1577_PVCADD binds it */
    lock();
    uint8_t key[6];
    key_of(0x0a000009, key);
    ipmac_t *m;
    ASSERT_EQ(ipmac_findnew(0, key, &m), 2);
    atm_vcc_t *v = atm_vcc_newhash(0, 100);
    m->state = IPMAC_ACTIVE;
    m->flags = IPMAC_PVC;
    m->atm_ptr = v;
    v->vcc_type = VC_1577_PVC_LLC;
    v->atm_ent = m;
    unlock();

    kstr_t *snoop = open_dev("lanmux");
    // Sends one DLPI primitive and reads its acknowledgement. The acknowledgement must be taken
    // off the stream, or the read after the transmit would return it instead of the copied packet.
    auto dl = [&](const void *p, int n) {
        ASSERT_EQ(kstr_putmsg(snoop, p, n, nullptr, -1, 0), 0);
        host_run_pending();
        uint8_t ack[256];
        int cl = 0, dlen = 0, t = 0;
        ASSERT_EQ(kstr_getmsg(snoop, ack, sizeof ack, &cl, nullptr, 0, &dlen, &t), 0);
    };
    dl_attach_req_t at = {DL_ATTACH_REQ, 16};
    dl(&at, sizeof at);
    dl_bind_req_t bd = {DL_BIND_REQ, 0x0800, 0, 1, 0, 0};
    dl(&bd, sizeof bd);
    dl_promiscon_req_t pr = {DL_PROMISCON_REQ, DL_PROMISC_PHYS};
    dl(&pr, sizeof pr);
    ASSERT_TRUE(sc->promisc[LANMUX_CLIP_LINK] & 1u);

    uint32_t out0 = sc->opackets[LANMUX_CLIP_LINK];
    mblk_t *mp = ip_frame(0x0a000009);
    EXPECT_EQ(iplkp(0, mp->b_rptr, mp), 1) << "a PVC carries traffic in INIT";
    EXPECT_EQ(sc->opackets[LANMUX_CLIP_LINK], out0 + 1);
    EXPECT_EQ(atm_vcc_findhash(0, 100)->tx_pkts, 1u);
    // The copy reaches the snooping stream only when the queued work runs.
    host_run_pending();
    uint8_t ctl[64], data[128];
    int cl = 0, dlen = 0, t = 0;
    ASSERT_EQ(kstr_getmsg(snoop, ctl, sizeof ctl, &cl, data, sizeof data, &dlen, &t), 0);
    // 24 bytes of indication and two addresses of 8 bytes each, six of MAC and two of SAP; the
    // destination's SAP is therefore at byte 30.
    ASSERT_GE(cl, 40);
    dl_unitdata_ind_t ind;
    memcpy(&ind, ctl, sizeof ind);
    EXPECT_EQ(ind.dl_primitive, static_cast<uint32_t>(DL_UNITDATA_IND));
    const uint8_t zero[6] = {};
    EXPECT_EQ(memcmp(ctl + 24, zero, 6), 0) << "zero destination";
    EXPECT_EQ(memcmp(ctl + 32, zero, 6), 0) << "zero source";
    uint16_t type;
    memcpy(&type, ctl + 30, 2);
    EXPECT_EQ(type, 0x0800);
    // The frame was 54 bytes; without its 14-byte Ethernet header 40 remain.
    EXPECT_EQ(dlen, 40) << "the IP packet, without LLC/SNAP";
    kstr_close(snoop);
}

TEST_F(Clip, ServerReverifiesItsClientsByInatmarp)
{
    up(1);
    lock();
    uint8_t peer[20] = {0x47, 1, 2, 3};
    peer[19] = 7;
    clip_atm_t *a;
    ASSERT_EQ(clip_atm_findnew(0, peer, &a), 2);
    atm_vcc_t *v = atm_vcc_newhash(0, 70);
    v->vcc_type = VC_1577_LLC;
    v->atm_ent = a;
    // The VCC must be on the address's list as well as point to it, because the server sends its
    // InATMARP requests over the VCCs of the address.
    clip_atm_add_vcc(a, v);
    uint8_t key[6];
    key_of(0x0a000005, key);
    ipmac_t *m;
    ASSERT_EQ(ipmac_findnew(0, key, &m), 2);
    m->state = IPMAC_ACTIVE;
    m->flags = IPMAC_SVC;
    m->atm_ptr = a;
    EXPECT_EQ(m->minutes, 6u) << "entries live 6 minutes on a server";
    unlock();
    uint32_t inarp0 = st(CS_INARP_REQ_TX);
    // Four ticks bring the lifetime from 6 minutes to 2, where re-verification starts.
    for (int minute = 0; minute < 4; minute++)
        tick(600);
    EXPECT_EQ(m->state, IPMAC_VERIFY) << "at 2 minutes left";
    uint32_t asked = st(CS_INARP_REQ_TX);
    EXPECT_GE(asked, inarp0 + 1);
    EXPECT_TRUE(v->origin & CLIP_VCC_INARP) << "the InATMARP timer asks again every 10 s until an answer";
    tick(600);
    // One more minute at an interval of 10 seconds makes at least six further requests.
    EXPECT_GE(st(CS_INARP_REQ_TX), asked + 6);
    tick(600);
    lock();
    EXPECT_EQ(ipmac_find(0, key), nullptr) << "no answer: freed";
    EXPECT_NE(ipmac_find_ip(0, 0x0a000001), nullptr) << "the server's own entry stays";
    unlock();
}

TEST_F(Clip, PvcOnlyModeStaysInInitAndPvcsOutliveEveryReset)
{
    ASSERT_EQ(clip_init(0, 1), 0);
    lock();
    bind_pvc(0x0a000009, 100);
    clip_net_up(0, kOwnAtm);
    unlock();
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_INIT)) << "link up changes nothing but net_up";
    EXPECT_EQ(c->net_up, 1u);
    // Or-ing the three flags gives 0 only when ageing, InATMARP and server-connection timers are
    // all off.
    EXPECT_EQ(c->age_on | c->inarp_on | c->srv_on, 0u) << "no timer runs";
    EXPECT_EQ(c->ip_atm_tbl, nullptr);
    lock();
    clip_uni_app_disconn(0);
    unlock();
    EXPECT_EQ(st(CS_APP_DISCONN), 0u) << "daemon loss in PVC-only mode changes nothing";
    EXPECT_TRUE(has_pvc(0x0a000009, 100));

    /* the same PVC through a client's life: READY, ageing, a second CLIP_INIT, link down, daemon loss */
    c->net_up = 0;
    // net_up is cleared first because clip_init does the role set-up at once when the link is up,
    // as the second CLIP_INIT below shows; up() wants to raise the link itself.
    up(0);
    EXPECT_TRUE(has_pvc(0x0a000009, 100)) << "CLIP_INIT with config 0 keeps it";
    uint8_t peer[20] = {0x47, 9, 9, 9};
    peer[19] = 3;
    lock();
    clip_atm_t *a;
    ASSERT_EQ(clip_atm_findnew(0, peer, &a), 2);
    unlock();
    // Six minutes outlast the 4-minute life of a client's resolved entries, so the PVC did not
    // survive by chance.
    for (int minute = 0; minute < 6; minute++)
        tick(600);
    EXPECT_TRUE(has_pvc(0x0a000009, 100)) << "PVC entries never age";
    ASSERT_NE(atm_vcc_findhash(0, 40), nullptr);
    // Initialising again drops what signalling built, the SVCs and the ATM table, but not what
    // management configured.
    ASSERT_EQ(clip_init(0, 0), 0) << "a second CLIP_INIT on a running interface";
    EXPECT_EQ(atm_vcc_findhash(0, 40), nullptr) << "its SVCs released";
    EXPECT_EQ(c->srv_vci, 0);
    lock();
    EXPECT_EQ(clip_atm_find(0, peer), nullptr) << "the ATM table emptied";
    EXPECT_EQ(clip_atm_find(0, kSrvAtm), nullptr);
    unlock();
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_ARP_SERVER_UP)) << "the link is still up: role set-up again";
    EXPECT_TRUE(has_pvc(0x0a000009, 100));
    lock();
    clip_netdown(0);
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_INIT));
    unlock();
    EXPECT_TRUE(has_pvc(0x0a000009, 100)) << "link down keeps PVCs";
    lock();
    clip_uni_app_disconn(0);
    unlock();
    EXPECT_EQ(st(CS_APP_DISCONN), 0u) << "daemon loss in INIT counts nothing";
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_INIT));
    lock();
    clip_net_up(0, kOwnAtm);
    unlock();
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_ARP_SERVER_UP)) << "link up again: the role set-up";
    EXPECT_TRUE(has_pvc(0x0a000009, 100));
    // After resets, link loss and daemon loss, disabling is what finally takes the PVC away.
    EXPECT_EQ(clip_disable(0), 0);
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr) << "CLIP_DISABLE closes the PVCs";
    EXPECT_EQ(c->pvc_cnt, 0u);
}

TEST_F(Clip, IncomingCallsAndTheirReleases)
{
    c->srv_ip = c->own_ip = 0x0a000001; /* a server still waiting for its link */
    ASSERT_EQ(clip_init(0, 0), 0);
    uint8_t caller[20] = {0x47, 1, 2, 3};
    caller[19] = 5;
    call_in(caller, 60, 11);
    EXPECT_EQ(atm_vcc_findhash(0, 60), nullptr) << "not READY: rejected, nothing kept";
    lock();
    EXPECT_EQ(clip_atm_find(0, caller), nullptr);
    unlock();
    EXPECT_EQ(st(CS_CONN_IND), 1u);

    up(1);
    /* an ATMARP entry that waits for a call to the caller's address */
    lock();
    clip_atm_t *a;
    ASSERT_EQ(clip_atm_findnew(0, caller, &a), 2);
    uint8_t key[6];
    key_of(0x0a000005, key);
    ipmac_t *m;
    ASSERT_EQ(ipmac_findnew(0, key, &m), 2);
    m->state = IPMAC_WAITVCC;
    m->flags = IPMAC_SVC;
    m->atm_ptr = a;
    m->held = ip_frame(0x0a000005);
    unlock();
    // The caller's address is already in the table with an entry waiting for a VCC. The incoming
    // call serves that entry, so no call of our own is needed, and the held packet goes out on it.
    call_in(caller, 61, 12);
    atm_vcc_t *v1 = atm_vcc_findhash(0, 61);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->atm_ent, a) << "the known address's entry is shared";
    EXPECT_TRUE(v1->origin & CLIP_VCC_INARP) << "InATMARP asks the caller's address";
    EXPECT_EQ(v1->conn_id, 12u);
    // A new VCC starts with its full idle allowance.
    EXPECT_EQ(v1->idle_cnt, CLIP_IDLE_MIN);
    EXPECT_EQ(m->state, IPMAC_ACTIVE) << "the waiting entry becomes Active at once";
    EXPECT_EQ(m->held, nullptr) << "its held packet sent";
    EXPECT_EQ(v1->tx_pkts, 1u);
    call_in(caller, 62, 13);
    ASSERT_NE(atm_vcc_findhash(0, 62), nullptr);
    EXPECT_EQ(a->vcc, v1);
    EXPECT_EQ(v1->vcc_next, atm_vcc_findhash(0, 62)) << "appended to the address's list";
    // The index is saved now because the entry is freed further down, while the late release still
    // has to name it.
    uint32_t idx = clip_atm_index(0, a);
    EXPECT_GE(idx, static_cast<uint32_t>(CLIP_FIRST_CALL_SLOT)) << "slots 0-2 never carry a call";

    // v1 heads the list, so this also checks that the second VCC takes its place and keeps the
    // address alive. v1 must not be used after this.
    release_in(idx, 61);
    EXPECT_EQ(atm_vcc_findhash(0, 61), nullptr);
    EXPECT_EQ(m->state, IPMAC_ACTIVE) << "one VCC left: the entry stays";
    release_in(idx, 62);
    EXPECT_EQ(atm_vcc_findhash(0, 62), nullptr);
    lock();
    EXPECT_EQ(ipmac_find(0, key), nullptr) << "the last VCC gone: its ATMARP entries freed";
    EXPECT_EQ(clip_atm_find(0, caller), nullptr);
    unlock();
    uint32_t rel = st(CS_REL_IND);
    // The entry and VCC are both gone. A release can cross with our own clean-up, so it must do no
    // more than count.
    release_in(idx, 62);
    EXPECT_EQ(st(CS_REL_IND), rel + 1) << "a release for an entry freed meanwhile is counted and ignored";
    EXPECT_EQ(c->state, static_cast<uint32_t>(CLIP_ST_READY));
    // Ids 0 to 2 are not calls. A release that names one must not reach the VCC, even though VCI 5
    // exists.
    release_in(1, 5);
    EXPECT_NE(atm_vcc_findhash(0, 5), nullptr) << "connection id 1 never releases the signalling VCC";
}

TEST_F(Clip, PvcRequestsRefusedLeaveTheTablesAsTheyWere)
{
    alignas(4) uint8_t buf[DAI_HDR_SIZE + sizeof(ip_pvc_t)];
    auto *r = reinterpret_cast<req_param_t *>(buf);
    // Sends one PVC request and returns its status. An address or VCI of 0 means not given, which
    // is how the deletions below select by VCI, by address or by both.
    auto ask = [&](int type, uint32_t ip, uint16_t vci, int size = sizeof buf) {
        memset(buf, 0, sizeof buf);
        *r = req_param_t{DAI_CLIP_CFG,
                         static_cast<uint16_t>(type),
                         0,
                         0,
                         static_cast<uint16_t>(size),
                         static_cast<uint16_t>(size),
                         0,
                         0,
                         0xDEAD};
        ip_pvc_t p = {};
        clip_ip_bytes(ip, p.addr);
        p.vci = vci;
        p.encap = 1;
        p.srv_cls = 3;
        memcpy(buf + DAI_HDR_SIZE, &p, sizeof p);
        dai_request(r);
        return static_cast<int>(r->resp_status);
    };
    // Without CLIP_INIT there are no tables to work on, so both requests fail on the state before
    // their arguments matter.
    EXPECT_EQ(ask(IP1577_PVCADD, 0x0a000006, 200), 170) << "IDLE";
    EXPECT_EQ(ask(IP1577_PVCDEL, 0x0a000006, 0), 170);
    up(0);
    lock();
    uint8_t key[6];
    key_of(0x0a000005, key);
    ipmac_t *m;
    ASSERT_EQ(ipmac_findnew(0, key, &m), 2); /* an address an SVC resolved */
    m->state = IPMAC_ACTIVE;
    m->flags = IPMAC_SVC;
    atm_vcc_t *lec_pvc = atm_vcc_newhash(0, 90);
    lec_pvc->vcc_type = 131; /* a LEC's LLC bridged PVC */
    unlock();
    // Taken after the SVC entry is made, so any difference later comes from the refused requests.
    uint32_t entries = st(CS_ARP_ENTRIES);
    struct {
        int type;
        uint32_t ip;
        uint16_t vci;
        int size, status;
        const char *what;
    } cases[] = {
        {IP1577_PVCADD, 0x0a000005, 200, sizeof buf, 174, "an address resolved for SVCs"},
        {IP1577_PVCADD, 0x0a000006, 40, sizeof buf, 178, "the VCI of the server SVC"},
        {IP1577_PVCADD, 0x0a000007, 5000, sizeof buf, 178, "above the highest VCI"},
        {IP1577_PVCADD, 0x0a000008, 200, 71, 105, "short request"},
        {IP1577_PVCDEL, 0, 90, sizeof buf, 174, "by VCI: a LEC's bridged PVC"},
        {IP1577_PVCDEL, 0, 40, sizeof buf, 174, "by VCI: the server SVC"},
        {IP1577_PVCDEL, 0, 41, sizeof buf, 177, "by VCI: nothing there"},
        {IP1577_PVCDEL, 0x0a000099, 0, sizeof buf, 164, "by address: unknown"},
        {IP1577_PVCDEL, 0x0a000005, 0, sizeof buf, 174, "by address: an SVC entry"},
        {IP1577_PVCDEL, 0x0a000005, 90, sizeof buf, 174, "both: an SVC entry"},
    };
    // The cases run in order on the same tables, so a refusal that changed something would also
    // upset the ones after it.
    for (auto &k : cases)
        EXPECT_EQ(ask(k.type, k.ip, k.vci, k.size), k.status) << k.what;
    EXPECT_EQ(st(CS_ARP_ENTRIES), entries) << "no ATMARP entry left behind";
    lock();
    // These two addresses were unknown and failed on the VCI alone, so an entry made before that
    // check must have been removed again.
    EXPECT_EQ(ipmac_find_ip(0, 0x0a000006), nullptr);
    EXPECT_EQ(ipmac_find_ip(0, 0x0a000007), nullptr);
    unlock();
    EXPECT_EQ(atm_vcc_findhash(0, 90)->vcc_type, 131) << "the LEC's PVC untouched";
    // No add succeeded, and no refused deletion may have lowered the count below zero.
    EXPECT_EQ(c->pvc_cnt, 0u);

    /* a table read asking for no row: none, RowM at the start slot + 1 */
    memset(buf, 0, sizeof buf);
    *r = req_param_t{DAI_CLIP_INFO, GET_IP_PVC_TBL, 0, 0, DAI_HDR_SIZE, DAI_HDR_SIZE, 7, 0, 0xDEAD};
    dai_request(r);
    EXPECT_EQ(r->resp_status, 0);
    EXPECT_EQ(r->NRow, 0);
    EXPECT_EQ(r->RowM, 7);
    EXPECT_EQ(r->SzIO, DAI_HDR_SIZE);
}

} // namespace
