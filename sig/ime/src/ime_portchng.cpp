/*
 * Port change detection: once an address is registered, poll the switch's
 * address table with GetNext between soak periods and report a different
 * first entry, an empty table or a silent switch to address registration.
 * One machine per interface, (state, event) -> actions -> next as data.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_ber.h"

namespace
{

struct PortChngFSM {
    U32 self, ifc;
    IQueue *events;
    bool running;
    int state; /* 0 idle, 1 soaking, 4 polling */
    bool disabled;
    U32 retry, maxRetries, retryMs, retryTmr;
    bool retryOn;
    U32 soakMs, soakTmr;
    bool soakOn;
    U32 port, refPort;
    UmeAddr addr, ref;
    bool first, changed;
};

struct PcEvent {
    U32 event, port;
    UmeAddr addr;
};

Map *pPortChngFSMs;
Dict *pPortChngReqIDs;

PortChngFSM *pcOf(U32 ifc)
{
    U32 h;
    return MapAtKey1(pPortChngFSMs, ifc, &h) == 0 ? static_cast<PortChngFSM *>(ImePtr(h)) : nullptr;
}

void pcRelease(U32 h) { ImeFreeRec(h); }
void pcForget(PortChngFSM *f) { DictRemoveValue(pPortChngReqIDs, f->self); }
void pcStop(U32 *t, bool *on) { TimerCancel(t, on); }

void onSoak(U32 h);
void onPcRetry(U32 h);

void pcAct(PortChngFSM *f, int a, const PcEvent *e)
{
    switch (a) {
    case 1:
    case 21:
        if (AddRegSendEvent(f->ifc, a == 1 ? 15 : 19, 0, nullptr, 0, 0) != 0)
            SPrintf(a == 1 ? "PortChngAction1: AddReg event send failed (%s, %d)\n"
                           : "PortChngAction21: AddReg event send failed (%s, %d)\n",
                    __FILE__, __LINE__);
        break;
    case 2:
        if (!TimerRestart(onSoak, f->self, f->soakMs, &f->soakTmr, &f->soakOn))
            SPrintf("PortChngAction2: couldn't start soak timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 3:
        pcStop(&f->soakTmr, &f->soakOn);
        break;
    case 4:
        if (!TimerRestart(onPcRetry, f->self, f->retryMs, &f->retryTmr, &f->retryOn))
            SPrintf("PortChngAction4: couldn't start retry timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 5:
        pcStop(&f->retryTmr, &f->retryOn);
        break;
    case 6:
        f->retry = 0;
        break;
    case 7:
        f->retry++;
        break;
    case 8: {
        U32 id, len;
        U8 *msg;
        if (BuildAddrStatusGetNext(&id, &msg, &len) != 0) {
            SPrintf("PortChngAction8: couldn't build GetNext (%s, %d)\n", __FILE__, __LINE__);
            break;
        }
        U16 vpi = 0, vci = 16;
        AddRegGetIlmiVPCI(f->ifc, &vpi, &vci);
        if (DictAdd(pPortChngReqIDs, id, f->self) != 0)
            SPrintf("PortChngAction8: couldn't add to dictionary (%s, %d)\n", __FILE__, __LINE__);
        else
            TransmitSAALPDU(f->ifc, vpi, vci, msg, len);
        MemFree(msg);
        break;
    }
    case 9:
        f->first = true;
        break;
    case 10:
        f->first = false;
        break;
    case 11:
        f->ref = UmeAddr{};
        f->refPort = 0;
        break;
    case 14:
        f->port = e->port;
        f->addr = e->addr;
        break;
    case 15:
        QueueClear(f->events, pcRelease);
        break;
    case 18:
        f->changed =
            !(f->port == f->refPort && f->addr.len == f->ref.len && memcmp(f->addr.a, f->ref.a, f->addr.len) == 0);
        break;
    case 19:
        f->refPort = f->port;
        f->ref = f->addr;
        break;
    case 20:
        pcForget(f);
        break;
    }
}

enum { P_START = 100, P_ANSWER };

struct PcRow {
    U8 state, event;
    U8 acts[6];
    S8 next;
};

const PcRow portChngTable[] = {
    {0, 1, {P_START}, -1},
    {0, 2, {}, -1},
    {0, 5, {}, -1},
    {0, 6, {}, -1},
    {0, 7, {}, -1},
    {0, 9, {}, -1},
    {1, 2, {3}, 0},
    {1, 8, {8, 4, 6}, 4},
    {4, 2, {5, 20}, 0},
    {4, 3, {20, 21}, 0},
    {4, 4, {20, 8, 4, 7}, -1},
    {4, 5, {5, 20, 1}, 0},
    {4, 9, {5, 20, 1}, 0},
    {4, 6, {5, 14, P_ANSWER}, -1},
    {4, 7, {5, 8, 4, 7}, -1},
};

const char *PortChngEventToString(U32 ev)
{
    static const char *const names[] = {nullptr,
                                        "Start Port Change detection",
                                        "Stop Port Change detection",
                                        "Timer expiry with RetryCount == MaxRetries",
                                        "Timer expiry with RetryCount < MaxRetries",
                                        "noSuchName Response",
                                        "noError Response",
                                        "errored Response other than noSuchName",
                                        "Soak timer pop",
                                        "noError Response with a non-AddressTable OID"};
    return ev < sizeof names / sizeof *names && names[ev] ? names[ev] : "unrecognized event!";
}

void RunPortChngFSM(PortChngFSM *f)
{
    f->running = true;
    U32 h;
    while (QueueRemove(f->events, &h) == 0) {
        const PcEvent *e = static_cast<const PcEvent *>(ImePtr(h));
        const PcRow *row = nullptr;
        for (const PcRow &r : portChngTable)
            if (e && r.state == f->state && r.event == e->event)
                row = &r;
        if (f->state != 0 && f->state != 1 && f->state != 4) {
            SPrintf("RunPortChngFSM: unknown state {%d} on interface %ld (%s, %d)\n", f->state, long(f->ifc), __FILE__,
                    __LINE__);
        } else if (!row) {
            SPrintf("BONG! RunPortChngFSM: unexpected event \"%s\" on interface %ld (%s, %d)\n",
                    PortChngEventToString(e ? e->event : 0), long(f->ifc), __FILE__, __LINE__);
        } else {
            int next = row->next;
            for (U8 a : row->acts) {
                if (!a)
                    break;
                if (a == P_START) {
                    if (!f->disabled) {
                        for (int x : {9, 8, 6, 4})
                            pcAct(f, x, e);
                        next = 4;
                    }
                } else if (a == P_ANSWER) {
                    if (f->first) {
                        pcAct(f, 10, e);
                        pcAct(f, 19, e);
                    }
                    pcAct(f, 18, e);
                    if (f->changed) {
                        pcAct(f, 20, e);
                        next = 0;
                        f->state = 0; /* address registration's answer may stop this machine */
                        pcAct(f, 1, e);
                    } else {
                        pcAct(f, 19, e);
                        pcAct(f, 2, e);
                        next = 1;
                    }
                } else {
                    pcAct(f, a, e);
                }
            }
            if (next >= 0)
                f->state = next;
        }
        pcRelease(h);
    }
    f->running = false;
}

void pcEv(U32 h, U32 ev, const char *failMsg)
{
    PortChngFSM *f = static_cast<PortChngFSM *>(ImePtr(h));
    if (f && PortChngSendEvent(f->ifc, ev, 0, nullptr) != 0)
        SPrintf(failMsg, __FILE__, __LINE__);
}

void onSoak(U32 h)
{
    if (PortChngFSM *f = static_cast<PortChngFSM *>(ImePtr(h))) {
        f->soakOn = false;
        pcEv(h, 8, "PortChngAction12: couldn't send event (%s, %d)\n");
    }
}

void onPcRetry(U32 h)
{
    if (PortChngFSM *f = static_cast<PortChngFSM *>(ImePtr(h))) {
        f->retryOn = false;
        pcEv(h, f->retry >= f->maxRetries ? 3 : 4, "PortChngAction13: couldn't send event (%s, %d)\n");
    }
}

} // namespace

S16 InitPortChng(void)
{
    pPortChngFSMs = MapNewMap();
    pPortChngReqIDs = DictNewDict();
    return pPortChngFSMs && pPortChngReqIDs ? 0 : 1;
}

S16 PortChngAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    if (pcOf(ifc))
        return 1;
    PortChngFSM *f = static_cast<PortChngFSM *>(MemMalloc(sizeof(PortChngFSM)));
    if (!f)
        return 1;
    MemZero(f, sizeof *f);
    f->events = QueueNewQueue();
    f->self = ImeHdl(f);
    if (!f->events || !f->self || MapAddKeyPair(pPortChngFSMs, ifc, f->self) != 0) {
        QueueDeleteQueue(f->events);
        ImeHdlFree(f->self);
        MemFree(f);
        return 1;
    }
    f->ifc = ifc;
    f->disabled = portDetSec == 0;
    f->maxRetries = retries;
    f->retryMs = retrySec * 1000;
    f->soakMs = portDetSec * 1000;
    pcAct(f, 11, nullptr);
    return 0;
}

S16 PortChngRemoveInterface(U32 ifc)
{
    PortChngFSM *f = pcOf(ifc);
    if (!f) {
        SPrintf("PortChngRemoveInterface: what's an Interface %d?  {%s, %d}\n", int(ifc), __FILE__, __LINE__);
        return 1;
    }
    QueueClearAndDelete(f->events, pcRelease);
    pcForget(f);
    pcStop(&f->retryTmr, &f->retryOn);
    pcStop(&f->soakTmr, &f->soakOn);
    if (MapRemoveUsingKey1(pPortChngFSMs, ifc, nullptr) != 0)
        SPrintf("PortChngRemoveInterface: lost Interface %d  {%s, %d}\n", int(ifc), __FILE__, __LINE__);
    ImeHdlFree(f->self);
    MemFree(f);
    return 0;
}

S16 PortChngSendEvent(U32 ifc, U32 event, U32 port, const UmeAddr *addr)
{
    PortChngFSM *f = pcOf(ifc);
    PcEvent *e = f ? static_cast<PcEvent *>(MemMalloc(sizeof(PcEvent))) : nullptr;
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
    U32 k;
    for (S16 r = MapGetFirstKey1(pPortChngFSMs, &k); r == 0; r = MapGetNextKey1(pPortChngFSMs, k, &k))
        if (PortChngFSM *x = pcOf(k); x && !x->running && !QueueIsEmpty(x->events))
            RunPortChngFSM(x);
    return 0;
}

int PortChngTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen)
{
    U32 h;
    if (DictAtKey(pPortChngReqIDs, reqId, &h) != 0)
        return 0;
    DictRemove(pPortChngReqIDs, reqId, nullptr);
    PortChngFSM *f = static_cast<PortChngFSM *>(ImePtr(h));
    if (!f)
        return 1;
    U32 ev = 9, port = 0;
    UmeAddr a{};
    if (errStat == 2)
        ev = 5;
    else if (errStat != 0)
        ev = 7;
    else if (nameLen >= 11 && compare(name, 11, AddressEntryOID, 11) == 0) {
        /* atmfAddressEntry.column.port.length.octets: the whole name must be there */
        U32 len = nameLen >= 14 ? name[13] : 0;
        bool ok = nameLen >= 14 && len <= 20 && nameLen == 14 + len;
        for (U32 i = 0; ok && i < len; i++)
            ok = name[14 + i] <= 255;
        if (ok) {
            ev = 6;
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

int PortChngState(U32 ifc)
{
    PortChngFSM *f = pcOf(ifc);
    return f ? f->state : -1;
}
