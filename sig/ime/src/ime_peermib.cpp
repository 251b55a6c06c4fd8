/*
 * The peer MIB client: per group of the switch's ILMI MIB one accessor per
 * readable column, a generic GetNext, and the one system-wide machine that
 * sends, retries and completes the requests one at a time; the physical-group
 * query of the signalling DAI type 12. Daemon thread only.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ime_ber.h"
#include "sigd.h"

namespace
{

/* A request travels as event 1 and then waits in the pending queue; events
 * 2-4 are records of their own (4 carries the answer block). */
struct PmEvent {
    // 1 is a new request, 2 a retry that is due, 3 the end of all retries, 4 an answer. The number
    // decides which other fields are filled: timer records carry nothing but this one.
    U32 event;
    U32 op; /* 1 Get, else GetNext */
    U32 ifc;
    U32 ctx;
    PeerMibCb cb;
    // For a Get this selects both the decoder and the callback member of cb to call, so the two
    // must be set as a pair. A GetNext ignores it and calls cb.n.
    U32 kind;
    // Owned by the request once queued, since each retry encodes it again; releaseEv frees it.
    oid_t *name;
    U32 nameLen;
    U32 errStat;
    U8 *answer; /* event 4: the answer's name, then its value's encoding */
    U32 ansNameLen, ansValLen;
};

// The one machine's state. A request is in the events queue, then in pending, then in cur, and is
// released when it completes. As cur holds one handle, there is one outstanding request for all
// interfaces together.
struct PeerMibFSM {
    // The machine's own handle, stored as the value of its entries in pPeerMibReqIDs. Through it
    // the outstanding id can be removed without knowing the id itself.
    U32 self;
    IQueue *events;
    // Set while RunPeerMibFSM is draining the queue, so that events raised by callbacks are queued
    // and not run in a nested loop.
    bool running;
    U32 retry, maxRetries, retryMs, retryTmr;
    bool retryOn;
    IQueue *pending;
    U32 cur; /* handle of the current request, 0 none */
} pm;

#define PM_ANSWER_BLOCK 512

/* Decoded values of every completion; a callback that keeps one copies it. */
U8 strBuf[255];
// Shared like strBuf: the next decoded answer overwrites it, so its contents hold for the length
// of the callback.
oid_t oidBuf[IME_MAX_NAME];

PmEvent *evOf(U32 h) { return static_cast<PmEvent *>(ImePtr(h)); }

// Frees what the record owns before the record itself, because both pointers are read from it. The
// handle is of no use afterwards.
void releaseEv(U32 h)
{
    if (PmEvent *e = evOf(h)) {
        MemFree(e->name);
        MemFree(e->answer);
    }
    ImeFreeRec(h);
}

void onRetry(U32);

// Used for the first sending and for each retry. A failure is printed but does not complete the
// request.
void startRetryTimer()
{
    if (!TimerRestart(onRetry, pm.self, pm.retryMs, &pm.retryTmr, &pm.retryOn))
        SPrintf("PeerMibAction4: couldn't start retry timer (%s, %d)\n", __FILE__, __LINE__);
}

// Encodes the current request afresh, which draws a new request id each time. Nothing is reported
// to the caller of a failed sending: the retry timer, started by the callers right after this,
// gives it another chance.
void sendCurrent()
{
    PmEvent *r = evOf(pm.cur);
    if (!r)
        return;
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    bool get = r->op == 1;
    S16 rc =
        get ? BuildVarGet(r->name, r->nameLen, &id, &msg, &len) : BuildVarGetNext(r->name, r->nameLen, &id, &msg, &len);
    if (rc != 0) {
        SPrintf(get ? "PeerMibAction8: couldn't build Get (%s, %d)\n"
                    : "PeerMibAction8: couldn't build GetNext (%s, %d)\n",
                __FILE__, __LINE__);
        return;
    }
    U16 vpi = 0, vci = 16;
    // The id is entered before sending, so that the answer finds it whenever it comes. If it
    // cannot be entered the message is not sent, since its answer could not be matched.
    if (DictAdd(pPeerMibReqIDs, id, pm.self) != 0)
        SPrintf("PeerMibAction8: couldn't add to dictionary (%s, %d)\n", __FILE__, __LINE__);
    else if (AddRegGetIlmiVPCI(r->ifc, &vpi, &vci) == 0)
        TransmitSAALPDU(r->ifc, vpi, vci, msg, len);
    // The block from the builder is still owned here after the sending, and is freed on the
    // failure paths as well.
    MemFree(msg);
}

// Takes the next waiting request, sends it and starts its timer with a fresh retry count. With
// none waiting, cur stays 0, which is how event 1 knows that the machine is idle.
void startNext()
{
    pm.cur = 0;
    if (QueueRemove(pm.pending, &pm.cur) != 0) {
        pm.cur = 0;
        return;
    }
    sendCurrent();
    pm.retry = 0;
    startRetryTimer();
}

/* A failure completion (16, 17) passes no value. */
void completeEmpty(const PmEvent *r, U32 status, const char *badKind)
{
    // GetNext has one callback form whatever the type, so it is dealt with before kind is looked
    // at.
    if (r->op != 1) {
        r->cb.n(r->ctx, status, nullptr, 0, PM_FORM_NONE, nullptr);
        return;
    }
    switch (r->kind) {
    case PM_INT:
        r->cb.i(r->ctx, status, 0);
        break;
    case PM_ADDR:
        r->cb.a(r->ctx, status, nullptr);
        break;
    case PM_STR:
        r->cb.s(r->ctx, status, nullptr, 0);
        break;
    case PM_OID:
        r->cb.o(r->ctx, status, nullptr, 0);
        break;
    default:
        SPrint(badKind);
    }
}

// INTEGER is read as signed, the application tags from ASN_IPADDR to ASN_TICKS as unsigned, and
// both end up in a U32; an INTEGER of -1 becomes 0xFFFFFFFF. The cursor is passed by value here
// and in the other decoders, so a failed attempt leaves the caller's own at the start of the
// value.
bool decodeInt(BerIn in, U32 *v)
{
    if (in.left >= 1 && in.p[0] == ASN_INT) {
        long s;
        if (!berInt(&in, &s))
            return false;
        *v = U32(s);
        return true;
    }
    if (in.left < 1 || in.p[0] < ASN_IPADDR || in.p[0] > ASN_TICKS)
        return false;
    unsigned long u;
    U8 t;
    if (!berUInt(&in, &t, &u))
        return false;
    *v = U32(u);
    return true;
}

/* An OCTET STRING of at most 255 octets into strBuf. */
bool decodeStr(BerIn in, U32 *len)
{
    U8 t;
    size_t l;
    if (in.left < 1 || in.p[0] != ASN_STR || !berHeader(&in, &t, &l) || l > sizeof strBuf)
        return false;
    memcpy(strBuf, in.p, l);
    *len = U32(l);
    return true;
}

// The tag is tested first, so completeAnswer can try this on a value of another type and simply be
// refused.
bool decodeOid(BerIn in, U32 *len)
{
    return in.left >= 1 && in.p[0] == ASN_OID && berOid(&in, oidBuf, len, IME_MAX_NAME);
}

void completeAnswer(const PmEvent *r, const PmEvent *a)
{
    // Error statuses 0 to 4 are laid on consecutive PM_ codes from PM_OK, so 2 gives PM_OK + 2; 5
    // and above all become PM_OTHERERR.
    U32 status = a->errStat <= 4 ? U32(PM_OK) + a->errStat : U32(PM_OTHERERR);
    const oid_t *name = reinterpret_cast<const oid_t *>(a->answer);
    // The value starts straight after the name's last part, the layout PeerMibTakeResponse writes.
    // Both must change together.
    BerIn val{a->answer + a->ansNameLen * sizeof(oid_t), a->ansValLen};
    bool ok = status == PM_OK;
    U32 n = 0, v = 0;
    if (r->op != 1) {
        // The explicit tag test keeps this branch to plain INTEGER, because decodeInt would accept
        // counters and the like too. In a GetNext those fall through to PM_FORM_NONE, with the
        // name still passed on so that a walk can go on.
        if (ok && val.left && val.p[0] == ASN_INT && decodeInt(val, &v)) {
            r->cb.n(r->ctx, status, name, a->ansNameLen, PM_FORM_INT, &v);
        } else if (ok && decodeStr(val, &n)) {
            OctetRef s{strBuf, n};
            r->cb.n(r->ctx, status, name, a->ansNameLen, PM_FORM_STR, &s);
        } else if (ok && decodeOid(val, &n)) {
            OidRef o{oidBuf, n};
            r->cb.n(r->ctx, status, name, a->ansNameLen, PM_FORM_OID, &o);
        } else {
            r->cb.n(r->ctx, status, name, a->ansNameLen, PM_FORM_NONE, nullptr);
        }
        return;
    }
    switch (r->kind) {
    case PM_INT:
        // A value that does not decode is given as 0 with the status still PM_OK. The string, OID
        // and address cases pass a null pointer there, which the callback has to test as well as
        // the status.
        r->cb.i(r->ctx, status, ok && decodeInt(val, &v) ? v : 0);
        break;
    case PM_STR:
        ok = ok && decodeStr(val, &n);
        r->cb.s(r->ctx, status, ok ? strBuf : nullptr, ok ? n : 0);
        break;
    case PM_OID:
        ok = ok && decodeOid(val, &n);
        r->cb.o(r->ctx, status, ok ? oidBuf : nullptr, ok ? n : 0);
        break;
    case PM_ADDR: {
        /* the address value: an OCTET STRING of 8 or 20 octets */
        UmeAddr ad{};
        ok = ok && decodeStr(val, &n);
        // Only 8 and 20 octets are taken as an address. The test must come before the copy below,
        // since a string may run to 255 octets.
        if (ok && n != 8 && n != 20) {
            SPrintf("%s  {%s(%d)}\n", "OIDToAtmAddress: bad Address length", __FILE__, __LINE__);
            ok = false;
        }
        if (ok) {
            ad.len = U8(n);
            memcpy(ad.a, strBuf, n);
        }
        r->cb.a(r->ctx, status, ok ? &ad : nullptr);
        break;
    }
    default:
        SPrint("PeerMibAction9: unrecognized variable type\n");
    }
}

/* Completes and releases the current request, then starts the next one. */
void finishCurrent(U32 status, const PmEvent *answer)
{
    U32 h = pm.cur;
    // Cleared before the callback runs, so that the finished request no longer counts as current.
    // The callback may ask for more: as running is set, its request is queued and handled after
    // startNext below has picked the next one.
    pm.cur = 0;
    if (PmEvent *r = evOf(h)) {
        if (answer)
            completeAnswer(r, answer);
        else
            completeEmpty(r, status, "PeerMibAction3: unrecognized variable type\n");
    }
    releaseEv(h);
    startNext();
}

// Drains the event queue until it is empty, including events added by the callbacks it calls.
// Every record taken is released at the bottom of the loop, except that event 1 hands its record
// to the pending queue.
void RunPeerMibFSM()
{
    pm.running = true;
    U32 h;
    while (QueueRemove(pm.events, &h) == 0) {
        PmEvent *e = evOf(h);
        U32 ev = e ? e->event : 0;
        switch (ev) {
        case 1:
            if (QueueAdd(pm.pending, h) != 0) {
                // The request fails through its callback, although the sender was already told 0
                // or is about to be. So the callback can run before the accessor that started it
                // returns.
                completeEmpty(e, PM_NOQUEUE, "PeerMibAction1: unrecognized variable type\n");
                releaseEv(h);
            } else if (!pm.cur) {
                // Started at once only if no request is outstanding; otherwise finishCurrent gets
                // to it later.
                startNext();
            }
            continue; /* the record now waits in the pending queue */
        case 2:
            // Drops the id of the previous sending before a new one is drawn, so a late answer to
            // the old message is no longer recognised.
            DictRemoveValue(pPeerMibReqIDs, pm.self);
            sendCurrent();
            startRetryTimer();
            pm.retry++;
            break;
        case 3:
            DictRemoveValue(pPeerMibReqIDs, pm.self);
            finishCurrent(PM_NOANSWER, nullptr);
            break;
        case 4:
            // Stopped before the request completes, because finishCurrent may start the next
            // request and its timer; cancelling later would stop that one.
            TimerCancel(&pm.retryTmr, &pm.retryOn);
            if (pm.cur)
                finishCurrent(0, e);
            break;
        default:
            SPrintf("BONG! RunPeerMibFSM: unexpected event {%d} on interface %ld (%s, %d)\n", int(ev),
                    long(e ? e->ifc : 0), __FILE__, __LINE__);
        }
        releaseEv(h);
    }
    pm.running = false;
}

// Gives the record a handle and queues it, and runs the machine unless it is already running. On
// failure only the handle is undone and the record stays the caller's; on success it may already
// be processed and freed on return, so the caller must not touch it.
S16 queueEvent(PmEvent *e)
{
    U32 h = ImeHdl(e);
    if (!h || QueueAdd(pm.events, h) != 0) {
        ImeHdlFree(h);
        return 1;
    }
    if (!pm.running)
        RunPeerMibFSM();
    return 0;
}

// Makes a record with nothing but the event number, the rest zero, for the two timer events.
S16 timerEvent(U32 ev)
{
    PmEvent *e = static_cast<PmEvent *>(MemMalloc(sizeof(PmEvent)));
    if (!e)
        return 1;
    MemZero(e, sizeof *e);
    e->event = ev;
    if (queueEvent(e) != 0) {
        MemFree(e);
        return 1;
    }
    return 0;
}

void onRetry(U32)
{
    // Cleared first, because the event may be processed inside the call below and start the timer
    // again, which uses this same flag.
    pm.retryOn = false;
    // With maxRetries 5 the first five expiries resend and the sixth gives up: six sendings in
    // all, and at 5000 per interval PM_NOANSWER comes after 30000.
    if (timerEvent(pm.retry >= pm.maxRetries ? 3 : 2) != 0)
        SPrintf("PeerMibAction13: couldn't send event (%s, %d)\n", __FILE__, __LINE__);
}

/* ---- the groups ---- */
const oid_t pSys[] = {1, 3, 6, 1, 2, 1, 1};
const oid_t pPhys[] = {1, 3, 6, 1, 4, 1, 353, 2, 1};
const oid_t pPort[] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 1, 1};
const oid_t pLayer[] = {1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1};
const oid_t pStats[] = {1, 3, 6, 1, 4, 1, 353, 2, 3, 1, 1};
const oid_t pVpc[] = {1, 3, 6, 1, 4, 1, 353, 2, 4, 1, 1};
const oid_t pVcc[] = {1, 3, 6, 1, 4, 1, 353, 2, 5, 1, 1};
const oid_t pVpcAbr[] = {1, 3, 6, 1, 4, 1, 353, 2, 9, 1, 1};
const oid_t pVccAbr[] = {1, 3, 6, 1, 4, 1, 353, 2, 10, 1, 1};
const oid_t pRegAdm[] = {1, 3, 6, 1, 4, 1, 353, 2, 11, 1, 1};

struct Prefix {
    const oid_t *ids;
    U8 len;
};
// Works on a real array only; for a pointer the sizeof quotient would be wrong. The address and
// service registry entries therefore write out their length of 11.
#define PFX(p)                                                                                                         \
    Prefix { p, sizeof p / sizeof *p }
enum { F_IFC, F_VPI, F_VPIVCI, F_ADDR, F_SRVC }; /* instance forms */
// Indexed by the instance form, so its order must follow the enum. It counts the PeerInst words a
// caller passes, the interface included: F_VPIVCI takes interface, VPI and VCI.
constexpr U8 instWords[] = {1, 2, 3, 2, 3};

struct ColDef {
    Prefix prefix;
    U8 column, kind;
};
struct GroupDef {
    const char *name;
    const char *failMsg;
    U8 form;
    U8 count;
    // Twenty is just enough for atmfVcc, with columns 4 to 23. As the tables are constexpr, a
    // longer span is refused by the compiler.
    ColDef cols[20];
};

/* Columns from..to of one prefix, of one kind but for up to two exceptions. */
constexpr GroupDef span(const char *name, const char *msg, U8 form, Prefix p, U8 from, U8 to, U8 kind, U8 ex1 = 0,
                        U8 ex2 = 0, U8 exKind = 0)
{
    // Example: atmfVpc runs from 3 to 20, which is 18 entries, PM_INT but for PM_OID at 4 and 10.
    // The default exceptions of 0 match nothing because the spans here begin at 2 or later.
    GroupDef g{name, msg, form, 0, {}};
    for (U8 c = from; c <= to; c++)
        g.cols[g.count++] = ColDef{p, c, c == ex1 || c == ex2 ? exKind : kind};
    return g;
}

// One entry per group, and the only place to edit for a new column. In the entries written by hand
// the count must equal the number of columns listed, as it sets how many accessors are made.
constexpr GroupDef groupDefs[] = {
    {"System",
     "PeerMibInitMib(): System Group creation failed (%s, %d)\n",
     F_IFC,
     7,
     {{PFX(pSys), 1, PM_STR},
      {PFX(pSys), 2, PM_OID},
      {PFX(pSys), 3, PM_INT},
      {PFX(pSys), 4, PM_STR},
      {PFX(pSys), 5, PM_STR},
      {PFX(pSys), 6, PM_STR},
      {PFX(pSys), 7, PM_INT}}},
    {"atmfPhysical",
     "PeerMibInitMib(): ATM Physical Group creation failed (%s, %d)\n",
     F_IFC,
     10,
     {{PFX(pPhys), 2, PM_INT},
      {PFX(pPhys), 3, PM_STR},
      {PFX(pPhys), 4, PM_STR},
      {PFX(pPort), 2, PM_ADDR},
      {PFX(pPort), 3, PM_OID},
      {PFX(pPort), 4, PM_OID},
      {PFX(pPort), 5, PM_INT},
      {PFX(pPort), 6, PM_OID},
      {PFX(pPort), 7, PM_STR},
      {PFX(pPort), 8, PM_INT}}},
    span("atmfAtmLayer", "PeerMibInitMib(): ATM Layer Group creation failed (%s, %d)\n", F_IFC, PFX(pLayer), 2, 15,
         PM_INT),
    span("atmfAtmStats", "PeerMibInitMib(): ATM Stats Group creation failed (%s, %d)\n", F_IFC, PFX(pStats), 2, 4,
         PM_INT),
    span("atmfVpc", "PeerMibInitMib(): VPC Group creation failed (%s, %d)\n", F_VPI, PFX(pVpc), 3, 20, PM_INT, 4, 10,
         PM_OID),
    span("atmfVcc", "PeerMibInitMib(): VCC Group creation failed (%s, %d)\n", F_VPIVCI, PFX(pVcc), 4, 23, PM_INT, 5, 11,
         PM_OID),
    {"atmfAddress",
     "PeerMibInitMib(): Address Group creation failed (%s, %d)\n",
     F_ADDR,
     2,
     {{Prefix{AddressEntryOID, 11}, 3, PM_INT}, {Prefix{AddressEntryOID, 11}, 4, PM_INT}}},
    {"atmfSrvcRegistry",
     "PeerMibInitMib(): Service Registry Group creation failed (%s, %d)\n",
     F_SRVC,
     2,
     {{Prefix{SrvcRegEntryOID, 11}, 3, PM_ADDR}, {Prefix{SrvcRegEntryOID, 11}, 5, PM_STR}}},
    span("atmfVpcAbr", "PeerMibInitMib(): VPC ABR Group creation failed (%s, %d)\n", F_VPI, PFX(pVpcAbr), 3, 10,
         PM_INT),
    span("atmfVccAbr", "PeerMibInitMib(): VCC ABR Group creation failed (%s, %d)\n", F_VPIVCI, PFX(pVccAbr), 4, 11,
         PM_INT),
    span("atmfRegAdmin", "PeerMibInitMib(): ATM Reg Admin Group creation failed (%s, %d)\n", F_IFC, PFX(pRegAdm), 2, 2,
         PM_INT),
};
constexpr size_t nGroups = sizeof groupDefs / sizeof *groupDefs;
static_assert(nGroups == 11);

/* prefix.column.0 and the form's instance words */
S16 colRequest(const GroupDef &g, const ColDef &c, const PeerInst *inst, U32 n, U32 ctx, PeerMibCb cb)
{
    // Refuses a missing callback or the wrong number of instance words before inst is read. A
    // return of 1 means that the callback will not be called.
    if (!cb.any || !inst || n != instWords[g.form])
        return 1;
    oid_t *name = nullptr;
    U32 len = 0;
    if (g.form == F_SRVC) {
        // Here inst[1] is a pointer to an OidRef carried in an instance word, and inst[2] the
        // index. The builder allocates the name itself, so it is freed below just like the copied
        // one.
        if (BuildSrvcRegTableOID(&name, &len, c.column, reinterpret_cast<const OidRef *>(inst[1]), U32(inst[2])) != 0)
            return 1;
    } else {
        oid_t tmp[IME_MAX_NAME];
        memcpy(tmp, c.prefix.ids, c.prefix.len * sizeof(oid_t));
        len = c.prefix.len;
        tmp[len++] = c.column;
        tmp[len++] = 0;
        // VCC column 6 with VPI 0 and VCI 100 gives 1.3.6.1.4.1.353.2.5.1.1.6.0.0.100: prefix,
        // column, port 0, VPI, VCI.
        if (g.form == F_VPI || g.form == F_VPIVCI)
            tmp[len++] = oid_t(inst[1]);
        if (g.form == F_VPIVCI)
            tmp[len++] = oid_t(inst[2]);
        if (g.form == F_ADDR) {
            const UmeAddr *a = reinterpret_cast<const UmeAddr *>(inst[1]);
            // The length comes ahead of the octets in the name. The limit of 20 keeps the whole
            // name at 11 + 3 + 20 = 34 parts at most.
            if (!a || a->len > 20)
                return 1;
            tmp[len++] = a->len;
            for (U32 i = 0; i < a->len; i++)
                tmp[len++] = a->a[i];
        }
        name = static_cast<oid_t *>(MemMalloc(len * sizeof(oid_t)));
        if (!name)
            return 1;
        memcpy(name, tmp, len * sizeof(oid_t));
    }
    // The interface only chooses the link the request goes out on; in the name the port is 0. If
    // the event is not queued the name still belongs to this function and must be freed.
    if (PeerMibSendEvent(1, U32(inst[0]), 1, ctx, cb, c.kind, name, len, 0) != 0) {
        MemFree(name);
        return 1;
    }
    return 0;
}

// A PeerMibAccessor is a plain function pointer without data of its own, so group and column are
// fixed as template arguments and each column gets its own function.
template <size_t G, size_t C> S16 colAccess(const PeerInst *inst, U32 n, U32 ctx, PeerMibCb cb)
{
    return colRequest(groupDefs[G], groupDefs[G].cols[C], inst, n, ctx, cb);
}
template <size_t G, size_t... C>
constexpr std::array<PeerMibAccessor, sizeof...(C)> accessorsOf(std::index_sequence<C...>)
{
    return {{&colAccess<G, C>...}};
}
// Built at compile time, with one accessor per counted column and in the same order as cols, which
// PeerMibColumn depends on.
template <size_t G> constexpr auto accTable = accessorsOf<G>(std::make_index_sequence<groupDefs[G].count>{});

template <size_t... G> constexpr std::array<PeerMibGroup, nGroups> groupsOf(std::index_sequence<G...>)
{
    return {{PeerMibGroup{groupDefs[G].name, groupDefs[G].count, accTable<G>.data()}...}};
}
// Same order as groupDefs: an index into one is valid in the other.
constexpr std::array<PeerMibGroup, nGroups> peerGroups = groupsOf(std::make_index_sequence<nGroups>{});

/* pPeerMibNames: the group's name (a handle on its text) to its table. */
Map *pPeerMibNames;
const char *nameOf(U32 h) { return static_cast<const char *>(ImePtr(h)); }
// Keys are compared by the text behind the handles, so a lookup works with a handle on any equal
// string, not just the one that was entered.
int nameEq(U32 a, U32 b) { return strcmp(nameOf(a), nameOf(b)) == 0; }
int nameGt(U32 a, U32 b) { return strcmp(nameOf(a), nameOf(b)) > 0; }
int nameLt(U32 a, U32 b) { return strcmp(nameOf(a), nameOf(b)) < 0; }

} // namespace

Dict *pPeerMibReqIDs;

S16 PeerMibInitFSM(U32 maxRetries, U32 retryMs)
{
    // Resets the whole state first, so the handle and the queues have to be made after it. Returns
    // 0 only if all four of them were created.
    pm = PeerMibFSM{};
    pm.maxRetries = maxRetries;
    pm.retryMs = retryMs;
    pm.self = ImeHdl(&pm);
    pPeerMibReqIDs = DictNewDict();
    pm.events = QueueNewQueue();
    pm.pending = QueueNewQueue();
    return pm.self && pPeerMibReqIDs && pm.events && pm.pending ? 0 : 1;
}

S16 InitPeerMib(void)
{
    // Five retries at intervals of 5000. The machine has to exist before any accessor is used,
    // because PeerMibSendEvent refuses requests while there is no event queue.
    if (PeerMibInitFSM(5, 5000) != 0)
        return 1;
    pPeerMibNames = MapNewMap();
    if (!pPeerMibNames || MapChangeKey1Compares(pPeerMibNames, nameEq, nameGt, nameLt) != 0) {
        SPrintf("PeerMibInitMib(): name map creation failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    for (size_t g = 0; g < nGroups; g++) {
        U32 k = ImeHdl(const_cast<char *>(peerGroups[g].name));
        U32 v = ImeHdl(const_cast<PeerMibGroup *>(&peerGroups[g]));
        if (!k || !v || MapAddKeyPair(pPeerMibNames, k, v) != 0) {
            SPrintf(groupDefs[g].failMsg, __FILE__, __LINE__);
            return 1;
        }
    }
    return 0;
}

// Makes a handle on the caller's text just for the search and drops it again, so the name need not
// outlive the call. An unknown or null name is printed and gives null.
const PeerMibGroup *PeerMibGetGroup(const char *name)
{
    U32 k = name ? ImeHdl(const_cast<char *>(name)) : 0, v = 0;
    bool found = k && pPeerMibNames && MapAtKey1(pPeerMibNames, k, &v) == 0;
    ImeHdlFree(k);
    if (!found) {
        SPrintf("PeerMibGetGroup(): unknown MIB Group \"%s\"! (%s, %d)\n", name ? name : "", __FILE__, __LINE__);
        return nullptr;
    }
    return static_cast<const PeerMibGroup *>(ImePtr(v));
}

const PeerMibGroup *PeerMibGetSystemGroup(void) { return PeerMibGetGroup("System"); }
const PeerMibGroup *PeerMibGetAtmfPhysicalGroup(void) { return PeerMibGetGroup("atmfPhysical"); }
const PeerMibGroup *PeerMibGetAtmfAtmLayerGroup(void) { return PeerMibGetGroup("atmfAtmLayer"); }
const PeerMibGroup *PeerMibGetAtmfAtmStatsGroup(void) { return PeerMibGetGroup("atmfAtmStats"); }
const PeerMibGroup *PeerMibGetAtmfVpcGroup(void) { return PeerMibGetGroup("atmfVpc"); }
const PeerMibGroup *PeerMibGetAtmfVccGroup(void) { return PeerMibGetGroup("atmfVcc"); }
const PeerMibGroup *PeerMibGetAtmfAddressGroup(void) { return PeerMibGetGroup("atmfAddress"); }
const PeerMibGroup *PeerMibGetAtmfSrvcRegGroup(void) { return PeerMibGetGroup("atmfSrvcRegistry"); }
const PeerMibGroup *PeerMibGetAtmfVccAbrGroup(void) { return PeerMibGetGroup("atmfVccAbr"); }
const PeerMibGroup *PeerMibGetAtmfVpcAbrGroup(void) { return PeerMibGetGroup("atmfVpcAbr"); }
const PeerMibGroup *PeerMibGetAtmfRegAdminGroup(void) { return PeerMibGetGroup("atmfRegAdmin"); }

PeerMibAccessor PeerMibColumn(const PeerMibGroup *g, U32 column)
{
    if (!g)
        return nullptr;
    // g must point into peerGroups, as its distance from the start is used to find the column
    // numbers in groupDefs.
    size_t i = size_t(g - peerGroups.data());
    if (i >= nGroups)
        return nullptr;
    // The first match wins. In atmfPhysical the numbers 2, 3 and 4 occur under both prefixes, so
    // they give the pPhys columns, while 5 to 8 give those of pPort.
    for (U32 c = 0; c < g->count; c++)
        if (groupDefs[i].cols[c].column == column)
            return g->acc[c];
    return nullptr;
}

S16 PeerMibGetNext(U32 ifc, const oid_t *name, U32 nameLen, U32 ctx, PeerMibNextCb cb)
{
    if (!cb || !name || nameLen < 2 || nameLen > IME_MAX_NAME)
        return 1;
    // The request outlives this call and may be sent several times, so it needs a copy of its own;
    // the caller's name can go at once.
    oid_t *copy = static_cast<oid_t *>(MemMalloc(nameLen * sizeof(oid_t)));
    if (!copy)
        return 1;
    memcpy(copy, name, nameLen * sizeof(oid_t));
    PeerMibCb c;
    c.n = cb;
    if (PeerMibSendEvent(1, ifc, 2, ctx, c, PM_NEXT, copy, nameLen, 0) != 0) {
        MemFree(copy);
        return 1;
    }
    return 0;
}

/* The name is the caller's until the event is queued, the request's after. */
S16 PeerMibSendEvent(U32 event, U32 ifc, U32 op, U32 ctx, PeerMibCb cb, U32 kind, oid_t *name, U32 nameLen, U32 errStat)
{
    if (!pm.events)
        return 1;
    PmEvent *e = static_cast<PmEvent *>(MemMalloc(sizeof(PmEvent)));
    if (!e)
        return 1;
    MemZero(e, sizeof *e);
    *e = PmEvent{event, op, ifc, ctx, cb, kind, name, nameLen, errStat, nullptr, 0, 0};
    if (queueEvent(e) != 0) {
        MemFree(e);
        return 1;
    }
    return 0;
}

// Returns 0 if the id is not one of this client's, so that the caller can treat the message
// otherwise, and 1 if it was taken, even when the answer is then lost. The id is removed on the
// match, so a repeated answer is not taken twice.
int PeerMibTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen)
{
    if (!pPeerMibReqIDs || DictRemove(pPeerMibReqIDs, reqId, nullptr) != 0)
        return 0;
    PmEvent *e = static_cast<PmEvent *>(MemMalloc(sizeof(PmEvent)));
    U8 *blk = static_cast<U8 *>(MemMalloc(PM_ANSWER_BLOCK));
    U32 nb = nameLen * sizeof(oid_t);
    // The retry timer is still running here. An answer dropped for want of memory or because its
    // name is too long is made up for by the next sending.
    if (!e || !blk || nb > PM_ANSWER_BLOCK) {
        MemFree(e);
        MemFree(blk);
        IME_MSG("RouteSAALPDU: Peer MIB event send failed");
        return 1;
    }
    MemZero(e, sizeof *e);
    // The value gets what the name leaves of the block and is cut to that. With a 4-byte oid_t a
    // 14-part name takes 56 bytes and leaves 456.
    U32 vl = valLen < PM_ANSWER_BLOCK - nb ? valLen : PM_ANSWER_BLOCK - nb;
    memcpy(blk, name, nb);
    memcpy(blk + nb, val, vl);
    e->event = 4;
    e->errStat = errStat;
    e->answer = blk;
    e->ansNameLen = nameLen;
    e->ansValLen = vl;
    if (queueEvent(e) != 0) {
        MemFree(blk);
        MemFree(e);
        IME_MSG("RouteSAALPDU: Peer MIB event send failed");
    }
    return 1;
}

// Counts waiting requests plus the outstanding one, but not those still in the event queue.
U32 PeerMibPending(void) { return (pm.pending ? pm.pending->count : 0) + (pm.cur ? 1 : 0); }

/* ---- the physical-group query ---- */
namespace
{

// Lives from the DAI message to its reply, across two peer requests, and is reached through its
// handle, which travels as their ctx. The msg array is as large as the longest message
// IlmiProcDaiMsg accepts.
struct PhysQuery {
    U32 self, ifc;
    U8 msg[320];
    U32 len;
    U32 ip;
    char name[40];
};

/* The reply: u32 IP address and the interface name after the 24-byte
 * header, status 0, reply length 68, sent back as a DAI answer. */
void physReply(PhysQuery *q)
{
    // 24 bytes of header, 4 of address and 40 of name make 68. The reply overwrites the stored
    // request, whose other header bytes go back as they came.
    U16 szIO = 68, st = 0;
    memcpy(q->msg + 24, &q->ip, 4);
    memcpy(q->msg + 28, q->name, 40);
    memcpy(q->msg + 10, &szIO, 2);
    memcpy(q->msg + 14, &st, 2);
    if (WrtMsg(68, DRV_DAI, q->msg) != ROK)
        SPrint("procDaiMsg:  WrtMsg failed\n");
    // Ends the query, so physReply must be the last use of q on every path.
    ImeFreeRec(q->self);
}

void physIp(U32 ctx, U32 status, U32 value)
{
    PhysQuery *q = static_cast<PhysQuery *>(ImePtr(ctx));
    if (!q)
        return;
    // If the peer gave no address the reply still goes out, with address 0.
    q->ip = status == PM_OK ? value : 0;
    physReply(q);
}

void physName(U32 ctx, U32 status, const U8 *s, U32 n)
{
    PhysQuery *q = static_cast<PhysQuery *>(ImePtr(ctx));
    if (!q)
        return;
    if (status == PM_OK && s) {
        // Keeps one of the 40 bytes for the closing zero: a name of 45 octets is cut to 39.
        // Without a usable answer the name stays empty from the initial clearing, and the query
        // goes on.
        n = n > 39 ? 39 : n;
        memcpy(q->name, s, n);
        q->name[n] = 0;
    }
    PeerInst inst[1] = {q->ifc};
    PeerMibCb cb;
    cb.i = physIp;
    PeerMibAccessor ip = PeerMibColumn(PeerMibGetAtmfPhysicalGroup(), 2);
    // If the second request cannot be queued, no callback will come, so the reply is written here
    // with the address still 0.
    if (!ip || ip(inst, 1, q->self, cb) != 0)
        physReply(q);
}

/* atmfPortMyIfName, then atmfMyIpNmAddress; the second's answer (or its
 * failure to queue) writes the reply. */
S16 PeerMibGetPhysGrpInfo(U32 ifc, PhysQuery *q)
{
    PeerInst inst[1] = {ifc};
    PeerMibCb cb;
    cb.s = physName;
    PeerMibAccessor name = PeerMibColumn(PeerMibGetAtmfPhysicalGroup(), 7);
    return name ? name(inst, 1, q->self, cb) : 1;
}

} // namespace

S16 IlmiProcDaiMsg(U8 *msg, U32 len)
{
    // At least the 24-byte header must be there, and at most what PhysQuery can hold, since the
    // message is copied whole.
    if (!msg || len < 24 || len > 320)
        return 1;
    U16 type;
    memcpy(&type, msg + 2, 2);
    U32 ifc;
    if (type != 12)
        return 1;
    if (ImeInterfaceOf(msg[4], &ifc) != 0) {
        SPrintf("[UME] IlmiProcDaiMsg: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    PhysQuery *q = static_cast<PhysQuery *>(MemMalloc(sizeof(PhysQuery)));
    if (!q)
        return 1;
    // Clearing the record gives the reply its defaults, address 0 and an empty name, for whatever
    // the peer does not supply.
    MemZero(q, sizeof *q);
    memcpy(q->msg, msg, len);
    q->len = len;
    q->ifc = ifc;
    q->self = ImeHdl(q);
    if (!q->self || PeerMibGetPhysGrpInfo(ifc, q) != 0) {
        ImeFreeRec(q->self);
        if (!q->self)
            MemFree(q);
        return 1;
    }
    return 0;
}
