/*
 * Hooks into the protocols that later work builds (LAN Emulation client,
 * LES/BUS, LECS, Classical IP, MPOA) and their DAI handlers. Empty for now:
 * the handlers answer as for an unserved request. Adapter lock as declared.
 */
#include "lanmux_dai.h"

/* ---- LAN Emulation client: replaced when it lands ---- */
void lec_sig_up(int, int) {}
void lec_sig_down(int, int) {}
void lec_link_up(int, int, const uint8_t *) {}
void lec_link_down(int, int) {}
void lec_ready(int, int) {}
void lec_atm_tbl_clear(int) {}
void lec_lecs_list(int, const uint8_t *, uint32_t) {}
void lec_mtu_failed(int, int) {}
int dai_lec_req(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_lec_info(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_lec_mib(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_learp_mib(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_letrap(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- LES and BUS: replaced when it lands ---- */
void les_sig_up(int, int) {}
void les_sig_down(int, int) {}
void les_link_up(int, int, const uint8_t *) {}
void les_link_down(int, int) {}
int dai_les_req(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_les_info(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- LECS: replaced when it lands ---- */
void lecs_sig_up(int) {}
void lecs_sig_down(int) {}
void lecs_link_up(int, const uint8_t *) {}
void lecs_link_down(int) {}
void lecs_nsapreg_result(int, mblk_t *mp) { freemsg(mp); }
int dai_lecs_req(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_lecs_info(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- Classical IP: replaced when it lands ---- */
void clip_sig_up(int) {}
void clip_sig_down(int) {}
void clip_link_up(int, const uint8_t *) {}
void clip_link_down(int) {}
int dai_clip_init(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_clip_req(req_param_t *) { return INVALID_DAI_TYPE; }
int dai_clip_info(req_param_t *) { return INVALID_DAI_TYPE; }

/* ---- MPOA client: replaced when it lands ---- */
void mpc_sig_up(int) {}
void mpc_sig_down(int) {}
void mpc_link_up(int, const uint8_t *) {}
void mpc_link_down(int) {}
