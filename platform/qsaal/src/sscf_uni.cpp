// SSCF-UNI: maps the SAAL user's AAL-* primitives onto SSCOP's AA-*
// signals; an incoming connection, resync or recovery is accepted at once.
// Single-threaded; no lock.
#include "sscf_uni.h"

// The code is 26 plus the letter's distance from 'A', so 'A' gives 26, 'M' 38, 'O' 40 and 'X' 49.
// 'N' is refused, which leaves 39 unused, and letters outside A to X give 0.
uint16_t sscf_maa_code(char letter)
{
    if (letter < 'A' || letter > 'X' || letter == 'N')
        return 0;
    return uint16_t(26 + (letter - 'A'));
}

namespace
{

void up(Sscf *f, SscfSignal sig, const uint8_t *uu = nullptr, size_t n = 0)
{
    if (f->ops.signal)
        f->ops.signal(f->ops.ctx, sig, uu, n);
}

void on_tx(void *ctx, const uint8_t *p, size_t n)
{
    Sscf *f = static_cast<Sscf *>(ctx);
    if (f->ops.tx)
        f->ops.tx(f->ops.ctx, p, n);
}
void on_data(void *ctx, const uint8_t *p, size_t n)
{
    Sscf *f = static_cast<Sscf *>(ctx);
    if (f->ops.data)
        f->ops.data(f->ops.ctx, p, n);
}
void on_unitdata(void *ctx, const uint8_t *p, size_t n, int mgmt)
{
    Sscf *f = static_cast<Sscf *>(ctx);
    if (mgmt) {
        if (f->ops.mUnitdata)
            f->ops.mUnitdata(f->ops.ctx, p, n);
    } else if (f->ops.unitdata)
        f->ops.unitdata(f->ops.ctx, p, n);
}
void on_maa(void *ctx, char code, uint32_t count)
{
    Sscf *f = static_cast<Sscf *>(ctx);
    if (f->ops.maaError)
        f->ops.maaError(f->ops.ctx, sscf_maa_code(code), count);
}

// The state changes before the SSCOP response and before the upcall, so a user who calls back from
// inside the signal is judged by the new state.
void on_signal(void *ctx, SscopSignal sig, const uint8_t *uu, size_t n, int source)
{
    Sscf *f = static_cast<Sscf *>(ctx);
    switch (sig) {
    case AA_ESTABLISH_IND:
        f->state = SSCF_ESTABLISHED;
        // The response runs at once and leaves SSCOP ready for data, so the user can already send
        // from inside the indication that follows.
        sscop_establish_rsp(&f->sscop, nullptr, 0);
        up(f, AAL_ESTABLISH_IND, uu, n);
        break;
    case AA_ESTABLISH_CFM:
        f->state = SSCF_ESTABLISHED;
        up(f, AAL_ESTABLISH_CFM, uu, n);
        break;
    case AA_RELEASE_IND:
        f->state = SSCF_RELEASED;
        up(f, AAL_RELEASE_IND, uu, n);
        break;
    case AA_RELEASE_CFM:
        // A confirm that arrives while no release is awaited changes nothing and is not passed on.
        if (f->state == SSCF_AWAIT_RELEASE) {
            f->state = SSCF_RELEASED;
            up(f, AAL_RELEASE_CFM);
        }
        break;
    case AA_RESYNC_IND:
        // Under UNI 3.0 a resynchronisation by the peer is reported as misuse, yet it is still
        // answered and indicated like the others.
        if (f->sscop.variant == SSCOP_V_UNI30 && f->ops.maaError)
            f->ops.maaError(f->ops.ctx, SSCF_MAA_RESYNC_MISUSE, 0);
        f->state = SSCF_ESTABLISHED;
        sscop_resync_rsp(&f->sscop);
        up(f, AAL_ESTABLISH_IND);
        break;
    case AA_RESYNC_CFM:
        f->state = SSCF_ESTABLISHED;
        up(f, AAL_ESTABLISH_CFM);
        break;
    case AA_RECOVER_IND:
        f->state = SSCF_ESTABLISHED;
        sscop_recover_rsp(&f->sscop);
        up(f, AAL_ESTABLISH_IND);
        break;
    }
    (void)source;
}

} // namespace

// SSCOP keeps f as its callback context, so the Sscf must stay at the same address for as long as
// it is used.
void sscf_init(Sscf *f, uint8_t variant, const SscopParams &prm, const SscfOps &ops)
{
    f->ops = ops;
    f->state = SSCF_RELEASED;
    SscopOps so;
    so.ctx = f;
    so.tx = on_tx;
    so.signal = on_signal;
    so.data = on_data;
    so.unitdata = on_unitdata;
    so.maaError = on_maa;
    sscop_init(&f->sscop, variant, prm, so);
}

int sscf_establish_req(Sscf *f)
{
    switch (f->state) {
    case SSCF_ESTABLISHED:
        // Re-establishing an established link is a resynchronisation.
        if (sscop_resync_req(&f->sscop, nullptr, 0) != 0)
            return -1;
        // This is written after the SSCOP call. If ops.tx delivered the peer's answer
        // synchronously, the state set by that answer would be overwritten here.
        f->state = SSCF_AWAIT_RESYNC;
        return 0;
    case SSCF_RELEASED:
    case SSCF_AWAIT_RELEASE:
        if (sscop_establish_req(&f->sscop, nullptr, 0) != 0)
            return -1;
        f->state = SSCF_AWAIT_ESTABLISH;
        return 0;
    // An establishment or resynchronisation is already under way, so a second request is refused.
    default:
        return -1;
    }
}

int sscf_release_req(Sscf *f)
{
    if (f->state == SSCF_RELEASED)
        return -1;
    if (sscop_release_req(&f->sscop, nullptr, 0) != 0)
        return -1;
    // SSCOP may be idle already, because refusing a pending connection ends it without a confirm.
    // Only otherwise is there an AA-RELEASE.cfm to wait for.
    f->state = f->sscop.state == SS_IDLE ? SSCF_RELEASED : SSCF_AWAIT_RELEASE;
    return 0;
}

int sscf_data_req(Sscf *f, const uint8_t *p, size_t len)
{
    // An SSCOP recovery does not change this state, so data is still accepted then and waits in
    // SSCOP's queue.
    if (f->state != SSCF_ESTABLISHED)
        return -1;
    return sscop_data_req(&f->sscop, p, len);
}

int sscf_unitdata_req(Sscf *f, const uint8_t *p, size_t len) { return sscop_unitdata_req(&f->sscop, p, len, 0); }

int sscf_rx(Sscf *f, const uint8_t *pdu, size_t len) { return sscop_rx(&f->sscop, pdu, len); }
void sscf_tick(Sscf *f, uint32_t now) { sscop_tick(&f->sscop, now); }
