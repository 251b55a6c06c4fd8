/*
 * Upper write path: what user streams write (raw and fast-path M_DATA,
 * DL_UNITDATA_REQ, other primitives), flow control against the adapter
 * driver, routing to the protocol of the link and the LANE data framing.
 * Runs in put and service procedures; counters are the adapter's per-link words.
 */
#include "lanmux_data.h"

// Messages written to a stream are either sent on at once or parked on its write queue, which the
// service procedure later drains into the same handlers. lanmux_rawreq takes M_DATA that already
// starts with a MAC header, while lanmux_udreq takes a request block with the data chained behind
// it; both choose the next step by the link. aal_tx_ledata_pkt then picks the framing for a
// message whose VCI and LEC id are known, and the ud and raw framers meet again in
// lanmux_sndpkt_out. A message handed to the next step is no longer the caller's, so it must not
// be touched afterwards.
uint32_t lanmux_unattached_drops;

static const uint8_t lane_llc_8023[LANE_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07};

/* 1 while the stream's messages must wait on its write queue */
static int lanmux_must_queue(queue_t *q, const lanmuxstr *s)
{
    // Anything already waiting goes first; sending past it would reorder the stream's messages.
    if (q->q_first)
        return 1;
    // A negative ppa means that adapter and link are not valid indexes, so this test must come
    // before the table is used.
    if (s->ppa < 0)
        return 0;
    const lanmux_softc_t *sc = &lanmux_softc[s->adapter];
    // With promiscuous bit 0 set, lanmux_sndpkt_out also sends a copy upstream; queueing makes
    // that happen in the service procedure and not inside the writer's put call. A missing lower
    // queue also defers the message.
    return (sc->promisc[s->link] & 1u) || !sc->lower_wq || !canputnext(sc->lower_wq);
}

static int lanmux_lower_blocked(const lanmuxstr *s)
{
    // Unlike lanmux_must_queue, a missing driver does not count as blocked here: no driver would
    // ever drain and enable the queue again, so the message goes on and lanmux_sndpkt_out frees
    // it.
    return s->ppa >= 0 && lanmux_softc[s->adapter].lower_wq && !canputnext(lanmux_softc[s->adapter].lower_wq);
}

static int lanmux_is_udreq(mblk_t *mp)
{
    uint32_t prim;
    // The length test comes first because the primitive is read from the first 4 bytes of the
    // block.
    if ((DB_TYPE(mp) != M_PROTO && DB_TYPE(mp) != M_PCPROTO) || MBLKL(mp) < 4)
        return 0;
    memcpy(&prim, mp->b_rptr, 4);
    return prim == DL_UNITDATA_REQ;
}

/* M_DATA on a stream that is not bound goes nowhere: counted on its link, or module-wide */
static int lanmux_wdata_ok(const lanmuxstr *s, mblk_t *mp)
{
    if (s->state == DL_IDLE)
        return 1;
    if (s->ppa >= 0)
        lanmux_softc[s->adapter].oerrors[s->link]++;
    else
        lanmux_unattached_drops++;
    freemsg(mp);
    return 0;
}

void lanmux_wdata(queue_t *q, mblk_t *mp)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    if (!lanmux_wdata_ok(s, mp))
        return;
    if (lanmux_must_queue(q, s)) {
        putq(q, mp);
        // putq schedules the service procedure only under its own conditions, so the queue is
        // enabled explicitly.
        qenable(q);
        return;
    }
    lanmux_rawreq(q, mp);
}

void lanmux_wproto(queue_t *q, mblk_t *mp)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    // Only a unitdata request may run directly from the put procedure. Other primitives are queued
    // even when nothing blocks, and are handled in lanmux_uwsrv.
    if (lanmux_is_udreq(mp) && !lanmux_must_queue(q, s)) {
        lanmux_proto(q, mp);
        return;
    }
    putq(q, mp);
    qenable(q);
}

int lanmux_uwsrv(queue_t *q)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    mblk_t *mp;
    while ((mp = getq(q)) != nullptr) {
        int t = DB_TYPE(mp);
        if (t == M_DATA || lanmux_is_udreq(mp)) {
            // Only data and unitdata requests wait for the driver. A blocked one goes back to the
            // head and ends the run, so what stands behind it waits too and order is kept.
            if (lanmux_lower_blocked(s)) {
                putbq(q, mp); /* the lower write service enables us when the driver drains */
                return 0;
            }
            if (t == M_DATA) {
                // The state is tested again because the stream may have been unbound, by a
                // primitive ahead in the queue for instance, since the message was put there.
                if (lanmux_wdata_ok(s, mp))
                    lanmux_rawreq(q, mp);
            } else {
                lanmux_proto(q, mp);
            }
        } else if (t == M_PROTO || t == M_PCPROTO) {
            lanmux_proto(q, mp);
        } else {
            cmn_err(CE_WARN, "lanmux_uwsrv: unknown message 0x%x", t);
            freemsg(mp);
        }
    }
    return 0;
}

// Moves no messages itself: it runs when the driver can take more and enables the upper write
// queues of this adapter that hold something. The reader lock keeps the stream list stable during
// the walk.
int lanmux_lwsrv(queue_t *q)
{
    auto *sc = static_cast<lanmux_softc_t *>(q->q_ptr);
    rw_enter(&lanmuxstruplock, RW_READER);
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (s->ppa >= 0 && &lanmux_softc[s->adapter] == sc && WR(s->rq)->q_first)
            qenable(WR(s->rq));
    rw_exit(&lanmuxstruplock);
    return 0;
}

void lanmux_udreq(queue_t *q, mblk_t *mp)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    auto *u = reinterpret_cast<dl_unitdata_req_t *>(mp->b_rptr);
    if (s->state != DL_IDLE)
        return lanmux_dluderrorind(q, mp, nullptr, 0, DL_OUTSTATE, 0);
    uint32_t have = static_cast<uint32_t>(MBLKL(mp));
    uint32_t off = u->dl_dest_addr_offset, len = u->dl_dest_addr_length;
    // Testing off first keeps the unsigned have - off from wrapping. With have 40, off 36 and len
    // 8 only 4 bytes remain, so the request is refused and the error carries just those 4.
    if (off > have || len > have - off || len != LANMUX_DLSAP_LEN) {
        const uint8_t *a = off <= have ? mp->b_rptr + off : nullptr;
        uint32_t alen = a ? (len < have - off ? len : have - off) : 0;
        return lanmux_dluderrorind(q, mp, a, alen, DL_BADADDR, 0);
    }
    uint8_t *dst = mp->b_rptr + off;
    size_t dlen = mp->b_cont ? msgdsize(mp->b_cont) : 0;
    if (dlen == 0 || dlen > LANMUX_MAX_SDU)
        return lanmux_dluderrorind(q, mp, dst, 6, DL_BADDATA, 0);
    uint16_t sap;
    memcpy(&sap, dst + 6, 2);
    // SAP 0 in the address stands for the SAP the stream is bound to. It is written back into the
    // block because lanmux_sndpkt_ud later takes the type field from there.
    if (sap == 0) {
        sap = static_cast<uint16_t>(s->sap);
        memcpy(dst + 6, &sap, 2);
    }
    int adapter = static_cast<int>(s->adapter), link = static_cast<int>(s->link);
    if (link == LANMUX_CLIP_LINK) {
        if (sap == 0x0806) {
            mblk_t *ans = lanmux_arp(mp);
            if (ans)
                qreply(q, ans);
        } else {
            iplkp(adapter, dst, mp);
        }
        return;
    }
    if (lanmux_softc[adapter].tr_lec[link]) {
        lanmux_tr_tx(adapter, link, mp);
    } else if (!mpoa_test) {
        maclkp(adapter, link, mp, dst);
    } else {
        // mpoalkp is given a pointer to the payload, so up to 20 bytes are made contiguous. Asking
        // pullupmsg for more bytes than exist fails, hence -1 (join everything) for a 12-byte
        // payload spread over several blocks.
        if (MBLKL(mp->b_cont) < 20 && !pullupmsg(mp->b_cont, dlen < 20 ? -1 : 20)) {
            freemsg(mp);
            return;
        }
        mpoalkp(adapter, link, mp, dst, mp->b_cont->b_rptr);
    }
}

void lanmux_rawreq(queue_t *q, mblk_t *mp)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    int adapter = static_cast<int>(s->adapter), link = static_cast<int>(s->link);
    size_t total = msgdsize(mp);
    // The MAC header must lie wholly in the first block, since h[12] and h[13] are read directly.
    // Frames dropped for a first block of 13 bytes or less are not counted; oversize ones are
    // output errors.
    if (MBLKL(mp) <= 13 || total > MAC_HDR_LEN + LANMUX_MAX_SDU) {
        if (MBLKL(mp) > 13)
            lanmux_softc[adapter].oerrors[link]++;
        freemsg(mp);
        return;
    }
    if (mp->b_datap->db_ref > 1) { /* the header is rewritten below: make it ours */
        mblk_t *c = copymsg(mp);
        freemsg(mp);
        if (!c) {
            lanmux_softc[adapter].noxmtbuf[link]++;
            return;
        }
        mp = c;
    }
    uint8_t *h = mp->b_rptr;
    // A zero type field is filled with the bound SAP, high byte first: 0x0800 becomes 08 then 00.
    if (h[12] == 0 && h[13] == 0) {
        h[12] = static_cast<uint8_t>(s->sap >> 8);
        h[13] = static_cast<uint8_t>(s->sap);
    }
    if (link < LANMUX_LECS) {
        if (lanmux_softc[adapter].tr_lec[link]) {
            lanmux_tr_tx(adapter, link, mp);
        } else if (!mpoa_test) {
            maclkp(adapter, link, mp, h);
        } else {
            // 34 is the 14-byte MAC header plus the 20 payload bytes that lanmux_udreq also
            // provides. pullupmsg may move the data, which is why mp->b_rptr is read afresh below
            // and h is not used again.
            if (MBLKL(mp) < 34 && !pullupmsg(mp, total < 34 ? -1 : 34)) {
                freemsg(mp);
                return;
            }
            mpoalkp(adapter, link, mp, mp->b_rptr, nullptr);
        }
        return;
    }
    if (h[12] == 0x08 && h[13] == 0x06) {
        mblk_t *ans = lanmux_arp(mp);
        if (ans)
            qreply(q, ans);
        return;
    }
    iplkp(adapter, h, mp);
}

void aal_tx_ledata_pkt(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid, int)
{
    // The tr_lec flag decides before the message type. Otherwise a proto block means the
    // destination is still in the request, and M_DATA means the MAC header is already in the
    // frame.
    if (lanmux_softc[adapter].tr_lec[lec])
        lanmux_sndpkt_tr(adapter, lec, mp, vci, lecid);
    else if (DB_TYPE(mp) == M_PROTO || DB_TYPE(mp) == M_PCPROTO)
        lanmux_sndpkt_ud(adapter, lec, mp, vci, lecid);
    else
        lanmux_sndpkt_raw(adapter, lec, mp, vci, lecid);
}

static void lanmux_put_lane_hdr(uint8_t *p, int llc, uint16_t lecid)
{
    if (llc) {
        memcpy(p, lane_llc_8023, LANE_LLC_LEN);
        p += LANE_LLC_LEN;
    }
    le_data_hdr_t *h = reinterpret_cast<le_data_hdr_t *>(p);
    // The LEC id goes out high byte first whatever the host order: 0x0102 is stored as 01, 02.
    h->lecid[0] = static_cast<uint8_t>(lecid >> 8);
    h->lecid[1] = static_cast<uint8_t>(lecid);
}

/* zero bytes chained on so that the message holds at least min bytes; 0 or -1 */
static int lanmux_pad(mblk_t *mp, size_t min)
{
    size_t len = msgdsize(mp);
    if (len >= min)
        return 0;
    // The padding is a block of its own, so existing blocks, which may be shared, are not written.
    // A 28-byte message with min 46 gets 18 zeros. On failure the message is unchanged and still
    // the caller's.
    mblk_t *pad = allocb(min - len, BPRI_MED);
    if (!pad)
        return -1;
    memset(pad->b_wptr, 0, min - len);
    pad->b_wptr += min - len;
    linkb(mp, pad);
    return 0;
}

/* counting, loop-back copy and the hand-off to the driver; skip = bytes before the MAC header */
void lanmux_sndpkt_out(int adapter, int lec, mblk_t *mp, uint32_t vci, int skip)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mblk_t *copy = nullptr;
    // Frames on a link with TXM_COPY set are neither counted nor looped back. Counting precedes
    // the VCI test, so a frame freed below for VCI 0 is still counted.
    if (!(sc->tx_mode[lec] & TXM_COPY)) {
        sc->opackets[lec]++;
        sc->obytes[lec] += static_cast<uint32_t>(msgdsize(mp));
        if (sc->promisc[lec] & 1u) {
            // Copied before putnext, because after it the message belongs to the driver.
            copy = copymsg(mp);
            if (copy)
                copy->b_rptr += skip;
        }
    }
    if (vci == 0 || !sc->lower_wq)
        freemsg(mp);
    else
        putnext(sc->lower_wq, mp);
    if (copy)
        (sc->tr_lec[lec] ? mac_send_up_tr : mac_send_up)(adapter, lec, copy, lanmux_accept_l);
}

void lanmux_sndpkt_ud(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    auto *u = reinterpret_cast<dl_unitdata_req_t *>(mp->b_rptr);
    uint8_t dst[LANMUX_DLSAP_LEN];
    memcpy(dst, mp->b_rptr + u->dl_dest_addr_offset, sizeof(dst)); /* checked by lanmux_udreq */
    mblk_t *data = mp->b_cont;
    if (lanmux_pad(data, LANE_MIN_DATA) != 0)
        goto nobuf;
    {
        int llc = sc->tx_mode[lec] & TXM_LLC;
        int hlen = (llc ? LANE_LLC_LEN : 0) + LANE_LECID_LEN + MAC_HDR_LEN;
        uint8_t *hp;
        // The headers go in front of the data in place only if the buffer is unshared, has the
        // room and the new start is 4-byte aligned. With hlen 16, data at 0x1010 would start at
        // 0x1000 and qualify; data at 0x1012 would need a new block.
        if (data->b_datap->db_ref == 1 && MBLKHEAD(data) >= hlen &&
            (reinterpret_cast<uintptr_t>(data->b_rptr - hlen) & 3) == 0) {
            data->b_rptr -= hlen;
            hp = data->b_rptr;
        } else {
            mblk_t *nb = allocb(static_cast<size_t>(hlen), BPRI_MED);
            if (!nb)
                goto nobuf;
            nb->b_wptr += hlen;
            nb->b_cont = data;
            // Linked in at once, so that a later jump to nobuf frees the whole chain through mp.
            mp->b_cont = nb;
            data = nb;
            hp = nb->b_rptr;
        }
        lanmux_put_lane_hdr(hp, llc, lecid);
        uint8_t *mac = hp + hlen - MAC_HDR_LEN;
        memcpy(mac, dst, 6);
        lanmux_link_mac(adapter, lec, mac + 6);
        mac[12] = dst[7]; /* the SAP is host order in the address, network order on the wire */
        mac[13] = dst[6];
        if (dst[0] & 1)
            sc->brdcstxmt[lec]++;

        /* the request block becomes the adapter header */
        if (mp->b_datap->db_ref != 1 || MBLKSIZE(mp) < static_cast<int>(sizeof(aal_vci_hdr_t))) {
            // A shared or too small request block cannot be overwritten. The replacement is
            // allocated before the old block is detached, so a failure still leaves one chain to
            // free.
            mblk_t *h = allocb(sizeof(aal_vci_hdr_t), BPRI_MED);
            if (!h)
                goto nobuf;
            mp->b_cont = nullptr;
            freeb(mp);
            h->b_cont = data;
            mp = h;
        }
        DB_TYPE(mp) = M_DATA;
        mp->b_rptr = mp->b_datap->db_base;
        mp->b_wptr = mp->b_rptr + sizeof(aal_vci_hdr_t);
        // The length covers what follows the adapter header: LANE header, MAC header and padded
        // data.
        aal_vci_hdr_t ah = {vci, 0, static_cast<uint16_t>(msgdsize(data)), 0};
        memcpy(mp->b_rptr, &ah, sizeof(ah));
        lanmux_sndpkt_out(adapter, lec, mp, vci, static_cast<int>(sizeof(aal_vci_hdr_t)) + hlen - MAC_HDR_LEN);
        return;
    }
nobuf:
    sc->noxmtbuf[lec]++;
    freemsg(mp);
}

void lanmux_sndpkt_raw(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (MBLKL(mp) < MAC_HDR_LEN && !pullupmsg(mp, MAC_HDR_LEN))
        goto nobuf;
    if (lanmux_pad(mp, LANE_MIN_FRAME) != 0)
        goto nobuf;
    {
        int llc = sc->tx_mode[lec] & TXM_LLC;
        int n = static_cast<int>(sizeof(aal_vci_hdr_t)) + (llc ? LANE_LLC_LEN : 0) + LANE_LECID_LEN;
        mblk_t *h;
        if (mp->b_datap->db_ref == 1 && MBLKHEAD(mp) >= n && (reinterpret_cast<uintptr_t>(mp->b_rptr - n) & 3) == 0) {
            mp->b_rptr -= n;
            h = mp;
        } else {
            h = allocb(static_cast<size_t>(n + MAC_HDR_LEN), BPRI_MED);
            if (!h)
                goto nobuf;
            // The MAC header moves into the new block and the old block's read pointer steps past
            // it, so shared data stays unwritten and the header is not sent twice.
            memcpy(h->b_rptr + n, mp->b_rptr, MAC_HDR_LEN);
            mp->b_rptr += MAC_HDR_LEN;
            h->b_wptr += n + MAC_HDR_LEN;
            h->b_cont = mp;
        }
        // msgdsize here already includes the room for the adapter header, which must not count in
        // its own length field.
        aal_vci_hdr_t ah = {vci, 0, static_cast<uint16_t>(msgdsize(h) - sizeof(aal_vci_hdr_t)), 0};
        memcpy(h->b_rptr, &ah, sizeof(ah));
        lanmux_put_lane_hdr(h->b_rptr + sizeof(aal_vci_hdr_t), llc, lecid);
        lanmux_sndpkt_out(adapter, lec, h, vci, n);
        return;
    }
nobuf:
    sc->noxmtbuf[lec]++;
    freemsg(mp);
}
