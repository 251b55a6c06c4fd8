/*
 * Signalling DAI requests (classes 0x21, 0x22): relay to the daemon as
 * DRV_DAI messages, the relay list dai_buf_lst_p, and completion with the
 * daemon's answer. The list is guarded by dai_buf_lock, always taken inside
 * lanmuxstruplock when both are held.
 */
#include "lanmux_dai.h"

struct dai_buf_node {
    uint32_t cookie;     /* request cookie: a unique id, never an address */
    mblk_t *held;        /* the held ioctl message */
    lanmuxstr *str;      /* its stream */
    uint16_t size;       /* the request's size */
    uint16_t prim, type; /* an answer must name the same request */
    dai_buf_node *next;
};

static dai_buf_node *dai_buf_lst_p;
static kmutex_t dai_buf_lock;
static uint32_t dai_next_cookie;

void dai_relay_init(void)
{
    mutex_init(&dai_buf_lock, "DAI relay list", MUTEX_DRIVER, nullptr);
    dai_buf_lst_p = nullptr; /* nodes of an earlier host went with its memory */
    dai_next_cookie = 0;
}

static void node_unlink(dai_buf_node *n)
{
    for (dai_buf_node **pp = &dai_buf_lst_p; *pp; pp = &(*pp)->next)
        if (*pp == n) {
            *pp = n->next;
            break;
        }
}

void dai_relay_forget(mblk_t *held)
{
    mutex_enter(&dai_buf_lock);
    for (dai_buf_node *n = dai_buf_lst_p; n; n = n->next)
        if (n->held == held) {
            node_unlink(n);
            kmem_free(n, sizeof(*n));
            break;
        }
    mutex_exit(&dai_buf_lock);
}

/* Caller holds lanmuxstruplock; str holds mp in sig_ioctl. */
static void sig_ack(lanmuxstr *str, mblk_t *mp)
{
    auto *req = reinterpret_cast<req_param_t *>(mp->b_cont->b_rptr);
    str->sig_ioctl = nullptr;
    int szio = req->SzIO;
    if (szio < DAI_HDR_SIZE || szio > MBLKL(mp->b_cont))
        szio = req->SzIO = DAI_HDR_SIZE;
    lanmux_iocack(WR(str->rq), mp, szio, req->resp_status ? -1 : 0);
}

void dai_sig_complete(lanmuxstr *str, mblk_t *mp)
{
    dai_relay_forget(mp);
    rw_enter(&lanmuxstruplock, RW_READER);
    if (lanmux_find_str(str) && str->sig_ioctl == mp)
        sig_ack(str, mp);
    rw_exit(&lanmuxstruplock);
}

void sig_dai_indication(req_param_t *req)
{
    if (req->size < DAI_SIGHDR_SIZE) {
        req->resp_status = INVALID_BUFSIZE;
        return;
    }
    /* the daemon reads one message of at most 1024 bytes; the copy stays inside the buffer */
    int limit = req->size < DAI_SIG_MAX_SZIO ? req->size : DAI_SIG_MAX_SZIO;
    if (req->SzIO < DAI_SIGHDR_SIZE || req->SzIO > limit) {
        req->resp_status = INVALID_BUFSIZE;
        return;
    }
    if (!lanmux_softc[0].sig_up || !lanmux_driver.sig_rq) {
        req->resp_status = DAI_SIG_NOT_PRESENT;
        return;
    }
    mblk_t *m = allocb(sizeof(DRVRMSG) + req->SzIO, BPRI_LO);
    if (!m) {
        cmn_err(CE_WARN, "ATM sig_dai_indication: alloc failed");
        req->resp_status = BUFALLOC_ERROR;
        return;
    }
    rw_enter(&lanmuxstruplock, RW_READER);
    lanmuxstr *str = nullptr;
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (s->sig_ioctl && s->sig_ioctl->b_cont && s->sig_ioctl->b_cont->b_rptr == reinterpret_cast<uint8_t *>(req)) {
            str = s;
            break;
        }
    if (!str) {
        rw_exit(&lanmuxstruplock);
        freemsg(m);
        req->resp_status = BUFALLOC_ERROR;
        return;
    }
    mutex_enter(&dai_buf_lock);
    dai_buf_node *n = nullptr;
    for (dai_buf_node *p = dai_buf_lst_p; p; p = p->next)
        if (p->held == str->sig_ioctl)
            n = p;
    if (!n) {
        n = static_cast<dai_buf_node *>(kmem_zalloc(sizeof(*n), KM_SLEEP));
        dai_buf_node **tail = &dai_buf_lst_p;
        while (*tail)
            tail = &(*tail)->next;
        *tail = n;
    }
    if (++dai_next_cookie == 0)
        dai_next_cookie = 1;
    n->cookie = dai_next_cookie;
    n->held = str->sig_ioctl;
    n->str = str;
    n->size = req->size;
    n->prim = req->prim;
    n->type = req->type;
    uint32_t cookie = n->cookie;
    mutex_exit(&dai_buf_lock);
    rw_exit(&lanmuxstruplock);

    DRVRMSG h = {req->SzIO, DRV_DAI};
    memcpy(m->b_wptr, &h, sizeof(h));
    memcpy(m->b_wptr + sizeof(h), req, req->SzIO);
    memcpy(m->b_wptr + sizeof(h) + SIGDAI_REQ_COOKIE, &cookie, 4);
    m->b_wptr += sizeof(h) + req->SzIO;
    sig_indication(req->link, m);
}

void user_dai_indication(int, req_param_t *req, uint32_t stream_cookie)
{
    rw_enter(&lanmuxstruplock, RW_READER);
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (s->minor + 1 == stream_cookie && s->sig_ioctl && s->sig_ioctl->b_cont &&
            s->sig_ioctl->b_cont->b_rptr == reinterpret_cast<uint8_t *>(req)) {
            sig_ack(s, s->sig_ioctl);
            break;
        }
    rw_exit(&lanmuxstruplock);
}

/* Body of a DRV_DAI message from the daemon; the caller frees mp. */
void atm_dai_answer(mblk_t *, const uint8_t *body, uint32_t len)
{
    if (len < DAI_SIGHDR_SIZE) {
        cmn_err(CE_WARN, "ATM:Bad DRV_DAI msg header from UNI");
        return;
    }
    req_param_t ans;
    memcpy(&ans, body, sizeof(ans));
    uint32_t cookie;
    memcpy(&cookie, body + SIGDAI_REQ_COOKIE, 4);

    rw_enter(&lanmuxstruplock, RW_READER);
    mutex_enter(&dai_buf_lock);
    dai_buf_node *n = dai_buf_lst_p;
    while (n && n->cookie != cookie)
        n = n->next;
    if (!n || n->prim != ans.prim || n->type != ans.type || !lanmux_find_str(n->str) || n->str->sig_ioctl != n->held) {
        mutex_exit(&dai_buf_lock);
        rw_exit(&lanmuxstruplock);
        cmn_err(CE_WARN, "ATM: Corrupted DRV_DAI msg from UNI");
        return;
    }
    node_unlink(n);
    mutex_exit(&dai_buf_lock);
    lanmuxstr *str = n->str;
    mblk_t *held = n->held;
    uint16_t size = n->size;
    kmem_free(n, sizeof(*n));

    auto *req = reinterpret_cast<req_param_t *>(held->b_cont->b_rptr);
    if (len <= size && ans.SzIO >= DAI_HDR_SIZE && ans.SzIO <= len) {
        memcpy(req, body, len);
    } else {
        req->resp_status = DAI_INVALIDUNIDAIMSG;
        req->SzIO = DAI_HDR_SIZE;
    }
    sig_ack(str, held); /* as user_dai_indication, without giving up the list lock */
    rw_exit(&lanmuxstruplock);
}

/* A closing stream: both held requests go without an answer (caller holds
 * lanmuxstruplock as writer). */
void lanmux_release_held(lanmuxstr *str)
{
    if (str->sig_ioctl) {
        dai_relay_forget(str->sig_ioctl);
        freemsg(str->sig_ioctl);
        str->sig_ioctl = nullptr;
    }
    if (str->brd_ioctl) {
        freemsg(str->brd_ioctl);
        str->brd_ioctl = nullptr;
    }
}
