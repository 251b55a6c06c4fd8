/*
 * Open addressing over a fixed table of equal slots: a home slot from the
 * key, lookups bounded by the table's probe limit, creation that raises the
 * limit up to the table size. Shared by the MPOA client and Classical IP.
 */
#ifndef MPC_OA_H
#define MPC_OA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct oa_tbl {
    void *base;
    size_t esize;
    uint32_t nslots;
    uint32_t *probe;     /* the table's probe limit */
    uint32_t first_slot; /* slots below it are never handed out */
    int (*used)(const void *slot);
    int (*match)(const void *slot, const void *key);
} oa_tbl_t;

/* the slot holding key, or NULL */
void *oa_find(const oa_tbl_t *t, uint32_t home, const void *key);
/* a free slot on key's probe path (zero-filled, the probe limit raised), or NULL when the table is full */
void *oa_new(const oa_tbl_t *t, uint32_t home);
/* index of a slot */
uint32_t oa_index(const oa_tbl_t *t, const void *slot);
/* big-endian u32 at p, the usual home-slot source */
uint32_t oa_be32(const uint8_t *p);

#ifdef __cplusplus
}
#endif
#endif
