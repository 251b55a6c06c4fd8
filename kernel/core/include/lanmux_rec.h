/*
 * Records of the lanmux module that tools read from kernel memory: the
 * per-adapter record, the per-stream record, the VCC and connection tables
 * and the adapter-driver wire records. Shared by the module (ATM_KERNEL, real
 * 4-byte pointers) and 64-bit tools (pointers are u32 kernel addresses).
 */
#ifndef LANMUX_REC_H
#define LANMUX_REC_H

#include <stddef.h>
#include <stdint.h>

#ifdef ATM_KERNEL
#include "kddi.h"
#define KPTR(T) T *
typedef kmutex_t lanmux_lock_t;
#else
#define KPTR(T) uint32_t
typedef struct {
    uint32_t w[2];
} lanmux_lock_t;
#endif

#ifdef __cplusplus
#define LANMUX_ASSERT(c, m) static_assert(c, m)
#else
#define LANMUX_ASSERT(c, m) _Static_assert(c, m)
#endif

#include "lanmux_subrec.h"

#define LANMUX_MAX_ADAPTERS 8
#define LANMUX_LINKS        17 /* LECs 0-15, Classical IP 16 */
#define LANMUX_LECS         16
#define LANMUX_CLIP_LINK    16
#define ATM_VCC_ENTRIES     4096
#define ATM_CONN_ENTRIES    4097
#define ATM_PARTY_SLOTS     1024
#define ATM_SIG_VCI         5
#define ATM_ILMI_VCI        16

#define PPA_TO_LINK(ppa)                ((ppa) / 32)
#define PPA_TO_UNIT(ppa)                ((ppa) % 32)
#define LINK_UNIT_TO_PPA(adapter, link) ((adapter)*32 + (link))

/* ioctl commands seen by lanmux_ioctl */
#define DLIOCRAW        0x4401
#define DL_IOC_HDR_INFO 0x440A
#define ATMIOC_SIGREG   ((int)0xC0086981u)
#define ATMIOC_CONFIG   5
#define LANMUX_I_PLINK  0x5316
#define DAIIOC_REQ      0x4C00

/* adapter-driver ioctls */
#define AALSPI_IOC           0x9800
#define BRDIOC_GET_STATS     8
#define BRDIOC_SET_FRAMING   9
#define BRDIOC_SET_VPI       10
#define BRDIOC_SET_RDLINK    11
#define BRDIOC_RDLINK_SWITCH 12
#define BRDIOC_SET_MACADDR   13

/* AALSPI primitives */
#define AALSPI_SET_DFLT_PCR 7
#define AALSPI_OPEN_VC      16
#define AALSPI_OPEN_VC_ACK  17
#define AALSPI_CLOSE_VC     18
#define AALSPI_CLOSE_VC_ACK 19

/* lanmuxstr flags */
#define LMS_FASTPATH      1
#define LMS_RAW           2
#define LMS_PROMISC_PHYS  4
#define LMS_PROMISC_MULTI 8
#define LMS_PROMISC_SAP   16

/* DLPI states kept in lanmuxstr.state */
#define LMS_UNBOUND    0
#define LMS_IDLE       3
#define LMS_UNATTACHED 4

#define LANMUX_MCAST_MAX 64

/* One open stream of /dev/lanmux; guarded by lanmuxstruplock. */
typedef struct lanmuxstr {
    KPTR(struct lanmuxstr) next;
    KPTR(queue_t) rq;
    uint32_t state;
    uint32_t sap;
    uint32_t minor;
    int32_t ppa;
    uint32_t adapter;
    uint32_t link;
    uint32_t flags;
    uint8_t mcast[LANMUX_MCAST_MAX][6];
    uint32_t mcast_cnt;
    KPTR(mblk_t) sig_ioctl;
    KPTR(mblk_t) brd_ioctl;
} lanmuxstr;
LANMUX_ASSERT(sizeof(lanmuxstr) == 432, "lanmuxstr size");
LANMUX_ASSERT(offsetof(lanmuxstr, ppa) == 20, "lanmuxstr.ppa");
LANMUX_ASSERT(offsetof(lanmuxstr, flags) == 32, "lanmuxstr.flags");
LANMUX_ASSERT(offsetof(lanmuxstr, mcast_cnt) == 420, "lanmuxstr.mcast_cnt");
LANMUX_ASSERT(offsetof(lanmuxstr, brd_ioctl) == 428, "lanmuxstr.brd_ioctl");

/* VCC types */
#define VCC_UNKNOWN 0
#define VCC_SIG     1
#define VCC_ILMI    2
#define VCC_PVC_BIT 0x80
/* origins */
#define VCC_ORIG_INCOMING 1
#define VCC_ORIG_MODULE   2
#define VCC_ORIG_PRESET   16
#define VCC_ORIG_PVC      32

/* VCC table entry; entry n is VCI n (VPI 0). */
typedef struct atm_vcc {
    uint16_t vci; /* 0: free */
    uint8_t vcc_type;
    uint8_t svc_type; /* 1 UBR, 8 ABR */
    uint8_t use_cnt;
    uint8_t inst;
    uint16_t origin;
    uint16_t idle_cnt; /* minutes */
    uint16_t rsvd;
    uint32_t pvc_pcr;
    uint32_t conn_id;
    uint32_t epref;
    uint32_t tx_pkts;
    uint32_t rx_pkts;
    KPTR(void) atm_ent;
    KPTR(struct atm_vcc) vcc_next;
} atm_vcc_t;
LANMUX_ASSERT(sizeof(atm_vcc_t) == 40, "atm_vcc_t size");
LANMUX_ASSERT(offsetof(atm_vcc_t, vcc_type) == 2, "atm_vcc_t.vcc_type");
LANMUX_ASSERT(offsetof(atm_vcc_t, inst) == 5, "atm_vcc_t.inst");
LANMUX_ASSERT(offsetof(atm_vcc_t, origin) == 6, "atm_vcc_t.origin");
LANMUX_ASSERT(offsetof(atm_vcc_t, idle_cnt) == 8, "atm_vcc_t.idle_cnt");
LANMUX_ASSERT(offsetof(atm_vcc_t, pvc_pcr) == 12, "atm_vcc_t.pvc_pcr");
LANMUX_ASSERT(offsetof(atm_vcc_t, conn_id) == 16, "atm_vcc_t.conn_id");
LANMUX_ASSERT(offsetof(atm_vcc_t, epref) == 20, "atm_vcc_t.epref");
LANMUX_ASSERT(offsetof(atm_vcc_t, tx_pkts) == 24, "atm_vcc_t.tx_pkts");
LANMUX_ASSERT(offsetof(atm_vcc_t, rx_pkts) == 28, "atm_vcc_t.rx_pkts");
LANMUX_ASSERT(offsetof(atm_vcc_t, atm_ent) == 32, "atm_vcc_t.atm_ent");

/* Party table of a point-to-multipoint call: slots 1-1024 hold user ids. */
typedef struct atm_party_tbl {
    uint32_t root;
    uint32_t slot[ATM_PARTY_SLOTS]; /* slot[i-1] is party slot i */
} atm_party_tbl_t;
LANMUX_ASSERT(sizeof(atm_party_tbl_t) == 4100, "atm_party_tbl_t size");

/* Connection-id table entry; entry n is connection id n (1-4096). */
typedef struct atm_conn {
    uint32_t user_id;
    uint32_t daemon_id;
    KPTR(atm_party_tbl_t) party_tbl;
    uint32_t owner; /* 1 native ATM, 2 Classical IP, 3 LAN Emulation, 4 MPOA */
    uint8_t in_use;
    uint8_t connected;
    uint16_t vci; /* the VCI the network assigned (in the reserved bytes), 0 until known */
} atm_conn_t;
LANMUX_ASSERT(sizeof(atm_conn_t) == 20, "atm_conn_t size");
LANMUX_ASSERT(offsetof(atm_conn_t, owner) == 12, "atm_conn_t.owner");
LANMUX_ASSERT(offsetof(atm_conn_t, in_use) == 16, "atm_conn_t.in_use");
LANMUX_ASSERT(offsetof(atm_conn_t, vci) == 18, "atm_conn_t.vci");

#define ATM_VCC_BLOCK_SIZE (ATM_VCC_ENTRIES * sizeof(atm_vcc_t) + ATM_CONN_ENTRIES * sizeof(atm_conn_t))
LANMUX_ASSERT(ATM_VCC_BLOCK_SIZE == 245780, "VCC block size");

/* Per-adapter record; tools read lanmux_softc + adapter * 92360. Guarded by lock,
 * but for promisc[]: written under lanmuxstruplock as writer (the stream list it is
 * computed from), read without a lock by the send and receive paths. */
typedef struct lanmux_softc {
    KPTR(queue_t) lower_wq;
    uint32_t configured;
    lanmux_lock_t lock;
    uint32_t promisc[LANMUX_LINKS]; /* bit 0: a stream attached to the link is physically promiscuous */
    uint32_t tr_lec[LANMUX_LECS];
    uint8_t macaddr[6];
    uint8_t rsvd0[2];
    uint32_t tx_mode[LANMUX_LECS];
    uint32_t ipackets[LANMUX_LINKS];
    uint32_t ierrors[LANMUX_LINKS];
    uint32_t opackets[LANMUX_LINKS];
    uint32_t oerrors[LANMUX_LINKS];
    uint32_t collisions[LANMUX_LINKS];
    uint32_t noxmtbuf[LANMUX_LINKS];
    uint32_t norcvbuf[LANMUX_LINKS];
    uint32_t obytes[LANMUX_LINKS];
    uint32_t rbytes[LANMUX_LINKS];
    uint32_t brdcstrcv[LANMUX_LINKS];
    uint32_t brdcstxmt[LANMUX_LINKS];
    uint32_t multircv[LANMUX_LINKS];
    uint32_t multixmt[LANMUX_LINKS];
    uint32_t line_type;
    uint32_t link_rate;
    uint32_t link_rate2;
    clip_t clip;
    uint32_t rx_cnt[10];
    KPTR(atm_vcc_t) vcc_tbl;
    KPTR(void) mac_tbl;
    uint32_t mac_bkt;
    uint32_t mac_cnt;
    KPTR(void) atm_tbl;
    uint32_t atm_bkt;
    lec_t lec[LANMUX_LECS];
    les_t les[LANMUX_LECS];
    lecs_t lecs;
    uint32_t sap_id;
    uint32_t sap_registered;
    KPTR(atm_conn_t) conn_tbl;
    uint8_t atm_addr[20];
    uint32_t sig_up;
    uint32_t vci_bits;
    uint32_t max_vci;
    uint32_t primary;
    uint32_t chip_word;
    uint32_t buf_mem;
    uint16_t chip_flag;
    uint16_t uni40;
    mpc_t mpc;
} lanmux_softc_t;
LANMUX_ASSERT(sizeof(lanmux_softc_t) == 92360, "lanmux_softc_t size");
LANMUX_ASSERT(offsetof(lanmux_softc_t, configured) == 4, "configured");
LANMUX_ASSERT(offsetof(lanmux_softc_t, lock) == 8, "lock");
LANMUX_ASSERT(offsetof(lanmux_softc_t, promisc) == 16, "promisc");
LANMUX_ASSERT(offsetof(lanmux_softc_t, tr_lec) == 84, "tr_lec");
LANMUX_ASSERT(offsetof(lanmux_softc_t, macaddr) == 148, "macaddr");
LANMUX_ASSERT(offsetof(lanmux_softc_t, tx_mode) == 156, "tx_mode");
LANMUX_ASSERT(offsetof(lanmux_softc_t, ipackets) == 220, "ipackets");
LANMUX_ASSERT(offsetof(lanmux_softc_t, ierrors) == 288, "ierrors");
LANMUX_ASSERT(offsetof(lanmux_softc_t, opackets) == 356, "opackets");
LANMUX_ASSERT(offsetof(lanmux_softc_t, oerrors) == 424, "oerrors");
LANMUX_ASSERT(offsetof(lanmux_softc_t, collisions) == 492, "collisions");
LANMUX_ASSERT(offsetof(lanmux_softc_t, noxmtbuf) == 560, "noxmtbuf");
LANMUX_ASSERT(offsetof(lanmux_softc_t, norcvbuf) == 628, "norcvbuf");
LANMUX_ASSERT(offsetof(lanmux_softc_t, obytes) == 696, "obytes");
LANMUX_ASSERT(offsetof(lanmux_softc_t, rbytes) == 764, "rbytes");
LANMUX_ASSERT(offsetof(lanmux_softc_t, brdcstrcv) == 832, "brdcstrcv");
LANMUX_ASSERT(offsetof(lanmux_softc_t, brdcstxmt) == 900, "brdcstxmt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, multircv) == 968, "multircv");
LANMUX_ASSERT(offsetof(lanmux_softc_t, multixmt) == 1036, "multixmt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, line_type) == 1104, "line_type");
LANMUX_ASSERT(offsetof(lanmux_softc_t, link_rate) == 1108, "link_rate");
LANMUX_ASSERT(offsetof(lanmux_softc_t, link_rate2) == 1112, "link_rate2");
LANMUX_ASSERT(offsetof(lanmux_softc_t, clip) == 1116, "clip");
LANMUX_ASSERT(offsetof(lanmux_softc_t, rx_cnt) == 1248, "rx_cnt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, vcc_tbl) == 1288, "vcc_tbl");
LANMUX_ASSERT(offsetof(lanmux_softc_t, mac_tbl) == 1292, "mac_tbl");
LANMUX_ASSERT(offsetof(lanmux_softc_t, mac_bkt) == 1296, "mac_bkt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, mac_cnt) == 1300, "mac_cnt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, atm_tbl) == 1304, "atm_tbl");
LANMUX_ASSERT(offsetof(lanmux_softc_t, atm_bkt) == 1308, "atm_bkt");
LANMUX_ASSERT(offsetof(lanmux_softc_t, lec) == 1312, "lec");
LANMUX_ASSERT(offsetof(lanmux_softc_t, les) == 80032, "les");
LANMUX_ASSERT(offsetof(lanmux_softc_t, lecs) == 82592, "lecs");
LANMUX_ASSERT(offsetof(lanmux_softc_t, sap_id) == 82660, "sap_id");
LANMUX_ASSERT(offsetof(lanmux_softc_t, sap_registered) == 82664, "sap_registered");
LANMUX_ASSERT(offsetof(lanmux_softc_t, conn_tbl) == 82668, "conn_tbl");
LANMUX_ASSERT(offsetof(lanmux_softc_t, atm_addr) == 82672, "atm_addr");
LANMUX_ASSERT(offsetof(lanmux_softc_t, sig_up) == 82692, "sig_up");
LANMUX_ASSERT(offsetof(lanmux_softc_t, vci_bits) == 82696, "vci_bits");
LANMUX_ASSERT(offsetof(lanmux_softc_t, max_vci) == 82700, "max_vci");
LANMUX_ASSERT(offsetof(lanmux_softc_t, primary) == 82704, "primary");
LANMUX_ASSERT(offsetof(lanmux_softc_t, chip_word) == 82708, "chip_word");
LANMUX_ASSERT(offsetof(lanmux_softc_t, buf_mem) == 82712, "buf_mem");
LANMUX_ASSERT(offsetof(lanmux_softc_t, chip_flag) == 82716, "chip_flag");
LANMUX_ASSERT(offsetof(lanmux_softc_t, uni40) == 82718, "uni40");
LANMUX_ASSERT(offsetof(lanmux_softc_t, mpc) == 82720, "mpc");

/* Header in front of every frame exchanged with the adapter driver. */
typedef struct aal_vci_hdr {
    uint32_t vci; /* VPI 0 */
    uint16_t rsvd;
    uint16_t len; /* payload bytes of the first block */
    uint32_t rsvd2;
} aal_vci_hdr_t;
LANMUX_ASSERT(sizeof(aal_vci_hdr_t) == 12, "aal_vci_hdr_t size");
LANMUX_ASSERT(offsetof(aal_vci_hdr_t, len) == 6, "aal_vci_hdr_t.len");

/* Traffic block of a VC open. */
typedef struct aal_traffic {
    uint32_t category; /* 2 ABR, 3 UBR */
    uint32_t pcr;
    uint32_t rsvd[2];
    uint32_t mcr;
    uint32_t icr;
    uint32_t tbe;
    uint32_t frtt;
    uint8_t nrm;
    uint8_t trm;
    uint16_t adtf;
    uint8_t cdf;
    uint8_t rif;
    uint8_t rdf;
    uint8_t rsvd2;
} aal_traffic_t;
LANMUX_ASSERT(sizeof(aal_traffic_t) == 40, "aal_traffic_t size");

/* Data block of an AALSPI_IOC M_IOCTL (VC open, close, default PCR). */
#define AALSPI_OPEN_LEN  72
#define AALSPI_CLOSE_LEN 20
#define AALSPI_PCR_LEN   20
typedef struct aalspi_req {
    uint32_t primitive;
    uint32_t adapter;
    uint32_t vpi;
    uint32_t vci;
    uint32_t status; /* answer: 1 done, 0 refused */
    uint32_t error;  /* answer: low 16 bits become the DAI status */
    aal_traffic_t traffic;
    uint8_t rsvd[1092 - 64];
    KPTR(queue_t) upper_q; /* requesting stream's write queue, 0 for SVCs */
} aalspi_req_t;
LANMUX_ASSERT(sizeof(aalspi_req_t) == 1096, "aalspi_req_t size");
LANMUX_ASSERT(offsetof(aalspi_req_t, status) == 16, "aalspi_req_t.status");
LANMUX_ASSERT(offsetof(aalspi_req_t, traffic) == 24, "aalspi_req_t.traffic");
LANMUX_ASSERT(offsetof(aalspi_req_t, traffic.nrm) == 56, "aalspi_req_t.nrm");
LANMUX_ASSERT(offsetof(aalspi_req_t, upper_q) == 1092, "aalspi_req_t.upper_q");

/* Data of ATMIOC_CONFIG. */
typedef struct atm_config {
    uint32_t adapter;
    uint8_t rsvd[2];
    uint8_t macaddr[6];
    uint32_t line_type;
    uint32_t max_vci;
    uint32_t chip_word;
    uint32_t buf_mem;
    uint16_t chip_flag;
    uint16_t rsvd2;
} atm_config_t;
LANMUX_ASSERT(sizeof(atm_config_t) == 32, "atm_config_t size");
LANMUX_ASSERT(offsetof(atm_config_t, macaddr) == 6, "atm_config_t.macaddr");
LANMUX_ASSERT(offsetof(atm_config_t, line_type) == 12, "atm_config_t.line_type");
LANMUX_ASSERT(offsetof(atm_config_t, max_vci) == 16, "atm_config_t.max_vci");
LANMUX_ASSERT(offsetof(atm_config_t, chip_word) == 20, "atm_config_t.chip_word");
LANMUX_ASSERT(offsetof(atm_config_t, buf_mem) == 24, "atm_config_t.buf_mem");
LANMUX_ASSERT(offsetof(atm_config_t, chip_flag) == 28, "atm_config_t.chip_flag");

/* kstat entries of one interface, in order */
#define LANMUX_KSTAT_NENTRIES 13

#endif
