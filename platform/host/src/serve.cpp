// Serving of device nodes, kernel memory and kstats as Unix-domain
// SOCK_SEQPACKET sockets under the system root: accepting, the peer's
// credentials, decoding client records, and sending what reaches a stream
// head. Host scheduler thread only.
#include "host_impl.h"
#include "kvm_wire.h"
#include "sysroot.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <ctime>
#include <unistd.h>

enum { L_DEV = 1, L_KMEM = 2, L_KSTAT = 3 };
// Both listener and hconn begin with an int tag, and serve_handle reads that int through a void
// pointer to learn which of the two it was given. The tag must therefore stay the first member of
// both.
enum { TAG_LISTENER = 1, TAG_CONN = 2 };

namespace
{
struct listener {
    int tag;
    int fd;
    int kind;
    ddi_node *node;
    std::string path;
    dev_t dev; // the socket file this listener made: only it is removed
    ino_t ino;
};
} // namespace

struct hconn {
    int tag;
    int fd;
    int kind;
    hstream *s;
    std::string name;
    // Taken from SO_PEERCRED at accept. The driver's open, the privilege check on kmem records and
    // the warning rate limit all go by it.
    cred_t cred;
    std::deque<std::vector<unsigned char>> out; // records waiting for POLLOUT
    // While this is set, serve_pollfds asks for POLLOUT and serve_flush_all leaves the connection
    // alone, so a full socket is not tried again every round.
    bool want_out;                              // the head has messages the socket refused
    bool batch;                                 // the client packs records and takes them packed
    // Zero until the first message of the head is taken.
    long long out_ms;                           // when the socket last took a message of the head
    // Set by kill_conn. The object stays in conns until serve_pollfds or serve_shutdown deletes
    // it, so code further up the stack can still test this flag.
    bool dead;
    long long bad_since; // malformed records: start of the current second, count in it
    unsigned bad;
};

namespace
{
std::string root;
bool serving;
std::vector<listener *> listeners;
std::vector<hconn *> conns;
std::vector<unsigned char> rbuf; // one receive buffer for every connection
int listen_error;                // why the last listen_at failed

// A client sending this many malformed records within a second is cut off.
const unsigned BAD_BURST = 32;
// A client whose socket is full holds the host's line input while it took
// something within this long; one that stopped reading holds nothing.
const long long HOLD_MS = 250;

// Monotonic, so that setting the wall clock neither stretches nor cuts the malformed-record window
// and the output hold.
long long mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

listener *listen_at(const std::string &name, int kind, ddi_node *n)
{
    // The socket is bound under a hidden name and renamed into place once it
    // listens, so a client that sees the node can always connect to it.
    std::string path = root + "/dev/" + name;
    size_t slash = path.rfind('/');
    // With root "/r" and name "kmem", path is "/r/dev/kmem" and tmp is "/r/dev/.kmem~". Both are
    // in the same directory, so the rename stays within one filesystem and replaces the old name
    // in one step.
    std::string tmp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "~";
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The test is >= because the terminating NUL has to fit in sun_path too.
    if (tmp.size() >= sizeof sa.sun_path) {
        cmn_err(CE_WARN, "host: device path too long: %s", path.c_str());
        return nullptr;
    }
    memcpy(sa.sun_path, tmp.c_str(), tmp.size() + 1);
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path counts as "not a socket" and
    // is refused, wherever it points.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            cmn_err(CE_WARN, "host: %s exists and is not a socket", path.c_str());
            listen_error = EEXIST;
            return nullptr;
        }
        // Only a stale socket is replaced: a live one belongs to another host.
        if (pid_t owner = atm_socket_listener(path.c_str())) {
            cmn_err(CE_WARN, "host: %s is served by pid %d", path.c_str(), int(owner));
            listen_error = EADDRINUSE;
            return nullptr;
        }
    }
    // A hidden name left by a host that died between bind and rename would make the bind below
    // fail.
    unlink(tmp.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // bind creates the socket file with the mode the umask allows; 077 keeps other users out until
    // the chmod below. The umask belongs to the whole process, so it is put back at once.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    // The lstat comes before the rename, which keeps device and inode, so st describes the file
    // that ends up at path. drop_listener compares against these two numbers.
    if (rc != 0 || chmod(tmp.c_str(), 0600) != 0 || listen(fd, 64) != 0 || lstat(tmp.c_str(), &st) != 0 ||
        rename(tmp.c_str(), path.c_str()) != 0) {
        listen_error = errno;
        cmn_err(CE_WARN, "host: cannot serve %s: %s", path.c_str(), strerror(errno));
        // If bind itself failed, this call made no file under the hidden name and there is nothing
        // to remove.
        if (rc == 0)
            unlink(tmp.c_str());
        close(fd);
        return nullptr;
    }
    auto *l = new listener{TAG_LISTENER, fd, kind, n, path, st.st_dev, st.st_ino};
    listeners.push_back(l);
    return l;
}

void drop_listener(listener *l)
{
    close(l->fd);
    struct stat st;
    // Another host may have put its own socket at this path since; a different device or inode
    // means the file is left alone.
    if (lstat(l->path.c_str(), &st) == 0 && st.st_dev == l->dev && st.st_ino == l->ino)
        unlink(l->path.c_str());
    for (size_t i = 0; i < listeners.size(); ++i)
        if (listeners[i] == l) {
            listeners.erase(listeners.begin() + long(i));
            break;
        }
    delete l;
}

// Closes the stream and the socket but does not free the connection. The dead flag is set and c->s
// cleared before stream_close, because driver code may run in there and a second call must find
// nothing left to do.
void kill_conn(hconn *c)
{
    if (c->dead)
        return;
    c->dead = true;
    if (c->s) {
        hstream *s = c->s;
        c->s = nullptr;
        stream_close(s);
    }
    close(c->fd);
    c->fd = -1;
}

void flush_conn(hconn *c);

// Sends one record now, or queues it behind earlier ones.
void send_rec(hconn *c, const iovec *iov, int n)
{
    if (c->dead)
        return;
    if (c->s && !c->want_out && stream_headq(c->s)->q_first)
        flush_conn(c); // messages that reached the head earlier go first
    // A SOCK_SEQPACKET send takes the whole record or none of it, so there is never a half-sent
    // record to remember. If records are already queued, this one must go behind them to keep the
    // order.
    if (c->out.empty()) {
        msghdr mh{};
        mh.msg_iov = const_cast<iovec *>(iov);
        mh.msg_iovlen = size_t(n);
        ssize_t r = sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            kill_conn(c);
            return;
        }
    }
    // The iovecs point at the caller's stack or at message blocks that are freed soon after, so a
    // waiting record needs its own flat copy.
    std::vector<unsigned char> rec;
    for (int i = 0; i < n; ++i)
        rec.insert(rec.end(), static_cast<unsigned char *>(iov[i].iov_base),
                   static_cast<unsigned char *>(iov[i].iov_base) + iov[i].iov_len);
    c->out.push_back(std::move(rec));
}

void send_hdr(hconn *c, const ustr_rec &h)
{
    iovec iov{const_cast<ustr_rec *>(&h), sizeof h};
    send_rec(c, &iov, 1);
}

// The rate limit's source for what a client sent: its user, so that a client
// reconnecting after every burst is still one source.
const void *peer_key(const hconn *c)
{
    // The address of the map's value serves as the key. Nodes of a std::map do not move, so a uid
    // keeps the same address however many others are added.
    static std::map<uid_t, char> keys;
    return &keys[c->cred.cr_uid];
}

// Counts a malformed record; a burst of them closes the connection.
void malformed(hconn *c)
{
    long long now = mono_ms();
    // The window starts at the first bad record that comes a second or more after the previous
    // window began; it does not slide.
    if (now - c->bad_since >= 1000) {
        c->bad_since = now;
        c->bad = 0;
    }
    // The first 31 bad records in a window return here and the 32nd closes the connection. The
    // dead test matters because sending the reject may already have killed it.
    if (++c->bad < BAD_BURST || c->dead)
        return;
    ddi_warn_from(peer_key(c), "host: %s: %u malformed records within a second from pid %d, closing", c->name.c_str(),
                  c->bad, (int)c->cred.cr_pid);
    kill_conn(c);
}

// Warns, answers the client, then counts, so the answer is tried even for the record that ends the
// connection. The connection may be dead on return.
void reject(hconn *c, uint32_t kind, int error, const char *why)
{
    ddi_warn_from(peer_key(c), "host: %s: %s (record kind %u) from pid %d", c->name.c_str(), why, kind,
                  (int)c->cred.cr_pid);
    ustr_rec h{};
    h.kind = USTR_REJECT;
    h.cmd = int32_t(kind);
    h.error = error;
    h.ctllen = h.datalen = -1;
    send_hdr(c, h);
    malformed(c);
}

// Sends the messages waiting at the stream head while the socket takes them.
void flush_conn(hconn *c)
{
    // Records already turned into bytes go before anything still at the stream head. The front one
    // is popped only once the socket has taken it, so a refusal loses nothing.
    while (!c->dead && !c->out.empty()) {
        std::vector<unsigned char> &r = c->out.front();
        ssize_t n = send(c->fd, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                return;
            kill_conn(c);
            return;
        }
        c->out.pop_front();
    }
    // Once the stream is linked or being linked under a multiplexor, its head queues belong to
    // that multiplexor and their messages are not for this client.
    if (c->dead || !c->s || c->s->muxid > 0 || c->s->linking)
        return;
    c->want_out = false;
    queue_t *hq = stream_headq(c->s);
    // Each message of the head becomes a record; a client that packs gets as
    // many in one socket message as fit.
    const int MAXIOV = 1024;
    std::vector<iovec> iov;
    std::vector<ustr_rec> hdrs;
    // Linux takes at most 1024 iovecs in one sendmsg. A header together with at least one data
    // block uses two of them, hence room for half as many headers.
    iov.reserve(MAXIOV);
    hdrs.reserve(MAXIOV / 2);
    while (hq->q_first) {
        iov.clear();
        hdrs.clear();
        size_t msgbytes = 0;
        int recs = 0;
        for (mblk_t *mp = hq->q_first; mp; mp = mp->b_next) {
            ustr_rec h{};
            h.kind = USTR_MSG;
            h.cmd = DB_TYPE(mp);
            h.flags = DB_TYPE(mp) >= QPCTL ? USTR_F_HIPRI : 0;
            h.ctllen = h.datalen = -1;
            size_t total = 0;
            int blocks = 0;
            for (mblk_t *b = mp; b; b = b->b_cont) {
                // A length of -1 means the part is absent and 0 that it is present but empty. An
                // M_PROTO block of 20 bytes followed by M_DATA blocks of 100 and 50 gives ctllen
                // 20 and datalen 150.
                int32_t &part = DB_TYPE(b) == M_DATA ? h.datalen : h.ctllen;
                size_t l = MBLKL(b) > 0 ? size_t(MBLKL(b)) : 0;
                part = (part < 0 ? 0 : part) + int32_t(l);
                total += l;
                blocks += l > 0;
            }
            // When records are already gathered, the loop stops and sends them; the next pass then
            // finds the oversized message first in the queue and drops it.
            if (blocks > 64 || total > USTR_MAXPAYLOAD) {
                if (recs)
                    break; // send what is gathered first
                cmn_err(CE_WARN, "host: %s: message of %lu bytes dropped at the stream head", c->name.c_str(),
                        (unsigned long)total);
                freemsg(getq(hq));
                mp = nullptr;
                break;
            }
            // The first message skips this test, so each pass makes progress. A client that does
            // not pack gets one record per socket message. The extra 1 is the iovec for the
            // header.
            if (recs && (!c->batch || msgbytes + sizeof h + total > USTR_MAXMSG ||
                         iov.size() + 1 + size_t(blocks) > size_t(MAXIOV)))
                break;
            hdrs.push_back(h); // reserved: the iovecs' pointers stay valid
            iov.push_back(iovec{&hdrs.back(), sizeof h});
            for (mblk_t *b = mp; b; b = b->b_cont)
                if (MBLKL(b) > 0)
                    iov.push_back(iovec{b->b_rptr, size_t(MBLKL(b))});
            msgbytes += sizeof h + total;
            recs++;
            // One more push_back would reallocate hdrs and leave the iovecs gathered so far
            // pointing at freed headers.
            if (hdrs.size() == hdrs.capacity())
                break;
        }
        if (!recs)
            continue; // an oversized message went; look again
        msghdr mh{};
        mh.msg_iov = iov.data();
        mh.msg_iovlen = iov.size();
        ssize_t r = sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) {
            // Nothing has been taken off the queue yet, so the same messages are gathered again
            // when POLLOUT arrives.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
                c->want_out = true;
                return;
            }
            kill_conn(c);
            return;
        }
        c->out_ms = mono_ms();
        // The iovecs point into the message blocks, so these are freed only after the send. The
        // first recs messages of the queue are exactly those just walked.
        for (int i = 0; i < recs; ++i)
            freemsg(getq(hq)); // may back-enable the driver
    }
}

void accept_on(listener *l)
{
    // At most 16 connections per call, so a flood on one socket does not hold up the others; poll
    // reports the listener again for the rest.
    for (int k = 0; k < 16; ++k) {
        int fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred uc{};
        socklen_t ul = sizeof uc;
        // Without the peer's credentials neither opening a stream nor checking privilege is
        // possible, so such a connection is dropped.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &ul) != 0) {
            close(fd);
            continue;
        }
        int sz = 256 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        auto *c = new hconn{};
        c->tag = TAG_CONN;
        c->fd = fd;
        c->kind = l->kind;
        c->cred = cred_t{uc.uid, uc.gid, uc.uid, uc.gid, uc.pid};
        c->name = l->node ? l->node->name : (l->kind == L_KMEM ? "kmem" : "kstat");
        // Entered in the list before anything below can fail, so a connection killed here is still
        // found and freed by serve_pollfds.
        conns.push_back(c);
        // kmem and kstat clients have no stream and get no opening record; the client speaks
        // first.
        if (l->kind != L_DEV)
            continue;
        int err = 0;
        hstream *s = l->node ? stream_open(l->node, &c->cred, &err) : nullptr;
        // The node is null when the device was removed while its listener remained.
        if (!l->node)
            err = ENXIO;
        ustr_rec h{};
        h.kind = USTR_OPENED;
        h.flags = USTR_F_BATCH;
        h.error = err;
        h.ctllen = h.datalen = -1;
        if (s) {
            s->conn = c;
            c->s = s;
            h.token = s->token;
        }
        send_hdr(c, h);
        // A failed open is reported in the record just sent, and then the connection is closed.
        if (!s)
            kill_conn(c);
        else
            flush_conn(c); // the open may have sent messages up
    }
}

void dev_record(hconn *c, const unsigned char *p, size_t n)
{
    ustr_rec h;
    if (n < sizeof h) {
        reject(c, 0, EINVAL, "short record");
        return;
    }
    // Copied out because a record inside a packed message need not be aligned for ustr_rec.
    memcpy(&h, p, sizeof h);
    const unsigned char *body = p + sizeof h;
    size_t blen = n - sizeof h;
    hstream *s = c->s;
    switch (h.kind) {
    case USTR_PUTMSG: {
        size_t cl = h.ctllen > 0 ? size_t(h.ctllen) : 0, dl = h.datalen > 0 ? size_t(h.datalen) : 0;
        // The two lengths must account for the body exactly. With ctllen 20 and datalen 100 the
        // body must be 120 bytes and the data starts at body + 20; an absent part (-1) counts as
        // 0.
        if (h.ctllen < -1 || h.datalen < -1 || cl + dl != blen) {
            reject(c, h.kind, EINVAL, "inconsistent message lengths");
            return;
        }
        int rc = stream_putmsg(s, body, h.ctllen, body + cl, h.datalen, (h.flags & USTR_F_HIPRI) != 0);
        // A message that goes through gets no answer. A refusal by the stream is reported but not
        // counted as malformed, since the record itself was well formed.
        if (rc != 0) {
            ustr_rec r{};
            r.kind = USTR_REJECT;
            r.cmd = int32_t(h.kind);
            r.error = rc;
            r.ctllen = r.datalen = -1;
            send_hdr(c, r);
        }
        return;
    }
    case USTR_IOCTL: {
        // Ids with USTR_HOST_ID_BIT are kept for links: head_ioc_answer would take the answer to
        // such an id for that of a link request.
        if (h.datalen < 0 || size_t(h.datalen) != blen || (h.id & USTR_HOST_ID_BIT) || h.id == 0) {
            reject(c, h.kind, EINVAL, "malformed ioctl");
            return;
        }
        // Zero means only that the request went down the stream. The driver's answer reaches the
        // client through head_ioc_answer and conn_answer, possibly before this call returns.
        int rc = stream_ioctl(s, h.id, h.cmd, body, blen);
        if (rc != 0)
            conn_answer(c, h.id, 0, -1, rc, nullptr, 0);
        return;
    }
    case USTR_PLINK: {
        if (blen != 0 || (h.id & USTR_HOST_ID_BIT) || h.id == 0) {
            reject(c, h.kind, EINVAL, "malformed link request");
            return;
        }
        int mid = 0;
        // The token is the one that the lower stream's own client received in its USTR_OPENED
        // record.
        hstream *lower = stream_by_token(h.token);
        int rc = lower ? stream_plink(s, lower, h.id, &mid, nullptr) : EINVAL;
        if (rc != 0)
            conn_answer(c, h.id, 0, -1, rc, nullptr, 0);
        return;
    }
    case USTR_BATCH:
        if (blen != 0) {
            reject(c, h.kind, EINVAL, "malformed batch request");
            return;
        }
        // Takes effect with the next socket message for reading, and at once for what flush_conn
        // sends.
        c->batch = true;
        return;
    default:
        reject(c, h.kind, EINVAL, "unknown record");
    }
}

// Turns the request into its own reply: the kind gains the KMEM_REPLY bit and the remaining fields
// go back as the caller left them.
void kmem_reply(hconn *c, kmem_rec &r, int error, const void *data, size_t len)
{
    r.kind |= KMEM_REPLY;
    r.error = error;
    iovec iov[2] = {{&r, sizeof r}, {const_cast<void *>(data), len}};
    send_rec(c, iov, data && len ? 2 : 1);
}

void kmem_record(hconn *c, const unsigned char *p, size_t n)
{
    // Zeroed because the reply to a short record sends this structure back before anything was
    // copied into it.
    kmem_rec r{};
    if (n < sizeof r) {
        ddi_warn_from(peer_key(c), "host: %s: short record from pid %d", c->name.c_str(), (int)c->cred.cr_pid);
        kmem_reply(c, r, EINVAL, nullptr, 0);
        malformed(c);
        return;
    }
    memcpy(&r, p, sizeof r);
    // The client may have filled these arrays without a terminator, and the lookups below use them
    // as C strings.
    r.module[sizeof r.module - 1] = 0;
    r.name[sizeof r.name - 1] = 0;
    size_t blen = n - sizeof r;
    bool kmem = c->kind == L_KMEM;
    if (kmem && drv_priv(&c->cred) != 0)
        return kmem_reply(c, r, EPERM, nullptr, 0);
    // On the kstat socket 100 is added to the kind, so its requests match the "+ 100" cases, while
    // kinds on the kmem socket are matched as they are. One switch thus serves both protocols.
    switch (kmem ? r.kind : r.kind + 100) {
    case KMEM_NLIST: {
        uintptr_t a;
        size_t l;
        if (ddi_ksym_lookup(r.name, &a, &l) != 0)
            return kmem_reply(c, r, ENOENT, nullptr, 0);
        r.addr = uint32_t(a);
        r.len = uint32_t(l);
        return kmem_reply(c, r, 0, nullptr, 0);
    }
    case KMEM_READ:
        if (r.len == 0 || r.len > KMEM_MAXIO || blen)
            return kmem_reply(c, r, EINVAL, nullptr, 0);
        // Tested before the range is touched, since the reply is sent straight from that memory
        // and send_rec may also copy it.
        if (!ddi_mem_reachable(r.addr, r.len))
            return kmem_reply(c, r, EFAULT, nullptr, 0);
        return kmem_reply(c, r, 0, reinterpret_cast<const void *>(uintptr_t(r.addr)), r.len);
    case KMEM_WRITE:
        // The body must be exactly r.len bytes, or the copy below would read beyond the received
        // record.
        if (r.len == 0 || r.len > KMEM_MAXIO || blen != r.len)
            return kmem_reply(c, r, EINVAL, nullptr, 0);
        if (!ddi_mem_reachable(r.addr, r.len))
            return kmem_reply(c, r, EFAULT, nullptr, 0);
        memcpy(reinterpret_cast<void *>(uintptr_t(r.addr)), p + sizeof r, r.len);
        return kmem_reply(c, r, 0, nullptr, 0);
    case KSTAT_RD + 100:
    case KSTAT_WR + 100: {
        kstat_t *ksp = ddi_kstat_lookup(r.module, r.instance, r.name);
        if (!ksp)
            return kmem_reply(c, r, ENOENT, nullptr, 0);
        if (r.kind == KSTAT_WR) {
            // No values are taken from the client's record here. The kstat's own update routine
            // does the work, and a kstat without one cannot be written.
            int e = ksp->ks_update ? ksp->ks_update(ksp, KSTAT_WRITE) : EACCES;
            return kmem_reply(c, r, e, nullptr, 0);
        }
        // Lets the owner refresh its counters before they are copied. For reading the routine is
        // optional.
        int e = ksp->ks_update ? ksp->ks_update(ksp, KSTAT_READ) : 0;
        if (e)
            return kmem_reply(c, r, e, nullptr, 0);
        // At most 1024 entries are sent; r.len in the reply tells the client how many there are.
        uint_t cnt = ksp->ks_ndata < 1024 ? ksp->ks_ndata : 1024;
        std::vector<kstat_wire_entry> v(cnt);
        auto *kn = static_cast<kstat_named_t *>(ksp->ks_data);
        for (uint_t i = 0; i < cnt; ++i) {
            // Entries go out as raw bytes, so padding is cleared as well.
            memset(&v[i], 0, sizeof v[i]);
            memcpy(v[i].name, kn[i].name, KSTAT_STRLEN);
            v[i].data_type = kn[i].data_type;
            memcpy(v[i].value, &kn[i].value, sizeof v[i].value);
        }
        r.len = cnt;
        return kmem_reply(c, r, 0, v.data(), cnt * sizeof(kstat_wire_entry));
    }
    default:
        ddi_warn_from(peer_key(c), "host: %s: unknown record %u from pid %d", c->name.c_str(), r.kind,
                      (int)c->cred.cr_pid);
        kmem_reply(c, r, EINVAL, nullptr, 0);
        return malformed(c);
    }
}

void read_conn(hconn *c)
{
    // The buffer is one byte larger than the longest valid message. A message of USTR_MAXMSG + 1
    // bytes or more thereby shows itself below, as MSG_TRUNC makes recv return the real length
    // even when the data was cut.
    if (rbuf.size() < USTR_MAXMSG + 1)
        rbuf.resize(USTR_MAXMSG + 1);
    // At most 64 socket messages per call, so one busy client cannot keep the others waiting; poll
    // reports what is left.
    for (int k = 0; k < 64 && !c->dead; ++k) {
        if (c->s && (c->s->qs.q[KSQ_HEAD_W].q_flag & QFULL))
            return; // flow control: the client waits until the stream drains
        ssize_t n = recv(c->fd, rbuf.data(), rbuf.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                kill_conn(c);
            return;
        }
        // On this socket type a length of zero means the peer has closed. An empty message looks
        // the same and ends the connection too.
        if (n == 0) {
            kill_conn(c);
            return;
        }
        if (size_t(n) > rbuf.size() - 1) {
            if (c->kind == L_DEV)
                reject(c, 0, EMSGSIZE, "oversized record");
            else
                kill_conn(c);
            continue;
        }
        if (c->kind != L_DEV)
            kmem_record(c, rbuf.data(), size_t(n));
        else if (!c->batch)
            dev_record(c, rbuf.data(), size_t(n));
        else
            for (size_t off = 0; off < size_t(n) && !c->dead;) {
                size_t len = ustr_rec_len(rbuf.data() + off, size_t(n) - off);
                uint32_t kind = 0;
                if (len)
                    memcpy(&kind, rbuf.data() + off, sizeof kind);
                // Consecutive USTR_PUTMSG records are handed over without a run in between, which
                // is where packing saves work.
                if (kind != USTR_PUTMSG)
                    host_run_pending(); // what came before is answered first, as if sent alone
                if (len == 0) {
                    reject(c, 0, EINVAL, "record cut short in a packed message");
                    break;
                }
                dev_record(c, rbuf.data() + off, len);
                off += len;
            }
        // Runs the queues before the next read, so that the QFULL test at the top of the loop sees
        // the effect of this message.
        host_run_pending();
    }
}
} // namespace


// Sends the answer to an ioctl or link request. The data goes out directly from the message
// blocks, and the caller still owns the chain afterwards. A refusal carries no data.
void conn_answer(hconn *c, uint32_t id, int acked, int rval, int error, mblk_t *data, size_t count)
{
    ustr_rec h{};
    h.kind = acked ? USTR_IOCACK : USTR_IOCNAK;
    h.id = id;
    h.cmd = rval;
    h.error = error;
    h.ctllen = -1;
    h.datalen = acked ? int32_t(count) : -1;
    // Room for the header, 63 blocks sent in place, and one last entry holding the rest of a
    // longer chain as a flat copy.
    iovec iov[65];
    iov[0] = iovec{&h, sizeof h};
    int n = 1;
    std::vector<unsigned char> flat;
    size_t left = acked ? count : 0;
    for (mblk_t *b = data; b && left; b = b->b_cont) {
        size_t l = MBLKL(b) > 0 ? size_t(MBLKL(b)) : 0;
        if (l > left)
            l = left;
        if (!l)
            continue;
        if (n == 64) { // long chain: flatten the rest
            for (; b && left; b = b->b_cont) {
                size_t m = MBLKL(b) > 0 ? size_t(MBLKL(b)) : 0;
                m = m < left ? m : left;
                flat.insert(flat.end(), b->b_rptr, b->b_rptr + m);
                left -= m;
            }
            iov[n++] = iovec{flat.data(), flat.size()};
            break;
        }
        iov[n++] = iovec{b->b_rptr, l};
        left -= l;
    }
    // The first iovec points at h, so a change here still reaches the client. If count is 100 and
    // the chain holds 60 bytes, left ends at 40 and datalen becomes 60.
    if (acked)
        h.datalen = int32_t(count - left); // what the chain held of count
    send_rec(c, iov, n);
}

void conn_event(hconn *c, int kind, int error)
{
    ustr_rec h{};
    h.kind = uint32_t(kind);
    h.error = error;
    h.ctllen = h.datalen = -1;
    send_hdr(c, h);
}

int serve_init(const char *r)
{
    root = r ? r : "";
    std::string dev = root + "/dev";
    atm_mkparents(dev.c_str());
    // Sockets go only where no one else can replace or redirect them.
    if (atm_dir_private(dev.c_str()) != 0) {
        cmn_err(CE_WARN, "host: %s is not a directory of uid %d that only it can write", dev.c_str(), (int)geteuid());
        return EACCES;
    }
    serving = true;
    if (!listen_at("kmem", L_KMEM, nullptr) || !listen_at("kstat", L_KSTAT, nullptr)) {
        serve_shutdown();
        // EADDRINUSE tells the caller that another process already serves this root; other
        // failures are reported as EACCES.
        return listen_error == EADDRINUSE ? EADDRINUSE : EACCES;
    }
    return 0;
}

void serve_shutdown(void)
{
    // Closing the stream also clears its pointer back to the connection, so a stream kept by a
    // link does not refer to the object deleted here.
    for (hconn *c : conns) {
        kill_conn(c);
        delete c;
    }
    conns.clear();
    while (!listeners.empty())
        drop_listener(listeners.back());
    for (hstream *s : stream_all())
        if (s->node)
            s->node->host = nullptr;
    serving = false;
    rbuf.clear();
    rbuf.shrink_to_fit();
}

void serve_node_created(ddi_node *n)
{
    if (!serving)
        return;
    // A null result leaves the node without a socket, a case serve_node_removed allows for.
    n->host = listen_at(n->name, L_DEV, n);
}

void serve_node_removed(ddi_node *n)
{
    if (n->host)
        drop_listener(static_cast<listener *>(n->host));
    n->host = nullptr;
    // Any other listener still naming this node must forget it, since accept_on would otherwise
    // open a node that is gone. With a null node it answers ENXIO.
    for (listener *l : listeners)
        if (l->node == n)
            l->node = nullptr;
}

// Fills fds and who in step: entry i of who is the object behind entry i of fds. Dead connections
// are freed first, before new pointers are handed out; pointers from an earlier call may be stale
// after this.
void serve_pollfds(std::vector<pollfd> &fds, std::vector<void *> &who)
{
    for (size_t i = 0; i < conns.size();) {
        if (conns[i]->dead) {
            delete conns[i];
            conns.erase(conns.begin() + long(i));
        } else {
            ++i;
        }
    }
    for (listener *l : listeners) {
        fds.push_back(pollfd{l->fd, POLLIN, 0});
        who.push_back(l);
    }
    for (hconn *c : conns) {
        short ev = 0;
        // The same test as in read_conn. Asking for POLLIN while the stream is full would wake
        // poll at once, with nothing that could be read.
        if (!(c->s && (c->s->qs.q[KSQ_HEAD_W].q_flag & QFULL)))
            ev |= POLLIN;
        // An idle socket is nearly always writable, so POLLOUT is requested only when something
        // waits.
        if (!c->out.empty() || c->want_out)
            ev |= POLLOUT;
        fds.push_back(pollfd{c->fd, ev, 0});
        who.push_back(c);
    }
}

void serve_handle(void *who, short revents)
{
    int tag = *static_cast<int *>(who);
    if (tag == TAG_LISTENER) {
        accept_on(static_cast<listener *>(who));
        return;
    }
    hconn *c = static_cast<hconn *>(who);
    // An earlier event of the same round may have killed this connection.
    if (c->dead)
        return;
    if (revents & POLLOUT)
        flush_conn(c);
    // Hangup and error go to read_conn as well: it takes in the records still in the socket, then
    // sees the end or the error and closes.
    if (revents & (POLLIN | POLLHUP | POLLERR))
        read_conn(c);
}

void serve_flush_all(void)
{
    // A connection killed during the walk stays in conns, so the iteration remains valid.
    for (hconn *c : conns)
        if (!c->dead && (!c->out.empty() || (c->s && stream_headq(c->s)->q_first && !c->want_out)))
            flush_conn(c);
}

// Returns 1 while a client with a refused message took something less than HOLD_MS ago. If it last
// took one at 1000 ms, it holds the line input at 1249 ms but no longer at 1250. The clock is read
// at most once, and not at all when no client is behind.
extern "C" int host_output_behind(void)
{
    long long now = -1;
    for (hconn *c : conns)
        if (!c->dead && c->want_out) {
            if (now < 0)
                now = mono_ms();
            if (now - c->out_ms < HOLD_MS)
                return 1;
        }
    return 0;
}
