/*
 * The data side of lanmux: DLPI provider, upper write path with the LANE
 * data framing, receive demultiplexer and upward delivery, and the entry
 * points of the protocols that the data paths call. Kernel build only.
 * Lock order as in lanmux.h: adapter lock first, lanmuxstruplock inside it.
 */
#ifndef LANMUX_DATA_H
#define LANMUX_DATA_H

#include "lanmux.h"
#include "lanmux_dlpi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAC_HDR_LEN    14
#define LANE_LECID_LEN 2
#define LANE_LLC_LEN   8
#define LANE_MIN_DATA  46 /* DL_UNITDATA_REQ data is padded to this */
#define LANE_MIN_FRAME 60 /* raw frames, MAC header included */

/* the LANE data header ahead of the MAC header: the sender's LECID in network order (0 on bridged PVCs) */
typedef struct le_data_hdr_t {
    uint8_t lecid[LANE_LECID_LEN];
} le_data_hdr_t;
LANMUX_ASSERT(sizeof(le_data_hdr_t) == LANE_LECID_LEN, "le_data_hdr_t size");

/* rx_cnt slots */
enum { RXC_ALL, RXC_NOVCC, RXC_NODAEMON, RXC_SIG, RXC_CLIP, RXC_LEC, RXC_LES, RXC_LECS, RXC_MPOA, RXC_BADTYPE };

/* tx_mode bits */
#define TXM_LLC  1
#define TXM_COPY 2

/* stream selectors of the upward delivery */
typedef lanmuxstr *(*lanmux_accept_t)(lanmuxstr *from, uint32_t type, int ppa, const uint8_t *mac_hdr);

/* DLPI provider (lanmux_dlpi.cpp) */
void lanmux_dlokack(queue_t *q, mblk_t *mp, uint32_t primitive);
void lanmux_dlerrorack(queue_t *q, mblk_t *mp, uint32_t primitive, uint32_t dl_errno, uint32_t unix_errno);
void lanmux_dlbindack(queue_t *q, mblk_t *mp, uint32_t sap, const uint8_t *addr, uint32_t length, uint32_t max_conind,
                      uint32_t xidtest);
void lanmux_dluderrorind(queue_t *q, mblk_t *mp, const uint8_t *addr, uint32_t length, uint32_t dl_errno,
                         uint32_t unix_errno);
mblk_t *lanmux_exchange(queue_t *q, mblk_t *mp, size_t size, int type, uint32_t primitive);
void lanmux_error(queue_t *q, mblk_t *mp, int err);
/* MAC of a link: the adapter's macaddr with the link added to its last byte */
void lanmux_link_mac(int adapter, int link, uint8_t *mac);

/* upper write path (lanmux_wput.cpp) */
/* M_PROTO and M_PCPROTO of the upper write put */
void lanmux_wproto(queue_t *q, mblk_t *mp);
void lanmux_udreq(queue_t *q, mblk_t *mp);
void lanmux_rawreq(queue_t *q, mblk_t *mp);
void aal_tx_ledata_pkt(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid, int flag);
void lanmux_sndpkt_ud(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid);
void lanmux_sndpkt_raw(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid);
/* counting, loop-back copy and the hand-off to the driver; skip = bytes before the MAC header
 * (before the LECID on a token-ring LEC) */
void lanmux_sndpkt_out(int adapter, int lec, mblk_t *mp, uint32_t vci, int skip);
/* frames dropped because their stream was not attached */
extern uint32_t lanmux_unattached_drops;

/* token-ring LECs (lanmux_tr.cpp); mp starts at the LECID */
void mac_send_up_tr(int adapter, int link, mblk_t *mp, lanmux_accept_t accept);

/* receive (lanmux_rx.cpp) */
void aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci);
void mac_rx_pkt(int adapter, int lec, mblk_t *mp);
void mac_send_up(int adapter, int link, mblk_t *mp, lanmux_accept_t accept);
/* the frame up the streams accept selects: hdr = its canonical 14-byte MAC header, strip = bytes
 * before the data, rawskip = bytes a raw stream does not get */
void lanmux_send_up(int adapter, int link, mblk_t *mp, lanmux_accept_t accept, const uint8_t *hdr, int strip,
                    int rawskip);
lanmuxstr *lanmux_accept(lanmuxstr *from, uint32_t type, int ppa, const uint8_t *mac_hdr);
lanmuxstr *lanmux_accept_l(lanmuxstr *from, uint32_t type, int ppa, const uint8_t *mac_hdr);
mblk_t *lanmux_setudind(mblk_t *data, uint32_t type, int ppa, const uint8_t *dst, const uint8_t *src);

/* link 16, Classical IP framing (lanmux_ip.cpp) */
/* the local ARP answer to put up the stream, or NULL; consumes mp */
mblk_t *lanmux_arp(mblk_t *mp);
/* mp: a DL_UNITDATA_REQ with the packet chained, or a raw frame with its 14-byte header; consumed */
void aal_tx_ipdata_pkt(int adapter, mblk_t *mp, uint32_t vci); /* LLC/SNAP */
void aal_tx_ipraw_pkt(int adapter, mblk_t *mp, uint32_t vci);  /* no encapsulation */
/* an IP packet up link 16's streams; source = the sender's 6-byte pseudo hardware address */
void ip_rx_pkt(int adapter, mblk_t *mp, const uint8_t *source);

/* driver-message side: a frame of VCI 5 or 16 for the daemon */
void atm_sig_indication(mblk_t *mp, int adapter, uint32_t vci);

/* protocol entry points (lanmux_proto_hooks.cpp); the receivers are entered
 * with the adapter lock held and release it */
int maclkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst);
int iplkp(int adapter, const uint8_t *dst, mblk_t *mp);
int mpoalkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst, const uint8_t *iphdr);
void lanmux_tr_tx(int adapter, int lec, mblk_t *mp);
void lanmux_tr_rx(int adapter, int lec, mblk_t *mp);
void lanmux_sndpkt_tr(int adapter, int lec, mblk_t *mp, uint32_t vci, uint16_t lecid);
void aal_tx_brdg_pvc_pkt(int adapter, int lec, mblk_t *mp, uint32_t vci, int vc_type);
void lanmux_bit_swap(uint8_t *buf, int n);
void lec_attach_user(int adapter, int lec);
int le_add_multi_mac(int adapter, int lec, const uint8_t *addr);
void le_del_multi_mac(int adapter, int lec, const uint8_t *addr);
void lec_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci);
void les_aal_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc);
void lecs_aal_pkt_rx(int adapter, mblk_t *mp, uint32_t vci); /* returns with the lock held */
void clip_pkt_rx(int adapter, mblk_t *mp, uint32_t vci, atm_vcc_t *vcc);
void mpc_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc);
void brdg_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc);
/* a bridged PVC frame's LLC/SNAP checked and stripped, its length checked: 0 deliver, -1 drop */
int brdg_pvc_strip(int adapter, int lec, mblk_t *mp, int vc_type, uint32_t vci);
/* a frame on a bridged PVC, counted on its VCC entry; releases the adapter lock; 1 */
int brdg_pvc_send(int adapter, int lec, mblk_t *mp, atm_vcc_t *v);
void clip_pvc_pkt_rx(int adapter, mblk_t *mp, atm_vcc_t *vcc);
/* frames each receiver stand-in dropped, per adapter and VCC owner nibble (0x1-0x5, 8 PVCs) */
extern uint32_t lanmux_hook_drops[LANMUX_MAX_ADAPTERS][16];

#ifdef __cplusplus
}
#endif
#endif
