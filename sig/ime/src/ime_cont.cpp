/*
 * The entity's containers (Dict, Map, Queue), its allocator with size-class
 * statistics over the entity's pool, record handles and the one-shot
 * millisecond timers of the 100 ms tick. Daemon thread only.
 */
#include <cstring>
#include <initializer_list>
#include <unordered_set>

#include "ime.h"

/* ---- handles ---- */
static std::unordered_set<U32> liveHdls; /* released all at once by a restart */
U32 ImeHdl(void *p)
{
    // A null record or a refused allocation gives 0, which ImePtr and ImeHdlFree take as "no
    // handle". Handles given out are noted in liveHdls so that ImeContReset can find them after
    // the records themselves are gone.
    U32 h = p ? SHdlAlloc(p, IME_HDL_REC) : 0;
    if (h)
        liveHdls.insert(h);
    return h;
}
void *ImePtr(U32 h) { return h ? SHdlGet(h, IME_HDL_REC) : nullptr; }
void ImeHdlFree(U32 h)
{
    // The erase doubles as the test: a handle that is not in liveHdls, such as one that
    // ImeContReset has dropped, is not passed to the runtime.
    if (h && liveHdls.erase(h))
        SHdlFree(h);
}

/* ---- allocator ---- */
/* The hidden header holds the rounded size; it takes 8 bytes so that blocks
 * stay aligned for the 64-bit records they hold. */
#define MEM_HDR 8
U32 MemStatsBins[16], MemStatsHighWaterBins[16], MemStatsMaxMem, MemBlocksInUse;
static Region memRegion = 0;
static Pool memPool = 0;
static bool memPoolSet, memStatsSet;

S16 MemInitPool(U32 bytes)
{
    // A second call keeps the pool already taken and ignores the new size; only ImeContReset makes
    // the next call take a pool again.
    if (memPoolSet)
        return ROK;
    if (SGetSMem(memRegion, bytes, &memPool) != ROK)
        return RFAILED;
    memPoolSet = true;
    return ROK;
}

static int memClass(U32 r)
{
    // Finds the smallest class k whose blocks of 8 << k bytes hold r. For r = 20 the loop passes 8
    // and 16 and stops at k = 2, a 32-byte block.
    int k = 0;
    while (k < 15 && r > (1u << (k + 3)))
        k++;
    return k;
}

void *MemMalloc(U32 size)
{
    if (size == 0 || size > 0x7ff0)
        return nullptr;
    // Sizes are rounded up to a multiple of 4 before the class is chosen, so a request for 21
    // bytes is recorded as 24. The largest request allowed, 0x7ff0 bytes, falls in class 12 with
    // blocks of 32768 bytes.
    U32 r = (size + 3) & ~3u;
    int k = memClass(r);
    /* The runtime's pool keeps one bucket per buffer size, at most 64, and
     * ends the daemon at the 65th: blocks are taken by size class, so PDUs
     * of every length share at most 16 sizes. */
    Data *b = nullptr;
    if (SGetSBuf(memRegion, memPool, &b, Size((1u << (k + 3)) + MEM_HDR)) != ROK || !b)
        return nullptr;
    // The counters are cleared by the first allocation after a reset, so the figures of the
    // previous run stay readable until then.
    if (!memStatsSet) {
        memset(MemStatsBins, 0, sizeof MemStatsBins);
        memset(MemStatsHighWaterBins, 0, sizeof MemStatsHighWaterBins);
        MemStatsMaxMem = 0;
        memStatsSet = true;
    }
    memcpy(b, &r, 4);
    // MemStatsMaxMem grows only when a class passes its own high-water mark. It is therefore the
    // sum of the marks times their block sizes, not the peak of memory in use at one moment.
    if (++MemStatsBins[k] > MemStatsHighWaterBins[k]) {
        MemStatsHighWaterBins[k]++;
        MemStatsMaxMem += 1u << (k + 3);
    }
    MemBlocksInUse++;
    return b + MEM_HDR;
}

void MemFree(void *block)
{
    if (!block)
        return;
    Data *b = static_cast<Data *>(block) - MEM_HDR;
    U32 r;
    // The rounded size from the hidden header gives back the class the block was taken with. The
    // block has to return with that same buffer size, so the header must survive whatever the
    // owner writes.
    memcpy(&r, b, 4);
    int k = memClass(r);
    if (MemStatsBins[k])
        MemStatsBins[k]--;
    MemBlocksInUse--;
    SPutSBuf(memRegion, memPool, b, Size((1u << (k + 3)) + MEM_HDR));
}

void MemZero(void *block, U32 n)
{
    if (block && n)
        memset(block, 0, n);
}
void MemCopy(const void *src, void *dst, U32 n)
{
    // The source comes first, unlike memcpy, and the two areas may overlap because memmove does
    // the work.
    if (src && dst && n)
        memmove(dst, src, n);
}
// Tells only equal (0) from different (1); the result gives no order to sort by. Zero octets count
// as equal.
int MemCompare(const void *a, const void *b, U32 n) { return n == 0 || memcmp(a, b, n) == 0 ? 0 : 1; }

static Dict *pTimerDict, *pNewTimerDict;

/* The runtime's restart has released every pool: forget what lived there. */
void ImeContReset(void)
{
    // Handles are not part of the released pool and have to be given back one by one. The runtime
    // is called directly because ImeHdlFree would erase from the set that this loop is walking.
    for (U32 h : liveHdls)
        SHdlFree(h);
    liveHdls.clear();
    memPoolSet = memStatsSet = false;
    MemBlocksInUse = 0;
    // The pointers are dropped without freeing, since their nodes went with the pool. TimerInit
    // would otherwise walk the dead nodes to release their timers.
    pTimerDict = pNewTimerDict = nullptr;
}

/* ---- Dict and Map: one node, two ordered lists ---- */
struct ImeNode {
    // w[0] is the key and w[1] the value, or key 2 of a Map. Each node sits in two lists at once,
    // and index 0 or 1 of prev and next follows the order sorted by that word.
    U32 w[2];
    ImeNode *prev[2], *next[2];
};

static int u32eq(U32 a, U32 b) { return a == b; }
static int u32gt(U32 a, U32 b) { return a > b; }
static int u32lt(U32 a, U32 b) { return a < b; }

static ImeBi *biNew(bool unique2)
{
    ImeBi *b = static_cast<ImeBi *>(MemMalloc(sizeof(ImeBi)));
    if (!b)
        return nullptr;
    MemZero(b, sizeof *b);
    // This flag is what separates the two containers: a Map refuses a second word that is already
    // present, a Dict lets several keys share a value.
    b->unique2 = unique2;
    for (int o = 0; o < 2; o++) {
        b->eq[o] = u32eq;
        b->gt[o] = u32gt;
        b->lt[o] = u32lt;
    }
    return b;
}

/* Search order o for word k, starting at the cursor. */
static ImeNode *biFind(ImeBi *b, int o, U32 k)
{
    // The walk starts at the last hit, which makes stepping through neighbouring keys cheap. With
    // keys 10, 20, 30 and the cursor on 20, a search for 25 goes forward and gives up at 30, while
    // 15 goes back and gives up at 10.
    ImeNode *n = b->cursor[o] ? b->cursor[o] : b->first[o];
    if (!n)
        return nullptr;
    if (!b->lt[o](k, n->w[o])) {
        for (; n; n = n->next[o]) {
            if (b->eq[o](k, n->w[o]))
                break;
            if (b->lt[o](k, n->w[o]))
                return nullptr;
        }
    } else {
        for (; n; n = n->prev[o]) {
            if (b->eq[o](k, n->w[o]))
                break;
            if (b->gt[o](k, n->w[o]))
                return nullptr;
        }
    }
    // A miss leaves the cursor where it was.
    if (n)
        b->cursor[o] = n;
    return n;
}

static void biLink(ImeBi *b, int o, ImeNode *n)
{
    ImeNode *at = b->first[o];
    if (!at) {
        b->first[o] = b->last[o] = n;
        n->prev[o] = n->next[o] = nullptr;
        return;
    }
    /* values (order 1 of a Dict) put equal values in front of older ones */
    bool before = o == 1 && !b->unique2 ? !b->gt[o](n->w[o], at->w[o]) : b->lt[o](n->w[o], at->w[o]);
    if (before) {
        n->prev[o] = nullptr;
        n->next[o] = at;
        at->prev[o] = n;
        b->first[o] = n;
        return;
    }
    // Anything not below the last word is appended at once, so rising keys such as the timer ids
    // are added without a walk.
    if (!b->lt[o](n->w[o], b->last[o]->w[o])) {
        n->next[o] = nullptr;
        n->prev[o] = b->last[o];
        b->last[o]->next[o] = n;
        b->last[o] = n;
        return;
    }
    // Only words between the first and the last get here, so the walk stops at a node with a
    // predecessor, and the links below need no null checks.
    for (at = at->next[o]; at && b->lt[o](at->w[o], n->w[o]); at = at->next[o]) {
    }
    n->next[o] = at;
    n->prev[o] = at->prev[o];
    at->prev[o]->next[o] = n;
    at->prev[o] = n;
}

static void biUnlink(ImeBi *b, int o, ImeNode *n)
{
    if (n->prev[o])
        n->prev[o]->next[o] = n->next[o];
    else
        b->first[o] = n->next[o];
    if (n->next[o])
        n->next[o]->prev[o] = n->prev[o];
    else
        b->last[o] = n->prev[o];
    // The cursor must not outlive its node, as the next biFind would start in freed memory.
    if (b->cursor[o] == n)
        b->cursor[o] = nullptr;
}

static S16 biAdd(ImeBi *b, U32 k1, U32 k2)
{
    // Nothing is overwritten: a known key gives 1 even with a new value. With the pair (1, 9)
    // present, adding (2, 9) is refused by a Map and accepted by a Dict.
    if (biFind(b, 0, k1) || (b->unique2 && biFind(b, 1, k2)))
        return 1;
    ImeNode *n = static_cast<ImeNode *>(MemMalloc(sizeof(ImeNode)));
    if (!n)
        return 2;
    n->w[0] = k1;
    n->w[1] = k2;
    biLink(b, 0, n);
    biLink(b, 1, n);
    b->cursor[0] = b->cursor[1] = n;
    b->count++;
    return 0;
}

static S16 biRemove(ImeBi *b, int o, U32 k, U32 *other)
{
    if (!b->count)
        return 2;
    ImeNode *n = biFind(b, o, k);
    if (!n)
        return 1;
    // The partner word has to be read before the node is freed below.
    if (other)
        *other = n->w[1 - o];
    biUnlink(b, 0, n);
    biUnlink(b, 1, n);
    b->count--;
    MemFree(n);
    return 0;
}

static S16 biAt(ImeBi *b, int o, U32 k, U32 *other)
{
    if (!b || !b->count)
        return 2;
    ImeNode *n = biFind(b, o, k);
    if (!n)
        return 1;
    if (other)
        *other = n->w[1 - o];
    return 0;
}

static S16 biFirst(ImeBi *b, int o, U32 *k)
{
    if (!b || !b->first[o])
        return 2;
    *k = b->first[o]->w[o];
    return 0;
}

static S16 biNext(ImeBi *b, int o, U32 k, U32 *next)
{
    if (!b || !b->count)
        return 2;
    // The given key must itself be present, since its node is the starting point. A loop that
    // removes entries therefore has to ask for the successor before removing the current key.
    ImeNode *n = biFind(b, o, k);
    if (!n || !n->next[o])
        return 1;
    *next = n->next[o]->w[o];
    return 0;
}

static void biClear(ImeBi *b)
{
    // One pass over order 0 reaches each node, because every node is linked in both orders.
    for (ImeNode *n = b->first[0]; n;) {
        ImeNode *x = n->next[0];
        MemFree(n);
        n = x;
    }
    b->first[0] = b->first[1] = b->last[0] = b->last[1] = b->cursor[0] = b->cursor[1] = nullptr;
    b->count = 0;
}

static S16 biCompares(ImeBi *b, int o, KeyCmp eq, KeyCmp gt, KeyCmp lt)
{
    if (!b)
        return 1;
    // A null function selects the plain comparison. The lists are not sorted again, so a new order
    // should be set while the container is still empty.
    b->eq[o] = eq ? eq : u32eq;
    b->gt[o] = gt ? gt : u32gt;
    b->lt[o] = lt ? lt : u32lt;
    return 0;
}

static S16 biDelete(ImeBi *b)
{
    // A container that still holds entries is refused, so that its nodes are not orphaned; clear
    // it first.
    if (!b || b->count)
        return 1;
    MemFree(b);
    return 0;
}

Dict *DictNewDict(void) { return biNew(false); }
S16 DictDeleteDict(Dict *d) { return biDelete(d); }
void DictClear(Dict *d)
{
    if (d)
        biClear(d);
}
S16 DictClearAndDelete(Dict *d)
{
    DictClear(d);
    return biDelete(d);
}
int DictIsEmpty(Dict *d) { return !d || d->count == 0; }
S16 DictAdd(Dict *d, U32 key, U32 value) { return d ? biAdd(d, key, value) : 1; }
S16 DictRemove(Dict *d, U32 key, U32 *value) { return d ? biRemove(d, 0, key, value) : 2; }
S16 DictAtKey(Dict *d, U32 key, U32 *value) { return biAt(d, 0, key, value); }
int DictContainsAsKey(Dict *d, U32 key) { return d && d->count && biFind(d, 0, key); }
int DictContainsAsValue(Dict *d, U32 value)
{
    if (!d)
        return 0;
    // Values are compared as plain words in a full walk, whatever comparison functions are set for
    // this order.
    for (ImeNode *n = d->first[1]; n; n = n->next[1])
        if (n->w[1] == value) {
            d->cursor[1] = n;
            return 1;
        }
    return 0;
}
int DictContains(Dict *d, U32 w) { return DictContainsAsKey(d, w) || DictContainsAsValue(d, w); }
S16 DictGetFirstKey(Dict *d, U32 *key) { return biFirst(d, 0, key); }
S16 DictGetNextKey(Dict *d, U32 key, U32 *next) { return biNext(d, 0, key, next); }
S16 DictChangeKeyCompares(Dict *d, KeyCmp eq, KeyCmp gt, KeyCmp lt) { return biCompares(d, 0, eq, gt, lt); }

Map *MapNewMap(void) { return biNew(true); }
S16 MapDeleteMap(Map *m) { return biDelete(m); }
void MapClear(Map *m) { DictClear(m); }
S16 MapClearAndDelete(Map *m) { return DictClearAndDelete(m); }
int MapIsEmpty(Map *m) { return DictIsEmpty(m); }
S16 MapAddKeyPair(Map *m, U32 k1, U32 k2) { return m ? biAdd(m, k1, k2) : 1; }
S16 MapAtKey1(Map *m, U32 k1, U32 *k2) { return biAt(m, 0, k1, k2); }
S16 MapAtKey2(Map *m, U32 k2, U32 *k1) { return biAt(m, 1, k2, k1); }
S16 MapRemoveUsingKey1(Map *m, U32 k1, U32 *k2) { return m ? biRemove(m, 0, k1, k2) : 2; }
S16 MapRemoveUsingKey2(Map *m, U32 k2, U32 *k1) { return m ? biRemove(m, 1, k2, k1) : 2; }
int MapContainsAsKey1(Map *m, U32 k1) { return m && m->count && biFind(m, 0, k1); }
int MapContainsAsKey2(Map *m, U32 k2) { return m && m->count && biFind(m, 1, k2); }
int MapContains(Map *m, U32 w) { return MapContainsAsKey1(m, w) || MapContainsAsKey2(m, w); }
S16 MapGetFirstKey1(Map *m, U32 *k) { return biFirst(m, 0, k); }
S16 MapGetFirstKey2(Map *m, U32 *k) { return biFirst(m, 1, k); }
S16 MapGetNextKey1(Map *m, U32 k, U32 *n) { return biNext(m, 0, k, n); }
S16 MapGetNextKey2(Map *m, U32 k, U32 *n) { return biNext(m, 1, k, n); }
S16 MapChangeKey1Compares(Map *m, KeyCmp eq, KeyCmp gt, KeyCmp lt) { return biCompares(m, 0, eq, gt, lt); }
S16 MapChangeKey2Compares(Map *m, KeyCmp eq, KeyCmp gt, KeyCmp lt) { return biCompares(m, 1, eq, gt, lt); }

/* ---- Queue ---- */
struct IQueueNode {
    U32 v;
    IQueueNode *next;
};

IQueue *QueueNewQueue(void)
{
    IQueue *q = static_cast<IQueue *>(MemMalloc(sizeof(IQueue)));
    if (q)
        MemZero(q, sizeof *q);
    return q;
}
S16 QueueAdd(IQueue *q, U32 value)
{
    IQueueNode *n = q ? static_cast<IQueueNode *>(MemMalloc(sizeof(IQueueNode))) : nullptr;
    if (!n)
        return 1;
    n->v = value;
    n->next = nullptr;
    if (q->tail)
        q->tail->next = n;
    else
        q->head = n;
    q->tail = n;
    q->count++;
    return 0;
}
S16 QueueRemove(IQueue *q, U32 *value)
{
    if (!q || !q->head)
        return 2;
    IQueueNode *n = q->head;
    q->head = n->next;
    // Without this, the next QueueAdd would link its node behind the freed one.
    if (!q->head)
        q->tail = nullptr;
    q->count--;
    if (value)
        *value = n->v;
    MemFree(n);
    return 0;
}
int QueueIsEmpty(IQueue *q) { return !q || q->count == 0; }
void QueueClear(IQueue *q, QueueRelease release)
{
    U32 v;
    // Each node is unlinked before its value goes to release, so the callback sees a consistent
    // queue.
    while (QueueRemove(q, &v) == 0)
        if (release)
            release(v);
}
S16 QueueDeleteQueue(IQueue *q)
{
    if (!q || q->count)
        return 1;
    MemFree(q);
    return 0;
}
S16 QueueClearAndDelete(IQueue *q, QueueRelease release)
{
    QueueClear(q, release);
    return QueueDeleteQueue(q);
}

/* ---- timers ---- */
struct ImeTimer {
    // A Dict holds 32-bit words, so the timer record is stored there through its handle rather
    // than by pointer.
    TimerCallback cb;
    U32 arg;
    S32 remaining;
};
static U32 timerCounter;

static void timerFree(U32 h) { ImeFreeRec(h); }

int TimerInit(void)
{
    for (Dict **d : {&pTimerDict, &pNewTimerDict}) {
        if (*d) {
            U32 k, v;
            // Each record is released with its entry, because DictDeleteDict refuses a Dict that
            // is not empty.
            while (DictGetFirstKey(*d, &k) == 0 && DictRemove(*d, k, &v) == 0)
                timerFree(v);
            DictDeleteDict(*d);
        }
        *d = DictNewDict();
        if (!*d)
            return 0;
    }
    timerCounter = 0;
    return 1;
}

int TimerStart(TimerCallback cb, U32 arg, S32 ms, U32 *handle)
{
    ImeTimer *t = static_cast<ImeTimer *>(MemMalloc(sizeof(ImeTimer)));
    if (!t)
        return 0;
    t->cb = cb;
    t->arg = arg;
    // New timers wait in pNewTimerDict until the end of the next tick and count down from the one
    // after. One of 250 ms is moved on tick 1, then drops to 150, 50 and -50 and fires on tick 4,
    // so it never fires early.
    t->remaining = ms < 100 ? 100 : ms;
    U32 h = ImeHdl(t);
    if (!h || DictAdd(pNewTimerDict, timerCounter, h) != 0) {
        MemFree(t);
        ImeHdlFree(h);
        return 0;
    }
    if (handle)
        *handle = timerCounter;
    timerCounter++;
    return 1;
}

int TimerStop(U32 handle)
{
    U32 h;
    // A timer may be in either Dict, depending on whether a tick has passed since its start. One
    // that has fired is in neither, and the result is 0.
    if (DictRemove(pTimerDict, handle, &h) == 0 || DictRemove(pNewTimerDict, handle, &h) == 0) {
        timerFree(h);
        return 1;
    }
    return 0;
}

void TimerTick(void)
{
    if (!pTimerDict)
        return;
    U32 k;
    S16 r = DictGetFirstKey(pTimerDict, &k);
    while (r == 0) {
        U32 next = 0;
        S16 rn = DictGetNextKey(pTimerDict, k, &next);
        U32 h = 0;
        DictAtKey(pTimerDict, k, &h);
        ImeTimer *t = static_cast<ImeTimer *>(ImePtr(h));
        if (t && (t->remaining -= 100) <= 0) {
            // The entry and the record go before the callback runs, so the callback can start a
            // timer or stop this one without meeting a half-dead record.
            DictRemove(pTimerDict, k, nullptr);
            TimerCallback cb = t->cb;
            U32 arg = t->arg;
            timerFree(h);
            cb(arg);
            /* the callback may have stopped the successor: find it anew */
            rn = DictGetFirstKey(pTimerDict, &next);
            // Keys up to k have had their turn in this tick. If 5 fired and its callback stopped
            // 7, the search passes 3 and lands on 9.
            while (rn == 0 && next <= k)
                rn = DictGetNextKey(pTimerDict, next, &next);
        }
        k = next;
        r = rn;
    }
    U32 v;
    while (DictGetFirstKey(pNewTimerDict, &k) == 0 && DictRemove(pNewTimerDict, k, &v) == 0)
        if (DictAdd(pTimerDict, k, v) != 0)
            timerFree(v);
}

void TimerCancel(U32 *handle, bool *on)
{
    // Timer ids start at 0, so the id cannot say whether a timer runs; the flag does.
    if (*on)
        TimerStop(*handle);
    *on = false;
}

bool TimerRestart(TimerCallback cb, U32 arg, U32 ms, U32 *handle, bool *on)
{
    TimerCancel(handle, on);
    *on = TimerStart(cb, arg, S32(ms), handle) != 0;
    return *on;
}

void DictRemoveValue(Dict *d, U32 v)
{
    U32 k, next, x;
    S16 r = DictGetFirstKey(d, &k);
    while (r == 0) {
        // The successor is fetched first because DictGetNextKey needs k to be present still.
        r = DictGetNextKey(d, k, &next);
        if (DictAtKey(d, k, &x) == 0 && x == v)
            DictRemove(d, k, nullptr);
        k = next;
    }
}

void ImeFreeRec(U32 h)
{
    // The block goes first, since ImePtr can reach it only while the handle is live.
    MemFree(ImePtr(h));
    ImeHdlFree(h);
}
