// The LAN Emulation and Classical IP API users over the daemon's UNI layer
// against a network side on a signalling AAL pair, in virtual time: their
// commands reach the network with the right elements, and the network's
// calls, confirms and releases reach the driver as 68-byte indications.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api_fixture.h"

// Drives the two users from both ends: send passes driver messages to ProcessMsg, and the pair's
// network side offers, answers and releases calls. Indications for the driver go through capture
// into gInd, while p->net records what reached the network. A test first binds the user's reserved
// SAP, then makes a request and flushes or runs the pair before it looks at the other end. The
// spInstId of an indication must be put into the driver's later answer or release. Most tests end
// by checking that ApplInstInUse is null, meaning that no call instance is left behind.
static std::vector<LaneApiMsg> gInd;
static S16 capture(U32 len, U32, const void *body)
{
    LaneApiMsg m = {};
    // A shorter body leaves the rest of the record zero and a longer one is cut, so the copy stays
    // inside m.
    memcpy(&m, body, len < sizeof m ? len : sizeof m);
    gInd.push_back(m);
    return ROK;
}

U8 dbAnLiAmt, dbAmUiAmt;
// The type reported for all links. ClassicalIpIndicationCodesFollowTheLinksApiType changes it, so
// SetUp sets it to 2 again for the next test.
static U16 gApiType = 2;
U32 LnkGetUni(U8) { return 1; }
U16 LnkGetApiType(U8) { return gApiType; }
U32 LnkGetCellRate(U8) { return 353207; }

// The calling address of connReq's messages; octet 14, 0x20, is the one the LAN Emulation test
// looks for at the network.
static const U8 kOwn[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0, 0x20, 0x48, 0, 0, 1, 0};

// SetUp brings the layer up for one link but binds no reserved SAP. Each test picks its user with
// bindReserved, and link 1 is thus a ready example of a link without one.
class LaneUsers : public ::testing::Test
{
protected:
    std::unique_ptr<Pair> p;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ApiLayerUp(p, capture));
        gApiType = 2;
        gInd.clear();
    }
    void TearDown() override
    {
        // The pair was built on the layer's link from amDlSapLink(0), so it is destroyed while the
        // layer is still up.
        p.reset();
        amShutdown();
        amRegUiPrims(nullptr);
        ApiReqReInit();
        ApiWrtMsg = WrtMsg;
    }
    /* the reserved SAP of link 0 for user 0 (LAN Emulation, SAP 1) or 1 (Classical IP, SAP 2),
       offered every incoming call */
    void bindReserved(U8 user)
    {
        // This one number serves as the layer's SAP, both bind ids, the table entry and the
        // route's target, so these must stay equal.
        U16 id = U16(user + 1);
        AmMngmt m{};
        m.hdr.msgType = AM_TCFG;
        m.hdr.entity = ENTAM;
        m.hdr.elmnt = AM_STTSAP;
        m.hdr.elmntInst = id;
        m.t.tSap.uni = AM_UNI31;
        ASSERT_EQ(AmMiLamCfgReq(&anLiPst, &m), ROK);
        Pst bp = anLiPst;
        ASSERT_EQ(AmUiAmtBndReq(&bp, SuId(id), SpId(id)), ROK);
        // A nonzero id takes exactly that entry instead of searching for a free one. Taking an
        // entry twice ends the process, so call bindReserved once per user in a test.
        TSapRec *r = AllocTSap(&id);
        ASSERT_NE(r, nullptr);
        r->ownerRef = id;
        r->suId = r->spId = id;
        r->apiUser = user;
        AmMngmt rt{};
        rt.hdr.msgType = AM_TCFG;
        rt.hdr.entity = ENTAM;
        rt.hdr.elmnt = AM_STROUTE;
        rt.t.route.suId = SuId(id);
        rt.t.route.kind = AM_ROUTE_CDPTY;
        rt.t.route.cdPty.pres = 1;
        rt.t.route.cdPty.plan = 2;
        rt.t.route.cdPty.len = 20;
        ASSERT_EQ(AmMiLamCfgReq(&anLiPst, &rt), ROK);
    }
    // sp stays 0 for a connect request, when the API has not yet given the call an instance;
    // answers and releases pass the spInstId they were told.
    static LaneApiMsg req(U32 code, U32 su, U32 sp = 0)
    {
        LaneApiMsg m = {};
        m.eventId = code;
        m.suInstId = su;
        m.spInstId = sp;
        return m;
    }
    // The message is dispatched by its own eventId, so code must agree with the one given to req.
    // In these tests the result is 0 for an accepted message and 1 for a refused one.
    static S16 send(U32 code, LaneApiMsg &m)
    {
        (void)code; /* through the driver channel's dispatch, as the module's messages come */
        return ProcessMsg(DRV_APICMD, sizeof m, reinterpret_cast<U8 *>(&m));
    }
    // word goes to LANE_OFF_PID for both users: for LAN Emulation a PID, with bit 7 asking for a
    // multipoint call, and for Classical IP the encapsulation word. The link is 0; tests that need
    // another one overwrite it afterwards.
    static LaneApiMsg connReq(U32 code, U32 su, U16 frm, U16 word)
    {
        LaneApiMsg m = req(code, su);
        laneWr16(&m, LANE_OFF_LINK, 0);
        laneWr16(&m, LANE_OFF_FRMSZ, frm);
        laneWr16(&m, LANE_OFF_PID, word);
        memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_OWNADDR, kOwn, 20);
        AmEvnt s = mkSetup();
        memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_CDADDR, s.cdPty.addr, 20);
        return m;
    }
    /* the network offers a call; returns its call id there */
    U32 offer(const AmEvnt &setup)
    {
        // amConReq takes a pointer it may write through, so it gets a copy and the caller's setup
        // stays as it was. The run that follows lets the indication or the refusal arrive before
        // offer returns.
        AmEvnt s = setup;
        U32 id = 0;
        EXPECT_EQ(amConReq(p->net.am, 0x77, &s, &id), 0);
        p->run(2);
        return id;
    }
    // Answers the latest call that reached the network, so the request must have been flushed
    // first. With a null blli the CONNECT names no lower layer, and the confirm's word then
    // depends on the user. A failed assertion here leaves only this helper, not the calling test.
    void netConnect(U16 vci, const AmBlli *blli)
    {
        const Up *ci = p->net.last("conInd");
        ASSERT_NE(ci, nullptr);
        AmEvnt cn;
        amInitEvnt(&cn, AM_CONNECT);
        cn.conId = {1, 1, 0, 0, vci};
        if (blli)
            cn.blli[0] = *blli;
        ASSERT_EQ(amConRsp(p->net.am, ci->callId, 0, &cn), 0);
        p->run(2);
    }
    // Builds a setup that the LAN Emulation user accepts when the PID is a known one; the tests
    // then spoil one thing at a time. The calling address is the called one with last octet 9, so
    // the two can be told apart in the indication.
    static AmEvnt laneSetup(U8 pid)
    {
        AmEvnt s = mkSetup(false, 150);
        AmBlli &b = s.blli[0];
        b.pres = b.l3Pres = b.ipiPres = b.snapPres = 1;
        b.l3 = 0x0B;
        b.ipi = 0x80;
        b.oui[1] = 0xA0;
        b.oui[2] = 0x3E;
        b.pid[1] = pid;
        s.cgPty = s.cdPty;
        s.cgPty.addr[19] = 9;
        return s;
    }
};

TEST_F(LaneUsers, LaneOwnCallCarriesItsBlliAndIsConfirmedAndClearedWithTheNetworksCause)
{
    bindReserved(0);
    LaneApiMsg m = connReq(LANE_CONN_REQ, 0x51, 1516, 2);
    ASSERT_EQ(send(LANE_CONN_REQ, m), 0);
    p->flush();
    const Up *ci = p->net.last("conInd");
    ASSERT_NE(ci, nullptr);
    const AmBlli &b = ci->ev.blli[0];
    EXPECT_EQ(b.pres, 1);
    EXPECT_EQ(b.l3, 0x0B);
    EXPECT_EQ(b.ipi, 0x80);
    EXPECT_EQ(b.oui[1], 0xA0);
    EXPECT_EQ(b.oui[2], 0x3E);
    EXPECT_EQ(b.pid[1], 2);
    EXPECT_TRUE(ci->ev.trfc.has(AM_TD_BEST_EFFORT));
    // The frame size of the request becomes the forward CPCS size of the AAL element.
    EXPECT_EQ(ci->ev.aal.val[AM_AAL_FCPCS], 1516u);
    EXPECT_EQ(ci->ev.cgPty.addr[14], 0x20);
    netConnect(140, nullptr);
    ASSERT_EQ(gInd.size(), 1u);
    EXPECT_EQ(gInd[0].eventId, U32(LANE_CON_CFM));
    EXPECT_EQ(gInd[0].suInstId, 0x51u);
    EXPECT_EQ(laneRd16(&gInd[0], LANE_OFF_VCI), 140);
    // The network's CONNECT had no BLLI, so this 2 is the PID of the driver's own request.
    EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_CFM_WORD), 2u);
    AmEvnt rel = mkEv(AM_RELEASE, 16);
    ASSERT_EQ(amRelReq(p->net.am, p->net.last("conInd")->callId, &rel), 0);
    p->run(3);
    ASSERT_EQ(gInd.size(), 2u);
    EXPECT_EQ(gInd[1].eventId, U32(LANE_REL_IND));
    EXPECT_EQ(gInd[1].suInstId, 0x51u);
    EXPECT_EQ(laneRd32(&gInd[1], LANE_OFF_CAUSE), 16u);
    EXPECT_EQ(laneRd32(&gInd[1], LANE_OFF_ENDPT), 0u);
    // 1 marks a call the driver placed itself; the release of an offered call carries 0.
    EXPECT_EQ(laneRd16(&gInd[1], LANE_OFF_OWNCALL), 1);
    EXPECT_EQ(ApplInstInUse, nullptr);
}

TEST_F(LaneUsers, LaneIncomingCallsAreCheckedBeforeTheyAreOffered)
{
    bindReserved(0);
    struct Case {
        const char *what;
        U8 pid;
        bool noCalling, notBestEffort;
        U8 diag; // 0: offered
    } cases[] = {
        {"data direct 802.3 offered", 2, false, false, 0},
        {"PID 6 unknown", 6, false, false, 0x5F},
        {"no calling party", 1, true, false, 0x6C},
        {"not best effort", 1, false, true, 0x59},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        gInd.clear();
        AmEvnt s = laneSetup(k.pid);
        if (k.noCalling)
            s.cgPty.pres = 0;
        // Only the best effort bit is removed, so the rest of the traffic descriptor cannot be the
        // reason for the refusal.
        if (k.notBestEffort)
            s.trfc.mask &= ~(1u << AM_TD_BEST_EFFORT);
        // The network side keeps its records from case to case, so each case counts from here and
        // expects exactly one release more.
        int rels = p->net.count("relInd");
        offer(s);
        if (k.diag == 0) {
            ASSERT_EQ(gInd.size(), 1u);
            EXPECT_EQ(gInd[0].eventId, U32(LANE_CON_IND));
            // The driver has not named the call yet; it does so with the suInstId of its answer,
            // 0x61 below.
            EXPECT_EQ(gInd[0].suInstId, 0u);
            EXPECT_EQ(laneRd16(&gInd[0], LANE_OFF_VCI), 150);
            EXPECT_EQ(laneRd16(&gInd[0], LANE_OFF_IND_FRMSZ), 9188);
            EXPECT_EQ(laneRd16(&gInd[0], LANE_OFF_IND_PID), k.pid);
            // The cell rate in kbit/s, at 424 bits a cell: 353207 * 424 = 149759768, divided by
            // 1000 and rounded down to 149759.
            EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_IND_RATE), 353207u * 424 / 1000);
            EXPECT_EQ(reinterpret_cast<U8 *>(&gInd[0])[LANE_OFF_IND_CGADDR + 19], 9);
            LaneApiMsg rsp = req(LANE_CON_RSP, 0x61, gInd[0].spInstId);
            EXPECT_EQ(send(LANE_CON_RSP, rsp), 0);
            p->run(2);
            EXPECT_NE(p->net.last("conCfm"), nullptr);
            LaneApiMsg rel = req(LANE_CONN_REL, 0x61, gInd[0].spInstId);
            laneWr16(&rel, LANE_OFF_CAUSE, 300); // out of range: sent as 31
            EXPECT_EQ(send(LANE_CONN_REL, rel), 0);
            p->run(3);
            ASSERT_EQ(p->net.count("relInd"), rels + 1);
            EXPECT_EQ(p->net.last("relInd")->ev.cause[0].value, 31);
        } else {
            // A refused call never shows at the driver. The network alone learns of it, from cause
            // 31 with one diagnostic byte for the element at fault.
            EXPECT_TRUE(gInd.empty());
            ASSERT_EQ(p->net.count("relInd"), rels + 1);
            const AmCause &c = p->net.last("relInd")->ev.cause[0];
            EXPECT_EQ(c.value, 31);
            ASSERT_EQ(c.diagLen, 1);
            EXPECT_EQ(c.diag[0], k.diag);
        }
        EXPECT_EQ(ApplInstInUse, nullptr);
    }
}

// Until the driver answers, the API has no suInstId to address a release to. The release is
// therefore kept with the instance, and the answer, still accepted with 0, supplies 0x62 and
// brings the release out with the network's cause 17. Delivering it also frees the instance.
TEST_F(LaneUsers, ReleaseOfAnOfferedCallReachesTheDriverOnceWhenItAnswers)
{
    bindReserved(0);
    U32 id = offer(laneSetup(1));
    ASSERT_EQ(gInd.size(), 1u);
    U32 sp = gInd[0].spInstId;
    AmEvnt rel = mkEv(AM_RELEASE, 17);
    ASSERT_EQ(amRelReq(p->net.am, id, &rel), 0);
    p->run(3);
    EXPECT_EQ(gInd.size(), 1u); // held until the driver answers
    LaneApiMsg rsp = req(LANE_CON_RSP, 0x62, sp);
    EXPECT_EQ(send(LANE_CON_RSP, rsp), 0);
    ASSERT_EQ(gInd.size(), 2u);
    EXPECT_EQ(gInd[1].eventId, U32(LANE_REL_IND));
    EXPECT_EQ(gInd[1].suInstId, 0x62u);
    EXPECT_EQ(laneRd32(&gInd[1], LANE_OFF_CAUSE), 17u);
    EXPECT_EQ(laneRd16(&gInd[1], LANE_OFF_OWNCALL), 0);
    EXPECT_EQ(ApplInstInUse, nullptr);
    EXPECT_EQ(send(LANE_CON_RSP, rsp), 1); // the instance is gone
    EXPECT_EQ(gInd.size(), 2u);
}

TEST_F(LaneUsers, LaneMultipointRootWholeReleaseAndCauseOfARefusedRequest)
{
    bindReserved(0);
    // 0x84 is the multipoint bit 0x80 plus PID 4. The bit turns into upcc 1 at the network, and
    // the confirm gives back the 4 alone.
    LaneApiMsg m = connReq(LANE_CONN_REQ, 0x71, 1516, 0x84);
    ASSERT_EQ(send(LANE_CONN_REQ, m), 0);
    p->flush();
    const Up *ci = p->net.last("conInd");
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->ev.bbc.upcc, 1);
    // The backward peak rate may be either absent or zero, as a multipoint root only sends.
    EXPECT_FALSE(ci->ev.trfc.has(AM_TD_BPCR01) && ci->ev.trfc.val[AM_TD_BPCR01] != 0);
    netConnect(141, nullptr);
    ASSERT_EQ(gInd.size(), 1u);
    EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_CFM_WORD), 4u); // bit 7 cleared for the call
    LaneApiMsg rel = req(LANE_CONN_REL, 0x71, gInd[0].spInstId);
    laneWr16(&rel, LANE_OFF_CAUSE, 16);
    // LANE_ENDPT_ALL asks for the whole call to be cleared, not a single endpoint.
    laneWr32(&rel, LANE_OFF_ENDPT, LANE_ENDPT_ALL);
    EXPECT_EQ(send(LANE_CONN_REL, rel), 0);
    p->run(3);
    EXPECT_EQ(p->net.last("relInd")->ev.cause[0].value, 16);
    EXPECT_EQ(ApplInstInUse, nullptr);
    // a request on a link whose reserved SAP is not bound is answered with a release
    gInd.clear();
    LaneApiMsg bad = connReq(LANE_CONN_REQ, 0x72, 1516, 0x82);
    // Only link 0 was bound, so the request has no SAP to go out on. The driver still needs an
    // answer for 0x72, since it has no spInstId yet to ask about the call.
    laneWr16(&bad, LANE_OFF_LINK, 1);
    EXPECT_EQ(send(LANE_CONN_REQ, bad), 1);
    ASSERT_EQ(gInd.size(), 1u);
    EXPECT_EQ(gInd[0].eventId, U32(LANE_REL_IND));
    EXPECT_EQ(gInd[0].suInstId, 0x72u);
    EXPECT_NE(laneRd32(&gInd[0], LANE_OFF_CAUSE), 0u);
    EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_ENDPT), U32(LANE_ENDPT_ALL));
    EXPECT_EQ(ApplInstInUse, nullptr);
}

TEST_F(LaneUsers, ClassicalIpOfferedEncapsulationsBecomeTheEncapsulationWord)
{
    bindReserved(1);
    // LLC is offered by layer 2 value 0x0C, VC multiplexing by layer 3 value 0x0B with IPI 0xCC.
    // LLC alone gives 0x1000 and VC multiplexing alone 0x2000; with both, LLC leads and the other
    // is added as 0x0200, hence 0x1200.
    struct Case {
        const char *what;
        bool llc, vcmux;
        U8 l2;
        U16 word; // 0: refused with diagnostic 0x5F
    } cases[] = {
        {"LLC and VC multiplexing", true, true, 0x0C, 0x1200},
        {"VC multiplexing only", false, true, 0, 0x2000},
        {"LLC only", true, false, 0x0C, 0x1000},
        {"another layer 2", true, false, 0x0E, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        gInd.clear();
        AmEvnt s = mkSetup(false, 160);
        s.cgPty = s.cdPty;
        AmBlli &b = s.blli[0];
        b.pres = 1;
        if (k.llc) {
            b.l2Pres = 1;
            b.l2 = k.l2;
        }
        if (k.vcmux) {
            b.l3Pres = b.ipiPres = 1;
            b.l3 = 0x0B;
            b.ipi = 0xCC;
        }
        int rels = p->net.count("relInd");
        offer(s);
        if (k.word) {
            ASSERT_EQ(gInd.size(), 1u);
            EXPECT_EQ(gInd[0].eventId, U32(IP1577_CON_IND));
            EXPECT_EQ(laneRd16(&gInd[0], LANE_OFF_IND_PID), k.word);
            LaneApiMsg rsp = req(IP1577_CON_RSP, 0x81, gInd[0].spInstId);
            // The driver answers with one encapsulation, the top four bits: 0x1200 & 0xF000 =
            // 0x1000 chooses LLC, while 0x2000 stays VC multiplexing.
            laneWr16(&rsp, LANE_OFF_ENCAPS, k.word & 0xF000);
            EXPECT_EQ(send(IP1577_CON_RSP, rsp), 0);
            p->run(2);
            const Up *cf = p->net.last("conCfm");
            ASSERT_NE(cf, nullptr);
            // The layer 2 part is in the CONNECT only when LLC was chosen, so the caller can see
            // which of its offers was taken.
            EXPECT_EQ(cf->ev.blli[0].l2Pres, (k.word & 0xF000) == 0x1000 ? 1 : 0);
            LaneApiMsg rel = req(IP1577_CONN_REL, 0x81, gInd[0].spInstId);
            laneWr16(&rel, LANE_OFF_CAUSE, 16);
            EXPECT_EQ(send(IP1577_CONN_REL, rel), 0);
            p->run(3);
        } else {
            EXPECT_TRUE(gInd.empty());
            ASSERT_EQ(p->net.count("relInd"), rels + 1);
            EXPECT_EQ(p->net.last("relInd")->ev.cause[0].diag[0], 0x5F);
        }
        EXPECT_EQ(ApplInstInUse, nullptr);
    }
}

TEST_F(LaneUsers, ClassicalIpIndicationCodesFollowTheLinksApiType)
{
    // Bound once, outside the loop, because both passes use the same table entry.
    bindReserved(1);
    for (U16 type : {U16(2), U16(0)}) {
        SCOPED_TRACE(type);
        gApiType = type;
        // Only the indications change with the type; the driver's requests and answers keep their
        // IP1577_ codes in both passes.
        U32 cfm = type == 2 ? IP1577_CON_CFM : LANE_CON_CFM, rel = type == 2 ? IP1577_REL_IND : LANE_REL_IND;
        // The list is not cleared again in this pass, so the indexes follow the order of events: 0
        // confirm, 1 release, 2 refusal, 3 offered call, 4 delayed release.
        gInd.clear();
        // own call confirmed without BLLI: LLC; then released by the network
        LaneApiMsg m = connReq(IP1577_CONN_REQ, 0x91, 9180, 0x2000);
        ASSERT_EQ(send(IP1577_CONN_REQ, m), 0);
        p->flush();
        EXPECT_EQ(p->net.last("conInd")->ev.blli[0].ipi, 0xCC);
        netConnect(170, nullptr);
        ASSERT_EQ(gInd.size(), 1u);
        EXPECT_EQ(gInd[0].eventId, cfm);
        // The request asked for 0x2000, but a CONNECT without BLLI is taken as LLC, so the word
        // reported is not the one requested.
        EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_CFM_WORD), 0x1000u);
        AmEvnt r = mkEv(AM_RELEASE, 16);
        ASSERT_EQ(amRelReq(p->net.am, p->net.last("conInd")->callId, &r), 0);
        p->run(3);
        ASSERT_EQ(gInd.size(), 2u);
        EXPECT_EQ(gInd[1].eventId, rel);
        // a refused request (link 1 has no reserved SAP)
        LaneApiMsg bad = connReq(IP1577_CONN_REQ, 0x92, 9180, 0x1000);
        laneWr16(&bad, LANE_OFF_LINK, 1);
        EXPECT_EQ(send(IP1577_CONN_REQ, bad), 1);
        ASSERT_EQ(gInd.size(), 3u);
        EXPECT_EQ(gInd[2].eventId, rel);
        // a delayed release: the network clears an offered call before the driver answers
        AmEvnt s = mkSetup(false, 171);
        s.cgPty = s.cdPty;
        s.blli[0].pres = s.blli[0].l2Pres = 1;
        s.blli[0].l2 = 0x0C;
        U32 id = offer(s);
        ASSERT_EQ(gInd.size(), 4u);
        U32 sp = gInd[3].spInstId;
        AmEvnt r2 = mkEv(AM_RELEASE, 18);
        ASSERT_EQ(amRelReq(p->net.am, id, &r2), 0);
        p->run(3);
        LaneApiMsg rsp = req(IP1577_CON_RSP, 0x93, sp);
        EXPECT_EQ(send(IP1577_CON_RSP, rsp), 0);
        ASSERT_EQ(gInd.size(), 5u);
        EXPECT_EQ(gInd[4].eventId, rel);
        // The cause kept from the network's release, not one made up when the driver answered.
        EXPECT_EQ(laneRd32(&gInd[4], LANE_OFF_CAUSE), 18u);
        EXPECT_EQ(ApplInstInUse, nullptr);
    }
}

// Unlike a request on an unbound link, this one gets no release indication: the return value 1 is
// the only sign of the refusal. Nothing goes to the network either, and no instance stays behind.
// Both a zero word and 0x3000, which sets the LLC and VC multiplexing bits together, count as
// unknown.
TEST_F(LaneUsers, ClassicalIpRequestWithAnUnknownEncapsulationIsRefusedSilently)
{
    bindReserved(1);
    for (U16 enc : {U16(0), U16(0x3000)}) {
        gInd.clear();
        LaneApiMsg m = connReq(IP1577_CONN_REQ, 0xA1, 9180, enc);
        EXPECT_EQ(send(IP1577_CONN_REQ, m), 1);
        p->flush();
        EXPECT_TRUE(gInd.empty());
        EXPECT_EQ(p->net.last("conInd"), nullptr);
        EXPECT_EQ(ApplInstInUse, nullptr);
    }
}

// The call ends before any CONNECT, so the driver gets a release as its first and only indication.
// It can be delivered at once, without being held, because the driver named the call 0x55 in its
// request.
TEST_F(LaneUsers, NetworkRefusalOfAnUnansweredSetupReachesTheDriver)
{
    bindReserved(0);
    LaneApiMsg m = connReq(LANE_CONN_REQ, 0x55, 1516, 2);
    ASSERT_EQ(send(LANE_CONN_REQ, m), 0);
    p->flush();
    const Up *ci = p->net.last("conInd");
    ASSERT_NE(ci, nullptr);
    AmEvnt rel = mkEv(AM_RELEASE, 45); // unanswered: RELEASE COMPLETE
    ASSERT_EQ(amRelReq(p->net.am, ci->callId, &rel), 0);
    p->run(3);
    ASSERT_EQ(gInd.size(), 1u);
    EXPECT_EQ(gInd[0].eventId, U32(LANE_REL_IND));
    EXPECT_EQ(laneRd32(&gInd[0], LANE_OFF_CAUSE), 45u);
    EXPECT_EQ(ApplInstInUse, nullptr);
}
