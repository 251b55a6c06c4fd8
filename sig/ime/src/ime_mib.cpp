/*
 * The local ILMI MIB store: the group registry, interface-indexed rows and
 * group scalars with their set rules, the network-prefix table with its
 * order and hooks, and the sysUpTime ticker. Each group is generated from
 * one column list. Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "ime.h"

namespace
{

enum ColKind : U8 { CK_NONE, CK_INT, CK_STR, CK_OID, CK_INST };

/* One column or scalar: kind and set rule (integer range, or length range). */
struct ColDef {
    U8 kind;
    U32 lo, hi;
    U32 dflt;
    const char *sdflt;
    bool oneOf13 = false; /* integer: 1 or 3 only */
};

#define ANY 0xffffffffu

const ColDef sysCols[] = {
    {},
    {CK_STR, 0, 255, 0, "Your commercial here"},
    {CK_OID, 1, 128, 0, nullptr},
    {CK_INT, 0, ANY, 0, nullptr},
    {CK_STR, 0, 255, 0, "sysContact"},
    {CK_STR, 0, 255, 0, "sysName"},
    {CK_STR, 0, 255, 0, "sysLocation"},
    {CK_INT, 0, ANY, 52, nullptr},
};
const ColDef portCols[] = {
    {},
    {CK_INST, 0, 0, 0, nullptr},
    {CK_STR, 0, 0, 0, nullptr}, /* atmfPortAddress: always empty */
    {CK_OID, 0, 128, 0, nullptr},
    {CK_OID, 0, 128, 0, nullptr},
    {CK_INT, 1, 4, 0, nullptr},
    {CK_OID, 0, 128, 0, nullptr},
    {CK_STR, 0, 255, 0, nullptr},
    {CK_INST, 0, 0, 0, nullptr},
};
const ColDef physScal[] = {
    {},
    {CK_INT, 0, ANY, 0, nullptr},
    {CK_STR, 0, 255, 0, nullptr},
    {CK_STR, 6, 6, 0, nullptr},
};
const ColDef layerCols[] = {
    {},
    {CK_INST, 0, 0, 0, nullptr},
    {CK_INT, 0, 4096, 0, nullptr},
    {CK_INT, 0, 268435456, 0, nullptr},
    {CK_INT, 0, 4096, 0, nullptr},
    {CK_INT, 0, 268435456, 0, nullptr},
    {CK_INT, 0, 12, 0, nullptr},
    {CK_INT, 0, 16, 0, nullptr},
    {CK_INT, 1, 2, 0, nullptr},
    {CK_INT, 1, 5, 0, nullptr},
    {CK_INT, 1, 2, 0, nullptr},
    {CK_INT, 1, 2, 0, nullptr},
    {CK_INT, 1, 3, 0, nullptr, true},
    {CK_INT, 0, 4096, 0, nullptr},
    {CK_INT, 0, 4096, 0, nullptr},
    {CK_INT, 0, 65536, 0, nullptr},
};
const ColDef statsCols[] = {
    {},
    {CK_INST, 0, 0, 0, nullptr},
    {CK_INT, 0, ANY, 0, nullptr},
    {CK_INT, 0, ANY, 0, nullptr},
    {CK_INT, 0, ANY, 0, nullptr},
};
const ColDef regAdminCols[] = {{}, {CK_INST, 0, 0, 0, nullptr}, {CK_INT, 1, 2, 0, nullptr}};
const ColDef nncCols[] = {
    {},
    {CK_INST, 0, 0, 0, nullptr},
    {CK_INT, 1, 4, 0, nullptr},
    {CK_INT, 1, 4, 1, nullptr},
    {CK_INT, 1, 2, 0, nullptr},
    {CK_INT, 1, 2, 0, nullptr},
};
const ColDef nncScal[] = {{}, {CK_STR, 0, 16, 0, nullptr}, {CK_STR, 0, 20, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr}};

/* The maker's adapter identifier in its enterprise subtree. */
const oid_t makerObjectId[9] = {1, 3, 6, 1, 4, 1, 4710, 1, 1};

struct MibVal {
    U32 i;
    U8 *p; /* string octets or sub-identifiers */
    U32 len;
};

} // namespace

/* One list: name, columns, scalars; the group's position is its entry. */
#define MIB_GROUPS(X)                                                                                                  \
    X(SystemGroup, "System", sysCols, nullptr, 0)                                                                      \
    X(AtmfPhysicalGroup, "atmfPhysical", portCols, physScal, 3)                                                        \
    X(AtmfAtmLayerGroup, "atmfAtmLayer", layerCols, nullptr, 0)                                                        \
    X(AtmfAtmStatsGroup, "atmfAtmStats", statsCols, nullptr, 0)                                                        \
    X(AtmfNetPrefixGroup, "atmfNetPrefix", nullptr, nullptr, 0)                                                        \
    X(AtmfRegAdminGroup, "atmfRegAdmin", regAdminCols, nullptr, 0)                                                     \
    X(NncExtensions, "nncExtensions", nncCols, nncScal, 3)

struct MibGroup {
    const char *name;
    const ColDef *cols;
    U8 nCols;
    const ColDef *scal;
    U8 nScal;
    Map *rows;      /* interface -> row handle (MibVal[nCols + 1]) */
    Dict *prefixes; /* net prefix: interface -> Dict handle of PrefixKey handles -> status */
    MibVal sv[4];   /* scalars */
};

namespace
{
#define X_COUNT(id, nm, c, s, n) +1
constexpr int nGroups = 0 MIB_GROUPS(X_COUNT);
#define X_NCOLS(c) (c ? U8(sizeof(c) / sizeof(ColDef) - 1) : U8(0))
MibGroup groups[nGroups];
Map *pMibNames;
U32 upTimeTimer;
bool mibUp;

void valFree(MibVal &v)
{
    MemFree(v.p);
    v.p = nullptr;
    v.len = 0;
}

S16 valSetBytes(MibVal &v, const void *src, U32 bytes, U32 count)
{
    U8 *n = nullptr;
    if (bytes) {
        n = static_cast<U8 *>(MemMalloc(bytes));
        if (!n)
            return 1; /* the old value stays */
        MemCopy(src, n, bytes);
    }
    valFree(v);
    v.p = n;
    v.len = count;
    return 0;
}

bool intOk(const ColDef &c, U32 v)
{
    if (c.oneOf13)
        return v == 1 || v == 3;
    return v >= c.lo && (c.hi == ANY || v <= c.hi);
}

MibVal *rowOf(MibGroup *g, U32 ifc)
{
    U32 h;
    if (!g || !g->rows || MapAtKey1(g->rows, ifc, &h) != 0)
        return nullptr;
    return static_cast<MibVal *>(ImePtr(h));
}

/* ifc 0 addresses the group's scalars. */
MibVal *valOf(MibGroup *g, U32 ifc, U32 col, const ColDef **def)
{
    if (!g)
        return nullptr;
    if (ifc == 0) {
        if (col == 0 || col > g->nScal)
            return nullptr;
        *def = &g->scal[col];
        return &g->sv[col];
    }
    if (col == 0 || col > g->nCols)
        return nullptr;
    MibVal *r = rowOf(g, ifc);
    if (!r)
        return nullptr;
    *def = &g->cols[col];
    return &r[col];
}

void tickUpTime(U32)
{
    MibGroup *g = MibGetSystemGroup();
    U32 ifc;
    for (S16 r = MapGetFirstKey1(g->rows, &ifc); r == 0; r = MapGetNextKey1(g->rows, ifc, &ifc))
        if (MibVal *row = rowOf(g, ifc))
            row[MIB_SYS_UPTIME].i += 10;
    if (!TimerStart(tickUpTime, 0, 100, &upTimeTimer))
        IME_MSG("TickSysGrpUpTime(): timer restart failed");
}

/* ---- network prefixes ---- */
const PrefixKey *keyOf(U32 h) { return static_cast<const PrefixKey *>(ImePtr(h)); }
int keyCmp(const PrefixKey *a, const PrefixKey *b)
{
    if (a->len != b->len)
        return a->len < b->len ? -1 : 1;
    int c = memcmp(a->p, b->p, a->len > 13 ? 13 : a->len);
    return c < 0 ? -1 : c > 0;
}
int pkEq(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) == 0; }
int pkGt(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) > 0; }
int pkLt(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) < 0; }

Dict *prefixMap(U32 ifc)
{
    U32 h;
    MibGroup *g = MibGetAtmfNetPrefixGroup();
    if (!g || DictAtKey(g->prefixes, ifc, &h) != 0)
        return nullptr;
    return static_cast<Dict *>(ImePtr(h));
}

/* The stored key handle equal to k, or 0; a probe key lives only for the search. */
U32 findKey(Dict *m, const PrefixKey *k, U32 *status)
{
    PrefixKey probe = *k;
    U32 ph = ImeHdl(&probe);
    U32 found = 0;
    U32 h;
    for (S16 r = DictGetFirstKey(m, &h); r == 0; r = DictGetNextKey(m, h, &h))
        if (keyCmp(keyOf(h), &probe) == 0) {
            found = h;
            if (status)
                DictAtKey(m, h, status);
            break;
        }
    ImeHdlFree(ph);
    return found;
}

void freeKey(U32 h)
{
    MemFree(ImePtr(h));
    ImeHdlFree(h);
}

} // namespace

#define X_GETTER(id, nm, c, s, n)                                                                                      \
    MibGroup *MibGet##id(void) { return MibGetGroup(nm); }
MIB_GROUPS(X_GETTER)

MibGroup *MibGetGroup(const char *name)
{
    U32 k;
    for (S16 r = MapGetFirstKey1(pMibNames, &k); r == 0; r = MapGetNextKey1(pMibNames, k, &k))
        if (k < U32(nGroups) && strcmp(groups[k].name, name) == 0)
            return &groups[k];
    char t[160];
    snprintf(t, sizeof t, "MibGetGroup(): unknown MIB Group \"%s\"! (%s, %d)\n", name, __FILE__, __LINE__);
    SPrint(t);
    return nullptr;
}

S16 MibInitMib(void)
{
    mibUp = false;
    pMibNames = MapNewMap();
    if (!pMibNames) {
        IME_MSG("MibInitMib(): name map creation failed");
        return 1;
    }
    int i = 0;
#define X_INIT(id, nm, c, s, n)                                                                                        \
    groups[i] = MibGroup{nm, c, X_NCOLS(c), s, U8(n), nullptr, nullptr, {}};                                           \
    if (c)                                                                                                             \
        groups[i].rows = MapNewMap();                                                                                  \
    else                                                                                                               \
        groups[i].prefixes = DictNewDict();                                                                            \
    if ((!groups[i].rows && !groups[i].prefixes) || MapAddKeyPair(pMibNames, U32(i), U32(i)) != 0) {                   \
        IME_MSG("MibInitMib(): " nm " Group creation failed");                                                         \
        return 1;                                                                                                      \
    }                                                                                                                  \
    i++;
    MIB_GROUPS(X_INIT)
    if (!TimerStart(tickUpTime, 0, 100, &upTimeTimer)) {
        IME_MSG("NewSystemGroup(): timer start failed");
        return 1;
    }
    mibUp = true;
    return 0;
}

/* ---- rows ---- */
S16 MibAddRow(MibGroup *g, const U32 *idx, U32 len)
{
    if (!g || !idx || len < 1)
        return 1;
    U32 ifc = idx[0];
    if (g->prefixes) {
        if (len != 2 || prefixMap(ifc))
            return 1;
        Dict *m = DictNewDict();
        if (!m)
            return 1;
        DictChangeKeyCompares(m, pkEq, pkGt, pkLt);
        U32 h = ImeHdl(m);
        if (!h || DictAdd(g->prefixes, ifc, h) != 0) {
            ImeHdlFree(h);
            DictDeleteDict(m);
            return 1;
        }
        return 0;
    }
    if (len != 1 && !g->nScal)
        return 1;
    if (rowOf(g, ifc))
        return 1;
    U32 bytes = U32(sizeof(MibVal)) * (g->nCols + 1u);
    MibVal *row = static_cast<MibVal *>(MemMalloc(bytes));
    if (!row)
        return 1;
    MemZero(row, bytes);
    U32 h = ImeHdl(row);
    if (!h || MapAddKeyPair(g->rows, ifc, h) != 0) {
        ImeHdlFree(h);
        MemFree(row);
        return 1;
    }
    for (U32 c = 1; c <= g->nCols; c++) {
        const ColDef &d = g->cols[c];
        row[c].i = d.dflt;
        if (d.sdflt)
            valSetBytes(row[c], d.sdflt, U32(strlen(d.sdflt)), U32(strlen(d.sdflt)));
    }
    if (g == MibGetSystemGroup())
        valSetBytes(row[MIB_SYS_OBJECTID], makerObjectId, sizeof makerObjectId, 9);
    if (g == MibGetAtmfPhysicalGroup()) {
        char t[80];
        int n = snprintf(t, sizeof t, "ATM Interface #%u", ifc);
        valSetBytes(row[MIB_PORT_MYIFNAME], t, U32(n), U32(n));
    }
    return 0;
}

S16 MibRemoveRow(MibGroup *g, const U32 *idx, U32 len)
{
    if (!g || !idx || len < 1 || g->prefixes)
        return 1;
    U32 h;
    if (MapRemoveUsingKey1(g->rows, idx[0], &h) != 0)
        return 1;
    MibVal *row = static_cast<MibVal *>(ImePtr(h));
    for (U32 c = 1; row && c <= g->nCols; c++)
        valFree(row[c]);
    MemFree(row);
    ImeHdlFree(h);
    return 0;
}

int MibExists(MibGroup *g, const U32 *idx, U32 len)
{
    if (!g || !idx || (len != 1 && !g->nScal) || g->prefixes)
        return 0;
    return rowOf(g, idx[0]) != nullptr;
}

S16 MibFirst(MibGroup *g, U32 *idx, U32 *len)
{
    if (!g || !g->rows || MapGetFirstKey1(g->rows, idx) != 0)
        return 1;
    *len = 1;
    return 0;
}

S16 MibNext(MibGroup *g, const U32 *idx, U32 len, U32 *out, U32 *outLen)
{
    if (!g || !g->rows || !idx || len < 1)
        return 1;
    U32 k;
    for (S16 r = MapGetFirstKey1(g->rows, &k); r == 0; r = MapGetNextKey1(g->rows, k, &k))
        if (k > idx[0]) {
            *out = k;
            *outLen = 1;
            return 0;
        }
    return 1;
}

S16 MibRemoveInterface(U32 ifc)
{
    U32 idx[1] = {ifc};
    static const char *const order[] = {"System",       "atmfAtmLayer", "atmfAtmStats",
                                        "atmfPhysical", "atmfRegAdmin", "nncExtensions"};
    S16 rc = 0;
    for (const char *nm : order) {
        MibGroup *g = MibGetGroup(nm);
        if (MibExists(g, idx, 1) && MibRemoveRow(g, idx, 1) != 0)
            rc = 1;
    }
    MibClearPrefixes(ifc);
    MibGroup *g = MibGetAtmfNetPrefixGroup();
    U32 h;
    if (g && DictRemove(g->prefixes, ifc, &h) == 0) {
        DictDeleteDict(static_cast<Dict *>(ImePtr(h)));
        ImeHdlFree(h);
    }
    return rc;
}

/* ---- column operations ---- */
S16 MibGetInt(MibGroup *g, U32 ifc, U32 col, U32 *v)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || !v || (d->kind != CK_INT && d->kind != CK_INST))
        return 1;
    *v = d->kind == CK_INST ? ifc : x->i;
    return 0;
}

S16 MibSetInt(MibGroup *g, U32 ifc, U32 col, U32 v)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || d->kind != CK_INT || !intOk(*d, v))
        return 1;
    x->i = v;
    return 0;
}

S16 MibGetStr(MibGroup *g, U32 ifc, U32 col, U8 *buf, U32 cap, U32 *len)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || d->kind != CK_STR || !len)
        return 1;
    if (g == MibGetAtmfPhysicalGroup() && ifc == 0 && col == MIB_PHYS_SYSID) {
        if (cap < 6)
            return 1;
        MemZero(buf, 6);
        MemCopy(x->p, buf, x->len);
        *len = 6;
        return 0;
    }
    if (x->len > cap)
        return 1;
    MemCopy(x->p, buf, x->len);
    *len = x->len;
    return 0;
}

S16 MibSetStr(MibGroup *g, U32 ifc, U32 col, const U8 *s, U32 len)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || d->kind != CK_STR)
        return 1;
    if (g == MibGetAtmfPhysicalGroup() && ifc != 0 && col == MIB_PORT_ADDRESS)
        return 0; /* always the empty string */
    if (len < d->lo || len > d->hi || (len && !s))
        return 1;
    return valSetBytes(*x, s, len, len);
}

S16 MibGetOid(MibGroup *g, U32 ifc, U32 col, oid_t *buf, U32 cap, U32 *len)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || d->kind != CK_OID || !len) {
        if (len)
            *len = 0;
        return 1;
    }
    if (x->len > cap || (g == MibGetSystemGroup() && col == MIB_SYS_OBJECTID && x->len == 0)) {
        *len = 0;
        return 1;
    }
    MemCopy(x->p, buf, x->len * 4);
    *len = x->len;
    return 0;
}

S16 MibSetOid(MibGroup *g, U32 ifc, U32 col, const oid_t *o, U32 len)
{
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, ifc, col, &d);
    if (!x || d->kind != CK_OID || len > d->hi || len < d->lo || (len && !o))
        return 1;
    return valSetBytes(*x, o, len * 4, len);
}

/* ---- network-prefix table ---- */
S16 MibPrefixGetStatus(U32 ifc, const PrefixKey *k, U32 *status)
{
    Dict *m = prefixMap(ifc);
    if (!m) {
        IME_MSG("GetStatus(): lost my Port");
        *status = 2;
        return 1;
    }
    U32 st = 2;
    if (!findKey(m, k, &st))
        st = 2;
    *status = st;
    return 0;
}

S16 MibPrefixSetStatus(U32 ifc, const PrefixKey *k, U32 status)
{
    Dict *m = prefixMap(ifc);
    if (!m || !k || (k->len != 8 && k->len != 13))
        return 1;
    U32 h = findKey(m, k, nullptr);
    if (h) {
        if (status == 1)
            return 0;
        DeleteNetPrefix(ifc, k->p, k->len);
        return MibPrefixRemoveRow(ifc, k);
    }
    if (status == 2)
        return 0;
    if (NetPrefixOK(ifc, k->p, k->len) != 0)
        return 1;
    PrefixKey *copy = static_cast<PrefixKey *>(MemMalloc(sizeof(PrefixKey)));
    if (!copy)
        return 1;
    *copy = *k;
    U32 kh = ImeHdl(copy);
    if (!kh || DictAdd(m, kh, 1) != 0) {
        ImeHdlFree(kh);
        MemFree(copy);
        return 1;
    }
    return 0;
}

S16 MibPrefixRemoveRow(U32 ifc, const PrefixKey *k)
{
    Dict *m = prefixMap(ifc);
    U32 h = m ? findKey(m, k, nullptr) : 0;
    if (!h || DictRemove(m, h, nullptr) != 0)
        return 1;
    freeKey(h);
    return 0;
}

void MibClearPrefixes(U32 ifc)
{
    Dict *m = prefixMap(ifc);
    U32 h;
    while (m && DictGetFirstKey(m, &h) == 0) {
        DictRemove(m, h, nullptr);
        freeKey(h);
    }
}

/* The first row after (ifc, after) in interface, then key order; after null or
 * of length 0 starts at the interface's first key. */
S16 MibPrefixNext(U32 ifc, const PrefixKey *after, U32 *outIfc, PrefixKey *out)
{
    MibGroup *g = MibGetAtmfNetPrefixGroup();
    if (!g)
        return 1;
    PrefixKey probe{};
    if (after)
        probe = *after;
    if (probe.len >= 14) {
        ifc++;
        probe.len = 0;
    } else if (probe.len > 8 && probe.len < 13) {
        memset(probe.p, 0, 13);
        probe.len = 12; /* every 13-octet key sorts after it, every 8-octet key before */
    }
    U32 i;
    for (S16 r = DictGetFirstKey(g->prefixes, &i); r == 0; r = DictGetNextKey(g->prefixes, i, &i)) {
        if (i < ifc)
            continue;
        Dict *m = prefixMap(i);
        U32 h;
        for (S16 q = DictGetFirstKey(m, &h); q == 0; q = DictGetNextKey(m, h, &h)) {
            const PrefixKey *k = keyOf(h);
            if (i == ifc && probe.len >= 8 && keyCmp(k, &probe) <= 0)
                continue;
            *outIfc = i;
            *out = *k;
            return 0;
        }
    }
    return 1;
}
