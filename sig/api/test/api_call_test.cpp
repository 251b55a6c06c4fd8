// The call API over the daemon's UNI layer against a network side on a
// signalling AAL pair, in virtual time: the generic user binds, places a
// call that the network answers and then clears, and refusals get a cause.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api_fixture.h"

static std::vector<ApiMsg> gInd;
static S16 capture(U32 len, U32, const void *body)
{
    ApiMsg m = {};
    memcpy(&m, body, len < sizeof m ? len : sizeof m);
    gInd.push_back(m);
    return ROK;
}

class ApiCall : public ::testing::Test
{
protected:
    std::unique_ptr<Pair> p;
    U16 sap = 0;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ApiLayerUp(p, capture));
        gInd.clear();
        SapMgmnt s = {};
        s.cmd = API_SAP_MGMNT;
        s.drv_type = API_DRV_GENERIC;
        s.adapter24 = 7;
        ASSERT_EQ(APISapMgmnt(reinterpret_cast<U8 *>(&s), sizeof s), 0);
        ASSERT_EQ(gInd.size(), 1u);
        SapMgmnt ans;
        memcpy(&ans, &gInd[0], sizeof ans);
        EXPECT_EQ(ans.status, 0);
        sap = ans.sap_id;
        EXPECT_EQ(sap, 32);
        gInd.clear();
    }
    void TearDown() override
    {
        p.reset();
        amShutdown();
        amRegUiPrims(nullptr);
        ApiReqReInit();
        ApiWrtMsg = WrtMsg;
    }
    /* the generic user places a call the network connects on vci; returns the network's conInd */
    const Up *placeConnected(U32 suId, U16 vci)
    {
        ApiMsg m = conReq(suId);
        EXPECT_EQ(APIConnReq(reinterpret_cast<U8 *>(&m), sizeof m), 0);
        p->flush();
        const Up *ci = p->net.last("conInd");
        if (!ci)
            return nullptr;
        AmEvnt cn;
        amInitEvnt(&cn, AM_CONNECT);
        cn.conId = {1, 1, 0, 0, vci};
        EXPECT_EQ(amConRsp(p->net.am, ci->callId, 0, &cn), 0);
        p->flush();
        return ci;
    }
    ApiMsg conReq(U32 suId)
    {
        ApiMsg m = {};
        m.cmd = API_CONN_REQ;
        m.suId = suId;
        m.sapId = sap;
        ApiConReq &b = m.u.conReq;
        b.trfc.flagsA = 9;
        b.trfc.flagsB = 0x0C;
        b.trfc.fpcr01 = b.trfc.bpcr01 = 353207;
        b.bbc = {7, 0x10, 0x80, 0x80, 0};
        b.qos = {3, 0, 0, 0};
        AmEvnt s = mkSetup();
        b.cdPty = {1, 2, 0, 0, {}, 20};
        memcpy(b.cdPty.addr, s.cdPty.addr, 20);
        b.cgPty = b.cdPty;
        b.cgPty.addr[19] = 1;
        b.aal = {6, 0, 0, 0, 9188, 9188};
        return m;
    }
};

U8 dbAnLiAmt, dbAmUiAmt;
U32 LnkGetUni(U8) { return 1; }
U16 LnkGetApiType(U8) { return 2; }
U32 LnkGetCellRate(U8) { return 353207; }

/* The TSAP table of a 2-link daemon: 42 entries, 0-31 taken only by
 * number, searching allocations from 32 until the table is full; the
 * indication users' table holds three and refuses a fourth until the
 * request index is reset. */
TEST(ApiTsaps, TableOfTwoLinksAndTheUsersTable)
{
    SysReInit();
    ASSERT_EQ(SysServInit(), ROK);
    MsgReInit();
    ApiReqReInit();
    ASSERT_EQ(AtmSigApiInit(2), 0);
    EXPECT_EQ(TotalTSaps, 42);
    for (U16 want = 32; want < 42; want++) {
        U16 idx = 0;
        ASSERT_NE(AllocTSap(&idx), nullptr);
        EXPECT_EQ(idx, want);
    }
    U16 idx = 0;
    EXPECT_EQ(AllocTSap(&idx), nullptr) << "the eleventh";
    idx = 5;
    ASSERT_NE(AllocTSap(&idx), nullptr);
    EXPECT_EXIT(
        {
            U16 again = 5;
            AllocTSap(&again);
        },
        testing::ExitedWithCode(31068 & 0xFF), "");
    EXPECT_EXIT(
        {
            U16 user = 33;
            AllocTSap(&user);
        },
        testing::ExitedWithCode(31068 & 0xFF), "");
    EXPECT_EXIT(GetSap(42), testing::ExitedWithCode(31046 & 0xFF), "");
    FreeTSap(35);
    EXPECT_EQ(GetSap(35), nullptr) << "released";

    ApiReqReInit();
    static const ApiCallBackBlk blk = {};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(AtmSigIndReg(&blk), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AtmSigIndReg(&blk), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AtmSigIndReg: No MORE ELEMENTS\n");
    ApiReqReInit();
    EXPECT_EQ(AtmSigIndReg(&blk), 0) << "from slot 0 again";
    ApiReqReInit();
    FreeApplElemQue();
    FreeApiElemQue();
    SysReInit();
}

TEST_F(ApiCall, OwnCallConfirmedWithItsVciAndClearedByTheNetwork)
{
    const Up *ci = placeConnected(0x11, 140);
    ASSERT_NE(ci, nullptr);
    ASSERT_FALSE(gInd.empty());
    EXPECT_EQ(gInd.back().cmd, U32(API_CON_CFM));
    EXPECT_EQ(gInd.back().suId, 0x11u);
    EXPECT_EQ(gInd.back().sapId, 7u);
    EXPECT_EQ(gInd.back().u.conCfm.conId.vci, 140);
    U32 spId = gInd.back().spId;
    EXPECT_NE(spId, 0u);
    AmEvnt rel;
    amInitEvnt(&rel, AM_RELEASE);
    amSetCause(&rel.cause[0], 16);
    ASSERT_EQ(amRelReq(p->net.am, ci->callId, &rel), 0);
    p->run(3);
    EXPECT_EQ(gInd.back().cmd, U32(API_REL_IND));
    EXPECT_EQ(gInd.back().suId, 0x11u);
    EXPECT_EQ(gInd.back().u.rel.cause.value, 16);
    EXPECT_EQ(gInd.back().vci, 140);
    EXPECT_EQ(apiInstInUseCount(), 0u);
}

TEST_F(ApiCall, RefusedCallGetsTheCauseAndAStaleCauseNeverLeaks)
{
    // the layer refuses at once (SAP 33 is not bound in the layer)
    TSapRec *r = nullptr;
    U16 id = 0;
    r = AllocTSap(&id);
    ASSERT_NE(r, nullptr);
    r->ownerRef = 9;
    r->apiUser = 2;
    ApiMsg m = conReq(0x22);
    m.sapId = id;
    EXPECT_EQ(APIConnReq(reinterpret_cast<U8 *>(&m), sizeof m), 1);
    ASSERT_FALSE(gInd.empty());
    EXPECT_EQ(gInd.back().cmd, U32(API_REL_IND));
    EXPECT_EQ(gInd.back().suId, 0x22u);
    EXPECT_EQ(gInd.back().u.rel.cause.flags & 1, 1);
    EXPECT_NE(gInd.back().u.rel.cause.value, 0);
    EXPECT_EQ(apiInstInUseCount(), 0u);
    // the next call on the good SAP succeeds with no cause carried over
    gInd.clear();
    ApiMsg ok = conReq(0x23);
    EXPECT_EQ(APIConnReq(reinterpret_cast<U8 *>(&ok), sizeof ok), 0);
    EXPECT_TRUE(gInd.empty());
}

// A connect request naming a SAP the call API does not hold (the module's,
// before it is bound again after a restart; or out of the table) is answered
// with a release carrying cause 41, and the daemon goes on.
TEST_F(ApiCall, ConnectRequestOnUndefinedSapIsRefusedWithCause41)
{
    for (U32 s : {33u, 4000u}) {
        gInd.clear();
        ApiMsg m = conReq(0x30 + s);
        m.sapId = s;
        EXPECT_EQ(APIConnReq(reinterpret_cast<U8 *>(&m), sizeof m), 1) << s;
        ASSERT_EQ(gInd.size(), 1u) << s;
        EXPECT_EQ(gInd[0].cmd, U32(API_REL_IND));
        EXPECT_EQ(gInd[0].suId, 0x30 + s);
        EXPECT_EQ(gInd[0].u.rel.cause.value, 41);
        EXPECT_EQ(apiInstInUseCount(), 0u);
    }
    ApiMsg ok = conReq(0x40);
    EXPECT_EQ(APIConnReq(reinterpret_cast<U8 *>(&ok), sizeof ok), 0);
}

// Call statistics: the calls of the link that have a VCI, newest first,
// paged by RowM and NRow, each with the accounting of its connection.
TEST_F(ApiCall, CallStatisticsRowsArePagedNewestFirst)
{
    for (U32 i = 0; i < 5; i++)
        ASSERT_NE(placeConnected(0x50 + i, U16(140 + i)), nullptr);
    ApiMsg one = conReq(0);
    const struct {
        U16 rowM, nRow, wantN, wantRowM, firstVci;
    } cases[] = {{3, 2, 2, 5, 141}, {0, 2, 2, 2, 144}, {4, 5, 1, 5, 140}, {5, 3, 0, 5, 0}, {0, 0, 0, 0, 0}};
    for (const auto &c : cases) {
        sigCallStats_s rows[8];
        memset(rows, 0xEE, sizeof rows);
        U16 rowM = c.rowM, n = c.nRow;
        EXPECT_EQ(GetSigCallStats(0, rows, &rowM, &n), ROK);
        EXPECT_EQ(n, c.wantN) << c.rowM << "/" << c.nRow;
        EXPECT_EQ(rowM, c.wantRowM) << c.rowM << "/" << c.nRow;
        for (U16 i = 0; i < n; i++) {
            EXPECT_EQ(rows[i].vci, c.firstVci - i);
            EXPECT_EQ(rows[i].vpi, 0);
            EXPECT_EQ(rows[i].srcLen, 20);
            EXPECT_EQ(memcmp(rows[i].src, one.u.conReq.cgPty.addr, 20), 0);
            EXPECT_EQ(rows[i].dstLen, 20);
            EXPECT_EQ(memcmp(rows[i].dst, one.u.conReq.cdPty.addr, 20), 0);
        }
        EXPECT_EQ(rows[n].vci, 0xEEEE) << "nothing written past the rows";
    }
    U16 rowM = 0, n = 4;
    sigCallStats_s rows[4];
    EXPECT_EQ(GetSigCallStats(1, rows, &rowM, &n), ROK);
    EXPECT_EQ(n, 0) << "another link's calls are not listed";
}

// The call API's memory is its pool apiPool: the pool is in the memory
// statistics with a bucket per record size, and the endpoint entries of the
// calls are taken from it as calls are made and given back as they end.
TEST_F(ApiCall, MemoryStatisticsShowTheCallApiPoolAsCallsAreMade)
{
    auto endpoints = [] {
        sigHeapStatus_s rows[64];
        U16 rowM = 0, n = 64;
        EXPECT_EQ(GetSigHeapStatus(U8(apiPool), rows, &rowM, &n), ROK);
        for (U16 i = 0; i < n; i++)
            if (rows[i].bufSize == sizeof(ApplEndPt))
                return int(rows[i].inUse);
        return -1;
    };
    sigMemStatus_s m0, m1;
    GetSigMemStatus(&m0);
    EXPECT_GE(m0.poolsInUse, 1);
    EXPECT_LT(apiPool, m0.poolsInUse);
    int ep0 = endpoints();
    for (U32 i = 0; i < 3; i++) {
        ApiMsg m = conReq(0x60 + i);
        ASSERT_EQ(APIConnReq(reinterpret_cast<U8 *>(&m), sizeof m), 0);
    }
    GetSigMemStatus(&m1);
    EXPECT_EQ(endpoints(), (ep0 < 0 ? 0 : ep0) + 6) << "two entries a call: the API's and the user's";
    EXPECT_EQ(m1.heapBytes, m0.heapBytes + 6 * sizeof(ApplEndPt));
    for (U32 i = 0; i < 3; i++) {
        ApiMsg rel = {};
        rel.cmd = API_CONN_REL;
        rel.suId = 0x60 + i;
        rel.u.rel.cause = {5, 16, 0, 0, {}};
        ASSERT_EQ(APIConnRel(reinterpret_cast<U8 *>(&rel), API_REL_MSG_SIZE), 0);
    }
    EXPECT_EQ(endpoints(), ep0 < 0 ? 0 : ep0);
    GetSigMemStatus(&m1);
    EXPECT_EQ(m1.heapBytes, m0.heapBytes);
}

// The API traces (-D a): those of the Parts' "%s" formats open with the time
// stamp and carry their fields: the called address after AtmConSetup's
// "addr:", the calling one after " CgPty:", the confirm's, the incoming
// call's "CdPty:", the answer's and the restart's.
TEST_F(ApiCall, ApiTracesCarryTheTimeStampAndTheirFields)
{
    dbAnLiAmt = 1;
    testing::internal::CaptureStdout();
    ASSERT_NE(placeConnected(0x80, 150), nullptr);
    ApiMsg m = conReq(0x80);

    SapRoutMgmnt r = {};
    U32 c40 = API_SAP_ROUT_MGMNT;
    memcpy(r.hdr, &c40, 4);
    r.sap_id = sap;
    memcpy(r.addr_rec, &m.u.conReq.cdPty, sizeof m.u.conReq.cdPty);
    r.kind80 = 2;
    ASSERT_EQ(APISapRoutMgmnt(reinterpret_cast<U8 *>(&r), sizeof r), 0);
    AmEvnt s = mkSetup(false, 160);
    U32 id = 0;
    gInd.clear();
    ASSERT_EQ(amConReq(p->net.am, 0x78, &s, &id), 0);
    p->run(2);
    ASSERT_FALSE(gInd.empty());
    ASSERT_EQ(gInd.back().cmd, U32(API_CON_IND));
    ApiMsg rsp = {};
    rsp.cmd = API_CON_RSP;
    rsp.suId = 0x90;
    rsp.spId = gInd.back().spId;
    ASSERT_EQ(APIConRsp(reinterpret_cast<U8 *>(&rsp), API_CONRSP_MSG_SIZE), 0);
    p->flush();
    ASSERT_EQ(amRestartReq(p->net.am), 0);
    p->run(3);
    dbAnLiAmt = 0;
    std::string out = testing::internal::GetCapturedStdout();
    const char *ts = "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9]+ [0-9]+/[0-9]+/[0-9]+ ";
    for (std::string want :
         {std::string(ts) + "AtmConSetup: link: 0, userSuInstId: 0x[0-9a-f]+, addr: \n.*47", std::string(" CgPty:.*47"),
          std::string(ts) + "AtmConCfm: link: 0, vci: 150\n", std::string(ts) + "AtmConInd: link: 0\n CdPty: .*47",
          std::string(" CgPty: "), std::string(ts) + "AtmConRsp: link: 0, vci: 160\n",
          std::string(ts) + "AnLiAmtRstInd \\(lnkNmb=0, reason=[0-9]+\\)\n"})
        EXPECT_TRUE(testing::internal::RE::PartialMatch(out, testing::internal::RE(want))) << want << "\n" << out;
}

TEST_F(ApiCall, ReleaseWithSpIdZeroMatchesTheLinkToo)
{
    ApiMsg m = conReq(0x33);
    ASSERT_EQ(APIConnReq(reinterpret_cast<U8 *>(&m), sizeof m), 0);
    ApiMsg rel = {};
    rel.cmd = API_CONN_REL;
    rel.suId = 0x33;
    rel.link = 1; // another adapter's release never finds this call
    rel.u.rel.cause = {5, 16, 0, 0, {}};
    EXPECT_EQ(APIConnRel(reinterpret_cast<U8 *>(&rel), API_REL_MSG_SIZE), 1);
    EXPECT_EQ(apiInstInUseCount(), 1u);
    rel.link = 0;
    EXPECT_EQ(APIConnRel(reinterpret_cast<U8 *>(&rel), API_REL_MSG_SIZE), 0);
    EXPECT_EQ(apiInstInUseCount(), 0u);
}
