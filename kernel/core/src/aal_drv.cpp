/*
 * The port to the adapter driver below the module: raw frames with the
 * 12-byte VCI header, VC open and close (AALSPI), board ioctls and the
 * driver's answers on the lower read side. Answers find their stream under
 * lanmuxstruplock as reader.
 */
#include <errno.h>

#include "lanmux_dai.h"

// Numbers the ioctls that the module creates itself. Requests for a PVC don't draw from it, since
// they travel in the caller's own ioctl block and keep its id.
static uint_t aal_ioc_seq = 1;

// Takes over mp on every path, including the failures, so the caller must not touch or free it
// afterwards. A return of 0 covers both a frame handed to the driver and one dropped by flow
// control; 103 means no usable adapter and 106 no memory.
int aal_tx_raw_pkt(int adapter, uint32_t vci, mblk_t *mp)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq) {
        freemsg(mp);
        return 103;
    }
    queue_t *wq = lanmux_softc[adapter].lower_wq;
    if (!canputnext(wq)) {
        freemsg(mp); /* frames to the driver are dropped while it is flow-controlled */
        return 0;
    }
    uint16_t len = static_cast<uint16_t>(MBLKL(mp));
    mblk_t *h;
    unsigned char *start = mp->b_rptr - sizeof(aal_vci_hdr_t);
    // The header is written in front of the data only if the room exists, nobody else shares the
    // data block and the start is aligned to four bytes. Writing into a shared block would change
    // the other holder's data. Frames from sig_request bring the room with them, as it has just
    // stepped over its own headers.
    if (MBLKHEAD(mp) >= static_cast<int>(sizeof(aal_vci_hdr_t)) && mp->b_datap->db_ref == 1 &&
        (reinterpret_cast<uintptr_t>(start) & 3) == 0) {
        mp->b_rptr = start;
        h = mp;
    } else {
        h = allocb(sizeof(aal_vci_hdr_t), BPRI_MED);
        if (!h) {
            freemsg(mp);
            return 106;
        }
        h->b_wptr += sizeof(aal_vci_hdr_t);
        h->b_cont = mp;
    }
    aal_vci_hdr_t hdr = {vci, 0, len, 0};
    memcpy(h->b_rptr, &hdr, sizeof(hdr));
    putnext(wq, h);
    return 0;
}

/* M_IOCTL AALSPI_IOC with a zeroed aalspi_req_t; count is what the driver reads */
static mblk_t *aal_spi_alloc(uint32_t prim, int adapter, uint32_t vci, uint_t count)
{
    // The result is a chain of two blocks, the iocblk first and the request behind it. If the
    // second allocation fails the first is freed, so the caller sees either a complete chain or
    // null.
    mblk_t *mp = allocb(sizeof(struct iocblk), BPRI_MED);
    if (!mp)
        return nullptr;
    mblk_t *d = allocb(sizeof(aalspi_req_t), BPRI_MED);
    if (!d) {
        freemsg(mp);
        return nullptr;
    }
    DB_TYPE(mp) = M_IOCTL;
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    memset(ioc, 0, sizeof(*ioc));
    ioc->ioc_cmd = AALSPI_IOC;
    ioc->ioc_id = aal_ioc_seq++;
    ioc->ioc_count = count;
    mp->b_wptr += sizeof(*ioc);
    memset(d->b_rptr, 0, sizeof(aalspi_req_t));
    auto *req = reinterpret_cast<aalspi_req_t *>(d->b_rptr);
    req->primitive = prim;
    req->adapter = static_cast<uint32_t>(adapter);
    req->vci = vci;
    d->b_wptr += sizeof(aalspi_req_t);
    mp->b_cont = d;
    return mp;
}

// Callers have checked the adapter and its lower queue already. Unlike frames, requests aren't
// tested against flow control, so they aren't dropped here. The 0 says only that the request went
// down; the driver's verdict arrives later in aal_lower_ioc_answer.
static int aal_spi_send(int adapter, mblk_t *mp)
{
    queue_t *wq = lanmux_softc[adapter].lower_wq;
    putnext(wq, mp);
    return 0;
}

int aal_open_svc_channel(int adapter, uint32_t vci, const aal_traffic_t *traffic)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq)
        return 103;
    mblk_t *mp = aal_spi_alloc(AALSPI_OPEN_VC, adapter, vci, AALSPI_OPEN_LEN);
    if (!mp)
        return 106;
    auto *req = reinterpret_cast<aalspi_req_t *>(mp->b_cont->b_rptr);
    // Without a traffic argument the zeros from aal_spi_alloc remain, so category is 0 and the ABR
    // step below is skipped.
    if (traffic)
        req->traffic = *traffic;
    // Done after the copy on purpose of order: for category 2 these four values replace whatever
    // the caller supplied.
    if (req->traffic.category == 2) { /* ABR */
        req->traffic.nrm = 4;
        req->traffic.trm = 7;
        req->traffic.adtf = 50;
        req->traffic.cdf = 3;
    }
    return aal_spi_send(adapter, mp);
}

int aal_close_vc(int adapter, uint32_t vci)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq)
        return 103;
    mblk_t *mp = aal_spi_alloc(AALSPI_CLOSE_VC, adapter, vci, AALSPI_CLOSE_LEN);
    if (!mp)
        return 106;
    return aal_spi_send(adapter, mp);
}

/* The held DAI ioctl itself goes down: its data block (the request) is chained
 * behind the aalspi_req_t so that the answer can complete it (aal_spi_answer). */
static int aal_pvc_channel(int adapter, uint32_t prim, mblk_t *ioc, queue_t *wq, uint32_t vci,
                           const aal_traffic_t *traffic, uint_t count)
{
    // The error returns of this function leave ioc unchanged and in the caller's hands, so the
    // caller can still answer it. Once it is sent it belongs to the driver.
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq)
        return 103;
    if (!ioc || !ioc->b_cont || MBLKL(ioc) < static_cast<int>(sizeof(struct iocblk)))
        return 105;
    mblk_t *d = allocb(sizeof(aalspi_req_t), BPRI_MED);
    if (!d)
        return 106;
    memset(d->b_rptr, 0, sizeof(aalspi_req_t));
    auto *req = reinterpret_cast<aalspi_req_t *>(d->b_rptr);
    req->primitive = prim;
    req->adapter = static_cast<uint32_t>(adapter);
    req->vci = vci;
    if (traffic)
        req->traffic = *traffic;
    // Marks the request as one with a waiting stream. aal_spi_answer looks the stream up by this
    // queue, and drops answers whose upper_q is null.
    req->upper_q = wq;
    d->b_wptr += sizeof(aalspi_req_t);
    // The caller's data is hooked behind the new block before ioc->b_cont is overwritten; the
    // other order would lose it. The chain is then iocblk, aalspi_req_t, DAI request.
    d->b_cont = ioc->b_cont;
    ioc->b_cont = d;
    DB_TYPE(ioc) = M_IOCTL;
    auto *io = reinterpret_cast<struct iocblk *>(ioc->b_rptr);
    io->ioc_cmd = AALSPI_IOC; /* ioc_id stays the caller's: the answer goes back up as its DAI reply */
    io->ioc_count = count;
    return aal_spi_send(adapter, ioc);
}

int aal_open_pvc_channel(int adapter, mblk_t *ioc, queue_t *wq, uint32_t vci, const aal_traffic_t *traffic)
{
    // The count covers the DAI header as well as the open request, because the header lies behind
    // the request in the same chain and is needed again for the answer.
    return aal_pvc_channel(adapter, AALSPI_OPEN_VC, ioc, wq, vci, traffic, AALSPI_OPEN_LEN + DAI_HDR_SIZE);
}

int aal_close_pvc_channel(int adapter, mblk_t *ioc, queue_t *wq, uint32_t vci)
{
    return aal_pvc_channel(adapter, AALSPI_CLOSE_VC, ioc, wq, vci, nullptr, AALSPI_CLOSE_LEN + DAI_HDR_SIZE);
}

int aal_set_dflt_pcr(int adapter, uint32_t v1, uint32_t v2)
{
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq)
        return 103;
    mblk_t *mp = aal_spi_alloc(AALSPI_SET_DFLT_PCR, adapter, 0, AALSPI_PCR_LEN);
    if (!mp)
        return 106;
    auto *req = reinterpret_cast<aalspi_req_t *>(mp->b_cont->b_rptr);
    // This primitive names no VC: the two values travel in the vpi and vci fields, and the 0 given
    // to aal_spi_alloc is overwritten.
    req->vpi = v1;
    req->vci = v2;
    return aal_spi_send(adapter, mp);
}

mblk_t *lanmux_ioctl_alloc(mblk_t *mp, int cmd, int length, lanmuxstr *str)
{
    // copyb duplicates only the first block, which must hold an iocblk, so the new ioctl inherits
    // its remaining fields. mp stays with the caller, also when null is returned.
    mblk_t *ip = copyb(mp);
    if (!ip)
        return nullptr;
    mblk_t *d = allocb(static_cast<size_t>(length), BPRI_LO);
    if (!d) {
        freemsg(ip);
        return nullptr;
    }
    DB_TYPE(ip) = M_IOCTL;
    ip->b_cont = nullptr;
    auto *ioc = reinterpret_cast<struct iocblk *>(ip->b_rptr);
    ioc->ioc_cmd = cmd;
    ioc->ioc_count = static_cast<uint_t>(length);
    ioc->ioc_id = static_cast<uint_t>(reinterpret_cast<uintptr_t>(str));
    ioc->ioc_error = 0;
    ioc->ioc_rval = 0;
    memset(d->b_rptr, 0, static_cast<size_t>(length));
    d->b_wptr += length;
    ip->b_cont = d;
    return ip;
}

/* Answer to a VC open or close sent for a DAI request: the chain carries the
 * request's 16-byte header block behind the aalspi_req_t. */
static void aal_spi_answer(mblk_t *mp)
{
    mblk_t *d = mp->b_cont;
    // A first, smaller limit that is enough to examine the primitive. The whole record is demanded
    // further down, where the answer has to be matched to a stream.
    if (!d || MBLKL(d) < static_cast<int>(offsetof(aalspi_req_t, traffic))) {
        freemsg(mp);
        return;
    }
    auto *req = reinterpret_cast<aalspi_req_t *>(d->b_rptr);
    if (req->primitive != AALSPI_OPEN_VC_ACK && req->primitive != AALSPI_CLOSE_VC_ACK) {
        cmn_err(CE_NOTE, "From AALSPI - Unkown Primitive %x\n", req->primitive);
        freemsg(mp);
        return;
    }
    mblk_t *dai = d->b_cont;
    // Answers to opens and closes built by aal_spi_alloc end here, since their upper_q was left
    // zero and no DAI block is chained.
    if (MBLKL(d) < static_cast<int>(sizeof(aalspi_req_t)) || !req->upper_q || !dai || MBLKL(dai) < 16) {
        freemsg(mp);
        return;
    }
    // In the driver's answer a status of 0 means refusal. With status 0 and error 5 the caller
    // gets 5 and ioc_rval -1; with status 1 it gets 0 in both.
    uint16_t status = req->status == 0 ? static_cast<uint16_t>(req->error) : 0;
    // Called before the stream is looked up, so a refused open is reported even if the requesting
    // stream has gone, and before the DAI header is overwritten.
    if (req->primitive == AALSPI_OPEN_VC_ACK && req->status == 0)
        aal_pvc_refused(static_cast<int>(req->adapter), dai);
    queue_t *uq = req->upper_q;

    // Held until after putnext, so no writer can take the stream out of the list between finding
    // it and using its read queue.
    rw_enter(&lanmuxstruplock, RW_READER);
    lanmuxstr *str = lanmux_find_str_wq(uq);
    if (!str) {
        rw_exit(&lanmuxstruplock);
        freemsg(mp);
        return;
    }
    // Cutting the link first lets freeb release the driver's record alone. The DAI block then goes
    // back directly behind the iocblk, as it was before aal_pvc_channel spliced the record in.
    d->b_cont = nullptr;
    freeb(d);
    mp->b_cont = dai;
    uint16_t szio = 16;
    memcpy(dai->b_rptr + 8, &szio, 2);
    memcpy(dai->b_rptr + 14, &status, 2);
    dai->b_wptr = dai->b_rptr + 16;
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    // A refused VC is acknowledged too, with ioc_error 0: the failure shows in ioc_rval and in
    // bytes 14-15 of the header. The command is set back because aal_pvc_channel had replaced it.
    DB_TYPE(mp) = M_IOCACK;
    ioc->ioc_cmd = DAIIOC_REQ;
    ioc->ioc_count = 16;
    ioc->ioc_error = 0;
    ioc->ioc_rval = status ? -1 : 0;
    putnext(str->rq, mp);
    rw_exit(&lanmuxstruplock);
}

void aal_lower_ioc_answer(queue_t *, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    if (MBLKL(mp) < static_cast<int>(sizeof(*ioc))) {
        freemsg(mp);
        return;
    }
    if (ioc->ioc_cmd == AALSPI_IOC) {
        aal_spi_answer(mp);
        return;
    }
    if (ioc->ioc_cmd >= BRDIOC_GET_STATS && ioc->ioc_cmd <= BRDIOC_SET_MACADDR) {
        rw_enter(&lanmuxstruplock, RW_READER);
        /* the identifier names the held request, not a reusable stream address */
        lanmuxstr *str = lanmux_find_str_brd(ioc->ioc_id);
        // An answer that finds no stream, or a stream with no board request held, has nobody to
        // complete and is freed.
        if (str && str->brd_ioctl) {
            if (DB_TYPE(mp) == M_IOCACK)
                lanmux_aal_dai_response(str, mp);
            else
                lanmux_aal_dai_error(str, mp, ioc->ioc_error);
        } else {
            freemsg(mp);
        }
        rw_exit(&lanmuxstruplock);
        return;
    }
    freemsg(mp);
}
