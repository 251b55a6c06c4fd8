/*
 * Kernel-memory access to the module's per-adapter records through libkvm.
 * Each call opens and closes its own descriptor; no state is kept.
 */
#include <fcntl.h>
#include <stdio.h>

#include "dai_api.h"
#include "kvm.h"

namespace
{

/* Opens kernel memory and resolves lanmux_softc; null after a message. */
kvm_t *open_kvm(int flag, const char *who, unsigned long *base)
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, flag, who);
    if (kd == nullptr) {
        perror("kvm_open:");
        return nullptr;
    }
    // Zeroing both entries leaves the second name null, which ends the list for kvm_nlist.
    struct nlist nl[2] = {};
    nl[0].n_name = "lanmux_softc";
    if (kvm_nlist(kd, nl) < 0) {
        perror("kvm_nlist:");
        kvm_close(kd);
        return nullptr;
    }
    // A lookup can return without error and still not find the name; n_type 0 shows that, and
    // n_value is then no address.
    if (nl[0].n_type == 0) {
        kvm_close(kd);
        return nullptr;
    }
    *base = nl[0].n_value;
    // The caller now owns the descriptor and must kvm_close it.
    return kd;
}

} // namespace

// buf must hold LANMUX_SOFTC_SIZE bytes. kaddr may be null and is set only on success.
int dai_softc(int adapter, void *buf, unsigned long *kaddr)
{
    unsigned long base;
    if (adapter < 0 || adapter > 7 || buf == nullptr)
        return -1;
    kvm_t *kd = open_kvm(O_RDONLY, "dai_softc", &base);
    if (kd == nullptr)
        return -1;
    // Records lie back to back from the symbol, so adapter 2 starts at base + 184720.
    unsigned long addr = base + (unsigned long)adapter * LANMUX_SOFTC_SIZE;
    ssize_t n = kvm_read(kd, addr, buf, LANMUX_SOFTC_SIZE);
    kvm_close(kd);
    if (n != LANMUX_SOFTC_SIZE) {
        perror("kvm_read lanmux_softc_t");
        return -1;
    }
    if (kaddr)
        *kaddr = addr;
    return 0;
}

// kaddr is an absolute kernel address, not an offset from base; even so, the call fails if
// lanmux_softc cannot be resolved.
int dai_kvmrd(unsigned long kaddr, void *buf, int len)
{
    unsigned long base;
    if (buf == nullptr || len < 0)
        return -1;
    kvm_t *kd = open_kvm(O_RDONLY, "dai_kvmrd", &base);
    if (kd == nullptr)
        return -1;
    ssize_t n = kvm_read(kd, kaddr, buf, (size_t)len);
    kvm_close(kd);
    if (n != len) {
        perror("kvm_read");
        return -1;
    }
    return 0;
}

int dai_kvmwr(unsigned long kaddr, const void *buf, int len)
{
    unsigned long base;
    if (buf == nullptr || len < 0)
        return -1;
    kvm_t *kd = open_kvm(O_RDWR, "dai_kvmwr", &base);
    if (kd == nullptr)
        return -1;
    ssize_t n = kvm_write(kd, kaddr, buf, (size_t)len);
    kvm_close(kd);
    // A short count is a failure too, though part of the range may already have been changed.
    if (n != len) {
        perror("kvm_write");
        return -1;
    }
    return 0;
}
