/*
 * DAI classes 0x12 (LES_ENABLE, LES_DISABLE, LES_TOPOLOGY, LES_RESTART) and
 * 0x15 (LES state, statistics, row count, registration table in chunks).
 * The state, statistics and row-count readers copy without the lock; the
 * table reader holds the adapter lock for its scan.
 */
#include "les.h"

int dai_les_req(req_param_t *req)
{
    int a = req->link, inst = req->unit;
    lesReqStruct r;
    // Only enable and topology carry an argument block. For the other types r stays unset, so
    // their cases must not read it.
    if (req->type == LES_ENABLE || req->type == LES_TOPOLOGY)
        memcpy(&r, req_data(req), sizeof(r));
    switch (req->type) {
    case LES_ENABLE: {
        // The 33rd byte stays zero, so a name that fills all 32 bytes still ends in a NUL when
        // les_enable scans it.
        char name[33] = {};
        memcpy(name, r.elan_name, 32);
        return les_enable(a, inst, static_cast<int>(r.lan_type & 0xFF), static_cast<int>(r.mfs & 0xFF), name,
                          r.name_strict ? 1 : 0, r.mfs_strict ? 1 : 0);
    }
    case LES_DISABLE:
        return les_disable(a, inst);
    case LES_TOPOLOGY:
        return les_topology(a, inst, r.topology ? 1 : 0);
    case LES_RESTART:
        return les_restart(a, inst);
    default:
        return INVALID_DAI_TYPE;
    }
}

static void vcc_desc(les_tbl_vcc_t *d, const atm_vcc_t *v)
{
    d->vci = v->vci;
    d->vcc_type = v->vcc_type;
    d->tx_pkts = v->tx_pkts;
    d->rx_pkts = v->rx_pkts;
}

// RowM is a 1-based bucket position, not a row number, and the caller sends back the RowM of the
// last reply to continue. With entries in buckets 4, 9 and 20 and NRow 2, a call with RowM 0
// copies 4 and 9, stops at slot 10 and returns RowM 11, which the next call turns back into slot
// 10.
static int les_tbl(req_param_t *req, les_t *l)
{
    if (req->size < DAI_HDR_SIZE + sizeof(les_tbl_t) * req->NRow) {
        req->RowM = req->NRow = 0;
        return INVALID_BUFSIZE;
    }
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    mutex_enter(&sc->lock);
    if (l->state != 1) {
        mutex_exit(&sc->lock);
        return LES_NOT_ENABLED;
    }
    if (!l->reg_ld_tbl) {
        mutex_exit(&sc->lock);
        req->RowM = req->NRow = 0;
        return LES_NO_LD_TABLE;
    }
    // Zero, or a RowM past the table, starts the scan again at bucket 0.
    uint32_t slot = (req->RowM >= 1 && req->RowM <= LES_TBL_BUCKETS) ? req->RowM - 1u : 0;
    uint32_t rows = 0, room = (req->size - DAI_HDR_SIZE) / sizeof(les_tbl_t);
    for (; slot < LES_TBL_BUCKETS && rows < req->NRow && rows < room; slot++) {
        const les_ld_t *d = &l->reg_ld_tbl[slot];
        // A free bucket uses up no row, so slot and rows advance separately and the reply is
        // packed without gaps.
        if (!d->tag)
            continue;
        uint8_t *row = req_data(req) + sizeof(les_tbl_t) * rows;
        les_tbl_t t;
        memcpy(&t, row, sizeof(t)); /* bytes not named stay as sent */
        memcpy(t.ld, &d->tag, 2);
        memcpy(t.ld + 2, d->addr, 6);
        if (d->atm)
            memcpy(t.atm_addr, d->atm->atm_addr, 20);
        t.client = d->client;
        // The client number is checked before it is used as an index. Without a client entry the
        // row carries only the registration itself.
        const les_client_t *c = (l->clients && d->client < LES_CLIENTS) ? &l->clients[d->client] : nullptr;
        if (c) {
            t.les_state = c->les_state;
            t.bus_state = c->bus_state;
            if (c->ctl_direct_vcc)
                vcc_desc(&t.ctl_direct, c->ctl_direct_vcc);
            if (c->mcast_send_vcc)
                vcc_desc(&t.mcast_send, c->mcast_send_vcc);
        }
        memcpy(row, &t, sizeof(t));
        rows++;
    }
    mutex_exit(&sc->lock);
    // When at least one row was asked for, an unfinished scan returns 2 or more, so RowM 1 tells
    // the caller that the table has been read to its end.
    req->RowM = static_cast<uint16_t>(slot >= LES_TBL_BUCKETS ? 1 : slot + 1);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + sizeof(les_tbl_t) * rows);
    return 0;
}

int dai_les_info(req_param_t *req)
{
    // les_of checks the link as well as the unit, and les_tbl relies on that when it indexes
    // lanmux_softc.
    les_t *l = les_of(req->link, req->unit);
    if (!l) {
        if (req->type == GET_LES_TBL)
            req->RowM = req->NRow = 0;
        return INVALID_UNIT;
    }
    switch (req->type) {
    case GET_LES_STATE: {
        if (req->size < 28)
            return INVALID_BUFSIZE;
        // The state can be read from a disabled instance too, while the other types need state 1.
        les_state_t w = {l->state, l->link_up, l->sig_up};
        memcpy(req_data(req), &w, sizeof(w));
        req->SzIO = 28;
        return 0;
    }
    case GET_LES_STATS: {
        if (req->size < DAI_HDR_SIZE + sizeof(les_stats_t))
            return INVALID_BUFSIZE;
        if (l->state != 1)
            return LES_NOT_ENABLED;
        les_stats_t s;
        // The caller's block is read first so that fields not set below go back unchanged.
        memcpy(&s, req_data(req), sizeof(s));
        memcpy(s.les_addr, l->les_addr, 20);
        s.lan_type = l->lan_type;
        s.frame_size = l->frame_size;
        s.control_timeout = l->control_timeout;
        s.max_frame_age = l->max_frame_age;
        memcpy(s.bus_addr, l->bus_addr, 20);
        // Each pointer is loaded once, so the null test and the vci read use the same value. An
        // absent VC is reported as vci 0.
        const atm_vcc_t *cd = l->ctl_dist_vcc, *mf = l->mfwd_vcc;
        s.ctl_dist_vci = cd ? cd->vci : 0;
        s.ctl_dist_done = l->ctl_dist_done;
        s.ctl_dist_pending = l->ctl_dist_pending;
        s.ctl_dist_callid = l->ctl_dist_callid;
        s.mfwd_vci = mf ? mf->vci : 0;
        s.mfwd_done = l->mfwd_done;
        s.mfwd_pending = l->mfwd_pending;
        memcpy(s.elan_name, l->elan_name, 32);
        s.elan_name_len = l->elan_name_len;
        s.name_strict = l->name_strict;
        s.size_strict = l->size_strict;
        memcpy(req_data(req), &s, sizeof(s));
        req->SzIO = DAI_HDR_SIZE + sizeof(les_stats_t);
        return 0;
    }
    case GET_LES_TBL_NROWS:
        if (l->state != 1)
            return LES_NOT_ENABLED;
        req->NRow = static_cast<uint16_t>(l->reg_ld_count);
        return 0;
    case GET_LES_TBL:
        return les_tbl(req, l);
    default:
        return INVALID_DAI_TYPE;
    }
}
