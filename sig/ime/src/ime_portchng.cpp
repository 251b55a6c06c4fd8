/*
 * Port change detection: once an address is registered, poll the switch's
 * address table with GetNext between soak periods and report a different
 * first entry, an empty table or a silent switch to address registration.
 * Its table, request and comparison on the shared polling machine.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_poll.h"

namespace
{

// The return code of the build goes to PollSend along with the message, so a failed build, with id
// and len still 0 and msg null, is dealt with there and not here. PortChngTakeResponse later uses
// the request id to find the machine an answer belongs to.
void pc_send(const PollKind *k, PollFSM *f, const PollEvent *, int *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    S16 rc = BuildAddrStatusGetNext(&id, &msg, &len);
    PollSend(k, f, rc, id, msg, len, "GetNext");
}

// Must run before P_STEP_ANSWER, as the answer's table row orders it, because pc_compare and
// pc_keepRef read the entry from the machine and not from the event.
void pc_take(const PollKind *, PollFSM *f, const PollEvent *e, int *)
{
    f->port = e->port;
    f->addr = e->addr;
}

void pc_compare(const PollKind *, PollFSM *f, const PollEvent *, int *)
{
    // The lengths are compared before the octets, so memcmp runs only over a length both sides
    // share. The same address on another port, say 8 instead of 7, also counts as a change.
    f->changed = !(f->port == f->refPort && f->addr.len == f->ref.len && memcmp(f->addr.a, f->ref.a, f->addr.len) == 0);
}

void pc_keepRef(const PollKind *, PollFSM *f, const PollEvent *, int *)
{
    f->refPort = f->port;
    f->ref = f->addr;
}

void pc_start(const PollKind *k, PollFSM *f, const PollEvent *e, int *next)
{
    // A disabled machine returns with next untouched and sends nothing.
    if (f->disabled)
        return;
    // P_FIRST_SET marks the coming answer as the reference, so an entry kept from an earlier run
    // is not compared with it.
    for (PollActId x : {P_FIRST_SET, P_SEND, P_RETRY_CLEAR, P_RETRY_START})
        PollDo(k, f, x, e, next);
    *next = PL_ST_POLLING;
}

void pc_answer(const PollKind *k, PollFSM *f, const PollEvent *e, int *next)
{
    // The first answer becomes its own reference, so the comparison below finds no change and the
    // machine goes on to soak.
    if (f->first) {
        PollAct(k, f, P_FIRST_CLEAR);
        pc_keepRef(k, f, e, next);
    }
    pc_compare(k, f, e, next);
    if (f->changed) {
        PollAct(k, f, P_FORGET_IDS);
        *next = PL_ST_IDLE;
        f->state = PL_ST_IDLE; /* address registration's answer may stop this machine */
        // Comes last because f may be stopped inside the call; nothing after it touches the
        // machine.
        PollAct(k, f, P_TELL_CHANGE);
    } else {
        pc_keepRef(k, f, e, next);
        PollAct(k, f, P_SOAK_START);
        *next = PL_ST_SOAKING;
    }
}

// Binds the action ids in the rows below to this machine's functions. An id used in a row but not
// listed here, such as P_RETRY_STOP, belongs to the shared machine.
const PollOwnAct portChngActs[] = {
    {P_SEND, pc_send},        {P_TAKE, pc_take},        {P_COMPARE, pc_compare},
    {P_KEEP_REF, pc_keepRef}, {P_STEP_START, pc_start}, {P_STEP_ANSWER, pc_answer},
};

/* with the shared rows of the polling machine */
const PollRow portChngTable[] = {
    {PL_ST_IDLE, PL_EV_START, {P_STEP_START}, PL_STAY},
    {PL_ST_SOAKING, PL_EV_SOAK, {P_SEND, P_RETRY_START, P_RETRY_CLEAR}, PL_ST_POLLING},
    {PL_ST_POLLING, PL_EV_NO_SUCH_NAME, {P_RETRY_STOP, P_FORGET_IDS, P_TELL_CHANGE}, PL_ST_IDLE},
    {PL_ST_POLLING, PL_EV_OTHER_OID, {P_RETRY_STOP, P_FORGET_IDS, P_TELL_CHANGE}, PL_ST_IDLE},
    {PL_ST_POLLING, PL_EV_ANSWER, {P_RETRY_STOP, P_TAKE, P_STEP_ANSWER}, PL_STAY},
};

} // namespace

PollKind portChngKind = {"PortChng",
                         "Start Port Change detection",
                         "Stop Port Change detection",
                         nullptr,
                         nullptr,
                         portChngTable,
                         sizeof portChngTable / sizeof *portChngTable,
                         portChngActs,
                         sizeof portChngActs / sizeof *portChngActs};

S16 InitPortChng(void) { return PollInit(&portChngKind); }
S16 PortChngAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    return PollAddInterface(&portChngKind, ifc, retries, retrySec, portDetSec);
}
S16 PortChngRemoveInterface(U32 ifc) { return PollRemoveInterface(&portChngKind, ifc); }
S16 PortChngSendEvent(U32 ifc, U32 event, U32 port, const UmeAddr *addr)
{
    return PollSendEvent(&portChngKind, ifc, event, port, addr);
}
const char *PortChngEventToString(U32 ev) { return PollEventToString(&portChngKind, ev); }

int PortChngTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen)
{
    PollFSM *f = PollTakeId(&portChngKind, reqId);
    // 0 tells the caller that no port change machine holds this id. Once one does, the result is 1
    // even if the event cannot be sent.
    if (!f)
        return 0;
    // This default stands for a name outside the address table and for a malformed one; in the
    // polling state both are reported as a change.
    U32 ev = PL_EV_OTHER_OID, port = 0;
    UmeAddr a{};
    if (errStat == 2)
        ev = PL_EV_NO_SUCH_NAME;
    else if (errStat != 0)
        ev = PL_EV_ERROR_ANSWER;
    else if (nameLen >= 11 && compare(name, 11, AddressEntryOID, 11) == 0) {
        /* atmfAddressEntry.column.port.length.octets: the whole name must be there */
        U32 len = nameLen >= 14 ? name[13] : 0;
        // A 20-octet address needs 11 + 3 + 20 = 34 ids. Bounding len by 20 first keeps the sum
        // from wrapping and the copy below short.
        bool ok = nameLen >= 14 && len <= 20 && nameLen == 14 + len;
        // Each id carries one octet. Without this test the U8 cast would turn 256 into 0 and yield
        // a wrong address.
        for (U32 i = 0; ok && i < len; i++)
            ok = name[14 + i] <= 255;
        if (ok) {
            ev = PL_EV_ANSWER;
            port = name[12];
            a.len = U8(len);
            for (U32 i = 0; i < len; i++)
                a.a[i] = U8(name[14 + i]);
        }
    }
    if (PortChngSendEvent(f->ifc, ev, port, &a) != 0)
        IME_MSG("RouteSAALPDU: Port Change Detection event send failed");
    return 1;
}

// Answers -1 when the interface has no machine, which keeps it apart from the idle state 0.
int PortChngState(U32 ifc)
{
    PollFSM *f = PollOf(&portChngKind, ifc);
    return f ? f->state : -1;
}
