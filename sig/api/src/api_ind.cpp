/*
 * Call API indications: the UNI layer's upcalls for calls and parties,
 * turned into API records and handed to the owning user's callbacks.
 * Daemon thread only; no lock. Handlers may run inside a request.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

// Finds the callback block of the user that owns a SAP. It is null when the SAP has no record, and
// a block may still lack the one callback wanted, so callers test both.
static const ApiCallBackBlk *cbOf(U16 sap)
{
    TSapRec *s = GetSap(sap);
    return s ? GetCallBacks(s->apiUser) : nullptr;
}

// Turns down an offered call that no user has seen yet. The release carries 0 where requests for a
// known call pass the record's handle, so spInstId is what names the call. No call record is
// touched; the caller frees what it holds.
static void rejectCall(SuId suId, U32 spInstId, U8 link, U16 vci, const ApiCause &c)
{
    if (dbAnLiAmt) {
        char t[160];
        snprintf(t, sizeof t, "%s AnLiAmtConInd call reject link: %d, vci: %d %s\n", getTimeStampString(), link, vci,
                 getReasonStr(c.value));
        SPrint(t);
    }
    static AmEvnt rel;
    amInitEvnt(&rel, AM_RELEASE);
    apiCauseToSigCause(&rel.cause[0], &c);
    AmUiAmtRelReq(&anLiPst, suId, 0, spInstId, &rel, nullptr);
}

// Takes a call record, converts the elements the setup carried, books the first endpoint and then
// calls the user's conInd. A result of 0 means the user was told, not that it took the call: the
// handler's return value is not looked at, and a user that declines releases the call itself, as
// LANEConInd does.
S16 AnLiAmtConInd(Pst *, SuId suId, U32, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf)
{
    // The buffer is given up on entry, here and in the other upcalls, so no early return has to
    // deal with it and nothing below may use it.
    if (mBuf)
        SPutMsg(mBuf);
    U32 uni = LnkGetUni(link);
    ApiCause c = {};
    ApiInstElem *e = apiGetInstElem();
    if (!e) { /* out of call records: refused with a cause, the daemon goes on */
        CodeErrCause(&c, 47, 0, nullptr);
        rejectCall(suId, spInstId, link, ev->conId.vci, c);
        return 1;
    }
    // Static storage still holds the last setup, so without the clearing an element missing from
    // this one would show old values. The user's handler gets a pointer to this same block and has
    // to copy what it wants to keep past the next setup.
    static ApiConReq b;
    memset(&b, 0, sizeof b);
    if (ev->cdPty.pres)
        sigCdPtyToApiCdPty(&b.cdPty, &ev->cdPty);
    ApiTrace("%s AtmConInd: link: %d\n CdPty: ", getTimeStampString(), link);
    ApiTraceAddr(&b.cdPty);
    const ApiCallBackBlk *cb = cbOf(U16(suId));
    if (!cb || !cb->conInd) {
        ApiTrace("\nAmtConInd but no ConInd func registered\n");
        CodeErrCause(&c, 31, 0, nullptr);
        goto reject;
    }
    e->spInstId = spInstId;
    e->vpi = U8(ev->conId.vpci);
    e->vci = ev->conId.vci;
    e->link = link;
    e->sap = U16(suId);
    // AnLiAmtRelInd reads a missing API_F_ACCEPTED as a connect request still in progress and then
    // just stores the cause. An incoming call has no such request, so it carries the flag from the
    // start and a later release reaches the user's relInd.
    e->flags |= API_F_INCOMING | API_F_ACCEPTED;
    if (ev->aal.pres && uniAalToApiAal(&b.aal, &ev->aal, uni, &c)) {
        ApiTrace("AtmConInd: AAL convert failed\n");
        c.value = 31; /* rejected with cause 31 and the AAL diagnostic */
        goto reject;
    }
    if (ev->trfc.pres)
        sigTrfcToApiTrfc(&b.trfc, &ev->trfc);
    if (ev->bbc.pres) {
        sigBBrCapToApiBBrCap(&b.bbc, &ev->bbc);
        if (ev->bbc.upcc & 1)
            e->flags |= API_F_MPT;
    }
    if (ev->qos.pres)
        sigQosToApiQos(&b.qos, &ev->qos);
    if (ev->endPtRef.pres)
        uniEndPtToApiEndPt(&b.endPt, &ev->endPtRef, uni);
    if (ev->cgPty.pres)
        sigCgPtyToApiCgPty(&b.cgPty, &ev->cgPty);
    if (ev->bhi.pres)
        uniBhiToApiBhi(&b.bhi, &ev->bhi);
    if (ev->blli[0].pres)
        uniBlliToApiBlli(&b.blli, &ev->blli[0]);
    if (ev->conId.pres)
        uniConIdToApiConId(&b.conId, &ev->conId);
    if (ev->abrSetup.pres)
        uniAbrSetupToApiAbrSetup(&b.abrSetup, &ev->abrSetup);
    if (ev->minTrfc.pres)
        uniToApiMinAccAtmTfcDesc(&b.minAcc, &ev->minTrfc);
    if (ev->abrAdd.pres)
        uniToApiAbrAddParam(&b.abrAdd, &ev->abrAdd);
    if (ev->extQos.pres)
        uniToApiExtQosParam(&b.extQos, &ev->extQos);
    if (ev->e2eDly.pres)
        uniToApiEtoeDlyParam(&b.etoe, &ev->e2eDly);
    ApiTrace(" CgPty: ");
    ApiTraceAddr(&b.cgPty);
    {
        // The braces around this part end the scope of ep before the reject label, since C++ does
        // not let a goto jump past an initialised variable into its scope.
        ApplEndPt *ep = AllocApplEndPt(&e->ep);
        if (!ep) {
            ApiTrace("AtmConInd, No Endpt resources\n");
            CodeErrCause(&c, 47, 0, nullptr);
            goto reject;
        }
        ep->endPt = b.endPt.val;
        ep->state = EP_SETUP_RCVD;
        // The user has no instance of its own yet, hence the 0, and learns e->handle here for its
        // later requests. Record and endpoint are complete before the call because the handler may
        // answer or release at once; for the same reason e is not touched afterwards.
        cb->conInd(U16(suId), 0, e->handle, link, &b);
        return 0;
    }
// c must hold a cause by now. The network's id is taken from the argument and not from e, because
// the missing-callback path jumps here before e->spInstId is set.
reject:
    rejectCall(suId, spInstId, link, ev->conId.vci, c);
    apiFreeInstElem(e);
    return 1;
}

/* A confirm that cannot be delivered: the user hears a release, the network too. */
static void AtmErrRel(ApiCause *c, ApiInstElem *e)
{
    if (e->vci == 0xFFFF)
        ApiTrace("AtmErrRel: Release for reason: %s\n", getReasonStr(c->value));
    const ApiCallBackBlk *cb = cbOf(e->sap);
    if (!cb || !cb->relInd) {
        ApiTrace("\n[API] AnLiAmtRelInd but no REL Notify func reg\n");
        SError(0, 10);
    }
    ApiRel r = {};
    r.cause = *c;
    cb->relInd(e->userInst, e->handle, e->link, &r);
    // The user may free the call inside relInd, so the record is tested again before the network
    // is released; otherwise the handle could name a call that is gone.
    if (validInst(e) && AtmConRelease(e->handle, 0, e->link, &r) != 0)
        SPrint("AtmErrRel: AtmConRelease failed\n");
}

// Finds the record by suInstId and stores the network's id and channel before anything can fail; a
// release that comes with suInstId 0 is later matched by that id. An AAL that cannot be converted
// ends the call on both sides through AtmErrRel.
S16 AnLiAmtConCfm(Pst *, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiInstElem *e = apiInst(suInstId);
    if (!validInst(e)) {
        ApiPrint("AnLiAmtConCfm SUID %d: Invalid suInstId\n", suId);
        return 1;
    }
    e->spInstId = spInstId;
    if (ev->conId.pres) {
        e->vpi = U8(ev->conId.vpci);
        e->vci = ev->conId.vci;
    }
    ApiTrace("%s AtmConCfm: link: %d, vci: %d\n", getTimeStampString(), e->link, e->vci);
    const ApiCallBackBlk *cb = cbOf(e->sap);
    if (!cb || !cb->conCfm) {
        ApiTrace("\nAmtConCfm but no ConCfm func registered\n");
        return 0;
    }
    U32 uni = LnkGetUni(e->link);
    ApiConCfm b = {};
    ApiCause c = {};
    if (ev->conId.pres)
        uniConIdToApiConId(&b.conId, &ev->conId);
    if (ev->aal.pres && uniAalToApiAal(&b.aal, &ev->aal, uni, &c)) {
        ApiTrace("AmtConCfm: AAL convert failed\n");
        CodeErrCause(&c, 31, c.diagLen, c.diag);
        AtmErrRel(&c, e);
        return 1;
    }
    if (ev->blli[0].pres)
        uniBlliToApiBlli(&b.blli, &ev->blli[0]);
    ApplEndPt *ep = FrstApplEndPt(&e->ep);
    if (!ep) {
        SPrint("AnLiAmtConCfm: FrstApplEndPt() failed\n");
        SError(4, 4);
    }
    // The first endpoint is the party this confirm is about. It becomes active, with number 0,
    // before the user hears of it, so a request made inside conCfm finds it ready.
    ep->state = EP_ACTIVE;
    ep->endPt = 0;
    if (ev->abrSetup.pres)
        uniAbrSetupToApiAbrSetup(&b.abrSetup, &ev->abrSetup);
    if (ev->abrAdd.pres)
        uniToApiAbrAddParam(&b.abrAdd, &ev->abrAdd);
    if (ev->trfc.pres)
        sigTrfcToApiTrfc(&b.trfc, &ev->trfc);
    cb->conCfm(e->userInst, e->handle, e->link, &b);
    return 0;
}

// Updates the record and calls no user callback. The channel numbers are taken from a
// call-proceeding event that carries a connection id; other kinds leave vpi and vci as they were.
S16 AnLiAmtCnStInd(Pst *, SuId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiInstElem *e = apiInst(suInstId);
    if (!validInst(e)) {
        SPrint("AnLiAmtConCfm: Invalid suInstId\n");
        return 1;
    }
    e->spInstId = spInstId;
    if (ev->kind == AM_CALLPROC && ev->conId.pres) {
        e->vpi = U8(ev->conId.vpci);
        e->vci = ev->conId.vci;
    }
    return 0;
}

// For a known call there are three endings. Without a relInd callback nothing is freed and 0 is
// returned, a case AnLiAmtRstInd checks for. Inside a connect request the cause goes to
// GlobalReqCause and the record is left alone. Otherwise the user is told and the record freed.
S16 AnLiAmtRelInd(Pst *, SuId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiInstElem *e;
    if (suInstId == 0) {
        e = fndApiSpInstId(spInstId, link);
        if (!e) {
            SPrint("AmtRelInd: No matching spInstId for zero apiInst\n");
            return 1;
        }
    } else {
        e = apiInst(suInstId);
        if (!validInst(e)) {
            ApiPrint("AmtRelInd: Invalid suInstId: 0x%x\n", suInstId);
            return 1;
        }
    }
    const ApiCallBackBlk *cb = cbOf(e->sap);
    if (!cb || !cb->relInd) {
        ApiTrace("\n[API] AnLiAmtRelInd but no REL Notify func reg\n");
        return 0;
    }
    if (suInstId != 0 && !(e->flags & API_F_ACCEPTED)) {
        /* inside the connect request: it returns the cause */
        if (ev->cause[0].pres)
            sigCauseToApiCause(&GlobalReqCause, &ev->cause[0]);
        else
            CodeErrCause(&GlobalReqCause, 31, 0, nullptr);
        return 0;
    }
    ApiRel r = {};
    if (ev->cause[0].pres)
        sigCauseToApiCause(&r.cause, &ev->cause[0]);
    else
        CodeErrCause(&r.cause, 31, 0, nullptr);
    // The user is told before the free, so the handle it is given still names a live record when
    // the callback starts.
    cb->relInd(e->userInst, e->handle, e->link, &r);
    apiFreeInstElem(e);
    return 0;
}

// Logs the reason and no more: no record is changed, no user is called, and the result is 1
// whatever the reason.
S16 AnLiAmtStaInd(Pst *, SuId suId, U32 suInstId, U32, U8 reason, U8 link, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    switch (reason) {
    case 1:
        SPrint("SAP out of range or not configured\n");
        break;
    case 2:
        SPrint("primitive incompatible with event state\n");
        break;
    case 3:
        SPrint("resources unavailable for new call\n");
        break;
    case 4: {
        char t[160];
        snprintf(t, sizeof t, "%s Status Indication link: %d (reason: AMT_STAIND_PROT_ERR)\n", getTimeStampString(),
                 suId);
        SPrint(t);
        ApiInstElem *e = apiInst(suInstId);
        if (suInstId && validInst(e))
            ApiPrint("     vci: %d\n", e->vci);
        break;
    }
    default:
        break;
    }
    (void)link;
    return 1;
}

S16 AnLiAmtStaCfm(Pst *, SuId, U32 suInstId, U32, AmEvnt *, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    if (!validInst(apiInst(suInstId))) {
        ApiPrint("AmtStaCfm Invalid suInstId: 0x%x\n", suInstId);
        return 1;
    }
    return 0;
}

// Offers the user another party on an existing call. Failures share the rejection at the end, with
// c saying why: 31 from the start for a missing callback, 31 with the converter's diagnostic for a
// bad AAL, 47 when no endpoint is left. The rejection names one party, and the call record stays.
S16 AnLiAmtAddPtyInd(Pst *, SuId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8 link, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiInstElem *e = apiInst(suInstId);
    if (!validInst(e)) {
        ApiPrint("AmtAddPtyInd link %d: Invalid suInstId: 0x%x\n", link, suInstId);
        return 1;
    }
    U32 uni = LnkGetUni(e->link);
    ApiAddPty b = {};
    ApiCause c = {};
    CodeErrCause(&c, 31, 0, nullptr);
    if (ev->endPtRef.pres)
        uniEndPtToApiEndPt(&b.endPt, &ev->endPtRef, uni);
    const ApiCallBackBlk *cb = cbOf(e->sap);
    if (cb && cb->addInd) {
        if (ev->cdPty.pres)
            sigCdPtyToApiCdPty(&b.cdPty, &ev->cdPty);
        if (ev->cgPty.pres)
            sigCgPtyToApiCgPty(&b.cgPty, &ev->cgPty);
        bool ok = true;
        if (ev->aal.pres && uniAalToApiAal(&b.aal, &ev->aal, uni, &c)) {
            ApiTrace("AtmAddPtyInd: AAL convert failed\n");
            CodeErrCause(&c, 31, c.diagLen, c.diag);
            ok = false;
        }
        if (ok) {
            if (ev->blli[0].pres)
                uniBlliToApiBlli(&b.blli, &ev->blli[0]);
            if (ev->bhi.pres)
                uniBhiToApiBhi(&b.bhi, &ev->bhi);
            ApplEndPt *ep = AllocApplEndPt(&e->ep);
            if (ep) {
                ep->endPt = b.endPt.val;
                ep->state = EP_SETUP_RCVD;
                cb->addInd(e->userInst, e->handle, e->link, &b);
                return 0;
            }
            SPrint("AtmAddPtyInd, No Endpt resources\n");
            CodeErrCause(&c, 47, 0, nullptr);
        }
    } else {
        ApiTrace("\n[API] AtmAddPtyInd but no Add Ind func reg\n");
    }
    static AmEvnt rej;
    amInitEvnt(&rej, AM_ADDPTYREJ);
    apiCauseToSigCause(&rej.cause[0], &c);
    // The reference goes back unconverted, just as the network sent it, so the network can tell
    // which party is refused.
    rej.endPtRef = ev->endPtRef;
    AmUiAmtAddPtyRejReq(&anLiPst, SpId(e->sap), e->handle, spInstId, &rej, nullptr);
    return 1;
}

S16 AnLiAmtAddPtyCfm(Pst *, SuId suId, U32 suInstId, U32 spInstId, AmEvnt *ev, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiInstElem *e = apiInst(suInstId);
    if (!validInst(e)) {
        ApiPrint("AnLiAmtAddPtyCfm SUID %d: Invalid suInstId\n", suId);
        return 1;
    }
    const ApiCallBackBlk *cb = cbOf(e->sap);
    if (!cb || !cb->addCfm) {
        ApiTrace("AmtAddPtyCfm but no Notify func reg\n");
        return 0;
    }
    ApiAddPtyAck b = {};
    if (ev->endPtRef.pres)
        uniEndPtToApiEndPt(&b.endPt, &ev->endPtRef, LnkGetUni(e->link));
    // Without an endpoint reference b.endPt.val is still 0, and the lookup is for endpoint 0.
    ApplEndPt *ep = FndApplEndPt(&e->ep, b.endPt.val);
    if (!ep) {
        /* the network confirmed a party the call does not know: drop it, go on */
        ApiPrint("AmtAddPtyCfm: FndApplEndPt failed for: 0x%x\n", b.endPt.val);
        static AmEvnt drop;
        amInitEvnt(&drop, AM_DROPPTY);
        drop.endPtRef = ev->endPtRef;
        amSetCause(&drop.cause[0], AM_CAUSE_INV_ENDPT);
        AmUiAmtDropPtyReq(&anLiPst, SpId(e->sap), e->handle, spInstId, &drop, nullptr);
        return 1;
    }
    ep->state = EP_ACTIVE;
    cb->addCfm(e->userInst, e->handle, e->link, &b);
    return 0;
}

// Common path of a refused and a dropped party; reject picks the callback and the log texts. An
// unknown call gives 1, while a missing callback or party is ignored and gives 0. A missing cause
// is passed on as zeroes, unlike AnLiAmtRelInd, which puts in 31.
static S16 partyGone(U32 suInstId, AmEvnt *ev, bool reject)
{
    ApiInstElem *e = apiInst(suInstId);
    if (!validInst(e)) {
        ApiPrint(reject ? "AmtAddPtyRejInd SUID %d: Invalid suInstId\n" : "DropPtyInd SUID %d: Invalid suInstId\n", 0);
        return 1;
    }
    ApiDrpPty r = {};
    if (ev->endPtRef.pres)
        uniEndPtToApiEndPt(&r.endPt, &ev->endPtRef, LnkGetUni(e->link));
    if (ev->cause[0].pres)
        sigCauseToApiCause(&r.cause, &ev->cause[0]);
    ApiTrace(reject ? "%s: AtmAddPartyReject Ind link: %d vci: %d endpt: 0x%x %s\n"
                    : "%s: Atm DrpPtyInd link: %d vci: %d endpt: 0x%x %s\n",
             getTimeStampString(), e->link, e->vci, r.endPt.val, getReasonStr(r.cause.value));
    const ApiCallBackBlk *cb = cbOf(e->sap);
    ApiDrpIndFn fn = cb ? (reject ? cb->rejInd : cb->drpInd) : nullptr;
    if (!fn) {
        ApiTrace(reject ? "\n AmtAddPtyRejInd, no Notify func reg\n" : "\n DropPtyInd but no Notify func reg\n");
        return 0;
    }
    ApplEndPt *ep = FndApplEndPt(&e->ep, r.endPt.val);
    if (!ep) {
        ApiTrace(reject ? "AmtAddPtyRejInd: No match on endpt: 0x%x, ignore\n"
                        : "DropPtyInd: No match on endpt: 0x%x, ignore\n",
                 r.endPt.val);
        return 0;
    }
    ep->state = EP_DROPPED;
    fn(e->userInst, e->handle, e->link, &r);
    // The callback may have released the whole call, so the endpoint is given back only while the
    // record is still valid.
    if (validInst(e))
        FreeApplEndPt(&e->ep, ep);
    return 0;
}

S16 AnLiAmtAddPtyRejInd(Pst *, SuId, U32 suInstId, U32, AmEvnt *ev, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    return partyGone(suInstId, ev, true);
}

S16 AnLiAmtDropPtyInd(Pst *, SuId, U32 suInstId, U32, AmEvnt *ev, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    return partyGone(suInstId, ev, false);
}

S16 AnLiAmtRstInd(Pst *pst, SuId suId, U8 link, AmEvnt *, U8 reason, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    ApiTrace("%s AnLiAmtRstInd (lnkNmb=%d, reason=%d)\n", getTimeStampString(), link, reason);
    if (reason < 1 || reason > 4)
        return 0;
    static AmEvnt rel;
    amInitEvnt(&rel, AM_RELEASE);
    amSetCause(&rel.cause[0], AM_CAUSE_TEMP_FAIL);
    rel.cause[0].loc = 0;
    // Asks again for a record on the link until none is left, so each pass has to free the one it
    // got or the loop would not end.
    while (ApiInstElem *e = apiFndLnkInst(link)) {
        ApiTrace("AnLiAmtRstInd release vci: %d\n", e->vci);
        U32 flags = e->flags;
        // Without the flag AnLiAmtRelInd would take an unanswered setup for a request in progress,
        // store the cause and not tell the user.
        e->flags |= API_F_ACCEPTED; /* a release of the instance, whatever its stage */
        // A result of 0 does not prove the record is gone, because AnLiAmtRelInd also returns 0
        // when no relInd is registered; validInst settles it. The old flags go back first, so
        // apiFreeInstElem sees the stage the call was really in.
        if (AnLiAmtRelInd(pst, suId, e->handle, e->spInstId, &rel, link, nullptr) != 0 || validInst(e)) {
            e->flags = flags;
            apiFreeInstElem(e); /* a user without a release callback: freed all the same */
        }
    }
    return 0;
}

void AtmApiUiPrims(AmUiPrims *p)
{
    p->conInd = AnLiAmtConInd;
    p->cnStInd = AnLiAmtCnStInd;
    p->conCfm = AnLiAmtConCfm;
    p->relInd = AnLiAmtRelInd;
    p->staInd = AnLiAmtStaInd;
    p->staCfm = AnLiAmtStaCfm;
    p->addPtyInd = AnLiAmtAddPtyInd;
    p->addPtyCfm = AnLiAmtAddPtyCfm;
    p->addPtyRejInd = AnLiAmtAddPtyRejInd;
    p->dropPtyInd = AnLiAmtDropPtyInd;
    p->rstInd = AnLiAmtRstInd;
}
