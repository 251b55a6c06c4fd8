/*
 * Stack manager: general configuration of every layer, the per-link SAP
 * configurations, SAP control, trace flags, and the binding of each link's
 * UNI signalling to its Q.SAAL SAP. Daemon thread only.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "callapi.h"
#include "q93b.h"
#include "qsaal_kit.h"
#include "sigd.h"
#include "ume.h"

// Configures and controls the protocol layers by filling management records and passing them to
// each layer with a prepared Pst. uniCfgGen has to run first: it sets up the Psts and upcall
// tables and sizes every layer for the number of links. The per-link functions then add SAPs whose
// numbers are derived from the link, and these numbers must agree between functions. amSend and
// the upcalls carry traffic between a UNI link and its Q.SAAL SAP. General configuration reports
// failure to its caller, while per-link failures go to SError.
Pst smAmPst, smAsPst, smAalPst, smUmPst;
// Trace switches for the layer interfaces. setDbgLevels only turns them on, at start-up;
// SetSigmonitor sets and clears them at run time.
U8 dbAnLiAmt, dbAmUiAmt, dbAmLiAsd, dbAmMiLam, dbSmMiLam, dbAsUiAsd, dbAsLiAal, dbSmMiLas, dbAsMiLas, dbUmMiLum,
    dbSmMiLum, dbSmLiUme, dbUmUiUme, dbUmLiAal, dbM6UiAal;
U32 DumpPacket;

static Pool smAmPool = 1, smAsPool = 1, smAalPool = 1;

// Fields not named here are zero. The source is the stack manager, so code acting for another
// layer overwrites srcEnt afterwards.
static Pst mkPst(Ent dst, Region region, Pool pool, Selector sel)
{
    Pst p{};
    p.dstEnt = dst;
    p.srcEnt = ENT_SM;
    p.region = region;
    p.pool = pool;
    p.selector = sel;
    return p;
}

// Runs at the top of uniCfgGen, since every configuration and control request uses one of these
// four.
void smInitPosts(void)
{
    smAmPst = mkPst(ENT_AM, 5, smAmPool, 1);
    smAsPst = mkPst(ENT_AS, 5, smAsPool, 1);
    smAalPst = mkPst(0x51, 4, smAalPool, 0);
    smUmPst = mkPst(ENT_UM, 3, 0xFF, 1);
}

static void smPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void smPrint(const char *fmt, ...)
{
    char t[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t, sizeof t, fmt, ap);
    va_end(ap);
    SPrint(t);
}

// uni must be 0, 1 or 2; there is no variant to return for another value.
U8 uniAmVariant(U32 uni)
{
    switch (uni) {
    case 0:
        return AM_UNI30;
    case 1:
        return AM_UNI31;
    case 2:
        return AM_UNI40;
    }
    SError(31007, S32(uni));
}
// memcpy lets the field sit at any offset of the byte record, in the host's byte order.
static void putU16(U8 *p, U16 v) { memcpy(p, &v, sizeof v); }
static void putU32(U8 *p, U32 v) { memcpy(p, &v, sizeof v); }

/* a configuration record for the AAL frame service: header (entity, element, element
 * instance), then the body fill writes */
struct AalRec {
    // Sized for the larger of two bodies: the general configuration puts a Pst at byte 28, while a
    // SAP record writes up to byte 40.
    U8 b[28 + sizeof(Pst) > 44 ? 28 + sizeof(Pst) : 44];
};
// fill receives the whole record and not just the body, so its offsets count from the first header
// byte.
template <class F> static AalRec aalRec(U16 elmnt, U16 elmntInst, F fill)
{
    AalRec r{};
    r.b[2] = 1; /* configuration */
    r.b[6] = ENT_AAL;
    putU16(r.b + 8, elmnt);
    putU16(r.b + 10, elmntInst);
    fill(r.b);
    return r;
}
static S16 aalCfg(AalRec r)
{
    // A local copy, so the call cannot alter the shared smAalPst.
    Pst p = smAalPst;
    return AalMiLaalCfgReq(&p, r.b);
}

static U8 sscopVariant(U32 uni) { return uni == 0 ? 0 : 1; }

/* ---- UNI signalling over Q.SAAL: the link's lower interface ---- */
namespace
{
// Lower send operation of a UNI link. ctx is not a real pointer but the link number, stored that
// way by uniCfgSigSaps.
int amSend(void *ctx, const U8 *p, size_t n)
{
    S16 link = S16(reinterpret_cast<intptr_t>(ctx));
    Buffer *m;
    // The length is tested before a message is allocated, so an oversized frame is refused with
    // nothing to release.
    if (n > DBUF_DATA_SIZE - DBUF_HEADROOM || SGetMsg(2, smAsPool, &m) != ROK)
        return -1;
    SAddPstMsgMult(p, MsgLen(n), m);
    Pst pst = mkPst(ENT_AS, 2, smAsPool, 1);
    // The data comes from the Q.93B side, not from the stack manager that mkPst fills in.
    pst.srcEnt = ENT_AM;
    return AsUiAsdDatReq(&pst, link, m) == ROK ? 0 : -1;
}
// suId equals the link number because uniCfgSigSaps binds with the link as both ids. Callers must
// expect null.
AmLink *lnk(S16 suId) { return suId >= 0 ? amDlSapLink(U16(suId)) : nullptr; }
S16 upBndCfm(Pst *, S16, U8) { return ROK; }
S16 upCon(Pst *, S16 suId)
{
    if (AmLink *l = lnk(suId))
        amLinkSaalUp(l);
    return ROK;
}
S16 upDisc(Pst *, S16 suId, Reason)
{
    if (AmLink *l = lnk(suId))
        amLinkSaalDown(l);
    return ROK;
}
// A confirmed release takes the link down just like a disconnect from the far side; upDisc ignores
// the reason.
S16 upDiscCfm(Pst *p, S16 suId) { return upDisc(p, suId, 0); }
S16 upDat(Pst *, S16 suId, Buffer *m)
{
    U8 b[DBUF_DATA_SIZE];
    MsgLen n = 0;
    SCpyMsgFix(m, 0, MsgLen(sizeof b), b, &n);
    // The bytes are already copied, so the message is released here, even when no link is found
    // for suId.
    SPutMsg(m);
    if (AmLink *l = lnk(suId))
        amLinkRx(l, b, size_t(n));
    return ROK;
}
// Unit data is not used by the signalling link, but the message still has to be released.
S16 upUDat(Pst *, S16, Buffer *m)
{
    SPutMsg(m);
    return ROK;
}
} // namespace

// Clears the whole record, so a caller can reuse one AsMngmt for several requests. msgType stays 0
// and has to be set for a control request.
static void asCfg(U16 elmnt, U16 inst, AsMngmt *m)
{
    memset(m, 0, sizeof *m);
    m->hdr.ent = ENT_AS;
    m->hdr.elmnt = elmnt;
    m->hdr.elmntInst = inst;
}

// Configures the AAL, the UME, Q.SAAL and then Q.93B, and stops at the first failure, leaving the
// layers before it configured.
S16 uniCfgGen(U8 n)
{
    smInitPosts();
    // upCon fills two slots, so both events mark the link's Q.SAAL as up.
    asUiUpcalls[1] = {upBndCfm, upCon, upCon, upDisc, upDiscCfm, upDat, upUDat};
    aalInstallDispatch();
    /* the layer keeps the pointer: the table lives as long as the daemon */
    static AmUiPrims ui;
    AtmApiUiPrims(&ui);
    ui.staCfmMgmt = AmMiLamStaCfm;
    ui.staIndMgmt = AmMiLamStaInd;
    ui.acntInd = AmMiLamAcntInd;
    amRegUiPrims(&ui);
    if (aalCfg(aalRec(1, 0, [&](U8 *r) {
            putU16(r + 16, 1);
            putU16(r + 18, 2);
            // Each link has two AAL SAPs, signalling at link and ILMI at link + n: with 4 links
            // these are 0 to 3 and 4 to 7.
            r[20] = U8(2 * n);
            putU32(r + 24, 1);
            memcpy(r + 28, &smAalPst, sizeof smAalPst);
        })) != ROK) {
        SPrint("uniCfgGen: uniCfgAalGen() FAILED\n");
        return RFAILED;
    }
    UmMngmt um{};
    um.ent = ENT_UM;
    um.elmnt = UM_STGEN;
    UmGenCfg g{U32(18 * n), U32(18 * n), S16(n), 1, 2, 1, smUmPst};
    memcpy(reinterpret_cast<U8 *>(&um) + 16, &g, sizeof g);
    if (UmMiLumCfgReq(&smUmPst, &um) != ROK) {
        SPrint("uniCfgGen: uniUmGen() FAILED\n");
        return RFAILED;
    }
    uniCfgMuGen(ENT_SM, 0, n);
    AsMngmt as;
    asCfg(AS_STGEN, 0, &as);
    as.t.gen = AsGenCfg{n, 0, n, 64, n, 1, 2, 1, smAsPst};
    if (AsMiLasCfgReq(&smAsPst, &as) != ROK) {
        SPrint("uniCfgGen: uniCfgAsGen() FAILED\n");
        return RFAILED;
    }
    AmMngmt am{};
    am.hdr.msgType = AM_TCFG;
    am.hdr.entity = ENT_AM;
    am.hdr.elmnt = AM_STGEN;
    /* every call-API SAP is a TSAP of the layer: the reserved ones and the users' */
    U16 tsaps = TotalTSaps ? TotalTSaps : U16(3 * n + 1);
    // The fallback of 3n+1 covers the reserved SAPs 3L+1 and 3L+2 of every link: 4 links give 13,
    // and the highest reserved number is 11.
    am.t.gen.nmbTSaps = tsaps;
    am.t.gen.nmbDlSaps = n;
    // The SysCfg limits count per link and are multiplied up here. An unset point-to-point limit
    // still gives one call per link, whereas the multipoint limits may stay zero.
    am.t.gen.nmbCalls = U32(SysCfg.MaxPtToPt ? SysCfg.MaxPtToPt : 1) * n;
    am.t.gen.nmbMptCalls = U32(SysCfg.MaxPtToMpt) * n;
    am.t.gen.nmbEndPts = U16(SysCfg.MaxMptEndpts * n);
    am.t.gen.nmbRoutes = U16(3 * tsaps);
    am.t.gen.smPst = smAmPst;
    if (AmMiLamCfgReq(&smAmPst, &am) != ROK) {
        SPrint("uniCfgGen: uniCfgAmGen() FAILED\n");
        return RFAILED;
    }
    // The -D options take effect only here, after all layers have been configured.
    if (InitDbgOn)
        setDbgLevels(debugMask);
    return ROK;
}

/* AAL SAP sapId of link for a user entity, one connection; failure is fatal */
static void cfgAalSap(U16 sapId, U8 userEnt, U8 kind, U8 link)
{
    auto rec = aalRec(43, sapId, [&](U8 *r) {
        r[12] = userEnt;
        r[16] = kind;
        r[20] = 2;
        r[21] = U8(smAalPool);
        putU32(r + 36, 1);
        r[40] = link;
    });
    if (aalCfg(rec) != ROK)
        SError(31014, link);
}

// Q.SAAL gets the SAP numbered link, the UME the one at link + n. uniCfgUmeSap and the ATM MIB
// query compute the same second number, so a change here must be made there too.
void uniCfgAalSaps(U8 link, U8)
{
    U8 n = LnkGetNmbLnks();
    uniCfgAalSigSap(link);
    cfgAalSap(U16(link + n), ENT_UM, 1, link);
}

void uniCfgAalSigSap(U8 link) { cfgAalSap(link, ENT_AS, 0, link); }

void uniCfgUmeSap(U8 link, PortRec *p)
{
    U8 n = LnkGetNmbLnks();
    U32 mibType;
    // memcpy because the type is kept inside a byte area at offset 64. Types 0 and 2 pass
    // silently, 1 is logged, and anything higher is reported as an error.
    memcpy(&mibType, p->portDef.sysgroup + 64, 4);
    if (mibType == 1)
        SPrint("uniCfgUmDLSAP: BROVAK Mib type\n");
    else if (mibType > 2) {
        SPrint("uniCfgUmDLSAP: Unknown Mib type\n");
        SError(31066, S32(mibType));
    }
    UmMngmt m{};
    m.ent = ENT_UM;
    m.elmnt = UM_STDLSAP;
    m.elmntInst = link;
    UmCfg c{};
    c.usrSelector = 1;
    c.usrRegion = 2;
    c.usrPool = smAalPool;
    c.aalSelector = 1;
    c.aalEnt = ENT_AAL;
    c.aalRegion = 2;
    c.aalPool = smAalPool;
    c.aalSapId = U16(link + n);
    c.ilmiVpi = 0;
    c.ilmiVci = p->cfg.ilmiVci;
    c.frmParm1 = 1;
    c.frmParm2 = 0;
    // Interface numbers start at 1, so link 0 is interface 1; umSetMIB below must get the same
    // number.
    c.ifIndex = link + 1u;
    // Only the value 1 enables the feature; 0, 2 and the rest leave it off.
    c.addrReg = p->cfg.enableAddressReg == 1;
    c.portDet = p->cfg.enablePortDetect == 1;
    c.snmpRetries = U8(p->cfg.snmpRetries);
    c.snmpRetryTmr = U16(p->cfg.IlmiTmrSNMPRetry);
    c.portDetTmr = U16(p->cfg.IlmiTmrILMIPortDetect);
    memcpy(m.body, &c, sizeof c);
    if (UmMiLumCfgReq(&smUmPst, &m) != ROK)
        SError(31007, link);
    muCfgMuDLSAP(ENT_SM, 0, link, ENT_UM, 0);
    umSetMIB(link + 1u, p->portDef.sysgroup);
}

static AsTmrCfg tmr(U32 v) { return AsTmrCfg{1, 0, U16(v)}; }

// Builds a link's signalling path from the bottom up: the Q.SAAL lower and upper SAPs, then the
// Q.93B data link SAP, then the send hook, and finally bind and enable. The link's AAL SAP must
// exist already, as this function does not create it.
void uniCfgSigSaps(U8 link, PortRec *p)
{
    const sigPortCfg_s &c = p->cfg;
    AsMngmt as;
    asCfg(AS_STAALSAP, link, &as);
    AsAalSapCfg &a = as.t.aalSap;
    a.suId = link;
    a.selector = 1;
    a.ent = ENT_AS;
    a.region = 2;
    a.pool = smAalPool;
    a.link = link;
    a.nmbConn = 1;
    a.variant = sscopVariant(p->uni);
    a.tmrPoll = tmr(c.QSaalTmrPoll);
    a.tmrKeepAlive = tmr(c.QSaalTmrKeepAlive);
    a.tmrNoResp = tmr(c.QSaalTmrNoResponse);
    a.tmrCC = tmr(c.QSaalTmrCC);
    a.tmrIdle = tmr(c.QSaalTmrIdle);
    a.maxCC = c.QSaalMaxCC;
    a.maxPD = c.QSaalMaxPD;
    a.maxStat = c.QSaalMaxSTAMT;
    a.vpi = c.SigVpciNumber;
    a.vci = c.SigVciNumber;
    if (AsMiLasCfgReq(&smAsPst, &as) != ROK)
        SError(31015, link);
    asCfg(AS_STDLSAP, link, &as);
    as.t.dlSap = AsDlSapCfg{1, 2, smAmPool, 0, S16(link), 0};
    if (AsMiLasCfgReq(&smAsPst, &as) != ROK)
        SError(31016, link);
    LnkMrkQsaalCfg(link);

    static const char *const uniTxt[] = {"UNI 3.0", "UNI 3.1", "UNI 4.0"};
    // The range test only protects the text table; uniAmVariant is what rejects an unknown
    // version.
    smPrint("Configure Link: %d to run %s\n", link, uniTxt[p->uni <= 2 ? p->uni : 0]);
    AmMngmt am{};
    am.hdr.msgType = AM_TCFG;
    am.hdr.entity = ENT_AM;
    am.hdr.elmnt = AM_STDLSAP;
    am.hdr.elmntInst = link;
    AmDlSapCfg &d = am.t.dlSap;
    d.uni = uniAmVariant(p->uni);
    d.role = AM_ROLE_USER;
    d.sigVpci = c.SigVpciNumber;
    d.sigVci = c.SigVciNumber;
    d.maxCalls = 0;
    const U32 *t = c.SigTmr;
    // The layer gets ten times the configured value, cut to 16 bits, so 6553 is the largest
    // setting that survives.
    d.tmr.t303 = U16(t[SIGTMR_T303] * 10);
    d.tmr.t308 = U16(t[SIGTMR_T308] * 10);
    d.tmr.t310 = U16(t[SIGTMR_T310] * 10);
    d.tmr.t313 = U16(t[SIGTMR_T313] * 10);
    d.tmr.t322 = U16(t[SIGTMR_T322] * 10);
    d.tmr.t309 = U16(t[SIGTMR_T309] * 10);
    d.tmr.t316 = U16(t[SIGTMR_T316] * 10);
    d.tmr.t398 = U16(t[SIGTMR_T398] * 10);
    d.tmr.t399 = U16(t[SIGTMR_T399] * 10);
    if (AmMiLamCfgReq(&smAmPst, &am) != ROK)
        SError(31012, link);
    /* trace control of the layer (element 0, action 2, subaction 2) */
    AmMngmt ct{};
    ct.hdr.msgType = AM_TCNTRL;
    ct.hdr.entity = ENT_AM;
    ct.cntrl = {AM_ADISIMM, AM_SATRC};
    if (AmMiLamCntrlReq(&smAmPst, &ct) != ROK)
        SError(31012, link);
    /* The link rides on the link's Q.SAAL SAP: bind, enable, establish. */
    if (AmLink *l = amDlSapLink(link)) {
        AmLowerOps low;
        low.ctx = reinterpret_cast<void *>(intptr_t(link));
        low.send = amSend;
        amLinkSetLower(l, &low);
    }
    Pst bp = mkPst(ENT_AS, 2, smAmPool, 1);
    bp.srcEnt = ENT_AM;
    // Passing the link as both ids is what lets the upcalls find the link from suId.
    AsUiAsdBndReq(&bp, link, link);
    // Enabling through uniAmMCntrl also asks Q.SAAL to connect, so no separate connect request is
    // made here.
    uniAmMCntrl(link, AM_SAELMNT, AM_AENA);
    LnkMrkQ93BCfg(link);
    // Reserved call-API SAPs that already exist take over the port's UNI version; those not yet
    // registered are skipped. Link 2 has 7 and 8.
    for (int k = 1; k <= 2; k++)
        if (AmTcb *tc = amGetUpperCb(SpId(3 * link + k)))
            tc->uni = uniAmVariant(p->uni);
}

// With AM_SAELMNT the request addresses the data link SAP of one link, and Q.SAAL follows. With
// another subAction it goes to element 0 and the AAL is left alone.
void uniAmMCntrl(U8 link, U8 subAction, U8 action)
{
    AmMngmt m{};
    m.hdr.msgType = AM_TCNTRL;
    m.hdr.entity = ENT_AM;
    m.hdr.elmnt = subAction == AM_SAELMNT ? AM_STDLSAP : 0;
    m.hdr.elmntInst = subAction == AM_SAELMNT ? link : 0;
    m.cntrl = {action, subAction};
    if (AmMiLamCntrlReq(&smAmPst, &m) != ROK)
        SError(31012, link);
    if (subAction != AM_SAELMNT)
        return;
    /* The signalling AAL follows its user: enabled it is established,
     * disabled or unbound it is released. */
    Pst p = mkPst(ENT_AS, 2, smAmPool, 1);
    p.srcEnt = ENT_AM;
    if (action == AM_AENA) {
        AsUiAsdConReq(&p, link);
    } else if (action == AM_AUBND) {
        AsMngmt c;
        asCfg(AS_STDLSAP, link, &c);
        c.hdr.msgType = AS_TCNTRL;
        c.t.cntrl = {AS_AUBND, 0};
        AsMiLasCntrlReq(&smAsPst, &c);
    } else {
        // Reached by every action other than enable and unbind, so an action added later would
        // release the AAL unless it gets its own branch.
        AsUiAsdDiscReq(&p, link);
    }
}

// The UME counterpart of uniAmMCntrl, without the AAL step: subAction 1 picks the link's SAP,
// others address element 0.
void uniUmMCntrl(U8 link, U8 subAction, U8 action)
{
    UmMngmt m{};
    m.ent = ENT_UM;
    m.elmnt = subAction == 1 ? UM_STDLSAP : 0;
    m.elmntInst = subAction == 1 ? link : 0;
    if (SGetDateTime(&m.dt) != ROK) {
        SPrint("Read system date and time failure\n");
        SError(0, 0);
    }
    UmCntrl c{action, subAction};
    memcpy(m.body, &c, sizeof c);
    if (UmMiLumCntrlReq(&smUmPst, &m) != ROK)
        SError(31012, link);
}

/* Reserved call-API SAPs of a link: Q.93B TSAPs 3L+1 (LAN Emulation) and
 * 3L+2 (Classical IP), bound, entered in the call API's SAP table for their
 * users and given their incoming-call route by BLLI. */
void uniRegApiSaps(U8 link)
{
    PortRec *p = LnkPort(link);
    // Without a port record both users are registered, and the variant below falls back to UNI
    // 3.1.
    U16 type = p ? p->portDef.api_type : 2;
    for (int k = 1; k <= 2; k++) {
        // Type 0 registers LAN Emulation alone, type 1 Classical IP alone, and other values both.
        if ((k == 1 && type == 1) || (k == 2 && type == 0))
            continue;
        SpId id = SpId(3 * link + k);
        AmMngmt m{};
        m.hdr.msgType = AM_TCFG;
        m.hdr.entity = ENT_AM;
        m.hdr.elmnt = AM_STTSAP;
        m.hdr.elmntInst = U16(id);
        m.t.tSap.uni = uniAmVariant(p ? p->uni : 1);
        if (AmMiLamCfgReq(&smAmPst, &m) != ROK)
            SError(31009, id);
        Pst bp = mkPst(ENT_AM, 0, 0, 1);
        bp.srcEnt = 0x33;
        if (AmUiAmtBndReq(&bp, id, id) != ROK) {
            SPrint("uniBndApiSap Failed\n");
            SError(31042, id);
        }
        /* the call API serves the reserved SAP: LAN Emulation user 0, Classical IP user 1 */
        U16 idx = U16(id);
        // An id beyond the table is still configured and bound in the layer but gets no call-API
        // record. An existing record is reused rather than allocated again.
        if (idx < TotalTSaps) {
            TSapRec *r = TSapPtrList[idx] ? TSapPtrList[idx] : AllocTSap(&idx);
            if (r) {
                r->ownerRef = idx;
                r->suId = r->spId = idx;
                r->apiUser = U8(k - 1);
            }
        }
        AmMngmt r{};
        r.hdr.msgType = AM_TCFG;
        r.hdr.entity = ENT_AM;
        r.hdr.elmnt = AM_STROUTE;
        r.t.route.link = link;
        r.t.route.suId = id;
        r.t.route.kind = AM_ROUTE_BLLI;
        r.t.route.blli.pres = 1;
        // The two users get different patterns: LAN Emulation is matched on layer 3 fields with a
        // SNAP OUI, Classical IP on the layer 2 field alone.
        if (k == 1) {
            r.t.route.blli.l3Pres = 1;
            r.t.route.blli.l3 = 11;
            r.t.route.blli.ipiPres = 1;
            r.t.route.blli.ipi = 128;
            r.t.route.blli.snapPres = 1;
            r.t.route.blli.oui[0] = 0x00;
            r.t.route.blli.oui[1] = 0xA0;
            r.t.route.blli.oui[2] = 0x3E;
        } else {
            r.t.route.blli.l2Pres = 1;
            r.t.route.blli.l2 = 12;
        }
        memset(r.t.route.mask, 0xFF, sizeof r.t.route.mask);
        // The error number tells which user failed and whether type 2 was in force: 31057 or 31053
        // for LAN Emulation, 31059 or 31055 for Classical IP.
        if (AmMiLamCfgReq(&smAmPst, &r) != ROK)
            SError(k == 1 ? (type == 2 ? 31057 : 31053) : (type == 2 ? 31059 : 31055), id);
    }
}

// Takes the bits gathered by parseArgs; mask 9 turns on the AAL and Q.93B traces. A clear bit
// leaves its flags as they are, so this cannot switch a trace off.
void setDbgLevels(U16 mask)
{
    if (mask & 1)
        dbM6UiAal = 1;
    if (mask & 2)
        dbUmMiLum = dbSmMiLum = dbUmUiUme = dbUmLiAal = 1, DumpPacket = 1;
    if (mask & 4)
        dbAsUiAsd = dbAsLiAal = dbSmMiLas = dbAsMiLas = 1;
    if (mask & 8)
        dbAmUiAmt = dbAmLiAsd = dbAmMiLam = dbSmMiLam = 1;
    if (mask & 16)
        dbAnLiAmt = 1;
}

// Byte 1 selects the layer and byte 2 switches it, any nonzero value meaning on. The layer is
// compared as a whole and not bit by bit, so 3 is refused instead of meaning layers 1 and 2. The
// caller must supply at least three bytes.
S16 SetSigmonitor(const U8 *pl)
{
    U8 v = pl[1] && pl[2] ? 1 : 0;
    const char *onOff = pl[2] ? "On" : "Off";
    switch (pl[1]) {
    // Layer 0 clears every trace whatever byte 2 says.
    case 0:
        DumpPacket = 0;
        dbAnLiAmt = dbAmMiLam = dbSmMiLam = dbAmUiAmt = dbAmLiAsd = 0;
        dbUmMiLum = dbSmMiLum = dbSmLiUme = dbUmUiUme = dbUmLiAal = 0;
        dbAsUiAsd = dbAsLiAal = dbSmMiLas = dbAsMiLas = dbM6UiAal = 0;
        return ROK;
    case 1:
        smPrint("%s Turn API Debugs %s\n", getTimeStampString(), onOff);
        dbAnLiAmt = v;
        return ROK;
    case 2:
        smPrint("%s Turn Signalling Debugs %s\n", getTimeStampString(), onOff);
        dbAmMiLam = dbSmMiLam = dbAmUiAmt = dbAmLiAsd = v;
        return ROK;
    case 4:
        smPrint("%s Turn ILMI Debugs %s\n", getTimeStampString(), onOff);
        DumpPacket = v;
        dbUmMiLum = dbSmMiLum = dbSmLiUme = dbUmUiUme = dbUmLiAal = v;
        return ROK;
    case 8:
        dbAsUiAsd = dbAsLiAal = dbSmMiLas = dbAsMiLas = v;
        return ROK;
    case 16:
        dbM6UiAal = v;
        return ROK;
    }
    SPrint("SetSigmonitor(): unknown layer\n");
    return SIG_ST_BADPAR;
}
