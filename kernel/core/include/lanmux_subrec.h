/*
 * Sub-records of lanmux_softc_t owned by the protocol subsystems (LEC, LES/BUS,
 * LECS, Classical IP, MPOA). Sized exactly; only the fields the module core
 * uses so far are named, the rest is kept as bytes until those subsystems land.
 */
#ifndef LANMUX_SUBREC_H
#define LANMUX_SUBREC_H

#include <stddef.h>
#include <stdint.h>

/* ---- LAN Emulation client ---- */
#define LEC_GROUP_MAX     64 /* multicast MACs per LEC */
/* Also the length of mfwd_epref and mfwd_connid, which spell out 64. Raising this alone would
   lengthen mfwd_src and mfwd_vci only and leave the per-slot arrays uneven; the offset asserts
   below stop such a build. */
#define LEC_MFWD_MAX      64 /* multicast-forward slots per LEC */
/* Sixteen 20-byte addresses make lecs_list 320 bytes, from 2960 up to lecs_list_count at 3280. */
#define LEC_LECS_LIST_MAX 16
/* One LAN Emulation client instance; 16 per adapter from lanmux_softc_t byte
 * 1312. Tools read it through kvm and emudump writes trace_flags. */
typedef struct lec {
    /* Offsets are part of the interface with the tools, so a new field can only replace bytes
       already reserved; inserting one shifts what the tools read. */
    uint32_t state;
    uint32_t link_up;
    uint32_t sig_up;
    uint32_t trans_id;
    uint32_t pvc_count;
    uint32_t pvc_only;
    /* A KPTR slot takes 4 bytes here (24 to 27). A native 64-bit pointer would push the fields
       after it out of place, so keep the macro. */
    KPTR(void) bcast_pvc_list;
    uint32_t dflt_pvc_vci;
    uint32_t retries;
    /* Five timers follow as id and flag pairs of 8 bytes each, filling bytes 36 to 75. */
    uint32_t ctl_timer_id;
    uint32_t ctl_timer_on;
    uint32_t restart_timer_id;
    uint32_t restart_timer_on;
    uint32_t age_timer_id;
    uint32_t age_timer_on;
    uint32_t usage_timer_id;
    uint32_t usage_timer_on;
    uint32_t vcc_timer_id;
    uint32_t vcc_timer_on;
    /* Can change from outside the module between two reads. For instance 2 the word lies at softc
       byte 1312 + 2 * 4920 + 76 = 11228. */
    uint32_t trace_flags;
    uint32_t attach_count;
    uint32_t stop_retry;
    uint32_t last_fail_state;
    uint32_t last_fail_cause;
    uint32_t last_fail_status;
    /* ATM addresses in this header are raw 20-byte strings, not text: 13 bytes of prefix, 6 of ESI
       and 1 selector. Compare them with memcmp over the full 20 bytes, since a zero byte inside is
       ordinary data. */
    uint8_t atm_addr[20];
    uint8_t lan_type;
    uint8_t frame_size;
    /* Padding is spelled out so that the layout can be read from the source: 122 + 2 puts proxy on
       the word boundary at 124. */
    uint8_t pad0[2];
    uint32_t proxy;
    /* LAN Emulation names run to 32 bytes, and this leaves one more. The odd length puts mac_addr
       at 128 + 33 = 161. */
    uint8_t elan_name[33];
    /* Starts at an odd offset, so copy it bytewise; loading it through a uint16_t or uint32_t
       pointer would be misaligned. */
    uint8_t mac_addr[6];
    uint8_t pad1[1];
    uint32_t control_timeout;
    /* Keeps bytes 172 to 175 occupied so that les_addr stays at 176. */
    uint32_t rsvd_ctl;
    uint8_t les_addr[20];
    uint32_t max_unknown_count;
    uint32_t max_unknown_time;
    uint32_t vcc_timeout;
    uint32_t max_retry;
    uint16_t lecid;
    uint8_t pad2[2];
    /* 64 * 6 = 384 bytes, a multiple of 4, so group_refs follows at 600 with no padding. An index
       has to stay below 64: entry 64 would already overlay group_refs[0]. */
    uint8_t group_addr[LEC_GROUP_MAX][6];
    /* The length is a literal, not LEC_GROUP_MAX, so it has to be changed together with
       group_addr. */
    uint32_t group_refs[64];
    uint32_t group_count;
    uint32_t group_registered;
    uint32_t aging_time;
    uint16_t forward_delay;
    uint8_t pad3[2];
    uint32_t topology_change;
    uint32_t arp_response_time;
    uint32_t flush_timeout;
    uint32_t path_switch_delay;
    uint16_t mcast_send_type;
    uint8_t pad4[2];
    uint32_t mcast_send_avg;
    uint32_t mcast_send_peak;
    uint32_t conn_complete_time;
    uint8_t ctl_dist_src[20];
    /* Two 16-bit VCIs share one word (924 and 926), which is why no padding stands between them
       and ctl_dist_epref. */
    uint16_t ctl_direct_vci;
    uint16_t ctl_dist_vci;
    uint32_t ctl_dist_epref;
    uint32_t ctl_dist_connid;
    uint8_t bus_addr[20];
    /* A multicast-forward slot is spread over four arrays: mfwd_src, mfwd_vci, mfwd_epref and
       mfwd_connid. They are not adjacent, so moving or clearing a slot takes four separate writes.
       The 64 * 20 = 1280 bytes here end at 2236. */
    uint8_t mfwd_src[LEC_MFWD_MAX][20];
    uint16_t mcast_send_vci;
    uint8_t pad5[2];
    uint32_t mfwd_count;
    uint16_t mfwd_vci[LEC_MFWD_MAX];
    uint32_t mfwd_epref[64];
    uint32_t mfwd_connid[64];
    uint8_t lecs_addr[20];
    uint16_t lecs_vci;
    uint8_t pad6[2];
    uint32_t joined;
    /* A full word, while frame_size above is a single byte. Moving a value between them needs an
       assignment; a memcpy of either size would pick up or leave the wrong bytes. */
    uint32_t cfg_frame_size;
    uint32_t use_lecs;
    /* Same 33 bytes as elan_name, so the two can be copied whole; pad7 then rounds 2953 up to
       2956. */
    uint8_t cfg_elan_name[33];
    uint8_t pad7[3];
    uint32_t l3_mtu;
    uint8_t lecs_list[LEC_LECS_LIST_MAX][20];
    uint32_t lecs_list_count;
    /* Usable positions in lecs_list are 0 to 15. Position 16 would read lecs_list_count and the
       fields after it as an address. */
    uint32_t lecs_list_index;
    uint8_t dflt_lecs_addr[20];
    uint32_t enhanced_vc;
    uint32_t dflt_ubr_pcr;
    uint32_t dflt_abr_pcr;
    uint32_t v2_capable;
    uint32_t elan_id;
    uint32_t selective_mcast;
    uint32_t fwd_disconnect_time;
    uint8_t llc_mux_addr[20];
    uint8_t preferred_les[20];
    /* A 32-bit length for a 100-byte buffer, so bound it before copying into l3_addr; bytes past
       the end would land in min_reconfig_delay at 3480. */
    uint32_t l3_addr_len;
    uint8_t l3_addr[100];
    uint32_t min_reconfig_delay;
    uint32_t max_reconfig_delay;
    uint32_t max_bus_retries;
    uint32_t explorer_exclude;
    uint32_t x5_adjust;
    /* Runs from 3500 to 4519. A longer fragment would run into service_category, so the length
       needs checking before the copy. */
    uint8_t config_frag[1020];
    uint16_t service_category;
    uint8_t pad8[2];
    uint32_t mfwd_lost_time;
    uint32_t cfg_v2_capable;
    uint32_t cfg_selective_mcast;
    uint8_t cfg_llc_mux_addr[20];
    /* This length and cfg_l3_addr have the same types and sizes as l3_addr_len and l3_addr, so the
       100-byte limit holds here too. */
    uint32_t cfg_l3_addr_len;
    uint8_t cfg_l3_addr[100];
    uint32_t mpoa_tlv_len;
    /* The last field: 4664 + 256 = 4920, the end of the record. Writing past it would reach the
       state word of the next instance, so mpoa_tlv_len must not exceed 256. */
    uint8_t mpoa_tlv_value[256];
} lec_t;
/* The size is also the stride of the 16 instances in the softc. Growing the record would move
   instance 1 and those after it, even if each offset below still held. */
LANMUX_ASSERT(sizeof(lec_t) == 4920, "lec_t size");
LANMUX_ASSERT(offsetof(lec_t, state) == 0, "lec_t.state");
LANMUX_ASSERT(offsetof(lec_t, link_up) == 4, "lec_t.link_up");
LANMUX_ASSERT(offsetof(lec_t, sig_up) == 8, "lec_t.sig_up");
LANMUX_ASSERT(offsetof(lec_t, trans_id) == 12, "lec_t.trans_id");
LANMUX_ASSERT(offsetof(lec_t, pvc_count) == 16, "lec_t.pvc_count");
LANMUX_ASSERT(offsetof(lec_t, pvc_only) == 20, "lec_t.pvc_only");
/* Together with the next assert this pins the KPTR width: 28 - 24 = 4 bytes. */
LANMUX_ASSERT(offsetof(lec_t, bcast_pvc_list) == 24, "lec_t.bcast_pvc_list");
LANMUX_ASSERT(offsetof(lec_t, dflt_pvc_vci) == 28, "lec_t.dflt_pvc_vci");
LANMUX_ASSERT(offsetof(lec_t, retries) == 32, "lec_t.retries");
LANMUX_ASSERT(offsetof(lec_t, ctl_timer_id) == 36, "lec_t.ctl_timer_id");
LANMUX_ASSERT(offsetof(lec_t, ctl_timer_on) == 40, "lec_t.ctl_timer_on");
LANMUX_ASSERT(offsetof(lec_t, restart_timer_id) == 44, "lec_t.restart_timer_id");
LANMUX_ASSERT(offsetof(lec_t, restart_timer_on) == 48, "lec_t.restart_timer_on");
LANMUX_ASSERT(offsetof(lec_t, age_timer_id) == 52, "lec_t.age_timer_id");
LANMUX_ASSERT(offsetof(lec_t, age_timer_on) == 56, "lec_t.age_timer_on");
LANMUX_ASSERT(offsetof(lec_t, usage_timer_id) == 60, "lec_t.usage_timer_id");
LANMUX_ASSERT(offsetof(lec_t, usage_timer_on) == 64, "lec_t.usage_timer_on");
LANMUX_ASSERT(offsetof(lec_t, vcc_timer_id) == 68, "lec_t.vcc_timer_id");
LANMUX_ASSERT(offsetof(lec_t, vcc_timer_on) == 72, "lec_t.vcc_timer_on");
LANMUX_ASSERT(offsetof(lec_t, trace_flags) == 76, "lec_t.trace_flags");
LANMUX_ASSERT(offsetof(lec_t, attach_count) == 80, "lec_t.attach_count");
LANMUX_ASSERT(offsetof(lec_t, stop_retry) == 84, "lec_t.stop_retry");
LANMUX_ASSERT(offsetof(lec_t, last_fail_state) == 88, "lec_t.last_fail_state");
LANMUX_ASSERT(offsetof(lec_t, last_fail_cause) == 92, "lec_t.last_fail_cause");
LANMUX_ASSERT(offsetof(lec_t, last_fail_status) == 96, "lec_t.last_fail_status");
LANMUX_ASSERT(offsetof(lec_t, atm_addr) == 100, "lec_t.atm_addr");
LANMUX_ASSERT(offsetof(lec_t, lan_type) == 120, "lec_t.lan_type");
LANMUX_ASSERT(offsetof(lec_t, frame_size) == 121, "lec_t.frame_size");
LANMUX_ASSERT(offsetof(lec_t, proxy) == 124, "lec_t.proxy");
LANMUX_ASSERT(offsetof(lec_t, elan_name) == 128, "lec_t.elan_name");
LANMUX_ASSERT(offsetof(lec_t, mac_addr) == 161, "lec_t.mac_addr");
LANMUX_ASSERT(offsetof(lec_t, control_timeout) == 168, "lec_t.control_timeout");
LANMUX_ASSERT(offsetof(lec_t, rsvd_ctl) == 172, "lec_t.rsvd_ctl");
LANMUX_ASSERT(offsetof(lec_t, les_addr) == 176, "lec_t.les_addr");
LANMUX_ASSERT(offsetof(lec_t, max_unknown_count) == 196, "lec_t.max_unknown_count");
LANMUX_ASSERT(offsetof(lec_t, max_unknown_time) == 200, "lec_t.max_unknown_time");
LANMUX_ASSERT(offsetof(lec_t, vcc_timeout) == 204, "lec_t.vcc_timeout");
LANMUX_ASSERT(offsetof(lec_t, max_retry) == 208, "lec_t.max_retry");
LANMUX_ASSERT(offsetof(lec_t, lecid) == 212, "lec_t.lecid");
LANMUX_ASSERT(offsetof(lec_t, group_addr) == 216, "lec_t.group_addr");
LANMUX_ASSERT(offsetof(lec_t, group_refs) == 600, "lec_t.group_refs");
LANMUX_ASSERT(offsetof(lec_t, group_count) == 856, "lec_t.group_count");
LANMUX_ASSERT(offsetof(lec_t, group_registered) == 860, "lec_t.group_registered");
LANMUX_ASSERT(offsetof(lec_t, aging_time) == 864, "lec_t.aging_time");
LANMUX_ASSERT(offsetof(lec_t, forward_delay) == 868, "lec_t.forward_delay");
LANMUX_ASSERT(offsetof(lec_t, topology_change) == 872, "lec_t.topology_change");
LANMUX_ASSERT(offsetof(lec_t, arp_response_time) == 876, "lec_t.arp_response_time");
LANMUX_ASSERT(offsetof(lec_t, flush_timeout) == 880, "lec_t.flush_timeout");
LANMUX_ASSERT(offsetof(lec_t, path_switch_delay) == 884, "lec_t.path_switch_delay");
LANMUX_ASSERT(offsetof(lec_t, mcast_send_type) == 888, "lec_t.mcast_send_type");
LANMUX_ASSERT(offsetof(lec_t, mcast_send_avg) == 892, "lec_t.mcast_send_avg");
LANMUX_ASSERT(offsetof(lec_t, mcast_send_peak) == 896, "lec_t.mcast_send_peak");
LANMUX_ASSERT(offsetof(lec_t, conn_complete_time) == 900, "lec_t.conn_complete_time");
LANMUX_ASSERT(offsetof(lec_t, ctl_dist_src) == 904, "lec_t.ctl_dist_src");
LANMUX_ASSERT(offsetof(lec_t, ctl_direct_vci) == 924, "lec_t.ctl_direct_vci");
LANMUX_ASSERT(offsetof(lec_t, ctl_dist_vci) == 926, "lec_t.ctl_dist_vci");
LANMUX_ASSERT(offsetof(lec_t, ctl_dist_epref) == 928, "lec_t.ctl_dist_epref");
LANMUX_ASSERT(offsetof(lec_t, ctl_dist_connid) == 932, "lec_t.ctl_dist_connid");
LANMUX_ASSERT(offsetof(lec_t, bus_addr) == 936, "lec_t.bus_addr");
LANMUX_ASSERT(offsetof(lec_t, mfwd_src) == 956, "lec_t.mfwd_src");
LANMUX_ASSERT(offsetof(lec_t, mcast_send_vci) == 2236, "lec_t.mcast_send_vci");
LANMUX_ASSERT(offsetof(lec_t, mfwd_count) == 2240, "lec_t.mfwd_count");
LANMUX_ASSERT(offsetof(lec_t, mfwd_vci) == 2244, "lec_t.mfwd_vci");
LANMUX_ASSERT(offsetof(lec_t, mfwd_epref) == 2372, "lec_t.mfwd_epref");
LANMUX_ASSERT(offsetof(lec_t, mfwd_connid) == 2628, "lec_t.mfwd_connid");
LANMUX_ASSERT(offsetof(lec_t, lecs_addr) == 2884, "lec_t.lecs_addr");
LANMUX_ASSERT(offsetof(lec_t, lecs_vci) == 2904, "lec_t.lecs_vci");
LANMUX_ASSERT(offsetof(lec_t, joined) == 2908, "lec_t.joined");
LANMUX_ASSERT(offsetof(lec_t, cfg_frame_size) == 2912, "lec_t.cfg_frame_size");
LANMUX_ASSERT(offsetof(lec_t, use_lecs) == 2916, "lec_t.use_lecs");
LANMUX_ASSERT(offsetof(lec_t, cfg_elan_name) == 2920, "lec_t.cfg_elan_name");
LANMUX_ASSERT(offsetof(lec_t, l3_mtu) == 2956, "lec_t.l3_mtu");
LANMUX_ASSERT(offsetof(lec_t, lecs_list) == 2960, "lec_t.lecs_list");
LANMUX_ASSERT(offsetof(lec_t, lecs_list_count) == 3280, "lec_t.lecs_list_count");
LANMUX_ASSERT(offsetof(lec_t, lecs_list_index) == 3284, "lec_t.lecs_list_index");
LANMUX_ASSERT(offsetof(lec_t, dflt_lecs_addr) == 3288, "lec_t.dflt_lecs_addr");
LANMUX_ASSERT(offsetof(lec_t, enhanced_vc) == 3308, "lec_t.enhanced_vc");
LANMUX_ASSERT(offsetof(lec_t, dflt_ubr_pcr) == 3312, "lec_t.dflt_ubr_pcr");
LANMUX_ASSERT(offsetof(lec_t, dflt_abr_pcr) == 3316, "lec_t.dflt_abr_pcr");
LANMUX_ASSERT(offsetof(lec_t, v2_capable) == 3320, "lec_t.v2_capable");
LANMUX_ASSERT(offsetof(lec_t, elan_id) == 3324, "lec_t.elan_id");
LANMUX_ASSERT(offsetof(lec_t, selective_mcast) == 3328, "lec_t.selective_mcast");
LANMUX_ASSERT(offsetof(lec_t, fwd_disconnect_time) == 3332, "lec_t.fwd_disconnect_time");
LANMUX_ASSERT(offsetof(lec_t, llc_mux_addr) == 3336, "lec_t.llc_mux_addr");
LANMUX_ASSERT(offsetof(lec_t, preferred_les) == 3356, "lec_t.preferred_les");
LANMUX_ASSERT(offsetof(lec_t, l3_addr_len) == 3376, "lec_t.l3_addr_len");
LANMUX_ASSERT(offsetof(lec_t, l3_addr) == 3380, "lec_t.l3_addr");
LANMUX_ASSERT(offsetof(lec_t, min_reconfig_delay) == 3480, "lec_t.min_reconfig_delay");
LANMUX_ASSERT(offsetof(lec_t, max_reconfig_delay) == 3484, "lec_t.max_reconfig_delay");
LANMUX_ASSERT(offsetof(lec_t, max_bus_retries) == 3488, "lec_t.max_bus_retries");
LANMUX_ASSERT(offsetof(lec_t, explorer_exclude) == 3492, "lec_t.explorer_exclude");
LANMUX_ASSERT(offsetof(lec_t, x5_adjust) == 3496, "lec_t.x5_adjust");
LANMUX_ASSERT(offsetof(lec_t, config_frag) == 3500, "lec_t.config_frag");
LANMUX_ASSERT(offsetof(lec_t, service_category) == 4520, "lec_t.service_category");
LANMUX_ASSERT(offsetof(lec_t, mfwd_lost_time) == 4524, "lec_t.mfwd_lost_time");
LANMUX_ASSERT(offsetof(lec_t, cfg_v2_capable) == 4528, "lec_t.cfg_v2_capable");
LANMUX_ASSERT(offsetof(lec_t, cfg_selective_mcast) == 4532, "lec_t.cfg_selective_mcast");
LANMUX_ASSERT(offsetof(lec_t, cfg_llc_mux_addr) == 4536, "lec_t.cfg_llc_mux_addr");
LANMUX_ASSERT(offsetof(lec_t, cfg_l3_addr_len) == 4556, "lec_t.cfg_l3_addr_len");
LANMUX_ASSERT(offsetof(lec_t, cfg_l3_addr) == 4560, "lec_t.cfg_l3_addr");
LANMUX_ASSERT(offsetof(lec_t, mpoa_tlv_len) == 4660, "lec_t.mpoa_tlv_len");
LANMUX_ASSERT(offsetof(lec_t, mpoa_tlv_value) == 4664, "lec_t.mpoa_tlv_value");

/* ---- LES and BUS: kernel/lane/include/les_rec.h ---- */
#include "../../lane/include/les_rec.h"

/* ---- LECS ---- */
#define LECS_ELAN_ENTRIES 2048

/* ELAN-table entry: a client (ESI and selector) pinned to one LES instance */
typedef struct lecs_elan {
    /* With sel this matches the last 7 bytes of a 20-byte ATM address (13 to 19). The prefix is
       not stored, so an entry cannot tell apart two clients that differ only there. */
    uint8_t esi[6];
    uint8_t sel;
    uint8_t elan; /* LES instance 0-15 */
    /* Because 0 means free, a zero-filled table is a valid empty one. */
    uint8_t kind; /* 0 free, 1 permanent, 2 temporary */
} lecs_elan_t;
/* Byte members only, so entries pack with no gaps: the table takes 2048 * 9 = 18432 bytes, and
   entry n starts at n * 9. */
LANMUX_ASSERT(sizeof(lecs_elan_t) == 9, "lecs_elan_t size");

/* State of the configuration server: its address and defaults, a pointer to the separately held
   ELAN table, and its request and connection figures. */
typedef struct lecs {
    /* Test byte 0 to see whether the server is enabled; the other 19 bytes may still hold the old
       address. */
    uint8_t atm_addr[20]; /* byte 0 cleared when disabled */
    uint8_t lan_type;     /* default: 1 802.3, 2 802.5 */
    uint8_t mfs_8023;     /* default frame-size codes 1-4 */
    uint8_t mfs_8025;
    /* Numbered after its byte offset, as are the other rsvd fields here that carry a number. */
    uint8_t rsvd23;
    uint32_t link_up;
    /* Check for 0 before a lookup or a walk, since a LECS that was never enabled has no table. */
    KPTR(lecs_elan_t) elan_tbl; /* LECS_ELAN_ENTRIES entries; 0 before the first enable */
    uint32_t elan_probe;        /* probe limit, starts at 2 */
    /* Says how many entries are used, not where they are. A full walk has to cover
       LECS_ELAN_ENTRIES and skip those of kind 0. */
    uint32_t elan_count;        /* entries in use */
    uint32_t state;             /* LECS_ST_* */
    uint32_t registered;        /* the switch accepted atm_addr */
    uint32_t cfg_accepted;
    uint32_t cfg_refused;
    uint32_t cfg_noles;
    uint32_t conn_accepted;
    uint32_t conn_open;
} lecs_t;
LANMUX_ASSERT(sizeof(lecs_t) == 68, "lecs_t size");
LANMUX_ASSERT(offsetof(lecs_t, lan_type) == 20, "lecs_t.lan_type");
LANMUX_ASSERT(offsetof(lecs_t, mfs_8025) == 22, "lecs_t.mfs_8025");
LANMUX_ASSERT(offsetof(lecs_t, link_up) == 24, "lecs_t.link_up");
LANMUX_ASSERT(offsetof(lecs_t, elan_tbl) == 28, "lecs_t.elan_tbl");
LANMUX_ASSERT(offsetof(lecs_t, elan_probe) == 32, "lecs_t.elan_probe");
LANMUX_ASSERT(offsetof(lecs_t, elan_count) == 36, "lecs_t.elan_count");
LANMUX_ASSERT(offsetof(lecs_t, state) == 40, "lecs_t.state");
LANMUX_ASSERT(offsetof(lecs_t, registered) == 44, "lecs_t.registered");
LANMUX_ASSERT(offsetof(lecs_t, cfg_accepted) == 48, "lecs_t.cfg_accepted");
LANMUX_ASSERT(offsetof(lecs_t, cfg_refused) == 52, "lecs_t.cfg_refused");
LANMUX_ASSERT(offsetof(lecs_t, cfg_noles) == 56, "lecs_t.cfg_noles");
LANMUX_ASSERT(offsetof(lecs_t, conn_accepted) == 60, "lecs_t.conn_accepted");
LANMUX_ASSERT(offsetof(lecs_t, conn_open) == 64, "lecs_t.conn_open");

/* ---- Classical IP ---- */
/* Interface states */
#define CLIP_ST_IDLE          0
#define CLIP_ST_INIT          1
/* The value 2 has no name here, so the states are not consecutive; a table indexed by state needs
   six places, 0 to 5. */
#define CLIP_ST_TERMINATE     3
#define CLIP_ST_ARP_SERVER_UP 4
#define CLIP_ST_READY         5

/* One Classical IP interface. The two address tables live outside the record and are reached
   through 4-byte pointer slots, which keeps its size fixed at 132 bytes. */
typedef struct clip {
    uint32_t state;
    uint32_t net_up;
    uint32_t app_up;
    /* Check for 0 first, as with ip_mac_tbl: the two have separate pointers, so one being present
       does not show that the other is. The length 1031 is prime, which suits a modulo hash. */
    KPTR(struct clip_atm) ip_atm_tbl; /* 1031 entries or 0 */
    uint32_t ip_atm_bkt;
    KPTR(struct ipmac) ip_mac_tbl; /* 1031 entries or 0 */
    uint32_t ip_mac_bkt;
    /* Three id and flag pairs, bytes 28 to 51. */
    uint32_t age_tid;
    uint32_t age_on;
    uint32_t inarp_tid;
    uint32_t inarp_on;
    uint32_t srv_tid;
    uint32_t srv_on;
    uint8_t atm_addr[20];
    uint8_t rsvd[8];
    uint32_t frmsz_code;
    /* The MPOA times below are in seconds, so convert before sharing code: 20 here means 1200
       seconds. */
    uint32_t arp_timeout; /* minutes */
    uint16_t srv_role;    /* 1 ATMARP server */
    uint16_t srv_vci;
    uint32_t srv_ip; /* IPv4 numbers in host order */
    uint32_t srv_mask;
    uint32_t own_ip;
    uint8_t srv_atm_addr[20];
    uint32_t pvc_cnt;
    uint32_t pvc_only;
} clip_t;
LANMUX_ASSERT(sizeof(clip_t) == 132, "clip_t size");
LANMUX_ASSERT(offsetof(clip_t, net_up) == 4, "clip_t.net_up");
LANMUX_ASSERT(offsetof(clip_t, app_up) == 8, "clip_t.app_up");
LANMUX_ASSERT(offsetof(clip_t, ip_atm_tbl) == 12, "clip_t.ip_atm_tbl");
LANMUX_ASSERT(offsetof(clip_t, ip_atm_bkt) == 16, "clip_t.ip_atm_bkt");
LANMUX_ASSERT(offsetof(clip_t, ip_mac_tbl) == 20, "clip_t.ip_mac_tbl");
LANMUX_ASSERT(offsetof(clip_t, ip_mac_bkt) == 24, "clip_t.ip_mac_bkt");
LANMUX_ASSERT(offsetof(clip_t, age_tid) == 28, "clip_t.age_tid");
LANMUX_ASSERT(offsetof(clip_t, age_on) == 32, "clip_t.age_on");
LANMUX_ASSERT(offsetof(clip_t, inarp_tid) == 36, "clip_t.inarp_tid");
LANMUX_ASSERT(offsetof(clip_t, inarp_on) == 40, "clip_t.inarp_on");
LANMUX_ASSERT(offsetof(clip_t, srv_tid) == 44, "clip_t.srv_tid");
LANMUX_ASSERT(offsetof(clip_t, srv_on) == 48, "clip_t.srv_on");
LANMUX_ASSERT(offsetof(clip_t, atm_addr) == 52, "clip_t.atm_addr");
LANMUX_ASSERT(offsetof(clip_t, frmsz_code) == 80, "clip_t.frmsz_code");
LANMUX_ASSERT(offsetof(clip_t, arp_timeout) == 84, "clip_t.arp_timeout");
LANMUX_ASSERT(offsetof(clip_t, srv_role) == 88, "clip_t.srv_role");
LANMUX_ASSERT(offsetof(clip_t, srv_vci) == 90, "clip_t.srv_vci");
LANMUX_ASSERT(offsetof(clip_t, srv_ip) == 92, "clip_t.srv_ip");
LANMUX_ASSERT(offsetof(clip_t, srv_mask) == 96, "clip_t.srv_mask");
LANMUX_ASSERT(offsetof(clip_t, own_ip) == 100, "clip_t.own_ip");
LANMUX_ASSERT(offsetof(clip_t, srv_atm_addr) == 104, "clip_t.srv_atm_addr");
LANMUX_ASSERT(offsetof(clip_t, pvc_cnt) == 124, "clip_t.pvc_cnt");
LANMUX_ASSERT(offsetof(clip_t, pvc_only) == 128, "clip_t.pvc_only");

/* ---- MPOA client ---- */
#define MPC_LECS    16
/* Equal to MPC_LECS but independent of it: this limits the servers kept per LEC. One more would
   add 36 bytes to each of 16 records, 576 bytes in mpc_t. */
#define MPC_MPS_MAX 16
/* An MPS learnt through one LEC (kept packed from index 0). */
typedef struct mpc_mps {
    uint8_t mac[6];
    uint8_t atm_addr[20];
    uint8_t rsvd26[2];
    uint32_t ka_seq;  /* sequence of the last keep-alive accepted */
    /* Zero doubles as a marker, so code counting this down has to act on the step from 1 to 0;
       afterwards an expired entry looks like one that is not supervised. */
    uint16_t ka_left; /* seconds; 0 = not supervised */
    uint8_t rsvd34[2];
} mpc_mps_t;
LANMUX_ASSERT(sizeof(mpc_mps_t) == 36, "mpc_mps_t size");
LANMUX_ASSERT(offsetof(mpc_mps_t, atm_addr) == 6, "mpc_mps_t.atm_addr");
LANMUX_ASSERT(offsetof(mpc_mps_t, ka_seq) == 28, "mpc_mps_t.ka_seq");
LANMUX_ASSERT(offsetof(mpc_mps_t, ka_left) == 32, "mpc_mps_t.ka_left");

/* The client's view of one LEC. */
typedef struct mpc_lec {
    uint8_t enabled;
    uint8_t tr; /* 802.5 LEC */
    uint8_t lec_up;
    uint8_t net_up;
    /* Entries 0 to mps_cnt - 1 are valid, so a removal must close the gap. With three entries,
       dropping entry 0 means moving later ones down and setting mps_cnt to 2. */
    mpc_mps_t mps[MPC_MPS_MAX];
    uint16_t mps_cnt;
    /* The field exists in the other 15 records because they share the layout, but tracing is set
       for the client as a whole, not per LEC. */
    uint16_t trace; /* record 0 only: the client's trace word */
    uint16_t lec_id;
    uint8_t lec_mac[6];
    /* Only 16 bits, while l3_mtu in lec_t has 32; a value above 65535 would be cut off when copied
       here. */
    uint16_t lec_mtu;
    uint8_t rsvd594[2];
} mpc_lec_t;
LANMUX_ASSERT(sizeof(mpc_lec_t) == 596, "mpc_lec_t size");
LANMUX_ASSERT(offsetof(mpc_lec_t, net_up) == 3, "mpc_lec_t.net_up");
LANMUX_ASSERT(offsetof(mpc_lec_t, mps) == 4, "mpc_lec_t.mps");
LANMUX_ASSERT(offsetof(mpc_lec_t, mps_cnt) == 580, "mpc_lec_t.mps_cnt");
LANMUX_ASSERT(offsetof(mpc_lec_t, trace) == 582, "mpc_lec_t.trace");
LANMUX_ASSERT(offsetof(mpc_lec_t, lec_id) == 584, "mpc_lec_t.lec_id");
LANMUX_ASSERT(offsetof(mpc_lec_t, lec_mac) == 586, "mpc_lec_t.lec_mac");
LANMUX_ASSERT(offsetof(mpc_lec_t, lec_mtu) == 592, "mpc_lec_t.lec_mtu");

/* The adapter's MPOA client; mpoadump reads it whole and writes the trace word. */
typedef struct mpc {
    uint32_t mpc_ready;
    uint32_t mpc_failed;
    uint32_t mpc_tid;
    /* The selector is the last byte, at offset 12 + 19 = 31 of mpc_t; the 19 bytes before it are
       those of the adapter's address. */
    uint8_t mpc_atm_addr[20]; /* the adapter's address with selector 0x60 */
    /* Record i starts at 32 + i * 596, so record 1 is at 628 and the array ends at 9568. */
    mpc_lec_t mpc_lec[MPC_LECS];
    /* The entry types of the three tables are only named here, so code that indexes them needs
       their full definitions. */
    KPTR(struct mpc_ice) ice_tbl;
    uint32_t ice_bkt;
    KPTR(struct mpc_ece) ece_tbl;
    uint32_t ece_bkt;
    uint32_t rsvd9584;
    uint32_t req_id;
    KPTR(struct mpc_atm) mpc_atm_tbl;
    uint32_t mpc_atm_bkt;
    uint32_t sc_frames;
    uint32_t sc_time;    /* seconds */
    uint32_t init_retry; /* seconds */
    uint32_t max_retry;
    uint32_t hold_down; /* seconds */
    /* Five unsigned words close the record. They wrap to 0 after 4294967295, so take differences
       between two readings as unsigned. */
    uint32_t bad_cksum;
    uint32_t short_pkts;
    uint32_t bad_version;
    uint32_t bad_llc;
    uint32_t bad_type;
} mpc_t;
/* mpoadump copies this many bytes, so a changed size breaks it even when the existing fields stay
   in place. */
LANMUX_ASSERT(sizeof(mpc_t) == 9640, "mpc_t size");
LANMUX_ASSERT(offsetof(mpc_t, mpc_failed) == 4, "mpc_t.mpc_failed");
LANMUX_ASSERT(offsetof(mpc_t, mpc_tid) == 8, "mpc_t.mpc_tid");
LANMUX_ASSERT(offsetof(mpc_t, mpc_atm_addr) == 12, "mpc_t.mpc_atm_addr");
LANMUX_ASSERT(offsetof(mpc_t, mpc_lec) == 32, "mpc_t.mpc_lec");
/* Record 0 begins at 32 and its trace field lies 582 bytes in, giving 614, the place the tool
   writes to. Moving either one would send its write into another field. */
LANMUX_ASSERT(offsetof(mpc_t, mpc_lec[0].trace) == 614, "mpc_t trace word");
/* 32 + 16 * 596 = 9568, so this also catches a change to MPC_LECS or to the size of mpc_lec_t. */
LANMUX_ASSERT(offsetof(mpc_t, ice_tbl) == 9568, "mpc_t.ice_tbl");
LANMUX_ASSERT(offsetof(mpc_t, ice_bkt) == 9572, "mpc_t.ice_bkt");
LANMUX_ASSERT(offsetof(mpc_t, ece_tbl) == 9576, "mpc_t.ece_tbl");
LANMUX_ASSERT(offsetof(mpc_t, ece_bkt) == 9580, "mpc_t.ece_bkt");
/* Four bytes beyond the end of ece_bkt, because rsvd9584 lies between them. */
LANMUX_ASSERT(offsetof(mpc_t, req_id) == 9588, "mpc_t.req_id");
LANMUX_ASSERT(offsetof(mpc_t, mpc_atm_tbl) == 9592, "mpc_t.mpc_atm_tbl");
LANMUX_ASSERT(offsetof(mpc_t, mpc_atm_bkt) == 9596, "mpc_t.mpc_atm_bkt");
LANMUX_ASSERT(offsetof(mpc_t, sc_frames) == 9600, "mpc_t.sc_frames");
LANMUX_ASSERT(offsetof(mpc_t, sc_time) == 9604, "mpc_t.sc_time");
LANMUX_ASSERT(offsetof(mpc_t, init_retry) == 9608, "mpc_t.init_retry");
LANMUX_ASSERT(offsetof(mpc_t, max_retry) == 9612, "mpc_t.max_retry");
LANMUX_ASSERT(offsetof(mpc_t, hold_down) == 9616, "mpc_t.hold_down");
LANMUX_ASSERT(offsetof(mpc_t, bad_cksum) == 9620, "mpc_t.bad_cksum");
LANMUX_ASSERT(offsetof(mpc_t, short_pkts) == 9624, "mpc_t.short_pkts");
LANMUX_ASSERT(offsetof(mpc_t, bad_version) == 9628, "mpc_t.bad_version");
LANMUX_ASSERT(offsetof(mpc_t, bad_llc) == 9632, "mpc_t.bad_llc");
LANMUX_ASSERT(offsetof(mpc_t, bad_type) == 9636, "mpc_t.bad_type");

#endif
