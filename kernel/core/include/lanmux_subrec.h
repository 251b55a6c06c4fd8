/*
 * Sub-records of lanmux_softc_t owned by the protocol subsystems (LEC, LES/BUS,
 * LECS, Classical IP, MPOA). Sized exactly; only the fields the module core
 * uses so far are named, the rest is kept as bytes until those subsystems land.
 */
#ifndef LANMUX_SUBREC_H
#define LANMUX_SUBREC_H

#include <stddef.h>
#include <stdint.h>

/* ---- LAN Emulation client ---- */
typedef struct lec {
    uint32_t state;
    uint8_t rsvd0[161 - 4];
    uint8_t mac_addr[6]; /* bit-reversed while lan_type is 2 */
    uint8_t rsvd1[4920 - 167];
} lec_t;
LANMUX_ASSERT(sizeof(lec_t) == 4920, "lec_t size");
LANMUX_ASSERT(offsetof(lec_t, mac_addr) == 161, "lec_t.mac_addr");

/* ---- LES and BUS: kernel/lane/include/les_rec.h ---- */
#include "../../lane/include/les_rec.h"

/* ---- LECS ---- */
#define LECS_ELAN_ENTRIES 2048

/* ELAN-table entry: a client (ESI and selector) pinned to one LES instance */
typedef struct lecs_elan {
    uint8_t esi[6];
    uint8_t sel;
    uint8_t elan; /* LES instance 0-15 */
    uint8_t kind; /* 0 free, 1 permanent, 2 temporary */
} lecs_elan_t;
LANMUX_ASSERT(sizeof(lecs_elan_t) == 9, "lecs_elan_t size");

typedef struct lecs {
    uint8_t atm_addr[20]; /* byte 0 cleared when disabled */
    uint8_t lan_type;     /* default: 1 802.3, 2 802.5 */
    uint8_t mfs_8023;     /* default frame-size codes 1-4 */
    uint8_t mfs_8025;
    uint8_t rsvd23;
    uint32_t link_up;
    KPTR(lecs_elan_t) elan_tbl; /* LECS_ELAN_ENTRIES entries; 0 before the first enable */
    uint32_t elan_probe;        /* probe limit, starts at 2 */
    uint32_t elan_count;        /* entries in use */
    uint32_t state;             /* LECS_ST_* */
    uint32_t registered;        /* the switch accepted atm_addr */
    uint32_t cfg_accepted;
    uint32_t cfg_refused;
    uint32_t cfg_noles;
    uint32_t conn_accepted;
    uint32_t conn_open;
} lecs_t;
LANMUX_ASSERT(sizeof(lecs_t) == 68, "lecs_t size");
LANMUX_ASSERT(offsetof(lecs_t, lan_type) == 20, "lecs_t.lan_type");
LANMUX_ASSERT(offsetof(lecs_t, mfs_8025) == 22, "lecs_t.mfs_8025");
LANMUX_ASSERT(offsetof(lecs_t, link_up) == 24, "lecs_t.link_up");
LANMUX_ASSERT(offsetof(lecs_t, elan_tbl) == 28, "lecs_t.elan_tbl");
LANMUX_ASSERT(offsetof(lecs_t, elan_probe) == 32, "lecs_t.elan_probe");
LANMUX_ASSERT(offsetof(lecs_t, elan_count) == 36, "lecs_t.elan_count");
LANMUX_ASSERT(offsetof(lecs_t, state) == 40, "lecs_t.state");
LANMUX_ASSERT(offsetof(lecs_t, registered) == 44, "lecs_t.registered");
LANMUX_ASSERT(offsetof(lecs_t, cfg_accepted) == 48, "lecs_t.cfg_accepted");
LANMUX_ASSERT(offsetof(lecs_t, cfg_refused) == 52, "lecs_t.cfg_refused");
LANMUX_ASSERT(offsetof(lecs_t, cfg_noles) == 56, "lecs_t.cfg_noles");
LANMUX_ASSERT(offsetof(lecs_t, conn_accepted) == 60, "lecs_t.conn_accepted");
LANMUX_ASSERT(offsetof(lecs_t, conn_open) == 64, "lecs_t.conn_open");

/* ---- Classical IP ---- */
/* Interface states */
#define CLIP_ST_IDLE          0
#define CLIP_ST_INIT          1
#define CLIP_ST_TERMINATE     3
#define CLIP_ST_ARP_SERVER_UP 4
#define CLIP_ST_READY         5

typedef struct clip {
    uint32_t state;
    uint32_t net_up;
    uint32_t app_up;
    KPTR(struct clip_atm) ip_atm_tbl; /* 1031 entries or 0 */
    uint32_t ip_atm_bkt;
    KPTR(struct ipmac) ip_mac_tbl; /* 1031 entries or 0 */
    uint32_t ip_mac_bkt;
    uint32_t age_tid;
    uint32_t age_on;
    uint32_t inarp_tid;
    uint32_t inarp_on;
    uint32_t srv_tid;
    uint32_t srv_on;
    uint8_t atm_addr[20];
    uint8_t rsvd[8];
    uint32_t frmsz_code;
    uint32_t arp_timeout; /* minutes */
    uint16_t srv_role;    /* 1 ATMARP server */
    uint16_t srv_vci;
    uint32_t srv_ip; /* IPv4 numbers in host order */
    uint32_t srv_mask;
    uint32_t own_ip;
    uint8_t srv_atm_addr[20];
    uint32_t pvc_cnt;
    uint32_t pvc_only;
} clip_t;
LANMUX_ASSERT(sizeof(clip_t) == 132, "clip_t size");
LANMUX_ASSERT(offsetof(clip_t, net_up) == 4, "clip_t.net_up");
LANMUX_ASSERT(offsetof(clip_t, app_up) == 8, "clip_t.app_up");
LANMUX_ASSERT(offsetof(clip_t, ip_atm_tbl) == 12, "clip_t.ip_atm_tbl");
LANMUX_ASSERT(offsetof(clip_t, ip_atm_bkt) == 16, "clip_t.ip_atm_bkt");
LANMUX_ASSERT(offsetof(clip_t, ip_mac_tbl) == 20, "clip_t.ip_mac_tbl");
LANMUX_ASSERT(offsetof(clip_t, ip_mac_bkt) == 24, "clip_t.ip_mac_bkt");
LANMUX_ASSERT(offsetof(clip_t, age_tid) == 28, "clip_t.age_tid");
LANMUX_ASSERT(offsetof(clip_t, age_on) == 32, "clip_t.age_on");
LANMUX_ASSERT(offsetof(clip_t, inarp_tid) == 36, "clip_t.inarp_tid");
LANMUX_ASSERT(offsetof(clip_t, inarp_on) == 40, "clip_t.inarp_on");
LANMUX_ASSERT(offsetof(clip_t, srv_tid) == 44, "clip_t.srv_tid");
LANMUX_ASSERT(offsetof(clip_t, srv_on) == 48, "clip_t.srv_on");
LANMUX_ASSERT(offsetof(clip_t, atm_addr) == 52, "clip_t.atm_addr");
LANMUX_ASSERT(offsetof(clip_t, frmsz_code) == 80, "clip_t.frmsz_code");
LANMUX_ASSERT(offsetof(clip_t, arp_timeout) == 84, "clip_t.arp_timeout");
LANMUX_ASSERT(offsetof(clip_t, srv_role) == 88, "clip_t.srv_role");
LANMUX_ASSERT(offsetof(clip_t, srv_vci) == 90, "clip_t.srv_vci");
LANMUX_ASSERT(offsetof(clip_t, srv_ip) == 92, "clip_t.srv_ip");
LANMUX_ASSERT(offsetof(clip_t, srv_mask) == 96, "clip_t.srv_mask");
LANMUX_ASSERT(offsetof(clip_t, own_ip) == 100, "clip_t.own_ip");
LANMUX_ASSERT(offsetof(clip_t, srv_atm_addr) == 104, "clip_t.srv_atm_addr");
LANMUX_ASSERT(offsetof(clip_t, pvc_cnt) == 124, "clip_t.pvc_cnt");
LANMUX_ASSERT(offsetof(clip_t, pvc_only) == 128, "clip_t.pvc_only");

/* ---- MPOA client ---- */
typedef struct mpc {
    uint8_t bytes[9640];
} mpc_t;
LANMUX_ASSERT(sizeof(mpc_t) == 9640, "mpc_t size");

#endif
