/*
 * The machine that port-change detection and ILMI connectivity share: one
 * record per interface that polls the switch between soak periods, with the
 * same events, timers and shared actions; each procedure brings its state
 * table, its request and its comparison. Daemon thread only.
 */
#ifndef IME_POLL_H
#define IME_POLL_H

#include "ime_ber.h"

struct PollKind;

struct PollFSM {
    PollKind *kind;
    U32 self, ifc;
    IQueue *events;
    bool running;
    int state; /* PL_ST_* */
    bool disabled;
    U32 retry, maxRetries, retryMs, retryTmr;
    bool retryOn;
    U32 soakMs, soakTmr;
    bool soakOn;
    bool first, changed;
    U32 varIndex; /* connectivity: the variable polled */
    /* the latest answer and the reference: a port index and an address
     * (port change) or a system identifier (connectivity) */
    U32 port, refPort;
    UmeAddr addr, ref;
    bool portMissing, refPortMissing, sysIdMissing, refSysIdMissing;
};

struct PollEvent {
    U32 event, port;
    UmeAddr addr;
};

enum PollStateId { PL_ST_IDLE = 0, PL_ST_SOAKING = 1, PL_ST_POLLING = 4, PL_STAY = -1 };

/* The actions, numbered as in the messages: the shared ones (PollAct) and
 * each procedure's own, and steps whose actions depend on the record. */
enum PollActId : U8 {
    P_NONE = 0,
    P_TELL_CHANGE = 1, /* address registration told of a port change */
    P_SOAK_START = 2,
    P_SOAK_STOP = 3,
    P_RETRY_START = 4,
    P_RETRY_STOP = 5,
    P_RETRY_CLEAR = 6,
    P_RETRY_COUNT = 7,
    P_SEND = 8, /* the procedure's request */
    P_FIRST_SET = 9,
    P_FIRST_CLEAR = 10,
    P_REF_CLEAR = 11,
    P_TAKE = 14, /* the answer's values kept */
    P_EVENTS_CLEAR = 15,
    P_COMPARE = 18,  /* the answer against the reference */
    P_KEEP_REF = 19, /* the answer becomes the reference */
    P_FORGET_IDS = 20,
    P_TELL_LOST = 21, /* address registration told the switch is lost */
    P_VAR_FIRST = 22, /* connectivity: the first variable polled next */
    P_VAR_NEXT = 23,
    P_SHARED_COUNT,     /* of the table of shared action functions */
    P_STEP_START = 100, /* Start: polling begins unless disabled */
    P_STEP_ANSWER,      /* an answer compared: a change reported, a soak, or the next variable */
};

struct PollRow {
    U8 state, event;
    PollActId acts[8];
    S8 next; /* PL_STAY: stays */
};

/* one of a procedure's own actions; *next may be set */
struct PollOwnAct {
    PollActId act;
    void (*fn)(const PollKind *k, PollFSM *f, const PollEvent *e, int *next);
};

struct PollKind {
    const char *name;         /* "PortChng", "IlmiConn": the prefix of its messages */
    const char *start, *stop; /* the names of events 1 and 2 */
    Map *fsms;
    Dict *ids;
    const PollRow *table;
    size_t rows;
    const PollOwnAct *own; /* the procedure's own actions and steps */
    size_t nown;
};

extern PollKind portChngKind, ilmiConnKind;

S16 PollInit(PollKind *k);
S16 PollAddInterface(PollKind *k, U32 ifc, U8 retries, U32 retrySec, U32 portDetSec);
S16 PollRemoveInterface(PollKind *k, U32 ifc);
S16 PollSendEvent(PollKind *k, U32 ifc, U32 event, U32 port, const UmeAddr *addr);
/* The record of an outstanding request id, which is forgotten; none: 0. */
PollFSM *PollTakeId(PollKind *k, U32 reqId);
PollFSM *PollOf(const PollKind *k, U32 ifc);
/* A shared action. */
void PollAct(const PollKind *k, PollFSM *f, PollActId a);
/* Any action or step: the procedure's own, else a shared one. */
void PollDo(const PollKind *k, PollFSM *f, PollActId a, const PollEvent *e, int *next);
/* Sends a built request, its id entered first. */
void PollSend(const PollKind *k, PollFSM *f, S16 built, U32 id, U8 *msg, U32 len, const char *what);
const char *PollEventToString(const PollKind *k, U32 event);

#endif
