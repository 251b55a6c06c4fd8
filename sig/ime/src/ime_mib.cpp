/*
 * The local ILMI MIB store: the group registry, rows indexed by interface,
 * interface.VPI or interface.VPI.VCI, group scalars with their set rules, the
 * VPC/VCC change traps, the network-prefix table with its order and hooks,
 * and the sysUpTime ticker. Each group is generated from one column list.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "ime.h"

namespace
{

// Keeps the values of eleven groups in memory and answers reads, sets and ordered walks on them.
// The column tables give kinds, ranges and defaults; MIB_GROUPS ties them to the groups array,
// which MibInitMib fills before lookups by name can succeed. Row reads and sets go through rowAt,
// which walks from a group's container, handle by handle, to an array of MibVal indexed by column
// number. A set checks the range, finds the row, stores the value and, for VPC and VCC rows,
// raises a trap. Network prefixes take their own path, a Dict per interface keyed by handles to
// PrefixKey copies.
enum ColKind : U8 { CK_NONE, CK_INT, CK_STR, CK_OID, CK_INST };

/* One column or scalar: kind and set rule (integer range, or length range). */
struct ColDef {
    U8 kind;
    U32 lo, hi;
    // Given to a new row without a range check, so a default outside lo to hi marks a column not
    // yet set: VPC status starts at 1 though sets take 2 to 5, and a set cannot bring the 1 back.
    U32 dflt;
    const char *sdflt;
    bool oneOf13 = false; /* integer: 1 or 3 only */
};

#define ANY 0xffffffffu

// Entry 0 of these tables is a placeholder, which lets a column number index its table directly:
// column 7 is sysCols[7], with the default 52.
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
/* VPC and VCC rows: after the index, operational status (default 1,
 * "unknown"), the transmit and receive descriptors, QoS and service. */
#define VC_COLS(inst...)                                                                                               \
    {}, inst, {CK_INT, 2, 5, 1, nullptr}, {CK_OID, 0, 128, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr},                  \
        {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr},                      \
        {CK_INT, 0, ANY, 0, nullptr}, {CK_OID, 0, 128, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr},                      \
        {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 0, ANY, 0, nullptr},                      \
        {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 1, 4, 0, nullptr}, {CK_INT, 0, 255, 0, nullptr},                        \
        {CK_INT, 0, 255, 0, nullptr},                                                                                  \
    {                                                                                                                  \
        CK_INT, 1, 2, 0, nullptr                                                                                       \
    }
#define INST                                                                                                           \
    {                                                                                                                  \
        CK_INST, 0, 0, 0, nullptr                                                                                      \
    }
// Two index columns put the status in column 3, and the three of a VCC put it in column 4; the
// status column numbers in MIB_GROUPS have to follow if columns are inserted before it.
const ColDef vpcCols[] = {VC_COLS(INST, INST), {CK_INT, 1, 6, 0, nullptr}};
const ColDef vccCols[] = {
    VC_COLS(INST, INST, INST), {CK_INT, 1, 2, 0, nullptr}, {CK_INT, 1, 2, 0, nullptr}, {CK_INT, 1, 6, 0, nullptr}};
/* ABR rows: eight parameters after the index. */
#define ABR_COLS(inst...)                                                                                              \
    {}, inst, {CK_INT, 0, ANY, 0, nullptr}, {CK_INT, 1, 8, 0, nullptr}, {CK_INT, 1, 8, 0, nullptr},                    \
        {CK_INT, 1, 8, 0, nullptr}, {CK_INT, 1, 16, 0, nullptr}, {CK_INT, 1, 16, 0, nullptr},                          \
        {CK_INT, 1, 1023, 0, nullptr},                                                                                 \
    {                                                                                                                  \
        CK_INT, 0, 8388608, 0, nullptr                                                                                 \
    }
const ColDef vpcAbrCols[] = {ABR_COLS(INST, INST)};
const ColDef vccAbrCols[] = {ABR_COLS(INST, INST, INST)};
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

// One value of a row or a scalar. p is heap memory owned by this record and freed by valFree; len
// counts octets or sub-identifiers, so an identifier of nine parts has len 9 and occupies 36
// octets. An empty value has p null and len 0.
struct MibVal {
    U32 i;
    U8 *p; /* string octets or sub-identifiers */
    U32 len;
};

/* Row flags: VPI 0 refused by sets and removals; change traps raised. */
enum : U8 { GF_NOVPI0 = 1, GF_TRAPS = 2 };

} // namespace

/* One list, in registry order: getter, name, columns, scalars, index depth
 * (0 the network-prefix table), flags, the operational-status column of the
 * change traps, and the texts of a failed creation. */
#define MIB_GROUPS(X)                                                                                                  \
    X(SystemGroup, "System", sysCols, nullptr, 0, 1, 0, 0, "System Group creation failed", nullptr)                    \
    X(AtmfPhysicalGroup, "atmfPhysical", portCols, physScal, 3, 1, 0, 0, "ATM Physical Group creation failed",         \
      "NewAtmfPhysicalGroup: couldn't get a Map")                                                                      \
    X(AtmfAtmLayerGroup, "atmfAtmLayer", layerCols, nullptr, 0, 1, 0, 0, "ATM Layer Group creation failed",            \
      "NewAtmfAtmLayerGroup: couldn't get a Map")                                                                      \
    X(AtmfAtmStatsGroup, "atmfAtmStats", statsCols, nullptr, 0, 1, 0, 0, "ATM Stats Group creation failed",            \
      "NewAtmfAtmStatsGroup: couldn't get a Map")                                                                      \
    X(AtmfVpcGroup, "atmfVpc", vpcCols, nullptr, 0, 2, GF_NOVPI0 | GF_TRAPS, 3, "VPC Group creation failed",           \
      "NewAtmfVpcGroup: couldn't get a Dictionary")                                                                    \
    X(AtmfVccGroup, "atmfVcc", vccCols, nullptr, 0, 3, GF_TRAPS, 4, "VCC Group creation failed",                       \
      "NewAtmfVccGroup: couldn't get a Dictionary")                                                                    \
    X(AtmfNetPrefixGroup, "atmfNetPrefix", nullptr, nullptr, 0, 0, 0, 0, "Net Prefix Group creation failed",           \
      "NewAtmfNetPrefixGroup: couldn't get a Dictionary")                                                              \
    X(AtmfVpcAbrGroup, "atmfVpcAbr", vpcAbrCols, nullptr, 0, 2, GF_NOVPI0, 0, "VPC ABR Group creation failed",         \
      "NewAtmfVpcAbrGroup: couldn't get a Dictionary")                                                                 \
    X(AtmfVccAbrGroup, "atmfVccAbr", vccAbrCols, nullptr, 0, 3, 0, 0, "VCC ABR Group creation failed",                 \
      "NewAtmfVccAbrGroup: couldn't get a Dictionary")                                                                 \
    X(AtmfRegAdminGroup, "atmfRegAdmin", regAdminCols, nullptr, 0, 1, 0, 0, "Reg Admin Group creation failed",         \
      "NewAtmfRegAdminGroup: couldn't get a Map")                                                                      \
    X(NncExtensions, "nncExtensions", nncCols, nncScal, 3, 1, 0, 0, "NNC Extensions creation failed",                  \
      "NewNncExtensions: couldn't get a Map")

/* Rows of depth 1 are a Map from the interface to the row's handle; deeper
 * ones a Dict from the interface to a Map handle, whose keys (VPI, then VCI)
 * lead to further Map handles and finally to the row's handle. */
struct MibGroup {
    const char *name;
    const ColDef *cols;
    U8 nCols;
    const ColDef *scal;
    U8 nScal;
    U8 depth; /* 0: network prefixes */
    U8 flags;
    U8 statusCol;
    ImeBi *rows;  /* depth 1: Map; otherwise Dict */
    // Element 0 stays unused, as scalar numbers start at 1, so a group can hold three scalars at
    // most.
    MibVal sv[4]; /* scalars */
};

namespace
{
#define X_COUNT(...) +1
constexpr int nGroups = 0 MIB_GROUPS(X_COUNT);
// Drops the placeholder: the eight entries of sysCols give 7. For a table given as nullptr the
// condition selects 0 and the meaningless sizeof result is discarded.
#define X_NCOLS(c) (c ? U8(sizeof(c) / sizeof(ColDef) - 1) : U8(0))
MibGroup groups[nGroups];
// Maps a registry position to the same position; MibGetGroup compares the names held in the groups
// array. A group enters once its container exists.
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
    // The new copy is made before the old value is freed, so a failed allocation changes nothing
    // and src may even point into the old value. Zero bytes skip the allocation and leave an empty
    // value.
    U8 *n = nullptr;
    if (bytes) {
        n = static_cast<U8 *>(MemMalloc(bytes));
        if (!n)
            return 1; /* the old value stays */
        // MemCopy takes the source first and the destination second, the reverse of memcpy.
        MemCopy(src, n, bytes);
    }
    valFree(v);
    v.p = n;
    v.len = count;
    return 0;
}

bool intOk(const ColDef &c, U32 v)
{
    // The pair replaces the range here: 2 lies between lo 1 and hi 3 of ATM layer column 12, yet
    // is refused.
    if (c.oneOf13)
        return v == 1 || v == 3;
    return v >= c.lo && (c.hi == ANY || v <= c.hi);
}

ImeBi *levelOf(U32 h) { return static_cast<ImeBi *>(ImePtr(h)); }

/* The handle under key k of a level, or 0. */
U32 childOf(ImeBi *m, U32 k)
{
    U32 h;
    if (!m || m->count == 0 || DictAtKey(m, k, &h) != 0)
        return 0;
    return h;
}

/* The row of a full index, walking the levels. */
MibVal *rowAt(MibGroup *g, const U32 *idx, U32 len)
{
    // The index length has to equal the depth, except in groups with scalars, where a longer index
    // is accepted and its first part alone is used: {5, 7} finds row 5 of nncExtensions but
    // nothing in atmfRegAdmin.
    if (!g || !g->rows || !idx || g->depth == 0 || (len != g->depth && !(g->nScal && len >= 1)))
        return nullptr;
    ImeBi *m = g->rows;
    U32 h = 0;
    for (U32 l = 0; l < g->depth; l++) {
        h = childOf(m, idx[l]);
        if (!h)
            return nullptr;
        m = levelOf(h);
    }
    return static_cast<MibVal *>(ImePtr(h));
}

MibVal *rowOf(MibGroup *g, U32 ifc) { return rowAt(g, &ifc, 1); }

/* Smallest full index below level m (l = its level); false when empty. */
bool firstIn(ImeBi *m, U32 l, U32 depth, U32 *out)
{
    U32 k;
    for (S16 r = DictGetFirstKey(m, &k); r == 0; r = DictGetNextKey(m, k, &k)) {
        // A key leading to an empty map is passed over, as left behind when the last VPC row of an
        // interface is removed. out is written on the way back up, so a failed search leaves it
        // untouched.
        if (l + 1 == depth || firstIn(levelOf(childOf(m, k)), l + 1, depth, out)) {
            out[l] = k;
            return true;
        }
    }
    return false;
}

/* Smallest full index greater than idx (len parts); an index is smaller than
 * every longer one that begins with it. */
bool nextIn(ImeBi *m, U32 l, U32 depth, const U32 *idx, U32 len, U32 *out)
{
    // With all given parts matched, anything below is greater: {1} is followed by {1, 0, 32} if
    // that is the smallest row of interface 1.
    if (l >= len)
        return firstIn(m, l, depth, out);
    U32 k;
    for (S16 r = DictGetFirstKey(m, &k); r == 0; r = DictGetNextKey(m, k, &k)) {
        if (k < idx[l])
            continue;
        bool leaf = l + 1 == depth;
        if (k == idx[l]) {
            // An equal leaf is the given row, not its successor; an equal branch without a greater
            // row sends the walk to the next key. With VCC rows {1, 0, 40} and {2, 0, 5}, the
            // search after {1, 0, 40} fails at VCI and VPI and ends at {2, 0, 5}.
            if (leaf || !nextIn(levelOf(childOf(m, k)), l + 1, depth, idx, len, out))
                continue;
        } else if (!leaf && !firstIn(levelOf(childOf(m, k)), l + 1, depth, out)) {
            continue;
        }
        out[l] = k;
        return true;
    }
    return false;
}

void rowFree(MibGroup *g, U32 h)
{
    MibVal *row = static_cast<MibVal *>(ImePtr(h));
    for (U32 c = 1; row && c <= g->nCols; c++)
        valFree(row[c]);
    MemFree(row);
    ImeHdlFree(h);
}

void changeTrap(MibGroup *g, const U32 *idx, const MibVal *row)
{
    // The status is read from the row, so removals call this before rowFree. It runs on creation,
    // on removal and after a successful integer or identifier set, even one that stores the value
    // already held.
    if (g->flags & GF_TRAPS)
        SendChangeTrap(idx, g->depth, row[g->statusCol].i);
}

/* Removes every row below level m in ascending order (traps as removed),
 * then the level itself. idx holds the index down to level l. */
void dropLevel(MibGroup *g, ImeBi *m, U32 l, U32 *idx)
{
    U32 k, h;
    while (DictGetFirstKey(m, &k) == 0) {
        // Taking out the first key on each pass means that no position has to survive a removal.
        DictRemove(m, k, &h);
        idx[l] = k;
        if (l + 1 == g->depth) {
            changeTrap(g, idx, static_cast<MibVal *>(ImePtr(h)));
            rowFree(g, h);
        } else {
            dropLevel(g, levelOf(h), l + 1, idx);
            ImeHdlFree(h);
        }
    }
    DictDeleteDict(m);
}

/* A column of the row or, with idx null, a scalar of the group. */
MibVal *valAt(MibGroup *g, const U32 *idx, U32 len, U32 col, const ColDef **def)
{
    if (!g)
        return nullptr;
    if (!idx) {
        if (col == 0 || col > g->nScal)
            return nullptr;
        *def = &g->scal[col];
        return &g->sv[col];
    }
    if (col == 0 || col > g->nCols)
        return nullptr;
    MibVal *r = rowAt(g, idx, len);
    if (!r)
        return nullptr;
    *def = &g->cols[col];
    return &r[col];
}

/* ifc 0 addresses the group's scalars. */
MibVal *valOf(MibGroup *g, U32 ifc, U32 col, const ColDef **def) { return valAt(g, ifc ? &ifc : nullptr, 1, col, def); }

/* A set's checks after the value's own: index length, VPI 0, the row. */
MibVal *setTarget(MibGroup *g, const U32 *idx, U32 len, U32 col, U32 kind, const ColDef **d)
{
    // The kind has to match, which also keeps index columns from being set, since no setter asks
    // for CK_INST.
    if (!g || !idx || col == 0 || col > g->nCols || g->cols[col].kind != kind)
        return nullptr;
    // Stands ahead of the idx[1] test below, which would otherwise read past a one-part index; the
    // groups with GF_NOVPI0 have depth 2.
    if (g->depth > 1 && len != g->depth)
        return nullptr;
    if ((g->flags & GF_NOVPI0) && idx[1] == 0)
        return nullptr;
    return valAt(g, idx, len, col, d);
}

void tickUpTime(U32)
{
    MibGroup *g = MibGetSystemGroup();
    U32 ifc;
    // sysUpTime counts hundredths of a second, so the step of 10 and the timer period of 100
    // belong together and have to be changed together.
    for (S16 r = MapGetFirstKey1(g->rows, &ifc); r == 0; r = MapGetNextKey1(g->rows, ifc, &ifc))
        if (MibVal *row = rowOf(g, ifc))
            row[MIB_SYS_UPTIME].i += 10;
    // The timer is armed again here for the next step; when that fails, the uptime stops advancing
    // for all interfaces.
    if (!TimerStart(tickUpTime, 0, 100, &upTimeTimer))
        SPrintf("TickSysGrpUpTime(): timer restart failed (%s, %d)\n", __FILE__, __LINE__);
}

/* ---- network prefixes ---- */
const PrefixKey *keyOf(U32 h) { return static_cast<const PrefixKey *>(ImePtr(h)); }
int keyCmp(const PrefixKey *a, const PrefixKey *b)
{
    // Length decides before content, so an 8-octet key sorts ahead of a 13-octet one whatever
    // their octets; MibPrefixNext depends on that order.
    if (a->len != b->len)
        return a->len < b->len ? -1 : 1;
    int c = memcmp(a->p, b->p, a->len > 13 ? 13 : a->len);
    return c < 0 ? -1 : c > 0;
}
// The Dict's keys are handles, whose numbers say nothing about the prefix, so these three compare
// the keys behind them. A handle must therefore stay valid for as long as it is in the Dict.
int pkEq(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) == 0; }
int pkGt(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) > 0; }
int pkLt(U32 a, U32 b) { return keyCmp(keyOf(a), keyOf(b)) < 0; }

Dict *prefixMap(U32 ifc)
{
    MibGroup *g = MibGetAtmfNetPrefixGroup();
    U32 h = g ? childOf(g->rows, ifc) : 0;
    return h ? levelOf(h) : nullptr;
}

/* The stored key handle equal to k, or 0; a probe key lives only for the search. */
U32 findKey(Dict *m, const PrefixKey *k, U32 *status)
{
    PrefixKey probe = *k;
    U32 ph = ImeHdl(&probe);
    U32 found = 0;
    U32 h;
    // Walks the keys and compares their content, since the caller's key has no handle in the Dict.
    // status is written on a match alone.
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

/* A group's constructor: its container, with its own message when that fails;
 * the System group also starts the uptime ticker. */
bool newGroup(MibGroup &g, const char *ctorMsg)
{
    g.rows = g.depth == 1 ? MapNewMap() : DictNewDict();
    if (!g.rows) {
        if (ctorMsg)
            IME_MSG(ctorMsg);
        return false;
    }
    // Relies on the System group being the first registry entry.
    if (&g == &groups[0] && !TimerStart(tickUpTime, 0, 100, &upTimeTimer)) {
        SPrintf("NewSystemGroup(): timer start failed (%s, %d)", __FILE__, __LINE__);
        return false;
    }
    return true;
}

} // namespace

#define X_GETTER(id, nm, ...)                                                                                          \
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
        SPrintf("MibInitMib(): name map creation failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    int i = 0;
// The return statements in the macro leave MibInitMib itself. The record is overwritten without
// releasing former rows, so the function is to be called once. The map entry comes after newGroup,
// so MibGetGroup finds no group that lacks its container.
#define X_INIT(id, nm, c, s, n, depth, flags, status, initMsg, ctorMsg)                                                \
    groups[i] = MibGroup{nm, c, X_NCOLS(c), s, U8(n), U8(depth), U8(flags), U8(status), nullptr, {}};                  \
    if (!newGroup(groups[i], ctorMsg)) {                                                                               \
        SPrintf("MibInitMib(): " initMsg " (%s, %d)\n", __FILE__, __LINE__);                                           \
        return 1;                                                                                                      \
    }                                                                                                                  \
    if (MapAddKeyPair(pMibNames, U32(i), U32(i)) != 0)                                                                 \
        return 1;                                                                                                      \
    i++;
    MIB_GROUPS(X_INIT)
    mibUp = true;
    return 0;
}

/* ---- rows ---- */
namespace
{
S16 prefixAddInterface(MibGroup *g, U32 ifc)
{
    if (prefixMap(ifc))
        return 1;
    Dict *m = DictNewDict();
    if (!m)
        return 1;
    // Installed while the Dict is still empty, so that the first key is already placed by content.
    DictChangeKeyCompares(m, pkEq, pkGt, pkLt);
    U32 h = ImeHdl(m);
    if (!h || DictAdd(g->rows, ifc, h) != 0) {
        ImeHdlFree(h);
        DictDeleteDict(m);
        return 1;
    }
    return 0;
}

/* The level under key k of m, created when missing (*made then names it). */
ImeBi *levelFor(ImeBi *m, U32 k, U32 *made)
{
    *made = 0;
    if (U32 h = childOf(m, k))
        return levelOf(h);
    Map *n = MapNewMap();
    if (!n)
        return nullptr;
    U32 h = ImeHdl(n);
    if (!h || DictAdd(m, k, h) != 0) {
        ImeHdlFree(h);
        MapDeleteMap(n);
        return nullptr;
    }
    *made = h;
    return n;
}
} // namespace

S16 MibAddRow(MibGroup *g, const U32 *idx, U32 len)
{
    if (!g || !idx || len < 1)
        return 1;
    // Adds the interface's empty prefix Dict and ignores idx[1]; the prefixes themselves come in
    // through MibPrefixSetStatus.
    if (g->depth == 0)
        return len == 2 ? prefixAddInterface(g, idx[0]) : 1;
    if (len != g->depth && !g->nScal)
        return 1;
    if (rowAt(g, idx, len))
        return 1;
    /* the levels above the row: interface, then VPI for VCC rows */
    ImeBi *m = g->rows;
    U32 made[2] = {0, 0};
    // Runs zero times at depth 1, once for VPC rows and twice for VCC rows, after which m is the
    // map that takes the row. For {1, 0, 32} made[0] covers interface 1's VPI map and made[1] the
    // VCI map under VPI 0.
    for (U32 l = 0; l + 1 < g->depth; l++)
        if (!(m = levelFor(m, idx[l], &made[l])))
            return 1; /* levels made so far stay, as an interface's entry does */
    // One extra value for the placeholder lets row[c] be column c: the seven System columns take
    // eight values.
    U32 bytes = U32(sizeof(MibVal)) * (g->nCols + 1u);
    MibVal *row = static_cast<MibVal *>(MemMalloc(bytes));
    U32 h = row ? ImeHdl(row) : 0;
    if (!h || MapAddKeyPair(m, idx[g->depth - 1], h) != 0) {
        ImeHdlFree(h);
        MemFree(row);
        /* a VCI map made for this row goes again; the interface's entry stays */
        if (g->depth == 3 && made[1]) {
            DictRemove(levelOf(childOf(g->rows, idx[0])), idx[1], nullptr);
            MapDeleteMap(levelOf(made[1]));
            ImeHdlFree(made[1]);
        }
        return 1;
    }
    // Has to come before the defaults, because valSetBytes frees the old pointer, and fresh memory
    // cannot be relied on to hold null there.
    MemZero(row, bytes);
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
        // Interface 3 gets the text ATM Interface #3, stored as 16 octets without the terminating
        // null.
        int n = snprintf(t, sizeof t, "ATM Interface #%u", idx[0]);
        valSetBytes(row[MIB_PORT_MYIFNAME], t, U32(n), U32(n));
    }
    changeTrap(g, idx, row);
    return 0;
}

S16 MibRemoveRow(MibGroup *g, const U32 *idx, U32 len)
{
    if (!g || !idx || len < 1 || g->depth == 0 || !rowAt(g, idx, len))
        return 1;
    // MibAddRow accepts VPI 0, but such VPC and VPC ABR rows leave only with their interface,
    // through dropLevel.
    if ((g->flags & GF_NOVPI0) && idx[1] == 0)
        return 1;
    // parent[l] is the container at level l: for VCC row {1, 0, 32} the group's Dict, interface
    // 1's VPI map and the VCI map of VPI 0.
    ImeBi *parent[3] = {g->rows, nullptr, nullptr};
    for (U32 l = 1; l < g->depth; l++)
        parent[l] = levelOf(childOf(parent[l - 1], idx[l - 1]));
    U32 h;
    if (MapRemoveUsingKey1(parent[g->depth - 1], idx[g->depth - 1], &h) != 0)
        return 1;
    changeTrap(g, idx, static_cast<MibVal *>(ImePtr(h)));
    rowFree(g, h);
    /* a VPI's VCI map goes with its last row */
    if (g->depth == 3 && DictIsEmpty(parent[2])) {
        DictRemove(parent[1], idx[1], &h);
        DictDeleteDict(parent[2]);
        ImeHdlFree(h);
    }
    return 0;
}

int MibExists(MibGroup *g, const U32 *idx, U32 len) { return rowAt(g, idx, len) != nullptr; }

S16 MibFirst(MibGroup *g, U32 *idx, U32 *len)
{
    if (!g || !g->rows || g->depth == 0 || !firstIn(g->rows, 0, g->depth, idx))
        return 1;
    *len = g->depth;
    return 0;
}

S16 MibNext(MibGroup *g, const U32 *idx, U32 len, U32 *out, U32 *outLen)
{
    if (!g || !g->rows || g->depth == 0 || !idx || len < 1)
        return 1;
    // In a one-level group {3, 7} is treated as {3}, and the walk goes on with the first interface
    // above 3.
    if (len > g->depth) {
        if (g->depth > 1)
            return 1;
        len = 1; /* the interface-indexed groups look at the interface only */
    }
    if (!nextIn(g->rows, 0, g->depth, idx, len, out))
        return 1;
    *outLen = g->depth;
    return 0;
}

// Network prefixes count as two parts, the interface and the prefix, though their depth is 0;
// MibAddRow expects that same 2.
U32 MibIndexLength(MibGroup *g) { return !g ? 0 : g->depth ? g->depth : 2; }

/* One group's rows of an interface; 0 also when it has none. */
S16 MibRemoveInterfaceOf(MibGroup *g, U32 ifc)
{
    if (!g)
        return 1;
    if (g->depth == 1)
        return MibExists(g, &ifc, 1) ? MibRemoveRow(g, &ifc, 1) : 0;
    if (g->depth == 0) {
        // The keys are freed first, since MibClearPrefixes reaches them through the interface's
        // entry, which the next step removes.
        MibClearPrefixes(ifc);
        U32 h;
        if (DictRemove(g->rows, ifc, &h) == 0) {
            DictDeleteDict(levelOf(h));
            ImeHdlFree(h);
        }
        return 0;
    }
    U32 h;
    // An interface without rows counts as done. Otherwise its entry is detached before the rows
    // go, and idx starts with the interface so that the removal traps carry it.
    if (DictRemove(g->rows, ifc, &h) != 0)
        return 0;
    U32 idx[3] = {ifc, 0, 0};
    dropLevel(g, levelOf(h), 1, idx);
    ImeHdlFree(h);
    return 0;
}

S16 MibRemoveInterface(U32 ifc)
{
    // A group added to the registry has to be listed here as well, or its rows outlive the
    // interface. An error stops the sequence with the earlier groups already emptied.
    static const char *const order[] = {"System",        "atmfAtmLayer", "atmfAtmStats", "atmfPhysical",
                                        "atmfVpc",       "atmfVpcAbr",   "atmfVcc",      "atmfVccAbr",
                                        "atmfNetPrefix", "atmfRegAdmin", "nncExtensions"};
    for (const char *nm : order)
        if (MibRemoveInterfaceOf(MibGetGroup(nm), ifc) != 0)
            return 1;
    return 0;
}

/* ---- column operations ---- */
S16 MibGetIntAt(MibGroup *g, const U32 *idx, U32 len, U32 col, U32 *v)
{
    const ColDef *d = nullptr;
    MibVal *x = valAt(g, idx, len, col, &d);
    // Integer and index columns both answer here: on VCC row {1, 0, 32} column 3 gives 32, while
    // on port row {5} column 8 lies beyond the index length and gives 5.
    if (!x || !v || (d->kind != CK_INT && d->kind != CK_INST))
        return 1;
    /* index columns answer their part of the instance, others the interface */
    *v = d->kind == CK_INST ? idx[col <= len ? col - 1 : 0] : x->i;
    return 0;
}

S16 MibSetIntAt(MibGroup *g, const U32 *idx, U32 len, U32 col, U32 v)
{
    if (!g || col == 0 || col > g->nCols || !intOk(g->cols[col], v))
        return 1;
    const ColDef *d = nullptr;
    MibVal *x = setTarget(g, idx, len, col, CK_INT, &d);
    if (!x)
        return 1;
    x->i = v;
    // x points at column col, so x - col is the start of the row that changeTrap expects.
    changeTrap(g, idx, x - col);
    return 0;
}

S16 MibGetOidAt(MibGroup *g, const U32 *idx, U32 len, U32 col, oid_t *buf, U32 cap, U32 *n)
{
    const ColDef *d = nullptr;
    MibVal *x = valAt(g, idx, len, col, &d);
    // cap counts sub-identifiers, not octets. An empty identifier is a normal answer of length 0,
    // except for the System object identifier, where it counts as a failure; failures set *n to 0.
    if (!x || d->kind != CK_OID || !n || x->len > cap ||
        (g == MibGetSystemGroup() && col == MIB_SYS_OBJECTID && x->len == 0)) {
        if (n)
            *n = 0;
        return 1;
    }
    MemCopy(x->p, buf, x->len * 4);
    *n = x->len;
    return 0;
}

S16 MibSetOidAt(MibGroup *g, const U32 *idx, U32 len, U32 col, const oid_t *o, U32 n)
{
    // The limits count sub-identifiers, at most 128 in the present tables. A null o is accepted
    // with n 0, which empties a column whose lower limit is 0.
    if (!g || col == 0 || col > g->nCols || n > g->cols[col].hi || n < g->cols[col].lo || (n && !o))
        return 1;
    const ColDef *d = nullptr;
    MibVal *x = setTarget(g, idx, len, col, CK_OID, &d);
    if (!x || valSetBytes(*x, o, n * 4, n) != 0)
        return 1;
    changeTrap(g, idx, x - col);
    return 0;
}

S16 MibGetInt(MibGroup *g, U32 ifc, U32 col, U32 *v)
{
    if (ifc)
        return MibGetIntAt(g, &ifc, 1, col, v);
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, 0, col, &d);
    if (!x || !v || d->kind != CK_INT)
        return 1;
    *v = x->i;
    return 0;
}

S16 MibSetInt(MibGroup *g, U32 ifc, U32 col, U32 v)
{
    if (ifc)
        return MibSetIntAt(g, &ifc, 1, col, v);
    const ColDef *d = nullptr;
    MibVal *x = valOf(g, 0, col, &d);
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
    // A successful read of the system identifier gives six octets; while it is unset they are
    // zeros, because x->len is then 0 and nothing is copied over them.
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
    // Reports success without storing, whatever s and len are, but after valOf has made sure that
    // the row exists.
    if (g == MibGetAtmfPhysicalGroup() && ifc != 0 && col == MIB_PORT_ADDRESS)
        return 0; /* always the empty string */
    if (len < d->lo || len > d->hi || (len && !s))
        return 1;
    return valSetBytes(*x, s, len, len);
}

S16 MibGetOid(MibGroup *g, U32 ifc, U32 col, oid_t *buf, U32 cap, U32 *len)
{
    if (ifc)
        return MibGetOidAt(g, &ifc, 1, col, buf, cap, len);
    if (len)
        *len = 0;
    return 1; /* no scalar is an identifier */
}

S16 MibSetOid(MibGroup *g, U32 ifc, U32 col, const oid_t *o, U32 len)
{
    return ifc ? MibSetOidAt(g, &ifc, 1, col, o, len) : 1;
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
    // 2 stands for absent and 1 for stored. A prefix not found is an ordinary answer with return
    // 0; the return 1 above is for a missing interface.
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
    // Status 1 on a stored prefix changes nothing, and another value removes it. For a prefix not
    // stored, 2 changes nothing and another value tries to add it.
    if (h) {
        if (status == 1)
            return 0;
        // The hook is called while the row is still there. MibPrefixRemoveRow and MibClearPrefixes
        // do not call it, so a removal that needs it has to come through here.
        DeleteNetPrefix(ifc, k->p, k->len);
        return MibPrefixRemoveRow(ifc, k);
    }
    if (status == 2)
        return 0;
    if (NetPrefixOK(ifc, k->p, k->len) != 0)
        return 1;
    // The Dict holds a handle to the key, so it needs a copy that outlives the caller's k.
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
    // Freed after the removal, because the Dict's comparisons follow the handle to the key's
    // octets.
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
    // A length of 14 or more sorts behind all keys of the interface, since stored keys have 8 or
    // 13 octets: length 20 on interface 3 continues with the first key of interface 4 or above.
    if (probe.len >= 14) {
        ifc++;
        probe.len = 0;
    } else if (probe.len > 8 && probe.len < 13) {
        memset(probe.p, 0, 13);
        probe.len = 12; /* every 13-octet key sorts after it, every 8-octet key before */
    }
    U32 i;
    for (S16 r = DictGetFirstKey(g->rows, &i); r == 0; r = DictGetNextKey(g->rows, i, &i)) {
        if (i < ifc)
            continue;
        Dict *m = prefixMap(i);
        U32 h;
        for (S16 q = DictGetFirstKey(m, &h); q == 0; q = DictGetNextKey(m, h, &h)) {
            const PrefixKey *k = keyOf(h);
            // Applies to the starting interface alone; a higher one gives its first key. Lengths 1
            // to 7 sort before all stored keys, so nothing is skipped for them. After an 8-octet
            // key comes the next larger 8-octet key or else the first 13-octet one.
            if (i == ifc && probe.len >= 8 && keyCmp(k, &probe) <= 0)
                continue;
            *outIfc = i;
            *out = *k;
            return 0;
        }
    }
    return 1;
}
