// User side against network side over the signalling AAL: set-up and
// clearing, refusals, timers, restart, parties, SSCOP outages, bad input.
#include <gtest/gtest.h>

#include "q93b_pair.h"
#include "q93b_raw.h"

namespace
{

// A user-originated call answered by the network with VCI `vci`.
U32 userCall(Pair &p, U32 suInst, U32 *netId, U16 vci = 100, bool p2mp = false)
{
    // Leaves the call connected: the network sees the set-up, answers with CALL PROCEEDING and
    // then with CONNECT. Callers keep the returned user id and *netId, because the two ends number
    // their calls separately.
    AmEvnt s = mkSetup(p2mp);
    U32 id = 0;
    EXPECT_EQ(amConReq(p.user.am, suInst, &s, &id), 0);
    p.flush();
    const Up *ci = p.net.last("conInd");
    EXPECT_NE(ci, nullptr);
    *netId = ci ? ci->callId : 0;
    AmEvnt cp = mkEv(AM_CALLPROC);
    // The network picks the connection here. The CONNECT below carries none, so a VCI in the
    // user's confirm must come from this message.
    cp.conId = {1, 1, 0, 0, vci};
    EXPECT_EQ(amCnStReq(p.net.am, *netId, &cp), 0);
    AmEvnt cn = mkEv(AM_CONNECT);
    EXPECT_EQ(amConRsp(p.net.am, *netId, 0, &cn), 0);
    // Carries both answers across, and also whatever the user sends back, before the ids are used.
    p.flush();
    return id;
}

TEST(Call, SetupAndClearFromEitherSide)
{
    // A fresh pair for each direction, so counts from the first round can't leak into the second.
    for (int fromNet = 0; fromNet < 2; fromNet++) {
        SCOPED_TRACE(fromNet ? "network clears" : "user clears");
        Pair p;
        ASSERT_TRUE(amLinkUp(p.user.am) && amLinkUp(p.net.am));
        U32 nid;
        U32 uid = userCall(p, 77, &nid);
        const Up *cfm = p.user.last("conCfm");
        ASSERT_NE(cfm, nullptr);
        // The instance given with the request must come back in the confirm, as it is how the
        // upper layer finds its call.
        EXPECT_EQ(cfm->suInstId, 77u);
        ASSERT_TRUE(cfm->ev.conId.pres); // the confirm carries the connection
        EXPECT_EQ(cfm->ev.conId.vci, 100);
        // This one is the CALL PROCEEDING; the CONNECT comes up as conCfm and isn't counted here.
        EXPECT_EQ(p.user.count("cnStInd"), 1);
        EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
        EXPECT_EQ(amCallState(p.net.am, nid), AM_ST_ACTIVE);
        AmEvnt rel = mkEv(AM_RELEASE, 17);
        End &a = fromNet ? p.net : p.user;
        End &b = fromNet ? p.user : p.net;
        ASSERT_EQ(amRelReq(a.am, fromNet ? nid : uid, &rel), 0);
        p.run(2);
        const Up *ri = b.last("relInd");
        ASSERT_NE(ri, nullptr);
        EXPECT_EQ(ri->ev.cause[0].value, 17);
        EXPECT_EQ(a.count("relInd"), 0); // nothing goes up after a release request
        // Both records must be gone, not just the one on the side that heard the release.
        EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
        EXPECT_EQ(amLinkCallCount(p.net.am), 0u);
    }
}

TEST(Call, NetworkOriginatedCall)
{
    Pair p;
    // The network puts the VCI into the SETUP itself, so the user sees 200 in the very first
    // indication. In userCall it is assigned by the answer.
    AmEvnt s = mkSetup(false, 200);
    U32 nid = 0;
    ASSERT_EQ(amConReq(p.net.am, 5, &s, &nid), 0);
    p.flush();
    const Up *ci = p.user.last("conInd");
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->ev.conId.vci, 200);
    EXPECT_EQ(ci->ev.cdPty.len, 20);
    const U32 callId = ci->callId; // the record list grows below
    AmEvnt cn = mkEv(AM_CONNECT);
    ASSERT_EQ(amConRsp(p.user.am, callId, 9, &cn), 0);
    p.flush();
    // Confirms the other half of the handshake: the user's CONNECT has reached the originator.
    EXPECT_NE(p.net.last("conCfm"), nullptr);
    EXPECT_EQ(amCallState(p.user.am, callId), AM_ST_ACTIVE); // CONNECT ACKNOWLEDGE came back
    EXPECT_EQ(p.user.last("cnStInd")->ev.kind, AM_CONNACK);
}

TEST(Call, RefusalCarriesTheCause)
{
    Pair p;
    AmEvnt s = mkSetup();
    U32 id;
    ASSERT_EQ(amConReq(p.user.am, 1, &s, &id), 0);
    p.flush();
    AmEvnt rej = mkEv(AM_RELEASE, 21);
    // The release is requested before any response to the set-up. One message then ends the call
    // at both ends, and a single flush is enough for the counts below.
    ASSERT_EQ(amRelReq(p.net.am, p.net.last("conInd")->callId, &rej), 0); // unanswered: RELEASE COMPLETE
    p.flush();
    ASSERT_NE(p.user.last("relInd"), nullptr);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, 21);
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
    EXPECT_EQ(amLinkCallCount(p.net.am), 0u);
}

TEST(Call, T303RetransmitsOnceThenClears)
{
    Pair p;
    // Removes the traffic of link start-up, so the sizes below count just what this call sends.
    p.user.sent.clear();
    AmEvnt s = mkSetup();
    U32 id;
    ASSERT_EQ(amConReq(p.user.am, 1, &s, &id), 0);
    // The network never answers. One SETUP after 39 steps and two after 41 put the timer at about
    // 40; the second expiry, by step 81, gives up.
    p.run(39);
    EXPECT_EQ(p.user.sent.size(), 1u);
    p.run(2);
    EXPECT_EQ(p.user.sent.size(), 2u);   // SETUP again
    EXPECT_EQ(p.net.count("conInd"), 1); // the repeat is not a new call
    // The first expiry must stay invisible to the upper layer, which hears of the call once the
    // repeat has failed too.
    EXPECT_EQ(p.user.count("relInd"), 0);
    p.run(40);
    ASSERT_NE(p.user.last("relInd"), nullptr);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_TIMER);
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
    EXPECT_EQ(amLinkCallCount(p.net.am), 0u); // the RELEASE COMPLETE cleared the peer
}

TEST(Call, T310ClearsAProceedingCall)
{
    Pair p;
    AmEvnt s = mkSetup();
    U32 id;
    ASSERT_EQ(amConReq(p.user.am, 1, &s, &id), 0);
    p.flush();
    AmEvnt cp = mkEv(AM_CALLPROC);
    // CALL PROCEEDING ends the wait for a first answer and starts the longer one for CONNECT,
    // which this test never sends.
    cp.conId = {1, 1, 0, 0, 101};
    ASSERT_EQ(amCnStReq(p.net.am, p.net.last("conInd")->callId, &cp), 0);
    // Still quiet after 99 steps and cleared by 102, so the timer is about 100 steps.
    p.run(99);
    EXPECT_EQ(p.user.count("relInd"), 0);
    p.run(3);
    ASSERT_NE(p.user.last("relInd"), nullptr);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_TIMER);
    // The release sent on expiry carries the timer cause across, so both ends report the same
    // reason.
    ASSERT_NE(p.net.last("relInd"), nullptr);
    EXPECT_EQ(p.net.last("relInd")->ev.cause[0].value, AM_CAUSE_TIMER);
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
}

TEST(Call, T313ClearsAnUnacknowledgedConnect)
{
    Pair p;
    AmEvnt s = mkSetup(false, 300);
    U32 nid;
    ASSERT_EQ(amConReq(p.net.am, 1, &s, &nid), 0);
    p.flush();
    // The line stays cut to the end, so the release indication below can't depend on any answer
    // from the network.
    p.user.cut = true; // the CONNECT is lost
    AmEvnt cn = mkEv(AM_CONNECT);
    ASSERT_EQ(amConRsp(p.user.am, p.user.last("conInd")->callId, 2, &cn), 0);
    // Just past a timer of 40 steps, with no repeat of the CONNECT before the call is given up.
    p.run(41);
    ASSERT_NE(p.user.last("relInd"), nullptr);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_TIMER);
}

TEST(Call, RestartClearsEveryCall)
{
    Pair p;
    U32 n1, n2;
    // The two calls use different VCIs, as they exist on the link at the same time.
    userCall(p, 1, &n1, 100);
    userCall(p, 2, &n2, 101);
    ASSERT_EQ(amLinkCallCount(p.user.am), 2u);
    ASSERT_EQ(amRestartReq(p.net.am), 0);
    p.flush();
    ASSERT_EQ(p.user.count("rstInd"), 1);
    // The reason tells the two ends apart: the side that was restarted sees AM_RST_PEER, and the
    // side that asked sees AM_RST_LOCAL once its request is acknowledged.
    EXPECT_EQ(p.user.last("rstInd")->reason, AM_RST_PEER);
    EXPECT_EQ(p.user.count("relInd"), 0); // the restart stands for every call
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
    ASSERT_EQ(p.net.count("rstInd"), 1); // acknowledged
    EXPECT_EQ(p.net.last("rstInd")->reason, AM_RST_LOCAL);
}

TEST(Call, PointToMultipointAddAndDrop)
{
    Pair p;
    U32 nid;
    U32 uid = userCall(p, 1, &nid, 100, true);
    ASSERT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
    // Party 0 is the one the SETUP itself connected, so it is active without any add request.
    EXPECT_EQ(amPartyState(p.user.am, uid, 0), AM_PS_ACTIVE);
    // Both requests go out before either is answered, so the answers have to be matched to their
    // party by end point reference.
    for (U16 ep : {1, 2}) {
        AmEvnt a = mkEv(AM_ADDPTY);
        a.cdPty = mkSetup().cdPty;
        a.endPtRef = {1, 0, ep};
        ASSERT_EQ(amAddPtyReq(p.user.am, uid, &a), 0);
    }
    p.flush();
    ASSERT_EQ(p.net.count("addPtyInd"), 2);
    AmEvnt ack = mkEv(AM_ADDPTYACK);
    ack.endPtRef = {1, 0, 1};
    ASSERT_EQ(amAddPtyRsp(p.net.am, nid, &ack), 0);
    AmEvnt rej = mkEv(AM_ADDPTYREJ, 21);
    rej.endPtRef = {1, 0, 2};
    ASSERT_EQ(amAddPtyRejReq(p.net.am, nid, &rej), 0);
    p.flush();
    ASSERT_EQ(p.user.count("addPtyCfm"), 1);
    // Compares just the low 15 bits, leaving out the top bit, which carries the reference flag:
    // 0x8001 and 0x0001 both count as party 1.
    EXPECT_EQ(p.user.last("addPtyCfm")->ev.endPtRef.val & 0x7FFF, 1);
    ASSERT_EQ(p.user.count("addPtyRejInd"), 1);
    EXPECT_EQ(p.user.last("addPtyRejInd")->ev.cause[0].value, 21);
    // A rejected party leaves no record, while the call and its other parties go on.
    EXPECT_EQ(amPartyState(p.user.am, uid, 2), -1);
    // Drop party 1: the network hears it; the user gets nothing back.
    AmEvnt d = mkEv(AM_DROPPTY, 16);
    d.endPtRef = {1, 0, 1};
    ASSERT_EQ(amDropPtyReq(p.user.am, uid, &d), 0);
    p.flush();
    EXPECT_EQ(p.net.count("dropPtyInd"), 1);
    EXPECT_EQ(p.user.count("dropPtyInd"), 0);
    // The party's record disappears when the network's acknowledgement arrives, not when the
    // request is made.
    EXPECT_EQ(amPartyState(p.user.am, uid, 1), -1); // acknowledged
    // A party dropped by the network.
    AmEvnt a3 = mkEv(AM_ADDPTY);
    a3.cdPty = mkSetup().cdPty;
    a3.endPtRef = {1, 0, 3};
    ASSERT_EQ(amAddPtyReq(p.user.am, uid, &a3), 0);
    p.flush();
    AmEvnt ack3 = mkEv(AM_ADDPTYACK);
    ack3.endPtRef = {1, 0, 3};
    ASSERT_EQ(amAddPtyRsp(p.net.am, nid, &ack3), 0);
    AmEvnt d3 = mkEv(AM_DROPPTY, 31);
    d3.endPtRef = {1, 0, 3};
    ASSERT_EQ(amDropPtyReq(p.net.am, nid, &d3), 0);
    p.flush();
    // In this direction the user does get an indication, because it did not ask for the drop
    // itself.
    ASSERT_EQ(p.user.count("dropPtyInd"), 1);
    EXPECT_EQ(p.user.last("dropPtyInd")->ev.cause[0].value, 31);
    // Releasing the call clears the rest.
    AmEvnt rel = mkEv(AM_RELEASE, 16);
    ASSERT_EQ(amRelReq(p.user.am, uid, &rel), 0);
    p.flush();
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
    EXPECT_EQ(amLinkCallCount(p.net.am), 0u);
}

// The upper layer acts on a call from inside the indication that changed its
// state: it sees the new state, and what it does is not undone afterwards.
TEST(Call, RequestsFromInsideAnIndicationSeeTheNewState)
{
    for (int what = 0; what < 2; what++) {
        SCOPED_TRACE(what ? "release from the confirm" : "add party from the confirm");
        Pair p;
        // A value the requests are not expected to return, so the check for 0 below also fails if
        // the confirm never arrived and the callback made no request.
        int rc = -9;
        p.user.onUp = [&](const Up &u) {
            if (u.what != "conCfm")
                return;
            // Adding a party needs an active call, so success shows that the state was changed
            // before the confirm went up.
            if (what == 0) {
                AmEvnt a = mkEv(AM_ADDPTY);
                a.cdPty = mkSetup().cdPty;
                a.endPtRef = {1, 0, 7};
                rc = amAddPtyReq(p.user.am, u.callId, &a);
            } else {
                AmEvnt rel = mkEv(AM_RELEASE, 16);
                rc = amRelReq(p.user.am, u.callId, &rel);
            }
        };
        U32 nid;
        // The confirm comes up during the flush at the end of userCall, so the request has already
        // been made when this returns.
        U32 uid = userCall(p, 1, &nid, 100, true);
        EXPECT_EQ(rc, 0);
        // Delivers what was sent from inside the callback before the state of both ends is
        // compared.
        p.flush();
        if (what == 0) {
            EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
            EXPECT_EQ(p.net.count("addPtyInd"), 1);
        } else {
            // Would fail if the link set the call active after the confirm returned and so
            // overwrote the release.
            EXPECT_EQ(amCallState(p.user.am, uid), -1) << "cleared, not left active";
            EXPECT_EQ(amCallState(p.net.am, nid), -1);
            EXPECT_EQ(p.user.count("relInd"), 0) << "the user asked for the release";
        }
    }
}

TEST(Call, T399ReportsAnUnansweredParty)
{
    Pair p;
    U32 nid;
    U32 uid = userCall(p, 1, &nid, 100, true);
    AmEvnt a = mkEv(AM_ADDPTY);
    a.cdPty = mkSetup().cdPty;
    a.endPtRef = {1, 0, 4};
    ASSERT_EQ(amAddPtyReq(p.user.am, uid, &a), 0);
    // Long enough for a timer of about 140 steps; the add request is never answered.
    p.run(141);
    ASSERT_EQ(p.user.count("addPtyRejInd"), 1);
    EXPECT_EQ(p.user.last("addPtyRejInd")->ev.cause[0].value, AM_CAUSE_TIMER);
    EXPECT_EQ(amPartyState(p.user.am, uid, 4), -1); // dropped on the wire and acknowledged
    // A party that doesn't answer must not take the whole call down.
    EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
}

TEST(Call, SscopOutageShorterAndLongerThanT309)
{
    for (int longer = 0; longer < 2; longer++) {
        SCOPED_TRACE(longer ? "longer" : "shorter");
        Pair p;
        U32 nid;
        U32 uid = userCall(p, 1, &nid);
        // A call still being set up is cleared at once.
        AmEvnt s = mkSetup();
        U32 pending;
        // The network leaves this one unanswered, so when the line fails one call is active and
        // one is still being set up.
        ASSERT_EQ(amConReq(p.user.am, 2, &s, &pending), 0);
        p.flush();
        p.user.cut = p.net.cut = true; // the line goes silent until SSCOP gives up
        // The bound keeps a link that never goes down from hanging the test; the assertion after
        // the loop then fails instead.
        for (int i = 0; i < 200 && amLinkUp(p.user.am); i++)
            p.step();
        ASSERT_FALSE(amLinkUp(p.user.am));
        EXPECT_EQ(amCallState(p.user.am, pending), -1);
        // One release, and by its instance 2 it is the pending call. The active call stays quiet
        // while it waits for the link to return.
        ASSERT_EQ(p.user.count("relInd"), 1);
        EXPECT_EQ(p.user.last("relInd")->suInstId, 2u);
        if (!longer) {
            // Well inside the limit that the longer case places between 90 and 105 steps after the
            // link is lost.
            p.run(20);
            p.user.cut = p.net.cut = false;
            for (int i = 0; i < 60 && !amLinkUp(p.user.am); i++)
                p.step();
            p.run(2);
            ASSERT_TRUE(amLinkUp(p.user.am));
            EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
            EXPECT_EQ(p.user.count("staCfm"), 1); // status enquiry answered
            // Longer than that limit, so a timer left running after recovery would clear the call
            // here.
            p.run(200);
            EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
            EXPECT_EQ(amCallState(p.net.am, nid), AM_ST_ACTIVE);
        } else {
            p.run(90);
            EXPECT_EQ(amCallState(p.user.am, uid), AM_ST_ACTIVE);
            p.run(15);
            EXPECT_EQ(amCallState(p.user.am, uid), -1);
            EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_DEST_OOO);
            // The line is still cut, so the network must have cleared its side by its own timer
            // and not through a message from the user.
            EXPECT_EQ(amCallState(p.net.am, nid), -1);
        }
    }
}

// The peer re-establishes the signalling AAL in place (a restarted daemon,
// a resynchronisation): the network side asks about every call; one the peer
// lost (answered with call state Null) is cleared and reported up, one the
// peer still has stays.
TEST(Call, PeerReestablishedLinkEnquiresAboutEveryCall)
{
    for (bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "lost by the peer" : "kept by the peer");
        Pair p;
        U32 nid;
        // The user's id is not needed, since everything is checked from the network side.
        userCall(p, 1, &nid);
        ASSERT_EQ(amCallState(p.net.am, nid), AM_ST_ACTIVE);
        if (lost) { // the user side forgets its calls without a word to the network
            amLinkDisable(p.user.am, AM_CAUSE_TEMP_FAIL);
            amLinkEnable(p.user.am);
        }
        // Drops the records of the set-up, so the counts below cover just the enquiry.
        p.net.ups.clear();
        amLinkSaalUp(p.net.am); // what the signalling AAL reports for the peer's re-establishment
        p.run(2);
        // The two outcomes exclude each other: a lost call gives a release and no status confirm,
        // a kept one a status confirm and no release.
        EXPECT_EQ(amCallState(p.net.am, nid), lost ? -1 : AM_ST_ACTIVE);
        EXPECT_EQ(p.net.count("relInd"), lost ? 1 : 0);
        EXPECT_EQ(p.net.count("staCfm"), lost ? 0 : 1);
        // Repeats the state check much later, since a leftover enquiry timer would do its damage
        // after the answer.
        p.run(200); // nothing more: no T322 left running
        EXPECT_EQ(amCallState(p.net.am, nid), lost ? -1 : AM_ST_ACTIVE);
    }
}

TEST(Call, ExhaustedCallRecordsAnswer47)
{
    // Room for a single call, which the next one takes up.
    Pair p(AM_UNI31, 1);
    U32 nid;
    userCall(p, 1, &nid);
    AmEvnt s = mkSetup();
    U32 id;
    // The user's request is still accepted, so the refusal has to come from the network side, as
    // the counter at the end confirms.
    ASSERT_EQ(amConReq(p.user.am, 2, &s, &id), 0);
    p.flush();
    ASSERT_NE(p.user.last("relInd"), nullptr);
    EXPECT_EQ(p.user.last("relInd")->suInstId, 2u);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_NO_RES);
    EXPECT_EQ(amLinkStats(p.net.am)->noCallRecords, 1u);
}

TEST(Call, RefusedConnectRequestReportsBeforeReturning)
{
    Pair p;
    amLinkDisable(p.user.am, AM_CAUSE_TEMP_FAIL);
    AmEvnt s = mkSetup();
    U32 id = 0;
    EXPECT_NE(amConReq(p.user.am, 8, &s, &id), 0);
    // There is no flush before this check, so the release must be reported inside amConReq. The
    // kit's gReqSap relies on this order.
    ASSERT_EQ(p.user.count("relInd"), 1);
    EXPECT_EQ(p.user.last("relInd")->suInstId, 8u);
    EXPECT_EQ(p.user.last("relInd")->ev.cause[0].value, AM_CAUSE_TEMP_FAIL);
}

TEST(Call, DisableReleasesEveryCall)
{
    Pair p;
    U32 n1, n2;
    userCall(p, 1, &n1, 100);
    userCall(p, 2, &n2, 101);
    amLinkDisable(p.user.am, AM_CAUSE_TEMP_FAIL);
    // Checked without running the pair: both releases come up during the disable call itself.
    EXPECT_EQ(p.user.count("relInd"), 2);
    EXPECT_EQ(amLinkCallCount(p.user.am), 0u);
}

// Raw messages into the network side and what it answers.
std::vector<U8> rawSetup(const std::vector<U8> &extraIe, bool withCdPty = true)
{
    AmEvnt s = mkSetup();
    if (!withCdPty)
        s.cdPty.pres = 0;
    // extraIe is added as raw bytes, so elements that the normal encoder would not produce can be
    // tested. Call reference 0x1234 with flag 0 makes the message look like the user's own new
    // call.
    return amRawMsg(AmHdr{0x1234, 0, AM_SETUP, 0, 0}, s, extraIe);
}

TEST(Call, BadElementsAnsweredByTheirActionIndicator)
{
    // callMade is the number of connect indications expected. An answerType of 0 means that
    // nothing may be sent back, and cause and diag are then not looked at.
    struct Case {
        const char *name;
        std::vector<U8> ie;
        bool cdPty;
        int callMade;
        U8 answerType;
        U8 cause;
        U8 diag;
    };
    // An element is its identifier, a flag byte, a two-byte length and the contents. In the flag
    // byte 0x10 says that the low three bits are to be followed: 0x91 is 0x80 | 0x10 | 1, discard
    // and go on. With 0x80 the receiver applies its default. The two BHLI cases have 10 content
    // bytes where type and information take at most 9, and a length of 40 with one byte there.
    const Case cases[] = {
        {"unknown element, no flag", {0x7A, 0x80, 0, 1, 0}, true, 1, AM_MT_STATUS, 99, 0x7A},
        {"unknown element, discard", {0x7A, 0x91, 0, 1, 0}, true, 1, 0, 0, 0},
        {"unknown element, clear", {0x7A, 0x90, 0, 1, 0}, true, 0, AM_MT_RELCMPLT, 99, 0x7A},
        {"unknown element, ignore message", {0x7A, 0x95, 0, 1, 0}, true, 0, 0, 0, 0},
        {"unknown element, ignore and report", {0x7A, 0x96, 0, 1, 0}, true, 0, AM_MT_STATUS, 99, 0x7A},
        {"bad optional element",
         {AM_IE_BHLI, 0x80, 0, 10, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         true,
         1,
         AM_MT_STATUS,
         100,
         AM_IE_BHLI},
        {"missing called party", {}, false, 0, AM_MT_RELCMPLT, 96, AM_IE_CDPTY},
        {"element past the end", {AM_IE_BHLI, 0x80, 0, 40, 0x81}, true, 1, AM_MT_STATUS, 100, AM_IE_BHLI},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        std::vector<U8> m = rawSetup(c.ie, c.cdPty);
        p.net.sent.clear();
        // Handed straight to the receiving link, so the user side has no call and plays no part.
        amLinkRx(p.net.am, m.data(), m.size());
        EXPECT_EQ(p.net.count("conInd"), c.callMade);
        if (!c.answerType) {
            EXPECT_TRUE(p.net.sent.empty());
            continue;
        }
        // Exactly one answer: a second message would mean the same fault was reported twice.
        ASSERT_EQ(p.net.sent.size(), 1u);
        AmHdr h;
        AmEvnt ev;
        AmDecErr err;
        const auto &a = p.net.sent[0];
        ASSERT_EQ(amDecode(a.data(), a.size(), AM_UNI31, true, &h, &ev, &err), AM_DEC_OK);
        EXPECT_EQ(amKindToType(h.kind), c.answerType);
        EXPECT_EQ(h.callRef, 0x1234u);
        // The flag is set in the answer because it comes from the side that did not allocate the
        // call reference.
        EXPECT_EQ(h.crFlag, 1);
        EXPECT_EQ(ev.cause[0].value, c.cause);
        // Tested first, since the diagnostic byte is read next. It must name the element at fault.
        ASSERT_GE(ev.cause[0].diagLen, 1);
        EXPECT_EQ(ev.cause[0].diag[0], c.diag);
    }
}

TEST(Call, MessagesOutOfStateAndUnknownCallReferences)
{
    Pair p;
    // CONNECT for a call reference nobody knows: RELEASE COMPLETE 81.
    AmEvnt cn = mkEv(AM_CONNECT);
    U8 buf[64];
    AmHdr h{0x55, 0, AM_CONNECT, 0, 0};
    // The same encoded bytes are used twice, the second time with another message type.
    size_t n = amEncode(h, cn, AM_UNI31, buf, sizeof buf);
    p.net.sent.clear();
    amLinkRx(p.net.am, buf, n);
    ASSERT_EQ(p.net.sent.size(), 1u);
    AmHdr rh;
    AmEvnt ev;
    AmDecErr err;
    ASSERT_EQ(amDecode(p.net.sent[0].data(), p.net.sent[0].size(), AM_UNI31, true, &rh, &ev, &err), 0);
    EXPECT_EQ(rh.kind, AM_RELCMPLT);
    EXPECT_EQ(ev.cause[0].value, AM_CAUSE_INV_CREF);
    // An unknown message type: STATUS 97.
    buf[5] = 0x6F;
    p.net.sent.clear();
    // The type sits at byte 5, after the protocol discriminator, the length byte and three bytes
    // of call reference. The reference is still the unknown 0x55, so the expected STATUS shows
    // that the type is judged before the reference.
    amLinkRx(p.net.am, buf, n);
    ASSERT_EQ(p.net.sent.size(), 1u);
    ASSERT_EQ(amDecode(p.net.sent[0].data(), p.net.sent[0].size(), AM_UNI31, true, &rh, &ev, &err), 0);
    EXPECT_EQ(rh.kind, AM_STATUS);
    EXPECT_EQ(ev.cause[0].value, AM_CAUSE_MSG_UNKNOWN);
    // Short and truncated messages are dropped.
    const U8 shortMsg[] = {0x09, 0x03, 0, 0};
    // Four bytes end inside the call reference, so there is not even a message type to read.
    amLinkRx(p.net.am, shortMsg, sizeof shortMsg);
    // Here the header is complete, but it announces 50 bytes of contents and one follows.
    U8 trunc[] = {0x09, 0x03, 0, 0, 1, AM_MT_SETUP, 0x80, 0, 50, 0x5E};
    amLinkRx(p.net.am, trunc, sizeof trunc);
    // The counter covers just these two; the earlier messages were answered and don't count as
    // dropped.
    EXPECT_EQ(amLinkStats(p.net.am)->rxDropped, 2u);
}

} // namespace
