/*
 * The DLPI provider: the dispatcher of DLPI primitives, each request handler
 * and the answer builders. Per-stream state is the caller's own record; the
 * detach rescans other streams under lanmuxstruplock as writer.
 */
#include <errno.h>

#include "lanmux_data.h"

// Takes DLPI requests from the upper write queue and sends the answers back up the same stream.
// lanmux_proto looks the primitive up in lanmux_dlpi_tbl, checks the length and calls the handler,
// which tests its preconditions and then answers. The state goes from DL_UNATTACHED by attach to
// DL_UNBOUND and by bind to DL_IDLE, and back by unbind and detach. An answer is built in the
// request's own block where that fits, so a handler has to take what it needs from the request
// before it answers and must not touch the request afterwards.
static const uint8_t lanmux_medbroadcastaddr[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Template that lanmux_ireq copies; MAC type and current state are overwritten per stream. The SAP
// length of -2 says that a two-byte SAP follows the MAC address in the DLSAP. The stream's address
// lies right behind the structure and the broadcast address behind that.
static const dl_info_ack_t lanmux_infoack = {
    DL_INFO_ACK,
    LANMUX_MAX_SDU,
    0,
    LANMUX_DLSAP_LEN,
    DL_CSMACD,
    0,
    DL_UNATTACHED,
    -2,
    DL_CLDLS,
    0,
    0,
    0,
    0,
    DL_STYLE2,
    sizeof(dl_info_ack_t),
    DL_VERSION_2,
    6,
    sizeof(dl_info_ack_t) + LANMUX_DLSAP_LEN,
    0,
};

// A link's address is the adapter's with the link number added to the last byte, without carry: a
// last byte of 0x10 on link 3 gives 0x13, 0xFE gives 0x01. lanmux_config and lanmux_hdr_info
// repeat this sum, so a change here has to be made there too.
void lanmux_link_mac(int adapter, int link, uint8_t *mac)
{
    memcpy(mac, lanmux_softc[adapter].macaddr, 6);
    mac[5] = static_cast<uint8_t>(mac[5] + link);
}

static int lanmux_lec_tr(const lanmuxstr *s)
{
    // The range test comes first because tr_lec is indexed by LEC number; a link at or past
    // LANMUX_LECS counts as not token ring.
    return s->link < LANMUX_LECS && lanmux_softc[s->adapter].tr_lec[s->link] != 0;
}

void lanmux_error(queue_t *q, mblk_t *mp, int err)
{
    freemsg(mp);
    // M_ERROR goes to the stream head and makes later calls on the stream fail with err, so this
    // is for cases where no proper answer can be sent.
    putnextctl1(OTHERQ(q), M_ERROR, err);
}

// Consumes mp in every case, so callers go on with the returned block only. On NULL the stream has
// already been told by lanmux_error and the caller just returns.
mblk_t *lanmux_exchange(queue_t *q, mblk_t *mp, size_t size, int type, uint32_t primitive)
{
    // Reuse needs an unshared block, since another holder would see the overwrite, and enough room
    // in the whole buffer, not just in its data: a 4-byte request in a 64-byte buffer can become a
    // 40-byte answer.
    if (mp && mp->b_datap->db_ref == 1 && static_cast<size_t>(MBLKSIZE(mp)) >= size) {
        if (mp->b_cont) {
            freemsg(mp->b_cont);
            mp->b_cont = nullptr;
        }
    } else {
        mblk_t *n = allocb(size, BPRI_HI);
        if (!n) {
            lanmux_error(q, mp, ENOSR); /* the answer is lost */
            return nullptr;
        }
        freemsg(mp);
        mp = n;
    }
    DB_TYPE(mp) = static_cast<unsigned char>(type);
    // Back to the start of the buffer, because the room was measured from there; from an advanced
    // b_rptr the answer could run past the end.
    mp->b_rptr = mp->b_datap->db_base;
    mp->b_wptr = mp->b_rptr + size;
    // Clears what is left of the request, so fields that a builder doesn't set go up as 0.
    memset(mp->b_rptr, 0, size);
    memcpy(mp->b_rptr, &primitive, 4);
    return mp;
}

void lanmux_dlokack(queue_t *q, mblk_t *mp, uint32_t primitive)
{
    if (!(mp = lanmux_exchange(q, mp, sizeof(dl_ok_ack_t), M_PCPROTO, DL_OK_ACK)))
        return;
    reinterpret_cast<dl_ok_ack_t *>(mp->b_rptr)->dl_correct_primitive = primitive;
    qreply(q, mp);
}

// dl_unix_errno has a meaning only together with DL_SYSERR; the handlers here report DLPI errors
// and pass 0.
void lanmux_dlerrorack(queue_t *q, mblk_t *mp, uint32_t primitive, uint32_t dl_errno, uint32_t unix_errno)
{
    if (!(mp = lanmux_exchange(q, mp, sizeof(dl_error_ack_t), M_PCPROTO, DL_ERROR_ACK)))
        return;
    auto *e = reinterpret_cast<dl_error_ack_t *>(mp->b_rptr);
    e->dl_error_primitive = primitive;
    e->dl_errno = dl_errno;
    e->dl_unix_errno = unix_errno;
    qreply(q, mp);
}

// addr must not point into mp: the block is zeroed before the address is copied. lanmux_breq
// passes an array on its stack.
void lanmux_dlbindack(queue_t *q, mblk_t *mp, uint32_t sap, const uint8_t *addr, uint32_t length, uint32_t max_conind,
                      uint32_t xidtest)
{
    if (!(mp = lanmux_exchange(q, mp, sizeof(dl_bind_ack_t) + length, M_PCPROTO, DL_BIND_ACK)))
        return;
    auto *b = reinterpret_cast<dl_bind_ack_t *>(mp->b_rptr);
    b->dl_sap = sap;
    b->dl_addr_length = length;
    b->dl_addr_offset = sizeof(dl_bind_ack_t);
    b->dl_max_conind = max_conind;
    b->dl_xidtest_flg = xidtest;
    memcpy(mp->b_rptr + sizeof(dl_bind_ack_t), addr, length);
    qreply(q, mp);
}

void lanmux_dluderrorind(queue_t *q, mblk_t *mp, const uint8_t *addr, uint32_t length, uint32_t dl_errno,
                         uint32_t unix_errno)
{
    // Unlike lanmux_dlbindack, addr may point into mp here. More than 6 bytes are cut, so of an
    // 8-byte DLSAP only the MAC address is reported; a null addr gives length and offset 0.
    uint8_t a[6] = {};
    if (length > 6)
        length = 6;
    if (addr)
        memcpy(a, addr, length); /* copied before the block may be reused */
    else
        length = 0;
    if (!(mp = lanmux_exchange(q, mp, sizeof(dl_uderror_ind_t) + length, M_PROTO, DL_UDERROR_IND)))
        return;
    auto *u = reinterpret_cast<dl_uderror_ind_t *>(mp->b_rptr);
    u->dl_dest_addr_length = length;
    u->dl_dest_addr_offset = length ? sizeof(dl_uderror_ind_t) : 0;
    u->dl_unix_errno = unix_errno;
    u->dl_errno = dl_errno;
    memcpy(mp->b_rptr + sizeof(dl_uderror_ind_t), a, length);
    qreply(q, mp);
}

/* the address [off, off+len) of a request lies inside its first block */
static const uint8_t *lanmux_addr_in(mblk_t *mp, uint32_t off, uint32_t len)
{
    uint32_t have = static_cast<uint32_t>(MBLKL(mp));
    // Subtracting avoids the overflow of off + len: with 20 bytes, offset 12 and length 6 pass as
    // 6 <= 8, while offset 0xFFFFFFFC and length 8 would add up to 4 and seem to fit.
    if (off > have || len > have - off)
        return nullptr;
    return mp->b_rptr + off;
}

static void lanmux_ireq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    // Information is given in any state; before an attach the address stays all zero and the
    // global lanmux_tr decides the MAC type, afterwards the link's own setting does.
    uint8_t addr[LANMUX_DLSAP_LEN] = {};
    uint32_t mac_type = lanmux_tr ? DL_TPR : DL_CSMACD;
    if (s->ppa >= 0) {
        lanmux_link_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), addr);
        uint16_t sap = static_cast<uint16_t>(s->sap);
        memcpy(addr + 6, &sap, 2);
        mac_type = lanmux_lec_tr(s) ? DL_TPR : DL_CSMACD;
    }
    if (!(mp = lanmux_exchange(q, mp, DL_INFO_ACK_SIZE, M_PCPROTO, DL_INFO_ACK)))
        return;
    dl_info_ack_t ia = lanmux_infoack;
    ia.dl_mac_type = mac_type;
    ia.dl_current_state = s->state;
    memcpy(mp->b_rptr, &ia, sizeof(ia));
    // Both copies land at offsets from the template, so DL_INFO_ACK_SIZE has to cover the
    // structure, the DLSAP and 6 more bytes.
    memcpy(mp->b_rptr + ia.dl_addr_offset, addr, sizeof(addr));
    memcpy(mp->b_rptr + ia.dl_brdcst_addr_offset, lanmux_medbroadcastaddr, 6);
    qreply(q, mp);
}

static void lanmux_areq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    if (s->state != DL_UNATTACHED)
        return lanmux_dlerrorack(q, mp, DL_ATTACH_REQ, DL_OUTSTATE, 0);
    uint32_t ppa = reinterpret_cast<dl_attach_req_t *>(mp->b_rptr)->dl_ppa;
    uint32_t adapter = PPA_TO_LINK(ppa), link = PPA_TO_UNIT(ppa);
    // The adapter number is checked before it indexes lanmux_softc. An adapter without a linked
    // driver is refused like one that doesn't exist, so I_PLINK has to come before the attach.
    if (adapter >= LANMUX_MAX_ADAPTERS || !lanmux_softc[adapter].lower_wq || link > LANMUX_CLIP_LINK) {
        s->ppa = -1;
        return lanmux_dlerrorack(q, mp, DL_ATTACH_REQ, DL_BADPPA, 0);
    }
    // ppa, adapter and link change together under the writer lock, since lanmux_promisc_rescan
    // reads them from other streams' records.
    rw_enter(&lanmuxstruplock, RW_WRITER);
    s->ppa = static_cast<int32_t>(ppa);
    s->adapter = adapter;
    s->link = link;
    s->state = DL_UNBOUND;
    rw_exit(&lanmuxstruplock);
    lanmux_dlokack(q, mp, DL_ATTACH_REQ);
    // Undone by lec_detach_user in lanmux_dreq or in lanmux_close; the detach sets ppa to -1,
    // which keeps the close from doing it a second time.
    if (link < LANMUX_LECS)
        lec_attach_user(static_cast<int>(adapter), static_cast<int>(link));
}

/* bit 0 of the link's promisc word: set while any attached stream on it is physically promiscuous */
void lanmux_promisc_rescan(uint32_t adapter, uint32_t link)
{
    // Call with lanmuxstruplock held as writer. The bit is worked out anew from the list because
    // no count of promiscuous streams is kept; the other bits of the word stay as they are.
    uint32_t *pw = &lanmux_softc[adapter].promisc[link];
    *pw &= ~1u;
    for (lanmuxstr *o = lanmux_strup; o; o = o->next)
        if (o->ppa >= 0 && o->adapter == adapter && o->link == link && (o->flags & LMS_PROMISC_PHYS))
            *pw |= 1u;
}

static void lanmux_dreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    if (s->state != DL_UNBOUND)
        return lanmux_dlerrorack(q, mp, DL_DETACH_REQ, DL_OUTSTATE, 0);
    uint32_t adapter = s->adapter, link = s->link;
    rw_enter(&lanmuxstruplock, RW_WRITER);
    // The stream has to lose its ppa before the rescan, or its own LMS_PROMISC_PHYS flag would
    // keep the link's bit set.
    s->state = DL_UNATTACHED;
    s->ppa = -1;
    s->mcast_cnt = 0; /* this stream's own entries only */
    lanmux_promisc_rescan(adapter, link);
    rw_exit(&lanmuxstruplock);
    if (link < LANMUX_LECS)
        le_flush_multi_mac(static_cast<int>(adapter), static_cast<int>(link));
    lanmux_dlokack(q, mp, DL_DETACH_REQ);
    if (link < LANMUX_LECS)
        lec_detach_user(static_cast<int>(adapter), static_cast<int>(link));
}

static void lanmux_breq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    if (s->state != DL_UNBOUND)
        return lanmux_dlerrorack(q, mp, DL_BIND_REQ, DL_OUTSTATE, 0);
    auto *b = reinterpret_cast<dl_bind_req_t *>(mp->b_rptr);
    // DL_BIND_REQ_MIN lets a request without its last field through, so the flag is read only when
    // the whole structure is there and is 0 otherwise.
    uint32_t xid = MBLKL(mp) >= static_cast<int>(sizeof(dl_bind_req_t)) ? b->dl_xidtest_flg : 0;
    if (xid != 0)
        return lanmux_dlerrorack(q, mp, DL_BIND_REQ, DL_NOAUTO, 0);
    // The SAP goes into two bytes of the address; 0x10800 would turn into 0x0800 there.
    if (b->dl_sap > 0xFFFF)
        return lanmux_dlerrorack(q, mp, DL_BIND_REQ, DL_BADSAP, 0);
    s->sap = b->dl_sap;
    s->state = DL_IDLE;
    uint8_t addr[LANMUX_DLSAP_LEN];
    lanmux_link_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), addr);
    uint16_t sap = static_cast<uint16_t>(s->sap);
    memcpy(addr + 6, &sap, 2);
    lanmux_dlbindack(q, mp, s->sap, addr, LANMUX_DLSAP_LEN, 0, 0);
}

static void lanmux_ubreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    if (s->state != DL_IDLE)
        return lanmux_dlerrorack(q, mp, DL_UNBIND_REQ, DL_OUTSTATE, 0);
    s->state = DL_UNBOUND;
    flushq(q, FLUSHDATA);
    // The flush goes up ahead of the acknowledgement, because an M_FLUSH behind it could discard
    // it at the stream head.
    putnextctl1(OTHERQ(q), M_FLUSH, FLUSHRW);
    lanmux_dlokack(q, mp, DL_UNBIND_REQ);
}

/* the flag a promiscuous level maps to, 0 for an unsupported level */
static uint32_t lanmux_promisc_flag(uint32_t level)
{
    switch (level) {
    case DL_PROMISC_PHYS:
        return LMS_PROMISC_PHYS;
    case DL_PROMISC_SAP:
        return LMS_PROMISC_SAP;
    case DL_PROMISC_MULTI:
        return LMS_PROMISC_MULTI;
    default:
        return 0;
    }
}

static void lanmux_ponreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    uint32_t f = lanmux_promisc_flag(reinterpret_cast<dl_promiscon_req_t *>(mp->b_rptr)->dl_level);
    if (!f)
        return lanmux_dlerrorack(q, mp, DL_PROMISCON_REQ, DL_NOTSUPPORTED, 0);
    /* seeing other stations' frames is for privileged callers only */
    if (f != LMS_PROMISC_MULTI && drv_priv(DB_CRED(mp)) != 0)
        return lanmux_dlerrorack(q, mp, DL_PROMISCON_REQ, DL_ACCESS, 0);
    rw_enter(&lanmuxstruplock, RW_WRITER);
    s->flags |= f;
    // Turning the bit on needs no rescan, as one promiscuous stream is enough. An unattached
    // stream has no link to mark and only keeps the flag.
    if (f == LMS_PROMISC_PHYS && s->ppa >= 0)
        lanmux_softc[s->adapter].promisc[s->link] |= 1u;
    rw_exit(&lanmuxstruplock);
    lanmux_dlokack(q, mp, DL_PROMISCON_REQ);
}

static void lanmux_poffreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    uint32_t f = lanmux_promisc_flag(reinterpret_cast<dl_promiscoff_req_t *>(mp->b_rptr)->dl_level);
    if (!f)
        return lanmux_dlerrorack(q, mp, DL_PROMISCOFF_REQ, DL_NOTSUPPORTED, 0);
    rw_enter(&lanmuxstruplock, RW_WRITER);
    s->flags &= ~f; /* the link's promisc bit stays until detach or close */
    rw_exit(&lanmuxstruplock);
    lanmux_dlokack(q, mp, DL_PROMISCOFF_REQ);
}

/* common checks of ENABMULTI and DISABMULTI; the address or NULL after answering */
static const uint8_t *lanmux_multi_addr(queue_t *q, mblk_t *mp, lanmuxstr *s, uint32_t prim)
{
    if (s->state == DL_UNATTACHED) {
        lanmux_dlerrorack(q, mp, prim, DL_OUTSTATE, 0);
        return nullptr;
    }
    // Enable and disable requests have the same layout, so one cast serves both.
    auto *r = reinterpret_cast<dl_enabmulti_req_t *>(mp->b_rptr);
    const uint8_t *a = r->dl_addr_length == 6 ? lanmux_addr_in(mp, r->dl_addr_offset, 6) : nullptr;
    // The lowest bit of the first byte marks a group address: 01-00-5E-... passes, as does
    // broadcast, and 00-... is refused.
    if (!a || !(a[0] & 1)) {
        lanmux_dlerrorack(q, mp, prim, DL_BADADDR, 0);
        return nullptr;
    }
    // Points into mp, so it is good only until the request is answered.
    return a;
}

static void lanmux_emreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    const uint8_t *a = lanmux_multi_addr(q, mp, s, DL_ENABMULTI_REQ);
    if (!a)
        return;
    if (s->mcast_cnt >= LANMUX_MCAST_MAX)
        return lanmux_dlerrorack(q, mp, DL_ENABMULTI_REQ, DL_TOOMANY, 0);
    // The LEC is asked before the stream's list changes, so a refusal leaves the list as it was.
    if (s->link < LANMUX_LECS) {
        // The swap works on a copy: the stream's list keeps the address as the caller gave it, and
        // lanmux_dmreq compares with that form.
        uint8_t la[6];
        memcpy(la, a, 6);
        if (lanmux_lec_tr(s))
            lanmux_bit_swap(la, 6);
        /* -2: the LEC is not enabled, the stream keeps the address all the same */
        if (le_add_multi_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), la) == -1)
            return lanmux_dlerrorack(q, mp, DL_ENABMULTI_REQ, DL_TOOMANY, 0);
    }
    rw_enter(&lanmuxstruplock, RW_WRITER);
    // Duplicates aren't looked for; an address enabled twice takes two entries and lanmux_dmreq
    // removes one per request.
    memcpy(s->mcast[s->mcast_cnt++], a, 6);
    rw_exit(&lanmuxstruplock);
    lanmux_dlokack(q, mp, DL_ENABMULTI_REQ);
}

static void lanmux_dmreq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    const uint8_t *a = lanmux_multi_addr(q, mp, s, DL_DISABMULTI_REQ);
    if (!a)
        return;
    uint32_t i = 0;
    while (i < s->mcast_cnt && memcmp(s->mcast[i], a, 6) != 0)
        i++;
    if (i == s->mcast_cnt)
        return lanmux_dlerrorack(q, mp, DL_DISABMULTI_REQ, DL_NOTENAB, 0);
    if (s->link < LANMUX_LECS) {
        uint8_t la[6];
        memcpy(la, a, 6);
        if (lanmux_lec_tr(s))
            lanmux_bit_swap(la, 6);
        le_del_multi_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), la);
    }
    rw_enter(&lanmuxstruplock, RW_WRITER);
    // Closes the gap and keeps the order: with 5 entries and i = 1, (5 - 1 - 1) * 6 = 18 bytes
    // move down; for the last entry nothing moves.
    memmove(s->mcast[i], s->mcast[i + 1], (s->mcast_cnt - i - 1) * 6);
    s->mcast_cnt--;
    rw_exit(&lanmuxstruplock);
    lanmux_dlokack(q, mp, DL_DISABMULTI_REQ);
}

static void lanmux_pareq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    if (s->state == DL_UNATTACHED)
        return lanmux_dlerrorack(q, mp, DL_PHYS_ADDR_REQ, DL_OUTSTATE, 0);
    // Factory and current address get the same answer, computed by lanmux_link_mac.
    uint32_t t = reinterpret_cast<dl_phys_addr_req_t *>(mp->b_rptr)->dl_addr_type;
    if (t != DL_FACT_PHYS_ADDR && t != DL_CURR_PHYS_ADDR)
        return lanmux_dlerrorack(q, mp, DL_PHYS_ADDR_REQ, DL_NOTSUPPORTED, 0);
    if (!(mp = lanmux_exchange(q, mp, sizeof(dl_phys_addr_ack_t) + 6, M_PCPROTO, DL_PHYS_ADDR_ACK)))
        return;
    auto *pa = reinterpret_cast<dl_phys_addr_ack_t *>(mp->b_rptr);
    pa->dl_addr_length = 6;
    pa->dl_addr_offset = sizeof(dl_phys_addr_ack_t);
    lanmux_link_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), mp->b_rptr + pa->dl_addr_offset);
    qreply(q, mp);
}

static void lanmux_spareq(queue_t *q, mblk_t *mp, lanmuxstr *s)
{
    auto *r = reinterpret_cast<dl_set_phys_addr_req_t *>(mp->b_rptr);
    const uint8_t *a = lanmux_addr_in(mp, r->dl_addr_offset, r->dl_addr_length);
    if (!a)
        return lanmux_dlerrorack(q, mp, DL_SET_PHYS_ADDR_REQ, DL_BADPRIM, 0);
    // A length of 0 passes the range check above, so the length is tested before a[0] is read. A
    // group address can't be a station's own.
    if (r->dl_addr_length != 6 || (a[0] & 1))
        return lanmux_dlerrorack(q, mp, DL_SET_PHYS_ADDR_REQ, DL_BADADDR, 0);
    if (s->state == DL_UNATTACHED)
        return lanmux_dlerrorack(q, mp, DL_SET_PHYS_ADDR_REQ, DL_OUTSTATE, 0);
    if (drv_priv(DB_CRED(mp)) != 0)
        return lanmux_dlerrorack(q, mp, DL_SET_PHYS_ADDR_REQ, DL_ACCESS, 0);
    if (s->link < LANMUX_LECS)
        le_set_mac(static_cast<int>(s->adapter), static_cast<int>(s->link), a);
    lanmux_dlokack(q, mp, DL_SET_PHYS_ADDR_REQ);
}

// Gives lanmux_udreq the three-argument form that the table needs.
static void lanmux_udreq_entry(queue_t *q, mblk_t *mp, lanmuxstr *) { lanmux_udreq(q, mp); }

typedef void (*lanmux_dlpi_handler_t)(queue_t *, mblk_t *, lanmuxstr *);

/* primitive, the fixed part it must carry, handler */
static const struct {
    uint32_t prim;
    // Handlers cast b_rptr without a check of their own, so this must cover each field they read;
    // lanmux_breq alone tests for its optional last field.
    uint32_t min_len;
    lanmux_dlpi_handler_t fn;
} lanmux_dlpi_tbl[] = {
    {DL_INFO_REQ, sizeof(dl_info_req_t), lanmux_ireq},
    {DL_BIND_REQ, DL_BIND_REQ_MIN, lanmux_breq},
    {DL_UNBIND_REQ, sizeof(dl_unbind_req_t), lanmux_ubreq},
    {DL_UNITDATA_REQ, sizeof(dl_unitdata_req_t), lanmux_udreq_entry},
    {DL_ATTACH_REQ, sizeof(dl_attach_req_t), lanmux_areq},
    {DL_DETACH_REQ, sizeof(dl_detach_req_t), lanmux_dreq},
    {DL_ENABMULTI_REQ, sizeof(dl_enabmulti_req_t), lanmux_emreq},
    {DL_DISABMULTI_REQ, sizeof(dl_disabmulti_req_t), lanmux_dmreq},
    {DL_PROMISCON_REQ, sizeof(dl_promiscon_req_t), lanmux_ponreq},
    {DL_PROMISCOFF_REQ, sizeof(dl_promiscoff_req_t), lanmux_poffreq},
    {DL_PHYS_ADDR_REQ, sizeof(dl_phys_addr_req_t), lanmux_pareq},
    {DL_SET_PHYS_ADDR_REQ, sizeof(dl_set_phys_addr_req_t), lanmux_spareq},
};

void lanmux_proto(queue_t *q, mblk_t *mp)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    // Too short to hold a primitive, so the error names primitive 0.
    if (MBLKL(mp) < 4) {
        return lanmux_dlerrorack(q, mp, 0, DL_BADPRIM, 0);
    }
    uint32_t prim;
    memcpy(&prim, mp->b_rptr, 4);
    for (const auto &e : lanmux_dlpi_tbl) {
        if (e.prim != prim)
            continue;
        // Only the first block counts: a request whose fixed part is split over two blocks is
        // refused as too short.
        if (MBLKL(mp) < static_cast<int>(e.min_len))
            return lanmux_dlerrorack(q, mp, prim, DL_BADPRIM, 0);
        return e.fn(q, mp, s);
    }
    lanmux_dlerrorack(q, mp, prim, DL_UNSUPPORTED, 0);
}
