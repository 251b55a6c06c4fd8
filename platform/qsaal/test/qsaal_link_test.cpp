// Two links (user and network role) over in-memory pipes: one table of
// scenarios per behaviour, on virtual time.
#include <gtest/gtest.h>

#include <string>

#include "qsaal_pair.h"

namespace
{

// Drives pairs of links through QsaalPair, whose callbacks log deliveries, status reports and
// error codes for each side. A typical scenario steps until both ends are up, sends messages or
// injects hand-made PDUs, lets ticks pass and compares the logs. Losses come from filters on the
// pipes, which also serve to note the tick at which a PDU passes. Scenarios written with TEST_P
// run once per protocol variant; the others choose their variant themselves.
constexpr uint16_t MAA_NO_RESPONSE = 41, MAA_LENGTH = 46, MAA_RETRANSMIT = 47, MAA_MAXCC = 40;

std::string msg(int i) { return "msg-" + std::to_string(i); }
// A failed ASSERT returns from this helper only, and the calling test carries on with its next
// statement.
void send_n(QsaalPair &p, Side &from, int first, int n)
{
    for (int i = first; i < first + n; i++) {
        std::string m = msg(i);
        ASSERT_EQ(qsaal_link_send(from.link, reinterpret_cast<const uint8_t *>(m.data()), m.size()), 0);
    }
}
void expect_in_order(const Side &s, int n)
{
    // The exact count catches duplicates as well as losses, and it stops the loop below from
    // indexing past the end of rx.
    ASSERT_EQ(int(s.rx.size()), n);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(s.rx[i], msg(i));
}
bool has(const std::vector<uint16_t> &v, uint16_t c)
{
    for (uint16_t x : v)
        if (x == c)
            return true;
    return false;
}

class Variants : public ::testing::TestWithParam<uint8_t>
{
};
INSTANTIATE_TEST_SUITE_P(Both, Variants, ::testing::Values(SSCOP_V_UNI30, SSCOP_V_Q2110));

TEST_P(Variants, EstablishAndDataBothWays)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    EXPECT_EQ(p.user.status, std::vector<int>{1});
    EXPECT_EQ(p.net.status, std::vector<int>{1});
    EXPECT_EQ(qsaal_link_sscop_state(p.user.link), SS_READY);
    // Both batches are handed over before another tick passes, so the two directions carry data at
    // the same time.
    send_n(p, p.user, 0, 300);
    send_n(p, p.net, 0, 50);
    p.run(20);
    expect_in_order(p.net, 300);
    expect_in_order(p.user, 50);
}

TEST_P(Variants, ReleaseFromEitherSide)
{
    for (int fromNet = 0; fromNet < 2; fromNet++) {
        SCOPED_TRACE(fromNet ? "network releases" : "user releases");
        QsaalPair p(GetParam());
        ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
        Side &a = fromNet ? p.net : p.user;
        Side &b = fromNet ? p.user : p.net;
        ASSERT_EQ(qsaal_link_stop(a.link), 0);
        // One step is enough: step() keeps delivering until both pipes are empty, so the release
        // and its answer cross before the clock moves.
        p.run(1);
        EXPECT_EQ(a.status, (std::vector<int>{1, 0}));
        EXPECT_EQ(qsaal_link_sscop_state(a.link), SS_IDLE);
        // The peer sees the release; a user-role peer brings the link back.
        ASSERT_GE(b.status.size(), 2u);
        // Only the second entry is compared, not the whole list, because a user-role peer goes on
        // to set the link up again and adds to it.
        EXPECT_EQ(b.status[1], 0);
        if (fromNet) {
            ASSERT_TRUE(p.run_until([&] { return qsaal_link_up(p.user.link) != 0; }, 5));
            EXPECT_EQ(p.user.status, (std::vector<int>{1, 0, 1}));
        }
    }
}

TEST_P(Variants, LostSdsAreRetransmittedSelectively)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> lost;
    };
    const Case cases[] = {
        {"single", {3}},
        {"consecutive", {5, 6, 7, 8}},
        {"two gaps", {2, 10, 11}},
        {"the last one", {39}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QsaalPair p(GetParam());
        ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
        // The filter erases entries as it drops, so it works on a copy; c.lost keeps the full list
        // for the counts below.
        std::vector<uint32_t> lost = c.lost;
        // A repeated SD carries the same N(S) as the lost one, so each number must leave the list
        // at its first hit or the repeat would be dropped too. With {5, 6, 7, 8} the list is empty
        // after four drops and the repeats get through.
        p.u2n.drop = [&lost](const SscopPdu &d) {
            if (d.type != SSCOP_SD)
                return false;
            for (auto it = lost.begin(); it != lost.end(); ++it)
                if (*it == d.ns) {
                    lost.erase(it);
                    return true;
                } // the first copy only
            return false;
        };
        send_n(p, p.user, 0, 40);
        p.run(30);
        expect_in_order(p.net, 40);
        EXPECT_EQ(p.u2n.dropped, c.lost.size());
        // For the consecutive case this must be 4. A sender that went back to the first gap and
        // repeated everything from 5 to 39 would show 35.
        EXPECT_EQ(qsaal_link_stats(p.user.link)->sdRetx, c.lost.size()); // only what was lost
        EXPECT_TRUE(has(p.user.errors, MAA_RETRANSMIT));
        EXPECT_EQ(p.user.status, std::vector<int>{1});
    }
}

TEST_P(Variants, PeerRestartIsReportedDownThenUp)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    p.restart_net();
    // The limit is far above the 5 ticks allowed for setup, because the user end must first find
    // out that its peer has lost the connection.
    ASSERT_TRUE(p.run_until([&] { return p.user.status.size() >= 3; }, 200));
    EXPECT_EQ(p.user.status, (std::vector<int>{1, 0, 1}));
    // The link is asked directly because restart_net() keeps the old status list, which still
    // holds the report from before the restart.
    EXPECT_TRUE(qsaal_link_up(p.net.link));
    send_n(p, p.user, 0, 5);
    p.run(5);
    expect_in_order(p.net, 5);
}

TEST_P(Variants, UserRestartIsSeenByTheNetworkAsNewConnection)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    qsaal_link_destroy(p.user.link);
    // The Side outlives its link. Without this the old link's report would stay in the list and
    // the final check could not tell which link came up.
    p.user.status.clear();
    p.user.link = p.make(p.user, QSAAL_ROLE_USER);
    p.run(3);
    EXPECT_EQ(p.net.status, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(p.user.status, std::vector<int>{1});
}

// A resynchronisation from the peer while the link is up: the owner hears
// "up" again (the peer may have lost its state), without a "down".
TEST(QsaalLink, PeerResyncIsReportedUpAgain)
{
    QsaalPair p;
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    SscopPdu rs;
    rs.type = SSCOP_RS;
    rs.nsq = 200;
    rs.nmr = 64;
    uint8_t b[16];
    size_t n = sscop_encode(rs, nullptr, b, sizeof b);
    // The PDU goes straight into the network link, so the user end knows nothing of it. The last
    // check confirms that the exchange does not take the user end down.
    qsaal_link_rx(p.net.link, b, n);
    p.run(2);
    EXPECT_EQ(p.net.status, (std::vector<int>{1, 1}));
    EXPECT_TRUE(p.up());
}

// Keep-alive and no-response timing with non-default values, so that the
// test sees the configured numbers and not built-in ones.
TEST_P(Variants, KeepAliveAndNoResponseFollowTheConfiguredTimers)
{
    SscopParams prm;
    prm.tmrPoll = 3;
    prm.tmrKeepAlive = 9;
    prm.tmrIdle = 40;
    prm.tmrNoResponse = 25;
    QsaalPair p(GetParam(), prm);
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    // step() delivers before it raises now, so whatever arrived in the last step did so at the
    // tick before the current value.
    uint32_t upAt = p.now - 1; // the tick at which the BGAK arrived
    // A quiet link: the first poll comes Timer_POLL after establishment; its
    // STAT sends the transmitter idle; from then on it polls every
    // Timer_IDLE, each followed by one more poll Timer_POLL later.
    std::vector<uint32_t> polls;
    // This filter only watches and lets everything through. A poll sent in the tick at time T is
    // delivered at the start of the next step, when now is still T, so the noted time is the
    // sending time.
    p.u2n.drop = [&](const SscopPdu &d) {
        if (d.type == SSCOP_POLL)
            polls.push_back(p.now);
        return false;
    };
    ASSERT_TRUE(p.run_until([&] { return polls.size() == 5; }, 500));
    EXPECT_EQ(polls[0] - upAt, prm.tmrPoll);
    // Odd gaps are Timer_IDLE and even ones Timer_POLL. With upAt = U the five polls fall at U+3,
    // U+43, U+46, U+86 and U+89.
    for (size_t i = 1; i < polls.size(); i++)
        EXPECT_EQ(polls[i] - polls[i - 1], i % 2 ? prm.tmrIdle : prm.tmrPoll) << i;
    EXPECT_EQ(p.user.status, std::vector<int>{1});
    // The STAT to the last poll arrives, then the peer goes silent: the next
    // Timer_IDLE poll starts Timer_NO-RESPONSE, polls go on, and the link is
    // released when Timer_NO-RESPONSE runs out.
    p.run(1);
    uint32_t lastPoll = polls.back();
    // deliver_one() calls the filter before it looks at cut, so polls are still noted although
    // none arrives.
    p.n2u.cut = true;
    p.u2n.cut = true;
    polls.clear();
    ASSERT_TRUE(p.run_until([&] { return p.user.status.size() == 2; }, 500));
    // The release comes from the timer inside the tick, so now needs no correction here. With
    // lastPoll = L the polls fall at L+40, L+43 and L+52, and the release at L+65.
    EXPECT_EQ(p.now, lastPoll + prm.tmrIdle + prm.tmrNoResponse);
    // Between the Timer_IDLE poll and the release: polls every Timer_POLL,
    // then every Timer_KEEP-ALIVE.
    ASSERT_GE(polls.size(), 3u);
    EXPECT_EQ(polls[0], lastPoll + prm.tmrIdle);
    EXPECT_EQ(polls[1] - polls[0], prm.tmrPoll);
    EXPECT_EQ(polls[2] - polls[1], prm.tmrKeepAlive);
    EXPECT_TRUE(has(p.user.errors, MAA_NO_RESPONSE));
    // The END never arrives, but the log takes frames as they are sent, before the cut applies.
    EXPECT_EQ(count_type(p.u2n, SSCOP_END, GetParam()), 1);
}

TEST_P(Variants, UnansweredBgnGivesUpAfterMaxCC)
{
    SscopParams prm;
    prm.maxCC = 3;
    prm.tmrCC = 4;
    QsaalPair p(GetParam(), prm);
    std::vector<uint32_t> bgn;
    // Returning true for every PDU keeps the network end from hearing or answering anything.
    p.u2n.drop = [&](const SscopPdu &d) {
        if (d.type == SSCOP_BGN)
            bgn.push_back(p.now);
        return true;
    };
    ASSERT_TRUE(p.run_until([&] { return has(p.user.errors, MAA_MAXCC); }, 100));
    ASSERT_GE(bgn.size(), 3u);
    EXPECT_EQ(bgn[1] - bgn[0], prm.tmrCC);
    EXPECT_EQ(bgn[2] - bgn[1], prm.tmrCC);
    // With the first BGN at B, the others follow at B+4 and B+8. The last one also gets its full
    // Timer_CC, so the error comes at B+12.
    EXPECT_EQ(p.now, bgn[0] + 3 * prm.tmrCC); // MaxCC BGNs, then given up
}

TEST_P(Variants, MalformedPdusAreCountedAndChangeNothing)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {1, 2, 3}, {0x0B, 0, 0, 0}, {0xC8, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    };
    // The link returns -1 for every one of these, including the frame of type 0, for which
    // sscop_decode() itself returns -2. The empty frame has length 0 and a pointer that may be
    // null.
    for (auto &f : bad)
        EXPECT_EQ(qsaal_link_rx(p.net.link, f.data(), f.size()), -1);
    EXPECT_EQ(qsaal_link_stats(p.net.link)->malformed, bad.size());
    EXPECT_EQ(std::count(p.net.errors.begin(), p.net.errors.end(), MAA_LENGTH), long(bad.size()));
    EXPECT_EQ(qsaal_link_sscop_state(p.net.link), SS_READY);
    // Ordinary traffic afterwards shows that the refused frames left the receive state alone.
    send_n(p, p.user, 0, 3);
    p.run(2);
    expect_in_order(p.net, 3);
}

TEST_P(Variants, SdOutsideTheWindowIsDiscarded)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    // N(S) far beyond VR(MR), and one just at it.
    for (uint32_t ns : {0x400000u, p.prm.window}) {
        SscopPdu sd;
        sd.type = SSCOP_SD;
        sd.ns = ns;
        const uint8_t x[4] = {'b', 'a', 'd', '!'};
        sd.info = x;
        sd.infoLen = 4;
        uint8_t b[16];
        size_t n = sscop_encode(sd, nullptr, b, sizeof b);
        qsaal_link_rx(p.net.link, b, n);
    }
    EXPECT_EQ(qsaal_link_stats(p.net.link)->outOfWindow, 2u);
    EXPECT_TRUE(p.net.rx.empty());
    // These messages start at N(S) 0 and must still be accepted, so the discarded SDs may not have
    // moved the receiver forward.
    send_n(p, p.user, 0, 3);
    p.run(3);
    expect_in_order(p.net, 3);
}

TEST(QsaalLink, BgrejEndsTheAttempt)
{
    // A raw SSCOP peer that refuses every connection.
    struct Peer {
        Sscop s;
        std::vector<std::vector<uint8_t>> out;
    } peer;
    SscopOps ops;
    ops.ctx = &peer;
    ops.tx = [](void *c, const uint8_t *b, size_t n) { static_cast<Peer *>(c)->out.emplace_back(b, b + n); };
    ops.signal = [](void *c, SscopSignal sig, const uint8_t *, size_t, int) {
        // The refusal is issued from within the callback, while sscop_rx() is still running and
        // before the connection is accepted. That is what makes the answer a BGREJ and not an END.
        if (sig == AA_ESTABLISH_IND)
            sscop_release_req(&static_cast<Peer *>(c)->s, nullptr, 0);
    };
    sscop_init(&peer.s, SSCOP_V_Q2110, SscopParams{}, ops);
    // Only the user link of the pair takes part. Frames are carried by hand between it and the raw
    // peer, and step() is never called, so the pair's network link cannot answer the BGN.
    QsaalPair p(SSCOP_V_Q2110);
    qsaal_link_tick(p.user.link, 1); // sends BGN
    ASSERT_EQ(p.u2n.q.size(), 1u);
    sscop_rx(&peer.s, p.u2n.q[0].data(), p.u2n.q[0].size());
    ASSERT_EQ(peer.out.size(), 1u);
    SscopPdu d;
    ASSERT_EQ(sscop_decode(peer.out[0].data(), peer.out[0].size(), 1, &d), 0);
    EXPECT_EQ(d.type, SSCOP_BGREJ);
    p.u2n.q.clear();
    qsaal_link_rx(p.user.link, peer.out[0].data(), peer.out[0].size());
    EXPECT_EQ(qsaal_link_sscop_state(p.user.link), SS_IDLE);
    EXPECT_EQ(qsaal_link_up(p.user.link), 0);
    EXPECT_EQ(peer.s.state, SS_IDLE);
}

TEST(QsaalLink, StatErrorStartsRecoveryInQ2110AndReleaseInUni30)
{
    // A loop replaces TEST_P here because the two variants are expected to end up in different
    // states.
    for (uint8_t v : {SSCOP_V_Q2110, SSCOP_V_UNI30}) {
        SCOPED_TRACE(int(v));
        QsaalPair p(v);
        ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
        send_n(p, p.user, 0, 2);
        p.run(1);
        // A STAT that answers a poll never sent.
        SscopPdu st;
        st.type = SSCOP_STAT;
        st.nps = 500;
        st.nmr = 100;
        st.nr = 0;
        uint8_t b[16];
        size_t n = sscop_encode(st, nullptr, b, sizeof b);
        qsaal_link_rx(p.user.link, b, n);
        EXPECT_TRUE(has(p.user.errors, 43));
        if (v == SSCOP_V_Q2110) {
            // The state is read before any step, while the recovery still waits for the peer's
            // answer. The two steps that follow complete it.
            EXPECT_EQ(qsaal_link_sscop_state(p.user.link), SS_OUT_REC_PEND);
            p.run(2);
            EXPECT_EQ(qsaal_link_sscop_state(p.user.link), SS_READY);
            EXPECT_EQ(count_type(p.u2n, SSCOP_ER, v), 1);
        } else {
            EXPECT_EQ(qsaal_link_sscop_state(p.user.link), SS_IDLE);
            // After the release the user-role link sets itself up again without being asked.
            p.run(3);
            EXPECT_TRUE(p.up());
        }
        // Numbers from 100 set these messages apart from msg-0 and msg-1 of before the error. Only
        // the last is compared, which must be 100 + 3 - 1 = 102.
        send_n(p, p.user, 100, 3);
        p.run(3);
        ASSERT_GE(p.net.rx.size(), 3u);
        EXPECT_EQ(p.net.rx.back(), msg(102));
    }
}

TEST_P(Variants, TenPercentLossAndReorderingDeliverEverythingInOrder)
{
    QsaalPair p(GetParam());
    ASSERT_TRUE(p.run_until([&] { return p.up(); }, 5));
    // Loss starts after the setup, so the 5 tick limit above is not at the mercy of chance.
    p.u2n.loss = p.n2u.loss = 0.10;
    p.u2n.reorder = p.n2u.reorder = 3;
    const int total = 10000;
    int sent = 0;
    // The tick limit turns a stalled link into a failed comparison below instead of an endless
    // loop.
    for (uint32_t t = 0; t < 20000 && (int)p.net.rx.size() < total; t++) {
        while (sent < total && qsaal_link_backlog(p.user.link) < 200) {
            send_n(p, p.user, sent, 1);
            sent++;
        }
        p.step();
    }
    expect_in_order(p.net, total);
    EXPECT_EQ(p.user.status, std::vector<int>{1});
    // At least 10000 SDs cross this pipe, so about 1000 drops are expected; half of that proves
    // the loss was really in effect.
    EXPECT_GT(p.u2n.dropped, 500u);
}

} // namespace
