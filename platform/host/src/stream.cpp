// Streams of the kernel host: open and close of a driver's queue pair under a
// stream head, the head's read side (flow-controlled queue for the user, ioctl
// answers, M_ERROR/M_HANGUP/M_FLUSH), the write side, and multiplexor links.
// Host scheduler thread only.
#include "host_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace
{
// A stream is entered once its driver's open has succeeded and leaves in free_stream, so closed
// streams that are linked or doomed are still found here.
std::map<uint64_t, hstream *> by_token;
std::vector<hstream *> doomed; // closed while driver code ran; destroyed by stream_reap
int next_muxid = 1;

int head_rput(queue_t *q, mblk_t *mp);
int head_wsrv(queue_t *q);

// Head water marks: the head stops taking messages while the user does not read.
// The read side takes a whole message of a line (64 KB) past a client that fell behind.
struct module_info head_minfo = {0, "strhead", 0, -1, 98304, 4096};
// The read side has no service procedure: messages stay queued until flush_conn takes them. The
// write side has only a service procedure, which passes on what stream_putmsg had to queue.
struct qinit head_rinit = {head_rput, nullptr, nullptr, nullptr, nullptr, &head_minfo, nullptr};
struct qinit head_winit = {nullptr, head_wsrv, nullptr, nullptr, nullptr, &head_minfo, nullptr};

hstream *of(queue_t *q) { return static_cast<hstream *>(q->q_stream); }

uint64_t new_token()
{
    uint64_t t = 0;
    while (t == 0 || by_token.count(t))
        if (getrandom(&t, sizeof t, 0) != sizeof t)
            t = (uint64_t(random()) << 32) ^ uint64_t(random()) ^ uint64_t(uintptr_t(&t));
    return t;
}

// Gives the head queues of a lower stream back their own procedures and water marks when a link
// fails or ends. They are unscheduled so that a run requested for the multiplexor does not fall to
// the head.
void restore_head(hstream *lower)
{
    for (int i : {KSQ_HEAD_R, KSQ_HEAD_W}) {
        queue_t *q = &lower->qs.q[i];
        q->q_qinfo = i == KSQ_HEAD_R ? &head_rinit : &head_winit;
        q->q_ptr = nullptr;
        q->q_hiwat = head_minfo.mi_hiwat;
        q->q_lowat = head_minfo.mi_lowat;
        ddi_queue_unschedule(q);
    }
}

// Settles a link request by the driver's answer. The entry is removed first, so a second answer
// with the same id finds nothing and is ignored.
void plink_done(hstream *s, uint32_t id, int acked, int error)
{
    auto it = s->plinks.find(id);
    if (it == s->plinks.end())
        return;
    hplink pl = it->second;
    s->plinks.erase(it);
    hstream *lower = pl.lower;
    lower->linking = 0;
    if (acked) {
        lower->muxid = pl.muxid;
        lower->upper = s;
    } else {
        restore_head(lower);
        // stream_close left this stream alone because it was being linked. Now that the link has
        // failed, nothing else would release it.
        if (lower->user_closed)
            stream_release(lower);
    }
    if (s->conn) {
        conn_answer(s->conn, pl.client_id, acked, acked ? pl.muxid : -1, acked ? 0 : error, nullptr, 0);
    } else {
        // Without a client connection the request came from inside the host, and the answer waits
        // here under its id.
        kans &a = s->answers[id];
        a.acked = acked;
        a.rval = acked ? pl.muxid : -1;
        a.error = acked ? 0 : error;
    }
}

void head_ioc_answer(hstream *s, mblk_t *mp)
{
    // Too short to hold the id, so it cannot be matched to a request.
    if (MBLKL(mp) < int(sizeof(iocblk))) {
        freemsg(mp);
        return;
    }
    iocblk ioc;
    memcpy(&ioc, mp->b_rptr, sizeof ioc);
    int acked = DB_TYPE(mp) == M_IOCACK;
    // A refusal without an error code becomes EINVAL, so the requester never sees a refusal with
    // error 0.
    int error = acked ? 0 : (ioc.ioc_error ? ioc.ioc_error : EINVAL);
    if (ioc.ioc_id & USTR_HOST_ID_BIT) {
        plink_done(s, ioc.ioc_id, acked, error);
        freemsg(mp);
        return;
    }
    // TRANSPARENT is a marker, not a length. A real count is then limited to what the chain holds:
    // a count of 100 over 40 bytes of data becomes 40.
    size_t count = acked && ioc.ioc_count != TRANSPARENT ? ioc.ioc_count : 0;
    size_t have = 0;
    for (mblk_t *b = mp->b_cont; b; b = b->b_cont)
        have += MBLKL(b) > 0 ? size_t(MBLKL(b)) : 0;
    if (count > have)
        count = have;
    if (s->conn) {
        conn_answer(s->conn, ioc.ioc_id, acked, ioc.ioc_rval, error, mp->b_cont, count);
    } else if (!s->user_closed) {
        kans &a = s->answers[ioc.ioc_id];
        a.acked = acked;
        a.rval = acked ? ioc.ioc_rval : -1;
        a.error = error;
        a.data.clear();
        for (mblk_t *b = mp->b_cont; b && a.data.size() < count; b = b->b_cont) {
            size_t n = MBLKL(b) > 0 ? size_t(MBLKL(b)) : 0;
            if (n > count - a.data.size())
                n = count - a.data.size();
            a.data.insert(a.data.end(), b->b_rptr, b->b_rptr + n);
        }
    }
    freemsg(mp);
}

int head_rput(queue_t *q, mblk_t *mp)
{
    hstream *s = of(q);
    switch (DB_TYPE(mp)) {
    case M_IOCACK:
    case M_IOCNAK:
        head_ioc_answer(s, mp);
        return 0;
    case M_FLUSH:
        if (MBLKL(mp) >= 1 && (*mp->b_rptr & FLUSHR))
            flushq(q, FLUSHDATA);
        // The head is the end of the read side, so a write flush is turned round and sent down.
        // FLUSHR is cleared first because the read side has been flushed already and must not be
        // flushed again on the way.
        if (MBLKL(mp) >= 1 && (*mp->b_rptr & FLUSHW)) {
            *mp->b_rptr &= ~FLUSHR;
            flushq(WR(q), FLUSHDATA);
            qreply(q, mp);
        } else {
            freemsg(mp);
        }
        return 0;
    case M_ERROR:
        // A zero error byte changes nothing. A nonzero one stays in s->err, and later writes,
        // ioctls and link requests fail with it.
        if (MBLKL(mp) >= 1 && *mp->b_rptr) {
            s->err = *mp->b_rptr;
            if (s->conn)
                conn_event(s->conn, USTR_ERROR, s->err);
        }
        freemsg(mp);
        return 0;
    case M_HANGUP:
        s->hangup = 1;
        if (s->conn)
            conn_event(s->conn, USTR_HANGUP, 0);
        freemsg(mp);
        return 0;
    case M_DATA:
    case M_PROTO:
    case M_PCPROTO:
        // A closed stream can live on under a link or on the doomed list, with no one left to read
        // what is queued.
        if (s->user_closed) {
            freemsg(mp);
            return 0;
        }
        putq(q, mp); /* to the client at the end of the round (serve_flush_all) */
        return 0;
    default:
        freemsg(mp);
        return 0;
    }
}

// Messages the user wrote while the stream below was full.
int head_wsrv(queue_t *q)
{
    mblk_t *mp;
    while ((mp = getq(q)) != nullptr) {
        // High-priority messages ignore flow control. An ordinary one goes back to the front, so
        // the order holds when the queue is run again.
        if (DB_TYPE(mp) < QPCTL && !canputnext(q)) {
            putbq(q, mp);
            return 0;
        }
        putnext(q, mp);
    }
    return 0;
}

// Queues are emptied and unscheduled before the memory goes, or the scheduler could later run a
// queue that no longer exists.
void free_stream(hstream *s)
{
    for (queue_t &q : s->qs.q) {
        flushq(&q, FLUSHALL);
        ddi_queue_unschedule(&q);
    }
    by_token.erase(s->token);
    delete s;
}
} // namespace

queue_t *stream_headq(hstream *s) { return &s->qs.q[KSQ_HEAD_R]; }

hstream *stream_open(ddi_node *n, const cred_t *cr, int *err)
{
    struct streamtab *st = ddi_node_streamtab(n);
    if (!st || !st->st_rdinit || !st->st_wrinit || !st->st_rdinit->qi_qopen) {
        *err = ENXIO;
        return nullptr;
    }
    auto *s = new hstream{};
    ddi_stream_queues_init(&s->qs, &head_rinit, &head_winit, st->st_rdinit, st->st_wrinit);
    // Joins the two halves: what the head writes goes to the driver's write queue, and what the
    // driver sends up arrives at the head's read queue.
    s->qs.q[KSQ_HEAD_W].q_next = &s->qs.q[KSQ_DRV_W];
    s->qs.q[KSQ_DRV_R].q_next = &s->qs.q[KSQ_HEAD_R];
    s->node = n;
    s->cred = *cr;
    kdev_t dev = makedevice(n->dip->major, n->minor);
    // dev is passed by address so that the driver can choose another device number during a clone
    // open; s->dev then keeps its choice.
    int rc = st->st_rdinit->qi_qopen(&s->qs.q[KSQ_DRV_R], &dev, 3, n->clone ? CLONEOPEN : 0, &s->cred);
    // The driver did not open, so its close procedure is not called.
    if (rc != 0) {
        s->token = 0;
        free_stream(s);
        *err = rc;
        return nullptr;
    }
    s->dev = dev;
    s->token = new_token();
    by_token[s->token] = s;
    *err = 0;
    return s;
}

void stream_destroy(hstream *s)
{
    // Taken off the list first: stream_reap loops until the list is empty, and the recursion below
    // may destroy other streams on it.
    std::erase(doomed, s);
    // Undo links still in flight below this stream.
    while (!s->plinks.empty()) {
        hplink pl = s->plinks.begin()->second;
        s->plinks.erase(s->plinks.begin());
        pl.lower->linking = 0;
        // The lower queues would otherwise go on calling procedures of a multiplexor that is about
        // to close.
        restore_head(pl.lower);
        if (pl.lower->user_closed)
            stream_destroy(pl.lower);
    }
    // This stream may itself be linked below another one; what its driver sends up while closing
    // must then reach the head, not that multiplexor.
    if (s->muxid > 0)
        restore_head(s);
    s->muxid = 0;
    for (auto &kv : by_token)
        if (kv.second->upper == s)
            kv.second->upper = nullptr;
    struct qinit *dr = s->qs.q[KSQ_DRV_R].q_qinfo;
    if (dr && dr->qi_qclose)
        dr->qi_qclose(&s->qs.q[KSQ_DRV_R], 3, &s->cred);
    free_stream(s);
}

void stream_close(hstream *s)
{
    // Cleared before anything else, so nothing that still comes up is sent to a connection being
    // torn down.
    s->conn = nullptr;
    s->user_closed = 1;
    s->answers.clear();
    flushq(&s->qs.q[KSQ_HEAD_R], FLUSHALL);
    if (s->muxid > 0 || s->linking)
        return; // a persistent link keeps the stream
    stream_release(s);
}

void stream_release(hstream *s)
{
    if (!ddi_procs_running()) {
        stream_destroy(s);
        return;
    }
    // A put or service procedure (of this stream or another) is on the stack
    // and may still touch these queues: the stream goes when it has returned.
    s->user_closed = 1;
    // A stream may be released more than once before the reap, but must be destroyed once.
    if (std::find(doomed.begin(), doomed.end(), s) == doomed.end())
        doomed.push_back(s);
}

int stream_reap(void)
{
    if (ddi_procs_running())
        return 0;
    int n = 0;
    while (!doomed.empty()) {
        // The last element is looked up afresh each time because destroying one stream can remove
        // others from the list.
        stream_destroy(doomed.back()); // takes it off the list
        n++;
    }
    return n;
}

hstream *stream_by_token(uint64_t token)
{
    auto it = by_token.find(token);
    return it == by_token.end() ? nullptr : it->second;
}

std::vector<hstream *> stream_all(void)
{
    std::vector<hstream *> v;
    for (auto &kv : by_token)
        v.push_back(kv.second);
    return v;
}

// Builds an M_IOCTL message with the data in one following block, or returns null when memory is
// short. ioc_cr points into the stream, so the message must not outlive it.
static mblk_t *ioctl_msg(hstream *s, uint32_t id, int cmd, const void *data, size_t len)
{
    mblk_t *mp = allocb(sizeof(iocblk), BPRI_HI);
    if (!mp)
        return nullptr;
    mp->b_datap->db_type = M_IOCTL;
    iocblk ioc{};
    ioc.ioc_cmd = cmd;
    ioc.ioc_cr = &s->cred;
    ioc.ioc_id = id;
    ioc.ioc_count = uint_t(len);
    memcpy(mp->b_wptr, &ioc, sizeof ioc);
    mp->b_wptr += sizeof ioc;
    if (len > 0) {
        mblk_t *d = allocb(len, BPRI_HI);
        if (!d) {
            freemsg(mp);
            return nullptr;
        }
        memcpy(d->b_wptr, data, len);
        d->b_wptr += len;
        mp->b_cont = d;
    }
    return mp;
}

int stream_ioctl(hstream *s, uint32_t id, int cmd, const void *data, size_t len)
{
    if (s->err)
        return s->err;
    if (s->hangup)
        return ENXIO;
    if (s->muxid > 0 || s->linking)
        return EINVAL; // a linked stream takes no ioctls from its user
    mblk_t *mp = ioctl_msg(s, id, cmd, data, len);
    if (!mp)
        return ENOSR;
    // Drops an older answer kept under this id. It has to happen before putnext, since the driver
    // may answer within that call and the new answer would be erased.
    s->answers.erase(id);
    putnext(&s->qs.q[KSQ_HEAD_W], mp);
    return 0;
}

int stream_plink(hstream *s, hstream *lower, uint32_t client_id, int *muxid, uint32_t *idout)
{
    struct streamtab *st = ddi_node_streamtab(s->node);
    // The lower stream must be open and not yet linked, and the upper one must not be linked below
    // anything itself. The driver must also supply procedures for lower queues.
    if (!lower || lower == s || lower->muxid > 0 || lower->linking || lower->user_closed || s->muxid > 0 || !st ||
        !st->st_muxrinit || !st->st_muxwinit)
        return EINVAL;
    if (s->err)
        return s->err;
    if (s->hangup)
        return ENXIO;
    static uint32_t next_id = 1;
    // The high-level id is the host's own: the reserved bit plus a running number, so 5 becomes
    // USTR_HOST_ID_BIT | 5. The client's id is kept in the hplink and used in the answer.
    uint32_t id = USTR_HOST_ID_BIT | (next_id++ & ~USTR_HOST_ID_BIT);
    int mid = next_muxid++;
    linkblk lb{};
    lb.l_qtop = &s->qs.q[KSQ_DRV_W];
    lb.l_qbot = &lower->qs.q[KSQ_HEAD_W];
    lb.l_index = mid;
    mblk_t *mp = ioctl_msg(s, id, I_PLINK, &lb, sizeof lb);
    // The message is built before the lower stream is touched, so running out of memory here
    // leaves that stream as it was.
    if (!mp)
        return ENOSR;
    // The lower stream's head queues become the multiplexor's lower queues.
    flushq(&lower->qs.q[KSQ_HEAD_R], FLUSHALL);
    for (int i : {KSQ_HEAD_R, KSQ_HEAD_W}) {
        queue_t *q = &lower->qs.q[i];
        ddi_queue_unschedule(q);
        q->q_qinfo = i == KSQ_HEAD_R ? st->st_muxrinit : st->st_muxwinit;
        q->q_ptr = nullptr;
        if (q->q_qinfo->qi_minfo) {
            q->q_hiwat = q->q_qinfo->qi_minfo->mi_hiwat;
            q->q_lowat = q->q_qinfo->qi_minfo->mi_lowat;
        }
    }
    // The link must be on record before the message goes down, because the driver may answer
    // inside putnext and plink_done then looks the id up.
    lower->linking = 1;
    s->plinks[id] = hplink{lower, mid, client_id};
    *muxid = mid;
    if (idout)
        *idout = id;
    putnext(&s->qs.q[KSQ_HEAD_W], mp);
    return 0;
}

int stream_putmsg(hstream *s, const void *ctl, int ctllen, const void *data, int datalen, int hipri)
{
    if (s->muxid > 0 || s->linking)
        return EINVAL;
    if (s->err)
        return s->err;
    if (s->hangup)
        return ENXIO;
    // A high-priority message is defined by its control part, so it cannot go without one.
    if ((hipri && ctllen < 0) || ctllen > USTR_MAXPAYLOAD || datalen > USTR_MAXPAYLOAD)
        return EINVAL;
    mblk_t *mp = nullptr, *d = nullptr;
    if (ctllen >= 0) {
        mp = allocb(size_t(ctllen), BPRI_MED);
        if (!mp)
            return ENOSR;
        mp->b_datap->db_type = hipri ? M_PCPROTO : M_PROTO;
        if (ctllen)
            memcpy(mp->b_wptr, ctl, size_t(ctllen));
        mp->b_wptr += ctllen;
    }
    // An empty data part becomes a block only when there is no control part: ctllen -1 with
    // datalen 0 sends an empty M_DATA, while ctllen 8 with datalen 0 sends the control block
    // alone. With both at -1 nothing is sent and the call succeeds.
    if (datalen >= 0 && (datalen > 0 || !mp)) {
        d = allocb(size_t(datalen), BPRI_MED);
        if (!d) {
            freemsg(mp);
            return ENOSR;
        }
        if (datalen)
            memcpy(d->b_wptr, data, size_t(datalen));
        d->b_wptr += datalen;
    }
    if (mp)
        mp->b_cont = d;
    else
        mp = d;
    if (!mp)
        return 0;
    for (mblk_t *b = mp; b; b = b->b_cont) { // the module checks privileged requests by them
        b->b_datap->db_flags |= DBF_CRED;
        b->b_datap->db_cred = s->cred;
    }
    queue_t *hw = &s->qs.q[KSQ_HEAD_W];
    // An ordinary message also queues when others are waiting, even if there is room below by now,
    // or it would overtake them. head_wsrv sends them on later.
    if (DB_TYPE(mp) < QPCTL && (hw->q_first || !canputnext(hw)))
        putq(hw, mp);
    else
        putnext(hw, mp);
    return 0;
}
