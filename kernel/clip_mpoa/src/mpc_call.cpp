/*
 * MPOA VCCs through the generic call API: connect requests to MPSs and
 * egress clients, their confirms, incoming calls from MPSs and ingress
 * clients, release indications and idle releases. The connection id is the
 * MPOA ATM-table index of the remote address. Senders hold the adapter lock
 * and drop it around the hand-over; indication handlers take it.
 */
#include "mpc.h"

// Places, accepts and ends calls for MPOA and records each open one as a VCC on its remote ATM
// entry. mpc_uni_indication sorts incoming messages by command, and the handler it picks frees the
// message or passes it on. mpc_conn_req raises the pending count of an address; the confirm, or a
// release that carries no VCI, lowers it again. Linking a VCC through mpc_add_vcc is what lets
// waiting cache entries start to use it.
#define MPC_CAUSE_REJECT   27
#define MPC_CAUSE_NORMAL   31
#define MPC_CAUSE_NO_RATES 96

void mpc_conn_req(int adapter, mpc_atm_t *a, int sdu)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    atm_conn_req_parms_t p = {mpc_atm_index(adapter, a),  a->atm_addr,           mpc_of(adapter)->mpc_atm_addr,
                              static_cast<uint16_t>(sdu), sc->link_rate * 1000u, 1};
    mblk_t *mp = atm_conn_req_build(adapter, &p);
    if (!mp) {
        cmn_err(CE_WARN, "mpc_conn_req%1d: allocb failed", adapter);
        return;
    }
    /* counted only when the bridge can take it, so a lost request never blocks the address */
    if (!sc->conn_tbl || !sc->sig_up) {
        freemsg(mp);
        return;
    }
    // Counted before the lock is dropped, since the answer may be handled before this thread gets
    // the lock back. For the same reason callers should not rely on table pointers they read
    // before this call.
    a->pending++;
    mutex_exit(&sc->lock);
    atm_sigapi_indication(adapter, mp, ATM_USER_MPOA);
    mutex_enter(&sc->lock);
}

static void open_with(int adapter, uint32_t vci, uint32_t pcr)
{
    aal_traffic_t tr = {};
    tr.category = 3;
    // With no rate given, the line rate in cells per second is used, from megabits over 8 bits and
    // 53 bytes: a link_rate of 155 gives 365566.
    tr.pcr = pcr ? pcr : lanmux_softc[adapter].link_rate * 1000000u / 8u / 53u;
    aal_open_svc_channel(adapter, vci, &tr);
}

// Leaves pvc_pcr to the caller, who sets it before mpc_add_vcc because mpc_find_vcc ignores a VCC
// without it.
static atm_vcc_t *claim(int adapter, uint32_t vci, uint32_t daemon_id, uint32_t epref, uint16_t origin)
{
    atm_vcc_t *v = atm_vcc_newhash(adapter, vci);
    if (!v)
        return nullptr;
    v->vcc_type = VCC_MPOA;
    v->conn_id = daemon_id;
    v->epref = epref;
    v->origin = origin;
    v->atm_ent = nullptr;
    v->vcc_next = nullptr;
    v->svc_type = 1;
    v->idle_cnt = MPC_IDLE_SETUP;
    // A nonzero endpoint reference marks a point-to-multipoint leaf, which mpc_find_vcc then never
    // offers for sending.
    v->use_cnt = epref ? 1 : 0;
    return v;
}

static void mpc_conn_cfm(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    mpc_atm_t *a = mpc_on(adapter) ? mpc_atm_at(adapter, m->suId) : nullptr;
    uint32_t vci = m->u.conCfm.conId.vci;
    if (!a || !a->in_use || !vci) {
        /* the address went away while the call was placed */
        atm_release_req(adapter, m->suId, m->spId, MPC_CAUSE_NORMAL, 0, ATM_USER_MPOA);
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    atm_vcc_t *v = claim(adapter, vci, m->spId, 0, VCC_ORIG_MODULE);
    // Lowered even when no VCC entry could be claimed, as the call is no longer pending; otherwise
    // the check below could not free the address.
    if (a->pending)
        a->pending--;
    if (!v) {
        mpc_atm_check_free(a);
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    cmn_err(CE_CONT, "mpc_conn_cfm: F %d B %d\n", m->u.conCfm.aal.fwdSdu, m->u.conCfm.aal.bwdSdu);
    const ApiTrfc *t = &m->u.conCfm.trfc;
    // Falls back to a rate from the link when the confirm carries none, so the value is not 0 and
    // the VCC can be chosen.
    v->pvc_pcr = (t->flagsA & 0x01) && t->fpcr01 ? t->fpcr01 : sc->link_rate * 1000u;
    uint8_t addr[20];
    memcpy(addr, a->atm_addr, 20);
    mpc_add_vcc(adapter, v, addr);
    open_with(adapter, vci, (t->flagsA & 0x01) ? t->fpcr01 : 0);
    mutex_exit(&sc->lock);
    freemsg(mp);
}

static void mpc_conn_ind(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    ApiConReq ind = m->u.conReq; /* copied aside: the message becomes the response */
    ApiConId cid = ind.conId;
    mutex_enter(&sc->lock);
    if (!mpc_on(adapter)) {
        mutex_exit(&sc->lock);
        // The message itself becomes the release, so it is not freed here.
        atm_rel_req(mp, cid.pres ? &cid : nullptr, ind.endPt.pres ? &ind.endPt : nullptr, MPC_CAUSE_REJECT,
                    ATM_USER_MPOA);
        return;
    }
    uint32_t epref = ind.endPt.pres ? ind.endPt.val : 0;
    atm_vcc_t *v = claim(adapter, cid.vci, m->spId, epref, VCC_ORIG_INCOMING);
    if (!v || !cid.vci) {
        mutex_exit(&sc->lock);
        atm_rel_req(mp, cid.pres ? &cid : nullptr, nullptr, MPC_CAUSE_REJECT, ATM_USER_MPOA);
        return;
    }
    cmn_err(CE_CONT, "mpc_conn_ind: F %d B %d\n", ind.aal.fwdSdu, ind.aal.bwdSdu);
    // Nothing is linked to the claimed entry yet, so clearing it is enough to undo claim.
    if (!(ind.trfc.flagsA & 0x01)) {
        *v = atm_vcc_t{};
        mutex_exit(&sc->lock);
        atm_rel_req(mp, cid.pres ? &cid : nullptr, nullptr, MPC_CAUSE_NO_RATES, ATM_USER_MPOA);
        return;
    }
    // A backward rate of 0 leaves the VCC unusable for mpc_find_vcc, although the call is
    // accepted.
    v->pvc_pcr = ind.trfc.bpcr01;
    uint8_t calling[20] = {};
    // Clips the length to 20 bytes; a shorter address is padded with zeros.
    memcpy(calling, ind.cgPty.addr, ind.cgPty.len <= 20 ? ind.cgPty.len : 20);
    mpc_add_vcc(adapter, v, calling);
    auto *a = static_cast<mpc_atm_t *>(v->atm_ent);
    uint32_t su = a ? mpc_atm_index(adapter, a) : 0;
    mutex_exit(&sc->lock);
    // Saved because the memset wipes the message they are read from.
    uint32_t sp = m->spId, sap = m->sapId;
    memset(mp->b_rptr, 0, API_CONRSP_MSG_SIZE);
    mp->b_wptr = mp->b_rptr + API_CONRSP_MSG_SIZE;
    m->cmd = API_CON_RSP;
    m->suId = su;
    m->spId = sp;
    m->sapId = sap;
    m->link = static_cast<uint8_t>(adapter);
    // A leaf of a point-to-multipoint call gets no AAL or BLLI fields back; the endpoint is
    // returned in both cases.
    if (!epref) {
        m->u.conRsp.aal = ind.aal;
        m->u.conRsp.blli = ind.blli;
    }
    m->u.conRsp.endPt = ind.endPt;
    atm_sigapi_indication(adapter, mp, ATM_USER_MPOA);
    open_with(adapter, cid.vci, ind.trfc.fpcr01);
}

static void mpc_rel_ind(mblk_t *mp)
{
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (mpc_on(adapter)) {
        uint32_t vci = m->u.rel.conId.vci;
        // A VCI means an open VCC has ended. Without one, suId names the address of a call that
        // was never completed.
        if (vci) {
            atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
            if (v && v->vcc_type == VCC_MPOA) {
                mpc_remove_vcc(adapter, v);
                *v = atm_vcc_t{};
                aal_close_vc(adapter, vci);
            }
        } else {
            mpc_atm_t *a = mpc_atm_at(adapter, m->suId);
            if (a && a->in_use && a->pending) {
                a->pending--;
                // The failed call was for a shortcut, so ingress entries that use this address as
                // egress are put in hold-down; those still resolving are left as they are.
                for (mpc_ice_t *e = a->ice_egr; e; e = e->egr_next)
                    if (e->state != ICE_RESOLVING) {
                        e->state = ICE_HOLDDOWN;
                        e->hold = static_cast<uint16_t>(mpc_of(adapter)->hold_down);
                    }
                mpc_atm_check_free(a);
            }
        }
    }
    mutex_exit(&sc->lock);
    freemsg(mp);
}

// The index and ids are read first: mpc_remove_vcc may free the ATM entry, and v is wiped after
// it. The caller must not use v afterwards.
void mpc_release_vcc(int adapter, atm_vcc_t *v, uint8_t cause)
{
    auto *a = static_cast<mpc_atm_t *>(v->atm_ent);
    uint32_t su = a ? mpc_atm_index(adapter, a) : 0, sp = v->conn_id, vci = v->vci;
    uint16_t ep = static_cast<uint16_t>(v->epref);
    mpc_remove_vcc(adapter, v);
    *v = atm_vcc_t{};
    aal_close_vc(adapter, vci);
    atm_release_req(adapter, su, sp, cause, ep, ATM_USER_MPOA);
}

void mpc_uni_indication(mblk_t *mp)
{
    // Too short to hold the header, so the command could not be read.
    if (MBLKL(mp) < API_HDR_SIZE) {
        freemsg(mp);
        return;
    }
    switch (reinterpret_cast<ApiMsg *>(mp->b_rptr)->cmd) {
    case API_CON_CFM:
        mpc_conn_cfm(mp);
        break;
    case API_REL_IND:
        mpc_rel_ind(mp);
        break;
    case API_CON_IND:
        mpc_conn_ind(mp);
        break;
    default:
        freemsg(mp);
        break;
    }
}
