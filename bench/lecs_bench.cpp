// lecs_bench: LE_CONFIGURE requests answered per second on one configure-
// direct VC of a kernel host's LECS, with an empty ELAN table and with 1000
// permanent entries (distinct MACs, selector 0), the requester in neither.
// The adapter driver is replaced by a queue that counts and frees the answers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "atmsim.h"
#include "khost.h"
#include "lane_ctl.h"
#include "lanmux_dai.h"
#include "lanmux_data.h"
#include "lecs.h"

namespace
{

// setup() creates the VCC under this VCI and run() delivers requests on it, so both must use the
// same value, and it must stay within the max_vci of 1023 configured below.
const uint32_t kVci = 200;
// Grows for the life of the program; run() compares it with its value at the start, so it needs no
// reset between runs.
long g_answers;

// Put procedure standing in for the adapter driver. It owns each message it is given and must free
// it, or a long run would exhaust memory. Other message types are freed without being counted, so
// they cannot pass for answers.
int count_put(queue_t *, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_DATA)
        g_answers++;
    freemsg(mp);
    return 0;
}
struct qinit count_init = {count_put, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
queue_t g_countq;

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sends one request to the LECS through the driver's management entry and returns the status
// written back into the header; callers take non-zero as failure. A null data pointer leaves the
// record all zero.
int dai(int type, const lecs_req_t *data, int size)
{
    // Header and record share one block because dai_request() is handed only the header's address.
    struct {
        req_param_t h;
        lecs_req_t r;
    } b = {};
    b.h.prim = DAI_LECS_CFG;
    b.h.type = static_cast<uint16_t>(type);
    b.h.size = static_cast<uint16_t>(size);
    if (data)
        b.r = *data;
    dai_request(&b.h);
    return b.h.resp_status;
}

// Brings up a one-adapter host, links lanmux over the simulated adapter, then writes the LECS, LES
// and VCC state by hand, so no signalling daemon or call is needed. The counting queue goes in
// last, because lower_wq is used only once the link exists. Returns 0, or -1 at the first failing
// step.
int setup(const char *root)
{
    host_config hc = {root, 1, 0, 0};
    if (host_init(&hc) != 0 || _init() != 0)
        return -1;
    atmsim_options o = {};
    o.count = 1;
    o.max_vci[0] = 1023;
    o.port[0] = -1;
    if (atmsim_init(&o) != 0)
        return -1;
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    int err = 0;
    kstr_t *d = kstr_open("lanmux", &cr, &err);
    kstr_t *drv = kstr_open("atmsim0", &cr, &err);
    if (!d || !drv)
        return -1;
    uint32_t reg[2] = {};
    int ol = 0;
    kstr_ioctl(d, ATMIOC_SIGREG, reg, sizeof reg, sizeof reg, &ol, &err);
    atm_config_t c = {};
    c.line_type = 4;
    c.max_vci = 1023;
    const uint8_t mac[6] = {0, 0x20, 0x48, 0x10, 0, 0x50};
    memcpy(c.macaddr, mac, 6);
    if (kstr_ioctl(d, ATMIOC_CONFIG, &c, sizeof c, 0, &ol, &err) < 0 || kstr_plink(d, drv, &err) < 0)
        return -1;
    // A persistent link outlives the stream that was used to make it, so this handle is no longer
    // needed.
    kstr_close(drv);

    lecs_req_t r = {};
    const uint8_t addr[20] = {0x47, 0, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa0, 0x3e, 0, 0, 1, 0};
    memcpy(r.atm_addr, addr, 20);
    r.lan_type = 1;
    r.mfs_8023 = 1;
    r.mfs_8025 = 2;
    lanmux_softc_t *sc = &lanmux_softc[0];
    if (dai(LECS_ENABLE, &r, LECS_REQ_SIZE) != 0)
        return -1;
    // The fields below are written directly instead of through requests, so the softc lock is held
    // until the VCC is complete.
    mutex_enter(&sc->lock);
    lecs_net_up(0);
    sc->lecs.state = LECS_ST_OPERATIONAL; /* as the daemon's answer 17 leaves it */
    sc->sig_up = 1;
    les_t *s = &sc->les[0];
    s->state = 1;
    s->lan_type = 1;
    s->frame_size = 1;
    // The LES shares the first 19 bytes of the LECS address and differs only in the selector, 0x20
    // against 0.
    memcpy(s->les_addr, addr, 19);
    s->les_addr[19] = 0x20;
    atm_vcc_t *v = atm_vcc_newhash(0, kVci);
    v->vcc_type = LECS_VC_CONFIG_DIRECT;
    mutex_exit(&sc->lock);
    // Runs with the lock released and before the queue is swapped, so pending work does not meet
    // the counting queue.
    host_run_pending();
    g_countq.q_qinfo = &count_init;
    // From here on, messages that lower_wq passes on reach count_put() instead of the simulated
    // adapter.
    sc->lower_wq->q_next = &g_countq;
    return 0;
}

/* requests per second over n requests */
double run(long n)
{
    // The request is built once and copied into each message, so building it costs nothing inside
    // the timed loop.
    le_control_pkt_t p = {};
    le_put16(&p.marker, LE_MARKER);
    p.protocol = LE_PROTOCOL;
    p.version = LE_VERSION;
    p.req_opcode = LE_CONFIG;
    le_put16(&p.sa.tag, LE_LD_MAC);
    // The ESI here is 02:99:99:99:99:99, while main() enters only ESIs starting 00:20:48:00, so
    // the requester matches none of the 1000 entries.
    const uint8_t src[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0,    0,    0xf2,
                             0x15, 0, 2, 0x02, 0x99, 0x99, 0x99, 0x99, 0x99, 0};
    memcpy(p.src_atm_addr, src, 20);
    p.lan_type = 1;
    p.max_frame_size = 1;
    long before = g_answers;
    double t0 = now_s();
    for (long i = 0; i < n; i++) {
        mblk_t *mp = allocb(sizeof p + 32, BPRI_MED);
        // Leaves 32 bytes free in front of the packet; the allocation is larger by the same
        // amount, so the packet still fits.
        mp->b_rptr += 32;
        memcpy(mp->b_rptr, &p, sizeof p);
        mp->b_wptr = mp->b_rptr + sizeof p;
        aal_pkt_rx(0, mp, kVci);
    }
    // Nothing waits after the loop, so an answer is counted only if it reached count_put() during
    // the calls above.
    double dt = now_s() - t0;
    if (g_answers - before != n)
        fprintf(stderr, "lecs_bench: %ld of %ld requests answered\n", g_answers - before, n);
    return n / dt;
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    char root[] = "/tmp/lecsbench.XXXXXX";
    if (!mkdtemp(root) || setup(root) != 0) {
        fprintf(stderr, "lecs_bench: set-up failed\n");
        return 1;
    }
    run(n / 10); /* warm-up */
    double empty = run(n);
    // The counter fills the last two ESI bytes, which keeps the entries distinct: 1000 is 0x03E8,
    // giving 00:20:48:00:03:E8 in ELAN 1000 % 16 = 8.
    for (int i = 1; i <= 1000; i++) {
        lecs_req_t r = {};
        const uint8_t esi[6] = {0x00, 0x20, 0x48, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        memcpy(r.esisel, esi, 6);
        r.elan = static_cast<uint32_t>(i % 16);
        if (dai(LECS_SET_ADDR, &r, LECS_REQ_SIZE) != 0) {
            fprintf(stderr, "lecs_bench: entry %d refused\n", i);
            return 1;
        }
    }
    // A reference, so the probe limit and entry count printed below are those after the second
    // run.
    const lecs_t &l = lanmux_softc[0].lecs;
    double full = run(n);
    printf("lecs_bench: %ld CONFIGURE requests on one configure-direct VC\n", n);
    printf("  empty ELAN table:           %10.0f requests/s\n", empty);
    printf("  1000 permanent entries:     %10.0f requests/s (probe limit %u, %u entries)\n", full, l.elan_probe,
           l.elan_count);
    printf("  ratio:                      %10.2f (goal 0.8)\n", full / empty);
    host_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
