/*
 * The ILMI entity (layer "Um", entity 0x31) as the daemon sees it: activation,
 * the layer-management, upper and lower interfaces, the ILMI driver message,
 * the local MIB's groups and the shared ILMI types. Daemon thread only.
 */
#ifndef UME_H
#define UME_H

#include <stddef.h>

#include "sigrt.h"

#define UM_STGEN   1
#define UM_STDLSAP 5
#define UM_STSID   8

typedef U32 oid_t; /* one sub-identifier */

/* Address argument of the address primitives: length 8, 13 or 20. */
struct UmeAddr {
    U8 len;
    U8 a[20];
};
/* One auto-configuration result. */
struct AutoConfVar {
    U32 column;
    U32 missing; /* 1: the switch had no value */
    U32 value;
};
/* A network-prefix key: length 8 or 13, then the octets. */
struct PrefixKey {
    U8 len;
    U8 p[13];
};
static_assert(sizeof(PrefixKey) == 14);

struct MibGroup;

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
    U32 nmbA;    /* at most 32000 */
    U32 nmbB;    /* at most 32000 */
    S16 nmbSaps; /* at most 1024 */
    U16 minUsrRes, minAalRes, unused;
    Pst lmPst;
};
/* SAP configuration (element 5), in the order the layer reads it. */
struct UmCfg {
    U8 usrSelector, usrPrior, usrRoute, usrRegion, usrPool;
    U8 aalSelector;
    U16 aalProcId;
    U8 aalEnt, aalInst, aalPrior, aalRoute, aalRegion, aalPool;
    U16 aalSapId;
    U16 ilmiVpi, ilmiVci;
    U8 conParam[16];
    U8 frmParm1, frmParm2;
    U32 ifIndex;
    U8 addrReg, portDet;
    U8 snmpRetries;
    U8 rsvd;
    U16 snmpRetryTmr; /* tenths of a second */
    U16 portDetTmr;   /* tenths of a second */
};
static_assert(offsetof(UmCfg, aalSapId) == 14 && offsetof(UmCfg, conParam) == 20);
static_assert(offsetof(UmCfg, ifIndex) == 40 && offsetof(UmCfg, snmpRetryTmr) == 48 && sizeof(UmCfg) == 52);
/* Control body (element 5 or 1). */
struct UmCntrl {
    U8 action, subAction;
};

#ifdef __cplusplus
extern "C" {
#endif
/* activation and layer management */
S16 umActvInit(Ent ent, Inst inst, Region region, Reason reason);
S16 UmMiLumCfgReq(Pst *pst, UmMngmt *m);
S16 UmMiLumCntrlReq(Pst *pst, UmMngmt *m);
S16 UmMiLumStaReq(Pst *pst, UmMngmt *m);
S16 UmMiLumStsReq(Pst *pst, U8 action, UmMngmt *m);

/* upper interface */
S16 UmUiUmeBndReq(Pst *pst, S16 suId, S16 spId);
S16 UmUiUmeUbndReq(Pst *pst, S16 spId, Reason reason);
S16 UmUiUmeConReq(Pst *pst, S16 spId, S16 zero);
S16 UmUiUmeDiscReq(Pst *pst, S16 spId);
S16 UmUiUmeAddReq(Pst *pst, S16 spId, U8 kind, const UmeAddr *addr);
S16 UmUiUmeRemReq(Pst *pst, S16 spId, U8 kind, const UmeAddr *addr);
S16 UmUiUmeAddRsp(Pst *pst, S16 spId, U8 kind, U16 status, const UmeAddr *addr);
S16 UmUiUmeUDatReq(Pst *pst, S16 spId, Buffer *mBuf);
S16 UmUiUmeUDatRsp(Pst *pst, S16 spId, Buffer *mBuf);
S16 UmUiUmeExamReq(Pst *pst, S16 spId);
S16 UmUiUmeNextReq(Pst *pst, S16 spId);

/* lower interface upcalls from the AAL frame service */
S16 UmLiAalConCfm(Pst *pst, S16 suId, U32 suConnId, U32 spConnId);
S16 UmLiAalDiscInd(Pst *pst, S16 suId, U32 suConnId, Reason reason, U8 action);
S16 UmLiAalDiscCfm(Pst *pst, S16 suId, U32 suConnId);
S16 UmLiAalDatInd(Pst *pst, S16 suId, U32 suConnId, U8 lp, U8 uu, U8 errored, U8 cong, Buffer *mBuf);
S16 UmLiAalDatCfm(Pst *pst, S16 suId, U32 suConnId, U8 status, Buffer *mBuf);

/* the management user's upcalls (the daemon's link manager supplies them) */
S16 MuLiUmeConCfm(Pst *pst, S16 suId);
S16 MuLiUmeDiscInd(Pst *pst, S16 suId, Reason reason);
S16 MuLiUmeDiscCfm(Pst *pst, S16 suId);
S16 MuLiUmeAddInd(Pst *pst, S16 suId, const UmeAddr *prefix);
S16 MuLiUmeAddCfm(Pst *pst, S16 suId, U16 status, const UmeAddr *addr);
S16 MuLiUmeRemInd(Pst *pst, S16 suId, const UmeAddr *prefix);
S16 MuLiUmeRemCfm(Pst *pst, S16 suId, U16 status, const UmeAddr *addr);
/* defined by the user, never made by the entity */
S16 MuLiUmeConInd(Pst *pst, S16 suId, const void *param);
S16 MuLiUmeUDatInd(Pst *pst, S16 suId, Buffer *mBuf);
S16 MuLiUmeFlcInd(Pst *pst, S16 suId, Reason reason);
S16 MuLiUmeNextInd(Pst *pst, S16 suId, const void *value);
S16 MuLiUmeNextCfm(Pst *pst, S16 suId);
S16 MuLiUmeExamCfm(Pst *pst, S16 suId);
S16 ImeAutoConfInd(U32 sapId, const AutoConfVar *res, U32 count);

/* the stack manager's layer-management upcalls */
S16 SmMiLumStaInd(Pst *pst, UmMngmt *m);
S16 SmMiLumStaCfm(Pst *pst, UmMngmt *m);
S16 SmMiLumStsCfm(Pst *pst, U8 action, UmMngmt *m);

/* Type-7 driver message (LECS list). */
S16 ProcIlmiMsg(U32 len, U8 *body);
extern int (*umIlmiEnabled)(U8 link);
/* Map from the AAL SAP id to its ILMI interface number. */
S16 MapAtKey1(int map, U32 key, U32 *value);
#define UM_MAP_AALSAP 1
int CloseSocket(void);
/* SAP state for tests and the DAI service: upper state 0-2; -1 unknown. */
int umSapState(U16 sap);
/* AAL channel state of a SAP: 0-2; -1 unknown. */
int umChanState(U16 sap);
/* the local MIB's groups, for the daemon's writers */
MibGroup *MibGetSystemGroup(void);
MibGroup *MibGetAtmfPhysicalGroup(void);
MibGroup *MibGetAtmfAtmLayerGroup(void);
MibGroup *MibGetAtmfAtmStatsGroup(void);
MibGroup *MibGetAtmfVpcGroup(void);
MibGroup *MibGetAtmfVccGroup(void);
MibGroup *MibGetAtmfNetPrefixGroup(void);
MibGroup *MibGetAtmfVpcAbrGroup(void);
MibGroup *MibGetAtmfVccAbrGroup(void);
MibGroup *MibGetAtmfRegAdminGroup(void);
MibGroup *MibGetNncExtensions(void);
/* Column operations of a row (index = interface) or, with ifc 0, of a
 * group's scalar (column = scalar number); 0 success, 1 refused. */
S16 MibGetInt(MibGroup *g, U32 ifc, U32 col, U32 *v);
S16 MibSetInt(MibGroup *g, U32 ifc, U32 col, U32 v);
S16 MibGetStr(MibGroup *g, U32 ifc, U32 col, U8 *buf, U32 cap, U32 *len);
S16 MibSetStr(MibGroup *g, U32 ifc, U32 col, const U8 *s, U32 len);
S16 MibGetOid(MibGroup *g, U32 ifc, U32 col, oid_t *buf, U32 cap, U32 *len);
S16 MibSetOid(MibGroup *g, U32 ifc, U32 col, const oid_t *o, U32 len);
#ifdef __cplusplus
}
#endif

/* Columns of the groups the daemon writes. */
enum {
    MIB_SYS_DESCR = 1,
    MIB_SYS_OBJECTID,
    MIB_SYS_UPTIME,
    MIB_SYS_CONTACT,
    MIB_SYS_NAME,
    MIB_SYS_LOCATION,
    MIB_SYS_SERVICES
};
enum { MIB_PHYS_IPNM = 1, MIB_PHYS_OSINSAP, MIB_PHYS_SYSID }; /* scalars */
enum {
    MIB_PORT_ADDRESS = 2,
    MIB_PORT_TXTYPE,
    MIB_PORT_MEDIA,
    MIB_PORT_OPERSTATUS,
    MIB_PORT_SPECIFIC,
    MIB_PORT_MYIFNAME
};
#endif
