/*
 * The polling machine shared by port-change detection and ILMI
 * connectivity: records, event queue and loop over the procedure's
 * (state, event) -> actions -> next table, the timers and the shared
 * actions. Daemon thread only.
 */
#include "ime_poll.h"

#include <cstdio>
#include <cstring>

namespace
{

void releaseEv(U32 h) { ImeFreeRec(h); }

void timerEvent(U32 h, bool soak)
{
    PollFSM *f = static_cast<PollFSM *>(ImePtr(h));
    if (!f)
        return;
    PollKind *k = f->kind;
    U32 ev;
    if (soak) {
        f->soakOn = false;
        ev = 8;
    } else {
        f->retryOn = false;
        ev = f->retry >= f->maxRetries ? 3 : 4;
    }
    if (PollSendEvent(k, f->ifc, ev, 0, nullptr) != 0)
        SPrintf("%sAction%d: couldn't send event (%s, %d)\n", k->name, soak ? 12 : 13, __FILE__, __LINE__);
}

void onSoak(U32 h) { timerEvent(h, true); }
void onRetry(U32 h) { timerEvent(h, false); }

/* The rows both procedures have; each kind's table holds the rest. */
const PollRow sharedRows[] = {
    {0, 2, {}, -1},           {0, 5, {}, -1},      {0, 6, {}, -1},
    {0, 7, {}, -1},           {0, 9, {}, -1},      {1, 2, {3}, 0},
    {4, 2, {5, 20}, 0},       {4, 3, {20, 21}, 0}, {4, 4, {20, 8, 4, 7}, -1},
    {4, 7, {5, 8, 4, 7}, -1},
};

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

void RunPollFSM(const PollKind *k, PollFSM *f)
{
    f->running = true;
    U32 h;
    while (QueueRemove(f->events, &h) == 0) {
        const PollEvent *e = static_cast<const PollEvent *>(ImePtr(h));
        const PollRow *row = e ? findRow(k, f->state, e->event) : nullptr;
        if (f->state != 0 && f->state != 1 && f->state != 4) {
            SPrintf("Run%sFSM: unknown state {%d} on interface %ld (%s, %d)\n", k->name, f->state, long(f->ifc),
                    __FILE__, __LINE__);
        } else if (!row) {
            SPrintf("BONG! Run%sFSM: unexpected event \"%s\" on interface %ld (%s, %d)\n", k->name,
                    PollEventToString(k, e ? e->event : 0), long(f->ifc), __FILE__, __LINE__);
        } else {
            int next = row->next;
            for (U8 a : row->acts) {
                if (!a)
                    break;
                k->act(k, f, a, e, &next);
            }
            if (next >= 0)
                f->state = next;
        }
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
    if (ev == 1)
        return k->start;
    if (ev == 2)
        return k->stop;
    return ev < sizeof names / sizeof *names && names[ev] ? names[ev] : "unrecognized event!";
}

void PollAct(const PollKind *k, PollFSM *f, int a)
{
    switch (a) {
    case 1:
    case 21:
        if (AddRegSendEvent(f->ifc, a == 1 ? 15 : 19, 0, nullptr, 0, 0) != 0)
            SPrintf("%sAction%d: AddReg event send failed (%s, %d)\n", k->name, a, __FILE__, __LINE__);
        break;
    case 2:
        if (!TimerRestart(onSoak, f->self, f->soakMs, &f->soakTmr, &f->soakOn))
            SPrintf("%sAction2: couldn't start soak timer (%s, %d)\n", k->name, __FILE__, __LINE__);
        break;
    case 3:
        TimerCancel(&f->soakTmr, &f->soakOn);
        break;
    case 4:
        if (!TimerRestart(onRetry, f->self, f->retryMs, &f->retryTmr, &f->retryOn))
            SPrintf("%sAction4: couldn't start retry timer (%s, %d)\n", k->name, __FILE__, __LINE__);
        break;
    case 5:
        TimerCancel(&f->retryTmr, &f->retryOn);
        break;
    case 6:
        f->retry = 0;
        break;
    case 7:
        f->retry++;
        break;
    case 9:
        f->first = true;
        break;
    case 10:
        f->first = false;
        break;
    case 11:
        f->ref = UmeAddr{};
        f->refPort = 0;
        f->refPortMissing = f->refSysIdMissing = false;
        break;
    case 15:
        QueueClear(f->events, releaseEv);
        break;
    case 20:
        DictRemoveValue(k->ids, f->self);
        break;
    }
}

void PollSend(const PollKind *k, PollFSM *f, S16 built, U32 id, U8 *msg, U32 len, const char *what)
{
    if (built != 0) {
        SPrintf("%sAction8: couldn't build %s (%s, %d)\n", k->name, what, __FILE__, __LINE__);
        return;
    }
    U16 vpi = 0, vci = 16;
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
    if (!f->events || !f->self || MapAddKeyPair(k->fsms, ifc, f->self) != 0) {
        QueueDeleteQueue(f->events);
        ImeHdlFree(f->self);
        MemFree(f);
        return 1;
    }
    f->kind = k;
    f->ifc = ifc;
    f->disabled = portDetSec == 0;
    f->maxRetries = retries;
    f->retryMs = retrySec * 1000;
    f->soakMs = portDetSec * 1000;
    PollAct(k, f, 11);
    return 0;
}

S16 PollRemoveInterface(PollKind *k, U32 ifc)
{
    PollFSM *f = PollOf(k, ifc);
    if (!f) {
        SPrintf("%sRemoveInterface: what's an Interface %d?  {%s, %d}\n", k->name, int(ifc), __FILE__, __LINE__);
        return 1;
    }
    QueueClearAndDelete(f->events, releaseEv);
    PollAct(k, f, 20);
    PollAct(k, f, 5);
    PollAct(k, f, 3);
    if (MapRemoveUsingKey1(k->fsms, ifc, nullptr) != 0)
        SPrintf("%sRemoveInterface: lost Interface %d  {%s, %d}\n", k->name, int(ifc), __FILE__, __LINE__);
    ImeHdlFree(f->self);
    MemFree(f);
    return 0;
}

S16 PollSendEvent(PollKind *k, U32 ifc, U32 event, U32 port, const UmeAddr *addr)
{
    PollFSM *f = PollOf(k, ifc);
    PollEvent *e = f ? static_cast<PollEvent *>(MemMalloc(sizeof(PollEvent))) : nullptr;
    if (!e)
        return 1;
    MemZero(e, sizeof *e);
    e->event = event;
    e->port = port;
    if (addr && addr->len)
        e->addr = *addr;
    U32 h = ImeHdl(e);
    if (!h || QueueAdd(f->events, h) != 0) {
        ImeHdlFree(h);
        MemFree(e);
        return 1;
    }
    U32 key;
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
    DictRemove(k->ids, reqId, nullptr);
    return static_cast<PollFSM *>(ImePtr(h));
}
