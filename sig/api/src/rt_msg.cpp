/*
 * Message buffers, message contents, packing, message queues and intrusive
 * lists. Single-threaded: only the scheduler thread touches these records.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_int.h"

// Hands out fixed-size message buffers, edits their contents, and provides buffer queues and
// generic linked lists. SysServInit carves one block into buffers and puts them on DBufQ; SGetDBuf
// takes from there, or from the heap once it is empty, and SPutDBuf puts them back. A message
// occupies the data area from start up to, but not including, end, and len must equal end minus
// start; several calls check this and report or exit when it fails. Queues link buffers through
// qLink, so a buffer can be on one queue at a time.
SysCfg_s SysCfg = {16, 0, 0, 1024, 64, 256, 32};

// Non-null also means that SysServInit has run, which makes a second call return at once.
static U8 *gStaticBlock; /* headers then data areas */
static size_t gStaticBlockSize;
static Queue DBufQ;           /* free buffers */
static Buffer *DynAllocDBufQ; /* dynamically allocated buffers */
// Fewest free buffers seen since SysServInit.
static U16 MinDBufs;
static U16 gDBufCnt;

U16 rtFreeDBufs() { return DBufQ.crntSize; }
U16 rtMinDBufs() { return MinDBufs; }
U16 rtDBufCnt() { return gDBufCnt; }
size_t rtStaticBlockSize() { return gStaticBlockSize; }

S16 SysServInit(void)
{
    if (gStaticBlock)
        return ROK;
    gDBufCnt = SysCfg.dBufCnt;
    size_t n = gDBufCnt;
    gStaticBlockSize = n * (sizeof(Buffer) + DBUF_DATA_SIZE);
    // With no buffers configured one byte is still requested, so that the pointer can mark the
    // block as set up. rtFreeBuffers repeats the same size rule to keep the heap total balanced.
    gStaticBlock = static_cast<U8 *>(osMemAlloc(gStaticBlockSize ? gStaticBlockSize : 1));
    if (!gStaticBlock)
        return ROUTRES;
    SInitQueue(&DBufQ);
    DynAllocDBufQ = nullptr;
    U8 *data = gStaticBlock + n * sizeof(Buffer);
    for (size_t i = 0; i < n; i++) {
        Buffer *b = reinterpret_cast<Buffer *>(gStaticBlock) + i;
        memset(b, 0, sizeof *b);
        // Data areas follow the whole header array: with 4 buffers, the data of buffer 1 starts 4
        // headers plus 1 data area into the block.
        b->data = data + i * DBUF_DATA_SIZE;
        b->state = DBUF_FREE;
        SQueueLast(b, &DBufQ);
    }
    MinDBufs = gDBufCnt;
    return ROK;
}

// Frees the buffers still held by users too, so no buffer pointer may be used afterwards.
// SysServInit can then build a new block.
void rtFreeBuffers()
{
    while (DynAllocDBufQ) {
        Buffer *b = DynAllocDBufQ;
        DynAllocDBufQ = b->allocLink;
        osMemFree(b, sizeof(Buffer) + DBUF_DATA_SIZE);
    }
    if (gStaticBlock)
        osMemFree(gStaticBlock, gStaticBlockSize ? gStaticBlockSize : 1);
    gStaticBlock = nullptr;
    gStaticBlockSize = 0;
    // The queue still links buffers in the freed memory, so it has to be emptied here.
    SInitQueue(&DBufQ);
}

S16 SGetDBuf(Region region, Pool pool, Buffer **buf)
{
    Buffer *b = nullptr;
    if (SDequeueFirst(&b, &DBufQ) != ROK) {
        U8 *mem = static_cast<U8 *>(osMemAlloc(sizeof(Buffer) + DBUF_DATA_SIZE));
        if (!mem) {
            SPrint("SGetDBuf: Unable to allocate DATA space.\n");
            *buf = nullptr;
            return ROUTRES;
        }
        b = reinterpret_cast<Buffer *>(mem);
        memset(b, 0, sizeof *b);
        b->data = mem + sizeof(Buffer);
        // This link is separate from qLink and stays for the buffer's life, so rtFreeBuffers finds
        // the buffer whether it is in use or free. Once given back it joins DBufQ like the others:
        // with 2 configured buffers and 3 taken and returned, the queue holds 3.
        b->allocLink = DynAllocDBufQ;
        DynAllocDBufQ = b;
    }
    if (DBufQ.crntSize < MinDBufs)
        MinDBufs = DBufQ.crntSize;
    b->region = region;
    b->pool = pool;
    b->qLink = nullptr;
    SInitMsg(b);
    // Must follow SInitMsg, which sets the state to free; otherwise SPutDBuf would take the return
    // of this buffer for a double free and exit.
    b->state = DBUF_INUSE;
    *buf = b;
    return ROK;
}

// Region and pool play no part, as one queue serves them all. The buffer goes to the tail, so the
// one that has been free longest is reused first.
S16 SPutDBuf(Region region, Pool pool, Buffer *buf)
{
    if (!buf)
        return ROK;
    if (buf->state != DBUF_INUSE)
        SError(2, 0);
    buf->state = DBUF_FREE;
    SQueueLast(buf, &DBufQ);
    return ROK;
}

S16 SGetMsg(Region region, Pool pool, Buffer **msg) { return SGetDBuf(region, pool, msg); }
S16 SPutMsg(Buffer *msg) { return msg ? SPutDBuf(msg->region, msg->pool, msg) : ROK; }

S16 SInitMsg(Buffer *msg)
{
    // An empty message starts behind the headroom, so that headers can be put in front without
    // moving the contents.
    msg->start = msg->end = DBUF_HEADROOM;
    msg->len = 0;
    msg->state = DBUF_FREE;
    return ROK;
}

/* ---- contents ---- */

/* Moves the contents so that `front` bytes are free before them and the
 * message ends inside the data area; the caller has checked len + front fits. */
static void relocate(Buffer *m, int newStart)
{
    // The old and new ranges can overlap, which rules out memcpy.
    memmove(m->data + newStart, m->data + m->start, m->len);
    m->start = newStart;
    m->end = newStart + m->len;
}

S16 SAddPreMsg(Data byte, Buffer *msg)
{
    if (msg->start <= 0) {
        // With start at 0 the free bytes are all behind the contents. At least 3 are required: 3
        // free bytes give a new start of 2, leaving room for this byte, one more in front and one
        // behind.
        if (DBUF_DATA_SIZE - 1 - msg->end < 2) {
            SPrint("SAddPreMsg: Out of Buffer space\n");
            SError(30, 0);
        }
        /* Centre the contents in the free space; they stay inside the area. */
        int freeBytes = DBUF_DATA_SIZE - msg->len;
        relocate(msg, (freeBytes + 1) / 2);
    }
    // Start is the first byte in use, so it steps back before the write; end is one past the last,
    // so appending writes first and then steps on.
    msg->data[--msg->start] = byte;
    msg->len++;
    return ROK;
}

/* Makes room for n bytes behind end, compacting to the front if needed. */
static bool roomBehind(Buffer *m, int n)
{
    // The total length decides whether n fits at all; the next test only asks whether the contents
    // are in the way.
    if (n < 0 || m->len + n > DBUF_DATA_SIZE)
        return false;
    // Moves no further than needed. In a 100-byte area with start 40, end 95 and n 10, the 55
    // bytes move to start 35 and end 90, which leaves exactly 10 behind and the rest as headroom.
    if (m->end + n > DBUF_DATA_SIZE)
        relocate(m, DBUF_DATA_SIZE - m->len - n);
    return true;
}

S16 SAddPstMsg(Data byte, Buffer *msg)
{
    if (!roomBehind(msg, 1))
        return ROUTRES;
    msg->data[msg->end++] = byte;
    msg->len++;
    return ROK;
}

S16 SRemPreMsg(Data *byte, Buffer *msg)
{
    if (msg->len <= 0) {
        SPrint("SRemPreMsg: Message is EMPTY!\n");
        return ROKDNA;
    }
    *byte = msg->data[msg->start++];
    msg->len--;
    return ROK;
}

S16 SRemPstMsg(Data *byte, Buffer *msg)
{
    if (msg->len <= 0) {
        SPrint("SRemPstMsg: Message is EMPTY!\n");
        return ROKDNA;
    }
    *byte = msg->data[--msg->end];
    msg->len--;
    return ROK;
}

S16 SAddPreMsgMult(const Data *src, MsgLen n, Buffer *msg)
{
    if (n < 0 || msg->len + n > DBUF_DATA_SIZE)
        return ROUTRES;
    // Reserves n bytes and halves what is left over. In a 100-byte area holding 50 bytes, n 20
    // moves start to 20 + 15 = 35; after the copy start is 15 and end is 85.
    if (msg->start < n)
        relocate(msg, n + (DBUF_DATA_SIZE - msg->len - n + 1) / 2);
    msg->start -= n;
    // With n 0, src may be null, which memcpy does not permit.
    if (n)
        memcpy(msg->data + msg->start, src, n);
    msg->len += n;
    return ROK;
}

S16 SAddPstMsgMult(const Data *src, MsgLen n, Buffer *msg)
{
    if (!roomBehind(msg, n))
        return ROUTRES;
    if (n)
        memcpy(msg->data + msg->end, src, n);
    msg->end += n;
    msg->len += n;
    return ROK;
}

// Extends the message by n zero bytes, for the caller to fill in later.
S16 SGetPstMsgMult(MsgLen n, Buffer *msg)
{
    if (!roomBehind(msg, n))
        return ROUTRES;
    memset(msg->data + msg->end, 0, n);
    msg->end += n;
    msg->len += n;
    return ROK;
}

S16 SRemPreMsgMult(Data *dst, MsgLen n, Buffer *msg)
{
    // A request for more than the message holds removes nothing, and an empty message fails even
    // for n 0.
    if (msg->len <= 0 || n < 0 || n > msg->len)
        return ROKDNA;
    // A null dst drops the bytes.
    if (dst)
        memcpy(dst, msg->data + msg->start, n);
    msg->start += n;
    msg->len -= n;
    return ROK;
}

S16 SRemPstMsgMult(Data *dst, MsgLen n, Buffer *msg)
{
    if (msg->len <= 0 || n < 0 || n > msg->len)
        return ROKDNA;
    // Bytes are taken from the end one by one, so dst gets them reversed: removing 2 from 1 2 3 4
    // stores 4, 3.
    for (int i = 0; i < n; i++) {
        Data b = msg->data[--msg->end];
        if (dst)
            dst[i] = b;
    }
    msg->len -= n;
    return ROK;
}

S16 SRepMsg(Data byte, Buffer *msg, MsgLen idx)
{
    if (idx < 0 || idx >= msg->len) {
        SPrint("SRepMsg: Index is outside of message boundaries!\n");
        return ROKDNA;
    }
    // The index counts from the first byte of the message, not of the data area.
    msg->data[msg->start + idx] = byte;
    return ROK;
}

S16 SExamMsg(Data *byte, Buffer *msg, MsgLen idx)
{
    if (idx < 0 || idx >= msg->len)
        return ROKDNA;
    *byte = msg->data[msg->start + idx];
    return ROK;
}

S16 SFndLenMsg(Buffer *msg, MsgLen *len)
{
    if (msg->end - msg->start != msg->len) {
        SPrint("SFndLenMsg: Size and index pointers do not Match!!!!\n");
        SError(5, 0);
    }
    *len = msg->len;
    return ROK;
}

// Order 0 puts src behind dst, order 1 in front of it. On success src is empty but still belongs
// to the caller, who has to give it back; on failure both messages keep their contents.
S16 SCatMsg(Buffer *dst, Buffer *src, Order order)
{
    if (order != 0 && order != 1) {
        SPrint("SCatMsg: Unknown order flag\n");
        return RFAILED;
    }
    if (dst->len + src->len > DBUF_DATA_SIZE)
        return ROUTRES;
    S16 r = order == 0 ? SAddPstMsgMult(src->data + src->start, src->len, dst)
                       : SAddPreMsgMult(src->data + src->start, src->len, dst);
    if (r != ROK)
        return r;
    // No headroom remains here; the next SAddPreMsg on src finds start at 0 and moves it to the
    // middle.
    src->start = src->end = src->len = 0;
    return ROK;
}

// Cuts the message before idx: with 10 bytes and idx 4, msg keeps 4 and the new buffer gets 6.
// Index 0 leaves msg empty, while an index equal to the length is refused.
S16 SSegMsg(Buffer *msg, MsgLen idx, Buffer **tail)
{
    if (idx < 0 || idx >= msg->len) {
        *tail = nullptr;
        return ROKDNA;
    }
    Buffer *t;
    if (SGetDBuf(0, 0, &t) != ROK) {
        *tail = nullptr;
        return ROUTRES;
    }
    int n = msg->len - idx;
    // A tail too long to fit behind the normal headroom is stored from the front of the area.
    if (n > DBUF_DATA_SIZE - DBUF_HEADROOM)
        t->start = t->end = 0;
    SAddPstMsgMult(msg->data + msg->start + idx, n, t);
    msg->end -= n;
    msg->len -= n;
    *tail = t;
    return ROK;
}

S16 SCpyMsgFix(Buffer *msg, MsgLen idx, MsgLen max, Data *dst, MsgLen *n)
{
    if (msg->end - msg->start != msg->len) {
        SPrint("SCpyMsgFix: Size and index pointers do not Match!!!!\n");
        return RFAILED;
    }
    int cnt = max < msg->len ? max : msg->len;
    if (cnt < 0)
        cnt = 0;
    memcpy(dst, msg->data + msg->start, cnt);
    *n = cnt;
    return ROK;
}

// Here idx counts from the beginning of the data area, not from start.
S16 SCpyFixMsg(const Data *src, Buffer *msg, MsgLen idx, MsgLen n, MsgLen *copied)
{
    if (idx < 0 || n < 0 || idx + n > DBUF_DATA_SIZE) {
        *copied = 0;
        return RFAILED;
    }
    memcpy(msg->data + idx, src, n);
    // The message grows only when the copy runs past its end: start 20, end 30, idx 28 and n 6
    // give end 34 and length 14.
    if (idx + n > msg->end) {
        msg->end = idx + n;
        msg->len = msg->end - msg->start;
    }
    *copied = n;
    if (msg->end - msg->start != msg->len || msg->start > msg->end) {
        SPrint("SCpyFixMsg: Size and index pointers do not Match!!!!\n");
        return RFAILED;
    }
    return ROK;
}

S16 SCpyMsgMsg(Buffer *src, Region region, Pool pool, Buffer **copy)
{
    if (src->end - src->start != src->len) {
        SPrint("SCpyMsgMsg: Size and index pointers do not Match!!!!\n");
        SError(6, 0);
    }
    // The offsets are used for the copy below, so they must lie inside the data area.
    if (src->start < 0 || src->end > DBUF_DATA_SIZE)
        SError(7, 0);
    Buffer *c;
    if (SGetDBuf(region, pool, &c) != ROK) {
        *copy = nullptr;
        return ROUTRES;
    }
    // The same offsets give the copy the same headroom as the source.
    c->start = src->start;
    c->end = src->end;
    c->len = src->len;
    memcpy(c->data + c->start, src->data + src->start, src->len);
    *copy = c;
    return ROK;
}

S16 SCompressMsg(Buffer *msg)
{
    SPrint("SCompressMsg: Called!\n");
    exit(1);
}

S16 SAddMsgRef(Buffer *msg, Region region, Pool pool, Buffer **ref) { return ROK; }
S16 SChkMsg(Buffer *msg) { return ROK; }
S16 SChkRes(Region region, Pool pool, S16 *status)
{
    *status = 10;
    return ROK;
}

void SPrntMsg(Buffer *msg, S16 srcId, S16 dstId)
{
    char line[160];
    snprintf(line, sizeof line, "**** Src ID %d   Dst ID %d -- strtIdx %d  endIdx %d  Length %d", srcId, dstId,
             msg->start, msg->end, msg->end - msg->start);
    SPrint(line);
    for (int i = 0; msg->start + i < msg->end; i++) {
        if (i % 16 == 0) {
            // The row label is the offset in the data area, so the first row starts at start
            // rather than 0.
            snprintf(line, sizeof line, "\n**** Data 0x%02x | ", msg->start + i);
            SPrint(line);
        }
        snprintf(line, sizeof line, "%02x ", msg->data[msg->start + i]);
        SPrint(line);
    }
    SPrint("\n");
}

/* ---- packing ---- */
S16 SPkS8(S8 val, Buffer *msg) { return SAddPreMsg(static_cast<Data>(val), msg); }
// Packing puts values in front and unpacking takes them from the front, so they come out in
// reverse: pack 1 then 2, unpack 2 then 1.
S16 SPkU8(U8 val, Buffer *msg) { return SAddPreMsg(val, msg); }
S16 SUnpkS8(S8 *val, Buffer *msg)
{
    Data b;
    S16 r = SRemPreMsg(&b, msg);
    // On an empty message the caller's value stays untouched.
    if (r == ROK)
        *val = static_cast<S8>(b);
    return r;
}
S16 SUnpkU8(U8 *val, Buffer *msg) { return SRemPreMsg(val, msg); }
S16 SPkS16(S16, Buffer *) { return ROK; }
S16 SPkU16(U16, Buffer *) { return ROK; }
S16 SPkS32(S32, Buffer *) { return ROK; }
S16 SPkU32(U32, Buffer *) { return ROK; }
S16 SUnpkS16(S16 *, Buffer *) { return ROK; }
S16 SUnpkU16(U16 *, Buffer *) { return ROK; }
S16 SUnpkS32(S32 *, Buffer *) { return ROK; }
S16 SUnpkU32(U32 *, Buffer *) { return ROK; }

/* ---- queues ---- */
S16 SInitQueue(Queue *q)
{
    // Forgets the buffers without giving them back; SFlushQueue is the call that does that.
    q->head = q->tail = nullptr;
    q->crntSize = 0;
    return ROK;
}

S16 SQueueFirst(Buffer *buf, Queue *q)
{
    buf->qLink = q->head;
    q->head = buf;
    if (!q->tail)
        q->tail = buf;
    q->crntSize++;
    return ROK;
}

S16 SQueueLast(Buffer *buf, Queue *q)
{
    buf->qLink = nullptr;
    if (q->tail)
        q->tail->qLink = buf;
    else
        q->head = buf;
    q->tail = buf;
    q->crntSize++;
    return ROK;
}

S16 SDequeueFirst(Buffer **buf, Queue *q)
{
    if (!q->head) {
        *buf = nullptr;
        return ROKDNA;
    }
    Buffer *b = q->head;
    q->head = b->qLink;
    // Otherwise SQueueLast would append to the buffer just removed, and the new one would be lost.
    if (!q->head)
        q->tail = nullptr;
    b->qLink = nullptr;
    q->crntSize--;
    *buf = b;
    return ROK;
}

S16 SDequeueLast(Buffer **buf, Queue *q)
{
    if (!q->head) {
        *buf = nullptr;
        return ROKDNA;
    }
    // The links run forward only, so this walks the whole queue to find the new tail.
    return SRemQueue(buf, q, q->crntSize - 1);
}

S16 SFlushQueue(Queue *q)
{
    Buffer *b;
    // Each buffer must be off the queue before it is given back, because SPutMsg reuses its qLink
    // for DBufQ.
    while (SDequeueFirst(&b, q) == ROK)
        SPutMsg(b);
    return ROK;
}

// Order 0 appends src to dst, order 1 puts it in front. The buffers change queues without being
// copied, and src ends up empty.
S16 SCatQueue(Queue *dst, Queue *src, Order order)
{
    if (order != 0 && order != 1) {
        SPrint("SCatQueue: unknown order flag\n");
        return RFAILED;
    }
    if (!src->head)
        return ROK;
    if (!dst->head) {
        *dst = *src;
    } else if (order == 0) {
        dst->tail->qLink = src->head;
        dst->tail = src->tail;
        dst->crntSize += src->crntSize;
    } else {
        src->tail->qLink = dst->head;
        dst->head = src->head;
        dst->crntSize += src->crntSize;
    }
    SInitQueue(src);
    return ROK;
}

S16 SFndLenQueue(Queue *q, S16 *n)
{
    *n = q->crntSize;
    return ROK;
}

S16 SExamQueue(Buffer **buf, Queue *q, S16 idx)
{
    if (!q->head) {
        *buf = nullptr;
        return ROKDNA;
    }
    Buffer *b = q->head;
    // An index past the end leaves b null and still returns ROK, so callers have to test the
    // pointer as well.
    for (int i = 0; b && i < idx; i++)
        b = b->qLink;
    *buf = idx < 0 ? nullptr : b;
    return ROK;
}

S16 SAddQueue(Buffer *buf, Queue *q, S16 idx)
{
    if (idx <= 0 || !q->head)
        return SQueueFirst(buf, q);
    if (idx >= q->crntSize)
        return SQueueLast(buf, q);
    Buffer *prev = q->head;
    // Stops at the buffer before the position: in A B C with idx 2, prev is B and the new buffer
    // goes between B and C.
    for (int i = 1; i < idx; i++)
        prev = prev->qLink;
    buf->qLink = prev->qLink;
    prev->qLink = buf;
    q->crntSize++;
    return ROK;
}

S16 SRemQueue(Buffer **buf, Queue *q, S16 idx)
{
    if (idx < 0 || idx >= q->crntSize) {
        *buf = nullptr;
        return ROKDNA;
    }
    if (idx == 0)
        return SDequeueFirst(buf, q);
    Buffer *prev = q->head;
    for (int i = 1; i < idx; i++)
        prev = prev->qLink;
    Buffer *b = prev->qLink;
    prev->qLink = b->qLink;
    // When the last buffer leaves, the one before it becomes the tail.
    if (q->tail == b)
        q->tail = prev;
    b->qLink = nullptr;
    q->crntSize--;
    *buf = b;
    return ROK;
}

/* ---- intrusive lists ---- */
void initSLst(SLst *lst, U16 offset)
{
    lst->head = lst->tail = nullptr;
    // Distance in bytes from the start of an object to the link inside it, which LstToObj
    // subtracts again.
    lst->offset = offset;
    lst->count = 0;
}

// The link is part of the caller's object; the list allocates nothing, so the object must outlive
// its stay here.
void SEnQFirst(SLst *lst, SLstLink *link)
{
    link->next = lst->head;
    lst->head = link;
    if (!lst->tail)
        lst->tail = link;
    lst->count++;
}

void SEnQLast(SLst *lst, SLstLink *link)
{
    link->next = nullptr;
    if (lst->tail)
        lst->tail->next = link;
    else
        lst->head = link;
    lst->tail = link;
    lst->count++;
}

SLstLink *SDeQFirst(SLst *lst)
{
    SLstLink *l = lst->head;
    if (!l)
        return nullptr;
    lst->head = l->next;
    if (!lst->head)
        lst->tail = nullptr;
    l->next = nullptr;
    lst->count--;
    return l;
}

// With offset 24, a link at 0x1018 belongs to the object at 0x1000.
void *LstToObj(SLst *lst, SLstLink *link) { return link ? reinterpret_cast<U8 *>(link) - lst->offset : nullptr; }
