/*
 * The LEC's control frames: CONFIGURE, JOIN, REGISTER, LE_ARP, NARP and FLUSH
 * requests and responses, READY frames and the TLVs a version-2 LEC adds.
 * Under the adapter lock; each frame goes to the adapter on one VCI.
 */
#include "lec.h"

// Low bytes of the TLV codes in sending order, one table per kind of frame. The loops below assume
// exactly three entries, and a frame must be sized and filled with the same table.
static const uint8_t tlv_order_cfg[] = {0x2C, 0x11, 0x10};
static const uint8_t tlv_order_join[] = {0x2C, 0x11, 0x2D};
static const uint8_t tlv_order_other[] = {0x2B, 0x13, 0x2A};

// Writes the high byte first whatever the host order, so 0x1234 becomes 12 34. Writing single
// bytes also allows unaligned targets, which TLVs of odd length produce.
static void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

static void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

/* value length of a TLV code, -1 when its source field is not set */
static int tlv_len(const lec_t *l, int code)
{
    switch (code) {
    // Length 0 is a valid result: this TLV is a bare flag of 5 bytes without a value. Callers must
    // test for a negative length, not for zero.
    case 0x2C:
        return l->x5_adjust ? 0 : -1;
    case 0x11:
        return l->l3_addr_len ? static_cast<int>(l->l3_addr_len) : -1;
    case 0x10:
        // Any nonzero byte among the first four marks the fragment as present, and then all 255
        // bytes are sent.
        return (l->config_frag[0] | l->config_frag[1] | l->config_frag[2] | l->config_frag[3]) ? 255 : -1;
    case 0x2D:
        // A first byte of zero counts as no address; the other 19 bytes are not looked at.
        return l->preferred_les[0] ? 20 : -1;
    case 0x2B:
        return l->llc_mux_addr[0] ? 20 : -1;
    case 0x13:
        return l->service_category ? 2 : -1;
    case 0x2A:
        return l->mpoa_tlv_len ? static_cast<int>(l->mpoa_tlv_len) : -1;
    default:
        return -1;
    }
}

// Writes one TLV at pos as a 4-byte type, a 1-byte length and the value, and returns the bytes
// used. It does not check whether the field is set or whether the room suffices; within this code
// tlv_len and tlv_room settle both beforehand. The lengths here must match those of tlv_len, or a
// frame is overrun.
int add_tlv(int adapter, int lec, uint32_t type, uint8_t *pos)
{
    const lec_t *l = &lanmux_softc[adapter].lec[lec];
    const uint8_t *val;
    uint8_t sc[2];
    int len;
    switch (type) {
    case LE_TLV_BASE | 0x2C:
        val = nullptr;
        len = 0;
        break;
    case LE_TLV_BASE | 0x11:
        val = l->l3_addr;
        len = static_cast<int>(l->l3_addr_len);
        break;
    case LE_TLV_BASE | 0x10:
        val = l->config_frag;
        len = 255;
        break;
    case LE_TLV_BASE | 0x2D:
        val = l->preferred_les;
        len = 20;
        break;
    case LE_TLV_BASE | 0x2B:
        val = l->llc_mux_addr;
        len = 20;
        break;
    case LE_TLV_BASE | 0x13:
        // The category is put in network order in a local buffer, which lives long enough because
        // the value is copied out before the return.
        put16(sc, l->service_category);
        val = sc;
        len = 2;
        break;
    case LE_TLV_BASE | 0x2A:
        val = l->mpoa_tlv_value;
        len = static_cast<int>(l->mpoa_tlv_len);
        break;
    default:
        cmn_err(CE_NOTE, "LEC%d: Unknown TLV type %x", lec, type);
        // Returning 0 leaves the caller's write position where it was.
        return 0;
    }
    put32(pos, type);
    pos[4] = static_cast<uint8_t>(len);
    // Skipped for the bare flag, whose val is null.
    if (len)
        memcpy(pos + 5, val, static_cast<size_t>(len));
    return 5 + len;
}

/* room for the TLVs of one kind of frame: sized for every set field, also on a V1 LEC */
static int tlv_room(const lec_t *l, const uint8_t *order)
{
    // With 0x2C set and a 20-byte layer 3 address, the sum for the first two codes is 5 + 25 = 30.
    // On a V1 LEC put_tlvs writes nothing there, so these bytes go out as the zeros of
    // frame_alloc.
    int n = 0;
    for (int i = 0; i < 3; i++) {
        int len = tlv_len(l, order[i]);
        if (len >= 0)
            n += 5 + len;
    }
    return n;
}

// Fills the space that tlv_room reserved, so both need the same order table and unchanged LEC
// fields in between. It has to run after the header is in place, since it writes the TLV count
// into it.
static void put_tlvs(int adapter, int lec, uint8_t *frame, const uint8_t *order)
{
    const lec_t *l = &lanmux_softc[adapter].lec[lec];
    auto *h = reinterpret_cast<le_control_pkt_t *>(frame);
    // Needed for responses, whose header is copied from the request and still carries the TLV
    // count of the sender.
    h->num_tlvs = 0;
    if (!l->v2_capable)
        return;
    uint8_t *p = frame + LE_CTL_HDR;
    for (int i = 0; i < 3; i++) {
        if (tlv_len(l, order[i]) < 0)
            continue;
        p += add_tlv(adapter, lec, LE_TLV_BASE | order[i], p);
        h->num_tlvs++;
    }
}

// Returns a block with LE_HEADROOM bytes free in front of the data and the write pointer already
// at the full length. Callers fill fields in place and do not move the pointers.
static mblk_t *frame_alloc(int len)
{
    mblk_t *mp = allocb(static_cast<size_t>(LE_HEADROOM + len), BPRI_MED);
    if (!mp)
        return nullptr;
    mp->b_rptr += LE_HEADROOM;
    // allocb does not clear memory. The builders below rely on this for all header fields they do
    // not set.
    memset(mp->b_rptr, 0, static_cast<size_t>(len));
    mp->b_wptr = mp->b_rptr + len;
    return mp;
}

// A null mac still sets the tag but leaves the address bytes as they are, which is zero in a fresh
// frame. lec_narp_req uses this for its source.
static void put_dest_mac(le_lan_dest_t *d, const uint8_t *mac)
{
    le_put16(&d->tag, LE_LD_MAC);
    if (mac)
        memcpy(d->addr, mac, 6);
}

/* request header; takes a transaction id */
static le_control_pkt_t *req_hdr(lec_t *l, uint8_t *frame, int opcode)
{
    auto *h = reinterpret_cast<le_control_pkt_t *>(frame);
    h->marker = swaps(LE_MARKER);
    h->protocol = 1;
    h->version = 1;
    h->req_type = LE_REQUEST;
    h->req_opcode = static_cast<uint8_t>(opcode);
    // Taking the id advances the counter, so consecutive requests of one LEC carry different ids.
    // The adapter lock keeps two senders from drawing the same one.
    h->trans_id = swapl(l->trans_id++);
    return h;
}

/* counts, traces and sends one frame; the trace dumps the frame as sent */
static void lec_send(int adapter, int lec, uint32_t vci, mblk_t *mp, uint32_t bit, int ready)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    lec_t *l = &sc->lec[lec];
    // Tracing comes before the transmit call because the block is handed over there; nothing here
    // touches mp afterwards.
    if (l->trace_flags & bit) {
        if (ready)
            le_dump_ready_pkt(mp->b_rptr, MBLKL(mp), 0);
        else
            le_dump_control_pkt(mp->b_rptr, MBLKL(mp), 0);
    }
    // The lookup serves only the packet counter. A VCI without a VCC entry is still passed to the
    // adapter.
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (v)
        v->tx_pkts++;
    lec_mib_count(adapter, lec, LEC_MIB_CTL_OUT);
    aal_tx_raw_pkt(adapter, vci, mp);
}

// Shared report for a failed frame_alloc. The format must take two integers, adapter then LEC.
// Requests pass counted as 1 to bump noxmtbuf, while the two response builders pass 0.
static void nobuf(int adapter, int lec, const char *fmt, int warn, int counted)
{
    if (counted)
        lanmux_softc[adapter].noxmtbuf[lec]++;
    cmn_err(warn ? CE_WARN : CE_NOTE, fmt, adapter, lec);
}

// Builds both frames, as they differ only in TLV table, flags, trace bit and VCI. Without a buffer
// the LEC is terminated and not left waiting for an answer to a frame that was not sent.
static void cfg_or_join(int adapter, int lec, int opcode)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    const uint8_t *order = opcode == LE_CONFIG ? tlv_order_cfg : tlv_order_join;
    mblk_t *mp = frame_alloc(LE_CTL_HDR + tlv_room(l, order));
    if (!mp) {
        nobuf(adapter, lec,
              opcode == LE_CONFIG ? "LEC%d-%d: can't get buf for CONFIG.req" : "LEC%d-%d: can't get buf for JOIN.req",
              opcode == LE_CONFIG, 1);
        lec_terminate(adapter, lec);
        return;
    }
    le_control_pkt_t *h = req_hdr(l, mp->b_rptr, opcode);
    uint16_t flags = l->v2_capable ? LE_FL_V2_CAPABLE : 0;
    // These three flags belong to JOIN alone; CONFIGURE carries at most the V2 flag.
    if (opcode == LE_JOIN) {
        if (l->selective_mcast)
            flags |= LE_FL_SEL_MCAST;
        if (l->explorer_exclude)
            flags |= LE_FL_EXCLUDE_EXPLORER;
        if (l->proxy)
            flags |= LE_FL_PROXY;
    }
    h->flags = swaps(flags);
    put_dest_mac(&h->sa, l->mac_addr);
    memcpy(h->src_atm_addr, l->atm_addr, 20);
    h->lan_type = l->lan_type;
    h->max_frame_size = l->frame_size;
    // Copies the name without a terminator and at most 32 bytes. For "lab1" the loop ends with n =
    // 4, which becomes elan_name_size; an empty name gives 0.
    int n = 0;
    for (; n < 32 && l->elan_name[n]; n++)
        h->elan_name[n] = l->elan_name[n];
    h->elan_name_size = static_cast<uint8_t>(n);
    put_tlvs(adapter, lec, mp->b_rptr, order);
    // CONFIGURE goes out on the VCI of the configuration server, JOIN on the control direct VCI,
    // so each must be set up before its request is made.
    if (opcode == LE_CONFIG)
        lec_send(adapter, lec, l->lecs_vci, mp, 0x1, 0);
    else
        lec_send(adapter, lec, l->ctl_direct_vci, mp, 0x2, 0);
}

void lec_config_req(int adapter, int lec) { cfg_or_join(adapter, lec, LE_CONFIG); }

void lec_join_req(int adapter, int lec) { cfg_or_join(adapter, lec, LE_JOIN); }

// Registers the given mac, which may differ from the LEC's own address, under the ATM address of
// the LEC. As with JOIN, a missing buffer terminates the LEC, and the caller must expect that
// state change.
void lec_register_req(int adapter, int lec, const uint8_t *mac)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    mblk_t *mp = frame_alloc(LE_CTL_HDR + tlv_room(l, tlv_order_other));
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't get buf for REGISTER.req", 0, 1);
        lec_terminate(adapter, lec);
        return;
    }
    le_control_pkt_t *h = req_hdr(l, mp->b_rptr, LE_REGISTER);
    h->lecid = swaps(l->lecid);
    put_dest_mac(&h->sa, mac);
    memcpy(h->src_atm_addr, l->atm_addr, 20);
    put_tlvs(adapter, lec, mp->b_rptr, tlv_order_other);
    lec_send(adapter, lec, l->ctl_direct_vci, mp, 0x80, 0);
}

/* target LAN destination of an LE_ARP or NARP request */
static void put_target(const lec_t *l, le_lan_dest_t *da, const uint8_t *target)
{
    // In READY state on LAN type 2, a set top bit in the first byte marks a route and not a MAC
    // address. The whole first byte is cleared, so C2 00 00 00 12 30 is sent as 00 00 00 00 12 30
    // with the route tag. In other cases the six bytes go out unchanged as a MAC.
    if (l->state == LEC_READY && l->lan_type == 2 && (target[0] & 0x80)) {
        le_put16(&da->tag, LE_LD_ROUTE);
        memcpy(da->addr, target, 6);
        da->addr[0] = 0;
        return;
    }
    put_dest_mac(da, target);
}

// Asks for the ATM address behind target. A missing buffer only loses this one request: the LEC
// stays up, and neither a transaction id nor the ARP counter is used up.
void lec_arp_req_req(int adapter, int lec, const uint8_t *target)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    mblk_t *mp = frame_alloc(LE_CTL_HDR + tlv_room(l, tlv_order_other));
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't alloc buf for ARP.req", 1, 1);
        return;
    }
    le_control_pkt_t *h = req_hdr(l, mp->b_rptr, LE_ARP);
    h->lecid = swaps(l->lecid);
    put_dest_mac(&h->sa, l->mac_addr);
    put_target(l, &h->da, target);
    memcpy(h->src_atm_addr, l->atm_addr, 20);
    put_tlvs(adapter, lec, mp->b_rptr, tlv_order_other);
    lec_mib_count(adapter, lec, LEC_MIB_ARP_REQ_OUT);
    lec_send(adapter, lec, l->ctl_direct_vci, mp, 0x8, 0);
}

// Answers an LE_ARP request with the LEC's own ATM address. The caller decides that an answer is
// due, and req must hold at least LE_CTL_HDR bytes.
void lec_arp_req_ind(int adapter, int lec, const uint8_t *req)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    // Counted before the allocation, so a request that gets no answer for lack of a buffer still
    // shows as received.
    lec_mib_count(adapter, lec, LEC_MIB_ARP_REQ_IN);
    mblk_t *mp = frame_alloc(LE_CTL_HDR + tlv_room(l, tlv_order_other));
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't alloc buf for ARP.resp", 1, 0);
        return;
    }
    // Copying the request header keeps the transaction id, LEC id and source fields of the
    // requester, by which it can match the answer. Only the type, target ATM address and TLV count
    // are then replaced.
    memcpy(mp->b_rptr, req, LE_CTL_HDR);
    auto *h = reinterpret_cast<le_control_pkt_t *>(mp->b_rptr);
    h->req_type = LE_RESPONSE;
    memcpy(h->targ_atm_addr, l->atm_addr, 20);
    put_tlvs(adapter, lec, mp->b_rptr, tlv_order_other);
    lec_mib_count(adapter, lec, LEC_MIB_ARP_REPLY_OUT);
    lec_send(adapter, lec, l->ctl_direct_vci, mp, 0x8, 0);
}

// Announces the given ATM address for target. Unlike LE_ARP it goes out on the multicast send VCI
// and leaves both source addresses zero, though it is counted in the same ARP request counter.
void lec_narp_req(int adapter, int lec, const uint8_t *target, const uint8_t *atm)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    mblk_t *mp = frame_alloc(LE_CTL_HDR + tlv_room(l, tlv_order_other));
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't alloc buf for LE_NARP.req", 1, 1);
        return;
    }
    le_control_pkt_t *h = req_hdr(l, mp->b_rptr, LE_NARP);
    h->lecid = swaps(l->lecid);
    put_dest_mac(&h->sa, nullptr);
    put_target(l, &h->da, target);
    memcpy(h->targ_atm_addr, atm, 20);
    put_tlvs(adapter, lec, mp->b_rptr, tlv_order_other);
    lec_mib_count(adapter, lec, LEC_MIB_ARP_REQ_OUT);
    lec_send(adapter, lec, l->mcast_send_vci, mp, 0x20, 0);
}

// Sends a flush for the destination in ae over the multicast send VCI. The header is filled by
// hand because req_hdr would draw a second transaction id. A flush has no TLVs, so the frame is
// exactly LE_CTL_HDR long.
void lec_flush_req_req(int adapter, int lec, const lec_atm_t *ae)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    uint32_t tid = l->trans_id++; /* used up even when no buffer comes */
    mblk_t *mp = frame_alloc(LE_CTL_HDR);
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't alloc buf for FLUSH.req", 1, 1);
        return;
    }
    auto *h = reinterpret_cast<le_control_pkt_t *>(mp->b_rptr);
    h->marker = swaps(LE_MARKER);
    h->protocol = 1;
    h->version = 1;
    h->req_type = LE_REQUEST;
    h->req_opcode = LE_FLUSH;
    h->trans_id = swapl(tid);
    h->lecid = swaps(l->lecid);
    memcpy(h->src_atm_addr, l->atm_addr, 20);
    memcpy(h->targ_atm_addr, ae->atm_addr, 20);
    lec_send(adapter, lec, l->mcast_send_vci, mp, 0x10, 0);
}

// Echoes the request header with just the type changed, so the addresses and the transaction id
// return as they came. The answer takes the control direct VCI, not the multicast path used for
// sending requests.
void lec_flush_req_ind(int adapter, int lec, const uint8_t *req)
{
    lec_t *l = &lanmux_softc[adapter].lec[lec];
    mblk_t *mp = frame_alloc(LE_CTL_HDR);
    if (!mp) {
        nobuf(adapter, lec, "LEC%d-%d: can't alloc buf for FLUSH.resp", 1, 0);
        return;
    }
    memcpy(mp->b_rptr, req, LE_CTL_HDR);
    reinterpret_cast<le_control_pkt_t *>(mp->b_rptr)->req_type = LE_RESPONSE;
    lec_send(adapter, lec, l->ctl_direct_vci, mp, 0x10, 0);
}

// READY frames are 6 bytes long, too short for the control header, so they are written byte by
// byte. For the same reason the last argument of lec_send selects the separate dump routine.
static void ready_frame(int adapter, int lec, uint32_t vci, int type, const char *fail)
{
    mblk_t *mp = frame_alloc(6);
    if (!mp) {
        nobuf(adapter, lec, fail, 1, 1);
        return;
    }
    // No swaps here, unlike in req_hdr: put16 already writes in network order, and swapping as
    // well would reverse the marker on a little-endian host.
    put16(mp->b_rptr, LE_MARKER);
    mp->b_rptr[2] = 1;
    mp->b_rptr[3] = 1;
    mp->b_rptr[4] = static_cast<uint8_t>(type);
    mp->b_rptr[5] = LE_READY;
    lec_send(adapter, lec, vci, mp, 0x4, 1);
}

// Type 1 marks the indication and type 0 the query below; the rest of the two frames is identical.
// The VCI comes from the caller, as READY frames travel on the connection they are about.
void lec_ready_ind_req(int adapter, int lec, uint32_t vci)
{
    ready_frame(adapter, lec, vci, 1, "LEC%d-%d: can't alloc buf for READY_IND");
}

void lec_ready_query_req(int adapter, int lec, uint32_t vci)
{
    ready_frame(adapter, lec, vci, 0, "LEC%d-%d: can't alloc buf for READY_QUERY");
}
