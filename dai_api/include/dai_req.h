/*
 * DAI request wire format shared by the module and its clients: the 16-byte
 * header req_param_t, the request classes and types, the status codes and the
 * board records. Plain C, fixed-width fields, little-endian host order.
 */
#ifndef ATM_DAI_REQ_H
#define ATM_DAI_REQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DAI_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DAI_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define DAIIOC_REQ 0x4C00 /* I_STR command carrying one request buffer */

typedef struct req_param {
    uint16_t prim;        /* request class */
    uint16_t type;        /* request type within the class */
    uint8_t link;         /* adapter 0-7 */
    uint8_t unit;         /* instance on the adapter */
    uint16_t size;        /* whole buffer, header included */
    uint16_t SzIO;        /* reply length, header included */
    uint16_t RowM;        /* table reads: resume position */
    uint16_t NRow;        /* table reads: rows asked for / returned */
    uint16_t resp_status; /* preset REQ_NOT_SERVICED by callers */
} req_param_t;

DAI_STATIC_ASSERT(sizeof(req_param_t) == 16, "req_param_t is 16 bytes");
DAI_STATIC_ASSERT(offsetof(req_param_t, link) == 4, "link at 4");
DAI_STATIC_ASSERT(offsetof(req_param_t, unit) == 5, "unit at 5");
DAI_STATIC_ASSERT(offsetof(req_param_t, size) == 6, "size at 6");
DAI_STATIC_ASSERT(offsetof(req_param_t, SzIO) == 8, "SzIO at 8");
DAI_STATIC_ASSERT(offsetof(req_param_t, RowM) == 10, "RowM at 10");
DAI_STATIC_ASSERT(offsetof(req_param_t, NRow) == 12, "NRow at 12");
DAI_STATIC_ASSERT(offsetof(req_param_t, resp_status) == 14, "resp_status at 14");

#define DAI_HDR_SIZE    16
#define DAI_SIGHDR_SIZE 24 /* classes 0x21, 0x22: header + stream and request cookies */

/* Request classes */
#define DAI_VC_INFO   0x01
#define DAI_LEC_CFG   0x11
#define DAI_LES_CFG   0x12
#define DAI_LECS_CFG  0x13
#define DAI_LEC_INFO  0x14
#define DAI_LES_INFO  0x15
#define DAI_LECS_INFO 0x16
#define DAI_LEC_MIB   0x17
#define DAI_LEARP_MIB 0x18
#define DAI_LETRAP    0x19
#define DAI_SIG_INFO  0x21
#define DAI_SIG_CFG   0x22
#define DAI_CLIP_CFG  0x41
#define DAI_CLIP_INFO 0x42
#define DAI_BRD_INFO  0x81
#define DAI_BRD_CFG   0x82

/* Class 0x01 */
#define GET_VC_TBL_NROWS 3
#define GET_VC_TBL       4
#define GET_BRD_INFO     5
/* Class 0x11 */
#define LEC_INIT         1
#define LEC_DISABLE      2
#define BRDG_PVCADD      3
#define BRDG_DFLT_PVCADD 4
#define BRDG_PVCDEL      5
#define set_ENHANCED     7
/* Class 0x12 */
#define LES_ENABLE   1
#define LES_DISABLE  2
#define LES_TOPOLOGY 3
#define LES_RESTART  4
/* Class 0x13 */
#define LECS_ENABLE   1
#define LECS_DISABLE  2
#define LECS_SET_ADDR 3
#define LECS_DEL_ADDR 4
#define LECS_GO       5
/* Class 0x14 */
#define GET_LEC_STATE          1
#define GET_LEC_STATS          2
#define GET_LEC_TBL_NROWS      3
#define GET_LEC_TBL            4
#define GET_BRDG_PVC_TBL_NROWS 5
#define GET_BRDG_PVC_TBL       6
/* Class 0x15 */
#define GET_LES_STATE     1
#define GET_LES_STATS     2
#define GET_LES_TBL_NROWS 3
#define GET_LES_TBL       4
/* Class 0x16 */
#define GET_LECS_STATE     1
#define GET_LECS_STATS     2
#define GET_LECS_TBL_NROWS 3
#define GET_LECS_TBL       4
/* Class 0x41 */
#define CLIP_INIT     1
#define CLIP_DISABLE  2
#define GET_IPARP     3
#define IP1577_PVCADD 4
#define IP1577_PVCDEL 5
/* Class 0x42 */
#define GET_IP_STATE         1
#define GET_IP_STATS         2
#define GET_IP_TBL_NROWS     3
#define GET_IP_TBL           4
#define GET_IP_PVC_TBL_NROWS 5
#define GET_IP_PVC_TBL       6
/* Class 0x81 */
#define GET_BRDS_STATE          1
#define GET_BRDS_MACADDR        2
#define GET_AAL_DRV_STATS       3
#define GET_SUNI_STATS          4
#define GET_PACKAGE_REV         5
#define GET_SUNI_FRAMING        6
#define GET_RFRED_CER_STATS     7
#define GET_RFRED_PTE_STATS     8
#define GET_RFRED_OFL_STATS     9
#define GET_CARD_PROPERTIES     10
#define GET_ERR_STATS           11
#define GET_RFRED_CER_STATS_VCI 12
#define GET_RFRED_PTE_STATS_VCI 13
#define GET_RFRED_OFL_STATS_VCI 14
#define GET_RDLINK_STATUS       16
#define GET_VPI                 18
/* Class 0x82 */
#define SET_SUNI_FRAMING 1
#define SET_VPI          2
#define SET_RDLINK       3
#define RDLINK_SWITCH    4
#define SET_BRDS_MACADDR 5

/* resp_status codes used by the dispatcher and the client */
#define DAI_SUCCESS           0
#define REQ_NOT_SERVICED      0xDEAD
#define INVALID_DAI_PRIMITIVE 101
#define INVALID_DAI_TYPE      102
#define INVALID_LINK          103
#define INVALID_UNIT          104
#define INVALID_BUFSIZE       105
#define BUFALLOC_ERROR        106
#define DAI_NO_SIGDAEMON      107
#define DAI_SYS_NODEV         201
#define DAI_SYS_BUSY          202
#define DAI_SYS_ACCESS        203
#define DAI_SYS_BADDH         204
#define DAI_SYS_NOMEM         205
#define DAI_SYS_EINVAL        206
#define DAI_SYS_INVAL         207
#define DAI_SOFTC_NULL        211

/* GET_BRDS_STATE data */
typedef struct brds_state {
    uint16_t count; /* adapters present */
    uint16_t mask;  /* bit n: adapter n present */
    uint16_t pad;
} brds_state_t;
DAI_STATIC_ASSERT(sizeof(brds_state_t) == 6, "brds_state_t is 6 bytes");

/* GET_RDLINK_STATUS data, as the adapter driver reports it */
typedef struct rdlink_status {
    uint16_t state;  /* 0 active; 1 inactive (primary) or available (backup); other: down */
    int16_t partner; /* adapter carried or backed up; -1 none; -2 backup not compatible */
} rdlink_status_t;
DAI_STATIC_ASSERT(sizeof(rdlink_status_t) == 4, "rdlink_status is 4 bytes");
DAI_STATIC_ASSERT(offsetof(rdlink_status_t, partner) == 2, "partner at 2");

/* SET_RDLINK data */
typedef struct rdlink_req {
    uint32_t primary;    /* 1 primary, 0 backup */
    int32_t backup;      /* backup adapter, -1 none */
    uint32_t autoswitch; /* automatic switch-back */
} rdlink_req_t;
DAI_STATIC_ASSERT(sizeof(rdlink_req_t) == 12, "rdlink_req is 12 bytes");
DAI_STATIC_ASSERT(offsetof(rdlink_req_t, autoswitch) == 8, "autoswitch at 8");

/* GET_VC_TBL row */
typedef struct vc_tbl {
    uint16_t vci;
    uint8_t vcc_type;
    uint8_t svc_type; /* 1 UBR, 2 VBR, 4 CBR, 8 ABR */
    uint8_t inst;
    uint8_t rsvd0;
    uint16_t origin;
    uint16_t idle_cnt;
    uint16_t rsvd1;
    uint32_t pvc_pcr;
    uint32_t tx_pkts; /* every frame sent, signalling included */
    uint32_t rx_pkts;
} vc_tbl_t;
DAI_STATIC_ASSERT(sizeof(vc_tbl_t) == 24, "vc_tbl size");
DAI_STATIC_ASSERT(offsetof(vc_tbl_t, svc_type) == 3, "vc_tbl.svc_type");
DAI_STATIC_ASSERT(offsetof(vc_tbl_t, origin) == 6, "vc_tbl.origin");
DAI_STATIC_ASSERT(offsetof(vc_tbl_t, pvc_pcr) == 12, "vc_tbl.pvc_pcr");
DAI_STATIC_ASSERT(offsetof(vc_tbl_t, tx_pkts) == 16, "vc_tbl.tx_pkts");
DAI_STATIC_ASSERT(offsetof(vc_tbl_t, rx_pkts) == 20, "vc_tbl.rx_pkts");

/* GET_BRD_INFO data */
typedef struct brd_info {
    uint32_t nvc;       /* maximum VCI + 1 */
    uint32_t buf_mem;   /* adapter buffer memory, bytes */
    uint32_t chip_type; /* 0, 1 or 2 */
} brd_info_t;
DAI_STATIC_ASSERT(sizeof(brd_info_t) == 12, "brd_info size");

#define RDLINK_STATUS_SIZE    20
#define SET_RDLINK_SIZE       28
#define GET_BRDS_STATE_SIZE   32
#define GET_BRDS_MACADDR_SIZE 144
#define DAI_MACENTRY_SIZE     16

#endif
