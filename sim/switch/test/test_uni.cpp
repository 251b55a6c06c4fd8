// Calls through the real switch: hosts in the test are user-side UNI links
// over SSCOP behind stand-in adapters (SSCOP on the switch's clock, the UNI
// timers on virtual time), placing, answering, refusing and clearing calls.
#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>

#include "q93b.h"
#include "q93b_raw.h"
#include "sw_fixture.h"

namespace
{

// Turns the monotonic clock into tenths of a second for the SSCOP tick: 12 s and 340000000 ns give
// 120 + 3 = 123. The UNI layer never sees this clock.
uint32_t now_tenths()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 10 + ts.tv_nsec / 100000000);
}

// One upcall as the test saw it. The event is copied in, so tests can look at it long after the
// callback has returned; a restart has no call and is stored with callId 0.
struct Up {
    std::string what;
    U32 callId;
    AmEvnt ev;
    U8 reason;
};

/* The switch's default prefix of a port. */
std::vector<uint8_t> port_prefix(int port)
{
    // Thirteen octets that differ between ports just in the last two, high octet first: port 1
    // ends in 0x00, 0x01 and port 258 would end in 0x01, 0x02.
    return {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1, 0x00, 0x00, 0x00, 0xf2, 0x15, uint8_t(port >> 8), uint8_t(port)};
}

// Outgoing messages pass from the UNI link through the QSAAL link into out, and flush puts them on
// VCI 5. Incoming VCI 5 frames take the reverse path in pump and end as entries in ups. The
// callbacks keep a pointer to the Host, so it must stay at one address for its whole life.
struct Host {
    swl_adapter a;
    QsaalLink *q = nullptr;
    AmLink *am = nullptr;
    uint8_t mac[6];
    std::deque<std::vector<uint8_t>> out;
    std::vector<Up> ups;
    std::vector<swl_msg> data; /* frames on other VCIs than 5 */

    // Shared by the callbacks below. A null event leaves an empty one in the record, and the
    // reason stays 0 for everything but rstInd.
    static void rec(void *c, const char *w, U32 id, const AmEvnt *ev, U8 r = 0)
    {
        Up u{w, id, {}, r};
        if (ev)
            u.ev = *ev;
        static_cast<Host *>(c)->ups.push_back(u);
    }
    explicit Host(uint8_t id)
    {
        // The id is the last octet, so hosts with different ids get different end system
        // identifiers; 0x02 in the first octet marks the address as locally administered.
        const uint8_t m[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, id};
        memcpy(mac, m, sizeof mac);
        AmLinkCfg cfg;
        cfg.role = AM_ROLE_USER;
        AmUpOps up;
        up.ctx = this;
        up.conInd = [](void *c, AmLink *, U32 id, AmEvnt *ev) { rec(c, "conInd", id, ev); };
        up.cnStInd = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "cnStInd", id, ev); };
        up.conCfm = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "conCfm", id, ev); };
        up.relInd = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "relInd", id, ev); };
        up.addPtyInd = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "addPtyInd", id, ev); };
        up.addPtyCfm = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "addPtyCfm", id, ev); };
        up.addPtyRejInd = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "addPtyRejInd", id, ev); };
        up.dropPtyInd = [](void *c, AmLink *, U32, U32 id, AmEvnt *ev) { rec(c, "dropPtyInd", id, ev); };
        up.rstInd = [](void *c, AmLink *, U8 r, AmEvnt *ev) { rec(c, "rstInd", 0, ev, r); };
        // The two links refer to each other, so the order is fixed: the UNI link is made first
        // because the QSAAL callbacks need it, and it learns its lower link last, through
        // amLinkBindQsaal.
        am = amLinkCreate(&cfg, &up, nullptr);
        QsaalLinkOps ops = amQsaalOps(
            am, this, [](void *c, const uint8_t *p, size_t n) { static_cast<Host *>(c)->out.emplace_back(p, p + n); });
        SscopParams prm;
        prm.tmrPoll = 1;
        prm.tmrKeepAlive = 2;
        q = qsaal_link_create(QSAAL_ROLE_USER, SSCOP_V_Q2110, &prm, &ops);
        amLinkBindQsaal(am, q);
    }
    ~Host()
    {
        // The UNI link goes first, while the QSAAL link it is bound to still exists. The queues
        // are members and outlive this body, so a callback during teardown would still find them.
        amLinkDestroy(am);
        qsaal_link_destroy(q);
        swl_close(&a);
    }
    // Builds the 20-octet called address: 0 to 12 are the port's prefix, 13 to 18 the MAC and 19
    // the selector. Tests index into it by these positions. It needs no connection, so an
    // unconnected Host can supply an address too.
    std::vector<uint8_t> addr(int port, uint8_t sel = 0) const
    {
        std::vector<uint8_t> v = port_prefix(port);
        v.insert(v.end(), mac, mac + 6);
        v.push_back(sel);
        return v;
    }
    void flush()
    {
        while (!out.empty()) {
            swl_send_frame(&a, 5, out.front().data(), out.front().size());
            out.pop_front();
        }
    }
    void pump(int wait_ms)
    {
        swl_msg m;
        // The wait applies to the first receive alone; after a frame it drops to 0, so the loop
        // drains what is already queued and ends on the first nonzero result. An unconnected
        // adapter skips the loop.
        for (int r; a.fd >= 0 && (r = swl_recv(&a, &m, wait_ms)) == 0; wait_ms = 0) {
            if (m.type == LINE_FRAME && m.vci == 5) {
                // Handling a frame can queue answers, which go out before the next frame is read.
                qsaal_link_rx(q, m.data.data(), m.data.size());
                flush();
            } else if (m.type == LINE_FRAME) {
                data.push_back(m);
            }
        }
        // The tick runs even when nothing arrived, because SSCOP polls and keep-alives depend on
        // it. No amLinkTick here: real time spent waiting must not expire a call timer.
        qsaal_link_tick(q, now_tenths());
        flush();
    }
    /* Virtual time of the UNI layer: n ticks of 100 ms. */
    void vtick(int n)
    {
        // Reads nothing from the adapter. Timer expiries raise their upcalls inside this loop, so
        // a test can check ups straight afterwards, but a reply from the switch needs a later
        // pump.
        for (int i = 0; i < n; ++i)
            amLinkTick(am);
        flush();
    }
    // Searches from the newest entry back and gives nullptr if there is none. The pointer leads
    // into the ups vector, so the next recorded upcall may invalidate it; copy what is needed
    // before pumping again.
    const Up *last(const std::string &w) const
    {
        for (size_t i = ups.size(); i-- > 0;)
            if (ups[i].what == w)
                return &ups[i];
        return nullptr;
    }
    // ups is never cleared, so a test that repeats an action takes the count beforehand and waits
    // for it to grow.
    int count(const std::string &w) const
    {
        int n = 0;
        for (auto &u : ups)
            n += u.what == w;
        return n;
    }
};

// Builds a SETUP that the tests also mine for its called party number, which ADD PARTY reuses. The
// address must fit cdPty.addr; callers pass 20 octets. The endpoint reference is left to the
// caller, even for point-to-multipoint.
AmEvnt mk_setup(const std::vector<uint8_t> &to, bool p2mp = false)
{
    AmEvnt ev;
    amInitEvnt(&ev, AM_SETUP);
    ev.trfc.set(AM_TD_FPCR01, 353207);
    // A point-to-multipoint call carries cells from the root to the leaves alone, so its backward
    // rate is 0.
    ev.trfc.set(AM_TD_BPCR01, p2mp ? 0 : 353207);
    ev.trfc.set(AM_TD_BEST_EFFORT, 0);
    ev.bbc = {1, 0x10, 0, 0, 0, 0, 0, 0, U8(p2mp ? 1 : 0)};
    ev.cdPty.pres = 1;
    ev.cdPty.plan = 2;
    ev.cdPty.len = (U8)to.size();
    memcpy(ev.cdPty.addr, to.data(), to.size());
    ev.qos = {1, 0, 0};
    ev.aal.lead = 5;
    ev.aal.set(AM_AAL_FCPCS, 9188);
    ev.aal.set(AM_AAL_BCPCS, 9188);
    ev.blli[0].pres = 1;
    ev.blli[0].l2Pres = 1;
    ev.blli[0].l2 = 0x0C; /* LLC */
    return ev;
}

// Cause 0 means no cause element. The endpoint reference needs -1 for "none" because 0 is a valid
// value, that of a call's first party.
AmEvnt mk_ev(U8 kind, U8 cause = 0, int ep = -1)
{
    AmEvnt ev;
    amInitEvnt(&ev, kind);
    if (cause)
        amSetCause(&ev.cause[0], cause);
    if (ep >= 0)
        ev.endPtRef = {1, 0, (U16)ep};
    return ev;
}

// Runs one switch process, with a control connection and any number of hosts driven from the
// test's own thread: nothing moves on the host side unless until or vtick is called. Members are
// destroyed in reverse order, so the hosts close their adapters before the switch object goes.
class SwitchUni : public ::testing::Test
{
protected:
    SwitchProc sw;
    swc_client ctl;
    std::vector<std::unique_ptr<Host>> hosts;

    void start(std::vector<std::string> args = {})
    {
        // A failed ASSERT leaves just this function; the test body that called start goes on.
        ASSERT_TRUE(sw.start(args)) << sw.log_text();
        ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
    }
    void TearDown() override { swc_close(&ctl); }
    /* A host on port `port`, its signalling link established. */
    Host &host(int port)
    {
        // Stored before connecting, because until pumps the hosts in this vector and the new link
        // needs that to come up. The unique_ptr keeps earlier references valid when later hosts
        // make the vector grow.
        hosts.push_back(std::make_unique<Host>((uint8_t)(port + 1)));
        Host &h = *hosts.back();
        EXPECT_EQ(swl_connect(&h.a, sw.sock, port, "host", h.mac), 0);
        // Both ends must agree: the host can see its link up before the switch reports the port
        // ready, or the other way round.
        EXPECT_TRUE(until([&] { return amLinkUp(h.am) && port_info(&ctl, port).sscop_state == SWC_SSCOP_READY; }))
            << sw.log_text();
        return h;
    }
    // Checks before pumping, so a condition that already holds costs no time, and once more after
    // the last round. If nothing arrives, 1000 rounds take about 5 s with one host, 4 s with two
    // (2 x 2 ms) and 6 s with three.
    template <typename F> bool until(F cond, int rounds = 1000)
    {
        for (int i = 0; i < rounds; ++i) {
            if (cond())
                return true;
            for (auto &h : hosts)
                h->pump(hosts.size() > 1 ? 2 : 5);
        }
        return cond();
    }
    std::vector<swc_call_info> calls()
    {
        std::vector<swc_call_info> v;
        EXPECT_EQ(swc_uni_calls(&ctl, &v), 0);
        return v;
    }
    /* a calls b's address; b answers. Returns a's call id, with b's in *bid. */
    U32 connect(Host &a, Host &b, const std::vector<uint8_t> &to, U32 *bid, bool p2mp = false)
    {
        AmEvnt s = mk_setup(to, p2mp);
        // The first party of a point-to-multipoint call has endpoint reference 0; parties added
        // later use 1 and up.
        if (p2mp)
            s.endPtRef = {1, 0, 0};
        U32 id = 0;
        // Earlier calls in the same test have left their own entries, so success is a rise above
        // these counts.
        int ind = b.count("conInd"), cfm = a.count("conCfm");
        EXPECT_EQ(amConReq(a.am, 1, &s, &id), 0);
        EXPECT_TRUE(until([&] { return b.count("conInd") > ind; })) << sw.log_text();
        // The EXPECT above does not stop the function. Without this return, last would give
        // nullptr or the indication of an older call.
        if (b.count("conInd") == ind)
            return 0;
        *bid = b.last("conInd")->callId;
        AmEvnt cn = mk_ev(AM_CONNECT);
        EXPECT_EQ(amConRsp(b.am, *bid, 2, &cn), 0);
        EXPECT_TRUE(until([&] { return a.count("conCfm") > cfm; })) << sw.log_text();
        return id;
    }
    /* A frame on vci from h arrives at g on gvci. */
    bool carries(Host &h, uint16_t vci, Host &g, uint16_t gvci, const std::string &text)
    {
        // Drops older frames, so the same text from an earlier call cannot count as this one's
        // arrival.
        g.data.clear();
        EXPECT_EQ(swl_send_frame(&h.a, vci, text.data(), text.size()), 0);
        // A shorter limit than usual, since one caller expects false and has to sit through it:
        // 200 rounds with two idle hosts are about 0.8 s.
        return until(
            [&] {
                for (auto &m : g.data)
                    if (m.vci == gvci && std::string(m.data.begin(), m.data.end()) == text)
                        return true;
                return false;
            },
            200);
    }
};

TEST_F(SwitchUni, CallSetUpCarriesDataAndClearsFromEitherSide)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    // The second pass sets up a new call after the first was cleared, so it also shows that the
    // switch can serve the same pair again.
    for (bool from_a : {true, false}) {
        SCOPED_TRACE(from_a ? "caller clears" : "called clears");
        U32 bid = 0;
        U32 aid = connect(a, b, b.addr(1, 0x42), &bid);
        ASSERT_NE(aid, 0u);
        // A copy, because b's record may move when more upcalls are added; the reference to a's
        // record below is used up before the next pump.
        AmEvnt in = b.last("conInd")->ev;
        ASSERT_TRUE(in.conId.pres);
        EXPECT_GE(in.conId.vci, 32);
        EXPECT_LE(in.conId.vci, 1023);
        EXPECT_EQ(in.cdPty.addr[19], 0x42); /* the called address as the caller gave it */
        EXPECT_EQ(in.blli[0].l2, 0x0C);
        const AmEvnt &cf = a.last("conCfm")->ev;
        ASSERT_TRUE(cf.conId.pres);
        // Each side has its own VCI for the call, and the two need not be equal.
        uint16_t va = cf.conId.vci, vb = in.conId.vci;
        std::vector<swc_call_info> cl = calls();
        ASSERT_EQ(cl.size(), 1u);
        EXPECT_EQ(cl[0].port_a, 0);
        EXPECT_EQ(cl[0].vci_a, va);
        EXPECT_EQ(cl[0].port_b, 1);
        EXPECT_EQ(cl[0].vci_b, vb);
        EXPECT_EQ(cl[0].state_a, 10); /* active */

        EXPECT_TRUE(carries(a, va, b, vb, "to b"));
        EXPECT_TRUE(carries(b, vb, a, va, "to a"));

        Host &x = from_a ? a : b;
        Host &y = from_a ? b : a;
        // A different cause in each direction shows that the value comes from the side that
        // cleared and is not a fixed one.
        U8 cause = from_a ? 31 : 16;
        int before = y.count("relInd");
        AmEvnt rel = mk_ev(AM_RELEASE, cause);
        ASSERT_EQ(amRelReq(x.am, from_a ? aid : bid, &rel), 0);
        ASSERT_TRUE(until([&] { return y.count("relInd") > before && calls().empty(); })) << sw.log_text();
        EXPECT_EQ(y.last("relInd")->ev.cause[0].value, cause);
        // The clearing side gets no relInd to wait for, so its call count tells when the release
        // has been completed.
        ASSERT_TRUE(until([&] { return amLinkCallCount(x.am) == 0; }));
        EXPECT_FALSE(carries(a, va, b, vb, "gone")); /* the cross-connect went with the call */
    }
}

TEST_F(SwitchUni, RefusalsReachTheCallerWithTheirCause)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    std::vector<uint8_t> wrong_esi = b.addr(1);
    // Octet 18 is the last of the MAC. The prefix still names port 1, so this address fails on the
    // end system part alone.
    wrong_esi[18] ^= 0xff;
    std::vector<uint8_t> other_prefix = b.addr(1);
    other_prefix[0] = 0x39;
    // A zero in refuse_cause or command means that step is not taken; with both zero, the refusal
    // comes from the switch's own handling of the address.
    struct Case {
        const char *name;
        std::vector<uint8_t> to;
        int refuse_cause; /* the called host refuses with it */
        // Applied on the caller's port, so the SETUP is turned down before it reaches the called
        // host.
        int command;      /* refuse command on port 0 with this cause */
        U8 want;
    } cases[] = {
        {"unknown prefix", other_prefix, 0, 0, 3},
        {"unknown end system", wrong_esi, 0, 0, 3},
        {"called port without adapter", Host(9).addr(2), 0, 0, 27},
        {"called party refuses", b.addr(1), 21, 0, 21},
        {"refused on command", b.addr(1), 0, 34, 34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command) {
            ASSERT_EQ(swc_uni_fault_set(&ctl, 0, SWC_UNI_REFUSE, 1, (uint8_t)c.command), 0);
        }
        int before = a.count("relInd"), ind = b.count("conInd");
        AmEvnt s = mk_setup(c.to);
        U32 id = 0;
        ASSERT_EQ(amConReq(a.am, 1, &s, &id), 0);
        if (c.refuse_cause) {
            ASSERT_TRUE(until([&] { return b.count("conInd") > ind; }));
            AmEvnt rel = mk_ev(AM_RELEASE, (U8)c.refuse_cause);
            ASSERT_EQ(amRelReq(b.am, b.last("conInd")->callId, &rel), 0);
        }
        ASSERT_TRUE(until([&] { return a.count("relInd") > before; })) << sw.log_text();
        EXPECT_EQ(a.last("relInd")->ev.cause[0].value, c.want);
        EXPECT_TRUE(until([&] { return calls().empty(); }));
        // Refusals made by the switch must not have disturbed the called host: it saw no SETUP.
        if (!c.refuse_cause) {
            EXPECT_EQ(b.count("conInd"), ind);
        }
    }
    /* The command refused one SETUP only. */
    U32 bid;
    EXPECT_NE(connect(a, b, b.addr(1), &bid), 0u);

    // Bad arguments are turned down one at a time: a refusal without a cause, an unknown mode, and
    // a port that does not exist.
    EXPECT_EQ(swc_uni_fault_set(&ctl, 0, SWC_UNI_REFUSE, 1, 0), EINVAL);
    EXPECT_EQ(swc_uni_fault_set(&ctl, 0, 9), EINVAL);
    EXPECT_EQ(swc_uni_fault_set(&ctl, 99, SWC_UNI_SILENT), EINVAL);
}

TEST_F(SwitchUni, UnansweredSetupsRunOutTheHostsTimers)
{
    start();
    Host &a = host(0);
    // The hosts set no timers of their own, so the default values here tell how many ticks to run.
    // They are counted in the 100 ms ticks that vtick takes.
    AmTmrCfg t;
    for (auto [mode, name] :
         {std::pair<uint8_t, const char *>{SWC_UNI_SILENT, "silent: T303"}, {SWC_UNI_PROCEED, "proceeding: T310"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(swc_uni_fault_set(&ctl, 0, mode, 1), 0);
        int before = a.count("relInd");
        // The host calls its own address, so one host is enough; the fault mode keeps the call
        // from being answered.
        AmEvnt s = mk_setup(a.addr(0));
        U32 id = 0;
        ASSERT_EQ(amConReq(a.am, 1, &s, &id), 0);
        // The SETUP must have reached the switch before virtual time moves, or the timer would run
        // out on a message still under way.
        ASSERT_TRUE(until([&] { return calls().size() == 1; }));
        if (mode == SWC_UNI_PROCEED) {
            // T310 runs from the arrival of CALL PROCEEDING, so ticking before then would count
            // against T303 instead.
            ASSERT_TRUE(until([&] { return a.count("cnStInd") > 0; }));
            EXPECT_EQ(a.last("cnStInd")->ev.kind, AM_CALLPROC);
            EXPECT_TRUE(a.last("cnStInd")->ev.conId.pres);
            a.vtick(t.t310);
        } else {
            a.vtick(t.t303); /* SETUP sent again, still no answer */
            // Waits for the repeat to arrive before the second expiry. The threshold of 2 counts
            // the port's messages from the start, first SETUP plus repeat, and so relies on the
            // silent mode being the first in the list.
            ASSERT_TRUE(until([&] { return port_info(&ctl, 0).sig_rx_msgs >= 2; }));
            a.vtick(t.t303);
        }
        // No until here: the expiry reported the release inside vtick. Cause 102 is recovery on
        // timer expiry.
        ASSERT_EQ(a.count("relInd"), before + 1);
        EXPECT_EQ(a.last("relInd")->ev.cause[0].value, 102);
        EXPECT_TRUE(until([&] { return calls().empty(); })) << "the switch let the call go";
    }
}

TEST_F(SwitchUni, RestartClearsEveryCallOfThePort)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    U32 bid;
    ASSERT_NE(connect(a, b, b.addr(1), &bid), 0u);
    ASSERT_NE(connect(a, b, b.addr(1, 1), &bid), 0u);
    ASSERT_EQ(calls().size(), 2u);
    ASSERT_EQ(swc_uni_restart(&ctl, 1), 0);
    // The far side hears of each lost call by a release of its own, two in all, while the
    // restarted port gets a single restart indication for both.
    ASSERT_TRUE(until([&] { return a.count("relInd") == 2 && b.count("rstInd") == 1; })) << sw.log_text();
    EXPECT_EQ(a.last("relInd")->ev.cause[0].value, 41);
    EXPECT_EQ(b.last("rstInd")->reason, AM_RST_PEER);
    EXPECT_EQ(amLinkCallCount(b.am), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(swc_uni_restart(&ctl, 2), ENOTCONN); /* no link there */
}

TEST_F(SwitchUni, PortDownClearsItsCallsWith27)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    U32 bid;
    ASSERT_NE(connect(a, b, b.addr(1), &bid), 0u);
    // Done by the control connection; host b takes no step itself, so the release that a sees is
    // the switch's doing.
    ASSERT_EQ(swc_port_line(&ctl, 1, false), 0);
    ASSERT_TRUE(until([&] { return a.count("relInd") == 1; })) << sw.log_text();
    EXPECT_EQ(a.last("relInd")->ev.cause[0].value, 27);
    EXPECT_TRUE(calls().empty());
}

TEST_F(SwitchUni, RegisteredAddressesRouteToTheirPort)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    // Starts with 0x39, whereas the default prefixes start with 0x47, so nothing but the
    // registration can route it.
    std::vector<uint8_t> reg(20, 0x39);
    ASSERT_EQ(swc_uni_addr_set(&ctl, 1, reg.data()), 0);
    EXPECT_EQ(swc_uni_addr_set(&ctl, 0, reg.data()), EBUSY);
    U32 bid;
    reg[19] = 0x77; /* any selector */
    ASSERT_NE(connect(a, b, reg, &bid), 0u);
    // Registered with selector 0x39 but removed with 0x77: the selector does not matter for
    // removal either. The second removal finds nothing.
    ASSERT_EQ(swc_uni_addr_set(&ctl, 1, reg.data(), false), 0);
    EXPECT_EQ(swc_uni_addr_set(&ctl, 1, reg.data(), false), ENOENT);
    AmEvnt s = mk_setup(reg);
    U32 id;
    ASSERT_EQ(amConReq(a.am, 1, &s, &id), 0);
    ASSERT_TRUE(until([&] { return a.count("relInd") == 1; }));
    EXPECT_EQ(a.last("relInd")->ev.cause[0].value, 3);
}

TEST_F(SwitchUni, PointToMultipointLeavesPartiesAndRelease)
{
    start();
    Host &a = host(0);
    Host &b = host(1);
    Host &c = host(2);
    U32 b_id;
    U32 aid = connect(a, b, b.addr(1), &b_id, true);
    ASSERT_NE(aid, 0u);
    uint16_t va = a.last("conCfm")->ev.conId.vci, vb = b.last("conInd")->ev.conId.vci;
    EXPECT_TRUE(b.last("conInd")->ev.endPtRef.pres);

    /* Party 1 on port 2: a new leaf gets a SETUP; party 2 on port 1: ADD PARTY on b's call. */
    AmEvnt p1 = mk_ev(AM_ADDPTY, 0, 1);
    // Only the called party number is taken from this temporary SETUP; the other elements are
    // those of the call the party joins.
    p1.cdPty = mk_setup(c.addr(2)).cdPty;
    ASSERT_EQ(amAddPtyReq(a.am, aid, &p1), 0);
    ASSERT_TRUE(until([&] { return c.count("conInd") == 1; })) << sw.log_text();
    uint16_t vc = c.last("conInd")->ev.conId.vci;
    AmEvnt cn = mk_ev(AM_CONNECT);
    ASSERT_EQ(amConRsp(c.am, c.last("conInd")->callId, 3, &cn), 0);
    ASSERT_TRUE(until([&] { return a.count("addPtyCfm") == 1; }));
    // The top bit of the endpoint reference is a flag, not part of the number, so it is masked off
    // before comparing.
    EXPECT_EQ(a.last("addPtyCfm")->ev.endPtRef.val & 0x7FFF, 1);

    AmEvnt p2 = mk_ev(AM_ADDPTY, 0, 2);
    p2.cdPty = mk_setup(b.addr(1, 9)).cdPty;
    ASSERT_EQ(amAddPtyReq(a.am, aid, &p2), 0);
    ASSERT_TRUE(until([&] { return b.count("addPtyInd") == 1; })) << sw.log_text();
    EXPECT_EQ(b.last("addPtyInd")->callId, b_id); /* on the existing call, so its VCI */
    EXPECT_EQ(b.count("conInd"), 1);
    // The answer must carry the reference that b was given in the indication, so it is read from
    // there and not assumed to be 2.
    AmEvnt ack = mk_ev(AM_ADDPTYACK, 0, b.last("addPtyInd")->ev.endPtRef.val & 0x7FFF);
    ASSERT_EQ(amAddPtyRsp(b.am, b_id, &ack), 0);
    ASSERT_TRUE(until([&] { return a.count("addPtyCfm") == 2; }));
    EXPECT_EQ(a.last("addPtyCfm")->ev.endPtRef.val & 0x7FFF, 2);

    std::vector<swc_call_info> cl = calls();
    ASSERT_EQ(cl.size(), 2u);
    // Parties 0 and 2 share the call on port 1 and party 1 has the one on port 2. The sum, 2 + 1,
    // holds in whichever order the switch lists them.
    EXPECT_EQ(cl[0].parties + cl[1].parties, 3);

    /* The root's frames reach each leaf once, on its own VCI. */
    EXPECT_TRUE(carries(a, va, c, vc, "all"));
    // b stands for two parties on one call but must get one copy. Its data queue has not been used
    // before this, so a size of 1 is exact.
    EXPECT_TRUE(until([&] { return b.data.size() == 1; }));
    EXPECT_EQ(b.data[0].vci, vb);

    /* Dropping port 2's only party clears its leaf call; dropping one of b's two leaves the call. */
    AmEvnt d1 = mk_ev(AM_DROPPTY, 16, 1);
    ASSERT_EQ(amDropPtyReq(a.am, aid, &d1), 0);
    ASSERT_TRUE(until([&] { return c.count("relInd") == 1; }));
    EXPECT_EQ(c.last("relInd")->ev.cause[0].value, 16);
    AmEvnt d2 = mk_ev(AM_DROPPTY, 31, 2);
    ASSERT_EQ(amDropPtyReq(a.am, aid, &d2), 0);
    ASSERT_TRUE(until([&] { return b.count("dropPtyInd") == 1; }));
    EXPECT_EQ(b.last("dropPtyInd")->ev.cause[0].value, 31);
    EXPECT_EQ(amCallState(b.am, b_id), AM_ST_ACTIVE);

    AmEvnt rel = mk_ev(AM_RELEASE, 16);
    ASSERT_EQ(amRelReq(a.am, aid, &rel), 0);
    // c got its release with the dropped party, so b is the one leaf still left to hear of this.
    ASSERT_TRUE(until([&] { return b.count("relInd") == 1 && calls().empty(); }));
    EXPECT_EQ(amLinkCallCount(b.am), 0u);
    EXPECT_EQ(amLinkCallCount(c.am), 0u);
}

TEST_F(SwitchUni, SignallingInTheCaptureDecodesInTshark)
{
    std::string tshark;
    if (!find_tshark(&tshark))
        GTEST_SKIP() << "tshark is not installed";
    start({"--pcap", "/var/uni.pcap"});
    Host &a = host(0);
    Host &b = host(1);
    Host &c = host(2);
    U32 bid;
    U32 aid = connect(a, b, b.addr(1), &bid, true);
    ASSERT_NE(aid, 0u);
    AmEvnt p1 = mk_ev(AM_ADDPTY, 0, 1);
    p1.cdPty = mk_setup(c.addr(2)).cdPty;
    ASSERT_EQ(amAddPtyReq(a.am, aid, &p1), 0);
    ASSERT_TRUE(until([&] { return c.count("conInd") == 1; }));
    AmEvnt cn = mk_ev(AM_CONNECT);
    ASSERT_EQ(amConRsp(c.am, c.last("conInd")->callId, 3, &cn), 0);
    AmEvnt p2 = mk_ev(AM_ADDPTY, 0, 2);
    p2.cdPty = mk_setup(b.addr(1, 5)).cdPty;
    // Party 1 has to be confirmed before party 2 is requested, so the capture holds the two
    // exchanges one after the other.
    ASSERT_TRUE(until([&] { return a.count("addPtyCfm") == 1; }));
    ASSERT_EQ(amAddPtyReq(a.am, aid, &p2), 0);
    ASSERT_TRUE(until([&] { return b.count("addPtyInd") == 1; }));
    AmEvnt rej = mk_ev(AM_ADDPTYREJ, 21, b.last("addPtyInd")->ev.endPtRef.val & 0x7FFF);
    ASSERT_EQ(amAddPtyRejReq(b.am, bid, &rej), 0);
    ASSERT_TRUE(until([&] { return a.count("addPtyRejInd") == 1; }));
    AmEvnt d1 = mk_ev(AM_DROPPTY, 16, 1);
    ASSERT_EQ(amDropPtyReq(a.am, aid, &d1), 0);
    ASSERT_TRUE(until([&] { return c.count("relInd") == 1; }));
    AmEvnt rel = mk_ev(AM_RELEASE, 16);
    ASSERT_EQ(amRelReq(a.am, aid, &rel), 0);
    ASSERT_TRUE(until([&] { return b.count("relInd") == 1 && calls().empty(); }));
    /* B's error answers that list element identifiers, each a SETUP sent to B
       by the switch: RELEASE COMPLETE with cause 96 (no traffic descriptor),
       99 (an unknown element whose action clears the call) and 100 (a called
       party number too short); STATUS with cause 99 (an unknown element to be
       reported) and 100 (a broadband high-layer element too short), after
       which the calls stay until the restart. */
    auto setup_to_b = [&](uint32_t ref, const std::vector<uint8_t> &extra, bool trfc, bool cdPty = true) {
        AmEvnt ev = mk_setup(b.addr(1));
        // References 0x71 to 0x75 give VCIs 1013 to 1017, so no two of these calls ask for the
        // same channel.
        ev.conId = {1, 1, 0, 0, 900 + (U16)ref};
        if (!trfc)
            ev.trfc = {};
        if (!cdPty)
            ev.cdPty.len = 0;
        // Encoded directly, past the call handling of a UNI link, which lets a message be wrong in
        // one chosen place.
        return amRawMsg(AmHdr{ref, 0, AM_SETUP, 0, 0}, ev, extra);
    };
    // In the order of the answers listed above: the first three are refused with RELEASE COMPLETE,
    // the last two draw a STATUS. The second and fourth differ in the octet after the identifier,
    // which says whether an unknown element clears the call or is reported.
    const std::vector<uint8_t> bad[] = {
        setup_to_b(0x71, {}, false),
        setup_to_b(0x72, {0x7E, 0x90, 0x00, 0x01, 0x00}, true),
        setup_to_b(0x73, {}, true, false),
        setup_to_b(0x74, {0x7E, 0x92, 0x00, 0x01, 0x00}, true),
        setup_to_b(0x75, {0x5D, 0x80, 0x00, 0x00}, true),
    };
    size_t conInds = b.count("conInd");
    for (const auto &m : bad)
        ASSERT_EQ(swc_sig_send(&ctl, 1, m.data(), m.size()), 0);
    // Two of the five become calls at b, those answered with STATUS; the refused three never reach
    // conInd.
    ASSERT_TRUE(until([&] { return b.count("conInd") == conInds + 2; })) << b.count("conInd") - conInds;
    /* A refused call and a restart. */
    AmEvnt s = mk_setup(Host(9).addr(3));
    U32 id;
    ASSERT_EQ(amConReq(a.am, 1, &s, &id), 0);
    ASSERT_TRUE(until([&] { return a.count("relInd") == 1; }));
    ASSERT_EQ(swc_uni_restart(&ctl, 1), 0);
    ASSERT_TRUE(until([&] { return b.count("rstInd") == 1; }));
    // The condition never holds, so each turn pumps every host once: with three idle hosts 20 x 3
    // x 2 ms, about 120 ms.
    for (int i = 0; i < 20; ++i)
        until([] { return false; }, 1); /* let the RESTART ACKNOWLEDGE and the answers reach the switch */
    // The switch is stopped before the capture is read, so the file no longer grows under tshark.
    EXPECT_EQ(sw.stop(), 0);

    // The detailed output serves the search for decoding errors, the filtered one, a summary line
    // per frame, the search for message names.
    std::string out = run_stdout({tshark, "-n", "-V", "-r", sw.root + "/var/uni.pcap"});
    std::string q2931 = run_stdout({tshark, "-n", "-r", sw.root + "/var/uni.pcap", "-Y", "q2931"});
    for (const char *m : {"SETUP", "CALL PROCEEDING", "CONNECT", "CONNECT ACKNOWLEDGE", "RELEASE", "RELEASE COMPLETE",
                          "ADD PARTY", "ADD PARTY ACKNOWLEDGE", "ADD PARTY REJECT", "RESTART", "RESTART ACKNOWLEDGE"})
        EXPECT_GT(count(q2931, std::string(" ") + m), 0u) << m << "\n" << q2931;
    /* This tshark lists the element identifiers of the diagnostics of causes
       96, 99 and 100 one past their end (each identifier is one octet, the
       element's length counts them exactly), so a message whose cause element
       comes last ends in an exception there. Exactly those frames are allowed:
       every identifier decoded, then the exception. */
    size_t malformed = 0, theirs = 0;
    for (size_t at = out.find("\nFrame "); at != std::string::npos;) {
        size_t next = out.find("\nFrame ", at + 1);
        // A slice from one frame heading to the next, or to the end of the text for the last
        // frame. The position moves on before the continue below, so the loop cannot stick.
        std::string f = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        size_t m = f.find("[Malformed Packet: Q.2931]");
        if (m == std::string::npos)
            continue;
        malformed++;
        // The marker starts its line, so m - 1 is a newline; searching back from m - 2 finds the
        // start of the line before it.
        size_t last = f.rfind("\n", m - 2);
        // 29 is the length of the literal: 8 spaces and 21 characters of text.
        bool diag_last = f.compare(last + 1, 29, "        Information element: ") == 0;
        bool cause =
            f.find("Cause value: Mandatory information element is missing (0x60)") != std::string::npos ||
            f.find("Cause value: Information element non-existent or not implemented (0x63)") != std::string::npos ||
            f.find("Cause value: Invalid information element contents (0x64)") != std::string::npos;
        // Adds 1 only if the frame meets every condition, so a frame malformed for another reason
        // leaves theirs below malformed and fails the comparison after the loop.
        theirs += diag_last && cause && count(f, "Malformed") == 5 && count(f, "Expert Info (Error") == 1;
    }
    EXPECT_EQ(malformed, 5u) << "B's five error answers";
    EXPECT_EQ(theirs, malformed);
    // One error per allowed frame accounts for the whole capture; an error in any other frame
    // would raise the left side.
    EXPECT_EQ(count(out, "Expert Info (Error"), malformed);
    /* This tshark reads one identifier past the end of the AAL parameters and traffic
       descriptor elements, however long they are: those two warnings are its own. */
    size_t own = count(out, "[Expert Info (Warning/Protocol): Unknown AAL parameter]") +
                 count(out, "[Expert Info (Warning/Protocol): Unknown ATM traffic descriptor element]");
    EXPECT_EQ(count(out, "Expert Info (Warning"), own) << out.substr(0, 100000);
}

} // namespace
