// In-host stream heads: open a device node and talk to its driver without a
// socket (tests and start-up steps). Host scheduler thread only.
#include "host_impl.h"

#include <cerrno>

// Drives a device stream from inside the process, with a kstr handle in place of a socket client.
// Calls that open, close or send run the scheduler through host_run_pending before they return, so
// the driver gets its turn within the caller's own call. Answers to ioctls and plinks arrive in
// the stream's answers map under the request id, where take_answer collects them. An ioctl still
// unanswered leaves its id in waiting for kstr_ioctl_poll.
struct kstr {
    hstream *s;
    uint32_t next_id;
    uint32_t waiting; // id of an ioctl that timed out and is still pending
};

static hstream *live(kstr_t *k) { return k && k->s && stream_by_token(k->s->token) == k->s ? k->s : nullptr; }

extern "C" kstr_t *kstr_open(const char *name, cred_t *cr, int *err)
{
    int e = 0;
    ddi_node *n = name ? ddi_node_lookup(name) : nullptr;
    cred_t root{};
    hstream *s = nullptr;
    if (!n)
        e = ENXIO;
    else
        s = stream_open(n, cr ? cr : &root, &e);
    host_run_pending();
    if (!s) {
        if (err)
            *err = e;
        return nullptr;
    }
    if (err)
        *err = 0;
    return new kstr{s, 1, 0};
}

extern "C" void kstr_close(kstr_t *k)
{
    if (!k)
        return;
    if (hstream *s = live(k))
        stream_close(s);
    host_run_pending();
    delete k;
}

// Returns -2 when no answer is there yet. Otherwise the entry is erased, refused or not, so an
// answer can be taken once. A 100-byte answer with maxlen 64 copies 64 bytes and sets *outlen to
// 64; a negative maxlen copies nothing.
static int take_answer(hstream *s, uint32_t id, void *data, int maxlen, int *outlen, int *err)
{
    auto it = s->answers.find(id);
    if (it == s->answers.end())
        return -2;
    kans a = it->second;
    s->answers.erase(it);
    if (!a.acked) {
        if (err)
            *err = a.error;
        return -1;
    }
    int n = int(a.data.size());
    if (n > maxlen)
        n = maxlen < 0 ? 0 : maxlen;
    if (n > 0 && data)
        memcpy(data, a.data.data(), size_t(n));
    if (outlen)
        *outlen = n;
    if (err)
        *err = 0;
    return a.rval;
}

extern "C" int kstr_ioctl(kstr_t *k, int cmd, void *data, int len, int maxlen, int *outlen, int *err)
{
    hstream *s = live(k);
    if (outlen)
        *outlen = 0;
    if (!s || len < 0) {
        if (err)
            *err = s ? EINVAL : EBADF;
        return -1;
    }
    // Ids start at 1, which lets waiting use 0 for none. The mask keeps USTR_HOST_ID_BIT clear in
    // the ids made here.
    uint32_t id = k->next_id++ & ~USTR_HOST_ID_BIT;
    int rc = stream_ioctl(s, id, cmd, data, size_t(len));
    if (rc != 0) {
        if (err)
            *err = rc;
        return -1;
    }
    host_run_pending();
    if (!live(k)) {
        if (err)
            *err = ENXIO;
        return -1;
    }
    int r = take_answer(s, id, data, maxlen, outlen, err);
    if (r == -2) {
        k->waiting = id;
        if (err)
            *err = ETIME;
        return -1;
    }
    return r;
}

extern "C" int kstr_ioctl_poll(kstr_t *k, void *data, int maxlen, int *outlen, int *err)
{
    hstream *s = live(k);
    if (!s || !k->waiting) {
        if (err)
            *err = s ? ENOENT : EBADF;
        return -1;
    }
    host_run_pending();
    int r = take_answer(s, k->waiting, data, maxlen, outlen, err);
    if (r == -2) {
        if (err)
            *err = EINPROGRESS;
        return -1;
    }
    // Reached for a refusal too, since take_answer has then removed the entry. While the ioctl is
    // held, the id stays for the next poll.
    k->waiting = 0;
    return r;
}

extern "C" int kstr_plink(kstr_t *upper, kstr_t *lower, int *err)
{
    hstream *u = live(upper), *l = live(lower);
    int mid = 0;
    uint32_t id = 0;
    int rc = (u && l) ? stream_plink(u, l, 0, &mid, &id) : EBADF;
    if (rc != 0) {
        if (err)
            *err = rc;
        return -1;
    }
    host_run_pending();
    if (!live(upper)) {
        if (err)
            *err = ENXIO;
        return -1;
    }
    // A plink is answered through the same map as an ioctl, but only its rval is wanted, so no
    // buffer is passed.
    int r = take_answer(u, id, nullptr, 0, nullptr, err);
    if (r == -2) {
        if (err)
            *err = ETIME;
        return -1;
    }
    return r;
}

extern "C" int kstr_putmsg(kstr_t *k, const void *ctl, int ctllen, const void *data, int datalen, int hipri)
{
    hstream *s = live(k);
    if (!s)
        return EBADF;
    // A null pointer becomes length -1, which keeps an absent part distinct from an empty one of
    // length 0.
    int rc = stream_putmsg(s, ctl, ctl ? ctllen : -1, data, data ? datalen : -1, hipri);
    host_run_pending();
    return rc;
}

// Copies the run of blocks at b that are control (not M_DATA) or data, and moves b past them so
// the next call continues there. With max 10 and blocks of 6 and 8 bytes it copies 6, then 4, and
// returns 10. No matching block gives -1, an empty one 0.
static int copy_part(mblk_t *&b, bool ctl_part, void *buf, int max)
{
    int n = 0;
    bool any = false;
    while (b && ((DB_TYPE(b) != M_DATA) == ctl_part)) {
        any = true;
        int l = MBLKL(b);
        int c = l < max - n ? l : max - n;
        if (c > 0 && buf)
            memcpy(static_cast<char *>(buf) + n, b->b_rptr, size_t(c));
        n += c > 0 ? c : 0;
        b = b->b_cont;
    }
    return any ? n : -1;
}

extern "C" int kstr_getmsg(kstr_t *k, void *ctl, int ctlmax, int *ctllen, void *data, int datamax, int *datalen,
                           int *type)
{
    hstream *s = live(k);
    if (!s)
        return EBADF;
    host_run_pending();
    if (s->err)
        return s->err;
    mblk_t *mp = getq(stream_headq(s));
    // A hangup is reported only once the queue is empty, so messages that came before it can still
    // be read.
    if (!mp)
        return s->hangup ? ENXIO : EAGAIN;
    if (type)
        *type = DB_TYPE(mp);
    mblk_t *b = mp;
    int cl = copy_part(b, true, ctl, ctlmax);
    int dl = copy_part(b, false, data, datamax);
    if (ctllen)
        *ctllen = cl;
    if (datalen)
        *datalen = dl;
    // The whole message is freed, so bytes that did not fit the caller's buffers are dropped, not
    // kept for the next call.
    freemsg(mp);
    host_run_pending(); // back-enable may have scheduled the driver
    return 0;
}

extern "C" queue_t *kstr_wq(kstr_t *k)
{
    hstream *s = live(k);
    return s ? &s->qs.q[KSQ_DRV_W] : nullptr;
}
