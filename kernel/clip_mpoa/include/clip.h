/*
 * The Classical IP interface of the module (link 16 of every adapter): its
 * routines across the interface, tables, transmit and receive, ATMARP, calls,
 * PVCs and DAI readers. Kernel build only. Everything of an adapter's
 * interface is guarded by that adapter's lock; each routine says whether its
 * caller holds it.
 */
#ifndef CLIP_H
#define CLIP_H

#include "atm_sigapi.h"
#include "clip_rec.h"
#include "lanmux_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLIP_SDU_MTU      9180
#define CLIP_IDLE_MIN     20 /* minutes an LLC SVC may stay idle */
#define CLIP_SRV_TMO      6  /* ATMARP entry lifetime, minutes, serving */
#define CLIP_CLIENT_TMO   4  /* ... as a client */
#define CLIP_AGE_MS       60000
#define CLIP_INARP_MS     10000
#define CLIP_SRV_FIRST_MS 1000
#define CLIP_SRV_MS       15000
#define CLIP_RETRY_TENTHS 10 /* at most one ATMARP request a second per entry */

extern uint32_t clip_stats[LANMUX_MAX_ADAPTERS][CLIP_NSTATS];
#define CSTAT(a, n) (clip_stats[(a)][(n)])

static inline clip_t *clip_of(int adapter) { return &lanmux_softc[adapter].clip; }
/* tenths of a second since boot */
uint32_t clip_now(void);
/* IPv4 number (host order) as 4 bytes in network order */
void clip_ip_bytes(uint32_t ip, uint8_t *out);

/* interface (clip_if.cpp) */
/* A line about a frame from the wire, limited per adapter (the port) and text. */
void clip_rx_msg(int adapter, const char *text);
int clip_init(int adapter, int config);             /* takes the lock */
int clip_disable(int adapter);                      /* takes the lock */
void clip_terminate(int adapter);                   /* lock held */
void clip_cleanup(int adapter);                     /* lock held */
void clip_net_up(int adapter, const uint8_t *addr); /* lock held */
void clip_netdown(int adapter);                     /* lock held */
void clip_uni_app_conn(int adapter);                /* lock held */
void clip_uni_app_disconn(int adapter);             /* lock held */
void clip_register(void);

/* tables (clip_tbl.cpp); lock held */
clip_atm_t *clip_atm_find(int adapter, const uint8_t *addr);
/* 1 found, 2 created, 0 failed */
int clip_atm_findnew(int adapter, const uint8_t *addr, clip_atm_t **out);
void clip_atm_free(clip_atm_t *a);
uint32_t clip_atm_index(int adapter, const clip_atm_t *a);
ipmac_t *ipmac_find(int adapter, const uint8_t *key);
ipmac_t *ipmac_find_ip(int adapter, uint32_t ip_host);
int ipmac_findnew(int adapter, const uint8_t *key, ipmac_t **out);
void ipmac_free(int adapter, ipmac_t *m);
void clip_key(const uint8_t *ip4, uint8_t *key);
void clip_atm_add_vcc(clip_atm_t *a, atm_vcc_t *v);
void clip_atm_unlink_vcc(clip_atm_t *a, atm_vcc_t *v);
void ipmac_conn_made(int adapter, clip_atm_t *a);
void ipmac_release_conn(int adapter, clip_atm_t *a);
void ipmac_terminate(int adapter);
void ip_atm_terminate(int adapter);
void clipreinit(int adapter);
void clip_svc_vcc_free(int adapter);
void clip_age(int adapter);
void clip_idle_countdown(int adapter);
/* frees the VCC-table entry of a Classical IP SVC and closes it at the driver */
void clip_vcc_drop(int adapter, atm_vcc_t *v);

/* transmit and receive (clip_data.cpp) */
/* sends on a VCC by its encapsulation; the VCC's transmit count and tx_pkts +1 */
void clip_send_on(int adapter, atm_vcc_t *v, mblk_t *mp);

/* ATMARP (clip_arp.cpp); lock held */
void clip_ARP_rx(int adapter, mblk_t *mp, uint32_t vci);
void clip_ARP_req(int adapter, ipmac_t *m);
void clip_ARP_req_req(int adapter, ipmac_t *m);
void clip_InARP_req(int adapter, clip_atm_t *a);
void ipmac_arp_resp(int adapter, const uint8_t *key, const uint8_t *atm_addr);
clip_atm_t *clip_create_server_entries(int adapter, int state);
void clip_conn_server(void *arg);
void clip_InARP_timer(void *arg);
void clip_age_timer(void *arg);
/* unpacks into the fixed form (0) or rejects (-1, with its warning) */
int clip_ARP_unpack(const uint8_t *p, size_t len, atmarp_pkt_t *out);
/* packs the fixed form; the wire length, or 0 when a check fails */
size_t clip_ARP_pack(const atmarp_pkt_t *a, uint8_t *out, size_t room);
void clip_dump(const char *title, const uint8_t *data, int len);

/* calls (clip_call.cpp); lock held, dropped around the send */
void clip_conn_req(int adapter, const uint8_t *addr, uint32_t conn_id);
void clip_release_req(int adapter, uint32_t conn_id, uint32_t daemon_id, uint8_t cause, uint16_t callword);
void clip_traffic(int adapter, const ApiTrfc *t, aal_traffic_t *out);

/* PVCs (clip_pvc.cpp) */
int clip_pvcadd(req_param_t *req);
int clip_pvcdel(req_param_t *req);
int get_ip_pvc_tbl_nrows(req_param_t *req);
int get_ip_pvc_tbl(req_param_t *req);
void clip_pvc_terminate(int adapter, int inst); /* lock held */
void clip_pvc_refused(int adapter, mblk_t *dai);

/* readers (clip_dai.cpp) */
int get_iparp(req_param_t *req);
int get_ip_state(req_param_t *req);
int get_ip_stats(req_param_t *req);
int get_ip_tbl_nrows(req_param_t *req);
int get_ip_tbl(req_param_t *req);

#ifdef __cplusplus
}
#endif
#endif
