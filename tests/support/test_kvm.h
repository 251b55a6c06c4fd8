// Kernel memory of the kernel host under $ATM_ROOT as the tests read it back:
// one 32-bit word at a symbol plus an offset. Header only.
#ifndef TEST_KVM_H
#define TEST_KVM_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>

#include "kvm.h"

/* the word at sym + off; fail when it cannot be read */
inline uint32_t test_kvm_word(const char *sym, size_t off, uint32_t fail, const char *who = "test")
{
    uint32_t w = fail;
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, who);
    if (!kd)
        return fail;
    struct nlist nl[2] = {};
    nl[0].n_name = sym;
    if (kvm_nlist(kd, nl) != 0 || kvm_read(kd, nl[0].n_value + off, &w, 4) != 4)
        w = fail;
    kvm_close(kd);
    return w;
}

#endif
