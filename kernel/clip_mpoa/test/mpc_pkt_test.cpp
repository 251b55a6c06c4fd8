// MPOA control packets byte for byte: the checksum, the extension walk and
// the packets this client builds.
#include <gtest/gtest.h>

#include <vector>

#include "mpc_pkt.h"

// A 20-byte ATM address used as the client's own; the builders must copy it unchanged, so the
// tests compare it as a block.
static const uint8_t kOwn[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                                 0x15, 0, 1, 0,    0x20, 0x48, 0x10, 0, 0x50, 0x60};

// The sum runs over big-endian 16-bit words and is complemented. For the three odd bytes the last
// one counts as 0x5600, giving 0x6834 and a checksum of 0x97cb. The casts are needed because ~
// works on int and would otherwise give a negative number.
TEST(MpcPkt, ChecksumTakesAnOddByteAsHighByte)
{
    const uint8_t even[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(mpoa_cksum(even, 4), static_cast<uint16_t>(~(0x1234 + 0x5678)));
    const uint8_t odd[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(mpoa_cksum(odd, 3), static_cast<uint16_t>(~(0x1234 + 0x5600)));
    const uint8_t carry[] = {0xff, 0xff, 0x00, 0x02};
    EXPECT_EQ(mpoa_cksum(carry, 4), static_cast<uint16_t>(~0x0002)); /* 0x10001 folds to 2 */
}

// The length adds up as 28 header bytes, 20 for the source ATM address, 4 for the destination IP,
// a 12-byte empty CIE and 16 bytes of extensions, 80 in total. No source protocol address is sent,
// so byte 20 is 0.
TEST(MpcPkt, ResolutionRequestByteForByte)
{
    uint8_t b[MPOA_RES_REQ_LEN];
    const uint8_t ip[4] = {10, 10, 2, 2};
    ASSERT_EQ(mpoa_build_res_req(b, kOwn, ip, 0x01020304), 80u);
    // Bytes 10-11 hold the packet size 80, 14-15 the extension offset 64, 17 the type 134 and
    // 24-27 the request id. The checksum at 12-13 is left as zero here.
    std::vector<uint8_t> want = {0, 3,  8, 0,   0,  0, 0, 0, 0, 32, 0, 80, 0, 0,
                                 0, 64, 1, 134, 20, 0, 0, 4, 0, 0,  1, 2,  3, 4};
    want.insert(want.end(), kOwn, kOwn + 20);
    want.insert(want.end(), ip, ip + 4);
    want.insert(want.end(), 12, 0);
    for (uint8_t x : {0x10, 0x01, 0x00, 0x00, 0x10, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0x80, 0x00, 0x00, 0x00})
        want.push_back(x);
    ASSERT_EQ(want.size(), 80u);
    // The checksum is taken out for the byte comparison and put back afterwards, because a sum
    // over the complete packet gives 0 only with it in place.
    uint16_t ck = mpc_get16(b + 12);
    b[12] = b[13] = 0;
    EXPECT_EQ(std::vector<uint8_t>(b, b + 80), want);
    mpc_put16(b + 12, ck);
    EXPECT_EQ(mpoa_cksum(b, 80), 0);
    EXPECT_EQ(mpoa_find_ext(b, 80, MPOA_EXT_TAG), 64);
    EXPECT_EQ(mpoa_find_ext(b, 80, MPOA_EXT_SVC), 68);
    EXPECT_EQ(mpoa_find_ext(b, 80, MPOA_EXT_KA), -1);
    // 28 + 20 + 0 + 4 = 52: the CIE follows the addresses, whose lengths come from the header.
    EXPECT_EQ(mpoa_cie_off(b, 80), 52);
}

// With a source address the CIE starts at 52 and the packet has 88 bytes; without one, everything
// after the ATM address moves up by 4, so the purged address is at 80 instead of 84 and the length
// is 84.
TEST(MpcPkt, PurgeRequestWithAndWithoutSource)
{
    uint8_t b[MPOA_PURGE_LEN_SRC];
    const uint8_t dst[4] = {10, 10, 2, 2}, src[4] = {10, 10, 1, 2};
    ASSERT_EQ(mpoa_build_purge_req(b, kOwn, dst, src, 32), 88u);
    EXPECT_EQ(mpc_get16(b + 2), 0); /* pro.type 0 */
    EXPECT_EQ(mpc_get16(b + 10), 88);
    // The extension offset equals the packet length, so no extension follows the CIE.
    EXPECT_EQ(mpc_get16(b + 14), 88);
    EXPECT_EQ(b[17], NHRP_PURGE_REQ);
    EXPECT_EQ(b[20], 4);
    EXPECT_EQ(b[21], 0);
    EXPECT_EQ(mpc_get16(b + 22), NHRP_FLAG_N);
    EXPECT_EQ(0, memcmp(b + 48, src, 4));
    EXPECT_EQ(b[53], 32); /* CIE prefix */
    EXPECT_EQ(b[60], 20); /* client NBMA type/length */
    EXPECT_EQ(b[62], 4);  /* client protocol length */
    EXPECT_EQ(0, memcmp(b + 64, kOwn, 20));
    EXPECT_EQ(0, memcmp(b + 84, dst, 4));
    EXPECT_EQ(mpoa_cksum(b, 88), 0);
    // The same buffer is used again, so the shorter build must overwrite what the longer one left,
    // such as the source length in byte 20.
    ASSERT_EQ(mpoa_build_purge_req(b, kOwn, dst, nullptr, 0), 84u);
    EXPECT_EQ(b[20], 0);
    EXPECT_EQ(mpc_get16(b + 14), 84);
    EXPECT_EQ(0, memcmp(b + 80, dst, 4));
    EXPECT_EQ(mpoa_cksum(b, 84), 0);
}

/* a cache imposition request as an MPS sends it */
static std::vector<uint8_t> cimp_req(const std::vector<std::vector<uint8_t>> &exts, int extoff_delta = 0)
{
    // Header 28, source ATM address 20, two IP addresses of 4 each and a 12-byte CIE at offset 56
    // make 68 bytes.
    std::vector<uint8_t> p(20 + 8 + 20 + 8 + 12, 0);
    mpc_put16(&p[0], 3);
    mpc_put16(&p[2], 0x0800);
    p[16] = 1;
    p[17] = MPOA_CIMP_REQ;
    p[18] = 20;
    p[20] = p[21] = 4;
    mpc_put32(&p[24], 77);
    p[28] = 0x47;
    p[57] = 32; /* prefix */
    mpc_put16(&p[62], 600);
    // The offset has to be taken before the extensions are appended, while the size is still 68. A
    // delta of -68 turns it into 0.
    mpc_put16(&p[14], static_cast<uint32_t>(p.size() + extoff_delta));
    for (const auto &e : exts)
        p.insert(p.end(), e.begin(), e.end());
    // Size first, checksum last: the checksum covers the size field.
    mpc_put16(&p[10], static_cast<uint32_t>(p.size()));
    mpoa_set_cksum(p.data(), p.size());
    return p;
}

TEST(MpcPkt, ImpositionReplyWalksTheExtensionsFromExtoff)
{
    std::vector<uint8_t> tag = {0x10, 0x01, 0, 0}, svc = {0x10, 0x02, 0, 4, 9, 9, 9, 9},
                         other = {0x12, 0x34, 0, 2, 0xab, 0xcd}, end = {0x80, 0, 0, 0};
    auto req = cimp_req({tag, svc, other, end});
    uint8_t b[256];
    size_t n = mpoa_build_cimp_reply(b, sizeof(b), req.data(), req.size(), 0, 1500, kOwn, 0x11223344);
    /* fixed 20, common 8 + 20 + 8, CIE 12 + 20, then tag 8, svc 8, other 6, end 4 */
    ASSERT_EQ(n, 88u + 26u);
    EXPECT_EQ(mpc_get16(b + 10), n);
    EXPECT_EQ(mpc_get16(b + 14), 88);
    EXPECT_EQ(b[17], MPOA_CIMP_REPLY);
    EXPECT_EQ(mpc_get32(b + 24), 77u);
    EXPECT_EQ(b[56], 0);
    EXPECT_EQ(b[57], 32);
    EXPECT_EQ(mpc_get16(b + 60), 1500);
    EXPECT_EQ(b[64], 20);
    EXPECT_EQ(0, memcmp(b + 68, kOwn, 20));
    EXPECT_EQ(mpc_get16(b + 88), MPOA_EXT_TAG);
    EXPECT_EQ(mpc_get16(b + 90), 4);
    uint32_t t;
    memcpy(&t, b + 92, 4);
    // The tag is copied out with memcpy because it is stored in the machine's own byte order,
    // unlike the header fields read through mpc_get32.
    EXPECT_EQ(t, 0x11223344u); /* host order */
    // The service extension keeps its type and length, but its value 9 9 9 9 comes back as zeros;
    // the unknown extension after it is copied unchanged.
    EXPECT_EQ(std::vector<uint8_t>(b + 96, b + 104), (std::vector<uint8_t>{0x10, 0x02, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b + 104, b + 110), other);
    EXPECT_EQ(std::vector<uint8_t>(b + 110, b + 114), end);
    EXPECT_EQ(mpoa_cksum(b, n), 0);

    /* a refusal copies the tag extension as type 0 and names no client */
    n = mpoa_build_cimp_reply(b, sizeof(b), req.data(), req.size(), MPOA_CIE_BADPARAM, 1500, kOwn, 5);
    ASSERT_EQ(n, 68u + 22u); /* the empty tag extension, as type 0, stays 4 bytes */
    EXPECT_EQ(b[56], MPOA_CIE_BADPARAM);
    // With a client address length of 0 the CIE stays at 12 bytes, so the extensions start at 68
    // and not at 88.
    EXPECT_EQ(b[64], 0);
    EXPECT_EQ(std::vector<uint8_t>(b + 68, b + 72), (std::vector<uint8_t>{0, 0, 0, 0}));

    /* too small a buffer builds nothing */
    EXPECT_EQ(mpoa_build_cimp_reply(b, 90, req.data(), req.size(), 0, 1500, kOwn, 1), 0u);
}

TEST(MpcPkt, ExtensionWalkStaysInsideThePacket)
{
    std::vector<uint8_t> big = {0x10, 0x01, 0x01, 0x00}; /* claims 256 bytes */
    auto req = cimp_req({big});
    // The extension header fits but the 256 bytes it claims do not, so it counts as not found.
    EXPECT_EQ(mpoa_find_ext(req.data(), req.size(), MPOA_EXT_TAG), -1);
    auto ok = cimp_req({{0x10, 0x01, 0, 4, 1, 2, 3, 4}});
    EXPECT_EQ(mpoa_find_ext(ok.data(), ok.size(), MPOA_EXT_TAG), 68);
    // The extension occupies bytes 68 to 75. With one byte less the value no longer fits, and the
    // walk must not report it.
    EXPECT_EQ(mpoa_find_ext(ok.data(), ok.size() - 1, MPOA_EXT_TAG), -1);
    auto noext = cimp_req({}, -68); /* ar$extoff 0: no extensions */
    EXPECT_EQ(mpoa_find_ext(noext.data(), noext.size(), 0), -1);
    /* a reply built from a request whose extension overruns ends with an end marker */
    uint8_t b[256];
    size_t n = mpoa_build_cimp_reply(b, sizeof(b), req.data(), req.size(), 0, 1500, kOwn, 1);
    // The overrunning tag extension is not answered, which leaves the 88 bytes up to the end of
    // the CIE and a 4-byte end marker.
    ASSERT_EQ(n, 88u + 4u);
    EXPECT_EQ(mpc_get16(b + 88), NHRP_EXT_END);
}
