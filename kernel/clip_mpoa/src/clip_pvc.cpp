/*
 * IP over permanent VCs: IP1577_PVCADD and IP1577_PVCDEL bind or unbind an
 * ATMARP entry and a VCC-table entry and pass the held request to the
 * adapter driver, whose answer completes it; the PVC table readers. Table
 * work under the adapter lock, released before the request goes down.
 */
#include "clip.h"

// Keeps PVCs as pairs of entries that point at each other: atm_ptr of the ATMARP entry names the
// VC, and atm_ent of the VC names the ATMARP entry. clip_pvcadd binds the pair before asking the
// driver to open the channel; a refusal undoes it, at once when the call fails or later through
// clip_pvc_refused. clip_pvcdel finds the pair with pvc_locate, unbinds it and then asks for the
// close. pvc_cnt follows each bind and unbind and is what the row count query reports.
static ip_pvc_t *pvc_rec(req_param_t *req)
{
    return reinterpret_cast<ip_pvc_t *>(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE);
}

/* takes the adapter lock when the interface can hold PVCs, else answers why (lock not held) */
static int pvc_lock_ready(lanmux_softc_t *sc)
{
    mutex_enter(&sc->lock);
    int st = sc->clip.state == CLIP_ST_IDLE ? IP1577_NOTRDY_PVC : !sc->clip.ip_mac_tbl ? INVALID_IP1577_TBL : 0;
    if (st)
        mutex_exit(&sc->lock);
    return st;
}

// Call with the lock held and a pair that is still bound. Clearing the VC entry also zeroes its
// VCI, which marks the slot as unused.
static void pvc_unbind(int adapter, ipmac_t *m, atm_vcc_t *v)
{
    *v = atm_vcc_t{};
    ipmac_free(adapter, m);
    clip_of(adapter)->pvc_cnt--;
}

int clip_pvcadd(req_param_t *req)
{
    int adapter = req->link;
    if (adapter >= LANMUX_MAX_ADAPTERS)
        return INVALID_LINK;
    if (req->size < DAI_CLIP_PVC_MIN)
        return INVALID_BUFSIZE;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    ip_pvc_t *p = pvc_rec(req);
    if (int st = pvc_lock_ready(sc))
        return st;
    uint8_t key[6];
    clip_key(p->addr, key);
    ipmac_t *m;
    // 0 means no entry could be made, 1 that the address already has one, otherwise m is new and
    // still to be filled in.
    int r = ipmac_findnew(adapter, key, &m);
    if (!r) {
        mutex_exit(&sc->lock);
        return IP1577_NOCREATE;
    }
    if (r == 1) {
        int st = (m->flags & IPMAC_SVC) ? VC_USED_AS_SVC : PVC_EXISTS;
        mutex_exit(&sc->lock);
        return st;
    }
    /* beyond the highest VCI the walks that free PVCs would never find it */
    atm_vcc_t *v = p->vci <= atm_vcc_walk_max(adapter) ? atm_vcc_newhash(adapter, p->vci) : nullptr;
    if (!v) {
        // The ATMARP entry was created just above and is given back, so a failed add leaves
        // nothing behind.
        ipmac_free(adapter, m);
        mutex_exit(&sc->lock);
        return VC_NOCREATE;
    }
    // The pair is complete before the lock is released and the request goes down, so packets and
    // the driver's answer find it bound.
    m->state = IPMAC_ACTIVE;
    m->flags = IPMAC_PVC;
    m->minutes = 0;
    m->stamp = 0;
    m->atm_ptr = v;
    v->vcc_type = p->encap ? VC_1577_PVC_LLC : VC_1577_PVC_NULL;
    v->pvc_pcr = p->pcr;
    // clip_disable ends PVCs of instance 0, which is how it finds the ones added here.
    v->inst = 0;
    v->origin = VCC_ORIG_PVC;
    v->atm_ent = m;
    c->pvc_cnt++;
    mutex_exit(&sc->lock);

    aal_traffic_t t;
    // The copy starts at srv_cls and runs on over the fields after it, so that part of ip_pvc_t
    // must keep the layout of aal_traffic_t.
    memcpy(&t, &p->srv_cls, sizeof(t));
    // Copied so that the check after the open call need not read the request again.
    uint32_t vci = p->vci;
    auto *wq = reinterpret_cast<queue_t *>(static_cast<uintptr_t>(p->wq));
    auto *ioc = reinterpret_cast<mblk_t *>(static_cast<uintptr_t>(p->ioc));
    int st = aal_open_pvc_channel(adapter, ioc, wq, vci, &t);
    if (st == 0)
        return DAI_PASSED_DOWN;
    mutex_enter(&sc->lock);
    // The lock was off during the call, so the pair may have been deleted meanwhile. Unbinding it
    // again would free the entry twice and lower pvc_cnt twice, for example from 3 to 1 for a
    // single PVC.
    if (v->vci == vci && v->atm_ent == m)
        pvc_unbind(adapter, m, v);
    mutex_exit(&sc->lock);
    return st;
}

/* finds the PVC the request names (by VCI, address or both) with its checks; lock held */
static int pvc_locate(int adapter, ip_pvc_t *p, ipmac_t **mo, atm_vcc_t **vo)
{
    uint8_t key[6];
    clip_key(p->addr, key);
    // An all-zero address means that none was given. With no VCI either, the search below still
    // runs on the key of 0.0.0.0.
    int by_addr = p->addr[0] || p->addr[1] || p->addr[2] || p->addr[3];
    ipmac_t *m;
    atm_vcc_t *v;
    if (p->vci && !by_addr) {
        v = atm_vcc_findhash(adapter, p->vci);
        if (!v)
            return VCI_NOT_IN_VCTBL;
        if (!CLIP_PVC_TYPE(v->vcc_type))
            return VC_USED_AS_SVC;
        m = static_cast<ipmac_t *>(v->atm_ent);
        if (!m || m->state == IPMAC_EMPTY)
            return IP1577_NOENTRY;
        if (m->flags & IPMAC_SVC)
            return VC_USED_AS_SVC;
        // The two pointers must agree, or the unbind would clear a VC that belongs to another
        // entry.
        if (m->atm_ptr != v)
            return PVC_INVALID;
    } else {
        m = ipmac_find(adapter, key);
        if (!m)
            return IP1577_NOENTRY;
        if (m->flags & IPMAC_SVC)
            return VC_USED_AS_SVC;
        v = static_cast<atm_vcc_t *>(m->atm_ptr);
        if (p->vci) {
            // When both are given they must name the same PVC: an address bound to VCI 100 with a
            // request for VCI 101 is refused.
            if (!v || v->vci != p->vci)
                return PVC_INVALID;
        } else {
            if (!v || !v->vci || v->atm_ent != m)
                return PVC_INVALID;
            if (!(v->vcc_type & VCC_PVC_BIT))
                return VC_USED_AS_SVC;
            // The VCI found is written back, so a caller that named only the address gets it in
            // its record.
            p->vci = v->vci;
        }
    }
    *mo = m;
    *vo = v;
    return 0;
}

int clip_pvcdel(req_param_t *req)
{
    int adapter = req->link;
    if (adapter >= LANMUX_MAX_ADAPTERS)
        return INVALID_LINK;
    if (req->size < DAI_CLIP_PVC_MIN)
        return INVALID_BUFSIZE;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    ip_pvc_t *p = pvc_rec(req);
    if (int st = pvc_lock_ready(sc))
        return st;
    ipmac_t *m;
    atm_vcc_t *v;
    int st = pvc_locate(adapter, p, &m, &v);
    if (st) {
        mutex_exit(&sc->lock);
        return st;
    }
    // Saved first, because pvc_unbind clears the VC entry and the close needs the number.
    uint32_t vci = v->vci;
    pvc_unbind(adapter, m, v);
    // The binding is gone before the driver is asked, so no packet is sent on this PVC while it
    // closes, whatever the driver answers.
    mutex_exit(&sc->lock);
    auto *wq = reinterpret_cast<queue_t *>(static_cast<uintptr_t>(p->wq));
    auto *ioc = reinterpret_cast<mblk_t *>(static_cast<uintptr_t>(p->ioc));
    st = aal_close_pvc_channel(adapter, ioc, wq, vci);
    return st == 0 ? DAI_PASSED_DOWN : st;
}

/* the driver refused to open the PVC just added: the delete runs on the same request */
void clip_pvc_refused(int adapter, mblk_t *dai)
{
    if (MBLKL(dai) < DAI_CLIP_PVC_MIN)
        return;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    ip_pvc_t p;
    // A copy is used, so the VCI that pvc_locate may fill in does not change the message.
    memcpy(&p, dai->b_rptr + DAI_HDR_SIZE, sizeof(p));
    mutex_enter(&sc->lock);
    ipmac_t *m;
    atm_vcc_t *v;
    // The interface may have been disabled or the PVC deleted before the refusal arrived; then
    // there is nothing left to undo.
    if (sc->clip.ip_mac_tbl && pvc_locate(adapter, &p, &m, &v) == 0)
        pvc_unbind(adapter, m, v);
    mutex_exit(&sc->lock);
}

int get_ip_pvc_tbl_nrows(req_param_t *req)
{
    if (req->size < DAI_HDR_SIZE)
        return INVALID_BUFSIZE;
    if (clip_of(req->link)->state == CLIP_ST_IDLE)
        return IP1577_NOTRDY_PVC;
    req->NRow = static_cast<uint16_t>(clip_of(req->link)->pvc_cnt);
    req->SzIO = DAI_HDR_SIZE;
    return 0;
}

int get_ip_pvc_tbl(req_param_t *req)
{
    int adapter = req->link;
    if (req->size < static_cast<uint32_t>(req->NRow) * sizeof(ip_pvc_tbl_t) + DAI_HDR_SIZE)
        return INVALID_BUFSIZE;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    if (int st = pvc_lock_ready(sc))
        return st;
    // RowM is the row to start from, counted from 1; a value outside the table starts at the
    // beginning.
    uint32_t i = req->RowM >= 1 && req->RowM <= CLIP_TBL_ENTRIES ? req->RowM - 1u : 0;
    uint32_t rows = 0;
    auto *out = reinterpret_cast<ip_pvc_tbl_t *>(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE);
    for (; i < CLIP_TBL_ENTRIES && rows < req->NRow &&
           req->size - DAI_HDR_SIZE - rows * sizeof(ip_pvc_tbl_t) >= sizeof(ip_pvc_tbl_t);
         i++) {
        ipmac_t *m = &c->ip_mac_tbl[i];
        if (m->state == IPMAC_EMPTY || m->flags == IPMAC_SVC)
            continue;
        auto *v = static_cast<atm_vcc_t *>(m->atm_ptr);
        if (!v) {
            // A PVC entry without a VC ends the whole query, and NRow, RowM and SzIO stay as sent.
            mutex_exit(&sc->lock);
            return PVC_NO_VCC;
        }
        ip_pvc_tbl_t row = {};
        // The IPv4 address is the last four bytes of the 6-byte key.
        memcpy(row.addr, m->key + 2, 4);
        row.vci = v->vci;
        row.encap = v->vcc_type == VC_1577_PVC_LLC ? 1 : 0;
        row.rate = static_cast<int32_t>(v->pvc_pcr);
        row.tx_pkts = static_cast<int32_t>(v->tx_pkts);
        row.rx_pkts = static_cast<int32_t>(v->rx_pkts);
        memcpy(&out[rows++], &row, sizeof(row));
    }
    mutex_exit(&sc->lock);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + rows * sizeof(ip_pvc_tbl_t));
    // After a scan that stops with i = 10 the next call starts from RowM 11; at the table end it
    // is 1 again. Unlike in get_ip_tbl, it is set even when no row was found.
    req->RowM = static_cast<uint16_t>(i >= CLIP_TBL_ENTRIES ? 1 : i + 1);
    return 0;
}

void clip_pvc_terminate(int adapter, int inst)
{
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (tbl) {
        // The bound is inclusive and the same one clip_pvcadd checks, so each VCI it accepts is
        // reached here.
        uint32_t max = atm_vcc_walk_max(adapter);
        for (uint32_t i = 0; i <= max; i++)
            if (tbl[i].vci && CLIP_PVC_TYPE(tbl[i].vcc_type) && tbl[i].inst == inst)
                clip_vcc_drop(adapter, &tbl[i]);
    }
    clip_of(adapter)->pvc_cnt = 0;
}
