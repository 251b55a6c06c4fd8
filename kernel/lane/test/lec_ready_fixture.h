// A LEC brought to Ready on the virtual clock with the test as daemon, LES and
// BUS (version 1 or 2), with helpers for data-direct VCCs, incoming calls and
// TLVs. Header only; used by the LEC's protocol and LE_ARP cache tests.
#ifndef LEC_READY_FIXTURE_H
#define LEC_READY_FIXTURE_H

#include "lane_frames.h"
#include "lec_fixture.h"
#include "lec_mib.h"

namespace
{

const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kBus[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x02};
const uint8_t kPeer[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 3, 0, 0x20, 0x48, 0x33, 0, 0x50, 0x00};
const uint8_t kPeerMac[6] = {0x00, 0x20, 0x48, 0x33, 0x00, 0x50};
/* a client whose address is below the LEC's own */
const uint8_t kLow[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 0, 0, 0x20, 0x48, 0x44, 0, 0x50, 0x00};
const uint8_t kLowMac[6] = {0x00, 0x20, 0x48, 0x44, 0x00, 0x50};

/* a TLV appended to a control frame, num_tlvs raised */
void add_tlv(std::vector<uint8_t> &f, uint32_t type, const std::vector<uint8_t> &v)
{
    uint8_t t[5] = {static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 8),
                    static_cast<uint8_t>(type), static_cast<uint8_t>(v.size())};
    f.insert(f.end(), t, t + 5);
    f.insert(f.end(), v.begin(), v.end());
    reinterpret_cast<le_control_pkt_t *>(f.data())->num_tlvs++;
}

/* the TLV types of a sent control frame, in order */
std::vector<uint32_t> tlv_types(const Sent &s)
{
    std::vector<uint32_t> r;
    size_t at = LE_CTL_HDR;
    for (int i = 0; i < s.data[54] && at + 5 <= s.data.size(); i++) {
        r.push_back(static_cast<uint32_t>(s.data[at]) << 24 | s.data[at + 1] << 16 | s.data[at + 2] << 8 |
                    s.data[at + 3]);
        at += 5 + s.data[at + 4];
    }
    return r;
}

class LecJoin : public LecHost
{
protected:
    uint8_t own_[20];
    uint32_t ctl_conn_ = 0, bus_conn_ = 0;
    /* the control-distribute and multicast-forward calls: the daemon's ids and the module's */
    uint32_t dist_sp_ = 0, fwd_sp_ = 0, dist_su_ = 0, fwd_su_ = 0;

    /* LEC 0 to Ready through LES and BUS; VCIs 100 control-direct, 101 control-distribute,
     * 102 multicast-send, 103 multicast-forward */
    void join()
    {
        lecReqStruct r = lec_req(0, kLes);
        ASSERT_EQ(lec_init(0, 0, &r), 0);
        EXPECT_EQ(mtu_asked(daemon()), 1500);
        net_up();
        memcpy(own_, addr_, 20);
        EXPECT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kLes, 20), 0);
        EXPECT_EQ(reqs[0].u.conReq.blli.pid, 1);
        EXPECT_EQ(reqs[0].u.conReq.aal.fwdSdu, 1516);
        EXPECT_EQ(reqs[0].u.conReq.trfc.fpcr01, 155000000u / 424);
        EXPECT_EQ(le_suid_pack(18, 0, 0) & 0xff, 18u);
        ctl_conn_ = reqs[0].suId;
        confirm(reqs[0], 100);
        EXPECT_EQ(lec()->ctl_direct_vci, 100);
        auto joins = take(LE_JOIN);
        ASSERT_EQ(joins.size(), 1u);
        EXPECT_EQ(joins[0].vci, 100u);
        le_control_pkt_t jh = hdr(joins[0]);
        EXPECT_EQ(memcmp(jh.src_atm_addr, own_, 20), 0);
        EXPECT_EQ(jh.elan_name_size, 5);
        EXPECT_EQ(jh.num_tlvs, 0);

        dist_sp_ = offer(own_, kLes, 1, 101);
        auto rsp = api(daemon(), API_CON_RSP);
        ASSERT_EQ(rsp.size(), 1u);
        dist_su_ = rsp[0].suId;
        EXPECT_EQ(lec()->ctl_dist_vci, 101);

        rx(101, answer(joins[0], 0, nullptr, 5));
        EXPECT_EQ(lec()->state, LEC_JOIN_COMPLETE);
        EXPECT_EQ(lec()->lecid, 5);
        auto arps = take(LE_ARP);
        ASSERT_EQ(arps.size(), 1u);
        EXPECT_EQ(memcmp(hdr(arps[0]).da.addr, le_broadcast, 6), 0);

        rx(101, answer(arps[0], 0, kBus));
        reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].u.conReq.blli.pid, 4);
        EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kBus, 20), 0);
        bus_conn_ = reqs[0].suId;
        confirm(reqs[0], 102);
        EXPECT_EQ(lec()->state, LEC_BUS_FOUND);
        EXPECT_EQ(mtu_asked(daemon()), 1500) << "asked again on Bus found";

        fwd_sp_ = offer(own_, kBus, 4, 103);
        auto msgs = daemon();
        rsp = api(msgs, API_CON_RSP);
        ASSERT_EQ(rsp.size(), 1u);
        fwd_su_ = rsp[0].suId;
        EXPECT_EQ(lec()->mfwd_count, 1u);
        mtu_done(0);
        EXPECT_EQ(lec()->state, LEC_READY);
        EXPECT_NE(log().find("LEC: Adapter=0 Client=0 Up"), std::string::npos);
        g_sent.clear();
    }

    /* a version-2 LEC 0 on an ABR-capable adapter through JOIN; v2_required: the response's flag 0x0008 */
    void join_v2(bool v2_required)
    {
        sc_->chip_flag = 1;
        sc_->uni40 = 1;
        lecReqStruct r = lec_req(0, kLes);
        r.v2_capable = 1;
        r.l3_addr_len = 4;
        memcpy(r.l3_addr, "\x0a\x00\x00\x01", 4);
        ASSERT_EQ(lec_init(0, 0, &r), 0);
        net_up();
        memcpy(own_, addr_, 20);
        EXPECT_EQ(lec()->service_category, 4) << "ABR: V2 on a chip with UNI 4.0";
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].u.conReq.bbc.atc, 0) << "control-direct is UBR";
        ctl_conn_ = reqs[0].suId;
        confirm(reqs[0], 100);
        auto joins = take(LE_JOIN);
        ASSERT_EQ(joins.size(), 1u);
        le_control_pkt_t jh = hdr(joins[0]);
        EXPECT_EQ(le_get16(&jh.flags), LE_FL_V2_CAPABLE | LE_FL_SEL_MCAST);
        EXPECT_EQ(tlv_types(joins[0]), (std::vector<uint32_t>{LE_TLV_L3_ADDR}));
        EXPECT_EQ(joins[0].data.size(), LE_CTL_HDR + 5u + 4u);
        offer(own_, kLes, 1, 101);
        daemon();
        std::vector<uint8_t> jr = answer(joins[0], 0, nullptr, 5);
        le_put16(&lane_pkt(jr)->flags, v2_required ? LE_FL_V2_REQUIRED : 0);
        add_tlv(jr, LE_TLV_ELAN_ID, {0x00, 0x01, 0x23, 0x45});
        rx(101, jr);
        EXPECT_EQ(lec()->state, LEC_JOIN_COMPLETE);
        EXPECT_EQ(lec()->elan_id, 0x12345u);
    }

    /* from join_v2(true) to Ready through REGISTER, the BUS and a multicast-forward call */
    void ready_v2()
    {
        join_v2(true);
        if (HasFatalFailure())
            return;
        auto regs = take(LE_REGISTER);
        ASSERT_EQ(regs.size(), 1u) << "selective multicast registers the own MAC first";
        EXPECT_EQ(memcmp(hdr(regs[0]).sa.addr, lec()->mac_addr, 6), 0);
        EXPECT_EQ(tlv_types(regs[0]), (std::vector<uint32_t>{LE_TLV_SVC_CAT}));
        EXPECT_TRUE(take(LE_ARP).empty());
        rx(101, answer(regs[0]));
        EXPECT_EQ(lec()->state, LEC_REGISTER_COMPLETE);
        auto arps = take(LE_ARP);
        ASSERT_EQ(arps.size(), 1u);
        EXPECT_EQ(memcmp(hdr(arps[0]).da.addr, le_broadcast, 6), 0);
        rx(101, answer(arps[0], 0, kBus));
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        bus_conn_ = reqs[0].suId;
        confirm(reqs[0], 102);
        EXPECT_EQ(lec()->state, LEC_BUS_FOUND);
        daemon();
        offer(own_, kBus, 4, 103);
        daemon();
        mtu_done(0);
        ASSERT_EQ(lec()->state, LEC_READY);
        g_sent.clear();
    }

    /* an incoming ABR data-direct call; min_pcr 0: no minimum acceptable descriptor */
    void offer_abr(const uint8_t *calling, uint16_t vci, uint32_t pcr, uint32_t min_pcr)
    {
        ApiMsg m = offer_msg(own_, calling, 2, vci);
        ApiConReq *b = &m.u.conReq;
        b->trfc.flagsA = 0x01;
        b->trfc.fpcr01 = b->trfc.bpcr01 = pcr;
        b->bbc = ApiBBrCap{0x0F, 0x10, 0, 0x80, 12};
        b->abrSetup.flags = 0x01;
        b->abrSetup.ficr = pcr;
        if (min_pcr) {
            b->minAcc.flags = 0x03;
            b->minAcc.fpcr01 = b->minAcc.bpcr01 = min_pcr;
        }
        from_daemon(m);
    }

    /* unknown unicast to mac until the LE_ARP goes out; the request */
    Sent arp_for(const uint8_t *mac)
    {
        for (int i = 0; i < 5; i++)
            send_to(mac);
        take(0);
        auto arps = take(LE_ARP);
        EXPECT_EQ(arps.size(), 1u);
        return arps.empty() ? Sent{} : arps[0];
    }

    /* a data-direct VCC on vci to a client, up and flushed; its connection id */
    /* mac resolved to atm by the LES: the data-direct call the LEC places (cmd 0 when none) */
    ApiMsg call_for(const uint8_t *mac, const uint8_t *atm)
    {
        Sent req = arp_for(mac);
        rx(101, answer(req, 0, atm));
        auto reqs = api(daemon(), API_CONN_REQ);
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? ApiMsg{} : reqs[0];
    }
    uint32_t data_direct(const uint8_t *mac, const uint8_t *atm, uint16_t vci)
    {
        ApiMsg req = call_for(mac, atm);
        if (!req.cmd)
            return 0;
        confirm(req, vci);
        for (const auto &f : take(LE_FLUSH))
            rx(101, answer(f));
        g_sent.clear();
        return req.suId;
    }

    /* LEC n is added as a party of the call (module's id su, daemon's sp) on vci */
    void add_party(int n, uint32_t su, uint32_t sp, uint16_t vci, uint16_t pid, const uint8_t *calling)
    {
        ApiMsg m = {};
        m.cmd = API_ADD_IND;
        m.suId = su;
        m.spId = sp;
        m.link = 0;
        m.vci = vci;
        ApiAddPty *b = &m.u.addPty;
        b->aal = ApiAal{0x0F, 0, 0, 1, 1516, 1516};
        b->blli = lane_blli(pid);
        b->endPt = ApiEndPt{1, 0, static_cast<uint16_t>(n + 1)};
        atmInitAddrIe(lec(n)->atm_addr, &b->cdPty, 20);
        atmInitAddrIe(calling, &b->cgPty, 20);
        from_daemon(m);
    }

    /* after join(): LEC n joins the same ELAN as a party of LEC 0's control-distribute and
     * multicast-forward calls; its control-direct VCI is vci, its multicast-send vci + 1 */
    void join_party(int n, uint16_t vci)
    {
        lecReqStruct r = lec_req(0, kLes);
        ASSERT_EQ(lec_init(0, n, &r), 0);
        ASSERT_EQ(lec(n)->state, LEC_CONFIG_COMPLETE);
        auto reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        confirm(reqs[0], vci);
        auto joins = take(LE_JOIN);
        ASSERT_EQ(joins.size(), 1u);
        add_party(n, dist_su_, dist_sp_, 101, 1, kLes);
        EXPECT_EQ(api(daemon(), API_ADD_RSP).size(), 1u);
        EXPECT_EQ(lec(n)->ctl_dist_vci, 101);
        rx(101, answer(joins[0], 0, nullptr, static_cast<uint16_t>(6 + n)));
        ASSERT_EQ(lec(n)->state, LEC_JOIN_COMPLETE);
        auto arps = take(LE_ARP);
        ASSERT_EQ(arps.size(), 1u);
        rx(101, answer(arps[0], 0, kBus));
        reqs = api(daemon(), API_CONN_REQ);
        ASSERT_EQ(reqs.size(), 1u);
        confirm(reqs[0], static_cast<uint16_t>(vci + 1));
        ASSERT_EQ(lec(n)->state, LEC_BUS_FOUND);
        add_party(n, fwd_su_, fwd_sp_, 103, 4, kBus);
        daemon();
        EXPECT_EQ(lec(n)->mfwd_count, 1u);
        mtu_done(n);
        ASSERT_EQ(lec(n)->state, LEC_READY);
        g_sent.clear();
    }

    /* one 60-byte frame from LEC 0 to dst */
    int send_to(const uint8_t *dst)
    {
        mblk_t *mp = allocb(128, BPRI_MED);
        mp->b_rptr += 40;
        mp->b_wptr = mp->b_rptr + 60;
        memset(mp->b_rptr, 0x11, 60);
        memcpy(mp->b_rptr, dst, 6);
        memcpy(mp->b_rptr + 6, lec()->mac_addr, 6);
        int r = maclkp(0, 0, mp, mp->b_rptr);
        host_run_pending();
        return r;
    }
};

} // namespace

#endif
