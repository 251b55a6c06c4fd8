/*
 * Driver-message wire records between the lanmux module and the signalling
 * daemon: the DRVRMSG header, the message types and the fixed bodies.
 * Plain C, fixed-width fields, little-endian; included by both sides.
 */
#ifndef DRVRMSG_H
#define DRVRMSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DRV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef struct DRVRMSG {
    uint32_t len;  /* body length */
    uint32_t type;
} DRVRMSG;
DRV_STATIC_ASSERT(sizeof(DRVRMSG) == 8, "DRVRMSG is 8 bytes");

#define DRV_FRAME 0
#define LNKSTATUS 1
#define DRV_APICMD 2
#define NSAPREG 4
#define DRV_HWLNKDEF 5
#define DRV_DAI 6
#define DRV_ILMI 7
#define DRV_PORTSTATUS 8
#define DRV_PORTDEF 9
#define DRV_PVCMGMT 10
#define DRV_APIREV 11

#define DRV_MSG_MAX 1024 /* header included */

typedef struct DrvFrameHdr {
    uint32_t len;
    uint32_t link;
    uint16_t vpi;
    uint16_t vci;
    uint8_t flag;
    uint8_t spare[3];
} DrvFrameHdr;
DRV_STATIC_ASSERT(sizeof(DrvFrameHdr) == 16, "DrvFrameHdr is 16 bytes");
DRV_STATIC_ASSERT(offsetof(DrvFrameHdr, vci) == 10 && offsetof(DrvFrameHdr, flag) == 12, "DrvFrameHdr layout");

/* LNKSTATUS codes */
#define LNK_UP 4
#define LNK_DOWN 8
#define LNK_SET_MTU 16
#define LNK_LEC_READY 17
#define LNK_MAXVC_1K 22
#define LNK_UP_UNI40 260

typedef struct LnkStatusMsg {
    uint8_t zero0[4];
    uint16_t code;
    uint16_t value;       /* the MTU for LNK_SET_MTU */
    uint8_t zero1[3];
    uint8_t link;         /* adapter; PPA (adapter * 32 + LEC) for codes 16, 17 */
    uint8_t prefix[13];
    uint8_t esi[6];
    uint8_t zero2;
} LnkStatusMsg;
DRV_STATIC_ASSERT(sizeof(LnkStatusMsg) == 32, "LNKSTATUS body is 32 bytes");
DRV_STATIC_ASSERT(offsetof(LnkStatusMsg, code) == 4 && offsetof(LnkStatusMsg, link) == 11, "LNKSTATUS layout");
DRV_STATIC_ASSERT(offsetof(LnkStatusMsg, prefix) == 12 && offsetof(LnkStatusMsg, esi) == 25, "LNKSTATUS layout");

typedef struct NsapRegMsg {
    uint8_t action;       /* 0 register, 32 deregister; the result back */
    uint8_t link;
    uint16_t addrLen;     /* 20 */
    uint8_t addr[20];
    uint32_t suId;
} NsapRegMsg;
DRV_STATIC_ASSERT(sizeof(NsapRegMsg) == 28, "NSAPREG body is 28 bytes");
DRV_STATIC_ASSERT(offsetof(NsapRegMsg, addr) == 4 && offsetof(NsapRegMsg, suId) == 24, "NSAPREG layout");

typedef struct IlmiMsgHdr {
    uint32_t kind;        /* 1 LECS-list request / answer */
    uint32_t lec;
    uint8_t link;
    uint8_t spare[3];
} IlmiMsgHdr;
DRV_STATIC_ASSERT(sizeof(IlmiMsgHdr) == 12, "ILMI header is 12 bytes");

typedef struct SigApiDef {
    uint32_t apiRev;      /* 2 */
} SigApiDef;
DRV_STATIC_ASSERT(sizeof(SigApiDef) == 4, "SigApiDef is 4 bytes");

typedef struct AtmPortDef {
    uint32_t rev;         /* 3 */
    uint16_t apiType;     /* 2 */
    uint16_t flags;       /* 8 or 1 */
    uint32_t lineRate;    /* Mbit/s */
    uint16_t maxVci;
    uint8_t pvcVciLimit;  /* 255 */
    uint8_t maxVpiBits;   /* 8 */
    uint8_t maxVciBits;
    uint8_t link;
    uint8_t esi[6];
    uint8_t ilmiSys[112];
} AtmPortDef;
DRV_STATIC_ASSERT(sizeof(AtmPortDef) == 136, "AtmPortDef is 136 bytes");
DRV_STATIC_ASSERT(offsetof(AtmPortDef, maxVci) == 12 && offsetof(AtmPortDef, maxVciBits) == 16, "AtmPortDef layout");
DRV_STATIC_ASSERT(offsetof(AtmPortDef, link) == 17 && offsetof(AtmPortDef, ilmiSys) == 24, "AtmPortDef layout");

/* Hardware link definition (type 5) and the daemon's per-link slot. */
#define HWLNKDEF_SIZE 144
#define HWLNKDEF_LINK_OFF 11
#define API_CMD_LINK_OFF 16
#define API_CMD_MIN 24

#endif
