/*
 * Token-ring LECs: 802.5 LANE data framing on transmit and receive, bit
 * reversal between canonical and 802.5 address order, and the route cache
 * (64 entries shared by all adapters, under rif_lock) that learns source
 * routes from received frames and supplies them to transmitted ones.
 */
#include "lanmux_data.h"
#include "lanmux_tr.h"

#define TR_HDR_LEN   24 /* LECID, AC, FC, destination, source, LLC/SNAP */
// Room for the adapter header and a bridged LLC/SNAP, so that lanmux_sndpkt_tr can normally
// prepend both without another block.
#define TR_HEAD_ROOM (sizeof(aal_vci_hdr_t) + LANE_LLC_LEN)
#define ETH_P_ARP    0x0806

// Filled by lanmux_rifinit; until then it maps every byte to zero, so addresses must not be
// converted earlier.
uint8_t bit_swap[256];
rif_entry_t rif_table[RIF_TBL_SIZE];
// Number of slots rif_find probes from a station's home slot; rif_new raises it when it places an
// entry further away.
int rif_tbl_bktsz;
// Tick count of the last ageing pass.
clock_t_k rif_lbolt;
static kmutex_t rif_lock;

// The low five bits of the first byte are the length, 2 in both explorers: a control field with no
// route descriptors yet.
static const uint8_t rif_all_routes[2] = {0x82, 0x40};
static const uint8_t rif_single_route[2] = {0xC2, 0x40};
static const uint8_t tr_snap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
// The last two bytes are the protocol id 0x0009 that brdg_pvc_strip expects on type 132.
static const uint8_t tr_brdg_llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x09};

// Must run before token-ring traffic. It may run again to empty the cache; the mutex is then kept,
// since it is initialised once.
void lanmux_rifinit(void)
{
    static int lock_ready;
    if (!lock_ready) {
        mutex_init(&rif_lock, "token-ring route cache", MUTEX_DRIVER, nullptr);
        lock_ready = 1;
    }
    mutex_enter(&rif_lock);
    memset(rif_table, 0, sizeof(rif_table));
    rif_tbl_bktsz = 2;
    rif_lbolt = lbolt;
    mutex_exit(&rif_lock);
    for (int v = 0; v < 256; v++) {
        uint8_t r = 0;
        // Bit k moves to bit 7 - k: 0x01 becomes 0x80 and 0x06 becomes 0x60.
        for (int k = 0; k < 8; k++)
            if (v & (1 << k))
                r = static_cast<uint8_t>(r | (0x80u >> k));
        bit_swap[v] = r;
    }
}

// Works in place and is its own inverse, so the same call converts in both directions.
void lanmux_bit_swap(uint8_t *buf, int n)
{
    for (int i = 0; i < n; i++)
        buf[i] = bit_swap[buf[i]];
}

// Uses the last four address bytes, so the route-information bit in byte 0 has no influence. An
// address ending in 00 00 01 05 gives 261 % 64, slot 5.
static int rif_hash(const uint8_t *mac)
{
    uint32_t v = static_cast<uint32_t>(mac[2]) << 24 | static_cast<uint32_t>(mac[3]) << 16 |
                 static_cast<uint32_t>(mac[4]) << 8 | mac[5];
    return static_cast<int>(v % RIF_TBL_SIZE);
}

/* the entry of a station (802.5 order, route-information bit cleared); rif_lock held */
static rif_entry_t *rif_find(const uint8_t *mac)
{
    int h = rif_hash(mac);
    // A free slot does not end the search, because expired entries leave holes between a home slot
    // and entries placed beyond it.
    for (int k = 0; k < rif_tbl_bktsz; k++) {
        rif_entry_t *e = &rif_table[(h + k) % RIF_TBL_SIZE];
        if (e->inuse && memcmp(e->mac, mac, 6) == 0)
            return e;
    }
    return nullptr;
}

/* a slot for a new station; rif_lock held */
static rif_entry_t *rif_new(const uint8_t *mac)
{
    int h = rif_hash(mac);
    for (int k = 1; k <= RIF_TBL_SIZE; k++) {
        rif_entry_t *e = &rif_table[(h + k - 1) % RIF_TBL_SIZE];
        if (!e->inuse) {
            // Without this rif_find would stop short of the new entry. With slots 5 and 6 taken
            // and home slot 5, slot 7 is the third probe and the bound becomes 3.
            if (k > rif_tbl_bktsz)
                rif_tbl_bktsz = k;
            return e;
        }
    }
    // With the table full an entry is replaced. Ages count down from 6 when learned or 12 when
    // used, so raising the limit from 1 finds the entry closest to expiry, and among equals the
    // one nearest the home slot.
    for (int limit = 1; limit <= 12; limit++)
        for (int k = 1; k <= RIF_TBL_SIZE; k++) {
            rif_entry_t *e = &rif_table[(h + k - 1) % RIF_TBL_SIZE];
            if (e->age <= limit) {
                rif_tbl_bktsz = k;
                return e;
            }
        }
    return nullptr;
}

// The length includes the 2-byte control field, and descriptors are 2 bytes each, so it must be
// even: 6 means two descriptors. The upper bound protects the fixed-size route buffers.
static int rif_len_ok(int len) { return len >= 2 && len <= RIF_MAX_LEN && !(len & 1); }

// Writes the routing field for dst, which is in 802.5 order, and returns its length. rif must hold
// RIF_MAX_LEN bytes; 0 means the frame is sent without a routing field.
int riflkp(const uint8_t *dst, uint32_t type, uint8_t *rif)
{
    const uint8_t *explorer = type == ETH_P_ARP ? rif_all_routes : rif_single_route;
    // In 802.5 order the group bit is 0x80. Group addresses skip the cache and get an explorer, as
    // do unknown stations.
    if (!(dst[0] & 0x80)) {
        mutex_enter(&rif_lock);
        rif_entry_t *e = rif_find(dst);
        if (e) {
            int len = 0;
            if (!e->noroute) {
                len = e->rif[0] & 0x1f;
                memcpy(rif, e->rif, static_cast<size_t>(len));
                // Use extends the life of a routed entry. An entry without a route is not
                // extended, so it expires and the station can be learned afresh.
                e->age = 12;
            }
            mutex_exit(&rif_lock);
            return len;
        }
        mutex_exit(&rif_lock);
    }
    memcpy(rif, explorer, 2);
    return 2;
}

// Learns the way back to a frame's sender. source is in 802.5 order with its route-information bit
// still set; rif is null when the frame had no routing field.
void lanmux_rx_rif(const uint8_t *source, const uint8_t *rif)
{
    mutex_enter(&rif_lock);
    clock_t now = lbolt;
    // Ageing is driven by received frames, with at most one step per call and more than 22 seconds
    // between steps. A newly learned station therefore lasts six passes unless it is used.
    if (now - rif_lbolt > 22 * hz) {
        for (rif_entry_t &e : rif_table)
            if (e.inuse && --e.age == 0)
                e.inuse = 0;
        rif_lbolt = now;
    }
    uint8_t key[6];
    memcpy(key, source, 6);
    // The bit is cleared so that the key equals the address later looked up as a destination.
    key[0] &= 0x7f;
    // A known station keeps its stored route until the entry expires or is replaced.
    if (!rif_find(key)) {
        rif_entry_t *e = rif_new(key);
        if (e) {
            memset(e, 0, sizeof(*e));
            e->inuse = 1;
            memcpy(e->mac, key, 6);
            e->age = 6;
            e->time = static_cast<uint32_t>(now);
            int len = rif ? rif[0] & 0x1f : 0;
            // A length of 2 has no descriptors, meaning no bridge was crossed, so the station is
            // stored as reachable without a route.
            if ((source[0] & 0x80) && rif && len != 2 && rif_len_ok(len)) {
                memcpy(e->rif, rif, static_cast<size_t>(len));
                // Clearing the upper three bits leaves a specific route, and flipping the
                // direction bit makes bridges read it backwards: C6 30 is stored as 06 B0.
                e->rif[0] &= 0x1f;
                e->rif[1] ^= 0x80;
            } else {
                e->noroute = 1;
            }
        }
    }
    mutex_exit(&rif_lock);
}

/* segment and bridge of the route descriptor at d */
static uint32_t rd_segment(const uint8_t *d) { return static_cast<uint32_t>(d[0]) << 4 | d[1] >> 4; }
// A descriptor is a 12-bit segment followed by a 4-bit bridge: 12 34 is segment 0x123, bridge 4.
static uint32_t rd_bridge(const uint8_t *d) { return d[1] & 0x0fu; }

// Returns the table index of the first station whose route crosses this segment and bridge, with
// its address in 802.5 order, or -1 with mac untouched.
int lec_tr_findmac(uint32_t segment, uint32_t bridge, uint8_t *mac)
{
    int found = -1;
    mutex_enter(&rif_lock);
    for (int i = 0; i < RIF_TBL_SIZE && found < 0; i++) {
        const rif_entry_t *e = &rif_table[i];
        if (!e->inuse || e->noroute)
            continue;
        int len = e->rif[0] & 0x1f;
        // Descriptors start after the 2-byte control field: a length of 6 gives offsets 2 and 4.
        for (int o = 2; o + 1 < len; o += 2)
            if (rd_segment(e->rif + o) == segment && rd_bridge(e->rif + o) == bridge) {
                memcpy(mac, e->mac, 6);
                found = i;
                break;
            }
    }
    mutex_exit(&rif_lock);
    return found;
}

// Finds the smallest pair above the given one. Feeding each result back in walks the pairs in
// ascending order, and a pair used by several routes appears once.
int lec_getnextRDentry(uint32_t *segment, uint32_t *bridge)
{
    // Segment in the high half and bridge in the low half make one comparison order by segment
    // first, then bridge.
    uint64_t cur = static_cast<uint64_t>(*segment) << 32 | *bridge, best = UINT64_MAX;
    mutex_enter(&rif_lock);
    for (const rif_entry_t &e : rif_table) {
        if (!e.inuse || e.noroute)
            continue;
        int len = e.rif[0] & 0x1f;
        for (int o = 2; o + 1 < len; o += 2) {
            uint64_t k = static_cast<uint64_t>(rd_segment(e.rif + o)) << 32 | rd_bridge(e.rif + o);
            if (k > cur && k < best)
                best = k;
        }
    }
    mutex_exit(&rif_lock);
    // No real key reaches this value, since segments have 12 bits, so it means nothing larger was
    // found; the arguments stay unchanged.
    if (best == UINT64_MAX)
        return -1;
    *segment = static_cast<uint32_t>(best >> 32);
    *bridge = static_cast<uint32_t>(best);
    return 0;
}

/* sender and target hardware addresses of the ARP packet at the start of mp; it is
 * made private and contiguous first; a packet too short to hold both is left alone */
static mblk_t *tr_arp_swap(mblk_t *mp, size_t off)
{
    if (!lanmux_tr_arp_swap || msgdsize(mp) < off + 24)
        return mp;
    // The swap is done in place, so a shared block would change under its other holders.
    if (mp->b_datap->db_ref > 1 || MBLKL(mp) < static_cast<ssize_t>(off + 24)) {
        mblk_t *c = msgpullup(mp, static_cast<ssize_t>(off + 24));
        if (!c)
            return mp;
        freemsg(mp);
        mp = c;
    }
    // In an ARP packet for 6-byte hardware and 4-byte protocol addresses the sender's hardware
    // address is at 8 and the target's at 18, ending at 24.
    lanmux_bit_swap(mp->b_rptr + off + 8, 6);
    lanmux_bit_swap(mp->b_rptr + off + 18, 6);
    return mp;
}

void lanmux_tr_tx(int adapter, int lec, mblk_t *mp)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint8_t dst[6];
    uint32_t type;
    mblk_t *data;
    if (DB_TYPE(mp) == M_PROTO || DB_TYPE(mp) == M_PCPROTO) {
        auto *u = reinterpret_cast<dl_unitdata_req_t *>(mp->b_rptr);
        const uint8_t *a = mp->b_rptr + u->dl_dest_addr_offset; /* checked by lanmux_udreq */
        uint16_t sap;
        memcpy(dst, a, 6);
        memcpy(&sap, a + 6, 2);
        type = sap;
        data = mp->b_cont;
        mp->b_cont = nullptr;
        freeb(mp);
    } else {
        memcpy(dst, mp->b_rptr, 6);
        type = static_cast<uint32_t>(mp->b_rptr[12]) << 8 | mp->b_rptr[13];
        mp->b_rptr += MAC_HDR_LEN;
        data = mp;
        if (MBLKL(data) == 0 && data->b_cont) {
            data = mp->b_cont;
            mp->b_cont = nullptr;
            freeb(mp);
        }
    }
    // The route cache is keyed in 802.5 order, so the address must be reversed before the lookup.
    lanmux_bit_swap(dst, 6);
    uint8_t rif[RIF_MAX_LEN];
    int rlen = riflkp(dst, type, rif);
    mblk_t *nb = allocb(static_cast<size_t>(rlen) + TR_HEAD_ROOM + TR_HDR_LEN, BPRI_MED);
    if (!nb) {
        sc->noxmtbuf[lec]++;
        freemsg(data);
        return;
    }
    nb->b_rptr += TR_HEAD_ROOM;
    uint8_t *h = nb->b_rptr;
    h[0] = h[1] = 0; /* LECID, set when sent */
    h[2] = 0x10;
    h[3] = 0x40;
    memcpy(h + 4, dst, 6);
    lanmux_link_mac(adapter, lec, h + 10);
    lanmux_bit_swap(h + 10, 6);
    // This bit tells the receiver that a routing field follows the source address; tr_hdr_len
    // tests the same bit.
    if (rlen)
        h[10] |= 0x80;
    // The routing field pushes LLC/SNAP back: with 2 bytes of it LLC starts at 18 and the payload
    // at 26.
    memcpy(h + 16, rif, static_cast<size_t>(rlen));
    uint8_t *llc = h + 16 + rlen;
    memcpy(llc, tr_snap, 6);
    llc[6] = static_cast<uint8_t>(type >> 8);
    llc[7] = static_cast<uint8_t>(type);
    nb->b_wptr = llc + LANE_LLC_LEN;
    if (dst[0] & 0x80)
        sc->brdcstxmt[lec]++;
    if (type == ETH_P_ARP)
        data = tr_arp_swap(data, 0);
    nb->b_cont = data;
    if (!mpoa_test) {
        maclkp(adapter, lec, nb, nb->b_rptr + 4);
        return;
    }
    size_t dlen = msgdsize(data);
    // The MPOA lookup gets a pointer to the payload, so its first 20 bytes are made contiguous, or
    // all of a shorter one. The payload is already linked to nb, so freeing nb frees both.
    if (MBLKL(data) < 20 && !pullupmsg(data, dlen < 20 ? -1 : 20)) {
        freemsg(nb);
        return;
    }
    mpoalkp(adapter, lec, nb, nb->b_rptr + 4, data->b_rptr);
}

void lanmux_sndpkt_tr(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    // aal_tx_brdg_pvc_pkt sets this mode just around its send, so it must be read during that
    // call.
    int llc = sc->tx_mode[lec] & TXM_LLC;
    int need = static_cast<int>(sizeof(aal_vci_hdr_t)) + (llc ? LANE_LLC_LEN : 0);
    // The LECID is overwritten in place, so its block must be private and hold both bytes.
    // msgpullup builds a new message, hence the original is freed whether or not it succeeds.
    if (mp->b_datap->db_ref > 1 || MBLKL(mp) < LANE_LECID_LEN) {
        mblk_t *c = msgpullup(mp, LANE_LECID_LEN);
        freemsg(mp);
        if (!c) {
            sc->noxmtbuf[lec]++;
            return;
        }
        mp = c;
    }
    mp->b_rptr[0] = static_cast<uint8_t>(lecid >> 8);
    mp->b_rptr[1] = static_cast<uint8_t>(lecid);
    // Taken before the adapter header is added, so the length covers the LLC/SNAP and the frame
    // but not that header.
    size_t payload = msgdsize(mp) + (llc ? LANE_LLC_LEN : 0);
    if (MBLKHEAD(mp) < need) {
        mblk_t *h = allocb(static_cast<size_t>(need), BPRI_MED);
        if (!h) {
            sc->noxmtbuf[lec]++;
            freemsg(mp);
            return;
        }
        // The empty block starts with its pointers at the end of the reserved room, so the
        // prepends below work alike in either block. With LLC they step back 8 and then 12 bytes,
        // from 20 to 0.
        h->b_rptr = h->b_wptr = h->b_datap->db_base + need;
        h->b_cont = mp;
        mp = h;
    }
    if (llc) {
        mp->b_rptr -= LANE_LLC_LEN;
        memcpy(mp->b_rptr, tr_brdg_llc, LANE_LLC_LEN);
    }
    mp->b_rptr -= sizeof(aal_vci_hdr_t);
    aal_vci_hdr_t ah = {vci, 0, static_cast<uint16_t>(payload), 0};
    memcpy(mp->b_rptr, &ah, sizeof(ah));
    lanmux_sndpkt_out(adapter, lec, mp, vci, need);
}

/* the length of the 802.5 header (LECID to the end of LLC/SNAP, RIF included) of a frame
 * starting at its LECID, made contiguous; -1, counted in ierrors and freed, when the frame is
 * too short for it or its RIF length is bad */
static int tr_hdr_len(lanmux_softc_t *sc, int link, mblk_t *mp)
{
    size_t len = msgdsize(mp);
    int rlen = 0;
    if (len < TR_HDR_LEN || (MBLKL(mp) < TR_HDR_LEN && !pullupmsg(mp, TR_HDR_LEN)))
        goto bad;
    // Bit 0x80 of the source address announces a routing field at offset 16. A length of 6 there
    // makes the header 30 bytes, and the frame is checked again for that size.
    if (mp->b_rptr[10] & 0x80) {
        rlen = mp->b_rptr[16] & 0x1f;
        if (!rif_len_ok(rlen) || len < static_cast<size_t>(TR_HDR_LEN + rlen) ||
            (MBLKL(mp) < TR_HDR_LEN + rlen && !pullupmsg(mp, TR_HDR_LEN + rlen)))
            goto bad;
    }
    return TR_HDR_LEN + rlen;
bad:
    sc->ierrors[link]++;
    freemsg(mp);
    return -1;
}

/* up the streams as an Ethernet-like frame: canonical addresses, the SNAP type as type */
static void tr_send_up(int adapter, int link, mblk_t *mp, lanmux_accept_t accept, int hl)
{
    uint8_t hdr[MAC_HDR_LEN];
    memcpy(hdr, mp->b_rptr + 4, 12);
    lanmux_bit_swap(hdr, 12);
    // Reversal turned the route-information bit 0x80 into 0x01; it is cleared to leave the
    // station's plain address.
    hdr[6] &= 0xfe;
    hdr[12] = mp->b_rptr[hl - 2];
    hdr[13] = mp->b_rptr[hl - 1];
    uint32_t type = static_cast<uint32_t>(hdr[12]) << 8 | hdr[13];
    // The swap may return a different message, so mp is reassigned; hdr is a copy and stays valid.
    if (type == ETH_P_ARP)
        mp = tr_arp_swap(mp, static_cast<size_t>(hl));
    lanmux_send_up(adapter, link, mp, accept, hdr, hl, LANE_LECID_LEN);
}

void lanmux_tr_rx(int adapter, int lec, mblk_t *mp)
{
    int hl = tr_hdr_len(&lanmux_softc[adapter], lec, mp);
    if (hl < 0)
        return;
    // LLC/SNAP is the last 8 bytes of the header. Just AA AA 03 is compared, and other frames are
    // dropped before any route is learned from them.
    if (memcmp(mp->b_rptr + hl - LANE_LLC_LEN, tr_snap, 3) != 0) {
        freemsg(mp);
        return;
    }
    // Learning comes before delivery, which consumes the message. A header longer than 24 bytes
    // means a routing field is present.
    lanmux_rx_rif(mp->b_rptr + 10, hl > TR_HDR_LEN ? mp->b_rptr + 16 : nullptr);
    tr_send_up(adapter, lec, mp, lanmux_accept, hl);
}

// Delivers with the caller's choice of streams, without the SNAP check and route learning of
// lanmux_tr_rx.
void mac_send_up_tr(int adapter, int link, mblk_t *mp, lanmux_accept_t accept)
{
    int hl = tr_hdr_len(&lanmux_softc[adapter], link, mp);
    if (hl >= 0)
        tr_send_up(adapter, link, mp, accept, hl);
}
