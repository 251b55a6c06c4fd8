/*
 * MPOA control packets in the module: the reception dispatcher and its
 * checks, the packets this client sends (resolution request, cache
 * imposition reply, purge request and reply) and those it acts on
 * (resolution reply, cache imposition request, purge request, trigger),
 * and their console print-out. Under the adapter lock.
 */
#include "mpc.h"

// Maps a message type to its bit in the trace mask. The NHRP purge and the MPOA egress purge share
// one bit for requests and one for replies, and an unknown type gives 0, so no mask can select it.
static uint16_t trace_bit(uint8_t type)
{
    switch (type) {
    case MPOA_CIMP_REQ:
        return 0x01;
    case MPOA_CIMP_REPLY:
        return 0x02;
    case NHRP_PURGE_REQ:
    case MPOA_EPURGE_REQ:
        return 0x04;
    case NHRP_PURGE_REPLY:
    case MPOA_EPURGE_REP:
        return 0x08;
    case MPOA_KEEPALIVE:
        return 0x10;
    case MPOA_TRIGGER:
        return 0x20;
    case MPOA_RES_REQ:
        return 0x40;
    case MPOA_RES_REPLY:
        return 0x80;
    default:
        return 0;
    }
}

// Tracing is set for the adapter as a whole through the mask of LEC 0, whichever LEC the packet
// concerns. The length test comes first because the type is read from byte 17.
void mpc_trace_pkt(int adapter, const uint8_t *pkt, size_t len, int rx)
{
    if (len > 17 && (mpc_of(adapter)->mpc_lec[0].trace & trace_bit(pkt[17])))
        mpc_display_ctrl_pkt(pkt, len, rx);
}

// Copies pkt behind the control LLC header into a new message block, so the caller keeps its
// buffer and may free it at once. Null means that the allocation failed, and the callers then have
// nothing to free.
mblk_t *mpc_ctl_msg(const uint8_t *pkt, size_t len)
{
    mblk_t *mp = allocb(MPOA_LLC_LEN + len, BPRI_MED);
    if (!mp)
        return nullptr;
    memcpy(mp->b_wptr, mpoa_llc_ctl, MPOA_LLC_LEN);
    memcpy(mp->b_wptr + MPOA_LLC_LEN, pkt, len);
    mp->b_wptr += MPOA_LLC_LEN + len;
    return mp;
}

// mp must begin with the LLC header, as mpc_ctl_msg builds it, since the trace skips that many
// bytes. The block passes to aal_tx_raw_pkt, so callers must not touch it afterwards. Sending also
// restarts the idle count that vcc_tick runs down.
void mpc_send_ctl(int adapter, atm_vcc_t *vcc, mblk_t *mp)
{
    mpc_trace_pkt(adapter, mp->b_rptr + MPOA_LLC_LEN, MBLKL(mp) - MPOA_LLC_LEN, 0);
    vcc->idle_cnt = MPC_IDLE_USED;
    vcc->tx_pkts++;
    aal_tx_raw_pkt(adapter, vcc->vci, mp);
}

void mpc_ka_start(int adapter, int lec, int idx)
{
    if (lec < 0 || lec >= MPC_LECS)
        return;
    mpc_lec_t *r = &mpc_of(adapter)->mpc_lec[lec];
    if (idx < 0 || idx >= r->mps_cnt || idx >= MPC_MPS_MAX)
        return;
    // A countdown already running is left alone. A new one starts with ka_seq at 0, which lets
    // mpc_keep_alive accept whatever sequence number arrives first.
    if (!r->mps[idx].ka_left) {
        r->mps[idx].ka_left = MPC_KA_START;
        r->mps[idx].ka_seq = 0;
    }
}

// VCI 0 stands for no VCC, so it is answered without a lookup.
static atm_vcc_t *vcc_of(int adapter, uint32_t vci) { return vci ? atm_vcc_findhash(adapter, vci) : nullptr; }

/* a packet that waits for a VCC to addr: held in *slot, and a call placed unless one is pending */
static void hold(int adapter, mblk_t **slot, mblk_t *mp, mpc_atm_t *a)
{
    // The slot has room for one message: a newer one replaces the older, which is freed here
    // because the slot owns it.
    if (*slot)
        freemsg(*slot);
    *slot = mp;
    // The pending test keeps a second packet from placing a second call to the same address. With
    // a null the packet just waits in the slot.
    if (a && !a->pending)
        mpc_conn_req(adapter, a, MPC_CALL_SDU);
}

// Sends a resolution request for the entry on its VCC to the MPS, or parks it in e->held while
// that VCC is being set up. The entry's req_id must be set beforehand, because mpc_res_resp
// matches the reply by it.
void mpc_res_req(int adapter, mpc_ice_t *e)
{
    // A request still waiting is out of date once a new one is built, so it goes first. If the
    // allocation below fails, the entry is left with nothing held.
    if (e->held) {
        freemsg(e->held);
        e->held = nullptr;
    }
    uint8_t pkt[MPOA_RES_REQ_LEN];
    mpoa_build_res_req(pkt, mpc_of(adapter)->mpc_atm_addr, e->dst_ip, e->req_id);
    mblk_t *mp = mpc_ctl_msg(pkt, sizeof(pkt));
    if (!mp) {
        cmn_err(CE_WARN, "mpc_res_req: SbufAlloc failed");
        return;
    }
    // The recorded VCI may no longer lead to a VCC. That case is handled like having none: the
    // request is held and a call is placed.
    atm_vcc_t *v = e->mps_vci ? vcc_of(adapter, e->mps_vci) : nullptr;
    if (v)
        mpc_send_ctl(adapter, v, mp);
    else
        hold(adapter, &e->held, mp, e->mps_ent);
}

// Unlike a resolution request, a purge is not held for a later VCC: without a live VCC under vci
// it is dropped. The buffer has the size of the form with a source address, and n is the length
// really built.
void mpc_purge_req_tx(int adapter, const uint8_t *dst, const uint8_t *src, uint8_t prefix, uint32_t vci)
{
    atm_vcc_t *v = vcc_of(adapter, vci);
    if (!v)
        return;
    uint8_t pkt[MPOA_PURGE_LEN_SRC];
    size_t n = mpoa_build_purge_req(pkt, mpc_of(adapter)->mpc_atm_addr, dst, src, prefix);
    mblk_t *mp = mpc_ctl_msg(pkt, n);
    if (!mp) {
        cmn_err(CE_WARN, "mpc_purge_req_tx: SbufAlloc failed");
        return;
    }
    mpc_send_ctl(adapter, v, mp);
}

// The ATM address of the entry that owns this VCC, or null while none is bound. Receivers use it
// as the sender's identity instead of relying on the packet alone.
static const uint8_t *owner_addr(const atm_vcc_t *vcc)
{
    auto *a = static_cast<const mpc_atm_t *>(vcc->atm_ent);
    return a ? a->atm_addr : nullptr;
}

// Completes the ingress entry that asked. The reply is matched by destination, by the MPS that
// owns the VCC and by request ID; then it either puts the entry in hold-down or fills in header,
// egress, MTU and holding time.
static void mpc_res_resp(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    mpc_t *c = mpc_of(adapter);
    // The source address must be this client's own, since a reply carries back the requester's
    // address.
    if (p[18] != 20 || p[19] != 0 || p[21] != 4 || memcmp(p + NHRP_SRC_NBMA, c->mpc_atm_addr, 20) != 0)
        return;
    // The destination follows the source NBMA address and a source protocol address of p[20]
    // bytes. With p[20] at 0 it starts 20 bytes after NHRP_SRC_NBMA, with 4 it starts 24 bytes
    // after.
    size_t dst_off = NHRP_SRC_NBMA + 20 + p[20];
    int cie = mpoa_cie_off(p, len);
    const uint8_t *mps = owner_addr(vcc);
    if (cie < 0 || static_cast<size_t>(cie) + sizeof(nhrp_cie_t) > len || !mps) {
        // Only a malformed reply counts as short. One that came on a VCC without an owner is
        // dropped uncounted.
        c->short_pkts += mps ? 1 : 0;
        return;
    }
    mpc_ice_t *e = mpc_ice_find(adapter, p + dst_off, mps);
    // An answer to an earlier request carries an older ID and is ignored, because mpc_trigger
    // gives each request a new one.
    if (!e || e->req_id != mpc_get32(p + 24))
        return;
    const uint8_t *ci = p + cie;
    // A nonzero CIE code is a refusal. The entry stays in hold-down for hold_down seconds, which
    // stops new triggers from asking again until ice_tick removes it.
    if (ci[0]) {
        e->state = ICE_HOLDDOWN;
        e->hold = static_cast<uint16_t>(c->hold_down);
        e->nak_code = ci[0];
        return;
    }
    if (ci[8] != 20 || ci[9] != 0 || static_cast<size_t>(cie) + sizeof(nhrp_cie_t) + 20 > len)
        return;
    // Plain LLC/SNAP for IP is the default. A tag extension of exactly 4 bytes switches to the
    // tagged header with the tag copied behind it, which makes dll_len 4 bytes longer.
    memcpy(e->dll_hdr, mpoa_llc_ip, MPOA_LLC_LEN);
    e->dll_len = MPOA_LLC_LEN;
    int t = mpoa_find_ext(p, len, MPOA_EXT_TAG);
    if (t >= 0 && mpc_get16(p + t + 2) == 4) {
        memcpy(e->dll_hdr, mpoa_llc_tag, MPOA_LLC_LEN);
        memcpy(e->dll_hdr + MPOA_LLC_LEN, p + t + 4, 4);
        e->dll_len = MPOA_LLC_LEN + 4;
    }
    int s = mpoa_find_ext(p, len, MPOA_EXT_SVC);
    e->svc_cat = s >= 0 && mpc_get16(p + s + 2) == 4 ? mpc_get32(p + s + 4) : 0;
    // The egress address lies directly behind the fixed part of the CIE. An entry already bound
    // skips the bind, and a failed bind ends in hold-down just like a refusal.
    if (!e->egr_ent && mpc_ice_bind_egr(adapter, e, ci + sizeof(nhrp_cie_t)) != 0) {
        e->state = ICE_HOLDDOWN;
        e->hold = static_cast<uint16_t>(c->hold_down);
        return;
    }
    e->holding = mpc_get16(ci + 6);
    // An MTU of 0 in the reply means that none was given, so the default applies.
    uint16_t mtu = mpc_get16(ci + 4);
    e->mtu = mtu ? mtu : MPOA_DFLT_MTU;
    e->state = ICE_RESOLVED;
    e->req_time = mpc_secs();
    e->hold = e->holding;
    // From here on the entry depends on its MPS, so keep-alive supervision of that MPS starts
    // unless it is already running.
    mpc_ka_start(adapter, e->lec, e->mps_idx);
}

static void mpc_trigger(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    mpc_t *c = mpc_of(adapter);
    // The destination IP address takes bytes 48 to 51, hence the minimum of 52.
    if (len < 52) {
        c->short_pkts++;
        return;
    }
    const uint8_t *mps = owner_addr(vcc);
    if (!mps || memcmp(mps, p + NHRP_SRC_NBMA, 20) != 0) /* only from the MPS on this VCC */
        return;
    mpc_ice_t *e = mpc_ice_find(adapter, p + 48, p + NHRP_SRC_NBMA);
    // Only an entry that is still counting frames reacts. A repeated trigger finds it resolving or
    // later and does not produce a second request.
    if (!e || e->state != ICE_COUNTING)
        return;
    e->state = ICE_RESOLVING;
    e->retry = static_cast<uint16_t>(c->init_retry);
    e->req_time = mpc_secs();
    e->req_id = c->req_id++;
    // The bind must precede mpc_res_req, which needs mps_ent to place a call when no VCC to the
    // MPS exists.
    if (!e->mps_ent && mpc_ice_bind_mps(adapter, e, p + NHRP_SRC_NBMA) != 0) {
        e->state = ICE_HOLDDOWN;
        e->hold = static_cast<uint16_t>(c->hold_down);
        return;
    }
    mpc_res_req(adapter, e);
}

/* the reply to a cache imposition request; e is NULL for a refusal without an entry */
static void mpc_cache_imp_resp(int adapter, const uint8_t *req, size_t len, mpc_ece_t *e, uint8_t code, atm_vcc_t *vcc)
{
    // The reply is built from the request in a scratch buffer, then copied into a message, so the
    // buffer can be freed before the outcome is checked. A build result of 0 ends quietly with no
    // reply.
    mpc_t *c = mpc_of(adapter);
    size_t cap = 2 * len + 64;
    auto *buf = static_cast<uint8_t *>(kmem_zalloc(cap, KM_NOSLEEP));
    if (!buf) {
        cmn_err(CE_WARN, "%s", "");
        return;
    }
    // MTU and tag come from the entry and its LEC, so e->lec must be set before this is called
    // with an entry. A refusal carries 0 for both.
    uint16_t mtu = e ? c->mpc_lec[e->lec].lec_mtu : 0;
    uint32_t tag = e ? e->tag : 0;
    size_t n = mpoa_build_cimp_reply(buf, cap, req, len, code, mtu, c->mpc_atm_addr, tag);
    mblk_t *mp = n ? mpc_ctl_msg(buf, n) : nullptr;
    kmem_free(buf, cap);
    if (!mp) {
        if (n)
            cmn_err(CE_WARN, "%s", "");
        return;
    }
    // With no entry there is no slot to hold the reply, so a refusal goes straight back on the VCC
    // the request came in on.
    if (!e) {
        mpc_send_ctl(adapter, vcc, mp);
        return;
    }
    if (e->held) {
        freemsg(e->held);
        e->held = nullptr;
    }
    atm_vcc_t *v = e->mps_vci ? vcc_of(adapter, e->mps_vci) : nullptr;
    if (v) {
        mpc_send_ctl(adapter, v, mp);
        return;
    }
    hold(adapter, &e->held, mp, e->mps_ent);
    if (code == MPOA_CIE_OK)
        mpc_ka_start(adapter, e->lec, e->mps_idx);
}

// Finds the position of an MPS address in the LEC's list. An address not listed yields 0, which
// mpc_ka_start still checks against mps_cnt.
static int mps_index(const mpc_lec_t *r, const uint8_t *addr)
{
    for (int i = 0; i < r->mps_cnt && i < MPC_MPS_MAX; i++)
        if (memcmp(r->mps[i].atm_addr, addr, 20) == 0)
            return i;
    return 0;
}

static void mpc_cache_imp_req(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    mpc_t *c = mpc_of(adapter);
    // Both protocol addresses must be 4 bytes long and the subaddress empty, because the source
    // and destination IP addresses are read below at the fixed offsets 48 and 52.
    if (p[18] != 20 || p[19] != 0 || p[20] != 4 || p[21] != 4)
        return;
    int cie = mpoa_cie_off(p, len);
    if (cie < 0 || static_cast<size_t>(cie) + sizeof(nhrp_cie_t) > len) {
        c->short_pkts++;
        return;
    }
    const uint8_t *mps = owner_addr(vcc);
    int x = mpoa_find_ext(p, len, MPOA_EXT_DLL);
    size_t xlen = x >= 0 ? mpc_get16(p + x + 2) : 0;
    const uint8_t *xv = x >= 0 ? p + x + 4 : nullptr;
    // Byte 8 of the extension value gives the length of the DLL header and is read only if the
    // extension reaches that far; otherwise hlen is 0 and the request is refused below.
    size_t hlen = xlen > 8 ? xv[8] : 0;
    uint8_t code = MPOA_CIE_OK;
    // The order matters: the lengths are checked before the type field at bytes 12 and 13 of the
    // header is read, which is why 14 is the least accepted. The type must be IPv4, 0x0800, and a
    // tag extension must be present.
    if (x < 0 || xlen < MPOA_DLL_HDR_OFF || hlen > ECE_HDR_MAX || MPOA_DLL_HDR_OFF + hlen > xlen || hlen < 14)
        code = MPOA_CIE_BADPARAM;
    else if (mpc_get16(xv + MPOA_DLL_HDR_OFF + 12) != 0x0800)
        code = MPOA_CIE_BADHDR;
    else if (mpoa_find_ext(p, len, MPOA_EXT_TAG) < 0)
        code = MPOA_CIE_BADPARAM;
    // A fault in the request takes precedence as the refusal code. A well-formed request on a VCC
    // without an owner is refused for lack of resources.
    if (code || !mps) {
        mpc_cache_imp_resp(adapter, p, len, nullptr, code ? code : MPOA_CIE_NORES, vcc);
        return;
    }
    uint32_t cache_id = mpc_get32(xv), elan = mpc_get32(xv + 4);
    const uint8_t *hdr = xv + MPOA_DLL_HDR_OFF;
    int created = 0;
    mpc_ece_t *e = mpc_ece_find(adapter, cache_id, mps);
    if (!e) {
        e = mpc_ece_new(adapter, cache_id, mps);
        // A new entry must be bound to both the MPS and the ingress client. If either bind fails,
        // the half-made entry is removed before the refusal goes out.
        if (!e || mpc_ece_bind_mps(adapter, e, mps) != 0 || mpc_ece_bind_ing(adapter, e, p + NHRP_SRC_NBMA) != 0) {
            if (e)
                mpc_ece_remove(adapter, e);
            mpc_cache_imp_resp(adapter, p, len, nullptr, MPOA_CIE_NORES, vcc);
            return;
        }
        // Remembers that this request made the entry, so the early exits below remove a new entry
        // but leave one that existed before.
        created = 1;
    }
    const uint8_t *ci = p + cie;
    memcpy(e->dst_ip, p + 52, 4);
    memcpy(e->src_ip, p + 48, 4);
    e->prefix = ci[1];
    e->holding = e->left = mpc_get16(ci + 6);
    // A holding time of 0 withdraws the entry. One made just now goes at once; an older one has
    // left at 0, so the next ece_tick removes it.
    if (!e->holding) {
        if (created)
            mpc_ece_remove(adapter, e);
        return;
    }
    int lec = -1;
    for (int i = 0; i < MPC_LECS && lec < 0; i++) {
        const mpc_lec_t *r = &c->mpc_lec[i];
        // The header must be addressed to the LEC itself. On token ring two control bytes precede
        // the destination MAC, so the comparison starts at offset 2 there and at 0 on Ethernet.
        // The loop ends at the first match.
        const uint8_t *mac = hdr + (r->tr ? 2 : 0);
        if (r->enabled && r->lec_up && lanmux_softc[adapter].lec[i].elan_id == elan && memcmp(r->lec_mac, mac, 6) == 0)
            lec = i;
    }
    if (lec < 0) {
        if (created)
            mpc_ece_remove(adapter, e);
        mpc_cache_imp_resp(adapter, p, len, nullptr, MPOA_CIE_BADPARAM, vcc);
        return;
    }
    e->lec = static_cast<uint8_t>(lec);
    e->mps_idx = static_cast<uint8_t>(mps_index(&c->mpc_lec[lec], mps));
    e->elan_id = elan;
    e->dll_len = static_cast<uint8_t>(hlen);
    memcpy(e->dll_hdr, hdr, hlen);
    e->req_id = mpc_get32(p + 24);
    // The reply goes last because it reads the LEC, MPS index and tag from the finished entry.
    mpc_cache_imp_resp(adapter, p, len, e, MPOA_CIE_OK, vcc);
}

// Removes the ingress entries tied to the sender of the purge, then answers by turning the request
// into a reply.
static void mpc_purge_req_rx(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    if (p[18] != 20 || p[19] != 0)
        return;
    int cie = mpoa_cie_off(p, len);
    if (cie < 0 || static_cast<size_t>(cie) + sizeof(nhrp_cie_t) > len)
        return;
    const uint8_t *ci = p + cie;
    // The target address follows the 20-byte NBMA address and a subaddress whose length is in the
    // low six bits of ci[9]. It is checked to end within the packet before it is used.
    size_t tgt = static_cast<size_t>(cie) + sizeof(nhrp_cie_t) + 20 + (ci[9] & 0x3f);
    if (ci[8] != 20 || ci[10] != 4 || tgt + 4 > len)
        return;
    auto *peer = static_cast<mpc_atm_t *>(vcc->atm_ent);
    if (!peer)
        return;
    const uint8_t *target = p + tgt;
    uint8_t prefix = ci[1];
    /* removal may free the peer's slot; walk a copy of each list head chain first */
    mpc_ice_t *t = mpc_of(adapter)->ice_tbl;
    // The walk goes by table index, so removing an entry does not disturb it. peer is only
    // compared as a pointer and not dereferenced, so its slot may be freed on the way.
    for (uint32_t i = 0; i < MPC_TBL_ENTRIES; i++) {
        mpc_ice_t *e = &t[i];
        if (!e->state || (e->egr_ent != peer && e->mps_ent != peer))
            continue;
        // Prefix 0 covers all destinations, so then each entry tied to this peer goes.
        if (prefix && memcmp(e->dst_ip, target, 4) != 0)
            continue;
        mpc_ice_remove(adapter, e);
    }
    // With the N flag set the sender wants no reply, so the purge ends here.
    if (mpc_get16(p + 22) & NHRP_FLAG_N)
        return;
    mblk_t *mp = mpc_ctl_msg(p, len);
    if (!mp) {
        cmn_err(CE_WARN, "mpc_purge_req_rx: SbufAlloc failed");
        return;
    }
    uint8_t *r = mp->b_rptr + MPOA_LLC_LEN;
    // The reply is the request with another type, so the checksum has to be recomputed after that
    // change.
    r[17] = NHRP_PURGE_REPLY;
    mpoa_set_cksum(r, len);
    mpc_send_ctl(adapter, vcc, mp);
}

static void mpc_ctl_rx(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    mpc_t *c = mpc_of(adapter);
    // 28 bytes cover the fixed and common headers up to the request ID at bytes 24 to 27. Handlers
    // that read further have to check for more.
    if (len < 28) {
        c->short_pkts++;
        return;
    }
    // Summed over the whole packet, its own checksum field included, an intact packet gives 0.
    if (mpoa_cksum(p, len) != 0) {
        c->bad_cksum++;
        return;
    }
    if (mpc_get16(p + 10) != len) {
        c->short_pkts++;
        return;
    }
    if (p[16] != 1) {
        c->bad_version++;
        return;
    }
    // Tracing comes after the header checks, so damaged packets show up in the counters and not in
    // the trace.
    mpc_trace_pkt(adapter, p, len, 1);
    switch (p[17]) {
    case NHRP_PURGE_REQ:
        mpc_purge_req_rx(adapter, p, len, vcc);
        break;
    // Nothing is kept when a purge request is sent, so its reply has nothing to complete.
    case NHRP_PURGE_REPLY:
        break;
    case MPOA_CIMP_REQ:
        mpc_cache_imp_req(adapter, p, len, vcc);
        break;
    case MPOA_EPURGE_REQ:
        cmn_err(CE_NOTE, "Not implemented %d\n", p[17]);
        break;
    case MPOA_KEEPALIVE:
        mpc_keep_alive(adapter, p, len, vcc);
        break;
    case MPOA_TRIGGER:
        mpc_trigger(adapter, p, len, vcc);
        break;
    case MPOA_RES_REPLY:
        mpc_res_resp(adapter, p, len, vcc);
        break;
    default:
        // Types this client only sends, such as a resolution request, also land here.
        c->bad_type++;
        break;
    }
}

// Entered with the adapter lock held and returns with it released. The message is used up on each
// path, either freed here or handed to mpc_rx_data together with the lock.
void mpc_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mpc_t *c = mpc_of(adapter);
    // pullupmsg with -1 joins the message into one block, which the plain pointer reads below
    // depend on.
    if (!c->mpc_ready || vcc->vcc_type != VCC_MPOA || !pullupmsg(mp, -1)) {
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    // With mpc_tst at 2, received packets no longer refresh the idle count, so a VCC that only
    // receives ages out in vcc_tick.
    if (mpc_tst != 2)
        vcc->idle_cnt = MPC_IDLE_USED;
    // The first packet on an incoming VCC is reported once. This relies on rx_pkts having been
    // raised for this packet already.
    if (vcc->origin == VCC_ORIG_INCOMING && vcc->rx_pkts == 1)
        mpc_vcc_heard(adapter, vcc);
    const uint8_t *p = mp->b_rptr;
    size_t len = MBLKL(mp);
    if (len < MPOA_LLC_LEN) {
        c->short_pkts++;
    } else if (p[0] != 0xAA || p[1] != 0xAA || p[2] != 0x03) {
        c->bad_llc++;
    } else if (memcmp(p, mpoa_llc_tag, MPOA_LLC_LEN) == 0) {
        mpc_rx_data(adapter, mp, vcc); /* releases the lock */
        return;
    } else if (memcmp(p, mpoa_llc_ctl, MPOA_LLC_LEN) == 0) {
        mpc_ctl_rx(adapter, p + MPOA_LLC_LEN, len - MPOA_LLC_LEN, vcc);
    }
    mutex_exit(&sc->lock);
    freemsg(mp);
}

/* ---- print-out ---- */

static const char *title(uint8_t type)
{
    // Each string is a format with one %c for the direction, R or T. A type without a title is not
    // printed at all.
    switch (type) {
    case NHRP_PURGE_REQ:
        return " --------- %cx: NHRP Purge Request ---------\n";
    case MPOA_CIMP_REQ:
        return " --------- %cx: MPOA Cache Imposition Request ---------\n";
    case MPOA_CIMP_REPLY:
        return " --------- %cx: MPOA Cache Imposition Reply ---------\n";
    case MPOA_EPURGE_REQ:
        return " --------- %cx: MPOA Egress Purge Request ---------\n";
    case MPOA_EPURGE_REP:
        return " --------- %cx: MPOA Egress Purge Reply ---------\n";
    case MPOA_KEEPALIVE:
        return " --------- %cx: MPOA Keep-Alive ---------\n";
    case MPOA_TRIGGER:
        return " --------- %cx: MPOA Trigger ---------\n";
    case MPOA_RES_REQ:
        return " --------- %cx: MPOA Resolution Request ---------\n";
    case MPOA_RES_REPLY:
        return " --------- %cx: MPOA Resolution Reply ---------\n";
    default:
        return nullptr;
    }
}

static void print_ip(const uint8_t *ip) { cmn_err(CE_CONT, "%03d.%03d.%03d.%03d\n", ip[0], ip[1], ip[2], ip[3]); }

static int bad(void)
{
    cmn_err(CE_CONT, "\n ** Bad Frame **\n");
    return -1;
}

// Prints the headers, then the CIEs, then the extensions, checking each variable part against the
// packet length before reading it.
void mpc_display_ctrl_pkt(const uint8_t *p, size_t len, int rx)
{
    const char *t = len >= 28 ? title(p[17]) : nullptr;
    if (!t)
        return;
    cmn_err(CE_CONT, t, rx ? 'R' : 'T');
    cmn_err(CE_CONT, "Fixed Header:\n");
    cmn_err(CE_CONT, "  %04x  ", mpc_get16(p));
    cmn_err(CE_CONT, "  %04x\n", mpc_get16(p + 2));
    cmn_err(CE_CONT, "    %08x\n", mpc_get32(p + 4));
    cmn_err(CE_CONT, " %02x ", p[9]);
    cmn_err(CE_CONT, "  %04x  ", mpc_get16(p + 10));
    cmn_err(CE_CONT, "  %04x  ", mpc_get16(p + 12));
    cmn_err(CE_CONT, "  %04x\n", mpc_get16(p + 14));
    cmn_err(CE_CONT, " %02x ", p[16]);
    cmn_err(CE_CONT, " %02x ", p[17]);
    cmn_err(CE_CONT, " %02x ", p[18]);
    cmn_err(CE_CONT, " %02x\n", p[19]);
    cmn_err(CE_CONT, "\nCommon Header:\n");
    cmn_err(CE_CONT, " %02x ", p[20]);
    cmn_err(CE_CONT, " %02x\n", p[21]);
    cmn_err(CE_CONT, "  %04x\n", mpc_get16(p + 22));
    cmn_err(CE_CONT, "    %08x\n", mpc_get32(p + 24));
    size_t off = NHRP_SRC_NBMA;
    size_t nb = p[18] & 0x3f;
    // The four address lengths are checked together before any address is printed. Lengths of 20,
    // 0, 4 and 4 need 28 bytes from NHRP_SRC_NBMA on.
    if (off + nb + (p[19] & 0x3f) + p[20] + p[21] > len) {
        bad();
        return;
    }
    if (nb == 20 && le_atmaddrstring)
        cmn_err(CE_CONT, "%s\n", le_atmaddrstring(p + off));
    off += nb + (p[19] & 0x3f);
    if (p[20] == 4)
        print_ip(p + off);
    off += p[20];
    if (p[21] == 4)
        print_ip(p + off);
    off += p[21];
    size_t ext = mpc_get16(p + 14);
    // The CIEs end where the extensions begin. An extension offset that lies before this point or
    // beyond the packet is not used, and the CIEs may then run to the end of the packet.
    size_t end = ext >= off && ext <= len ? ext : len;
    while (off + sizeof(nhrp_cie_t) <= end) {
        const uint8_t *ci = p + off;
        cmn_err(CE_CONT, "\nClient I E:\n");
        cmn_err(CE_CONT, " %02x ", ci[0]);
        cmn_err(CE_CONT, " %02x\n", ci[1]);
        cmn_err(CE_CONT, "  %04x  ", mpc_get16(ci + 4));
        cmn_err(CE_CONT, "  %04x\n", mpc_get16(ci + 6));
        cmn_err(CE_CONT, " %02x ", ci[8]);
        cmn_err(CE_CONT, " %02x ", ci[9]);
        cmn_err(CE_CONT, " %02x ", ci[10]);
        cmn_err(CE_CONT, " %02x\n", ci[11]);
        size_t n = sizeof(nhrp_cie_t) + (ci[8] & 0x3f) + (ci[9] & 0x3f) + ci[10];
        if (off + n > end) {
            bad();
            return;
        }
        if ((ci[8] & 0x3f) == 20 && le_atmaddrstring)
            cmn_err(CE_CONT, "%s\n", le_atmaddrstring(ci + sizeof(nhrp_cie_t)));
        // The protocol address is the last part of the CIE, so its 4 bytes are found by counting
        // back from the end.
        if (ci[10] == 4)
            print_ip(ci + n - 4);
        off += n;
    }
    if (ext < 20 || ext >= len)
        return;
    cmn_err(CE_CONT, "\nExtensions:\n");
    // Each round moves on by at least the 4 bytes of type and length, so the loop ends even with
    // empty extensions. The value is cut to 30 bytes in print, but the step uses its full length.
    for (off = ext; off + 4 <= len;) {
        size_t el = mpc_get16(p + off + 2);
        cmn_err(CE_CONT, "  Type %04x  Len %04x  Val ", mpc_get16(p + off), static_cast<unsigned>(el));
        if (off + 4 + el > len) {
            bad();
            return;
        }
        for (size_t i = 0; i < el && i < 30; i++)
            cmn_err(CE_CONT, "%02x", p[off + 4 + i]);
        cmn_err(CE_CONT, el > 30 ? "...\n" : "\n");
        if (mpc_get16(p + off) == NHRP_EXT_END)
            break;
        off += 4 + el;
    }
}
