/*
 * The two address tables of the Classical IP interface (ATM table per remote
 * ATM address with its VCC list, ATMARP table per IPv4 address), their
 * open-addressing hash with a growing probe limit, the life of their entries
 * and the one-minute ageing of entries and idle SVCs. All under the adapter lock.
 */
#include "clip.h"
#include "mpc_oa.h"

// Looks up, creates, ages and frees the entries that lead from an IPv4 address to a remote ATM
// address and its VCCs. An ATMARP entry points at its ATM entry through atm_ptr, and the ATM entry
// heads a list of VCCs chained by vcc_next. There is no link back, so the ATMARP entries of an ATM
// entry are found by scanning the table for that pointer. clip_age drives the ageing and, with
// srv_role 0, runs the idle countdown first. The ATM table pointer is tested again after
// clip_release_req, as the table may be gone by then.
uint32_t clip_now(void) { return static_cast<uint32_t>(lbolt / (hz / 10)); }

// Shifts make the result independent of the CPU's byte order: 0x0A000001 gives 10, 0, 0, 1.
void clip_ip_bytes(uint32_t ip, uint8_t *out)
{
    out[0] = static_cast<uint8_t>(ip >> 24);
    out[1] = static_cast<uint8_t>(ip >> 16);
    out[2] = static_cast<uint8_t>(ip >> 8);
    out[3] = static_cast<uint8_t>(ip);
}

void clip_key(const uint8_t *ip4, uint8_t *key)
{
    key[0] = key[1] = 0;
    memcpy(key + 2, ip4, 4);
}

/* ---- ATM table ---- */

static int atm_used(const void *e) { return static_cast<const clip_atm_t *>(e)->atm_addr[0] != 0; }
static int atm_match(const void *e, const void *addr)
{
    return memcmp(static_cast<const clip_atm_t *>(e)->atm_addr, addr, 20) == 0;
}
static oa_tbl_t atm_oa(clip_t *c)
{
    return oa_tbl_t{c->ip_atm_tbl,        sizeof(clip_atm_t), CLIP_TBL_ENTRIES, &c->ip_atm_bkt,
                    CLIP_FIRST_CALL_SLOT, atm_used,           atm_match};
}

clip_atm_t *clip_atm_find(int adapter, const uint8_t *addr)
{
    // The hash comes from bytes 16 to 19 of the address; clip_atm_findnew has to start from the
    // same slot or its entries would not be found here.
    oa_tbl_t t = atm_oa(clip_of(adapter));
    return static_cast<clip_atm_t *>(oa_find(&t, oa_be32(addr + 16) % CLIP_TBL_ENTRIES, addr));
}

// Returns 1 for an existing entry, 2 for a new one with just the address filled in, and 0 with
// *out null when there is no table or no free slot.
int clip_atm_findnew(int adapter, const uint8_t *addr, clip_atm_t **out)
{
    clip_t *c = clip_of(adapter);
    *out = nullptr;
    if (!c->ip_atm_tbl)
        return 0;
    if ((*out = clip_atm_find(adapter, addr)) != nullptr)
        return 1;
    oa_tbl_t t = atm_oa(c);
    if ((*out = static_cast<clip_atm_t *>(oa_new(&t, oa_be32(addr + 16) % CLIP_TBL_ENTRIES))) != nullptr) {
        memcpy((*out)->atm_addr, addr, 20);
        return 2;
    }
    cmn_err(CE_WARN, "clip_findnew: Unable to allocate a ATM Entry %s", clip_atmaddrstring(addr));
    cmn_err(CE_WARN, "clip_newhash%1d: cannot find a connection to release", adapter);
    // A full table shuts the interface down rather than failing this one lookup, so after a 0 the
    // caller should not go on with entries it held before.
    clip_terminate(adapter);
    return 0;
}

// Zeroing clears atm_addr[0], which is what atm_used tests, so the slot is free at once. VCCs and
// ATMARP entries that still point here are not touched; the caller deals with them first.
void clip_atm_free(clip_atm_t *a) { *a = clip_atm_t{}; }

uint32_t clip_atm_index(int adapter, const clip_atm_t *a)
{
    return static_cast<uint32_t>(a - clip_of(adapter)->ip_atm_tbl);
}

// Appends at the tail, so a->vcc stays the VCC that was added first. v must not be on the list
// already: clearing its vcc_next would cut the list and then link v to itself.
void clip_atm_add_vcc(clip_atm_t *a, atm_vcc_t *v)
{
    v->vcc_next = nullptr;
    atm_vcc_t **pp = &a->vcc;
    while (*pp)
        pp = &(*pp)->vcc_next;
    *pp = v;
}

void clip_atm_unlink_vcc(clip_atm_t *a, atm_vcc_t *v)
{
    for (atm_vcc_t **pp = &a->vcc; *pp; pp = &(*pp)->vcc_next)
        if (*pp == v) {
            *pp = v->vcc_next;
            break;
        }
    v->vcc_next = nullptr;
}

// The entry is wiped but not unlinked, so a caller takes v off its ATM entry's list first or
// clears that table afterwards. The vci is saved because the wipe erases it.
void clip_vcc_drop(int adapter, atm_vcc_t *v)
{
    uint32_t vci = v->vci;
    *v = atm_vcc_t{};
    if (vci)
        aal_close_vc(adapter, vci);
}

/* ---- ATMARP table ---- */

static int ipmac_used(const void *e) { return static_cast<const ipmac_t *>(e)->state != IPMAC_EMPTY; }
static int ipmac_match(const void *e, const void *key)
{
    return memcmp(static_cast<const ipmac_t *>(e)->key, key, 6) == 0;
}
static oa_tbl_t ipmac_oa(clip_t *c)
{
    return oa_tbl_t{c->ip_mac_tbl, sizeof(ipmac_t), CLIP_TBL_ENTRIES, &c->ip_mac_bkt, 0, ipmac_used, ipmac_match};
}

ipmac_t *ipmac_find(int adapter, const uint8_t *key)
{
    oa_tbl_t t = ipmac_oa(clip_of(adapter));
    return static_cast<ipmac_t *>(oa_find(&t, oa_be32(key + 2) % CLIP_TBL_ENTRIES, key));
}

ipmac_t *ipmac_find_ip(int adapter, uint32_t ip_host)
{
    uint8_t ip[4], key[6];
    clip_ip_bytes(ip_host, ip);
    clip_key(ip, key);
    return ipmac_find(adapter, key);
}

// Returns 0, 1 or 2 as clip_atm_findnew does, but a full table only fails the call. A new entry
// still has state IPMAC_EMPTY and so counts as unused: the caller must set a state before the next
// insertion, or the slot can be given out again.
int ipmac_findnew(int adapter, const uint8_t *key, ipmac_t **out)
{
    clip_t *c = clip_of(adapter);
    ipmac_t *t = c->ip_mac_tbl;
    *out = nullptr;
    if (!t)
        return 0;
    if ((*out = ipmac_find(adapter, key)) != nullptr)
        return 1;
    oa_tbl_t ot = ipmac_oa(c);
    ipmac_t *e = static_cast<ipmac_t *>(oa_new(&ot, oa_be32(key + 2) % CLIP_TBL_ENTRIES));
    if (e) {
        memcpy(e->key, key, 6);
        e->stamp = clip_now();
        e->minutes = c->arp_timeout;
        CSTAT(adapter, CS_ARP_ENTRIES)++;
        *out = e;
        return 2;
    }
    cmn_err(CE_WARN, "ipmac_findnew: Unable to allocate a MAC Entry %x:%x:%x:%x:%x:%x", key[0], key[1], key[2], key[3],
            key[4], key[5]);
    cmn_err(CE_WARN, "ipmac_newhash%1d: no entry for addr", adapter);
    return 0;
}

// Drops the entry's held packet with it. The entry count goes down unconditionally, so this must
// run once per entry that ipmac_findnew counted.
void ipmac_free(int adapter, ipmac_t *m)
{
    if (m->held)
        freemsg(m->held);
    *m = ipmac_t{};
    CSTAT(adapter, CS_ARP_ENTRIES)--;
}

// PVC entries fail this test, which keeps them out of ageing, release and termination.
static int ipmac_svc_in_use(const ipmac_t *m) { return m->state != IPMAC_EMPTY && !(m->flags & IPMAC_PVC); }

void ipmac_conn_made(int adapter, clip_atm_t *a)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_CONN_MADE)++;
    if (!c->ip_mac_tbl)
        return;
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        ipmac_t *m = &c->ip_mac_tbl[i];
        if (!ipmac_svc_in_use(m) || m->atm_ptr != a)
            continue;
        m->state = IPMAC_ACTIVE;
        m->minutes = c->arp_timeout;
        // The packet is taken off the entry before it is sent, so that a later ipmac_free cannot
        // free a message already handed on.
        if (m->held && a->vcc) {
            mblk_t *p = m->held;
            m->held = nullptr;
            clip_send_on(adapter, a->vcc, p);
        }
    }
}

// Matches on the pointer, so it has to run before the slot behind a is reused for another address.
void ipmac_release_conn(int adapter, clip_atm_t *a)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_RELEASE_CONN)++;
    if (!c->ip_mac_tbl)
        return;
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        ipmac_t *m = &c->ip_mac_tbl[i];
        if (ipmac_svc_in_use(m) && m->atm_ptr == a)
            ipmac_free(adapter, m);
    }
}

void ipmac_terminate(int adapter)
{
    clip_t *c = clip_of(adapter);
    if (!c->ip_mac_tbl)
        return;
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++)
        if (ipmac_svc_in_use(&c->ip_mac_tbl[i]))
            ipmac_free(adapter, &c->ip_mac_tbl[i]);
}

static int is_own_server_entry(const clip_t *c, const clip_atm_t *a)
{
    return c->srv_role == 1 && memcmp(a->atm_addr, c->srv_atm_addr, 20) == 0;
}

void ip_atm_terminate(int adapter)
{
    clip_t *c = clip_of(adapter);
    for (uint32_t i = 0; i < CLIP_TBL_ENTRIES && c->ip_atm_tbl; i++) {
        clip_atm_t *a = &c->ip_atm_tbl[i];
        if (!atm_used(a))
            continue;
        // With no VCC there is no connection id to quote, so the release names the table index
        // alone, with id 0. The server's own entry is kept here as it has no call to release.
        if (!a->vcc) {
            if (is_own_server_entry(c, a))
                continue;
            clip_release_req(adapter, i, 0, 31, 0);
            if (!c->ip_atm_tbl)
                return;
        }
        while (a->vcc) {
            atm_vcc_t *v = a->vcc;
            // The list head moves on, and the ids are copied, before clip_vcc_drop zeroes v
            // together with its vcc_next.
            a->vcc = v->vcc_next;
            uint32_t daemon_id = v->conn_id;
            uint16_t callword = static_cast<uint16_t>(v->epref);
            clip_vcc_drop(adapter, v); /* the VC is closed at the driver as well */
            clip_release_req(adapter, i, daemon_id, 31, callword);
            if (!c->ip_atm_tbl)
                return;
        }
        clip_atm_free(a);
    }
}

// Leaves the VCC lists of the ATM entries pointing at wiped VCCs; clipreinit clears the ATM table
// straight afterwards.
void clip_svc_vcc_free(int adapter)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl)
        return;
    uint32_t max = atm_vcc_walk_max(adapter);
    for (uint32_t i = 0; i <= max; i++)
        if (tbl[i].vci && (tbl[i].vcc_type == VC_1577_LLC || tbl[i].vcc_type == VC_1577_NULL))
            clip_vcc_drop(adapter, &tbl[i]);
}

void clipreinit(int adapter)
{
    clip_t *c = clip_of(adapter);
    /* the SVCs' VCC entries go too: their connection ids are gone, so no release would ever free them */
    clip_svc_vcc_free(adapter);
    if (c->ip_atm_tbl)
        memset(c->ip_atm_tbl, 0, CLIP_TBL_ENTRIES * sizeof(clip_atm_t));
    c->ip_atm_bkt = CLIP_DFLT_BKT;
}

void clip_idle_countdown(int adapter)
{
    clip_t *c = clip_of(adapter);
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl)
        return;
    uint32_t max = atm_vcc_walk_max(adapter);
    for (uint32_t i = 0; i <= max; i++) {
        atm_vcc_t *v = &tbl[i];
        if (!v->vci || !v->atm_ent || v->vcc_type != VC_1577_LLC || v->vci == c->srv_vci)
            continue;
        // A count of 2 drops to 1 and the VCC stays; a count of 1 drops to 0 and it is released in
        // this same pass, as is one already at 0.
        if (v->idle_cnt > 0)
            v->idle_cnt--;
        if (v->idle_cnt > 0)
            continue;
        auto *a = static_cast<clip_atm_t *>(v->atm_ent);
        uint32_t idx = clip_atm_index(adapter, a);
        uint32_t daemon_id = v->conn_id;
        uint16_t callword = static_cast<uint16_t>(v->epref);
        clip_atm_unlink_vcc(a, v);
        clip_vcc_drop(adapter, v);
        // When the last VCC goes, the ATMARP entries are released first, while a still identifies
        // them, and the ATM entry after that.
        if (!a->vcc) {
            ipmac_release_conn(adapter, a);
            clip_atm_free(a);
        }
        // Comes last so that the tables are consistent when the release goes out; idx and the ids
        // were saved because their sources are wiped by now.
        clip_release_req(adapter, idx, daemon_id, 31, callword);
        if (!c->ip_atm_tbl)
            return;
    }
}

void clip_age(int adapter)
{
    clip_t *c = clip_of(adapter);
    if (c->state != CLIP_ST_READY || !c->ip_mac_tbl)
        return;
    if (c->srv_role == 0)
        clip_idle_countdown(adapter);
    for (int i = 0; i < CLIP_TBL_ENTRIES && c->ip_mac_tbl; i++) {
        ipmac_t *m = &c->ip_mac_tbl[i];
        if (!ipmac_svc_in_use(m))
            continue;
        if (m->minutes > 0)
            m->minutes--;
        auto *a = static_cast<clip_atm_t *>(m->atm_ptr);
        if (c->srv_role == 0) {
            // With a count of 3, this pass makes it 2 and sends an ARP request, the next makes it
            // 1 and sends another, and the third makes it 0 and frees the entry unless the timer
            // was restarted. An entry without an ATM entry is freed whatever its count.
            if (m->minutes > 0 && a) {
                if (m->minutes <= 2) {
                    m->state = IPMAC_VERIFY;
                    clip_ARP_req_req(adapter, m);
                }
            } else {
                ipmac_free(adapter, m);
            }
            continue;
        }
        if (m->minutes == 0 || !a) {
            ipmac_free(adapter, m);
            continue;
        }
        // The entry for the server's own address renews itself. Others are asked by InARP over
        // their VCC, and without a VCC they just run out.
        if (m->minutes <= 2 && atm_used(a)) {
            if (memcmp(a->atm_addr, c->srv_atm_addr, 20) == 0) {
                m->minutes = c->arp_timeout;
            } else if (a->vcc) {
                m->state = IPMAC_VERIFY;
                clip_InARP_req(adapter, a);
            }
        }
    }
}
