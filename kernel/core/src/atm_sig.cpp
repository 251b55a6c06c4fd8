/*
 * The daemon's stream: registration (ATMIOC_SIGREG), the reader of its driver
 * messages, link status, address-registration and ILMI answers, the SAP
 * exchange with its call API, and the messages the module sends up. Adapter
 * state under the adapter lock; the daemon's queue is lanmux_driver.sig_rq.
 */
#include <errno.h>

#include "lanmux_dai.h"

uint32_t atm_sig_oversize[LANMUX_MAX_ADAPTERS];

// Builds header and body in one block. The length field counts the body alone, without the
// DRVRMSG, and the body is zeroed, so fields a caller doesn't set go up as 0.
mblk_t *drv_msg(uint32_t type, uint32_t len)
{
    mblk_t *m = allocb(sizeof(DRVRMSG) + len, BPRI_MED);
    if (!m)
        return nullptr;
    DRVRMSG h = {len, type};
    memcpy(m->b_wptr, &h, sizeof(h));
    memset(m->b_wptr + sizeof(h), 0, len);
    m->b_wptr += sizeof(h) + len;
    return m;
}

// Valid for messages made by drv_msg, where the body directly follows the header in the same
// block.
uint8_t *drv_body(mblk_t *m) { return m->b_rptr + sizeof(DRVRMSG); }

// Takes over mp: with no daemon registered it is freed, so callers need no check of their own and
// learn nothing about the loss.
void sig_indication(int, mblk_t *mp)
{
    queue_t *rq = lanmux_driver.sig_rq;
    if (!rq) {
        freemsg(mp);
        return;
    }
    putnext(rq, mp);
}

static int adapter_ready(int a)
{
    const lanmux_softc_t *sc = &lanmux_softc[a];
    return sc->lower_wq && sc->configured && sc->primary;
}

static mblk_t *port_def(int a)
{
    mblk_t *m = drv_msg(DRV_PORTDEF, sizeof(AtmPortDef));
    if (!m)
        return nullptr;
    lanmux_softc_t *sc = &lanmux_softc[a];
    AtmPortDef pd = {};
    pd.three = 3;
    pd.api_type = 2;
    pd.drv_kind = 8; /* the daemon names no use of it */
    // The lock covers only the copying, so that rate, VCI limits and address come from one
    // consistent state. The allocation is already done and the message is completed outside it.
    mutex_enter(&sc->lock);
    pd.line_rate = sc->link_rate;
    pd.max_vci = static_cast<uint16_t>(sc->max_vci);
    pd.max_vci_bits = static_cast<uint8_t>(sc->vci_bits);
    memcpy(pd.esi, sc->macaddr, 6);
    mutex_exit(&sc->lock);
    pd.pvc_vci_limit = 255;
    pd.max_vpi_bits = 8;
    pd.link = static_cast<uint8_t>(a);
    memcpy(drv_body(m), &pd, sizeof(pd));
    return m;
}

void lanmux_sigreg_ioctl(queue_t *q, mblk_t *mp)
{
    // A single daemon can be registered: while sig_rq is set a further attempt gets EBUSY.
    if (lanmux_driver.sig_rq) {
        lanmux_iocnak(q, mp, EBUSY);
        return;
    }
    mblk_t *d = mp->b_cont;
    if (!d || MBLKL(d) < 4) {
        lanmux_iocnak(q, mp, EINVAL);
        return;
    }
    // Set before anything is sent, because sig_indication drops messages while this is null.
    lanmux_driver.sig_rq = RD(q);
    uint32_t n;
    memcpy(&n, d->b_rptr, 4);
    // The ready adapters are added to the number the caller passed in. With two ready adapters, 0
    // comes back as 2 and 1 comes back as 3.
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++)
        if (adapter_ready(a))
            n++;
    memcpy(d->b_rptr, &n, 4);
    lanmux_iocack(q, mp, 8, 0);

    mblk_t *api = drv_msg(DRV_APIDEF, sizeof(SigApiDef));
    if (!api) {
        cmn_err(CE_WARN, "lanmux_ioctl: allocb failed for SigApiDef msg\n");
        return;
    }
    SigApiDef def = {SIG_API_REVISION};
    memcpy(drv_body(api), &def, sizeof(def));
    sig_indication(0, api);
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++) {
        if (!adapter_ready(a))
            continue;
        mblk_t *pd = port_def(a);
        if (!pd) {
            cmn_err(CE_WARN, "lanmux_ioctl: allocb failed for AtmPortDef msg\n");
            return;
        }
        // The port message goes first, so whatever the protocols send when atm_uni_app_conn starts
        // them reaches the daemon after the description of their adapter.
        sig_indication(a, pd);
        atm_uni_app_conn(a);
    }
}

// Takes the adapter lock itself, so it must be called without it, while the protocol hooks run
// with it held. sig_up is set last, so the hooks still see its former value.
void atm_uni_app_conn(int a)
{
    lanmux_softc_t *sc = &lanmux_softc[a];
    mutex_enter(&sc->lock);
    mpc_uni_app_conn(a);
    for (int i = 0; i < LANMUX_LECS; i++)
        lec_uni_app_conn(a, i);
    for (int i = 0; i < LANMUX_LECS; i++)
        les_uni_app_conn(a, i);
    lecs_uni_app_conn(a);
    clip_uni_app_conn(a);
    sc->sig_up = 1;
    mutex_exit(&sc->lock);
}

void atm_uni_app_disconn(int a)
{
    lanmux_softc_t *sc = &lanmux_softc[a];
    mutex_enter(&sc->lock);
    atm_vccreinit(a);
    lec_atmreinit(a);
    mpc_uni_app_disconn(a);
    for (int i = 0; i < LANMUX_LECS; i++)
        lec_uni_app_disconn(a, i);
    for (int i = 0; i < LANMUX_LECS; i++)
        les_uni_app_disconn(a, i);
    lecs_uni_app_disconn(a);
    clip_uni_app_disconn(a);
    sc->sig_up = 0;
    // With this flag cleared, the next link-up message starts a new SAP exchange instead of being
    // ignored as a repeat.
    sc->sap_registered = 0;
    sc->sap_id = 0; /* calls are refused until the daemon answers command 32 again */
    atm_conn_clear(a);
    mutex_exit(&sc->lock);
}

// Both values must agree, as port_def reports both: 10 bits give VCIs 0 to 1023. No lock is taken
// here; atm_linkstatus calls it with the adapter lock held.
void set_max_vc_1k(int a)
{
    lanmux_softc[a].max_vci = 1023;
    lanmux_softc[a].vci_bits = 10;
}

/* Frame received on VCI 5 or 16, passed up as DRV_FRAME. */
void atm_sig_indication(mblk_t *mp, int adapter, uint32_t vci)
{
    size_t flen = msgdsize(mp);
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS) {
        freemsg(mp);
        return;
    }
    /* SSCOP on VCI 5 takes any legal PDU; ILMI's frames must fit the daemon's message buffer */
    size_t max = vci == ATM_SIG_VCI ? DRV_SIG_MAX_PDU : DRV_MAX_READ - sizeof(DRVRMSG) - sizeof(DrvFrameHdr);
    if (flen > max) {
        // Warns on the first drop and then once in 1024. The test uses the count before the
        // increment and the message prints it afterwards, so the warnings show 1, 1025, 2049 and
        // so on.
        if (atm_sig_oversize[adapter]++ % 1024 == 0)
            cmn_err(CE_WARN,
                    "ATM%d atm_sig_indication: frame of %d bytes on VCI %d dropped, longer than %d (%u so far)",
                    adapter, static_cast<int>(flen), static_cast<int>(vci), static_cast<int>(max),
                    atm_sig_oversize[adapter]);
        freemsg(mp);
        return;
    }
    // The headers get a block of their own and the received frame is chained behind it, so the
    // frame is neither copied nor altered.
    mblk_t *h = allocb(sizeof(DRVRMSG) + sizeof(DrvFrameHdr), BPRI_MED);
    if (!h) {
        cmn_err(CE_WARN, "atm_sig_indication: alloc failed");
        freemsg(mp);
        return;
    }
    DRVRMSG m = {static_cast<uint32_t>(flen + sizeof(DrvFrameHdr)), DRV_FRAME};
    DrvFrameHdr f = {};
    f.len = static_cast<uint32_t>(flen);
    f.adapter = static_cast<uint32_t>(adapter);
    f.vci = static_cast<uint16_t>(vci);
    memcpy(h->b_wptr, &m, sizeof(m));
    memcpy(h->b_wptr + sizeof(m), &f, sizeof(f));
    h->b_wptr += sizeof(m) + sizeof(f);
    h->b_cont = mp;
    sig_indication(adapter, h);
}

void atm_setmtu(int adapter, int link, int mtu)
{
    mblk_t *m = drv_msg(DRV_LNKSTATUS, sizeof(LNKSTATUS));
    if (!m) {
        atm_warn("ATM%d atm_setmtu: alloc failed", adapter, 0);
        // The LAN Emulation client learns of the failure only when link is one of its instances;
        // other values are merely logged.
        if (link >= 0 && link < LANMUX_LECS)
            lec_mtu_failed(adapter, link);
        return;
    }
    LNKSTATUS ls = {};
    ls.code = LNK_SET_MTU;
    ls.value = static_cast<uint16_t>(mtu);
    // Adapter and link are packed into one number, the form that atm_linkstatus takes apart again
    // for LNK_LEC_READY.
    ls.adapter = static_cast<uint8_t>(LINK_UNIT_TO_PPA(adapter, link));
    memcpy(drv_body(m), &ls, sizeof(ls));
    sig_indication(adapter, m);
}

static mblk_t *sap_mgmnt(int a)
{
    mblk_t *m = drv_msg(DRV_APICMD, sizeof(SapMgmnt));
    if (!m)
        return nullptr;
    SapMgmnt s = {};
    s.cmd = API_SAP_MGMNT;
    s.adapter = static_cast<uint32_t>(a);
    s.adapter16 = static_cast<uint8_t>(a);
    s.adapter24 = static_cast<uint32_t>(a);
    s.adapter30 = static_cast<uint8_t>(a);
    s.drv_type = 8;
    memcpy(drv_body(m), &s, sizeof(s));
    return m;
}

void atm_linkstatus(const uint8_t *body, uint32_t len)
{
    // The length must match exactly, so a longer message is refused as well as a short one.
    if (len != sizeof(LNKSTATUS)) {
        cmn_err(CE_WARN, "ATM: Bad LNKSTATUS message hdr");
        return;
    }
    LNKSTATUS ls;
    memcpy(&ls, body, sizeof(ls));
    // The adapter field has two meanings: for LNK_LEC_READY it packs adapter and client instance,
    // for the other codes it is the adapter number itself. The instance computed next is used only
    // in the LNK_LEC_READY case.
    int a = ls.code == LNK_LEC_READY ? PPA_TO_LINK(ls.adapter) : ls.adapter;
    int lec = PPA_TO_UNIT(ls.adapter);
    if (a >= LANMUX_MAX_ADAPTERS) {
        atm_warn("atm_linkstatus: Bad UNI mesg with Invalid link %d", a, 0);
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[a];
    // Filled under the lock but sent after it is released, so that putnext never runs with the
    // adapter lock held.
    mblk_t *sap = nullptr;
    mutex_enter(&sc->lock);
    switch (ls.code) {
    case LNK_UP_UNI40:
        sc->uni40 = 1;
        /* fall through */
    case LNK_UP:
        // A repeated link-up does nothing until LNK_DOWN or the daemon's disconnect clears the
        // flag. uni40 is still recorded, since it is set before this test.
        if (sc->sap_registered)
            break;
        // Allocated before the registration state changes: on failure sap_registered stays 0 and a
        // later link-up can try again.
        sap = sap_mgmnt(a);
        if (!sap) {
            mutex_exit(&sc->lock);
            atm_warn("ATM%d atm_linkstatus: alloc failed", a, 0);
            return;
        }
        memcpy(sc->atm_addr, ls.prefix, 13);
        // The 13 prefix bytes and these 6 make 19; the twentieth byte of the address isn't written
        // here.
        memcpy(sc->atm_addr + 13, ls.esi, 6);
        sc->sap_registered = 1;
        sc->sap_id = 0;
        break;
    case LNK_DOWN:
        // Unlike atm_uni_app_disconn, losing the link neither calls atm_vccreinit nor clears
        // sig_up: the daemon is still there, and only the SAP registration and the calls are given
        // up.
        lec_atmreinit(a);
        for (int i = 0; i < LANMUX_LECS; i++)
            les_net_down(a, i);
        lecs_net_down(a);
        for (int i = 0; i < LANMUX_LECS; i++)
            lec_net_down(a, i);
        clip_netdown(a);
        mpc_net_down(a);
        sc->sap_registered = 0;
        sc->sap_id = 0;
        atm_conn_clear(a);
        break;
    case LNK_LEC_READY:
        if (lec < LANMUX_LECS)
            lec_ready(a, lec);
        break;
    case LNK_MAXVC_1K:
        set_max_vc_1k(a);
        break;
    default:
        atm_warn("ATM%d: unexpected LNKSTATUS req %d", a, ls.code);
        break;
    }
    mutex_exit(&sc->lock);
    if (sap)
        sig_indication(a, sap);
}

// Takes over mp, either freeing it or passing it to lecs_nsapreg, which is why sig_request returns
// right after the call. body points into mp and must not be used once that has happened.
void atm_nsapreg(mblk_t *mp, const uint8_t *body, uint32_t len)
{
    if (len < sizeof(NSAPREG)) {
        cmn_err(CE_WARN, "ATM: Bad NSAPREG length");
        freemsg(mp);
        return;
    }
    NSAPREG r;
    memcpy(&r, body, sizeof(r));
    uint32_t type = r.suId & 0xff;
    if (r.adapter >= LANMUX_MAX_ADAPTERS) {
        freemsg(mp);
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[r.adapter];
    mutex_enter(&sc->lock);
    // Only the upper half of the low byte decides: suId 0x1234 has type 0x34 and goes to the LECS,
    // while 0x41 is logged and freed.
    if ((type & 0xf0) == 0x30) {
        lecs_nsapreg(mp);
    } else {
        atm_warn("ATM%d atm_nsapreg: unknown VC type 0x%x", r.adapter, static_cast<long>(type));
        freemsg(mp);
    }
    mutex_exit(&sc->lock);
}

void atm_ilmi(const uint8_t *body, uint32_t len)
{
    if (len < sizeof(IlmiLecsReq))
        return;
    IlmiLecsReq r;
    memcpy(&r, body, sizeof(r));
    if (r.adapter >= LANMUX_MAX_ADAPTERS)
        return;
    lanmux_softc_t *sc = &lanmux_softc[r.adapter];
    mutex_enter(&sc->lock);
    if (r.kind == 1)
        lec_lecs_list_resp(r.adapter, body, len);
    else
        cmn_err(CE_WARN, "atm_ilmi: Unknown message type %d\n", static_cast<int>(r.kind));
    mutex_exit(&sc->lock);
}

/* answers of the daemon's call API to commands 32 and 40 */
static void atm_sap_answer(int a, const uint8_t *body, uint32_t len)
{
    uint32_t cmd;
    memcpy(&cmd, body, 4);
    lanmux_softc_t *sc = &lanmux_softc[a];
    // Registration takes two steps. The answer to command 32 delivers the SAP identifier and
    // triggers command 40; the answer to command 40 brings the protocols up.
    if (cmd == API_SAP_MGMNT) {
        if (len < sizeof(SapMgmnt) || body[33] != 0) {
            cmn_err(CE_WARN, "ATM: Sap Registration Failed");
            return;
        }
        uint16_t sap_id;
        memcpy(&sap_id, body + 28, 2);
        // Allocated before sap_id is stored, so a failure leaves the identifier at 0 and calls
        // stay refused.
        mblk_t *m = drv_msg(DRV_APICMD, sizeof(SapRoutMgmnt));
        if (!m) {
            atm_warn("sig_request%d: Sbuf alloc failed", a, 0);
            return;
        }
        mutex_enter(&sc->lock);
        sc->sap_id = sap_id;
        mutex_exit(&sc->lock);
        SapRoutMgmnt r = {};
        // The answer's 24-byte header is sent back with only the command replaced, which returns
        // the daemon's own identifiers and the adapter in byte 16.
        memcpy(r.hdr, body, 24);
        uint32_t c40 = API_SAP_ROUT_MGMNT;
        memcpy(r.hdr, &c40, 4);
        memcpy(&r.w24, body + 24, 4);
        r.sap_id = sap_id;
        // These positions match ApiPtyAddr: flags at 0, plan at 1, the address from 4 and its
        // length at 24.
        r.addr_rec[0] = 1;
        r.addr_rec[1] = 2;
        r.addr_rec[4] = 0x47;
        r.addr_rec[24] = 20;
        r.kind80 = 2;
        memcpy(drv_body(m), &r, sizeof(r));
        sig_indication(a, m);
        return;
    }
    // At least 32 bytes are required so that the two status bytes at 30 and 31 can be read; either
    // one being nonzero stops the protocols from starting.
    if (len < 32 || body[30] != 0 || body[31] != 0) {
        cmn_err(CE_WARN, "ATM: Sap Route Registration Failed");
        return;
    }
    mutex_enter(&sc->lock);
    uint8_t addr[20];
    memcpy(addr, sc->atm_addr, 20);
    mpc_net_up(a, addr);
    for (int i = 0; i < LANMUX_LECS; i++)
        les_net_up(a, i, addr);
    lecs_net_up(a);
    for (int i = 0; i < LANMUX_LECS; i++)
        lec_net_up(a, i, addr);
    clip_net_up(a, addr);
    mutex_exit(&sc->lock);
}

/* One driver message from the daemon, read from its first block. */
void sig_request(mblk_t *mp)
{
    int blen = MBLKL(mp);
    if (blen < static_cast<int>(sizeof(DRVRMSG))) {
        cmn_err(CE_WARN, "ATM: Bad DRVRMSG hdr");
        freemsg(mp);
        return;
    }
    DRVRMSG h;
    memcpy(&h, mp->b_rptr, sizeof(h));
    const uint8_t *body = mp->b_rptr + sizeof(h);
    // Every length test below uses the bytes really present in the first block. The length claimed
    // in the header is compared only for DRV_DAI.
    uint32_t len = static_cast<uint32_t>(blen) - sizeof(h);
    switch (h.type) {
    case DRV_FRAME: {
        if (len < sizeof(DrvFrameHdr)) {
            cmn_err(CE_WARN, "ATM: Bad DRV_FRAME hdr");
            break;
        }
        DrvFrameHdr f;
        memcpy(&f, body, sizeof(f));
        if (f.adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[f.adapter].lower_wq || f.vci >= ATM_VCC_ENTRIES)
            break;
        lanmux_softc_t *sc = &lanmux_softc[f.adapter];
        mutex_enter(&sc->lock);
        atm_vcc_t *v = atm_vcc_findhash(static_cast<int>(f.adapter), f.vci);
        // An unknown VCI only skips the counter; the frame is sent all the same. The count rises
        // before sending, so it includes frames that aal_tx_raw_pkt drops.
        if (v)
            v->tx_pkts++;
        mutex_exit(&sc->lock);
        // Stepping over the two headers leaves free space in front of the frame, which
        // aal_tx_raw_pkt can reuse for its own header. It also takes over mp, hence the return.
        mp->b_rptr += sizeof(h) + sizeof(f);
        aal_tx_raw_pkt(static_cast<int>(f.adapter), f.vci, mp);
        return;
    }
    case DRV_LNKSTATUS:
    case DRV_LNKSTATUS2:
        atm_linkstatus(body, len);
        break;
    case DRV_APICMD: {
        // 24 bytes are the call API header, enough to read the command at 0 and the adapter at 16.
        // Longer blocks are checked by the handlers.
        if (len < 24) {
            cmn_err(CE_WARN, "ATM: Bad DRV_APICMD message");
            break;
        }
        int a = body[16];
        if (a >= LANMUX_MAX_ADAPTERS) {
            atm_warn("ATM: Bad UNI mesg with Invalid link %d", a, 0);
            break;
        }
        uint32_t cmd;
        memcpy(&cmd, body, 4);
        if (cmd == API_SAP_MGMNT || cmd == API_SAP_ROUT_MGMNT)
            atm_sap_answer(a, body, len);
        else
            atm_api_indication(a, body, len);
        break;
    }
    case DRV_NSAPREG:
        atm_nsapreg(mp, body, len);
        return;
    case DRV_DAI:
        if (h.length != len) /* a cut or padded answer is not the daemon's reply */
            cmn_err(CE_WARN, "ATM: Corrupted DRV_DAI msg from UNI");
        else
            atm_dai_answer(mp, body, len);
        break;
    case DRV_ILMI:
        atm_ilmi(body, len);
        break;
    case DRV_IGNORE:
        break;
    default:
        atm_warn("ATM: Bad message type %d", static_cast<long>(h.type), 0);
        break;
    }
    // Reached by the cases that leave with break, which have only read the message. Those that
    // return have given it away, and freeing it here would free it twice.
    freemsg(mp);
}
