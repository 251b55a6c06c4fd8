// SSCOP PDU encoding and decoding: every PDU of both variants round-trips,
// and malformed PDUs are refused before their trailer is trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sscop_pdu.h"

namespace
{

// Exercises the encoder and decoder on their own, without a link or timers. The round trip fills
// every field of one SscopPdu, lets the encoder pick those that the type has, and compares what
// the decoder returns. The remaining tests feed bytes written by hand, in which the last four-byte
// word is the trailer and its first byte holds the pad length and the PDU type. This helper
// encodes into a roomy buffer and trims it to the length the encoder reports.
std::vector<uint8_t> enc(const SscopPdu &p, const uint32_t *list = nullptr)
{
    std::vector<uint8_t> b(8192);
    size_t n = sscop_encode(p, list, b.data(), b.size());
    b.resize(n);
    return b;
}

TEST(SscopPdu, EveryTypeRoundTrips)
{
    const uint8_t uu[] = {'h', 'e', 'l', 'l', 'o'};
    struct Case {
        uint8_t type;
        uint8_t variant;
        // The full encoded length. The five information bytes are padded to 8, so an SD takes 8 +
        // 4 = 12 bytes, and a BGN takes 16 with one more word before its trailer. A STAT has three
        // list words and three fixed ones.
        size_t len;
    };
    const Case cases[] = {
        {SSCOP_BGN, 1, 16}, {SSCOP_BGAK, 1, 16},      {SSCOP_BGREJ, 1, 16}, {SSCOP_END, 1, 16}, {SSCOP_ENDAK, 1, 8},
        {SSCOP_RS, 1, 16},  {SSCOP_RSAK, 1, 8},       {SSCOP_ER, 1, 8},     {SSCOP_ERAK, 1, 8}, {SSCOP_SD, 1, 12},
        {SSCOP_POLL, 1, 8}, {SSCOP_STAT, 1, 12 + 12}, {SSCOP_USTAT, 1, 16}, {SSCOP_UD, 1, 12},  {SSCOP_MD, 1, 12},
        {SSCOP_BGN, 0, 16}, {SSCOP_SD, 0, 12},        {SSCOP_STAT, 0, 24},  {SSCOP_POLL, 0, 8},
    };
    // The last element has all 24 bits set, so a value cut short on the way would show.
    const uint32_t list[3] = {5, 9, 0xFFFFFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(sscop_pdu_name(c.type, 1));
        SscopPdu p;
        p.type = c.type;
        // The numeric fields all differ, so two fields swapped in the encoding cannot pass
        // unnoticed.
        p.nsq = 0xA5;
        p.nmr = 0x123456;
        p.ns = 0xABCDEF;
        p.nps = 0x010203;
        p.nr = 0x000777;
        p.s = 1;
        p.info = uu;
        p.infoLen = sizeof uu;
        // A USTAT holds exactly two list elements, so only 5 and 9 are encoded for it, which its
        // length of 16 confirms.
        p.nlist = 3;
        auto b = enc(p, list);
        ASSERT_EQ(b.size(), c.len);
        SscopPdu d;
        ASSERT_EQ(sscop_decode(b.data(), b.size(), c.variant, &d), 0);
        EXPECT_EQ(d.type, c.type);
        switch (c.type) {
        case SSCOP_BGN:
        case SSCOP_RS:
        case SSCOP_ER:
            EXPECT_EQ(d.nmr, 0x123456u);
            EXPECT_EQ(d.nsq, c.variant ? 0xA5u : 0u); // UNI 3.0 has no N(SQ)
            break;
        case SSCOP_BGAK:
        case SSCOP_RSAK:
        case SSCOP_ERAK:
            EXPECT_EQ(d.nmr, 0x123456u);
            break;
        case SSCOP_SD:
            EXPECT_EQ(d.ns, 0xABCDEFu);
            break;
        case SSCOP_POLL:
            EXPECT_EQ(d.ns, 0xABCDEFu);
            EXPECT_EQ(d.nps, 0x010203u);
            break;
        case SSCOP_END:
            EXPECT_EQ(d.s, 1);
            break;
        case SSCOP_STAT:
            EXPECT_EQ(d.nps, 0x010203u);
            EXPECT_EQ(d.nmr, 0x123456u);
            EXPECT_EQ(d.nr, 0x777u);
            ASSERT_EQ(d.nlist, 3u);
            EXPECT_EQ(sscop_list_elem(d, 2), 0xFFFFFFu);
            break;
        case SSCOP_USTAT:
            EXPECT_EQ(sscop_list_elem(d, 0), 5u);
            EXPECT_EQ(sscop_list_elem(d, 1), 9u);
            EXPECT_EQ(d.nr, 0x777u);
            break;
        }
        // The other types ignore the information set above, as their expected lengths show.
        bool carries = c.type == SSCOP_BGN || c.type == SSCOP_BGAK || c.type == SSCOP_BGREJ || c.type == SSCOP_END ||
                       c.type == SSCOP_RS || c.type == SSCOP_SD || c.type == SSCOP_UD || c.type == SSCOP_MD;
        if (carries) {
            // The padded field is 8 bytes long, and taking off the 3 that PL names gives back 5.
            ASSERT_EQ(d.infoLen, sizeof uu); // pad length recovered from PL
            EXPECT_EQ(std::memcmp(d.info, uu, sizeof uu), 0);
        }
    }
}

TEST(SscopPdu, Uni30SdpIsAnSdWithItsPoll)
{
    // info word, N(PS) word, then type 9 with N(S)
    const uint8_t f[] = {1, 2, 3, 4, 0, 0, 0, 7, 0x09, 0, 0, 3};
    SscopPdu d;
    ASSERT_EQ(sscop_decode(f, sizeof f, SSCOP_V_UNI30, &d), 0);
    EXPECT_EQ(d.type, SSCOP_SD);
    EXPECT_TRUE(d.sdp);
    EXPECT_EQ(d.ns, 3u);
    EXPECT_EQ(d.nps, 7u);
    EXPECT_EQ(d.infoLen, 4u);
    // The same code is ER in Q.2110.
    const uint8_t er[] = {0, 0, 0, 2, 0x09, 0, 0, 64};
    // Only the variant argument makes the decoder read type 9 differently. The word before the
    // trailer is now N(SQ), and the 64 in the trailer is N(MR).
    ASSERT_EQ(sscop_decode(er, sizeof er, SSCOP_V_Q2110, &d), 0);
    EXPECT_EQ(d.type, SSCOP_ER);
    EXPECT_EQ(d.nsq, 2u);
}

TEST(SscopPdu, MalformedIsRefused)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> f;
        uint8_t variant;
        // The decoder returns -1 for a wrong length or padding and -2 for a type the variant does
        // not have.
        int rc;
    };
    // The top two bits of the type byte are PL. 0xC8 is an SD claiming 3 pad bytes with no body to
    // take them from, and 0x4A is a POLL with PL 1, although a POLL has nothing to pad.
    const Case cases[] = {
        {"empty", {}, 1, -1},
        {"not a word multiple", {0, 0, 0x08, 0, 0}, 1, -1},
        {"POLL without its N(PS) word", {0x0A, 0, 0, 1}, 1, -1},
        {"STAT shorter than its trailer", {0, 0, 0, 1, 0x0B, 0, 0, 0}, 1, -1},
        {"USTAT with three list words", std::vector<uint8_t>(16, 0), 1, -1}, // patched below
        {"ENDAK with extra word", {0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0}, 1, -1},
        {"PL beyond the body", {0xC8, 0, 0, 0}, 1, -1},
        {"PL set on a POLL", {0, 0, 0, 1, 0x4A, 0, 0, 1}, 1, -1},
        {"type 0", {0, 0, 0, 0, 0x00, 0, 0, 0}, 1, -2},
        {"ERAK in UNI 3.0", {0, 0, 0, 0, 0x0F, 0, 0, 0}, 0, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = c.f;
        if (std::string(c.what).rfind("USTAT", 0) == 0) {
            // Twenty bytes are five words: three list words, N(MR) and the trailer, which is one
            // more than a USTAT has. Byte 16 starts the trailer, so the type goes there.
            f.resize(20, 0);
            f[16] = 0x0C;
        }
        SscopPdu d;
        EXPECT_EQ(sscop_decode(f.data(), f.size(), c.variant, &d), c.rc);
    }
    // An oversized SD information field.
    std::vector<uint8_t> big(SSCOP_MAX_INFO + 8, 0);
    // The type byte is the first of the last four. What precedes the trailer is SSCOP_MAX_INFO + 4
    // bytes, one word above the limit, and PL 0 means that all of it counts as information.
    big[big.size() - 4] = 0x08;
    SscopPdu d;
    EXPECT_EQ(sscop_decode(big.data(), big.size(), 1, &d), -1);
}

} // namespace
