/*
 * The LECS readers (DAI class 0x16): state, statistics, row count and the
 * ELAN table in chunks. The table scan holds the adapter lock; the others
 * copy their words without it.
 */
#include "lecs.h"

static uint8_t *lecs_reply(req_param_t *req) { return reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE; }

// Answers in any state, a disabled LECS included, unlike the other readers here.
int get_lecs_state(req_param_t *req)
{
    const lecs_t *l = &lanmux_softc[req->link].lecs;
    lecs_state_t s = {l->state, l->link_up};
    memcpy(lecs_reply(req), &s, sizeof(s));
    req->SzIO = LECS_STATE_SIZE;
    return 0;
}

int get_lecs_stats(req_param_t *req)
{
    const lecs_t *l = &lanmux_softc[req->link].lecs;
    if (l->state != LECS_ST_OPERATIONAL)
        return LECS_NOT_ENABLED;
    // The counters are read one after another without the lock, so they may come from slightly
    // different moments.
    lecs_stats_t s = {};
    memcpy(s.atm_addr, l->atm_addr, 20);
    s.lan_type = l->lan_type;
    s.mfs_8023 = l->mfs_8023;
    s.mfs_8025 = l->mfs_8025;
    s.registered = l->registered;
    s.cfg_accepted = l->cfg_accepted;
    s.cfg_refused = l->cfg_refused;
    s.cfg_noles = l->cfg_noles;
    s.conn_accepted = l->conn_accepted;
    s.conn_open = l->conn_open;
    memcpy(lecs_reply(req), &s, sizeof(s));
    req->SzIO = LECS_STATS_SIZE;
    return 0;
}

int get_lecs_tbl_nrows(req_param_t *req)
{
    const lecs_t *l = &lanmux_softc[req->link].lecs;
    if (l->state != LECS_ST_OPERATIONAL)
        return LECS_NOT_ENABLED;
    req->NRow = static_cast<uint16_t>(l->elan_count);
    req->SzIO = DAI_HDR_SIZE;
    return 0;
}

int get_lecs_tbl(req_param_t *req)
{
    const uint32_t row = sizeof(lecs_elan_t);
    /* the header is not counted against the rows asked for */
    if (req->size < row * req->NRow) {
        // A refused size reports zero rows, so the caller has no stale counts to go by.
        req->RowM = req->NRow = 0;
        return INVALID_BUFSIZE;
    }
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    mutex_enter(&sc->lock);
    const lecs_t *l = &sc->lecs;
    if (l->state != LECS_ST_OPERATIONAL) {
        mutex_exit(&sc->lock);
        return LECS_NOT_ENABLED;
    }
    if (!l->elan_tbl) {
        mutex_exit(&sc->lock);
        req->RowM = req->NRow = 0;
        return LECS_TBL_INVALID;
    }
    // The header does take its share here. A size of exactly ten rows passes the test above for
    // NRow 10 but returns fewer than ten.
    uint32_t room = (req->size - DAI_HDR_SIZE) / row;
    // RowM is a slot number counted from 1: 101 starts at slot 100, while 0 or a number beyond the
    // table starts at slot 0. Being a slot and not a row count, it stays valid when entries come
    // and go between calls.
    uint32_t slot = (req->RowM >= 1 && req->RowM <= LECS_ELAN_ENTRIES) ? req->RowM - 1u : 0;
    uint32_t rows = 0;
    uint8_t *out = lecs_reply(req);
    for (; slot < LECS_ELAN_ENTRIES && rows < req->NRow && rows < room; slot++) {
        const lecs_elan_t *e = &l->elan_tbl[slot];
        if (e->kind == LECS_ELAN_FREE)
            continue;
        memcpy(out + rows * row, e, row);
        rows++;
    }
    mutex_exit(&sc->lock);
    // Slot has already moved past the last one looked at. If slot 99 filled the buffer, slot is
    // 100 and RowM 101 resumes there; a finished scan gives 1.
    req->RowM = static_cast<uint16_t>(slot >= LECS_ELAN_ENTRIES ? 1 : slot + 1);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + rows * row);
    return 0;
}
