/*
 * dlpi_peer: a kernel host for the data-path tests and the benchmark. As
 * atmkernel (lanmux, the simulated adapters, each linked below the module and
 * connected to a switch port), plus circuits preset in the module's VCC table
 * with the module's own functions and opened at the adapter, so that the
 * write and receive paths have a channel before any protocol can make one.
 * Host scheduler thread only; table entries are set under the adapter lock.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "atmsim.h"
#include "khost.h"
#include "lanmux.h"
#include "lanmux_data.h"
#include "sysroot.h"

namespace {

/* -P adapter:inst:vci:type */
struct peer_preset {
    int adapter;
    int inst;
    uint32_t vci;
    int type;
};

void usage()
{
    fprintf(stderr, "usage: dlpi_peer [-r root] [-n count] [-m mac[,mac...]] [-s switch-socket] [-p port[,port...]]\n"
                    "                 [-N name] [-P adapter:inst:vci:type]...\n");
}

int parse_mac(const char *s, uint8_t *mac)
{
    unsigned v[6];
    char end;
    if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return -1;
    for (int i = 0; i < 6; i++) {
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

int install_adapters(const atmsim_options &sim, int count)
{
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    cr.cr_gid = cr.cr_rgid = getgid();
    cr.cr_pid = getpid();
    int err = 0;
    kstr_t *lm = kstr_open("lanmux", &cr, &err);
    if (!lm)
        return err ? err : EIO;
    int rc = 0;
    for (int i = 0; i < count && rc == 0; i++) {
        atm_config_t cfg = {};
        cfg.adapter = static_cast<uint32_t>(i);
        memcpy(cfg.macaddr, sim.mac[i], 6);
        cfg.line_type = 4;
        cfg.max_vci = 1023;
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
        kstr_close(drv);
    }
    kstr_close(lm);
    return rc;
}

/* The entry as the owning protocol would make it, then the channel at the adapter. */
int preset(const peer_preset &p)
{
    if (p.adapter < 0 || p.adapter >= LANMUX_MAX_ADAPTERS)
        return EINVAL;
    lanmux_softc_t *sc = &lanmux_softc[p.adapter];
    mutex_enter(&sc->lock);
    atm_vcc_t *v = atm_vcc_newhash(p.adapter, p.vci);
    if (v) {
        v->vcc_type = static_cast<uint8_t>(p.type);
        v->inst = static_cast<uint8_t>(p.inst);
        v->origin = (p.type & VCC_PVC_BIT) ? VCC_ORIG_PVC : VCC_ORIG_MODULE;
        v->use_cnt = 1;
    }
    mutex_exit(&sc->lock);
    if (!v)
        return EEXIST;
    int e = aal_open_svc_channel(p.adapter, p.vci, nullptr);
    if (e != 0)
        return e;
    host_run_pending();
    return atmsim_vc_is_open(p.adapter, p.vci) ? 0 : EIO;
}

void on_term(int) { host_stop(); }

} // namespace

int main(int argc, char **argv)
{
    atmsim_options sim = {};
    int count = 1;
    const char *root = nullptr, *sw = nullptr;
    std::vector<peer_preset> presets;
    for (int i = 0; i < ATMSIM_MAX_ADAPTERS; i++) {
        const uint8_t mac[6] = {0x02, 0x41, 0x54, 0x4d, static_cast<uint8_t>(i), 0x00};
        memcpy(sim.mac[i], mac, 6);
        sim.line_type[i] = 4;
        sim.max_vci[i] = 1023;
        sim.port[i] = -1;
    }
    int c;
    while ((c = getopt(argc, argv, "r:n:m:s:p:N:P:")) != -1) {
        switch (c) {
        case 'r': root = optarg; break;
        case 'n':
            count = atoi(optarg);
            if (count < 1 || count > ATMSIM_MAX_ADAPTERS) {
                fprintf(stderr, "dlpi_peer: adapter count must be 1-8\n");
                return 2;
            }
            break;
        case 'm': {
            auto items = split(optarg);
            for (size_t i = 0; i < items.size() && i < ATMSIM_MAX_ADAPTERS; i++)
                if (parse_mac(items[i].c_str(), sim.mac[i]) != 0) {
                    fprintf(stderr, "dlpi_peer: bad MAC address %s\n", items[i].c_str());
                    return 2;
                }
            break;
        }
        case 's': sw = optarg; break;
        case 'p': {
            auto items = split(optarg);
            for (size_t i = 0; i < items.size() && i < ATMSIM_MAX_ADAPTERS; i++)
                sim.port[i] = atoi(items[i].c_str());
            break;
        }
        case 'N': sim.host_name = optarg; break;
        case 'P': {
            peer_preset p;
            char end;
            if (sscanf(optarg, "%d:%d:%u:%i%c", &p.adapter, &p.inst, &p.vci, &p.type, &end) != 4 || p.vci == 0 ||
                p.vci >= ATM_VCC_ENTRIES || p.type <= 0 || p.type > 255 || p.inst < 0 || p.inst > 255) {
                fprintf(stderr, "dlpi_peer: bad preset %s\n", optarg);
                return 2;
            }
            presets.push_back(p);
            break;
        }
        default: usage(); return 2;
        }
    }
    if (optind != argc) {
        usage();
        return 2;
    }
    if (root)
        setenv("ATM_ROOT", root, 1);
    std::string swpath;
    if (sw) {
        swpath = sw;
        if (swpath[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd))
                swpath = std::string(cwd) + "/" + swpath;
        }
        sim.switch_path = swpath.c_str();
    }
    sim.count = count;

    host_config hc = {};
    hc.root = root;
    hc.serve_sockets = 1;
    hc.foreground = 1;
    int e = host_init(&hc);
    if (e == 0)
        e = _init();
    if (e == 0)
        e = atmsim_init(&sim);
    if (e == 0)
        e = install_adapters(sim, count);
    if (e != 0) {
        fprintf(stderr, "dlpi_peer: start failed: %s\n", strerror(e));
        return 1;
    }
    for (const peer_preset &p : presets)
        if (p.adapter >= count || (e = preset(p)) != 0) {
            fprintf(stderr, "dlpi_peer: preset %d:%d:%u:%d failed: %s\n", p.adapter, p.inst, p.vci, p.type,
                    strerror(p.adapter >= count ? EINVAL : e));
            return 1;
        }
    /* what the tests read back with kvm: the receivers' drop counts */
    ksym_register("lanmux_hook_drops", lanmux_hook_drops, sizeof(lanmux_hook_drops));

    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    printf("dlpi_peer: ready\n");
    fflush(stdout);
    int rc = host_run();
    host_shutdown();
    return rc == 0 ? 0 : 1;
}
