/*
 * The signalling (VCI 5) and ILMI (VCI 16) channels of every port until their
 * network-side modules exist: frames are counted and, verbosely, logged.
 * Event-loop thread only.
 */
#include "sw_core.h"

#define SW_VCI_SIG 5
#define SW_VCI_ILMI 16

static void sw_chan_rx(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len, void *) {
    sw_count_channel(port, vci);
    if (sw_verbose)
        sw_log("port %d: %s frame of %zu bytes", port, vci == SW_VCI_SIG ? "signalling" : "ILMI", len);
}

static const sw_module sw_chan_sig = {"signalling", sw_chan_rx, nullptr, nullptr};
static const sw_module sw_chan_ilmi = {"ilmi", sw_chan_rx, nullptr, nullptr};

int sw_chan_init(int) {
    sw_register(&sw_chan_sig);
    sw_register(&sw_chan_ilmi);
    if (sw_claim_vc(&sw_chan_sig, SW_ALL_PORTS, SW_VCI_SIG, SWC_TRAFFIC_SIG, nullptr) != 0 ||
        sw_claim_vc(&sw_chan_ilmi, SW_ALL_PORTS, SW_VCI_ILMI, SWC_TRAFFIC_ILMI, nullptr) != 0)
        return -1;
    return 0;
}
