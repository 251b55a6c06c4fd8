/*
 * The Classical IP interface of an adapter: CLIP_INIT and CLIP_DISABLE, the
 * reactions to link up and down and to the daemon's arrival and loss, the
 * role set-up (ATMARP server or client) with its three timers, and the DAI
 * entry points of classes 0x41 and 0x42. State under the adapter lock.
 */
#include "clip.h"

// Drives the interface through its states. clip_init leaves IDLE for INIT and waits there for
// clip_net_up, or goes straight to ARP_SERVER_UP when the link is already up; a server is then
// READY at once, while a client waits for its connection timer. Link or daemon loss falls back to
// INIT, and clip_disable returns to IDLE and frees the tables. clip_init, clip_disable and
// dai_clip_init take the adapter lock themselves; the link and daemon handlers do not and rely on
// the caller for it.
uint32_t clip_stats[LANMUX_MAX_ADAPTERS][CLIP_NSTATS];

void clip_register(void)
{
    kmem_export(clip_stats, sizeof(clip_stats));
    ksym_register("clip_stats", clip_stats, sizeof(clip_stats));
}

// The adapter number travels as the callback argument itself, so there is nothing to allocate or
// free. Milliseconds become microseconds first: 5000 ms is passed on as 5000000.
static timeout_id_t clip_arm(void (*fn)(void *), int adapter, int ms)
{
    return timeout(fn, reinterpret_cast<void *>(static_cast<intptr_t>(adapter)),
                   drv_usectohz(static_cast<clock_t_k>(ms) * 1000));
}

// The flags tell which timers are armed, not the ids. They are cleared afterwards, so a second
// call does nothing.
void clip_cleanup(int adapter)
{
    clip_t *c = clip_of(adapter);
    if (c->age_on)
        untimeout(static_cast<timeout_id_t>(c->age_tid));
    if (c->inarp_on)
        untimeout(static_cast<timeout_id_t>(c->inarp_tid));
    if (c->srv_on)
        untimeout(static_cast<timeout_id_t>(c->srv_tid));
    c->age_on = c->inarp_on = c->srv_on = 0;
    c->age_tid = c->inarp_tid = c->srv_tid = 0;
}

// The timers must be off on entry: the stored ids are overwritten, and clip_cleanup could no
// longer cancel the old ones.
static void clip_client_server_init(int adapter)
{
    clip_t *c = clip_of(adapter);
    if (c->own_ip == c->srv_ip) {
        c->srv_role = 1;
        memcpy(c->srv_atm_addr, c->atm_addr, 20);
    } else {
        c->srv_role = 0;
    }
    c->inarp_on = 1;
    c->inarp_tid = static_cast<uint32_t>(clip_arm(clip_InARP_timer, adapter, CLIP_INARP_MS));
    if (c->srv_role) {
        c->arp_timeout = CLIP_SRV_TMO;
        clip_create_server_entries(adapter, IPMAC_ACTIVE);
        // A server has nobody to register with and is ready at once. A client stays in its present
        // state here and leaves the rest to clip_conn_server.
        c->state = CLIP_ST_READY;
    } else {
        c->srv_on = 1;
        c->srv_tid = static_cast<uint32_t>(clip_arm(clip_conn_server, adapter, CLIP_SRV_FIRST_MS));
        c->arp_timeout = CLIP_CLIENT_TMO;
    }
    c->age_on = 1;
    c->age_tid = static_cast<uint32_t>(clip_arm(clip_age_timer, adapter, CLIP_AGE_MS));
}

void clip_terminate(int adapter)
{
    clip_t *c = clip_of(adapter);
    // A second caller that gets the lock while the first one's releases have dropped it finds the
    // work under way and leaves.
    if (c->state == CLIP_ST_TERMINATE)
        return;
    c->state = CLIP_ST_TERMINATE; /* first: the releases below drop the lock */
    clip_cleanup(adapter);
    ipmac_terminate(adapter);
    ip_atm_terminate(adapter);
    c->srv_vci = 0;
}

/* the gauge of ATMARP entries in use, counted anew (PVC entries outlive a counter reset) */
static void clip_count_entries(int adapter)
{
    clip_t *c = clip_of(adapter);
    uint32_t n = 0;
    for (int i = 0; c->ip_mac_tbl && i < CLIP_TBL_ENTRIES; i++)
        if (c->ip_mac_tbl[i].state != IPMAC_EMPTY)
            n++;
    CSTAT(adapter, CS_ARP_ENTRIES) = n;
}

static void free_atm_tbl(clip_t *c)
{
    if (c->ip_atm_tbl)
        kmem_free(c->ip_atm_tbl, CLIP_TBL_ENTRIES * sizeof(clip_atm_t));
    c->ip_atm_tbl = nullptr;
}

// config 1 asks for PVCs only, other values for SVCs as well. Returns 0, or 106 when a table
// cannot be allocated.
int clip_init(int adapter, int config)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    mutex_enter(&sc->lock);
    if (c->state != CLIP_ST_IDLE)
        clip_terminate(adapter);
    // The table of an earlier run is kept, and PVC entries with it. KM_NOSLEEP is needed because
    // the adapter lock is held: the allocation may fail but must not block.
    if (!c->ip_mac_tbl) {
        c->ip_mac_tbl = static_cast<ipmac_t *>(kmem_zalloc(CLIP_TBL_ENTRIES * sizeof(ipmac_t), KM_NOSLEEP));
        if (!c->ip_mac_tbl) {
            clip_msg("ipmacinit(%d): allocate FAILED", adapter, 0);
            mutex_exit(&sc->lock);
            return 106;
        }
        c->ip_mac_bkt = CLIP_DFLT_BKT;
    }
    c->frmsz_code = 4;
    if (config == 1) {
        // After clip_terminate the state is TERMINATE, not IDLE, so this catches a switch from SVC
        // operation, whose ATM table is of no more use.
        if (c->state != CLIP_ST_IDLE && c->pvc_only == 0) {
            clip_cleanup(adapter);
            free_atm_tbl(c);
        }
        c->pvc_only = 1;
        c->state = CLIP_ST_INIT;
        mutex_exit(&sc->lock);
        return 0;
    }
    c->pvc_only = 0;
    if (!c->ip_atm_tbl) {
        c->ip_atm_tbl = static_cast<clip_atm_t *>(kmem_zalloc(CLIP_TBL_ENTRIES * sizeof(clip_atm_t), KM_NOSLEEP));
        if (!c->ip_atm_tbl) {
            clip_msg("clipinit(%d): allocate FAILED", adapter, 0);
            mutex_exit(&sc->lock);
            return 106;
        }
        c->ip_atm_bkt = CLIP_DFLT_BKT;
    }
    memset(clip_stats[adapter], 0, sizeof(clip_stats[adapter]));
    // The reset above also zeroed the entry gauge, so it must be counted again from the table.
    clip_count_entries(adapter);
    // With the link already up no further clip_net_up starts the interface, so it is done here
    // with the ATM address saved earlier.
    if (c->net_up == 1) {
        c->state = CLIP_ST_ARP_SERVER_UP;
        clip_client_server_init(adapter);
    } else {
        c->state = CLIP_ST_INIT;
    }
    mutex_exit(&sc->lock);
    return 0;
}

int clip_disable(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    mutex_enter(&sc->lock);
    if (c->state == CLIP_ST_IDLE) {
        mutex_exit(&sc->lock);
        return CLIP_NOTRDY;
    }
    c->state = CLIP_ST_TERMINATE; /* nothing new while the releases drop the lock */
    clip_cleanup(adapter);
    ipmac_terminate(adapter);
    ip_atm_terminate(adapter);
    free_atm_tbl(c);
    // PVCs go while the ATMARP table still exists, since their VC entries point into it.
    if (c->pvc_cnt)
        clip_pvc_terminate(adapter, 0);
    if (c->ip_mac_tbl) {
        // Parked packets belong to their entries and would be lost with the table.
        for (int i = 0; i < CLIP_TBL_ENTRIES; i++)
            if (c->ip_mac_tbl[i].held)
                freemsg(c->ip_mac_tbl[i].held);
        kmem_free(c->ip_mac_tbl, CLIP_TBL_ENTRIES * sizeof(ipmac_t));
        c->ip_mac_tbl = nullptr;
    }
    CSTAT(adapter, CS_ARP_ENTRIES) = 0;
    // IDLE comes last: until then a caller that gets the lock during a release sees TERMINATE.
    c->state = CLIP_ST_IDLE;
    c->pvc_only = 0;
    c->srv_vci = 0;
    mutex_exit(&sc->lock);
    return 0;
}

void clip_net_up(int adapter, const uint8_t *addr)
{
    clip_t *c = clip_of(adapter);
    // The address is stored even when the interface is idle or already up, because a later
    // clip_init takes it from here.
    memcpy(c->atm_addr, addr, 20);
    // A repeated link-up must not reach the role set-up, which would arm the timers a second time.
    if (c->state != CLIP_ST_IDLE && c->net_up == 1)
        return;
    c->net_up = 1;
    if (c->state != CLIP_ST_IDLE && c->pvc_only == 0) {
        c->state = CLIP_ST_ARP_SERVER_UP;
        clip_client_server_init(adapter);
    }
}

/* link or daemon gone: SVC state emptied without release requests (their connection ids are gone) */
static void clip_down(int adapter, int counter)
{
    clip_t *c = clip_of(adapter);
    clip_cleanup(adapter);
    // In TERMINATE the tables are already being emptied by whoever set that state.
    if (c->state != CLIP_ST_TERMINATE) {
        ipmac_terminate(adapter);
        clipreinit(adapter);
    }
    c->srv_vci = 0;
    c->state = CLIP_ST_INIT;
    CSTAT(adapter, counter)++;
}

void clip_netdown(int adapter)
{
    clip_t *c = clip_of(adapter);
    if (c->state == CLIP_ST_IDLE || (c->state == CLIP_ST_INIT && c->net_up == 0))
        return;
    c->net_up = 0;
    clip_down(adapter, CS_NET_DOWN);
}

void clip_uni_app_conn(int adapter)
{
    clip_of(adapter)->app_up = 1;
    CSTAT(adapter, CS_APP_CONN)++;
}

void clip_uni_app_disconn(int adapter)
{
    clip_t *c = clip_of(adapter);
    c->app_up = 0;
    // Losing the daemon also counts as losing the link, so the next clip_net_up is treated as new
    // and restarts the role set-up.
    c->net_up = 0;
    if (c->state == CLIP_ST_IDLE || c->state == CLIP_ST_INIT || c->pvc_only)
        return;
    clip_down(adapter, CS_APP_DISCONN);
}

/* CLIP_INIT: a running interface stopped, the settings copied under the lock, then the interface started */
int dai_clip_init(req_param_t *req)
{
    int adapter = req->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    ip1577ReqStruct r;
    memcpy(&r, reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE, sizeof(r));
    mutex_enter(&sc->lock);
    /* a running interface stops under the settings it ran with: a server keeps
     * its own ATM entry, which has no call to release */
    if (c->state != CLIP_ST_IDLE)
        clip_terminate(adapter);
    c->srv_role = r.srv_role;
    c->srv_vci = r.srv_vci;
    c->srv_ip = r.srv_ip;
    c->srv_mask = r.srv_mask;
    c->own_ip = r.own_ip;
    // A server's ATM address is not taken from the request; the role set-up copies the adapter's
    // own.
    if (c->own_ip != c->srv_ip)
        memcpy(c->srv_atm_addr, r.srv_atm_addr, 20);
    // clip_init takes the lock itself, and this mutex cannot be entered twice by one thread.
    mutex_exit(&sc->lock);
    return clip_init(adapter, r.config);
}

int dai_clip_req(req_param_t *req)
{
    switch (req->type) {
    case CLIP_DISABLE:
        return clip_disable(req->link);
    case GET_IPARP:
        return get_iparp(req);
    // Adding and deleting can answer DAI_PASSED_DOWN: the request is then not finished, and the
    // driver's answer completes it.
    case IP1577_PVCADD:
        return clip_pvcadd(req);
    case IP1577_PVCDEL:
        return clip_pvcdel(req);
    default:
        return INVALID_DAI_TYPE;
    }
}

int dai_clip_info(req_param_t *req)
{
    switch (req->type) {
    case GET_IP_STATE:
        return get_ip_state(req);
    case GET_IP_STATS:
        return get_ip_stats(req);
    case GET_IP_TBL_NROWS:
        return get_ip_tbl_nrows(req);
    case GET_IP_TBL:
        return get_ip_tbl(req);
    case GET_IP_PVC_TBL_NROWS:
        return get_ip_pvc_tbl_nrows(req);
    case GET_IP_PVC_TBL:
        return get_ip_pvc_tbl(req);
    default:
        return INVALID_DAI_TYPE;
    }
}
