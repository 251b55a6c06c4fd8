// A signalling link (SSCF-UNI over SSCOP) behind a plain interface, for
// programs that carry VCI 5 themselves (the simulated switch, tests).
// Single-threaded per link; no lock. Times are tenths of a second.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sscf_uni.h"

enum QsaalRole : uint8_t { QSAAL_ROLE_USER = 0, QSAAL_ROLE_NETWORK = 1 };

struct QsaalLinkOps {
    void *ctx = nullptr;
    // One SSCOP PDU to put on the wire (an AAL5 SDU). Must not call back
    // into the link synchronously.
    void (*send)(void *ctx, const uint8_t *pdu, size_t len) = nullptr;
    // Link up / down; up again, without a down, when the peer re-establishes it in place.
    void (*status)(void *ctx, int up) = nullptr;
    void (*data)(void *ctx, const uint8_t *p, size_t len) = nullptr;      // a signalling message
    void (*error)(void *ctx, uint16_t maaCode, uint32_t count) = nullptr; // MAA-ERROR report
};

struct QsaalLink;

// The user role establishes the link at the first tick and again after
// every release it did not ask for; the network role waits for the peer.
QsaalLink *qsaal_link_create(QsaalRole role, uint8_t variant, const SscopParams *prm, const QsaalLinkOps *ops);
void qsaal_link_destroy(QsaalLink *l);
// A received AAL5 SDU from VCI 5; -1 when it was malformed (counted).
int qsaal_link_rx(QsaalLink *l, const uint8_t *pdu, size_t len);
// Advance the link's clock (tenths of a second, any origin).
void qsaal_link_tick(QsaalLink *l, uint32_t now);
// Send a signalling message; -1 when the link is not up or it is too long.
int qsaal_link_send(QsaalLink *l, const uint8_t *p, size_t len);
// Release the link (it stays down until qsaal_link_start).
int qsaal_link_stop(QsaalLink *l);
int qsaal_link_start(QsaalLink *l);
int qsaal_link_up(const QsaalLink *l);
SscopState qsaal_link_sscop_state(const QsaalLink *l);
// Messages queued or sent but not yet acknowledged by the peer.
size_t qsaal_link_backlog(const QsaalLink *l);
const SscopStats *qsaal_link_stats(const QsaalLink *l);
