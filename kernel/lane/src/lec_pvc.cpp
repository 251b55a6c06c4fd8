/*
 * Bridged PVCs of a LEC: binding, the broadcast list and the group sender
 * with its fan-out, the default PVC, the receive path, the tear-down at
 * LEC_DISABLE and the PVC table readers. Under the adapter lock unless said.
 */
#include "lec_pvc.h"

/* a bridged-PVC VC type: bit 0x80 set, bit 0x08 clear */
static int brdg_vctype(int t) { return (t & VCC_PVC_BIT) && !(t & 0x08); }
// These are the types brdg_pvc_vctype picks when encap is set. All four it can return, 129 to 132
// (0x81 to 0x84), have bit 0x80 set and bit 0x08 clear, so brdg_vctype accepts each of them.
static int brdg_llc_type(int t) { return t == 131 || t == 132; }

// Links the pair in both directions, e->binding to the VCC entry and v->atm_ent back to the LE_ARP
// entry. The delete and tear-down code compares the two pointers before it frees anything, so they
// must be set together. The caller holds the lock and sets svc_type itself.
void bind_mac_pvc_entry(int adapter, int lec, lec_mac_t *e, atm_vcc_t *v, int vc_type, uint32_t pcr)
{
    (void)adapter;
    e->flags = LEM_F_PVC;
    // The entry is ready at once, since its VCC is given and no address has to be resolved.
    e->state = LEM_READY;
    e->idle_time = 0;
    e->stamp = 0;
    e->binding = v;
    v->vcc_type = static_cast<uint8_t>(vc_type);
    v->pvc_pcr = pcr;
    v->inst = static_cast<uint8_t>(lec);
    // This origin separates a PVC with a MAC from the default PVC, which is marked VCC_ORIG_PVC
    // and has no LE_ARP entry.
    v->origin = VCC_ORIG_PRESET;
    v->conn_id = v->epref = 0;
    v->idle_cnt = 0;
    v->tx_pkts = v->rx_pkts = 0;
    v->atm_ent = e;
}

static brdg_bcast_node_t *bcast_head(lec_t *l) { return static_cast<brdg_bcast_node_t *>(l->bcast_pvc_list); }

// Appends at the tail, so frames are sent in the order in which the PVCs were added. Returns -1
// when the list is full or memory is short; the list is then unchanged.
int brdg_bcast_add(int adapter, int lec, uint32_t vci, int vc_type)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    int n = 0;
    // tail points to the pointer that will receive the new node: the list head while the list is
    // empty, otherwise the last node's next. The empty list thus needs no case of its own.
    brdg_bcast_node_t **tail = reinterpret_cast<brdg_bcast_node_t **>(&l->bcast_pvc_list);
    for (; *tail; tail = reinterpret_cast<brdg_bcast_node_t **>(&(*tail)->next))
        n++;
    if (n >= BRDG_BCAST_MAX)
        return -1;
    // The adapter lock is held here, so the allocation must not sleep. The zeroed memory also
    // supplies the null next that ends the list.
    auto *b = static_cast<brdg_bcast_node_t *>(kmem_zalloc(sizeof(brdg_bcast_node_t), KM_NOSLEEP));
    if (!b)
        return -1;
    b->vci = static_cast<uint16_t>(vci);
    b->vc_type = static_cast<uint8_t>(vc_type);
    *tail = b;
    return 0;
}

// Removes the first node with this VCI. A VCI that is not listed is ignored, and pvc_undo counts
// on that for PVCs added without bcast.
void brdg_bcast_del(int adapter, int lec, uint32_t vci)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    brdg_bcast_node_t **p = reinterpret_cast<brdg_bcast_node_t **>(&l->bcast_pvc_list);
    for (; *p; p = reinterpret_cast<brdg_bcast_node_t **>(&(*p)->next))
        if ((*p)->vci == vci) {
            brdg_bcast_node_t *b = *p;
            *p = static_cast<brdg_bcast_node_t *>(b->next);
            kmem_free(b, sizeof(*b));
            return;
        }
}

/* one destination of a group frame */
struct bcast_item {
    // 0 marks the end of the list.
    uint16_t vci;
    uint8_t vc_type;
    uint8_t pad;
};
// Room for a full broadcast list, the BUS item and the closing item with VCI 0.
#define BCAST_ITEMS    (BRDG_BCAST_MAX + 2)
#define BCAST_BUS_TYPE 16 /* the multicast-send item: a LANE VCC, sent with the LECID */

/* Sends the frame on every item until the one with VCI 0; frees an allocated list. */
static void aal_tx_bcast_pkt(int adapter, int lec, mblk_t *mp, bcast_item *list, uint16_t lecid, int owned)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    for (int i = 0; mp && i < BCAST_ITEMS && list[i].vci; i++) {
        // The copy for the next destination has to be made before the send gives this message
        // away. With three items the original goes to the first, a copy of it to the second and a
        // copy of that to the third. If copymsg fails, the loop ends and the remaining
        // destinations get nothing.
        mblk_t *next = (i + 1 < BCAST_ITEMS && list[i + 1].vci) ? copymsg(mp) : nullptr;
        int t = list[i].vc_type;
        uint32_t mode = i ? TXM_COPY : 0;
        if (brdg_vctype(t) && brdg_llc_type(t))
            mode |= TXM_LLC;
        sc->tx_mode[lec] = mode;
        // PVC items carry LECID 0. The BUS item has type 16 (0x10), without the PVC bit, so it is
        // sent with the LEC's own LECID.
        aal_tx_ledata_pkt(adapter, lec, mp, list[i].vci, (t & VCC_PVC_BIT) ? 0 : lecid, 0);
        sc->tx_mode[lec] = 0;
        mp = next;
    }
    // A message is left only if the first item already ends the list; otherwise each one has been
    // handed to a send.
    if (mp)
        freemsg(mp);
    if (owned)
        kmem_free(list, BCAST_ITEMS * sizeof(bcast_item));
}

/* entered with the lock held; releases it */
int broadcast_pkt_tx(int adapter, int lec, mblk_t *mp)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    atm_vcc_t *bus = l->state == LEC_READY ? atm_vcc_findhash(adapter, l->mcast_send_vci) : nullptr;
    // Fallback list on the stack: one slot for the BUS and a zero item that ends it.
    bcast_item bus_only[2] = {};
    auto *list = static_cast<bcast_item *>(kmem_zalloc(BCAST_ITEMS * sizeof(bcast_item), KM_NOSLEEP));
    int n = 0;
    /* without memory for the list the BUS alone gets the frame */
    for (brdg_bcast_node_t *b = list ? bcast_head(l) : nullptr; b && n < BRDG_BCAST_MAX;
         b = static_cast<brdg_bcast_node_t *>(b->next)) {
        // The lookup serves the packet count only; a node whose VCC entry is not found is still
        // put on the list.
        atm_vcc_t *v = atm_vcc_findhash(adapter, b->vci);
        if (v)
            v->tx_pkts++;
        list[n++] = bcast_item{b->vci, b->vc_type, 0};
    }
    bcast_item *items = list ? list : bus_only;
    if (bus) {
        bus->tx_pkts++;
        // The BUS comes last. The loop above fills at most BRDG_BCAST_MAX items, so this one fits
        // and a zeroed item still follows it.
        items[n++] = bcast_item{static_cast<uint16_t>(bus->vci), BCAST_BUS_TYPE, 0};
    }
    // Read while the lock is held, because the sends below run after it is released.
    uint16_t lecid = l->lecid;
    // Without a PVC or a BUS there is nowhere to send to: the frame is freed and counted as an
    // output error, and the caller gets 0.
    if (!n) {
        sc->oerrors[lec]++;
        mutex_exit(&sc->lock);
        if (list)
            kmem_free(list, BCAST_ITEMS * sizeof(bcast_item));
        freemsg(mp);
        return 0;
    }
    // From here on only the private list and the copied LECID are used, so the shared broadcast
    // list may change during the sends. The last argument keeps the stack list from being passed
    // to kmem_free.
    mutex_exit(&sc->lock);
    aal_tx_bcast_pkt(adapter, lec, mp, items, lecid, list != nullptr);
    return 1;
}

int brdg_dflt_pvc_tx(int adapter, int lec, mblk_t *mp)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    atm_vcc_t *v = l->dflt_pvc_vci ? atm_vcc_findhash(adapter, l->dflt_pvc_vci) : nullptr;
    // On -1 the frame has not been touched and still belongs to the caller. A dflt_pvc_vci of 0
    // means that no default PVC is set.
    if (!v || !brdg_vctype(v->vcc_type))
        return -1;
    return brdg_pvc_send(adapter, lec, mp, v);
}

void brdg_pvc_terminate(int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    uint32_t max = atm_vcc_walk_max(adapter);
    // Visits each VCI from 1 up, since the LEC keeps no list of all its PVCs; VCCs of other LECs
    // and switched VCCs are skipped.
    for (uint32_t vci = 1; vci <= max; vci++) {
        atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
        if (!v || v->inst != lec || !brdg_vctype(v->vcc_type))
            continue;
        auto *e = static_cast<lec_mac_t *>(v->atm_ent);
        // The LE_ARP entry is freed only while it is in use and still points back to this VCC. The
        // default PVC has no such entry and goes straight to the close.
        if (e && e->state != LEM_IDLE && e->binding == v)
            lec_mac_free(adapter, e);
        lec_vcc_close(adapter, v);
    }
    l->dflt_pvc_vci = 0;
    l->pvc_count = 0;
    // Each pass deletes the head node by its own VCI. The head is the first match for it, so the
    // list shrinks every time and the loop ends.
    while (bcast_head(l))
        brdg_bcast_del(adapter, lec, bcast_head(l)->vci);
}

/* VCC entry of a bridged PVC; entered with the lock held, releases it */
void brdg_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    int lec = vcc->inst, t = vcc->vcc_type;
    // inst is checked against the number of LECs before it is used as an index; out of range
    // leaves l null and the frame is dropped.
    const lec_t *l = lec < LANMUX_LECS ? &sc->lec[lec] : nullptr;
    // The default PVC is recognised by its origin together with the LEC's current default VCI, the
    // same test pvc_undo and pvc_locate use.
    int dflt = l && vcc->origin == VCC_ORIG_PVC && l->dflt_pvc_vci == vcc->vci;
    if (!l || l->state == LEC_NOT_ENABLED)
        goto drop;
    /* the default PVC has no LE_ARP entry and delivers all the same */
    if ((!vcc->atm_ent && !dflt) || t < 129 || t > 132) {
        cmn_err(CE_WARN, "LEC%d: Rx packet on invalid Brdgd PVC 0/%d", lec, vcc->vci);
        goto drop;
    }
    // On a failed strip the message is still owned here and is freed on the drop path.
    if (brdg_pvc_strip(adapter, lec, mp, t, vcc->vci) != 0)
        goto drop;
    // The lock is released before the frame goes up, as neither receive path is entered with it
    // held.
    mutex_exit(&sc->lock);
    /* both receive paths take the frame at its LECID position (the 2-byte pad) */
    if (t == 130 || t == 132)
        lanmux_tr_rx(adapter, lec, mp);
    else
        mac_rx_pkt(adapter, lec, mp);
    return;
// All jumps to this point come with the lock still held, so it is released here before the message
// is freed.
drop:
    mutex_exit(&sc->lock);
    freemsg(mp);
}

// On success the table is returned with the adapter lock held, and the caller has to release it.
// On failure the result is null, the lock is already free, the reply names no rows, and the reason
// is in *status.
lec_mac_t *lec_tbl_begin(req_param_t *req, int adapter, size_t row, int missing, uint32_t *slot, int *status)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    *status = 0;
    if (req->size < DAI_HDR_SIZE + row * req->NRow)
        *status = INVALID_BUFSIZE;
    mutex_enter(&sc->lock);
    auto *t = static_cast<lec_mac_t *>(sc->mac_tbl);
    // A size error found earlier takes precedence over a missing table.
    if (!t && !*status)
        *status = missing;
    if (*status) {
        mutex_exit(&sc->lock);
        req->RowM = req->NRow = 0;
        return nullptr;
    }
    *slot = (req->RowM == 0 || req->RowM > LEC_MAC_ENTRIES) ? 0 : req->RowM - 1u;
    // RowM counts from 1, so RowM 5 starts at slot 4. Both 0 and a value beyond the table start at
    // slot 0.
    return t;
}

static brdg_pvc_t *pvc_req(req_param_t *req)
{
    return reinterpret_cast<brdg_pvc_t *>(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE);
}

// The split by lan_type has to match brdg_pvc_pkt_rx, which sends 130 and 132 to lanmux_tr_rx and
// 129 and 131 to mac_rx_pkt.
static int brdg_pvc_vctype(const lec_t *l, int encap)
{
    if (l->lan_type == 2)
        return encap ? 132 : 130;
    return encap ? 131 : 129;
}

static int bcast_count(lec_t *l)
{
    int n = 0;
    for (const brdg_bcast_node_t *b = bcast_head(l); b; b = static_cast<const brdg_bcast_node_t *>(b->next))
        n++;
    return n;
}

/* the checks every handler shares; 0 with the lock held, else the status */
static int pvc_enter(req_param_t *req, int *adapter, int *lec)
{
    // Link and unit are checked before they index the adapter and LEC arrays, and the size before
    // any handler reads the PVC fields.
    if (req->link >= LANMUX_MAX_ADAPTERS)
        return INVALID_LINK;
    if (req->unit >= LANMUX_LECS)
        return INVALID_UNIT;
    if (req->size < DAI_LEC_PVC_MIN)
        return INVALID_BUFSIZE;
    *adapter = req->link;
    *lec = req->unit;
    lanmux_softc_t *sc = &lanmux_softc[*adapter];
    mutex_enter(&sc->lock);
    int st = 0;
    if (sc->lec[*lec].state == LEC_NOT_ENABLED)
        st = LEC_RC_NOT_READY_PVC;
    else if (!sc->mac_tbl)
        st = LEC_RC_BAD_MAC_TABLE;
    if (st)
        mutex_exit(&sc->lock);
    return st;
}

/* removes the PVC of this LEC on vci: LE_ARP entry, VCC entry, count and broadcast node */
static void pvc_undo(int adapter, int lec, uint32_t vci)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    // Does nothing if the VCI no longer belongs to a bridged PVC of this LEC, so an undo for a PVC
    // that is already gone changes nothing. The caller holds the lock.
    if (!v || v->inst != lec || !brdg_vctype(v->vcc_type))
        return;
    if (v->origin == VCC_ORIG_PVC && l->dflt_pvc_vci == vci) {
        l->dflt_pvc_vci = 0;
    } else {
        auto *e = static_cast<lec_mac_t *>(v->atm_ent);
        if (e && e->state != LEM_IDLE && e->binding == v)
            lec_mac_free(adapter, e);
    }
    *v = atm_vcc_t{};
    // The test keeps the count from wrapping below 0.
    if (l->pvc_count)
        l->pvc_count--;
    // Uses the vci argument because the VCC entry, with its own vci field, has just been cleared.
    brdg_bcast_del(adapter, lec, vci);
}

/* the request goes down to open the channel; a failure undoes the add */
static int pvc_open(req_param_t *req, int adapter, int lec, uint32_t vci)
{
    brdg_pvc_t *p = pvc_req(req);
    aal_traffic_t t;
    // Copies sizeof(aal_traffic_t) bytes starting at srv_cls, so the fields from there on in
    // brdg_pvc_t must keep the layout of aal_traffic_t.
    memcpy(&t, &p->srv_cls, sizeof(t));
    auto *wq = reinterpret_cast<queue_t *>(static_cast<uintptr_t>(p->wq));
    auto *ioc = reinterpret_cast<mblk_t *>(static_cast<uintptr_t>(p->ioc));
    // Called without the adapter lock. On 0 the request is on its way down, and DAI_PASSED_DOWN
    // tells the caller so.
    int st = aal_open_pvc_channel(adapter, ioc, wq, vci, &t);
    if (st == 0)
        return DAI_PASSED_DOWN;
    // The lock was free during the open, so the PVC is looked up again by its VCI instead of
    // through a pointer kept from the add.
    mutex_enter(&lanmux_softc[adapter].lock);
    pvc_undo(adapter, lec, vci);
    mutex_exit(&lanmux_softc[adapter].lock);
    return st;
}

int brdg_pvcadd(req_param_t *req)
{
    int adapter, lec, st = pvc_enter(req, &adapter, &lec);
    if (st)
        return st;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    brdg_pvc_t *p = pvc_req(req);
    static const uint8_t zero[6] = {};
    lec_mac_t *e = nullptr;
    atm_vcc_t *v = nullptr;
    int type = brdg_pvc_vctype(l, p->encap);
    // The chain stops at the first failure, and its order matters: the tests that create nothing
    // come first, then the LE_ARP entry, then the VCC entry. A zero MAC is refused because
    // pvc_locate takes it to mean that no MAC was given.
    if (memcmp(p->mac, zero, 6) == 0)
        st = LEC_RC_BAD_MAC;
    else if (!p->vci)
        st = LEC_RC_BAD_PVC;
    else if (p->bcast && bcast_count(l) >= BRDG_BCAST_MAX)
        st = LEC_RC_BCAST_PVCS_FULL;
    else if ((e = lec_mac_findhash(adapter, lec, p->mac)) != nullptr)
        st = (e->flags & LEM_F_PVC) ? LEC_RC_PVC_EXISTS : LEC_RC_VC_IS_SVC;
    else if ((e = mac_newhash(adapter, lec, p->mac)) == nullptr)
        st = LEC_RC_MAC_ENTRY_FAILED;
    else if ((v = atm_vcc_newhash(adapter, p->vci)) == nullptr) {
        // The LE_ARP entry was created one step earlier and is not yet bound, so it is freed
        // directly instead of through pvc_undo.
        lec_mac_free(adapter, e);
        st = LEC_RC_VC_ENTRY_FAILED;
    }
    if (!st) {
        bind_mac_pvc_entry(adapter, lec, e, v, type, p->pcr);
        v->svc_type = p->srv_cls == 2 ? 8 : 1;
        // Counted before the broadcast node is added, so that the decrement in pvc_undo balances
        // if that step fails.
        l->pvc_count++;
        if (p->bcast && brdg_bcast_add(adapter, lec, p->vci, type) != 0) {
            pvc_undo(adapter, lec, p->vci);
            st = BUFALLOC_ERROR;
        }
    }
    // The PVC is complete in the tables before the lock is released and the open goes down.
    mutex_exit(&sc->lock);
    return st ? st : pvc_open(req, adapter, lec, p->vci);
}

int brdg_dflt_pvcadd(req_param_t *req)
{
    int adapter, lec, st = pvc_enter(req, &adapter, &lec);
    if (st)
        return st;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    brdg_pvc_t *p = pvc_req(req);
    atm_vcc_t *v = nullptr;
    // The default PVC exists only on a pvc_only LEC, one at a time. It always joins the broadcast
    // list, so the room there is checked whatever the request's bcast field says.
    if (!l->pvc_only)
        st = LEC_RC_NOT_READY_PVC;
    else if (l->dflt_pvc_vci)
        st = LEC_RC_PVC_EXISTS;
    else if (!p->vci)
        st = LEC_RC_BAD_PVC;
    else if (bcast_count(l) >= BRDG_BCAST_MAX)
        st = LEC_RC_BCAST_PVCS_FULL;
    else if ((v = atm_vcc_newhash(adapter, p->vci)) == nullptr)
        st = LEC_RC_VC_ENTRY_FAILED;
    if (!st) {
        int type = brdg_pvc_vctype(l, p->encap);
        v->vcc_type = static_cast<uint8_t>(type);
        v->pvc_pcr = p->pcr;
        v->inst = static_cast<uint8_t>(lec);
        // This origin and the dflt_pvc_vci set below are what marks the default PVC. Both must be
        // in place before brdg_bcast_add, because pvc_undo relies on them if it fails.
        v->origin = VCC_ORIG_PVC;
        v->tx_pkts = v->rx_pkts = v->conn_id = v->epref = 0;
        v->idle_cnt = 0;
        v->atm_ent = nullptr;
        l->dflt_pvc_vci = p->vci;
        l->pvc_count++;
        // Written into the request itself, since pvc_open copies the traffic parameters from
        // there, starting with this field.
        p->srv_cls = l->v2_capable ? 2 : 3;
        if (brdg_bcast_add(adapter, lec, p->vci, type) != 0) {
            pvc_undo(adapter, lec, p->vci);
            st = BUFALLOC_ERROR;
        }
    }
    mutex_exit(&sc->lock);
    return st ? st : pvc_open(req, adapter, lec, p->vci);
}

/* the PVC a delete names, with its checks (lock held): 0 and the VCC entry, else the status */
static int pvc_locate(int adapter, int lec, const brdg_pvc_t *p, atm_vcc_t **vo)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    static const uint8_t zero[6] = {};
    int by_mac = memcmp(p->mac, zero, 6) != 0;
    // A VCI alone leads from the VCC entry to the LE_ARP entry. With a MAC the search runs the
    // other way, and a VCI given as well is only compared.
    if (p->vci && !by_mac) {
        atm_vcc_t *v = atm_vcc_findhash(adapter, p->vci);
        if (!v)
            return LEC_RC_NO_VCI;
        if (v->inst != lec)
            return INVALID_UNIT;
        if (!brdg_vctype(v->vcc_type))
            return LEC_RC_VC_IS_SVC;
        *vo = v;
        // The default PVC has no LE_ARP entry to check, so the lookup ends here; *vo is already
        // set.
        if (v->origin == VCC_ORIG_PVC && l->dflt_pvc_vci == p->vci)
            return 0;
        const auto *e = static_cast<const lec_mac_t *>(v->atm_ent);
        if (!e || e->state == LEM_IDLE)
            return LEC_RC_NO_MAC_ENTRY;
        if (!(e->flags & LEM_F_PVC))
            return LEC_RC_VC_IS_SVC;
        return e->binding == v ? 0 : LEC_RC_BAD_PVC;
    }
    lec_mac_t *e = lec_mac_findhash(adapter, lec, p->mac);
    if (!e)
        return LEC_RC_NO_MAC_ENTRY;
    if (!(e->flags & LEM_F_PVC))
        return LEC_RC_VC_IS_SVC;
    auto *v = static_cast<atm_vcc_t *>(e->binding);
    // Both directions of the link must agree, otherwise the VCC entry has since been taken over by
    // something else.
    if (!v || v->atm_ent != e)
        return LEC_RC_BAD_PVC;
    if (!brdg_vctype(v->vcc_type))
        return LEC_RC_VC_IS_SVC;
    // When both are given they must name the same PVC: VCI 100 with a MAC bound to VCI 101 gives
    // LEC_RC_BAD_PVC.
    if (p->vci && v->vci != p->vci)
        return LEC_RC_BAD_PVC;
    *vo = v;
    return 0;
}

int brdg_pvcdel(req_param_t *req)
{
    int adapter, lec, st = pvc_enter(req, &adapter, &lec);
    if (st)
        return st;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    brdg_pvc_t *p = pvc_req(req);
    atm_vcc_t *v = nullptr;
    st = pvc_locate(adapter, lec, p, &v);
    // Saved now because pvc_undo clears the VCC entry, and the close below still needs the number.
    // pvc_locate may set v even when it fails, so st alone decides whether to delete.
    uint32_t vci = v ? v->vci : 0;
    if (!st)
        pvc_undo(adapter, lec, vci);
    mutex_exit(&sc->lock);
    if (st)
        return st;
    auto *wq = reinterpret_cast<queue_t *>(static_cast<uintptr_t>(p->wq));
    auto *ioc = reinterpret_cast<mblk_t *>(static_cast<uintptr_t>(p->ioc));
    // The PVC has already left the tables at this point; a failed close returns its status but
    // does not bring it back.
    st = aal_close_pvc_channel(adapter, ioc, wq, vci);
    return st ? st : DAI_PASSED_DOWN;
}

/* the adapter refused the open of this request's PVC: it goes, found by its LEC and VCI */
void brdg_pvc_refused(int adapter, mblk_t *dai)
{
    if (MBLKL(dai) < DAI_LEC_PVC_MIN)
        return;
    auto *req = reinterpret_cast<req_param_t *>(dai->b_rptr);
    // Only the two add requests leave a PVC behind that has to be removed; a refused delete has
    // none.
    if (req->unit >= LANMUX_LECS || (req->type != BRDG_PVCADD && req->type != BRDG_DFLT_PVCADD))
        return;
    brdg_pvc_t p;
    memcpy(&p, dai->b_rptr + DAI_HDR_SIZE, sizeof(p));
    mutex_enter(&lanmux_softc[adapter].lock);
    pvc_undo(adapter, req->unit, p.vci);
    mutex_exit(&lanmux_softc[adapter].lock);
}

/* GET_BRDG_PVC_TBL_NROWS and GET_BRDG_PVC_TBL; adapter, LEC and its state checked */
int brdg_pvc_info(req_param_t *req, int adapter, int lec)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    // The row count includes the default PVC, which has no LE_ARP entry but gets a row of its own
    // in the table below.
    if (req->type == GET_BRDG_PVC_TBL_NROWS) {
        req->NRow = static_cast<uint16_t>(l->pvc_count);
        req->SzIO = DAI_HDR_SIZE;
        return 0;
    }
    uint32_t nrow = req->NRow, slot;
    int st;
    lec_mac_t *t = lec_tbl_begin(req, adapter, sizeof(brdg_pvc_tbl_t), LEC_RC_BAD_MAC_TABLE, &slot, &st);
    if (!t)
        return st;
    // Whole rows that fit behind the header; the scan stops at this limit or at the rows asked
    // for, whichever comes first.
    uint32_t rows = 0, room = (req->size - DAI_HDR_SIZE) / sizeof(brdg_pvc_tbl_t);
    auto *out = reinterpret_cast<brdg_pvc_tbl_t *>(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE);
    int llc_type = l->lan_type == 2 ? 132 : 131;
    for (; slot < LEC_MAC_ENTRIES && rows < nrow && rows < room; slot++) {
        const lec_mac_t *e = &t[slot];
        if (e->state == LEM_IDLE || e->lec != lec || !(e->flags & LEM_F_PVC))
            continue;
        const auto *v = static_cast<const atm_vcc_t *>(e->binding);
        // A PVC entry without a VCC ends the whole read: rows already written are disowned by
        // setting NRow to 0.
        if (!v) {
            mutex_exit(&sc->lock);
            req->RowM = req->NRow = 0;
            return LEC_RC_BAD_VCC_ENTRY;
        }
        brdg_pvc_tbl_t *r = &out[rows++];
        memcpy(r->mac, e->key, 6);
        r->vci = v->vci;
        r->tx_pkts = v->tx_pkts;
        r->rx_pkts = v->rx_pkts;
        r->pcr = v->pvc_pcr;
        r->llc = v->vcc_type == llc_type;
        r->bcast = 0;
        for (const brdg_bcast_node_t *b = bcast_head(l); b; b = static_cast<const brdg_bcast_node_t *>(b->next))
            if (b->vci == v->vci)
                r->bcast = 1;
    }
    const atm_vcc_t *d = l->dflt_pvc_vci ? atm_vcc_findhash(adapter, l->dflt_pvc_vci) : nullptr;
    // The default PVC has no slot in the LE_ARP table, so it is added as the last row, with a zero
    // MAC, once the scan has reached the end of the table and a row is still free.
    if (slot >= LEC_MAC_ENTRIES && rows < nrow && rows < room && d) {
        brdg_pvc_tbl_t *r = &out[rows++];
        memset(r->mac, 0, 6);
        r->vci = d->vci;
        r->tx_pkts = d->tx_pkts;
        r->rx_pkts = d->rx_pkts;
        r->pcr = d->pvc_pcr;
        r->llc = d->vcc_type == llc_type;
        r->bcast = 1;
    }
    mutex_exit(&sc->lock);
    // Tells the caller where to go on. If the scan stopped before slot 10, RowM is 11, and the
    // next request with it starts at slot 10. At the end of the table it returns to 1.
    req->RowM = static_cast<uint16_t>(slot >= LEC_MAC_ENTRIES ? 1 : slot + 1);
    req->NRow = static_cast<uint16_t>(rows);
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + rows * sizeof(brdg_pvc_tbl_t));
    return 0;
}
