/*
 * Board state of the simulated adapters (statistics, framing, VPI, MAC,
 * redundant link) and the board ioctls that read and change it. Internal to
 * atmsim; host scheduler thread only.
 */
#ifndef ATMSIM_BOARD_H
#define ATMSIM_BOARD_H

#include <stdint.h>

#include "kddi.h"

void brd_init(int count, const uint8_t (*mac)[6], const uint32_t *line_type, const uint32_t *max_vci, int have_switch);
/* answers one board ioctl of adapter idx on its write queue q */
void brd_ioctl(queue_t *q, int idx, mblk_t *mp);
/* frames really carried: ok 0 counts a drop of that VCI */
void brd_tx(int idx, uint32_t vci, uint32_t len, int ok);
void brd_rx(int idx, uint32_t vci, uint32_t len, int ok);
void brd_vc(int idx, int open, int refused);
/* the errno of a scripted refusal of a VC open (16) or close (18) of adapter idx, or 0 */
int brd_vc_refusal(int idx, uint32_t primitive);
/* line watch: down/up transitions and the redundant pair's automatic switching */
void brd_line(int idx, int up);
/* M_IOCACK with status 0, the data count kept; M_IOCNAK with err and no data */
void brd_iocack(queue_t *q, mblk_t *mp);
void brd_iocnak(queue_t *q, mblk_t *mp, int err);

#endif
