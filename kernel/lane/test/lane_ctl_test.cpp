// The shared LANE layer: frame-size codes, VC types and PIDs, the packed call
// identifier, address order, trace bits, and the texts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "lane_ctl.h"
#include "lane_text.h"

// Checks conversions between LANE codes, packed values and texts by running fixed inputs against
// expected results. The tables also hold codes outside the known ranges, so a changed fall-back
// value shows up as well as a changed entry. No kernel host is needed: the functions are called
// directly with nothing set up first. MAC address texts come back in one shared buffer, so a
// result has to be used or copied before the next call.
TEST(LaneCtl, FrameSizeCodesBothWays)
{
    const struct {
        int code, size;
    } t[] = {{1, 1516}, {2, 4544}, {3, 9234}, {4, 18190}, {0, 0}, {5, 0}, {6, 0}, {-1, 0}};
    for (auto &c : t) {
        EXPECT_EQ(le_frameszcode_to_size(c.code), c.size) << c.code;
        // Several codes share size 0, so a row without a size has no single code to map back to.
        if (c.size) {
            EXPECT_EQ(le_size_to_frameszcode(c.size), c.code);
        }
    }
    // A size without a code gives 0, the same answer as size 0 itself.
    EXPECT_EQ(le_size_to_frameszcode(1580), 0);
    EXPECT_EQ(le_size_to_frameszcode(0), 0);
}

TEST(LaneCtl, VcTypesAndPids)
{
    // 0xFFFF is the answer for a type that has no PID, such as 26, 34 or 0.
    const struct {
        int type;
        uint16_t pid;
    } t[] = {{17, 1}, {18, 1}, {19, 1}, {20, 4}, {21, 5},      {22, 4},      {23, 5},
             {24, 2}, {25, 3}, {32, 4}, {33, 5}, {26, 0xFFFF}, {34, 0xFFFF}, {0, 0xFFFF}};
    for (auto &c : t)
        EXPECT_EQ(lec_vctype_to_llipid(c.type), c.pid) << c.type;
    // Indexed by PID. The way back is no true inverse: types 17, 18 and 19 share PID 1, which
    // returns 19, and PID 4 comes from 20, 22 and 32 but returns 22.
    const int back[] = {0, 19, 24, 25, 22, 23, 0};
    for (int pid = 0; pid <= 6; pid++)
        EXPECT_EQ(lec_llipid_to_vctype(pid), back[pid]) << pid;
}

TEST(LaneCtl, SuidPackAndUnpack)
{
    // The first field fills bits 0-7, the second bits 8-15 and the third bits 16-31: 67043328 +
    // 3840 + 37 = 67047205.
    uint32_t s = le_suid_pack(37, 15, 1023);
    EXPECT_EQ(s, 1023u * 65536 + 15 * 256 + 37);
    uint32_t lo = 0, mid = 0, hi = 0;
    le_suid_unpack(s, &lo, &mid, &hi);
    EXPECT_EQ(lo, 37u);
    EXPECT_EQ(mid, 15u);
    EXPECT_EQ(hi, 1023u);
    le_suid_unpack(0xFFFFFFFF, nullptr, &mid, nullptr); // any output may be null
    EXPECT_EQ(mid, 255u);
    EXPECT_EQ(le_suid_pack(0x1FF, 0x1FF, 0x1FFFF), 0xFFFFFFFFu); // fields are cut to their width
}

TEST(LaneCtl, AddressComparisons)
{
    uint8_t a[20] = {0x47, 1}, b[20] = {0x47, 1};
    EXPECT_EQ(atmcmp(a, b), 0);
    EXPECT_EQ(atmnumcmp(a, b), 0);
    // The last of the 20 bytes counts too, so two addresses that differ in it alone are not equal.
    b[19] = 1;
    EXPECT_EQ(atmcmp(a, b), -1);
    EXPECT_EQ(atmnumcmp(a, b), -1);
    EXPECT_EQ(atmnumcmp(b, a), 1);
    // Byte 19 is cleared again so that b is the larger at byte 5 and the smaller at byte 19. A
    // comparison led by the last byte would give 1 here instead of -1.
    b[19] = 0;
    b[5] = 0x80; // unsigned: 0x80 is above 0x7f
    a[5] = 0x7f;
    a[19] = 0xff; // the first differing byte decides, not the last
    EXPECT_EQ(atmnumcmp(a, b), -1);
    uint8_t m1[6] = {1, 2, 3, 4, 5, 6}, m2[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(maccmp(m1, m2), 0);
    // For MAC addresses the test fixes equal or not equal and leaves the sign open.
    m2[0] = 9;
    EXPECT_NE(maccmp(m1, m2), 0);
}

TEST(LaneCtl, TraceBitsByOpcode)
{
    // Indexed by op-code, with no bit at either end (0 and 10). The bits do not rise with the
    // op-code: 4 gives 0x80 and 6 gives 0x8.
    const uint32_t bits[] = {0, 0x1, 0x2, 0x4, 0x80, 0x100, 0x8, 0x10, 0x20, 0x40, 0};
    for (int op = 0; op <= 10; op++)
        EXPECT_EQ(le_trace_bit(op), bits[op]) << op;
}

TEST(LaneText, CodeTables)
{
    // Each row names its function because the fall-back text differs between them: XXX, XXXXX,
    // XXXXXXXXXX or words. Texts are compared byte for byte, including the leading space of the
    // release reasons.
    const struct {
        const char *(*f)(int);
        int v;
        const char *text;
    } t[] = {
        {le_boolean, 0, "No"},
        {le_boolean, 7, "Yes"},
        {le_lantypestring, 3, "Other"},
        {le_lantypestring, 4, "XXXXX"},
        {le_framesizestring, 5, "1580"},
        {le_framesizestring, 6, "XXXXX"},
        {le_framesizestring, 4, "18190"},
        {le_reqtypestring, 1, "RESPONSE"},
        {le_reqtypestring, 2, "XXXXXXXXXX"},
        {le_rdytypestring, 0, "QUERY"},
        {le_opcodestring, 9, "TOPOLOGY"},
        {le_opcodestring, 10, "XXXXXXXXXX"},
        {le_errstring, 4, "Duplicate LAN Destination Registration"},
        {le_errstring, 3, "XXXXXXXXXX"},
        {le_errstring, 22, "Insufficient Info"},
        {le_trafficclsstr, 2, "CBR"},
        {le_trafficclsstr, 3, "XXX"},
        {le_servicetype, 8, "ABR"},
        {le_servicetype, 1, "UBR"},
        {le_vcctype, 0, "VC_UNKNOWN"},
        {le_vcctype, 81, "XXX"},
        {le_vcctype, 33, "lane_selmult_802_5"},
        {le_vcctype, 137, "1577_pvc_data_null"},
        {le_lesvcctype, 0, "XXX"},
        {le_lesvcctype, 33, "lane_control_direct"},
        {le_lesvcctype, 38, "lane_multi_forward_802_5"},
        {le_lecmacstate, 9, "hold"},
        {le_lecstate, 8, "Bus reconnect"},
        {le_lesstate, 1, "Enabled"},
        {le_lesstate, 2, "XXX"},
        {le_lecsstate, 3, "Enabled (registering LECS address)"},
        {le_leslesstate, 5, "operational"},
        {le_lesbusstate, 3, "active"},
        {le_lesbusstate, 4, "XXX"},
        {le_relreason, 27, " destination out of order"},
        {le_relreason, 93, " AAL paramteres cannot be supported"},
        {le_relreason, 200, " Unknown Reason Code"},
    };
    for (auto &c : t)
        EXPECT_STREQ(c.f(c.v), c.text) << c.text;
}

TEST(LaneText, AddressesShareOneBuffer)
{
    const uint8_t lecs[20] = {0x47, 0x00, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xa0, 0x3e, 0, 0, 0x01, 0x00};
    EXPECT_STREQ(le_atmaddrstring(lecs), "47007900000000000000000000-00a03e000001/00");
    // 26 digits for the first 13 bytes, a dash, 12 digits for the next 6, a slash and 2 digits for
    // the last byte: 42 characters.
    EXPECT_EQ(strlen(le_atmaddrstring(lecs)), 42u);
    const uint8_t m1[6] = {0x02, 0, 0, 1, 2, 3}, m2[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
    const char *s1 = le_macaddrstring(m1);
    EXPECT_STREQ(s1, "02:00:00:01:02:03");
    // The second call overwrites the text that s1 points to, so two addresses cannot be held by
    // pointer at the same time.
    const char *s2 = le_macaddrstring(m2);
    EXPECT_EQ(s1, s2);
    EXPECT_STREQ(s1, "ff:ff:ff:ff:ff:fe");

    uint8_t ld[8] = {};
    EXPECT_STREQ(le_landeststring(ld), "----");
    // The tag is copied in host byte order here, whereas the control frames store theirs with
    // le_put16.
    uint16_t tag = 1;
    memcpy(ld, &tag, 2);
    memcpy(ld + 2, m1, 6);
    EXPECT_STREQ(le_landeststring(ld), "02:00:00:01:02:03");
    tag = 2;
    memcpy(ld, &tag, 2);
    // A route descriptor is read from the last two of the eight bytes. The MAC bytes still lying
    // in ld[2] to ld[5] must not appear in the text.
    ld[6] = 0x12;
    ld[7] = 0x3a;
    EXPECT_STREQ(le_landeststring(ld), "123a");
    tag = 3;
    memcpy(ld, &tag, 2);
    EXPECT_STREQ(le_landeststring(ld), "XXXX");
}

TEST(LaneText, TlvShowsAtMost63Bytes)
{
    // Four bytes of type and one of length precede the value.
    uint8_t tlv[5 + 200];
    le_put32(tlv, LE_TLV_SVC_CAT);
    tlv[4] = 2;
    tlv[5] = 0;
    tlv[6] = 4;
    EXPECT_STREQ(le_tlvstring(tlv), "Type: 00a03e13  Len:  2  Val: 0004");
    // The printed length is cut along with the value: 200 shows as 63, followed by 63 * 2 = 126
    // digits.
    tlv[4] = 200;
    memset(tlv + 5, 0xab, 200);
    std::string s = le_tlvstring(tlv);
    EXPECT_EQ(s.rfind("Type: 00a03e13  Len: 63  Val: ", 0), 0u);
    EXPECT_EQ(s.size(), std::string("Type: 00a03e13  Len: 63  Val: ").size() + 126);
    EXPECT_NE(s.back(), ' ');
}
