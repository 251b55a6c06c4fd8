// The LECS end to end with scripted clients: host A (atmkernel, uninetd)
// serves the LECS, lane_peer clients on host B call its address through the
// real switch, send LE_CONFIGURE requests and get the LES of their ELAN; the
// switch's capture of it all decodes in tshark.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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
        ASSERT_TRUE(sw_.start(dir_ + "/switch", true));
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

    a_.les(0, 1, 2, "SALES");
    a_.les(1, 1, 3, "MKT");
    a_.les(2, 1, 1, "ENG", 1);
    a_.les(3, 2, 2, "TR");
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
        EXPECT_EQ(std::vector<uint8_t>(f.data + 56, f.data + 76), a_.address(static_cast<uint8_t>(0x20 + c.les)));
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
    EXPECT_EQ(std::vector<uint8_t>(f.data + 56, f.data + 76), a_.address(0x23));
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
    ASSERT_EQ(test_run({"/usr/bin/tshark", "-n", "-V", "-r", sw_.pcap}, &out, true), 0) << out.substr(0, 2000);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("[Severity level: Error]"), std::string::npos);
    EXPECT_NE(out.find("LE_CONFIGURE_REQUEST"), std::string::npos) << out.substr(0, 4000);
    EXPECT_NE(out.find("LE_CONFIGURE_RESPONSE"), std::string::npos);
}

} // namespace
