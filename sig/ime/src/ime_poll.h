/*
 * The machine that port-change detection and ILMI connectivity share: one
 * record per interface that polls the switch between soak periods, with the
 * same events, timers and numbered actions; each procedure brings its state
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
    int state; /* 0 idle, 1 soaking, 4 polling */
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

/* Actions 1-21 of both procedures, and steps whose actions depend on the
 * record (P_* from 100). */
struct PollRow {
    U8 state, event;
    U8 acts[8];
    S8 next; /* -1 stays */
};

struct PollKind {
    const char *name;         /* "PortChng", "IlmiConn": the prefix of its messages */
    const char *start, *stop; /* the names of events 1 and 2 */
    Map *fsms;
    Dict *ids;
    const PollRow *table;
    size_t rows;
    /* the procedure's own actions and steps; *next may be set */
    void (*act)(const PollKind *k, PollFSM *f, int a, const PollEvent *e, int *next);
};

extern PollKind portChngKind, ilmiConnKind;

S16 PollInit(PollKind *k);
S16 PollAddInterface(PollKind *k, U32 ifc, U8 retries, U32 retrySec, U32 portDetSec);
S16 PollRemoveInterface(PollKind *k, U32 ifc);
S16 PollSendEvent(PollKind *k, U32 ifc, U32 event, U32 port, const UmeAddr *addr);
/* The record of an outstanding request id, which is forgotten; none: 0. */
PollFSM *PollTakeId(PollKind *k, U32 reqId);
PollFSM *PollOf(const PollKind *k, U32 ifc);
/* The shared actions (2-7, 9-13, 15, 20, 21). */
void PollAct(const PollKind *k, PollFSM *f, int a);
/* Sends a built request, its id entered first. */
void PollSend(const PollKind *k, PollFSM *f, S16 built, U32 id, U8 *msg, U32 len, const char *what);
const char *PollEventToString(const PollKind *k, U32 event);

#endif
