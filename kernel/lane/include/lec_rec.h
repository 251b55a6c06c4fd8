/*
 * Records of the LAN Emulation client shared by the module and the tools: the
 * LE_ARP entry, the LEC ATM entry, the LEC_INIT request data, the LEC reader
 * replies and the connection-trap records. Pointers are KPTR (kernel
 * addresses as u32 in 64-bit tools). No state, no lock.
 */
#ifndef LEC_REC_H
#define LEC_REC_H

#include "dai_proto.h"
#include "lanmux_rec.h"

/* Sizes the LE_ARP table of one adapter. At 328 bytes an entry, the table takes 2003 * 328 =
   656984 bytes, so a field added to the entry costs that many times its size for each adapter. */
#define LEC_MAC_ENTRIES 2003
#define LEC_ATM_ENTRIES 2053

/* LE_ARP entry states */
enum {
    /* State 0, so a cleared entry reads as idle. The numbers are shared with the tools, so
       renumbering them needs both sides rebuilt together. */
    LEM_IDLE = 0,
    LEM_DEAD = 1,
    LEM_ARP = 2,
    LEM_BUS = 3,
    LEM_ARP_BUS = 4,
    LEM_WAIT_VC = 5,
    LEM_FLUSH = 6,
    LEM_READY = 7,
    LEM_REVERIFY = 8,
    LEM_HOLD = 9
};
/* LE_ARP entry flags */
#define LEM_F_LANE 1
/* Decides what the entry's binding points at, so test this bit before following the pointer. A
   bridged PVC binds straight to its VCC entry, with no LEC ATM entry in between. */
#define LEM_F_PVC  2

/* LEC states */
enum {
    LEC_NOT_ENABLED = 0,
    LEC_ENABLED = 1,
    /* Sits numerically between enabled and configured although it belongs to shutdown. A test such
       as state >= LEC_CONFIG_COMPLETE therefore leaves a terminating LEC out, while state >=
       LEC_ENABLED takes it in. */
    LEC_TERMINATE = 2,
    LEC_CONFIG_COMPLETE = 3,
    LEC_JOIN_COMPLETE = 4,
    LEC_REGISTER_COMPLETE = 5,
    LEC_BUS_FOUND = 6,
    LEC_READY = 7,
    /* Numbered above LEC_READY, so "state >= LEC_READY" covers a LEC that is looking for its BUS
       again, while "state == LEC_READY" does not. Choose the comparison with that in mind. */
    LEC_BUS_RECONNECT = 8
};

/* LE_ARP table entry; 2003 per adapter at mac_tbl. */
typedef struct lec_mac {
    /* The table is per adapter and shared by its LECs, so an entry is identified by these six
       bytes together with lec. The lookup, insert and delete calls take both, and the same address
       may stand once for each LEC. */
    uint8_t key[6];
    uint8_t lec;
    uint8_t pad7;
    uint16_t state;
    uint16_t flags;
    /* Points into another table and owns nothing there. The target must not be moved or reused
       while an entry still refers to it, so unbind first. The type follows flags, as an untyped
       pointer gives the compiler nothing to check. */
    KPTR(void) binding; /* lec_atm_t, or the PVC's atm_vcc_t for flag 2 */
    /* A STREAMS message kept with the entry. Clearing or reusing the entry without sending the
       message on or freeing it would leak the message block. */
    KPTR(mblk_t) held;
    uint16_t arp_retry;
    uint16_t pad22;
    /* Same unit as lec_now(). The 32-bit count wraps after about 13.6 years; an unsigned
       difference (now - stamp) stays right across the wrap, whereas comparing the two values
       directly does not. */
    uint32_t stamp; /* tenths of a second since boot */
    uint8_t bus_count;
    uint8_t reverify_time;
    uint8_t idle_time;
    uint8_t remote;
    /* lec_mac_flush_resp is given a transaction identifier and no MAC address, so an entry waiting
       for a flush has to be recognised by a number stored with it. */
    uint32_t flush_id;
    uint32_t last_bus_tx;
    uint8_t llc_mux_addr[20];
    uint16_t service_category;
    uint16_t pad62;
    uint32_t selective;
    /* Must not exceed 256, the room in dev_tlv below. */
    uint32_t dev_tlv_len;
    uint8_t dev_tlv[256];
} lec_mac_t;
/* The layout is checked at compile time because a 32-bit module and 64-bit tools share the record.
   KPTR keeps pointers at 4 bytes: binding at 12 and held at 16 put arp_retry at 20. With 8-byte
   pointers binding would move to 16 and later fields would shift too. The end is 72 + 256 = 328. */
LANMUX_ASSERT(sizeof(lec_mac_t) == 328, "lec_mac_t size");
LANMUX_ASSERT(offsetof(lec_mac_t, lec) == 6, "lec_mac_t.lec");
LANMUX_ASSERT(offsetof(lec_mac_t, state) == 8, "lec_mac_t.state");
LANMUX_ASSERT(offsetof(lec_mac_t, flags) == 10, "lec_mac_t.flags");
LANMUX_ASSERT(offsetof(lec_mac_t, binding) == 12, "lec_mac_t.binding");
LANMUX_ASSERT(offsetof(lec_mac_t, held) == 16, "lec_mac_t.held");
LANMUX_ASSERT(offsetof(lec_mac_t, arp_retry) == 20, "lec_mac_t.arp_retry");
LANMUX_ASSERT(offsetof(lec_mac_t, stamp) == 24, "lec_mac_t.stamp");
LANMUX_ASSERT(offsetof(lec_mac_t, bus_count) == 28, "lec_mac_t.bus_count");
LANMUX_ASSERT(offsetof(lec_mac_t, reverify_time) == 29, "lec_mac_t.reverify_time");
LANMUX_ASSERT(offsetof(lec_mac_t, idle_time) == 30, "lec_mac_t.idle_time");
LANMUX_ASSERT(offsetof(lec_mac_t, remote) == 31, "lec_mac_t.remote");
LANMUX_ASSERT(offsetof(lec_mac_t, flush_id) == 32, "lec_mac_t.flush_id");
LANMUX_ASSERT(offsetof(lec_mac_t, last_bus_tx) == 36, "lec_mac_t.last_bus_tx");
LANMUX_ASSERT(offsetof(lec_mac_t, llc_mux_addr) == 40, "lec_mac_t.llc_mux_addr");
LANMUX_ASSERT(offsetof(lec_mac_t, service_category) == 60, "lec_mac_t.service_category");
LANMUX_ASSERT(offsetof(lec_mac_t, selective) == 64, "lec_mac_t.selective");
LANMUX_ASSERT(offsetof(lec_mac_t, dev_tlv_len) == 68, "lec_mac_t.dev_tlv_len");
LANMUX_ASSERT(offsetof(lec_mac_t, dev_tlv) == 72, "lec_mac_t.dev_tlv");

/* LEC ATM table entry; 2053 per adapter at atm_tbl. First address byte 0: free. */
#define LEC_CALL_IN  1 /* call_flags: a call from the remote side exists */
/* A separate bit from LEC_CALL_IN, so the two can stand together as 3. Set and clear them one at a
   time with masks; a plain assignment would lose the record of the other side's call. */
#define LEC_CALL_OUT 2 /* call_flags: this side placed a call */
/* Stands between LE_ARP entries and the VCC: several MAC addresses behind one ATM address can bind
   to the same entry and so share its connection. lec_atm_index and lec_atm_at translate between an
   entry and its place in the table, so an entry must keep its place while an index or a binding
   refers to it. */
typedef struct lec_atm {
    /* The first byte doubles as the in-use mark, so clearing it releases the slot, and an address
       beginning with 0 cannot be stored. */
    uint8_t atm_addr[20];
    uint8_t lec;
    uint8_t pad21[3];
    /* lec_vcc_close frees the VCC entry it is given, so neither this pointer nor dup_vcc may go on
       referring to it afterwards. */
    KPTR(atm_vcc_t) vcc;
    KPTR(atm_vcc_t) dup_vcc;
    uint16_t call_flags;
    uint8_t service; /* 1 UBR, 8 ABR */
    uint8_t pad35;
} lec_atm_t;
LANMUX_ASSERT(sizeof(lec_atm_t) == 36, "lec_atm_t size");
LANMUX_ASSERT(offsetof(lec_atm_t, lec) == 20, "lec_atm_t.lec");
LANMUX_ASSERT(offsetof(lec_atm_t, vcc) == 24, "lec_atm_t.vcc");
LANMUX_ASSERT(offsetof(lec_atm_t, dup_vcc) == 28, "lec_atm_t.dup_vcc");
LANMUX_ASSERT(offsetof(lec_atm_t, call_flags) == 32, "lec_atm_t.call_flags");
LANMUX_ASSERT(offsetof(lec_atm_t, service) == 34, "lec_atm_t.service");

/* Data of LEC_INIT (class 0x11 type 1): lecReqStruct, with the other request records (dai_proto.h). */
#define LEC_L3_ADDR_MAX 100

/* GET_LEC_STATE reply data */
typedef struct lec_state {
    /* Four words of equal size, so the reply has no padding and the same 16 bytes in 32-bit and
       64-bit builds. */
    uint32_t state;
    uint32_t link_up;
    uint32_t sig_up;
    uint32_t pvc_only;
} lec_state_t;
LANMUX_ASSERT(sizeof(lec_state_t) == 16, "lec_state_t size");

/* GET_LEC_STATS reply data */
typedef struct lec_stats {
    uint8_t atm_addr[20];
    uint8_t lan_type;
    uint8_t frame_size;
    uint8_t pad22[2];
    uint32_t proxy;
    /* One byte longer than the 32 octets LANE allows for an ELAN name. The odd length puts
       mac_addr at 28 + 33 = 61, which is fine for bytes, and pad67 brings the next word back to
       offset 68. */
    uint8_t elan_name[33];
    uint8_t mac_addr[6];
    uint8_t pad67;
    uint32_t control_timeout;
    uint32_t rsvd_ctl;
    uint8_t les_addr[20];
    uint32_t max_unknown_count;
    uint32_t max_unknown_time;
    uint32_t vcc_timeout;
    uint32_t max_retry;
    uint16_t lecid;
    uint8_t pad114[2];
    /* Runs parallel to group_refs: slot i of one belongs to slot i of the other. The checked
       offsets give 64 slots, (500 - 116) / 6 here and (756 - 500) / 4 there, so a change of
       LEC_GROUP_MAX alters the reply and trips the assertions. */
    uint8_t group_addr[LEC_GROUP_MAX][6];
    uint32_t group_refs[LEC_GROUP_MAX];
    uint32_t group_count;
    uint32_t pad760;
    uint32_t aging_time;
    uint16_t forward_delay;
    uint8_t pad770[2];
    uint32_t topology_change;
    uint32_t arp_response_time;
    uint32_t flush_timeout;
    uint32_t path_switch_delay;
    uint16_t mcast_send_type;
    uint8_t pad790[2];
    uint32_t mcast_send_avg;
    uint32_t mcast_send_peak;
    uint32_t conn_complete_time;
    uint8_t ctl_dist_src[20];
    uint16_t ctl_direct_vci;
    uint16_t ctl_dist_vci;
    uint8_t bus_addr[20];
    uint8_t mfwd_src[20];
    /* Keeps mcast_send_vci at 2128. The gap is 2128 - 868 = 1260 bytes, the room of 63 more
       20-byte addresses, but the reply names just the one source address before it. */
    uint8_t pad868[2128 - 868];
    uint16_t mcast_send_vci;
    /* Starts at 2130 and holds 64 two-byte VCIs, ending at 2258; two pad bytes then align
       mfwd_count at 2260. */
    uint16_t mfwd_vci[LEC_MFWD_MAX];
    uint8_t pad2258[2];
    uint32_t mfwd_count;
    uint8_t lecs_addr[20];
    uint16_t lecs_vci;
    uint8_t pad2286[2];
    uint32_t joined;
    /* A full word, while frame_size near the top is a single byte, so the two must be copied by
       value and not with one memcpy length. */
    uint32_t cfg_frame_size;
    uint32_t use_lecs;
    uint8_t cfg_elan_name[33];
    uint8_t pad2333[3];
    uint32_t v2_capable;
    uint32_t elan_id;
    uint32_t selective_mcast;
    uint32_t fwd_disconnect_time;
    uint8_t llc_mux_addr[20];
    uint8_t preferred_les[20];
    uint8_t pad2392[4];
    uint8_t l3_addr[100];
    uint32_t min_reconfig_delay;
    uint32_t max_reconfig_delay;
    uint32_t max_bus_retries;
    uint32_t explorer_exclude;
    uint32_t x5_adjust;
    uint16_t service_category;
    uint8_t pad2518[2];
    uint32_t mfwd_lost_time;
    uint32_t cfg_v2_capable;
    uint32_t cfg_selective_mcast;
    uint8_t cfg_llc_mux_addr[20];
    uint8_t pad2552[4];
    uint8_t cfg_l3_addr[100];
} lec_stats_t;
LANMUX_ASSERT(sizeof(lec_stats_t) == 2656, "lec_stats_t size");
LANMUX_ASSERT(offsetof(lec_stats_t, elan_name) == 28, "lec_stats_t.elan_name");
LANMUX_ASSERT(offsetof(lec_stats_t, mac_addr) == 61, "lec_stats_t.mac_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, les_addr) == 76, "lec_stats_t.les_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, lecid) == 112, "lec_stats_t.lecid");
LANMUX_ASSERT(offsetof(lec_stats_t, group_addr) == 116, "lec_stats_t.group_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, group_refs) == 500, "lec_stats_t.group_refs");
LANMUX_ASSERT(offsetof(lec_stats_t, group_count) == 756, "lec_stats_t.group_count");
LANMUX_ASSERT(offsetof(lec_stats_t, aging_time) == 764, "lec_stats_t.aging_time");
LANMUX_ASSERT(offsetof(lec_stats_t, forward_delay) == 768, "lec_stats_t.forward_delay");
LANMUX_ASSERT(offsetof(lec_stats_t, topology_change) == 772, "lec_stats_t.topology_change");
LANMUX_ASSERT(offsetof(lec_stats_t, mcast_send_type) == 788, "lec_stats_t.mcast_send_type");
LANMUX_ASSERT(offsetof(lec_stats_t, conn_complete_time) == 800, "lec_stats_t.conn_complete_time");
LANMUX_ASSERT(offsetof(lec_stats_t, ctl_dist_src) == 804, "lec_stats_t.ctl_dist_src");
LANMUX_ASSERT(offsetof(lec_stats_t, ctl_direct_vci) == 824, "lec_stats_t.ctl_direct_vci");
LANMUX_ASSERT(offsetof(lec_stats_t, bus_addr) == 828, "lec_stats_t.bus_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, mfwd_src) == 848, "lec_stats_t.mfwd_src");
LANMUX_ASSERT(offsetof(lec_stats_t, mcast_send_vci) == 2128, "lec_stats_t.mcast_send_vci");
LANMUX_ASSERT(offsetof(lec_stats_t, mfwd_vci) == 2130, "lec_stats_t.mfwd_vci");
LANMUX_ASSERT(offsetof(lec_stats_t, mfwd_count) == 2260, "lec_stats_t.mfwd_count");
LANMUX_ASSERT(offsetof(lec_stats_t, lecs_addr) == 2264, "lec_stats_t.lecs_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, lecs_vci) == 2284, "lec_stats_t.lecs_vci");
LANMUX_ASSERT(offsetof(lec_stats_t, joined) == 2288, "lec_stats_t.joined");
LANMUX_ASSERT(offsetof(lec_stats_t, cfg_elan_name) == 2300, "lec_stats_t.cfg_elan_name");
LANMUX_ASSERT(offsetof(lec_stats_t, v2_capable) == 2336, "lec_stats_t.v2_capable");
LANMUX_ASSERT(offsetof(lec_stats_t, llc_mux_addr) == 2352, "lec_stats_t.llc_mux_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, preferred_les) == 2372, "lec_stats_t.preferred_les");
LANMUX_ASSERT(offsetof(lec_stats_t, l3_addr) == 2396, "lec_stats_t.l3_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, min_reconfig_delay) == 2496, "lec_stats_t.min_reconfig_delay");
LANMUX_ASSERT(offsetof(lec_stats_t, x5_adjust) == 2512, "lec_stats_t.x5_adjust");
LANMUX_ASSERT(offsetof(lec_stats_t, service_category) == 2516, "lec_stats_t.service_category");
LANMUX_ASSERT(offsetof(lec_stats_t, mfwd_lost_time) == 2520, "lec_stats_t.mfwd_lost_time");
LANMUX_ASSERT(offsetof(lec_stats_t, cfg_llc_mux_addr) == 2532, "lec_stats_t.cfg_llc_mux_addr");
LANMUX_ASSERT(offsetof(lec_stats_t, cfg_l3_addr) == 2556, "lec_stats_t.cfg_l3_addr");

/* GET_LEC_TBL row: the entry, then its data-direct VC and the second one */
typedef struct lec_tbl {
    /* The row carries values copied out of the entry, its ATM entry and its VCCs, and no pointers,
       so a tool needs no access to kernel memory. A whole table would be 2003 * 72 = 144216 bytes,
       which is why such tables are read in chunks (lec_tbl_begin). */
    uint8_t key[6];
    uint16_t state;
    uint16_t flags;
    uint16_t arp_retry;
    uint8_t bus_count;
    uint8_t reverify_time;
    uint8_t idle_time;
    /* Starts at odd offset 15, so treat it as bytes. It ends at 35, and pad35 aligns call_flags at
       36. */
    uint8_t atm_addr[20];
    uint8_t pad35;
    uint16_t call_flags;
    uint16_t vci;
    uint8_t vc_type;
    uint8_t service;
    uint16_t call_side;
    uint16_t idle_cnt;
    uint8_t pad46[2];
    uint32_t tx_pkts;
    uint32_t rx_pkts;
    /* The dup_ fields repeat the VC fields for the second connection, in the same order but
       without a service field, so the two groups cannot be copied as one shared layout. */
    uint16_t dup_vci;
    uint8_t dup_vc_type;
    uint8_t pad59;
    uint16_t dup_call_side;
    uint16_t dup_idle_cnt;
    uint32_t dup_tx_pkts;
    uint32_t dup_rx_pkts;
} lec_tbl_t;
LANMUX_ASSERT(sizeof(lec_tbl_t) == 72, "lec_tbl_t size");
LANMUX_ASSERT(offsetof(lec_tbl_t, bus_count) == 12, "lec_tbl_t.bus_count");
LANMUX_ASSERT(offsetof(lec_tbl_t, atm_addr) == 15, "lec_tbl_t.atm_addr");
LANMUX_ASSERT(offsetof(lec_tbl_t, call_flags) == 36, "lec_tbl_t.call_flags");
LANMUX_ASSERT(offsetof(lec_tbl_t, vci) == 38, "lec_tbl_t.vci");
LANMUX_ASSERT(offsetof(lec_tbl_t, call_side) == 42, "lec_tbl_t.call_side");
LANMUX_ASSERT(offsetof(lec_tbl_t, idle_cnt) == 44, "lec_tbl_t.idle_cnt");
LANMUX_ASSERT(offsetof(lec_tbl_t, tx_pkts) == 48, "lec_tbl_t.tx_pkts");
LANMUX_ASSERT(offsetof(lec_tbl_t, rx_pkts) == 52, "lec_tbl_t.rx_pkts");
LANMUX_ASSERT(offsetof(lec_tbl_t, dup_vci) == 56, "lec_tbl_t.dup_vci");
LANMUX_ASSERT(offsetof(lec_tbl_t, dup_call_side) == 60, "lec_tbl_t.dup_call_side");
LANMUX_ASSERT(offsetof(lec_tbl_t, dup_idle_cnt) == 62, "lec_tbl_t.dup_idle_cnt");
LANMUX_ASSERT(offsetof(lec_tbl_t, dup_tx_pkts) == 64, "lec_tbl_t.dup_tx_pkts");
LANMUX_ASSERT(offsetof(lec_tbl_t, dup_rx_pkts) == 68, "lec_tbl_t.dup_rx_pkts");

/* connection-trap record (lec_conn_succ / lec_conn_fail) */
#define LEC_TRAP_RECORDS 32
/* Numbering starts at 1, so a record that is still zero matches none of the kinds. */
enum { LEC_TRAP_CTL_DIRECT = 1, LEC_TRAP_MCAST = 2, LEC_TRAP_CFG_DIRECT = 3, LEC_TRAP_DATA_DIRECT = 4 };
typedef struct lec_trap_rec {
    uint32_t ppa;
    uint32_t kind;
    uint8_t atm_addr[20];
    uint32_t cause;
} lec_trap_rec_t;
/* The trap reply in lec_mib.h depends on this size: after two count words, 32 records of 32 bytes
   put fail at 8 + 1024 = 1032 and lec_active at 1032 + 1024 = 2056. */
LANMUX_ASSERT(sizeof(lec_trap_rec_t) == 32, "lec_trap_rec_t size");

/* LEC MIB counters, per adapter and LEC */
enum {
    LEC_MIB_ARP_REQ_OUT,
    LEC_MIB_ARP_REQ_IN,
    LEC_MIB_ARP_REPLY_OUT,
    LEC_MIB_ARP_REPLY_IN,
    LEC_MIB_CTL_OUT,
    LEC_MIB_CTL_IN,
    LEC_MIB_SVC_FAIL,
    /* Equals 7, the number of counters above, and sizes the last dimension of lec_mib_stats. Add a
       new counter directly before it: the array then grows by itself and the existing indexes keep
       their values. */
    LEC_MIB_COUNTERS
};

/* LECS-list answer of the daemon's ILMI (SrvcRegLecsTable_t) */
#define LECS_LIST_RESP_MIN  192
#define LECS_LIST_ENTRIES   8
#define LECS_LIST_ENTRY_LEN 22

#endif
