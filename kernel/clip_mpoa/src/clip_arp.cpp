/*
 * ATMARP and InATMARP of the Classical IP interface: the packet's wire and
 * fixed forms with their checks, the client's requests to its server, the
 * answers of both roles, the one routine that applies an answer, and the
 * server-connection and InATMARP timers. All under the adapter lock.
 */
#include <stdio.h>

#include "clip.h"

// Moves address-resolution packets between the wire and the interface's IP and ATM entries. A
// received message is flattened, unpacked and checked by clip_ARP_rx, then dispatched by
// operation: requests are turned round and sent back, while usable replies end in ipmac_arp_resp,
// which advances the IP entry, asks for a call or sends the packet it held. Outgoing requests run
// from arp_build through arp_send to clip_ARP_pack. A flag in the VCC's origin field records that
// a request is outstanding there; replies and NAKs clear it, and the InATMARP timer repeats
// requests while its flag stands.
static const uint8_t arp_llc[LANE_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06};
// Room for four ATM fields of at most 20 bytes and two IP fields of at most 4, the limits
// arp_check enforces before anything is packed.
#define ARP_WIRE_MAX (ATMARP_HDR_LEN + 20 * 4 + 4 * 2)

// Prints 16 bytes a line. Numbers are first padded with blanks and groups marked with dots, then
// one pass turns blanks into zeros and dots into blanks: the bytes 0a 05 become ". a 5" and then "
// 0a05". A full line needs about 50 characters of the 96.
void clip_dump(const char *title, const uint8_t *data, int len)
{
    cmn_err(CE_NOTE, "**** %s  Length(%d) ****", title, len);
    for (int off = 0; off < len; off += 16) {
        char line[96];
        // Only the low 32 bits of the address are shown; they serve to tell the lines apart.
        int n = snprintf(line, sizeof(line), "0x%8x:", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data + off)));
        for (int i = 0; i < 16 && off + i < len; i++)
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), i % 2 ? "%2x" : ".%2x", data[off + i]);
        for (char *p = line; *p; p++)
            *p = *p == ' ' ? '0' : (*p == '.' ? ' ' : *p);
        cmn_err(CE_NOTE, "%s", line);
    }
    cmn_err(CE_NOTE, " ");
}

/* the checks both directions make; rx 1 for a received packet (stricter lengths) */
static int arp_check(const atmarp_pkt_t *a, const char *pfx, int rx)
{
    // A length byte carries a type bit beside the length, so both are looked at separately below.
    int shl = a->shtl & ATMARP_LEN_MASK, ssl = a->sstl & ATMARP_LEN_MASK;
    int thl = a->thtl & ATMARP_LEN_MASK, tsl = a->tstl & ATMARP_LEN_MASK;
    unsigned op = swaps(a->op);
    if ((a->shtl & ATMARP_E164) && shl) {
        cmn_err(CE_WARN, "%sar$shtl is E.164 Type 0x%x", pfx, a->shtl);
        return -1;
    }
    // Tests the whole byte, so a type bit with length 0, which the test above lets by, is refused
    // here. What remains is an empty field or exactly 20 bytes.
    if (a->shtl && shl != 20) {
        cmn_err(CE_WARN, "%sar$shtl - %d need ATM size", pfx, shl);
        return -1;
    }
    // Only a warning: a subaddress of another type still passes as long as its length fits. The
    // type bit with length 0 is the normal "no subaddress" form that arp_build writes.
    if (a->sstl != 0 && a->sstl != ATMARP_E164)
        cmn_err(CE_WARN, rx ? "%sar$sstl - 0x%x Needs E.164 Type" : "%sar$sstl - 0x%x Need E.164 Type", pfx, a->sstl);
    if (ssl > 20 || tsl > 20) { /* the fixed form has 20 bytes for each */
        cmn_err(CE_WARN, "%ssubaddress length %d", pfx, ssl > 20 ? ssl : tsl);
        return -1;
    }
    // Accepts two ranges, up to ARP_REPLY and from INARP_REQUEST to ARP_NAK. There is no lower
    // bound; clip_ARP_rx ignores an operation it has no case for.
    if (op > ARP_REPLY && (op < INARP_REQUEST || op > ARP_NAK)) {
        cmn_err(CE_WARN, "%sInvalid operation code 0x%x", pfx, op);
        return -1;
    }
    if (a->spln != 0 && a->spln != 4) {
        cmn_err(CE_WARN, "%sar$spln - %d", pfx, a->spln);
        return -1;
    }
    if ((a->thtl & ATMARP_E164) && thl) {
        cmn_err(CE_WARN, "%sar$thtl is E.164 Type", pfx);
        return -1;
    }
    if (thl != 0 && thl != 20) {
        cmn_err(CE_WARN, "%sar$thtl - %d need ATM size", pfx, thl);
        // A short target address, say 8 bytes, is refused on receipt but only warned about when
        // sending. More than 20 is refused both ways, because tha holds no more.
        if (rx || thl > 20)
            return -1;
    }
    if (a->tstl != 0 && a->tstl != ATMARP_E164)
        cmn_err(CE_WARN, "%sar$tstl - 0x%x Needs E.164 Type", pfx, a->tstl);
    if (a->tpln != 0 && a->tpln != 4) {
        cmn_err(CE_WARN, "%sar$tpln - %d", pfx, a->tpln);
        return -1;
    }
    return 0;
}

// Fills the fixed form from len bytes at p; returns 0, or -1 with out possibly half filled.
// Clearing out first makes absent fields read as zeros. Multi-byte header fields stay in network
// order, hence the swaps() at their users.
int clip_ARP_unpack(const uint8_t *p, size_t len, atmarp_pkt_t *out)
{
    static const char pfx[] = "clip_ARP_to_local: ";
    *out = atmarp_pkt_t{};
    if (len < ATMARP_HDR_LEN) {
        cmn_err(CE_WARN, "%spacket of %d bytes", pfx, static_cast<int>(len));
        return -1;
    }
    memcpy(out, p, ATMARP_HDR_LEN);
    // Has to come before the copies: it bounds the lengths that the memcpy calls below use on
    // fixed-size fields.
    if (arp_check(out, pfx, 1) != 0)
        return -1;
    // Wire order: sender's ATM address, subaddress and IP address, then the same three of the
    // target. clip_ARP_pack must list them identically.
    uint8_t *dst[6] = {out->sha, out->ssa, out->spa, out->tha, out->tsa, out->tpa};
    int lens[6] = {out->shtl & ATMARP_LEN_MASK, out->sstl & ATMARP_LEN_MASK, out->spln,
                   out->thtl & ATMARP_LEN_MASK, out->tstl & ATMARP_LEN_MASK, out->tpln};
    size_t off = ATMARP_HDR_LEN;
    for (int i = 0; i < 6; i++) {
        // The subtraction cannot wrap, as len covers the header and off grows only by lengths
        // already found to fit. Bytes left over after the last field are ignored.
        if (len - off < static_cast<size_t>(lens[i])) {
            cmn_err(CE_WARN, "%spacket of %d bytes shorter than its fields", pfx, static_cast<int>(len));
            return -1;
        }
        memcpy(dst[i], p + off, static_cast<size_t>(lens[i]));
        off += static_cast<size_t>(lens[i]);
    }
    return 0;
}

// Returns the bytes written, or 0 for a packet that fails the checks or does not fit. Zero is
// unambiguous because a success contains at least the header. An ARP request adds 20 + 4 + 4 = 28
// bytes to it, an InATMARP request 20 + 4 + 20 = 44.
size_t clip_ARP_pack(const atmarp_pkt_t *a, uint8_t *out, size_t room)
{
    if (arp_check(a, "clip_local_to_ARP: ", 0) != 0)
        return 0;
    const uint8_t *src[6] = {a->sha, a->ssa, a->spa, a->tha, a->tsa, a->tpa};
    int lens[6] = {a->shtl & ATMARP_LEN_MASK, a->sstl & ATMARP_LEN_MASK, a->spln,
                   a->thtl & ATMARP_LEN_MASK, a->tstl & ATMARP_LEN_MASK, a->tpln};
    if (room < ATMARP_HDR_LEN)
        return 0;
    memcpy(out, a, ATMARP_HDR_LEN);
    size_t off = ATMARP_HDR_LEN;
    for (int i = 0; i < 6; i++) {
        if (room - off < static_cast<size_t>(lens[i]))
            return 0;
        memcpy(out + off, src[i], static_cast<size_t>(lens[i]));
        off += static_cast<size_t>(lens[i]);
    }
    return off;
}

/* packs and sends on v (LLC/SNAP first on an LLC VCC); the VCC's count and arp_tx +1; -1 when packing fails */
static int arp_send(int adapter, atm_vcc_t *v, const atmarp_pkt_t *a)
{
    uint8_t wire[ARP_WIRE_MAX];
    size_t n = clip_ARP_pack(a, wire, sizeof(wire));
    if (!n)
        return -1;
    int llc = v->vcc_type == VC_1577_LLC || v->vcc_type == VC_1577_PVC_LLC;
    mblk_t *mp = allocb(32 + LANE_LLC_LEN + n, BPRI_MED);
    // No memory gives the same -1 as a packing failure, and in both cases nothing has been counted
    // or sent.
    if (!mp)
        return -1;
    mp->b_rptr += 32; /* head room for the adapter header */
    mp->b_wptr = mp->b_rptr;
    if (llc) {
        memcpy(mp->b_wptr, arp_llc, LANE_LLC_LEN);
        mp->b_wptr += LANE_LLC_LEN;
    }
    memcpy(mp->b_wptr, wire, n);
    mp->b_wptr += n;
    v->tx_pkts++;
    CSTAT(adapter, CS_ARP_TX)++;
    // The message is handed over here and must not be touched afterwards, so the counting is done
    // before.
    aal_tx_raw_pkt(adapter, v->vci, mp);
    return 0;
}

// Fills in all but the address that the caller knows. An InATMARP request knows the target's ATM
// address and asks for its IP address, so tpln is 0 and the caller sets tha; otherwise the IP
// address is known, thtl is 0 and the caller sets tpa.
static void arp_build(int adapter, atmarp_pkt_t *a, int op)
{
    clip_t *c = clip_of(adapter);
    *a = atmarp_pkt_t{};
    a->hrd = swaps(ATMARP_HRD);
    a->pro = swaps(0x0800);
    a->shtl = 20;
    a->sstl = ATMARP_E164;
    a->op = swaps(static_cast<uint16_t>(op));
    a->spln = 4;
    a->tstl = ATMARP_E164;
    memcpy(a->sha, c->atm_addr, 20);
    clip_ip_bytes(c->own_ip, a->spa);
    if (op == INARP_REQUEST) {
        a->thtl = 20;
        a->tpln = 0;
    } else {
        a->thtl = 0;
        a->tpln = 4;
    }
}

// VCIs below 32 are reserved in ATM and carry no IP traffic. The upper bound is inclusive, as in
// the loop of inarp_work.
static int vci_in_range(int adapter, uint32_t vci) { return vci >= 32 && vci <= atm_vcc_walk_max(adapter); }

static void vcc_clear_flags(int adapter, uint32_t vci, uint16_t bits)
{
    atm_vcc_t *v = vci_in_range(adapter, vci) ? atm_vcc_findhash(adapter, vci) : nullptr;
    if (v)
        v->origin = static_cast<uint16_t>(v->origin & ~bits);
}

// Applies a resolved address to the IP entry for key, depending on its state. Permanent entries
// and unknown keys are left alone. The lock may be dropped inside clip_conn_req, so callers should
// not rely on entry pointers they held before the call.
void ipmac_arp_resp(int adapter, const uint8_t *key, const uint8_t *atm_addr)
{
    clip_t *c = clip_of(adapter);
    ipmac_t *m = ipmac_find(adapter, key);
    if (!m || (m->flags & IPMAC_PVC))
        return;
    CSTAT(adapter, CS_ARP_RESP)++;
    switch (m->state) {
    // An entry in use keeps its ATM address even if the answer names another one.
    case IPMAC_ACTIVE:
        return;
    // The answer only confirms the entry and restarts its lifetime; atm_addr is not looked at.
    case IPMAC_VERIFY:
        m->state = IPMAC_ACTIVE;
        m->minutes = c->arp_timeout;
        return;
    case IPMAC_WAITVCC:
        m->stamp = clip_now();
        /* fall through */
    case IPMAC_ARPRESP:
    case IPMAC_INARP_R: {
        clip_atm_t *a;
        // Returns 0 for failure and 2 for an entry just created; the branches below depend on the
        // difference.
        int r = clip_atm_findnew(adapter, atm_addr, &a);
        if (!r)
            return;
        m->atm_ptr = a;
        m->minutes = c->arp_timeout;
        if (a->vcc) {
            m->state = IPMAC_ACTIVE;
            if (m->held) {
                // The pointer is cleared before sending, so the entry never refers to a message
                // already handed on.
                mblk_t *p = m->held;
                m->held = nullptr;
                clip_send_on(adapter, a->vcc, p);
            }
        } else if (r == 2) {
            // Set before the call is requested: clip_conn_req drops the lock, and the confirm must
            // find the entry already waiting.
            m->state = IPMAC_WAITVCC;
            clip_conn_req(adapter, atm_addr, clip_atm_index(adapter, a));
        } else {
            m->state = IPMAC_ACTIVE; /* the call pending on that ATM entry completes it */
        }
        return;
    }
    default:
        return;
    }
}

// Asks the server for the IP address of m. The counter rises even if there is no server connection
// and nothing is sent.
void clip_ARP_req_req(int adapter, ipmac_t *m)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_ARP_REQ_TX)++;
    if (!c->srv_vci)
        return;
    atm_vcc_t *v = atm_vcc_findhash(adapter, c->srv_vci);
    if (!v)
        return;
    atmarp_pkt_t a;
    arp_build(adapter, &a, ARP_REQUEST);
    // The last four of the key's six bytes are the IPv4 address.
    memcpy(a.tpa, m->key + 2, 4);
    if (arp_send(adapter, v, &a) != 0) {
        clip_warn("clip_ARP_req_req: Invalid ARP packet", 0, 0);
        return;
    }
    v->origin |= CLIP_VCC_ARP;
}

// An SVC entry that already points to an ATM entry needs no question: its known address is applied
// as if it had been the answer. Otherwise a client asks the server, and an interface in the server
// role sends nothing.
void clip_ARP_req(int adapter, ipmac_t *m)
{
    auto *a = static_cast<clip_atm_t *>(m->atm_ptr);
    if (a && (m->flags & IPMAC_SVC)) {
        // Copied because ipmac_arp_resp can drop the lock, during which the entries these bytes
        // come from may change.
        uint8_t key[6], addr[20];
        memcpy(key, m->key, 6);
        memcpy(addr, a->atm_addr, 20);
        ipmac_arp_resp(adapter, key, addr);
    } else if (clip_of(adapter)->srv_role == 0) {
        clip_ARP_req_req(adapter, m);
    }
}

// Asks the far end of the entry's first VCC for its IP address. An entry without an address or a
// VCC is skipped.
void clip_InARP_req(int adapter, clip_atm_t *ae)
{
    if (!ae || ae->atm_addr[0] == 0 || !ae->vcc)
        return;
    atm_vcc_t *v = ae->vcc;
    atmarp_pkt_t a;
    arp_build(adapter, &a, INARP_REQUEST);
    memcpy(a.tha, ae->atm_addr, 20);
    if (arp_send(adapter, v, &a) != 0) {
        clip_warn("clip_InARP_req: Invalid InARP packet.", 0, 0);
        return;
    }
    // Without this flag clip_InARP_reply_ind would discard the answer. It also keeps the timer
    // asking until the flag is cleared.
    v->origin |= CLIP_VCC_INARP;
    CSTAT(adapter, CS_INARP_REQ_TX)++;
}

static void send_back(int adapter, uint32_t vci, const atmarp_pkt_t *a, const char *fail)
{
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    if (!v || arp_send(adapter, v, a) != 0)
        clip_warn(fail, 0, 0);
}

static void clip_ARP_req_ind(int adapter, atmarp_pkt_t *a, uint32_t vci)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_ARP_REQ_RX)++;
    uint8_t key[6], old_spa[4];
    // Saved now because the reply overwrites spa, while the asker's address is still needed for
    // tpa and for the lookup at the end.
    memcpy(old_spa, a->spa, 4);
    clip_key(a->tpa, key);
    ipmac_t *m = ipmac_find(adapter, key);
    // atm_ptr is used only for SVC entries; a permanent entry is answered with a NAK like an
    // unknown one.
    auto *ae = m && (m->flags & IPMAC_SVC) ? static_cast<clip_atm_t *>(m->atm_ptr) : nullptr;
    if (ae && ae->atm_addr[0]) {
        memcpy(a->tha, a->sha, 20);
        a->thtl = a->shtl;
        memcpy(a->tsa, a->ssa, 20);
        memcpy(a->spa, a->tpa, 4);
        memcpy(a->sha, ae->atm_addr, 20);
        a->shtl = 20;
        memset(a->ssa, 0, 20);
        memcpy(a->tpa, old_spa, 4);
        a->op = swaps(ARP_REPLY);
    } else {
        a->op = swaps(ARP_NAK);
    }
    clip_key(old_spa, key);
    ipmac_t *req = ipmac_find(adapter, key);
    // A request shows that the asker is alive, so its entry's lifetime restarts whether it gets a
    // reply or a NAK. No entry is created for it here.
    if (req)
        req->minutes = c->arp_timeout;
    send_back(adapter, vci, a, "clip_ARP_req_ind: clip_local_to_ARP() returned zero.\n");
}

static void clip_InARP_req_ind(int adapter, atmarp_pkt_t *a, uint32_t vci)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_INARP_REQ_RX)++;
    int thl = a->thtl & ATMARP_LEN_MASK;
    if (thl && memcmp(a->tha, c->atm_addr, 20) != 0) {
        if (thl == 20)
            cmn_err(CE_WARN, "InARP: ATM Address not valid for this host:  %s", clip_atmaddrstring(a->tha));
        else
            cmn_err(CE_WARN, "InARP: ATM Address size invalid: %d", thl);
    }
    // Built in a copy, since sender and target change places and both sides of a must stay
    // readable meanwhile.
    atmarp_pkt_t r = *a;
    r.shtl = 20;
    memcpy(r.sha, c->atm_addr, 20);
    r.sstl = a->tstl;
    memcpy(r.ssa, a->tsa, 20);
    r.thtl = a->shtl;
    memcpy(r.tha, a->sha, 20);
    r.tstl = a->sstl;
    memcpy(r.tsa, a->ssa, 20);
    // Mirrors the asker's length, so an asker that gave no IP address gets an empty target field.
    r.tpln = a->spln;
    memcpy(r.tpa, a->spa, 4);
    r.spln = 4;
    clip_ip_bytes(c->own_ip, r.spa);
    r.op = swaps(INARP_REPLY);
    send_back(adapter, vci, &r, "clip_InARP_req_ind: clip_local_to_ARP() returned zero.\n");
}

static void clip_ARP_reply_ind(int adapter, const atmarp_pkt_t *a, uint32_t vci)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_ARP_REPLY_RX)++;
    uint8_t key[6];
    clip_key(a->spa, key);
    // Done before the checks below, so even an answer that is then ignored ends the wait on this
    // VCC.
    vcc_clear_flags(adapter, vci, CLIP_VCC_ARP);
    /* only the server's answer, and only for an entry that asked */
    if (!c->srv_vci || vci != c->srv_vci)
        return;
    ipmac_t *m = ipmac_find(adapter, key);
    // ARPRESP is a first resolution and VERIFY a renewal; in other states the entry has no
    // question open.
    if (!m || (m->state != IPMAC_ARPRESP && m->state != IPMAC_VERIFY))
        return;
    ipmac_arp_resp(adapter, key, a->sha);
}

static void clip_InARP_reply_ind(int adapter, const atmarp_pkt_t *a, uint32_t vci)
{
    clip_t *c = clip_of(adapter);
    CSTAT(adapter, CS_INARP_REPLY_RX)++;
    atm_vcc_t *v = vci_in_range(adapter, vci) ? atm_vcc_findhash(adapter, vci) : nullptr;
    if (!v || !(v->origin & CLIP_VCC_INARP)) /* nobody asked on this VCC */
        return;
    uint32_t ip = static_cast<uint32_t>(a->spa[0]) << 24 | static_cast<uint32_t>(a->spa[1]) << 16 |
                  static_cast<uint32_t>(a->spa[2]) << 8 | a->spa[3];
    if ((ip & c->srv_mask) != (c->srv_ip & c->srv_mask) || (a->shtl & ATMARP_LEN_MASK) != 20)
        return;
    uint8_t key[6];
    clip_key(a->spa, key);
    ipmac_t *m;
    int r = ipmac_findnew(adapter, key, &m);
    if (!r || (m->flags & IPMAC_PVC)) {
        clip_warn("clip_InARP_reply_ind: Unable to create MAC entry", 0, 0);
        return;
    }
    // A new entry needs this state before ipmac_arp_resp will act on it. An existing one keeps its
    // own state, which decides what the answer does.
    if (r == 2) {
        m->state = IPMAC_INARP_R;
        m->flags = IPMAC_SVC;
    }
    // Cleared only after the checks, so a rejected answer leaves the flag set and the timer asks
    // again.
    v->origin = static_cast<uint16_t>(v->origin & ~CLIP_VCC_INARP);
    ipmac_arp_resp(adapter, key, a->sha);
}

void clip_ARP_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    clip_t *c = clip_of(adapter);
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    size_t skip = v && (v->vcc_type == VC_1577_LLC || v->vcc_type == VC_1577_PVC_LLC) ? LANE_LLC_LEN : 0;
    // Longer messages are cut at the buffer's end; unpacking ignores what follows the last field
    // anyway.
    uint8_t buf[LANE_LLC_LEN + ARP_WIRE_MAX + 64];
    size_t len = 0;
    for (mblk_t *b = mp; b && len < sizeof(buf); b = b->b_cont) {
        size_t n = static_cast<size_t>(MBLKL(b));
        if (n > sizeof(buf) - len)
            n = sizeof(buf) - len;
        memcpy(buf + len, b->b_rptr, n);
        len += n;
    }
    // Freed as soon as it is copied, so everything below, including the dumps, works on buf.
    freemsg(mp);
    atmarp_pkt_t a;
    // The first test keeps len - skip from wrapping on a message shorter than the LLC header.
    if (len < skip || clip_ARP_unpack(buf + skip, len - skip, &a) != 0) {
        clip_dump("Invalid ARP packet", buf, static_cast<int>(len));
        clip_warn("clip_ARP_rx: Invalid ARP", 0, 0);
        return;
    }
    CSTAT(adapter, CS_ARP_RX)++;
    switch (swaps(a.op)) {
    case ARP_SUCCESS:
        clip_rx_msg(adapter, c->srv_role ? "clip_ARP_rx: ARP_SUCCESS *** NO-OP ***"
                                         : "clip_ARP_rx: Client ARP_SUCCESS *** NO-OP ***");
        clip_dump("ARP_SUCCESS", buf + skip, static_cast<int>(len - skip));
        return;
    case ARP_REQUEST:
        clip_ARP_req_ind(adapter, &a, vci);
        return;
    case ARP_REPLY:
        if (c->srv_role) {
            clip_rx_msg(adapter, "clip_ARP_rx: ARP_REPLY *** NO-OP ***");
            clip_dump("ARP_REPLY", buf + skip, static_cast<int>(len - skip));
            return;
        }
        clip_ARP_reply_ind(adapter, &a, vci);
        return;
    case INARP_REQUEST:
        clip_InARP_req_ind(adapter, &a, vci);
        return;
    case INARP_REPLY:
        clip_InARP_reply_ind(adapter, &a, vci);
        return;
    case ARP_NAK:
        CSTAT(adapter, CS_ARP_NAK_RX)++;
        // A NAK ends both kinds of waiting, so the InATMARP timer stops asking here; the IP
        // entries are not changed.
        vcc_clear_flags(adapter, vci, CLIP_VCC_INARP | CLIP_VCC_ARP);
        return;
    }
}

// Returns the server's ATM entry, made if needed, or null. The IP entry is added, in the state the
// caller gives, only if the server has an address, no VCC and no IP entry yet.
clip_atm_t *clip_create_server_entries(int adapter, int state)
{
    clip_t *c = clip_of(adapter);
    clip_atm_t *a;
    if (!clip_atm_findnew(adapter, c->srv_atm_addr, &a)) {
        clip_warn("clip_create_server_entries: Unable to create ATM entry", 0, 0);
        return nullptr;
    }
    if (a->atm_addr[0] && !a->vcc && !ipmac_find_ip(adapter, c->srv_ip)) {
        uint8_t ip[4], key[6];
        clip_ip_bytes(c->srv_ip, ip);
        clip_key(ip, key);
        ipmac_t *m;
        // The lookup above found no entry, so anything but 2 (newly made) is a failure.
        if (ipmac_findnew(adapter, key, &m) != 2) {
            clip_warn("clip_create_server_entries: Unable to create MAC entry", 0, 0);
            return nullptr;
        }
        m->atm_ptr = a;
        m->state = static_cast<uint16_t>(state);
        m->flags = IPMAC_SVC;
    }
    return a;
}

/* ---- timers: each runs under the lock and re-arms itself unless cancelled meanwhile ---- */

typedef void (*clip_work_t)(int adapter);

// The member pointers select which timer's id and armed flag are used, so one routine serves all
// three.
static void clip_timer_run(void *arg, uint32_t clip_t::*tid, uint32_t clip_t::*on, clip_work_t work,
                           void (*self)(void *), int ms)
{
    int adapter = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    clip_t *c = &sc->clip;
    if (!(c->*on))
        return;
    mutex_enter(&sc->lock);
    // Tested again because the timer may have been cancelled while this thread waited for the
    // lock.
    if (!(c->*on)) {
        mutex_exit(&sc->lock);
        return;
    }
    // The work may drop the lock, as a connect request does. The remembered id shows afterwards
    // whether someone cancelled or replaced the timer meanwhile; if so, it is not armed a second
    // time.
    uint32_t mine = c->*tid;
    c->*on = 0;
    work(adapter);
    if (c->*tid == mine) { /* not cancelled while it worked */
        c->*tid = static_cast<uint32_t>(timeout(self, arg, drv_usectohz(static_cast<clock_t_k>(ms) * 1000)));
        c->*on = 1;
    }
    mutex_exit(&sc->lock);
}

// Asks for a call to the server on each tick that finds it without a VCC; once one is attached,
// the tick does nothing.
static void conn_server_work(int adapter)
{
    clip_t *c = clip_of(adapter);
    clip_atm_t *a = clip_create_server_entries(adapter, IPMAC_WAITVCC);
    if (a && a->atm_addr[0] && !a->vcc) {
        uint8_t addr[20];
        memcpy(addr, c->srv_atm_addr, 20);
        clip_conn_req(adapter, addr, clip_atm_index(adapter, a));
    }
}

static void inarp_work(int adapter)
{
    clip_t *c = clip_of(adapter);
    atm_vcc_t *tbl = lanmux_softc[adapter].vcc_tbl;
    if (c->state != CLIP_ST_READY || !tbl)
        return;
    uint32_t max = atm_vcc_walk_max(adapter);
    // The table is indexed by VCI, and a slot whose vci is 0 is free.
    for (uint32_t i = 0; i <= max; i++) {
        atm_vcc_t *v = &tbl[i];
        if (!v->vci || (v->vcc_type >> 4) != 0x4 || !(v->origin & CLIP_VCC_INARP))
            continue;
        auto *a = static_cast<clip_atm_t *>(v->atm_ent);
        if (a && a->atm_addr[0])
            clip_InARP_req(adapter, a);
    }
}

// arg is the adapter number carried in a pointer, not an address. The function passes itself on so
// that the next timeout comes back here.
void clip_conn_server(void *arg)
{
    clip_timer_run(arg, &clip_t::srv_tid, &clip_t::srv_on, conn_server_work, clip_conn_server, CLIP_SRV_MS);
}

void clip_InARP_timer(void *arg)
{
    clip_timer_run(arg, &clip_t::inarp_tid, &clip_t::inarp_on, inarp_work, clip_InARP_timer, CLIP_INARP_MS);
}

void clip_age_timer(void *arg)
{
    clip_timer_run(arg, &clip_t::age_tid, &clip_t::age_on, clip_age, clip_age_timer, CLIP_AGE_MS);
}
