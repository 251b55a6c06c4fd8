/*
 * DAI readers of the Classical IP interface: its settings, state, counters
 * and the ATMARP table in chunks. The table reader holds the adapter lock
 * while it scans; the others copy their fields without it.
 */
#include "clip.h"

// Answers settings, state, counter and table queries by writing the reply over the request: the
// data goes where req_data points and SzIO takes the reply length. Table reading is a dialogue:
// get_ip_tbl_nrows gives the entry count and sets RowM to 1, then get_ip_tbl is called again with
// the RowM it returned, fill_row turning each used entry into a row. No position is kept between
// calls, so entries may come or go between chunks.
int get_iparp(req_param_t *req)
{
    const clip_t *c = clip_of(req->link);
    ip1577ReqStruct r;
    memcpy(&r, req_data(req), sizeof(r)); /* bytes 36-39 stay as sent */
    r.srv_role = c->srv_role;
    r.srv_vci = c->srv_vci;
    r.srv_ip = c->srv_ip;
    r.srv_mask = c->srv_mask;
    r.own_ip = c->own_ip;
    memcpy(r.srv_atm_addr, c->srv_atm_addr, 20);
    memcpy(req_data(req), &r, sizeof(r));
    req->SzIO = 56;
    return 0;
}

int get_ip_state(req_param_t *req)
{
    if (req->size < DAI_HDR_SIZE + 16)
        return INVALID_BUFSIZE;
    const clip_t *c = clip_of(req->link);
    ip_state_t s = {c->state, c->net_up, c->app_up, c->pvc_only};
    memcpy(req_data(req), &s, sizeof(s));
    req->SzIO = DAI_HDR_SIZE + sizeof(s);
    return 0;
}

int get_ip_stats(req_param_t *req)
{
    if (req->size < DAI_HDR_SIZE + sizeof(clip_stats[0]))
        return INVALID_BUFSIZE;
    memcpy(req_data(req), clip_stats[req->link], sizeof(clip_stats[0]));
    req->SzIO = DAI_HDR_SIZE + sizeof(clip_stats[0]);
    return 0;
}

int get_ip_tbl_nrows(req_param_t *req)
{
    if (req->size < DAI_HDR_SIZE)
        return INVALID_BUFSIZE;
    req->NRow = static_cast<uint16_t>(CSTAT(req->link, CS_ARP_ENTRIES) & 0xffff);
    req->RowM = 1;
    req->SzIO = DAI_HDR_SIZE;
    return 0;
}

// What atm_ptr points to depends on the flags: an SVC entry leads to a clip_atm_t that names the
// VC, another entry to the VC itself. An SVC entry without an ATM address keeps zeros in the
// address and VC fields.
static void fill_row(const ipmac_t *m, ip_tbl_t *row)
{
    *row = ip_tbl_t{};
    row->state = m->state;
    row->flags = m->flags;
    row->minutes = m->minutes;
    memcpy(row->key, m->key, 6);
    const atm_vcc_t *v = nullptr;
    if (m->flags & IPMAC_SVC) {
        auto *a = static_cast<const clip_atm_t *>(m->atm_ptr);
        if (a && a->atm_addr[0]) {
            memcpy(row->atm_addr, a->atm_addr, 20);
            v = a->vcc;
        }
    } else {
        v = static_cast<const atm_vcc_t *>(m->atm_ptr);
    }
    if (v) {
        row->vci = v->vci;
        row->vc_type = v->vcc_type;
        row->side = v->origin;
        row->idle = v->idle_cnt;
        row->tx_pkts = v->tx_pkts;
        row->rx_pkts = v->rx_pkts;
    }
}

int get_ip_tbl(req_param_t *req)
{
    if (req->size < DAI_HDR_SIZE + static_cast<uint32_t>(req->NRow) * sizeof(ip_tbl_t)) {
        req->RowM = 0;
        req->NRow = 0;
        return INVALID_BUFSIZE;
    }
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    clip_t *c = &sc->clip;
    if (c->state == CLIP_ST_IDLE)
        return CLIP_NOTRDY;
    if (!c->ip_mac_tbl)
        return INVALID_MACTBL;
    uint32_t i = req->RowM >= 1 && req->RowM <= CLIP_TBL_ENTRIES ? req->RowM - 1u : 0;
    // The size check above covers the header even for NRow 0, so this subtraction cannot wrap.
    uint32_t rows = 0, room = req->size - DAI_HDR_SIZE;
    auto *out = reinterpret_cast<ip_tbl_t *>(req_data(req));
    mutex_enter(&sc->lock);
    int full = rows >= req->NRow || room < sizeof(ip_tbl_t);
    for (; i < CLIP_TBL_ENTRIES && !full; i++) {
        const ipmac_t *m = &c->ip_mac_tbl[i];
        if (m->state == IPMAC_EMPTY)
            continue;
        ip_tbl_t row;
        fill_row(m, &row);
        memcpy(&out[rows++], &row, sizeof(row));
        room -= sizeof(ip_tbl_t);
        full = rows >= req->NRow || room < sizeof(ip_tbl_t);
    }
    mutex_exit(&sc->lock);
    req->NRow = static_cast<uint16_t>(rows);
    if (rows) {
        // i is already past the last row stored, and RowM counts from 1. With used entries at 0, 3
        // and 7 and NRow 2, the scan stops at i = 4 and RowM becomes 5; reaching the table end
        // gives 1 again. With no row found, RowM and SzIO stay as sent.
        req->RowM = static_cast<uint16_t>(i >= CLIP_TBL_ENTRIES ? 1 : i + 1);
        req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + rows * sizeof(ip_tbl_t));
    }
    return 0;
}
