// Mutexes and reader/writer locks behind the 8-byte handle records: each
// handle names an error-checking lock of this table. Lock faults panic.
#include "kddi_impl.h"

#include <atomic>
#include <map>
#include <pthread.h>

namespace
{
// Gives each lock an integer handle and keeps the pthread lock, its owner and its name in a record
// found through that handle. Init completes a record and publishes it in a chunked table; later
// operations turn the handle back into the record and panic if there is none; destroy empties the
// slot, so a stale copy of the handle is caught. Reader/writer locks also keep a per-thread count
// of read holds, because a pthread rwlock cannot be asked who holds it.
struct mutex_rec {
    pthread_mutex_t m;
    pthread_t owner;
    int held;
    char name[32];
};
// A write hold is recorded here with its thread. Read holds are only counted here; which thread
// has them is known from that thread's my_reads.
struct rw_rec {
    pthread_rwlock_t l;
    pthread_mutex_t state; // guards writer/wheld/readers
    pthread_t writer;
    int wheld;
    int readers;
    char name[32];
};
// Handles index a table of fixed chunks that never move, so a lookup reads
// two atomic words and takes no lock; table_lock only serialises adds.
constexpr uint32_t chunk_bits = 12, chunk_size = 1u << chunk_bits, chunks = 1024;
// Room for 1024 * 4096 = 4194304 handles over the life of the process: used never goes down, so a
// dropped handle is not given out again.
template <class T> struct handle_table {
    std::atomic<std::atomic<T *> *> chunk[chunks];
    uint32_t used; // handles given out, under table_lock
};
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
handle_table<mutex_rec> mutexes; // handle = index + 1
handle_table<rw_rec> rwlocks;
// Needs no lock because each thread sees only its own map.
thread_local std::map<uint32_t, int> my_reads; // read holds of this thread

// Handle 5000 is index 4999, which is chunk 1, slot 903. Handle 0 marks a lock not initialised or
// already destroyed and gives null, as does a chunk not yet allocated.
template <class T> std::atomic<T *> *slot(handle_table<T> &v, uint32_t h)
{
    uint32_t i = h - 1;
    if (!h || (i >> chunk_bits) >= chunks)
        return nullptr;
    std::atomic<T *> *c = v.chunk[i >> chunk_bits].load(std::memory_order_acquire);
    return c ? &c[i & (chunk_size - 1)] : nullptr;
}

template <class T> uint32_t add(handle_table<T> &v, T *r)
{
    pthread_mutex_lock(&table_lock);
    uint32_t i = v.used;
    if ((i >> chunk_bits) >= chunks) {
        pthread_mutex_unlock(&table_lock);
        cmn_err(CE_PANIC, "lock table full (%u locks created)", i);
        return 0;
    }
    auto &c = v.chunk[i >> chunk_bits];
    // Chunks are allocated on first use, with all slots null. Relaxed loads suffice here because
    // table_lock orders the writers; the release store pairs with the acquire load in slot().
    if (!c.load(std::memory_order_relaxed))
        c.store(new std::atomic<T *>[chunk_size](), std::memory_order_release);
    // Release makes the finished record visible to a thread that gets the pointer through find().
    c.load(std::memory_order_relaxed)[i & (chunk_size - 1)].store(r, std::memory_order_release);
    v.used = i + 1;
    pthread_mutex_unlock(&table_lock);
    return i + 1;
}

template <class T> T *find(handle_table<T> &v, uint32_t h)
{
    std::atomic<T *> *s = slot(v, h);
    return s ? s->load(std::memory_order_acquire) : nullptr;
}

// Only empties the slot; the caller still owns the record and must delete it.
template <class T> void drop(handle_table<T> &v, uint32_t h)
{
    if (std::atomic<T *> *s = slot(v, h))
        s->store(nullptr, std::memory_order_release);
}

void copy_name(char *dst, const char *name)
{
    strncpy(dst, name ? name : "", 31);
    dst[31] = 0;
}

// The op argument names the calling function in the panic text.
mutex_rec *mutex_of(kmutex_t *m, const char *op)
{
    mutex_rec *r = m ? find(mutexes, m->km_handle) : nullptr;
    if (!r)
        cmn_err(CE_PANIC, "%s: mutex %p not initialised", op, (void *)m);
    return r;
}

rw_rec *rw_of(krwlock_t *l, const char *op)
{
    rw_rec *r = l ? find(rwlocks, l->krw_handle) : nullptr;
    if (!r)
        cmn_err(CE_PANIC, "%s: rwlock %p not initialised", op, (void *)l);
    return r;
}
} // namespace

extern "C" void mutex_init(kmutex_t *m, const char *name, kmutex_type_t type, void *arg)
{
    auto *r = new mutex_rec{};
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // With this type a second lock by the owner returns an error instead of deadlocking, which is
    // how mutex_enter detects recursion.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&r->m, &a);
    pthread_mutexattr_destroy(&a);
    copy_name(r->name, name);
    m->km_handle = add(mutexes, r);
    m->km_pad = 0;
}

extern "C" void mutex_destroy(kmutex_t *m)
{
    mutex_rec *r = mutex_of(m, "mutex_destroy");
    if (r->held)
        cmn_err(CE_PANIC, "mutex_destroy: mutex \"%s\" is held", r->name);
    pthread_mutex_destroy(&r->m);
    // The slot is emptied before the record is deleted, so find() cannot return freed memory, and
    // before the handle is zeroed, because drop() needs it.
    drop(mutexes, m->km_handle);
    m->km_handle = 0;
    delete r;
}

extern "C" void mutex_enter(kmutex_t *m)
{
    mutex_rec *r = mutex_of(m, "mutex_enter");
    if (pthread_mutex_lock(&r->m) != 0)
        cmn_err(CE_PANIC, "mutex_enter: recursive enter of mutex \"%s\"", r->name);
    r->owner = pthread_self();
    r->held = 1;
}

// Returns 0 for a busy mutex even when the caller is the holder; unlike mutex_enter it does not
// panic on recursion.
extern "C" int mutex_tryenter(kmutex_t *m)
{
    mutex_rec *r = mutex_of(m, "mutex_tryenter");
    if (pthread_mutex_trylock(&r->m) != 0)
        return 0;
    r->owner = pthread_self();
    r->held = 1;
    return 1;
}

extern "C" void mutex_exit(kmutex_t *m)
{
    mutex_rec *r = mutex_of(m, "mutex_exit");
    if (!r->held || !pthread_equal(r->owner, pthread_self()))
        cmn_err(CE_PANIC, "mutex_exit: mutex \"%s\" not held by the caller", r->name);
    // Must be cleared before the unlock: afterwards another thread may already have set it for its
    // own hold.
    r->held = 0;
    pthread_mutex_unlock(&r->m);
}

extern "C" int mutex_owned(kmutex_t *m)
{
    mutex_rec *r = mutex_of(m, "mutex_owned");
    return r->held && pthread_equal(r->owner, pthread_self());
}

extern "C" void rw_init(krwlock_t *l, const char *name, krw_type_t type, void *arg)
{
    auto *r = new rw_rec{};
    pthread_rwlock_init(&r->l, nullptr);
    pthread_mutex_init(&r->state, nullptr);
    copy_name(r->name, name);
    l->krw_handle = add(rwlocks, r);
    l->krw_pad = 0;
}

extern "C" void rw_destroy(krwlock_t *l)
{
    rw_rec *r = rw_of(l, "rw_destroy");
    if (r->wheld || r->readers)
        cmn_err(CE_PANIC, "rw_destroy: rwlock \"%s\" is held", r->name);
    pthread_rwlock_destroy(&r->l);
    pthread_mutex_destroy(&r->state);
    drop(rwlocks, l->krw_handle);
    my_reads.erase(l->krw_handle);
    l->krw_handle = 0;
    delete r;
}

// Tells whether the calling thread holds the lock either way. The writer field keeps the last
// writer after release, so it counts only while wheld is set.
static int holds(rw_rec *r, uint32_t h)
{
    pthread_mutex_lock(&r->state);
    int w = r->wheld && pthread_equal(r->writer, pthread_self());
    pthread_mutex_unlock(&r->state);
    if (w)
        return 1;
    auto it = my_reads.find(h);
    return it != my_reads.end() && it->second > 0;
}

// Records a hold just obtained, so it must run after the pthread lock call has succeeded.
static void got(rw_rec *r, uint32_t h, krw_t how)
{
    pthread_mutex_lock(&r->state);
    if (how == RW_WRITER) {
        r->writer = pthread_self();
        r->wheld = 1;
    } else {
        r->readers++;
    }
    pthread_mutex_unlock(&r->state);
    if (how != RW_WRITER)
        my_reads[h]++;
}

extern "C" void rw_enter(krwlock_t *l, krw_t how)
{
    rw_rec *r = rw_of(l, "rw_enter");
    // Tested before blocking, since a thread waiting for its own hold would never wake. A second
    // read enter is refused too.
    if (holds(r, l->krw_handle))
        cmn_err(CE_PANIC, "rw_enter: recursive enter of rwlock \"%s\"", r->name);
    if (how == RW_WRITER)
        pthread_rwlock_wrlock(&r->l);
    else
        pthread_rwlock_rdlock(&r->l);
    got(r, l->krw_handle, how);
}

// Recursion returns 0 here, where rw_enter panics.
extern "C" int rw_tryenter(krwlock_t *l, krw_t how)
{
    rw_rec *r = rw_of(l, "rw_tryenter");
    if (holds(r, l->krw_handle))
        return 0;
    int rc = how == RW_WRITER ? pthread_rwlock_trywrlock(&r->l) : pthread_rwlock_tryrdlock(&r->l);
    if (rc != 0)
        return 0;
    got(r, l->krw_handle, how);
    return 1;
}

extern "C" void rw_exit(krwlock_t *l)
{
    rw_rec *r = rw_of(l, "rw_exit");
    pthread_mutex_lock(&r->state);
    // The caller does not say which kind of hold it gives up: if it is the recorded writer this
    // ends the write hold, otherwise it must have a read hold.
    int w = r->wheld && pthread_equal(r->writer, pthread_self());
    // The bookkeeping is undone before pthread_rwlock_unlock, so it cannot wipe out the record of
    // the next writer.
    if (w)
        r->wheld = 0;
    pthread_mutex_unlock(&r->state);
    if (!w) {
        auto it = my_reads.find(l->krw_handle);
        if (it == my_reads.end() || it->second == 0)
            cmn_err(CE_PANIC, "rw_exit: rwlock \"%s\" not held by the caller", r->name);
        if (--it->second == 0)
            my_reads.erase(it);
        pthread_mutex_lock(&r->state);
        r->readers--;
        pthread_mutex_unlock(&r->state);
    }
    pthread_rwlock_unlock(&r->l);
}
