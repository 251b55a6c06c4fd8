// Signalling environment: a simulated switch and kernel hosts, each under its
// own system root with its adapters, uninetd and vrconf, and helpers for the
// daemon's DAI service, sigsetup and the module's per-adapter records.
// Used by the signalling tests and by sig_bench; one thread.
#ifndef SIG_ENV_H
#define SIG_ENV_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "atmswitch_client.h"
#include "dai_api.h"
#include "lanmux_rec.h"
#include "../support/test_env.h"

inline long long sig_now_ms() { return tenv_now_ms(); }
/* Runs $ATM_BIN/args[0] under root to its end; stdout and stderr into out.
 * Returns the exit status, or -1. */
inline int sig_run(const std::vector<std::string> &args, const std::string &root, std::string *out = nullptr)
{
    return tenv_run(args, root, out);
}
/* Starts $ATM_BIN/args[0] under root with stdout and stderr appended to log;
 * with ready set, waits for that text in the log. */
inline pid_t sig_spawn(const std::vector<std::string> &args, const std::string &root, const std::string &log,
                       const char *ready = nullptr)
{
    return tenv_spawn(args, root, log, ready);
}
inline void sig_kill(pid_t *pid, int sig = 15) { tenv_kill(pid, sig); }
inline std::string sig_file(const std::string &path) { return tenv_file(path); }

/* A DAI request buffer: 24-byte header (request header and the two cookies), then the payload. */
struct SigReq {
    std::vector<uint8_t> b;
    SigReq(int prim, int type, int link, int size, int szio);
    req_param_t *h() { return reinterpret_cast<req_param_t *>(b.data()); }
    uint8_t *pl() { return b.data() + 24; }
    uint32_t word(size_t off) const; /* u32 of the payload */
};

using SigSwitch = TenvSwitch;

struct SigHost {
    std::string root, name;
    int adapters = 0, first_port = 0;
    pid_t kernel = -1, daemon = -1;
    std::vector<std::string> kernel_args; /* more atmkernel options, given before start */

    /* atmkernel with n adapters on switch ports first..first+n-1, and a
     * vrconf with signalling on and ILMI off (on with ilmi) for each */
    bool start(const SigSwitch &sw, const std::string &r, const char *nm, int first, int n, bool ilmi = false);
    /* uninetd in the foreground; true once it registered with the module */
    bool start_daemon();
    void stop();
    int sigsetup(const std::vector<std::string> &args, std::string *out = nullptr);
    /* one request through the DAI client library: dai_req's result, or -2 when the device did not open */
    int dai(SigReq *r);
    /* 0x21/1 of a link */
    SigReq link_status(int link);
    /* the port is enabled, its SSCOP connection established and signalling ready */
    bool link_up(int link);
    /* the module's record of an adapter, read through kernel memory */
    std::unique_ptr<lanmux_softc_t> softc(int adapter);
    /* link up at the daemon and the module's SAP registered with the daemon's address */
    bool all_up();
    std::string log() const { return sig_file(root + "/uninetd.log"); }
    std::string messages() const { return sig_file(root + "/var/adm/messages"); }
    std::string mac(int adapter) const;
};

/* Waits (bounded, 60 s) until cond() holds. */
template <typename F> bool sig_wait(F cond, int ms = 60000) { return tenv_wait(cond, ms, 20); }

#endif
