/*
 * Records of the kernel host's kernel-memory and kstat sockets
 * ($ATM_ROOT/dev/kmem, $ATM_ROOT/dev/kstat): a fixed request header, the
 * same header as the reply, and a payload. Shared by host (32-bit) and clients.
 */
#ifndef KVM_WIRE_H
#define KVM_WIRE_H

#include <stddef.h>
#include <stdint.h>

#define KMEM_NLIST 1     /* name -> addr, len */
#define KMEM_READ  2     /* [addr, addr+len) -> payload */
#define KMEM_WRITE 3     /* payload -> [addr, addr+len) */
#define KSTAT_RD   4     /* module, instance, name -> kstat_wire_entry[] */
#define KSTAT_WR   5     /* module, instance, name -> error of the update */
#define KMEM_REPLY 0x100 /* or'ed into the kind of a reply */

#define KMEM_MAXIO 32768 /* bytes per read or write request */

struct kmem_rec {
    uint32_t kind;
    int32_t error; /* reply: 0 or an errno */
    uint32_t addr;
    uint32_t len;
    int32_t instance;
    uint32_t pad;
    char module[32];
    char name[64];
};

struct kstat_wire_entry {
    char name[32];
    uint8_t data_type;
    uint8_t pad[7];
    uint8_t value[16];
};

#ifdef __cplusplus
static_assert(sizeof(struct kmem_rec) == 120, "kmem_rec layout");
static_assert(offsetof(struct kmem_rec, module) == 24, "kmem_rec layout");
static_assert(sizeof(struct kstat_wire_entry) == 56, "kstat_wire_entry layout");
#endif
#endif
