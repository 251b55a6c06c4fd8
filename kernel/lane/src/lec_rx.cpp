/*
 * The LEC's receive path: frames on its VCCs sorted into control frames (to
 * the control protocol) and data frames (up to the LEC's link). Entered with
 * the adapter lock held; releases it before every delivery.
 */
#include "lec.h"

// The LECID (2 bytes) and an Ethernet header (14) make 16. For Token Ring it is the LECID, two
// control bytes and two 6-byte addresses, which is 16 as well.
#define LEC_MIN_DATA 16

// The group bit is the top bit of the first byte in Token Ring bit order and the lowest one on
// Ethernet. A broadcast address starts with 0xFF and passes either test.
static int is_group(const lec_t *l, const uint8_t *mac) { return l->lan_type == 2 ? (mac[0] & 0x80) : (mac[0] & 0x01); }

/* a data frame this LEC wants: destination its MAC or a group address */
static int wanted(const lec_t *l, const uint8_t *f)
{
    const uint8_t *da = f + (l->lan_type == 2 ? 4 : 2);
    return memcmp(da, l->mac_addr, 6) == 0 || is_group(l, da);
}

static void too_short(int adapter, int lec, int vctype, int len, uint32_t vci)
{
    int tr = vctype == LEC_VC_MSEND_8025 || vctype == LEC_VC_MFWD_8025 || vctype == LEC_VC_DATA_8025 ||
             vctype == LEC_VC_SELMCAST_8025;
    cmn_err(CE_NOTE, tr ? "LEC%d-%d: rx 802.5 packet too short" : "LEC%d-%d: rx 802.3 packet too short", adapter, lec);
    cmn_err(CE_NOTE, " Len %d  vcc 0/%d", len, vci);
}

// Releases the lock and frees the frame, so the caller has to return straight afterwards.
static void drop_err(lanmux_softc_t *sc, int lec, mblk_t *mp)
{
    sc->ierrors[lec]++;
    mutex_exit(&sc->lock);
    freemsg(mp);
}

void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    int type = v ? v->vcc_type : 0;
    int owner = v ? v->inst : 0;
    // Keeps the index within the LEC arrays; the error counters of an unknown VCC go to LEC 0.
    if (owner >= LANMUX_LECS)
        owner = 0;
    int len = static_cast<int>(msgdsize(mp));
    // The marker, LECID and addresses are read through one pointer, so the first 16 bytes, or the
    // whole of a shorter frame, must lie in one block. A 10-byte frame is pulled up to 10.
    if (len >= 2 && MBLKL(mp) < (len < LEC_MIN_DATA ? len : LEC_MIN_DATA) &&
        !pullupmsg(mp, len < LEC_MIN_DATA ? len : LEC_MIN_DATA)) {
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    // Taken only after the pull-up, which can move the data.
    const uint8_t *p = mp->b_rptr;
    // Big-endian on the wire. A frame of fewer than 2 bytes gives 0 and does not count as control.
    uint16_t first = len >= 2 ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
    int ctl = len >= 2 && first == LE_MARKER;
    lec_t *l = &sc->lec[owner];
    switch (type) {
    case 0:
        cmn_err(CE_WARN, "LEC%d: rx packet on unknown vcc 0/%d", owner, vci);
        drop_err(sc, owner, mp);
        return;
    case LEC_VC_CONF_DIRECT:
    case LEC_VC_CTRL_DIRECT:
    case LEC_VC_CTRL_DIST:
        if (!ctl) {
            cmn_err(CE_WARN, "LEC%d-%d: Non ctrl packet rx on control VCC", adapter, owner);
            cmn_err(CE_WARN, " vcc 0/%d  marker 0x%x", vci, first);
            // Several LECs can share a control-distribute VCC, so a bad frame there is not charged
            // to the one recorded as its owner.
            if (type != LEC_VC_CTRL_DIST)
                sc->ierrors[owner]++;
            mutex_exit(&sc->lock);
            freemsg(mp);
            return;
        }
        if (type != LEC_VC_CTRL_DIST) {
            // The control protocol is entered with the lock held and takes over the message.
            lec_control_pkt_rx(adapter, owner, vci, mp);
            mutex_exit(&sc->lock);
            return;
        }
        {
            // The last LEC on this VCC gets the original and the earlier ones get copies. If LECs
            // 0, 2 and 5 share it, two copies are made, for 0 and 2. A failed copy costs only that
            // LEC its frame.
            int last = -1;
            for (int i = 0; i < LANMUX_LECS; i++)
                if (sc->lec[i].state != LEC_NOT_ENABLED && sc->lec[i].ctl_dist_vci == vci)
                    last = i;
            for (int i = 0; i < last; i++) {
                if (sc->lec[i].state == LEC_NOT_ENABLED || sc->lec[i].ctl_dist_vci != vci)
                    continue;
                mblk_t *c = copymsg(mp);
                if (c)
                    lec_control_pkt_rx(adapter, i, vci, c);
            }
            if (last >= 0)
                lec_control_pkt_rx(adapter, last, vci, mp);
            else
                freemsg(mp);
            mutex_exit(&sc->lock);
        }
        return;
    case LEC_VC_MSEND_8023:
    case LEC_VC_MSEND_8025:
    case LEC_VC_SELMCAST_8023:
    case LEC_VC_SELMCAST_8025:
        if (l->state != LEC_READY) {
            drop_err(sc, owner, mp);
            return;
        }
        if (ctl) {
            lec_control_pkt_rx(adapter, owner, vci, mp);
            mutex_exit(&sc->lock);
            return;
        }
        if (len < LEC_MIN_DATA) {
            too_short(adapter, owner, type, len, vci);
            drop_err(sc, owner, mp);
            return;
        }
        // The BUS sends a LEC's own multicast frames back to it. They are recognised by the LECID
        // and dropped, counted in norcvbuf instead of as input errors.
        if (first == l->lecid) {
            sc->norcvbuf[owner]++;
            mutex_exit(&sc->lock);
            freemsg(mp);
            return;
        }
        if (first >= 0xF000 || !wanted(l, p)) {
            drop_err(sc, owner, mp);
            return;
        }
        // The tests on l are finished by now, so the lock can go before the delivery.
        mutex_exit(&sc->lock);
        mac_rx_pkt(adapter, owner, mp);
        return;
    case LEC_VC_MFWD_8023:
    case LEC_VC_MFWD_8025: {
        if (!ctl && len < LEC_MIN_DATA) {
            too_short(adapter, 0, type, len, vci);
            mutex_exit(&sc->lock);
            freemsg(mp);
            return;
        }
        if (!ctl && first >= 0xF000) {
            mutex_exit(&sc->lock);
            freemsg(mp);
            return;
        }
        // The LECs that want the frame are collected while the lock is held, and the deliveries
        // follow once it is released.
        int want[LANMUX_LECS], n = 0;
        for (int i = 0; i < LANMUX_LECS; i++) {
            lec_t *x = &sc->lec[i];
            if (x->state != LEC_READY)
                continue;
            uint32_t k = 0;
            // The search is bounded by the LEC's count and by the array size; reaching either one
            // means that the LEC does not use this VCC.
            for (; k < x->mfwd_count && k < LEC_MFWD_MAX; k++)
                if (x->mfwd_vci[k] == vci)
                    break;
            if (k == x->mfwd_count || k == LEC_MFWD_MAX)
                continue;
            if (ctl) {
                // Control frames are handed out within the loop, a copy to each LEC concerned, and
                // the original is freed after it.
                mblk_t *c = copymsg(mp);
                if (c)
                    lec_control_pkt_rx(adapter, i, vci, c);
            } else if (first != x->lecid && wanted(x, p)) {
                want[n++] = i;
            }
        }
        mutex_exit(&sc->lock);
        if (ctl || n == 0) {
            freemsg(mp);
            return;
        }
        // All but the last LEC get copies. With n at 3, want[0] and want[1] receive copies and
        // want[2] the original; n is at least 1 here because of the return above.
        for (int i = 0; i + 1 < n; i++) {
            mblk_t *c = copymsg(mp);
            if (c)
                mac_rx_pkt(adapter, want[i], c);
        }
        mac_rx_pkt(adapter, want[n - 1], mp);
        return;
    }
    case LEC_VC_DATA_8023:
    case LEC_VC_DATA_8025:
        if (ctl) {
            lec_control_pkt_rx(adapter, owner, vci, mp);
            mutex_exit(&sc->lock);
            return;
        }
        if (len < LEC_MIN_DATA) {
            too_short(adapter, owner, type, len, vci);
            drop_err(sc, owner, mp);
            return;
        }
        // Each data frame reloads the idle count, while control frames and short frames leave it
        // alone. It is done before the lock is released, as v must not be used afterwards.
        v->idle_cnt = static_cast<uint16_t>(l->vcc_timeout);
        mutex_exit(&sc->lock);
        mac_rx_pkt(adapter, owner, mp);
        return;
    // Frames on any other VC type are freed here without being counted.
    default:
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
}
