// Element conversion of the call API, both directions, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>

#include "callapi.h"

// Calls the record-to-element converters and the address and cause helpers directly, with no layer
// or network side brought up. The tests fill an API record, convert it and compare the return
// code, the cause or the element fields; several convert the result back to show what survives the
// round trip. A refusal gives API_BADIE, and where a cause is checked its first diagnostic byte
// tells which element was at fault, for example 0x59 for the traffic descriptor. Where the UNI
// version matters it is passed as an argument, so one test can compare versions.
U8 dbAnLiAmt, dbAmUiAmt;
static U32 gUni = 1;
U32 LnkGetUni(U8) { return gUni; }
U16 LnkGetApiType(U8) { return 2; }
U32 LnkGetCellRate(U8) { return 353207; }

TEST(ApiIe, TrafficDescriptorOutgoing)
{
    // Columns: flagsA, flagsB, expected return, expected diagnostic byte, and the AM_TD_ numbers
    // expected in the mask. Neighbouring rows isolate one bit: flagsA 0x01 fails with flagsB 0x01
    // and passes with 0x05, and 0x08 fails with 0x04 and passes with 0x0C.
    struct {
        U8 a, b;
        S16 rc;
        U8 diag;
        std::vector<int> sent;
    } cases[] = {
        {0x01, 0x01, API_BADIE, 0x59, {}},
        {0x01, 0x05, 0, 0, {AM_TD_FPCR01, AM_TD_FPCR0}},
        {0x08, 0x04, API_BADIE, 0x59, {}},
        {0x08, 0x0C, 0, 0, {AM_TD_BEST_EFFORT}},
        {0x09, 0x0C, 0, 0, {AM_TD_FPCR01, AM_TD_BPCR01, AM_TD_BEST_EFFORT}},
        {0x13, 0x10, 0, 0, {AM_TD_FPCR01, AM_TD_FSCR0, AM_TD_FMBS0, AM_TD_TMOPT}} /* b4 missing: fails */,
        {0xC1, 0x04, 0, 0, {AM_TD_FPCR01, AM_TD_FMCR, AM_TD_BMCR}},
    };
    cases[5].b = 0x14;
    for (auto &c : cases) {
        ApiTrfc t = {};
        t.flagsA = c.a;
        t.flagsB = c.b;
        AmSubIe ie = {};
        ApiCause cause = {};
        EXPECT_EQ(apiTrfcToSigTrfc(&ie, &t, &cause), c.rc) << int(c.a) << "/" << int(c.b);
        if (c.rc) {
            EXPECT_EQ(cause.value, 100);
            EXPECT_EQ(cause.diag[0], c.diag);
            continue;
        }
        U32 want = 0;
        // The whole mask is compared, so an element sent without being asked for fails the case
        // just as a missing one does.
        for (int i : c.sent)
            want |= 1u << i;
        EXPECT_EQ(ie.mask, want) << int(c.a) << "/" << int(c.b);
    }
}

TEST(ApiIe, BearerHighAndLowLayerChecks)
{
    ApiCause c = {};
    AmBBrCap bc = {};
    ApiBBrCap r = {0x01, 0x10, 0, 0, 0};
    EXPECT_EQ(apiBBrCapToSigBBrCap(&bc, &r, &c), API_BADIE);
    EXPECT_EQ(c.diag[0], 0x5E);
    r = {0x0F, 0x10, 0x21, 0x80, 10};
    ASSERT_EQ(apiBBrCapToSigBBrCap(&bc, &r, &c), 0);
    EXPECT_EQ(bc.trafficType, 2);
    EXPECT_EQ(bc.timingReq, 1);
    EXPECT_EQ(bc.atc, 10);
    ApiBBrCap back = {};
    sigBBrCapToApiBBrCap(&back, &bc);
    // 0x21 holds traffic type 2 as 0x20 and timing requirement 1 as 0x01. The way back also sets
    // bit 0x80, so the byte does not return unchanged.
    EXPECT_EQ(back.ttTiming, 0xA1);
    EXPECT_EQ(back.upcc, 0x80);

    struct {
        U8 type, len;
        S16 rc;
    } bh[] = {{2, 0, API_BADIE}, {1, 9, API_BADIE}, {1, 0, 0}, {3, 8, 0}};
    for (auto &x : bh) {
        ApiBhi b = {1, x.type, x.len, 0, {}};
        AmBhi ie = {};
        EXPECT_EQ(apiBhiToUniBhi(&ie, &b, &c), x.rc) << int(x.type) << "/" << int(x.len);
        if (!x.rc)
            EXPECT_EQ(ie.len, x.len);
    }

    ApiBlli l = {};
    l.flags = 0x0006;
    l.l2 = 6;
    AmBlli ie = {};
    EXPECT_EQ(apiBlliToUniBlli(&ie, &l, &c), API_BADIE);
    EXPECT_EQ(c.diag[0], 0x5F);
    // Only the layer 2 value changes between the two calls, so the refusal was due to the 6 and
    // not to the flags.
    l.l2 = 0x0C;
    ASSERT_EQ(apiBlliToUniBlli(&ie, &l, &c), 0);
    EXPECT_TRUE(ie.l2Pres);
    EXPECT_FALSE(ie.l2ModePres);
    // the LAN Emulation encoding survives the round trip, OUI as a number
    ApiBlli lane = {};
    lane.flags = BLLI_LANE_FLAGS;
    lane.l3 = 0x0B;
    lane.ipi = 0x80;
    lane.oui = LANEM_OUI;
    lane.pid = 2;
    ASSERT_EQ(apiBlliToUniBlli(&ie, &lane, &c), 0);
    // The OUI number is split into octets, 0xA0 second and 0x3E third; the way back must join them
    // in the same order to give LANEM_OUI again.
    EXPECT_EQ(ie.oui[1], 0xA0);
    EXPECT_EQ(ie.oui[2], 0x3E);
    ApiBlli in = {};
    uniBlliToApiBlli(&in, &ie);
    EXPECT_EQ(in.flags, BLLI_LANE_FLAGS);
    EXPECT_EQ(in.oui, U32(LANEM_OUI));
    EXPECT_EQ(in.pid, 2);
}

TEST(ApiIe, EndpointReferenceAndAalByUniVersion)
{
    // For versions 1 and 2 the record's flag becomes bit 15 of the value, 5 | 0x8000 = 0x8005;
    // version 0 sends the 5 alone.
    struct {
        U32 uni;
        U16 wire;
    } out[] = {{1, 0x8005}, {0, 5}, {2, 0x8005}};
    for (auto &x : out) {
        ApiEndPt r = {1, 1, 5};
        AmEndPtRef ie = {};
        apiEndPtToUniEndPt(&ie, &r, x.uni);
        EXPECT_EQ(ie.val, x.wire) << x.uni;
    }
    AmEndPtRef ie = {1, 0, 0x8005};
    ApiEndPt r = {};
    uniEndPtToApiEndPt(&r, &ie, 2);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(r.flag, 1);
    // Cleared so that the flag and value of the version 2 reading cannot pass for results of
    // version 0, which takes 0x8005 as a plain number.
    r = {};
    uniEndPtToApiEndPt(&r, &ie, 0);
    EXPECT_EQ(r.val, 0x8005);
    EXPECT_EQ(r.flag, 0);

    // One element, two versions: the cause value depends on the version, while the diagnostic byte
    // stays 0x58.
    struct {
        U32 uni;
        U8 cause;
    } aal[] = {{2, 78}, {0, 93}};
    for (auto &x : aal) {
        AmSubIe a = {};
        a.pres = 1;
        a.lead = 1;
        ApiAal rec = {};
        ApiCause c = {};
        EXPECT_EQ(uniAalToApiAal(&rec, &a, x.uni, &c), API_BADIE);
        EXPECT_EQ(c.value, x.cause);
        EXPECT_EQ(c.diag[0], 0x58);
    }
    // the mode travels on UNI 3.0 only
    ApiAal rec = {0x0F, 0, 0, 1, 9188, 9188};
    AmSubIe a = {};
    apiAalToUniAal(&a, &rec, 1);
    EXPECT_FALSE(a.has(AM_AAL_MODE));
    apiAalToUniAal(&a, &rec, 0);
    EXPECT_TRUE(a.has(AM_AAL_MODE));
    ApiAal back = {};
    ApiCause c = {};
    ASSERT_EQ(uniAalToApiAal(&back, &a, 0, &c), 0);
    EXPECT_EQ(back.flags, 0x0F);
    EXPECT_EQ(back.fwdSdu, 9188);
}

TEST(ApiIe, ScopeCauseAndAddresses)
{
    AmConScope s = {};
    // A 16 in the third field and a 2 in the second are each refused under their own flag; 1 and 1
    // with both flags pass.
    ApiConnScopeSel r = {0x01, 0, 16, 0};
    EXPECT_EQ(apiToUniConnScopeSel(&s, &r), API_BADIE);
    r = {0x02, 2, 0, 0};
    EXPECT_EQ(apiToUniConnScopeSel(&s, &r), API_BADIE);
    r = {0x03, 1, 1, 0};
    ASSERT_EQ(apiToUniConnScopeSel(&s, &r), 0);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.val, 1);

    ApiCause c = {};
    U8 d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight diagnostic bytes are offered but six are kept, and these six must survive both cause
    // conversions.
    CodeErrCause(&c, 100, 8, d);
    EXPECT_EQ(c.flags, 7);
    EXPECT_EQ(c.diagLen, 6);
    AmCause w = {};
    apiCauseToSigCause(&w, &c);
    EXPECT_EQ(w.value, 100);
    EXPECT_EQ(w.diagLen, 6);
    ApiCause back = {};
    sigCauseToApiCause(&back, &w);
    EXPECT_EQ(back.flags, 7);
    EXPECT_EQ(memcmp(back.diag, d, 6), 0);

    U8 grp[20] = {0xC5, 1, 2};
    ApiPtyAddr a = {};
    // The last argument decides the outcome for the same 20 octets: with 1 the address is marked
    // present but has length 0, with 2 all 20 octets are taken.
    StrAddrToApiAddr(grp, &a, 20, 1);
    EXPECT_EQ(a.flags & 1, 1);
    EXPECT_EQ(a.len, 0);
    StrAddrToApiAddr(grp, &a, 20, 2);
    EXPECT_EQ(a.len, 20);
    EXPECT_EQ(a.plan, 2);

    ApiPtyAddr x = {1, 2, 0, 0, {0x47}, 20}, y = x;
    y.addr[19] = 9;
    // Both matchers return 0 for a match, as memcmp does. The addresses differ only in octet 19,
    // which is outside the network prefix.
    EXPECT_EQ(mtchNetPrefix(&x, &y), 0);
    EXPECT_EQ(mtchAddr(&x, &y), 1);
    EXPECT_EQ(mtchAddr(&x, &x), 0);
}
