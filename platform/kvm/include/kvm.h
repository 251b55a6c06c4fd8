/*
 * Kernel-memory access to the kernel host of one system root: symbol lookup
 * and reads and writes of the module's memory. Addresses are the host's
 * 32-bit kernel addresses; anything outside the module's memory is refused.
 */
#ifndef ATM_KVM_H
#define ATM_KVM_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvm kvm_t;

struct nlist {
    const char *n_name;
    unsigned long n_value; /* kernel address, 0 when not found */
    int n_type;
    unsigned long n_size;
};

/* namelist, corefile and swapfile are accepted and ignored; errstr prefixes messages */
kvm_t *kvm_open(const char *namelist, const char *corefile, const char *swapfile, int flag, const char *errstr);
int kvm_nlist(kvm_t *kd, struct nlist *nl); /* -1 on error, else the number of names not found */
ssize_t kvm_read(kvm_t *kd, unsigned long addr, void *buf, size_t nbytes);
ssize_t kvm_write(kvm_t *kd, unsigned long addr, const void *buf, size_t nbytes);
int kvm_close(kvm_t *kd);

#ifdef __cplusplus
}
#endif
#endif
