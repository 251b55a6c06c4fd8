/*
 * ILMI connectivity, for interfaces whose switch speaks ILMI 4.0: each poll
 * cycle reads atmfPortIndex.0 and atmfMySystemIdentifier.0, compares the
 * pair with the first cycle's and reports a change or a lost switch to
 * address registration. Its table, requests and comparison on the shared
 * polling machine. Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_poll.h"

namespace
{

// Supplies this poller's part of the shared polling machine: its own actions, its transition rows
// and public wrappers bound to one PollKind. A cycle sends one Get, waits for the answer, sends
// the other, then soaks; varIndex says which variable is in hand. IlmiConnTakeResponse turns a
// reply into an event, whose row runs ic_take and then ic_answer, and ic_answer picks the
// following state. The interface's PollFSM holds everything: port and addr are the latest answers,
// the ref fields what they are compared with.
const oid_t AtmfPortIndexOID[13] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 1, 1, 1, 0};
const oid_t AtmfMySysIdentOID[11] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 4, 0};
#define SYSID_LEN 6

/* P_COMPARE, in its order of tests */
bool changed(const PollFSM *f)
{
    // A variable appearing or vanishing is a change in itself, tested before the values because
    // ic_take leaves the old value in place on a noSuchName answer.
    if (f->portMissing != f->refPortMissing)
        return true;
    if (!f->portMissing && f->port != f->refPort)
        return true;
    if (f->sysIdMissing != f->refSysIdMissing)
        return true;
    // With the port index missing in both, a different system identifier is not reported;
    // ic_answer adopts it as the reference at the end of the cycle.
    if (f->portMissing)
        return false;
    if (f->addr.len != f->ref.len)
        return true;
    return memcmp(f->addr.a, f->ref.a, f->addr.len) != 0;
}

void ic_send(const PollKind *k, PollFSM *f, const PollEvent *, int *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    S16 rc = f->varIndex == 0 ? BuildVarGet(AtmfPortIndexOID, 13, &id, &msg, &len)
                              : BuildVarGet(AtmfMySysIdentOID, 11, &id, &msg, &len);
    PollSend(k, f, rc, id, msg, len, "Get");
}

void ic_take(const PollKind *, PollFSM *f, const PollEvent *e, int *)
{
    if (f->varIndex == 0) {
        f->portMissing = e->event == PL_EV_NO_SUCH_NAME;
        if (!f->portMissing)
            f->port = e->port;
    } else {
        f->sysIdMissing = e->event == PL_EV_NO_SUCH_NAME;
        if (!f->sysIdMissing)
            f->addr = e->addr;
    }
}

void ic_compare(const PollKind *, PollFSM *f, const PollEvent *, int *) { f->changed = changed(f); }

void ic_keepRef(const PollKind *, PollFSM *f, const PollEvent *, int *)
{
    f->refPort = f->port;
    f->refPortMissing = f->portMissing;
    f->ref = f->addr;
    f->refSysIdMissing = f->sysIdMissing;
}

void ic_varFirst(const PollKind *, PollFSM *f, const PollEvent *, int *) { f->varIndex = 0; }
void ic_varNext(const PollKind *, PollFSM *f, const PollEvent *, int *) { f->varIndex = f->varIndex == 0 ? 1 : 0; }

void ic_start(const PollKind *k, PollFSM *f, const PollEvent *e, int *next)
{
    if (f->disabled)
        return;
    for (PollActId x : {P_FIRST_SET, P_VAR_FIRST, P_SEND, P_RETRY_CLEAR, P_RETRY_START})
        PollDo(k, f, x, e, next);
    *next = PL_ST_POLLING;
}

void ic_answer(const PollKind *k, PollFSM *f, const PollEvent *e, int *next)
{
    // In the first cycle the answer becomes the reference before the comparison, so changed()
    // finds equality and nothing is told. The flag drops with the second answer, varIndex 1,
    // because both variables need a reference first.
    if (f->first) {
        if (f->varIndex == 1)
            PollAct(k, f, P_FIRST_CLEAR);
        ic_keepRef(k, f, e, next);
    }
    // Comparing after each single answer means that a port going from 3 to 4 is told at once,
    // without asking for the system identifier.
    ic_compare(k, f, e, next);
    // varIndex moves on before the branches below, so 0 there means that both variables have been
    // answered, while 1 means that the second Get is still to be sent.
    ic_varNext(k, f, e, next);
    if (f->changed) {
        f->state = PL_ST_IDLE; /* address registration's answer may stop this machine */
        *next = PL_ST_IDLE;
        PollAct(k, f, P_TELL_CHANGE);
        PollAct(k, f, P_FORGET_IDS);
    } else if (f->varIndex == 0) {
        ic_keepRef(k, f, e, next);
        PollAct(k, f, P_SOAK_START);
        *next = PL_ST_SOAKING;
    } else {
        for (PollActId x : {P_SEND, P_RETRY_CLEAR, P_RETRY_START})
            PollDo(k, f, x, e, next);
    }
}

const PollOwnAct ilmiConnActs[] = {
    {P_SEND, ic_send},          {P_TAKE, ic_take},        {P_COMPARE, ic_compare},  {P_KEEP_REF, ic_keepRef},
    {P_VAR_FIRST, ic_varFirst}, {P_VAR_NEXT, ic_varNext}, {P_STEP_START, ic_start}, {P_STEP_ANSWER, ic_answer},
};

/* with the shared rows of the polling machine */
const PollRow ilmiConnTable[] = {
    {PL_ST_IDLE, PL_EV_START, {P_STEP_START}, PL_STAY},
    {PL_ST_SOAKING, PL_EV_SOAK, {P_VAR_FIRST, P_SEND, P_RETRY_CLEAR, P_RETRY_START}, PL_ST_POLLING},
    {PL_ST_POLLING, PL_EV_NO_SUCH_NAME, {P_RETRY_STOP, P_TAKE, P_STEP_ANSWER}, PL_STAY},
    {PL_ST_POLLING, PL_EV_ANSWER, {P_RETRY_STOP, P_TAKE, P_STEP_ANSWER}, PL_STAY},
    {PL_ST_POLLING, PL_EV_OTHER_OID, {P_RETRY_STOP, P_FORGET_IDS, P_TELL_LOST}, PL_ST_IDLE},
};

} // namespace

PollKind ilmiConnKind = {"IlmiConn",
                         "Start ILMI Connectivity detection",
                         "Stop ILMI Connectivity detection",
                         nullptr,
                         nullptr,
                         ilmiConnTable,
                         sizeof ilmiConnTable / sizeof *ilmiConnTable,
                         ilmiConnActs,
                         sizeof ilmiConnActs / sizeof *ilmiConnActs};

S16 InitIlmiConn(void) { return PollInit(&ilmiConnKind); }
S16 IlmiConnAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    return PollAddInterface(&ilmiConnKind, ifc, retries, retrySec, portDetSec);
}
S16 IlmiConnRemoveInterface(U32 ifc) { return PollRemoveInterface(&ilmiConnKind, ifc); }
S16 IlmiConnSendEvent(U32 ifc, U32 event, U32 value, const U8 *sysId, U32 sysIdLen)
{
    // Zeroed so that an event without an identifier carries length 0; a longer identifier is cut
    // to its first six octets.
    UmeAddr a{};
    if (sysId && sysIdLen) {
        a.len = U8(sysIdLen > SYSID_LEN ? SYSID_LEN : sysIdLen);
        memcpy(a.a, sysId, a.len);
    }
    return PollSendEvent(&ilmiConnKind, ifc, event, value, &a);
}
const char *IlmiConnEventToString(U32 ev) { return PollEventToString(&ilmiConnKind, ev); }

int IlmiConnTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen)
{
    PollFSM *f = PollTakeId(&ilmiConnKind, reqId);
    // Returning 0 says that the request number matches no interface of this kind; beyond this
    // point the reply counts as taken, even when the event cannot be sent.
    if (!f)
        return 0;
    // Stands until a usable value is found, so an unexpected name, a wrong type or an undecodable
    // value leads, while polling, to the row that reports the switch lost.
    U32 ev = PL_EV_OTHER_OID, port = 0;
    U8 sysId[SYSID_LEN];
    U32 sysIdLen = 0;
    BerIn in{const_cast<U8 *>(val), valLen};
    // Error status 2 is noSuchName in SNMP: a regular answer saying that the switch lacks the
    // variable.
    if (errStat == 2) {
        ev = PL_EV_NO_SUCH_NAME;
    } else if (errStat != 0) {
        ev = PL_EV_ERROR_ANSWER;
    } else if (nameLen == 13 && compare(name, 13, AtmfPortIndexOID, 13) == 0) {
        long v = 0;
        if (in.left && in.p[0] == ASN_INT && berInt(&in, &v)) {
            port = U32(v);
            ev = PL_EV_ANSWER;
        }
    } else if (nameLen == 11 && compare(name, 11, AtmfMySysIdentOID, 11) == 0) {
        U8 t;
        size_t l;
        if (in.left && in.p[0] == ASN_STR && berHeader(&in, &t, &l)) {
            sysIdLen = U32(l > SYSID_LEN ? SYSID_LEN : l);
            memcpy(sysId, in.p, sysIdLen);
            ev = PL_EV_ANSWER;
        }
    }
    if (IlmiConnSendEvent(f->ifc, ev, port, sysId, sysIdLen) != 0)
        IME_MSG("RouteSAALPDU: ILMI Connectivity event send failed");
    return 1;
}

int IlmiConnState(U32 ifc)
{
    PollFSM *f = PollOf(&ilmiConnKind, ifc);
    return f ? f->state : -1;
}
