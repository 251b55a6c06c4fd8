/*
 * calls_peer: a kernel host (lanmux and the simulated adapters, as atmkernel)
 * with a test protocol in the place of the module's protocols. It owns the
 * MPOA entry of the call-API bridge, places, answers and clears calls and
 * parties on the commands a test writes into kernel memory, opens each call's
 * data VCC at the adapter, and logs every indication it receives. In the
 * LECS's place it asks the daemon to register and remove addresses (NSAPREG)
 * and logs the answers; in the LEC's place it asks for the switch's LECS
 * addresses (type 7) and keeps the answers.
 * Host scheduler thread only; VCC entries are set under the adapter lock.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "atm_sigapi.h"
#include "atmsim.h"
#include "calls_peer.h"
#include "khost.h"
#include "lanmux.h"
#include "lanmux_dai.h"
#include "lanmux_data.h"
#include "peer_host.h"
#include "sysroot.h"

// Runs a test's commands as a call-API user and records what comes back. poll sees a new sequence
// number in callpeer_cmd, run_cmd acts on it, and callpeer_state.done then acknowledges it.
// Indications arrive in mpc_uni_indication and daemon answers in the two functions after it; they
// all go through log_ev into the event ring the test reads. The calls map ties both directions
// together: place adds an entry, the confirm fills in its connection id and VCI, and a release
// from either side removes it.
cp_cmd_t callpeer_cmd;
cp_state_t callpeer_state;

namespace
{

struct cp_call {
    int adapter;
    uint32_t conn; /* the bridge's connection id */
    uint32_t vci;
    int open;    /* data VCC opened here */
    int counted; /* in callpeer_state.connected */
};
// Outgoing calls use the reference the test chose, accepted incoming ones CP_IN_REF | spId, so
// that a release indication can tell the two kinds apart.
std::map<uint32_t, cp_call> calls; /* by user reference */

void log_ev(const ApiMsg *m, uint32_t cause, uint32_t endpt)
{
    // nev counts all events ever logged and is reduced only to pick the slot. It rises last, after
    // the slot is filled, because the test takes entries up to nev.
    cp_event_t &e = callpeer_state.ev[callpeer_state.nev % CP_EVENTS];
    e.cmd = m->cmd;
    e.adapter = m->link;
    e.suId = m->suId;
    e.spId = m->spId;
    e.vci = m->vci;
    e.cause = cause;
    e.endpt = endpt;
    callpeer_state.nev++;
}

/* LLC-encapsulated best effort with the MPOA selector on the called party */
void fill_blli(ApiBlli *b)
{
    b->flags = BLLI_L2;
    b->l2 = 0x0C;
}

void vcc_open(cp_call &c)
{
    if (c.open || c.vci == 0)
        return;
    lanmux_softc_t *sc = &lanmux_softc[c.adapter];
    mutex_enter(&sc->lock);
    // If the VCI already has an entry, v is null and c.open stays 0, so this reference will not
    // tear down a VCC that it did not set up.
    atm_vcc_t *v = atm_vcc_findhash(c.adapter, c.vci) ? nullptr : atm_vcc_newhash(c.adapter, c.vci);
    if (v) {
        v->vcc_type = CP_VCC_TYPE;
        v->origin = VCC_ORIG_MODULE;
        v->use_cnt = 1;
    }
    mutex_exit(&sc->lock);
    if (v && aal_open_svc_channel(c.adapter, c.vci, nullptr) == 0)
        c.open = 1;
}

void vcc_close(cp_call &c)
{
    if (!c.open)
        return;
    c.open = 0;
    // The entry itself is skipped by address, so c must be the element in the map, not a copy of
    // it.
    for (auto &o : calls) /* a VCI shared by two references of this host stays */
        if (&o.second != &c && o.second.open && o.second.adapter == c.adapter && o.second.vci == c.vci)
            return;
    lanmux_softc_t *sc = &lanmux_softc[c.adapter];
    mutex_enter(&sc->lock);
    atm_vcc_t *v = atm_vcc_findhash(c.adapter, c.vci);
    if (v)
        *v = atm_vcc_t{};
    mutex_exit(&sc->lock);
    aal_close_vc(c.adapter, c.vci);
}

// Starts an outgoing call. A nonzero mpt changes only the bearer capability byte from 0x80 to
// 0x81. The connection id is not known yet, so the request carries 0 in its place.
void place(int adapter, uint32_t ref, int mpt, const uint8_t *addr)
{
    ApiMsg m = peer_api_hdr(API_CONN_REQ, adapter, ref, 0);
    ApiConReq *b = &m.u.conReq;
    b->aal = ApiAal{0x0F, 0, 0, 1, 9188, 9188};
    b->trfc.flagsA = 9;
    b->trfc.flagsB = 0x0C;
    b->trfc.fpcr01 = b->trfc.bpcr01 = 353207;
    b->bbc = ApiBBrCap{7, 0x10, 0x80, static_cast<uint8_t>(mpt ? 0x81 : 0x80), 0};
    fill_blli(&b->blli);
    atmInitAddrIe(addr, &b->cdPty, 20);
    b->cdPty.plan = 2;
    atmInitAddrIe(lanmux_softc[adapter].atm_addr, &b->cgPty, 20);
    b->cgPty.plan = 2;
    b->qos = ApiQos{3, 0, 0, 0};
    // Stored before the request is sent, so that the answer finds the entry; conn and vci stay 0
    // until API_CON_CFM.
    calls[ref] = cp_call{adapter, 0, 0, 0, 0};
    peer_api_send(adapter, m, API_CONREQ_MSG_SIZE, ATM_USER_MPOA);
}

void release(uint32_t ref, uint32_t cause)
{
    auto it = calls.find(ref);
    if (it == calls.end())
        return;
    // The copy outlives the erase below, since the message still needs the adapter and connection
    // id. vcc_close gets the map's own entry: given the copy, it would find the original still
    // open on the same VCI and leave the VCC in place.
    cp_call c = it->second;
    vcc_close(it->second);
    if (c.counted)
        callpeer_state.connected--;
    calls.erase(it);
    // Before the confirm there is no connection id to put in an API_CONN_REL, so only the local
    // entry goes.
    if (!c.conn)
        return;
    ApiMsg m = peer_api_hdr(API_CONN_REL, c.adapter, ref, c.conn);
    m.u.rel.cause = ApiCause{5, static_cast<uint8_t>(cause), 0, 0, {}};
    peer_api_send(c.adapter, m, API_REL_MSG_SIZE, ATM_USER_MPOA);
}

// Places the next bench call, if some remain. The run keeps one call going at a time, as each
// confirm or failure leads here again. References repeat after 4096 calls: placed 4097 gives
// CP_BENCH_REF + 1. The address is read from callpeer_cmd each time, so that command must stay in
// place until the run ends.
void bench_next(int adapter)
{
    cp_bench_t &b = callpeer_state.bench;
    if (b.placed >= b.cycles)
        return;
    place(adapter, CP_BENCH_REF + (b.placed % 4096), 0, callpeer_cmd.addr);
    b.placed++;
}

// Carries out one command. A bad adapter, an unknown reference or a failed allocation is passed
// over silently; poll acknowledges the command all the same, so the test does not wait in vain.
void run_cmd(const cp_cmd_t &c)
{
    int a = static_cast<int>(c.adapter);
    if (a < 0 || a >= LANMUX_MAX_ADAPTERS)
        return;
    switch (c.op) {
    case CP_CALL:
        // A count of 0 means one call; reference 7 with count 3 places calls 7, 8 and 9.
        // CP_RELEASE counts the same way.
        for (uint32_t i = 0; i < (c.count ? c.count : 1); i++)
            place(a, c.ref + i, static_cast<int>(c.mpt), c.addr);
        break;
    case CP_RELEASE:
        for (uint32_t i = 0; i < (c.count ? c.count : 1); i++)
            release(c.ref + i, c.cause);
        break;
    case CP_ADDPTY: {
        auto it = calls.find(c.ref);
        // A party can join only a confirmed call, as the request names the bridge's connection id.
        // The party number serves as user reference and, cut to 16 bits, as endpoint.
        if (it == calls.end() || !it->second.conn)
            break;
        ApiMsg m = peer_api_hdr(API_ADD_PTY, a, c.party, it->second.conn);
        ApiAddPty *b = &m.u.addPty;
        b->aal = ApiAal{0x0F, 0, 0, 1, 9188, 9188};
        fill_blli(&b->blli);
        b->endPt = ApiEndPt{1, 0, static_cast<uint16_t>(c.party)};
        atmInitAddrIe(c.addr, &b->cdPty, 20);
        b->cdPty.plan = 2;
        peer_api_send(a, m, API_ADDPTY_MSG_SIZE, ATM_USER_MPOA);
        break;
    }
    case CP_DROP: {
        auto it = calls.find(c.ref);
        if (it == calls.end() || !it->second.conn)
            break;
        ApiMsg m = peer_api_hdr(API_DRP_PTY, a, c.party, it->second.conn);
        m.u.drpPty.endPt = ApiEndPt{1, 0, static_cast<uint16_t>(c.party)};
        m.u.drpPty.cause = ApiCause{5, static_cast<uint8_t>(c.cause), 0, 0, {}};
        peer_api_send(a, m, API_DRPPTY_MSG_SIZE, ATM_USER_MPOA);
        break;
    }
    case CP_SEND: {
        auto it = calls.find(c.ref);
        if (it == calls.end() || !it->second.open)
            break;
        for (uint32_t i = 0; i < c.count; i++) {
            mblk_t *mp = allocb(64, BPRI_MED);
            if (!mp)
                break;
            // Each frame is filled with its index modulo 256, so frame 258 holds bytes of value 2.
            memset(mp->b_wptr, static_cast<int>(i), 64);
            mp->b_wptr += 64;
            aal_tx_raw_pkt(a, it->second.vci, mp);
        }
        break;
    }
    case CP_ANSWER:
        // mpt carries the answer mode here, and the setting holds for later incoming calls on this
        // adapter until the next CP_ANSWER.
        callpeer_state.answer[a] = c.mpt;
        callpeer_state.refuse_cause[a] = c.cause;
        break;
    case CP_NSAPREG: {
        mblk_t *m = drv_msg(DRV_NSAPREG, sizeof(NSAPREG));
        if (!m)
            break;
        NSAPREG r = {};
        // mpt carries the action, and ref the cookie by which lecs_nsapreg's event is matched to
        // this request.
        r.action = static_cast<uint8_t>(c.mpt);
        r.adapter = static_cast<uint8_t>(a);
        r.addr_len = 20;
        memcpy(r.addr, c.addr, 20);
        r.suId = c.ref;
        memcpy(drv_body(m), &r, sizeof(r));
        sig_indication(a, m);
        break;
    }
    case CP_LECS_LIST:
        for (uint32_t i = 0; i < c.count; i++) {
            mblk_t *m = drv_msg(DRV_ILMI, sizeof(IlmiLecsReq));
            if (!m)
                break;
            IlmiLecsReq r = {};
            r.kind = 1;
            // Each request gets its own number, so that the answers can be told apart by suId.
            r.lec = c.ref + i;
            r.adapter = static_cast<uint8_t>(a);
            memcpy(drv_body(m), &r, sizeof(r));
            sig_indication(a, m);
        }
        break;
    case CP_BENCH:
        callpeer_state.bench = cp_bench_t{};
        callpeer_state.bench.cycles = c.count;
        bench_next(a);
        break;
    }
}

void poll(void *)
{
    if (callpeer_cmd.seq != callpeer_state.done) {
        // Works on a copy, and sets done only after run_cmd, since the test takes a matching done
        // as proof that the command has run.
        cp_cmd_t c = callpeer_cmd;
        run_cmd(c);
        callpeer_state.done = c.seq;
    }
    // A timeout fires once, so poll arms itself again for the next tick.
    timeout(poll, nullptr, 1);
}

} // namespace

/* The bridge hands this protocol every call it owns. */
extern "C" void mpc_uni_indication(mblk_t *mp)
{
    ApiMsg m = peer_api_take(mp);
    int a = m.link;
    switch (m.cmd) {
    case API_CON_IND: {
        // log_ev takes the VCI from the message header, so it is copied there from the body first.
        m.vci = m.u.conReq.conId.vci;
        log_ev(&m, 0, m.u.conReq.endPt.val);
        uint32_t mode = callpeer_state.answer[a];
        if (mode == CP_ANS_REFUSE) {
            ApiMsg r = peer_api_hdr(API_CONN_REL, a, 0, m.spId);
            r.u.rel.cause = ApiCause{5, static_cast<uint8_t>(callpeer_state.refuse_cause[a]), 0, 0, {}};
            peer_api_send(a, r, API_REL_MSG_SIZE, ATM_USER_MPOA);
            break;
        }
        // In a mode that neither accepts nor refuses, the call is logged and left unanswered.
        if (mode != CP_ANS_ACCEPT)
            break;
        uint32_t ref = CP_IN_REF | m.spId;
        calls[ref] = cp_call{a, m.spId, m.vci, 0, 0};
        // The VCC is opened before the response goes out, so that it is ready when the caller
        // learns of the answer.
        vcc_open(calls[ref]);
        ApiMsg r = peer_api_hdr(API_CON_RSP, a, ref, m.spId);
        r.u.conRsp.aal = m.u.conReq.aal;
        r.u.conRsp.blli = m.u.conReq.blli;
        peer_api_send(a, r, API_CONRSP_MSG_SIZE, ATM_USER_MPOA);
        break;
    }
    case API_CON_CFM: {
        m.vci = m.u.conCfm.conId.vci;
        log_ev(&m, 0, 0);
        auto it = calls.find(m.suId);
        if (it == calls.end())
            break;
        it->second.conn = m.spId;
        it->second.vci = m.vci;
        // Counted before the bench branch, because release lowers connected only for a counted
        // call.
        it->second.counted = 1;
        callpeer_state.connected++;
        if (m.suId >= CP_BENCH_REF && m.suId < CP_BENCH_REF + 4096) {
            callpeer_state.bench.confirmed++;
            release(m.suId, 16);
            bench_next(a);
        } else {
            vcc_open(it->second);
        }
        break;
    }
    case API_REL_IND: {
        log_ev(&m, m.u.rel.cause.value, m.u.rel.endPt.val);
        auto it = calls.find(m.suId);
        // A bench call that was confirmed has already been erased by release, so a late indication
        // for it stops here and is not taken as a failure.
        if (it == calls.end())
            break;
        vcc_close(it->second);
        // Accepted incoming calls are never counted either, so the reference check keeps their
        // release out of refused.
        if (it->second.counted)
            callpeer_state.connected--;
        else if (m.suId < CP_IN_REF)
            callpeer_state.refused++;
        calls.erase(it);
        if (m.suId >= CP_BENCH_REF && m.suId < CP_BENCH_REF + 4096) {
            callpeer_state.bench.failed++;
            bench_next(a);
        }
        break;
    }
    case API_ADD_IND: {
        log_ev(&m, 0, m.u.addPty.endPt.val);
        if (callpeer_state.answer[a] != CP_ANS_ACCEPT)
            break;
        // The response needs a reference of its own: endpoint 3 gives CP_IN_REF | 0x8003. No entry
        // in calls is made for it.
        ApiMsg r = peer_api_hdr(API_ADD_RSP, a, CP_IN_REF | 0x8000 | m.u.addPty.endPt.val, m.spId);
        r.u.addPtyAck.endPt = m.u.addPty.endPt;
        peer_api_send(a, r, API_ADDRSP_MSG_SIZE, ATM_USER_MPOA);
        break;
    }
    case API_ADD_RSP:
        log_ev(&m, 0, m.u.addPtyAck.endPt.val);
        break;
    case API_DRP_PTY:
        log_ev(&m, m.u.drpPty.cause.value, m.u.drpPty.endPt.val);
        break;
    default:
        log_ev(&m, 0, 0);
    }
}

/* The daemon's answers to NSAPREG requests with an LECS cookie. */
extern "C" void lecs_nsapreg(mblk_t *mp)
{
    NSAPREG r;
    memcpy(&r, mp->b_rptr + sizeof(DRVRMSG), sizeof(r));
    freemsg(mp);
    ApiMsg m{};
    m.cmd = CP_EV_NSAPREG;
    m.link = r.adapter;
    m.suId = r.suId;
    // In an answer the action field holds the result code, such as 17 for a registration done, and
    // the test reads it as the event's cause.
    log_ev(&m, r.action, 0);
}

/* The daemon's LECS-list answers, in the LEC's place. */
extern "C" void lec_lecs_list_resp(int adapter, const uint8_t *body, uint32_t len)
{
    uint32_t slot = callpeer_state.nlecs % CP_LECS_ANSWERS;
    memset(callpeer_state.lecs[slot], 0, sizeof callpeer_state.lecs[slot]);
    memcpy(callpeer_state.lecs[slot], body, len < 192 ? len : 192);
    callpeer_state.nlecs++;
    ApiMsg m{};
    uint32_t lec = 0, count = 0;
    memcpy(&lec, body + 4, 4);
    // A body too short to hold the count is logged with count 0.
    if (len >= 16)
        memcpy(&count, body + 12, 4);
    m.cmd = CP_EV_LECS_LIST;
    m.link = static_cast<uint8_t>(adapter);
    m.suId = lec;
    // The slot goes into spId, so the test can find this answer's bytes in lecs.
    m.spId = slot;
    log_ev(&m, count, 0);
}

int main(int argc, char **argv)
{
    peer_host h;
    int e = peer_parse(&h, "calls_peer", 4095, argc, argv, nullptr, nullptr, nullptr,
                       "usage: calls_peer [-r root] [-n count] [-m mac[,mac...]] [-s switch-socket] "
                       "[-p port[,port...]] [-N name]\n");
    if (e == 0)
        e = peer_start(&h);
    if (e != 0)
        return e;
    // Calls are accepted unless a test asks otherwise with CP_ANSWER.
    for (int a = 0; a < ATMSIM_MAX_ADAPTERS; a++)
        callpeer_state.answer[a] = CP_ANS_ACCEPT;
    // The test side looks these symbols up by name, so the strings must match those in CeHost.
    ksym_register("callpeer_cmd", &callpeer_cmd, sizeof(callpeer_cmd));
    ksym_register("callpeer_state", &callpeer_state, sizeof(callpeer_state));
    ksym_register("lanmux_hook_drops", lanmux_hook_drops, sizeof(lanmux_hook_drops));
    timeout(poll, nullptr, 1);
    return peer_run(&h);
}
