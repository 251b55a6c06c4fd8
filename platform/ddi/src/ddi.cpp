// Driver linkage and device nodes: mod_install attaches instance 0 of a driver,
// ddi_create_minor_node records a node that the host then serves.
// Host scheduler thread only.
#include "kddi_impl.h"

#include <cerrno>
#include <cstdio>
#include <vector>

// Keeps two tables, the installed drivers and the device nodes they create, and reports node
// changes to the host through two hooks. Installing resolves a linkage to its dev_ops, enters a
// dev_info in the driver table and runs identify, probe and attach, during which the driver can
// create nodes tied to that dev_info. Removal runs the other way: detach must agree, then the
// nodes go, and last the dev_info they point at.
struct mod_ops {
    int kind;
};
struct mod_ops mod_driverops = {1};

namespace
{
std::vector<dev_info *> drivers;
std::vector<ddi_node *> nodes;
void (*node_created)(ddi_node *);
void (*node_removed)(ddi_node *);
major_t next_major = 1;

// Looks at the first linkage entry only. A null linkage, another revision, an empty first entry
// and a driver without dev_ops all give null, so callers need a single check.
struct modldrv *drv_of(struct modlinkage *ml)
{
    if (!ml || ml->ml_rev != MODREV_1 || !ml->ml_linkage[0])
        return nullptr;
    auto *md = static_cast<struct modldrv *>(ml->ml_linkage[0]);
    return md->drv_dev_ops ? md : nullptr;
}

// The driver's name: its STREAMS module name, else "drv<major>".
void driver_name(dev_info *d)
{
    struct cb_ops *cb = d->ops->devo_cb_ops;
    const char *n = nullptr;
    // Each link of this chain may be absent in a driver that is not a STREAMS driver.
    if (cb && cb->cb_str && cb->cb_str->st_rdinit && cb->cb_str->st_rdinit->qi_minfo)
        n = cb->cb_str->st_rdinit->qi_minfo->mi_idname;
    if (n && *n)
        snprintf(d->name, sizeof d->name, "%s", n);
    else
        snprintf(d->name, sizeof d->name, "drv%u", (unsigned)d->major);
}
} // namespace

// Either hook may be null and is then skipped. The created hook runs once the node is in the
// table, the removed hook while it is still there and valid.
extern "C" void ddi_set_node_hooks(void (*created)(ddi_node *), void (*removed)(ddi_node *))
{
    node_created = created;
    node_removed = removed;
}

extern "C" int mod_install(struct modlinkage *ml)
{
    struct modldrv *md = drv_of(ml);
    if (!md)
        return EINVAL;
    // The linkage address identifies a driver, so the same linkage cannot be installed twice
    // without a removal between.
    for (dev_info *d : drivers)
        if (d->ml == ml)
            return EBUSY;
    auto *d = new dev_info{};
    d->ops = md->drv_dev_ops;
    d->ml = ml;
    // A failed install still uses up its number; ddi_reset_drivers starts again at 1.
    d->major = next_major++;
    d->instance = 0;
    driver_name(d);
    drivers.push_back(d);
    struct dev_ops *ops = d->ops;
    // A null entry point counts as success. The chain stops at the first refusal, so attach runs
    // only after identify and probe have agreed.
    if ((ops->devo_identify && ops->devo_identify(d) != DDI_IDENTIFIED) ||
        (ops->devo_probe && ops->devo_probe(d) != DDI_SUCCESS) ||
        (ops->devo_attach && ops->devo_attach(d, DDI_ATTACH) != DDI_SUCCESS)) {
        for (size_t i = 0; i < nodes.size();)
            if (nodes[i]->dip == d)
                ddi_remove_minor_node(d, nodes[i]->name);
            else
                ++i;
        // Takes off d itself only if the entry points above installed no other driver, as d must
        // still be the last entry.
        drivers.pop_back();
        delete d;
        return ENXIO;
    }
    return 0;
}

extern "C" int mod_remove(struct modlinkage *ml)
{
    for (size_t i = 0; i < drivers.size(); ++i) {
        dev_info *d = drivers[i];
        if (d->ml != ml)
            continue;
        // A driver without a detach routine can never be removed this way; on a refusal the driver
        // and its nodes stay as they were.
        if (!d->ops->devo_detach || d->ops->devo_detach(d, DDI_DETACH) != DDI_SUCCESS)
            return EBUSY;
        // The null name removes all nodes of d, which must happen before the delete because they
        // hold a pointer to it.
        ddi_remove_minor_node(d, nullptr);
        drivers.erase(drivers.begin() + long(i));
        delete d;
        return 0;
    }
    return EINVAL;
}

// Returns 1 for success and 0 for failure, unlike the errno values of mod_install. A valid linkage
// that is not installed still succeeds, with an empty name.
extern "C" int mod_info(struct modlinkage *ml, struct modinfo *mi)
{
    struct modldrv *md = drv_of(ml);
    if (!md || !mi)
        return 0;
    memset(mi, 0, sizeof(*mi));
    const char *name = nullptr;
    for (dev_info *d : drivers)
        if (d->ml == ml)
            name = d->name;
    snprintf(mi->mi_name, sizeof mi->mi_name, "%s", name ? name : "");
    mi->mi_info = md->drv_linkinfo;
    return 1;
}

extern "C" int ddi_create_minor_node(dev_info_t *dip, const char *name, int spec_type, minor_t minor,
                                     const char *node_type, int flag)
{
    // The name must fit with its terminator, because a truncated one could collide with another
    // node. The names kmem and kstat are reserved.
    if (!dip || !name || !*name || strlen(name) >= sizeof(ddi_node{}.name) || strchr(name, '/') ||
        strcmp(name, "kmem") == 0 || strcmp(name, "kstat") == 0)
        return DDI_FAILURE;
    // Names are unique across all drivers, since ddi_node_lookup searches by name alone.
    for (ddi_node *n : nodes)
        if (strcmp(n->name, name) == 0)
            return DDI_FAILURE;
    auto *n = new ddi_node{};
    snprintf(n->name, sizeof n->name, "%s", name);
    n->dip = dip;
    n->minor = minor;
    n->clone = (flag & CLONE_DEV) != 0;
    nodes.push_back(n);
    if (node_created)
        node_created(n);
    return DDI_SUCCESS;
}

// A null name matches every node of dip. The index advances only when nothing was erased, because
// erasing moves the next node into the current position.
extern "C" void ddi_remove_minor_node(dev_info_t *dip, const char *name)
{
    for (size_t i = 0; i < nodes.size();) {
        ddi_node *n = nodes[i];
        if (n->dip == dip && (!name || strcmp(n->name, name) == 0)) {
            if (node_removed)
                node_removed(n);
            nodes.erase(nodes.begin() + long(i));
            delete n;
        } else {
            ++i;
        }
    }
}

extern "C" ddi_node *ddi_node_lookup(const char *name)
{
    for (ddi_node *n : nodes)
        if (strcmp(n->name, name) == 0)
            return n;
    return nullptr;
}

extern "C" struct streamtab *ddi_node_streamtab(ddi_node *n)
{
    if (!n || !n->dip || !n->dip->ops->devo_cb_ops)
        return nullptr;
    return n->dip->ops->devo_cb_ops->cb_str;
}

// Drops everything without calling detach. Nodes go first, so the removed hook still sees a valid
// dip.
extern "C" void ddi_reset_drivers(void)
{
    while (!nodes.empty()) {
        ddi_node *n = nodes.back();
        if (node_removed)
            node_removed(n);
        nodes.pop_back();
        delete n;
    }
    for (dev_info *d : drivers)
        delete d;
    drivers.clear();
    next_major = 1;
}

extern "C" void ddi_reset(void)
{
    ddi_reset_drivers();
    ddi_reset_queues();
    ddi_reset_timers();
    ddi_reset_kstat();
    ddi_reset_kmem();
    ddi_reset_log();
}

extern "C" void ddi_prop_remove_all(dev_info_t *dip) {}
extern "C" void ddi_report_dev(dev_info_t *dip) {}
extern "C" int ddi_get_instance(dev_info_t *dip) { return dip ? dip->instance : -1; }
extern "C" const char *ddi_get_name(dev_info_t *dip) { return dip ? dip->name : ""; }
extern "C" int nodev(void) { return ENXIO; }
extern "C" int ddi_prop_op(void) { return DDI_FAILURE; }

// A device number holds the minor in its low 18 bits and the major above them: major 2, minor 5
// gives 2 * 262144 + 5 = 524293, and shifting that right by 18 gives 2 again.
extern "C" major_t getmajor(kdev_t dev) { return dev >> 18; }
extern "C" minor_t getminor(kdev_t dev) { return dev & 0x3ffff; }
// The mask keeps a large minor from spilling into the major; minor 262144 becomes 0.
extern "C" kdev_t makedevice(major_t maj, minor_t min) { return (maj << 18) | (min & 0x3ffff); }
