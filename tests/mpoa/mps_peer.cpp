/*
 * mps_peer: a kernel host (lanmux and the simulated adapters, as atmkernel)
 * without LAN Emulation or MPOA in its module, whose test protocols play a
 * version-2 LES/BUS for one 802.3 ELAN, an IPv4 router on that ELAN and the
 * router's MPOA server. It composes its frames with the module's own wire
 * headers, checks every MPOA packet it receives, logs every indication and
 * frame, and runs the faults a test scripts through kernel memory.
 * Host scheduler thread only; VCC entries are set under the adapter lock.
 */
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <vector>

#include "atm_sigapi.h"
#include "khost.h"
#include "lane_ctl.h"
#include "lanmux.h"
#include "lanmux_data.h"
#include "mpc_pkt.h"
#include "mps_peer.h"
#include "peer_host.h"
#include "peer_lane.h"

// The test writes everything after seq first and seq last, and poll() runs a command when seq
// differs from st.done. A half-written command is therefore not picked up.
mps_cmd_t mpspeer_cmd;
mps_state_t mpspeer_state;

namespace
{

typedef std::vector<uint8_t> bytes;

const int A = 0; /* the one adapter served */
mps_state_t &st = mpspeer_state;
const mps_script_t &sc_ = mpspeer_state.script;

// Values start at 1 because incoming() uses 0 for a call it doesn't recognise. The LANE kinds are
// ORed into the low nibble of VT_LANE, so they must stay below 16: K_MSEND gives VC type 0x13.
enum kind { K_CTL_DIRECT = 1, K_CTL_DIST, K_MSEND, K_MFWD, K_DATA, K_MPOA };
#define VT_LANE 0x10 /* VC types of this peer's LANE VCCs: the LEC receiver's nibble */
#define VT_MPOA 0x51 /* and of its MPOA VCCs: the MPOA receiver's */

// An outgoing call starts with conn and vci at 0 and gets both in confirmed(). An incoming one has
// them from the start, and a party copies them from its root, so several entries can share one
// vci.
struct call {
    int kind;
    int lec; /* index in st.lec, -1 none */
    uint32_t conn;
    uint32_t vci;
    uint8_t remote[20];
    int held;   /* holds a use of its VCC */
    int party;  /* a party added to a point-to-multipoint call */
    long since; /* lbolt when an incoming call was accepted */
};
// Outgoing calls use next_ref as it is, incoming ones LP_IN_REF | spId, parties LP_PTY_REF | the
// low 16 bits of next_ref. Code such as confirmed() keeps a reference to an entry while leaf()
// inserts others, which std::map allows.
std::map<uint32_t, call> calls; /* by reference (the call-API suId) */

/* a called party may take frames only once it has the connection: the
 * caller's confirm reaches it after our acceptance, so an accepted call
 * carries nothing for its first ticks */
#define MPS_ACCEPT_TICKS 5
// since is 0 for calls we placed, so a vci is enough for them. An incoming call accepted with
// since 101 is refused at lbolt 105 and usable from 106.
bool usable(const call &c) { return c.vci && (!c.since || lbolt - c.since >= MPS_ACCEPT_TICKS); }
uint32_t next_ref = 1;

/* a point-to-multipoint root: control-distribute or multicast-forward */
struct p2mp {
    uint32_t ref;  /* the root call; 0 none */
    uint32_t conn; /* 0 until confirmed */
    uint32_t vci;
    std::vector<int> waiting; /* LECs to add once the root is up */
} dist, mfwd;

struct route {
    uint8_t ip[4];
    uint8_t mac[6];
};
std::vector<route> routes;

/* a resolution waiting for its imposition reply */
struct pending_res {
    uint32_t imp_id;
    uint8_t ingress[20]; /* the requesting MPC */
    uint8_t dst[4];
    uint32_t req_id;
};
// Matched by imp_id alone. An entry leaves the list when imp_reply() sees its id.
std::vector<pending_res> pend;
uint32_t imp_seq = 1, cache_seq = 1;

/* packets waiting for an MPOA call to an MPC */
std::multimap<std::vector<uint8_t>, bytes> held_mpoa;
// One queue for all VCCs: while its front is blocked, frames for other VCCs wait behind it, which
// keeps the overall sending order.
std::deque<std::pair<uint32_t, bytes>> txq;
uint32_t ka_last, ka_seq = 100;

// An ATM address is 20 bytes. The first 19 are the adapter's, and the selector in the last byte
// tells LES, BUS, router and MPS apart.
void own(uint8_t *a, uint8_t sel)
{
    memcpy(a, lanmux_softc[A].atm_addr, 19);
    a[19] = sel;
}
/* the router's MAC: the adapter's, the ESI of its address */
const uint8_t *rtr_mac() { return lanmux_softc[A].atm_addr + 13; }

void log_ev(const ApiMsg &m, uint32_t ref, uint32_t vci, uint32_t cause)
{
    // u is a union, so the endpoint is read just for a connection indication. nev counts on
    // without wrapping to the log size; the modulo makes st.ev a ring in which new events
    // overwrite the oldest.
    uint32_t endpt = m.cmd == API_CON_IND ? m.u.conReq.endPt.val : 0;
    peer_log_event(&st.ev[st.nev % LP_EVENTS], m, LP_NO_CLIENT, ref, vci, cause, endpt);
    st.nev++;
}

/* ---- VCCs and sends ---- */

void vcc_hold(call &c, uint8_t type, int origin)
{
    // Calling this again for a held call does nothing, so the use count goes up once per call
    // entry. If peer_vcc_use() fails, held stays 0 and call_on() won't find the call.
    if (!c.held && c.vci)
        c.held = peer_vcc_use(A, c.vci, type, 0, origin, c.conn) == 0;
}

void vcc_drop(call &c)
{
    // Gives back just the use this entry took. Clearing held makes a second drop harmless.
    if (c.held)
        peer_vcc_unuse(A, c.vci);
    c.held = 0;
}

// Sends one frame or returns false with nothing sent, so that the caller can keep the frame and
// try again. No room downstream and no message block are treated alike.
bool tx_now(uint32_t vci, const bytes &f)
{
    lanmux_softc_t *s = &lanmux_softc[A];
    if (!s->lower_wq || !canputnext(s->lower_wq))
        return false;
    mblk_t *mp = allocb(f.size() + 32, BPRI_MED);
    if (!mp)
        return false;
    // The data starts 32 bytes into the block, leaving headroom before it; allocb() was asked for
    // 32 bytes more to make up for this.
    mp->b_rptr += 32;
    mp->b_wptr = mp->b_rptr;
    memcpy(mp->b_wptr, f.data(), f.size());
    mp->b_wptr += f.size();
    // The lock covers the VCC lookup and its counter, and is released before the frame goes down.
    mutex_enter(&s->lock);
    atm_vcc_t *v = atm_vcc_findhash(A, vci);
    if (v)
        v->tx_pkts++;
    mutex_exit(&s->lock);
    aal_tx_raw_pkt(A, vci, mp);
    st.sent++;
    return true;
}

/* in order, paced by the adapter's flow control */
void tx(uint32_t vci, const bytes &f)
{
    // Callers pass mfwd.vci or ctl_direct_vci() without checking them, and both are 0 while no
    // such VCC exists. The frame is then dropped without being counted.
    if (!vci)
        return;
    // A frame is sent directly only with an empty queue; otherwise it would overtake the frames
    // waiting there.
    if (txq.empty() && tx_now(vci, f))
        return;
    if (txq.size() >= 4096) {
        st.tx_drop++;
        return;
    }
    txq.emplace_back(vci, f);
}

void tx_drain()
{
    // Stops at the first frame that can't go and leaves it at the front, so order is kept. poll()
    // tries again on the next tick.
    while (!txq.empty() && tx_now(txq.front().first, txq.front().second))
        txq.pop_front();
}

/* ---- call-API messages ---- */

uint32_t line_pcr() { return lanmux_softc[A].link_rate * 1000000u / 8u / 53u; }

// Must agree with LE_FS_1516, the frame size join_answer() gives the clients.
uint16_t elan_sdu() { return 1516; }

/* a LANE call from one of our addresses: point-to-multipoint for the distribution calls */
uint32_t lane_call(int kind, int lec, const uint8_t *to, uint8_t sel, uint32_t pid, bool multi)
{
    // Returns the reference at once; the VCC comes later through confirmed(). Until then the entry
    // has vci 0 and call_to() finds it as a call in progress, which stops route_frame() from
    // placing a second one.
    uint32_t ref = next_ref++;
    ApiMsg m = peer_api_hdr(API_CONN_REQ, A, ref, 0);
    ApiConReq *b = &m.u.conReq;
    b->aal = ApiAal{0x0F, 0, 0, 1, elan_sdu(), elan_sdu()};
    b->trfc.flagsA = 9;
    b->trfc.flagsB = 0x0C;
    b->trfc.fpcr01 = b->trfc.bpcr01 = line_pcr();
    b->bbc = ApiBBrCap{7, 0x10, 0x80, static_cast<uint8_t>(multi ? 0x81 : 0x80), 0};
    peer_lane_blli(&b->blli, pid);
    atmInitAddrIe(to, &b->cdPty, 20);
    uint8_t me[20];
    own(me, sel);
    atmInitAddrIe(me, &b->cgPty, 20);
    b->qos = ApiQos{3, 0, 0, 0};
    call c = {kind, lec, 0, 0, {}, 0, 0, 0};
    memcpy(c.remote, to, 20);
    // Entered before the request is sent, so that the confirm finds the entry by its reference.
    calls[ref] = c;
    peer_api_send(A, m, API_CONREQ_MSG_SIZE, ATM_USER_LANE);
    return ref;
}

void add_party(p2mp &p, int kind, int lec, uint8_t sel, uint32_t pid)
{
    // The root call must be confirmed, since the party takes its conn and vci from p. The entry
    // holds no use of the VCC until API_ADD_RSP arrives.
    uint32_t ref = LP_PTY_REF | (next_ref++ & 0xFFFF);
    ApiMsg m = peer_api_hdr(API_ADD_PTY, A, ref, p.conn);
    ApiAddPty *q = &m.u.addPty;
    q->aal = ApiAal{0x0F, 0, 0, 1, elan_sdu(), elan_sdu()};
    peer_lane_blli(&q->blli, pid);
    // LEC 0 becomes endpoint 1 and so on. Endpoint 0 belongs to the first party of a
    // point-to-multipoint call in UNI signalling, the one named in the root call itself.
    q->endPt = ApiEndPt{1, 0, static_cast<uint16_t>(lec + 1)};
    uint8_t me[20];
    own(me, sel);
    atmInitAddrIe(st.lec[lec].atm, &q->cdPty, 20);
    atmInitAddrIe(me, &q->cgPty, 20);
    call c = {kind, lec, p.conn, p.vci, {}, 0, 1, 0};
    memcpy(c.remote, st.lec[lec].atm, 20);
    calls[ref] = c;
    peer_api_send(A, m, API_ADDPTY_MSG_SIZE, ATM_USER_LANE);
}

/* a LEC as a leaf of a distribution call: the root call first, parties after it */
void leaf(p2mp &p, int kind, int lec)
{
    // Three cases by the state of the root. If LEC 0 comes first, it is the called party of the
    // root call; LEC 1 arriving before the confirm goes to waiting; confirmed() then passes it
    // here again and it is added as a party.
    uint8_t sel = kind == K_CTL_DIST ? MPS_SEL_LES : MPS_SEL_BUS;
    uint32_t pid = kind == K_CTL_DIST ? LANE_PID_CONTROL : LANE_PID_MCAST_8023;
    if (!p.ref)
        p.ref = lane_call(kind, lec, st.lec[lec].atm, sel, pid, true);
    else if (!p.conn)
        p.waiting.push_back(lec);
    else
        add_party(p, kind, lec, sel, pid);
}

/* an MPOA call from the MPS address, with cell rates */
void mpoa_call(const uint8_t *to)
{
    uint32_t ref = next_ref++;
    ApiMsg m = peer_api_hdr(API_CONN_REQ, A, ref, 0);
    ApiConReq *r = &m.u.conReq;
    r->aal = ApiAal{15, 0, 0, 1, 1536, 1536};
    r->trfc.flagsA = 9;
    r->trfc.flagsB = 12;
    r->trfc.fpcr01 = r->trfc.bpcr01 = line_pcr();
    r->bbc = ApiBBrCap{7, 16, 0x80, 0x80, 0};
    r->blli.flags = BLLI_L2;
    r->blli.l2 = 12;
    uint8_t me[20];
    own(me, MPS_SEL_MPS);
    atmInitAddrIe(to, &r->cdPty, 20);
    atmInitAddrIe(me, &r->cgPty, 20);
    r->qos.flags = 3;
    // lec is -1 because MPOA calls are found by the remote ATM address, through call_to(), and not
    // by LEC index.
    call c = {K_MPOA, -1, 0, 0, {}, 0, 0, 0};
    memcpy(c.remote, to, 20);
    calls[ref] = c;
    peer_api_send(A, m, API_CONREQ_MSG_SIZE, ATM_USER_MPOA);
}

call *call_on(uint32_t vci)
{
    // The parties of a point-to-multipoint call share the vci of the root, so the root is looked
    // for first. A party is returned only if no held root is left on that vci.
    for (auto &c : calls)
        if (c.second.vci == vci && c.second.held && !c.second.party)
            return &c.second;
    for (auto &c : calls)
        if (c.second.vci == vci && c.second.held)
            return &c.second;
    return nullptr;
}

/* the call to remote: one that may carry frames first */
call *call_to(int kind, const uint8_t *remote)
{
    // The result may be a call that can't carry frames yet, so callers check usable() or vci
    // before sending. A non-null result also tells them that no new call is needed.
    call *any = nullptr;
    for (auto &c : calls)
        if (c.second.kind == kind && memcmp(c.second.remote, remote, 20) == 0) {
            if (usable(c.second))
                return &c.second;
            if (!any)
                any = &c.second;
        }
    return any;
}

void forget(std::map<uint32_t, call>::iterator it)
{
    // The VCC use must be given back before the entry goes, because the entry is the only record
    // that it was taken.
    vcc_drop(it->second);
    calls.erase(it);
}

/* ---- LECs ---- */

int lec_by_atm(const uint8_t *a)
{
    for (int i = 0; i < MPS_LECS; i++)
        if (st.lec[i].used && memcmp(st.lec[i].atm, a, 20) == 0)
            return i;
    return -1;
}
int lec_by_mac(const uint8_t *m)
{
    for (int i = 0; i < MPS_LECS; i++)
        if (st.lec[i].used && memcmp(st.lec[i].mac, m, 6) == 0)
            return i;
    return -1;
}
// Returns 0 if the LEC has no control-direct VCC; tx() discards a frame sent to 0.
uint32_t ctl_direct_vci(int lec)
{
    for (auto &c : calls)
        if (c.second.kind == K_CTL_DIRECT && c.second.lec == lec && c.second.vci)
            return c.second.vci;
    return 0;
}

/* ---- LES ---- */

le_control_pkt_t *hdr(bytes &f) { return reinterpret_cast<le_control_pkt_t *>(f.data()); }
const le_control_pkt_t *hdr(const uint8_t *p) { return reinterpret_cast<const le_control_pkt_t *>(p); }

// Builds a response from the fixed header of the request, so the transaction id and addresses come
// back unchanged. TLVs of the request are cut off, and a short request is filled up with zeros.
bytes response(const uint8_t *req, size_t len, uint16_t status)
{
    bytes r(req, req + (len < LE_CTL_HDR ? len : LE_CTL_HDR));
    r.resize(LE_CTL_HDR);
    le_control_pkt_t *h = hdr(r);
    h->req_type = LE_RESPONSE;
    le_put16(&h->status, status);
    h->num_tlvs = 0; /* none unless added */
    return r;
}

// A TLV is a 4-byte type, a 1-byte length and the value: the 4-byte ELAN id adds 9 bytes. The
// resize may move the buffer, so header pointers taken from f earlier must not be used afterwards.
void add_tlv(bytes &f, uint32_t type, const uint8_t *v, uint8_t len)
{
    size_t at = f.size();
    f.resize(at + 5 + len);
    le_put32(&f[at], type);
    f[at + 4] = len;
    if (len)
        memcpy(&f[at + 5], v, len);
    hdr(f)->num_tlvs++;
}

bytes join_req[MPS_LECS]; /* the JOIN request each LEC waits to have answered */

// Reached from les_join(), from a confirmed root call and from an added party. The answer waits
// for the control-distribute leaf, since a joining client expects that VCC to be set up by the LES
// before the join ends.
void join_answer(int lec)
{
    mps_lec_t &l = st.lec[lec];
    uint32_t vci = ctl_direct_vci(lec);
    // joined makes the answer go out once however many of those paths fire; les_join() clears it
    // for a new request.
    if (l.joined || !vci || join_req[lec].size() < LE_CTL_HDR)
        return;
    bytes r = response(join_req[lec].data(), join_req[lec].size(), LE_ST_SUCCESS);
    le_control_pkt_t *h = hdr(r);
    le_put16(&h->lecid, static_cast<uint16_t>(l.lecid));
    le_put16(&h->flags, static_cast<uint16_t>(le_get16(&h->flags) | LE_FL_V2_REQUIRED));
    h->lan_type = LE_LAN_8023;
    h->max_frame_size = LE_FS_1516;
    // A client that names an ELAN gets its own name back; an empty name is filled in here.
    if (!h->elan_name_size) {
        h->elan_name_size = 5;
        memcpy(h->elan_name, "mpoa1", 5);
    }
    uint8_t id[4];
    le_put32(id, MPS_ELAN_ID);
    add_tlv(r, LE_TLV_ELAN_ID, id, 4);
    l.joined = 1;
    st.joins++;
    tx(vci, r);
}

void les_join(const uint8_t *p, size_t len, uint32_t vci)
{
    call *c = call_on(vci);
    if (!c || len < LE_CTL_HDR)
        return;
    const le_control_pkt_t *h = hdr(p);
    // A client that joins again from the same ATM address keeps its slot and its LECID.
    int lec = lec_by_atm(h->src_atm_addr);
    if (lec < 0) {
        for (int i = 0; i < MPS_LECS && lec < 0; i++)
            if (!st.lec[i].used)
                lec = i;
        if (lec < 0) {
            bytes r = response(p, len, LE_ST_NO_RESOURCES);
            tx(vci, r);
            return;
        }
        mps_lec_t &l = st.lec[lec];
        l = mps_lec_t{};
        l.used = 1;
        // LECIDs start at 1, so slot 0 is LECID 1.
        l.lecid = static_cast<uint32_t>(lec + 1);
        memcpy(l.atm, h->src_atm_addr, 20);
        memcpy(l.mac, h->sa.addr, 6);
        memcpy(l.mpc, h->src_atm_addr, 19); /* until its TLV names the MPC */
        l.mpc[19] = MPS_SEL_MPS;
    }
    // The control-direct call came in before the LEC was known. Without this link ctl_direct_vci()
    // would return 0 and the join would not be answered.
    c->lec = lec;
    st.lec[lec].joined = 0;
    // Kept because the answer may have to wait for signalling, long after the received frame is
    // gone.
    join_req[lec].assign(p, p + LE_CTL_HDR);
    call *d = nullptr;
    for (auto &k : calls)
        if (k.second.kind == K_CTL_DIST && k.second.lec == lec && k.second.held)
            d = &k.second;
    if (d) /* a leaf already: answer at once */
        join_answer(lec);
    else
        leaf(dist, K_CTL_DIST, lec);
}

/* the MPC TLV a client's request carries */
void learn_mpc(int lec, const uint8_t *p, size_t len)
{
    // The walk is bounded by both num_tlvs and the frame length: 5 bytes must remain for type and
    // length, and then n for the value. A TLV that runs past the end stops it, while what was
    // learned before stays.
    size_t off = LE_CTL_HDR;
    for (int i = 0; i < hdr(p)->num_tlvs && off + 5 <= len; i++) {
        size_t n = p[off + 4];
        if (off + 5 + n > len)
            return;
        if (le_get32(p + off) == LE_TLV_MPOA && n >= 22 &&
            (p[off + 5] == MPOA_DEV_MPC || p[off + 5] == MPOA_DEV_BOTH)) {
            memcpy(st.lec[lec].mpc, p + off + 5 + 2 + (p[off + 5] == MPOA_DEV_BOTH ? 20 : 0), 20);
            st.lec[lec].has_mpc = 1;
        }
        off += 5 + n;
    }
}

void les_arp(const uint8_t *p, size_t len, uint32_t vci)
{
    st.arps++;
    const le_control_pkt_t *h = hdr(p);
    int from = lec_by_atm(h->src_atm_addr);
    // Done before the target is looked at, so the client's MPC address is learned even from a
    // request that gets no reply.
    if (from >= 0)
        learn_mpc(from, p, len);
    // A request may have come through the BUS on multicast-send. A known client still gets its
    // answer on control-direct; an unknown one gets it where it asked.
    uint32_t back = from >= 0 ? ctl_direct_vci(from) : vci;
    const uint8_t *target = h->da.addr;
    bytes r = response(p, len, LE_ST_SUCCESS);
    // Broadcast resolves to the BUS, the router's MAC to the router selector, and a client's MAC
    // to the address from its JOIN.
    if (memcmp(target, le_broadcast, 6) == 0) {
        own(hdr(r)->targ_atm_addr, MPS_SEL_BUS);
    } else if (memcmp(target, rtr_mac(), 6) == 0) {
        own(hdr(r)->targ_atm_addr, MPS_SEL_RTR);
        // The TLV tells the client that an MPOA server sits behind this MAC. The value is device
        // type, MAC count and the 20-byte MPS address, 22 bytes, or 28 with the MAC; tlv_dev 0
        // leaves the TLV out.
        if (sc_.tlv_dev) {
            uint8_t v[2 + 20 + 6];
            v[0] = static_cast<uint8_t>(sc_.tlv_dev);
            v[1] = sc_.tlv_macs ? 1 : 0;
            own(v + 2, MPS_SEL_MPS);
            memcpy(v + 22, rtr_mac(), 6);
            add_tlv(r, LE_TLV_MPOA, v, static_cast<uint8_t>(sc_.tlv_macs ? 28 : 22));
            st.arp_mps++;
        }
    } else {
        int to = lec_by_mac(target);
        if (to < 0)
            return; /* nobody here has it */
        memcpy(hdr(r)->targ_atm_addr, st.lec[to].atm, 20);
    }
    tx(back, r);
}

void les_register(const uint8_t *p, size_t len, uint32_t vci)
{
    // The registration is acknowledged but not stored: lec_by_mac() keeps using the MAC from the
    // JOIN.
    bytes r = response(p, len, LE_ST_SUCCESS);
    tx(vci, r);
}

/* a control frame to the LES (control-direct) or through the BUS (multicast-send) */
void les_ctl(const uint8_t *p, size_t len, uint32_t vci, bool bus)
{
    // The length is tested first so that later reads of header fields stay inside the frame.
    if (len < LE_CTL_HDR || le_get16(p) != LE_MARKER)
        return;
    uint8_t rtr[20];
    own(rtr, MPS_SEL_RTR);
    const le_control_pkt_t *h = hdr(p);
    if (h->req_type == LE_REQUEST) {
        switch (h->req_opcode) {
        case LE_JOIN:
            les_join(p, len, vci);
            return;
        case LE_REGISTER:
            les_register(p, len, vci);
            return;
        case LE_ARP:
            les_arp(p, len, vci);
            return;
        case LE_FLUSH:
            st.flushes++;
            // A flush to any other address is passed on below to reach the client it names, whose
            // response comes back the same way.
            if (memcmp(h->targ_atm_addr, rtr, 20) == 0) { /* the router answers for itself */
                int from = lec_by_atm(h->src_atm_addr);
                bytes r = response(p, len, LE_ST_SUCCESS);
                tx(from >= 0 ? ctl_direct_vci(from) : vci, r);
                return;
            }
            break;
        default:
            break;
        }
    }
    /* responses of one LEC to another's request, and requests to pass on */
    bytes f(p, p + len);
    // The frame goes to all leaves of the distribution VCC, the sender included. It is dropped
    // while that VCC isn't up.
    if (bus && mfwd.vci) {
        tx(mfwd.vci, f);
    } else if (!bus && dist.vci) {
        tx(dist.vci, f);
    }
}

/* ---- BUS and router ---- */

void route_frame(const uint8_t *p, size_t len)
{
    /* LECID, 14-byte header, IPv4 */
    if (len < 2 + 14 + 20 || le_get16(p + 14) != 0x0800 || (p[16] >> 4) != 4) {
        st.route_miss++;
        return;
    }
    const uint8_t *ip = p + 16;
    // The loop runs on to the end, so the last matching route wins and a later MPS_OP_ROUTE for
    // the same IP replaces an earlier one.
    const route *r = nullptr;
    for (const route &x : routes)
        if (memcmp(x.ip, ip + 16, 4) == 0)
            r = &x;
    // A TTL of 1 would become 0 here, so such a packet is counted as a miss and not forwarded.
    if (!r || ip[8] <= 1) {
        st.route_miss++;
        return;
    }
    bytes f(p, p + len);
    // The frame now comes from the router, so the sender's LECID and both MAC addresses are
    // replaced.
    le_put16(&f[0], MPS_RTR_LECID);
    memcpy(&f[2], r->mac, 6);
    memcpy(&f[8], rtr_mac(), 6);
    uint8_t *q = &f[16];
    q[8]--;
    // Lowering the TTL by 1 takes 0x0100 from its word, so the checksum grows by 0x0100 with the
    // carry added back in. From 0xffab: 0x100ab, then 0x00ab + 1 = 0x00ac.
    uint32_t sum = static_cast<uint32_t>(mpc_get16(q + 10)) + 0x0100; /* TTL is the high byte of its word */
    sum = (sum & 0xffff) + (sum >> 16);
    mpc_put16(q + 10, sum);
    int lec = lec_by_mac(r->mac);
    call *dd = lec >= 0 ? call_to(K_DATA, st.lec[lec].atm) : nullptr;
    st.routed++;
    if (dd && usable(*dd)) {
        tx(dd->vci, f);
        return;
    }
    // A call is placed only when there is none at all. While one is in progress or freshly
    // accepted, dd is set and frames are just flooded.
    if (lec >= 0 && !dd)
        lane_call(K_DATA, lec, st.lec[lec].atm, MPS_SEL_RTR, LANE_PID_DATA_8023, false);
    tx(mfwd.vci, f); /* flooded until the data-direct call is up */
}

// The kind of call on the VCC decides what a frame means. Frames on a VCC without a held call are
// ignored.
void lane_rx(uint32_t vci, const bytes &f)
{
    call *c = call_on(vci);
    if (!c || f.size() < 2)
        return;
    const uint8_t *p = f.data();
    size_t len = f.size();
    switch (c->kind) {
    case K_CTL_DIRECT:
        les_ctl(p, len, vci, false);
        break;
    case K_MSEND:
        // Control frames begin with the marker where data frames carry a LECID. Data for the
        // router's MAC is routed and not flooded; everything else, broadcasts too, goes to all
        // leaves.
        if (le_get16(p) == LE_MARKER) {
            les_ctl(p, len, vci, true);
        } else if (len >= 8 && memcmp(p + 2, rtr_mac(), 6) == 0) {
            route_frame(p, len);
        } else {
            st.bus_fwd++;
            tx(mfwd.vci, f);
        }
        break;
    case K_DATA:
        if (le_get16(p) != LE_MARKER && len >= 8 && memcmp(p + 2, rtr_mac(), 6) == 0)
            route_frame(p, len);
        break;
    default:
        break;
    }
}

/* ---- MPS ---- */

void fixed(uint8_t *b, uint8_t type, size_t pktsz, size_t extoff) { mpoa_fixed(b, 0x0800, type, pktsz, extoff); }

// pkt is taken by value because the checksum is written into it. It covers the packet without the
// LLC header, so it must be set before the two are joined.
void mpoa_send(const uint8_t *mpc, bytes pkt)
{
    mpoa_set_cksum(pkt.data(), pkt.size());
    bytes f(mpoa_llc_ctl, mpoa_llc_ctl + MPOA_LLC_LEN);
    f.insert(f.end(), pkt.begin(), pkt.end());
    call *c = call_to(K_MPOA, mpc);
    if (c && c->vci && usable(*c)) {
        tx(c->vci, f);
        return;
    }
    // Several packets can wait for one call, as only the first finds no call and places one. They
    // are sent by confirmed() for a call we placed, and by poll() for one we accepted.
    held_mpoa.emplace(bytes(mpc, mpc + 20), f);
    if (!c)
        mpoa_call(mpc);
}

void send_held(const uint8_t *mpc, uint32_t vci)
{
    // Packets for the same MPC come out of the multimap in the order they were put in.
    auto r = held_mpoa.equal_range(bytes(mpc, mpc + 20));
    for (auto it = r.first; it != r.second; ++it)
        tx(vci, it->second);
    held_mpoa.erase(r.first, r.second);
}

/* the reply to a resolution request: code, or 0 with the egress client, MTU and tag */
void res_reply(const uint8_t *ingress, const uint8_t *dst, uint32_t req_id, uint8_t code, const uint8_t *egress,
               uint16_t mtu, uint32_t tag, bool with_tag)
{
    // The CIE begins after 20 bytes of fixed part, 8 of common part, 20 of ingress address and 4
    // of destination IP, with no source IP. The extensions start at 84, and the packet is 96 bytes
    // with a tag or 88 without.
    size_t cie = 52, ext = cie + 12 + 20;
    bytes b(ext + (with_tag ? 8 : 0) + 4, 0);
    fixed(b.data(), MPOA_RES_REPLY, b.size(), ext);
    b[21] = 4;
    mpc_put32(&b[24], req_id);
    memcpy(&b[28], ingress, 20);
    memcpy(&b[48], dst, 4);
    b[cie] = code;
    b[cie + 1] = 32;
    mpc_put16(&b[cie + 4], mtu);
    mpc_put16(&b[cie + 6], sc_.holding);
    b[cie + 8] = 20;
    // In a refusal egress is null: the address length still says 20, and the address bytes stay
    // zero.
    if (egress)
        memcpy(&b[cie + 12], egress, 20);
    size_t o = ext;
    if (with_tag) {
        mpc_put16(&b[o], MPOA_EXT_TAG);
        mpc_put16(&b[o + 2], 4);
        memcpy(&b[o + 4], &tag, 4); /* as the egress client gave it */
        o += 8;
    }
    mpc_put16(&b[o], NHRP_EXT_END);
    st.replies++;
    st.reply_code = code;
    mpoa_send(ingress, b);
}

void imposition(int egress, const uint8_t *ingress, const uint8_t *dst, uint32_t req_id)
{
    /* fixed, common (spl 4, dpl 4), ingress NBMA, source and destination IP, CIE, then 0x9000, tag, end */
    size_t cie = 56, ext = cie + 12, dll = 9 + 14;
    // With cie 56, ext 68 and dll 23 this is 68 + 4 + 23 + 4 + 4 = 103 bytes. The source IP at
    // offset 48 is left zero.
    bytes b(ext + 4 + dll + 4 + 4, 0);
    fixed(b.data(), MPOA_CIMP_REQ, b.size(), ext);
    b[20] = 4;
    b[21] = 4;
    uint32_t id = imp_seq++;
    mpc_put32(&b[24], id);
    memcpy(&b[28], ingress, 20);
    memcpy(&b[52], dst, 4);
    b[cie + 1] = 32;
    mpc_put16(&b[cie + 6], 1200);
    size_t o = ext;
    mpc_put16(&b[o], MPOA_EXT_DLL);
    mpc_put16(&b[o + 2], static_cast<uint32_t>(dll));
    // The DLL extension holds the cache id, the ELAN id, a header length of 14 and the Ethernet
    // header the egress client is to put back: its LEC's MAC, the router's MAC and the IPv4 type.
    mpc_put32(&b[o + 4], cache_seq++);
    mpc_put32(&b[o + 8], MPS_ELAN_ID);
    b[o + 12] = 14;
    memcpy(&b[o + 13], st.lec[egress].mac, 6);
    memcpy(&b[o + 19], rtr_mac(), 6);
    mpc_put16(&b[o + 25], 0x0800);
    o += 4 + dll;
    // The tag extension is sent with length 0, which invites the client to fill in a tag;
    // imp_reply() looks for it in the answer.
    mpc_put16(&b[o], MPOA_EXT_TAG);
    o += 4;
    mpc_put16(&b[o], NHRP_EXT_END);
    pending_res r = {id, {}, {}, req_id};
    memcpy(r.ingress, ingress, 20);
    memcpy(r.dst, dst, 4);
    // Keeps what the resolution reply will need, because that reply can be built only after the
    // egress client has answered.
    pend.push_back(r);
    st.imp_sent++;
    mpoa_send(st.lec[egress].mpc, b);
}

void res_req(const uint8_t *p, size_t len)
{
    st.res_reqs++;
    // The source IP may be missing or 4 bytes long, so its length moves the destination: with 4 it
    // lies 24 bytes after NHRP_SRC_NBMA.
    size_t dst_off = NHRP_SRC_NBMA + 20 + p[20];
    if (p[18] != 20 || p[21] != 4 || dst_off + 4 > len)
        return;
    const uint8_t *ingress = p + NHRP_SRC_NBMA, *dst = p + dst_off;
    uint32_t req_id = mpc_get32(p + 24);
    // Counted before the mode is looked at, so a test can see who asked even when the server is
    // set to stay silent.
    for (int i = 0; i < MPS_LECS; i++)
        if (st.lec[i].used && memcmp(st.lec[i].mpc, ingress, 20) == 0)
            st.res_by[i]++;
    if (sc_.res_mode == MPS_RES_SILENT)
        return;
    const route *r = nullptr;
    for (const route &x : routes)
        if (memcmp(x.ip, dst, 4) == 0)
            r = &x;
    int egress = r ? lec_by_mac(r->mac) : -1;
    // A missing route, or one to a MAC that no LEC has, gives 129 whatever the script says;
    // nak_code applies to destinations that could be resolved.
    if (sc_.res_mode == MPS_RES_NAK || egress < 0) {
        res_reply(ingress, dst, req_id, static_cast<uint8_t>(egress < 0 ? 129 : sc_.nak_code), nullptr, 0, 0, false);
        return;
    }
    imposition(egress, ingress, dst, req_id);
}

void imp_reply(const uint8_t *p, size_t len)
{
    int cie = mpoa_cie_off(p, len);
    if (cie < 0 || static_cast<size_t>(cie) + 12 > len)
        return;
    uint32_t id = mpc_get32(p + 24);
    for (auto it = pend.begin(); it != pend.end(); ++it) {
        if (it->imp_id != id)
            continue;
        // Copied because the erase destroys the entry that it points to. A reply with an id not in
        // the list falls through the loop and does nothing.
        pending_res r = *it;
        pend.erase(it);
        const uint8_t *ci = p + cie;
        st.imp_code = ci[0];
        // A refusal by the egress client is passed to the ingress with its own code. A success
        // without a full 20-byte shortcut address becomes 129, since the ingress could not call
        // it.
        if (ci[0] || ci[8] != 20 || static_cast<size_t>(cie) + 32 > len) {
            res_reply(r.ingress, r.dst, r.req_id, ci[0] ? ci[0] : 129, nullptr, 0, 0, false);
            return;
        }
        st.imp_ok++;
        uint16_t mtu = mpc_get16(ci + 4);
        st.imp_mtu = mtu;
        int t = mpoa_find_ext(p, len, MPOA_EXT_TAG);
        uint32_t tag = 0;
        // A tag counts only with a 4-byte value; an empty tag extension means the client gave
        // none.
        bool tagged = t >= 0 && mpc_get16(p + t + 2) == 4;
        if (tagged)
            memcpy(&tag, p + t + 4, 4);
        st.tag = tag;
        // Normally the ingress gets the MTU of the egress client, but a script may put its own
        // value in the way. st.imp_mtu keeps the client's.
        uint16_t out = sc_.mtu == MPS_MTU_EGRESS ? mtu : static_cast<uint16_t>(sc_.mtu);
        res_reply(r.ingress, r.dst, r.req_id, 0, ci + 12, out, tag, tagged && !sc_.no_tag);
        return;
    }
}

void purge_req_rx(const uint8_t *p, size_t len, uint32_t vci)
{
    st.purges_rx++;
    // The N flag asks for no reply. Otherwise the request is turned around as it is, with a new
    // type and checksum, on the VCC it came from.
    if (mpc_get16(p + 22) & NHRP_FLAG_N)
        return;
    bytes r(p, p + len);
    r[17] = NHRP_PURGE_REPLY;
    mpoa_set_cksum(r.data(), r.size());
    bytes f(mpoa_llc_ctl, mpoa_llc_ctl + MPOA_LLC_LEN);
    f.insert(f.end(), r.begin(), r.end());
    tx(vci, f);
}

/* every extension inside the packet, ending with the end marker when there are any */
bool ext_ok(const uint8_t *p, size_t len)
{
    // An offset equal to the length also counts as no extensions. With offset 84 in 96 bytes, a
    // 4-byte tag leads to 92, where the end marker just fits; running out of bytes before a marker
    // fails.
    size_t off = mpc_get16(p + 14);
    if (!off || off == len) /* none */
        return true;
    if (off < 20 || off > len)
        return false;
    while (off + 4 <= len) {
        size_t n = mpc_get16(p + off + 2);
        if (off + 4 + n > len)
            return false;
        if (mpc_get16(p + off) == NHRP_EXT_END)
            return true;
        off += 4 + n;
    }
    return false;
}

// The checks run from length to checksum to extensions, and a bad packet counts in the first that
// fails. The handlers rely on them, and rx_type counts just packets that passed all three.
void mpoa_rx(uint32_t vci, const bytes &f)
{
    if (f.size() < MPOA_LLC_LEN + 20 || memcmp(f.data(), mpoa_llc_ctl, MPOA_LLC_LEN) != 0) {
        st.bad_len++;
        return;
    }
    const uint8_t *p = f.data() + MPOA_LLC_LEN;
    size_t len = f.size() - MPOA_LLC_LEN;
    // The length in the packet must match the frame exactly. The minimum of 28 covers the fixed
    // and common parts, which the handlers read without further tests.
    if (mpc_get16(p + 10) != len || len < 28) {
        st.bad_len++;
        return;
    }
    if (mpoa_cksum(p, len) != 0) {
        st.bad_cksum++;
        return;
    }
    if (!ext_ok(p, len)) {
        st.bad_ext++;
        return;
    }
    st.rx_type[p[17]]++;
    switch (p[17]) {
    case MPOA_RES_REQ:
        res_req(p, len);
        break;
    case MPOA_CIMP_REPLY:
        imp_reply(p, len);
        break;
    case NHRP_PURGE_REQ:
        purge_req_rx(p, len, vci);
        break;
    case NHRP_PURGE_REPLY:
        st.purge_replies_rx++;
        break;
    default:
        break;
    }
}

/* ---- scripted sends ---- */

void keep_alives()
{
    uint8_t me[20];
    own(me, MPS_SEL_MPS);
    // Changed once per round, so all clients get the same number: 101 first, then rising. With
    // ka_lower set it falls instead, from 101 to 100.
    ka_seq = sc_.ka_lower ? ka_seq - 1 : ka_seq + 1;
    for (auto &c : calls) {
        if (c.second.kind != K_MPOA || !c.second.vci)
            continue;
        // 48 bytes up to the extensions, then 4 + 2 for the keep-alive lifetime and 4 for the end
        // marker make 58.
        bytes b(58, 0);
        fixed(b.data(), MPOA_KEEPALIVE, b.size(), 48);
        mpc_put32(&b[24], ka_seq);
        memcpy(&b[28], me, 20);
        mpc_put16(&b[48], MPOA_EXT_KA);
        mpc_put16(&b[50], 2);
        mpc_put16(&b[52], sc_.ka_life);
        mpc_put16(&b[54], NHRP_EXT_END);
        mpoa_set_cksum(b.data(), b.size());
        bytes f(mpoa_llc_ctl, mpoa_llc_ctl + MPOA_LLC_LEN);
        f.insert(f.end(), b.begin(), b.end());
        tx(c.second.vci, f);
        st.ka_sent++;
    }
    st.ka_seq = ka_seq;
}

int lec_of_cmd(const mps_cmd_t &c) { return lec_by_mac(c.mac); }

void run_cmd(const mps_cmd_t &c)
{
    uint8_t me[20];
    own(me, MPS_SEL_MPS);
    // Is -1 for a MAC that no joined LEC has. The operations that need a client test it and then
    // do nothing, though the command is still reported as done.
    int lec = lec_of_cmd(c);
    switch (c.op) {
    case MPS_OP_ROUTE: {
        route r;
        memcpy(r.ip, c.ip, 4);
        memcpy(r.mac, c.mac, 6);
        routes.push_back(r);
        break;
    }
    case MPS_OP_NARP: {
        // The frame goes to all clients over control-distribute, so nothing is sent or counted
        // before the first client has that VCC.
        if (!dist.vci)
            break;
        bytes f(LE_CTL_HDR, 0);
        le_control_pkt_t *h = hdr(f);
        le_put16(&h->marker, LE_MARKER);
        h->protocol = LE_PROTOCOL;
        h->version = LE_VERSION;
        h->req_opcode = LE_NARP;
        le_put16(&h->lecid, MPS_RTR_LECID);
        le_put16(&h->da.tag, LE_LD_MAC);
        memcpy(h->da.addr, rtr_mac(), 6);
        own(h->src_atm_addr, MPS_SEL_RTR);
        tx(dist.vci, f);
        st.narps++;
        break;
    }
    case MPS_OP_PURGE: {
        if (lec < 0)
            break;
        uint8_t b[MPOA_PURGE_LEN_NOSRC];
        size_t n = mpoa_build_purge_req(b, me, c.ip, nullptr, 32);
        // mode 0 clears the flags, NHRP_FLAG_N among them, and so asks the client for a purge
        // reply. Any other mode leaves the flags as they were built.
        if (!c.mode)
            mpc_put16(b + 22, 0);
        mpoa_send(st.lec[lec].mpc, bytes(b, b + n));
        break;
    }
    case MPS_OP_TRIGGER: {
        if (lec < 0)
            break;
        // 28 bytes of fixed and common part, 20 of MPS address and 4 of destination IP put the end
        // marker at 52.
        bytes b(56, 0);
        fixed(b.data(), MPOA_TRIGGER, b.size(), 52);
        b[21] = 4;
        memcpy(&b[28], me, 20);
        memcpy(&b[48], c.ip, 4);
        mpc_put16(&b[52], NHRP_EXT_END);
        mpoa_send(st.lec[lec].mpc, b);
        break;
    }
    case MPS_OP_TAGGED: {
        // Goes straight to an existing MPOA VCC and places no call, unlike mpoa_send().
        call *k = lec >= 0 ? call_to(K_MPOA, st.lec[lec].mpc) : nullptr;
        if (!k || !k->vci)
            break;
        bytes f(mpoa_llc_tag, mpoa_llc_tag + MPOA_LLC_LEN);
        // The tag is followed by 28 bytes of IPv4 packet, all zero but for version and header
        // length 0x45 and TTL 64.
        f.resize(MPOA_LLC_LEN + 4 + 28, 0);
        memcpy(&f[MPOA_LLC_LEN], &c.value, 4);
        f[MPOA_LLC_LEN + 4] = 0x45;
        f[MPOA_LLC_LEN + 4 + 8] = 64;
        tx(k->vci, f);
        break;
    }
    case MPS_OP_RESET:
        // Restarts both logs from slot 0; the old records stay until they are overwritten.
        st.nev = st.nframe = 0;
        break;
    case MPS_OP_KA:
        keep_alives();
        break;
    }
}

// Runs once per tick and does the work that no indication starts. Queued frames go first, so what
// a command sends comes after them.
void poll(void *)
{
    tx_drain();
    // An accepted call gets no confirm here, so this is where packets held for it leave, once its
    // waiting ticks are over.
    for (auto &k : calls)
        if (k.second.kind == K_MPOA && k.second.since && usable(k.second) &&
            held_mpoa.count(bytes(k.second.remote, k.second.remote + 20)))
            send_held(k.second.remote, k.second.vci);
    if (mpspeer_cmd.seq != st.done) {
        run_cmd(mpspeer_cmd);
        // Set after the command has run: the test waits for this number and may then rely on the
        // effects.
        st.done = mpspeer_cmd.seq;
    }
    uint32_t now = static_cast<uint32_t>(lbolt / hz);
    // An interval of 0 turns periodic keep-alives off; MPS_OP_KA still sends a round. The interval
    // is in seconds.
    if (sc_.ka_interval && now - ka_last >= sc_.ka_interval) {
        ka_last = now;
        keep_alives();
    }
    // A timeout fires once, so it must be set again on each pass.
    timeout(poll, nullptr, 1);
}

/* ---- indications ---- */

void confirmed(uint32_t ref, call &c, uint32_t conn, uint32_t vci)
{
    c.conn = conn;
    c.vci = vci;
    vcc_hold(c, c.kind == K_MPOA ? VT_MPOA : static_cast<uint8_t>(VT_LANE | c.kind), VCC_ORIG_MODULE);
    p2mp *p = c.kind == K_CTL_DIST ? &dist : c.kind == K_MFWD ? &mfwd : nullptr;
    if (p && p->ref == ref) {
        // The root's conn and vci must be set before the waiting LECs are passed to leaf().
        // Otherwise leaf() would see an unconfirmed root and put them back in the queue.
        p->conn = conn;
        p->vci = vci;
        std::vector<int> w;
        w.swap(p->waiting);
        for (int l : w)
            leaf(*p, c.kind, l);
    }
    // The first LEC is the called party of the root call and gets no API_ADD_RSP, so its join is
    // answered here.
    if (c.kind == K_CTL_DIST && c.lec >= 0)
        join_answer(c.lec);
    if (c.kind == K_MPOA)
        send_held(c.remote, vci);
}

void incoming(const ApiMsg &m, int owner)
{
    const ApiConReq &q = m.u.conReq;
    uint32_t vci = q.conId.vci;
    uint32_t ref = LP_IN_REF | m.spId;
    log_ev(m, ref, vci, 0);
    // The called selector says which of our roles is wanted. A length outside 1 to 20 gives 0 and
    // no address byte is read.
    uint8_t sel = q.cdPty.len >= 1 && q.cdPty.len <= 20 ? q.cdPty.addr[q.cdPty.len - 1] : 0;
    int kind = 0;
    // Selector, owner and protocol id must all agree. An MPOA call must also have bit 0 of flagsA
    // set in its traffic descriptor, as mpoa_call() does.
    if (owner == ATM_USER_MPOA && sel == MPS_SEL_MPS && (q.trfc.flagsA & 1))
        kind = K_MPOA;
    else if (owner == ATM_USER_LANE && sel == MPS_SEL_LES && q.blli.pid == LANE_PID_CONTROL)
        kind = K_CTL_DIRECT;
    else if (owner == ATM_USER_LANE && sel == MPS_SEL_BUS && q.blli.pid == LANE_PID_MCAST_8023)
        kind = K_MSEND;
    else if (owner == ATM_USER_LANE && sel == MPS_SEL_RTR && q.blli.pid == LANE_PID_DATA_8023)
        kind = K_DATA;
    if (!kind) {
        peer_release(A, 0, m.spId, 27, owner);
        return;
    }
    // The | 1 keeps since from being 0 when lbolt is, because 0 means a call we placed. The lec is
    // still -1 for a client's first control-direct call; les_join() fills it in.
    call c = {kind, lec_by_atm(q.cgPty.addr), m.spId, vci, {}, 0, 0, static_cast<long>(lbolt) | 1};
    memcpy(c.remote, q.cgPty.addr, 20);
    calls[ref] = c;
    // The VCC is set up before the call is accepted, so that it is ready for the caller's first
    // frames.
    vcc_hold(calls[ref], kind == K_MPOA ? VT_MPOA : static_cast<uint8_t>(VT_LANE | kind), VCC_ORIG_INCOMING);
    peer_accept(A, m, ref, owner);
    // A client that opens multicast-send becomes a leaf of multicast-forward in return. This needs
    // the LEC known by its address, so it must have sent its JOIN first.
    if (kind == K_MSEND && c.lec >= 0)
        leaf(mfwd, K_MFWD, c.lec);
}

void indication(mblk_t *mp, int owner)
{
    ApiMsg m = peer_api_take(mp);
    switch (m.cmd) {
    case API_CON_IND:
        incoming(m, owner);
        break;
    case API_CON_CFM: {
        auto it = calls.find(m.suId);
        log_ev(m, m.suId, m.u.conCfm.conId.vci, 0);
        // A confirm for a call already forgotten is logged and otherwise ignored.
        if (it != calls.end())
            confirmed(m.suId, it->second, m.spId, m.u.conCfm.conId.vci);
        break;
    }
    case API_ADD_RSP: {
        auto it = calls.find(m.suId);
        log_ev(m, m.suId, 0, 0);
        if (it != calls.end()) {
            // Each party takes its own use of the shared VCC, so dropping one leaves the VCC to
            // the others.
            vcc_hold(it->second, static_cast<uint8_t>(VT_LANE | it->second.kind), VCC_ORIG_MODULE);
            if (it->second.kind == K_CTL_DIST && it->second.lec >= 0)
                join_answer(it->second.lec);
        }
        break;
    }
    case API_REL_IND: {
        log_ev(m, m.suId, m.u.rel.conId.vci, m.u.rel.cause.value);
        // Clearing the root makes the next leaf() place a new root call; LECs still waiting on the
        // old one are forgotten.
        for (p2mp *p : {&dist, &mfwd})
            if (p->ref && (p->ref == m.suId || (m.spId && p->conn == m.spId)))
                *p = p2mp{};
        // Parties share the root's conn and go with it. The test of spId is needed because
        // unconfirmed calls have conn 0 and would all match a release without an id. The iterator
        // moves on before its entry is erased.
        for (auto i = calls.begin(); i != calls.end();)
            if (i->first == m.suId || (m.spId && i->second.conn == m.spId))
                forget(i++);
            else
                ++i;
        break;
    }
    // Ends one leaf only; the root and its other parties stay up.
    case API_DRP_PTY: {
        log_ev(m, m.suId, 0, m.u.drpPty.cause.value);
        auto it = calls.find(m.suId);
        if (it != calls.end())
            forget(it);
        break;
    }
    default:
        log_ev(m, m.suId, m.vci, 0);
    }
}

/* a received frame copied out of its message; the adapter lock is released */
bytes take(int adapter, mblk_t *mp)
{
    // The copy is made under the lock. The lock must be released before the frame is handled,
    // because the handlers may call tx_now(), which takes the same lock.
    bytes f;
    f.reserve(msgdsize(mp));
    for (mblk_t *b = mp; b; b = b->b_cont)
        f.insert(f.end(), b->b_rptr, b->b_wptr);
    mutex_exit(&lanmux_softc[adapter].lock);
    freemsg(mp);
    return f;
}

} // namespace

/* The bridge hands this peer every LAN Emulation call and every MPOA call. */
extern "C" void lane_uni_indication(mblk_t *mp) { indication(mp, ATM_USER_LANE); }
void mpc_uni_indication(mblk_t *mp) { indication(mp, ATM_USER_MPOA); }

/* Frames on the LANE VCCs; entered with the adapter lock held. */
extern "C" void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci)
{
    // Logged before take(), which frees the message. Frames of other adapters are logged and freed
    // too, but not handled.
    peer_log_frame(&st.frame[st.nframe++ % LP_FRAMES], adapter, vci, mp);
    bytes f = take(adapter, mp);
    if (adapter == A)
        lane_rx(vci, f);
}

/* Frames on the MPOA VCCs; entered with the adapter lock held. */
void mpc_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    // Read while the lock is still held; after take() the VCC entry may no longer be used.
    uint32_t vci = vcc->vci;
    peer_log_frame(&st.frame[st.nframe++ % LP_FRAMES], adapter, vci, mp);
    bytes f = take(adapter, mp);
    if (adapter == A)
        mpoa_rx(vci, f);
}

int main(int argc, char **argv)
{
    peer_host h;
    int e = peer_parse(&h, "mps_peer", 4095, argc, argv, nullptr, nullptr, nullptr,
                       "usage: mps_peer [-r root] [-n count] [-m mac[,mac...]] [-s switch-socket] "
                       "[-p port[,port...]] [-N name]\n");
    if (e == 0)
        e = peer_start(&h);
    if (e != 0)
        return e;
    // The script is filled in before its symbol is registered, so a test changes single words of a
    // complete set of defaults. These answer resolutions and pass on the egress client's MTU.
    mpspeer_state.script = mps_script_t{MPS_RES_ANSWER, 129, 0, MPS_MTU_EGRESS, 1200, 10, 35, 0, MPOA_DEV_MPS, 1};
    ksym_register("mpspeer_cmd", &mpspeer_cmd, sizeof(mpspeer_cmd));
    ksym_register("mpspeer_state", &mpspeer_state, sizeof(mpspeer_state));
    // Starts the poll chain, which from then on renews itself and runs commands from within
    // peer_run().
    timeout(poll, nullptr, 1);
    return peer_run(&h);
}
