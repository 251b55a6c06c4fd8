/*
 * System-services runtime of the signalling daemon: message buffers, queues,
 * intrusive lists, memory pools, posts, console output, fatal exits, 100 ms
 * timers, tasks and the scheduler loop, plus 32-bit object handles.
 * Single-threaded; the SIGALRM handler only marks that a tick is due.
 */
#ifndef SIGRT_H
#define SIGRT_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t U8;
typedef int8_t S8;
typedef uint16_t U16;
typedef int16_t S16;
typedef uint32_t U32;
typedef int32_t S32;
typedef U8 Data;
typedef U8 Ent;
typedef U8 Inst;
typedef U8 Region;
typedef U8 Pool;
typedef U8 Prior;
typedef U8 Route;
typedef U8 Event;
typedef U8 Selector;
typedef U16 ProcId;
typedef S16 MsgLen;
typedef S16 Order;
typedef S32 Seq;
typedef S32 Reason;
typedef S16 Size;
typedef U32 Ticks;

#define ROK     0
#define RFAILED 1
#define ROKDNA  2 /* empty or out of range */
#define ROUTRES 4 /* no memory */

/* ---- configuration ---- */
struct SysCfg_s {
    U16 dBufCnt;  /* static message buffers created at start */
    U16 bufCbCnt; /* buffer control blocks per pool */
    U16 links;    /* set from the module's registration answer */
    U16 MaxPtToPt;
    U16 MaxPtToMpt;
    U16 MaxMptEndpts;
    U16 MaxUsrSaps;
};
static_assert(sizeof(SysCfg_s) == 14);
extern SysCfg_s SysCfg;

/* ---- message buffers ---- */
#define DBUF_DATA_SIZE 1024
#define DBUF_HEADROOM  32
#define DBUF_INUSE     2
#define DBUF_FREE      6

/* One message is one buffer; never chained. Daemon-internal record: on this
 * 64-bit host the three pointers make the header 40 bytes, not 24. */
struct DBuf {
    DBuf *qLink;     /* free queue or message queue */
    DBuf *allocLink; /* dynamic-buffer list */
    U8 region;
    U8 pool;
    U8 rsvd[2];
    U8 state; /* DBUF_INUSE / DBUF_FREE */
    U8 rsvd2;
    S16 start;  /* first data byte */
    S16 end;    /* one past the last data byte */
    S16 len;    /* end - start */
    Data *data; /* DBUF_DATA_SIZE bytes */
};
typedef DBuf Buffer;

struct Queue {
    Buffer *head;
    Buffer *tail;
    U16 crntSize;
};

/* Intrusive list: the link lives inside the object at `offset`. */
struct SLstLink {
    SLstLink *next;
};
struct SLst {
    SLstLink *head;
    SLstLink *tail;
    U16 offset;
    U16 count;
};

/* ---- post ---- */
struct Pst {
    ProcId dstProcId;
    ProcId srcProcId;
    Ent dstEnt;
    Inst dstInst;
    Ent srcEnt;
    Inst srcInst;
    Prior prior;
    Route route;
    Event event;
    Region region;
    Pool pool;
    Selector selector;
    U8 spare[2];
};
static_assert(sizeof(Pst) == 16);
static_assert(offsetof(Pst, srcProcId) == 2 && offsetof(Pst, dstEnt) == 4 && offsetof(Pst, srcInst) == 7);
static_assert(offsetof(Pst, prior) == 8 && offsetof(Pst, event) == 10 && offsetof(Pst, selector) == 13);

/* ---- memory statistics (DAI replies) ---- */
struct sigMemStatus_s {
    U32 heapBytes; /* bytes taken from the process heap */
    U16 dBufCnt;
    U16 freeDBufs;
    U16 minDBufs;
    U8 poolsInUse;
    U8 spare;
};
static_assert(sizeof(sigMemStatus_s) == 12);
static_assert(offsetof(sigMemStatus_s, freeDBufs) == 6 && offsetof(sigMemStatus_s, poolsInUse) == 10);

struct sigPoolStatus_s {
    U8 poolId;
    U8 spare[3];
    U32 bytesReserved;
    U32 bytesInUse;
    U16 freeBufCbs;
    U16 freeBktCbs;
    U16 bktsInUse;
    U8 spare2[2];
};
static_assert(sizeof(sigPoolStatus_s) == 20);
static_assert(offsetof(sigPoolStatus_s, bytesInUse) == 8 && offsetof(sigPoolStatus_s, bktsInUse) == 16);

struct sigHeapStatus_s {
    U32 bufSize;
    U16 freeBufs;
    U16 inUse;
};
static_assert(sizeof(sigHeapStatus_s) == 8);

/* Status of a statistics request with nothing to report. */
#define SIG_STAT_NONE 153

/* ---- timers, tasks ---- */
typedef S16 (*PTMR)(void);
typedef S16 (*PAIFS16)(Ent ent, Inst inst, Region region, Reason reason);
typedef S16 (*PTSK)(Pst *pst, Buffer *mBuf, Ent ent, Inst inst, void *arg);

#define TSK_TYPE_IDLE 2
#define TICK_USEC     100000

struct DateTime {
    U8 month;
    U8 day;
    U8 year; /* since 1900 */
    U8 hour;
    U8 min;
    U8 sec;
    U8 tenths;
};
static_assert(sizeof(DateTime) == 7);
struct DateTimeUs {
    U8 month;
    U8 day;
    U8 year;
    U8 hour;
    U8 min;
    U8 sec;
    U8 spare;
    U8 spare2;
    U32 usec;
};
static_assert(sizeof(DateTimeUs) == 12 && offsetof(DateTimeUs, usec) == 8);

#ifdef __cplusplus
extern "C" {
#endif

/* message buffers */
S16 SysServInit(void);
S16 SGetDBuf(Region region, Pool pool, Buffer **buf);
S16 SPutDBuf(Region region, Pool pool, Buffer *buf);
S16 SGetMsg(Region region, Pool pool, Buffer **msg);
S16 SPutMsg(Buffer *msg);
S16 SInitMsg(Buffer *msg);

/* message contents; indexes count from the message start unless noted */
S16 SAddPreMsg(Data byte, Buffer *msg);
S16 SAddPstMsg(Data byte, Buffer *msg);
S16 SRemPreMsg(Data *byte, Buffer *msg);
S16 SRemPstMsg(Data *byte, Buffer *msg);
S16 SAddPreMsgMult(const Data *src, MsgLen n, Buffer *msg);
S16 SAddPstMsgMult(const Data *src, MsgLen n, Buffer *msg);
S16 SGetPstMsgMult(MsgLen n, Buffer *msg);
S16 SRemPreMsgMult(Data *dst, MsgLen n, Buffer *msg);
S16 SRemPstMsgMult(Data *dst, MsgLen n, Buffer *msg);
S16 SRepMsg(Data byte, Buffer *msg, MsgLen idx);
S16 SExamMsg(Data *byte, Buffer *msg, MsgLen idx);
S16 SFndLenMsg(Buffer *msg, MsgLen *len);
S16 SCatMsg(Buffer *dst, Buffer *src, Order order);
S16 SSegMsg(Buffer *msg, MsgLen idx, Buffer **tail);
S16 SCpyMsgFix(Buffer *msg, MsgLen idx, MsgLen max, Data *dst, MsgLen *n);
/* idx counts from the first byte of the data area */
S16 SCpyFixMsg(const Data *src, Buffer *msg, MsgLen idx, MsgLen n, MsgLen *copied);
S16 SCpyMsgMsg(Buffer *src, Region region, Pool pool, Buffer **copy);
S16 SCompressMsg(Buffer *msg);
S16 SAddMsgRef(Buffer *msg, Region region, Pool pool, Buffer **ref);
S16 SChkMsg(Buffer *msg);
S16 SChkRes(Region region, Pool pool, S16 *status);
void SPrntMsg(Buffer *msg, S16 srcId, S16 dstId);

/* packing */
S16 SPkS8(S8 val, Buffer *msg);
S16 SPkU8(U8 val, Buffer *msg);
S16 SUnpkS8(S8 *val, Buffer *msg);
S16 SUnpkU8(U8 *val, Buffer *msg);
S16 SPkS16(S16 val, Buffer *msg);
S16 SPkU16(U16 val, Buffer *msg);
S16 SPkS32(S32 val, Buffer *msg);
S16 SPkU32(U32 val, Buffer *msg);
S16 SUnpkS16(S16 *val, Buffer *msg);
S16 SUnpkU16(U16 *val, Buffer *msg);
S16 SUnpkS32(S32 *val, Buffer *msg);
S16 SUnpkU32(U32 *val, Buffer *msg);

/* queues */
S16 SInitQueue(Queue *q);
S16 SQueueFirst(Buffer *buf, Queue *q);
S16 SQueueLast(Buffer *buf, Queue *q);
S16 SDequeueFirst(Buffer **buf, Queue *q);
S16 SDequeueLast(Buffer **buf, Queue *q);
S16 SFlushQueue(Queue *q);
S16 SCatQueue(Queue *dst, Queue *src, Order order);
S16 SFndLenQueue(Queue *q, S16 *n);
S16 SExamQueue(Buffer **buf, Queue *q, S16 idx);
S16 SAddQueue(Buffer *buf, Queue *q, S16 idx);
S16 SRemQueue(Buffer **buf, Queue *q, S16 idx);

/* intrusive lists */
void initSLst(SLst *lst, U16 offset);
void SEnQFirst(SLst *lst, SLstLink *link);
void SEnQLast(SLst *lst, SLstLink *link);
SLstLink *SDeQFirst(SLst *lst);
void *LstToObj(SLst *lst, SLstLink *link);

/* memory pools */
S16 SGetSMem(Region region, U32 size, Pool *poolId);
S16 SPutSMem(Region region, Pool pool);
S16 SGetSBuf(Region region, Pool pool, Data **buf, Size size);
S16 SPutSBuf(Region region, Pool pool, Data *buf, Size size);
void SMemFreeAll(void);
/* Changes each time the runtime lets go of all its pools (SMemFreeAll): a
 * pool id kept across that is no longer the holder's. */
U32 SMemGeneration(void);
void SysReInit(void);

/* memory statistics; RowM/NRow page through the tables */
S16 GetSigMemStatus(sigMemStatus_s *st);
/* Returns 0 or SIG_STAT_NONE; *nRow in: rows wanted (and room), out: rows written; *rowM += rows. */
S16 GetSigPoolStatus(sigPoolStatus_s *rows, U16 *rowM, U16 *nRow);
S16 GetSigHeapStatus(U8 unit, sigHeapStatus_s *rows, U16 *rowM, U16 *nRow);
void DmpMemStats(void);
void DmpHeapStats(void);

/* console */
void SPrint(const char *text);
/* SPrint of a line about a peer's input (source: the peer, e.g. its link):
 * past the first `burst` lines of the same text in a second, repeats are
 * counted and summed up in one line. */
void SPrintFrom(const void *source, const char *text, unsigned burst = 1);
/* printf-style SPrint (one line of at most 511 bytes) */
void SPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void SDisplay(S16 chan, const char *text);
/* printf-style to standard error; used for the runtime's own diagnostics */
void SLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* fatal exits: never return; the process exit status is seq's low 8 bits */
[[noreturn]] void SysExit(int status);
[[noreturn]] void SError(Seq seq, Reason reason);
[[noreturn]] void SLogError(Ent ent, Inst inst, ProcId procId, const char *file, S32 line, S32 errCls, S32 errCode,
                            S32 errVal, const char *errDesc);

/* timers, tasks, scheduler */
S16 SRegInit(Ent ent, Inst inst, PAIFS16 initFnct);
S16 SRegTmr(Ent ent, Inst inst, S16 period, PTMR tmrFnct);
S16 SRegTsk(Ent ent, Inst inst, U16 tskType, U16 prior, PTSK tskFnct);
/* The loop blocks in poll on the tick pipe and, when set, the idle descriptor
 * (the module's stream); idle tasks run after each wake-up. */
void SSetIdleFd(int fd);
/* An idle task that did work calls this: the next pass does not wait, so
 * input already taken off the descriptor into a library queue is not stranded. */
void SIdleBusy(void);
[[noreturn]] void SRegIdleLoop(void);
/* One pass of the loop without waiting: apply due ticks, run due timers,
 * call the idle tasks. For tests and benchmarks. */
void SRunOnePass(void);
/* Count one tick down as the loop does when a tick is due (virtual time). */
void STmrTick(void);
/* Run every timer on the run queue. */
void SRunDueTmrs(void);
/* Off: the first SRegTmr starts no interval timer and ticks come only
 * from STmrTick (virtual time for tests). Default on. */
void STmrUseRealClock(int on);
/* Hold or release SIGALRM (the MTU command holds it while it runs). */
void SHoldTmrSig(int hold);
S16 SGetSysTime(Ticks *ticks);

S16 SGetDateTime(DateTime *dt);
S16 SGetNewDateTime(DateTimeUs *dt);
const char *getTimeStampString(void);
/* Formats a given time the same way (the buffer is the same static one). */
const char *fmtTimeStamp(int hour, int min, int sec, long usec, int month, int day, int year);
const char *SEntName(Ent ent);

S16 SExitTsk(void);
S16 SSetIntPend(void);
S16 SFndProcId(void);
void SSetProcId(ProcId id);
S16 SExitInt(void);
[[noreturn]] void SDeregTmr(void);
[[noreturn]] void SPstTsk(Pst *pst, Buffer *mBuf);
[[noreturn]] void SRegPTsk(void);
[[noreturn]] void SDeregInitTskTmr(void);
[[noreturn]] void SHoldInt(void);
[[noreturn]] void SRelInt(void);
[[noreturn]] void SEnbInt(void);
[[noreturn]] void SDisInt(void);
[[noreturn]] void SGetVect(void);
[[noreturn]] void SPutVect(void);
[[noreturn]] void SGetEntInst(void);
[[noreturn]] void SSetEntInst(void);
[[noreturn]] void SSetDateTime(void);
[[noreturn]] void SRandom(void);

/* 32-bit object handles: stand-ins for identifiers taken from addresses
 * (suInstId, spId). 0 is never a valid handle; a stale or foreign handle
 * resolves to NULL. `kind` separates the object classes. */
U32 SHdlAlloc(void *obj, U8 kind);
void *SHdlGet(U32 hdl, U8 kind);
void SHdlFree(U32 hdl);

#ifdef __cplusplus
}
#endif
#endif
