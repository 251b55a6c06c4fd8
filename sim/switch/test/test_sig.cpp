// The signalling channel: a user-role link in the test behind a stand-in
// adapter against the switch's network-role link on the port, with line
// changes, fault injection and the capture checked by tshark.
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>

#include "qsaal_link.h"
#include "sw_fixture.h"

namespace
{

/* A Q.2931 STATUS ENQUIRY whose call reference carries n, so that order can be read back. */
std::vector<uint8_t> status_enquiry(uint32_t n)
{
    return {0x09, 0x03, uint8_t((n >> 16) & 0x7f), uint8_t(n >> 8), uint8_t(n), 0x75, 0x80, 0x00, 0x00};
}

uint32_t now_tenths()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 10 + ts.tv_nsec / 100000000);
}

/* The adapter's side of VCI 5: a user-role link on the switch's clock (the switch runs in real time). */
struct SigPeer {
    swl_adapter a;
    QsaalLink *link = nullptr;
    std::deque<std::vector<uint8_t>> out; /* PDUs the link sent, put on the line after its call */
    std::vector<std::vector<uint8_t>> rx;
    std::vector<int> status;
    bool line_up = true;
    bool closed = false;

    SigPeer(uint8_t variant = SSCOP_V_Q2110)
    {
        SscopParams prm;
        prm.tmrPoll = 1; /* poll often: the window opens faster */
        prm.tmrKeepAlive = 2;
        prm.tmrNoResponse = 30;
        QsaalLinkOps ops;
        ops.ctx = this;
        ops.send = [](void *c, const uint8_t *p, size_t n) { static_cast<SigPeer *>(c)->out.emplace_back(p, p + n); };
        ops.status = [](void *c, int up) { static_cast<SigPeer *>(c)->status.push_back(up); };
        ops.data = [](void *c, const uint8_t *p, size_t n) { static_cast<SigPeer *>(c)->rx.emplace_back(p, p + n); };
        link = qsaal_link_create(QSAAL_ROLE_USER, variant, &prm, &ops);
    }
    ~SigPeer()
    {
        qsaal_link_destroy(link);
        swl_close(&a);
    }
    void flush()
    {
        while (!out.empty()) {
            EXPECT_EQ(swl_send_frame(&a, 5, out.front().data(), out.front().size()), 0);
            out.pop_front();
        }
    }
    /* Takes what the switch sent (waiting up to wait_ms for the first record), then ticks. */
    void pump(int wait_ms = 10)
    {
        swl_msg m;
        for (int r; !closed && (r = swl_recv(&a, &m, wait_ms)) >= 0; wait_ms = 0) {
            if (r == 1) {
                closed = true;
            } else if (m.type == LINE_STATE) {
                line_up = m.up != 0;
            } else if (m.type == LINE_FRAME && m.vci == 5) {
                qsaal_link_rx(link, m.data.data(), m.data.size());
                flush();
            }
        }
        qsaal_link_tick(link, now_tenths());
        flush();
    }
    template <typename F> bool pump_until(F cond, int rounds = 3000)
    {
        for (int i = 0; i < rounds; ++i) {
            if (cond())
                return true;
            pump();
        }
        return cond();
    }
    int send(const std::vector<uint8_t> &m) { return qsaal_link_send(link, m.data(), m.size()); }
};

class SwitchSig : public ::testing::Test
{
protected:
    SwitchProc sw;
    swc_client ctl;

    /* The channel alone: without the network side its messages are counted and logged. */
    void start(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "--no-calls");
        ASSERT_TRUE(sw.start(args)) << sw.log_text();
        ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
    }
    void TearDown() override { swc_close(&ctl); }
    swc_port_info info(int port) { return port_info(&ctl, port); }
    /* Brings the peer's link up on port 0 with the switch's. */
    void establish(SigPeer &p)
    {
        ASSERT_EQ(swl_connect(&p.a, sw.sock, 0, "sig"), 0);
        ASSERT_TRUE(p.pump_until([&] { return qsaal_link_up(p.link) && info(0).sscop_state == SWC_SSCOP_READY; }))
            << sw.log_text();
    }
    /* The messages that the switch's stand-in layer logged for a port, in order. */
    std::vector<std::vector<uint8_t>> logged(int port)
    {
        std::vector<std::vector<uint8_t>> msgs;
        std::istringstream in(sw.log_text());
        std::string prefix = "atmswitch: port " + std::to_string(port) + ": signalling message ";
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, prefix.size(), prefix) != 0)
                continue;
            size_t colon = line.find(": ", prefix.size());
            std::vector<uint8_t> m;
            std::istringstream hex(line.substr(colon + 2));
            for (std::string b; hex >> b;)
                m.push_back((uint8_t)std::stoul(b, nullptr, 16));
            msgs.push_back(m);
        }
        return msgs;
    }
    void faults(uint16_t drop_pm, uint16_t reorder_pm)
    {
        swc_fault f{};
        f.port = 0;
        f.dirs = SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST;
        f.seed = 11;
        f.drop_pm = drop_pm;
        f.reorder_pm = reorder_pm;
        f.reorder_gap = reorder_pm ? 4 : 0;
        f.hold_ms = 300;
        ASSERT_EQ(swc_fault_set(&ctl, &f), 0);
    }
};

TEST_F(SwitchSig, EstablishesCarriesDataAndFollowsTheLine)
{
    start();
    SigPeer p;
    EXPECT_EQ(info(0).sscop_state, SWC_SSCOP_NONE); /* no adapter: no link */
    establish(p);
    swc_port_info i = info(0);
    EXPECT_EQ(i.sig_ups, 1u);
    EXPECT_EQ(i.sig_variant, SWC_SIG_UNI31);
    EXPECT_EQ(info(1).sscop_state, SWC_SSCOP_NONE);

    for (uint32_t n = 0; n < 5; ++n)
        ASSERT_EQ(p.send(status_enquiry(n)), 0);
    ASSERT_TRUE(p.pump_until([&] { return info(0).sig_rx_msgs == 5; }));
    std::vector<std::vector<uint8_t>> got = logged(0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], status_enquiry(4));

    std::vector<uint8_t> down = status_enquiry(77);
    ASSERT_EQ(swc_sig_send(&ctl, 0, down.data(), down.size()), 0);
    ASSERT_TRUE(p.pump_until([&] { return !p.rx.empty(); }));
    EXPECT_EQ(p.rx[0], down);
    EXPECT_EQ(info(0).sig_tx_msgs, 1u);
    EXPECT_EQ(swc_sig_send(&ctl, 1, down.data(), down.size()), ENOTCONN); /* port 1 has no link */
    EXPECT_EQ(swc_sig_send(&ctl, 99, down.data(), down.size()), EINVAL);

    /* Line down: the switch's side goes at once; line up: the peer's next PDU finds a fresh
       link, and the link is established again. */
    ASSERT_EQ(swc_port_line(&ctl, 0, false), 0);
    EXPECT_EQ(info(0).sscop_state, SWC_SSCOP_NONE);
    EXPECT_NE(sw.log_text().find("port 0: signalling link down (port down)"), std::string::npos);
    ASSERT_TRUE(p.pump_until([&] { return !p.line_up; }));
    ASSERT_EQ(swc_port_line(&ctl, 0, true), 0);
    ASSERT_TRUE(p.pump_until([&] { return info(0).sig_ups == 2 && qsaal_link_up(p.link); })) << sw.log_text();
    EXPECT_EQ(p.status, (std::vector<int>{1, 0, 1}));
    ASSERT_EQ(p.send(status_enquiry(9)), 0);
    ASSERT_TRUE(p.pump_until([&] { return info(0).sig_rx_msgs == 6; }));

    /* The adapter goes away: the link goes with the port. */
    swl_close(&p.a);
    p.closed = true;
    wait_port(&ctl, 0, [](const swc_port_info &x) { return !x.connected; });
    EXPECT_EQ(info(0).sscop_state, SWC_SSCOP_NONE);
}

TEST_F(SwitchSig, VariantAndTimersFromConfigAndControl)
{
    sw.write("/cfg", "signalling 0 uni30 poll=5 keepalive=10\nsignalling 1 uni31 idle=100\n");
    start({"--config", "/cfg"});
    std::string log = sw.log_text();
    EXPECT_NE(log.find("port 0: signalling UNI 3.0, timers cc 10 poll 5 no-response 70 keep-alive 10 idle 150"),
              std::string::npos)
        << log;

    /* A UNI 3.0 peer establishes with port 0; a new variant restarts the port's link, and a
       UNI 3.1 peer then establishes with it. */
    {
        SigPeer p(SSCOP_V_UNI30);
        establish(p);
        EXPECT_EQ(info(0).sig_variant, SWC_SIG_UNI30);
        swc_sig_set s{};
        s.port = 0;
        s.variant = SWC_SIG_UNI31;
        ASSERT_EQ(swc_sig_set_port(&ctl, &s), 0);
        EXPECT_EQ(info(0).sig_variant, SWC_SIG_UNI31);
        EXPECT_EQ(info(0).sscop_state, SWC_SSCOP_IDLE);
        EXPECT_NE(sw.log_text().find("port 0: signalling link down (new setting)"), std::string::npos);
    }
    wait_port(&ctl, 0, [](const swc_port_info &x) { return !x.connected; });
    {
        SigPeer p(SSCOP_V_Q2110);
        establish(p);
        EXPECT_EQ(info(0).sig_ups, 2u);
    }

    for (auto [port, variant] : {std::pair<int, uint8_t>{16, SWC_SIG_UNI30}, {0, 7}}) {
        swc_sig_set s{};
        s.port = port;
        s.variant = variant;
        EXPECT_EQ(swc_sig_set_port(&ctl, &s), EINVAL) << port << " " << (int)variant;
    }

    /* The statement's own errors stop the start. */
    struct {
        const char *stmt, *why;
    } cases[] = {
        {"signalling 0", "no setting given"},           {"signalling 0 uni40", "expected uni30"},
        {"signalling 0 poll=0", "1 to 65535"},          {"signalling 0 poll=", "1 to 65535"},
        {"signalling 0 keepalive=70000", "1 to 65535"}, {"signalling 99 uni30", "bad port"},
    };
    for (auto &c : cases) {
        SwitchProc bad_sw;
        bad_sw.write("/cfg", std::string("# ok\n") + c.stmt + "\n");
        EXPECT_FALSE(bad_sw.start({"--config", "/cfg"})) << c.stmt;
        EXPECT_NE(bad_sw.wait_exit(), 0);
        std::string l = bad_sw.log_text();
        EXPECT_NE(l.find("/cfg:2: bad signalling statement"), std::string::npos) << l;
        EXPECT_NE(l.find(c.why), std::string::npos) << c.stmt << ": " << l;
    }
}

TEST_F(SwitchSig, RecoversFromLossAndReorderingInOrder)
{
    start();
    SigPeer p;
    establish(p);
    faults(100, 100);
    const uint32_t n = 2000;
    for (uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(p.send(status_enquiry(k)), 0);
    ASSERT_TRUE(p.pump_until([&] { return info(0).sig_rx_msgs >= n; }, 60000)) << info(0).sig_rx_msgs;
    faults(0, 0);
    swc_port_info i = info(0);
    EXPECT_EQ(i.sig_rx_msgs, n);
    EXPECT_GT(i.drop_fault, 0u);
    EXPECT_EQ(i.sig_ups, 1u); /* repaired without a new connection */
    EXPECT_GT(qsaal_link_stats(p.link)->sdRetx, 0u);
    std::vector<std::vector<uint8_t>> got = logged(0);
    ASSERT_EQ(got.size(), n);
    for (uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(got[k], status_enquiry(k)) << k;
}

TEST_F(SwitchSig, CaptureOfASessionDecodesInTshark)
{
    std::string tshark;
    if (!find_tshark(&tshark))
        GTEST_SKIP() << "tshark is not installed";
    start({"--pcap", "/var/sig.pcap"});
    SigPeer p;
    establish(p);
    faults(100, 100);
    for (uint32_t k = 0; k < 200; ++k)
        ASSERT_EQ(p.send(status_enquiry(k)), 0);
    std::vector<uint8_t> m = status_enquiry(500);
    ASSERT_EQ(swc_sig_send(&ctl, 0, m.data(), m.size()), 0);
    ASSERT_TRUE(p.pump_until([&] { return info(0).sig_rx_msgs == 200 && !p.rx.empty(); }, 30000));
    faults(0, 0);
    ASSERT_EQ(qsaal_link_stop(p.link), 0); /* END, ENDAK */
    p.flush();
    ASSERT_TRUE(p.pump_until([&] { return info(0).sscop_state == SWC_SSCOP_IDLE; }));
    EXPECT_EQ(sw.stop(), 0);

    std::string out = run_stdout({tshark, "-n", "-V", "-r", sw.root + "/var/sig.pcap"});
    EXPECT_GT(count(out, "\nSSCOP\n"), 200u); /* every SD at least once, and the rest */
    EXPECT_EQ(count(out, "Malformed"), 0u) << out.substr(0, 20000);
    EXPECT_EQ(count(out, "Expert Info (Error"), 0u);
    EXPECT_EQ(count(out, "Expert Info (Warning"), 0u);
    for (const char *t : {"Begin (0x1)", "Begin Acknowledge (0x2)", "Sequenced Data (0x8)", "Status Request (0xa)",
                          "Solicited Status Response (0xb)", "End (0x3)", "End Acknowledge (0x4)"})
        EXPECT_GT(count(out, std::string("PDU Type: ") + t), 0u) << t;
}

} // namespace
