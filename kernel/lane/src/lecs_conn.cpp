/*
 * The LECS's configure-direct calls and the LE_CONFIGURE requests on them:
 * acceptance and release of the calls, the checks of a request, the choice
 * of one of the adapter's LES instances and the answer. Entered with the
 * adapter lock held; it is dropped around every send and taken again.
 */
#include "lane_dump.h"
#include "lecs.h"

static lecs_t *lecs_of(int adapter) { return &lanmux_softc[adapter].lecs; }

// An address whose first byte is 0 counts as unset. lecs_disable clears just that byte, so the 19
// bytes left behind cannot match a called address afterwards.
int lane_is_lecs_addr(int adapter, const uint8_t *addr)
{
    const lecs_t *l = lecs_of(adapter);
    return l->state != LECS_ST_DISABLED && l->atm_addr[0] != 0 && memcmp(l->atm_addr, addr, 20) == 0;
}

// The -1 is passed straight on as lecs_conn_ind's result. The callers leave mp alone after this,
// since lane_release has been given it.
static int lecs_refuse(lanmux_softc_t *sc, mblk_t *mp)
{
    mutex_exit(&sc->lock);
    lane_release(mp, 31);
    mutex_enter(&sc->lock);
    return -1;
}

// Returns 0 for an accepted call and -1 for a refused one. The tests come before the VC entry is
// claimed, so a refusal has nothing to undo.
int lecs_conn_ind(mblk_t *mp)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int a = m->link;
    lanmux_softc_t *sc = &lanmux_softc[a];
    lecs_t *l = &sc->lecs;
    uint32_t vci = m->u.conReq.conId.vci;
    if (l->state != LECS_ST_OPERATIONAL || m->u.conReq.blli.pid != LANE_PID_CONTROL)
        return lecs_refuse(sc, mp);
    /* the answer is built in the indication's buffer */
    if (mp->b_datap->db_lim - mp->b_rptr < API_CONRSP_MSG_SIZE || mp->b_datap->db_ref > 1)
        return lecs_refuse(sc, mp);
    atm_vcc_t *v = atm_vcc_newhash(a, vci);
    if (!v)
        return lecs_refuse(sc, mp);
    v->vcc_type = LECS_VC_CONFIG_DIRECT;
    v->svc_type = 1;
    v->use_cnt = 1;
    v->inst = 0;
    v->origin = VCC_ORIG_INCOMING;
    v->idle_cnt = 0;
    v->conn_id = m->spId;
    v->epref = m->u.conReq.endPt.val;
    v->atm_ent = nullptr;
    l->conn_accepted++;
    l->conn_open++;

    // Indication and answer share one buffer, so what the answer repeats is copied out before the
    // memset wipes it.
    ApiAal aal = m->u.conReq.aal;
    ApiBlli blli = m->u.conReq.blli;
    ApiEndPt ep = m->u.conReq.endPt;
    uint32_t spId = m->spId;
    memset(m, 0, API_CONRSP_MSG_SIZE);
    m->cmd = API_CON_RSP;
    // For the LECS the third field of suId holds the VCI, not a client index; lecs_release_ind
    // unpacks it to find the VC entry again.
    m->suId = le_suid_pack(LECS_VC_CONFIG_DIRECT, 0, vci);
    m->spId = spId;
    m->sapId = sc->sap_id;
    m->link = static_cast<uint8_t>(a);
    m->u.conRsp.aal = aal;
    m->u.conRsp.blli = blli;
    m->u.conRsp.endPt = ep;
    mp->b_wptr = mp->b_rptr + API_CONRSP_MSG_SIZE;
    if (mp->b_cont) {
        freemsg(mp->b_cont);
        mp->b_cont = nullptr;
    }
    // The VC entry and both counters are complete before the lock is dropped, so a release that
    // arrives during the send finds a call it can undo.
    mutex_exit(&sc->lock);
    atm_sigapi_indication(a, mp, LANE_OWNER);
    aal_open_svc_channel(a, vci, nullptr);
    mutex_enter(&sc->lock);
    return 0;
}

// A release for a call that lecs_calls_clear has already removed finds no configure-direct entry
// and changes nothing. The link and suId are read first because the message is freed early.
void lecs_release_ind(mblk_t *mp)
{
    const ApiMsg *m = reinterpret_cast<const ApiMsg *>(mp->b_rptr);
    int a = m->link;
    uint32_t type = 0, vci = 0;
    le_suid_unpack(m->suId, &type, nullptr, &vci);
    freemsg(mp);
    lecs_t *l = lecs_of(a);
    if (l->state == LECS_ST_DISABLED)
        return;
    atm_vcc_t *v = atm_vcc_findhash(a, vci);
    if (!v || v->vcc_type != LECS_VC_CONFIG_DIRECT)
        return;
    *v = atm_vcc_t{};
    aal_close_vc(a, vci);
    if (l->conn_open)
        l->conn_open--;
}

/* The LES instance for a request, lo..hi the instances considered: 0 with
 * the answer's fields filled in, or the LANE status 2 or 7. */
static int lecs_find_les(int adapter, le_control_pkt_t *p, int lo, int hi)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    const lecs_t *l = &sc->lecs;
    // LAN type 0 in the request means unspecified and takes the LECS's own type, which lecs_init
    // restricts to 1 or 2.
    int lan = p->lan_type ? p->lan_type : l->lan_type;
    if (lan > LE_LAN_8025)
        return LE_ST_INVALID_PARAM;
    int fs = p->max_frame_size;
    if (fs == 0)
        fs = lan == LE_LAN_8023 ? l->mfs_8023 : l->mfs_8025;
    if (fs > LE_FS_18190)
        return LE_ST_INVALID_PARAM;
    int req_len = p->elan_name_size < 32 ? p->elan_name_size : 32;
    const les_t *chosen = nullptr, *best = nullptr;
    for (int i = lo; i <= hi && !chosen; i++) {
        const les_t *s = &sc->les[i];
        if (s->state != 1 || s->lan_type != lan)
            continue;
        // The requested size is an upper limit unless the instance is strict. With fs 3 an
        // instance of size code 2 fits if it is not strict, while a strict one needs code 3
        // exactly.
        if (s->size_strict ? s->frame_size != fs : s->frame_size > fs)
            continue;
        int len = s->elan_name_len < 32 ? s->elan_name_len : 32, match = 0;
        while (match < len && s->elan_name[match] == p->elan_name[match])
            match++;
        // Two empty names count as the same. A name-strict instance without a name is therefore
        // chosen by a request without one, while a non-strict instance needs a real name to be
        // chosen here.
        int same = len == req_len && match == len;
        if (s->name_strict) {
            if (same)
                chosen = s;
        } else if (len > 0 && same) {
            chosen = s;
        } else if (!best || s->frame_size > best->frame_size) {
            // A non-strict instance whose name differs is kept as a fallback, the largest frame
            // size winning and the lower instance on a tie. Sizes 1, 3, 3 in instances 0 to 2
            // leave instance 1.
            best = s;
        }
    }
    if (!chosen)
        chosen = best;
    if (!chosen)
        return LE_ST_ACCESS_DENIED;
    // The request is overwritten from here on, after the choice is certain, so a refused request
    // goes back with its own fields.
    p->lan_type = static_cast<uint8_t>(lan);
    p->max_frame_size = chosen->frame_size;
    memcpy(p->targ_atm_addr, chosen->les_addr, 20);
    p->num_tlvs = 0;
    p->elan_name_size = chosen->elan_name_len;
    memcpy(p->elan_name, chosen->elan_name, 32);
    return LE_ST_SUCCESS;
}

/* LANE status of a request's own fields: 0 when it may be answered with a LES */
static int lecs_check(const le_control_pkt_t *p)
{
    // The first failing test decides the status, so the order of the tests is visible to the
    // client.
    if (p->version != LE_VERSION)
        return LE_ST_VERSION;
    if (p->status != 0)
        return LE_ST_INVALID_PARAM;
    if (p->lecid != 0)
        return LE_ST_INVALID_LECID;
    uint16_t tag = le_get16(&p->sa.tag);
    if (p->lan_type == LE_LAN_8023 && tag == LE_LD_ROUTE)
        return LE_ST_INVALID_LD;
    // The group bit of the first address byte is 0x01 on 802.3 and 0x80 on 802.5, where the bits
    // are in the opposite order. A request with LAN type 0 passes both tests.
    if (tag == LE_LD_MAC && ((p->lan_type == LE_LAN_8023 && (p->sa.addr[0] & 0x01)) ||
                             (p->lan_type == LE_LAN_8025 && (p->sa.addr[0] & 0x80))))
        return LE_ST_INVALID_LD;
    return 0;
}

// Takes over mp and either frees it or sends it back as the answer. A frame that is no
// LE_CONFIGURE request is dropped in silence; one that fails lecs_check is answered with its
// status.
void lecs_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lecs_t *l = &sc->lecs;
    if (l->state == LECS_ST_DISABLED) {
        freemsg(mp);
        return;
    }
    size_t len = msgdsize(mp);
    if (len < LE_CTL_HDR) {
        l->cfg_refused++;
        freemsg(mp);
        return;
    }
    /* the answer is written into the header: one block of our own */
    if (MBLKL(mp) < LE_CTL_HDR || mp->b_datap->db_ref > 1) {
        // msgpullup makes a new message and leaves the old one alone, so the old one is freed
        // whether or not the copy succeeded.
        mblk_t *n = msgpullup(mp, -1);
        freemsg(mp);
        if (!n)
            return;
        mp = n;
    }
    uint8_t *f = mp->b_rptr;
    int trace = sc->les[0].trace_flags & le_trace_bit(LE_CONFIG);
    if (trace) /* the first block: all of the frame the dump may read */
        le_dump_control_pkt(f, static_cast<size_t>(MBLKL(mp)), 1);
    auto *p = reinterpret_cast<le_control_pkt_t *>(f);
    if (le_get16(f) != LE_MARKER || p->protocol != LE_PROTOCOL || p->req_type != LE_REQUEST ||
        p->req_opcode != LE_CONFIG) {
        l->cfg_refused++;
        freemsg(mp);
        return;
    }
    int st = lecs_check(p);
    if (st) {
        l->cfg_refused++;
    } else {
        l->cfg_accepted++;
        uint8_t esisel[7];
        memcpy(esisel, p->src_atm_addr + 13, 7);
        const lecs_elan_t *e = lecs_elan_find(adapter, esisel);
        // A client bound to an ELAN is offered that instance alone: an entry with ELAN 5 searches
        // 5..5 and is refused if it does not fit, with no fallback to the others.
        st = e ? lecs_find_les(adapter, p, e->elan, e->elan) : lecs_find_les(adapter, p, 0, LECS_ELANS - 1);
        // These requests were counted in cfg_accepted too, so cfg_noles is a part of that count.
        if (st) {
            l->cfg_noles++;
        } else { /* success answers carry no TLVs */
            mp->b_wptr = mp->b_rptr + LE_CTL_HDR;
            if (mp->b_cont) {
                freemsg(mp->b_cont);
                mp->b_cont = nullptr;
            }
        }
    }
    p->req_type = LE_RESPONSE;
    le_put16(&p->status, static_cast<uint16_t>(st));
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (v)
        v->tx_pkts++;
    if (trace && st == 0)
        le_dump_control_pkt(f, static_cast<size_t>(MBLKL(mp)), 0);
    // Counting and tracing are done before the send, because mp belongs to the AAL afterwards.
    mutex_exit(&sc->lock);
    aal_tx_raw_pkt(adapter, vci, mp);
    mutex_enter(&sc->lock);
}
