// lecs_call_bench: LE_CONFIGURE requests answered per second on one
// configure-direct call through the switch: a lane_peer client on host B,
// the LECS of an atmkernel host A; the ELAN table empty, then with 1000
// permanent entries (distinct MACs, selector 0, entered as an operator would).
// Requests go in batches (400: larger bursts overrun the answering side's
// flow control); each batch waits for all its answers.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lecs_host.h"
#include "sigapi_msg.h"

namespace
{

/* requests per second over n requests in batches */
double run(LpHost &b, uint32_t vci, const std::vector<uint8_t> &req, int n, int batch)
{
    // The VCC's receive counter keeps running across calls, so progress is measured from this
    // base; the warm-up and earlier runs drop out.
    uint32_t base = b.vcc_rx(vci);
    long long t0 = tenv_now_ms();
    // Sends whole batches: 40000 requests at 400 each make 100 batches, and the warm-up of 4000
    // makes 10.
    for (int done = 0; done < n; done += batch) {
        if (!b.send(1, req, static_cast<uint32_t>(batch)))
            return 0;
        // The total is cumulative: with a base of 4000 and batches of 400, the first wait ends at
        // 4400 and the second at 4800.
        uint32_t want = base + static_cast<uint32_t>(done + batch);
        // The next batch is held back until this one is answered in full, which bounds the
        // requests in flight to one batch. If the wait runs out, the run gives up with a rate of
        // 0.
        if (!tenv_wait([&] { return b.vcc_rx(vci) >= want; }, 20000, 0)) {
            fprintf(stderr, "lecs_call_bench: answers missing (%u of %u)\n", b.vcc_rx(vci) - base, done + batch);
            return 0;
        }
    }
    double s = (tenv_now_ms() - t0) / 1000.0;
    return n / s;
}

} // namespace

// Starts the switch, then both hosts, the LES and the LECS, and opens one call that all three runs
// share. The order matters: the hosts attach to a running switch, and the call can be confirmed
// only once the LECS is going.
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 40000;
    const int batch = argc > 2 ? atoi(argv[2]) : 400;
    // Tested before anything is started, so this exit has nothing to stop.
    if (!getenv("ATM_BIN")) {
        fprintf(stderr, "lecs_call_bench: set ATM_BIN to the build's bin directory\n");
        return 1;
    }
    std::string dir = test_tmproot("lecscallbench");
    TenvSwitch sw;
    AHost a;
    LpHost b;
    if (!sw.start(dir + "/switch") || !a.start(sw, dir + "/hostA", 1) || !b.start(sw, dir + "/hostB", "hostB", 2) ||
        !a.setup() || !b.setup() || !b.client(0, 0x11)) {
        fprintf(stderr, "lecs_call_bench: set-up failed\n");
        return 1;
    }
    // Gives the switch the LECS address for port 1, the port host A was started on, so that B's
    // call to that address can be routed there.
    tenv_run({"atmswitchctl", "--control", "/var/run/atmswitch.ctl", "address", "1", "add", kLecsHex}, sw.root);
    std::string out;
    if (!a.section(0, "Enabled", "1") || a.tool({"les", "-e", "-a", "0", "-u", "0"}, &out) != 0) {
        fprintf(stderr, "lecs_call_bench: LES not started: %s\n", out.c_str());
        return 1;
    }
    lecs_req_t en = {};
    memcpy(en.atm_addr, kLecsAddr.data(), 20);
    en.lan_type = 1;
    en.mfs_8023 = 1;
    en.mfs_8025 = 2;
    // Enabling carries the full record with address and frame sizes; the go request that follows
    // has no record and is sent only if enabling succeeded.
    if (a.lecs_req(DAI_LECS_CFG, LECS_ENABLE, LECS_REQ_SIZE, &en) != 0 || a.lecs_req(DAI_LECS_CFG, LECS_GO, 16) != 0 ||
        !b.call(0, 1, kLecsAddr, 1, 1516)) {
        fprintf(stderr, "lecs_call_bench: LECS not started\n");
        return 1;
    }
    lp_event_t cfm;
    // The confirmation carries the VCI of the call, which run() needs to read the right receive
    // counter.
    if (!b.wait_code(API_CON_CFM, 0, &cfm)) {
        fprintf(stderr, "lecs_call_bench: configure-direct call not connected\n");
        return 1;
    }
    std::vector<uint8_t> req = lecs_request(b.address(0x11), 1, 1, 0, "");

    run(b, cfm.vci, req, n / 10, batch); /* warm-up */
    double empty = run(b, cfm.vci, req, n, batch);
    // Both bytes of the counter are needed for distinct ESIs: 255 ends in 00:FF and 256 in 01:00.
    // The ELAN numbers repeat every 16 entries, so 255 goes to ELAN 15 and 256 to ELAN 0.
    for (int i = 1; i <= 1000; i++) {
        lecs_req_t r = {};
        const uint8_t esi[6] = {0x00, 0x20, 0x48, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        memcpy(r.esisel, esi, 6);
        r.elan = static_cast<uint32_t>(i % 16);
        if (a.lecs_req(DAI_LECS_CFG, LECS_SET_ADDR, LECS_REQ_SIZE, &r) != 0) {
            fprintf(stderr, "lecs_call_bench: entry %d refused\n", i);
            return 1;
        }
    }
    // Read after the last entry is in, so the probe limit and count printed describe the table the
    // second run measures.
    lecs_t l = a.lecs();
    double full = run(b, cfm.vci, req, n, batch);
    printf("lecs_call_bench: %d CONFIGURE requests on one configure-direct call, batches of %d\n", n, batch);
    printf("  empty ELAN table:           %8.0f requests/s\n", empty);
    printf("  1000 permanent entries:     %8.0f requests/s (probe limit %u, %u entries)\n", full, l.elan_probe,
           l.elan_count);
    // A failed run returns 0, so the division is guarded.
    printf("  ratio:                      %8.2f (goal 0.8)\n", empty > 0 ? full / empty : 0.0);
    // Both hosts stop before the switch they are attached to, and the directory holding their
    // files goes last.
    a.stop();
    b.stop();
    sw.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
