/*
 * The lanmux module core inside the kernel host: globals, entry points and
 * the services the other parts of the module call. Kernel build only.
 * Lock order: an adapter's lanmux_softc_t.lock first, lanmuxstruplock inside it.
 */
#ifndef LANMUX_H
#define LANMUX_H

#ifndef ATM_KERNEL
#error "lanmux.h is for the kernel build; tools include lanmux_rec.h"
#endif

#include "kddi.h"
#include "lanmux_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lanmux_driver: device info, instance, read queue of the registered daemon */
struct lanmux_driver_t {
    dev_info_t *dip;
    int instance;
    queue_t *sig_rq;
};
extern struct lanmux_driver_t lanmux_driver;
extern lanmuxstr *lanmux_strup;
extern krwlock_t lanmuxstruplock;
extern kmutex_t lanmux_mutex;
extern lanmux_softc_t lanmux_softc[LANMUX_MAX_ADAPTERS];
extern const char *driver_release;
extern int mpoa_test;
extern int lanmux_tr;
extern int lanmux_tr_arp_swap;

/* linkage and DDI entry points; the linkage entries get module-specific
 * symbols since the host program's own _init and _fini are the ELF ones */
int _init(void) __asm__("lanmux__init");
int _fini(void) __asm__("lanmux__fini");
int _info(struct modinfo *mi) __asm__("lanmux__info");
int lanmux_getinfo(dev_info_t *dip, ddi_info_cmd_t cmd, void *arg, void **result);
int lanmux_identify(dev_info_t *dip);
int lanmux_attach(dev_info_t *dip, ddi_attach_cmd_t cmd);
int lanmux_detach(dev_info_t *dip, ddi_detach_cmd_t cmd);
int lanmux_open(queue_t *q, kdev_t *devp, int flag, int sflag, cred_t *cr);
int lanmux_close(queue_t *q, int flag, cred_t *cr);
void lanmux_statinit(int ppa);
int lanmuxstat_kstat_update(kstat_t *ksp, int rw);

/* queue procedures */
int lanmux_uwput(queue_t *q, mblk_t *mp);
int lanmux_uwsrv(queue_t *q);
int lanmux_lrput(queue_t *q, mblk_t *mp);
int lanmux_lwsrv(queue_t *q);

/* ioctl switch */
void lanmux_ioctl(queue_t *q, mblk_t *mp);
void lanmux_iocack(queue_t *q, mblk_t *mp, int count, int rval);
void lanmux_iocnak(queue_t *q, mblk_t *mp, int err);

/* helpers */
uint16_t swaps(uint16_t x);
uint32_t swapl(uint32_t x);
void atm_printf(const char *fmt, long a, long b);
void atm_warn(const char *fmt, long a, long b);
void clip_msg(const char *fmt, long a, long b);
void clip_warn(const char *fmt, long a, long b);
/* stream record by its address, or NULL when it is no longer open (caller holds lanmuxstruplock) */
lanmuxstr *lanmux_find_str(const void *cookie);
/* stream record whose write queue is wq, or NULL (caller holds lanmuxstruplock) */
lanmuxstr *lanmux_find_str_wq(const queue_t *wq);

/* VCC and connection tables */
int atm_vccinit(int adapter);
int atm_init(int adapter);
atm_vcc_t *atm_vcc_findhash(int adapter, uint32_t vci);
atm_vcc_t *atm_vcc_newhash(int adapter, uint32_t vci);
void atm_vcc_release(int adapter, int instance, int type);
void atm_vccreinit(int adapter);
/* frees every in-use connection id 1-4096 with its party table */
void atm_conn_clear(int adapter);
/* highest VCI a walk over the table may visit: min(max_vci, 4095) */
uint32_t atm_vcc_walk_max(int adapter);

/* adapter driver interface; 0, 103 (no lower_wq) or 106 (no memory) */
int aal_tx_raw_pkt(int adapter, uint32_t vci, mblk_t *mp);
int aal_open_svc_channel(int adapter, uint32_t vci, const aal_traffic_t *traffic);
int aal_close_vc(int adapter, uint32_t vci);
int aal_set_dflt_pcr(int adapter, uint32_t v1, uint32_t v2);
/* VC open/close for a held PVC DAI request ioc of the stream whose write queue is wq:
 * the ioctl goes down and the driver's answer completes the request; 0, 103, 105 or 106 */
int aal_open_pvc_channel(int adapter, mblk_t *ioc, queue_t *wq, uint32_t vci, const aal_traffic_t *traffic);
int aal_close_pvc_channel(int adapter, mblk_t *ioc, queue_t *wq, uint32_t vci);
/* board ioctl with the requesting stream's record as its identifier */
mblk_t *lanmux_ioctl_alloc(mblk_t *mp, int cmd, int length, lanmuxstr *str);
void aal_lower_ioc_answer(queue_t *q, mblk_t *mp);

/* ATMIOC_CONFIG: 0 or an errno; the caller answers */
int lanmux_config(struct iocblk *ioc, mblk_t *mp);
/* after host_shutdown: forget the one-time set-up so a fresh host can load the module again */
void lanmux_host_reset(void);

/* fast path header builder (DL_IOC_HDR_INFO); 0 or an errno */
int lanmux_hdr_info(lanmuxstr *str, mblk_t *mp);

/* entry points of later subsystems (lanmux_later.cpp) */
void lanmux_sigreg_ioctl(queue_t *q, mblk_t *mp);
void lanmux_dai_ioctl(queue_t *q, mblk_t *mp);
void lanmux_proto(queue_t *q, mblk_t *mp);
void sig_request(mblk_t *mp);
void lanmux_rx_frame(lanmux_softc_t *sc, mblk_t *mp);
void atm_uni_app_disconn(int adapter);
void le_set_mac(int adapter, int lec, const uint8_t *mac);
void le_flush_multi_mac(int adapter, int lec);
void lec_detach_user(int adapter, int lec);
int atm_lec_tbl_init(int adapter);
void mpc_init(int adapter);
void lanmux_rifinit(void); /* route cache and bit-reversal table */
/* frees the held signalling and board DAI ioctls of a closing stream */
void lanmux_release_held(lanmuxstr *str);
/* bit 0 of the link's promisc word recomputed from the attached streams; lanmuxstruplock held as writer */
void lanmux_promisc_rescan(uint32_t adapter, uint32_t link);
void lanmux_wdata(queue_t *q, mblk_t *mp);
void lanmux_aal_dai_response(lanmuxstr *str, mblk_t *mp);
void lanmux_aal_dai_error(lanmuxstr *str, mblk_t *mp, int err);
/* a refused PVC open: the delete handler of the request's protocol runs on it (dai: the request block) */
void aal_pvc_refused(int adapter, mblk_t *dai);
void clip_pvc_refused(int adapter, mblk_t *dai);
void brdg_pvc_refused(int adapter, mblk_t *dai);

#ifdef __cplusplus
}
#endif
#endif
