/*
 * clip_bench: TCP throughput and ping round-trip time between two network
 * namespaces (1) over Classical IP (MTU 9180, an SVC through the switch:
 * atmtapd, kernel host, switch, kernel host, atmtapd), (2) over a bare relay
 * chain of as many processes and SOCK_SEQPACKET sockets carrying the same
 * frames TAP to TAP with no processing, and (3) over a veth pair.
 * Needs CAP_NET_ADMIN.
 *
 * usage: clip_bench [-m megabytes] [-p pings]
 */
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "clip_env.h"

namespace
{

// Builds three network paths in turn, runs the same measurement over each and prints the results
// side by side. measure starts a TCP sink in one namespace, sends to it from the other and then
// pings, so a path must have its addresses and links up beforehand. For the relay path, tap_open
// brings TAP descriptors into this process and relay forks the processes that copy frames between
// them. In a result, 0 Mbit/s stands for a failed transfer and a round-trip time of -1 for ping
// output that could not be read.
struct result {
    double mbit = 0, rtt_ms = 0;
};

/* avg of "rtt min/avg/max/mdev = a/b/c/d ms" */
double ping_avg(const std::string &out)
{
    size_t p = out.find("rtt min/avg/max/mdev = ");
    if (p == std::string::npos)
        return -1;
    double mn, avg;
    // The searched prefix is 23 characters long, so scanning starts at the minimum, which is read
    // only to reach the average: "0.031/0.045/..." gives 0.045.
    return sscanf(out.c_str() + p + 23, "%lf/%lf", &mn, &avg) == 2 ? avg : -1;
}

/* TCP from namespace a to ip (in namespace b), then pings */
result measure(const std::string &nsa, const std::string &nsb, const char *ip, long long bytes, int pings)
{
    result r;
    pid_t sink = -1;
    clip_in_ns(
        nsb, [] { return tcp_sink(5002); }, &sink);
    // The sink runs in its own process and does not report when it is listening, so the sender
    // gives it 300 ms.
    usleep(300000);
    long long t0 = tenv_now_ms();
    int rc = clip_in_ns(nsa, [&] { return tcp_send(ip, 5002, bytes) == bytes ? 0 : 1; });
    // The time is taken before waiting for the sink, so its exit is not counted, but starting the
    // sender is.
    long long dt = tenv_now_ms() - t0;
    int st;
    waitpid(sink, &st, 0);
    // For example, 209715200 bytes in 1000 ms give about 1678 Mbit/s.
    if (rc == 0 && dt > 0)
        r.mbit = static_cast<double>(bytes) * 8 / (static_cast<double>(dt) / 1000) / 1e6;
    std::string out;
    // Pings leave 10 ms apart, so 200 of them take about two seconds; -q leaves the summary that
    // ping_avg searches.
    test_run({"ip", "netns", "exec", nsa, "ping", "-q", "-c", std::to_string(pings), "-i", "0.01", ip}, &out, true);
    r.rtt_ms = ping_avg(out);
    return r;
}

int tap_open(const std::string &ns, const char *name)
{
    int fd = -1;
    int p[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, p) != 0)
        return -1;
    /* the TAP is made inside the namespace; its descriptor comes back over a socket */
    pid_t c = fork();
    if (c == 0) {
        close(p[0]);
        // setns changes the namespace of the caller alone, so it is done in the child, and before
        // the tun device is opened, while the parent stays where it was.
        std::string path = "/var/run/netns/" + ns;
        int nfd = open(path.c_str(), O_RDONLY);
        if (nfd < 0 || setns(nfd, CLONE_NEWNET) != 0)
            _exit(1);
        int t = open("/dev/net/tun", O_RDWR);
        struct ifreq ifr = {};
        // IFF_NO_PI leaves out the extra header before each frame, so reads and writes carry plain
        // Ethernet frames.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
        if (t < 0 || ioctl(t, TUNSETIFF, &ifr) != 0)
            _exit(1);
        char cm[CMSG_SPACE(sizeof(int))] = {};
        // One data byte travels with the descriptor; both sides check for a count of 1.
        char b = 0;
        iovec iov = {&b, 1};
        msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = cm;
        mh.msg_controllen = sizeof cm;
        cmsghdr *h = CMSG_FIRSTHDR(&mh);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(h), &t, sizeof t);
        _exit(sendmsg(p[1], &mh, 0) == 1 ? 0 : 1);
    }
    close(p[1]);
    char cm[CMSG_SPACE(sizeof(int))] = {};
    char b;
    iovec iov = {&b, 1};
    msghdr mh = {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cm;
    mh.msg_controllen = sizeof cm;
    // The kernel installs a new descriptor here for the same open TAP, so the device outlives the
    // child that made it. Without a control message fd stays -1, which main checks.
    if (recvmsg(p[0], &mh, 0) == 1 && CMSG_FIRSTHDR(&mh))
        memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&mh)), sizeof fd);
    close(p[0]);
    int st;
    waitpid(c, &st, 0);
    return fd;
}

/* one relay process: every message from a goes to b and back, untouched */
pid_t relay(int a, int b)
{
    pid_t p = fork();
    // The parent gets the pid at once; the child stays in the loop below and leaves through _exit,
    // so it never runs the rest of main.
    if (p != 0)
        return p;
    static char buf[65536];
    pollfd f[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (poll(f, 2, -1) < 0)
            _exit(0);
        for (int i = 0; i < 2; i++)
            if (f[i].revents & (POLLHUP | POLLERR))
                _exit(0);
            else if (f[i].revents & POLLIN) {
                // Both TAP descriptors and SOCK_SEQPACKET sockets return one frame per read, so
                // frame boundaries survive the copy; the buffer is far larger than a frame at MTU
                // 9180.
                ssize_t n = read(f[i].fd, buf, sizeof buf);
                if (n <= 0)
                    _exit(0);
                // EAGAIN drops this one frame and the relay carries on; other errors end the
                // process.
                if (write(f[1 - i].fd, buf, static_cast<size_t>(n)) < 0 && errno != EAGAIN)
                    _exit(0);
            }
    }
}

int sh(const std::vector<std::string> &argv) { return test_run(argv, nullptr, true); }

} // namespace

int main(int argc, char **argv)
{
    long long mb = 200;
    int pings = 200;
    for (int c; (c = getopt(argc, argv, "m:p:")) != -1;)
        if (c == 'm')
            mb = atoll(optarg);
        else if (c == 'p')
            pings = atoi(optarg);
    if (!getenv("ATM_BIN") || !clip_have_net_admin()) {
        fprintf(stderr, "clip_bench: needs ATM_BIN and CAP_NET_ADMIN\n");
        return 2;
    }
    long long bytes = mb << 20;

    /* (1) Classical IP */
    ClipEnv env;
    if (!env.start_switch(false))
        return 1;
    const uint8_t amac[6] = {0x02, 0, 0, 0, 0x0a, 0};
    if (!env.add_host("A", 0, "10.9.0.1", "10.9.0.1", 0, amac, 0) ||
        !env.add_host("B", 1, "10.9.0.2", "10.9.0.1", 0, amac, 0) ||
        !env.add_host("C", 2, "10.9.0.3", "10.9.0.1", 0, amac, 0)) {
        fprintf(stderr, "clip_bench: %s\n", env.err.c_str());
        env.stop();
        return 1;
    }
    for (auto &h : env.hosts)
        env.clip(h);
    ClipHost &b = env.host("B"), &c = env.host("C");
    // A ping from B to C has to succeed first, so the timed transfer starts on a path already
    // known to carry traffic.
    if (!env.ready(b) || !env.ready(c) || !tenv_wait([&] { return env.ping(b, "10.9.0.3", 1); }, 30000, 100)) {
        fprintf(stderr, "clip_bench: Classical IP did not come up\n");
        env.stop();
        return 1;
    }
    result ip = measure(b.ns, c.ns, "10.9.0.3", bytes, pings);
    env.stop();

    /* (2) the bare relay chain: TAP, tapd, host, switch, host, tapd, TAP as five relays over four socket pairs */
    std::string tag = std::to_string(getpid());
    // The process id in the names keeps runs at the same time from colliding.
    std::string n1 = "cbr1" + tag, n2 = "cbr2" + tag;
    sh({"ip", "netns", "add", n1});
    sh({"ip", "netns", "add", n2});
    int t1 = tap_open(n1, "relay0"), t2 = tap_open(n2, "relay0");
    std::vector<pid_t> relays;
    if (t1 >= 0 && t2 >= 0) {
        int sp[4][2];
        for (auto &p : sp)
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p);
        // Each relay joins the far end of one pair to the near end of the next, so a frame from t1
        // passes sp[0], sp[1], sp[2] and sp[3] before it reaches t2.
        relays.push_back(relay(t1, sp[0][0]));
        relays.push_back(relay(sp[0][1], sp[1][0]));
        relays.push_back(relay(sp[1][1], sp[2][0]));
        relays.push_back(relay(sp[2][1], sp[3][0]));
        relays.push_back(relay(sp[3][1], t2));
        // The relays inherited their own copies at fork, so main can drop its descriptors; the TAP
        // devices then last as long as a relay holds them.
        for (auto &p : sp) {
            close(p[0]);
            close(p[1]);
        }
        close(t1);
        close(t2);
    }
    int i = 2;
    for (const std::string &n : {n1, n2}) {
        std::string a = "10.8.0." + std::to_string(i++) + "/24";
        // Set before the link comes up, so that the kernel sends no IPv6 traffic of its own over
        // the relays.
        sh({"ip", "netns", "exec", n, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
        sh({"ip", "-n", n, "link", "set", "relay0", "mtu", "9180", "up"});
        sh({"ip", "-n", n, "addr", "add", a, "dev", "relay0"});
        sh({"ip", "-n", n, "link", "set", "lo", "up"});
    }
    result rl = measure(n1, n2, "10.8.0.3", bytes, pings);
    for (pid_t p : relays)
        tenv_kill(&p);

    /* (3) a veth pair */
    std::string v1 = "cbv1" + tag, v2 = "cbv2" + tag;
    sh({"ip", "netns", "add", v1});
    sh({"ip", "netns", "add", v2});
    // Both ends are created directly in their namespaces; the prefix plus a process id of up to
    // seven digits fits the 15-character limit on interface names.
    sh({"ip", "link", "add", "cbva" + tag, "netns", v1, "mtu", "9180", "type", "veth", "peer", "name", "cbvb" + tag,
        "netns", v2, "mtu", "9180"});
    sh({"ip", "-n", v1, "addr", "add", "10.7.0.2/24", "dev", "cbva" + tag});
    sh({"ip", "-n", v2, "addr", "add", "10.7.0.3/24", "dev", "cbvb" + tag});
    sh({"ip", "-n", v1, "link", "set", "cbva" + tag, "up"});
    sh({"ip", "-n", v2, "link", "set", "cbvb" + tag, "up"});
    result ve = measure(v1, v2, "10.7.0.3", bytes, pings);
    // Deleting a namespace also removes the veth end inside it.
    for (const std::string &n : {n1, n2, v1, v2})
        sh({"ip", "netns", "del", n});

    printf("clip_bench: %lld MiB of TCP, %d pings of 56 bytes, MTU 9180\n", mb, pings);
    printf("  %-34s %10s %12s\n", "path", "TCP Mbit/s", "ping RTT ms");
    printf("  %-34s %10.0f %12.3f\n", "Classical IP (SVC through switch)", ip.mbit, ip.rtt_ms);
    printf("  %-34s %10.0f %12.3f\n", "bare relay chain (5 processes)", rl.mbit, rl.rtt_ms);
    printf("  %-34s %10.0f %12.3f\n", "veth pair", ve.mbit, ve.rtt_ms);
    // A failed relay run leaves 0 here, and the ratio is skipped.
    if (rl.mbit > 0)
        printf("  Classical IP / relay chain: %.2f (goal 0.5)\n", ip.mbit / rl.mbit);
    return 0;
}
