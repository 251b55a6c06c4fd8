/*
 * The ILMI SNMP agent: community and version checks, the subtree and
 * variable tables, the variable handlers over the local MIB with ILMI's
 * instance-0 rule, Get/GetNext/Set/GetBulk processing and error answers.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ime_ber.h"
#include "sysroot.h"

// Carries a request from arrival to answer: AgentEnqueuePDU copies and queues it, AgentEntry
// drains the queue, snmp_agent_parse builds the response and TransmitSAALPDU sends it on the same
// interface, VPI and VCI. Names are resolved in getStatPtr, which searches the ordered tables and
// calls the variable's handler. The handler rewrites the name, returns a pointer into shared value
// areas and may hand back a write function. A Set goes over its bindings in several passes, so
// that checks precede the first store. InitSnmp has to run first because it creates the queue.
// Counters, communities and the GetBulk work area are static, so requests must be handled one at a
// time.
U32 snmpstat[27];
U32 snmp_enable_auth_traps = 1;

// Maps a counter's number to its slot in snmpstat. Numbers 7 and 23 are absent from snmpVars, so
// the slots close up over them: 6 goes to 5, 8 to 6, 22 to 20, 24 to 21 and 29 to 26, the last of
// the 27. Passing 7 or 23 would hit the slot of 6 or 22.
int snmpIdx(int o) { return o <= 6 ? o - 1 : o <= 22 ? o - 2 : o - 3; }

/* The identification of the GetNext rule this agent follows. */
extern const char imeGetNextKludge[];
const char imeGetNextKludge[] = "$IME: IBM_GETNEXT_KLUDGE is turned on $";
extern const char imeGetNextKludgeWhat[];
const char imeGetNextKludgeWhat[] = "@(#)$IME: IBM_GETNEXT_KLUDGE is turned on $";

// snmp_access compares only with RWRITE, so these values work as two tags and not as bit masks.
#define RONLY    0xAAAA
#define RWRITE   0xAAFF
#define SRC_ILMI 2

namespace
{

// State of one request, built by snmp_agent_parse on its stack and passed down to the handlers and
// writers. It is what lets them turn instance 0 into the interface the request came in on.
struct Ctx {
    long version;
    U8 pduType;
    U32 source;
    U32 ifc; /* 0 when the source is not an ILMI channel */
    // 1 to 3 is the matching entry of communities plus one; 0 is given to version 2 messages, and
    // snmp_access refuses writes for it.
    int commId;
};

struct Var;
// Called once per Set binding and pass. Passes 0 and 1 check, 2 stores, 3 counts after all stores
// have worked, and 4 follows a failure in pass 1 or 2. The val argument points at the still
// encoded value, header included, and valEnc is that encoded size; name is the instance as the
// handler rewrote it.
typedef int (*WriteFn)(int pass, U8 type, const U8 *val, size_t valEnc, const oid_t *name, U32 nameLen, Ctx *c);
// Returns the value, or null when this variable has no matching instance. With exact zero the
// handler looks for the instance after name and writes it back into name, which is how a walk
// moves on.
typedef const U8 *(*Handler)(const Var *v, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact,
                             size_t *valLen, WriteFn *wr, Ctx *c);

// One served variable. The magic field is the column number handed to the Mib accessors and can
// differ from the last part of name, which holds only the identifier parts below the subtree.
struct Var {
    U8 magic;
    U8 type;
    U16 acl;
    Handler h;
    U8 nameLen;
    oid_t name[4];
    // A null group marks the snmp counters, whose values come from snmpstat; scalarVar branches on
    // it.
    MibGroup *(*group)(void);
};

// A run of variables under a common prefix. The longest prefix in use has 11 parts, and name has
// room for 12.
struct Subtree {
    oid_t name[12];
    U8 len;
    const Var *vars;
    int n;
};

/* value areas of the handlers, valid until the next handler call */
U32 valWord;
U8 valStr[255];
oid_t valOid[IME_MAX_NAME];

// Entry 0 is the read-only name, 1 the read-write name and 2 the fixed one. A length of 0 switches
// an entry off. The order matters, because get_community returns position plus one and snmp_access
// grants writes to 2 and 3.
struct Community {
    U8 s[IME_COMM_MAX];
    U32 len;
} communities[3] = {{{}, 0}, {{}, 0}, {{'I', 'L', 'M', 'I'}, 4}};

// Holds handles from ImeHdl and not pointers, since AgentEntry takes a U32 from it and turns that
// back into a pointer with ImePtr.
IQueue *pAgentPDUQueue;

// Owns its pdu copy. Once queued, both blocks are freed by AgentEntry after the answer has been
// sent or given up.
struct AgentReq {
    U8 *pdu;
    U32 len;
    U32 source, ifc;
    U16 vpi, vci;
};

int compare_tree(const oid_t *name, U32 len, const oid_t *tree, U32 tlen);

/* ---- handler helpers ---- */
const U8 *deliver(const void *v, size_t n, size_t *valLen)
{
    // Counts each value handed out. The caller has already copied the value into its area, so a
    // read of counter 13 shows the figure from before this read.
    SNMP_CNT(13);
    *valLen = n;
    return static_cast<const U8 *>(v);
}

/* A column of an interface-indexed row: integers, strings or identifiers. */
const U8 *readColumn(MibGroup *g, const Var *v, U32 ifc, size_t *valLen)
{
    // A string column that cannot be read is answered as an empty string, so the variable still
    // appears in a walk.
    U32 n = 0;
    switch (v->type) {
    case ASN_STR:
    case ASN_NSAPADDR:
        if (MibGetStr(g, ifc, v->magic, valStr, sizeof valStr, &n) != 0)
            n = 0;
        return deliver(valStr, n, valLen);
    case ASN_OID:
        if (MibGetOid(g, ifc, v->magic, valOid, IME_MAX_NAME, &n) != 0) {
            // A missing identifier hides the variable only in the system group: Get then fails and
            // GetNext tries the next variable. In other groups an identifier of zero parts is
            // returned instead.
            if (g == MibGetSystemGroup())
                return nullptr;
            n = 0;
        }
        // Lengths are in octets here, at 4 per identifier part; encodeValue divides by 4 again.
        return deliver(valOid, n * 4, valLen);
    case ASN_IPADDR: {
        U32 w = 0;
        MibGetInt(g, ifc, v->magic, &w);
        // The octets are taken in the order they lie in memory, and encodeValue sends them that
        // way without swapping.
        memcpy(valStr, &w, 4);
        return deliver(valStr, 4, valLen);
    }
    default:
        if (MibGetInt(g, ifc, v->magic, &valWord) != 0)
            valWord = 0;
        return deliver(&valWord, 4, valLen);
    }
}

// A failed read of column 11 counts as not being 4.0, so the tables that depend on this stay
// hidden for that interface.
bool ilmi4(U32 ifc)
{
    U32 ver = 0;
    return MibGetInt(MibGetAtmfAtmLayerGroup(), ifc, 11, &ver) == 0 && ver == 2;
}

int writeSystem(int, U8, const U8 *, size_t, const oid_t *, U32, Ctx *);
int writeSnmp(int, U8, const U8 *, size_t, const oid_t *, U32, Ctx *);
int writeNetPrefix(int, U8, const U8 *, size_t, const oid_t *, U32, Ctx *);
int writeNncExtILMI(int, U8, const U8 *, size_t, const oid_t *, U32, Ctx *);

// Only ifTable asks here. That matters for the nnc group, where the scalar and the row tables both
// use magic 2: the scalar goes through scalarVar, which sets no writer for it. A null result makes
// the Set fail with SNMP_NOSUCH.
WriteFn writerOf(const Var *v)
{
    MibGroup *g = v->group ? v->group() : nullptr;
    if (g == MibGetSystemGroup() &&
        (v->magic == MIB_SYS_CONTACT || v->magic == MIB_SYS_NAME || v->magic == MIB_SYS_LOCATION))
        return writeSystem;
    if (g == MibGetNncExtensions() && (v->magic == 2 || v->magic == 5))
        return writeNncExtILMI;
    return nullptr;
}

/* Interface-indexed tables (system, port, ATM layer, ATM stats, reg admin,
 * nnc rows): the instance is the interface; 0 over ILMI is the receiver. */
const U8 *ifTable(const char *who, const Var *v, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact,
                  size_t *valLen, WriteFn *wr, Ctx *c)
{
    MibGroup *g = v->group();
    bool ilmi = c->source == SRC_ILMI;
    U32 ifc;
    // Exact needs the column identifier plus one instance part. For 1.3.6.1.2.1.1.5.0, XLen is 8,
    // the length must be 9 and name[8] is the interface; the 0 becomes c->ifc when the request
    // came over ILMI.
    if (exact) {
        if (*nameLen != XLen + 1 || compare(name, XLen, X, XLen) != 0)
            return nullptr;
        ifc = name[XLen];
        if (ilmi && ifc == 0)
            ifc = c->ifc;
        if (!MibExists(g, &ifc, 1))
            return nullptr;
    } else {
        // Only the common length is compared, and a name that ends inside X compares as less. The
        // branches below start at the first row for a name before or at X, and otherwise go on
        // from the instance part.
        int cmp = compare(name, *nameLen < XLen ? *nameLen : XLen, X, XLen);
        U32 len;
        if (*nameLen <= XLen && cmp <= 0) {
            if (MibFirst(g, &ifc, &len) != 0)
                return nullptr;
        } else if (cmp == 0) {
            // GetNext on X.0 over ILMI reads the row of the receiving interface, and the name goes
            // out as X.0 again. This is the one case where the instance given is itself the row
            // answered.
            if (ilmi && *nameLen == XLen + 1 && name[XLen] == 0) {
                ifc = c->ifc;
                if (!MibExists(g, &ifc, 1))
                    return nullptr;
            } else if (MibNext(g, &name[XLen], 1, &ifc, &len) != 0) {
                return nullptr;
            }
        } else if (cmp < 0) {
            if (MibFirst(g, &ifc, &len) != 0)
                return nullptr;
        } else {
            // getStatPtr passes over variables that lie before the name, so a name past X does not
            // reach this branch from there.
            char t[96];
            snprintf(t, sizeof t, "%s(): Confused?! %s(%d)\n", who, __FILE__, __LINE__);
            SPrint(t);
            return nullptr;
        }
    }
    // Registration admin rows show only on ILMI 4.0 interfaces. The test comes before name is
    // touched and applies to Get and GetNext alike.
    if (g == MibGetAtmfRegAdminGroup() && !ilmi4(ifc))
        return nullptr;
    memcpy(name, X, XLen * sizeof(oid_t));
    name[XLen] = ilmi ? 0 : ifc;
    *nameLen = XLen + 1;
    *wr = writerOf(v);
    // This column is answered with zero octets, whatever the group holds, and does not go through
    // readColumn.
    if (g == MibGetAtmfPhysicalGroup() && v->magic == MIB_PORT_ADDRESS)
        return deliver(valStr, 0, valLen);
    return readColumn(g, v, ifc, valLen);
}

/* Tables indexed by interface.VPI or interface.VPI.VCI (VPC, VCC and their
 * ABR tables); an interface part 0 over ILMI is the receiver. A walk goes on
 * from the given row, and the ABR tables show only ILMI 4.0 interfaces. */
const U8 *vcTable(const char *who, const Var *v, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact,
                  size_t *valLen, WriteFn *wr, Ctx *c)
{
    (void)who;
    MibGroup *g = v->group();
    U32 depth = MibIndexLength(g);
    bool ilmi = c->source == SRC_ILMI;
    // Room for interface, VPI and VCI, so MibIndexLength must not give more than 3 for a group
    // served here.
    U32 idx[3] = {0, 0, 0}, len;
    if (exact) {
        if (*nameLen != XLen + depth || compare(name, XLen, X, XLen) != 0)
            return nullptr;
        for (U32 i = 0; i < depth; i++)
            idx[i] = name[XLen + i];
        if (ilmi && idx[0] == 0)
            idx[0] = c->ifc;
        if (!MibExists(g, idx, depth))
            return nullptr;
    } else {
        // A name at or before the column has no usable index parts and starts the walk at the
        // first row. A name after the column was already skipped by getStatPtr.
        bool before = *nameLen <= XLen || compare(name, XLen, X, XLen) < 0;
        U32 il = before ? 0 : *nameLen - XLen;
        // Extra parts are cut off. With depth 3 and X.2.0.33.7.7, il drops from 5 to 3 and the
        // walk goes on after row 2.0.33. A shorter index such as X.2.0 keeps il at 2, and MibNext
        // gets only those two parts.
        if (il > depth)
            il = depth;
        for (U32 i = 0; i < il; i++)
            idx[i] = name[XLen + i];
        if (ilmi && il && idx[0] == 0)
            idx[0] = c->ifc;
        // Interface 0 is replaced only over ILMI. From another source it names no row, so the walk
        // begins at the first one.
        if (il == 0 || idx[0] == 0) {
            if (MibFirst(g, idx, &len) != 0)
                return nullptr;
        } else if (MibNext(g, idx, il, idx, &len) != 0) {
            return nullptr;
        }
    }
    if ((g == MibGetAtmfVpcAbrGroup() || g == MibGetAtmfVccAbrGroup()) && !ilmi4(idx[0]))
        return nullptr;
    memcpy(name, X, XLen * sizeof(oid_t));
    // Over ILMI the interface part goes out as 0, while VPI and VCI keep their real values.
    name[XLen] = ilmi ? 0 : idx[0];
    for (U32 i = 1; i < depth; i++)
        name[XLen + i] = idx[i];
    *nameLen = XLen + depth;
    *wr = nullptr;
    U32 n = 0;
    if (v->type == ASN_OID) {
        if (MibGetOidAt(g, idx, depth, v->magic, valOid, IME_MAX_NAME, &n) != 0)
            n = 0;
        return deliver(valOid, n * 4, valLen);
    }
    if (MibGetIntAt(g, idx, depth, v->magic, &valWord) != 0)
        valWord = 0;
    return deliver(&valWord, 4, valLen);
}

/* Scalars, always instance 0: the snmp group, the physical and nnc scalars. */
const U8 *scalarVar(const char *who, const Var *v, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact,
                    size_t *valLen, WriteFn *wr, Ctx *)
{
    // A scalar has the single name X.0. Get must match it in full; GetNext answers it for any
    // smaller name and returns null for X.0 itself or beyond, which sends getStatPtr to the next
    // variable.
    oid_t want[IME_MAX_NAME];
    memcpy(want, X, XLen * sizeof(oid_t));
    want[XLen] = 0;
    if (exact) {
        if (compare(name, *nameLen, want, XLen + 1) != 0)
            return nullptr;
    } else if (compare(name, *nameLen, want, XLen + 1) >= 0) {
        if (v->group && compare_tree(name, *nameLen, X, XLen) > 0) {
            char t[96];
            snprintf(t, sizeof t, "%s(): Confused?! %s(%d)\n", who, __FILE__, __LINE__);
            SPrint(t);
        }
        return nullptr;
    }
    memcpy(name, want, (XLen + 1) * sizeof(oid_t));
    *nameLen = XLen + 1;
    *wr = nullptr;
    if (!v->group) { /* snmp group */
        if (v->magic == 30) {
            *wr = writeSnmp;
            valWord = snmp_enable_auth_traps;
        } else {
            // For example magic 24 reads slot 21.
            valWord = snmpstat[snmpIdx(v->magic)];
        }
        return deliver(&valWord, 4, valLen);
    }
    // Interface 0 picks the scalar values. It is what separates them from row columns of the same
    // group with the same magic.
    return readColumn(v->group(), v, 0, valLen);
}

/* The network-prefix table: instance interface.length.octets. */
const U8 *var_atmfNetPrefix(const Var *, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact, size_t *valLen,
                            WriteFn *wr, Ctx *c)
{
    bool ilmi = c->source == SRC_ILMI;
    U32 ifc = 0;
    PrefixKey k{};
    if (exact) {
        // The subtraction wraps when name is shorter than X, but the length test comes first in
        // the condition and rejects that case. Legal lengths are 10 and 15: interface, length
        // part, then 8 or 13 octets.
        U32 il = *nameLen - XLen;
        if (*nameLen < XLen || compare(name, XLen, X, XLen) != 0 || (il != 10 && il != 15))
            return nullptr;
        ifc = name[XLen];
        if (ilmi && ifc == 0)
            ifc = c->ifc;
        U32 pl = name[XLen + 1];
        if (pl != 8 && pl != 13) {
            IME_MSG("OIDToPrefix: bad Net Prefix length");
            return nullptr;
        }
        // Rejects a length part that disagrees with the name's size, such as 13 in a name with
        // only 8 octets. Without this the loop would read parts the request did not give.
        if (il != pl + 2)
            return nullptr;
        k.len = U8(pl);
        for (U32 i = 0; i < pl; i++) {
            if (name[XLen + 2 + i] > 255)
                return nullptr; /* not an octet */
            k.p[i] = U8(name[XLen + 2 + i]);
        }
        U32 st;
        // The writer is set only after this lookup succeeds, so a Set reaches writeNetPrefix only
        // for keys to which MibPrefixGetStatus returns 0.
        if (MibPrefixGetStatus(ifc, &k, &st) != 0)
            return nullptr;
        valWord = st;
        *wr = writeNetPrefix;
        return deliver(&valWord, 4, valLen);
    }
    int cmp = compare(name, *nameLen < XLen ? *nameLen : XLen, X, XLen);
    const PrefixKey *after = nullptr;
    if (cmp == 0 && *nameLen > XLen) {
        ifc = name[XLen];
        if (*nameLen > XLen + 1) {
            U32 pl = name[XLen + 1];
            // GetNext accepts malformed keys and only needs a place to go on from. The caps keep
            // the order: cut down to U8, a length of 264 would turn into 8 and an octet of 256
            // into 0, moving the walk backwards. Octets the name lacks stay 0.
            k.len = U8(pl > 14 ? 14 : pl);
            for (U32 i = 0; i < 13 && XLen + 2 + i < *nameLen; i++)
                k.p[i] = U8(name[XLen + 2 + i] > 255 ? 255 : name[XLen + 2 + i]);
            after = &k;
        }
    }
    // Also covers a name before the table, where ifc is still 0, so a walk over ILMI begins at the
    // receiving interface.
    if (ilmi && ifc == 0)
        ifc = c->ifc;
    U32 outIfc;
    PrefixKey out;
    if (MibPrefixNext(ifc, after, &outIfc, &out) != 0)
        return nullptr;
    // Keeps prefixes of other interfaces from a request over ILMI. The column ends there, since a
    // later row could otherwise appear under instance 0.
    if (ilmi && outIfc != c->ifc)
        return nullptr;
    // Checked before out.len sizes the copy into name.
    if (out.len != 8 && out.len != 13) {
        IME_MSG("PrefixToOID: bad Net Prefix length");
        return nullptr;
    }
    memcpy(name, X, XLen * sizeof(oid_t));
    name[XLen] = ilmi ? 0 : outIfc;
    name[XLen + 1] = out.len;
    for (U32 i = 0; i < out.len; i++)
        name[XLen + 2 + i] = out.p[i];
    *nameLen = XLen + 2 + out.len;
    // A walk reports 1 for each prefix found and does not call MibPrefixGetStatus as Get does.
    U32 st = 1;
    valWord = st;
    *wr = writeNetPrefix;
    return deliver(&valWord, 4, valLen);
}

/* The handlers by name: one body per index shape, the name for its messages. */
#define NAMED(handler, body)                                                                                           \
    const U8 *handler(const Var *v, const oid_t *X, U32 XLen, oid_t *name, U32 *nameLen, int exact, size_t *valLen,    \
                      WriteFn *wr, Ctx *c)                                                                             \
    {                                                                                                                  \
        return body(#handler, v, X, XLen, name, nameLen, exact, valLen, wr, c);                                        \
    }
NAMED(var_system, ifTable)
NAMED(var_atmfPortTable, ifTable)
NAMED(var_atmfAtmLayer, ifTable)
NAMED(var_atmfAtmStats, ifTable)
NAMED(var_atmfRegAdmin, ifTable)
NAMED(var_nncExtILMI, ifTable)
NAMED(var_atmfVpc, vcTable)
NAMED(var_atmfVcc, vcTable)
NAMED(var_atmfVpcAbr, vcTable)
NAMED(var_atmfVccAbr, vcTable)
NAMED(var_snmp, scalarVar)
NAMED(var_atmfPhysGroup, scalarVar)
NAMED(var_nncExtSys, scalarVar)

/* ---- the tables, generated from column lists ---- */
#define V1(m, t, a, h, g)                                                                                              \
    {                                                                                                                  \
        m, t, a, h, 1, {m}, g                                                                                          \
    }
const Var systemVars[] = {
    V1(1, ASN_STR, RONLY, var_system, MibGetSystemGroup),   V1(2, ASN_OID, RONLY, var_system, MibGetSystemGroup),
    V1(3, ASN_TICKS, RONLY, var_system, MibGetSystemGroup), V1(4, ASN_STR, RWRITE, var_system, MibGetSystemGroup),
    V1(5, ASN_STR, RWRITE, var_system, MibGetSystemGroup),  V1(6, ASN_STR, RWRITE, var_system, MibGetSystemGroup),
    V1(7, ASN_INT, RONLY, var_system, MibGetSystemGroup),
};
#define SN(m) V1(m, ASN_CNT32, RONLY, var_snmp, nullptr)
// The gaps at 7 and 23 must match snmpIdx, and entry 30 is the one variable here with a writer.
const Var snmpVars[] = {SN(1),  SN(2),  SN(3),  SN(4),  SN(5),  SN(6),  SN(8),
                        SN(9),  SN(10), SN(11), SN(12), SN(13), SN(14), SN(15),
                        SN(16), SN(17), SN(18), SN(19), SN(20), SN(21), SN(22),
                        SN(24), SN(25), SN(26), SN(27), SN(28), SN(29), V1(30, ASN_INT, RWRITE, var_snmp, nullptr)};
// The magic and the identifier differ: NS(1, ASN_STR, 2) is served at 1.2.0 below the subtree but
// read as column 1.
#define NS(m, t, sub)                                                                                                  \
    {                                                                                                                  \
        m, t, RONLY, var_nncExtSys, 2, {1, sub}, MibGetNncExtensions                                                   \
    }
#define NR(m, a)                                                                                                       \
    {                                                                                                                  \
        m, ASN_INT, a, var_nncExtILMI, 4, {16, 1, 1, m}, MibGetNncExtensions                                           \
    }
const Var nncVars[] = {NS(1, ASN_STR, 2), NS(2, ASN_STR, 3), NS(3, ASN_INT, 4), NR(1, RONLY),
                       NR(2, RWRITE),     NR(3, RONLY),      NR(4, RONLY),      NR(5, RWRITE)};
#define PT(m, t)                                                                                                       \
    {                                                                                                                  \
        m, t, RONLY, var_atmfPortTable, 3, {1, 1, m}, MibGetAtmfPhysicalGroup                                          \
    }
#define PS(m, t, sub)                                                                                                  \
    {                                                                                                                  \
        m, t, RONLY, var_atmfPhysGroup, 1, {sub}, MibGetAtmfPhysicalGroup                                              \
    }
const Var physVars[] = {PT(1, ASN_INT),       PT(2, ASN_STR),         PT(3, ASN_OID),   PT(4, ASN_OID),
                        PT(5, ASN_INT),       PT(6, ASN_OID),         PT(7, ASN_STR),   PT(8, ASN_INT),
                        PS(1, ASN_IPADDR, 2), PS(2, ASN_NSAPADDR, 3), PS(3, ASN_STR, 4)};
#define AL(m) V1(m, ASN_INT, RONLY, var_atmfAtmLayer, MibGetAtmfAtmLayerGroup)
const Var layerVars[] = {AL(1), AL(2),  AL(3),  AL(4),  AL(5),  AL(6),  AL(7), AL(8),
                         AL(9), AL(10), AL(11), AL(12), AL(13), AL(14), AL(15)};
#define AS(m) V1(m, ASN_INT, RONLY, var_atmfAtmStats, MibGetAtmfAtmStatsGroup)
const Var statsVars[] = {AS(1), AS(2), AS(3), AS(4)};
// Column 3 under an 11-part subtree gives an XLen of 12, which writeNetPrefix has as a constant.
// Change both together.
const Var prefixVars[] = {V1(3, ASN_INT, RWRITE, var_atmfNetPrefix, MibGetAtmfNetPrefixGroup)};
/* VPC and VCC rows: INTEGER columns but for the two traffic-descriptor types. */
#define VP(m)     V1(m, m == 4 || m == 10 ? ASN_OID : ASN_INT, RONLY, var_atmfVpc, MibGetAtmfVpcGroup)
#define VC(m)     V1(m, m == 5 || m == 11 ? ASN_OID : ASN_INT, RONLY, var_atmfVcc, MibGetAtmfVccGroup)
#define VPA(m)    V1(m, ASN_INT, RONLY, var_atmfVpcAbr, MibGetAtmfVpcAbrGroup)
#define VCA(m)    V1(m, ASN_INT, RONLY, var_atmfVccAbr, MibGetAtmfVccAbrGroup)
#define COLS10(M) M(1), M(2), M(3), M(4), M(5), M(6), M(7), M(8), M(9), M(10)
#define COLS20(M) COLS10(M), M(11), M(12), M(13), M(14), M(15), M(16), M(17), M(18), M(19), M(20)
const Var vpcVars[] = {COLS20(VP)};
const Var vccVars[] = {COLS20(VC), VC(21), VC(22), VC(23)};
const Var vpcAbrVars[] = {COLS10(VPA)};
const Var vccAbrVars[] = {COLS10(VCA), VCA(11)};
#define RA(m) V1(m, ASN_INT, RONLY, var_atmfRegAdmin, MibGetAtmfRegAdminGroup)
const Var regAdminVars[] = {RA(1), RA(2)};

// Both counts come from the initializers, so vars must be a real array; with a pointer, sizeof
// would give a wrong count.
#define ST(vars, ...)                                                                                                  \
    {                                                                                                                  \
        {__VA_ARGS__}, U8(sizeof((oid_t[]){__VA_ARGS__}) / sizeof(oid_t)), vars, int(sizeof vars / sizeof(Var))        \
    }
// Ascending order is required. GetNext takes the first answer from a subtree at or after the name,
// so an entry out of place would make a walk skip or repeat variables.
const Subtree subtrees[] = {
    ST(systemVars, 1, 3, 6, 1, 2, 1, 1),
    ST(snmpVars, 1, 3, 6, 1, 2, 1, 11),
    ST(nncVars, 1, 3, 6, 1, 4, 1, 123, 3),
    ST(physVars, 1, 3, 6, 1, 4, 1, 353, 2, 1),
    ST(layerVars, 1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1),
    ST(statsVars, 1, 3, 6, 1, 4, 1, 353, 2, 3, 1, 1),
    ST(vpcVars, 1, 3, 6, 1, 4, 1, 353, 2, 4, 1, 1),
    ST(vccVars, 1, 3, 6, 1, 4, 1, 353, 2, 5, 1, 1),
    ST(prefixVars, 1, 3, 6, 1, 4, 1, 353, 2, 7, 1, 1),
    ST(vpcAbrVars, 1, 3, 6, 1, 4, 1, 353, 2, 9, 1, 1),
    ST(vccAbrVars, 1, 3, 6, 1, 4, 1, 353, 2, 10, 1, 1),
    ST(regAdminVars, 1, 3, 6, 1, 4, 1, 353, 2, 11, 1, 1),
};

int compare_tree(const oid_t *name, U32 len, const oid_t *tree, U32 tlen)
{
    if (len >= tlen && compare(name, tlen, tree, tlen) == 0)
        return 0;
    return compare(name, len, tree, tlen);
}

/* The variable for a name: exact for Get and Set, the next one for GetNext.
 * The name is rewritten to the answered instance. */
const U8 *getStatPtr(oid_t *name, U32 *nameLen, U8 *type, size_t *valLen, U16 *acl, int exact, WriteFn *wr, Ctx *c,
                     bool *noSuchObject)
{
    // The handlers work in the caller's buffer, so the original is kept for the next try and for
    // the case that nothing is found.
    oid_t save[IME_MAX_NAME];
    U32 saveLen = *nameLen;
    memcpy(save, name, saveLen * sizeof(oid_t));
    *noSuchObject = true;
    for (const Subtree &t : subtrees) {
        int ct = compare_tree(name, *nameLen, t.name, t.len);
        // Exact looks only in the subtree that holds the name; GetNext also takes subtrees that
        // lie after it.
        if (ct != 0 && !(ct < 0 && !exact))
            continue;
        for (int i = 0; i < t.n; i++) {
            const Var &v = t.vars[i];
            oid_t X[IME_MAX_NAME];
            memcpy(X, t.name, t.len * sizeof(oid_t));
            memcpy(X + t.len, v.name, v.nameLen * sizeof(oid_t));
            U32 XLen = t.len + v.nameLen;
            // When the whole subtree lies after the name, so does each variable in it, and no
            // comparison is needed.
            int cv = ct < 0 ? -1 : compare_tree(name, *nameLen, X, XLen);
            if (exact) {
                if (cv > 0)
                    continue;
                // Variables ascend, so once one lies after the name no later one can match.
                if (cv < 0)
                    break;
            } else if (cv > 0) {
                continue;
            }
            *noSuchObject = false;
            *wr = nullptr;
            const U8 *val = v.h(&v, X, XLen, name, nameLen, exact, valLen, wr, c);
            *acl = v.acl;
            *type = v.type;
            if (val)
                return val;
            if (exact)
                return nullptr;
            /* restore for the next variable's try */
            memcpy(name, save, saveLen * sizeof(oid_t));
            *nameLen = saveLen;
        }
        // No two subtrees contain the same name, so an exact search ends with the first one that
        // held it.
        if (exact)
            return nullptr;
    }
    // The caller gets its own name back. GetBulk relies on this when it returns the requested name
    // with endOfMib.
    memcpy(name, save, saveLen * sizeof(oid_t));
    *nameLen = saveLen;
    return nullptr;
}

bool snmp_access(U16 acl, int commId, bool write)
{
    if (!write)
        return commId >= 0;
    // Needs a writable variable and also the read-write or the fixed community; commId 0 and 1 can
    // change nothing.
    return acl == RWRITE && (commId == 2 || commId == 3);
}

/* One value in its BER form for the response. */
bool encodeValue(BerOut *o, U8 type, const U8 *val, size_t len)
{
    switch (type) {
    case ASN_INT:
        // The stored word is unsigned and goes through S32, so 0xFFFFFFFF is sent as -1. Counters
        // and ticks keep the full unsigned range.
        return berPutInt(o, ASN_INT, long(S32(*reinterpret_cast<const U32 *>(val))));
    case ASN_CNT32:
    case ASN_TICKS:
        return berPutUInt(o, type, *reinterpret_cast<const U32 *>(val));
    case ASN_OID:
        return berPutOid(o, reinterpret_cast<const oid_t *>(val), U32(len / 4));
    default:
        return berPutStr(o, type, val, len);
    }
}

/* Appends name = value; false when it does not fit. */
bool appendBind(BerOut *o, const oid_t *name, U32 nameLen, U8 type, const U8 *val, size_t len)
{
    // The value is encoded apart first, because berPutVarBind takes it complete and with its
    // length known.
    U8 vb[600];
    BerOut v{vb, sizeof vb};
    if (!encodeValue(&v, type, val, len))
        return false;
    return berPutVarBind(o, name, nameLen, vb, size_t(v.p - vb));
}

/* ---- write operations ---- */
int writeSystem(int pass, U8 type, const U8 *val, size_t enc, const oid_t *name, U32 nameLen, Ctx *c)
{
    BerIn in{const_cast<U8 *>(val), enc};
    U8 t;
    size_t l;
    // berHeader steps over the tag and length, which leaves in.p at the text itself.
    if (type != ASN_STR || !berHeader(&in, &t, &l)) {
        SPrint("not string\n");
        return SNMP_GENERR;
    }
    if (l > 255) {
        SPrint("bad length\n");
        return SNMP_GENERR;
    }
    // Only 0x20 to 0x7e passes, so a tab or a line break is refused and an empty string is
    // accepted. The first pass is enough, since later passes read the same octets.
    if (pass == 0)
        for (size_t i = 0; i < l; i++)
            if (in.p[i] < 0x20 || in.p[i] > 0x7e) {
                char m[32];
                snprintf(m, sizeof m, "not print %x\n", in.p[i]);
                SPrint(m);
                return SNMP_BADVALUE;
            }
    // Over ILMI the last name part is 0 and cannot serve as the interface. The part before it is
    // the column, 5 in 1.3.6.1.2.1.1.5.0.
    U32 ifc = c->source == SRC_ILMI ? c->ifc : name[nameLen - 1];
    U32 col = name[nameLen - 2];
    if (pass == 0 && !MibExists(MibGetSystemGroup(), &ifc, 1))
        return SNMP_BADVALUE;
    if (pass == 2)
        return MibSetStr(MibGetSystemGroup(), ifc, col, in.p, U32(l)) ? SNMP_GENERR : 0;
    if (pass == 3)
        SNMP_CNT(14);
    return 0;
}

int writeSnmp(int pass, U8 type, const U8 *val, size_t enc, const oid_t *, U32, Ctx *)
{
    BerIn in{const_cast<U8 *>(val), enc};
    long v;
    if (type != ASN_INT || !berInt(&in, &v)) {
        IME_MSG("not integer");
        return SNMP_GENERR;
    }
    if (v != 1 && v != 2)
        return SNMP_BADVALUE;
    // The value changes only in pass 2, after each binding of the request has got through the
    // checks of passes 0 and 1.
    if (pass == 2)
        snmp_enable_auth_traps = U32(v);
    if (pass == 3)
        SNMP_CNT(14);
    return 0;
}

int writeNncExtILMI(int pass, U8 type, const U8 *val, size_t enc, const oid_t *name, U32 nameLen, Ctx *c)
{
    BerIn in{const_cast<U8 *>(val), enc};
    long v;
    if (type != ASN_INT || !berInt(&in, &v))
        return SNMP_GENERR;
    U32 col = name[nameLen - 2];
    if (col != 2 && col != 5)
        return SNMP_GENERR;
    // Column 2 takes 1 to 4 and column 5 takes 1 or 2. The test runs in each pass, ahead of the
    // store.
    if ((col == 2 && (v < 1 || v > 4)) || (col == 5 && v != 1 && v != 2))
        return SNMP_BADVALUE;
    U32 ifc = c->source == SRC_ILMI ? c->ifc : name[nameLen - 1];
    if (pass == 2)
        return MibSetInt(MibGetNncExtensions(), ifc, col, U32(v)) ? SNMP_BADVALUE : 0;
    if (pass == 3)
        SNMP_CNT(14);
    return 0;
}

int writeNetPrefix(int pass, U8 type, const U8 *val, size_t enc, const oid_t *name, U32 nameLen, Ctx *c)
{
    /* name: atmfNetPrefixStatus (12).interface.length.octets */
    const U32 XLen = 12;
    // A name too short to hold a length part yields 0, which the next test rejects. Accepted names
    // have 22 or 27 parts: 12 for the column, 2 for interface and length, then 8 or 13 octets.
    U32 pl = nameLen > XLen + 1 ? name[XLen + 1] : 0;
    if ((pl != 8 && pl != 13) || nameLen != XLen + 2 + pl) {
        IME_MSG("writeNetPrefix: bad Network Prefix");
        return SNMP_GENERR;
    }
    BerIn in{const_cast<U8 *>(val), enc};
    long v;
    if (type != ASN_INT || !berInt(&in, &v))
        return SNMP_GENERR;
    if (v != 1 && v != 2)
        return SNMP_BADVALUE;
    U32 ifc = name[XLen];
    if (c->source == SRC_ILMI && ifc == 0)
        ifc = c->ifc;
    PrefixKey k{};
    k.len = U8(pl);
    // The handler has refused parts above 255 already, so the cast loses nothing.
    for (U32 i = 0; i < pl; i++)
        k.p[i] = U8(name[XLen + 2 + i]);
    if (pass == 0 && v == 1 && pl != 13)
        return SNMP_BADVALUE; /* only a 13-octet prefix forms the host's address */
    // Interfaces count from 1 and umSapState is asked from 0, so interface 1 asks for 0.
    if (pass == 0 && v == 1 && umSapState(U16(ifc - 1)) != 2)
        return SNMP_BADVALUE; /* the link's ILMI is not connected: nothing could take it */
    if (pass == 2) {
        if (MibPrefixSetStatus(ifc, &k, U32(v)) != 0)
            return SNMP_GENERR;
        // The timer is stopped only for status 1 and only once the prefix has been stored.
        if (v == 1)
            AddRegStopCiscoSUXTimer(ifc);
    }
    if (pass == 3)
        SNMP_CNT(14);
    return 0;
}

/* ---- message processing ---- */
struct Req {
    // Each pass copies this cursor and so starts again at the first binding. listStart and listLen
    // keep the same octets for echoing them unchanged.
    BerIn bind; /* the request's binding list contents */
    const U8 *listStart;
    size_t listLen;
    long reqId;
};

/* The error answer: the request's bindings under a GetResponse header. */
bool errorAnswer(const Req &r, const U8 *comm, U32 cl, Ctx *c, int status, int index, U8 *out, U32 *outLen)
{
    // Also answers a successful Set, with status and index 0, since that response repeats the
    // request's bindings. If something does not fit it returns false and no answer is sent.
    U8 pdu[1024];
    BerOut p{pdu, sizeof pdu};
    if (!berPutInt(&p, ASN_INT, r.reqId) || !berPutInt(&p, ASN_INT, status) || !berPutInt(&p, ASN_INT, index) ||
        !berPutHeader(&p, ASN_SEQ, r.listLen) || !berPutRaw(&p, r.listStart, r.listLen))
        return false;
    // The size is fixed here, so the caller's buffer must have at least 1024 octets.
    BerOut m{out, 1024};
    if (!berMessage(&m, comm, cl, c->version, PDU_RESPONSE, pdu, size_t(p.p - pdu)))
        return false;
    *outLen = U32(m.p - out);
    return true;
}

/* One pass over the bindings. Returns 0 or an SNMP status with *errIndex;
 * -1 for a parse failure. Get and GetNext write the answer's bindings. */
int parse_var_op_list(const Req &r, BerOut *o, int *errIndex, Ctx *c, int pass)
{
    BerIn in = r.bind;
    int idx = 0;
    while (in.left > 0) {
        // The error index counts bindings from 1.
        idx++;
        oid_t name[IME_MAX_NAME];
        U32 nl;
        U8 vt;
        const U8 *val;
        size_t venc;
        if (!berVarBind(&in, name, &nl, &vt, &val, &venc))
            return -1;
        bool isSet = c->pduType == PDU_SET;
        // Only Get, GetNext and Set come here, so all but GetNext look for the exact name.
        int exact = c->pduType != PDU_GETNEXT;
        U8 type;
        size_t vl;
        U16 acl = 0;
        WriteFn wr = nullptr;
        bool noObj;
        const U8 *v = getStatPtr(name, &nl, &type, &vl, &acl, exact, &wr, c, &noObj);
        if (!v && !(isSet && wr)) {
            *errIndex = idx;
            return SNMP_NOSUCH;
        }
        if (isSet) {
            if (!snmp_access(acl, c->commId, true)) {
                IME_MSG("");
                *errIndex = idx;
                return SNMP_NOSUCH;
            }
            if (!wr) {
                *errIndex = idx;
                return SNMP_NOSUCH;
            }
            int rc = wr(pass, vt, val, venc, name, nl, c);
            // Any failure in a checking pass is reported as SNMP_BADVALUE, even if the writer
            // returned SNMP_GENERR. In pass 2 it is the reverse: the writer's code is replaced by
            // SNMP_GENERR.
            if (rc && pass <= 1) {
                *errIndex = idx;
                return SNMP_BADVALUE;
            }
            if (rc && pass == 2) {
                *errIndex = idx;
                return SNMP_GENERR;
            }
            // A Set adds nothing to o.
            continue;
        }
        if (!appendBind(o, name, nl, type, v, vl)) {
            *errIndex = idx;
            return SNMP_TOOBIG;
        }
    }
    return 0;
}

int bulk_var_op_list(const Req &r, BerOut *o, long nonRep, long maxRep, Ctx *c)
{
    if (nonRep < 0)
        nonRep = 0;
    if (maxRep < 0)
        maxRep = 0;
    // The test keeps the subtraction below from wrapping when little room is left.
    if (o->left < 32)
        return SNMP_TOOBIG;
    o->left -= 32;
    BerIn in = r.bind;
    struct Rep {
        oid_t name[IME_MAX_NAME];
        U32 len;
    };
    // Static, so a second call must not start before this one is done.
    static Rep reps[10];
    int nReps = 0;
    static const U8 endOfMib[2] = {0x82, 0x00};
    for (long i = 0; in.left > 0; i++) {
        oid_t name[IME_MAX_NAME];
        U32 nl;
        U8 vt;
        const U8 *val;
        size_t venc;
        if (!berVarBind(&in, name, &nl, &vt, &val, &venc))
            return -1;
        // With nonRep 1 and three bindings, the first is answered once and the other two repeat.
        if (i < nonRep) {
            U8 type;
            size_t vl;
            U16 acl;
            WriteFn wr;
            bool noObj;
            const U8 *v = getStatPtr(name, &nl, &type, &vl, &acl, 0, &wr, c, &noObj);
            // When nothing follows, the requested name comes back with endOfMib, which is passed
            // as a ready encoded value and so does not go through encodeValue.
            bool ok = v ? appendBind(o, name, nl, type, v, vl) : berPutVarBind(o, name, nl, endOfMib, 2);
            if (!ok)
                return SNMP_TOOBIG;
            continue;
        }
        // Bindings past the tenth are still parsed, so a malformed one among them ends the whole
        // request.
        if (nReps < 10) { /* only the first ten repeat */
            memcpy(reps[nReps].name, name, nl * sizeof(oid_t));
            reps[nReps].len = nl;
            nReps++;
        }
    }
    bool full = false;
    for (long pass = 0; pass < maxRep && !full && nReps; pass++) {
        bool any = false;
        for (int k = 0; k < nReps && !full; k++) {
            U8 type;
            size_t vl;
            U16 acl;
            WriteFn wr;
            bool noObj;
            // The found name is written back into reps[k], which makes the next pass go on from
            // there.
            const U8 *v = getStatPtr(reps[k].name, &reps[k].len, &type, &vl, &acl, 0, &wr, c, &noObj);
            if (!v)
                continue;
            any = true;
            // Running out of room is no error here: the bindings already written are sent. So a
            // failed append has to leave o at the end of the last whole binding.
            if (!appendBind(o, reps[k].name, reps[k].len, type, v, vl))
                full = true;
        }
        // A pass in which no name has a successor ends the loop early, however large maxRep is.
        if (!any)
            break;
    }
    return 0;
}

} // namespace

// Orders part by part, and a name that is a prefix of the other comes first: 1.3.6 is before
// 1.3.6.0.
int compare(const oid_t *n1, U32 l1, const oid_t *n2, U32 l2)
{
    U32 n = l1 < l2 ? l1 : l2;
    for (U32 i = 0; i < n; i++) {
        if (n1[i] < n2[i])
            return -1;
        if (n1[i] > n2[i])
            return 1;
    }
    return l1 < l2 ? -1 : l1 > l2 ? 1 : 0;
}

int get_community(const U8 *cm, U32 len)
{
    // The test for a nonzero length is needed because an unset entry has length 0 and would
    // otherwise match an empty community. If two entries hold the same name, the lower number
    // wins.
    for (int i = 0; i < 3; i++)
        if (communities[i].len && communities[i].len == len && memcmp(communities[i].s, cm, len) == 0)
            return i + 1;
    return -1;
}

void ImeSetCommunities(const char *ro, const char *rw)
{
    for (int i = 0; i < 2; i++) {
        const char *s = i ? rw : ro;
        size_t n = s ? strlen(s) : 0;
        // A null or too long name switches the entry off and is not cut to fit. The bytes are
        // stored without a terminator, so only len tells where they end.
        communities[i].len = n <= IME_COMM_MAX ? U32(n) : 0;
        if (communities[i].len)
            memcpy(communities[i].s, s, n);
    }
}

/* "/etc/atm/ilmi_communities": lines "ro NAME" and "rw NAME"; read only when
 * it belongs to the daemon's user and nobody else may read or write it. */
void ImeSetCommunitiesFromFile(void)
{
    // Clears both names first, so each early return below leaves only the fixed community in
    // force.
    ImeSetCommunities(nullptr, nullptr);
    char path[512];
    if (!atm_path(path, sizeof path, "/etc/atm/ilmi_communities"))
        return;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    struct stat st;
    // fstat looks at the file that was opened, so a change of the path in between does not matter.
    // The mask covers the group and other bits: mode 0600 passes and 0640 does not.
    if (fstat(fileno(f), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077)) {
        SPrint("ILMI: community file ignored: it must belong to the daemon's user with mode 0600\n");
        fclose(f);
        return;
    }
    char line[160], ro[IME_COMM_MAX + 2] = "", rw[IME_COMM_MAX + 2] = "";
    while (fgets(line, sizeof line, f)) {
        char kind[4], name[IME_COMM_MAX + 2];
        // With its terminator %65s can write 66 bytes, so name needs IME_COMM_MAX to be at least
        // 64. Reading one character past the limit lets strlen detect a long name and skip the
        // line. If a kind occurs twice, the last line wins.
        if (sscanf(line, "%3s %65s", kind, name) != 2 || strlen(name) > IME_COMM_MAX)
            continue;
        if (strcmp(kind, "ro") == 0)
            strcpy(ro, name);
        else if (strcmp(kind, "rw") == 0)
            strcpy(rw, name);
    }
    fclose(f);
    ImeSetCommunities(ro, rw);
}

// Returns 1 with an answer in resp, or 0 when nothing is to be sent. On entry respLen holds the
// room in resp, on return the length used.
int snmp_agent_parse(const U8 *reqBuf, U32 reqLen, U8 *resp, U32 *respLen, U32 source, U32 ifc)
{
    Ctx c{};
    c.source = source;
    c.ifc = source == SRC_ILMI ? ifc : 0;
    BerIn in{const_cast<U8 *>(reqBuf), reqLen};
    if (reqLen < 1) {
        IME_MSG("snmp_agent_parse(): bad header");
        return 0;
    }
    if (reqBuf[0] != ASN_SEQ) {
        IME_MSG(reqBuf[0] == 0xA1 ? "snmp_agent_parse(): bad authentication"
                                  : "snmp_agent_parse(): unknown auth header type");
        return 0;
    }
    U8 comm[IME_COMM_MAX];
    U32 cl = 0;
    if (!berComHeader(&in, &c.version, comm, &cl)) {
        IME_MSG("snmp_agent_parse(): bad authentication");
        return 0;
    }
    if (c.version == 0) {
        c.commId = get_community(comm, cl);
        // An unknown community is counted and gets no answer.
        if (c.commId < 0) {
            SNMP_CNT(4);
            return 0;
        }
    } else if (c.version == 2) {
        c.commId = 0;
    } else {
        SNMP_CNT(3);
        IME_MSG("snmp_agent_parse(): Bad Version");
        return 0;
    }
    size_t pl;
    if (!berHeader(&in, &c.pduType, &pl)) {
        IME_MSG("snmp_agent_parse(): bad header");
        return 0;
    }
    // Limits the fields that follow to the PDU's own length, so octets after it are not read as
    // bindings.
    in.left = pl;
    switch (c.pduType) {
    case PDU_RESPONSE:
    case PDU_TRAP:
    case 0xA6:
    case 0xA7:
        return 0;
    case PDU_GET:
    case PDU_GETBULK:
        SNMP_CNT(15);
        break;
    case PDU_GETNEXT:
        SNMP_CNT(16);
        break;
    case PDU_SET:
        SNMP_CNT(17);
        break;
    default:
        IME_MSG("snmp_agent_parse(): unrecognized PDU type");
        return 0;
    }
    Req r{};
    long es, ei;
    if (!berInt(&in, &r.reqId)) {
        IME_MSG("snmp_agent_parse(): bad parse of reqid");
        return 0;
    }
    // For GetBulk these two fields carry the non-repeaters and the repetition count, and they are
    // passed on as such below.
    if (!berInt(&in, &es)) {
        IME_MSG("snmp_agent_parse(): bad parse of errstat");
        return 0;
    }
    if (!berInt(&in, &ei)) {
        IME_MSG("snmp_agent_parse(): bad parse of errindex");
        return 0;
    }
    U8 lt;
    size_t ll;
    if (!berHeader(&in, &lt, &ll) || lt != ASN_SEQ) {
        IME_MSG(in.left ? "wrong type" : "not enough space for varlist");
        return 0;
    }
    // Points past the list header, because errorAnswer writes a new one.
    r.listStart = in.p;
    r.listLen = ll;
    r.bind = BerIn{in.p, ll};

    /* the answer's bindings go into a work area; the room is what 1024
     * octets leave after the message and PDU headers */
    U8 vb[1024];
    // With a community of 4 octets this leaves 980, of which GetBulk sets aside another 32.
    size_t room = 1024 - 40 - cl;
    BerOut o{vb, room};
    int errIndex = 0, st;
    if (c.pduType == PDU_GETBULK) {
        st = bulk_var_op_list(r, &o, es, ei, &c);
    } else {
        // For Get and GetNext this pass is the whole work. For Set it checks each binding before
        // any store, then pass 1 checks again, pass 2 stores and pass 3 counts.
        st = parse_var_op_list(r, &o, &errIndex, &c, 0);
        if (st == 0 && c.pduType == PDU_SET) {
            st = parse_var_op_list(r, &o, &errIndex, &c, 1);
            if (st == 0) {
                st = parse_var_op_list(r, &o, &errIndex, &c, 2);
                if (st == 0)
                    parse_var_op_list(r, &o, &errIndex, &c, 3);
            }
            if (st != 0)
                parse_var_op_list(r, &o, &errIndex, &c, 4);
            // Returns here because o is empty after a Set; going on would send a response without
            // bindings.
            if (st == 0)
                return errorAnswer(r, comm, cl, &c, 0, 0, resp, respLen) ? 1 : 0;
        }
    }
    // The binding list could not be parsed, so there is nothing to echo and no answer is sent.
    if (st < 0)
        return 0;
    if (st > 0) {
        SNMP_CNT(st == SNMP_TOOBIG ? 20 : st == SNMP_NOSUCH ? 21 : st == SNMP_BADVALUE ? 22 : 24);
        return errorAnswer(r, comm, cl, &c, st, errIndex, resp, respLen) ? 1 : 0;
    }
    size_t vbl = size_t(o.p - vb);
    U8 pdu[1024];
    BerOut p{pdu, sizeof pdu};
    if (!berPutInt(&p, ASN_INT, r.reqId) || !berPutInt(&p, ASN_INT, 0) || !berPutInt(&p, ASN_INT, 0) ||
        !berPutHeader(&p, ASN_SEQ, vbl) || !berPutRaw(&p, vb, vbl))
        return 0;
    // Only now is the full size with all headers known. If it does not fit, the requester gets
    // SNMP_TOOBIG with its own bindings.
    BerOut m{resp, *respLen};
    if (!berMessage(&m, comm, cl, c.version, PDU_RESPONSE, pdu, size_t(p.p - pdu))) {
        SNMP_CNT(20);
        return errorAnswer(r, comm, cl, &c, SNMP_TOOBIG, 0, resp, respLen) ? 1 : 0;
    }
    *respLen = U32(m.p - resp);
    SNMP_CNT(28);
    return 1;
}

S16 InitSnmp(void)
{
    memset(snmpstat, 0, sizeof snmpstat);
    snmp_enable_auth_traps = 1;
    // AgentEnqueuePDU and AgentEntry use this queue without testing it, so no PDU may be handed in
    // before this has returned 0.
    pAgentPDUQueue = QueueNewQueue();
    if (!pAgentPDUQueue) {
        IME_MSG("InitSnmp: QueueNewQueue() failed");
        return 1;
    }
    return 0;
}

static void AgentEntry(void)
{
    U32 h;
    while (QueueRemove(pAgentPDUQueue, &h) == 0) {
        // The pointer is fetched before the handle is released, as the handle is no longer valid
        // afterwards.
        AgentReq *r = static_cast<AgentReq *>(ImePtr(h));
        ImeHdlFree(h);
        if (!r)
            continue;
        U8 *resp = static_cast<U8 *>(MemMalloc(1024));
        // Without a response buffer the request is dropped, but it is still freed below.
        if (resp) {
            U32 rl = 1024;
            if (snmp_agent_parse(r->pdu, r->len, resp, &rl, r->source, r->ifc) == 1) {
                if (TransmitSAALPDU(r->ifc, r->vpi, r->vci, resp, rl) != 0) {
                    char t[120];
                    snprintf(t, sizeof t, "AgentEntry: TransmitSAALPDU() failed (%s, %d)\n", __FILE__, __LINE__);
                    SPrint(t);
                }
            } else if (dbUmUiUme) {
                char t[120];
                snprintf(t, sizeof t, "AgentEntry: snmp_agent_parse() failed (%s, %d)\n", __FILE__, __LINE__);
                SPrint(t);
            }
            MemFree(resp);
        }
        MemFree(r->pdu);
        MemFree(r);
    }
}

S16 AgentEnqueuePDU(U32 source, U32 ifc, U16 vpi, U16 vci, const void *, const U8 *pdu, U32 len)
{
    AgentReq *r = static_cast<AgentReq *>(MemMalloc(sizeof(AgentReq)));
    // The copy lets the caller reuse its buffer. An empty PDU gets no copy and is refused below
    // with 1.
    U8 *copy = len ? static_cast<U8 *>(MemMalloc(len)) : nullptr;
    U32 h = r ? ImeHdl(r) : 0;
    if (!r || !copy || !h || QueueAdd(pAgentPDUQueue, h) != 0) {
        // Any of the three may be missing here, so ImeHdlFree has to accept 0 and MemFree a null
        // pointer.
        ImeHdlFree(h);
        MemFree(r);
        MemFree(copy);
        return 1;
    }
    // The request is filled in after it was queued. This works because the queue is drained only
    // by the AgentEntry call below, on the same thread.
    memcpy(copy, pdu, len);
    *r = AgentReq{copy, len, source, ifc, vpi, vci};
    // The answer is built and sent before this returns. A return of 0 means the request was taken,
    // not that a response went out.
    AgentEntry();
    return 0;
}

int CloseSocket(void) { return 0; /* the agent opens no socket */ }
