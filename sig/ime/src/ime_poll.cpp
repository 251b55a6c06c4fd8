/*
 * The polling machine shared by port-change detection and ILMI
 * connectivity: records, event queue and loop over the procedure's
 * (state, event) -> actions -> next table, the timers and the shared
 * actions, one function each. Daemon thread only.
 */
#include "ime_poll.h"

#include <cstdio>
#include <cstring>

namespace
{

// Passed as the callback to QueueClear and QueueClearAndDelete as well as called by the loop, so
// an event is released the same way whether it was handled or discarded.
void releaseEv(U32 h) { ImeFreeRec(h); }

// Timers carry the record's handle, not its pointer, so an expiry whose handle no longer resolves
// ends here without touching a record.
void timerEvent(U32 h, bool soak)
{
    PollFSM *f = static_cast<PollFSM *>(ImePtr(h));
    if (!f)
        return;
    PollKind *k = f->kind;
    U32 ev;
    if (soak) {
        // The flag is cleared before the event is sent, because PollSendEvent may run the machine
        // at once and an action may restart this timer; clearing it afterwards would mark a
        // running timer as stopped.
        f->soakOn = false;
        ev = PL_EV_SOAK;
    } else {
        f->retryOn = false;
        // With maxRetries 3, an expiry at retry 2 gives PL_EV_RETRY, whose shared row raises the
        // count to 3; the next expiry then gives PL_EV_RETRIES_OUT.
        ev = f->retry >= f->maxRetries ? PL_EV_RETRIES_OUT : PL_EV_RETRY;
    }
    if (PollSendEvent(k, f->ifc, ev, 0, nullptr) != 0)
        SPrintf("%sAction%d: couldn't send event (%s, %d)\n", k->name, soak ? 12 : 13, __FILE__, __LINE__);
}

void onSoak(U32 h) { timerEvent(h, true); }
void onRetry(U32 h) { timerEvent(h, false); }

/* The rows both procedures have; each kind's table holds the rest. */
const PollRow sharedRows[] = {
    {PL_ST_IDLE, PL_EV_STOP, {}, PL_STAY},
    {PL_ST_IDLE, PL_EV_NO_SUCH_NAME, {}, PL_STAY},
    {PL_ST_IDLE, PL_EV_ANSWER, {}, PL_STAY},
    {PL_ST_IDLE, PL_EV_ERROR_ANSWER, {}, PL_STAY},
    {PL_ST_IDLE, PL_EV_OTHER_OID, {}, PL_STAY},
    {PL_ST_SOAKING, PL_EV_STOP, {P_SOAK_STOP}, PL_ST_IDLE},
    {PL_ST_POLLING, PL_EV_STOP, {P_RETRY_STOP, P_FORGET_IDS}, PL_ST_IDLE},
    {PL_ST_POLLING, PL_EV_RETRIES_OUT, {P_FORGET_IDS, P_TELL_LOST}, PL_ST_IDLE},
    {PL_ST_POLLING, PL_EV_RETRY, {P_FORGET_IDS, P_SEND, P_RETRY_START, P_RETRY_COUNT}, PL_STAY},
    {PL_ST_POLLING, PL_EV_ERROR_ANSWER, {P_RETRY_STOP, P_SEND, P_RETRY_START, P_RETRY_COUNT}, PL_STAY},
};

// The procedure's own table is searched first, so a row there overrides a shared row for the same
// state and event. Null means that neither has one.
const PollRow *findRow(const PollKind *k, int state, U32 event)
{
    for (size_t i = 0; i < k->rows; i++)
        if (k->table[i].state == state && k->table[i].event == event)
            return &k->table[i];
    for (const PollRow &r : sharedRows)
        if (r.state == state && r.event == event)
            return &r;
    return nullptr;
}

// Drains the queue one event at a time. While running is set, PollSendEvent only queues for this
// record, so an event sent by an action waits until the current transition is complete instead of
// nesting inside it.
void RunPollFSM(const PollKind *k, PollFSM *f)
{
    f->running = true;
    U32 h;
    while (QueueRemove(f->events, &h) == 0) {
        const PollEvent *e = static_cast<const PollEvent *>(ImePtr(h));
        const PollRow *row = e ? findRow(k, f->state, e->event) : nullptr;
        if (f->state != PL_ST_IDLE && f->state != PL_ST_SOAKING && f->state != PL_ST_POLLING) {
            SPrintf("Run%sFSM: unknown state {%d} on interface %ld (%s, %d)\n", k->name, f->state, long(f->ifc),
                    __FILE__, __LINE__);
        } else if (!row) {
            SPrintf("BONG! Run%sFSM: unexpected event \"%s\" on interface %ld (%s, %d)\n", k->name,
                    PollEventToString(k, e ? e->event : 0), long(f->ifc), __FILE__, __LINE__);
        } else {
            // The table supplies the default next state, and an own action may replace it through
            // the pointer. f->state changes only after the whole row has run, so its actions still
            // see the old state.
            int next = row->next;
            for (PollActId a : row->acts) {
                // Unused slots in a row are zero, which is P_NONE; a row with all eight slots
                // filled ends at the array bound.
                if (a == P_NONE)
                    break;
                PollDo(k, f, a, e, &next);
            }
            if (next >= 0)
                f->state = next;
        }
        // Reached for rejected events too. The handle has already left the queue, so
        // P_EVENTS_CLEAR cannot release the event still in use.
        releaseEv(h);
    }
    f->running = false;
}

} // namespace

PollFSM *PollOf(const PollKind *k, U32 ifc)
{
    U32 h;
    return k->fsms && MapAtKey1(k->fsms, ifc, &h) == 0 ? static_cast<PollFSM *>(ImePtr(h)) : nullptr;
}

// The names are indexed by event code, so their order must follow the codes. Start and stop take
// their text from the procedure; null entries and codes of 10 or more give the fallback.
const char *PollEventToString(const PollKind *k, U32 ev)
{
    static const char *const names[] = {nullptr,
                                        nullptr,
                                        nullptr,
                                        "Timer expiry with RetryCount == MaxRetries",
                                        "Timer expiry with RetryCount < MaxRetries",
                                        "noSuchName Response",
                                        "noError Response",
                                        "errored Response other than noSuchName",
                                        "Soak timer pop",
                                        "noError Response with a non-AddressTable OID"};
    if (ev == PL_EV_START)
        return k->start;
    if (ev == PL_EV_STOP)
        return k->stop;
    return ev < sizeof names / sizeof *names && names[ev] ? names[ev] : "unrecognized event!";
}

namespace
{

// A failed send is only logged, and the transition goes on.
void tellAddReg(const PollKind *k, PollFSM *f, PollActId a, U32 ev)
{
    if (AddRegSendEvent(f->ifc, ev, 0, nullptr, 0, 0) != 0)
        SPrintf("%sAction%d: AddReg event send failed (%s, %d)\n", k->name, int(a), __FILE__, __LINE__);
}

void pa_tellChange(const PollKind *k, PollFSM *f) { tellAddReg(k, f, P_TELL_CHANGE, AR_EV_PORT_CHANGE); }
void pa_tellLost(const PollKind *k, PollFSM *f) { tellAddReg(k, f, P_TELL_LOST, AR_EV_CONN_LOST); }
void pa_soakStart(const PollKind *k, PollFSM *f)
{
    if (!TimerRestart(onSoak, f->self, f->soakMs, &f->soakTmr, &f->soakOn))
        SPrintf("%sAction2: couldn't start soak timer (%s, %d)\n", k->name, __FILE__, __LINE__);
}
void pa_soakStop(const PollKind *, PollFSM *f) { TimerCancel(&f->soakTmr, &f->soakOn); }
void pa_retryStart(const PollKind *k, PollFSM *f)
{
    if (!TimerRestart(onRetry, f->self, f->retryMs, &f->retryTmr, &f->retryOn))
        SPrintf("%sAction4: couldn't start retry timer (%s, %d)\n", k->name, __FILE__, __LINE__);
}
void pa_retryStop(const PollKind *, PollFSM *f) { TimerCancel(&f->retryTmr, &f->retryOn); }
void pa_retryClear(const PollKind *, PollFSM *f) { f->retry = 0; }
void pa_retryCount(const PollKind *, PollFSM *f) { f->retry++; }
void pa_firstSet(const PollKind *, PollFSM *f) { f->first = true; }
void pa_firstClear(const PollKind *, PollFSM *f) { f->first = false; }
void pa_refClear(const PollKind *, PollFSM *f)
{
    f->ref = UmeAddr{};
    f->refPort = 0;
    f->refPortMissing = f->refSysIdMissing = false;
}
void pa_eventsClear(const PollKind *, PollFSM *f) { QueueClear(f->events, releaseEv); }
// Removal is by value, the record's handle, since the record does not store its request ids.
// PollTakeId finds nothing for an id removed here.
void pa_forgetIds(const PollKind *k, PollFSM *f) { DictRemoveValue(k->ids, f->self); }

using SharedFn = void (*)(const PollKind *, PollFSM *);
// Position is the action number: P_FORGET_IDS is 20, so pa_forgetIds is the fifth entry of the
// third group of eight. A new action below P_SHARED_COUNT needs its slot here.
const SharedFn shared[P_SHARED_COUNT] = {
    /* indexed by PollActId; null: the procedure's own or none */
    nullptr, pa_tellChange, pa_soakStart,  pa_soakStop, pa_retryStart, pa_retryStop, pa_retryClear, pa_retryCount,
    nullptr, pa_firstSet,   pa_firstClear, pa_refClear, nullptr,       nullptr,      nullptr,       pa_eventsClear,
    nullptr, nullptr,       nullptr,       nullptr,     pa_forgetIds,  pa_tellLost,  nullptr,       nullptr,
};

} // namespace

void PollAct(const PollKind *k, PollFSM *f, PollActId a)
{
    // The bound is tested first because the steps start at 100, beyond the table. An action
    // without a shared function does nothing.
    if (a < P_SHARED_COUNT && shared[a])
        shared[a](k, f);
}

// An own action takes precedence over a shared one with the same number, and only own actions
// receive the event and the next state.
void PollDo(const PollKind *k, PollFSM *f, PollActId a, const PollEvent *e, int *next)
{
    for (size_t i = 0; i < k->nown; i++)
        if (k->own[i].act == a) {
            k->own[i].fn(k, f, e, next);
            return;
        }
    PollAct(k, f, a);
}

// Once built is 0, this function owns msg and frees it on every path. Failures are not returned;
// in the shared rows the retry timer started after P_SEND leads to another attempt.
void PollSend(const PollKind *k, PollFSM *f, S16 built, U32 id, U8 *msg, U32 len, const char *what)
{
    if (built != 0) {
        SPrintf("%sAction8: couldn't build %s (%s, %d)\n", k->name, what, __FILE__, __LINE__);
        return;
    }
    U16 vpi = 0, vci = 16;
    // The id is entered before transmission so that PollTakeId can match the answer; if that
    // fails, nothing is sent.
    if (DictAdd(k->ids, id, f->self) != 0)
        SPrintf("%sAction8: couldn't add to dictionary (%s, %d)\n", k->name, __FILE__, __LINE__);
    else if (AddRegGetIlmiVPCI(f->ifc, &vpi, &vci) == 0)
        TransmitSAALPDU(f->ifc, vpi, vci, msg, len);
    MemFree(msg);
}

S16 PollInit(PollKind *k)
{
    k->fsms = MapNewMap();
    k->ids = DictNewDict();
    return k->fsms && k->ids ? 0 : 1;
}

// Refuses an interface already present, or any before PollInit has made the map. Zeroing the
// record leaves it in PL_ST_IDLE with no timer running.
S16 PollAddInterface(PollKind *k, U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    if (!k->fsms || PollOf(k, ifc))
        return 1;
    PollFSM *f = static_cast<PollFSM *>(MemMalloc(sizeof(PollFSM)));
    if (!f)
        return 1;
    MemZero(f, sizeof *f);
    f->events = QueueNewQueue();
    f->self = ImeHdl(f);
    // The map holds handles, so self must exist before the add. The add comes last, which leaves
    // no map entry to undo on failure.
    if (!f->events || !f->self || MapAddKeyPair(k->fsms, ifc, f->self) != 0) {
        QueueDeleteQueue(f->events);
        ImeHdlFree(f->self);
        MemFree(f);
        return 1;
    }
    f->kind = k;
    f->ifc = ifc;
    // A port detection time of 0 disables polling; otherwise it is the soak period, 5 seconds
    // becoming 5000 ms.
    f->disabled = portDetSec == 0;
    f->maxRetries = retries;
    f->retryMs = retrySec * 1000;
    f->soakMs = portDetSec * 1000;
    PollAct(k, f, P_REF_CLEAR);
    return 0;
}

S16 PollRemoveInterface(PollKind *k, U32 ifc)
{
    PollFSM *f = PollOf(k, ifc);
    if (!f) {
        SPrintf("%sRemoveInterface: what's an Interface %d?  {%s, %d}\n", k->name, int(ifc), __FILE__, __LINE__);
        return 1;
    }
    // Queue, ids, timers and map entry all go before the handle and record are freed, as these
    // steps still need f and its handle.
    QueueClearAndDelete(f->events, releaseEv);
    PollAct(k, f, P_FORGET_IDS);
    PollAct(k, f, P_RETRY_STOP);
    PollAct(k, f, P_SOAK_STOP);
    if (MapRemoveUsingKey1(k->fsms, ifc, nullptr) != 0)
        SPrintf("%sRemoveInterface: lost Interface %d  {%s, %d}\n", k->name, int(ifc), __FILE__, __LINE__);
    ImeHdlFree(f->self);
    MemFree(f);
    return 0;
}

// Returns 1 if the interface is unknown or the event cannot be allocated or queued. A return of 0
// means queued, not necessarily handled.
S16 PollSendEvent(PollKind *k, U32 ifc, U32 event, U32 port, const UmeAddr *addr)
{
    PollFSM *f = PollOf(k, ifc);
    PollEvent *e = f ? static_cast<PollEvent *>(MemMalloc(sizeof(PollEvent))) : nullptr;
    if (!e)
        return 1;
    MemZero(e, sizeof *e);
    e->event = event;
    e->port = port;
    // Without an address, or with one of length 0, the event keeps its zeroed address.
    if (addr && addr->len)
        e->addr = *addr;
    U32 h = ImeHdl(e);
    if (!h || QueueAdd(f->events, h) != 0) {
        ImeHdlFree(h);
        MemFree(e);
        return 1;
    }
    U32 key;
    // The sweep covers every interface, skipping records already running, whose own loop will take
    // the event. If an action on interface 1 sends to idle interface 2, that machine runs inside
    // the action.
    for (S16 r = MapGetFirstKey1(k->fsms, &key); r == 0; r = MapGetNextKey1(k->fsms, key, &key))
        if (PollFSM *x = PollOf(k, key); x && !x->running && !QueueIsEmpty(x->events))
            RunPollFSM(k, x);
    return 0;
}

PollFSM *PollTakeId(PollKind *k, U32 reqId)
{
    U32 h;
    if (!k->ids || DictAtKey(k->ids, reqId, &h) != 0)
        return nullptr;
    // An id is good for one answer: a repeated answer with the same id gets null.
    DictRemove(k->ids, reqId, nullptr);
    return static_cast<PollFSM *>(ImePtr(h));
}
