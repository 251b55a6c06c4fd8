// Kernel memory of the kernel host under $ATM_ROOT as the tests read it back:
// one 32-bit word at a symbol plus an offset, or any bytes read or written
// under a given root. Header only.
#ifndef TEST_KVM_H
#define TEST_KVM_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "kvm.h"

/* n bytes at sym + off of the host under $ATM_ROOT, read (or written) */
inline bool test_kvm_io(const char *sym, size_t off, void *buf, size_t n, bool write, const char *who = "test")
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, write ? O_RDWR : O_RDONLY, who);
    if (!kd)
        return false;
    struct nlist nl[2] = {};
    nl[0].n_name = sym;
    bool ok = kvm_nlist(kd, nl) == 0 && nl[0].n_value != 0 &&
              (write ? kvm_write(kd, nl[0].n_value + off, buf, n) : kvm_read(kd, nl[0].n_value + off, buf, n)) ==
                  static_cast<ssize_t>(n);
    kvm_close(kd);
    return ok;
}

/* the same for the host under root */
inline bool test_kvm_io(const std::string &root, const char *sym, size_t off, void *buf, size_t n, bool write)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    return test_kvm_io(sym, off, buf, n, write);
}

/* the word at sym + off; fail when it cannot be read */
inline uint32_t test_kvm_word(const char *sym, size_t off, uint32_t fail, const char *who = "test")
{
    uint32_t w = fail;
    return test_kvm_io(sym, off, &w, 4, false, who) ? w : fail;
}

#endif
