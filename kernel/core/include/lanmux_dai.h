/*
 * The DAI side of the lanmux module: transport, dispatcher, relay list and
 * board requests, and the driver-message channel to the daemon. Kernel build
 * only. Relay list under dai_buf_lock (taken inside lanmuxstruplock).
 */
#ifndef LANMUX_DAI_H
#define LANMUX_DAI_H

#include "dai_req.h"
#include "drvrmsg.h"
#include "lanmux.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DAI_SIG_NOT_PRESENT  107
#define DAI_INVALIDUNIDAIMSG 154
#define DAI_NO_VC_TBL        175
#define DAI_SIG_MAX_SZIO     (DRV_MAX_READ - (int)sizeof(DRVRMSG))

/* PVC requests: the byte count must cover the two words the module adds */
#define DAI_LEC_PVC_MIN  76
#define DAI_CLIP_PVC_MIN 72

/* a PVC handler's result when it passed the held ioctl to the adapter driver */
#define DAI_PASSED_DOWN (-2)
/* dispatcher; sets resp_status and SzIO; 0 or -1, or 1 when req went down with its ioctl */
int dai_request(req_param_t *req);
/* the request's data, after its header */
inline uint8_t *req_data(req_param_t *req) { return reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE; }
/* a request-table handler returns the status that lands in resp_status */
typedef int (*dai_handler_t)(req_param_t *req);
/* 1 when the request changes state and needs a privileged caller */
int dai_type_is_config(int prim, int type);

/* relay of signalling requests (dai_relay.cpp) */
void sig_dai_indication(req_param_t *req);
void user_dai_indication(int link, req_param_t *req, uint32_t stream_cookie);
void atm_dai_answer(mblk_t *mp, const uint8_t *body, uint32_t len);
/* drops the relay-list node of a held request that is released unanswered */
void dai_relay_forget(mblk_t *held);
void dai_relay_init(void);
/* answers the held signalling request mp of str at once, when str still holds it */
void dai_sig_complete(lanmuxstr *str, mblk_t *mp);

/* board requests (dai_board.cpp) */
void lanmux_aal_dai_request(queue_t *q, mblk_t *mp);
int get_brds_state(req_param_t *req);
int get_boards_macaddr(req_param_t *req);
int get_package_rev(req_param_t *req);
/* the stream whose held board request has this id (caller holds lanmuxstruplock) */
lanmuxstr *lanmux_find_str_brd(uint32_t id);
extern uint32_t save_primary[LANMUX_MAX_ADAPTERS];

/* class 0x01 (dai_vc.cpp) */
int dai_vc_version(req_param_t *req);
int dai_vc_nrows(req_param_t *req);
int dai_vc_tbl(req_param_t *req);
int dai_brd_info(req_param_t *req);

/* the daemon's channel (atm_sig.cpp) */
/* a zeroed driver message of this type with a body of len bytes, or NULL */
mblk_t *drv_msg(uint32_t type, uint32_t len);
uint8_t *drv_body(mblk_t *m);
void sig_indication(int adapter, mblk_t *mp);
void atm_sig_indication(mblk_t *mp, int adapter, uint32_t vci);
void atm_setmtu(int adapter, int link, int mtu);
void atm_linkstatus(const uint8_t *body, uint32_t len);
void atm_nsapreg(mblk_t *mp, const uint8_t *body, uint32_t len);
void atm_ilmi(const uint8_t *body, uint32_t len);
void atm_uni_app_conn(int adapter);
void set_max_vc_1k(int adapter);
/* frames over the daemon's read size that were dropped, per adapter */
extern uint32_t atm_sig_oversize[LANMUX_MAX_ADAPTERS];

/* hooks of the protocols built later (atm_proto_hooks.cpp); adapter lock held
 * where noted */
void mpc_uni_app_conn(int adapter);                         /* lock held */
void lec_uni_app_conn(int adapter, int lec);                /* lock held */
void les_uni_app_conn(int adapter, int les);                /* lock held */
void lecs_uni_app_conn(int adapter);                        /* lock held */
void clip_uni_app_conn(int adapter);                        /* lock held */
void mpc_uni_app_disconn(int adapter);                      /* lock held */
void lec_uni_app_disconn(int adapter, int lec);             /* lock held */
void les_uni_app_disconn(int adapter, int les);             /* lock held */
void lecs_uni_app_disconn(int adapter);                     /* lock held */
void clip_uni_app_disconn(int adapter);                     /* lock held */
void mpc_net_up(int adapter, const uint8_t *addr);          /* lock held */
void les_net_up(int adapter, int les, const uint8_t *addr); /* lock held */
void lecs_net_up(int adapter);                              /* lock held */
void lec_net_up(int adapter, int lec, const uint8_t *addr); /* lock held */
void clip_net_up(int adapter, const uint8_t *addr);         /* lock held */
void les_net_down(int adapter, int les);                    /* lock held */
void lecs_net_down(int adapter);                            /* lock held */
void lec_net_down(int adapter, int lec);                    /* lock held */
void clip_register(void);                                   /* kernel symbols of the Classical IP interface */
void clip_netdown(int adapter);                             /* lock held */
void mpc_net_down(int adapter);                             /* lock held */
void lec_ready(int adapter, int lec);                       /* lock held */
void lec_atmreinit(int adapter);                            /* lock held */
void lecs_nsapreg(mblk_t *mp);                              /* lock held; consumes mp */
void lec_lecs_list_resp(int adapter, const uint8_t *body, uint32_t len); /* lock held */
void lec_mtu_failed(int adapter, int lec);
void lec_onetime_init(void); /* the LEC's module-wide locks, at the module's one-time set-up */
/* call-API messages other than the SAP answers (connection-id mapping) */
void atm_api_indication(int adapter, const uint8_t *body, uint32_t len);
/* DAI handlers of LAN Emulation and Classical IP; status codes */
int dai_lec_req(req_param_t *req);
int dai_les_req(req_param_t *req);
/* LECS: class 0x13 */
int lecs_init(req_param_t *req);
int lecs_fini(req_param_t *req);
int lecs_set_addr(req_param_t *req);
int lecs_del_addr(req_param_t *req);
int lecs_go(req_param_t *req);
int dai_lec_info(req_param_t *req);
int dai_les_info(req_param_t *req);
/* LECS: class 0x16 */
int get_lecs_state(req_param_t *req);
int get_lecs_stats(req_param_t *req);
int get_lecs_tbl_nrows(req_param_t *req);
int get_lecs_tbl(req_param_t *req);
int dai_lec_mib(req_param_t *req);
int dai_learp_mib(req_param_t *req);
int dai_letrap(req_param_t *req);
int dai_clip_init(req_param_t *req);
int dai_clip_req(req_param_t *req);
int dai_clip_info(req_param_t *req);

#ifdef __cplusplus
}
#endif
#endif
