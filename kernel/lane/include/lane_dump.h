/*
 * Console dumps of LANE control and READY frames (module only: the lines go
 * out as notes through cmn_err). Callers hold the adapter lock; the shared
 * text buffer is used.
 */
#ifndef LANE_DUMP_H
#define LANE_DUMP_H

#include <stddef.h>
#include <stdint.h>

/* frame: the control frame's bytes, len of them readable; TLVs are walked
 * only as far as they lie within len. The frame is not changed. */
void le_dump_control_pkt(const uint8_t *frame, size_t len, int received);
void le_dump_ready_pkt(const uint8_t *frame, size_t len, int received);

#endif
