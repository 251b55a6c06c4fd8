/*
 * The MAC address of a bridged PVC: users and the PVC files give it in
 * canonical bit order; a LEC emulating a token ring keys its entries in
 * 802.5 order. No state.
 */
#ifndef ATM_PVC_MAC_H
#define ATM_PVC_MAC_H

#include <stdint.h>

#include "dai_api.h"

/* 1 when LEC unit of the adapter runs as 802.5, else 0 (also when it cannot be asked). */
int lec_is_token_ring(dai_hdl_t *h, int adapter, int unit);

/* Reverses the bit order within each of the six bytes: canonical <-> 802.5, both ways. */
void mac_bit_swap(uint8_t mac[6]);

/* A MAC as the user wrote it into the form LEC unit's table keys it by. */
void pvc_mac_for_lec(dai_hdl_t *h, int adapter, int unit, uint8_t mac[6]);

#endif
