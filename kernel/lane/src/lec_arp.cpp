/*
 * The LE_ARP table and the LEC ATM table of an adapter (open hashing with a
 * probe limit), the life of LE_ARP entries and the per-frame transmit
 * decision maclkp. Both tables under the adapter lock.
 */
#include "lec.h"
#include "lec_pvc.h"

// Chooses the path of an outgoing frame (BUS, data-direct VCC, PVC or discard) and keeps the two
// hash tables that choice rests on. A new destination starts in maclkp as an LE_ARP entry served
// by the BUS; enough traffic starts an LE_ARP request, lec_mac_learp_resp binds the entry to a LEC
// ATM entry and places a call if needed, and lec_mac_conn_made moves the traffic to the new VCC,
// after a flush when BUS frames may still be under way. Several LE_ARP entries can share one ATM
// entry through binding, so taking over an ATM entry first releases its LE_ARP users. Two periodic
// timers expire unused and unconfirmed entries.
static lec_mac_t *mtbl(int adapter) { return static_cast<lec_mac_t *>(lanmux_softc[adapter].mac_tbl); }
static lec_atm_t *atbl(int adapter) { return static_cast<lec_atm_t *>(lanmux_softc[adapter].atm_tbl); }

// Reads four bytes as a big-endian number. The casts come before the shifts, because a byte of
// 0x80 or more shifted by 24 as a plain int would reach the sign bit.
static uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

int lec_macinit(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    void *t = kmem_zalloc(LEC_MAC_ENTRIES * sizeof(lec_mac_t), KM_NOSLEEP);
    if (!t) {
        cmn_err(CE_WARN, "lec_macinit%d-%d: cannot allocate MAC table memory", adapter, 0);
        return -1;
    }
    sc->mac_tbl = t;
    // The probe limit is the number of slots a lookup examines. It starts at 2 and mac_newhash
    // raises it when an entry lands further from its home slot.
    sc->mac_bkt = 2;
    sc->mac_cnt = 0;
    return 0;
}

int lec_atminit(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    void *t = kmem_zalloc(LEC_ATM_ENTRIES * sizeof(lec_atm_t), KM_NOSLEEP);
    if (!t) {
        cmn_err(CE_WARN, "lec_atminit%d-%d: cannot allocate ATM table memory", adapter, 0);
        return -1;
    }
    sc->atm_tbl = t;
    sc->atm_bkt = 2;
    return 0;
}

/* adapter configuration: the LE_ARP table always, the LEC ATM table when it can be had */
int atm_lec_tbl_init(int adapter)
{
    // Tables that exist already are kept, so a repeated call is harmless. Failure of the ATM table
    // is not an error here: the ATM lookups test for a null table and report nothing found.
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (!sc->mac_tbl && lec_macinit(adapter) != 0)
        return -1;
    if (!sc->atm_tbl)
        lec_atminit(adapter);
    return 0;
}

// Empties the LEC ATM table and then repairs the LE_ARP entries that pointed into it. Those go
// back to LEM_BUS with a fresh stamp and a count of 0, so their destinations have to earn a new
// LE_ARP request in maclkp.
void lec_atmreinit(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_atm_t *t = atbl(adapter);
    if (!t)
        return;
    memset(t, 0, LEC_ATM_ENTRIES * sizeof(lec_atm_t));
    sc->atm_bkt = 2;
    /* LE_ARP entries kept across this (enhanced VC, terminated LECs) lose their binding */
    lec_mac_t *m = mtbl(adapter);
    for (int i = 0; m && i < LEC_MAC_ENTRIES; i++) {
        // The binding of a PVC entry is an atm_vcc_t and not a slot of the table just cleared, so
        // it stays valid and is left alone.
        if (m[i].state == LEM_IDLE || (m[i].flags & LEM_F_PVC) || !m[i].binding)
            continue;
        m[i].binding = nullptr;
        m[i].state = LEM_BUS;
        m[i].stamp = lec_now();
        m[i].bus_count = 0;
    }
}

uint32_t lec_atm_index(int adapter, const lec_atm_t *ae) { return static_cast<uint32_t>(ae - atbl(adapter)); }

// Turns the index carried in a call identifier back into an entry. A null result covers a missing
// table and an index out of range; the caller still has to test atm_addr[0], since the slot may
// have been emptied meanwhile.
lec_atm_t *lec_atm_at(int adapter, uint32_t index)
{
    lec_atm_t *t = atbl(adapter);
    return t && index < LEC_ATM_ENTRIES ? &t[index] : nullptr;
}

// Finds the entry of this LEC for a six-byte key. The hash takes the last four key bytes, which
// differ more between stations than the leading ones. Two LECs may hold the same key in separate
// entries, so the LEC is part of the match.
lec_mac_t *lec_mac_findhash(int adapter, int lec, const uint8_t *key)
{
    lec_mac_t *t = mtbl(adapter);
    if (!t)
        return nullptr;
    uint32_t h = be32(key + 2) % LEC_MAC_ENTRIES, n = lanmux_softc[adapter].mac_bkt;
    for (uint32_t i = 0; i < n; i++) {
        // The probe does not stop at an idle slot: freeing leaves holes, and an entry placed
        // before the hole appeared may lie behind it. The probe limit alone ends the search.
        lec_mac_t *e = &t[(h + i) % LEC_MAC_ENTRIES];
        if (e->state != LEM_IDLE && e->lec == lec && memcmp(e->key, key, 6) == 0)
            return e;
    }
    return nullptr;
}

// Returns an entry to the table and discards a frame still held on it. The early return for an
// idle entry keeps mac_cnt from being lowered twice.
void lec_mac_free(int adapter, lec_mac_t *e)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (e->state == LEM_IDLE)
        return;
    e->state = LEM_IDLE;
    e->flags = 0;
    if (sc->mac_cnt)
        sc->mac_cnt--;
    if (e->held) {
        freemsg(e->held);
        e->held = nullptr;
    }
}

// Wipes a slot for a new key. A held frame must be freed before the memset, which would otherwise
// erase the last pointer to it. The state is left 0, so the caller has to set one.
static void mac_claim(lec_mac_t *e, int lec, const uint8_t *key)
{
    if (e->held)
        freemsg(e->held);
    memset(e, 0, sizeof(*e));
    memcpy(e->key, key, 6);
    e->lec = static_cast<uint8_t>(lec);
}

// Claims a slot for a key the caller has already failed to find; no check for duplicates is made
// here. It takes the first idle slot after the home slot and, with the table full, evicts an entry
// that is close to expiry.
lec_mac_t *mac_newhash(int adapter, int lec, const uint8_t *key)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_mac_t *t = mtbl(adapter);
    if (!t)
        return nullptr;
    uint32_t h = be32(key + 2) % LEC_MAC_ENTRIES;
    uint32_t probes = 0;
    for (; probes < LEC_MAC_ENTRIES; probes++) {
        lec_mac_t *e = &t[(h + probes) % LEC_MAC_ENTRIES];
        if (e->state == LEM_IDLE) {
            // Lookups must reach this slot from now on. An entry placed two slots past its home
            // has probes 2 and needs a limit of 3.
            if (probes + 1 > sc->mac_bkt)
                sc->mac_bkt = probes + 1;
            mac_claim(e, lec, key);
            sc->mac_cnt++;
            return e;
        }
    }
    /* full: take over a little-used entry of any LEC */
    uint32_t limit = sc->lec[lec].aging_time ? sc->lec[lec].aging_time : 1;
    // Rising thresholds approximate least recently used: the first pass accepts idle_time 0 or 1,
    // the next up to 2, and so on to the LEC's aging time. PVC entries are spared, and dead ones
    // too, since they hold back new calls to a failed destination. mac_cnt stays as it is because
    // one entry replaces another.
    for (uint32_t thr = 1; thr <= limit; thr++) {
        for (uint32_t k = 0; k < LEC_MAC_ENTRIES; k++) {
            uint32_t slot = (h + k) % LEC_MAC_ENTRIES;
            lec_mac_t *e = &t[slot];
            if (e->state == LEM_IDLE || e->state == LEM_DEAD || (e->flags & LEM_F_PVC) || e->idle_time > thr)
                continue;
            if (k + 1 > sc->mac_bkt)
                sc->mac_bkt = k + 1;
            mac_claim(e, lec, key);
            return e;
        }
    }
    cmn_err(CE_WARN, "mac_newhash%d: no entry for addr: %s", adapter, le_macaddrstring(key));
    return nullptr;
}

int lec_mac_delhash(int adapter, int lec, const uint8_t *key)
{
    lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    if (!e)
        return -1;
    lec_mac_free(adapter, e);
    return 0;
}

// Looks up a LEC ATM entry by hashing the last four of the 20 address bytes. A nonzero first
// address byte is what marks a slot as used, so an address beginning with 0 can't be found.
lec_atm_t *lec_atm_findhash(int adapter, int lec, const uint8_t *addr)
{
    lec_atm_t *t = atbl(adapter);
    if (!t)
        return nullptr;
    uint32_t h = be32(addr + 16) % LEC_ATM_ENTRIES, n = lanmux_softc[adapter].atm_bkt;
    for (uint32_t i = 0; i < n; i++) {
        lec_atm_t *e = &t[(h + i) % LEC_ATM_ENTRIES];
        if (e->atm_addr[0] && e->lec == lec && atmcmp(e->atm_addr, addr) == 0)
            return e;
    }
    return nullptr;
}

static void atm_claim(lec_atm_t *e, int lec, const uint8_t *addr)
{
    memset(e, 0, sizeof(*e));
    memcpy(e->atm_addr, addr, 20);
    e->lec = static_cast<uint8_t>(lec);
}

// The identifier packs VC type, LEC and table index, which lets a later confirm or release find
// this entry again without searching by address.
static uint32_t callid_of(int adapter, int lec, int vctype, const lec_atm_t *e)
{
    return le_suid_pack(static_cast<uint32_t>(vctype), static_cast<uint32_t>(lec), lec_atm_index(adapter, e));
}

/* releases the entry's LE_ARP users, closes its data-direct VCCs and releases their calls (cause 31) */
static void atm_close_calls(int adapter, lec_atm_t *e)
{
    // A takeover may hit an entry of another LEC, so the owner is read from the entry and not
    // passed in. LE_ARP users are released first, while the entry they are bound to is still
    // intact.
    int owner = e->lec;
    lec_mac_release_conn(adapter, owner, e);
    atm_vcc_t *vv[2] = {e->vcc, e->dup_vcc};
    for (atm_vcc_t *x : vv) {
        if (!x)
            continue;
        // Everything the release needs is copied first, because lec_vcc_close zeroes the VCC
        // entry.
        uint32_t conn = x->conn_id, ep = x->epref, id = callid_of(adapter, owner, x->vcc_type, e);
        lec_vcc_close(adapter, x);
        atm_release_req(adapter, id, conn, 31, static_cast<uint16_t>(ep), LEC_LANE_USER);
    }
}

/* a call placed but not yet confirmed has no VCC to close: release it by its identifier */
static void atm_release_pending(int adapter, int lec, int vt, lec_atm_t *e)
{
    // A call is still pending when no VCC exists, or when both an incoming and an outgoing call
    // are flagged but there is just one VCC. The connection id is passed as 0, which makes
    // lec_call_release look it up by the identifier.
    if (!e->vcc || (e->call_flags == (LEC_CALL_IN | LEC_CALL_OUT) && !e->dup_vcc))
        lec_call_release(adapter, callid_of(adapter, lec, vt, e), 0, 31, 0);
}

// Claims an entry for an address not yet in the table. When no slot is free, it closes the calls
// of a little-used entry and reuses that. When even this fails the LEC is terminated, so a caller
// that gets null must not carry on with the LEC's earlier state.
lec_atm_t *lec_atm_newhash(int adapter, int lec, const uint8_t *addr)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_atm_t *t = atbl(adapter);
    if (!t)
        return nullptr;
    uint32_t h = be32(addr + 16) % LEC_ATM_ENTRIES;
    for (uint32_t probes = 0; probes < LEC_ATM_ENTRIES; probes++) {
        lec_atm_t *e = &t[(h + probes) % LEC_ATM_ENTRIES];
        if (!e->atm_addr[0]) {
            if (probes + 1 > sc->atm_bkt)
                sc->atm_bkt = probes + 1;
            atm_claim(e, lec, addr);
            return e;
        }
    }
    uint32_t limit = sc->lec[lec].vcc_timeout ? sc->lec[lec].vcc_timeout : 1;
    for (uint32_t thr = 1; thr <= limit; thr++) {
        for (uint32_t k = 0; k < LEC_ATM_ENTRIES; k++) {
            lec_atm_t *e = &t[(h + k) % LEC_ATM_ENTRIES];
            atm_vcc_t *v = e->vcc;
            // Entries with a call still in progress are passed over: there is no idle count to
            // judge them by, and a confirm would later arrive with the index of a slot holding
            // another address.
            if (!v || (e->call_flags == (LEC_CALL_IN | LEC_CALL_OUT) && !e->dup_vcc) || v->idle_cnt > thr)
                continue;
            atm_close_calls(adapter, e);
            if (k + 1 > sc->atm_bkt)
                sc->atm_bkt = k + 1;
            atm_claim(e, lec, addr);
            return e;
        }
    }
    cmn_err(CE_WARN, "atm_newhash%d-%d: cannot find a connection to release", adapter, lec);
    lec_terminate(adapter, lec);
    return nullptr;
}

/* only the LEC's own entry of the address; its calls are released first */
int atm_delhash(int adapter, int lec, const uint8_t *addr)
{
    lec_atm_t *e = lec_atm_findhash(adapter, lec, addr);
    if (!e)
        return -1;
    // Pending calls go first, since their test looks at the VCC pointers. The memset comes last
    // because the release identifiers need the entry's LEC and VCC types.
    atm_release_pending(adapter, lec, lec_data_vctype(&lanmux_softc[adapter].lec[lec]), e);
    atm_close_calls(adapter, e);
    memset(e, 0, sizeof(*e));
    return 0;
}

void lec_mac_terminate(int adapter, int lec)
{
    lec_mac_t *t = mtbl(adapter);
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++)
        if (t[i].state != LEM_IDLE && t[i].lec == lec && t[i].flags != LEM_F_PVC)
            lec_mac_free(adapter, &t[i]);
}

// Clears the LEC's entries and releases calls that never produced a VCC. Established VCCs are not
// closed here; lec_vcc_terminate does that.
void lec_atm_terminate(int adapter, int lec)
{
    lec_atm_t *t = atbl(adapter);
    if (!t)
        return;
    int vt = lec_data_vctype(&lanmux_softc[adapter].lec[lec]);
    for (int i = 0; i < LEC_ATM_ENTRIES; i++) {
        lec_atm_t *e = &t[i];
        if (!e->atm_addr[0] || e->lec != lec)
            continue;
        atm_release_pending(adapter, lec, vt, e);
        memset(e, 0, sizeof(*e));
    }
}

/* unsigned bytewise order of two keys: the MIB walk's OID order */
static int key_cmp(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 6); }

// Steps to the next LE_ARP key in order, over LECs and then adapters. The hash table has no order,
// so each step scans all of it for the smallest key greater than the given one. With keys 02.. and
// 05.. on LEC 0, passing 02.. gives 05.., and passing 05.. goes on to LEC 1. It returns 1 with the
// three arguments updated, or -1 at the end or for a LEC out of range.
int lec_getnext_learp(int *adapter, int *lec, uint8_t *key)
{
    while (*adapter >= 0 && *adapter < LANMUX_MAX_ADAPTERS) {
        if (*lec < 0 || *lec >= LANMUX_LECS)
            return -1;
        lec_mac_t *t = mtbl(*adapter);
        const lec_mac_t *best = nullptr;
        for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
            if (t[i].state == LEM_IDLE || t[i].lec != *lec || key_cmp(t[i].key, key) <= 0)
                continue;
            if (!best || key_cmp(t[i].key, best->key) < 0)
                best = &t[i];
        }
        if (best) {
            memcpy(key, best->key, 6);
            return 1;
        }
        // The next LEC starts from the zero key, so that its smallest key is found rather than one
        // above the last key of the previous LEC.
        memset(key, 0, 6);
        if (++*lec >= LANMUX_LECS) {
            *lec = 0;
            ++*adapter;
        }
    }
    return -1;
}

/* send on the data-direct VCC of the entry's binding; releases the lock */
static int send_vcc(int adapter, int lec, mblk_t *mp, atm_vcc_t *v)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    v->tx_pkts++;
    // The VCI and LEC id are copied under the lock, as the VCC may be closed once the lock is
    // gone.
    uint32_t vci = v->vci;
    uint16_t lecid = sc->lec[lec].lecid;
    mutex_exit(&sc->lock);
    aal_tx_ledata_pkt(adapter, lec, mp, vci, lecid, 0);
    return 1;
}

// Sends through the multicast-send VCC. If that VCC is missing, the frame is freed and counted as
// an output error. Both outcomes release the lock.
static int send_bus(int adapter, int lec, mblk_t *mp)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    atm_vcc_t *v = atm_vcc_findhash(adapter, l->mcast_send_vci);
    if (!v) {
        sc->oerrors[lec]++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return 0;
    }
    return send_vcc(adapter, lec, mp, v);
}

// Ends a transmit by discarding the frame and releasing the lock. An uncounted drop marks
// deliberate throttling, such as the limit on unknown frames or the wait for a path switch, which
// is no output error.
static int drop(int adapter, int lec, mblk_t *mp, int counted)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (counted)
        sc->oerrors[lec]++;
    mutex_exit(&sc->lock);
    freemsg(mp);
    return 0;
}

// Valid for entries without LEM_F_PVC, whose binding is a LEC ATM entry. The result is null when
// the entry is unbound and also while its call is still being set up.
static atm_vcc_t *bound_vcc(const lec_mac_t *e)
{
    const lec_atm_t *ae = static_cast<const lec_atm_t *>(e->binding);
    return ae ? ae->vcc : nullptr;
}

/* send a held frame on the entry's VCC and keep the lock */
static void send_held(int adapter, int lec, lec_mac_t *e)
{
    atm_vcc_t *v = bound_vcc(e);
    if (!e->held || !v)
        return;
    mblk_t *mp = e->held;
    // Detached before the lock is dropped, so that no other path can send or free the same frame.
    // The entry may have changed by the time the lock is held again.
    e->held = nullptr;
    send_vcc(adapter, lec, mp, v);
    mutex_enter(&lanmux_softc[adapter].lock);
}

// Opens an entry for data-direct traffic. With reverify set, the entry carries frames as usual but
// has 2 runs of the age timer left: the first asks again, and the second frees it if no answer has
// come.
static void entry_ready(lec_t *l, lec_mac_t *e, int reverify)
{
    if (reverify) {
        e->state = LEM_REVERIFY;
        e->reverify_time = 2;
    } else {
        e->state = LEM_READY;
        e->reverify_time = static_cast<uint8_t>(l->aging_time);
    }
}

// Takes the adapter lock itself and takes over the frame. The steps go from the general to the
// particular: LEC enabled, group or unicast, PVC entry, LEC ready, and at last the state of the
// LE_ARP entry. The result is 1 for a frame sent and 0 for one dropped here; the bridge and
// broadcast helpers are entered with the lock still held.
int maclkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    mutex_enter(&sc->lock);
    if (l->state == LEC_NOT_ENABLED)
        return drop(adapter, lec, mp, 1);
    uint8_t key[6];
    memcpy(key, dst, 6);
    int group, selective = 0;
    if (l->lan_type == 2) {
        // Token Ring marks a group address in the top bit of the first byte, Ethernet in the
        // lowest. The top bit of the source address, at byte 6, says that routing information
        // follows at byte 12.
        group = (dst[0] & 0x80) != 0;
        if (!group && (dst[6] & 0x80)) {
            uint16_t rc = static_cast<uint16_t>(dst[12] << 8 | dst[13]);
            int rlen = (rc >> 8) & 0x1f;
            // The length covers two control bytes and two per route descriptor, so an odd or zero
            // length is malformed. A control field of 0x0680 gives length 6, which is two
            // descriptors.
            if ((rlen & 1) || rlen == 0)
                return drop(adapter, lec, mp, 1);
            if (rc & 0x8000) {
                group = 1;
            } else if (rlen > 5) {
                const uint8_t *rd = dst + 14;
                key[0] = 0x80;
                key[1] = key[2] = key[3] = 0;
                // In the forward direction the key is the next ring joined with the bridge leading
                // to it. Descriptors 0x0A12 and 0x0B30 give bytes 0x0B and 0x32, hence the key 80
                // 00 00 00 0B 32. Stations behind the same bridge thus share one LE_ARP entry.
                if (!(rc & 0x0080)) {
                    key[4] = rd[2];
                    key[5] = static_cast<uint8_t>((rd[3] & 0xf0) | (rd[1] & 0x0f));
                } else {
                    int idx = rlen / 2 - 2;
                    key[4] = rd[2 * idx];
                    key[5] = rd[2 * idx + 1];
                }
            }
        }
    } else {
        group = dst[0] & 0x01;
    }
    // With selective multicast a group address other than broadcast is resolved like a unicast one
    // and gets its own entry and VCC.
    if (group && l->selective_mcast && memcmp(dst, le_broadcast, 6) != 0)
        selective = 1;
    if (group && !selective) {
        if (l->state == LEC_READY && !l->bcast_pvc_list)
            return send_bus(adapter, lec, mp);
        return broadcast_pkt_tx(adapter, lec, mp);
    }
    lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    if (e && (e->flags & LEM_F_PVC)) {
        atm_vcc_t *v = static_cast<atm_vcc_t *>(e->binding);
        if (!v || !(v->vcc_type & VCC_PVC_BIT) || (v->vcc_type & 0x08))
            return drop(adapter, lec, mp, 1);
        return brdg_pvc_send(adapter, lec, mp, v);
    }
    if (!e && l->pvc_only && brdg_dflt_pvc_tx(adapter, lec, mp) > 0)
        return 1; /* no entry: the default PVC of a PVC-only LEC */
    if (l->state != LEC_READY) {
        // With enhanced_vc, established data-direct flows go on while the LEC itself is not ready.
        // New destinations can't be resolved in that time and are dropped.
        if (l->enhanced_vc && e && (e->state == LEM_READY || e->state == LEM_REVERIFY) && bound_vcc(e))
            return send_vcc(adapter, lec, mp, bound_vcc(e));
        return drop(adapter, lec, mp, 1);
    }
    uint32_t now = lec_now();
    if (!e || e->state == LEM_IDLE || e->state > LEM_HOLD) {
        e = mac_newhash(adapter, lec, key);
        if (!e)
            return drop(adapter, lec, mp, 0);
        e->binding = nullptr;
        e->flags = LEM_F_LANE;
        e->state = LEM_BUS;
        e->reverify_time = 0;
        // Two runs of the usage timer remove the entry unless it is resolved first, because frames
        // sent in LEM_BUS do not refresh idle_time. A destination seen once thus leaves the table
        // within two minutes.
        e->idle_time = 2;
        e->stamp = now;
        e->bus_count = 1;
        e->arp_retry = 0;
        e->service_category = 0;
        e->selective = static_cast<uint32_t>(selective);
        return send_bus(adapter, lec, mp);
    }
    switch (e->state) {
    case LEM_DEAD:
        // Time is in tenths of a second, so a failed destination is held back for 10 seconds
        // before resolution starts again.
        if (now - e->stamp < 100)
            return drop(adapter, lec, mp, 1);
        e->state = LEM_ARP_BUS;
        e->arp_retry = 0;
        e->stamp = now;
        e->bus_count = 1;
        lec_arp_req_req(adapter, lec, e->key);
        return send_bus(adapter, lec, mp);
    case LEM_BUS: {
        e->bus_count++;
        /* a destination worth resolving: more than 4 frames to the BUS at a rate above one
         * per two seconds (w: whole two-second units since stamp), or more than 11 at all */
        uint32_t w = (now - e->stamp) / 20;
        // For the fifth frame the first test needs w below 5, so less than 10 seconds since the
        // entry was made. A slower destination is resolved at the twelfth frame, whatever its
        // rate.
        if ((e->bus_count > 4 && w < e->bus_count) || e->bus_count > 11) {
            e->reverify_time = e->idle_time = static_cast<uint8_t>(l->aging_time);
            e->flush_id = 0;
            e->last_bus_tx = now;
            e->state = LEM_ARP_BUS;
            e->stamp = now;
            lec_arp_req_req(adapter, lec, e->key);
        }
        return send_bus(adapter, lec, mp);
    }
    case LEM_ARP_BUS:
    case LEM_WAIT_VC:
        // Limits unknown frames to max_unknown_count per max_unknown_time. The count carries over
        // from LEM_BUS, so with a limit of 1 and five frames already sent, the next ones drop
        // until the window ends. A new window also repeats the LE_ARP request, but not in
        // LEM_WAIT_VC, where the address is known.
        if (now - e->stamp > l->max_unknown_time) {
            e->stamp = now;
            e->bus_count = 1;
            if (e->state == LEM_ARP_BUS) {
                e->arp_retry++;
                lec_arp_req_req(adapter, lec, e->key);
            }
        } else if (e->bus_count < l->max_unknown_count) {
            e->bus_count++;
        } else {
            return drop(adapter, lec, mp, 0);
        }
        e->last_bus_tx = now;
        return send_bus(adapter, lec, mp);
    case LEM_FLUSH:
    case LEM_HOLD:
        // Frames are held off until earlier BUS frames must have arrived, or they could overtake
        // them on the faster path. The time limit also covers a flush response that never comes.
        if (now - e->last_bus_tx < 10 * l->path_switch_delay)
            return drop(adapter, lec, mp, 0);
        if (e->state == LEM_FLUSH)
            entry_ready(l, e, l->topology_change && e->remote);
        else
            e->state = LEM_READY;
        /* the wait is over: this frame takes the data-direct VCC like any after it */
        /* fall through */
    case LEM_READY:
    case LEM_REVERIFY: {
        atm_vcc_t *v = bound_vcc(e);
        if (!v)
            return drop(adapter, lec, mp, 1);
        // Traffic restarts both idle countdowns, that of the LE_ARP entry and that of the VCC.
        e->idle_time = static_cast<uint8_t>(l->aging_time);
        v->idle_cnt = static_cast<uint16_t>(l->vcc_timeout);
        return send_vcc(adapter, lec, mp, v);
    }
    default:
        return drop(adapter, lec, mp, 1);
    }
}

// Applies an LE_ARP answer to the entry waiting for it. In LEM_ARP_BUS it binds the entry and
// finds or creates the connection, in LEM_REVERIFY it confirms the entry, and in other states it
// changes nothing.
void lec_mac_learp_resp(int adapter, int lec, const uint8_t *key, const uint8_t *atm, int remote)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    lec_mac_t *e = lec_mac_findhash(adapter, lec, key);
    if (!e)
        return;
    lec_atm_t *ae = lec_atm_findhash(adapter, lec, atm);
    // The destination has moved to another ATM address. The entry is dropped, so that the next
    // frame resolves it anew instead of using the old VCC.
    if (e->binding && e->binding != ae) {
        lec_mac_free(adapter, e);
        return;
    }
    uint32_t now = lec_now();
    switch (e->state) {
    case LEM_ARP_BUS:
        e->remote = remote != 0;
        e->state = LEM_WAIT_VC;
        if (!ae) {
            ae = lec_atm_newhash(adapter, lec, atm);
            if (!ae)
                return;
            // Bound before the call is placed: lec_conn_req drops the lock, and a confirm or
            // release finds its LE_ARP entries through this pointer.
            e->binding = ae;
            ae->call_flags = LEC_CALL_OUT;
            int vt = lec_data_vctype(l);
            if (e->selective) {
                vt = l->lan_type == 2 ? LEC_VC_SELMCAST_8025 : LEC_VC_SELMCAST_8023;
                e->service_category = 0;
            }
            ae->service = (l->service_category && e->service_category) ? 8 : 1;
            // The answer names the BUS itself, so the existing multicast-send VCC is shared and no
            // call is placed.
            if (atmcmp(atm, l->bus_addr) == 0) {
                atm_vcc_t *v = atm_vcc_findhash(adapter, l->mcast_send_vci);
                if (v) {
                    v->atm_ent = ae;
                    ae->vcc = v;
                    lec_mac_conn_made(adapter, lec, ae);
                }
                return;
            }
            lec_conn_req(adapter, atm, callid_of(adapter, lec, vt, ae), ae->service);
            return;
        }
        e->binding = ae;
        if (ae->vcc) {
            uint32_t wait = 10 * l->path_switch_delay;
            // With path_switch_delay 6 the wait is 60 ticks. A BUS frame sent 40 ticks ago calls
            // for a flush, or for a plain hold on a selective entry; one sent 60 ticks ago does
            // not. A last_bus_tx of 0 means none is recorded.
            if (e->last_bus_tx && !e->selective && now - e->last_bus_tx < wait) {
                e->state = LEM_FLUSH;
                e->flush_id = l->trans_id;
                lec_flush_req_req(adapter, lec, ae);
            } else if (e->last_bus_tx && now - e->last_bus_tx < wait) {
                e->state = LEM_HOLD;
            } else {
                e->idle_time = static_cast<uint8_t>(l->aging_time);
                entry_ready(l, e, l->topology_change && remote);
                send_held(adapter, lec, e);
            }
        }
        return;
    case LEM_REVERIFY:
        if (!l->topology_change) {
            e->state = LEM_READY;
            e->reverify_time = static_cast<uint8_t>(l->aging_time);
        } else {
            e->reverify_time = 2;
        }
        return;
    default:
        return;
    }
}

// Runs when the primary VCC of an ATM entry comes up and moves all LE_ARP entries bound to it out
// of their wait. Entries with recent BUS traffic go through a flush, each with its own transaction
// id; the others become ready at once.
void lec_mac_conn_made(int adapter, int lec, lec_atm_t *ae)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    lec_mac_t *t = mtbl(adapter);
    uint32_t now = lec_now();
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (e->state == LEM_IDLE || e->state == LEM_DEAD || e->lec != lec || e->binding != ae)
            continue;
        if (!e->last_bus_tx || e->selective || now - e->last_bus_tx >= 10 * l->path_switch_delay) {
            e->state = LEM_READY;
            e->reverify_time = e->idle_time = static_cast<uint8_t>(l->aging_time);
            send_held(adapter, lec, e);
        } else {
            e->state = LEM_FLUSH;
            // The id is noted before the request goes out, since lec_mac_flush_resp matches the
            // answer against it.
            e->flush_id = l->trans_id;
            lec_flush_req_req(adapter, lec, ae);
        }
    }
}

void lec_mac_release_conn(int adapter, int lec, lec_atm_t *ae)
{
    lec_mac_t *t = mtbl(adapter);
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (e->state == LEM_IDLE || e->state == LEM_DEAD || e->lec != lec || e->binding != ae)
            continue;
        // The call failed before it ever carried traffic, so the entry stays as LEM_DEAD to hold
        // back new attempts. An entry that had left LEM_WAIT_VC is freed instead, and its next
        // frame starts again at the BUS.
        if (e->state == LEM_WAIT_VC) {
            e->state = LEM_DEAD;
            e->stamp = lec_now();
            e->binding = nullptr;
            e->reverify_time = e->idle_time = 0;
            if (e->held) {
                freemsg(e->held);
                e->held = nullptr;
            }
        } else {
            lec_mac_free(adapter, e);
        }
    }
}

void lec_mac_flush_resp(int adapter, int lec, uint32_t trans_id)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    lec_mac_t *t = mtbl(adapter);
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (e->state != LEM_FLUSH || e->lec != lec || e->flush_id != trans_id || e->selective)
            continue;
        entry_ready(l, e, l->topology_change && e->remote);
        e->idle_time = static_cast<uint8_t>(l->aging_time);
    }
}

static void rearm(uint32_t *id, void (*fn)(void *), void *arg, int seconds)
{
    *id = static_cast<uint32_t>(timeout(fn, arg, drv_usectohz(seconds * 1000000L)));
}

// Runs once a minute and counts idle_time down, freeing entries that reach 0. A null from
// lec_timer_enter ends the chain, with no re-arm and no unlock.
void lec_mac_usg_timer(void *arg)
{
    int adapter, lec;
    lec_t *l = lec_timer_enter(arg, &lec_t::usage_timer_on, &adapter, &lec);
    if (!l)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_mac_t *t = mtbl(adapter);
    uint32_t now = lec_now();
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (e->state == LEM_IDLE || e->lec != lec || e->flags == LEM_F_PVC || e->selective)
            continue;
        if (e->state == LEM_DEAD) {
            if (now - e->stamp > 100)
                lec_mac_free(adapter, e);
            continue;
        }
        if (e->idle_time)
            e->idle_time--;
        if (!e->idle_time)
            lec_mac_free(adapter, e);
    }
    rearm(&l->usage_timer_id, lec_mac_usg_timer, arg, 60);
    mutex_exit(&sc->lock);
}

static int verify_candidate(const lec_mac_t *e, int lec)
{
    return e->lec == lec && (e->state == LEM_READY || e->state == LEM_REVERIFY || e->state == LEM_HOLD) && e->remote &&
           e->flags != LEM_F_PVC && !e->selective;
}

// Counts down the time until a remote entry must be confirmed. With reverify_time 5 the runs give
// 4, 3, then 2 and 1 with an LE_ARP request each, then 0, which frees the entry. An answer in
// between restores the count. A topology change shortens the period from 60 seconds to
// forward_delay.
void lec_mac_age_timer(void *arg)
{
    int adapter, lec;
    lec_t *l = lec_timer_enter(arg, &lec_t::age_timer_on, &adapter, &lec);
    if (!l)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_mac_t *t = mtbl(adapter);
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (!verify_candidate(e, lec))
            continue;
        if (e->reverify_time)
            e->reverify_time--;
        if (!e->reverify_time) {
            lec_mac_free(adapter, e);
        } else if (e->reverify_time < 3) {
            e->state = LEM_REVERIFY;
            lec_arp_req_req(adapter, lec, e->key);
        }
    }
    rearm(&l->age_timer_id, lec_mac_age_timer, arg, l->topology_change ? static_cast<int>(l->forward_delay) : 60);
    mutex_exit(&sc->lock);
}

static void reverify_all(int adapter, int lec, int seconds)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // The pending timer is cancelled before a new one is set; otherwise two chains would run and
    // count the entries down twice as fast.
    if (l->age_timer_on)
        untimeout(static_cast<timeout_id_t>(l->age_timer_id));
    lec_mac_t *t = mtbl(adapter);
    for (int i = 0; t && i < LEC_MAC_ENTRIES; i++) {
        lec_mac_t *e = &t[i];
        if (!verify_candidate(e, lec))
            continue;
        e->state = LEM_REVERIFY;
        e->reverify_time = 2;
        lec_arp_req_req(adapter, lec, e->key);
    }
    l->age_timer_on = 1;
    rearm(&l->age_timer_id, lec_mac_age_timer,
          reinterpret_cast<void *>(static_cast<uintptr_t>(lec_timer_arg(adapter, lec))), seconds);
}

// Asks about remote entries at once and puts the age timer on the short period. With forward_delay
// 15 an unanswered entry is gone after two runs, about 30 seconds, against two minutes on the long
// period. Later periods follow topology_change, not this call.
void lec_mac_to_short_reverify(int adapter, int lec)
{
    reverify_all(adapter, lec, static_cast<int>(lanmux_softc[adapter].lec[lec].forward_delay));
}

void lec_mac_to_long_reverify(int adapter, int lec) { reverify_all(adapter, lec, 60); }
