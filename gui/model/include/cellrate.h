/*
 * Cell rates: stored in cells per second, shown in a unit the operator picks,
 * converted by the adapter's physical layer and rounded down to the 16-bit
 * rate format. Plain value; the rate field check's counters are process-wide.
 */
#ifndef CELLRATE_H
#define CELLRATE_H

#include <stdint.h>

#include <iosfwd>

#include "gui_iface.h"

enum RateUnit : uint32_t { BitsPerSec = 0, CellsPerSec = 1, KBitsPerSec = 2, MBitsPerSec = 3 };

#define PHY_ATM25       1
#define PHY_MAX_CPS_25  59200u
#define PHY_MAX_CPS_155 352768u

uint32_t bps_to_cps_155(uint32_t bits);
uint32_t cps_to_bps_155(uint32_t cells);
uint32_t bps_to_cps_25(uint32_t bits);
uint32_t cps_to_bps_25(uint32_t cells);
uint16_t cellrate_to_float(uint32_t cells);
uint32_t float_to_cellrate(uint16_t f);

class CellRateValue
{
public:
    CellRateValue() = default;
    CellRateValue(uint32_t cps, uint32_t display, uint32_t unit, uint32_t phy, uint32_t hold = 0)
        : cps(cps), value(display), unit(unit), phy(phy), hold(hold)
    {
    }
    uint32_t conv2cps(uint32_t v, uint32_t u, uint32_t phyType);
    uint32_t cps2unit(uint32_t cells, uint32_t u, uint32_t phyType);
    /* Rate field check on each change and on focus loss; minimum may be null. */
    void processInput(ModelEditField *field, uint32_t *bound, CellRateValue maximum, const char *maxMsg,
                      const CellRateValue *minimum, const char *minMsg);

    uint32_t cps = 0;   /* the stored rate */
    uint32_t value = 0; /* in the display unit */
    uint32_t unit = CellsPerSec;
    uint32_t phy = 2; /* PHY_ATM25, else 155.52 Mb/s */
    uint32_t hold = 0;
};
static_assert(sizeof(CellRateValue) == 20);

std::ostream &operator<<(std::ostream &os, const CellRateValue &r);

struct RateCheckState {
    uint32_t above, below, busy;
};
extern RateCheckState rateChecks;

#endif
