/*
 * Queue procedures of the module: the upper write put (ioctls, flushes, the
 * daemon's driver messages, DLPI), the lower read put (frames and the adapter
 * driver's answers); the lower write service is in lanmux_wput.cpp.
 */
#include "lanmux_data.h"

int lanmux_uwput(queue_t *q, mblk_t *mp)
{
    switch (DB_TYPE(mp)) {
    case M_IOCTL:
        lanmux_ioctl(q, mp);
        break;
    case M_FLUSH:
        if (*mp->b_rptr & FLUSHW)
            flushq(q, FLUSHDATA);
        if (*mp->b_rptr & FLUSHR) {
            flushq(RD(q), FLUSHDATA);
            *mp->b_rptr &= ~FLUSHW;
            qreply(q, mp);
        } else {
            freemsg(mp);
        }
        break;
    case M_DATA:
        if (lanmux_driver.sig_rq && RD(q) == lanmux_driver.sig_rq)
            sig_request(mp);
        else
            lanmux_wdata(q, mp);
        break;
    case M_PROTO:
    case M_PCPROTO:
        lanmux_wproto(q, mp);
        break;
    default:
        freemsg(mp);
        break;
    }
    return 0;
}

int lanmux_lrput(queue_t *q, mblk_t *mp)
{
    auto *sc = static_cast<lanmux_softc_t *>(q->q_ptr);
    switch (DB_TYPE(mp)) {
    case M_DATA:
        if (sc)
            lanmux_rx_frame(sc, mp);
        else
            freemsg(mp);
        break;
    case M_IOCACK:
    case M_IOCNAK:
        aal_lower_ioc_answer(q, mp);
        break;
    case M_FLUSH:
        if (*mp->b_rptr & FLUSHR)
            flushq(q, FLUSHDATA);
        if (*mp->b_rptr & FLUSHW) {
            *mp->b_rptr &= ~FLUSHR;
            qreply(q, mp);
        } else {
            freemsg(mp);
        }
        break;
    default:
        cmn_err(CE_WARN, "lanmux_lrput: unknown message 0x%x", DB_TYPE(mp));
        freemsg(mp);
        break;
    }
    return 0;
}
