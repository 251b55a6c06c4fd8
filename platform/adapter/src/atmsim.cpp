/*
 * The simulated adapter driver: device nodes, queue procedures, AALSPI and
 * board ioctls, and the line to the simulated switch (connect, hello,
 * frames, state, reconnect with back-off). Host scheduler thread only.
 */
#include "atmsim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "atm_line.h"
#include "atmsim_board.h"
#include "khost.h"
#include "lanmux_rec.h"

namespace
{

// Carries frames between one STREAMS queue pair per adapter and a Unix-domain socket to the
// switch. Downward, the write put procedure queues M_DATA, and the service procedure turns each
// message into a record in the unit's tx buffer, which line_flush sends as one message. Upward,
// line_read splits socket messages into records; line_record acts on each and hands frames to
// line_deliver, which passes them to the stream. Both directions, the ioctls and the test calls
// share the units array without locks, so they all have to run on the one thread. atmsim_init must
// come first, because it fills the array that everything else indexes.
enum line_state { LINE_DOWN, LINE_HELLO_SENT, LINE_UP };

// Limits of the reconnect delay: successive failures wait 50, 100, 200, 400, 800, 1600 and then
// 2000 ms each time.
constexpr int kMinBackoffMs = 50;
constexpr int kMaxBackoffMs = 2000;
// A line record holds the VCI in 16 bits, so no unit may accept a VCI of 65536 or more.
constexpr uint32_t kVciSpace = 65536;

// The state of one adapter. Its index in units is also the minor number of its node, and u - units
// recovers that index for the board calls.
struct atmsim_unit {
    int present;
    uint8_t mac[6];
    uint32_t max_vci;
    int port;
    // Read queue of the one stream that has the node open; null while it is closed, and then
    // received frames are dropped.
    queue_t *rq;
    // One flag for each VCI from 0 to max_vci inclusive, hence max_vci + 1 entries.
    std::vector<uint8_t> vc_open;
    int fd = -1;
    line_state line = LINE_DOWN;
    int line_up; /* LINE_STATE from the switch */
    bool pack;                /* the switch takes several records in one message */
    // Holds data only while fd is open: frames are added only in LINE_UP, and line_close empties
    // it.
    std::vector<uint8_t> tx;  /* frames gathered for one message to the switch */
    int backoff_ms;
    long long next_try_ms;
    // Error codes for one refusal each; 0 means none is pending, and using one resets it.
    uint32_t refuse_open, refuse_close;
    atmsim_counters ctr;
};

atmsim_unit units[ATMSIM_MAX_ADAPTERS];
int unit_count;
char switch_path[108];
char host_name[24];
dev_info_t *atmsim_dip;

// The monotonic clock keeps a change of the wall clock from stretching or cutting short a
// reconnect delay. 3 s and 250000000 ns give 3250.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A VCI beyond the table counts as closed, so callers may pass a value straight from a frame
// header.
int vc_open(const atmsim_unit *u, uint32_t vci) { return vci < u->vc_open.size() && u->vc_open[vci]; }

int atmsim_open(queue_t *q, kdev_t *devp, int, int, cred_t *);
int atmsim_close(queue_t *q, int, cred_t *);
int atmsim_rput(queue_t *q, mblk_t *mp);
int atmsim_wput(queue_t *q, mblk_t *mp);
int atmsim_wsrv(queue_t *q);

// The last two numbers are the water marks: the write queue counts as full at 65536 bytes and lets
// writers go on once it has drained below 16384.
struct module_info atmsim_minfo = {102, "atmsim", 0, 65536, 65536, 16384};
struct qinit atmsim_rinit = {atmsim_rput, nullptr, atmsim_open, atmsim_close, nullptr, &atmsim_minfo, nullptr};
struct qinit atmsim_winit = {atmsim_wput, atmsim_wsrv, nullptr, nullptr, nullptr, &atmsim_minfo, nullptr};
struct streamtab atmsim_info = {&atmsim_rinit, &atmsim_winit, nullptr, nullptr};

// Each cb_ops slot wants its own function type; the step through void (*)() lets the one nodev
// fill them all without a cast warning.
template <typename F> F nodev_as() { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(nodev)); }

struct cb_ops atmsim_cb_ops = {
    nodev_as<int (*)(kdev_t *, int, int, cred_t *)>(),
    nodev_as<int (*)(kdev_t, int, int, cred_t *)>(),
    nodev_as<int (*)(void *)>(),
    nodev_as<int (*)(kdev_t, char *)>(),
    nodev_as<int (*)(kdev_t, caddr_t, int, int)>(),
    nodev_as<int (*)(kdev_t, void *, cred_t *)>(),
    nodev_as<int (*)(kdev_t, void *, cred_t *)>(),
    nodev_as<int (*)(kdev_t, int, intptr_t, int, cred_t *, int *)>(),
    nodev,
    nodev,
    nodev,
    nullptr,
    ddi_prop_op,
    &atmsim_info,
    D_MP,
};

int atmsim_identify(dev_info_t *dip)
{
    const char *n = ddi_get_name(dip);
    return n && strcmp(n, "atmsim") == 0 ? DDI_IDENTIFIED : DDI_NOT_IDENTIFIED;
}

int atmsim_attach(dev_info_t *dip, ddi_attach_cmd_t cmd)
{
    if (cmd != DDI_ATTACH)
        return DDI_FAILURE;
    // One device instance carries all adapters, with the adapter index as minor number, so
    // unit_count must be set before attach runs.
    for (int i = 0; i < unit_count; i++) {
        char name[24];
        snprintf(name, sizeof(name), "atmsim%d", i);
        if (ddi_create_minor_node(dip, name, S_IFCHR_K, static_cast<minor_t>(i), DDI_NT_NET, 0) != DDI_SUCCESS) {
            cmn_err(CE_WARN, "atmsim_attach: ddi_create_minor_node failed: %s", name);
            // A null name removes all minor nodes of the device, including those made in earlier
            // rounds of the loop.
            ddi_remove_minor_node(dip, nullptr);
            return DDI_FAILURE;
        }
    }
    atmsim_dip = dip;
    ddi_report_dev(dip);
    return DDI_SUCCESS;
}

// Detach is refused, so the driver and its units stay in place for the life of the host.
int atmsim_detach(dev_info_t *, ddi_detach_cmd_t) { return DDI_FAILURE; }

int atmsim_getinfo(dev_info_t *, ddi_info_cmd_t cmd, void *, void **result)
{
    if (cmd == DDI_INFO_DEVT2DEVINFO) {
        *result = atmsim_dip;
        return DDI_SUCCESS;
    }
    // All minors belong to instance 0, which is returned as a null pointer.
    if (cmd == DDI_INFO_DEVT2INSTANCE) {
        *result = nullptr;
        return DDI_SUCCESS;
    }
    return DDI_FAILURE;
}

struct dev_ops atmsim_ops = {
    3,
    0,
    atmsim_getinfo,
    atmsim_identify,
    nullptr,
    atmsim_attach,
    atmsim_detach,
    nodev_as<int (*)(dev_info_t *, ddi_reset_cmd_t)>(),
    &atmsim_cb_ops,
};
struct modldrv atmsim_modldrv = {&mod_driverops, "simulated ATM adapter", &atmsim_ops};
struct modlinkage atmsim_modlinkage = {MODREV_1, {&atmsim_modldrv, nullptr, nullptr, nullptr}};

int atmsim_open(queue_t *q, kdev_t *devp, int, int, cred_t *)
{
    minor_t m = getminor(*devp);
    if (m >= static_cast<minor_t>(unit_count))
        return ENXIO;
    atmsim_unit *u = &units[m];
    // The same stream opening the node again: its queues are already set up.
    if (q->q_ptr == u)
        return 0;
    // A second stream is turned away, since rq can name only one receiver for the line's frames.
    if (u->rq)
        return EBUSY;
    u->rq = q;
    // Both q_ptr fields must be set before qprocson, because the put and service procedures use
    // them without a null check.
    q->q_ptr = u;
    WR(q)->q_ptr = u;
    qprocson(q);
    return 0;
}

int atmsim_close(queue_t *q, int, cred_t *)
{
    auto *u = static_cast<atmsim_unit *>(q->q_ptr);
    qprocsoff(q);
    if (u)
        u->rq = nullptr;
    q->q_ptr = nullptr;
    WR(q)->q_ptr = nullptr;
    return 0;
}

int atmsim_rput(queue_t *q, mblk_t *mp)
{
    putnext(q, mp);
    return 0;
}

/* VC open and close are answered in the same chain, primitive + 1. */
void atmsim_aalspi(queue_t *q, atmsim_unit *u, mblk_t *mp)
{
    mblk_t *d = mp->b_cont;
    if (!d || MBLKL(d) < AALSPI_CLOSE_LEN) {
        brd_iocnak(q, mp, EINVAL);
        return;
    }
    auto *req = reinterpret_cast<aalspi_req_t *>(d->b_rptr);
    switch (req->primitive) {
    case AALSPI_OPEN_VC:
    case AALSPI_CLOSE_VC: {
        // Kept in a variable because the next lines overwrite the primitive in place, and the
        // refusal and the table update still need to know which request it was.
        int open = req->primitive == AALSPI_OPEN_VC;
        uint32_t *refuse = open ? &u->refuse_open : &u->refuse_close;
        req->primitive = open ? AALSPI_OPEN_VC_ACK : AALSPI_CLOSE_VC_ACK;
        // Checked before any refusal, so a request with a bad VCI gets EINVAL and leaves a pending
        // refusal for the next valid one.
        if (req->vpi != 0 || req->vci == 0 || req->vci > u->max_vci) {
            req->status = 0;
            req->error = EINVAL;
        } else if (*refuse || (*refuse = static_cast<uint32_t>(brd_vc_refusal(static_cast<int>(u - units),
                                                                           open ? AALSPI_OPEN_VC : AALSPI_CLOSE_VC)))) {
            req->status = 0;
            req->error = *refuse;
            *refuse = 0;
            brd_vc(static_cast<int>(u - units), open, 1);
        } else {
            brd_vc(static_cast<int>(u - units), open, 0);
            req->status = 1;
            req->error = 0;
            /* the signalling and ILMI channels stay open for the life of the adapter */
            if (open || (req->vci != ATM_SIG_VCI && req->vci != ATM_ILMI_VCI))
                u->vc_open[req->vci] = static_cast<uint8_t>(open);
        }
        // A refused open or close is still acknowledged as an ioctl; the caller has to read status
        // and error in the reply. Only malformed or unknown requests get a nak.
        brd_iocack(q, mp);
        return;
    }
    // This request carries its two rates in the places of vpi and vci.
    case AALSPI_SET_DFLT_PCR:
        u->ctr.dflt_pcr[0] = req->vpi;
        u->ctr.dflt_pcr[1] = req->vci;
        req->status = 1;
        brd_iocack(q, mp);
        return;
    default:
        brd_iocnak(q, mp, EINVAL);
        return;
    }
}

void atmsim_ioctl(queue_t *q, atmsim_unit *u, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    if (ioc->ioc_cmd == AALSPI_IOC)
        atmsim_aalspi(q, u, mp);
    else if (ioc->ioc_cmd >= BRDIOC_GET_STATS && ioc->ioc_cmd <= BRDIOC_SET_MACADDR)
        brd_ioctl(q, static_cast<int>(u - units), mp);
    else
        brd_iocnak(q, mp, EINVAL);
}

int atmsim_wput(queue_t *q, mblk_t *mp)
{
    auto *u = static_cast<atmsim_unit *>(q->q_ptr);
    switch (DB_TYPE(mp)) {
    case M_DATA:
        putq(q, mp);
        break;
    case M_IOCTL:
        atmsim_ioctl(q, u, mp);
        break;
    case M_FLUSH:
        // Only the queue is flushed; frames already gathered in tx still go out.
        if (*mp->b_rptr & FLUSHW)
            flushq(q, FLUSHDATA);
        // The driver is the end of the stream, so a read-side flush is turned round here. FLUSHW
        // is cleared first because the write side has been dealt with.
        if (*mp->b_rptr & FLUSHR) {
            flushq(RD(q), FLUSHDATA);
            *mp->b_rptr &= ~FLUSHW;
            qreply(q, mp);
        } else {
            freemsg(mp);
        }
        break;
    default:
        freemsg(mp);
        break;
    }
    return 0;
}

/* Sends the frames gathered in u->tx; false while the switch's socket is full (they stay). */
bool line_flush(atmsim_unit *u)
{
    if (u->tx.empty())
        return true;
    // The socket keeps message boundaries, so the buffer goes out whole or not at all and no
    // partly sent rest needs tracking.
    ssize_t n = send(u->fd, u->tx.data(), u->tx.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
        return false;
    u->tx.clear(); /* sent, or the line failed and its poll closes it */
    return true;
}

/* 1 gathered or dropped, 0 the line is busy: keep the frame */
int atmsim_send_frame(atmsim_unit *u, mblk_t *mp)
{
    size_t total = msgdsize(mp);
    if (total < sizeof(aal_vci_hdr_t) || total - sizeof(aal_vci_hdr_t) > ATM_LINE_MAX_SDU) {
        u->ctr.tx_dropped++;
        return 1;
    }
    size_t plen = total - sizeof(aal_vci_hdr_t);
    aal_vci_hdr_t h;
    size_t got = 0;
    // The header may be spread over several blocks. The length check above ensures that this loop
    // fills it completely.
    for (mblk_t *b = mp; b && got < sizeof(h); b = b->b_cont)
        if (DB_TYPE(b) == M_DATA) {
            size_t k = std::min(sizeof(h) - got, static_cast<size_t>(MBLKL(b)));
            memcpy(reinterpret_cast<uint8_t *>(&h) + got, b->b_rptr, k);
            got += k;
        }
    // Frames for a line that is down are dropped, not held, so the write queue keeps draining
    // during an outage.
    if (u->line != LINE_UP || !u->line_up || !vc_open(u, h.vci)) {
        u->ctr.tx_dropped++;
        brd_tx(static_cast<int>(u - units), h.vci, static_cast<uint32_t>(plen), 0);
        return 1;
    }
    size_t rec = sizeof(atm_line_frame) + plen;
    // Room is made before anything is appended: without packing tx must be empty, with packing the
    // record must still fit in one message. Returning 0 here leaves the frame untouched for a
    // retry.
    if (!u->tx.empty() && (!u->pack || u->tx.size() + rec > ATM_LINE_MAX_MSG) && !line_flush(u))
        return 0;
    // The cast loses nothing, since vc_open has just limited the VCI to the table, which has at
    // most 65536 entries.
    atm_line_frame f = {{LINE_FRAME, 0}, 0, static_cast<uint16_t>(h.vci), 0, static_cast<uint16_t>(plen)};
    size_t at = u->tx.size();
    u->tx.resize(at + rec);
    memcpy(u->tx.data() + at, &f, sizeof(f));
    at += sizeof(f);
    size_t skip = sizeof(h); /* the adapter header is not on the line */
    // msgdsize counted M_DATA blocks only, so other blocks are passed over here too, or the copy
    // would overrun rec. With blocks of 8 and 30 bytes, the 12-byte header takes all of the first
    // and 4 of the second, and 26 payload bytes are copied.
    for (mblk_t *b = mp; b; b = b->b_cont) {
        if (DB_TYPE(b) != M_DATA)
            continue;
        size_t l = static_cast<size_t>(MBLKL(b));
        size_t k = std::min(skip, l);
        skip -= k;
        memcpy(u->tx.data() + at, b->b_rptr + k, l - k);
        at += l - k;
    }
    u->ctr.tx_frames++;
    brd_tx(static_cast<int>(u - units), h.vci, static_cast<uint32_t>(plen), 1);
    if (!u->pack)
        line_flush(u);
    return 1;
}

int atmsim_wsrv(queue_t *q)
{
    auto *u = static_cast<atmsim_unit *>(q->q_ptr);
    mblk_t *mp;
    while ((mp = getq(q)) != nullptr) {
        if (!atmsim_send_frame(u, mp)) {
            putbq(q, mp); /* the line's poll for output enables us again */
            return 0;
        }
        freemsg(mp);
    }
    // Packed frames are gathered across the whole run of the queue and the last batch leaves here.
    // If the socket is full, the batch stays in tx for the output watch.
    line_flush(u);
    return 0;
}

// Every failure of the line ends here, also with fd at -1 when no socket could be made. It sets
// the time of the next attempt and then doubles the delay for the one after.
void line_close(atmsim_unit *u)
{
    if (u->fd >= 0)
        close(u->fd);
    u->fd = -1;
    u->line = LINE_DOWN;
    u->line_up = 0;
    u->pack = false;
    u->tx.clear();
    u->next_try_ms = now_ms() + u->backoff_ms;
    u->backoff_ms = u->backoff_ms * 2 > kMaxBackoffMs ? kMaxBackoffMs : u->backoff_ms * 2;
}

void line_connect(atmsim_unit *u, int idx)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        line_close(u);
        return;
    }
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", switch_path);
    // Stored before connect, so that line_close finds the descriptor and closes it on failure.
    u->fd = fd;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) != 0) {
        line_close(u);
        return;
    }
    atm_line_hello h = {};
    h.h.type = LINE_HELLO;
    h.h.flags = ATM_LINE_F_PACK;
    h.magic = ATM_LINE_MAGIC;
    h.version = ATM_LINE_VERSION;
    h.port = u->port;
    memcpy(h.mac, u->mac, 6);
    snprintf(h.name, sizeof(h.name), "%s/%d", host_name, idx);
    if (send(fd, &h, sizeof(h), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(h))) {
        line_close(u);
        return;
    }
    // No frames pass in this state; only the switch's acknowledgement moves the line to LINE_UP.
    u->line = LINE_HELLO_SENT;
}

void line_deliver(atmsim_unit *u, const atm_line_frame *f, const uint8_t *payload)
{
    int idx = static_cast<int>(u - units);
    // A full stream above costs the frame: nothing is queued in the driver on the way up.
    if (!u->rq || !vc_open(u, f->vci) || !canputnext(u->rq)) {
        u->ctr.rx_dropped++;
        brd_rx(idx, f->vci, f->len, 0);
        return;
    }
    mblk_t *mp = allocb(sizeof(aal_vci_hdr_t) + f->len, BPRI_MED);
    if (!mp) {
        u->ctr.rx_dropped++;
        brd_rx(idx, f->vci, f->len, 0);
        return;
    }
    brd_rx(idx, f->vci, f->len, 1);
    /* the header stands in the 12 bytes before the read pointer */
    aal_vci_hdr_t h = {f->vci, 0, f->len, 0};
    memcpy(mp->b_rptr, &h, sizeof(h));
    mp->b_rptr += sizeof(h);
    memcpy(mp->b_rptr, payload, f->len);
    mp->b_wptr = mp->b_rptr + f->len;
    u->ctr.rx_frames++;
    putnext(u->rq, mp);
}

/* One record from the switch; false when it closed the line. */
bool line_record(atmsim_unit *u, const uint8_t *buf, size_t n)
{
    // Too short to hold a type: ignored, and the line stays open.
    if (n < sizeof(atm_line_hdr))
        return true;
    atm_line_hdr hdr;
    memcpy(&hdr, buf, sizeof(hdr));
    switch (hdr.type) {
    case LINE_HELLO_ACK: {
        atm_line_hello_ack a;
        if (n < sizeof(a))
            break;
        memcpy(&a, buf, sizeof(a));
        // The switch refused the hello. The delay is not reset on this path, so repeated refusals
        // are retried ever more slowly.
        if (a.status != 0) {
            line_close(u);
            return false;
        }
        u->line = LINE_UP;
        // Taken as up until a LINE_STATE record says otherwise; such a record changes line_up but
        // leaves the connection alone.
        u->line_up = 1;
        u->pack = (a.h.flags & ATM_LINE_F_PACK) != 0;
        u->backoff_ms = kMinBackoffMs;
        break;
    }
    case LINE_STATE: {
        atm_line_state s;
        if (n >= sizeof(s)) {
            memcpy(&s, buf, sizeof(s));
            u->line_up = s.up ? 1 : 0;
        }
        break;
    }
    case LINE_FRAME: {
        atm_line_frame f;
        if (n < sizeof(f))
            break;
        memcpy(&f, buf, sizeof(f));
        // The length must match exactly, so the payload copy in line_deliver cannot read past the
        // record.
        if (u->line != LINE_UP || n != sizeof(f) + f.len || f.vpi != 0) {
            u->ctr.rx_dropped++;
            break;
        }
        line_deliver(u, &f, buf + sizeof(f));
        break;
    }
    default:
        break;
    }
    return true;
}

/* Messages from the switch while the host's clients keep up, up to a budget: what
 * goes up in one round of the host's loop must fit a stream head (its clients get
 * it at the end of the round, several frames to a socket message). */
void line_read(atmsim_unit *u)
{
    static uint8_t buf[ATM_LINE_MAX_MSG];
    const size_t budget = 32768;
    // The budget is tested before each read, so the last message may carry the total past 32768.
    for (size_t taken = 0; taken < budget && !host_output_behind();) {
        ssize_t n = recv(u->fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // 0 means that the switch closed its end; any other error also gives up the line.
        if (n <= 0) {
            line_close(u);
            return;
        }
        size_t len = static_cast<size_t>(n);
        taken += len;
        // Read afresh for each message, because the acknowledgement itself arrives unpacked and
        // may switch packing on for what follows.
        if (!u->pack) {
            if (!line_record(u, buf, len))
                return;
            continue;
        }
        for (size_t off = 0; off < len;) {
            size_t r = atm_line_rec_len(buf + off, len - off);
            // Without this stop a length of 0 would never move off forward and the loop would not
            // end.
            if (r == 0) {
                u->ctr.rx_dropped++; /* the rest of a message the switch never sends */
                break;
            }
            // The line was closed while handling the record, so neither the rest of the buffer nor
            // fd may be used any more.
            if (!line_record(u, buf + off, r))
                return;
            off += r;
        }
    }
}

} // namespace

static int atmsim_fds(int *fds, int max)
{
    if (host_output_behind())
        return 0; /* the frames wait in the switch, which holds its senders in turn */
    int n = 0;
    for (int i = 0; i < unit_count && n < max; i++)
        if (units[i].fd >= 0)
            fds[n++] = units[i].fd;
    return n;
}

/* lines holding frames the switch's socket did not take yet */
static int atmsim_busy_fds(int *fds, int max)
{
    int n = 0;
    for (int i = 0; i < unit_count && n < max; i++)
        if (units[i].fd >= 0 && !units[i].tx.empty())
            fds[n++] = units[i].fd;
    return n;
}

/* One pass over the lines; with read, what the switch sent goes up. */
static void atmsim_pass(bool read)
{
    if (!switch_path[0])
        return;
    long long now = now_ms();
    for (int i = 0; i < unit_count; i++) {
        atmsim_unit *u = &units[i];
        // A closed line is only reconnected in this pass; the answer to the hello is picked up by
        // a later one.
        if (u->fd < 0) {
            if (now >= u->next_try_ms)
                line_connect(u, i);
            brd_line(i, atmsim_line_is_up(i));
            continue;
        }
        if (read)
            line_read(u);
        brd_line(i, atmsim_line_is_up(i));
        // fd is tested again because line_read may have closed the line. The write queue is
        // enabled only once tx has gone out, which restarts a service procedure that had put its
        // frame back.
        if (u->fd >= 0 && line_flush(u) && u->rq && WR(u->rq)->q_first)
            qenable(WR(u->rq));
    }
}

extern "C" void atmsim_poll(void *) { atmsim_pass(true); }

/* The tick and the wait for output do not read: a round of the host's loop reads
 * a line once, from the input watch, so that it stays within its budget. */
static void atmsim_tick(void *) { atmsim_pass(false); }

extern "C" int atmsim_init(const struct atmsim_options *opt)
{
    if (!opt || opt->count < 1 || opt->count > ATMSIM_MAX_ADAPTERS)
        return EINVAL;
    for (auto &u : units) {
        if (u.fd >= 0)
            close(u.fd);
        // Resets everything, with next_try_ms at 0, so the first pass connects at once.
        u = atmsim_unit{};
    }
    unit_count = opt->count;
    switch_path[0] = 0;
    if (opt->switch_path) {
        // A path that does not fit is rejected, as a shortened one would name a different socket.
        if (strlen(opt->switch_path) >= sizeof(switch_path))
            return ENAMETOOLONG;
        snprintf(switch_path, sizeof(switch_path), "%s", opt->switch_path);
    }
    snprintf(host_name, sizeof(host_name), "%s", opt->host_name ? opt->host_name : "atmkernel");
    for (int i = 0; i < unit_count; i++) {
        atmsim_unit *u = &units[i];
        u->present = 1;
        memcpy(u->mac, opt->mac[i], 6);
        // 0 selects the default of 1023; values of 65536 or more are cut to 65535.
        u->max_vci = opt->max_vci[i] ? opt->max_vci[i] : 1023;
        if (u->max_vci >= kVciSpace)
            u->max_vci = kVciSpace - 1;
        u->port = opt->port[i];
        u->vc_open.assign(u->max_vci + 1, 0);
        u->vc_open[ATM_SIG_VCI] = 1;
        u->vc_open[ATM_ILMI_VCI] = 1;
        u->backoff_ms = kMinBackoffMs;
    }
    brd_init(unit_count, opt->mac, opt->line_type, opt->max_vci, switch_path[0] != 0);
    // Comes after the units are filled, since attach and open rely on unit_count and the tables.
    int e = mod_install(&atmsim_modlinkage);
    if (e != 0)
        return e;
    if (switch_path[0]) {
        // Input wakes the loop at once; the slow tick paces reconnects.
        host_watch(atmsim_fds, atmsim_poll, nullptr);
        // Watches only lines with unsent data; an idle socket is nearly always writable and would
        // keep waking the loop.
        host_watch_out(atmsim_busy_fds, atmsim_tick, nullptr);
        host_every(10, atmsim_tick, nullptr);
    }
    return 0;
}

// Error 0 withdraws a pending refusal; primitives other than open and close are ignored.
extern "C" void atmsim_refuse_next(int adapter, uint32_t primitive, uint32_t error)
{
    if (adapter < 0 || adapter >= unit_count)
        return;
    if (primitive == AALSPI_OPEN_VC)
        units[adapter].refuse_open = error;
    else if (primitive == AALSPI_CLOSE_VC)
        units[adapter].refuse_close = error;
}

extern "C" int atmsim_vc_is_open(int adapter, uint32_t vci)
{
    return adapter >= 0 && adapter < unit_count && vc_open(&units[adapter], vci);
}

// Needs both the acknowledged hello and the switch's own report that the line is up.
extern "C" int atmsim_line_is_up(int adapter)
{
    return adapter >= 0 && adapter < unit_count && units[adapter].line == LINE_UP && units[adapter].line_up;
}

// An adapter out of range yields zeroed counters, so c is filled in either case.
extern "C" void atmsim_get_counters(int adapter, struct atmsim_counters *c)
{
    if (adapter >= 0 && adapter < unit_count)
        *c = units[adapter].ctr;
    else
        memset(c, 0, sizeof(*c));
}
