/*
 * The LEC's control-protocol table: (LEC state, selective multicast, received
 * frame) -> action. Kept as data so that its test can walk it row by row.
 */
#ifndef LEC_CTL_H
#define LEC_CTL_H

#include "lec.h"

enum {
    LEC_EV_CONFIG_RESP,
    LEC_EV_JOIN_RESP,
    LEC_EV_REGISTER_RESP,
    LEC_EV_ARP_REQ,
    LEC_EV_ARP_RESP,
    LEC_EV_NARP_REQ,
    LEC_EV_TOPOLOGY_REQ,
    LEC_EV_READY,
    LEC_EV_FLUSH_REQ,
    LEC_EV_FLUSH_RESP
};

struct rx_frame;
typedef void (*lec_ctl_fn)(int adapter, int lec, const rx_frame &f);

struct lec_ctl_row {
    int state;
    int sel; /* -1 any, 0 without, 1 with selective multicast */
    int event;
    lec_ctl_fn fn;
};

extern const lec_ctl_row lec_ctl_table[];
extern const int lec_ctl_rows;
extern uint32_t lec_ctl_filtered[LANMUX_MAX_ADAPTERS];
/* event of a received frame, -1 for a frame the LEC never handles */
int lec_ctl_event(int req_type, int opcode);
lec_ctl_fn lec_ctl_lookup(int state, int selective, int event);
int lec_config_proc_tlv(int adapter, int lec, uint32_t type, const uint8_t *v, int len);
int lec_join_proc_tlv(int adapter, int lec, uint32_t type, const uint8_t *v, int len);
int lec_arp_proc_tlv(int adapter, int lec, const uint8_t *key, uint32_t type, const uint8_t *v, int len);
void lec_ready_query_ind(int adapter, int lec, uint32_t vci);

#endif
