// Runtime: message buffers at their edges, copies, queues, pools, posts and
// the numbered fatal exits.
#include <gtest/gtest.h>

#include <cstring>

#include "sigrt.h"

namespace
{

// Runs the message, queue, list, pool and post calls against a runtime that SetUp resets and
// initialises before each fixture test, so buffer and heap counts start from a known point. get()
// draws a buffer, fill() sets its indexes and bytes by hand, and expectIntact() checks both after
// the call under test. Fatal paths run inside EXPECT_EXIT, whose child process takes the exit
// while the parent's runtime stays as it was. The handle test at the end does without the fixture.
class Rt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SysReInit();
        ASSERT_EQ(SysServInit(), ROK);
    }
    Buffer *get()
    {
        Buffer *b = nullptr;
        EXPECT_EQ(SGetMsg(0, 0, &b), ROK);
        return b;
    }
    // Sets the indexes directly, bypassing the add calls, so a test can reach any edge in one
    // step. The caller must keep start + len within DBUF_DATA_SIZE.
    static void fill(Buffer *b, int start, int len)
    {
        b->start = S16(start);
        b->end = S16(start + len);
        b->len = S16(len);
        for (int i = 0; i < len; i++)
            b->data[start + i] = Data(i);
    }
    static void expectIntact(Buffer *b, int len, int firstVal)
    {
        // The index checks come first because a failed ASSERT leaves this helper, which keeps the
        // byte loop from reading outside the data area. The calling test still goes on.
        ASSERT_EQ(b->len, len);
        ASSERT_EQ(b->end - b->start, len);
        ASSERT_GE(b->start, 0);
        ASSERT_LE(b->end, DBUF_DATA_SIZE);
        for (int i = 0; i < len; i++)
            ASSERT_EQ(b->data[b->start + i], Data(firstVal + i)) << i;
    }
};

TEST_F(Rt, PrependAndAppendAtTheEdges)
{
    struct Case {
        const char *name;
        int start, len; // contents before the operation
        bool prepend;
        S16 rc;
        // With -1 the contents may land anywhere in the area; only their bytes, length and bounds
        // are then checked.
        int startAfter; // -1: not checked
    } cases[] = {
        {"empty prepend uses headroom", 32, 0, true, ROK, 31},
        {"last headroom byte", 1, 10, true, ROK, 0},
        {"start 0 relocates inside the area", 0, 600, true, ROK, -1},
        {"start 0 nearly full relocates", 0, 1021, true, ROK, -1},
        {"empty append", 32, 0, false, ROK, 32},
        {"append at 1023", 100, 923, false, ROK, 100},
        {"append when end is 1024 compacts", 100, 924, false, ROK, -1},
        {"append when full fails", 0, 1024, false, ROUTRES, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer *b = get();
        fill(b, c.start, c.len);
        S16 rc = c.prepend ? SAddPreMsg(0xEE, b) : SAddPstMsg(0xEE, b);
        EXPECT_EQ(rc, c.rc);
        if (c.startAfter >= 0) {
            EXPECT_EQ(b->start, c.startAfter);
        }
        // A refused call must leave the length alone: the full buffer stays at 1024.
        int grown = rc == ROK ? 1 : 0;
        ASSERT_EQ(b->len, c.len + grown);
        ASSERT_LE(b->end, DBUF_DATA_SIZE);
        // Takes the added byte off again so the original pattern can be compared. This branch
        // needs no test of grown, since each prepend row expects ROK.
        if (c.prepend) {
            EXPECT_EQ(b->data[b->start], 0xEE);
            b->start++;
            b->len--;
        } else if (grown) {
            EXPECT_EQ(b->data[b->end - 1], 0xEE);
            b->end--;
            b->len--;
        }
        expectIntact(b, c.len, 0);
        SPutMsg(b);
    }
}

TEST_F(Rt, ThirtyThreePrependsMoveTheContentsBack)
{
    // A new buffer starts at 32, so 32 prepends bring start down to 0 and the 33rd has to relocate
    // the contents. Values go in from 32 down to 0, so the message reads 0 to 32 from the front.
    Buffer *b = get();
    for (int i = 0; i < 33; i++)
        ASSERT_EQ(SAddPreMsg(Data(32 - i), b), ROK);
    EXPECT_GT(b->start, 32);
    expectIntact(b, 33, 0);
}

TEST_F(Rt, PrependWithNoRoomBehindIsFatal30)
{
    // With start at 0, 1021 bytes can still be relocated, as the table above shows; 1022 and 1023
    // leave two bytes and one behind the contents, and the process ends with code 30.
    for (int end : {1022, 1023}) {
        Buffer *b = get();
        fill(b, 0, end);
        EXPECT_EXIT(SAddPreMsg(1, b), ::testing::ExitedWithCode(30), "") << end;
    }
}

TEST_F(Rt, MultiByteOperationsAreBoundsChecked)
{
    Data src[1024];
    for (int i = 0; i < 1024; i++)
        src[i] = Data(i);
    Buffer *b = get();
    EXPECT_EQ(SAddPstMsgMult(src, 993, b), ROK); // 32 + 993 passes the end: compacted
    expectIntact(b, 993, 0);
    EXPECT_EQ(SAddPreMsgMult(src, 32, b), ROUTRES); // 1025 bytes would not fit
    expectIntact(b, 993, 0);
    // 993 + 31 is exactly 1024, the largest message that fits. The first byte is then 200, so the
    // block goes in front in its own order, not reversed.
    EXPECT_EQ(SAddPreMsgMult(src + 200, 31, b), ROK);
    EXPECT_EQ(b->len, 1024);
    EXPECT_EQ(b->data[b->start], 200);
    // The buffer is full, so even one more byte at the back is refused.
    EXPECT_EQ(SGetPstMsgMult(1, b), ROUTRES);

    Data out[8];
    Buffer *c = get();
    SAddPstMsgMult(src, 5, c);
    EXPECT_EQ(SRemPstMsgMult(out, 2, c), ROK); // back bytes in the order they come off
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 3);
    // Three of the five bytes are left. The refused request for four takes none of them, or the
    // next request for three would fail.
    EXPECT_EQ(SRemPreMsgMult(out, 4, c), ROKDNA); // more than there is
    EXPECT_EQ(SRemPreMsgMult(out, 3, c), ROK);
    EXPECT_EQ(SRemPreMsgMult(out, 1, c), ROKDNA); // empty
    // The 7 is a marker: removing from an empty message must not write to the caller's byte.
    Data x = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SRemPreMsg(&x, c), ROKDNA);
    EXPECT_EQ(SRemPstMsg(&x, c), ROKDNA);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SRemPreMsg: Message is EMPTY!\nSRemPstMsg: Message is EMPTY!\n");
    EXPECT_EQ(x, 7);
    EXPECT_EQ(c->start, c->end);
}

TEST_F(Rt, CopyInAndOut)
{
    Data src[1100];
    for (int i = 0; i < 1100; i++)
        src[i] = Data(i * 3);
    Buffer *b = get();
    MsgLen n = 0;
    // The third argument is an offset in the data area, not an index into the message: 32 + 40
    // ends at 72, while 1000 + 25 below ends at 1025, one past the area.
    EXPECT_EQ(SCpyFixMsg(src, b, 32, 40, &n), ROK);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(b->len, 40);
    EXPECT_EQ(SCpyFixMsg(src, b, 1000, 25, &n), RFAILED); // passes the data area
    EXPECT_EQ(b->len, 40);
    Data dst[64] = {};
    // Asking for more than the message holds is no error: the call copies 40 of the 64 and reports
    // the count in n.
    EXPECT_EQ(SCpyMsgFix(b, 0, 64, dst, &n), ROK);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(0, memcmp(dst, src, 40));
    EXPECT_EQ(SCpyMsgFix(b, 0, 10, dst, &n), ROK);
    EXPECT_EQ(n, 10);
    Buffer *c = nullptr;
    EXPECT_EQ(SCpyMsgMsg(b, 0, 0, &c), ROK);
    EXPECT_EQ(c->len, 40);
    EXPECT_EQ(0, memcmp(c->data + c->start, src, 40));
}

TEST_F(Rt, CatSegRepExam)
{
    Buffer *a = get(), *b = get();
    SAddPstMsg(3, a);
    SAddPstMsg(1, b);
    SAddPstMsg(2, b);
    EXPECT_EQ(SCatMsg(a, b, 1), ROK); // b in front of a
    expectIntact(a, 3, 1);
    // The source is emptied but stays allocated, with its start at 0 and so without headroom.
    EXPECT_EQ(b->len, 0);
    EXPECT_EQ(b->start, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SCatMsg(a, b, 2), RFAILED);
    // Valid indexes are 0 to 2 here, so an index equal to the length is already outside.
    EXPECT_EQ(SRepMsg(9, a, 3), ROKDNA);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SCatMsg: Unknown order flag\nSRepMsg: Index is outside of message boundaries!\n");
    Data v;
    EXPECT_EQ(SExamMsg(&v, a, 2), ROK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(SExamMsg(&v, a, -1), ROKDNA);
    Buffer *t = nullptr;
    // The split index is the length the first part keeps: 1, 2, 3 cut at 1 leaves 1 in a and moves
    // 2, 3 to the new buffer.
    EXPECT_EQ(SSegMsg(a, 1, &t), ROK);
    expectIntact(a, 1, 1);
    expectIntact(t, 2, 2);
    // A split past the end also clears the output pointer, so the old value of t is lost.
    EXPECT_EQ(SSegMsg(a, 5, &t), ROKDNA);
    EXPECT_EQ(t, nullptr);
    // Length 7 contradicts end - start, which is 1. The two calls below detect this separately,
    // each with its own exit code.
    a->len = 7; // corrupted indexes
    EXPECT_EXIT(
        {
            MsgLen n;
            SFndLenMsg(a, &n);
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_EXIT(SCpyMsgMsg(a, 0, 0, &t), ::testing::ExitedWithCode(6), "");
}

TEST_F(Rt, BufferSupplyAndDoubleFree)
{
    Buffer *b[17];
    for (int i = 0; i < 17; i++)
        b[i] = get();
    sigMemStatus_s st;
    GetSigMemStatus(&st);
    // Sixteen buffers are the fixed supply; the 17th was allocated on demand and is not counted
    // here.
    EXPECT_EQ(st.dBufCnt, 16);
    EXPECT_EQ(st.freeDBufs, 0);
    EXPECT_EQ(st.minDBufs, 0);
    for (Buffer *x : b)
        SPutMsg(x);
    GetSigMemStatus(&st);
    EXPECT_EQ(st.freeDBufs, 17); // the dynamic one is kept
    EXPECT_EQ(b[0]->state, DBUF_FREE);
    // The second return is recognised by the DBUF_FREE state the first one left in the buffer.
    EXPECT_EXIT(SPutMsg(b[0]), ::testing::ExitedWithCode(2), "");
}

TEST_F(Rt, QueuesInsertRemoveAndConcatenate)
{
    Queue q, r;
    SInitQueue(&q);
    SInitQueue(&r);
    Buffer *m[5];
    for (auto &x : m)
        x = get();
    Buffer *o;
    EXPECT_EQ(SDequeueFirst(&o, &q), ROKDNA);
    EXPECT_EQ(SExamQueue(&o, &q, 0), ROKDNA);
    // The steps give m1; m0 m1; m0 m1 m3; m0 m1 m2 m3. Order 0 then appends r, which puts m4 last
    // and leaves r empty.
    SQueueLast(m[1], &q);
    SAddQueue(m[0], &q, 0);
    SAddQueue(m[3], &q, 9); // past the end: tail
    SAddQueue(m[2], &q, 2);
    SQueueFirst(m[4], &r);
    EXPECT_EQ(SCatQueue(&q, &r, 0), ROK);
    S16 n;
    SFndLenQueue(&q, &n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(r.crntSize, 0);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(SExamQueue(&o, &q, S16(i)), ROK);
        EXPECT_EQ(o, m[i]);
    }
    // An index equal to the size gives ROK with a null buffer, though an empty queue gives ROKDNA.
    // Callers must check the pointer as well as the code.
    EXPECT_EQ(SExamQueue(&o, &q, 5), ROK);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(SRemQueue(&o, &q, 4), ROK);
    EXPECT_EQ(o, m[4]);
    EXPECT_EQ(q.tail, m[3]);
    // Removal is stricter than examination: with four entries left, index 4 gives ROKDNA.
    EXPECT_EQ(SRemQueue(&o, &q, 4), ROKDNA);
    EXPECT_EQ(SDequeueLast(&o, &q), ROK);
    EXPECT_EQ(o, m[3]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SCatQueue(&q, &r, 3), RFAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SCatQueue: unknown order flag\n");
    SFlushQueue(&q);
    EXPECT_EQ(q.crntSize, 0);
    EXPECT_EQ(m[0]->state, DBUF_FREE);
}

TEST_F(Rt, ListsReturnTheirObjects)
{
    struct Obj {
        int v;
        SLstLink link;
    } a{1, {}}, b{2, {}};
    SLst l;
    // The list keeps the link's offset so LstToObj can get from a link back to its object. The
    // link is not the first member here, so a wrong offset would show.
    initSLst(&l, offsetof(Obj, link));
    SEnQLast(&l, &a.link);
    SEnQFirst(&l, &b.link);
    EXPECT_EQ(static_cast<Obj *>(LstToObj(&l, SDeQFirst(&l)))->v, 2);
    EXPECT_EQ(static_cast<Obj *>(LstToObj(&l, SDeQFirst(&l)))->v, 1);
    EXPECT_EQ(SDeQFirst(&l), nullptr);
}

/* A pool's buffers go back to the heap with the pool, those its users still
 * hold included: giving up a pool, or the restart's SysReInit, leaves the
 * heap total where it was before the pool was made, and a fresh start
 * takes what the first one took. */
TEST_F(Rt, PoolGivenUpFreesTheBuffersStillHeld)
{
    auto heap = [] {
        sigMemStatus_s st;
        GetSigMemStatus(&st);
        return st.heapBytes;
    };
    U32 before = heap();
    Pool p;
    ASSERT_EQ(SGetSMem(0, 4096, &p), ROK);
    U32 empty = heap();
    Data *x, *y, *z;
    SGetSBuf(0, p, &x, 64);
    SGetSBuf(0, p, &y, 100);
    SGetSBuf(0, p, &z, 8);
    // 64 + 100 + 8 = 172: the total counts the sizes asked for, without rounding or overhead.
    EXPECT_EQ(heap(), empty + 172);
    memset(y, 0x55, 100);
    SPutSBuf(0, p, x, 64);
    EXPECT_EQ(heap(), empty + 108);
    ASSERT_EQ(SPutSMem(0, p), ROK);
    EXPECT_EQ(heap(), before) << "the held buffers went with the pool";

    ASSERT_EQ(SGetSMem(0, 4096, &p), ROK);
    SGetSBuf(0, p, &x, 512);
    SysReInit();
    // Zero, not the earlier figure: the restart also gives back what SysServInit itself had taken.
    EXPECT_EQ(heap(), 0u);
    ASSERT_EQ(SysServInit(), ROK);
    EXPECT_EQ(heap(), before);
}

TEST_F(Rt, PoolsBucketsAndLimits)
{
    Pool p;
    ASSERT_EQ(SGetSMem(0, 4096, &p), ROK);
    Data *x, *y, *z;
    SGetSBuf(0, p, &x, 64);
    SGetSBuf(0, p, &y, 16);
    SGetSBuf(0, p, &z, 256);
    sigHeapStatus_s rows[4];
    // Both are in and out: rowM is the first row wanted and nRow the room in rows. Rows are sorted
    // by size, so row 2 is the 256-byte bucket although it is the only one asked for.
    U16 rowM = 2, nRow = 1;
    EXPECT_EQ(GetSigHeapStatus(p, rows, &rowM, &nRow), ROK);
    EXPECT_EQ(nRow, 1);
    EXPECT_EQ(rowM, 3);
    EXPECT_EQ(rows[0].bufSize, 256u);
    EXPECT_EQ(rows[0].inUse, 1);
    SPutSBuf(0, p, z, 256);
    // The previous call overwrote both values, so they are set again before the next one.
    rowM = 0;
    nRow = 4;
    GetSigHeapStatus(p, rows, &rowM, &nRow);
    EXPECT_EQ(nRow, 3);
    EXPECT_EQ(rows[0].bufSize, 16u);
    // A bucket stays listed after its last buffer returns, which is why three are still in use
    // below.
    EXPECT_EQ(rows[2].inUse, 0);
    sigPoolStatus_s ps[8];
    rowM = 0;
    nRow = 8;
    EXPECT_EQ(GetSigPoolStatus(ps, &rowM, &nRow), ROK);
    EXPECT_EQ(nRow, 1);
    EXPECT_EQ(ps[0].bktsInUse, 3);
    // 64 bucket blocks less the three sizes used; the 65th size below is therefore fatal.
    EXPECT_EQ(ps[0].freeBktCbs, 61);
    EXPECT_EQ(GetSigHeapStatus(1, rows, &rowM, &nRow), SIG_STAT_NONE);
    testing::internal::CaptureStdout();
    // A bad region only fails here, whereas the same value when creating a pool ends the process
    // with 27.
    EXPECT_EQ(SGetSBuf(2, p, &x, 8), RFAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "getMemCB: Unknown region value (2)\n");

    struct Fatal {
        const char *name;
        int code;
        void (*fn)(Pool p);
    } fatal[] = {
        {"eighth pool", 22,
         [](Pool) {
             Pool q;
             // The test's own pool is the first, so six more fit and the seventh pass asks for the
             // eighth.
             for (int i = 0; i < 7; i++)
                 SGetSMem(0, 1, &q);
         }},
        {"pool id above 6", 13,
         [](Pool) {
             Data *d;
             SGetSBuf(0, 7, &d, 8);
         }},
        {"pool not in use", 23,
         [](Pool) {
             Data *d;
             SGetSBuf(0, 5, &d, 8);
         }},
        {"null buffer returned", 16, [](Pool p) { SPutSBuf(0, p, nullptr, 8); }},
        {"65th buffer size", 19,
         [](Pool p) {
             Data *d;
             // The sizes 16, 64 and 256 already have buckets and are multiples of 8, so they add
             // none. The 65th distinct size is 520, on the last pass.
             for (int i = 1; i <= 65; i++)
                 SGetSBuf(0, p, &d, Size(i * 8));
         }},
        {"unknown region at creation", 27,
         [](Pool) {
             Pool q;
             SGetSMem(2, 1, &q);
         }},
    };
    for (const Fatal &f : fatal)
        EXPECT_EXIT(f.fn(p), ::testing::ExitedWithCode(f.code), "") << f.name;
}

TEST_F(Rt, PostLayout)
{
    Pst p = {};
    p.dstProcId = 0x0102;
    p.srcEnt = 0x2f;
    p.selector = 1;
    const U8 *b = reinterpret_cast<const U8 *>(&p);
    // The low byte of 0x0102 comes first, as on a little-endian host; the offsets pin the layout
    // of the structure.
    EXPECT_EQ(b[0], 0x02);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ(b[6], 0x2f);
    EXPECT_EQ(b[13], 1);
}

TEST_F(Rt, FatalExitsCarryTheCodeInTheLowByte)
{
    struct Case {
        const char *name;
        void (*fn)();
        // An exit status keeps eight bits: 31609 arrives as 121, and 0x1234 as 0x34.
        int status;
        const char *text;
    } cases[] = {
        {"SError", [] { SError(31609, 4); }, 31609 & 0xff, "SError: called Seq 31609, Reason 4"},
        {"SLogError", [] { SLogError(0x2f, 0, 0, "f.c", 12, 0, 0, 0, "bad"); }, 9, ""},
        {"SDeregTmr", [] { SDeregTmr(); }, 31, ""},
        {"SPstTsk", [] { SPstTsk(nullptr, nullptr); }, 21, ""},
        {"SRandom", [] { SRandom(); }, 1, ""},
        {"SCompressMsg", [] { SCompressMsg(nullptr); }, 1, ""},
        {"SysExit", [] { SysExit(0x1234); }, 0x34, ""},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(c.status), "") << c.name;
}

TEST(RtHandles, StaleAndForeignHandlesResolveToNothing)
{
    int a, b;
    U32 ha = SHdlAlloc(&a, 1);
    EXPECT_NE(ha, 0u);
    EXPECT_EQ(SHdlGet(ha, 1), &a);
    // The number given at allocation must match at lookup; another one yields null even for a live
    // handle.
    EXPECT_EQ(SHdlGet(ha, 2), nullptr);
    SHdlFree(ha);
    EXPECT_EQ(SHdlGet(ha, 1), nullptr);
    U32 hb = SHdlAlloc(&b, 1); // reuses the slot with a new generation
    EXPECT_NE(hb, ha);
    EXPECT_EQ(SHdlGet(ha, 1), nullptr);
    EXPECT_EQ(SHdlGet(hb, 1), &b);
    EXPECT_EQ(SHdlGet(0, 1), nullptr);
    // A value no allocation returned here must give null, not index past the table.
    EXPECT_EQ(SHdlGet(0xFFFFFFFFu, 1), nullptr);
}

} // namespace
