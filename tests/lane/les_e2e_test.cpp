// LES/BUS end to end: host A's module serves an ELAN (atmkernel, uninetd,
// sigsetup, les); scripted clients on hosts B and C (lane_peer) join it
// through the real switch and daemons, register, resolve, send through the
// BUS and leave; les and emusrvdump read and steer the running server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "lane_ctl.h"
#include "lane_env.h"
#include "sigapi_msg.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* a control frame as a client composes it */
Bytes ctl(uint8_t type, uint8_t op, uint16_t lecid, const Bytes &src, uint8_t lan = 1, uint8_t mfs = 1)
{
    Bytes f(LE_CTL_HDR, 0);
    auto *p = reinterpret_cast<le_control_pkt_t *>(f.data());
    le_put16(&p->marker, LE_MARKER);
    p->protocol = 1;
    p->version = 1;
    p->req_type = type;
    p->req_opcode = op;
    le_put32(&p->trans_id, 0x100u + op);
    le_put16(&p->lecid, lecid);
    if (src.size() == 20)
        memcpy(p->src_atm_addr, src.data(), 20);
    p->lan_type = lan;
    p->max_frame_size = mfs;
    return f;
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
    uint32_t ms_ref = 0, ms_vci = 0; /* multicast-send */
    uint32_t fwd_vci = 0;            /* multicast-forward */
    Bytes addr() const { return h->address(sel); }
};

class Les : public ::testing::Test
{
protected:
    char dir_[64] = {};
    LpSwitch sw_;
    LesHost a_;
    LpHost b_, c_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        snprintf(dir_, sizeof dir_, "/tmp/lese2e.XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        std::string d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch"));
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
        if (dir_[0] && !HasFailure()) {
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
    }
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

    // a missing section, a disabled one and a refused request end non-zero
    EXPECT_NE(a_.tool({"les", "-e", "-u", "4", "-f", "/etc/atm/none"}, &out), 0);
    EXPECT_NE(out.find("Error Opening Section => /Adapter0/LES4"), std::string::npos) << out;
    EXPECT_NE(a_.tool({"les", "-e", "-u", "4"}, &out), 0);
    EXPECT_NE(out.find("LES 4 Not Enabled"), std::string::npos) << out;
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

} // namespace
