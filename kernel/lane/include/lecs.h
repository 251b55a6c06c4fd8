/*
 * The LAN Emulation Configuration Server: its request and reply records
 * (shared with the tools), states and codes, and, in the kernel build, its
 * entry points. The LECS block itself (lecs_t, lecs_elan_t) is part of
 * lanmux_softc_t. All LECS state is guarded by the adapter lock.
 */
#ifndef LECS_H
#define LECS_H

#include <stddef.h>
#include <stdint.h>

#include "lanmux_rec.h"

/* states (le_lecsstate) */
#define LECS_ST_DISABLED    0
#define LECS_ST_ENABLED     1
#define LECS_ST_LINK_DOWN   2
#define LECS_ST_REGISTERING 3
#define LECS_ST_OPERATIONAL 4

/* ELAN-table entry kinds */
#define LECS_ELAN_FREE      0
#define LECS_ELAN_PERMANENT 1
#define LECS_ELAN_TEMPORARY 2

#define LECS_ELANS 16 /* LES instances an entry can name */

/* VC type of a configure-direct call, also the LECS's NSAPREG call identifier */
#define LECS_VC_CONFIG_DIRECT 49

/* DAI status codes of the LECS */
#define LECS_TBL_INVALID     122
#define LECS_ALREADY_ENABLED 135
#define LECS_NOT_ENABLED     136
#define LECS_PARAM_ERROR     137
#define LECS_MEM_ERROR       139
#define LECS_TABLE_FULL      140
#define LECS_NO_ENTRY        141

/* NSAPREG actions and the daemon's results */
#define LECS_NSAP_REGISTER   0
#define LECS_NSAP_DEREGISTER 0x20
#define LECS_REG_OK          17
#define LECS_REG_REFUSED     18
#define LECS_REG_BAD_ADDR    19
#define LECS_REG_DUPLICATE   20
#define LECS_DEREG_OK        65
#define LECS_DEREG_UNKNOWN   66
#define LECS_DEREG_REFUSED   67

/* data of LECS_ENABLE, LECS_SET_ADDR and LECS_DEL_ADDR, after the header */
typedef struct lecs_req {
    uint8_t atm_addr[20];
    int32_t lan_type;
    int32_t mfs_8023;
    int32_t mfs_8025;
    uint8_t esisel[7]; /* ESI 6, selector 1 */
    uint8_t rsvd39;
    uint32_t elan;
} lecs_req_t;
LANMUX_ASSERT(sizeof(lecs_req_t) == 44, "lecs_req_t size");
LANMUX_ASSERT(offsetof(lecs_req_t, lan_type) == 20, "lecs_req_t.lan_type");
LANMUX_ASSERT(offsetof(lecs_req_t, mfs_8023) == 24, "lecs_req_t.mfs_8023");
LANMUX_ASSERT(offsetof(lecs_req_t, mfs_8025) == 28, "lecs_req_t.mfs_8025");
LANMUX_ASSERT(offsetof(lecs_req_t, esisel) == 32, "lecs_req_t.esisel");
LANMUX_ASSERT(offsetof(lecs_req_t, elan) == 40, "lecs_req_t.elan");
#define LECS_REQ_SIZE (16 + (int)sizeof(lecs_req_t))

/* GET_LECS_STATE reply */
typedef struct lecs_state {
    uint32_t state;
    uint32_t link_up;
} lecs_state_t;
LANMUX_ASSERT(sizeof(lecs_state_t) == 8, "lecs_state_t size");

/* GET_LECS_STATS reply */
typedef struct lecs_stats {
    uint8_t atm_addr[20];
    uint8_t lan_type;
    uint8_t mfs_8023;
    uint8_t mfs_8025;
    uint8_t rsvd23;
    uint32_t registered;
    uint32_t cfg_accepted;
    uint32_t cfg_refused;
    uint32_t cfg_noles;
    uint32_t conn_accepted;
    uint32_t conn_open;
} lecs_stats_t;
LANMUX_ASSERT(sizeof(lecs_stats_t) == 48, "lecs_stats_t size");
LANMUX_ASSERT(offsetof(lecs_stats_t, registered) == 24, "lecs_stats_t.registered");
LANMUX_ASSERT(offsetof(lecs_stats_t, conn_open) == 44, "lecs_stats_t.conn_open");

#define LECS_STATE_SIZE 24
#define LECS_STATS_SIZE 64

#ifdef ATM_KERNEL
#include "dai_req.h"
#include "kddi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ELAN table (lecs_elan.cpp); lock held */
int lecs_elan_init(int adapter);
void lecs_elan_free(int adapter);
uint32_t lecs_elan_home(const uint8_t *esisel);
lecs_elan_t *lecs_elan_find(int adapter, const uint8_t *esisel);
lecs_elan_t *lecs_elan_new(int adapter, const uint8_t *esisel);
void lecs_elan_del(int adapter, lecs_elan_t *e);
void lecs_elan_drop_temporary(int adapter);

/* DAI class 0x13 (lecs_mgmt.cpp) and 0x16 (lecs_dai.cpp); status codes */
int lecs_init(req_param_t *req);
int lecs_fini(req_param_t *req);
int lecs_set_addr(req_param_t *req);
int lecs_del_addr(req_param_t *req);
int lecs_go(req_param_t *req);
int get_lecs_state(req_param_t *req);
int get_lecs_stats(req_param_t *req);
int get_lecs_tbl_nrows(req_param_t *req);
int get_lecs_tbl(req_param_t *req);

/* events from the module core; lock held */
void lecs_net_up(int adapter);
void lecs_net_down(int adapter);
void lecs_uni_app_conn(int adapter);
void lecs_uni_app_disconn(int adapter);
void lecs_nsapreg(mblk_t *mp); /* an NSAPREG answer (driver message); consumes mp */

/* configure frames on a configure-direct VC (lecs_conn.cpp); lock held, and held again on return */
void lecs_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci);

#ifdef __cplusplus
}
#endif
/* the calls (lecs_conn_ind, lecs_release_ind) and the services for the LES
 * instances (lecs_les_set_addr, lecs_les_del_addr) are in lane_calls.h */
#include "lane_calls.h"
#endif /* ATM_KERNEL */

#endif
