// Runtime benchmark: message buffer get/put and a post round trip per second,
// and the cost of one tick with 1000 registered timers.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sigrt.h"

static double secsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static int sink;
static S16 tmrFn() { return ++sink, 0; }

/* A post round trip: a primitive carries a post and a message to the layer
 * below, which answers with the message on a post back. */
static S16 lowerReq(Pst *pst, Buffer *m);
static S16 upperCfm(Pst *pst, Buffer *m)
{
    Data b;
    SRemPreMsg(&b, m);
    SPutMsg(m);
    return sink += b, 0;
}
static S16 lowerReq(Pst *pst, Buffer *m)
{
    Pst back = *pst;
    back.dstEnt = pst->srcEnt;
    back.srcEnt = pst->dstEnt;
    SAddPreMsg(1, m);
    return upperCfm(&back, m);
}

int main()
{
    STmrUseRealClock(0);
    SysServInit();
    const int N = 5000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; i++) {
        Buffer *b;
        SGetMsg(0, 0, &b);
        SAddPstMsg(Data(i), b);
        SPutMsg(b);
    }
    double s = secsSince(t0);
    printf("message buffer get/put: %.0f per second\n", N / s);

    Pst pst;
    memset(&pst, 0, sizeof pst);
    pst.srcEnt = 0x30;
    pst.dstEnt = 0x2f;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; i++) {
        Buffer *b;
        SGetMsg(0, 0, &b);
        SAddPstMsgMult(reinterpret_cast<const Data *>("0123456789abcdef"), 16, b);
        lowerReq(&pst, b);
    }
    s = secsSince(t0);
    printf("post round trip (get, 16-byte body, prepend, strip, put): %.0f per second\n", N / s);

    for (int i = 0; i < 1000; i++)
        SRegTmr(Ent(i & 0xff), Inst(i >> 8), S16(50 + i % 50), tmrFn);
    const int T = 100000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < T; i++) {
        STmrTick();
        SRunDueTmrs();
    }
    s = secsSince(t0);
    printf("tick with 1000 timers: %.2f us per tick (%d timer runs)\n", s / T * 1e6, sink);
    return 0;
}
