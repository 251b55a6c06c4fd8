/*
 * Dispatch of the call indications of every LAN Emulation protocol: by the
 * called address for new calls and parties, by the VC type of the call
 * identifier for everything else. Checks and dispatch run under the adapter
 * lock; the targets drop it around their sends.
 */
#include "lane_calls.h"

/* VC types 32/33 are the LEC's selective multicast: the LEC only places
 * them and the LES never does (33 is also the LES control-direct type, which
 * the LES only accepts). Calls placed by the LEC therefore go to the LEC. */
static int lec_selmcast(uint32_t vctype) { return vctype == LEC_VC_SELMCAST_8023 || vctype == LEC_VC_SELMCAST_8025; }

void lane_release(mblk_t *mp, uint8_t cause)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    const ApiConId *cid = nullptr;
    const ApiEndPt *ep = nullptr;
    switch (m->cmd) {
    case API_CON_IND:
        cid = &m->u.conReq.conId;
        ep = &m->u.conReq.endPt;
        break;
    case API_CON_CFM:
        cid = &m->u.conCfm.conId;
        break;
    case API_ADD_IND:
        ep = &m->u.addPty.endPt;
        break;
    default:
        break;
    }
    if (cid && !cid->pres)
        cid = nullptr;
    if (ep && !ep->pres)
        ep = nullptr;
    atm_rel_req(mp, cid, ep, cause, LANE_OWNER);
}

/* release with cause 27 under the lock: dropped around the send */
static void refuse_locked(lanmux_softc_t *sc, mblk_t *mp)
{
    mutex_exit(&sc->lock);
    lane_release(mp, 27);
    mutex_enter(&sc->lock);
}

static int les_owns_addr(const lanmux_softc_t *sc, const uint8_t *addr)
{
    for (int i = 0; i < LES_INSTANCES; i++)
        if (atmcmp(sc->les[i].les_addr, addr) == 0 || atmcmp(sc->les[i].bus_addr, addr) == 0)
            return 1;
    return 0;
}

/* a new call or confirm on a VCI the table already holds is released */
static int vci_taken(lanmux_softc_t *sc, int a, mblk_t *mp, uint32_t vci, const char *who)
{
    atm_vcc_t *v = atm_vcc_findhash(a, vci);
    if (!v)
        return 0;
    cmn_err(CE_WARN, "ATM%d %s: vcc 0/%d unavailable", a, who, static_cast<int>(vci));
    cmn_err(CE_WARN, " allocated vcc type %x", v->vcc_type);
    refuse_locked(sc, mp);
    return 1;
}

typedef void (*lane_body_t)(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m);

/* one handler: the adapter from the message, its body under the adapter lock */
static void run_locked(mblk_t *mp, lane_body_t body)
{
    const ApiMsg *m = reinterpret_cast<const ApiMsg *>(mp->b_rptr);
    if (m->link >= LANMUX_MAX_ADAPTERS) {
        freemsg(mp);
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[m->link];
    mutex_enter(&sc->lock);
    body(sc, m->link, mp, m);
    mutex_exit(&sc->lock);
}

static void con_ind(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    uint8_t called[20];
    memcpy(called, m->u.conReq.cdPty.addr, 20);
    if (vci_taken(sc, a, mp, m->u.conReq.conId.vci, "lane_con_ind"))
        return;
    if (lane_lec_of_addr(a, called) >= 0)
        lec_conn_ind(mp);
    else if (lane_is_lecs_addr(a, called))
        lecs_conn_ind(mp);
    else if (called[0] && les_owns_addr(sc, called)) /* a zero address is an unlinked instance's */
        les_conn_ind(mp);
    else
        refuse_locked(sc, mp);
}

static void con_cfm(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    uint32_t type = m->suId & 0xFF;
    if (vci_taken(sc, a, mp, m->u.conCfm.conId.vci, "lane_con_cfm"))
        return;
    if (LANE_NIBBLE(type) == LANE_NIB_LEC || lec_selmcast(type)) {
        lec_conn_cfm(mp);
    } else if (LANE_NIBBLE(type) == LANE_NIB_LES) {
        les_conn_cfm(mp);
    } else {
        cmn_err(CE_WARN, "ATM%d lane_con_cfm: unknown VC type 0x%x", a, type);
        refuse_locked(sc, mp);
    }
}

static void addack_ind(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    uint32_t type = m->suId & 0xFF;
    if (LANE_NIBBLE(type) == LANE_NIB_LES) {
        les_addack_ind(mp);
    } else {
        cmn_err(CE_WARN, "ATM%d lane_addack_ind: unknown VC type 0x%x", a, type);
        refuse_locked(sc, mp);
    }
}

static void addpty_ind(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    if (!atm_vcc_findhash(a, m->vci)) {
        cmn_err(CE_WARN, "lane_addpty_ind: vcc 0/%d not allocated", static_cast<int>(m->vci));
        refuse_locked(sc, mp);
    } else if (lane_lec_of_addr(a, m->u.addPty.cdPty.addr) >= 0) {
        lec_addpty_ind(mp);
    } else {
        refuse_locked(sc, mp);
    }
}

static void rel_ind(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    uint32_t type = m->suId & 0xFF;
    int answered = m->u.rel.endPt.flag; /* call side: 1 the kernel answered the call */
    if (LANE_NIBBLE(type) == LANE_NIB_LEC || (lec_selmcast(type) && !answered)) {
        lec_release_ind(mp);
    } else if (LANE_NIBBLE(type) == LANE_NIB_LES) {
        les_release_ind(mp);
    } else if (LANE_NIBBLE(type) == LANE_NIB_LECS) {
        lecs_release_ind(mp);
    } else {
        cmn_err(CE_WARN, "ATM%d lane_rel_ind: unknown VC type 0x%x", a, type);
        freemsg(mp);
    }
}

static void drppty_ind(lanmux_softc_t *sc, int a, mblk_t *mp, const ApiMsg *m)
{
    uint32_t type = m->suId & 0xFF;
    /* the LES has no parties of type 32/33: such a party is the LEC's */
    if (LANE_NIBBLE(type) == LANE_NIB_LEC || lec_selmcast(type)) {
        lec_drppty_ind(mp);
    } else if (LANE_NIBBLE(type) == LANE_NIB_LES) {
        les_drppty_ind(mp);
    } else {
        cmn_err(CE_WARN, "ATM%d lane_drppty_ind: unknown VC type 0x%x", a, type);
        freemsg(mp);
    }
}

void lane_con_ind(mblk_t *mp) { run_locked(mp, con_ind); }
void lane_con_cfm(mblk_t *mp) { run_locked(mp, con_cfm); }
void lane_addack_ind(mblk_t *mp) { run_locked(mp, addack_ind); }
void lane_addpty_ind(mblk_t *mp) { run_locked(mp, addpty_ind); }
void lane_rel_ind(mblk_t *mp) { run_locked(mp, rel_ind); }
void lane_drppty_ind(mblk_t *mp) { run_locked(mp, drppty_ind); }

void lane_uni_indication(mblk_t *mp)
{
    if (!mp)
        return;
    if (MBLKL(mp) < API_HDR_SIZE) {
        freemsg(mp);
        return;
    }
    switch (reinterpret_cast<const ApiMsg *>(mp->b_rptr)->cmd) {
    case API_ADD_RSP:
        lane_addack_ind(mp);
        break;
    case API_DRP_PTY:
        lane_drppty_ind(mp);
        break;
    case API_CON_CFM:
        lane_con_cfm(mp);
        break;
    case API_REL_IND:
        lane_rel_ind(mp);
        break;
    case API_CON_IND:
        lane_con_ind(mp);
        break;
    case API_ADD_IND:
        lane_addpty_ind(mp);
        break;
    default:
        freemsg(mp);
    }
}
