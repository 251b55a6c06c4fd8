/*
 * Records of the LEC MIB requests (classes 0x17-0x19) shared by the module,
 * the subagent's tests and the tools: the leArpAtmAddress request data and
 * the leTrapInfo reply. No state, no lock.
 */
#ifndef LEC_MIB_H
#define LEC_MIB_H

#include "lec_rec.h"

/* LEC MIB variables of class 0x17 */
enum {
    LECMIB_CONFIG_MODE = 1,
    LECMIB_LOCAL_SEGMENT_ID = 20,
    LECMIB_CONFIG_SOURCE = 30,
    LECMIB_LEARP_ATM_ADDRESS = 47,
    LECMIB_RIF_TABLE_ENTRY = 48,
    LECMIB_CONFIG_SERVER_ATM_ADDRESS = 49
};

/* data of 0x17/47 (read, get-next) and 0x18/1 (static add, delete) */
#define LEARP_ACTION_DELETE 2
typedef struct le_arp_req {
    uint32_t mode; /* 0x17/47: 0 this MAC, else the entry after it */
    uint8_t mac[6];
    uint8_t atm[20];
    uint8_t pad30[2];
    uint32_t kind;   /* 0x17/47 reply: call_flags of the LEC ATM entry */
    uint32_t action; /* 0x18/1: 2 delete, else add */
} le_arp_req_t;
LANMUX_ASSERT(sizeof(le_arp_req_t) == 40, "le_arp_req_t size");
LANMUX_ASSERT(offsetof(le_arp_req_t, mac) == 4, "le_arp_req_t.mac");
LANMUX_ASSERT(offsetof(le_arp_req_t, atm) == 10, "le_arp_req_t.atm");
LANMUX_ASSERT(offsetof(le_arp_req_t, kind) == 32, "le_arp_req_t.kind");
LANMUX_ASSERT(offsetof(le_arp_req_t, action) == 36, "le_arp_req_t.action");
#define LEARP_REQ_SIZE  56
#define LE_RIF_REQ_SIZE 56 /* 0x17/48: the least request, and the reply size */

/* trap numbers of class 0x19 */
#define LE_TRAPS 5
enum { LE_TRAP_SUCC = 1, LE_TRAP_FAIL = 2, LE_TRAP_LEC_ACTIVE = 4 };
#define LE_TRAP4_SIZE 52

/* leTrapInfo reply data */
typedef struct le_trap_info {
    uint32_t nsucc;
    uint32_t nfail;
    lec_trap_rec_t succ[LEC_TRAP_RECORDS];
    lec_trap_rec_t fail[LEC_TRAP_RECORDS];
    uint32_t lec_active[8];
} le_trap_info_t;
LANMUX_ASSERT(sizeof(le_trap_info_t) == 2088, "le_trap_info_t size");
LANMUX_ASSERT(offsetof(le_trap_info_t, fail) == 1032, "le_trap_info_t.fail");
LANMUX_ASSERT(offsetof(le_trap_info_t, lec_active) == 2056, "le_trap_info_t.lec_active");
#define LE_TRAP_INFO_SIZE 2104

#endif
