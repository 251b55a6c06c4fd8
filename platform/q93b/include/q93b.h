// The UNI signalling layer: one AmLink per signalling link (user or network
// side) with its calls, parties and timers, and the kit boundary of the
// daemon's layer (AmUiAmt* / AmMiLam*). Single-threaded (the daemon's loop
// or the switch's loop); no lock.
#pragma once
#include "q93b_ie.h"
#include "qsaal_link.h"

enum AmRole : U8 { AM_ROLE_USER = 0, AM_ROLE_NETWORK = 1 };

// Timer values in ticks of 100 ms.
struct AmTmrCfg {
    U16 t303 = 40, t308 = 300, t309 = 100, t310 = 100, t313 = 40, t316 = 1200, t317 = 600, t322 = 40, t398 = 40,
        t399 = 140;
};

// Call states as the call state element numbers them (the network side
// maps its own view onto the same numbers).
enum AmCallState : U8 {
    AM_ST_NULL = 0,
    AM_ST_OUT_INIT,
    AM_ST_OUT_PROC,
    AM_ST_OUT_DELIV,
    AM_ST_IN_PRESENT,
    AM_ST_IN_PROC,
    AM_ST_IN_RECV,
    AM_ST_CONN_REQ,
    AM_ST_ACTIVE,
    AM_ST_REL_REQ,
    AM_NSTATES,
};
// Party states (endpoint state element values).
enum AmPtyState : U8 {
    AM_PS_NULL = 0,
    AM_PS_ADD_INIT = 1,
    AM_PS_ADD_RECV = 6,
    AM_PS_ACTIVE = 10,
    AM_PS_DROP_INIT = 11,
};

// Restart indication reasons.
enum AmRstReason : U8 { AM_RST_PEER = 1, AM_RST_LOCAL = 2 };
// Status indication reasons.
enum AmStaReason : U8 { AM_STA_BAD_SAP = 1, AM_STA_BAD_STATE = 2, AM_STA_NO_RES = 3, AM_STA_PROT_ERR = 4 };

struct AmLink;

// What a link reports upward. suInstId is the upper layer's handle of the
// call (0 until it gave one), callId the link's (the kit's spInstId).
struct AmUpOps {
    void *ctx = nullptr;
    void (*conInd)(void *ctx, AmLink *l, U32 callId, AmEvnt *setup) = nullptr;
    void (*cnStInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *ev) = nullptr;
    void (*conCfm)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *connect) = nullptr;
    void (*relInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *rel) = nullptr;
    void (*staInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, U8 reason) = nullptr;
    void (*staCfm)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *status) = nullptr;
    void (*addPtyInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *ev) = nullptr;
    void (*addPtyCfm)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *ev) = nullptr;
    void (*addPtyRejInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *ev) = nullptr;
    void (*dropPtyInd)(void *ctx, AmLink *l, U32 suInstId, U32 callId, AmEvnt *ev) = nullptr;
    void (*rstInd)(void *ctx, AmLink *l, U8 reason, AmEvnt *ev) = nullptr;
};
// The signalling AAL below the link.
struct AmLowerOps {
    void *ctx = nullptr;
    int (*send)(void *ctx, const U8 *p, size_t len) = nullptr; // 0 sent
};

constexpr U32 AM_CALL_ID_MASK = 0xFFFFFF;

struct AmLinkCfg {
    AmRole role = AM_ROLE_USER;
    U8 uni = AM_UNI31;
    U16 linkNmb = 0;
    U32 maxCalls = 1024;
    U16 maxParties = 64; // per call
    // Call ids are callIdBase + 1 .. callIdBase + AM_CALL_ID_MASK, so that
    // links sharing one upper layer never hand out the same id.
    U32 callIdBase = 0;
    AmTmrCfg tmr;
};

struct AmLinkStats {
    U32 rxMsgs, txMsgs, rxDropped, rxBadMsgs, statusTx, noCallRecords, timersExpired;
};

AmLink *amLinkCreate(const AmLinkCfg *cfg, const AmUpOps *up, const AmLowerOps *low);
void amLinkDestroy(AmLink *l); // frees every call silently
void amLinkSetLower(AmLink *l, const AmLowerOps *low);
void amLinkSetUni(AmLink *l, U8 uni);
U16 amLinkNmb(const AmLink *l);
// The signalling AAL came up / went down (up again while up: the peer
// re-established it and may have lost its calls); a received message.
void amLinkSaalUp(AmLink *l);
void amLinkSaalDown(AmLink *l);
void amLinkRx(AmLink *l, const U8 *p, size_t len);
// One tick of 100 ms.
void amLinkTick(AmLink *l);
// Release every call (each one reported with cause) and refuse new ones
// until amLinkEnable; a new link is enabled.
void amLinkDisable(AmLink *l, U8 cause);
void amLinkEnable(AmLink *l);
// Clear every call of one upper SAP toward the peer, with nothing reported up.
void amLinkClearSap(AmLink *l, U16 suId, U8 cause);
int amLinkUp(const AmLink *l);
const AmLinkStats *amLinkStats(const AmLink *l);
size_t amLinkCallCount(const AmLink *l);

// Requests; each returns 0 when accepted. A refused connect request has
// already reported a release (with suInstId) before it returns.
int amConReq(AmLink *l, U32 suInstId, AmEvnt *setup, U32 *callId);
int amConRsp(AmLink *l, U32 callId, U32 suInstId, AmEvnt *connect);
int amRelReq(AmLink *l, U32 callId, AmEvnt *rel); // RELEASE or, unanswered, RELEASE COMPLETE
int amCnStReq(AmLink *l, U32 callId, AmEvnt *ev); // CALL PROCEEDING or ALERTING of an incoming call
int amAddPtyReq(AmLink *l, U32 callId, AmEvnt *addPty);
int amAddPtyRsp(AmLink *l, U32 callId, AmEvnt *ack);
int amAddPtyRejReq(AmLink *l, U32 callId, AmEvnt *rej);
int amDropPtyReq(AmLink *l, U32 callId, AmEvnt *drop);
int amRestartReq(AmLink *l); // RESTART of every VC of the link
int amStatEnqReq(AmLink *l, U32 callId);

// Inspection.
int amCallState(const AmLink *l, U32 callId); // -1 unknown
int amPartyState(const AmLink *l, U32 callId, U16 endPt);
U16 amCallSuId(const AmLink *l, U32 callId);
void amCallSetSuId(AmLink *l, U32 callId, U16 suId);
U32 amCallFindVc(const AmLink *l, U16 vpci, U16 vci); // 0 none
struct AmCallAcnt {
    U32 ticks;
    U8 srcLen, src[20], dstLen, dst[20];
};
int amCallAcnt(const AmLink *l, U32 callId, AmCallAcnt *out);
U8 amCallStateCode(const AmLink *l, U32 callId); // call state element value

// The call and party tables, for tests and inspection.
constexpr U8 AM_E_MSG = 0; // + message kind
enum AmCallEvent : U8 {
    AM_E_CONREQ = AM_NKINDS,
    AM_E_CONRSP,
    AM_E_RELREQ,
    AM_E_CNSTREQ,
    AM_E_T303,
    AM_E_T308,
    AM_E_T310,
    AM_E_T313,
    AM_E_T322,
    AM_NEVENTS,
};
struct AmCall;
typedef int (*AmCallAction)(AmLink *l, AmCall *c, AmEvnt *ev);
struct AmCallRow {
    U8 state;
    U8 event;
    AmCallAction action;
    S8 next;
};
constexpr S8 AM_NEXT_ACTION = -1;
extern const AmCallRow amCallTable[];
extern const size_t amCallTableLen;

// ---- binding over the signalling AAL's link ----
// Ops for qsaal_link_create() that feed status and data into l; the wire
// side (send) is the caller's.
QsaalLinkOps amQsaalOps(AmLink *l, void *wireCtx, void (*wireSend)(void *, const uint8_t *, size_t));
// Send l's messages through q.
void amLinkBindQsaal(AmLink *l, QsaalLink *q);

// ---- the daemon's layer: kit boundary ----
#define ENTAM 0x30
typedef S16 SpId;
typedef S16 SuId;

enum AmElmnt : U16 { AM_STGEN = 1, AM_STTSAP = 2, AM_STROUTE = 3, AM_STDLSAP = 5, AM_STSID = 8 };
enum AmMsgTypeMgmt : U8 { AM_TCFG = 1, AM_TCNTRL = 2, AM_TSTA = 4, AM_TSTAIND = 5, AM_TACNT = 7 };
enum AmAction : U8 { AM_AENA = 1, AM_ADISIMM = 2, AM_AUBND = 7 };
enum AmSubAction : U8 { AM_SAELMNT = 1, AM_SATRC = 2 };
enum AmRouteKind : U8 { AM_ROUTE_BLLI = 0, AM_ROUTE_BHLI = 1, AM_ROUTE_CDPTY = 2 };
enum AmSapState : U8 { AM_SAP_UNCFG = 0, AM_SAP_CFG = 1, AM_SAP_BND = 2, AM_SAP_DISABLED = 3, AM_SAP_UP = 4 };

struct AmGenCfg {
    U16 nmbTSaps, nmbDlSaps;
    U32 nmbCalls; // all links
    U32 nmbMptCalls;
    U16 nmbEndPts; // parties of point-to-multipoint calls
    U16 nmbRoutes;
    Pst smPst; // where management indications go
};
struct AmDlSapCfg {
    U8 uni;  // AmUniVar
    U8 role; // AmRole
    U16 sigVpci, sigVci;
    U32 maxCalls; // 0: the general share
    AmTmrCfg tmr;
};
struct AmTSapCfg {
    U8 uni;
};
struct AmRouteCfg {
    U16 link;
    SuId suId; // TSAP offered the matching calls
    U8 kind;   // AmRouteKind
    AmPtyNmb cdPty;
    AmBlli blli;
    AmBhi bhi;
    U8 mask[20]; // per byte: bits that must match (zero: anything)
};
struct AmSapSta {
    U8 state;
    U8 linkUp;
    U16 calls;
};
struct AmSysId {
    U16 mVer, mRev, bVer, bRev;
    const char *ptNmb;
};
struct AmAcntRec {
    U16 vpi, vci;
    U32 ticks;
    U8 srcLen, src[20], dstLen, dst[20];
};
struct AmMngmt {
    struct {
        U8 msgType;
        Ent entity;
        Inst inst;
        U16 elmnt;
        U16 elmntInst;
        DateTime dt;
    } hdr;
    struct {
        U16 status, reason;
    } cfm; // status 0 ok
    struct {
        U8 action, subAction;
    } cntrl;
    union Body {
        Body() : gen{} {}
        AmGenCfg gen;
        AmDlSapCfg dlSap;
        AmTSapCfg tSap;
        AmRouteCfg route;
        AmSapSta sta;
        AmSysId sysId;
        AmAcntRec acnt;
    } t;
};

// Refusal codes of the management requests (cfm.reason).
enum AmMgmtReason : U16 {
    AM_LCM_OK = 0,
    AM_LCM_BAD_ELMNT = 1,
    AM_LCM_BAD_INST = 2,
    AM_LCM_NO_GEN = 3,
    AM_LCM_BAD_PAR = 4,
    AM_LCM_NO_ROOM = 5
};

S16 amActvInit(Ent ent, Inst inst, Region region, Reason reason);
S16 AmMiLamCfgReq(Pst *pst, AmMngmt *cfg);
S16 AmMiLamCntrlReq(Pst *pst, AmMngmt *cntrl);
S16 AmMiLamStaReq(Pst *pst, AmMngmt *sta);   // AmMiLamStaCfm before return
S16 AmMiLamAcntReq(Pst *pst, AmMngmt *acnt); // AmMiLamAcntInd before return
S16 AmUiAmtBndReq(Pst *pst, SuId suId, SpId spId);
S16 AmUiAmtUbndReq(Pst *pst, SpId spId, Reason reason);
struct AmTcb {
    SpId spId;
    SuId suId;
    U8 state;
    U8 uni;
    Pst pst;
};
AmTcb *amGetUpperCb(SpId spId);
S16 AmUiAmtConReq(Pst *pst, SpId spId, U32 suInstId, AmEvnt *setup, U8 link, Buffer *mBuf);
S16 AmUiAmtConRsp(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *connect, Buffer *mBuf);
S16 AmUiAmtRelReq(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *rel, Buffer *mBuf);
S16 AmUiAmtAddPtyReq(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *ev, Buffer *mBuf);
S16 AmUiAmtAddPtyRsp(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *ev, Buffer *mBuf);
S16 AmUiAmtAddPtyRejReq(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *ev, Buffer *mBuf);
S16 AmUiAmtDropPtyReq(Pst *pst, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *ev, Buffer *mBuf);

// The DLSAP's link (after its configuration), to bind it below.
AmLink *amDlSapLink(U16 dlSap);
// One 100 ms tick of every DLSAP (registered with the runtime by amActvInit).
S16 amTmrTick(void);
// Drop every configuration and call (global restart).
void amShutdown(void);

// Upcalls, defined by the call API and the stack manager. The layer calls
// them through a registered table; unregistered slots do nothing.
S16 AmUiAmtConInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtCnStInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtConCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtRelInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtStaInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, U8 reason, U8 link, Buffer *mBuf);
S16 AmUiAmtStaCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtAddPtyInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtAddPtyCfm(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtAddPtyRejInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtDropPtyInd(Pst *pst, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf);
S16 AmUiAmtRstInd(Pst *pst, SuId suId, U8 link, AmEvnt *ev, U8 reason, Buffer *mBuf);
S16 AmMiLamStaCfm(Pst *pst, AmMngmt *sta);
S16 AmMiLamStaInd(Pst *pst, AmMngmt *sta);
S16 AmMiLamAcntInd(Pst *pst, AmMngmt *acnt);

struct AmUiPrims {
    decltype(&AmUiAmtConInd) conInd;
    decltype(&AmUiAmtCnStInd) cnStInd;
    decltype(&AmUiAmtConCfm) conCfm;
    decltype(&AmUiAmtRelInd) relInd;
    decltype(&AmUiAmtStaInd) staInd;
    decltype(&AmUiAmtStaCfm) staCfm;
    decltype(&AmUiAmtAddPtyInd) addPtyInd;
    decltype(&AmUiAmtAddPtyCfm) addPtyCfm;
    decltype(&AmUiAmtAddPtyRejInd) addPtyRejInd;
    decltype(&AmUiAmtDropPtyInd) dropPtyInd;
    decltype(&AmUiAmtRstInd) rstInd;
    decltype(&AmMiLamStaCfm) staCfmMgmt;
    decltype(&AmMiLamStaInd) staIndMgmt;
    decltype(&AmMiLamAcntInd) acntInd;
};
void amRegUiPrims(const AmUiPrims *p); // nullptr: back to the no-op table
// Registers the upcalls by their names (the program must define them all).
inline void amRegUiPrimsByName()
{
    static const AmUiPrims p = {AmUiAmtConInd,       AmUiAmtCnStInd,    AmUiAmtConCfm,    AmUiAmtRelInd,
                                AmUiAmtStaInd,       AmUiAmtStaCfm,     AmUiAmtAddPtyInd, AmUiAmtAddPtyCfm,
                                AmUiAmtAddPtyRejInd, AmUiAmtDropPtyInd, AmUiAmtRstInd,    AmMiLamStaCfm,
                                AmMiLamStaInd,       AmMiLamAcntInd};
    amRegUiPrims(&p);
}
