/*
 * Generic API user: the module's SAP and route binds and its call and party
 * commands (codes 32-47), and the generic indications (38, 39, 49-52) back
 * to the module. Daemon thread only; no lock.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

// Translates between the module's messages and the call core for the generic user. Commands arrive
// through the table that APIRegCmds registers, indications from the core through the callback
// block that APIInitialize registers. Both meet in the application instance: its handle is the
// spId shown to the module and the user instance given to the core, userId is the module's
// reference and apiInst the core's. An instance lives from APIConnReq or APIConInd until a
// release, a failed setup or the module's drop of the last party frees it.
static U16 lnkSap[MAX_LINKS]; /* the generic SAP each link remembers */

// Lays the message over the buffer without copying, so a length check has to come before any field
// is read, and changes made through it alter the caller's buffer.
static ApiMsg *hdrOf(U8 *body) { return reinterpret_cast<ApiMsg *>(body); }

/* a release indication carrying only the cause */
static void relInd(U32 suId, U32 spId, U32 sapUser, U8 link, U16 vci, U16 vpi, const ApiCause &c, bool withConId)
{
    // Refused setups pass spId 0, because the module was never given a handle; it has to recognise
    // the call by suId.
    ApiMsg m = {};
    m.cmd = API_REL_IND;
    m.suId = suId;
    m.spId = spId;
    m.sapId = sapUser;
    m.link = link;
    m.vci = vci;
    m.vpi = vpi;
    if (withConId)
        m.u.rel.conId = {1, U8(vpi), vci};
    m.u.rel.cause = c;
    if (ApiWrtMsg(sizeof m, DRV_APICMD, &m) != ROK)
        SPrint("APIConnReq: ATMCONRELIND WrtMsg failed\n");
}

static U32 sapUserOf(U16 sap)
{
    // The index must be below TotalTSaps, as GetSap raises an error beyond it. An unbound SAP
    // gives 0.
    TSapRec *s = GetSap(sap);
    return s ? s->ownerRef : 0;
}

/* ---- commands ---- */
S16 APISapMgmnt(U8 *body, U32 len)
{
    if (len < sizeof(SapMgmnt))
        return 1;
    // This copy is also the reply, so fields not set below return as the module sent them.
    SapMgmnt m;
    memcpy(&m, body, sizeof m);
    // A number outside the table falls back to link 0, which keeps the lnkSap accesses in range.
    U8 link = m.adapter30 < MAX_LINKS ? m.adapter30 : 0;
    if (m.action == 0) {
        U32 uni = LnkGetUni(link);
        U8 flavour = uni == 0 ? AM_UNI30 : uni == 1 ? AM_UNI31 : uni == 2 ? AM_UNI40 : 0xFF;
        if (flavour == 0xFF)
            SError(31007, U16(uni));
        // The numbers follow the order in which ApiRegMsgCmds initialises the users; the generic
        // block has to be the third one registered to be user 2.
        U8 user = m.drv_type == API_DRV_LANE      ? 0
                  : m.drv_type == API_DRV_CLIP    ? 1
                  : m.drv_type == API_DRV_GENERIC ? 2
                                                  : 0xFF;
        if (user == 0xFF) {
            SPrint("SapMgmnt: Unknown driver type\n");
            SError(31065, m.drv_type);
        }
        // 0 asks AllocTSap for the first free user slot. It stays 0 if there is none, and the
        // reply then carries status 3 with sap_id 0.
        U16 id = 0;
        TSapRec *r = nullptr;
        bool reused = false;
        // A generic bind repeated on a link that still remembers its SAP keeps the slot: it is
        // configured again, but neither allocated nor bound a second time. A lnkSap entry of 0
        // stands for no SAP.
        if (m.drv_type == API_DRV_GENERIC && lnkSap[link] >= FrstUsrSapIndx && lnkSap[link] < TotalTSaps &&
            TSapPtrList[lnkSap[link]]) {
            id = lnkSap[link];
            r = TSapPtrList[id];
            reused = true;
        } else {
            r = AllocTSap(&id);
        }
        if (!r) {
            m.status = 3;
            ApiTrace("SapMgmnt, No resources\n");
        } else {
            AmMngmt c{};
            c.hdr.msgType = AM_TCFG;
            c.hdr.entity = ENTAM;
            c.hdr.elmnt = AM_STTSAP;
            c.hdr.elmntInst = id;
            c.t.tSap.uni = flavour;
            AmMiLamCfgReq(&anLiPst, &c);
            if (!reused) {
                Pst bp = anLiPst;
                AmUiAmtBndReq(&bp, SuId(id), SpId(id));
                if (m.drv_type == API_DRV_GENERIC)
                    lnkSap[link] = id;
            }
            // Replaces the 65535 of a fresh record, which lets GetSap accept the slot. sapUserOf
            // later hands this value back as the sapId of the indications.
            r->ownerRef = m.adapter24;
            r->suId = r->spId = id;
            r->apiUser = user;
            m.status = 0;
        }
        m.zero8 = 0;
        m.zero12 = id;
        m.sap_id = id;
        if (ApiWrtMsg(sizeof m, DRV_APICMD, &m) != ROK)
            ApiTrace("SapMgmnt: Rsp WrtMsg failed\n");
        return 0;
    }
    if (m.action == 1) {
        validSapSpId(m.sap_id, m.sap_id);
        U16 id = U16(m.zero8 & 0xFFFF);
        AmUiAmtUbndReq(&anLiPst, SpId(id), 0);
        FreeTSap(id);
        // Forgetting the slot keeps a later generic bind from taking up an index that may belong
        // to another user by then.
        for (auto &s : lnkSap)
            if (s == id)
                s = 0;
        m.status = 0;
        if (ApiWrtMsg(sizeof m, DRV_APICMD, &m) != ROK)
            SPrint("APISapMgmnt: Rsp WrtMsg failed\n");
    }
    return 0;
}

// Configures one route to a SAP, with b31 as the answer: 0 for done, 1 for a descriptor that is
// missing or cannot be converted, 2 when the layer refuses. Only b30 0, adding, is carried out;
// other values are raised through SError.
S16 APISapRoutMgmnt(U8 *body, U32 len)
{
    if (len < sizeof(SapRoutMgmnt))
        return 1;
    SapRoutMgmnt m;
    memcpy(&m, body, sizeof m);
    if (m.b30 == 1) {
        SPrint("SapRoutMgmnt: DELETE TBD\n");
        SError(31048, 0);
    }
    if (m.b30 != 0) {
        SPrint("SapRoutMgmnt: action \n");
        SError(31097, m.b30);
    }
    ApiCause c = {};
    AmMngmt r{};
    r.hdr.msgType = AM_TCFG;
    r.hdr.entity = ENTAM;
    r.hdr.elmnt = AM_STROUTE;
    r.t.route.link = body[16];
    r.t.route.suId = SuId(m.sap_id);
    memcpy(r.t.route.mask, m.zero60, 20);
    m.b31 = 0;
    bool cfg = true;
    // kind80 decides how the same addr_rec bytes are read. The presence mark is tested before any
    // conversion, and a nonzero result from a converter means the descriptor is invalid.
    switch (m.kind80) {
    case 0: {
        ApiBlli b;
        memcpy(&b, m.addr_rec, sizeof b);
        r.t.route.kind = AM_ROUTE_BLLI;
        if (!b.flags) {
            ApiTrace("SapRoutMgmnt: NO BLLI Descritor\n");
            m.b31 = 1;
        } else if (apiBlliToUniBlli(&r.t.route.blli, &b, &c)) {
            ApiTrace("SapRoutMgmnt: Invalid BLLI Descritor\n");
            m.b31 = 1;
        }
        break;
    }
    case 1: {
        ApiBhi b;
        memcpy(&b, m.addr_rec, sizeof b);
        r.t.route.kind = AM_ROUTE_BHLI;
        if (!b.pres) {
            ApiTrace("SapRoutMgmnt: NO BHLI Descritor\n");
            m.b31 = 1;
        } else if (apiBhiToUniBhi(&r.t.route.bhi, &b, &c)) {
            ApiTrace("SapRoutMgmnt: Invalid BHI Descritor\n");
            m.b31 = 1;
        }
        break;
    }
    case 2: {
        ApiPtyAddr a;
        memcpy(&a, m.addr_rec, sizeof a);
        r.t.route.kind = AM_ROUTE_CDPTY;
        if (!a.flags) {
            ApiTrace("SapRoutMgmnt: NO Called Pty Descritor\n");
            m.b31 = 1;
        } else {
            apiCdPtyToSigCdPty(&r.t.route.cdPty, &a);
        }
        break;
    }
    default:
        cfg = false;
    }
    if (cfg && m.b31 == 0 && AmMiLamCfgReq(&anLiPst, &r) != ROK) {
        ApiTrace(m.kind80 == 0   ? "SapRoutMgmnt: Config of BLLI failed\n"
                 : m.kind80 == 1 ? "SapRoutMgmnt: Config of BHI failed\n"
                                 : "SapRoutMgmnt: Config of CdPtyNmb failed\n");
        m.b31 = 2;
    }
    if (ApiWrtMsg(sizeof m, DRV_APICMD, &m) != ROK)
        SPrint("SapRoutMgmnt: Rsp WrtMsg failed\n");
    return 0;
}

// Sets up a call for the module. An unbound SAP (cause 41), a shortage of elements (47) and a
// refusal by the core (its own cause) are each answered with a release indication that bears the
// module's suId.
S16 APIConnReq(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    // The length is tested first, so cmd is compared only in a full message; the log shows all
    // ones when fewer than 4 bytes came.
    if (len < API_CONREQ_MSG_SIZE || m->cmd != API_CONN_REQ) {
        ApiPrint("APIConnReq, Invalid Msg Id: 0x%x\n", len >= 4 ? m->cmd : ~0u);
        return 1;
    }
    U16 sap = U16(m->sapId);
    ApiCause c = {};
    // The range is checked before GetSap, which raises an error for an index past the table
    // instead of returning null.
    if (sap >= TotalTSaps || !GetSap(sap)) {
        /* the module's SAP is not bound (again) yet: refused as AtmConSetup refuses an undefined SAP */
        SPrint("APIConnReq: Undefined SAP, call refused\n");
        CodeErrCause(&c, 41, 0, nullptr);
        relInd(m->suId, 0, 0, m->link, 0, 0, c, false);
        return 1;
    }
    ApiConReq *b = &m->u.conReq;
    if (!(b->trfc.flagsA | b->trfc.flagsB) || !b->bbc.flags || !(b->cdPty.flags & 1) || !(b->cgPty.flags & 1) ||
        !b->qos.flags) {
        SPrint("APIConnReq, Missing required IE\n");
        SError(20, 1);
    }
    ApplInstElem *a = ApplGetInstElem();
    // Left null when there was no element either, so the single test below covers both shortages.
    ApplEndPt *ep = a ? AllocApplEndPt(&a->ep) : nullptr;
    if (!ep) {
        /* answered, never left pending: a release with cause 47 */
        SPrint(a ? "APIConnReq, No Endpt resources\n" : "APIConnReq, No API application resources\n");
        if (a)
            ApplFreeInstElem(a);
        CodeErrCause(&c, 47, 0, nullptr);
        relInd(m->suId, 0, sapUserOf(sap), m->link, 0, 0, c, false);
        return 1;
    }
    a->link = m->link;
    // kernInst lets fndSuInstId find the call when the module releases it without knowing the
    // handle.
    a->userId = a->kernInst = m->suId;
    a->sapId = sap;
    a->state = APPL_OWN;
    a->cgPty = b->cgPty;
    a->fpcr = b->trfc.fpcr01;
    ep->userRef = m->suId;
    // Bit 0 of upcc marks a point-to-multipoint call. Its first party is endpoint 0, and the
    // backward peak rate becomes 0, since such a connection carries cells only from the root to
    // the leaves. b points into the message itself, so AtmConSetup is given these changes.
    if (b->bbc.upcc & 1) {
        b->endPt = {1, 0, 0};
        a->mpt = 1;
        ep->endPt = 0;
        b->trfc.bpcr01 = 0;
        ApiTrace("APIConnReq, MPT ROOT setup on link: %d\n", m->link);
    }
    ep->state = EP_SETUP_SENT;
    U32 api = 0;
    // The handle goes in as the user instance, by which APIConCfmInd finds this element again; api
    // comes back as the core's identifier.
    S16 rc = AtmConSetup(a->handle, sap, b, m->link, &api, &c);
    if (rc == 0) {
        a->apiInst = api;
        return 0;
    }
    if (dbAnLiAmt) {
        char t[160];
        snprintf(t, sizeof t, "APIConnReq: AtmConSetup failed: %s, snd ATMCONRELIND to drvr\n", getReasonStr(c.value));
        SPrint(t);
    }
    ep->state = EP_DROP_SENT;
    // Has to precede the freeing of the element, from which it takes userId.
    relInd(a->userId, 0, sapUserOf(sap), m->link, 0, 0, c, false);
    ApplFreeInstElem(a);
    return 1;
}

S16 APIConnRel(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    if (len < API_REL_MSG_SIZE || m->cmd != API_CONN_REL) {
        ApiPrint("APIConnRel, Invalid Msg Id: 0x%x\n", len >= 4 ? m->cmd : ~0u);
        return 1;
    }
    if (!(m->u.rel.cause.flags & 1))
        SError(20, 3);
    ApplInstElem *a = ApplRelInst(m->suId, m->spId, m->link, "APIConnRel: ATMCONRELINCMPLT failed: su: 0x%x\n",
                                  "APIConnRel: Invalid spInstId:  0x%x\n", true);
    if (!a)
        return 1;
    // Turns away an element without a call in the core, whether it is not in use (all ones) or has
    // no identifier yet (0).
    if (getApiSpInstId(a) == 0xFFFFFFFFu || !a->apiInst) {
        ApiPrint("APIConnRel: invalid SpInstId: 0x%x\n", m->spId);
        return 1;
    }
    ApiTrace("APIConnRel: link: %d, vci: %d\n", a->link, a->vci);
    if (AtmConRelease(a->apiInst, a->userId, a->link, &m->u.rel) != 0) {
        SPrint("APIConnRel: AtmConRelease failed\n");
        SError(20, 2);
    }
    ApplFreeInstElem(a);
    return 0;
}

S16 APIAddPty(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    if (len < API_ADDPTY_MSG_SIZE || m->cmd != API_ADD_PTY) {
        ApiPrint("APIAddPty, Invalid Msg Id: 0x%x\n", len >= 4 ? m->cmd : ~0u);
        return 1;
    }
    ApplInstElem *a =
        ApplLiveInst(m->spId, "APIAddPty: Invalid spInstId:  0x%x\n", "APIAddPty: invalid SpInstId: 0x%x\n");
    if (!a)
        return 1;
    ApiAddPty *b = &m->u.addPty;
    if (!b->endPt.pres)
        SError(20, 4);
    // Entered before the core is asked, with suId as userRef, so that a later confirmation or drop
    // of this endpoint is reported under the party's own reference.
    ApplEndPt *ep = AllocApplEndPt(&a->ep);
    if (!ep) {
        SPrint("APIAddPty: No EndPt resources\n");
        return 1;
    }
    ep->endPt = b->endPt.val;
    ep->userRef = m->suId;
    ep->state = EP_SETUP_SENT;
    // A party that comes without a calling address takes the one APIConnReq stored from the setup.
    if (!(b->cgPty.flags & 1))
        b->cgPty = a->cgPty;
    ApiTrace("APIAddPty: vci: %d, endpt: 0x%x\n", a->vci, b->endPt.val);
    ApiCause c = {};
    if (AtmAddPty(a->apiInst, m->suId, a->link, b, &c) != 0) {
        SPrint("APIAddPty: AtmAddPty failed\n");
        // Only this party is withdrawn; the call and its other parties stay. The drop sent to the
        // module names it by suId and endpoint value, with the core's cause, or 47 if the core
        // gave none.
        FreeApplEndPt(&a->ep, ep);
        /* the party is refused, not left pending */
        ApiMsg r = {};
        r.cmd = API_DRP_PTY;
        r.suId = m->suId;
        r.spId = a->handle;
        r.sapId = sapUserOf(a->sapId);
        r.link = a->link;
        r.u.drpPty.endPt = {1, 0, b->endPt.val};
        r.u.drpPty.cause = c.flags ? c : ApiCause{5, 47, 0, 0, {}};
        ApiWrtMsg(sizeof r, DRV_APICMD, &r);
        return 1;
    }
    return 0;
}

S16 APIConRsp(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    if (len < API_CONRSP_MSG_SIZE || m->cmd != API_CON_RSP) {
        ApiPrint("APIConRsp, Invalid Msg Id: 0x%x\n", len >= 4 ? m->cmd : ~0u);
        return 1;
    }
    ApplInstElem *a =
        ApplLiveInst(m->spId, "APIConRsp: Invalid spInstId:  0x%x\n", "APIConRsp: invalid SpInstId: 0x%x\n");
    if (!a)
        return 1;
    // APIConInd announced the call with suId 0; the module's reference becomes known here and is
    // kept for later indications.
    a->userId = a->kernInst = m->suId;
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (ep) {
        ep->userRef = m->suId;
        ep->state = EP_ACTIVE;
    } else {
        ApiTrace("APIConRsp: could not find endpt on vci: %d\n", a->vci);
    }
    ApiTrace("APIConRsp: for link: %d, vci: %d\n", a->link, a->vci);
    ApiConRsp *b = &m->u.conRsp;
    // Only a multipoint call carries an endpoint in the answer. The middle 1 marks the side that
    // did not set the call up, against the 0 in APIConnReq; ApiErrRel makes the same distinction.
    if (a->mpt && ep)
        b->endPt = {1, 1, ep->endPt};
    else
        b->endPt = ApiEndPt{};
    ApiCause c = {};
    if (AtmConRsp(a->apiInst, m->suId, a->link, b, &c) != 0) {
        SPrint("APIConRsp: AtmConRsp failed\n");
        ApiRel r = {};
        // The core's own cause is preferred, with 31 when it gave none. The core and then the
        // module are told before the element is freed, as both calls read from it.
        CodeErrCause(&r.cause, c.flags ? c.value : 31, 0, nullptr);
        AtmConRelease(a->apiInst, 0, a->link, &r);
        relInd(a->userId, a->handle, sapUserOf(a->sapId), a->link, a->vci, a->vpi, r.cause, true);
        ApplFreeInstElem(a);
        return 1;
    }
    return 0;
}

S16 APIAddRsp(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    if (len < API_ADDRSP_MSG_SIZE)
        return 1;
    ApplInstElem *a = ApplInst(m->spId);
    if (!a) {
        ApiPrint("APIAddRsp: Invalid spInstId:  0x%x\n", m->spId);
        return 1;
    }
    ApiEndPt *r = &m->u.addPtyAck.endPt;
    if (!r->pres)
        SError(31095, 0);
    ApplEndPt *ep = FndApplEndPt(&a->ep, r->val);
    if (!ep) {
        ApiTrace("APIAddRsp: FndApplEndPt failed for: 0x%x, assumed dropped\n", r->val);
        return 1;
    }
    ep->state = EP_ACTIVE;
    // partyInd and ApiErrRel report a later drop of this party under the reference stored here.
    ep->userRef = m->suId;
    ApiCause c = {};
    if (AtmAddRsp(a->apiInst, m->suId, a->link, r, &c) != 0) {
        SPrint("APIAddRsp: AtmAddRsp failed\n");
        return 1;
    }
    return 0;
}

S16 APIDrpPty(U8 *body, U32 len)
{
    ApiMsg *m = hdrOf(body);
    if (len < API_DRPPTY_MSG_SIZE)
        return 1;
    ApplInstElem *a = ApplInst(m->spId);
    if (!a) {
        ApiPrint("APIDrpPty: Invalid spInstId:  0x%x\n", m->spId);
        return 1;
    }
    ApiDrpPty *d = &m->u.drpPty;
    if (!d->endPt.pres)
        SError(31096, 0);
    ApplEndPt *ep = FndApplEndPt(&a->ep, d->endPt.val);
    if (!ep) {
        ApiPrint("APIDrpPty: FndApplEndPt failed for: 0x%x, assumed dropped\n", d->endPt.val);
        return 1;
    }
    ApiTrace("APIDrpPty: vci: %d, endpt: 0x%x\n", a->vci, d->endPt.val);
    ApiCause c = {};
    // Taken before the core is called. With two parties it is false and one entry remains, so the
    // call lives on; with one it is true and the whole instance goes. If the core refuses, neither
    // entry nor instance is freed.
    bool last = a->ep.count < 2;
    if (AtmDropPty(a->apiInst, m->suId, a->link, d, &c) != 0) {
        SPrint("APIDrpPty: AtmDropPty failed\n");
        return 1;
    }
    FreeApplEndPt(&a->ep, ep);
    if (last || a->ep.count == 0)
        ApplFreeInstElem(a);
    return 0;
}

static S16 APIStaReq(U8 *, U32)
{
    SPrint("APIStaReq: Not Support in Driver TEST\n");
    return 0;
}

// Fills the command slots that have no handler: it logs the header and reports success. The length
// check comes first because the fields printed lie in that header.
static S16 APINullMsgFunc(U8 *body, U32 len)
{
    if (len < API_HDR_SIZE)
        return 0;
    ApiMsg *m = hdrOf(body);
    SPrint("APINullMsgFunc: called\n");
    ApiPrint(" cmd: 0x%x\n", m->cmd);
    ApiPrint(" spId: 0x%x\n", m->spId);
    ApiPrint(" suId: 0x%x\n", m->suId);
    ApiPrint(" sapId: 0x%x\n", m->sapId);
    return 0;
}

/* ---- indications ---- */
static S16 writeInd(ApiMsg &m) { return ApiWrtMsg(sizeof m, DRV_APICMD, &m); }

// Announces an incoming call to the module. If elements run out (cause 47) or the write fails
// (41), the core is told to release the call and 1 is returned.
static S16 APIConInd(U16 sap, U32, U32 api, U8 link, ApiConReq *b)
{
    ApiCause c = {};
    ApplInstElem *a = ApplGetInstElem();
    if (!a) {
        ApiTrace("APIConInd, No API application resources\n");
        CodeErrCause(&c, 47, 0, nullptr);
        ApiRel r = {};
        r.cause = c;
        AtmConRelease(api, 0, link, &r);
        return 1;
    }
    ApplIncoming(a, api, link, sap, b);
    a->mpt = b->bbc.upcc & 1;
    ApplEndPt *ep = AllocApplEndPt(&a->ep);
    // Declared ahead of the goto, because C++ does not allow a jump past an initialised local into
    // its scope.
    ApiMsg m = {};
    if (!ep) {
        ApiTrace("APIConInd: AllocApplEndPt() failed\n");
        CodeErrCause(&c, 47, 0, nullptr);
        goto reject;
    }
    ep->endPt = 0;
    ep->state = EP_SETUP_RCVD;
    m.cmd = API_CON_IND;
    m.suId = 0;
    m.spId = a->handle;
    m.sapId = sapUserOf(sap);
    m.link = link;
    m.u.conReq = *b;
    ApiTrace(a->mpt ? "APIConInd: lnkNmb: %d, vci: %d (MPT)\n" : "APIConInd: lnkNmb: %d, vci: %d \n", link, a->vci);
    if (writeInd(m) == ROK)
        return 0;
    SPrint("APIConInd: WrtMsg failed\n");
    ApiTrace("APIConInd: driver WrtMsg() failed, reject call\n");
    CodeErrCause(&c, 41, 0, nullptr);
reject:
    // Takes any party entry with it. The release below needs only api and link, which are
    // parameters, so the element may go first.
    ApplFreeInstElem(a);
    ApiRel r = {};
    r.cause = c;
    AtmConRelease(api, 0, link, &r);
    return 1;
}

// Gives up a call or one of its parties after a failure. A call that is not multipoint, or has
// fewer than two parties, is released whole; with three parties and endpoint 2 failing, only that
// one is dropped and two remain. The element may be freed here, so the caller must not use it
// afterwards.
static void ApiErrRel(const ApiCause &c, U16 endPt, ApplInstElem *a)
{
    if (!a->mpt || a->ep.count < 2) {
        ApplEndPt *ep = FrstApplEndPt(&a->ep);
        if (ep)
            ep->state = EP_DROPPED;
        relInd(a->userId, a->handle, sapUserOf(a->sapId), a->link, a->vci, a->vpi, c, true);
        ApiRel r = {};
        r.cause = c;
        if (AtmConRelease(a->apiInst, 0, a->link, &r) != 0)
            SPrint("ApiErrRel: AtmConRelease failed\n");
        ApplFreeInstElem(a);
        return;
    }
    ApplEndPt *ep = FndApplEndPt(&a->ep, endPt);
    if (!ep) {
        ApiTrace("ApiErrRel: FndApplEndPt() failed for endpt: 0x%x, Ignoring\n", endPt);
        return;
    }
    ep->state = EP_DROP_SENT;
    ApiMsg m = {};
    m.cmd = API_DRP_PTY;
    m.suId = ep->userRef;
    m.spId = a->handle;
    m.sapId = sapUserOf(a->sapId);
    m.link = a->link;
    m.u.drpPty.cause = c;
    m.u.drpPty.endPt = {1, U8((a->state & APPL_OWN) ? 0 : 1), endPt};
    writeInd(m);
    ApiDrpPty d = m.u.drpPty;
    ApiCause x = {};
    // The side that set the call up drops a party; the other side rejects it.
    if (a->state & APPL_OWN)
        AtmDropPty(a->apiInst, 0, a->link, &d, &x);
    else
        AtmMptRej(a->apiInst, 0, a->link, &d, &x);
    FreeApplEndPt(&a->ep, ep);
    if (a->ep.count == 0)
        ApplFreeInstElem(a);
}

static S16 APIConCfmInd(U32 userInst, U32, U8, ApiConCfm *b)
{
    ApplInstElem *a = ApplConfirmed(userInst, b, "APIConCfmInd", "");
    if (!a)
        return 1;
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (ep) {
        ep->state = EP_ACTIVE;
        ep->endPt = 0;
    } else {
        SPrint("APIConCfm: FrstApplEndPt() failed\n");
    }
    ApiMsg m = {};
    m.cmd = API_CON_CFM;
    m.suId = a->userId;
    m.spId = a->handle;
    m.sapId = sapUserOf(a->sapId);
    m.link = a->link;
    m.u.conCfm = *b;
    // Without this message the module would not know that the call is up, so the call is released
    // with cause 31. The failure is dealt with here, and 0 is returned.
    if (writeInd(m) != ROK) {
        SPrint("APIConCfmInd: WrtMsg failed, Releasing\n");
        ApiCause c = {};
        CodeErrCause(&c, 31, 0, nullptr);
        ApiErrRel(c, 0, a);
    }
    return 0;
}

static S16 APIRelInd(U32 userInst, U32 api, U8, ApiRel *b)
{
    ApplInstElem *a = ApplInst(userInst);
    if (!a)
        a = ApplFndInst(api); /* an incoming call: found by the core's identifier */
    if (!a) {
        ApiTrace("APIRelInd: unknown apiSpId: 0x%x\n", userInst);
        return 1;
    }
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (ep)
        ep->state = EP_DROPPED;
    ApiMsg m = {};
    m.cmd = API_REL_IND;
    m.suId = a->userId;
    m.spId = a->handle;
    m.sapId = sapUserOf(a->sapId);
    m.link = a->link;
    m.vci = a->vci;
    m.vpi = a->vpi;
    m.u.rel = *b;
    m.u.rel.conId = {1, a->vpi, a->vci};
    S16 rc = writeInd(m) == ROK ? 0 : 2;
    if (rc)
        SPrint("APIRelInd: WrtMsg failed\n");
    // The element goes even when the module could not be told; the 2 returned then only reports
    // the failed write.
    ApplFreeInstElem(a);
    return rc;
}

// Announces a further party on a call found by the core's identifier. The party has no userRef
// until APIAddRsp supplies one, so the message carries the call's own userId.
static S16 APIAddInd(U32, U32 api, U8, ApiAddPty *b)
{
    ApplInstElem *a = ApplFndInst(api);
    if (!a) {
        ApiPrint("APIAddInd: unknown apiSpId: 0x%x\n", api);
        return 1;
    }
    ApiCause c = {};
    ApplEndPt *ep = AllocApplEndPt(&a->ep);
    if (ep) {
        ep->endPt = b->endPt.val;
        ep->state = EP_SETUP_RCVD;
        ApiMsg m = {};
        m.cmd = API_ADD_IND;
        m.suId = a->userId;
        m.spId = a->handle;
        m.sapId = sapUserOf(a->sapId);
        m.link = a->link;
        m.vci = a->vci;
        m.vpi = a->vpi;
        m.u.addPty = *b;
        if (writeInd(m) == ROK)
            return 0;
        SPrint("APIConInd: WrtMsg failed\n");
        CodeErrCause(&c, 41, 0, nullptr);
        // Withdrawn before the core is told to reject the party; the call and its other parties
        // stay.
        FreeApplEndPt(&a->ep, ep);
    } else {
        SPrint("APIConInd, No Endpt resources\n");
        CodeErrCause(&c, 47, 0, nullptr);
    }
    ApiDrpPty d = {};
    d.endPt = b->endPt;
    d.cause = c;
    ApiCause x = {};
    AtmMptRej(api, 0, a->link, &d, &x);
    return 1;
}

static S16 APIAddCfm(U32 userInst, U32, U8, ApiAddPtyAck *b)
{
    ApplInstElem *a = ApplInst(userInst);
    if (!a) {
        ApiPrint("APIAddCfm: unknown apiSpId: 0x%x\n", userInst);
        return 1;
    }
    ApplEndPt *ep = FndApplEndPt(&a->ep, b->endPt.val);
    ApiCause c = {};
    // Prepared once for both failures below: an endpoint unknown here, and a confirmation that did
    // not reach the module.
    CodeErrCause(&c, 31, 0, nullptr);
    if (!ep) {
        ApiTrace("APIAddCfm: FndApplEndPt failed for: 0x%x, dropping\n", b->endPt.val);
        ApiErrRel(c, b->endPt.val, a);
        return 1;
    }
    ep->state = EP_ACTIVE;
    ApiMsg m = {};
    m.cmd = API_ADD_RSP;
    m.suId = ep->userRef;
    m.spId = a->handle;
    m.sapId = sapUserOf(a->sapId);
    m.link = a->link;
    m.u.addPtyAck = *b;
    if (writeInd(m) != ROK) {
        SPrint("APIAddCfm: WrtMsg failed, Dropping\n");
        ApiErrRel(c, b->endPt.val, a);
    }
    return 0;
}

// Shared by drops and rejections, which differ in the state set on the entry and in the log texts.
// The party leaves the list even if the write fails, but the instance stays, even with no party
// left.
static S16 partyInd(U32 userInst, U32 api, ApiDrpPty *b, bool reject)
{
    ApplInstElem *a = ApplInst(userInst);
    if (!a)
        a = ApplFndInst(api);
    if (!a) {
        ApiPrint(reject ? "APIRejPtyInd: unknown apiSpId: 0x%x\n" : "APIDrpPtyInd: unknown apiSpId: 0x%x\n", api);
        return 1;
    }
    ApplEndPt *ep = FndApplEndPt(&a->ep, b->endPt.val);
    // A party already gone is no error, for instance when the module has dropped it itself, so 0
    // is returned.
    if (!ep) {
        ApiTrace(reject ? "APIRejPtyInd: No Lst match on endpt: 0x%x\n"
                        : "APIDrpPtyInd: No match on endpt: 0x%x, ignore\n",
                 b->endPt.val);
        return 0;
    }
    ep->state = reject ? EP_DROP_SENT : EP_DROPPED;
    ApiMsg m = {};
    m.cmd = API_DRP_PTY;
    m.suId = ep->userRef;
    m.spId = a->handle;
    m.sapId = sapUserOf(a->sapId);
    m.link = a->link;
    m.u.drpPty = *b;
    if (writeInd(m) != ROK)
        SPrint("APIRelInd: WrtMsg failed\n");
    FreeApplEndPt(&a->ep, ep);
    return 0;
}
static S16 APIDrpPtyInd(U32 u, U32 api, U8, ApiDrpPty *b) { return partyInd(u, api, b, false); }
static S16 APIRejPtyInd(U32 u, U32 api, U8, ApiDrpPty *b) { return partyInd(u, api, b, true); }

// The entries are positional and must keep the member order of ApiCallBackBlk. The block is static
// because AtmSigIndReg keeps only its address.
static const ApiCallBackBlk apiCallBacks = {APIConInd, APIConCfmInd, APIRelInd,   APIAddInd,
                                            APIAddCfm, APIDrpPtyInd, APIRejPtyInd};

S16 APIInitialize(void)
{
    S16 rc = AtmSigIndReg(&apiCallBacks);
    if (rc) {
        ApiPrint("main(): AtmSigIndReg() failed: %d\n", rc);
        SError(31045, 0);
    }
    // AtmSigApiInit has built a new, empty SAP table by now, so slots remembered from before must
    // not be reused.
    for (auto &s : lnkSap)
        s = 0;
    return 0;
}

S16 APIRegCmds(void)
{
    // Slot i serves command code 32 + i: APISapRoutMgmnt in slot 8 answers code 40, and the filler
    // takes 41 to 47.
    ApiCmdFn blk[16] = {};
    blk[0] = APISapMgmnt;
    blk[1] = APIConnReq;
    blk[2] = APIConnRel;
    blk[3] = APIAddPty;
    blk[4] = APIConRsp;
    blk[5] = APIStaReq;
    blk[6] = APIAddRsp;
    blk[7] = APIDrpPty;
    blk[8] = APISapRoutMgmnt;
    for (int i = 9; i < 16; i++)
        blk[i] = APINullMsgFunc;
    return RegMsgFunc(blk);
}

// The initialisers run in the order of the user numbers in APISapMgmnt, with the generic user last
// as number 2, because AtmSigIndReg deals out its slots in sequence. The command tables follow in
// the same order; RegMsgFunc is handed no starting code, so that order should be kept too.
S16 ApiRegMsgCmds(void)
{
    LaneInitialize();
    IP1577Initialize();
    APIInitialize();
    LaneRegCmds();
    IP1577RegCmds();
    APIRegCmds();
    return 0;
}
