// The upper layer of fuzz_q2931's signalling link, shared with the seed
// generator so that captured calls replay: the local requests a record can
// ask for, and the answers given to incoming calls and parties (accepted at
// once). Header only.
#ifndef FUZZ_Q2931_H
#define FUZZ_Q2931_H

#include "q93b.h"
#include "q93b_pair.h"

/* one-byte records: a local request on the last call, or ticks of 100 ms */
enum : U8 {
    FQ_CONREQ = 0,
    FQ_CONREQ_P2MP,
    FQ_RELREQ,
    FQ_ALERT,
    FQ_ADDPTY,
    FQ_DROPPTY,
    FQ_RESTART,
    FQ_STATENQ,
    FQ_NOPS,
    FQ_TICKS = 0x10, /* FQ_TICKS + n: n + 1 ticks */
};

struct fq_upper {
    U32 last = 0;    /* the call the requests act on */
    U16 endPt = 0;   /* the last party added */
};

inline void fq_local(AmLink *l, fq_upper *u, U8 op)
{
    if (op >= FQ_TICKS) {
        for (int i = 0; i <= op - FQ_TICKS; i++)
            amLinkTick(l);
        return;
    }
    AmEvnt ev;
    switch (op) {
    case FQ_CONREQ:
    case FQ_CONREQ_P2MP: {
        ev = mkSetup(op == FQ_CONREQ_P2MP, 100); /* the network side names the VC */
        if (op == FQ_CONREQ_P2MP)
            ev.endPtRef = {1, 0, 0};
        U32 id = 0;
        if (amConReq(l, 1, &ev, &id) == 0)
            u->last = id;
        break;
    }
    case FQ_RELREQ:
        ev = mkEv(AM_RELEASE, AM_CAUSE_NORMAL);
        amRelReq(l, u->last, &ev);
        break;
    case FQ_ALERT:
        ev = mkEv(AM_ALERTING);
        amCnStReq(l, u->last, &ev);
        break;
    case FQ_ADDPTY:
        ev = mkSetup(true);
        ev.kind = AM_ADDPTY;
        ev.endPtRef = {1, 0, U16(++u->endPt)};
        amAddPtyReq(l, u->last, &ev);
        break;
    case FQ_DROPPTY:
        ev = mkEv(AM_DROPPTY, AM_CAUSE_NORMAL);
        ev.endPtRef = {1, 0, u->endPt};
        amDropPtyReq(l, u->last, &ev);
        break;
    case FQ_RESTART:
        amRestartReq(l);
        break;
    case FQ_STATENQ:
        amStatEnqReq(l, u->last);
        break;
    }
}

/* an incoming call (party false) or party (true) is accepted */
inline void fq_answer(AmLink *l, fq_upper *u, bool party, U32 callId, const AmEvnt &ind)
{
    u->last = callId;
    if (party) {
        AmEvnt ack = mkEv(AM_ADDPTYACK);
        ack.endPtRef = ind.endPtRef;
        amAddPtyRsp(l, callId, &ack);
        return;
    }
    AmEvnt c = mkEv(AM_CONNECT);
    c.aal = ind.aal;
    c.blli[0] = ind.blli[0];
    amConRsp(l, callId, callId, &c);
}

#endif
