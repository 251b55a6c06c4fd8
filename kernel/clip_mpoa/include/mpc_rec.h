/*
 * Entries of the MPOA client's tables (ingress cache, egress cache, MPOA ATM
 * table), 1031 slots each, read by mpoadump through kernel memory. Shared by
 * the module (real pointers) and 64-bit tools (u32 kernel addresses).
 */
#ifndef MPC_REC_H
#define MPC_REC_H

#include "lanmux_rec.h"

/* Lays out three record types byte for byte, so that code built with different pointer sizes reads
   the same memory alike. Explicit reserved bytes and four-byte pointer fields fix the offsets, and
   the asserts stop a build in which one has moved. An mpc_atm_t heads separate lists of ingress
   and egress entries, which are chained through the next and prev fields inside the entries; the
   matching _ent field leads from an entry back to its mpc_atm_t. A change to a field here
   therefore has to reach the module and the tools together. */
#define MPC_TBL_ENTRIES 1031
#define MPC_TBL_PROBE   2 /* probe limit after allocation or reset */

/* ingress states */
#define ICE_COUNTING  1
#define ICE_RESOLVING 2
#define ICE_RESOLVED  3
#define ICE_REFRESH   4
/* The value 5 has no name here and the states start at 1, so a table indexed by state needs room
   for the gaps. */
#define ICE_HOLDDOWN  6

/* One remote ATM address (an MPS or another client) and what refers to it. */
typedef struct mpc_atm {
    uint16_t in_use;
    uint16_t pending; /* calls requested, not yet confirmed */
    uint8_t atm_addr[20];
    KPTR(struct mpc_ice) ice_mps; /* ingress entries resolved through this MPS */
    KPTR(struct mpc_ice) ice_egr; /* ingress entries whose shortcut goes here */
    KPTR(struct mpc_ece) ece_mps; /* egress entries imposed by this MPS */
    KPTR(struct mpc_ece) ece_ing; /* egress entries whose traffic comes from here */
    KPTR(atm_vcc_t) vcc;          /* calls to or from here, through vcc_next */
} mpc_atm_t;
/* 2 + 2 + 20 + 5 * 4 = 44: the sum holds only while each pointer field takes four bytes, so a
   native pointer in a 64-bit tool would fail here. */
LANMUX_ASSERT(sizeof(mpc_atm_t) == 44, "mpc_atm_t size");
LANMUX_ASSERT(offsetof(mpc_atm_t, atm_addr) == 4, "mpc_atm_t.atm_addr");
LANMUX_ASSERT(offsetof(mpc_atm_t, ice_mps) == 24, "mpc_atm_t.ice_mps");
LANMUX_ASSERT(offsetof(mpc_atm_t, ice_egr) == 28, "mpc_atm_t.ice_egr");
LANMUX_ASSERT(offsetof(mpc_atm_t, ece_mps) == 32, "mpc_atm_t.ece_mps");
LANMUX_ASSERT(offsetof(mpc_atm_t, ece_ing) == 36, "mpc_atm_t.ece_ing");
LANMUX_ASSERT(offsetof(mpc_atm_t, vcc) == 40, "mpc_atm_t.vcc");

/* Ingress cache: one destination reached through one MPS. */
typedef struct mpc_ice {
    uint32_t state;
    uint32_t win_start; /* tenths of a second */
    uint16_t win_frames;
    /* The number in a reserved field's name is its byte offset. These two bytes follow win_frames
       (8 and 9) and bring req_time to 12. */
    uint8_t rsvd10[2];
    uint32_t req_time; /* seconds */
    uint16_t idle;     /* seconds */
    uint16_t hold;     /* seconds */
    uint32_t lec_frames;
    uint32_t sc_frames;
    uint8_t dst_ip[4];
    uint8_t mps_addr[20];
    /* Room for 12 bytes, against ECE_HDR_MAX (60) in mpc_ece_t, so a header taken from an egress
       entry need not fit. */
    uint8_t dll_hdr[12];
    uint8_t rsvd64[2];
    uint8_t dll_len;
    uint8_t mps_idx;
    uint8_t lec;
    uint8_t rsvd69;
    uint16_t mtu;
    uint16_t retry;
    uint8_t rsvd74[2];
    uint32_t req_id;
    uint16_t holding;
    uint16_t nak_code;
    /* Not alignment padding: 84 is already a multiple of 4, so without these bytes svc_cat and all
       the pointers after it would move down by four. */
    uint8_t rsvd84[4];
    uint32_t svc_cat;
    KPTR(mblk_t) held;
    /* This pair of links and the egr pair below are independent, so one entry can be on the list
       of its MPS and on that of its shortcut's address at once. Freeing or reusing the entry means
       taking it off both. */
    KPTR(struct mpc_ice) mps_next;
    KPTR(struct mpc_ice) mps_prev;
    KPTR(mpc_atm_t) mps_ent;
    uint16_t mps_vci;
    uint8_t rsvd110[2];
    KPTR(struct mpc_ice) egr_next;
    KPTR(struct mpc_ice) egr_prev;
    KPTR(mpc_atm_t) egr_ent;
    uint16_t sc_vci;
    uint8_t rsvd126[2];
} mpc_ice_t;
LANMUX_ASSERT(sizeof(mpc_ice_t) == 128, "mpc_ice_t size");
LANMUX_ASSERT(offsetof(mpc_ice_t, win_frames) == 8, "mpc_ice_t.win_frames");
LANMUX_ASSERT(offsetof(mpc_ice_t, req_time) == 12, "mpc_ice_t.req_time");
LANMUX_ASSERT(offsetof(mpc_ice_t, idle) == 16, "mpc_ice_t.idle");
LANMUX_ASSERT(offsetof(mpc_ice_t, hold) == 18, "mpc_ice_t.hold");
LANMUX_ASSERT(offsetof(mpc_ice_t, lec_frames) == 20, "mpc_ice_t.lec_frames");
LANMUX_ASSERT(offsetof(mpc_ice_t, sc_frames) == 24, "mpc_ice_t.sc_frames");
LANMUX_ASSERT(offsetof(mpc_ice_t, dst_ip) == 28, "mpc_ice_t.dst_ip");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_addr) == 32, "mpc_ice_t.mps_addr");
LANMUX_ASSERT(offsetof(mpc_ice_t, dll_hdr) == 52, "mpc_ice_t.dll_hdr");
LANMUX_ASSERT(offsetof(mpc_ice_t, dll_len) == 66, "mpc_ice_t.dll_len");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_idx) == 67, "mpc_ice_t.mps_idx");
LANMUX_ASSERT(offsetof(mpc_ice_t, lec) == 68, "mpc_ice_t.lec");
LANMUX_ASSERT(offsetof(mpc_ice_t, mtu) == 70, "mpc_ice_t.mtu");
LANMUX_ASSERT(offsetof(mpc_ice_t, retry) == 72, "mpc_ice_t.retry");
LANMUX_ASSERT(offsetof(mpc_ice_t, req_id) == 76, "mpc_ice_t.req_id");
LANMUX_ASSERT(offsetof(mpc_ice_t, holding) == 80, "mpc_ice_t.holding");
LANMUX_ASSERT(offsetof(mpc_ice_t, nak_code) == 82, "mpc_ice_t.nak_code");
LANMUX_ASSERT(offsetof(mpc_ice_t, svc_cat) == 88, "mpc_ice_t.svc_cat");
LANMUX_ASSERT(offsetof(mpc_ice_t, held) == 92, "mpc_ice_t.held");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_next) == 96, "mpc_ice_t.mps_next");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_prev) == 100, "mpc_ice_t.mps_prev");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_ent) == 104, "mpc_ice_t.mps_ent");
LANMUX_ASSERT(offsetof(mpc_ice_t, mps_vci) == 108, "mpc_ice_t.mps_vci");
LANMUX_ASSERT(offsetof(mpc_ice_t, egr_next) == 112, "mpc_ice_t.egr_next");
LANMUX_ASSERT(offsetof(mpc_ice_t, egr_prev) == 116, "mpc_ice_t.egr_prev");
LANMUX_ASSERT(offsetof(mpc_ice_t, egr_ent) == 120, "mpc_ice_t.egr_ent");
LANMUX_ASSERT(offsetof(mpc_ice_t, sc_vci) == 124, "mpc_ice_t.sc_vci");

#define ECE_IN_USE  2
/* Part of the layout, not just a limit: dll_hdr runs from 20 to 79, so another value moves dll_len
   away from 80 and breaks the asserts. */
#define ECE_HDR_MAX 60

/* Egress cache: one cache entry an MPS imposed on this client. */
typedef struct mpc_ece {
    uint16_t state;
    uint16_t holding; /* seconds */
    /* Sixteen bits of seconds end at 65535, a little over 18 hours. */
    uint16_t left;    /* seconds */
    uint8_t rsvd6[2];
    uint32_t cache_id; /* the MPS's key */
    uint32_t elan_id;
    uint8_t lec;
    uint8_t mps_idx;
    uint8_t lane_hdr[2];
    uint8_t dll_hdr[ECE_HDR_MAX];
    uint8_t dll_len;
    uint8_t rsvd81[3];
    uint32_t rx_frames;
    /* Slot 0 has tag 1 and the last slot, 1030, has tag 1031. Zero is thus no slot's tag, and
       going from tag to slot means subtracting one. */
    uint32_t tag; /* slot index + 1 */
    uint32_t req_id;
    KPTR(mblk_t) held;
    uint8_t dst_ip[4];
    uint8_t src_ip[4];
    uint8_t prefix;
    uint8_t rsvd109[3];
    KPTR(struct mpc_ece) mps_next;
    KPTR(struct mpc_ece) mps_prev;
    KPTR(mpc_atm_t) mps_ent;
    uint16_t mps_vci;
    uint8_t rsvd126[2];
    KPTR(struct mpc_ece) ing_next;
    KPTR(struct mpc_ece) ing_prev;
    KPTR(mpc_atm_t) ing_ent;
    /* Sets the stride of the table: slot i lies i * 144 bytes from the start. The compiler would
       add nothing after offset 140, so without this field a reader would drift by four bytes a
       slot. */
    uint8_t rsvd140[4];
} mpc_ece_t;
LANMUX_ASSERT(sizeof(mpc_ece_t) == 144, "mpc_ece_t size");
LANMUX_ASSERT(offsetof(mpc_ece_t, holding) == 2, "mpc_ece_t.holding");
LANMUX_ASSERT(offsetof(mpc_ece_t, left) == 4, "mpc_ece_t.left");
LANMUX_ASSERT(offsetof(mpc_ece_t, cache_id) == 8, "mpc_ece_t.cache_id");
LANMUX_ASSERT(offsetof(mpc_ece_t, elan_id) == 12, "mpc_ece_t.elan_id");
LANMUX_ASSERT(offsetof(mpc_ece_t, lec) == 16, "mpc_ece_t.lec");
LANMUX_ASSERT(offsetof(mpc_ece_t, mps_idx) == 17, "mpc_ece_t.mps_idx");
LANMUX_ASSERT(offsetof(mpc_ece_t, lane_hdr) == 18, "mpc_ece_t.lane_hdr");
LANMUX_ASSERT(offsetof(mpc_ece_t, dll_hdr) == 20, "mpc_ece_t.dll_hdr");
LANMUX_ASSERT(offsetof(mpc_ece_t, dll_len) == 80, "mpc_ece_t.dll_len");
LANMUX_ASSERT(offsetof(mpc_ece_t, rx_frames) == 84, "mpc_ece_t.rx_frames");
LANMUX_ASSERT(offsetof(mpc_ece_t, tag) == 88, "mpc_ece_t.tag");
LANMUX_ASSERT(offsetof(mpc_ece_t, req_id) == 92, "mpc_ece_t.req_id");
LANMUX_ASSERT(offsetof(mpc_ece_t, held) == 96, "mpc_ece_t.held");
LANMUX_ASSERT(offsetof(mpc_ece_t, dst_ip) == 100, "mpc_ece_t.dst_ip");
LANMUX_ASSERT(offsetof(mpc_ece_t, src_ip) == 104, "mpc_ece_t.src_ip");
LANMUX_ASSERT(offsetof(mpc_ece_t, prefix) == 108, "mpc_ece_t.prefix");
LANMUX_ASSERT(offsetof(mpc_ece_t, mps_next) == 112, "mpc_ece_t.mps_next");
LANMUX_ASSERT(offsetof(mpc_ece_t, mps_prev) == 116, "mpc_ece_t.mps_prev");
LANMUX_ASSERT(offsetof(mpc_ece_t, mps_ent) == 120, "mpc_ece_t.mps_ent");
LANMUX_ASSERT(offsetof(mpc_ece_t, mps_vci) == 124, "mpc_ece_t.mps_vci");
LANMUX_ASSERT(offsetof(mpc_ece_t, ing_next) == 128, "mpc_ece_t.ing_next");
LANMUX_ASSERT(offsetof(mpc_ece_t, ing_prev) == 132, "mpc_ece_t.ing_prev");
LANMUX_ASSERT(offsetof(mpc_ece_t, ing_ent) == 136, "mpc_ece_t.ing_ent");

#endif
