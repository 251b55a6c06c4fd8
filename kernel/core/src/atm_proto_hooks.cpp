/*
 * Default entry points of the protocols (LAN Emulation client,
 * LES/BUS, LECS, Classical IP, MPOA) and their DAI handlers. Empty for now:
 * the handlers answer as for an unserved request. Weak: a protocol linked into
 * the host overrides them; hosts without it keep these. Adapter lock as declared.
 */
#include "lanmux_dai.h"

/* ---- LAN Emulation client: replaced when it lands ---- */
__attribute__((weak)) void lec_uni_app_conn(int, int) {}
__attribute__((weak)) void lec_uni_app_disconn(int, int) {}
__attribute__((weak)) void lec_net_up(int, int, const uint8_t *) {}
__attribute__((weak)) void lec_net_down(int, int) {}
__attribute__((weak)) void lec_ready(int, int) {}
__attribute__((weak)) void lec_atmreinit(int) {}
__attribute__((weak)) void lec_lecs_list_resp(int, const uint8_t *, uint32_t) {}
__attribute__((weak)) void lec_mtu_failed(int, int) {}
__attribute__((weak)) void lec_onetime_init(void) {}
__attribute__((weak)) int dai_lec_req(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_lec_info(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_lec_mib(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_learp_mib(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_letrap(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- LES and BUS: replaced when it lands ---- */
__attribute__((weak)) void les_uni_app_conn(int, int) {}
__attribute__((weak)) void les_uni_app_disconn(int, int) {}
__attribute__((weak)) void les_net_up(int, int, const uint8_t *) {}
__attribute__((weak)) void les_net_down(int, int) {}
__attribute__((weak)) int dai_les_req(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_les_info(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- LECS: replaced when it lands ---- */
__attribute__((weak)) void lecs_uni_app_conn(int) {}
__attribute__((weak)) void lecs_uni_app_disconn(int) {}
__attribute__((weak)) void lecs_net_up(int) {}
__attribute__((weak)) void lecs_net_down(int) {}
__attribute__((weak)) void lecs_nsapreg(mblk_t *mp) { freemsg(mp); }
__attribute__((weak)) int lecs_init(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int lecs_fini(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int lecs_set_addr(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int lecs_del_addr(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int lecs_go(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int get_lecs_state(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int get_lecs_stats(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int get_lecs_tbl_nrows(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int get_lecs_tbl(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- Classical IP (kernel/clip_mpoa overrides these) ---- */
__attribute__((weak)) void clip_uni_app_conn(int) {}
__attribute__((weak)) void clip_uni_app_disconn(int) {}
__attribute__((weak)) void clip_net_up(int, const uint8_t *) {}
__attribute__((weak)) void clip_netdown(int) {}
__attribute__((weak)) void clip_register(void) {}
__attribute__((weak)) void clip_pvc_refused(int, mblk_t *) {}
__attribute__((weak)) int dai_clip_init(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_clip_req(req_param_t *) { return INVALID_DAI_TYPE; }
__attribute__((weak)) int dai_clip_info(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- MPOA client: replaced when it lands ---- */
__attribute__((weak)) void mpc_uni_app_conn(int) {}
__attribute__((weak)) void mpc_uni_app_disconn(int) {}
__attribute__((weak)) void mpc_net_up(int, const uint8_t *) {}
__attribute__((weak)) void mpc_net_down(int) {}
