/*
 * The switch's service registry and the LECS list: a LEC's type-7 request
 * walks the registry's atmfSrvcRegATMAddress column through the peer MIB
 * client and is answered with at most 8 LECS addresses. Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "ime_ber.h"
#include "sigd.h"

// The column id follows these 11 ids at index 11, then port, service length, service ids and
// address index. A LECS row therefore has 11 + 3 + 10 + 1 = 25 ids.
const oid_t SrvcRegEntryOID[11] = {1, 3, 6, 1, 4, 1, 353, 2, 8, 1, 1};
const oid_t LecsServiceOID[10] = {1, 3, 6, 1, 4, 1, 353, 1, 5, 1};

namespace
{

/* The addresses taken so far, as the answer will carry them. */
struct LecsTable {
    // The order matters: GetLecsTable copies the first 12 bytes of the request straight over kind,
    // lec and link.
    U32 kind, lec, link, count;
    UmeAddr e[SRVCREG_LECS_MAX];
};

// The callee takes over the table and must release it.
typedef S16 (*LecsReqCallback)(U32 lec, LecsTable *t);

// One walk in progress. The MIB client is given the handle self and not the pointer, so a callback
// can find out that the record is gone.
struct LecsWalk {
    U32 self, ifc;
    LecsReqCallback done;
    U32 lec;
    LecsTable *table;
    OidRef service;
    PeerInst start[3]; /* {interface, service identifier, address index 0} */
};

#define SRVC_ADDR_COLUMN 3

// The table pointer is null here once the table has been handed to the done callback. The walk
// must not be used after this call.
void releaseWalk(LecsWalk *w)
{
    MemFree(w->table);
    ImeFreeRec(w->self);
}

/* Written from the table, which it releases. */
S16 GetLecsReqCallback(U32 lec, LecsTable *t)
{
    if (dbUmUiUme)
        SPrint("GetLecsReqCallback\n");
    SrvcRegLecsTable_t a;
    // The message is sent at its full fixed size, so entries beyond count go out as zeros.
    memset(&a, 0, sizeof a);
    a.kind = t->kind;
    a.lec = lec;
    a.link = t->link;
    a.count = t->count;
    for (U32 i = 0; i < t->count && i < SRVCREG_LECS_MAX; i++) {
        const UmeAddr &e = t->e[i];
        // The walk admits only 8- and 20-octet addresses, so the plan is 1 or 2 for the entries it
        // collects.
        a.e[i].plan = e.len == 8 ? 1 : e.len == 20 ? 2 : 0;
        a.e[i].len = e.len;
        memcpy(a.e[i].addr, e.a, e.len);
        if (dbUmUiUme) {
            SPrintf("LECS %d: ", int(i));
            SPrintf("nmbPlane=%d nmbDigits=%d\n", a.e[i].plan, a.e[i].len);
            for (U32 k = 0; k < e.len; k++)
                SPrintf("%02x ", e.a[k]);
            SPrint("\n");
        }
    }
    MemFree(t);
    return WrtMsg(sizeof a, DRV_ILMI, &a);
}

bool isLecsRow(const oid_t *name, U32 len)
{
    /* entry.3.port.10.<service>.index */
    return len == 11 + 3 + 10 + 1 && name[13] == 10 && compare(name + 14, 10, LecsServiceOID, 10) == 0;
}

// Runs once per answered GetNext: a row of the address column is taken or skipped and the next one
// requested, while anything else ends the walk and delivers what was collected.
void GetLecsTableCallback(U32 ctx, U32 status, const oid_t *name, U32 nameLen, U32 form, const void *value)
{
    LecsWalk *w = static_cast<LecsWalk *>(ImePtr(ctx));
    if (!w)
        return;
    if (dbUmUiUme)
        SPrint("GetLecsTableCallback\n");
    bool inTable = name && nameLen >= 11 && compare(name, 11, SrvcRegEntryOID, 11) == 0;
    /* the rows of the further columns also pass the service test: the walk
     * ends with the address column */
    bool addrColumn = inTable && nameLen > 11 && name[11] == SRVC_ADDR_COLUMN;
    // The count test protects the array of SRVCREG_LECS_MAX entries. After the last free entry is
    // filled one more GetNext still goes out, and its answer ends the walk here.
    if (addrColumn && status == PM_OK && w->table->count < SRVCREG_LECS_MAX) {
        if (isLecsRow(name, nameLen)) {
            if (dbUmUiUme)
                SPrint("Is SrvcRegLecs.\n");
            const OctetRef *s = static_cast<const OctetRef *>(value);
            // A row of the right service with an unusable value is passed over without ending the
            // walk, so later addresses are still found.
            if (form == PM_FORM_STR && s && (s->len == 8 || s->len == 20)) {
                UmeAddr &e = w->table->e[w->table->count++];
                e.len = U8(s->len);
                memcpy(e.a, s->octets, s->len);
            } else {
                SPrint("GetLecsTableCallback: LECS row without an 8- or 20-octet address, skipped\n");
            }
        } else if (dbUmUiUme) {
            SPrint("Is not SrvcRegLecs.\n");
        }
        // Continues from the name just received, whether or not the row matched, so rows of other
        // services are stepped over. The same handle and callback bring the next answer back to
        // this function.
        if (PeerMibGetNext(w->ifc, name, nameLen, ctx, GetLecsTableCallback) != 0) {
            SPrint("GetLecsTableCallback: GetNext of the next row failed\n");
            releaseWalk(w);
        }
        return;
    }
    if (dbUmUiUme) {
        SPrint("Finished with LECS table because:\n");
        if (!inTable)
            SPrint("Next entry is not SrvcReg\n\n");
        else if (!addrColumn)
            SPrint("Next entry is not atmfSrvcRegATMAddress\n\n");
        if (status != PM_OK)
            SPrintf("End of MIB, Status=%d\n\n", int(status));
        if (w->table->count >= SRVCREG_LECS_MAX)
            SPrintf("Limit of %d LECS addresses exceeded\n\n", SRVCREG_LECS_MAX);
    }
    LecsTable *t = w->table;
    // The callback frees the table, so the walk must let go of it first; otherwise releaseWalk
    // would free it a second time.
    w->table = nullptr;
    w->done(w->lec, t);
    releaseWalk(w);
}

S16 GetLecsTable(U32 ifc, const U8 *msg, LecsReqCallback done)
{
    if (dbUmUiUme)
        SPrint("GetLecsTable\n");
    LecsWalk *w = static_cast<LecsWalk *>(MemMalloc(sizeof(LecsWalk)));
    if (!w) {
        SPrint("GetLecsTable: Could not allocate LecsTableReqCtrl\n");
        return 1;
    }
    MemZero(w, sizeof *w);
    w->table = static_cast<LecsTable *>(MemMalloc(sizeof(LecsTable)));
    w->self = ImeHdl(w);
    if (!w->table || !w->self) {
        SPrint("GetLecsTable: Could not allocate LecsTableResp\n");
        MemFree(w->table);
        ImeHdlFree(w->self);
        MemFree(w);
        return 1;
    }
    MemZero(w->table, sizeof *w->table);
    // Fills kind, lec and link from the request. The count lies behind these 12 bytes and stays 0
    // from the MemZero above.
    memcpy(&w->table->kind, msg, 12);
    w->ifc = ifc;
    w->done = done;
    w->lec = w->table->lec;
    w->service = OidRef{LecsServiceOID, 10};
    w->start[0] = ifc;
    // The pointer travels as an integer and is turned back in GetNextATMAddr, which copies the
    // service ids into the request name before it returns.
    w->start[1] = reinterpret_cast<PeerInst>(&w->service);
    // GetNext returns the name after the one given, so starting at index 0 makes index 1 the first
    // possible row.
    w->start[2] = 0;
    if (GetNextATMAddr(w->start, 3, w->self, GetLecsTableCallback) != 0) {
        SPrint("GetLecsTable: Call to GetNextATMAddr failed\n");
        releaseWalk(w);
        return 1;
    }
    return 0;
}

} // namespace

// On success the caller owns the name. On failure neither output is written.
S16 BuildSrvcRegTableOID(oid_t **name, U32 *len, U32 column, const OidRef *service, U32 addrIndex)
{
    // The 15 ids besides the service are the 11 of the entry plus column, port, length and index,
    // so this bound keeps the whole name within IME_MAX_NAME.
    if (!name || !len || !service || !service->ids || service->len > IME_MAX_NAME - 15)
        return 1;
    U32 n = 11 + 1 + 1 + 1 + service->len + 1;
    oid_t *o = static_cast<oid_t *>(MemMalloc(n * sizeof(oid_t)));
    if (!o)
        return 1;
    memcpy(o, SrvcRegEntryOID, sizeof SrvcRegEntryOID);
    o[11] = column;
    // The port id is always 0; the interface only selects the peer, through inst[0] in
    // GetNextATMAddr.
    o[12] = 0;
    // The service has a variable length, so its length goes in front of it. For the 10-id LECS
    // service n is 25 and the address index lands in o[24].
    o[13] = service->len;
    memcpy(o + 14, service->ids, service->len * sizeof(oid_t));
    o[n - 1] = addrIndex;
    *name = o;
    *len = n;
    return 0;
}

S16 GetNextATMAddr(const PeerInst *inst, U32 instLen, U32 ctx, PeerMibNextCb cb)
{
    if (dbUmUiUme)
        SPrint("GetNextAtmAddr()\n");
    if (!inst || !cb || instLen != 3) {
        SPrint("Bad arguments to GetNextATMAddr:\n");
        SPrintf("Callback=%08x  pInstanceOID=%08x  InstanceOIDLength=%08x", cb ? 1u : 0u, inst ? 1u : 0u, instLen);
        return 1;
    }
    oid_t *name;
    U32 len;
    if (BuildSrvcRegTableOID(&name, &len, SRVC_ADDR_COLUMN, reinterpret_cast<const OidRef *>(inst[1]), U32(inst[2])) !=
        0) {
        SPrint("GetNextATMAddr: BuildSrvcRegTableOID failed\n");
        return 1;
    }
    PeerMibCb c;
    c.n = cb;
    // The name is freed here only if the event could not be sent; after a successful send it is
    // left with the MIB client.
    if (PeerMibSendEvent(1, U32(inst[0]), 2, ctx, c, PM_ADDR, name, len, 0) != 0) {
        MemFree(name);
        SPrint("GetNextATMAddr: PeerMibSendEvent failed\n");
        return 1;
    }
    return 0;
}

S16 ProcessPeerMibReq(U32 ifc, const U8 *msg)
{
    U32 kind;
    // Copied bytewise because msg is a plain octet pointer with no promise of alignment.
    memcpy(&kind, msg, 4);
    if (kind == 1)
        return GetLecsTable(ifc, msg, GetLecsReqCallback);
    SPrint("Requested object is unknown to ProcessPeerMibReq().\n");
    return 1;
}

S16 ProcIlmiMsg(U32 len, U8 *body)
{
    if (!body) {
        SPrint("ProcIlmiMsg: Null ilmiMsg\n");
        return RFAILED;
    }
    if (len < sizeof(IlmiLecsReq)) {
        SPrintf("ProcIlmiMsg: short ilmiMsg (%u bytes)\n", len);
        return RFAILED;
    }
    U8 link = body[8];
    // With ILMI off, or no hook installed, the LEC is answered at once: its first 12 bytes are
    // echoed with a count of 0, and no walk is started.
    if (!umIlmiEnabled || !umIlmiEnabled(link)) {
        SrvcRegLecsTable_t a;
        memset(&a, 0, sizeof a);
        memcpy(&a, body, 12);
        a.count = 0;
        WrtMsg(sizeof a, DRV_ILMI, &a);
        return ROK;
    }
    U32 ifc;
    if (ImeInterfaceOf(link, &ifc) != 0) {
        SPrintf("[UME] ProcIlmiMsg: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    return ProcessPeerMibReq(ifc, body);
}
