/*
 * Calls environment: a switch and hosts running calls_peer (the module with
 * the test protocol), uninetd and sigsetup, each under its own system root;
 * commands to the test protocol and its event log through kernel memory.
 * Used by the end-to-end call tests and calls_bench; one thread.
 */
#ifndef CALLS_ENV_H
#define CALLS_ENV_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "atmswitch_client.h"
#include "calls_peer.h"
#include "../support/test_env.h"
#include "../support/test_host.h"

inline long long ce_now_ms() { return tenv_now_ms(); }
inline pid_t ce_spawn(const std::vector<std::string> &args, const std::string &root, const std::string &log,
                      const char *ready = nullptr)
{
    return tenv_spawn(args, root, log, ready);
}
inline int ce_run(const std::vector<std::string> &args, const std::string &root) { return tenv_run(args, root); }
inline void ce_kill(pid_t *pid) { tenv_kill(pid); }
inline std::string ce_file(const std::string &path) { return tenv_file(path); }
/* Waits (bounded, ms) until cond() holds. */
template <typename F> bool ce_wait(F cond, int ms = 30000) { return tenv_wait(cond, ms, 2); }

using CeSwitch = TenvSwitch;

struct CeHost : TenvHost {
    uint32_t seq = 0;
    uint32_t seen = 0; /* events taken by next_events */

    /* calls_peer with one adapter on the port, vrconf (ILMI off) and uninetd */
    bool start(const CeSwitch &sw, const std::string &r, const char *nm, int port, const char *extra_vrinit = nullptr);
    /* the adapter's ATM address with the given selector */
    std::vector<uint8_t> address(uint8_t sel = 0x60) { return TenvHost::address(sel); }

    /* one command run by the test protocol */
    bool cmd(uint32_t op, uint32_t ref, uint32_t party = 0, uint32_t cause = 0, uint32_t count = 0, uint32_t mpt = 0,
             const std::vector<uint8_t> &addr = {});
    bool state(cp_state_t *s);
    /* events since the last call */
    std::vector<cp_event_t> next_events();
    /* waits for an event with this code (and reference, when not 0) among those not yet taken */
    bool wait_event(uint32_t code, uint32_t suId, cp_event_t *out, int ms = 30000);
    uint32_t frames_rx(); /* frames received on data VCCs */
    size_t daemon_rss_kb();

private:
    std::vector<cp_event_t> pending_;
};

#endif
