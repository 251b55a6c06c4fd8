// mpc_bench: LEC transmit decisions per second in a kernel host with MPOA on
// (mpoalkp, 16 MPS entries on LEC 0, destinations that are no MPS) against
// MPOA off (maclkp alone), on the ready path of a Ready LEC with one LE_ARP
// entry. The adapter driver is replaced by a queue that counts and frees the frames.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "atmsim.h"
#include "khost.h"
#include "lanmux_dai.h"
#include "lec.h"
#include "mpc.h"

namespace
{

long g_frames;

int count_put(queue_t *, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_DATA)
        g_frames++;
    freemsg(mp);
    return 0;
}
struct qinit count_init = {count_put, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
queue_t g_countq, g_wq;

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int setup(const char *root)
{
    host_config hc = {root, 1, 0, 0};
    if (host_init(&hc) != 0 || _init() != 0)
        return -1;
    atmsim_options o = {};
    o.count = 1;
    o.max_vci[0] = 4095;
    o.port[0] = -1;
    if (atmsim_init(&o) != 0)
        return -1;
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    int err = 0, ol = 0;
    kstr_t *d = kstr_open("lanmux", &cr, &err);
    if (!d)
        return -1;
    atm_config_t c = {};
    c.line_type = 4;
    c.max_vci = 4095;
    const uint8_t mac[6] = {0, 0x20, 0x48, 0x10, 0, 0x50};
    memcpy(c.macaddr, mac, 6);
    mpoa_test = 1; /* the adapter gets its MPOA client at configuration */
    if (kstr_ioctl(d, ATMIOC_CONFIG, &c, sizeof c, 0, &ol, &err) < 0)
        return -1;
    g_countq.q_qinfo = &count_init;
    g_wq.q_next = &g_countq;
    lanmux_softc_t *sc = &lanmux_softc[0];
    sc->lower_wq = &g_wq;
    lecReqStruct r = {};
    r.atm[0] = 0x47;
    r.mfs = 1;
    if (lec_init(0, 0, &r) != 0)
        return -1;
    mutex_enter(&sc->lock);
    lec_t *l = &sc->lec[0];
    l->state = LEC_READY;
    l->lecid = 1;
    mutex_exit(&sc->lock);
    return 0;
}

/* entries 0..n-1: MAC 02:00:00:00:i, each on VCI 100 + i */
int fill(int n)
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    mutex_enter(&sc->lock);
    for (int i = 0; i < n; i++) {
        uint8_t key[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        if (lec_mac_findhash(0, 0, key))
            continue;
        uint8_t addr[20] = {
            0x47, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
            0,    0};
        lec_mac_t *e = mac_newhash(0, 0, key);
        lec_atm_t *ae = lec_atm_newhash(0, 0, addr);
        atm_vcc_t *v = atm_vcc_newhash(0, 100 + static_cast<uint32_t>(i));
        if (!e || !ae || !v) {
            mutex_exit(&sc->lock);
            return -1;
        }
        v->vcc_type = LEC_VC_DATA_8023;
        v->atm_ent = ae;
        ae->vcc = v;
        e->state = LEM_READY;
        e->flags = LEM_F_LANE;
        e->binding = ae;
    }
    mutex_exit(&sc->lock);
    return 0;
}

/* MPOA enabled on LEC 0 with 16 MPSs whose MACs are not the destination */
int mpoa_on()
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    if (!sc->mpc.mpc_ready || mpc_enable(0, 0) != 0)
        return -1;
    mutex_enter(&sc->lock);
    for (int i = 0; i < MPC_MPS_MAX; i++) {
        uint8_t mac[6] = {0x02, 0x52, 0x54, 0x52, 0, static_cast<uint8_t>(i)};
        uint8_t addr[20] = {
            0x47, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x02, 0x52, 0x54, 0x52, 0, static_cast<uint8_t>(i), 0x60};
        mpc_add_mps_entry(0, 0, addr, mac);
    }
    int n = sc->mpc.mpc_lec[0].mps_cnt;
    mutex_exit(&sc->lock);
    return n == MPC_MPS_MAX ? 0 : -1;
}

double run(long n, int mpoa)
{
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0};
    long before = g_frames;
    double t0 = now_s();
    for (long i = 0; i < n; i++) {
        mblk_t *mp = allocb(128, BPRI_MED);
        mp->b_rptr += 40;
        mp->b_wptr = mp->b_rptr + 60;
        memset(mp->b_rptr, 0, 60);
        memcpy(mp->b_rptr, dst, 6);
        if (mpoa)
            mpoalkp(0, 0, mp, mp->b_rptr, nullptr);
        else
            maclkp(0, 0, mp, mp->b_rptr);
    }
    double dt = now_s() - t0;
    if (g_frames - before != n)
        fprintf(stderr, "mpc_bench: %ld of %ld frames sent\n", g_frames - before, n);
    return n / dt;
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    char root[] = "/tmp/mpcbench.XXXXXX";
    if (!mkdtemp(root) || setup(root) != 0 || fill(1) != 0 || mpoa_on() != 0) {
        fprintf(stderr, "mpc_bench: set-up failed\n");
        return 1;
    }
    run(n / 10, 0);
    double off = run(n, 0);
    run(n / 10, 1);
    double on = run(n, 1);
    printf("LEC transmit, 16 MPS entries, no MPS destination: MPOA off %.0f/s, on %.0f/s, ratio %.2f (goal >= 0.9)\n",
           off, on, on / off);
    lanmux_softc[0].lower_wq = nullptr;
    host_shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
