// STREAMS messages: message and data blocks, duplication, copies, pull-ups.
// Blocks are owned by whoever holds the pointer; no lock (host thread only).
#include "kddi_impl.h"

#include <cstdlib>

static int fail_allocs; // test hook: allocations left to fail

extern "C" void ddi_fail_allocs(int n) { fail_allocs = n; }

// Consumes one pending forced failure; shared with kmem_alloc.
extern "C" int ddi_take_alloc_failure(void)
{
    if (fail_allocs > 0) {
        --fail_allocs;
        return 1;
    }
    return 0;
}

static mblk_t *new_mblk(dblk_t *db)
{
    mblk_t *mp = static_cast<mblk_t *>(calloc(1, sizeof(mblk_t)));
    if (!mp)
        return nullptr;
    mp->b_datap = db;
    mp->b_rptr = mp->b_wptr = db->db_base;
    return mp;
}

extern "C" mblk_t *allocb(size_t size, uint_t pri)
{
    if (ddi_take_alloc_failure() || size > 0x7fffffff)
        return nullptr;
    // The data block and its buffer are one allocation; the buffer starts
    // 8-byte aligned right behind the header.
    size_t hdr = (sizeof(dblk_t) + 7) & ~size_t(7);
    dblk_t *db = static_cast<dblk_t *>(malloc(hdr + (size ? size : 1)));
    if (!db)
        return nullptr;
    memset(db, 0, sizeof(*db));
    db->db_base = reinterpret_cast<unsigned char *>(db) + hdr;
    db->db_lim = db->db_base + size;
    db->db_size = uint32_t(size);
    db->db_ref = 1;
    db->db_type = M_DATA;
    mblk_t *mp = new_mblk(db);
    if (!mp) {
        free(db);
        return nullptr;
    }
    return mp;
}

extern "C" void freeb(mblk_t *bp)
{
    if (!bp)
        return;
    dblk_t *db = bp->b_datap;
    if (db && --db->db_ref == 0)
        free(db);
    free(bp);
}

extern "C" void freemsg(mblk_t *mp)
{
    while (mp) {
        mblk_t *next = mp->b_cont;
        freeb(mp);
        mp = next;
    }
}

extern "C" mblk_t *dupb(mblk_t *bp)
{
    if (!bp || bp->b_datap->db_ref == 255 || ddi_take_alloc_failure())
        return nullptr;
    mblk_t *mp = new_mblk(bp->b_datap);
    if (!mp)
        return nullptr;
    bp->b_datap->db_ref++;
    mp->b_rptr = bp->b_rptr;
    mp->b_wptr = bp->b_wptr;
    mp->b_band = bp->b_band;
    mp->b_flag = bp->b_flag;
    return mp;
}

extern "C" mblk_t *dupmsg(mblk_t *mp)
{
    mblk_t *head = nullptr, **tail = &head;
    for (; mp; mp = mp->b_cont) {
        mblk_t *d = dupb(mp);
        if (!d) {
            freemsg(head);
            return nullptr;
        }
        *tail = d;
        tail = &d->b_cont;
    }
    return head;
}

extern "C" mblk_t *copyb(mblk_t *bp)
{
    if (!bp)
        return nullptr;
    mblk_t *mp = allocb(MBLKSIZE(bp), BPRI_MED);
    if (!mp)
        return nullptr;
    // Keep the head room so that a copy can still take a header in front.
    int head = MBLKHEAD(bp);
    mp->b_rptr = mp->b_wptr = mp->b_datap->db_base + head;
    memcpy(mp->b_wptr, bp->b_rptr, MBLKL(bp));
    mp->b_wptr += MBLKL(bp);
    mp->b_datap->db_type = bp->b_datap->db_type;
    mp->b_datap->db_flags = bp->b_datap->db_flags;
    mp->b_datap->db_cred = bp->b_datap->db_cred;
    mp->b_band = bp->b_band;
    mp->b_flag = bp->b_flag;
    return mp;
}

extern "C" mblk_t *copymsg(mblk_t *mp)
{
    mblk_t *head = nullptr, **tail = &head;
    for (; mp; mp = mp->b_cont) {
        mblk_t *c = copyb(mp);
        if (!c) {
            freemsg(head);
            return nullptr;
        }
        *tail = c;
        tail = &c->b_cont;
    }
    return head;
}

extern "C" size_t msgdsize(mblk_t *mp)
{
    size_t n = 0;
    for (; mp; mp = mp->b_cont)
        if (DB_TYPE(mp) == M_DATA && mp->b_wptr > mp->b_rptr)
            n += MBLKL(mp);
    return n;
}

extern "C" size_t msgsize(mblk_t *mp)
{
    size_t n = 0;
    for (; mp; mp = mp->b_cont)
        if (mp->b_wptr > mp->b_rptr)
            n += MBLKL(mp);
    return n;
}

extern "C" void linkb(mblk_t *mp, mblk_t *bp)
{
    if (!mp)
        return;
    while (mp->b_cont)
        mp = mp->b_cont;
    mp->b_cont = bp;
}

extern "C" mblk_t *unlinkb(mblk_t *mp)
{
    if (!mp)
        return nullptr;
    mblk_t *rest = mp->b_cont;
    mp->b_cont = nullptr;
    return rest;
}

// Bytes of the leading blocks of the same type as the first.
static size_t same_type_len(mblk_t *mp)
{
    size_t n = 0;
    unsigned char t = DB_TYPE(mp);
    for (mblk_t *b = mp; b && DB_TYPE(b) == t; b = b->b_cont)
        n += MBLKL(b);
    return n;
}

extern "C" int pullupmsg(mblk_t *mp, ssize_t len)
{
    if (!mp)
        return 0;
    size_t avail = same_type_len(mp);
    size_t want = len < 0 ? avail : size_t(len);
    if (want > avail)
        return 0;
    if (size_t(MBLKL(mp)) >= want && (uintptr_t(mp->b_rptr) & 3) == 0)
        return 1;
    // Gather `want` bytes into a fresh data block owned by mp alone; the
    // blocks it drained are freed, a partly drained one keeps its rest.
    mblk_t *nb = allocb(want, BPRI_MED);
    if (!nb)
        return 0;
    dblk_t *ndb = nb->b_datap;
    ndb->db_type = DB_TYPE(mp);
    ndb->db_flags = mp->b_datap->db_flags;
    ndb->db_cred = mp->b_datap->db_cred;
    unsigned char *w = ndb->db_base;
    size_t left = want;
    size_t take = size_t(MBLKL(mp)) < left ? size_t(MBLKL(mp)) : left;
    memcpy(w, mp->b_rptr, take);
    w += take;
    left -= take;
    mblk_t *rest_first = nullptr; // what remains of mp's own block
    if (size_t(MBLKL(mp)) > take) {
        rest_first = dupb(mp);
        if (!rest_first) {
            freeb(nb);
            return 0;
        }
        rest_first->b_rptr += take;
    }
    mblk_t *b = mp->b_cont;
    while (left > 0 && b) {
        size_t t = size_t(MBLKL(b)) < left ? size_t(MBLKL(b)) : left;
        memcpy(w, b->b_rptr, t);
        w += t;
        left -= t;
        b->b_rptr += t;
        if (b->b_rptr == b->b_wptr) {
            mblk_t *n = b->b_cont;
            freeb(b);
            b = n;
        }
    }
    if (rest_first) {
        rest_first->b_cont = b;
        b = rest_first;
    }
    dblk_t *old = mp->b_datap;
    if (--old->db_ref == 0)
        free(old);
    mp->b_datap = ndb;
    mp->b_rptr = ndb->db_base;
    mp->b_wptr = w;
    mp->b_cont = b;
    free(nb); // the mblk only; its data block now belongs to mp
    return 1;
}

extern "C" mblk_t *msgpullup(mblk_t *mp, ssize_t len)
{
    if (!mp)
        return nullptr;
    size_t avail = same_type_len(mp);
    size_t want = len < 0 ? avail : size_t(len);
    if (want > avail)
        return nullptr;
    mblk_t *nb = allocb(want, BPRI_MED);
    if (!nb)
        return nullptr;
    nb->b_datap->db_type = DB_TYPE(mp);
    // The first `want` bytes go into nb, the rest is copied block by block.
    size_t skip = want;
    mblk_t **tail = &nb->b_cont;
    for (mblk_t *b = mp; b; b = b->b_cont) {
        size_t l = size_t(MBLKL(b));
        size_t t = skip < l ? skip : l;
        memcpy(nb->b_wptr, b->b_rptr, t);
        nb->b_wptr += t;
        if (skip > 0 && skip >= l) {
            skip -= l;
            continue;
        }
        mblk_t *c = copyb(b);
        if (!c) {
            freemsg(nb);
            return nullptr;
        }
        c->b_rptr += skip;
        skip = 0;
        *tail = c;
        tail = &c->b_cont;
    }
    return nb;
}

extern "C" int adjmsg(mblk_t *mp, ssize_t len)
{
    if (!mp)
        return 0;
    size_t total = same_type_len(mp);
    size_t n = len < 0 ? size_t(-len) : size_t(len);
    if (n > total)
        return 0;
    unsigned char t = DB_TYPE(mp);
    if (len >= 0) {
        for (mblk_t *b = mp; n > 0 && b && DB_TYPE(b) == t; b = b->b_cont) {
            size_t c = size_t(MBLKL(b)) < n ? size_t(MBLKL(b)) : n;
            b->b_rptr += c;
            n -= c;
        }
        return 1;
    }
    // Trim from the tail of the leading same-type blocks.
    int cnt = 0;
    for (mblk_t *b = mp; b && DB_TYPE(b) == t; b = b->b_cont)
        cnt++;
    while (n > 0) {
        mblk_t *b = mp;
        for (int i = 1; i < cnt; ++i)
            b = b->b_cont;
        size_t c = size_t(MBLKL(b)) < n ? size_t(MBLKL(b)) : n;
        b->b_wptr -= c;
        n -= c;
        cnt--;
    }
    return 1;
}
