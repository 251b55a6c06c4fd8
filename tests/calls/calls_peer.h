/*
 * The command block and state of the calls_peer test protocol, read and
 * written by the tests through kernel memory. Fixed-width fields only: the
 * peer is 32-bit, the tests 64-bit. Host scheduler thread only.
 */
#ifndef CALLS_PEER_H
#define CALLS_PEER_H

#include <stddef.h>
#include <stdint.h>

/* operations */
#define CP_CALL      1 /* adapter, ref (count calls from ref), mpt, addr */
#define CP_RELEASE   2 /* adapter, ref (count), cause */
#define CP_ADDPTY    3 /* adapter, ref, party, addr */
#define CP_DROP      4 /* adapter, ref, party, cause */
#define CP_SEND      5 /* adapter, ref, count frames on the data VCC */
#define CP_ANSWER    6 /* adapter, mpt = mode, cause for refusals */
#define CP_BENCH     7 /* adapter, count calls set up and cleared one after another, addr */
#define CP_NSAPREG   8 /* adapter, mpt = action (0 register, 32 remove), ref = cookie (low byte 0x3N), addr */
#define CP_LECS_LIST 9 /* adapter, count LECS-list requests for LECs ref, ref + 1, ... as a LEC sends them */

/* answer modes of incoming calls */
#define CP_ANS_SILENT 0
#define CP_ANS_ACCEPT 1
#define CP_ANS_REFUSE 2

#define CP_IN_REF       0x10000u /* incoming calls: this | connection id */
#define CP_BENCH_REF    0x20000u /* benchmark calls */
#define CP_VCC_TYPE     0x50     /* data VCCs: counted by the MPOA receiver */
#define CP_EVENTS       512
#define CP_EV_NSAPREG   0x100 /* event of the daemon's NSAPREG answer: cause = result, suId = cookie */
#define CP_EV_LECS_LIST 0x101 /* the daemon's LECS-list answer: suId = LEC, cause = count, spId = lecs[] slot */
#define CP_LECS_ANSWERS 16

typedef struct cp_cmd {
    uint32_t seq; /* a new value runs the command */
    uint32_t op;
    uint32_t adapter;
    uint32_t ref;
    uint32_t party;
    uint32_t cause;
    uint32_t count;
    uint32_t mpt;
    uint8_t addr[20];
} cp_cmd_t;

typedef struct cp_event {
    uint32_t cmd; /* the call-API code received */
    uint32_t adapter;
    uint32_t suId;
    uint32_t spId;
    uint32_t vci;
    uint32_t cause;
    uint32_t endpt;
} cp_event_t;

typedef struct cp_bench {
    uint32_t cycles, placed, confirmed, failed;
} cp_bench_t;

typedef struct cp_state {
    uint32_t done; /* seq of the last command run */
    uint32_t nev;  /* events logged so far; ev[n % CP_EVENTS] */
    uint32_t answer[8];
    uint32_t refuse_cause[8];
    cp_bench_t bench;
    uint32_t connected; /* calls placed here and confirmed, not yet cleared */
    uint32_t refused;   /* calls placed here and released before their confirm */
    cp_event_t ev[CP_EVENTS];
    uint32_t nlecs;                     /* LECS-list answers so far; lecs[n % CP_LECS_ANSWERS] */
    uint8_t lecs[CP_LECS_ANSWERS][192]; /* each answer's body as the daemon sent it */
} cp_state_t;

static_assert(sizeof(cp_cmd_t) == 52, "cp_cmd_t size");
static_assert(sizeof(cp_event_t) == 28, "cp_event_t size");
static_assert(offsetof(cp_state_t, ev) == 96, "cp_state_t.ev");

#endif
