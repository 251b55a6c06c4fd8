/*
 * Switched VCCs of the Classical IP interface through the generic call API:
 * connect and release requests, and the confirms, incoming calls and release
 * indications handed over by the call-API bridge. The connection id is the
 * ATM-table index of the remote address. Senders hold the adapter lock and
 * drop it around the hand-over; indication handlers take it themselves.
 */
#include "atm_conn_req.h"
#include "clip.h"

// Sets up, accepts and clears the calls that carry IP traffic. clip_conn_req sends an ATM-table
// index as the call's suId; the confirm brings it back, and clip_conn_cfm uses it to attach the
// new VCC to that entry and wake the IP entries waiting for it. An incoming call gets its entry
// from the caller's address, and its message is rewritten into the response. A release detaches
// the VCC and, with the last one, frees the entry. Messages enter through clip_uni_indication,
// which gives each to one handler that then owns it.
#define CLIP_CAUSE_NORMAL 31
#define CLIP_CAUSE_REJECT 27

void clip_traffic(int adapter, const ApiTrfc *t, aal_traffic_t *out)
{
    *out = aal_traffic_t{};
    out->category = 3; /* best effort */
    // Takes the first rate given: fpcr01, then fpcr0, then the link's full cell rate. For a
    // link_rate of 155 that is 155000000 / 8 / 53 = 365566 cells a second. t may be null.
    uint32_t pcr = t ? (t->fpcr01 ? t->fpcr01 : t->fpcr0) : 0;
    if (!pcr)
        pcr = lanmux_softc[adapter].link_rate * 1000000u / 8u / 53u;
    out->pcr = pcr;
}

// Must be entered with the lock held and returns with it held, but drops it in between, so callers
// must not trust earlier pointers to table entries. Lack of memory shuts the interface down.
void clip_conn_req(int adapter, const uint8_t *addr, uint32_t conn_id)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    atm_conn_req_parms_t p = {conn_id,
                              addr,
                              c->atm_addr,
                              static_cast<uint16_t>(clip_frameszcode_to_size(c->frmsz_code & 0xff)),
                              sc->link_rate * 1000000u / 8u / 53u,
                              0};
    mblk_t *mp = atm_conn_req_build(adapter, &p);
    if (!mp) {
        clip_warn("clip_conn_req%1d: allocb failed", adapter, 0);
        clip_terminate(adapter);
        return;
    }
    CSTAT(adapter, CS_CONN_REQ)++;
    // The indication handlers take this lock themselves, so an answer delivered on the same thread
    // would deadlock if it were still held.
    mutex_exit(&sc->lock);
    atm_sigapi_indication(adapter, mp, ATM_USER_CLIP);
    mutex_enter(&sc->lock);
}

void clip_release_req(int adapter, uint32_t conn_id, uint32_t daemon_id, uint8_t cause, uint16_t callword)
{
    CSTAT(adapter, CS_RELEASE_REQ)++;
    atm_release_req(adapter, conn_id, daemon_id, cause, callword, ATM_USER_CLIP);
}

/* the call's VCC entry freed, the VC closed and the call released */
static void cfm_refuse(int adapter, atm_vcc_t *v, const ApiMsg *m)
{
    clip_vcc_drop(adapter, v);
    clip_release_req(adapter, m->suId, m->spId, CLIP_CAUSE_NORMAL, 0);
}

// Turns a confirmed call into a VCC. The slot is filled first, then the state decides whether the
// call is still wanted, the channel is opened, and last the VCC is attached to the ATM entry.
static void clip_conn_cfm(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    mutex_enter(&sc->lock);
    CSTAT(adapter, CS_CONN_CFM)++;
    uint32_t vci = m->u.conCfm.conId.vci;
    atm_vcc_t *v = atm_vcc_newhash(adapter, vci);
    if (!v) {
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    v->conn_id = m->spId;
    v->epref = 0;
    v->vcc_type = VC_1577_LLC;
    v->atm_ent = nullptr;
    v->idle_cnt = CLIP_IDLE_MIN;
    v->origin = VCC_ORIG_MODULE;
    v->inst = 0;
    switch (c->state) {
    // The first call confirmed in this state is taken as the one to the server, which makes the
    // interface ready.
    case CLIP_ST_ARP_SERVER_UP:
        c->srv_vci = static_cast<uint16_t>(vci);
        c->state = CLIP_ST_READY;
        break;
    case CLIP_ST_READY:
        break;
    case CLIP_ST_INIT:
    case CLIP_ST_TERMINATE:
        /* nobody waits for this call any more */
        cfm_refuse(adapter, v, m);
        goto out;
    default:
        clip_warn("clip_conn_cfm: clip_state is %d", static_cast<long>(c->state), 0);
        cfm_refuse(adapter, v, m);
        goto out;
    }
    {
        aal_traffic_t t;
        clip_traffic(adapter, &m->u.conCfm.trfc, &t);
        aal_open_svc_channel(adapter, vci, &t); /* before any held packet goes out on it */
    }
    if (!c->ip_atm_tbl) {
        clip_warn("clip_conn_cfm: atm_ptr is ZERO", 0, 0);
        goto out;
    }
    {
        // suId is the index clip_conn_req sent; it is bounded before use because it comes from the
        // message.
        clip_atm_t *a = m->suId < CLIP_TBL_ENTRIES ? &c->ip_atm_tbl[m->suId] : nullptr;
        if (!a || a->atm_addr[0] == 0) { /* the address went away while the call was set up */
            cfm_refuse(adapter, v, m);
            goto out;
        }
        v->atm_ent = a;
        // Read before the VCC is added, which changes the list. Only the first VCC wakes the
        // waiting IP entries; a further call to the same address does not.
        int first = a->vcc == nullptr;
        clip_atm_add_vcc(a, v);
        if (first)
            ipmac_conn_made(adapter, a);
        // After the server's connection was released, a new one is recognized by its address, as
        // the state is then already READY.
        if (c->srv_vci == 0 && memcmp(a->atm_addr, c->srv_atm_addr, 20) == 0)
            c->srv_vci = static_cast<uint16_t>(vci);
    }
out:
    mutex_exit(&sc->lock);
    freemsg(mp);
}

// Layer 2 is tested first, so a caller that offers both forms gets LLC, and so does one that
// offers neither.
static int classify_blli(const ApiBlli *b)
{
    if ((b->flags & BLLI_L2) && b->l2 == 0x0C)
        return VC_1577_LLC;
    if ((b->flags & BLLI_IPI) && b->ipi == 0xCC)
        return VC_1577_NULL;
    return VC_1577_LLC;
}

// Accepts a call only in the READY state. The VCC is entered under the lock, the channel is opened
// before the response goes out, and the message mp itself becomes that response or the release.
static void clip_conn_ind(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    ApiConReq ind = m->u.conReq; /* copied aside: the message becomes the answer */
    int type = classify_blli(&ind.blli);
    uint32_t vci = ind.conId.vci;
    mutex_enter(&sc->lock);
    CSTAT(adapter, CS_CONN_IND)++;
    if (c->state != CLIP_ST_READY) {
        mutex_exit(&sc->lock);
        atm_rel_req(mp, &ind.conId, &ind.endPt, CLIP_CAUSE_REJECT, ATM_USER_CLIP);
        return;
    }
    atm_vcc_t *v = atm_vcc_newhash(adapter, vci);
    clip_atm_t *a = nullptr;
    int r = v ? clip_atm_findnew(adapter, ind.cgPty.addr, &a) : 0;
    if (!r) {
        if (v)
            *v = atm_vcc_t{};
        clip_warn("clip_conn_ind %d: atm_newhash failed", adapter, 0);
        mutex_exit(&sc->lock);
        atm_rel_req(mp, &ind.conId, &ind.endPt, CLIP_CAUSE_REJECT, ATM_USER_CLIP);
        return;
    }
    v->vcc_type = static_cast<uint8_t>(type);
    v->atm_ent = a;
    v->conn_id = m->spId;
    v->epref = ind.endPt.val;
    v->origin = VCC_ORIG_INCOMING | CLIP_VCC_INARP; /* the caller's IPv4 address is asked by InATMARP */
    v->idle_cnt = CLIP_IDLE_MIN;
    v->inst = 0;
    clip_atm_add_vcc(a, v);
    // Worked out under the lock, while the entry is certain to exist; it becomes the suId by which
    // a later release finds it.
    uint32_t idx = clip_atm_index(adapter, a);
    mutex_exit(&sc->lock);

    aal_traffic_t t;
    clip_traffic(adapter, &ind.trfc, &t);
    aal_open_svc_channel(adapter, vci, &t);

    uint32_t conn = m->spId;
    // Wipes the request's fields so that none leaks into the response; the parts to be returned
    // come from the copy in ind.
    memset(m->u.raw, 0, API_CONRSP_MSG_SIZE - API_HDR_SIZE);
    m->cmd = API_CON_RSP;
    m->sapId = sc->sap_id;
    m->suId = idx;
    m->spId = conn;
    m->u.conRsp.aal = ind.aal;
    m->u.conRsp.blli = ind.blli;
    m->u.conRsp.endPt = ind.endPt;
    mp->b_wptr = mp->b_rptr + API_CONRSP_MSG_SIZE;
    atm_sigapi_indication(adapter, mp, ATM_USER_CLIP);

    // 1 means the ATM entry existed before, so IP entries may be waiting on it. The lock was free
    // meanwhile, hence the new check that the table and the entry still stand and that v heads its
    // list.
    if (r == 1) {
        mutex_enter(&sc->lock);
        if (c->ip_atm_tbl && a->atm_addr[0] && a->vcc == v)
            ipmac_conn_made(adapter, a);
        mutex_exit(&sc->lock);
    }
}

static void clip_rel_ind(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    uint32_t vci = m->vci, id = m->suId;
    mutex_enter(&sc->lock);
    CSTAT(adapter, CS_REL_IND)++;
    if (id == 0) {
        clip_warn("clip_rel_ind%1d: Bad SuID 0", adapter, 0);
        clip_terminate(adapter);
    } else if (id < CLIP_FIRST_CALL_SLOT) {
        /* no call ever carries these ids; the VCCs of VC type 1 and 2 are signalling and ILMI */
        clip_warn("clip_rel_ind%1d: SuID %d carries no call", adapter, static_cast<long>(id));
    } else if (c->ip_atm_tbl && id < CLIP_TBL_ENTRIES && c->ip_atm_tbl[id].atm_addr[0]) {
        clip_atm_t *a = &c->ip_atm_tbl[id];
        for (atm_vcc_t *v = a->vcc, *n; v; v = n) {
            // Fetched first because v is dropped inside the loop. VCCs to the same address with
            // another VCI stay.
            n = v->vcc_next;
            if (v->vci != vci)
                continue;
            clip_atm_unlink_vcc(a, v);
            clip_vcc_drop(adapter, v);
        }
        // Also reached when the call failed before it had a VCC. The IP entries are released
        // before the ATM entry they point to is freed.
        if (!a->vcc) {
            ipmac_release_conn(adapter, a);
            clip_atm_free(a);
        }
    }
    if (vci && c->srv_vci == vci) {
        atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
        if (v && (v->vcc_type == VC_1577_LLC || v->vcc_type == VC_1577_NULL))
            clip_vcc_drop(adapter, v);
        // Zero stops requests to the server and lets clip_conn_cfm enter its next connection.
        c->srv_vci = 0;
    }
    /* an SVC of this call that no ATM entry held (confirmed without a table) */
    atm_vcc_t *v = vci ? atm_vcc_findhash(adapter, vci) : nullptr;
    // The conn_id comparison protects another call that may be using this VCI by now.
    if (v && (v->vcc_type == VC_1577_LLC || v->vcc_type == VC_1577_NULL) && !v->atm_ent && v->conn_id == m->spId)
        clip_vcc_drop(adapter, v);
    mutex_exit(&sc->lock);
    freemsg(mp);
}

// The length is checked before the header is read, and link before a handler uses it as an index
// into the adapter table.
void clip_uni_indication(mblk_t *mp)
{
    if (!mp || MBLKL(mp) < API_HDR_SIZE) {
        freemsg(mp);
        return;
    }
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    if (m->link >= LANMUX_MAX_ADAPTERS) {
        freemsg(mp);
        return;
    }
    switch (m->cmd) {
    case API_CON_CFM:
        clip_conn_cfm(mp);
        return;
    case API_REL_IND:
        clip_rel_ind(mp);
        return;
    case API_CON_IND:
        clip_conn_ind(mp);
        return;
    default:
        freemsg(mp);
    }
}
