// Token-ring LEC framing in a kernel host: the LEC's VCC choice is played by
// the test (every frame goes to VCI 0x40 with LECID 5), the adapter driver keeps
// what it is sent, and an upper stream on the LEC's link sees the receive side.
#include <deque>
#include <vector>

#include "lanmux_data.h"
#include "lanmux_fixture.h"
#include "lanmux_tr.h"

using Bytes = std::vector<uint8_t>;

// Filled by drv_put and emptied by wire(), one flat entry per message.
static std::deque<Bytes> g_wire;     /* frames to the driver, adapter header included */
static std::vector<Bytes> g_lkp_dst; /* what the VCC choice was given: destination, source, RIF */

// Stands in for the driver's own VCC choice and passes the message on to the transmit routine. It
// reads 14 bytes at dst (6 + 6 + the first 2 of the RIF), so the caller must have that many there.
// LECID 5 shows up as 00 05 at the head of the frames expected below.
int maclkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst)
{
    g_lkp_dst.emplace_back(dst, dst + 14);
    aal_tx_ledata_pkt(adapter, lec, mp, 0x40, 5, 0);
    return 1;
}

static int drv_put(queue_t *, mblk_t *mp)
{
    Bytes f;
    // A frame may be spread over several blocks, so the chain is joined before any test compares
    // bytes.
    for (mblk_t *b = mp; b; b = b->b_cont)
        f.insert(f.end(), b->b_rptr, b->b_wptr);
    g_wire.push_back(f);
    freemsg(mp);
    return 0;
}

// Reverses the bits within each byte, turning a canonical address into 802.5 order and back: 0x48
// becomes 0x12. The argument is a copy, so the constants stay canonical.
static Bytes rev(Bytes v)
{
    lanmux_bit_swap(v.data(), static_cast<int>(v.size()));
    return v;
}
static Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const Bytes &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

static const Bytes kOwn = {0x00, 0x20, 0x48, 0x10, 0x00, 0x50}; /* adapter 0's MAC, LEC 0 */
static const Bytes kPeer = {0x00, 0x20, 0x48, 0x22, 0x33, 0x44};
static const Bytes kSnapIp = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

/* an ARP packet (Ethernet hardware, IPv4) from sha to tha */
static Bytes arp(uint16_t op, const Bytes &sha, const Bytes &tha)
{
    // Gives 28 bytes: 8 fixed, then 6 + 4 for the sender and 6 + 4 for the target. Just the low
    // byte of op is used.
    return cat({{0x00, 0x01, 0x08, 0x00, 6, 4, 0, static_cast<uint8_t>(op)}, sha, {10, 0, 0, 1}, tha, {10, 0, 0, 2}});
}

// Puts LEC 0 of adapter 0 in token-ring mode between a fake driver and one upper stream. send()
// and wire() cover the way down, rx() and up() the way back.
class LanmuxTr : public LanmuxHost
{
protected:
    qinit drv_init_{};
    queue_t drv_q_{}, wq_{};
    lanmux_softc_t *sc_ = &lanmux_softc[0];
    kstr_t *u_ = nullptr;

    void SetUp() override
    {
        LanmuxHost::SetUp();
        g_wire.clear();
        g_lkp_dst.clear();
        kstr_t *c = open_dev("lanmux");
        ASSERT_EQ(config(c, 0), 0);
        drv_init_.qi_putp = drv_put;
        drv_q_.q_qinfo = &drv_init_;
        wq_.q_next = &drv_q_;
        // The driver's lower queue is wq_, whose next queue is drv_q_, so whatever is passed down
        // from it ends in drv_put.
        sc_->lower_wq = &wq_;
        sc_->tr_lec[0] = 1;
        u_ = open_dev("lanmux");
        lanmuxstr *s = rec(u_);
        s->ppa = 0;
        s->adapter = 0;
        s->link = 0;
        s->sap = 0x0800;
        // The record is filled in by hand in place of attach and bind. With this SAP the stream
        // receives IP frames but not ARP.
        s->state = DL_IDLE;
    }
    void TearDown() override
    {
        // The queue is a member of this fixture, so the record must let go of it before the base
        // class cleans up and the object goes away.
        sc_->lower_wq = nullptr;
        LanmuxHost::TearDown();
    }

    /* a DL_UNITDATA_REQ from the upper stream (canonical destination) */
    void send(const Bytes &dst, uint16_t sap, const Bytes &data)
    {
        struct {
            dl_unitdata_req_t ud;
            uint8_t addr[8];
        } r = {};
        r.ud.dl_primitive = DL_UNITDATA_REQ;
        r.ud.dl_dest_addr_length = 8;
        r.ud.dl_dest_addr_offset = sizeof(dl_unitdata_req_t);
        memcpy(r.addr, dst.data(), 6);
        memcpy(r.addr + 6, &sap, 2);
        ASSERT_EQ(kstr_putmsg(u_, &r, sizeof(r), data.data(), static_cast<int>(data.size()), 0), 0);
        host_run_pending();
    }
    /* the one frame on the wire, adapter header checked and removed */
    Bytes wire()
    {
        EXPECT_EQ(g_wire.size(), 1u);
        // An ASSERT cannot be used in a function that returns a value, so the empty case leaves by
        // hand before front() is called.
        if (g_wire.empty())
            return {};
        Bytes f = g_wire.front();
        // Emptied on each call, so the next call again proves that exactly one frame was sent
        // since.
        g_wire.clear();
        aal_vci_hdr_t h;
        memcpy(&h, f.data(), sizeof(h));
        EXPECT_EQ(h.vci, 0x40u);
        // The length counts the LECID but not the adapter header itself.
        EXPECT_EQ(h.len, f.size() - sizeof(h));
        return Bytes(f.begin() + sizeof(h), f.end());
    }
    /* an 802.5 LANE frame arriving from the ELAN (LECID first) */
    void rx(const Bytes &f)
    {
        mblk_t *mp = allocb(f.size(), BPRI_MED);
        memcpy(mp->b_wptr, f.data(), f.size());
        mp->b_wptr += f.size();
        lanmux_tr_rx(0, 0, mp);
        host_run_pending();
    }
    /* a frame from src (canonical) to us with an optional RIF, IP payload */
    static Bytes frame_from(const Bytes &src, const Bytes &rif, const Bytes &snap = kSnapIp, const Bytes &data = {1, 2})
    {
        // The top bit of the first source byte in 802.5 order says that a RIF follows, and it is
        // set just when one is given. The RIF then starts at byte 16: LECID 2, AC and FC 2,
        // addresses 12.
        Bytes s = rev(src);
        if (!rif.empty())
            s[0] |= 0x80;
        return cat({{0x00, 0x07, 0x10, 0x40}, rev(kOwn), s, rif, snap, data});
    }
    /* the next message up the upper stream: control part and data */
    bool up(Bytes &ctl, Bytes &data)
    {
        uint8_t c[256], d[2048];
        int cl = 0, dl = 0, t = 0;
        if (kstr_getmsg(u_, c, sizeof(c), &cl, d, sizeof(d), &dl, &t) != 0)
            return false;
        // A part that is absent can come back with a negative length and is treated as empty.
        ctl.assign(c, c + (cl > 0 ? cl : 0));
        data.assign(d, d + (dl > 0 ? dl : 0));
        return true;
    }
};

// The hardware addresses inside the ARP packet are reversed as well as those in the frame header,
// while the IP addresses stay as they are. The RIF 82 40 is an explorer without descriptors: the
// low five bits of 0x82 give its length, 2, and the top three bits, 100, mean all routes.
TEST_F(LanmuxTr, ArpBroadcastLeavesWithAllRoutesExplorerAndReversedHardwareAddresses)
{
    const Bytes bcast(6, 0xff), zero(6, 0);
    send(bcast, 0x0806, arp(1, kOwn, zero));
    Bytes src = rev(kOwn);
    src[0] |= 0x80;
    Bytes want = cat({{0x00, 0x05, 0x10, 0x40},
                      bcast,
                      src,
                      {0x82, 0x40},
                      {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06},
                      arp(1, rev(kOwn), zero)});
    EXPECT_EQ(wire(), want);
    EXPECT_EQ(sc_->brdcstxmt[0], 1u);
    EXPECT_EQ(sc_->opackets[0], 1u);
    ASSERT_EQ(g_lkp_dst.size(), 1u);
    EXPECT_EQ(Bytes(g_lkp_dst[0].begin(), g_lkp_dst[0].begin() + 6), bcast) << "the VCC choice sees the 802.5 header";
}

// Nothing has been learnt about kPeer, so the frame carries C2 40, whose top bits 110 mean single
// route. In LLC mode eight more bytes go in front of the LECID. The explorer to one station does
// not count as a broadcast.
TEST_F(LanmuxTr, UnknownStationGetsSingleRouteExplorerAndLlcModeAddsBridgedHeader)
{
    sc_->tx_mode[0] = TXM_LLC;
    send(kPeer, 0x0800, {0x45, 0, 0, 20});
    Bytes src = rev(kOwn);
    src[0] |= 0x80;
    Bytes want = cat({{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x09, 0x00, 0x05, 0x10, 0x40},
                      rev(kPeer),
                      src,
                      {0xC2, 0x40},
                      kSnapIp,
                      {0x45, 0, 0, 20}});
    EXPECT_EQ(wire(), want);
    EXPECT_EQ(sc_->brdcstxmt[0], 0u);
}

TEST_F(LanmuxTr, LearntRouteIsSentBackWithDirectionBitInvertedAndFrameGoesUpCanonical)
{
    const Bytes rif = {0x86, 0x30, 0x00, 0x15, 0x00, 0x20}; /* broadcast bits set: cleared in the cache */
    rx(frame_from(kPeer, rif, kSnapIp, {9, 8, 7}));
    Bytes ctl, data;
    ASSERT_TRUE(up(ctl, data));
    ASSERT_EQ(ctl.size(), static_cast<size_t>(DL_UNITDATA_IND_SIZE));
    // The addresses follow the 24-byte indication, each a MAC of 6 and a SAP of 2: destination at
    // 24, source at 32.
    EXPECT_EQ(Bytes(ctl.begin() + 24, ctl.begin() + 30), kOwn);
    EXPECT_EQ(Bytes(ctl.begin() + 32, ctl.begin() + 38), kPeer) << "route-information bit cleared";
    EXPECT_EQ(data, (Bytes{9, 8, 7}));
    EXPECT_EQ(sc_->ipackets[0], 1u);

    send(kPeer, 0x0800, {1});
    Bytes f = wire();
    ASSERT_GE(f.size(), 22u);
    EXPECT_EQ(f[10] & 0x80, 0x80);
    // The first byte 0x86 loses its broadcast bits and keeps length 6, giving 0x06. The direction
    // bit turns 0x30 into 0xB0, and the descriptors keep their order, as the bit tells bridges to
    // read them backwards.
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0x06, 0xB0, 0x00, 0x15, 0x00, 0x20}));
    EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 30), kSnapIp);
}

TEST_F(LanmuxTr, StationWithoutRouteGetsNoRifUntilItAgesOut)
{
    const Bytes other = {0x00, 0x20, 0x48, 0x55, 0x66, 0x77};
    // No RIF at all and a RIF of 2 bytes without descriptors both mean that the station is on the
    // same ring, so both must lead to frames without a RIF.
    for (const Bytes &rif : {Bytes{}, Bytes{0x02, 0x30}}) {
        lanmux_rifinit();
        rx(frame_from(kPeer, rif));
        send(kPeer, 0x0800, {1});
        Bytes f = wire();
        ASSERT_GE(f.size(), 24u);
        EXPECT_EQ(f[10] & 0x80, 0) << rif.size();
        EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 24), kSnapIp) << rif.size();
        /* six ageing passes (each run by a received frame) free an entry of age 6 */
        for (int i = 0; i < 6; i++) {
            host_clock_advance(23 * hz);
            // The frames come from another station because one from kPeer would teach the cache
            // its entry again.
            rx(frame_from(other, {}));
        }
        send(kPeer, 0x0800, {1});
        f = wire();
        ASSERT_GE(f.size(), 18u);
        // The explorer is back, which shows that the entry is gone and the station counts as
        // unknown.
        EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 18), (Bytes{0xC2, 0x40})) << rif.size();
    }
}

TEST_F(LanmuxTr, BadFramesAreCountedAndDropped)
{
    // Header 16, RIF 6 and SNAP 8 make 30 bytes, less one. At 29 it is still longer than the 24
    // bytes of a frame without a RIF, so a check that ignores the RIF length would accept it.
    Bytes truncated = frame_from(kPeer, {0x06, 0x30, 0, 0, 0, 0}, kSnapIp, {});
    truncated.pop_back();
    struct {
        Bytes frame;
        uint32_t ierrors;
    } cases[] = {
        {Bytes(23, 0), 1},
        {frame_from(kPeer, {0x01}), 1},                                      /* RIF length below 2 */
        {frame_from(kPeer, {0x03, 0x30, 0x00}), 1},                          /* odd */
        {frame_from(kPeer, cat({{0x1f}, Bytes(30, 0)})), 1},                 /* above 30 */
        {truncated, 1},                                                      /* shorter than its RIF */
        {frame_from(kPeer, {}, {0xAA, 0xAB, 0x03, 0, 0, 0, 0x08, 0x00}), 0}, /* not SNAP: dropped */
    };
    for (auto &c : cases) {
        lanmux_rifinit();
        sc_->ierrors[0] = 0;
        rx(c.frame);
        EXPECT_EQ(sc_->ierrors[0], c.ierrors) << c.frame.size();
        Bytes ctl, data;
        EXPECT_FALSE(up(ctl, data)) << c.frame.size();
        // This holds for the last row too: its source address is well formed, but a frame that is
        // not SNAP must not teach a route.
        for (const rif_entry_t &e : rif_table)
            EXPECT_EQ(e.inuse, 0) << "nothing learnt";
        uint8_t r[RIF_MAX_LEN];
        // A result of 2 is the length of a bare explorer, the answer for a station that is not in
        // the cache.
        EXPECT_EQ(riflkp(rev(kPeer).data(), 0x0800, r), 2) << "still unknown";
    }
}

TEST_F(LanmuxTr, ArpReplyArrivesCanonical)
{
    Bytes reply = arp(2, rev(kPeer), rev(kOwn));
    // The stream is still bound to IP, so this frame must not reach it. If it did, the second up()
    // below would return a full reply instead of the short packet.
    rx(frame_from(kPeer, {}, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}, reply));
    rec(u_)->sap = 0x0806;
    rx(frame_from(kPeer, {}, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}, reply));
    Bytes ctl, data;
    ASSERT_TRUE(up(ctl, data));
    EXPECT_EQ(data, arp(2, kPeer, kOwn));
    /* a packet too short to hold both addresses is left as it came */
    Bytes shortp(reply.begin(), reply.begin() + 20);
    // The 20 bytes hold the sender's addresses, which end at byte 18, but only 2 bytes of the
    // target's MAC. Reversing the sender alone would fail the comparison.
    rx(frame_from(kPeer, {}, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}, shortp));
    ASSERT_TRUE(up(ctl, data));
    EXPECT_EQ(data, shortp);
}

TEST_F(LanmuxTr, CollidingStationsWidenTheProbeAndRouteDescriptorsWalkInOrder)
{
    /* bytes 2-5 in 802.5 order equal modulo 64: one hash position */
    const Bytes a = {0x00, 0x20, 0x00, 0x00, 0x00, 0x01}, b = {0x00, 0x30, 0x00, 0x00, 0x00, 0x02},
                c = {0x00, 0x40, 0x00, 0x00, 0x00, 0x03};
    // After two control bytes each descriptor takes two: the upper 12 bits are the ring and the
    // low 4 the bridge, so 00 15 is (1,5) and 00 23 is (2,3).
    rx(frame_from(a, {0x08, 0x30, 0x00, 0x15, 0x00, 0x23, 0x00, 0x30}));
    rx(frame_from(b, {0x06, 0x30, 0x00, 0x12, 0x00, 0x20}));
    rx(frame_from(c, {0x06, 0x30, 0x00, 0x15, 0x00, 0x20}));
    // Reversed, the last bytes are 0x80, 0x40 and 0xC0, all multiples of 64. Three entries compete
    // for one position, so a lookup has to probe three slots to find each of them.
    EXPECT_EQ(rif_tbl_bktsz, 3);
    uint8_t r[RIF_MAX_LEN];
    for (const Bytes &m : {a, b, c})
        EXPECT_EQ(riflkp(rev(m).data(), 0x0800, r) > 2, true);

    /* descriptors: (1,5) (2,3) (3,0) of a, (1,2) (2,0) of b, (1,5) (2,0) of c */
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t seg = 0, br = 0;
    // seg and br are both cursor and result: each call moves them to the next higher pair, and a
    // nonzero return ends the walk. (1,5) and (2,0) occur in two routes but come up once.
    while (lec_getnextRDentry(&seg, &br) == 0)
        seen.emplace_back(seg, br);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 5}, {2, 0}, {2, 3}, {3, 0}}));
    uint8_t mac[6];
    // Of the three routes just a's contains (2,3), so the answer is unambiguous. The address comes
    // back in 802.5 order.
    ASSERT_GE(lec_tr_findmac(2, 3, mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 6), rev(a));
    EXPECT_LT(lec_tr_findmac(4, 0, mac), 0);
}

// Sends from u_ and listens on a second stream of the same LEC. Both the stream's flag and the
// link's promiscuous bit are set by hand, as no request is made that would set them.
TEST_F(LanmuxTr, PromiscuousRawStreamGetsTheLoopBackCopyFromAcOn)
{
    kstr_t *raw = open_dev("lanmux");
    lanmuxstr *s = rec(raw);
    s->ppa = 0;
    s->adapter = 0;
    s->link = 0;
    s->sap = 0x0800;
    s->state = DL_IDLE;
    s->flags |= LMS_RAW | LMS_PROMISC_PHYS;
    sc_->promisc[0] |= 1;
    send(kPeer, 0x0800, {0x45, 0});
    Bytes f = wire();
    ASSERT_GE(f.size(), 2u);
    uint8_t d[256];
    int cl = 0, dl = 0, t = 0;
    ASSERT_EQ(kstr_getmsg(raw, nullptr, 0, &cl, d, sizeof(d), &dl, &t), 0);
    EXPECT_EQ(Bytes(d, d + dl), Bytes(f.begin() + 2, f.end())) << "the frame after its LECID";
    EXPECT_EQ(sc_->ipackets[0], 0u) << "a raw delivery is not counted";
    Bytes ctl, data;
    EXPECT_FALSE(up(ctl, data)) << "the sender's own stream is not promiscuous";
}
