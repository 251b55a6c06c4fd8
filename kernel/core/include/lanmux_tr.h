/*
 * Token-ring LECs: bit reversal and the route cache (lanmux_tr.cpp).
 * Addresses are in 802.5 bit order throughout.
 */
#ifndef LANMUX_TR_H
#define LANMUX_TR_H

#include <stdint.h>

#include "lanmux_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RIF_TBL_SIZE 64
#define RIF_MAX_LEN  30

typedef struct rif_entry {
    uint8_t inuse;
    uint8_t mac[6]; /* route-information bit cleared */
    uint8_t rif[RIF_MAX_LEN];
    uint8_t noroute;
    uint8_t age;
    uint32_t time; /* clock ticks */
} rif_entry_t;
LANMUX_ASSERT(sizeof(rif_entry_t) == 44, "rif_entry_t");

extern uint8_t bit_swap[256];
extern rif_entry_t rif_table[RIF_TBL_SIZE];
extern int rif_tbl_bktsz;

/* the RIF to send to dst with (copied into rif): its length, 0 for none */
int riflkp(const uint8_t *dst, uint32_t type, uint8_t *rif);
/* learns the route of a received frame's source; rif NULL when it carries none */
void lanmux_rx_rif(const uint8_t *source, const uint8_t *rif);
/* a cached station whose route holds the descriptor: its table index and address, or -1 */
int lec_tr_findmac(uint32_t segment, uint32_t bridge, uint8_t *mac);
/* the next segment/bridge pair above the given one in the cache: 0, or -1 when none */
int lec_getnextRDentry(uint32_t *segment, uint32_t *bridge);

#ifdef __cplusplus
}
#endif
#endif
