/*
 * Conversion between the call API's element records and the UNI layer's
 * information elements, both directions, with the cause and address
 * helpers. Stateless.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"

// Fills in a cause record from scratch. Flags starts at 5, and bit 2 is added when diagnostics
// follow; apiCauseToSigCause later reads bit 1 as "value is valid" and bit 2 as "diag is valid".
void CodeErrCause(ApiCause *c, U8 value, U8 diagLen, const U8 *diag)
{
    if (!c)
        SError(0, 3);
    if (diagLen && !diag && (diagLen & 1))
        SError(0, 4);
    c->flags = 5;
    c->value = value;
    c->loc = 0;
    // Clamped before the copy, so the stored length and the bytes written below agree and diag is
    // not overrun.
    c->diagLen = diagLen > API_CAUSE_DIAG_MAX ? API_CAUSE_DIAG_MAX : diagLen;
    if (c->diagLen) {
        c->flags |= 2;
        if (diag)
            memcpy(c->diag, diag, c->diagLen);
        else
            memset(c->diag, 0, c->diagLen);
    }
}

// Common exit for a rejected element. It records the cause with the one-byte element identifier as
// its diagnostic and hands back API_BADIE, so a converter can reject in a single return. The null
// test lets callers pass no cause record, which CodeErrCause would treat as an error.
static S16 fail(ApiCause *c, U8 cause, U8 ie)
{
    if (c)
        CodeErrCause(c, cause, 1, &ie);
    return API_BADIE;
}

/* ---- outgoing ---- */
S16 apiAalToUniAal(AmSubIe *ie, const ApiAal *r, U32 uni)
{
    // No flags means the caller did not supply the element. It is left as it was and 0 is
    // returned, so absence counts as success; most outgoing converters here follow the same rule.
    if (!r->flags)
        return 0;
    ie->pres = 1;
    ie->lead = 5;
    if (r->flags & 2)
        ie->set(AM_AAL_FCPCS, r->fwdSdu);
    if (r->flags & 4)
        ie->set(AM_AAL_BCPCS, r->bwdSdu);
    if (r->flags & 1)
        ie->set(AM_AAL_SSCS, r->sscs);
    // The mode is exchanged only when uni is 0; uniAalToApiAal applies the same condition on the
    // way in.
    if ((r->flags & 8) && uni == 0)
        ie->set(AM_AAL_MODE, r->mode);
    return 0;
}

// Builds the traffic descriptor from two flag bytes: flagsA chooses the groups and options, flagsB
// tells which cell rates are filled in. The element is marked present before validation, so after
// API_BADIE it may be partly filled and must not be used.
S16 apiTrfcToSigTrfc(AmSubIe *ie, const ApiTrfc *r, ApiCause *c)
{
    U8 a = r->flagsA, b = r->flagsB;
    if (!a && !b)
        return 0;
    ie->pres = 1;
    if (a & 0x01) {
        // A forward peak rate for CLP 0+1 is mandatory once the descriptor group is selected; the
        // other forward rates only refine it.
        if (!(b & 0x04)) {
            if (dbAnLiAmt)
                SPrint("apiTrfcToSigTrfc: No Peak 0+1 defined\n");
            return fail(c, 100, AM_IE_TRFC);
        }
        ie->set(AM_TD_FPCR01, r->fpcr01);
        bool ftagOk = false;
        // At most one secondary forward rate is sent, in the order peak 0, sustained 0, sustained
        // 0+1. If flagsB holds both 0x01 and 0x10, only the peak 0 rate goes out.
        if (b & 0x01) {
            ie->set(AM_TD_FPCR0, r->fpcr0);
            ftagOk = true;
        } else if (b & 0x10) {
            ie->set(AM_TD_FSCR0, r->fscr);
            // A sustained CLP 0 rate permits tagging only together with its burst size. The 0+1
            // variant below never permits it, since it gives no separate limit for CLP 0 cells.
            if (a & 0x02) {
                ie->set(AM_TD_FMBS0, r->fmbs);
                ftagOk = true;
            }
        } else if (b & 0x40) {
            ie->set(AM_TD_FSCR01, r->fscr);
            if (a & 0x02)
                ie->set(AM_TD_FMBS01, r->fmbs);
        }
        U32 tag = 0;
        // A tagging request is dropped silently when no CLP 0 limit was written. With flagsA 0x31
        // and flagsB 0x0D, forward peak 0 is present and tag becomes 1; the backward request 0x20
        // is ignored because no backward CLP 0 rate is flagged.
        if ((a & 0x10) && ftagOk)
            tag |= 1;
        // The backward direction is optional here, unlike the forward one. Without its peak 0+1
        // bit, the remaining backward rates and backward tagging are skipped.
        if (b & 0x08) {
            ie->set(AM_TD_BPCR01, r->bpcr01);
            bool btagOk = false;
            if (b & 0x02) {
                ie->set(AM_TD_BPCR0, r->bpcr0);
                btagOk = true;
            } else if (b & 0x20) {
                ie->set(AM_TD_BSCR0, r->bscr);
                if (a & 0x04) {
                    ie->set(AM_TD_BMBS0, r->bmbs);
                    btagOk = true;
                }
            } else if (b & 0x80) {
                ie->set(AM_TD_BSCR01, r->bscr);
                if (a & 0x04)
                    ie->set(AM_TD_BMBS01, r->bmbs);
            }
            if ((a & 0x20) && btagOk)
                tag |= 2;
        }
        if (tag)
            ie->set(AM_TD_TMOPT, tag);
    }
    if (a & 0x08) {
        // Best effort needs both peak 0+1 rates, bits 0x04 and 0x08. A flagsB of 0x04 masks to
        // 0x04 rather than 0x0C and is refused.
        if ((b & 0x0C) != 0x0C) {
            if (dbAnLiAmt)
                SPrint("apiTrfcToSigTrfc: Invalid Best effort definition\n");
            return fail(c, 100, AM_IE_TRFC);
        }
        ie->set(AM_TD_BEST_EFFORT, 1);
    }
    if (a & 0x40)
        ie->set(AM_TD_FMCR, r->fmcr);
    if (a & 0x80)
        ie->set(AM_TD_BMCR, r->bmcr);
    return 0;
}

S16 apiBBrCapToSigBBrCap(AmBBrCap *ie, const ApiBBrCap *r, ApiCause *c)
{
    if (!r->flags)
        return 0;
    // Bits 1 and 4 mark the bearer class and the user plane byte, and both are required. Flags of
    // 3, for instance, masks to 1 and fails.
    if ((r->flags & 5) != 5) {
        if (dbAnLiAmt)
            SPrint("apiBBrCapToSigBBrCap: missing Class or Uplane Def\n");
        return fail(c, 100, AM_IE_BBC);
    }
    *ie = AmBBrCap{};
    // Classes 1 and 3 go out without traffic type, timing or atc, even if the caller flagged them;
    // only class 0x10 carries those. Another class is refused before pres is set, leaving a
    // cleared element.
    switch (r->bearerClass) {
    case 1:
    case 3:
        break;
    case 0x10:
        if (r->flags & 2) {
            ie->ttPres = 1;
            // Traffic type sits in bits 4-5 and timing in bits 0-1. The 0xA1 that
            // sigBBrCapToApiBBrCap builds for type 2 and timing 1 splits back into 2 and 1, the
            // masks discarding its 0x80 bit.
            ie->trafficType = (r->ttTiming >> 4) & 3;
            ie->timingReq = r->ttTiming & 3;
        }
        if (r->flags & 8) {
            ie->atcPres = 1;
            ie->atc = r->atc;
        }
        break;
    default:
        return fail(c, 100, AM_IE_BBC);
    }
    ie->pres = 1;
    ie->bearerClass = r->bearerClass;
    ie->upcc = r->upcc & 1;
    ie->clipping = (r->upcc >> 4) & 1;
    return 0;
}

S16 apiQosToSigQos(AmQos *ie, const ApiQos *r)
{
    if (!r->flags)
        return 0;
    ie->pres = 1;
    // A direction that was not flagged is sent as class 0 rather than making the element fail.
    ie->fwd = (r->flags & 1) ? r->fwd : 0;
    ie->bwd = (r->flags & 2) ? r->bwd : 0;
    return 0;
}

// Resets the whole element before filling it, so presentation fields from earlier use are gone.
// Addresses longer than 20 bytes are cut to 20.
static void ptyOut(AmPtyNmb *ie, const ApiPtyAddr *r)
{
    *ie = AmPtyNmb{};
    ie->pres = 1;
    ie->plan = r->plan;
    ie->type = r->type;
    ie->len = r->len > 20 ? 20 : r->len;
    memcpy(ie->addr, r->addr, ie->len);
}

S16 apiCdPtyToSigCdPty(AmPtyNmb *ie, const ApiPtyAddr *r)
{
    if (r->flags & 1)
        ptyOut(ie, r);
    return 0;
}

S16 apiCgPtyToSigCgPty(AmPtyNmb *ie, const ApiPtyAddr *r)
{
    if (!(r->flags & 1))
        return 0;
    ptyOut(ie, r);
    // This must follow ptyOut, which clears the element and would wipe piPres. The byte holds
    // presentation in bits 4-5 and screening in bits 0-1, so 0x13 gives 1 and 3.
    if (r->flags & 2) {
        ie->piPres = 1;
        ie->presInd = (r->presScr >> 4) & 3;
        ie->screenInd = r->presScr & 3;
    }
    return 0;
}

S16 apiBhiToUniBhi(AmBhi *ie, const ApiBhi *r, ApiCause *c)
{
    if (!r->pres)
        return 0;
    if (r->type != 0 && r->type != 1 && r->type != 3) {
        if (dbAnLiAmt)
            SPrint("apiBhiToUniBhi: Bad type\n");
        return fail(c, 100, AM_IE_BHLI);
    }
    // An overlong field is refused here, whereas uniBhiToApiBhi shortens it to 8 bytes. Both
    // checks come before the element is cleared, so a rejected call leaves it unchanged.
    if (r->len > 8) {
        if (dbAnLiAmt)
            SPrint("apiBhiToUniBhi: Bad info len\n");
        return fail(c, 100, AM_IE_BHLI);
    }
    *ie = AmBhi{};
    ie->pres = 1;
    ie->type = r->type;
    ie->len = r->len;
    memcpy(ie->info, r->info, r->len);
    return 0;
}

// Tells which layer 2 protocol codes may carry mode, Q.933 and window fields. Both BLLI converters
// use it, so a change here affects the two directions alike.
static bool l2HasMode(U8 p) { return p == 6 || p == 7 || p == 9 || p == 10 || p == 11 || p == 14 || p == 17; }

S16 apiBlliToUniBlli(AmBlli *ie, const ApiBlli *r, ApiCause *c)
{
    U16 f = r->flags;
    if (!f)
        return 0;
    // Assembled in a local copy and assigned at the end, so a rejection halfway leaves the
    // caller's element untouched.
    AmBlli b{};
    b.pres = 1;
    if (f & BLLI_L2) {
        b.l2Pres = 1;
        b.l2 = r->l2;
        if (l2HasMode(r->l2)) {
            if (f & BLLI_L2MODE) {
                b.l2ModePres = 1;
                b.l2Mode = r->l2Mode;
                // A mode is accepted only when the Q.933 field is supplied too. The reverse is
                // allowed: Q.933 without a mode passes.
                if (!(f & BLLI_Q933)) {
                    if (dbAnLiAmt)
                        SPrint("apiBlliToUniBlli: missing USE_BLLI_ITUTQ\n");
                    return fail(c, 100, AM_IE_BLLI);
                }
            }
            if (f & BLLI_Q933) {
                b.l2Q933Pres = 1;
                b.l2Q933 = r->q933;
            }
            if (f & BLLI_L2WIN) {
                b.l2WinPres = 1;
                b.l2Win = r->l2Win;
            }
        } else if (r->l2 == 0x10 && (f & BLLI_L2USER)) {
            b.l2UserPres = 1;
            b.l2User = r->l2User;
        }
    }
    if (f & BLLI_L3) {
        b.l3Pres = 1;
        b.l3 = r->l3;
        if (r->l3 == 0x0B && (f & BLLI_IPI)) {
            b.ipiPres = 1;
            b.ipi = r->ipi;
            // SNAP identifiers apply only when the IPI is 0x80. Either the OUI or the PID is
            // enough to send both; the one not flagged stays zero from the initialisation of b.
            if (r->ipi == 0x80 && (f & (BLLI_OUI | BLLI_PID))) {
                b.snapPres = 1;
                if (f & BLLI_OUI) {
                    // Most significant byte first, so an oui of 0x00A03E becomes 00, A0, 3E.
                    // uniBlliToApiBlli reassembles it in the same order.
                    b.oui[0] = U8(r->oui >> 16);
                    b.oui[1] = U8(r->oui >> 8);
                    b.oui[2] = U8(r->oui);
                }
                if (f & BLLI_PID) {
                    b.pid[0] = U8(r->pid >> 8);
                    b.pid[1] = U8(r->pid);
                }
            }
        } else if (r->l3 == 0x10 && (f & BLLI_L3USER)) {
            b.l3UserPres = 1;
            b.l3User = r->l3User;
        }
    }
    *ie = b;
    return 0;
}

S16 apiConIdToUniConId(AmConId *ie, const ApiConId *r)
{
    if (!r->pres)
        return 0;
    *ie = AmConId{1, 0, 1, r->vpci, r->vci};
    return 0;
}

S16 apiEndPtToUniEndPt(AmEndPtRef *ie, const ApiEndPt *r, U32 uni)
{
    if (!r->pres)
        return 0;
    // For a nonzero uni the reference is 15 bits wide and its top bit carries the flag: val 5 with
    // flag 1 gives 0x8005. Masking first keeps a stray top bit in val from posing as the flag.
    U16 v = r->val & 0x7FFF;
    if (uni != 0 && r->flag == 1)
        v |= 0x8000;
    // With uni 0 there is no flag bit, so all 16 bits of val are sent and r->flag is ignored.
    if (uni == 0)
        v = r->val;
    *ie = AmEndPtRef{1, 0, v};
    return 0;
}

S16 apiCauseToSigCause(AmCause *ie, const ApiCause *r)
{
    *ie = AmCause{};
    ie->pres = 1;
    ie->loc = 0;
    // Cause 31 (normal, unspecified) stands in when the caller gave no value. The location is sent
    // as 0 whatever the record says.
    ie->value = (r->flags & 1) ? r->value : 31;
    if ((r->flags & 2) && r->diagLen) {
        ie->diagLen = r->diagLen > API_CAUSE_DIAG_MAX ? API_CAUSE_DIAG_MAX : r->diagLen;
        memcpy(ie->diag, r->diag, ie->diagLen);
    }
    return 0;
}

S16 apiAbrSetupToUniAbrSetup(AmSubIe *ie, const ApiAbrSetup *r)
{
    if (!r->flags)
        return 0;
    ie->pres = 1;
    // The position in this table is at once the flag bit and the element index, so its order must
    // match the AM_ABR_ constants and the flag layout. The last four values are cut to 8 bits.
    const U32 v[9] = {r->ficr,        r->bicr,        r->ftbe,        r->btbe,       r->rtt,
                      r->frif & 0xFF, r->brif & 0xFF, r->frdf & 0xFF, r->brdf & 0xFF};
    for (int i = 0; i < 9; i++)
        if ((r->flags >> i) & 1 || i == AM_ABR_RTT)
            ie->set(i, v[i]);
    return 0;
}

S16 apiToUniAbrAddParam(AmSubIe *ie, const ApiAbrAddParam *r)
{
    if (!r->flags)
        return 0;
    ie->pres = 1;
    if (r->flags & 1)
        ie->set(AM_ABRA_FWD, r->fwd);
    if (r->flags & 2)
        ie->set(AM_ABRA_BWD, r->bwd);
    return 0;
}

S16 apiToUniMinAccAtmTfcDesc(AmSubIe *ie, const ApiMinAccAtmTfcDesc *r)
{
    if (!r->flags)
        return 0;
    ie->pres = 1;
    // A table is needed because the flag bits have a gap between 0x08 and 0x40 and do not follow
    // the descriptor indexes. uniToApiMinAccAtmTfcDesc must keep the same pairs.
    struct {
        U8 bit;
        int idx;
        U32 v;
    } m[] = {{0x01, AM_TD_FPCR0, r->fpcr0},   {0x02, AM_TD_BPCR0, r->bpcr0}, {0x04, AM_TD_FPCR01, r->fpcr01},
             {0x08, AM_TD_BPCR01, r->bpcr01}, {0x40, AM_TD_FMCR, r->fmcr},   {0x80, AM_TD_BMCR, r->bmcr}};
    for (auto &x : m)
        if (r->flags & x.bit)
            ie->set(x.idx, x.v);
    return 0;
}

S16 apiToUniConnScopeSel(AmConScope *ie, const ApiConnScopeSel *r)
{
    if (!r->flags)
        return 0;
    // Type and value each default to 1 when not flagged, so either may be given alone.
    U8 type = (r->flags & 2) ? r->type : 1;
    U8 val = (r->flags & 1) ? r->val : 1;
    if (type != 1) {
        SPrint("FAILED: connScopeType may not supported\n");
        return API_BADIE;
    }
    // The accepted range is 1 to 15. Values above 1 still go through and at most log a warning.
    // Refusals return before the element is written and, unlike fail(), record no cause.
    if (val == 0 || val > 15) {
        SPrint("Failed: scopeVal not supported\n");
        return API_BADIE;
    }
    if (val > 1 && dbAnLiAmt)
        SPrint("WARNING: scopeVal out of local network\n");
    *ie = AmConScope{1, type, val};
    return 0;
}

S16 apiToUniExtQosParam(AmSubIe *ie, const ApiExtQosParam *r)
{
    // Only the six parameter bits count. Bit 0x40, which uniToApiExtQosParam sets for the origin,
    // does not by itself cause an element to be sent.
    if (!(r->flags & 0x3F))
        return 0;
    ie->pres = 1;
    const U32 v[6] = {r->facdv, r->bacdv, r->fccdv, r->bccdv, r->fclr, r->bclr};
    for (int i = 0; i < 6; i++)
        if ((r->flags >> i) & 1)
            ie->set(i, v[i]);
    return 0;
}

S16 apiToUniEtoeDlyParam(AmSubIe *ie, const ApiEtoeDlyParam *r)
{
    // Bit 4, the received network-generated indication, has no outgoing counterpart, so a record
    // with only that bit produces nothing.
    if (!(r->flags & 3))
        return 0;
    ie->pres = 1;
    if (r->flags & 1)
        ie->set(AM_E2E_CUM, r->cum);
    if (r->flags & 2)
        ie->set(AM_E2E_MAX, r->max);
    return 0;
}

/* ---- incoming ---- */
S16 uniAalToApiAal(ApiAal *r, const AmSubIe *ie, U32 uni, ApiCause *c)
{
    if (ie->lead != 5)
        return fail(c, uni == 0 ? 93 : 78, AM_IE_AAL);
    if (ie->has(AM_AAL_FCPCS)) {
        r->flags |= 2;
        r->fwdSdu = U16(ie->val[AM_AAL_FCPCS]);
    }
    if (ie->has(AM_AAL_BCPCS)) {
        r->flags |= 4;
        r->bwdSdu = U16(ie->val[AM_AAL_BCPCS]);
    }
    if (ie->has(AM_AAL_SSCS)) {
        r->flags |= 1;
        r->sscs = U8(ie->val[AM_AAL_SSCS]);
    }
    if (uni == 0 && ie->has(AM_AAL_MODE)) {
        r->flags |= 8;
        r->mode = U8(ie->val[AM_AAL_MODE]);
    }
    return 0;
}

S16 sigTrfcToApiTrfc(ApiTrfc *r, const AmSubIe *ie)
{
    // Both peak 0+1 rates are reported as present even if the element lacks them, with 0 as the
    // value. The record therefore passes the peak checks when it is fed back to apiTrfcToSigTrfc.
    r->flagsA |= 0x01;
    r->flagsB |= 0x0C;
    r->fpcr01 = ie->has(AM_TD_FPCR01) ? ie->val[AM_TD_FPCR01] : 0;
    r->bpcr01 = ie->has(AM_TD_BPCR01) ? ie->val[AM_TD_BPCR01] : 0;
    if (ie->has(AM_TD_FPCR0)) {
        r->flagsB |= 0x01;
        r->fpcr0 = ie->val[AM_TD_FPCR0];
    }
    if (ie->has(AM_TD_BPCR0)) {
        r->flagsB |= 0x02;
        r->bpcr0 = ie->val[AM_TD_BPCR0];
    }
    // The API record has a single fscr and fmbs for both kinds of sustained rate, so flagsB 0x10
    // or 0x40 tells which one they hold. CLP 0 wins if both arrive.
    if (ie->has(AM_TD_FSCR0)) {
        r->flagsB |= 0x10;
        r->fscr = ie->val[AM_TD_FSCR0];
        if (ie->has(AM_TD_FMBS0)) {
            r->flagsA |= 0x02;
            r->fmbs = ie->val[AM_TD_FMBS0];
        }
    } else if (ie->has(AM_TD_FSCR01)) {
        r->flagsB |= 0x40;
        r->fscr = ie->val[AM_TD_FSCR01];
        if (ie->has(AM_TD_FMBS01)) {
            r->flagsA |= 0x02;
            r->fmbs = ie->val[AM_TD_FMBS01];
        }
    }
    if (ie->has(AM_TD_BSCR0)) {
        r->flagsB |= 0x20;
        r->bscr = ie->val[AM_TD_BSCR0];
        if (ie->has(AM_TD_BMBS0)) {
            r->flagsA |= 0x04;
            r->bmbs = ie->val[AM_TD_BMBS0];
        }
    } else if (ie->has(AM_TD_BSCR01)) {
        r->flagsB |= 0x80;
        r->bscr = ie->val[AM_TD_BSCR01];
        if (ie->has(AM_TD_BMBS01)) {
            r->flagsA |= 0x04;
            r->bmbs = ie->val[AM_TD_BMBS01];
        }
    }
    if (ie->has(AM_TD_BEST_EFFORT))
        r->flagsA |= 0x08;
    if (ie->has(AM_TD_TMOPT)) {
        if (ie->val[AM_TD_TMOPT] & 1)
            r->flagsA |= 0x10;
        if (ie->val[AM_TD_TMOPT] & 2)
            r->flagsA |= 0x20;
    }
    if (ie->has(AM_TD_FMCR)) {
        r->flagsA |= 0x40;
        r->fmcr = ie->val[AM_TD_FMCR];
    }
    if (ie->has(AM_TD_BMCR)) {
        r->flagsA |= 0x80;
        r->bmcr = ie->val[AM_TD_BMCR];
    }
    return 0;
}

S16 sigBBrCapToApiBBrCap(ApiBBrCap *r, const AmBBrCap *ie)
{
    r->flags |= 1 | 4;
    r->bearerClass = ie->bearerClass;
    if (ie->ttPres) {
        r->flags |= 2;
        // Packs the fields in the layout the outgoing side unpacks: timing 1 and traffic type 2
        // give 0x01 | 0x20 | 0x80 = 0xA1.
        r->ttTiming = U8((ie->timingReq & 3) | ((ie->trafficType & 3) << 4) | 0x80);
    }
    r->upcc = U8((ie->upcc & 1) | ((ie->clipping & 1) << 4) | 0x80);
    if (ie->atcPres) {
        r->flags |= 8;
        r->atc = ie->atc;
    }
    return 0;
}

S16 sigQosToApiQos(ApiQos *r, const AmQos *ie)
{
    r->flags = 3;
    r->fwd = ie->fwd;
    r->bwd = ie->bwd;
    return 0;
}

// Shared by called and calling party. It touches only the address fields, so presentation data in
// the record is left for sigCgPtyToApiCgPty to set.
static void ptyIn(ApiPtyAddr *r, const AmPtyNmb *ie)
{
    r->flags |= 1;
    r->plan = ie->plan;
    r->type = ie->type;
    r->len = ie->len > 20 ? 20 : ie->len;
    memcpy(r->addr, ie->addr, r->len);
}

S16 sigCdPtyToApiCdPty(ApiPtyAddr *r, const AmPtyNmb *ie)
{
    ptyIn(r, ie);
    return 0;
}

S16 sigCgPtyToApiCgPty(ApiPtyAddr *r, const AmPtyNmb *ie)
{
    ptyIn(r, ie);
    if (ie->piPres) {
        r->flags |= 2;
        r->presScr = U8(((ie->presInd & 3) << 4) | (ie->screenInd & 3));
    }
    return 0;
}

S16 uniBhiToApiBhi(ApiBhi *r, const AmBhi *ie)
{
    r->pres = 1;
    r->type = ie->type;
    r->len = ie->len > 8 ? 8 : ie->len;
    memcpy(r->info, ie->info, r->len);
    return 0;
}

S16 uniBlliToApiBlli(ApiBlli *r, const AmBlli *ie)
{
    if (ie->l1Pres) {
        r->flags |= BLLI_L1;
        r->l1 = ie->l1;
    }
    if (ie->l2Pres) {
        r->flags |= BLLI_L2;
        r->l2 = ie->l2;
        // Optional fields are passed up only under the protocol codes that allow them, mirroring
        // apiBlliToUniBlli. Fields marked present under another code are ignored.
        if (l2HasMode(ie->l2)) {
            if (ie->l2ModePres) {
                r->flags |= BLLI_L2MODE;
                r->l2Mode = ie->l2Mode;
            }
            if (ie->l2Q933Pres) {
                r->flags |= BLLI_Q933;
                r->q933 = ie->l2Q933;
            }
            if (ie->l2WinPres) {
                r->flags |= BLLI_L2WIN;
                r->l2Win = ie->l2Win;
            }
        } else if (ie->l2 == 0x10 && ie->l2UserPres) {
            r->flags |= BLLI_L2USER;
            r->l2User = ie->l2User;
        }
    }
    if (ie->l3Pres) {
        r->flags |= BLLI_L3;
        r->l3 = ie->l3;
        if (ie->l3 == 0x0B && ie->ipiPres) {
            r->flags |= BLLI_IPI;
            r->ipi = ie->ipi;
            if (ie->ipi == 0x80 && ie->snapPres) {
                // The element has one presence mark for OUI and PID together, so both are flagged
                // even if one of them is zero.
                r->flags |= BLLI_OUI | BLLI_PID;
                r->oui = (U32(ie->oui[0]) << 16) | (U32(ie->oui[1]) << 8) | ie->oui[2];
                r->pid = U16((ie->pid[0] << 8) | ie->pid[1]);
            }
        } else if (ie->l3 == 0x10 && ie->l3UserPres) {
            r->flags |= BLLI_L3USER;
            r->l3User = ie->l3User;
        }
    }
    return 0;
}

S16 uniConIdToApiConId(ApiConId *r, const AmConId *ie)
{
    r->pres = 1;
    // The API record keeps only the low 8 bits of the VPCI; 0x0105 would arrive as 5.
    r->vpci = U8(ie->vpci);
    r->vci = ie->vci;
    return 0;
}

S16 uniEndPtToApiEndPt(ApiEndPt *r, const AmEndPtRef *ie, U32 uni)
{
    r->pres = 1;
    // Splits the reference the way apiEndPtToUniEndPt joined it: 0x8005 gives flag 1 and value 5
    // for a nonzero uni, but stays 0x8005 with flag 0 when uni is 0.
    if (uni != 0) {
        r->flag = (ie->val & 0x8000) ? 1 : 0;
        r->val = ie->val & 0x7FFF;
    } else {
        r->flag = 0;
        r->val = ie->val;
    }
    return 0;
}

S16 sigCauseToApiCause(ApiCause *r, const AmCause *ie)
{
    r->flags = 5;
    r->value = ie->value;
    r->loc = ie->loc;
    // Cleared first because flags is overwritten rather than ORed, and a cause without diagnostics
    // must not keep an old length.
    r->diagLen = 0;
    if (ie->diagLen) {
        r->flags |= 2;
        r->diagLen = ie->diagLen > API_CAUSE_DIAG_MAX ? API_CAUSE_DIAG_MAX : ie->diagLen;
        memcpy(r->diag, ie->diag, r->diagLen);
    }
    return 0;
}

S16 uniAbrSetupToApiAbrSetup(ApiAbrSetup *r, const AmSubIe *ie)
{
    U32 *v[9] = {&r->ficr, &r->bicr, &r->ftbe, &r->btbe, &r->rtt, &r->frif, &r->brif, &r->frdf, &r->brdf};
    for (int i = 0; i < 9; i++)
        if (ie->has(i)) {
            r->flags |= U16(1u << i);
            *v[i] = ie->val[i];
        }
    // Bit 4 belongs to rtt and is reported even when the element did not carry it; rtt then keeps
    // whatever the caller put there.
    r->flags |= 0x10;
    return 0;
}

S16 uniToApiAbrAddParam(ApiAbrAddParam *r, const AmSubIe *ie)
{
    if (ie->has(AM_ABRA_FWD)) {
        r->flags |= 1;
        r->fwd = ie->val[AM_ABRA_FWD];
    }
    if (ie->has(AM_ABRA_BWD)) {
        r->flags |= 2;
        r->bwd = ie->val[AM_ABRA_BWD];
    }
    return 0;
}

S16 uniToApiMinAccAtmTfcDesc(ApiMinAccAtmTfcDesc *r, const AmSubIe *ie)
{
    struct {
        U8 bit;
        int idx;
        U32 *v;
    } m[] = {{0x01, AM_TD_FPCR0, &r->fpcr0},   {0x02, AM_TD_BPCR0, &r->bpcr0}, {0x04, AM_TD_FPCR01, &r->fpcr01},
             {0x08, AM_TD_BPCR01, &r->bpcr01}, {0x40, AM_TD_FMCR, &r->fmcr},   {0x80, AM_TD_BMCR, &r->bmcr}};
    for (auto &x : m)
        if (ie->has(x.idx)) {
            r->flags |= x.bit;
            *x.v = ie->val[x.idx];
        }
    return 0;
}

S16 uniToApiExtQosParam(ApiExtQosParam *r, const AmSubIe *ie)
{
    U32 *v[4] = {&r->facdv, &r->bacdv, &r->fccdv, &r->bccdv};
    for (int i = 0; i < 4; i++)
        if (ie->has(i)) {
            r->flags |= U8(1u << i);
            *v[i] = ie->val[i];
        }
    // The two loss ratios are handled outside the loop because they are narrowed to U8, while the
    // loop stores through U32 pointers.
    if (ie->has(AM_XQ_FCLR)) {
        r->flags |= 0x10;
        r->fclr = U8(ie->val[AM_XQ_FCLR]);
    }
    if (ie->has(AM_XQ_BCLR)) {
        r->flags |= 0x20;
        r->bclr = U8(ie->val[AM_XQ_BCLR]);
    }
    // The origin is always reported, taken from the element's lead field rather than from an
    // indexed value.
    r->flags |= 0x40;
    r->origin = ie->lead;
    return 0;
}

S16 uniToApiEtoeDlyParam(ApiEtoeDlyParam *r, const AmSubIe *ie)
{
    if (ie->has(AM_E2E_CUM)) {
        r->flags |= 1;
        r->cum = U16(ie->val[AM_E2E_CUM]);
    }
    if (ie->has(AM_E2E_MAX)) {
        r->flags |= 2;
        r->max = U16(ie->val[AM_E2E_MAX]);
    }
    if (ie->has(AM_E2E_NETGEN)) {
        r->flags |= 4;
        r->netGen = U8(ie->val[AM_E2E_NETGEN]);
    }
    return 0;
}

/* ---- addresses ---- */
S16 StrAddrToApiAddr(const U8 *addr, ApiPtyAddr *r, U8 len, U32 uni)
{
    U8 afi = addr[0];
    if (uni != 2 && (afi == 0xBD || afi == 0xC3 || afi == 0xC5)) {
        if (dbAnLiAmt) {
            char b[96];
            snprintf(b, sizeof b, "drvrAddr2Api: Unkown AFI: 0x%x Grp Address not supported in this uniRev\n", afi);
            SPrint(b);
        }
    } else {
        r->len = len > 20 ? 20 : len;
        r->plan = 2;
        r->type = 0;
    }
    memcpy(r->addr, addr, r->len > 20 ? 20 : r->len);
    r->flags |= 1;
    return 0;
}

// Returns 0 for a match and 1 otherwise, in the style of memcmp. The type is not compared, and a
// length above 20 counts as a mismatch, which keeps the comparison inside the address arrays.
S16 mtchAddr(const ApiPtyAddr *a, const ApiPtyAddr *b)
{
    if (a->plan != b->plan || a->len != b->len || a->len > 20)
        return 1;
    return memcmp(a->addr, b->addr, a->len) ? 1 : 0;
}

S16 mtchNetPrefix(const ApiPtyAddr *a, const ApiPtyAddr *b)
{
    if (a->plan != b->plan || a->len != b->len)
        return 1;
    // Only the first 13 bytes, the network prefix of a 20-byte ATM end system address, are
    // compared. Two addresses that differ only in the last 7 bytes, the end system part and
    // selector, therefore match.
    return memcmp(a->addr, b->addr, 13) ? 1 : 0;
}
