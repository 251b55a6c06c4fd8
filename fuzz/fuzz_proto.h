// The kernel host of the protocol fuzz targets (LAN Emulation, Classical IP,
// MPOA): a fresh host for every input, with lanmux and one simulated adapter
// configured on the virtual clock, a registered daemon stream read and
// discarded, and a driver queue that frees every frame the module sends. The
// protocol state is then set up in process by the target, and frames go in
// through the module's receive entry. 32-bit, like the module. Header only.
#ifndef FUZZ_PROTO_H
#define FUZZ_PROTO_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "atmsim.h"
#include "drvrmsg.h"
#include "fuzz_input.h"
#include "kddi_impl.h"
#include "khost.h"
#include "atm_sigapi.h"
#include "lanmux.h"
#include "lanmux_data.h"

inline int fp_drv_put(queue_t *, mblk_t *mp)
{
    freemsg(mp);
    return 0;
}

struct fuzz_proto {
    kstr_t *d = nullptr;
    qinit drv_init{};
    queue_t drv_q{}, wq{};
    lanmux_softc_t *sc = &lanmux_softc[0];
    std::string root;
    bool keep = false; /* drain() leaves the daemon's messages to be read */
    uint8_t addr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0, 0x20, 0x48, 0x10, 0, 0x50, 0};

    /* a fresh host; false when it cannot start */
    bool start()
    {
        if (root.empty()) {
            char tmpl[] = "/tmp/atmfuzzp.XXXXXX";
            if (!mkdtemp(tmpl))
                abort();
            root = tmpl;
            static std::string *r = &root;
            atexit([] { (void)!system(("rm -rf " + *r).c_str()); });
        }
        host_config hc = {root.c_str(), 1, 0, 0};
        if (host_init(&hc) != 0 || _init() != 0)
            return false;
        atmsim_options o = {};
        o.count = 1;
        memcpy(o.mac[0], addr + 13, 6);
        o.max_vci[0] = 4095;
        o.port[0] = -1;
        if (atmsim_init(&o) != 0)
            return false;
        cred_t cr = {};
        cr.cr_uid = cr.cr_ruid = getuid();
        int err = 0, ol = 0;
        d = kstr_open("lanmux", &cr, &err);
        if (!d)
            return false;
        uint32_t reg[2] = {0, 0};
        if (kstr_ioctl(d, ATMIOC_SIGREG, reg, sizeof reg, sizeof reg, &ol, &err) < 0)
            return false;
        atm_config_t c = {};
        memcpy(c.macaddr, addr + 13, 6);
        c.line_type = 4;
        c.max_vci = 4095;
        if (kstr_ioctl(d, ATMIOC_CONFIG, &c, sizeof c, 0, &ol, &err) < 0)
            return false;
        drv_init.qi_putp = fp_drv_put;
        drv_q.q_qinfo = &drv_init;
        wq.q_next = &drv_q;
        mutex_enter(&sc->lock);
        sc->lower_wq = &wq;
        sc->sig_up = 1;
        sc->sap_id = 7;
        sc->sap_registered = 1;
        sc->link_rate = 155;
        memcpy(sc->atm_addr, addr, 20);
        mutex_exit(&sc->lock);
        host_clock_advance(100 * hz); /* a time of 0 reads as "never" */
        drain();
        return true;
    }
    void stop()
    {
        drain();
        kstr_close(d); /* the daemon goes before the host: its stream head is ours to free */
        d = nullptr;
        drain();
        sc->lower_wq = nullptr;
        host_shutdown();
        lanmux_host_reset();
        ddi_free_kmem();
        /* the log of one input is all a crash needs */
        (void)!truncate(host_log_path(), 0);
    }
    /* runs what is pending and discards what the module sent the daemon */
    void drain()
    {
        host_run_pending();
        static uint8_t buf[70000];
        int cl = 0, dl = 0, t = 0;
        while (d && !keep && kstr_getmsg(d, nullptr, 0, &cl, buf, sizeof buf, &dl, &t) == 0) {
        }
    }
    void lock() { mutex_enter(&sc->lock); }
    void unlock() { mutex_exit(&sc->lock); }
    /* a VCC of the given type owned by instance inst */
    atm_vcc_t *vcc(uint32_t vci, uint8_t type, uint8_t inst = 0, uint16_t origin = VCC_ORIG_INCOMING)
    {
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        if (!v)
            abort();
        v->vcc_type = type;
        v->inst = inst;
        v->origin = origin;
        return v;
    }
    void from_daemon(const ApiMsg &m)
    {
        atm_api_indication(0, reinterpret_cast<const uint8_t *>(&m), sizeof m);
        drain();
    }
    /* a frame on vci, in two blocks split at `split` (0: one block) */
    void rx(uint32_t vci, const uint8_t *f, size_t n, size_t split)
    {
        if (split > n)
            split = n;
        size_t first = split ? split : n;
        mblk_t *mp = allocb(first + 32, BPRI_MED);
        if (!mp)
            return;
        mp->b_rptr += 32;
        mp->b_wptr = mp->b_rptr;
        memcpy(mp->b_wptr, f, first);
        mp->b_wptr += first;
        if (split && split < n) {
            mblk_t *b = allocb(n - split, BPRI_MED);
            if (!b) {
                freemsg(mp);
                return;
            }
            memcpy(b->b_wptr, f + split, n - split);
            b->b_wptr += n - split;
            mp->b_cont = b;
        }
        aal_pkt_rx(0, mp, vci);
        drain();
    }
    /* every record of the input: its first byte picks one of the nvc VCIs (or,
     * from 0xF0 up, moves the clock by that many seconds less 0xEF), the second
     * the split point; the rest is the frame, which fix (when given) may mend
     * first, e.g. a checksum */
    void feed(fuzz_input &in, const uint32_t *vcis, size_t nvc,
              void (*fix)(uint8_t *f, size_t n, uint32_t vci) = nullptr)
    {
        static uint8_t buf[65536];
        for (int i = 0; i < 32 && !in.empty(); ++i) {
            const uint8_t *r;
            size_t len = in.record(&r);
            if (len < 2)
                continue;
            if (r[0] >= 0xF0) {
                host_clock_advance(static_cast<clock_t_k>(r[0] - 0xEF) * hz);
                drain();
                continue;
            }
            uint32_t vci = vcis[r[0] % nvc];
            memcpy(buf, r + 2, len - 2);
            if (fix)
                fix(buf, len - 2, vci);
            rx(vci, buf, len - 2, r[1]);
        }
    }
};

#endif
