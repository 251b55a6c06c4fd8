/*
 * The generic connect request (command 33) that Classical IP and the MPOA
 * client place their calls with. Kernel build only; no state.
 */
#ifndef ATM_CONN_REQ_H
#define ATM_CONN_REQ_H

#include "atm_sigapi.h"

/* a generic connect request (command 33) with a class X bearer, LLC BLLI and the QoS classes
 * shared by Classical IP and MPOA; NULL without a buffer */
typedef struct atm_conn_req_parms {
    uint32_t su_id;
    const uint8_t *called;
    const uint8_t *calling;
    uint16_t sdu; /* forward and backward maximum CPCS-SDU */
    uint32_t pcr; /* forward and backward peak cell rate CLP=0+1 */
    uint8_t mode; /* ApiAal mode; 0 leaves it absent */
} atm_conn_req_parms_t;
mblk_t *atm_conn_req_build(int adapter, const atm_conn_req_parms_t *p);

#endif
