// A daemon SIGKILLed and started again at once (well within T309), with ping
// and a TCP stream over the ELAN before and after: on the client host B and
// on the server host A (LECS, LES/BUS). The calls the old daemon held leave
// the switch and the far host, and traffic comes back by itself.
#include <chrono>
#include <set>
#include <thread>

#include "lec_env.h"

namespace
{

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class LecRestart : public LecE2e
{
protected:
    /* the branches of the switch's calls on a port: (call, VCI on that port) */
    std::set<std::pair<uint32_t, uint16_t>> calls_on(int port)
    {
        std::vector<swc_call_info> v;
        std::set<std::pair<uint32_t, uint16_t>> s;
        if (swc_uni_calls(&sw_.cli, &v) == 0)
            for (const swc_call_info &c : v) {
                if (c.port_a == port)
                    s.insert({c.call, c.vci_a});
                if (c.port_b == port)
                    s.insert({c.call, c.vci_b});
            }
        return s;
    }

    /* SIGKILL h's daemon, a new one 2 s later with sigsetup -s; then pings from
     * `from` to `to_ip` until one is answered. Returns the seconds from the
     * repair (sigsetup done) to that answer, -1 when none came. */
    double drill(LecHost &h, LecHost &from, const std::string &to_ip)
    {
        auto before = calls_on(h.port);
        EXPECT_FALSE(before.empty());
        tenv_kill(&h.daemon, SIGKILL);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        h.daemon = tenv_spawn_ns(h.netns, {"uninetd", "-D", "a"}, h.root, h.root + "/uninetd.log");
        EXPECT_GT(h.daemon, 0);
        EXPECT_TRUE(tenv_wait([&] { return h.softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000, 20));
        EXPECT_EQ(tenv_run({"sigsetup", "-s"}, h.root), 0);
        double t0 = now_s(), back = -1;
        while (now_s() - t0 < 90) {
            if (from.nsrun({"ping", "-c", "1", "-W", "1", to_ip}) == 0) {
                back = now_s() - t0;
                break;
            }
        }
        printf("[ drill ] %s daemon restarted: first ping answered after %.1f s\n", h.name.c_str(), back);
        EXPECT_GE(back, 0) << "no ping answered\nA:\n" << a_.messages() << "\nB:\n" << b_.messages();
        /* no call of the old daemon is left at the switch */
        bool gone = tenv_wait(
            [&] {
                for (auto c : calls_on(h.port))
                    if (before.count(c))
                        return false;
                return true;
            },
            30000, 5);
        EXPECT_TRUE(gone) << tenv_file(sw_.root + "/atmswitch.log");
        return back;
    }

    void traffic()
    {
        std::string out;
        EXPECT_EQ(ping(a_, "10.77.0.2", 3, &out), 0) << out;
        EXPECT_EQ(ping(b_, "10.77.0.1", 3, &out), 0) << out;
        EXPECT_TRUE(lec_tcp_transfer(a_, b_, 2u << 20));
    }
};

TEST_F(LecRestart, ClientHostDaemonRestartedWithinT309)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    traffic();
    drill(b_, a_, "10.77.0.2");
    EXPECT_TRUE(b_.wait_state(LEC_READY, 0, 30000)) << b_.state();
    traffic();
}

TEST_F(LecRestart, ServerHostDaemonRestartedWithinT309)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    traffic();
    drill(a_, b_, "10.77.0.1");
    EXPECT_TRUE(a_.wait_state(LEC_READY, 0, 30000)) << a_.state();
    EXPECT_TRUE(b_.wait_state(LEC_READY, 0, 30000)) << b_.state();
    traffic();
}

} // namespace
