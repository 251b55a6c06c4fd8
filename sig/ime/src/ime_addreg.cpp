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

// One register (type 1) or deregister (type 2) request, held in the pending queue or as the
// machine's current request. Type 0 stands for no request.
struct PendReq {
    U32 type;
    UmeAddr addr;
    U32 scope;
};

// One interface's machine. Timers and outstanding request ids carry the handle in self, not a
// pointer, so a callback looks the record up again and can find it gone. AddRegAddInterface zeroes
// the record, which gives state AR_ST_STOPPED, no running timers and no current request.
struct AddRegFSM {
    U32 self; /* this record's handle */
    U32 ifc;
    IQueue *events;
    // Set while RunAddRegFSM drains events. AddRegEntry passes over a running machine, so an event
    // sent from inside an action waits its turn instead of cutting into a half-finished row.
    bool running;
    U16 vpi, vci;
    int state; /* AR_ST_* */
    // enabled is fixed when the interface is added; useConn and autoConf are read at Start from
    // the local ATM-layer group; linkDown follows the link events and decides where a Start leads.
    bool enabled, useConn, autoConf, linkDown;
    U32 retry, maxRetries;
    U32 retryMs, retryTmr;
    bool retryOn;
    U32 nonRespMs, nonRespTmr;
    bool nonRespOn;
    IQueue *pending;
    // The request being worked on, kept through both the address Set and the scope Set so that
    // retries and the final report can use it. cur.type 0 means idle.
    PendReq cur;
    U32 suxMs, suxTmr;
    bool suxOn;
    S32 registered;
    // Position 0 to 11 in VarOIDs and results. It returns to 0 after the last variable, which
    // A_AC_NEXT takes as the end of the reads.
    U32 acIndex;
    AutoConfVar *results;
    U32 portDetSec;
};

// value has two uses: the scope of a register request, and the number read from the switch for an
// auto-configuration answer. errStat is what a_reportFailed hands back to the requester.
struct AddRegEvent {
    U32 event;
    U32 reqType;
    UmeAddr addr;
    U32 errStat;
    U32 value;
};

Map *pAddRegFSMs;

// Template of the variable read from the switch: a_acGet puts a column from VarOIDs at index 11
// and leaves the closing 0 as the instance. With acIndex 2 the column is 6 and the name ends in
// 1.1.6.0.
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
    // The id goes into the dictionary before the message goes out, so that an answer finds its
    // machine however soon it comes. A trap has no answer and so stores no id. When the id cannot
    // be stored the message is dropped, because its answer could not be recognised.
    if (request && DictAdd(pAddRegReqIDs, id, f->self) != 0) {
        SPrintf(dictMsg, __FILE__, __LINE__);
        MemFree(msg);
        return;
    }
    TransmitSAALPDU(f->ifc, f->vpi, f->vci, msg, len);
    MemFree(msg);
}

// Drops the machine's outstanding ids, so a late answer to an abandoned request is no longer taken
// by AddRegTakeResponse. In the retry rows this comes before the send; the other way round it
// would drop the new id too.
void forgetIds(AddRegFSM *f) { DictRemoveValue(pAddRegReqIDs, f->self); }

void onRetry(U32 h);
void onNonResp(U32 h);
void onSux(U32 h);

void stopTimer(U32 *t, bool *on) { TimerCancel(t, on); }
void releaseEvent(U32 h) { ImeFreeRec(h); }

// Empties the pending queue and tells each requester that its request failed with error status 5.
// The current request is not in this queue; cur is handled by its own actions.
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

/* ---- actions: one function each, numbered as in the messages ---- */
enum Act : U8 {
    // Ends a row's list of actions. Values below A_COUNT are also positions in the actions table;
    // those from 100 are steps that runRow expands itself.
    A_NONE = 0,
    A_RETRY_START = 1,
    A_RETRY_STOP = 2,
    A_RETRY_CLEAR = 3,
    A_RETRY_COUNT = 4,
    A_COLD_START = 5,
    A_PREFIXES_CLEAR = 6,
    A_TABLE_GETNEXT = 7,
    A_SILENT_START = 8,
    A_SILENT_STOP = 9,
    A_EVENTS_CLEAR = 10,
    A_LINK_UP = 12,
    A_LINK_DOWN = 13,
    A_WATCH_START = 14,
    A_WATCH_STOP = 15,
    A_SUX_START = 17,
    A_SUX_STOP = 18,
    A_QUEUE_REQ = 19,
    A_FAIL_PENDING = 20,
    A_TAKE_NEXT = 21,
    A_SEND_SET = 22,
    A_CUR_CLEAR = 23,
    A_REPORT_DONE = 24,
    A_REPORT_FAILED = 25,
    A_FORGET_IDS = 26,
    A_DISCONNECT = 27,
    A_SUX_EXPIRY = 28,
    A_UPTIME_ZERO = 29,
    A_SEND_SCOPE = 30,
    A_REG_COUNT = 31,
    A_READ_LAYER = 32,
    A_AC_FIRST = 33,
    A_AC_STEP = 34,
    A_AC_GET = 35,
    A_AC_NO_VALUE = 36,
    A_AC_VALUE = 37,
    A_AC_PROPAGATE = 38,
    A_COUNT, /* of the table of action functions */
    /* steps whose actions depend on the record */
    A_NEXT_REQ = 100,   /* pending queue not empty: A_RETRY_CLEAR, A_RETRY_START, A_TAKE_NEXT; else A_CUR_CLEAR */
    A_START,            /* Start: a link that is up gets the cold start and the table check */
    A_QUEUE_IF_ENABLED, /* a request queued when registration is enabled */
    A_TABLE_DONE,       /* the table check ended: registration, or auto-configuration first */
    A_TAKE_IF_IDLE,     /* a request taken at once when none is outstanding */
    A_AC_NEXT,          /* after an auto-configuration answer: the next variable, or registration */
};

void act(AddRegFSM *f, Act a, const AddRegEvent *e);

void a_retryStart(AddRegFSM *f, const AddRegEvent *)
{
    if (!TimerRestart(onRetry, f->self, f->retryMs, &f->retryTmr, &f->retryOn))
        SPrintf("AddRegAction1: couldn't start retry timer (%s, %d)\n", __FILE__, __LINE__);
}

void a_retryStop(AddRegFSM *f, const AddRegEvent *) { stopTimer(&f->retryTmr, &f->retryOn); }

void a_retryClear(AddRegFSM *f, const AddRegEvent *) { f->retry = 0; }

void a_retryCount(AddRegFSM *f, const AddRegEvent *) { f->retry++; }

void a_coldStart(AddRegFSM *f, const AddRegEvent *)
{
    U32 len = 0;
    U8 *msg = nullptr;
    if (BuildColdStartTrap(f->ifc, &msg, &len) != 0)
        SPrintf("AddRegAction5: couldn't build ColdStart Trap (%s, %d)\n", __FILE__, __LINE__);
    else
        sendBuilt(f, 0, 0, msg, len, "", "", false);
}

void a_prefixesClear(AddRegFSM *f, const AddRegEvent *) { MibClearPrefixes(f->ifc); }

void a_tableGetNext(AddRegFSM *f, const AddRegEvent *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    S16 rc = BuildAddrStatusGetNext(&id, &msg, &len);
    sendBuilt(f, rc, id, msg, len, "AddRegAction7: couldn't build GetNext (%s, %d)\n",
              "AddRegAction7: couldn't add to dictionary (%s, %d)\n");
}

void a_silentStart(AddRegFSM *f, const AddRegEvent *)
{
    if (!TimerRestart(onNonResp, f->self, f->nonRespMs, &f->nonRespTmr, &f->nonRespOn))
        SPrintf("AddRegAction8: couldn't start non-responsive timer (%s, %d)\n", __FILE__, __LINE__);
}

void a_silentStop(AddRegFSM *f, const AddRegEvent *) { stopTimer(&f->nonRespTmr, &f->nonRespOn); }

void a_eventsClear(AddRegFSM *f, const AddRegEvent *) { QueueClear(f->events, releaseEvent); }

void a_linkUp(AddRegFSM *f, const AddRegEvent *) { f->linkDown = false; }

void a_linkDown(AddRegFSM *f, const AddRegEvent *) { f->linkDown = true; }

// Does nothing while no address is registered. The row for an accepted Set runs stop, count, start
// in that order, so deregistering the last address (1 to 0) leaves the watch stopped.
void a_watchStart(AddRegFSM *f, const AddRegEvent *)
{
    if (f->registered != 0)
        portChngEvent(f, PL_EV_START);
}

void a_watchStop(AddRegFSM *f, const AddRegEvent *) { portChngEvent(f, PL_EV_STOP); }

void a_suxStart(AddRegFSM *f, const AddRegEvent *)
{
    if (!TimerRestart(onSux, f->self, f->suxMs, &f->suxTmr, &f->suxOn))
        SPrintf("AddRegAction17: couldn't start CiscoSUX timer (%s, %d)\n", __FILE__, __LINE__);
}

void a_suxStop(AddRegFSM *f, const AddRegEvent *) { stopTimer(&f->suxTmr, &f->suxOn); }

// Copies the request out of the event, which RunAddRegFSM frees once the row is done. If it cannot
// be queued the requester is told at once, with status 5, so the failure is not silent.
void a_queueReq(AddRegFSM *f, const AddRegEvent *e)
{
    PendReq *p = static_cast<PendReq *>(MemMalloc(sizeof(PendReq)));
    U32 h = p ? ImeHdl(p) : 0;
    if (!p) {
        SPrintf("AddRegAction19: MemMalloc failed (%s, %d)\n", __FILE__, __LINE__);
        RegRequestCallback(f->ifc, e->reqType, &e->addr, 1, 5);
        return;
    }
    *p = PendReq{e->reqType, e->addr, e->value};
    if (!h || QueueAdd(f->pending, h) != 0) {
        RegRequestCallback(f->ifc, e->reqType, &e->addr, 1, 5);
        ImeHdlFree(h);
        MemFree(p);
    }
}

void a_failPending(AddRegFSM *f, const AddRegEvent *) { failPending(f); }

// Moves the next pending request into cur and sends its Set. With an empty queue cur is left as it
// was; if it is idle, a_sendSet then sends nothing.
void a_takeNext(AddRegFSM *f, const AddRegEvent *e)
{
    U32 h;
    if (QueueRemove(f->pending, &h) == 0) {
        if (PendReq *p = static_cast<PendReq *>(ImePtr(h)))
            f->cur = *p;
        releaseEvent(h);
    }
    act(f, A_SEND_SET, e);
}

void a_sendSet(AddRegFSM *f, const AddRegEvent *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    if (f->cur.type) {
        S16 rc = BuildAddrStatusSet(&id, &msg, &len, f->cur.type, &f->cur.addr);
        sendBuilt(f, rc, id, msg, len, "AddRegAction22: couldn't build Set Request (%s, %d)\n",
                  "AddRegAction22: couldn't add to dictionary (%s, %d)\n");
    }
}

void a_curClear(AddRegFSM *f, const AddRegEvent *) { f->cur = PendReq{}; }

// Also ends a scope Set that failed or went unanswered: the address Set itself was accepted by
// then, so the requester still hears success.
void a_reportDone(AddRegFSM *f, const AddRegEvent *)
{
    if (f->cur.type)
        RegRequestCallback(f->ifc, f->cur.type, &f->cur.addr, 0, 0);
}

void a_reportFailed(AddRegFSM *f, const AddRegEvent *e)
{
    if (f->cur.type)
        RegRequestCallback(f->ifc, f->cur.type, &f->cur.addr, 1, e->errStat);
}

void a_forgetIds(AddRegFSM *f, const AddRegEvent *) { forgetIds(f); }

void a_disconnect(AddRegFSM *f, const AddRegEvent *e) { ForceDisconnect(f->ifc, e->event); }

// Sends another cold start and arms the timer again, so the trap repeats every suxMs until a row
// or AddRegStopCiscoSUXTimer stops it.
void a_suxExpiry(AddRegFSM *f, const AddRegEvent *e)
{
    act(f, A_COLD_START, e);
    f->suxOn = false;
    if (!TimerRestart(onSux, f->self, f->suxMs, &f->suxTmr, &f->suxOn))
        SPrintf("AddRegAction28: couldn't start CiscoSUX timer (%s, %d)\n", __FILE__, __LINE__);
}

void a_uptimeZero(AddRegFSM *f, const AddRegEvent *) { MibSetInt(MibGetSystemGroup(), f->ifc, MIB_SYS_UPTIME, 0); }

void a_sendScope(AddRegFSM *f, const AddRegEvent *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    if (f->cur.type) {
        S16 rc = BuildAddrOrgScopeSet(&id, &msg, &len, &f->cur.addr, f->cur.scope);
        sendBuilt(f, rc, id, msg, len, "AddRegAction30: couldn't build Set Request (%s, %d)\n",
                  "AddRegAction30: couldn't add to dictionary (%s, %d)\n");
    }
}

void a_regCount(AddRegFSM *f, const AddRegEvent *)
{
    if (f->cur.type == 1)
        f->registered++;
    else if (f->cur.type == 2)
        f->registered--;
    else
        SPrintf("AddRegAction31: bogus ReqType (%s, %d)\n", __FILE__, __LINE__);
}

// Each flag needs its column to be readable and to hold 2; a missing value turns the flag off.
void a_readLayer(AddRegFSM *f, const AddRegEvent *)
{
    U32 v = 0;
    MibGroup *g = MibGetAtmfAtmLayerGroup();
    f->useConn = MibGetInt(g, f->ifc, 11, &v) == 0 && v == 2;
    f->autoConf = MibGetInt(g, f->ifc, 8, &v) == 0 && v == 2;
    // The result array is made once and kept over later starts until AddRegRemoveInterface frees
    // it. Without memory for it, auto-configuration is skipped and registration goes ahead.
    if (f->autoConf && !f->results) {
        f->results = static_cast<AutoConfVar *>(MemMalloc(12 * sizeof(AutoConfVar)));
        if (f->results)
            MemZero(f->results, 12 * sizeof(AutoConfVar));
        else
            f->autoConf = false;
    }
}

void a_acFirst(AddRegFSM *f, const AddRegEvent *) { f->acIndex = 0; }

void a_acStep(AddRegFSM *f, const AddRegEvent *) { f->acIndex = f->acIndex >= 11 ? 0 : f->acIndex + 1; }

void a_acGet(AddRegFSM *f, const AddRegEvent *)
{
    U32 id = 0, len = 0;
    U8 *msg = nullptr;
    oid_t name[13];
    memcpy(name, PeerOID, sizeof PeerOID);
    name[11] = VarOIDs[f->acIndex];
    S16 rc = BuildVarGet(name, 13, &id, &msg, &len);
    sendBuilt(f, rc, id, msg, len, "AddRegAction35: couldn't build Get (%s, %d)\n",
              "AddRegAction35: couldn't add to dictionary (%s, %d)\n");
}

// Marks the variable as missing but keeps its earlier value, from a previous round or the zero set
// at allocation.
void a_acNoValue(AddRegFSM *f, const AddRegEvent *)
{
    if (f->results)
        f->results[f->acIndex] = AutoConfVar{VarOIDs[f->acIndex], 1, f->results[f->acIndex].value};
}

void a_acValue(AddRegFSM *f, const AddRegEvent *e)
{
    if (f->results)
        f->results[f->acIndex] = AutoConfVar{VarOIDs[f->acIndex], 0, e->value};
}

void a_acPropagate(AddRegFSM *f, const AddRegEvent *)
{
    if (f->results)
        PropAutoConfigData(f->ifc, f->results, 12);
}

using ActFn = void (*)(AddRegFSM *, const AddRegEvent *);
// Each entry's position must equal its Act value, since act indexes the table directly. Numbers 11
// and 16 have no action and hold null to keep later entries in place; a new action goes before
// A_COUNT in the enum and at the same position here.
const ActFn actions[A_COUNT] = {
    /* indexed by Act */
    nullptr,         /* A_NONE */
    a_retryStart,    /* A_RETRY_START */
    a_retryStop,     /* A_RETRY_STOP */
    a_retryClear,    /* A_RETRY_CLEAR */
    a_retryCount,    /* A_RETRY_COUNT */
    a_coldStart,     /* A_COLD_START */
    a_prefixesClear, /* A_PREFIXES_CLEAR */
    a_tableGetNext,  /* A_TABLE_GETNEXT */
    a_silentStart,   /* A_SILENT_START */
    a_silentStop,    /* A_SILENT_STOP */
    a_eventsClear,   /* A_EVENTS_CLEAR */
    nullptr,         /* 11: none */
    a_linkUp,        /* A_LINK_UP */
    a_linkDown,      /* A_LINK_DOWN */
    a_watchStart,    /* A_WATCH_START */
    a_watchStop,     /* A_WATCH_STOP */
    nullptr,         /* 16: none */
    a_suxStart,      /* A_SUX_START */
    a_suxStop,       /* A_SUX_STOP */
    a_queueReq,      /* A_QUEUE_REQ */
    a_failPending,   /* A_FAIL_PENDING */
    a_takeNext,      /* A_TAKE_NEXT */
    a_sendSet,       /* A_SEND_SET */
    a_curClear,      /* A_CUR_CLEAR */
    a_reportDone,    /* A_REPORT_DONE */
    a_reportFailed,  /* A_REPORT_FAILED */
    a_forgetIds,     /* A_FORGET_IDS */
    a_disconnect,    /* A_DISCONNECT */
    a_suxExpiry,     /* A_SUX_EXPIRY */
    a_uptimeZero,    /* A_UPTIME_ZERO */
    a_sendScope,     /* A_SEND_SCOPE */
    a_regCount,      /* A_REG_COUNT */
    a_readLayer,     /* A_READ_LAYER */
    a_acFirst,       /* A_AC_FIRST */
    a_acStep,        /* A_AC_STEP */
    a_acGet,         /* A_AC_GET */
    a_acNoValue,     /* A_AC_NO_VALUE */
    a_acValue,       /* A_AC_VALUE */
    a_acPropagate,   /* A_AC_PROPAGATE */
};

void act(AddRegFSM *f, Act a, const AddRegEvent *e)
{
    if (a < A_COUNT && actions[a])
        actions[a](f, e);
}

// acts is filled from the front and zeroed behind, and zero is A_NONE, so a short list ends by
// itself; twelve actions is the limit. next is signed to hold AR_STAY.
struct Row {
    U8 state;
    U8 event;
    Act acts[12];
    S8 next; /* AR_STAY: stays */
};

#define R(s, e, n, ...)                                                                                                \
    {                                                                                                                  \
        s, e, {__VA_ARGS__}, n                                                                                         \
    }
// Actions run left to right, and the order matters: a retry row forgets the old ids before it
// sends, and an accepted Set is counted before the watch is restarted. A pair with no row is
// reported by RunAddRegFSM and dropped. In the table check an answer inside the address table
// means the switch still lists an address, so the cold start and the GetNext are sent again;
// noSuchName or another OID means nothing is left there and ends the check.
const Row addRegTable[] = {
    R(AR_ST_STOPPED, AR_EV_LINK_UP, AR_STAY, A_LINK_UP),
    R(AR_ST_STOPPED, AR_EV_LINK_DOWN, AR_STAY, A_LINK_DOWN),
    R(AR_ST_STOPPED, AR_EV_COLD_START, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_NO_SUCH_NAME, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_STOP, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_ANSWER, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_ERROR_ANSWER, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_OTHER_OID, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_PDU_WHILE_SILENT, AR_STAY, A_NONE),
    R(AR_ST_STOPPED, AR_EV_START, AR_STAY, A_READ_LAYER, A_START),
    R(AR_ST_STOPPED, AR_EV_REGISTER, AR_STAY, A_QUEUE_IF_ENABLED),
    R(AR_ST_STOPPED, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_IF_ENABLED),
    R(AR_ST_LINK_DOWN, AR_EV_LINK_UP, AR_ST_TABLE_CHECK, A_LINK_UP, A_PREFIXES_CLEAR, A_COLD_START, A_TABLE_GETNEXT,
      A_RETRY_CLEAR, A_RETRY_START, A_SUX_START, A_UPTIME_ZERO),
    R(AR_ST_LINK_DOWN, AR_EV_STOP, AR_ST_STOPPED, A_PREFIXES_CLEAR, A_FORGET_IDS, A_SUX_STOP, A_UPTIME_ZERO),
    R(AR_ST_LINK_DOWN, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_LINK_DOWN, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_PEER_SILENT, AR_EV_LINK_DOWN, AR_ST_LINK_DOWN, A_LINK_DOWN, A_SILENT_STOP, A_FORGET_IDS, A_WATCH_STOP,
      A_SUX_STOP),
    R(AR_ST_PEER_SILENT, AR_EV_COLD_START, AR_ST_TABLE_CHECK, A_SUX_STOP, A_SILENT_STOP, A_WATCH_STOP, A_PREFIXES_CLEAR,
      A_TABLE_GETNEXT, A_RETRY_CLEAR, A_RETRY_START, A_SUX_START, A_UPTIME_ZERO),
    R(AR_ST_PEER_SILENT, AR_EV_PDU_WHILE_SILENT, AR_ST_TABLE_CHECK, A_SUX_STOP, A_SILENT_STOP, A_WATCH_STOP,
      A_PREFIXES_CLEAR, A_TABLE_GETNEXT, A_RETRY_CLEAR, A_RETRY_START, A_SUX_START, A_UPTIME_ZERO),
    R(AR_ST_PEER_SILENT, AR_EV_PEER_SILENT, AR_ST_TABLE_CHECK, A_TABLE_GETNEXT, A_RETRY_CLEAR, A_RETRY_START),
    R(AR_ST_PEER_SILENT, AR_EV_STOP, AR_ST_STOPPED, A_PREFIXES_CLEAR, A_COLD_START, A_FORGET_IDS, A_WATCH_STOP,
      A_SUX_STOP, A_UPTIME_ZERO, A_SILENT_STOP),
    R(AR_ST_PEER_SILENT, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_PEER_SILENT, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_TABLE_CHECK, AR_EV_LINK_DOWN, AR_ST_LINK_DOWN, A_RETRY_STOP, A_LINK_DOWN, A_PREFIXES_CLEAR, A_WATCH_STOP,
      A_FORGET_IDS, A_SUX_STOP),
    R(AR_ST_TABLE_CHECK, AR_EV_COLD_START, AR_STAY, A_FORGET_IDS, A_SUX_STOP, A_RETRY_STOP, A_PREFIXES_CLEAR,
      A_WATCH_STOP, A_RETRY_CLEAR, A_RETRY_START, A_SUX_START, A_UPTIME_ZERO),
    R(AR_ST_TABLE_CHECK, AR_EV_RETRIES_OUT, AR_ST_PEER_SILENT, A_SILENT_START, A_FORGET_IDS),
    R(AR_ST_TABLE_CHECK, AR_EV_RETRY, AR_STAY, A_FORGET_IDS, A_TABLE_GETNEXT, A_RETRY_START, A_RETRY_COUNT),
    R(AR_ST_TABLE_CHECK, AR_EV_NO_SUCH_NAME, AR_STAY, A_RETRY_STOP, A_TABLE_DONE),
    R(AR_ST_TABLE_CHECK, AR_EV_OTHER_OID, AR_STAY, A_RETRY_STOP, A_TABLE_DONE),
    R(AR_ST_TABLE_CHECK, AR_EV_STOP, AR_ST_STOPPED, A_RETRY_STOP, A_PREFIXES_CLEAR, A_COLD_START, A_WATCH_STOP,
      A_FORGET_IDS, A_SUX_STOP, A_UPTIME_ZERO),
    R(AR_ST_TABLE_CHECK, AR_EV_ANSWER, AR_STAY, A_RETRY_STOP, A_PREFIXES_CLEAR, A_COLD_START, A_TABLE_GETNEXT,
      A_RETRY_CLEAR, A_RETRY_START, A_UPTIME_ZERO),
    R(AR_ST_TABLE_CHECK, AR_EV_ERROR_ANSWER, AR_STAY, A_RETRY_STOP, A_TABLE_GETNEXT, A_RETRY_START, A_RETRY_COUNT),
    R(AR_ST_TABLE_CHECK, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_TABLE_CHECK, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_REGISTER, AR_EV_LINK_DOWN, AR_ST_LINK_DOWN, A_LINK_DOWN, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_SUX_STOP),
    R(AR_ST_REGISTER, AR_EV_COLD_START, AR_ST_STOPPED, A_SUX_STOP, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_REGISTER, AR_EV_RETRIES_OUT, AR_STAY, A_FORGET_IDS, A_REPORT_FAILED, A_NEXT_REQ),
    R(AR_ST_REGISTER, AR_EV_RETRY, AR_STAY, A_FORGET_IDS, A_SEND_SET, A_RETRY_START, A_RETRY_COUNT),
    R(AR_ST_REGISTER, AR_EV_NO_SUCH_NAME, AR_STAY, A_RETRY_STOP, A_REPORT_FAILED, A_NEXT_REQ),
    R(AR_ST_REGISTER, AR_EV_ERROR_ANSWER, AR_STAY, A_RETRY_STOP, A_REPORT_FAILED, A_NEXT_REQ),
    R(AR_ST_REGISTER, AR_EV_STOP, AR_ST_STOPPED, A_CUR_CLEAR, A_RETRY_STOP, A_PREFIXES_CLEAR, A_COLD_START,
      A_WATCH_STOP, A_FAIL_PENDING, A_FORGET_IDS, A_SUX_STOP, A_UPTIME_ZERO),
    R(AR_ST_REGISTER, AR_EV_ANSWER, AR_ST_SCOPE, A_RETRY_STOP, A_WATCH_STOP, A_REG_COUNT, A_WATCH_START, A_SEND_SCOPE,
      A_RETRY_CLEAR, A_RETRY_START),
    R(AR_ST_REGISTER, AR_EV_PORT_CHANGE, AR_ST_STOPPED, A_SUX_STOP, A_COLD_START, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_REGISTER, AR_EV_CONN_LOST, AR_ST_STOPPED, A_SUX_STOP, A_COLD_START, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_REGISTER, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ, A_TAKE_IF_IDLE),
    R(AR_ST_REGISTER, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ, A_TAKE_IF_IDLE),
    R(AR_ST_SCOPE, AR_EV_LINK_DOWN, AR_ST_LINK_DOWN, A_LINK_DOWN, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_SUX_STOP),
    R(AR_ST_SCOPE, AR_EV_COLD_START, AR_ST_STOPPED, A_SUX_STOP, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP, A_FAIL_PENDING,
      A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_SCOPE, AR_EV_RETRIES_OUT, AR_ST_REGISTER, A_FORGET_IDS, A_REPORT_DONE, A_NEXT_REQ),
    R(AR_ST_SCOPE, AR_EV_RETRY, AR_STAY, A_FORGET_IDS, A_SEND_SCOPE, A_RETRY_START, A_RETRY_COUNT),
    R(AR_ST_SCOPE, AR_EV_NO_SUCH_NAME, AR_ST_REGISTER, A_RETRY_STOP, A_REPORT_DONE, A_NEXT_REQ),
    R(AR_ST_SCOPE, AR_EV_ANSWER, AR_ST_REGISTER, A_RETRY_STOP, A_REPORT_DONE, A_NEXT_REQ),
    R(AR_ST_SCOPE, AR_EV_ERROR_ANSWER, AR_ST_REGISTER, A_RETRY_STOP, A_REPORT_DONE, A_NEXT_REQ),
    R(AR_ST_SCOPE, AR_EV_STOP, AR_ST_STOPPED, A_CUR_CLEAR, A_RETRY_STOP, A_PREFIXES_CLEAR, A_COLD_START, A_WATCH_STOP,
      A_FAIL_PENDING, A_FORGET_IDS, A_SUX_STOP, A_UPTIME_ZERO),
    R(AR_ST_SCOPE, AR_EV_PORT_CHANGE, AR_ST_STOPPED, A_SUX_STOP, A_COLD_START, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_SCOPE, AR_EV_CONN_LOST, AR_ST_STOPPED, A_SUX_STOP, A_COLD_START, A_CUR_CLEAR, A_RETRY_STOP, A_FAIL_PENDING,
      A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_SCOPE, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_SCOPE, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_AUTOCONF, AR_EV_LINK_DOWN, AR_ST_LINK_DOWN, A_LINK_DOWN, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_SUX_STOP),
    R(AR_ST_AUTOCONF, AR_EV_COLD_START, AR_ST_STOPPED, A_SUX_STOP, A_WATCH_STOP, A_CUR_CLEAR, A_RETRY_STOP,
      A_FAIL_PENDING, A_PREFIXES_CLEAR, A_FORGET_IDS, A_DISCONNECT, A_UPTIME_ZERO),
    R(AR_ST_AUTOCONF, AR_EV_RETRIES_OUT, AR_ST_PEER_SILENT, A_FORGET_IDS, A_SILENT_START),
    R(AR_ST_AUTOCONF, AR_EV_RETRY, AR_STAY, A_FORGET_IDS, A_AC_GET, A_RETRY_START, A_RETRY_COUNT),
    R(AR_ST_AUTOCONF, AR_EV_NO_SUCH_NAME, AR_STAY, A_RETRY_STOP, A_AC_NO_VALUE, A_AC_STEP, A_AC_NEXT),
    R(AR_ST_AUTOCONF, AR_EV_ERROR_ANSWER, AR_STAY, A_RETRY_STOP, A_AC_NO_VALUE, A_AC_STEP, A_AC_NEXT),
    R(AR_ST_AUTOCONF, AR_EV_STOP, AR_ST_STOPPED, A_CUR_CLEAR, A_RETRY_STOP, A_PREFIXES_CLEAR, A_COLD_START,
      A_WATCH_STOP, A_FAIL_PENDING, A_FORGET_IDS, A_SUX_STOP, A_UPTIME_ZERO),
    R(AR_ST_AUTOCONF, AR_EV_ANSWER, AR_STAY, A_RETRY_STOP, A_AC_VALUE, A_AC_STEP, A_AC_NEXT),
    R(AR_ST_AUTOCONF, AR_EV_REGISTER, AR_STAY, A_QUEUE_REQ),
    R(AR_ST_AUTOCONF, AR_EV_DEREGISTER, AR_STAY, A_QUEUE_REQ),
};

// The first match wins, so a second row for the same state and event would never run. Null means
// the event is not expected in that state.
const Row *findRow(int state, U32 event)
{
    for (const Row &r : addRegTable)
        if (r.state == state && r.event == event)
            return &r;
    return nullptr;
}

// Starts the next pending request with a full set of retries. With none waiting it clears cur,
// which is what lets A_TAKE_IF_IDLE send a later request at once.
void nextRequest(AddRegFSM *f, const AddRegEvent *e)
{
    if (!QueueIsEmpty(f->pending)) {
        act(f, A_RETRY_CLEAR, e);
        act(f, A_RETRY_START, e);
        act(f, A_TAKE_NEXT, e);
    } else {
        act(f, A_CUR_CLEAR, e);
    }
}

/* Runs the row's actions; returns the next state (-1 stays). */
int runRow(AddRegFSM *f, const Row &r, const AddRegEvent *e)
{
    // The row gives the default; A_START, A_TABLE_DONE and A_AC_NEXT stand in rows marked AR_STAY
    // and set the real next state here.
    int next = r.next;
    for (Act a : r.acts) {
        if (a == A_NONE)
            break;
        switch (a) {
        case A_NEXT_REQ:
            nextRequest(f, e);
            break;
        case A_START:
            // A Start with registration disabled sends nothing and the machine stays stopped. The
            // break leaves the switch, not the loop over the row.
            if (!f->enabled)
                break;
            if (f->linkDown) {
                next = AR_ST_LINK_DOWN;
                break;
            }
            for (Act x : {A_PREFIXES_CLEAR, A_COLD_START, A_SUX_START, A_TABLE_GETNEXT, A_RETRY_CLEAR, A_RETRY_START,
                          A_UPTIME_ZERO})
                act(f, x, e);
            next = AR_ST_TABLE_CHECK;
            break;
        case A_QUEUE_IF_ENABLED:
            if (f->enabled)
                act(f, A_QUEUE_REQ, e);
            break;
        case A_TABLE_DONE:
            if (!f->autoConf) {
                nextRequest(f, e);
                next = AR_ST_REGISTER;
            } else {
                for (Act x : {A_AC_FIRST, A_AC_GET, A_RETRY_CLEAR, A_RETRY_START})
                    act(f, x, e);
                next = AR_ST_AUTOCONF;
            }
            break;
        case A_TAKE_IF_IDLE:
            // A_QUEUE_REQ has just put the request in the queue. If another one is being worked
            // on, it stays there until nextRequest reaches it, which keeps address Sets to one at
            // a time.
            if (!f->cur.type)
                for (Act x : {A_RETRY_CLEAR, A_RETRY_START, A_TAKE_NEXT})
                    act(f, x, e);
            break;
        case A_AC_NEXT:
            // A_AC_STEP has already moved the index, so 0 here means the answer was for position
            // 11, the last one. After the answer for position 0 the index is 1 and the next Get
            // goes out.
            if (f->acIndex == 0) {
                act(f, A_AC_PROPAGATE, e);
                nextRequest(f, e);
                next = AR_ST_REGISTER;
            } else {
                for (Act x : {A_AC_GET, A_RETRY_START, A_RETRY_CLEAR})
                    act(f, x, e);
            }
            break;
        default:
            act(f, a, e);
        }
    }
    return next;
}

// Handles queued events until none is left, including those its own actions add meanwhile. The
// state changes only after the whole row has run, so AddRegState called from within an action
// still gives the old state.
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
        if (f->state < AR_ST_STOPPED || f->state > AR_ST_AUTOCONF) {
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

// Runs the machines that have events and are not already running. It can be entered again from an
// action through AddRegSendEvent; the running flag then leaves that machine's new events to the
// loop already at work.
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
        SPrintf(ev == AR_EV_PEER_SILENT ? "AddRegAction16: couldn't send event (%s, %d)\n"
                                        : "AddRegAction11: couldn't send event (%s, %d)\n",
                __FILE__, __LINE__);
}

void onRetry(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    // The one-shot has fired, so the flag is cleared before the event runs: the row may start the
    // timer again, and clearing the flag afterwards would hide a running timer.
    f->retryOn = false;
    // With maxRetries 3 the count is 0, 1 and 2 at the first three expiries, each giving a resend
    // that adds one; the fourth finds 3 and gives up, after four sends in all. Status 5 is what
    // a_reportFailed then passes on.
    if (f->retry >= f->maxRetries)
        sendEv(h, AR_EV_RETRIES_OUT, 5);
    else
        sendEv(h, AR_EV_RETRY, 0);
}

void onNonResp(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    f->nonRespOn = false;
    sendEv(h, AR_EV_PEER_SILENT, 5);
}

void onSux(U32 h)
{
    AddRegFSM *f = static_cast<AddRegFSM *>(ImePtr(h));
    if (!f)
        return;
    f->suxOn = false;
    // Acts directly, not through the event queue, so the repeated cold start needs no table row
    // and does not change the state. The empty event only fills the argument.
    AddRegEvent e{};
    act(f, A_SUX_EXPIRY, &e);
}

} // namespace

// Request id to machine handle for the Gets, GetNexts and Sets awaiting an answer; entries leave
// when answered or through forgetIds.
Dict *pAddRegReqIDs;

S16 InitAddReg(void)
{
    pAddRegFSMs = MapNewMap();
    pAddRegReqIDs = DictNewDict();
    return pAddRegFSMs && pAddRegReqIDs ? 0 : 1;
}

// Refuses an interface that already has a machine. A later failure undoes what was done and
// returns 1; on success the machine stands in AR_ST_STOPPED and sends nothing until it gets
// events.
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
    // The link counts as down until a Link Up event, so a Start that comes first waits in
    // AR_ST_LINK_DOWN.
    f->linkDown = true;
    f->maxRetries = retries;
    f->retryMs = retrySec * 1000;
    // Four times the retry time: with retrySec 5 the retry timer runs 5000 ms and the silent timer
    // 20000 ms.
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

// The order matters: waiting requesters are answered while the record is still whole, ids and
// timers go before the handle they carry, and the record is freed last. Returns 1 for an unknown
// interface.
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

// Copies its arguments into a queued event and then runs the machines, so the event has normally
// been handled, and its record freed, when this returns. Called from inside an action of the same
// machine, it only queues. The result 0 says that the event was queued, not that the state
// expected it. addr may be null.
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

// Keeps SNMPv1 statuses 0 to 5; a larger one is logged and becomes 5, so that 17 gives 5.
U32 AddRegTranslateErrStat(U32 errStat)
{
    if (errStat <= 5)
        return errStat;
    SPrintf("AddRegTranslateErrStat: bogus ErrStat value %d (%s, %d)\n", int(errStat), __FILE__, __LINE__);
    return 5;
}

// Positions match AddRegEventId. The empty places at 0, 6 and 7 and numbers past the end give the
// fallback text, so the result is never null.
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

// Returns 1 once the id is found here, even when its machine is gone. The id is removed before the
// answer is used, so a repeated answer is not taken twice.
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
    // The order of the tests decides the event. A silent peer is tested first because any answer,
    // even an error, shows that it is back; noSuchName comes before other errors because the table
    // check reads it as the end of the table. The name is compared only outside
    // auto-configuration: eleven matching leading sub-identifiers make it an address-table answer,
    // anything else another OID.
    if (f->state == AR_ST_PEER_SILENT)
        ev = AR_EV_PDU_WHILE_SILENT;
    else if (errStat == 2)
        ev = AR_EV_NO_SUCH_NAME;
    else if (errStat != 0)
        ev = AR_EV_ERROR_ANSWER;
    else if (f->state == AR_ST_AUTOCONF) {
        BerIn in{const_cast<U8 *>(val), valLen};
        unsigned long v = 0;
        U8 t;
        // An INTEGER is read as signed and then cut to 32 bits, so -1 arrives as 4294967295; other
        // types go through the unsigned reader. An INTEGER that cannot be read gives value 0 and
        // still counts as an answer.
        if (in.left >= 2 && in.p[0] == ASN_INT) {
            long s;
            if (berInt(&in, &s))
                v = (unsigned long)s;
        } else {
            berUInt(&in, &t, &v);
        }
        value = U32(v);
        ev = AR_EV_ANSWER;
    } else if (nameLen >= 11 && compare(name, 11, AddressEntryOID, 11) == 0)
        ev = AR_EV_ANSWER;
    else
        ev = AR_EV_OTHER_OID;
    if (AddRegSendEvent(f->ifc, ev, 0, nullptr, AddRegTranslateErrStat(errStat), value) != 0)
        IME_MSG("RouteSAALPDU: Address Registration event send failed");
    return 1;
}

int AddRegState(U32 ifc)
{
    AddRegFSM *f = fsmOf(ifc);
    return f ? f->state : -1;
}
