/*
 * Client of the kernel host's kstat reader ($ATM_ROOT/dev/kstat): reads one
 * named kstat's values by module, instance and name, or attempts a write.
 */
#ifndef KSTAT_CLIENT_H
#define KSTAT_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kstat_client_value {
    char name[32];
    int data_type; /* KSTAT_DATA_* of the host */
    union {
        char c[16];
        int32_t l;
        uint32_t ul;
        int64_t ll;
        uint64_t ull;
    } value;
};

/* Reads kstat module:instance:name ("" for an unnamed kstat); the host runs
 * its update routine first. Returns the number of values stored (at most max)
 * or -1 with errno (ENOENT: no such kstat). */
int kstat_client_read(const char *module, int instance, const char *name, struct kstat_client_value *out, int max);
/* Asks the kstat's update routine for a write: 0, or -1 with its errno. */
int kstat_client_write(const char *module, int instance, const char *name);

#ifdef __cplusplus
}
#endif
#endif
