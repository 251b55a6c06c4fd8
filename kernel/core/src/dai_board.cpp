/*
 * Board requests (classes 0x81, 0x82): the three answered from the adapter
 * records, and the ones turned into board ioctls for the adapter driver and
 * held in the stream's brd_ioctl until it answers. brd_ioctl is reached under
 * lanmuxstruplock; primary and save_primary under the adapter lock.
 */
#include <errno.h>

#include "lanmux_dai.h"

// Carries a board request from the user's ioctl to its answer. lanmux_aal_dai_request checks type
// and size, answers what the adapter records can give, and for the rest builds board ioctls from a
// brd_table row, parking the user's message in str->brd_ioctl before it sends them. One id is
// stamped on those ioctls and on the parked message, so lanmux_find_str_brd can lead from an
// answer back to the stream. lanmux_aal_dai_response or lanmux_aal_dai_error then ends the request
// through brd_complete; both need brd_ioctl to be set. save_primary keeps the primary from before
// a SET_RDLINK, so that an error can put it back.
uint32_t save_primary[LANMUX_MAX_ADAPTERS];

namespace
{

#define BRD_STATS_LEN 48892
#define BRD_VCI_LEN   16384

/* one forwarded request: its board ioctl and the reply length */
struct brd_row {
    uint16_t prim, type;
    int cmd;
    // For BRDIOC_GET_STATS this is also the least length of an answer; a shorter one is dropped.
    int len;   /* data bytes of the board ioctl */
    // Sent as the first data word and looked for again in the first word of the answer.
    int sub;   /* sub-code of BRDIOC_GET_STATS; -1 none */
    int words; /* request data words copied into the ioctl (after the sub-code, if any) */
    // Reply length with the header: the 36 of GET_CARD_PROPERTIES is 16 of header and 20 of data.
    uint16_t szio;
};

// The sub-code word and the request words of a row must fit in len: GET_ERR_STATS uses 4 + 4 of 28
// bytes, SET_RDLINK all 12. The sub-code 2 of GET_AAL_DRV_STATS is replaced on sending, as that
// request goes out as three ioctls.
const brd_row brd_table[] = {
    {DAI_BRD_INFO, GET_AAL_DRV_STATS, BRDIOC_GET_STATS, BRD_STATS_LEN, 2, 0, 116},
    {DAI_BRD_INFO, GET_SUNI_STATS, BRDIOC_GET_STATS, BRD_STATS_LEN, 3, 0, 252},
    {DAI_BRD_INFO, GET_RFRED_CER_STATS, BRDIOC_GET_STATS, BRD_VCI_LEN, 4, 0, 16400},
    {DAI_BRD_INFO, GET_RFRED_PTE_STATS, BRDIOC_GET_STATS, BRD_VCI_LEN, 5, 0, 16400},
    {DAI_BRD_INFO, GET_RFRED_OFL_STATS, BRDIOC_GET_STATS, BRD_VCI_LEN, 6, 0, 16400},
    {DAI_BRD_INFO, GET_CARD_PROPERTIES, BRDIOC_GET_STATS, 24, 7, 0, 36},
    {DAI_BRD_INFO, GET_ERR_STATS, BRDIOC_GET_STATS, 28, 8, 1, 40}, /* passes the reset flag */
    {DAI_BRD_INFO, GET_RDLINK_STATUS, BRDIOC_GET_STATS, BRD_STATS_LEN, 9, 0, 20},
    {DAI_BRD_CFG, SET_SUNI_FRAMING, BRDIOC_SET_FRAMING, 4, -1, 1, 16},
    {DAI_BRD_CFG, SET_VPI, BRDIOC_SET_VPI, 4, -1, 1, 16},
    {DAI_BRD_CFG, SET_RDLINK, BRDIOC_SET_RDLINK, 12, -1, 3, 28},
    {DAI_BRD_CFG, RDLINK_SWITCH, BRDIOC_RDLINK_SWITCH, 1, -1, 0, 16},
    {DAI_BRD_CFG, SET_BRDS_MACADDR, BRDIOC_SET_MACADDR, 16, -1, 4, 32},
};

const brd_row *brd_lookup(int prim, int type)
{
    for (const brd_row &r : brd_table)
        if (r.prim == prim && r.type == type)
            return &r;
    return nullptr;
}

/* least byte count of class 0x81 types, least size of class 0x82 types; 0 unserved */
int brd_min(int prim, int type)
{
    // Replies are built in place in the request buffer, so a least size below the row's szio, or
    // below the request words copied out, would let a copy run past the end. Keep both tables in
    // step.
    static const struct {
        uint16_t prim, type, min;
    } mins[] = {
        {DAI_BRD_INFO, 1, 32},  {DAI_BRD_INFO, 2, 32},    {DAI_BRD_INFO, 3, 116},   {DAI_BRD_INFO, 4, 252},
        {DAI_BRD_INFO, 5, 56},  {DAI_BRD_INFO, 7, 16400}, {DAI_BRD_INFO, 8, 16400}, {DAI_BRD_INFO, 9, 16400},
        {DAI_BRD_INFO, 10, 36}, {DAI_BRD_INFO, 11, 40},   {DAI_BRD_INFO, 16, 20},   {DAI_BRD_CFG, 1, 20},
        {DAI_BRD_CFG, 2, 20},   {DAI_BRD_CFG, 3, 28},     {DAI_BRD_CFG, 4, 16},     {DAI_BRD_CFG, 5, 32},
    };
    for (const auto &m : mins)
        if (m.prim == prim && m.type == type)
            return m.min;
    return 0;
}

// Id 0 means no request, so the counter steps over it when it wraps.
uint32_t brd_next_id;

/* the held request's own id, kept in its ioctl block (never seen by the user) */
uint32_t &held_id(mblk_t *mp)
{
    return *reinterpret_cast<uint32_t *>(&reinterpret_cast<struct iocblk *>(mp->b_rptr)->ioc_filler[3]);
}

void brd_answer_now(queue_t *q, mblk_t *mp, req_param_t *req)
{
    // A failed request returns its header alone, whatever length was set before.
    if (req->resp_status)
        req->SzIO = DAI_HDR_SIZE;
    lanmux_iocack(q, mp, req->SzIO, req->resp_status ? -1 : 0);
}

int brd_errno_status(int err)
{
    switch (err) {
    case 12:
        return 205;
    case 13:
        return 203;
    case 16:
        return 202;
    case 19:
        return 201;
    case 22:
        return 206;
    case 48:
        return 0xFFFF;
    case 152:
        return 211;
    default:
        // Errors 153 to 160 map in order to 220 to 227, so 155 gives 222; a number with no case of
        // its own becomes REQ_NOT_SERVICED.
        return err >= 153 && err <= 160 ? 220 + (err - 153) : REQ_NOT_SERVICED;
    }
}

/* Sends the held request up its stream (caller holds lanmuxstruplock). */
void brd_complete(lanmuxstr *str, uint16_t status)
{
    // The slot is emptied before the message leaves, so a late answer with this id finds no
    // stream.
    mblk_t *held = str->brd_ioctl;
    str->brd_ioctl = nullptr;
    held_id(held) = 0;
    auto *req = reinterpret_cast<req_param_t *>(held->b_cont->b_rptr);
    req->resp_status = status;
    auto *ioc = reinterpret_cast<struct iocblk *>(held->b_rptr);
    // Message type, byte count and ioc_error were set when the request was parked; only the return
    // value is left to fill in.
    ioc->ioc_rval = status ? -1 : 0;
    putnext(str->rq, held);
}

/* answer word i of the board's answer, 0 beyond its end */
uint32_t ans_word(mblk_t *d, int i)
{
    // Word i covers bytes 4i to 4i + 3: a 100-byte block has words 0 to 24, and word 25 reads as
    // 0.
    uint32_t w = 0;
    if (d && (i + 1) * 4 <= MBLKL(d))
        memcpy(&w, d->b_rptr + i * 4, 4);
    return w;
}

void put_word(req_param_t *req, int i, uint32_t w)
{
    // No bound is checked here; the least size tested on arrival has to cover the highest word
    // written.
    memcpy(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE + i * 4, &w, 4);
}

uint32_t suni_phy(uint32_t line_type)
{
    switch (line_type) {
    case 7:
        return 1;
    case 6:
        return 2;
    case 5:
        return 3;
    case 4:
        return 4;
    default:
        return 0;
    }
}

} // namespace

int get_brds_state(req_param_t *req)
{
    brds_state_t st = {0, 0, 0};
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++)
        if (lanmux_softc[a].lower_wq && lanmux_softc[a].configured) {
            // With only adapters 0 and 2 attached and configured, count is 2 and mask is 5.
            st.count++;
            st.mask = static_cast<uint16_t>(st.mask | (1u << a));
        }
    memcpy(reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE, &st, sizeof(st));
    req->SzIO = GET_BRDS_STATE_SIZE;
    return 0;
}

int get_boards_macaddr(req_param_t *req)
{
    // The division drops a partial entry at the end of the buffer.
    int n = (req->size - DAI_HDR_SIZE) / DAI_MACENTRY_SIZE;
    uint8_t *e = reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE;
    for (int i = 0; i < n; i++, e += DAI_MACENTRY_SIZE) {
        // The first byte of an entry names the adapter, counted from 1. An entry out of range
        // stays as sent but still counts in SzIO.
        if (e[0] < 1 || e[0] > LANMUX_MAX_ADAPTERS)
            continue;
        lanmux_softc_t *sc = &lanmux_softc[e[0] - 1];
        mutex_enter(&sc->lock);
        memcpy(e + 1, sc->macaddr, 6);
        mutex_exit(&sc->lock);
    }
    req->SzIO = static_cast<uint16_t>(DAI_HDR_SIZE + DAI_MACENTRY_SIZE * n);
    return 0;
}

int get_package_rev(req_param_t *req)
{
    char *p = reinterpret_cast<char *>(req) + DAI_HDR_SIZE;
    memset(p, 0, 32);
    // At most 31 characters go into 32 zeroed bytes, so the string stays terminated even when it
    // is cut.
    strncpy(p, driver_release, 31);
    req->SzIO = 56;
    return 0;
}

lanmuxstr *lanmux_find_str_brd(uint32_t id)
{
    if (id == 0)
        return nullptr;
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (s->brd_ioctl && held_id(s->brd_ioctl) == id)
            return s;
    return nullptr;
}

void lanmux_aal_dai_request(queue_t *q, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    auto *str = static_cast<lanmuxstr *>(q->q_ptr);
    mblk_t *d = mp->b_cont;
    auto *req = reinterpret_cast<req_param_t *>(d->b_rptr);
    // The usable length is the smaller of what the block holds and what the ioctl claims.
    int count = MBLKL(d) < static_cast<int>(ioc->ioc_count) ? MBLKL(d) : static_cast<int>(ioc->ioc_count);
    int prim = req->prim, type = req->type;
    req->resp_status = 0;
    req->SzIO = DAI_HDR_SIZE;

    int min = brd_min(prim, type);
    if (min == 0) {
        req->resp_status = INVALID_DAI_TYPE;
        brd_answer_now(q, mp, req);
        return;
    }
    // Class 0x81 is measured by the bytes that really arrived, class 0x82 by the size field of the
    // request.
    if ((prim == DAI_BRD_INFO ? count : req->size) < min) {
        req->resp_status = INVALID_BUFSIZE;
        brd_answer_now(q, mp, req);
        return;
    }
    if (prim == DAI_BRD_INFO && (type == GET_BRDS_STATE || type == GET_BRDS_MACADDR || type == GET_PACKAGE_REV)) {
        if (type == GET_BRDS_STATE)
            get_brds_state(req);
        else if (type == GET_BRDS_MACADDR)
            get_boards_macaddr(req);
        else
            get_package_rev(req);
        brd_answer_now(q, mp, req);
        return;
    }
    const brd_row *r = brd_lookup(prim, type);
    if (!r) {
        req->resp_status = INVALID_DAI_TYPE;
        brd_answer_now(q, mp, req);
        return;
    }

    if (++brd_next_id == 0)
        brd_next_id = 1;
    uint32_t id = brd_next_id;
    mblk_t *ioctls[3] = {nullptr, nullptr, nullptr};
    int n = (prim == DAI_BRD_INFO && type == GET_AAL_DRV_STATS) ? 3 : 1;
    // The response handler completes the request on sub-code 0, so that ioctl has to go last,
    // after those that fill the other reply words.
    static const int aal_subs[3] = {2, 1, 0};
    for (int i = 0; i < n; i++) {
        ioctls[i] = lanmux_ioctl_alloc(mp, r->cmd, r->len, str);
        // All ioctls are built before primary, brd_ioctl or the driver is touched, so running out
        // of memory only needs the built ones freed.
        if (!ioctls[i]) {
            for (int j = 0; j < i; j++)
                freemsg(ioctls[j]);
            lanmux_iocnak(q, mp, ENOSR);
            return;
        }
        reinterpret_cast<struct iocblk *>(ioctls[i]->b_rptr)->ioc_id = id;
        uint8_t *bd = ioctls[i]->b_cont->b_rptr;
        // With a sub-code the request words start at byte 4 of the ioctl data, without one at byte
        // 0.
        if (r->sub >= 0) {
            uint32_t sub = static_cast<uint32_t>(n == 3 ? aal_subs[i] : r->sub);
            memcpy(bd, &sub, 4);
            if (r->words)
                memcpy(bd + 4, reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE, static_cast<size_t>(r->words) * 4);
        } else if (r->words) {
            memcpy(bd, reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE, static_cast<size_t>(r->words) * 4);
        }
    }
    lanmux_softc_t *sc = &lanmux_softc[req->link];
    // primary takes the first request word before the driver has agreed; the old value is saved
    // under the same lock for lanmux_aal_dai_error.
    if (prim == DAI_BRD_CFG && type == SET_RDLINK) {
        uint32_t w0;
        memcpy(&w0, reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE, 4);
        mutex_enter(&sc->lock);
        save_primary[req->link] = sc->primary;
        sc->primary = w0;
        mutex_exit(&sc->lock);
    }
    // The acknowledgement is prepared now, while the message is still private to this call;
    // brd_complete adds the outcome later.
    req->SzIO = r->szio;
    DB_TYPE(mp) = M_IOCACK;
    ioc->ioc_count = r->szio;
    ioc->ioc_error = 0;
    ioc->ioc_rval = 0;
    held_id(mp) = id;
    rw_enter(&lanmuxstruplock, RW_READER);
    mblk_t *old = str->brd_ioctl;
    str->brd_ioctl = mp;
    rw_exit(&lanmuxstruplock);
    if (old)
        freemsg(old); /* a newer board request releases the older one unanswered */
    // Sent only after the request is parked, since an answer may come back before putnext returns.
    for (int i = 0; i < n; i++)
        putnext(sc->lower_wq, ioctls[i]);
}

// Uses up mp on every path. An answer that does not fit is dropped and the request stays parked.
void lanmux_aal_dai_response(lanmuxstr *str, mblk_t *mp)
{
    mblk_t *held = str->brd_ioctl;
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    auto *req = reinterpret_cast<req_param_t *>(held->b_cont->b_rptr);
    const brd_row *r = brd_lookup(req->prim, req->type);
    mblk_t *d = mp->b_cont;
    /* the answer must be the one this request asked for, and whole */
    if (!r || ioc->ioc_cmd != r->cmd || (r->cmd == BRDIOC_GET_STATS && (!d || MBLKL(d) < r->len))) {
        freemsg(mp);
        return;
    }
    int sub = r->cmd == BRDIOC_GET_STATS ? static_cast<int>(ans_word(d, 0)) : -1;
    bool aal = req->prim == DAI_BRD_INFO && req->type == GET_AAL_DRV_STATS;
    if (r->cmd == BRDIOC_GET_STATS && (aal ? (sub < 0 || sub > 2) : sub != r->sub)) {
        freemsg(mp);
        return;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(req) + DAI_HDR_SIZE;
    if (aal) {
        // The three answers share one reply: sub-code 1 fills word 0, sub-code 2 words 1 and 6 to
        // 22, sub-code 0 words 2 to 5.
        if (sub == 1) {
            put_word(req, 0, ans_word(d, 1));
        } else if (sub == 2) {
            put_word(req, 1, ans_word(d, 24));
            for (int i = 0; i < 11; i++)
                put_word(req, 6 + i, ans_word(d, 1 + i));
            for (int i = 0; i < 3; i++)
                put_word(req, 17 + i, ans_word(d, 16 + i));
            for (int i = 0; i < 2; i++)
                put_word(req, 20 + i, ans_word(d, 21 + i));
            put_word(req, 22, 0);
        } else {
            for (int i = 0; i < 4; i++)
                put_word(req, 2 + i, ans_word(d, 1 + i));
        }
        freemsg(mp);
        if (sub == 0)
            brd_complete(str, 0);
        return;
    }
    if (req->prim == DAI_BRD_INFO) {
        switch (req->type) {
        case GET_SUNI_STATS: {
            // Word 0 comes from the adapter record, not from the answer. The blocks below skip
            // answer words 29 to 31, 38 to 40 and 55 to 57; the last reply word is 58, which ends
            // at byte 16 + 59 * 4 = 252, the row's szio.
            put_word(req, 0, suni_phy(lanmux_softc[req->link].line_type));
            for (int i = 1; i <= 22; i++)
                put_word(req, i, ans_word(d, i));
            for (int i = 0; i < 6; i++)
                put_word(req, 25 + i, ans_word(d, 23 + i));
            for (int i = 0; i < 6; i++)
                put_word(req, 31 + i, ans_word(d, 32 + i));
            for (int i = 0; i < 14; i++)
                put_word(req, 37 + i, ans_word(d, 41 + i));
            for (int i = 0; i < 8; i++)
                put_word(req, 51 + i, ans_word(d, 58 + i));
            break;
        }
        default: {
            /* the payload behind the sub-code word; what the answer lacks is zero */
            int want = r->szio - DAI_HDR_SIZE;
            // For a row with len 16384 and szio 16400, want is 16384 and have 16380, so the last 4
            // bytes are zeroed. The length check above guarantees that have bytes follow the
            // sub-code.
            int have = r->len - 4 < want ? r->len - 4 : want;
            memcpy(out, d->b_rptr + 4, static_cast<size_t>(have));
            memset(out + have, 0, static_cast<size_t>(want - have));
            break;
        }
        }
    }
    freemsg(mp);
    brd_complete(str, 0);
}

void lanmux_aal_dai_error(lanmuxstr *str, mblk_t *mp, int err)
{
    mblk_t *held = str->brd_ioctl;
    auto *req = reinterpret_cast<req_param_t *>(held->b_cont->b_rptr);
    uint16_t status = static_cast<uint16_t>(brd_errno_status(err));
    freemsg(mp);
    if (!brd_lookup(req->prim, req->type)) {
        cmn_err(CE_WARN, "lanmux_aal_dai_error: IOCTL error");
        return;
    }
    // The driver refused the change made in advance, so primary goes back to its saved value
    // before the user hears of the failure.
    if (req->prim == DAI_BRD_CFG && req->type == SET_RDLINK) {
        lanmux_softc_t *sc = &lanmux_softc[req->link];
        mutex_enter(&sc->lock);
        sc->primary = save_primary[req->link];
        mutex_exit(&sc->lock);
    }
    brd_complete(str, status);
}
