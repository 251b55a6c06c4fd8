/*
 * The control and test socket: cross-connects, line state, port listing,
 * frame injection, taps and fault injection, one handler per command.
 * Event-loop thread only.
 */
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "sw_core.h"
#include "sw_sig.h"

// Takes one request per call of sw_ctl_input: the message is received, a handler is picked from
// sw_ctl_table by the command number in its header, and the reply carries back the request's seq,
// the handler's status and any extra bytes. Handlers see the message as received, header included,
// and check its length against their own layout. They return 0 or an errno value, except that a
// relayed ILMI request returns SW_CTL_LATER and gets no reply here. In the other direction,
// sw_tap_notify copies frames to control connections, guided by the taps that sw_ctl_tap keeps on
// each of them.
struct sw_ctl_req {
    const uint8_t *buf;
    size_t len;
};

// The return value becomes rep->status. A handler with more to say appends bytes to extra, which
// are sent right behind the reply, and sets rep->count to the number of records or characters in
// it.
typedef int (*sw_ctl_fn)(sw_conn *c, const sw_ctl_req *r, swc_reply *rep, std::vector<uint8_t> *extra);

// For requests of fixed size: the length must match exactly, and T includes the leading header.
// The bytes are copied out because the receive buffer promises no alignment for T.
template <typename T> static bool sw_ctl_get(const sw_ctl_req *r, T *out)
{
    if (r->len != sizeof(T))
        return false;
    memcpy(out, r->buf, sizeof(T));
    return true;
}

static int sw_ctl_pvc_add(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_pvc m;
    // The traffic type is narrowed to 8 bits below, so larger values are refused first; 0x101
    // would otherwise be taken as 1.
    if (!sw_ctl_get(r, &m) || m.port_a < 0 || m.port_b < 0 || m.traffic > 0xff)
        return EINVAL;
    return sw_pvc_add(m.port_a, m.vci_a, m.port_b, m.vci_b, (uint8_t)m.traffic);
}

static int sw_ctl_pvc_del(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_pvc m;
    // Only the A end names the circuit; the B fields of the message are ignored.
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    if (!sw_port_get(m.port_a))
        return EINVAL;
    return sw_pvc_del(m.port_a, m.vci_a);
}

static int sw_ctl_port_set(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_port_set m;
    if (!sw_ctl_get(r, &m) || m.on > 1)
        return EINVAL;
    return sw_port_set_admin(m.port, m.on == 1);
}

static int sw_ctl_port_hold(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_port_set m;
    if (!sw_ctl_get(r, &m) || m.on > 1)
        return EINVAL;
    return sw_port_set_hold(m.port, m.on == 1);
}

static int sw_ctl_port_list(sw_conn *, const sw_ctl_req *r, swc_reply *rep, std::vector<uint8_t> *extra)
{
    if (r->len != sizeof(swc_hdr))
        return EINVAL;
    for (const sw_port &p : sw_ports) {
        // Starting from the port's counters, the live state is laid over the copy, so the stored
        // counters are not touched by a listing.
        swc_port_info i = p.c;
        i.port = p.index;
        i.connected = p.line != nullptr;
        i.admin_up = p.admin_up;
        i.up = sw_port_up(&p);
        i.hold = p.hold;
        memcpy(i.mac, p.mac, sizeof i.mac);
        memcpy(i.name, p.name, sizeof i.name);
        sw_sig_info(p.index, &i);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&i);
        extra->insert(extra->end(), b, b + sizeof i);
    }
    rep->count = (uint32_t)sw_ports.size();
    return 0;
}

static int sw_ctl_inject(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_frame m;
    if (r->len < sizeof m)
        return EINVAL;
    memcpy(&m, r->buf, sizeof m);
    // The length in the message must account for exactly the bytes that follow it, so a handler
    // never reads past what was received.
    if (m.len != r->len - sizeof m || !sw_port_get(m.port) || m.vci == 0)
        return EINVAL;
    const uint8_t *data = r->buf + sizeof m;
    if (m.dir == SWC_DIR_TO_HOST)
        return sw_port_egress(m.port, m.vci, m.flags, data, m.len);
    // An injected frame takes the same path as one from the adapter, faults and taps included.
    // Ingress reports no result, so the status is 0 even if the frame is then dropped or has no
    // circuit.
    if (m.dir == SWC_DIR_FROM_HOST) {
        sw_port_ingress(m.port, m.vci, m.flags, data, m.len);
        return 0;
    }
    return EINVAL;
}

// A connection holds at most one tap per port and VCI pair. A second request for the same pair
// replaces the directions and does not add to them: from-host followed by to-host leaves to-host
// only. Switching off a tap that was not set succeeds.
static int sw_ctl_tap(sw_conn *c, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_tap m;
    if (!sw_ctl_get(r, &m) || !sw_port_get(m.port) || m.on > 1 || m.dirs == 0 ||
        (m.dirs & ~(SWC_DIR_FROM_HOST | SWC_DIR_TO_HOST)))
        return EINVAL;
    for (auto it = c->taps.begin(); it != c->taps.end(); ++it)
        if (it->port == m.port && it->vci == m.vci) {
            c->taps.erase(it);
            break;
        }
    if (m.on)
        c->taps.push_back({m.port, m.vci, m.dirs});
    return 0;
}

static int sw_ctl_fault(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_fault m;
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    return sw_fault_set(&m);
}

static int sw_ctl_sig_set(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_sig_set m;
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    return sw_sig_set(&m);
}

static int sw_ctl_sig_send(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_frame m;
    if (r->len < sizeof m)
        return EINVAL;
    memcpy(&m, r->buf, sizeof m);
    if (m.len != r->len - sizeof m)
        return EINVAL;
    return sw_sig_send(m.port, r->buf + sizeof m, m.len);
}

static int sw_ctl_uni_fault(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_uni_fault m;
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    return sw_uni_fault(&m);
}

// Shares the port_set message, but only the port is used; the on field is not looked at.
static int sw_ctl_uni_restart(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_port_set m;
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    return sw_uni_restart(m.port);
}

static int sw_ctl_uni_addr(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_uni_addr m;
    if (!sw_ctl_get(r, &m) || m.on > 1)
        return EINVAL;
    return sw_uni_addr(m.port, m.addr, m.on == 1);
}

static int sw_ctl_uni_calls(sw_conn *, const sw_ctl_req *r, swc_reply *rep, std::vector<uint8_t> *extra)
{
    if (r->len != sizeof(swc_hdr))
        return EINVAL;
    std::vector<swc_call_info> calls;
    sw_uni_calls(&calls);
    /* One message: as many as fit under the largest request size. */
    size_t n = calls.size();
    if (n > SWC_MAX_SDU / sizeof(swc_call_info))
        n = SWC_MAX_SDU / sizeof(swc_call_info);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(calls.data());
    extra->assign(b, b + n * sizeof(swc_call_info));
    // The number of calls sent, which is less than the number that exist when the list was cut.
    rep->count = (uint32_t)n;
    return 0;
}

static int sw_ctl_ilmi_list(sw_conn *, const sw_ctl_req *r, swc_reply *rep, std::vector<uint8_t> *extra)
{
    if (r->len != sizeof(swc_hdr))
        return EINVAL;
    std::vector<swc_ilmi_info> v;
    sw_ilmi_info(&v);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(v.data());
    extra->assign(b, b + v.size() * sizeof(swc_ilmi_info));
    rep->count = (uint32_t)v.size();
    return 0;
}

/* Answered later, with the host's response. */
#define SW_CTL_LATER (-1)

// The connection and seq are handed on so that the host's answer can later be matched to this
// request. If it could not be sent on, the error is returned and answered at once.
static int sw_ctl_ilmi_req(sw_conn *c, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_ilmi_req m;
    if (r->len < sizeof m)
        return EINVAL;
    memcpy(&m, r->buf, sizeof m);
    if (m.len != r->len - sizeof m || !sw_port_get(m.port))
        return EINVAL;
    int e = sw_ilmi_request(c, m.h.seq, m.port, r->buf + sizeof m, m.len);
    return e ? e : SW_CTL_LATER;
}

static int sw_ctl_ilmi_set(sw_conn *, const sw_ctl_req *r, swc_reply *, std::vector<uint8_t> *)
{
    swc_ilmi_set m;
    if (!sw_ctl_get(r, &m))
        return EINVAL;
    return sw_ilmi_set(m.port, m.op);
}

static int sw_ctl_ilmi_cmd(sw_conn *, const sw_ctl_req *r, swc_reply *rep, std::vector<uint8_t> *extra)
{
    // Cannot wrap below zero, because sw_ctl_input turns away messages shorter than the header.
    size_t n = r->len - sizeof(swc_hdr);
    // An embedded zero byte would end the string early for strtok_r and silently hide the words
    // after it, so such a line is refused.
    if (n == 0 || n > SWC_ILMI_CMD_MAX || memchr(r->buf + sizeof(swc_hdr), 0, n))
        return EINVAL;
    // A private copy, since strtok_r writes terminators into the text. The tokens point into it,
    // so it must outlive the sw_ilmi_statement call.
    std::string line(reinterpret_cast<const char *>(r->buf) + sizeof(swc_hdr), n);
    std::vector<char *> tok;
    char *save = nullptr;
    for (char *t = strtok_r(line.data(), " \t", &save); t; t = strtok_r(nullptr, " \t", &save))
        tok.push_back(t);
    std::string why;
    int e = sw_ilmi_statement((int)tok.size(), tok.data(), &why);
    // On failure the explanation travels as plain text without a terminator; rep->count gives its
    // length.
    if (e) {
        extra->assign(why.begin(), why.end());
        rep->count = (uint32_t)why.size();
    }
    return e;
}

/* Indexed by swc_cmd. */
static const sw_ctl_fn sw_ctl_table[] = {
    nullptr,          sw_ctl_pvc_add,   sw_ctl_pvc_del,     sw_ctl_port_set,  sw_ctl_port_list,
    sw_ctl_inject,    sw_ctl_tap,       sw_ctl_fault,       sw_ctl_port_hold, sw_ctl_sig_set,
    sw_ctl_sig_send,  sw_ctl_uni_fault, sw_ctl_uni_restart, sw_ctl_uni_addr,  sw_ctl_uni_calls,
    sw_ctl_ilmi_list, sw_ctl_ilmi_req,  sw_ctl_ilmi_set,    sw_ctl_ilmi_cmd,
};

// Reads at most one message and never blocks. A closed or failed socket only marks the connection
// dead; nothing is freed here, so the caller's pointer stays valid.
void sw_ctl_input(sw_conn *c)
{
    // One byte larger than the largest request accepted. It can be static because handlers run on
    // one thread and a request is finished with before the next is read.
    static uint8_t buf[sizeof(swc_frame) + SWC_MAX_SDU + 1];
    // MSG_TRUNC makes recv return the full length of a message even when it was cut to fit, which
    // is how oversized requests are noticed.
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            c->dead = true;
        return;
    }
    if (n == 0) {
        c->dead = true;
        return;
    }
    swc_reply rep{};
    rep.h.cmd = SWC_REPLY;
    // Without a complete header there is no seq to trust, so this reply carries seq 0.
    if ((size_t)n > sizeof buf - 1 || (size_t)n < sizeof(swc_hdr)) {
        sw_log("control: malformed request of %zd bytes", n);
        rep.status = EINVAL;
        sw_conn_send(c, &rep, sizeof rep, nullptr, 0);
        return;
    }
    swc_hdr h;
    memcpy(&h, buf, sizeof h);
    rep.h.seq = h.seq;
    std::vector<uint8_t> extra;
    sw_ctl_req r{buf, (size_t)n};
    // Command 0 has an empty slot and numbers past the table have none; both are answered with
    // EOPNOTSUPP.
    if (h.cmd < sizeof sw_ctl_table / sizeof sw_ctl_table[0] && sw_ctl_table[h.cmd])
        rep.status = sw_ctl_table[h.cmd](c, &r, &rep, &extra);
    else
        rep.status = EOPNOTSUPP;
    // A reply now would be a second answer to the same seq once the host responds.
    if (rep.status == SW_CTL_LATER)
        return;
    sw_conn_send(c, &rep, sizeof rep, extra.data(), extra.size());
}

void sw_tap_notify(int port, int dir, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    for (sw_conn *c : sw_conns) {
        if (c->kind != SW_CONN_CTL || c->dead)
            continue;
        for (const sw_tap_ent &t : c->taps) {
            // A tap on SWC_VCI_ANY matches any circuit of its port. An entry that fails on
            // direction does not end the search, as another entry may still match.
            if (t.port != port || !(t.dirs & dir) || (t.vci != SWC_VCI_ANY && t.vci != vci))
                continue;
            swc_frame f{};
            f.h.cmd = SWC_TAP_FRAME;
            f.port = port;
            f.vci = vci;
            f.dir = (uint16_t)dir;
            f.flags = flags;
            f.len = (uint16_t)len;
            sw_conn_send(c, &f, sizeof f, data, len);
            // One copy per connection, even when both a tap for this VCI and one for any VCI
            // match.
            break;
        }
    }
}
