/*
 * The network side of the UNI on every port: one q93b network-role link per
 * port over its signalling channel, call routing by called address, VCI
 * assignment, relay between the calling and called ports (point-to-point and
 * point-to-multipoint), the data cross-connects of every call, SETUP faults
 * and RESTART on command. Event-loop thread only.
 */
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "q93b.h"
#include "sw_core.h"
#include "sw_sig.h"

#define SW_UNI_VCI_MIN        32 /* the hosts' range of switched VCIs */
#define SW_UNI_VCI_MAX        1023
#define SW_UNI_ADDRS_MAX      64 /* registered addresses per port */
#define SW_UNI_PARTIES_MAX    1024 /* parties of one point-to-multipoint call: a LES's 1023 clients */
#define SW_UNI_PREFIX_LEN     13
#define SW_UNI_ESI_LEN        6
#define SW_UNI_CAUSE_NO_ROUTE 3

int sw_no_calls;

namespace
{

/* How far a root endpoint (party) of a point-to-multipoint call has come on its leaf. */
enum sw_uni_pty_st : uint8_t {
    PTY_SETUP,  /* it is the party of the leaf call's SETUP */
    PTY_QUEUED, /* waits for its leaf call to connect before its ADD PARTY goes out */
    PTY_ADDING, /* ADD PARTY sent on the leaf call */
    PTY_ACTIVE,
};

struct sw_uni_call;

/* One side of a call on one port: the root (calling) side or a called (leaf) side. */
struct sw_uni_leg {
    sw_uni_call *call = nullptr;
    int port = -1;
    uint32_t id = 0;  /* the call's id on the port's link; 0 once the link has freed it */
    uint16_t vci = 0; /* 0: none assigned */
    bool root = false;
    bool active = false;  /* connected: its VCI carries data */
    bool alerted = false; /* root: ALERTING passed on */
    uint16_t next_ep = 0; /* leaf: endpoint references allocated on this side */
};

struct sw_uni_pty {
    sw_uni_leg *leaf = nullptr;
    uint16_t leaf_ep = 0;
    uint8_t st = PTY_SETUP;
    std::shared_ptr<AmEvnt> add; /* PTY_QUEUED: the root's ADD PARTY */
};

struct sw_uni_call {
    uint32_t num = 0;
    bool p2mp = false;
    uint8_t traffic = SWC_TRAFFIC_RAW;
    AmEvnt setup{}; /* the root's SETUP, for the leaves added later */
    sw_uni_leg *root = nullptr;
    std::vector<sw_uni_leg *> leaves;
    std::map<uint16_t, sw_uni_pty> parties; /* point-to-multipoint: by the root's endpoint reference */
};

struct sw_uni_port {
    int index = 0;
    AmLink *link = nullptr;
    std::unordered_map<uint32_t, sw_uni_leg *> legs; /* by the link's call id */
    uint16_t vci_next = SW_UNI_VCI_MIN;
    uint8_t prefix[SW_UNI_PREFIX_LEN] = {};
    std::vector<std::array<uint8_t, SWC_ADDR_LEN>> addrs;
    uint8_t mode = SWC_UNI_NORMAL, cause = 0;
    uint32_t count = 0;
};

std::vector<sw_uni_port> uni_ports;
std::map<uint32_t, sw_uni_call *> uni_calls;
uint32_t uni_next_num = 1;

void uni_rx(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len, void *cookie);
void uni_tick(uint64_t now_ms);
/* Port events come through the signalling channel's link callback. */
const sw_module uni_mod = {"uni", uni_rx, nullptr, uni_tick};

sw_uni_port *uni_port(int port) { return port >= 0 && port < (int)uni_ports.size() ? &uni_ports[port] : nullptr; }

AmCause mk_cause(uint8_t value)
{
    AmCause c{};
    amSetCause(&c, value);
    return c;
}

/* ---- VCIs and legs ---- */

/* Takes a VCI of the port's range for leg (want, when free, else the next free one); 0: none left. */
uint16_t uni_vci_take(sw_uni_leg *leg, uint16_t want)
{
    sw_uni_port *up = uni_port(leg->port);
    const uint8_t traffic = leg->call->traffic;
    if (want >= SW_UNI_VCI_MIN && want <= SW_UNI_VCI_MAX && sw_claim_vc(&uni_mod, leg->port, want, traffic, leg) == 0)
        return leg->vci = want;
    for (int n = 0; n <= SW_UNI_VCI_MAX - SW_UNI_VCI_MIN; ++n) {
        uint16_t v = up->vci_next;
        up->vci_next = v == SW_UNI_VCI_MAX ? SW_UNI_VCI_MIN : (uint16_t)(v + 1);
        if (sw_claim_vc(&uni_mod, leg->port, v, traffic, leg) == 0)
            return leg->vci = v;
    }
    return 0;
}

sw_uni_leg *uni_leg_new(sw_uni_call *call, int port, bool root)
{
    sw_uni_leg *l = new sw_uni_leg;
    l->call = call;
    l->port = port;
    l->root = root;
    if (root)
        call->root = l;
    else
        call->leaves.push_back(l);
    return l;
}

void uni_leg_bind(sw_uni_leg *l, uint32_t id)
{
    l->id = id;
    uni_port(l->port)->legs[id] = l;
}

/* The link has freed (or will never know) the leg's call. */
void uni_leg_unbind(sw_uni_leg *l)
{
    if (l->id)
        uni_port(l->port)->legs.erase(l->id);
    l->id = 0;
}

void uni_leg_free(sw_uni_leg *l)
{
    uni_leg_unbind(l);
    if (l->vci)
        sw_release_vc(&uni_mod, l->port, l->vci);
    sw_uni_call *c = l->call;
    if (c->root == l)
        c->root = nullptr;
    for (auto it = c->leaves.begin(); it != c->leaves.end(); ++it)
        if (*it == l) {
            c->leaves.erase(it);
            break;
        }
    delete l;
}

/* Releases the leg's call on its port with cause (if the link still has it) and frees the leg. */
void uni_leg_release(sw_uni_leg *l, const AmCause &cause)
{
    if (l->id) {
        AmEvnt rel;
        amInitEvnt(&rel, AM_RELEASE);
        rel.cause[0] = cause;
        AmLink *link = uni_port(l->port)->link;
        uint32_t id = l->id;
        uni_leg_unbind(l);
        amRelReq(link, id, &rel);
    }
    uni_leg_free(l);
}

sw_uni_call *uni_call_new(void)
{
    sw_uni_call *c = new sw_uni_call;
    c->num = uni_next_num++;
    uni_calls[c->num] = c;
    return c;
}

/* Clears every leg still there with cause, then the call. */
void uni_call_clear(sw_uni_call *c, const AmCause &cause)
{
    while (!c->leaves.empty())
        uni_leg_release(c->leaves.back(), cause);
    if (c->root)
        uni_leg_release(c->root, cause);
    sw_log("call %u cleared (cause %u)", c->num, cause.value);
    uni_calls.erase(c->num);
    delete c;
}

/* ---- routing ---- */

/* The port a called address reaches: 0 with *port, or the cause of the refusal. */
uint8_t uni_route(const AmPtyNmb &cd, int *port)
{
    if (!cd.pres || cd.len != SWC_ADDR_LEN)
        return SW_UNI_CAUSE_NO_ROUTE;
    int found = -1;
    for (sw_uni_port &up : uni_ports) {
        for (auto &a : up.addrs)
            if (memcmp(a.data(), cd.addr, SWC_ADDR_LEN - 1) == 0)
                found = up.index;
        if (found >= 0)
            break;
        if (memcmp(up.prefix, cd.addr, SW_UNI_PREFIX_LEN) != 0)
            continue;
        const sw_port *p = sw_port_get(up.index);
        /* Without an adapter the port's ESI is unknown: the destination is down. */
        if (!p->line || memcmp(p->mac, cd.addr + SW_UNI_PREFIX_LEN, SW_UNI_ESI_LEN) == 0) {
            found = up.index;
            break;
        }
    }
    if (found < 0)
        return SW_UNI_CAUSE_NO_ROUTE;
    if (!sw_port_up(sw_port_get(found)) || !sw_sig_up(found))
        return AM_CAUSE_DEST_OOO;
    *port = found;
    return 0;
}

/* How the capture shows a call's data VCIs, from the SETUP's lower layer information. */
uint8_t uni_traffic(const AmEvnt &s)
{
    const AmBlli &b = s.blli[0];
    if (!b.pres)
        return SWC_TRAFFIC_RAW;
    if (b.snapPres && b.oui[0] == 0x00 && b.oui[1] == 0xA0 && b.oui[2] == 0x3E)
        return SWC_TRAFFIC_LANE;
    if (b.l2Pres && b.l2 == 0x0C)
        return SWC_TRAFFIC_LLC;
    return SWC_TRAFFIC_RAW;
}

AmConId mk_conid(uint16_t vci)
{
    AmConId c{};
    c.pres = 1;
    c.vpas = 1;
    c.prefExcl = 0; /* exclusive VPCI and VCI */
    c.vci = vci;
    return c;
}

/*
 * Offers the call to a new leaf on port dst with its own VCI: from the root's
 * SETUP, with the called party (and what an ADD PARTY brings) of add.
 * Returns the new leg, or null with *cause.
 */
sw_uni_leg *uni_offer(sw_uni_call *c, int dst, const AmEvnt *add, uint16_t *leaf_ep, AmCause *cause)
{
    sw_uni_leg *leaf = uni_leg_new(c, dst, false);
    if (!uni_vci_take(leaf, 0)) {
        uni_leg_free(leaf);
        *cause = mk_cause(AM_CAUSE_NO_VCI);
        return nullptr;
    }
    AmEvnt s = c->setup;
    s.kind = AM_SETUP;
    s.conId = mk_conid(leaf->vci);
    s.endPtRef = {};
    if (add) {
        s.cdPty = add->cdPty;
        if (add->cgPty.pres)
            s.cgPty = add->cgPty;
        if (add->blli[0].pres)
            memcpy(s.blli, add->blli, sizeof s.blli);
        if (add->bhi.pres)
            s.bhi = add->bhi;
        if (add->aal.pres)
            s.aal = add->aal;
    }
    if (c->p2mp) {
        *leaf_ep = leaf->next_ep++;
        s.endPtRef = {1, 0, *leaf_ep};
    }
    uint32_t id = 0;
    int rc = amConReq(uni_port(dst)->link, c->num, &s, &id);
    if (rc != 0) {
        uni_leg_free(leaf);
        *cause = mk_cause(rc > 0 && rc < 128 ? (uint8_t)rc : (uint8_t)AM_CAUSE_TEMP_FAIL);
        return nullptr;
    }
    uni_leg_bind(leaf, id);
    sw_log("call %u: offered to port %d VCI %u", c->num, dst, leaf->vci);
    return leaf;
}

sw_uni_leg *uni_leaf_on(sw_uni_call *c, int port)
{
    for (sw_uni_leg *l : c->leaves)
        if (l->port == port)
            return l;
    return nullptr;
}

size_t uni_leaf_parties(const sw_uni_call *c, const sw_uni_leg *leaf)
{
    size_t n = 0;
    for (auto &[ep, p] : c->parties)
        n += p.leaf == leaf;
    return n;
}

AmEvnt mk_party_ev(uint8_t kind, uint16_t ep, const AmCause *cause)
{
    AmEvnt ev;
    amInitEvnt(&ev, kind);
    ev.endPtRef = {1, 0, ep};
    if (cause)
        ev.cause[0] = *cause;
    return ev;
}

/* Tells the root that party ep has gone (rejected while being added, or dropped). */
void uni_root_party_gone(sw_uni_call *c, uint16_t ep, const sw_uni_pty &p, const AmCause &cause)
{
    sw_uni_leg *r = c->root;
    if (!r || !r->id)
        return;
    AmLink *link = uni_port(r->port)->link;
    AmEvnt ev = mk_party_ev(p.st == PTY_ACTIVE ? AM_DROPPTY : AM_ADDPTYREJ, ep, &cause);
    if (p.st == PTY_ACTIVE)
        amDropPtyReq(link, r->id, &ev);
    else
        amAddPtyRejReq(link, r->id, &ev);
}

/* A point-to-multipoint call whose last party has gone is cleared. */
bool uni_clear_if_empty(sw_uni_call *c, const AmCause &cause)
{
    if (!c->parties.empty() || !c->leaves.empty())
        return false;
    uni_call_clear(c, cause);
    return true;
}

/* A leaf's call has gone (its link freed it, or the leaf is being released): its parties go with it. */
void uni_leaf_gone(sw_uni_leg *leaf, const AmCause &cause)
{
    sw_uni_call *c = leaf->call;
    if (!c->p2mp || !c->root || !c->root->active) {
        uni_leg_unbind(leaf);
        uni_leg_free(leaf);
        uni_call_clear(c, cause);
        return;
    }
    for (auto it = c->parties.begin(); it != c->parties.end();) {
        if (it->second.leaf != leaf) {
            ++it;
            continue;
        }
        uni_root_party_gone(c, it->first, it->second, cause);
        it = c->parties.erase(it);
    }
    uni_leg_release(leaf, cause);
    uni_clear_if_empty(c, cause);
}

/* Sends party ep's ADD PARTY on its leaf call, which is active; false when the link refuses it. */
bool uni_send_add(sw_uni_call *c, uint16_t ep, sw_uni_pty *p, const AmEvnt &add)
{
    sw_uni_leg *leaf = p->leaf;
    AmEvnt a;
    amInitEvnt(&a, AM_ADDPTY);
    a.cdPty = add.cdPty;
    a.cgPty = add.cgPty;
    a.aal = add.aal;
    a.bhi = add.bhi;
    memcpy(a.blli, add.blli, sizeof a.blli);
    p->leaf_ep = leaf->next_ep++;
    a.endPtRef = {1, 0, p->leaf_ep};
    if (amAddPtyReq(uni_port(leaf->port)->link, leaf->id, &a) != 0)
        return false;
    p->st = PTY_ADDING;
    p->add.reset();
    sw_log("call %u: party %u to port %d on VCI %u (ADD PARTY)", c->num, ep, leaf->port, leaf->vci);
    return true;
}

/* Sends the ADD PARTYs that waited for a leaf to connect. */
void uni_leaf_send_queued(sw_uni_call *c, sw_uni_leg *leaf)
{
    AmCause fail = mk_cause(AM_CAUSE_TEMP_FAIL);
    for (auto it = c->parties.begin(); it != c->parties.end();) {
        sw_uni_pty &p = it->second;
        if (p.leaf != leaf || p.st != PTY_QUEUED || !p.add || uni_send_add(c, it->first, &p, *p.add)) {
            ++it;
            continue;
        }
        uni_root_party_gone(c, it->first, p, fail);
        it = c->parties.erase(it);
    }
}

} // namespace

/* ---- the link's indications ---- */
namespace
{

sw_uni_leg *uni_leg_of(void *ctx, uint32_t id)
{
    sw_uni_port *up = static_cast<sw_uni_port *>(ctx);
    auto it = up->legs.find(id);
    return it == up->legs.end() ? nullptr : it->second;
}

void uni_refuse(AmLink *l, uint32_t id, uint8_t cause)
{
    AmEvnt rel;
    amInitEvnt(&rel, AM_RELEASE);
    amSetCause(&rel.cause[0], cause);
    amRelReq(l, id, &rel);
}

void uni_con_ind(void *ctx, AmLink *l, U32 id, AmEvnt *setup)
{
    sw_uni_port *up = static_cast<sw_uni_port *>(ctx);
    uint8_t mode = up->mode;
    if (mode != SWC_UNI_NORMAL && up->count && --up->count == 0)
        up->mode = SWC_UNI_NORMAL;
    if (mode == SWC_UNI_REFUSE) {
        sw_log("port %d: SETUP refused on command (cause %u)", up->index, up->cause);
        uni_refuse(l, id, up->cause);
        return;
    }
    sw_uni_call *c = uni_call_new();
    c->p2mp = setup->bbc.pres && setup->bbc.upcc == 1;
    c->traffic = uni_traffic(*setup);
    c->setup = *setup;
    sw_uni_leg *root = uni_leg_new(c, up->index, true);
    uni_leg_bind(root, id);
    if (mode == SWC_UNI_SILENT) {
        sw_log("call %u: SETUP from port %d left unanswered on command", c->num, up->index);
        return;
    }
    uint16_t want = setup->conId.pres && setup->conId.prefExcl == 0 ? setup->conId.vci : 0;
    if (!uni_vci_take(root, want)) {
        uni_call_clear(c, mk_cause(AM_CAUSE_NO_VCI));
        return;
    }
    AmEvnt cp;
    amInitEvnt(&cp, AM_CALLPROC);
    cp.conId = mk_conid(root->vci);
    if (amCnStReq(l, id, &cp) != 0) {
        uni_call_clear(c, mk_cause(AM_CAUSE_TEMP_FAIL));
        return;
    }
    if (mode == SWC_UNI_PROCEED) {
        sw_log("call %u: SETUP from port %d proceeding, then left unanswered on command", c->num, up->index);
        return;
    }
    int dst = -1;
    uint8_t rc = uni_route(setup->cdPty, &dst);
    if (rc) {
        sw_log("call %u from port %d: no route (cause %u)", c->num, up->index, rc);
        uni_call_clear(c, mk_cause(rc));
        return;
    }
    sw_log("call %u: port %d VCI %u calls port %d%s", c->num, up->index, root->vci, dst,
           c->p2mp ? " (point-to-multipoint)" : "");
    AmCause cause{};
    uint16_t leaf_ep = 0;
    sw_uni_leg *leaf = uni_offer(c, dst, nullptr, &leaf_ep, &cause);
    if (!leaf) {
        uni_call_clear(c, cause);
        return;
    }
    if (c->p2mp)
        c->parties[(uint16_t)(setup->endPtRef.val & 0x7FFF)] = sw_uni_pty{leaf, leaf_ep, PTY_SETUP, nullptr};
}

void uni_cnst_ind(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev)
{
    sw_uni_leg *leg = uni_leg_of(ctx, id);
    if (!leg || leg->root || ev->kind != AM_ALERTING)
        return;
    sw_uni_leg *r = leg->call->root;
    if (!r || r->active || r->alerted || !r->id)
        return;
    AmEvnt al;
    amInitEvnt(&al, AM_ALERTING);
    if (amCnStReq(uni_port(r->port)->link, r->id, &al) == 0)
        r->alerted = true;
}

void uni_con_cfm(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev)
{
    sw_uni_leg *leaf = uni_leg_of(ctx, id);
    if (!leaf || leaf->root)
        return;
    sw_uni_call *c = leaf->call;
    sw_uni_leg *r = c->root;
    if (!r || !r->id) {
        uni_leaf_gone(leaf, mk_cause(AM_CAUSE_NORMAL));
        return;
    }
    leaf->active = true;
    AmLink *rl = uni_port(r->port)->link;
    bool was_active = r->active;
    if (!was_active) {
        AmEvnt cn;
        amInitEvnt(&cn, AM_CONNECT);
        cn.aal = ev->aal;
        memcpy(cn.blli, ev->blli, sizeof cn.blli);
        cn.conId = mk_conid(r->vci);
        if (amConRsp(rl, r->id, c->num, &cn) != 0) {
            uni_call_clear(c, mk_cause(AM_CAUSE_TEMP_FAIL));
            return;
        }
        r->active = true;
        sw_log("call %u: connected, port %d VCI %u <-> port %d VCI %u", c->num, r->port, r->vci, leaf->port, leaf->vci);
    }
    if (!c->p2mp)
        return;
    /* The party of the leaf's SETUP: the root's first was answered by its CONNECT, a later one is acknowledged. */
    for (auto &[ep, p] : c->parties) {
        if (p.leaf != leaf || p.st != PTY_SETUP)
            continue;
        p.st = PTY_ACTIVE;
        if (was_active) {
            AmEvnt ack = mk_party_ev(AM_ADDPTYACK, ep, nullptr);
            amAddPtyRsp(rl, r->id, &ack);
            sw_log("call %u: party %u added on port %d VCI %u", c->num, ep, leaf->port, leaf->vci);
        }
    }
    uni_leaf_send_queued(c, leaf);
}

void uni_rel_ind(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev)
{
    if (!id)
        return; /* a connect request refused before it had a call: its caller handles it */
    sw_uni_leg *leg = uni_leg_of(ctx, id);
    if (!leg)
        return;
    uni_leg_unbind(leg);
    AmCause cause = ev->cause[0].pres ? ev->cause[0] : mk_cause(AM_CAUSE_UNSPEC);
    if (leg->root)
        uni_call_clear(leg->call, cause);
    else
        uni_leaf_gone(leg, cause);
}

/* The root asks for a new party. */
void uni_add_pty_ind(void *ctx, AmLink *l, U32, U32 id, AmEvnt *ev)
{
    sw_uni_leg *r = uni_leg_of(ctx, id);
    uint16_t ep = (uint16_t)(ev->endPtRef.val & 0x7FFF);
    auto reject = [&](const AmCause &cause) {
        AmEvnt rej = mk_party_ev(AM_ADDPTYREJ, ep, &cause);
        amAddPtyRejReq(l, id, &rej);
    };
    if (!r || !r->root || !r->call->p2mp) {
        reject(mk_cause(AM_CAUSE_MSG_STATE));
        return;
    }
    sw_uni_call *c = r->call;
    int dst = -1;
    if (uint8_t rc = uni_route(ev->cdPty, &dst)) {
        sw_log("call %u: party %u: no route (cause %u)", c->num, ep, rc);
        reject(mk_cause(rc));
        return;
    }
    if (sw_uni_leg *leaf = uni_leaf_on(c, dst)) {
        /* The port has the call already: the party joins its VCI, once its SETUP has connected. */
        sw_uni_pty &p = c->parties[ep];
        p = sw_uni_pty{leaf, 0, PTY_QUEUED, std::make_shared<AmEvnt>(*ev)};
        if (leaf->active && !uni_send_add(c, ep, &p, *ev)) {
            c->parties.erase(ep);
            reject(mk_cause(AM_CAUSE_TEMP_FAIL));
        }
        return;
    }
    AmCause cause{};
    uint16_t lep = 0;
    sw_uni_leg *leaf = uni_offer(c, dst, ev, &lep, &cause);
    if (!leaf) {
        reject(cause);
        return;
    }
    c->parties[ep] = sw_uni_pty{leaf, lep, PTY_SETUP, nullptr};
}

} // namespace
namespace
{

std::map<uint16_t, sw_uni_pty>::iterator uni_leaf_party(sw_uni_call *c, const sw_uni_leg *leaf, uint16_t lep)
{
    for (auto it = c->parties.begin(); it != c->parties.end(); ++it)
        if (it->second.leaf == leaf && it->second.st != PTY_QUEUED && it->second.leaf_ep == lep)
            return it;
    return c->parties.end();
}

/* Party p (already out of the table) left its leaf: the leaf call goes when nothing else holds it. */
void uni_leaf_party_left(sw_uni_call *c, sw_uni_leg *leaf, const AmCause &cause)
{
    if (uni_leaf_parties(c, leaf) == 0)
        uni_leg_release(leaf, cause);
}

void uni_add_pty_cfm(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev)
{
    sw_uni_leg *leaf = uni_leg_of(ctx, id);
    if (!leaf || leaf->root)
        return;
    sw_uni_call *c = leaf->call;
    auto it = uni_leaf_party(c, leaf, (uint16_t)(ev->endPtRef.val & 0x7FFF));
    if (it == c->parties.end() || it->second.st != PTY_ADDING || !c->root || !c->root->id)
        return;
    it->second.st = PTY_ACTIVE;
    AmEvnt ack = mk_party_ev(AM_ADDPTYACK, it->first, nullptr);
    amAddPtyRsp(uni_port(c->root->port)->link, c->root->id, &ack);
    sw_log("call %u: party %u added on port %d VCI %u", c->num, it->first, leaf->port, leaf->vci);
}

/* A leaf refused a party, or dropped it. */
void uni_leaf_party_gone(void *ctx, U32 id, AmEvnt *ev)
{
    sw_uni_leg *leaf = uni_leg_of(ctx, id);
    if (!leaf || leaf->root)
        return;
    sw_uni_call *c = leaf->call;
    auto it = uni_leaf_party(c, leaf, (uint16_t)(ev->endPtRef.val & 0x7FFF));
    if (it == c->parties.end())
        return;
    AmCause cause = ev->cause[0].pres ? ev->cause[0] : mk_cause(AM_CAUSE_NORMAL);
    sw_log("call %u: party %u left port %d (cause %u)", c->num, it->first, leaf->port, cause.value);
    uni_root_party_gone(c, it->first, it->second, cause);
    c->parties.erase(it);
    uni_leaf_party_left(c, leaf, cause);
    uni_clear_if_empty(c, cause);
}

void uni_add_pty_rej_ind(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev) { uni_leaf_party_gone(ctx, id, ev); }

void uni_drop_pty_ind(void *ctx, AmLink *, U32, U32 id, AmEvnt *ev)
{
    sw_uni_leg *leg = uni_leg_of(ctx, id);
    if (!leg)
        return;
    if (!leg->root) {
        uni_leaf_party_gone(ctx, id, ev);
        return;
    }
    /* The root dropped one of its parties. */
    sw_uni_call *c = leg->call;
    auto it = c->parties.find((uint16_t)(ev->endPtRef.val & 0x7FFF));
    if (it == c->parties.end())
        return;
    sw_uni_pty p = it->second;
    c->parties.erase(it);
    AmCause cause = ev->cause[0].pres ? ev->cause[0] : mk_cause(AM_CAUSE_NORMAL);
    sw_uni_leg *leaf = p.leaf;
    if (p.st != PTY_QUEUED) {
        if (!leaf->active || uni_leaf_parties(c, leaf) == 0) {
            /* The leaf call goes with it: parties waiting on it are refused. */
            for (auto q = c->parties.begin(); q != c->parties.end();) {
                if (q->second.leaf != leaf) {
                    ++q;
                    continue;
                }
                uni_root_party_gone(c, q->first, q->second, cause);
                q = c->parties.erase(q);
            }
            uni_leg_release(leaf, cause);
        } else if (leaf->id) {
            AmEvnt d = mk_party_ev(AM_DROPPTY, p.leaf_ep, &cause);
            amDropPtyReq(uni_port(leaf->port)->link, leaf->id, &d);
        }
    }
    sw_log("call %u: party %u dropped by the root (cause %u)", c->num, (unsigned)(ev->endPtRef.val & 0x7FFF),
           cause.value);
    uni_clear_if_empty(c, cause);
}

/* Every call of a port is gone from its link (RESTART either way): the other ends are cleared with cause. */
void uni_port_clear(sw_uni_port *up, uint8_t value)
{
    AmCause cause = mk_cause(value);
    std::vector<uint32_t> ids;
    for (auto &[id, leg] : up->legs)
        ids.push_back(id);
    for (uint32_t id : ids) {
        auto it = up->legs.find(id);
        if (it == up->legs.end())
            continue;
        sw_uni_leg *leg = it->second;
        uni_leg_unbind(leg);
        if (leg->root)
            uni_call_clear(leg->call, cause);
        else
            uni_leaf_gone(leg, cause);
    }
}

void uni_rst_ind(void *ctx, AmLink *, U8 reason, AmEvnt *)
{
    sw_uni_port *up = static_cast<sw_uni_port *>(ctx);
    if (reason != AM_RST_PEER)
        return;
    sw_log("port %d: RESTART from the host", up->index);
    uni_port_clear(up, AM_CAUSE_TEMP_FAIL);
}

int uni_low_send(void *ctx, const U8 *p, size_t n)
{
    return sw_sig_send(static_cast<sw_uni_port *>(ctx)->index, p, n) == 0 ? 0 : -1;
}

void uni_link(int port, int up, void *)
{
    sw_uni_port *u = uni_port(port);
    if (!u)
        return;
    if (up) {
        amLinkSetUni(u->link, sw_sig_variant(port) == SWC_SIG_UNI30 ? AM_UNI30 : AM_UNI31);
        amLinkSaalUp(u->link);
        return;
    }
    /* The port itself went down: its calls are cleared at once. Otherwise the link keeps its
       active calls for T309. */
    if (!sw_port_up(sw_port_get(port))) {
        amLinkDisable(u->link, AM_CAUSE_DEST_OOO);
        amLinkEnable(u->link);
    }
    amLinkSaalDown(u->link);
}

void uni_data(int port, const uint8_t *msg, size_t len, void *)
{
    if (sw_uni_port *u = uni_port(port))
        amLinkRx(u->link, msg, len);
}

const sw_sig_user uni_user = {"uni", uni_link, uni_data};

/* A frame on a call's VCI: point-to-point both ways, point-to-multipoint from the root to every leaf. */
void uni_rx(int, uint16_t, uint16_t flags, const uint8_t *data, size_t len, void *cookie)
{
    const sw_uni_leg *leg = static_cast<const sw_uni_leg *>(cookie);
    const sw_uni_call *c = leg->call;
    if (!leg->active)
        return;
    if (leg->root) {
        for (const sw_uni_leg *l : c->leaves)
            if (l->active)
                sw_send(l->port, l->vci, flags, data, len);
    } else if (!c->p2mp && c->root && c->root->active) {
        sw_send(c->root->port, c->root->vci, flags, data, len);
    }
}

void uni_tick(uint64_t)
{
    for (sw_uni_port &u : uni_ports)
        amLinkTick(u.link);
}

} // namespace

int sw_uni_init(int nports)
{
    uni_ports.resize((size_t)nports);
    for (int i = 0; i < nports; ++i) {
        sw_uni_port &u = uni_ports[i];
        u.index = i;
        /* 47.0005.80ff.e100.0000.f215.PPPP: the port number closes the prefix. */
        static const uint8_t base[SW_UNI_PREFIX_LEN - 2] = {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1,
                                                            0x00, 0x00, 0x00, 0xf2, 0x15};
        memcpy(u.prefix, base, sizeof base);
        u.prefix[11] = (uint8_t)(i >> 8);
        u.prefix[12] = (uint8_t)i;
        AmLinkCfg cfg;
        cfg.role = AM_ROLE_NETWORK;
        cfg.uni = AM_UNI31;
        cfg.linkNmb = (U16)i;
        cfg.maxParties = SW_UNI_PARTIES_MAX;
        AmUpOps ops;
        ops.ctx = &u;
        ops.conInd = uni_con_ind;
        ops.cnStInd = uni_cnst_ind;
        ops.conCfm = uni_con_cfm;
        ops.relInd = uni_rel_ind;
        ops.addPtyInd = uni_add_pty_ind;
        ops.addPtyCfm = uni_add_pty_cfm;
        ops.addPtyRejInd = uni_add_pty_rej_ind;
        ops.dropPtyInd = uni_drop_pty_ind;
        ops.rstInd = uni_rst_ind;
        AmLowerOps low{&u, uni_low_send};
        u.link = amLinkCreate(&cfg, &ops, &low);
        if (!u.link)
            return -1;
    }
    sw_register(&uni_mod);
    if (!sw_no_calls)
        sw_sig_attach(SW_ALL_PORTS, &uni_user, nullptr);
    return 0;
}

int sw_uni_fault(const swc_uni_fault *f)
{
    sw_uni_port *u = uni_port(f->port);
    if (!u || f->mode > SWC_UNI_PROCEED || (f->mode == SWC_UNI_REFUSE && (f->cause < 1 || f->cause > 127)))
        return EINVAL;
    u->mode = f->mode;
    u->cause = f->cause;
    u->count = f->count;
    static const char *const names[] = {"routed", "refused", "left unanswered", "proceeding, then unanswered"};
    sw_log("port %d: SETUPs %s (%s%u)", u->index, names[f->mode], f->count ? "next " : "count ", f->count);
    return 0;
}

int sw_uni_restart(int port)
{
    sw_uni_port *u = uni_port(port);
    if (!u)
        return EINVAL;
    if (!sw_sig_up(port) || amRestartReq(u->link) != 0)
        return ENOTCONN;
    sw_log("port %d: RESTART sent, %zu calls cleared", port, u->legs.size());
    uni_port_clear(u, AM_CAUSE_TEMP_FAIL);
    return 0;
}

int sw_uni_addr(int port, const uint8_t addr[SWC_ADDR_LEN], bool on)
{
    sw_uni_port *u = uni_port(port);
    if (!u)
        return EINVAL;
    auto same = [&](const std::array<uint8_t, SWC_ADDR_LEN> &a) {
        return memcmp(a.data(), addr, SWC_ADDR_LEN - 1) == 0;
    };
    for (sw_uni_port &o : uni_ports)
        for (auto it = o.addrs.begin(); it != o.addrs.end(); ++it) {
            if (!same(*it))
                continue;
            if (&o != u)
                return EBUSY;
            if (on)
                return EEXIST;
            o.addrs.erase(it);
            sw_log("port %d: address deregistered", port);
            return 0;
        }
    if (!on)
        return ENOENT;
    if (u->addrs.size() >= SW_UNI_ADDRS_MAX)
        return ENOSPC;
    std::array<uint8_t, SWC_ADDR_LEN> a;
    memcpy(a.data(), addr, SWC_ADDR_LEN);
    u->addrs.push_back(a);
    sw_log("port %d: address registered", port);
    return 0;
}

int sw_uni_prefix(int port, const uint8_t prefix[SW_UNI_PREFIX_LEN])
{
    sw_uni_port *u = uni_port(port);
    if (!u)
        return EINVAL;
    memcpy(u->prefix, prefix, SW_UNI_PREFIX_LEN);
    return 0;
}

int sw_uni_get_prefix(int port, uint8_t prefix[SW_UNI_PREFIX_LEN])
{
    sw_uni_port *u = uni_port(port);
    if (!u)
        return EINVAL;
    memcpy(prefix, u->prefix, SW_UNI_PREFIX_LEN);
    return 0;
}

void sw_uni_calls(std::vector<swc_call_info> *out)
{
    for (auto &[num, c] : uni_calls) {
        swc_call_info i{};
        i.call = num;
        i.p2mp = c->p2mp;
        i.port_a = c->root ? c->root->port : -1;
        i.vci_a = c->root ? c->root->vci : 0;
        i.state_a = c->root && c->root->id ? amCallStateCode(uni_port(c->root->port)->link, c->root->id) : 0;
        i.port_b = -1;
        if (c->leaves.empty())
            out->push_back(i);
        for (const sw_uni_leg *l : c->leaves) {
            i.port_b = l->port;
            i.vci_b = l->vci;
            i.state_b = l->id ? amCallStateCode(uni_port(l->port)->link, l->id) : 0;
            i.parties = c->p2mp ? (uint16_t)uni_leaf_parties(c, l) : 0;
            out->push_back(i);
        }
    }
}

void sw_uni_fini(void)
{
    for (sw_uni_port &up : uni_ports) {
        amLinkDestroy(up.link);
        up.link = nullptr;
        up.legs.clear();
    }
    for (auto &[num, c] : uni_calls) {
        for (sw_uni_leg *l : c->leaves)
            delete l;
        delete c->root;
        delete c;
    }
    uni_calls.clear();
}
