// User side of STREAMS over the kernel host's device sockets: per-descriptor
// state (token, ioctl ids, messages read ahead while waiting for an ioctl
// answer). fd_lock guards the table; one descriptor is used by one thread.
#include "ustreams.h"
#include "sysroot.h"
#include "ustr_wire.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
// One message taken off the socket before a reader asked for it. has_ctl and has_data are kept
// apart from the vectors because an empty part (length 0) and an absent part (length -1) are
// different answers for the reader.
struct umsg {
    int hipri;
    bool has_ctl, has_data;
    std::vector<char> ctl, data;
};
// State of one open descriptor, created by str_open and deleted by str_close. err and hangup stay
// set once a record or a failed receive sets them, while rejected is cleared when it is reported.
// Bytes in left are older than whatever the socket still holds, so they must be taken before the
// next recv or messages would change order.
struct ufd {
    uint64_t token;
    uint32_t next_id;
    std::deque<umsg> msgs;
    int err;      // M_ERROR
    int hangup;   // M_HANGUP or the host went away
    int rejected; // error of a refused putmsg, reported by the next call
    bool batch;   // records come and go packed
    std::vector<char> left; // records of a packed message still to take, from left_off
    size_t left_off;
    bool gather;             // str_gather on
    std::vector<char> out;   // gathered records
};
std::mutex fd_lock;
std::map<int, ufd *> fds;


// The lock covers the search but not the use of the result: the pointer stays good until str_close
// on the same descriptor, which is why a descriptor must not be closed while another thread is in
// a call on it.
ufd *lookup(int fd)
{
    std::lock_guard<std::mutex> g(fd_lock);
    auto it = fds.find(fd);
    return it == fds.end() ? nullptr : it->second;
}

// Monotonic time, so that setting the system clock neither shortens nor stretches a deadline.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// One receive buffer per thread, shared by all the descriptors that thread reads. A body pointer
// into it is therefore overwritten by a receive on a different descriptor too, and whatever must
// outlive that has to be copied out.
std::vector<char> &rbuf()
{
    static thread_local std::vector<char> b(USTR_MAXMSG + 1);
    return b;
}

// The next record of a packed message already received; true when there was one.
bool next_left(ufd *u, ustr_rec &h, const char *&body, size_t &blen)
{
    if (u->left_off >= u->left.size())
        return false;
    const char *p = u->left.data() + u->left_off;
    // A length of 0 means the header is inconsistent or announces more than is left. Without a
    // usable length the start of the following record cannot be found, so the remainder cannot be
    // resynchronised.
    size_t len = ustr_rec_len(p, u->left.size() - u->left_off);
    if (len == 0) { // the host never sends these; drop the rest
        u->left.clear();
        u->left_off = 0;
        return false;
    }
    memcpy(&h, p, sizeof h);
    body = p + sizeof h;
    blen = len - sizeof h;
    u->left_off += len;
    if (u->left_off >= u->left.size()) {
        u->left.clear(); // keeps its storage: body stays valid until the next receive
        u->left_off = 0;
    }
    return true;
}

// Receives one record. 1: got it (header in h, its body at body), 0: nothing
// within wait_ms (-1 forever), -1: the connection failed. The body stays valid
// until the next receive on any descriptor of this thread.
int recv_rec(int fd, ufd *u, int wait_ms, ustr_rec &h, const char *&body, size_t &blen)
{
    if (next_left(u, h, body, blen))
        return 1;
    // The wait is turned into a fixed end time, so skipped messages and interrupted polls do not
    // start it afresh.
    long long deadline = wait_ms < 0 ? -1 : now_ms() + wait_ms;
    std::vector<char> &b = rbuf();
    for (;;) {
        // MSG_DONTWAIT leaves the waiting to the poll below, whatever the descriptor's own mode.
        // MSG_TRUNC makes recv return the real length of a message longer than the buffer, so the
        // size check sees it instead of a silently cut record.
        ssize_t n = recv(fd, b.data(), b.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            if (size_t(n) < sizeof h || size_t(n) > USTR_MAXMSG)
                continue; // the host never sends these; skip
            // Without packing the whole message is taken as one record. With packing the first
            // header gives the length: in a 140-byte message whose first record has 20 bytes of
            // payload, len is 40 + 20 = 60 and the other 80 bytes go to left.
            size_t len = u->batch ? ustr_rec_len(b.data(), size_t(n)) : size_t(n);
            if (len == 0)
                continue;
            memcpy(&h, b.data(), sizeof h);
            body = b.data() + sizeof h;
            blen = len - sizeof h;
            if (len < size_t(n)) {
                // Copied because the thread's buffer is reused by the next receive, possibly for
                // another descriptor. left is empty here, since next_left found nothing at the
                // top.
                u->left.assign(b.data() + len, b.data() + n);
                u->left_off = 0;
            }
            return 1;
        }
        if (n == 0) {
            u->hangup = 1;
            return -1;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            u->hangup = 1;
            return -1;
        }
        int left = -1;
        if (deadline >= 0) {
            long long l = deadline - now_ms();
            // With wait_ms 0 this returns after a single recv that found nothing, without polling;
            // drain relies on that to stop as soon as the socket is empty.
            if (l <= 0)
                return 0;
            left = l > INT_MAX ? INT_MAX : int(l);
        }
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// Files a record that is not the one a caller waits for.
void file_rec(ufd *u, const ustr_rec &h, const char *body, size_t blen)
{
    switch (h.kind) {
    case USTR_MSG: {
        size_t cl = h.ctllen > 0 ? size_t(h.ctllen) : 0, dl = h.datalen > 0 ? size_t(h.datalen) : 0;
        // The two lengths must account for the body exactly, otherwise the assigns below could
        // read past it; a record that does not match is dropped.
        if (cl + dl != blen)
            return;
        umsg m;
        m.hipri = (h.flags & USTR_F_HIPRI) != 0;
        m.has_ctl = h.ctllen >= 0;
        m.has_data = h.datalen >= 0;
        m.ctl.assign(body, body + cl);
        m.data.assign(body + cl, body + cl + dl);
        u->msgs.push_back(std::move(m));
        return;
    }
    case USTR_ERROR:
        // A zero error code is replaced, because callers test err for non-zero to learn that the
        // stream has failed.
        u->err = h.error ? h.error : EIO;
        return;
    case USTR_HANGUP:
        u->hangup = 1;
        return;
    case USTR_REJECT:
        u->rejected = h.error ? h.error : EINVAL;
        return;
    default:
        return; // late ioctl answers and the like
    }
}

// A USTR_MSG record into the caller's buffers when every part fits: true
// when done, false to file it instead.
bool take_direct(const ustr_rec &h, const char *body, size_t blen, strbuf *ctl, strbuf *data, int *flags)
{
    if (h.kind != USTR_MSG)
        return false;
    size_t cl = h.ctllen > 0 ? size_t(h.ctllen) : 0, dl = h.datalen > 0 ? size_t(h.datalen) : 0;
    // A part that is absent or empty fits even without a buffer. For example, 100 data bytes
    // against a maxlen of 64 do not fit: the record is filed, and str_getmsg then hands out 64
    // bytes with MOREDATA and keeps 36 for the next call.
    auto fits = [](const strbuf *sb, int32_t len) { return len <= 0 || (sb && sb->maxlen >= len); };
    if (cl + dl != blen || !fits(ctl, h.ctllen) || !fits(data, h.datalen))
        return false;
    auto put = [](strbuf *sb, int32_t len, const char *p) {
        if (!sb || sb->maxlen < 0)
            return;
        sb->len = len < 0 ? -1 : len;
        if (len > 0)
            memcpy(sb->buf, p, size_t(len));
    };
    put(ctl, h.ctllen, body);
    put(data, h.datalen, body + cl);
    *flags = (h.flags & USTR_F_HIPRI) ? RS_HIPRI : 0;
    return true;
}

// Takes in every record that has already arrived.
void drain(int fd, ufd *u)
{
    ustr_rec h;
    const char *body;
    size_t blen;
    // A closed connection ends the loop as well and leaves hangup set, so callers check err and
    // hangup after draining instead of looking at a result here.
    while (recv_rec(fd, u, 0, h, body, blen) == 1)
        file_rec(u, h, body, blen);
}

// Files the records left of a packed message; no system call.
void drain_left(ufd *u)
{
    ustr_rec h;
    const char *body;
    size_t blen;
    while (next_left(u, h, body, blen))
        file_rec(u, h, body, blen);
}

// Sends one socket message from the gathered pieces, whole or not at all, so there is no partial
// send to resume. A full socket gives EAGAIN on a non-blocking descriptor and is waited for on a
// blocking one. MSG_NOSIGNAL turns a vanished host into an error return instead of a SIGPIPE that
// would kill the process.
int send_all(int fd, iovec *iov, int n)
{
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = size_t(n);
    for (;;) {
        ssize_t r = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (fcntl(fd, F_GETFL) & O_NONBLOCK)
            return -1;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, -1);
    }
}

// Lets a caller set errno and return -1 in one statement.
int fail(int e)
{
    errno = e;
    return -1;
}

// Sends the gathered records in one message; with block, waits for room even
// on a non-blocking socket. 0, or -1 with errno (EAGAIN: they stay).
int flush_out(int fd, ufd *u, bool block)
{
    while (!u->out.empty()) {
        ssize_t r = send(fd, u->out.data(), u->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            // Cleared only after a successful send, so after a failure the same records can be
            // sent again by a later flush.
            u->out.clear();
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!block && (fcntl(fd, F_GETFL) & O_NONBLOCK))
            return -1;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, -1);
    }
    return 0;
}

// Waits for the answer of ioctl id. Returns 1 ack, 0 nak, -1 failure (errno set).
int await_answer(int fd, ufd *u, uint32_t id, int timout, ustr_rec &ans, const char *&body, size_t &blen)
{
    // A timeout of 0 becomes 15 s, so the deadline is 15000 ms ahead; 5 gives 5000 ms, and a
    // negative value waits without limit.
    long long deadline = timout < 0 ? -1 : now_ms() + 1000LL * (timout == 0 ? 15 : timout);
    for (;;) {
        int left = -1;
        if (deadline >= 0) {
            long long l = deadline - now_ms();
            if (l <= 0)
                return fail(ETIME);
            left = l > INT_MAX ? INT_MAX : int(l);
        }
        int r = recv_rec(fd, u, left, ans, body, blen);
        if (r == 0)
            return fail(ETIME);
        if (r < 0)
            return fail(ENXIO);
        // The id must match too: an answer to an earlier ioctl that timed out may still arrive,
        // and it falls through to file_rec, which discards it.
        if ((ans.kind == USTR_IOCACK || ans.kind == USTR_IOCNAK) && ans.id == id)
            return ans.kind == USTR_IOCACK ? 1 : 0;
        // Messages that arrive ahead of the answer are queued here for str_getmsg, which is how
        // str_pending comes to report messages poll() cannot see.
        file_rec(u, ans, body, blen);
        if (u->err)
            return fail(u->err);
        if (u->hangup)
            return fail(ENXIO);
    }
}

uint32_t new_id(ufd *u)
{
    // Keeps the top bit clear, as it marks the host's own ids, and skips 0 when the counter wraps:
    // at 0x80000000 the masked id is 0, so the next value, 0x80000001, is taken and gives 1.
    uint32_t id = u->next_id++ & ~USTR_HOST_ID_BIT;
    if (id == 0)
        id = u->next_id++ & ~USTR_HOST_ID_BIT;
    return id;
}
} // namespace

extern "C" int str_open(const char *path, int oflag)
{
    if (!path)
        return fail(EINVAL);
    int fd = atm_connect_node(path);
    if (fd < 0)
        return -1;
    auto *u = new ufd{};
    u->next_id = 1;
    ustr_rec h;
    const char *body;
    size_t blen;
    int r;
    // Records that come before USTR_OPENED are discarded. The 15 s apply to each receive, not to
    // the whole loop.
    while ((r = recv_rec(fd, u, 15000, h, body, blen)) == 1 && h.kind != USTR_OPENED)
        ;
    if (r != 1 || h.error != 0) {
        int e = r == 1 ? h.error : (r == 0 ? ETIME : ENXIO);
        delete u;
        close(fd);
        return fail(e);
    }
    u->token = h.token;
    if (h.flags & USTR_F_BATCH) {
        ustr_rec b{};
        b.kind = USTR_BATCH;
        b.ctllen = b.datalen = -1;
        iovec iov{&b, sizeof b};
        // Packing is switched on only once the announcement has been sent; if that fails the
        // descriptor still works with one record to a message.
        if (send_all(fd, &iov, 1) == 0)
            u->batch = true;
    }
    if (oflag & O_NONBLOCK)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> g(fd_lock);
        // An entry can still be here if the descriptor was closed with plain close() and its
        // number was reused. For a new number the lookup yields null, and deleting that does
        // nothing.
        delete fds[fd];
        fds[fd] = u;
    }
    drain(fd, u); // the open may have sent messages up
    return fd;
}

extern "C" int str_close(int fd)
{
    ufd *u = nullptr;
    {
        // The entry leaves the table before the descriptor is closed. The other way round, another
        // thread's str_open could be given the same number and have its fresh entry removed here.
        std::lock_guard<std::mutex> g(fd_lock);
        auto it = fds.find(fd);
        if (it != fds.end()) {
            u = it->second;
            fds.erase(it);
        }
    }
    if (u)
        flush_out(fd, u, false); // what the socket takes now
    delete u;
    return close(fd);
}

extern "C" int str_ioctl_max(int fd, struct strioctl *sio, int maxlen)
{
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    if (!sio || sio->ic_len < 0 || sio->ic_len > USTR_MAXPAYLOAD || maxlen < sio->ic_len ||
        (sio->ic_len > 0 && !sio->ic_dp))
        return fail(EINVAL);
    // Takes in what has already arrived, so an error or hangup the host has reported is returned
    // before a request is sent.
    drain(fd, u);
    if (u->err)
        return fail(u->err);
    if (u->hangup)
        return fail(ENXIO);
    ustr_rec h{};
    h.kind = USTR_IOCTL;
    h.id = new_id(u);
    h.cmd = sio->ic_cmd;
    h.timeout = sio->ic_timout;
    h.ctllen = -1;
    h.datalen = sio->ic_len;
    iovec iov[2] = {{&h, sizeof h}, {sio->ic_dp, size_t(sio->ic_len)}};
    // Gathered messages go out first, so the host sees them before the ioctl, in the order the
    // caller made the calls.
    if (flush_out(fd, u, true) != 0 || send_all(fd, iov, sio->ic_len > 0 ? 2 : 1) != 0)
        return -1;
    ustr_rec ans;
    const char *body;
    size_t blen;
    int r = await_answer(fd, u, h.id, sio->ic_timout, ans, body, blen);
    if (r < 0)
        return -1;
    if (r == 0)
        return fail(ans.error ? ans.error : EINVAL);
    // The copy is limited by the announced length, by the bytes really received and by the
    // caller's buffer. An answer of 200 bytes for a maxlen of 128 is cut to 128 and ic_len says
    // 128; the cut is not reported.
    size_t n = ans.datalen > 0 ? size_t(ans.datalen) : 0;
    if (n > blen)
        n = blen;
    if (n > size_t(maxlen))
        n = size_t(maxlen);
    if (n)
        memcpy(sio->ic_dp, body, n);
    sio->ic_len = int(n);
    // Cleared so that a return value of -1 from the host can be told from a failure of the call.
    errno = 0;
    return ans.cmd;
}

extern "C" int str_ioctl(int fd, int cmd, void *arg)
{
    if (cmd == I_STR) {
        auto *sio = static_cast<strioctl *>(arg);
        return str_ioctl_max(fd, sio, sio ? sio->ic_len : 0);
    }
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    if (cmd != I_PLINK)
        return fail(EINVAL);
    // For I_PLINK arg carries a descriptor number in the pointer itself. The host is given the
    // token it issued when that stream was opened, since the number means nothing outside this
    // process.
    ufd *lower = lookup(int(intptr_t(arg)));
    if (!lower)
        return fail(EBADF);
    drain(fd, u);
    if (u->err)
        return fail(u->err);
    if (u->hangup)
        return fail(ENXIO);
    ustr_rec h{};
    h.kind = USTR_PLINK;
    h.id = new_id(u);
    h.ctllen = h.datalen = -1;
    h.token = lower->token;
    iovec iov{&h, sizeof h};
    if (flush_out(fd, u, true) != 0 || send_all(fd, &iov, 1) != 0)
        return -1;
    ustr_rec ans;
    const char *body;
    size_t blen;
    // Timeout 0 selects the default of 15 s.
    int r = await_answer(fd, u, h.id, 0, ans, body, blen);
    if (r < 0)
        return -1;
    if (r == 0)
        return fail(ans.error ? ans.error : EINVAL);
    errno = 0;
    return ans.cmd;
}

extern "C" int str_getmsg(int fd, struct strbuf *ctl, struct strbuf *data, int *flags)
{
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    if (!flags || (*flags & ~RS_HIPRI))
        return fail(EINVAL);
    int want_hi = *flags & RS_HIPRI;
    for (;;) {
        // What was taken in already goes first: no receive that would only find the
        // socket empty. The next record of a packed message, or one receive, goes
        // straight to the caller when it is a message that fits.
        if (want_hi) {
            // A high-priority message may sit behind ordinary ones, so everything that has arrived
            // is queued before the search below.
            drain(fd, u);
        } else if (u->msgs.empty() && !u->err) {
            ustr_rec h;
            const char *body;
            size_t blen;
            if (recv_rec(fd, u, 0, h, body, blen) == 1) {
                if (take_direct(h, body, blen, ctl, data, flags))
                    return 0;
                file_rec(u, h, body, blen);
            }
        }
        // A stream error takes precedence over messages still queued, whereas a hangup further
        // down is reported only when no message is left to hand out.
        if (u->err)
            return fail(u->err);
        auto it = u->msgs.begin();
        while (it != u->msgs.end() && want_hi && !it->hipri)
            ++it;
        if (it != u->msgs.end()) {
            umsg &m = *it;
            int more = 0;
            // Moves as much of one part as fits into the caller's buffer and sets its MORE bit if
            // some remains. With no buffer, or a negative maxlen, a non-empty part stays queued
            // and sets the bit. A finished part is marked absent, so a later call for the rest of
            // the message reports length -1 for it.
            auto take = [&](strbuf *sb, bool &has, std::vector<char> &part, int bit) {
                if (!sb || sb->maxlen < 0) {
                    if (has && !part.empty())
                        more |= bit;
                    else
                        has = false;
                    return;
                }
                if (!has) {
                    sb->len = -1;
                    return;
                }
                size_t n = part.size() < size_t(sb->maxlen) ? part.size() : size_t(sb->maxlen);
                if (n)
                    memcpy(sb->buf, part.data(), n);
                sb->len = int(n);
                part.erase(part.begin(), part.begin() + long(n));
                if (!part.empty())
                    more |= bit;
                else
                    has = false;
            };
            take(ctl, m.has_ctl, m.ctl, MORECTL);
            take(data, m.has_data, m.data, MOREDATA);
            *flags = m.hipri ? RS_HIPRI : 0;
            // A message with something left keeps its place in the queue, so the next ordinary
            // read continues with it.
            if (!more)
                u->msgs.erase(it);
            return more;
        }
        // A hangup reads as end of file: success with both lengths 0.
        if (u->hangup) {
            if (ctl)
                ctl->len = 0;
            if (data)
                data->len = 0;
            *flags = 0;
            return 0;
        }
        if (fcntl(fd, F_GETFL) & O_NONBLOCK)
            return fail(EAGAIN);
        ustr_rec h;
        const char *body;
        size_t blen;
        // The result is not needed: a record is filed and the loop looks again, and a closed
        // connection has set hangup, which the next turn reports. A caller wanting high priority
        // goes on waiting when an ordinary message arrives.
        if (recv_rec(fd, u, -1, h, body, blen) == 1)
            file_rec(u, h, body, blen);
    }
}

// Common path of str_putmsg and str_writev: checks the parts, reports what the host has said so
// far, then either appends the record to out or sends it at once. has_data is separate from ndata
// so that an empty data part can be sent as length 0 rather than absent.
static int put_parts(int fd, const struct strbuf *ctl, const iovec *data, int ndata, int has_data, int flags)
{
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    if (flags & ~RS_HIPRI)
        return fail(EINVAL);
    int cl = ctl && ctl->len >= 0 ? ctl->len : -1;
    // A high-priority message must have a control part, though it may be empty.
    if ((flags & RS_HIPRI) && cl < 0)
        return fail(EINVAL);
    size_t dl = 0;
    for (int i = 0; i < ndata; ++i)
        dl += data[i].iov_len;
    if ((cl > 0 && !ctl->buf) || size_t(cl > 0 ? cl : 0) + dl > USTR_MAXPAYLOAD)
        return fail(ERANGE);
    if (u->gather)
        drain_left(u); // no system call per message: the flush and the reader see the socket
    else
        drain(fd, u);
    // The refusal belongs to an earlier message, as the host answers after the send has returned.
    // The current message is not sent, and the caller may try it again.
    if (u->rejected) {
        int e = u->rejected;
        u->rejected = 0;
        return fail(e);
    }
    if (u->err)
        return fail(u->err);
    if (u->hangup)
        return fail(ENXIO);
    ustr_rec h{};
    h.kind = USTR_PUTMSG;
    h.flags = (flags & RS_HIPRI) ? USTR_F_HIPRI : 0;
    h.ctllen = cl;
    h.datalen = has_data ? int32_t(dl) : -1;
    // Gathering needs a host that takes packed messages; otherwise each record is sent immediately
    // even while gather is on.
    if (u->gather && u->batch) {
        size_t rec = sizeof h + size_t(cl > 0 ? cl : 0) + dl;
        // A message holds at most 40 + 65536 = 65576 bytes. Records with 1500 data bytes take 1540
        // each, so 42 fit (64680) and the 43rd forces a flush. If that fails, nothing of the new
        // record has been added and the caller can repeat the call.
        if (u->out.size() + rec > USTR_MAXMSG && flush_out(fd, u, false) != 0)
            return -1;
        const char *hp = reinterpret_cast<const char *>(&h);
        u->out.insert(u->out.end(), hp, hp + sizeof h);
        if (cl > 0)
            u->out.insert(u->out.end(), ctl->buf, ctl->buf + cl);
        for (int i = 0; i < ndata; ++i)
            u->out.insert(u->out.end(), static_cast<const char *>(data[i].iov_base),
                          static_cast<const char *>(data[i].iov_base) + data[i].iov_len);
        // The bytes have been copied, so the caller may reuse its buffers; a send error shows up
        // only in a later flush.
        return 0;
    }
    std::vector<iovec> iov;
    iov.reserve(size_t(ndata) + 2);
    iov.push_back({&h, sizeof h});
    if (cl > 0)
        iov.push_back({ctl->buf, size_t(cl)});
    for (int i = 0; i < ndata; ++i)
        if (data[i].iov_len)
            iov.push_back(data[i]);
    return send_all(fd, iov.data(), int(iov.size()));
}

extern "C" int str_putmsg(int fd, const struct strbuf *ctl, const struct strbuf *data, int flags)
{
    iovec d{};
    int has = data && data->len >= 0;
    if (has) {
        if (data->len > 0 && !data->buf)
            return fail(EINVAL);
        d = iovec{data->buf, size_t(data->len)};
    }
    return put_parts(fd, ctl, &d, has ? 1 : 0, has, flags);
}

extern "C" ssize_t str_writev(int fd, const struct iovec *iov, int iovcnt)
{
    if (iovcnt < 0 || iovcnt > 1024 || (iovcnt && !iov))
        return fail(EINVAL);
    size_t n = 0;
    for (int i = 0; i < iovcnt; ++i)
        n += iov[i].iov_len;
    // The data part is marked present even when the buffers add up to 0 bytes, so an empty write
    // still sends a message.
    if (put_parts(fd, nullptr, iov, iovcnt, 1, 0) != 0)
        return -1;
    return ssize_t(n);
}

extern "C" ssize_t str_write(int fd, const void *buf, size_t len)
{
    iovec v{const_cast<void *>(buf), len};
    return str_writev(fd, &v, 1);
}

extern "C" int str_pending(int fd)
{
    ufd *u = lookup(fd);
    if (!u)
        return 0;
    std::lock_guard<std::mutex> g(fd_lock);
    // A packed remainder counts as one however many records it holds, so the result says whether
    // something waits, not exactly how many messages.
    return int(u->msgs.size()) + (u->left.size() > u->left_off ? 1 : 0);
}

extern "C" int str_gather(int fd, int on)
{
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    u->gather = on != 0;
    // Turning gathering off waits for room even on a non-blocking socket, as no later flush is
    // then expected to carry the remainder.
    return on ? 0 : flush_out(fd, u, true);
}

extern "C" int str_flush(int fd)
{
    ufd *u = lookup(fd);
    if (!u)
        return fail(EBADF);
    return flush_out(fd, u, false);
}
