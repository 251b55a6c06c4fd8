/*
 * The MPOA client's ingress and egress caches and its MPOA ATM table: keys,
 * the lists that tie entries to the remote addresses, and the VCCs to each
 * address. Under the adapter lock.
 */
#include "mpc.h"

// Keeps ingress entries, egress entries and remote ATM addresses in three hashed tables. A cache
// entry is created first and then bound to one or two ATM entries, which puts it on a list headed
// there. When a VCC comes, goes or becomes usable, revisit walks those lists, lets mpc_find_vcc
// choose again and sends packets that were waiting. An ATM entry lives as long as a list, a VCC or
// a pending call needs it, so each path that drops such a reference ends in mpc_atm_check_free.
static int atm_used(const void *s) { return static_cast<const mpc_atm_t *>(s)->in_use != 0; }
static int atm_match(const void *s, const void *k)
{
    return memcmp(static_cast<const mpc_atm_t *>(s)->atm_addr, k, 20) == 0;
}
static int ice_used(const void *s) { return static_cast<const mpc_ice_t *>(s)->state != 0; }
// Holds borrowed pointers for the length of one lookup; it lets the hash pass both parts of the
// key through a single void pointer.
struct ice_key {
    const uint8_t *ip, *mps;
};
static int ice_match(const void *s, const void *k)
{
    auto *e = static_cast<const mpc_ice_t *>(s);
    auto *key = static_cast<const ice_key *>(k);
    return memcmp(e->dst_ip, key->ip, 4) == 0 && memcmp(e->mps_addr, key->mps, 20) == 0;
}
static int ece_used(const void *s) { return static_cast<const mpc_ece_t *>(s)->state != 0; }
struct ece_key {
    uint32_t id;
    const uint8_t *mps;
};
static int ece_match(const void *s, const void *k)
{
    auto *e = static_cast<const mpc_ece_t *>(s);
    auto *key = static_cast<const ece_key *>(k);
    // An entry without mps_ent does not match, so a new egress entry cannot be found until
    // mpc_ece_bind_mps has run.
    return e->cache_id == key->id && e->mps_ent && memcmp(e->mps_ent->atm_addr, key->mps, 20) == 0;
}

static oa_tbl_t atm_oa(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    return oa_tbl_t{c->mpc_atm_tbl, sizeof(mpc_atm_t), MPC_TBL_ENTRIES, &c->mpc_atm_bkt, 0, atm_used, atm_match};
}
static oa_tbl_t ice_oa(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    return oa_tbl_t{c->ice_tbl, sizeof(mpc_ice_t), MPC_TBL_ENTRIES, &c->ice_bkt, 0, ice_used, ice_match};
}
static oa_tbl_t ece_oa(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    return oa_tbl_t{c->ece_tbl, sizeof(mpc_ece_t), MPC_TBL_ENTRIES, &c->ece_bkt, 0, ece_used, ece_match};
}

/* ---- MPOA ATM table ---- */

mpc_atm_t *mpc_atm_find(int adapter, const uint8_t *addr)
{
    oa_tbl_t t = atm_oa(adapter);
    return static_cast<mpc_atm_t *>(oa_find(&t, oa_be32(addr + 16) % MPC_TBL_ENTRIES, addr));
}

// Returns null when the table is full. A new entry has no references yet, and the next
// mpc_atm_check_free on it would free it, so callers link something to it right away.
mpc_atm_t *mpc_atm_findnew(int adapter, const uint8_t *addr)
{
    mpc_atm_t *a = mpc_atm_find(adapter, addr);
    if (a)
        return a;
    oa_tbl_t t = atm_oa(adapter);
    a = static_cast<mpc_atm_t *>(oa_new(&t, oa_be32(addr + 16) % MPC_TBL_ENTRIES));
    if (a) {
        a->in_use = 1;
        memcpy(a->atm_addr, addr, 20);
    }
    return a;
}

// Checks the range only; the slot may be free, so callers test in_use as well.
mpc_atm_t *mpc_atm_at(int adapter, uint32_t index)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_atm_tbl || index >= MPC_TBL_ENTRIES)
        return nullptr;
    return &c->mpc_atm_tbl[index];
}

uint32_t mpc_atm_index(int adapter, const mpc_atm_t *a)
{
    return static_cast<uint32_t>(a - mpc_of(adapter)->mpc_atm_tbl);
}

// Accepts null. A pending call counts as a reference because its confirm finds the entry by table
// index; freeing the slot early could give that index to another address.
void mpc_atm_check_free(mpc_atm_t *a)
{
    if (a && a->in_use && !a->ice_mps && !a->ice_egr && !a->ece_mps && !a->ece_ing && !a->vcc && !a->pending)
        *a = mpc_atm_t{};
}

/* ---- the lists (doubly linked through each entry's next/prev words) ---- */

#define LIST_PUSH(head, e, next, prev)                                                                                 \
    do {                                                                                                               \
        (e)->next = (head);                                                                                            \
        (e)->prev = nullptr;                                                                                           \
        if (head)                                                                                                      \
            (head)->prev = (e);                                                                                        \
        (head) = (e);                                                                                                  \
    } while (0)
// An entry that is on no list has null links and is not the head, so unlinking it changes nothing.
// The arguments are evaluated several times and must have no side effects.
#define LIST_UNLINK(head, e, next, prev)                                                                               \
    do {                                                                                                               \
        if ((e)->prev)                                                                                                 \
            (e)->prev->next = (e)->next;                                                                               \
        else if ((head) == (e))                                                                                        \
            (head) = (e)->next;                                                                                        \
        if ((e)->next)                                                                                                 \
            (e)->next->prev = (e)->prev;                                                                               \
        (e)->next = (e)->prev = nullptr;                                                                               \
    } while (0)

/* ---- ingress cache ---- */

mpc_ice_t *mpc_ice_find(int adapter, const uint8_t *ip, const uint8_t *mps_addr)
{
    oa_tbl_t t = ice_oa(adapter);
    ice_key k{ip, mps_addr};
    // Only the IP address is hashed. The same destination under two MPSs makes two entries that
    // start from the same slot and are told apart by ice_match.
    return static_cast<mpc_ice_t *>(oa_find(&t, oa_be32(ip) % MPC_TBL_ENTRIES, &k));
}

// Does not look for a duplicate, so call mpc_ice_find first. The MPS address is copied into the
// entry, which can therefore be found before it is bound.
mpc_ice_t *mpc_ice_new(int adapter, const uint8_t *ip, const uint8_t *mps_addr)
{
    oa_tbl_t t = ice_oa(adapter);
    auto *e = static_cast<mpc_ice_t *>(oa_new(&t, oa_be32(ip) % MPC_TBL_ENTRIES));
    if (e) {
        e->state = ICE_COUNTING;
        memcpy(e->dst_ip, ip, 4);
        memcpy(e->mps_addr, mps_addr, 20);
    }
    return e;
}

void mpc_ice_remove(int adapter, mpc_ice_t *e)
{
    (void)adapter;
    // Unlink first, then check: while the entry is still on the list, mpc_atm_check_free would
    // keep the ATM entry.
    if (mpc_atm_t *a = e->mps_ent) {
        LIST_UNLINK(a->ice_mps, e, mps_next, mps_prev);
        e->mps_ent = nullptr;
        mpc_atm_check_free(a);
    }
    // Both pointers may name the same ATM entry. The check above then leaves it alone, since its
    // ice_egr list still holds e, and this one can free it.
    if (mpc_atm_t *a = e->egr_ent) {
        LIST_UNLINK(a->ice_egr, e, egr_next, egr_prev);
        e->egr_ent = nullptr;
        mpc_atm_check_free(a);
    }
    if (e->held)
        freemsg(e->held);
    *e = mpc_ice_t{};
}

/* ---- egress cache ---- */

mpc_ece_t *mpc_ece_find(int adapter, uint32_t cache_id, const uint8_t *mps_addr)
{
    oa_tbl_t t = ece_oa(adapter);
    ece_key k{cache_id, mps_addr};
    // The sum may wrap at 32 bits, which does no harm as mpc_ece_new computes the slot the same
    // way.
    return static_cast<mpc_ece_t *>(oa_find(&t, (oa_be32(mps_addr + 16) + cache_id) % MPC_TBL_ENTRIES, &k));
}

mpc_ece_t *mpc_ece_new(int adapter, uint32_t cache_id, const uint8_t *mps_addr)
{
    oa_tbl_t t = ece_oa(adapter);
    auto *e = static_cast<mpc_ece_t *>(oa_new(&t, (oa_be32(mps_addr + 16) + cache_id) % MPC_TBL_ENTRIES));
    if (e) {
        e->state = ECE_IN_USE;
        e->cache_id = cache_id;
        // The tag is the slot number plus one, so slot 0 gets tag 1 and a zero tag never names an
        // entry. A reused slot gets the same tag again.
        e->tag = oa_index(&t, e) + 1;
    }
    return e;
}

mpc_ece_t *mpc_ece_at_tag(int adapter, uint32_t tag)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->ece_tbl || tag < 1 || tag > MPC_TBL_ENTRIES)
        return nullptr;
    mpc_ece_t *e = &c->ece_tbl[tag - 1];
    // Rejects the tag of an entry that has been removed since.
    return e->state == ECE_IN_USE ? e : nullptr;
}

void mpc_ece_remove(int adapter, mpc_ece_t *e)
{
    (void)adapter;
    // Same order as in mpc_ice_remove: unlink, clear the pointer, then check the ATM entry.
    if (mpc_atm_t *a = e->mps_ent) {
        LIST_UNLINK(a->ece_mps, e, mps_next, mps_prev);
        e->mps_ent = nullptr;
        mpc_atm_check_free(a);
    }
    if (mpc_atm_t *a = e->ing_ent) {
        LIST_UNLINK(a->ece_ing, e, ing_next, ing_prev);
        e->ing_ent = nullptr;
        mpc_atm_check_free(a);
    }
    if (e->held)
        freemsg(e->held);
    *e = mpc_ece_t{};
}

/* ---- bindings; each looks for the VCC and sends what waited for it ---- */

/* the VCC to a, recorded in *vci; a packet held in *held is sent on it */
static void look_vcc(int adapter, const mpc_atm_t *a, uint16_t *vci, mblk_t **held)
{
    // With no usable VCC the vci becomes 0 and a held packet goes on waiting; a later revisit
    // sends it.
    atm_vcc_t *v = mpc_find_vcc(adapter, a);
    *vci = v ? v->vci : 0;
    if (v && held && *held) {
        mblk_t *mp = *held;
        *held = nullptr;
        mpc_send_ctl(adapter, v, mp);
    }
}
static void ice_mps_vcc(int adapter, mpc_ice_t *e) { look_vcc(adapter, e->mps_ent, &e->mps_vci, &e->held); }
static void ece_mps_vcc(int adapter, mpc_ece_t *e) { look_vcc(adapter, e->mps_ent, &e->mps_vci, &e->held); }
// Passes no held packet: what waits in an ingress entry goes to the MPS, not over the VCC to the
// egress side.
static void ice_egr_vcc(int adapter, mpc_ice_t *e) { look_vcc(adapter, e->egr_ent, &e->sc_vci, nullptr); }

// The entry must be unbound, since an old mps_ent would be overwritten while its list still held
// e. On -1 the entry exists without a binding and is the caller's to remove.
int mpc_ice_bind_mps(int adapter, mpc_ice_t *e, const uint8_t *addr)
{
    if (!(e->mps_ent = mpc_atm_findnew(adapter, addr)))
        return -1;
    LIST_PUSH(e->mps_ent->ice_mps, e, mps_next, mps_prev);
    ice_mps_vcc(adapter, e);
    return 0;
}

int mpc_ice_bind_egr(int adapter, mpc_ice_t *e, const uint8_t *addr)
{
    if (!(e->egr_ent = mpc_atm_findnew(adapter, addr)))
        return -1;
    LIST_PUSH(e->egr_ent->ice_egr, e, egr_next, egr_prev);
    ice_egr_vcc(adapter, e);
    return 0;
}

int mpc_ece_bind_mps(int adapter, mpc_ece_t *e, const uint8_t *addr)
{
    if (!(e->mps_ent = mpc_atm_findnew(adapter, addr)))
        return -1;
    LIST_PUSH(e->mps_ent->ece_mps, e, mps_next, mps_prev);
    ece_mps_vcc(adapter, e);
    return 0;
}

// Looks for no VCC: the entry only joins the list, which keeps the ingress address in the table.
int mpc_ece_bind_ing(int adapter, mpc_ece_t *e, const uint8_t *addr)
{
    if (!(e->ing_ent = mpc_atm_findnew(adapter, addr)))
        return -1;
    LIST_PUSH(e->ing_ent->ece_ing, e, ing_next, ing_prev);
    return 0;
}

/* ---- VCCs ---- */

static void revisit(int adapter, mpc_atm_t *a, uint32_t gone_vci)
{
    // A gone_vci of 0 looks again for every entry on the three lists. Otherwise only its users are
    // moved: if 40 goes, an entry on 40 gets another VCC or 0, and one on 41 is left alone.
    for (mpc_ice_t *e = a->ice_mps; e; e = e->mps_next)
        if (!gone_vci || e->mps_vci == gone_vci)
            ice_mps_vcc(adapter, e);
    for (mpc_ice_t *e = a->ice_egr; e; e = e->egr_next)
        if (!gone_vci || e->sc_vci == gone_vci)
            ice_egr_vcc(adapter, e);
    for (mpc_ece_t *e = a->ece_mps; e; e = e->mps_next)
        if (!gone_vci || e->mps_vci == gone_vci)
            ece_mps_vcc(adapter, e);
}

void mpc_add_vcc(int adapter, atm_vcc_t *v, const uint8_t *addr)
{
    mpc_atm_t *a = mpc_atm_findnew(adapter, addr);
    // With the table full the VCC stays off the lists and its atm_ent keeps the value the caller
    // gave it.
    if (!a)
        return;
    v->atm_ent = a;
    v->vcc_next = a->vcc;
    a->vcc = v;
    revisit(adapter, a, 0);
}

// mpc_find_vcc passes over an incoming VCC until rx_pkts is nonzero; this lets waiting entries
// pick it up once that has changed.
void mpc_vcc_heard(int adapter, atm_vcc_t *v)
{
    if (v->atm_ent)
        revisit(adapter, static_cast<mpc_atm_t *>(v->atm_ent), 0);
}

void mpc_remove_vcc(int adapter, atm_vcc_t *v)
{
    auto *a = static_cast<mpc_atm_t *>(v->atm_ent);
    if (!a)
        return;
    // Taken off the list before revisit, or mpc_find_vcc could choose the departing VCC again.
    // Callers wipe v only afterwards, since revisit needs its vci.
    for (atm_vcc_t **pp = &a->vcc; *pp; pp = &(*pp)->vcc_next)
        if (*pp == v) {
            *pp = v->vcc_next;
            break;
        }
    v->vcc_next = nullptr;
    v->atm_ent = nullptr;
    revisit(adapter, a, v->vci);
    mpc_atm_check_free(a);
}

atm_vcc_t *mpc_find_vcc(int adapter, const mpc_atm_t *a)
{
    if (!a)
        return nullptr;
    // When both ends have called each other, this makes them settle on one VCC. If the remote
    // address is the higher one we prefer our own call; the remote end, applying the same rule,
    // sees a lower address and prefers the incoming call, which is that same VCC.
    int want = memcmp(a->atm_addr, mpc_of(adapter)->mpc_atm_addr, 20) > 0 ? VCC_ORIG_MODULE : VCC_ORIG_INCOMING;
    atm_vcc_t *first = nullptr;
    for (atm_vcc_t *v = a->vcc; v; v = v->vcc_next) {
        if (v->use_cnt || !v->pvc_pcr) /* point-to-multipoint, or not open */
            continue;
        /* a call we answered may not be through the network yet: it carries
         * nothing of ours until its caller has sent on it */
        if (v->origin == VCC_ORIG_INCOMING && !v->rx_pkts)
            continue;
        if (v->origin == want)
            return v;
        // Kept as a fallback when no VCC has the wanted origin. mpc_add_vcc pushes at the front,
        // so this is the newest usable one.
        if (!first)
            first = v;
    }
    return first;
}

void mpc_tbl_clear(int adapter)
{
    mpc_t *c = mpc_of(adapter);
    for (uint32_t i = 0; i < MPC_TBL_ENTRIES; i++) {
        // Held packets are freed before the memset, which would lose the last pointers to them.
        // All three tables must exist.
        if (c->ice_tbl[i].held)
            freemsg(c->ice_tbl[i].held);
        if (c->ece_tbl[i].held)
            freemsg(c->ece_tbl[i].held);
    }
    memset(c->ice_tbl, 0, MPC_TBL_ENTRIES * sizeof(mpc_ice_t));
    memset(c->ece_tbl, 0, MPC_TBL_ENTRIES * sizeof(mpc_ece_t));
    memset(c->mpc_atm_tbl, 0, MPC_TBL_ENTRIES * sizeof(mpc_atm_t));
    /* VCCs still pointing at the cleared table are the daemon's to drop */
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (sc->vcc_tbl)
        for (uint32_t vci = 0; vci <= atm_vcc_walk_max(adapter); vci++)
            if (sc->vcc_tbl[vci].vcc_type == VCC_MPOA) {
                // The VCC entries stay; a null atm_ent makes a later mpc_remove_vcc return at once
                // instead of following a stale pointer.
                sc->vcc_tbl[vci].atm_ent = nullptr;
                sc->vcc_tbl[vci].vcc_next = nullptr;
            }
}
