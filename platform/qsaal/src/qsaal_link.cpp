// Plain signalling link: an SSCF-UNI instance with its re-establishment
// policy and callbacks. Single-threaded per link; no lock.
#include "qsaal_link.h"

#include <new>

struct QsaalLink {
    Sscf sscf;
    QsaalRole role;
    QsaalLinkOps ops;
    bool wanted; // the owner wants the link up (user role)
    bool up;
    uint32_t now;
};

namespace
{

void l_tx(void *ctx, const uint8_t *p, size_t n)
{
    QsaalLink *l = static_cast<QsaalLink *>(ctx);
    if (l->ops.send)
        l->ops.send(l->ops.ctx, p, n);
}
void set_up(QsaalLink *l, bool up)
{
    if (l->up == up)
        return;
    l->up = up;
    if (l->ops.status)
        l->ops.status(l->ops.ctx, up);
}
void l_signal(void *ctx, SscfSignal sig, const uint8_t *, size_t)
{
    QsaalLink *l = static_cast<QsaalLink *>(ctx);
    switch (sig) {
    case AAL_ESTABLISH_IND:
        // The peer re-established a link that was up (a restarted peer, a
        // resynchronisation or a recovery): it may have lost state, so the
        // owner hears "up" again.
        l->up = true;
        if (l->ops.status)
            l->ops.status(l->ops.ctx, 1);
        break;
    case AAL_ESTABLISH_CFM:
        set_up(l, true);
        break;
    case AAL_RELEASE_IND:
    case AAL_RELEASE_CFM:
        set_up(l, false);
        break;
    }
}
void l_data(void *ctx, const uint8_t *p, size_t n)
{
    QsaalLink *l = static_cast<QsaalLink *>(ctx);
    if (l->ops.data)
        l->ops.data(l->ops.ctx, p, n);
}
void l_maa(void *ctx, uint16_t code, uint32_t count)
{
    QsaalLink *l = static_cast<QsaalLink *>(ctx);
    if (l->ops.error)
        l->ops.error(l->ops.ctx, code, count);
}

} // namespace

QsaalLink *qsaal_link_create(QsaalRole role, uint8_t variant, const SscopParams *prm, const QsaalLinkOps *ops)
{
    QsaalLink *l = new (std::nothrow) QsaalLink;
    if (!l)
        return nullptr;
    l->role = role;
    l->ops = ops ? *ops : QsaalLinkOps{};
    l->wanted = role == QSAAL_ROLE_USER;
    l->up = false;
    l->now = 0;
    SscfOps so;
    so.ctx = l;
    so.tx = l_tx;
    so.signal = l_signal;
    so.data = l_data;
    so.maaError = l_maa;
    sscf_init(&l->sscf, variant, prm ? *prm : SscopParams{}, so);
    return l;
}

void qsaal_link_destroy(QsaalLink *l) { delete l; }

int qsaal_link_rx(QsaalLink *l, const uint8_t *pdu, size_t len) { return sscf_rx(&l->sscf, pdu, len); }

void qsaal_link_tick(QsaalLink *l, uint32_t now)
{
    l->now = now;
    sscf_tick(&l->sscf, now);
    // Re-establish outside any upcall, once the previous connection is gone.
    if (l->wanted && l->sscf.state == SSCF_RELEASED && l->sscf.sscop.state == SS_IDLE)
        sscf_establish_req(&l->sscf);
}

int qsaal_link_send(QsaalLink *l, const uint8_t *p, size_t len) { return sscf_data_req(&l->sscf, p, len); }

int qsaal_link_stop(QsaalLink *l)
{
    l->wanted = false;
    return sscf_release_req(&l->sscf);
}

int qsaal_link_start(QsaalLink *l)
{
    if (l->role == QSAAL_ROLE_USER)
        l->wanted = true;
    return 0;
}

int qsaal_link_up(const QsaalLink *l) { return l->up; }
SscopState qsaal_link_sscop_state(const QsaalLink *l) { return l->sscf.sscop.state; }
const SscopStats *qsaal_link_stats(const QsaalLink *l) { return &l->sscf.sscop.st; }
size_t qsaal_link_backlog(const QsaalLink *l) { return sscop_backlog(&l->sscf.sscop); }
