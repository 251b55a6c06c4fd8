/*
 * Open addressing over fixed tables (see mpc_oa.h); the caller holds the
 * lock of whatever owns the table.
 */
#include <string.h>

#include "mpc_oa.h"

// Linear probing over a table whose owner supplies the callbacks that recognise used slots and
// match keys. oa_new raises the table's probe limit to the distance it had to go, and oa_find
// looks no further than that, so it can step over a freed slot inside a run.
static void *slot_at(const oa_tbl_t *t, uint32_t i) { return static_cast<uint8_t *>(t->base) + i * t->esize; }

void *oa_find(const oa_tbl_t *t, uint32_t home, const void *key)
{
    if (!t->base)
        return nullptr;
    for (uint32_t n = 0; n < *t->probe && n < t->nslots; n++) {
        void *e = slot_at(t, (home + n) % t->nslots);
        if (t->used(e) && t->match(e, key))
            return e;
    }
    return nullptr;
}

void *oa_new(const oa_tbl_t *t, uint32_t home)
{
    if (!t->base)
        return nullptr;
    for (uint32_t n = 0; n < t->nslots; n++) {
        uint32_t i = (home + n) % t->nslots;
        void *e = slot_at(t, i);
        if (i < t->first_slot || t->used(e))
            continue;
        // With home 0 and first_slot 3, slot 3 is reached at n = 3, so the limit must be at least
        // 4 for oa_find to see it.
        if (n + 1 > *t->probe)
            *t->probe = n + 1;
        memset(e, 0, t->esize);
        return e;
    }
    return nullptr;
}

uint32_t oa_index(const oa_tbl_t *t, const void *slot)
{
    return static_cast<uint32_t>((static_cast<const uint8_t *>(slot) - static_cast<const uint8_t *>(t->base)) /
                                 t->esize);
}

uint32_t oa_be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
