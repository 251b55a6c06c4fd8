/*
 * dlpi_bench: frames per second from a DLPI stream on host A through both
 * lanmux modules, adapters and the simulated switch (a PVC cross-connect) to
 * a DLPI stream on host B, against a chain of as many plain relay processes
 * passing the same frames over SOCK_SEQPACKET sockets. One sending and one
 * receiving thread per run with a bounded number of frames in flight. With -b
 * also through two atmkernel hosts whose PVC-only LECs send on an LLC/SNAP
 * bridged PVC added with BRDG_PVCADD (the pvc tool).
 *
 * usage: dlpi_bench [-b] [-n frames] [-w window]
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>

#include "../tests/support/test_proc.h"
#include "bench_pump.h"
#include "datapath_env.h"

namespace
{

/* ---- the module chain ------------------------------------------------------ */

const char *const kMacA = "00:20:48:10:00:50", *const kMacB = "00:20:48:10:01:50";

/* a program of the build run under host h's root; its exit status */
int tool(dp_host &h, const std::vector<std::string> &args)
{
    setenv("ATM_ROOT", h.root.c_str(), 1);
    std::string out;
    int rc = test_run(args, &out, true, test_bin(args[0].c_str()));
    if (rc != 0)
        fprintf(stderr, "dlpi_bench: %s: %s", args[0].c_str(), out.c_str());
    return rc;
}
/* PVC-only LEC 0 on host h with an LLC/SNAP bridged PVC on VCI 200 to the peer's MAC */
bool lec_pvc(dp_host &h, const char *peer)
{
    if (tool(h, {"vrinit", "-d", "-a", "1"}) != 0)
        return false;
    for (const auto &kv : std::vector<std::pair<const char *, const char *>>{
             {"Enabled", "1"}, {"Lecs", "0"}, {"Config", "1"}, {"Mfs", "1"}, {"ElanName", "bench"}})
        if (tool(h, {"vrinit", "-m", "-s", "/Adapter0/LEC0", "-k", kv.first, "-v", kv.second}) != 0)
            return false;
    return tool(h, {"lec", "-a", "0", "-u", "0"}) == 0 &&
           tool(h, {"pvc", "-BA", "-a", "0", "-u", "0", "-m", peer, "-v", "200", "-e", "LLCSNAP", "-b", "n", "-r",
                    "353207"}) == 0;
}

struct module_chain {
    std::string root;
    dp_switch sw;
    dp_host a, b;
    int fa = -1, fb = -1;

    /* bridged: atmkernel hosts whose PVC-only LECs send on an LLC/SNAP bridged PVC added by BRDG_PVCADD;
     * else dlpi_peer hosts with a preset LANE circuit */
    bool start(bool bridged = false)
    {
        root = dlpi_tmproot(bridged ? "dlpi_bench_pvc" : "dlpi_bench");
        uint16_t vci = bridged ? 200 : 100;
        if (root.empty() || !sw.start(root + "/switch", false))
            return false;
        if (swc_pvc_add(&sw.cli, 0, vci, 1, vci, bridged ? SWC_TRAFFIC_LLC : SWC_TRAFFIC_LANE) != 0)
            return false;
        bool up = bridged ? a.start_kernel(sw, root + "/hostA", 0, "hostA", kMacA) &&
                                b.start_kernel(sw, root + "/hostB", 1, "hostB", kMacB)
                          : a.start(sw, root + "/hostA", 0, "hostA", kMacA, {"0:0:100:129"}) &&
                                b.start(sw, root + "/hostB", 1, "hostB", kMacB, {"0:0:100:129"});
        if (!up || !sw.port_up(0) || !sw.port_up(1) || (bridged && (!lec_pvc(a, kMacB) || !lec_pvc(b, kMacA))))
            return false;
        fa = dp_stream(&a, 0, 0x0800);
        fb = dp_stream(&b, 0, 0x0800);
        return fa >= 0 && fb >= 0;
    }
    void stop()
    {
        if (fa >= 0)
            str_close(fa);
        if (fb >= 0)
            str_close(fb);
        a.stop();
        b.stop();
        sw.stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    run_result run(size_t frame, uint32_t n, uint32_t window)
    {
        static const uint8_t dst[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x50};
        return dlpi_pump(fa, fb, dst, frame, n, window);
    }
};

/* ---- the bare relay chain -------------------------------------------------- */

/* A -> kernel A -> switch -> kernel B -> B: three relay processes, four socket pairs */
struct relay_chain {
    int in = -1, out = -1;
    std::vector<pid_t> pids;

    bool start()
    {
        int pairs[4][2];
        for (auto &p : pairs)
            if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p) != 0)
                return false;
        for (int hop = 0; hop < 3; hop++) {
            pid_t pid = fork();
            if (pid == 0) {
                int from = pairs[hop][1], to = pairs[hop + 1][0];
                static char buf[65536 + 64];
                for (;;) {
                    ssize_t r = recv(from, buf, sizeof buf, 0);
                    if (r <= 0 || send(to, buf, static_cast<size_t>(r), MSG_NOSIGNAL) != r)
                        _exit(0);
                }
            }
            if (pid < 0)
                return false;
            pids.push_back(pid);
        }
        in = pairs[0][0];
        out = pairs[3][1];
        for (int i = 0; i < 4; i++) {
            if (pairs[i][0] != in)
                close(pairs[i][0]);
            if (pairs[i][1] != out)
                close(pairs[i][1]);
        }
        return true;
    }
    void stop()
    {
        close(in);
        close(out);
        for (pid_t p : pids) {
            kill(p, SIGTERM);
            int st;
            waitpid(p, &st, 0);
        }
    }
    run_result run(size_t frame, uint32_t n, uint32_t window)
    {
        std::vector<uint8_t> data(frame, 0x5a);
        std::vector<uint8_t> buf(65536);
        return pump(
            n, window,
            [&](uint32_t i) {
                memcpy(data.data(), &i, 4);
                return send(in, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
            },
            [&] { return recv(out, buf.data(), buf.size(), 0) > 0; });
    }
};

} // namespace

int main(int argc, char **argv)
{
    uint32_t n = 20000, window = 64;
    bool bridged = false;
    int c;
    while ((c = getopt(argc, argv, "bn:w:")) != -1) {
        switch (c) {
        case 'b':
            bridged = true;
            break;
        case 'n':
            n = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
            break;
        case 'w':
            window = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
            break;
        default:
            fprintf(stderr, "usage: dlpi_bench [-b] [-n frames] [-w window]\n");
            return 2;
        }
    }
    if (n == 0 || window == 0) {
        fprintf(stderr, "dlpi_bench: frames and window must be positive\n");
        return 2;
    }
    test_default_bin();
    signal(SIGPIPE, SIG_IGN);

    module_chain mc;
    if (!mc.start()) {
        fprintf(stderr, "dlpi_bench: cannot start the switch and the two hosts from %s\n", getenv("ATM_BIN"));
        mc.stop();
        return 1;
    }
    relay_chain rc;
    if (!rc.start()) {
        perror("dlpi_bench: relay chain");
        mc.stop();
        return 1;
    }
    int rcode = 0;
    printf("%-8s %14s %14s %7s %s\n", "frame", "module fps", "relay fps", "ratio", "lost (module/relay)");
    for (size_t frame : {size_t(1500), size_t(64)}) {
        mc.run(frame, n / 10 + 1, window); /* warm-up */
        run_result m = mc.run(frame, n, window);
        rc.run(frame, n / 10 + 1, window);
        run_result r = rc.run(frame, n, window);
        double ratio = r.fps > 0 ? m.fps / r.fps : 0;
        printf("%-8zu %14.0f %14.0f %7.2f %u/%u\n", frame, m.fps, r.fps, ratio, m.lost, r.lost);
        if (m.lost || r.lost)
            rcode = 1;
    }
    fflush(stdout);
    mc.stop();
    if (bridged) {
        module_chain pc;
        if (!pc.start(true)) {
            fprintf(stderr, "dlpi_bench: cannot start the two LECs on a bridged PVC from %s\n", getenv("ATM_BIN"));
            pc.stop();
            rc.stop();
            return 1;
        }
        pc.run(1500, n / 10 + 1, window);
        run_result m = pc.run(1500, n, window);
        rc.run(1500, n / 10 + 1, window);
        run_result r = rc.run(1500, n, window);
        printf("%-8s %14.0f %14.0f %7.2f %u/%u  (LLC/SNAP bridged PVC by BRDG_PVCADD)\n", "1500", m.fps, r.fps,
               r.fps > 0 ? m.fps / r.fps : 0, m.lost, r.lost);
        if (m.lost || r.lost)
            rcode = 1;
        pc.stop();
    }
    rc.stop();
    return rcode;
}
