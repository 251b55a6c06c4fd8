// A kernel host with the LAN Emulation client linked, adapter 0 configured on
// the virtual clock, a fake daemon on the module's daemon stream (call-API,
// MTU and LECS-list messages read and answered by the test) and a fake
// adapter driver that keeps every frame the module sends.
#ifndef LEC_FIXTURE_H
#define LEC_FIXTURE_H

#include <deque>
#include <vector>

#include "lanmux_fixture.h"
#include "lec.h"

struct Sent {
    uint32_t vci;
    std::vector<uint8_t> data;
};
inline std::deque<Sent> g_sent;

inline int fake_drv_put(queue_t *, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_DATA) {
        aal_vci_hdr_t h;
        memcpy(&h, mp->b_rptr, sizeof(h));
        Sent s{h.vci, {}};
        for (mblk_t *b = mp; b; b = b->b_cont) {
            const uint8_t *p = b->b_rptr + (b == mp ? sizeof(h) : 0);
            s.data.insert(s.data.end(), p, static_cast<const uint8_t *>(b->b_wptr));
        }
        g_sent.push_back(s);
    }
    freemsg(mp);
    return 0;
}

struct DaemonMsg {
    uint32_t type;
    std::vector<uint8_t> body;
};

class LecHost : public LanmuxHost
{
protected:
    kstr_t *d_ = nullptr;
    qinit drv_init_{};
    queue_t drv_q_{}, wq_{};
    lanmux_softc_t *sc_ = &lanmux_softc[0];
    uint32_t daemon_id_ = 0x100;
    uint8_t addr_[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0, 0x20, 0x48, 0x10, 0, 0x50, 0};

    void SetUp() override
    {
        LanmuxHost::SetUp();
        g_sent.clear();
        d_ = open_dev("lanmux");
        uint8_t reg[8] = {};
        ASSERT_EQ(ioctl(d_, ATMIOC_SIGREG, reg, sizeof(reg)), 0);
        ASSERT_EQ(config(d_, 0), 0);
        drv_init_.qi_putp = fake_drv_put;
        drv_q_.q_qinfo = &drv_init_;
        wq_.q_next = &drv_q_;
        mutex_enter(&sc_->lock);
        sc_->lower_wq = &wq_;
        sc_->sig_up = 1;
        sc_->sap_id = 7;
        sc_->sap_registered = 1;
        sc_->link_rate = 155;
        mutex_exit(&sc_->lock);
        host_clock_advance(100 * hz); /* a time of 0 reads as "never" in the LE_ARP entries */
        drain();
    }

    void TearDown() override
    {
        sc_->lower_wq = nullptr;
        LanmuxHost::TearDown();
    }

    /* every message on the daemon stream, in order */
    std::vector<DaemonMsg> daemon()
    {
        host_run_pending();
        std::vector<DaemonMsg> out;
        uint8_t buf[2048];
        int cl = 0, dl = 0, t = 0;
        while (kstr_getmsg(d_, nullptr, 0, &cl, buf, sizeof(buf), &dl, &t) == 0) {
            DRVRMSG h;
            memcpy(&h, buf, sizeof(h));
            out.push_back({h.type, {buf + 8, buf + dl}});
        }
        return out;
    }
    void drain()
    {
        daemon();
        g_sent.clear();
    }
    /* the call-API messages with this command among msgs */
    static std::vector<ApiMsg> api(const std::vector<DaemonMsg> &msgs, uint32_t cmd)
    {
        std::vector<ApiMsg> r;
        for (const auto &m : msgs) {
            if (m.type != DRV_APICMD || m.body.size() < API_HDR_SIZE)
                continue;
            ApiMsg a = {};
            memcpy(&a, m.body.data(), m.body.size() < sizeof(a) ? m.body.size() : sizeof(a));
            if (a.cmd == cmd)
                r.push_back(a);
        }
        return r;
    }
    static int mtu_asked(const std::vector<DaemonMsg> &msgs)
    {
        for (const auto &m : msgs)
            if (m.type == DRV_LNKSTATUS && m.body.size() >= sizeof(LNKSTATUS)) {
                LNKSTATUS ls;
                memcpy(&ls, m.body.data(), sizeof(ls));
                if (ls.code == LNK_SET_MTU)
                    return ls.value;
            }
        return -1;
    }

    /* a message from the daemon through the call-API bridge */
    void from_daemon(const ApiMsg &m, size_t len = sizeof(ApiMsg))
    {
        atm_api_indication(0, reinterpret_cast<const uint8_t *>(&m), static_cast<uint32_t>(len));
        host_run_pending();
    }
    /* the confirm of a connect request read from the daemon stream */
    void confirm(const ApiMsg &req, uint16_t vci)
    {
        ApiMsg c = {};
        c.cmd = API_CON_CFM;
        c.suId = req.suId; /* the module's connection id */
        c.spId = daemon_id_++;
        c.link = 0;
        c.u.conCfm.conId = ApiConId{1, 0, vci};
        from_daemon(c);
    }
    void release(uint32_t conn, uint8_t cause)
    {
        ApiMsg r = {};
        r.cmd = API_REL_IND;
        r.suId = conn;
        r.spId = 0;
        r.link = 0;
        r.u.rel.cause.flags = 1;
        r.u.rel.cause.value = cause;
        from_daemon(r);
    }
    /* the LANE BLLI with a PID */
    static ApiBlli lane_blli(uint16_t pid)
    {
        ApiBlli b = {};
        b.flags = BLLI_LANE_FLAGS;
        b.l3 = 0x0B;
        b.ipi = 0x80;
        b.oui = LANEM_OUI;
        b.pid = pid;
        return b;
    }
    /* an incoming call for the address with a BLLI PID, not yet sent */
    ApiMsg offer_msg(const uint8_t *called, const uint8_t *calling, uint16_t pid, uint16_t vci, uint16_t sdu = 1516)
    {
        ApiMsg m = {};
        m.cmd = API_CON_IND;
        m.spId = daemon_id_++;
        m.link = 0;
        ApiConReq *b = &m.u.conReq;
        b->aal = ApiAal{0x0F, 0, 0, 1, sdu, sdu};
        b->blli = lane_blli(pid);
        atmInitAddrIe(called, &b->cdPty, 20);
        atmInitAddrIe(calling, &b->cgPty, 20);
        b->conId = ApiConId{1, 0, vci};
        return m;
    }
    /* the same, sent; returns the daemon's id */
    uint32_t offer(const uint8_t *called, const uint8_t *calling, uint16_t pid, uint16_t vci, uint16_t sdu = 1516)
    {
        ApiMsg m = offer_msg(called, calling, pid, vci, sdu);
        from_daemon(m);
        return m.spId;
    }
    /* a DLPI stream on link ppa bound to IPv4, with nothing waiting on it */
    kstr_t *ip_stream(uint32_t ppa = 0)
    {
        kstr_t *s = open_dev("lanmux");
        dl_attach_req_t at = {DL_ATTACH_REQ, ppa};
        EXPECT_EQ(kstr_putmsg(s, &at, sizeof(at), nullptr, 0, 0), 0);
        dl_bind_req_t bd = {};
        bd.dl_primitive = DL_BIND_REQ;
        bd.dl_sap = 0x0800;
        EXPECT_EQ(kstr_putmsg(s, &bd, sizeof(bd), nullptr, 0, 0), 0);
        host_run_pending();
        while (delivered(s)) {
        }
        return s;
    }
    /* one message taken from a stream */
    static bool delivered(kstr_t *s)
    {
        uint8_t buf[2048];
        int cl, dl, t;
        return kstr_getmsg(s, buf, sizeof(buf), &cl, buf + 1024, 1024, &dl, &t) == 0;
    }
    void mtu_done(int lec)
    {
        LNKSTATUS ls = {};
        ls.code = LNK_LEC_READY;
        ls.adapter = static_cast<uint8_t>(LINK_UNIT_TO_PPA(0, lec));
        atm_linkstatus(reinterpret_cast<const uint8_t *>(&ls), sizeof(ls));
        host_run_pending();
    }
    /* a frame arriving on vci */
    void rx(uint32_t vci, const std::vector<uint8_t> &f)
    {
        mblk_t *mp = allocb(f.size() + 32, BPRI_MED);
        mp->b_rptr += 32;
        mp->b_wptr = mp->b_rptr;
        memcpy(mp->b_wptr, f.data(), f.size());
        mp->b_wptr += f.size();
        aal_pkt_rx(0, mp, vci);
        host_run_pending();
    }
    /* the frames sent since the last call with this opcode (0: data frames) */
    static std::vector<Sent> take(int opcode = -1)
    {
        std::vector<Sent> r;
        for (auto it = g_sent.begin(); it != g_sent.end();) {
            bool ctl = it->data.size() >= 6 && it->data[0] == 0xFF && it->data[1] == 0x00;
            if (opcode < 0 || (opcode == 0 && !ctl) || (ctl && it->data[5] == opcode)) {
                r.push_back(*it);
                it = g_sent.erase(it);
            } else {
                ++it;
            }
        }
        return r;
    }
    static le_control_pkt_t hdr(const Sent &s)
    {
        le_control_pkt_t h = {};
        memcpy(&h, s.data.data(), s.data.size() < sizeof(h) ? s.data.size() : sizeof(h));
        return h;
    }
    /* a response to a request frame with the status and target address */
    static std::vector<uint8_t> answer(const Sent &req, uint16_t status = 0, const uint8_t *targ = nullptr,
                                       uint16_t lecid = 0)
    {
        std::vector<uint8_t> f(req.data.begin(), req.data.begin() + LE_CTL_HDR);
        auto *h = reinterpret_cast<le_control_pkt_t *>(f.data());
        h->req_type = LE_RESPONSE;
        le_put16(&h->status, status);
        if (targ)
            memcpy(h->targ_atm_addr, targ, 20);
        if (lecid)
            le_put16(&h->lecid, lecid);
        return f;
    }

    static lecReqStruct lec_req(uint32_t lecs, const uint8_t *atm, uint32_t mfs = 1)
    {
        lecReqStruct r = {};
        r.lecs = lecs;
        if (atm)
            memcpy(r.atm, atm, 20);
        r.mfs = mfs;
        memcpy(r.lan_name, "elan1", 5);
        return r;
    }
    void net_up()
    {
        mutex_enter(&sc_->lock);
        for (int i = 0; i < LANMUX_LECS; i++)
            lec_net_up(0, i, addr_);
        mutex_exit(&sc_->lock);
        host_run_pending();
    }
    lec_t *lec(int n = 0) { return &sc_->lec[n]; }
};

#endif
