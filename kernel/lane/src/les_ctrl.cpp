/*
 * What a LES/BUS instance does with the frames of its clients: the LES
 * answers or relays control frames from control-direct VCCs, the BUS
 * forwards data frames and FLUSH requests from multicast-send VCCs onto
 * multicast-forward. Entered with the adapter lock held (receive
 * demultiplexer); every path releases it once, then sends or frees.
 */
#include "les.h"

namespace
{

// Carries one received frame through the handlers. The frame is in mp, in out or held elsewhere,
// never in two of these: whatever is still in mp at the end is freed, so a handler drops a frame
// simply by returning.
struct rx_t {
    int a, inst;
    les_t *l;
    atm_vcc_t *vcc; /* the VCC the frame came on */
    mblk_t *mp;     /* the frame, until it is sent or dropped */
    size_t len;
    mblk_t *out = nullptr; /* to send once the lock is released */
    uint32_t out_vci = 0;
};

// Reads b_rptr afresh on each call, because pullupmsg may move the data. It is valid only for a
// control frame whose header lies in the first block.
le_control_pkt_t *hdr(rx_t &r) { return reinterpret_cast<le_control_pkt_t *>(r.mp->b_rptr); }

// Brings the tag into host order so it can be compared with the LE_LD_ constants; the address
// bytes are copied as they are.
le_lan_dest_t ld_host(const le_lan_dest_t &in)
{
    le_lan_dest_t h;
    h.tag = le_get16(&in.tag);
    memcpy(h.addr, in.addr, 6);
    return h;
}

// Queues the frame rather than sending it, since the adapter lock is still held. With no VCC the
// frame stays in r.mp and is freed at the end.
void send_on(rx_t &r, atm_vcc_t *v, bool trace)
{
    if (!v || !r.mp)
        return;
    v->tx_pkts++;
    if (trace)
        les_trace(r.l, r.mp, 0);
    r.out = r.mp;
    // The VCI is copied now so that the VCC need not be read after the lock is released.
    r.out_vci = v->vci;
    r.mp = nullptr;
}

/* an answer the LES builds: the header alone, with no TLVs */
void answer(rx_t &r, atm_vcc_t *v, int status)
{
    le_control_pkt_t *p = hdr(r);
    p->req_type = LE_RESPONSE;
    le_put16(&p->status, static_cast<uint16_t>(status));
    p->num_tlvs = 0;
    r.mp->b_wptr = r.mp->b_rptr + LE_CTL_HDR;
    r.len = LE_CTL_HDR;
    send_on(r, v, true);
}

/* a frame relayed whole, when its TLVs lie within it */
void relay(rx_t &r, atm_vcc_t *v, bool trace)
{
    const uint8_t *f = r.mp->b_rptr;
    size_t off = LE_CTL_HDR;
    for (int i = 0; i < hdr(r)->num_tlvs; i++) {
        // off never exceeds r.len, so the unsigned subtractions cannot wrap. The TLV header must
        // be known to fit before its length byte at off + 4 is read. With 10 bytes left after a
        // TLV header, a length of 10 passes and 11 drops the frame.
        if (r.len - off < LE_TLV_HDR || r.len - off - LE_TLV_HDR < f[off + 4])
            return; /* TLVs beyond the frame: dropped */
        off += LE_TLV_HDR + f[off + 4];
    }
    send_on(r, v, trace);
}

// Expects the tag in host order, as ld_host leaves it. Returns 0 when the destination is
// acceptable.
int les_ld_verify(const les_t *l, const le_lan_dest_t &ld)
{
    if (ld.tag == LE_LD_ROUTE && l->lan_type == LE_LAN_8023)
        return LE_ST_INVALID_LD;
    // Group addresses are refused. The group bit is 0x01 of the first byte on 802.3 and 0x80
    // otherwise, so a MAC starting 01 fails on 802.3 but passes this test on 802.5.
    if (ld.tag == LE_LD_MAC && (ld.addr[0] & (l->lan_type == LE_LAN_8023 ? 0x01 : 0x80)))
        return LE_ST_INVALID_LD;
    return 0;
}

// Bounds the index taken from the frame; slot 0 is never handed out, and callers must handle null.
les_client_t *client(rx_t &r, uint32_t id)
{
    return (id > 0 && id < LES_CLIENTS && r.l->clients) ? &r.l->clients[id] : nullptr;
}

/* request checks in their order; 0 or the failing status; *req the requester */
int les_ctrl_req_verify(rx_t &r, uint32_t *req)
{
    le_control_pkt_t *p = hdr(r);
    int op = p->req_opcode;
    uint32_t id = le_get16(&p->lecid);
    *req = id;
    if (p->version != LE_VERSION)
        return LE_ST_VERSION;
    if (le_get16(&p->status) != 0)
        return LE_ST_INVALID_PARAM;
    // A JOIN must carry LECID 0, so the requester is found through its source ATM address instead.
    if (op == LE_JOIN) {
        if (id != 0)
            return LE_ST_INVALID_LECID;
        les_atm_t *e = les_atm_findhash(r.a, r.inst, p->src_atm_addr);
        if (!e)
            return LE_ST_INVALID_ATM;
        *req = id = e->client;
    }
    if (id == 0 || id > LE_LECID_MAX)
        return LE_ST_INVALID_LECID;
    les_client_t *c = client(r, id);
    // Ties the claimed LECID to the VCC the frame came on, so a client cannot speak for another.
    // FLUSH is expected on multicast-send, everything else on control-direct.
    if (!c || (op == LE_FLUSH ? c->mcast_send_vcc : c->ctl_direct_vcc) != r.vcc)
        return LE_ST_INVALID_LECID;
    // Every request but TOPOLOGY must also name the client's own primary ATM address as its
    // source.
    if (op != LE_TOPOLOGY) {
        if (p->src_atm_addr[0] == 0)
            return LE_ST_INVALID_ATM;
        les_atm_t *e = les_atm_findhash(r.a, r.inst, p->src_atm_addr);
        if (!e || !e->primary || e->client != id)
            return LE_ST_INVALID_ATM;
    }
    return 0;
}

/* a request failed its checks: answered, a FLUSH request dropped */
void req_failed(rx_t &r, int status)
{
    if (hdr(r)->req_opcode != LE_FLUSH)
        answer(r, r.vcc, status);
}

// Turns the request into its response in place. Expects req to have passed les_ctrl_req_verify,
// which makes the client lookup non-null.
void les_join_pkt_rx(rx_t &r, uint32_t req)
{
    le_control_pkt_t *p = hdr(r);
    les_t *l = r.l;
    les_client_t *c = client(r, req);
    p->req_type = LE_RESPONSE;
    if (p->lan_type != l->lan_type && p->lan_type != LE_LAN_UNSPEC) {
        answer(r, r.vcc, LE_ST_INVALID_PARAM);
        return;
    }
    p->lan_type = l->lan_type;
    // Zero leaves the size to the LES. With a LAN code of 2, a request for 1 is refused, while 0,
    // 2 and 3 go on and are told 2.
    if (p->max_frame_size != 0 && p->max_frame_size < l->frame_size) {
        answer(r, r.vcc, LE_ST_INVALID_PARAM);
        return;
    }
    p->max_frame_size = l->frame_size;
    le_put16(&p->lecid, static_cast<uint16_t>(req));
    p->num_tlvs = 0;
    // Cleared first so that no bytes of the requested name remain after a shorter LAN name.
    memset(p->elan_name, 0, sizeof(p->elan_name));
    memcpy(p->elan_name, l->elan_name, l->elan_name_len);
    p->elan_name_size = l->elan_name_len;
    r.mp->b_wptr = r.mp->b_rptr + LE_CTL_HDR;
    r.len = LE_CTL_HDR;
    le_lan_dest_t sa = ld_host(p->sa);
    if (sa.tag != LE_LD_NONE) {
        int st = les_register(r.a, r.inst, p->src_atm_addr, &sa, 0, static_cast<int>(req));
        // No answer is due here; the frame stays in r.mp and is freed.
        if (st == LES_RESULT_NONE)
            return;
        if (st) {
            answer(r, r.vcc, st);
            return;
        }
    }
    switch (c->les_state) {
    case LES_CL_IDLE:
    case LES_CL_DEAD:
        cmn_err(CE_WARN, "LES%d-%d: JOIN.req in IDLE/DEAD state", r.a, r.inst);
        return;
    case LES_CL_JOINING: {
        le_put16(&p->status, 0);
        c->ctl_direct_vcc = r.vcc;
        c->proxy = le_get16(&p->flags) & LE_FL_PROXY;
        // A repeated JOIN replaces the held response, so the older frame is freed to keep just
        // one.
        if (c->join_resp)
            freemsg(static_cast<mblk_t *>(c->join_resp));
        c->join_resp = r.mp; /* sent once the client is a control-distribute leaf */
        // The client now owns the frame; without this it would also be freed on the way out.
        r.mp = nullptr;
        uint8_t addr[20];
        memcpy(addr, c->reg_entry ? c->reg_entry->atm_addr : p->src_atm_addr, 20);
        les_ctrl_req(r.a, r.inst, addr, static_cast<int>(req));
        return;
    }
    // A JOIN repeated by a joined client gets the same parameters again, with success.
    case LES_CL_OPERATIONAL:
        answer(r, r.vcc, 0);
        return;
    default: /* a JOIN is already being completed */
        return;
    }
}

void request_rx(rx_t &r)
{
    le_control_pkt_t *p = hdr(r);
    les_t *l = r.l;
    int op = p->req_opcode;
    uint32_t req;
    int st = les_ctrl_req_verify(r, &req);
    if (st) {
        req_failed(r, st);
        return;
    }
    le_lan_dest_t sa = ld_host(p->sa);
    if ((op == LE_JOIN || op == LE_REGISTER || op == LE_UNREGISTER) && (st = les_ld_verify(l, sa)) != 0) {
        answer(r, r.vcc, st);
        return;
    }
    les_client_t *c = client(r, req);
    // Only JOIN may come from a client that is not yet operational; other requests are dropped
    // without an answer.
    if (op != LE_JOIN && (!c || c->les_state != LES_CL_OPERATIONAL))
        return;
    switch (op) {
    case LE_JOIN:
        les_join_pkt_rx(r, req);
        return;
    case LE_REGISTER:
    case LE_UNREGISTER:
        st = op == LE_REGISTER ? les_register(r.a, r.inst, p->src_atm_addr, &sa, 0, static_cast<int>(req))
                               : les_unregister(r.a, r.inst, p->src_atm_addr, &sa, static_cast<int>(req));
        if (st != LES_RESULT_NONE)
            answer(r, c->ctl_direct_vcc, st);
        return;
    case LE_ARP: {
        le_lan_dest_t da = ld_host(p->da);
        const uint8_t *target = nullptr;
        // Broadcast needs no lookup: it resolves to the address of the BUS.
        if (da.tag == LE_LD_MAC && maccmp(da.addr, le_broadcast) == 0) {
            target = l->bus_addr;
        } else {
            if ((st = les_ld_verify(l, sa)) != 0) {
                answer(r, r.vcc, st);
                return;
            }
            les_atm_t *e = les_resolve_ld(r.a, r.inst, &da);
            if (!e) { /* unknown: every client hears it, a proxy may answer */
                relay(r, l->ctl_dist_vcc, true);
                return;
            }
            target = e->atm_addr;
        }
        // The request becomes the answer, so the resolved address is written into it before the
        // header is sent back.
        memcpy(p->targ_atm_addr, target, 20);
        le_put16(&p->flags, le_get16(&p->flags) & ~LE_FL_REMOTE);
        answer(r, c->ctl_direct_vcc, 0);
        return;
    }
    case LE_NARP:
    case LE_TOPOLOGY:
        relay(r, l->ctl_dist_vcc, true);
        return;
    default:
        return;
    }
}

/* the operational client named by a response's LECID whose primary address is its source; else null */
les_client_t *les_ctrl_resp_verify(rx_t &r)
{
    le_control_pkt_t *p = hdr(r);
    uint32_t id = le_get16(&p->lecid);
    les_client_t *c = client(r, id);
    if (p->version != LE_VERSION || !c || c->les_state != LES_CL_OPERATIONAL || p->src_atm_addr[0] == 0)
        return nullptr;
    les_atm_t *e = les_atm_findhash(r.a, r.inst, p->src_atm_addr);
    return e && e->primary && e->client == id ? c : nullptr;
}

// The LECID of a response names the client that asked, so an ARP or FLUSH response goes back on
// that client's control-direct VCC. Other responses are dropped.
void response_rx(rx_t &r)
{
    les_client_t *c = les_ctrl_resp_verify(r);
    if (c && (hdr(r)->req_opcode == LE_ARP || hdr(r)->req_opcode == LE_FLUSH))
        relay(r, c->ctl_direct_vcc, true);
}

void les_les_pkt_rx(rx_t &r)
{
    // Traced before dispatch, because the handlers may rewrite the frame in place.
    les_trace(r.l, r.mp, 1);
    if (hdr(r)->req_type == LE_REQUEST)
        request_rx(r);
    else if (hdr(r)->req_type == LE_RESPONSE)
        response_rx(r);
}

void les_bus_pkt_rx(rx_t &r, bool ctl)
{
    les_t *l = r.l;
    // Without multicast-forward nothing is handled, not even a request that would earn an error
    // answer.
    if (!l->mfwd_vcc)
        return;
    if (ctl) {
        if (hdr(r)->req_type != LE_REQUEST)
            return;
        uint32_t req;
        int st = les_ctrl_req_verify(r, &req);
        if (st)
            req_failed(r, st);
        else if (hdr(r)->req_opcode == LE_FLUSH)
            relay(r, l->mfwd_vcc, false);
        return;
    }
    uint32_t id = le_get16(r.mp->b_rptr);
    if (id < 1 || id > LE_LECID_MAX)
        return;
    // The limits cover the leading two LECID bytes too. On 802.3 a 61-byte frame is dropped and a
    // 62-byte one passes the minimum.
    size_t min = l->lan_type == LE_LAN_8023 ? 62 : 16;
    if (r.len < min || r.len > static_cast<size_t>(le_frameszcode_to_size(l->frame_size)))
        return;
    les_client_t *c = client(r, id);
    if (!c || !c->mcast_send_vcc || c->mcast_send_vcc != r.vcc) /* a client sends with its own LECID only */
        return;
    send_on(r, l->mfwd_vcc, false);
}

} // namespace

// Checks the instance and frame layout, dispatches by VCC type, then settles the frame once the
// lock is released.
void les_aal_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    /* a LEC's own selective-multicast VCC (it placed the call): the LEC's frames */
    if ((vcc->vcc_type == LEC_VC_SELMCAST_8023 || vcc->vcc_type == LEC_VC_SELMCAST_8025) &&
        vcc->origin == VCC_ORIG_MODULE) {
        // The lock and the frame both pass to the LEC here, so neither may be touched afterwards.
        lec_aal_pkt_rx(adapter, mp, vcc->vci);
        return;
    }
    rx_t r = {adapter, vcc->inst, les_of(adapter, vcc->inst), vcc, mp, msgdsize(mp)};
    // The first two bytes must lie in one block before they are read as the marker or LECID;
    // pullupmsg runs only when the first block is shorter.
    if (r.l && r.l->state == 1 && r.l->clients && r.len >= 2 && (MBLKL(mp) >= 2 || pullupmsg(mp, 2))) {
        bool ctl = le_get16(mp->b_rptr) == LE_MARKER;
        /* a control frame is read whole from one block */
        bool ok = !ctl || (r.len >= LE_CTL_HDR && (MBLKL(mp) >= static_cast<long>(r.len) || pullupmsg(mp, -1)) &&
                           mp->b_rptr[2] == LE_PROTOCOL);
        if (ok) {
            switch (vcc->vcc_type) {
            case LES_VC_MSEND_8023:
            case LES_VC_MSEND_8025:
                les_bus_pkt_rx(r, ctl);
                break;
            case LES_VC_CTRL_DIRECT:
                if (ctl)
                    les_les_pkt_rx(r);
                break;
            default:
                cmn_err(CE_WARN, "LES%d: packet rx on unknown vcc 0/%d", adapter, vcc->vci);
            }
        }
    }
    // By now the frame is in r.out to be sent, in r.mp to be freed, or in neither when a JOIN
    // response is being held.
    mutex_exit(&sc->lock);
    if (r.out)
        aal_tx_raw_pkt(adapter, r.out_vci, r.out);
    if (r.mp)
        freemsg(r.mp);
}
