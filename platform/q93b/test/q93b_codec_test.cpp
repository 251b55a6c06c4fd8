// Encode/decode of every message and element, both directions, and the
// element checks of received messages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "q93b_pair.h"

namespace
{

// Every element filled in; each message keeps only those it carries.
AmEvnt full(U8 kind)
{
    // Values the round trip expects but which are not set here, such as 353207 in AM_TD_FPCR01 and
    // 9188 in AM_AAL_FCPCS, come from mkSetup, so a change there can fail that test.
    AmEvnt e = mkSetup(true, 99);
    e.kind = kind;
    e.aal.set(AM_AAL_SSCS, 0);
    e.trfc.set(AM_TD_FPCR0, 1000);
    e.trfc.set(AM_TD_FSCR0, 500);
    e.trfc.set(AM_TD_FMBS0, 32);
    e.trfc.set(AM_TD_TMOPT, 1);
    e.trfc.set(AM_TD_FMCR, 7);
    e.bbc.ttPres = 1;
    e.bbc.trafficType = 2;
    e.bbc.timingReq = 1;
    e.bbc.clipping = 1;
    e.bhi = {1, 1, 3, {1, 2, 3}};
    // The two entries fill different optional parts: the first has layer 2 with mode and window
    // plus the SNAP fields, the second layer 1 and a user layer 3 value. Between them they take
    // the codec through more of its branches than one entry could.
    AmBlli b{};
    b.pres = 1;
    b.l2Pres = 1;
    b.l2 = 6;
    b.l2ModePres = 1;
    b.l2Mode = 1;
    b.l2Q933Pres = 1;
    b.l2WinPres = 1;
    b.l2Win = 7;
    b.l3Pres = 1;
    b.l3 = 0x0B;
    b.ipiPres = 1;
    b.ipi = 0x80;
    b.snapPres = 1;
    b.oui[2] = 0;
    b.pid[1] = 7;
    e.blli[0] = b;
    AmBlli b2{};
    b2.pres = 1;
    b2.l1Pres = 1;
    b2.l1 = 5;
    b2.l3Pres = 1;
    b2.l3 = 0x10;
    b2.l3UserPres = 1;
    b2.l3User = 9;
    e.blli[1] = b2;
    e.cgPty = e.cdPty;
    e.cgPty.addr[19] = 1;
    e.cgPty.piPres = 1;
    e.cgPty.presInd = 1;
    e.cgPty.screenInd = 3;
    e.qos = {1, 1, 2};
    // The value has its top bit set, so the SETUP spot check also shows that all 16 bits survive.
    e.endPtRef = {1, 0, 0x8005};
    e.endPtSt = {1, AM_PS_ACTIVE};
    const U8 diag[] = {0x5E, 0x70};
    amSetCause(&e.cause[0], 100, diag, 2);
    e.cause[0].loc = 2;
    amSetCause(&e.cause[1], 47);
    e.callSt = {1, 10};
    e.rstInd = {1, 0};
    e.minTrfc.set(AM_TD_FPCR01, 100);
    e.minTrfc.set(AM_TD_BMCR, 5);
    e.abrSetup.set(AM_ABR_RTT, 1234);
    e.abrSetup.set(AM_ABR_FRIF, 11);
    // Four different octets, so a swapped or lost one changes the decoded value.
    e.abrAdd.set(AM_ABRA_FWD, 0x01020304);
    e.conScope = {1, 1, 2};
    e.extQos.lead = 1;
    e.extQos.set(AM_XQ_FACDV, 300);
    e.extQos.set(AM_XQ_BCLR, 8);
    e.e2eDly.set(AM_E2E_CUM, 20);
    e.e2eDly.set(AM_E2E_NETGEN, 0);
    return e;
}

// Encodes, decodes and encodes again, then compares the two octet strings. Comparing the events
// would not work, because full() sets elements that the message of kind k does not carry and the
// decoded event lacks them.
TEST(Codec, EveryMessageRoundTrips)
{
    for (U8 uni : {AM_UNI30, AM_UNI31, AM_UNI40}) {
        for (U8 k = 0; k < AM_NKINDS; k++) {
            SCOPED_TRACE(std::string(amKindName(k)) + " uni " + std::to_string(uni));
            AmEvnt e = full(k);
            if (uni == AM_UNI40) {
                e.bbc.ttPres = 0;
                e.bbc.atcPres = 1;
                e.bbc.atc = 10;
            }
            // The reference fits in 23 bits because the flag takes the top bit of its first octet:
            // flag 1 with 0x7ABCDE goes out as FA BC DE.
            AmHdr h{0x7ABCDE, 1, k, 0, 0};
            U8 a[1024], b[1024];
            size_t n = amEncode(h, e, uni, a, sizeof a);
            ASSERT_GT(n, 0u);
            AmHdr h2;
            AmEvnt d;
            AmDecErr err;
            ASSERT_EQ(amDecode(a, n, uni, true, &h2, &d, &err), AM_DEC_OK);
            // The return value only says that the message could be parsed; faults in single
            // elements are reported in err.verdict, so both are checked.
            EXPECT_EQ(err.verdict, AM_V_OK) << int(err.cause) << " diag " << int(err.diag[0]);
            EXPECT_EQ(h2.callRef, h.callRef);
            EXPECT_EQ(h2.crFlag, 1);
            EXPECT_EQ(h2.kind, k);
            size_t n2 = amEncode(h2, d, uni, b, sizeof b);
            ASSERT_EQ(n2, n);
            EXPECT_EQ(memcmp(a, b, n), 0);
            // An element the encoder leaves out both times, or a field coded wrongly in the same
            // way in both directions, would still give equal octets. These checks against the
            // values put in catch that.
            if (k == AM_SETUP) { // spot checks of decoded values
                EXPECT_EQ(d.trfc.val[AM_TD_FPCR01], 353207u);
                EXPECT_TRUE(d.trfc.has(AM_TD_BEST_EFFORT));
                EXPECT_EQ(d.aal.val[AM_AAL_FCPCS], 9188u);
                EXPECT_EQ(d.blli[0].ipi, 0x80);
                EXPECT_EQ(d.blli[0].pid[1], 7);
                EXPECT_EQ(d.blli[1].l3User, 9);
                EXPECT_EQ(d.cgPty.screenInd, 3);
                EXPECT_EQ(d.endPtRef.val, 0x8005);
                EXPECT_EQ(d.extQos.lead, 1);
                EXPECT_EQ(d.abrAdd.val[AM_ABRA_FWD], 0x01020304u);
                if (uni == AM_UNI40)
                    EXPECT_EQ(d.bbc.atc, 10);
                else
                    EXPECT_EQ(d.bbc.trafficType, 2);
            }
            if (k == AM_STATUS) {
                EXPECT_EQ(d.cause[0].diagLen, 2);
                EXPECT_EQ(d.cause[0].loc, 2);
                EXPECT_EQ(d.callSt.state, 10);
            }
        }
    }
}

TEST(Codec, WireLayoutOfARelease)
{
    AmEvnt e = mkEv(AM_RELEASE, 16);
    AmHdr h{0x000102, 1, AM_RELEASE, 0, 0};
    U8 b[64];
    size_t n = amEncode(h, e, AM_UNI31, b, sizeof b);
    // Flag 1 and reference 0x000102 give 80 01 02. The length 00 06 counts only what follows the
    // nine header octets: four octets of element header and two of content, 15 in all. The last
    // octet is cause 16 with the top bit set, 0x90.
    const std::vector<U8> want = {0x09, 0x03, 0x80, 0x01, 0x02, 0x4D, 0x80, 0x00,
                                  0x06, 0x08, 0x80, 0x00, 0x02, 0x80, 0x90};
    EXPECT_EQ(std::vector<U8>(b, b + n), want);
}

TEST(Codec, ElementChecks)
{
    // Builds a valid SETUP, lets the case edit its octets and then repairs the message length. The
    // edits are plain function pointers, so their lambdas cannot capture anything.
    auto setupWith = [](void (*f)(std::vector<U8> &)) {
        AmEvnt s = mkSetup(false, 33);
        U8 buf[512];
        AmHdr h{1, 0, AM_SETUP, 0, 0};
        size_t n = amEncode(h, s, AM_UNI31, buf, sizeof buf);
        std::vector<U8> m(buf, buf + n);
        f(m);
        // The length field excludes the nine header octets. Without this step an edit that adds
        // five octets would leave the old length in place, and the case would no longer test just
        // its element.
        size_t ml = m.size() - 9;
        m[7] = U8(ml >> 8);
        m[8] = U8(ml);
        return m;
    };
    struct Case {
        const char *name;
        void (*edit)(std::vector<U8> &);
        // cause and diag are compared only when verdict is non-zero.
        U8 verdict, cause, diag;
    };
    const Case cases[] = {
        {"clean", [](std::vector<U8> &) {}, AM_V_OK, 0, 0},
        {"called party not 20 octets",
         [](std::vector<U8> &m) {
             // Each element has a four-octet header with its length in the last two, so the walk
             // steps by 4 + l. The edit shortens the length by one and removes the first content
             // octet, which keeps the following elements aligned.
             for (size_t i = 9; i + 4 < m.size();) {
                 size_t l = size_t(m[i + 2]) << 8 | m[i + 3];
                 if (m[i] == AM_IE_CDPTY) {
                     m[i + 3]--;
                     m.erase(m.begin() + long(i + 4));
                     break;
                 }
                 i += 4 + l;
             }
         },
         AM_V_MANDATORY, 100, AM_IE_CDPTY},
        {"endpoint state in a SETUP",
         [](std::vector<U8> &m) {
             m.insert(m.end(), {0x55, 0x80, 0, 1, 10});
         },
         AM_V_STATUS, 99, 0x55},
        {"restart indicator class 5 in a SETUP is foreign",
         [](std::vector<U8> &m) {
             m.insert(m.end(), {0x79, 0x80, 0, 1, 0x85});
         },
         AM_V_STATUS, 99, 0x79},
        {"bad AAL sub-field, flagged discard",
         [](std::vector<U8> &m) {
             m.insert(m.end(), {0x58, 0x91, 0, 2, 5, 0x99});
         },
         AM_V_OK, 0, 0},
        {"repeated element ignored",
         [](std::vector<U8> &m) {
             m.insert(m.end(), {0x5C, 0xE0, 0, 2, 1, 1});
         },
         AM_V_OK, 0, 0},
        {"subaddress recognised",
         [](std::vector<U8> &m) {
             m.insert(m.end(), {0x71, 0x80, 0, 2, 0x80, 1});
         },
         AM_V_OK, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<U8> m = setupWith(c.edit);
        AmHdr h;
        AmEvnt d;
        AmDecErr err;
        // Element faults still decode as AM_DEC_OK, even a bad mandatory element; only header
        // faults give AM_DEC_DROP.
        ASSERT_EQ(amDecode(m.data(), m.size(), AM_UNI31, true, &h, &d, &err), AM_DEC_OK);
        EXPECT_EQ(err.verdict, c.verdict);
        if (c.verdict) {
            EXPECT_EQ(err.cause, c.cause);
            EXPECT_EQ(err.diag[0], c.diag);
        }
    }
}

// One SETUP without QoS is decoded three times from the same octets, so only the variant and
// direction arguments can change the verdict.
TEST(Codec, DirectionAndVariantChangeWhatIsMandatory)
{
    AmEvnt s = mkSetup();
    s.qos.pres = 0;
    U8 buf[512];
    AmHdr h{1, 0, AM_SETUP, 0, 0};
    size_t n = amEncode(h, s, AM_UNI31, buf, sizeof buf);
    AmHdr h2;
    AmEvnt d;
    AmDecErr err;
    amDecode(buf, n, AM_UNI31, false, &h2, &d, &err);
    EXPECT_EQ(err.verdict, AM_V_MANDATORY);
    EXPECT_EQ(err.diag[0], AM_IE_QOS);
    amDecode(buf, n, AM_UNI40, false, &h2, &d, &err);
    EXPECT_EQ(err.verdict, AM_V_OK);
    amDecode(buf, n, AM_UNI40, true, &h2, &d, &err); // toward the user it must name the VC
    EXPECT_EQ(err.verdict, AM_V_MANDATORY);
    EXPECT_EQ(err.diag[0], AM_IE_CONID);
}

TEST(Codec, HeaderFaultsDropTheMessage)
{
    AmEvnt e = mkEv(AM_CONNACK);
    AmHdr h{5, 0, AM_CONNACK, 0, 0};
    U8 b[32];
    size_t n = amEncode(h, e, AM_UNI31, b, sizeof b);
    AmHdr h2;
    AmEvnt d;
    AmDecErr err;
    for (int f = 0; f < 3; f++) {
        U8 m[32];
        // A fresh copy for each pass, so that each message has exactly one fault.
        memcpy(m, b, n);
        size_t len = n;
        if (f == 0)
            m[0] = 0x08; // protocol discriminator
        if (f == 1)
            m[1] = 2; // call reference length
        if (f == 2)
            m[8] = 4; // length beyond the buffer
        EXPECT_EQ(amDecode(m, len, AM_UNI31, true, &h2, &d, &err), AM_DEC_DROP) << f;
    }
    AmHdr hs{5, 0, AM_SETUP, 0, 0};
    // The encoder returns 0 when the message does not fit, which is why the round trip asserts a
    // length above 0.
    EXPECT_EQ(amEncode(hs, full(AM_SETUP), AM_UNI31, b, sizeof b), 0u); // too small a buffer
}

} // namespace
