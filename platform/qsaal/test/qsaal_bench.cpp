// qsaal_bench: SSCOP messages per second between a user-role and a
// network-role link over in-memory pipes, without loss and with 5% loss,
// and the cost per message against a plain copy of the same bytes.
// Usage: qsaal_bench [messages] [message bytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "qsaal_link.h"

namespace
{

// Drives both links in one thread. Messages enter at the user end, each link's send callback
// appends frames to that end's queue, and flush() in run() hands queued frames to the opposite
// link. The two End structs are the callback contexts, so link status and received message numbers
// land there and steer the loops in run(). Protocol time is a plain counter, while the wall clock
// covers the transfer only. main() measures the copy first because each run's cost is divided by
// it.
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct End {
    QsaalLink *link = nullptr;
    std::deque<std::vector<uint8_t>> *out = nullptr;
    uint32_t expect = 0; // next message number
    bool bad = false;
    bool up = false;
};

void b_send(void *c, const uint8_t *p, size_t n) { static_cast<End *>(c)->out->emplace_back(p, p + n); }
void b_status(void *c, int up) { static_cast<End *>(c)->up = up; }
// The first four bytes hold the message number, so a lost, repeated or swapped message differs
// from expect. expect rises even on a mismatch and so doubles as the count of deliveries, while
// bad stays set.
void b_data(void *c, const uint8_t *p, size_t n)
{
    End *e = static_cast<End *>(c);
    uint32_t k;
    if (n < sizeof k) {
        e->bad = true;
        return;
    }
    std::memcpy(&k, p, sizeof k);
    if (k != e->expect)
        e->bad = true;
    e->expect++;
}

struct Result {
    double secs;
    uint32_t delivered;
    uint32_t retx;
    uint32_t pdus;
    bool ok;
};

Result run(double loss, uint32_t total, size_t size)
{
    std::deque<std::vector<uint8_t>> u2n, n2u;
    End u, n;
    u.out = &u2n;
    n.out = &n2u;
    QsaalLinkOps ou{&u, b_send, b_status, b_data, nullptr}, on{&n, b_send, b_status, b_data, nullptr};
    SscopParams prm;
    u.link = qsaal_link_create(QSAAL_ROLE_USER, SSCOP_V_Q2110, &prm, &ou);
    n.link = qsaal_link_create(QSAAL_ROLE_NETWORK, SSCOP_V_Q2110, &prm, &on);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(0, 1);
    uint32_t now = 0, sent = 0;
    std::vector<uint8_t> m(size, 0x5A);
    auto flush = [&](std::deque<std::vector<uint8_t>> &q, QsaalLink *to) {
        bool moved = false;
        while (!q.empty()) {
            std::vector<uint8_t> f = std::move(q.front());
            q.pop_front();
            moved = true;
            // A dropped frame has already set moved, so run() lets time pass only after a round in
            // which both queues were empty.
            if (loss > 0 && uni(rng) < loss)
                continue;
            qsaal_link_rx(to, f.data(), f.size());
        }
        return moved;
    };
    auto tick = [&] {
        now++;
        qsaal_link_tick(u.link, now);
        qsaal_link_tick(n.link, now);
    };
    // Frames can be lost during setup too, so every round ticks to keep the timers running. This
    // happens before t0 and stays out of the result.
    while (!(u.up && n.up)) {
        tick();
        flush(u2n, n.link);
        flush(n2u, u.link);
    }
    double t0 = now_s();
    while (n.expect < total && !n.bad) {
        // The cap on the backlog keeps the whole load from being queued at once. A refused send
        // leaves sent unchanged, so the same number is offered again in the next round.
        while (sent < total && qsaal_link_backlog(u.link) < 256) {
            std::memcpy(m.data(), &sent, sizeof sent);
            if (qsaal_link_send(u.link, m.data(), m.size()) != 0)
                break;
            sent++;
        }
        bool moved = flush(u2n, n.link);
        // The |= makes this flush run whatever the first one returned; a short-circuit || would
        // starve the return direction.
        moved |= flush(n2u, u.link);
        if (!moved)
            tick(); // only waiting on a timer: let virtual time pass
    }
    double secs = now_s() - t0;
    Result r{secs, n.expect, qsaal_link_stats(u.link)->sdRetx, qsaal_link_stats(u.link)->pduTx,
             !n.bad && n.expect == total};
    qsaal_link_destroy(u.link);
    qsaal_link_destroy(n.link);
    return r;
}

double copy_cost(uint32_t total, size_t size)
{
    std::vector<uint8_t> src(size, 0x5A), dst(size);
    volatile uint8_t sink = 0;
    double t0 = now_s();
    for (uint32_t i = 0; i < total; i++) {
        std::memcpy(src.data(), &i, sizeof i);
        std::memcpy(dst.data(), src.data(), size);
        // Reading a copied byte into a volatile keeps the compiler from dropping the copies as
        // unused.
        sink = sink + dst[i % size];
    }
    return (now_s() - t0) / total;
}

} // namespace

int main(int argc, char **argv)
{
    long total = argc > 1 ? std::atol(argv[1]) : 200000;
    long size = argc > 2 ? std::atol(argv[2]) : 128;
    // atol gives 0 for text without a number, which ends here. Four bytes is the least that holds
    // the message number.
    if (total <= 0 || size < 4 || size_t(size) > SSCOP_MAX_INFO) {
        std::fprintf(stderr, "usage: qsaal_bench [messages] [bytes 4-%zu]\n", SSCOP_MAX_INFO);
        return 2;
    }
    double copy = copy_cost(uint32_t(total), size_t(size));
    std::printf("messages %ld of %ld bytes; plain copy %.1f ns/message\n", total, size, copy * 1e9);
    int rc = 0;
    for (double loss : {0.0, 0.05}) {
        Result r = run(loss, uint32_t(total), size_t(size));
        double per = r.secs / r.delivered;
        std::printf(
            "loss %2.0f%%: %9.0f messages/s, %7.1f ns/message (%.0fx a copy), %u retransmitted, %u PDUs sent%s\n",
            loss * 100, r.delivered / r.secs, per * 1e9, per / copy, r.retx, r.pdus, r.ok ? "" : "  DELIVERY ERROR");
        if (!r.ok)
            rc = 1;
    }
    return rc;
}
