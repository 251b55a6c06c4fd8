// The Q.SAAL layer on the daemon's runtime, against a network-role link
// behind a fake AAL frame service: configuration, enable, link up/down
// reports, the status confirm before return, MAA-ERROR reports, the upper
// interface.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "qsaal_kit.h"
#include "qsaal_link.h"
#include "sscop_pdu.h"

namespace
{

// Shared by the callbacks, which have no context argument of their own to carry it. SetUp replaces
// it for each test, so counts and lists start empty.
struct World {
    QsaalLink *peer = nullptr;
    // Frames from the peer wait here until deliver() runs, so the layer is never entered from
    // inside a peer call.
    std::deque<std::vector<uint8_t>> toLayer;
    std::vector<U16> codes;    // status indication error codes
    std::vector<AsMngmt> cfms; // status confirms
    int bnd = 0, con = 0, disc = 0;
    U16 conVci = 0;
    std::vector<std::string> upData;
    std::vector<int> upEvents; // 1 conInd/conCfm, 0 discInd
    // The peer's clock, advanced by one per tick() and never set back within a test, even when the
    // peer is replaced.
    uint32_t peerNow = 0;
} w;

S16 f_bnd(Pst *, S16, S16)
{
    w.bnd++;
    return ROK;
}
S16 f_ubnd(Pst *, S16, Reason) { return ROK; }
S16 f_con(Pst *, S16, U32, U16, U16 vci, void *cp)
{
    w.con++;
    w.conVci = vci;
    return cp ? ROK : RFAILED;
}
S16 f_disc(Pst *, S16, U32, U32, U8)
{
    w.disc++;
    return ROK;
}
// The opposite direction has no queue: the layer's frame reaches the peer within this call, and
// any answer lands in w.toLayer. The callback owns the message and has to release it once the
// bytes are copied out.
S16 f_dat(Pst *, S16, U32, U8, U8, U8, Buffer *m)
{
    uint8_t b[DBUF_DATA_SIZE];
    MsgLen n = 0;
    SCpyMsgFix(m, 0, sizeof b, b, &n);
    SPutMsg(m);
    if (w.peer)
        qsaal_link_rx(w.peer, b, size_t(n));
    return ROK;
}
S16 f_staInd(Pst *, AsMngmt *m)
{
    w.codes.push_back(m->t.staInd.errorCode);
    return ROK;
}
S16 f_staCfm(Pst *, AsMngmt *m)
{
    // Stored by value, so tests can read the confirm after the request has returned.
    w.cfms.push_back(*m);
    return ROK;
}

S16 u_con(Pst *, S16)
{
    w.upEvents.push_back(1);
    return ROK;
}
S16 u_disc(Pst *, S16, Reason)
{
    w.upEvents.push_back(0);
    return ROK;
}
S16 u_dat(Pst *, S16, Buffer *m)
{
    uint8_t b[DBUF_DATA_SIZE];
    MsgLen n = 0;
    SCpyMsgFix(m, 0, sizeof b, b, &n);
    SPutMsg(m);
    // Built with an explicit length, so zero bytes and empty messages survive the conversion to a
    // string.
    w.upData.emplace_back(reinterpret_cast<char *>(b), size_t(n));
    return ROK;
}

S16 u_udat(Pst *p, S16 suId, Buffer *m) { return u_dat(p, suId, m); }
// Records into the same list as SDs and UDs, which lets one test compare the sizes of all three
// kinds together.
S16 m_udat(Pst *p, AsMngmt *, Buffer *m) { return u_dat(p, 0, m); }

void peer_send(void *, const uint8_t *p, size_t n) { w.toLayer.emplace_back(p, p + n); }

void deliver()
{
    // Runs until the queue is empty, including answers queued while a frame is being handled. Each
    // frame is moved out and popped before the layer sees it, as the call can append to the queue.
    while (!w.toLayer.empty()) {
        std::vector<uint8_t> f = std::move(w.toLayer.front());
        w.toLayer.pop_front();
        if (f.size() > DBUF_DATA_SIZE) { // as the frame service hands on frames longer than a message buffer
            AsLiAalFrmInd(nullptr, 0, 0, f.data(), S32(f.size()));
            continue;
        }
        Buffer *m = nullptr;
        ASSERT_EQ(SGetMsg(0, 0, &m), ROK);
        SAddPstMsgMult(f.data(), MsgLen(f.size()), m);
        AsLiAalDatInd(nullptr, 0, 0, 0, 0, 0, 0, m);
    }
}
// One step drains waiting frames, advances the layer's timers, then the peer's, and drains again,
// so that whatever the timers sent is handled within the same step.
void tick(int n = 1)
{
    for (int i = 0; i < n; i++) {
        deliver();
        asTmrTick();
        if (w.peer)
            qsaal_link_tick(w.peer, ++w.peerNow);
        deliver();
    }
}

class AsLayer : public ::testing::TestWithParam<uint8_t>
{
protected:
    void SetUp() override
    {
        // The runtime is started once per process, while SetUp runs again for each test and
        // variant.
        static bool rt = false;
        if (!rt) {
            STmrUseRealClock(0);
            ASSERT_EQ(SysServInit(), ROK);
            rt = true;
        }
        w = World{};
        asLiCalls = AsLiCalls{f_bnd, f_ubnd, f_con, f_disc, f_dat};
        asMiCalls = AsMiCalls{f_staInd, f_staCfm, nullptr, nullptr};
        // Slot 1 matches the selector given to the DLSAP below. u_con serves both the connect
        // indication and the confirm, so upEvents does not tell which side opened the link.
        asUiUpcalls[1] = AsUiUpcalls{nullptr, u_con, u_con, u_disc, nullptr, u_dat, nullptr};
        SscopParams prm;
        QsaalLinkOps ops;
        ops.send = peer_send;
        w.peer = qsaal_link_create(QSAAL_ROLE_NETWORK, GetParam(), &prm, &ops);
        asActvInit(ENTAS, 0, 0, 1);
        AsMngmt m{};
        m.hdr.elmnt = AS_STGEN;
        // Declares two SAPs although only instance 0 is configured;
        // RequestsForUnknownSapsAreRefused relies on instance 1 staying unconfigured.
        m.t.gen.nmbAalSap = 2;
        m.t.gen.lmPst.selector = 1;
        ASSERT_EQ(AsMiLasCfgReq(nullptr, &m), ROK);
        EXPECT_EQ(AsMiLasCfgReq(nullptr, &m), RFAILED); // only once
        m = AsMngmt{};
        m.hdr.elmnt = AS_STAALSAP;
        m.hdr.elmntInst = 0;
        auto &a = m.t.aalSap;
        a.suId = 0;
        a.selector = 1;
        // Layer and peer must run the same variant, since they decode some PDU types differently.
        a.variant = GetParam();
        a.tmrPoll = {1, 0, 7};
        a.tmrKeepAlive = {1, 0, 20};
        a.tmrNoResp = {1, 0, 70};
        a.tmrCC = {1, 0, 10};
        a.tmrIdle = {1, 0, 150};
        a.maxCC = 4;
        a.maxPD = 25;
        a.maxStat = 67;
        ASSERT_EQ(AsMiLasCfgReq(nullptr, &m), ROK);
        m = AsMngmt{};
        m.hdr.elmnt = AS_STDLSAP;
        m.t.dlSap.selector = 1;
        ASSERT_EQ(AsMiLasCfgReq(nullptr, &m), ROK);
        Pst up{};
        up.srcEnt = 0x30;
        ASSERT_EQ(AsUiAsdBndReq(&up, 0, 0), ROK);
    }
    // Destroys whichever peer is current, which PeerRestartReportsDownThenUp may have replaced.
    void TearDown() override { qsaal_link_destroy(w.peer); }

    // elmntInst stays zero, so the action applies to SAP 0.
    S16 control(U16 elmnt, U8 action)
    {
        AsMngmt m{};
        m.hdr.msgType = AS_TCNTRL;
        m.hdr.elmnt = elmnt;
        m.t.cntrl.action = action;
        return AsMiLasCntrlReq(nullptr, &m);
    }
    // Reads the newest confirm, so it depends on f_staCfm having run inside AsMiLasStaReq. The
    // count check exposes a late confirm, which would otherwise leave an older state to be
    // returned.
    U32 sscop_state()
    {
        AsMngmt m{};
        m.hdr.elmnt = AS_STDLC;
        m.hdr.elmntInst = 0;
        size_t before = w.cfms.size();
        EXPECT_EQ(AsMiLasStaReq(nullptr, &m), ROK);
        EXPECT_EQ(w.cfms.size(), before + 1); // confirmed before the request returned
        return w.cfms.back().t.staCfm.sscopState;
    }
    // Call it once per test on a fresh World, because bnd and con are expected to be exactly 1. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void bring_up()
    {
        ASSERT_EQ(control(AS_STDLSAP, AS_AENA), ROK);
        EXPECT_EQ(w.bnd, 1);
        EXPECT_EQ(w.con, 1);
        EXPECT_EQ(w.conVci, 5);
        // The test plays the AAL service: f_con only records the request, and this confirm is what
        // lets the layer start SSCOP.
        ASSERT_EQ(AsLiAalConCfm(nullptr, 0, 0, 0), ROK);
        tick(2);
        ASSERT_TRUE(qsaal_link_up(w.peer));
    }
    // The number reported for an established link depends on the variant.
    U32 ready() const { return GetParam() == SSCOP_V_Q2110 ? 9 : 3; }
};
INSTANTIATE_TEST_SUITE_P(Both, AsLayer, ::testing::Values(SSCOP_V_UNI30, SSCOP_V_Q2110));

TEST_P(AsLayer, EnableBringsTheLinkUpAndStatusConfirmsBeforeReturn)
{
    EXPECT_EQ(sscop_state(), 0u);
    bring_up();
    // Order matters: the VC is reported up before the link that runs over it.
    EXPECT_EQ(w.codes, (std::vector<U16>{AS_VCC_UP, AS_LINK_UP}));
    EXPECT_EQ(sscop_state(), ready());
    EXPECT_EQ(w.cfms.back().t.staCfm.variant, GetParam());
    // A single event shows that the upper user is told once, not by both an indication and a
    // confirm.
    EXPECT_EQ(w.upEvents, std::vector<int>{1});
}

TEST_P(AsLayer, DataBothWaysThroughTheUpperInterface)
{
    bring_up();
    const uint8_t q[] = {0x09, 0x03, 0, 0, 1, 0x75, 0x80, 0, 0};
    Buffer *m = nullptr;
    ASSERT_EQ(SGetMsg(0, 0, &m), ROK);
    SAddPstMsgMult(q, sizeof q, m);
    std::vector<std::string> atPeer;
    // The peer's data goes to the layer's upper user.
    ASSERT_EQ(qsaal_link_send(w.peer, q, sizeof q), 0);
    tick();
    ASSERT_EQ(w.upData.size(), 1u);
    EXPECT_EQ(w.upData[0], std::string(reinterpret_cast<const char *>(q), sizeof q));
    // The message was built at the top of the test and passes to the layer here, so the test does
    // not free it.
    ASSERT_EQ(AsUiAsdDatReq(nullptr, 0, m), ROK);
    tick();
    EXPECT_EQ(qsaal_link_stats(w.peer)->sdRx, 1u);
}

// Messages of every size SSCOP carries: empty SDs, UDs and MDs arrive as
// empty messages; an SD that fills a message buffer arrives whole; longer
// SDs are acknowledged by SSCOP and discarded above it, counted; the link
// stays up and carries the next message.
TEST_P(AsLayer, EmptyAndLongMessagesAboveSscop)
{
    bring_up();
    // SetUp leaves the unit data callbacks null, so they are installed here for the UD and MD
    // frames.
    asUiUpcalls[1].uDatInd = u_udat;
    asMiCalls.uDatInd = m_udat;
    std::vector<uint8_t> big(4096, 0x5a);
    ASSERT_EQ(qsaal_link_send(w.peer, big.data(), 0), 0);
    // These are encoded by hand and put straight into the queue, bypassing the peer's link. With
    // no information each is just a 4-byte trailer, so 16 bytes is ample.
    for (uint8_t type : {SSCOP_UD, SSCOP_MD}) {
        SscopPdu pdu;
        pdu.type = type;
        uint8_t f[16];
        size_t n = sscop_encode(pdu, nullptr, f, sizeof f);
        ASSERT_GT(n, 0u);
        w.toLayer.emplace_back(f, f + n);
    }
    // Covers an exact fit, one byte over, a far larger SD, and a short one that shows delivery
    // continues after the discards.
    for (size_t len : {size_t(DBUF_DATA_SIZE), size_t(DBUF_DATA_SIZE + 1), size_t(4096), size_t(9)})
        ASSERT_EQ(qsaal_link_send(w.peer, big.data(), len), 0) << len;
    tick(20);
    std::vector<size_t> got;
    for (const std::string &d : w.upData)
        got.push_back(d.size());
    // The three zeros are the empty SD, UD and MD. DBUF_DATA_SIZE + 1 and 4096 are missing because
    // they were discarded.
    EXPECT_EQ(got, (std::vector<size_t>{0, 0, 0, DBUF_DATA_SIZE, 9})) << ::testing::PrintToString(got);
    EXPECT_EQ(qsaal_link_backlog(w.peer), 0u) << "every SD acknowledged";
    AsMngmt m{};
    m.hdr.elmntInst = 0;
    ASSERT_EQ(AsMiLasStsReq(nullptr, &m, 0), ROK);
    EXPECT_EQ(m.t.sts.tooLong, 2u);
    // The empty SD and the four from the loop; the two discarded ones count as received too.
    EXPECT_EQ(m.t.sts.sdRx, 5u);
    EXPECT_EQ(sscop_state(), ready());
}

TEST_P(AsLayer, PeerRestartReportsDownThenUp)
{
    bring_up();
    // The old peer goes without a release, so the layer still believes the link is up until the
    // new peer makes itself known.
    qsaal_link_destroy(w.peer);
    SscopParams prm;
    QsaalLinkOps ops;
    ops.send = peer_send;
    w.peer = qsaal_link_create(QSAAL_ROLE_NETWORK, GetParam(), &prm, &ops);
    // Drops the codes of the first bring-up, which would add another AS_LINK_UP to the filtered
    // list.
    w.codes.clear();
    tick(200);
    ASSERT_GE(w.codes.size(), 2u);
    std::vector<U16> links;
    // Other codes may turn up during recovery, so only link changes are compared: exactly one
    // down, then one up.
    for (U16 c : w.codes)
        if (c == AS_LINK_UP || c == AS_LINK_DOWN)
            links.push_back(c);
    EXPECT_EQ(links, (std::vector<U16>{AS_LINK_DOWN, AS_LINK_UP}));
    EXPECT_EQ(sscop_state(), ready());
}

TEST_P(AsLayer, MalformedFrameIsReportedAndChangesNothing)
{
    bring_up();
    w.codes.clear();
    // Three bytes is not a whole word, which sscop_decode() answers with -1. The eight zero bytes
    // have a valid length but type 0, which gives -2. Both are expected to be reported with the
    // same code.
    w.toLayer.push_back({0x0B, 0, 0});
    w.toLayer.push_back({0, 0, 0, 0, 0, 0, 0, 0});
    // deliver() rather than tick(), so no timer runs and the codes come from these two frames
    // alone.
    deliver();
    EXPECT_EQ(w.codes, (std::vector<U16>{46, 46}));
    EXPECT_EQ(sscop_state(), ready());
}

TEST_P(AsLayer, VcLossAndDisableTakeTheLinkDown)
{
    bring_up();
    w.codes.clear();
    ASSERT_EQ(AsLiAalDiscInd(nullptr, 0, 0, 0, 1), ROK);
    // Checked without a tick: both reports have to be made inside AsLiAalDiscInd itself, the VC
    // first and then the link.
    EXPECT_EQ(w.codes, (std::vector<U16>{AS_VCC_DOWN, AS_LINK_DOWN}));
    EXPECT_EQ(sscop_state(), 0u);
    EXPECT_EQ(w.upEvents, (std::vector<int>{1, 0}));
    // Enable again, then disable: a release the peer confirms.
    ASSERT_EQ(control(AS_STDLSAP, AS_AENA), ROK);
    ASSERT_EQ(AsLiAalConCfm(nullptr, 0, 0, 0), ROK);
    tick(2);
    ASSERT_TRUE(qsaal_link_up(w.peer));
    ASSERT_EQ(control(AS_STDLSAP, AS_ADISIMM), ROK);
    // Leaves time for the release exchange, and enough further steps to show that the layer does
    // not reconnect by itself.
    tick(20);
    EXPECT_FALSE(qsaal_link_up(w.peer));
    EXPECT_EQ(sscop_state(), 0u); // stays down: disabled
    EXPECT_EQ(control(AS_STDLSAP, AS_AUBND), ROK);
    // Counted over the whole test: the VC loss, the disable and the unbind together lead to one
    // disconnect request.
    EXPECT_EQ(w.disc, 1);
    // An action code the layer does not know is refused.
    EXPECT_EQ(control(AS_STDLSAP, 9), RFAILED);
}

TEST_P(AsLayer, RequestsForUnknownSapsAreRefused)
{
    AsMngmt m{};
    m.hdr.elmnt = AS_STDLC;
    m.hdr.elmntInst = 1; // configured in the general record, never as a SAP
    EXPECT_EQ(AsMiLasStaReq(nullptr, &m), RFAILED);
    // Instance 1 lies within the two declared SAPs but was never set up, while 7 lies beyond them,
    // so both ways of being unknown are tried.
    m.hdr.elmntInst = 7;
    EXPECT_EQ(AsMiLasStaReq(nullptr, &m), RFAILED);
    EXPECT_EQ(AsUiAsdConReq(nullptr, 5), RFAILED);
    Buffer *b = nullptr;
    ASSERT_EQ(SGetMsg(0, 0, &b), ROK);
    EXPECT_EQ(AsLiAalDatInd(nullptr, 9, 0, 0, 0, 0, 0, b), RFAILED); // message freed all the same
}

} // namespace
