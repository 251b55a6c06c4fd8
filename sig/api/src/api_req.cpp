/*
 * Call API requests: set up, answer, release, add, accept, drop and reject
 * parties. Each builds the layer's event record from the user's records and
 * keeps the call's endpoint list. Daemon thread only; no lock.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

// Codes cause 96 with one diagnostic byte, the identifier of the absent element, so the user
// learns which one to supply. Callers return this result directly, so it must run before anything
// is allocated or changed for the request.
static S16 missing(ApiCause *c, U8 ie)
{
    CodeErrCause(c, 96, 1, &ie);
    return API_MISSING;
}

/* The calling party into the SETUP, traced once converted; true when it cannot be. */
static bool cgPtyBad(AmEvnt *ev, const ApiPtyAddr *a)
{
    // A non-zero result means the conversion failed, as with the other converters here. The
    // address is then not traced, and the caller turns the true into its own error text.
    if (apiCgPtyToSigCgPty(&ev->cgPty, a))
        return true;
    ApiTrace(" CgPty:");
    ApiTraceAddr(a);
    return false;
}

// Returns 0 and writes the new call's handle to *out once the layer accepts. Otherwise it returns
// an API_ code, or the cause value left by the layer's refusal, and *out stays untouched. The work
// runs in order: check the mandatory elements, allocate the call, convert the elements, send.
S16 AtmConSetup(U32 userInst, U16 sap, ApiConReq *b, U8 link, U32 *out, ApiCause *cause)
{
    /* a refusal never reports a stale cause */
    GlobalReqCause = ApiCause{};
    if (!GetSap(sap)) {
        CodeErrCause(cause, 41, 0, nullptr);
        return API_NOSAP;
    }
    // Traffic passes with either of its two flag words set; the other mandatory elements have one
    // each. These checks come before the allocation, so a refusal here has nothing to give back.
    if (!b->trfc.flagsA && !b->trfc.flagsB)
        return missing(cause, AM_IE_TRFC);
    if (!b->bbc.flags)
        return missing(cause, AM_IE_BBC);
    if (!(b->cdPty.flags & 1))
        return missing(cause, AM_IE_CDPTY);
    if (!b->qos.flags)
        return missing(cause, AM_IE_QOS);
    if (!(b->cgPty.flags & 1))
        return missing(cause, AM_IE_CGPTY);
    // From here on, each exit that fails must give this element back, or the slot would stay taken
    // by a call nobody holds a handle for.
    ApiInstElem *e = apiGetInstElem();
    if (!e) {
        CodeErrCause(cause, 47, 0, nullptr);
        return API_NORES;
    }
    ApplEndPt *ep = AllocApplEndPt(&e->ep);
    if (!ep) {
        SPrint("AtmConSetup, No Endpt resources\n");
        apiFreeInstElem(e);
        CodeErrCause(cause, 47, 0, nullptr);
        return API_NORES;
    }
    U32 uni = LnkGetUni(link);
    e->userInst = userInst;
    e->sap = sap;
    e->link = link;
    e->flags |= API_F_ORIG;
    ep->userRef = userInst;
    ApiTrace("%s AtmConSetup: link: %d, userSuInstId: 0x%x, addr: \n", getTimeStampString(), link, userInst);
    ApiTraceAddr(&b->cdPty);
    // The event is static and keeps the previous setup's contents, so amInitEvnt has to run before
    // any element is converted into it. Each request function has its own, so a CONNECT does not
    // overwrite a SETUP.
    static AmEvnt ev;
    amInitEvnt(&ev, AM_SETUP);
    const char *bad = nullptr;
    S16 rc = 0;
    // The converters return non-zero on failure and the chain stops at the first one, so bad names
    // the first element refused. This part covers mandatory elements.
    if (apiTrfcToSigTrfc(&ev.trfc, &b->trfc, cause))
        bad = "AtmConSetup: Invalid Traffic Descritor\n";
    else if (apiBBrCapToSigBBrCap(&ev.bbc, &b->bbc, cause))
        bad = "AtmConSetup: Invalid Bearer Capability Descritor\n";
    else if (apiQosToSigQos(&ev.qos, &b->qos))
        bad = "AtmConSetup: Invalid QOS Descritor\n";
    else if (apiCdPtyToSigCdPty(&ev.cdPty, &b->cdPty))
        bad = "AtmConSetup: Invalid Called Pty Descritor\n";
    // The remaining elements are tried only when the first group passed, which keeps the first
    // error text from being replaced.
    if (!bad) {
        // Bit 0 of upcc selects a multipoint call. Its first party gets reference 0 with flag 0,
        // the originator's side; AtmConRsp later answers such a call with flag 1.
        if (b->bbc.upcc & 1) {
            ApiEndPt z = {1, 0, 0};
            apiEndPtToUniEndPt(&ev.endPtRef, &z, uni);
            e->flags |= API_F_MPT;
            // The same 0 goes into the endpoint list, so a later AtmDropPty for reference 0 can
            // find this first party.
            ep->endPt = 0;
        }
        if (cgPtyBad(&ev, &b->cgPty))
            bad = "AtmConSetup: Invalid Calling Pty Descritor\n";
        else if (apiAalToUniAal(&ev.aal, &b->aal, uni))
            bad = "AtmConSetup: Invalid Aal Descritor\n";
        else if (apiBhiToUniBhi(&ev.bhi, &b->bhi, cause))
            bad = "AtmConSetup: Invalid Broadband Higher Layer Desc\n";
        else if (apiBlliToUniBlli(&ev.blli[0], &b->blli, cause))
            bad = "AtmConSetup: Invalid Broadband Lower Layer Desc\n";
        else if (apiConIdToUniConId(&ev.conId, &b->conId))
            bad = "AtmConSetup: Invalid Connection Id\n";
        else if (b->abrSetup.flags && uni != 2)
            bad = "AtmConSetup: Unexpected ABR Setup ie for nonUni40 uniRev\n";
        else if (apiAbrSetupToUniAbrSetup(&ev.abrSetup, &b->abrSetup))
            bad = "AtmConSetup: Invalid ABR Setup Parameter\n";
        else if (apiToUniMinAccAtmTfcDesc(&ev.minTrfc, &b->minAcc))
            bad = "AtmConSetup: Invalid minAccAtmTfcDesc Parameter\n";
        else if (apiToUniAbrAddParam(&ev.abrAdd, &b->abrAdd))
            bad = "AtmConSetup: Invalid AbrAddParam Parameter\n";
        else if (apiToUniConnScopeSel(&ev.conScope, &b->connScope))
            bad = "AtmConSetup: Invalid connScopeSel Parameter\n";
        else if (apiToUniExtQosParam(&ev.extQos, &b->extQos))
            bad = "AtmConSetup: Invalid Extended Qos Parameter\n";
        else if (apiToUniEtoeDlyParam(&ev.e2eDly, &b->etoe))
            bad = "AtmConSetup: Invalid End-to-end transition delay Parameter\n";
    }
    // Nothing has gone to the layer yet, so freeing the element is enough to undo the setup.
    if (bad) {
        SPrint(bad);
        apiFreeInstElem(e);
        return API_BADIE;
    }
    // State and flag are set before the request because the layer can report on the call before
    // AmUiAmtConReq returns, and that report must find the call as already sent.
    ep->state = EP_SETUP_SENT;
    e->flags |= API_F_SETUP_SENT;
    // The handle goes down with the request and comes back to the user through *out. The other
    // requests look the call up by it.
    U32 h = e->handle;
    rc = AmUiAmtConReq(&anLiPst, SpId(sap), h, &ev, link, nullptr);
    if (rc == ROK) {
        e->flags |= API_F_ACCEPTED;
        *out = h;
        return 0;
    }
    // A release reported during the request may already have freed the element. validInst keeps it
    // from being freed a second time.
    if (validInst(e))
        apiFreeInstElem(e);
    // Bit 0 of flags says whether a release left a cause during the request. If the layer merely
    // returned an error, flags is still 0 from the reset at the top, and cause 41 is coded so the
    // return value is not 0.
    if (!(GlobalReqCause.flags & 1))
        CodeErrCause(&GlobalReqCause, 41, 0, nullptr); /* refused without a release: never success */
    *cause = GlobalReqCause;
    return GlobalReqCause.value;
}

// Answers an incoming call. Elements are converted before the endpoint is touched, so a refused
// one leaves the call's state as it was and the user can answer again. The link comes from the
// call element; the U8 argument is ignored.
S16 AtmConRsp(U32 api, U32 userRef, U8, ApiConRsp *b, ApiCause *cause)
{
    ApiInstElem *e = apiInst(api);
    if (!validInst(e))
        return API_BADINST;
    // A live call without its SAP is an internal error, reported through SError rather than by a
    // return code to the user.
    if (!GetSap(e->sap))
        SError(31074, e->sap);
    U32 uni = LnkGetUni(e->link);
    static AmEvnt ev;
    amInitEvnt(&ev, AM_CONNECT);
    const char *bad = nullptr;
    if (apiAalToUniAal(&ev.aal, &b->aal, uni))
        bad = "AtmConRsp: Invalid Aal Descritor\n";
    else if (apiBlliToUniBlli(&ev.blli[0], &b->blli, cause))
        bad = "AtmConRsp: Invalid Broadband Lower Layer Desc\n";
    else if (b->abrSetup.flags && uni != 2)
        bad = "AtmConSetup: Unexpected ABR Setup ie for nonUni40 uniRev\n";
    else if (apiAbrSetupToUniAbrSetup(&ev.abrSetup, &b->abrSetup))
        bad = "AtmConRsp: Invalid ABR Setup Parameter\n";
    else if (apiTrfcToSigTrfc(&ev.trfc, &b->trfc, cause))
        bad = "AtmConRsp: Invalid Traffic Descritor\n";
    else if (apiToUniAbrAddParam(&ev.abrAdd, &b->abrAdd))
        bad = "AtmConRsp: Invalid AbrAddParam Parameter\n";
    if (bad) {
        SPrint(bad);
        return API_BADIE;
    }
    // The answer belongs to the first endpoint in the list, and the user's reference replaces the
    // one stored there.
    ApplEndPt *ep = FrstApplEndPt(&e->ep);
    if (!ep) {
        char t[96];
        snprintf(t, sizeof t, "AtmConRsp: could not find an endpt: 0x%x on vci: %d\n", 0, e->vci);
        SPrint(t);
        SError(3, 3);
    }
    ep->userRef = userRef;
    ep->state = EP_ACTIVE;
    // A multipoint answer must name its party. It repeats the stored reference with flag 1 for the
    // answering side: a party stored as 0 goes out as present, flag 1, value 0.
    if (e->flags & API_F_MPT) {
        ApiEndPt r = {1, 1, ep->endPt};
        apiEndPtToUniEndPt(&ev.endPtRef, &r, uni);
    }
    ApiTrace("%s AtmConRsp: link: %d, vci: %d\n", getTimeStampString(), e->link, e->vci);
    return AmUiAmtConRsp(&anLiPst, SpId(e->sap), api, e->spInstId, &ev, nullptr);
}

// Ends the whole call, with all its parties. dropOrReject also comes here when the last party is
// dropped, so the element may be gone when this returns and a caller must not use its pointer
// afterwards.
S16 AtmConRelease(U32 api, U32, U8, ApiRel *rel)
{
    ApiInstElem *e = apiInst(api);
    if (!validInst(e))
        return API_BADINST;
    if (!GetSap(e->sap))
        SError(31075, e->sap);
    // Bit 0 of flags marks the cause as present. A release without one counts as an internal
    // error, unlike in dropOrReject, which returns API_MISSING.
    if (!(rel->cause.flags & 1)) {
        SPrint("AtmConRelease: No cause defined for release\n");
        SError(31061, 0);
    }
    static AmEvnt ev;
    amInitEvnt(&ev, AM_RELEASE);
    apiCauseToSigCause(&ev.cause[0], &rel->cause);
    if (dbAnLiAmt) {
        char t[160];
        snprintf(t, sizeof t, "%s Release Req: link: %d, vci: %d cause: %d, %s\n", getTimeStampString(), e->link,
                 e->vci, rel->cause.value, getReasonStr(rel->cause.value));
        SPrint(t);
    }
    // Both values are copied out because the element is freed before the request that needs them.
    // The trace above reads the element too, so it has to stay ahead of the free.
    SpId sap = SpId(e->sap);
    U32 sp = e->spInstId;
    /* freed first: nothing the layer reports during the request finds it */
    apiFreeInstElem(e);
    AmUiAmtRelReq(&anLiPst, sap, api, sp, &ev, nullptr);
    // The layer's result is not passed on: the call no longer exists on this side, so the user has
    // nothing left to retry.
    return 0;
}

// Adds a party to an existing call under the reference the user chose in endPt.val. That value is
// stored in the list and is what AtmDropPty must be given later.
S16 AtmAddPty(U32 api, U32 userRef, U8, ApiAddPty *b, ApiCause *cause)
{
    ApiInstElem *e = apiInst(api);
    if (!validInst(e))
        return API_BADINST;
    if (!GetSap(e->sap))
        SError(31076, e->sap);
    if (!b->endPt.pres)
        return missing(cause, AM_IE_ENDPTREF);
    if (!(b->cdPty.flags & 1))
        return missing(cause, AM_IE_CDPTY);
    U32 uni = LnkGetUni(e->link);
    ApiTrace("%s AtmAddPty: link: %d, vci: %d endpt: 0x%x\n", getTimeStampString(), e->link, e->vci, b->endPt.val);
    static AmEvnt ev;
    amInitEvnt(&ev, AM_ADDPTY);
    // Parties are added from the originating side, so the flag is forced to 0 whatever the user
    // put there. This writes into the user's own record.
    b->endPt.flag = 0;
    const char *bad = nullptr;
    if (apiCdPtyToSigCdPty(&ev.cdPty, &b->cdPty))
        bad = "AtmAddPty: Invalid Called Pty Descritor\n";
    else if (apiEndPtToUniEndPt(&ev.endPtRef, &b->endPt, uni))
        bad = "AtmAddPty: Invalid Endpt Descritor\n";
    else if (apiCgPtyToSigCgPty(&ev.cgPty, &b->cgPty))
        bad = "AtmAddPty: Invalid Calling Pty Descritor\n";
    else if (apiAalToUniAal(&ev.aal, &b->aal, uni))
        bad = "AtmAddPty: Invalid Aal Descritor\n";
    else if (apiBhiToUniBhi(&ev.bhi, &b->bhi, cause))
        bad = "AtmAddPty: Invalid Broadband Higher Layer Desc\n";
    else if (apiBlliToUniBlli(&ev.blli[0], &b->blli, cause))
        bad = "AtmAddPty: Invalid Broadband Lower Layer Desc\n";
    if (bad) {
        SPrint(bad);
        return API_BADIE;
    }
    // The endpoint is taken only after all elements converted. Otherwise a refused request would
    // leave an extra entry, and dropOrReject, which decides by the count, would no longer see the
    // last real party as the last.
    ApplEndPt *ep = AllocApplEndPt(&e->ep);
    if (!ep) {
        SPrint("AtmAddPty: No EndPt resources\n");
        return API_NORES;
    }
    ep->endPt = b->endPt.val;
    ep->userRef = userRef;
    ep->state = EP_SETUP_SENT;
    return AmUiAmtAddPtyReq(&anLiPst, SpId(e->sap), api, e->spInstId, &ev, nullptr);
}

// Accepts a party the other side asked to add. The endpoint list is not changed here; only the
// acknowledgement goes out.
S16 AtmAddRsp(U32 api, U32, U8, ApiEndPt *r, ApiCause *cause)
{
    ApiInstElem *e = apiInst(api);
    if (!validInst(e))
        return API_BADINST;
    if (!r->pres)
        return missing(cause, AM_IE_ENDPTREF);
    ApiTrace("%s AtmAddRsp: link: %d, vci: %d endpt: 0x%x\n", getTimeStampString(), e->link, e->vci, r->val);
    // The flag is forced to 1, the answering side, in the user's record, just as AtmAddPty forces
    // 0.
    r->flag = 1;
    static AmEvnt ev;
    amInitEvnt(&ev, AM_ADDPTYACK);
    apiEndPtToUniEndPt(&ev.endPtRef, r, LnkGetUni(e->link));
    return AmUiAmtAddPtyRsp(&anLiPst, SpId(e->sap), api, e->spInstId, &ev, nullptr);
}

// Drop and reject share the checks and the event. A drop needs a listed party, removes it and may
// turn into a release. A reject accepts a party that is not listed and leaves the list alone.
static S16 dropOrReject(U32 api, ApiDrpPty *d, ApiCause *cause, bool reject)
{
    ApiInstElem *e = apiInst(api);
    if (!validInst(e))
        return API_BADINST;
    ApplEndPt *ep = FndApplEndPt(&e->ep, d->endPt.val);
    // A drop for an unlisted party ends with 0 before its other elements are checked, so dropping
    // the same party twice is not an error.
    if (!reject && !ep) {
        char t[96];
        snprintf(t, sizeof t, "AtmDropPty: link: %d, vci: %d No endpt: 0x%x!!!!\n", e->link, e->vci, d->endPt.val);
        SPrint(t);
        return 0;
    }
    if (!d->endPt.pres)
        return missing(cause, AM_IE_ENDPTREF);
    if (!(d->cause.flags & 1))
        return missing(cause, AM_IE_CAUSE);
    // A call cannot go on without parties, so dropping the last one releases it with the same
    // cause. With parties 0 and 3 listed, dropping 3 sends a DROP PARTY; dropping 0 after that
    // finds a count of 1 and releases the call.
    if (!reject && e->ep.count < 2) {
        ApiRel rel = {};
        rel.cause = d->cause;
        if (AtmConRelease(api, 0, e->link, &rel) != 0) {
            SPrint("AtmDropPty: AtmConRelease failed\n");
            return 1;
        }
        return 0;
    }
    ApiTrace(reject ? "%s AtmMptRej: link: %d, vci: %d endpt: 0x%x\n"
                    : "%s AtmDropPty: link: %d, vci: %d endpt: 0x%x\n",
             getTimeStampString(), e->link, e->vci, d->endPt.val);
    U32 uni = LnkGetUni(e->link);
    static AmEvnt ev;
    amInitEvnt(&ev, reject ? AM_ADDPTYREJ : AM_DROPPTY);
    // The flag tells which side assigned the reference: 0 if this side originated the call, 1 if
    // it answered. For party 3 the originator sends flag 0, value 3, the other side flag 1, value
    // 3.
    d->endPt.flag = (e->flags & API_F_ORIG) ? 0 : 1;
    apiEndPtToUniEndPt(&ev.endPtRef, &d->endPt, uni);
    apiCauseToSigCause(&ev.cause[0], &d->cause);
    // The comma discards the layer's result, so a reject returns 0 just as a drop does.
    if (reject)
        return AmUiAmtAddPtyRejReq(&anLiPst, SpId(e->sap), api, e->spInstId, &ev, nullptr), 0;
    ep->state = EP_DROP_SENT;
    SpId sap = SpId(e->sap);
    U32 sp = e->spInstId;
    // The party leaves the list before the request goes out, in the same order as AtmConRelease,
    // so a report during the request does not find it.
    FreeApplEndPt(&e->ep, ep);
    AmUiAmtDropPtyReq(&anLiPst, sap, api, sp, &ev, nullptr);
    return 0;
}

// The reference and link arguments are ignored: the party is found by the value in d, and the link
// is the one stored with the call.
S16 AtmDropPty(U32 api, U32, U8, ApiDrpPty *d, ApiCause *cause) { return dropOrReject(api, d, cause, false); }
S16 AtmMptRej(U32 api, U32, U8, ApiDrpPty *d, ApiCause *cause) { return dropOrReject(api, d, cause, true); }
