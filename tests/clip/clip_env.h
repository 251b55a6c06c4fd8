// Classical IP end to end: a switch with a capture and kernel hosts of one
// adapter each, every host with its configuration file, daemon and TAP bridge
// in a network namespace of its own, and the Classical IP interface loaded by
// clip. DAI requests go to a host through its root. Header only; one thread.
#ifndef CLIP_ENV_H
#define CLIP_ENV_H

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/test_env.h"
#include "clip_rec.h"
#include "dai_api.h"

// The answer is true only when the effective capabilities include CAP_NET_ADMIN and the TUN device
// can be opened for reading and writing. SetUp skips the tests otherwise.
inline bool clip_have_net_admin()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("CapEff:", 0) == 0) {
            // The 7 characters of the label are cut off; stoull passes over the tab behind them
            // and reads the mask as hex.
            unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
            // CAP_NET_ADMIN is capability 12, so a mask of 0x1000 shifted right by 12 leaves a 1
            // in the lowest bit.
            return (caps >> 12 & 1) && access("/dev/net/tun", R_OK | W_OK) == 0;
        }
    return false;
}

/* one request to the module of the host under root; resp_status, or -1 when the transport failed */
inline int clip_dai(const std::string &root, req_param_t *req)
{
    // The host is chosen through an environment variable of the whole process, which each call
    // sets anew. Calls for different hosts must therefore not run at the same time.
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    if (dai_open(req->link, 2, &h) != 0)
        return -1;
    int rc = dai_req(h, req);
    dai_close(req->link, h);
    (void)rc;
    // The caller's buffer holds the answer after the call, and its status field alone decides the
    // result once the link was opened.
    return req->resp_status;
}

// What belongs to one host: its directory, namespace, switch port and processes. The MAC address
// doubles as the ESI of its ATM address, and a pid of -1 means not started.
struct ClipHost {
    std::string name, root, ns, ip;
    int port = 0;
    uint8_t mac[6] = {};
    pid_t kernel = -1, tapd = -1, daemon = -1;
};

// Use runs in a fixed order: start_switch, add_host for each host, clip to load the interface,
// then stop. A step that returns false leaves its reason in err.
struct ClipEnv {
    std::string dir, swroot, pcap, tag;
    pid_t sw = -1;
    swc_client cli;
    std::vector<ClipHost> hosts;
    std::string err;

    static std::string hexs(const uint8_t *p, int n)
    {
        char b[3];
        std::string s;
        for (int i = 0; i < n; i++) {
            snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s;
    }
    /* the switch's prefix of a port: 47.0005.80ff.e100.0000.f215.PPPP */
    static std::string prefix(int port)
    {
        // The result has 26 hex digits, 13 bytes: 22 fixed ones and the port in four, so port 1
        // ends in 0001.
        char b[32];
        snprintf(b, sizeof b, "47000580ffe1000000f215%04x", port);
        return b;
    }
    // 26 digits of prefix, 12 of ESI and a selector of 00 make the 40 digits of a 20-byte ATM
    // address.
    std::string atm_addr(const ClipHost &h) const { return prefix(h.port) + hexs(h.mac, 6) + "00"; }

    int run(const ClipHost &h, const std::vector<std::string> &args, std::string *out = nullptr)
    {
        return tenv_run(args, h.root, out);
    }
    int sh(const std::vector<std::string> &argv, std::string *out = nullptr) { return test_run(argv, out, true); }
    int nsrun(const ClipHost &h, std::vector<std::string> argv, std::string *out = nullptr)
    {
        // ip netns exec enters the namespace and then runs the command; argv is taken by value
        // because it is extended here.
        argv.insert(argv.begin(), {"ip", "netns", "exec", h.ns});
        return test_run(argv, out, true);
    }

    /* with_pcap false: no capture (the benchmark's switch writes no file) */
    bool start_switch(bool with_pcap = true)
    {
        dir = test_tmproot("clipe2e");
        // The process id goes into the namespace names, which are shared by the whole machine, so
        // that runs side by side do not collide.
        tag = std::to_string(getpid());
        swroot = dir + "/switch";
        // The switch puts its sockets and the capture into this directory, so it has to exist
        // before the start.
        std::filesystem::create_directories(swroot + "/var/run");
        pcap = swroot + "/var/run/clip.pcap";
        std::vector<std::string> args = {
            "atmswitch", "-f", "--socket", "/var/run/atmswitch.sock", "--control", "/var/run/atmswitch.ctl"};
        if (with_pcap) {
            args.push_back("--pcap");
            args.push_back("/var/run/clip.pcap");
        }
        sw = tenv_spawn(args, swroot, swroot + "/atmswitch.log");
        // The control socket is not there at once, so the connect is repeated. The attempt that
        // succeeds also leaves cli open for the later requests to the switch.
        return sw > 0 && tenv_wait([&] { return swc_connect(&cli, swroot + "/var/run/atmswitch.ctl") == 0; }, 10000, 5);
    }

    /* a host on switch port `port` with the IP1577 keys given; everything up to clip */
    bool add_host(const std::string &name, int port, const std::string &ip, const std::string &server_ip,
                  int server_port, const uint8_t *server_mac, int config)
    {
        ClipHost h;
        h.name = name;
        h.port = port;
        h.ip = ip;
        h.root = dir + "/" + name;
        h.ns = "clip" + name + tag;
        // The port makes the address unique: ports 0, 1 and 2 give 0a, 0b and 0c in the fifth
        // byte. The leading 02 marks it as locally administered.
        uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x0a + port), 0x00};
        memcpy(h.mac, mac, 6);
        std::filesystem::create_directories(h.root + "/etc/atm");
        // A namespace of this name left behind would make the add fail; usually there is none, so
        // the result is ignored.
        sh({"ip", "netns", "del", h.ns});
        if (sh({"ip", "netns", "add", h.ns}) != 0)
            return fail("ip netns add " + h.ns);
        // Without IPv6 the kernel sends no neighbour discovery or multicast packets of its own
        // over the interface, which would mix with the counted traffic.
        nsrun(h, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
        char macs[32];
        snprintf(macs, sizeof macs, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        h.kernel = tenv_spawn({"atmkernel", "-f", "-r", h.root, "-m", macs, "-s", swroot + "/var/run/atmswitch.sock",
                               "-p", std::to_string(port), "-N", name},
                              h.root, h.root + "/atmkernel.log", "atmkernel: ready");
        if (h.kernel < 0)
            return fail("atmkernel " + name);
        const std::string s = "/Adapter0/IP15770", g = "/Adapter0/Signalling0";
        // These are 38 digits, a prefix of 26 and an ESI of 12. They are cut at 26 for the two
        // keys below, and the selector 00 is appended to the second part.
        std::string srv_addr = prefix(server_port) + hexs(server_mac, 6);
        // The keys are written before the daemon starts. Address registration is off, so the
        // host's prefix is given by hand and has to agree with the switch's prefix for the port.
        std::vector<std::vector<std::string>> cfg = {
            {"vrinit", "-d", "-a", "1"},
            {"vrinit", "-m", "-s", g, "-k", "AddressRegistration", "-v", "0"},
            {"vrinit", "-m", "-s", g, "-k", "NetPrefix", "-v", prefix(port)},
            {"vrinit", "-m", "-s", s, "-k", "Enabled", "-v", "1"},
            {"vrinit", "-m", "-s", s, "-k", "Config", "-v", std::to_string(config)},
            {"vrinit", "-m", "-s", s, "-k", "ServerIPAddress", "-v", server_ip},
            {"vrinit", "-m", "-s", s, "-k", "IPAddress", "-v", ip},
            {"vrinit", "-m", "-s", s, "-k", "AtmPrefix", "-v", srv_addr.substr(0, 26)},
            {"vrinit", "-m", "-s", s, "-k", "AtmEsiSel", "-v", srv_addr.substr(26) + "00"},
        };
        for (auto &c : cfg)
            if (run(h, c) != 0)
                return fail("vrinit for " + name);
        hosts.push_back(h);
        // From here on the work is done on the copy in the vector, so that the pids stored next
        // are found by stop(), also when a later step fails.
        ClipHost &hh = hosts.back();
        if (!start_daemon(hh))
            return false;
        hh.tapd = tenv_spawn({"atmtapd", "-f", "-r", hh.root, "-N", hh.ns, "16"}, hh.root, hh.root + "/atmtapd.log",
                             "atmtapd: ready");
        if (hh.tapd < 0)
            return fail("atmtapd " + name);
        nsrun(hh, {"ip", "link", "set", "lo", "up"});
        // lanmux16 has to exist for this, so the address is added only after atmtapd has reported
        // ready.
        if (nsrun(hh, {"ip", "addr", "add", ip + "/24", "dev", "lanmux16"}) != 0)
            return fail("ip addr on " + name);
        return true;
    }

    /* uninetd in the host's namespace (so that it sets lanmux16's MTU there), then sigsetup -s */
    bool start_daemon(ClipHost &h)
    {
        std::string log = h.root + "/uninetd.log";
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The daemon is forked by hand because the child has to enter the namespace between fork
        // and exec.
        h.daemon = fork();
        if (h.daemon == 0) {
            std::string p = "/var/run/netns/" + h.ns;
            int nfd = open(p.c_str(), O_RDONLY);
            // The child must never return into the test program, so a failure here or in execl
            // ends it with _exit.
            if (nfd < 0 || setns(nfd, CLONE_NEWNET) != 0)
                _exit(127);
            setenv("ATM_ROOT", h.root.c_str(), 1);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string prog = test_bin("uninetd");
            execl(prog.c_str(), "uninetd", "-D", "", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fd);
        // The daemon runs on its own after the fork, so its log is polled for this text, which
        // tells that it has come up.
        if (!tenv_wait([&] { return tenv_file(log).find("Brontavesk") != std::string::npos; }, 10000, 10))
            return fail("uninetd " + h.name);
        usleep(200000);
        // sigsetup is repeated until it exits with 0, as the daemon may not take the request at
        // the first try.
        return tenv_wait([&] { return run(h, {"sigsetup", "-s"}) == 0; }, 10000, 200) || fail("sigsetup " + h.name);
    }

    bool fail(const std::string &m)
    {
        err = m;
        return false;
    }

    ClipHost &host(const std::string &n)
    {
        for (auto &h : hosts)
            if (h.name == n)
                return h;
        // An unknown name gives the first host, so at least one host must have been added.
        return hosts.front();
    }

    int clip(const ClipHost &h, const std::vector<std::string> &extra = {}, std::string *out = nullptr)
    {
        std::vector<std::string> a = {"clip"};
        a.insert(a.end(), extra.begin(), extra.end());
        return run(h, a, out);
    }

    ip_state_t state(const ClipHost &h)
    {
        alignas(4) uint8_t b[32] = {};
        auto *r = reinterpret_cast<req_param_t *>(b);
        r->prim = DAI_CLIP_INFO;
        r->type = GET_IP_STATE;
        r->size = r->SzIO = sizeof b;
        // The zeroed buffer would read as success, so the status is set first to a value that
        // stands if nothing services the request.
        r->resp_status = REQ_NOT_SERVICED;
        ip_state_t s = {};
        if (clip_dai(h.root, r) == 0)
            memcpy(&s, b + DAI_HDR_SIZE, sizeof s);
        else
            s.state = 0xffffffffu;
        return s;
    }

    std::vector<uint32_t> stats(const ClipHost &h)
    {
        // The body is 40 counters of 4 bytes, 160 in all. When the request fails the vector stays
        // all zero, so a check for a minimum fails as well.
        alignas(4) uint8_t b[DAI_HDR_SIZE + 160] = {};
        auto *r = reinterpret_cast<req_param_t *>(b);
        r->prim = DAI_CLIP_INFO;
        r->type = GET_IP_STATS;
        r->size = r->SzIO = sizeof b;
        r->resp_status = REQ_NOT_SERVICED;
        std::vector<uint32_t> w(40, 0);
        if (clip_dai(h.root, r) == 0)
            memcpy(w.data(), b + DAI_HDR_SIZE, 160);
        return w;
    }

    bool ready(const ClipHost &h, int ms = 20000)
    {
        // A failed request yields the state 0xffffffff, which just counts as not ready yet, and
        // the polling goes on.
        return tenv_wait([&] { return state(h).state == CLIP_ST_READY; }, ms, 100);
    }

    /* ping from h; true when at least `want` answers came */
    bool ping(const ClipHost &h, const std::string &to, int count, int size = 56, std::string *out = nullptr)
    {
        std::string o;
        nsrun(h, {"ping", "-c", std::to_string(count), "-i", "0.3", "-W", "2", "-s", std::to_string(size), to}, &o);
        if (out)
            *out = o;
        // The summary line decides, not the exit status, and one answer out of count is enough.
        // The space before the 0 keeps "10 received" from matching, and a ping that printed no
        // summary counts as failed.
        return o.find(" 0 received") == std::string::npos && o.find("received") != std::string::npos;
    }

    void stop()
    {
        // TearDown comes here after a skip or a failed start too. The processes of a host end
        // before its namespace is deleted, and the switch goes last.
        for (auto &h : hosts) {
            tenv_kill(&h.tapd);
            tenv_kill(&h.daemon);
            tenv_kill(&h.kernel);
            sh({"ip", "netns", "del", h.ns});
        }
        swc_close(&cli);
        tenv_kill(&sw);
        // With CLIP_KEEP set the directory stays, and with it the logs and the capture. The error
        // code keeps remove_all from throwing.
        if (!getenv("CLIP_KEEP")) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

/* In a child inside namespace ns: fn(); the child's exit status (0 when fn returned 0), or -1. */
template <typename F> int clip_in_ns(const std::string &ns, F fn, pid_t *child = nullptr)
{
    pid_t p = fork();
    if (p == 0) {
        std::string path = "/var/run/netns/" + ns;
        int nfd = open(path.c_str(), O_RDONLY);
        if (nfd < 0 || setns(nfd, CLONE_NEWNET) != 0)
            _exit(127);
        // _exit leaves out the exit handlers and buffered output the child inherited from the test
        // program. Only the low 8 bits of fn's result arrive.
        _exit(fn());
    }
    if (child) {
        *child = p;
        // The child is still running at this point; the caller owns its pid and has to wait for
        // it.
        return 0;
    }
    int st = 0;
    if (p < 0 || waitpid(p, &st, 0) != p || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

/* in a namespace child: accepts one connection on port, counts its bytes and sends the count back */
inline int tcp_sink(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0)
        return 2;
    // The timeout on the listening socket limits accept to 30 seconds, so a sink nobody connects
    // to ends with 3 instead of hanging.
    timeval tv = {30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int c = accept(s, nullptr, nullptr);
    if (c < 0)
        return 3;
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned long long n = 0;
    char buf[65536];
    // The loop ends when the sender has shut down its writing side, or after 30 seconds without
    // data.
    for (ssize_t r; (r = recv(c, buf, sizeof buf, 0)) > 0;)
        n += static_cast<unsigned long long>(r);
    char ans[32];
    int len = snprintf(ans, sizeof ans, "%llu", n);
    send(c, ans, static_cast<size_t>(len), 0);
    close(c);
    return 0;
}

inline long long tcp_ms_since(const timespec &t0)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s it is 1000 - 800
    // = 200 ms.
    return (t.tv_sec - t0.tv_sec) * 1000LL + (t.tv_nsec - t0.tv_nsec) / 1000000;
}

/* sends `total` bytes to ip:port, or for `ms` milliseconds when ms > 0, and reads the count the sink
   returns; the count, or -1 (*sent: the bytes sent) */
inline long long tcp_send(const char *ip, uint16_t port, long long total, int ms = 0, long long *sent = nullptr)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    timeval tv = {30, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    static char buf[65536];
    memset(buf, 'x', sizeof buf);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long long n = 0;
    // With ms > 0 the clock alone ends the loop and total is ignored. Otherwise it stops at the
    // first count that is not below total, which can lie past it by part of a buffer.
    while (ms > 0 ? tcp_ms_since(t0) < ms : n < total) {
        ssize_t w = send(s, buf, sizeof buf, 0);
        if (w <= 0)
            return -1;
        n += w;
    }
    // The count is stored before the answer is read, so it is set even when no answer comes, but
    // not when connect or send failed.
    if (sent)
        *sent = n;
    // The sink counts until the end of the stream and answers only then. Without this half-close
    // both sides would wait for each other until their timeouts.
    shutdown(s, SHUT_WR);
    char ans[32] = {};
    ssize_t r = recv(s, ans, sizeof ans - 1, 0);
    close(s);
    return r > 0 ? atoll(ans) : -1;
}

/* the three-host fixture: A serves 10.9.0.1, B and C are its clients */
class ClipE2E : public ::testing::Test
{
protected:
    ClipEnv env;
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running.
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        if (!clip_have_net_admin())
            GTEST_SKIP() << "needs CAP_NET_ADMIN and /dev/net/tun for the namespaces and TAP devices";
        ASSERT_TRUE(env.start_switch()) << "atmswitch";
    }
    void TearDown() override { env.stop(); }

    /* A serves 10.9.0.1, B and C are clients; config 1 makes B and C PVC-only */
    void three_hosts(int client_config = 0)
    {
        // This has to be the address add_host builds for port 0, because the clients' configured
        // server address is made from it.
        const uint8_t amac[6] = {0x02, 0, 0, 0, 0x0a, 0};
        // A is given its own address as the server's, and only B and C get client_config, so A
        // stays the same in both kinds of setup.
        ASSERT_TRUE(env.add_host("A", 0, "10.9.0.1", "10.9.0.1", 0, amac, 0)) << env.err;
        ASSERT_TRUE(env.add_host("B", 1, "10.9.0.2", "10.9.0.1", 0, amac, client_config)) << env.err;
        ASSERT_TRUE(env.add_host("C", 2, "10.9.0.3", "10.9.0.1", 0, amac, client_config)) << env.err;
    }
};

#endif
