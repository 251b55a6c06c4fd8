// Clock and timeouts: lbolt in ticks of 10 ms, virtual (moved by the host or
// a test) or following the monotonic clock. Host scheduler thread only.
#include "kddi_impl.h"

#include <ctime>
#include <map>

// Pending timeouts sit in a map ordered by absolute due tick, with a second map from id to the
// entry, so the two must change together. Arming, cancelling and running first refresh lbolt,
// which on the virtual clock leaves it as it is. An entry leaves both maps before its callback
// runs, so the callback may arm or cancel freely.
volatile clock_t_k lbolt;

namespace
{
struct tmo {
    timeout_id_t id;
    void (*fn)(void *);
    void *arg;
};
int virtual_clock = 1;
long long start_ns;
timeout_id_t next_id = 1;
std::multimap<clock_t_k, tmo> timers; // by due tick, in order of arming
std::map<timeout_id_t, decltype(timers)::iterator> by_id;

long long now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
} // namespace

extern "C" void ddi_clock_init(int virt)
{
    virtual_clock = virt;
    start_ns = now_ns();
    lbolt = 0;
}

extern "C" void ddi_clock_update(void)
{
    if (!virtual_clock)
        lbolt = clock_t_k((now_ns() - start_ns) / 10000000LL);
}

extern "C" timeout_id_t timeout(void (*fn)(void *), void *arg, clock_t_k ticks)
{
    ddi_clock_update();
    if (ticks < 0)
        ticks = 0;
    timeout_id_t id;
    // An id that is still pending is passed over, so untimeout cannot hit the wrong entry.
    do {
        id = next_id++;
        if (next_id <= 0)
            next_id = 1;
    } while (by_id.count(id));
    auto it = timers.emplace(lbolt + ticks, tmo{id, fn, arg});
    by_id[id] = it;
    return id;
}

extern "C" clock_t_k untimeout(timeout_id_t id)
{
    auto f = by_id.find(id);
    if (f == by_id.end())
        return -1;
    ddi_clock_update();
    // Read before the erase, which invalidates the iterator. An overdue entry gives 0; -1 means an
    // unknown id.
    clock_t_k left = f->second->first - lbolt;
    timers.erase(f->second);
    by_id.erase(f);
    return left > 0 ? left : 0;
}

extern "C" int ddi_run_timers(void)
{
    ddi_clock_update();
    int n = 0;
    // A timeout of 0 ticks armed by a callback is run in this same pass.
    while (!timers.empty() && timers.begin()->first <= lbolt) {
        tmo t = timers.begin()->second;
        by_id.erase(t.id);
        timers.erase(timers.begin());
        ddi_proc_enter();
        t.fn(t.arg); // may arm or cancel others
        ddi_proc_exit();
        n++;
    }
    return n;
}

extern "C" long ddi_next_timer_ms(void)
{
    if (timers.empty())
        return -1;
    if (virtual_clock)
        return -1;
    ddi_clock_update();
    clock_t_k d = timers.begin()->first - lbolt;
    return d > 0 ? long(d) * 10 : 0;
}

/* lbolt := t (t >= lbolt); the real clock keeps counting from there */
static void clock_set(clock_t_k t)
{
    if (t <= lbolt)
        return;
    // Going from tick 3 to 8 moves the start back 50 ms, so the next update reads at least 8.
    if (!virtual_clock)
        start_ns -= (long long)(t - lbolt) * 10000000LL;
    lbolt = t;
}

extern "C" void ddi_clock_advance(clock_t_k ticks, void (*between)(void))
{
    ddi_clock_update();
    clock_t_k target = lbolt + (ticks > 0 ? ticks : 0);
    // Stepping from one due tick to the next lets timeouts armed on the way fire too, if due by
    // target.
    for (;;) {
        if (between)
            between();
        ddi_clock_update();
        if (timers.empty() || timers.begin()->first > target)
            break;
        clock_set(timers.begin()->first);
        tmo t = timers.begin()->second;
        by_id.erase(t.id);
        timers.erase(timers.begin());
        ddi_proc_enter();
        t.fn(t.arg);
        ddi_proc_exit();
    }
    clock_set(target);
}

extern "C" void ddi_reset_timers(void)
{
    timers.clear();
    by_id.clear();
    next_id = 1;
}

extern "C" clock_t_k drv_usectohz(clock_t_k usec)
{
    if (usec <= 0)
        return 0;
    // With hz at 100, 10001 gives (10001 + 9999) / 10000 = 2.
    return (usec + (1000000 / hz) - 1) / (1000000 / hz); // rounds up
}

