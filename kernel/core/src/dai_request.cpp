/*
 * DAI requests: the transport checks of DAIIOC_REQ on the upper write side
 * and the dispatcher dai_request with its request table. The dispatcher holds
 * no lock; handlers take the adapter lock themselves.
 */
#include <errno.h>

#include "lanmux_dai.h"

namespace
{

// Takes a DAI request from the stream, checks it and brings it to the code that serves it.
// lanmux_dai_ioctl vets the message and the caller's privilege, makes the data one aligned block
// and then splits by class: board requests go to lanmux_aal_dai_request, signalling requests are
// parked in sig_ioctl first, and the rest are answered here through dai_answer. dai_request finds
// the row in dai_table, checks the size and turns the handler's return value into resp_status. The
// same table tells dai_type_is_config which types need privilege, so a new row settles both
// questions. Once dai_request returns 1, the message belongs to someone else.
struct dai_row {
    uint16_t prim;
    uint16_t type_lo, type_hi;
    uint16_t min_size; /* least size; 0: the handler checks */
    uint8_t config;    /* changes state: privileged callers only */
    dai_handler_t fn;
};

int dai_unserved(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_sig(req_param_t *req)
{
    sig_dai_indication(req);
    return req->resp_status;
}

/* Types not listed within a known class give 102. */
const dai_row dai_table[] = {
    {DAI_VC_INFO, 1, 1, 24, 0, dai_vc_version},
    {DAI_VC_INFO, GET_VC_TBL_NROWS, GET_VC_TBL_NROWS, DAI_HDR_SIZE, 0, dai_vc_nrows},
    {DAI_VC_INFO, GET_VC_TBL, GET_VC_TBL, DAI_HDR_SIZE, 0, dai_vc_tbl},
    {DAI_VC_INFO, GET_BRD_INFO, GET_BRD_INFO, 28, 0, dai_brd_info},
    {DAI_LEC_CFG, LEC_INIT, LEC_INIT, LEC_INIT_SIZE, 1, dai_lec_req},
    {DAI_LEC_CFG, LEC_DISABLE, LEC_DISABLE, DAI_HDR_SIZE, 1, dai_lec_req},
    {DAI_LEC_CFG, BRDG_PVCADD, BRDG_PVCDEL, DAI_LEC_PVC_MIN, 1, dai_lec_req},
    {DAI_LEC_CFG, set_ENHANCED, set_ENHANCED, DAI_HDR_SIZE + sizeof(uint32_t), 1, dai_lec_req},
    {DAI_LES_CFG, LES_ENABLE, LES_ENABLE, LES_ENABLE_SIZE, 1, dai_les_req},
    {DAI_LES_CFG, LES_DISABLE, LES_DISABLE, DAI_HDR_SIZE, 1, dai_les_req},
    {DAI_LES_CFG, LES_TOPOLOGY, LES_TOPOLOGY, LES_ENABLE_SIZE, 1, dai_les_req},
    {DAI_LES_CFG, LES_RESTART, LES_RESTART, DAI_HDR_SIZE, 1, dai_les_req},
    {DAI_LECS_CFG, LECS_ENABLE, LECS_ENABLE, LECS_REQ_SIZE, 1, lecs_init},
    {DAI_LECS_CFG, LECS_DISABLE, LECS_DISABLE, DAI_HDR_SIZE, 1, lecs_fini},
    {DAI_LECS_CFG, LECS_SET_ADDR, LECS_SET_ADDR, LECS_REQ_SIZE, 1, lecs_set_addr},
    {DAI_LECS_CFG, LECS_DEL_ADDR, LECS_DEL_ADDR, LECS_REQ_SIZE, 1, lecs_del_addr},
    {DAI_LECS_CFG, LECS_GO, LECS_GO, DAI_HDR_SIZE, 1, lecs_go},
    {DAI_LEC_INFO, GET_LEC_STATE, GET_BRDG_PVC_TBL, 0, 0, dai_lec_info},
    {DAI_LES_INFO, GET_LES_STATE, GET_LES_TBL, 0, 0, dai_les_info},
    {DAI_LECS_INFO, GET_LECS_STATE, GET_LECS_STATE, 24, 0, get_lecs_state},
    {DAI_LECS_INFO, GET_LECS_STATS, GET_LECS_STATS, 64, 0, get_lecs_stats},
    {DAI_LECS_INFO, GET_LECS_TBL_NROWS, GET_LECS_TBL_NROWS, DAI_HDR_SIZE, 0, get_lecs_tbl_nrows},
    {DAI_LECS_INFO, GET_LECS_TBL, GET_LECS_TBL, 0, 0, get_lecs_tbl},
    {DAI_LEC_MIB, 1, 49, 0, 0, dai_lec_mib},
    {DAI_LEARP_MIB, 1, 1, 56, 1, dai_learp_mib},
    {DAI_LETRAP, 1, 2, 20, 1, dai_letrap},
    {DAI_LETRAP, 3, 3, 2104, 1, dai_letrap}, /* empties the records */
    {DAI_SIG_INFO, 0, 0xffff, DAI_SIGHDR_SIZE, 0, dai_sig},
    {DAI_SIG_CFG, 0, 0xffff, DAI_SIGHDR_SIZE, 1, dai_sig},
    {DAI_CLIP_CFG, CLIP_INIT, CLIP_INIT, CLIP_INIT_SIZE, 1, dai_clip_init},
    {DAI_CLIP_CFG, CLIP_DISABLE, CLIP_DISABLE, DAI_HDR_SIZE, 1, dai_clip_req},
    {DAI_CLIP_CFG, GET_IPARP, GET_IPARP, CLIP_INIT_SIZE, 0, dai_clip_req},
    {DAI_CLIP_CFG, IP1577_PVCADD, IP1577_PVCDEL, DAI_CLIP_PVC_MIN, 1, dai_clip_req},
    {DAI_CLIP_INFO, GET_IP_STATE, GET_IP_PVC_TBL, 0, 0, dai_clip_info},
    /* board classes: served by the board-request handler, never dispatched */
    {DAI_BRD_INFO, 0, 0, 0, 0, dai_unserved},
    {DAI_BRD_CFG, 1, 5, 0, 1, dai_unserved},
};

/* where a PVC request's data holds the module's queue and message words */
static size_t pvc_ids_at(int prim) { return prim == DAI_LEC_CFG ? offsetof(brdg_pvc_t, wq) : offsetof(ip_pvc_t, wq); }

// known_class is set as soon as a row has this class, even if no type range fits. DAI_LETRAP type
// 2 falls in the range 1 to 2; type 4 returns nullptr with known_class 1, which dai_request
// reports as a bad type and not as a bad class.
const dai_row *dai_lookup(int prim, int type, int *known_class)
{
    *known_class = 0;
    for (const dai_row &r : dai_table) {
        if (r.prim != prim)
            continue;
        *known_class = 1;
        if (type >= r.type_lo && type <= r.type_hi)
            return &r;
    }
    return nullptr;
}

// Decides both where the queue and message words are written and where they are wiped again, so
// the two steps in lanmux_dai_ioctl cover the same requests.
bool is_pvc(int prim, int type)
{
    return (prim == DAI_LEC_CFG && type >= BRDG_PVCADD && type <= BRDG_PVCDEL) ||
           (prim == DAI_CLIP_CFG && (type == IP1577_PVCADD || type == IP1577_PVCDEL));
}

/* Immediate answer: SzIO bytes of the buffer, return value by the status. */
void dai_answer(queue_t *q, mblk_t *mp, req_param_t *req)
{
    // SzIO is raised to the header size and then cut to the block, so the acknowledgement cannot
    // claim more bytes than the block holds.
    if (req->SzIO < DAI_HDR_SIZE)
        req->SzIO = DAI_HDR_SIZE;
    if (req->SzIO > MBLKL(mp->b_cont))
        req->SzIO = static_cast<uint16_t>(MBLKL(mp->b_cont));
    lanmux_iocack(q, mp, req->SzIO, req->resp_status ? -1 : 0);
}

} // namespace

int dai_type_is_config(int prim, int type)
{
    int known;
    const dai_row *r = dai_lookup(prim, type, &known);
    if (r)
        return r->config;
    // Types without a row still need privilege in these two classes: a DAI_BRD_CFG type 6 lies
    // outside the row's 1 to 5 but counts as a change of state.
    return prim == DAI_BRD_CFG || prim == DAI_SIG_CFG;
}

// Returns 0 when served, -1 when refused with the reason in resp_status, and 1 when the request
// was passed down.
int dai_request(req_param_t *req)
{
    if (!req)
        return -1;
    req->resp_status = 0;
    // For signalling classes SzIO is input, the number of bytes sig_dai_indication relays, so it
    // must survive. Elsewhere it starts as a bare header and the handler raises it if it returns
    // data.
    if (req->prim != DAI_SIG_INFO && req->prim != DAI_SIG_CFG)
        req->SzIO = DAI_HDR_SIZE;
    // The link is checked before the lookup because handlers use it as an index into lanmux_softc.
    if (req->link >= LANMUX_MAX_ADAPTERS)
        req->resp_status = INVALID_LINK;
    else if (req->size < DAI_HDR_SIZE)
        req->resp_status = INVALID_BUFSIZE;
    else {
        int known;
        const dai_row *r = dai_lookup(req->prim, req->type, &known);
        if (!r)
            req->resp_status = known ? INVALID_DAI_TYPE : INVALID_DAI_PRIMITIVE;
        else if (req->size < r->min_size)
            req->resp_status = INVALID_BUFSIZE;
        else {
            int st = r->fn(req);
            if (st == DAI_PASSED_DOWN)
                return 1; /* req went down with its ioctl: no longer ours to touch */
            req->resp_status = static_cast<uint16_t>(st);
        }
    }
    // A refused signalling request still carries its own length in SzIO; the answer is cut to the
    // header.
    if (req->resp_status && (req->prim == DAI_SIG_INFO || req->prim == DAI_SIG_CFG))
        req->SzIO = DAI_HDR_SIZE;
    return req->resp_status == 0 ? 0 : -1;
}

/* DAIIOC_REQ on the upper write side. */
void lanmux_dai_ioctl(queue_t *q, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    auto *str = static_cast<lanmuxstr *>(q->q_ptr);
    mblk_t *d = mp->b_cont;
    if (!d || ioc->ioc_count <= 15 || msgdsize(d) <= 15) {
        lanmux_iocnak(q, mp, EINVAL);
        return;
    }
    // The header may be spread over several blocks; it must be contiguous before it is copied out.
    if (MBLKL(d) < DAI_HDR_SIZE && !pullupmsg(d, DAI_HDR_SIZE)) {
        lanmux_iocnak(q, mp, ENODEV);
        return;
    }
    req_param_t hdr;
    memcpy(&hdr, d->b_rptr, sizeof(hdr));
    if (hdr.link >= LANMUX_MAX_ADAPTERS || !lanmux_softc[hdr.link].lower_wq || !lanmux_softc[hdr.link].configured) {
        lanmux_iocnak(q, mp, ENODEV);
        return;
    }
    /* the credentials decide, not the open mode: tools configure on read-only handles */
    if (dai_type_is_config(hdr.prim, hdr.type) && drv_priv(ioc->ioc_cr) != 0) {
        lanmux_iocnak(q, mp, EPERM);
        return;
    }
    /* one contiguous, aligned block of at least size bytes */
    size_t total = msgdsize(d);
    // The message may be longer than the size field says, but not shorter, since handlers trust
    // size as the room they have.
    if (total < hdr.size) {
        lanmux_iocnak(q, mp, ENODEV);
        return;
    }
    // The reply is written into this block, so a shared one is copied as well; otherwise other
    // holders of the data would see the changes.
    if (d->b_cont || (reinterpret_cast<uintptr_t>(d->b_rptr) & 3) || d->b_datap->db_ref > 1) {
        mblk_t *n = allocb(total, BPRI_MED);
        if (!n) {
            lanmux_iocnak(q, mp, ENODEV);
            return;
        }
        for (mblk_t *b = d; b; b = b->b_cont) {
            memcpy(n->b_wptr, b->b_rptr, static_cast<size_t>(MBLKL(b)));
            n->b_wptr += MBLKL(b);
        }
        freemsg(d);
        // The chain is gone after freemsg, so both the message and d must point to the new block
        // before req is taken from it.
        mp->b_cont = d = n;
    }
    auto *req = reinterpret_cast<req_param_t *>(d->b_rptr);
    int count = MBLKL(d) < static_cast<int>(ioc->ioc_count) ? MBLKL(d) : static_cast<int>(ioc->ioc_count);
    int prim = req->prim, type = req->type;

    if (is_pvc(prim, type)) {
        req->resp_status = 0;
        int need = prim == DAI_LEC_CFG ? DAI_LEC_PVC_MIN : DAI_CLIP_PVC_MIN;
        // Checked before the two words are written into the request data below.
        if (count < need) {
            req->resp_status = INVALID_BUFSIZE;
            req->SzIO = DAI_HDR_SIZE;
            dai_answer(q, mp, req);
            return;
        }
        /* for the handler that completes it; never part of an answer (SzIO stays 16) */
        uint8_t *data = d->b_rptr + DAI_HDR_SIZE + pvc_ids_at(prim);
        uint32_t wq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q));
        uint32_t m = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mp));
        memcpy(data, &wq, 4);
        memcpy(data + 4, &m, 4);
    }
    if (prim == DAI_BRD_INFO || prim == DAI_BRD_CFG) {
        lanmux_aal_dai_request(q, mp);
        return;
    }
    if (prim == DAI_SIG_INFO || prim == DAI_SIG_CFG) {
        if (count < DAI_SIGHDR_SIZE) {
            lanmux_iocnak(q, mp, EINVAL);
            return;
        }
        // The minor plus 1, so minor 0 gives 1; user_dai_indication compares against the same sum.
        uint32_t cookie = str->minor + 1;
        memcpy(d->b_rptr + SIGDAI_STREAM_COOKIE, &cookie, 4);
        rw_enter(&lanmuxstruplock, RW_READER);
        mblk_t *old = str->sig_ioctl;
        // Has to be in place before dai_request runs: sig_dai_indication finds the stream by
        // looking for the sig_ioctl whose data is req, and fails the request if there is none.
        str->sig_ioctl = mp;
        rw_exit(&lanmuxstruplock);
        if (old) {
            // The relay node goes before the message is freed, so a late daemon answer with the
            // old cookie finds no node and cannot reach freed memory.
            dai_relay_forget(old);
            freemsg(old);
        }
        if (dai_request(req) != 0)
            dai_sig_complete(str, mp); /* refused here: answered at once */
        return;                        /* else completed by the daemon's answer */
    }

    if (dai_request(req) == 1)
        return; /* a PVC request passed to the adapter driver, whose answer completes it */
    // Done only once the handler has succeeded, so a refused CLIP_INIT leaves the MTU alone.
    if (req->resp_status == 0 && prim == DAI_CLIP_CFG && type == CLIP_INIT)
        atm_setmtu(req->link, LANMUX_CLIP_LINK, 9180);
    // The bound on unit protects the index into tr_lec; a nonzero tr is stored as 1.
    if (req->resp_status == 0 && prim == DAI_LEC_CFG && type == LEC_INIT && req->unit < LANMUX_LECS) {
        uint32_t tr;
        memcpy(&tr, d->b_rptr + DAI_HDR_SIZE + offsetof(lecReqStruct, tr), 4);
        lanmux_softc_t *sc = &lanmux_softc[req->link];
        mutex_enter(&sc->lock);
        sc->tr_lec[req->unit] = tr ? 1 : 0;
        mutex_exit(&sc->lock);
    }
    // A PVC request that gets here was not passed down, so the queue and message words are wiped
    // before the buffer goes back.
    if (is_pvc(prim, type)) {
        memset(d->b_rptr + DAI_HDR_SIZE + pvc_ids_at(prim), 0, 2 * sizeof(uint32_t));
    }
    dai_answer(q, mp, req);
}
