// Cell rates: the PHY conversions, the 16-bit rate format, the display units
// and the rate field check.
#include <gtest/gtest.h>

#include <sstream>

#include "cellrate.h"
#include "fake_gui.h"

// Checks cell rate arithmetic from the bare conversions up to the edit field. The first tests pin
// the 16-bit rate format, the link speed conversions and the display units, including the rounding
// each step adds. The field tests drive CellRateValue::processInput through a fake field whose
// change handler runs the check again, and they read the notices from a recording box. The check's
// counters are global, so the fixture, and one test between its rows, sets them back.
TEST(CellRate, RateFormatRoundsDownAndKeepsFormatValues)
{
    // Tries every rate below 2^24: packing may lose cells but must not yield more than was asked
    // for. ASSERT stops at the first miss instead of printing millions.
    for (uint32_t r = 0; r < (1u << 24); r++) {
        uint32_t back = float_to_cellrate(cellrate_to_float(r));
        ASSERT_LE(back, r) << r;
    }
    for (uint32_t f = 0; f < 0x8000; f++) {
        if (!(f & 0x4000))
            continue;
        uint32_t e = (f >> 9) & 0x1f;
        if (e == 0 || e > 23)
            continue; /* e 0 is the rate 1 whatever the mantissa; e > 23 is 2^24 and beyond */
        uint32_t r = float_to_cellrate(static_cast<uint16_t>(f));
        // The mantissa has nine bits, so for exponent e the lowest 9 - e stand for fractions of a
        // cell. With e = 3 the mask is 0x3f.
        if (e < 9 && (f & ((1u << (9 - e)) - 1)))
            continue; /* mantissa bits below one cell */
        EXPECT_EQ(float_to_cellrate(cellrate_to_float(r)), r) << std::hex << f;
    }
    EXPECT_EQ(cellrate_to_float(1), 0x4000);
    EXPECT_EQ(float_to_cellrate(0x4000), 1u);
    EXPECT_EQ(cellrate_to_float(0), 0);
    EXPECT_EQ(float_to_cellrate(0x3fff), 0u); /* nz clear */
    for (uint32_t m : {PHY_MAX_CPS_25, PHY_MAX_CPS_155})
        EXPECT_EQ(float_to_cellrate(cellrate_to_float(m)), m);
}

TEST(CellRate, PhyConversions)
{
    EXPECT_EQ(bps_to_cps_155(0), 0u);
    // 440 * 13 = 5720 falls short of 5724. The result is 1 only because 2 is added first: 442 * 13
    // = 5746.
    EXPECT_EQ(bps_to_cps_155(440), 1u);
    EXPECT_EQ(bps_to_cps_155(1000000), 2271u);
    EXPECT_EQ(bps_to_cps_155(155520000), 353207u);
    EXPECT_EQ(bps_to_cps_155(330382097), 330382099ull * 13 / 5724);    /* no halving yet */
    EXPECT_EQ(bps_to_cps_155(2000000000), bps_to_cps_155(1321524434)); /* clamped */
    EXPECT_EQ(cps_to_bps_155(352768), 155326464u);
    // The largest rate whose product with 5724 still fits 32 bits: 4294963332. One cell more would
    // overflow.
    EXPECT_EQ(cps_to_bps_155(750343), 5724u * 750343u / 13u);
    EXPECT_EQ(cps_to_bps_155(0xffffffffu), cps_to_bps_155(9754459u));
    EXPECT_EQ(bps_to_cps_25(25600000), 59259u);
    EXPECT_EQ(cps_to_bps_25(59200), 59200u * 432u);
    // Clamped to the last rate that fits: 9942053 * 432 = 4294966896, just below 2^32.
    EXPECT_EQ(cps_to_bps_25(0xffffffffu), 9942053u * 432u);
}

TEST(CellRate, DisplayUnits)
{
    struct {
        uint32_t value, unit, phy, cps;
    } in[] = {
        {155520, KBitsPerSec, 2, 352768}, {155, MBitsPerSec, 2, 351744},  {1, BitsPerSec, 2, 0},
        {440, BitsPerSec, 2, 1},          {1000000, BitsPerSec, 2, 2268}, {10, MBitsPerSec, 2, 22688},
        {400000, CellsPerSec, 2, 400000}, {25, MBitsPerSec, 1, 57856},
    };
    // Bit rates pass through the rate format after the conversion: 1000000 b/s is 2271 cells and
    // is rounded down to 2268. A value given in Cell/s is taken as it is, so 400000 stays although
    // the format cannot hold it.
    for (const auto &r : in) {
        CellRateValue c;
        EXPECT_EQ(c.conv2cps(r.value, r.unit, r.phy), r.cps) << r.value << " unit " << r.unit;
        EXPECT_EQ(c.cps, r.cps);
    }
    struct {
        uint32_t cps, unit, phy, value;
    } out[] = {
        {352768, MBitsPerSec, 2, 155},      {59200, MBitsPerSec, 1, 25},      {352768, KBitsPerSec, 2, 155326},
        {352768, BitsPerSec, 2, 155326464}, {352768, CellsPerSec, 2, 352768},
    };
    for (const auto &r : out) {
        CellRateValue c(7, 7, CellsPerSec, r.phy);
        EXPECT_EQ(c.cps2unit(r.cps, r.unit, r.phy), r.value) << r.cps << " unit " << r.unit;
        EXPECT_EQ(c.unit, r.unit);
        EXPECT_EQ(c.cps, 7u); /* the stored rate stays */
    }
    std::ostringstream ss;
    ss << CellRateValue(352768, 352768, CellsPerSec, 2) << CellRateValue(1, 155, MBitsPerSec, 2)
       << CellRateValue(1, 3, 9, 2);
    // Each printed value ends with a NUL character, and unit 9 has no name. The length is passed
    // explicitly because a plain C string would end at the first NUL.
    static const char want[] = "352768 Cell/s\0"
                               "155 Mb/s\0"
                               "3 \0";
    EXPECT_EQ(ss.str(), std::string(want, sizeof want - 1));
}

struct ResetRateChecks {
    void operator()() { rateChecks = {}; }
};
using RateCheck = BoxFixture<ResetRateChecks>;

TEST_F(RateCheck, AboveMaximumSetBackWithOneNotice)
{
    const CellRateValue phyMax(PHY_MAX_CPS_155, PHY_MAX_CPS_155, CellsPerSec, 2);
    struct {
        uint32_t prev;
        // An earlier rate within the limit comes back. 360000 is itself above the maximum, so the
        // maximum is shown instead.
        const char *shown;
    } rows[] = {{1000, "1000"}, {360000, "352768"}};
    for (const auto &r : rows) {
        rateChecks = {};
        box.shown.clear();
        CellRateValue v(r.prev, r.prev, CellsPerSec, 2);
        uint32_t bound = v.value;
        FakeField f;
        f.num = &bound;
        auto check = [&] { v.processInput(&f, &bound, phyMax, "Maximum rate is ", nullptr, ""); };
        // Typing runs the check, and so may the text the check writes back, as in a real edit
        // field. The explicit call further down is a second pass, which must not add a notice.
        f.onChange = check;
        f.type("400000");
        EXPECT_EQ(f.t, r.shown);
        check(); /* focus loss */
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].title, "Notice");
        EXPECT_EQ(box.shown[0].text, "Maximum rate is 352768 Cell/s.");
        EXPECT_EQ(box.shown[0].style, 0x30);
        EXPECT_EQ(v.cps, std::stoul(r.shown));
    }
}

TEST_F(RateCheck, BelowMinimumInKbps)
{
    const CellRateValue phyMax(PHY_MAX_CPS_155, PHY_MAX_CPS_155, CellsPerSec, 2);
    const CellRateValue minimum(2268, 0, CellsPerSec, 2);
    CellRateValue v;
    // 10000 Kb/s is stored as 22688 Cell/s after rounding and reads back as 9989 Kb/s, so the
    // value is taken from the object and not written as a literal.
    v.conv2cps(10000, KBitsPerSec, 2);
    v.cps2unit(v.cps, KBitsPerSec, 2);
    uint32_t bound = v.value;
    FakeField f;
    f.num = &bound;
    auto check = [&] { v.processInput(&f, &bound, phyMax, "max ", &minimum, "Minimum rate is "); };
    f.onChange = check;
    f.type("1");
    EXPECT_EQ(f.t, std::to_string(v.value));
    check();
    ASSERT_EQ(box.shown.size(), 1u);
    // The minimum is given in cells but announced in the field's unit: 2268 * 5724 / 13 is 998617
    // b/s, cut to 998 Kb/s.
    EXPECT_EQ(box.shown[0].text, "Minimum rate is 998 Kb/s.");
}

TEST_F(RateCheck, HoldFlagChangesNothing)
{
    // The last argument is the hold flag. With it set, the out-of-range text is neither stored nor
    // reported.
    CellRateValue v(1000, 1000, CellsPerSec, 2, 1);
    uint32_t bound = 1000;
    FakeField f;
    f.num = &bound;
    f.t = "999999";
    v.processInput(&f, &bound, CellRateValue(PHY_MAX_CPS_155, 0, CellsPerSec, 2), "max ", nullptr, "");
    EXPECT_EQ(bound, 1000u);
    EXPECT_EQ(v.cps, 1000u);
    EXPECT_TRUE(box.shown.empty());
}
