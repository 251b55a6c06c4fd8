/*
 * The per-port, per-VCI dispatcher: module registry, circuit claims (per port,
 * or a VCI on every port), delivery of received frames, port events and ticks.
 * Event-loop thread only.
 */
#include <cerrno>

#include "sw_core.h"

// Routes received frames to the module that claimed their circuit, and passes port events and
// ticks to the registered modules. Claims live in two places, a map in each port and sw_any_claims
// for a VCI taken on every port, and a VCI is never in both for the same port. sw_modules_init
// runs the init functions, in which modules can register and claim; after that sw_lookup serves
// both delivery and the traffic type.
int sw_pvc_init(int nports);
int sw_ilmi_init(int nports);
int sw_sig_init(int nports);
int sw_uni_init(int nports);

/* Started in this order. */
static const sw_module_init_fn sw_module_inits[] = {
    sw_pvc_init,
    sw_sig_init,
    sw_uni_init, /* on top of the signalling channel */
    sw_ilmi_init,
};

// In order of registration, which is also the order in which events and ticks are delivered.
static std::vector<const sw_module *> sw_modules;
static std::unordered_map<uint16_t, sw_claim> sw_any_claims; /* VCI on every port */

int sw_register(const sw_module *m)
{
    sw_modules.push_back(m);
    return 0;
}

// Stops at the first module that fails; those already started are not undone.
int sw_modules_init(int nports)
{
    for (sw_module_init_fn f : sw_module_inits)
        if (f(nports) != 0)
            return -1;
    return 0;
}

int sw_claim_vc(const sw_module *m, int port, uint16_t vci, uint8_t traffic, void *cookie)
{
    if (vci == 0)
        return EINVAL;
    sw_claim cl{m, traffic, cookie};
    if (port == SW_ALL_PORTS) {
        if (sw_any_claims.count(vci))
            return EBUSY;
        // A claim for every port must not shadow one that a single port already has, so all ports
        // are searched before anything is stored.
        for (const sw_port &p : sw_ports)
            if (p.claims.count(vci))
                return EBUSY;
        sw_any_claims[vci] = cl;
        return 0;
    }
    sw_port *p = sw_port_get(port);
    if (!p)
        return EINVAL;
    if (sw_any_claims.count(vci) || p->claims.count(vci))
        return EBUSY;
    p->claims[vci] = cl;
    return 0;
}

// Only the module that made the claim can release it; for another module the result is ENOENT, as
// if there were none. A claim on every port is released with SW_ALL_PORTS, not port by port.
int sw_release_vc(const sw_module *m, int port, uint16_t vci)
{
    std::unordered_map<uint16_t, sw_claim> *map = &sw_any_claims;
    if (port != SW_ALL_PORTS) {
        sw_port *p = sw_port_get(port);
        if (!p)
            return EINVAL;
        map = &p->claims;
    }
    auto it = map->find(vci);
    if (it == map->end() || it->second.mod != m)
        return ENOENT;
    map->erase(it);
    return 0;
}

// The pointer refers to the entry in the map and stays good until that claim is released, so
// callers should not keep it.
const sw_claim *sw_lookup(int port, uint16_t vci)
{
    sw_port *p = sw_port_get(port);
    if (p) {
        auto it = p->claims.find(vci);
        if (it != p->claims.end())
            return &it->second;
    }
    auto it = sw_any_claims.find(vci);
    return it == sw_any_claims.end() ? nullptr : &it->second;
}

uint8_t sw_traffic(int port, uint16_t vci)
{
    const sw_claim *cl = sw_lookup(port, vci);
    return cl ? cl->traffic : (uint8_t)SWC_TRAFFIC_RAW;
}

// The port is used as an index without a check when no circuit is found, so callers must pass a
// valid one.
void sw_dispatch_rx(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    const sw_claim *cl = sw_lookup(port, vci);
    if (!cl) {
        sw_ports[port].c.rx_unrouted++;
        if (sw_verbose)
            sw_log("port %d: frame of %zu bytes on VCI %u: no circuit", port, len, vci);
        return;
    }
    cl->mod->rx(port, vci, flags, data, len, cl->cookie);
}

void sw_dispatch_port(int port, int up)
{
    for (const sw_module *m : sw_modules)
        if (m->port_event)
            m->port_event(port, up);
}

void sw_dispatch_tick(uint64_t now)
{
    for (const sw_module *m : sw_modules)
        if (m->tick)
            m->tick(now);
}

int sw_send(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len)
{
    return sw_port_egress(port, vci, flags, data, len);
}

// Counts frames on the signalling channel (VCI 5) and the ILMI channel (VCI 16); other VCIs leave
// the counters alone.
void sw_count_channel(int port, uint16_t vci)
{
    sw_port *p = sw_port_get(port);
    if (!p)
        return;
    if (vci == 5)
        p->c.rx_sig++;
    else if (vci == 16)
        p->c.rx_ilmi++;
}
