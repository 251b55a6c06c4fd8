/*
 * The one-pass parser of received ILMI PDUs (GetPDUInfo) and the request
 * and trap builders, all v1 messages with the community "ILMI".
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "ime_ber.h"

// Eleven parts, so name[11] is where the builders below put the column and name[12] the port. A
// change in length must also be made in those indices and in the lengths written out for the
// atmfAddress group.
const oid_t AddressEntryOID[11] = {1, 3, 6, 1, 4, 1, 353, 2, 6, 1, 1};
static const U8 ilmiComm[] = {'I', 'L', 'M', 'I'};
static const oid_t atmForumOID[7] = {1, 3, 6, 1, 4, 1, 353};

static void pduMsg(const char *t) { IME_MSG(t); }

/* Message and authentication header; on success in is at the PDU. */
static bool readAuth(BerIn *in, const char *who, long *version, int *commId)
{
    // The first letter of who is all that is looked at: 'G' picks the GetPDUInfo texts, anything
    // else the snmp_agent_parse() ones.
    if (in->left < 1) {
        pduMsg(who[0] == 'G' ? "GetPDUInfo: bad header" : "snmp_agent_parse(): bad header");
        return false;
    }
    if (in->p[0] == 0xA1 || in->p[0] != ASN_SEQ) {
        /* no party-based header exists here: such a message never authenticates */
        pduMsg(in->p[0] == 0xA1
                   ? (who[0] == 'G' ? "GetPDUInfo: bad authentication" : "snmp_agent_parse(): bad authentication")
                   : (who[0] == 'G' ? "GetPDUInfo: unknown auth header type"
                                    : "snmp_agent_parse(): unknown auth header type"));
        return false;
    }
    U8 comm[IME_COMM_MAX];
    U32 cl = 0;
    if (!berComHeader(in, version, comm, &cl)) {
        pduMsg(who[0] == 'G' ? "GetPDUInfo: bad authentication" : "snmp_agent_parse(): bad authentication");
        return false;
    }
    // Version field 0 is SNMPv1, where the community must be known: a negative id from
    // get_community is counted and ends the parse. With 2 no community is looked up and the id is
    // 0.
    if (*version == 0) {
        *commId = get_community(comm, cl);
        if (*commId < 0) {
            SNMP_CNT(4);
            return false;
        }
    } else if (*version == 2) {
        *commId = 0;
    } else {
        SNMP_CNT(3);
        pduMsg(who[0] == 'G' ? "GetPDUInfo: Bad Version" : "snmp_agent_parse(): Bad Version");
        return false;
    }
    return true;
}

// Returns 0 on success and 1 on failure. *nameLen is read as the room in nameBuf, in oid_t units,
// before it is overwritten with the length found. A trap fills genericTrap but not reqId and
// errStat; the other PDUs do the reverse.
S16 GetPDUInfo(const U8 *pdu, U32 len, U8 *type, U32 *reqId, U32 *errStat, oid_t *nameBuf, U32 *nameLen,
               U32 *genericTrap)
{
    BerIn in{const_cast<U8 *>(pdu), len};
    long version;
    int commId;
    if (!pdu || !readAuth(&in, "GetPDUInfo", &version, &commId))
        return 1;
    size_t pl;
    if (!berHeader(&in, type, &pl)) {
        pduMsg("GetPDUInfo: Bad header");
        return 1;
    }
    // Reading is now bounded by the PDU's own length, so octets after it in the buffer cannot be
    // taken for its fields.
    in.left = pl;
    U32 cap = *nameLen;
    if (*type == PDU_TRAP) {
        if (!berOid(&in, nameBuf, nameLen, cap)) {
            pduMsg("GetPDUInfo: bad parse of enterprise OID");
            return 1;
        }
        // The agent address is stepped over because no output carries it, but the generic trap
        // number can be reached only past it. Specific trap, time-stamp and bindings are left
        // unread.
        if (!berSkip(&in)) {
            pduMsg("GetPDUInfo: bad parse of agent-addr");
            return 1;
        }
        long g;
        if (!berInt(&in, &g)) {
            pduMsg("GetPDUInfo: bad parse of generic-trap");
            return 1;
        }
        *genericTrap = U32(g);
        return 0;
    }
    long id, st, ei;
    if (!berInt(&in, &id)) {
        pduMsg("GetPDUInfo: bad parse of Request ID");
        return 1;
    }
    if (!berInt(&in, &st)) {
        pduMsg("GetPDUInfo: bad parse of Error Status");
        return 1;
    }
    // Statuses 1 to 5 map to counters 8 to 12, so 3 counts in 10. Status 0, no error, and values
    // above 5 are not counted.
    if (st >= 1 && st <= 5)
        SNMP_CNT(int(st) + 7); /* snmpInTooBigs .. snmpInGenErrs */
    if (!berInt(&in, &ei)) {
        pduMsg("GetPDUINfo: bad parse of Error Index");
        return 1;
    }
    *reqId = U32(id);
    *errStat = U32(st);
    U8 t;
    size_t ll;
    if (!berHeader(&in, &t, &ll) || t != ASN_SEQ) {
        pduMsg(in.left ? "wrong type" : "not enough space for varlist");
        return 1;
    }
    // Only the first binding is read; later ones in the list are ignored.
    in.left = ll;
    U32 n = 0;
    U8 vt;
    const U8 *val;
    size_t venc;
    if (!berVarBind(&in, nameBuf, &n, &vt, &val, &venc)) {
        pduMsg("GetPDUInfo: Couldn't pull out var OID");
        return 1;
    }
    /* the value's encoding follows the name in the same buffer */
    if (n > cap || (cap - n) * sizeof(oid_t) < venc)
        return 1;
    // The copy holds the value's tag and length too, so a reader can find its end without venc,
    // which is not returned. With a 4-byte oid_t, cap 64 and n 14 leave 50 words, room for a value
    // encoding of 200 bytes.
    memcpy(nameBuf + n, val, venc);
    *nameLen = n;
    return 0;
}

/* ---- builders ---- */
namespace
{

// The name is borrowed and has to last until buildRequest returns; v is ignored for ASN_NUL.
struct Bind {
    const oid_t *name;
    U32 len;
    U8 type;
    long v; /* INTEGER value; NULL when type is ASN_NUL */
};

/* A request PDU with its bindings, wrapped and copied into a new block. */
S16 buildRequest(U8 pduType, U32 *reqId, const Bind *b, int nb, U8 **msg, U32 *len)
{
    U8 vb[1024], pdu[1024], out[1024];
    // The message is built from the inside out, since each BER header states the length of what
    // follows it: bindings in vb, then the PDU body in pdu, then the whole message in out.
    BerOut o{vb, sizeof vb};
    for (int i = 0; i < nb; i++) {
        U8 val[16];
        BerOut v{val, sizeof val};
        if (!(b[i].type == ASN_NUL ? berPutNull(&v) : berPutInt(&v, ASN_INT, b[i].v)) ||
            !berPutVarBind(&o, b[i].name, b[i].len, val, size_t(v.p - val)))
            return 1;
    }
    size_t vbl = size_t(o.p - vb);
    // The id is encoded here but drawn further down, so a failed build uses none up. Answers are
    // matched on *reqId, so NewRequestID has to hand out this same value, and nothing in between
    // may draw one.
    U32 id = RequestID; /* taken only when the message is complete */
    BerOut p{pdu, sizeof pdu};
    // The id goes out as a signed INTEGER: 0xFFFFFFFF is sent as -1, and GetPDUInfo's cast to U32
    // turns it back. The two zeros are error status and error index.
    if (!berPutInt(&p, ASN_INT, long(S32(id))) || !berPutInt(&p, ASN_INT, 0) || !berPutInt(&p, ASN_INT, 0) ||
        !berPutHeader(&p, ASN_SEQ, vbl) || !berPutRaw(&p, vb, vbl))
        return 1;
    BerOut m{out, sizeof out};
    if (!berMessage(&m, ilmiComm, 4, 0, pduType, pdu, size_t(p.p - pdu)))
        return 1;
    U32 n = U32(m.p - out);
    // The outputs are set only after this succeeds, so on failure the caller has no block to free.
    // On success the block is the caller's, as in sendCurrent.
    U8 *blk = static_cast<U8 *>(MemMalloc(n));
    if (!blk)
        return 1;
    memcpy(blk, out, n);
    *reqId = NewRequestID();
    *msg = blk;
    *len = n;
    SNMP_CNT(pduType == PDU_GET ? 25 : pduType == PDU_GETNEXT ? 26 : 27);
    return 0;
}

// Writes entry, column, port 0, address length and the octets, and returns the number of parts. A
// 20-octet address gives 14 + 20 = 34, exactly the name[34] of the callers; one of 8 gives 22.
U32 addrName(oid_t *name, U32 column, const UmeAddr *a)
{
    memcpy(name, AddressEntryOID, sizeof AddressEntryOID);
    name[11] = column;
    name[12] = 0;
    name[13] = a->len;
    for (U32 i = 0; i < a->len && i < 20; i++)
        name[14 + i] = a->a[i];
    return 14 + (a->len > 20 ? 20 : a->len);
}

} // namespace

// The name stops at the port, before any address, so the peer answers with the first name after
// it, which is the first row of column 3 if there is one.
S16 BuildAddrStatusGetNext(U32 *reqId, U8 **msg, U32 *len)
{
    oid_t name[13];
    memcpy(name, AddressEntryOID, sizeof AddressEntryOID);
    name[11] = 3;
    name[12] = 0;
    Bind b{name, 13, ASN_NUL, 0};
    return buildRequest(PDU_GETNEXT, reqId, &b, 1, msg, len);
}

S16 BuildAddrStatusSet(U32 *reqId, U8 **msg, U32 *len, U32 reqType, const UmeAddr *a)
{
    if (!a)
        return 1;
    if (reqType != 1 && reqType != 2) {
        char t[120];
        snprintf(t, sizeof t, "BuildAddrStatusSet: bogus ReqType (%s, %d)\n", __FILE__, __LINE__);
        SPrint(t);
    }
    oid_t name[34];
    Bind b{name, addrName(name, 3, a), ASN_INT, reqType == 1 ? 1 : 2};
    return buildRequest(PDU_SET, reqId, &b, 1, msg, len);
}

S16 BuildAddrOrgScopeSet(U32 *reqId, U8 **msg, U32 *len, const UmeAddr *a, U32 scope)
{
    if (!a)
        return 1;
    oid_t name[34];
    // The scope is written to column 4 of the row that the address itself names, passing through
    // S32 like every integer value sent here.
    Bind b{name, addrName(name, 4, a), ASN_INT, long(S32(scope))};
    return buildRequest(PDU_SET, reqId, &b, 1, msg, len);
}

S16 BuildVarGet(const oid_t *name, U32 nameLen, U32 *reqId, U8 **msg, U32 *len)
{
    Bind b{name, nameLen, ASN_NUL, 0};
    return buildRequest(PDU_GET, reqId, &b, 1, msg, len);
}

S16 BuildVarGetNext(const oid_t *name, U32 nameLen, U32 *reqId, U8 **msg, U32 *len)
{
    Bind b{name, nameLen, ASN_NUL, 0};
    return buildRequest(PDU_GETNEXT, reqId, &b, 1, msg, len);
}

/* A v1 trap PDU: enterprise, agent-addr 0.0.0.0, generic and specific trap,
 * time-stamp, bindings. */
static S16 buildTrap(const oid_t *ent, U32 entLen, long generic, long specific, U32 upTime, const U8 *vb, size_t vbl,
                     U8 *out, U32 *len)
{
    U8 pdu[1024];
    static const U8 zero[4] = {0, 0, 0, 0};
    BerOut p{pdu, sizeof pdu};
    if (!berPutOid(&p, ent, entLen) || !berPutStr(&p, ASN_IPADDR, zero, 4) || !berPutInt(&p, ASN_INT, generic) ||
        !berPutInt(&p, ASN_INT, specific) || !berPutUInt(&p, ASN_TICKS, upTime) || !berPutHeader(&p, ASN_SEQ, vbl) ||
        !berPutRaw(&p, vb, vbl))
        return 1;
    // The size is fixed, so out must have room for 1024 bytes; both callers pass such an array.
    BerOut m{out, 1024};
    if (!berMessage(&m, ilmiComm, 4, 0, PDU_TRAP, pdu, size_t(p.p - pdu)))
        return 1;
    *len = U32(m.p - out);
    return 0;
}

S16 BuildColdStartTrap(U32 ifc, U8 **msg, U32 *len)
{
    MibGroup *sys = MibGetSystemGroup();
    oid_t ent[IME_MAX_NAME];
    U32 el = 0, up = 0;
    // An enterprise of fewer than two parts cannot be encoded, as BER packs the first two into one
    // octet group; the seven-part ATM Forum OID stands in.
    if (MibGetOid(sys, ifc, MIB_SYS_OBJECTID, ent, IME_MAX_NAME, &el) != 0 || el < 2) {
        memcpy(ent, atmForumOID, sizeof atmForumOID);
        el = 7;
    }
    MibGetInt(sys, ifc, MIB_SYS_UPTIME, &up);
    U8 out[1024];
    U32 n;
    // Generic trap 0 is coldStart in SNMPv1. It carries an empty binding list, which is still
    // written as a SEQUENCE of length 0.
    if (buildTrap(ent, el, 0, 0, up, nullptr, 0, out, &n) != 0)
        return 1;
    U8 *blk = static_cast<U8 *>(MemMalloc(n));
    if (!blk)
        return 1;
    memcpy(blk, out, n);
    *msg = blk;
    *len = n;
    SNMP_CNT(29);
    return 0;
}

/* The VPC (specific trap 1) or VCC (2) change trap: port index, VPI (VCC:
 * VCI before VPI) and operational status, each named with port 0 and the
 * VPI[.VCI]. Sized from the bindings' real length; sent at once. */
S16 SendChangeTrap(const U32 *idx, U32 len, U32 operStatus)
{
    if (!idx || len < 2)
        return 1;
    // Two words are interface and VPI, more are interface, VPI and VCI. That one choice sets the
    // table (4 or 5), the name length, the bindings and the specific trap number.
    bool vpc = len == 2;
    U32 ifc = idx[0];
    oid_t name[15] = {1, 3, 6, 1, 4, 1, 353, 2, vpc ? 4u : 5u, 1, 1, 0, 0, idx[1], vpc ? 0u : idx[2]};
    U32 nl = vpc ? 14 : 15;
    // A VCC idx of {7, 0, 100} with status 2 gives column 1 = 7, 3 = 100, 2 = 0 and 4 = 2. A VPC
    // idx of {7, 5} gives column 1 = 7, 2 = 5 and 3 = 2; the fourth entry is then not sent.
    struct {
        U32 column, value;
    } binds[4] = {
        {1, ifc}, {vpc ? 2u : 3u, vpc ? idx[1] : idx[2]}, {vpc ? 3u : 2u, vpc ? operStatus : idx[1]}, {4, operStatus}};
    U8 vb[512];
    BerOut o{vb, sizeof vb};
    for (int i = 0; i < (vpc ? 3 : 4); i++) {
        U8 val[16];
        BerOut v{val, sizeof val};
        // Only the column changes from one binding to the next; the instance parts of the name are
        // shared.
        name[11] = binds[i].column;
        if (!berPutInt(&v, ASN_INT, long(S32(binds[i].value))) || !berPutVarBind(&o, name, nl, val, size_t(v.p - val)))
            return 1;
    }
    U32 up = 0;
    MibGetInt(MibGetSystemGroup(), ifc, MIB_SYS_UPTIME, &up);
    U8 out[1024];
    U32 n;
    // Generic trap 6 is enterpriseSpecific, which is what makes the specific number count.
    if (buildTrap(atmForumOID, 7, 6, vpc ? 1 : 2, up, vb, size_t(o.p - vb), out, &n) != 0)
        return 1;
    U16 vpi, vci;
    if (AddRegGetIlmiVPCI(ifc, &vpi, &vci) == 0)
        TransmitSAALPDU(ifc, vpi, vci, out, n);
    SNMP_CNT(29);
    return 0;
}
