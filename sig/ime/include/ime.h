/*
 * Inside the ILMI entity: containers, allocator and one-shot timers, the
 * local MIB store, the SNMP shim over libnetsnmp, the agent, the builders and
 * the procedures' entry points. Containers hold 32-bit words; records are
 * named by 32-bit handles (ImeHdl). Daemon thread only.
 */
#ifndef IME_H
#define IME_H

#include <stdint.h>

#include "sigrt.h"
#include "ume.h"

/* ---- handles: 32-bit names of the entity's records ---- */
#define IME_HDL_REC 0x31
U32 ImeHdl(void *p);
void *ImePtr(U32 h);
void ImeHdlFree(U32 h);

/* ---- containers ---- */
typedef int (*KeyCmp)(U32 a, U32 b); /* 1 when the relation holds */

/* Two orders over the same nodes; a Dict's second word is a value (not
 * unique, ordered unsigned), a Map's is a second unique key. */
struct ImeNode;
struct ImeBi {
    U32 count;
    bool unique2;
    ImeNode *first[2], *last[2], *cursor[2];
    KeyCmp eq[2], gt[2], lt[2];
};
typedef ImeBi Dict;
typedef ImeBi Map;

Dict *DictNewDict(void);
S16 DictDeleteDict(Dict *d);
void DictClear(Dict *d);
S16 DictClearAndDelete(Dict *d);
int DictIsEmpty(Dict *d);
S16 DictAdd(Dict *d, U32 key, U32 value);
S16 DictRemove(Dict *d, U32 key, U32 *value);
S16 DictAtKey(Dict *d, U32 key, U32 *value);
int DictContainsAsKey(Dict *d, U32 key);
int DictContainsAsValue(Dict *d, U32 value);
int DictContains(Dict *d, U32 word);
S16 DictGetFirstKey(Dict *d, U32 *key);
S16 DictGetNextKey(Dict *d, U32 key, U32 *next);
S16 DictChangeKeyCompares(Dict *d, KeyCmp eq, KeyCmp gt, KeyCmp lt);

Map *MapNewMap(void);
S16 MapDeleteMap(Map *m);
void MapClear(Map *m);
S16 MapClearAndDelete(Map *m);
int MapIsEmpty(Map *m);
S16 MapAddKeyPair(Map *m, U32 key1, U32 key2);
S16 MapAtKey1(Map *m, U32 key1, U32 *key2);
S16 MapAtKey2(Map *m, U32 key2, U32 *key1);
S16 MapRemoveUsingKey1(Map *m, U32 key1, U32 *key2);
S16 MapRemoveUsingKey2(Map *m, U32 key2, U32 *key1);
int MapContainsAsKey1(Map *m, U32 key1);
int MapContainsAsKey2(Map *m, U32 key2);
int MapContains(Map *m, U32 word);
S16 MapGetFirstKey1(Map *m, U32 *key1);
S16 MapGetFirstKey2(Map *m, U32 *key2);
S16 MapGetNextKey1(Map *m, U32 key1, U32 *next);
S16 MapGetNextKey2(Map *m, U32 key2, U32 *next);
S16 MapChangeKey1Compares(Map *m, KeyCmp eq, KeyCmp gt, KeyCmp lt);
S16 MapChangeKey2Compares(Map *m, KeyCmp eq, KeyCmp gt, KeyCmp lt);

struct IQueueNode;
struct IQueue {
    U32 count;
    IQueueNode *head, *tail;
};
typedef void (*QueueRelease)(U32 value);
IQueue *QueueNewQueue(void);
S16 QueueAdd(IQueue *q, U32 value);
S16 QueueRemove(IQueue *q, U32 *value);
int QueueIsEmpty(IQueue *q);
void QueueClear(IQueue *q, QueueRelease release);
S16 QueueClearAndDelete(IQueue *q, QueueRelease release);
S16 QueueDeleteQueue(IQueue *q);

/* ---- allocator ---- */
void *MemMalloc(U32 size);
void MemFree(void *block);
void MemZero(void *block, U32 n);
void MemCopy(const void *src, void *dst, U32 n);
int MemCompare(const void *a, const void *b, U32 n);
extern U32 MemStatsBins[16], MemStatsHighWaterBins[16], MemStatsMaxMem;
/* The entity's pool (ImeInit); region and pool id. */
S16 MemInitPool(U32 bytes);
extern U32 MemBlocksInUse;
void ImeContReset(void);

/* ---- timers ---- */
typedef void (*TimerCallback)(U32 arg);
int TimerInit(void);
int TimerStart(TimerCallback cb, U32 arg, S32 ms, U32 *handle);
int TimerStop(U32 handle);
void TimerTick(void);
/* A procedure's one-shot timer kept in (handle, running flag): stop it, or
 * start it anew (false when it cannot be started). */
void TimerCancel(U32 *handle, bool *on);
bool TimerRestart(TimerCallback cb, U32 arg, U32 ms, U32 *handle, bool *on);
/* Removes every key whose value is v (a procedure's outstanding request ids). */
void DictRemoveValue(Dict *d, U32 v);
/* Frees a record named by its handle, and the handle. */
void ImeFreeRec(U32 h);

/* ---- entity core ---- */
extern U32 RequestID;
extern U8 dbUmUiUme, dbUmLiAal;
U32 NewRequestID(void);
S16 TransmitSAALPDU(U32 ifc, U16 vpi, U16 vci, const U8 *pdu, U32 len);
void RouteSAALPDU(U32 ifc, U16 vpi, U16 vci, U8 *pdu, U32 len);
void ime_xdump(const U8 *data, U32 len, const char *prefix);
void imeMsg(const char *text, const char *file, int line); /* "%s  {%s(%d)}\n" */
#define IME_MSG(t) imeMsg((t), __FILE__, __LINE__)
S16 RegRequestCallback(U32 ifc, U32 reqType, const UmeAddr *addr, U32 failed, U32 errStat);
S16 ForceDisconnect(U32 ifc, U32 event);
S16 PropAutoConfigData(U32 ifc, const AutoConfVar *res, U32 count);
S16 NetPrefixOK(U32 ifc, const U8 *prefix, U8 len);
S16 DeleteNetPrefix(U32 ifc, const U8 *prefix, U8 len);
S16 ImeAddInterface(U32 ifc, U16 vpi, U16 vci, U8 retries, U32 retrySec, U8 addrReg, U32 portDetSec, U32 suxMs);
S16 ImeRemoveInterface(U32 ifc);
/* The interface number of a SAP (the link): 0, or 1 when none. */
S16 ImeInterfaceOf(U32 sapId, U32 *ifc);

/* ---- address registration ---- */
/* states of an interface's address registration (AddRegState) */
enum AddRegStateId {
    AR_ST_STOPPED = 0,     /* not started */
    AR_ST_LINK_DOWN = 1,   /* started, waiting for the link */
    AR_ST_PEER_SILENT = 2, /* the switch stopped answering: waiting for any PDU or the restart */
    AR_ST_TABLE_CHECK = 3, /* cold start sent, the switch's address table walked */
    AR_ST_REGISTER = 4,    /* registering: one address Set outstanding or none */
    AR_ST_SCOPE = 5,       /* the organisational scope Set of a registered address outstanding */
    AR_ST_AUTOCONF = 6,    /* reading the switch's ATM-layer values */
    AR_STAY = -1,          /* in a table row: the state stays */
};
/* events of address registration; AddRegEventToString names them */
enum AddRegEventId : U32 {
    AR_EV_LINK_UP = 1,
    AR_EV_LINK_DOWN = 2,
    AR_EV_COLD_START = 3,  /* an SNMP ColdStart trap received */
    AR_EV_RETRIES_OUT = 4, /* retry timer, the retries spent */
    AR_EV_RETRY = 5,       /* retry timer, retries left */
    AR_EV_NO_SUCH_NAME = 8,
    AR_EV_PEER_SILENT = 9, /* the non-responsive restart timer */
    AR_EV_START = 10,
    AR_EV_STOP = 11,
    AR_EV_ANSWER = 12, /* a noError response */
    AR_EV_ERROR_ANSWER = 13,
    AR_EV_OTHER_OID = 14, /* a noError response outside the address table */
    AR_EV_PORT_CHANGE = 15,
    AR_EV_PDU_WHILE_SILENT = 16,
    AR_EV_REGISTER = 17,
    AR_EV_DEREGISTER = 18,
    AR_EV_CONN_LOST = 19, /* ILMI connectivity lost */
};
S16 InitAddReg(void);
S16 AddRegAddInterface(U32 ifc, U16 vpi, U16 vci, U8 retries, U32 retrySec, U8 enabled, U32 portDetSec, U32 suxMs);
S16 AddRegRemoveInterface(U32 ifc);
S16 AddRegSendEvent(U32 ifc, U32 event, U32 reqType, const UmeAddr *addr, U32 errStat, U32 value);
S16 AddRegGetIlmiVPCI(U32 ifc, U16 *vpi, U16 *vci);
void AddRegStopCiscoSUXTimer(U32 ifc);
const char *AddRegEventToString(U32 event);
U32 AddRegTranslateErrStat(U32 errStat);
/* RouteSAALPDU's hand-over of a response: 1 when the id was address registration's. */
int AddRegTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen);
int AddRegState(U32 ifc); /* -1 unknown */
extern Dict *pAddRegReqIDs;

/* events of port-change detection and ILMI connectivity */
enum PollEventId : U32 {
    PL_EV_START = 1,
    PL_EV_STOP = 2,
    PL_EV_RETRIES_OUT = 3, /* retry timer, the retries spent */
    PL_EV_RETRY = 4,       /* retry timer, retries left */
    PL_EV_NO_SUCH_NAME = 5,
    PL_EV_ANSWER = 6, /* a noError response */
    PL_EV_ERROR_ANSWER = 7,
    PL_EV_SOAK = 8,      /* the soak timer */
    PL_EV_OTHER_OID = 9, /* a noError response with another OID */
};

/* ---- port change detection ---- */
S16 InitPortChng(void);
S16 PortChngAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec);
S16 PortChngRemoveInterface(U32 ifc);
S16 PortChngSendEvent(U32 ifc, U32 event, U32 port, const UmeAddr *addr);
int PortChngTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen);
int PortChngState(U32 ifc); /* -1 unknown */
const char *PortChngEventToString(U32 event);

/* ---- ILMI connectivity (switches speaking ILMI 4.0) ---- */
S16 InitIlmiConn(void);
S16 IlmiConnAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec);
S16 IlmiConnRemoveInterface(U32 ifc);
S16 IlmiConnSendEvent(U32 ifc, U32 event, U32 value, const U8 *sysId, U32 sysIdLen);
int IlmiConnTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen);
int IlmiConnState(U32 ifc); /* -1 unknown */
const char *IlmiConnEventToString(U32 event);

/* ---- peer MIB client ---- */
/* Completion status: 10 + SNMP error status 0-4, 15 another, 16 no answer,
 * 17 not queued. */
enum { PM_OK = 10, PM_NOSUCH = 12, PM_OTHERERR = 15, PM_NOANSWER = 16, PM_NOQUEUE = 17 };
/* Value kinds of a request. */
enum { PM_INT = 2, PM_STR = 4, PM_NEXT = 5, PM_OID = 6, PM_ADDR = 100 };
/* GetNext value forms. */
enum { PM_FORM_INT = 0, PM_FORM_STR = 1, PM_FORM_OID = 2, PM_FORM_NONE = 3 };
struct OctetRef {
    const U8 *octets;
    U32 len;
};
struct OidRef {
    const oid_t *ids;
    U32 len;
};
typedef void (*PeerMibIntCb)(U32 ctx, U32 status, U32 value);
typedef void (*PeerMibStrCb)(U32 ctx, U32 status, const U8 *octets, U32 len);
typedef void (*PeerMibOidCb)(U32 ctx, U32 status, const oid_t *ids, U32 count);
typedef void (*PeerMibAddrCb)(U32 ctx, U32 status, const UmeAddr *addr);
/* value: U32 for form 0, OctetRef for 1, OidRef for 2, none for 3 */
typedef void (*PeerMibNextCb)(U32 ctx, U32 status, const oid_t *name, U32 nameLen, U32 form, const void *value);
/* The requester's callback; the request's kind says which member. */
union PeerMibCb {
    PeerMibIntCb i;
    PeerMibStrCb s;
    PeerMibOidCb o;
    PeerMibAddrCb a;
    PeerMibNextCb n;
    void *any;
};
/* Instance words: the interface first, then the group's further words
 * (VPI, VCI, a UmeAddr *, an OidRef * service identifier, an address index). */
typedef uintptr_t PeerInst;
typedef S16 (*PeerMibAccessor)(const PeerInst *inst, U32 instLen, U32 ctx, PeerMibCb cb);
struct PeerMibGroup {
    const char *name;
    U32 count;
    const PeerMibAccessor *acc; /* in column order */
};
S16 InitPeerMib(void);
S16 PeerMibInitFSM(U32 maxRetries, U32 retryMs);
S16 PeerMibGetNext(U32 ifc, const oid_t *name, U32 nameLen, U32 ctx, PeerMibNextCb cb);
S16 PeerMibSendEvent(U32 event, U32 ifc, U32 op, U32 ctx, PeerMibCb cb, U32 kind, oid_t *name, U32 nameLen,
                     U32 errStat);
const PeerMibGroup *PeerMibGetGroup(const char *name);
const PeerMibGroup *PeerMibGetSystemGroup(void);
const PeerMibGroup *PeerMibGetAtmfPhysicalGroup(void);
const PeerMibGroup *PeerMibGetAtmfAtmLayerGroup(void);
const PeerMibGroup *PeerMibGetAtmfAtmStatsGroup(void);
const PeerMibGroup *PeerMibGetAtmfVpcGroup(void);
const PeerMibGroup *PeerMibGetAtmfVccGroup(void);
const PeerMibGroup *PeerMibGetAtmfAddressGroup(void);
const PeerMibGroup *PeerMibGetAtmfSrvcRegGroup(void);
const PeerMibGroup *PeerMibGetAtmfVccAbrGroup(void);
const PeerMibGroup *PeerMibGetAtmfVpcAbrGroup(void);
const PeerMibGroup *PeerMibGetAtmfRegAdminGroup(void);
/* The accessor of a group's column, or none. */
PeerMibAccessor PeerMibColumn(const PeerMibGroup *g, U32 column);
int PeerMibTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen);
/* Requests waiting or current; outstanding request ids. */
U32 PeerMibPending(void);
extern Dict *pPeerMibReqIDs;
/* The physical-group query (signalling DAI type 12). */
S16 IlmiProcDaiMsg(U8 *msg, U32 len);

/* ---- service registry and LECS list ---- */
extern const oid_t SrvcRegEntryOID[11];
extern const oid_t LecsServiceOID[10];
S16 BuildSrvcRegTableOID(oid_t **name, U32 *len, U32 column, const OidRef *service, U32 addrIndex);
S16 GetNextATMAddr(const PeerInst *inst, U32 instLen, U32 ctx, PeerMibNextCb cb);
S16 ProcessPeerMibReq(U32 ifc, const U8 *msg);

/* ---- SNMP counters (snmp group) ---- */
extern U32 snmpstat[27];
extern U32 snmp_enable_auth_traps;
/* index into snmpstat of snmp group object n (1-6, 8-22, 24-29) */
int snmpIdx(int object);
#define SNMP_CNT(obj) (snmpstat[snmpIdx(obj)]++)

/* ---- local MIB store ---- */
S16 MibInitMib(void);
MibGroup *MibGetGroup(const char *name);
/* Columns by ordinal position of the group's operation table. */
S16 MibAddRow(MibGroup *g, const U32 *idx, U32 len);
S16 MibRemoveRow(MibGroup *g, const U32 *idx, U32 len);
int MibExists(MibGroup *g, const U32 *idx, U32 len);
S16 MibFirst(MibGroup *g, U32 *idx, U32 *len);
S16 MibNext(MibGroup *g, const U32 *idx, U32 len, U32 *out, U32 *outLen);
/* Sub-identifiers of a row index: 1 interface, 2 interface.VPI, 3 interface.VPI.VCI. */
U32 MibIndexLength(MibGroup *g);
/* The interface's network prefixes: first/next keyed by (length, octets). */
S16 MibPrefixNext(U32 ifc, const PrefixKey *after, U32 *outIfc, PrefixKey *out);
S16 MibPrefixGetStatus(U32 ifc, const PrefixKey *k, U32 *status);
S16 MibPrefixSetStatus(U32 ifc, const PrefixKey *k, U32 status);
S16 MibPrefixRemoveRow(U32 ifc, const PrefixKey *k);
/* Every group's rows of an interface, in removal order; one group's. */
S16 MibRemoveInterface(U32 ifc);
S16 MibRemoveInterfaceOf(MibGroup *g, U32 ifc);
/* Column operations on a row named by its whole index (interface[.VPI[.VCI]]). */
S16 MibGetIntAt(MibGroup *g, const U32 *idx, U32 len, U32 col, U32 *v);
S16 MibSetIntAt(MibGroup *g, const U32 *idx, U32 len, U32 col, U32 v);
S16 MibGetOidAt(MibGroup *g, const U32 *idx, U32 len, U32 col, oid_t *buf, U32 cap, U32 *n);
S16 MibSetOidAt(MibGroup *g, const U32 *idx, U32 len, U32 col, const oid_t *o, U32 n);
void MibClearPrefixes(U32 ifc);

/* ---- SNMP shim and agent ---- */
S16 InitSnmp(void);
S16 AgentEnqueuePDU(U32 source, U32 ifc, U16 vpi, U16 vci, const void *from, const U8 *pdu, U32 len);
int snmp_agent_parse(const U8 *req, U32 reqLen, U8 *resp, U32 *respLen, U32 source, U32 ifc);
S16 GetPDUInfo(const U8 *pdu, U32 len, U8 *type, U32 *reqId, U32 *errStat, oid_t *nameBuf, U32 *nameLen,
               U32 *genericTrap);
int compare(const oid_t *n1, U32 l1, const oid_t *n2, U32 l2);
int get_community(const U8 *c, U32 len);
/* Community settings (read-only and read-write); unset: length 0. */
void ImeSetCommunities(const char *ro, const char *rw);
void ImeSetCommunitiesFromFile(void);

/* ---- builders ---- */
S16 BuildAddrStatusGetNext(U32 *reqId, U8 **msg, U32 *len);
S16 BuildAddrStatusSet(U32 *reqId, U8 **msg, U32 *len, U32 reqType, const UmeAddr *a);
S16 BuildAddrOrgScopeSet(U32 *reqId, U8 **msg, U32 *len, const UmeAddr *a, U32 scope);
S16 BuildVarGet(const oid_t *name, U32 nameLen, U32 *reqId, U8 **msg, U32 *len);
S16 BuildVarGetNext(const oid_t *name, U32 nameLen, U32 *reqId, U8 **msg, U32 *len);
S16 BuildColdStartTrap(U32 ifc, U8 **msg, U32 *len);
/* The VPC (index length 2) or VCC change trap, sent on the interface's ILMI channel. */
S16 SendChangeTrap(const U32 *idx, U32 len, U32 operStatus);

extern const oid_t AddressEntryOID[11];
#define AddressEntryOIDLength 11

#endif
