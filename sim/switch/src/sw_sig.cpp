/*
 * The signalling channel (VCI 5) of every port: one SSCF-UNI/SSCOP link in
 * the network role per port while the port is up, its variant and timers,
 * and the signalling layer on top (a counting stand-in until one attaches).
 * Event-loop thread only.
 */
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "qsaal_link.h"
#include "sw_core.h"
#include "sw_sig.h"

// Keeps one record per port and turns port events into the creation and destruction of that port's
// link. Frames arriving on the channel go into the link, which hands back PDUs for the line, state
// changes, messages and errors through four callbacks. The attached user gets the state changes
// and messages, and sends its own through the same record. A send made while the link is running
// waits in a queue until the outermost call returns. sw_sig_init must run before the other
// functions can find a port.
#define SW_VCI_SIG       5
#define SW_SIG_LOG_BYTES 32 /* bytes of a message shown in its log line */

// The code passes these values between the two enumerations with plain casts and no table, so a
// renumbering on either side has to stop the build.
#define SW_SIG_SAME(a, b) static_assert((int)(a) == (int)(b), #a " numbering")
SW_SIG_SAME(SWC_SIG_UNI30, SSCOP_V_UNI30);
SW_SIG_SAME(SWC_SIG_UNI31, SSCOP_V_Q2110);
SW_SIG_SAME(SWC_SSCOP_IDLE, SS_IDLE);
SW_SIG_SAME(SWC_SSCOP_OUT_CONN_PEND, SS_OUT_CONN_PEND);
SW_SIG_SAME(SWC_SSCOP_IN_CONN_PEND, SS_IN_CONN_PEND);
SW_SIG_SAME(SWC_SSCOP_OUT_DISC_PEND, SS_OUT_DISC_PEND);
SW_SIG_SAME(SWC_SSCOP_OUT_RESYNC_PEND, SS_OUT_RESYNC_PEND);
SW_SIG_SAME(SWC_SSCOP_IN_RESYNC_PEND, SS_IN_RESYNC_PEND);
SW_SIG_SAME(SWC_SSCOP_OUT_REC_PEND, SS_OUT_REC_PEND);
SW_SIG_SAME(SWC_SSCOP_REC_RESP_PEND, SS_REC_RESP_PEND);
SW_SIG_SAME(SWC_SSCOP_IN_REC_PEND, SS_IN_REC_PEND);
SW_SIG_SAME(SWC_SSCOP_READY, SS_READY);
// Pins the end of the list too: a state added after SS_READY fails here until it gets its SWC_
// counterpart.
SW_SIG_SAME(SWC_SSCOP_READY + 1, SS_NSTATES);

// The record outlives its link: variant, timers, user and counters carry over when the link is
// destroyed and created again.
struct sw_sig_port {
    int index = 0;
    QsaalLink *link = nullptr;
    bool up = false;
    uint8_t variant = SSCOP_V_Q2110;
    SscopParams prm{};
    const sw_sig_user *user = nullptr;
    void *cookie = nullptr;
    int depth = 0;                            /* inside a call into the link */
    std::deque<std::vector<uint8_t>> pending; /* sent from a callback: goes out after the call */
    uint64_t rx_msgs = 0, tx_msgs = 0;
    uint32_t ups = 0, errors = 0;
};

/* Sized once by sw_sig_init; the links' callbacks hold pointers into it. */
static std::vector<sw_sig_port> sw_sig_ports;

static const char *sw_sig_variant_name(uint8_t v) { return v == SSCOP_V_UNI30 ? "UNI 3.0" : "UNI 3.1"; }

static sw_sig_port *sw_sig_get(int port)
{
    // A port out of range, negative ones included, gives null, which the callers test for.
    if (port < 0 || port >= (int)sw_sig_ports.size())
        return nullptr;
    return &sw_sig_ports[port];
}

static void sw_sig_flush(sw_sig_port *sp)
{
    // Each message leaves the queue before it is sent, and the loop rereads the queue, so messages
    // added meanwhile go out too, in order. A failed send is logged and the loop goes on with the
    // next one.
    while (!sp->pending.empty() && sp->link) {
        std::vector<uint8_t> m = std::move(sp->pending.front());
        sp->pending.pop_front();
        if (qsaal_link_send(sp->link, m.data(), m.size()) != 0)
            sw_log("port %d: signalling message of %zu bytes lost: the link went down", sp->index, m.size());
    }
    sp->pending.clear();
}

/* Every call into the link goes through here, so that sends from callbacks wait for its return. */
template <typename F> static void sw_sig_call(sw_sig_port *sp, F fn)
{
    // A counter and not a flag, since calls can nest: only the outermost return brings it to 0 and
    // flushes.
    sp->depth++;
    fn();
    if (--sp->depth == 0)
        sw_sig_flush(sp);
}

static void sw_sig_tx(void *ctx, const uint8_t *pdu, size_t len)
{
    /* sw_send never calls back into the link: the frame is queued for the line. */
    sw_send(static_cast<sw_sig_port *>(ctx)->index, SW_VCI_SIG, 0, pdu, len);
}

static void sw_sig_status(void *ctx, int up)
{
    sw_sig_port *sp = static_cast<sw_sig_port *>(ctx);
    // Recorded before the user is told, so that a sw_sig_send from its link callback already sees
    // the new state: accepted on up, ENOTCONN on down.
    sp->up = up != 0;
    if (up)
        sp->ups++;
    sw_log("port %d: signalling link %s", sp->index, up ? "up" : "down");
    if (sp->user && sp->user->link)
        sp->user->link(sp->index, up != 0, sp->cookie);
}

static void sw_sig_log_msg(const sw_sig_port *sp, const uint8_t *p, size_t len)
{
    // Exactly enough for the longest line: 2 characters for the first byte, 3 for each of the
    // other 31, 4 for the dots and the final null make 2 + 93 + 4 + 1 = 100.
    char hex[SW_SIG_LOG_BYTES * 3 + 4] = {};
    size_t n = len < SW_SIG_LOG_BYTES ? len : SW_SIG_LOG_BYTES, o = 0;
    for (size_t i = 0; i < n; ++i)
        o += (size_t)snprintf(hex + o, sizeof hex - o, "%s%02x", i ? " " : "", p[i]);
    if (n < len)
        snprintf(hex + o, sizeof hex - o, " ...");
    sw_log("port %d: signalling message %llu, %zu bytes: %s", sp->index, (unsigned long long)sp->rx_msgs, len, hex);
}

static void sw_sig_data(void *ctx, const uint8_t *p, size_t len)
{
    sw_sig_port *sp = static_cast<sw_sig_port *>(ctx);
    // Counted before the log line is written, so the first message shows as number 1.
    sp->rx_msgs++;
    if (sp->user && sp->user->data)
        sp->user->data(sp->index, p, len, sp->cookie);
    else
        sw_sig_log_msg(sp, p, len);
}

static void sw_sig_error(void *ctx, uint16_t code, uint32_t count)
{
    sw_sig_port *sp = static_cast<sw_sig_port *>(ctx);
    sp->errors++;
    if (count)
        sw_warn(sp, "port %d: SSCOP MAA-ERROR %u (count %u)", sp->index, code, count);
    else
        sw_warn(sp, "port %d: SSCOP MAA-ERROR %u", sp->index, code);
}

static void sw_sig_create(sw_sig_port *sp)
{
    QsaalLinkOps ops;
    ops.ctx = sp;
    ops.send = sw_sig_tx;
    ops.status = sw_sig_status;
    ops.data = sw_sig_data;
    ops.error = sw_sig_error;
    sp->link = qsaal_link_create(QSAAL_ROLE_NETWORK, sp->variant, &sp->prm, &ops);
    if (!sp->link) {
        sw_log("port %d: no memory for the signalling link", sp->index);
        return;
    }
    /* The link's timers count from the switch's clock from the start. */
    qsaal_link_tick(sp->link, (uint32_t)(sw_now_ms() / 100));
}

static void sw_sig_destroy(sw_sig_port *sp, const char *why)
{
    // Makes a repeated port-down event harmless.
    if (!sp->link)
        return;
    qsaal_link_destroy(sp->link);
    sp->link = nullptr;
    sp->pending.clear();
    // The user hears of the loss only if it had a link that was up. By now link is null and up is
    // false, so a send from the callback gets ENOTCONN.
    if (sp->up) {
        sp->up = false;
        sw_log("port %d: signalling link down (%s)", sp->index, why);
        if (sp->user && sp->user->link)
            sp->user->link(sp->index, 0, sp->cookie);
    }
}

static void sw_sig_rx(int port, uint16_t vci, uint16_t, const uint8_t *data, size_t len, void *)
{
    // Comes before the port and link checks, so frames that are then dropped are counted as well.
    sw_count_channel(port, vci);
    sw_sig_port *sp = sw_sig_get(port);
    if (sw_verbose)
        sw_log("port %d: signalling frame of %zu bytes", port, len);
    if (!sp || !sp->link)
        return;
    int rc = 0;
    sw_sig_call(sp, [&] { rc = qsaal_link_rx(sp->link, data, len); });
    if (rc != 0 && sw_verbose)
        sw_log("port %d: malformed SSCOP PDU of %zu bytes", port, len);
}

static void sw_sig_port_event(int port, int up)
{
    sw_sig_port *sp = sw_sig_get(port);
    if (!sp)
        return;
    // An up event for a port that already has a link leaves that link alone.
    if (up && !sp->link)
        sw_sig_create(sp);
    else if (!up)
        sw_sig_destroy(sp, "port down");
}

static void sw_sig_tick(uint64_t now_ms)
{
    // The link counts in tenths of a second: 12345 ms becomes tick 123.
    for (sw_sig_port &sp : sw_sig_ports)
        if (sp.link)
            sw_sig_call(&sp, [&] { qsaal_link_tick(sp.link, (uint32_t)(now_ms / 100)); });
}

static const sw_module sw_sig_mod = {"signalling", sw_sig_rx, sw_sig_port_event, sw_sig_tick};

int sw_sig_init(int nports)
{
    // The records must exist and know their index before the module is registered, as its handlers
    // look them up.
    sw_sig_ports.resize((size_t)nports);
    for (int i = 0; i < nports; ++i)
        sw_sig_ports[i].index = i;
    sw_register(&sw_sig_mod);
    return sw_claim_vc(&sw_sig_mod, SW_ALL_PORTS, SW_VCI_SIG, SWC_TRAFFIC_SIG, nullptr) == 0 ? 0 : -1;
}

int sw_sig_set(const swc_sig_set *s)
{
    // All checks come before the first change, so a refused setting leaves the port as it was.
    sw_sig_port *sp = sw_sig_get(s->port);
    if (!sp || (s->variant != SWC_SIG_UNI30 && s->variant != SWC_SIG_UNI31 && s->variant != SWC_SIG_KEEP))
        return EINVAL;
    if (s->variant != SWC_SIG_KEEP)
        sp->variant = s->variant;
    // Pairs each requested timer with its parameter; a value of 0 keeps the current one.
    struct {
        uint16_t v;
        uint32_t *p;
    } tmrs[] = {
        {s->tmr_cc, &sp->prm.tmrCC},
        {s->tmr_poll, &sp->prm.tmrPoll},
        {s->tmr_noresp, &sp->prm.tmrNoResponse},
        {s->tmr_keepalive, &sp->prm.tmrKeepAlive},
        {s->tmr_idle, &sp->prm.tmrIdle},
    };
    for (auto &t : tmrs)
        if (t.v)
            *t.p = t.v;
    sw_log("port %d: signalling %s, timers cc %u poll %u no-response %u keep-alive %u idle %u (0.1 s)", sp->index,
           sw_sig_variant_name(sp->variant), sp->prm.tmrCC, sp->prm.tmrPoll, sp->prm.tmrNoResponse,
           sp->prm.tmrKeepAlive, sp->prm.tmrIdle);
    // A link gets its variant and timers when created, so an existing one is replaced, which drops
    // an established connection. Without a link the values wait for the next port-up.
    if (sp->link) {
        sw_sig_destroy(sp, "new setting");
        sw_sig_create(sp);
    }
    return 0;
}

void sw_sig_info(int port, swc_port_info *i)
{
    sw_sig_port *sp = sw_sig_get(port);
    if (!sp)
        return;
    i->sscop_state = sp->link ? (uint8_t)qsaal_link_sscop_state(sp->link) : (uint8_t)SWC_SSCOP_NONE;
    i->sig_variant = sp->variant;
    i->sig_rx_msgs = sp->rx_msgs;
    i->sig_tx_msgs = sp->tx_msgs;
    i->sig_ups = sp->ups;
    i->sig_errors = sp->errors;
}

int sw_sig_attach(int port, const sw_sig_user *u, void *cookie)
{
    // Attaching makes no callback: a user put on a port whose link is already up has to ask
    // sw_sig_up. The pointer u is stored, so it must stay valid while attached.
    if (port == SW_ALL_PORTS) {
        for (sw_sig_port &sp : sw_sig_ports) {
            sp.user = u;
            sp.cookie = cookie;
        }
        return 0;
    }
    sw_sig_port *sp = sw_sig_get(port);
    if (!sp)
        return EINVAL;
    sp->user = u;
    sp->cookie = cookie;
    return 0;
}

int sw_sig_send(int port, const uint8_t *msg, size_t len)
{
    sw_sig_port *sp = sw_sig_get(port);
    if (!sp || len > SSCOP_MAX_INFO)
        return EINVAL;
    if (!sp->link || !sp->up)
        return ENOTCONN;
    // The bytes are copied because the caller's buffer need not outlive this call. The result is 0
    // although the message has not gone out yet; a later loss shows only in the log.
    if (sp->depth > 0) {
        sp->pending.emplace_back(msg, msg + len);
    } else {
        int rc = 0;
        sw_sig_call(sp, [&] { rc = qsaal_link_send(sp->link, msg, len); });
        if (rc != 0)
            return ENOTCONN;
    }
    // Counts accepted messages, including queued ones that may still be lost.
    sp->tx_msgs++;
    return 0;
}

int sw_sig_up(int port)
{
    sw_sig_port *sp = sw_sig_get(port);
    return sp && sp->link && sp->up;
}

uint8_t sw_sig_variant(int port)
{
    sw_sig_port *sp = sw_sig_get(port);
    // A bad port reads as UNI 3.1, the same default a new record has.
    return sp ? sp->variant : (uint8_t)SSCOP_V_Q2110;
}
