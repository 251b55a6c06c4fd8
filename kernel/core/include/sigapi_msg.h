/*
 * Call-API messages between the module's protocols and the daemon's call API:
 * the generic ApiMsg with its parameter blocks and element records, and the
 * 68-byte LaneApiMsg. Plain C, little-endian host order; no state, no lock.
 */
#ifndef SIGAPI_MSG_H
#define SIGAPI_MSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* The same layout checks compile in both languages: C++ spells the keyword static_assert and C11
   spells it _Static_assert. A failed check stops the build, so a field that moves is caught before
   any message is exchanged. */
#define SIGAPI_ASSERT(c, m) static_assert(c, m)
#else
#define SIGAPI_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- code space ---- */
/* LAN Emulation block (0-15) */
#define LANE_CONN_REQ 1
#define LANE_CON_CFM  2
#define LANE_CONN_REL 3
#define LANE_REL_IND  4
#define LANE_ADD_PTY  5
#define LANE_CON_IND  6
#define LANE_CON_RSP  7
#define LANE_STA_REQ  8
#define API_SYNC      10
/* Classical IP block (16-31) */
#define IP1577_CONN_REQ 16
#define IP1577_CON_RSP  17
#define IP1577_CONN_REL 18
#define IP1577_CON_CFM  19
#define IP1577_CON_IND  20
#define IP1577_REL_IND  21
/* generic block (32-47); 32 and 40 are in drvrmsg.h */
#define API_CONN_REQ 33
#define API_CONN_REL 34
#define API_ADD_PTY  35
#define API_CON_RSP  36
#define API_STA_REQ  37
#define API_ADD_RSP  38 /* also the add-party confirm */
#define API_DRP_PTY  39 /* also party dropped or rejected */
/* Connect confirm and the three indications are numbered from 49, above the 32-47 block, so a
   range test on that block alone would miss them. */
#define API_CON_CFM  49
#define API_REL_IND  50
#define API_CON_IND  51
#define API_ADD_IND  52

/* sizes the module sends */
#define API_HDR_SIZE        24
/* The 24-byte header plus the whole of ApiConReq: 24 + 272 = 296. The sizes below follow the same
   sum, for example 24 + 96 = 120 for add party and 24 + 128 = 152 for the connect response. */
#define API_CONREQ_MSG_SIZE 296
/* ApiRel is 18 bytes, which gives 24 + 18 = 42; the message is sent as 44, a multiple of four, so
   two bytes follow the record. */
#define API_REL_MSG_SIZE    44
#define API_ADDPTY_MSG_SIZE 120
#define API_CONRSP_MSG_SIZE 152
#define API_ADDRSP_MSG_SIZE 28
#define API_DRPPTY_MSG_SIZE 44
/* Indications have the full size of ApiMsg whatever their block, so the length doesn't tell which
   union member is filled; cmd does. */
#define API_IND_MSG_SIZE    296 /* every generic indication */
#define LANE_MSG_SIZE       68

/* driver types of SapMgmnt */
#define API_DRV_LANE    0
#define API_DRV_CLIP    1
#define API_DRV_GENERIC 8

/* ---- information-element records ---- */
typedef struct ApiAal {
    uint8_t flags; /* 1 SSCS, 2 fwd SDU, 4 bwd SDU, 8 mode */
    uint8_t rsvd;
    uint8_t sscs;
    uint8_t mode;
    uint16_t fwdSdu;
    uint16_t bwdSdu;
} ApiAal;
SIGAPI_ASSERT(sizeof(ApiAal) == 8, "ApiAal size");
SIGAPI_ASSERT(offsetof(ApiAal, fwdSdu) == 4, "ApiAal.fwdSdu");

/* The two flag bytes and two reserved bytes fill one 32-bit word, so the ten rates and burst sizes
   follow without compiler padding: 4 + 10 * 4 = 44. */
typedef struct ApiTrfc {
    uint8_t flagsA;
    uint8_t flagsB;
    uint8_t rsvd[2];
    uint32_t fpcr0, bpcr0, fpcr01, bpcr01;
    uint32_t fscr, bscr;
    uint32_t fmbs, bmbs;
    uint32_t fmcr, bmcr;
} ApiTrfc;
SIGAPI_ASSERT(sizeof(ApiTrfc) == 44, "ApiTrfc size");
SIGAPI_ASSERT(offsetof(ApiTrfc, fpcr0) == 4, "ApiTrfc.fpcr0");
SIGAPI_ASSERT(offsetof(ApiTrfc, fscr) == 20, "ApiTrfc.fscr");
SIGAPI_ASSERT(offsetof(ApiTrfc, fmbs) == 28, "ApiTrfc.fmbs");
SIGAPI_ASSERT(offsetof(ApiTrfc, fmcr) == 36, "ApiTrfc.fmcr");

/* Built from bytes only, so it has alignment 1 and an odd size. In ApiConReq the next record
   therefore starts at 52 + 5 = 57, and a wider field added here would shift everything behind it. */
typedef struct ApiBBrCap {
    uint8_t flags; /* 1 class, 2 traffic type/timing, 4 user plane/clipping, 8 ATC */
    uint8_t bearerClass;
    /* With the 0x80 bit set, traffic type 1 and timing 2 give 0x80 | 1 << 4 | 2 = 0x92. */
    uint8_t ttTiming; /* bits 5-4 traffic type, 1-0 timing; 0x80 */
    uint8_t upcc;     /* bit 0 point-to-multipoint, bit 4 clipping; 0x80 */
    uint8_t atc;
} ApiBBrCap;
SIGAPI_ASSERT(sizeof(ApiBBrCap) == 5, "ApiBBrCap size");

typedef struct ApiBhi {
    uint8_t pres;
    uint8_t type;
    uint8_t len;
    uint8_t rsvd;
    uint8_t info[8];
} ApiBhi;
SIGAPI_ASSERT(sizeof(ApiBhi) == 12, "ApiBhi size");

#define BLLI_L1         0x0001
#define BLLI_L2         0x0002
#define BLLI_L2MODE     0x0004
#define BLLI_Q933       0x0008
#define BLLI_L2WIN      0x0010
#define BLLI_L3         0x0020
/* The named bits jump from 0x0020 to 0x0100. With L3USER at 0x1000 the set needs all 16 bits of
   ApiBlli.flags and can't be held in a byte like the flags of most other records. */
#define BLLI_L2USER     0x0100
#define BLLI_IPI        0x0200
#define BLLI_OUI        0x0400
#define BLLI_PID        0x0800
#define BLLI_L3USER     0x1000
/* The union of BLLI_L3, BLLI_IPI, BLLI_OUI and BLLI_PID: 0x0020 + 0x0200 + 0x0400 + 0x0800 =
   0x0E20. It has to be changed together with those bits. */
#define BLLI_LANE_FLAGS 0x0E20
#define LANEM_OUI       0xa03e

/* The reserved bytes hold fixed places: two after l3 put l3User at 11, and one after ipi puts pid
   on the even offset 14 and oui on 16. Removing one would move the fields behind it. */
typedef struct ApiBlli {
    uint16_t flags;
    uint8_t l1;
    uint8_t l2;
    uint8_t l2Mode;
    uint8_t q933;
    uint8_t l2Win;
    uint8_t l2User;
    uint8_t l3;
    uint8_t rsvd9[2];
    uint8_t l3User;
    uint8_t ipi;
    uint8_t rsvd13;
    uint16_t pid;
    uint32_t oui;
} ApiBlli;
SIGAPI_ASSERT(sizeof(ApiBlli) == 20, "ApiBlli size");
SIGAPI_ASSERT(offsetof(ApiBlli, l3) == 8, "ApiBlli.l3");
SIGAPI_ASSERT(offsetof(ApiBlli, l3User) == 11, "ApiBlli.l3User");
SIGAPI_ASSERT(offsetof(ApiBlli, ipi) == 12, "ApiBlli.ipi");
SIGAPI_ASSERT(offsetof(ApiBlli, pid) == 14, "ApiBlli.pid");
SIGAPI_ASSERT(offsetof(ApiBlli, oui) == 16, "ApiBlli.oui");

/* An odd-sized record of bytes, with len after the address rather than before it. Two of them lie
   back to back in ApiConReq, at 92 and 117, which works only because the record has no alignment
   of its own. */
typedef struct ApiPtyAddr {
    uint8_t flags; /* 1 present, 2 presentation/screening (calling party) */
    uint8_t plan;
    uint8_t type;
    uint8_t presScr;
    uint8_t addr[20];
    uint8_t len;
} ApiPtyAddr;
SIGAPI_ASSERT(sizeof(ApiPtyAddr) == 25, "ApiPtyAddr size");
SIGAPI_ASSERT(offsetof(ApiPtyAddr, len) == 24, "ApiPtyAddr.len");

typedef struct ApiQos {
    uint8_t flags;
    uint8_t fwd;
    uint8_t bwd;
    uint8_t rsvd;
} ApiQos;
SIGAPI_ASSERT(sizeof(ApiQos) == 4, "ApiQos size");

typedef struct ApiEndPt {
    uint8_t pres;
    uint8_t flag;
    uint16_t val;
} ApiEndPt;
SIGAPI_ASSERT(sizeof(ApiEndPt) == 4, "ApiEndPt size");

/* vpci is a single byte here while the header's vpi has 16 bits, so a value above 255 doesn't fit
   this record. */
typedef struct ApiConId {
    uint8_t pres;
    uint8_t vpci;
    uint16_t vci;
} ApiConId;
SIGAPI_ASSERT(sizeof(ApiConId) == 4, "ApiConId size");

typedef struct ApiAbrSetup {
    uint16_t flags;
    uint8_t rsvd[2];
    uint32_t ficr, bicr, ftbe, btbe;
    uint32_t rtt;
    uint32_t frif, brif, frdf, brdf;
} ApiAbrSetup;
SIGAPI_ASSERT(sizeof(ApiAbrSetup) == 40, "ApiAbrSetup size");
SIGAPI_ASSERT(offsetof(ApiAbrSetup, rtt) == 20, "ApiAbrSetup.rtt");

typedef struct ApiAbrAddParam {
    uint8_t flags;
    uint8_t rsvd[3];
    uint32_t fwd;
    uint32_t bwd;
} ApiAbrAddParam;
SIGAPI_ASSERT(sizeof(ApiAbrAddParam) == 12, "ApiAbrAddParam size");

typedef struct ApiMinAccAtmTfcDesc {
    uint8_t flags;
    uint8_t rsvd[3];
    uint32_t fpcr0, bpcr0, fpcr01, bpcr01;
    uint32_t fmcr, bmcr;
} ApiMinAccAtmTfcDesc;
SIGAPI_ASSERT(sizeof(ApiMinAccAtmTfcDesc) == 28, "ApiMinAccAtmTfcDesc size");
SIGAPI_ASSERT(offsetof(ApiMinAccAtmTfcDesc, fmcr) == 20, "ApiMinAccAtmTfcDesc.fmcr");

typedef struct ApiConnScopeSel {
    uint8_t flags; /* 1 value, 2 type */
    uint8_t type;
    uint8_t val;
    uint8_t rsvd;
} ApiConnScopeSel;
SIGAPI_ASSERT(sizeof(ApiConnScopeSel) == 4, "ApiConnScopeSel size");

/* The last two reserved bytes, at offset 22, spell out the tail padding that the 32-bit members
   would force anyway, keeping the size at 24. */
typedef struct ApiExtQosParam {
    uint8_t flags;
    uint8_t origin;
    uint8_t rsvd[2];
    uint32_t facdv, bacdv, fccdv, bccdv;
    uint8_t fclr;
    uint8_t bclr;
    uint8_t rsvd22[2];
} ApiExtQosParam;
SIGAPI_ASSERT(sizeof(ApiExtQosParam) == 24, "ApiExtQosParam size");
SIGAPI_ASSERT(offsetof(ApiExtQosParam, fclr) == 20, "ApiExtQosParam.fclr");

typedef struct ApiEtoeDlyParam {
    uint8_t flags; /* 1 cumulative, 2 maximum, 4 network generated */
    uint8_t rsvd;
    uint16_t cum;
    uint16_t max;
    uint8_t netGen;
    uint8_t rsvd7;
} ApiEtoeDlyParam;
SIGAPI_ASSERT(sizeof(ApiEtoeDlyParam) == 8, "ApiEtoeDlyParam size");
SIGAPI_ASSERT(offsetof(ApiEtoeDlyParam, netGen) == 6, "ApiEtoeDlyParam.netGen");

#define API_CAUSE_DIAG_MAX 6
typedef struct ApiCause {
    uint8_t flags; /* 1 value, 2 diagnostics, 4 location */
    uint8_t value;
    uint8_t loc;
    uint8_t diagLen;
    /* diagLen must not exceed the six bytes held here. The bytes behind this array belong to
       whatever follows the record in the message. */
    uint8_t diag[API_CAUSE_DIAG_MAX];
} ApiCause;
SIGAPI_ASSERT(sizeof(ApiCause) == 10, "ApiCause size");

/* ---- parameter blocks ---- */
typedef struct ApiConReq {
    ApiAal aal;
    ApiTrfc trfc;
    ApiBBrCap bbc;
    ApiBhi bhi;
    /* bhi ends at 57 + 12 = 69 and blli contains a 32-bit field, so three bytes bring it to 72.
       Naming the gap keeps it visible to code that fills the block. */
    uint8_t pad69[3];
    ApiBlli blli;
    ApiPtyAddr cdPty;
    ApiPtyAddr cgPty;
    ApiQos qos;
    ApiEndPt endPt;
    ApiConId conId;
    /* conId ends at 150 + 4 = 154; two bytes align the 32-bit rates of abrSetup at 156. */
    uint8_t pad154[2];
    ApiAbrSetup abrSetup;
    ApiAbrAddParam abrAdd;
    ApiMinAccAtmTfcDesc minAcc;
    ApiConnScopeSel connScope;
    ApiExtQosParam extQos;
    ApiEtoeDlyParam etoe;
} ApiConReq;
SIGAPI_ASSERT(sizeof(ApiConReq) == 272, "ApiConReq size");
SIGAPI_ASSERT(offsetof(ApiConReq, trfc) == 8, "ApiConReq.trfc");
SIGAPI_ASSERT(offsetof(ApiConReq, bbc) == 52, "ApiConReq.bbc");
SIGAPI_ASSERT(offsetof(ApiConReq, bhi) == 57, "ApiConReq.bhi");
SIGAPI_ASSERT(offsetof(ApiConReq, blli) == 72, "ApiConReq.blli");
SIGAPI_ASSERT(offsetof(ApiConReq, cdPty) == 92, "ApiConReq.cdPty");
SIGAPI_ASSERT(offsetof(ApiConReq, cgPty) == 117, "ApiConReq.cgPty");
SIGAPI_ASSERT(offsetof(ApiConReq, qos) == 142, "ApiConReq.qos");
SIGAPI_ASSERT(offsetof(ApiConReq, endPt) == 146, "ApiConReq.endPt");
SIGAPI_ASSERT(offsetof(ApiConReq, conId) == 150, "ApiConReq.conId");
SIGAPI_ASSERT(offsetof(ApiConReq, abrSetup) == 156, "ApiConReq.abrSetup");
SIGAPI_ASSERT(offsetof(ApiConReq, abrAdd) == 196, "ApiConReq.abrAdd");
SIGAPI_ASSERT(offsetof(ApiConReq, minAcc) == 208, "ApiConReq.minAcc");
SIGAPI_ASSERT(offsetof(ApiConReq, connScope) == 236, "ApiConReq.connScope");
SIGAPI_ASSERT(offsetof(ApiConReq, extQos) == 240, "ApiConReq.extQos");
SIGAPI_ASSERT(offsetof(ApiConReq, etoe) == 264, "ApiConReq.etoe");

/* The connect response and ApiConCfm are both 128 bytes and differ only at offset 28: an end point
   here, a connection identifier there. Reading one as the other gives no size error, so the member
   must be chosen by cmd. */
typedef struct ApiConRsp {
    ApiAal aal;
    ApiBlli blli;
    ApiEndPt endPt;
    ApiAbrSetup abrSetup;
    ApiAbrAddParam abrAdd;
    ApiTrfc trfc;
} ApiConRsp;
SIGAPI_ASSERT(sizeof(ApiConRsp) == 128, "ApiConRsp size");
SIGAPI_ASSERT(offsetof(ApiConRsp, endPt) == 28, "ApiConRsp.endPt");
SIGAPI_ASSERT(offsetof(ApiConRsp, abrSetup) == 32, "ApiConRsp.abrSetup");
SIGAPI_ASSERT(offsetof(ApiConRsp, abrAdd) == 72, "ApiConRsp.abrAdd");
SIGAPI_ASSERT(offsetof(ApiConRsp, trfc) == 84, "ApiConRsp.trfc");

typedef struct ApiConCfm {
    ApiAal aal;
    ApiBlli blli;
    ApiConId conId;
    ApiAbrSetup abrSetup;
    ApiAbrAddParam abrAdd;
    ApiTrfc trfc;
} ApiConCfm;
SIGAPI_ASSERT(sizeof(ApiConCfm) == 128, "ApiConCfm size");
SIGAPI_ASSERT(offsetof(ApiConCfm, conId) == 28, "ApiConCfm.conId");
SIGAPI_ASSERT(offsetof(ApiConCfm, trfc) == 84, "ApiConCfm.trfc");

/* Here bhi comes straight after aal and ends at 20, already aligned for blli, so unlike ApiConReq
   no gap is needed between them. */
typedef struct ApiAddPty {
    ApiAal aal;
    ApiBhi bhi;
    ApiBlli blli;
    ApiEndPt endPt;
    ApiPtyAddr cdPty;
    ApiPtyAddr cgPty;
    /* The two addresses end at 44 + 2 * 25 = 94, and these two bytes round the block up to the
       four-byte multiple that blli's alignment demands. */
    uint8_t pad94[2];
} ApiAddPty;
SIGAPI_ASSERT(sizeof(ApiAddPty) == 96, "ApiAddPty size");
SIGAPI_ASSERT(offsetof(ApiAddPty, bhi) == 8, "ApiAddPty.bhi");
SIGAPI_ASSERT(offsetof(ApiAddPty, blli) == 20, "ApiAddPty.blli");
SIGAPI_ASSERT(offsetof(ApiAddPty, endPt) == 40, "ApiAddPty.endPt");
SIGAPI_ASSERT(offsetof(ApiAddPty, cdPty) == 44, "ApiAddPty.cdPty");
SIGAPI_ASSERT(offsetof(ApiAddPty, cgPty) == 69, "ApiAddPty.cgPty");

typedef struct ApiAddPtyAck {
    ApiEndPt endPt;
} ApiAddPtyAck;
SIGAPI_ASSERT(sizeof(ApiAddPtyAck) == 4, "ApiAddPtyAck size");

/* The widest member is 16 bits, so the record ends at 18 without tail padding. The bytes that fill
   its message up to 44 lie outside it. */
typedef struct ApiRel {
    ApiConId conId;
    ApiEndPt endPt; /* byte 1 of this record: written by the module, 1 when the call was answered */
    ApiCause cause;
} ApiRel;
SIGAPI_ASSERT(sizeof(ApiRel) == 18, "ApiRel size");
SIGAPI_ASSERT(offsetof(ApiRel, endPt) == 4, "ApiRel.endPt");
SIGAPI_ASSERT(offsetof(ApiRel, cause) == 8, "ApiRel.cause");

/* A dropped party and a released call share one layout, so the same code can fill or read either;
   only cmd tells them apart. */
typedef ApiRel ApiDrpPty;

/* ---- messages ---- */
typedef struct ApiMsgHdr {
    /* These fields repeat the first 24 bytes of ApiMsg. The single offsets are asserted on ApiMsg,
       so a field moved in one type has to be moved in the other as well. */
    uint32_t cmd;
    uint32_t suId;
    uint32_t spId;
    uint32_t sapId;
    uint8_t link;
    uint8_t rsvd17;
    uint16_t vci;
    uint16_t vpi;
    uint8_t rsvd22[2];
} ApiMsgHdr;
SIGAPI_ASSERT(sizeof(ApiMsgHdr) == API_HDR_SIZE, "ApiMsgHdr size");

typedef struct ApiMsg {
    uint32_t cmd;
    uint32_t suId;
    uint32_t spId;
    uint32_t sapId;
    /* This is message byte 16, the one sig_request uses as the adapter number before it passes the
       body on. */
    uint8_t link;
    uint8_t rsvd17;
    uint16_t vci;
    uint16_t vpi;
    uint8_t rsvd22[2];
    union {
        ApiConReq conReq;
        ApiConRsp conRsp;
        ApiConCfm conCfm;
        ApiAddPty addPty;
        ApiAddPtyAck addPtyAck;
        ApiRel rel;
        ApiDrpPty drpPty;
        /* As long as the largest member, ApiConReq, which gives ApiMsg the same size for every
           command. A shorter message carries just the leading part of the union, so members beyond
           its length must not be read. */
        uint8_t raw[272];
    } u;
} ApiMsg;
SIGAPI_ASSERT(sizeof(ApiMsg) == API_IND_MSG_SIZE, "ApiMsg size");
SIGAPI_ASSERT(offsetof(ApiMsg, link) == 16, "ApiMsg.link");
SIGAPI_ASSERT(offsetof(ApiMsg, vci) == 18, "ApiMsg.vci");
SIGAPI_ASSERT(offsetof(ApiMsg, vpi) == 20, "ApiMsg.vpi");
SIGAPI_ASSERT(offsetof(ApiMsg, u) == 24, "ApiMsg.u");

/* LaneApiMsg: 12-byte header, then fields at the offsets below by code. */
typedef struct LaneApiMsg {
    uint32_t eventId;
    uint32_t suInstId;
    uint32_t spInstId;
    /* Plain bytes, because the same place holds different fields for different codes. To index by
       an offset from the list below subtract 12: LANE_OFF_ENDPT is 20, so the end point starts at
       data[8]. */
    uint8_t data[56]; /* data[n] is message byte n + 12 */
} LaneApiMsg;
SIGAPI_ASSERT(sizeof(LaneApiMsg) == LANE_MSG_SIZE, "LaneApiMsg size");

/* byte offsets inside LaneApiMsg */
#define LANE_OFF_LINK       12 /* u16; connect request, indications */
#define LANE_OFF_FRMSZ      14 /* u16 connect request */
/* The same offset as the frame size of a connect request, so eventId has to be examined before
   these two bytes are interpreted. */
#define LANE_OFF_VCI        14 /* u16 indications */
#define LANE_OFF_PID        16 /* u16 connect request: PID word / blliL2Encaps */
/* The width depends on the direction. The 32-bit form fills bytes 16 to 19 and ends just where
   LANE_OFF_ENDPT begins, while the request uses only the first two of them. */
#define LANE_OFF_CAUSE      16 /* u16 release request; u32 release indication */
/* Twenty address bytes from 18 end at 38, where the called address starts. Offset 18 isn't a
   multiple of four, so the address is best copied as bytes. */
#define LANE_OFF_OWNADDR    18 /* connect request */
#define LANE_OFF_CDADDR     38 /* connect request */
#define LANE_OFF_ENDPT      20 /* u32 release request and indication */
#define LANE_OFF_ADD_ENDPT  12 /* u32 add party, connect response */
#define LANE_OFF_ADD_CDADDR 16
#define LANE_OFF_ENCAPS     18 /* u16 Classical IP connect response */
#define LANE_OFF_CFM_WORD   20 /* u32 connect confirm */
#define LANE_OFF_OWNCALL    24 /* u16 release indication */
#define LANE_OFF_IND_FRMSZ  16
#define LANE_OFF_IND_PID    18
#define LANE_OFF_IND_RATE   20
#define LANE_OFF_IND_CGADDR 24
#define LANE_OFF_IND_CDADDR 44
/* The two 20-byte addresses at 24 and 44 end here, and a 32-bit end point fills bytes 64 to 67,
   the last of the 68. */
#define LANE_OFF_IND_ENDPT  64
/* Twenty one-bits: this fits the 32-bit end point fields of LaneApiMsg but not the 16-bit
   ApiEndPt.val. */
#define LANE_ENDPT_ALL      0xFFFFF

#endif
