/*
 * The ILMI layer UME (entity 0x31) as far as the daemon's management plane
 * needs it: activation, general and SAP configuration, SAP control, binds,
 * the AAL channel of each SAP and the ILMI driver message. Daemon thread only.
 */
#ifndef UME_H
#define UME_H

#include "sigrt.h"

#define UM_STGEN   1
#define UM_STDLSAP 5
#define UM_STSID   8

/* Layer-management record of the UmMiLum primitives: the common header,
 * the date and time at 16, the body from 24. */
struct UmMngmt {
    U16 rsvd0;
    U8 msgType;
    U8 rsvd1;
    U16 rsvd2;
    U8 ent;
    U8 inst;
    U16 elmnt;
    U16 elmntInst;
    U8 rsvd3[4];
    DateTime dt; /* 16 */
    U8 rsvd4;
    U8 body[460]; /* 24 */
};
static_assert(offsetof(UmMngmt, elmnt) == 8 && offsetof(UmMngmt, elmntInst) == 10);
static_assert(offsetof(UmMngmt, dt) == 16 && offsetof(UmMngmt, body) == 24);

/* General configuration, at the record's byte 16 onwards as the layer reads it. */
struct UmGenCfg {
    U32 nmbA;     /* below 32001 */
    U32 nmbB;     /* below 32001 */
    U16 nmbLinks; /* below 1025 */
    U16 v26, v28, v30;
    Pst lmPst;
};
/* SAP configuration (element 5). */
struct UmSapCfg {
    U8 lowEnt, lowInst;
    S16 aalSapId;
    U8 region, pool, apiPool, aalPool;
    U16 ifIndex;
    U16 ilmiVpi, ilmiVci;
    U8 addrReg, portDet;
    U8 snmpRetries;
    U8 rsvd;
    U16 snmpRetryTmr;
    U16 portDetTmr;
};
/* Control body (element 5 or 1). */
struct UmCntrl {
    U8 action, subAction;
};

#ifdef __cplusplus
extern "C" {
#endif
S16 umActvInit(Ent ent, Inst inst, Region region, Reason reason);
S16 UmMiLumCfgReq(Pst *pst, UmMngmt *m);
S16 UmMiLumCntrlReq(Pst *pst, UmMngmt *m);
S16 UmMiLumStaReq(Pst *pst, UmMngmt *m);
S16 UmUiUmeBndReq(Pst *pst, S16 suId, S16 spId);
S16 UmUiUmeConReq(Pst *pst, S16 sap, S16 zero);
S16 UmUiUmeDiscReq(Pst *pst, S16 sap);
S16 UmLiAalConCfm(Pst *pst, S16 suId, U32 suConnId, U32 spConnId);
S16 UmLiAalDiscInd(Pst *pst, S16 suId, U32 suConnId, Reason reason, U8 action);
S16 UmLiAalDiscCfm(Pst *pst, S16 suId, U32 suConnId);
S16 UmLiAalDatInd(Pst *pst, S16 suId, U32 suConnId, U8 lp, U8 uu, U8 pt, U8 cong, Buffer *mBuf);
S16 UmLiAalDatCfm(Pst *pst, S16 suId, U32 suConnId, U8 status, Buffer *mBuf);
/* Type-7 driver message; isIlmiOn tells whether ILMI runs on a link. */
S16 ProcIlmiMsg(U32 len, U8 *body);
extern int (*umIlmiEnabled)(U8 link);
/* Map from the UME SAP's AAL SAP id to its ILMI interface (the SAP id). */
S16 MapAtKey1(int map, U32 key, U32 *value);
#define UM_MAP_AALSAP 1
/* The six ATM-layer values of an ILMI interface, in MIB column order. */
S16 UmGetAtmLayer(U32 ifc, U32 vals[6]);
/* The local ATM-layer row of an interface (the ILMI management user's writer). */
S16 SetAtmLayer(U32 ifIndex, const U32 vals[6], U32 uniVersion);
int CloseSocket(void);
/* SAP state for tests: 0 idle, 1 connecting, 2 running; -1 unknown. */
int umSapState(U16 sap);
/* AAL channel of a SAP: 0 down, 1 up; -1 unknown. */
int umChanState(U16 sap);
#ifdef __cplusplus
}
#endif
#endif
