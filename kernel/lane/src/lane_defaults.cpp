/*
 * Default LANE call targets for protocols that are not built into this
 * module yet: an incoming call or party is released with cause 27, a confirm
 * is released with cause 27, anything else is freed. Weak: the LEC's and the
 * LECS's own definitions replace them. Lock as in lane_calls.h.
 */
#include "lane_calls.h"

static int default_refuse(mblk_t *mp)
{
    int a = reinterpret_cast<const ApiMsg *>(mp->b_rptr)->link;
    lanmux_softc_t *sc = &lanmux_softc[a];
    mutex_exit(&sc->lock);
    lane_release(mp, 27);
    mutex_enter(&sc->lock);
    return -1;
}

/* ---- LEC: replaced by the LAN Emulation client ---- */
__attribute__((weak)) int lane_lec_of_addr(int, const uint8_t *) { return -1; }
__attribute__((weak)) int lec_conn_ind(mblk_t *mp) { return default_refuse(mp); }
__attribute__((weak)) int lec_addpty_ind(mblk_t *mp) { return default_refuse(mp); }
__attribute__((weak)) void lec_conn_cfm(mblk_t *mp) { default_refuse(mp); }
__attribute__((weak)) void lec_release_ind(mblk_t *mp) { freemsg(mp); }
__attribute__((weak)) void lec_drppty_ind(mblk_t *mp) { freemsg(mp); }

/* ---- LECS: replaced by the LAN Emulation Configuration Server ---- */
__attribute__((weak)) int lane_is_lecs_addr(int, const uint8_t *) { return 0; }
__attribute__((weak)) int lecs_conn_ind(mblk_t *mp) { return default_refuse(mp); }
__attribute__((weak)) void lecs_release_ind(mblk_t *mp) { freemsg(mp); }
/* without a LECS every client is admitted and nothing is bound */
__attribute__((weak)) int lecs_les_set_addr(int, int, const uint8_t *) { return 0; }
__attribute__((weak)) void lecs_les_del_addr(int, const uint8_t *) {}
