// lane_tcp_bench: one TCP stream between two hosts' namespaces over LAN
// Emulation (802.3, MTU 1500: TAP, atmtapd, atmkernel, atmswitch, atmkernel,
// atmtapd, TAP) against a veth pair between the same namespaces, in one run,
// repeated; the sender's TCP retransmits and the TAP devices' drops of each
// LANE run, and the ping round trip of both paths. Needs what the LEC
// end-to-end tests need (root, netns).
//
// usage: lane_tcp_bench [--secs=N] [--reps=N] [--no-pcap]   (defaults 10 s, 3 repetitions,
// the switch capturing every frame as the tests have it; --no-pcap measures the
// network without the switch's capture file writes, which are most of its work)
#include <stdio.h>

#include <algorithm>
#include <sstream>

#include "atmswitch_client.h"
#include "lec_env.h"

namespace
{

int g_secs = 10, g_reps = 3;
bool g_pcap = true;
const double kOc3Payload = 18.7; /* MB/s of user payload an OC-3c line carries */

/* "Tcp: ... RetransSegs ..." of the namespace's /proc/net/snmp */
long retrans(LecHost &h)
{
    std::string out;
    if (h.nsrun({"cat", "/proc/net/snmp"}, &out) != 0)
        return -1;
    std::istringstream in(out);
    std::string names, values;
    while (std::getline(in, names))
        if (names.rfind("Tcp:", 0) == 0 && std::getline(in, values))
            break;
    std::istringstream n(names), v(values);
    std::string a, b;
    while (n >> a && v >> b)
        if (a == "RetransSegs")
            return atol(b.c_str());
    return -1;
}

/* TX drops + RX drops of a device in the namespace (the TAP's queue toward atmtapd and back) */
long dev_drops(LecHost &h, const char *dev)
{
    long sum = 0;
    for (const char *f : {"tx_dropped", "rx_dropped"}) {
        std::string out;
        if (h.nsrun({"cat", std::string("/sys/class/net/") + dev + "/statistics/" + f}, &out) != 0)
            return -1;
        sum += atol(out.c_str());
    }
    return sum;
}

/* a statistics counter of a device in the host's namespace */
long dev_stat(LecHost &h, const char *dev, const char *name)
{
    std::string out;
    if (h.nsrun({"cat", std::string("/sys/class/net/") + dev + "/statistics/" + name}, &out) != 0)
        return -1;
    return atol(out.c_str());
}

/* frames A's TAP gave its bridge that B's TAP did not get, and the same for B to A */
struct path_loss {
    long ab_sent, ab_lost, ba_sent, ba_lost;
};
path_loss path_counts(LecHost &a, LecHost &b)
{
    long at = dev_stat(a, "lanmux0", "tx_packets"), br = dev_stat(b, "lanmux0", "rx_packets");
    long bt = dev_stat(b, "lanmux0", "tx_packets"), ar = dev_stat(a, "lanmux0", "rx_packets");
    return {at, at - br, bt, bt - ar};
}

/* MB/s of one stream from `from` to ip (a listener in `to`) for secs; < 0 on failure */
double stream(LecHost &from, LecHost &to, const std::string &ip, int secs)
{
    std::string res = to.root + "/tcp.bench";
    unlink(res.c_str());
    std::string sink = "import socket,time\n"
                       "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                       "s.bind(('" +
                       ip +
                       "',5003));s.listen(1);s.settimeout(60)\n"
                       "c,_=s.accept();c.settimeout(60);n=0;t=None\n"
                       "while True:\n d=c.recv(1<<20)\n if not d: break\n"
                       " if t is None: t=time.time()\n n+=len(d)\n"
                       "open('" +
                       res + "','w').write('%d %f'%(n,time.time()-t))\n";
    pid_t srv = fork();
    if (srv == 0) {
        std::vector<std::string> a = {"ip", "netns", "exec", to.netns, "python3", "-c", sink};
        test_exec("ip", a, true);
    }
    usleep(500000);
    std::string src = "import socket,time\n"
                      "for k in range(50):\n"
                      " try:\n  c=socket.create_connection(('" +
                      ip +
                      "',5003),timeout=5);break\n"
                      " except OSError: time.sleep(0.2)\n"
                      "c.settimeout(60);d=bytes(1<<18);t=time.time()\n"
                      "while time.time()-t<" +
                      std::to_string(secs) + ": c.sendall(d)\nc.close()\n";
    int rc = from.nsrun({"python3", "-c", src});
    int st = 0;
    waitpid(srv, &st, 0);
    long long n = 0;
    double t = 0;
    if (rc != 0 || sscanf(tenv_file(res).c_str(), "%lld %lf", &n, &t) != 2 || t <= 0)
        return -1;
    return static_cast<double>(n) / t / 1e6;
}

/* avg of "rtt min/avg/max/mdev = a/b/c/d ms" of count pings */
double rtt(LecHost &from, const std::string &ip, int count)
{
    std::string out;
    from.nsrun({"ping", "-q", "-c", std::to_string(count), "-i", "0.01", ip}, &out);
    size_t p = out.find("rtt min/avg/max/mdev = ");
    double mn, avg;
    return p != std::string::npos && sscanf(out.c_str() + p + 23, "%lf/%lf", &mn, &avg) == 2 ? avg : -1;
}

std::string spread(std::vector<double> v, const char *fmt)
{
    std::sort(v.begin(), v.end());
    char b[96];
    snprintf(b, sizeof b, fmt, v.front(), v.back());
    return b;
}

class LaneTcp : public LecE2e
{
protected:
    LaneTcp()
    {
        if (!g_pcap)
            pcap_ = nullptr;
    }
    std::string veth_a_;

    /* frames the switch took from A's port, gave B's port, dropped for B's full queue */
    std::vector<uint64_t> sw_counts()
    {
        std::vector<swc_port_info> ports;
        std::vector<uint64_t> v(3);
        if (swc_port_list(&sw_.cli, &ports) == 0)
            for (const swc_port_info &p : ports) {
                if (p.port == a_.port)
                    v[0] = p.rx_frames;
                if (p.port == b_.port) {
                    v[1] = p.tx_frames;
                    v[2] = p.drop_queue;
                }
            }
        return v;
    }

    void TearDown() override
    {
        if (!veth_a_.empty())
            a_.nsrun({"ip", "link", "del", veth_a_});
        LecE2e::TearDown();
    }
};

TEST_F(LaneTcp, Bench)
{
    configure(0, 1); /* 1516-byte frames: MTU 1500 */
    if (HasFatalFailure())
        return;
    start_elan();
    if (HasFatalFailure())
        return;
    veth_a_ = "ltva" + std::to_string(getpid() % 100000);
    std::string veth_b = "ltvb" + std::to_string(getpid() % 100000);
    ASSERT_EQ(a_.nsrun({"ip", "link", "add", veth_a_, "type", "veth", "peer", "name", veth_b, "netns", nsb_}), 0);
    ASSERT_EQ(a_.nsrun({"ip", "addr", "add", "10.79.0.1/24", "dev", veth_a_}), 0);
    ASSERT_EQ(b_.nsrun({"ip", "addr", "add", "10.79.0.2/24", "dev", veth_b}), 0);
    ASSERT_EQ(a_.nsrun({"ip", "link", "set", veth_a_, "up"}), 0);
    ASSERT_EQ(b_.nsrun({"ip", "link", "set", veth_b, "up"}), 0);
    /* every run starts afresh: no path metrics (ssthresh, RTT) carried over from the previous one */
    for (LecHost *h : {&a_, &b_})
        ASSERT_EQ(h->nsrun({"sysctl", "-q", "-w", "net.ipv4.tcp_no_metrics_save=1"}), 0);
    ASSERT_EQ(ping(a_, b_.ip), 0) << "the ELAN carries IP";
    ASSERT_EQ(ping(a_, "10.79.0.2"), 0);

    std::vector<double> lane, veth, ratio;
    std::vector<long> rtx, drops;
    for (int i = 0; i < g_reps; i++) {
        long r0 = retrans(a_), d0 = dev_drops(a_, "lanmux0") + dev_drops(b_, "lanmux0");
        path_loss p0 = path_counts(a_, b_);
        std::vector<uint64_t> s0 = sw_counts();
        double l = stream(a_, b_, b_.ip, g_secs);
        std::vector<uint64_t> s1 = sw_counts();
        long r1 = retrans(a_), d1 = dev_drops(a_, "lanmux0") + dev_drops(b_, "lanmux0");
        path_loss p1 = path_counts(a_, b_);
        double v = stream(a_, b_, "10.79.0.2", g_secs);
        ASSERT_GT(l, 0);
        ASSERT_GT(v, 0);
        lane.push_back(l);
        veth.push_back(v);
        ratio.push_back(l / v);
        printf("lane_tcp_bench: run %d: the switch took %llu frames from A, gave B %llu, dropped %llu for B\n", i + 1,
               (unsigned long long)(s1[0] - s0[0]), (unsigned long long)(s1[1] - s0[1]),
               (unsigned long long)(s1[2] - s0[2]));
        rtx.push_back(r1 - r0);
        drops.push_back(d1 - d0);
        printf("lane_tcp_bench: run %d: LANE %.1f MB/s (%.1fx OC-3c), veth %.1f MB/s, ratio %.3f, "
               "retransmits %ld, TAP drops %ld, lost between the TAPs: A->B %ld of %ld, B->A %ld of %ld\n",
               i + 1, l, l / kOc3Payload, v, l / v, r1 - r0, d1 - d0, (p1.ab_lost - p0.ab_lost),
               p1.ab_sent - p0.ab_sent, (p1.ba_lost - p0.ba_lost), p1.ba_sent - p0.ba_sent);
        fflush(stdout);
    }
    double pl = rtt(a_, b_.ip, 200), pv = rtt(a_, "10.79.0.2", 200);
    printf("lane_tcp_bench: %d s x %d: LANE %s MB/s, veth %s MB/s, ratio %s, retransmits %ld-%ld, "
           "TAP drops %ld-%ld\n",
           g_secs, g_reps, spread(lane, "%.1f-%.1f").c_str(), spread(veth, "%.1f-%.1f").c_str(),
           spread(ratio, "%.3f-%.3f").c_str(), *std::min_element(rtx.begin(), rtx.end()),
           *std::max_element(rtx.begin(), rtx.end()), *std::min_element(drops.begin(), drops.end()),
           *std::max_element(drops.begin(), drops.end()));
    printf("lane_tcp_bench: ping avg over 200: LANE %.3f ms, veth %.3f ms\n", pl, pv);
}

} // namespace

int main(int argc, char **argv)
{
    test_default_bin();
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--secs=", 7) == 0)
            g_secs = std::max(1, atoi(argv[i] + 7));
        else if (strncmp(argv[i], "--reps=", 7) == 0)
            g_reps = std::max(1, atoi(argv[i] + 7));
        else if (strcmp(argv[i], "--no-pcap") == 0)
            g_pcap = false;
    }
    return RUN_ALL_TESTS();
}
