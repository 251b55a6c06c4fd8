/*
 * Physical-layer conversions, the 16-bit rate format and the rate field
 * check. The check's three words are process-wide (GUI thread only).
 */
#include "cellrate.h"

#include <stdio.h>

#include <ostream>
#include <sstream>
#include <string>

// Converts between bits and cells per second in 32-bit integer arithmetic, packs rates into a
// 16-bit floating form, and checks a rate typed into a field. A CellRateValue carries its rate
// twice: value in the displayed unit, and cps, which the limits are compared with. processInput
// reads the field, derives cps through conv2cps and, when a limit is passed, puts an allowed rate
// back. rateChecks keeps what must last between its calls, nested ones included.
RateCheckState rateChecks;

/* Halves x (doubling d from 2) until it is at most fit, first clamping it to
 * clamp; d stops at dmax, where x becomes fit. Keeps the products in 32 bits. */
static uint32_t scaleDown(uint32_t x, uint32_t fit, uint32_t clamp, uint32_t dmax, uint32_t *d)
{
    *d = 2;
    while (x > fit) {
        if (x > clamp) {
            x = clamp;
            continue;
        }
        if (2 * *d > dmax) {
            *d = dmax;
            return fit;
        }
        x >>= 1;
        *d *= 2;
    }
    return x;
}

uint32_t bps_to_cps_155(uint32_t bits)
{
    uint32_t d;
    uint32_t x = scaleDown(bits + 2, 330382099u, 1321524436u, 11448u, &d);
    // The largest x, 330382099, times 13 still fits 32 bits. The 2 added above lets a rate survive
    // both conversions: 353207 cells give 155519759 bits, and (155519759 + 2) * 13 / 5724 is
    // 353207 again, not 353206.
    return (13u * x) / (11448u / d);
}

uint32_t cps_to_bps_155(uint32_t cells)
{
    uint32_t d;
    uint32_t y = scaleDown(cells, 750343u, 9754459u, 26u, &d);
    return (5724u * y) / (26u / d);
}

uint32_t bps_to_cps_25(uint32_t bits) { return bits / 432u; }
uint32_t cps_to_bps_25(uint32_t cells) { return (cells < 9942053u ? cells : 9942053u) * 432u; }

// Keeps the ten leading bits: exponent in bits 9-13, fraction below, and bit 14 marking nonzero.
// 1000 has e = 9 and gives 0x53E8; 353207 has e = 18 and reads back as 352768, rounded down.
uint16_t cellrate_to_float(uint32_t r)
{
    // __builtin_clz is undefined for 0.
    if (r == 0)
        return 0;
    int e = 31 - __builtin_clz(r);
    uint32_t s = e <= 9 ? r << (9 - e) : r >> (e - 9);
    return static_cast<uint16_t>(0x4000u | uint32_t(e) << 9 | (s & 0x1FFu));
}

uint32_t float_to_cellrate(uint16_t f)
{
    if (!(f & 0x4000))
        return 0;
    uint32_t e = (f >> 9) & 0x1F;
    if (e == 0)
        return 1;
    uint32_t v = (f & 0x1FFu) | 0x200u;
    if (e == 9)
        return v;
    return e > 9 ? v << (e - 9) : v >> (9 - e);
}

uint32_t CellRateValue::conv2cps(uint32_t v, uint32_t u, uint32_t phyType)
{
    if (u == CellsPerSec) {
        cps = v;
        return cps;
    }
    uint32_t bits = v;
    if (u == KBitsPerSec)
        bits = v * 1000u;
    else if (u == MBitsPerSec)
        bits = v * 1000000u;
    uint32_t cells = phyType == PHY_ATM25 ? bps_to_cps_25(bits) : bps_to_cps_155(bits);
    // Rounds down to what the 16-bit form can hold: 150 Mb/s at the 155 rate gives 340670 cells,
    // kept as 340480. cps2unit turns that into 149, so value must not be recomputed from cps after
    // an entry.
    cps = float_to_cellrate(cellrate_to_float(cells) & 0xFFFF);
    return cps;
}

uint32_t CellRateValue::cps2unit(uint32_t cells, uint32_t u, uint32_t phyType)
{
    if (u == CellsPerSec) {
        value = cells;
    } else {
        uint32_t bits = phyType == PHY_ATM25 ? cps_to_bps_25(cells) : cps_to_bps_155(cells);
        if (u == BitsPerSec)
            value = bits;
        else if (u == KBitsPerSec)
            value = (bits + 4) / 1000u;
        else
            value = (bits + 499) / 1000000u;
    }
    unit = u;
    return value;
}

std::ostream &operator<<(std::ostream &os, const CellRateValue &r)
{
    static const char *const units[] = {"Bits/s", "Cell/s", "Kb/s", "Mb/s"};
    os << std::dec << r.value << ' ';
    if (r.unit < 4)
        os << units[r.unit];
    return os << '\0';
}

static std::string rateText(const CellRateValue &r)
{
    std::ostringstream ss;
    ss << r;
    std::string s = ss.str();
    // The inserter ends with a NUL, which would cut the message short at c_str().
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

void CellRateValue::processInput(ModelEditField *field, uint32_t *bound, CellRateValue maximum, const char *maxMsg,
                                 const CellRateValue *minimum, const char *minMsg)
{
    RateCheckState &s = rateChecks;
    if (hold)
        return;
    // Saved before storeData, as the rate to fall back on.
    CellRateValue prev = *this;
    field->storeData();
    value = *bound;
    conv2cps(value, unit, phy);
    auto reject = [&](CellRateValue bound_, bool above, uint32_t &count, uint32_t &other, const char *msg) {
        // setText may call back into processInput; busy keeps that inner call from clearing the
        // counts once it finds the restored rate in range.
        s.busy = 1;
        bound_.cps2unit(bound_.cps, prev.unit, bound_.phy);
        // When the previous rate breaks the limit too, the limit itself becomes the fallback.
        if (above ? bound_.cps < prev.cps : bound_.cps > prev.cps) {
            prev.cps = bound_.cps;
            prev.value = bound_.value;
            prev.unit = bound_.unit;
            prev.phy = bound_.phy;
        }
        value = prev.value;
        conv2cps(value, unit, phy);
        *bound = value;
        char buf[16];
        snprintf(buf, sizeof buf, "%d", int(value));
        field->setText(buf);
        field->redraw();
        // The box appears on even counts, so the first rejection is announced and a second in a
        // row is silent.
        if (count % 2 == 0) {
            std::string text = std::string(msg ? msg : "") + rateText(bound_) + ".";
            modelMessageBox(field->window(), "Notice", text.c_str(), MB_ICONEXCLAMATION);
        }
        count++;
        s.busy = 0;
        other = 0;
    };
    if (maximum.cps < cps)
        reject(maximum, true, s.above, s.below, maxMsg);
    else if (minimum && minimum->cps > cps)
        reject(*minimum, false, s.below, s.above, minMsg);
    else if (s.busy == 0)
        s.above = s.below = 0;
}
