/*
 * peer_host: the test peers' common start-up (options, host, lanmux and the
 * simulated adapters linked below it) and serving loop.
 * Main thread only, before and around host_run.
 */
#include "peer_host.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "atm_sigapi.h"
#include "khost.h"
#include "lanmux.h"
#include "sysroot.h"

namespace
{

// Returns 0 only for exactly six hex fields. The trailing %c catches leftovers:
// "02:41:54:4d:00:01x" converts seven items, not six, and is refused.
int parse_mac(const char *s, uint8_t *mac)
{
    unsigned v[6];
    char end;
    if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return -1;
    for (int i = 0; i < 6; i++) {
        // %x also takes longer numbers, so "100" (256) is refused here; bytes before it are
        // already stored in mac.
        if (v[i] > 255)
            return -1;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return 0;
}

/* comma list, one item per adapter from the first */
std::vector<std::string> split(const char *s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s;; p++) {
        // The terminating null ends an item just as a comma does, so "0,,2" gives "0", "" and "2",
        // and an empty string gives one empty item. Empty items keep later ones lined up with
        // their adapters.
        if (*p == ',' || *p == 0) {
            out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Configures each adapter through the one lanmux stream, then opens its driver and links it below.
// Returns 0 or an errno value; the first failure ends the loop, and adapters already linked are
// not undone here.
int install_adapters(const atmsim_options &sim, int count)
{
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    cr.cr_gid = cr.cr_rgid = getgid();
    cr.cr_pid = getpid();
    int err = 0;
    kstr_t *lm = kstr_open("lanmux", &cr, &err);
    // EIO stands in when no error was set, so a failed open cannot return 0.
    if (!lm)
        return err ? err : EIO;
    int rc = 0;
    for (int i = 0; i < count && rc == 0; i++) {
        atm_config_t cfg = {};
        cfg.adapter = static_cast<uint32_t>(i);
        memcpy(cfg.macaddr, sim.mac[i], 6);
        cfg.line_type = 4;
        cfg.max_vci = sim.max_vci[i];
        cfg.buf_mem = 512 * 1024;
        int outlen = 0;
        if (kstr_ioctl(lm, ATMIOC_CONFIG, &cfg, sizeof(cfg), 0, &outlen, &err) < 0) {
            rc = err;
            break;
        }
        char name[24];
        snprintf(name, sizeof(name), "atmsim%d", i);
        kstr_t *drv = kstr_open(name, &cr, &err);
        if (!drv) {
            rc = err;
            break;
        }
        if (kstr_plink(lm, drv, &err) < 0)
            rc = err;
        // Closed whether or not the link succeeded, so no driver handle outlives its pass.
        kstr_close(drv);
    }
    kstr_close(lm);
    return rc;
}

void on_term(int) { host_stop(); }

} // namespace

// Fills h from defaults, then the options. Returns 0, or 2 when the program should exit. Letters
// in extra go to fn, whose nonzero result also ends parsing.
int peer_parse(peer_host *h, const char *prog, uint32_t max_vci, int argc, char **argv, const char *extra,
               peer_opt_fn fn, void *ctx, const char *usage)
{
    h->prog = prog;
    h->sim = atmsim_options{};
    h->count = 1;
    h->root = nullptr;
    h->swpath.clear();
    for (int i = 0; i < ATMSIM_MAX_ADAPTERS; i++) {
        // The adapter number is the fifth byte, which keeps defaults distinct: adapter 2 gets
        // 02:41:54:4d:02:00.
        const uint8_t mac[6] = {0x02, 0x41, 0x54, 0x4d, static_cast<uint8_t>(i), 0x00};
        memcpy(h->sim.mac[i], mac, 6);
        h->sim.line_type[i] = 4;
        h->sim.max_vci[i] = max_vci;
        h->sim.port[i] = -1;
    }
    std::string opts = std::string("r:n:m:s:p:N:") + (extra ? extra : "");
    const char *sw = nullptr;
    int c;
    while ((c = getopt(argc, argv, opts.c_str())) != -1) {
        switch (c) {
        case 'r':
            h->root = optarg;
            break;
        case 'n':
            h->count = atoi(optarg);
            if (h->count < 1 || h->count > ATMSIM_MAX_ADAPTERS) {
                fprintf(stderr, "%s: adapter count must be 1-8\n", prog);
                return 2;
            }
            break;
        case 'm': {
            auto items = split(optarg);
            // A short list leaves the defaults of the remaining adapters; items past the array's
            // size are ignored. The list is not compared with count, since -n may come later.
            for (size_t i = 0; i < items.size() && i < ATMSIM_MAX_ADAPTERS; i++)
                if (parse_mac(items[i].c_str(), h->sim.mac[i]) != 0) {
                    fprintf(stderr, "%s: bad MAC address %s\n", prog, items[i].c_str());
                    return 2;
                }
            break;
        }
        case 's':
            sw = optarg;
            break;
        case 'p': {
            auto items = split(optarg);
            for (size_t i = 0; i < items.size() && i < ATMSIM_MAX_ADAPTERS; i++)
                h->sim.port[i] = atoi(items[i].c_str());
            break;
        }
        case 'N':
            h->sim.host_name = optarg;
            break;
        case '?':
        case ':':
            fputs(usage, stderr);
            return 2;
        default:
            if (!fn || fn(c, optarg, ctx) != 0)
                return 2;
        }
    }
    if (optind != argc) {
        fputs(usage, stderr);
        return 2;
    }
    if (h->root)
        setenv("ATM_ROOT", h->root, 1);
    if (sw) {
        h->swpath = sw;
        // A relative path is joined to the current directory: "sw" given in /tmp becomes
        // "/tmp/sw".
        if (h->swpath[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd))
                h->swpath = std::string(cwd) + "/" + h->swpath;
        }
        // Points into h->swpath, so h must stay in place and swpath unchanged while sim is in use.
        h->sim.switch_path = h->swpath.c_str();
    }
    h->sim.count = h->count;
    return 0;
}

// Each step runs only if those before it returned 0, so the message reports the first error. Call
// after peer_parse.
int peer_start(peer_host *h)
{
    host_config hc = {};
    hc.root = h->root;
    hc.serve_sockets = 1;
    hc.foreground = 1;
    int e = host_init(&hc);
    if (e == 0)
        e = _init();
    if (e == 0)
        e = atmsim_init(&h->sim);
    if (e == 0)
        e = install_adapters(h->sim, h->count);
    if (e != 0) {
        fprintf(stderr, "%s: start failed: %s\n", h->prog, strerror(e));
        return 1;
    }
    return 0;
}

// Handlers are in place before the ready line is printed, so a parent that waits for it can send
// SIGTERM at once.
int peer_run(const peer_host *h)
{
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    printf("%s: ready\n", h->prog);
    // Output to a pipe or file is block buffered; unflushed, the ready line would stay unseen
    // while host_run serves.
    fflush(stdout);
    int rc = host_run();
    host_shutdown();
    return rc == 0 ? 0 : 1;
}

// adapter indexes lanmux_softc unchecked, and the sap_id is the one held there at the time of the
// call.
ApiMsg peer_api_hdr(uint32_t cmd, int adapter, uint32_t suId, uint32_t spId)
{
    ApiMsg m;
    memset(&m, 0, sizeof m);
    m.cmd = cmd;
    m.suId = suId;
    m.spId = spId;
    m.sapId = lanmux_softc[adapter].sap_id;
    m.link = static_cast<uint8_t>(adapter);
    return m;
}

// len may be less than sizeof(ApiMsg) to send only the leading part, but must not exceed it, as
// the copy reads from m. If allocation fails, nothing is sent and the caller is not told.
void peer_api_send(int adapter, const ApiMsg &m, size_t len, int owner)
{
    mblk_t *mp = allocb(len, BPRI_MED);
    if (!mp)
        return;
    memcpy(mp->b_wptr, &m, len);
    mp->b_wptr += len;
    atm_sigapi_indication(adapter, mp, owner);
}

// Consumes mp, which the caller must not use again. Only the first block is copied, cut to
// sizeof(ApiMsg); fields beyond a shorter message read as zero.
ApiMsg peer_api_take(mblk_t *mp)
{
    ApiMsg m;
    memset(&m, 0, sizeof m);
    size_t n = static_cast<size_t>(MBLKL(mp)) < sizeof m ? static_cast<size_t>(MBLKL(mp)) : sizeof m;
    memcpy(&m, mp->b_rptr, n);
    freemsg(mp);
    return m;
}
