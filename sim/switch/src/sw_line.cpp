/*
 * The line side: adapters' hellos, their frames in and out of ports, the line
 * state (administratively down/up, reading held) and the paths every frame
 * takes through capture, faults and taps. Event-loop thread only.
 */
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "atm_line.h"
#include "sw_core.h"

// Splits what adapters send into records, binds a connection to a port by its hello, and moves
// frames between that port and the switch's modules. Input runs from sw_line_input through
// sw_line_message and sw_line_record to sw_port_ingress, and output starts at sw_port_egress. Both
// directions pass through the fault stage, which hands frames back to the two deliver callbacks,
// so sw_line_init has to run before traffic. A port is up only with a live line and admin_up set.
// Protocol errors merely mark the connection dead; sw_line_closed later detaches it from the port.
bool sw_port_up(const sw_port *p) { return p->line && !p->line->dead && p->admin_up; }

sw_port *sw_port_get(int port)
{
    if (port < 0 || port >= (int)sw_ports.size())
        return nullptr;
    return &sw_ports[port];
}

// Reports admin_up alone, and needs p->line to be set.
static void sw_line_send_state(sw_port *p)
{
    atm_line_state st{};
    st.h.type = LINE_STATE;
    st.up = p->admin_up ? 1 : 0;
    sw_conn_send(p->line, &st, sizeof st, nullptr, 0);
}

/* Frames that passed the ingress faults. */
static void sw_ingress_deliver(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    sw_tap_notify(port, SWC_DIR_FROM_HOST, vci, flags, data, len);
    sw_dispatch_rx(port, vci, flags, data, len);
}

/* Frames that passed the egress faults go onto the line. */
static void sw_egress_deliver(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    sw_port &p = sw_ports[port];
    sw_tap_notify(port, SWC_DIR_TO_HOST, vci, flags, data, len);
    if (!sw_port_up(&p)) {
        p.c.drop_down++;
        return;
    }
    atm_line_frame fr{};
    fr.h.type = LINE_FRAME;
    fr.vpi = 0;
    fr.vci = vci;
    fr.flags = flags;
    fr.len = (uint16_t)len;
    // The send's outcome is read from the connection's drop counter: if it goes from 7 to 8, this
    // frame was lost to the queue and is neither counted as sent nor captured.
    uint64_t before = p.line->dropped;
    sw_conn_send_packed(p.line, &fr, sizeof fr, data, len);
    if (p.line->dropped != before) {
        p.c.drop_queue++;
        return;
    }
    p.c.tx_frames++;
    sw_pcap_write(SWC_DIR_TO_HOST, sw_traffic(port, vci), vci, data, len);
}

void sw_line_init(void) { sw_fault_init(sw_ingress_deliver, sw_egress_deliver); }

// Counts and captures before the faults, so a frame that a fault then discards still shows in
// both. The port is not checked here.
void sw_port_ingress(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    sw_port &p = sw_ports[port];
    p.c.rx_frames++;
    sw_pcap_write(SWC_DIR_FROM_HOST, sw_traffic(port, vci), vci, data, len);
    sw_fault_pass(port, 0, vci, flags, data, len);
}

// A return of 0 means the frame entered the fault stage, not that it reached the line; later
// losses show only in the port's counters.
int sw_port_egress(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    if (!sw_port_get(port) || vci == 0 || len > SWC_MAX_SDU)
        return EINVAL;
    sw_fault_pass(port, 1, vci, flags, data, len);
    return 0;
}

int sw_port_set_admin(int port, bool up)
{
    sw_port *p = sw_port_get(port);
    if (!p)
        return EINVAL;
    if (p->admin_up == up)
        return 0;
    // Taken before the change so that modules hear of real transitions only: a port without a line
    // stays down either way and raises no event.
    bool was = sw_port_up(p);
    p->admin_up = up;
    sw_log("port %d: line %s", port, up ? "up" : "down");
    if (p->line)
        sw_line_send_state(p);
    if (was != sw_port_up(p))
        sw_dispatch_port(port, sw_port_up(p));
    return 0;
}

// A held port still counts as up, and modules get no event.
int sw_port_set_hold(int port, bool hold)
{
    sw_port *p = sw_port_get(port);
    if (!p)
        return EINVAL;
    p->hold = hold;
    return 0;
}

// Only marks the connection, because callers up the stack still use it; their loops stop on dead.
static void sw_line_bad(sw_conn *c, const char *why, size_t n, unsigned type)
{
    if (c->port >= 0)
        sw_log("port %d: %s (type %u, %zu bytes), closing the line", c->port, why, type, n);
    else
        sw_log("adapter connection: %s (type %u, %zu bytes), closing", why, type, n);
    c->dead = true;
}

static void sw_line_hello(sw_conn *c, const uint8_t *buf, size_t n)
{
    atm_line_hello hi;
    memcpy(&hi, buf, sizeof hi);
    atm_line_hello_ack ack{};
    ack.h.type = LINE_HELLO_ACK;
    ack.port = -1;
    if (hi.magic != ATM_LINE_MAGIC || hi.version != ATM_LINE_VERSION) {
        ack.status = EPROTO;
    } else if (hi.port == -1) {
        // Busy unless a port without a live line turns up; the lowest such index wins.
        ack.status = EBUSY;
        for (sw_port &p : sw_ports)
            if (!p.line || p.line->dead) {
                ack.port = p.index;
                ack.status = 0;
                break;
            }
    } else if (!sw_port_get(hi.port)) {
        ack.status = EINVAL;
    } else if (sw_ports[hi.port].line && !sw_ports[hi.port].line->dead) {
        ack.status = EBUSY;
    } else {
        ack.port = hi.port;
    }
    // The name comes from the peer and may lack its terminator, yet it is logged and copied as a
    // string below.
    hi.name[sizeof hi.name - 1] = 0;
    if (ack.status != 0) {
        sw_log("adapter \"%s\" wants port %d: refused (%s)", hi.name, hi.port, strerror(ack.status));
        ack.port = hi.port;
        sw_conn_send(c, &ack, sizeof ack, nullptr, 0);
        c->dead = true;
        return;
    }
    sw_port &p = sw_ports[ack.port];
    // Gives modules the old line's down event before the new up event, and resets the old
    // connection's port so that its own later close cannot detach the new line.
    if (p.line) /* a line that died in this round of the loop */
        sw_line_closed(p.line);
    c->port = ack.port;
    c->pack = (hi.h.flags & ATM_LINE_F_PACK) != 0;
    ack.h.flags = c->pack ? ATM_LINE_F_PACK : 0;
    p.line = c;
    memcpy(p.name, hi.name, sizeof p.name);
    memcpy(p.mac, hi.mac, sizeof p.mac);
    sw_log("port %d: adapter \"%s\" %02x:%02x:%02x:%02x:%02x:%02x connected", p.index, p.name, p.mac[0], p.mac[1],
           p.mac[2], p.mac[3], p.mac[4], p.mac[5]);
    // The ack must precede the state record and whatever modules send on the up event.
    sw_conn_send(c, &ack, sizeof ack, nullptr, 0);
    if (!p.admin_up)
        sw_line_send_state(&p);
    else
        sw_dispatch_port(p.index, 1);
}

void sw_line_input(sw_conn *c)
{
    /* what is ready, up to a batch, in one call; a short batch means the socket is drained */
    enum { BATCH = 16 };
    static uint8_t bufs[BATCH][ATM_LINE_MAX_MSG + 1];
    struct iovec iov[BATCH];
    struct mmsghdr mm[BATCH];
    for (int i = 0; i < BATCH; i++) {
        iov[i] = {bufs[i], sizeof bufs[i]};
        mm[i] = {};
        mm[i].msg_hdr.msg_iov = &iov[i];
        mm[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC makes msg_len the real length even beyond the buffer, which lets an oversized
    // message be recognised.
    int n = recvmmsg(c->fd, mm, BATCH, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            c->dead = true;
        return;
    }
    for (int i = 0; i < n && !c->dead; i++) {
        if (mm[i].msg_len == 0) {
            c->dead = true;
            return;
        }
        sw_line_message(c, bufs[i], mm[i].msg_len);
    }
}

void sw_line_message(sw_conn *c, const uint8_t *buf, size_t n)
{
    // An oversized message goes on whole to be rejected by length; walking its records would read
    // past the buffer.
    if (!c->pack || n > ATM_LINE_MAX_MSG) {
        sw_line_record(c, buf, n);
        return;
    }
    // A 100-byte message holding records of 60 and 40 bytes is handled at offsets 0 and 60.
    for (size_t off = 0; off < n && !c->dead;) {
        size_t len = atm_line_rec_len(buf + off, n - off);
        if (len == 0) {
            sw_line_bad(c, "record cut short in a packed message", n - off, 0);
            return;
        }
        sw_line_record(c, buf + off, len);
        off += len;
    }
}

void sw_line_record(sw_conn *c, const uint8_t *buf, size_t n)
{
    if (n > ATM_LINE_MAX_MSG) {
        sw_line_bad(c, "record too long", n, 0);
        return;
    }
    if (n < sizeof(atm_line_hdr)) {
        sw_line_bad(c, "short record", n, 0);
        return;
    }
    atm_line_hdr h;
    memcpy(&h, buf, sizeof h);
    // Until a hello has bound a port, nothing else is accepted.
    if (c->port < 0) {
        if (h.type != LINE_HELLO || n != sizeof(atm_line_hello)) {
            sw_line_bad(c, "expected a hello", n, h.type);
            return;
        }
        sw_line_hello(c, buf, n);
        return;
    }
    if (h.type != LINE_FRAME) {
        sw_line_bad(c, "unexpected record", n, h.type);
        return;
    }
    if (n < sizeof(atm_line_frame)) {
        sw_line_bad(c, "short frame record", n, h.type);
        return;
    }
    atm_line_frame fr;
    memcpy(&fr, buf, sizeof fr);
    if (fr.len != n - sizeof fr) {
        sw_line_bad(c, "frame length does not match the record", n, h.type);
        return;
    }
    sw_port &p = sw_ports[c->port];
    // A bad channel costs the frame, not the line, unlike the malformed records above.
    if (fr.vpi != 0 || fr.vci == 0) {
        p.c.rx_unrouted++;
        sw_warn(c, "port %d: frame on VPI %u VCI %u dropped: the line carries VPI 0, VCI 1-65535", c->port, fr.vpi,
                fr.vci);
        return;
    }
    if (!p.admin_up) {
        p.c.drop_down++;
        return;
    }
    sw_port_ingress(c->port, fr.vci, fr.flags, buf + sizeof fr, fr.len);
}

void sw_line_closed(sw_conn *c)
{
    // Makes a repeated call, or one for a refused connection, do nothing.
    if (c->port < 0 || sw_ports[c->port].line != c)
        return;
    sw_port &p = sw_ports[c->port];
    bool was = p.admin_up; /* the line itself is already dead */
    p.line = nullptr;
    sw_log("port %d: adapter \"%s\" disconnected", p.index, p.name);
    c->port = -1;
    if (was)
        sw_dispatch_port(p.index, 0);
}
