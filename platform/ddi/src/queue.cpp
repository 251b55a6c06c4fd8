// STREAMS queues: put and service procedures, the run list of enabled queues,
// flow control with back-enable. Host scheduler thread only; no lock.
#include "kddi_impl.h"

// Moves messages between the queues of a stream and decides which service procedures run. put
// hands a message to the queue's put procedure, or to putq, which links it by priority and
// normally enables the queue; ddi_run_queues later calls the service procedures off the run list.
// Linking and removing keep q_count, and from it QFULL, in step with the messages. canput leaves
// QWANTW on a full queue, so that draining it enables a queue upstream.
static queue_t *run_head, *run_tail; // enabled queues, linked through q_link
// Nesting depth of running put and service procedures; one put procedure may call the next through
// putnext.
static int proc_depth;

extern "C" void ddi_proc_enter(void) { ++proc_depth; }
extern "C" void ddi_proc_exit(void) { --proc_depth; }
extern "C" int ddi_procs_running(void) { return proc_depth; }

extern "C" void ddi_stream_queues_init(struct kstream_queues *s, struct qinit *hr, struct qinit *hw, struct qinit *dr,
                                       struct qinit *dw)
{
    // The order fixes the layout: read queues at even indexes, each directly before its write
    // queue, and the stream head pair first. Index 2 thus gets QREADR without QHLIST.
    struct qinit *inits[4] = {hr, hw, dr, dw};
    for (int i = 0; i < 4; ++i) {
        queue_t *q = &s->q[i];
        memset(q, 0, sizeof(*q));
        q->q_qinfo = inits[i];
        q->q_stream = s;
        q->q_flag = (i % 2 == 0 ? QREADR : 0) | (i < 2 ? QHLIST : 0);
        struct module_info *mi = inits[i] ? inits[i]->qi_minfo : nullptr;
        if (mi) {
            q->q_minpsz = mi->mi_minpsz;
            q->q_maxpsz = mi->mi_maxpsz;
            q->q_hiwat = mi->mi_hiwat;
            q->q_lowat = mi->mi_lowat;
        } else {
            // The STREAMS value for no packet limit. The high-water mark stays 0, so such a queue
            // never becomes full.
            q->q_maxpsz = -1;
        }
    }
}

// These three step to the neighbouring element, so q must lie in a read/write pair as laid out by
// ddi_stream_queues_init.
extern "C" queue_t *RD(queue_t *q) { return (q->q_flag & QREADR) ? q : q - 1; }
extern "C" queue_t *WR(queue_t *q) { return (q->q_flag & QREADR) ? q + 1 : q; }
extern "C" queue_t *OTHERQ(queue_t *q) { return (q->q_flag & QREADR) ? q + 1 : q - 1; }

// There is no back pointer, so the stream's four queues are searched for the one whose q_next is
// q; null means nothing is upstream.
extern "C" queue_t *backq(queue_t *q)
{
    auto *s = static_cast<kstream_queues *>(q->q_stream);
    if (!s)
        return nullptr;
    for (queue_t &o : s->q)
        if (o.q_next == q)
            return &o;
    return nullptr;
}

static int has_srv(queue_t *q) { return q->q_qinfo && q->q_qinfo->qi_srvp; }

extern "C" void qenable(queue_t *q)
{
    // QENAB means the queue is already on the run list; linking it again would cut off or loop the
    // chain.
    if (!q || !has_srv(q) || (q->q_flag & QENAB))
        return;
    q->q_flag |= QENAB;
    q->q_link = nullptr;
    if (run_tail)
        run_tail->q_link = q;
    else
        run_head = q;
    run_tail = q;
}

extern "C" void ddi_queue_unschedule(queue_t *q)
{
    if (!(q->q_flag & QENAB))
        return;
    // pp is the link to patch, prev the queue before it, which becomes the new tail if q was last.
    // Removing the sole entry leaves both ends null.
    queue_t **pp = &run_head, *prev = nullptr;
    while (*pp && *pp != q) {
        prev = *pp;
        pp = &(*pp)->q_link;
    }
    if (*pp) {
        *pp = q->q_link;
        if (run_tail == q)
            run_tail = prev;
    }
    q->q_flag &= ~QENAB;
    q->q_link = nullptr;
}

extern "C" int ddi_run_queues(void)
{
    int n = 0;
    while (run_head) {
        queue_t *q = run_head;
        // The queue is unlinked and QENAB cleared before its procedure runs, so the procedure can
        // enable its own queue again. It then joins the tail and runs within this same loop, which
        // ends only when the list is empty.
        run_head = q->q_link;
        if (!run_head)
            run_tail = nullptr;
        q->q_link = nullptr;
        q->q_flag &= ~QENAB;
        if (has_srv(q)) {
            ddi_proc_enter();
            q->q_qinfo->qi_srvp(q);
            ddi_proc_exit();
            n++;
        }
    }
    return n;
}

extern "C" int ddi_queues_pending(void) { return run_head != nullptr; }

extern "C" void ddi_reset_queues(void)
{
    while (run_head) {
        queue_t *q = run_head;
        run_head = q->q_link;
        q->q_link = nullptr;
        // A queue left with QENAB set would be ignored by qenable from then on.
        q->q_flag &= ~QENAB;
    }
    run_tail = nullptr;
    proc_depth = 0;
}

// Keeps putq from enabling the queue for ordinary messages; high-priority ones and direct qenable
// calls still do.
extern "C" void noenable(queue_t *q) { q->q_flag |= QNOENB; }
extern "C" void qprocson(queue_t *q)
{
    RD(q)->q_flag |= QPROCSON;
    WR(q)->q_flag |= QPROCSON;
}
extern "C" void qprocsoff(queue_t *q)
{
    RD(q)->q_flag &= ~QPROCSON;
    WR(q)->q_flag &= ~QPROCSON;
    // Both queues leave the run list, so an enable already pending does not call a service
    // procedure after this point.
    ddi_queue_unschedule(RD(q));
    ddi_queue_unschedule(WR(q));
}

// Counts every block of the message, whatever its type. The same sum is added on linking and
// subtracted on removal, so a message should keep its length while queued.
static size_t msg_bytes(mblk_t *mp)
{
    size_t n = 0;
    for (; mp; mp = mp->b_cont)
        n += mp->b_wptr > mp->b_rptr ? size_t(MBLKL(mp)) : 0;
    return n;
}

// A high-water mark of 0 means no limit. With a mark of 4096, a count of 4096 is already full and
// 4095 is not.
static void set_full(queue_t *q)
{
    if (q->q_count >= q->q_hiwat && q->q_hiwat > 0)
        q->q_flag |= QFULL;
    else if (q->q_count < q->q_hiwat || q->q_hiwat == 0)
        q->q_flag &= ~QFULL;
}

// After a queue lost bytes: when it drained below its low-water mark and a
// writer was refused, the nearest upstream queue with a service procedure runs.
static void drained(queue_t *q)
{
    set_full(q);
    if (!(q->q_flag & QWANTW))
        return;
    // An empty queue always counts as drained; without that test a low-water mark of 0 could never
    // be reached.
    if (q->q_count >= q->q_lowat && q->q_count != 0)
        return;
    q->q_flag &= ~QWANTW;
    for (queue_t *b = backq(q); b; b = backq(b)) {
        if (has_srv(b)) {
            qenable(b);
            break;
        }
    }
}

static int hipri(mblk_t *mp) { return DB_TYPE(mp) >= QPCTL; }

static void link_before(queue_t *q, mblk_t *at, mblk_t *mp)
{
    // Inserts mp before `at` (NULL: at the tail).
    if (!at) {
        mp->b_next = nullptr;
        mp->b_prev = q->q_last;
        if (q->q_last)
            q->q_last->b_next = mp;
        else
            q->q_first = mp;
        q->q_last = mp;
    } else {
        mp->b_next = at;
        // The old b_prev of `at` is still needed here and below, so it is overwritten last.
        mp->b_prev = at->b_prev;
        if (at->b_prev)
            at->b_prev->b_next = mp;
        else
            q->q_first = mp;
        at->b_prev = mp;
    }
    q->q_count += msg_bytes(mp);
    set_full(q);
}

// First ordinary message: high-priority messages stand ahead of it.
static mblk_t *first_ordinary(queue_t *q)
{
    mblk_t *m = q->q_first;
    while (m && hipri(m))
        m = m->b_next;
    return m;
}

// A high-priority message goes behind others of its kind but ahead of ordinary ones: H1 D1 plus H2
// becomes H1 H2 D1. It enables the queue even when QNOENB is set.
extern "C" int putq(queue_t *q, mblk_t *mp)
{
    if (!q || !mp)
        return 0;
    if (hipri(mp)) {
        link_before(q, first_ordinary(q), mp);
        qenable(q);
        return 1;
    }
    link_before(q, nullptr, mp);
    if (!(q->q_flag & QNOENB))
        qenable(q);
    return 1;
}

// Puts a message back at the front of its class: H1 D1 plus D0 becomes H1 D0 D1. It does not
// enable the queue, so a service procedure that puts a message back and returns is not run again
// at once.
extern "C" int putbq(queue_t *q, mblk_t *mp)
{
    if (!q || !mp)
        return 0;
    link_before(q, hipri(mp) ? q->q_first : first_ordinary(q), mp);
    return 1;
}

extern "C" int insq(queue_t *q, mblk_t *emp, mblk_t *mp)
{
    if (!q || !mp)
        return 0;
    // Keep high-priority messages ahead of ordinary ones.
    mblk_t *fo = first_ordinary(q);
    if (hipri(mp)) {
        // A high-priority message may go before another one or directly before the first ordinary
        // one; a null emp means the tail, allowed only if no ordinary message is queued.
        if (emp ? (!hipri(emp) && emp != fo) : fo != nullptr)
            return 0;
    } else if (emp && hipri(emp)) {
        return 0;
    }
    link_before(q, emp, mp);
    return 1;
}

// mp must be on q, because a message without neighbours is taken to be the first and last one
// there.
extern "C" void rmvq(queue_t *q, mblk_t *mp)
{
    if (!q || !mp)
        return;
    if (mp->b_prev)
        mp->b_prev->b_next = mp->b_next;
    else
        q->q_first = mp->b_next;
    if (mp->b_next)
        mp->b_next->b_prev = mp->b_prev;
    else
        q->q_last = mp->b_prev;
    mp->b_next = mp->b_prev = nullptr;
    size_t n = msg_bytes(mp);
    // Stops at zero, since the unsigned count would wrap if the message had grown while queued.
    q->q_count = q->q_count > n ? q->q_count - n : 0;
    drained(q);
}

extern "C" mblk_t *getq(queue_t *q)
{
    mblk_t *mp = q->q_first;
    if (!mp) {
        q->q_flag |= QWANTR;
        // Finding the queue empty also wakes a refused writer, which would otherwise wait for a
        // removal that cannot come.
        drained(q);
        return nullptr;
    }
    q->q_flag &= ~QWANTR;
    rmvq(q, mp);
    return mp;
}

extern "C" void flushq(queue_t *q, int flag)
{
    mblk_t *mp = q->q_first;
    // The list is detached first and the messages to keep are linked again in their old order,
    // which rebuilds q_count. Back-enabling waits until the end.
    q->q_first = q->q_last = nullptr;
    q->q_count = 0;
    while (mp) {
        mblk_t *next = mp->b_next;
        mp->b_next = mp->b_prev = nullptr;
        if (flag == FLUSHALL || datamsg(DB_TYPE(mp)))
            freemsg(mp);
        else
            link_before(q, nullptr, mp);
        mp = next;
    }
    drained(q);
}

extern "C" int canput(queue_t *q)
{
    if (!q)
        return 0;
    // Queues without a service procedure are passed over; the answer comes from the first queue
    // that has one, or from the end of the stream.
    while (!has_srv(q) && q->q_next)
        q = q->q_next;
    if (q->q_flag & QFULL) {
        q->q_flag |= QWANTW;
        return 0;
    }
    return 1;
}

extern "C" int canputnext(queue_t *q) { return q && q->q_next ? canput(q->q_next) : 0; }

// Takes over mp in every case; with a null queue the message is freed.
extern "C" void put(queue_t *q, mblk_t *mp)
{
    if (!q) {
        freemsg(mp);
        return;
    }
    if (q->q_qinfo && q->q_qinfo->qi_putp) {
        ddi_proc_enter();
        q->q_qinfo->qi_putp(q, mp);
        ddi_proc_exit();
    } else
        putq(q, mp);
}

extern "C" void putnext(queue_t *q, mblk_t *mp)
{
    if (!q || !q->q_next) {
        freemsg(mp);
        return;
    }
    put(q->q_next, mp);
}

// Sends the message back the way it came, through the other queue of the pair.
extern "C" void qreply(queue_t *q, mblk_t *mp) { putnext(OTHERQ(q), mp); }

static mblk_t *ctl_msg(int type, int param, int with_param)
{
    mblk_t *mp = allocb(1, BPRI_HI);
    if (!mp)
        return nullptr;
    mp->b_datap->db_type = (unsigned char)type;
    // Without a parameter the block stays empty although it has room for one byte.
    if (with_param)
        *mp->b_wptr++ = (unsigned char)param;
    return mp;
}

extern "C" int putctl(queue_t *q, int type)
{
    // Data types are refused, but M_DELAY passes even where datamsg counts it as data. A result of
    // 0 also covers a failed allocation; 1 means the message was handed to put.
    if (datamsg(type) && type != M_DELAY)
        return 0;
    mblk_t *mp = ctl_msg(type, 0, 0);
    if (!mp)
        return 0;
    put(q, mp);
    return 1;
}

extern "C" int putctl1(queue_t *q, int type, int param)
{
    if (datamsg(type) && type != M_DELAY)
        return 0;
    mblk_t *mp = ctl_msg(type, param, 1);
    if (!mp)
        return 0;
    put(q, mp);
    return 1;
}

extern "C" int putnextctl1(queue_t *q, int type, int param)
{
    return q && q->q_next ? putctl1(q->q_next, type, param) : 0;
}
