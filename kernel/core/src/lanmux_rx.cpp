/*
 * Receive demultiplexer (frames from the adapter drivers by VCC type) and the
 * upward delivery of MAC frames to the matching upper streams. The demultiplexer
 * runs under the adapter lock; the delivery walks the streams under
 * lanmuxstruplock as reader and is called without the adapter lock.
 */
#include "lanmux_data.h"

static const uint8_t lanmux_bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

/* lower read put, M_DATA: the 12-byte adapter header stands just before the read pointer */
void lanmux_rx_frame(lanmux_softc_t *sc, mblk_t *mp)
{
    // The header is read from the room in front of b_rptr, so a block with less headroom than the
    // header would make the copy below start before its buffer.
    if (MBLKHEAD(mp) < static_cast<int>(sizeof(aal_vci_hdr_t))) {
        freemsg(mp);
        return;
    }
    aal_vci_hdr_t h;
    // Copying avoids relying on the header's alignment. b_rptr stays where it is, so the frame
    // passed on still starts at its own first byte.
    memcpy(&h, mp->b_rptr - sizeof(h), sizeof(h));
    // The adapter number is the index of sc in lanmux_softc, so sc must point into that array. The
    // low 16 bits of the header's vci field are kept for the lookup.
    aal_pkt_rx(static_cast<int>(sc - lanmux_softc), mp, h.vci & 0xffffu);
}

// Takes ownership of mp and must be entered without the adapter lock. The lock is taken here and
// handed over to the protocol receivers, which release it themselves once they are done with the
// VCC entry; LECS is the exception.
void aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    sc->rx_cnt[RXC_ALL]++;
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (!v) {
        sc->rx_cnt[RXC_NOVCC]++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    v->rx_pkts++;
    // Permanent circuits are handled before the sig_up test, so they keep receiving while
    // signalling is down. Bit 0x08 separates the two kinds: bridged types 129 to 132 are 0x81 to
    // 0x84, have it clear and go to the bridged receiver.
    if (v->vcc_type & VCC_PVC_BIT) {
        if (v->vcc_type & 0x08)
            clip_pvc_pkt_rx(adapter, mp, v);
        else
            brdg_pvc_pkt_rx(adapter, mp, v);
        return;
    }
    // From here on the circuit is a switched one, and its frames are dropped and counted until
    // sig_up is set.
    if (!sc->sig_up) {
        sc->rx_cnt[RXC_NODAEMON]++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    // These two are compared by full type, ahead of the switch that looks at the high nibble
    // alone. The lock is released before the message goes to signalling.
    if (v->vcc_type == VCC_SIG || v->vcc_type == VCC_ILMI) {
        sc->rx_cnt[RXC_SIG]++;
        mutex_exit(&sc->lock);
        atm_sig_indication(mp, adapter, vci);
        return;
    }
    // The high nibble names the protocol and the low nibble is left to its receiver: a type of
    // 0x23 goes to les_aal_pkt_rx.
    switch (v->vcc_type >> 4) {
    case 0x1:
        sc->rx_cnt[RXC_LEC]++;
        lec_aal_pkt_rx(adapter, mp, vci);
        return;
    case 0x2:
        sc->rx_cnt[RXC_LES]++;
        les_aal_pkt_rx(adapter, mp, v);
        return;
    case 0x3:
        sc->rx_cnt[RXC_LECS]++;
        lecs_aal_pkt_rx(adapter, mp, vci);
        // The LECS receiver returns with the lock held, so it is released here. Doing the same
        // after the other receivers would release it twice.
        mutex_exit(&sc->lock);
        return;
    case 0x4:
        sc->rx_cnt[RXC_CLIP]++;
        clip_pkt_rx(adapter, mp, vci, v);
        return;
    case 0x5:
        sc->rx_cnt[RXC_MPOA]++;
        mpc_rx(adapter, mp, v);
        return;
    default:
        sc->rx_cnt[RXC_BADTYPE]++;
        cmn_err(CE_WARN, "ATM aal_pkt_rx: Bad DRVRMSG hdr");
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
}

void mac_rx_pkt(int adapter, int lec, mblk_t *mp)
{
    // The LECID is left in place for token ring, because lanmux_tr_rx counts its header offsets
    // from there.
    if (lanmux_softc[adapter].tr_lec[lec]) {
        lanmux_tr_rx(adapter, lec, mp);
        return;
    }
    // The LECID and MAC header must lie in one block before they are read by offset. A short frame
    // and a failed pullup both count as an input error.
    if (msgdsize(mp) < LANE_LECID_LEN + MAC_HDR_LEN ||
        (MBLKL(mp) < LANE_LECID_LEN + MAC_HDR_LEN && !pullupmsg(mp, LANE_LECID_LEN + MAC_HDR_LEN))) {
        lanmux_softc[adapter].ierrors[lec]++;
        freemsg(mp);
        return;
    }
    mp->b_rptr += LANE_LECID_LEN;
    mac_send_up(adapter, lec, mp, lanmux_accept);
}

// A type up to 1499 is an 802.3 length, not a protocol, so a stream bound to a SAP from 1 to 1499
// takes all such frames: SAP 4 matches a length of 60. A stream bound to 0x0800 matches that type
// alone.
static int lanmux_sap_match(const lanmuxstr *s, uint32_t type)
{
    return (s->flags & LMS_PROMISC_SAP) || s->sap == type || (s->sap >= 1 && s->sap <= 1499 && type <= 1499);
}

// Returns the first matching stream at or after from, so a caller finds the next one by passing
// s->next. The stream list must be locked by the caller.
lanmuxstr *lanmux_accept(lanmuxstr *from, uint32_t type, int ppa, const uint8_t *mac_hdr)
{
    for (lanmuxstr *s = from; s; s = s->next) {
        if (s->ppa != ppa || !lanmux_sap_match(s, type))
            continue;
        // The lowest bit of the first octet marks a group address. Unicast passes without a
        // comparison with the link's own address; a multicast such as 01:00:5e:00:00:05 needs a
        // promiscuous stream or an entry in the stream's list.
        if (memcmp(mac_hdr, lanmux_bcast, 6) == 0 || (s->flags & (LMS_PROMISC_PHYS | LMS_PROMISC_MULTI)) ||
            !(mac_hdr[0] & 1))
            return s;
        for (uint32_t i = 0; i < s->mcast_cnt && i < LANMUX_MCAST_MAX; i++)
            if (memcmp(s->mcast[i], mac_hdr, 6) == 0)
                return s;
    }
    return nullptr;
}

// Has the same calling contract as lanmux_accept, but picks physically promiscuous streams and
// ignores the addresses.
lanmuxstr *lanmux_accept_l(lanmuxstr *from, uint32_t type, int ppa, const uint8_t *)
{
    for (lanmuxstr *s = from; s; s = s->next)
        if (s->ppa == ppa && (s->flags & LMS_PROMISC_PHYS) && lanmux_sap_match(s, type))
            return s;
    return nullptr;
}

// Owns data from the call on: it becomes the continuation of the indication, or is freed when no
// block can be had and null is returned.
mblk_t *lanmux_setudind(mblk_t *data, uint32_t type, int ppa, const uint8_t *dst, const uint8_t *src)
{
    mblk_t *mp = allocb(DL_UNITDATA_IND_SIZE, BPRI_MED);
    if (!mp) {
        freemsg(data);
        return nullptr;
    }
    DB_TYPE(mp) = M_PROTO;
    // Each DLSAP is a 6-byte address and a 2-byte SAP, so the destination fills bytes 24 to 31 and
    // the source bytes 32 to 39. The last field is 1 for a group destination.
    dl_unitdata_ind_t ind = {
        DL_UNITDATA_IND, LANMUX_DLSAP_LEN, 24, LANMUX_DLSAP_LEN, 32, static_cast<uint32_t>(dst[0] & 1)};
    // The SAP goes into the DLSAP in host byte order, unlike the big-endian type in the frame.
    uint16_t t = static_cast<uint16_t>(type);
    memcpy(mp->b_wptr, &ind, sizeof(ind));
    memcpy(mp->b_wptr + 24, dst, 6);
    memcpy(mp->b_wptr + 30, &t, 2);
    memcpy(mp->b_wptr + 32, src, 6);
    memcpy(mp->b_wptr + 38, &t, 2);
    mp->b_wptr += DL_UNITDATA_IND_SIZE;
    mp->b_cont = data;
    (void)ppa;
    return mp;
}

/* n header bytes of the first block removed; an emptied first block is dropped */
static mblk_t *lanmux_strip_mac(mblk_t *mp, int n)
{
    // The n bytes must lie in the first block. Moving b_rptr leaves the data untouched, so
    // duplicates sharing it are not affected.
    mp->b_rptr += n;
    if (MBLKL(mp) == 0 && mp->b_cont) {
        mblk_t *n = mp->b_cont;
        mp->b_cont = nullptr;
        freeb(mp);
        return n;
    }
    return mp;
}

static void lanmux_deliver(lanmux_softc_t *sc, int link, int ppa, lanmuxstr *s, mblk_t *mp, const uint8_t *hdr,
                           uint32_t type, int strip, int rawskip)
{
    // A fast-path stream gets the bare payload of unicast frames. Group frames fall through to the
    // raw form or the unitdata indication.
    if ((s->flags & LMS_FASTPATH) && !(hdr[0] & 1)) {
        sc->ipackets[link]++;
        putnext(s->rq, lanmux_strip_mac(mp, strip));
    } else if (s->flags & LMS_RAW) {
        mp->b_rptr += rawskip;
        putnext(s->rq, mp);
    } else {
        mblk_t *ind = lanmux_setudind(lanmux_strip_mac(mp, strip), type, ppa, hdr, hdr + 6);
        // The frame was already freed by lanmux_setudind, so the loss is just counted.
        if (!ind) {
            sc->norcvbuf[link]++;
            return;
        }
        sc->ipackets[link]++;
        putnext(s->rq, ind);
    }
}

void mac_send_up(int adapter, int link, mblk_t *mp, lanmux_accept_t accept)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (msgdsize(mp) < MAC_HDR_LEN || (MBLKL(mp) < MAC_HDR_LEN && !pullupmsg(mp, MAC_HDR_LEN))) {
        sc->ierrors[link]++;
        freemsg(mp);
        return;
    }
    uint8_t hdr[MAC_HDR_LEN];
    // The header is copied because stripping may free the first block while the addresses are
    // still needed for the indication and for further streams.
    memcpy(hdr, mp->b_rptr, MAC_HDR_LEN);
    lanmux_send_up(adapter, link, mp, accept, hdr, MAC_HDR_LEN, 0);
}

// hdr has Ethernet layout whatever the medium. strip is what fast-path and unitdata streams lose
// from the front, rawskip what raw streams lose: the MAC header and 0 for Ethernet, the whole
// 802.5 header and the LECID for token ring.
void lanmux_send_up(int adapter, int link, mblk_t *mp, lanmux_accept_t accept, const uint8_t *hdr, int strip,
                    int rawskip)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint32_t type = static_cast<uint32_t>(hdr[12]) << 8 | hdr[13];
    int ppa = LINK_UNIT_TO_PPA(adapter, link);

    rw_enter(&lanmuxstruplock, RW_READER);
    lanmuxstr *s = accept(lanmux_strup, type, ppa, hdr);
    if (!s) {
        rw_exit(&lanmuxstruplock);
        freemsg(mp);
        return;
    }
    if (hdr[0] & 1)
        sc->brdcstrcv[link]++;
    /* a stream whose read side is full loses the frame: a receive-buffer shortage of the link */
    for (lanmuxstr *n; (n = accept(s->next, type, ppa, hdr)) != nullptr; s = n) {
        // s runs one match behind n, so copies are made just for streams that have a successor.
        // With matches A, B and C, A and B get copies and C the original.
        if (!canputnext(s->rq)) {
            sc->norcvbuf[link]++;
            continue;
        }
        // A duplicate shares the data blocks and is cheap; a full copy is the fallback.
        mblk_t *c = dupmsg(mp);
        if (!c)
            c = copymsg(mp);
        if (c)
            lanmux_deliver(sc, link, ppa, s, c, hdr, type, strip, rawskip);
        else
            sc->norcvbuf[link]++;
    }
    // The last match takes the original message, which must be freed here if that stream is full.
    if (canputnext(s->rq)) {
        lanmux_deliver(sc, link, ppa, s, mp, hdr, type, strip, rawskip);
    } else {
        sc->norcvbuf[link]++;
        freemsg(mp);
    }
    // The reader lock is held across putnext, so nothing called from there may take it as writer.
    rw_exit(&lanmuxstruplock);
}
