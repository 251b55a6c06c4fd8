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
#include "peer_host.h"
#include "sysroot.h"

namespace
{

/* -P adapter:inst:vci:type */
struct peer_preset {
    int adapter;
    int inst;
    uint32_t vci;
    int type;
};

const char peer_usage[] =
    "usage: dlpi_peer [-r root] [-n count] [-m mac[,mac...]] [-s switch-socket] [-p port[,port...]]\n"
    "                 [-N name] [-P adapter:inst:vci:type]...\n";

/* -P: the only option of this peer's own */
int preset_opt(int opt, const char *arg, void *ctx)
{
    if (opt != 'P')
        return 2;
    peer_preset p;
    char end;
    if (sscanf(arg, "%d:%d:%u:%i%c", &p.adapter, &p.inst, &p.vci, &p.type, &end) != 4 || p.vci == 0 ||
        p.vci >= ATM_VCC_ENTRIES || p.type <= 0 || p.type > 255 || p.inst < 0 || p.inst > 255) {
        fprintf(stderr, "dlpi_peer: bad preset %s\n", arg);
        return 2;
    }
    static_cast<std::vector<peer_preset> *>(ctx)->push_back(p);
    return 0;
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

} // namespace

int main(int argc, char **argv)
{
    peer_host h;
    std::vector<peer_preset> presets;
    int e = peer_parse(&h, "dlpi_peer", 1023, argc, argv, "P:", preset_opt, &presets, peer_usage);
    if (e == 0)
        e = peer_start(&h);
    if (e != 0)
        return e;
    int count = h.count;
    for (const peer_preset &p : presets)
        if (p.adapter >= count || (e = preset(p)) != 0) {
            fprintf(stderr, "dlpi_peer: preset %d:%d:%u:%d failed: %s\n", p.adapter, p.inst, p.vci, p.type,
                    strerror(p.adapter >= count ? EINVAL : e));
            return 1;
        }
    /* what the tests read back with kvm: the receivers' drop counts */
    ksym_register("lanmux_hook_drops", lanmux_hook_drops, sizeof(lanmux_hook_drops));
    return peer_run(&h);
}
