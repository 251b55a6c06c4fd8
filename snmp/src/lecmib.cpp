/*
 * LAN Emulation Client MIB: every value read afresh from the module with the
 * class 0x17 requests, static LE_ARP entries added and deleted by Sets, and
 * the follower that starts and stops LECs as their interfaces go up and down.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <list>

#include "mibagent.h"

namespace
{

// A row being put together by Sets. set_learp runs once per binding, so the address and the status
// arrive in separate calls and are kept here until the status asks for an action.
struct learp_pending {
    int ppa;
    uint8_t mac[6];
    uint8_t atm[20];
    int etype;
    int rowstatus;
};
// One list per PPA. Pointers to list elements stay valid while other records come and go, which
// lets find_pending hand them out.
std::list<learp_pending> pending_learp[MAX_PPA];
// Limits the pending records of the PPAs taken together, and separately the size of static_learp,
// so that Sets cannot grow memory without bound.
constexpr size_t kMaxPending = 1024;
// Sum of the lengths of the pending_learp lists. find_pending and drop_pending must keep it in
// step with each insertion and removal.
size_t npending;

/* The static entries added here, with the address each was given: when the
 * entry's call fails the module drops its binding, and the row is then read
 * (and destroyed) with this address. A record goes with its entry. */
struct learp_static {
    int ppa;
    uint8_t mac[6];
    uint8_t atm[20];
};
std::list<learp_static> static_learp;
constexpr uint32_t kStaticEntryType = 2; /* the ATM entry a static add makes places the call */
constexpr int kUnbound = 125;            /* the module's answer for an entry without a binding */

u_char *ret_long(long v, size_t *len)
{
    // The result points at shared storage, so it must be used before another handler runs.
    long_return = v;
    *len = sizeof(long);
    return reinterpret_cast<u_char *>(&long_return);
}

u_char *ret_bytes(const void *p, size_t n, size_t *len)
{
    // Copies into a shared buffer without a length check. The longest value passed in this file is
    // the 48 characters of read_text.
    memcpy(return_buf, p, n);
    *len = n;
    return return_buf;
}

// Testing for more than 0 turns away both the -1 of Lec2ifIndex and the 0 the array holds before
// its first run. The range test comes first, so an out-of-range PPA does not index the array.
bool has_if(int ppa) { return ppa >= 0 && ppa < MAX_PPA && lecMapping[ppa] > 0; }

/* the PPA of a per-LEC instance, or -1 */
int lec_instance(mib_var *vp, oid *name, size_t *length, int exact)
{
    // PPAs are offered in ascending order, so in a GetNext the first one accepted is the successor
    // of the requested name.
    for (int p = 0; p < active_lec_interfaces && p < MAX_PPA; p++) {
        if (!has_if(p))
            continue;
        oid idx = static_cast<oid>(p);
        if (mib_instance(vp, name, length, exact, &idx, 1))
            return p;
    }
    return -1;
}

u_char *int_or_err(int v, size_t *len)
{
    if (v < 0) {
        // gen_err together with a null result marks a failed read, as opposed to an instance that
        // does not exist.
        gen_err = 1;
        return nullptr;
    }
    return ret_long(v, len);
}

u_char *read_int(int ppa, int type, int width, size_t *len)
{
    long v;
    if (get_lec_int(ppa, type, width, &v) < 0) {
        gen_err = 1;
        return nullptr;
    }
    return ret_long(v, len);
}

u_char *read_addr(int ppa, int type, size_t *len, bool err)
{
    uint8_t a[20];
    if (get_atm_address(ppa, type, a) < 0) {
        // With err false an unreadable address looks like a missing value instead of a general
        // error. The lecStatus columns use it that way.
        if (err)
            gen_err = 1;
        return nullptr;
    }
    return ret_bytes(a, 20, len);
}

u_char *read_text(int ppa, int type, size_t *len)
{
    // strlen below relies on the text being terminated; the terminator itself is not part of the
    // value.
    char t[49];
    if (get_lec_string(ppa, type, t) < 0) {
        gen_err = 1;
        return nullptr;
    }
    return ret_bytes(t, strlen(t), len);
}

learp_pending *find_pending(int ppa, const uint8_t *mac, bool create)
{
    // ppa indexes the array directly, so the caller has to check its range. A null result means
    // that the record is absent and was not to be created, or that the limit is reached.
    for (auto &r : pending_learp[ppa])
        if (memcmp(r.mac, mac, 6) == 0)
            return &r;
    if (!create || npending >= kMaxPending)
        return nullptr;
    learp_pending r = {};
    r.ppa = ppa;
    memcpy(r.mac, mac, 6);
    pending_learp[ppa].push_front(r);
    npending++;
    return &pending_learp[ppa].front();
}

learp_static *find_static(int ppa, const uint8_t *mac)
{
    for (auto &r : static_learp)
        if (r.ppa == ppa && memcmp(r.mac, mac, 6) == 0)
            return &r;
    return nullptr;
}

void keep_static(int ppa, const uint8_t *mac, const uint8_t *atm)
{
    // Adding the same MAC again on the same PPA replaces the address and makes no second record.
    // Past the limit the address is not remembered, so the row can no longer be read once its
    // binding is lost.
    learp_static *r = find_static(ppa, mac);
    if (!r) {
        if (static_learp.size() >= kMaxPending)
            return;
        static_learp.push_back({ppa, {}, {}});
        r = &static_learp.back();
        memcpy(r->mac, mac, 6);
    }
    memcpy(r->atm, atm, 20);
}

void drop_static(int ppa, const uint8_t *mac)
{
    static_learp.remove_if([&](const learp_static &r) { return r.ppa == ppa && memcmp(r.mac, mac, 6) == 0; });
}

/* the entry of (ppa, mac) read afresh: 0 with its address and type; an entry
 * without a binding that was added here answers with the address it was given;
 * -1 when there is no such row */
int read_row(int ppa, const uint8_t *mac, uint8_t *atm, uint32_t *et)
{
    // get_learp_entry takes its key through writable pointers, so it works on copies and the
    // caller's key stays intact. Mode 0 asks for this very entry; walked_row uses mode 1 to step
    // to the next.
    int p = ppa, st = 0;
    uint8_t m[6];
    memcpy(m, mac, 6);
    if (get_learp_entry(&p, m, 0, atm, et, &st) > 0)
        return 0;
    // Both conditions are needed: without a record there is no address to answer with, and a
    // status other than kUnbound means that the entry itself no longer exists.
    learp_static *r = find_static(ppa, mac);
    if (r && st == kUnbound) {
        memcpy(atm, r->atm, 20);
        *et = kStaticEntryType;
        return 0;
    }
    if (r && st != kUnbound)
        drop_static(ppa, mac); /* gone from the cache */
    return -1;
}

void drop_pending(int ppa, const uint8_t *mac)
{
    for (auto it = pending_learp[ppa].begin(); it != pending_learp[ppa].end(); ++it)
        if (memcmp(it->mac, mac, 6) == 0) {
            pending_learp[ppa].erase(it);
            // The iterator is invalid after erase, so the function leaves at once. There is at
            // most one record for a MAC, because find_pending looks before it inserts.
            npending--;
            return;
        }
}

int set_learp(SNMP_variable *b)
{
    /* lecIndex is sub-identifier 15 (from 1), the MAC the six after it */
    if (b->name_length <= 15 || b->name[14] > 255 || b->name_length < 21)
        return SNMP_ERR_NOSUCHNAME;
    // A full name has 21 sub-identifiers: 13 of prefix, the column at [13], the PPA at [14] and
    // the MAC at [15] to [20]. The length test above must come before these reads.
    int col = static_cast<int>(b->name[13]);
    int ppa = static_cast<int>(b->name[14]);
    uint8_t mac[6];
    for (int i = 0; i < 6; i++) {
        if (b->name[15 + i] > 255)
            return SNMP_ERR_NOSUCHNAME;
        mac[i] = static_cast<uint8_t>(b->name[15 + i]);
    }
    // A longer name is refused too, since the extra sub-identifiers would name a different
    // instance.
    bool len21 = b->name_length == 21;
    /* check the binding before any record is made */
    switch (col) {
    case 4:
    case 5:
        if (b->type != ASN_INTEGER || !len21 || !b->val.integer)
            return SNMP_ERR_NOSUCHNAME;
        // Column 4 takes 1 to 5; column 5 takes the RowStatus values 1 to 6.
        if (*b->val.integer < 1 || *b->val.integer > (col == 4 ? 5 : 6))
            return SNMP_ERR_BADVALUE;
        break;
    case 2:
        if (b->type != ASN_OCTET_STR || !len21 || b->val_len != 20)
            return SNMP_ERR_NOSUCHNAME;
        break;
    default:
        return SNMP_ERR_NOSUCHNAME;
    }
    // Made after the checks, so a refused binding takes up no pending record.
    learp_pending *r = find_pending(ppa, mac, true);
    if (!r) {
        printf("gen failure\n");
        return SNMP_ERR_GENERR;
    }
    if (col == 4)
        r->etype = static_cast<int>(*b->val.integer);
    else if (col == 5)
        r->rowstatus = static_cast<int>(*b->val.integer);
    else
        memcpy(r->atm, b->val.string, 20);
    if (col != 2)
        printf("valuein set_learp = %ld\n", *b->val.integer);
    // Tests the stored status, not the column just set. An address alone leaves the status at 0
    // and is simply kept; a following status of 4 then adds the entry. The address has to come
    // first, because 1 and 4 act at once with what is stored. If the add fails the record stays,
    // so setting the address again retries it.
    switch (r->rowstatus) {
    case 1:
    case 4:
        if (set_learp_entry(ppa, mac, r->atm, 1) < 0)
            return SNMP_ERR_GENERR;
        // Must come before drop_pending: r->atm lies inside the record which that call frees.
        keep_static(ppa, mac, r->atm);
        drop_pending(ppa, mac);
        return 0;
    case 6: {
        uint8_t atm[20];
        uint32_t et;
        // The delete needs the address as well as the MAC. read_row supplies it even for an entry
        // that has lost its binding, so such a row can still be destroyed.
        if (read_row(ppa, mac, atm, &et) < 0)
            return SNMP_ERR_NOSUCHNAME;
        set_learp_entry(ppa, mac, atm, 2);
        drop_static(ppa, mac);
        drop_pending(ppa, mac);
        return 0;
    }
    // Other status values are kept in the record and cause no call to the module.
    default:
        return 0;
    }
}

} // namespace

u_char *var_lecConfig(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // These two columns have no value, so they are turned away before an instance is looked for.
    if (vp->magic == 1 || vp->magic == 19)
        return nullptr;
    int p = lec_instance(vp, name, length, exact);
    if (p < 0)
        return nullptr;
    switch (vp->magic) {
    case 2: {
        int v = get_lec_rowstatus(p);
        if (v < 0)
            printf("LECROWSTATUS: get_lec_rowstatus returned %d\n", v);
        return int_or_err(v, len);
    }
    case 3:
        return ret_bytes(" ", 1, len);
    case 4:
        return int_or_err(get_lec_configmode(p), len);
    case 5:
        return int_or_err(get_lec_lantype(p, 3), len);
    case 6:
        return int_or_err(get_lec_maxdatafrsz(p, 4), len);
    case 7:
        return read_text(p, 5, len);
    case 8:
        return read_addr(p, 6, len, true);
    case 15:
        // Follows the same column-plus-one request number as the default case, but with width 2
        // instead of 4.
        return read_int(p, 16, 2, len);
    case 20:
        return ret_long(1, len);
    case 21:
    case 22:
    case 23:
        return read_int(p, static_cast<int>(vp->magic) + 1, 4, len);
    default: /* 9-18 except 15: lecControlTimeout .. lecPathSwitchingDelay */
        // The request number is the column plus one: column 9 sends request 10, column 18 sends
        // 19.
        return read_int(p, static_cast<int>(vp->magic) + 1, 4, len);
    }
}

u_char *var_lecStatus(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int p = lec_instance(vp, name, length, exact);
    if (p < 0)
        return nullptr;
    switch (vp->magic) {
    case 1:
        // Turns the PPA of the instance into its ifIndex; var_lecMapping does the reverse.
        return ret_long(lecMapping[p], len);
    case 2:
        // An address that cannot be read is answered as no value here, whereas var_lecConfig
        // reports a general error.
        return read_addr(p, 25, len, false);
    case 3:
        return read_int(p, 26, 2, len);
    case 4:
        return int_or_err(get_lec_state(p, 39), len);
    case 5:
        return int_or_err(get_lastfailure_respcode(p), len);
    case 6:
        return int_or_err(get_lec_state(p, 28), len);
    case 7:
    case 8:
        return ret_long(1, len);
    case 9:
        return int_or_err(get_topo_chng(p), len);
    case 10:
        return read_addr(p, 49, len, false);
    case 11:
        return read_int(p, 30, 4, len);
    case 12:
        return int_or_err(get_lec_lantype(p, 2), len);
    case 13:
        return int_or_err(get_lec_maxdatafrsz(p, 7), len);
    case 14:
        return read_text(p, 8, len);
    case 15:
        return read_addr(p, 9, len, false);
    case 16:
        return int_or_err(get_lec_proxyclient(p), len);
    }
    return nullptr;
}

u_char *var_lecMapping(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // The instance is the ifIndex and the value is the PPA, so the outer loop runs over ifIndex to
    // keep the rows ascending. With lecMapping[0] = 9 and lecMapping[5] = 7, row 7 (value 5) comes
    // before row 9 (value 0).
    for (int i = 1; i <= ifinterfaces; i++)
        for (int p = 0; p < MAX_PPA; p++) {
            if (lecMapping[p] != i)
                continue;
            oid idx = static_cast<oid>(i);
            if (mib_instance(vp, name, length, exact, &idx, 1))
                return ret_long(p, len);
        }
    return nullptr;
}

u_char *var_lecStatistics(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int p = lec_instance(vp, name, length, exact);
    if (p < 0)
        return nullptr;
    long v;
    // Column 1 sends request 32, column 2 sends 33 and so on. A failed read gives no value and
    // does not set gen_err.
    if (get_lec_int(p, 31 + static_cast<int>(vp->magic), 4, &v) < 0)
        return nullptr;
    return ret_long(v, len);
}

u_char *var_lecServervcc(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int p = lec_instance(vp, name, length, exact);
    if (p < 0)
        return nullptr;
    // The columns come in groups of three: the ifIndex, a constant 0, and a number read from the
    // module. Column 3 reads request 40 + 2 / 3 = 40, column 6 reads 40 + 5 / 3 = 41.
    int k = static_cast<int>(vp->magic - 1) % 3;
    if (k == 0)
        return ret_long(lecMapping[p], len);
    if (k == 1)
        return ret_long(0, len);
    return read_int(p, 40 + static_cast<int>(vp->magic - 1) / 3, 2, len);
}

u_char *var_lecAtmaddr(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    if (vp->magic != 2)
        return nullptr;
    for (int p = 0; p < active_lec_interfaces && p < MAX_PPA; p++) {
        if (!has_if(p))
            continue;
        uint8_t a[20];
        if (get_atm_address(p, 46, a) < 0)
            return nullptr;
        // The instance is the PPA, the length 20 and the twenty address bytes, one sub-identifier
        // each: 22 in all. The length is there because SNMP puts it before a variable-length
        // string in an index.
        oid idx[22];
        idx[0] = static_cast<oid>(p);
        idx[1] = 20;
        for (int i = 0; i < 20; i++)
            idx[2 + i] = a[i];
        // A client in state 1 answers 2; other results of get_lec_state answer 1.
        if (mib_instance(vp, name, length, exact, idx, 22))
            return ret_long(get_lec_state(p, 39) == 1 ? 2 : 1, len);
    }
    return nullptr;
}

u_char *var_lecMacaddr(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    if (vp->magic != 2)
        return nullptr;
    for (int p = 0; p < active_lec_interfaces && p < MAX_PPA; p++) {
        if (!has_if(p))
            continue;
        uint8_t m[6];
        // A client whose MAC cannot be read has no index to offer, so it is left out and the
        // search goes on.
        if (get_mac_address(p, m) < 0)
            continue;
        // A MAC has a fixed length, so no length sub-identifier precedes it: the PPA plus six
        // bytes make 7.
        oid idx[7];
        idx[0] = static_cast<oid>(p);
        for (int i = 0; i < 6; i++)
            idx[1 + i] = m[i];
        if (mib_instance(vp, name, length, exact, idx, 7))
            return read_addr(p, 25, len, true);
    }
    return nullptr;
}

// The table has no rows, so a Get finds nothing and a GetNext passes on.
u_char *var_lecRD(mib_var *, oid *, size_t *, int, size_t *, WriteMethod **) { return nullptr; }

namespace
{

// A candidate row with its key in two forms: ppa and mac for calls to the module, idx for
// comparison with requested names. set_row fills both so that they agree.
struct arp_row {
    int ppa;
    uint8_t mac[6];
    uint8_t atm[20];
    oid idx[7];
};

void set_row(arp_row *r, int ppa, const uint8_t *mac, const uint8_t *atm)
{
    r->ppa = ppa;
    memcpy(r->mac, mac, 6);
    memcpy(r->atm, atm, 20);
    r->idx[0] = static_cast<oid>(ppa);
    for (int i = 0; i < 6; i++)
        r->idx[1 + i] = mac[i];
}

/* does the row answer the request (the same instance in a Get, one after it in a GetNext)? */
bool row_answers(mib_var *vp, const oid *name, size_t length, int exact, const arp_row &r)
{
    // mib_instance may rewrite the name it is given. The test runs on a copy so that the caller's
    // request stays unchanged for the next candidate; the 32 extra elements leave room for a
    // longer instance.
    oid n[MIB_NAMEMAX + 32];
    size_t l = length < MIB_NAMEMAX ? length : MIB_NAMEMAX;
    memcpy(n, name, l * sizeof(oid));
    return mib_instance(vp, n, &l, exact, r.idx, 7);
}

/* the first row of the module's walk that answers the request */
bool walked_row(mib_var *vp, oid *name, size_t *length, int exact, arp_row *out)
{
    // The walk restarts at PPA 0 for every request and keeps no position between requests, so
    // reading a whole table costs time that grows with the square of its size.
    int ppa = 0;
    uint8_t mac[6] = {};
    // Bounds the walk should the module keep returning entries without reaching an end.
    for (int guard = 0; guard < 100000; guard++) {
        while (ppa < MAX_PPA && !has_if(ppa)) {
            ppa++;
            // The MAC is the walk's position within one LEC, so it goes back to zero when the walk
            // moves to another PPA.
            memset(mac, 0, 6);
        }
        if (ppa >= MAX_PPA || ppa >= active_lec_interfaces)
            return false;
        int p = ppa;
        uint8_t atm[20];
        uint32_t et;
        if (get_learp_entry(&p, mac, 1, atm, &et) < 0)
            return false;
        printf("lecIndex value in get_learp= %d\n", p);
        // The module may pass on to a later PPA by itself, in which case mac already belongs to
        // that PPA. If the new PPA has no interface, the loop's start skips ahead and clears mac.
        if (p != ppa) {
            if (p < ppa)
                return false; /* no progress */
            ppa = p;
            if (!has_if(ppa))
                continue;
        }
        set_row(out, ppa, mac, atm);
        if (row_answers(vp, name, *length, exact, *out))
            return true;
    }
    return false;
}

/* the static rows added here whose entry lost its binding: the module's walk
 * passes over them; the first one that answers the request and comes before
 * `have` (when given) */
bool unbound_row(mib_var *vp, oid *name, size_t *length, int exact, const arp_row *have, arp_row *out)
{
    bool found = false;
    // static_learp is in the order of adding, not of index, so the whole list is scanned while the
    // best row shrinks. With have at PPA 4 and unbound entries at PPA 3 and then PPA 2, out is
    // first the row of 3 and then that of 2.
    for (auto it = static_learp.begin(); it != static_learp.end();) {
        arp_row r;
        set_row(&r, it->ppa, it->mac, it->atm);
        const oid *best = found ? out->idx : have ? have->idx : nullptr;
        // These tests need no call to the module, so they come before the read below. An index
        // equal to the best one is passed over as well.
        if (!has_if(r.ppa) || !row_answers(vp, name, *length, exact, r) || (best && compare(r.idx, 7, best, 7) >= 0)) {
            ++it;
            continue;
        }
        int p = r.ppa, st = 0;
        uint8_t m[6], atm[20];
        uint32_t et;
        memcpy(m, r.mac, 6);
        if (get_learp_entry(&p, m, 0, atm, &et, &st) > 0) {
            ++it; /* bound: a row of the walk */
            // Skipped here because walked_row finds bound entries itself; this function supplies
            // just the ones missing there.
            continue;
        }
        if (st != kUnbound) {
            // erase returns the following element, so the iterator must not be advanced again.
            it = static_learp.erase(it); /* gone from the cache */
            continue;
        }
        *out = r;
        found = true;
        ++it;
    }
    return found;
}

} // namespace

u_char *var_lecArptbl(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **wm)
{
    // Length of the column's own name, without the index sub-identifiers.
    size_t base = static_cast<size_t>(vp->namelen - vp->nindex);
    // Done before the row is looked up, since a Set that creates a row names an instance that does
    // not exist yet.
    if ((vp->magic == 2 || vp->magic >= 4) && exact && *length > base && compare(name, base, vp->name, base) == 0)
        *wm = set_learp; /* a Set of this column, existing row or not */
    if (vp->magic == 1)
        return nullptr;
    arp_row walked, unbound, *row = nullptr;
    if (walked_row(vp, name, length, exact, &walked))
        row = &walked;
    // Both sources are asked for their first matching row. unbound_row compares against the walked
    // one, so the lower index wins and a GetNext stays in order.
    if (unbound_row(vp, name, length, exact, row, &unbound))
        row = &unbound;
    // The searches worked on copies of the name; this call applies the chosen row to the caller's
    // name and length.
    if (!row || !mib_instance(vp, name, length, exact, row->idx, 7))
        return nullptr;
    if (vp->magic == 2)
        return ret_bytes(row->atm, 20, len);
    uint8_t atm[20];
    uint32_t et;
    // Reads the entry again for its type. It may have gone since the search, which is then a
    // general error. An unbound static row comes back with type 2 and so answers 2 in columns 3
    // and 4.
    if (read_row(row->ppa, row->mac, atm, &et) < 0) {
        gen_err = 1;
        return nullptr;
    }
    // Entry types 1, 2, 3 and 8 answer 2, the others 1.
    if (vp->magic == 3)
        return ret_long((et == 1 || et == 2 || et == 3 || et == 8) ? 2 : 1, len);
    // Entry type 1 answers 3, the others 2.
    if (vp->magic == 4)
        return ret_long(et == 1 ? 3 : 2, len);
    return ret_long(1, len);
}

u_char *var_lecArpRDtbl(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    if (vp->magic < 3)
        return nullptr;
    for (int ppa = 0; ppa < active_lec_interfaces && ppa < MAX_PPA; ppa++) {
        if (!has_if(ppa))
            continue;
        int p = ppa;
        // Mode 1 asks for the entry after this key. The two words come back as the second and
        // third sub-identifiers of the instance, after the PPA.
        uint32_t w[2] = {0, 0};
        uint8_t atm[20];
        uint32_t et;
        if (get_learpRD_entry(&p, w, 1, atm, &et) < 0) {
            /* none left (no token-ring LEC, or no route descriptor): a walk ends here */
            if (exact)
                gen_err = 1;
            return nullptr;
        }
        oid idx[3] = {static_cast<oid>(ppa), w[0], w[1]};
        if (!mib_instance(vp, name, length, exact, idx, 3))
            continue;
        if (vp->magic == 3)
            return ret_bytes(atm, 20, len);
        return ret_long(vp->magic == 4 ? static_cast<long>(et) : 1, len);
    }
    return nullptr;
}

void lec_Timefunc(void)
{
    // Overwritten in full by get_ifadminstatus on each call, so nothing carries over from the
    // previous one.
    static int status[MAX_PPA];
    get_ifadminstatus(status);
    printf("number of active_lec_interfaces = %d\n", active_lec_interfaces);
    for (int p = 0; p < active_lec_interfaces && p < MAX_PPA; p++) {
        if (!has_if(p))
            continue;
        // Acts on a change alone: the interface is up now and was last recorded as down.
        // laststatus is updated only when lec_modify_status succeeds, so a failed change is tried
        // again on the next call.
        if (status[p] == 1 && laststatus[p] == 2) {
            printf("status now to be modified to up\n");
            if (lec_modify_status(p, 1) > 0) {
                laststatus[p] = 1;
                printf("lec successfully made up\n");
            } else {
                printf("cannot modify status\n");
            }
        } else if (status[p] == 2 && laststatus[p] == 1) {
            printf("status now to be modified to down\n");
            if (lec_modify_status(p, 2) > 0) {
                laststatus[p] = 2;
                printf("lec successfully made down\n");
            } else {
                printf("cannot modify status\n");
            }
        }
    }
}
