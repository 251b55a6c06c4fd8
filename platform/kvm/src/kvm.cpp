// Kernel-memory access and kstat reading over the kernel host's sockets of the
// current system root. Each handle is one connection; no shared state.
#include "kstat_client.h"
#include "kvm.h"
#include "kvm_wire.h"
#include "sysroot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Turns memory and kstat calls into request and reply records on the host's sockets. A kvm handle
// keeps its connection open from kvm_open to kvm_close, while a kstat call connects, asks once and
// disconnects. Both go through exchange, which sends one record and waits for its answer, so
// threads sharing a handle must take turns or they could receive each other's replies.
struct kvm {
    int fd;
    std::string errstr;
};

namespace
{
// One request and its reply; the reply payload goes to out (up to outmax).
// Returns the payload length, or -1 with errno (the host's error included).
ssize_t exchange(int fd, kmem_rec &rq, const void *payload, size_t plen, void *out, size_t outmax)
{
    iovec iov[2] = {{&rq, sizeof rq}, {const_cast<void *>(payload), plen}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = plen ? 2 : 1;
    // MSG_NOSIGNAL makes a host that has gone show up as an error return, not as a SIGPIPE that
    // ends the client.
    if (sendmsg(fd, &mh, MSG_NOSIGNAL) < 0)
        return -1;
    kmem_rec rp{};
    iovec riov[2] = {{&rp, sizeof rp}, {out, outmax}};
    msghdr rh{};
    rh.msg_iov = riov;
    rh.msg_iovlen = out && outmax ? 2 : 1;
    ssize_t n;
    do
        n = recvmsg(fd, &rh, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // A reply must hold at least the 120-byte header and echo the request kind with the reply bit:
    // KMEM_READ, 2, is answered by 0x102.
    if (size_t(n) < sizeof rp || rp.kind != (rq.kind | KMEM_REPLY)) {
        errno = EPROTO;
        return -1;
    }
    if (rp.error) {
        errno = rp.error;
        return -1;
    }
    // Hands the reply header back through the caller's request; kvm_nlist reads the address and
    // length from there.
    rq = rp;
    return n - ssize_t(sizeof rp);
}
} // namespace

extern "C" kvm_t *kvm_open(const char *namelist, const char *corefile, const char *swapfile, int flag,
                           const char *errstr)
{
    int fd = atm_connect_node("/dev/kmem");
    if (fd < 0) {
        if (errstr)
            fprintf(stderr, "%s: kernel memory: %s\n", errstr, strerror(errno));
        return nullptr;
    }
    return new kvm{fd, errstr ? errstr : ""};
}

extern "C" int kvm_close(kvm_t *kd)
{
    if (!kd)
        return -1;
    close(kd->fd);
    delete kd;
    return 0;
}

extern "C" int kvm_nlist(kvm_t *kd, struct nlist *nl)
{
    if (!kd || !nl)
        return -1;
    int missing = 0;
    // The list ends at a null or empty name, so the caller must supply such an entry.
    for (; nl->n_name && *nl->n_name; ++nl) {
        kmem_rec rq{};
        rq.kind = KMEM_NLIST;
        snprintf(rq.name, sizeof rq.name, "%s", nl->n_name);
        // Cleared before asking, so a name that is not found reads as zero. An error other than
        // ENOENT ends the walk and leaves later entries untouched.
        nl->n_value = 0;
        nl->n_type = 0;
        nl->n_size = 0;
        if (exchange(kd->fd, rq, nullptr, 0, nullptr, 0) < 0) {
            if (errno != ENOENT)
                return -1;
            missing++;
            continue;
        }
        nl->n_value = rq.addr;
        nl->n_size = rq.len;
        nl->n_type = 1;
    }
    return missing;
}

static ssize_t transfer(kvm_t *kd, unsigned long addr, void *rbuf, const void *wbuf, size_t nbytes)
{
    if (!kd || (!rbuf && !wbuf)) {
        errno = EINVAL;
        return -1;
    }
    // Testing addr first keeps the subtraction from wrapping, and subtracting avoids an overflow
    // in addr + nbytes. At 0xfffffff0 up to 15 bytes pass and 16 give EFAULT.
    if (addr > 0xffffffffUL || nbytes > 0xffffffffUL - addr) {
        errno = EFAULT;
        return -1;
    }
    size_t done = 0;
    while (done < nbytes) {
        // Splits the range to fit the request limit: 70000 bytes go as 32768, 32768 and 4464.
        size_t n = nbytes - done < KMEM_MAXIO ? nbytes - done : KMEM_MAXIO;
        kmem_rec rq{};
        rq.kind = rbuf ? KMEM_READ : KMEM_WRITE;
        rq.addr = uint32_t(addr + done);
        rq.len = uint32_t(n);
        ssize_t r = rbuf ? exchange(kd->fd, rq, nullptr, 0, static_cast<char *>(rbuf) + done, n)
                         : exchange(kd->fd, rq, static_cast<const char *>(wbuf) + done, n, nullptr, 0);
        // A failure after the first piece returns the bytes already moved, so callers must compare
        // the result with nbytes. In the example above, a failing third piece gives 65536.
        if (r < 0 || (rbuf && size_t(r) != n))
            return done ? ssize_t(done) : -1;
        done += n;
    }
    return ssize_t(done);
}

extern "C" ssize_t kvm_read(kvm_t *kd, unsigned long addr, void *buf, size_t nbytes)
{
    return transfer(kd, addr, buf, nullptr, nbytes);
}

extern "C" ssize_t kvm_write(kvm_t *kd, unsigned long addr, const void *buf, size_t nbytes)
{
    return transfer(kd, addr, nullptr, buf, nbytes);
}

static int kstat_req(uint32_t kind, const char *module, int instance, const char *name,
                     std::vector<kstat_wire_entry> *out)
{
    // Names must fit their record fields with the closing null. Longer ones are refused, since a
    // shortened name could match another kstat.
    if (!module || strlen(module) >= 32 || (name && strlen(name) >= 64)) {
        errno = EINVAL;
        return -1;
    }
    int fd = atm_connect_node("/dev/kstat");
    if (fd < 0)
        return -1;
    kmem_rec rq{};
    rq.kind = kind;
    rq.instance = instance;
    snprintf(rq.module, sizeof rq.module, "%s", module);
    snprintf(rq.name, sizeof rq.name, "%s", name ? name : "");
    if (out)
        out->resize(1024);
    ssize_t n =
        exchange(fd, rq, nullptr, 0, out ? out->data() : nullptr, out ? out->size() * sizeof(kstat_wire_entry) : 0);
    // close may change errno, so the value from exchange is saved across it.
    int e = errno;
    close(fd);
    if (n < 0) {
        errno = e;
        return -1;
    }
    // Shrinks the buffer from its 1024 slots to the entries received: a payload of 112 bytes
    // leaves two of 56.
    if (out)
        out->resize(size_t(n) / sizeof(kstat_wire_entry));
    return 0;
}

extern "C" int kstat_client_read(const char *module, int instance, const char *name, struct kstat_client_value *out,
                                 int max)
{
    std::vector<kstat_wire_entry> v;
    if (kstat_req(KSTAT_RD, module, instance, name, &v) != 0)
        return -1;
    int n = 0;
    for (const kstat_wire_entry &e : v) {
        // Entries beyond max are dropped without an error, so a result equal to max may mean there
        // were more.
        if (n >= max)
            break;
        kstat_client_value &o = out[n++];
        memset(&o, 0, sizeof o);
        memcpy(o.name, e.name, sizeof o.name);
        // Ends the name even when the host filled all 32 bytes.
        o.name[sizeof o.name - 1] = 0;
        o.data_type = e.data_type;
        memcpy(&o.value, e.value, sizeof o.value);
    }
    return n;
}

extern "C" int kstat_client_write(const char *module, int instance, const char *name)
{
    return kstat_req(KSTAT_WR, module, instance, name, nullptr);
}
