// A Ready LEC for the fuzz targets: LEC 0 of the fuzz host's adapter (token
// ring with tr), its control VCCs, an LLC bridged PVC 200 and, on Ethernet, a
// VC-mux default PVC 210. Header only.
#ifndef FUZZ_LEC_H
#define FUZZ_LEC_H

#include "fuzz_proto.h"
#include "lanmux_tr.h"
#include "lec.h"
#include "lec_pvc.h"

const uint8_t kFuzzLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                              0x15, 0, 2, 0,    0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kFuzzMacA[6] = {0x00, 0x20, 0x48, 0x00, 0x00, 0xA1};

/* VCCs: control-direct 32, control-distribute 33, multicast-forward 34,
 * data-direct 35, configure-direct 36, multicast-send 37 */
inline void lec_ready(fuzz_proto &fp, bool tr)
{
    if (tr)
        lec_set_tr(0, 0);
    lecReqStruct r = {};
    memcpy(r.atm, kFuzzLes, 20);
    r.mfs = 1;
    memcpy(r.lan_name, "elan1", 5);
    if (lec_init(0, 0, &r) != 0)
        abort();
    if (tr) {
        fp.sc->tr_lec[0] = 1;
        lanmux_rifinit();
    }
    fp.drain();
    fp.lock();
    lec_t *l = &fp.sc->lec[0];
    l->state = LEC_READY;
    l->lecid = 1;
    l->v2_capable = 1; /* a version-2 LES: the TLVs of version 2 are read */
    l->ctl_direct_vci = 32;
    l->ctl_dist_vci = 33;
    l->mfwd_vci[0] = 34;
    l->mfwd_count = 1;
    l->mcast_send_vci = 37;
    l->lecs_vci = 36;
    fp.vcc(32, LEC_VC_CTRL_DIRECT, 0, VCC_ORIG_MODULE);
    fp.vcc(33, LEC_VC_CTRL_DIST);
    fp.vcc(34, tr ? LEC_VC_MFWD_8025 : LEC_VC_MFWD_8023);
    fp.vcc(35, tr ? LEC_VC_DATA_8025 : LEC_VC_DATA_8023);
    fp.vcc(36, LEC_VC_CONF_DIRECT, 0, VCC_ORIG_MODULE);
    fp.vcc(37, tr ? LEC_VC_MSEND_8025 : LEC_VC_MSEND_8023, 0, VCC_ORIG_MODULE);
    uint8_t mac[6];
    memcpy(mac, kFuzzMacA, 6);
    if (tr)
        lanmux_bit_swap(mac, 6);
    lec_mac_t *e = mac_newhash(0, 0, mac);
    atm_vcc_t *v = atm_vcc_newhash(0, 200);
    if (!e || !v)
        abort();
    bind_mac_pvc_entry(0, 0, e, v, tr ? 132 : 131, 1000);
    l->pvc_count++;
    if (!tr) {
        atm_vcc_t *d = fp.vcc(210, 129, 0, VCC_ORIG_PVC);
        (void)d;
        l->dflt_pvc_vci = 210;
        l->pvc_count++;
        brdg_bcast_add(0, 0, 210, 129);
    }
    fp.unlock();
}

#endif
