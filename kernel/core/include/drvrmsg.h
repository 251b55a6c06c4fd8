/*
 * Driver messages between the lanmux module and the signalling daemon: the
 * DRVRMSG header and every fixed body both sides build and check. Plain C,
 * native (little-endian) byte order; included by the module and the daemon.
 */
#ifndef DRVRMSG_H
#define DRVRMSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DRVRMSG_ASSERT(c, m) static_assert(c, m)
#else
#define DRVRMSG_ASSERT(c, m) _Static_assert(c, m)
#endif

/* message types */
#define DRV_FRAME      0
#define DRV_LNKSTATUS  1
#define DRV_APICMD     2
#define DRV_NSAPREG    4
#define DRV_DAI        6
#define DRV_ILMI       7
#define DRV_LNKSTATUS2 8 /* read like type 1 */
#define DRV_PORTDEF    9
#define DRV_IGNORE     10
#define DRV_APIDEF     11

/* LNKSTATUS codes */
#define LNK_UP        4
#define LNK_DOWN      8
#define LNK_SET_MTU   16
#define LNK_LEC_READY 17
#define LNK_MAXVC_1K  22
#define LNK_UP_UNI40  260

/* call-API codes the module core reads itself */
#define API_SAP_MGMNT      32
#define API_SAP_ROUT_MGMNT 40

#define SIG_API_REVISION 2
#define DRV_MAX_READ     1024 /* the daemon's message buffer: every message but a frame on VCI 5 fits it */
/* The largest SSCOP PDU (4096 octets of information, pad and trailer of at
 * most 16 bytes) and the daemon's read of a frame on VCI 5 that carries it. */
#define DRV_SIG_MAX_PDU  (4096 + 16)
#define DRV_MAX_SIG_READ (8 + 16 + DRV_SIG_MAX_PDU)

typedef struct DRVRMSG {
    uint32_t length; /* body bytes after the header */
    uint32_t type;
} DRVRMSG;
DRVRMSG_ASSERT(sizeof(DRVRMSG) == 8, "DRVRMSG size");

typedef struct DrvFrameHdr {
    uint32_t len;
    uint32_t adapter;
    uint16_t vpi;
    uint16_t vci;
    uint8_t flag;
    uint8_t pad[3];
} DrvFrameHdr;
DRVRMSG_ASSERT(sizeof(DrvFrameHdr) == 16, "DrvFrameHdr size");
DRVRMSG_ASSERT(offsetof(DrvFrameHdr, vci) == 10, "DrvFrameHdr.vci");
DRVRMSG_ASSERT(offsetof(DrvFrameHdr, flag) == 12, "DrvFrameHdr.flag");

typedef struct LNKSTATUS {
    uint8_t zero0[4];
    uint16_t code;
    uint16_t value;
    uint8_t zero1[3];
    uint8_t adapter; /* a PPA for codes 16 and 17 */
    uint8_t prefix[13];
    uint8_t esi[6];
    uint8_t zero2;
} LNKSTATUS;
DRVRMSG_ASSERT(sizeof(LNKSTATUS) == 32, "LNKSTATUS size");
DRVRMSG_ASSERT(offsetof(LNKSTATUS, code) == 4, "LNKSTATUS.code");
DRVRMSG_ASSERT(offsetof(LNKSTATUS, adapter) == 11, "LNKSTATUS.adapter");
DRVRMSG_ASSERT(offsetof(LNKSTATUS, prefix) == 12, "LNKSTATUS.prefix");
DRVRMSG_ASSERT(offsetof(LNKSTATUS, esi) == 25, "LNKSTATUS.esi");

typedef struct NSAPREG {
    uint8_t action; /* module: 0 register, 32 deregister; daemon: result */
    uint8_t adapter;
    uint8_t addr_len; /* 20 */
    uint8_t pad;      /* 0: with it the length reads as a little-endian u16 too */
    uint8_t addr[20];
    uint32_t suId; /* low byte: VCC type of the requester */
} NSAPREG;
DRVRMSG_ASSERT(sizeof(NSAPREG) == 28, "NSAPREG size");
DRVRMSG_ASSERT(offsetof(NSAPREG, addr_len) == 2, "NSAPREG.addr_len");
DRVRMSG_ASSERT(offsetof(NSAPREG, addr) == 4, "NSAPREG.addr");
DRVRMSG_ASSERT(offsetof(NSAPREG, suId) == 24, "NSAPREG.suId");

/* type 7, module to daemon: LECS-list request */
typedef struct IlmiLecsReq {
    uint32_t kind; /* 1 */
    uint32_t lec;
    uint8_t adapter;
    uint8_t pad[3];
} IlmiLecsReq;
DRVRMSG_ASSERT(sizeof(IlmiLecsReq) == 12, "IlmiLecsReq size");
DRVRMSG_ASSERT(offsetof(IlmiLecsReq, adapter) == 8, "IlmiLecsReq.adapter");

/* type 7, daemon to module: the LECS addresses of the switch's service
 * registry; entries at and beyond the count carry no meaning */
#define SRVCREG_LECS_MAX 8
typedef struct SrvcRegLecsEntry {
    uint8_t plan; /* 1 an 8-octet address, 2 a 20-octet address, else 0 */
    uint8_t len;
    uint8_t addr[20];
} SrvcRegLecsEntry;
typedef struct SrvcRegLecsTable_t {
    uint32_t kind; /* the request's */
    uint32_t lec;  /* the request's */
    uint32_t link; /* the request's bytes 8-11 */
    uint32_t count;
    SrvcRegLecsEntry e[SRVCREG_LECS_MAX];
} SrvcRegLecsTable_t;
DRVRMSG_ASSERT(sizeof(SrvcRegLecsEntry) == 22, "SrvcRegLecsEntry size");
DRVRMSG_ASSERT(sizeof(SrvcRegLecsTable_t) == 192, "SrvcRegLecsTable_t size");
DRVRMSG_ASSERT(offsetof(SrvcRegLecsTable_t, count) == 12, "SrvcRegLecsTable_t.count");
DRVRMSG_ASSERT(offsetof(SrvcRegLecsTable_t, e) == 16, "SrvcRegLecsTable_t.e");

typedef struct SigApiDef {
    uint32_t revision;
} SigApiDef;
DRVRMSG_ASSERT(sizeof(SigApiDef) == 4, "SigApiDef size");

typedef struct AtmPortDef {
    uint32_t three;     /* 3 */
    uint16_t api_type;  /* 2: LAN Emulation and Classical IP */
    uint16_t drv_kind;  /* 8 or 1 */
    uint32_t line_rate; /* Mbit/s */
    uint16_t max_vci;
    uint8_t pvc_vci_limit; /* 255 */
    uint8_t max_vpi_bits;  /* 8 */
    uint8_t max_vci_bits;
    uint8_t link;
    uint8_t esi[6];
    uint8_t sysgroup[112];
} AtmPortDef;
DRVRMSG_ASSERT(sizeof(AtmPortDef) == 136, "AtmPortDef size");
DRVRMSG_ASSERT(offsetof(AtmPortDef, line_rate) == 8, "AtmPortDef.line_rate");
DRVRMSG_ASSERT(offsetof(AtmPortDef, max_vci) == 12, "AtmPortDef.max_vci");
DRVRMSG_ASSERT(offsetof(AtmPortDef, max_vci_bits) == 16, "AtmPortDef.max_vci_bits");
DRVRMSG_ASSERT(offsetof(AtmPortDef, esi) == 18, "AtmPortDef.esi");
DRVRMSG_ASSERT(offsetof(AtmPortDef, sysgroup) == 24, "AtmPortDef.sysgroup");

/* SAP registration request (call-API command 32) */
typedef struct SapMgmnt {
    uint32_t cmd; /* 32 */
    uint32_t adapter;
    uint32_t zero8;
    uint32_t zero12;
    uint8_t adapter16;
    uint8_t zero17[7];
    uint32_t adapter24;
    uint16_t sap_id; /* answer: the SAP id */
    uint8_t adapter30;
    uint8_t action;   /* 0 bind; answer repeats it */
    uint8_t drv_type; /* 8 */
    uint8_t status;   /* answer: non-zero = failed */
    uint8_t zero34[2];
} SapMgmnt;
DRVRMSG_ASSERT(sizeof(SapMgmnt) == 36, "SapMgmnt size");
DRVRMSG_ASSERT(offsetof(SapMgmnt, adapter16) == 16, "SapMgmnt.adapter16");
DRVRMSG_ASSERT(offsetof(SapMgmnt, adapter24) == 24, "SapMgmnt.adapter24");
DRVRMSG_ASSERT(offsetof(SapMgmnt, sap_id) == 28, "SapMgmnt.sap_id");
DRVRMSG_ASSERT(offsetof(SapMgmnt, adapter30) == 30, "SapMgmnt.adapter30");
DRVRMSG_ASSERT(offsetof(SapMgmnt, status) == 33, "SapMgmnt.status");

/* SAP route registration request (call-API command 40) */
typedef struct SapRoutMgmnt {
    uint8_t hdr[24]; /* bytes 0-23 of the command-32 answer, command word := 40 */
    uint32_t w24;
    uint16_t sap_id;
    uint8_t b30;          /* answer: 0 on success */
    uint8_t b31;          /* answer: 0 on success */
    uint8_t addr_rec[25]; /* {1, 2, u16 0, 20-byte address, u8 20} */
    uint8_t zero57[3];
    uint8_t zero60[20];
    uint8_t kind80; /* 2 */
    uint8_t zero81[3];
} SapRoutMgmnt;
DRVRMSG_ASSERT(sizeof(SapRoutMgmnt) == 84, "SapRoutMgmnt size");
DRVRMSG_ASSERT(offsetof(SapRoutMgmnt, sap_id) == 28, "SapRoutMgmnt.sap_id");
DRVRMSG_ASSERT(offsetof(SapRoutMgmnt, addr_rec) == 32, "SapRoutMgmnt.addr_rec");
DRVRMSG_ASSERT(offsetof(SapRoutMgmnt, kind80) == 80, "SapRoutMgmnt.kind80");

/* signalling DAI header: req_param_t, then the two cookies */
#define SIGDAI_STREAM_COOKIE 16
#define SIGDAI_REQ_COOKIE    20
#define SIGDAI_HDR_SIZE      24

#endif
