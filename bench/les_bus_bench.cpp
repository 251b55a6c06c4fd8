/*
 * les_bus_bench: 1516-byte data frames per second from a client on host B
 * through host A's BUS (atmkernel, uninetd, les) to a client on host C,
 * against a stand-in adapter on A's port (swl_*) that relays the same frames
 * between two PVC cross-connects. B and C are lane_peer hosts in both runs;
 * B sends a burst, C counts what arrives.
 *
 * usage: les_bus_bench [-n frames]
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "atm_line.h"
#include "lane_ctl.h"
#include "lane_env.h"

namespace
{

struct hosts {
    std::string dir;
    LpSwitch sw;
    LpHost b, c;
    bool start(const char *tag)
    {
        char d[64];
        snprintf(d, sizeof d, "/tmp/%s.XXXXXX", tag);
        if (!mkdtemp(d))
            return false;
        dir = d;
        return sw.start(dir + "/switch") && b.start(sw, dir + "/hostB", "hostB", 1) &&
               c.start(sw, dir + "/hostC", "hostC", 2);
    }
    bool setup() { return b.setup() && c.setup(); }
    void stop()
    {
        b.stop();
        c.stop();
        sw.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

/* B sends n frames on ref; frames per second that reach C's vci (counted until nothing more comes) */
double burst(hosts &h, uint32_t ref, uint16_t lecid, uint32_t vci, uint32_t n, uint32_t *got)
{
    std::vector<uint8_t> f(1516, 0x5a);
    le_put16(f.data(), lecid);
    uint32_t base = h.c.vcc_rx(vci);
    long long t0 = tenv_now_ms();
    h.b.send(ref, f, n);
    uint32_t last = base;
    long long t_last = tenv_now_ms(), t_end = t0;
    while (tenv_now_ms() - t_last < 1000) {
        uint32_t r = h.c.vcc_rx(vci);
        if (r != last) {
            last = r;
            t_last = t_end = tenv_now_ms();
        }
        if (r - base >= n)
            break;
        usleep(2000);
    }
    *got = last - base;
    double s = (t_end - t0) / 1000.0;
    return s > 0 ? *got / s : 0;
}

double run_bus(uint32_t n, uint32_t *got)
{
    hosts h;
    LesHost a;
    double fps = 0;
    if (h.start("lesbus") && a.start(h.sw, h.dir + "/hostA", "hostA", 0) && a.section(0, "Enabled", "1") && a.setup() &&
        h.setup() && a.tool({"les", "-e", "-u", "0"}) == 0) {
        LaneClient kb{&h.b, 0, 0x11, 1, 11}, kc{&h.c, 0, 0x21, 1, 11};
        if (lane_join(a, kb) && lane_join(a, kc) && lane_bus(a, kb) && lane_bus(a, kc))
            fps = burst(h, kb.ms_ref, kb.lecid, kc.fwd_vci, n, got);
        else
            fprintf(stderr, "les_bus_bench: the clients did not join\n");
    }
    a.stop();
    h.stop();
    return fps;
}

double run_relay(uint32_t n, uint32_t *got)
{
    hosts h;
    double fps = 0;
    if (!h.start("lesrelay")) {
        h.stop();
        return 0;
    }
    swl_adapter s;
    std::atomic<bool> stop{false};
    std::thread relay;
    if (swl_connect(&s, h.sw.sock, 0, "relay/0") == 0 && h.setup() && swc_pvc_add(&h.sw.cli, 1, 100, 0, 200) == 0 &&
        swc_pvc_add(&h.sw.cli, 0, 201, 2, 101) == 0 && h.b.pvc(1, 100) && h.c.pvc(1, 101)) {
        relay = std::thread([&] {
            swl_msg m;
            while (!stop.load())
                if (swl_recv(&s, &m, 100) == 0 && m.type == LINE_FRAME && m.vci == 200)
                    swl_send_frame(&s, 201, m.data.data(), m.data.size());
        });
        fps = burst(h, 1, 1, 101, n, got);
    }
    stop = true;
    if (relay.joinable())
        relay.join();
    swl_close(&s);
    h.stop();
    return fps;
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t n = 2000;
    if (argc == 3 && std::string(argv[1]) == "-n")
        n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    test_default_bin();
    uint32_t got_bus = 0, got_relay = 0;
    double bus = run_bus(n, &got_bus), relay = run_relay(n, &got_relay);
    printf("1516-byte frames/s B -> C: through the BUS %.0f (%u of %u), stand-in relay %.0f (%u of %u), ratio %.2f "
           "(goal 0.5)\n",
           bus, got_bus, n, relay, got_relay, n, relay > 0 ? bus / relay : 0);
    return 0;
}
