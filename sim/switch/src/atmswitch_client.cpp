/*
 * Client helpers for the switch's control protocol and a stand-in adapter.
 * No shared state; each handle belongs to one thread.
 */
#include "atmswitch_client.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "atm_line.h"

static int sw_unix_connect(const std::string &path)
{
    struct sockaddr_un sa {
    };
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

/* Receives one record into buf; returns its length, 0 at end, -1 on timeout/error. */
static ssize_t sw_recv_rec(int fd, std::vector<uint8_t> *buf, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    // The timeout covers the wait for one record, so a caller that loops over records starts a new
    // wait each time. A timeout makes poll return 0, which is reported as -1 to keep 0 free for
    // the end of the connection.
    int n = poll(&p, 1, timeout_ms);
    if (n <= 0)
        return -1;
    // recv cuts off what does not fit and the rest of a SEQPACKET record is lost, so the buffer is
    // sized up front for the largest tap frame: a 20-byte header and 65535 payload bytes, with 16
    // to spare.
    buf->resize(sizeof(swc_frame) + SWC_MAX_SDU + 16);
    ssize_t r = recv(fd, buf->data(), buf->size(), 0);
    if (r >= 0)
        buf->resize((size_t)r);
    return r;
}

// Returns -1 with errno still telling why, since sw_unix_connect restores it after closing the
// socket.
int swc_connect(swc_client *c, const std::string &path)
{
    c->fd = sw_unix_connect(path);
    return c->fd < 0 ? -1 : 0;
}

// Can be called again on the same handle, because fd becomes -1. Frames that were queued but not
// yet fetched are discarded.
void swc_close(swc_client *c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    c->frames.clear();
}

// Queues b if it is a well-formed tap frame. False means it is something else, and swc_request
// then goes on to examine the same record as a reply.
static bool swc_take_frame(swc_client *c, const std::vector<uint8_t> &b)
{
    swc_frame f;
    if (b.size() < sizeof f)
        return false;
    memcpy(&f, b.data(), sizeof f);
    // The length field must account for exactly the bytes behind the header: a 68-byte record
    // needs len 48.
    if (f.h.cmd != SWC_TAP_FRAME || f.len != b.size() - sizeof f)
        return false;
    c->frames.push_back({f.port, f.vci, f.dir, f.flags, std::vector<uint8_t>(b.begin() + sizeof f, b.end())});
    return true;
}

/* Sends a request and waits for its reply; tap frames meanwhile are queued. */
static int swc_request(swc_client *c, void *req, size_t len, const void *extra, size_t elen,
                       std::vector<uint8_t> *reply_data)
{
    swc_hdr *h = static_cast<swc_hdr *>(req);
    // The number goes into the caller's struct before the copy into out is made, and h->seq is
    // compared with the replies further down.
    h->seq = ++c->seq;
    std::vector<uint8_t> out((const uint8_t *)req, (const uint8_t *)req + len);
    if (elen)
        out.insert(out.end(), (const uint8_t *)extra, (const uint8_t *)extra + elen);
    // Header and payload leave in one send because the record boundary is the message boundary.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    if (send(c->fd, out.data(), out.size(), MSG_NOSIGNAL) != (ssize_t)out.size())
        return -1;
    std::vector<uint8_t> b;
    for (;;) {
        if (sw_recv_rec(c->fd, &b, c->timeout_ms) <= 0)
            return -1;
        if (swc_take_frame(c, b))
            continue;
        swc_reply rep;
        if (b.size() < sizeof rep)
            return -1;
        memcpy(&rep, b.data(), sizeof rep);
        // A reply with another number can belong to an earlier request whose wait timed out.
        // Skipping it keeps it from being taken as the answer to this one.
        if (rep.h.cmd != SWC_REPLY || rep.h.seq != h->seq)
            continue;
        // The data is handed over whatever the status is, since swc_ilmi_command needs the text
        // that comes with a refusal.
        if (reply_data)
            reply_data->assign(b.begin() + sizeof rep, b.end());
        return rep.status;
    }
}

int swc_pvc_add(swc_client *c, int port_a, uint16_t vci_a, int port_b, uint16_t vci_b, uint16_t traffic)
{
    swc_pvc m{};
    m.h.cmd = SWC_PVC_ADD;
    m.port_a = port_a;
    m.vci_a = vci_a;
    m.port_b = port_b;
    m.vci_b = vci_b;
    m.traffic = traffic;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_pvc_del(swc_client *c, int port, uint16_t vci)
{
    swc_pvc m{};
    m.h.cmd = SWC_PVC_DEL;
    m.port_a = port;
    m.vci_a = vci;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

static int swc_port_cmd(swc_client *c, uint16_t cmd, int port, bool on)
{
    swc_port_set m{};
    m.h.cmd = cmd;
    m.port = port;
    m.on = on ? 1 : 0;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_port_line(swc_client *c, int port, bool up) { return swc_port_cmd(c, SWC_PORT_SET, port, up); }

int swc_port_hold(swc_client *c, int port, bool hold) { return swc_port_cmd(c, SWC_PORT_HOLD, port, hold); }

/* A list request: the answer is an array of records of type T. */
template <typename T> static int swc_list(swc_client *c, uint16_t cmd, std::vector<T> *out)
{
    swc_hdr m{};
    m.cmd = cmd;
    std::vector<uint8_t> data;
    // On failure the caller's vector keeps its old contents.
    int rc = swc_request(c, &m, sizeof m, nullptr, 0, &data);
    if (rc != 0)
        return rc;
    // The number of records comes from the bytes received, not from the reply's count field: 72
    // bytes of 24-byte swc_call_info give 3 records. A trailing partial record is dropped by the
    // division.
    out->resize(data.size() / sizeof(T));
    if (!out->empty())
        memcpy(out->data(), data.data(), out->size() * sizeof(T));
    return 0;
}

int swc_port_list(swc_client *c, std::vector<swc_port_info> *out) { return swc_list(c, SWC_PORT_LIST, out); }

int swc_inject(swc_client *c, int port, uint16_t vci, uint16_t dir, const void *data, size_t len, uint16_t flags)
{
    // Refused before the cast to the 16-bit len field, where 65536 would turn into 0. EINVAL is
    // positive, so callers see it like a refusal by the switch.
    if (len > SWC_MAX_SDU)
        return EINVAL;
    swc_frame m{};
    m.h.cmd = SWC_INJECT;
    m.port = port;
    m.vci = vci;
    m.dir = dir;
    m.flags = flags;
    m.len = (uint16_t)len;
    return swc_request(c, &m, sizeof m, data, len, nullptr);
}

int swc_tap_set(swc_client *c, int port, uint16_t vci, uint16_t dirs, bool on)
{
    swc_tap m{};
    m.h.cmd = SWC_TAP;
    m.port = port;
    m.vci = vci;
    m.dirs = dirs;
    m.on = on ? 1 : 0;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_fault_set(swc_client *c, const swc_fault *f)
{
    // Works on a copy, so the caller's struct stays untouched and its header need not be filled
    // in.
    swc_fault m = *f;
    m.h = swc_hdr{};
    m.h.cmd = SWC_FAULT;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_sig_set_port(swc_client *c, const swc_sig_set *s)
{
    swc_sig_set m = *s;
    m.h = swc_hdr{};
    m.h.cmd = SWC_SIG_SET;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_sig_send(swc_client *c, int port, const void *msg, size_t len)
{
    if (len > SWC_MAX_SDU)
        return EINVAL;
    swc_frame m{};
    m.h.cmd = SWC_SIG_SEND;
    m.port = port;
    m.vci = 5;
    m.len = (uint16_t)len;
    return swc_request(c, &m, sizeof m, msg, len, nullptr);
}

// Turns words such as "uni30 poll=75" into settings and returns null, or the text of the
// complaint. Timers that are not named keep the value the caller put in *out, so a zeroed struct
// leaves them unchanged at the switch. Words before a bad one have already been stored when it
// fails, and the port is left to the caller.
const char *swc_sig_parse(int n, char *const *args, swc_sig_set *out)
{
    static const struct {
        const char *key;
        size_t off;
    } tmrs[] = {
        {"cc", offsetof(swc_sig_set, tmr_cc)},
        {"poll", offsetof(swc_sig_set, tmr_poll)},
        {"noresponse", offsetof(swc_sig_set, tmr_noresp)},
        {"keepalive", offsetof(swc_sig_set, tmr_keepalive)},
        {"idle", offsetof(swc_sig_set, tmr_idle)},
    };
    out->variant = SWC_SIG_KEEP;
    if (n == 0)
        return "no setting given";
    for (int i = 0; i < n; ++i) {
        const char *a = args[i];
        if (strcmp(a, "uni30") == 0 || strcmp(a, "uni31") == 0) {
            out->variant = strcmp(a, "uni30") == 0 ? SWC_SIG_UNI30 : SWC_SIG_UNI31;
            continue;
        }
        const char *eq = strchr(a, '=');
        bool found = false;
        for (const auto &t : tmrs) {
            // Comparing the length as well as the text demands the full key: for "poll=75" the
            // part before '=' is 4 characters long, while "po=75" matches nothing.
            if (!eq || strlen(t.key) != (size_t)(eq - a) || strncmp(a, t.key, (size_t)(eq - a)) != 0)
                continue;
            char *end;
            errno = 0;
            long v = strtol(eq + 1, &end, 10);
            // Zero is refused because in swc_sig_set it means that the timer stays as it is. errno
            // was cleared above so that a range error from strtol can be told from an old value.
            if (!eq[1] || *end || errno || v < 1 || v > 65535)
                return "a timer takes 1 to 65535 tenths of a second";
            uint16_t u = (uint16_t)v;
            memcpy(reinterpret_cast<uint8_t *>(out) + t.off, &u, sizeof u);
            found = true;
        }
        if (!found)
            return "expected uni30, uni31, cc=, poll=, noresponse=, keepalive= or idle=";
    }
    return nullptr;
}

// Returns the oldest queued frame, or reads until one arrives. Records that are not tap frames,
// late replies included, are thrown away here.
int swc_next_frame(swc_client *c, swc_rx_frame *out, int timeout_ms)
{
    std::vector<uint8_t> b;
    while (c->frames.empty()) {
        if (sw_recv_rec(c->fd, &b, timeout_ms) <= 0)
            return -1;
        swc_take_frame(c, b);
    }
    *out = std::move(c->frames.front());
    c->frames.pop_front();
    return 0;
}

int swc_uni_fault_set(swc_client *c, int port, uint8_t mode, uint32_t count, uint8_t cause)
{
    swc_uni_fault m{};
    m.h.cmd = SWC_UNI_FAULT;
    m.port = port;
    m.mode = mode;
    m.cause = cause;
    m.count = count;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_uni_restart(swc_client *c, int port) { return swc_port_cmd(c, SWC_UNI_RESTART, port, true); }

int swc_uni_addr_set(swc_client *c, int port, const uint8_t addr[SWC_ADDR_LEN], bool on)
{
    swc_uni_addr m{};
    m.h.cmd = SWC_UNI_ADDR;
    m.port = port;
    m.on = on ? 1 : 0;
    memcpy(m.addr, addr, SWC_ADDR_LEN);
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_uni_calls(swc_client *c, std::vector<swc_call_info> *out) { return swc_list(c, SWC_UNI_CALLS, out); }

int swc_ilmi_list(swc_client *c, std::vector<swc_ilmi_info> *out) { return swc_list(c, SWC_ILMI_LIST, out); }

// When the port's host does not answer, no reply arrives either, so the request ends with -1 after
// the client's timeout.
int swc_ilmi_request(swc_client *c, int port, const void *msg, size_t len, std::vector<uint8_t> *answer)
{
    swc_ilmi_req m{};
    m.h.cmd = SWC_ILMI_REQ;
    m.port = port;
    m.len = (uint32_t)len;
    return swc_request(c, &m, sizeof m, msg, len, answer);
}

int swc_ilmi_set_port(swc_client *c, int port, uint32_t op)
{
    swc_ilmi_set m{};
    m.h.cmd = SWC_ILMI_SET;
    m.port = port;
    m.op = op;
    return swc_request(c, &m, sizeof m, nullptr, 0, nullptr);
}

int swc_ilmi_command(swc_client *c, const std::string &line, std::string *why)
{
    swc_hdr m{};
    m.cmd = SWC_ILMI_CMD;
    std::vector<uint8_t> data;
    int rc = swc_request(c, &m, sizeof m, line.data(), line.size(), &data);
    // After a failure without any reply, data is empty and *why is cleared, so old text cannot be
    // mistaken for a reason.
    if (why)
        why->assign(data.begin(), data.end());
    return rc;
}

static int swc_hex(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reads pairs of hex digits, with dots allowed between bytes: "47.0005" gives 47 00 05, while
// "4.7" fails because the dot splits a byte. An odd digit at the end fails too, and an empty
// string succeeds with *n = 0.
bool swc_parse_hex(const char *s, uint8_t *out, size_t max, size_t *n)
{
    size_t k = 0;
    int hi = -1;
    for (; *s; ++s) {
        if (*s == '.' && hi < 0)
            continue;
        int v = swc_hex(*s);
        // The room is checked at a byte's first digit, before anything could be written past max.
        if (v < 0 || (hi < 0 && k == max))
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out[k++] = (uint8_t)(hi << 4 | v);
            hi = -1;
        }
    }
    *n = k;
    return hi < 0;
}

bool swc_parse_addr(const char *s, uint8_t *out, size_t n)
{
    size_t k;
    // The && order matters: k is set once swc_parse_hex has succeeded.
    return swc_parse_hex(s, out, n, &k) && k == n;
}

// Returns 0 with a->port set to the port in the acknowledgement, the switch's status if it
// refuses, or -1. After a failed handshake a->fd remains open, and swl_close releases it.
int swl_connect(swl_adapter *a, const std::string &path, int want_port, const char *name, const uint8_t *mac)
{
    a->fd = sw_unix_connect(path);
    if (a->fd < 0)
        return -1;
    atm_line_hello hi{};
    hi.h.type = LINE_HELLO;
    hi.magic = ATM_LINE_MAGIC;
    hi.version = ATM_LINE_VERSION;
    hi.port = want_port;
    // hi starts zeroed and the last byte is left out of the copy, so a long name is cut but still
    // ends in a NUL.
    strncpy(hi.name, name ? name : "", sizeof hi.name - 1);
    if (mac)
        memcpy(hi.mac, mac, sizeof hi.mac);
    if (send(a->fd, &hi, sizeof hi, MSG_NOSIGNAL) != (ssize_t)sizeof hi)
        return -1;
    std::vector<uint8_t> b;
    atm_line_hello_ack ack;
    if (sw_recv_rec(a->fd, &b, 5000) != (ssize_t)sizeof ack)
        return -1;
    memcpy(&ack, b.data(), sizeof ack);
    if (ack.h.type != LINE_HELLO_ACK)
        return -1;
    if (ack.status == 0)
        a->port = ack.port;
    return ack.status;
}

void swl_close(swl_adapter *a)
{
    if (a->fd >= 0)
        close(a->fd);
    a->fd = -1;
}

int swl_send_frame(swl_adapter *a, uint16_t vci, const void *data, size_t len, uint16_t flags)
{
    if (len > ATM_LINE_MAX_SDU)
        return -1;
    atm_line_frame fr{};
    fr.h.type = LINE_FRAME;
    fr.vci = vci;
    fr.flags = flags;
    fr.len = (uint16_t)len;
    // Header and data are joined first because they must travel as one record.
    std::vector<uint8_t> rec(sizeof fr + len);
    memcpy(rec.data(), &fr, sizeof fr);
    if (len)
        memcpy(rec.data() + sizeof fr, data, len);
    return swl_send_raw(a, rec.data(), rec.size());
}

// Sends the bytes as they are, without checking them against the line protocol.
int swl_send_raw(swl_adapter *a, const void *rec, size_t len)
{
    return send(a->fd, rec, len, MSG_NOSIGNAL) == (ssize_t)len ? 0 : -1;
}

// Returns 0 for a message, 1 when the switch closed the connection, and -1 for a timeout, an error
// or a record of unknown type or wrong size.
int swl_recv(swl_adapter *a, swl_msg *out, int timeout_ms)
{
    std::vector<uint8_t> b;
    ssize_t r = sw_recv_rec(a->fd, &b, timeout_ms);
    if (r == 0)
        return 1;
    // The cast keeps the comparison signed. Without it the -1 of a timeout would become a huge
    // unsigned value and pass as a long record.
    if (r < (ssize_t)sizeof(atm_line_hdr))
        return -1;
    atm_line_hdr h;
    memcpy(&h, b.data(), sizeof h);
    *out = swl_msg{};
    out->type = h.type;
    if (h.type == LINE_STATE && b.size() == sizeof(atm_line_state)) {
        atm_line_state st;
        memcpy(&st, b.data(), sizeof st);
        out->up = st.up;
        return 0;
    }
    if (h.type == LINE_FRAME && b.size() >= sizeof(atm_line_frame)) {
        atm_line_frame fr;
        memcpy(&fr, b.data(), sizeof fr);
        if (fr.len != b.size() - sizeof fr)
            return -1;
        out->vci = fr.vci;
        out->flags = fr.flags;
        out->data.assign(b.begin() + sizeof fr, b.end());
        return 0;
    }
    return -1;
}
