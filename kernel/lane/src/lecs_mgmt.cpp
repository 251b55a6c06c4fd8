/*
 * The LECS's management requests (DAI class 0x13), the registration of its
 * address through the daemon (NSAPREG) and its link and daemon events.
 * Guarded by the adapter lock, which is dropped around every send.
 */
#include "lecs.h"

static lecs_t *lecs_of(int adapter) { return &lanmux_softc[adapter].lecs; }

static const lecs_req_t *lecs_req_data(const req_param_t *req)
{
    return reinterpret_cast<const lecs_req_t *>(reinterpret_cast<const uint8_t *>(req) + DAI_HDR_SIZE);
}

/* A register or de-register message for the LECS address, or null. */
static mblk_t *lecs_nsap_msg(int adapter, uint8_t action)
{
    mblk_t *m = drv_msg(DRV_NSAPREG, sizeof(NSAPREG));
    if (!m)
        return nullptr;
    NSAPREG r = {};
    r.action = action;
    r.adapter = static_cast<uint8_t>(adapter);
    r.addr_len = 20;
    memcpy(r.addr, lecs_of(adapter)->atm_addr, 20);
    r.suId = le_suid_pack(LECS_VC_CONFIG_DIRECT, 0, 0);
    memcpy(drv_body(m), &r, sizeof(r));
    return m;
}

static void lecs_send(int adapter, mblk_t *m)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_exit(&sc->lock);
    sig_indication(adapter, m);
    mutex_enter(&sc->lock);
}

/* state 3 and a register message; lock held */
static int lecs_register(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    l->state = LECS_ST_REGISTERING;
    mblk_t *m = lecs_nsap_msg(adapter, LECS_NSAP_REGISTER);
    if (!m) {
        atm_warn("ATM%d lecs_go: alloc failed", adapter, 0);
        return LECS_MEM_ERROR;
    }
    lecs_send(adapter, m);
    return 0;
}

/* Every configure-direct call: a release request (cause 31), its VC closed
 * and its entry freed (release) or only the VC and entry (the network has
 * gone, release 0). Lock held; dropped around each request. */
static void lecs_calls_clear(int adapter, int release)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint32_t max = atm_vcc_walk_max(adapter);
    for (uint32_t vci = 0; vci <= max && sc->vcc_tbl; vci++) {
        atm_vcc_t *v = &sc->vcc_tbl[vci];
        if (v->vci == 0 || v->vcc_type != LECS_VC_CONFIG_DIRECT)
            continue;
        uint32_t conn = v->conn_id;
        uint16_t epref = static_cast<uint16_t>(v->epref);
        *v = atm_vcc_t{};
        aal_close_vc(adapter, vci);
        if (release)
            atm_release_req(adapter, le_suid_pack(LECS_VC_CONFIG_DIRECT, 0, vci), conn, 31, epref, ATM_USER_LANE);
    }
    sc->lecs.conn_open = 0;
}

/* LECS_DISABLE and a failed registration; lock held. The de-registration
 * message is had first, so a LECS that cannot send it stays as it is. */
static int lecs_disable(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    if (l->state == LECS_ST_DISABLED)
        return LECS_NOT_ENABLED;
    mblk_t *m = lecs_nsap_msg(adapter, LECS_NSAP_DEREGISTER);
    if (!m) {
        atm_warn("ATM%d lecs_fini: alloc failed", adapter, 0);
        return LECS_MEM_ERROR;
    }
    l->state = LECS_ST_DISABLED;
    l->registered = 0;
    lecs_elan_free(adapter);
    lecs_calls_clear(adapter, 1);
    l->atm_addr[0] = 0;
    lecs_send(adapter, m);
    return 0;
}

int lecs_init(req_param_t *req)
{
    const lecs_req_t *r = lecs_req_data(req);
    int adapter = req->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint8_t type = static_cast<uint8_t>(r->lan_type), m3 = static_cast<uint8_t>(r->mfs_8023),
            m5 = static_cast<uint8_t>(r->mfs_8025);
    mutex_enter(&sc->lock);
    lecs_t *l = &sc->lecs;
    int st = 0;
    if (l->state != LECS_ST_DISABLED)
        st = LECS_ALREADY_ENABLED;
    else if ((type != 1 && type != 2) || m3 < 1 || m3 > 4 || m5 < 1 || m5 > 4 || r->atm_addr[0] == 0)
        st = LECS_PARAM_ERROR;
    else if (lecs_elan_init(adapter) != 0)
        st = LECS_MEM_ERROR;
    else {
        memcpy(l->atm_addr, r->atm_addr, 20);
        l->lan_type = type;
        l->mfs_8023 = m3;
        l->mfs_8025 = m5;
        l->state = LECS_ST_ENABLED;
        l->registered = 0;
        l->cfg_accepted = l->cfg_refused = l->cfg_noles = 0;
        l->conn_accepted = l->conn_open = 0;
    }
    mutex_exit(&sc->lock);
    return st;
}

int lecs_fini(req_param_t *req)
{
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    mutex_enter(&sc->lock);
    int st = lecs_disable(req->link);
    mutex_exit(&sc->lock);
    return st;
}

int lecs_go(req_param_t *req)
{
    int adapter = req->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    lecs_t *l = &sc->lecs;
    int st = 0;
    if (l->state == LECS_ST_DISABLED)
        st = LECS_NOT_ENABLED;
    else if (!l->link_up)
        l->state = LECS_ST_LINK_DOWN;
    else
        st = lecs_register(adapter);
    mutex_exit(&sc->lock);
    return st;
}

/* LECS_SET_ADDR: a changed ELAN first restarts the client at its old LES */
static int lecs_set_one(int adapter, const lecs_req_t *r, const uint8_t *esisel)
{
    if (r->elan >= LECS_ELANS)
        return LECS_PARAM_ERROR;
    lecs_elan_t *e = lecs_elan_find(adapter, esisel);
    if (!e && (e = lecs_elan_new(adapter, esisel)) == nullptr)
        return LECS_TABLE_FULL;
    int old = e->kind != LECS_ELAN_FREE ? e->elan : -1;
    e->elan = static_cast<uint8_t>(r->elan);
    e->kind = LECS_ELAN_PERMANENT;
    /* the client goes through the LECS again and is sent to its new ELAN */
    if (old >= 0 && old != static_cast<int>(r->elan))
        les_lecs_restart_esisel(adapter, old, esisel);
    return 0;
}

/* LECS_DEL_ADDR: the client is restarted at its LES and its entry freed */
static int lecs_del_one(int adapter, const lecs_req_t *, const uint8_t *esisel)
{
    lecs_elan_t *e = lecs_elan_find(adapter, esisel);
    if (!e)
        return LECS_NO_ENTRY;
    int elan = e->elan;
    lecs_elan_del(adapter, e);
    les_lecs_restart_esisel(adapter, elan, esisel);
    return 0;
}

/* one ELAN-table request under the adapter lock, for an enabled LECS */
static int lecs_entry_req(req_param_t *req, int (*op)(int, const lecs_req_t *, const uint8_t *))
{
    const lecs_req_t *r = lecs_req_data(req);
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    uint8_t esisel[7];
    memcpy(esisel, r->esisel, 7);
    mutex_enter(&sc->lock);
    int st = sc->lecs.state == LECS_ST_DISABLED ? LECS_NOT_ENABLED : op(req->link, r, esisel);
    mutex_exit(&sc->lock);
    return st;
}

int lecs_set_addr(req_param_t *req) { return lecs_entry_req(req, lecs_set_one); }

int lecs_del_addr(req_param_t *req) { return lecs_entry_req(req, lecs_del_one); }

void lecs_nsapreg(mblk_t *mp)
{
    NSAPREG r;
    memcpy(&r, mp->b_rptr + sizeof(DRVRMSG), sizeof(r));
    freemsg(mp);
    int adapter = r.adapter;
    lecs_t *l = lecs_of(adapter);
    switch (r.action) {
    case LECS_DEREG_OK:
    case LECS_DEREG_UNKNOWN:
    case LECS_DEREG_REFUSED:
        return;
    default:
        break;
    }
    if (l->state != LECS_ST_REGISTERING)
        return;
    switch (r.action) {
    case LECS_REG_OK:
        l->state = LECS_ST_OPERATIONAL;
        l->registered = 1;
        break;
    case LECS_REG_REFUSED:
        break;
    case LECS_REG_BAD_ADDR:
        cmn_err(CE_NOTE, "ATM%d: LECS addr registration failed.", adapter);
        cmn_err(CE_NOTE, " Disabling LECS. Re-enable LECS with a");
        cmn_err(CE_NOTE, " different LECS address.");
        lecs_disable(adapter);
        break;
    case LECS_REG_DUPLICATE:
        cmn_err(CE_NOTE, "ATM%d: LECS addr registration failed.", adapter);
        cmn_err(CE_NOTE, " Disabling LECS. There may be another ");
        cmn_err(CE_NOTE, " system configured as an LECS. You may");
        cmn_err(CE_NOTE, " attempt to enable LECS again.");
        lecs_disable(adapter);
        break;
    default:
        cmn_err(CE_WARN, "lecs_nsapreg%d: bad NSAPREG action %d", adapter, r.action);
        break;
    }
}

void lecs_net_up(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    l->link_up = 1;
    if (l->state == LECS_ST_LINK_DOWN)
        lecs_register(adapter);
}

void lecs_net_down(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    l->link_up = 0;
    if (l->state >= LECS_ST_LINK_DOWN)
        l->state = LECS_ST_LINK_DOWN;
    /* the link's calls are gone: their VCs and entries go with them */
    if (l->state != LECS_ST_DISABLED)
        lecs_calls_clear(adapter, 0);
}

void lecs_uni_app_conn(int) {}

void lecs_uni_app_disconn(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    lecs_net_down(adapter);
    if (l->state != LECS_ST_DISABLED) {
        l->conn_open = 0;
        lecs_elan_drop_temporary(adapter);
    }
}
