/*
 * Entry points of subsystems that are not built yet (DLPI, the receive demultiplexer, LEC, MPOA, token ring), each with
 * the least body the module core needs now; the LEC's are weak, replaced by the LEC. Adapter state under its lock.
 */
#include <errno.h>

#include "lanmux_dai.h"

#define LEC_MAC_ENTRIES    2003
#define LEC_MAC_ENTRY_SIZE 328
#define LEC_ATM_ENTRIES    2053
#define LEC_ATM_ENTRY_SIZE 36

__attribute__((weak)) void le_set_mac(int adapter, int lec, const uint8_t *mac)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    memcpy(sc->lec[lec].mac_addr, mac, 6);
    mutex_exit(&sc->lock);
}

__attribute__((weak)) void le_flush_multi_mac(int, int) {}

__attribute__((weak)) void lec_detach_user(int, int) {}

/* LE_ARP table and LEC ATM-address table: allocated, zero, read by the dump tools */
__attribute__((weak)) int atm_lec_tbl_init(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    void *mac = kmem_zalloc(LEC_MAC_ENTRIES * LEC_MAC_ENTRY_SIZE, KM_NOSLEEP);
    void *atm = kmem_zalloc(LEC_ATM_ENTRIES * LEC_ATM_ENTRY_SIZE, KM_NOSLEEP);
    if (!mac || !atm) {
        if (mac)
            kmem_free(mac, LEC_MAC_ENTRIES * LEC_MAC_ENTRY_SIZE);
        if (atm)
            kmem_free(atm, LEC_ATM_ENTRIES * LEC_ATM_ENTRY_SIZE);
        return -1;
    }
    sc->mac_tbl = mac;
    sc->mac_bkt = 2;
    sc->atm_tbl = atm;
    sc->atm_bkt = 2;
    return 0;
}

__attribute__((weak)) void mpc_init(int) {}

/* The driver refused a PVC open: the protocol that asked removes what it added. */
void aal_pvc_refused(int adapter, mblk_t *dai)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !dai || MBLKL(dai) < DAI_HDR_SIZE)
        return;
    uint16_t prim;
    memcpy(&prim, dai->b_rptr, 2);
    if (prim == DAI_CLIP_CFG)
        clip_pvc_refused(adapter, dai);
    else if (prim == DAI_LEC_CFG)
        brdg_pvc_refused(adapter, dai);
}
