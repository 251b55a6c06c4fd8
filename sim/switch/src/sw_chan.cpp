/*
 * The ILMI channel (VCI 16) of every port until its network-side module
 * exists: frames are counted and, verbosely, logged.
 * Event-loop thread only.
 */
#include "sw_core.h"

#define SW_VCI_ILMI 16

static void sw_chan_rx(int port, uint16_t vci, uint16_t, const uint8_t *, size_t len, void *)
{
    sw_count_channel(port, vci);
    if (sw_verbose)
        sw_log("port %d: ILMI frame of %zu bytes", port, len);
}

static const sw_module sw_chan_ilmi = {"ilmi", sw_chan_rx, nullptr, nullptr};

int sw_chan_init(int)
{
    sw_register(&sw_chan_ilmi);
    return sw_claim_vc(&sw_chan_ilmi, SW_ALL_PORTS, SW_VCI_ILMI, SWC_TRAFFIC_ILMI, nullptr) == 0 ? 0 : -1;
}
