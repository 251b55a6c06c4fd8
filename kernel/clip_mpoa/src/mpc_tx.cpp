/*
 * MPOA per-frame work: the transmit decision for LEC frames (flow
 * detection, resolution, the shortcut), the data-link header rewrite, and
 * tagged shortcut data turned back into LAN frames. The adapter lock is held
 * from the MPS lookup until the frame is handed on; maclkp runs without it.
 */
#include "mpc.h"

static int to_lec(lanmux_softc_t *sc, int adapter, int lec, mblk_t *mp, const uint8_t *dst)
{
    mutex_exit(&sc->lock);
    return maclkp(adapter, lec, mp, dst);
}

static void hold_down(mpc_t *c, mpc_ice_t *e)
{
    e->state = ICE_HOLDDOWN;
    e->hold = static_cast<uint16_t>(c->hold_down);
}

/* the checks of a flow waiting for its reply; 1 when it went to hold-down */
static int resolving(int adapter, mpc_t *c, mpc_ice_t *e, uint32_t now)
{
    if (now - e->req_time > (c->hold_down & 0xffff)) {
        hold_down(c, e);
        return 1;
    }
    if (now - e->req_time >= e->retry) {
        mpc_res_req(adapter, e);
        e->retry = static_cast<uint16_t>(e->retry * 2);
        e->req_time = now;
    }
    return 0;
}

static void start_resolution(int adapter, mpc_t *c, mpc_ice_t *e, uint32_t state, uint32_t now)
{
    e->state = state;
    e->retry = static_cast<uint16_t>(c->init_retry);
    e->req_time = now;
    e->req_id = c->req_id++;
    mpc_res_req(adapter, e);
}

/* where IP starts in a raw Ethernet frame (0 when it is not IP) */
static int eth_ip_off(mblk_t *mp, const uint8_t *dst)
{
    size_t have = MBLKL(mp);
    if (have < 14)
        return 0;
    uint16_t type = mpc_get16(dst + 12);
    if (type == 0x0800)
        return 14;
    if (type <= 0x5FF && have >= 22 && memcmp(dst + 14, mpoa_llc_ip, 6) == 0 && mpc_get16(dst + 20) == 0x0800)
        return 22;
    return 0;
}

int mpoalkp(int adapter, int lec, mblk_t *mp, const uint8_t *dst, const uint8_t *iphdr)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mpc_t *c = mpc_of(adapter);
    /* Frames to no MPS skip the lock: the records only change under it, and a
     * stale look can only send a frame through the LEC, which is always right. */
    if (!c->mpc_ready || lec < 0 || lec >= MPC_LECS || !c->mpc_lec[lec].enabled ||
        mpc_find_mps_entry(adapter, lec, dst) < 0)
        return maclkp(adapter, lec, mp, dst);
    mutex_enter(&sc->lock);
    mpc_lec_t *r = &c->mpc_lec[lec];
    int idx = c->mpc_lec[lec].enabled ? mpc_find_mps_entry(adapter, lec, dst) : -1;
    if (idx < 0)
        return to_lec(sc, adapter, lec, mp, dst);
    int hl = 0;
    uint8_t *ip = const_cast<uint8_t *>(iphdr);
    if (r->tr) {
        /* an 802.5 frame as the token-ring transmit built it, its IP packet chained behind or following:
         * LECID, AC, FC, destination, source (routing information bit), routing information, LLC/SNAP */
        int rif = (dst[6] & 0x80) ? (dst[12] & 0x1f) : 0;
        const uint8_t *llc = dst + 12 + rif;
        hl = static_cast<int>(llc - mp->b_rptr) + MPOA_LLC_LEN;
        if (DB_TYPE(mp) != M_DATA || MBLKL(mp) < hl || memcmp(llc, mpoa_llc_ip, MPOA_LLC_LEN) != 0)
            return to_lec(sc, adapter, lec, mp, dst);
        if (!ip) {
            if (MBLKL(mp) < hl + 20)
                return to_lec(sc, adapter, lec, mp, dst);
            ip = mp->b_rptr + hl;
        }
    } else if (!ip) {
        if (DB_TYPE(mp) != M_DATA)
            return to_lec(sc, adapter, lec, mp, dst);
        /* the DLPI layer made 34 bytes contiguous; an LLC/SNAP frame needs 42 */
        if (MBLKL(mp) < 42 && msgdsize(mp) >= 42)
            pullupmsg(mp, 42);
        dst = mp->b_rptr;
        hl = eth_ip_off(mp, dst);
        if (!hl || MBLKL(mp) < hl + 20)
            return to_lec(sc, adapter, lec, mp, dst);
        ip = mp->b_rptr + hl;
    }
    if ((ip[0] >> 4) != 4)
        return to_lec(sc, adapter, lec, mp, dst);
    uint32_t tenths = mpc_tenths(), now = tenths / 10;
    mpc_ice_t *e = mpc_ice_find(adapter, ip + 16, r->mps[idx].atm_addr);
    if (!e) {
        e = mpc_ice_new(adapter, ip + 16, r->mps[idx].atm_addr);
        if (e) {
            e->win_frames = 1;
            e->win_start = tenths;
            e->lec_frames = 1;
            e->lec = static_cast<uint8_t>(lec);
            e->mps_idx = static_cast<uint8_t>(idx);
            e->idle = MPC_ICE_IDLE;
            if (mpc_ice_bind_mps(adapter, e, r->mps[idx].atm_addr) != 0)
                hold_down(c, e);
        }
        return to_lec(sc, adapter, lec, mp, dst);
    }
    e->win_frames++;
    if (tenths - e->win_start >= c->sc_time * 10) {
        e->win_frames = 1;
        e->win_start = tenths;
    }
    e->idle = MPC_ICE_IDLE;
    switch (e->state) {
    case ICE_COUNTING:
        if (e->win_frames >= c->sc_frames)
            start_resolution(adapter, c, e, ICE_RESOLVING, now);
        return to_lec(sc, adapter, lec, mp, dst);
    case ICE_RESOLVING:
        resolving(adapter, c, e, now);
        e->lec_frames++;
        return to_lec(sc, adapter, lec, mp, dst);
    case ICE_REFRESH:
        if (resolving(adapter, c, e, now)) {
            e->lec_frames++;
            return to_lec(sc, adapter, lec, mp, dst);
        }
        break;
    case ICE_RESOLVED:
        if (now - e->req_time > static_cast<uint32_t>(e->holding) * 2 / 3 && e->win_frames >= c->sc_frames)
            start_resolution(adapter, c, e, ICE_REFRESH, now);
        break;
    default:
        e->lec_frames++;
        return to_lec(sc, adapter, lec, mp, dst);
    }
    /* resolved */
    if (r->lec_mtu > e->mtu) {
        e->lec_frames++;
        return to_lec(sc, adapter, lec, mp, dst);
    }
    atm_vcc_t *v = e->sc_vci ? atm_vcc_findhash(adapter, e->sc_vci) : nullptr;
    if (!v) {
        if (e->egr_ent && !e->egr_ent->pending)
            mpc_conn_req(adapter, e->egr_ent, MPC_CALL_SDU);
        e->lec_frames++;
        return to_lec(sc, adapter, lec, mp, dst);
    }
    if (ip[8] <= 1)
        return to_lec(sc, adapter, lec, mp, dst);
    uint8_t hdr[12];
    int hlen = e->dll_len <= sizeof(hdr) ? e->dll_len : static_cast<int>(sizeof(hdr));
    memcpy(hdr, e->dll_hdr, static_cast<size_t>(hlen));
    uint32_t vci = v->vci;
    mp = mpc_change_dll_hdr(adapter, lec, 1, mp, hl, hdr, hlen);
    if (!mp) {
        mutex_exit(&sc->lock);
        return 0;
    }
    ip[8]--;
    uint16_t ck = mpc_get16(ip + 10);
    if (ck) {
        uint32_t sum = static_cast<uint32_t>(ck) + 0x0100;
        sum = (sum & 0xffff) + (sum >> 16);
        mpc_put16(ip + 10, sum);
    }
    e->sc_frames++;
    v->idle_cnt = MPC_IDLE_USED;
    v->tx_pkts++;
    mutex_exit(&sc->lock);
    if (DB_TYPE(mp) != M_DATA) { /* the unit-data request's own block never goes on the wire */
        mblk_t *data = unlinkb(mp);
        freeb(mp);
        mp = data;
    }
    aal_tx_raw_pkt(adapter, vci, mp);
    return 0;
}

mblk_t *mpc_change_dll_hdr(int adapter, int link, int loop, mblk_t *mp, int strip, const uint8_t *hdr, int hdr_len)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    if (loop && link >= 0 && link < LANMUX_LINKS && (sc->promisc[link] & 1u)) {
        mblk_t *cp = copymsg(mp);
        if (cp)
            aal_tx_ledata_pkt(adapter, link, cp, 0, 0, 0);
    }
    int ud = DB_TYPE(mp) != M_DATA;
    mblk_t *data = ud ? mp->b_cont : mp;
    int left = strip;
    mblk_t *b = data;
    while (b && left > 0) {
        int n = MBLKL(b) < left ? MBLKL(b) : left;
        b->b_rptr += n;
        left -= n;
        if (left > 0)
            b = b->b_cont;
    }
    if (left > 0 || !b) {
        freemsg(mp);
        return nullptr;
    }
    if (MBLKHEAD(b) >= hdr_len && b->b_datap->db_ref == 1 && b == data) {
        b->b_rptr -= hdr_len;
        memcpy(b->b_rptr, hdr, static_cast<size_t>(hdr_len));
        return mp;
    }
    mblk_t *h = allocb(static_cast<size_t>(hdr_len), BPRI_MED);
    if (!h) {
        freemsg(mp);
        return nullptr;
    }
    memcpy(h->b_wptr, hdr, static_cast<size_t>(hdr_len));
    h->b_wptr += hdr_len;
    h->b_cont = data;
    if (ud) {
        mp->b_cont = h;
        return mp;
    }
    return h;
}

void mpc_rx_data(int adapter, mblk_t *mp, atm_vcc_t *vcc)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    size_t len = MBLKL(mp);
    if (len < MPOA_LLC_LEN + 4) {
        mpc_of(adapter)->short_pkts++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    uint32_t tag;
    memcpy(&tag, mp->b_rptr + MPOA_LLC_LEN, 4); /* host order, as handed out */
    mpc_ece_t *e = mpc_ece_at_tag(adapter, tag);
    if (!e) {
        uint8_t none[4] = {};
        mpc_purge_req_tx(adapter, none, nullptr, 0, vcc->vci);
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    if (!e->ing_ent || vcc->atm_ent != e->ing_ent) { /* only from the client the entry was imposed for */
        sc->ierrors[e->lec & 0xf]++;
        mutex_exit(&sc->lock);
        freemsg(mp);
        return;
    }
    e->rx_frames++;
    uint8_t hdr[2 + ECE_HDR_MAX];
    size_t hl = e->dll_len <= ECE_HDR_MAX ? e->dll_len : ECE_HDR_MAX;
    hdr[0] = hdr[1] = 0;
    memcpy(hdr + 2, e->dll_hdr, hl);
    if (hl == 22)
        mpc_put16(hdr + 2 + 12, static_cast<uint32_t>(msgdsize(mp) - 4));
    int lec = e->lec;
    mp = mpc_change_dll_hdr(adapter, lec, 0, mp, MPOA_LLC_LEN + 4, hdr, static_cast<int>(2 + hl));
    mutex_exit(&sc->lock);
    if (mp)
        mac_rx_pkt(adapter, lec, mp);
}
