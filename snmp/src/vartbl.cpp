/*
 * The five variable tables (173 served columns), the subtree directory in
 * ascending identifier order, and the per-binding processing of Get, GetNext
 * and Set shared by every MIB group.
 */
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "mibagent.h"

// Shared result storage for the handlers, overwritten by the next one that answers; processreq
// puts the value into the binding before it looks up another.
long long_return;
u_char return_buf[256];
// Raised by a handler whose data could not be read, because its null return alone means that no
// instance matched.
int gen_err;

// Filled once by build. The entries must ascend by prefix, since getStatPtr takes the first that
// fits.
mib_dir mib_directory[5];

namespace
{

// The directory keeps raw pointers into these vectors, so adding a row after build could leave it
// pointing at released storage.
std::vector<mib_var> sonet_tbl, ifstack_tbl, atom_tbl, trap_tbl, lec_tbl;

struct col {
    uint32_t n;
    u_char type;
    uint32_t acl;
};

// Appends one row per column: entry, column number, then nidx placeholder components that
// mib_instance later replaces with real index values.
void add(std::vector<mib_var> &t, std::initializer_list<oid> entry, int nidx, FindVarMethod *h,
         std::initializer_list<col> cols, const oid *placeholders = nullptr, int special_cols = 0)
{
    for (const col &c : cols) {
        mib_var v = {};
        size_t n = 0;
        for (oid o : entry)
            v.name[n++] = o;
        v.name[n++] = c.n;
        // The usual placeholder 255 sorts a row after names with smaller indexes, so getStatPtr
        // still calls the handler for them. Columns up to special_cols take their own
        // placeholders.
        for (int i = 0; i < nidx; i++)
            v.name[n++] = (placeholders && static_cast<int>(c.n) <= special_cols) ? placeholders[i] : 255;
        v.namelen = static_cast<u_char>(n);
        v.type = c.type;
        // Handlers tell their columns apart by this number.
        v.magic = c.n;
        v.acl = c.acl;
        v.findVar = h;
        v.nindex = static_cast<u_char>(nidx);
        t.push_back(v);
    }
}

std::vector<col> range(uint32_t from, uint32_t to, u_char type, uint32_t acl)
{
    std::vector<col> v;
    for (uint32_t i = from; i <= to; i++)
        v.push_back({i, type, acl});
    return v;
}

// Goes column by column because add takes an initializer list, which cannot be made from a vector
// at run time.
void add_cols(std::vector<mib_var> &t, std::initializer_list<oid> entry, int nidx, FindVarMethod *h,
              const std::vector<col> &cols)
{
    for (const col &c : cols)
        add(t, entry, nidx, h, {c});
}

/* columns from..to as INTEGER with one access, some of them of another type */
std::vector<col> cols(uint32_t from, uint32_t to, uint32_t acl,
                      std::initializer_list<std::pair<uint32_t, u_char>> types = {},
                      std::initializer_list<std::pair<uint32_t, uint32_t>> acls = {})
{
    // Starts with uniform columns and then overrides by column number: {{1, ACC_NA}} changes
    // column 1 and leaves the rest at acl.
    std::vector<col> v = range(from, to, ASN_INTEGER, acl);
    for (col &c : v) {
        for (auto t : types)
            if (t.first == c.n)
                c.type = t.second;
        for (auto a : acls)
            if (a.first == c.n)
                c.acl = a.second;
    }
    return v;
}

// These expand to bare comma lists, so that further components can follow them inside one braced
// identifier.
#define SONET 1, 3, 6, 1, 2, 1, 10, 39
#define ATOM  1, 3, 6, 1, 2, 1, 37, 1
#define LECM  1, 3, 6, 1, 4, 1, 353, 5, 3, 1, 1

// Rows must be added in ascending identifier order, because GetNext answers from the first row
// that yields an instance. A second run would append every row again.
void build()
{
    add_cols(sonet_tbl, {SONET, 1, 1, 1, 1}, 1, var_SonetMedium, cols(1, 6, ACC_RO, {{6, ASN_OCTET_STR}}));
    add_cols(sonet_tbl, {SONET, 1, 2, 1, 1}, 1, var_SonetSectionCurrent, cols(1, 5, ACC_RO));
    // Interval tables have two index components, ifIndex and interval number, where the current
    // tables have ifIndex alone.
    add_cols(sonet_tbl, {SONET, 1, 2, 2, 1}, 2, var_SonetSectionInterval, cols(1, 5, ACC_RO));
    add_cols(sonet_tbl, {SONET, 1, 3, 1, 1}, 1, var_SonetLineCurrent, cols(1, 5, ACC_RO));
    add_cols(sonet_tbl, {SONET, 1, 3, 2, 1}, 2, var_SonetLineInterval, cols(1, 5, ACC_RO, {}, {{1, ACC_NA}}));
    add_cols(sonet_tbl, {SONET, 1, 4, 1, 1}, 1, var_SonetFarEndLineCurrent, cols(1, 4, ACC_RO));
    add_cols(sonet_tbl, {SONET, 1, 4, 2, 1}, 2, var_SonetFarEndLineInterval, cols(1, 5, ACC_RO, {}, {{1, ACC_NA}}));
    add_cols(sonet_tbl, {SONET, 2, 1, 1, 1}, 1, var_SonetPathCurrent, cols(1, 6, ACC_RO));
    add_cols(sonet_tbl, {SONET, 2, 1, 2, 1}, 2, var_SonetPathInterval, cols(2, 5, ACC_RO));
    add_cols(sonet_tbl, {SONET, 2, 2, 1, 1}, 1, var_SonetFarEndPathCurrent, cols(1, 4, ACC_RO));
    add_cols(sonet_tbl, {SONET, 2, 2, 2, 1}, 2, var_SonetFarEndPathInterval, cols(1, 5, ACC_RO, {}, {{1, ACC_NA}}));

    add_cols(ifstack_tbl, {1, 3, 6, 1, 2, 1, 31, 1, 2, 1}, 2, var_ifstack,
             cols(1, 3, ACC_RO, {}, {{1, ACC_NA}, {2, ACC_NA}}));

    add_cols(atom_tbl, {ATOM, 2, 1}, 1, var_AtmConfig,
             cols(1, 12, ACC_RO, {{10, ASN_OCTET_STR}, {11, ASN_IPADDRESS}, {12, ASN_OCTET_STR}}));
    add_cols(atom_tbl, {ATOM, 4, 1}, 1, var_AtmTcSublayer, cols(1, 2, ACC_RO));
    // Columns are writable unless listed: 4, 5 and 12 are read-only, and 1 and 2 are not
    // accessible.
    add_cols(atom_tbl, {ATOM, 7, 1}, 3, var_AtmVclTbl,
             cols(1, 13, ACC_RW, {}, {{1, ACC_NA}, {2, ACC_NA}, {4, ACC_RO}, {5, ACC_RO}, {12, ACC_RO}}));
    static const oid aal5_index[3] = {255, 0, 0};
    // Columns 1 and 2 end in 255.0.0 and columns 3 to 5 in 255.255.255.
    for (const col &c : cols(1, 5, ACC_RO, {}, {{1, ACC_NA}, {2, ACC_NA}}))
        add(atom_tbl, {ATOM, 12, 1}, 3, var_AtmAal5VccTbl, {c}, aal5_index, 2);

    // The column number is the trap number, which var_trapenable uses to index trap_status.
    add_cols(trap_tbl, {1, 3, 6, 1, 4, 1, ATM_ENTERPRISE, 2, 2, 1}, 1, var_trapenable, cols(1, 5, ACC_RW));

    add_cols(lec_tbl, {LECM, 1, 1}, 1, var_lecConfig,
             cols(1, 23, ACC_RW, {{3, ASN_OCTET_STR}, {7, ASN_OCTET_STR}, {8, ASN_OCTET_STR}}, {{1, ACC_NA}}));
    add_cols(lec_tbl, {LECM, 2, 1}, 1, var_lecStatus,
             cols(1, 16, ACC_RO, {{2, ASN_OCTET_STR}, {10, ASN_OCTET_STR}, {14, ASN_OCTET_STR}, {15, ASN_OCTET_STR}}));
    add_cols(lec_tbl, {LECM, 3, 1}, 1, var_lecMapping, cols(1, 1, ACC_RO));
    // Uses range directly, since all seven columns are counters and cols would start from INTEGER.
    add_cols(lec_tbl, {LECM, 4, 1}, 1, var_lecStatistics, range(1, 7, ASN_COUNTER, ACC_RO));
    add_cols(lec_tbl, {LECM, 5, 1}, 1, var_lecServervcc, cols(1, 15, ACC_RO));
    add_cols(lec_tbl, {LECM, 6, 1}, 21, var_lecAtmaddr, cols(1, 2, ACC_RW, {{1, ASN_OCTET_STR}}, {{1, ACC_NA}}));
    add_cols(lec_tbl, {LECM, 7, 1}, 7, var_lecMacaddr,
             cols(1, 2, ACC_RO, {{1, ASN_OCTET_STR}, {2, ASN_OCTET_STR}}, {{1, ACC_NA}}));
    add_cols(lec_tbl, {LECM, 8, 1}, 3, var_lecRD, cols(1, 3, ACC_RO, {{3, ASN_OCTET_STR}}, {{1, ACC_NA}, {2, ACC_NA}}));
    add_cols(lec_tbl, {LECM, 9, 1}, 7, var_lecArptbl,
             cols(1, 5, ACC_RW, {{1, ASN_OCTET_STR}, {2, ASN_OCTET_STR}}, {{1, ACC_NA}, {3, ACC_RO}}));
    add_cols(lec_tbl, {LECM, 10, 1}, 3, var_lecArpRDtbl,
             cols(1, 5, ACC_RW, {{3, ASN_OCTET_STR}}, {{1, ACC_NA}, {2, ACC_NA}}));

    const struct {
        std::initializer_list<oid> prefix;
        std::vector<mib_var> *t;
    } dir[5] = {
        {{SONET}, &sonet_tbl},
        {{1, 3, 6, 1, 2, 1, 31, 1}, &ifstack_tbl},
        {{1, 3, 6, 1, 2, 1, 37}, &atom_tbl},
        {{1, 3, 6, 1, 4, 1, ATM_ENTERPRISE}, &trap_tbl},
        {{1, 3, 6, 1, 4, 1, 353}, &lec_tbl},
    };
    for (int i = 0; i < 5; i++) {
        mib_directory[i].prefix_len = 0;
        for (oid o : dir[i].prefix)
            mib_directory[i].prefix[mib_directory[i].prefix_len++] = o;
        // Taken after the last row is in place, when the vectors no longer reallocate.
        mib_directory[i].table = dir[i].t->data();
        mib_directory[i].entries = static_cast<int>(dir[i].t->size());
    }
}

} // namespace

void mib_tables_init(void)
{
    // A null table pointer marks the directory as unbuilt, so repeated calls cost one test;
    // getStatPtr calls this on each lookup.
    if (mib_directory[0].table == nullptr)
        build();
}

int compare(const oid *name1, size_t len1, const oid *name2, size_t len2)
{
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; i++) {
        if (name1[i] < name2[i])
            return -1;
        if (name1[i] > name2[i])
            return 1;
    }
    if (len1 < len2)
        return -1;
    if (len1 > len2)
        return 1;
    return 0;
}

// Decides whether the instance made of the row's column and idx answers the request. Exact
// requests need equality; GetNext needs an instance above name, so callers must offer candidates
// in ascending order.
bool mib_instance(mib_var *vp, oid *name, size_t *length, int exact, const oid *idx, size_t nidx)
{
    oid full[MIB_NAMEMAX + 32];
    // Cuts the placeholders off, leaving entry and column number.
    size_t base = static_cast<size_t>(vp->namelen - vp->nindex);
    if (base + nidx > sizeof(full) / sizeof(full[0]))
        return false;
    memcpy(full, vp->name, base * sizeof(oid));
    memcpy(full + base, idx, nidx * sizeof(oid));
    size_t flen = base + nidx;
    int r = compare(full, flen, name, *length);
    // With name ending in .2, a candidate .2 is taken on an exact request and refused on GetNext,
    // where .3 would be taken.
    if (exact ? r != 0 : r <= 0)
        return false;
    if (!exact) {
        if (flen > MIB_NAMEMAX)
            return false;
        // Tells the caller which instance was found; exact requests leave name untouched.
        memcpy(name, full, flen * sizeof(oid));
        *length = flen;
    }
    return true;
}

u_char *getStatPtr(oid *name, size_t *namelen, u_char *type, size_t *len, uint32_t *acl, int reqtype,
                   WriteMethod **write_method)
{
    mib_tables_init();
    mib_dir *d = nullptr;
    for (mib_dir &e : mib_directory) {
        // Limits the comparison to the prefix length, so a name inside the subtree compares equal.
        // A name that is shorter or sorts earlier also selects this subtree, which lets GetNext
        // enter it from outside.
        size_t n = *namelen < e.prefix_len ? *namelen : e.prefix_len;
        if (compare(e.prefix, e.prefix_len, name, n) >= 0) {
            d = &e;
            break;
        }
    }
    if (!d) {
        printf("getStatPtr:returning NULL \n");
        return nullptr;
    }
    int next = reqtype == SNMP_MSG_GETNEXT;
    *write_method = nullptr;
    for (int i = 0; i < d->entries; i++) {
        mib_var *vp = &d->table[i];
        size_t n = *namelen < vp->namelen ? *namelen : vp->namelen;
        int r = compare(name, n, vp->name, n);
        // Equal over the common length, so the length decides: a name that stops at the column is
        // below its row.
        if (r == 0)
            r = *namelen == vp->namelen ? 0 : *namelen > vp->namelen ? 1 : -1;
        // Rows below the name cannot hold the answer. A row equal to the name, placeholders
        // included, is tried for exact requests but not for GetNext.
        if (!(r == -1 || (r == 0 && !next)))
            continue;
        // A null sends the search to the next row, which is how GetNext passes from the last
        // instance of one column to the first of the next.
        u_char *v = vp->findVar(vp, name, namelen, !next, len, write_method);
        if (v) {
            *type = vp->type;
            *acl = vp->acl;
            return v;
        }
        // The handler matched the name and supplied a write method but has no value to show;
        // stopping here keeps that method for the set.
        if (*write_method && reqtype == SNMP_MSG_SET)
            return nullptr;
    }
    return nullptr;
}

// Answers one binding and returns its error status, 0 for success. A found name and value are
// stored into b, while a set leaves the work to the write method.
int processreq(SNMP_variable *b, int reqtype)
{
    oid name[MIB_NAMEMAX + 32];
    size_t namelen = b->name_length;
    if (namelen > MIB_NAMEMAX)
        namelen = MIB_NAMEMAX; /* within bounds: longer names cannot name a served instance */
    memcpy(name, b->name, namelen * sizeof(oid));
    // A name over the limit skips the lookup for Get and Set and ends as noSuchName; GetNext
    // searches on from the shortened name.
    int over = b->name_length > MIB_NAMEMAX;
    u_char type = 0;
    size_t len = 0;
    uint32_t acl = 0;
    WriteMethod *wm = nullptr;
    // Cleared first, so a failure is charged to the binding that caused it.
    gen_err = 0;
    u_char *v =
        over && reqtype != SNMP_MSG_GETNEXT ? nullptr : getStatPtr(name, &namelen, &type, &len, &acl, reqtype, &wm);
    int status;
    // The lookup for a set serves to find the write method; without one the name is answered with
    // noSuchName.
    if (reqtype == SNMP_MSG_SET) {
        status = wm ? wm(b) : SNMP_ERR_NOSUCHNAME;
    } else if (!v) {
        status = SNMP_ERR_NOSUCHNAME;
    } else if (snmp_set_var_objid(b, name, namelen) != 0 || snmp_set_var_typed_value(b, type, v, len) != 0) {
        status = SNMP_ERR_GENERR;
    } else {
        status = 0;
    }
    // Overrides whatever was decided above, including the noSuchName that a handler's null return
    // produced.
    if (gen_err) {
        gen_err = 0;
        status = SNMP_ERR_GENERR;
    }
    return status;
}
