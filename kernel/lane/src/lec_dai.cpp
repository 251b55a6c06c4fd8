/*
 * DAI requests of the LEC: LEC_INIT, LEC_DISABLE and set_ENHANCED (class
 * 0x11) and the readers of class 0x14 (state, statistics, LE_ARP row count
 * and table). The table reader holds the adapter lock for its scan.
 */
#include "lec.h"
#include "lec_pvc.h"

// Dispatches on the request type. The adapter number is checked here for every type, while the
// unit is passed on as sent, so range errors in it come back through the called function's result.
int dai_lec_req(req_param_t *req)
{
    // Set before the first check, so a refused request already reports a reply of just the header.
    req->SzIO = DAI_HDR_SIZE;
    if (req->link >= LANMUX_MAX_ADAPTERS)
        return INVALID_LINK;
    int adapter = req->link, lec = req->unit;
    switch (req->type) {
    case LEC_INIT: {
        lecReqStruct r;
        // Copied into a local struct, so the request payload needs no particular alignment.
        memcpy(&r, req_data(req), sizeof(r));
        int st = lec_init(adapter, lec, &r);
        // MPOA is switched on only after lec_init succeeded, and only for v2_capable 2 with config
        // other than 1. The result of mpc_enable is dropped, so the caller sees the status of
        // lec_init alone.
        if (st == 0 && r.v2_capable == 2 && r.config != 1)
            mpc_enable(adapter, lec);
        return st;
    }
    case LEC_DISABLE:
        // The bound covers just the MPOA call. lec_disable runs for any unit number, and its
        // return value is the answer to the request.
        if (lec < LANMUX_LECS)
            mpc_disable(adapter, lec);
        return lec_disable(adapter, lec);
    case BRDG_PVCADD:
        return brdg_pvcadd(req);
    case BRDG_DFLT_PVCADD:
        return brdg_dflt_pvcadd(req);
    case BRDG_PVCDEL:
        return brdg_pvcdel(req);
    case set_ENHANCED: {
        uint32_t flag;
        memcpy(&flag, req_data(req), 4);
        // Every nonzero result of lec_set_enhanced is reported as INVALID_UNIT, so its own code is
        // lost to the caller.
        return lec_set_enhanced(adapter, lec, flag) == 0 ? 0 : INVALID_UNIT;
    }
    default:
        return INVALID_DAI_TYPE;
    }
}

// Copies field by field into a struct that dai_lec_info has preloaded from the request buffer. A
// field added to lec_stats_t must be assigned here too, or the caller gets its own bytes back.
static void stats_of(const lec_t *l, lec_stats_t *s)
{
    memcpy(s->atm_addr, l->atm_addr, 20);
    s->lan_type = l->lan_type;
    s->frame_size = l->frame_size;
    s->proxy = l->proxy;
    memcpy(s->elan_name, l->elan_name, 33);
    memcpy(s->mac_addr, l->mac_addr, 6);
    s->control_timeout = l->control_timeout;
    s->rsvd_ctl = l->rsvd_ctl;
    memcpy(s->les_addr, l->les_addr, 20);
    s->max_unknown_count = l->max_unknown_count;
    s->max_unknown_time = l->max_unknown_time;
    s->vcc_timeout = l->vcc_timeout;
    s->max_retry = l->max_retry;
    s->lecid = l->lecid;
    // Limits the copy to the array size, while group_count below is reported unclamped. With
    // LEC_GROUP_MAX + 3 groups, LEC_GROUP_MAX entries are copied and the count still says three
    // more, so a reader must bound its own loop.
    uint32_t g = l->group_count < LEC_GROUP_MAX ? l->group_count : LEC_GROUP_MAX;
    for (uint32_t i = 0; i < g; i++) {
        memcpy(s->group_addr[i], l->group_addr[i], 6);
        s->group_refs[i] = l->group_refs[i];
    }
    s->group_count = l->group_count;
    s->aging_time = l->aging_time;
    s->forward_delay = l->forward_delay;
    s->topology_change = l->topology_change;
    s->arp_response_time = l->arp_response_time;
    s->flush_timeout = l->flush_timeout;
    s->path_switch_delay = l->path_switch_delay;
    s->mcast_send_type = l->mcast_send_type;
    s->mcast_send_avg = l->mcast_send_avg;
    s->mcast_send_peak = l->mcast_send_peak;
    s->conn_complete_time = l->conn_complete_time;
    memcpy(s->ctl_dist_src, l->ctl_dist_src, 20);
    s->ctl_direct_vci = l->ctl_direct_vci;
    s->ctl_dist_vci = l->ctl_dist_vci;
    memcpy(s->bus_addr, l->bus_addr, 20);
    // Of the multicast forward sources only entry 0 is reported, although the VCIs below are
    // copied for several.
    memcpy(s->mfwd_src, l->mfwd_src[0], 20);
    s->mcast_send_vci = l->mcast_send_vci;
    // Same rule as for the groups: the copy is clamped, the reported mfwd_count is not.
    uint32_t f = l->mfwd_count < LEC_MFWD_MAX ? l->mfwd_count : LEC_MFWD_MAX;
    for (uint32_t i = 0; i < f; i++)
        s->mfwd_vci[i] = l->mfwd_vci[i];
    s->mfwd_count = l->mfwd_count;
    memcpy(s->lecs_addr, l->lecs_addr, 20);
    s->lecs_vci = l->lecs_vci;
    s->joined = l->joined;
    s->cfg_frame_size = l->cfg_frame_size;
    s->use_lecs = l->use_lecs;
    memcpy(s->cfg_elan_name, l->cfg_elan_name, 33);
    s->v2_capable = l->v2_capable;
    s->elan_id = l->elan_id;
    s->selective_mcast = l->selective_mcast;
    s->fwd_disconnect_time = l->fwd_disconnect_time;
    memcpy(s->llc_mux_addr, l->llc_mux_addr, 20);
    memcpy(s->preferred_les, l->preferred_les, 20);
    // The stored length decides how much is copied, up to LEC_L3_ADDR_MAX. Bytes past it keep what
    // s held before.
    memcpy(s->l3_addr, l->l3_addr, l->l3_addr_len <= LEC_L3_ADDR_MAX ? l->l3_addr_len : LEC_L3_ADDR_MAX);
    s->min_reconfig_delay = l->min_reconfig_delay;
    s->max_reconfig_delay = l->max_reconfig_delay;
    s->max_bus_retries = l->max_bus_retries;
    s->explorer_exclude = l->explorer_exclude;
    s->x5_adjust = l->x5_adjust;
    s->service_category = l->service_category;
    s->mfwd_lost_time = l->mfwd_lost_time;
    s->cfg_v2_capable = l->cfg_v2_capable;
    s->cfg_selective_mcast = l->cfg_selective_mcast;
    memcpy(s->cfg_llc_mux_addr, l->cfg_llc_mux_addr, 20);
    memcpy(s->cfg_l3_addr, l->cfg_l3_addr,
           l->cfg_l3_addr_len <= LEC_L3_ADDR_MAX ? l->cfg_l3_addr_len : LEC_L3_ADDR_MAX);
}

static int lec_tbl(req_param_t *req, int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    // NRow is read as the row limit here and overwritten with the number of rows returned at the
    // end.
    uint32_t nrow = req->NRow, slot;
    int st;
    // On success this returns with the adapter lock held, which is released after the scan. On a
    // null return the lock is not released here, so st is passed straight back.
    lec_mac_t *t = lec_tbl_begin(req, adapter, sizeof(lec_tbl_t), 120, &slot, &st);
    if (!t)
        return st;
    uint32_t rows = 0;
    uint8_t *out = req_data(req);
    uint32_t room = req->size - DAI_HDR_SIZE;
    // Stops at the table end, at the row limit or when no whole record fits. With room for two and
    // a half records, the test passes for rows 0 and 1 and fails at 2. As rows grows only after a
    // passed test, the unsigned subtraction cannot wrap.
    for (; slot < LEC_MAC_ENTRIES && rows < nrow && room - rows * sizeof(lec_tbl_t) >= sizeof(lec_tbl_t); slot++) {
        const lec_mac_t *e = &t[slot];
        if (e->state == LEM_IDLE || e->lec != lec)
            continue;
        // A LANE entry may have no ATM binding yet. It is left out, because the branch below reads
        // through the binding.
        if ((e->flags & LEM_F_LANE) && !e->binding)
            continue;
        // Zeroed for each row, so an entry without a VCC reports zeros and not values of the row
        // before.
        lec_tbl_t r = {};
        memcpy(r.key, e->key, 6);
        r.state = e->state;
        r.flags = e->flags;
        r.arp_retry = e->arp_retry;
        r.bus_count = e->bus_count;
        r.reverify_time = e->reverify_time;
        r.idle_time = e->idle_time;
        const atm_vcc_t *v = nullptr, *d = nullptr;
        // The flag decides the type behind binding: a PVC entry points directly at its VCC, the
        // others at a lec_atm_t that can hold a main and a duplicate VCC. Testing the wrong flag
        // would cast to the wrong struct.
        if (e->flags & LEM_F_PVC) {
            v = static_cast<const atm_vcc_t *>(e->binding);
        } else {
            const auto *ae = static_cast<const lec_atm_t *>(e->binding);
            memcpy(r.atm_addr, ae->atm_addr, 20);
            r.call_flags = ae->call_flags;
            v = ae->vcc;
            d = ae->dup_vcc;
        }
        if (v) {
            r.vci = v->vci;
            r.vc_type = v->vcc_type;
            r.service = v->svc_type;
            r.call_side = v->origin;
            r.idle_cnt = v->idle_cnt;
            r.tx_pkts = v->tx_pkts;
            r.rx_pkts = v->rx_pkts;
        }
        if (d) {
            r.dup_vci = d->vci;
            r.dup_vc_type = d->vcc_type;
            r.dup_call_side = d->origin;
            r.dup_idle_cnt = d->idle_cnt;
            r.dup_tx_pkts = d->tx_pkts;
            r.dup_rx_pkts = d->rx_pkts;
        }
        memcpy(out + rows * sizeof(lec_tbl_t), &r, sizeof(r));
        rows++;
    }
    mutex_exit(&sc->lock);
    // RowM is the 1-based row at which the next call resumes. If the scan stops before slot 40,
    // RowM becomes 41; once the table end is reached it returns to 1.
    req->RowM = static_cast<uint16_t>(slot >= LEC_MAC_ENTRIES ? 1 : slot + 1);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + rows * sizeof(lec_tbl_t));
    return 0;
}

int dai_lec_info(req_param_t *req)
{
    // Smallest accepted buffer per request type, indexed by the type itself. The range check on
    // the type must therefore come before the lookup, and a new type needs an entry here.
    static const uint16_t least[] = {0, 32, DAI_HDR_SIZE + sizeof(lec_stats_t), 16, 16, 16, 16};
    req->SzIO = DAI_HDR_SIZE;
    if (req->type < GET_LEC_STATE || req->type > GET_BRDG_PVC_TBL)
        return INVALID_DAI_TYPE;
    if (req->size < least[req->type]) {
        req->RowM = req->NRow = 0;
        return INVALID_BUFSIZE;
    }
    if (req->link >= LANMUX_MAX_ADAPTERS) {
        req->RowM = req->NRow = 0;
        return INVALID_LINK;
    }
    if (req->unit >= LANMUX_LECS) {
        req->RowM = req->NRow = 0;
        return INVALID_UNIT;
    }
    int adapter = req->link, lec = req->unit;
    const lec_t *l = &lanmux_softc[adapter].lec[lec];
    // GET_LEC_STATE is exempt, so that a caller can learn that a LEC is not enabled; every other
    // reader is refused in that state.
    if (req->type != GET_LEC_STATE && l->state == LEC_NOT_ENABLED) {
        req->RowM = req->NRow = 0;
        return LEC_RC_NOT_ENABLED;
    }
    switch (req->type) {
    case GET_LEC_STATE: {
        lec_state_t s = {l->state, l->link_up, l->sig_up, l->pvc_only};
        memcpy(req_data(req), &s, sizeof(s));
        req->SzIO = 32;
        return 0;
    }
    case GET_LEC_STATS: {
        lec_stats_t s;
        memcpy(&s, req_data(req), sizeof(s)); /* bytes no field names stay as sent */
        stats_of(l, &s);
        memcpy(req_data(req), &s, sizeof(s));
        req->SzIO = DAI_HDR_SIZE + sizeof(lec_stats_t);
        return 0;
    }
    case GET_LEC_TBL_NROWS:
        // This count is kept per adapter, whereas GET_LEC_TBL returns only the rows of the
        // requested unit, so the two numbers can differ.
        req->NRow = static_cast<uint16_t>(lanmux_softc[adapter].mac_cnt);
        req->SzIO = DAI_HDR_SIZE;
        return 0;
    case GET_LEC_TBL:
        return lec_tbl(req, adapter, lec);
    default:
        // The range check at the top leaves only the bridge PVC types for this branch.
        return brdg_pvc_info(req, adapter, lec);
    }
}

/* the MPOA client is not built: its entries do nothing */
__attribute__((weak)) void mpc_lec_up(int, int, uint32_t, const uint8_t *, int) {}
__attribute__((weak)) void mpc_lec_down(int, int) {}
__attribute__((weak)) void mpc_device_discovery(int, int, const uint8_t *, const uint8_t *, int) {}
// Being weak, these stubs give way at link time to ordinary definitions of the same names.
// Returning 0 lets callers run unchanged without the client.
__attribute__((weak)) int mpc_enable(int, int) { return 0; }
__attribute__((weak)) void mpc_disable(int, int) {}
