/*
 * The event and frame logs of the test peers that play LAN Emulation parties
 * (lane_peer, mps_peer), read by the tests through kernel memory. Fixed-width
 * fields only: the peers are 32-bit, the tests 64-bit.
 */
#ifndef PEER_LOG_H
#define PEER_LOG_H

#include <stddef.h>
#include <stdint.h>

#define LP_EVENTS      1024
#define LP_FRAMES      512
#define LP_FRAME_BYTES 128
#define LP_IN_REF      0x10000u /* calls that came in: this | connection id */
#define LP_PTY_REF     0x20000u /* parties that were added: this | a counter */
#define LP_NO_CLIENT   0xFFFFFFFFu

/* one indication received */
typedef struct lp_event {
    uint32_t cmd;    /* the call-API code */
    uint32_t client; /* whose (LP_NO_CLIENT: none) */
    uint32_t ref;    /* the call's or party's reference (0 when none was found) */
    uint32_t conn;   /* the bridge's connection id */
    uint32_t vci;
    uint32_t cause;
    uint32_t endpt; /* endpoint reference of the indication */
    uint32_t pid;   /* BLLI PID of a connect indication */
    uint32_t sdu;   /* forward maximum SDU size of a connect indication */
    uint8_t calling[20];
} lp_event_t;

/* one frame received */
typedef struct lp_frame {
    uint32_t adapter;
    uint32_t vci;
    uint32_t len; /* the whole frame */
    uint8_t data[LP_FRAME_BYTES];
} lp_frame_t;

static_assert(sizeof(lp_event_t) == 56, "lp_event_t size");
static_assert(sizeof(lp_frame_t) == 140, "lp_frame_t size");

#endif
