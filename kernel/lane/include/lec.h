/*
 * The LAN Emulation client inside the module: instance life, control frames
 * and protocol, LE_ARP cache, receive path, calls and readers. Kernel build
 * only. Every LEC function runs under the adapter lock unless it says it
 * takes the lock itself.
 */
#ifndef LEC_H
#define LEC_H

#include "atm_sigapi.h"
#include "lanmux_data.h"
#include "lec_rec.h"
#include "lane_calls.h"
#include "lane_ctl.h"
#include "lane_dump.h"
#include "lane_text.h"

#define LEC_LANE_USER 3 /* upper user of the call-API bridge */

/* request results (DAI status) of the LEC, its LE_ARP table and its bridged PVCs */
#define LEC_RC_NOT_ENABLED      124
#define LEC_RC_PARAM_ERROR      125
#define LEC_RC_INVALID_UNIT     126
#define LEC_RC_NO_MEMORY        127
#define LEC_RC_BAD_MAC_TABLE    142
#define LEC_RC_NO_MAC_ENTRY     143
#define LEC_RC_MAC_ENTRY_FAILED 144
#define LEC_RC_BAD_MAC          145 /* also: the entry is not the LEC's to change */
#define LEC_RC_NOT_READY_PVC    171
#define LEC_RC_PVC_EXISTS       172
#define LEC_RC_BAD_PVC          173
#define LEC_RC_VC_IS_SVC        174
#define LEC_RC_BAD_VCC_TABLE    175
#define LEC_RC_BAD_VCC_ENTRY    176
#define LEC_RC_NO_VCI           177
#define LEC_RC_VC_ENTRY_FAILED  178
#define LEC_RC_BCAST_PVCS_FULL  179

extern const uint8_t le_wellknown_lecs[20];

/* MIB counters and trap records; each under its own lock */
extern uint32_t lec_mib_stats[LANMUX_MAX_ADAPTERS][LANMUX_LECS][LEC_MIB_COUNTERS];
extern kmutex_t lec_mib_lock;
extern uint32_t lanmux_trap_status[5]; /* one per trap number 1-5: 0 off, 1 on */
extern lec_trap_rec_t lec_conn_succ[LEC_TRAP_RECORDS];
extern lec_trap_rec_t lec_conn_fail[LEC_TRAP_RECORDS];
extern uint32_t lanmux_nsucc_conn, lanmux_nfail_conn;
extern kmutex_t lec_trap_lock;
void lec_mib_count(int adapter, int lec, int counter);
void lec_trap(int adapter, int lec, int fail, uint32_t kind, const uint8_t *addr, uint32_t cause);

/* time in tenths of a second since boot */
uint32_t lec_now(void);
/* data-direct VC type of the LEC's LAN type */
int lec_data_vctype(const lec_t *l);
int lec_msend_vctype(const lec_t *l);
void lec_set_timer(int adapter, int lec, int seconds);
void lec_stop_timer(int adapter, int lec);
uint32_t lec_timer_arg(int adapter, int lec);
/* the LEC of a timer's argument with its adapter's lock held while the timer's
 * flag is still on; null, no lock, for a stale or bad argument */
lec_t *lec_timer_enter(void *arg, uint32_t lec_t::*on, int *adapter, int *lec);

/* instance (lec_init.cpp) */
int lec_init(int adapter, int lec, const lecReqStruct *req);
int lec_disable(int adapter, int lec);
int lec_set_enhanced(int adapter, int lec, uint32_t flag);
void lec_set_tr(int adapter, int lec);
void lec_terminate(int adapter, int lec);
void lec_restart(void *suId);
void lec_cleanup(int adapter, int lec);
void lec_uni_app_conn(int adapter, int lec);
void lec_uni_app_disconn(int adapter, int lec);
void lec_net_up(int adapter, int lec, const uint8_t *addr);
void lec_net_down(int adapter, int lec);
void lec_stop_retry_set(int adapter, int lec);
void le_stop_retry(int adapter, int lec);
void le_start_retry(int adapter, int lec);
void lec_bus_found(int adapter, int lec);
/* the LECS-list request as it goes up the daemon's stream: driver-message header and ILMI body */
typedef struct lecs_list_req_t {
    DRVRMSG hdr; /* length 12, type 7 */
    IlmiLecsReq body;
} lecs_list_req_t;
LANMUX_ASSERT(sizeof(lecs_list_req_t) == 20, "lecs_list_req_t size");
void lec_lecs_list_req(int adapter, int lec);
void lec_lecs_list_resp(int adapter, const uint8_t *body, uint32_t len);
void lec_mpc_device(int adapter, int lec, const uint8_t *tlv);

/* frames (lec_frames.cpp) */
/* attempts of each request and call, the first included */
#define LEC_TRIES_CONFIG        2 /* LE_CONFIGURE request */
#define LEC_TRIES_JOIN          5 /* LE_JOIN request */
#define LEC_TRIES_REGISTER      2 /* LE_REGISTER request of the own MAC address */
#define LEC_TRIES_BUS_ARP       5 /* LE_ARP for the BUS after the join */
#define LEC_TRIES_BUS_RECONNECT 1 /* LE_ARP for the BUS once its forward calls are lost */
#define LEC_TRIES_CALL          2 /* control-direct and multicast-send calls */
#define LEC_TRIES_LECS_CALL     1 /* the call to one address of the LECS list */

/* the control requests that wait under the control timer */
enum lec_ask_t { LEC_ASK_CONFIG, LEC_ASK_JOIN, LEC_ASK_REGISTER, LEC_ASK_BUS_ARP };
/* retries := tries, the control timer armed (the LE_ARP response time for the
 * BUS, else the control time-out), the request sent */
void lec_ask(int adapter, int lec, lec_ask_t what, uint32_t tries);
void lec_config_req(int adapter, int lec);
void lec_join_req(int adapter, int lec);
void lec_register_req(int adapter, int lec, const uint8_t *mac);
void lec_arp_req_req(int adapter, int lec, const uint8_t *target);
void lec_arp_req_ind(int adapter, int lec, const uint8_t *req);
void lec_narp_req(int adapter, int lec, const uint8_t *target, const uint8_t *atm);
void lec_flush_req_req(int adapter, int lec, const lec_atm_t *ae);
void lec_flush_req_ind(int adapter, int lec, const uint8_t *req);
void lec_ready_ind_req(int adapter, int lec, uint32_t vci);
void lec_ready_query_req(int adapter, int lec, uint32_t vci);
int add_tlv(int adapter, int lec, uint32_t type, uint8_t *pos);

/* control protocol (lec_ctl.cpp) */
void lec_control_pkt_rx(int adapter, int lec, uint32_t vci, mblk_t *mp);
void lec_timer(void *suId);

/* LE_ARP cache (lec_arp.cpp) */
int lec_macinit(int adapter);
int lec_atminit(int adapter);
void lec_atmreinit(int adapter);
lec_mac_t *lec_mac_findhash(int adapter, int lec, const uint8_t *key);
lec_mac_t *mac_newhash(int adapter, int lec, const uint8_t *key);
int lec_mac_delhash(int adapter, int lec, const uint8_t *key);
void lec_mac_free(int adapter, lec_mac_t *e);
lec_atm_t *lec_atm_findhash(int adapter, int lec, const uint8_t *addr);
lec_atm_t *lec_atm_newhash(int adapter, int lec, const uint8_t *addr);
int atm_delhash(int adapter, int lec, const uint8_t *addr);
void lec_mac_terminate(int adapter, int lec);
void lec_atm_terminate(int adapter, int lec);
/* the same two operations under their other names */
inline void lec_macrelease(int adapter, int lec) { lec_mac_terminate(adapter, lec); }
inline void lec_atmrelease(int adapter, int lec) { lec_atm_terminate(adapter, lec); }
int lec_getnext_learp(int *adapter, int *lec, uint8_t *key);
void lec_mac_learp_resp(int adapter, int lec, const uint8_t *key, const uint8_t *atm, int remote);
void lec_mac_conn_made(int adapter, int lec, lec_atm_t *ae);
void lec_mac_release_conn(int adapter, int lec, lec_atm_t *ae);
void lec_mac_flush_resp(int adapter, int lec, uint32_t trans_id);
void lec_mac_usg_timer(void *suId);
void lec_mac_age_timer(void *suId);
void lec_mac_to_short_reverify(int adapter, int lec);
void lec_mac_to_long_reverify(int adapter, int lec);
uint32_t lec_atm_index(int adapter, const lec_atm_t *ae);
lec_atm_t *lec_atm_at(int adapter, uint32_t index);

/* receive (lec_rx.cpp) */
void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci);

/* calls (lec_calls.cpp) */
void lec_conn_req(int adapter, const uint8_t *called, uint32_t callid, int service);
void lec_vcc_timer(void *suId);
void lec_vcc_terminate(int adapter, int lec);
uint32_t bps_to_cps(uint32_t bps);
/* frees a VCC entry and closes its VC */
void lec_vcc_close(int adapter, atm_vcc_t *v);
/* Releases one of the LEC's calls; conn 0 (placed, not yet confirmed) finds
 * the bridge's connection by the call identifier. Drops the lock around the send. */
void lec_call_release(int adapter, uint32_t callid, uint32_t conn, uint8_t cause, uint32_t epref);

/* the MPOA client's side (least bodies until it exists) */
void mpc_lec_up(int adapter, int lec, uint32_t elan_id, const uint8_t *mac, int mtu);
void mpc_lec_down(int adapter, int lec);
void mpc_device_discovery(int adapter, int lec, const uint8_t *key, const uint8_t *tlv, int add);
int mpc_enable(int adapter, int lec);
void mpc_disable(int adapter, int lec);
/* the bridged-PVC side */
int broadcast_pkt_tx(int adapter, int lec, mblk_t *mp);
void brdg_pvc_terminate(int adapter, int lec);

#endif
