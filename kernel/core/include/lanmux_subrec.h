/*
 * Sub-records of lanmux_softc_t owned by the protocol subsystems (LEC, LES/BUS,
 * LECS, Classical IP, MPOA). Sized exactly; only the fields the module core
 * uses so far are named, the rest is kept as bytes until those subsystems land.
 */
#ifndef LANMUX_SUBREC_H
#define LANMUX_SUBREC_H

#include <stdint.h>

/* ---- LAN Emulation client ---- */
typedef struct lec {
    uint32_t state;
    uint8_t rsvd0[161 - 4];
    uint8_t mac_addr[6]; /* bit-reversed while lan_type is 2 */
    uint8_t rsvd1[4920 - 167];
} lec_t;
LANMUX_ASSERT(sizeof(lec_t) == 4920, "lec_t size");
LANMUX_ASSERT(offsetof(lec_t, mac_addr) == 161, "lec_t.mac_addr");

/* ---- LES and BUS: kernel/lane/include/les_rec.h ---- */
#include "../../lane/include/les_rec.h"

/* ---- LECS ---- */
typedef struct lecs {
    uint8_t bytes[68];
} lecs_t;
LANMUX_ASSERT(sizeof(lecs_t) == 68, "lecs_t size");

/* ---- Classical IP ---- */
typedef struct clip {
    uint8_t bytes[132];
} clip_t;
LANMUX_ASSERT(sizeof(clip_t) == 132, "clip_t size");

/* ---- MPOA client ---- */
typedef struct mpc {
    uint8_t bytes[9640];
} mpc_t;
LANMUX_ASSERT(sizeof(mpc_t) == 9640, "mpc_t size");

#endif
