/*
 * Classical IP records shared by the module and the tools that read it: the
 * ATM and ATMARP table entries, the ATMARP packet in its fixed form, the
 * counters and the DAI request and reply records. Pointers are KPTR (4-byte
 * kernel addresses in the tools). No state, no lock.
 */
#ifndef CLIP_REC_H
#define CLIP_REC_H

#include "dai_proto.h"
#include "lanmux_rec.h"

#define CLIP_TBL_ENTRIES     1031
#define CLIP_FIRST_CALL_SLOT 3 /* ATM-table slots 0-2 never carry a call: those ids are special on release */
#define CLIP_DFLT_BKT        2

/* VC types owned by Classical IP */
#define VC_1577_LLC      66
#define VC_1577_NULL     67
#define VC_1577_PVC_NULL 137
#define VC_1577_PVC_LLC  138
#define CLIP_PVC_TYPE(t) (((t)&0x80) && ((t)&0x08))

/* flag bits of a Classical IP VCC-table entry (kept in its origin word) */
#define CLIP_VCC_INARP 4 /* InATMARP request outstanding */
#define CLIP_VCC_ARP   8 /* ATMARP request outstanding */

/* ATM table entry: one per remote ATM address */
typedef struct clip_atm {
    uint8_t atm_addr[20]; /* free when byte 0 is 0 */
    KPTR(atm_vcc_t) vcc;  /* first VCC; the list goes on through vcc_next */
} clip_atm_t;
LANMUX_ASSERT(sizeof(clip_atm_t) == 24, "clip_atm_t size");
LANMUX_ASSERT(offsetof(clip_atm_t, vcc) == 20, "clip_atm_t.vcc");

/* ATMARP entry states */
#define IPMAC_EMPTY   0
#define IPMAC_WAITVCC 1
#define IPMAC_ACTIVE  2
#define IPMAC_ARPRESP 3
#define IPMAC_INARP_R 4
#define IPMAC_VERIFY  5
/* ATMARP entry flags */
#define IPMAC_SVC 1
#define IPMAC_PVC 2

/* ATMARP table entry: one per IPv4 address */
typedef struct ipmac {
    uint8_t key[6]; /* 00-00 + IPv4 address in network order */
    uint16_t state;
    KPTR(void) atm_ptr; /* SVC: clip_atm_t; PVC: its atm_vcc_t */
    KPTR(mblk_t) held;  /* one outgoing packet waiting for resolution */
    uint32_t stamp;     /* tenths of a second, last ATMARP request */
    uint32_t minutes;   /* left before ageing acts */
    uint32_t flags;
} ipmac_t;
LANMUX_ASSERT(sizeof(ipmac_t) == 28, "ipmac_t size");
LANMUX_ASSERT(offsetof(ipmac_t, state) == 6, "ipmac_t.state");
LANMUX_ASSERT(offsetof(ipmac_t, atm_ptr) == 8, "ipmac_t.atm_ptr");
LANMUX_ASSERT(offsetof(ipmac_t, held) == 12, "ipmac_t.held");
LANMUX_ASSERT(offsetof(ipmac_t, stamp) == 16, "ipmac_t.stamp");
LANMUX_ASSERT(offsetof(ipmac_t, minutes) == 20, "ipmac_t.minutes");
LANMUX_ASSERT(offsetof(ipmac_t, flags) == 24, "ipmac_t.flags");

/* ATMARP operations */
#define ARP_SUCCESS     0
#define ARP_REQUEST     1
#define ARP_REPLY       2
#define INARP_REQUEST   8
#define INARP_REPLY     9
#define ARP_NAK         10
#define ATMARP_HRD      19
#define ATMARP_E164     0x40
#define ATMARP_LEN_MASK 0x3f
#define ATMARP_HDR_LEN  12

/* ATMARP packet in the module's fixed form (absent fields zero) */
typedef struct atmarp_pkt {
    uint16_t hrd, pro; /* network order */
    uint8_t shtl, sstl;
    uint16_t op; /* network order */
    uint8_t spln, thtl, tstl, tpln;
    uint8_t sha[20];
    uint8_t ssa[20];
    uint8_t spa[4];
    uint8_t tha[20];
    uint8_t tsa[20];
    uint8_t tpa[4];
} atmarp_pkt_t;
LANMUX_ASSERT(sizeof(atmarp_pkt_t) == 100, "atmarp_pkt_t size");
LANMUX_ASSERT(offsetof(atmarp_pkt_t, sha) == 12, "atmarp_pkt_t.sha");
LANMUX_ASSERT(offsetof(atmarp_pkt_t, spa) == 52, "atmarp_pkt_t.spa");
LANMUX_ASSERT(offsetof(atmarp_pkt_t, tha) == 56, "atmarp_pkt_t.tha");
LANMUX_ASSERT(offsetof(atmarp_pkt_t, tpa) == 96, "atmarp_pkt_t.tpa");

/* counters, one block of 40 words per adapter (index = byte offset / 4) */
enum clip_stat {
    CS_APP_CONN,
    CS_APP_DISCONN,
    CS_NET_DOWN,
    CS_RSVD3,
    CS_ARP_ENTRIES,
    CS_CONN_REQ,
    CS_CONN_CFM,
    CS_CONN_IND,
    CS_CONN_MADE,
    CS_RELEASE_CONN,
    CS_RELEASE_REQ,
    CS_REL_IND,
    CS_TX_PKTS,
    CS_ARP_TX,
    CS_TX_QUEUED_INARP,
    CS_TX_QUEUED_ARP,
    CS_TX_QUEUED_VCC,
    CS_TX_DISCARD,
    CS_TX_NO_VCC,
    CS_TX_BAD_STATE,
    CS_RX_LLC_IP,
    CS_RX_NULL_IP,
    CS_RX_PVC_LLC_NOSRC,
    CS_RX_PVC_NULL_NOSRC,
    CS_RSVD24,
    CS_RX_NOT_UP,
    CS_RX_NOT_READY,
    CS_RX_SHORT,
    CS_RX_BAD_SNAP,
    CS_RX_NO_OWNER,
    CS_RX_BAD_VCC,
    CS_ARP_RX,
    CS_ARP_RESP,
    CS_ARP_REQ_TX,
    CS_ARP_REQ_RX,
    CS_ARP_REPLY_RX,
    CS_ARP_NAK_RX,
    CS_INARP_REQ_TX,
    CS_INARP_REQ_RX,
    CS_INARP_REPLY_RX,
    CLIP_NSTATS
};
LANMUX_ASSERT(CLIP_NSTATS == 40, "clip_stats words");
LANMUX_ASSERT(CS_TX_PKTS * 4 == 48 && CS_RX_NOT_UP * 4 == 100 && CS_INARP_REPLY_RX * 4 == 156, "clip_stats order");

/* CLIP_INIT request data, also the GET_IPARP reply: ip1577ReqStruct, with the other request records */
typedef ip1577ReqStruct ip_arp_t;

typedef struct ip_state {
    uint32_t state;
    uint32_t net_up;
    uint32_t app_up;
    uint32_t pvc_only;
} ip_state_t;
LANMUX_ASSERT(sizeof(ip_state_t) == 16, "ip_state_t size");

/* GET_IP_TBL row */
typedef struct ip_tbl {
    uint16_t state;
    uint8_t rsvd2[2];
    uint32_t flags;
    uint32_t minutes;
    uint16_t vci;
    uint8_t vc_type;
    uint8_t rsvd15;
    uint16_t side;
    uint16_t idle;
    uint32_t tx_pkts;
    uint32_t rx_pkts;
    uint8_t key[6];
    uint8_t atm_addr[20];
    uint8_t rsvd54[2];
} ip_tbl_t;
LANMUX_ASSERT(sizeof(ip_tbl_t) == 56, "ip_tbl_t size");
LANMUX_ASSERT(offsetof(ip_tbl_t, vci) == 12, "ip_tbl_t.vci");
LANMUX_ASSERT(offsetof(ip_tbl_t, side) == 16, "ip_tbl_t.side");
LANMUX_ASSERT(offsetof(ip_tbl_t, tx_pkts) == 20, "ip_tbl_t.tx_pkts");
LANMUX_ASSERT(offsetof(ip_tbl_t, key) == 28, "ip_tbl_t.key");
LANMUX_ASSERT(offsetof(ip_tbl_t, atm_addr) == 34, "ip_tbl_t.atm_addr");

/* IP1577_PVCADD / IP1577_PVCDEL request data: ip_pvc_t, with the other request records */

typedef struct ip_pvc_tbl {
    uint8_t addr[4];
    uint16_t vci;
    uint8_t encap;
    uint8_t rsvd7;
    int32_t rate;
    int32_t tx_pkts;
    int32_t rx_pkts;
} ip_pvc_tbl_t;
LANMUX_ASSERT(sizeof(ip_pvc_tbl_t) == 20, "ip_pvc_tbl_t size");

/* status codes of the Classical IP requests */
#define CLIP_NOTRDY        160
#define INVALID_MACTBL     161
#define INVALID_IP1577_TBL 162
#define IP1577_NOENTRY     164
#define IP1577_NOCREATE    165
#define IP1577_NOTRDY_PVC  170
#define PVC_EXISTS         172
#define PVC_INVALID        173
#define VC_USED_AS_SVC     174
#define PVC_NO_VCC         176
#define VCI_NOT_IN_VCTBL   177
#define VC_NOCREATE        178

/* text routines (one source for the module and the dump tool) */
#ifdef __cplusplus
extern "C" {
#endif
const char *clip_boolean(int v);
const char *clip_lantypestring(int code);
const char *clip_framesizestring(int code);
const char *clip_landeststring(const uint8_t *rec);
const char *clip_macaddrstring(const uint8_t *mac);
const char *clip_atmaddrstring(const uint8_t *addr);
const char *clip_vcctype(int type);
const char *clip_drvstate(int state);
const char *clip_macstate(int state);
int clip_frameszcode_to_size(int code);
#ifdef __cplusplus
}
#endif

#endif
