// Bridged PVCs of a LEC in a kernel host, the PVCs bound with the module's
// own functions: a group frame on two broadcast PVCs and the BUS, a PVC in a
// LEC that is not Ready, the default PVC of a PVC-only LEC both ways, the
// receive checks, the PVC table readers, the tear-down at LEC_DISABLE and a
// token-ring LEC on an 802.5 PVC.
#include "lanmux_tr.h"
#include "lec_fixture.h"
#include "lec_pvc.h"

namespace
{

const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kMacA[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xA1}, kMacB[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xB2};
// The last byte is the PID, 7 for bridged 802.3 without a frame check sequence. frame() overwrites
// that byte to build frames with another PID.
const uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07};

class LecPvc : public LecHost
{
protected:
    /* a bridged PVC of LEC n for mac on vci */
    void add_pvc(int n, const uint8_t *mac, uint32_t vci, int type, bool bcast, uint32_t pcr = 1000)
    {
        // Entries are made and bound under the adapter lock. The helper raises pvc_count itself,
        // next to the bind, because later checks and the tear-down rely on the count matching the
        // PVCs.
        mutex_enter(&sc_->lock);
        lec_mac_t *e = mac_newhash(0, n, mac);
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        ASSERT_TRUE(e && v);
        bind_mac_pvc_entry(0, n, e, v, type, pcr);
        lec(n)->pvc_count++;
        if (bcast) {
            EXPECT_EQ(brdg_bcast_add(0, n, vci, type), 0);
        }
        mutex_exit(&sc_->lock);
    }
    // A default PVC has no MAC entry: it is a bare VCC whose VCI the LEC remembers. Its VCC fields
    // are therefore set here by hand, and it joins the broadcast list without being asked.
    void add_dflt(int n, uint32_t vci, int type)
    {
        mutex_enter(&sc_->lock);
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        ASSERT_NE(v, nullptr);
        v->vcc_type = static_cast<uint8_t>(type);
        v->inst = static_cast<uint8_t>(n);
        v->origin = VCC_ORIG_PVC;
        lec(n)->dflt_pvc_vci = vci;
        lec(n)->pvc_count++;
        EXPECT_EQ(brdg_bcast_add(0, n, vci, type), 0);
        mutex_exit(&sc_->lock);
    }
    int send(int n, const uint8_t *dst)
    {
        mblk_t *mp = allocb(128, BPRI_MED);
        // Leaves 40 bytes of room in front of the frame for the encapsulation, which takes 10
        // bytes on an LLC PVC (8 of LLC/SNAP and 2 of pad).
        mp->b_rptr += 40;
        mp->b_wptr = mp->b_rptr + 60;
        memset(mp->b_rptr, 0x11, 60);
        memcpy(mp->b_rptr, dst, 6);
        memcpy(mp->b_rptr + 6, lec(n)->mac_addr, 6);
        int r = maclkp(0, n, mp, mp->b_rptr);
        // Pending work is run before returning, so the caller can look at the sent frames at once.
        host_run_pending();
        return r;
    }
    // Builds a received PDU: an optional LLC/SNAP header, 2 pad bytes, then the body. A null llc
    // gives the VC-multiplexed form. The first 6 body bytes are 0xff, a broadcast destination, so
    // the address does not depend on the LEC.
    static std::vector<uint8_t> frame(const uint8_t *llc, size_t body, uint16_t pid = 7)
    {
        std::vector<uint8_t> f;
        if (llc) {
            f.assign(llc, llc + 8);
            f[7] = static_cast<uint8_t>(pid);
        }
        f.push_back(0);
        f.push_back(0);
        for (size_t i = 0; i < body; i++)
            f.push_back(static_cast<uint8_t>(i < 6 ? 0xff : 0x22));
        return f;
    }
};

TEST_F(LecPvc, GroupFrameGoesOnEachBroadcastPvcAndTheBus)
{
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();
    // Type 131 is the LLC form of 802.3 and 129 the VC-multiplexed one. One PVC of each kind shows
    // that the group frame is encapsulated separately for every copy.
    add_pvc(0, kMacA, 200, 131, true);
    add_pvc(0, kMacB, 201, 129, true);
    mutex_enter(&sc_->lock);
    // No join takes place, so the multicast-send VCC and the LEC fields that go with it are filled
    // in by hand, with LECID 5 to be recognised in the frame.
    atm_vcc_t *bus = atm_vcc_newhash(0, 102);
    bus->vcc_type = LEC_VC_MSEND_8023;
    bus->inst = 0;
    lec()->mcast_send_vci = 102;
    lec()->lecid = 5;
    lec()->state = LEC_READY; /* as joined */
    mutex_exit(&sc_->lock);
    // Drops what was sent so far, so that take() returns the copies of this one frame.
    g_sent.clear();
    EXPECT_EQ(send(0, le_broadcast), 1);
    auto out = take(0);
    // The PVC copies come first, in the order the PVCs were added, and the BUS copy last.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].vci, 200u);
    EXPECT_EQ(std::vector<uint8_t>(out[0].data.begin(), out[0].data.begin() + 8), std::vector<uint8_t>(kLlc, kLlc + 8))
        << "bridged 802.3 LLC/SNAP";
    // 8 bytes of LLC/SNAP, 2 of pad and the 60-byte frame make 70; the VC-multiplexed copy below
    // has 62.
    EXPECT_EQ(out[0].data.size(), 8u + 2 + 60);
    EXPECT_EQ(out[1].vci, 201u);
    EXPECT_EQ(out[1].data.size(), 2u + 60) << "VC-multiplexed: the pad only";
    EXPECT_EQ(le_get16(out[1].data.data()), 0);
    EXPECT_EQ(out[2].vci, 102u);
    EXPECT_EQ(le_get16(out[2].data.data()), 5) << "the BUS with the LECID";
    EXPECT_EQ(atm_vcc_findhash(0, 200)->tx_pkts, 1u);
    EXPECT_EQ(bus->tx_pkts, 1u);

    /* a unicast to a PVC's MAC in any state but 0 */
    lec()->state = LEC_CONFIG_COMPLETE;
    EXPECT_EQ(send(0, kMacA), 1);
    out = take(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].vci, 200u);
    EXPECT_EQ(send(0, le_broadcast), 1) << "the BUS is left out when not Ready";
    EXPECT_EQ(take(0).size(), 2u);

    /* 16 broadcast nodes at most */
    mutex_enter(&sc_->lock);
    // Two nodes exist already, so 14 more reach the limit of 16 and the next add returns -1. The
    // nodes need no VCC behind them, as the list stores the VCI and type it is given.
    for (uint32_t v = 0; v < 14; v++)
        EXPECT_EQ(brdg_bcast_add(0, 0, 300 + v, 129), 0);
    EXPECT_EQ(brdg_bcast_add(0, 0, 400, 129), -1);
    mutex_exit(&sc_->lock);

    /* LEC_DISABLE closes every PVC */
    EXPECT_EQ(lec_disable(0, 0), 0);
    EXPECT_EQ(atm_vcc_findhash(0, 200), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 201), nullptr);
    EXPECT_EQ(lec_mac_findhash(0, 0, kMacA), nullptr);
    EXPECT_EQ(lec()->bcast_pvc_list, nullptr);
    EXPECT_EQ(lec()->pvc_count, 0u);
}

TEST_F(LecPvc, DefaultPvcOfAPvcOnlyLecBothWaysAndTheReceiveChecks)
{
    lecReqStruct r = lec_req(0, kLes);
    // This setting makes the LEC PVC-only, as the check of pvc_only below confirms; a default PVC
    // is for such a LEC.
    r.config = 1;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    ASSERT_EQ(lec()->pvc_only, 1u);
    daemon();
    add_pvc(0, kMacA, 200, 131, false, 4000);
    add_dflt(0, 210, 129);
    g_sent.clear();
    // kMacB has no MAC entry, so the frame falls back to the default PVC on 210 instead of being
    // counted as an output error.
    EXPECT_EQ(send(0, kMacB), 1) << "no entry: the default PVC";
    auto out = take(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].vci, 210u);
    EXPECT_EQ(sc_->oerrors[0], 0u);

    /* received: on the default PVC delivered, bad PID and short frames refused */
    uint32_t ierr = sc_->ierrors[0];
    // VCI 210 is VC-multiplexed, so the frame carries no LLC header.
    rx(210, frame(nullptr, 60));
    EXPECT_EQ(log().find("invalid Brdgd PVC"), std::string::npos);
    // PID 1 instead of 7 is refused. The log prints the VCI in hex: c8 is 200.
    rx(200, frame(kLlc, 60, 1));
    EXPECT_NE(log().find("LEC0:vci=c8 bad SNAP pid=1"), std::string::npos);
    // 59 bytes is one less than the shortest 802.3 frame accepted, 60.
    rx(200, frame(kLlc, 59));
    EXPECT_NE(log().find("LEC0-0: 802.3 Rx pkt too short"), std::string::npos);
    // Three bytes cannot hold the 8-byte LLC/SNAP header, so the length must be checked before the
    // header is read.
    rx(200, {0xAA, 0xAA, 0x03});
    EXPECT_NE(log().find("LEC0:Packet Length < LLC_SNAP size"), std::string::npos);
    // The refused 802.3 frames are logged but leave the adapter's input error count as it was.
    EXPECT_EQ(sc_->ierrors[0], ierr);

    /* the table: the LEC's own PVC, then the default PVC; RowM 1 after the end */
    lecReqStruct r1 = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 1, &r1), 0);
    // A PVC of another LEC on the same adapter; it must not show up in the table or the row count
    // of LEC 0.
    add_pvc(1, kMacB, 220, 129, false);
    // Room for four rows of 24 bytes behind the 16-byte header. Two are filled, so the size
    // reported is 16 + 48 = 64.
    std::vector<uint8_t> b(16 + 24 * 4, 0xEE);
    auto *h = reinterpret_cast<req_param_t *>(b.data());
    *h = req_param_t{DAI_LEC_INFO, GET_BRDG_PVC_TBL_NROWS, 0, 0, 16, 0, 0, 0, REQ_NOT_SERVICED};
    EXPECT_EQ(dai_request(h), 0);
    EXPECT_EQ(h->NRow, 2);
    *h = req_param_t{DAI_LEC_INFO, GET_BRDG_PVC_TBL, 0, 0, static_cast<uint16_t>(b.size()), 0, 0, 4, REQ_NOT_SERVICED};
    EXPECT_EQ(dai_request(h), 0);
    ASSERT_EQ(h->NRow, 2);
    EXPECT_EQ(h->RowM, 1);
    EXPECT_EQ(h->SzIO, 16 + 48);
    brdg_pvc_tbl_t rows[2];
    memcpy(rows, b.data() + 16, sizeof(rows));
    EXPECT_EQ(memcmp(rows[0].mac, kMacA, 6), 0);
    EXPECT_EQ(rows[0].vci, 200);
    EXPECT_EQ(rows[0].pcr, 4000u);
    EXPECT_EQ(rows[0].llc, 1);
    EXPECT_EQ(rows[0].bcast, 0);
    // Frames are counted on the VCC before they are checked: the three on VCI 200 were all
    // refused, yet the row shows 3.
    EXPECT_EQ(rows[0].rx_pkts, 3u);
    const uint8_t zero[6] = {};
    // The default PVC belongs to no MAC, so its row carries zeros there.
    EXPECT_EQ(memcmp(rows[1].mac, zero, 6), 0);
    EXPECT_EQ(rows[1].vci, 210);
    EXPECT_EQ(rows[1].bcast, 1);
    EXPECT_EQ(rows[1].llc, 0);
    EXPECT_EQ(rows[1].tx_pkts, 1u);
    EXPECT_EQ(rows[1].rx_pkts, 1u);
    *h = req_param_t{DAI_LEC_INFO, GET_BRDG_PVC_TBL, 0, 0, 16 + 23, 0, 0, 1, REQ_NOT_SERVICED};
    // 23 bytes of data are one short of a single row.
    EXPECT_EQ(dai_request(h), -1);
    EXPECT_EQ(h->resp_status, INVALID_BUFSIZE);
}

// Messages in this queue belong to the test and are freed in TearDown. A test that hands one on
// has to take it out first.
std::deque<mblk_t *> g_down; /* the ioctls sent to the adapter driver */

// Takes the place of the fake driver's put procedure. An ioctl is kept without an answer, so its
// request stays open until a test answers it; other messages go on to the fake driver.
int capture_put(queue_t *q, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_IOCTL) {
        g_down.push_back(mp);
        return 0;
    }
    return fake_drv_put(q, mp);
}

class LecPvcReq : public LecPvc
{
protected:
    queue_t user_wq_{}; /* a stream that is not open: its answers are dropped */
    void SetUp() override
    {
        LecPvc::SetUp();
        // Swapped in after the base set-up, so whatever the set-up sends down still meets the
        // ordinary fake driver.
        drv_init_.qi_putp = capture_put;
        g_down.clear();
    }
    void TearDown() override
    {
        for (mblk_t *m : g_down)
            freemsg(m);
        g_down.clear();
        LecPvc::TearDown();
    }
    /* a held PVC request as the DAI transport passes it; the status */
    int pvc(int type, int lec, const uint8_t *mac, uint32_t vci, int encap = 1, int bcast = 0, uint32_t srv = 3)
    {
        // The request travels as in a stream: an M_IOCTL block with the DAI request linked behind
        // it. The request also carries the write queue and this block, so that it can be answered
        // later.
        mblk_t *ioc = allocb(sizeof(struct iocblk), BPRI_MED);
        memset(ioc->b_rptr, 0, sizeof(struct iocblk));
        ioc->b_wptr += sizeof(struct iocblk);
        DB_TYPE(ioc) = M_IOCTL;
        mblk_t *d = allocb(DAI_LEC_PVC_MIN, BPRI_MED);
        memset(d->b_rptr, 0, DAI_LEC_PVC_MIN);
        d->b_wptr += DAI_LEC_PVC_MIN;
        ioc->b_cont = d;
        auto *h = reinterpret_cast<req_param_t *>(d->b_rptr);
        *h = req_param_t{
            DAI_LEC_CFG,     static_cast<uint16_t>(type), 0, static_cast<uint8_t>(lec), DAI_LEC_PVC_MIN, 0, 0, 0,
            REQ_NOT_SERVICED};
        auto *p = reinterpret_cast<brdg_pvc_t *>(d->b_rptr + DAI_HDR_SIZE);
        if (mac)
            memcpy(p->mac, mac, 6);
        p->vci = static_cast<uint16_t>(vci);
        p->encap = static_cast<uint8_t>(encap);
        p->bcast = static_cast<uint8_t>(bcast);
        p->srv_cls = srv;
        p->pcr = 5000;
        p->wq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&user_wq_));
        p->ioc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ioc));
        size_t before = g_down.size();
        // The status is read before the message is freed, since h points into the block linked to
        // ioc.
        int st = dai_request(h) == 1 ? 0 : h->resp_status; /* 1: passed down, answered by the driver */
        // If no ioctl went down, the message is still owned here. If one did, it sits in g_down
        // and freeing it here would free it twice.
        if (g_down.size() == before)
            freemsg(ioc); /* answered at once: the transport would reply with it */
        return st;
    }
    /* the last ioctl sent down, its open or close request */
    static aalspi_req_t down()
    {
        // Stays all zero when nothing was sent down. Otherwise the block behind the ioctl holds
        // the driver's open or close request by now, not the DAI request.
        aalspi_req_t r = {};
        if (!g_down.empty())
            memcpy(&r, g_down.back()->b_cont->b_rptr, sizeof(r));
        return r;
    }
};

TEST_F(LecPvcReq, StatusCodesAddsAndDeletes)
{
    const uint8_t zero[6] = {};
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, kMacA, 200), 171) << "LEC not enabled";
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();
    // A delete names its PVC by VCI or by MAC: the row with VCI 250 and no MAC looks for a VCC,
    // the row with VCI 0 looks for kMacB. Hence the different codes 177 and 143.
    struct {
        const char *what;
        int type, lec;
        const uint8_t *mac;
        uint32_t vci;
        int status;
    } refused[] = {
        {"LEC 16", BRDG_PVCADD, 16, kMacA, 200, 104},
        {"MAC zero", BRDG_PVCADD, 0, zero, 200, 145},
        {"VCI 0", BRDG_PVCADD, 0, kMacA, 0, 173},
        {"default PVC, LEC not PVC-only", BRDG_DFLT_PVCADD, 0, nullptr, 210, 171},
        {"delete: no VCC on the VCI", BRDG_PVCDEL, 0, nullptr, 250, 177},
        {"delete: no such MAC", BRDG_PVCDEL, 0, kMacB, 0, 143},
    };
    for (const auto &c : refused)
        EXPECT_EQ(pvc(c.type, c.lec, c.mac, c.vci), c.status) << c.what;
    // Refusals come before anything is passed to the driver.
    EXPECT_TRUE(g_down.empty());

    ASSERT_EQ(pvc(BRDG_PVCADD, 0, kMacA, 200, 1, 1, 2), 0);
    ASSERT_EQ(g_down.size(), 1u);
    aalspi_req_t o = down();
    EXPECT_EQ(o.primitive, static_cast<uint32_t>(AALSPI_OPEN_VC));
    EXPECT_EQ(o.vci, 200u);
    EXPECT_EQ(o.traffic.category, 2u);
    EXPECT_EQ(o.traffic.pcr, 5000u);
    // The open is still unanswered in g_down, yet the entry, the VCC, the count and the broadcast
    // node exist already. A refusal by the driver therefore has to undo them.
    lec_mac_t *e = lec_mac_findhash(0, 0, kMacA);
    atm_vcc_t *v = atm_vcc_findhash(0, 200);
    ASSERT_TRUE(e && v);
    EXPECT_EQ(e->flags, LEM_F_PVC);
    EXPECT_EQ(e->binding, v);
    EXPECT_EQ(v->vcc_type, 131);
    EXPECT_EQ(v->svc_type, 8) << "service class 2: ABR";
    EXPECT_EQ(v->origin, VCC_ORIG_PRESET);
    EXPECT_EQ(lec()->pvc_count, 1u);
    ASSERT_NE(lec()->bcast_pvc_list, nullptr);

    /* a LANE-learnt MAC */
    mutex_enter(&sc_->lock);
    lec_mac_t *lane = mac_newhash(0, 0, kMacB);
    lane->state = LEM_READY;
    lane->flags = LEM_F_LANE;
    mutex_exit(&sc_->lock);
    // These rows run while kMacA is bound to VCI 200. The last one names kMacA with VCI 201, and a
    // delete with both must match the same PVC.
    struct {
        const char *what;
        int type;
        const uint8_t *mac;
        uint32_t vci;
        int status;
    } more[] = {
        {"MAC with a PVC", BRDG_PVCADD, kMacA, 201, 172},
        {"MAC learnt through LANE", BRDG_PVCADD, kMacB, 201, 174},
        {"delete by MAC of a LANE entry", BRDG_PVCDEL, kMacB, 0, 174},
        {"delete, VCI and MAC apart", BRDG_PVCDEL, kMacA, 201, 173},
    };
    for (const auto &c : more)
        EXPECT_EQ(pvc(c.type, 0, c.mac, c.vci), c.status) << c.what;
    const uint8_t mac_c[6] = {0x00, 0x20, 0x48, 0, 0, 0xC3};
    // The MAC is new but the VCI is taken. The MAC entry is claimed before that is noticed and
    // must be released again, or a later add for this MAC would find it in use.
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, mac_c, 200), 178) << "VCI in use";
    EXPECT_EQ(lec_mac_findhash(0, 0, mac_c), nullptr) << "the claimed entry given back";

    /* delete by MAC: entry, VCC and broadcast node go, the close goes down */
    ASSERT_EQ(pvc(BRDG_PVCDEL, 0, kMacA, 0), 0);
    o = down();
    EXPECT_EQ(o.primitive, static_cast<uint32_t>(AALSPI_CLOSE_VC));
    EXPECT_EQ(o.vci, 200u);
    EXPECT_EQ(lec_mac_findhash(0, 0, kMacA), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 200), nullptr);
    EXPECT_EQ(lec()->pvc_count, 0u);
    EXPECT_EQ(lec()->bcast_pvc_list, nullptr);

    /* 16 broadcast PVCs; the 17th refused, a non-broadcast one not */
    for (uint32_t i = 0; i < 16; i++) {
        uint8_t m[6] = {0x00, 0x20, 0x48, 1, 0, static_cast<uint8_t>(i)};
        ASSERT_EQ(pvc(BRDG_PVCADD, 0, m, 300 + i, 0, 1), 0) << i;
    }
    uint8_t m17[6] = {0x00, 0x20, 0x48, 1, 0, 17};
    // The refused broadcast PVC and the accepted plain one use the same MAC and VCI, so the second
    // add also proves that the refusal left nothing behind.
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, m17, 317, 0, 1), 179);
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, m17, 317, 0, 0), 0);
    EXPECT_EQ(atm_vcc_findhash(0, 317)->vcc_type, 129);
    EXPECT_EQ(lec()->pvc_count, 17u);
}

TEST_F(LecPvcReq, RefusedOpenUndoesThatPvcOnly)
{
    lecReqStruct r = lec_req(0, kLes);
    r.config = 1;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();
    ASSERT_EQ(pvc(BRDG_PVCADD, 0, kMacA, 200, 1, 1), 0);
    // Taken out of the queue because it is handed to the answer routine below; TearDown must not
    // free it as well.
    mblk_t *held = g_down.back();
    g_down.pop_back();
    // Added while the first open is still waiting, so the undo has to find the PVC of that open
    // and not simply the newest one.
    ASSERT_EQ(pvc(BRDG_DFLT_PVCADD, 0, nullptr, 210, 0), 0);
    EXPECT_EQ(down().traffic.category, 3u) << "service class rewritten: not V2 capable";
    EXPECT_EQ(pvc(BRDG_DFLT_PVCADD, 0, nullptr, 211, 0), 172) << "a second default PVC";
    EXPECT_EQ(lec()->pvc_count, 2u);

    /* the adapter refuses the first open (primitive 17, status 0) */
    auto *a = reinterpret_cast<aalspi_req_t *>(held->b_cont->b_rptr);
    a->primitive = AALSPI_OPEN_VC_ACK;
    a->status = 0;
    a->error = 177;
    DB_TYPE(held) = M_IOCACK;
    aal_lower_ioc_answer(nullptr, held);
    EXPECT_EQ(lec_mac_findhash(0, 0, kMacA), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 200), nullptr);
    EXPECT_EQ(lec()->pvc_count, 1u);
    ASSERT_NE(atm_vcc_findhash(0, 210), nullptr) << "the default PVC added meanwhile stays";
    EXPECT_EQ(lec()->dflt_pvc_vci, 210u);
    auto *node = static_cast<brdg_bcast_node_t *>(lec()->bcast_pvc_list);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->vci, 210) << "only the default PVC's node is left";
    EXPECT_EQ(node->next, nullptr);

    /* delete of the default PVC by its VCI */
    ASSERT_EQ(pvc(BRDG_PVCDEL, 0, nullptr, 210), 0);
    EXPECT_EQ(lec()->dflt_pvc_vci, 0u);
    EXPECT_EQ(lec()->pvc_count, 0u);
    EXPECT_EQ(lec()->bcast_pvc_list, nullptr);
}

} // namespace

TEST_F(LecPvc, TokenRingLecOverAnLlcPvcBothWays)
{
    lec_set_tr(0, 0);
    lecReqStruct r = lec_req(0, kLes);
    r.config = 1;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    sc_->tr_lec[0] = 1;
    daemon();
    lanmux_rifinit();
    const uint8_t st[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xC3}; /* canonical */
    // Token ring sends the bits of an address byte in the opposite order, so each byte is
    // mirrored: 0x20 becomes 0x04 and 0x48 becomes 0x12. The PVC entry is keyed by the mirrored
    // form.
    uint8_t st5[6], own5[6];
    memcpy(st5, st, 6);
    lanmux_bit_swap(st5, 6);
    lanmux_link_mac(0, 0, own5);
    lanmux_bit_swap(own5, 6);
    add_pvc(0, st5, 200, 132, false);
    // PID 9 marks bridged 802.5 without a frame check sequence, where the 802.3 tests use 7.
    const uint8_t llc5[8] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x09};
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};

    /* the station speaks first, without a RIF: it is learnt as one to send to without */
    std::vector<uint8_t> in(llc5, llc5 + 8);
    in.insert(in.end(), {0x00, 0x00, 0x10, 0x40});
    in.insert(in.end(), own5, own5 + 6);
    in.insert(in.end(), st5, st5 + 6);
    in.insert(in.end(), snap, snap + 8);
    in.insert(in.end(), {1, 2, 3});
    rx(200, in);
    uint8_t rif[30];
    EXPECT_EQ(riflkp(st5, 0x0800, rif), 0);
    EXPECT_EQ(sc_->ierrors[0], 0u);

    // An Ethernet-style frame goes in: canonical addresses, type 0x0800 and one payload byte. Its
    // source is the station's own address, so the source expected below must have been put in by
    // the transmit path.
    mblk_t *mp = allocb(64, BPRI_MED);
    memcpy(mp->b_wptr, st, 6);
    memcpy(mp->b_wptr + 6, st, 6);
    mp->b_wptr[12] = 0x08;
    mp->b_wptr[13] = 0x00;
    mp->b_wptr[14] = 0x45;
    mp->b_wptr += 15;
    lanmux_tr_tx(0, 0, mp);
    host_run_pending();
    auto out = take(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].vci, 200u);
    // The type field has become an LLC/SNAP header, the addresses are in 802.5 order and no RIF is
    // inserted, as learnt from the received frame: 8 + 4 + 12 + 8 + 1 = 33 bytes.
    std::vector<uint8_t> want(llc5, llc5 + 8);
    want.insert(want.end(), {0x00, 0x00, 0x10, 0x40});
    want.insert(want.end(), st5, st5 + 6);
    want.insert(want.end(), own5, own5 + 6);
    want.insert(want.end(), snap, snap + 8);
    want.push_back(0x45);
    EXPECT_EQ(out[0].data, want);

    /* 23 bytes after the encapsulation: counted */
    std::vector<uint8_t> shortf(in.begin(), in.begin() + 8 + 23);
    rx(200, shortf);
    EXPECT_EQ(sc_->ierrors[0], 1u);
}
