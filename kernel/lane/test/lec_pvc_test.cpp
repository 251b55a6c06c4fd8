// Bridged PVCs of a LEC in a kernel host, the PVCs bound with the module's
// own functions: a group frame on two broadcast PVCs and the BUS, a PVC in a
// LEC that is not Ready, the default PVC of a PVC-only LEC both ways, the
// receive checks, the PVC table readers and the tear-down at LEC_DISABLE.
#include "lec_fixture.h"
#include "lec_pvc.h"

namespace
{

const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kMacA[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xA1}, kMacB[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xB2};
const uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07};

class LecPvc : public LecHost
{
protected:
    /* a bridged PVC of LEC n for mac on vci */
    void add_pvc(int n, const uint8_t *mac, uint32_t vci, int type, bool bcast, uint32_t pcr = 1000)
    {
        mutex_enter(&sc_->lock);
        lec_mac_t *e = mac_newhash(0, n, mac);
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        ASSERT_TRUE(e && v);
        bind_mac_pvc_entry(0, n, e, v, type, pcr);
        lec(n)->pvc_count++;
        if (bcast)
            EXPECT_EQ(brdg_bcast_add(0, n, vci, type), 0);
        mutex_exit(&sc_->lock);
    }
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
        mp->b_rptr += 40;
        mp->b_wptr = mp->b_rptr + 60;
        memset(mp->b_rptr, 0x11, 60);
        memcpy(mp->b_rptr, dst, 6);
        memcpy(mp->b_rptr + 6, lec(n)->mac_addr, 6);
        int r = maclkp(0, n, mp, mp->b_rptr);
        host_run_pending();
        return r;
    }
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
    add_pvc(0, kMacA, 200, 131, true);
    add_pvc(0, kMacB, 201, 129, true);
    mutex_enter(&sc_->lock);
    atm_vcc_t *bus = atm_vcc_newhash(0, 102);
    bus->vcc_type = LEC_VC_MSEND_8023;
    bus->inst = 0;
    lec()->mcast_send_vci = 102;
    lec()->lecid = 5;
    lec()->state = LEC_READY; /* as joined */
    mutex_exit(&sc_->lock);
    g_sent.clear();
    EXPECT_EQ(send(0, le_broadcast), 1);
    auto out = take(0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].vci, 200u);
    EXPECT_EQ(std::vector<uint8_t>(out[0].data.begin(), out[0].data.begin() + 8), std::vector<uint8_t>(kLlc, kLlc + 8))
        << "bridged 802.3 LLC/SNAP";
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
    r.config = 1;
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    ASSERT_EQ(lec()->pvc_only, 1u);
    daemon();
    add_pvc(0, kMacA, 200, 131, false, 4000);
    add_dflt(0, 210, 129);
    g_sent.clear();
    EXPECT_EQ(send(0, kMacB), 1) << "no entry: the default PVC";
    auto out = take(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].vci, 210u);
    EXPECT_EQ(sc_->oerrors[0], 0u);

    /* received: on the default PVC delivered, bad PID and short frames refused */
    uint32_t ierr = sc_->ierrors[0];
    rx(210, frame(nullptr, 60));
    EXPECT_EQ(log().find("invalid Brdgd PVC"), std::string::npos);
    rx(200, frame(kLlc, 60, 1));
    EXPECT_NE(log().find("LEC0:vci=c8 bad SNAP pid=1"), std::string::npos);
    rx(200, frame(kLlc, 59));
    EXPECT_NE(log().find("LEC0-0: 802.3 Rx pkt too short"), std::string::npos);
    rx(200, {0xAA, 0xAA, 0x03});
    EXPECT_NE(log().find("LEC0:Packet Length < LLC_SNAP size"), std::string::npos);
    EXPECT_EQ(sc_->ierrors[0], ierr);

    /* the table: the LEC's own PVC, then the default PVC; RowM 1 after the end */
    lecReqStruct r1 = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 1, &r1), 0);
    add_pvc(1, kMacB, 220, 129, false);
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
    EXPECT_EQ(rows[0].rx_pkts, 3u);
    const uint8_t zero[6] = {};
    EXPECT_EQ(memcmp(rows[1].mac, zero, 6), 0);
    EXPECT_EQ(rows[1].vci, 210);
    EXPECT_EQ(rows[1].bcast, 1);
    EXPECT_EQ(rows[1].llc, 0);
    EXPECT_EQ(rows[1].tx_pkts, 1u);
    EXPECT_EQ(rows[1].rx_pkts, 1u);
    *h = req_param_t{DAI_LEC_INFO, GET_BRDG_PVC_TBL, 0, 0, 16 + 23, 0, 0, 1, REQ_NOT_SERVICED};
    EXPECT_EQ(dai_request(h), -1);
    EXPECT_EQ(h->resp_status, INVALID_BUFSIZE);
}

} // namespace
