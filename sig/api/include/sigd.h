/*
 * The signalling daemon's management plane: start-up, port manager, stack
 * manager, AAL frame service, signalling DAI service and the layer-manager
 * indications. Everything runs on the daemon's one thread; no lock.
 */
#ifndef SIGD_H
#define SIGD_H

#include "sigapi.h"
#include "sigcfg.h"

/* ---- entities ---- */
#define ENT_AAL     0x29 /* the AAL frame service's own entity */
#define ENT_AAL_ACT 0x2f /* the entity the start-up activates it under */
#define ENT_AS      0x2f
#define ENT_AM      0x30
#define ENT_UM      0x31
#define ENT_SM      0x32
#define ENT_SIGD    0x10

/* ---- start-up ---- */
extern U8 DebugMode;
extern U8 InitDbgOn;
extern const char SigRelId[];
int parseArgs(int idx, int argc, char **argv);
S16 StartSig(void);
S16 SysTaskInitGen(void);
S16 SigGlblReStart(U8 *payload);
void SigGlblReStartDue(void);
S16 ChngMtu(U32 ifNum, U32 mtu);
/* How ChngMtu sets an interface MTU: 0 done, else an errno. Tests replace it. */
extern int (*sigSetIfMtu)(const char *ifName, int mtu);

/* ---- port manager ---- */
/* port record control flags */
#define PC_Q93B_DIS  1
#define PC_Q93B_UBND 2
#define PC_UME_DIS   4
#define PC_UME_UBND  8
#define PC_DAI_DIS   16
#define PC_DRV_DIS   32
#define PC_ILMI_LOST 64
/* port record state flags */
#define PS_ILMI_LOSS 0x04
#define PS_INIT      0x08
#define PS_PREFIX    0x10
#define PS_ILMI_UP   0x20
#define PS_QSAAL_UP  0x40
#define PS_REPORTED  0x80
#define PS_QSAAL_CFG 0x100
#define PS_Q93B_CFG  0x200
#define PS_DISABLED  0x400
#define PS_ADDR_REG  0x1000
#define PS_PORT_DET  0x2000
#define PS_REG_DIFF  0x8000
/* global flags */
#define LG_RESTARTED 0x100
#define LG_GLBL_CFG  0x200
#define LG_HW_GEN    0x400
/* link events */
#define EV_MTU_DONE   17
#define EV_ILMI_UP    32
#define EV_ILMI_DOWN  33
#define EV_QSAAL_UP   64
#define EV_QSAAL_DOWN 65

struct AtmLayerRow {
    U32 ifIndex, maxVpcs, maxVccs, confVpcs, confVccs, maxVpiBits, maxVciBits;
    U32 uniType, uniVersion, devType, ilmiVersion, nniSigVersion, maxSvpcVpi, maxSvccVpi, minSvccVci;
};
struct PhysGroupRow {
    U32 ifIndex;
    U8 first;
    U8 ifNameLen;
    U8 ifName[32];
    U32 ipNmAddr;
    U8 osiNmLen;
    U8 esi[6];
};

/* One link's record; lives in the port pool. */
struct PortRec {
    U16 link, link2;
    U8 admStatus;
    U32 ctrl;
    U32 state;
    U32 uni;          /* 0 UNI 3.0, 1 UNI 3.1, 2 UNI 4.0 */
    U32 w32a, w32b;   /* both 32 */
    sigPortCfg_s cfg; /* bytes 8-147, 148-179, 180-279 are the three blocks */
    AtmLayerRow atmRow;
    PhysGroupRow physRow;
    AtmPortDef portDef;
    U8 addrBlk[25]; /* kind, type, 0, spare, 20-byte address, length */
    U16 apiSapId;
};
static_assert(sizeof(PortRec) <= 1112, "a port record fits its 1112-byte pool block");
#define PORT_REC_SIZE 1112
#define ADDR_TYPE     1
#define ADDR_ATM      4
#define ADDR_LEN      24

struct LnkMgmt {
    U8 spare;
    U8 links;
    U32 apiRev;
    U32 highestUni;
    U32 glblFlags;
    U8 lnkState[MAX_LINKS];
    U8 cfgCount;
    U8 sapMark[MAX_LINKS];
    PortRec *port[MAX_LINKS];
};
extern LnkMgmt lnkmgmt;

S16 AllocSigPortDefs(U8 links);
void FreeSigPortDefs(void);
void PortMemReInit(void);
S16 LnkPreCfg(U8 link, U8 fromPortDef);
S16 PortCfg(const AtmPortDef *pd);
void InitUniPortCfg(U8 link, const AtmPortDef *pd);
void PortReStart(U8 link);
S16 LoadPortInfo(U8 link, const sigPortCfg_s *pc);
S16 PortDisEnable(U8 link, const U8 *payload);
S16 LnkSigSta(U32 link, U8 event, U8 fromNetwork);
S16 LinkMsg(U32 len, U8 *body);
/* NSAPREG from the module (lnk_nsap.cpp) */
S16 LnkNsapReq(U32 len, U8 *body);
S16 ProcAalMsg(U32 len, U8 *body);
S16 UpdateGlblApiRev(U32 len, U8 *body);
S16 drvLnkPreCfg(U8 link);
U8 LnkGetNmbLnks(void);
void LnkSetNmbLnk(U8 n);
U32 LnkGetUni(U8 link);
int isQSAALUp(U8 link);
int isPortDisable(U8 link);
int isImliEnabled(U8 link);
int IsSysReStart(void);
void LnkCfgPrefix(U8 link, const U8 *prefix, U8 len);
void SetStaticNetPrefix(int link, const U8 *prefix);
void LnkMrkQsaalCfg(U8 link);
void LnkMrkQ93BCfg(U8 link);
U32 UmeLnkUniRev(U8 link);
PortRec *LnkPort(U8 link);
/* Install the driver-message handlers of this daemon. */
void SigRegHandlers(void);
/* Address registration results and ILMI auto-configuration of a link. */
S16 LnkNsapAddCfm(U8 link, const U8 *addr, U8 len, U16 status);
S16 LnkNsapDelCfm(U8 link, const U8 *addr, U8 len, U16 status);
void LnkNsapIlmiDown(U8 link);
void LnkSetUniRev(U8 link, U32 rev);
void LnkSetMaxVciBits(U8 link, U32 bits);

/* ---- ILMI management user ---- */
S16 uniCfgMuGen(Ent ent, Inst inst, U8 links);
S16 muCfgMuDLSAP(Ent ent, Inst inst, U8 link, Ent uEnt, Inst uInst);
S16 UmConReq(U8 link);
S16 UmDiscReq(U8 link);
S16 AddApplNsap(U8 link, U8 len, const U8 *addr);
S16 DelApplNsap(U8 link, U8 len, const U8 *addr);
S16 SetSysGrp(U32 ifc, const U8 *rec);
S16 SetNbMIB(U32 ifc, const U8 *rec);
void umSetMIB(U32 ifc, const U8 *mib);
S16 SetPhysicalGroup(U32 ifc, const PhysGroupRow *r);
S16 SetAtmLayer(U32 ifc, U32 uniRev, AtmLayerRow *r);
S16 SetAtmLayerUniVersion(U32 ifc, U32 uniRev);

/* ---- stack manager ---- */
extern Pst smAmPst, smAsPst, smAalPst, smUmPst;
extern U8 dbAnLiAmt, dbAmUiAmt, dbAmLiAsd, dbAmMiLam, dbSmMiLam, dbAsUiAsd, dbAsLiAal, dbSmMiLas, dbAsMiLas, dbUmMiLum,
    dbSmMiLum, dbSmLiUme, dbUmUiUme, dbUmLiAal, dbM6UiAal;
extern U32 DumpPacket;
S16 uniCfgGen(U8 links);
void uniCfgAalSaps(U8 link, U8 ilmi);
/* The signalling channel's AAL SAP alone (again after Q.SAAL unbound it). */
void uniCfgAalSigSap(U8 link);
void uniCfgUmeSap(U8 link, PortRec *p);
void uniCfgSigSaps(U8 link, PortRec *p);
/* control of a link's Q.93B SAP (AM_SAELMNT with AM_AENA, AM_ADISIMM, AM_AUBND)
 * and of its UME SAP (the same values) */
void uniAmMCntrl(U8 link, U8 subAction, U8 action);

/* port status and PVC management messages to a driver of API revision above 2 */
enum PortStatusCode : U32 { PORT_DOWN = 2, PORT_UP = 3 };
/* the second word of port status and the state of PVC management: who acted */
enum PortCause : U32 { PORT_BY_DRIVER = 1, PORT_BY_LINK = 2, PORT_BY_NETWORK = 3 };
enum PvcMgmtAction : U8 { PVC_REMOVE = 0, PVC_ADD = 1 };
enum PvcMgmtKind : U8 { PVC_ILMI = 1, PVC_SIGNALLING = 2 };
enum : U16 { SIG_VCI = 5, ILMI_VCI = 16 }; /* the PVCs' VCIs */
void uniUmMCntrl(U8 link, U8 subAction, U8 action);
void uniRegApiSaps(U8 link);
void setDbgLevels(U16 mask);
S16 SetSigmonitor(const U8 *payload);
U8 uniAmVariant(U32 uni);
void smInitPosts(void);

/* ---- layer-manager indications ---- */
extern U32 ApiAsStaCfm[6];
/* SSCOP state of the link's signalling connection (asks Q.SAAL first). */
U8 GetSaalStatus(U8 link);
void smResetThrottle(void);

/* ---- AAL frame service ---- */
S16 aalActvInit(Ent ent, Inst inst, Region region, Reason reason);
struct AalMngmt;
S16 AalMiLaalCfgReq(Pst *pst, U8 *rec);
S16 M6UiAalBndReq(Pst *pst, S16 suId, S16 spId);
S16 M6UiAalUbndReq(Pst *pst, S16 spId, Reason reason);
S16 M6UiAalConReq(Pst *pst, S16 spId, U32 suConnId, U16 vpi, U16 vci, void *conParam);
S16 M6UiAalDiscReq(Pst *pst, S16 spId, U32 suConnId, U32 spConnId, U8 action);
S16 M6UiAalDatReq(Pst *pst, S16 spId, U32 spConnId, U8 lp, U8 uu, U8 pt, Buffer *mBuf);
S16 M6LiMacDatInd(U32 link, U16 vpi, U16 vci, U8 lp, Buffer *mBuf);
S16 M6LiMacFrmInd(U32 link, U16 vpi, U16 vci, const U8 *frame, S32 len);
S16 M6LiLinkInd(U8 link, U8 event);
void aalInstallDispatch(void);

/* ---- signalling DAI service ---- */
S16 ProcDaiMsg(U32 len, U8 *body);
#define SIG_DAI_MAX     1016
#define SIG_ST_OK       0
#define SIG_ST_NOTREADY 1
#define SIG_ST_UNSERVED 102
#define SIG_ST_BADLINK  103
#define SIG_ST_SHORT    105
#define SIG_ST_BADPAR   153

#endif
