/*
 * Classical IP API user: the Classical IP command block (codes 16-31) on the
 * reserved SAP link x 3 + 2, point-to-point best-effort calls with LLC or VC
 * multiplexed encapsulation, and its 68-byte indications. Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

// Turns driver commands into signalling calls and signalling callbacks into driver messages, with
// one call record per call whose handle the driver gets as spInstId. An outgoing call goes from
// IP1577ConnReq through AtmConSetup to IP1577ConCfmInd; an incoming one is checked in IP1577ConInd
// and then waits for the driver's IP1577ConRsp. A network release during that wait is parked in
// the record until the driver answers. IP1577Initialize and IP1577RegCmds hook up the callbacks
// and the commands.
#define ENC_LLC   1
#define ENC_VCMUX 2

/* indication codes follow the link's API type */
static bool ipCodes(U8 link) { return LnkGetApiType(link) == 2; }
// Only the event code depends on the API type; the message layout is the same for both.
static U32 cfmCode(U8 link) { return ipCodes(link) ? IP1577_CON_CFM : LANE_CON_CFM; }
static U32 indCode(U8 link) { return ipCodes(link) ? IP1577_CON_IND : LANE_CON_IND; }
static U32 relCode(U8 link) { return ipCodes(link) ? IP1577_REL_IND : LANE_REL_IND; }

/* BLLI of an encapsulation kind; false for an unknown kind */
static bool clipBlli(ApiBlli *b, unsigned kind)
{
    *b = ApiBlli{};
    // IP1577ConInd and IP1577ConCfmInd compare a peer's BLLI with these same values, so a change
    // here must be made there too.
    if (kind == ENC_LLC) {
        b->flags = BLLI_L2;
        b->l2 = 0x0C;
    } else if (kind == ENC_VCMUX) {
        b->flags = BLLI_L3 | BLLI_IPI;
        b->l3 = 0x0B;
        b->ipi = 0xCC;
    } else {
        return false;
    }
    return true;
}

/* ---- commands ---- */
static S16 IP1577ConnReq(U8 *body, U32 len)
{
    LaneApiMsg m;
    laneReadReq(body, len, IP1577_CONN_REQ, "IP1577ConnReq", 31104, &m);
    U8 link = U8(laneRd16(&m, LANE_OFF_LINK));
    U16 frmSz = laneRd16(&m, LANE_OFF_FRMSZ), enc = laneRd16(&m, LANE_OFF_PID);
    ApplEndPt *ep;
    ApplInstElem *a = laneNewCall("IP1577ConnReq", &ep);
    if (!a) {
        /* exhausted records end no daemon: the driver hears a release with cause 47 */
        laneRelInd(relCode(link), m.suInstId, 0, link, 0, 47, 0, 1);
        return 1;
    }
    // Each link has three SAP numbers and this user takes the third: link 2 gives 8.
    U16 sap = U16(link * 3 + 2);
    a->userId = a->kernInst = m.suInstId;
    a->link = link;
    a->sapId = sap;
    a->state = APPL_OWN;
    a->frmSz = frmSz;
    ApiConReq b = {};
    laneDrvAddr(&b.cgPty, body + LANE_OFF_OWNADDR, link);
    a->cgPty = b.cgPty;
    laneDrvAddr(&b.cdPty, body + LANE_OFF_CDADDR, link);
    ApiTrace("IP1577ConnReq: link: %d\n", link);
    b.aal = ApiAal{7, 0, 0, 0, frmSz, frmSz};
    laneBestEffort(&b, a, link);
    // Tested apart from the unknown kinds only to print a clearer message; clipBlli would refuse
    // kind 0 as well.
    if (enc == 0) {
        SPrint("IP1577ConnReq: No blliL2Encaps defined!!\n");
        ApplFreeInstElem(a);
        return 1;
    }
    // The kind sits in bits 12 to 14: 0x1000 gives 1, LLC, and 0x2000 gives 2, VC multiplexing.
    // Bit 15 is masked off.
    if (!clipBlli(&b.blli, (enc >> 12) & 7)) {
        ApiPrint("IP1577ConnReq: invalid blliL2Encas 0x%x\n", enc);
        ApplFreeInstElem(a);
        return 1;
    }
    a->pidWord = enc;
    ep->userRef = m.suInstId;
    ep->endPt = 0;
    ep->state = EP_SETUP_SENT;
    ApiCause c = {};
    U32 api = 0;
    // The record's handle goes along as the user's reference. The API's own id is kept on success,
    // because answering or releasing the call needs it.
    if (AtmConSetup(a->handle, sap, &b, link, &api, &c) == 0) {
        a->apiInst = api;
        return 0;
    }
    if (dbAnLiAmt) {
        char t[160];
        snprintf(t, sizeof t, "IP1577ConnReq: AtmConSetup failed: %s, snd CONRELIND to drvr\n", getReasonStr(c.value));
        SPrint(t);
    }
    // The record is gone after this, so the failure report below uses only the driver's id and the
    // link held in locals.
    ApplFreeInstElem(a);
    laneSetupFailed(relCode(link), m.suInstId, link, c.value, 0, "IP1577ConnReq");
    return 1;
}

static S16 IP1577ConRsp(U8 *body, U32 len)
{
    if (len < LANE_MSG_SIZE)
        return 1;
    LaneApiMsg m;
    memcpy(&m, body, sizeof m);
    // For an incoming call spInstId is the handle sent to the driver in the connect indication.
    ApplInstElem *a = ApplInst(m.spInstId);
    if (!a) {
        ApiPrint("IP1577ConRsp: Invalid spInstId:  0x%x\n", m.spInstId);
        return 1;
    }
    // Must come before the apiInst test: IP1577RelInd clears apiInst when it parks a release, and
    // the driver would otherwise never hear of it.
    if (a->state & APPL_DLY_REL) {
        ApiTrace("IP1577ConRsp: Delayed Release: link: %d, vci: %d\n", a->link, a->vci);
        return laneDelayedRel(a, relCode(a->link), m.suInstId, 0, "IP1577ConRsp: Delayed Rel WrtMsg failed\n");
    }
    if (!a->apiInst) {
        ApiPrint("IP1577ConRsp: invalid SpInstId: 0x%x\n", m.spInstId);
        return 1;
    }
    // Replaces the APPL_WAIT_USER mark, so a later network release is reported to the driver at
    // once instead of being parked.
    a->userId = a->kernInst = m.suInstId;
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (!ep) {
        ApiPrint("IP1577ConRsp: could not find endpt on vci: %d\n", a->vci);
        SError(20, 17);
        return 1;
    }
    ep->userRef = m.suInstId;
    ep->state = EP_ACTIVE;
    ApiConRsp b = {};
    // Both directions get the size saved from the caller's forward SDU.
    b.aal = ApiAal{7, 0, 0, 0, a->frmSz, a->frmSz};
    U16 enc = laneRd16(&m, LANE_OFF_ENCAPS);
    // An unknown kind does not fail the answer: 0x3000 gives kind 3, which is refused, and LLC is
    // used instead.
    if (!clipBlli(&b.blli, (enc >> 12) & 7)) {
        ApiPrint("IP1577ConRsp: bad encaps: 0x%x\n", enc);
        clipBlli(&b.blli, ENC_LLC);
    }
    ApiTrace("IP1577ConRsp: for link: %d, vci: %d\n", a->link, a->vci);
    ApiCause c = {};
    if (AtmConRsp(a->apiInst, m.suInstId, a->link, &b, &c) != 0) {
        SPrint("IP1577ConRsp: AtmConRsp failed\n");
        laneRspRefused(a, relCode(a->link), m.suInstId, c, 0);
        return 1;
    }
    return 0;
}

static S16 IP1577ConnRel(U8 *body, U32 len)
{
    if (len < LANE_MSG_SIZE)
        return 1;
    LaneApiMsg m;
    memcpy(&m, body, sizeof m);
    U16 cause = laneRd16(&m, LANE_OFF_CAUSE);
    // Causes are held to 7 bits; a larger value is replaced by 31 before it is narrowed to a byte.
    if (cause > 127) {
        ApiPrint("IP1577ConnRel: bad cause: %d, use 31\n", cause);
        cause = 31;
    }
    ApplInstElem *a = ApplRelInst(m.suInstId, m.spInstId, U8(laneRd16(&m, LANE_OFF_LINK)),
                                  "IP1577ConnRel: ATMCONRELINCMPLT failed: su: 0x%x\n",
                                  "IP1577ConnRel: Invalid spInstId:  0x%x\n", false);
    if (!a)
        return 1;
    // A parked release has apiInst at 0, so this test has to come before the one below.
    if (a->state & APPL_DLY_REL) {
        /* released by the network before the driver answered: nothing left to signal */
        ApplFreeInstElem(a);
        return 0;
    }
    if (!a->apiInst) {
        ApiPrint("IP1577ConnRel: invalid SpInstId: 0x%x\n", m.spInstId);
        return 1;
    }
    if (dbAnLiAmt) {
        char t[160];
        snprintf(t, sizeof t, "IP1577ConnRel: link: %d, vci: %d,  %s\n", a->link, a->vci, getReasonStr(U8(cause)));
        SPrint(t);
    }
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (!ep) {
        SError(20, 12);
        return 1;
    }
    ep->state = EP_DROP_SENT;
    ApiRel r = {};
    CodeErrCause(&r.cause, U8(cause), 0, nullptr);
    S16 rc = 0;
    if (AtmConRelease(a->apiInst, a->userId, a->link, &r) != 0) {
        SPrint("IP1577ConnRel: AtmConRelease failed\n");
        rc = 1;
    }
    // The record is freed whether or not the release was accepted; the result only tells the
    // caller which it was.
    ApplFreeInstElem(a);
    return rc;
}

/* ---- indications ---- */
static S16 IP1577ConInd(U16 sap, U32, U32 api, U8 link, ApiConReq *b)
{
    // Declared up front because a goto may not jump past an initialised variable. Cause 31 holds
    // unless a step below sets another, and a nonzero diag alone triggers the early reject.
    U8 cause = 31, diag = 0;
    ApplInstElem *a = nullptr;
    ApplEndPt *ep = nullptr;
    U16 enc = 0;
    LaneApiMsg m = {};
    // The first failing check decides the diagnostic: a call with neither a calling address nor a
    // BLLI is reported for the missing address. No record exists yet, so nothing has to be freed.
    if (!(b->cgPty.flags & 1)) {
        ApiTrace("IP1577ConInd: No Calling Addr, reject call\n");
        diag = 0x6C;
    } else if (b->trfc.flagsA != 9) {
        ApiTrace("IP1577ConInd: Not Best Effort, reject call\n");
        diag = 0x59;
    } else if (!(b->aal.flags & 0x0F)) {
        ApiTrace("IP1577ConInd: No AAL def, reject call\n");
        diag = 0x58;
    } else if (!(b->aal.flags & 2)) {
        ApiTrace("IP1577ConInd: No AAL FWD SDU def, reject call\n");
        diag = 0x58;
    } else if (!b->blli.flags) {
        ApiTrace("IP1577ConInd: No BLLI def, reject call\n");
        diag = 0x6C;
    }
    if (diag)
        goto reject;
    a = ApplGetInstElem();
    if (!a) {
        SPrint("IP1577ConInd, No API resources\n");
        cause = 47;
        goto reject;
    }
    // Marks the call as not yet answered by the driver; IP1577RelInd tests for this value.
    a->userId = a->kernInst = APPL_WAIT_USER;
    ApplIncoming(a, api, link, sap, b);
    a->frmSz = b->aal.fwdSdu;
    a->fpcr = b->trfc.fpcr01;
    if (b->blli.flags & BLLI_L2) {
        if (b->blli.l2 != 0x0C) {
            diag = 0x5F;
            goto reject;
        }
        enc = ENC_LLC << 12;
    }
    if (b->blli.flags & BLLI_L3) {
        if (b->blli.l3 != 0x0B || !(b->blli.flags & BLLI_IPI) || b->blli.ipi != 0xCC) {
            diag = 0x5F;
            goto reject;
        }
        // With both layers present LLC is the first choice and VC multiplexing the second, moved
        // down to bit 8: 0x1000 and 0x0200 give 0x1200. Layer 3 alone gives 0x2000.
        enc = enc ? U16(enc | ENC_VCMUX << 8) : U16(ENC_VCMUX << 12);
    }
    // Reached when the BLLI has some flag set but neither layer 2 nor layer 3.
    if (!enc) {
        diag = 0x5F;
        goto reject;
    }
    a->pidWord = enc;
    ep = AllocApplEndPt(&a->ep);
    if (!ep) {
        ApiTrace("IP1577ConInd: AllocApplEndPt() failed\n");
        cause = 47;
        goto reject;
    }
    ep->endPt = 0;
    ep->state = EP_SETUP_RCVD;
    ApiTrace("IP1577ConInd: lnkNmb: %d, vci: %d\n", link, a->vci);
    m.eventId = indCode(link);
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr16(&m, LANE_OFF_IND_FRMSZ, a->frmSz);
    laneWr16(&m, LANE_OFF_IND_PID, enc);
    laneWr32(&m, LANE_OFF_IND_RATE, laneRateKbps(a->fpcr));
    memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_IND_CGADDR, b->cgPty.addr, 20);
    memcpy(reinterpret_cast<U8 *>(&m) + LANE_OFF_IND_CDADDR, b->cdPty.addr, 20);
    if (laneWrtMsg(m) == ROK)
        return 0;
    SPrint("IP1577ConInd: WrtMsg failed\n");
    // Falls through into the reject path, so a call the driver could not be told about is refused
    // to the network as well.
    cause = 41;
reject:
    // The record is null when a check failed before allocation or no record was left.
    if (a)
        ApplFreeInstElem(a);
    laneRejectCall(api, link, cause, diag);
    return 1;
}

// Ends a call whose connect answer can't be used: the driver is told first, then the network, and
// the record is freed last because both steps read it.
static S16 IP1577ErrRel(U8 cause, U8 diag, ApplInstElem *a)
{
    if (a->vci == 0xFFFF)
        ApiTrace("IP1577ErrRel: Release for reason: %s\n", getReasonStr(cause));
    else
        ApiTrace("IP1577ErrRel: Release of vci: %d for reason: %s\n", a->vci, getReasonStr(cause));
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (!ep) {
        SError(20, 20);
        return 1;
    }
    ep->state = EP_DROPPED;
    LaneApiMsg m = {};
    m.eventId = relCode(a->link);
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CAUSE, cause);
    laneWr16(&m, LANE_OFF_OWNCALL, laneOwnMark(a));
    if (laneWrtMsg(m) != ROK) {
        SPrint("IP1577ErrRel: WrtMsg failed\n");
        return 2;
    }
    ApiRel r = {};
    // A diag of 0 means there is none, so the cause is coded with no diagnostic bytes.
    CodeErrCause(&r.cause, cause, diag ? 1 : 0, &diag);
    S16 rc = 0;
    if (AtmConRelease(a->apiInst, 0, a->link, &r) != 0) {
        SPrint("IP1577ErrRel: AtmConRelease failed\n");
        rc = 1;
    }
    ApplFreeInstElem(a);
    return rc;
}

static S16 IP1577ConCfmInd(U32 userInst, U32, U8, ApiConCfm *b)
{
    ApplInstElem *a = ApplConfirmed(userInst, b, "IP1577ConCfmInd", ", Releasing");
    if (!a)
        return 1;
    U32 enc;
    if (!b->blli.flags) {
        ApiTrace("IP1577ConCfmInd: No BLLI in CONNECT, assume LLC Encap\n");
        enc = ENC_LLC << 12;
    } else if (b->blli.flags & BLLI_L2) {
        if (b->blli.l2 != 0x0C)
            return IP1577ErrRel(31, 0x5F, a);
        enc = ENC_LLC << 12;
    } else if ((b->blli.flags & BLLI_L3) && b->blli.l3 == 0x0B && (b->blli.flags & BLLI_IPI) && b->blli.ipi == 0xCC) {
        enc = ENC_VCMUX << 12;
    } else {
        return IP1577ErrRel(31, 0x5F, a);
    }
    ApplEndPt *ep = FrstApplEndPt(&a->ep);
    if (!ep) {
        SPrint("IP1577ConCfmInd: FrstApplEndPt() failed\n");
        return IP1577ErrRel(41, 0, a);
    }
    ep->userRef = a->userId;
    ep->state = EP_ACTIVE;
    LaneApiMsg m = {};
    m.eventId = cfmCode(a->link);
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    // The driver gets the kind the peer settled on, 0x1000 or 0x2000, which may differ from the
    // one it asked for.
    laneWr32(&m, LANE_OFF_CFM_WORD, enc);
    ApiTrace("IP1577ConCfmInd: link: %d vci: %d\n", a->link, a->vci);
    if (laneWrtMsg(m) != ROK) {
        SPrint("IP1577ConCfmInd: WrtMsg failed\n");
        // The network side is already connected here, so the call has to be released, not just
        // dropped.
        return IP1577ErrRel(31, 0, a);
    }
    return 0;
}

static S16 IP1577RelInd(U32 userInst, U32 api, U8, ApiRel *b)
{
    // The user reference is tried first; the API's id finds the record when that reference names
    // none.
    ApplInstElem *a = ApplInst(userInst);
    if (!a)
        a = ApplFndInst(api);
    if (!a) {
        ApiPrint("IP1577RelInd: unknown apiSpId: 0x%x\n", userInst);
        return 1;
    }
    if (a->vci == 0xFFFF)
        ApiTrace("IP1577RelInd: Release for reason: %s\n", getReasonStr(b->cause.value));
    else
        ApiTrace("IP1577RelInd: Release of vci: %d for reason: %s\n", a->vci, getReasonStr(b->cause.value));
    // The release was already parked, so a second one ends the record without a message to the
    // driver.
    if (a->state & APPL_DLY_REL) {
        ApiTrace("IP1577RelInd: Delayed Rel: link: %d, vci: %d\n", a->link, a->vci);
        ApplFreeInstElem(a);
        return 0;
    }
    if (a->userId == APPL_WAIT_USER) {
        /* the driver has not answered yet: it hears the release when it does */
        a->savedCause = b->cause.value;
        a->state |= APPL_DLY_REL;
        // The API's call is over, so its id must not be used again. The record survives only to
        // give the driver its answer, with the cause saved above.
        a->apiInst = 0;
        return 0;
    }
    if (!FrstApplEndPt(&a->ep)) {
        SPrint("IP1577RelInd: FrstApplEndPt() failed\n");
        SError(20, 15);
        return 1;
    }
    LaneApiMsg m = {};
    m.eventId = relCode(a->link);
    m.suInstId = a->userId;
    m.spInstId = a->handle;
    laneWr16(&m, LANE_OFF_LINK, a->link);
    laneWr16(&m, LANE_OFF_VCI, a->vci);
    laneWr32(&m, LANE_OFF_CAUSE, b->cause.value);
    laneWr16(&m, LANE_OFF_OWNCALL, laneOwnMark(a));
    if (laneWrtMsg(m) != ROK) {
        SPrint("IP1577RelInd: WrtMsg failed\n");
        return 2;
    }
    ApplFreeInstElem(a);
    return 0;
}

// Entries are matched by position: incoming call, confirm, release. The four null entries are
// events this user supplies no handler for.
static const ApiCallBackBlk clipCallBacks = {IP1577ConInd, IP1577ConCfmInd, IP1577RelInd, nullptr,
                                             nullptr,      nullptr,         nullptr};

S16 IP1577Initialize(void)
{
    S16 rc = AtmSigIndReg(&clipCallBacks);
    if (rc) {
        ApiPrint("main(): AtmSigIndReg() failed: %d\n", rc);
        // Without the callbacks no call could be confirmed or received, so a failed registration
        // ends the daemon.
        SError(31028, 0);
    }
    return 0;
}

S16 IP1577RegCmds(void)
{
    // One entry for each of the codes 16 to 31, indexed by code minus 16. Codes without a handler
    // stay null.
    ApiCmdFn blk[16] = {};
    blk[IP1577_CONN_REQ - 16] = IP1577ConnReq;
    blk[IP1577_CON_RSP - 16] = IP1577ConRsp;
    blk[IP1577_CONN_REL - 16] = IP1577ConnRel;
    return RegMsgFunc(blk);
}
