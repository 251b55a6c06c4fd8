/*
 * The LECS's ELAN table: 2048 slots hashed by ESI bytes 3-5 and the selector,
 * linear probing with a probe limit that only grows, so a freed slot never
 * cuts a search short. Guarded by the adapter lock.
 */
#include "lecs.h"

static lecs_t *lecs_of(int adapter) { return &lanmux_softc[adapter].lecs; }

int lecs_elan_init(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    if (!l->elan_tbl) {
        l->elan_tbl = static_cast<lecs_elan_t *>(kmem_zalloc(LECS_ELAN_ENTRIES * sizeof(lecs_elan_t), KM_NOSLEEP));
        if (!l->elan_tbl) {
            cmn_err(CE_WARN, "lecs_elan_init%d: cannot allocate ELAN table memory", adapter);
            return -1;
        }
    } else {
        memset(l->elan_tbl, 0, LECS_ELAN_ENTRIES * sizeof(lecs_elan_t));
    }
    l->elan_probe = 2;
    l->elan_count = 0;
    return 0;
}

void lecs_elan_free(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    if (l->elan_tbl)
        kmem_free(l->elan_tbl, LECS_ELAN_ENTRIES * sizeof(lecs_elan_t));
    l->elan_tbl = nullptr;
    l->elan_probe = 2;
    l->elan_count = 0;
}

uint32_t lecs_elan_home(const uint8_t *esisel)
{
    uint32_t k = static_cast<uint32_t>(esisel[3]) << 24 | static_cast<uint32_t>(esisel[4]) << 16 |
                 static_cast<uint32_t>(esisel[5]) << 8 | esisel[6];
    return k & (LECS_ELAN_ENTRIES - 1);
}

static int elan_match(const lecs_elan_t *e, const uint8_t *esisel)
{
    return e->kind != LECS_ELAN_FREE && memcmp(e->esi, esisel, 6) == 0 && e->sel == esisel[6];
}

static uint32_t elan_tail(const lecs_elan_t *e)
{
    uint32_t t;
    memcpy(&t, e->esi + 3, 4);
    return t;
}

/* the first slot of e..end holding the key; the tail word (ESI bytes 3-5 and the
 * selector, which vary most) is compared first, a block of four slots at a time */
static lecs_elan_t *elan_scan(lecs_elan_t *e, lecs_elan_t *end, uint32_t tail, const uint8_t *esisel)
{
    for (lecs_elan_t *stop = e + (end - e) / 4 * 4; e != stop; e += 4) {
        if (elan_tail(e) != tail && elan_tail(e + 1) != tail && elan_tail(e + 2) != tail && elan_tail(e + 3) != tail)
            continue;
        for (int k = 0; k < 4; k++)
            if (elan_match(&e[k], esisel))
                return &e[k];
    }
    for (; e < end; e++)
        if (elan_match(e, esisel))
            return e;
    return nullptr;
}

lecs_elan_t *lecs_elan_find(int adapter, const uint8_t *esisel)
{
    lecs_t *l = lecs_of(adapter);
    if (!l->elan_tbl)
        return nullptr;
    uint32_t tail;
    memcpy(&tail, esisel + 3, 4);
    uint32_t slot = lecs_elan_home(esisel),
             probe = l->elan_probe < LECS_ELAN_ENTRIES ? l->elan_probe : LECS_ELAN_ENTRIES;
    /* the probed run in at most two pieces: from the home slot, then from slot 0 after the wrap */
    uint32_t first = probe < LECS_ELAN_ENTRIES - slot ? probe : LECS_ELAN_ENTRIES - slot;
    lecs_elan_t *e = elan_scan(l->elan_tbl + slot, l->elan_tbl + slot + first, tail, esisel);
    if (!e && probe > first)
        e = elan_scan(l->elan_tbl, l->elan_tbl + (probe - first), tail, esisel);
    return e;
}

/* a free slot holding the key (kind and ELAN left to the caller), or null when the table is full */
lecs_elan_t *lecs_elan_new(int adapter, const uint8_t *esisel)
{
    lecs_t *l = lecs_of(adapter);
    if (!l->elan_tbl)
        return nullptr;
    uint32_t slot = lecs_elan_home(esisel);
    for (uint32_t n = 0; n < LECS_ELAN_ENTRIES; n++) {
        lecs_elan_t *e = &l->elan_tbl[(slot + n) & (LECS_ELAN_ENTRIES - 1)];
        if (e->kind != LECS_ELAN_FREE)
            continue;
        if (n + 1 > l->elan_probe)
            l->elan_probe = n + 1;
        memcpy(e->esi, esisel, 6);
        e->sel = esisel[6];
        e->elan = 0;
        l->elan_count++;
        return e;
    }
    return nullptr;
}

void lecs_elan_del(int adapter, lecs_elan_t *e)
{
    lecs_t *l = lecs_of(adapter);
    memset(e, 0, sizeof(*e));
    if (l->elan_count)
        l->elan_count--;
}

void lecs_elan_drop_temporary(int adapter)
{
    lecs_t *l = lecs_of(adapter);
    if (!l->elan_tbl)
        return;
    for (uint32_t i = 0; i < LECS_ELAN_ENTRIES; i++)
        if (l->elan_tbl[i].kind == LECS_ELAN_TEMPORARY)
            lecs_elan_del(adapter, &l->elan_tbl[i]);
}

static int lecs_enabled(const lecs_t *l) { return l->state != LECS_ST_DISABLED && l->elan_tbl; }

int lecs_les_set_addr(int adapter, int elan, const uint8_t *esisel)
{
    lecs_t *l = lecs_of(adapter);
    if (!lecs_enabled(l))
        return 0;
    lecs_elan_t *e = lecs_elan_find(adapter, esisel);
    if (e)
        return e->elan == elan ? 0 : -1;
    e = lecs_elan_new(adapter, esisel);
    if (!e) {
        cmn_err(CE_WARN, "lecs_les_set_addr%d: ELAN table full", adapter);
        return -1;
    }
    e->elan = static_cast<uint8_t>(elan);
    e->kind = LECS_ELAN_TEMPORARY;
    return 0;
}

void lecs_les_del_addr(int adapter, const uint8_t *esisel)
{
    lecs_t *l = lecs_of(adapter);
    if (!lecs_enabled(l))
        return;
    lecs_elan_t *e = lecs_elan_find(adapter, esisel);
    if (e && e->kind == LECS_ELAN_TEMPORARY)
        lecs_elan_del(adapter, e);
}
