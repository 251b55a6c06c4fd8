// Loopback test driver: see loopdrv.h. Host scheduler thread only.
#include "loopdrv.h"

#include <cerrno>

// Echoes messages by moving them from the write side to the stream's own read queue, from where
// the read service sends them up while the stream head has room. Ioctls reuse the request message
// as the reply, either at once or from a timeout. Each open stream has a loopstr, reachable from
// both its queues between open and close. The link state, minor bitmap and counters are shared by
// the streams without locks, which relies on a single scheduler thread. loop_install resets them
// before the module is installed.
loop_softc_t loop_softc;
queue_t *loop_lower_wq;
static queue_t *loop_upper_rq; // the stream that linked the lower one
static int nak_next_link;
static kstat_t *loop_ks;
static uint32_t minors_used; // bit per clone minor

struct loopstr {
    queue_t *rq;
    minor_t minor;
    // Ioctl message awaiting its answer, owned by this struct; null when there is none.
    mblk_t *held;
    // 0 when no timeout is pending; held_fire clears it, so close does not cancel one that has
    // run.
    timeout_id_t tid;
};

static int loop_open(queue_t *q, kdev_t *devp, int flag, int sflag, cred_t *cr)
{
    // A set q_ptr means this queue is already open.
    if (q->q_ptr)
        return EBUSY;
    minor_t m = 0;
    if (sflag == CLONEOPEN) {
        // Takes the lowest clear bit: with minors 0 and 2 in use, m ends at 1. The m < 32 test
        // comes first because shifting a 32-bit value by 32 is undefined.
        while (m < 32 && (minors_used & (1u << m)))
            m++;
        if (m == 32)
            return ENXIO;
    }
    // KM_NOSLEEP may return null. The minor is claimed only afterwards, so this failure leaves
    // nothing to undo.
    auto *ls = static_cast<loopstr *>(kmem_zalloc(sizeof(loopstr), KM_NOSLEEP));
    if (!ls)
        return ENOMEM;
    ls->rq = q;
    ls->minor = m;
    minors_used |= 1u << m;
    *devp = makedevice(getmajor(*devp), m);
    // Must precede qprocson: once the procedures are enabled, loop_ioctl may read q_ptr.
    q->q_ptr = WR(q)->q_ptr = ls;
    loop_softc.opens++;
    qprocson(q);
    return 0;
}

static int loop_close(queue_t *q, int flag, cred_t *cr)
{
    auto *ls = static_cast<loopstr *>(q->q_ptr);
    // Stops the put and service procedures before the state they use is freed.
    qprocsoff(q);
    // held_fire gets ls as its argument, so a pending timeout must be cancelled before kmem_free.
    if (ls->tid)
        untimeout(ls->tid);
    freemsg(ls->held);
    // From here on loop_lrput frees what the lower stream sends up instead of using a closed
    // queue.
    if (loop_upper_rq == q)
        loop_upper_rq = nullptr;
    minors_used &= ~(1u << ls->minor);
    kmem_free(ls, sizeof *ls);
    q->q_ptr = WR(q)->q_ptr = nullptr;
    loop_softc.opens--;
    return 0;
}

// Turns the request into its own reply: the iocblk stays in place, the data block changes type,
// and count says how many bytes of b_cont are the answer. q must be the write queue, since qreply
// sends the other way. mp is no longer the caller's afterwards.
static void ack(queue_t *q, mblk_t *mp, int rval, int count)
{
    auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
    mp->b_datap->db_type = M_IOCACK;
    ioc->ioc_rval = rval;
    ioc->ioc_count = uint_t(count);
    qreply(q, mp);
}

static void nak(queue_t *q, mblk_t *mp, int err)
{
    auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
    mp->b_datap->db_type = M_IOCNAK;
    ioc->ioc_error = err;
    qreply(q, mp);
}

static void held_fire(void *arg)
{
    auto *ls = static_cast<loopstr *>(arg);
    ls->tid = 0;
    mblk_t *mp = ls->held;
    // Detached before the reply, since ack gives the message away and loop_close would otherwise
    // free it again.
    ls->held = nullptr;
    if (mp)
        ack(WR(ls->rq), mp, 7, int(msgdsize(mp->b_cont)));
}

// Gives 0 if the data is missing or its first block has fewer than 4 bytes. memcpy avoids relying
// on the alignment of b_rptr.
static int first_int(mblk_t *mp)
{
    int v = 0;
    if (mp->b_cont && MBLKL(mp->b_cont) >= 4)
        memcpy(&v, mp->b_cont->b_rptr, 4);
    return v;
}

// Each case must dispose of mp exactly once: answer it, keep it in held or free it.
static void loop_ioctl(queue_t *q, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
    auto *ls = static_cast<loopstr *>(q->q_ptr);
    switch (ioc->ioc_cmd) {
    case LOOP_ECHO:
        return ack(q, mp, 0, int(ioc->ioc_count));
    case LOOP_RVAL:
        return ack(q, mp, -1, int(ioc->ioc_count));
    case LOOP_NAK:
        return nak(q, mp, first_int(mp));
    case LOOP_HOLD: {
        int ticks = first_int(mp);
        freemsg(ls->held);
        ls->held = mp;
        // With 0 or less no timer is started, and the message stays held until the stream closes.
        if (ticks > 0)
            ls->tid = timeout(held_fire, ls, ticks);
        return;
    }
    case LOOP_PRIV: {
        // Checks the credentials carried by the ioctl itself; drv_priv gives 0 or the errno for
        // the nak.
        int e = drv_priv(ioc->ioc_cr);
        return e ? nak(q, mp, e) : ack(q, mp, 0, 0);
    }
    case LOOP_ERROR: {
        // The code has to be read before freemsg releases the data block.
        int code = first_int(mp);
        freemsg(mp);
        putnextctl1(RD(q), M_ERROR, code);
        return;
    }
    case LOOP_DOWN: {
        if (!loop_lower_wq || !mp->b_cont)
            return nak(q, mp, ENXIO);
        // A copy, because the original data block stays attached to mp, which goes back up as the
        // ack.
        mblk_t *d = copymsg(mp->b_cont);
        putnext(loop_lower_wq, d);
        return ack(q, mp, 0, 0);
    }
    case LOOP_NAKLINK:
        nak_next_link = 1;
        return ack(q, mp, 0, 0);
    case I_PLINK: {
        // Refuses before the link globals are touched, so a refused link leaves no trace; the flag
        // is good for one refusal.
        if (nak_next_link || !mp->b_cont) {
            nak_next_link = 0;
            return nak(q, mp, EINVAL);
        }
        auto *lb = reinterpret_cast<linkblk *>(mp->b_cont->b_rptr);
        loop_lower_wq = lb->l_qbot;
        loop_upper_rq = RD(q);
        // The lower queue pair has no loopstr; loop_lrput works from the globals alone.
        RD(lb->l_qbot)->q_ptr = lb->l_qbot->q_ptr = &loop_softc;
        return ack(q, mp, 0, 0);
    }
    default:
        return nak(q, mp, EINVAL);
    }
}

static int loop_wput(queue_t *q, mblk_t *mp)
{
    switch (DB_TYPE(mp)) {
    case M_IOCTL:
        loop_ioctl(q, mp);
        return 0;
    case M_FLUSH:
        // The driver is the end of the stream, so a read flush turns round here. FLUSHW is cleared
        // to keep the head from sending it down again: FLUSHRW returns as FLUSHR. A write-only
        // flush ends here.
        if (*mp->b_rptr & FLUSHR) {
            *mp->b_rptr &= ~FLUSHW;
            qreply(q, mp);
        } else {
            freemsg(mp);
        }
        return 0;
    default:
        putq(RD(q), mp); // echoed by the read service, under flow control
        return 0;
    }
}

static int loop_rsrv(queue_t *q)
{
    mblk_t *mp;
    while ((mp = getq(q)) != nullptr) {
        // Ordinary messages wait for room above; high-priority ones pass regardless. putbq puts
        // the message back in front, which keeps the order, and the failed canputnext gets this
        // queue scheduled again once the head drains.
        if (DB_TYPE(mp) < QPCTL && !canputnext(q)) {
            putbq(q, mp);
            return 0;
        }
        putnext(q, mp);
    }
    return 0;
}

// Lower side: what the linked stream sends up goes to the upper stream.
static int loop_lrput(queue_t *q, mblk_t *mp)
{
    // High-priority messages from below are dropped, as is everything while no upper stream is
    // recorded.
    if (loop_upper_rq && DB_TYPE(mp) < QPCTL)
        putnext(loop_upper_rq, mp);
    else
        freemsg(mp);
    return 0;
}

static int loop_ks_update(kstat_t *ksp, int rw)
{
    if (rw == KSTAT_WRITE)
        return EACCES;
    auto *kn = static_cast<kstat_named_t *>(ksp->ks_data);
    // The indexes follow the order in which loop_attach names the values.
    kn[0].value.ul = loop_softc.opens;
    kn[1].value.ul = loop_softc.magic;
    return 0;
}

// Packets of 0 to 65536 bytes, high water 4096 and low water 1024, used by the upper and lower
// queue pairs alike.
static struct module_info loop_minfo = {99, "loop", 0, 65536, 4096, 1024};
// No read put procedure: messages get onto this queue through putq in loop_wput.
static struct qinit loop_rinit = {nullptr, loop_rsrv, loop_open, loop_close, nullptr, &loop_minfo, nullptr};
static struct qinit loop_winit = {loop_wput, nullptr, nullptr, nullptr, nullptr, &loop_minfo, nullptr};
static struct qinit loop_lrinit = {loop_lrput, nullptr, nullptr, nullptr, nullptr, &loop_minfo, nullptr};
static struct qinit loop_lwinit = {nullptr, nullptr, nullptr, nullptr, nullptr, &loop_minfo, nullptr};
static struct streamtab loop_tab = {&loop_rinit, &loop_winit, &loop_lrinit, &loop_lwinit};

static int loop_attach(dev_info_t *dip, ddi_attach_cmd_t cmd)
{
    if (ddi_create_minor_node(dip, "loop", S_IFCHR_K, 0, DDI_PSEUDO, CLONE_DEV) != DDI_SUCCESS)
        return DDI_FAILURE;
    // The kstat is optional: attach succeeds even if it cannot be created.
    loop_ks = kstat_create("loop", 0, "", "net", KSTAT_TYPE_NAMED, 2, 0);
    if (loop_ks) {
        auto *kn = static_cast<kstat_named_t *>(loop_ks->ks_data);
        kstat_named_init(&kn[0], "opens", KSTAT_DATA_ULONG);
        kstat_named_init(&kn[1], "magic", KSTAT_DATA_ULONG);
        loop_ks->ks_update = loop_ks_update;
        kstat_install(loop_ks);
    }
    return DDI_SUCCESS;
}

static int loop_identify(dev_info_t *dip)
{
    return strcmp(ddi_get_name(dip), "loop") == 0 ? DDI_IDENTIFIED : DDI_NOT_IDENTIFIED;
}

static struct cb_ops loop_cb = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, &loop_tab, D_MP};
static struct dev_ops loop_ops = {3, 0, nullptr, loop_identify, nullptr, loop_attach, nullptr, nullptr, &loop_cb};
static struct modldrv loop_drv = {&mod_driverops, "loopback test driver", &loop_ops};
static struct modlinkage loop_ml = {MODREV_1, {&loop_drv, nullptr, nullptr, nullptr}};

int loop_install(void)
{
    // One process may install the driver repeatedly, as the in-host tests do, so leftovers of the
    // previous run are wiped first. The magic has to be set after this.
    memset(&loop_softc, 0, sizeof loop_softc);
    loop_softc.magic = 0x10071007;
    loop_lower_wq = nullptr;
    loop_upper_rq = nullptr;
    nak_next_link = 0;
    minors_used = 0;
    // Publishes the name, address and size under which kmem clients find the struct.
    ksym_register("loop_softc", &loop_softc, sizeof loop_softc);
    return mod_install(&loop_ml);
}
