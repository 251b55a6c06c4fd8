/*
 * Dispatch of LANE call indications from the call-API bridge to the LEC, the
 * LES/BUS and the LECS, and the entry points each of them provides. Every
 * target below is entered with the adapter lock held and returns with it held
 * (it drops the lock around sends to the daemon) and consumes the message:
 * it answers it in place or frees it.
 */
#ifndef LANE_CALLS_H
#define LANE_CALLS_H

#include "atm_sigapi.h"
#include "lane_ctl.h"

/* upper user of every LANE call */
#define LANE_OWNER ATM_USER_LANE

/* the six handlers of lane_uni_indication; take the adapter lock themselves */
void lane_con_ind(mblk_t *mp);
void lane_con_cfm(mblk_t *mp);
void lane_addack_ind(mblk_t *mp);
void lane_addpty_ind(mblk_t *mp);
void lane_rel_ind(mblk_t *mp);
void lane_drppty_ind(mblk_t *mp);

/* Releases the call of an indication (connect, confirm, add party) with
 * cause, carrying its connection identifier and endpoint reference. Lock not held. */
void lane_release(mblk_t *mp, uint8_t cause);

/* ---- LEC ---- */
int lec_conn_ind(mblk_t *mp);   /* 0 accepted, -1 refused */
int lec_addpty_ind(mblk_t *mp); /* 0 accepted, -1 refused */
void lec_conn_cfm(mblk_t *mp);
void lec_release_ind(mblk_t *mp);
void lec_drppty_ind(mblk_t *mp);
/* the LEC (0-15) whose own ATM address is addr, or -1 */
int lane_lec_of_addr(int adapter, const uint8_t *addr);

/* ---- LECS ---- */
int lecs_conn_ind(mblk_t *mp);
void lecs_release_ind(mblk_t *mp);
/* 1 when addr is the adapter's LECS address */
int lane_is_lecs_addr(int adapter, const uint8_t *addr);
/* the LES's admission check of a client (ESI and selector, 7 bytes): 0 accept, -1 refuse */
int lecs_les_set_addr(int adapter, int elan, const uint8_t *esisel);
void lecs_les_del_addr(int adapter, const uint8_t *esisel);

/* ---- LES/BUS ---- */
int les_conn_ind(mblk_t *mp);
void les_conn_cfm(mblk_t *mp);
void les_addack_ind(mblk_t *mp);
void les_release_ind(mblk_t *mp);
void les_drppty_ind(mblk_t *mp);
/* restarts the client of LES instance elan whose address ends in esisel (7 bytes), for the LECS */
void les_lecs_restart_esisel(int adapter, int elan, const uint8_t *esisel);

#endif
