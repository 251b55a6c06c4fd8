/*
 * The MPOA client in the module: client record and timer, caches and the
 * MPOA ATM table, control packets, MPS discovery and keep-alives, shortcut
 * data and calls. Kernel build only; all state under the adapter lock.
 */
#ifndef MPC_H
#define MPC_H

#include "atm_sigapi.h"
#include "atm_conn_req.h"
#include "lanmux_data.h"
#include "mpc_oa.h"
#include "mpc_pkt.h"
#include "mpc_rec.h"

/* the LEC's side and the LANE text routines: weak, so hosts linking Classical IP
 * without LAN Emulation still link (the client then has no LEC to serve) */
void lec_mpc_device(int adapter, int lec, const uint8_t *tlv) __attribute__((weak));
extern "C" const char *le_macaddrstring(const uint8_t *mac) __attribute__((weak));
extern "C" const char *le_atmaddrstring(const uint8_t *addr) __attribute__((weak));

#define VCC_MPOA       0x51 /* VC type of every MPOA VCC */
#define MPC_SEL        0x60
#define MPC_IDLE_SETUP 60
#define MPC_IDLE_USED  300
#define MPC_ICE_IDLE   30
#define MPC_KA_START   60
#define MPC_CALL_SDU   1536

/* test switches: 1 ignores keep-alives, 2 keeps received frames from refreshing VCC idle counts */
extern int mpc_tst;
extern int mpc_tst1;

static inline mpc_t *mpc_of(int adapter) { return &lanmux_softc[adapter].mpc; }
static inline int mpc_on(int adapter) { return lanmux_softc[adapter].mpc.mpc_ready != 0; }
/* clock in tenths of a second and in seconds */
uint32_t mpc_tenths(void);
uint32_t mpc_secs(void);

/* client (mpc_init.cpp) */
void mpc_init(int adapter);
void mpc_reinit(int adapter);
int mpc_enable(int adapter, int lec);
void mpc_disable(int adapter, int lec);
void mpc_net_up(int adapter, const uint8_t *addr);
void mpc_net_down(int adapter);
void mpc_lec_up(int adapter, int lec, uint32_t elan_id, const uint8_t *mac, int mtu);
void mpc_lec_down(int adapter, int lec);
void mpc_uni_app_conn(int adapter);
void mpc_uni_app_disconn(int adapter);
void mpc_timer(void *arg);

/* tables (mpc_cache.cpp) */
mpc_atm_t *mpc_atm_find(int adapter, const uint8_t *addr);
mpc_atm_t *mpc_atm_findnew(int adapter, const uint8_t *addr);
mpc_atm_t *mpc_atm_at(int adapter, uint32_t index);
uint32_t mpc_atm_index(int adapter, const mpc_atm_t *a);
void mpc_atm_check_free(mpc_atm_t *a);
mpc_ice_t *mpc_ice_find(int adapter, const uint8_t *ip, const uint8_t *mps_addr);
mpc_ice_t *mpc_ice_new(int adapter, const uint8_t *ip, const uint8_t *mps_addr);
void mpc_ice_remove(int adapter, mpc_ice_t *e); /* unlinks, frees the held packet and the slot */
mpc_ece_t *mpc_ece_find(int adapter, uint32_t cache_id, const uint8_t *mps_addr);
mpc_ece_t *mpc_ece_new(int adapter, uint32_t cache_id, const uint8_t *mps_addr);
mpc_ece_t *mpc_ece_at_tag(int adapter, uint32_t tag);
void mpc_ece_remove(int adapter, mpc_ece_t *e);
int mpc_ice_bind_mps(int adapter, mpc_ice_t *e, const uint8_t *addr);
int mpc_ice_bind_egr(int adapter, mpc_ice_t *e, const uint8_t *addr);
int mpc_ece_bind_mps(int adapter, mpc_ece_t *e, const uint8_t *addr);
int mpc_ece_bind_ing(int adapter, mpc_ece_t *e, const uint8_t *addr);
void mpc_add_vcc(int adapter, atm_vcc_t *v, const uint8_t *addr);
void mpc_remove_vcc(int adapter, atm_vcc_t *v);
/* the first frame on a call we answered: it may now carry ours */
void mpc_vcc_heard(int adapter, atm_vcc_t *v);
atm_vcc_t *mpc_find_vcc(int adapter, const mpc_atm_t *a);
/* every table cleared and the probe limits reset (held packets freed) */
void mpc_tbl_clear(int adapter);

/* control packets (mpc_ctl.cpp) */
void mpc_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc);
/* a control packet (LLC/SNAP included) sent on vcc: idle count 300, transmit count +1 */
void mpc_send_ctl(int adapter, atm_vcc_t *vcc, mblk_t *mp);
mblk_t *mpc_ctl_msg(const uint8_t *pkt, size_t len);
void mpc_res_req(int adapter, mpc_ice_t *e);
void mpc_purge_req_tx(int adapter, const uint8_t *dst, const uint8_t *src, uint8_t prefix, uint32_t vci);
void mpc_display_ctrl_pkt(const uint8_t *pkt, size_t len, int rx);
void mpc_trace_pkt(int adapter, const uint8_t *pkt, size_t len, int rx);
void mpc_ka_start(int adapter, int lec, int mps_idx);

/* MPS discovery and keep-alives (mpc_mps.cpp) */
void mpc_device_discovery(int adapter, int lec, const uint8_t *mac, const uint8_t *tlv, int add);
int mpc_find_mps_entry(int adapter, int lec, const uint8_t *mac);
int mpc_add_mps_entry(int adapter, int lec, const uint8_t *atm_addr, const uint8_t *mac);
void mpc_remove_mps_entry(int adapter, int lec, const uint8_t *mac, int compact);
void mpc_purge_mps(int adapter, const uint8_t *mps_addr);
void mpc_keep_alive(int adapter, const uint8_t *pkt, size_t len, atm_vcc_t *vcc);

/* data (mpc_tx.cpp) */
mblk_t *mpc_change_dll_hdr(int adapter, int link, int loop, mblk_t *mp, int strip, const uint8_t *hdr, int hdr_len);
void mpc_rx_data(int adapter, mblk_t *mp, atm_vcc_t *vcc);

/* calls (mpc_call.cpp) */
void mpc_conn_req(int adapter, mpc_atm_t *a, int sdu);
void mpc_release_vcc(int adapter, atm_vcc_t *v, uint8_t cause);

#endif
