/*
 * The LAN Emulation Server and BUS inside the module: instance requests and
 * link hooks, calls, control frames and BUS forwarding, registration
 * database. All instance state is guarded by the adapter lock; the lock
 * notes below say who holds it.
 */
#ifndef LES_H
#define LES_H

#include "lane_calls.h"
#include "lanmux_data.h"
#include "les_rec.h"

/* request results (DAI status) */
#define LES_OK              0
#define LES_ALREADY_ENABLED 129
#define LES_NOT_ENABLED     130
#define LES_PARAM_ERROR     131
#define LES_INVALID_UNIT    132
#define LES_NO_MEMORY       133
#define LES_NO_LD_TABLE     121

#define LES_RESULT_NONE  0xFFFF /* the database's own failure: no answer */
#define LES_REUSE_TENTHS 40     /* a dead entry is reused after more than this */

/* ---- instance (les_main.cpp); request handlers take the lock themselves ---- */
int les_enable(int adapter, int inst, int lan_type, int frame_size, const char *name, int name_strict, int size_strict);
int les_disable(int adapter, int inst);
int les_topology(int adapter, int inst, int topology_change);
int les_restart(int adapter, int inst);
/* les_net_up, les_net_down, les_uni_app_conn, les_uni_app_disconn: lanmux_dai.h (lock held) */
uint8_t les_llipid_to_vctype(int pid);
uint16_t les_vctype_to_llipid(int vctype);
/* tenths of a second since boot */
uint32_t les_now(void);
/* the instance's record, or null for an instance above 15 */
les_t *les_of(int adapter, int inst);
/* traces a frame of the instance by its op-code (lock held) */
void les_trace(const les_t *l, mblk_t *mp, int received);

/* ---- calls (les_calls.cpp), lock held ---- */
void les_ctrl_req(int adapter, int inst, const uint8_t *addr, int client);
void les_multi_req(int adapter, int inst, const uint8_t *addr, int client);
void les_join_timer(void *arg);
void les_cleanup(int adapter, int inst, int vctype);
void les_lecs_restart_esisel(int adapter, int inst, const uint8_t *esisel);

/* ---- control frames and BUS (les_ctrl.cpp): les_aal_pkt_rx, lanmux_data.h ---- */

/* ---- registration database (les_register.cpp), lock held ---- */
int les_reg_init(int adapter, int inst);
void les_reg_reinit(int adapter, int inst);
void les_reg_free(int adapter, int inst);
les_atm_t *les_atm_findhash(int adapter, int inst, const uint8_t *addr);
les_atm_t *les_atm_newhash(int adapter, int inst, const uint8_t *addr);
les_ld_t *les_ld_findhash(int adapter, int inst, const le_lan_dest_t *ld);
les_ld_t *les_ld_newhash(int adapter, int inst, const le_lan_dest_t *ld);
int les_ld_delhash(int adapter, int inst, const le_lan_dest_t *ld);
/* ld null or tag 0: none; tags in host order */
int les_register(int adapter, int inst, const uint8_t *addr, const le_lan_dest_t *ld, int primary, int client);
int les_unregister(int adapter, int inst, const uint8_t *addr, const le_lan_dest_t *ld, int client);
void les_unregister_all(int adapter, int inst, int client);
les_atm_t *les_resolve_ld(int adapter, int inst, const le_lan_dest_t *ld);

/* ---- DAI (les_dai.cpp): dai_les_req (0x12), dai_les_info (0x15), lanmux_dai.h ---- */

#endif
