/*
 * LAN Emulation API user: the LAN Emulation command block (codes 0-15) on the
 * reserved SAP link x 3 + 1 and its 68-byte indications (2, 4, 6); also the
 * LaneApiMsg helpers the Classical IP user shares. Daemon thread only; no lock.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

/* ---- LaneApiMsg helpers ---- */
U16 laneRd16(const void *m, unsigned off)
{
    // Copied with memcpy because a field may sit at an offset that does not suit its type; the
    // value stays in the host's byte order.
    U16 v;
    memcpy(&v, static_cast<const U8 *>(m) + off, 2);
    return v;
}
U32 laneRd32(const void *m, unsigned off)
{
    U32 v;
    memcpy(&v, static_cast<const U8 *>(m) + off, 4);
    return v;
}
void laneWr16(void *m, unsigned off, U16 v) { memcpy(static_cast<U8 *>(m) + off, &v, 2); }
void laneWr32(void *m, unsigned off, U32 v) { memcpy(static_cast<U8 *>(m) + off, &v, 4); }
S16 laneWrtMsg(const LaneApiMsg &m) { return ApiWrtMsg(sizeof m, DRV_APICMD, &m); }

// Builds a release indication for the driver. Fields are placed by byte offset on top of a zeroed
// block, and link is widened from 8 to 16 bits on the way. The result is that of the write, ROK on
// success.
S16 laneRelInd(U32 code, U32 suInst, U32 spInst, U8 link, U16 vci, U32 cause, U32 endPt, U16 own)
{
    LaneApiMsg m = {};
    m.eventId = code;
    m.suInstId = suInst;
    m.spInstId = spInst;
    laneWr16(&m, LANE_OFF_LINK, link);
    laneWr16(&m, LANE_OFF_VCI, vci);
    laneWr32(&m, LANE_OFF_CAUSE, cause);
    laneWr32(&m, LANE_OFF_ENDPT, endPt);
    laneWr16(&m, LANE_OFF_OWNCALL, own);
    return laneWrtMsg(m);
}

U16 laneOwnMark(const ApplInstElem *a) { return (a->state & APPL_OWN) ? 1 : 0; }

// Delivers a release that came while the driver had not yet answered the call. The cause is the
// one LANERelInd saved, and suInst is passed in from the late answer. The record is freed even
// when the write fails, which is reported as 2, so the caller must not use it again.
S16 laneDelayedRel(ApplInstElem *a, U32 code, U32 suInst, U32 endPt, const char *failed)
{
    S16 rc = 0;
    if (laneRelInd(code, suInst, a->handle, a->link, a->vci, a->savedCause, endPt, laneOwnMark(a)) != ROK) {
        SPrint(failed);
        rc = 2;
    }
    ApplFreeInstElem(a);
    return rc;
}

// Used when the API refuses the driver's answer. A cause without flags was not filled in and
// becomes 31; with flags set, 47 goes through as 47. Network and driver are both told from the
// record, so the free comes last and the caller's pointer is dead afterwards.
void laneRspRefused(ApplInstElem *a, U32 code, U32 suInst, const ApiCause &c, U32 endPt)
{
    ApiRel r = {};
    CodeErrCause(&r.cause, c.flags ? c.value : 31, 0, nullptr);
    AtmConRelease(a->apiInst, 0, a->link, &r);
    laneRelInd(code, suInst, a->handle, a->link, a->vci, r.cause.value, endPt, laneOwnMark(a));
    ApplFreeInstElem(a);
}

/* a 20-octet address from the driver: plan 2, type 0; a group address only on UNI 4.0 */
void laneDrvAddr(ApiPtyAddr *r, const U8 *addr, U8 link)
{
    *r = ApiPtyAddr{};
    StrAddrToApiAddr(addr, r, 20, LnkGetUni(link));
}

/* refuse an offered call towards the network: cause record {5, value, 0}, diagnostic only with cause 31 */
void laneRejectCall(U32 api, U8 link, U8 cause, U8 diag)
{
    ApiRel r = {};
    CodeErrCause(&r.cause, cause, cause == 31 && diag ? 1 : 0, &diag);
    AtmConRelease(api, 0, link, &r);
}

// A cell is 53 octets, or 424 bits. The product is taken in 64 bits because above 10129639 cells
// per second it no longer fits in 32. A rate of 353207 gives 149759768 bits per second, so 149759;
// the fraction is cut off.
U32 laneRateKbps(U32 cps) { return U32(uint64_t(cps) * 424 / 1000); }

/* A driver request of code `id`, copied out; a short or other message ends the daemon (error `err`). */
void laneReadReq(const U8 *body, U32 len, U32 id, const char *fn, Seq err, LaneApiMsg *m)
{
    // The length is tested before the id is read. The log reads the id again only when 4 octets
    // are there and shows 0xFFFFFFFF for anything shorter. The copy at the end depends on SError
    // not returning.
    if (len < LANE_MSG_SIZE || laneRd32(body, 0) != id) {
        char t[200];
        snprintf(t, sizeof t, "%s, Invalid Msg Id: 0x%x\n", fn, len >= 4 ? laneRd32(body, 0) : 0xFFFFFFFFu);
        SPrint(t);
        SError(err, 0);
    }
    memcpy(m, body, sizeof *m);
}

/* An instance with its first endpoint for a call the driver places; null
 * (nothing held, the shortage logged) when the records are exhausted. */
ApplInstElem *laneNewCall(const char *fn, ApplEndPt **ep)
{
    ApplInstElem *a = ApplGetInstElem();
    *ep = a ? AllocApplEndPt(&a->ep) : nullptr;
    if (*ep)
        return a;
    char t[200];
    snprintf(t, sizeof t, a ? "%s, No Endpt resources\n" : "%s, No LAN Emul resources\n", fn);
    SPrint(t);
    if (a)
        ApplFreeInstElem(a);
    return nullptr;
}

/* Best effort at the link's cell rate both ways (kept as the call's rate),
 * QoS class 3 and the bearer of a LAN call. */
void laneBestEffort(ApiConReq *b, ApplInstElem *a, U8 link)
{
    U32 rate = LnkGetCellRate(link);
    // LANEConInd takes a flagsA of 9 as the mark of best effort and refuses other values, so the
    // two places have to agree.
    b->trfc.flagsA = 9;
    b->trfc.flagsB = 0x0C;
    b->trfc.fpcr01 = b->trfc.bpcr01 = rate;
    a->fpcr = rate;
    b->qos = {3, 0, 0, 0};
    b->bbc = {7, 0x10, 0x80, 0x80, 0};
}

/* The release the driver hears when the network refused its setup. */
void laneSetupFailed(U32 code, U32 suInst, U8 link, U32 cause, U32 endPt, const char *fn)
{
    // Works from plain values, as LANEConnReq has already freed its record by then. spInstId and
    // the vci stay 0, and the own-call mark is a fixed 1 because this answers setups the driver
    // asked for.
    LaneApiMsg r = {};
    r.eventId = code;
    r.suInstId = suInst;
    laneWr16(&r, LANE_OFF_LINK, link);
    laneWr32(&r, LANE_OFF_CAUSE, cause);
    laneWr32(&r, LANE_OFF_ENDPT, endPt);
    laneWr16(&r, LANE_OFF_OWNCALL, 1);
    if (laneWrtMsg(r) != ROK) {
        char t[200];
        snprintf(t, sizeof t, "%s: ATMCONRELIND WrtMsg failed\n", fn);
        SPrint(t);
    }
}

const char *lanePidName(U16 pid)
{
    // Callers use a null result as the test for an unknown PID: 1 to 5 have names, 0 and anything
    // from 6 up do not.
    static const char *const n[] = {nullptr,          "PID_LE_CONTROL", "PID_DATA_DIRECT_8023", "PID_DATA_DIRECT_8025",
                                    "PID_MCAST_8023", "PID_MCAST_8025"};
    return pid < 6 ? n[pid] : nullptr;
}

// Link 0 gives SAP 1, link 1 gives 4, link 2 gives 7.
static U16 laneSap(U8 link) { return U16(link * 3 + 1); }
// Bit 0x80 of the PID word marks a multipoint call and is no part of the PID: 0x84 is PID 4,
// multipoint. It has to be removed before the PID is sent to the network or compared with the one
// in a confirm.
static bool mptWord(U16 w) { return w & 0x80; }
// A release of a multipoint call names all its endpoints; for a plain call it names endpoint 0,
// the number its single party has.
static U32 laneEndAll(const ApplInstElem *a) { return mptWord(a->pidWord) ? LANE_ENDPT_ALL : 0; }

static void laneAal(ApiAal *aal, U16 frmSz) { *aal = ApiAal{0x0F, 0, 0, 1, frmSz, frmSz}; }
static void laneBlli(ApiBlli *b, U16 pidWord)
{
    *b = ApiBlli{};
    b->flags = BLLI_LANE_FLAGS;
    b->l3 = 0x0B;
    b->ipi = 0x80;
    b->oui = LANEM_OUI;
    b->pid = U16(pidWord & ~0x80);
}

/* ---- commands ---- */
static S16 LANEConnReq(U8 *body, U32 len)
{
    // Books a record and first endpoint, builds the setup and hands it to AtmConSetup. A result of
    // 0 means only that the setup was accepted for sending: the driver gets its answer later
    // through LANEConCfmInd or LANERelInd. A failed setup is answered from here with a release
    // indication, after the record is freed.
    LaneApiMsg m;
    laneReadReq(body, len, LANE_CONN_REQ, "LANEConnReq", 31100, &m);
    U8 link = U8(laneRd16(&m, LANE_OFF_LINK));
    U16 frmSz = laneRd16(&m, LANE_OFF_FRMSZ), pidWord = laneRd16(&m, LANE_OFF_PID);
    ApplEndPt *ep;
    ApplInstElem *a = laneNewCall("LANEConnReq", &ep);
    if (!a) {
        /* exhausted records end no daemon: the driver hears a release with cause 47 */
        laneRelInd(LANE_REL_IND, m.suInstId, 0, link, 0, 47, mptWord(pidWord) ? LANE_ENDPT_ALL : 0, 1);
        return 1;
    }
    U16 sap = laneSap(link);
    a->userId = a->kernInst = m.suInstId;
    a->link = link;
    a->sapId = sap;
    a->state = APPL_OWN;
    a->frmSz = frmSz;
    a->pidWord = pidWord;
    // The party keeps the driver instance it was asked for with, so that later indications for one
    // leaf can carry that leaf's own id. The first party is endpoint 0.
    ep->userRef = m.suInstId;
    ep->endPt = 0;
    ApiConReq b = {};
    laneAal(&b.aal, frmSz);
    laneBestEffort(&b, a, link);
    laneBlli(&b.blli, pidWord);
    laneDrvAddr(&b.cgPty, body + LANE_OFF_OWNADDR, link);
    // Kept because LANEAddPty uses the same calling address for later parties and reads none from
    // the driver.
    a->cgPty = b.cgPty;
    laneDrvAddr(&b.cdPty, body + LANE_OFF_CDADDR, link);
    if (mptWord(pidWord)) {
        // Has to follow laneBestEffort, which fills the whole bearer and both rates. The low bit
        // of 0x81 marks multipoint, and the backward rate becomes 0 because leaves send nothing to
        // the root.
        b.bbc.upcc = 0x81;
        b.endPt = {1, 0, 0};
        b.trfc.bpcr01 = 0;
        a->mpt = 1;
        ApiTrace("LANEConnReq, MPT ROOT setup on link: %d\n", link);
    }
    ep->state = EP_SETUP_SENT;
    ApiCause c = {};
    U32 api = 0;
    // The record's handle goes along as the user instance and comes back as userInst in the
    // callbacks, where the record is found from it. Record and endpoint are filled first because a
    // callback may run inside this request.
    if (AtmConSetup(a->handle, sap, &b, link, &api, &c) == 0) {
        a->apiInst = api;
        return 0;
    }
    ApiTrace("LANEConnReq: AtmConSetup failed: %s, snd ATMCONRELIND to drvr\n", getReasonStr(c.value));
    ep->state = EP_DROP_SENT;
    U32 endAll = laneEndAll(a);
    ApplFreeInstElem(a);
    laneSetupFailed(LANE_REL_IND, m.suInstId, link, c.value, endAll, "LANEConnReq");
    return 1;
}

static S16 LANEConnRel(U8 *body, U32 len)
{
    if (len < LANE_MSG_SIZE)
        return 1;
    LaneApiMsg m;
    memcpy(&m, body, sizeof m);
    U16 cause = laneRd16(&m, LANE_OFF_CAUSE);
    // A cause value has 7 bits, so 127 is the largest; 200, for example, becomes 31. The test runs
    // on the 16-bit field, before the cast to U8 could turn 300 into 44.
    if (cause > 127) {
        ApiPrint("LANEConnRel: bad cause: %d, use 31\n", cause);
        cause = 31;
    }
    U32 ref = laneRd32(&m, LANE_OFF_ENDPT);
    ApplInstElem *a = ApplRelInst(m.suInstId, m.spInstId, U8(laneRd16(&m, LANE_OFF_LINK)),
                                  "LANEConnRel: ATMCONRELINCMPLT failed: su: 0x%x\n",
                                  "LANEConnRel: Invalid spInstId: 0x%x, Ignoring\n", false);
    if (!a)
        return 1;
    // The network ended this call before the driver answered, and now the driver gives it up too,
    // so nobody is left to tell and the record is simply freed.
    if (a->state & APPL_DLY_REL) {
        ApiPrint("LANEConnRel Delayed Rel: link: %d, vci: %d\n", a->link, a->vci);
        ApplFreeInstElem(a);
        return 0;
    }
    if (!a->apiInst) {
        ApiPrint("LANEConnRel: invalid SpInstId: 0x%x\n", m.spInstId);
        return 1;
    }
    ApiTrace("LANEConnRel: link: %d, vci: %d, %s\n", a->link, a->vci, getReasonStr(U8(cause)));
    // Releases the whole call when it is not multipoint, when fewer than two parties are left or
    // when the driver names all endpoints. With three parties and ref 5 the code goes past this
    // block and drops endpoint 5 alone; with one party left and a matching ref the call goes as a
    // whole.
    if (!a->mpt || a->ep.count < 2 || ref == LANE_ENDPT_ALL) {
        if (ref != LANE_ENDPT_ALL && a->ep.count) {
            ApplEndPt *ep = FndApplEndPt(&a->ep, U16(ref));
            if (!ep) {
                ApiPrint("LANEConnRel: FndApplEndPt() failed for endpt: 0x%x, Ignoring\n", ref);
                return 1;
            }
            ep->state = EP_DROP_SENT;
        }
        ApiRel r = {};
        CodeErrCause(&r.cause, U8(cause), 0, nullptr);
        if (AtmConRelease(a->apiInst, a->userId, a->link, &r) != 0)
            SPrint("LANEConnRel: AtmConRelease failed\n");
        ApplFreeInstElem(a);
        return 0;
    }
    ApplEndPt *ep = FndApplEndPt(&a->ep, U16(ref));
    if (!ep) {
        ApiPrint("LANEConnRel: FndApplEndPt() failed for endpt: 0x%x, Ignoring\n", ref);
        return 1;
    }
    // The old state is read before it is overwritten, since it decides the request: a party
    // offered but not answered is rejected, one that we asked for or that is active is dropped.
    U16 st = ep->state;
    ep->state = EP_DROP_SENT;
    ApiDrpPty d = {};
    CodeErrCause(&d.cause, U8(cause), 0, nullptr);
    d.endPt = {1, U8((a->state & APPL_OWN) ? 0 : 1), U16(ref)};
    ApiCause x = {};
    if (st == EP_SETUP_RCVD) {
        if (AtmMptRej(a->apiInst, ep->userRef, a->link, &d, &x) != 0)
            SPrint("LANEConnRel: AtmMptRej failed\n");
    } else if (st == EP_SETUP_SENT || st == EP_ACTIVE) {
        if (AtmDropPty(a->apiInst, ep->userRef, a->link, &d, &x) != 0)
            SPrint("LANEConnRel: AtmDropPty failed\n");
    } else {
        SPrint("LANEConnRel: Default EP state\n");
    }
    FreeApplEndPt(&a->ep, ep);
    return 0;
}

static S16 LANEAddPty(U8 *body, U32 len)
{
    if (len < LANE_MSG_SIZE)
        return 1;
    LaneApiMsg m;
    memcpy(&m, body, sizeof m);
    ApplInstElem *a =
        ApplLiveInst(m.spInstId, "LANEAddPty: Invalid spInstId:  0x%x\n", "LANEAddPty: invalid SpInstId: 0x%x\n");
    if (!a)
        return 1;
    ApplEndPt *ep = AllocApplEndPt(&a->ep);
    if (!ep) {
        SPrint("LANEAddPty: No EndPt resources\n");
        return 1;
    }
    // The driver picks the endpoint number. It is stored with the endpoint and sent in the
    // request, so that LANEAddCfm and lanePartyInd can find the party by it.
    U16 ref = U16(laneRd32(&m, LANE_OFF_ADD_ENDPT));
    ep->endPt = ref;
    ep->userRef = m.suInstId;
    ep->state = EP_SETUP_SENT;
    ApiAddPty b = {};
    // All parties of a multipoint call share one connection, so the new one gets the frame size
    // and PID of the first setup.
    laneAal(&b.aal, a->frmSz);
    laneBlli(&b.blli, a->pidWord);
    b.endPt = {1, 0, ref};
    laneDrvAddr(&b.cdPty, body + LANE_OFF_ADD_CDADDR, a->link);
    b.cgPty = a->cgPty;
    ApiTrace("LANEAddPty: vci: %d, endpt: 0x%x, endptCnt: %d\n", a->vci, ref, a->ep.count);
    ApiCause c = {};
    if (AtmAddPty(a->apiInst, m.suInstId, a->link, &b, &c) != 0) {
        /* the network or the layer refused the party: it is answered, not fatal */
        SPrint("LANEAddPty: AtmAddPty failed\n");
        FreeApplEndPt(&a->ep, ep);
        laneRelInd(LANE_REL_IND, m.suInstId, a->handle, a->link, a->vci, c.flags ? c.value : 47, ref, laneOwnMark(a));
        return 1;
    }
    return 0;
}

static S16 LANEConRsp(U8 *body, U32 len)
{
    // The driver's acceptance of an offered call or party. If the network gave up in the meantime,
    // the saved release is delivered to the driver and no answer is sent.
    if (len < LANE_MSG_SIZE)
        return 1;
    LaneApiMsg m;
    memcpy(&m, body, sizeof m);
    ApplInstElem *a = ApplInst(m.spInstId);
    if (!a) {
        ApiPrint("LANEConRsp: Invalid spInstId:  0x%x\n", m.spInstId);
        return 1;
    }
    if (a->state & APPL_DLY_REL) {
        ApiTrace("LANEConRsp: Delayed Release: link: %d, vci: %d\n", a->link, a->vci);
        return laneDelayedRel(a, LANE_REL_IND, m.suInstId, laneEndAll(a), "LANEConRsp: Delayed Rel WrtMsg failed\n");
    }
    if (!a->apiInst) {
        ApiPrint("LANEConRsp: invalid SpInstId: 0x%x\n", m.spInstId);
        return 1;
    }
    U16 ref = U16(laneRd32(&m, LANE_OFF_ADD_ENDPT));
    // Replaces APPL_WAIT_USER, so from here on LANERelInd passes a release straight to the driver
    // instead of holding it back.
    a->userId = a->kernInst = m.suInstId;
    ApplEndPt *ep = a->mpt ? FndApplEndPt(&a->ep, ref) : FrstApplEndPt(&a->ep);
    if (ep) {
        ep->userRef = m.suInstId;
        ep->state = EP_ACTIVE;
    } else {
        ApiPrint("LANEConRsp: could not find endpt: 0x%x on vci: %d\n", ref, a->vci);
    }
    ApiTrace("LANEConRsp: for link: %d, vci: %d\n", a->link, a->vci);
    ApiCause c = {};
    S16 rc;
    // A second or later party of a multipoint call is answered with AtmAddRsp, everything else
    // with AtmConRsp. PID word 0x84 with two endpoints takes the add response; with one endpoint,
    // or with PID word 0x04, it is the call response.
    bool call = a->ep.count < 2 || !mptWord(a->pidWord);
    if (call) {
        ApiConRsp b = {};
        if (a->mpt) {
            b.endPt = {1, 1, ref};
        } else {
            laneAal(&b.aal, a->frmSz);
            laneBlli(&b.blli, a->pidWord);
        }
        rc = AtmConRsp(a->apiInst, m.suInstId, a->link, &b, &c);
    } else {
        ApiEndPt e = {1, 1, ref};
        rc = AtmAddRsp(a->apiInst, m.suInstId, a->link, &e, &c);
    }
    if (rc != 0) {
        SPrint(call ? "LANEConRsp: AtmConRsp failed\n" : "LANEConRsp: AtmAddRsp failed\n");
        laneRspRefused(a, LANE_REL_IND, m.suInstId, c, laneEndAll(a));
        return 1;
    }
    return 0;
}

static S16 LANEStaReq(U8 *, U32)
{
    SPrint("LANEStaReq: Not Support in Driver TEST\n");
    return 0;
}

static S16 LANENullMsgFunc(U8 *body, U32 len)
{
    if (len < 12)
        return 0;
    SPrint("LANENullMsgFunc: called\n");
    ApiPrint(" eventId: 0x%x\n", laneRd32(body, 0));
    ApiPrint(" suInstId: 0x%x\n", laneRd32(body, 4));
    ApiPrint(" spInstId: 0x%x\n", laneRd32(body, 8));
    return 0;
}

/* ---- indications ---- */
static bool laneSnap(const ApiBlli &b) { return (b.flags & BLLI_LANE_FLAGS) == BLLI_LANE_FLAGS; }

static S16 LANEConInd(U16 sap, U32, U32 api, U8 link, ApiConReq *b)
{
    // Checks what the network offers, then books it and passes it to the driver. A nonzero diag is
    // both the sign of a failed check and the diagnostic octet, so a new check has to set one;
    // other failures leave it 0 and change the cause instead.
    U8 cause = 31, diag = 0;
    ApplInstElem *a = nullptr;
    ApplEndPt *ep = nullptr;
    LaneApiMsg m = {};
    if (!b->blli.flags) {
        ApiTrace("LANEConInd: No BLLI def, reject call\n");
        diag = 0x6C;
    } else if (!laneSnap(b->blli)) {
        ApiTrace("LANEConInd: No SNAP BLLI def, reject call\n");
        diag = 0x5F;
    } else if (!lanePidName(b->blli.pid)) {
        ApiPrint("LANEConInd: Unknown PID: 0x%x, Reject call\n", b->blli.pid);
        diag = 0x5F;
    } else if (b->blli.oui != LANEM_OUI) {
        ApiPrint("LANEConInd OUI: 0x%x not LANEM_OUI: 0x%x\n", b->blli.oui, LANEM_OUI);
        diag = 0x5F;
    } else if (!(b->cgPty.flags & 1)) {
        ApiTrace("LANEConInd: No Calling Addr, reject call\n");
        diag = 0x6C;
    } else if (b->trfc.flagsA != 9) {
        ApiTrace("LANEConInd: Not Best Effort, reject call\n");
        diag = 0x59;
    }
    if (diag)
        goto reject;
    a = ApplGetInstElem();
    if (!a) {
        SPrint("LANEConInd, No LAN Emul resources\n");
        cause = 47;
        goto reject;
    }
    // Marks that the driver has yet to answer. LANERelInd looks for this value and keeps a release
    // in the record until LANEConRsp or LANEConnRel picks it up.
    a->userId = a->kernInst = APPL_WAIT_USER;
    ApplIncoming(a, api, link, sap, b);
    if (!(b->aal.flags & 0x0F)) {
        ApiTrace("LANEConInd: No AAL def, reject call\n");
        diag = 0x58;
        goto reject;
    }
    // The frame size of the call is taken from the forward size, so a call without one is refused.
    if (!(b->aal.flags & 2)) {
        ApiTrace("LANEConInd: No AAL FWD SDU def, reject call\n");
        diag = 0x58;
        goto reject;
    }
    a->frmSz = b->aal.fwdSdu;
    a->fpcr = b->trfc.fpcr01;
    a->mpt = b->bbc.upcc & 1;
    // The network sends the PID and the multipoint bit apart; they are joined here into the
    // driver's form, so PID 4 with the bit set is kept as 0x84.
    a->pidWord = U16(b->blli.pid | (a->mpt ? 0x80 : 0));
    ep = AllocApplEndPt(&a->ep);
    if (!ep) {
        ApiTrace("LANEConInd: AllocApplEndPt() failed\n");
        cause = 47;
        goto reject;
    }
    ep->endPt = a->mpt ? b->endPt.val : 0;
    ep->state = EP_SETUP_RCVD;
    m.eventId = LANE_CON_IND;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr16(&m, LANE_OFF_IND_FRMSZ, a->frmSz);
    laneWr16(&m, LANE_OFF_IND_PID, b->blli.pid);
    laneWr32(&m, LANE_OFF_IND_RATE, laneRateKbps(a->fpcr));
    memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_IND_CGADDR, b->cgPty.addr, 20);
    memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_IND_CDADDR, b->cdPty.addr, 20);
    laneWr32(&m, LANE_OFF_IND_ENDPT, ep->endPt);
    ApiTrace("LANEConInd: lnkNmb: %d, vci: %d, pid: 0x%x %s\n", link, a->vci, b->blli.pid, a->mpt ? "MPT" : "");
    if (laneWrtMsg(m) == ROK)
        return 0;
    SPrint("LANEConInd: WrtMsg failed\n");
    ApiTrace("LANEConInd: driver WrtMsg() failed, reject call\n");
    cause = 41;
reject:
    ApiTrace("LANEConInd: reject call for cause: %s\n", getReasonStr(cause));
    if (a)
        ApplFreeInstElem(a);
    laneRejectCall(api, link, cause, diag);
    return 1;
}

static S16 LANEAddInd(U32, U32 api, U8, ApiAddPty *b)
{
    // A party joins a call that exists already, so the record is found by its API handle, and
    // link, vci, frame size and rate in the driver's message come from that record.
    ApplInstElem *a = ApplFndInst(api);
    if (!a) {
        ApiPrint("LANEAddInd: unknown apiSpId: 0x%x\n", api);
        return 1;
    }
    ApiTrace("LANEAddInd: vci: %d, lnkNmb: %d\n", a->vci, a->link);
    U8 cause = 31, diag = 0;
    ApplEndPt *ep = nullptr;
    if (!laneSnap(b->blli)) {
        ApiTrace("LANEAddInd: No SNAP BLLI def, reject call\n");
        diag = 0x5F;
    } else if (!lanePidName(b->blli.pid)) {
        ApiPrint("LANEAddInd: Unknown PID: 0x%x, Reject call\n", b->blli.pid);
        diag = 0x5F;
    } else {
        ApiTrace("LANEAddInd: PID: %s\n", lanePidName(b->blli.pid));
        ep = AllocApplEndPt(&a->ep);
        if (!ep) {
            SPrint("LANEConInd, No Endpt resources\n");
            cause = 47;
        } else {
            ep->endPt = b->endPt.val;
            ep->state = EP_SETUP_RCVD;
            LaneApiMsg m = {};
            m.eventId = LANE_CON_IND;
            m.spInstId = a->handle;
            laneWr16(&m, LANE_OFF_LINK, a->link);
            laneWr16(&m, LANE_OFF_VCI, a->vci);
            laneWr16(&m, LANE_OFF_IND_FRMSZ, a->frmSz);
            laneWr16(&m, LANE_OFF_IND_PID, U16(a->pidWord & ~0x80));
            laneWr32(&m, LANE_OFF_IND_RATE, laneRateKbps(a->fpcr));
            U8 *p = reinterpret_cast<U8 *>(&m);
            // A missing address is sent as 20 octets of 0x30 rather than left as zeroes.
            if (b->cgPty.flags & 1)
                memcpy(p + LANE_OFF_IND_CGADDR, b->cgPty.addr, 20);
            else
                memset(p + LANE_OFF_IND_CGADDR, 0x30, 20);
            if (b->cdPty.flags & 1)
                memcpy(p + LANE_OFF_IND_CDADDR, b->cdPty.addr, 20);
            else
                memset(p + LANE_OFF_IND_CDADDR, 0x30, 20);
            laneWr32(&m, LANE_OFF_IND_ENDPT, ep->endPt);
            ApiTrace("LANEAddInd: lnkNmb: %d, vci: %d, endpt: 0x%x pid: 0x%x\n", a->link, a->vci, ep->endPt,
                     b->blli.pid);
            if (laneWrtMsg(m) == ROK)
                return 0;
            SPrint("LANEConInd: WrtMsg failed\n");
            cause = 41;
        }
    }
    // ep is set here only when the write to the driver failed; the cause is then 41 and no
    // diagnostic goes out. The refusal names the party alone and leaves the call record in place.
    ApiTrace("LANEAddInd: reject AddPty for cause: %s\n", getReasonStr(cause));
    if (ep)
        FreeApplEndPt(&a->ep, ep);
    ApiDrpPty d = {};
    d.endPt = b->endPt;
    CodeErrCause(&d.cause, cause, cause == 31 ? 1 : 0, &diag);
    ApiCause x = {};
    AtmMptRej(api, 0, a->link, &d, &x);
    return 1;
}

/* A confirm that cannot be delivered or does not match: the driver hears a release, the network a release or drop. */
static S16 LaneErrRel(U8 cause, U8 diag, U16 ref, ApplInstElem *a)
{
    if (a->vci == 0xFFFF)
        ApiTrace("LaneErrRel: Release for reason: %s\n", getReasonStr(cause));
    else
        ApiTrace("LaneErrRel: Release of vci: %d for reason: %s\n", a->vci, getReasonStr(cause));
    if (ApplEndPt *f = FrstApplEndPt(&a->ep))
        f->state = EP_DROPPED;
    else
        SPrint("LaneErrRel: FrstApplEndPt() failed\n");
    LaneApiMsg m = {};
    m.eventId = LANE_REL_IND;
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CAUSE, cause);
    laneWr32(&m, LANE_OFF_ENDPT, laneEndAll(a));
    laneWr16(&m, LANE_OFF_OWNCALL, laneOwnMark(a));
    if (laneWrtMsg(m) != ROK) {
        SPrint("LaneErrRel: WrtMsg failed\n");
        return 2;
    }
    ApplEndPt *ep = FndApplEndPt(&a->ep, ref);
    // As in LANEConnRel, the whole call is released unless it is multipoint with two or more
    // parties; in that case just the party in ref goes.
    if (!a->mpt || a->ep.count < 2) {
        if (!ep) {
            ApiTrace("LaneErrRel: FndApplEndPt() failed for endpt: 0x%x, Ignoring\n", ref);
            return 1;
        }
        ep->state = EP_DROP_SENT;
        ApiRel r = {};
        CodeErrCause(&r.cause, cause, cause == 31 && diag ? 1 : 0, &diag);
        if (AtmConRelease(a->apiInst, 0, a->link, &r) != 0)
            SPrint("LaneErrRel: AtmConRelease failed\n");
        ApplFreeInstElem(a);
        return 0;
    }
    if (!ep) {
        ApiTrace("LaneErrRel: FndApplEndPt() failed for endpt: 0x%x, Ignoring\n", ref);
        return 1;
    }
    ApiDrpPty d = {};
    CodeErrCause(&d.cause, cause, cause == 31 && diag ? 1 : 0, &diag);
    d.endPt = {1, 0, ref};
    ApiCause x = {};
    if (!(a->state & APPL_OWN)) {
        if (AtmMptRej(a->apiInst, 0, a->link, &d, &x) != 0)
            SPrint("LaneErrRel: AtmMptRej failed\n");
    } else if (AtmDropPty(a->apiInst, 0, a->link, &d, &x) != 0) {
        SPrint("LaneErrRel: AtmDropPty failed\n");
    }
    FreeApplEndPt(&a->ep, ep);
    if (a->ep.count == 0)
        ApplFreeInstElem(a);
    return 0;
}

static S16 LANEConCfmInd(U32 userInst, U32, U8, ApiConCfm *b)
{
    ApplInstElem *a = ApplConfirmed(userInst, b, "LANEConCfmInd", ", Releasing");
    if (!a)
        return 1;
    U16 pid = U16(a->pidWord & ~0x80);
    U8 diag = 0;
    // A confirm without a BLLI is accepted; one that has it must also carry the OUI and PID that
    // were asked for.
    if (b->blli.flags) {
        if (!laneSnap(b->blli)) {
            SPrint("LANEConCfm: No BLLI def but not SNAP, reject call\n");
            diag = 0x5F;
        } else if (!lanePidName(b->blli.pid)) {
            ApiPrint("LANEConCfmInd: Unknown PID: 0x%x\n", b->blli.pid);
            diag = 0x5F;
        } else if (b->blli.oui != LANEM_OUI) {
            ApiPrint("LANEConCfmInd: OUI: 0x%x not LANEM_OUI: 0x%x Release Call\n", b->blli.oui, LANEM_OUI);
            diag = 0x5F;
        } else if (b->blli.pid != pid) {
            ApiPrint("LANEConCfmInd: confirm blliPid: 0x%x != request: 0x%x\n", b->blli.pid, pid);
            diag = 0x5F;
        }
    }
    // The frame size may not change: a call asked for with 1516 and confirmed with 1580 is
    // refused. A confirm without a forward size passes.
    if (!diag && (b->aal.flags & 2) && b->aal.fwdSdu != a->frmSz) {
        ApiPrint("Changed PDU to: 0x%x, was: 0x%x\n", b->aal.fwdSdu, a->frmSz);
        diag = 0x58;
    }
    if (diag)
        return LaneErrRel(31, diag, 0, a);
    LaneApiMsg m = {};
    m.eventId = LANE_CON_CFM;
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CFM_WORD, pid);
    if (ApplEndPt *ep = FrstApplEndPt(&a->ep)) {
        ep->state = EP_ACTIVE;
        ep->endPt = 0;
    } else {
        SPrint("LANEConCfm: FrstApplEndPt() failed\n");
    }
    if (laneWrtMsg(m) != ROK) {
        SPrint("LANEConCfmInd: WrtMsg failed, Releasing\n");
        return LaneErrRel(31, 0, 0, a);
    }
    return 0;
}

static S16 LANEAddCfm(U32 userInst, U32, U8, ApiAddPtyAck *b)
{
    ApplInstElem *a = ApplInst(userInst);
    if (!a) {
        ApiPrint("LANEAddCfm: unknown apiSpId: 0x%x, dropping\n", userInst);
        return 1;
    }
    ApiTrace("LANEAddCfm: link: %d vci: %d, endpt: 0x%x\n", a->link, a->vci, b->endPt.val);
    ApplEndPt *ep = FndApplEndPt(&a->ep, b->endPt.val);
    if (!ep) {
        ApiPrint("LANEAddCfm: FndApplEndPt failed for: 0x%x, dropping\n", b->endPt.val);
        return LaneErrRel(31, 0, b->endPt.val, a);
    }
    ep->state = EP_ACTIVE;
    LaneApiMsg m = {};
    m.eventId = LANE_CON_CFM;
    // This is the driver instance from the party's own request, not the one of the call.
    m.suInstId = ep->userRef;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CFM_WORD, a->pidWord);
    if (laneWrtMsg(m) != ROK) {
        SPrint("LANEAddCfm: WrtMsg failed, Dropping\n");
        return LaneErrRel(31, 0, b->endPt.val, a);
    }
    return 0;
}

static S16 LANERelInd(U32 userInst, U32 api, U8, ApiRel *b)
{
    // Incoming calls are offered with a user instance of 0, so userInst may find nothing; the API
    // handle is then used to find the record.
    ApplInstElem *a = ApplInst(userInst);
    if (!a)
        a = ApplFndInst(api);
    if (!a) {
        ApiPrint("LANERelInd: unknown apiSpId: 0x%x\n", userInst);
        return 1;
    }
    if (a->vci == 0xFFFF)
        ApiTrace("LANERelInd: Release for reason: %s\n", getReasonStr(b->cause.value));
    else
        ApiTrace("LANERelInd: Release of vci: %d for reason: %s\n", a->vci, getReasonStr(b->cause.value));
    if (a->userId == APPL_WAIT_USER) {
        /* the driver has not answered yet: it hears the release when it does */
        a->savedCause = b->cause.value;
        a->state |= APPL_DLY_REL;
        // The API call is gone, so its handle is cleared and a later command cannot send a request
        // on it.
        a->apiInst = 0;
        return 0;
    }
    if (ApplEndPt *ep = FrstApplEndPt(&a->ep))
        ep->state = EP_DROPPED;
    else
        SPrint("LANERelInd: FrstApplEndPt() failed\n");
    LaneApiMsg m = {};
    m.eventId = LANE_REL_IND;
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CAUSE, b->cause.value);
    laneWr32(&m, LANE_OFF_ENDPT, laneEndAll(a));
    laneWr16(&m, LANE_OFF_OWNCALL, laneOwnMark(a));
    S16 rc = 0;
    if (laneWrtMsg(m) != ROK) {
        SPrint("LANERelInd: WrtMsg failed\n");
        rc = 2;
    }
    // Freed even if the driver could not be told, since the network has ended the call; the 2 in
    // rc reports the failed write.
    ApplFreeInstElem(a);
    return rc;
}

static S16 lanePartyInd(U32 userInst, U32 api, ApiDrpPty *b, bool reject)
{
    // Common path of a dropped and a refused party. The driver hears a release with that party's
    // own instance and endpoint, and the endpoint is freed even if the write fails. The call
    // record stays.
    ApplInstElem *a = ApplInst(userInst);
    if (!a)
        a = ApplFndInst(api);
    if (!a) {
        ApiPrint(reject ? "LANERejPtyInd: unknown apiSpId: 0x%x\n" : "LANEDrpPtyInd: unknown apiSpId: 0x%x\n", api);
        return 1;
    }
    if (reject)
        ApiTrace("LANERejPtyInd: Reject endpt: 0x%x for reason: %s\n", b->endPt.val, getReasonStr(b->cause.value));
    else
        ApiTrace("LANEDrpPtyInd: vci: %d endpt: %d for reason: %s\n", a->vci, b->endPt.val,
                 getReasonStr(b->cause.value));
    ApplEndPt *ep = FndApplEndPt(&a->ep, b->endPt.val);
    if (!ep) {
        ApiTrace(reject ? "LANERejPtyInd: No Lst match on endpt: 0x%x\n"
                        : "LANEDrpPtyInd: No match on endpt: 0x%x, ignore\n",
                 b->endPt.val);
        return 0;
    }
    ep->state = reject ? EP_DROP_SENT : EP_DROPPED;
    LaneApiMsg m = {};
    m.eventId = LANE_REL_IND;
    m.suInstId = ep->userRef;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CAUSE, b->cause.value);
    laneWr32(&m, LANE_OFF_ENDPT, ep->endPt);
    laneWr16(&m, LANE_OFF_OWNCALL, laneOwnMark(a));
    if (laneWrtMsg(m) != ROK)
        SPrint("LANERelInd: WrtMsg failed\n");
    FreeApplEndPt(&a->ep, ep);
    return 0;
}
static S16 LANEDrpPtyInd(U32 u, U32 api, U8, ApiDrpPty *b) { return lanePartyInd(u, api, b, false); }
static S16 LANERejPtyInd(U32 u, U32 api, U8, ApiDrpPty *b) { return lanePartyInd(u, api, b, true); }

// The entries follow the member order of ApiCallBackBlk. The last two have the same type, so the
// compiler would not notice them swapped.
static const ApiCallBackBlk laneCallBacks = {LANEConInd, LANEConCfmInd, LANERelInd,   LANEAddInd,
                                             LANEAddCfm, LANEDrpPtyInd, LANERejPtyInd};

S16 LaneInitialize(void)
{
    S16 rc = AtmSigIndReg(&laneCallBacks);
    if (rc) {
        ApiPrint("main(): AtmSigIndReg() failed: %d\n", rc);
        SError(31049, 0);
    }
    return 0;
}

S16 LaneRegCmds(void)
{
    // Codes not assigned below stay null. Slots 2, 4 and 6 are the codes of the indications sent
    // to the driver; arriving as commands they are merely logged.
    ApiCmdFn blk[16] = {};
    blk[0] = blk[2] = blk[4] = blk[6] = blk[9] = LANENullMsgFunc;
    blk[LANE_CONN_REQ] = LANEConnReq;
    blk[LANE_CONN_REL] = LANEConnRel;
    blk[LANE_ADD_PTY] = LANEAddPty;
    blk[LANE_CON_RSP] = LANEConRsp;
    blk[LANE_STA_REQ] = LANEStaReq;
    blk[API_SYNC] = ApiSync;
    return RegMsgFunc(blk);
}
