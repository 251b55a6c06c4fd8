// The Q.SAAL layer (entity 0x2f) as the daemon drives it: layer
// management (AsMi), the upper interface to the UNI layer (AsUi), the AAL
// frame service below (AsLi). Runs on the daemon's single thread; no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sigrt.h"
#include "sscop.h"

constexpr Ent ENTAS = 0x2f;
constexpr U16 AS_STGEN = 1, AS_STDLSAP = 5, AS_STDLC = 11, AS_STAALSAP = 43;
constexpr U8 AS_TCFG = 1, AS_TCNTRL = 2, AS_TSTA = 4, AS_TSTAIND = 5, AS_TSTS = 3;
constexpr U8 AS_AENA = 1, AS_ADISIMM = 2, AS_AUBND = 7; // control actions
constexpr U8 AS_SAUSTA = 3;                             // subaction: unsolicited status

// Status indication codes (element STDLC); MAA-ERRORs are 26-50.
constexpr U16 AS_RESOURCE = 1, AS_INVPARAM = 2, AS_LINK_UP = 3, AS_LINK_DOWN = 4, AS_INVEVT = 5, AS_VCC_UP = 7,
              AS_VCC_DOWN = 8;

struct AsHdr {
    U16 rsvd0;
    U8 msgType;
    U8 rsvd1;
    U16 rsvd2;
    U8 ent;
    U8 inst;
    U16 elmnt;
    U16 elmntInst; // SAP id (the link)
    U8 rsvd3[4];
};
static_assert(sizeof(AsHdr) == 16 && offsetof(AsHdr, elmnt) == 8 && offsetof(AsHdr, elmntInst) == 10);

struct AsGenCfg {  // element 1
    U16 nmbAalSap; // links
    U16 rsvd;
    U32 nmbConn;
    U32 nmbBufs;
    U16 nmbDlSap;
    U16 val1, val2, val3;
    Pst lmPst; // where the layer's AsMiLas upcalls go
};
static_assert(sizeof(AsGenCfg) == 36 && offsetof(AsGenCfg, lmPst) == 20);

struct AsTmrCfg {
    U8 enb;
    U8 rsvd;
    U16 val;
};                   // tenths of a second
struct AsAalSapCfg { // element 43
    S16 suId;        // our SAP id at the AAL frame service
    U8 selector;
    U8 ent, inst, region, pool;
    U8 link;
    U16 nmbConn;
    U8 variant; // 0 UNI 3.0 SSCOP, 1 Q.2110
    U8 rsvd;
    AsTmrCfg tmrPoll, tmrKeepAlive, tmrNoResp, tmrCC, tmrIdle;
    U32 maxCC, maxPD, maxStat;
    U16 vpi, vci; // the signalling channel; 0/0 means 0/5
};
static_assert(sizeof(AsAalSapCfg) == 48 && offsetof(AsAalSapCfg, tmrPoll) == 12 && offsetof(AsAalSapCfg, maxCC) == 32);

struct AsDlSapCfg { // element 5
    U8 selector, region, pool, rsvd;
    S16 aalSapId; // the AAL SAP this DLSAP rides on (the link)
    U16 rsvd2;
};
static_assert(sizeof(AsDlSapCfg) == 8);

struct AsCntrl {
    U8 action, subAction;
};

struct AsStaInd {   // element 5, 11 or 43; MAA-ERROR and link events
    U16 suId;       // 24
    U16 errorCode;  // 26
    U8 event;       // 28
    U8 swtch;       // SSCOP variant
    U8 asxIntState; // DLSAP state: 0 unbound, 1 bound, 2 enabled
    U8 sscfState;
    U8 sscopState;
    U8 aalIntState; // 0 idle, 1 connecting, 2 connected
    U16 vpi, vci;
    U16 rsvd;
    U32 spConnId; // 40
    U32 count;    // 44: SDs to retransmit (code 47)
};

struct AsStaCfm { // six words after the header (element 11 or 5)
    U32 link;
    U32 variant;    // 0 UNI 3.0, 1 Q.2110
    U32 sscopState; // in the variant's numbering
    U32 sscfState;
    U32 aalState;
    U32 spConnId;
};
static_assert(sizeof(AsStaCfm) == 24);

struct AsSts { // statistics of one link (AsMiLasStsReq / Cfm)
    U32 pduTx, pduRx, sdTx, sdRx, sdRetx, pollTx, statTx, ustatTx, statRx, ustatRx;
    U32 malformed, outOfWindow, errors, udTx, udRx;
    U32 tooLong; // SDs, UDs and MDs received whole but longer than a message buffer, discarded
};

struct AsMngmt {
    AsHdr hdr;
    DateTime dt; // 16
    U8 rsvd;
    union {
        AsGenCfg gen;
        AsAalSapCfg aalSap;
        AsDlSapCfg dlSap;
        AsCntrl cntrl;
        AsStaInd staInd;
        AsStaCfm staCfm;
        AsSts sts;
    } t; // 24
};
static_assert(offsetof(AsMngmt, t) == 24);
static_assert(offsetof(AsMngmt, t.staInd.errorCode) == 26 && offsetof(AsMngmt, t.staInd.event) == 28);

// Layer management.
S16 asActvInit(Ent ent, Inst inst, Region region, Reason reason);
S16 AsMiLasCfgReq(Pst *pst, AsMngmt *cfg);
S16 AsMiLasCntrlReq(Pst *pst, AsMngmt *cntrl);
S16 AsMiLasStaReq(Pst *pst, AsMngmt *sta); // the confirm is made before this returns
S16 AsMiLasStsReq(Pst *pst, AsMngmt *sts, U8 reset);

// Upper interface (the UNI layer): SAP = link.
S16 AsUiAsdBndReq(Pst *pst, S16 suId, S16 spId);
S16 AsUiAsdConReq(Pst *pst, S16 spId);                // AAL-ESTABLISH.req
S16 AsUiAsdDiscReq(Pst *pst, S16 spId);               // AAL-RELEASE.req
S16 AsUiAsdDatReq(Pst *pst, S16 spId, Buffer *mBuf);  // AAL-DATA.req; takes the message

// Upcalls to the upper user, selected by the post's selector (slot 1 for
// the daemon); the UNI layer fills its slot at its activation.
struct AsUiUpcalls {
    S16 (*bndCfm)(Pst *, S16 suId, U8 status);
    S16 (*conInd)(Pst *, S16 suId);                 // AAL-ESTABLISH.ind
    S16 (*conCfm)(Pst *, S16 suId);                 // AAL-ESTABLISH.cfm
    S16 (*discInd)(Pst *, S16 suId, Reason reason); // AAL-RELEASE.ind
    S16 (*discCfm)(Pst *, S16 suId);
    S16 (*datInd)(Pst *, S16 suId, Buffer *mBuf); // the receiver frees it
    S16 (*uDatInd)(Pst *, S16 suId, Buffer *mBuf);
};
extern AsUiUpcalls asUiUpcalls[3];

// The requests to the AAL frame service and the management upcalls, set
// by the daemon to its dispatch functions (AsLiAal*Req, AsMiLas*).
struct AsLiCalls {
    S16 (*bndReq)(Pst *, S16 suId, S16 spId);
    S16 (*ubndReq)(Pst *, S16 spId, Reason reason);
    S16 (*conReq)(Pst *, S16 spId, U32 suConnId, U16 vpi, U16 vci, void *conParam);
    S16 (*discReq)(Pst *, S16 spId, U32 suConnId, U32 spConnId, U8 action);
    S16 (*datReq)(Pst *, S16 spId, U32 spConnId, U8 lp, U8 uu, U8 pt, Buffer *mBuf);
};
struct AsMiCalls {
    S16 (*staInd)(Pst *, AsMngmt *);
    S16 (*staCfm)(Pst *, AsMngmt *);
    S16 (*stsCfm)(Pst *, AsMngmt *);
    S16 (*uDatInd)(Pst *, AsMngmt *, Buffer *);
};
extern AsLiCalls asLiCalls;
extern AsMiCalls asMiCalls;

// Upcalls from the AAL frame service.
S16 AsLiAalConCfm(Pst *pst, S16 suId, U32 suConnId, U32 spConnId);
S16 AsLiAalDiscInd(Pst *pst, S16 suId, U32 suConnId, Reason reason, U8 action);
S16 AsLiAalDiscCfm(Pst *pst, S16 suId, U32 suConnId);
S16 AsLiAalDatInd(Pst *pst, S16 suId, U32 suConnId, U8 lp, U8 uu, U8 pt, U8 cong, Buffer *mBuf);
// A received frame held flat (one longer than a message buffer).
S16 AsLiAalFrmInd(Pst *pst, S16 suId, U32 suConnId, const U8 *frame, S32 len);
S16 AsLiAalDatCfm(Pst *pst, S16 suId, U32 suConnId, U8 status, Buffer *mBuf);

// SSCOP state of a link in the numbering of its variant (status confirm).
U8 asVariantState(U8 variant, SscopState st);
// The layer's timer (registered at the general configuration).
S16 asTmrTick(void);
