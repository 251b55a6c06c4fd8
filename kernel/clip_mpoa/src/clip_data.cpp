/*
 * Per-packet work of the Classical IP interface: the transmit decision iplkp
 * for IP packets of link 16 and the receive routines of Classical IP SVCs and
 * PVCs. iplkp takes the adapter lock itself; the receivers are entered with it
 * held and release it before a packet goes up.
 */
#include "clip.h"

// Moves IP packets between the stack and the VCs, choosing the path from the ATMARP entry and the
// VC type. On transmit, iplkp looks up the 6-byte destination key and either sends on the entry's
// VC or parks the packet in the entry while an ARP request is out. On receive, clip_pkt_rx
// separates ARP from IP on SVCs and clip_pvc_pkt_rx handles PVCs; both give the IP layer a source
// key with the packet. LLC types and null types differ in the send routine and in whether a header
// is stripped.
static void clip_tx_by_type(int adapter, int type, uint32_t vci, mblk_t *mp)
{
    if (type == VC_1577_LLC || type == VC_1577_PVC_LLC)
        aal_tx_ipdata_pkt(adapter, mp, vci);
    else
        aal_tx_ipraw_pkt(adapter, mp, vci);
}

// Counts and sends without touching the lock. iplkp does the same steps itself because it must
// release the lock between the counting and the sending.
void clip_send_on(int adapter, atm_vcc_t *v, mblk_t *mp)
{
    v->tx_pkts++;
    CSTAT(adapter, CS_TX_PKTS)++;
    clip_tx_by_type(adapter, v->vcc_type, v->vci, mp);
}

// The constant 0 is iplkp's answer for a dropped packet, so callers can return this call directly.
static int drop_unlock(lanmux_softc_t *sc, mblk_t *mp)
{
    mutex_exit(&sc->lock);
    freemsg(mp);
    return 0;
}

// An entry parks one packet and the newest wins: of three packets sent while the address is
// unresolved, the first two are freed and the third waits.
static void hold(ipmac_t *m, mblk_t *mp)
{
    if (m->held)
        freemsg(m->held);
    m->held = mp;
}

// Returns 0 when the packet was freed, 1 when it was sent and 2 when the entry holds it. The
// caller must not use the packet afterwards in any of these cases.
int iplkp(int adapter, const uint8_t *dst, mblk_t *mp)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    mutex_enter(&sc->lock);
    // The low bit of the first byte is the group bit of a MAC address, so multicast and broadcast
    // keys are dropped here and never create an entry.
    if (c->state == CLIP_ST_IDLE || (dst[0] & 1)) {
        CSTAT(adapter, CS_TX_DISCARD)++;
        return drop_unlock(sc, mp);
    }
    ipmac_t *m = ipmac_find(adapter, dst);
    // PVC entries are served before the READY test below, so they carry traffic while the ATMARP
    // server is unreachable or the interface is PVC-only.
    if (m && (m->flags & IPMAC_PVC)) {
        auto *v = static_cast<atm_vcc_t *>(m->atm_ptr);
        if (!v) {
            clip_warn("Invalid Entry for vcc table ptr 0x%x", 0, 0);
            return drop_unlock(sc, mp);
        }
        int type = v->vcc_type;
        if (!CLIP_PVC_TYPE(type))
            return drop_unlock(sc, mp);
        if (type != VC_1577_PVC_LLC && type != VC_1577_PVC_NULL) {
            clip_warn("Invalid PVC Encapsulation 0x%x", type, 0);
            return drop_unlock(sc, mp);
        }
        v->tx_pkts++;
        CSTAT(adapter, CS_TX_PKTS)++;
        // Type and VCI are copied while the lock is held, since the VC entry may be cleared or
        // reused once it is released.
        uint32_t vci = v->vci;
        mutex_exit(&sc->lock);
        clip_tx_by_type(adapter, type, vci, mp);
        return 1;
    }
    if (c->state != CLIP_ST_READY) {
        CSTAT(adapter, CS_TX_DISCARD)++;
        return drop_unlock(sc, mp);
    }
    int fresh = 0;
    if (!m) {
        if (c->srv_role == 1) /* a server never resolves on transmit */
            return drop_unlock(sc, mp);
        // 2 means a new entry was created. Any other answer leaves nothing to resolve with, and
        // the packet is dropped.
        if (ipmac_findnew(adapter, dst, &m) != 2)
            return drop_unlock(sc, mp);
        m->state = IPMAC_ARPRESP;
        m->flags = IPMAC_SVC;
        fresh = 1;
    }
    uint32_t now = clip_now();
    // The difference is unsigned, so it survives a wrap of the clock: stamp 0xFFFFFFF0 and now
    // 0x10 give 32. A fresh entry has no meaningful stamp and is due at once.
    int due = fresh || now - m->stamp > CLIP_RETRY_TENTHS;
    switch (m->state) {
    case IPMAC_WAITVCC:
        hold(m, mp);
        CSTAT(adapter, CS_TX_QUEUED_VCC)++;
        // The VC did not come up within the retry time, so the entry goes back to address
        // resolution and asks again.
        if (due) {
            m->state = IPMAC_ARPRESP;
            m->stamp = now;
            clip_ARP_req(adapter, m);
        }
        break;
    case IPMAC_ARPRESP:
        hold(m, mp);
        CSTAT(adapter, CS_TX_QUEUED_ARP)++;
        // The stamp limits requests: a burst to one unresolved address sends one request per retry
        // interval, however many packets pass through.
        if (due) {
            m->stamp = now;
            clip_ARP_req(adapter, m);
        }
        break;
    // Packets only wait here; this state sends no request of its own.
    case IPMAC_INARP_R:
        hold(m, mp);
        CSTAT(adapter, CS_TX_QUEUED_INARP)++;
        break;
    case IPMAC_ACTIVE:
    // An entry under verification still has its VC and keeps sending on it, so a recheck does not
    // interrupt traffic.
    case IPMAC_VERIFY: {
        auto *a = static_cast<clip_atm_t *>(m->atm_ptr);
        if (!a || !a->vcc) {
            CSTAT(adapter, CS_TX_NO_VCC)++;
            clip_warn("Invalid MAC Entry atm_ptr 0x%x", static_cast<long>(reinterpret_cast<uintptr_t>(a)), 0);
            return drop_unlock(sc, mp);
        }
        atm_vcc_t *v = a->vcc;
        v->tx_pkts++;
        CSTAT(adapter, CS_TX_PKTS)++;
        int type = v->vcc_type;
        uint32_t vci = v->vci;
        mutex_exit(&sc->lock);
        clip_tx_by_type(adapter, type, vci, mp);
        return 1;
    }
    default:
        clip_warn("iplkp: default: Invalid State %d", m->state, 0);
        CSTAT(adapter, CS_TX_BAD_STATE)++;
        return drop_unlock(sc, mp);
    }
    mutex_exit(&sc->lock);
    return 2;
}

/* the source key from the IPv4 source address of the packet; -1 when too short */
static int ip_source_key(mblk_t **mpp, uint8_t *key)
{
    mblk_t *mp = *mpp;
    if (msgdsize(mp) < 20)
        return -1;
    // The header may be split over several message blocks; it is pulled into one before it is read
    // by offset.
    if (MBLKL(mp) < 20 && !pullupmsg(mp, 20))
        return -1;
    // Bytes 12 to 15 of an IPv4 header are the source address.
    clip_key(mp->b_rptr + 12, key);
    return 0;
}

static void rx_drop(lanmux_softc_t *sc, mblk_t *mp)
{
    mutex_exit(&sc->lock);
    freemsg(mp);
}

void clip_rx_msg(int adapter, const char *text) { ddi_log_from(&lanmux_softc[adapter], CE_CONT, "%s\n", text); }

/* the 8-byte LLC/SNAP header present and starting 0xAA; -1 counted and dropped otherwise */
static int llc_check(int adapter, mblk_t *mp, const char *who_short, const char *who_snap, atm_vcc_t *v)
{
    if (msgdsize(mp) < LANE_LLC_LEN || (MBLKL(mp) < LANE_LLC_LEN && !pullupmsg(mp, LANE_LLC_LEN))) {
        CSTAT(adapter, CS_RX_SHORT)++;
        clip_rx_msg(adapter, who_short);
        return -1;
    }
    if (mp->b_rptr[0] != 0xAA) {
        CSTAT(adapter, CS_RX_BAD_SNAP)++;
        ddi_log_from(&lanmux_softc[adapter], CE_CONT, who_snap, v->vci, v->vcc_type, mp->b_rptr[0]);
        return -1;
    }
    return 0;
}

// The lock goes first, so that the IP layer can transmit from within this call: iplkp takes the
// same lock.
static void rx_up(int adapter, mblk_t *mp, const uint8_t *key)
{
    mutex_exit(&lanmux_softc[adapter].lock);
    ip_rx_pkt(adapter, mp, key);
}

void clip_pkt_rx(int adapter, mblk_t *mp, uint32_t vci, atm_vcc_t *v)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    uint8_t key[6];
    // A link that is up but whose server is not yet reached passes this test and is turned away
    // below as not ready, under another counter.
    if (c->state == CLIP_ST_IDLE || c->state == CLIP_ST_INIT || c->state == CLIP_ST_TERMINATE) {
        CSTAT(adapter, CS_RX_NOT_UP)++;
        clip_rx_msg(adapter, "clip_pkt_rx: *** ARP Server is not UP");
        return rx_drop(sc, mp);
    }
    if (v->vcc_type == VC_1577_LLC) {
        if (c->state != CLIP_ST_READY) {
            CSTAT(adapter, CS_RX_NOT_READY)++;
            clip_rx_msg(adapter, "clip_pkt_rx: *** Driver is NOT ready");
            return rx_drop(sc, mp);
        }
        if (llc_check(adapter, mp, "clip_pkt_rx: *** Length of packet < LLC_SNAP size",
                      "clip_pkt_rx: (vci=%d type=0x%2x) bad SNAP dsap=0x%2x\n", v) != 0)
            return rx_drop(sc, mp);
        // Type 0x0806 is ARP. The LLC/SNAP header is left in place for clip_ARP_rx, which runs
        // with the lock held.
        if (mp->b_rptr[6] == 0x08 && mp->b_rptr[7] == 0x06) {
            clip_ARP_rx(adapter, mp, vci);
            mutex_exit(&sc->lock);
            return;
        }
        mp->b_rptr += LANE_LLC_LEN;
        if (ip_source_key(&mp, key) != 0) {
            CSTAT(adapter, CS_RX_SHORT)++;
            return rx_drop(sc, mp);
        }
        CSTAT(adapter, CS_RX_LLC_IP)++;
        v->idle_cnt = CLIP_IDLE_MIN;
        return rx_up(adapter, mp, key);
    }
    if (v->vcc_type == VC_1577_NULL) {
        if (c->state != CLIP_ST_READY) {
            CSTAT(adapter, CS_RX_NOT_READY)++;
            clip_rx_msg(adapter, "clip_pkt_rx: *** Driver is NOT ready");
            return rx_drop(sc, mp);
        }
        auto *a = static_cast<clip_atm_t *>(v->atm_ent);
        if (!a || a->atm_addr[0] == 0) {
            CSTAT(adapter, CS_RX_NO_OWNER)++;
            return rx_drop(sc, mp);
        }
        // Null encapsulation has no header to tell ARP from IP, so the far end decides: what comes
        // from the server's ATM address is taken as ARP, the rest as IP.
        if (memcmp(a->atm_addr, c->srv_atm_addr, 20) == 0) {
            clip_ARP_rx(adapter, mp, vci);
            mutex_exit(&sc->lock);
            return;
        }
        if (ip_source_key(&mp, key) != 0) {
            CSTAT(adapter, CS_RX_SHORT)++;
            return rx_drop(sc, mp);
        }
        CSTAT(adapter, CS_RX_NULL_IP)++;
        return rx_up(adapter, mp, key);
    }
    CSTAT(adapter, CS_RX_BAD_VCC)++;
    clip_warn("clip_pkt_rx: VCC is not a VC_1577_LLC VCC %d", static_cast<long>(vci), 0);
    rx_drop(sc, mp);
}

void clip_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *v)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    // IDLE is the only state refused: PVCs need neither the server nor READY.
    if (c->state == CLIP_ST_IDLE) {
        CSTAT(adapter, CS_RX_NOT_READY)++;
        clip_rx_msg(adapter, "clip_pvc_pkt_rx: PVC state NOT ready");
        return rx_drop(sc, mp);
    }
    int type = v->vcc_type;
    if (type != VC_1577_PVC_LLC && type != VC_1577_PVC_NULL) {
        CSTAT(adapter, CS_RX_BAD_VCC)++;
        clip_warn("clip_pvc_pkt_rx: Not 1577_PVC type (0x%2x)", type, 0);
        return rx_drop(sc, mp);
    }
    // On a PVC atm_ent points back to the ATMARP entry, not to a clip_atm_t as on an SVC.
    auto *m = static_cast<ipmac_t *>(v->atm_ent);
    if (!m || m->state == IPMAC_EMPTY) {
        clip_rx_msg(adapter, "clip_pvc_pkt_rx: source IP address not found\n");
        CSTAT(adapter, type == VC_1577_PVC_LLC ? CS_RX_PVC_LLC_NOSRC : CS_RX_PVC_NULL_NOSRC)++;
        return rx_drop(sc, mp);
    }
    uint8_t key[6];
    // The key is copied because rx_up releases the lock before using it, and the entry may change
    // from then on.
    memcpy(key, m->key, 6);
    if (type == VC_1577_PVC_LLC) {
        if (llc_check(adapter, mp, "clip_pvc_pkt_rx: Packet Length < LLC_SNAP size",
                      "clip_pvc_pkt_rx: (vci=%d type=0x%2x) bad SNAP dsap=0x%2x\n", v) != 0)
            return rx_drop(sc, mp);
        mp->b_rptr += LANE_LLC_LEN;
        CSTAT(adapter, CS_RX_LLC_IP)++;
    } else {
        CSTAT(adapter, CS_RX_NULL_IP)++;
    }
    rx_up(adapter, mp, key);
}
