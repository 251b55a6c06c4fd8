// The daemon's signalling layer: general, DLSAP, TSAP and route
// configuration, controls, status and accounting, the AmUiAmt requests and
// the upcall table. Daemon thread only; no lock.
#include <cstring>
#include <vector>

#include "q93b.h"

namespace
{

S16 nopInd(Pst *, SuId, U32, U32, AmEvnt *, U8, Buffer *) { return 0; }
S16 nopSta(Pst *, SuId, U32, U32, U8, U8, Buffer *) { return 0; }
S16 nopRst(Pst *, SuId, U8, AmEvnt *, U8, Buffer *) { return 0; }
S16 nopMgmt(Pst *, AmMngmt *) { return 0; }
const AmUiPrims kNop = {nopInd, nopInd, nopInd, nopInd, nopSta,  nopInd,  nopInd,
                        nopInd, nopInd, nopInd, nopRst, nopMgmt, nopMgmt, nopMgmt};
// Starts at the no-op table and falls back to it when null is registered, so the upcalls below go
// through gUp without a null test.
const AmUiPrims *gUp = &kNop;

// cfg and link are set together by the DLSAP configuration. The struct has no destructor, so the
// link it owns is freed by amShutdown and not by dropping the entry.
struct DlSap {
    bool cfg = false;
    AmDlSapCfg c{};
    AmLink *link = nullptr;
    U8 state = AM_SAP_UNCFG;
};
struct Route {
    AmRouteCfg r;
};

// The general configuration sizes tsaps, tsapCfg and dlsaps once, and they are not resized until
// amShutdown. That is what keeps the element pointers handed out by tcb() and dls() valid. routes
// does grow, so don't keep pointers into it across a configuration request.
struct AmLayer {
    bool genCfg = false;
    AmGenCfg gen{};
    std::vector<AmTcb> tsaps;
    std::vector<bool> tsapCfg;
    std::vector<DlSap> dlsaps;
    std::vector<Route> routes; // in the order added
} gAm;

// Null for an id that is negative, out of range or not yet configured. The sign is tested before
// the cast, because -1 as size_t would be a huge index.
AmTcb *tcb(SpId id)
{
    if (id < 0 || size_t(id) >= gAm.tsaps.size() || !gAm.tsapCfg[size_t(id)])
        return nullptr;
    return &gAm.tsaps[size_t(id)];
}
DlSap *dls(U16 link) { return link < gAm.dlsaps.size() && gAm.dlsaps[link].cfg ? &gAm.dlsaps[link] : nullptr; }

// Compares under the bits set in mask, with the shorter side padded by zero bytes. Want {0x47}
// against got {0x47, 0x05} fails under mask FF FF, since 0x00 ^ 0x05 is not zero, but matches
// under FF 00. Bytes from the 21st on have no mask and must be equal.
bool maskMatch(const U8 *want, size_t wl, const U8 *got, size_t gl, const U8 *mask)
{
    size_t n = wl > gl ? wl : gl;
    for (size_t i = 0; i < n && i < 20; i++) {
        U8 a = i < wl ? want[i] : 0, b = i < gl ? got[i] : 0;
        if ((a ^ b) & mask[i])
            return false;
    }
    for (size_t i = 20; i < n; i++)
        if ((i < wl ? want[i] : 0) != (i < gl ? got[i] : 0))
            return false;
    return true;
}
bool routeMatch(const AmRouteCfg &r, const AmEvnt &ev)
{
    switch (r.kind) {
    case AM_ROUTE_CDPTY:
        // A route without cdPty.pres skips the numbering plan test, but its address bytes still go
        // through the mask.
        return ev.cdPty.pres && (!r.cdPty.pres || r.cdPty.plan == ev.cdPty.plan) &&
               maskMatch(r.cdPty.addr, r.cdPty.len, ev.cdPty.addr, ev.cdPty.len, r.mask);
    case AM_ROUTE_BLLI: {
        U8 a[32], b[32];
        size_t al = amBlliBytes(r.blli, a, sizeof a);
        // A set-up can carry several BLLI elements; one match among those present is enough.
        for (const AmBlli &g : ev.blli) {
            if (!g.pres)
                continue;
            size_t bl = amBlliBytes(g, b, sizeof b);
            if (maskMatch(a, al, b, bl, r.mask))
                return true;
        }
        return false;
    }
    case AM_ROUTE_BHLI: {
        if (!ev.bhi.pres)
            return false;
        // The type goes in front of the information bytes, so mask[0] governs the type and mask[1]
        // to mask[8] the information.
        U8 a[9] = {r.bhi.type}, b[9] = {ev.bhi.type};
        memcpy(a + 1, r.bhi.info, r.bhi.len > 8 ? 8 : r.bhi.len);
        memcpy(b + 1, ev.bhi.info, ev.bhi.len > 8 ? 8 : ev.bhi.len);
        return maskMatch(a, size_t(1 + r.bhi.len), b, size_t(1 + ev.bhi.len), r.mask);
    }
    }
    return false;
}
// Called party routes first, then BLLI, then BHLI; within a kind the
// latest added route wins. Only bound TSAPs take calls.
AmTcb *routeSetup(U16 link, const AmEvnt &ev)
{
    static const U8 order[] = {AM_ROUTE_CDPTY, AM_ROUTE_BLLI, AM_ROUTE_BHLI};
    // With the kinds in the outer loop, an old called party route beats a newer BLLI route. The
    // inner index counts down from the end to try the newest first, and the test before the
    // decrement copes with an empty list although size_t is unsigned.
    for (U8 kind : order)
        for (size_t i = gAm.routes.size(); i-- > 0;) {
            const AmRouteCfg &r = gAm.routes[i].r;
            if (r.kind != kind || r.link != link)
                continue;
            AmTcb *t = tcb(r.suId);
            // A matching route whose TSAP is not bound doesn't end the search: an older or lower
            // ranked route can still take the call.
            if (t && t->state == AM_SAP_BND && routeMatch(r, ev))
                return t;
        }
    return nullptr;
}

// ---- link upcalls into the kit's primitives ----
U8 lk(AmLink *l) { return U8(amLinkNmb(l)); }
Pst *pstOf(SuId suId)
{
    // One shared placeholder for an unknown SAP, so an upcall gets a valid Pst pointer even when
    // its SAP can't be found.
    static Pst none{};
    AmTcb *t = tcb(suId);
    return t ? &t->pst : &none;
}
// Finds the TSAP for an incoming set-up. With no route the call is refused here with a cause, and
// the upper layer hears nothing of it.
void kConInd(void *, AmLink *l, U32 callId, AmEvnt *ev)
{
    AmTcb *t = routeSetup(lk(l), *ev);
    if (!t) {
        AmEvnt rc;
        amInitEvnt(&rc, AM_RELCMPLT);
        amSetCause(&rc.cause[0], AM_CAUSE_INCOMPAT_DEST);
        amRelReq(l, callId, &rc);
        return;
    }
    // Must come before the upcall: a request made from inside the indication can already lead to
    // code that reads the SAP from the call.
    amCallSetSuId(l, callId, U16(t->suId));
    gUp->conInd(&t->pst, t->suId, 0, callId, ev, lk(l), nullptr);
}
// Each generated upcall reads the SAP from the call record, so the link has to raise it while the
// record still exists.
#define KIND(name, slot)                                                                                               \
    void name(void *, AmLink *l, U32 su, U32 callId, AmEvnt *ev)                                                       \
    {                                                                                                                  \
        SuId s = SuId(amCallSuId(l, callId));                                                                          \
        gUp->slot(pstOf(s), s, su, callId, ev, lk(l), nullptr);                                                        \
    }
KIND(kCnSt, cnStInd)
KIND(kConCfm, conCfm)
KIND(kStaCfm, staCfm)
KIND(kAddInd, addPtyInd)
KIND(kAddCfm, addPtyCfm)
KIND(kAddRej, addPtyRejInd)
KIND(kDrop, dropPtyInd)
#undef KIND
// A release of a refused connect request has no call any more: its SAP
// comes from the request being handed over.
SuId gReqSap = -1;
void kRel(void *, AmLink *l, U32 su, U32 callId, AmEvnt *ev)
{
    // A call id of 0 marks the refused request. gReqSap holds a SAP just while AmUiAmtConReq runs,
    // so this depends on the link reporting the refusal before amConReq returns.
    SuId s = callId ? SuId(amCallSuId(l, callId)) : gReqSap;
    gUp->relInd(pstOf(s), s, su, callId, ev, lk(l), nullptr);
}
void kSta(void *, AmLink *l, U32 su, U32 callId, U8 reason)
{
    SuId s = SuId(amCallSuId(l, callId));
    gUp->staInd(pstOf(s), s, su, callId, reason, lk(l), nullptr);
}
void kRst(void *, AmLink *l, U8 reason, AmEvnt *ev)
{
    // One restart indication per bound TSAP routed on the link is not needed:
    // the call API releases every call of the link from one.
    for (AmTcb &t : gAm.tsaps)
        if (t.state == AM_SAP_BND) {
            gUp->rstInd(&t.pst, t.suId, lk(l), ev, reason, nullptr);
            return;
        }
}

// A call id carries its link's number above the link's own numbering.
constexpr unsigned kIdLinkShift = 24;
// Keeps a link's own call numbers below bit 24. Otherwise they would run into the link number, and
// callLink would look on the wrong link.
static_assert(AM_CALL_ID_MASK >> kIdLinkShift == 0);
// A 32-bit id has 8 bits left above bit 24, which gives links 0 to 255. The U8 link number that
// lk() passes up has the same range.
constexpr size_t kMaxDlSaps = 256;

// Finds the call of a request and checks that it belongs to the SAP.
AmLink *callLink(SpId spId, U32 spInstId)
{
    // The link comes out of the id itself: 0x03000005 >> 24 is 3, so the call is looked up on
    // DLSAP 3. A negative call state means there is no such call.
    AmTcb *t = tcb(spId);
    DlSap *d = dls(U16(spInstId >> kIdLinkShift));
    if (!t || t->state != AM_SAP_BND || !d || !d->link || amCallState(d->link, spInstId) < 0)
        return nullptr;
    // A call owned by another SAP is treated like an unknown one, so one user can't act on the
    // calls of another.
    return amCallSuId(d->link, spInstId) == U16(spId) ? d->link : nullptr;
}

} // namespace

// The table is kept by pointer and not copied, so it must stay alive for as long as it is
// registered.
void amRegUiPrims(const AmUiPrims *p) { gUp = p ? p : &kNop; }

S16 amActvInit(Ent, Inst, Region, Reason)
{
    // Drops the links and configuration of a previous run, which also lets the general
    // configuration be accepted again.
    amShutdown();
    /* again after every global restart: the runtime has freed its timers */
    SRegTmr(ENTAM, 0, 1, amTmrTick);
    return ROK;
}

// The links go first, as resetting gAm would lose the last pointers to them. Slots that were never
// configured pass a null link. The registered upcall table is left in place.
void amShutdown(void)
{
    for (DlSap &d : gAm.dlsaps)
        amLinkDestroy(d.link);
    gAm = AmLayer{};
}

S16 amTmrTick(void)
{
    for (DlSap &d : gAm.dlsaps)
        if (d.link)
            amLinkTick(d.link);
    return ROK;
}

// The link stays owned by this layer; the pointer is dead after amShutdown.
AmLink *amDlSapLink(U16 dlSap)
{
    DlSap *d = dls(dlSap);
    return d ? d->link : nullptr;
}

static S16 refuse(AmMngmt *m, U16 reason)
{
    m->cfm.status = 1;
    m->cfm.reason = reason;
    return RFAILED;
}

S16 AmMiLamCfgReq(Pst *, AmMngmt *m)
{
    // Without a message there is nowhere to put a reason, so the return value is all the caller
    // gets.
    if (!m)
        return RFAILED;
    m->cfm = {};
    switch (m->hdr.elmnt) {
    case AM_STGEN: {
        const AmGenCfg &g = m->t.gen;
        // Zero DLSAPs must not get through: the default for maxCalls further down divides by that
        // count.
        if (!g.nmbTSaps || !g.nmbDlSaps || g.nmbDlSaps > kMaxDlSaps)
            return refuse(m, AM_LCM_BAD_PAR);
        if (gAm.genCfg)
            return refuse(m, AM_LCM_BAD_ELMNT); // once per start
        gAm.genCfg = true;
        gAm.gen = g;
        gAm.tsaps.assign(g.nmbTSaps, AmTcb{});
        gAm.tsapCfg.assign(g.nmbTSaps, false);
        gAm.dlsaps.assign(g.nmbDlSaps, DlSap{});
        return ROK;
    }
    case AM_STTSAP: {
        if (!gAm.genCfg)
            return refuse(m, AM_LCM_NO_GEN);
        U16 i = m->hdr.elmntInst;
        if (i >= gAm.tsaps.size())
            return refuse(m, AM_LCM_BAD_INST);
        U8 uni = m->t.tSap.uni;
        if (uni != AM_UNI30 && uni != AM_UNI31 && uni != AM_UNI40)
            return refuse(m, AM_LCM_BAD_PAR);
        // The first configuration sets both ids to the index. A later one changes just the
        // variant, so a bound TSAP keeps its binding, user id and return address.
        if (!gAm.tsapCfg[i])
            gAm.tsaps[i] = AmTcb{SpId(i), SuId(i), AM_SAP_CFG, uni, {}};
        gAm.tsaps[i].uni = uni;
        gAm.tsapCfg[i] = true;
        return ROK;
    }
    case AM_STDLSAP: {
        if (!gAm.genCfg)
            return refuse(m, AM_LCM_NO_GEN);
        U16 i = m->hdr.elmntInst;
        if (i >= gAm.dlsaps.size())
            return refuse(m, AM_LCM_BAD_INST);
        const AmDlSapCfg &c = m->t.dlSap;
        if (c.uni != AM_UNI30 && c.uni != AM_UNI31 && c.uni != AM_UNI40)
            return refuse(m, AM_LCM_BAD_PAR);
        if (c.role > AM_ROLE_NETWORK)
            return refuse(m, AM_LCM_BAD_PAR);
        DlSap &d = gAm.dlsaps[i];
        if (d.link) { // reconfiguration: variant and timers
            amLinkSetUni(d.link, c.uni);
            d.c = c;
            return ROK;
        }
        AmLinkCfg lc;
        lc.role = AmRole(c.role);
        lc.uni = c.uni;
        lc.linkNmb = i;
        // Link 3 gets the base 0x03000000, which callLink later shifts back down to 3.
        lc.callIdBase = U32(i) << kIdLinkShift;
        // An explicit limit wins; otherwise the general call count is shared out evenly. 100 calls
        // over 8 DLSAPs give 12 each, while 5 over 8 would give 0 and is raised to 1.
        lc.maxCalls =
            c.maxCalls ? c.maxCalls : (gAm.gen.nmbCalls / gAm.gen.nmbDlSaps ? gAm.gen.nmbCalls / gAm.gen.nmbDlSaps : 1);
        lc.maxParties = gAm.gen.nmbEndPts ? gAm.gen.nmbEndPts : 64;
        lc.tmr = c.tmr;
        AmUpOps up;
        up.conInd = kConInd;
        up.cnStInd = kCnSt;
        up.conCfm = kConCfm;
        up.relInd = kRel;
        up.staInd = kSta;
        up.staCfm = kStaCfm;
        up.addPtyInd = kAddInd;
        up.addPtyCfm = kAddCfm;
        up.addPtyRejInd = kAddRej;
        up.dropPtyInd = kDrop;
        up.rstInd = kRst;
        d.link = amLinkCreate(&lc, &up, nullptr);
        amLinkDisable(d.link, AM_CAUSE_TEMP_FAIL); // until enabled
        d.c = c;
        // Set after the link has been created, since dls() hands out the entry from here on and
        // its callers use d->link.
        d.cfg = true;
        d.state = AM_SAP_CFG;
        return ROK;
    }
    case AM_STROUTE: {
        if (!gAm.genCfg)
            return refuse(m, AM_LCM_NO_GEN);
        const AmRouteCfg &r = m->t.route;
        // The TSAP must already be configured, but the DLSAP need only be in range, so routes may
        // be added before their link is.
        if (r.kind > AM_ROUTE_CDPTY || !tcb(r.suId) || r.link >= gAm.dlsaps.size())
            return refuse(m, AM_LCM_BAD_PAR);
        // The mask covers 20 address bytes, and a longer address could not be matched under it.
        if (r.kind == AM_ROUTE_CDPTY && r.cdPty.len > 20)
            return refuse(m, AM_LCM_BAD_PAR);
        // routeMatch builds type and information in a 9-byte buffer, which leaves room for 8
        // information bytes.
        if (r.kind == AM_ROUTE_BHLI && r.bhi.len > 8)
            return refuse(m, AM_LCM_BAD_PAR);
        // A limit of 0 in the general configuration means no limit on routes.
        if (gAm.gen.nmbRoutes && gAm.routes.size() >= gAm.gen.nmbRoutes)
            return refuse(m, AM_LCM_NO_ROOM);
        gAm.routes.push_back({r});
        return ROK;
    }
    }
    return refuse(m, AM_LCM_BAD_ELMNT);
}

S16 AmMiLamCntrlReq(Pst *, AmMngmt *m)
{
    if (!m)
        return RFAILED;
    m->cfm = {};
    if (!gAm.genCfg)
        return refuse(m, AM_LCM_NO_GEN);
    if (m->cntrl.subAction != AM_SAELMNT)
        return ROK; // trace switches: nothing to keep
    DlSap *d = dls(m->hdr.elmntInst);
    if (m->hdr.elmnt != AM_STDLSAP || !d)
        return refuse(m, AM_LCM_BAD_INST);
    switch (m->cntrl.action) {
    case AM_AENA:
        amLinkEnable(d->link);
        // Records what management asked for, not whether signalling works. The status request
        // reports amLinkUp separately for that.
        d->state = AM_SAP_UP;
        return ROK;
    case AM_ADISIMM:
        amLinkDisable(d->link, AM_CAUSE_TEMP_FAIL);
        d->state = AM_SAP_DISABLED;
        return ROK;
    case AM_AUBND:
        // Unbinding goes further than disabling: the lower layer is detached and the AAL is
        // reported down as well. The link object and its configuration stay, so the SAP returns to
        // configured.
        amLinkDisable(d->link, AM_CAUSE_TEMP_FAIL);
        amLinkSetLower(d->link, nullptr);
        amLinkSaalDown(d->link);
        d->state = AM_SAP_CFG;
        return ROK;
    }
    return refuse(m, AM_LCM_BAD_PAR);
}

S16 AmMiLamStaReq(Pst *pst, AmMngmt *m)
{
    if (!m)
        return RFAILED;
    m->cfm = {};
    // The request message is turned into its own answer and handed up in place, so the caller's
    // copy changes even when the request is refused.
    m->hdr.msgType = AM_TSTA;
    switch (m->hdr.elmnt) {
    case AM_STTSAP: {
        AmTcb *t = tcb(SpId(m->hdr.elmntInst));
        if (!t)
            return refuse(m, AM_LCM_BAD_INST);
        m->t.sta = {t->state, 0, 0};
        break;
    }
    case AM_STDLSAP: {
        DlSap *d = dls(m->hdr.elmntInst);
        if (!d)
            return refuse(m, AM_LCM_BAD_INST);
        m->t.sta = {d->state, U8(amLinkUp(d->link)), U16(amLinkCallCount(d->link))};
        break;
    }
    case AM_STSID:
        m->t.sysId = {1, 0, 0, 0, "q93b"};
        break;
    default:
        return refuse(m, AM_LCM_BAD_ELMNT);
    }
    // With no return address from the caller, the answer goes to the management address of the
    // general configuration.
    gUp->staCfmMgmt(pst ? pst : &gAm.gen.smPst, m);
    return ROK;
}

S16 AmMiLamAcntReq(Pst *pst, AmMngmt *m)
{
    if (!m)
        return RFAILED;
    m->cfm = {};
    DlSap *d = dls(m->hdr.elmntInst);
    if (!d)
        return refuse(m, AM_LCM_BAD_INST);
    // The caller names the call by VPI and VCI, and both stay in the message as the rest is filled
    // in. An id of 0 means no call uses that connection.
    U32 id = amCallFindVc(d->link, m->t.acnt.vpi, m->t.acnt.vci);
    AmCallAcnt a;
    if (!id || amCallAcnt(d->link, id, &a) != 0)
        return refuse(m, AM_LCM_BAD_PAR);
    m->hdr.msgType = AM_TACNT;
    m->t.acnt.ticks = a.ticks;
    m->t.acnt.srcLen = a.srcLen;
    memcpy(m->t.acnt.src, a.src, sizeof a.src);
    m->t.acnt.dstLen = a.dstLen;
    memcpy(m->t.acnt.dst, a.dst, sizeof a.dst);
    gUp->acntInd(pst ? pst : &gAm.gen.smPst, m);
    return ROK;
}

S16 AmUiAmtBndReq(Pst *pst, SuId suId, SpId spId)
{
    AmTcb *t = tcb(spId);
    if (!t)
        return RFAILED;
    t->suId = suId;
    if (pst) { // answers go back to the binder
        t->pst = *pst;
        // The request's Pst names the binder as source. A bind from entity 5 to entity 9 is stored
        // as 9 to 5, ready for upcalls. A bind without a Pst keeps whatever address was stored
        // before.
        std::swap(t->pst.srcEnt, t->pst.dstEnt);
        std::swap(t->pst.srcInst, t->pst.dstInst);
        std::swap(t->pst.srcProcId, t->pst.dstProcId);
    }
    t->state = AM_SAP_BND;
    return ROK;
}

S16 AmUiAmtUbndReq(Pst *, SpId spId, Reason)
{
    AmTcb *t = tcb(spId);
    if (!t)
        return RFAILED;
    // Changed before the calls are cleared, so neither a route nor a request can use the SAP while
    // they end. The loop visits every link because the calls of one SAP may be spread over
    // several.
    t->state = AM_SAP_CFG;
    // Calls of the SAP end without further indications.
    for (DlSap &d : gAm.dlsaps)
        if (d.link)
            amLinkClearSap(d.link, U16(spId), AM_CAUSE_TEMP_FAIL);
    return ROK;
}

AmTcb *amGetUpperCb(SpId spId) { return tcb(spId); }

S16 AmUiAmtConReq(Pst *, SpId spId, U32 suInstId, AmEvnt *setup, U8 link, Buffer *mBuf)
{
    // The buffer is not used further on, so it is released up front and no exit can leak it.
    if (mBuf)
        SPutMsg(mBuf);
    AmTcb *t = tcb(spId);
    DlSap *d = dls(link);
    // Set before amConReq, since a refusal comes up through kRel during that call with call id 0.
    // It is reset on both ways out, so a later release can't pick up a stale SAP.
    gReqSap = spId;
    if (!t || t->state != AM_SAP_BND || !d) {
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        amSetCause(&rel.cause[0], AM_CAUSE_TEMP_FAIL);
        // The upper layer learns of this refusal twice: by a release indication with its own
        // instance and call id 0, and by the return value.
        gUp->relInd(t ? &t->pst : pstOf(-1), spId, suInstId, 0, &rel, link, nullptr);
        gReqSap = -1;
        return RFAILED;
    }
    U32 callId = 0;
    int rc = amConReq(d->link, suInstId, setup, &callId);
    // Stores the id that callLink compares with the spId of later requests; without it the user's
    // own requests on this call would be turned down.
    if (rc == 0)
        amCallSetSuId(d->link, callId, U16(spId));
    gReqSap = -1;
    return rc == 0 ? ROK : RFAILED;
}

// fn is pasted in as an expression and evaluated just when callLink has found the link, so it may
// use l freely. suInstId is cast to void because most of the requests don't need it.
#define REQ(name, fn)                                                                                                  \
    S16 name(Pst *, SpId spId, U32 suInstId, U32 spInstId, AmEvnt *ev, Buffer *mBuf)                                   \
    {                                                                                                                  \
        if (mBuf)                                                                                                      \
            SPutMsg(mBuf);                                                                                             \
        (void)suInstId;                                                                                                \
        AmLink *l = callLink(spId, spInstId);                                                                          \
        return l && fn == 0 ? ROK : RFAILED;                                                                           \
    }
// The response passes suInstId on, since an incoming call was indicated with instance 0 and the
// user names its own here.
REQ(AmUiAmtConRsp, amConRsp(l, spInstId, suInstId, ev))
REQ(AmUiAmtRelReq, amRelReq(l, spInstId, ev))
REQ(AmUiAmtAddPtyReq, amAddPtyReq(l, spInstId, ev))
REQ(AmUiAmtAddPtyRsp, amAddPtyRsp(l, spInstId, ev))
REQ(AmUiAmtAddPtyRejReq, amAddPtyRejReq(l, spInstId, ev))
REQ(AmUiAmtDropPtyReq, amDropPtyReq(l, spInstId, ev))
#undef REQ
