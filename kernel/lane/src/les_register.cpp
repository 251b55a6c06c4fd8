/*
 * The LES registration database: an ATM-address table and a LAN-destination
 * table, 1031 buckets each, open addressing with linear probing and a probe
 * limit that grows to the longest insertion distance + 1. Deletion only marks
 * an entry free, so searches always look at probe-limit buckets.
 * Adapter lock held by every caller.
 */
#include "les.h"

namespace
{

const size_t ATM_TBL_SIZE = LES_TBL_BUCKETS * sizeof(les_atm_t);
const size_t LD_TBL_SIZE = LES_TBL_BUCKETS * sizeof(les_ld_t);

// Hashes the last four of the 20 address bytes, which include the selector, so addresses that
// differ only in their last byte get different hash inputs.
uint32_t atm_hash(const uint8_t *a) { return le_get32(a + 16) % LES_TBL_BUCKETS; }

// A MAC is hashed by its first four bytes, so MACs that differ only in the last two start at the
// same bucket and are told apart by ld_equal. A route with addr[4] 0x12 and addr[5] 0x34 gives
// 0x3412, or 13330, which is bucket 958 of 1031. Any other tag starts at one fixed bucket.
uint32_t ld_hash(const le_lan_dest_t *ld)
{
    uint32_t h;
    switch (ld->tag) {
    case LE_LD_MAC:
        h = le_get32(ld->addr);
        break;
    case LE_LD_ROUTE:
        h = static_cast<uint32_t>(ld->addr[4] | ld->addr[5] << 8);
        break;
    default:
        h = 0xFFFFFFFFu;
    }
    return h % LES_TBL_BUCKETS;
}

// Must agree with ld_hash: two destinations that are equal here have to hash alike. Routes
// therefore ignore addr[0] to addr[3] in both places.
bool ld_equal(const les_ld_t *e, const le_lan_dest_t *ld)
{
    if (e->tag != ld->tag)
        return false;
    if (ld->tag == LE_LD_MAC)
        return maccmp(e->addr, ld->addr) == 0;
    if (ld->tag == LE_LD_ROUTE)
        return e->addr[4] == ld->addr[4] && e->addr[5] == ld->addr[5];
    return memcmp(e->addr, ld->addr, 6) == 0;
}

/* the first free bucket from first, raising *probe when it lies beyond; -1 when full */
template <typename Free> long insert_slot(uint32_t first, uint32_t *probe, Free is_free)
{
    // Duplicates are not looked for, so callers search first. With 1031 buckets, first 1030 and
    // buckets 1030 and 0 taken, d reaches 2, bucket 1 is returned and a probe limit of 2 grows to
    // 3. Without that growth the new entry could not be found.
    for (uint32_t d = 0; d < LES_TBL_BUCKETS; d++) {
        uint32_t b = (first + d) % LES_TBL_BUCKETS;
        if (is_free(b)) {
            if (d + 1 > *probe)
                *probe = d + 1;
            return static_cast<long>(b);
        }
    }
    return -1;
}

} // namespace

int les_reg_init(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    auto *atm = static_cast<les_atm_t *>(kmem_zalloc(ATM_TBL_SIZE, KM_NOSLEEP));
    if (!atm) {
        cmn_err(CE_WARN, "les_reg_init%d-%d: cannot allocate ATM table memory", adapter, inst);
        return -1;
    }
    auto *ld = static_cast<les_ld_t *>(kmem_zalloc(LD_TBL_SIZE, KM_NOSLEEP));
    if (!ld) {
        cmn_err(CE_WARN, "les_reg_init%d-%d: cannot allocate LD table memory", adapter, inst);
        kmem_free(atm, ATM_TBL_SIZE);
        return -1;
    }
    // The instance is changed only once both allocations have succeeded, so a failure leaves it
    // without a half-built pair.
    l->reg_atm_tbl = atm;
    l->reg_ld_tbl = ld;
    l->reg_atm_probe = l->reg_ld_probe = 2;
    l->reg_ld_count = 0;
    return 0;
}

void les_reg_reinit(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (l->reg_atm_tbl)
        memset(l->reg_atm_tbl, 0, ATM_TBL_SIZE);
    if (l->reg_ld_tbl)
        memset(l->reg_ld_tbl, 0, LD_TBL_SIZE);
    // The limit may shrink here only because both tables are now empty; lowering it with entries
    // in place would hide those further out.
    l->reg_atm_probe = l->reg_ld_probe = 2;
    l->reg_ld_count = 0;
}

void les_reg_free(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (l->reg_atm_tbl)
        kmem_free(l->reg_atm_tbl, ATM_TBL_SIZE);
    if (l->reg_ld_tbl)
        kmem_free(l->reg_ld_tbl, LD_TBL_SIZE);
    // With null pointers the lookups return nullptr, and a second call frees nothing.
    l->reg_atm_tbl = nullptr;
    l->reg_ld_tbl = nullptr;
    l->reg_ld_count = 0;
}

les_atm_t *les_atm_findhash(int adapter, int inst, const uint8_t *addr)
{
    les_t *l = les_of(adapter, inst);
    if (!l->reg_atm_tbl)
        return nullptr;
    uint32_t first = atm_hash(addr);
    for (uint32_t d = 0; d < l->reg_atm_probe && d < LES_TBL_BUCKETS; d++) {
        les_atm_t *e = &l->reg_atm_tbl[(first + d) % LES_TBL_BUCKETS];
        // A zero first byte marks a free bucket, so a stored address must begin with a nonzero
        // byte. A free bucket does not end the search, as a later one may still hold the address.
        if (e->atm_addr[0] && memcmp(e->atm_addr, addr, 20) == 0)
            return e;
    }
    return nullptr;
}

// Fills in the address alone; client, primary and ld_count are left zero for les_register to set.
les_atm_t *les_atm_newhash(int adapter, int inst, const uint8_t *addr)
{
    les_t *l = les_of(adapter, inst);
    if (!l->reg_atm_tbl)
        return nullptr;
    les_atm_t *t = l->reg_atm_tbl;
    long b = insert_slot(atm_hash(addr), &l->reg_atm_probe, [&](uint32_t i) { return t[i].atm_addr[0] == 0; });
    if (b < 0)
        return nullptr;
    les_atm_t *e = &t[b];
    *e = les_atm_t{};
    memcpy(e->atm_addr, addr, 20);
    return e;
}

les_ld_t *les_ld_findhash(int adapter, int inst, const le_lan_dest_t *ld)
{
    les_t *l = les_of(adapter, inst);
    if (!l->reg_ld_tbl)
        return nullptr;
    uint32_t first = ld_hash(ld);
    for (uint32_t d = 0; d < l->reg_ld_probe && d < LES_TBL_BUCKETS; d++) {
        les_ld_t *e = &l->reg_ld_tbl[(first + d) % LES_TBL_BUCKETS];
        if (e->tag && ld_equal(e, ld))
            return e;
    }
    return nullptr;
}

// Counts the entry at once but leaves atm and client unset, so the caller must either link it or
// take it out again with les_ld_delhash.
les_ld_t *les_ld_newhash(int adapter, int inst, const le_lan_dest_t *ld)
{
    les_t *l = les_of(adapter, inst);
    if (!l->reg_ld_tbl)
        return nullptr;
    les_ld_t *t = l->reg_ld_tbl;
    long b = insert_slot(ld_hash(ld), &l->reg_ld_probe, [&](uint32_t i) { return t[i].tag == 0; });
    if (b < 0)
        return nullptr;
    les_ld_t *e = &t[b];
    *e = les_ld_t{};
    e->tag = ld->tag;
    memcpy(e->addr, ld->addr, 6);
    l->reg_ld_count++;
    return e;
}

// Does not lower ld_count in the ATM entry. les_register uses it only to undo an insertion that
// has not been linked yet; les_unregister does the counting itself.
int les_ld_delhash(int adapter, int inst, const le_lan_dest_t *ld)
{
    les_ld_t *e = les_ld_findhash(adapter, inst, ld);
    if (!e)
        return -1;
    *e = les_ld_t{};
    les_of(adapter, inst)->reg_ld_count--;
    return 0;
}

// All checks come before the first insertion, so a refused request changes nothing. A client that
// registers its primary address with one destination gets ld_count 1, and a second destination on
// the same address makes it 2.
int les_register(int adapter, int inst, const uint8_t *addr, const le_lan_dest_t *ld, int primary, int client)
{
    bool has_ld = ld && ld->tag != LE_LD_NONE;
    if (!has_ld && !primary) {
        cmn_err(CE_WARN, "les_register%d: No LD on non primary ATM address", inst);
        return LES_RESULT_NONE;
    }
    if (has_ld) {
        les_ld_t *e = les_ld_findhash(adapter, inst, ld);
        if (e) {
            // A repeat of the same destination, client and address succeeds without raising
            // ld_count again. Another client, or another address of the same client, is refused.
            if (e->client != client)
                return LE_ST_DUP_LAN_DEST;
            if (!e->atm || memcmp(e->atm->atm_addr, addr, 20) != 0)
                return LE_ST_INVALID_ATM;
            return LE_ST_SUCCESS;
        }
    }
    les_atm_t *a = les_atm_findhash(adapter, inst, addr);
    if (a) {
        if (a->client != client)
            return LE_ST_DUP_ATM_ADDR;
        if (primary) {
            cmn_err(CE_WARN, "les_register%d: primary address already registered", inst);
            return LES_RESULT_NONE;
        }
    }
    if (has_ld) {
        les_ld_t *e = les_ld_newhash(adapter, inst, ld);
        if (!e)
            return LE_ST_NO_RESOURCES;
        if (!a) {
            if (!(a = les_atm_newhash(adapter, inst, addr))) {
                // The destination was inserted first, so it is taken out again when the ATM table
                // has no room.
                les_ld_delhash(adapter, inst, ld);
                return LE_ST_NO_RESOURCES;
            }
            // Set only for a new entry: adding a destination to an existing address must not clear
            // its primary mark.
            a->primary = static_cast<uint16_t>(primary ? 1 : 0);
        }
        e->atm = a;
        e->client = static_cast<uint16_t>(client);
        a->ld_count++;
        a->client = static_cast<uint16_t>(client);
        return LE_ST_SUCCESS;
    }
    if (!(a = les_atm_newhash(adapter, inst, addr)))
        return LE_ST_NO_RESOURCES;
    a->primary = 1;
    a->ld_count = 0;
    a->client = static_cast<uint16_t>(client);
    return LE_ST_SUCCESS;
}

// The destination and client alone decide; the address argument is ignored. An unknown
// destination, or one held by another client, is left alone and still answered with success.
int les_unregister(int adapter, int inst, const uint8_t *, const le_lan_dest_t *ld, int client)
{
    les_ld_t *e = les_ld_findhash(adapter, inst, ld);
    if (!e || e->client != client)
        return LE_ST_SUCCESS;
    // The link has to be read before the entry is cleared.
    les_atm_t *a = e->atm;
    *e = les_ld_t{};
    les_of(adapter, inst)->reg_ld_count--;
    if (!a || a->ld_count == 0) {
        cmn_err(CE_WARN, "les_unregister%d: invalid reference count in the ATM table entry", inst);
        return LES_RESULT_NONE;
    }
    // A primary address stays registered with no destinations left, while any other address goes
    // with its last one.
    if (--a->ld_count == 0 && !a->primary)
        *a = les_atm_t{};
    return LE_ST_SUCCESS;
}

void les_unregister_all(int adapter, int inst, int client)
{
    les_t *l = les_of(adapter, inst);
    if (!l->reg_atm_tbl || !l->reg_ld_tbl)
        return;
    for (uint32_t i = 0; i < LES_TBL_BUCKETS; i++) {
        les_atm_t *a = &l->reg_atm_tbl[i];
        // The reference count can be ignored: les_register gives a destination and its ATM entry
        // the same client, so no surviving destination points at an entry cleared here.
        if (a->atm_addr[0] && a->client == client)
            *a = les_atm_t{};
        les_ld_t *d = &l->reg_ld_tbl[i];
        if (d->tag && d->client == client) {
            *d = les_ld_t{};
            l->reg_ld_count--;
        }
    }
}

// The result points into the table itself, so it is good only while the lock is held and the entry
// stays registered.
les_atm_t *les_resolve_ld(int adapter, int inst, const le_lan_dest_t *ld)
{
    les_ld_t *e = les_ld_findhash(adapter, inst, ld);
    return e ? e->atm : nullptr;
}
