/*
 * Bridged PVCs of a LEC: the broadcast-list node, the GET_BRDG_PVC_TBL row
 * and the module functions that bind, send on, receive from and tear down
 * the PVCs. Records shared with the tools; functions under the adapter lock
 * unless they say otherwise.
 */
#ifndef LEC_PVC_H
#define LEC_PVC_H

#include "dai_proto.h"
#include "lec_rec.h"

#define BRDG_BCAST_MAX 16

/* node of a LEC's bcast_pvc_list */
typedef struct brdg_bcast_node {
    uint16_t vci;
    uint8_t vc_type;
    uint8_t pad3;
    KPTR(struct brdg_bcast_node) next;
} brdg_bcast_node_t;
LANMUX_ASSERT(sizeof(brdg_bcast_node_t) == 8, "brdg_bcast_node_t size");

/* GET_BRDG_PVC_TBL row */
typedef struct brdg_pvc_tbl {
    uint8_t mac[6];
    uint16_t vci;
    uint32_t tx_pkts;
    uint32_t rx_pkts;
    uint32_t pcr;
    uint8_t llc;
    uint8_t bcast;
    uint8_t pad22[2];
} brdg_pvc_tbl_t;
LANMUX_ASSERT(sizeof(brdg_pvc_tbl_t) == 24, "brdg_pvc_tbl_t size");
LANMUX_ASSERT(offsetof(brdg_pvc_tbl_t, tx_pkts) == 8, "brdg_pvc_tbl_t.tx_pkts");
LANMUX_ASSERT(offsetof(brdg_pvc_tbl_t, pcr) == 16, "brdg_pvc_tbl_t.pcr");
LANMUX_ASSERT(offsetof(brdg_pvc_tbl_t, llc) == 20, "brdg_pvc_tbl_t.llc");

/* data of BRDG_PVCADD, BRDG_DFLT_PVCADD and BRDG_PVCDEL: brdg_pvc_t, with the other request records */

#ifdef ATM_KERNEL
#include "lec.h"
/* a PVC's LE_ARP and VCC entries bound to each other */
void bind_mac_pvc_entry(int adapter, int lec, lec_mac_t *e, atm_vcc_t *v, int vc_type, uint32_t pcr);
/* appends a broadcast node; 0, or -1 when 16 are held or no memory */
int brdg_bcast_add(int adapter, int lec, uint32_t vci, int vc_type);
void brdg_bcast_del(int adapter, int lec, uint32_t vci);
/* a unicast frame of a PVC-only LEC without an entry: on the default PVC (releases the lock, 1),
 * or -1 with the lock kept when there is none */
int brdg_dflt_pvc_tx(int adapter, int lec, mblk_t *mp);
/* start of a chunked LE_ARP table read of rows of `row` bytes: the table with the adapter lock
 * taken and the first slot, or null with the status (105, or `missing` without a table) */
lec_mac_t *lec_tbl_begin(req_param_t *req, int adapter, size_t row, int missing, uint32_t *slot, int *status);
/* BRDG_PVCADD, BRDG_DFLT_PVCADD, BRDG_PVCDEL: DAI_PASSED_DOWN when the request went down to
 * the adapter (answered by it), else the status */
int brdg_pvcadd(req_param_t *req);
int brdg_dflt_pvcadd(req_param_t *req);
int brdg_pvcdel(req_param_t *req);
/* GET_BRDG_PVC_TBL_NROWS and GET_BRDG_PVC_TBL */
int brdg_pvc_info(req_param_t *req, int adapter, int lec);
#endif

#endif
