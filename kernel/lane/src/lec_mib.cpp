/*
 * The LEC MIB requests of the SNMP subagent: class 0x17 (one variable of one
 * LEC, the LE_ARP read and walk, the route-descriptor lookup), class 0x18
 * (static LE_ARP entries) and class 0x19 (connection traps). The 0x17 reads
 * copy single fields without the adapter lock; the LE_ARP table is read and
 * changed under it; the trap words and records under lec_trap_lock.
 */
#include "lec.h"
#include "lanmux_tr.h"
#include "lec_mib.h"

namespace
{

/* one value of `len` bytes into the reply */
int put(req_param_t *req, const void *v, int len)
{
    // The header counts towards the reply, so a 4-byte value needs a request of at least
    // DAI_HDR_SIZE + 4 bytes. A smaller one is refused before anything is written, and SzIO then
    // keeps the value it came with.
    if (req->size < DAI_HDR_SIZE + len)
        return INVALID_BUFSIZE;
    memcpy(req_data(req), v, static_cast<size_t>(len));
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + len);
    return 0;
}
int put32(req_param_t *req, uint32_t v) { return put(req, &v, 4); }
int put16(req_param_t *req, uint16_t v) { return put(req, &v, 2); }

/* the ATM entry that key's LE_ARP entry on the LEC is bound to: 0 with its address and
 * call flags, -1 without an LE_ARP entry, LEC_RC_BAD_MAC when it is not a LAN Emulation entry, LEC_RC_PARAM_ERROR
 * when it is not bound */
int learp_atm(int adapter, int lec, const uint8_t *key, uint8_t *atm, uint32_t *flags)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (!sc->mac_tbl)
        return -1;
    // The lock is held until the address and flags have been copied out, because both the LE_ARP
    // entry and the ATM entry behind it belong to tables that change under this lock.
    mutex_enter(&sc->lock);
    const lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    int st = 0;
    if (!e) {
        // The flags are compared whole, so an entry with another bit beside LEM_F_LANE is refused
        // too. This test has to come before the cast below: a PVC entry's binding is an atm_vcc_t,
        // not a lec_atm_t.
        st = -1;
    } else if (e->flags != LEM_F_LANE) {
        st = LEC_RC_BAD_MAC;
    } else if (!e->binding) {
        st = LEC_RC_PARAM_ERROR;
    } else {
        const lec_atm_t *ae = static_cast<const lec_atm_t *>(e->binding);
        memcpy(atm, ae->atm_addr, 20);
        *flags = ae->call_flags;
    }
    mutex_exit(&sc->lock);
    return st;
}

/* LE_ARP entry of key on the LEC into the request data (0x17/47, step 3) */
int learp_lookup(int adapter, int lec, const uint8_t *key, le_arp_req_t *d)
{
    // The call flags land in d->kind. A missing entry gives a zeroed address and LEC_RC_BAD_MAC;
    // the other failures leave d->atm as the request brought it.
    int st = learp_atm(adapter, lec, key, d->atm, &d->kind);
    if (st < 0) {
        memset(d->atm, 0, 20);
        return LEC_RC_BAD_MAC;
    }
    return st;
}

// With mode 0 this reads the entry of exactly the MAC given. With mode set it walks: each turn
// asks for the next entry, and one that learp_lookup cannot answer is passed over. If a PVC entry
// comes before a bound LANE entry, the first turn ends with LEC_RC_BAD_MAC and the second one
// replies.
int learp_read(req_param_t *req)
{
    if (req->size < LEARP_REQ_SIZE)
        return INVALID_BUFSIZE;
    auto *d = reinterpret_cast<le_arp_req_t *>(req_data(req));
    int adapter = req->link, lec = req->unit;
    for (;;) {
        if (d->mode) {
            if (lec_getnext_learp(&adapter, &lec, d->mac) < 0)
                return LEC_RC_PARAM_ERROR;
            // The walk can cross to another LEC or adapter, so the header is updated to name the
            // LEC that owns the entry returned; a follow-up request can then resume from there.
            req->link = static_cast<uint8_t>(adapter);
            req->unit = static_cast<uint8_t>(lec);
        }
        int st = learp_lookup(adapter, lec, d->mac, d);
        if (st == 0) {
            req->SzIO = LEARP_REQ_SIZE;
            return 0;
        }
        if (!d->mode)
            return st;
    }
}

/* 2 with the well-known LECS address, 1 with one learnt otherwise, 4 without a LECS */
uint32_t config_source(const lec_t *l)
{
    if (!l->use_lecs)
        return 4;
    return memcmp(l->lecs_addr, le_wellknown_lecs, 20) == 0 ? 2 : 1;
}

// Takes its own lock, so the caller must not hold lec_mib_lock. The counter is returned by value
// and the reply is built after the lock is released.
uint32_t mib_counter(int adapter, int lec, int n)
{
    mutex_enter(&lec_mib_lock);
    uint32_t v = lec_mib_stats[adapter][lec][n];
    mutex_exit(&lec_mib_lock);
    return v;
}

/* static LE_ARP add (0x18/1), under the adapter lock */
int learp_add(int adapter, int lec, const le_arp_req_t *d)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    lec_mac_t *e = lec_mac_findhash(adapter, lec, d->mac);
    // This test comes before the rebinding below, which would otherwise replace the VCC pointer
    // while the VCC entry still points back to this LE_ARP entry.
    if (e && (e->flags & LEM_F_PVC))
        return LEC_RC_BAD_MAC; /* its binding is a PVC's VCC entry */
    // Remembers whether this call created the entry. An add for a known MAC only rebinds the
    // entry, keeping its state and timers, and a later failure must not free it.
    int fresh = !e;
    if (fresh) {
        e = mac_newhash(adapter, lec, d->mac);
        if (!e)
            return BUFALLOC_ERROR;
        e->binding = nullptr;
        e->flags = LEM_F_LANE;
        e->state = LEM_WAIT_VC;
        e->arp_retry = 0;
        e->bus_count = 0;
        e->reverify_time = 0;
        e->idle_time = 2;
        e->stamp = lec_now();
    }
    // Several MACs can share one ATM address, so an existing ATM entry is reused. On a ready LEC a
    // new address gets a call, a known address with a VCC serves a fresh entry at once, and a
    // known address without a VCC is only bound.
    lec_atm_t *ae = lec_atm_findhash(adapter, lec, d->atm);
    int placed = 0;
    if (!ae) {
        ae = lec_atm_newhash(adapter, lec, d->atm);
        if (!ae) {
            // Only an entry made above is taken back; an older one keeps the binding it had, as
            // the binding is not changed until both entries exist.
            if (fresh)
                lec_mac_free(adapter, e);
            return BUFALLOC_ERROR;
        }
        ae->call_flags = LEC_CALL_OUT;
        ae->service = 1;
        placed = 1;
    }
    e->binding = ae;
    // A LEC that is not ready keeps the new binding, but no call is placed for it here.
    if (l->state != LEC_READY)
        return 0;
    /* as an LE_ARP answer would: a call to a new address, a VCC already there used at once */
    if (placed)
        lec_conn_req(adapter, d->atm,
                     le_suid_pack(static_cast<uint32_t>(lec_data_vctype(l)), static_cast<uint32_t>(lec),
                                  lec_atm_index(adapter, ae)),
                     ae->service);
    else if (fresh && ae->vcc)
        lec_mac_conn_made(adapter, lec, ae);
    return 0;
}

// Needs the adapter lock. The LE_ARP entry is found by MAC and goes first; the ATM entry is then
// removed by the address in the request, not by the binding. LEC_RC_PARAM_ERROR therefore means
// that the LE_ARP entry is already gone.
int learp_delete(int adapter, int lec, const le_arp_req_t *d)
{
    lec_mac_t *e = lec_mac_findhash(adapter, lec, d->mac);
    if (!e)
        return LEC_RC_NO_MAC_ENTRY;
    if (e->flags & LEM_F_PVC)
        return LEC_RC_BAD_MAC; /* a PVC's VCC entry still points to it */
    lec_mac_free(adapter, e);
    return atm_delhash(adapter, lec, d->atm) == 0 ? 0 : LEC_RC_PARAM_ERROR;
}

/* route-descriptor lookup (0x17/48): get-next flag, segment, bridge, then the answer */
int lanmux_get_trRIF_entry(req_param_t *req)
{
    if (req->size < LE_RIF_REQ_SIZE)
        return INVALID_BUFSIZE;
    // Request layout by offset: flag at 0, segment at 4, bridge at 8, then the answer with the ATM
    // address at 12 and the call flags at 32. The words are moved with memcpy, which needs no
    // alignment.
    uint32_t next;
    memcpy(&next, req_data(req), 4);
    int adapter = req->link, lec = req->unit;
    // Looks for a LEC with a tr_lec entry, beginning with the one named. An exact read fails at
    // once if that LEC has none. A get-next goes on through the units and then to unit 0 of the
    // next adapter, until the adapters run out.
    while (!lanmux_softc[adapter].tr_lec[lec]) {
        if (!next)
            return INVALID_LINK;
        if (++lec >= LANMUX_LECS) {
            lec = 0;
            if (++adapter >= LANMUX_MAX_ADAPTERS)
                return INVALID_LINK;
        }
        req->link = static_cast<uint8_t>(adapter);
        req->unit = static_cast<uint8_t>(lec);
    }
    uint8_t *d = req_data(req);
    uint32_t seg, bridge;
    memcpy(&seg, d + 4, 4);
    memcpy(&bridge, d + 8, 4);
    if (next) {
        if (lec_getnextRDentry(&seg, &bridge) != 0)
            return LEC_RC_PARAM_ERROR;
        memcpy(d + 4, &seg, 4);
        memcpy(d + 8, &bridge, 4);
    }
    uint8_t mac[6];
    // The lookup goes in two steps: segment and bridge give a MAC address, and the LE_ARP entry of
    // that MAC on the chosen LEC gives the ATM address.
    if (lec_tr_findmac(seg, bridge, mac) < 0)
        return LEC_RC_PARAM_ERROR;
    uint8_t atm[20];
    uint32_t flags = 0;
    // The answer is gathered in locals, so the reply's address and flags are written only on
    // success. A missing LE_ARP entry becomes LEC_RC_NO_MAC_ENTRY; the other codes pass through
    // unchanged.
    int st = learp_atm(adapter, lec, mac, atm, &flags);
    if (st < 0)
        return LEC_RC_NO_MAC_ENTRY;
    if (st == 0) {
        memcpy(d + 12, atm, 20);
        memcpy(d + 32, &flags, 4);
        req->SzIO = LE_RIF_REQ_SIZE;
    }
    return st;
}

} // namespace

/* LEC-active word of each adapter: configured with a LEC whose link is up */
static void lec_active_words(uint32_t *w)
{
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++) {
        const lanmux_softc_t *sc = &lanmux_softc[a];
        w[a] = 0;
        // The scan stops at the first LEC whose link is up. An adapter that is not configured
        // never enters the loop and keeps its 0.
        for (int n = 0; sc->configured && n < LANMUX_LECS && !w[a]; n++)
            w[a] = sc->lec[n].link_up ? 1 : 0;
    }
}

int dai_lec_mib(req_param_t *req)
{
    if (req->unit >= LANMUX_LECS)
        return INVALID_UNIT;
    int adapter = req->link, lec = req->unit;
    const lec_t *l = &lanmux_softc[adapter].lec[lec];
    int t = req->type;
    // These types map straight onto the counter array: type 32 reads counter 0, type 35 counter 3
    // and type 38 counter 6.
    if (t >= 32 && t <= 38)
        return put32(req, mib_counter(adapter, lec, t - 32));
    switch (t) {
    case 1:
        return put32(req, l->use_lecs);
    case 2:
    case 3:
        // Types 2 and 3 share one field, as do 6 and 9 (les_addr) and 25 and 46 (atm_addr), so
        // each pair gives the same answer.
        return put(req, &l->lan_type, 1);
    case 4:
        return put32(req, l->cfg_frame_size);
    case 5:
        return put(req, l->cfg_elan_name, 33);
    case 6:
    case 9:
        return put(req, l->les_addr, 20);
    case 7:
        return put32(req, l->frame_size);
    case 8:
        return put(req, l->elan_name, 33);
    case 10:
        return put32(req, l->control_timeout);
    case 11:
        return put32(req, l->max_unknown_count);
    case 12:
        return put32(req, l->max_unknown_time);
    case 13:
        // The stored value is scaled by 60 for the reply, so a stored 20 is answered as 1200;
        // aging_time below is treated the same way. The receive path loads vcc_timeout into a
        // VCC's idle_cnt unscaled.
        return put32(req, l->vcc_timeout * 60);
    case 14:
        return put32(req, l->max_retry);
    case 15:
        return put32(req, l->aging_time * 60);
    case 16:
        return put16(req, l->forward_delay);
    case 17:
        return put32(req, l->arp_response_time);
    case 18:
        return put32(req, l->flush_timeout);
    case 19:
        return put32(req, l->path_switch_delay);
    case 21:
        return put16(req, l->mcast_send_type);
    case 22:
        return put32(req, l->mcast_send_avg);
    case 23:
        return put32(req, l->mcast_send_peak);
    case 24:
        return put32(req, l->conn_complete_time);
    case 25:
    case 46:
        return put(req, l->atm_addr, 20);
    case 26:
        return put16(req, l->lecid);
    case 27:
        return put32(req, l->last_fail_status);
    case 28:
        return put32(req, l->last_fail_state);
    case 29:
        return put32(req, l->topology_change);
    case LECMIB_CONFIG_SOURCE:
        return put32(req, config_source(l));
    case 31:
        return put32(req, l->proxy);
    case 39:
        return put32(req, l->state);
    case 40:
        return put16(req, l->lecs_vci);
    case 41:
        return put16(req, l->ctl_direct_vci);
    case 42:
        return put16(req, l->ctl_dist_vci);
    case 43:
        return put16(req, l->mcast_send_vci);
    case 44:
        // Only the first multicast-forward VCI is reported, even when mfwd_count is higher.
        return put16(req, l->mfwd_vci[0]);
    case 45:
        return put(req, l->mac_addr, 6);
    case LECMIB_LEARP_ATM_ADDRESS:
        return learp_read(req);
    case LECMIB_RIF_TABLE_ENTRY:
        return lanmux_get_trRIF_entry(req);
    case LECMIB_CONFIG_SERVER_ATM_ADDRESS: {
        static const uint8_t zero[20] = {};
        // The reply is 20 bytes in both cases; without a LECS it is all zero.
        return put(req, l->use_lecs ? l->lecs_addr : zero, 20);
    }
    default: /* 20, lecLocalSegmentID, is not served */
        return INVALID_DAI_TYPE;
    }
}

int dai_learp_mib(req_param_t *req)
{
    if (req->size < LEARP_REQ_SIZE)
        return INVALID_BUFSIZE;
    if (req->unit >= LANMUX_LECS)
        return INVALID_UNIT;
    int adapter = req->link, lec = req->unit;
    le_arp_req_t d;
    memcpy(&d, req_data(req), sizeof(d));
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    // Any action other than LEARP_ACTION_DELETE is an add. Both helpers rely on the lock taken
    // here, and both work on the local copy of the request.
    int st = d.action == LEARP_ACTION_DELETE ? learp_delete(adapter, lec, &d) : learp_add(adapter, lec, &d);
    mutex_exit(&sc->lock);
    return st;
}

/* empties the records of trap 1 or 2 */
static void trap_empty(int trap)
{
    if (trap == LE_TRAP_SUCC)
        lanmux_nsucc_conn = 0;
    else if (trap == LE_TRAP_FAIL)
        lanmux_nfail_conn = 0;
}

// Type 3 fetches the collected trap information; type 1 turns the trap named in the data on, and
// any other type turns it off.
int dai_letrap(req_param_t *req)
{
    uint8_t *data = req_data(req);
    if (req->type == 3) {
        auto *info = reinterpret_cast<le_trap_info_t *>(data);
        mutex_enter(&lec_trap_lock);
        // The counts are copied before they are reset below, because they tell the reader how many
        // of the copied records hold data. They go out even for a trap that is off, whose records
        // are neither copied nor emptied.
        info->nsucc = lanmux_nsucc_conn;
        info->nfail = lanmux_nfail_conn;
        if (lanmux_trap_status[LE_TRAP_SUCC - 1]) {
            memcpy(info->succ, lec_conn_succ, sizeof(info->succ));
            lanmux_nsucc_conn = 0;
        }
        if (lanmux_trap_status[LE_TRAP_FAIL - 1]) {
            memcpy(info->fail, lec_conn_fail, sizeof(info->fail));
            lanmux_nfail_conn = 0;
        }
        // The status array is indexed by trap number less one, so these are traps 4 and 5. With
        // both off, the active words of the reply are left untouched.
        if (lanmux_trap_status[3] || lanmux_trap_status[4])
            lec_active_words(info->lec_active);
        mutex_exit(&lec_trap_lock);
        req->SzIO = LE_TRAP_INFO_SIZE;
        return 0;
    }
    uint32_t trap;
    memcpy(&trap, data, 4);
    // This range check is what keeps trap - 1 inside the status array further down.
    if (trap < 1 || trap > LE_TRAPS)
        return LEC_RC_PARAM_ERROR;
    int on = req->type == 1;
    // Enabling this trap also returns the present active words, which gives the subagent a
    // starting state. The size is tested before the status changes, so a refused request leaves
    // the trap as it was.
    if (on && trap == LE_TRAP_LEC_ACTIVE) {
        if (req->size < LE_TRAP4_SIZE)
            return INVALID_BUFSIZE;
        // lec_active_words writes one word per adapter, so LANMUX_MAX_ADAPTERS must not exceed 8.
        uint32_t w[8];
        lec_active_words(w);
        memcpy(data + 4, w, sizeof(w));
        req->SzIO = LE_TRAP4_SIZE;
    }
    mutex_enter(&lec_trap_lock);
    // Records are dropped on enabling as well as on disabling, in the same lock hold as the status
    // change, so a newly enabled trap starts with none left from before.
    trap_empty(static_cast<int>(trap));
    lanmux_trap_status[trap - 1] = static_cast<uint32_t>(on);
    mutex_exit(&lec_trap_lock);
    return 0;
}
