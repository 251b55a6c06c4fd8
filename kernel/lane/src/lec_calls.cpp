/*
 * The LEC's switched calls: placing configure-direct, control-direct,
 * multicast-send and data-direct calls, their confirms, incoming calls and
 * parties, releases and dropped parties with their retries, the idle timer
 * of data-direct VCCs and the tear-down of one LEC's VCCs. Entered and left
 * with the adapter lock held; it is dropped around every send to the daemon.
 */
#include "lec.h"

// Carries the LEC's switched calls from request to tear-down and joins them to the LEC's state and
// its ATM entries. lec_conn_req sends a request whose identifier packs VC type, LEC and a table
// slot; lec_conn_cfm, lec_incoming and lec_call_gone use that identifier or the addresses to find
// what a later message is about. An ATM entry can hold two VCCs when both ends call each other,
// and data_gone and lec_vcc_timer settle which one survives. Control calls that fail are retried
// or end the LEC according to its state. Since sends drop the lock, state is stored before them.
uint32_t bps_to_cps(uint32_t bps) { return bps / 424; }

// The link rate is in Mbit/s and a cell has 53 bytes, or 424 bits. A rate of 155 gives 155000000 /
// 424 = 365566 cells per second, rounded down.
static uint32_t line_cps(int adapter) { return bps_to_cps(lanmux_softc[adapter].link_rate * 1000000u); }

static int is_data(int t) { return t == LEC_VC_DATA_8023 || t == LEC_VC_DATA_8025; }
static int is_data_or_sel(int t) { return is_data(t) || t == LEC_VC_SELMCAST_8023 || t == LEC_VC_SELMCAST_8025; }
static int is_mfwd(int t) { return t == LEC_VC_MFWD_8023 || t == LEC_VC_MFWD_8025; }
static int is_msend(int t) { return t == LEC_VC_MSEND_8023 || t == LEC_VC_MSEND_8025; }

static void unlock(int adapter) { mutex_exit(&lanmux_softc[adapter].lock); }
static void relock(int adapter) { mutex_enter(&lanmux_softc[adapter].lock); }

/* the bridge's connection id of a call known only by its identifier (placed, not yet confirmed) */
static uint32_t conn_of_callid(int adapter, uint32_t callid)
{
    atm_conn_t *ct = lanmux_softc[adapter].conn_tbl;
    for (uint32_t id = 1; ct && id < ATM_CONN_ENTRIES; id++)
        if (ct[id].in_use && ct[id].owner == LEC_LANE_USER && ct[id].user_id == callid)
            return id;
    return 0;
}

// Releases a call whose connection id may be unknown. A conn of 0 is looked up by the identifier,
// which is how calls without a confirm are cleared.
void lec_call_release(int adapter, uint32_t callid, uint32_t conn, uint8_t cause, uint32_t epref)
{
    if (!conn)
        conn = conn_of_callid(adapter, callid);
    if (!conn)
        return; /* the bridge never saw the call: nothing to clear */
    atm_release_req(adapter, callid, conn, cause, static_cast<uint16_t>(epref), LEC_LANE_USER);
}

// Frees the table entry and closes the hardware channel. The VCI is saved first because the entry
// is zeroed; callers must likewise copy the connection id and endpoint beforehand if they still
// have a release to send.
void lec_vcc_close(int adapter, atm_vcc_t *v)
{
    uint32_t vci = v->vci;
    *v = atm_vcc_t{};
    if (vci)
        aal_close_vc(adapter, vci);
}

// Opens the channel at the full link rate. Service 8 is ABR and gets its own traffic category;
// other values share the best-effort one.
static void open_vc(int adapter, uint32_t vci, int service)
{
    aal_traffic_t t = {};
    t.category = service == 8 ? 2 : 3;
    t.pcr = line_cps(adapter);
    aal_open_svc_channel(adapter, vci, &t);
}

// Builds and sends a call request. It does not wait: success arrives later in lec_conn_cfm and
// failure in lec_release_ind, both with the same identifier. The lock is dropped for the send, so
// the caller must have stored its bindings and state before the call.
void lec_conn_req(int adapter, const uint8_t *called, uint32_t callid, int service)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint32_t vt, lec;
    le_suid_unpack(callid, &vt, &lec, nullptr);
    if (!called[0]) {
        cmn_err(CE_WARN, "lec_conn_req%d: Bad atm address", adapter);
        return;
    }
    lec_t *l = &sc->lec[lec & 0xf];
    // Control VCCs carry LANE control frames and have a fixed size of 1516. The others follow the
    // LEC's configured frame size, which the called side compares with its own.
    int sdu = (vt == LEC_VC_CONF_DIRECT || vt == LEC_VC_CTRL_DIRECT) ? 1516 : lec_frame_bytes(l->frame_size);
    mblk_t *mp = allocb(API_CONREQ_MSG_SIZE, BPRI_MED);
    if (!mp) {
        cmn_err(CE_WARN, "LEC%d-%d lec_conn_req: alloc failed", adapter, static_cast<int>(lec));
        lec_terminate(adapter, static_cast<int>(lec));
        return;
    }
    memset(mp->b_wptr, 0, API_CONREQ_MSG_SIZE);
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
    mp->b_wptr += API_CONREQ_MSG_SIZE;
    m->cmd = API_CONN_REQ;
    m->suId = callid;
    m->spId = 0;
    m->sapId = sc->sap_id;
    m->link = static_cast<uint8_t>(adapter);
    ApiConReq *b = &m->u.conReq;
    b->aal = ApiAal{0x0F, 0, 0, 1, static_cast<uint16_t>(sdu), static_cast<uint16_t>(sdu)};
    b->blli.flags = BLLI_LANE_FLAGS;
    b->blli.l3 = 0x0B;
    b->blli.ipi = 0x80;
    b->blli.oui = LANEM_OUI;
    b->blli.pid = static_cast<uint16_t>(lec_vctype_to_llipid(static_cast<int>(vt)));
    b->qos = ApiQos{3, 0, 0, 0};
    atmInitAddrIe(called, &b->cdPty, 20);
    atmInitAddrIe(l->atm_addr, &b->cgPty, 20);
    /* both peak cell rates CLP=0+1 (flags B 0x0C) are the link's cell rate */
    uint32_t pcr = line_cps(adapter);
    b->trfc.fpcr01 = b->trfc.bpcr01 = pcr;
    b->trfc.flagsB = 0x0C;
    // Service 8 asks for ABR with a minimum rate; anything else is a best-effort call. data_gone
    // falls back from the first to the second when an ABR call is refused.
    if (service != 8) {
        b->trfc.flagsA = 0x09; /* forward and backward peak 0+1, best effort */
        /* class X (0x10); traffic type and timing 0x80; user plane 0x80, point-to-point */
        b->bbc = ApiBBrCap{7, 0x10, 0x80, 0x80, 0};
    } else {
        /* ABR: the peak rates without best effort, both ABR minimum cell rates 0 */
        b->trfc.flagsA = 0x01;
        b->trfc.fmcr = b->trfc.bmcr = 0;
        /* class X, traffic type and timing left 0, point-to-point, ATM transfer capability 12 (ABR) */
        b->bbc = ApiBBrCap{0x0F, 0x10, 0, 0x80, 12};
        b->abrSetup.flags = 0x10; /* only the cumulative RM fixed round-trip time */
        b->abrSetup.rtt = 10;
        b->minAcc.flags = 0x03; /* minimum acceptable forward and backward peak: 123 cells/s */
        b->minAcc.fpcr01 = b->minAcc.bpcr01 = 123;
    }
    unlock(adapter);
    atm_sigapi_indication(adapter, mp, LEC_LANE_USER);
    relock(adapter);
}

// Handles the success of a call placed here. Control calls are told apart by the LEC's state,
// since just one of them is outstanding in each setup step, while data-direct calls go by the VC
// type in the identifier.
void lec_conn_cfm(mblk_t *mp)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    uint32_t vt, lec, idx;
    le_suid_unpack(m->suId, &vt, &lec, &idx);
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec & 0xf];
    uint32_t vci = m->u.conCfm.conId.vci;
    lec_atm_t *ae = nullptr;
    if (is_data_or_sel(static_cast<int>(vt))) {
        ae = lec_atm_at(adapter, idx);
        // The index may point at a slot emptied since the request, and nobody would use the VCC
        // then. The call is released at once, before a VCC entry is made for it.
        if (!ae || !ae->atm_addr[0]) {
            /* the entry went away while the call was placed */
            unlock(adapter);
            atm_release_req(adapter, m->suId, m->spId, 31, 0, LEC_LANE_USER);
            relock(adapter);
            freemsg(mp);
            return;
        }
        lec_trap(adapter, static_cast<int>(lec), 0, LEC_TRAP_DATA_DIRECT, ae->atm_addr, 0);
    }
    atm_vcc_t *v = atm_vcc_newhash(adapter, vci);
    if (!v) {
        freemsg(mp);
        return;
    }
    v->conn_id = m->spId;
    v->epref = 0;
    v->origin = VCC_ORIG_MODULE;
    v->svc_type = 1;
    v->vcc_type = static_cast<uint8_t>(vt);
    v->inst = static_cast<uint8_t>(lec);
    v->use_cnt = 1;
    v->idle_cnt = 0;
    v->atm_ent = nullptr;
    int n = static_cast<int>(lec);
    /* a data-direct confirm is read by its identifier's VC type, whatever the LEC's state */
    uint32_t st = l->state;
    // Data calls are mapped to LEC_READY or LEC_TERMINATE. Without this, a data-direct confirm
    // arriving in LEC_JOIN_COMPLETE would be taken for the multicast-send call and its VCI stored
    // as mcast_send_vci.
    if (is_data_or_sel(static_cast<int>(vt)))
        st = st == LEC_READY || st == LEC_BUS_RECONNECT ? LEC_READY : LEC_TERMINATE;
    switch (st) {
    case LEC_ENABLED:
        l->lecs_vci = static_cast<uint16_t>(vci);
        open_vc(adapter, vci, 1);
        // The configuration question can go out only now, because this VCC is the one that carries
        // it. The join over the control-direct VCC follows the same pattern.
        lec_ask(adapter, n, LEC_ASK_CONFIG, LEC_TRIES_CONFIG);
        lec_trap(adapter, n, 0, LEC_TRAP_CFG_DIRECT, l->lecs_addr, 0);
        break;
    case LEC_CONFIG_COMPLETE:
        l->ctl_direct_vci = static_cast<uint16_t>(vci);
        open_vc(adapter, vci, 1);
        lec_ask(adapter, n, LEC_ASK_JOIN, LEC_TRIES_JOIN);
        lec_trap(adapter, n, 0, LEC_TRAP_CTL_DIRECT, l->les_addr, 0);
        break;
    case LEC_JOIN_COMPLETE:
    case LEC_REGISTER_COMPLETE:
        l->mcast_send_vci = static_cast<uint16_t>(vci);
        l->state = LEC_BUS_FOUND;
        open_vc(adapter, vci, 1);
        lec_bus_found(adapter, n);
        break;
    case LEC_READY:
        if (!is_data_or_sel(static_cast<int>(vt))) {
            lec_vcc_close(adapter, v);
            break;
        }
        lec_ready_ind_req(adapter, n, vci);
        v->idle_cnt = static_cast<uint16_t>(l->vcc_timeout);
        v->atm_ent = ae;
        v->svc_type = ae->service;
        open_vc(adapter, vci, ae->service);
        // The first VCC of the entry becomes the primary and releases the LE_ARP entries waiting
        // for it. A second one means that both ends called each other.
        if (!ae->vcc) {
            ae->vcc = v;
            lec_mac_conn_made(adapter, n, ae);
        } else if (atmnumcmp(ae->atm_addr, l->atm_addr) > 0) {
            ae->dup_vcc = ae->vcc;
            ae->vcc = v;
        } else {
            ae->dup_vcc = v;
        }
        break;
    // The BUS connection is back, so the LEC returns to LEC_READY without a new join.
    case LEC_BUS_RECONNECT:
        l->mcast_send_vci = static_cast<uint16_t>(vci);
        l->state = LEC_READY;
        open_vc(adapter, vci, 1);
        break;
    default:
        if (is_data_or_sel(static_cast<int>(vt))) { /* no use for it any more */
            uint32_t conn = v->conn_id;
            lec_vcc_close(adapter, v);
            lec_call_release(adapter, m->suId, conn, 31, 0);
        }
        break;
    }
    freemsg(mp);
}

/* refuse an indication in place: a release with the cause */
static int refuse(int adapter, int lec, mblk_t *mp, const ApiConId *cid, const ApiEndPt *ep, uint8_t cause, int count)
{
    if (count)
        lec_mib_count(adapter, lec, LEC_MIB_SVC_FAIL);
    unlock(adapter);
    atm_rel_req(mp, cid && cid->pres ? cid : nullptr, ep && ep->pres ? ep : nullptr, cause, LEC_LANE_USER);
    relock(adapter);
    return -1;
}

// An address that starts with 0 is rejected first, since it could match a LEC whose own address is
// still unset.
int lane_lec_of_addr(int adapter, const uint8_t *addr)
{
    if (!addr[0])
        return -1;
    for (int i = 0; i < LANMUX_LECS; i++)
        if (atmcmp(lanmux_softc[adapter].lec[i].atm_addr, addr) == 0)
            return i;
    return -1;
}

/* shared by connect and add-party indications */
static int lec_incoming(mblk_t *mp, int addpty)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    const ApiBlli *blli = addpty ? &m->u.addPty.blli : &m->u.conReq.blli;
    const ApiPtyAddr *cd = addpty ? &m->u.addPty.cdPty : &m->u.conReq.cdPty;
    const ApiPtyAddr *cg = addpty ? &m->u.addPty.cgPty : &m->u.conReq.cgPty;
    // Taken as copies, because the answer later overwrites the buffer these fields sit in.
    ApiConId cid = addpty ? ApiConId{1, 0, m->vci} : m->u.conReq.conId;
    ApiEndPt ep = addpty ? m->u.addPty.endPt : m->u.conReq.endPt;
    uint32_t vci = cid.vci;
    int lec = lane_lec_of_addr(adapter, cd->addr);
    if (lec < 0)
        return refuse(adapter, 0, mp, &cid, &ep, 27, 0);
    lec_t *l = &sc->lec[lec];
    if (l->state == LEC_NOT_ENABLED)
        return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
    int pid = blli->pid;
    // Id 1 is control and fits both LAN types. For data and multicast, Ethernet uses 2 and 4 and
    // Token Ring 3 and 5. A LEC whose type is not yet known (0) accepts any id at this point.
    if (pid != 1 && l->lan_type) {
        int ok = l->lan_type == 2 ? (pid == 3 || pid == 5) : (pid == 2 || pid == 4);
        if (!ok) {
            cmn_err(CE_WARN, addpty ? "LEC%d lec_addpty_ind: Bad bllipid 0x%x" : "LEC%d lec_conn_ind: Bad bllipid 0x%x",
                    lec, pid);
            return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
        }
    }
    int vt = lec_llipid_to_vctype(pid);
    // A party can be added only to a point-to-multipoint call, and the LEC is a leaf of just two
    // kinds: control distribute and multicast forward.
    if (addpty && vt != LEC_VC_CTRL_DIST && !is_mfwd(vt)) {
        cmn_err(CE_WARN, "LEC%d lec_addpty_ind: vcc 0/%d allocated", lec, vci);
        return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
    }
    ApiConReq *b = &m->u.conReq;
    lec_atm_t *ae = nullptr;
    if (!addpty && is_data(vt)) {
        // The sizes must be equal, since a larger frame from either side would not fit the other
        // end's VCC.
        if (b->aal.fwdSdu != lec_frame_bytes(l->frame_size)) {
            cmn_err(CE_WARN, "LEC%d lec_conn_ind: Bad frame size %d", lec, b->aal.fwdSdu);
            return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
        }
        ae = lec_atm_findhash(adapter, lec, cg->addr);
        // One incoming call per peer is enough. If the primary was placed by this side, a second
        // VCC is allowed, because the two calls may have crossed.
        if (ae && ae->vcc && ae->vcc->origin == VCC_ORIG_INCOMING)
            return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
    }
    int abr = !addpty && (b->bbc.flags & 8) && b->bbc.atc == 12;
    if (abr) {
        uint32_t line = line_cps(adapter);
        // A peak rate above the link can be lowered only if the caller named a minimum the link
        // can meet. On a link of 365566 cells per second, a request for 400000 with a minimum of
        // 123 is cut to 365566, and the answer returns that value. Without such a minimum the call
        // is refused with cause 47.
        if (b->trfc.fpcr01 > line) {
            if (!(b->minAcc.flags) || b->minAcc.fpcr01 > line)
                return refuse(adapter, lec, mp, &cid, &ep, 47, 1);
            b->trfc.fpcr01 = line;
        }
        if (b->abrSetup.ficr > line)
            b->abrSetup.ficr = line;
    }
    uint32_t slot = 0;
    atm_vcc_t *v = nullptr;
    int mtu_now = 0;
    if (vt == LEC_VC_CTRL_DIST || is_mfwd(vt)) {
        // Control distribute is expected between the configuration and the end of the join, so it
        // is accepted in that one state. Its connection id and endpoint are kept on the LEC, as
        // lec_vcc_terminate needs them to drop the leg.
        if (vt == LEC_VC_CTRL_DIST && l->state == LEC_CONFIG_COMPLETE) {
            l->ctl_dist_vci = static_cast<uint16_t>(vci);
            l->ctl_dist_connid = m->spId;
            l->ctl_dist_epref = ep.val;
            memcpy(l->ctl_dist_src, cg->addr, 20);
        } else if (is_mfwd(vt) && !l->selective_mcast && l->state >= LEC_JOIN_COMPLETE && l->state != LEC_TERMINATE) {
            if (l->mfwd_count > 0)
                return refuse(adapter, lec, mp, &cid, &ep, 31, 0);
            slot = 0;
        } else if (is_mfwd(vt) && l->selective_mcast && l->state >= LEC_REGISTER_COMPLETE &&
                   l->state != LEC_TERMINATE) {
            // With selective multicast several forward legs may exist. The used slots run from 0
            // without gaps, so the count is also the next free slot.
            if (l->mfwd_count >= LEC_MFWD_MAX)
                return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
            slot = l->mfwd_count;
        } else {
            cmn_err(CE_NOTE, "LEC%d-%d lec_conn_ind: bad connection", adapter, lec);
            cmn_err(CE_NOTE, " Driver state: %s", le_lecstate(static_cast<int>(l->state)));
            cmn_err(CE_NOTE, " Conn type: %s", le_vcctype(vt));
            return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
        }
        if (is_mfwd(vt)) {
            l->mfwd_vci[slot] = static_cast<uint16_t>(vci);
            l->mfwd_epref[slot] = ep.val;
            l->mfwd_connid[slot] = m->spId;
            memcpy(l->mfwd_src[slot], cg->addr, 20);
            l->mfwd_count++;
            // The first forward leg completes the LEC's BUS connection, so the MTU is reported
            // then and not again for further legs.
            mtu_now = l->mfwd_count == 1;
        }
        if (addpty) {
            v = atm_vcc_findhash(adapter, vci);
            // The VCC is already there for another leaf on this adapter. It gains a user and is
            // shared, and shared_leg_gone later takes that user away.
            if (v)
                v->use_cnt++;
        } else {
            v = atm_vcc_newhash(adapter, vci);
            if (v) {
                v->vcc_type = static_cast<uint8_t>(vt);
                v->svc_type = 1;
                v->origin = VCC_ORIG_INCOMING;
                v->conn_id = m->spId;
                v->epref = ep.val;
                v->use_cnt = 1;
                v->idle_cnt = 0;
                v->inst = static_cast<uint8_t>(lec);
                v->atm_ent = nullptr;
            }
        }
    } else if (is_data(vt)) {
        if (l->state != LEC_READY)
            return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
        v = atm_vcc_newhash(adapter, vci);
        int existed = ae != nullptr;
        if (!ae)
            ae = lec_atm_newhash(adapter, lec, cg->addr);
        if (!v || !ae) {
            // One of the two tables is full. A VCC entry already claimed is cleared again, so that
            // no slot stays taken by a refused call.
            if (v)
                *v = atm_vcc_t{};
            return refuse(adapter, lec, mp, &cid, &ep, 47, 1);
        }
        int had_primary = ae->vcc != nullptr;
        ae->call_flags |= LEC_CALL_IN;
        // The mirror of the test in lec_conn_cfm: this call is the peer's, so it becomes primary
        // when our own address is higher. With no primary yet it takes that place whatever the
        // order.
        if (atmnumcmp(l->atm_addr, cg->addr) > 0) {
            if (ae->vcc)
                ae->dup_vcc = ae->vcc;
            ae->vcc = v;
        } else if (!ae->vcc) {
            ae->vcc = v;
        } else {
            ae->dup_vcc = v;
        }
        v->vcc_type = static_cast<uint8_t>(vt);
        v->inst = static_cast<uint8_t>(lec);
        v->atm_ent = ae;
        v->conn_id = m->spId;
        v->epref = ep.val;
        v->svc_type = 1;
        v->origin = VCC_ORIG_INCOMING;
        v->use_cnt = 1;
        v->idle_cnt = static_cast<uint16_t>(l->vcc_timeout);
        slot = lec_atm_index(adapter, ae);
        // Waiting LE_ARP entries can exist only if the ATM entry did before this call. They are
        // released after the answer, because data must not be sent on a VCC that is not yet
        // accepted and open.
        mtu_now = existed && !had_primary && ae->vcc == v ? 2 : 0; /* 2: conn made after the answer */
    } else {
        cmn_err(CE_NOTE, "LEC%d-%d lec_conn_ind: bad connection", adapter, lec);
        cmn_err(CE_NOTE, " Driver state: %s", le_lecstate(static_cast<int>(l->state)));
        cmn_err(CE_NOTE, " Conn type: %s", le_vcctype(vt));
        return refuse(adapter, lec, mp, &cid, &ep, 31, 1);
    }
    // The slot goes into the identifier handed to the daemon: the ATM index for a data call, the
    // leg number for a multicast one.
    uint32_t callid = le_suid_pack(static_cast<uint32_t>(vt), static_cast<uint32_t>(lec), slot);
    if (mtu_now == 1) {
        int mtu = lec_mtu(l);
        lec_trap(adapter, lec, 0, LEC_TRAP_MCAST, l->bus_addr, 0);
        unlock(adapter);
        atm_setmtu(adapter, lec, mtu);
        relock(adapter);
    }
    /* the answer, built in the indication's buffer */
    ApiMsg ind = *m;
    memset(mp->b_rptr + API_HDR_SIZE, 0, MBLKL(mp) - API_HDR_SIZE);
    m->suId = callid;
    m->sapId = sc->sap_id;
    if (addpty) {
        m->cmd = API_ADD_RSP;
        m->u.addPtyAck.endPt = ep;
        mp->b_wptr = mp->b_rptr + API_ADDRSP_MSG_SIZE;
    } else {
        m->cmd = API_CON_RSP;
        ApiConRsp *r = &m->u.conRsp;
        if (!(ep.pres && ep.val)) {
            r->aal = ind.u.conReq.aal;
            r->blli = ind.u.conReq.blli;
        }
        r->endPt = ep;
        if (abr) {
            r->abrSetup = ind.u.conReq.abrSetup;
            r->abrAdd = ind.u.conReq.abrAdd;
            r->trfc = ind.u.conReq.trfc;
        }
        mp->b_wptr = mp->b_rptr + API_CONRSP_MSG_SIZE;
    }
    unlock(adapter);
    atm_sigapi_indication(adapter, mp, LEC_LANE_USER);
    relock(adapter);
    // The channel is opened once the answer is out. An added party needs none, as it joins a VCC
    // that is already open.
    if (!addpty && v) {
        v->svc_type = abr ? 8 : 1;
        open_vc(adapter, vci, v->svc_type);
        if (mtu_now == 2)
            lec_mac_conn_made(adapter, lec, ae);
    }
    return 0;
}

int lec_conn_ind(mblk_t *mp) { return lec_incoming(mp, 0); }

int lec_addpty_ind(mblk_t *mp) { return lec_incoming(mp, 1); }

/* the VCC-table entry of a shared point-to-multipoint leg: freed, or one use less */
static void shared_leg_gone(int adapter, uint32_t vci)
{
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (!v)
        return;
    if (v->use_cnt < 2)
        lec_vcc_close(adapter, v);
    else
        v->use_cnt--;
}

/* a failure of a call in state 1, 3 or 4, reported once per cause */
static void call_failed(int adapter, int lec, uint32_t phase, uint8_t cause, const char *what, uint32_t kind,
                        const uint8_t *addr)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // A repeat of the last failure, with the same phase and cause, ends the LEC silently. This
    // keeps a LEC that retries forever from filling the log and sending a trap each time.
    if (l->last_fail_state == phase && l->last_fail_cause == cause) {
        lec_terminate(adapter, lec);
        return;
    }
    l->last_fail_state = phase;
    l->last_fail_cause = cause;
    cmn_err(CE_WARN, what, adapter, lec);
    cmn_err(CE_WARN, " Reason: %s", le_relreason(cause));
    lec_mib_count(adapter, lec, LEC_MIB_SVC_FAIL);
    // The address is a field of the LEC itself, so it is copied before lec_terminate can change
    // it.
    uint8_t a[20];
    memcpy(a, addr, 20);
    lec_terminate(adapter, lec);
    lec_trap(adapter, lec, 1, kind, a, cause);
}

/* release (drop 0) or drop party (drop 1) of a data-direct call, settled on its LEC ATM entry */
static void data_gone(int adapter, int lec, uint32_t callid, lec_atm_t *ae, int incoming, int drop)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    atm_vcc_t *pv = ae->vcc;
    int prim_in = pv && pv->origin == VCC_ORIG_INCOMING;
    auto clear = [&](atm_vcc_t *x) {
        if (!x)
            return;
        if (drop)
            *x = atm_vcc_t{};
        else
            lec_vcc_close(adapter, x);
    };
    // With one call, losing it ends the entry. With both an incoming and an outgoing call, the
    // entry survives on the other one.
    if (ae->call_flags != (LEC_CALL_IN | LEC_CALL_OUT)) {
        // The direction of the release must fit the VCC on record. If it does not, the message
        // concerns a call that is no longer held here, and the entry keeps its present one.
        if (incoming && (!pv || !prim_in))
            return;
        if (!incoming && pv && prim_in)
            return;
        if (!incoming && (!pv || pv->vci == 0)) {
            lec_mib_count(adapter, lec, LEC_MIB_SVC_FAIL);
            lec_trap(adapter, lec, 1, LEC_TRAP_DATA_DIRECT, l->atm_addr, 0);
        }
        // An ABR call refused before it connected is placed again as best effort, with the same
        // identifier and entry. Service becomes 1, so a second refusal does not come back here: it
        // releases the waiting LE_ARP entries and clears the ATM entry.
        if (!drop && ae->service == 8 && !pv && ae->call_flags == LEC_CALL_OUT) {
            ae->service = 1;
            uint8_t addr[20];
            // Copied because lec_conn_req drops the lock, during which the entry could change.
            memcpy(addr, ae->atm_addr, 20);
            lec_conn_req(adapter, addr, callid, 1);
            return;
        }
        // LE_ARP entries are released before the memset; otherwise they would stay bound to an
        // empty slot that may soon hold another address.
        lec_mac_release_conn(adapter, lec, ae);
        clear(pv);
        memset(ae, 0, sizeof(*ae));
        return;
    }
    if (prim_in && !incoming) {
        clear(ae->dup_vcc);
        ae->dup_vcc = nullptr;
        ae->call_flags = LEC_CALL_IN;
    } else if (prim_in && incoming) {
        clear(pv);
        // The second VCC moves up to primary. LE_ARP entries are bound to the ATM entry and not to
        // the VCC, so they carry on unchanged. They are released only when the other call has no
        // VCC yet.
        ae->vcc = ae->dup_vcc;
        ae->dup_vcc = nullptr;
        if (!ae->vcc)
            lec_mac_release_conn(adapter, lec, ae);
        ae->call_flags = LEC_CALL_OUT;
    } else if (incoming) {
        clear(ae->dup_vcc);
        ae->dup_vcc = nullptr;
        ae->call_flags = LEC_CALL_OUT;
    } else {
        clear(pv);
        ae->vcc = ae->dup_vcc;
        ae->dup_vcc = nullptr;
        if (!ae->vcc)
            lec_mac_release_conn(adapter, lec, ae);
        ae->call_flags = LEC_CALL_IN;
    }
}

// Handles the loss of a call in three steps: discard stale messages, clear what the VC type stood
// for, then let the LEC's state decide between retry, failure report and termination. Data calls
// finish in data_gone and never reach the state step.
static void lec_call_gone(mblk_t *mp, int drop)
{
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    uint8_t cause = mp->b_rptr[33];
    int side = mp->b_rptr[29];
    uint32_t vt32, lec32, idx;
    le_suid_unpack(m->suId, &vt32, &lec32, &idx);
    int vt = static_cast<int>(vt32), lec = static_cast<int>(lec32 & 0xf);
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    /* stale indications */
    int stale = 0;
    // A message is stale when the address or state that the call belonged to has been cleared, as
    // happens after a termination. Acting on it would disturb a LEC that has already started over.
    if (vt == LEC_VC_CONF_DIRECT)
        stale = l->state != LEC_ENABLED;
    else if (vt == LEC_VC_CTRL_DIRECT)
        stale = !l->les_addr[0];
    else if (vt == LEC_VC_CTRL_DIST)
        stale = !l->ctl_dist_src[0];
    else if (is_msend(vt))
        stale = !l->bus_addr[0];
    else if (is_mfwd(vt)) {
        for (uint32_t i = 0; i < l->mfwd_count && i < LEC_MFWD_MAX; i++)
            if (!l->mfwd_src[i][0])
                stale = 1;
    } else if (is_data(vt) || (!drop && is_data_or_sel(vt))) {
        lec_atm_t *ae = lec_atm_at(adapter, idx);
        stale = !ae || !ae->atm_addr[0];
    }
    if (stale) {
        freemsg(mp);
        return;
    }
    if (is_data_or_sel(vt)) {
        int incoming = drop ? side == 0 : side == 1;
        data_gone(adapter, lec, m->suId, lec_atm_at(adapter, idx), incoming, drop);
        freemsg(mp);
        return;
    }
    int was_msend = is_msend(vt);
    if (vt == LEC_VC_CTRL_DIRECT) {
        /* a control-direct call refused before it connected is retried, then reported, by the state rows */
        if (!drop && (l->ctl_direct_vci || l->state != LEC_CONFIG_COMPLETE)) {
            freemsg(mp);
            lec_terminate(adapter, lec);
            return;
        }
        atm_vcc_release(adapter, lec, vt);
    } else if (vt == LEC_VC_CTRL_DIST) {
        uint32_t vci = l->ctl_dist_vci;
        l->ctl_dist_vci = 0;
        shared_leg_gone(adapter, vci);
    } else if (was_msend) {
        // An older LEC falls back to LEC_JOIN_COMPLETE, where the state step below ends it if the
        // VCC was up and retries if the call was merely refused. A v2 LEC keeps its membership and
        // looks for the BUS again.
        if (!l->v2_capable) {
            l->state = LEC_JOIN_COMPLETE;
        } else {
            atm_vcc_t *v = atm_vcc_findhash(adapter, l->mcast_send_vci);
            if (v)
                lec_vcc_close(adapter, v);
            l->mcast_send_vci = 0;
            l->mfwd_lost_time = 0;
            l->state = LEC_BUS_RECONNECT;
        }
    } else if (is_mfwd(vt)) {
        uint32_t s = idx < l->mfwd_count ? idx : 0;
        uint32_t vci = l->mfwd_vci[s];
        if (l->mfwd_count)
            l->mfwd_count--;
        if (l->mfwd_count == 0) {
            l->mfwd_vci[s] = 0;
            memset(l->mfwd_src[s], 0, 20);
        } else {
            // Later legs move down to close the gap, because lec_incoming appends at mfwd_count.
            // With three legs and slot 0 lost, the count becomes 2 and slots 1 and 2 move to 0 and
            // 1.
            for (uint32_t k = s; k < l->mfwd_count; k++) {
                l->mfwd_vci[k] = l->mfwd_vci[k + 1];
                memcpy(l->mfwd_src[k], l->mfwd_src[k + 1], 20);
                l->mfwd_connid[k] = l->mfwd_connid[k + 1];
                l->mfwd_epref[k] = l->mfwd_epref[k + 1];
            }
        }
        l->mfwd_lost_time = lec_now();
        shared_leg_gone(adapter, vci);
    } else {
        atm_vcc_release(adapter, lec, vt);
    }
    switch (l->state) {
    case LEC_ENABLED:
        // A VCI on record means an established connection was lost, which ends the LEC. Without
        // one the call itself failed, and it is repeated while retries remain.
        if (l->lecs_vci) {
            lec_terminate(adapter, lec);
        } else if (l->retries > 1) {
            l->retries--;
            // The next address is tried once the retries are used up. With two listed addresses
            // and index 0, the order is the second list entry, then the default address at index
            // 2. A failure there finds the list exhausted and is reported.
            lec_conn_req(adapter, l->lecs_addr, le_suid_pack(LEC_VC_CONF_DIRECT, lec32, 0), 1);
        } else if (l->lecs_list_count && l->lecs_list_index < l->lecs_list_count) {
            l->lecs_list_index++;
            memcpy(l->lecs_addr,
                   l->lecs_list_index < l->lecs_list_count ? l->lecs_list[l->lecs_list_index] : l->dflt_lecs_addr, 20);
            l->retries = LEC_TRIES_LECS_CALL;
            lec_conn_req(adapter, l->lecs_addr, le_suid_pack(LEC_VC_CONF_DIRECT, lec32, 0), 1);
        } else {
            call_failed(adapter, lec, 1, cause, "LEC%d-%d: Conn to LECS failed", LEC_TRAP_CFG_DIRECT, l->lecs_addr);
        }
        break;
    case LEC_CONFIG_COMPLETE:
        if (l->ctl_direct_vci)
            lec_terminate(adapter, lec);
        else if (l->retries > 1) {
            l->retries--;
            lec_conn_req(adapter, l->les_addr, le_suid_pack(LEC_VC_CTRL_DIRECT, lec32, 0), 1);
        } else
            call_failed(adapter, lec, 3, cause, "LEC%d-%d: Conn to LES failed", LEC_TRAP_CTL_DIRECT, l->les_addr);
        break;
    case LEC_JOIN_COMPLETE:
        // Only a failed multicast-send call can be retried here. Losing another connection, or a
        // send VCC that was already up, ends the LEC.
        if (l->mcast_send_vci || !was_msend)
            lec_terminate(adapter, lec);
        else if (l->retries > 1) {
            l->retries--;
            lec_conn_req(adapter, l->bus_addr, le_suid_pack(static_cast<uint32_t>(lec_msend_vctype(l)), lec32, 0), 1);
        } else
            call_failed(adapter, lec, 4, cause, "LEC%d-%d: Conn to BUS failed", LEC_TRAP_MCAST, l->bus_addr);
        break;
    case LEC_BUS_FOUND:
    case LEC_READY:
        if (l->mfwd_count == 0) {
            if (!l->v2_capable)
                lec_terminate(adapter, lec);
            // Losing the last forward leg leaves a v2 LEC running, with a timer set as the limit.
            // The state is tested again because lec_terminate may have just changed it.
            if (l->state != LEC_TERMINATE) {
                if (!drop)
                    l->retries = 1;
                lec_set_timer(adapter, lec, drop ? 4 : 60);
            }
        }
        break;
    case LEC_BUS_RECONNECT:
        lec_ask(adapter, lec, LEC_ASK_BUS_ARP, LEC_TRIES_BUS_RECONNECT);
        break;
    default:
        break;
    }
    freemsg(mp);
}

void lec_release_ind(mblk_t *mp) { lec_call_gone(mp, 0); }

void lec_drppty_ind(mblk_t *mp) { lec_call_gone(mp, 1); }

// Closes data-direct VCCs that have carried no traffic for vcc_timeout runs, at one run a minute.
// maclkp refreshes the primary VCC alone when it sends, so the duplicate left from crossed calls
// gets no refresh from transmit.
void lec_vcc_timer(void *arg)
{
    int adapter, lec;
    lec_t *l = lec_timer_enter(arg, &lec_t::vcc_timer_on, &adapter, &lec);
    if (!l)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    l->vcc_timer_on = 0;
    uint32_t max = atm_vcc_walk_max(adapter);
    for (uint32_t i = 0; sc->vcc_tbl && i <= max; i++) {
        atm_vcc_t *v = &sc->vcc_tbl[i];
        int t = v->vcc_type;
        /* data-direct and the LEC's selective-multicast VCCs */
        if (!v->vci || !v->atm_ent || v->inst != lec ||
            !(((t >> 4) == 1) || t == LEC_VC_SELMCAST_8023 || t == LEC_VC_SELMCAST_8025) || v->origin > VCC_ORIG_MODULE)
            continue;
        if (v->idle_cnt)
            v->idle_cnt--;
        if (v->idle_cnt)
            continue;
        auto *ae = static_cast<lec_atm_t *>(v->atm_ent);
        uint32_t callid =
            le_suid_pack(static_cast<uint32_t>(t), static_cast<uint32_t>(lec), lec_atm_index(adapter, ae));
        // One of two calls goes idle. If it was the primary, the other takes its place, and the
        // flag cleared is the one for the direction of the closed call. LE_ARP entries are
        // released only if no VCC remains.
        if (ae->call_flags == (LEC_CALL_IN | LEC_CALL_OUT)) {
            if (ae->vcc == v)
                ae->vcc = ae->dup_vcc;
            ae->dup_vcc = nullptr;
            ae->call_flags &= static_cast<uint16_t>(~(v->origin == VCC_ORIG_INCOMING ? LEC_CALL_IN : LEC_CALL_OUT));
            if (!ae->vcc)
                lec_mac_release_conn(adapter, lec, ae);
        } else {
            lec_mac_release_conn(adapter, lec, ae);
            memset(ae, 0, sizeof(*ae));
        }
        // Saved before the close, which zeroes the entry, while the release still has to name the
        // connection.
        uint32_t conn = v->conn_id, ep = v->epref;
        lec_vcc_close(adapter, v);
        atm_release_req(adapter, callid, conn, 31, static_cast<uint16_t>(ep), LEC_LANE_USER);
    }
    l->vcc_timer_on = 1;
    l->vcc_timer_id = static_cast<uint32_t>(timeout(lec_vcc_timer, arg, drv_usectohz(60000000L)));
    mutex_exit(&sc->lock);
}

// Closes the VCCs of one LEC and tells the daemon about each. Point-to-point calls are released;
// legs of shared point-to-multipoint calls are dropped as a party, so that other LECs on the
// adapter keep theirs.
void lec_vcc_terminate(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    uint32_t max = atm_vcc_walk_max(adapter);
    uint32_t n = static_cast<uint32_t>(lec);
    for (uint32_t i = 0; sc->vcc_tbl && i <= max; i++) {
        atm_vcc_t *v = &sc->vcc_tbl[i];
        int t = v->vcc_type;
        int selmc =
            (t == LEC_VC_SELMCAST_8023 || t == LEC_VC_SELMCAST_8025) && v->origin <= VCC_ORIG_MODULE && v->atm_ent;
        if (!v->vci || (!((t >> 4) == 1) && !selmc) || (v->vcc_type & VCC_PVC_BIT))
            continue;
        if (t == LEC_VC_CTRL_DIST) {
            // A shared VCC records in inst just the LEC that got it first. Membership is therefore
            // tested by the LEC's own VCI, and the connection id and endpoint are likewise taken
            // from the LEC.
            if (l->ctl_dist_vci != v->vci)
                continue;
            uint32_t conn = l->ctl_dist_connid, ep = l->ctl_dist_epref;
            shared_leg_gone(adapter, v->vci);
            atm_dropparty_req(adapter, le_suid_pack(LEC_VC_CTRL_DIST, n, 0), conn, 31, static_cast<uint16_t>(ep),
                              LEC_LANE_USER);
            continue;
        }
        if (is_mfwd(t)) {
            uint32_t s = 0;
            // The leg is searched by VCI, and its slot supplies the connection id, the endpoint
            // and the number in the identifier. A VCC found in no slot belongs to other LECs.
            for (; s < l->mfwd_count && s < LEC_MFWD_MAX; s++)
                if (l->mfwd_vci[s] == v->vci)
                    break;
            if (s == l->mfwd_count || s == LEC_MFWD_MAX)
                continue;
            uint32_t conn = l->mfwd_connid[s], ep = l->mfwd_epref[s];
            shared_leg_gone(adapter, v->vci);
            atm_dropparty_req(adapter, le_suid_pack(static_cast<uint32_t>(t), n, s), conn, 31,
                              static_cast<uint16_t>(ep), LEC_LANE_USER);
            continue;
        }
        if (v->inst != lec)
            continue;
        if (is_data_or_sel(t)) {
            // With enhanced_vc the data-direct VCCs outlive the termination, and maclkp goes on
            // using them for entries already resolved.
            if (l->enhanced_vc)
                continue;
            auto *ae = static_cast<lec_atm_t *>(v->atm_ent);
            uint32_t idx = ae ? lec_atm_index(adapter, ae) : 0;
            uint32_t conn = v->conn_id, ep = v->epref;
            if (ae) {
                // The ATM entry must lose its pointers before the VCC is cleared, or a later send
                // or release would act on a slot that may have been reused.
                if (ae->vcc == v)
                    ae->vcc = nullptr;
                if (ae->dup_vcc == v)
                    ae->dup_vcc = nullptr;
            }
            lec_vcc_close(adapter, v);
            atm_release_req(adapter, le_suid_pack(static_cast<uint32_t>(t), n, idx), conn, 31,
                            static_cast<uint16_t>(ep), LEC_LANE_USER);
            continue;
        }
        uint32_t conn = v->conn_id, ep = v->epref;
        lec_vcc_close(adapter, v);
        atm_release_req(adapter, le_suid_pack(static_cast<uint32_t>(t), n, 0), conn, 31, static_cast<uint16_t>(ep),
                        LEC_LANE_USER);
    }
    // Reset only after the walk, which needs the count to search the slots.
    l->mfwd_count = 0;
}
