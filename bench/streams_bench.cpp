// streams_bench: (a) messages per second through a chain of put and service
// procedures vs plain calls, in-process; (b) I_STR round trips per second
// through a device socket vs a bare SOCK_SEQPACKET echo between two processes.
#include "kddi_impl.h"
#include "khost.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ustreams.h repeats the stream ioctl numbers of kddi.h; only what is used here.
extern "C" int str_open(const char *path, int oflag);
extern "C" int str_close(int fd);
struct strioctl_u {
    int ic_cmd;
    int ic_timout;
    int ic_len;
    char *ic_dp;
};
extern "C" int str_ioctl(int fd, int cmd, void *arg);

namespace
{
double secs_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// (a) A chain of CHAIN queues, each with a put procedure that queues and a
// service procedure that passes the message on; the last frees it.
const int CHAIN = 4;
// Counted up by the tail queue's service procedure and not reset by bench_chain, whose rate
// therefore holds for one call per process.
long delivered;
int chain_put(queue_t *q, mblk_t *mp) { return putq(q, mp); }
// Drains the queue until getq returns null, so one run handles whatever has piled up. A null
// q_next marks the tail, where the message is counted and freed instead of passed on.
int chain_srv(queue_t *q)
{
    while (mblk_t *mp = getq(q)) {
        if (q->q_next)
            putnext(q, mp);
        else {
            delivered++;
            freemsg(mp);
        }
    }
    return 0;
}
// chain_srv calls putnext without asking canputnext first, so nothing there holds back for a full
// queue. The 1 MiB high-water mark is far above the single 64-byte message that bench_chain puts
// in per round.
module_info bmi = {1, "bench", 0, -1, 1 << 20, 1 << 18};
qinit binit = {chain_put, chain_srv, nullptr, nullptr, nullptr, &bmi, nullptr};

// The plain counterpart of the chain: entered at depth 0, it calls itself until depth equals CHAIN
// (4), where it counts and frees the buffer, so it owns buf from the first call on.
__attribute__((noinline)) void plain_step(int depth, char *buf, long *n)
{
    if (depth == CHAIN) {
        ++*n;
        free(buf);
        return;
    }
    plain_step(depth + 1, buf, n);
}

void bench_chain(long n)
{
    kstream_queues a, b;
    ddi_stream_queues_init(&a, &binit, &binit, &binit, &binit);
    ddi_stream_queues_init(&b, &binit, &binit, &binit, &binit);
    // The chain uses the odd entries of both queue sets. The list must keep pace with CHAIN: with
    // a larger value the missing entries would be null.
    queue_t *qs[CHAIN] = {&a.q[1], &a.q[3], &b.q[1], &b.q[3]};
    for (int i = 0; i + 1 < CHAIN; ++i)
        qs[i]->q_next = qs[i + 1];
    auto t = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        mblk_t *mp = allocb(64, BPRI_MED);
        // Makes the block a message of 64 data bytes; without it the read and write pointers would
        // be equal and the message empty.
        mp->b_wptr += 64;
        put(qs[0], mp);
        // The put above only queues the message; the service procedures that carry it down the
        // chain run from here, so their cost falls inside the timed loop.
        ddi_run_queues();
    }
    double s1 = secs_since(t);
    long plain = 0;
    t = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        char *buf = static_cast<char *>(malloc(64));
        plain_step(0, buf, &plain);
    }
    double s2 = secs_since(t);
    printf("(a) chain of %d put/service procedures: %.0f msg/s; plain calls: %.0f msg/s (ratio %.2f)\n", CHAIN,
           delivered / s1, plain / s2, (delivered / s1) / (plain / s2));
}

// (b) The bench driver acks every M_IOCTL with its data.
int ack_wput(queue_t *q, mblk_t *mp)
{
    // The acknowledgement reuses the request: only the block's type changes, so the data goes back
    // with it and nothing is allocated. Other message types end here and must be freed, or they
    // would leak.
    if (DB_TYPE(mp) == M_IOCTL) {
        mp->b_datap->db_type = M_IOCACK;
        qreply(q, mp);
    } else {
        freemsg(mp);
    }
    return 0;
}
int ack_open(queue_t *q, kdev_t *, int, int, cred_t *) { return 0; }
int ack_close(queue_t *, int, cred_t *) { return 0; }
module_info ami = {2, "benchack", 0, -1, 65536, 16384};
qinit ack_rinit = {nullptr, nullptr, ack_open, ack_close, nullptr, &ami, nullptr};
qinit ack_winit = {ack_wput, nullptr, nullptr, nullptr, nullptr, &ami, nullptr};
streamtab ack_tab = {&ack_rinit, &ack_winit, nullptr, nullptr};
int ack_attach(dev_info_t *dip, ddi_attach_cmd_t)
{
    return ddi_create_minor_node(dip, "benchack", S_IFCHR_K, 0, DDI_PSEUDO, CLONE_DEV);
}
cb_ops ack_cb = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, &ack_tab, D_MP};
dev_ops ack_ops = {3, 0, nullptr, nullptr, nullptr, ack_attach, nullptr, nullptr, &ack_cb};
modldrv ack_drv = {&mod_driverops, "bench ack driver", &ack_ops};
modlinkage ack_ml = {MODREV_1, {&ack_drv, nullptr, nullptr, nullptr}};

// Lets host_run return on the parent's SIGTERM, so that the child still gets to host_shutdown
// before it exits.
void on_term(int) { host_stop(); }

// One child plays both peers in turn: it echoes until the parent closes its socket, then becomes
// the kernel host with the ack driver until SIGTERM. ATM_ROOT is set before the fork so that both
// processes work under the same root.
void bench_ioctl(long n, const std::string &root)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    int sp[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp);
    pid_t host = fork();
    if (host == 0) {
        // The child must drop its copy of the parent's end; while that stayed open, recv would not
        // report the end of the connection and the child would not move on to the host.
        close(sp[0]);
        // Bare echo first, then the kernel host.
        char buf[256];
        ssize_t r;
        while ((r = recv(sp[1], buf, sizeof buf, 0)) > 0)
            send(sp[1], buf, size_t(r), 0);
        host_config cfg{};
        cfg.serve_sockets = 1;
        if (host_init(&cfg) != 0 || mod_install(&ack_ml) != 0)
            _exit(1);
        signal(SIGTERM, on_term);
        host_run();
        host_shutdown();
        _exit(0);
    }
    close(sp[1]);
    char buf[64] = {0};
    auto t = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        send(sp[0], buf, sizeof buf, 0);
        recv(sp[0], buf, sizeof buf, 0);
    }
    double bare = n / secs_since(t);
    close(sp[0]); // the child moves on to the host
    std::string node = root + "/dev/benchack";
    struct stat st;
    // The host comes up at its own pace, so the parent polls for the device node, at most 1000
    // times 5 ms, about 5 s. After that str_open is tried anyway and its failure reported.
    for (int i = 0; i < 1000 && stat(node.c_str(), &st) != 0; ++i)
        usleep(5000);
    int fd = str_open("/dev/benchack", 2);
    if (fd < 0) {
        perror("streams_bench: str_open");
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
        return;
    }
    strioctl_u sio{};
    t = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        // Filled anew for each call because I_STR writes the length of the returned data back into
        // the structure.
        sio = strioctl_u{0x4C00, 0, 64, buf};
        // The command is I_STR: 'S' is 0x53, so the value is 0x5300 | 8 = 0x5308.
        if (str_ioctl(fd, ('S' << 8) | 010, &sio) != 0) {
            perror("streams_bench: I_STR");
            break;
        }
    }
    double io = n / secs_since(t);
    str_close(fd);
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    printf("(b) I_STR round trips: %.0f/s; bare SOCK_SEQPACKET echo: %.0f/s (ratio %.2f)\n", io, bare, io / bare);
}
} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    // atol gives 0 for text that is no number, so such an argument falls back to the default as
    // well.
    if (n <= 0)
        n = 200000;
    bench_chain(n);
    // A writable array, since mkdtemp puts the final name in place of the X characters.
    char t[] = "/tmp/streams_benchXXXXXX";
    if (!mkdtemp(t)) {
        perror("streams_bench: mkdtemp");
        return 1;
    }
    bench_ioctl(n / 4, t);
    std::string rm = std::string("rm -rf ") + t;
    (void)!system(rm.c_str());
    return 0;
}
