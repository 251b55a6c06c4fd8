// Calls end to end: the test protocol in host A's module calls host B's
// through the real switch, daemons and modules; answers, data, clearing
// with causes, refusals, restarts and point-to-multipoint.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "calls_env.h"
#include "lanmux_rec.h"
#include "sig_env.h"
#include "sigapi_msg.h"

namespace
{

class Calls : public ::testing::Test
{
protected:
    std::string dir_;
    CeSwitch sw_;
    CeHost a_, b_, c_;
    bool third_ = false;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("callstest");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch"));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0)) << a_.log();
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 1)) << b_.log();
        configure();
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
    }
    /* before the hosts' links are set up */
    virtual void configure() {}
    void start_c()
    {
        ASSERT_TRUE(c_.start(sw_, dir_ + "/hostC", "hostC", 2)) << c_.log();
        ASSERT_TRUE(c_.setup()) << c_.log();
        third_ = true;
    }
    void TearDown() override
    {
        a_.stop();
        b_.stop();
        if (third_)
            c_.stop();
        sw_.stop();
        if (!dir_.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    /* A calls B; both sides see the call with their VCIs; returns B's reference */
    uint32_t connect(uint32_t ref, cp_event_t *cfm, cp_event_t *ind)
    {
        EXPECT_TRUE(a_.cmd(CP_CALL, ref, 0, 0, 1, 0, b_.address()));
        EXPECT_TRUE(b_.wait_event(API_CON_IND, 0, ind)) << b_.log();
        EXPECT_TRUE(a_.wait_event(API_CON_CFM, ref, cfm)) << a_.log() << b_.log();
        return CP_IN_REF | ind->spId;
    }
};

/* The call reaches B, B answers, both learn their VCIs (the switch's), frames
 * cross on the data VCC both ways, and B's release reaches A with its cause. */
TEST_F(Calls, CallAnsweredCarriesDataAndClearsWithTheCause)
{
    cp_event_t cfm, ind;
    uint32_t bref = connect(1, &cfm, &ind);
    EXPECT_GE(cfm.vci, 32u);
    EXPECT_GE(ind.vci, 32u);
    std::vector<swc_call_info> calls;
    ASSERT_EQ(swc_uni_calls(&sw_.cli, &calls), 0);
    ASSERT_EQ(calls.size(), 1u);

    ASSERT_TRUE(a_.cmd(CP_SEND, 1, 0, 0, 5));
    EXPECT_TRUE(ce_wait([&] { return b_.frames_rx() == 5; })) << b_.frames_rx();
    ASSERT_TRUE(b_.cmd(CP_SEND, bref, 0, 0, 3));
    EXPECT_TRUE(ce_wait([&] { return a_.frames_rx() == 3; })) << a_.frames_rx();

    ASSERT_TRUE(b_.cmd(CP_RELEASE, bref, 0, 21));
    cp_event_t rel;
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 1, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 21u);
    EXPECT_TRUE(ce_wait([&] {
        std::vector<swc_call_info> c;
        return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
    }));
}

/* The caller clears: B sees A's cause; the protocol on B refusing an offered
 * call reaches A with B's cause. */
TEST_F(Calls, EitherSideClearsAndRefusesWithItsCause)
{
    cp_event_t cfm, ind, rel;
    uint32_t bref = connect(2, &cfm, &ind);
    ASSERT_TRUE(a_.cmd(CP_RELEASE, 2, 0, 31));
    ASSERT_TRUE(b_.wait_event(API_REL_IND, bref, &rel)) << b_.log();
    EXPECT_EQ(rel.cause, 31u);

    ASSERT_TRUE(b_.cmd(CP_ANSWER, 0, 0, 88, 0, CP_ANS_REFUSE));
    ASSERT_TRUE(a_.cmd(CP_CALL, 3, 0, 0, 1, 0, b_.address()));
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 3, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 88u);
}

/* The switch's own refusals and faults: the refusal's cause reaches the
 * protocol; an unanswered SETUP (T303) and a call left after CALL
 * PROCEEDING (T310) are cleared; a RESTART clears every call of the port
 * with cause 41. */
TEST_F(Calls, SwitchRefusalTimersAndRestartClearCalls)
{
    cp_event_t rel;
    ASSERT_EQ(swc_uni_fault_set(&sw_.cli, 0, SWC_UNI_REFUSE, 1, 34), 0);
    ASSERT_TRUE(a_.cmd(CP_CALL, 10, 0, 0, 1, 0, b_.address()));
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 10, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 34u);

    struct {
        uint8_t mode;
        uint32_t ref;
    } faults[] = {{SWC_UNI_SILENT, 11}, {SWC_UNI_PROCEED, 12}};
    for (const auto &f : faults) {
        ASSERT_EQ(swc_uni_fault_set(&sw_.cli, 0, f.mode, 1, 0), 0);
        ASSERT_TRUE(a_.cmd(CP_CALL, f.ref, 0, 0, 1, 0, b_.address()));
        ASSERT_TRUE(a_.wait_event(API_REL_IND, f.ref, &rel, 60000)) << int(f.mode) << a_.log();
        EXPECT_NE(rel.cause, 0u) << int(f.mode);
    }

    cp_event_t cfm, ind;
    connect(13, &cfm, &ind);
    connect(14, &cfm, &ind);
    ASSERT_EQ(swc_uni_restart(&sw_.cli, 0), 0);
    for (uint32_t ref : {13u, 14u}) {
        ASSERT_TRUE(a_.wait_event(API_REL_IND, ref, &rel)) << ref << a_.log();
        EXPECT_EQ(rel.cause, 41u) << ref;
    }
}

/* Point to multipoint: A's root reaches a leaf on B, adds one on C and a
 * second one on B (an add party on B's existing VCI), drops C's, then the
 * release clears the leaves left. */
TEST_F(Calls, PointToMultipointLeavesAddedDroppedAndReleased)
{
    start_c();
    cp_event_t cfm, ind, ev;
    ASSERT_TRUE(a_.cmd(CP_CALL, 20, 0, 0, 1, 1, b_.address()));
    ASSERT_TRUE(b_.wait_event(API_CON_IND, 0, &ind)) << b_.log();
    ASSERT_TRUE(a_.wait_event(API_CON_CFM, 20, &cfm)) << a_.log();

    ASSERT_TRUE(a_.cmd(CP_ADDPTY, 20, 2, 0, 0, 0, c_.address()));
    ASSERT_TRUE(c_.wait_event(API_CON_IND, 0, &ev)) << c_.log();
    ASSERT_TRUE(a_.wait_event(API_ADD_RSP, 2, &ev)) << a_.log();

    ASSERT_TRUE(a_.cmd(CP_ADDPTY, 20, 3, 0, 0, 0, b_.address()));
    ASSERT_TRUE(b_.wait_event(API_ADD_IND, 0, &ev)) << b_.log();
    EXPECT_EQ(ev.spId, ind.spId) << "the party joins the call B already has";
    ASSERT_TRUE(a_.wait_event(API_ADD_RSP, 3, &ev)) << a_.log();

    ASSERT_TRUE(a_.cmd(CP_DROP, 20, 2, 16));
    ASSERT_TRUE(c_.wait_event(API_REL_IND, 0, &ev)) << c_.log();

    ASSERT_TRUE(a_.cmd(CP_RELEASE, 20, 0, 16));
    ASSERT_TRUE(b_.wait_event(API_REL_IND, 0, &ev)) << b_.log();
    EXPECT_TRUE(ce_wait([&] {
        std::vector<swc_call_info> c;
        return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
    })) << "every leaf cleared";
}

/* The signalling DAI service lists the calls of a link with their VCIs and
 * parties (0x21/2), newest first, page by page; its memory status (0x21/3)
 * grows with the calls. */
TEST_F(Calls, CallStatisticsListTheActiveCallsPageByPage)
{
    SigHost h;
    h.root = a_.root;
    auto heap = [&] {
        SigReq m(DAI_SIG_INFO, 3, 0, 36, 24);
        return h.dai(&m) == 0 && m.h()->resp_status == 0 ? m.word(0) : 0;
    };
    uint32_t heap0 = heap();
    cp_event_t cfm[3], ind;
    for (uint32_t i = 0; i < 3; i++)
        connect(60 + i, &cfm[i], &ind);
    EXPECT_GT(heap(), heap0) << "the calls' entries come from the call API's pool";
    std::vector<uint8_t> a(20), b = b_.address(0);
    for (size_t w = 0; w < 5; w++) { /* the calling party is the module's own address */
        uint32_t v = a_.softc_word(offsetof(lanmux_softc_t, atm_addr) + 4 * w);
        memcpy(&a[4 * w], &v, 4);
    }
    const struct {
        uint16_t rowM, nRow, want;
    } pages[] = {{0, 2, 2}, {2, 2, 1}, {3, 2, 0}};
    for (const auto &pg : pages) {
        SigReq r(DAI_SIG_INFO, 2, 0, 24 + 52 * pg.nRow, 24);
        r.h()->RowM = pg.rowM;
        r.h()->NRow = pg.nRow;
        ASSERT_EQ(h.dai(&r), 0) << pg.rowM;
        ASSERT_EQ(r.h()->resp_status, 0);
        ASSERT_EQ(r.h()->NRow, pg.want) << pg.rowM;
        EXPECT_EQ(r.h()->RowM, pg.rowM + pg.want);
        EXPECT_EQ(r.h()->SzIO, 24 + 52 * pg.want);
        for (uint16_t i = 0; i < pg.want; i++) {
            const uint8_t *row = r.pl() + 52 * i;
            uint16_t vci;
            memcpy(&vci, row + 6, 2);
            EXPECT_EQ(vci, cfm[2 - pg.rowM - i].vci) << "newest first";
            EXPECT_EQ(row[9], 20);
            EXPECT_EQ(memcmp(row + 10, a.data(), 20), 0) << "the calling party: A";
            EXPECT_EQ(row[31], 20);
            EXPECT_EQ(memcmp(row + 32, b.data(), 19), 0) << "the called party: B";
        }
    }
    SigReq none(DAI_SIG_INFO, 2, 0, 24 + 52, 24);
    none.h()->NRow = 1;
    ASSERT_EQ(SigHost{b_.root}.dai(&none), 0);
    EXPECT_EQ(none.h()->resp_status, 0);
    EXPECT_EQ(none.h()->NRow, 1) << "B lists the incoming calls";
}

/* Around a global restart of A's daemon every connect request is answered.
 * While A's signalling cannot come back (every frame of port 0 dropped) the
 * daemon holds no SAP of the module's: a call placed then is refused at once
 * with cause 41 and the daemon stays. Once the link is back, calls placed
 * while the module registers its SAP again are each connected or refused,
 * none lost, and calls work. */
TEST_F(Calls, ConnectRequestsAroundAGlobalRestartAreAllAnswered)
{
    auto restarts = [&] { return test_count(a_.log(), "Please trigger signaling startup"); };
    auto outage = [&](bool on) {
        swc_fault f = {};
        f.port = 0;
        f.dirs = SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST;
        f.drop_pm = on ? 1000 : 0;
        return swc_fault_set(&sw_.cli, &f) == 0;
    };
    size_t before = restarts();
    ASSERT_TRUE(outage(true));
    std::string out;
    ASSERT_EQ(tenv_run({"sigsetup", "-r"}, a_.root, &out), 0) << out;
    ASSERT_TRUE(ce_wait([&] { return restarts() > before && a_.softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }))
        << out << a_.log();
    cp_event_t rel;
    for (uint32_t ref : {50u, 51u}) {
        ASSERT_TRUE(a_.cmd(CP_CALL, ref, 0, 0, 1, 0, b_.address()));
        ASSERT_TRUE(a_.wait_event(API_REL_IND, ref, &rel, 3000)) << a_.log() << a_.messages();
        EXPECT_EQ(rel.cause, 41u);
    }
    EXPECT_EQ(kill(a_.daemon, 0), 0) << "the daemon is alive";

    cp_state_t s0, s;
    ASSERT_TRUE(a_.state(&s0));
    ASSERT_TRUE(outage(false));
    pid_t setup = ce_spawn({"sigsetup", "-s"}, a_.root, a_.root + "/sigsetup.log");
    ASSERT_GT(setup, 0);
    uint32_t placed = 0;
    for (uint32_t ref = 100; ref < 400 && !a_.up(); ref++, placed++)
        ASSERT_TRUE(a_.cmd(CP_CALL, ref, 0, 0, 1, 0, b_.address()));
    ASSERT_TRUE(ce_wait([&] { return a_.up(); })) << a_.log();
    int st = 0;
    EXPECT_EQ(waitpid(setup, &st, 0), setup);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ce_file(a_.root + "/sigsetup.log");
    EXPECT_TRUE(ce_wait([&] {
        return a_.state(&s) && (s.connected - s0.connected) + (s.refused - s0.refused) == placed;
    })) << placed
        << " placed, " << s.connected - s0.connected << " connected, " << s.refused - s0.refused << " refused\n"
        << a_.log();
    EXPECT_EQ(a_.log().find("SError"), std::string::npos) << a_.log();
    ASSERT_TRUE(a_.cmd(CP_RELEASE, 100, 0, 16, placed));
    ASSERT_TRUE(ce_wait([&] { return a_.state(&s) && s.connected == s0.connected; }));
    ASSERT_TRUE(ce_wait([&] {
        std::vector<swc_call_info> c;
        return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
    }));
    b_.next_events();

    cp_event_t cfm, ind;
    uint32_t bref = connect(200, &cfm, &ind);
    ASSERT_TRUE(b_.cmd(CP_RELEASE, bref, 0, 16));
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 200, &rel)) << a_.log();
}

/* A STATUS ENQUIRY of `total` bytes for a call reference no call has, made
 * long by an element the receiver discards (flag set, action 1). */
std::vector<uint8_t> long_status_enquiry(size_t total)
{
    std::vector<uint8_t> m = {0x09, 0x03, 0x00, 0x01, 0x23, 0x75, 0x80, 0, 0};
    size_t body = total - m.size(), pad = body - 4;
    m[7] = uint8_t(body >> 8);
    m[8] = uint8_t(body);
    m.insert(m.end(), {0x7E, 0x91, uint8_t(pad >> 8), uint8_t(pad)});
    m.resize(total, 0x55);
    return m;
}

/* Signalling messages of any size SSCOP carries: a 1000-byte STATUS ENQUIRY
 * reaches the daemon's UNI layer, a 4000-byte one is accepted by SSCOP and
 * discarded above it with a line; the link is never re-established and calls
 * go on both ways. */
TEST_F(Calls, LongSignallingMessagesKeepTheLinkAndCalls)
{
    auto port0 = [&] {
        std::vector<swc_port_info> ports;
        return swc_port_list(&sw_.cli, &ports) == 0 && !ports.empty() ? ports[0] : swc_port_info{};
    };
    uint32_t ups = port0().sig_ups;
    for (size_t len : {1000, 4000, 1000}) {
        std::vector<uint8_t> m = long_status_enquiry(len);
        ASSERT_EQ(swc_sig_send(&sw_.cli, 0, m.data(), m.size()), 0) << len;
    }
    EXPECT_TRUE(ce_wait([&] {
        return a_.log().find("Q.SAAL link=0: SD of 4000 bytes discarded: longer than a message buffer") !=
               std::string::npos;
    })) << a_.log();
    EXPECT_EQ(a_.log().find("SD of 1000 bytes discarded"), std::string::npos) << a_.log();

    cp_event_t cfm, ind, rel;
    uint32_t bref = connect(40, &cfm, &ind);
    ASSERT_TRUE(b_.cmd(CP_RELEASE, bref, 0, 16));
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 40, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 16u);
    swc_port_info p = port0();
    EXPECT_EQ(p.sscop_state, SWC_SSCOP_READY);
    EXPECT_EQ(p.sig_ups, ups) << "the link was never re-established";
}

/* Host A's signalling link with short SSCOP timers on both sides (a tenth
 * of a second each: CC, POLL, KEEP-ALIVE, NO-RESPONSE) and T309 of 5 s. */
class CallsOutage : public Calls
{
protected:
    void configure() override
    {
        swc_sig_set ss = {};
        ss.port = 0;
        ss.variant = SWC_SIG_KEEP;
        ss.tmr_cc = 5;
        ss.tmr_poll = 2;
        ss.tmr_keepalive = 5;
        ss.tmr_noresp = 10;
        ASSERT_EQ(swc_sig_set_port(&sw_.cli, &ss), 0);
        const struct {
            const char *sect, *key;
            unsigned v;
        } keys[] = {
            {"Q2931Section0", "SigTmrT309", 5},          {"QSaalSection0", "QSaalTmrCC", 5},
            {"QSaalSection0", "QSaalTmrPoll", 2},        {"QSaalSection0", "QSaalTmrKeepAlive", 5},
            {"QSaalSection0", "QSaalTmrNoResponse", 10},
        };
        for (const auto &k : keys)
            ASSERT_TRUE(a_.config(k.sect, k.key, k.v)) << k.key;
    }
    size_t link_events(const char *what) { return test_count(a_.log(), std::string("Q.SAAL link=0  ") + what); }
    swc_port_info port0()
    {
        std::vector<swc_port_info> ports;
        return swc_port_list(&sw_.cli, &ports) == 0 && !ports.empty() ? ports[0] : swc_port_info{};
    }
    /* every frame of port 0 dropped both ways (on) or passed (off); the line stays up */
    void outage(bool on)
    {
        swc_fault f = {};
        f.port = 0;
        f.dirs = SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST;
        f.drop_pm = on ? 1000 : 0;
        ASSERT_EQ(swc_fault_set(&sw_.cli, &f), 0);
    }
};

/* An SSCOP outage of port 0 (its line up): both ends' NO-RESPONSE timers
 * release the link. Back before T309, the active calls stay, carry data and
 * clear normally; an outage beyond T309 clears them with cause 27 on A. */
TEST_F(CallsOutage, OutageShorterThanT309KeepsCallsLongerClearsThem)
{
    cp_event_t cfm, ind, rel;
    uint32_t bref = connect(30, &cfm, &ind);
    uint32_t bref2 = connect(31, &cfm, &ind);

    size_t downs = link_events("DOWN"), ups = link_events("UP");
    uint32_t sw_ups = port0().sig_ups;
    outage(true);
    ASSERT_TRUE(ce_wait([&] { return link_events("DOWN") > downs && port0().sscop_state != SWC_SSCOP_READY; }))
        << a_.log();
    outage(false);
    ASSERT_TRUE(ce_wait([&] { return link_events("UP") > ups && port0().sig_ups > sw_ups; })) << a_.log();
    /* the calls answer the switch's status enquiries and stay */
    ASSERT_TRUE(a_.cmd(CP_SEND, 30, 0, 0, 4));
    ASSERT_TRUE(ce_wait([&] { return b_.frames_rx() == 4; })) << b_.frames_rx();
    ASSERT_TRUE(b_.cmd(CP_RELEASE, bref, 0, 31));
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 30, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 31u) << "released by B, not by the outage";
    std::vector<swc_call_info> calls;
    ASSERT_EQ(swc_uni_calls(&sw_.cli, &calls), 0);
    EXPECT_EQ(calls.size(), 1u) << "call 31 kept";

    downs = link_events("DOWN");
    outage(true);
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 31, &rel)) << a_.log();
    EXPECT_EQ(rel.cause, 27u);
    EXPECT_GT(link_events("DOWN"), downs);
    outage(false);
    /* the switch learns the call is gone once the link is back, and B with it */
    ASSERT_TRUE(b_.wait_event(API_REL_IND, bref2, &rel)) << b_.log();
    EXPECT_TRUE(ce_wait([&] {
        std::vector<swc_call_info> c;
        return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
    }));
}

} // namespace

/* A burst of calls from the module, all placed at once, more than the
 * switch has VCIs for on the port (32 to 1023): every request either reaches
 * the network and is answered by B, or comes back released with a cause
 * (45 for those beyond the VCIs); none is lost on the way. */
TEST_F(Calls, BurstOfCallRequestsLosesNone)
{
    const uint32_t n = 999, vcis = 1023 - 32 + 1;
    cp_state_t s;
    ASSERT_TRUE(a_.cmd(CP_CALL, 1, 0, 0, n, 0, b_.address()));
    uint32_t last = ~0u;
    /* wait while calls still complete; a lost request leaves the count short for good */
    for (;;) {
        ce_wait([&] { return a_.state(&s) && s.connected + s.refused == n; }, 20000);
        if (s.connected + s.refused == n || s.connected + s.refused == last)
            break;
        last = s.connected + s.refused;
    }
    EXPECT_EQ(s.connected, vcis);
    EXPECT_EQ(s.refused, n - vcis) << a_.log() << b_.log();
    /* the events still in the ring: every release among them is a refusal for want of a VCI */
    uint32_t rels = 0, cause45 = 0;
    for (uint32_t i = s.nev > CP_EVENTS ? s.nev - CP_EVENTS : 0; i < s.nev; i++) {
        const cp_event_t &e = s.ev[i % CP_EVENTS];
        rels += e.cmd == API_REL_IND;
        cause45 += e.cmd == API_REL_IND && e.cause == 45;
    }
    EXPECT_EQ(cause45, rels);
    ASSERT_TRUE(a_.cmd(CP_RELEASE, 1, 0, 16, n));
    EXPECT_TRUE(ce_wait([&] { return a_.state(&s) && s.connected == 0; }, 120000));
}
