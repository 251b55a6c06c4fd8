/*
 * The adapter's MPOA client: start-up and reset of its tables and
 * parameters, the per-LEC records (enable, disable, LEC and link up and
 * down), the device-type TLV it hands its LECs, and the 10-second timer.
 * Everything under the adapter lock.
 */
#include "mpc.h"

// Test switch: 1 makes mpc_keep_alive ignore what it receives, 2 keeps mpc_rx from refreshing the
// idle count of a VCC.
int mpc_tst = 0;
int mpc_tst1 = 0;

// Tenths of a second since boot. With hz at 100, an lbolt of 12345 gives 1234 here and 123 in
// mpc_secs. hz must be at least 10, or the divisor becomes 0.
uint32_t mpc_tenths(void) { return static_cast<uint32_t>(lbolt / (hz / 10)); }
uint32_t mpc_secs(void) { return mpc_tenths() / 10; }

// Default parameters. mpc_reinit runs this again, so values changed in the meantime do not survive
// a reset.
static void mpc_params(mpc_t *c)
{
    c->ice_bkt = c->ece_bkt = c->mpc_atm_bkt = MPC_TBL_PROBE;
    c->sc_frames = 10;
    c->sc_time = 1;
    c->init_retry = 5;
    c->max_retry = 20;
    c->hold_down = 120;
}

// timeout fires once, so mpc_timer has to call this again. The period of 10 seconds must agree
// with the 10 that the tick functions subtract. The adapter number itself travels as the pointer
// argument.
static void arm(int adapter)
{
    mpc_of(adapter)->mpc_tid =
        static_cast<uint32_t>(timeout(mpc_timer, reinterpret_cast<void *>(static_cast<intptr_t>(adapter)), 10 * hz));
}

void mpc_init(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    // A second call does nothing, and neither does one after a failed allocation: mpc_failed stays
    // set, so the allocation is not retried.
    if (c->mpc_ready || c->mpc_failed)
        return;
    size_t isz = MPC_TBL_ENTRIES * sizeof(mpc_ice_t), esz = MPC_TBL_ENTRIES * sizeof(mpc_ece_t),
           asz = MPC_TBL_ENTRIES * sizeof(mpc_atm_t);
    // Each allocation is tried only if the one before succeeded, so testing atm alone covers all
    // three. KM_NOSLEEP is used because the adapter lock is held.
    auto *ice = static_cast<mpc_ice_t *>(kmem_zalloc(isz, KM_NOSLEEP));
    auto *ece = ice ? static_cast<mpc_ece_t *>(kmem_zalloc(esz, KM_NOSLEEP)) : nullptr;
    auto *atm = ece ? static_cast<mpc_atm_t *>(kmem_zalloc(asz, KM_NOSLEEP)) : nullptr;
    if (!atm) {
        if (ece)
            kmem_free(ece, esz);
        if (ice)
            kmem_free(ice, isz);
        c->mpc_failed = 1;
        return;
    }
    c->ice_tbl = ice;
    c->ece_tbl = ece;
    c->mpc_atm_tbl = atm;
    mpc_params(c);
    arm(adapter);
    // The other entry points test mpc_ready before they touch the tables, so it is set once these
    // are in place.
    c->mpc_ready = 1;
}

// Empties the tables without freeing them and leaves the timer running. The enabled flags stay, so
// LECs that were enabled are announced again at the next mpc_net_up.
void mpc_reinit(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready)
        return;
    mpc_tbl_clear(adapter);
    mpc_params(c);
    for (int i = 0; i < MPC_LECS; i++) {
        c->mpc_lec[i].net_up = 0;
        c->mpc_lec[i].mps_cnt = 0;
    }
}

void mpc_uni_app_conn(int) {}

void mpc_uni_app_disconn(int adapter) { mpc_reinit(adapter); }

/* the device-type TLV announcing this client, handed to the LEC */
static void announce(int adapter, int lec)
{
    uint8_t tlv[MPOA_MPC_TLV_LEN];
    mpc_put32(tlv, MPOA_TLV_TYPE);
    // The length field does not count the 4 type bytes and itself, hence the 5 taken off.
    tlv[MPOA_TLV_LEN_OFF] = MPOA_MPC_TLV_LEN - 5;
    tlv[MPOA_TLV_DEV_OFF] = MPOA_DEV_MPC;
    tlv[MPOA_TLV_NMAC] = 0;
    memcpy(tlv + MPOA_TLV_MPS, mpc_of(adapter)->mpc_atm_addr, 20);
    // The LEC's hook is a pointer that may be unset; the TLV is then dropped.
    if (lec_mpc_device)
        lec_mpc_device(adapter, lec, tlv);
}

/* the DAI path calls in without the adapter lock, the LEC with it */
struct lock_guard_if {
    kmutex_t *m;
    int taken;
    // Ownership is tested once, on entry, and the destructor releases only what was taken here.
    // When mpc_enable calls mpc_disable, the inner guard finds the lock held and leaves it to the
    // outer one.
    explicit lock_guard_if(kmutex_t *mu) : m(mu), taken(!mutex_owned(mu))
    {
        if (taken)
            mutex_enter(m);
    }
    ~lock_guard_if()
    {
        if (taken)
            mutex_exit(m);
    }
};

int mpc_enable(int adapter, int lec)
{
    if (lec < 0 || lec >= MPC_LECS)
        return 0;
    lock_guard_if g(&lanmux_softc[adapter].lock);
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready)
        return 0;
    mpc_lec_t *r = &c->mpc_lec[lec];
    // Enabling a LEC twice first disables it, which purges what was learnt through its old MPS
    // entries before mps_cnt is cleared.
    if (r->enabled)
        mpc_disable(adapter, lec);
    int tr = lanmux_softc[adapter].lec[lec].lan_type == 2;
    cmn_err(CE_CONT, "mpc_enable tr %d\n", tr);
    r->enabled = 1;
    r->mps_cnt = 0;
    r->tr = static_cast<uint8_t>(tr);
    // If the network is not up yet there is no address to announce, and mpc_net_up does it later.
    if (r->net_up)
        announce(adapter, lec);
    return 0;
}

void mpc_disable(int adapter, int lec)
{
    if (lec < 0 || lec >= MPC_LECS)
        return;
    lock_guard_if g(&lanmux_softc[adapter].lock);
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready || !c->mpc_lec[lec].enabled)
        return;
    cmn_err(CE_CONT, "mpc_disable\n");
    // This has to come before enabled is cleared, because mpc_lec_down returns at once for a LEC
    // that is not enabled.
    mpc_lec_down(adapter, lec);
    c->mpc_lec[lec].enabled = 0;
}

void mpc_net_up(int adapter, const uint8_t *addr)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready)
        return;
    memcpy(c->mpc_atm_addr, addr, 20);
    // The last byte is the selector. Replacing it gives the client an address of its own under the
    // adapter's prefix and ESI.
    c->mpc_atm_addr[19] = MPC_SEL;
    cmn_err(CE_NOTE, "mpc_net_up: %d\n", adapter);
    for (int i = 0; i < MPC_LECS; i++) {
        // LECs not yet enabled are marked too, so that mpc_enable can announce them right away.
        c->mpc_lec[i].net_up = 1;
        if (c->mpc_lec[i].enabled)
            announce(adapter, i);
    }
}

void mpc_net_down(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready)
        return;
    cmn_err(CE_NOTE, "mpc_net_down: %d\n", adapter);
    // Only stops further announcements; the caches and MPS entries stay. mpc_uni_app_disconn is
    // the path that clears them.
    for (int i = 0; i < MPC_LECS; i++)
        c->mpc_lec[i].net_up = 0;
}

// Works for a LEC that is not enabled as well. The MAC and MTU stored here are what cache
// imposition requests are later matched and answered with.
void mpc_lec_up(int adapter, int lec, uint32_t elan_id, const uint8_t *mac, int mtu)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready || lec < 0 || lec >= MPC_LECS)
        return;
    cmn_err(CE_CONT, "mpc_lec_up: %d %d %x %s\n", adapter, lec, elan_id, le_macaddrstring ? le_macaddrstring(mac) : "");
    mpc_lec_t *r = &c->mpc_lec[lec];
    r->lec_id = static_cast<uint16_t>(elan_id);
    r->lec_mtu = static_cast<uint16_t>(mtu);
    memcpy(r->lec_mac, mac, 6);
    r->lec_up = 1;
}

void mpc_lec_down(int adapter, int lec)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready || lec < 0 || lec >= MPC_LECS || !c->mpc_lec[lec].enabled)
        return;
    mpc_lec_t *r = &c->mpc_lec[lec];
    while (r->mps_cnt) {
        uint8_t mac[6];
        // The MAC is copied because the removal clears the slot it lives in. Taking the last entry
        // first means that nothing has to be shifted.
        memcpy(mac, r->mps[r->mps_cnt - 1].mac, 6);
        uint16_t before = r->mps_cnt;
        mpc_remove_mps_entry(adapter, lec, mac, 1);
        if (r->mps_cnt == before) /* never loop on an entry that would not go */
            r->mps_cnt--;
    }
    r->lec_up = 0;
}

/* keep-alive supervision of every enabled LEC's MPS entries */
static void ka_tick(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    for (int l = 0; l < MPC_LECS; l++) {
        mpc_lec_t *r = &c->mpc_lec[l];
        if (!r->enabled)
            continue;
        for (int i = 0; i < r->mps_cnt && i < MPC_MPS_MAX; i++) {
            mpc_mps_t *m = &r->mps[i];
            // 0 means that the MPS is not supervised.
            if (!m->ka_left)
                continue;
            // The last 10 seconds count as expired. A value of 25 goes to 15, then 5, and expires
            // on the third tick.
            if (m->ka_left < 11) {
                m->ka_left = 0;
                uint8_t mac[6];
                memcpy(mac, m->mac, 6);
                // Without compacting, only the caches learnt through the MPS go. The entry keeps
                // its slot, so the index of this loop stays valid and a later keep-alive can
                // revive it.
                mpc_remove_mps_entry(adapter, l, mac, 0);
            } else {
                m->ka_left = static_cast<uint16_t>(m->ka_left - 10);
            }
        }
    }
}

static void ice_tick(int adapter)
{
    mpc_ice_t *t = mpc_of(adapter)->ice_tbl;
    for (uint32_t i = 0; i < MPC_TBL_ENTRIES; i++) {
        mpc_ice_t *e = &t[i];
        // Entries still counting or resolving age by idle, the others by hold. A hold of 120 falls
        // to 10 in eleven ticks and the entry goes on the twelfth. Free slots match no case.
        switch (e->state) {
        case ICE_COUNTING:
        case ICE_RESOLVING:
            if (e->idle < 11)
                mpc_ice_remove(adapter, e);
            else
                e->idle = static_cast<uint16_t>(e->idle - 10);
            break;
        case ICE_RESOLVED:
        case ICE_REFRESH:
        case ICE_HOLDDOWN:
            if (e->hold <= 10)
                mpc_ice_remove(adapter, e);
            else
                e->hold = static_cast<uint16_t>(e->hold - 10);
            break;
        default:
            break;
        }
    }
}

static void ece_tick(int adapter)
{
    mpc_ece_t *t = mpc_of(adapter)->ece_tbl;
    for (uint32_t i = 0; i < MPC_TBL_ENTRIES; i++) {
        mpc_ece_t *e = &t[i];
        if (e->state != ECE_IN_USE)
            continue;
        // left starts at the holding time, and a repeated imposition request sets it anew, so only
        // entries that are not renewed run out.
        if (e->left <= 10)
            mpc_ece_remove(adapter, e);
        else
            e->left = static_cast<uint16_t>(e->left - 10);
    }
}

static void vcc_tick(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (!sc->vcc_tbl)
        return;
    uint32_t max = atm_vcc_walk_max(adapter);
    for (uint32_t vci = 0; vci <= max; vci++) {
        atm_vcc_t *v = &sc->vcc_tbl[vci];
        // Skips free slots, VCCs of other users and those not bound to an ATM entry.
        if (!v->vci || !v->atm_ent || v->vcc_type != VCC_MPOA)
            continue;
        if (v->idle_cnt <= 10)
            mpc_release_vcc(adapter, v, 31);
        else
            v->idle_cnt = static_cast<uint16_t>(v->idle_cnt - 10);
    }
}

// Runs as a timeout callback without the lock, so it takes the lock itself.
void mpc_timer(void *arg)
{
    int adapter = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (mpc_of(adapter)->mpc_ready) {
        ka_tick(adapter);
        ice_tick(adapter);
        ece_tick(adapter);
        vcc_tick(adapter);
    }
    // Armed again even if the client is not ready, since each timeout fires only once.
    arm(adapter);
    mutex_exit(&sc->lock);
}
