// The LECS end to end with scripted clients: host A (atmkernel, uninetd)
// serves the LECS, lane_peer clients on host B call its address through the
// real switch, send LE_CONFIGURE requests and get the LES of their ELAN; the
// switch's capture of it all decodes in tshark.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lecs_host.h"
#include "sigapi_msg.h"

namespace
{

class LecsClients : public ::testing::Test
{
protected:
    std::string dir_;
    TenvSwitch sw_;
    AHost a_;
    LpHost b_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("lecsclients");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(sw_.start(dir_ + "/switch", "/var/atmswitch.pcap"));
        ASSERT_TRUE(a_.start(sw_, dir_ + "/hostA", 1)) << a_.log();
        ASSERT_TRUE(b_.start(sw_, dir_ + "/hostB", "hostB", 2)) << b_.log();
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(b_.client(0, 0x11));
        ASSERT_TRUE(b_.client(1, 0x12));
        /* port 1 has no ILMI: the switch is given the LECS address by hand */
        std::string out;
        ASSERT_EQ(tenv_run({"atmswitchctl", "--control", "/var/run/atmswitch.ctl", "address", "1", "add", kLecsHex},
                           sw_.root, &out),
                  0)
            << out;
    }
    void TearDown() override
    {
        a_.stop();
        b_.stop();
        sw_.stop();
        if (!dir_.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    lecs_req_t enable_data(int m3 = 3) const
    {
        lecs_req_t r = {};
        memcpy(r.atm_addr, kLecsAddr.data(), 20);
        r.lan_type = 1;
        r.mfs_8023 = m3;
        r.mfs_8025 = 2;
        return r;
    }
    /* a configure-direct call of client 0 with reference ref: the release's cause, or 0 when connected (vci set) */
    uint32_t call(uint32_t ref, uint32_t pid, uint32_t *vci = nullptr)
    {
        EXPECT_TRUE(b_.call(0, ref, kLecsAddr, pid, 1516));
        lp_event_t e;
        EXPECT_TRUE(b_.wait_event(
            [&](const lp_event_t &x) { return x.ref == ref && (x.cmd == API_CON_CFM || x.cmd == API_REL_IND); }, &e))
            << b_.log();
        if (e.cmd == API_CON_CFM && vci)
            *vci = e.vci;
        return e.cmd == API_REL_IND ? e.cause : 0;
    }
    std::vector<uint8_t> request(uint32_t trans, int lan, int fs, const char *name)
    {
        return lecs_request(b_.address(0x11), trans, lan, fs, name);
    }
    /* LES instance unit started with les -e from options */
    void les(int unit, const char *name, const char *m, const char *fs, bool strict = false, const char *lan = "e")
    {
        ASSERT_TRUE(a_.section(unit, "Enabled", "1"));
        std::string out;
        ASSERT_EQ(
            a_.tool({"les", "-e", "-a", "0", "-u", std::to_string(unit), strict ? "-N" : "-n", name, m, fs, "-l", lan},
                    &out),
            0)
            << out;
    }
    /* the answer on vci to the request with this transaction id */
    bool answer(uint32_t vci, uint32_t trans, lp_frame_t *out)
    {
        return b_.wait_frame(
            [&](const lp_frame_t &f) { return f.vci == vci && f.len >= 12 && le_get32(f.data + 8) == trans; }, out);
    }
};

TEST_F(LecsClients, ConfigureDirectCallsAndRequestsAnsweredWithTheLes)
{
    /* enabled but not registered: calls refused with 31 */
    lecs_req_t en = enable_data();
    ASSERT_EQ(a_.lecs_req(DAI_LECS_CFG, LECS_ENABLE, LECS_REQ_SIZE, &en), 0);
    EXPECT_EQ(call(1, LANE_PID_CONTROL), 31u);
    ASSERT_EQ(a_.lecs_req(DAI_LECS_CFG, LECS_GO, 16), 0);
    ASSERT_TRUE(tenv_wait([&] { return a_.lecs().state == LECS_ST_OPERATIONAL; }, 20000, 5)) << a_.log();
    EXPECT_EQ(a_.lecs().registered, 1u);

    EXPECT_EQ(call(2, LANE_PID_DATA_8023), 31u) << "a PID other than 1";
    uint32_t vci = 0;
    ASSERT_EQ(call(3, LANE_PID_CONTROL, &vci), 0u);
    ASSERT_GE(vci, 32u);

    les(0, "SALES", "-m", "2");
    les(1, "MKT", "-m", "3");
    les(2, "ENG", "-m", "1", true);
    les(3, "TR", "-m", "2", false, "t");
    struct {
        int lan, fs;
        const char *name;
        int status, les;
    } cases[] = {
        {0, 0, "", 0, 1},     /* the LECS defaults: 802.3, code 3 */
        {1, 3, "ENG", 0, 2},  /* a strict name, exactly */
        {1, 3, "ENG2", 0, 1}, /* ENG does not serve ENG2: the largest code wins */
        {1, 2, "", 0, 0},     /* the largest code not above the request */
        {2, 0, "", 0, 3},     /* 802.5 with its default code */
        {2, 1, "", LE_ST_ACCESS_DENIED, -1},
        {1, 5, "", LE_ST_INVALID_PARAM, -1},
    };
    uint32_t trans = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(trans);
        ASSERT_TRUE(b_.send(3, request(++trans, c.lan, c.fs, c.name)));
        lp_frame_t f;
        ASSERT_TRUE(answer(vci, trans, &f)) << a_.messages();
        EXPECT_EQ(f.data[4], LE_RESPONSE);
        EXPECT_EQ(le_get16(f.data + 6), c.status);
        if (c.status)
            continue;
        EXPECT_EQ(f.len, 108u);
        EXPECT_EQ(f.data[54], 0) << "no TLVs";
        les_t l = a_.les(c.les);
        EXPECT_EQ(std::vector<uint8_t>(f.data + 56, f.data + 76), std::vector<uint8_t>(l.les_addr, l.les_addr + 20));
    }
    /* version 2 and LECID 5: answered with 1 and 8 */
    std::vector<uint8_t> v2 = request(++trans, 1, 3, "");
    v2[3] = 2;
    ASSERT_TRUE(b_.send(3, v2));
    lp_frame_t f;
    ASSERT_TRUE(answer(vci, trans, &f));
    EXPECT_EQ(le_get16(f.data + 6), LE_ST_VERSION);
    std::vector<uint8_t> lecid = request(++trans, 1, 3, "");
    le_put16(lecid.data() + 12, 5);
    ASSERT_TRUE(b_.send(3, lecid));
    ASSERT_TRUE(answer(vci, trans, &f));
    EXPECT_EQ(le_get16(f.data + 6), LE_ST_INVALID_LECID);
    /* a pinned client gets its ELAN's LES or 7 */
    lecs_req_t pin = {};
    std::vector<uint8_t> own = b_.address(0x11);
    memcpy(pin.esisel, own.data() + 13, 7);
    pin.elan = 3;
    ASSERT_EQ(a_.lecs_req(DAI_LECS_CFG, LECS_SET_ADDR, LECS_REQ_SIZE, &pin), 0);
    ASSERT_TRUE(b_.send(3, request(++trans, 1, 3, "")));
    ASSERT_TRUE(answer(vci, trans, &f));
    EXPECT_EQ(le_get16(f.data + 6), LE_ST_ACCESS_DENIED);
    ASSERT_TRUE(b_.send(3, request(++trans, 2, 2, "")));
    ASSERT_TRUE(answer(vci, trans, &f));
    EXPECT_EQ(le_get16(f.data + 6), 0);
    EXPECT_EQ(std::vector<uint8_t>(f.data + 56, f.data + 76), a_.address(0x23)) << "LES 3's address";
    /* a short frame is counted and not answered */
    std::vector<uint8_t> shortf = request(++trans, 1, 3, "");
    shortf.resize(100);
    ASSERT_TRUE(b_.send(3, shortf));
    EXPECT_TRUE(b_.no_frame([&](const lp_frame_t &x) { return x.vci == vci; }));

    std::vector<uint8_t> st;
    ASSERT_EQ(a_.lecs_req(DAI_LECS_INFO, GET_LECS_STATS, LECS_STATS_SIZE, nullptr, &st), 0);
    lecs_stats_t s;
    memcpy(&s, st.data() + 16, sizeof s);
    EXPECT_EQ(s.cfg_accepted, 9u);
    EXPECT_EQ(s.cfg_refused, 3u);
    EXPECT_EQ(s.cfg_noles, 3u);
    EXPECT_EQ(s.conn_accepted, 1u);
    EXPECT_EQ(s.conn_open, 1u);

    /* lecs -d: the call released with 31, the address de-registered, state 0 */
    std::string out;
    EXPECT_EQ(tenv_run({"lecs", "-d"}, a_.root, &out), 0) << out;
    lp_event_t rel;
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &e) { return e.cmd == API_REL_IND && e.ref == 3; }, &rel));
    EXPECT_EQ(rel.cause, 31u);
    EXPECT_EQ(a_.lecs().state, static_cast<uint32_t>(LECS_ST_DISABLED));
    EXPECT_EQ(a_.lecs_req(DAI_LECS_INFO, GET_LECS_STATS, LECS_STATS_SIZE), LECS_NOT_ENABLED);
    EXPECT_EQ(call(4, LANE_PID_CONTROL), 27u) << "no LECS at the address any more";

    /* the capture of it all decodes */
    sw_.stop();
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    out.clear();
    ASSERT_EQ(test_run({"/usr/bin/tshark", "-n", "-V", "-r", sw_.root + "/var/atmswitch.pcap"}, &out, true), 0)
        << out.substr(0, 2000);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("[Severity level: Error]"), std::string::npos);
    EXPECT_NE(out.find("LE_CONFIGURE_REQUEST"), std::string::npos) << out.substr(0, 4000);
    EXPECT_NE(out.find("LE_CONFIGURE_RESPONSE"), std::string::npos);
}

/* clients configured into our own ELANs and joining them */
class LecsJoin : public LecsClients
{
protected:
    void SetUp() override
    {
        LecsClients::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        /* ELAN 0 and ELAN 1, each with a table file; client 1 is pinned to ELAN 1 */
        std::vector<uint8_t> c1 = b_.address(0x12);
        char pin[32];
        snprintf(pin, sizeof pin, "%02X%02X%02X%02X%02X%02X/%02X\n", c1[13], c1[14], c1[15], c1[16], c1[17], c1[18],
                 c1[19]);
        std::ofstream(a_.root + "/etc/atm/elan0.tbl") << "# ELAN 0\n";
        std::ofstream(a_.root + "/etc/atm/elan1.tbl") << pin;
        for (int u = 0; u < 2; u++) {
            ASSERT_TRUE(a_.section(u, "Enabled", "1"));
            ASSERT_TRUE(a_.section(u, "ElanName", "elan" + std::to_string(u)));
            ASSERT_TRUE(a_.section(u, "ElanTbl", "/etc/atm/elan" + std::to_string(u) + ".tbl"));
            std::string out;
            ASSERT_EQ(a_.tool({"les", "-e", "-a", "0", "-u", std::to_string(u)}, &out), 0) << out;
        }
        ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", "/Adapter0/LECS0", "-k", "Enabled", "-v", "1"}, a_.root), 0);
        std::string out;
        ASSERT_EQ(a_.tool({"lecs", "-e", "-a", "0"}, &out), 0) << out;
        ASSERT_TRUE(tenv_wait([&] { return a_.lecs().state == LECS_ST_OPERATIONAL; }, 20000, 5)) << a_.messages();
    }
    /* client id (selector sel) asks the LECS on a call of its own: the LES address of the answer */
    std::vector<uint8_t> configure(uint32_t id, uint8_t sel, uint32_t ref, const char *name)
    {
        EXPECT_TRUE(b_.call(id, ref, kLecsAddr, LANE_PID_CONTROL, 1516));
        lp_event_t e;
        EXPECT_TRUE(b_.wait_event([&](const lp_event_t &x) { return x.ref == ref; }, &e));
        EXPECT_EQ(e.cmd, static_cast<uint32_t>(API_CON_CFM)) << "cause " << e.cause;
        EXPECT_TRUE(b_.send(ref, lecs_request(b_.address(sel), ref, 1, 1, name)));
        lp_frame_t f = {};
        EXPECT_TRUE(answer(e.vci, ref, &f));
        EXPECT_EQ(le_get16(f.data + 6), 0);
        EXPECT_TRUE(b_.release(ref, 16));
        return std::vector<uint8_t>(f.data + 56, f.data + 76);
    }
    /* client id's control-direct call to a LES and its JOIN: the call's cause, or 0 when joined */
    uint32_t join(uint32_t id, uint8_t sel, uint32_t ref, const std::vector<uint8_t> &les)
    {
        EXPECT_TRUE(b_.call(id, ref, les, LANE_PID_CONTROL, 1516));
        lp_event_t e;
        EXPECT_TRUE(b_.wait_event([&](const lp_event_t &x) { return x.ref == ref; }, &e));
        if (e.cmd != API_CON_CFM)
            return e.cause;
        std::vector<uint8_t> req(LE_CTL_HDR, 0);
        auto *p = reinterpret_cast<le_control_pkt_t *>(req.data());
        le_put16(&p->marker, LE_MARKER);
        p->protocol = p->version = 1;
        p->req_opcode = LE_JOIN;
        le_put32(&p->trans_id, ref);
        std::vector<uint8_t> own = b_.address(sel);
        memcpy(p->src_atm_addr, own.data(), 20);
        p->lan_type = 1;
        p->max_frame_size = 1;
        EXPECT_TRUE(b_.send(ref, req));
        lp_frame_t f = {};
        EXPECT_TRUE(b_.wait_frame(
            [&](const lp_frame_t &x) { return x.vci == e.vci && x.data[5] == LE_JOIN && x.data[4] == LE_RESPONSE; },
            &f))
            << a_.messages();
        EXPECT_EQ(le_get16(f.data + 6), 0);
        return 0;
    }
};

TEST_F(LecsJoin, ClientsAreConfiguredIntoTheirElansJoinAndAreMoved)
{
    les_t l0 = a_.les(0), l1 = a_.les(1);
    std::vector<uint8_t> les0(l0.les_addr, l0.les_addr + 20), les1(l1.les_addr, l1.les_addr + 20);
    ASSERT_EQ(a_.entry(b_.address(0x12)), LECS_ELAN_PERMANENT) << "loaded from ELAN 1's file";

    /* client 0 asks for elan0 and joins it: a temporary entry while joined, none after it left */
    EXPECT_EQ(configure(0, 0x11, 10, "elan0"), les0);
    ASSERT_EQ(join(0, 0x11, 11, les0), 0u);
    int elan = -1;
    EXPECT_EQ(a_.entry(b_.address(0x11), &elan), LECS_ELAN_TEMPORARY);
    EXPECT_EQ(elan, 0);
    ASSERT_TRUE(b_.release(11, 16));
    ASSERT_TRUE(tenv_wait([&] { return a_.entry(b_.address(0x11)) == 0; }, 10000, 5)) << "the entry goes with it";

    /* client 1 is pinned: asking for elan0 it is sent to ELAN 1, and LES 0 refuses it */
    EXPECT_EQ(configure(1, 0x12, 20, "elan0"), les1);
    EXPECT_EQ(join(1, 0x12, 21, les0), 31u);
    EXPECT_EQ(join(1, 0x12, 22, les1), 0u);

    /* client 0 joins again; lecs -i shows it and moves it to ELAN 1: restarted at LES 0 */
    ASSERT_EQ(join(0, 0x11, 12, les0), 0u);
    std::vector<uint8_t> c0 = b_.address(0x11);
    char es[32];
    snprintf(es, sizeof es, "%02x%02x%02x%02x%02x%02x/%02x", c0[13], c0[14], c0[15], c0[16], c0[17], c0[18], c0[19]);
    std::string in = dir_ + "/lecs.in";
    std::ofstream(in) << "s 0\na " << es << " 1\ns 1\nq\n";
    std::string out;
    ASSERT_EQ(tenv_run({"lecs", "-i"}, a_.root, &out, in.c_str()), 0) << out;
    EXPECT_NE(out.find(std::string("Temporary entries:\n    ") + es + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Permanent entries:\n    "), std::string::npos) << out;
    lp_event_t rel;
    ASSERT_TRUE(b_.wait_event([](const lp_event_t &e) { return e.cmd == API_REL_IND && e.ref == 12; }, &rel))
        << "the moved client's call to its old LES is released\n"
        << a_.messages();
    EXPECT_EQ(a_.entry(c0, &elan), LECS_ELAN_PERMANENT);
    EXPECT_EQ(elan, 1);
    std::string f1 = tenv_file(a_.root + "/etc/atm/elan1.tbl");
    EXPECT_NE(f1.find(es), std::string::npos) << f1;
    EXPECT_EQ(tenv_file(a_.root + "/etc/atm/elan0.tbl"), "") << "ELAN 0's file rewritten without comments";
    /* configured again it is sent to ELAN 1 now */
    EXPECT_EQ(configure(0, 0x11, 13, "elan0"), les1);
}

} // namespace
