/*
 * The daemon's call API: transport SAPs, user callback blocks, API and
 * application instances with their endpoint lists, the element conversions,
 * the requests to the UNI layer, its indications, and the generic API user.
 * Everything runs on the daemon's one thread; no lock.
 */
#ifndef CALLAPI_H
#define CALLAPI_H

#include "q93b.h"
#include "sigapi.h"
#include "../../../kernel/core/include/sigapi_msg.h" /* one declaration for the module and the daemon */

#define MaxRsrvdSapSlots 32
#define FrstUsrSapIndx   32
#define MaxUserTSaps     5

/* API instance flags */
#define API_F_SETUP_SENT 0x8
#define API_F_ACCEPTED   0x10
#define API_F_ORIG       0x400
#define API_F_INCOMING   0x800
#define API_F_MPT        0x10000
#define API_F_FREE       0xFFFFFFFFu

/* endpoint states */
#define EP_SETUP_SENT 2
#define EP_SETUP_RCVD 3
#define EP_ACTIVE     4
#define EP_DROP_SENT  8
#define EP_DROPPED    9
#define EP_FREED      0xFFFF

/* result codes of the requests */
#define API_OK      0
#define API_NORES   1
#define API_BADIE   4
#define API_BADINST 6
#define API_MISSING 7
#define API_NOSAP   10

struct ApplEndPt {
    U32 userRef;
    U16 endPt;
    U16 state;
    ApplEndPt *next;
};
struct EndPtList {
    ApplEndPt *head, *tail;
    U32 count;
};

struct TSapRec {
    U32 ownerRef; /* 65535 fresh or released */
    U16 suId, spId;
    U8 apiUser; /* 0 LAN Emulation, 1 Classical IP, 2 generic */
};

struct ApiInstElem {
    U32 userInst;
    U32 spInstId;
    U16 sap;
    U16 vci;
    U8 vpi;
    U8 link;
    U32 flags;
    ApiInstElem *next, *prev;
    EndPtList ep;
    U32 handle; /* the call's identifier towards the layer and the users */
};

/* state bits of an application instance (user fields) */
#define APPL_OWN       0x1
#define APPL_INCOMING  0x2
#define APPL_DLY_REL   0x1000      /* released by the network before the driver answered */
#define APPL_WAIT_USER 0xFFFFFFFFu /* user id of an offered call not yet answered */
struct ApplInstElem {
    U32 kernInst;
    U32 apiInst;
    U8 link, vpi;
    U16 vci;
    EndPtList ep;
    U32 flags;
    ApplInstElem *next, *prev;
    U32 handle;
    /* the users' fields */
    U32 userId;
    U16 sapId;
    U8 mpt;
    U32 state;
    ApiPtyAddr cgPty;
    U32 fpcr;
    /* the LAN Emulation and Classical IP users' fields */
    U16 frmSz;     /* AAL5 maximum SDU size */
    U16 pidWord;   /* LAN Emulation PID (bit 7 point-to-multipoint) or Classical IP encapsulation word */
    U8 savedCause; /* the network's cause of a release held for the driver's answer */
};

typedef S16 (*ApiConIndFn)(U16 sap, U32 zero, U32 apiInst, U8 link, ApiConReq *blk);
typedef S16 (*ApiConCfmFn)(U32 userInst, U32 apiInst, U8 link, ApiConCfm *blk);
typedef S16 (*ApiRelIndFn)(U32 userInst, U32 apiInst, U8 link, ApiRel *blk);
typedef S16 (*ApiAddIndFn)(U32 userInst, U32 apiInst, U8 link, ApiAddPty *blk);
typedef S16 (*ApiAddCfmFn)(U32 userInst, U32 apiInst, U8 link, ApiAddPtyAck *blk);
typedef S16 (*ApiDrpIndFn)(U32 userInst, U32 apiInst, U8 link, ApiDrpPty *blk);
struct ApiCallBackBlk {
    ApiConIndFn conInd;
    ApiConCfmFn conCfm;
    ApiRelIndFn relInd;
    ApiAddIndFn addInd;
    ApiAddCfmFn addCfm;
    ApiDrpIndFn drpInd;
    ApiDrpIndFn rejInd;
};

/* ---- core ---- */
extern U16 TotalTSaps, FreeTSaps;
extern TSapRec **TSapPtrList;
extern Pool apiPool; /* the call API's memory pool */
/* A trace line of the call API, printed while dbAnLiAmt is on; formats that
 * begin with "%s" take getTimeStampString() first. ApiTraceAddr follows it
 * with an ApiPtyAddr record's address. */
void ApiTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ApiPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2))); /* always printed */
void ApiTraceAddr(const ApiPtyAddr *a);
extern ApiCause GlobalReqCause;
extern Pst anLiPst;
/* trace flags of the call API and of the layer's upper interface (the stack manager sets them) */
extern U8 dbAnLiAmt, dbAmUiAmt;
extern ApiInstElem *apiInstInUse;
extern ApplInstElem *ApplInstInUse;
/* How indications reach the module; WrtMsg unless a test replaces it. */
extern S16 (*ApiWrtMsg)(U32 len, U32 type, const void *body);
/* The link's UNI version (0 3.0, 1 3.1, 2 4.0): the port manager's. */
U32 LnkGetUni(U8 link);
/* The link's port-definition API type and cell rate (line rate x 1000 / 424): the port manager's. */
U16 LnkGetApiType(U8 link);
U32 LnkGetCellRate(U8 link);

S16 AtmSigApiInit(U16 links);
S16 ApiRegMsgCmds(void);
void ApiReqReInit(void);
S16 AtmSigIndReg(const ApiCallBackBlk *blk);
const ApiCallBackBlk *GetCallBacks(U8 user);
TSapRec *AllocTSap(U16 *idx);
void FreeTSap(U16 idx);
TSapRec *GetSap(U16 idx);
S16 validSapSpId(U16 idx, U32 ownerRef);
ApiInstElem *apiGetInstElem(void);
void apiFreeInstElem(ApiInstElem *e);
S16 validInst(ApiInstElem *e);
ApiInstElem *apiInst(U32 handle); /* the element of a handle, or none */
ApiInstElem *apiFndLnkInst(U8 link);
ApiInstElem *fndApiSpInstId(U32 spInstId, U8 link);
size_t apiInstInUseCount(void);
/* One 52-byte row of the call statistics (DAI 0x21/2), little-endian. */
struct sigCallStats_s {
    U32 ticks; /* accounting duration of the call */
    U8 vpi;
    U8 rsvd5;
    U16 vci;
    U8 rsvd8;
    U8 srcLen; /* first party (the source) */
    U8 src[20];
    U8 rsvd30;
    U8 dstLen; /* second party (the destination) */
    U8 dst[20];
};
static_assert(sizeof(sigCallStats_s) == 52 && offsetof(sigCallStats_s, vci) == 6 &&
              offsetof(sigCallStats_s, srcLen) == 9 && offsetof(sigCallStats_s, dstLen) == 31);
/* Rows for the calls of a link that have a VCI, newest first, from row *rowM
 * on; at most *nRow (the rows the request's size holds). */
S16 GetSigCallStats(U8 link, sigCallStats_s *rows, U16 *rowM, U16 *nRow);
/* The accounting request of one connection: 1 with the values, 0 refused. */
S16 apiGetVcAcctRec(U8 link, U8 vpi, U16 vci, U8 *srcLen, U8 *src, U8 *dstLen, U8 *dst, U32 *ticks);
void ApplUtilInit(void);
/* The users' command paths. The live instance a command names by its
 * handle: none (the text invalid printed) or no call under it yet (noCall
 * printed) give null. The instance a release names: by the module's id when
 * spInst is 0 (a call not confirmed yet; incomplete traced), else by its
 * handle (invalid printed, or traced when traced is set); null when none. */
ApplInstElem *ApplLiveInst(U32 spInst, const char *invalid, const char *noCall);
ApplInstElem *ApplRelInst(U32 suInst, U32 spInst, U8 link, const char *incomplete, const char *invalid, bool traced);
ApplInstElem *ApplGetInstElem(void);
S16 ApplFreeInstElem(ApplInstElem *e);
S16 ApplValidInst(ApplInstElem *e);
ApplInstElem *ApplInst(U32 handle);
ApplInstElem *ApplConfirmed(U32 userInst, const ApiConCfm *b, const char *fn, const char *note);
/* Marks a new instance as the incoming call b offered on sap of link (API instance api). */
void ApplIncoming(ApplInstElem *a, U32 api, U8 link, U16 sap, const ApiConReq *b);
U32 getApiSpInstId(ApplInstElem *e);
ApplInstElem *ApplFndInst(U32 apiInst);
ApplInstElem *fndSuInstId(U32 id, U8 link);
void FreeApiElemQue(void);
void FreeApplElemQue(void);
ApplEndPt *AllocApplEndPt(EndPtList *l);
void FreeApplEndPt(EndPtList *l, ApplEndPt *e);
void FreeApplEndPts(EndPtList *l);
ApplEndPt *FrstApplEndPt(EndPtList *l);
ApplEndPt *FndApplEndPt(EndPtList *l, U16 endPt);
ApplEndPt *FndApplEndPtBySuid(EndPtList *l, U32 userRef);
S16 ApiSync(U8 *body, U32 len);

/* ---- element conversion: 0 or API_BADIE ---- */
void CodeErrCause(ApiCause *c, U8 value, U8 diagLen, const U8 *diag);
S16 apiAalToUniAal(AmSubIe *ie, const ApiAal *r, U32 uni);
S16 apiTrfcToSigTrfc(AmSubIe *ie, const ApiTrfc *r, ApiCause *c);
S16 apiBBrCapToSigBBrCap(AmBBrCap *ie, const ApiBBrCap *r, ApiCause *c);
S16 apiQosToSigQos(AmQos *ie, const ApiQos *r);
S16 apiCdPtyToSigCdPty(AmPtyNmb *ie, const ApiPtyAddr *r);
S16 apiCgPtyToSigCgPty(AmPtyNmb *ie, const ApiPtyAddr *r);
S16 apiBhiToUniBhi(AmBhi *ie, const ApiBhi *r, ApiCause *c);
S16 apiBlliToUniBlli(AmBlli *ie, const ApiBlli *r, ApiCause *c);
S16 apiConIdToUniConId(AmConId *ie, const ApiConId *r);
S16 apiEndPtToUniEndPt(AmEndPtRef *ie, const ApiEndPt *r, U32 uni);
S16 apiCauseToSigCause(AmCause *ie, const ApiCause *r);
S16 apiAbrSetupToUniAbrSetup(AmSubIe *ie, const ApiAbrSetup *r);
S16 apiToUniAbrAddParam(AmSubIe *ie, const ApiAbrAddParam *r);
S16 apiToUniMinAccAtmTfcDesc(AmSubIe *ie, const ApiMinAccAtmTfcDesc *r);
S16 apiToUniConnScopeSel(AmConScope *ie, const ApiConnScopeSel *r);
S16 apiToUniExtQosParam(AmSubIe *ie, const ApiExtQosParam *r);
S16 apiToUniEtoeDlyParam(AmSubIe *ie, const ApiEtoeDlyParam *r);
S16 uniAalToApiAal(ApiAal *r, const AmSubIe *ie, U32 uni, ApiCause *c);
S16 sigTrfcToApiTrfc(ApiTrfc *r, const AmSubIe *ie);
S16 sigBBrCapToApiBBrCap(ApiBBrCap *r, const AmBBrCap *ie);
S16 sigQosToApiQos(ApiQos *r, const AmQos *ie);
S16 sigCdPtyToApiCdPty(ApiPtyAddr *r, const AmPtyNmb *ie);
S16 sigCgPtyToApiCgPty(ApiPtyAddr *r, const AmPtyNmb *ie);
S16 uniBhiToApiBhi(ApiBhi *r, const AmBhi *ie);
S16 uniBlliToApiBlli(ApiBlli *r, const AmBlli *ie);
S16 uniConIdToApiConId(ApiConId *r, const AmConId *ie);
S16 uniEndPtToApiEndPt(ApiEndPt *r, const AmEndPtRef *ie, U32 uni);
S16 sigCauseToApiCause(ApiCause *r, const AmCause *ie);
S16 uniAbrSetupToApiAbrSetup(ApiAbrSetup *r, const AmSubIe *ie);
S16 uniToApiAbrAddParam(ApiAbrAddParam *r, const AmSubIe *ie);
S16 uniToApiMinAccAtmTfcDesc(ApiMinAccAtmTfcDesc *r, const AmSubIe *ie);
S16 uniToApiExtQosParam(ApiExtQosParam *r, const AmSubIe *ie);
S16 uniToApiEtoeDlyParam(ApiEtoeDlyParam *r, const AmSubIe *ie);
S16 StrAddrToApiAddr(const U8 *addr, ApiPtyAddr *r, U8 len, U32 uni);
S16 mtchAddr(const ApiPtyAddr *a, const ApiPtyAddr *b);
S16 mtchNetPrefix(const ApiPtyAddr *a, const ApiPtyAddr *b);

/* ---- requests ---- */
S16 AtmConSetup(U32 userInst, U16 sap, ApiConReq *blk, U8 link, U32 *apiInstOut, ApiCause *cause);
S16 AtmConRsp(U32 apiInst, U32 userRef, U8 link, ApiConRsp *blk, ApiCause *cause);
S16 AtmConRelease(U32 apiInst, U32 userInst, U8 link, ApiRel *rel);
S16 AtmAddPty(U32 apiInst, U32 userRef, U8 link, ApiAddPty *blk, ApiCause *cause);
S16 AtmAddRsp(U32 apiInst, U32 userRef, U8 link, ApiEndPt *ep, ApiCause *cause);
S16 AtmDropPty(U32 apiInst, U32 userRef, U8 link, ApiDrpPty *drp, ApiCause *cause);
S16 AtmMptRej(U32 apiInst, U32 userRef, U8 link, ApiDrpPty *drp, ApiCause *cause);

/* ---- indications: the handlers and the upper-interface slots they fill ---- */
S16 AnLiAmtConInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtConCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtCnStInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtRelInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtStaInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, U8 reason, U8 link, Buffer *mBuf);
S16 AnLiAmtStaCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtAddPtyInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtAddPtyCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtAddPtyRejInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtDropPtyInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AnLiAmtRstInd(Pst *pst, SuId suId, U8 link, AmEvnt *ev, U8 reason, Buffer *mBuf);
/* Fills the call-interface slots of p with the call API's dispatch; the
 * stack manager keeps its own management slots and registers p. */
void AtmApiUiPrims(AmUiPrims *p);

/* ---- generic API user ---- */
S16 APIInitialize(void);
S16 APIRegCmds(void);
S16 APISapMgmnt(U8 *body, U32 len);     /* code 32 */
S16 APISapRoutMgmnt(U8 *body, U32 len); /* code 40 */
S16 APIConnReq(U8 *body, U32 len);
S16 APIConnRel(U8 *body, U32 len);
S16 APIAddPty(U8 *body, U32 len);
S16 APIConRsp(U8 *body, U32 len);
S16 APIAddRsp(U8 *body, U32 len);
S16 APIDrpPty(U8 *body, U32 len);

/* ---- LAN Emulation and Classical IP API users (68-byte LaneApiMsg) ---- */
S16 LaneInitialize(void);
S16 LaneRegCmds(void);
S16 IP1577Initialize(void);
S16 IP1577RegCmds(void);
const char *lanePidName(U16 pid);
/* shared by the two users */
U16 laneRd16(const void *m, unsigned off);
U32 laneRd32(const void *m, unsigned off);
void laneWr16(void *m, unsigned off, U16 v);
void laneWr32(void *m, unsigned off, U32 v);
S16 laneWrtMsg(const LaneApiMsg &m);
S16 laneRelInd(U32 code, U32 suInst, U32 spInst, U8 link, U16 vci, U32 cause, U32 endPt, U16 own);
/* 1 for a call the daemon placed for the driver, else 0 (the own-call word of a release) */
U16 laneOwnMark(const ApplInstElem *a);
/* A connect response to a call the network released before the driver
 * answered: the driver hears the saved cause (the text failed printed and 2
 * returned when that cannot be written); the instance is freed. */
S16 laneDelayedRel(ApplInstElem *a, U32 code, U32 suInst, U32 endPt, const char *failed);
/* The driver's answer the layer refused: the network hears a release, the
 * driver a release with the refusal's cause (31 without one); freed. */
void laneRspRefused(ApplInstElem *a, U32 code, U32 suInst, const ApiCause &c, U32 endPt);
void laneDrvAddr(ApiPtyAddr *r, const U8 *addr, U8 link);
void laneRejectCall(U32 api, U8 link, U8 cause, U8 diag);
U32 laneRateKbps(U32 cellsPerSec);
void laneReadReq(const U8 *body, U32 len, U32 id, const char *fn, Seq err, LaneApiMsg *m);
ApplInstElem *laneNewCall(const char *fn, ApplEndPt **ep);
void laneBestEffort(ApiConReq *b, ApplInstElem *a, U8 link);
void laneSetupFailed(U32 code, U32 suInst, U8 link, U32 cause, U32 endPt, const char *fn);

#endif
