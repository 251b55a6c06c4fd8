/*
 * The VCC table (4096 entries indexed by VCI, VPI 0) and the connection-id
 * table that follows it in the same block. Guarded by the adapter lock,
 * except atm_vccinit, which runs from the configuration ioctl.
 */
#include "lanmux.h"

// Keeps each adapter's virtual channels in an array indexed by VCI, where a zero vci field marks a
// free entry. atm_init allocates it together with the connection table as one zeroed block, and
// the signalling and ILMI entries are filled in at once. Entries are then claimed with
// atm_vcc_newhash, found with atm_vcc_findhash and given up by instance and type or in a full
// reset. A reset of the connections is a separate step, atm_conn_clear.
static void atm_vcc_preset(atm_vcc_t *tbl)
{
    tbl[ATM_SIG_VCI] = atm_vcc_t{};
    tbl[ATM_SIG_VCI].vci = ATM_SIG_VCI;
    tbl[ATM_SIG_VCI].vcc_type = VCC_SIG;
    tbl[ATM_SIG_VCI].origin = VCC_ORIG_PRESET;
    tbl[ATM_ILMI_VCI] = atm_vcc_t{};
    tbl[ATM_ILMI_VCI].vci = ATM_ILMI_VCI;
    tbl[ATM_ILMI_VCI].vcc_type = VCC_ILMI;
    tbl[ATM_ILMI_VCI].origin = VCC_ORIG_PRESET;
}

int atm_vccinit(int adapter)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    auto *blk = static_cast<char *>(kmem_zalloc(ATM_VCC_BLOCK_SIZE, KM_NOSLEEP));
    if (!blk) {
        cmn_err(CE_WARN, "atm_vccinit%d:cannot allocate memory for VCC table", adapter);
        return -1;
    }
    sc->vcc_tbl = reinterpret_cast<atm_vcc_t *>(blk);
    sc->conn_tbl = reinterpret_cast<atm_conn_t *>(blk + ATM_VCC_ENTRIES * sizeof(atm_vcc_t));
    atm_vcc_preset(sc->vcc_tbl);
    return 0;
}

int atm_init(int adapter)
{
    int e = atm_vccinit(adapter);
    if (e != 0)
        return e;
    e = atm_lec_tbl_init(adapter);
    if (e != 0) {
        lanmux_softc_t *sc = &lanmux_softc[adapter];
        // Both tables lie in this one block, so a single free covers them and both pointers must
        // be cleared.
        kmem_free(sc->vcc_tbl, ATM_VCC_BLOCK_SIZE);
        sc->vcc_tbl = nullptr;
        sc->conn_tbl = nullptr;
    }
    return e;
}

uint32_t atm_vcc_walk_max(int adapter)
{
    // Gives the last VCI to visit: max_vci 1023 stays 1023, while 8191 is cut to 4095.
    uint32_t m = lanmux_softc[adapter].max_vci;
    return m < ATM_VCC_ENTRIES - 1 ? m : ATM_VCC_ENTRIES - 1;
}

atm_vcc_t *atm_vcc_findhash(int adapter, uint32_t vci)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl || vci >= ATM_VCC_ENTRIES || tbl[vci].vci == 0)
        return nullptr;
    return &tbl[vci];
}

atm_vcc_t *atm_vcc_newhash(int adapter, uint32_t vci)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    /* VCI 0 cannot be claimed: a zero VCI marks a free entry */
    if (!tbl || vci == 0 || vci >= ATM_VCC_ENTRIES || tbl[vci].vci != 0)
        return nullptr;
    atm_vcc_t *v = &tbl[vci];
    v->vci = static_cast<uint16_t>(vci);
    v->tx_pkts = 0;
    v->rx_pkts = 0;
    v->use_cnt = 0;
    return v;
}

void atm_vcc_release(int adapter, int instance, int type)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl)
        return;
    for (uint32_t i = 0; i < ATM_VCC_ENTRIES; i++) {
        atm_vcc_t *v = &tbl[i];
        if (v->vci == 0 || v->inst != instance || v->vcc_type != type)
            continue;
        // A shared VCC only loses one user: use_cnt 2 becomes 1, and the next release closes it.
        if (v->use_cnt <= 1) {
            aal_close_vc(adapter, v->vci); /* fire and forget */
            *v = atm_vcc_t{};
        } else {
            v->use_cnt--;
        }
    }
}

void atm_vccreinit(int adapter)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl)
        return;
    for (uint32_t i = 0; i < ATM_VCC_ENTRIES; i++) {
        atm_vcc_t *v = &tbl[i];
        // Entries with the PVC bit survive the reset. The rest are closed and wiped, so the preset
        // entries are written again after the loop.
        if (v->vcc_type & VCC_PVC_BIT)
            continue;
        if (v->vci != 0)
            aal_close_vc(adapter, v->vci);
        *v = atm_vcc_t{};
    }
    atm_vcc_preset(tbl);
}

void atm_conn_clear(int adapter)
{
    atm_conn_t *ct = lanmux_softc[adapter].conn_tbl;
    if (!ct)
        return;
    for (int id = 1; id < ATM_CONN_ENTRIES; id++) {
        if (!ct[id].in_use)
            continue;
        // The party table must be freed before the wipe loses its pointer. Nothing is sent to the
        // daemon or the protocols.
        if (ct[id].party_tbl)
            kmem_free(ct[id].party_tbl, sizeof(atm_party_tbl_t));
        ct[id] = atm_conn_t{};
    }
}
