// Classical IP recovery end to end: a RESTART of the server's port and the loss
// of a client's daemon, each followed by traffic over new SVCs; clip's options
// and exit statuses; the server's TAP bridge killed and started again while a
// ping runs. Needs CAP_NET_ADMIN.
#include <gtest/gtest.h>

#include <chrono>

#include "clip_env.h"

namespace
{

/* clip on the server A and the clients B and C, both clients READY and answered by the server */
void all_up(ClipEnv &env)
{
    ClipHost &a = env.host("A"), &b = env.host("B"), &c = env.host("C");
    for (auto *h : {&a, &b, &c})
        ASSERT_EQ(env.clip(*h), 0);
    ASSERT_TRUE(env.ready(b));
    ASSERT_TRUE(env.ready(c));
    ASSERT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 30000, 100));
}

TEST_F(ClipE2E, RecoversFromServerPortRestartAndDaemonLoss)
{
    /* C's port notices a silent daemon within 2 s (no-response timer), then clears its calls after T309 */
    swc_sig_set ss = {};
    ss.port = 2;
    ss.variant = SWC_SIG_KEEP;
    ss.tmr_noresp = 20;
    ss.tmr_keepalive = 5;
    ss.tmr_poll = 3;
    ASSERT_EQ(swc_sig_set_port(&env.cli, &ss), 0);
    three_hosts();
    all_up(env);
    if (HasFatalFailure())
        return;
    ClipHost &b = env.host("B"), &c = env.host("C");
    ASSERT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.3", 1); }, 30000, 100));

    /* a RESTART of the server's port clears the server VCCs: called again within 15 s */
    uint32_t cfm0 = env.stats(b)[CS_CONN_CFM];
    ASSERT_EQ(swc_uni_restart(&env.cli, 0), 0);
    EXPECT_TRUE(tenv_wait([&] { return env.stats(b)[CS_CONN_CFM] > cfm0; }, 20000, 100)) << "B called the server again";
    EXPECT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 30000, 100)) << "traffic to the server resumes";
    EXPECT_TRUE(env.ping(b, "10.9.0.3", 2)) << "B-C untouched";

    /* daemon loss on C: INIT; once the switch has cleared C's calls (T309, 10 s), a new daemon and
       sigsetup -s bring it back to READY with traffic over new SVCs */
    uint32_t rel0 = env.stats(b)[CS_REL_IND];
    tenv_kill(&c.daemon, SIGKILL);
    EXPECT_TRUE(tenv_wait([&] { return env.state(c).state == CLIP_ST_INIT; }, 10000, 50)) << "daemon loss: INIT";
    EXPECT_EQ(env.state(c).app_up, 0u);
    EXPECT_EQ(env.stats(c)[CS_APP_DISCONN], 1u);
    EXPECT_TRUE(tenv_wait([&] { return env.stats(b)[CS_REL_IND] > rel0; }, 25000, 100)) << "B's call to C cleared";
    ASSERT_TRUE(env.start_daemon(c)) << env.err;
    ASSERT_TRUE(env.ready(c)) << "READY again";
    EXPECT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.3", 1); }, 30000, 200)) << "B to C over a new SVC";

    /* clip's options and exit statuses */
    std::string out;
    EXPECT_EQ(env.clip(b, {"-u", "1"}, &out), 255) << out;
    EXPECT_NE(out.find("Invalid Unit Number => 1"), std::string::npos) << out;
    EXPECT_EQ(env.clip(b, {"-a", "9"}, &out), 1) << out;
    EXPECT_NE(out.find("Invalid Link Number => 9"), std::string::npos) << out;
    EXPECT_EQ(env.clip(b, {"-x"}, &out), 255) << out;
    EXPECT_NE(out.find("[-a adapter_number] -d"), std::string::npos) << out;
    EXPECT_EQ(env.clip(b, {"-d"}), 0);
    EXPECT_EQ(env.state(b).state, static_cast<uint32_t>(CLIP_ST_IDLE));
    EXPECT_EQ(env.clip(b, {"-d"}, &out), 255) << "the module's verdict: " << out;
    EXPECT_NE(out.find("CLIP_NOTRDY"), std::string::npos) << out;
    ASSERT_EQ(env.run(b, {"vrinit", "-m", "-s", "/Adapter0/IP15770", "-k", "ServerIPAddress", "-v", "10.9.x.1"}), 0);
    EXPECT_EQ(env.clip(b, {}, &out), 1) << out;
    EXPECT_NE(out.find("Error Reading Key => ServerIPAddress"), std::string::npos) << out;
    EXPECT_EQ(env.state(b).state, static_cast<uint32_t>(CLIP_ST_IDLE)) << "nothing sent";
    ASSERT_EQ(env.run(b, {"vrinit", "-m", "-s", "/Adapter0/IP15770", "-k", "Enabled", "-v", "0"}), 0);
    EXPECT_EQ(env.clip(b, {}, &out), 0) << out;
    EXPECT_NE(out.find("1577 0 Not Enabled"), std::string::npos) << out;
}

std::string ns_addr(ClipEnv &env, const ClipHost &h, const std::string &dev)
{
    std::string out;
    env.nsrun(h, {"ip", "addr", "show", dev}, &out);
    return out;
}

TEST_F(ClipE2E, AKilledTapBridgeStartedAgainCarriesTheRunningPing)
{
    const uint8_t amac[6] = {0x02, 0, 0, 0, 0x0a, 0};
    ASSERT_TRUE(env.add_host("A", 0, "10.9.0.1", "10.9.0.1", 0, amac, 0)) << env.err;
    ASSERT_TRUE(env.add_host("B", 1, "10.9.0.2", "10.9.0.1", 0, amac, 0)) << env.err;
    ClipHost &a = env.host("A"), &b = env.host("B");
    for (auto *h : {&a, &b})
        ASSERT_EQ(env.clip(*h), 0);
    ASSERT_TRUE(env.ready(b));
    ASSERT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 30000, 100));

    /* a ping from B to A running through the kill and the restart */
    std::string plog = b.root + "/ping.log";
    pid_t pinger = -1;
    ASSERT_EQ(clip_in_ns(
                  b.ns,
                  [&] {
                      int fd = open(plog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                      dup2(fd, 1);
                      execlp("ping", "ping", "-n", "-D", "-i", "0.2", "-w", "120", "10.9.0.1",
                             static_cast<char *>(nullptr));
                      return 127;
                  },
                  &pinger),
              0);
    ASSERT_TRUE(tenv_wait([&] { return tenv_file(plog).find("bytes from") != std::string::npos; }, 10000, 50));
    /* and a TCP stream from B to A for 8 s across the kill; it exits 0 when A counted every byte */
    pid_t sink = -1, stream = -1;
    clip_in_ns(
        a.ns, [] { return tcp_sink(5002); }, &sink);
    usleep(300000);
    clip_in_ns(
        b.ns,
        [] {
            long long sent = 0;
            return tcp_send("10.9.0.1", 5002, 0, 8000, &sent) == sent ? 0 : 1;
        },
        &stream);
    usleep(1000000);

    tenv_kill(&a.tapd, SIGKILL);
    usleep(1000000);
    std::string out = ns_addr(env, a, "lanmux16");
    EXPECT_NE(out.find("10.9.0.1/24"), std::string::npos) << "the device outlives its bridge: " << out;
    EXPECT_NE(out.find("mtu 9180"), std::string::npos) << out;
    size_t gap = tenv_file(plog).size();

    a.tapd = tenv_spawn({"atmtapd", "-f", "-r", a.root, "-N", a.ns, "16"}, a.root, a.root + "/atmtapd2.log",
                        "atmtapd: ready");
    ASSERT_GT(a.tapd, 0) << tenv_file(a.root + "/atmtapd2.log");
    out = ns_addr(env, a, "lanmux16");
    EXPECT_NE(out.find("10.9.0.1/24"), std::string::npos) << out;
    EXPECT_NE(out.find("mtu 9180"), std::string::npos) << "the MTU from the start: " << out;
    EXPECT_TRUE(tenv_wait([&] { return tenv_file(plog).find("bytes from", gap) != std::string::npos; }, 15000, 100))
        << "the running ping is answered again: " << tenv_file(plog).substr(gap);
    kill(pinger, SIGINT);
    waitpid(pinger, nullptr, 0);
    int st = -1;
    waitpid(stream, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the TCP stream lost bytes or its connection";
    waitpid(sink, nullptr, 0);
    EXPECT_TRUE(env.ping(a, "10.9.0.2", 2)) << "and the server reaches its client";
}

/* The ATMARP server's daemon SIGKILLed and started again 2 s later, well within T309: the switch
   clears the calls the old daemon held, the clients call the server again, and ping and TCP run. */
TEST_F(ClipE2E, ServerDaemonRestartedWithinT309)
{
    three_hosts();
    all_up(env);
    if (HasFatalFailure())
        return;
    ClipHost &a = env.host("A"), &b = env.host("B"), &c = env.host("C");
    ASSERT_TRUE(tenv_wait([&] { return env.ping(c, "10.9.0.1", 1); }, 30000, 100));

    tenv_kill(&a.daemon, SIGKILL);
    usleep(2000000);
    ASSERT_TRUE(env.start_daemon(a)) << env.err;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(env.ready(a, 30000)) << "the server READY again";
    bool back = tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 90000, 100);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("[ drill ] server daemon restarted: B's first ping to the server answered after %.1f s\n", secs);
    EXPECT_TRUE(back) << "B to the server";
    EXPECT_TRUE(tenv_wait([&] { return env.ping(c, "10.9.0.1", 1); }, 30000, 100)) << "C to the server";

    pid_t sink = -1;
    clip_in_ns(
        a.ns, [] { return tcp_sink(5001); }, &sink);
    usleep(300000);
    long long total = 4ll << 20;
    int rc = clip_in_ns(b.ns, [&] { return tcp_send("10.9.0.1", 5001, total) == total ? 0 : 1; });
    int st = 0;
    waitpid(sink, &st, 0);
    EXPECT_EQ(rc, 0) << "4 MiB over TCP from B to the server";
}

} // namespace
