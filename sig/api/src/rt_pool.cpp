/*
 * Memory pools: up to 7 pools that count heap buffers by size in buckets and
 * own the buffers they handed out (a pool given up, or the runtime's restart,
 * frees them all), the heap byte total and the memory statistics. Scheduler
 * thread only.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_int.h"

#define MAX_POOLS   7
#define MAX_BUCKETS 64
#define BKT_CB_SIZE 24
#define BUF_CB_SIZE 8

struct SBucket {
    U32 size;
    U16 inUse;
    U16 freeBufs;
};

/* Hidden in front of every pool buffer: the pool's list of buffers in use
 * and the buffer's size; aligned so that the buffer suits any record. */
struct SPoolCb;
struct alignas(16) SBufHdr {
    SBufHdr *prev, *next;
    SPoolCb *pool;
    size_t n;
};

struct SPoolCb {
    U8 poolId;
    U8 inUse;
    Region region;
    U16 nBkts; /* buckets in use, sorted by size */
    SBucket bkts[MAX_BUCKETS];
    void *bktCbMem; /* allocation record of the bucket blocks */
    void *bufCbMem; /* allocation record of the buffer blocks */
    U16 bufCbs;
    SBufHdr *bufs; /* buffers handed out and not given back */
};

static SPoolCb gPools[MAX_POOLS];
static U8 gPoolsInUse;
static U32 gHeapBytes;

void *osMemAlloc(size_t size)
{
    void *p = calloc(1, size);
    if (!p) {
        char t[96];
        snprintf(t, sizeof t, "osMemAlloc: Unable to allocate Buffer space size=0x%x\n", unsigned(size));
        SPrint(t);
        return nullptr;
    }
    gHeapBytes += U32(size);
    return p;
}

void osMemFree(void *p, size_t size)
{
    if (!p)
        return;
    free(p);
    gHeapBytes -= U32(size);
}

/* A pool buffer; the heap total counts what the layer asked for, not the
 * header. */
static Data *bufTake(SPoolCb *cb, size_t n)
{
    SBufHdr *h = static_cast<SBufHdr *>(osMemAlloc(sizeof(SBufHdr) + n));
    if (!h)
        return nullptr;
    gHeapBytes -= U32(sizeof(SBufHdr));
    h->n = n;
    h->pool = cb;
    h->next = cb->bufs;
    if (cb->bufs)
        cb->bufs->prev = h;
    cb->bufs = h;
    return reinterpret_cast<Data *>(h + 1);
}

static void bufFree(SBufHdr *h)
{
    gHeapBytes += U32(sizeof(SBufHdr));
    osMemFree(h, sizeof(SBufHdr) + h->n);
}

/* Back to the heap, off the list of the pool that handed it out. */
static void bufGive(Data *buf)
{
    SBufHdr *h = reinterpret_cast<SBufHdr *>(buf) - 1;
    if (h->prev)
        h->prev->next = h->next;
    else
        h->pool->bufs = h->next;
    if (h->next)
        h->next->prev = h->prev;
    bufFree(h);
}

/* Everything of the pool goes back to the heap, the buffers its users still
 * hold included. */
static void releasePool(SPoolCb *cb)
{
    while (SBufHdr *h = cb->bufs) {
        cb->bufs = h->next;
        bufFree(h);
    }
    osMemFree(cb->bktCbMem, MAX_BUCKETS * BKT_CB_SIZE);
    osMemFree(cb->bufCbMem, size_t(cb->bufCbs) * BUF_CB_SIZE);
    cb->bktCbMem = cb->bufCbMem = nullptr;
    cb->nBkts = 0;
    cb->inUse = 0;
}

S16 SGetSMem(Region region, U32 size, Pool *poolId)
{
    if (region > 1) {
        char t[64];
        snprintf(t, sizeof t, "allocMemCB: Unknown region value (%d)\n", region);
        SPrint(t);
        SError(27, 0);
    }
    int id = -1;
    for (int i = 0; i < MAX_POOLS; i++)
        if (!gPools[i].inUse) {
            id = i;
            break;
        }
    if (id < 0)
        SError(22, 0);
    SPoolCb *cb = &gPools[id];
    memset(cb, 0, sizeof *cb);
    cb->region = region;
    cb->bufCbs = SysCfg.bufCbCnt;
    cb->bktCbMem = osMemAlloc(MAX_BUCKETS * BKT_CB_SIZE);
    cb->bufCbMem = cb->bufCbs ? osMemAlloc(size_t(cb->bufCbs) * BUF_CB_SIZE) : nullptr;
    if (!cb->bktCbMem || (cb->bufCbs && !cb->bufCbMem)) {
        SPrint("SGetSMem: system allocation failed\n");
        releasePool(cb);
        return RFAILED;
    }
    cb->poolId = U8(id);
    cb->inUse = 1;
    gPoolsInUse++;
    *poolId = Pool(id);
    return ROK;
}

/* Every pool call looks its pool up here; NULL means "return 1". */
static SPoolCb *getMemCB(Region region, Pool pool)
{
    char t[96];
    if (region >= 2) {
        snprintf(t, sizeof t, "getMemCB: Unknown region value (%d)\n", region);
        SPrint(t);
        return nullptr;
    }
    if (pool >= MAX_POOLS) {
        snprintf(t, sizeof t, "getMemCB: pool (%d) exceeds max allocated (%d)\n", pool, gPoolsInUse);
        SPrint(t);
        SError(13, 0);
    }
    SPoolCb *cb = &gPools[pool];
    if (!cb->inUse || cb->poolId != pool) {
        SPrint("getMemCB: Invalid Memory Pool control block\n");
        SError(23, 0);
    }
    return cb;
}

/* Bucket of a size, created in size order when missing; NULL when the pool
 * has no free bucket control block. */
static SBucket *findBucket(SPoolCb *cb, U32 size)
{
    int i = 0;
    while (i < cb->nBkts && cb->bkts[i].size < size)
        i++;
    if (i < cb->nBkts && cb->bkts[i].size == size)
        return &cb->bkts[i];
    if (cb->nBkts >= MAX_BUCKETS)
        return nullptr;
    memmove(&cb->bkts[i + 1], &cb->bkts[i], (cb->nBkts - i) * sizeof(SBucket));
    cb->bkts[i] = SBucket{size, 0, 0};
    cb->nBkts++;
    return &cb->bkts[i];
}

S16 SPutSMem(Region region, Pool pool)
{
    SPoolCb *cb = getMemCB(region, pool);
    if (!cb)
        return RFAILED;
    releasePool(cb);
    gPoolsInUse--;
    return ROK;
}

S16 SGetSBuf(Region region, Pool pool, Data **buf, Size size)
{
    SPoolCb *cb = getMemCB(region, pool);
    if (!cb)
        return RFAILED;
    SBucket *b = findBucket(cb, U32(U16(size)));
    if (!b)
        SError(19, 0);
    Data *p = bufTake(cb, U16(size) ? U16(size) : 1);
    if (!p)
        SError(20, 0);
    b->inUse++;
    *buf = p;
    return ROK;
}

S16 SPutSBuf(Region region, Pool pool, Data *buf, Size size)
{
    SPoolCb *cb = getMemCB(region, pool);
    if (!cb)
        return RFAILED;
    if (!buf)
        SError(16, 0);
    SBucket *b = findBucket(cb, U32(U16(size)));
    if (!b)
        SError(28, 0);
    bufGive(buf);
    if (b->inUse)
        b->inUse--;
    return ROK;
}

static U32 gMemGen;
U32 SMemGeneration(void) { return gMemGen; }

void rtFreePools()
{
    gMemGen++;
    for (auto &cb : gPools)
        if (cb.inUse)
            releasePool(&cb);
    gPoolsInUse = 0;
}

void SMemFreeAll(void)
{
    rtFreePools();
    rtFreeBuffers();
    rtFreeTimersTasks();
}

void SysReInit(void)
{
    SMemFreeAll();
    gPoolsInUse = 0;
    for (auto &cb : gPools)
        cb.nBkts = 0;
}

S16 GetSigMemStatus(sigMemStatus_s *st)
{
    memset(st, 0, sizeof *st);
    st->heapBytes = gHeapBytes;
    st->dBufCnt = rtDBufCnt();
    st->freeDBufs = rtFreeDBufs();
    st->minDBufs = rtMinDBufs();
    st->poolsInUse = gPoolsInUse;
    return ROK;
}

S16 GetSigPoolStatus(sigPoolStatus_s *rows, U16 *rowM, U16 *nRow)
{
    if (!gPoolsInUse) {
        *nRow = 0;
        return SIG_STAT_NONE;
    }
    U16 want = *nRow, n = 0;
    for (int id = *rowM; id < MAX_POOLS && n < want; id++) {
        SPoolCb *cb = &gPools[id];
        if (!cb->inUse)
            continue;
        sigPoolStatus_s *r = &rows[n++];
        memset(r, 0, sizeof *r);
        r->poolId = cb->poolId;
        r->freeBufCbs = cb->bufCbs;
        r->freeBktCbs = U16(MAX_BUCKETS - cb->nBkts);
        r->bktsInUse = cb->nBkts;
    }
    *nRow = n;
    *rowM = U16(*rowM + n);
    return ROK;
}

S16 GetSigHeapStatus(U8 unit, sigHeapStatus_s *rows, U16 *rowM, U16 *nRow)
{
    if (!gPoolsInUse || unit >= gPoolsInUse || unit >= MAX_POOLS || !gPools[unit].inUse) {
        *nRow = 0;
        return SIG_STAT_NONE;
    }
    SPoolCb *cb = &gPools[unit];
    U16 want = *nRow, n = 0;
    for (int i = *rowM; i < cb->nBkts && n < want; i++) {
        rows[n].bufSize = cb->bkts[i].size;
        rows[n].freeBufs = cb->bkts[i].freeBufs;
        rows[n].inUse = cb->bkts[i].inUse;
        n++;
    }
    *nRow = n;
    *rowM = U16(*rowM + n);
    return ROK;
}

void DmpMemStats(void)
{
    char t[128];
    snprintf(t, sizeof t, "\nTotal Memory Allocation: %7d\n", int(gHeapBytes));
    SPrint(t);
    snprintf(t, sizeof t, "Dynamic Memory Subtotal: %7d   Free DBufs: %4d   Min DBufs: %4d\n", int(rtStaticBlockSize()),
             rtFreeDBufs(), rtMinDBufs());
    SPrint(t);
}

void DmpHeapStats(void)
{
    char t[128];
    SPrint("Heap Usage Information\n");
    if (!gPoolsInUse) {
        SPrint("No Memory Allocated\n\n");
        return;
    }
    for (auto &cb : gPools) {
        if (!cb.inUse)
            continue;
        snprintf(t, sizeof t, "Pool %2d Free Control Blocks:\n", cb.poolId);
        SPrint(t);
        SPrint("      BufCBs   HeapCBs\n");
        snprintf(t, sizeof t, "   %9d %8d\n", cb.bufCbs, MAX_BUCKETS - cb.nBkts);
        SPrint(t);
        SPrint("    Buffer Usage:\n");
        SPrint("    Buf Size   In Use     Free\n");
        for (int i = 0; i < cb.nBkts; i++) {
            snprintf(t, sizeof t, "%11d %8d %8d\n", int(cb.bkts[i].size), cb.bkts[i].inUse, cb.bkts[i].freeBufs);
            SPrint(t);
        }
    }
}
