// The signalling module's interface for a layer on top, in process: the
// switch core is stubbed, a user-role link plays the adapter's side, time
// is virtual.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "qsaal_link.h"
#include "sw_core.h"
#include "sw_sig.h"

int sw_sig_init(int nports);

/* The core as the module sees it. */
int sw_verbose;
static const sw_module *g_mod;
static uint64_t g_now_ms = 1000;
static std::deque<std::pair<int, std::vector<uint8_t>>> g_to_host; /* (port, PDU) */

uint64_t sw_now_ms(void) { return g_now_ms; }
void sw_log(const char *, ...) {}
void sw_warn(const void *, const char *, ...) {}
int sw_register(const sw_module *m)
{
    g_mod = m;
    return 0;
}
int sw_claim_vc(const sw_module *, int, uint16_t, uint8_t, void *) { return 0; }
void sw_count_channel(int, uint16_t) {}
int sw_send(int port, uint16_t, uint16_t, const uint8_t *data, size_t len)
{
    g_to_host.emplace_back(port, std::vector<uint8_t>(data, data + len));
    return 0;
}

namespace
{

/* Echoes every message back from inside its data callback and records link events. */
struct EchoLayer {
    std::vector<std::pair<int, int>> events; /* (port, up) */
    int sent = 0;
    static void link(int port, int up, void *c) { static_cast<EchoLayer *>(c)->events.push_back({port, up}); }
    static void data(int port, const uint8_t *m, size_t n, void *c)
    {
        std::vector<uint8_t> r(m, m + n);
        r.push_back('!');
        if (sw_sig_send(port, r.data(), r.size()) == 0)
            static_cast<EchoLayer *>(c)->sent++;
    }
};
const sw_sig_user echo_user = {"echo", EchoLayer::link, EchoLayer::data};

struct Peer {
    QsaalLink *link;
    std::deque<std::vector<uint8_t>> out;
    std::vector<std::string> rx;
    Peer()
    {
        QsaalLinkOps ops;
        ops.ctx = this;
        ops.send = [](void *c, const uint8_t *p, size_t n) { static_cast<Peer *>(c)->out.emplace_back(p, p + n); };
        ops.data = [](void *c, const uint8_t *p, size_t n) {
            static_cast<Peer *>(c)->rx.emplace_back(reinterpret_cast<const char *>(p), n);
        };
        link = qsaal_link_create(QSAAL_ROLE_USER, SSCOP_V_Q2110, nullptr, &ops);
    }
    ~Peer() { qsaal_link_destroy(link); }
};

/* One 100 ms step: both sides tick, then frames cross until the wire is quiet. */
void step(Peer &p, int port)
{
    g_now_ms += SW_TICK_MS;
    g_mod->tick(g_now_ms);
    qsaal_link_tick(p.link, (uint32_t)(g_now_ms / 100));
    while (!p.out.empty() || !g_to_host.empty()) {
        while (!p.out.empty()) {
            std::vector<uint8_t> f = std::move(p.out.front());
            p.out.pop_front();
            g_mod->rx(port, 5, 0, f.data(), f.size(), nullptr);
        }
        while (!g_to_host.empty()) {
            auto f = std::move(g_to_host.front());
            g_to_host.pop_front();
            if (f.first == port)
                qsaal_link_rx(p.link, f.second.data(), f.second.size());
        }
    }
}

TEST(SwitchSigLayer, LayerSeesTheLinkAndRepliesFromItsCallback)
{
    ASSERT_EQ(sw_sig_init(2), 0);
    ASSERT_NE(g_mod, nullptr);
    EchoLayer layer;
    ASSERT_EQ(sw_sig_attach(SW_ALL_PORTS, &echo_user, &layer), 0);
    EXPECT_EQ(sw_sig_attach(2, &echo_user, &layer), EINVAL);

    Peer p;
    const uint8_t m[] = {1, 2, 3};
    EXPECT_EQ(sw_sig_send(1, m, sizeof m), ENOTCONN); /* the port is down: no link */
    g_mod->port_event(1, 1);
    EXPECT_EQ(sw_sig_send(1, m, sizeof m), ENOTCONN); /* not established yet */
    for (int i = 0; i < 20 && !sw_sig_up(1); ++i)
        step(p, 1);
    ASSERT_TRUE(sw_sig_up(1));
    EXPECT_EQ(layer.events, (std::vector<std::pair<int, int>>{{1, 1}}));

    for (int i = 0; i < 50; ++i) {
        std::string s = "m" + std::to_string(i);
        ASSERT_EQ(qsaal_link_send(p.link, reinterpret_cast<const uint8_t *>(s.data()), s.size()), 0);
    }
    for (int i = 0; i < 20 && p.rx.size() < 50; ++i)
        step(p, 1);
    ASSERT_EQ(p.rx.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(p.rx[i], "m" + std::to_string(i) + "!");
    EXPECT_EQ(layer.sent, 50);
    std::vector<uint8_t> big(SSCOP_MAX_INFO + 1);
    EXPECT_EQ(sw_sig_send(1, big.data(), big.size()), EINVAL);

    /* The port goes down: the layer hears of it, the link is gone. */
    g_mod->port_event(1, 0);
    EXPECT_EQ(layer.events, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
    EXPECT_FALSE(sw_sig_up(1));
    EXPECT_EQ(sw_sig_send(1, m, sizeof m), ENOTCONN);
}

} // namespace
