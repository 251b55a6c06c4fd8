// Timers and the scheduler: virtual ticks for the countdown rules, and the
// real 100 ms clock while the loop waits on a silent descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "sigrt.h"

namespace
{

int fires[4];
S16 tmr0() { return ++fires[0], 0; }
S16 tmr1() { return ++fires[1], 0; }
S16 tmr2() { return ++fires[2], 0; }
int tasks[2];
S16 idle(Pst *, Buffer *, Ent e, Inst, void *) { return ++tasks[e == 0x10 ? 0 : 1], 0; }

TEST(RtTmr, CountdownsInVirtualTime)
{
    STmrUseRealClock(0);
    SysReInit();
    memset(fires, 0, sizeof fires);
    SRegTmr(1, 0, 1, tmr0); // every tick
    SRegTmr(2, 0, 0, tmr1); // never
    SRegTmr(3, 0, 3, tmr2); // every third tick
    SRegTsk(0x10, 0, TSK_TYPE_IDLE, 0, idle);
    SRegTsk(0x11, 0, 1, 0, idle); // not an idle task: never called
    for (int i = 0; i < 9; i++) {
        STmrTick();
        SRunOnePass();
    }
    EXPECT_EQ(fires[0], 9);
    EXPECT_EQ(fires[1], 0);
    EXPECT_EQ(fires[2], 3);
    EXPECT_EQ(tasks[0], 9);
    EXPECT_EQ(tasks[1], 0);

    // Re-registration re-arms the first record: period 2 from now, no second timer.
    SRegTmr(1, 0, 2, tmr0);
    fires[0] = 0;
    for (int i = 0; i < 6; i++) {
        STmrTick();
        SRunDueTmrs();
    }
    EXPECT_EQ(fires[0], 3);

    // A timer due but re-armed before it ran is taken off the run queue.
    fires[2] = 0;
    SRegTmr(3, 0, 1, tmr2);
    STmrTick();             // due
    SRegTmr(3, 0, 5, tmr2); // re-armed while queued
    STmrTick();
    SRunDueTmrs();
    EXPECT_EQ(fires[2], 0);
    SysReInit();
}

TEST(RtTmr, TimeStampText)
{
    EXPECT_STREQ(fmtTimeStamp(11, 29, 43, 500000, 2, 19, 99), "11:29:43.500000 2/19/99");
    EXPECT_STREQ(SEntName(0x2f), "QSAAL");
    EXPECT_STREQ(SEntName(0x32), "Unknown 0x32");
    DateTime d;
    SGetDateTime(&d);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
}

int realFires;
struct timeval t0;
S16 countTen()
{
    if (++realFires == 10) {
        struct timeval t1;
        gettimeofday(&t1, nullptr);
        long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_usec - t0.tv_usec) / 1000;
        // Ten ticks of the interval timer cannot take less than ~0.9 s.
        _exit(ms >= 900 ? 0 : 3);
    }
    return 0;
}

TEST(RtTmr, HundredMsTimerFiresWhileTheLoopWaits)
{
    EXPECT_EXIT(
        {
            int sv[2];
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
            STmrUseRealClock(1);
            SysReInit();
            SysServInit();
            SSetIdleFd(sv[0]); // never readable
            gettimeofday(&t0, nullptr);
            SRegTmr(0x2f, 0, 1, countTen);
            SRegIdleLoop();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
