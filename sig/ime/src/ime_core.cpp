/*
 * The ILMI entity's core: activation and start-up, layer management, the
 * upper interface towards the management user, the lower interface towards
 * the AAL frame service, PDU routing and transmission, request ids.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "ime.h"
#include "sigd.h"

int (*umIlmiEnabled)(U8 link);
U32 RequestID = 1;

namespace
{

// One record per configured SAP, allocated from the entity's pool and reached through the handle
// in pSAPs. UmMiLumCfgReq creates it; control action 7 and UmUiUmeUbndReq free it, after which no
// pointer to it may be kept.
struct UmSapCb {
    UmCfg c;
    // rxFrames includes the frames that are then dropped, so rxDropped is not to be added to it
    // for received frames. UmMiLumStsReq reports the three counters and can zero them.
    U32 rxFrames, rxDropped, txFrames;
    /* upper block */
    U16 suId;
    U8 uState; /* 0 idle, 1 connecting, 2 connected */
    // Where the MuLi calls go. The destination is a placeholder until UmUiUmeBndReq fills in the
    // user's own address.
    Pst usrPst;
    UmeAddr lastAddr;
    U16 prefixStatus;
    U8 status;
    /* AAL block */
    U16 aalSuId;
    // The AAL's id for the open channel, learned in UmLiAalConCfm and passed back with data and
    // disconnect requests.
    U32 spConnId;
    // 0 closed, 1 connection requested, 2 channel open. It moves separately from uState, because
    // layer management can open the channel without the user.
    U8 aState;
    Pst aalPst;
};

struct UmGen {
    Ent ent = ENT_UM;
    Inst inst = 0;
    Region region = 0;
    Reason reason = 0;
    ProcId procId = 0;
    bool cfgDone = false;
    bool usta = true;
    Pst lmPst{};
    UmGenCfg umCP{};
    // pSAPs pairs a SAP id with its record handle, pSpId2Interface a SAP id with its interface,
    // and pAalSpId2Interface an AAL SAP id with the same interface. Maps are unique both ways, so
    // an interface belongs to one SAP and can be looked up from either side.
    Map *pSAPs = nullptr, *pSpId2Interface = nullptr, *pAalSpId2Interface = nullptr;
} um;

// Carries the user's verdict from UmUiUmeAddRsp back to NetPrefixOK while the latter is still
// waiting in its call to the user.
bool NetPrefixAccepted;

UmSapCb *sapOf(U32 spId)
{
    U32 h;
    // Before the general configuration the maps are null, so cfgDone is tested first. Most entry
    // points rely on the null result to reject an unknown SAP.
    if (!um.cfgDone || MapAtKey1(um.pSAPs, spId, &h) != 0)
        return nullptr;
    return static_cast<UmSapCb *>(ImePtr(h));
}

/* The SAP id of an interface (key 2 of pSpId2Interface). */
bool sapIdOfIfc(U32 ifc, U32 *spId) { return um.cfgDone && MapAtKey2(um.pSpId2Interface, ifc, spId) == 0; }

void staInd(U16 sap, U16 event, U8 cause)
{
    if (!um.usta)
        return;
    // 0xFFFF stands for the entity as a whole; the three state bytes are then 0.
    UmSapCb *s = sap == 0xFFFF ? nullptr : sapOf(sap);
    UmMngmt m{};
    m.elmnt = UM_STDLSAP;
    m.elmntInst = s ? sap : 0xFFFF;
    SGetDateTime(&m.dt);
    // Layout of the indication: octets 0 and 1 the event in host byte order, 2 uState, 3 status, 4
    // aState, 5 the cause.
    memcpy(m.body, &event, 2);
    m.body[2] = s ? s->uState : 0;
    m.body[3] = s ? s->status : 0;
    m.body[4] = s ? s->aState : 0;
    m.body[5] = cause;
    if (dbUmMiLum)
        SPrintf("[UME] UmMiLumStaInd(sap=%d, event=%d, cause=%d)\n", m.elmntInst, event, cause);
    SmMiLumStaInd(&um.lmPst, &m);
}

S16 invalid(U16 sap, U8 cause)
{
    // An id that has no record is reported as 0xFFFF. The result is always RFAILED, so callers can
    // report and return in one statement.
    staInd(sapOf(sap) ? sap : 0xFFFF, 5, cause);
    return RFAILED;
}

/* The address check: 13 or 20 octets, or 8 ending in the nibble F. */
bool umBadAddrs(const UmeAddr *a)
{
    if (!a)
        SError(25154, 0);
    if (a->len == 13 || a->len == 20)
        return false;
    // Only the low nibble of the eighth octet counts: 0x1F passes, 0xF1 does not.
    return !(a->len == 8 && (a->a[7] & 0x0F) == 0x0F);
}

S16 ImeEntry(void)
{
    TimerTick();
    return ROK;
}

S16 ImeInit(U16 maxSaps)
{
    // The pool must come first because the steps below allocate from it. It is sized at 18304
    // octets per SAP, and a count of 0 is treated as 1.
    if (MemInitPool(U32(maxSaps ? maxSaps : 1) * 18304u) != ROK)
        SError(25028, 0);
    if (!TimerInit()) {
        SPrintf("umActvInit(): TimerInit failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    // From here on the runtime calls ImeEntry, so the timer Dicts have to exist already.
    if (SRegTmr(um.ent, um.inst, 1, ImeEntry) != ROK) {
        SPrintf("umActvInit(): SRegTmr failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (MibInitMib() != 0) {
        SPrintf("umActvInit(): failed MIB initialization (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (InitAddReg() != 0) {
        SPrintf("umActvInit: InitAddReg() failed  (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (InitPortChng() != 0) {
        SPrintf("umActvInit: InitPortChng() failed  (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (InitIlmiConn() != 0) {
        SPrintf("umActvInit: InitIlmiConn() failed  (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (InitSnmp() != 0) {
        SPrintf("umActvInit: InitSnmp() failed  (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    if (InitPeerMib() != 0) {
        SPrintf("umActvInit: InitPeerMib() failed  (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    return 0;
}

void disconnect(UmSapCb *s, U32 sap)
{
    // The states are cleared before the request leaves, so the status indication below shows a
    // closed SAP and a late UmLiAalDiscInd is refused.
    s->status = 0;
    s->uState = 0;
    s->aState = 0;
    Pst p = s->aalPst;
    M6UiAalDiscReq(&p, S16(s->c.aalSapId), 0, s->spConnId, 1);
    staInd(U16(sap), 4, 0);
}

} // namespace

S16 umActvInit(Ent ent, Inst inst, Region region, Reason reason)
{
    // The old pool is gone by now, so the containers are forgotten before anything else. Assigning
    // a fresh UmGen likewise drops the old map pointers without freeing them, and cfgDone stays
    // false until the general configuration arrives.
    ImeContReset();
    um = UmGen{};
    um.ent = ent;
    um.inst = inst;
    um.region = region;
    um.reason = reason;
    um.procId = ProcId(SFndProcId());
    RequestID = 1;
    ImeSetCommunitiesFromFile();
    return ROK;
}

/* ---- layer management ---- */
S16 UmMiLumCfgReq(Pst *, UmMngmt *m)
{
    if (!m)
        SError(25297, 0);
    // The general configuration has to come first and only once; each SAP is then configured by a
    // message of its own. The general data is read from octet 16 of the message.
    if (m->elmnt == UM_STGEN) {
        UmGenCfg g;
        memcpy(&g, reinterpret_cast<U8 *>(m) + 16, sizeof g);
        if (um.cfgDone || g.nmbA > 32000 || g.nmbB > 32000 || g.nmbSaps > 1024 || g.nmbSaps < 0)
            SError(25220, 0);
        ImeInit(U16(g.nmbSaps));
        um.umCP = g;
        // Only the destination and delivery fields are taken from the given address; the source is
        // the entity's own.
        um.lmPst = Pst{};
        um.lmPst.dstProcId = g.lmPst.dstProcId;
        um.lmPst.dstEnt = g.lmPst.dstEnt;
        um.lmPst.dstInst = g.lmPst.dstInst;
        um.lmPst.prior = g.lmPst.prior;
        um.lmPst.route = g.lmPst.route;
        um.lmPst.region = g.lmPst.region;
        um.lmPst.pool = g.lmPst.pool;
        um.lmPst.selector = g.lmPst.selector;
        um.lmPst.srcProcId = um.procId;
        um.lmPst.srcEnt = um.ent;
        um.lmPst.srcInst = um.inst;
        // The maps are allocated from the pool that ImeInit has just set up, so they cannot be
        // made earlier.
        um.pSAPs = MapNewMap();
        um.pSpId2Interface = MapNewMap();
        um.pAalSpId2Interface = MapNewMap();
        if (!um.pSAPs || !um.pSpId2Interface || !um.pAalSpId2Interface)
            SError(25222, 0);
        // Set last, since sapOf and the interface lookups take it as proof that the maps exist.
        um.cfgDone = true;
        dbUmUiUme = dbUmLiAal = 0;
        return ROK;
    }
    if (m->elmnt != UM_STDLSAP)
        SError(25224, m->elmnt);
    U32 sap = m->elmntInst;
    // SAP ids count from 0: with nmbSaps = 4 the highest one accepted is 3.
    if (!um.cfgDone || S32(sap) >= um.umCP.nmbSaps)
        SError(25223, S32(sap));
    UmCfg c;
    memcpy(&c, m->body, sizeof c);
    // Catches a SAP id or AAL SAP id that is already in use. An interface used by another SAP is
    // found below, when MapAddKeyPair refuses the repeated second key.
    if (MapContainsAsKey1(um.pSAPs, sap) || MapContainsAsKey1(um.pSpId2Interface, sap) ||
        MapContainsAsKey1(um.pAalSpId2Interface, c.aalSapId)) {
        SPrintf("[UME] UmMiLumCfgReq: something's dorked (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    UmSapCb *s = static_cast<UmSapCb *>(MemMalloc(sizeof(UmSapCb)));
    U32 h = s ? ImeHdl(s) : 0;
    if (!h)
        SError(25030, S32(sap));
    // Blocks from MemMalloc are not cleared; the zeroes give both state machines their idle state.
    MemZero(s, sizeof *s);
    if (MapAddKeyPair(um.pSAPs, sap, h) != 0 || MapAddKeyPair(um.pSpId2Interface, sap, c.ifIndex) != 0 ||
        MapAddKeyPair(um.pAalSpId2Interface, c.aalSapId, c.ifIndex) != 0) {
        SPrintf("[UME] UmMiLumCfgReq: MapAddKeyPair failed (%s, %d)\n", __FILE__, __LINE__);
        // Only the first two maps need undoing, because the pair for the third is the last to be
        // added. Removing a pair that was never added does nothing.
        MapRemoveUsingKey1(um.pSAPs, sap, nullptr);
        MapRemoveUsingKey1(um.pSpId2Interface, sap, nullptr);
        ImeHdlFree(h);
        MemFree(s);
        return RFAILED;
    }
    s->c = c;
    s->usrPst.dstProcId = 0xFFFF;
    s->usrPst.dstEnt = 0xFF;
    s->usrPst.dstInst = 0xFF;
    s->usrPst.selector = c.usrSelector;
    s->usrPst.prior = c.usrPrior;
    s->usrPst.route = c.usrRoute;
    s->usrPst.region = c.usrRegion;
    s->usrPst.pool = c.usrPool;
    s->usrPst.srcProcId = um.procId;
    s->usrPst.srcEnt = um.ent;
    s->usrPst.srcInst = um.inst;
    // The AAL is bound with the SAP id as its suId, so the suId of each UmLiAal call can go
    // straight to sapOf.
    s->aalSuId = U16(sap);
    s->aalPst.selector = c.aalSelector;
    s->aalPst.dstProcId = c.aalProcId;
    s->aalPst.dstEnt = c.aalEnt;
    s->aalPst.dstInst = c.aalInst;
    s->aalPst.prior = c.aalPrior;
    s->aalPst.route = c.aalRoute;
    s->aalPst.region = c.aalRegion;
    s->aalPst.pool = c.aalPool;
    s->aalPst.srcProcId = um.procId;
    s->aalPst.srcEnt = um.ent;
    s->aalPst.srcInst = um.inst;
    Pst p = s->aalPst;
    M6UiAalBndReq(&p, S16(sap), S16(c.aalSapId));
    // The timer settings are divided by 10 to give whole seconds: 50 becomes 5, and so does 55.
    // With portDet off the port detection period is passed as 0.
    if (ImeAddInterface(c.ifIndex, c.ilmiVpi, c.ilmiVci, c.snmpRetries, c.snmpRetryTmr / 10u, c.addrReg,
                        c.portDet ? c.portDetTmr / 10u : 0u, 5000) != 0) {
        SPrintf("[UME] UmMiLumCfgReq: ImeAddInterface failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    return ROK;
}

S16 UmMiLumCntrlReq(Pst *pst, UmMngmt *m)
{
    if (!m)
        SError(25225, 0);
    if (!pst)
        SError(25298, 0);
    UmCntrl c;
    memcpy(&c, m->body, sizeof c);
    // For the whole entity the only control is switching status indications on (action 1) or off
    // (action 2), both with subAction 3. staInd checks the flag.
    if (m->elmnt == UM_STGEN) {
        if (c.action == 1) {
            if (c.subAction != 3)
                SError(25228, c.subAction);
            um.usta = true;
        } else if (c.action == 2) {
            if (c.subAction != 3)
                SError(25229, c.subAction);
            um.usta = false;
        } else {
            SError(25230, c.action);
        }
        return ROK;
    }
    if (m->elmnt != UM_STDLSAP)
        SError(25236, m->elmnt);
    U32 sap = m->elmntInst;
    if (!um.cfgDone || S32(sap) >= um.umCP.nmbSaps)
        SError(25231, S32(sap));
    UmSapCb *s = sapOf(sap);
    if (!s)
        SError(25232, S32(sap));
    switch (c.action) {
    case 1: {
        if (c.subAction != 1)
            SError(25233, c.subAction);
        // The channel stays in state 1 until UmLiAalConCfm arrives. The user is confirmed at once,
        // so that confirmation does not mean the channel is open.
        s->aState = 1;
        Pst p = s->aalPst;
        M6UiAalConReq(&p, S16(s->c.aalSapId), 0, s->c.ilmiVpi, s->c.ilmiVci, s->c.conParam);
        Pst up = s->usrPst;
        MuLiUmeConCfm(&up, S16(s->suId));
        return ROK;
    }
    case 2: {
        if (c.subAction != 1)
            SError(25234, c.subAction);
        // Address registration is stopped before the channel under it is closed.
        AddRegSendEvent(s->c.ifIndex, AR_EV_STOP, 0, nullptr, 0, 0);
        // Remembered before the states are cleared, so that a disconnect goes to the AAL only if a
        // channel was open or being opened.
        bool open = s->aState != 0;
        s->aState = 0;
        s->uState = 0;
        if (open) {
            Pst p = s->aalPst;
            M6UiAalDiscReq(&p, S16(s->c.aalSapId), 0, s->spConnId, 1);
        }
        staInd(U16(sap), 4, 0);
        Pst up = s->usrPst;
        MuLiUmeDiscCfm(&up, S16(s->suId));
        return ROK;
    }
    case 7: {
        Pst p = s->aalPst;
        if (s->aState) {
            AddRegSendEvent(s->c.ifIndex, AR_EV_STOP, 0, nullptr, 0, 0);
            M6UiAalDiscReq(&p, S16(s->c.aalSapId), 0, s->spConnId, 1);
        }
        // Once this pair is gone, TransmitSAALPDU fails for the interface, so nothing more is sent
        // while the rest is taken down.
        MapRemoveUsingKey1(um.pAalSpId2Interface, s->c.aalSapId, nullptr);
        M6UiAalUbndReq(&p, S16(s->c.aalSapId), 0);
        ImeRemoveInterface(s->c.ifIndex);
        U32 h;
        // The handle has to be picked up here, as pSAPs is the only place that holds it. The
        // record is freed last because its configuration is needed up to this point.
        MapRemoveUsingKey1(um.pSAPs, sap, &h);
        MapRemoveUsingKey1(um.pSpId2Interface, sap, nullptr);
        ImeHdlFree(h);
        MemFree(s);
        return ROK;
    }
    }
    SError(25235, c.action);
}

S16 UmMiLumStaReq(Pst *pst, UmMngmt *m)
{
    if (!m)
        SError(25237, 0);
    if (!pst)
        SError(25299, 0);
    SGetDateTime(&m->dt);
    // Answered before the cfgDone check, so the identification can be read from an entity that is
    // not configured yet.
    if (m->elmnt == UM_STSID) {
        m->body[0] = 4;
        m->body[1] = 1;
        m->body[2] = 0;
        m->body[3] = 0;
        // Eight octets take the seven digits and the closing zero.
        memcpy(m->body + 4, "6545282", 8);
        return SmMiLumStaCfm(pst, m), ROK;
    }
    if (m->elmnt != UM_STDLSAP)
        SError(25243, m->elmnt);
    if (!um.cfgDone || S32(m->elmntInst) >= um.umCP.nmbSaps)
        SError(25241, m->elmntInst);
    UmSapCb *s = sapOf(m->elmntInst);
    if (!s)
        SError(25242, m->elmntInst);
    // This layout differs from that of staInd: the VPI is in octets 0 and 1, the VCI in 2 and 3,
    // then uState, status and aState.
    memcpy(m->body, &s->c.ilmiVpi, 2);
    memcpy(m->body + 2, &s->c.ilmiVci, 2);
    m->body[4] = s->uState;
    m->body[5] = s->status;
    m->body[6] = s->aState;
    return SmMiLumStaCfm(pst, m), ROK;
}

S16 UmMiLumStsReq(Pst *pst, U8 action, UmMngmt *m)
{
    if (!m)
        SError(25244, 0);
    if (m->elmnt != UM_STDLSAP)
        SError(25251, m->elmnt);
    if (!um.cfgDone || S32(m->elmntInst) >= um.umCP.nmbSaps)
        SError(25248, m->elmntInst);
    UmSapCb *s = sapOf(m->elmntInst);
    if (!s)
        SError(25249, m->elmntInst);
    if (action > 1)
        SError(25250, action);
    SGetDateTime(&m->dt);
    // The counters are copied before the reset below, so action 0 reports the final values and
    // starts again from 0, while action 1 only reads.
    memcpy(m->body, &s->rxFrames, 4);
    memcpy(m->body + 4, &s->rxDropped, 4);
    memcpy(m->body + 8, &s->txFrames, 4);
    if (action == 0)
        s->rxFrames = s->rxDropped = s->txFrames = 0;
    return SmMiLumStsCfm(pst, action, m), ROK;
}

/* ---- upper interface ---- */
S16 UmUiUmeBndReq(Pst *pst, S16 suId, S16 spId)
{
    UmSapCb *s = sapOf(U32(spId));
    if (dbUmUiUme)
        SPrintf("[UME] UmUiUmeBndReq(pst,suId=%d,spId=%d)\n", suId, spId);
    // A SAP can be bound again while it is idle, which replaces the user; once connecting or
    // connected it cannot.
    if (!pst || !s || s->uState != 0)
        return invalid(U16(spId), 4);
    s->suId = U16(suId);
    // The caller's source address becomes the destination for later confirmations and indications.
    s->usrPst.dstProcId = pst->srcProcId;
    s->usrPst.dstEnt = pst->srcEnt;
    s->usrPst.dstInst = pst->srcInst;
    return ROK;
}

S16 UmUiUmeUbndReq(Pst *, S16 spId, Reason)
{
    UmSapCb *s = sapOf(U32(spId));
    if (!s)
        return invalid(U16(spId), 8);
    U32 h;
    Pst p = s->aalPst;
    // Unbinding removes the whole SAP, not just the user's address. The handle is taken from pSAPs
    // as the pair goes, and the record is still needed for the two calls that use its AAL SAP id.
    MapRemoveUsingKey1(um.pSAPs, U32(spId), &h);
    MapRemoveUsingKey1(um.pSpId2Interface, U32(spId), nullptr);
    MapRemoveUsingKey1(um.pAalSpId2Interface, s->c.aalSapId, nullptr);
    M6UiAalUbndReq(&p, S16(s->c.aalSapId), 0);
    ImeHdlFree(h);
    MemFree(s);
    return ROK;
}

S16 UmUiUmeConReq(Pst *, S16 spId, S16)
{
    if (dbUmUiUme)
        SPrintf("[UME] UmUiUmeConReq(pst,spId=%d)\n", spId);
    UmSapCb *s = sapOf(U32(spId));
    if (!s || s->uState != 0)
        return invalid(U16(spId), 12);
    S16 lvl = 0;
    SChkRes(s->usrPst.region, s->usrPst.pool, &lvl);
    S16 lvl2 = 0;
    SChkRes(s->aalPst.region, s->aalPst.pool, &lvl2);
    // Both pools must have their configured minimum left. Otherwise the user gets a disconnect
    // with reason 5 and uState stays 0, so the user may try again later.
    if (U16(lvl) < um.umCP.minUsrRes || U16(lvl2) < um.umCP.minAalRes) {
        Pst up = s->usrPst;
        MuLiUmeDiscInd(&up, S16(s->suId), 5);
        return ROK;
    }
    s->uState = 1;
    // With no channel yet, one is requested and uState waits at 1 for UmLiAalConCfm. If layer
    // management has opened the channel already, the user is connected at once and address
    // registration starts here instead.
    if (s->aState == 0) {
        s->aState = 1;
        if (dbUmLiAal)
            SPrintf("[UME] UmLiAalConReq(pst,spId=%d,suConnId=%ld,vpi=%d,vci=%d,conParam)\n", s->c.aalSapId, 0L,
                    s->c.ilmiVpi, s->c.ilmiVci);
        Pst p = s->aalPst;
        M6UiAalConReq(&p, S16(s->c.aalSapId), 0, s->c.ilmiVpi, s->c.ilmiVci, s->c.conParam);
    } else if (s->aState == 2) {
        s->uState = 2;
        AddRegSendEvent(s->c.ifIndex, AR_EV_START, 0, nullptr, 0, 0);
    } else {
        SError(25032, spId);
    }
    Pst u = s->usrPst;
    MuLiUmeConCfm(&u, S16(s->suId));
    return ROK;
}

S16 UmUiUmeDiscReq(Pst *, S16 spId)
{
    if (dbUmUiUme)
        SPrintf("[UME] UmUiUmeDiscReq(pst,spId=%d)\n", spId);
    UmSapCb *s = sapOf(U32(spId));
    if (!s)
        return invalid(U16(spId), 16);
    Pst u = s->usrPst;
    // An idle SAP has nothing to close, so the request is simply confirmed.
    if (s->uState == 0) {
        MuLiUmeDiscCfm(&u, S16(s->suId));
        return ROK;
    }
    if (s->aState != 2)
        return invalid(U16(spId), 16);
    // Registration is told to stop while the SAP still counts as open; disconnect clears the
    // states after that.
    AddRegSendEvent(s->c.ifIndex, AR_EV_STOP, 0, nullptr, 0, 0);
    disconnect(s, U32(spId));
    MuLiUmeDiscCfm(&u, S16(s->suId));
    return ROK;
}

static S16 addRem(S16 spId, const UmeAddr *addr, bool add)
{
    UmSapCb *s = sapOf(U32(spId));
    if (!s || !addr)
        return invalid(U16(spId), add ? 128 : 132);
    // A malformed address is the user's mistake and is answered by a confirmation with status 3,
    // without touching registration or lastAddr.
    if (umBadAddrs(addr)) {
        Pst u = s->usrPst;
        return add ? MuLiUmeAddCfm(&u, S16(s->suId), 3, addr) : MuLiUmeRemCfm(&u, S16(s->suId), 3, addr);
    }
    if (s->uState != 2)
        SError(add ? 25045 : 25062, spId);
    if (s->aState != 2)
        SError(add ? 25046 : 25063, spId);
    s->lastAddr = *addr;
    // The event only starts the exchange with the switch. The user's confirmation comes later
    // through RegRequestCallback, where request type 1 again means registering.
    if (AddRegSendEvent(s->c.ifIndex, add ? AR_EV_REGISTER : AR_EV_DEREGISTER, add ? 1 : 2, addr, 0, add ? 1 : 0) !=
        0) {
        SPrintf(add ? "[UME] UmUiUmeAddReq:  AddRegSendEvent failed for Interface %d (%s, %d)\n"
                    : "[UME] UmUiUmeRemReq:  AddRegSendEvent failed for Interface %d (%s, %d)\n",
                int(s->c.ifIndex), __FILE__, __LINE__);
        return RFAILED;
    }
    return ROK;
}

S16 UmUiUmeAddReq(Pst *, S16 spId, U8, const UmeAddr *addr) { return addRem(spId, addr, true); }
S16 UmUiUmeRemReq(Pst *, S16 spId, U8, const UmeAddr *addr) { return addRem(spId, addr, false); }

S16 UmUiUmeAddRsp(Pst *, S16 spId, U8, U16 status, const UmeAddr *addr)
{
    UmSapCb *s = sapOf(U32(spId));
    // Status 1 accepts the prefix and 2 refuses it. Any other value is rejected and leaves the
    // verdict as NetPrefixOK set it, which is a refusal.
    if (!s || !addr || umBadAddrs(addr) || (status != 1 && status != 2) || s->uState != 2)
        return invalid(U16(spId), 131);
    if (s->aState != 2)
        SError(25053, spId);
    s->prefixStatus = status;
    s->lastAddr = *addr;
    NetPrefixAccepted = status == 1;
    return ROK;
}

S16 UmUiUmeUDatReq(Pst *, S16 spId, Buffer *mBuf)
{
    UmSapCb *s = sapOf(U32(spId));
    if (!s || !mBuf) {
        // The buffer belongs to this function from the call on: it is freed on each refusal and
        // handed to the AAL otherwise, so the user must not touch it again.
        if (mBuf)
            SPutMsg(mBuf);
        return invalid(U16(spId), 24);
    }
    if (s->aState != 2) {
        SPutMsg(mBuf);
        return RFAILED;
    }
    Pst p = s->aalPst;
    M6UiAalDatReq(&p, S16(s->c.aalSapId), s->spConnId, s->c.frmParm1, s->c.frmParm2, 0, mBuf);
    s->txFrames++;
    return ROK;
}

/* Nothing above the entity answers unit data; taken and freed. */
S16 UmUiUmeUDatRsp(Pst *, S16 spId, Buffer *mBuf)
{
    SPrintf("[UME] UmUiUmeUDatRsp(pst,spId=%d,m)", spId);
    SPrint(": nobody should call this\n");
    UmSapCb *s = sapOf(U32(spId));
    MsgLen len;
    // The length has to be read before the buffer is freed; an unreadable one counts as dropped
    // below.
    bool readable = mBuf && SFndLenMsg(mBuf, &len) == ROK;
    if (mBuf)
        SPutMsg(mBuf);
    if (!s)
        return invalid(U16(spId), 27);
    if (s->aState != 2 || !readable)
        s->rxDropped++;
    return ROK;
}

S16 UmUiUmeExamReq(Pst *, S16) { return RFAILED; }
S16 UmUiUmeNextReq(Pst *, S16) { return RFAILED; }

/* ---- procedures' entry points ---- */
S16 RegRequestCallback(U32 ifc, U32 reqType, const UmeAddr *addr, U32 failed, U32 errStat)
{
    if (dbUmUiUme) {
        SPrintf("\nRegRequestCallback: %s in %s an ATM address at Interface %d:\n\t", failed ? "Failed" : "Succeeded",
                reqType == 1 ? "registering" : "deregistering", int(ifc));
        if (!addr || addr->len == 0)
            SPrint("[bogus ATM Address!]\n\n");
        else {
            for (U32 i = 0; i < addr->len && i < 20; i++)
                SPrintf("%02x:", addr->a[i]);
            SPrint("\n\n");
        }
    }
    U32 sap;
    if (!sapIdOfIfc(ifc, &sap)) {
        SPrintf("RegRequestCallback: MapAtKey2 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    UmSapCb *s = sapOf(sap);
    if (!s) {
        SPrintf("RegRequestCallback: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    // Success is status 0 and the error codes 1 to 5 pass unchanged. Anything higher, such as 17,
    // is reported as 5, the general error.
    U16 st = 0;
    if (failed) {
        st = U16(errStat);
        if (errStat > 5) {
            SPrintf("TranslateErrorStatus: bogus ErrorStatus %d (%s, %d)\n", int(errStat), __FILE__, __LINE__);
            st = 5;
        }
    }
    // With no address given, the user receives a zeroed one with length 0 rather than a null
    // pointer.
    UmeAddr copy{};
    if (addr)
        copy = *addr;
    Pst u = s->usrPst;
    return reqType == 1 ? MuLiUmeAddCfm(&u, S16(s->suId), st, &copy) : MuLiUmeRemCfm(&u, S16(s->suId), st, &copy);
}

S16 ForceDisconnect(U32 ifc, U32 event)
{
    U32 sap;
    if (!sapIdOfIfc(ifc, &sap)) {
        SPrintf("[UME] ForceDisconnect: MapAtKey2 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    UmSapCb *s = sapOf(sap);
    if (!s)
        return invalid(U16(sap), 16);
    // The SAP is closed before the user hears of it, so a new UmUiUmeConReq sent in answer to the
    // indication finds it idle.
    disconnect(s, sap);
    // The user sees reason 3 for a port change, 2 for a cold start of the peer, 4 for lost
    // connectivity and 1 for anything else.
    Reason r = event == AR_EV_PORT_CHANGE ? 3 : event == AR_EV_COLD_START ? 2 : event == AR_EV_CONN_LOST ? 4 : 1;
    Pst u = s->usrPst;
    return MuLiUmeDiscInd(&u, S16(s->suId), r);
}

S16 PropAutoConfigData(U32 ifc, const AutoConfVar *res, U32 count)
{
    U32 sap;
    if (!sapIdOfIfc(ifc, &sap)) {
        SPrintf("[UME] PropAutoConfigData: MapAtKey2 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    // The record itself is not used; the check only keeps results for a removed SAP from going
    // further. The user is addressed by SAP id, not by interface.
    if (!sapOf(sap)) {
        SPrintf("[UME] PropAutoConfigData: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        return RFAILED;
    }
    return ImeAutoConfInd(sap, res, count);
}

S16 NetPrefixOK(U32 ifc, const U8 *prefix, U8 len)
{
    U32 sap;
    UmSapCb *s = sapIdOfIfc(ifc, &sap) ? sapOf(sap) : nullptr;
    if (!s)
        return invalid(0xFFFF, 132);
    // The user has to call UmUiUmeAddRsp before MuLiUmeAddInd returns. Clearing the flag first
    // means that silence, a rejected response or an earlier verdict cannot pass as acceptance.
    NetPrefixAccepted = false;
    UmeAddr p{};
    // UmeAddr is handled as 20 octets at most, so a longer prefix is cut to that length before
    // copying.
    p.len = len > 20 ? 20 : len;
    memcpy(p.a, prefix, p.len);
    Pst u = s->usrPst;
    MuLiUmeAddInd(&u, S16(s->suId), &p);
    return NetPrefixAccepted ? 0 : 1;
}

S16 DeleteNetPrefix(U32 ifc, const U8 *prefix, U8 len)
{
    U32 sap;
    UmSapCb *s = sapIdOfIfc(ifc, &sap) ? sapOf(sap) : nullptr;
    if (!s)
        return invalid(0xFFFF, 132);
    UmeAddr p{};
    p.len = len > 20 ? 20 : len;
    memcpy(p.a, prefix, p.len);
    Pst u = s->usrPst;
    // Unlike NetPrefixOK this waits for no verdict: the user is informed and has no say.
    return MuLiUmeRemInd(&u, S16(s->suId), &p);
}

S16 ImeAddInterface(U32 ifc, U16 vpi, U16 vci, U8 retries, U32 retrySec, U8 addrReg, U32 portDetSec, U32 suxMs)
{
    if (AddRegAddInterface(ifc, vpi, vci, retries, retrySec, addrReg, portDetSec, suxMs) != 0)
        return 1;
    // The network prefix group is indexed by two numbers and the others by the interface alone, so
    // interface 7 adds the row {7, 0} there and {7} elsewhere.
    U32 idx[2] = {ifc, 0};
    static MibGroup *(*const rows[])(void) = {
        MibGetSystemGroup,        MibGetAtmfPhysicalGroup, MibGetAtmfAtmLayerGroup, MibGetAtmfAtmStatsGroup,
        MibGetAtmfNetPrefixGroup, MibGetAtmfRegAdminGroup, MibGetNncExtensions};
    for (auto g : rows)
        if (MibAddRow(g(), idx, g == MibGetAtmfNetPrefixGroup ? 2 : 1) != 0)
            return 1;
    return 0;
}

S16 ImeRemoveInterface(U32 ifc)
{
    // The result is kept and tested second, so the MIB rows are removed even when the registration
    // side reports a failure.
    S16 r = AddRegRemoveInterface(ifc);
    return MibRemoveInterface(ifc) || r ? 1 : 0;
}

/* ---- lower interface ---- */
S16 UmLiAalConCfm(Pst *, S16 suId, U32, U32 spConnId)
{
    UmSapCb *s = sapOf(U32(suId));
    if (!s)
        return invalid(U16(suId), 155);
    // Stored before the events below, because starting registration may send PDUs, and those need
    // the connection id.
    s->spConnId = spConnId;
    s->aState = 2;
    s->uState = 2;
    s->aalSuId = U16(suId);
    // The link is reported up before registration is started on it.
    AddRegSendEvent(s->c.ifIndex, AR_EV_LINK_UP, 0, nullptr, 0, 0);
    AddRegSendEvent(s->c.ifIndex, AR_EV_START, 0, nullptr, 0, 0);
    return ROK;
}

S16 UmLiAalDiscInd(Pst *, S16 suId, U32, Reason, U8)
{
    UmSapCb *s = sapOf(U32(suId));
    // A channel that is closed already is refused here, so the user is not told twice about the
    // same disconnect.
    if (!s || s->aState == 0)
        return invalid(U16(suId), 18);
    s->status = 0;
    s->uState = 0;
    s->aState = 0;
    AddRegSendEvent(s->c.ifIndex, AR_EV_STOP, 0, nullptr, 0, 0);
    Pst u = s->usrPst;
    MuLiUmeDiscInd(&u, S16(s->suId), 6);
    staInd(U16(suId), 4, 0);
    return ROK;
}

S16 UmLiAalDiscCfm(Pst *, S16 suId, U32)
{
    if (dbUmLiAal)
        SPrintf("[UME] UmLiAalDiscCfm(pst,suId=%d,suConnId)\n", suId);
    // Nothing is left to do, since the states were cleared when the disconnect was requested.
    return ROK;
}

S16 UmLiAalDatInd(Pst *, S16 suId, U32, U8, U8, U8 errored, U8, Buffer *mBuf)
{
    UmSapCb *s = sapOf(U32(suId));
    if (!s || !mBuf) {
        if (mBuf)
            SPutMsg(mBuf);
        return invalid(U16(suId), 22);
    }
    // Counted before the checks, so that damaged and empty frames show up in both receive
    // counters.
    s->rxFrames++;
    MsgLen len = 0;
    if (errored || SFndLenMsg(mBuf, &len) != ROK || len <= 0) {
        SPutMsg(mBuf);
        s->rxDropped++;
        return ROK;
    }
    // The decoders need the PDU in one contiguous block. MemMalloc refuses more than 0x7ff0
    // octets, so a longer frame is dropped here like any other allocation failure.
    U8 *blk = static_cast<U8 *>(MemMalloc(U32(len)));
    if (!blk) {
        SPutMsg(mBuf);
        s->rxDropped++;
        return ROK;
    }
    MsgLen n = 0;
    SCpyMsgFix(mBuf, 0, len, blk, &n);
    SPutMsg(mBuf);
    // The block now belongs to RouteSAALPDU, which frees it.
    RouteSAALPDU(s->c.ifIndex, s->c.ilmiVpi, s->c.ilmiVci, blk, U32(n));
    return ROK;
}

S16 UmLiAalDatCfm(Pst *, S16 suId, U32, U8 status, Buffer *mBuf)
{
    if (dbUmLiAal)
        SPrintf("[UME] UmLiAalDatCfm(pst,suId=%d,suConnId,status=%d,m)\n", suId, status);
    if (mBuf)
        SPutMsg(mBuf);
    // The returned buffer is freed above whether or not the SAP still exists, as it may have been
    // removed while the data was under way.
    return sapOf(U32(suId)) ? ROK : invalid(U16(suId), 21);
}

/* ---- PDU transport ---- */
U32 NewRequestID(void) { return RequestID++; }

/* The entity's texts are about what the switch sent: limited as a peer's lines. */
void imeMsg(const char *text, const char *file, int line)
{
    // Only the address matters: being the same for each call, it marks all these texts as coming
    // from one source.
    static const char peer = 0;
    char t[512];
    snprintf(t, sizeof t, "%s  {%s(%d)}\n", text, file, line);
    SPrintFrom(&peer, t);
}

void ime_xdump(const U8 *d, U32 len, const char *prefix)
{
    for (U32 off = 0; off < len; off += 16) {
        // Hex, gaps, text, newline and end mark take 71 characters, which leaves the prefix at
        // most 89.
        char line[160];
        int n = snprintf(line, sizeof line, "%s", prefix);
        for (U32 i = 0; i < 16; i++) {
            if (i == 4 || i == 8 || i == 12)
                n += snprintf(line + n, sizeof line - size_t(n), " ");
            // Missing octets of the last line are padded with three blanks, so that the text
            // column stays aligned.
            n += off + i < len ? snprintf(line + n, sizeof line - size_t(n), "%02X ", d[off + i])
                               : snprintf(line + n, sizeof line - size_t(n), "   ");
        }
        n += snprintf(line + n, sizeof line - size_t(n), "  ");
        for (U32 i = 0; i < 16 && off + i < len; i++)
            line[n++] = d[off + i] >= 0x20 && d[off + i] < 0x7f ? char(d[off + i]) : '.';
        line[n++] = '\n';
        line[n] = 0;
        SPrint(line);
    }
}

S16 TransmitSAALPDU(U32 ifc, U16 vpi, U16 vci, const U8 *pdu, U32 len)
{
    if (DumpPacket) {
        SPrintf("TransmitSAALPDU: %d bytes to %d/%d on interface %d at %s\n", int(len), vpi, vci, int(ifc),
                getTimeStampString());
        ime_xdump(pdu, len, "");
        SPrint("----------\n\n");
    }
    U32 aalSap, sap;
    // The interface is the second key in both maps: one gives the AAL SAP to send on, the other
    // the SAP whose record holds the connection id.
    if (!um.cfgDone || MapAtKey2(um.pAalSpId2Interface, ifc, &aalSap) != 0 || !sapIdOfIfc(ifc, &sap)) {
        SPrintf("TransmitSAALPDU: MapAtKey2 failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    UmSapCb *s = sapOf(sap);
    if (!s) {
        SPrintf("TransmitSAALPDU: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        return 1;
    }
    Buffer *m = nullptr;
    if (SGetMsg(um.lmPst.region, um.lmPst.pool, &m) != ROK || !m)
        return 1;
    // The PDU is copied into the message, so the caller keeps its own block. The message still
    // belongs to this function if the PDU is too long or the copy fails, and has to be freed.
    if (len > DBUF_DATA_SIZE - DBUF_HEADROOM || SAddPstMsgMult(pdu, MsgLen(len), m) != ROK) {
        SPutMsg(m);
        return 1;
    }
    Pst p = s->aalPst;
    M6UiAalDatReq(&p, S16(aalSap), s->spConnId, s->c.frmParm1, s->c.frmParm2, 0, m);
    SNMP_CNT(2);
    return 0;
}

void RouteSAALPDU(U32 ifc, U16 vpi, U16 vci, U8 *pdu, U32 len)
{
    SNMP_CNT(1);
    if (DumpPacket) {
        SPrintf("RouteSAALPDU: %d bytes from %d/%d on interface %d at %s\n", int(len), vpi, vci, int(ifc),
                getTimeStampString());
        ime_xdump(pdu, len, "");
        SPrint("----------\n\n");
    }
    U8 type = 0;
    U32 reqId = 0, errStat = 0, gen = 0;
    /* the name (up to 128 sub-identifiers) and then the value's encoding */
    oid_t buf[128];
    // Goes in as the room in buf and comes back as the number of sub-identifiers in the name.
    U32 nameLen = 128;
    if (GetPDUInfo(pdu, len, &type, &reqId, &errStat, buf, &nameLen, &gen) != 0) {
        IME_MSG("RouteSAALPDU: scrambled SNMP PDU?!");
        MemFree(pdu);
        return;
    }
    switch (type) {
    case 0xA0:
    case 0xA1:
    case 0xA3:
    case 0xA5:
        // The block is freed at the end of this function even after a successful call, so the
        // agent must not keep the pointer.
        if (AgentEnqueuePDU(2, ifc, vpi, vci, nullptr, pdu, len) != 0)
            IME_MSG("RouteSAALPDU: sending PDU to Agent failed");
        break;
    case 0xA4:
        SNMP_CNT(19);
        // Only a generic trap of type 0, the cold start, makes registration act; other traps are
        // just counted.
        if (gen == 0 && AddRegSendEvent(ifc, AR_EV_COLD_START, 0, nullptr, 0, 0) != 0)
            IME_MSG("RouteSAALPDU: Address Registration event send failed");
        break;
    case 0xA2: {
        SNMP_CNT(18);
        // The value's encoding starts right behind the name. With a name of 10 sub-identifiers it
        // begins at octet 40, and valLen is 118 * 4 = 472, the room that remains and not the
        // value's real length.
        const U8 *val = reinterpret_cast<const U8 *>(buf + nameLen);
        U32 valLen = (128 - nameLen) * 4;
        // The response is offered to each procedure in turn until one recognises the request id;
        // what nobody claims goes to the peer MIB.
        if (!AddRegTakeResponse(reqId, errStat, buf, nameLen, val, valLen) &&
            !PortChngTakeResponse(reqId, errStat, buf, nameLen) &&
            !IlmiConnTakeResponse(reqId, errStat, buf, nameLen, val, valLen))
            PeerMibTakeResponse(reqId, errStat, buf, nameLen, val, valLen);
        break;
    }
    default:
        IME_MSG("RouteSAALPDU: unrecognized PDU type");
    }
    MemFree(pdu);
}

/* ---- the daemon's lookups ---- */
S16 MapAtKey1(int map, U32 key, U32 *value)
{
    // Only the map from AAL SAP ids to interfaces can be asked for; anything else gives 2, the
    // same result as an empty map.
    if (map != UM_MAP_AALSAP || !um.cfgDone)
        return 2;
    return ::MapAtKey1(um.pAalSpId2Interface, key, value);
}

int umSapState(U16 sap)
{
    UmSapCb *s = sapOf(sap);
    // -1 marks an unknown SAP, which keeps it apart from state 0, a configured but idle one.
    return s ? s->uState : -1;
}
int umChanState(U16 sap)
{
    UmSapCb *s = sapOf(sap);
    return s ? s->aState : -1;
}

S16 ImeInterfaceOf(U32 sapId, U32 *ifc)
{
    return um.cfgDone && ::MapAtKey1(um.pSpId2Interface, sapId, ifc) == 0 ? 0 : 1;
}
