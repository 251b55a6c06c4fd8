// Start-up and shutdown of the kernel host and its scheduler: the run list of
// service procedures, timeouts, periodic host jobs and the poll loop over the
// device sockets. Everything runs on the thread that calls host_run.
#include "host_impl.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Runs the kernel host on one thread: host_init prepares the services, host_run loops until
// host_stop, and host_shutdown tears everything down. Each pass of the loop drains service
// procedures and timeouts, works out how long it may sleep, polls the wake pipe, the device
// sockets and the watched descriptors, then runs their handlers and the due jobs. host_every and
// the two host_watch calls fill the lists that the loop reads and shutdown clears. The wake pipe
// lets host_stop end a sleeping poll.
struct every_job {
    int period_ms;
    long long due_ms;
    void (*fn)(void *);
    void *arg;
};
int initialised;
volatile sig_atomic_t stop_asked; // set by host_stop, even before host_run starts
int wake_pipe[2] = {-1, -1};
std::vector<every_job> jobs;
struct watch_src {
    int (*fill)(int *, int);
    void (*ready)(void *);
    void *arg;
    short events;
};
std::vector<watch_src> watches;

// Monotonic, so setting the system date does not shift the job periods.
long long mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Leaves timeouts alone, so host_clock_advance can pass it as the callback while the clock moves.
// A reap that destroyed something starts another round.
void run_queues_only()
{
    do {
        while (ddi_run_queues() > 0)
            serve_flush_all();
        serve_flush_all();
    } while (stream_reap() > 0); // a close procedure may have enabled queues
}
} // namespace

extern "C" int host_init(const struct host_config *cfg)
{
    if (initialised)
        return EBUSY;
    host_config c{};
    if (cfg)
        c = *cfg;
    ddi_set_root(c.root);
    ddi_clock_init(c.virtual_clock);
    ddi_set_foreground(c.foreground);
    ddi_set_node_hooks(serve_node_created, serve_node_removed);
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    if (c.serve_sockets) {
        int rc = serve_init(ddi_root());
        if (rc != 0) {
            close(wake_pipe[0]);
            close(wake_pipe[1]);
            // The -1 keeps a later host_stop from writing to a closed descriptor.
            wake_pipe[0] = wake_pipe[1] = -1;
            return rc;
        }
    }
    host_every(
        1000, [](void *) { ddi_log_flush(); }, nullptr); // counts of repeated warnings
    stop_asked = 0;
    initialised = 1;
    return 0;
}

extern "C" void host_shutdown(void)
{
    if (!initialised)
        return;
    serve_shutdown(); // closes every served stream
    // Streams still open: upper streams first, then the ones linked below.
    // A destroy may take linked streams with it: each is looked up by token.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint64_t> tokens;
        for (hstream *s : stream_all())
            tokens.push_back(s->token);
        // The first pass takes streams with muxid 0, the second whatever is left. An upper stream
        // with muxid 0 thus goes before a lower one with muxid 3, which may already be gone by
        // then.
        for (uint64_t t : tokens)
            if (hstream *s = stream_by_token(t); s && (pass == 1 || s->muxid == 0))
                stream_destroy(s);
    }
    ddi_set_node_hooks(nullptr, nullptr);
    ddi_reset();
    jobs.clear();
    watches.clear();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    stop_asked = 0;
    initialised = 0;
}

extern "C" void host_run_pending(void)
{
    for (;;) {
        run_queues_only();
        // A timeout can enable a queue, so the loop ends only when no timer ran and no queue is
        // pending.
        if (ddi_run_timers() == 0 && !ddi_queues_pending())
            break;
    }
}

extern "C" void host_clock_advance(clock_t_k ticks)
{
    ddi_clock_advance(ticks, run_queues_only);
    host_run_pending();
}

extern "C" void host_every(int period_ms, void (*fn)(void *), void *arg)
{
    if (period_ms <= 0 || !fn)
        return;
    jobs.push_back(every_job{period_ms, mono_ms() + period_ms, fn, arg});
}

extern "C" void host_watch(int (*fill)(int *fds, int max), void (*ready)(void *), void *arg)
{
    if (fill && ready)
        watches.push_back(watch_src{fill, ready, arg, POLLIN});
}

extern "C" void host_watch_out(int (*fill)(int *fds, int max), void (*ready)(void *), void *arg)
{
    if (fill && ready)
        watches.push_back(watch_src{fill, ready, arg, POLLOUT});
}

extern "C" void host_stop(void)
{
    // The flag is set before the write, so the loop woken by the byte sees it. A full pipe loses
    // nothing, as its unread bytes already wake poll.
    stop_asked = 1;
    if (wake_pipe[1] >= 0) {
        char c = 0;
        ssize_t r = write(wake_pipe[1], &c, 1); // async-signal-safe
        (void)r;
    }
}

extern "C" const char *host_log_path(void) { return ddi_log_path(); }

extern "C" int host_log_open(void) { return ddi_log_open(); }

extern "C" int host_run(void)
{
    if (!initialised)
        return EINVAL;
    std::vector<pollfd> fds;
    std::vector<void *> who;
    while (!stop_asked) {
        host_run_pending();
        long long now = mono_ms();
        long wait = ddi_next_timer_ms();
        for (every_job &j : jobs) {
            // An overdue job gives 0, so poll returns at once. A negative wait means no timer is
            // set. With a timer in 400 ms and a job in 250 ms, wait becomes 250.
            long d = j.due_ms > now ? long(j.due_ms - now) : 0;
            if (wait < 0 || d < wait)
                wait = d;
        }
        fds.clear();
        who.clear();
        fds.push_back(pollfd{wake_pipe[0], POLLIN, 0});
        who.push_back(nullptr);
        serve_pollfds(fds, who);
        size_t first_watch = fds.size();
        // Maps each descriptor from first_watch onwards to its watch. With the wake pipe and three
        // socket entries first_watch is 4, so fds[5] belongs to the watch in watch_of[1].
        std::vector<size_t> watch_of;
        for (size_t w = 0; w < watches.size(); ++w) {
            int wfds[16];
            int k = watches[w].fill(wfds, 16);
            for (int i = 0; i < k && i < 16; ++i) {
                fds.push_back(pollfd{wfds[i], watches[w].events, 0});
                watch_of.push_back(w);
            }
        }
        int n = poll(fds.data(), fds.size(), wait < 0 ? -1 : int(wait));
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0) {
            if (fds[0].revents) {
                char buf[64];
                while (read(wake_pipe[0], buf, sizeof buf) > 0) {
                }
            }
            for (size_t i = 1; i < first_watch; ++i)
                if (fds[i].revents)
                    serve_handle(who[i], fds[i].revents);
            // A watch with several ready descriptors gets one ready call per pass.
            std::vector<char> fired(watches.size(), 0);
            for (size_t i = first_watch; i < fds.size(); ++i)
                if (fds[i].revents && !fired[watch_of[i - first_watch]]) {
                    fired[watch_of[i - first_watch]] = 1;
                    ddi_proc_enter();
                    watches[watch_of[i - first_watch]].ready(watches[watch_of[i - first_watch]].arg);
                    ddi_proc_exit();
                }
        }
        now = mono_ms();
        // Goes by index because a job may call host_every, which can reallocate the vector.
        for (size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].due_ms <= now) {
                // Counts from now, so missed periods are not made up: a 1000 ms job due at 5000
                // but reached at 7300 is next due at 8300.
                jobs[i].due_ms = now + jobs[i].period_ms;
                ddi_proc_enter();
                jobs[i].fn(jobs[i].arg);
                ddi_proc_exit();
            }
    }
    host_run_pending();
    // Cleared so that host_run can be called again.
    stop_asked = 0;
    return 0;
}
