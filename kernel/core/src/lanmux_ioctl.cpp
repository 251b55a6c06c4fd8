/*
 * lanmux_ioctl: the ioctl switch of the upper write side, adapter
 * configuration, linking of an adapter driver below the module and the
 * fast-path header builder. Adapter fields are set under that adapter's lock.
 */
#include <errno.h>

#include "lanmux.h"
#include "lanmux_dlpi.h"

// Answers the ioctl messages of the upper write side. lanmux_ioctl chooses by command, the helpers
// return 0 or an errno, and that result becomes one ack or nak sent up in the request's own block;
// ATMIOC_SIGREG and DAIIOC_REQ are instead handed on with the whole message. An adapter comes up
// in a fixed order: ATMIOC_CONFIG marks it configured, then I_PLINK gives it a lower queue, and
// until then the fast-path header is refused.
void lanmux_iocack(queue_t *q, mblk_t *mp, int count, int rval)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    DB_TYPE(mp) = M_IOCACK;
    ioc->ioc_count = count;
    ioc->ioc_error = 0;
    ioc->ioc_rval = rval;
    qreply(q, mp);
}

void lanmux_iocnak(queue_t *q, mblk_t *mp, int err)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    DB_TYPE(mp) = M_IOCNAK;
    // With a count of 0 no data left in b_cont is copied out to the caller.
    ioc->ioc_count = 0;
    ioc->ioc_error = err;
    ioc->ioc_rval = -1;
    qreply(q, mp);
}

static uint32_t lanmux_line_rate(uint32_t line_type)
{
    switch (line_type) {
    case 3:
        return 24;
    case 4:
    case 5:
    case 6:
        return 149;
    case 7:
        return 96;
    default:
        return 0;
    }
}

/* ATMIOC_CONFIG: nothing changes unless every check and allocation succeeds */
int lanmux_config(struct iocblk *ioc, mblk_t *mp)
{
    if (drv_priv(ioc->ioc_cr) != 0)
        return EPERM;
    mblk_t *d = mp->b_cont;
    // Both the count the caller claims and the bytes really in the message have to cover the
    // structure.
    if (!d || ioc->ioc_count < sizeof(atm_config_t) || msgdsize(d) < sizeof(atm_config_t))
        return EINVAL;
    if (MBLKL(d) < static_cast<int>(sizeof(atm_config_t)) && !pullupmsg(d, sizeof(atm_config_t)))
        return EINVAL;
    atm_config_t cfg;
    memcpy(&cfg, d->b_rptr, sizeof(cfg));
    if (cfg.adapter >= LANMUX_MAX_ADAPTERS)
        return EINVAL;
    int a = static_cast<int>(cfg.adapter);
    lanmux_softc_t *sc = &lanmux_softc[a];
    if (sc->configured)
        return EBUSY; /* its tables would be allocated again and the old ones lost */
    // Runs before configured is set, so after a failure the command can be tried again.
    if (atm_init(a) != 0)
        return ENOMEM;

    mutex_enter(&sc->lock);
    sc->configured = 1;
    sc->line_type = cfg.line_type;
    sc->chip_flag = cfg.chip_flag;
    sc->chip_word = cfg.chip_word;
    sc->buf_mem = cfg.buf_mem;
    // vci_bits is the number of bits max_vci fills: 4095 gives 12. A value not listed falls back
    // to 1023 and 10, so 2048 is accepted but not used.
    switch (cfg.max_vci) {
    case 1023:
        sc->max_vci = 1023;
        sc->vci_bits = 10;
        break;
    case 4095:
        sc->max_vci = 4095;
        sc->vci_bits = 12;
        break;
    case 8191:
        sc->max_vci = 8191;
        sc->vci_bits = 13;
        break;
    default:
        sc->max_vci = 1023;
        sc->vci_bits = 10;
        break;
    }
    sc->link_rate = lanmux_line_rate(cfg.line_type);
    sc->link_rate2 = sc->link_rate;
    memcpy(sc->macaddr, cfg.macaddr, 6);
    // Has to be released before the loop below: le_set_mac takes the same lock, and a kernel mutex
    // can't be entered twice by one thread.
    mutex_exit(&sc->lock);

    if (mpoa_test)
        mpc_init(a);
    for (int n = 0; n < LANMUX_LECS; n++) {
        uint8_t mac[6];
        memcpy(mac, cfg.macaddr, 6);
        // The same sum as in lanmux_link_mac, so that a LEC starts with the address DLPI reports
        // for its link.
        mac[5] = static_cast<uint8_t>(mac[5] + n);
        le_set_mac(a, n, mac);
    }
    for (int link = 0; link < LANMUX_LINKS; link++)
        lanmux_statinit(LINK_UNIT_TO_PPA(a, link));
    return 0;
}

/* I_PLINK: the first configured adapter without a driver takes the stream */
static int lanmux_plink(struct iocblk *ioc, mblk_t *mp)
{
    if (drv_priv(ioc->ioc_cr) != 0)
        return EPERM;
    if (!mp->b_cont || MBLKL(mp->b_cont) < static_cast<int>(sizeof(struct linkblk)))
        return EINVAL;
    auto *lb = reinterpret_cast<struct linkblk *>(mp->b_cont->b_rptr);
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++) {
        lanmux_softc_t *sc = &lanmux_softc[a];
        mutex_enter(&sc->lock);
        // Test and assignment happen under one hold of the lock, so two links made at once can't
        // take the same adapter.
        if (sc->configured && !sc->lower_wq) {
            sc->lower_wq = lb->l_qbot;
            // Both lower queues lead to the adapter record, whereas q_ptr on the upper queues is a
            // lanmuxstr.
            lb->l_qbot->q_ptr = sc;
            RD(lb->l_qbot)->q_ptr = sc;
            mutex_exit(&sc->lock);
            return 0;
        }
        mutex_exit(&sc->lock);
    }
    return EINVAL;
}

int lanmux_hdr_info(lanmuxstr *str, mblk_t *mp)
{
    mblk_t *d = mp->b_cont;
    if (!d || MBLKL(d) < static_cast<int>(DL_UNITDATA_REQ_SIZE))
        return EINVAL;
    dl_unitdata_req_t ud;
    memcpy(&ud, d->b_rptr, sizeof(ud));
    uint32_t len = static_cast<uint32_t>(MBLKL(d));
    // The offset is compared first, or the unsigned difference would wrap. The 8 bytes are the MAC
    // address and a two-byte SAP.
    if (ud.dl_primitive != DL_UNITDATA_REQ || ud.dl_dest_addr_offset > len || len - ud.dl_dest_addr_offset < 8)
        return EINVAL;
    if (str->ppa < 0 || str->adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[str->adapter].lower_wq)
        return EINVAL;
    mblk_t *h = allocb(14, BPRI_MED);
    if (!h)
        return ENOMEM;
    const uint8_t *dst = d->b_rptr + ud.dl_dest_addr_offset;
    uint16_t sap;
    memcpy(&sap, dst + 6, 2);
    uint8_t *p = h->b_wptr;
    memcpy(p, dst, 6);
    memcpy(p + 6, lanmux_softc[str->adapter].macaddr, 6);
    p[11] = static_cast<uint8_t>(p[11] + str->link);
    // The SAP is in host order in the request and goes high byte first into the frame: 0x0800
    // becomes 08 00.
    p[12] = static_cast<uint8_t>(sap >> 8);
    p[13] = static_cast<uint8_t>(sap);
    h->b_wptr += 14;
    // The reply is the caller's request followed by the 14-byte header. The flag is set only now,
    // when nothing can fail any more.
    linkb(d, h);
    str->flags |= LMS_FASTPATH;
    reinterpret_cast<struct iocblk *>(mp->b_rptr)->ioc_count = static_cast<uint_t>(msgdsize(d));
    return 0;
}

void lanmux_ioctl(queue_t *q, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    auto *str = static_cast<lanmuxstr *>(q->q_ptr);
    int err;

    if (ioc->ioc_cmd == DLIOCRAW) {
        /* raw frames carry any source address */
        if (drv_priv(ioc->ioc_cr) != 0) {
            lanmux_iocnak(q, mp, EPERM);
            return;
        }
        str->flags |= LMS_RAW;
        lanmux_iocack(q, mp, 0, 0);
        return;
    }
    if (ioc->ioc_cmd == DL_IOC_HDR_INFO) {
        if ((err = lanmux_hdr_info(str, mp)) != 0)
            lanmux_iocnak(q, mp, err);
        else
            lanmux_iocack(q, mp, static_cast<int>(ioc->ioc_count), 0);
        return;
    }
    // A transparent ioctl carries a user address in place of data, which the commands below can't
    // work with. The two commands above are decided before this test.
    if (ioc->ioc_count == TRANSPARENT) {
        cmn_err(CE_WARN, "lanmux_ioctl: TRANSPARENT ioctl received");
        lanmux_iocnak(q, mp, EINVAL);
        return;
    }
    switch (ioc->ioc_cmd) {
    case ATMIOC_SIGREG:
        if (drv_priv(ioc->ioc_cr) != 0)
            lanmux_iocnak(q, mp, EPERM);
        else
            lanmux_sigreg_ioctl(q, mp);
        return;
    case ATMIOC_CONFIG:
        err = lanmux_config(ioc, mp);
        break;
    case LANMUX_I_PLINK:
        err = lanmux_plink(ioc, mp);
        break;
    case DAIIOC_REQ:
        lanmux_dai_ioctl(q, mp);
        return;
    default:
        err = EINVAL;
        break;
    }
    if (err)
        lanmux_iocnak(q, mp, err);
    else
        lanmux_iocack(q, mp, 0, 0);
}
