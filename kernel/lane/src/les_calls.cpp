/*
 * Calls of the LES/BUS instances: control-direct and multicast-send calls
 * accepted from clients, the control-distribute and multicast-forward
 * point-to-multipoint calls with their leaves, releases and dropped parties,
 * the join timer, and the tear-down of one client or a whole instance.
 * Adapter lock held throughout; dropped around every send to the daemon.
 */
#include "les.h"

namespace
{

lanmux_softc_t *SC(int a) { return &lanmux_softc[a]; }

// Index 0 is never a client, which lets pick_entry return 0 for no entry. Indexes unpacked from a
// suId are unchecked and must pass through here before they are used.
les_client_t *cl_of(les_t *l, uint32_t idx)
{
    return (l && l->clients && idx > 0 && idx < LES_CLIENTS) ? &l->clients[idx] : nullptr;
}

// Clients, VC entries and counters may change while the lock is dropped. Callers finish their own
// bookkeeping before the call and look again at whatever they need after it.
void send_unlocked(int a, mblk_t *mp)
{
    mutex_exit(&SC(a)->lock);
    atm_sigapi_indication(a, mp, LANE_OWNER);
    mutex_enter(&SC(a)->lock);
}

/* the line rate in cells per second */
uint32_t line_cps(int a) { return static_cast<uint32_t>(static_cast<uint64_t>(SC(a)->link_rate) * 1000000u / 424u); }

void open_ubr(int a, uint32_t vci)
{
    aal_traffic_t t = {};
    t.category = 3;
    // A cell is 53 bytes, or 424 bits, so a link_rate of 155 gives 365566 cells per second.
    t.pcr = line_cps(a);
    aal_open_svc_channel(a, vci, &t);
}

// Returns null when no entry can be had. Nothing else has been changed then, and the caller undoes
// its own earlier steps.
atm_vcc_t *vcc_claim(int a, uint32_t vci, uint32_t conn, uint32_t epref, int origin, int type, int inst)
{
    atm_vcc_t *v = atm_vcc_newhash(a, vci);
    if (!v)
        return nullptr;
    v->vcc_type = static_cast<uint8_t>(type);
    v->svc_type = 1;
    v->use_cnt = 1;
    v->inst = static_cast<uint8_t>(inst);
    v->origin = static_cast<uint16_t>(origin);
    v->idle_cnt = 0;
    v->conn_id = conn;
    v->epref = epref;
    v->atm_ent = nullptr;
    return v;
}

// The VCI is saved before the entry is zeroed. Pointers to the entry held by a client or an
// instance are left for the caller to clear.
void vcc_close_free(int a, atm_vcc_t *v)
{
    uint32_t vci = v->vci;
    *v = atm_vcc_t{};
    aal_close_vc(a, vci);
}

void cancel_join_timer(les_client_t *c)
{
    if (c->join_timer_on) {
        untimeout(static_cast<timeout_id_t>(c->join_timer_id));
        c->join_timer_on = 0;
    }
}

// The pointer is cleared with the message, so tear-down may call this again after leaf_off has
// already freed the response.
void free_held(les_client_t *c)
{
    if (c->join_resp) {
        freemsg(static_cast<mblk_t *>(c->join_resp));
        c->join_resp = nullptr;
    }
}

/* a 44-byte release or drop-party request, in mp when it can hold one */
mblk_t *req44(mblk_t *mp, int a, uint32_t cmd, uint32_t suId, uint32_t spId, const ApiEndPt *ep, uint8_t cause_flags)
{
    // A shared or short buffer is freed and replaced, so mp is used up on every path, failure
    // included. The endpoint in ep must not lie inside mp, because the buffer is zeroed before ep
    // is copied.
    if (mp && (mp->b_datap->db_ref > 1 || mp->b_datap->db_lim - mp->b_rptr < API_REL_MSG_SIZE)) {
        freemsg(mp);
        mp = nullptr;
    }
    if (!mp && !(mp = allocb(API_REL_MSG_SIZE, BPRI_MED)))
        return nullptr;
    if (mp->b_cont) {
        freemsg(mp->b_cont);
        mp->b_cont = nullptr;
    }
    memset(mp->b_rptr, 0, API_REL_MSG_SIZE);
    mp->b_wptr = mp->b_rptr + API_REL_MSG_SIZE;
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    m->cmd = cmd;
    m->suId = suId;
    m->spId = spId;
    m->sapId = SC(a)->sap_id;
    m->link = static_cast<uint8_t>(a);
    if (ep)
        m->u.rel.endPt = *ep;
    m->u.rel.cause.flags = cause_flags;
    m->u.rel.cause.value = 31;
    return mp;
}

// A failed allocation is logged and not reported back. The callers have closed their side by then,
// and that stands whether or not the request went out.
void send44(int a, int inst, mblk_t *mp, uint32_t cmd, uint32_t suId, uint32_t spId, const ApiEndPt *ep,
            uint8_t cause_flags)
{
    mp = req44(mp, a, cmd, suId, spId, ep, cause_flags);
    if (!mp) {
        cmn_err(CE_WARN, "ATM%d-%d: alloc failed", a, inst);
        return;
    }
    send_unlocked(a, mp);
}

/* the held JOIN response goes out once the client is a control-distribute leaf */
void send_held(int a, les_t *l, les_client_t *c)
{
    mblk_t *resp = static_cast<mblk_t *>(c->join_resp);
    // The response leaves the client before anything else happens, so it has one owner: it is
    // either sent or, with no control-direct VC to carry it, freed.
    c->join_resp = nullptr;
    if (!resp)
        return;
    atm_vcc_t *v = c->ctl_direct_vcc;
    if (!v) {
        freemsg(resp);
        return;
    }
    v->tx_pkts++;
    les_trace(l, resp, 0);
    aal_tx_raw_pkt(a, v->vci, resp);
}

/* Closes the client's control-direct (or multicast-send) VC and releases its
 * call unless the network released it already; mp is reused for the request. */
void direct_rel(int a, int inst, uint32_t idx, mblk_t *mp, bool net, bool msend)
{
    les_client_t *c = cl_of(les_of(a, inst), idx);
    atm_vcc_t *v = c ? (msend ? c->mcast_send_vcc : c->ctl_direct_vcc) : nullptr;
    // Without a VC there is just mp to free, so the tear-down paths can call this for a client
    // that has lost the call already or never had it.
    if (!v) {
        if (mp)
            freemsg(mp);
        return;
    }
    // The connection id and endpoint are needed for the request, and vcc_close_free zeroes the
    // entry that holds them.
    uint32_t conn = v->conn_id;
    ApiEndPt ep = {1, 0, static_cast<uint16_t>(v->epref)};
    int type = msend ? v->vcc_type : LES_VC_CTRL_DIRECT;
    vcc_close_free(a, v);
    // The client's pointer is cleared before send44, which drops the lock: nobody may find a
    // pointer to the freed entry in that time.
    if (msend)
        c->mcast_send_vcc = nullptr;
    else
        c->ctl_direct_vcc = nullptr;
    if (net) {
        if (mp)
            freemsg(mp);
        return;
    }
    send44(a, inst, mp, API_CONN_REL, le_suid_pack(type, inst, idx), conn, &ep, 5);
}

// The fields of one point-to-multipoint call, by pointer into the les_t, so the same code serves
// control-distribute and multicast-forward and its changes land in the instance. The done count is
// of connected leaves, pending of leaves asked for but not answered.
struct p2mp {
    KPTR(atm_vcc_t) * vcc;
    uint32_t *done, *pending, *callid;
    int type;
};

p2mp rec_of(les_t *l, bool bus)
{
    if (bus)
        return {&l->mfwd_vcc, &l->mfwd_done, &l->mfwd_pending, &l->mfwd_callid,
                l->lan_type == LE_LAN_8023 ? LES_VC_MFWD_8023 : LES_VC_MFWD_8025};
    return {&l->ctl_dist_vcc, &l->ctl_dist_done, &l->ctl_dist_pending, &l->ctl_dist_callid, LES_VC_CTRL_DIST};
}

// Repeats the request of the clients in SIGNALING_A. With three waiting and no leaf at all, the
// first places the root call and the other two fall back to waiting; once a leaf is connected,
// each gets an add party.
void add_waiters(int a, int inst, bool bus)
{
    les_t *l = les_of(a, inst);
    for (uint32_t i = 1; i < LES_CLIENTS && l->clients; i++) {
        les_client_t *c = &l->clients[i];
        bool waits = bus ? c->bus_state == BUS_CL_SIGNALING_A : c->les_state == LES_CL_SIGNALING_A;
        if (!waits || !c->reg_entry)
            continue;
        // The address is copied because the request drops the lock during its send, and the
        // registration entry may be gone by then. The loop tests the client table again on each
        // pass for the same reason.
        uint8_t addr[20];
        memcpy(addr, c->reg_entry->atm_addr, 20);
        if (bus)
            les_multi_req(a, inst, addr, static_cast<int>(i));
        else
            les_ctrl_req(a, inst, addr, static_cast<int>(i));
    }
}

/*
 * Takes the client off control-distribute (or multicast-forward): its leaf
 * bookkeeping, then, unless the network acted already, a request: a drop
 * party while other leaves remain, a release of the call for the last one
 * (a release would clear every leaf). Clients waiting for a call that is
 * left with no leaf place a new one.
 */
void leaf_off(int a, int inst, uint32_t idx, mblk_t *mp, bool send, bool bus)
{
    les_t *l = les_of(a, inst);
    les_client_t *c = cl_of(l, idx);
    if (!c) {
        if (mp)
            freemsg(mp);
        return;
    }
    p2mp r = rec_of(l, bus);
    atm_vcc_t *root = *r.vcc;
    // Saved now because the root VC may be closed and zeroed below, while the request still needs
    // its connection id.
    uint32_t root_conn = root ? root->conn_id : 0;
    uint32_t ep = bus ? c->mfwd_epref : c->ctl_dist_epref;
    bool had_leaf = false;
    // The client's state tells which count it is in: SIGNALING_A has asked for nothing yet and is
    // in neither, SIGNALING_B is in pending, and a connected leaf is in done. Callers must
    // therefore not mark the client dead before this runs.
    uint32_t st = bus ? c->bus_state : c->les_state;
    if (!bus && st == LES_CL_SIGNALING_A) {
        free_held(c);
    } else if ((!bus && st == LES_CL_SIGNALING_B) || (bus && st == BUS_CL_SIGNALING_B)) {
        if (!bus)
            free_held(c);
        if (*r.pending)
            (*r.pending)--;
        had_leaf = true;
    } else if ((!bus && st == LES_CL_OPERATIONAL) || (bus && st == BUS_CL_ACTIVE)) {
        if (*r.done)
            (*r.done)--;
        had_leaf = true;
        if (!*r.done && root) {
            vcc_close_free(a, root);
            *r.vcc = nullptr;
        }
    }
    // The BUS state goes back to idle here. For control-distribute the state is left alone, and
    // the callers set LES_CL_DEAD afterwards.
    if (bus) {
        c->bus_state = BUS_CL_IDLE;
        c->mcast_send_vcc = nullptr;
    }
    // While the root call is unanswered there is no connection id to release and nothing is sent.
    // When it connects later, root_connected finds no leaf waiting and releases it.
    if (send && had_leaf && root_conn) {
        uint32_t suId = le_suid_pack(r.type, inst, idx);
        // The counts are already without this client. Three connected leaves have become two, so a
        // party is dropped; a single one has become none, so with nothing pending the call is
        // released.
        if (*r.done + *r.pending > 0) {
            ApiEndPt e = {1, 1, static_cast<uint16_t>(ep)};
            send44(a, inst, mp, API_DRP_PTY, suId, root_conn, &e, 1);
        } else {
            ApiEndPt e = {1, 0, static_cast<uint16_t>(ep)};
            send44(a, inst, mp, API_CONN_REL, suId, root_conn, &e, 5);
        }
        // The message has been used up by send44 and must not be freed a second time below.
        mp = nullptr;
    }
    if (mp)
        freemsg(mp);
    if (!*r.done && !*r.pending)
        add_waiters(a, inst, bus);
}

/* the per-client operations; net: the network released the call already (no request) */
void les_ctrl_direct_rel(int a, int inst, uint32_t idx, mblk_t *mp, bool net)
{
    direct_rel(a, inst, idx, mp, net, false);
}
void les_multi_send_rel(int a, int inst, uint32_t idx, mblk_t *mp, bool net)
{
    direct_rel(a, inst, idx, mp, net, true);
}
/* off a point-to-multipoint call: the release and drop-party forms share leaf_off's rule */
void les_ctrl_dist_rel(int a, int inst, uint32_t idx, mblk_t *mp, bool net) { leaf_off(a, inst, idx, mp, !net, false); }
void les_multi_forw_rel(int a, int inst, uint32_t idx, mblk_t *mp, bool net) { leaf_off(a, inst, idx, mp, !net, true); }
void ctrl_dist_drppty_req(int a, int inst, uint32_t idx, mblk_t *mp, bool net)
{
    les_ctrl_dist_rel(a, inst, idx, mp, net);
}
void multi_forw_drppty_req(int a, int inst, uint32_t idx, mblk_t *mp, bool net)
{
    les_multi_forw_rel(a, inst, idx, mp, net);
}

/* the client is gone: dead from now, nothing of it kept */
void teardown(int a, int inst, uint32_t idx)
{
    les_client_t *c = cl_of(les_of(a, inst), idx);
    if (!c)
        return;
    free_held(c);
    c->les_state = LES_CL_DEAD;
    // The entry stays dead until LES_REUSE_TENTHS have passed, so a late release or dropped party
    // that carries its index meets a dead client and is ignored.
    c->dead_time = les_now();
    c->bus_state = BUS_CL_IDLE;
    c->ctl_direct_vcc = c->mcast_send_vcc = nullptr;
    // The ESI and selector are read from the registration, so this comes before
    // les_unregister_all. Permanent LECS entries stay, as lecs_les_del_addr removes temporary ones
    // alone.
    if (c->reg_entry) {
        uint8_t esisel[7];
        memcpy(esisel, c->reg_entry->atm_addr + 13, 7);
        lecs_les_del_addr(a, esisel);
    }
    les_unregister_all(a, inst, static_cast<int>(idx));
    c->reg_entry = nullptr;
    cancel_join_timer(c);
}

/* the BUS after the loss of its multicast-forward call */
void bus_cleanup(int a, int inst)
{
    // The clients keep their control calls and les_state. They lose their multicast-send calls and
    // return to an idle BUS state, from which les_conn_ind accepts a new multicast-send call.
    les_t *l = les_of(a, inst);
    for (uint32_t i = 1; i < LES_CLIENTS && l->clients; i++) {
        les_client_t *c = &l->clients[i];
        if (c->les_state == LES_CL_IDLE || c->les_state == LES_CL_DEAD)
            continue;
        les_multi_send_rel(a, inst, i, nullptr, false);
        c->mcast_send_vcc = nullptr;
        c->bus_state = BUS_CL_IDLE;
    }
    if (l->mfwd_vcc)
        vcc_close_free(a, l->mfwd_vcc);
    l->mfwd_vcc = nullptr;
    l->mfwd_done = l->mfwd_pending = l->mfwd_callid = 0;
}

void les_restart_client(int a, int inst, uint32_t idx)
{
    les_client_t *c = cl_of(les_of(a, inst), idx);
    if (!c || c->les_state == LES_CL_IDLE || c->les_state == LES_CL_DEAD)
        return;
    // The client is taken off its four calls before it is marked dead, because leaf_off reads
    // les_state and bus_state to find the count to lower. The network has not acted, so requests
    // are sent.
    les_ctrl_direct_rel(a, inst, idx, nullptr, false);
    les_multi_send_rel(a, inst, idx, nullptr, false);
    les_ctrl_dist_rel(a, inst, idx, nullptr, false);
    les_multi_forw_rel(a, inst, idx, nullptr, false);
    free_held(c);
    c->les_state = LES_CL_DEAD;
    c->dead_time = les_now();
    c->bus_state = BUS_CL_IDLE;
    c->ctl_direct_vcc = c->mcast_send_vcc = nullptr;
    // Unlike teardown, this leaves the LECS table alone: lecs_set_one and lecs_del_one have
    // updated the entry before they ask for the restart.
    les_unregister_all(a, inst, static_cast<int>(idx));
    c->reg_entry = nullptr;
    cancel_join_timer(c);
}

/* refuses the indication with cause 31 */
int refuse(int a, mblk_t *mp)
{
    mutex_exit(&SC(a)->lock);
    lane_release(mp, 31);
    mutex_enter(&SC(a)->lock);
    return -1;
}

/* the entry for a new control-direct call: idle, or dead long enough (then reset) */
uint32_t pick_entry(les_t *l)
{
    uint32_t now = les_now();
    // Takes the first idle entry or the first one dead for more than LES_REUSE_TENTHS, and 0 means
    // that none is to be had. The unsigned difference survives a wrap of the clock: dead at
    // 0xFFFFFFF6 and now 5 gives 15 tenths.
    for (uint32_t i = 1; i < LES_CLIENTS; i++) {
        les_client_t *c = &l->clients[i];
        if (c->les_state == LES_CL_IDLE)
            return i;
        if (c->les_state == LES_CL_DEAD && now - c->dead_time > LES_REUSE_TENTHS) {
            *c = les_client_t{};
            return i;
        }
    }
    return 0;
}

} // namespace

/* an indication for the LES: the adapter, and the VC type, instance and client of its call */
struct ind_t {
    ApiMsg *m;
    int a;
    uint32_t type, inst, idx;
    les_t *l;
};

// For these calls the third field of suId is the client's index, not a VCI. The instance may come
// back null, which the callers test.
static ind_t ind_of(mblk_t *mp)
{
    ind_t i;
    i.m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    i.a = i.m->link;
    le_suid_unpack(i.m->suId, &i.type, &i.inst, &i.idx);
    i.l = les_of(i.a, static_cast<int>(i.inst));
    return i;
}

// Returns 0 when the call was taken and -1 when it was refused. A control-direct call creates the
// client; a multicast-send call must come from one that has already joined.
int les_conn_ind(mblk_t *mp)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int a = m->link;
    const ApiConReq *b = &m->u.conReq;
    // The low five bits of the called address's last byte, the selector, name the instance: 0x43
    // gives instance 3.
    int inst = b->cdPty.addr[19] & 0x1F;
    les_t *l = les_of(a, inst);
    if (!l || l->state != 1 || !l->clients)
        return refuse(a, mp);
    /* a zero address reads as a free entry of the tables: no caller without one */
    if (!(b->cgPty.flags & 1) || b->cgPty.addr[0] == 0)
        return refuse(a, mp);
    uint8_t calling[20];
    memcpy(calling, b->cgPty.addr, 20);
    int type = les_llipid_to_vctype(b->blli.pid);
    // Saved here because the response is written over the indication that holds them.
    uint32_t vci = b->conId.vci, conn = m->spId, epref = b->endPt.pres ? b->endPt.val : 0;
    uint32_t idx;
    if (type == LES_VC_CTRL_DIRECT) {
        // An address that is registered already is refused, so a second control-direct call cannot
        // take over a client's registration.
        if (b->aal.fwdSdu != 1516 || les_atm_findhash(a, inst, calling))
            return refuse(a, mp);
        if (!(idx = pick_entry(l)))
            return refuse(a, mp);
        // Fails when the ESI and selector are bound to another instance or the ELAN table is full.
        // Otherwise a client without an entry gets a temporary one, which the failures below take
        // back.
        if (lecs_les_set_addr(a, inst, calling + 13) != 0)
            return refuse(a, mp);
        /* a refused client keeps no LECS binding of its ESI and selector */
        if (les_register(a, inst, calling, nullptr, 1, static_cast<int>(idx)) != 0) {
            lecs_les_del_addr(a, calling + 13);
            return refuse(a, mp);
        }
        les_client_t *c = &l->clients[idx];
        atm_vcc_t *v = vcc_claim(a, vci, conn, epref, VCC_ORIG_INCOMING, type, inst);
        // Undoes the two steps before it: the registration and the LECS binding. The client entry
        // has not been given its joining state yet.
        if (!v) {
            les_unregister_all(a, inst, static_cast<int>(idx));
            lecs_les_del_addr(a, calling + 13);
            return refuse(a, mp);
        }
        c->les_state = LES_CL_JOINING;
        c->reg_entry = les_atm_findhash(a, inst, calling);
        c->ctl_direct_vcc = v;
        c->mcast_send_vcc = nullptr;
        // The timer gets numbers and not a pointer. The first field is the adapter here, not a VC
        // type, and les_join_timer unpacks it the same way.
        void *arg = reinterpret_cast<void *>(static_cast<uintptr_t>(le_suid_pack(a, inst, idx)));
        // The timeout is in seconds and hz turns it into ticks: 120 seconds at hz 100 are 12000
        // ticks. The client must be a control-distribute leaf by then, or the timer tears it down.
        c->join_timer_id = static_cast<uint32_t>(timeout(les_join_timer, arg, l->control_timeout * hz));
        c->join_timer_on = 1;
    } else if (type == LES_VC_MSEND_8023 || type == LES_VC_MSEND_8025) {
        if (b->aal.fwdSdu != le_frameszcode_to_size(l->frame_size) ||
            l->lan_type != (type == LES_VC_MSEND_8023 ? LE_LAN_8023 : LE_LAN_8025))
            return refuse(a, mp);
        les_atm_t *e = les_atm_findhash(a, inst, calling);
        // The call must come from the client's primary address. A secondary registration or a
        // client still joining is refused.
        les_client_t *c = e && e->primary ? cl_of(l, e->client) : nullptr;
        if (!c || c->les_state != LES_CL_OPERATIONAL || c->bus_state != BUS_CL_IDLE)
            return refuse(a, mp);
        atm_vcc_t *v = vcc_claim(a, vci, conn, epref, VCC_ORIG_INCOMING, type, inst);
        if (!v)
            return refuse(a, mp);
        idx = e->client;
        c->mcast_send_vcc = v;
    } else {
        return refuse(a, mp);
    }
    /* the connect response, in place */
    ApiAal aal = b->aal;
    // These are copied out because b points into the buffer that is about to be cleared or freed.
    ApiBlli blli = b->blli;
    ApiEndPt ep = b->endPt;
    if (mp->b_datap->db_lim - mp->b_rptr < API_CONRSP_MSG_SIZE) {
        mblk_t *n = allocb(API_CONRSP_MSG_SIZE, BPRI_MED);
        freemsg(mp);
        if (!(mp = n)) {
            cmn_err(CE_WARN, "ATM%d-%d: alloc failed", a, inst);
            return 0;
        }
        // From here on m points to the new buffer while b still points to the freed one, so b must
        // not be used again.
        m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    }
    memset(mp->b_rptr, 0, API_CONRSP_MSG_SIZE);
    mp->b_wptr = mp->b_rptr + API_CONRSP_MSG_SIZE;
    m->cmd = API_CON_RSP;
    m->suId = le_suid_pack(type, inst, idx);
    m->spId = conn;
    m->sapId = SC(a)->sap_id;
    m->link = static_cast<uint8_t>(a);
    m->u.conRsp.aal = aal;
    m->u.conRsp.blli = blli;
    m->u.conRsp.endPt = ep;
    // The channel is opened before the response goes out, so it can take frames as soon as the
    // caller sees the call connected.
    open_ubr(a, vci);
    send_unlocked(a, mp);
    // The send dropped the lock, so the instance and the client are looked at again. If the
    // multicast-send call is still there, the BUS answers it by making the client a
    // multicast-forward leaf.
    if (type != LES_VC_CTRL_DIRECT) {
        les_client_t *c = cl_of(l, idx);
        if (l->state == 1 && c && c->reg_entry && c->les_state == LES_CL_OPERATIONAL && c->mcast_send_vcc) {
            uint8_t addr[20];
            memcpy(addr, c->reg_entry->atm_addr, 20);
            les_multi_req(a, inst, addr, static_cast<int>(idx));
        }
    }
    return 0;
}

static void p2mp_req(int a, int inst, const uint8_t *addr, int idx, bool bus)
{
    les_t *l = les_of(a, inst);
    les_client_t *c = cl_of(l, static_cast<uint32_t>(idx));
    if (!c)
        return;
    p2mp r = rec_of(l, bus);
    // With no leaf connected there is no root connection to add a party to, and a second root call
    // must not be placed. The client waits in SIGNALING_A, uncounted, until add_waiters repeats
    // its request.
    if (!*r.done && *r.pending) { /* the root call is on its way: wait for it */
        if (bus)
            c->bus_state = BUS_CL_SIGNALING_A;
        else
            c->les_state = LES_CL_SIGNALING_A;
        return;
    }
    uint32_t suId = le_suid_pack(r.type, inst, idx);
    uint16_t sdu = static_cast<uint16_t>(bus ? le_frameszcode_to_size(l->frame_size) : 1516);
    ApiAal aal = {0x0F, 0, 0, 1, sdu, sdu};
    ApiBlli blli = {};
    blli.flags = BLLI_LANE_FLAGS;
    blli.l3 = 0x0B;
    blli.ipi = 0x80;
    blli.oui = LANEM_OUI;
    blli.pid = les_vctype_to_llipid(r.type);
    const uint8_t *own = bus ? l->bus_addr : l->les_addr;
    // With done 0 and pending 0 this is a connection request for the root call; with done 2 and a
    // root VC it is an add party on that VC.
    bool root = !*r.done || !*r.vcc;
    size_t len = root ? API_CONREQ_MSG_SIZE : API_ADDPTY_MSG_SIZE;
    mblk_t *mp = allocb(len, BPRI_MED);
    if (!mp) {
        // Neither the counts nor the client's state has changed at this point, so a failed
        // allocation leaves no leaf pending.
        cmn_err(CE_WARN, bus ? "les_multi_req%d-%d: alloc failed" : "les_ctrl_req%d-%d: alloc failed", inst, a);
        return;
    }
    memset(mp->b_wptr, 0, len);
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
    mp->b_wptr += len;
    m->suId = suId;
    m->sapId = SC(a)->sap_id;
    m->link = static_cast<uint8_t>(a);
    if (root) {
        m->cmd = API_CONN_REQ;
        ApiConReq *q = &m->u.conReq;
        q->aal = aal;
        q->trfc.flagsA = 9; /* forward peak 0+1, best effort */
        q->trfc.flagsB = 0x0C;
        q->trfc.fpcr01 = q->trfc.bpcr01 = line_cps(a);
        q->bbc = ApiBBrCap{7, 0x10, 0x80, 0x81, 0}; /* class X, point-to-multipoint */
        q->blli = blli;
        q->qos = ApiQos{3, 0, 0, 0};
        atmInitAddrIe(addr, &q->cdPty, 20);
        atmInitAddrIe(own, &q->cgPty, 20);
        *r.callid = suId;
        // The first leaf has endpoint reference 0 and a later one its client index. leaf_off puts
        // the stored value into its drop-party or release request.
        if (bus)
            c->mfwd_epref = 0;
        else
            c->ctl_dist_epref = 0;
    } else {
        m->cmd = API_ADD_PTY;
        m->spId = (*r.vcc)->conn_id;
        ApiAddPty *q = &m->u.addPty;
        q->aal = aal;
        q->blli = blli;
        q->endPt = ApiEndPt{1, 0, static_cast<uint16_t>(idx)};
        atmInitAddrIe(addr, &q->cdPty, 20);
        atmInitAddrIe(own, &q->cgPty, 20);
        if (bus)
            c->mfwd_epref = static_cast<uint32_t>(idx);
        else
            c->ctl_dist_epref = static_cast<uint32_t>(idx);
    }
    (*r.pending)++;
    // State and pending count are set before the send, as the answer may arrive while the lock is
    // dropped and leaf_done accepts a client in SIGNALING_B alone.
    if (bus)
        c->bus_state = BUS_CL_SIGNALING_B;
    else
        c->les_state = LES_CL_SIGNALING_B;
    send_unlocked(a, mp);
}

void les_ctrl_req(int adapter, int inst, const uint8_t *addr, int client)
{
    p2mp_req(adapter, inst, addr, client, false);
}

void les_multi_req(int adapter, int inst, const uint8_t *addr, int client)
{
    p2mp_req(adapter, inst, addr, client, true);
}

/* a leaf of control-distribute or multicast-forward is complete */
static bool leaf_done(int a, int inst, les_t *l, les_client_t *c, bool bus)
{
    // False means that nobody waits for this leaf, for instance because the client was torn down
    // meanwhile. The counts are untouched then, and the caller gives the connection back.
    p2mp r = rec_of(l, bus);
    if (!c || (bus ? c->bus_state != BUS_CL_SIGNALING_B : c->les_state != LES_CL_SIGNALING_B))
        return false;
    (*r.done)++;
    if (*r.pending)
        (*r.pending)--;
    if (bus) {
        c->bus_state = BUS_CL_ACTIVE;
    } else {
        // Becoming a control-distribute leaf completes the join: the timer stops, the JOIN
        // response held until now goes out, and the BUS side starts from idle.
        c->les_state = LES_CL_OPERATIONAL;
        c->bus_state = BUS_CL_IDLE;
        cancel_join_timer(c);
        send_held(a, l, c);
    }
    return true;
}

/* the root call of control-distribute (bus false) or multicast-forward connected */
static void root_connected(mblk_t *mp, bool bus)
{
    ind_t i = ind_of(mp);
    ApiMsg *m = i.m;
    int a = i.a;
    uint32_t type = i.type, inst = i.inst, idx = i.idx;
    les_t *l = i.l;
    // Both are read before the message is freed or handed on.
    uint32_t vci = m->u.conCfm.conId.vci, conn = m->spId;
    /* a root call whose leaf is gone (or of an instance that is not enabled) is released */
    if (!l || l->state != 1 || (type != LES_VC_CTRL_DIST && !bus) ||
        !leaf_done(a, static_cast<int>(inst), l, cl_of(l, idx), bus)) {
        refuse(a, mp);
        return;
    }
    p2mp r = rec_of(l, bus);
    *r.vcc = vcc_claim(a, vci, conn, 0, VCC_ORIG_MODULE, static_cast<int>(type), static_cast<int>(inst));
    open_ubr(a, vci);
    freemsg(mp);
    // The root VC and a connected leaf exist now, so the clients that waited for this call can be
    // added as parties.
    add_waiters(a, static_cast<int>(inst), bus);
}

/* a further leaf of control-distribute or multicast-forward connected */
static void party_connected(mblk_t *mp, bool bus)
{
    ind_t i = ind_of(mp);
    ApiMsg *m = i.m;
    int a = i.a;
    uint32_t type = i.type, inst = i.inst, idx = i.idx;
    les_t *l = i.l;
    if (!l || l->state != 1 || (type != LES_VC_CTRL_DIST && !bus) ||
        !leaf_done(a, static_cast<int>(inst), l, cl_of(l, idx), bus)) {
        /* nobody waits for this party: drop it */
        ApiEndPt ep = m->u.addPtyAck.endPt;
        mutex_exit(&SC(a)->lock);
        atm_drppty_req(mp, &ep, 31, LANE_OWNER);
        mutex_enter(&SC(a)->lock);
        return;
    }
    freemsg(mp);
    // A count of 1 means that no leaf was connected before this one, so requests made in the
    // meantime were left waiting. With 2 or more they went out as add parties at once.
    if (*rec_of(l, bus).done == 1)
        add_waiters(a, static_cast<int>(inst), bus);
}

// Reads the low byte of suId, where the VC type lies, to send the answer to the BUS or the control
// side without a full unpack.
static bool is_mfwd_type(mblk_t *mp)
{
    uint32_t type = reinterpret_cast<const ApiMsg *>(mp->b_rptr)->suId & 0xFF;
    return type == LES_VC_MFWD_8023 || type == LES_VC_MFWD_8025;
}

static void les_ctrl_concfm(mblk_t *mp) { root_connected(mp, false); }
static void les_multi_concfm(mblk_t *mp) { root_connected(mp, true); }
static void les_ctrl_addack_ind(mblk_t *mp) { party_connected(mp, false); }
static void les_multi_addack_ind(mblk_t *mp) { party_connected(mp, true); }

void les_conn_cfm(mblk_t *mp) { is_mfwd_type(mp) ? les_multi_concfm(mp) : les_ctrl_concfm(mp); }
void les_addack_ind(mblk_t *mp) { is_mfwd_type(mp) ? les_multi_addack_ind(mp) : les_ctrl_addack_ind(mp); }

void les_release_ind(mblk_t *mp)
{
    ind_t i = ind_of(mp);
    ApiMsg *m = i.m;
    int a = i.a;
    uint32_t type = i.type, inst = i.inst, idx = i.idx;
    les_t *l = i.l;
    if (!l || l->state != 1) {
        freemsg(mp);
        return;
    }
    les_client_t *c = cl_of(l, idx);
    bool gone = !c || c->les_state == LES_CL_IDLE || c->les_state == LES_CL_DEAD;
    int in = static_cast<int>(inst);
    switch (type) {
    case LES_VC_CTRL_DIRECT:
        if (gone) {
            freemsg(mp);
            break;
        }
        // Losing control-direct ends the client. The network has released that call itself, hence
        // net is true, while the other three get requests of their own. teardown comes last
        // because leaf_off needs the client's states.
        les_ctrl_direct_rel(a, in, idx, nullptr, true);
        ctrl_dist_drppty_req(a, in, idx, mp, false);
        les_multi_send_rel(a, in, idx, nullptr, false);
        multi_forw_drppty_req(a, in, idx, nullptr, false);
        teardown(a, in, idx);
        break;
    case LES_VC_CTRL_DIST:
        freemsg(mp);
        if (l->ctl_dist_vcc && l->ctl_dist_vcc->conn_id != m->spId && m->spId)
            break; /* not the current call: an old one's late release */
        // Without control-distribute no client can stay joined, so the whole instance is cleared.
        // The type passed tells les_cleanup that this call needs no release request.
        les_cleanup(a, in, LES_VC_CTRL_DIST);
        break;
    case LES_VC_MSEND_8023:
    case LES_VC_MSEND_8025:
        if (gone) {
            freemsg(mp);
            break;
        }
        // Just the BUS half is lost: the client stays joined and may place a new multicast-send
        // call.
        les_multi_send_rel(a, in, idx, nullptr, true);
        multi_forw_drppty_req(a, in, idx, mp, false);
        break;
    case LES_VC_MFWD_8023:
    case LES_VC_MFWD_8025:
        freemsg(mp);
        if (l->mfwd_vcc && l->mfwd_vcc->conn_id != m->spId && m->spId)
            break; /* not the current call: an old one's late release */
        // The control calls are not affected, so this clears the BUS side and not the whole
        // instance.
        bus_cleanup(a, in);
        break;
    default:
        freemsg(mp);
    }
}

void les_drppty_ind(mblk_t *mp)
{
    ind_t i = ind_of(mp);
    int a = i.a;
    uint32_t type = i.type, inst = i.inst, idx = i.idx;
    les_t *l = i.l;
    les_client_t *c = cl_of(l, idx);
    if (!l || l->state != 1 || !c || c->les_state == LES_CL_IDLE || c->les_state == LES_CL_DEAD) {
        freemsg(mp);
        return;
    }
    int in = static_cast<int>(inst);
    switch (type) {
    case LES_VC_CTRL_DIST:
        // A client dropped from control-distribute is gone altogether. The network has already
        // removed that leaf, so its bookkeeping is done with net true and the other calls get
        // requests.
        les_ctrl_direct_rel(a, in, idx, mp, false);
        les_multi_send_rel(a, in, idx, nullptr, false);
        ctrl_dist_drppty_req(a, in, idx, nullptr, true);
        multi_forw_drppty_req(a, in, idx, nullptr, false);
        teardown(a, in, idx);
        break;
    case LES_VC_MFWD_8023:
    case LES_VC_MFWD_8025:
        // A client dropped from multicast-forward loses its multicast-send call as well but stays
        // a member of the LES.
        les_multi_send_rel(a, in, idx, mp, false);
        multi_forw_drppty_req(a, in, idx, nullptr, true);
        break;
    default:
        freemsg(mp);
    }
}

void les_join_timer(void *arg)
{
    uint32_t a, inst, idx;
    le_suid_unpack(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)), &a, &inst, &idx);
    les_t *l = les_of(static_cast<int>(a), static_cast<int>(inst));
    if (!l)
        return;
    mutex_enter(&SC(a)->lock);
    les_client_t *c = l->state == 1 ? cl_of(l, idx) : nullptr;
    /* the flag is read under the lock; a timer of an earlier client of the entry finds it clear */
    if (!c || !c->join_timer_on) {
        mutex_exit(&SC(a)->lock);
        return;
    }
    c->join_timer_on = 0;
    int in = static_cast<int>(inst), ad = static_cast<int>(a);
    // leaf_done cancels the timer as the client becomes operational, so one that fires in this
    // state is logged and the client is left as it is.
    if (c->les_state == LES_CL_OPERATIONAL) {
        cmn_err(CE_WARN, "les_join_timer%d-%d: timeout not expected", in, ad);
    } else if (c->les_state != LES_CL_IDLE && c->les_state != LES_CL_DEAD) {
        if (c->reg_entry) {
            uint8_t esisel[7];
            memcpy(esisel, c->reg_entry->atm_addr + 13, 7);
            lecs_les_del_addr(ad, esisel);
        }
        // A client in SIGNALING_B has a leaf counted as pending, which must come off before the
        // state changes. In the earlier states there is no leaf, at most a held response.
        if (c->les_state == LES_CL_SIGNALING_B)
            les_ctrl_dist_rel(ad, in, idx, nullptr, false);
        free_held(c);
        les_ctrl_direct_rel(ad, in, idx, nullptr, false);
        c->les_state = LES_CL_DEAD;
        c->dead_time = les_now();
        c->bus_state = BUS_CL_IDLE;
        c->ctl_direct_vcc = nullptr;
        les_unregister_all(ad, in, static_cast<int>(idx));
        c->reg_entry = nullptr;
    }
    mutex_exit(&SC(a)->lock);
}

void les_cleanup(int adapter, int inst, int vctype)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return;
    for (uint32_t i = 1; i < LES_CLIENTS && l->clients; i++) {
        les_client_t *c = &l->clients[i];
        if (c->les_state == LES_CL_IDLE || c->les_state == LES_CL_DEAD)
            continue;
        // The LECS binding is removed while the registration is there to read. Otherwise the
        // address would stay tied to this instance and another one would refuse the client.
        if (c->reg_entry) {
            uint8_t esisel[7];
            memcpy(esisel, c->reg_entry->atm_addr + 13, 7);
            lecs_les_del_addr(adapter, esisel);
        }
        /* a release that cannot be allocated is logged; the local part is done all the same */
        les_ctrl_direct_rel(adapter, inst, i, nullptr, false);
        // The clients are not taken off the point-to-multipoint calls one by one. Their leaves go
        // with the two root calls below, where the counts are set to 0.
        les_multi_send_rel(adapter, inst, i, nullptr, false);
        c->les_state = LES_CL_DEAD;
        c->dead_time = les_now();
        c->bus_state = BUS_CL_IDLE;
        c->ctl_direct_vcc = c->mcast_send_vcc = nullptr;
        c->reg_entry = nullptr;
        cancel_join_timer(c);
        free_held(c);
    }
    for (int bus = 0; bus < 2; bus++) {
        p2mp r = rec_of(l, bus != 0);
        atm_vcc_t *root = *r.vcc;
        uint32_t conn = root ? root->conn_id : 0;
        // The request is skipped for a call with no leaves or no root connection, and for a
        // control-distribute call that the network has released. With LES_VC_CTRL_DIST passed in,
        // multicast-forward alone can get one.
        if ((*r.done || *r.pending) && (bus || vctype != LES_VC_CTRL_DIST) && conn)
            send44(adapter, inst, nullptr, API_CONN_REL, *r.callid, conn, nullptr, 5);
        // The root is read again because send44 dropped the lock, and the VC may have been closed
        // and its pointer cleared in that time.
        if ((root = *r.vcc) != nullptr)
            vcc_close_free(adapter, root);
        *r.vcc = nullptr;
        *r.done = *r.pending = *r.callid = 0;
    }
    // Clears the registrations in one go, which is why the loop above sets reg_entry to null
    // without unregistering each client.
    les_reg_reinit(adapter, inst);
}

void les_lecs_restart_esisel(int adapter, int inst, const uint8_t *esisel)
{
    les_t *l = les_of(adapter, inst);
    if (!l || l->state != 1 || !l->reg_atm_tbl)
        return;
    for (uint32_t i = 0; i < LES_TBL_BUCKETS; i++) {
        les_atm_t *e = &l->reg_atm_tbl[i];
        // A zero first byte marks a free bucket. The last seven bytes, ESI and selector, are
        // compared whatever the network prefix, so the whole table is searched instead of one hash
        // chain.
        if (e->atm_addr[0] && memcmp(e->atm_addr + 13, esisel, 7) == 0) {
            les_restart_client(adapter, inst, e->client);
            // The search stops at the first match, because the restart has unregistered the
            // client's addresses and dropped the lock, and e may no longer describe it.
            return;
        }
    }
}
