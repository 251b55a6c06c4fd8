/*
 * What the test peers that play LAN Emulation parties share (lane_peer,
 * mps_peer): their logs, the LANE BLLI, call answers and releases, and their
 * VCC-table entries. Host scheduler thread only; VCC entries are changed
 * under the adapter lock.
 */
#ifndef PEER_LANE_H
#define PEER_LANE_H

#include "kddi.h"
#include "peer_log.h"
#include "sigapi_msg.h"

/* the record of an indication (connect indications with their PID, SDU and calling party) */
void peer_log_event(lp_event_t *e, const ApiMsg &m, uint32_t client, uint32_t ref, uint32_t vci, uint32_t cause,
                    uint32_t endpt);
/* the first LP_FRAME_BYTES of a frame, its whole length */
void peer_log_frame(lp_frame_t *f, int adapter, uint32_t vci, const mblk_t *mp);
void peer_lane_blli(ApiBlli *b, uint32_t pid);
/* a release of the call (cause, location user) as owner */
void peer_release(int adapter, uint32_t ref, uint32_t conn, uint32_t cause, int owner);
/* the connect response to an indication: its AAL, BLLI and endpoint */
void peer_accept(int adapter, const ApiMsg &ind, uint32_t ref, int owner);
/* One use of the VCC of vci: the first makes its entry (type, instance, origin,
 * connection id) and opens the channel. 0, or -1 without an entry. */
int peer_vcc_use(int adapter, uint32_t vci, uint8_t type, uint8_t inst, int origin, uint32_t conn);
/* one use less: the last frees the entry and closes the channel */
void peer_vcc_unuse(int adapter, uint32_t vci);

#endif
