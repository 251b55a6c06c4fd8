// Containers, allocator and one-shot timers.
#include "ime_fixture.h"

namespace
{

TEST_F(ImeTest, DictAndMap)
{
    configure(1);
    Dict *d = DictNewDict();
    ASSERT_TRUE(d);
    for (U32 k : {5u, 1u, 9u, 3u})
        EXPECT_EQ(DictAdd(d, k, k * 10), 0);
    U32 v;
    EXPECT_EQ(DictAdd(d, 5, 99), 1) << "existing key";
    EXPECT_EQ(DictAtKey(d, 5, &v), 0);
    EXPECT_EQ(v, 50u) << "value unchanged";
    U32 k;
    std::vector<U32> order;
    for (S16 r = DictGetFirstKey(d, &k); r == 0; r = DictGetNextKey(d, k, &k))
        order.push_back(k);
    EXPECT_EQ(order, (std::vector<U32>{1, 3, 5, 9}));
    EXPECT_EQ(DictGetNextKey(d, 9, &k), 1) << "last key";
    EXPECT_EQ(DictGetNextKey(d, 4, &k), 1) << "absent key";
    // This lookup parks the cursor on the entry about to be removed, so the removal has to move
    // it. The lookups of 1, 3 and 9 then cover keys on both sides of the gap.
    DictAtKey(d, 5, &v); /* cursor on 5 */
    EXPECT_EQ(DictRemove(d, 5, &v), 0);
    for (U32 x : {1u, 3u, 9u})
        EXPECT_EQ(DictAtKey(d, x, &v), 0) << "found from the moved cursor: " << x;
    EXPECT_EQ(DictRemove(d, 5, &v), 1);
    EXPECT_EQ(DictDeleteDict(d), 1) << "not empty";
    EXPECT_EQ(DictClearAndDelete(d), 0);
    Dict *e = DictNewDict();
    EXPECT_EQ(DictRemove(e, 1, &v), 2) << "empty";
    DictDeleteDict(e);

    Map *m = MapNewMap();
    EXPECT_EQ(MapAddKeyPair(m, 1, 100), 0);
    // Pairs are one to one, so reusing either half returns 1. The refused add leaves key 2 unused,
    // which is why pairing 2 with 50 succeeds afterwards.
    EXPECT_EQ(MapAddKeyPair(m, 2, 100), 1) << "second key already used";
    EXPECT_EQ(MapAddKeyPair(m, 1, 200), 1);
    EXPECT_EQ(MapAddKeyPair(m, 2, 50), 0);
    EXPECT_EQ(MapAtKey2(m, 50, &k), 0);
    EXPECT_EQ(k, 2u);
    // The second keys have an order of their own: 50 comes first although 100 was added earlier.
    EXPECT_EQ(MapGetFirstKey2(m, &k), 0);
    EXPECT_EQ(k, 50u);
    MapClearAndDelete(m);
}

TEST_F(ImeTest, QueueAndAllocator)
{
    configure(1);
    IQueue *q = QueueNewQueue();
    QueueAdd(q, 7);
    QueueAdd(q, 8);
    U32 v;
    EXPECT_EQ(QueueDeleteQueue(q), 1) << "not empty";
    EXPECT_EQ(QueueRemove(q, &v), 0);
    EXPECT_EQ(v, 7u);
    // Static storage lets the lambda reach the vector without a capture.
    static std::vector<U32> released;
    QueueClear(q, [](U32 x) { released.push_back(x); });
    EXPECT_EQ(released, std::vector<U32>{8});
    EXPECT_EQ(QueueRemove(q, &v), 2);
    EXPECT_EQ(QueueDeleteQueue(q), 0);

    EXPECT_EQ(MemMalloc(0), nullptr);
    // The bins are compared with a starting count, as blocks from configure may already be in
    // them.
    U32 c0 = MemStatsBins[0], c1 = MemStatsBins[1];
    void *a = MemMalloc(5), *b = MemMalloc(9);
    EXPECT_EQ(MemStatsBins[0], c0 + 1) << "5 bytes: class 0";
    EXPECT_EQ(MemStatsBins[1], c1 + 1) << "9 bytes: class 1";
    MemFree(a);
    MemFree(b);
    MemFree(nullptr);
    EXPECT_EQ(MemStatsBins[0], c0);
    U8 x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 3, 5};
    EXPECT_EQ(MemCompare(x, y, 0), 0);
    EXPECT_EQ(MemCompare(x, y, 3), 0);
    EXPECT_EQ(MemCompare(x, y, 4), 1);
    // The source comes first: octets 1, 2, 3 move one place up, giving 1, 1, 2, 3. A plain
    // ascending octet copy would overwrite its own source and leave 1 in x[3].
    MemCopy(x, x + 1, 3); /* overlapping */
    EXPECT_EQ(x[3], 3);
}

std::vector<std::pair<U32, int>> fired;
int nowTick;
U32 restartHandle;
void onFire(U32 arg) { fired.push_back({arg, nowTick}); }
// Starts a timer from inside an expiry, with the next argument, so the test also covers a start
// made while the tick is running.
void onRestart(U32 arg)
{
    fired.push_back({arg, nowTick});
    TimerStart(onFire, arg + 1, 300, &restartHandle);
}

TEST_F(ImeTest, TimersStageAndFire)
{
    configure(1);
    fired.clear();
    U32 h50, h150, h0, hs, hr;
    ASSERT_EQ(TimerStart(onFire, 1, 50, &h50), 1);
    ASSERT_EQ(TimerStart(onFire, 2, 150, &h150), 1);
    ASSERT_EQ(TimerStart(onFire, 3, 0, &h0), 1);
    ASSERT_EQ(TimerStart(onFire, 4, 500, &hs), 1);
    ASSERT_EQ(TimerStart(onRestart, 10, 200, &hr), 1);
    EXPECT_EQ(h150, h50 + 1) << "handles count up";
    EXPECT_EQ(TimerStop(hs), 1);
    EXPECT_EQ(TimerStop(hs), 0) << "already stopped";
    // The callbacks read nowTick, so the loop counts in the global. Delays round up to 100 ms
    // ticks: 150 and 200 ms both end on tick 3. The restart made there for 300 ms counts ticks 4,
    // 5 and 6. Eight ticks also outlast the stopped 500 ms timer.
    for (nowTick = 1; nowTick <= 8; nowTick++)
        TimerTick();
    /* staged at the first tick, counted from the second */
    std::vector<std::pair<U32, int>> want = {{1, 2}, {3, 2}, {2, 3}, {10, 3}, {11, 6}};
    EXPECT_EQ(fired, want);
    EXPECT_EQ(TimerStop(hr), 0) << "fired";
}

} // namespace
