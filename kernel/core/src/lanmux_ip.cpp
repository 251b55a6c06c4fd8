/*
 * Link 16, the Classical IP interface, towards IP: the local ARP answer with
 * pseudo hardware addresses 00-00 + IPv4 address, IP packets framed for the
 * adapter (LLC/SNAP or none) with the promiscuous copies, and received IP
 * packets delivered to the link's streams. No lock of its own; the transmit
 * routines may be called with the adapter lock held.
 */
#include "lanmux_data.h"

#define ARP_LEN     28
#define IP_HDR_ROOM 20 /* adapter header + LLC/SNAP */

static const uint8_t ip_llc[LANE_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

mblk_t *lanmux_arp(mblk_t *mp)
{
    int ud = DB_TYPE(mp) != M_DATA;
    mblk_t *d = ud ? mp->b_cont : mp;
    size_t off = ud ? 0 : MAC_HDR_LEN;
    if (!d || msgdsize(d) < off + ARP_LEN ||
        (MBLKL(d) < static_cast<int>(off + ARP_LEN) && !pullupmsg(d, off + ARP_LEN)))
        goto drop;
    if (d->b_datap->db_ref > 1) { /* rewritten in place below */
        mblk_t *c = copymsg(d);
        if (!c)
            goto drop;
        if (ud) {
            freemsg(d);
            mp->b_cont = c;
        } else {
            freemsg(mp);
            mp = c;
        }
        d = c;
    }
    {
        uint8_t *a = d->b_rptr + off;
        /* Ethernet hardware addresses and IPv4 protocol addresses only */
        if (a[4] != 6 || a[5] != 4)
            goto drop;
        if (memcmp(a + 14, a + 24, 4) == 0) /* gratuitous: nobody to answer */
            goto drop;
        uint8_t t[4];
        memcpy(t, a + 24, 4);
        memcpy(a + 24, a + 14, 4);
        memcpy(a + 18, a + 8, 6);
        a[8] = a[9] = 0;
        memcpy(a + 10, t, 4);
        memcpy(a + 14, t, 4);
        a[6] = 0;
        a[7] = 2;
        if (!ud) {
            uint8_t *h = d->b_rptr;
            memcpy(h, h + 6, 6);
            memcpy(h + 6, a + 8, 6);
            return mp;
        }
        uint8_t dst[6], src[6];
        memcpy(dst, a + 18, 6);
        memcpy(src, a + 8, 6);
        mp->b_cont = nullptr;
        freeb(mp);
        return lanmux_setudind(d, 0x0806, 0, dst, src); /* frees d when it fails */
    }
drop:
    freemsg(mp);
    return nullptr;
}

/* the data of a DL_UNITDATA_REQ, or a raw frame with its 14-byte header skipped */
static mblk_t *ip_payload(mblk_t *mp)
{
    if (DB_TYPE(mp) != M_DATA) {
        mblk_t *d = mp->b_cont;
        mp->b_cont = nullptr;
        freeb(mp);
        return d;
    }
    if (MBLKL(mp) < MAC_HDR_LEN && !pullupmsg(mp, MAC_HDR_LEN)) {
        freemsg(mp);
        return nullptr;
    }
    mp->b_rptr += MAC_HDR_LEN;
    return mp;
}

/* the promiscuous copy of link 16: a 14-byte header with zero addresses and
 * type 0x0800 in front of the IP packet, up to the link's snoop streams */
static void ip_copy_up(int adapter, mblk_t *copy)
{
    if (copy)
        mac_send_up(adapter, LANMUX_CLIP_LINK, copy, lanmux_accept_l);
}

static void ip_out(int adapter, mblk_t *h, mblk_t *copy)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    sc->opackets[LANMUX_CLIP_LINK]++;
    sc->obytes[LANMUX_CLIP_LINK] += static_cast<uint32_t>(msgdsize(h) - sizeof(aal_vci_hdr_t));
    if (sc->lower_wq)
        putnext(sc->lower_wq, h);
    else
        freemsg(h);
    ip_copy_up(adapter, copy);
}

void aal_tx_ipdata_pkt(int adapter, mblk_t *mp, uint32_t vci)
{
    mblk_t *h;
    if (DB_TYPE(mp) != M_DATA) {
        mblk_t *data = mp->b_cont;
        mp->b_cont = nullptr;
        if (mp->b_datap->db_ref == 1 && MBLKSIZE(mp) >= IP_HDR_ROOM) {
            h = mp;
            DB_TYPE(h) = M_DATA;
            h->b_rptr = h->b_datap->db_base;
        } else {
            freeb(mp);
            h = allocb(IP_HDR_ROOM, BPRI_MED);
            if (!h) {
                freemsg(data);
                return;
            }
        }
        h->b_wptr = h->b_rptr + IP_HDR_ROOM;
        h->b_cont = data;
    } else {
        if (MBLKL(mp) < MAC_HDR_LEN && !pullupmsg(mp, MAC_HDR_LEN)) {
            freemsg(mp);
            return;
        }
        mp->b_rptr += MAC_HDR_LEN;
        if (mp->b_datap->db_ref == 1 && MBLKHEAD(mp) >= IP_HDR_ROOM &&
            (reinterpret_cast<uintptr_t>(mp->b_rptr - IP_HDR_ROOM) & 3) == 0) {
            mp->b_rptr -= IP_HDR_ROOM;
            h = mp;
        } else {
            h = allocb(IP_HDR_ROOM, BPRI_MED);
            if (!h) {
                freemsg(mp);
                return;
            }
            h->b_wptr += IP_HDR_ROOM;
            h->b_cont = mp;
        }
    }
    aal_vci_hdr_t ah = {vci, 0, static_cast<uint16_t>(msgdsize(h) - sizeof(aal_vci_hdr_t)), 0};
    memcpy(h->b_rptr, &ah, sizeof(ah));
    memcpy(h->b_rptr + sizeof(ah), ip_llc, sizeof(ip_llc));
    mblk_t *copy = nullptr;
    if (lanmux_softc[adapter].promisc[LANMUX_CLIP_LINK] & 1u) {
        copy = copymsg(h);
        if (copy) {
            /* the last 14 of the 20 header bytes become the Ethernet-like header; 18-19 already hold 08 00 */
            copy->b_rptr += IP_HDR_ROOM - MAC_HDR_LEN;
            memset(copy->b_rptr, 0, 12);
        }
    }
    ip_out(adapter, h, copy);
}

void aal_tx_ipraw_pkt(int adapter, mblk_t *mp, uint32_t vci)
{
    mp = ip_payload(mp);
    if (!mp)
        return;
    if (MBLKL(mp) == 0 && mp->b_cont) { /* the adapter header's length counts the first block */
        mblk_t *n = mp->b_cont;
        mp->b_cont = nullptr;
        freeb(mp);
        mp = n;
    }
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mblk_t *copy = nullptr;
    if (sc->promisc[LANMUX_CLIP_LINK] & 1u) {
        mblk_t *hdr = allocb(MAC_HDR_LEN, BPRI_MED);
        mblk_t *body = hdr ? copymsg(mp) : nullptr;
        if (body) {
            memset(hdr->b_wptr, 0, 12);
            hdr->b_wptr[12] = 0x08;
            hdr->b_wptr[13] = 0x00;
            hdr->b_wptr += MAC_HDR_LEN;
            hdr->b_cont = body;
            copy = hdr;
        } else if (hdr) {
            freeb(hdr);
        }
    }
    sc->opackets[LANMUX_CLIP_LINK]++;
    sc->obytes[LANMUX_CLIP_LINK] += static_cast<uint32_t>(msgdsize(mp));
    aal_tx_raw_pkt(adapter, vci, mp);
    ip_copy_up(adapter, copy);
}

void ip_rx_pkt(int adapter, mblk_t *mp, const uint8_t *source)
{
    mblk_t *h;
    if (mp->b_datap->db_ref == 1 && MBLKHEAD(mp) >= MAC_HDR_LEN) {
        mp->b_rptr -= MAC_HDR_LEN;
        h = mp;
    } else {
        h = allocb(MAC_HDR_LEN, BPRI_MED);
        if (!h) {
            lanmux_softc[adapter].norcvbuf[LANMUX_CLIP_LINK]++;
            freemsg(mp);
            return;
        }
        h->b_wptr += MAC_HDR_LEN;
        h->b_cont = mp;
    }
    lanmux_link_mac(adapter, LANMUX_CLIP_LINK, h->b_rptr);
    memcpy(h->b_rptr + 6, source, 6);
    h->b_rptr[12] = 0x08;
    h->b_rptr[13] = 0x00;
    lanmux_softc[adapter].rbytes[LANMUX_CLIP_LINK] += static_cast<uint32_t>(msgdsize(h) - MAC_HDR_LEN);
    mac_send_up(adapter, LANMUX_CLIP_LINK, h, lanmux_accept);
}
