/*
 * Call-API bridge between the module's protocols and the daemon's call API:
 * connection ids and party slots, VCI checks, dispatch to the owner, and
 * ready-made release and drop-party requests. Tables under the adapter lock.
 */
#ifndef ATM_SIGAPI_H
#define ATM_SIGAPI_H

#include "lanmux_dai.h"
#include "sigapi_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* upper users (owner of a connection id) */
#define ATM_USER_NATIVE 1
#define ATM_USER_CLIP   2
#define ATM_USER_LANE   3
#define ATM_USER_MPOA   4

/* a protocol's command (33-39) to the daemon; consumes mp; caller must not hold the lock */
void atm_sigapi_indication(int adapter, mblk_t *mp, int owner);
/* a call-API message from the daemon (not 32/40); consumes mp */
void atm_sigapi_request(mblk_t *mp);
/* the driver-message reader's entry: copies the body and hands it to atm_sigapi_request */
void atm_api_indication(int adapter, const uint8_t *body, uint32_t len);

/* callers hold the adapter lock; it is dropped around the send */
void atm_release_req(int adapter, uint32_t suId, uint32_t spId, uint8_t cause, uint16_t endpt, int owner);
void atm_dropparty_req(int adapter, uint32_t suId, uint32_t spId, uint8_t cause, uint16_t endpt, int owner);
/* rewrite a received message in place into a release / drop-party request and send it */
void atm_rel_req(mblk_t *mp, const ApiConId *conid, const ApiEndPt *endpt, uint8_t cause, int owner);
void atm_drppty_req(mblk_t *mp, const ApiEndPt *endpt, uint8_t cause, int owner);

int decode_blli(const ApiBlli *blli);
int atmInitAddrIe(const uint8_t *address, ApiPtyAddr *rec, int length);

/* dispatch targets; each consumes the message (the protocols define them) */
void natatm_uni_indication(mblk_t *mp);
void clip_uni_indication(mblk_t *mp);
void lane_uni_indication(mblk_t *mp);
void mpc_uni_indication(mblk_t *mp);

#ifdef __cplusplus
}
#endif
#endif
