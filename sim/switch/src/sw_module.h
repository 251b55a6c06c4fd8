/*
 * The switch's per-port, per-VCI dispatcher as its protocol modules see it.
 * A module registers once, claims (port, VCI) or a VCI on every port, gets
 * the frames that arrive on its circuits, sends frames to ports, and gets
 * port up/down events and a 100 ms tick. Event-loop thread only.
 */
#ifndef SW_MODULE_H
#define SW_MODULE_H

#include <stddef.h>
#include <stdint.h>

#define SW_ALL_PORTS (-1)
#define SW_TICK_MS   100

struct sw_module {
    const char *name;
    /* A frame from the host on a claimed circuit; cookie as given to sw_claim. */
    void (*rx)(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len, void *cookie);
    /* The port's line came up (1) or went down (0). May be null. */
    void (*port_event)(int port, int up);
    /* Every SW_TICK_MS, with the monotonic time in ms. May be null. */
    void (*tick)(uint64_t now_ms);
};

struct sw_claim {
    const sw_module *mod;
    uint8_t traffic; /* swc_traffic: how the capture marks the circuit */
    void *cookie;
};

/* Modules are started in order by sw_modules_init; nports ports exist. */
typedef int (*sw_module_init_fn)(int nports);

int sw_register(const sw_module *m);
/* 0, or EBUSY when another claim covers the circuit, EINVAL for a bad port/VCI. */
int sw_claim_vc(const sw_module *m, int port, uint16_t vci, uint8_t traffic, void *cookie);
int sw_release_vc(const sw_module *m, int port, uint16_t vci);
const sw_claim *sw_lookup(int port, uint16_t vci);
/* Sends a frame to the host on a port (through faults, capture and taps). */
int sw_send(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len);
/* Counts a frame of the signalling (VCI 5) or ILMI (VCI 16) channel on a port. */
void sw_count_channel(int port, uint16_t vci);

#endif
