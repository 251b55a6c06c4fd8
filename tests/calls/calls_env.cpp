// The calls environment: the hosts with their test protocol and daemon, and
// kernel-memory access to the protocol's records.
#include "calls_env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lanmux_rec.h"

// Drives one host from a test: starts calls_peer, then talks to its test protocol through kernel
// memory, writing callpeer_cmd and reading callpeer_state. Each command carries a new sequence
// number, which the peer echoes once the command has run. Events are read from the state's log by
// a running count, and wait_event keeps those not yet asked for.
bool CeHost::start(const CeSwitch &sw, const std::string &r, const char *nm, int p, const char *extra)
{
    name = nm;
    port = p;
    return start_host({"calls_peer", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p", std::to_string(p), "-N", nm},
                      "calls_peer: ready", r, nm, p, extra);
}

bool CeHost::state(cp_state_t *s) { return kread("callpeer_state", 0, s, sizeof *s); }

bool CeHost::cmd(uint32_t op, uint32_t ref, uint32_t party, uint32_t cause, uint32_t count, uint32_t mpt,
                 const std::vector<uint8_t> &addr)
{
    cp_cmd_t c = {};
    c.seq = ++seq;
    c.op = op;
    c.ref = ref;
    c.party = party;
    c.cause = cause;
    c.count = count;
    c.mpt = mpt;
    if (addr.size() == 20)
        memcpy(c.addr, addr.data(), 20);
    if (!kwrite("callpeer_cmd", 0, &c, sizeof c))
        return false;
    // The first word of callpeer_state is the last sequence number run, so true means the peer ran
    // the command, not that the network or daemon has answered it.
    return ce_wait(
        [&] {
            uint32_t d = 0;
            return kread("callpeer_state", 0, &d, 4) && d == c.seq;
        },
        10000);
}

std::vector<cp_event_t> CeHost::next_events()
{
    static cp_state_t s;
    std::vector<cp_event_t> out;
    if (!state(&s))
        return out;
    for (; seen < s.nev; seen++)
        out.push_back(s.ev[seen % CP_EVENTS]);
    return out;
}

bool CeHost::wait_event(uint32_t code, uint32_t suId, cp_event_t *out, int ms)
{
    return ce_wait(
        [&] {
            for (const cp_event_t &e : next_events())
                pending_.push_back(e);
            // Events that do not match stay in pending_, so a test may wait in another order than
            // arrival; a match is erased and satisfies one wait.
            for (size_t i = 0; i < pending_.size(); i++)
                if (pending_[i].cmd == code && (suId == 0 || pending_[i].suId == suId)) {
                    if (out)
                        *out = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return true;
                }
            return false;
        },
        ms);
}

uint32_t CeHost::frames_rx()
{
    uint32_t n = 0;
    kread("lanmux_hook_drops", (CP_VCC_TYPE >> 4) * 4, &n, 4);
    return n;
}

size_t CeHost::daemon_rss_kb()
{
    std::string s = ce_file("/proc/" + std::to_string(daemon) + "/status");
    size_t p = s.find("VmRSS:");
    // 6 skips the label; strtoul passes the blanks and stops at the unit.
    return p == std::string::npos ? 0 : strtoul(s.c_str() + p + 6, nullptr, 10);
}
