// Call and party control of one signalling link (either side): the
// (state, event) tables, the Q.2931/Q.2971 procedures, timers, restart and
// the SSCOP outage rule. Runs on its owner's thread; no lock.
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>

#include "q93b.h"

namespace
{
// The first five values index ev[] in fireTimer, so their order must match that table. T398 and
// T399 run per party and keep their due tick in AmParty. T309 and T316 belong to the link and live
// in AmLink, outside the timer set.
enum Tmr : U8 { TM_T303, TM_T308, TM_T310, TM_T313, TM_T322, TM_T398, TM_T399, TM_T309, TM_T316, TM_N };
// Size of the stack buffer sendRaw encodes into; a message that does not fit is refused, not
// split.
constexpr size_t AM_MSG_MAX = 1024;
} // namespace

// One endpoint of a point-to-multipoint call, held by value in AmCall::parties. A due tick of 0
// means that timer is not running.
struct AmParty {
    U8 state = AM_PS_NULL;
    // Picks the endpoint reference flag in stampEp: true for parties created by a local request,
    // false for those learnt from the peer's SETUP or ADD PARTY.
    bool ourAlloc = false;
    U32 due398 = 0, due399 = 0;
};

// Created by newCall and deleted by freeCall, which also enter it in and take it out of the link's
// calls and byRef maps, so the two maps stay in step.
struct AmCall {
    U32 id = 0;
    U32 suInstId = 0;
    U16 suId = 0;
    U32 callRef = 0;
    bool ourRef = false; // we allocated the call reference
    U8 state = AM_ST_NULL;
    bool p2mp = false;
    // Expiry counts of T303, T308 and T322; the other slots stay 0.
    U8 retries[TM_N] = {};
    // Absolute due tick per call timer, 0 when stopped. tStop rebuilds the key of the entry in
    // AmLink::tmrs from this value, so the two must change together.
    U32 due[TM_N] = {};
    AmConId conId{};
    AmEvnt *setup = nullptr; // kept for the T303 retransmission
    AmCause relCause{};      // of the RELEASE in retransmission
    U32 startTick = 0;
    AmPtyNmb cg{}, cd{};
    std::unordered_map<U16, AmParty> parties; // by endpoint reference (15 bits)
};

struct AmLink {
    AmLinkCfg cfg;
    AmUpOps up;
    AmLowerOps low;
    bool saalUp = false;
    bool enabled = true;
    // Advances by one per amLinkTick; due ticks are absolute values on this clock.
    U32 now = 0;
    U32 nextId = 1;
    U32 nextRef = 1;
    // Link timers, 0 when stopped. amLinkTick compares them directly, they have no entry in tmrs.
    U32 t309Due = 0, t316Due = 0;
    U8 t316Retries = 0;
    std::unordered_map<U32, AmCall *> calls;      // by call id
    std::unordered_map<U32, U32> byRef;           // (ref | ourRef << 24) -> call id
    // Sorted by due tick first, so begin() is the next timer to expire; the other members say
    // which timer it is.
    std::set<std::tuple<U32, U32, U8, U16>> tmrs; // (due, call id, timer, endpoint)
    AmLinkStats st{};
};

namespace
{

// Both sides may use the same 23-bit value at once, so the allocating side is part of the key:
// reference 5 becomes 0x1000005 if ours and stays 5 if it is the peer's.
U32 refKey(U32 ref, bool ours) { return ref | (ours ? 1u << 24 : 0); }
// Bit 15 is the flag that tells who allocated the endpoint reference. Parties are keyed without
// it, so 0x8005 and 0x0005 find the same party.
U16 epKey(U16 v) { return v & 0x7FFF; }

// Starts or restarts a timer. Party timers need ep; for call timers the set entry carries endpoint
// 0, which is also what tStop erases.
void tStart(AmLink *l, AmCall *c, Tmr t, U16 ticks, U16 ep = 0)
{
    // At least one tick ahead: a due value of 0 would read as stopped, and a timer re-armed with 0
    // ticks inside amLinkTick would be due again in the same loop.
    U32 due = l->now + (ticks ? ticks : 1);
    if (t == TM_T398 || t == TM_T399) {
        // operator[] creates a missing party, so a party timer must be started only for an
        // endpoint already in the map.
        AmParty &p = c->parties[ep];
        U32 &d = t == TM_T398 ? p.due398 : p.due399;
        // On a restart the old entry goes first, otherwise the set would hold two entries for one
        // timer.
        if (d)
            l->tmrs.erase({d, c->id, t, ep});
        d = due;
    } else {
        if (c->due[t])
            l->tmrs.erase({c->due[t], c->id, t, 0});
        c->due[t] = due;
    }
    l->tmrs.insert({due, c->id, t, ep});
}
void tStop(AmLink *l, AmCall *c, Tmr t, U16 ep = 0)
{
    if (t == TM_T398 || t == TM_T399) {
        // find, not operator[]: stopping a timer of an unknown endpoint must not create a party.
        auto it = c->parties.find(ep);
        if (it == c->parties.end())
            return;
        U32 &d = t == TM_T398 ? it->second.due398 : it->second.due399;
        if (d)
            l->tmrs.erase({d, c->id, t, ep});
        d = 0;
        return;
    }
    if (c->due[t])
        l->tmrs.erase({c->due[t], c->id, t, 0});
    c->due[t] = 0;
}
void tStopAll(AmLink *l, AmCall *c)
{
    // Party timers are left to the loop below, because tStop would need their endpoint. T309 and
    // T316 pass through with a due value of 0.
    for (int t = 0; t < TM_N; t++)
        if (t != TM_T398 && t != TM_T399)
            tStop(l, c, Tmr(t));
    for (auto &[ep, p] : c->parties) {
        if (p.due398)
            l->tmrs.erase({p.due398, c->id, TM_T398, ep});
        if (p.due399)
            l->tmrs.erase({p.due399, c->id, TM_T399, ep});
        p.due398 = p.due399 = 0;
    }
}

// Ends the call locally: nothing is sent and nothing is reported. The pointer is dead afterwards,
// which actions tell their caller by returning 1.
void freeCall(AmLink *l, AmCall *c)
{
    // Timers and map entries are found through fields of the record, so they go before the delete.
    tStopAll(l, c);
    l->byRef.erase(refKey(c->callRef, c->ourRef));
    l->calls.erase(c->id);
    delete c->setup;
    delete c;
}

// Returns null at the maxCalls limit. The pair (ref, ours) must be free, because byRef is simply
// overwritten: allocRef ensures it for outgoing calls, the failed lookup in rxMsg for incoming
// ones. The state is still Null; the caller sets it.
AmCall *newCall(AmLink *l, U32 ref, bool ours)
{
    if (l->calls.size() >= l->cfg.maxCalls)
        return nullptr;
    AmCall *c = new AmCall;
    // Low part 0 is skipped, so with a callIdBase of 0 no call gets id 0, the value amCallFindVc
    // returns for no match. Once the counter has wrapped, ids still in use are skipped as well.
    do {
        c->id = l->cfg.callIdBase + (l->nextId++ & AM_CALL_ID_MASK);
    } while (c->id == l->cfg.callIdBase || l->calls.count(c->id));
    c->callRef = ref;
    c->ourRef = ours;
    c->startTick = l->now;
    l->calls[c->id] = c;
    l->byRef[refKey(ref, ours)] = c->id;
    return c;
}
U32 allocRef(AmLink *l)
{
    for (;;) {
        // References run from 1 to 0x7FFFFF and then wrap. 0 is passed over because rxMsg hands
        // reference 0 to rxGlobal. A value the peer allocated does not block ours, since refKey
        // keeps the two apart.
        U32 r = l->nextRef++ & 0x7FFFFF;
        if (r == 0)
            continue;
        if (!l->byRef.count(refKey(r, true)))
            return r;
    }
}

// Every outgoing message passes here. Returns -1 when the message does not encode, the link is
// down or the lower layer refuses it; callers decide whether that ends the call.
int sendRaw(AmLink *l, U32 ref, bool ours, AmEvnt *ev)
{
    U8 buf[AM_MSG_MAX];
    AmHdr h{};
    h.callRef = ref;
    // Flag 0 marks a message from the side that allocated the reference, 1 a message to that side.
    // A message received with flag 1 gives ours = true in rxMsg, so its answer leaves with 0.
    h.crFlag = ours ? 0 : 1;
    h.kind = ev->kind;
    size_t n = amEncode(h, *ev, l->cfg.uni, buf, sizeof buf);
    if (!n) {
        SLog("q93b link %u: %s does not fit a message\n", l->cfg.linkNmb, amKindName(ev->kind));
        return -1;
    }
    if (!l->saalUp || !l->low.send || l->low.send(l->low.ctx, buf, n) != 0)
        return -1;
    l->st.txMsgs++;
    return 0;
}
int sendMsg(AmLink *l, AmCall *c, AmEvnt *ev) { return sendRaw(l, c->callRef, c->ourRef, ev); }
// Stamp the endpoint reference flag: clear when we allocated it.
void stampEp(AmCall *c, AmEvnt *ev)
{
    if (!ev->endPtRef.pres)
        return;
    // An unknown endpoint falls back to the owner of the call reference, so a new party must be in
    // the map before its message is stamped. Endpoint 5 leaves as 0x0005 if we allocated it and as
    // 0x8005 if the peer did.
    U16 k = epKey(ev->endPtRef.val);
    auto it = c->parties.find(k);
    bool ours = it != c->parties.end() ? it->second.ourAlloc : c->ourRef;
    ev->endPtRef.val = U16(k | (ours ? 0 : 0x8000));
}
int sendSimple(AmLink *l, AmCall *c, U8 kind, U8 cause, const U8 *diag = nullptr, U8 dl = 0)
{
    AmEvnt ev;
    amInitEvnt(&ev, kind);
    // Cause 0 stands for no cause element, as in CONNECT ACKNOWLEDGE and STATUS ENQUIRY.
    if (cause)
        amSetCause(&ev.cause[0], cause, diag, dl);
    return sendMsg(l, c, &ev);
}
// Takes the reference and not the call, because rxMsg also answers for references that have no
// call, with state 0. The state must already be a wire code from stateCode. A failed send is
// ignored.
void sendStatus(AmLink *l, U32 ref, bool ours, U8 state, U8 cause, const U8 *diag, U8 dl,
                const AmEndPtRef *ep = nullptr, U8 epState = 0)
{
    AmEvnt ev;
    amInitEvnt(&ev, AM_STATUS);
    ev.callSt = {1, state};
    amSetCause(&ev.cause[0], cause, diag, dl);
    if (ep && ep->pres) {
        ev.endPtRef = *ep;
        ev.endPtRef.val ^= 0x8000; // answering: the flag turns
        ev.endPtSt = {1, epState};
    }
    l->st.statusTx++;
    sendRaw(l, ref, ours, &ev);
}

U8 stateCode(const AmLink *l, U8 st)
{
    // Translates the internal state, used as index, to the call state value of the wire, so both
    // tables must follow the AM_ST_* numbering. The two sides mirror each other: index 1 is 1 for
    // a user and 6 for a network, index 4 the reverse.
    static const U8 user[AM_NSTATES] = {0, 1, 3, 4, 6, 9, 7, 8, 10, 11};
    static const U8 net[AM_NSTATES] = {0, 6, 9, 7, 1, 3, 4, 8, 10, 11};
    return l->cfg.role == AM_ROLE_USER ? user[st] : net[st];
}

// Reports a cleared call to the upper layer, with the two causes of the received message if it has
// any, else with the given cause. It neither frees the call nor changes its state; the caller does
// that next.
void relUp(AmLink *l, AmCall *c, U8 cause, const AmEvnt *from = nullptr)
{
    AmEvnt ev;
    amInitEvnt(&ev, AM_RELEASE);
    if (from && from->cause[0].pres) {
        ev.cause[0] = from->cause[0];
        ev.cause[1] = from->cause[1];
    } else
        amSetCause(&ev.cause[0], cause);
    if (l->up.relInd)
        l->up.relInd(l->up.ctx, l, c->suInstId, c->id, &ev);
}

// ---- call actions ----
int aIgnore(AmLink *, AmCall *, AmEvnt *) { return 0; }
// The peer has the SETUP, so T303 gives way to T310, the longer wait for ALERTING or CONNECT. The
// connection identifier is kept, since a later CONNECT may come without one.
int aCallProc(AmLink *l, AmCall *c, AmEvnt *ev)
{
    tStop(l, c, TM_T303);
    if (ev->conId.pres)
        c->conId = ev->conId;
    tStart(l, c, TM_T310, l->cfg.tmr.t310);
    if (l->up.cnStInd)
        l->up.cnStInd(l->up.ctx, l, c->suInstId, c->id, ev);
    return 0;
}
int aAlert(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // ALERTING can be the first answer or follow CALL PROCEEDING, so either timer may be running;
    // stopping an idle one does nothing.
    tStop(l, c, TM_T303);
    tStop(l, c, TM_T310);
    if (ev->conId.pres)
        c->conId = ev->conId;
    if (l->up.cnStInd)
        l->up.cnStInd(l->up.ctx, l, c->suInstId, c->id, ev);
    return 0;
}
int aConnect(AmLink *l, AmCall *c, AmEvnt *ev)
{
    tStop(l, c, TM_T303);
    tStop(l, c, TM_T310);
    if (ev->conId.pres)
        c->conId = ev->conId;
    else if (c->conId.pres)
        ev->conId = c->conId; // the confirm always carries the connection
    // The party named in the SETUP is still in ADD_INIT; the CONNECT answers for it, no ADD PARTY
    // ACK will come.
    for (auto &[k, p] : c->parties)
        if (p.state == AM_PS_ADD_INIT)
            p.state = AM_PS_ACTIVE;
    // No retransmission can follow now, so the SETUP copy is dropped early; freeCall deletes it
    // for calls that never connect.
    delete c->setup;
    c->setup = nullptr;
    sendSimple(l, c, AM_CONNACK, 0);
    if (l->up.conCfm)
        l->up.conCfm(l->up.ctx, l, c->suInstId, c->id, ev);
    return 0;
}
int aConnAck(AmLink *l, AmCall *c, AmEvnt *ev)
{
    tStop(l, c, TM_T313);
    if (l->up.cnStInd)
        l->up.cnStInd(l->up.ctx, l, c->suInstId, c->id, ev);
    return 0;
}
// Called directly by amConReq, not through the table. On failure nothing is kept or started here
// and the caller frees the call.
int aSendSetup(AmLink *l, AmCall *c, AmEvnt *ev)
{
    if (sendMsg(l, c, ev) != 0)
        return -1;
    // Copied after stampEp has set the endpoint flag, so the copy that aT303 sends again matches
    // the first.
    c->setup = new AmEvnt(*ev);
    tStart(l, c, TM_T303, l->cfg.tmr.t303);
    return 0;
}
int aSendConnect(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // A network side that answers without naming a connection returns the one already held for the
    // call.
    if (!ev->conId.pres && l->cfg.role == AM_ROLE_NETWORK && c->conId.pres)
        ev->conId = c->conId;
    // Parties, timer and state change only after a successful send, so a refused CONNECT leaves
    // the call as it was and may be tried again.
    if (sendMsg(l, c, ev) != 0)
        return -1;
    for (auto &[k, p] : c->parties)
        if (p.state == AM_PS_ADD_RECV)
            p.state = AM_PS_ACTIVE;
    // A user waits for CONNECT ACKNOWLEDGE under T313 before the call is active. A network side is
    // active at once, and a CONNECT ACKNOWLEDGE reaching it is ignored by the table.
    if (l->cfg.role == AM_ROLE_USER) {
        tStart(l, c, TM_T313, l->cfg.tmr.t313);
        c->state = AM_ST_CONN_REQ;
    } else {
        c->state = AM_ST_ACTIVE;
    }
    return 0;
}
int aSendCnSt(AmLink *l, AmCall *c, AmEvnt *ev)
{
    if (ev->kind != AM_CALLPROC && ev->kind != AM_ALERTING)
        return -1;
    // CALL PROCEEDING may only be the first answer; ALERTING may also follow it. The table has no
    // row for this request once ALERTING has been sent.
    if (ev->kind == AM_CALLPROC && c->state != AM_ST_IN_PRESENT)
        return -1;
    if (ev->conId.pres)
        c->conId = ev->conId;
    if (sendMsg(l, c, ev) != 0)
        return -1;
    c->state = ev->kind == AM_CALLPROC ? AM_ST_IN_PROC : AM_ST_IN_RECV;
    return 0;
}
// Starts clearing from our side. Returns 0 with the call in REL_REQ under T308, or 1 when the
// RELEASE could not be sent and the call is already freed.
int aSendRelease(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // Party timers stop too: from here on only T308 may act on the call.
    tStopAll(l, c);
    if (!ev->cause[0].pres)
        amSetCause(&ev->cause[0], AM_CAUSE_NORMAL);
    // aT308 builds its second RELEASE from this cause, as the event belongs to the caller.
    c->relCause = ev->cause[0];
    c->retries[TM_T308] = 0;
    if (sendMsg(l, c, ev) != 0) { // no link: nothing more to wait for
        freeCall(l, c);
        return 1;
    }
    tStart(l, c, TM_T308, l->cfg.tmr.t308);
    c->state = AM_ST_REL_REQ;
    return 0;
}
// Refusing an incoming call not yet answered.
int aRejectIn(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // The first answer to a SETUP may be RELEASE COMPLETE, which ends the call in one step: no
    // T308 and no wait for the peer. Once CALL PROCEEDING or ALERTING has gone out, the table uses
    // aSendRelease instead.
    ev->kind = AM_RELCMPLT;
    if (!ev->cause[0].pres)
        amSetCause(&ev->cause[0], AM_CAUSE_NORMAL);
    sendMsg(l, c, ev);
    freeCall(l, c);
    return 1;
}
int aRelInd(AmLink *l, AmCall *c, AmEvnt *ev)
{
    AmEvnt rc;
    amInitEvnt(&rc, AM_RELCMPLT);
    // The two causes differ on purpose: the upper layer hears AM_CAUSE_UNSPEC, while the peer is
    // told that a mandatory element was missing, with the cause element's identifier as
    // diagnostic.
    if (!ev->cause[0].pres) { // a RELEASE without cause: cleared as normal, answered with 96
        amSetCause(&ev->cause[0], AM_CAUSE_UNSPEC);
        U8 d = AM_IE_CAUSE;
        amSetCause(&rc.cause[0], AM_CAUSE_MAND_MISSING, &d, 1);
    }
    sendMsg(l, c, &rc);
    relUp(l, c, AM_CAUSE_UNSPEC, ev);
    freeCall(l, c);
    return 1;
}
int aRelCmplt(AmLink *l, AmCall *c, AmEvnt *ev)
{
    relUp(l, c, AM_CAUSE_UNSPEC, ev);
    freeCall(l, c);
    return 1;
}
int aRelDone(AmLink *l, AmCall *c, AmEvnt *)
{ // the user asked for it: nothing goes up
    freeCall(l, c);
    return 1;
}
// The SETUP is sent twice at most. At the first expiry the count is 0, so the copy goes out and
// T303 restarts; at the second it is 1, so the call is cleared. A failed resend clears it at once.
int aT303(AmLink *l, AmCall *c, AmEvnt *)
{
    if (c->retries[TM_T303]++ == 0 && c->setup && sendMsg(l, c, c->setup) == 0) {
        tStart(l, c, TM_T303, l->cfg.tmr.t303);
        return 0;
    }
    sendSimple(l, c, AM_RELCMPLT, AM_CAUSE_TIMER);
    relUp(l, c, AM_CAUSE_TIMER);
    freeCall(l, c);
    return 1;
}
// Timer expiry in a state that clears the call with a RELEASE.
int aClearTimer(AmLink *l, AmCall *c, AmEvnt *)
{
    // The upper layer is told first, and the RELEASE exchange then runs without it. 1 is returned
    // even when the call lives on in REL_REQ, so that callers treat it as finished.
    relUp(l, c, AM_CAUSE_TIMER);
    AmEvnt rel;
    amInitEvnt(&rel, AM_RELEASE);
    amSetCause(&rel.cause[0], AM_CAUSE_TIMER);
    aSendRelease(l, c, &rel);
    return 1;
}
int aT308(AmLink *l, AmCall *c, AmEvnt *)
{
    // First expiry: the RELEASE is repeated once. Second expiry, or a failed send: the call is
    // freed without an answer from the peer. Nothing goes up, since the user either asked for the
    // release or has already heard of it.
    if (c->retries[TM_T308]++ == 0) {
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        rel.cause[0] = c->relCause;
        if (sendMsg(l, c, &rel) == 0) {
            tStart(l, c, TM_T308, l->cfg.tmr.t308);
            return 0;
        }
    }
    freeCall(l, c);
    return 1;
}
int aT322(AmLink *l, AmCall *c, AmEvnt *)
{
    // Whoever starts the enquiry sends the first one and sets the count to 0. Expiries 1 to 3 find
    // 0, 1 and 2 and ask again; the fourth finds 3 and clears the call, so the peer is asked four
    // times in all.
    if (c->retries[TM_T322]++ < 3) {
        sendSimple(l, c, AM_STATENQ, 0);
        tStart(l, c, TM_T322, l->cfg.tmr.t322);
        return 0;
    }
    return aClearTimer(l, c, nullptr);
}
int aStatEnq(AmLink *l, AmCall *c, AmEvnt *ev)
{
    U8 eps = 0;
    if (ev->endPtRef.pres) {
        auto it = c->parties.find(epKey(ev->endPtRef.val));
        // An endpoint we do not know is reported as party state 0 (Null); the call itself is not
        // affected.
        eps = it == c->parties.end() ? 0 : it->second.state;
    }
    sendStatus(l, c->callRef, c->ourRef, stateCode(l, c->state), AM_CAUSE_STATUS_RSP, nullptr, 0, &ev->endPtRef, eps);
    return 0;
}
int aStatus(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // Must be read before tStop clears it: a running T322 is the mark that this STATUS answers our
    // enquiry and goes to staCfm, not staInd.
    bool asked = c->due[TM_T322] != 0;
    tStop(l, c, TM_T322);
    c->retries[TM_T322] = 0;
    U8 peer = ev->callSt.state;
    // Nothing is sent in this case, as the peer has no call left to release.
    if (peer == 0) { // the peer has no such call
        relUp(l, c, ev->cause[0].value, ev);
        freeCall(l, c);
        return 1;
    }
    if (c->state == AM_ST_REL_REQ)
        return 0;
    bool peerClearing = peer == 11 || peer == 12;
    // One side being active while the other is not means the calls have drifted apart, except
    // while CONNECT ACKNOWLEDGE is on its way: CONN_REQ here with 10 there, or ACTIVE here with 8
    // there. So ACTIVE against 10 or 8 is kept, and ACTIVE against 3 is released.
    bool activeMismatch = (c->state == AM_ST_ACTIVE) != (peer == 10) && !(c->state == AM_ST_CONN_REQ && peer == 10) &&
                          !(c->state == AM_ST_ACTIVE && (peer == 8));
    if (peerClearing || activeMismatch) {
        relUp(l, c, AM_CAUSE_MSG_STATE);
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        amSetCause(&rel.cause[0], AM_CAUSE_MSG_STATE);
        aSendRelease(l, c, &rel);
        return 1;
    }
    if (asked && l->up.staCfm)
        l->up.staCfm(l->up.ctx, l, c->suInstId, c->id, ev);
    else if (!asked && ev->cause[0].value != AM_CAUSE_STATUS_RSP && l->up.staInd)
        l->up.staInd(l->up.ctx, l, c->suInstId, c->id, AM_STA_PROT_ERR);
    return 0;
}
int aStatusRelReq(AmLink *l, AmCall *c, AmEvnt *ev)
{
    // Call state 0 means the peer has already cleared, so there is no need to wait for RELEASE
    // COMPLETE. With another state T308 keeps running.
    if (ev->callSt.state == 0) {
        freeCall(l, c);
        return 1;
    }
    return 0;
}

// Party messages and requests of an active point-to-multipoint call.
int aParty(AmLink *l, AmCall *c, AmEvnt *ev);

} // namespace

#define ANY 0xFF
// One row per accepted (state, event) pair. AM_NEXT_ACTION leaves the state to the action, needed
// where the result depends on the send, the role or the peer's answer. A message without a row is
// answered with STATUS, or ignored if it is a SETUP; a request without a row is refused.
const AmCallRow amCallTable[] = {
    {AM_ST_OUT_INIT, AM_E_MSG + AM_CALLPROC, aCallProc, AM_ST_OUT_PROC},
    {AM_ST_OUT_INIT, AM_E_MSG + AM_ALERTING, aAlert, AM_ST_OUT_DELIV},
    {AM_ST_OUT_INIT, AM_E_MSG + AM_CONNECT, aConnect, AM_ST_ACTIVE},
    {AM_ST_OUT_INIT, AM_E_T303, aT303, AM_NEXT_ACTION},
    {AM_ST_OUT_PROC, AM_E_MSG + AM_ALERTING, aAlert, AM_ST_OUT_DELIV},
    {AM_ST_OUT_PROC, AM_E_MSG + AM_CONNECT, aConnect, AM_ST_ACTIVE},
    {AM_ST_OUT_PROC, AM_E_T310, aClearTimer, AM_NEXT_ACTION},
    {AM_ST_OUT_DELIV, AM_E_MSG + AM_CONNECT, aConnect, AM_ST_ACTIVE},
    {AM_ST_IN_PRESENT, AM_E_CONRSP, aSendConnect, AM_NEXT_ACTION},
    {AM_ST_IN_PRESENT, AM_E_CNSTREQ, aSendCnSt, AM_NEXT_ACTION},
    {AM_ST_IN_PRESENT, AM_E_RELREQ, aRejectIn, AM_NEXT_ACTION},
    {AM_ST_IN_PROC, AM_E_CONRSP, aSendConnect, AM_NEXT_ACTION},
    {AM_ST_IN_PROC, AM_E_CNSTREQ, aSendCnSt, AM_NEXT_ACTION},
    {AM_ST_IN_RECV, AM_E_CONRSP, aSendConnect, AM_NEXT_ACTION},
    {AM_ST_CONN_REQ, AM_E_MSG + AM_CONNACK, aConnAck, AM_ST_ACTIVE},
    {AM_ST_CONN_REQ, AM_E_T313, aClearTimer, AM_NEXT_ACTION},
    {AM_ST_ACTIVE, AM_E_MSG + AM_CONNACK, aIgnore, AM_ST_ACTIVE},
    {AM_ST_ACTIVE, AM_E_MSG + AM_ADDPTY, aParty, AM_ST_ACTIVE},
    {AM_ST_ACTIVE, AM_E_MSG + AM_ADDPTYACK, aParty, AM_ST_ACTIVE},
    {AM_ST_ACTIVE, AM_E_MSG + AM_ADDPTYREJ, aParty, AM_ST_ACTIVE},
    {AM_ST_ACTIVE, AM_E_MSG + AM_DROPPTY, aParty, AM_ST_ACTIVE},
    {AM_ST_ACTIVE, AM_E_MSG + AM_DROPPTYACK, aParty, AM_ST_ACTIVE},
    {AM_ST_REL_REQ, AM_E_MSG + AM_RELEASE, aRelDone, AM_NEXT_ACTION}, // clear collision
    {AM_ST_REL_REQ, AM_E_MSG + AM_RELCMPLT, aRelDone, AM_NEXT_ACTION},
    {AM_ST_REL_REQ, AM_E_MSG + AM_STATUS, aStatusRelReq, AM_NEXT_ACTION},
    {AM_ST_REL_REQ, AM_E_T308, aT308, AM_NEXT_ACTION},
    {AM_ST_REL_REQ, AM_E_RELREQ, aIgnore, AM_ST_REL_REQ},
    {AM_ST_REL_REQ, AM_E_MSG + AM_STATENQ, aStatEnq, AM_NEXT_ACTION},
    // Every other state that has a call.
    {ANY, AM_E_MSG + AM_RELEASE, aRelInd, AM_NEXT_ACTION},
    {ANY, AM_E_MSG + AM_RELCMPLT, aRelCmplt, AM_NEXT_ACTION},
    {ANY, AM_E_MSG + AM_STATENQ, aStatEnq, AM_NEXT_ACTION},
    {ANY, AM_E_MSG + AM_STATUS, aStatus, AM_NEXT_ACTION},
    {ANY, AM_E_RELREQ, aSendRelease, AM_NEXT_ACTION},
    {ANY, AM_E_T322, aT322, AM_NEXT_ACTION},
};
const size_t amCallTableLen = sizeof amCallTable / sizeof amCallTable[0];

namespace
{

// A row for the exact state wins over an ANY row, wherever it stands in the table. RELREQ in
// IN_PRESENT thus finds aRejectIn, and in IN_PROC it falls through to aSendRelease.
const AmCallRow *findRow(U8 state, U8 event)
{
    for (const AmCallRow &r : amCallTable)
        if (r.state == state && r.event == event)
            return &r;
    if (state == AM_ST_REL_REQ)
        return nullptr; // the user is done with it: only the rows above
    for (const AmCallRow &r : amCallTable)
        if (r.state == ANY && r.event == event)
            return &r;
    return nullptr;
}

// Runs one event; returns 1 when the call is gone, 0 done, -1 refused.
// A row's fixed next state is entered before its action (such actions
// never fail): the action's upcalls may act on the call again, and must
// find it in that state, or may free it.
int runEvent(AmLink *l, AmCall *c, U8 event, AmEvnt *ev)
{
    const AmCallRow *r = findRow(c->state, event);
    // -2 means no row matched, apart from -1, an action's refusal. rxMsg needs the difference to
    // answer with STATUS; runReq and amRelReq turn both into -1.
    if (!r)
        return -2;
    if (r->next != AM_NEXT_ACTION)
        c->state = U8(r->next);
    return r->action(l, c, ev);
}

// ---- parties ----
void ptyFree(AmLink *l, AmCall *c, U16 k)
{
    // Timers are stopped while the party still exists, because tStop reads the due ticks from it.
    tStop(l, c, TM_T398, k);
    tStop(l, c, TM_T399, k);
    c->parties.erase(k);
}
void dropAck(AmLink *l, AmCall *c, const AmEndPtRef &ep, U8 cause)
{
    AmEvnt a;
    amInitEvnt(&a, AM_DROPPTYACK);
    a.endPtRef = ep;
    // The answer carries the same endpoint seen from the other side: 0x8005 received is answered
    // as 0x0005.
    a.endPtRef.val ^= 0x8000;
    if (cause)
        amSetCause(&a.cause[0], cause);
    sendMsg(l, c, &a);
}
int aParty(AmLink *l, AmCall *c, AmEvnt *ev)
{
    U16 k = epKey(ev->endPtRef.val);
    auto it = c->parties.find(k);
    AmParty *p = it == c->parties.end() ? nullptr : &it->second;
    auto *up = &l->up;
    switch (ev->kind) {
    case AM_ADDPTY:
        // The party from the SETUP counts toward maxParties: with a limit of 3, two ADD PARTY are
        // taken and the next is refused. The cause tells a call that is not point-to-multipoint,
        // an endpoint in use and a full table apart, tested in that order.
        if (!c->p2mp || p || c->parties.size() >= l->cfg.maxParties) {
            AmEvnt rej;
            amInitEvnt(&rej, AM_ADDPTYREJ);
            rej.endPtRef = ev->endPtRef;
            rej.endPtRef.val ^= 0x8000;
            amSetCause(&rej.cause[0], !c->p2mp ? AM_CAUSE_MSG_STATE : p ? AM_CAUSE_INV_ENDPT : AM_CAUSE_NO_RES);
            if (!p)
                SLog("q93b link %u: ADD PARTY refused (cause %u)\n", l->cfg.linkNmb, rej.cause[0].value);
            sendMsg(l, c, &rej);
            return 0;
        }
        // Entered before the upcall, so that amAddPtyRsp or amAddPtyRejReq finds the party even
        // when called from inside it.
        c->parties[k] = AmParty{AM_PS_ADD_RECV, false};
        if (up->addPtyInd)
            up->addPtyInd(up->ctx, l, c->suInstId, c->id, ev);
        return 0;
    case AM_ADDPTYACK:
        if (!p) {
            // The peer holds a party we do not know; DROP PARTY ACK with a cause lets it remove
            // the party.
            dropAck(l, c, ev->endPtRef, AM_CAUSE_INV_ENDPT);
            return 0;
        }
        // A late or repeated acknowledgement must not revive a party that is being dropped, nor
        // confirm it twice.
        if (p->state != AM_PS_ADD_INIT)
            return 0;
        tStop(l, c, TM_T399, k);
        p->state = AM_PS_ACTIVE;
        if (up->addPtyCfm)
            up->addPtyCfm(up->ctx, l, c->suInstId, c->id, ev);
        return 0;
    case AM_ADDPTYREJ:
        if (!p)
            return 0;
        if (p->state != AM_PS_ADD_INIT)
            return 0;
        ptyFree(l, c, k);
        if (up->addPtyRejInd)
            up->addPtyRejInd(up->ctx, l, c->suInstId, c->id, ev);
        return 0;
    case AM_DROPPTY:
        // Answered even for an unknown endpoint, then with a cause, so that the peer can stop
        // waiting.
        dropAck(l, c, ev->endPtRef, p ? 0 : AM_CAUSE_INV_ENDPT);
        if (!p)
            return 0;
        {
            // When both sides drop at once, our own DROP PARTY already counts as the user's
            // request, so nothing is reported. It is read before ptyFree erases the party.
            bool tellUp = p->state != AM_PS_DROP_INIT;
            ptyFree(l, c, k);
            if (tellUp && up->dropPtyInd)
                up->dropPtyInd(up->ctx, l, c->suInstId, c->id, ev);
        }
        return 0;
    case AM_DROPPTYACK:
        if (p && p->state == AM_PS_DROP_INIT)
            ptyFree(l, c, k);
        else if (p) {
            // An acknowledgement without a DROP PARTY of ours means the peer no longer has the
            // party, so here the upper layer is told.
            ptyFree(l, c, k);
            if (up->dropPtyInd)
                up->dropPtyInd(up->ctx, l, c->suInstId, c->id, ev);
        }
        return 0;
    }
    return 0;
}

// Runs after amLinkTick has taken the entry out of the set, so the due tick is cleared here to
// match.
void ptyTimer(AmLink *l, AmCall *c, Tmr t, U16 k)
{
    auto it = c->parties.find(k);
    if (it == c->parties.end())
        return;
    if (t == TM_T399) { // no answer to ADD PARTY: reported as rejected, dropped on the wire
        it->second.due399 = 0;
        AmEvnt ev;
        amInitEvnt(&ev, AM_ADDPTYREJ);
        // Flag set as if the peer had sent the rejection: parties under T399 were allocated by us,
        // and the peer's messages name them with 0x8000 set.
        ev.endPtRef = {1, 0, U16(k | 0x8000)};
        amSetCause(&ev.cause[0], AM_CAUSE_TIMER);
        if (l->up.addPtyRejInd)
            l->up.addPtyRejInd(l->up.ctx, l, c->suInstId, c->id, &ev);
        AmEvnt d;
        amInitEvnt(&d, AM_DROPPTY);
        d.endPtRef = {1, 0, k};
        amSetCause(&d.cause[0], AM_CAUSE_TIMER);
        stampEp(c, &d);
        sendMsg(l, c, &d);
        // The party stays in the map until DROP PARTY ACK or T398, which keeps its endpoint
        // reference from being reused while the peer may still hold it.
        it->second.state = AM_PS_DROP_INIT;
        tStart(l, c, TM_T398, l->cfg.tmr.t398, k);
    } else {
        it->second.due398 = 0;
        // T398 ran out without DROP PARTY ACK; the party is removed without a report.
        ptyFree(l, c, k);
    }
}

// ---- incoming messages ----
void rxGlobal(AmLink *l, const AmHdr &h, AmEvnt *ev, const AmDecErr &err);

// Order matters here: undecodable input, unknown message type, the global reference, element
// errors that stop the message, a reference without a call, and last the state table for a known
// call.
void rxMsg(AmLink *l, const U8 *p, size_t len)
{
    l->st.rxMsgs++;
    AmHdr h;
    AmEvnt ev;
    AmDecErr err;
    int rc = amDecode(p, len, l->cfg.uni, l->cfg.role == AM_ROLE_USER, &h, &ev, &err);
    if (rc == AM_DEC_DROP) {
        l->st.rxDropped++;
        return;
    }
    bool ours = h.crFlag == 1; // the peer sets the flag toward the allocating side
    auto it = l->byRef.find(refKey(h.callRef, ours));
    AmCall *c = it == l->byRef.end() ? nullptr : l->calls[it->second];
    if (rc == AM_DEC_UNKNOWN_MSG) {
        l->st.rxBadMsgs++;
        // With msgFlag set the sender chooses the handling: action 1 discards, action 0 clears the
        // call. Without the flag, or with another action, the message is answered with STATUS.
        if (h.msgFlag && h.msgAction == 1)
            return; // discard and ignore
        if (c && h.msgFlag && h.msgAction == 0) {
            relUp(l, c, AM_CAUSE_MSG_UNKNOWN);
            AmEvnt rel;
            amInitEvnt(&rel, AM_RELEASE);
            amSetCause(&rel.cause[0], AM_CAUSE_MSG_UNKNOWN);
            aSendRelease(l, c, &rel);
            return;
        }
        // Octet 5 is the message type, after the protocol discriminator, the length octet and
        // three octets of call reference; it goes back as the diagnostic.
        U8 mt = p[5];
        sendStatus(l, h.callRef, ours, c ? stateCode(l, c->state) : 0, AM_CAUSE_MSG_UNKNOWN, &mt, 1);
        return;
    }
    if (err.verdict != AM_V_OK)
        l->st.rxBadMsgs++;
    if (h.callRef == 0) {
        rxGlobal(l, h, &ev, err);
        return;
    }
    bool crOurs = ours; // answers keep the reference's owner (sendRaw turns the flag)
    if (err.verdict == AM_V_IGNORE)
        return;
    // AM_V_IGNORE_STATUS drops the message after reporting it, whereas AM_V_STATUS lets it take
    // effect first and reports at the end.
    if (err.verdict == AM_V_IGNORE_STATUS) {
        sendStatus(l, h.callRef, crOurs, c ? stateCode(l, c->state) : 0, err.cause, err.diag, err.diagLen);
        return;
    }

    if (!c) {
        // No call has this reference. A RELEASE COMPLETE gets no answer, since nothing is left to
        // clear. STATUS with a state other than 0 and the message kinds in the default branch get
        // RELEASE COMPLETE, so that the peer drops its side.
        switch (h.kind) {
        case AM_SETUP:
            break;
        case AM_RELCMPLT:
            return;
        case AM_STATUS:
            if (ev.callSt.pres && ev.callSt.state != 0) {
                AmEvnt rc2;
                amInitEvnt(&rc2, AM_RELCMPLT);
                amSetCause(&rc2.cause[0], AM_CAUSE_MSG_STATE);
                sendRaw(l, h.callRef, crOurs, &rc2);
            }
            return;
        case AM_STATENQ:
            sendStatus(l, h.callRef, crOurs, 0, AM_CAUSE_STATUS_RSP, nullptr, 0);
            return;
        default: {
            AmEvnt rc2;
            amInitEvnt(&rc2, AM_RELCMPLT);
            amSetCause(&rc2.cause[0], AM_CAUSE_INV_CREF);
            sendRaw(l, h.callRef, crOurs, &rc2);
            return;
        }
        }
        if (ours)
            return; // a SETUP cannot carry our own reference
        // A new call from the peer.
        if (err.verdict == AM_V_MANDATORY || err.verdict == AM_V_CLEAR) {
            AmEvnt rc2;
            amInitEvnt(&rc2, AM_RELCMPLT);
            amSetCause(&rc2.cause[0], err.cause, err.diag, err.diagLen);
            sendRaw(l, h.callRef, crOurs, &rc2);
            return;
        }
        // Only new calls are turned away while disabled.
        if (!l->enabled) {
            AmEvnt rc2;
            amInitEvnt(&rc2, AM_RELCMPLT);
            amSetCause(&rc2.cause[0], AM_CAUSE_TEMP_FAIL);
            sendRaw(l, h.callRef, crOurs, &rc2);
            return;
        }
        c = newCall(l, h.callRef, false);
        if (!c) {
            l->st.noCallRecords++;
            SLog("q93b link %u: no call record for an incoming SETUP (cause 47)\n", l->cfg.linkNmb);
            AmEvnt rc2;
            amInitEvnt(&rc2, AM_RELCMPLT);
            amSetCause(&rc2.cause[0], AM_CAUSE_NO_RES);
            sendRaw(l, h.callRef, crOurs, &rc2);
            return;
        }
        // Set before conInd, because the upper layer may answer or refuse from inside the upcall
        // and the table looks the request up by state.
        c->state = AM_ST_IN_PRESENT;
        c->p2mp = ev.bbc.pres && ev.bbc.upcc == 1;
        if (ev.conId.pres)
            c->conId = ev.conId;
        c->cg = ev.cgPty;
        c->cd = ev.cdPty;
        // The SETUP names the first party. It stays in ADD_RECV until aSendConnect makes it
        // active.
        if (c->p2mp)
            c->parties[epKey(ev.endPtRef.val)] = AmParty{AM_PS_ADD_RECV, false};
        if (err.verdict == AM_V_STATUS)
            sendStatus(l, h.callRef, crOurs, stateCode(l, c->state), err.cause, err.diag, err.diagLen);
        // Copied because the upcall may free the call; c is not used after it.
        U32 id = c->id;
        if (l->up.conInd)
            l->up.conInd(l->up.ctx, l, id, &ev);
        return;
    }

    if (err.verdict == AM_V_CLEAR) {
        relUp(l, c, err.cause);
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        amSetCause(&rel.cause[0], err.cause, err.diag, err.diagLen);
        aSendRelease(l, c, &rel);
        return;
    }
    // RELEASE and RELEASE COMPLETE clear the call even when incomplete. aRelInd handles the
    // missing cause itself.
    if (err.verdict == AM_V_MANDATORY && h.kind != AM_RELEASE && h.kind != AM_RELCMPLT) {
        sendStatus(l, h.callRef, crOurs, stateCode(l, c->state), err.cause, err.diag, err.diagLen);
        return;
    }
    U8 st = stateCode(l, c->state);
    U8 kind = h.kind;
    int rc2 = runEvent(l, c, AM_E_MSG + kind, &ev);
    if (rc2 == -2) {
        if (kind == AM_SETUP)
            return; // a repeated SETUP
        sendStatus(l, h.callRef, crOurs, st, AM_CAUSE_MSG_STATE, nullptr, 0);
        return;
    }
    if (rc2 == 0 && err.verdict == AM_V_STATUS) {
        auto again = l->calls.find(c->id);
        if (again != l->calls.end())
            sendStatus(l, h.callRef, crOurs, stateCode(l, c->state), err.cause, err.diag, err.diagLen);
    }
}

// Clears every call silently (the upper layer hears it as one restart).
void clearAll(AmLink *l)
{
    // Collected first, because freeCall erases from the map being walked.
    std::vector<AmCall *> v;
    for (auto &[id, c] : l->calls)
        v.push_back(c);
    for (AmCall *c : v)
        freeCall(l, c);
}
// Clears every call, each reported with cause (nothing for those the user
// already released).
void releaseAll(AmLink *l, U8 cause, bool activeOnly = false, bool keepActive = false)
{
    // Ids, not pointers: the release upcall may free other calls, and a stale id is simply not
    // found again.
    std::vector<U32> ids;
    for (auto &[id, c] : l->calls)
        ids.push_back(id);
    for (U32 id : ids) {
        auto it = l->calls.find(id);
        if (it == l->calls.end())
            continue;
        AmCall *c = it->second;
        if (keepActive && c->state == AM_ST_ACTIVE)
            continue;
        (void)activeOnly;
        if (c->state != AM_ST_REL_REQ)
            relUp(l, c, cause);
        // The upcall may have freed this call as well, so it is looked up again before freeCall.
        if (l->calls.count(id))
            freeCall(l, c);
    }
}

void rxGlobal(AmLink *l, const AmHdr &h, AmEvnt *ev, const AmDecErr &err)
{
    bool crOurs = h.crFlag == 1;
    if (h.kind == AM_RESTART) {
        // Compares by rank, so it relies on AM_V_MANDATORY and the more severe verdicts having the
        // higher values.
        if (err.verdict >= AM_V_MANDATORY) {
            sendStatus(l, 0, crOurs, 0, err.cause, err.diag, err.diagLen);
            return;
        }
        // Class 2 clears the whole link and is reported as one restart; otherwise only the call on
        // the named VPCI/VCI goes, reported as a release.
        if (ev->rstInd.cls == 2) {
            clearAll(l);
            if (l->up.rstInd)
                l->up.rstInd(l->up.ctx, l, AM_RST_PEER, ev);
        } else {
            U32 id = amCallFindVc(l, ev->conId.vpci, ev->conId.vci);
            if (id) {
                AmCall *c = l->calls[id];
                if (c->state != AM_ST_REL_REQ)
                    relUp(l, c, AM_CAUSE_TEMP_FAIL);
                freeCall(l, c);
            }
        }
        // Sent after the calls are gone and echoing what was restarted. It goes out even when no
        // call used the named connection.
        AmEvnt ack;
        amInitEvnt(&ack, AM_RESTARTACK);
        ack.rstInd = ev->rstInd;
        ack.conId = ev->conId;
        sendRaw(l, 0, crOurs, &ack);
        return;
    }
    if (h.kind == AM_RESTARTACK) {
        // Taken only while T316 runs; a late or repeated acknowledgement is ignored and not
        // reported again.
        if (l->t316Due) {
            l->t316Due = 0;
            if (l->up.rstInd)
                l->up.rstInd(l->up.ctx, l, AM_RST_LOCAL, ev);
        }
        return;
    }
    if (h.kind == AM_STATUS)
        return;
    // Only restart procedures use the global call reference.
    sendStatus(l, 0, crOurs, 0, AM_CAUSE_INV_CREF, nullptr, 0);
}

AmCall *getCall(AmLink *l, U32 id)
{
    auto it = l->calls.find(id);
    return it == l->calls.end() ? nullptr : it->second;
}

// Common path of requests whose event must not be null. The action's 1 (call gone) counts as
// success, so the caller must not assume that the call still exists.
int runReq(AmLink *l, U32 callId, U8 event, AmEvnt *ev)
{
    AmCall *c = getCall(l, callId);
    if (!c || !ev)
        return -1;
    int rc = runEvent(l, c, event, ev);
    return rc < 0 ? -1 : 0;
}

void fireTimer(AmLink *l, U32 id, Tmr t, U16 ep)
{
    AmCall *c = getCall(l, id);
    if (!c)
        return;
    l->st.timersExpired++;
    if (t == TM_T398 || t == TM_T399) {
        ptyTimer(l, c, t, ep);
        return;
    }
    // Cleared before the action, so that the action can restart the timer and a later tStop does
    // not look for an entry already taken out.
    c->due[t] = 0;
    // Indexed by Tmr; the party timers have returned above, and T309 and T316 never enter the set.
    static const U8 ev[TM_N] = {AM_E_T303, AM_E_T308, AM_E_T310, AM_E_T313, AM_E_T322};
    runEvent(l, c, ev[t], nullptr);
}

void sendRestart(AmLink *l)
{
    AmEvnt r;
    amInitEvnt(&r, AM_RESTART);
    // Class 2, the whole link, so no connection identifier is needed.
    r.rstInd = {1, 2};
    sendRaw(l, 0, true, &r);
    l->t316Due = l->now + l->cfg.tmr.t316;
}

} // namespace

// ---- link API ----
AmLink *amLinkCreate(const AmLinkCfg *cfg, const AmUpOps *up, const AmLowerOps *low)
{
    // The configuration and both operation tables are copied, so the caller's structures need not
    // outlive this call. A null up or low leaves the defaults in place.
    AmLink *l = new AmLink;
    l->cfg = *cfg;
    if (up)
        l->up = *up;
    if (low)
        l->low = *low;
    return l;
}
void amLinkDestroy(AmLink *l)
{
    if (!l)
        return;
    // Calls are freed without release messages or upcalls.
    clearAll(l);
    delete l;
}
// Null detaches the lower layer; sends then fail in sendRaw as if the link were down.
void amLinkSetLower(AmLink *l, const AmLowerOps *low) { l->low = low ? *low : AmLowerOps{}; }
void amLinkSetUni(AmLink *l, U8 uni) { l->cfg.uni = uni; }
U16 amLinkNmb(const AmLink *l) { return l->cfg.linkNmb; }
int amLinkUp(const AmLink *l) { return l->saalUp; }
const AmLinkStats *amLinkStats(const AmLink *l) { return &l->st; }
size_t amLinkCallCount(const AmLink *l) { return l->calls.size(); }

void amLinkSaalUp(AmLink *l)
{
    bool inPlace = l->saalUp; // re-established by the peer without going down
    l->saalUp = true;
    // Coming up from down with T309 idle: no call was kept over an outage, so there is nothing to
    // ask the peer.
    if (!inPlace && !l->t309Due)
        return;
    l->t309Due = 0;
    // Back within T309, or the peer may have lost its calls: ask it about
    // every call kept. An answer with call state Null, or none, clears the call.
    for (auto &[id, c] : l->calls) {
        if (c->state == AM_ST_REL_REQ)
            continue; // T308 is clearing it already
        // A fresh count gives the call its full set of enquiries, even if an earlier one was still
        // running.
        c->retries[TM_T322] = 0;
        sendSimple(l, c, AM_STATENQ, 0);
        tStart(l, c, TM_T322, l->cfg.tmr.t322);
    }
}
void amLinkSaalDown(AmLink *l)
{
    bool was = l->saalUp;
    // Cleared before the release upcalls, so that requests made from inside them fail to send at
    // once.
    l->saalUp = false;
    if (!was)
        return;
    // Calls not yet active are cleared; active ones wait T309 for the link.
    releaseAll(l, AM_CAUSE_TEMP_FAIL, false, true);
    if (!l->calls.empty() && !l->t309Due)
        l->t309Due = l->now + l->cfg.tmr.t309;
}
void amLinkRx(AmLink *l, const U8 *p, size_t len) { rxMsg(l, p, len); }

void amLinkTick(AmLink *l)
{
    l->now++;
    if (l->t309Due && l->now >= l->t309Due) {
        l->t309Due = 0;
        SLog("q93b link %u: signalling link lost beyond T309, calls cleared\n", l->cfg.linkNmb);
        releaseAll(l, AM_CAUSE_DEST_OOO);
    }
    if (l->t316Due && l->now >= l->t316Due) {
        // The count goes to 1 at the first expiry, so RESTART is repeated once; at the second it
        // reaches 2 and the attempt ends. With the link down it ends at the first expiry.
        if (++l->t316Retries < 2 && l->saalUp)
            sendRestart(l);
        else {
            l->t316Due = 0;
            l->t316Retries = 0;
        }
    }
    while (!l->tmrs.empty()) {
        // A copy, not a reference, as the set entry is erased before the values are used.
        auto [due, id, t, ep] = *l->tmrs.begin();
        if (due > l->now)
            break;
        // Taken out before it fires, so the action may add or remove timers freely; the loop reads
        // begin() afresh each time.
        l->tmrs.erase(l->tmrs.begin());
        AmCall *c = getCall(l, id);
        if (!c)
            continue;
        if (t == TM_T398 || t == TM_T399) {
            auto it = c->parties.find(ep);
            if (it == c->parties.end())
                continue;
            U32 &d = t == TM_T398 ? it->second.due398 : it->second.due399;
            // An entry fires only if the party or call still holds the same due tick; a timer
            // since stopped or moved is passed over.
            if (d != due)
                continue;
        } else if (c->due[t] != due) {
            continue;
        }
        fireTimer(l, id, Tmr(t), ep);
    }
}

void amLinkDisable(AmLink *l, U8 cause)
{
    l->enabled = false;
    l->t309Due = 0;
    // Calls are reported and freed here, with no RELEASE to the peer. A later message on such a
    // reference is handled in rxMsg as one without a call.
    releaseAll(l, cause);
}
void amLinkEnable(AmLink *l) { l->enabled = true; }
void amLinkClearSap(AmLink *l, U16 suId, U8 cause)
{
    // Ids are collected first, because amRelReq may free a call while the map is walked. Calls
    // already in REL_REQ are left to T308.
    std::vector<U32> ids;
    for (auto &[id, c] : l->calls)
        if (c->suId == suId && c->state != AM_ST_REL_REQ)
            ids.push_back(id);
    for (U32 id : ids) {
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        amSetCause(&rel.cause[0], cause);
        amRelReq(l, id, &rel);
    }
}

int amConReq(AmLink *l, U32 suInstId, AmEvnt *setup, U32 *callId)
{
    // A refusal is reported twice: to relInd with call id 0, as the user was given no call, and as
    // a positive cause in the return value. 0 means the SETUP was sent.
    auto refuse = [&](U8 cause) {
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        amSetCause(&rel.cause[0], cause);
        if (l->up.relInd)
            l->up.relInd(l->up.ctx, l, suInstId, 0, &rel);
        return int(cause);
    };
    if (!setup || setup->kind != AM_SETUP)
        return refuse(AM_CAUSE_IE_INVALID);
    if (!setup->trfc.pres || !setup->bbc.pres || !setup->cdPty.pres)
        return refuse(AM_CAUSE_MAND_MISSING);
    if (!l->enabled || !l->saalUp)
        return refuse(AM_CAUSE_TEMP_FAIL);
    AmCall *c = newCall(l, allocRef(l), true);
    if (!c) {
        l->st.noCallRecords++;
        SLog("q93b link %u: no call record for a connect request\n", l->cfg.linkNmb);
        return refuse(AM_CAUSE_NO_RES);
    }
    c->suInstId = suInstId;
    c->p2mp = setup->bbc.upcc == 1;
    c->cg = setup->cgPty;
    c->cd = setup->cdPty;
    if (setup->conId.pres)
        c->conId = setup->conId;
    // The first party is entered before stampEp and the send; a SETUP without an endpoint
    // reference gets endpoint 0.
    if (c->p2mp) {
        if (!setup->endPtRef.pres)
            setup->endPtRef = {1, 0, 0};
        c->parties[epKey(setup->endPtRef.val)] = AmParty{AM_PS_ADD_INIT, true};
        stampEp(c, setup);
    }
    if (aSendSetup(l, c, setup) != 0) {
        freeCall(l, c);
        return refuse(AM_CAUSE_TEMP_FAIL);
    }
    // Set by hand, because a call does not start from a table row. It follows the send, so a
    // failed call never reaches OUT_INIT.
    c->state = AM_ST_OUT_INIT;
    if (callId)
        *callId = c->id;
    return 0;
}
int amConRsp(AmLink *l, U32 callId, U32 suInstId, AmEvnt *connect)
{
    AmCall *c = getCall(l, callId);
    if (!c || !connect)
        return -1;
    connect->kind = AM_CONNECT;
    if (c->p2mp) {
        // Parties are added only to active calls, so before the answer the map holds just the one
        // from the SETUP.
        auto it = c->parties.begin();
        if (it != c->parties.end()) {
            connect->endPtRef = {1, 0, it->first};
            stampEp(c, connect);
        }
    }
    U32 old = c->suInstId;
    c->suInstId = suInstId;
    int rc = runReq(l, callId, AM_E_CONRSP, connect);
    // A refused answer puts the former instance back, so later upcalls still carry the id the user
    // knew. The call is looked up again as it may be gone.
    if (rc != 0 && getCall(l, callId))
        c->suInstId = old;
    return rc;
}
int amRelReq(AmLink *l, U32 callId, AmEvnt *rel)
{
    AmCall *c = getCall(l, callId);
    if (!c)
        return -1;
    AmEvnt dflt;
    // Null asks for a plain release; the action then fills in the normal cause.
    if (!rel) {
        amInitEvnt(&dflt, AM_RELEASE);
        rel = &dflt;
    }
    rel->kind = AM_RELEASE;
    return runEvent(l, c, AM_E_RELREQ, rel) < 0 ? -1 : 0;
}
int amCnStReq(AmLink *l, U32 callId, AmEvnt *ev) { return runReq(l, callId, AM_E_CNSTREQ, ev); }

int amAddPtyReq(AmLink *l, U32 callId, AmEvnt *ev)
{
    AmCall *c = getCall(l, callId);
    if (!c || !ev || !c->p2mp || c->state != AM_ST_ACTIVE || !ev->endPtRef.pres || !ev->cdPty.pres)
        return -1;
    U16 k = epKey(ev->endPtRef.val);
    if (c->parties.count(k) || c->parties.size() >= l->cfg.maxParties)
        return -1;
    ev->kind = AM_ADDPTY;
    // Entered before stampEp, which needs ourAlloc. On a call the peer set up it would otherwise
    // fall back to the call's owner and set 0x8000 wrongly.
    c->parties[k] = AmParty{AM_PS_ADD_INIT, true};
    stampEp(c, ev);
    if (sendMsg(l, c, ev) != 0) {
        c->parties.erase(k);
        return -1;
    }
    tStart(l, c, TM_T399, l->cfg.tmr.t399, k);
    return 0;
}
int amAddPtyRsp(AmLink *l, U32 callId, AmEvnt *ev)
{
    AmCall *c = getCall(l, callId);
    if (!c || !ev || !ev->endPtRef.pres)
        return -1;
    auto it = c->parties.find(epKey(ev->endPtRef.val));
    if (it == c->parties.end() || it->second.state != AM_PS_ADD_RECV)
        return -1;
    ev->kind = AM_ADDPTYACK;
    stampEp(c, ev);
    // After a failed send the party stays in ADD_RECV, so the answer can be given again.
    if (sendMsg(l, c, ev) != 0)
        return -1;
    it->second.state = AM_PS_ACTIVE;
    return 0;
}
int amAddPtyRejReq(AmLink *l, U32 callId, AmEvnt *ev)
{
    AmCall *c = getCall(l, callId);
    if (!c || !ev || !ev->endPtRef.pres)
        return -1;
    U16 k = epKey(ev->endPtRef.val);
    auto it = c->parties.find(k);
    if (it == c->parties.end() || it->second.state != AM_PS_ADD_RECV)
        return -1;
    ev->kind = AM_ADDPTYREJ;
    if (!ev->cause[0].pres)
        amSetCause(&ev->cause[0], AM_CAUSE_UNSPEC);
    stampEp(c, ev);
    sendMsg(l, c, ev);
    ptyFree(l, c, k);
    return 0;
}
int amDropPtyReq(AmLink *l, U32 callId, AmEvnt *ev)
{
    AmCall *c = getCall(l, callId);
    if (!c || !ev || !ev->endPtRef.pres)
        return -1;
    U16 k = epKey(ev->endPtRef.val);
    auto it = c->parties.find(k);
    if (it == c->parties.end() || it->second.state == AM_PS_DROP_INIT)
        return -1;
    ev->kind = AM_DROPPTY;
    if (!ev->cause[0].pres)
        amSetCause(&ev->cause[0], AM_CAUSE_NORMAL);
    stampEp(c, ev);
    // The party may still be waiting for its ADD PARTY answer; T399 would otherwise expire and
    // report a rejection for a party the user has dropped.
    tStop(l, c, TM_T399, k);
    // Without a link no acknowledgement will come. The party is removed at once and the request
    // counts as done.
    if (sendMsg(l, c, ev) != 0) {
        ptyFree(l, c, k);
        return 0;
    }
    it->second.state = AM_PS_DROP_INIT;
    tStart(l, c, TM_T398, l->cfg.tmr.t398, k);
    return 0;
}
int amRestartReq(AmLink *l)
{
    if (!l->saalUp)
        return -1;
    // Local calls go silently; the upper layer gets rstInd with AM_RST_LOCAL when the peer
    // acknowledges.
    clearAll(l);
    l->t316Retries = 0;
    sendRestart(l);
    return 0;
}
int amStatEnqReq(AmLink *l, U32 callId)
{
    AmCall *c = getCall(l, callId);
    if (!c)
        return -1;
    c->retries[TM_T322] = 0;
    // T322 starts only if the enquiry went out. When it is already running, tStart simply restarts
    // it.
    if (sendSimple(l, c, AM_STATENQ, 0) != 0)
        return -1;
    tStart(l, c, TM_T322, l->cfg.tmr.t322);
    return 0;
}

int amCallState(const AmLink *l, U32 id)
{
    auto it = l->calls.find(id);
    return it == l->calls.end() ? -1 : it->second->state;
}
U8 amCallStateCode(const AmLink *l, U32 id)
{
    auto it = l->calls.find(id);
    // 0 stands both for an unknown call and for Null; amCallState returns -1 for an unknown call.
    return it == l->calls.end() ? 0 : stateCode(l, it->second->state);
}
int amPartyState(const AmLink *l, U32 id, U16 ep)
{
    auto it = l->calls.find(id);
    if (it == l->calls.end())
        return -1;
    auto p = it->second->parties.find(epKey(ep));
    return p == it->second->parties.end() ? -1 : p->second.state;
}
U16 amCallSuId(const AmLink *l, U32 id)
{
    auto it = l->calls.find(id);
    return it == l->calls.end() ? 0 : it->second->suId;
}
void amCallSetSuId(AmLink *l, U32 id, U16 suId)
{
    auto it = l->calls.find(id);
    if (it != l->calls.end())
        it->second->suId = suId;
}
// A linear search over the calls; calls without a connection identifier do not match. 0 means
// none.
U32 amCallFindVc(const AmLink *l, U16 vpci, U16 vci)
{
    for (auto &[id, c] : l->calls)
        if (c->conId.pres && c->conId.vpci == vpci && c->conId.vci == vci)
            return id;
    return 0;
}
int amCallAcnt(const AmLink *l, U32 id, AmCallAcnt *out)
{
    auto it = l->calls.find(id);
    if (it == l->calls.end())
        return -1;
    const AmCall *c = it->second;
    *out = {};
    // Counted from the creation of the record, so setup and ringing time are included. Unsigned
    // subtraction stays right if the tick counter wraps once.
    out->ticks = l->now - c->startTick;
    const AmPtyNmb &src = c->ourRef ? c->cg : c->cg;
    out->srcLen = src.len;
    memcpy(out->src, src.addr, src.len);
    out->dstLen = c->cd.len;
    memcpy(out->dst, c->cd.addr, c->cd.len);
    return 0;
}

// ---- over the signalling AAL link ----
namespace
{
// Context handed to the signalling AAL, whose callbacks take a single pointer but need both the
// call link above and the wire below.
struct QsaalGlue {
    AmLink *l;
    void *wireCtx;
    void (*wireSend)(void *, const uint8_t *, size_t);
};
void qgSend(void *ctx, const uint8_t *p, size_t n)
{
    QsaalGlue *g = static_cast<QsaalGlue *>(ctx);
    if (g->wireSend)
        g->wireSend(g->wireCtx, p, n);
}
void qgStatus(void *ctx, int up)
{
    QsaalGlue *g = static_cast<QsaalGlue *>(ctx);
    if (up)
        amLinkSaalUp(g->l);
    else
        amLinkSaalDown(g->l);
}
void qgData(void *ctx, const uint8_t *p, size_t n) { amLinkRx(static_cast<QsaalGlue *>(ctx)->l, p, n); }
int qSend(void *ctx, const U8 *p, size_t n)
{
    return qsaal_link_send(static_cast<QsaalLink *>(ctx), p, n) == 0 ? 0 : -1;
}
} // namespace

// The upward half of the binding: wire output, link status and received data. amLinkBindQsaal adds
// the downward half, and without it sendRaw has no lower layer to send through.
QsaalLinkOps amQsaalOps(AmLink *l, void *wireCtx, void (*wireSend)(void *, const uint8_t *, size_t))
{
    // One glue record per link, freed with the process (links live as long as their port).
    QsaalGlue *g = new QsaalGlue{l, wireCtx, wireSend};
    QsaalLinkOps o;
    o.ctx = g;
    o.send = qgSend;
    o.status = qgStatus;
    o.data = qgData;
    return o;
}
void amLinkBindQsaal(AmLink *l, QsaalLink *q)
{
    AmLowerOps o;
    o.ctx = q;
    o.send = qSend;
    amLinkSetLower(l, &o);
}
