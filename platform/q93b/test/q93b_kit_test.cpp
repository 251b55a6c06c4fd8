// The daemon's layer: configuration, routes of incoming calls, the kit
// requests and upcalls, controls, status and accounting; the daemon's link
// runs on the runtime's timers in virtual time.
#include <gtest/gtest.h>

#include <cstring>

#include "q93b_pair.h"

namespace
{
// One upcall as a test sees it. Events are not kept, only the first cause, and values an upcall
// does not carry are stored as 0.
struct KUp {
    std::string what;
    SuId suId;
    U32 suInstId, spInstId;
    U8 cause;
    U8 reason;
    U8 link;
};
// Upcalls in order of arrival, shared by the stubs below and the tests. Tests clear it before the
// step they examine, so that an earlier upcall of the same name cannot satisfy a check.
std::vector<KUp> gUps;
// Both the status confirm and the accounting indication overwrite this, so read it before making
// the next management request.
AmMngmt gLastMgmt;
// Gives 0 for a null event as well as for one without a first cause; a second cause is ignored.
U8 causeOf(const AmEvnt *ev) { return ev && ev->cause[0].pres ? ev->cause[0].value : 0; }
} // namespace

// Defines one upcall that records its ids, cause and link under the given tag. The functions stand
// outside the unnamed namespace so that they have external linkage and can be called from other
// translation units.
#define IND(name, tag)                                                                                                 \
    S16 name(Pst *, SuId s, U32 su, U32 sp, AmEvnt *ev, U8 link, Buffer *)                                             \
    {                                                                                                                  \
        gUps.push_back({tag, s, su, sp, causeOf(ev), 0, link});                                                        \
        return 0;                                                                                                      \
    }
IND(AmUiAmtConInd, "conInd")
IND(AmUiAmtCnStInd, "cnStInd")
IND(AmUiAmtConCfm, "conCfm")
IND(AmUiAmtRelInd, "relInd")
IND(AmUiAmtStaCfm, "staCfm")
IND(AmUiAmtAddPtyInd, "addPtyInd")
IND(AmUiAmtAddPtyCfm, "addPtyCfm")
IND(AmUiAmtAddPtyRejInd, "addPtyRejInd")
IND(AmUiAmtDropPtyInd, "dropPtyInd")
#undef IND
S16 AmUiAmtStaInd(Pst *, SuId s, U32 su, U32 sp, U8 r, U8 link, Buffer *)
{
    // This upcall brings no event, so the cause stays 0 and the reason is recorded instead.
    gUps.push_back({"staInd", s, su, sp, 0, r, link});
    return 0;
}
S16 AmUiAmtRstInd(Pst *, SuId s, U8 link, AmEvnt *, U8 r, Buffer *)
{
    // A restart concerns a link and not one call, so both instance ids are recorded as 0.
    gUps.push_back({"rstInd", s, 0, 0, 0, r, link});
    return 0;
}
S16 AmMiLamStaCfm(Pst *, AmMngmt *m)
{
    // Copied whole, because the tests read the answer after the upcall has returned.
    gLastMgmt = *m;
    gUps.push_back({"lmStaCfm", 0, 0, 0, 0, 0, 0});
    return 0;
}
// Deliberately leaves no record, so status indications cannot upset a test that expects gUps to be
// empty.
S16 AmMiLamStaInd(Pst *, AmMngmt *) { return 0; }
S16 AmMiLamAcntInd(Pst *, AmMngmt *m)
{
    gLastMgmt = *m;
    gUps.push_back({"lmAcnt", 0, 0, 0, 0, 0, 0});
    return 0;
}

namespace
{

// The structure starts zeroed, so whatever fill does not set is 0. fill is a function pointer and
// takes only lambdas without captures; without it the request carries just its header.
S16 cfg(U16 elmnt, U16 inst, void (*fill)(AmMngmt &) = nullptr)
{
    AmMngmt m{};
    m.hdr.msgType = AM_TCFG;
    m.hdr.entity = ENTAM;
    m.hdr.elmnt = elmnt;
    m.hdr.elmntInst = inst;
    if (fill)
        fill(m);
    return AmMiLamCfgReq(nullptr, &m);
}
// Acts on DLSAPs only; inst is the number also given to amDlSapLink().
S16 cntrl(U16 inst, U8 action)
{
    AmMngmt m{};
    m.hdr.msgType = AM_TCNTRL;
    m.hdr.elmnt = AM_STDLSAP;
    m.hdr.elmntInst = inst;
    m.cntrl = {action, AM_SAELMNT};
    return AmMiLamCntrlReq(nullptr, &m);
}
// The first 19 octets must match exactly and maskLast decides about the last. With lastByte 0x22,
// mask 0xFF accepts only 0x22, while mask 0 accepts any last octet. The link stays 0 unless the
// caller changes it.
AmRouteCfg cdRoute(SuId su, U8 lastByte, U8 maskLast)
{
    AmRouteCfg r{};
    r.suId = su;
    r.kind = AM_ROUTE_CDPTY;
    r.cdPty = mkSetup().cdPty;
    r.cdPty.addr[19] = lastByte;
    for (int i = 0; i < 19; i++)
        r.mask[i] = 0xFF;
    r.mask[19] = maskLast;
    return r;
}
S16 addRoute(const AmRouteCfg &r)
{
    AmMngmt m{};
    m.hdr.elmnt = AM_STROUTE;
    m.t.route = r;
    return AmMiLamCfgReq(nullptr, &m);
}
// Searches from the newest record back and returns null if there is none. The pointer leads into
// gUps, so a clear or a further upcall can invalidate it; copy the record to keep it longer.
const KUp *last(const char *w)
{
    for (size_t i = gUps.size(); i-- > 0;)
        if (gUps[i].what == w)
            return &gUps[i];
    return nullptr;
}

// Brings up the layer with one enabled link and joins it to a simulated network side. Requests go
// in through the kit calls, their effect at the far end is read from p->net, and upcalls come back
// through gUps.
class Kit : public ::testing::Test
{
protected:
    std::unique_ptr<Pair> p;
    void SetUp() override
    {
        // Done before the layer is set up, so that its timers run in virtual time from the start.
        STmrUseRealClock(0);
        amRegUiPrimsByName();
        amActvInit(ENTAM, 0, 0, 0);
        gUps.clear();
        ASSERT_EQ(cfg(AM_STGEN, 0, [](AmMngmt &m) { m.t.gen = {8, 2, 64, 8, 16, 0, {}}; }), ROK);
        // TSAPs 3 and 4 are left out on purpose: other tests use them as the unbound and the
        // unconfigured SAP.
        for (U16 t : {1, 2, 5})
            ASSERT_EQ(cfg(AM_STTSAP, t, [](AmMngmt &m) { m.t.tSap.uni = AM_UNI31; }), ROK);
        ASSERT_EQ(cfg(AM_STDLSAP, 0, [](AmMngmt &m) { m.t.dlSap.uni = AM_UNI31; }), ROK);
        Pst pst{};
        for (SpId t : {1, 2, 5})
            ASSERT_EQ(AmUiAmtBndReq(&pst, t, t), ROK);
        ASSERT_EQ(cntrl(0, AM_AENA), ROK);
        p = std::make_unique<Pair>(AM_UNI31, 1024, amDlSapLink(0));
        ASSERT_TRUE(amLinkUp(amDlSapLink(0)));
    }
    void TearDown() override
    {
        // The pair was built on the layer's own link, so it has to go before the layer is shut
        // down.
        p.reset();
        amShutdown();
        amRegUiPrims(nullptr);
    }
    // A SETUP from the network whose called address ends in `last`, BLLI `blliL3`.
    void offer(U8 lastByte, U8 blliUser = 0)
    {
        AmEvnt s = mkSetup(false, U16(100 + gUps.size()));
        s.cdPty.addr[19] = lastByte;
        // A blliUser of 0 means no BLLI at all. Other values go into the layer 3 user field, the
        // one the BLLI routes in these tests tell apart.
        if (blliUser) {
            s.blli[0].pres = 1;
            s.blli[0].l3Pres = 1;
            s.blli[0].l3 = 0x10;
            s.blli[0].l3UserPres = 1;
            s.blli[0].l3User = blliUser;
        }
        U32 id;
        // A failed assertion here leaves only this helper and not the calling test, so callers
        // check for the conInd themselves.
        ASSERT_EQ(amConReq(p->net.am, 1, &s, &id), 0);
        p->flush();
    }
};

TEST_F(Kit, ConfigurationChecks)
{
    EXPECT_EQ(cfg(AM_STGEN, 0, [](AmMngmt &m) { m.t.gen = {8, 2, 64, 8, 16, 0, {}}; }), RFAILED); // twice
    EXPECT_EQ(cfg(AM_STTSAP, 8, [](AmMngmt &m) { m.t.tSap.uni = AM_UNI31; }), RFAILED);
    // Instance number 3 is otherwise usable, so it is the variant that gets refused.
    EXPECT_EQ(cfg(AM_STTSAP, 3, [](AmMngmt &m) { m.t.tSap.uni = 4; }), RFAILED);
    // DLSAPs count from 0: 0 and 1 are accepted in these tests, 2 is not.
    EXPECT_EQ(cfg(AM_STDLSAP, 2, [](AmMngmt &m) { m.t.dlSap.uni = AM_UNI40; }), RFAILED);
    EXPECT_EQ(cfg(99, 0), RFAILED);
    AmRouteCfg r = cdRoute(4, 0, 0); // TSAP 4 is not configured
    EXPECT_EQ(addRoute(r), RFAILED);
    EXPECT_EQ(cntrl(1, AM_AENA), RFAILED);
    ASSERT_NE(amGetUpperCb(5), nullptr);
    EXPECT_EQ(amGetUpperCb(5)->uni, AM_UNI31);
    // The refused configuration of TSAP 3 above must leave nothing behind.
    EXPECT_EQ(amGetUpperCb(3), nullptr);
}

TEST_F(Kit, IncomingCallRoutes)
{
    // TSAP 1: any address (mask 0 on the last byte); TSAP 2 added later: exact byte 0x22.
    ASSERT_EQ(addRoute(cdRoute(1, 0, 0)), ROK);
    ASSERT_EQ(addRoute(cdRoute(2, 0x22, 0xFF)), ROK);
    AmRouteCfg b{};
    b.suId = 5;
    b.kind = AM_ROUTE_BLLI;
    b.blli.pres = 1;
    b.blli.l3Pres = 1;
    b.blli.l3 = 0x10;
    b.blli.l3UserPres = 1;
    b.blli.l3User = 3;
    memset(b.mask, 0xFF, sizeof b.mask);
    ASSERT_EQ(addRoute(b), ROK);
    struct Case {
        U8 lastByte, blli;
        SuId want;
    };
    const Case cases[] = {
        {0x22, 0, 2}, // both called-party routes match: the latest wins
        {0x23, 0, 1},
        {0x23, 3, 1}, // called party before BLLI
    };
    for (const Case &c : cases) {
        gUps.clear();
        offer(c.lastByte, c.blli);
        const KUp *ci = last("conInd");
        ASSERT_NE(ci, nullptr) << int(c.lastByte);
        EXPECT_EQ(ci->suId, c.want) << int(c.lastByte);
        // The user has not given its own id yet; it does so in its connect response.
        EXPECT_EQ(ci->suInstId, 0u);
    }
}

TEST_F(Kit, BlliAndBhiRoutesAndCause88)
{
    AmRouteCfg b{};
    b.suId = 5;
    b.kind = AM_ROUTE_BLLI;
    b.blli.pres = 1;
    b.blli.l3Pres = 1;
    b.blli.l3 = 0x10;
    b.blli.l3UserPres = 1;
    b.blli.l3User = 3;
    memset(b.mask, 0xFF, sizeof b.mask);
    ASSERT_EQ(addRoute(b), ROK);
    offer(0x10, 3);
    ASSERT_NE(last("conInd"), nullptr);
    EXPECT_EQ(last("conInd")->suId, 5);
    gUps.clear();
    // User value 4 differs from the route's 3 under a full mask, so the call is refused without an
    // upcall, and the cause can only be seen at the network side.
    offer(0x10, 4); // no route: RELEASE COMPLETE 88
    EXPECT_EQ(last("conInd"), nullptr);
    const Up *r = p->net.last("relInd");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ev.cause[0].value, AM_CAUSE_INCOMPAT_DEST);
}

TEST_F(Kit, ConnectRequestAndReleaseInsideIt)
{
    Pst pst{};
    AmEvnt s = mkSetup();
    // Unbound SAP: the release comes before the request returns.
    gUps.clear();
    // The upcall runs inside the request, which also returns an error. A caller must therefore be
    // ready for a release of its suInstId before it makes the call.
    EXPECT_NE(AmUiAmtConReq(&pst, 3, 0x1000, &s, 0, nullptr), ROK);
    ASSERT_NE(last("relInd"), nullptr);
    EXPECT_EQ(last("relInd")->suInstId, 0x1000u);
    EXPECT_EQ(last("relInd")->cause, AM_CAUSE_TEMP_FAIL);
    // Disabled link: the same.
    ASSERT_EQ(cntrl(0, AM_ADISIMM), ROK);
    // Cleared after the disable, so that the release found below belongs to this request.
    gUps.clear();
    EXPECT_NE(AmUiAmtConReq(&pst, 1, 0x1001, &s, 0, nullptr), ROK);
    ASSERT_NE(last("relInd"), nullptr);
    EXPECT_EQ(last("relInd")->suId, 1);
    ASSERT_EQ(cntrl(0, AM_AENA), ROK);
    // A call that completes: the confirm reaches the SAP.
    gUps.clear();
    ASSERT_EQ(AmUiAmtConReq(&pst, 1, 0x1002, &s, 0, nullptr), ROK);
    p->flush();
    const Up *ci = p->net.last("conInd");
    ASSERT_NE(ci, nullptr);
    AmEvnt cn = mkEv(AM_CONNECT);
    // The network side assigns VCI 140 here, and the accounting request below finds the call by
    // that number.
    cn.conId = {1, 1, 0, 0, 140};
    ASSERT_EQ(amConRsp(p->net.am, ci->callId, 0, &cn), 0);
    p->flush();
    ASSERT_NE(last("conCfm"), nullptr);
    // A copy, because gUps is cleared below while cfm is still needed for its spInstId.
    const KUp cfmRec = *last("conCfm");
    const KUp *cfm = &cfmRec;
    EXPECT_EQ(cfm->suId, 1);
    EXPECT_EQ(cfm->suInstId, 0x1002u);
    // Another SAP cannot release it.
    AmEvnt rel = mkEv(AM_RELEASE, 16);
    // The call id is right but SAP 2 does not own the call. The owner's release further down
    // succeeds, which shows that this attempt left the call in place.
    EXPECT_NE(AmUiAmtRelReq(&pst, 2, 0, cfm->spInstId, &rel, nullptr), ROK);
    // Accounting and status answer before the request returns.
    AmMngmt m{};
    m.hdr.elmntInst = 0;
    m.t.acnt.vpi = 0;
    m.t.acnt.vci = 140;
    gUps.clear();
    ASSERT_EQ(AmMiLamAcntReq(nullptr, &m), ROK);
    ASSERT_NE(last("lmAcnt"), nullptr);
    EXPECT_EQ(gLastMgmt.t.acnt.dstLen, 20);
    AmMngmt st{};
    st.hdr.elmnt = AM_STDLSAP;
    ASSERT_EQ(AmMiLamStaReq(nullptr, &st), ROK);
    ASSERT_NE(last("lmStaCfm"), nullptr);
    // Just the connected call: the two refused requests above must not leave one behind.
    EXPECT_EQ(gLastMgmt.t.sta.calls, 1);
    EXPECT_EQ(gLastMgmt.t.sta.linkUp, 1);
    // The owner releases; nothing more comes up for the call.
    gUps.clear();
    ASSERT_EQ(AmUiAmtRelReq(&pst, 1, 0x1002, cfm->spInstId, &rel, nullptr), ROK);
    p->run(3);
    // The owner's release gets no confirm or indication in return, so the user can forget the call
    // at once.
    EXPECT_TRUE(gUps.empty());
    EXPECT_EQ(p->net.last("relInd")->ev.cause[0].value, 16);
}

// Two adapters each offered their first call: a request acts on the call of
// the link it came from, never on the other link's.
TEST_F(Kit, RequestsReachOnlyTheirLinksCall)
{
    ASSERT_EQ(cfg(AM_STDLSAP, 1, [](AmMngmt &m) { m.t.dlSap.uni = AM_UNI31; }), ROK);
    ASSERT_EQ(cntrl(1, AM_AENA), ROK);
    // Being local, this pair is destroyed when the test body ends, before TearDown shuts the layer
    // down.
    Pair p1(AM_UNI31, 1024, amDlSapLink(1));
    ASSERT_TRUE(amLinkUp(amDlSapLink(1)));
    for (U16 l : {0, 1}) {
        AmRouteCfg r = cdRoute(1, 0, 0);
        // Routes belong to a link, so the same address is added once for each.
        r.link = l;
        ASSERT_EQ(addRoute(r), ROK);
    }
    Pair *pairs[2] = {p.get(), &p1};
    KUp ind[2];
    for (int l = 0; l < 2; l++) {
        gUps.clear();
        AmEvnt s = mkSetup(false, U16(200 + l));
        U32 id;
        ASSERT_EQ(amConReq(pairs[l]->net.am, 1, &s, &id), 0);
        pairs[l]->flush();
        ASSERT_NE(last("conInd"), nullptr) << l;
        // Copied, since the next round clears gUps.
        ind[l] = *last("conInd");
        EXPECT_EQ(ind[l].link, l);
    }
    EXPECT_NE(ind[0].spInstId, ind[1].spInstId) << "call ids are unique across the links";
    Pst pst{};
    AmEvnt cn = mkEv(AM_CONNECT);
    // The request has no link argument, so the call id alone must lead to link 1. If both links
    // numbered their calls alike, this could answer the call on link 0.
    ASSERT_EQ(AmUiAmtConRsp(&pst, 1, 0x51, ind[1].spInstId, &cn, nullptr), ROK);
    p->flush();
    p1.flush();
    EXPECT_EQ(amCallState(amDlSapLink(1), ind[1].spInstId), AM_ST_ACTIVE);
    EXPECT_EQ(amCallState(amDlSapLink(0), ind[0].spInstId), AM_ST_IN_PRESENT);
    EXPECT_EQ(p->net.count("conCfm"), 0);
    EXPECT_EQ(p1.net.count("conCfm"), 1);
    AmEvnt rel = mkEv(AM_RELEASE, 16);
    ASSERT_EQ(AmUiAmtRelReq(&pst, 1, 0x51, ind[1].spInstId, &rel, nullptr), ROK);
    p->flush();
    p1.flush();
    EXPECT_EQ(p->net.count("relInd"), 0);
    EXPECT_EQ(p1.net.count("relInd"), 1);
    // Link 0's call must still be waiting for its answer after the other one was connected and
    // released.
    EXPECT_EQ(amCallState(amDlSapLink(0), ind[0].spInstId), AM_ST_IN_PRESENT);
    EXPECT_EQ(amLinkCallCount(amDlSapLink(0)), 1u);
}

TEST_F(Kit, RuntimeTimersDriveT303AndDisableClearsCalls)
{
    Pst pst{};
    AmEvnt s = mkSetup();
    p->net.cut = true;
    p->u2n.clear();
    p->user.cut = true; // nothing reaches the network
    ASSERT_EQ(AmUiAmtConReq(&pst, 2, 0x2000, &s, 0, nullptr), ROK);
    p->user.cut = false;
    p->net.cut = false;
    // Cleared after the request has returned, so the release checked below must come from the time
    // that run() lets pass.
    gUps.clear();
    p->run(90);
    const KUp *r = last("relInd");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cause, AM_CAUSE_TIMER);
    EXPECT_EQ(r->suInstId, 0x2000u);
    // Active calls end when the DLSAP is disabled.
    ASSERT_EQ(addRoute(cdRoute(1, 0, 0)), ROK);
    offer(0x01);
    const KUp *ci = last("conInd");
    ASSERT_NE(ci, nullptr);
    AmEvnt cn = mkEv(AM_CONNECT);
    // ci points into gUps and is used here before the clear below.
    ASSERT_EQ(AmUiAmtConRsp(&pst, 1, 0x3000, ci->spInstId, &cn, nullptr), ROK);
    p->flush();
    gUps.clear();
    ASSERT_EQ(cntrl(0, AM_ADISIMM), ROK);
    // No flush in between: disabling the link must deliver the release before the control request
    // returns, with the id 0x3000 that the user gave in its connect response.
    ASSERT_NE(last("relInd"), nullptr);
    EXPECT_EQ(last("relInd")->suInstId, 0x3000u);
}

} // namespace
