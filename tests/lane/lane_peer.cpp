/*
 * lane_peer: a kernel host (lanmux and the simulated adapters, as atmkernel)
 * whose test protocol stands where the module's LAN Emulation protocols
 * stand: it owns the bridge's LAN Emulation calls and the receivers of VCCs
 * of nibble 0x10. It plays any number of clients (an adapter's address with a
 * selector each), places, answers, releases and drops calls and parties and
 * sends the frames a test writes into kernel memory, and logs every
 * indication and received frame. It composes no LANE frame itself.
 * Host scheduler thread only; VCC entries are set under the adapter lock.
 */
#include <stdio.h>
#include <string.h>

#include <map>

#include "atm_sigapi.h"
#include "khost.h"
#include "lane_peer.h"
#include "lanmux.h"
#include "lanmux_data.h"
#include "peer_host.h"
#include "peer_lane.h"

lp_cmd_t lanepeer_cmd;
lp_state_t lanepeer_state;

namespace
{

struct lp_call {
    int adapter;
    uint32_t client;
    uint32_t conn; /* the bridge's connection id; 0 until confirmed */
    uint32_t vci;
    uint32_t pid;
    int held; /* holds a reference on its VCC */
};
std::map<uint32_t, lp_call> calls; /* by reference (the call-API suId) */
uint32_t party_seq;

lp_state_t &st = lanepeer_state;

uint32_t client_of(int adapter, const uint8_t *addr)
{
    for (uint32_t i = 0; i < LP_CLIENTS; i++)
        if (st.client[i].used && st.client[i].adapter == static_cast<uint32_t>(adapter) && st.client[i].sel == addr[19])
            return i;
    return LP_NO_CLIENT;
}

void log_ev(const ApiMsg &m, uint32_t client, uint32_t ref, uint32_t vci, uint32_t cause, uint32_t endpt)
{
    peer_log_event(&st.ev[st.nev % LP_EVENTS], m, client, ref, vci, cause, endpt);
    st.nev++;
}

lp_vcc_t *vcc_rec(int adapter, uint32_t vci, bool make)
{
    lp_vcc_t *free_rec = nullptr;
    for (lp_vcc_t &v : st.vcc) {
        if (v.vci == vci && v.adapter == static_cast<uint32_t>(adapter))
            return &v;
        if (!v.vci && !free_rec)
            free_rec = &v;
    }
    if (!make || !free_rec)
        return nullptr;
    *free_rec = lp_vcc_t{static_cast<uint32_t>(adapter), vci, 0, 0, 0};
    return free_rec;
}

/* a reference on the VCC of vci: claimed and opened by the first */
void vcc_hold(lp_call &c, int origin)
{
    if (c.held || !c.vci)
        return;
    lp_vcc_t *r = vcc_rec(c.adapter, c.vci, true);
    if (!r)
        return;
    /* nibble 0x10: this peer's receiver */
    if (peer_vcc_use(c.adapter, c.vci, static_cast<uint8_t>(0x10 | (c.pid & 0xF)), static_cast<uint8_t>(c.client),
                     origin, c.conn) == 0) {
        r->refs++;
        c.held = 1;
    } else if (!r->refs) {
        r->vci = 0;
    }
}

void vcc_drop(lp_call &c)
{
    if (!c.held)
        return;
    c.held = 0;
    lp_vcc_t *r = vcc_rec(c.adapter, c.vci, false);
    if (r && --r->refs == 0)
        r->vci = 0;
    peer_vcc_unuse(c.adapter, c.vci);
}

void release_msg(int adapter, uint32_t ref, uint32_t conn, uint32_t cause)
{
    peer_release(adapter, ref, conn, cause, ATM_USER_LANE);
}

void place(const lp_cmd_t &c)
{
    if (c.client >= LP_CLIENTS || !st.client[c.client].used || !c.ref || c.ref >= LP_IN_REF)
        return;
    int a = static_cast<int>(st.client[c.client].adapter);
    ApiMsg m = peer_api_hdr(API_CONN_REQ, a, c.ref, 0);
    ApiConReq *b = &m.u.conReq;
    uint16_t sdu = static_cast<uint16_t>(c.sdu ? c.sdu : 1516);
    b->aal = ApiAal{0x0F, 0, 0, 1, sdu, sdu};
    b->trfc.flagsA = 9;
    b->trfc.flagsB = 0x0C;
    b->trfc.fpcr01 = b->trfc.bpcr01 = 353207;
    b->bbc = ApiBBrCap{7, 0x10, 0x80, 0x80, 0};
    peer_lane_blli(&b->blli, c.pid);
    atmInitAddrIe(c.addr, &b->cdPty, 20);
    uint8_t own[20];
    memcpy(own, lanmux_softc[a].atm_addr, 19);
    own[19] = static_cast<uint8_t>(st.client[c.client].sel);
    atmInitAddrIe(own, &b->cgPty, 20);
    b->qos = ApiQos{3, 0, 0, 0};
    calls[c.ref] = lp_call{a, c.client, 0, 0, c.pid, 0};
    peer_api_send(a, m, API_CONREQ_MSG_SIZE, ATM_USER_LANE);
}

void forget(std::map<uint32_t, lp_call>::iterator it)
{
    vcc_drop(it->second);
    calls.erase(it);
}

/* a send of count frames, paced by the adapter's flow control: what is left
 * waits for the next tick (a frame to a flow-controlled driver is dropped) */
struct lp_send {
    int adapter;
    uint32_t vci, left, len;
    uint8_t data[LP_DATA_MAX];
} sending;

void tx_some()
{
    lp_send &p = sending;
    lanmux_softc_t *sc = &lanmux_softc[p.adapter];
    while (p.left && sc->lower_wq && canputnext(sc->lower_wq)) {
        mblk_t *mp = allocb(p.len + 32, BPRI_MED);
        if (!mp)
            break;
        mp->b_rptr += 32;
        mp->b_wptr = mp->b_rptr;
        memcpy(mp->b_wptr, p.data, p.len);
        mp->b_wptr += p.len;
        mutex_enter(&sc->lock);
        lp_vcc_t *r = vcc_rec(p.adapter, p.vci, false);
        if (r)
            r->tx++;
        atm_vcc_t *v = atm_vcc_findhash(p.adapter, p.vci);
        if (v)
            v->tx_pkts++;
        mutex_exit(&sc->lock);
        aal_tx_raw_pkt(p.adapter, p.vci, mp);
        st.sent++;
        p.left--;
    }
}

void tx(int adapter, uint32_t vci, const lp_cmd_t &c)
{
    sending.adapter = adapter;
    sending.vci = vci;
    sending.len = c.len < LP_DATA_MAX ? c.len : LP_DATA_MAX;
    memcpy(sending.data, c.data, sending.len);
    sending.left = c.count ? c.count : 1;
    tx_some();
}

void run_cmd(const lp_cmd_t &c)
{
    switch (c.op) {
    case LP_CLIENT:
        if (c.client < LP_CLIENTS && c.adapter < LANMUX_MAX_ADAPTERS)
            st.client[c.client] = lp_client_t{1, c.adapter, c.sel & 0xFF, LP_ANS_ACCEPT, 0};
        break;
    case LP_ANSWER:
        if (c.client < LP_CLIENTS) {
            st.client[c.client].mode = c.mode;
            st.client[c.client].cause = c.cause;
        }
        break;
    case LP_CALL:
        place(c);
        break;
    case LP_RELEASE: {
        auto it = calls.find(c.ref);
        if (it == calls.end())
            break;
        lp_call k = it->second;
        forget(it);
        release_msg(k.adapter, c.ref, k.conn, c.cause);
        break;
    }
    case LP_DROP: {
        auto it = calls.find(c.ref);
        if (it == calls.end())
            break;
        lp_call k = it->second;
        forget(it);
        ApiMsg m = peer_api_hdr(API_DRP_PTY, k.adapter, c.ref, k.conn);
        m.u.drpPty.endPt = ApiEndPt{1, 1, 0};
        m.u.drpPty.cause = ApiCause{1, static_cast<uint8_t>(c.cause), 0, 0, {}};
        peer_api_send(k.adapter, m, API_DRPPTY_MSG_SIZE, ATM_USER_LANE);
        break;
    }
    case LP_SEND: {
        auto it = calls.find(c.ref);
        if (it != calls.end() && it->second.vci)
            tx(it->second.adapter, it->second.vci, c);
        else if (!c.ref && c.adapter < LANMUX_MAX_ADAPTERS && c.vci)
            tx(static_cast<int>(c.adapter), c.vci, c);
        break;
    }
    case LP_PVC:
        if (c.ref && c.adapter < LANMUX_MAX_ADAPTERS && c.vci && !calls.count(c.ref)) {
            calls[c.ref] = lp_call{static_cast<int>(c.adapter), LP_NO_CLIENT, 0, c.vci, c.pid, 0};
            vcc_hold(calls[c.ref], VCC_ORIG_PRESET);
        }
        break;
    case LP_RESET:
        st.nev = st.nframe = 0;
        break;
    }
}

void poll(void *)
{
    if (sending.left)
        tx_some();
    if (lanepeer_cmd.seq != st.done) {
        run_cmd(lanepeer_cmd);
        st.done = lanepeer_cmd.seq;
    }
    timeout(poll, nullptr, 1);
}

void con_ind(const ApiMsg &m, int a)
{
    uint32_t vci = m.u.conReq.conId.vci;
    uint32_t cl = client_of(a, m.u.conReq.cdPty.addr);
    uint32_t ref = LP_IN_REF | m.spId;
    log_ev(m, cl, ref, vci, 0, m.u.conReq.endPt.val);
    if (cl == LP_NO_CLIENT) {
        release_msg(a, 0, m.spId, 27);
        return;
    }
    const lp_client_t &k = st.client[cl];
    if (k.mode == LP_ANS_REFUSE) {
        release_msg(a, 0, m.spId, k.cause);
        return;
    }
    calls[ref] = lp_call{a, cl, m.spId, vci, m.u.conReq.blli.pid, 0};
    if (k.mode != LP_ANS_ACCEPT)
        return;
    vcc_hold(calls[ref], VCC_ORIG_INCOMING);
    peer_accept(a, m, ref, ATM_USER_LANE);
}

void add_ind(const ApiMsg &m, int a)
{
    uint32_t cl = client_of(a, m.u.addPty.cdPty.addr);
    uint32_t ref = LP_PTY_REF | (++party_seq & 0xFFFF);
    log_ev(m, cl, ref, m.vci, 0, m.u.addPty.endPt.val);
    uint32_t mode = cl == LP_NO_CLIENT ? LP_ANS_REFUSE : st.client[cl].mode;
    if (mode == LP_ANS_SILENT)
        return;
    if (mode == LP_ANS_REFUSE) { /* the party is dropped before it has a slot */
        ApiMsg r = peer_api_hdr(API_DRP_PTY, a, 0, m.spId);
        r.u.drpPty.endPt = m.u.addPty.endPt;
        r.u.drpPty.endPt.flag = 1;
        r.u.drpPty.cause = ApiCause{1, static_cast<uint8_t>(cl == LP_NO_CLIENT ? 27 : st.client[cl].cause), 0, 0, {}};
        peer_api_send(a, r, API_DRPPTY_MSG_SIZE, ATM_USER_LANE);
        return;
    }
    uint32_t pid = 0;
    for (auto &o : calls) /* the VCC's kind is that of the call it joins */
        if (o.second.adapter == a && o.second.vci == m.vci)
            pid = o.second.pid;
    calls[ref] = lp_call{a, cl, m.spId, m.vci, pid ? pid : m.u.addPty.blli.pid, 0};
    vcc_hold(calls[ref], VCC_ORIG_INCOMING);
    ApiMsg r = peer_api_hdr(API_ADD_RSP, a, ref, m.spId);
    r.u.addPtyAck.endPt = m.u.addPty.endPt;
    peer_api_send(a, r, API_ADDRSP_MSG_SIZE, ATM_USER_LANE);
}

} // namespace

/* The bridge hands this protocol every LAN Emulation call. */
extern "C" void lane_uni_indication(mblk_t *mp)
{
    ApiMsg m = peer_api_take(mp);
    int a = m.link;
    switch (m.cmd) {
    case API_CON_IND:
        con_ind(m, a);
        break;
    case API_ADD_IND:
        add_ind(m, a);
        break;
    case API_CON_CFM: {
        uint32_t vci = m.u.conCfm.conId.vci;
        auto it = calls.find(m.suId);
        log_ev(m, it == calls.end() ? LP_NO_CLIENT : it->second.client, m.suId, vci, 0, 0);
        if (it == calls.end())
            break;
        it->second.conn = m.spId;
        it->second.vci = vci;
        vcc_hold(it->second, VCC_ORIG_MODULE);
        break;
    }
    case API_REL_IND: {
        auto it = calls.find(m.suId);
        if (!m.suId) /* a call never answered has no user id at the bridge */
            for (it = calls.begin(); it != calls.end(); ++it)
                if (it->second.adapter == a && it->second.conn == m.spId)
                    break;
        if (it != calls.end())
            m.suId = it->first;
        uint32_t vci = it == calls.end() ? 0 : it->second.vci;
        log_ev(m, it == calls.end() ? LP_NO_CLIENT : it->second.client, m.suId, vci, m.u.rel.cause.value,
               m.u.rel.endPt.val);
        /* the call is gone with every party of this host on it */
        for (auto i = calls.begin(); i != calls.end();)
            if (i->second.adapter == a && i->second.conn == m.spId && m.spId)
                forget(i++);
            else
                ++i;
        if ((it = calls.find(m.suId)) != calls.end())
            forget(it);
        break;
    }
    case API_DRP_PTY: {
        auto it = calls.find(m.suId);
        log_ev(m, it == calls.end() ? LP_NO_CLIENT : it->second.client, m.suId, it == calls.end() ? 0 : it->second.vci,
               m.u.drpPty.cause.value, m.u.drpPty.endPt.val);
        if (it != calls.end())
            forget(it);
        break;
    }
    default: {
        auto it = calls.find(m.suId);
        log_ev(m, it == calls.end() ? LP_NO_CLIENT : it->second.client, m.suId, m.vci, 0, 0);
    }
    }
}

/* Frames on this peer's VCCs; entered with the adapter lock held. */
extern "C" void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    peer_log_frame(&st.frame[st.nframe % LP_FRAMES], adapter, vci, mp);
    st.nframe++;
    lp_vcc_t *r = vcc_rec(adapter, vci, false);
    if (r)
        r->rx++;
    mutex_exit(&lanmux_softc[adapter].lock);
    freemsg(mp);
}

int main(int argc, char **argv)
{
    peer_host h;
    int e = peer_parse(&h, "lane_peer", 4095, argc, argv, nullptr, nullptr, nullptr,
                       "usage: lane_peer [-r root] [-n count] [-m mac[,mac...]] [-s switch-socket] "
                       "[-p port[,port...]] [-N name]\n");
    if (e == 0)
        e = peer_start(&h);
    if (e != 0)
        return e;
    ksym_register("lanepeer_cmd", &lanepeer_cmd, sizeof(lanepeer_cmd));
    ksym_register("lanepeer_state", &lanepeer_state, sizeof(lanepeer_state));
    timeout(poll, nullptr, 1);
    return peer_run(&h);
}
