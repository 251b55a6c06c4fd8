/*
 * Class 0x01: the version words, the VC table read row by row, and the board
 * information record. Rows are copied under the adapter lock.
 */
#include "lanmux_dai.h"

/* vc_tbl_t and brd_info_t are in dai_req.h */

int dai_vc_version(req_param_t *req)
{
    uint32_t w[2] = {1, 0};
    memcpy(req_data(req), w, sizeof(w));
    req->SzIO = 24;
    return 0;
}

int dai_vc_nrows(req_param_t *req)
{
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    const atm_vcc_t *tbl = sc->vcc_tbl;
    if (!tbl)
        return DAI_NO_VC_TBL;
    // The walk includes slot top; a vci of 0 marks an empty slot, which is not counted.
    uint32_t top = atm_vcc_walk_max(req->link), n = 0;
    for (uint32_t v = 0; v <= top; v++)
        if (tbl[v].vci)
            n++;
    req->NRow = static_cast<uint16_t>(n);
    return 0;
}

int dai_vc_tbl(req_param_t *req)
{
    // A row takes 24 bytes, so NRow 10 needs a size of 16 + 240 = 256.
    if (req->size < DAI_HDR_SIZE + 24u * req->NRow)
        return INVALID_BUFSIZE; /* RowM and NRow stay as sent */
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    mutex_enter(&sc->lock);
    const atm_vcc_t *tbl = sc->vcc_tbl;
    if (!tbl) {
        mutex_exit(&sc->lock);
        return DAI_NO_VC_TBL;
    }
    uint32_t top = atm_vcc_walk_max(req->link);
    // RowM is the slot to start from, counted from 1; 0 or a value beyond top + 1 starts again at
    // slot 0.
    uint32_t slot = (req->RowM >= 1 && req->RowM <= top + 1) ? req->RowM - 1u : 0;
    int rows = 0, room = (req->size - DAI_HDR_SIZE) / 24;
    uint8_t *out = req_data(req);
    for (; slot <= top && rows < req->NRow && rows < room; slot++) {
        const atm_vcc_t *v = &tbl[slot];
        // Empty slots use up no reply row, so rows can lag behind slot.
        if (!v->vci)
            continue;
        uint8_t *row = out + 24 * rows;
        vc_tbl_t r;
        memcpy(&r, row, sizeof(r)); /* bytes 5 and 10-11 are not written */
        r.vci = v->vci;
        r.vcc_type = v->vcc_type;
        r.svc_type = v->svc_type;
        r.inst = v->inst;
        r.origin = v->origin;
        r.idle_cnt = v->idle_cnt;
        r.pvc_pcr = v->pvc_pcr;
        r.tx_pkts = v->tx_pkts;
        r.rx_pkts = v->rx_pkts;
        memcpy(row, &r, sizeof(r));
        rows++;
    }
    mutex_exit(&sc->lock);
    // Tells the caller where to go on. With top 9 and slot 5 copied last, RowM becomes 7 and the
    // next call starts at slot 6; after the last slot it returns to 1.
    req->RowM = static_cast<uint16_t>(slot > top ? 1 : slot + 1);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + 24 * rows);
    return 0;
}

int dai_brd_info(req_param_t *req)
{
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    mutex_enter(&sc->lock);
    // The third word is 0 when chip_word is 0, otherwise 2 with chip_flag set and 1 without; the
    // lock keeps the fields consistent with one another.
    brd_info_t bi = {sc->max_vci + 1, sc->buf_mem, sc->chip_word == 0 ? 0u : (sc->chip_flag ? 2u : 1u)};
    mutex_exit(&sc->lock);
    memcpy(req_data(req), &bi, sizeof(bi));
    req->SzIO = 28;
    return 0;
}
