/*
 * Timers, tasks, the scheduler loop, time services and the unsupported
 * services. The SIGALRM handler only counts a due tick and wakes the loop
 * through a pipe; countdowns and the run queue belong to the loop.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "rt_int.h"

// Runs periodic timers and idle tasks from one loop and offers time and name helpers. The signal
// handler adds to gTicksDue and writes a byte to the pipe; applyDueTicks turns the count into
// STmrTick calls, which move expired timers to the run queue, and SRunDueTmrs calls them and
// starts their next period. Idle tasks follow in the order they were registered. Ticks are applied
// before due timers run, and callbacks run outside the signal handler.
struct STmrEnt {
    STmrEnt *runLink; /* run queue */
    STmrEnt *next;    /* timer list, newest first */
    Ent ent;
    Inst inst;
    bool queued;
    PTMR fn;
    U32 period;
    U32 countdown;
};

struct STskEnt {
    STskEnt *next;
    Ent ent;
    Inst inst;
    U16 type;
    U16 prior;
    PTSK fn;
    U32 zero;
};

static STmrEnt *gTmrs;
static STmrEnt *gRunHead, *gRunTail;
static STskEnt *gTsks, *gTskTail;
static unsigned gTskGen; /* counts the frees of the task list */
// Cleared by STmrUseRealClock to make the next SRegTmr go through startTmrSig again.
static bool gTmrStarted;
static bool gRealClock = true;
static int gTickPipe[2] = {-1, -1};
static int gIdleFd = -1;
static std::atomic<int> gTicksDue{0};
// The handler can interrupt the loop in the middle of an access; a lock inside the atomic could
// then deadlock.
static_assert(std::atomic<int>::is_always_lock_free);

static void alrmHandler(int)
{
    // The write may change errno under the code that was interrupted.
    int saved = errno;
    // The count is the record of the tick and the byte only wakes poll, so a byte lost to a full
    // pipe loses no tick.
    gTicksDue.fetch_add(1, std::memory_order_relaxed);
    if (gTickPipe[1] >= 0) {
        char c = 0;
        (void)!write(gTickPipe[1], &c, 1);
    }
    errno = saved;
}

static bool gRealStarted;

/* Switching the real clock on makes the next registration start it. */
void STmrUseRealClock(int on)
{
    gRealClock = on != 0;
    if (gRealClock && !gRealStarted)
        gTmrStarted = false;
}

static void startTmrSig()
{
    gTmrStarted = true;
    gRunHead = gRunTail = nullptr;
    // Without the real clock no signal is set up, and time advances through direct calls to
    // STmrTick.
    if (!gRealClock)
        return;
    gRealStarted = true;
    if (gTickPipe[0] < 0 && pipe(gTickPipe) == 0) {
        for (int fd : gTickPipe) {
            // The write end must not block inside the handler, and the read end must not block
            // when applyDueTicks has emptied it.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    // Until the handler is in place, a SIGALRM would end the process by its default action.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = alrmHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval it;
    it.it_interval.tv_sec = 0;
    it.it_interval.tv_usec = TICK_USEC;
    // The first tick comes after one full interval; a zero value here would leave the timer off.
    it.it_value = it.it_interval;
    int r = setitimer(ITIMER_REAL, &it, nullptr);
    if (r != 0) {
        char t[64];
        snprintf(t, sizeof t, "****** setitimer returned %d\n", r);
        SPrint(t);
        SLog("SRegTmr: setitimer failed: %s\n", strerror(errno));
    }
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

S16 SRegTmr(Ent ent, Inst inst, S16 period, PTMR tmrFnct)
{
    if (!gTmrStarted)
        startTmrSig();
    // A period of 0 leaves the countdown at 0, which STmrTick skips, so such a timer stays idle.
    U32 p = period < 0 ? 0 : U32(period);
    // A known ent and inst pair is armed anew in its own record, so the list holds one record per
    // pair.
    for (STmrEnt *t = gTmrs; t; t = t->next)
        if (t->ent == ent && t->inst == inst) {
            t->period = p;
            t->countdown = p;
            return ROK;
        }
    // The memory arrives zeroed, so queued starts false and runLink null.
    STmrEnt *t = static_cast<STmrEnt *>(osMemAlloc(sizeof(STmrEnt)));
    if (!t)
        return ROUTRES;
    t->ent = ent;
    t->inst = inst;
    t->fn = tmrFnct;
    t->period = p;
    t->countdown = p;
    t->next = gTmrs;
    gTmrs = t;
    return ROK;
}

void STmrTick(void)
{
    /* Drop re-armed records from the run queue. */
    STmrEnt **pp = &gRunHead, *prev = nullptr;
    while (*pp) {
        STmrEnt *t = *pp;
        // A record armed again while it waited has a fresh countdown and must not run for the old
        // one.
        if (t->countdown != 0) {
            *pp = t->runLink;
            t->runLink = nullptr;
            t->queued = false;
        } else {
            prev = t;
            pp = &t->runLink;
        }
    }
    // The last record kept, or null when the queue is empty, becomes the tail for the appends
    // below.
    gRunTail = prev;
    for (STmrEnt *t = gTmrs; t; t = t->next) {
        // Zero means idle, or expired and waiting to run; counting down from it would wrap around.
        if (t->countdown == 0)
            continue;
        // A countdown of 3 goes to 2, 1 and 0, so the timer is queued on the third tick. Timers
        // due on the same tick are queued newest first.
        if (--t->countdown == 0 && !t->queued) {
            t->runLink = nullptr;
            t->queued = true;
            if (gRunTail)
                gRunTail->runLink = t;
            else
                gRunHead = t;
            gRunTail = t;
        }
    }
}

void SRunDueTmrs(void)
{
    while (gRunHead) {
        STmrEnt *t = gRunHead;
        gRunHead = t->runLink;
        if (!gRunHead)
            gRunTail = nullptr;
        t->runLink = nullptr;
        t->queued = false;
        if (t->fn)
            t->fn();
        // The next period starts after the callback. It uses the period as it is now, so a
        // callback may change it through SRegTmr.
        t->countdown = t->period;
    }
}

S16 SRegTsk(Ent ent, Inst inst, U16 tskType, U16 prior, PTSK tskFnct)
{
    STskEnt *k = static_cast<STskEnt *>(osMemAlloc(sizeof(STskEnt)));
    if (!k)
        return ROUTRES;
    k->ent = ent;
    k->inst = inst;
    // callIdleTasks calls TSK_TYPE_IDLE records and passes over other types.
    k->type = tskType;
    k->prior = prior;
    k->fn = tskFnct;
    if (gTskTail)
        gTskTail->next = k;
    else
        gTsks = k;
    gTskTail = k;
    return ROK;
}

S16 SRegInit(Ent ent, Inst inst, PAIFS16 initFnct)
{
    // Runs at once, inside the registration call.
    if (initFnct)
        initFnct(ent, inst, 0, 1);
    return ROK;
}

void SSetIdleFd(int fd) { gIdleFd = fd; }

// Good for one pass: the next waitForWork clears it and returns without blocking.
static bool gIdleBusy;
void SIdleBusy(void) { gIdleBusy = true; }

void rtFreeTimersTasks()
{
    while (gTmrs) {
        STmrEnt *t = gTmrs;
        gTmrs = t->next;
        osMemFree(t, sizeof *t);
    }
    // Tells a callIdleTasks walk in progress that its saved next pointer is no longer valid.
    gTskGen++;
    while (gTsks) {
        STskEnt *k = gTsks;
        gTsks = k->next;
        osMemFree(k, sizeof *k);
    }
    gTskTail = nullptr;
    // The run queue links the timer records just freed.
    gRunHead = gRunTail = nullptr;
}

static void applyDueTicks()
{
    if (gTickPipe[0] >= 0) {
        char buf[64];
        // Emptied before the count is taken: a tick that lands in between is applied now, and its
        // byte merely causes one extra wake-up.
        while (read(gTickPipe[0], buf, sizeof buf) > 0) {
        }
    }
    int n = gTicksDue.exchange(0, std::memory_order_relaxed);
    // Late ticks do not pile up runs: with 5 due and a period of 2, the timer expires on the
    // second, ignores the other three and runs once.
    while (n-- > 0)
        STmrTick();
}

/* A task may free and rebuild the task list (global restart): the walk
 * stops when the list's generation changes under it. */
static void callIdleTasks()
{
    unsigned gen = gTskGen;
    for (STskEnt *k = gTsks; k && gen == gTskGen;) {
        // Read before the call, since the task may free its own record; the loop tests the
        // generation before it uses the pointer.
        STskEnt *next = k->next;
        if (k->type == TSK_TYPE_IDLE && k->fn)
            k->fn(nullptr, nullptr, k->ent, k->inst, nullptr);
        k = next;
    }
}

// One round of the loop without waiting, for callers that drive the scheduler themselves.
void SRunOnePass(void)
{
    applyDueTicks();
    SRunDueTmrs();
    callIdleTasks();
}

/* Blocks until a tick is due or the idle descriptor is readable. */
static void waitForWork()
{
    if (gIdleBusy) {
        gIdleBusy = false;
        return;
    }
    // A tick that arrives after this test has put a byte in the pipe, so poll returns at once
    // instead of missing it.
    if (gTicksDue.load(std::memory_order_relaxed) || gRunHead)
        return;
    struct pollfd pf[2];
    int n = 0;
    if (gTickPipe[0] >= 0)
        pf[n++] = {gTickPipe[0], POLLIN, 0};
    if (gIdleFd >= 0)
        pf[n++] = {gIdleFd, POLLIN, 0};
    // With nothing to watch, poll without a timeout could sleep until some signal arrived.
    if (n == 0)
        return;
    (void)poll(pf, nfds_t(n), -1);
}

void SRegIdleLoop(void)
{
    for (;;) {
        // Work already due runs before the loop blocks; the second round handles what ended the
        // wait.
        applyDueTicks();
        SRunDueTmrs();
        waitForWork();
        applyDueTicks();
        SRunDueTmrs();
        callIdleTasks();
    }
}

// Holds do not nest: one release undoes several. SIGALRM is not queued, so many intervals during a
// hold deliver a single tick.
void SHoldTmrSig(int hold)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

/* ---- time ---- */
S16 SGetSysTime(Ticks *ticks)
{
    // The result is in tenths of a second cut to 32 bits: 12.345678 s gives 120 + 3 = 123.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *ticks = U32(tv.tv_sec * 10 + tv.tv_usec / 100000);
    return ROK;
}

static void nowLocal(struct tm *tm, long *usec)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t s = tv.tv_sec;
    localtime_r(&s, tm);
    *usec = tv.tv_usec;
}

S16 SGetDateTime(DateTime *dt)
{
    // The year counts from 1900, so 2024 is stored as 124, and the last field is tenths of a
    // second, 0 to 9.
    struct tm tm;
    long us;
    nowLocal(&tm, &us);
    *dt = DateTime{U8(tm.tm_mon + 1), U8(tm.tm_mday), U8(tm.tm_year), U8(tm.tm_hour),
                   U8(tm.tm_min),     U8(tm.tm_sec),  U8(us / 100000)};
    return ROK;
}

S16 SGetNewDateTime(DateTimeUs *dt)
{
    struct tm tm;
    long us;
    nowLocal(&tm, &us);
    memset(dt, 0, sizeof *dt);
    dt->month = U8(tm.tm_mon + 1);
    dt->day = U8(tm.tm_mday);
    dt->year = U8(tm.tm_year);
    dt->hour = U8(tm.tm_hour);
    dt->min = U8(tm.tm_min);
    dt->sec = U8(tm.tm_sec);
    dt->usec = U32(us);
    return ROK;
}

// Shared by successive calls, so a returned stamp lasts until the next one is made.
static char gStamp[64];

const char *fmtTimeStamp(int hour, int min, int sec, long usec, int month, int day, int year)
{
    snprintf(gStamp, sizeof gStamp, "%02d:%02d:%02d.%06d %d/%d/%d", hour, min, sec, int(usec), month, day, year);
    return gStamp;
}

const char *getTimeStampString(void)
{
    struct tm tm;
    long us;
    nowLocal(&tm, &us);
    return fmtTimeStamp(tm.tm_hour, tm.tm_min, tm.tm_sec, us, tm.tm_mon + 1, tm.tm_mday, tm.tm_year);
}

const char *SEntName(Ent ent)
{
    // Holds the text for unknown codes, which the next unknown code overwrites.
    static char unk[24];
    switch (ent) {
    case 0x01:
        return "MOS";
    case 0x0b:
        return "App Layer";
    case 0x0e:
        return "Stack Mgr";
    case 0x10:
        return "Layer 4";
    case 0x29:
        return "M6";
    case 0x2d:
        return "ATM";
    case 0x2e:
        return "CPCS";
    case 0x2f:
        return "QSAAL";
    case 0x30:
        return "Q93B";
    case 0x31:
        return "UME";
    default:
        snprintf(unk, sizeof unk, "Unknown 0x%x", ent);
        return unk;
    }
}

/* ---- trivial and unsupported services ---- */
S16 SExitTsk(void) { return ROK; }
S16 SSetIntPend(void) { return ROK; }
S16 SFndProcId(void) { return 0; }
void SSetProcId(ProcId) {}
S16 SExitInt(void)
{
    SPrint("SExitInt: Called\n");
    return ROK;
}
void SDeregTmr(void)
{
    SPrint("SDeregTmr TBD\n");
    SError(31, 0);
}
void SPstTsk(Pst *, Buffer *) { SError(21, 0); }

// The name is turned into text: SRandom prints "SRandom: Called" and exits with status 1, without
// going through SError.
#define UNSUPPORTED(name)                                                                                              \
    void name(void)                                                                                                    \
    {                                                                                                                  \
        SPrint(#name ": Called\n");                                                                                    \
        exit(1);                                                                                                       \
    }
UNSUPPORTED(SRegPTsk)
UNSUPPORTED(SDeregInitTskTmr)
UNSUPPORTED(SHoldInt)
UNSUPPORTED(SRelInt)
UNSUPPORTED(SEnbInt)
UNSUPPORTED(SDisInt)
UNSUPPORTED(SGetVect)
UNSUPPORTED(SPutVect)
UNSUPPORTED(SGetEntInst)
UNSUPPORTED(SSetEntInst)
UNSUPPORTED(SSetDateTime)
UNSUPPORTED(SRandom)
