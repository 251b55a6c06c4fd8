// Test fixture: a user-side and a network-side signalling link over a real
// signalling AAL pair on in-memory pipes, on virtual time (one step = one
// 100 ms tick of every layer). Records every upcall.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "q93b.h"

// Runs two complete signalling stacks against each other in one process. A message an AmLink sends
// passes through sendTap into its QsaalLink, which hands PDUs to wire; wire queues them on u2n or
// n2u, and flush feeds them to the other side's QsaalLink. What then reaches the upper interface
// is logged by rec in that End's ups. Time moves only in step, so a test acts on a link, calls
// run, then inspects ups and sent.
struct Up {
    std::string what;
    U32 suInstId, callId;
    AmEvnt ev;
    U8 reason;
};

struct End {
    AmLink *am = nullptr;
    QsaalLink *q = nullptr;
    std::deque<std::vector<U8>> *out = nullptr;
    std::vector<Up> ups;
    bool cut = false;                  // drop everything sent
    std::vector<std::vector<U8>> sent; // signalling messages sent
    std::function<void(const Up &)> onUp; // runs inside each upcall, after it is recorded
    // Searches from the newest entry back and returns null when nothing matches. The pointer goes
    // into ups, so the next recorded upcall may invalidate it; copy what is needed before running
    // further steps.
    const Up *last(const std::string &w) const
    {
        for (size_t i = ups.size(); i-- > 0;)
            if (ups[i].what == w)
                return &ups[i];
        return nullptr;
    }
    int count(const std::string &w) const
    {
        int n = 0;
        for (auto &u : ups)
            n += u.what == w;
        return n;
    }
};

inline void rec(void *c, const char *w, U32 su, U32 id, const AmEvnt *ev, U8 r = 0)
{
    // An upcall without an event (staInd) keeps the default-built ev.
    Up u{w, su, id, {}, r};
    if (ev)
        u.ev = *ev;
    End *e = static_cast<End *>(c);
    e->ups.push_back(u);
    // The hook gets the local copy, not the vector element, so it stays valid when the hook
    // triggers nested upcalls that grow ups.
    if (e->onUp)
        e->onUp(u);
}
#define REC(name) [](void *c, AmLink *, U32 su, U32 id, AmEvnt *ev) { rec(c, name, su, id, ev); }

struct Pair {
    End user, net;
    std::deque<std::vector<U8>> u2n, n2u;

    static void wire(void *c, const uint8_t *p, size_t n)
    {
        End *e = static_cast<End *>(c);
        // PDUs are only queued here, because the send operation must not call back into a link
        // synchronously; delivery waits for flush.
        if (!e->cut)
            e->out->emplace_back(p, p + n);
    }
    static int sendTap(void *c, const U8 *p, size_t n)
    {
        End *e = static_cast<End *>(c);
        // Recorded before the link accepts it, so sent also holds messages that qsaal_link_send
        // refused.
        e->sent.emplace_back(p, p + n);
        return qsaal_link_send(e->q, p, n) == 0 ? 0 : -1;
    }
    AmLink *external = nullptr; // a user-side link owned elsewhere (the daemon's layer), ticked by the runtime
    // The links keep pointers to e and its queue, so a Pair must stay at one address while they
    // exist.
    void make(End &e, AmRole role, U8 uni, U32 maxCalls, std::deque<std::vector<U8>> *out)
    {
        AmLinkCfg cfg;
        cfg.role = role;
        cfg.uni = uni;
        cfg.maxCalls = maxCalls;
        AmUpOps up;
        up.ctx = &e;
        up.conInd = [](void *c, AmLink *, U32 id, AmEvnt *ev) { rec(c, "conInd", 0, id, ev); };
        up.cnStInd = REC("cnStInd");
        up.conCfm = REC("conCfm");
        up.relInd = REC("relInd");
        up.staInd = [](void *c, AmLink *, U32 su, U32 id, U8 r) { rec(c, "staInd", su, id, nullptr, r); };
        up.staCfm = REC("staCfm");
        up.addPtyInd = REC("addPtyInd");
        up.addPtyCfm = REC("addPtyCfm");
        up.addPtyRejInd = REC("addPtyRejInd");
        up.dropPtyInd = REC("dropPtyInd");
        up.rstInd = [](void *c, AmLink *, U8 r, AmEvnt *ev) { rec(c, "rstInd", 0, 0, ev, r); };
        e.out = out;
        // An external link ignores cfg and up built above: its upcalls go to its owner, and
        // user.ups is not filled through these recorders.
        e.am = role == AM_ROLE_USER && external ? external : amLinkCreate(&cfg, &up, nullptr);
        QsaalLinkOps ops = amQsaalOps(e.am, &e, wire);
        SscopParams prm;
        e.q = qsaal_link_create(role == AM_ROLE_USER ? QSAAL_ROLE_USER : QSAAL_ROLE_NETWORK,
                                uni == AM_UNI30 ? SSCOP_V_UNI30 : SSCOP_V_Q2110, &prm, &ops);
        AmLowerOps low{&e, sendTap};
        // Connected last, since sendTap needs e.q to be set.
        amLinkSetLower(e.am, &low);
    }
    explicit Pair(U8 uni = AM_UNI31, U32 netCalls = 1024, AmLink *userLink = nullptr)
    {
        external = userLink;
        make(user, AM_ROLE_USER, uni, 1024, &u2n);
        make(net, AM_ROLE_NETWORK, uni, netCalls, &n2u);
        // The user role establishes at its first tick; five steps give the handshake time to
        // finish before the test body starts.
        run(5);
    }
    ~Pair()
    {
        qsaal_link_destroy(user.q);
        qsaal_link_destroy(net.q);
        if (!external)
            amLinkDestroy(user.am);
        amLinkDestroy(net.am);
    }
    U32 now = 0;
    void flush()
    {
        // Replies queued during delivery are carried by the same loop. The guard ends it after
        // 10000 passes should the two sides answer each other without end.
        for (int guard = 0; guard < 10000 && (!u2n.empty() || !n2u.empty()); guard++) {
            if (!u2n.empty()) {
                auto f = u2n.front();
                u2n.pop_front();
                qsaal_link_rx(net.q, f.data(), f.size());
            }
            if (!n2u.empty()) {
                auto f = n2u.front();
                n2u.pop_front();
                qsaal_link_rx(user.q, f.data(), f.size());
            }
        }
    }
    void step()
    {
        // Delivers what the test queued between steps before time advances; the second flush
        // carries what the ticks themselves sent.
        flush();
        now++;
        qsaal_link_tick(user.q, now);
        qsaal_link_tick(net.q, now);
        if (external) {
            STmrTick();
            SRunDueTmrs();
        } else
            amLinkTick(user.am);
        amLinkTick(net.am);
        flush();
    }
    void run(int n)
    {
        for (int i = 0; i < n; i++)
            step();
    }
};

// The called address is 20 bytes counting up from 0x47 to 0x5A. With vci 0, conId stays as
// amInitEvnt left it.
inline AmEvnt mkSetup(bool p2mp = false, U16 vci = 0)
{
    AmEvnt ev;
    amInitEvnt(&ev, AM_SETUP);
    ev.trfc.set(AM_TD_FPCR01, 353207);
    ev.trfc.set(AM_TD_BPCR01, 353207);
    ev.trfc.set(AM_TD_BEST_EFFORT, 0);
    ev.bbc = {1, 0x10, 0, 0, 0, 0, 0, 0, U8(p2mp ? 1 : 0)};
    ev.cdPty.pres = 1;
    ev.cdPty.plan = 2;
    ev.cdPty.len = 20;
    for (int i = 0; i < 20; i++)
        ev.cdPty.addr[i] = U8(0x47 + i);
    ev.qos = {1, 0, 0};
    ev.aal.lead = 5;
    ev.aal.set(AM_AAL_FCPCS, 9188);
    ev.aal.set(AM_AAL_BCPCS, 9188);
    if (vci)
        ev.conId = {1, 1, 0, 0, vci};
    return ev;
}
// Cause 0 means no cause element is set.
inline AmEvnt mkEv(U8 kind, U8 cause = 0)
{
    AmEvnt ev;
    amInitEvnt(&ev, kind);
    if (cause)
        amSetCause(&ev.cause[0], cause);
    return ev;
}
