/*
 * The simulated ATM adapter driver inside the kernel host: one STREAMS device
 * node per adapter ("atmsim0".."atmsim7"), frames as M_DATA behind a 12-byte
 * VCI header, VC control through AALSPI ioctls, a line to the simulated switch.
 * Runs on the host's scheduler thread only.
 */
#ifndef ATMSIM_H
#define ATMSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATMSIM_MAX_ADAPTERS 8

struct atmsim_options {
    int count; /* adapters, 1-8 */
    uint8_t mac[ATMSIM_MAX_ADAPTERS][6];
    uint32_t line_type[ATMSIM_MAX_ADAPTERS];
    uint32_t max_vci[ATMSIM_MAX_ADAPTERS]; /* highest VCI the adapter accepts */
    const char *switch_path;               /* the switch's socket (resolved); NULL: no line */
    int port[ATMSIM_MAX_ADAPTERS];         /* wanted switch port, -1: any */
    const char *host_name;                 /* for the switch's logs, e.g. "hostA" */
};

/* Installs the driver and, with a switch path, starts watching the lines. 0 or an errno. */
int atmsim_init(const struct atmsim_options *opt);

/* ---- test interface -------------------------------------------------- */
/* The next VC open (primitive 16) or close (18) of the adapter is refused with error. */
void atmsim_refuse_next(int adapter, uint32_t primitive, uint32_t error);
int atmsim_vc_is_open(int adapter, uint32_t vci);
int atmsim_line_is_up(int adapter);
struct atmsim_counters {
    uint32_t tx_frames;   /* sent on the line */
    uint32_t tx_dropped;  /* VCI not open, line down or malformed */
    uint32_t rx_frames;   /* delivered up */
    uint32_t rx_dropped;  /* VCI not open, no stream or no buffer */
    uint32_t dflt_pcr[2]; /* last AALSPI_SET_DFLT_PCR values */
};
void atmsim_get_counters(int adapter, struct atmsim_counters *c);
/* Runs one pass of the line watcher (what the host runs every millisecond). */
void atmsim_poll(void *unused);

#ifdef __cplusplus
}
#endif
#endif
