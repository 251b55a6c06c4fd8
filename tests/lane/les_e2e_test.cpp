// LES/BUS end to end: host A's module serves an ELAN (atmkernel, uninetd,
// sigsetup, les); scripted clients on hosts B and C (lane_peer) join it
// through the real switch and daemons, register, resolve, send through the
// BUS and leave; les and emusrvdump read and steer the running server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "dai_req.h"
#include "lane_ctl.h"
#include "lane_frames.h"
#include "lane_env.h"
#include "sigapi_msg.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* a control frame as a client composes it */
Bytes ctl(uint8_t type, uint8_t op, uint16_t lecid, const Bytes &src, uint8_t lan = 1, uint8_t mfs = 1)
{
    return lane_ctl_frame(type, op, lecid, src, lan, mfs);
}

le_control_pkt_t *P(Bytes &f) { return reinterpret_cast<le_control_pkt_t *>(f.data()); }
const le_control_pkt_t *P(const lp_frame_t &f) { return reinterpret_cast<const le_control_pkt_t *>(f.data); }

void set_ld(le_lan_dest_t *ld, uint16_t tag, const Bytes &v)
{
    le_put16(&ld->tag, tag);
    memcpy(ld->addr, v.data(), 6);
}

Bytes mac_of(uint8_t last) { return {0x02, 0x00, 0x00, 0x00, 0x10, last}; }

struct Client {
    LpHost *h;
    uint32_t id;
    uint8_t sel;
    uint32_t ref;          /* control-direct call */
    uint32_t cd_vci = 0;   /* control-direct */
    uint32_t dist_vci = 0; /* control-distribute (shared by the clients of a host) */
    uint32_t dist_ref = 0;
    uint16_t lecid = 0;
    uint32_t ms_ref = 0, ms_vci = 0;   /* multicast-send */
    uint32_t fwd_vci = 0, fwd_ref = 0; /* multicast-forward */
    Bytes addr() const { return h->address(sel); }
};

class Les : public ::testing::Test
{
protected:
    std::string dir_;
    LpSwitch sw_;
    LesHost a_;
    LpHost b_, c_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("lese2e");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch", "/var/run/lane.pcap"));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0)) << a_.log();
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 1)) << b_.log();
        ASSERT_TRUE(c_.start(sw_, d + "/hostC", "hostC", 2)) << c_.log();
        ASSERT_TRUE(a_.section(0, "Enabled", "1"));
        ASSERT_TRUE(a_.section(0, "ElanName", "elan0"));
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(c_.setup()) << c_.log();
        std::string out;
        ASSERT_EQ(a_.tool({"les", "-e", "-a", "0", "-u", "0"}, &out), 0) << out;
    }
    void TearDown() override
    {
        b_.stop();
        c_.stop();
        a_.stop();
        sw_.stop();
        if (!dir_.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    Bytes les_addr(int unit = 0)
    {
        les_t l = a_.les(unit);
        return Bytes(l.les_addr, l.les_addr + 20);
    }
    Bytes bus_addr(int unit = 0)
    {
        les_t l = a_.les(unit);
        return Bytes(l.bus_addr, l.bus_addr + 20);
    }

    /* the client's control-direct call to the LES, confirmed */
    void connect(Client &k)
    {
        ASSERT_TRUE(k.h->client(k.id, k.sel));
        ASSERT_TRUE(k.h->call(k.id, k.ref, les_addr(), LANE_PID_CONTROL, 1516));
        lp_event_t e;
        ASSERT_TRUE(k.h->wait_event([&](const lp_event_t &x) { return x.ref == k.ref; }, &e)) << k.h->log();
        ASSERT_EQ(e.cmd, uint32_t(API_CON_CFM)) << "cause " << e.cause;
        k.cd_vci = e.vci;
    }
    /* the next frame on a VCI of the client's host */
    bool frame_on(Client &k, uint32_t vci, lp_frame_t *f, int ms = 20000)
    {
        return k.h->wait_frame([&](const lp_frame_t &x) { return x.vci == vci; }, f, ms);
    }
    /* JOIN; with leaf set the control-distribute leaf is expected first (a call or a party) */
    lp_frame_t join(Client &k, bool leaf = true, Bytes req = {})
    {
        if (req.empty())
            req = ctl(LE_REQUEST, LE_JOIN, 0, k.addr());
        EXPECT_TRUE(k.h->send(k.ref, req));
        if (leaf) {
            lp_event_t e;
            EXPECT_TRUE(k.h->wait_event(
                [&](const lp_event_t &x) { return (x.cmd == API_CON_IND || x.cmd == API_ADD_IND) && x.client == k.id; },
                &e))
                << a_.messages();
            k.dist_vci = e.vci;
            k.dist_ref = e.ref;
        }
        lp_frame_t f = {};
        EXPECT_TRUE(frame_on(k, k.cd_vci, &f)) << a_.messages();
        if (P(f)->req_opcode == LE_JOIN && le_get16(&P(f)->status) == 0)
            k.lecid = le_get16(&P(f)->lecid);
        return f;
    }
    void joined(Client &k)
    {
        connect(k);
        lp_frame_t f = join(k);
        ASSERT_EQ(le_get16(&P(f)->status), 0);
        ASSERT_NE(k.lecid, 0);
    }
    /* multicast-send to the BUS, then the client becomes a multicast-forward leaf */
    void to_bus(Client &k, bool first_on_host = true)
    {
        ASSERT_TRUE(k.h->call(k.id, k.ms_ref, bus_addr(), LANE_PID_MCAST_8023, 1516));
        lp_event_t e;
        ASSERT_TRUE(k.h->wait_event([&](const lp_event_t &x) { return x.ref == k.ms_ref; }, &e));
        ASSERT_EQ(e.cmd, uint32_t(API_CON_CFM)) << "cause " << e.cause;
        k.ms_vci = e.vci;
        ASSERT_TRUE(k.h->wait_event(
            [&](const lp_event_t &x) {
                return (x.cmd == (first_on_host ? API_CON_IND : API_ADD_IND)) && x.client == k.id &&
                       (x.cmd == API_ADD_IND || x.pid == LANE_PID_MCAST_8023);
            },
            &e))
            << a_.messages();
        k.fwd_vci = e.vci;
        k.fwd_ref = e.ref;
    }
    /* a request on the client's control-direct VCC and the answer that comes back on it */
    bool ask(Client &k, const Bytes &req, lp_frame_t *f, int ms = 20000)
    {
        return k.h->send(k.ref, req) && frame_on(k, k.cd_vci, f, ms);
    }
    Bytes with_sa(Bytes f, uint16_t tag, const Bytes &v)
    {
        set_ld(&P(f)->sa, tag, v);
        return f;
    }
    Bytes with_da(Bytes f, uint16_t tag, const Bytes &v)
    {
        set_ld(&P(f)->da, tag, v);
        return f;
    }
    int status(const lp_frame_t &f) { return le_get16(&P(f)->status); }
    Bytes data(uint16_t lecid, size_t len, uint8_t seed)
    {
        Bytes f(len, seed);
        le_put16(f.data(), lecid);
        return f;
    }
};

TEST_F(Les, EnableFromTheSectionAddressesAndShow)
{
    les_t l = a_.les(0);
    EXPECT_EQ(l.state, 1u);
    EXPECT_EQ(l.link_up, 1u);
    EXPECT_EQ(l.les_addr[19], 0x20);
    EXPECT_EQ(l.bus_addr[19], 0x40);
    EXPECT_EQ(memcmp(l.les_addr, a_.address(0x20).data(), 20), 0);
    EXPECT_EQ(std::string(l.elan_name, l.elan_name_len), "elan0");
    EXPECT_EQ(l.control_timeout, 120u);

    // enabling again answers 129 and keeps the name; options override the section
    std::string out;
    EXPECT_NE(a_.tool({"les", "-e", "-a", "0", "-u", "0", "-N", "other"}, &out), 0);
    EXPECT_NE(out.find("LES already enabled"), std::string::npos) << out;
    EXPECT_EQ(std::string(a_.les(0).elan_name, a_.les(0).elan_name_len), "elan0");
    ASSERT_TRUE(a_.section(3, "Enabled", "1"));
    ASSERT_EQ(a_.tool({"les", "-e", "-a", "0", "-u", "3", "-N", std::string(36, 'x'), "-M", "2", "-l", "t"}, &out), 0)
        << out;
    les_t l3 = a_.les(3);
    EXPECT_EQ(l3.elan_name_len, 32);
    EXPECT_EQ(l3.name_strict, 1);
    EXPECT_EQ(l3.frame_size, 2);
    EXPECT_EQ(l3.size_strict, 1);
    EXPECT_EQ(l3.lan_type, 2);
    EXPECT_EQ(l3.les_addr[19], 0x23);
    EXPECT_EQ(l3.bus_addr[19], 0x43);

    ASSERT_EQ(a_.tool({"les", "-s", "-a", "0"}, &out), 0);
    EXPECT_NE(out.find("   0    " + std::string(27, ' ') + "elan0      1516       802.3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   3    " + std::string(32, 'x') + " S    4544 S     802.5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  15      (Server not enabled)\n"), std::string::npos);

    // a missing section and a refused request end non-zero; a disabled section is said and ends 0
    EXPECT_NE(a_.tool({"les", "-e", "-u", "4", "-f", "/etc/atm/none"}, &out), 0);
    EXPECT_NE(out.find("Error Opening Section => /Adapter0/LES4"), std::string::npos) << out;
    EXPECT_EQ(a_.tool({"les", "-e", "-u", "4"}, &out), 0);
    EXPECT_NE(out.find("LES 4 Not Enabled"), std::string::npos) << out;
    EXPECT_EQ(a_.les(4).state, 0u) << "nothing sent";
    EXPECT_EQ(a_.tool({"les", "-d", "-u", "3"}, &out), 0) << out;
    EXPECT_EQ(a_.les(3).state, 0u);
    EXPECT_NE(a_.tool({"les", "-d", "-u", "3"}, &out), 0);
    EXPECT_NE(out.find("LES not enabled"), std::string::npos) << out;
    EXPECT_NE(a_.tool({"les", "-m", "4", "-e"}, &out), 0);
    EXPECT_NE(out.find("Usage:"), std::string::npos);
}

TEST_F(Les, JoinsBuildControlDistributeAndTheBusForwards)
{
    Client b1{&b_, 0, 0x11, 1}, c1{&c_, 0, 0x21, 1}, b2{&b_, 1, 0x12, 2};
    ASSERT_NO_FATAL_FAILURE(connect(b1));
    lp_frame_t f = join(b1);
    EXPECT_EQ(le_get16(&P(f)->status), 0);
    EXPECT_EQ(P(f)->req_type, LE_RESPONSE);
    EXPECT_EQ(b1.lecid, 1);
    EXPECT_EQ(P(f)->num_tlvs, 0);
    EXPECT_EQ(f.len, unsigned(LE_CTL_HDR));
    EXPECT_EQ(std::string(P(f)->elan_name, P(f)->elan_name_size), "elan0");
    les_t l = a_.les(0);
    EXPECT_EQ(l.ctl_dist_done, 1u);
    EXPECT_EQ(l.ctl_dist_pending, 0u);

    // a client on the other host is added by ADD PARTY: a new call there, endpoint reference = its LECID
    ASSERT_NO_FATAL_FAILURE(connect(c1));
    f = join(c1);
    EXPECT_EQ(c1.lecid, 2);
    // a second client on B arrives as an add party on B's existing control-distribute VCI
    ASSERT_NO_FATAL_FAILURE(connect(b2));
    f = join(b2);
    EXPECT_EQ(b2.lecid, 3);
    EXPECT_EQ(b2.dist_vci, b1.dist_vci);
    EXPECT_EQ(a_.les(0).ctl_dist_done, 3u);

    // a second JOIN when operational is answered at once
    f = join(b1, false);
    EXPECT_EQ(le_get16(&P(f)->status), 0);
    EXPECT_EQ(le_get16(&P(f)->lecid), 1);

    // BUS: multicast-send, then multicast-forward leaves
    b1.ms_ref = 11;
    c1.ms_ref = 11;
    ASSERT_NO_FATAL_FAILURE(to_bus(b1));
    ASSERT_NO_FATAL_FAILURE(to_bus(c1));
    EXPECT_EQ(a_.les(0).mfwd_done, 2u);
    // a data frame reaches every leaf, the sender included
    ASSERT_TRUE(b_.send(b1.ms_ref, data(b1.lecid, 100, 0x5a)));
    lp_frame_t got;
    ASSERT_TRUE(frame_on(c1, c1.fwd_vci, &got)) << a_.messages();
    EXPECT_EQ(got.len, 100u);
    EXPECT_EQ(le_get16(got.data), b1.lecid);
    ASSERT_TRUE(frame_on(b1, b1.fwd_vci, &got));
    // another client's LECID and a 61-byte frame are dropped, 62 bytes pass
    ASSERT_TRUE(b_.send(b1.ms_ref, data(c1.lecid, 100, 1)));
    ASSERT_TRUE(b_.send(b1.ms_ref, data(b1.lecid, 61, 2)));
    ASSERT_TRUE(b_.send(b1.ms_ref, data(b1.lecid, 1517, 3))); // longer than the frame size
    ASSERT_TRUE(b_.send(b1.ms_ref, data(b1.lecid, 62, 4)));
    ASSERT_TRUE(frame_on(c1, c1.fwd_vci, &got));
    EXPECT_EQ(got.len, 62u);
    EXPECT_TRUE(c_.no_frame([&](const lp_frame_t &x) { return x.vci == c1.fwd_vci; }, 1000));
}

TEST_F(Les, JoinChecksAndBusRefusals)
{
    Client b1{&b_, 0, 0x11, 1};
    ASSERT_NO_FATAL_FAILURE(connect(b1));
    lp_frame_t f;
    Bytes j = ctl(LE_REQUEST, LE_JOIN, 5, b1.addr()); // requester LECID must be 0
    ASSERT_TRUE(ask(b1, j, &f));
    EXPECT_EQ(status(f), LE_ST_INVALID_LECID);
    EXPECT_EQ(f.len, unsigned(LE_CTL_HDR));
    ASSERT_TRUE(ask(b1, ctl(LE_REQUEST, LE_JOIN, 0, b_.address(0x19)), &f)); // no call was accepted from it
    EXPECT_EQ(status(f), LE_ST_INVALID_ATM);
    ASSERT_TRUE(ask(b1, ctl(LE_REQUEST, LE_JOIN, 0, b1.addr(), 2), &f)); // 802.5 on an 802.3 ELAN
    EXPECT_EQ(status(f), LE_ST_INVALID_PARAM);
    j = ctl(LE_REQUEST, LE_JOIN, 0, b1.addr());
    P(j)->version = 2;
    ASSERT_TRUE(ask(b1, j, &f));
    EXPECT_EQ(status(f), LE_ST_VERSION);

    // multicast-send before the client is operational: refused with 31
    ASSERT_TRUE(b_.call(0, 11, bus_addr(), LANE_PID_MCAST_8023, 1516));
    lp_event_t e;
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &x) { return x.ref == 11 && x.cmd == API_REL_IND; }, &e));
    EXPECT_EQ(e.cause, 31u);

    // an 802.5 ELAN of 4544: a JOIN for 1516 is refused, one for 9234 gets 4544
    ASSERT_TRUE(a_.section(3, "Enabled", "1"));
    std::string out;
    ASSERT_EQ(a_.tool({"les", "-e", "-u", "3", "-n", "tr", "-m", "2", "-l", "t"}, &out), 0) << out;
    Client c1{&c_, 0, 0x21, 1};
    ASSERT_TRUE(c_.client(0, 0x21));
    ASSERT_TRUE(c_.call(0, 1, les_addr(3), LANE_PID_CONTROL, 1516));
    ASSERT_TRUE(c_.wait_event([](const lp_event_t &x) { return x.ref == 1 && x.cmd == API_CON_CFM; }, &e));
    c1.cd_vci = e.vci;
    ASSERT_TRUE(ask(c1, ctl(LE_REQUEST, LE_JOIN, 0, c1.addr(), 2, 1), &f));
    EXPECT_EQ(status(f), LE_ST_INVALID_PARAM);
    f = join(c1, true, ctl(LE_REQUEST, LE_JOIN, 0, c1.addr(), 0, 3));
    EXPECT_EQ(status(f), 0);
    EXPECT_EQ(P(f)->max_frame_size, 2);
    EXPECT_EQ(P(f)->lan_type, 2);
    // a route descriptor is a LAN destination on 802.5, not on 802.3
    ASSERT_TRUE(
        ask(c1, with_sa(ctl(LE_REQUEST, LE_REGISTER, c1.lecid, c1.addr()), LE_LD_ROUTE, {0, 0, 0, 0, 0x12, 0x31}), &f));
    EXPECT_EQ(status(f), 0);
    // PID 4 (802.3) to the 802.5 BUS is refused; PID 5 with its frame size is taken
    ASSERT_TRUE(c_.call(0, 12, bus_addr(3), LANE_PID_MCAST_8023, 4544));
    ASSERT_TRUE(c_.wait_event([](const lp_event_t &x) { return x.ref == 12 && x.cmd == API_REL_IND; }, &e));
    EXPECT_EQ(e.cause, 31u);
    ASSERT_TRUE(c_.call(0, 13, bus_addr(3), LANE_PID_MCAST_8025, 4544));
    ASSERT_TRUE(c_.wait_event([](const lp_event_t &x) { return x.ref == 13 && x.cmd == API_CON_CFM; }, &e));
    ASSERT_TRUE(
        c_.wait_event([](const lp_event_t &x) { return x.cmd == API_CON_IND && x.pid == LANE_PID_MCAST_8025; }, &e))
        << a_.messages();
    uint32_t fwd = e.vci;
    ASSERT_TRUE(c_.send(13, data(c1.lecid, 16, 9))); // 16 bytes suffice on 802.5
    lp_frame_t got;
    ASSERT_TRUE(frame_on(c1, fwd, &got));
    EXPECT_EQ(got.len, 16u);
}

TEST_F(Les, RegistrationsResolutionRelaysReadersAndDumps)
{
    Client b1{&b_, 0, 0x11, 1}, c1{&c_, 0, 0x21, 1};
    ASSERT_NO_FATAL_FAILURE(joined(b1));
    ASSERT_NO_FATAL_FAILURE(joined(c1));
    b1.ms_ref = c1.ms_ref = 11;
    ASSERT_NO_FATAL_FAILURE(to_bus(b1));
    ASSERT_NO_FATAL_FAILURE(to_bus(c1));
    const Bytes x = {0x02, 0, 0, 0x10, 0, 0x01}, y = {0x02, 0, 0, 0x10, 0, 0x02};
    lp_frame_t f;
    ASSERT_TRUE(ask(b1, with_sa(ctl(LE_REQUEST, LE_REGISTER, b1.lecid, b1.addr()), LE_LD_MAC, x), &f));
    EXPECT_EQ(status(f), 0);
    EXPECT_EQ(P(f)->req_type, LE_RESPONSE);
    ASSERT_TRUE(ask(c1, with_sa(ctl(LE_REQUEST, LE_REGISTER, c1.lecid, c1.addr()), LE_LD_MAC, x), &f));
    EXPECT_EQ(status(f), LE_ST_DUP_LAN_DEST);
    ASSERT_TRUE(
        ask(b1, with_sa(ctl(LE_REQUEST, LE_REGISTER, b1.lecid, b1.addr()), LE_LD_MAC, {0x01, 0, 0x5e, 0, 0, 1}), &f));
    EXPECT_EQ(status(f), LE_ST_INVALID_LD);
    ASSERT_TRUE(
        ask(b1, with_sa(ctl(LE_REQUEST, LE_REGISTER, b1.lecid, b1.addr()), LE_LD_ROUTE, {0, 0, 0, 0, 0x12, 0x31}), &f));
    EXPECT_EQ(status(f), LE_ST_INVALID_LD);

    // LE_ARP: the broadcast MAC is the BUS; a registered MAC its client, remote flag clear
    Bytes arp = with_sa(ctl(LE_REQUEST, LE_ARP, c1.lecid, c1.addr()), LE_LD_MAC, mac_of(0x21));
    ASSERT_TRUE(ask(c1, with_da(arp, LE_LD_MAC, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), &f));
    EXPECT_EQ(status(f), 0);
    EXPECT_EQ(Bytes(P(f)->targ_atm_addr, P(f)->targ_atm_addr + 20), bus_addr());
    Bytes q = with_da(arp, LE_LD_MAC, x);
    le_put16(&P(q)->flags, LE_FL_REMOTE);
    ASSERT_TRUE(ask(c1, q, &f));
    EXPECT_EQ(Bytes(P(f)->targ_atm_addr, P(f)->targ_atm_addr + 20), b1.addr());
    EXPECT_EQ(le_get16(&P(f)->flags) & LE_FL_REMOTE, 0);
    // an unknown MAC is flooded whole on control-distribute (TLVs kept), a proxy's answer relayed
    q = with_da(arp, LE_LD_MAC, y);
    P(q)->num_tlvs = 1;
    Bytes tlv = {0x00, 0xa0, 0x3e, 0x13, 2, 0, 4};
    q.insert(q.end(), tlv.begin(), tlv.end());
    ASSERT_TRUE(c_.send(c1.ref, q));
    lp_frame_t fl;
    ASSERT_TRUE(frame_on(b1, b1.dist_vci, &fl)) << a_.messages();
    EXPECT_EQ(fl.len, unsigned(LE_CTL_HDR + 7));
    EXPECT_EQ(P(fl)->num_tlvs, 1);
    ASSERT_TRUE(frame_on(c1, c1.dist_vci, &fl));
    Bytes resp(fl.data, fl.data + LE_CTL_HDR);
    P(resp)->req_type = LE_RESPONSE;
    P(resp)->num_tlvs = 0;
    Bytes target = b1.addr(); // the proxy answers for y; the source fields stay the requester's
    memcpy(P(resp)->targ_atm_addr, target.data(), 20);
    ASSERT_TRUE(b_.send(b1.ref, resp));
    ASSERT_TRUE(frame_on(c1, c1.cd_vci, &f));
    EXPECT_EQ(P(f)->req_type, LE_RESPONSE);
    EXPECT_EQ(Bytes(P(f)->targ_atm_addr, P(f)->targ_atm_addr + 20), target);
    // NARP and TOPOLOGY are relayed to every client
    ASSERT_TRUE(b_.send(b1.ref, with_da(ctl(LE_REQUEST, LE_NARP, b1.lecid, b1.addr()), LE_LD_MAC, x)));
    ASSERT_TRUE(
        c_.wait_frame([&](const lp_frame_t &z) { return z.vci == c1.dist_vci && P(z)->req_opcode == LE_NARP; }));
    ASSERT_TRUE(b_.send(b1.ref, ctl(LE_REQUEST, LE_TOPOLOGY, b1.lecid, {})));
    ASSERT_TRUE(
        c_.wait_frame([&](const lp_frame_t &z) { return z.vci == c1.dist_vci && P(z)->req_opcode == LE_TOPOLOGY; }));
    // les -T and -t: LE_TOPOLOGY_REQUEST with the change flag set and clear
    std::string out;
    for (const char *opt : {"-T", "-t"}) {
        ASSERT_EQ(a_.tool({"les", opt, "-u", "0"}, &out), 0) << out;
        lp_frame_t t;
        ASSERT_TRUE(c_.wait_frame(
            [&](const lp_frame_t &z) { return z.vci == c1.dist_vci && P(z)->req_opcode == LE_TOPOLOGY; }, &t));
        EXPECT_EQ(le_get16(&P(t)->flags), opt[1] == 'T' ? LE_FL_TOPOLOGY_CHANGE : 0) << opt;
        EXPECT_EQ(le_get16(&P(t)->lecid), 0);
    }
    // FLUSH: dropped unanswered from control-direct, forwarded from multicast-send
    Bytes flush = ctl(LE_REQUEST, LE_FLUSH, b1.lecid, b1.addr());
    ASSERT_TRUE(b_.send(b1.ref, flush));
    EXPECT_TRUE(b_.no_frame([&](const lp_frame_t &z) { return z.vci == b1.cd_vci; }, 1000));
    ASSERT_TRUE(b_.send(b1.ms_ref, flush));
    ASSERT_TRUE(
        c_.wait_frame([&](const lp_frame_t &z) { return z.vci == c1.fwd_vci && P(z)->req_opcode == LE_FLUSH; }));

    // the registration database through the DAI readers: the row count, rows in chunks
    struct {
        req_param_t h;
        les_tbl_t rows[4];
    } r = {};
    r.h = {DAI_LES_INFO, GET_LES_TBL_NROWS, 0, 0, sizeof r.h, 0, 0, 0, 0};
    ASSERT_EQ(a_.dai(&r), 0);
    EXPECT_EQ(r.h.NRow, 1);
    r.h = {DAI_LES_INFO, GET_LES_TBL, 0, 0, sizeof r, 0, 1, 4, 0};
    ASSERT_EQ(a_.dai(&r), 0);
    ASSERT_EQ(r.h.NRow, 1);
    EXPECT_EQ(r.h.RowM, 1);
    EXPECT_EQ(r.h.SzIO, 16 + 64);
    EXPECT_EQ(memcmp(r.rows[0].ld + 2, x.data(), 6), 0);
    EXPECT_EQ(Bytes(r.rows[0].atm_addr, r.rows[0].atm_addr + 20), b1.addr());
    EXPECT_EQ(r.rows[0].client, b1.lecid);
    EXPECT_EQ(r.rows[0].les_state, unsigned(LES_CL_OPERATIONAL));
    EXPECT_EQ(r.rows[0].bus_state, unsigned(BUS_CL_ACTIVE));
    EXPECT_EQ(r.rows[0].ctl_direct.vcc_type, LES_VC_CTRL_DIRECT);
    EXPECT_GT(r.rows[0].ctl_direct.rx_pkts, 3u);
    EXPECT_EQ(r.rows[0].mcast_send.vcc_type, LES_VC_MSEND_8023);
    // a second registration, read one row at a time from the resume position; UNREGISTER frees it again
    ASSERT_TRUE(ask(c1, with_sa(ctl(LE_REQUEST, LE_REGISTER, c1.lecid, c1.addr()), LE_LD_MAC, y), &f));
    EXPECT_EQ(status(f), 0);
    std::vector<uint16_t> clients;
    uint16_t rowm = 1;
    for (int pass = 0; pass < 3; pass++) {
        r.h = {DAI_LES_INFO, GET_LES_TBL, 0, 0, sizeof r, 0, rowm, 1, 0};
        ASSERT_EQ(a_.dai(&r), 0);
        if (r.h.NRow)
            clients.push_back(r.rows[0].client);
        rowm = r.h.RowM;
        if (rowm == 1)
            break;
    }
    EXPECT_EQ(clients.size(), 2u);
    EXPECT_EQ(rowm, 1);
    ASSERT_TRUE(ask(c1, with_sa(ctl(LE_REQUEST, LE_UNREGISTER, c1.lecid, c1.addr()), LE_LD_MAC, y), &f));
    EXPECT_EQ(status(f), 0);
    EXPECT_EQ(P(f)->req_opcode, LE_UNREGISTER);
    EXPECT_EQ(a_.lds(0).size(), 1u);
    r.h = {DAI_LES_INFO, GET_LES_TBL, 0, 0, static_cast<uint16_t>(16 + 64 * 2 - 1), 0, 1, 2, 0};
    EXPECT_EQ(a_.dai(&r), INVALID_BUFSIZE);
    EXPECT_EQ(r.h.RowM, 0);
    EXPECT_EQ(r.h.NRow, 0);
    r.h = {DAI_LES_INFO, GET_LES_STATS, 0, 0, 132, 0, 0, 0, 0};
    ASSERT_EQ(a_.dai(&r), 0);
    auto *st = reinterpret_cast<les_stats_t *>(r.rows);
    EXPECT_EQ(st->ctl_dist_done, 2u);
    EXPECT_EQ(st->mfwd_done, 2u);
    EXPECT_NE(st->ctl_dist_vci, 0);
    EXPECT_EQ(std::string(st->elan_name, st->elan_name_len), "elan0");

    // emusrvdump on the running server, then the trace word: ARP frames in the host's log
    ASSERT_EQ(a_.tool({"emusrvdump", "-p", "-v", "-C", "-r"}, &out), 0) << out;
    for (const char *s : {"\nLES State: Enabled\n", "LE Server's ATM Address            ",
                          "Control Leafs Complete             2", "lane_control_direct", "lane_multi_forward_802_3",
                          "Client Table:", "operational", "active", "Registeration Database:", "02:00:00:10:00:01"})
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    std::string all;
    ASSERT_EQ(a_.tool({"emusrvdump", "-t"}, &all), 0);
    EXPECT_NE(all.find("Client Table:"), std::string::npos);
    EXPECT_EQ(all.find("LE Server's ATM Address"), std::string::npos);
    ASSERT_EQ(a_.tool({"emusrvdump", "-d", "a"}, &out), 0);
    EXPECT_EQ(out, "Display of following control frames is enabled:\n  arp \n");
    EXPECT_EQ(a_.les(0).trace_flags, 0x8u);
    ASSERT_TRUE(ask(c1, with_da(arp, LE_LD_MAC, x), &f));
    EXPECT_TRUE(tenv_wait([&] { return a_.messages().find("Control Packet: Tx") != std::string::npos; }, 5000, 20));
    EXPECT_NE(a_.messages().find(" req_opcode      ARP"), std::string::npos);
    ASSERT_EQ(a_.tool({"emusrvdump", "-d", "a"}, &out), 0);
    EXPECT_EQ(out, "Display of all control frames is disabled\n");

    // the capture decodes: LANE and Q.2931, nothing malformed, no expert errors
    b_.stop();
    c_.stop();
    a_.stop();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec, lane;
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    test_run({ts, "-n", "-r", cap, "-Y", "lane"}, &lane, false);
    EXPECT_NE(lane.find("JOIN"), std::string::npos) << lane.substr(0, 4000);
    EXPECT_NE(dec.find("Q.2931"), std::string::npos);
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
    EXPECT_EQ(dec.find("Expert Info (Error"), std::string::npos);
}

TEST_F(Les, ReleasesRestartAndRejoin)
{
    Client b1{&b_, 0, 0x11, 1}, c1{&c_, 0, 0x21, 1}, b2{&b_, 1, 0x12, 2};
    ASSERT_NO_FATAL_FAILURE(joined(b1));
    ASSERT_NO_FATAL_FAILURE(joined(c1));
    ASSERT_NO_FATAL_FAILURE(joined(b2));
    b1.ms_ref = c1.ms_ref = 11;
    ASSERT_NO_FATAL_FAILURE(to_bus(b1));
    ASSERT_NO_FATAL_FAILURE(to_bus(c1));
    lp_frame_t f;
    ASSERT_TRUE(ask(b1, with_sa(ctl(LE_REQUEST, LE_REGISTER, b1.lecid, b1.addr()), LE_LD_MAC, mac_of(1)), &f));
    ASSERT_EQ(a_.lds(0).size(), 1u);

    // b1 releases its control-direct call: dead, off both point-to-multipoint calls, registrations gone
    ASSERT_TRUE(b_.release(b1.ref, 31));
    ASSERT_TRUE(tenv_wait([&] { return a_.client(0, b1.lecid).les_state == LES_CL_DEAD; }, 10000, 20));
    EXPECT_TRUE(a_.lds(0).empty());
    EXPECT_TRUE(tenv_wait([&] { return a_.les(0).ctl_dist_done == 2 && a_.les(0).mfwd_done == 1; }, 10000, 20))
        << a_.les(0).ctl_dist_done << " " << a_.les(0).mfwd_done;
    lp_event_t e;
    EXPECT_TRUE(b_.wait_event([&](const lp_event_t &x) { return x.cmd == API_REL_IND && x.vci == b1.fwd_vci; }, &e));
    // the data path goes on for the others
    ASSERT_TRUE(c_.send(c1.ms_ref, data(c1.lecid, 64, 7)));
    ASSERT_TRUE(frame_on(c1, c1.fwd_vci, &f));

    // c1 leaves multicast-forward: the call is lost, every multicast-send released, c1 stays operational
    ASSERT_TRUE(c_.release(c1.fwd_ref, 16));
    ASSERT_TRUE(c_.wait_event([&](const lp_event_t &x) { return x.cmd == API_REL_IND && x.ref == c1.ms_ref; }, &e));
    EXPECT_EQ(e.cause, 31u);
    EXPECT_TRUE(tenv_wait([&] { return a_.les(0).mfwd_done == 0 && a_.les(0).mfwd_vcc == 0; }, 10000, 20));
    EXPECT_EQ(a_.client(0, c1.lecid).les_state, unsigned(LES_CL_OPERATIONAL));

    // les -r: every call released, the database empty, the clients dead
    std::string out;
    ASSERT_EQ(a_.tool({"les", "-r", "-u", "0"}, &out), 0) << out;
    EXPECT_TRUE(c_.wait_event([&](const lp_event_t &x) { return x.cmd == API_REL_IND && x.ref == c1.ref; }, &e));
    EXPECT_TRUE(tenv_wait([&] { return a_.les(0).ctl_dist_done == 0 && a_.les(0).ctl_dist_vcc == 0; }, 10000, 20));
    EXPECT_EQ(a_.client(0, c1.lecid).les_state, unsigned(LES_CL_DEAD));
    EXPECT_EQ(a_.client(0, b2.lecid).les_state, unsigned(LES_CL_DEAD));

    // a rejoin within 4 s gets a new LECID; after more than 4 s the dead entries are reused
    Client c2{&c_, 1, 0x22, 5};
    ASSERT_NO_FATAL_FAILURE(joined(c2));
    EXPECT_EQ(c2.lecid, 4);
    usleep(4600 * 1000);
    Client b3{&b_, 2, 0x13, 6};
    ASSERT_NO_FATAL_FAILURE(joined(b3));
    EXPECT_EQ(b3.lecid, 1);
}

} // namespace
