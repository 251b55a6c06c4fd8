// Value classes: text forms both ways and the IP and bounded-number field checks.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_gui.h"
#include "value_classes.h"

// Converts ATM, MAC, ESI and IP address values between text and bytes, then drives the checks that
// reject or correct what is typed into a field. The conversion tests mostly use local objects, but
// getBuffer and esiCalledCount are shared globals. The field tests feed a FakeField to
// processInput and read the message boxes collected in box.shown. There the outcome of a call
// depends on the calls before it, so the order of typing, change and focus loss matters.
static const unsigned char kAddr[20] = {0x47, 0x00, 0x79, 0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0x02, 0x00, 0x00, 0x1a, 0x2b, 0x3c, 0x05};

TEST(ValueClasses, AtmAddressForms)
{
    atmAddress a;
    // The length is given because a new object holds 41 digits here, one more than 20 bytes need.
    EXPECT_EQ(std::string(a.addr, 41), "4" + std::string(40, '0'));
    a.fromHex(kAddr);
    EXPECT_STREQ(a.text(), "47007900000000000000000000"
                           "0200001a2b3c05");
    EXPECT_STREQ(a.GetFNetworkPrefix(), "47:00:79:00:00:00:00:00:00:00:00:00:00");
    // GetFNetworkPrefix leaves its text in the shared getBuffer, so the length is taken before
    // another getter runs. 13 bytes give 26 digits and 12 colons, 38 characters.
    EXPECT_EQ(strlen(getBuffer), 38u);
    EXPECT_STREQ(a.GetFESISelector(), "02:00:00:1a:2b:3c-05");
    EXPECT_STREQ(a.GetNetworkPrefix(), "47007900000000000000000000");
    EXPECT_STREQ(a.GetESISelector(), "0200001a2b3c05");
    unsigned char back[20] = {};
    a.toHex(back);
    EXPECT_EQ(memcmp(back, kAddr, 20), 0);

    atmAddress p;
    p.fromHex(kAddr, 13); /* the prefix part only, terminated after 26 digits */
    EXPECT_STREQ(p.text(), "47007900000000000000000000");
}

TEST(ValueClasses, ToHexStopsAtTheTextEnd)
{
    unsigned char b[20];
    // The filler differs from all the digits converted below, so an untouched byte can be told
    // from a written zero.
    memset(b, 0xee, sizeof b);
    atmAddress::toHex("4700", b, 20);
    EXPECT_EQ(b[0], 0x47);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[2], 0xee); /* missing digits leave the bytes */
    // The buffer is not refilled, so b[1] still holds 0x00 from "4700". The unpaired digit 3 must
    // not turn it into 0x30 or 0x03.
    atmAddress::toHex("123", b, 20);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x00);
}

TEST(ValueClasses, AddressFromTwoTextsTakesHexDigitsOnly)
{
    atmAddress a;
    // Colons and the dash are skipped: 13 pairs from the first text and 7 from the second fill the
    // 40 digits.
    a.setFromTexts("47:00:79:00:00:00:00:00:00:00:00:00:01", "02:00:00:1a:2b:3c-05");
    EXPECT_STREQ(std::string(a.addr, 40).c_str(), "47007900000000000000000001"
                                                  "0200001a2b3c05");
    atmAddress b;
    b.setFromTexts("39", ""); /* short texts leave the remaining digits */
    EXPECT_EQ(std::string(b.addr, 40), "39" + std::string(38, '0'));
}

TEST(ValueClasses, MacAddressForms)
{
    struct {
        const char *in, *out;
    } rows[] = {
        {"02:00:00:1a:2b:3c", "02:00:00:1a:2b:3c"},
        {"02-00-00-1A-2B-3C", "02:00:00:1a:2b:3c"},
        {" 2 : 0: 0:1a:2b:3c", "02:00:00:1a:2b:3c"},
        {"102:00:00:00:00:ff", "02:00:00:00:00:ff"}, /* the low byte of each number */
    };
    for (const auto &r : rows) {
        // A new object for each row keeps bytes of the previous row from hiding a missed
        // assignment.
        macAddress m;
        m = r.in;
        EXPECT_STREQ(m.GetFMacAddress(), r.out) << r.in;
    }
    macAddress m;
    m = "11:22:33:44:55:66";
    m = "aa:bb"; /* missing numbers leave the bytes */
    EXPECT_STREQ(m.GetFMacAddress(), "aa:bb:33:44:55:66");
    std::ostringstream ss;
    // The 10 after the address shows that the hex output does not stick to the stream: it must
    // print as 10, not a.
    ss << m << 10;
    EXPECT_EQ(ss.str(), "aabb3344556610");
    // The hash takes the last four bytes with mac[2] lowest: 33, 44, 55, 66 become 0x66554433. The
    // first two bytes do not show in it.
    EXPECT_EQ(m.hash(), 0x66554433u);
}

TEST(ValueClasses, FormSwapReversesBitsAndIsItsOwnInverse)
{
    macAddress m;
    m = "01:0f:02:03:04:05";
    m.formSwap();
    // Bits are mirrored within each byte, so 0x01 becomes 0x80 and 0x0f becomes 0xf0, while the
    // byte order stays.
    EXPECT_EQ(m.mac[0], 0x80);
    EXPECT_EQ(m.mac[1], 0xf0);
    m.formSwap();
    EXPECT_STREQ(m.GetFMacAddress(), "01:0f:02:03:04:05");
}

TEST(ValueClasses, EsiSelectorForms)
{
    esiSelector e;
    e = "02:00:00:1A:2B:3C-05";
    std::ostringstream ss;
    ss << e << ' ' << 12;
    EXPECT_EQ(ss.str(), "0200001a2b3c/05 12");
    EXPECT_STREQ(e.GetF2EsiSelector(), "02:00:00:1a:2b:3c-05");

    std::istringstream in("0200001a2b3c/05\n0a0b0c0d0e0f/ff\n");
    // The counter is global and other tests may have moved it, so only its rise is checked. It is
    // read before a, b and c are constructed.
    unsigned long before = esiCalledCount;
    esiSelector a, b, c;
    in >> a >> b;
    EXPECT_TRUE(a == e);
    EXPECT_STREQ(b.GetF2EsiSelector(), "0a:0b:0c:0d:0e:0f-ff");
    // The input holds two lines, so the third read must put the stream in a failed state.
    EXPECT_FALSE(in >> c);
    EXPECT_EQ(esiCalledCount, before + 3);

    esiSelector s;
    s = "11:22:33:44:55:66-77";
    s = "aa:b"; /* a text that ends early changes only the bytes it holds */
    // The single digit b makes no whole byte, so 22 stays. macAddress differs: there a lone 2 is
    // read as 02.
    EXPECT_STREQ(s.GetF2EsiSelector(), "aa:22:33:44:55:66-77");
}

TEST(ValueClasses, IpAddressParseAndStyles)
{
    struct {
        const char *in;
        unsigned char oct[4];
        // An octet of 300 becomes 0 and sets the flag while its neighbours are kept; with 99999
        // all four end up 0. Underscores are padding and are skipped, missing octets are 0 and
        // surplus ones are ignored.
        uint32_t oor;
    } rows[] = {
        {"300.1.2.3", {0, 1, 2, 3}, 1},
        {"10.0.0.1", {10, 0, 0, 1}, 0},
        {"_10._20.255.__0", {10, 20, 255, 0}, 0},
        {"1.2", {1, 2, 0, 0}, 0},
        {"1.2.3.4.5.6.7.8.9", {1, 2, 3, 4}, 0},
        {"99999.1.2.3", {0, 0, 0, 0}, 1},
        {"", {0, 0, 0, 0}, 0},
    };
    for (const auto &r : rows) {
        ipAddress a;
        a = r.in;
        EXPECT_EQ(memcmp(a.oct, r.oct, 4), 0) << r.in;
        EXPECT_EQ(a.outOfRange, r.oor) << r.in;
    }
    ipAddress a;
    a = "10.0.0.1";
    EXPECT_STREQ(a.text(0), "10.0.0.1");
    EXPECT_STREQ(a.text(1), "010.000.000.001");
    EXPECT_STREQ(a.text(2), " 10.  0.  0.  1");
    EXPECT_STREQ(a.text(3), "_10.__0.__0.__1");
    EXPECT_STREQ(a.text(9), "_10.__0.__0.__1"); /* other styles leave the text */
    // textLU also stores the parsed address, as the next two checks show. Leading zeros do not
    // mean octal: 020 is twenty, not sixteen.
    EXPECT_STREQ(a.textLU("010.001.020.255"), "_10.__1._20.255");
    EXPECT_STREQ(a.GetFIPAddress(), "10.1.20.255");
    std::ostringstream ss;
    ss << a;
    EXPECT_EQ(ss.str(), "10.1.20.255");
    std::istringstream in("192.168.300.1");
    ipAddress b;
    in >> b;
    // Reading from a stream keeps the low byte, 44 for 300, whereas assigning a text with 300
    // gives 0.
    EXPECT_EQ(b.oct[2], 300 & 0xff);
}

TEST(ValueClasses, RemoveLeadZero)
{
    struct {
        // One leading zero or underscore run is not treated like the other: "010" loses its zero,
        // "__1" keeps one underscore. Letters are dropped, and the last row is cut to 15
        // characters, the length of 255.255.255.255.
        const char *in, *out;
    } rows[] = {{"010.001.000.255", "10.1.0.255"},
                {"_10._20", "_10._20"},
                {"__1.__0", "_1._0"},
                {"0", "0"},
                {"00.00", "0.0"},
                {"1a2.3", "12.3"},
                {"01234567890123456789", "123456789012345"}};
    for (const auto &r : rows) {
        // removeLeadZero edits its argument in place, so the literal is copied to a writable
        // buffer first.
        char buf[32];
        snprintf(buf, sizeof buf, "%s", r.in);
        ipAddress::removeLeadZero(buf);
        EXPECT_STREQ(buf, r.out) << r.in;
    }
}

// Puts the global valueChecks back to its defaults. BoxFixture takes it as a type, so that marks
// such as bnAbove from one test do not decide the next.
struct ResetValueChecks {
    void operator()() { valueChecks = {}; }
};
using CheckFixture = BoxFixture<ResetValueChecks>;

using IpCheck = CheckFixture;

TEST_F(IpCheck, OutOfRangeBoxedOnceThenCorrected)
{
    FakeField f;
    ipAddress a;
    f.t = "300.1.2.3";
    EXPECT_EQ(a.processInput(&f), 1);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].title, "Out of Range");
    EXPECT_EQ(box.shown[0].text, "IP Octets must be in the range 0..255");
    EXPECT_EQ(box.shown[0].style, 0x30);
    EXPECT_EQ(box.shown[0].parent, modelRootWindow);
    EXPECT_EQ(f.t, "300.1.2.3"); /* left as typed */
    EXPECT_EQ(f.focus, 1);
    EXPECT_EQ(a.processInput(&f), 0); /* the second focus loss accepts */
    EXPECT_EQ(box.shown.size(), 1u);
    // The accepted text is rewritten from the parsed octets, so 300 shows as 0, padded with
    // underscores to three places.
    EXPECT_EQ(f.t, "__0.__1.__2.__3");
    EXPECT_EQ(f.redraws, 2);
    f.t = "1.2.3.4";
    EXPECT_EQ(a.processInput(&f), 0);
    EXPECT_EQ(f.t, "__1.__2.__3.__4");
}

using BoundedCheck = CheckFixture;

/* One rejected entry in the kit's order: the change, the rewrite's nested
 * change while busy, the focus loss. */
TEST_F(BoundedCheck, OneRejectedEntryOneNotice)
{
    struct {
        // The value before typing. A rejected entry falls back to it if it is within 10 to 4095,
        // otherwise to the limit that was crossed: 100 returns, but 6000 becomes 4095 and 3
        // becomes 10.
        uint32_t prev;
        const char *typed;
        // The field shows the value divided by this. With scale 100, "50.00" means 5000, which
        // exceeds 4095, so the notice says 40.95 and the old 50 shows as 0.50.
        uint32_t scale;
        const char *shown; /* the field after the check */
        const char *notice;
    } rows[] = {
        {100, "5000", 1, "100", "Maximum value allowed is 4095."},
        {6000, "5000", 1, "4095", "Maximum value allowed is 4095."},
        {100, "5", 1, "100", "Minimum value allowed is 10."},
        {3, "5", 1, "10", "Minimum value allowed is 10."},
        {50, "50.00", 100, "0.50", "Maximum value allowed is 40.95."},
        {50, "500.0", 10, "5.0", "Maximum value allowed is 409.5."},
    };
    for (const auto &r : rows) {
        // The fixture's reset does not run between rows, so marks and boxes are cleared here;
        // otherwise the count of one box would fail from the second row on.
        valueChecks = {};
        box.shown.clear();
        BoundedNumber bn;
        uint32_t v = r.prev;
        FakeField f;
        f.num = &v;
        f.scale = r.scale;
        // One call serves as both change handler and focus loss. It captures by reference, so bn,
        // f and v must outlive its use in the field.
        auto check = [&] {
            bn.processInput(bn.intKind, &f, &v, 4095, 10, r.scale, "Maximum value allowed is ",
                            "Minimum value allowed is ");
        };
        f.onChange = check;
        f.type(r.typed);
        EXPECT_EQ(f.t, r.shown) << r.typed;
        check(); /* focus loss */
        ASSERT_EQ(box.shown.size(), 1u) << r.typed;
        EXPECT_EQ(box.shown[0].title, "Notice");
        EXPECT_EQ(box.shown[0].text, r.notice);
        EXPECT_EQ(box.shown[0].style, 0x30);
        EXPECT_EQ(box.shown[0].parent, &f);
    }
}

TEST_F(BoundedCheck, FocusLossOnAStillRejectedTextGivesNoSecondNotice)
{
    /* A kit that does not raise the nested change: the bound value stays out
     * of range, the focus loss rejects again without a second box. */
    BoundedNumber bn;
    uint32_t v = 100;
    FakeField f;
    f.num = &v;
    auto check = [&] { bn.processInput(bn.intKind, &f, &v, 4095, 0, 1, "max ", "min "); };
    f.t = "5000";
    check();
    // The text is put back by hand to repeat the same rejected entry, as the check may have
    // rewritten the field. Setting t directly does not go through type.
    f.t = "5000";
    check();
    EXPECT_EQ(box.shown.size(), 1u);
    f.t = "6000"; /* a new entry */
    check();
    EXPECT_EQ(box.shown.size(), 2u);
}

TEST_F(BoundedCheck, TextKindUsesAtoi)
{
    BoundedNumber bn;
    char txt[32] = "20";
    FakeField f;
    f.txt = txt;
    // Here the bound value is the character buffer itself, which the check gets in place of a
    // number. 120 is above 99, so both field and buffer return to "20".
    f.onChange = [&] { bn.processInput(bn.textKind, &f, txt, 99, 1, 1, "max ", "min "); };
    f.type("120");
    EXPECT_EQ(f.t, "20");
    EXPECT_STREQ(txt, "20");
    EXPECT_EQ(box.shown.size(), 1u);
    f.type("30");
    EXPECT_STREQ(txt, "30");
    // The earlier 120 went over the maximum, so this checks that an accepted entry leaves no such
    // mark behind.
    EXPECT_EQ(valueChecks.bnAbove, 0u);
}
