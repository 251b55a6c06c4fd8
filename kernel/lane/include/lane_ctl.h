/*
 * LAN Emulation wire formats shared by the LEC, the LES/BUS, the LECS, the
 * test peers and the tools: the control frame, LAN destinations, op-codes,
 * status codes, flags, TLV types, VC types and BLLI PIDs, frame-size codes,
 * the packed call identifier and the address comparisons. Multi-byte fields
 * of a frame are network order; read and write them with le_get16/le_put16.
 * No state, no lock.
 */
#ifndef LANE_CTL_H
#define LANE_CTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define LANE_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define LANE_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- control frame ---- */
#define LE_MARKER     0xFF00
#define LE_PROTOCOL   1
#define LE_VERSION    1
#define LE_CTL_HDR    108 /* header; TLVs follow */
#define LE_READY_LEN  6
#define LE_TLV_HDR    5 /* u32 type, u8 length */
#define LE_HEADROOM   32
#define LE_LECID_MAX  1023
#define LE_LECID_DATA 0xF000 /* LECIDs from here up are never data */

/* req_type */
#define LE_REQUEST   0
#define LE_RESPONSE  1
#define LE_RDY_QUERY 0
#define LE_RDY_IND   1

/* req_opcode */
#define LE_CONFIG     1
#define LE_JOIN       2
#define LE_READY      3
#define LE_REGISTER   4
#define LE_UNREGISTER 5
#define LE_ARP        6
#define LE_FLUSH      7
#define LE_NARP       8
#define LE_TOPOLOGY   9

/* status */
#define LE_ST_SUCCESS       0
#define LE_ST_VERSION       1
#define LE_ST_INVALID_PARAM 2
#define LE_ST_DUP_LAN_DEST  4
#define LE_ST_DUP_ATM_ADDR  5
#define LE_ST_NO_RESOURCES  6
#define LE_ST_ACCESS_DENIED 7
#define LE_ST_INVALID_LECID 8
#define LE_ST_INVALID_LD    9
#define LE_ST_INVALID_ATM   10
#define LE_ST_NO_CONFIG     20
#define LE_ST_LECS_ERROR    21
#define LE_ST_INSUFFICIENT  22

/* flags */
#define LE_FL_REMOTE           0x0001
#define LE_FL_V2_CAPABLE       0x0002
#define LE_FL_SEL_MCAST        0x0004
#define LE_FL_V2_REQUIRED      0x0008
#define LE_FL_PROXY            0x0080
#define LE_FL_TOPOLOGY_CHANGE  0x0100
#define LE_FL_EXCLUDE_EXPLORER 0x0200

/* LAN-destination tags */
#define LE_LD_NONE  0
#define LE_LD_MAC   1
#define LE_LD_ROUTE 2

/* LAN types */
#define LE_LAN_UNSPEC 0
#define LE_LAN_8023   1
#define LE_LAN_8025   2

/* TLV types: 00-A0-3E-code */
#define LE_TLV_BASE        0x00A03E00u
#define LE_TLV(code)       (LE_TLV_BASE + (code))
#define LE_TLV_CTL_TIMEOUT LE_TLV(0x01)
#define LE_TLV_CFG_FRAG    LE_TLV(0x10)
#define LE_TLV_L3_ADDR     LE_TLV(0x11)
#define LE_TLV_ELAN_ID     LE_TLV(0x12)
#define LE_TLV_SVC_CAT     LE_TLV(0x13)
#define LE_TLV_MPOA        LE_TLV(0x2A)
#define LE_TLV_LLC_MUX     LE_TLV(0x2B)
#define LE_TLV_X5          LE_TLV(0x2C)
#define LE_TLV_PREF_LES    LE_TLV(0x2D)

/* 8-byte LAN destination: u16 tag (network order in frames), 6 bytes */
typedef struct le_lan_dest {
    uint16_t tag;
    uint8_t addr[6];
} le_lan_dest_t;
LANE_ASSERT(sizeof(le_lan_dest_t) == 8, "le_lan_dest_t size");

typedef struct le_control_pkt {
    uint16_t marker;
    uint8_t protocol;
    uint8_t version;
    uint8_t req_type;
    uint8_t req_opcode;
    uint16_t status;
    uint32_t trans_id;
    uint16_t lecid;
    uint16_t flags;
    le_lan_dest_t sa;
    le_lan_dest_t da;
    uint8_t src_atm_addr[20];
    uint8_t lan_type;
    uint8_t max_frame_size;
    uint8_t num_tlvs;
    uint8_t elan_name_size;
    uint8_t targ_atm_addr[20];
    char elan_name[32];
} le_control_pkt_t;
LANE_ASSERT(sizeof(le_control_pkt_t) == LE_CTL_HDR, "le_control_pkt_t size");
LANE_ASSERT(offsetof(le_control_pkt_t, status) == 6, "le_control_pkt_t.status");
LANE_ASSERT(offsetof(le_control_pkt_t, trans_id) == 8, "le_control_pkt_t.trans_id");
LANE_ASSERT(offsetof(le_control_pkt_t, lecid) == 12, "le_control_pkt_t.lecid");
LANE_ASSERT(offsetof(le_control_pkt_t, flags) == 14, "le_control_pkt_t.flags");
LANE_ASSERT(offsetof(le_control_pkt_t, sa) == 16, "le_control_pkt_t.sa");
LANE_ASSERT(offsetof(le_control_pkt_t, da) == 24, "le_control_pkt_t.da");
LANE_ASSERT(offsetof(le_control_pkt_t, src_atm_addr) == 32, "le_control_pkt_t.src_atm_addr");
LANE_ASSERT(offsetof(le_control_pkt_t, lan_type) == 52, "le_control_pkt_t.lan_type");
LANE_ASSERT(offsetof(le_control_pkt_t, num_tlvs) == 54, "le_control_pkt_t.num_tlvs");
LANE_ASSERT(offsetof(le_control_pkt_t, elan_name_size) == 55, "le_control_pkt_t.elan_name_size");
LANE_ASSERT(offsetof(le_control_pkt_t, targ_atm_addr) == 56, "le_control_pkt_t.targ_atm_addr");
LANE_ASSERT(offsetof(le_control_pkt_t, elan_name) == 76, "le_control_pkt_t.elan_name");

/* ---- data frame: u16 LECID, then the LAN frame ---- */
#define LE_DATA_LECID 2
#define LE_8023_DA    2
#define LE_8023_SA    8
#define LE_8025_DA    4
#define LE_8025_SA    10
#define LE_8025_RIF   16

/* ---- VC types ---- */
/* the LEC's */
#define LEC_VC_CONF_DIRECT   17
#define LEC_VC_CTRL_DIRECT   18
#define LEC_VC_CTRL_DIST     19
#define LEC_VC_MSEND_8023    20
#define LEC_VC_MSEND_8025    21
#define LEC_VC_MFWD_8023     22
#define LEC_VC_MFWD_8025     23
#define LEC_VC_DATA_8023     24
#define LEC_VC_DATA_8025     25
#define LEC_VC_SELMCAST_8023 32
#define LEC_VC_SELMCAST_8025 33
/* the LES/BUS's (33 is also the LEC's selective multicast 802.5) */
#define LES_VC_CTRL_DIRECT 33
#define LES_VC_CTRL_DIST   34
#define LES_VC_MSEND_8023  35
#define LES_VC_MSEND_8025  36
#define LES_VC_MFWD_8023   37
#define LES_VC_MFWD_8025   38
/* owner nibbles */
#define LANE_NIB_LEC   0x10
#define LANE_NIB_LES   0x20
#define LANE_NIB_LECS  0x30
#define LANE_NIBBLE(t) ((t)&0xF0)

/* BLLI PIDs of LANE calls (IPI 0x80, SNAP OUI 00-A0-3E) */
#define LANE_PID_CONTROL    1
#define LANE_PID_DATA_8023  2
#define LANE_PID_DATA_8025  3
#define LANE_PID_MCAST_8023 4
#define LANE_PID_MCAST_8025 5
#define LANE_PID_NONE       0xFFFF

/* ---- frame-size codes ---- */
#define LE_FS_1516  1
#define LE_FS_4544  2
#define LE_FS_9234  3
#define LE_FS_18190 4
#define LE_FS_1580  5 /* configuration only, never on the wire */

int le_frameszcode_to_size(int code);
/* a LEC's frame size in bytes of a code; 5 is 1580 */
int lec_frame_bytes(int code);
/* interface MTU of a LEC from its frame size, LAN type and l3_mtu (the bridge reads it from kernel memory) */
struct lec;
int lec_mtu(const struct lec *l);
int le_size_to_frameszcode(int size);

uint16_t lec_vctype_to_llipid(int vctype);
int lec_llipid_to_vctype(int pid);

/* ---- packed call identifier: low (VC type / adapter) bits 0-7, middle
 * (instance) bits 8-15, high (index) bits 16-31 ---- */
uint32_t le_suid_pack(uint32_t low, uint32_t middle, uint32_t high);
void le_suid_unpack(uint32_t suid, uint32_t *low, uint32_t *middle, uint32_t *high);

/* 0 when equal, else -1 */
int atmcmp(const uint8_t *x, const uint8_t *y);
/* -1, 0, 1: bytewise order from the first byte, unsigned */
int atmnumcmp(const uint8_t *x, const uint8_t *y);
/* 0 when equal */
int maccmp(const uint8_t *x, const uint8_t *y);

/* trace bit of an op-code in a LEC's or LES's trace word (READY: 0x4) */
uint32_t le_trace_bit(int opcode);

extern const uint8_t le_broadcast[6];

/* network-order fields of a frame */
static inline uint16_t le_get16(const void *p)
{
    const uint8_t *b = (const uint8_t *)p;
    return (uint16_t)(b[0] << 8 | b[1]);
}
static inline void le_put16(void *p, uint16_t v)
{
    uint8_t *b = (uint8_t *)p;
    b[0] = (uint8_t)(v >> 8);
    b[1] = (uint8_t)v;
}
static inline uint32_t le_get32(const void *p)
{
    const uint8_t *b = (const uint8_t *)p;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
static inline void le_put32(void *p, uint32_t v)
{
    uint8_t *b = (uint8_t *)p;
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

#ifdef __cplusplus
}
#endif
#endif
