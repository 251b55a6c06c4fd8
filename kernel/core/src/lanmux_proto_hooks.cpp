/*
 * Entry points of the protocols that the data paths call (LEC, LES/BUS,
 * LECS, Classical IP, MPOA, token ring, bridged PVCs), with the least body
 * the data paths need until those protocols exist: a frame for a protocol
 * that is not running is dropped and counted. Weak: a protocol linked into
 * the host overrides them. Adapter state under its lock.
 */
#include "lanmux_data.h"

uint32_t lanmux_hook_drops[LANMUX_MAX_ADAPTERS][16];

static const uint8_t brdg_llc[6] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2};

/* bridged-PVC VC types: 129 802.3, 130 802.5, 131 802.3 LLC/SNAP, 132 802.5 LLC/SNAP */
static int brdg_type(int t) { return t >= 129 && t <= 132; }

/* The LEC's transmit decision. Without the LEC's LE_ARP machinery only a
 * bridged PVC bound to the LEC can carry its frames; without one the frame
 * is dropped and counted as an output error. */
__attribute__((weak)) int maclkp(int adapter, int lec, mblk_t *mp, const uint8_t *)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    atm_vcc_t *tbl = sc->vcc_tbl;
    atm_vcc_t *v = nullptr;
    if (tbl) {
        uint32_t max = atm_vcc_walk_max(adapter);
        for (uint32_t i = 1; i <= max; i++)
            if (tbl[i].vci && brdg_type(tbl[i].vcc_type) && tbl[i].inst == lec) {
                v = &tbl[i];
                break;
            }
    }
    if (!v) {
        sc->oerrors[lec]++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return 0;
    }
    return brdg_pvc_send(adapter, lec, mp, v);
}

/* one frame on a bridged PVC: counted on its VCC entry, sent after the lock is released */
int brdg_pvc_send(int adapter, int lec, mblk_t *mp, atm_vcc_t *v)
{
    v->tx_pkts++;
    uint32_t vci = v->vci;
    int type = v->vcc_type;
    mutex_exit(&lanmux_softc[adapter].lock);
    aal_tx_brdg_pvc_pkt(adapter, lec, mp, vci, type);
    return 1;
}

__attribute__((weak)) void aal_tx_brdg_pvc_pkt(int adapter, int lec, mblk_t *mp, uint32_t vci, int vc_type)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    switch (vc_type) {
    case 129:
    case 130:
        aal_tx_ledata_pkt(adapter, lec, mp, vci, 0, 0);
        return;
    case 131:
    case 132:
        sc->tx_mode[lec] = TXM_LLC;
        aal_tx_ledata_pkt(adapter, lec, mp, vci, 0, 0);
        sc->tx_mode[lec] = 0;
        return;
    default:
        freemsg(mp);
    }
}

/* Classical IP is not linked in: nothing resolves a destination on link 16. */
__attribute__((weak)) int iplkp(int adapter, const uint8_t *, mblk_t *mp)
{
    lanmux_softc[adapter].oerrors[LANMUX_CLIP_LINK]++;
    freemsg(mp);
    return 0;
}

/* Without a ready MPOA client every frame goes through the LEC. */
__attribute__((weak)) int mpoalkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst, const uint8_t *)
{
    return maclkp(adapter, lec, mp, dst);
}

/* LEC attach count and multicast list: the LEC is not enabled, so it holds nothing. */
__attribute__((weak)) void lec_attach_user(int, int) {}
__attribute__((weak)) int le_add_multi_mac(int, int, const uint8_t *) { return 0; }
__attribute__((weak)) void le_del_multi_mac(int, int, const uint8_t *) {}

static void lanmux_hook_drop(int adapter, mblk_t *mp, const atm_vcc_t *vcc)
{
    lanmux_hook_drops[adapter][(vcc->vcc_type >> 4) & 0xf]++;
    mutex_exit(&lanmux_softc[adapter].lock);
    freemsg(mp);
}

/* ---- LAN Emulation client receiver: replaced when it lands ---- */
__attribute__((weak)) void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    lanmux_hook_drop(adapter, mp, atm_vcc_findhash(adapter, vci));
}

/* ---- LES and BUS receiver: replaced when it lands ---- */
__attribute__((weak)) void les_aal_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_hook_drop(adapter, mp, vcc);
}

/* ---- Classical IP receivers (kernel/clip_mpoa overrides these) ---- */
__attribute__((weak)) void clip_pkt_rx(int adapter, mblk_t *mp, uint32_t, atm_vcc_t *vcc)
{
    lanmux_hook_drop(adapter, mp, vcc);
}
__attribute__((weak)) void clip_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc) { lanmux_hook_drop(adapter, mp, vcc); }

/* ---- MPOA client receiver: replaced when it lands ---- */
__attribute__((weak)) void mpc_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc) { lanmux_hook_drop(adapter, mp, vcc); }

/* ---- LECS receiver: replaced when it lands ---- */

__attribute__((weak)) void lecs_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t)
{
    lanmux_hook_drops[adapter][0x3]++;
    freemsg(mp); /* returns with the lock held, as the LECS receiver does */
}

/* A refused open of a bridged PVC: nothing was added while the LEC does not run. */
__attribute__((weak)) void brdg_pvc_refused(int, mblk_t *) {}

/* Checks and strips a bridged PVC frame's LLC/SNAP (types 131, 132) and checks its
 * length after the 2-byte pad: 0 when it may be delivered, -1 to drop it. */
int brdg_pvc_strip(int adapter, int lec, mblk_t *mp, int t, uint32_t vci)
{
    if (t == 131 || t == 132) {
        if (msgdsize(mp) < LANE_LLC_LEN) {
            cmn_err(CE_WARN, "LEC%d:Packet Length < LLC_SNAP size", lec);
            return -1;
        }
        if (MBLKL(mp) < LANE_LLC_LEN && !pullupmsg(mp, LANE_LLC_LEN))
            return -1;
        if (memcmp(mp->b_rptr, brdg_llc, 6) != 0)
            return -1;
        unsigned pid = static_cast<unsigned>(mp->b_rptr[6]) << 8 | mp->b_rptr[7];
        if (pid != (t == 131 ? 0x0007u : 0x0009u)) {
            cmn_err(CE_WARN, "LEC%d:vci=%x bad SNAP pid=%x\n", lec, vci, pid);
            return -1;
        }
        mp->b_rptr += LANE_LLC_LEN;
    }
    size_t len = msgdsize(mp);
    int tr = t == 130 || t == 132;
    if (len < LANE_LECID_LEN || len - LANE_LECID_LEN < (tr ? MAC_HDR_LEN : LANE_MIN_FRAME)) {
        cmn_err(CE_WARN, tr ? "LEC%d-%d: 802.5 Rx pkt too short" : "LEC%d-%d: 802.3 Rx pkt too short", adapter, lec);
        return -1;
    }
    return 0;
}

/* Bridged PVC receive without the LEC (hosts that preset their PVCs): encapsulation
 * checked and stripped, then up to the LEC's streams. */
__attribute__((weak)) void brdg_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    int lec = vcc->inst, t = vcc->vcc_type;
    if (!brdg_type(t) || lec >= LANMUX_LECS) {
        cmn_err(CE_WARN, "LEC%d: Rx packet on invalid Brdgd PVC 0/%d", lec, vcc->vci);
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    if (brdg_pvc_strip(adapter, lec, mp, t, vcc->vci) != 0) {
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    mutex_exit(&sc->lock);
    /* mac_rx_pkt and lanmux_tr_rx both expect the frame to start at its LECID position */
    if (t == 130 || t == 132)
        lanmux_tr_rx(adapter, lec, mp);
    else
        mac_rx_pkt(adapter, lec, mp);
}
