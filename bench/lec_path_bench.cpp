// lec_path_bench: the LAN Emulation client's paths between two real hosts in
// one run (switch, atmkernel, uninetd, the LES/BUS on A, TAP bridges in
// network namespaces): (a) 1500-byte frames per second from a DLPI stream on
// A to one on B over LEC 0's data-direct VCC against the same hosts' PVC-only
// LEC 1 on an LLC/SNAP bridged PVC; (c) TCP over the ELAN against a veth pair
// between the same namespaces. Needs what the LEC end-to-end tests need.
#include <stdio.h>

#include "atmswitch_client.h"
#include "bench_pump.h"
#include "lec_env.h"

namespace
{

const char *const kMacA1 = "02:00:00:00:01:42", *const kMacB1 = "02:00:00:00:02:43"; /* link 1 of each adapter */

void parse_mac(const std::string &s, uint8_t *m)
{
    unsigned b[6] = {};
    sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; i++)
        m[i] = static_cast<uint8_t>(b[i]);
}

class LecPath : public LecE2e
{
protected:
    std::string veth_a_, veth_b_;

    void TearDown() override
    {
        if (!veth_a_.empty())
            a_.nsrun({"ip", "link", "del", veth_a_});
        LecE2e::TearDown();
    }
    /* a DLPI stream of host h on ppa bound to IPv4 */
    static int stream(LecHost &h, uint32_t ppa)
    {
        setenv("ATM_ROOT", h.root.c_str(), 1);
        int fd = str_open("/dev/lanmux", O_RDWR);
        if (fd >= 0 && (dlpi_attach(fd, ppa) != 0 || dlpi_bind(fd, 0x0800) != 0)) {
            str_close(fd);
            fd = -1;
        }
        return fd;
    }
    static run_result frames(int from, int to, const uint8_t *dst, uint32_t n)
    {
        return dlpi_pump(from, to, dst, 1500, n, 64);
    }
    /* best MB/s of runs transfers of bytes from A to B at the hosts' current addresses */
    double tcp(size_t bytes, int runs)
    {
        double best = 0;
        for (int i = 0; i < runs; i++) {
            double t = -1;
            if (!lec_tcp_transfer(a_, b_, bytes, &t) || t <= 0)
                return -1;
            best = std::max(best, bytes / t / 1e6);
        }
        return best;
    }
};

TEST_F(LecPath, Bench)
{
    const uint32_t n = 20000;
    const size_t bytes = 32u << 20;
    configure(0, 1); /* 1516-byte frames, LES 0 called directly */
    if (HasFatalFailure())
        return;
    for (LecHost *h : {&a_, &b_})
        for (const auto &kv : std::vector<std::pair<const char *, const char *>>{
                 {"Enabled", "1"}, {"Lecs", "0"}, {"Config", "1"}, {"Mfs", "1"}, {"ElanName", "bench"}})
            h->vr("/Adapter0/LEC1", kv.first, kv.second);
    start_elan();
    if (HasFatalFailure())
        return;

    /* (c) first, while the TAP bridges run */
    double lane = tcp(bytes, 3);
    ASSERT_GT(lane, 0);
    veth_a_ = "lpa" + std::to_string(getpid() % 100000);
    veth_b_ = "lpb" + std::to_string(getpid() % 100000);
    ASSERT_EQ(a_.nsrun({"ip", "link", "add", veth_a_, "type", "veth", "peer", "name", veth_b_, "netns", nsb_}), 0);
    ASSERT_EQ(a_.nsrun({"ip", "addr", "add", "10.78.0.1/24", "dev", veth_a_}), 0);
    ASSERT_EQ(b_.nsrun({"ip", "addr", "add", "10.78.0.2/24", "dev", veth_b_}), 0);
    ASSERT_EQ(a_.nsrun({"ip", "link", "set", veth_a_, "up"}), 0);
    ASSERT_EQ(b_.nsrun({"ip", "link", "set", veth_b_, "up"}), 0);
    std::string ipa = a_.ip, ipb = b_.ip;
    a_.ip = "10.78.0.1";
    b_.ip = "10.78.0.2";
    double veth = tcp(bytes, 3);
    a_.ip = ipa;
    b_.ip = ipb;
    ASSERT_GT(veth, 0);

    /* (a): the bridged PVC of the PVC-only LECs 1, then DLPI streams; the TAP bridges go so that
     * only the benchmark's streams take the frames */
    ASSERT_EQ(swc_pvc_add(&sw_.cli, 1, 200, 2, 200, SWC_TRAFFIC_LLC), 0);
    std::string out;
    for (LecHost *h : {&a_, &b_}) {
        ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "1"}, &out), 0) << out;
        ASSERT_EQ(h->tool({"pvc", "-BA", "-a", "0", "-u", "1", "-m", h == &a_ ? kMacB1 : kMacA1, "-v", "200", "-e",
                           "LLCSNAP", "-b", "n", "-r", "353207"},
                          &out),
                  0)
            << out;
    }
    int a0 = stream(a_, 0), b0 = stream(b_, 0), a1 = stream(a_, 1), b1 = stream(b_, 1);
    ASSERT_TRUE(a0 >= 0 && b0 >= 0 && a1 >= 0 && b1 >= 0);
    tenv_kill(&a_.tapd);
    tenv_kill(&b_.tapd);
    uint8_t dst0[6], dst1[6];
    parse_mac(b_.mac(), dst0);
    parse_mac(kMacB1, dst1);
    /* warm-up: LE_ARP, the data-direct call and the flush happen here */
    frames(a0, b0, dst0, n / 10);
    usleep(1000000);
    frames(a0, b0, dst0, n / 10);
    frames(a1, b1, dst1, n / 10);
    lec_t la = a_.lec(0);
    uint32_t bus_before = a_.vcc(la.mcast_send_vci).tx_pkts;
    run_result dd = frames(a0, b0, dst0, n);
    uint32_t bus_frames = a_.vcc(la.mcast_send_vci).tx_pkts - bus_before;
    run_result pvc = frames(a1, b1, dst1, n);
    printf("lec_path_bench: (a) 1500-byte frames: data-direct %.0f/s, bridged PVC %.0f/s, ratio %.2f (goal 0.8; "
           "lost %u/%u)\n",
           dd.fps, pvc.fps, pvc.fps > 0 ? dd.fps / pvc.fps : 0, dd.lost, pvc.lost);
    printf("lec_path_bench: (c) TCP %zu MB, best of 3: over the ELAN %.1f MB/s, veth %.1f MB/s (%.2f)\n", bytes >> 20,
           lane, veth, lane / veth);
    EXPECT_EQ(la.state, static_cast<uint32_t>(LEC_READY));
    EXPECT_EQ(bus_frames, 0u) << "the measured frames all went on the data-direct VCC";
    EXPECT_EQ(dd.lost + pvc.lost, 0u);
    for (int fd : {a0, b0, a1, b1})
        str_close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    test_default_bin();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
