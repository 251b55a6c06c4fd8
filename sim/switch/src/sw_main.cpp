/*
 * atmswitch: options, the listening sockets, the poll loop with its 100 ms
 * tick, connection output queues, logging, detaching and the pid file.
 * One thread; no locks.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "atm_line.h"
#include "sw_core.h"
#include "log_limit.h"
#include "sysroot.h"

// Moves messages between connected hosts, control clients and the switch modules. main sets up
// ports, modules, configuration and capture, binds both sockets, then loops: write out packed
// records, poll, hand input to the line, control or ILMI code, run timers, remove dead
// connections. Output comes back through sw_conn_send and sw_conn_send_packed, which send at once
// or queue until poll reports room. A failed send only sets dead; the loop frees the connection at
// the end of a pass, so pointers and indexes hold until then.
std::vector<sw_port> sw_ports;
std::vector<sw_conn *> sw_conns;
int sw_verbose;

static volatile sig_atomic_t sw_stop;

// Monotonic, so setting the wall clock does not disturb ticks or hold times. 12 s and 345678901 ns
// give 12345.
uint64_t sw_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void sw_log(const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fprintf(stderr, "atmswitch: %s\n", msg);
    fflush(stderr);
}

static log_limit sw_limit; /* peers' repeated faults: a line and a count a second per source and kind */

static void sw_log_due(const std::vector<std::string> &due)
{
    for (const std::string &d : due)
        fputs(d.c_str(), stderr);
    if (!due.empty())
        fflush(stderr);
}

// fmt, not the finished text, goes to the limiter as the kind of fault, so differing arguments
// need not make it a new one. Lines due for earlier faults are printed before this one.
void sw_warn(const void *source, const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::string line = std::string("atmswitch: ") + msg + "\n";
    std::vector<std::string> due;
    int now = sw_limit.admit(source, fmt, line, (long long)sw_now_ms(), &due);
    sw_log_due(due);
    if (now) {
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
}

/* Sends one message now, or queues it behind earlier ones. */
static void sw_conn_put(sw_conn *c, std::vector<uint8_t> &&rec)
{
    if (c->outq.empty()) {
        ssize_t r = send(c->fd, rec.data(), rec.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0)
            return;
        // These three mean there is no room now, so the message is kept. After any other error the
        // connection is given up.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            c->dead = true;
            return;
        }
        // The clock starts when the queue goes from empty to waiting. Without this line an old
        // time would make sw_lines_held take a newly blocked host for a stalled one.
        c->out_ms = sw_now_ms();
    }
    c->outq.push_back(std::move(rec));
}

void sw_conn_flush_pack(sw_conn *c)
{
    if (c->packbuf.empty())
        return;
    std::vector<uint8_t> rec;
    rec.swap(c->packbuf);
    if (!c->dead)
        sw_conn_put(c, std::move(rec));
}

// a and b go out as one message; blen may be 0. With an empty queue sendmsg gathers them without a
// copy, otherwise they are copied, as the caller may reuse its memory. A full queue drops the new
// message, not the older ones.
void sw_conn_send(sw_conn *c, const void *a, size_t alen, const void *b, size_t blen)
{
    if (!c || c->dead)
        return;
    sw_conn_flush_pack(c); /* records keep their order */
    if (c->outq.empty()) {
        struct iovec iov[2] = {{const_cast<void *>(a), alen}, {const_cast<void *>(b), blen}};
        struct msghdr mh {
        };
        mh.msg_iov = iov;
        mh.msg_iovlen = blen ? 2 : 1;
        ssize_t r = sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            c->dead = true;
            return;
        }
    }
    if (c->outq.size() >= SW_OUTQ_MAX) {
        c->dropped++;
        return;
    }
    std::vector<uint8_t> rec(alen + blen);
    memcpy(rec.data(), a, alen);
    if (blen)
        memcpy(rec.data() + alen, b, blen);
    sw_conn_put(c, std::move(rec));
}

// Gathers records in packbuf if the connection has pack set. They leave when the next one would
// not fit, when sw_conn_send is called, or at the top of the next loop pass.
void sw_conn_send_packed(sw_conn *c, const void *a, size_t alen, const void *b, size_t blen)
{
    if (!c || c->dead)
        return;
    if (!c->pack) {
        sw_conn_send(c, a, alen, b, blen);
        return;
    }
    if (c->outq.size() >= SW_OUTQ_MAX) {
        c->dropped++;
        return;
    }
    // A record is never split: if 100 bytes are left and 120 come, the buffer goes out first and
    // the 120 start a new one.
    if (c->packbuf.size() + alen + blen > ATM_LINE_MAX_MSG)
        sw_conn_flush_pack(c);
    c->packbuf.insert(c->packbuf.end(), static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(a) + alen);
    if (blen)
        c->packbuf.insert(c->packbuf.end(), static_cast<const uint8_t *>(b), static_cast<const uint8_t *>(b) + blen);
}

// Called when poll reports room. A message is popped only after the kernel took it, so one that
// finds no room stays first. This socket type takes a message whole or not at all, so no offset is
// kept.
static void sw_conn_flush(sw_conn *c)
{
    while (!c->outq.empty() && !c->dead) {
        const std::vector<uint8_t> &rec = c->outq.front();
        ssize_t r = send(c->fd, rec.data(), rec.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
                c->dead = true;
            return;
        }
        c->outq.pop_front();
        c->out_ms = sw_now_ms();
    }
}

// True while a live line connection has SW_HOLD_MARK or more messages waiting and made progress
// less than SW_HOLD_MS ago. A host that takes nothing for longer stops counting, so it cannot hold
// up the others for good. now must not be earlier than out_ms, or the unsigned difference wraps.
bool sw_lines_held(uint64_t now)
{
    for (const sw_conn *c : sw_conns)
        if (c->kind == SW_CONN_LINE && !c->dead && c->outq.size() >= SW_HOLD_MARK && now - c->out_ms < SW_HOLD_MS)
            return true;
    return false;
}

/* Binds a SOCK_SEQPACKET socket at path, mode 0600; refuses to take over a live one. */
static int sw_listen(const std::string &path)
{
    struct sockaddr_un sa {
    };
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        sw_log("socket path %s is too long", path.c_str());
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    atm_mkparents(path.c_str());
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            sw_log("%s exists and is not a socket", path.c_str());
            return -1;
        }
        int probe = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // An accepted connect means a running switch. Otherwise the socket is taken for a leftover
        // and removed, since bind fails on a name that exists.
        if (probe >= 0 && connect(probe, (struct sockaddr *)&sa, sizeof sa) == 0) {
            close(probe);
            sw_log("%s: a switch is already listening", path.c_str());
            return -1;
        }
        if (probe >= 0)
            close(probe);
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // bind creates the name with the umask applied: 0777 without 077 is 0700, so group and others
    // are shut out from the start, and chmod then makes it 0600.
    mode_t old = umask(077);
    int rc = bind(fd, (struct sockaddr *)&sa, sizeof sa);
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
        sw_log("cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

/* Only the switch's own user (or root) may connect; the socket mode says the same. */
static bool sw_peer_ok(int fd)
{
    struct ucred cr;
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0)
        return false;
    return cr.uid == getuid() || cr.uid == 0;
}

static void sw_accept(int lfd, sw_conn_kind kind)
{
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!sw_peer_ok(fd)) {
        sw_log("connection from another user refused");
        close(fd);
        return;
    }
    sw_conn *c = new sw_conn;
    c->fd = fd;
    c->kind = kind;
    sw_conns.push_back(c);
}

// Only sets the flag. The signal also interrupts poll; one that lands just before poll is noticed
// after at most one tick.
static void sw_on_signal(int) { sw_stop = 1; }

static void sw_usage(FILE *f)
{
    fprintf(f, "usage: atmswitch [-f] [-v] [--socket PATH] [--control PATH] [--pcap FILE]\n"
               "                 [--config FILE] [--ports N] [--pidfile PATH] [--no-calls]\n"
               "                 [--ilmi-bridge PORT:UDPPORT]...\n");
}

/* An absolute path is resolved under the system root; sockets must be absolute. */
static std::string sw_resolve(const char *p) { return atm_path(std::string(p)); }

static void sw_write_pid(const std::string &path, pid_t pid)
{
    if (atm_write_pidfile(path.c_str(), pid) != 0)
        sw_log("cannot write %s: %s", path.c_str(), strerror(errno));
}

int main(int argc, char **argv)
{
    std::string sock_path = "/var/run/atmswitch.sock", ctl_path = "/var/run/atmswitch.ctl";
    std::string pid_path = "/var/run/atmswitch.pid", pcap_path, cfg_path;
    bool foreground = false;
    long nports = 16;
    std::vector<std::pair<int, int>> bridges; /* --ilmi-bridge PORT:UDPPORT */
    static const struct option opts[] = {{"socket", required_argument, nullptr, 's'},
                                         {"control", required_argument, nullptr, 'c'},
                                         {"pcap", required_argument, nullptr, 'p'},
                                         {"config", required_argument, nullptr, 'C'},
                                         {"ports", required_argument, nullptr, 'n'},
                                         {"pidfile", required_argument, nullptr, 'P'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"no-calls", no_argument, nullptr, 'N'},
                                         {"ilmi-bridge", required_argument, nullptr, 'B'},
                                         {nullptr, 0, nullptr, 0}};
    int ch;
    while ((ch = getopt_long(argc, argv, "fvh", opts, nullptr)) != -1) {
        switch (ch) {
        case 'f':
            foreground = true;
            break;
        case 'v':
            sw_verbose = 1;
            break;
        case 's':
            sock_path = optarg;
            break;
        case 'c':
            ctl_path = optarg;
            break;
        case 'p':
            pcap_path = optarg;
            break;
        case 'C':
            cfg_path = optarg;
            break;
        case 'P':
            pid_path = optarg;
            break;
        case 'N':
            sw_no_calls = 1;
            break;
        case 'B': {
            char *end;
            // "3:5000" gives pp 3 and up 5000. Without a colon up is -1 and is refused. The port
            // is held only against the compiled limit, as --ports may still follow.
            long pp = strtol(optarg, &end, 10), up = *end == ':' ? strtol(end + 1, &end, 10) : -1;
            if (*end || pp < 0 || pp >= SWC_MAX_PORTS || up < 1 || up > 65535) {
                fprintf(stderr, "atmswitch: --ilmi-bridge takes PORT:UDPPORT\n");
                return 2;
            }
            bridges.push_back({(int)pp, (int)up});
            break;
        }
        case 'n': {
            char *end;
            nports = strtol(optarg, &end, 10);
            if (*end || nports < 1 || nports > SWC_MAX_PORTS) {
                fprintf(stderr, "atmswitch: --ports takes 1 to %d\n", SWC_MAX_PORTS);
                return 2;
            }
            break;
        }
        case 'h':
            sw_usage(stdout);
            return 0;
        default:
            sw_usage(stderr);
            return 2;
        }
    }
    if (optind != argc) {
        sw_usage(stderr);
        return 2;
    }
    if (sock_path[0] != '/' || ctl_path[0] != '/') {
        fprintf(stderr, "atmswitch: socket paths must be absolute (they are resolved under $ATM_ROOT)\n");
        return 2;
    }
    if (atm_root_trusted("atmswitch", 0) != 0)
        return 1;
    sock_path = sw_resolve(sock_path.c_str());
    ctl_path = sw_resolve(ctl_path.c_str());
    pid_path = sw_resolve(pid_path.c_str());

    // The ports must exist before the configuration is read, which takes its highest port number
    // from this vector.
    sw_ports.resize((size_t)nports);
    for (long i = 0; i < nports; ++i)
        sw_ports[i].index = (int)i;
    sw_line_init();
    if (sw_modules_init((int)nports) != 0) {
        sw_log("cannot start the switch modules");
        return 1;
    }
    if (!cfg_path.empty() && sw_config_load(sw_resolve(cfg_path.c_str()).c_str()) != 0)
        return 1;
    // The real port count is known now: with the default 16 ports, a bridge for port 16 ends the
    // start here.
    for (auto [bp, up] : bridges) {
        if (bp >= nports || sw_ilmi_bridge(bp, up) != 0) {
            sw_log("cannot bridge ILMI of port %d to 127.0.0.1:%d", bp, up);
            return 1;
        }
    }
    if (!pcap_path.empty()) {
        std::string p = sw_resolve(pcap_path.c_str());
        atm_mkparents(p.c_str());
        if (sw_pcap_open(p.c_str()) != 0)
            return 1;
    }
    // Both sockets are bound before the fork, so the starting command can still report a failure
    // on its own stderr and in its exit status.
    int lfd = sw_listen(sock_path), cfd = lfd >= 0 ? sw_listen(ctl_path) : -1;
    if (lfd < 0 || cfd < 0)
        return 1;

    if (!foreground) {
        std::string logp = atm_path(std::string("/var/adm/atmswitch.log"));
        atm_mkparents(logp.c_str());
        pid_t pid = fork();
        if (pid < 0) {
            sw_log("fork: %s", strerror(errno));
            return 1;
        }
        if (pid > 0) {
            /* The pid file is there when the starting command returns. */
            sw_write_pid(pid_path, pid);
            // _exit skips exit handlers and stdio flushing, so the parent does not write out
            // buffers the child also holds.
            _exit(0);
        }
        setsid();
        int nul = open("/dev/null", O_RDWR);
        int lg = atm_open_nofollow(logp.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
        }
        if (lg >= 0)
            dup2(lg, 2);
    }
    if (foreground)
        sw_write_pid(pid_path, getpid());
    struct sigaction sa {
    };
    sa.sa_handler = sw_on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sw_log("listening on %s, control %s, %ld ports", sock_path.c_str(), ctl_path.c_str(), nports);

    uint64_t next_tick = sw_now_ms() + SW_TICK_MS;
    std::vector<struct pollfd> pfds;
    std::vector<int> bfds;
    // Asked for once, so the bridges have to be set up before the loop.
    sw_ilmi_fds(&bfds);
    while (!sw_stop) {
        pfds.clear();
        pfds.push_back({lfd, POLLIN, 0});
        pfds.push_back({cfd, POLLIN, 0});
        // pfds holds the two listeners, then nconn connections, then the bridges: with 3
        // connections and 2 bridges, these are at 2 to 4 and 5 to 6. sw_conns must keep its order
        // until the events are handled.
        size_t nconn = sw_conns.size();
        // Done before the POLLOUT test below, so a pack that finds no room is already in outq by
        // then.
        for (sw_conn *c : sw_conns)
            sw_conn_flush_pack(c);
        /* flow control: while a host is behind, the frames for it wait in its senders' sockets */
        bool held = sw_lines_held(sw_now_ms());
        for (sw_conn *c : sw_conns) {
            short ev = 0;
            // One host that is behind stops reading from all line connections, a held port only
            // from its own. Control connections are read regardless.
            if (!(c->kind == SW_CONN_LINE && ((c->port >= 0 && sw_ports[c->port].hold) || held)))
                ev |= POLLIN;
            if (!c->outq.empty())
                ev |= POLLOUT;
            pfds.push_back({c->fd, ev, 0});
        }
        for (int b : bfds)
            pfds.push_back({b, POLLIN, 0});
        uint64_t now = sw_now_ms();
        uint64_t due = std::min(next_tick, sw_fault_next_due());
        // At 5000, with a tick due at 5080 and a fault at 5030, the wait is 30 ms. A time already
        // past gives 0, which also keeps the unsigned difference from wrapping.
        int timeout = due <= now ? 0 : (int)std::min<uint64_t>(due - now, SW_TICK_MS);
        sw_pcap_flush();
        int n = poll(pfds.data(), pfds.size(), timeout);
        // An interrupted poll goes on to the timers and then the sw_stop test; other errors lead
        // to the normal shutdown.
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0) {
            for (size_t i = 0; i < nconn; ++i) {
                sw_conn *c = sw_conns[i];
                short re = pfds[i + 2].revents;
                if (c->dead)
                    continue;
                if (re & POLLOUT)
                    sw_conn_flush(c);
                // When input and a hang-up are reported together, the waiting input is read first.
                if (re & POLLIN) {
                    if (c->kind == SW_CONN_LINE)
                        sw_line_input(c);
                    else
                        sw_ctl_input(c);
                } else if (re & (POLLHUP | POLLERR | POLLNVAL)) {
                    c->dead = true;
                }
            }
            for (size_t i = 0; i < bfds.size(); ++i)
                if (pfds[2 + nconn + i].revents & POLLIN)
                    sw_ilmi_readable(bfds[i]);
            // Accepting comes after the event loops because a new connection has no entry in pfds
            // until the next pass.
            if (pfds[0].revents & POLLIN)
                sw_accept(lfd, SW_CONN_LINE);
            if (pfds[1].revents & POLLIN)
                sw_accept(cfd, SW_CONN_CTL);
        }
        now = sw_now_ms();
        {
            std::vector<std::string> due;
            sw_limit.expire((long long)now, &due);
            sw_log_due(due);
        }
        sw_fault_timer(now);
        if (now >= next_tick) {
            sw_dispatch_tick(now);
            // Counted from now, not from the missed time: a tick due at 1000 but run at 1350 is
            // followed by one at 1450, not by a burst.
            next_tick = now + SW_TICK_MS;
        }
        // i stays put after an erase, as the next connection moves into its place. The close hooks
        // run while the connection is still listed and its descriptor open.
        for (size_t i = 0; i < sw_conns.size();) {
            sw_conn *c = sw_conns[i];
            if (!c->dead) {
                ++i;
                continue;
            }
            if (c->kind == SW_CONN_LINE)
                sw_line_closed(c);
            else
                sw_ilmi_conn_closed(c);
            close(c->fd);
            delete c;
            sw_conns.erase(sw_conns.begin() + (long)i);
        }
    }
    sw_log("stopping");
    for (sw_conn *c : sw_conns) {
        close(c->fd);
        delete c;
    }
    sw_conns.clear();
    sw_pcap_close();
    unlink(sock_path.c_str());
    unlink(ctl_path.c_str());
    unlink(pid_path.c_str());
    return 0;
}
