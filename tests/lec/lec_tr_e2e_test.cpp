// Two token-ring LECs on an 802.5 ELAN (A's LES of LAN type 2, reached
// without the LECS): ping between the namespaces through atmtapd's unit-data
// mode, and the 802.5 frames at the switch's capture byte for byte: AC/FC,
// bit-reversed addresses, the route-information bit and the RIF each station
// is sent with, ARP hardware addresses reversed on the wire; B's bridge killed
// and started again keeps lanmux0 as it was.
#include "lec_env.h"

namespace
{

using bytes = std::vector<uint8_t>;

uint8_t rev(uint8_t v)
{
    uint8_t r = 0;
    for (int k = 0; k < 8; k++)
        if (v & (1 << k))
            r = static_cast<uint8_t>(r | (0x80u >> k));
    return r;
}

bytes rev6(const bytes &m)
{
    bytes r(6);
    for (int i = 0; i < 6; i++)
        r[i] = rev(m[i]);
    return r;
}

bytes parse_mac(const std::string &s)
{
    bytes m(6);
    sscanf(s.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    return m;
}

/* an 802.5 LANE data frame at a switch port (no LLC on LANE VCCs) */
struct tr_frame {
    uint16_t dir;                        /* SWC_DIR_FROM_HOST or SWC_DIR_TO_HOST */
    bytes ac_fc, dst, src, rif, payload; /* addresses in 802.5 order, src with the route-information bit */
    uint16_t type;
};

/* the data frames among the tapped ones: control frames start with the marker FF 00 */
std::vector<tr_frame> data_frames(const std::vector<swc_rx_frame> &tapped)
{
    std::vector<tr_frame> out;
    for (const swc_rx_frame &r : tapped) {
        const bytes &d = r.data;
        if (r.vci < 32 || d.size() < 24 || (d[0] == 0xff && d[1] == 0x00))
            continue;
        tr_frame f;
        f.dir = r.dir;
        f.ac_fc.assign(d.begin() + 2, d.begin() + 4);
        f.dst.assign(d.begin() + 4, d.begin() + 10);
        f.src.assign(d.begin() + 10, d.begin() + 16);
        size_t rl = (d[10] & 0x80) ? (d[16] & 0x1f) : 0;
        if (d.size() < 24 + rl)
            continue;
        f.rif.assign(d.begin() + 16, d.begin() + 16 + static_cast<long>(rl));
        f.type = static_cast<uint16_t>(d[16 + rl + 6] << 8 | d[16 + rl + 7]);
        f.payload.assign(d.begin() + 24 + static_cast<long>(rl), d.end());
        out.push_back(f);
    }
    return out;
}

std::string hex(const bytes &b) { return test_hex(b.data(), b.size(), " "); }

class LecTr : public LecE2e
{
protected:
    /* the ELAN of LAN type 2 on A's LES, both LECs as 802.5 clients going to it directly */
    void bring_up_tr()
    {
        if (!have("les"))
            GTEST_SKIP() << "needs the les tool (LES/BUS) for an ELAN to join";
        configure(0, 2);
        if (HasFatalFailure())
            return;
        a_.vr("/Adapter0/LES0", "ElanType", "2");
        for (LecHost *h : {&a_, &b_})
            h->vr("/Adapter0/LEC0", "ElanType", "1");
        start_elan();
    }
    bytes mac_of(LecHost &h) { return parse_mac(h.mac()); }
};

TEST_F(LecTr, TwoTokenRingLecsPingThroughUnitDataModeAndFrameAs8025)
{
    bring_up_tr();
    if (HasFatalFailure() || IsSkipped())
        return;
    for (LecHost *h : {&a_, &b_}) {
        EXPECT_EQ(h->lec().lan_type, 2) << h->name;
        EXPECT_EQ(h->softc_word(offsetof(lanmux_softc_t, tr_lec)), 1u) << h->name;
        EXPECT_NE(tenv_file(h->root + "/atmtapd.log").find("atmtapd: lanmux0: unit-data mode"), std::string::npos)
            << "the mode from the LEC's ElanType, before the LEC ran";
    }
    std::string out;
    b_.nsrun({"ip", "link", "show", "lanmux0"}, &out);
    EXPECT_NE(out.find("mtu 4490"), std::string::npos) << "frame-size code 2 less the 802.5 header\n" << out;

    const bytes ma = mac_of(a_), mb = mac_of(b_);
    /* B's port: what B's LEC sends, and what reaches B from A's LEC (through A's BUS or directly) */
    ASSERT_EQ(swc_tap_set(&sw_.cli, 2, SWC_VCI_ANY, SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST), 0);
    std::vector<swc_rx_frame> tapped;
    auto drain = [&] {
        swc_rx_frame f;
        while (swc_next_frame(&sw_.cli, &f, 200) == 0)
            tapped.push_back(f);
    };
    /* A knows the MAC of Y, a station that never sent anything: its echo request goes to a station not
     * in the cache (through the BUS, so B's port sees it) */
    const bytes my = {0x02, 0x00, 0x00, 0x00, 0x08, 0x59};
    ASSERT_EQ(a_.nsrun({"ip", "neigh", "replace", "10.77.0.8", "lladdr", "02:00:00:00:08:59", "dev", "lanmux0", "nud",
                        "permanent"}),
              0);
    a_.nsrun({"ping", "-c", "1", "-W", "1", "10.77.0.8"});
    EXPECT_EQ(ping(a_, "10.77.0.2", 1, &out), 0) << out << a_.messages();
    drain();
    EXPECT_EQ(ping(a_, "10.77.0.2", 3, &out), 0) << out;
    drain();
    EXPECT_EQ(ping(b_, "10.77.0.1", 3, &out), 0) << out;
    drain();
    /* B learnt A from A's ARP reply: canonical at B's IP stack */
    b_.nsrun({"ip", "neigh", "show", "10.77.0.1", "dev", "lanmux0"}, &out);
    EXPECT_NE(out.find("lladdr " + a_.mac()), std::string::npos) << out;

    /* a station behind a source-route bridge (6-byte RIF) asks for B by a broadcast ARP on B's
     * multicast-forward VCC: B's LEC learns the route, B's answer carries it with the direction
     * bit inverted; a 23-byte frame is counted in ierrors */
    const bytes mx = {0x02, 0x00, 0x00, 0x00, 0x09, 0x58};
    const bytes rif = {0x06, 0x30, 0x00, 0x11, 0x00, 0x20};
    lec_t lb = b_.lec();
    bytes x = {0x00, 0x99, 0x10, 0x40, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    bytes xs = rev6(mx);
    xs[0] |= 0x80;
    x.insert(x.end(), xs.begin(), xs.end());
    x.insert(x.end(), rif.begin(), rif.end());
    bytes arp = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x06, 0, 1, 0x08, 0x00, 6, 4, 0, 1};
    bytes sha = rev6(mx);
    arp.insert(arp.end(), sha.begin(), sha.end());
    for (uint8_t v : {10, 77, 0, 9, 0, 0, 0, 0, 0, 0, 10, 77, 0, 2})
        arp.push_back(v);
    x.insert(x.end(), arp.begin(), arp.end());
    uint32_t ierr0 = b_.softc_word(offsetof(lanmux_softc_t, ierrors));
    ASSERT_EQ(swc_inject(&sw_.cli, 2, lb.mfwd_vci[0], SWC_DIR_TO_HOST, x.data(), x.size()), 0);
    EXPECT_TRUE(tenv_wait(
        [&] {
            b_.nsrun({"ip", "neigh", "show", "10.77.0.9", "dev", "lanmux0"}, &out);
            return out.find("lladdr 02:00:00:00:09:58") != std::string::npos;
        },
        10000, 100))
        << "X canonical at B's IP stack: " << out;
    /* unicasts to X are keyed by their route descriptor: the fifth sends an LE_ARP for it */
    b_.nsrun({"ping", "-c", "6", "-i", "0.2", "-W", "1", "10.77.0.9"}, &out);
    ASSERT_EQ(swc_inject(&sw_.cli, 2, lb.mfwd_vci[0], SWC_DIR_TO_HOST, x.data(), 23), 0);
    EXPECT_TRUE(tenv_wait([&] { return b_.softc_word(offsetof(lanmux_softc_t, ierrors)) == ierr0 + 1; }, 10000, 20))
        << "ierrors " << b_.softc_word(offsetof(lanmux_softc_t, ierrors)) << ", was " << ierr0;
    drain();

    std::vector<tr_frame> fr = data_frames(tapped);
    ASSERT_FALSE(fr.empty());
    const bytes bcast(6, 0xff), zero(6, 0), all_routes = {0x82, 0x40}, single_route = {0xc2, 0x40};
    int arp_req = 0, arp_rep = 0, a_to_b = 0, a_to_y = 0, b_to_a = 0, b_to_x = 0;
    for (const tr_frame &f : fr) {
        SCOPED_TRACE(hex(f.dst) + "<- " + hex(f.src) + "rif " + hex(f.rif));
        EXPECT_EQ(f.ac_fc, (bytes{0x10, 0x40}));
        bytes src = f.src;
        EXPECT_EQ((src[0] & 0x80) != 0, !f.rif.empty()) << "route-information bit iff a RIF follows";
        src[0] &= 0x7f;
        const bool from_a = src == rev6(ma) && f.dir == SWC_DIR_TO_HOST;
        const bool from_b = src == rev6(mb) && f.dir == SWC_DIR_FROM_HOST;
        if (f.dir == SWC_DIR_FROM_HOST) {
            EXPECT_EQ(src, rev6(mb)) << "B's bit-reversed address";
        }
        if (!from_a && !from_b)
            continue; /* B's own frames back from the BUS, the injected ones */
        if (f.type == 0x0806 && f.payload.size() >= 28) {
            const bytes sh(f.payload.begin() + 8, f.payload.begin() + 14);
            const bytes th(f.payload.begin() + 18, f.payload.begin() + 24);
            EXPECT_EQ(sh, src) << "sender hardware address reversed on the wire";
            if (f.dst == bcast) {
                arp_req++;
                EXPECT_EQ(f.rif, all_routes) << "all-routes explorer for an ARP broadcast";
                EXPECT_EQ(th, zero);
            } else {
                arp_rep++;
                EXPECT_EQ(th, f.dst) << "target hardware address reversed on the wire";
                if (from_a) {
                    EXPECT_TRUE(f.rif.empty()) << "A learnt B from its ARP broadcast, a 2-byte RIF: no route";
                }
            }
        }
        if (from_b && f.dst == rev6(mx)) {
            b_to_x++;
            EXPECT_EQ(f.rif, (bytes{0x06, 0xb0, 0x00, 0x11, 0x00, 0x20}))
                << "the learnt route, broadcast bits clear, direction bit inverted";
        } else if (f.type == 0x0800 && from_a && f.dst == rev6(my)) {
            a_to_y++;
            EXPECT_EQ(f.rif, single_route) << "single-route explorer to a station not in the cache";
        } else if (f.type == 0x0800 && from_a && f.dst == rev6(mb)) {
            /* the first may go before any frame of B's reached A (B's IPv6 start-up frames may come first) */
            if (a_to_b > 0 || f.rif != single_route) {
                EXPECT_TRUE(f.rif.empty()) << "B was learnt from a frame with a 2-byte RIF: no route";
            }
            a_to_b++;
        } else if (f.type == 0x0800 && from_b && f.dst == rev6(ma)) {
            EXPECT_TRUE(f.rif.empty()) << "A was learnt with a 2-byte RIF: no route";
            b_to_a++;
        }
    }
    EXPECT_GE(arp_req, 1) << "B asks for A";
    EXPECT_GE(arp_rep, 2) << "A answers B, B answers X";
    EXPECT_GE(b_to_x, 7) << "the ARP reply and six echo requests";
    /* B's LE_ARP requests: one has the route descriptor of X's route as its target (tag 2) */
    int rd_arps = 0;
    for (const swc_rx_frame &r : tapped) {
        const bytes &d = r.data;
        if (r.dir == SWC_DIR_FROM_HOST && d.size() >= 108 && d[0] == 0xff && d[1] == 0x00 && d[4] == 0 && d[5] == 6 &&
            d[24] == 0 && d[25] == 2)
            rd_arps += bytes(d.begin() + 26, d.begin() + 32) == bytes{0, 0, 0, 0, 0x00, 0x20};
    }
    EXPECT_GE(rd_arps, 1) << "an LE_ARP for segment 0x002, bridge 0";
    EXPECT_GE(a_to_b, 7);
    EXPECT_EQ(a_to_y, 1);
    EXPECT_GE(b_to_a, 7);

    /* B's bridge killed and started again: lanmux0 keeps its address and the LEC's MTU, traffic resumes */
    tenv_kill(&b_.tapd, SIGKILL);
    b_.tapd = tenv_spawn_ns(b_.netns, {"atmtapd", "-f", "-r", b_.root, "0"}, b_.root, b_.root + "/atmtapd2.log",
                            "atmtapd: ready");
    ASSERT_GT(b_.tapd, 0) << tenv_file(b_.root + "/atmtapd2.log");
    EXPECT_NE(tenv_file(b_.root + "/atmtapd2.log").find("unit-data mode"), std::string::npos);
    out.clear();
    b_.nsrun({"ip", "addr", "show", "lanmux0"}, &out);
    EXPECT_NE(out.find("mtu 4490"), std::string::npos) << out;
    EXPECT_NE(out.find("10.77.0.2/24"), std::string::npos) << out;
    EXPECT_TRUE(tenv_wait([&] { return ping(a_, "10.77.0.2", 1) == 0; }, 15000, 100)) << "traffic back by itself";

    /* the device removed and a bridge started for the running LEC: the LEC's MTU from the start */
    tenv_kill(&b_.tapd);
    ASSERT_EQ(b_.nsrun({"ip", "link", "delete", "lanmux0"}), 0);
    b_.tapd = tenv_spawn_ns(b_.netns, {"atmtapd", "-f", "-r", b_.root, "0"}, b_.root, b_.root + "/atmtapd3.log",
                            "atmtapd: ready");
    ASSERT_GT(b_.tapd, 0) << tenv_file(b_.root + "/atmtapd3.log");
    out.clear();
    b_.nsrun({"ip", "link", "show", "lanmux0"}, &out);
    EXPECT_NE(out.find("mtu 4490"), std::string::npos) << out;
}

} // namespace
