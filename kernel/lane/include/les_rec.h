/*
 * Records of the LAN Emulation Server and BUS that tools read from kernel
 * memory: the instance (16 per adapter inside lanmux_softc_t), its client
 * table and its registration tables, and the LES DAI records. Included by
 * lanmux_subrec.h, so KPTR and LANMUX_ASSERT come from lanmux_rec.h.
 * Guarded by the adapter lock.
 */
#ifndef LES_REC_H
#define LES_REC_H

#include <stddef.h>
#include <stdint.h>

#include "dai_proto.h"

/* The selector bytes of the instance addresses depend on this count: 0x20 + instance runs to 0x2F
   and 0x40 + instance to 0x4F, so the two ranges stay apart. More than 32 instances would make LES
   selectors run into the BUS range. */
#define LES_INSTANCES   16
/* With entry 0 unused, the usable LECIDs are 1 to 1023. At 48 bytes an entry, a full table takes
   49152 bytes. */
#define LES_CLIENTS     1024 /* entry n is LECID n; 0 never used */
#define LES_TBL_BUCKETS 1031

/* client states: LES side, BUS side */
#define LES_CL_IDLE        0
/* Pairs with dead_time in the entry: les.h sets the reuse delay to more than 40 tenths, so a dead
   entry rests for over 4 seconds before its LECID can go to another client. */
#define LES_CL_DEAD        1
#define LES_CL_JOINING     2
#define LES_CL_SIGNALING_A 3
#define LES_CL_SIGNALING_B 4
/* The six values are also the codes of leslesstate_t in lane_text.cpp; a new state needs a text
   there or the tools show "XXX". */
#define LES_CL_OPERATIONAL 5
/* The BUS side has its own numbering: signaling A is 1 here but 3 on the LES side, so a value
   means nothing until it is known which of the two state fields it came from. */
#define BUS_CL_IDLE        0
#define BUS_CL_SIGNALING_A 1
#define BUS_CL_SIGNALING_B 2
#define BUS_CL_ACTIVE      3

/* registration ATM table entry */
typedef struct les_atm {
    uint8_t atm_addr[20]; /* first byte 0: free */
    uint16_t primary;
    uint16_t ld_count;
    uint16_t client;
} les_atm_t;
/* 20 bytes plus three 16-bit fields; nothing in the record needs more than 2-byte alignment, so no
   tail padding appears and a tool can step through the table in strides of 26. */
LANMUX_ASSERT(sizeof(les_atm_t) == 26, "les_atm_t size");
LANMUX_ASSERT(offsetof(les_atm_t, primary) == 20, "les_atm_t.primary");
LANMUX_ASSERT(offsetof(les_atm_t, ld_count) == 22, "les_atm_t.ld_count");
LANMUX_ASSERT(offsetof(les_atm_t, client) == 24, "les_atm_t.client");

/* registration LAN-destination table entry */
typedef struct les_ld {
    /* Since 0 marks a free entry, a destination with tag 0 cannot be stored; les.h treats such an
       argument as no destination at all. Tags from a frame must be converted to host order before
       they are compared with this field. */
    uint16_t tag; /* host order; 0 free */
    uint8_t addr[6];
    /* The asserts below place this at 8 and the next field at 12, so the pointer takes 4 bytes. To
       a tool it is a kernel address that needs a further read, not something to dereference. */
    KPTR(les_atm_t) atm;
    uint16_t client;
    uint8_t rsvd[2];
} les_ld_t;
LANMUX_ASSERT(sizeof(les_ld_t) == 16, "les_ld_t size");
LANMUX_ASSERT(offsetof(les_ld_t, addr) == 2, "les_ld_t.addr");
LANMUX_ASSERT(offsetof(les_ld_t, atm) == 8, "les_ld_t.atm");
LANMUX_ASSERT(offsetof(les_ld_t, client) == 12, "les_ld_t.client");

/* Naming the type is enough for the pointers below; the record itself is not needed here. */
struct atm_vcc;

/* One client as seen by both servers: the LES and BUS states advance separately, and each side has
   its own incoming VCC and its own endpoint reference on the instance's distribution VCC. Twelve
   4-byte fields give the asserted 48 bytes. */
typedef struct les_client {
    uint32_t les_state;
    uint32_t bus_state;
    KPTR(les_atm_t) reg_entry;
    KPTR(struct atm_vcc) ctl_direct_vcc;
    KPTR(struct atm_vcc) mcast_send_vcc;
    uint32_t ctl_dist_epref;
    uint32_t mfwd_epref;
    uint32_t join_timer_id;
    uint32_t join_timer_on;
    uint32_t proxy;
    /* While this is set the entry holds the message, so code that clears it has to send or free
       the message first. */
    KPTR(void) join_resp; /* mblk_t * held until the client is a control-distribute leaf */
    /* The 32-bit count wraps after about 13.6 years; an unsigned difference from les_now() still
       gives the right age across the wrap. */
    uint32_t dead_time;   /* tenths of a second since boot */
} les_client_t;
LANMUX_ASSERT(sizeof(les_client_t) == 48, "les_client_t size");
LANMUX_ASSERT(offsetof(les_client_t, reg_entry) == 8, "les_client_t.reg_entry");
LANMUX_ASSERT(offsetof(les_client_t, ctl_direct_vcc) == 12, "les_client_t.ctl_direct_vcc");
LANMUX_ASSERT(offsetof(les_client_t, mcast_send_vcc) == 16, "les_client_t.mcast_send_vcc");
LANMUX_ASSERT(offsetof(les_client_t, ctl_dist_epref) == 20, "les_client_t.ctl_dist_epref");
LANMUX_ASSERT(offsetof(les_client_t, mfwd_epref) == 24, "les_client_t.mfwd_epref");
LANMUX_ASSERT(offsetof(les_client_t, join_timer_id) == 28, "les_client_t.join_timer_id");
LANMUX_ASSERT(offsetof(les_client_t, join_timer_on) == 32, "les_client_t.join_timer_on");
LANMUX_ASSERT(offsetof(les_client_t, proxy) == 36, "les_client_t.proxy");
LANMUX_ASSERT(offsetof(les_client_t, join_resp) == 40, "les_client_t.join_resp");
LANMUX_ASSERT(offsetof(les_client_t, dead_time) == 44, "les_client_t.dead_time");

typedef struct les {
    /* Instance 3 answers calls to selector 0x23 here and to 0x43 in bus_addr; lane_calls.cpp
       compares a called address with both to find out whether it belongs to the LES. */
    uint8_t les_addr[20]; /* adapter address, selector 0x20 + instance */
    uint8_t lan_type;
    /* A code, not a byte count; le_frameszcode_to_size() converts it. */
    uint8_t frame_size;
    uint8_t rsvd22[2];
    uint32_t control_timeout; /* s */
    uint32_t max_frame_age;   /* s */
    uint8_t bus_addr[20];     /* adapter address, selector 0x40 + instance */
    /* Print or compare it by elan_name_len: a name of 32 characters fills the array and leaves no
       room for a terminator. */
    char elan_name[32];       /* not terminated at 32 characters */
    uint8_t elan_name_len;
    uint8_t name_strict;
    uint8_t size_strict;
    uint8_t rsvd87;
    KPTR(struct atm_vcc) ctl_dist_vcc;
    uint32_t ctl_dist_done;
    uint32_t ctl_dist_pending;
    uint32_t ctl_dist_callid;
    KPTR(struct atm_vcc) mfwd_vcc;
    uint32_t mfwd_done;
    uint32_t mfwd_pending;
    uint32_t mfwd_callid;
    KPTR(les_atm_t) reg_atm_tbl;
    uint32_t reg_atm_probe;
    KPTR(les_ld_t) reg_ld_tbl;
    uint32_t reg_ld_probe;
    uint32_t reg_ld_count;
    /* A separate table indexed by LECID, so a tool reads the instance first and then follows this
       address. */
    KPTR(les_client_t) clients;
    uint32_t state; /* 0 not enabled, 1 enabled */
    uint32_t trace_flags;
    uint32_t link_up;
    uint32_t sig_up;
} les_t;
/* The instances lie side by side inside lanmux_softc_t, so a change of size moves instance 1 and
   up, and whatever follows them, under tools built with the old layout. */
LANMUX_ASSERT(sizeof(les_t) == 160, "les_t size");
LANMUX_ASSERT(offsetof(les_t, lan_type) == 20, "les_t.lan_type");
LANMUX_ASSERT(offsetof(les_t, frame_size) == 21, "les_t.frame_size");
LANMUX_ASSERT(offsetof(les_t, control_timeout) == 24, "les_t.control_timeout");
LANMUX_ASSERT(offsetof(les_t, max_frame_age) == 28, "les_t.max_frame_age");
LANMUX_ASSERT(offsetof(les_t, bus_addr) == 32, "les_t.bus_addr");
LANMUX_ASSERT(offsetof(les_t, elan_name) == 52, "les_t.elan_name");
LANMUX_ASSERT(offsetof(les_t, elan_name_len) == 84, "les_t.elan_name_len");
LANMUX_ASSERT(offsetof(les_t, name_strict) == 85, "les_t.name_strict");
LANMUX_ASSERT(offsetof(les_t, size_strict) == 86, "les_t.size_strict");
LANMUX_ASSERT(offsetof(les_t, ctl_dist_vcc) == 88, "les_t.ctl_dist_vcc");
LANMUX_ASSERT(offsetof(les_t, ctl_dist_done) == 92, "les_t.ctl_dist_done");
LANMUX_ASSERT(offsetof(les_t, ctl_dist_pending) == 96, "les_t.ctl_dist_pending");
LANMUX_ASSERT(offsetof(les_t, ctl_dist_callid) == 100, "les_t.ctl_dist_callid");
LANMUX_ASSERT(offsetof(les_t, mfwd_vcc) == 104, "les_t.mfwd_vcc");
LANMUX_ASSERT(offsetof(les_t, mfwd_done) == 108, "les_t.mfwd_done");
LANMUX_ASSERT(offsetof(les_t, mfwd_pending) == 112, "les_t.mfwd_pending");
LANMUX_ASSERT(offsetof(les_t, mfwd_callid) == 116, "les_t.mfwd_callid");
LANMUX_ASSERT(offsetof(les_t, reg_atm_tbl) == 120, "les_t.reg_atm_tbl");
LANMUX_ASSERT(offsetof(les_t, reg_atm_probe) == 124, "les_t.reg_atm_probe");
LANMUX_ASSERT(offsetof(les_t, reg_ld_tbl) == 128, "les_t.reg_ld_tbl");
LANMUX_ASSERT(offsetof(les_t, reg_ld_probe) == 132, "les_t.reg_ld_probe");
LANMUX_ASSERT(offsetof(les_t, reg_ld_count) == 136, "les_t.reg_ld_count");
LANMUX_ASSERT(offsetof(les_t, clients) == 140, "les_t.clients");
LANMUX_ASSERT(offsetof(les_t, state) == 144, "les_t.state");
LANMUX_ASSERT(offsetof(les_t, trace_flags) == 148, "les_t.trace_flags");
LANMUX_ASSERT(offsetof(les_t, link_up) == 152, "les_t.link_up");
LANMUX_ASSERT(offsetof(les_t, sig_up) == 156, "les_t.sig_up");

/* ---- DAI records: LES_ENABLE / LES_TOPOLOGY data, GET_LES_STATS and GET_LES_TBL replies ---- */
/* data of LES_ENABLE and LES_TOPOLOGY: lesReqStruct, declared with the other request records */

/* GET_LES_STATE reply */
typedef struct les_state {
    uint32_t state; /* 0 not enabled, 1 enabled */
    uint32_t link_up;
    uint32_t sig_up;
} les_state_t;
LANMUX_ASSERT(sizeof(les_state_t) == 12, "les_state_t size");

/* GET_LES_STATS reply */
typedef struct les_stats {
    uint8_t les_addr[20];
    uint8_t lan_type;
    uint8_t frame_size;
    uint8_t rsvd22[2];
    uint32_t control_timeout;
    uint32_t max_frame_age;
    uint8_t bus_addr[20];
    /* Up to here the offsets equal those of les_t; from offset 52 they differ, because VCIs
       replace the VCC pointers and the name moves to the end. The reply therefore cannot be filled
       with one block copy of the instance. */
    uint16_t ctl_dist_vci;
    uint8_t rsvd54[2];
    uint32_t ctl_dist_done;
    uint32_t ctl_dist_pending;
    uint32_t ctl_dist_callid;
    uint16_t mfwd_vci;
    uint8_t rsvd70[2];
    uint32_t mfwd_done;
    /* The call identifier has no counterpart on the multicast-forward side: the name follows
       directly at offset 80. */
    uint32_t mfwd_pending;
    char elan_name[32];
    uint8_t elan_name_len;
    uint8_t name_strict;
    uint8_t size_strict;
    uint8_t rsvd115;
} les_stats_t;
LANMUX_ASSERT(sizeof(les_stats_t) == 116, "les_stats_t size");
LANMUX_ASSERT(offsetof(les_stats_t, bus_addr) == 32, "les_stats_t.bus_addr");
LANMUX_ASSERT(offsetof(les_stats_t, ctl_dist_vci) == 52, "les_stats_t.ctl_dist_vci");
LANMUX_ASSERT(offsetof(les_stats_t, ctl_dist_callid) == 64, "les_stats_t.ctl_dist_callid");
LANMUX_ASSERT(offsetof(les_stats_t, mfwd_vci) == 68, "les_stats_t.mfwd_vci");
LANMUX_ASSERT(offsetof(les_stats_t, mfwd_pending) == 76, "les_stats_t.mfwd_pending");
LANMUX_ASSERT(offsetof(les_stats_t, elan_name) == 80, "les_stats_t.elan_name");
LANMUX_ASSERT(offsetof(les_stats_t, elan_name_len) == 112, "les_stats_t.elan_name_len");

/* VCC description in a GET_LES_TBL row */
typedef struct les_tbl_vcc {
    uint16_t vci;
    uint8_t vcc_type;
    uint8_t rsvd;
    uint32_t tx_pkts;
    uint32_t rx_pkts;
} les_tbl_vcc_t;

/* GET_LES_TBL row */
typedef struct les_tbl {
    /* Two tag bytes and six address bytes, the layout le_landeststring() takes. */
    uint8_t ld[8]; /* tag in host order */
    uint8_t atm_addr[20];
    uint16_t client;
    uint8_t rsvd30[2];
    uint32_t les_state;
    uint32_t bus_state;
    les_tbl_vcc_t ctl_direct;
    les_tbl_vcc_t mcast_send;
} les_tbl_t;
/* The two VCC descriptions are 12 bytes each, which the offsets 40 and 52 and the total of 64
   check indirectly. */
LANMUX_ASSERT(sizeof(les_tbl_t) == 64, "les_tbl_t size");
LANMUX_ASSERT(offsetof(les_tbl_t, client) == 28, "les_tbl_t.client");
LANMUX_ASSERT(offsetof(les_tbl_t, les_state) == 32, "les_tbl_t.les_state");
LANMUX_ASSERT(offsetof(les_tbl_t, ctl_direct) == 40, "les_tbl_t.ctl_direct");
LANMUX_ASSERT(offsetof(les_tbl_t, mcast_send) == 52, "les_tbl_t.mcast_send");

#endif
