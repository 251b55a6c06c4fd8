/*
 * Call API core: the transport SAP table, the users' callback blocks, the
 * API and application instance pools with their in-use lists and FIFO free
 * queues, and endpoint lists, all taken from the call API's pool apiPool
 * (endpoint entries as calls are made). Daemon thread only; no lock.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "callapi.h"

// Hands out and takes back the records on which calls are tracked, and finds them again by handle,
// link or identifier. Taking an instance element moves it from the head of its free queue to the
// head of its in-use list, wiped except for its handle; freeing it drops its parties and queues it
// at the tail. An application element keeps the core's identifier of its call in apiInst, 0 while
// there is none. AtmSigApiInit has to run first, since poolGet yields nothing until the pool is
// reserved.
U16 TotalTSaps, FreeTSaps;
TSapRec **TSapPtrList;
ApiCause GlobalReqCause;
Pst anLiPst;
ApiInstElem *apiInstInUse;
ApplInstElem *ApplInstInUse;
// Messages to the module go through this pointer, so setting it redirects them without touching
// the callers.
S16 (*ApiWrtMsg)(U32 len, U32 type, const void *body) = WrtMsg;

static const ApiCallBackBlk *ApiCallBckFuncs[MaxApiUsers];
// Next free slot of ApiCallBckFuncs. A user's number is its place in the order of registration,
// and GetCallBacks is asked with that number.
static U8 indx;

/* handles: element index + base, so the layer's U32 ids never alias */
static const U32 API_HANDLE_BASE = 0x01000000u;
static const U32 APPL_HANDLE_BASE = 0x02000000u;

struct ElemQue {
    U32 count;
    void *head, *tail;
};
static ElemQue apielem_que, applelem_que;
/* elements by handle - base; each element and record is a buffer of apiPool */
static std::vector<ApiInstElem *> apiElems;
static std::vector<ApplInstElem *> applElems;
Pool apiPool;
static bool apiPoolHeld;
static U32 apiPoolGen; /* the runtime's memory generation it was reserved in */

// Turns false as soon as the runtime's memory generation has moved on, even while apiPoolHeld is
// still set. Pointers into the pool must not be followed then, which is why the teardown loops
// test it before each element.
static bool poolLive() { return apiPoolHeld && apiPoolGen == SMemGeneration(); }

// Null both when the pool is not live and when it is exhausted. The bytes are not cleared here, so
// each caller initialises them.
static void *poolGet(Size n)
{
    Data *p = nullptr;
    if (!poolLive() || SGetSBuf(0, apiPool, &p, n) != ROK)
        return nullptr;
    return p;
}

// n must be the size given to poolGet for the same buffer. Null is ignored, and so is a buffer of
// a pool that is no longer live.
static void poolPut(void *p, Size n)
{
    if (p && poolLive())
        SPutSBuf(0, apiPool, static_cast<Data *>(p), n);
}

/* Elements of a kind, each from the pool, queued in order; false when the pool gives out. */
template <typename E> static bool fillQue(ElemQue *q, std::vector<E *> *v, U32 n, U32 base)
{
    // Sized first so that index i and handle base + i stay paired: with base 0x02000000, element 5
    // gets handle 0x02000005, and ApplInst comes back to index 5.
    v->assign(n, nullptr);
    for (U32 i = 0; i < n; i++) {
        E *e = static_cast<E *>(poolGet(sizeof(E)));
        if (!e)
            return false;
        *e = E{};
        e->flags = API_F_FREE;
        e->handle = base + i;
        (*v)[i] = e;
        if (q->tail)
            static_cast<E *>(q->tail)->next = e;
        else
            q->head = e;
        q->tail = e;
        q->count++;
    }
    return true;
}

S16 AtmSigApiInit(U16 links)
{
    // Both teardowns come before TotalTSaps changes, because FreeApiElemQue works out the size of
    // the old SAP table from the old value. On a first start they have nothing to give back.
    FreeApplElemQue();
    FreeApiElemQue();
    TotalTSaps = U16(MaxRsrvdSapSlots + links * MaxUserTSaps);
    // With MaxPtToPt 0 this makes 1024 + 10 = 1034 elements of each kind; with 500 it makes 510.
    U32 n = U32(SysCfg.MaxPtToPt ? SysCfg.MaxPtToPt : 1024) + 10;
    U32 size = U32(links) * 46000 + U32(SysCfg.MaxPtToPt) * 168 + MaxApiUsers * 68 + U32(TotalTSaps) * 16;
    if (SGetSMem(0, size, &apiPool) != ROK) {
        SPrint("AtmSigApiInit: SGetSMem FAILED\n");
        return 1;
    }
    apiPoolHeld = true;
    apiPoolGen = SMemGeneration();
    TSapPtrList = static_cast<TSapRec **>(poolGet(Size(TotalTSaps * sizeof(TSapRec *))));
    if (!TSapPtrList) {
        SPrint("AtmSigApiInit: TSAP SGetSBuf FAILED\n");
        return 1;
    }
    memset(TSapPtrList, 0, TotalTSaps * sizeof(TSapRec *));
    FreeTSaps = TotalTSaps;
    // Has to precede ApiRegMsgCmds, which fills these slots again. indx is not reset here, so on a
    // restart ApiReqReInit must run first, or the users would register behind their old slots.
    for (auto &c : ApiCallBckFuncs)
        c = nullptr;
    apiInstInUse = nullptr;
    ApiRegMsgCmds();
    if (!fillQue(&applelem_que, &applElems, n, APPL_HANDLE_BASE) ||
        !fillQue(&apielem_que, &apiElems, n, API_HANDLE_BASE)) {
        SPrint("Not enough Space Available for Api Elements");
        SError(0, 0);
    }
    anLiPst = Pst{};
    anLiPst.dstEnt = ENTAM;
    anLiPst.srcEnt = 0x33;
    anLiPst.selector = 1;
    return 0;
}

static void apiVPrint(const char *fmt, va_list ap)
{
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    SPrint(buf);
}

void ApiTrace(const char *fmt, ...)
{
    if (!dbAnLiAmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    apiVPrint(fmt, ap);
    va_end(ap);
}

void ApiPrint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    apiVPrint(fmt, ap);
    va_end(ap);
}

void ApiTraceAddr(const ApiPtyAddr *a)
{
    if (dbAnLiAmt)
        DisplayAtmAddress(reinterpret_cast<const U8 *>(a));
}

void ApiReqReInit(void) { indx = 0; }

// Stores the pointer and makes no copy, so the block must stay in place for as long as the user is
// registered.
S16 AtmSigIndReg(const ApiCallBackBlk *blk)
{
    if (indx >= MaxApiUsers) {
        SPrint("AtmSigIndReg: No MORE ELEMENTS\n");
        return 1;
    }
    ApiCallBckFuncs[indx++] = blk;
    return 0;
}

const ApiCallBackBlk *GetCallBacks(U8 user)
{
    if (user >= MaxApiUsers)
        SError(31029, user);
    if (!ApiCallBckFuncs[user])
        SError(31030, user);
    return ApiCallBckFuncs[user];
}

// *idx is both request and answer. 0 asks for the first empty slot from FrstUsrSapIndx on; another
// value names a reserved slot, which must lie below MaxRsrvdSapSlots and be empty. On a null
// return *idx is left as it was.
TSapRec *AllocTSap(U16 *idx)
{
    // The count takes in reserved slots too, so a nonzero value does not promise a free user slot
    // and the scan below can still come up empty.
    if (FreeTSaps == 0) {
        if (dbAnLiAmt)
            SPrint("allocTSap: No TSAP left\n");
        return nullptr;
    }
    U16 i = *idx;
    if (i == 0) {
        for (i = FrstUsrSapIndx; i < TotalTSaps && TSapPtrList[i]; i++)
            ;
        if (i >= TotalTSaps) {
            if (dbAnLiAmt)
                SPrint("allocTSap: No TSAP left\n");
            return nullptr;
        }
    } else if (i >= MaxRsrvdSapSlots || TSapPtrList[i]) {
        SError(31068, i);
    }
    TSapRec *r = static_cast<TSapRec *>(poolGet(sizeof(TSapRec)));
    if (!r)
        SError(31010, i);
    *r = TSapRec{65535, 65535, 65535, 0};
    // The fresh record carries 65535 as ownerRef, which GetSap reports as undefined until the
    // caller stores a real owner.
    FreeTSaps--;
    TSapPtrList[i] = r;
    *idx = i;
    return r;
}

void FreeTSap(U16 idx)
{
    if (idx >= TotalTSaps || !TSapPtrList[idx])
        SError(31041, idx);
    *TSapPtrList[idx] = TSapRec{65535, 65535, 65535, 0};
    poolPut(TSapPtrList[idx], sizeof(TSapRec));
    TSapPtrList[idx] = nullptr;
    FreeTSaps++;
}

// An index beyond the table is raised through SError, whereas an empty or ownerless slot only
// gives null. A caller whose index comes from a message checks the range first, as APIConnReq
// does.
TSapRec *GetSap(U16 idx)
{
    if (idx >= TotalTSaps)
        SError(31046, idx);
    TSapRec *r = TSapPtrList[idx];
    if (!r || r->ownerRef == 65535) {
        if (dbAnLiAmt) {
            char b[64];
            snprintf(b, sizeof b, "GetSap: Undefined SAP: %d\n", idx);
            SPrint(b);
        }
        return nullptr;
    }
    return r;
}

S16 validSapSpId(U16 idx, U32 ownerRef)
{
    if (idx >= TotalTSaps)
        SError(31051, idx);
    if (!TSapPtrList[idx] || TSapPtrList[idx]->ownerRef != ownerRef)
        SError(31027, idx);
    return 1;
}

/* ---- API instances ---- */
ApiInstElem *apiGetInstElem(void)
{
    auto *e = static_cast<ApiInstElem *>(apielem_que.head);
    if (!e) {
        /* a shortage the network or the module can cause: refused, not fatal */
        SPrint("apiGetInstElem: No Free API Instance Elements\n");
        return nullptr;
    }
    // Unlinked before it is cleared, because the wipe below takes the next pointer with it.
    apielem_que.head = e->next;
    if (!apielem_que.head)
        apielem_que.tail = nullptr;
    apielem_que.count--;
    // The handle belongs to the element's index for good, so it is carried over the wipe.
    U32 h = e->handle;
    *e = ApiInstElem{};
    e->handle = h;
    e->flags = 1;
    e->vci = 0xFFFF;
    e->next = apiInstInUse;
    if (apiInstInUse)
        apiInstInUse->prev = e;
    apiInstInUse = e;
    return e;
}

S16 validInst(ApiInstElem *e)
{
    if (e && e->flags != API_F_FREE)
        return 1;
    if (dbAnLiAmt) {
        char b[64];
        snprintf(b, sizeof b, "validInst: BAD inst: 0x%x\n", e ? e->handle : 0);
        SPrint(b);
    }
    return 0;
}

// A smaller handle would wrap in the subtraction, hence the separate test against the base. An
// application handle such as 0x02000005 gives index 0x01000005, far past a table of 1034 elements.
// Unlike ApplInst, this also returns free elements, so the caller needs validInst to tell.
ApiInstElem *apiInst(U32 handle)
{
    U32 i = handle - API_HANDLE_BASE;
    if (handle < API_HANDLE_BASE || i >= apiElems.size())
        return nullptr;
    return apiElems[i];
}

// Null or an already free element is ignored, so a second call changes nothing; ApplFreeInstElem
// raises an error in the same case.
void apiFreeInstElem(ApiInstElem *e)
{
    if (!e || e->flags == API_F_FREE)
        return;
    if (!apiInstInUse) {
        SPrint("apiFreeInstElem: EMPTY In Use list\n");
        SError(31002, 0);
    }
    // Only the list head may lack a prev pointer. Any other element without one has damaged links,
    // and unlinking it would overwrite the head and lose the rest of the list.
    if (!e->prev && apiInstInUse != e) {
        SPrint("apiFreeInstElem: Should be head of InUSe but NOT\n");
        SError(31003, 0);
    }
    if (e->prev)
        e->prev->next = e->next;
    else
        apiInstInUse = e->next;
    if (e->next)
        e->next->prev = e->prev;
    FreeApplEndPts(&e->ep);
    e->flags = API_F_FREE;
    e->next = e->prev = nullptr;
    // Going to the tail keeps a handle just given up out of use until the elements queued before
    // it are taken, so a late message that names it finds a free element rather than a new call.
    if (apielem_que.tail)
        static_cast<ApiInstElem *>(apielem_que.tail)->next = e;
    else
        apielem_que.head = e;
    apielem_que.tail = e;
    apielem_que.count++;
}

ApiInstElem *apiFndLnkInst(U8 link)
{
    for (ApiInstElem *e = apiInstInUse; e; e = e->next)
        if (e->link == link)
            return e;
    return nullptr;
}

/* The UNI layer's accounting of one connection, which it answers in the
 * request record (and to the stack manager's accounting indication) before
 * the request returns. 1 with the values, 0 when the layer refuses. */
S16 apiGetVcAcctRec(U8 link, U8 vpi, U16 vci, U8 *srcLen, U8 *src, U8 *dstLen, U8 *dst, U32 *ticks)
{
    // src and dst must each have room for 20 bytes: all 20 are copied whatever the length says,
    // and the length is capped, so a reported 25 comes back as 20. On a refusal the outputs are
    // not written.
    AmMngmt m{};
    m.hdr.msgType = AM_TACNT;
    m.hdr.entity = ENTAM;
    m.hdr.elmnt = AM_STDLSAP;
    m.hdr.elmntInst = link;
    m.t.acnt.vpi = vpi;
    m.t.acnt.vci = vci;
    if (AmMiLamAcntReq(nullptr, &m) != ROK)
        return 0;
    *ticks = m.t.acnt.ticks;
    *srcLen = m.t.acnt.srcLen > 20 ? 20 : m.t.acnt.srcLen;
    memcpy(src, m.t.acnt.src, 20);
    *dstLen = m.t.acnt.dstLen > 20 ? 20 : m.t.acnt.dstLen;
    memcpy(dst, m.t.acnt.dst, 20);
    return 1;
}

// rowM is a cursor, and nRow a capacity that turns into a count. With rowM 10 and nRow 5, ten
// matching instances are passed over and up to five rows filled; after five, rowM is 15, ready for
// the next call.
S16 GetSigCallStats(U8 link, sigCallStats_s *rows, U16 *rowM, U16 *nRow)
{
    U16 skip = *rowM, n = 0;
    for (ApiInstElem *e = apiInstInUse; e && n < *nRow; e = e->next) {
        if (e->link != link || e->vci == 0)
            continue;
        if (skip) {
            skip--;
            continue;
        }
        sigCallStats_s r;
        memset(&r, 0, sizeof r);
        // A refused record ends the listing, but the rows already filled still count.
        if (!apiGetVcAcctRec(link, e->vpi, e->vci, &r.srcLen, r.src, &r.dstLen, r.dst, &r.ticks))
            break;
        r.vpi = e->vpi;
        r.vci = e->vci;
        memcpy(&rows[n++], &r, sizeof r);
    }
    *nRow = n;
    *rowM = U16(*rowM + n);
    return ROK;
}

ApiInstElem *fndApiSpInstId(U32 spInstId, U8 link)
{
    for (ApiInstElem *e = apiInstInUse; e; e = e->next)
        if (e->spInstId == spInstId && e->link == link)
            return e;
    return nullptr;
}

size_t apiInstInUseCount(void)
{
    size_t n = 0;
    for (ApiInstElem *e = apiInstInUse; e; e = e->next)
        n++;
    return n;
}

/* Also gives back the SAP records, the SAP table and apiPool itself: the
 * restart calls it after FreeApplElemQue, before the runtime lets go of its
 * memory. */
void FreeApiElemQue(void)
{
    for (ApiInstElem *e : apiElems) {
        if (!poolLive())
            break;
        FreeApplEndPts(&e->ep);
        e->flags = API_F_FREE;
        poolPut(e, sizeof *e);
    }
    apielem_que = ElemQue{};
    apiElems.clear();
    apiInstInUse = nullptr;
    // The records go back before the table that lists them, and the pool itself last.
    for (U16 i = 0; TSapPtrList && poolLive() && i < TotalTSaps; i++)
        poolPut(TSapPtrList[i], sizeof(TSapRec));
    poolPut(TSapPtrList, Size(TotalTSaps * sizeof(TSapRec *)));
    TSapPtrList = nullptr;
    FreeTSaps = 0;
    if (poolLive())
        SPutSMem(0, apiPool);
    apiPoolHeld = false;
}

/* ---- application instances ---- */
void ApplUtilInit(void) { ApplInstInUse = nullptr; }

ApplInstElem *ApplGetInstElem(void)
{
    auto *e = static_cast<ApplInstElem *>(applelem_que.head);
    if (!e)
        return nullptr;
    applelem_que.head = e->next;
    if (!applelem_que.head)
        applelem_que.tail = nullptr;
    applelem_que.count--;
    U32 h = e->handle;
    *e = ApplInstElem{};
    e->handle = h;
    e->flags = 1;
    e->next = ApplInstInUse;
    if (ApplInstInUse)
        ApplInstInUse->prev = e;
    ApplInstInUse = e;
    return e;
}

// Each text must hold one conversion for a 32-bit value, as the handle is its only argument. An
// element whose apiInst is still 0 counts as having no call.
ApplInstElem *ApplLiveInst(U32 spInst, const char *invalid, const char *noCall)
{
    ApplInstElem *a = ApplInst(spInst);
    if (!a) {
        ApiPrint(invalid, spInst);
        return nullptr;
    }
    if (!a->apiInst) {
        ApiPrint(noCall, spInst);
        return nullptr;
    }
    return a;
}

// With spInst 0 there is no handle to go by, so the call is looked up by the module's own
// reference on that link. For suInst 7 this finds the element with kernInst 7, or one with a party
// whose userRef is 7.
ApplInstElem *ApplRelInst(U32 suInst, U32 spInst, U8 link, const char *incomplete, const char *invalid, bool traced)
{
    ApplInstElem *a;
    if (spInst == 0) {
        if (!(a = fndSuInstId(suInst, link)))
            ApiTrace(incomplete, suInst);
    } else if (!(a = ApplInst(spInst))) {
        if (traced)
            ApiTrace(invalid, spInst);
        else
            ApiPrint(invalid, spInst);
    }
    return a;
}

// Works only while API_F_FREE is 0x10000 or more; ApplInst relies on this to turn away the handle
// of a freed element.
S16 ApplValidInst(ApplInstElem *e) { return e && e->flags < 0x10000 ? 1 : 0; }

ApplInstElem *ApplInst(U32 handle)
{
    U32 i = handle - APPL_HANDLE_BASE;
    if (handle < APPL_HANDLE_BASE || i >= applElems.size())
        return nullptr;
    return ApplValidInst(applElems[i]) ? applElems[i] : nullptr;
}

/* The instance a connect confirmation is for, its VC recorded; null (logged,
 * with the caller's note) when the handle names none. */
void ApplIncoming(ApplInstElem *a, U32 api, U8 link, U16 sap, const ApiConReq *b)
{
    a->apiInst = api;
    a->link = link;
    a->sapId = sap;
    a->state = APPL_INCOMING;
    a->vci = b->conId.vci;
    a->vpi = b->conId.vpci;
}

ApplInstElem *ApplConfirmed(U32 userInst, const ApiConCfm *b, const char *fn, const char *note)
{
    ApplInstElem *a = ApplInst(userInst);
    if (!a) {
        char t[200];
        snprintf(t, sizeof t, "%s: unknown API apiSpId: 0x%x%s\n", fn, userInst, note);
        SPrint(t);
        return nullptr;
    }
    a->vci = b->conId.vci;
    a->vpi = b->conId.vpci;
    return a;
}

// The party entries go with the element, so pointers to them are dead after this call. Null or an
// already free element is raised through SError.
S16 ApplFreeInstElem(ApplInstElem *e)
{
    char b[64];
    if (!ApplValidInst(e)) {
        snprintf(b, sizeof b, "ApplFreeInstElem: BAD inst: 0x%x\n", e ? e->handle : 0);
        SPrint(b);
        SError(31025, 0);
    }
    if (!ApplInstInUse) {
        SPrint("ApplFreeInstElem: EMPTY In USe list\n");
        SError(31026, 0);
    }
    if (!e->prev && ApplInstInUse != e) {
        SPrint("ApplFreeInstElem: Should be head of InUSe but NOT\n");
        SError(31024, 0);
    }
    if (e->prev)
        e->prev->next = e->next;
    else
        ApplInstInUse = e->next;
    if (e->next)
        e->next->prev = e->prev;
    FreeApplEndPts(&e->ep);
    e->flags = API_F_FREE;
    e->next = e->prev = nullptr;
    if (applelem_que.tail)
        static_cast<ApplInstElem *>(applelem_que.tail)->next = e;
    else
        applelem_que.head = e;
    applelem_que.tail = e;
    applelem_que.count++;
    return 0;
}

// All ones means the element is not in use; 0 means it is, but no call in the core is recorded
// yet. Callers test for both, as APIConnRel does.
U32 getApiSpInstId(ApplInstElem *e)
{
    if (!ApplValidInst(e) || !(e->flags & 1))
        return 0xFFFFFFFFu;
    return e->apiInst;
}

ApplInstElem *ApplFndInst(U32 api)
{
    for (ApplInstElem *e = ApplInstInUse; e; e = e->next)
        if (e->apiInst == api)
            return e;
    return nullptr;
}

/* by kernel instance or a party's user reference, on the given link only:
 * a release from one adapter never finds another adapter's call */
ApplInstElem *fndSuInstId(U32 id, U8 link)
{
    for (ApplInstElem *e = ApplInstInUse; e; e = e->next) {
        if (e->link != link)
            continue;
        if (e->kernInst == id || FndApplEndPtBySuid(&e->ep, id))
            return e;
    }
    return nullptr;
}

/* Elements, endpoints and SAP records live in apiPool: once the runtime has
 * let go of its memory they are gone already and only forgotten here. */
void FreeApplElemQue(void)
{
    for (ApplInstElem *e : applElems) {
        if (!poolLive())
            break;
        FreeApplEndPts(&e->ep);
        e->flags = API_F_FREE;
        poolPut(e, sizeof *e);
    }
    applelem_que = ElemQue{};
    applElems.clear();
    ApplInstInUse = nullptr;
}

/* ---- endpoint lists ---- */
ApplEndPt *AllocApplEndPt(EndPtList *l)
{
    ApplEndPt *e = static_cast<ApplEndPt *>(poolGet(sizeof(ApplEndPt)));
    if (!e)
        return nullptr;
    *e = ApplEndPt{};
    // Appended at the tail, so FrstApplEndPt keeps returning the oldest party still on the call.
    if (l->tail)
        l->tail->next = e;
    else
        l->head = e;
    l->tail = e;
    l->count++;
    return e;
}

static void epPut(ApplEndPt *p)
{
    p->state = EP_FREED;
    poolPut(p, sizeof *p);
}

// The walk compares addresses, so an entry that is not in this list is left untouched and only
// traced. When the last entry goes, tail steps back to the one before it, or to null for a list of
// one.
void FreeApplEndPt(EndPtList *l, ApplEndPt *e)
{
    ApplEndPt *prev = nullptr;
    for (ApplEndPt *p = l->head; p; prev = p, p = p->next) {
        if (p != e)
            continue;
        if (prev)
            prev->next = p->next;
        else
            l->head = p->next;
        if (l->tail == p)
            l->tail = prev;
        l->count--;
        epPut(p);
        return;
    }
    if (dbAnLiAmt)
        SPrint("FreeApplEndPt: No match in list\n");
}

void FreeApplEndPts(EndPtList *l)
{
    while (ApplEndPt *p = l->head) {
        // Read before epPut, since the entry may not be touched once it has been given back.
        l->head = p->next;
        epPut(p);
    }
    *l = EndPtList{};
}

ApplEndPt *FrstApplEndPt(EndPtList *l) { return l->head; }

ApplEndPt *FndApplEndPt(EndPtList *l, U16 endPt)
{
    for (ApplEndPt *p = l->head; p; p = p->next)
        if (p->endPt == endPt)
            return p;
    return nullptr;
}

ApplEndPt *FndApplEndPtBySuid(EndPtList *l, U32 userRef)
{
    for (ApplEndPt *p = l->head; p; p = p->next)
        if (p->userRef == userRef)
            return p;
    return nullptr;
}

// The module's own message is written back as the answer, which is why LANE_MSG_SIZE bytes are
// demanded. A failed write is logged, yet 0 is returned.
S16 ApiSync(U8 *body, U32 len)
{
    U32 code = 0;
    if (len >= 4)
        memcpy(&code, body, 4);
    if (len < LANE_MSG_SIZE || code != API_SYNC) {
        char b[64];
        snprintf(b, sizeof b, "ApiSync, Invalid Msg Id: 0x%x\n", code);
        SPrint(b);
        return 1;
    }
    if (ApiWrtMsg(LANE_MSG_SIZE, DRV_APICMD, body) != ROK)
        SPrint("ApiSync: Sync WrtMsg failed\n");
    return 0;
}
