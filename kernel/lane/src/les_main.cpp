/*
 * LES/BUS instances: enable, disable, restart and topology change, the link
 * and daemon hooks, the LES and BUS addresses, VC types and the trace word.
 * The request handlers take the adapter lock; the hooks run with it held.
 */
#include "les.h"

#include "lane_dump.h"

// The allocation and the free must name the same size, so both use this constant.
static const size_t CLIENT_TBL_SIZE = LES_CLIENTS * sizeof(les_client_t);

// An in-range pair yields a pointer whether or not the instance is enabled, so callers still have
// to test state before they use its tables.
les_t *les_of(int adapter, int inst)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || inst < 0 || inst >= LES_INSTANCES)
        return nullptr;
    return &lanmux_softc[adapter].les[inst];
}

// Time in tenths of a second: with hz at 100, an lbolt of 1234 gives 123.
uint32_t les_now(void) { return static_cast<uint32_t>(lbolt / (hz / 10)); }

// Maps the LLC PID to the type of a VC that a client sends on. It is not the inverse of
// les_vctype_to_llipid, which covers the distribute and forward VCs, so a type returned here is
// unknown there.
uint8_t les_llipid_to_vctype(int pid)
{
    switch (pid) {
    case LANE_PID_CONTROL:
        return LES_VC_CTRL_DIRECT;
    case LANE_PID_MCAST_8023:
        return LES_VC_MSEND_8023;
    case LANE_PID_MCAST_8025:
        return LES_VC_MSEND_8025;
    default:
        cmn_err(CE_WARN, "les_llipid_to_vctype: unknown llipid 0x%x", pid);
        return 255;
    }
}

uint16_t les_vctype_to_llipid(int vctype)
{
    switch (vctype) {
    case LES_VC_CTRL_DIST:
        return LANE_PID_CONTROL;
    case LES_VC_MFWD_8023:
        return LANE_PID_MCAST_8023;
    case LES_VC_MFWD_8025:
        return LANE_PID_MCAST_8025;
    default:
        cmn_err(CE_WARN, "les_vctype_to_llipid: unknown vc type 0x%x", vctype);
        return LANE_PID_NONE;
    }
}

void les_trace(const les_t *l, mblk_t *mp, int received)
{
    // The length test has to come first, because the opcode is read from byte 5 of the header.
    if (!mp || MBLKL(mp) < LE_CTL_HDR)
        return;
    int op = mp->b_rptr[5];
    if (op != LE_READY && (l->trace_flags & le_trace_bit(op)))
        le_dump_control_pkt(mp->b_rptr, static_cast<size_t>(MBLKL(mp)), received);
}

int les_enable(int adapter, int inst, int lan_type, int frame_size, const char *name, int name_strict, int size_strict)
{
    if (inst < 0 || inst >= LES_INSTANCES)
        return LES_INVALID_UNIT;
    if (lan_type != LE_LAN_8023 && lan_type != LE_LAN_8025)
        return LES_PARAM_ERROR;
    if (frame_size < LE_FS_1516 || frame_size > LE_FS_18190)
        return LES_PARAM_ERROR;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    les_t *l = les_of(adapter, inst);
    mutex_enter(&sc->lock);
    if (l->state == 1) {
        mutex_exit(&sc->lock);
        return LES_ALREADY_ENABLED;
    }
    l->lan_type = static_cast<uint8_t>(lan_type);
    l->frame_size = static_cast<uint8_t>(frame_size);
    // The name may fill the whole field without a terminator, so elan_name_len is what bounds it.
    // For "eng" n is 3 and the rest of the field is zero.
    size_t n = 0;
    while (n < sizeof(l->elan_name) && name[n])
        n++;
    memset(l->elan_name, 0, sizeof(l->elan_name));
    memcpy(l->elan_name, name, n);
    l->elan_name_len = static_cast<uint8_t>(n);
    l->name_strict = static_cast<uint8_t>(name_strict);
    l->size_strict = static_cast<uint8_t>(size_strict);
    // Every enable sets these two values again, whatever they held before.
    l->control_timeout = 120;
    l->max_frame_age = 4;
    if (les_reg_init(adapter, inst) != 0) {
        mutex_exit(&sc->lock);
        return LES_NO_MEMORY;
    }
    // The adapter lock is held, so the allocation must not sleep and can return null. The
    // registration tables made just before are then released again, and state is left as it was.
    l->clients = static_cast<les_client_t *>(kmem_zalloc(CLIENT_TBL_SIZE, KM_NOSLEEP));
    if (!l->clients) {
        cmn_err(CE_WARN, "les_enable%d-%d: cannot allocate client table memory", adapter, inst);
        les_reg_free(adapter, inst);
        mutex_exit(&sc->lock);
        return LES_NO_MEMORY;
    }
    // State becomes 1 only after all three tables exist, since the handlers that find it set go on
    // to use them.
    l->state = 1;
    l->ctl_dist_vcc = l->mfwd_vcc = nullptr;
    l->ctl_dist_done = l->ctl_dist_pending = l->mfwd_done = l->mfwd_pending = 0;
    mutex_exit(&sc->lock);
    return LES_OK;
}

int les_disable(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return LES_INVALID_UNIT;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (l->state != 1) {
        mutex_exit(&sc->lock);
        return LES_NOT_ENABLED;
    }
    // The cleanup runs while state is still 1 and the tables are still allocated. The frees have
    // to stay behind it.
    les_cleanup(adapter, inst, 0);
    l->state = 0;
    les_reg_free(adapter, inst);
    kmem_free(l->clients, CLIENT_TBL_SIZE);
    l->clients = nullptr;
    mutex_exit(&sc->lock);
    return LES_OK;
}

// Calls the same cleanup as les_disable, but does not itself clear state or free the tables, so no
// new enable is needed afterwards.
int les_restart(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return LES_PARAM_ERROR;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (l->state != 1) {
        mutex_exit(&sc->lock);
        return LES_NOT_ENABLED;
    }
    les_cleanup(adapter, inst, 0);
    mutex_exit(&sc->lock);
    return LES_OK;
}

int les_topology(int adapter, int inst, int topology_change)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return LES_INVALID_UNIT;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    if (l->state != 1) {
        mutex_exit(&sc->lock);
        return LES_NOT_ENABLED;
    }
    atm_vcc_t *v = l->ctl_dist_vcc;
    // Without a control distribute VC there is nobody to tell, which counts as success.
    if (!v) {
        mutex_exit(&sc->lock);
        return LES_OK;
    }
    mblk_t *mp = allocb(LE_HEADROOM + LE_CTL_HDR, BPRI_MED);
    if (!mp) {
        cmn_err(CE_WARN, "les_ctrl_send_topology%d-%d: cannot alloc buf", inst, adapter);
        mutex_exit(&sc->lock);
        return LES_NO_MEMORY;
    }
    // Moving the read pointer leaves LE_HEADROOM free bytes in front of the packet. allocb does
    // not clear the buffer, hence the memset before the fields are filled.
    mp->b_rptr += LE_HEADROOM;
    mp->b_wptr = mp->b_rptr + LE_CTL_HDR;
    memset(mp->b_rptr, 0, LE_CTL_HDR);
    auto *p = reinterpret_cast<le_control_pkt_t *>(mp->b_rptr);
    le_put16(&p->marker, LE_MARKER);
    p->protocol = LE_PROTOCOL;
    p->version = LE_VERSION;
    p->req_type = LE_REQUEST;
    p->req_opcode = LE_TOPOLOGY;
    le_put16(&p->flags, topology_change ? LE_FL_TOPOLOGY_CHANGE : 0);
    // The vci is copied while the lock is held because the VCC entry may change once it is
    // dropped. The count and the trace also come before the unlock, and mp is not touched after
    // the send.
    uint32_t vci = v->vci;
    v->tx_pkts++;
    les_trace(l, mp, 0);
    mutex_exit(&sc->lock);
    aal_tx_raw_pkt(adapter, vci, mp);
    return LES_OK;
}

// Both addresses are the given one with a new last byte: instance 3 gets 0x23 for the LES and 0x43
// for the BUS. State is not tested, so a disabled instance learns its addresses too.
void les_net_up(int adapter, int inst, const uint8_t *addr)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return;
    l->link_up = 1;
    memcpy(l->les_addr, addr, 20);
    l->les_addr[19] = static_cast<uint8_t>(0x20 + inst);
    memcpy(l->bus_addr, addr, 20);
    l->bus_addr[19] = static_cast<uint8_t>(0x40 + inst);
}

/* the instance's VCC-table entries (its incoming control-direct 33, 34-38):
 * the connection ids behind them are gone with the link, so are the VCs */
static void les_vcc_flush(int adapter, int inst)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (!tbl)
        return;
    for (uint32_t vci = 1; vci < ATM_VCC_ENTRIES; vci++) {
        atm_vcc_t *v = &tbl[vci];
        // A zero vci marks a free entry. The table is shared by the whole adapter, so both the
        // instance and the type range must match before an entry is cleared.
        if (!v->vci || v->inst != inst || v->vcc_type < LES_VC_CTRL_DIRECT || v->vcc_type > LES_VC_MFWD_8025)
            continue;
        if (v->vcc_type == LES_VC_CTRL_DIRECT && v->origin != VCC_ORIG_INCOMING)
            continue; /* a LEC's selective multicast */
        *v = atm_vcc_t{};
        aal_close_vc(adapter, vci);
    }
}

void les_net_down(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return;
    l->link_up = 0;
    l->sig_up = 0;
    if (l->state != 1)
        return;
    // All registrations are wiped at once, so the client loop below need not unregister anyone.
    les_reg_reinit(adapter, inst);
    // Client entry 0 is passed over, and idle entries hold neither a timer nor a message to
    // release.
    for (int i = 1; i < LES_CLIENTS && l->clients; i++) {
        les_client_t *c = &l->clients[i];
        if (c->les_state == LES_CL_IDLE)
            continue;
        if (c->join_timer_on) {
            untimeout(static_cast<timeout_id_t>(c->join_timer_id));
            c->join_timer_on = 0;
        }
        // A join response still held by the client is freed before the entry is zeroed, or its
        // pointer would be lost.
        if (c->join_resp)
            freemsg(static_cast<mblk_t *>(c->join_resp));
        *c = les_client_t{};
    }
    les_vcc_flush(adapter, inst);
    // The flush has just cleared the VCs behind these pointers, so they and their party counters
    // go too.
    l->ctl_dist_vcc = l->mfwd_vcc = nullptr;
    l->ctl_dist_done = l->ctl_dist_pending = l->ctl_dist_callid = 0;
    l->mfwd_done = l->mfwd_pending = l->mfwd_callid = 0;
    memset(l->les_addr, 0, sizeof(l->les_addr));
    memset(l->bus_addr, 0, sizeof(l->bus_addr));
}

void les_uni_app_conn(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (l)
        l->sig_up = 1;
}

// Losing the daemon is handled as losing the link: link_up stays 0 until les_net_up runs again,
// and a reconnect alone sets only sig_up.
void les_uni_app_disconn(int adapter, int inst)
{
    les_t *l = les_of(adapter, inst);
    if (!l)
        return;
    l->sig_up = 0;
    l->link_up = 0;
    les_net_down(adapter, inst);
}
