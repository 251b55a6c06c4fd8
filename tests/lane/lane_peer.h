/*
 * The command block and state of lane_peer, the scripted LAN Emulation
 * clients, read and written by the tests through kernel memory. Fixed-width
 * fields only: the peer is 32-bit, the tests 64-bit. Host scheduler thread only.
 */
#ifndef LANE_PEER_H
#define LANE_PEER_H

#include <stddef.h>
#include <stdint.h>

#include "../support/peer_log.h"

/* operations */
#define LP_CLIENT  1 /* client: adapter, sel (its address: the adapter's with that selector) */
#define LP_ANSWER  2 /* client: mode (LP_ANS_*), cause for refusals */
#define LP_CALL    3 /* client, ref: call addr with pid, sdu */
#define LP_RELEASE 4 /* ref: release with cause */
#define LP_DROP    5 /* ref (a party that was added): drop it with cause */
#define LP_SEND    6 /* ref or (client's adapter, vci): send data[0..len) count times */
#define LP_RESET   7 /* forget every event and frame logged so far */
#define LP_PVC     8 /* ref: a permanent VCC on vci of the adapter, kind pid (sent on with LP_SEND) */

/* answer modes of calls and parties to a client's address */
#define LP_ANS_ACCEPT 0
#define LP_ANS_REFUSE 1
#define LP_ANS_SILENT 2

#define LP_CLIENTS  64
#define LP_VCCS     256
#define LP_DATA_MAX 18200

typedef struct lp_cmd {
    uint32_t seq; /* a new value runs the command */
    uint32_t op;
    uint32_t client;
    uint32_t ref;
    uint32_t adapter;
    uint32_t sel;
    uint32_t mode;
    uint32_t cause;
    uint32_t pid;
    uint32_t sdu;
    uint32_t vci;
    uint32_t count;
    uint32_t len;
    uint8_t addr[20];
    uint8_t data[LP_DATA_MAX];
} lp_cmd_t;

/* per VCC in use here */
typedef struct lp_vcc {
    uint32_t adapter;
    uint32_t vci;  /* 0: free */
    uint32_t refs; /* calls and parties of this host on it */
    uint32_t rx, tx;
} lp_vcc_t;

typedef struct lp_client {
    uint32_t used;
    uint32_t adapter;
    uint32_t sel;
    uint32_t mode;
    uint32_t cause;
} lp_client_t;

typedef struct lp_state {
    uint32_t done;   /* seq of the last command run */
    uint32_t nev;    /* events logged so far: ev[n % LP_EVENTS] */
    uint32_t nframe; /* frames logged so far: frame[n % LP_FRAMES] */
    uint32_t sent;   /* frames sent */
    lp_client_t client[LP_CLIENTS];
    lp_vcc_t vcc[LP_VCCS];
    lp_event_t ev[LP_EVENTS];
    lp_frame_t frame[LP_FRAMES];
} lp_state_t;

static_assert(offsetof(lp_cmd_t, addr) == 52, "lp_cmd_t.addr");
static_assert(offsetof(lp_state_t, client) == 16, "lp_state_t.client");

#endif
