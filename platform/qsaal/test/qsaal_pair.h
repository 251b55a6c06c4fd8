// Test fixture: a user-role and a network-role link over two in-memory
// pipes, with optional loss, reordering and per-PDU filters, on virtual
// time (one tick = a tenth of a second).
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qsaal_link.h"
#include "sscop_pdu.h"

struct Pipe {
    std::vector<std::vector<uint8_t>> q;
    double loss = 0;                            // probability that a frame is dropped
    unsigned reorder = 1;                       // a frame is picked among the first `reorder` queued
    bool cut = false;                           // drops everything
    std::function<bool(const SscopPdu &)> drop; // sees every frame; drops those it returns true for
    std::vector<std::vector<uint8_t>> log;      // every frame put in
    uint32_t dropped = 0;
};

struct Side {
    QsaalLink *link = nullptr;
    Pipe *out = nullptr;
    std::vector<std::string> rx;  // messages delivered
    std::vector<int> status;      // link up/down reports, in order
    std::vector<uint16_t> errors; // MAA-ERROR codes
};

struct QsaalPair {
    Side user, net;
    Pipe u2n, n2u;
    uint8_t variant;
    SscopParams prm;
    uint32_t now = 0;
    std::mt19937 rng{12345};

    static void on_send(void *c, const uint8_t *p, size_t n)
    {
        Side *s = static_cast<Side *>(c);
        s->out->q.emplace_back(p, p + n);
        s->out->log.emplace_back(p, p + n);
    }
    static void on_status(void *c, int up) { static_cast<Side *>(c)->status.push_back(up); }
    static void on_data(void *c, const uint8_t *p, size_t n)
    {
        static_cast<Side *>(c)->rx.emplace_back(reinterpret_cast<const char *>(p), n);
    }
    static void on_error(void *c, uint16_t code, uint32_t) { static_cast<Side *>(c)->errors.push_back(code); }

    QsaalLink *make(Side &s, QsaalRole role)
    {
        QsaalLinkOps ops;
        ops.ctx = &s;
        ops.send = on_send;
        ops.status = on_status;
        ops.data = on_data;
        ops.error = on_error;
        return qsaal_link_create(role, variant, &prm, &ops);
    }

    explicit QsaalPair(uint8_t v = SSCOP_V_Q2110, SscopParams p = SscopParams{}) : variant(v), prm(p)
    {
        user.out = &u2n;
        net.out = &n2u;
        user.link = make(user, QSAAL_ROLE_USER);
        net.link = make(net, QSAAL_ROLE_NETWORK);
    }
    ~QsaalPair()
    {
        qsaal_link_destroy(user.link);
        qsaal_link_destroy(net.link);
    }
    // The network side loses its state (a restart of the switch's port).
    void restart_net()
    {
        qsaal_link_destroy(net.link);
        net.link = make(net, QSAAL_ROLE_NETWORK);
        qsaal_link_tick(net.link, now);
    }

    bool deliver_one(Pipe &p, QsaalLink *to)
    {
        if (p.q.empty())
            return false;
        size_t k = std::min<size_t>(p.reorder, p.q.size());
        size_t i = k > 1 ? rng() % k : 0;
        std::vector<uint8_t> f = std::move(p.q[i]);
        p.q.erase(p.q.begin() + long(i));
        bool lose = false;
        if (p.drop) {
            SscopPdu pdu;
            if (sscop_decode(f.data(), f.size(), variant, &pdu) == 0 && p.drop(pdu))
                lose = true;
        }
        if (p.cut || (p.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p.loss))
            lose = true;
        if (lose) {
            p.dropped++;
            return true;
        }
        qsaal_link_rx(to, f.data(), f.size());
        return true;
    }
    // Deliver everything in flight, then advance both clocks by one tick.
    void step()
    {
        while (deliver_one(u2n, net.link) || deliver_one(n2u, user.link)) {
        }
        now++;
        qsaal_link_tick(user.link, now);
        qsaal_link_tick(net.link, now);
    }
    void run(uint32_t ticks)
    {
        for (uint32_t i = 0; i < ticks; i++)
            step();
    }
    bool run_until(const std::function<bool()> &done, uint32_t maxTicks)
    {
        for (uint32_t i = 0; i < maxTicks; i++) {
            if (done())
                return true;
            step();
        }
        return done();
    }
    bool up() const { return qsaal_link_up(user.link) && qsaal_link_up(net.link); }
};

inline int count_type(const Pipe &p, uint8_t type, uint8_t variant)
{
    int n = 0;
    for (auto &f : p.log) {
        SscopPdu pdu;
        if (sscop_decode(f.data(), f.size(), variant, &pdu) == 0 && pdu.type == type)
            n++;
    }
    return n;
}
