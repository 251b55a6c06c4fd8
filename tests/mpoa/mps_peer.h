/*
 * The command block, script and state of mps_peer, the scripted LES/BUS,
 * router and MPOA server, read and written by the tests through kernel
 * memory. Fixed-width fields only: the peer is 32-bit, the tests 64-bit.
 * Host scheduler thread only.
 */
#ifndef MPS_PEER_H
#define MPS_PEER_H

#include <stddef.h>
#include <stdint.h>

#include "../support/peer_log.h"

/* the peer's addresses: the adapter's with these selectors */
#define MPS_SEL_LES 0x01
#define MPS_SEL_BUS 0x02
#define MPS_SEL_RTR 0x03 /* the router's LAN Emulation address */
#define MPS_SEL_MPS 0x60

#define MPS_ELAN_ID   0x00012345u /* above 16 bits on purpose */
#define MPS_RTR_LECID 1000

/* operations */
#define MPS_OP_ROUTE   1 /* ip -> mac in the router's table */
#define MPS_OP_NARP    2 /* an LE_NARP for the router MAC on control-distribute */
#define MPS_OP_PURGE   3 /* purge request for ip to the MPC of the LEC with mac; mode 1: flag N */
#define MPS_OP_TRIGGER 4 /* trigger for ip to the MPC of the LEC with mac */
#define MPS_OP_TAGGED  5 /* a tagged frame with tag (value) to the MPC of the LEC with mac */
#define MPS_OP_RESET   6 /* forget every event, frame and counter logged so far */
#define MPS_OP_KA      7 /* a keep-alive now to every MPC with a VCC */

/* resolution modes */
#define MPS_RES_ANSWER 0
#define MPS_RES_SILENT 1 /* no reply, no imposition */
#define MPS_RES_NAK    2 /* a reply with CIE code nak_code, no imposition */

#define MPS_LECS       16
#define MPS_ROUTES     16
#define MPS_MTU_EGRESS 0xFFFFFFFFu /* the MTU the egress client gave */

typedef struct mps_cmd {
    uint32_t seq; /* a new value runs the command */
    uint32_t op;
    uint32_t mode;
    uint32_t value;
    uint8_t ip[4];
    uint8_t mac[6];
    uint8_t pad[2];
} mps_cmd_t;

/* read at each use: a test changes it at any time */
typedef struct mps_script {
    uint32_t res_mode;
    uint32_t nak_code;
    uint32_t no_tag;      /* 1: the resolution reply carries no tag extension */
    uint32_t mtu;         /* CIE MTU of the reply (MPS_MTU_EGRESS: the egress client's) */
    uint32_t holding;     /* holding time of the reply, seconds */
    uint32_t ka_interval; /* seconds between keep-alives; 0: none */
    uint32_t ka_life;
    uint32_t ka_lower; /* 1: every keep-alive's sequence below the last one */
    uint32_t tlv_dev;  /* device type of the TLV in LE_ARP replies for the router MAC; 0: no TLV */
    uint32_t tlv_macs; /* 1: the TLV lists the router MAC; 0: no MAC list */
} mps_script_t;

/* a LEC that joined */
typedef struct mps_lec {
    uint32_t used;
    uint32_t lecid;
    uint8_t mac[6];
    uint8_t has_mpc; /* its LE_ARP requests carried an MPC TLV */
    uint8_t joined;  /* JOIN answered */
    uint8_t atm[20];
    uint8_t mpc[20];
} mps_lec_t;

typedef struct mps_state {
    uint32_t done; /* seq of the last command run */
    uint32_t nev;
    uint32_t nframe;
    uint32_t sent;
    mps_script_t script;
    /* counters */
    uint32_t joins, arps, arp_mps, flushes, narps;
    uint32_t bus_fwd, routed, route_miss, tx_drop;
    uint32_t bad_cksum, bad_len, bad_ext; /* every MPOA control packet received is checked */
    uint32_t rx_type[256];                /* MPOA control packets received, by type */
    uint32_t res_reqs, imp_sent, imp_ok, imp_code, replies, reply_code;
    uint32_t ka_sent, ka_seq, purges_rx, purge_replies_rx;
    uint32_t tag; /* the tag of the last imposition reply */
    uint32_t imp_mtu;
    uint32_t res_by[MPS_LECS]; /* resolution requests from the MPC of each LEC */
    mps_lec_t lec[MPS_LECS];
    lp_event_t ev[LP_EVENTS];
    lp_frame_t frame[LP_FRAMES];
} mps_state_t;

static_assert(sizeof(mps_cmd_t) == 28, "mps_cmd_t size");
static_assert(offsetof(mps_state_t, script) == 16, "mps_state_t.script");
static_assert(sizeof(mps_lec_t) == 56, "mps_lec_t size");

#endif
