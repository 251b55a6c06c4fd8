/*
 * LAN Emulation client instances: LEC_INIT and LEC_DISABLE, terminate,
 * restart and cleanup, the daemon and link hooks, LECS discovery, the
 * multicast list and the small settings. Instance state under the adapter lock.
 */
#include "lec.h"

// Default LECS address, put in place by lec_init when the request asks for LECS discovery but its
// own address starts with a zero byte.
const uint8_t le_wellknown_lecs[20] = {0x47, 0x00, 0x79, 0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0x00, 0xA0, 0x3E, 0x00, 0x00, 0x01, 0x00};

// Counters per adapter and instance, guarded by lec_mib_lock and not by the adapter lock, so
// lec_mib_count needs nothing from its caller's locking. lec_init zeroes one instance's row.
uint32_t lec_mib_stats[LANMUX_MAX_ADAPTERS][LANMUX_LECS][LEC_MIB_COUNTERS];
kmutex_t lec_mib_lock;
// Entry 0 switches the recording of successful connections on and entry 1 that of failed ones;
// lec_trap tests them under lec_trap_lock.
uint32_t lanmux_trap_status[5];
lec_trap_rec_t lec_conn_succ[LEC_TRAP_RECORDS];
lec_trap_rec_t lec_conn_fail[LEC_TRAP_RECORDS];
// Each count is both the number of filled records and the index of the next free one, so it must
// stay within 0 to LEC_TRAP_RECORDS.
uint32_t lanmux_nsucc_conn, lanmux_nfail_conn;
kmutex_t lec_trap_lock;

/* an MTU answer that came before Bus found, kept until the LEC gets there */
static uint8_t lec_mtu_early[LANMUX_MAX_ADAPTERS][LANMUX_LECS];

// Must run once before the first lec_mib_count, lec_trap or lec_init, which enter these mutexes
// without checking them.
void lec_onetime_init(void)
{
    mutex_init(&lec_mib_lock, "LEC MIB counters", MUTEX_DRIVER, nullptr);
    mutex_init(&lec_trap_lock, "LEC connection traps", MUTEX_DRIVER, nullptr);
}

void lec_mib_count(int adapter, int lec, int counter)
{
    mutex_enter(&lec_mib_lock);
    lec_mib_stats[adapter][lec][counter]++;
    mutex_exit(&lec_mib_lock);
}

// Records one connection result if its kind of trap is switched on. The tables do not wrap: once
// LEC_TRAP_RECORDS entries are in, later results are dropped and the oldest are kept. addr must
// point to 20 readable bytes.
void lec_trap(int adapter, int lec, int fail, uint32_t kind, const uint8_t *addr, uint32_t cause)
{
    mutex_enter(&lec_trap_lock);
    if (lanmux_trap_status[fail ? 1 : 0]) {
        uint32_t *n = fail ? &lanmux_nfail_conn : &lanmux_nsucc_conn;
        lec_trap_rec_t *tbl = fail ? lec_conn_fail : lec_conn_succ;
        if (*n < LEC_TRAP_RECORDS) {
            lec_trap_rec_t *r = &tbl[(*n)++];
            memset(r, 0, sizeof(*r));
            r->ppa = static_cast<uint32_t>(LINK_UNIT_TO_PPA(adapter, lec));
            r->kind = kind;
            memcpy(r->atm_addr, addr, 20);
            // A success record carries cause 0 whatever the caller passed.
            r->cause = fail ? cause : 0;
        }
    }
    mutex_exit(&lec_trap_lock);
}

// Time in tenths of a second: with hz at 100 the divisor is 10 ticks, so lbolt 12345 gives 1234.
// The division needs hz to be at least 10.
uint32_t lec_now(void) { return static_cast<uint32_t>(lbolt / (hz / 10)); }

// lan_type 2 selects the 802.5 circuit type; any other value falls to 802.3. lec_msend_vctype
// follows the same rule.
int lec_data_vctype(const lec_t *l) { return l->lan_type == 2 ? LEC_VC_DATA_8025 : LEC_VC_DATA_8023; }
int lec_msend_vctype(const lec_t *l) { return l->lan_type == 2 ? LEC_VC_MSEND_8025 : LEC_VC_MSEND_8023; }

// Packs adapter and instance into one 32-bit value, so a timer callback carries numbers instead of
// a pointer. lec_timer_enter and lec_restart unpack it again.
uint32_t lec_timer_arg(int adapter, int lec)
{
    return le_suid_pack(static_cast<uint32_t>(adapter), static_cast<uint32_t>(lec), 0);
}

// Common entry for timer callbacks. A non-null result means the adapter lock is held and the
// caller must release it; on nullptr the lock is not held. The argument on names the flag that
// says this timer is still wanted.
lec_t *lec_timer_enter(void *arg, uint32_t lec_t::*on, int *adapter, int *lec)
{
    uint32_t a, n;
    le_suid_unpack(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)), &a, &n, nullptr);
    // The range check comes before the numbers index lanmux_softc.
    if (a >= LANMUX_MAX_ADAPTERS || n >= LANMUX_LECS)
        return nullptr;
    *adapter = static_cast<int>(a);
    *lec = static_cast<int>(n);
    lanmux_softc_t *sc = &lanmux_softc[a];
    lec_t *l = &sc->lec[n];
    mutex_enter(&sc->lock);
    // The flag is read only under the lock: a callback that fired while another thread was
    // stopping its timer finds it zero and leaves without touching the instance.
    if (!(l->*on)) {
        mutex_exit(&sc->lock);
        return nullptr;
    }
    return l;
}

static void *targ(int adapter, int lec)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(lec_timer_arg(adapter, lec)));
}

// The flag tells whether ctl_timer_id is valid, so calling this with nothing pending is harmless.
// The caller holds the adapter lock.
void lec_stop_timer(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->ctl_timer_on) {
        untimeout(static_cast<timeout_id_t>(l->ctl_timer_id));
        l->ctl_timer_on = 0;
    }
}

// Rearms the control timer with a new period in seconds. The old timer is stopped before the state
// test, so a call in Terminate or Not enabled still leaves no control timer pending.
void lec_set_timer(int adapter, int lec, int seconds)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    lec_stop_timer(adapter, lec); /* one pending control timer at most */
    if (l->state == LEC_TERMINATE || l->state == LEC_NOT_ENABLED)
        return; /* a stopped LEC waits for its restart, not for a request */
    l->ctl_timer_on = 1;
    l->ctl_timer_id = static_cast<uint32_t>(timeout(lec_timer, targ(adapter, lec), drv_usectohz(seconds * 1000000L)));
}

// The category is 4 only when the LEC is v2 capable and the adapter has both chip_flag and uni40
// set; if one is missing it is 0. It must be worked out again after lec_cleanup, which zeroes it,
// and when the link comes up.
static void service_rule(int adapter, lec_t *l)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    l->service_category = (l->v2_capable && sc->chip_flag && sc->uni40) ? 4 : 0;
}

/* the control-direct call to the LES, or the LECS list first */
static void lec_start_join(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // With LECS discovery the state stays Enabled until the list arrives, because
    // lec_lecs_list_resp accepts an answer only in that state. The lock is also dropped on this
    // path, so callers must not rely on values read earlier.
    if (l->use_lecs) {
        lec_lecs_list_req(adapter, lec);
        return;
    }
    l->state = LEC_CONFIG_COMPLETE;
    l->retries = LEC_TRIES_CALL;
    lec_conn_req(adapter, l->les_addr, le_suid_pack(LEC_VC_CTRL_DIRECT, static_cast<uint32_t>(lec), 0), 1);
}

// Turns the configured frame code into the live one. Codes 1 to 4 are taken as they are; code 5
// becomes 2 on lan_type 2 and 1 otherwise, with x5_adjust set to mark the difference; anything
// else, such as 0 or 9, becomes 1.
static void lec_frame_from_cfg(lec_t *l)
{
    if (l->cfg_frame_size >= 1 && l->cfg_frame_size <= 4) {
        l->frame_size = static_cast<uint8_t>(l->cfg_frame_size);
        l->x5_adjust = 0;
    } else if (l->cfg_frame_size == 5) {
        l->frame_size = l->lan_type == 2 ? 2 : 1;
        l->x5_adjust = 1;
    } else {
        l->frame_size = 1;
        l->x5_adjust = 0;
    }
}

static void lec_cancel(timeout_id_t id) { untimeout(id); }

// Copies at most 32 bytes and then a terminator, so dst needs 33 bytes. A source without a zero in
// its first 32 bytes is cut there.
static void lec_copy_name(uint8_t *dst, const uint8_t *src)
{
    int i = 0;
    for (; i < 32 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// Puts the join parameters back to their defaults, so values learned in one join do not leak into
// the next. It also empties the multicast list and forgets the preferred LES.
static void lec_params_reset(lec_t *l)
{
    l->control_timeout = 20;
    l->max_unknown_count = 10;
    l->max_unknown_time = 1;
    l->vcc_timeout = 20;
    l->max_retry = 1;
    l->aging_time = 5;
    l->forward_delay = 10;
    l->topology_change = 0;
    l->arp_response_time = 1;
    l->flush_timeout = 4;
    l->path_switch_delay = 2;
    l->conn_complete_time = 4;
    l->min_reconfig_delay = 1;
    l->max_reconfig_delay = 5;
    l->max_bus_retries = 1;
    l->explorer_exclude = 0;
    l->mfwd_lost_time = 0;
    l->preferred_les[0] = 0;
    l->mfwd_count = 0;
    l->group_count = 0;
    l->group_registered = 0;
}

// Returns an instance to its configured settings before a new join or a stop. The caller holds the
// adapter lock and sets the new state afterwards: the function itself leaves the state alone and
// needs the old one to tell whether MPOA must hear that the LEC went down.
void lec_cleanup(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    lec_stop_timer(adapter, lec);
    // A restart still pending is cancelled here, so lec_terminate can arm a fresh one after the
    // cleanup without having two.
    if (l->restart_timer_on) {
        lec_cancel(static_cast<timeout_id_t>(l->restart_timer_id));
        l->restart_timer_on = 0;
    }
    if (l->state == LEC_READY)
        mpc_lec_down(adapter, lec);
    // An MTU answer kept from the old join must not make the next join Ready.
    lec_mtu_early[adapter][lec] = 0;
    // The live values may have been changed during the join, so they are taken again from the cfg_
    // copies that lec_init stored.
    lec_frame_from_cfg(l);
    memcpy(l->elan_name, l->cfg_elan_name, sizeof(l->elan_name));
    l->v2_capable = l->cfg_v2_capable;
    l->selective_mcast = l->cfg_selective_mcast;
    memcpy(l->llc_mux_addr, l->cfg_llc_mux_addr, 20);
    l->l3_addr_len = l->cfg_l3_addr_len;
    memcpy(l->l3_addr, l->cfg_l3_addr, l->cfg_l3_addr_len <= LEC_L3_ADDR_MAX ? l->cfg_l3_addr_len : LEC_L3_ADDR_MAX);
    l->service_category = 0;
    memset(l->config_frag, 0, 255);
    // With discovery the LES address is found anew each time. Without it the address came from
    // LEC_INIT and must survive, since lec_start_join calls it directly.
    if (l->use_lecs == 1)
        memset(l->les_addr, 0, 20);
    lec_params_reset(l);
    l->lecid = 0;
    l->mcast_send_type = 0;
    l->mcast_send_avg = 0;
    l->mcast_send_peak = 0;
    l->lecs_vci = 0;
    l->ctl_direct_vci = 0;
    l->ctl_dist_vci = 0;
    l->mcast_send_vci = 0;
    l->mfwd_vci[0] = 0;
    memset(l->ctl_dist_src, 0, 20);
    memset(l->bus_addr, 0, 20);
    memset(l->mfwd_src[0], 0, 20);
    l->joined = 0;
}

// Handles LEC_INIT for a new instance as well as for a running one. It takes the adapter lock
// itself, so the caller must not hold it. The request is stored in cfg_ fields first, then the
// code branches into PVC only, a restart of a running LEC, or a first start.
int lec_init(int adapter, int lec, const lecReqStruct *req)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return LEC_RC_INVALID_UNIT;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&lec_mib_lock);
    memset(lec_mib_stats[adapter][lec], 0, sizeof(lec_mib_stats[adapter][lec]));
    mutex_exit(&lec_mib_lock);
    /* checked before anything is copied: the copies below must stay in bounds */
    if (req->l3_addr_len > LEC_L3_ADDR_MAX)
        return LEC_RC_PARAM_ERROR;
    // The LAN type of a running instance cannot change in place. Going from lan_type 2 to a
    // request without tr, for example, first disables it, which swaps the MAC address back and
    // sets type 1. lec_disable and lec_set_tr take the adapter lock, so both run before it is
    // entered.
    if (l->state != LEC_NOT_ENABLED && ((req->tr && l->lan_type == 1) || (!req->tr && l->lan_type == 2)))
        lec_disable(adapter, lec);
    if (req->tr)
        lec_set_tr(adapter, lec);
    mutex_enter(&sc->lock);
    if (!req->tr)
        l->lan_type = 1;
    l->l3_mtu = req->l3_mtu;
    l->cfg_frame_size = req->mfs;
    l->cfg_v2_capable = req->v2_capable;
    l->cfg_selective_mcast = req->v2_capable;
    memcpy(l->cfg_llc_mux_addr, req->llc_mux_addr, 20);
    memcpy(l->cfg_l3_addr, req->l3_addr, req->l3_addr_len);
    l->cfg_l3_addr_len = req->l3_addr_len;
    if (req->mfs >= 1 && req->mfs <= 4) {
        l->frame_size = static_cast<uint8_t>(req->mfs);
        l->x5_adjust = 0;
    } else if (req->mfs == 5) {
        // Frame code 5 is accepted only from a v2 capable request.
        if (!l->cfg_v2_capable) {
            mutex_exit(&sc->lock);
            return LEC_RC_PARAM_ERROR;
        }
        l->frame_size = l->lan_type == 2 ? 2 : 1;
        l->x5_adjust = 1;
    } else {
        l->frame_size = 1;
    }
    l->proxy = 0;
    lec_copy_name(l->elan_name, req->lan_name);
    lec_copy_name(l->cfg_elan_name, req->lan_name);
    int mtu = lec_mtu(l);
    // The lock is not held across the MTU request, so the state may have changed by the time it is
    // entered again; the code below reads l->state afresh.
    mutex_exit(&sc->lock);
    atm_setmtu(adapter, lec, mtu);
    mutex_enter(&sc->lock);

    // A PVC-only instance never joins an ELAN: any switched operation is torn down, the state goes
    // to Enabled, and the return skips the address checks, the tables and the timers below.
    if (req->config == 1) {
        if (l->state != LEC_NOT_ENABLED && !l->pvc_only) {
            lec_mac_terminate(adapter, lec);
            if (sc->atm_tbl)
                lec_atm_terminate(adapter, lec);
            lec_vcc_terminate(adapter, lec);
            lec_cleanup(adapter, lec);
        }
        l->state = LEC_ENABLED;
        l->pvc_only = 1;
        mutex_exit(&sc->lock);
        return 0;
    }
    l->pvc_only = 0;
    if (req->lecs == 0) {
        // Without a LECS the caller has to name the LES; a zero first byte counts as no address.
        if (req->atm[0] == 0) {
            mutex_exit(&sc->lock);
            return LEC_RC_PARAM_ERROR;
        }
        l->use_lecs = 0;
        memcpy(l->les_addr, req->atm, 20);
    } else {
        l->use_lecs = 1;
        // This address is the fallback that lec_lecs_list_resp calls when the daemon's list holds
        // no usable entry.
        memcpy(l->dflt_lecs_addr, req->atm[0] ? req->atm : le_wellknown_lecs, 20);
    }
    // The ATM table belongs to the adapter and is created by the first instance that needs it;
    // later ones find it in place.
    if (!sc->atm_tbl && lec_atminit(adapter) != 0) {
        mutex_exit(&sc->lock);
        return LEC_RC_NO_MEMORY;
    }
    if (!sc->mac_tbl) { /* the LE_ARP table failed at configuration: no LEC can run */
        mutex_exit(&sc->lock);
        return LEC_RC_NO_MEMORY;
    }
    // A running LEC is not started again directly. lec_terminate drops the old join, its cleanup
    // loads the new cfg_ values, and the restart timer joins with them.
    if (l->state != LEC_NOT_ENABLED && l->link_up) {
        lec_terminate(adapter, lec);
        mutex_exit(&sc->lock);
        return 0;
    }
    l->enhanced_vc = 0;
    lec_params_reset(l);
    l->v2_capable = l->selective_mcast = req->v2_capable != 0;
    l->elan_id = 0;
    l->fwd_disconnect_time = 60;
    if (req->llc_mux_addr[0])
        memcpy(l->llc_mux_addr, req->llc_mux_addr, 20);
    else
        l->llc_mux_addr[0] = 0;
    if (req->l3_addr[0]) {
        memcpy(l->l3_addr, req->l3_addr, req->l3_addr_len);
        l->l3_addr_len = req->l3_addr_len;
    }
    memset(l->config_frag, 0, 255);
    l->service_category = (req->v2_capable && sc->chip_flag && sc->uni40) ? 4 : 0;
    l->joined = 0;
    l->state = LEC_ENABLED;
    l->last_fail_state = l->last_fail_cause = l->last_fail_status = 0;

    void *a = targ(adapter, lec);
    // The flags keep a repeated LEC_INIT from starting a second copy of a timer that already runs.
    // Each of the three has a first period of 60 seconds.
    if (!l->vcc_timer_on) {
        l->vcc_timer_on = 1;
        l->vcc_timer_id = static_cast<uint32_t>(timeout(lec_vcc_timer, a, drv_usectohz(60000000L)));
    }
    if (!l->usage_timer_on) {
        l->usage_timer_on = 1;
        l->usage_timer_id = static_cast<uint32_t>(timeout(lec_mac_usg_timer, a, drv_usectohz(60000000L)));
    }
    if (!l->age_timer_on) {
        l->age_timer_on = 1;
        l->age_timer_id = static_cast<uint32_t>(timeout(lec_mac_age_timer, a, drv_usectohz(60000000L)));
    }
    // Without a link the instance waits in Enabled, and lec_net_up starts the join.
    if (l->link_up)
        lec_start_join(adapter, lec);
    mutex_exit(&sc->lock);
    return 0;
}

// Works only on an instance that is not enabled. The lan_type test makes a second call do nothing,
// so the MAC address is swapped once here and once back in lec_disable.
void lec_set_tr(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    if (l->state == LEC_NOT_ENABLED && l->lan_type != 2) {
        l->lan_type = 2;
        lanmux_bit_swap(l->mac_addr, 6);
    }
    mutex_exit(&sc->lock);
}

// Stops an instance for good: no restart is scheduled, and only a new LEC_INIT brings it back. It
// takes the adapter lock itself.
int lec_disable(int adapter, int lec)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return LEC_RC_INVALID_UNIT;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    l->mpoa_tlv_len = 0;
    l->last_fail_state = l->last_fail_cause = l->last_fail_status = 0;
    // The type and MAC order are undone before the state test, so an instance that lec_set_tr
    // prepared but that was never enabled is put back too, even though the call then returns
    // LEC_RC_NOT_ENABLED.
    if (l->lan_type == 2)
        lanmux_bit_swap(l->mac_addr, 6);
    l->lan_type = 1;
    if (l->state == LEC_NOT_ENABLED) {
        mutex_exit(&sc->lock);
        return LEC_RC_NOT_ENABLED;
    }
    lec_mac_terminate(adapter, lec);
    lec_vcc_terminate(adapter, lec);
    if (sc->atm_tbl)
        lec_atm_terminate(adapter, lec);
    lec_cleanup(adapter, lec);
    // Set after lec_cleanup, which still needs to see whether the LEC was Ready.
    l->state = LEC_NOT_ENABLED;
    l->pvc_only = 0;
    if (l->pvc_count)
        brdg_pvc_terminate(adapter, lec);
    if (l->vcc_timer_on) {
        lec_cancel(static_cast<timeout_id_t>(l->vcc_timer_id));
        l->vcc_timer_on = 0;
    }
    if (l->usage_timer_on) {
        lec_cancel(static_cast<timeout_id_t>(l->usage_timer_id));
        l->usage_timer_on = 0;
    }
    if (l->age_timer_on) {
        lec_cancel(static_cast<timeout_id_t>(l->age_timer_id));
        l->age_timer_on = 0;
    }
    if (sc->mac_tbl)
        lec_mac_terminate(adapter, lec);
    if (sc->atm_tbl)
        lec_atm_terminate(adapter, lec);
    mutex_exit(&sc->lock);
    return 0;
}

// With the flag set, lec_terminate keeps the MAC and ATM entries and drops only the circuits. A
// first start in lec_init clears the flag, so it has to be set after that.
int lec_set_enhanced(int adapter, int lec, uint32_t flag)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return -1;
    lanmux_softc[adapter].lec[lec].enhanced_vc = flag != 0;
    return 0;
}

// Drops the current join and schedules a new one. Entered with the adapter lock held; failure
// paths such as a missing buffer or a failed MTU request end here.
void lec_terminate(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->state == LEC_READY || l->state == LEC_BUS_RECONNECT)
        cmn_err(CE_NOTE, "LEC: Adapter=%d Client=%d Down", adapter, lec);
    // A second call while already in Terminate changes nothing, so the pending restart keeps its
    // time.
    if (l->state == LEC_TERMINATE)
        return;
    if (!l->enhanced_vc) {
        lec_mac_terminate(adapter, lec);
        lec_atm_terminate(adapter, lec);
    }
    lec_vcc_terminate(adapter, lec);
    lec_cleanup(adapter, lec);
    l->state = LEC_TERMINATE;
    l->joined = 0;
    // With retries stopped the LEC rests in Terminate with no timer until le_start_retry arms one.
    if (l->stop_retry)
        return;
    // Delay of 2000 to 3999 ms that spreads the restarts of different instances. With lec_now() at
    // 12345 and instance 3 the sum is 12645, the remainder 645 and the delay 2645 ms; instance 4
    // at the same moment gets 2745 ms.
    uint32_t ms = (lec_now() + 100u * static_cast<uint32_t>(lec)) % 2000u + 2000u;
    l->restart_timer_on = 1;
    l->restart_timer_id = static_cast<uint32_t>(timeout(lec_restart, targ(adapter, lec), drv_usectohz(ms * 1000L)));
}

// Timer callback, entered without the lock. A cleared flag means the restart was cancelled
// meanwhile, and a state other than Terminate means there is nothing to restart.
void lec_restart(void *arg)
{
    uint32_t a, n;
    le_suid_unpack(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)), &a, &n, nullptr);
    if (a >= LANMUX_MAX_ADAPTERS || n >= LANMUX_LECS)
        return;
    int adapter = static_cast<int>(a), lec = static_cast<int>(n);
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    if (l->restart_timer_on) {
        l->restart_timer_on = 0;
        if (l->state == LEC_TERMINATE) {
            l->state = LEC_ENABLED;
            // With the link down the state still moves to Enabled, from where lec_net_up starts
            // the join.
            if (l->link_up) {
                service_rule(adapter, l);
                lec_start_join(adapter, lec);
            }
        }
    }
    mutex_exit(&sc->lock);
}

// The caller must hold the adapter lock: it is released around atm_setmtu and held again on
// return.
void lec_uni_app_conn(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    l->last_fail_state = l->last_fail_cause = l->last_fail_status = 0;
    l->sig_up = 1;
    service_rule(adapter, l);
    if (l->state == LEC_NOT_ENABLED) /* a disabled instance has no frame size to report */
        return;
    int mtu = lec_mtu(l);
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_exit(&sc->lock);
    atm_setmtu(adapter, lec, mtu);
    mutex_enter(&sc->lock);
}

/* back to Enabled: link or daemon gone */
static void lec_back_to_enabled(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->state == LEC_READY)
        cmn_err(CE_NOTE, "LEC: Adapter=%d Client=%d Down", adapter, lec);
    if (l->state != LEC_TERMINATE)
        lec_mac_terminate(adapter, lec);
    lec_vcc_terminate(adapter, lec); /* the calls are gone with the link: no stale VCC entries */
    lec_cleanup(adapter, lec);
    l->state = LEC_ENABLED;
    l->joined = 0;
    memset(l->atm_addr, 0, 20);
}

// Clears uni40 for the whole adapter. Only switched instances that got beyond Enabled are torn
// down; PVC-only ones stay as they are.
void lec_uni_app_disconn(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    l->sig_up = 0;
    l->link_up = 0;
    sc->uni40 = 0;
    if (l->state != LEC_NOT_ENABLED && !l->pvc_only && l->state != LEC_ENABLED)
        lec_back_to_enabled(adapter, lec);
}

// Entered with the adapter lock held, which the join may release for a while.
void lec_net_up(int adapter, int lec, const uint8_t *addr)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    l->last_fail_state = l->last_fail_cause = l->last_fail_status = 0;
    l->group_count = 0;
    l->group_registered = 0;
    service_rule(adapter, l);
    memcpy(l->atm_addr, addr, 20);
    // The last byte of an ATM address is the selector. Setting it to the instance number lets
    // instances share the other 19 bytes: instance 3 ends in 0x03.
    l->atm_addr[19] = static_cast<uint8_t>(lec);
    // A repeated report of a link that is already up refreshes the address but must not start a
    // second join.
    if (l->state != LEC_NOT_ENABLED && l->link_up)
        return;
    l->link_up = 1;
    if (l->state != LEC_NOT_ENABLED && !l->pvc_only)
        lec_start_join(adapter, lec);
}

void lec_net_down(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    int was_up = l->link_up;
    l->link_up = 0; /* also for an instance not enabled: a later LEC_INIT must not join on a link that is down */
    // Enabled with the link up is not skipped, because a LECS list request may be outstanding in
    // that state.
    if (l->state == LEC_NOT_ENABLED || (l->state == LEC_ENABLED && !was_up))
        return;
    sc->uni40 = 0;
    lec_back_to_enabled(adapter, lec);
}

// Handles the MTU answer, the last step before Ready. Entered with the adapter lock held.
void lec_ready(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->state != LEC_BUS_FOUND) {
        /* the answer to the MTU asked at the first multicast-forward VCC may come first */
        if (l->state >= LEC_CONFIG_COMPLETE && l->state <= LEC_REGISTER_COMPLETE)
            lec_mtu_early[adapter][lec] = 1;
        return;
    }
    lec_mtu_early[adapter][lec] = 0;
    cmn_err(CE_NOTE, "LEC: Adapter=%d Client=%d Up", adapter, lec);
    l->last_fail_state = l->last_fail_cause = l->last_fail_status = 0;
    l->state = LEC_READY;
    mpc_lec_up(adapter, lec, l->elan_id, l->mac_addr, lec_mtu(l));
}

/* entered state 6: become Ready on a kept answer, else ask the daemon again */
void lec_bus_found(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (lec_mtu_early[adapter][lec]) {
        lec_ready(adapter, lec);
        return;
    }
    int mtu = lec_mtu(l);
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_exit(&sc->lock);
    atm_setmtu(adapter, lec, mtu);
    mutex_enter(&sc->lock);
}

// Unlike lec_ready this takes the adapter lock itself. A failure reported in a state other than
// Bus found is ignored.
void lec_mtu_failed(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (sc->lec[lec].state == LEC_BUS_FOUND)
        lec_terminate(adapter, lec); /* no answer will come: rejoin rather than wait */
    mutex_exit(&sc->lock);
}

// Asks the daemon for the LECS addresses; lec_lecs_list_resp continues the join. The old list is
// emptied first so that no address from an earlier answer is used.
void lec_lecs_list_req(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    l->lecs_list_count = 0;
    l->lecs_list_index = 0;
    memset(l->lecs_addr, 0, 20);
    mblk_t *m = allocb(sizeof(lecs_list_req_t), BPRI_MED);
    if (!m) {
        cmn_err(CE_WARN, "LEC%d-%d lec_lecs_list_req: alloc failed", adapter, lec);
        // Without a buffer no request goes out and no answer would come, so the restart timer
        // takes over.
        lec_terminate(adapter, lec);
        return;
    }
    lecs_list_req_t r = {};
    r.hdr = DRVRMSG{sizeof(IlmiLecsReq), DRV_ILMI};
    r.body.kind = 1;
    r.body.lec = static_cast<uint32_t>(lec);
    r.body.adapter = static_cast<uint8_t>(adapter);
    memcpy(m->b_wptr, &r, sizeof(r));
    m->b_wptr += sizeof(r);
    // The lock is released while the message goes up, so the instance may have changed when this
    // function returns.
    mutex_exit(&sc->lock);
    sig_indication(adapter, m);
    mutex_enter(&sc->lock);
}

// The answer is read by fixed byte offsets below, so a change in these sizes has to stop the
// build. Fields that swap places within the same size are not caught.
static_assert(sizeof(SrvcRegLecsTable_t) == LECS_LIST_RESP_MIN && sizeof(SrvcRegLecsEntry) == LECS_LIST_ENTRY_LEN &&
                  SRVCREG_LECS_MAX == LECS_LIST_ENTRIES,
              "the daemon's LECS-list answer as the LEC reads it");

// Takes the daemon's list and places the configuration-direct call to its first usable address.
// Entered with the adapter lock held.
void lec_lecs_list_resp(int adapter, const uint8_t *body, uint32_t len)
{
    if (len < LECS_LIST_RESP_MIN) {
        cmn_err(CE_WARN, "lec_lecs_list_resp: Bad SrvcRegLecsTable_t, Len %d", LECS_LIST_RESP_MIN);
        return;
    }
    uint32_t lec, count;
    // Copied out with memcpy because body is a plain byte pointer and need not be aligned for a
    // 32-bit load.
    memcpy(&lec, body + 4, 4);
    memcpy(&count, body + 12, 4);
    if (lec >= LANMUX_LECS)
        return;
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // A late answer is dropped if the link went down or the LEC has left Enabled since the
    // request.
    if (!l->link_up || l->state != LEC_ENABLED)
        return;
    if (count > LECS_LIST_ENTRIES)
        count = LECS_LIST_ENTRIES;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = body + 16 + LECS_LIST_ENTRY_LEN * i;
        // Usable entries are packed without gaps. Of three entries where the second has another
        // type byte, the first and third land in slots 0 and 1 and n becomes 2.
        if (e[0] == 2 && e[2] != 0)
            memcpy(l->lecs_list[n++], e + 2, 20);
    }
    l->lecs_list_count = n;
    l->lecs_list_index = 0;
    memcpy(l->lecs_addr, n ? l->lecs_list[0] : l->dflt_lecs_addr, 20);
    l->retries = LEC_TRIES_LECS_CALL;
    lec_conn_req(adapter, l->lecs_addr, le_suid_pack(LEC_VC_CONF_DIRECT, lec, 0), 1);
}

// Adds a multicast address or one more reference to it: two adds of the same address need two
// deletes. Returns 0 on success, -1 when the table is full and -2 for a bad or disabled instance.
int le_add_multi_mac(int adapter, int lec, const uint8_t *mac)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return -2;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    int r = 0;
    if (l->state == LEC_NOT_ENABLED) {
        r = -2;
    } else {
        uint32_t i = 0;
        for (; i < l->group_count && i < LEC_GROUP_MAX; i++)
            if (memcmp(l->group_addr[i], mac, 6) == 0)
                break;
        // The search stopped early, so i is the address already listed; a full table does not
        // matter in this case.
        if (i < l->group_count) {
            l->group_refs[i]++;
        } else if (l->group_count >= LEC_GROUP_MAX) {
            cmn_err(CE_NOTE, "LEC%d-%d: Multicast table full", adapter, lec);
            r = -1;
        } else {
            memcpy(l->group_addr[l->group_count], mac, 6);
            l->group_refs[l->group_count++] = 1;
            // Registration with the LES is requested right away only by a v2 LEC already past its
            // own registration. Before that the address just waits in the list.
            if (l->v2_capable && l->state > LEC_REGISTER_COMPLETE)
                lec_register_req(adapter, lec, mac);
        }
    }
    mutex_exit(&sc->lock);
    return r;
}

void le_del_multi_mac(int adapter, int lec, const uint8_t *mac)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    for (uint32_t i = 0; i < l->group_count && i < LEC_GROUP_MAX; i++) {
        if (memcmp(l->group_addr[i], mac, 6) != 0)
            continue;
        // Only the last reference removes the entry. The later ones move down to keep the list
        // dense: deleting slot 1 of 4 moves 2 to 1 and 3 to 2, and the count becomes 3.
        if (--l->group_refs[i] == 0) {
            for (uint32_t k = i; k + 1 < l->group_count; k++) {
                memcpy(l->group_addr[k], l->group_addr[k + 1], 6);
                l->group_refs[k] = l->group_refs[k + 1];
            }
            l->group_count--;
        }
        break;
    }
    mutex_exit(&sc->lock);
}

// Drops every address at once, whatever its reference count.
void le_flush_multi_mac(int adapter, int lec)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (sc->lec[lec].state != LEC_NOT_ENABLED) {
        sc->lec[lec].group_count = 0;
        sc->lec[lec].group_registered = 0;
    }
    mutex_exit(&sc->lock);
}

// Leaves a working LEC and an already pending restart alone; the flag takes effect at the next
// lec_terminate. The function takes no lock, and lec_detach_user calls it with the adapter lock
// held.
void le_stop_retry(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->state != LEC_NOT_ENABLED)
        l->stop_retry = 1;
}

void le_start_retry(int adapter, int lec)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (l->stop_retry)
        l->stop_retry = 0;
    // Nothing is armed when a restart is already pending, or when the LEC is Enabled without a
    // link, since lec_net_up will start that join. In other states the timer is harmless:
    // lec_restart acts only on Terminate.
    if (l->restart_timer_on || (l->state == LEC_ENABLED && !l->link_up))
        return;
    l->restart_timer_on = 1;
    l->restart_timer_id = static_cast<uint32_t>(timeout(lec_restart, targ(adapter, lec), drv_usectohz(1000000L)));
}

/* DLPI attach and detach of the LEC's link */
void lec_attach_user(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    lec_t *l = &sc->lec[lec];
    if (++l->attach_count == 2)
        le_start_retry(adapter, lec);
    mutex_exit(&sc->lock);
}

void lec_detach_user(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    lec_t *l = &sc->lec[lec];
    // The test for zero keeps an unmatched detach from wrapping the count.
    if (l->attach_count && --l->attach_count == 0)
        le_stop_retry(adapter, lec);
    mutex_exit(&sc->lock);
}

// The address is stored in the order the LAN type uses, so on lan_type 2 it is swapped after the
// copy.
void le_set_mac(int adapter, int lec, const uint8_t *mac)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    lec_t *l = &sc->lec[lec];
    memcpy(l->mac_addr, mac, 6);
    if (l->lan_type == 2)
        lanmux_bit_swap(l->mac_addr, 6);
    // The running join was made with the old address, so it is dropped and the restart joins with
    // the new one. Without a link, or for a PVC-only instance, storing the address is enough.
    if (l->state != LEC_NOT_ENABLED && l->link_up && !l->pvc_only)
        lec_terminate(adapter, lec);
    mutex_exit(&sc->lock);
}

// A TLV whose first four bytes differ from those tested leaves the stored value unchanged;
// lec_disable discards it by zeroing the length.
void lec_mpc_device(int adapter, int lec, const uint8_t *tlv)
{
    if (lec < 0 || lec >= LANMUX_LECS)
        return;
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    if (tlv[0] == 0x00 && tlv[1] == 0xA0 && tlv[2] == 0x3E && tlv[3] == 0x2A) {
        l->mpoa_tlv_len = tlv[4];
        memcpy(l->mpoa_tlv_value, tlv + 5, tlv[4]);
    }
}
