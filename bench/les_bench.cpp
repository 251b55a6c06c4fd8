// les_bench: LE_ARP requests answered per second by a LES instance in a
// kernel host, with 1 and with 1000 MAC addresses registered (the answer
// path: receive, request checks, resolution, answer built in the frame).
// The adapter is not linked, so the answer ends at the driver interface.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "atmsim.h"
#include "khost.h"
#include "lane_frames.h"
#include "les.h"

// The monotonic clock keeps a change of the system time from distorting a measured interval.
static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* answers per second with n MACs registered by the client */
static double run(int n)
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    // Each run starts by disabling the instance, so the single MAC of the first run does not carry
    // over into the second.
    les_disable(0, 0);
    if (les_enable(0, 0, LE_LAN_8023, LE_FS_1516, "bench", 0, 0) != 0)
        return 0;
    std::vector<uint8_t> own = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0x11, 1, 0x11};
    // The client is assembled by hand under the softc lock instead of joining through signalling.
    // The lock is released before the timed loop, which enters the driver through its normal
    // receive path.
    mutex_enter(&sc->lock);
    les_t *l = &sc->les[0];
    // With no LAN destination this registers the client's ATM address alone; the lookup below then
    // fetches the entry for the client record.
    les_register(0, 0, own.data(), nullptr, 1, 1);
    les_client_t *c = &l->clients[1];
    c->les_state = LES_CL_OPERATIONAL;
    c->reg_entry = les_atm_findhash(0, 0, own.data());
    // The second run may find the VCC of the first still in the hash, so it is reused if present
    // and created only otherwise.
    atm_vcc_t *v = atm_vcc_findhash(0, 100) ? atm_vcc_findhash(0, 100) : atm_vcc_newhash(0, 100);
    v->vcc_type = LES_VC_CTRL_DIRECT;
    v->inst = 0;
    v->origin = VCC_ORIG_INCOMING;
    // Cleared because a reused VCC still holds the count of the previous run, and the check at the
    // end expects this run's answers only.
    v->tx_pkts = 0;
    c->ctl_direct_vcc = v;
    le_lan_dest_t ld = {LE_LD_MAC, {0x02, 0, 0, 0, 0, 0}};
    for (int i = 0; i < n; i++) {
        // The index goes into bytes 3 and 4: 999 is 0x03E7, giving 02:00:00:03:E7:00. The last
        // byte stays 0, so the requester's 02:00:00:10:00:01 is never among them.
        ld.addr[3] = static_cast<uint8_t>(i >> 8);
        ld.addr[4] = static_cast<uint8_t>(i);
        les_register(0, 0, own.data(), &ld, 0, 1);
    }
    mutex_exit(&sc->lock);
    std::vector<uint8_t> req = lane_ctl_frame(LE_REQUEST, LE_ARP, 1, own);
    le_put16(&lane_pkt(req)->sa.tag, LE_LD_MAC);
    memcpy(lane_pkt(req)->sa.addr, "\x02\x00\x00\x10\x00\x01", 6);
    le_put16(&lane_pkt(req)->da.tag, LE_LD_MAC);
    memcpy(lane_pkt(req)->da.addr, ld.addr, 6); /* the last one registered */
    long count = 0;
    double t0 = now_s(), t = t0;
    // The clock is read once per 1000 requests to keep its cost out of the result. The loop
    // therefore overruns one second slightly, and the rate divides by the time actually elapsed.
    while (t - t0 < 1.0) {
        for (int k = 0; k < 1000; k++) {
            mblk_t *mp = allocb(LE_HEADROOM + LE_CTL_HDR, BPRI_MED);
            // The headroom is reserved in front of the frame, and the allocation above includes
            // it.
            mp->b_rptr += LE_HEADROOM;
            memcpy(mp->b_rptr, req.data(), req.size());
            mp->b_wptr = mp->b_rptr + req.size();
            aal_pkt_rx(0, mp, 100);
        }
        count += 1000;
        t = now_s();
    }
    if (v->tx_pkts != static_cast<uint32_t>(count)) /* every request answered on its VCC */
        fprintf(stderr, "les_bench: %u answers for %ld requests\n", v->tx_pkts, count);
    return count / (t - t0);
}

// Prepares the host once and measures both table sizes in it. The lanmux stream is opened and
// configured but no adapter is linked beneath it.
int main()
{
    char root[64];
    snprintf(root, sizeof root, "/tmp/lesbench.XXXXXX");
    if (!mkdtemp(root))
        return 1;
    host_config hc = {root, 1, 0, 0};
    if (host_init(&hc) != 0 || _init() != 0)
        return 1;
    atmsim_options o = {};
    o.count = 1;
    o.max_vci[0] = 4095;
    o.port[0] = -1;
    if (atmsim_init(&o) != 0)
        return 1;
    cred_t cr = {};
    cr.cr_uid = getuid();
    int err = 0, ol = 0;
    kstr_t *lm = kstr_open("lanmux", &cr, &err);
    atm_config_t cfg = {};
    cfg.line_type = 4;
    cfg.max_vci = 4095;
    if (!lm || kstr_ioctl(lm, ATMIOC_CONFIG, &cfg, sizeof cfg, 0, &ol, &err) < 0)
        return 1;
    // Set by hand, as no signalling runs in this host.
    lanmux_softc[0].sig_up = 1;
    // Only the first 13 bytes are given and the rest are zero. The client's address in run()
    // differs from it in the thirteenth byte, 1 against 0.
    const uint8_t addr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 0};
    mutex_enter(&lanmux_softc[0].lock);
    les_net_up(0, 0, addr);
    mutex_exit(&lanmux_softc[0].lock);
    // The initialisers run from left to right, so the one-MAC run is always finished before the
    // other starts.
    double one = run(1), many = run(1000);
    printf("LE_ARP answers/s: 1 MAC %.0f, 1000 MACs %.0f, ratio %.2f (goal 0.8)\n", one, many, many / one);
    host_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
