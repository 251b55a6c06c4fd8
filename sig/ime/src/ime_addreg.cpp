/*
 * Address registration: one machine per ILMI interface, (state, event) ->
 * numbered actions -> next state kept as data. Cold start and the switch's
 * address-table check, auto-configuration reads, then register and
 * deregister requests one at a time. Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_ber.h"

namespace
{

struct PendReq {
    U32 type;
    UmeAddr addr;
    U32 scope;
};

struct AddRegFSM {
    U32 self; /* this record's handle */
    U32 ifc;
    IQueue *events;
    bool running;
    U16 vpi, vci;
    int state;
    bool enabled, useConn, autoConf, linkDown;
    U32 retry, maxRetries;
    U32 retryMs, retryTmr;
    bool retryOn;
    U32 nonRespMs, nonRespTmr;
    bool nonRespOn;
    IQueue *pending;
    PendReq cur;
    U32 suxMs, suxTmr;
    bool suxOn;
    S32 registered;
    U32 acIndex;
    AutoConfVar *results;
    U32 portDetSec;
};

struct AddRegEvent {
    U32 event;
    U32 reqType;
    UmeAddr addr;
    U32 errStat;
    U32 value;
};

Map *pAddRegFSMs;

const oid_t PeerOID[13] = {1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1, 0, 0};
const U32 VarOIDs[12] = {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

AddRegFSM *fsmOf(U32 ifc)
{
    U32 h;
    if (MapAtKey1(pAddRegFSMs, ifc, &h) != 0)
        return nullptr;
    return static_cast<AddRegFSM *>(ImePtr(h));
}

/* ---- sending ---- */
void sendBuilt(AddRegFSM *f, S16 rc, U32 id, U8 *msg, U32 len, const char *buildMsg, const char *dictMsg,
               bool request = true)
{
    if (rc != 0) {
        SPrintf(buildMsg, __FILE__, __LINE__);
        return;
    }
    if (request && DictAdd(pAddRegReqIDs, id, f->self) != 0) {
        SPrintf(dictMsg, __FILE__, __LINE__);
        MemFree(msg);
        return;
    }
    TransmitSAALPDU(f->ifc, f->vpi, f->vci, msg, len);
    MemFree(msg);
}

void forgetIds(AddRegFSM *f) { DictRemoveValue(pAddRegReqIDs, f->self); }

void onRetry(U32 h);
void onNonResp(U32 h);
void onSux(U32 h);

void stopTimer(U32 *t, bool *on) { TimerCancel(t, on); }
void releaseEvent(U32 h) { ImeFreeRec(h); }

void failPending(AddRegFSM *f)
{
    U32 h;
    while (QueueRemove(f->pending, &h) == 0) {
        PendReq *p = static_cast<PendReq *>(ImePtr(h));
        if (p)
            RegRequestCallback(f->ifc, p->type, &p->addr, 1, 5);
        releaseEvent(h);
    }
}

/* ILMI connectivity watches a switch that speaks ILMI 4.0, port-change
 * detection any other. */
void portChngEvent(AddRegFSM *f, U32 ev)
{
    if (f->useConn)
        IlmiConnSendEvent(f->ifc, ev, 0, nullptr, 0);
    else
        PortChngSendEvent(f->ifc, ev, 0, nullptr);
}

/* ---- actions ---- */
void act(AddRegFSM *f, int a, const AddRegEvent *e)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    switch (a) {
    case 1:
        if (!TimerRestart(onRetry, f->self, f->retryMs, &f->retryTmr, &f->retryOn))
            SPrintf("AddRegAction1: couldn't start retry timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 2:
        stopTimer(&f->retryTmr, &f->retryOn);
        break;
    case 3:
        f->retry = 0;
        break;
    case 4:
        f->retry++;
        break;
    case 5:
        if (BuildColdStartTrap(f->ifc, &msg, &len) != 0)
            SPrintf("AddRegAction5: couldn't build ColdStart Trap (%s, %d)\n", __FILE__, __LINE__);
        else
            sendBuilt(f, 0, 0, msg, len, "", "", false);
        break;
    case 6:
        MibClearPrefixes(f->ifc);
        break;
    case 7: {
        S16 rc = BuildAddrStatusGetNext(&id, &msg, &len);
        sendBuilt(f, rc, id, msg, len, "AddRegAction7: couldn't build GetNext (%s, %d)\n",
                  "AddRegAction7: couldn't add to dictionary (%s, %d)\n");
        break;
    }
    case 8:
        if (!TimerRestart(onNonResp, f->self, f->nonRespMs, &f->nonRespTmr, &f->nonRespOn))
            SPrintf("AddRegAction8: couldn't start non-responsive timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 9:
        stopTimer(&f->nonRespTmr, &f->nonRespOn);
        break;
    case 10:
        QueueClear(f->events, releaseEvent);
        break;
    case 12:
        f->linkDown = false;
        break;
    case 13:
        f->linkDown = true;
        break;
    case 14:
        if (f->registered != 0)
            portChngEvent(f, 1);
        break;
    case 15:
        portChngEvent(f, 2);
        break;
    case 17:
        if (!TimerRestart(onSux, f->self, f->suxMs, &f->suxTmr, &f->suxOn))
            SPrintf("AddRegAction17: couldn't start CiscoSUX timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 18:
        stopTimer(&f->suxTmr, &f->suxOn);
        break;
    case 19: {
        PendReq *p = static_cast<PendReq *>(MemMalloc(sizeof(PendReq)));
        U32 h = p ? ImeHdl(p) : 0;
        if (!p) {
            SPrintf("AddRegAction19: MemMalloc failed (%s, %d)\n", __FILE__, __LINE__);
            RegRequestCallback(f->ifc, e->reqType, &e->addr, 1, 5);
            break;
        }
        *p = PendReq{e->reqType, e->addr, e->value};
        if (!h || QueueAdd(f->pending, h) != 0) {
            RegRequestCallback(f->ifc, e->reqType, &e->addr, 1, 5);
            ImeHdlFree(h);
            MemFree(p);
        }
        break;
    }
    case 20:
        failPending(f);
        break;
    case 21: {
        U32 h;
        if (QueueRemove(f->pending, &h) == 0) {
            if (PendReq *p = static_cast<PendReq *>(ImePtr(h)))
                f->cur = *p;
            releaseEvent(h);
        }
        act(f, 22, e);
        break;
    }
    case 22:
        if (f->cur.type) {
            S16 rc = BuildAddrStatusSet(&id, &msg, &len, f->cur.type, &f->cur.addr);
            sendBuilt(f, rc, id, msg, len, "AddRegAction22: couldn't build Set Request (%s, %d)\n",
                      "AddRegAction22: couldn't add to dictionary (%s, %d)\n");
        }
        break;
    case 23:
        f->cur = PendReq{};
        break;
    case 24:
        if (f->cur.type)
            RegRequestCallback(f->ifc, f->cur.type, &f->cur.addr, 0, 0);
        break;
    case 25:
        if (f->cur.type)
            RegRequestCallback(f->ifc, f->cur.type, &f->cur.addr, 1, e->errStat);
        break;
    case 26:
        forgetIds(f);
        break;
    case 27:
        ForceDisconnect(f->ifc, e->event);
        break;
    case 28:
        act(f, 5, e);
        f->suxOn = false;
        if (!TimerRestart(onSux, f->self, f->suxMs, &f->suxTmr, &f->suxOn))
            SPrintf("AddRegAction28: couldn't start CiscoSUX timer (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 29:
        MibSetInt(MibGetSystemGroup(), f->ifc, MIB_SYS_UPTIME, 0);
        break;
    case 30:
        if (f->cur.type) {
            S16 rc = BuildAddrOrgScopeSet(&id, &msg, &len, &f->cur.addr, f->cur.scope);
            sendBuilt(f, rc, id, msg, len, "AddRegAction30: couldn't build Set Request (%s, %d)\n",
                      "AddRegAction30: couldn't add to dictionary (%s, %d)\n");
        }
        break;
    case 31:
        if (f->cur.type == 1)
            f->registered++;
        else if (f->cur.type == 2)
            f->registered--;
        else
            SPrintf("AddRegAction31: bogus ReqType (%s, %d)\n", __FILE__, __LINE__);
        break;
    case 32: {
        U32 v = 0;
        MibGroup *g = MibGetAtmfAtmLayerGroup();
        f->useConn = MibGetInt(g, f->ifc, 11, &v) == 0 && v == 2;
        f->autoConf = MibGetInt(g, f->ifc, 8, &v) == 0 && v == 2;
        if (f->autoConf && !f->results) {
            f->results = static_cast<AutoConfVar *>(MemMalloc(12 * sizeof(AutoConfVar)));
            if (f->results)
                MemZero(f->results, 12 * sizeof(AutoConfVar));
            else
                f->autoConf = false;
        }
        break;
    }
    case 33:
        f->acIndex = 0;
        break;
    case 34:
        f->acIndex = f->acIndex >= 11 ? 0 : f->acIndex + 1;
        break;
    case 35: {
        oid_t name[13];
        memcpy(name, PeerOID, sizeof PeerOID);
        name[11] = VarOIDs[f->acIndex];
        S16 rc = BuildVarGet(name, 13, &id, &msg, &len);
        sendBuilt(f, rc, id, msg, len, "AddRegAction35: couldn't build Get (%s, %d)\n",
                  "AddRegAction35: couldn't add to dictionary (%s, %d)\n");
        break;
    }
    case 36:
        if (f->results)
            f->results[f->acIndex] = AutoConfVar{VarOIDs[f->acIndex], 1, f->results[f->acIndex].value};
        break;
    case 37:
        if (f->results)
            f->results[f->acIndex] = AutoConfVar{VarOIDs[f->acIndex], 0, e->value};
        break;
    case 38:
        if (f->results)
            PropAutoConfigData(f->ifc, f->results, 12);
        break;
    }
}

/* Pseudo-actions for the rows whose actions depend on the record. */
enum {
    A_NEXTREQ = 100, /* pending queue not empty: 3, 1, 21; else 23 */
    A_START,         /* state 0, event 10 */
    A_IFENABLED19,   /* state 0, events 17, 18 */
    A_TABLEDONE,     /* state 3, events 8, 14 */
    A_TAKEIFIDLE,    /* state 4, events 17, 18 */
    A_ACNEXT,        /* state 6 after an answer */
};

struct Row {
    U8 state;
    U8 event;
    U8 acts[12];
    S8 next; /* -1 stays */
};

#define R(s, e, n, ...)                                                                                                \
    {                                                                                                                  \
        s, e, {__VA_ARGS__}, n                                                                                         \
    }
const Row addRegTable[] = {
    R(0, 1, -1, 12),
    R(0, 2, -1, 13),
    R(0, 3, -1, 0),
    R(0, 8, -1, 0),
    R(0, 11, -1, 0),
    R(0, 12, -1, 0),
    R(0, 13, -1, 0),
    R(0, 14, -1, 0),
    R(0, 16, -1, 0),
    R(0, 10, -1, 32, A_START),
    R(0, 17, -1, A_IFENABLED19),
    R(0, 18, -1, A_IFENABLED19),
    R(1, 1, 3, 12, 6, 5, 7, 3, 1, 17, 29),
    R(1, 11, 0, 6, 26, 18, 29),
    R(1, 17, -1, 19),
    R(1, 18, -1, 19),
    R(2, 2, 1, 13, 9, 26, 15, 18),
    R(2, 3, 3, 18, 9, 15, 6, 7, 3, 1, 17, 29),
    R(2, 16, 3, 18, 9, 15, 6, 7, 3, 1, 17, 29),
    R(2, 9, 3, 7, 3, 1),
    R(2, 11, 0, 6, 5, 26, 15, 18, 29, 9),
    R(2, 17, -1, 19),
    R(2, 18, -1, 19),
    R(3, 2, 1, 2, 13, 6, 15, 26, 18),
    R(3, 3, -1, 26, 18, 2, 6, 15, 3, 1, 17, 29),
    R(3, 4, 2, 8, 26),
    R(3, 5, -1, 26, 7, 1, 4),
    R(3, 8, -1, 2, A_TABLEDONE),
    R(3, 14, -1, 2, A_TABLEDONE),
    R(3, 11, 0, 2, 6, 5, 15, 26, 18, 29),
    R(3, 12, -1, 2, 6, 5, 7, 3, 1, 29),
    R(3, 13, -1, 2, 7, 1, 4),
    R(3, 17, -1, 19),
    R(3, 18, -1, 19),
    R(4, 2, 1, 13, 15, 23, 2, 20, 6, 26, 18),
    R(4, 3, 0, 18, 15, 23, 2, 20, 6, 26, 27, 29),
    R(4, 4, -1, 26, 25, A_NEXTREQ),
    R(4, 5, -1, 26, 22, 1, 4),
    R(4, 8, -1, 2, 25, A_NEXTREQ),
    R(4, 13, -1, 2, 25, A_NEXTREQ),
    R(4, 11, 0, 23, 2, 6, 5, 15, 20, 26, 18, 29),
    R(4, 12, 5, 2, 15, 31, 14, 30, 3, 1),
    R(4, 15, 0, 18, 5, 23, 2, 20, 6, 26, 27, 29),
    R(4, 19, 0, 18, 5, 23, 2, 20, 6, 26, 27, 29),
    R(4, 17, -1, 19, A_TAKEIFIDLE),
    R(4, 18, -1, 19, A_TAKEIFIDLE),
    R(5, 2, 1, 13, 15, 23, 2, 20, 6, 26, 18),
    R(5, 3, 0, 18, 15, 23, 2, 20, 6, 26, 27, 29),
    R(5, 4, 4, 26, 24, A_NEXTREQ),
    R(5, 5, -1, 26, 30, 1, 4),
    R(5, 8, 4, 2, 24, A_NEXTREQ),
    R(5, 12, 4, 2, 24, A_NEXTREQ),
    R(5, 13, 4, 2, 24, A_NEXTREQ),
    R(5, 11, 0, 23, 2, 6, 5, 15, 20, 26, 18, 29),
    R(5, 15, 0, 18, 5, 23, 2, 20, 6, 26, 27, 29),
    R(5, 19, 0, 18, 5, 23, 2, 20, 6, 26, 27, 29),
    R(5, 17, -1, 19),
    R(5, 18, -1, 19),
    R(6, 2, 1, 13, 15, 23, 2, 20, 6, 26, 18),
    R(6, 3, 0, 18, 15, 23, 2, 20, 6, 26, 27, 29),
    R(6, 4, 2, 26, 8),
    R(6, 5, -1, 26, 35, 1, 4),
    R(6, 8, -1, 2, 36, 34, A_ACNEXT),
    R(6, 13, -1, 2, 36, 34, A_ACNEXT),
    R(6, 11, 0, 23, 2, 6, 5, 15, 20, 26, 18, 29),
    R(6, 12, -1, 2, 37, 34, A_ACNEXT),
    R(6, 17, -1, 19),
    R(6, 18, -1, 19),
};

const Row *findRow(int state, U32 event)
{
    for (const Row &r : addRegTable)
        if (r.state == state && r.event == event)
            return &r;
    return nullptr;
}

void nextRequest(AddRegFSM *f, const AddRegEvent *e)
{
    if (!QueueIsEmpty(f->pending)) {
        act(f, 3, e);
        act(f, 1, e);
        act(f, 21, e);
    } else {
        act(f, 23, e);
    }
}

/* Runs the row's actions; returns the next state (-1 stays). */
int runRow(AddRegFSM *f, const Row &r, const AddRegEvent *e)
{
    int next = r.next;
    for (U8 a : r.acts) {
        if (a == 0)
            break;
        switch (a) {
        case A_NEXTREQ:
            nextRequest(f, e);
            break;
        case A_START:
            if (!f->enabled)
                break;
            if (f->linkDown) {
                next = 1;
                break;
            }
            for (int x : {6, 5, 17, 7, 3, 1, 29})
                act(f, x, e);
            next = 3;
            break;
        case A_IFENABLED19:
            if (f->enabled)
                act(f, 19, e);
            break;
        case A_TABLEDONE:
            if (!f->autoConf) {
                nextRequest(f, e);
                next = 4;
            } else {
                for (int x : {33, 35, 3, 1})
                    act(f, x, e);
                next = 6;
            }
            break;
        case A_TAKEIFIDLE:
            if (!f->cur.type)
                for (int x : {3, 1, 21})
                    act(f, x, e);
            break;
        case A_ACNEXT:
            if (f->acIndex == 0) {
                act(f, 38, e);
                nextRequest(f, e);
                next = 4;
            } else {
                for (int x : {35, 1, 3})
                    act(f, x, e);
            }
            break;
        default:
            act(f, a, e);
        }
    }
    return next;
}

void RunAddRegFSM(AddRegFSM *f)
{
    f->running = true;
    U32 h;
    while (QueueRemove(f->events, &h) == 0) {
        AddRegEvent *e = static_cast<AddRegEvent *>(ImePtr(h));
        if (!e) {
            ImeHdlFree(h);
            continue;
        }
        if (f->state < 0 || f->state > 6) {
            SPrintf("RunAddRegFSM: unknown state {%d} (%s, %d)\n", f->state, __FILE__, __LINE__);
        } else if (const Row *r = findRow(f->state, e->event)) {
            if (dbUmUiUme)
                SPrintf("AddReg: interface %u state %d event \"%s\"\n", f->ifc, f->state,
                        AddRegEventToString(e->event));
            int next = runRow(f, *r, e);
            if (next >= 0)
                f->state = next;
        } else {
            SPrintf("BONG! RunAddRegFSM: unexpected event \"%s\" on interface %ld in state %d (%s, %d)\n",
                    AddRegEventToString(e->event), long(f->ifc), f->state, __FILE__, __LINE__);
        }
        releaseEvent(h);
    }
    f->running = false;
}

void AddRegEntry(void)
{
    U32 ifc;
    for (S16 r = MapGetFirstKey1(pAddRegFSMs, &ifc); r == 0; r = MapGetNextKey1(pAddRegFSMs, ifc, &ifc)) {
        AddRegFSM *f = fsmOf(ifc);
        if (f && !f->running && !QueueIsEmpty(f->events))
            RunAddRegFSM(f);
    }
}

void sendEv(U32 h, U32 ev, U32 errStat)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (f && AddRegSendEvent(f->ifc, ev, 0, nullptr, errStat, 0) != 0)
        SPrintf(ev == 9 ? "AddRegAction16: couldn't send event (%s, %d)\n"
                        : "AddRegAction11: couldn't send event (%s, %d)\n",
                __FILE__, __LINE__);
}

void onRetry(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    f->retryOn = false;
    if (f->retry >= f->maxRetries)
        sendEv(h, 4, 5);
    else
        sendEv(h, 5, 0);
}

void onNonResp(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    f->nonRespOn = false;
    sendEv(h, 9, 5);
}

void onSux(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    f->suxOn = false;
    AddRegEvent e{};
    act(f, 28, &e);
}

} // namespace

Dict *pAddRegReqIDs;

S16 InitAddReg(void)
{
    pAddRegFSMs = MapNewMap();
    pAddRegReqIDs = DictNewDict();
    return pAddRegFSMs && pAddRegReqIDs ? 0 : 1;
}

S16 AddRegAddInterface(U32 ifc, U16 vpi, U16 vci, U8 retries, U32 retrySec, U8 enabled, U32 portDetSec, U32 suxMs)
{
    if (fsmOf(ifc))
        return 1;
    AddRegFSM *f = static_cast<AddRegFSM *>(MemMalloc(sizeof(AddRegFSM)));
    if (!f)
        return 1;
    MemZero(f, sizeof *f);
    f->events = QueueNewQueue();
    f->pending = QueueNewQueue();
    f->self = ImeHdl(f);
    if (!f->events || !f->pending || !f->self || MapAddKeyPair(pAddRegFSMs, ifc, f->self) != 0) {
        QueueDeleteQueue(f->events);
        QueueDeleteQueue(f->pending);
        ImeHdlFree(f->self);
        MemFree(f);
        return 1;
    }
    f->ifc = ifc;
    f->vpi = vpi;
    f->vci = vci;
    f->enabled = enabled != 0;
    f->linkDown = true;
    f->maxRetries = retries;
    f->retryMs = retrySec * 1000;
    f->nonRespMs = retrySec * 4000;
    f->suxMs = suxMs;
    f->portDetSec = portDetSec;
    if (PortChngAddInterface(ifc, retries, retrySec, portDetSec) != 0 ||
        IlmiConnAddInterface(ifc, retries, retrySec, portDetSec) != 0) {
        AddRegRemoveInterface(ifc);
        return 1;
    }
    return 0;
}

S16 AddRegRemoveInterface(U32 ifc)
{
    AddRegFSM *f = fsmOf(ifc);
    if (!f) {
        SPrintf("AddRegRemoveInterface: what's an Interface %d?  {%s, %d}\n", int(ifc), __FILE__, __LINE__);
        return 1;
    }
    failPending(f);
    QueueDeleteQueue(f->pending);
    QueueClearAndDelete(f->events, releaseEvent);
    MemFree(f->results);
    forgetIds(f);
    stopTimer(&f->retryTmr, &f->retryOn);
    stopTimer(&f->nonRespTmr, &f->nonRespOn);
    stopTimer(&f->suxTmr, &f->suxOn);
    PortChngRemoveInterface(ifc);
    IlmiConnRemoveInterface(ifc);
    if (MapRemoveUsingKey1(pAddRegFSMs, ifc, nullptr) != 0)
        SPrintf("AddRegRemoveInterface: lost Interface %d  {%s, %d}\n", int(ifc), __FILE__, __LINE__);
    ImeHdlFree(f->self);
    MemFree(f);
    return 0;
}

S16 AddRegSendEvent(U32 ifc, U32 event, U32 reqType, const UmeAddr *addr, U32 errStat, U32 value)
{
    AddRegFSM *f = fsmOf(ifc);
    if (!f)
        return 1;
    AddRegEvent *e = static_cast<AddRegEvent *>(MemMalloc(sizeof(AddRegEvent)));
    if (!e)
        return 1;
    MemZero(e, sizeof *e);
    e->event = event;
    e->reqType = reqType;
    if (addr)
        e->addr = *addr;
    e->errStat = errStat;
    e->value = value;
    U32 h = ImeHdl(e);
    if (!h || QueueAdd(f->events, h) != 0) {
        ImeHdlFree(h);
        MemFree(e);
        return 1;
    }
    AddRegEntry();
    return 0;
}

S16 AddRegGetIlmiVPCI(U32 ifc, U16 *vpi, U16 *vci)
{
    AddRegFSM *f = fsmOf(ifc);
    if (!f) {
        SPrintf("AddRegGetIlmiVPCI: what's an Interface %d?  {%s, %d}\n", int(ifc), __FILE__, __LINE__);
        return 1;
    }
    *vpi = f->vpi;
    *vci = f->vci;
    return 0;
}

void AddRegStopCiscoSUXTimer(U32 ifc)
{
    if (AddRegFSM *f = fsmOf(ifc))
        stopTimer(&f->suxTmr, &f->suxOn);
}

U32 AddRegTranslateErrStat(U32 errStat)
{
    if (errStat <= 5)
        return errStat;
    SPrintf("AddRegTranslateErrStat: bogus ErrStat value %d (%s, %d)\n", int(errStat), __FILE__, __LINE__);
    return 5;
}

const char *AddRegEventToString(U32 ev)
{
    static const char *const names[] = {nullptr,
                                        "Link Up",
                                        "Link Down",
                                        "Received an SNMP ColdStart Trap",
                                        "Timer Expiry with Retry Count == MaxRetries",
                                        "Timer Expiry with Retry Count < MaxRetries",
                                        nullptr,
                                        nullptr,
                                        "noSuchName SNMP Response PDU",
                                        "Peer non-responsive restart timer expiry",
                                        "Start Address Registration",
                                        "Stop Address Registration",
                                        "noError Response PDU",
                                        "errored Response PDU other than noSuchName",
                                        "noError Response PDU with non-AddressTable OID",
                                        "Port Change notification from Port Change FSM",
                                        "Any SNMP PDU in AddRegState2",
                                        "Request to register an ATM Address",
                                        "Request to deregister an ATM Address",
                                        "ILMI Connectivity has been lost"};
    return ev < sizeof names / sizeof *names && names[ev] ? names[ev] : "unrecognized event!";
}

int AddRegTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen)
{
    U32 h;
    if (DictAtKey(pAddRegReqIDs, reqId, &h) != 0)
        return 0;
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    DictRemove(pAddRegReqIDs, reqId, nullptr);
    if (!f)
        return 1;
    U32 ev, value = 0;
    if (f->state == 2)
        ev = 16;
    else if (errStat == 2)
        ev = 8;
    else if (errStat != 0)
        ev = 13;
    else if (f->state == 6) {
        BerIn in{const_cast<U8 *>(val), valLen};
        unsigned long v = 0;
        U8 t;
        if (in.left >= 2 && in.p[0] == ASN_INT) {
            long s;
            if (berInt(&in, &s))
                v = (unsigned long)s;
        } else {
            berUInt(&in, &t, &v);
        }
        value = U32(v);
        ev = 12;
    } else if (nameLen >= 11 && compare(name, 11, AddressEntryOID, 11) == 0)
        ev = 12;
    else
        ev = 14;
    if (AddRegSendEvent(f->ifc, ev, 0, nullptr, AddRegTranslateErrStat(errStat), value) != 0)
        IME_MSG("RouteSAALPDU: Address Registration event send failed");
    return 1;
}

int AddRegState(U32 ifc)
{
    AddRegFSM *f = fsmOf(ifc);
    return f ? f->state : -1;
}
