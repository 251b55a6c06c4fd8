// The kernel host of the LEC benches: one adapter whose driver is a queue that
// counts and frees the frames, LEC 0 Ready, and LE_ARP entries each bound to its
// own data-direct VCC. Header only; one thread.
#ifndef LEC_BENCH_HOST_H
#define LEC_BENCH_HOST_H

#include <string.h>
#include <time.h>
#include <unistd.h>

#include "atmsim.h"
#include "khost.h"
#include "lanmux_dai.h"
#include "lec.h"

inline long g_frames;

inline int count_put(queue_t *, mblk_t *mp)
{
    if (DB_TYPE(mp) == M_DATA)
        g_frames++;
    freemsg(mp);
    return 0;
}
inline struct qinit count_init = {count_put, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
inline queue_t g_countq, g_wq;

inline double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* a kernel host with one adapter, its driver replaced by the counting queue, and LEC 0
 * Ready; mpoa: the adapter gets its MPOA client at configuration */
inline int setup(const char *root, bool mpoa = false)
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
    if (mpoa)
        mpoa_test = 1;
    atm_config_t c = {};
    c.line_type = 4;
    c.max_vci = 4095;
    const uint8_t mac[6] = {0, 0x20, 0x48, 0x10, 0, 0x50};
    memcpy(c.macaddr, mac, 6);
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

/* entries 0..n-1: MAC <first>:00:00:00:i (the key as maclkp sees it), each on VCI vci0 + i with VC type vc_type */
inline int fill(int n, uint8_t first = 0x02, uint32_t vci0 = 100, uint8_t vc_type = LEC_VC_DATA_8023)
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    mutex_enter(&sc->lock);
    for (int i = 0; i < n; i++) {
        uint8_t key[6] = {first, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        if (lec_mac_findhash(0, 0, key))
            continue;
        uint8_t addr[20] = {0x47,
                            0,
                            5,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            1,
                            first,
                            0,
                            0,
                            static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i),
                            0,
                            0};
        lec_mac_t *e = mac_newhash(0, 0, key);
        lec_atm_t *ae = lec_atm_newhash(0, 0, addr);
        atm_vcc_t *v = atm_vcc_newhash(0, vci0 + static_cast<uint32_t>(i));
        if (!e || !ae || !v) {
            mutex_exit(&sc->lock);
            return -1;
        }
        v->vcc_type = vc_type;
        v->atm_ent = ae;
        ae->vcc = v;
        e->state = LEM_READY;
        e->flags = LEM_F_LANE;
        e->binding = ae;
    }
    mutex_exit(&sc->lock);
    return 0;
}

#endif
