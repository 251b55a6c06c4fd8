/*
 * lanmux linkage, DDI entry points, clone open and close, the per-adapter
 * records and the interface kstats. The stream list is guarded by
 * lanmuxstruplock; each adapter record by its own lock.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#include "lanmux_dai.h"

// Registers the driver, sets up the shared state and keeps one lanmuxstr per open stream. The
// first lanmux_attach runs lanmux_onetime_setup, which has to come before an open because it
// creates the list lock. lanmux_open links a record into lanmux_strup and stores it in q_ptr of
// both queues, where the DLPI and ioctl code find it; lanmux_close takes it out and gives up the
// stream's part in its link. Counters in lanmux_softc reach users through one kstat per link,
// created when an adapter is configured.
struct lanmux_driver_t lanmux_driver;
lanmuxstr *lanmux_strup;
krwlock_t lanmuxstruplock;
kmutex_t lanmux_mutex;
lanmux_softc_t lanmux_softc[LANMUX_MAX_ADAPTERS];
const char *driver_release = "RX10000-A01";
int mpoa_test = 0;
int lanmux_tr = 0;
int lanmux_tr_arp_swap = 1;
// Keeps a second attach from initialising locks and clearing adapter records that are in use.
static int lanmux_first_attach = 1;

static struct module_info lanmux_minfo = {101, "lanmux", 0, 9188, 32768, 8192};
// STREAMS takes open and close from the read side's qinit, so they stand here only.
static struct qinit lanmux_urinit = {nullptr, nullptr, lanmux_open, lanmux_close, nullptr, &lanmux_minfo, nullptr};
static struct qinit lanmux_uwinit = {lanmux_uwput, lanmux_uwsrv, nullptr, nullptr, nullptr, &lanmux_minfo, nullptr};
static struct qinit lanmux_lrinit = {lanmux_lrput, nullptr, nullptr, nullptr, nullptr, &lanmux_minfo, nullptr};
static struct qinit lanmux_lwinit = {nullptr, lanmux_lwsrv, nullptr, nullptr, nullptr, &lanmux_minfo, nullptr};
static struct streamtab lanmux_info = {&lanmux_urinit, &lanmux_uwinit, &lanmux_lrinit, &lanmux_lwinit};

template <typename F> static F nodev_as() { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(nodev)); }

// The stream head reaches the driver through lanmux_info, so the ordinary device entries are
// nodev. D_MP lets put and service routines run at the same time, which is why the records need
// their own locks.
static struct cb_ops lanmux_cb_ops = {
    nodev_as<int (*)(kdev_t *, int, int, cred_t *)>(),
    nodev_as<int (*)(kdev_t, int, int, cred_t *)>(),
    nodev_as<int (*)(void *)>(),
    nodev_as<int (*)(kdev_t, char *)>(),
    nodev_as<int (*)(kdev_t, caddr_t, int, int)>(),
    nodev_as<int (*)(kdev_t, void *, cred_t *)>(),
    nodev_as<int (*)(kdev_t, void *, cred_t *)>(),
    nodev_as<int (*)(kdev_t, int, intptr_t, int, cred_t *, int *)>(),
    nodev,
    nodev,
    nodev,
    nullptr, /* poll */
    ddi_prop_op,
    &lanmux_info,
    D_MP,
};

static int lanmux_probe(dev_info_t *) { return DDI_SUCCESS; }

static struct dev_ops lanmux_ops = {
    3,
    0,
    lanmux_getinfo,
    lanmux_identify,
    lanmux_probe,
    lanmux_attach,
    lanmux_detach,
    nodev_as<int (*)(dev_info_t *, ddi_reset_cmd_t)>(),
    &lanmux_cb_ops,
};

static struct modldrv lanmux_modldrv = {&mod_driverops, "Brontavesk PVC mux driver v1.0", &lanmux_ops};
static struct modlinkage lanmux_modlinkage = {MODREV_1, {&lanmux_modldrv, nullptr, nullptr, nullptr}};

int _init(void)
{
    int e = mod_install(&lanmux_modlinkage);
    if (e != 0)
        cmn_err(CE_WARN, "_init lanmux: mod_install failed %d", e);
    return e;
}

int _fini(void) { return mod_remove(&lanmux_modlinkage); }

int _info(struct modinfo *mi) { return mod_info(&lanmux_modlinkage, mi); }

// Every minor belongs to the one device node saved by lanmux_attach, so the device argument isn't
// looked at.
int lanmux_getinfo(dev_info_t *, ddi_info_cmd_t cmd, void *, void **result)
{
    switch (cmd) {
    case DDI_INFO_DEVT2DEVINFO:
        *result = lanmux_driver.dip;
        return DDI_SUCCESS;
    case DDI_INFO_DEVT2INSTANCE:
        *result = reinterpret_cast<void *>(static_cast<intptr_t>(lanmux_driver.instance));
        return DDI_SUCCESS;
    default:
        return DDI_FAILURE;
    }
}

int lanmux_identify(dev_info_t *dip)
{
    const char *n = ddi_get_name(dip);
    return n && strcmp(n, "lanmux") == 0 ? DDI_IDENTIFIED : DDI_NOT_IDENTIFIED;
}

static void lanmux_onetime_setup(void)
{
    rw_init(&lanmuxstruplock, "le streams linked list lock", RW_DRIVER, nullptr);
    mutex_init(&lanmux_mutex, "LANMUX flow control", MUTEX_DRIVER, nullptr);
    for (int i = 0; i < LANMUX_MAX_ADAPTERS; i++) {
        // Zeroed before mutex_init, as clearing the record later would wipe the lock.
        memset(&lanmux_softc[i], 0, sizeof(lanmux_softc[i]));
        mutex_init(&lanmux_softc[i].lock, "LANMUX gereral mutex", MUTEX_DRIVER, nullptr);
        lanmux_softc[i].primary = 1;
    }
    lanmux_rifinit();
    dai_relay_init();
    lec_onetime_init();
    kmem_export(lanmux_softc, sizeof(lanmux_softc));
    ksym_register("lanmux_softc", lanmux_softc, sizeof(lanmux_softc));
    ksym_register("lanmux_strup", &lanmux_strup, sizeof(lanmux_strup));
    clip_register();
    lanmux_first_attach = 0;
}

int lanmux_attach(dev_info_t *dip, ddi_attach_cmd_t cmd)
{
    if (cmd != DDI_ATTACH)
        return DDI_FAILURE;
    int inst = ddi_get_instance(dip);
    if (ddi_create_minor_node(dip, "lanmux", S_IFCHR_K, inst, DDI_NT_NET, CLONE_DEV) != DDI_SUCCESS) {
        cmn_err(CE_WARN, "lanmux_attach: ddi_create_minor_node failed: lanmux");
        ddi_prop_remove_all(dip);
        // A null name removes all minor nodes of the device.
        ddi_remove_minor_node(dip, nullptr);
        return DDI_FAILURE;
    }
    lanmux_driver.dip = dip;
    lanmux_driver.instance = inst;
    cmn_err(CE_CONT, "BRVKatm: lanmux: successfully initialized\n");
    if (lanmux_first_attach)
        lanmux_onetime_setup();
    ddi_report_dev(dip);
    return DDI_SUCCESS;
}

// Refusing keeps the driver loaded once attached, and with it the locks and records, which have no
// teardown here.
int lanmux_detach(dev_info_t *, ddi_detach_cmd_t) { return DDI_FAILURE; }

// Makes the next attach run the one-time setup again. The list head is just dropped, so streams
// have to be closed first.
void lanmux_host_reset(void)
{
    lanmux_first_attach = 1;
    lanmux_strup = nullptr;
    lanmux_driver = lanmux_driver_t{};
}

int lanmux_open(queue_t *q, kdev_t *devp, int, int sflag, cred_t *)
{
    // STREAMS calls open again for a stream that is already open; its q_ptr is set by then.
    if (q->q_ptr)
        return EBUSY;
    rw_enter(&lanmuxstruplock, RW_WRITER);
    // Points at the link to be rewritten, so the insertion below is the same at the head and in
    // the middle.
    lanmuxstr **pos = &lanmux_strup;
    minor_t minor;
    if (sflag == CLONEOPEN) {
        /* lowest minor not in use: the list is kept sorted by minor */
        minor = 0;
        // With minors 0, 1 and 3 in use, minor goes to 1 and then 2, the loop stops as 3 > 2, and
        // the new stream gets 2 and is put in front of 3.
        while (*pos && (*pos)->minor <= minor) {
            minor++;
            pos = &(*pos)->next;
        }
    } else {
        minor = getminor(*devp);
    }
    // No sleeping here: the list lock is held as writer and everyone else who needs it would wait
    // too.
    auto *s = static_cast<lanmuxstr *>(kmem_zalloc(sizeof(lanmuxstr), KM_NOSLEEP));
    if (!s) {
        cmn_err(CE_NOTE, "lanmux_open: cannot alloc lanmuxstr");
        rw_exit(&lanmuxstruplock);
        return ENOMEM;
    }
    if (sflag == CLONEOPEN)
        *devp = makedevice(getmajor(*devp), minor);
    s->rq = q;
    s->minor = minor;
    s->state = LMS_UNATTACHED;
    s->ppa = -1;
    s->next = *pos;
    *pos = s;
    // Both pointers have to be set before qprocson, after which put and service routines may run
    // and use them.
    q->q_ptr = s;
    WR(q)->q_ptr = s;
    rw_exit(&lanmuxstruplock);
    // putq no longer schedules the write queue by itself; its service routine runs only after an
    // explicit qenable.
    noenable(WR(q));
    qprocson(q);
    return 0;
}

int lanmux_close(queue_t *q, int, cred_t *)
{
    auto *s = static_cast<lanmuxstr *>(q->q_ptr);
    // Comes first, because it waits for running put and service routines and lets no new ones in;
    // otherwise one could still use s after it is freed.
    qprocsoff(q);
    rw_enter(&lanmuxstruplock, RW_WRITER);
    for (lanmuxstr **pp = &lanmux_strup; *pp; pp = &(*pp)->next) {
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    }
    lanmux_release_held(s);
    // Copied out because s is freed before the LEC calls, which are made without the list lock. A
    // stream that was never attached, or has detached, has ppa -1 and skips them.
    int ppa = s->ppa;
    uint32_t adapter = s->adapter, link = s->link;
    if (ppa >= 0 && adapter < LANMUX_MAX_ADAPTERS && link < LANMUX_LINKS)
        lanmux_promisc_rescan(adapter, link); /* the stream is off the list already */
    kmem_free(s, sizeof(*s));
    q->q_ptr = nullptr;
    WR(q)->q_ptr = nullptr;
    rw_exit(&lanmuxstruplock);

    if (ppa >= 0 && adapter < LANMUX_MAX_ADAPTERS && link < LANMUX_LECS) {
        le_flush_multi_mac(adapter, link);
        lec_detach_user(adapter, link);
    }
    // When the stream recorded in sig_rq goes away, each configured adapter with a driver below is
    // told. q is only compared here, so the freed record doesn't matter.
    if (lanmux_driver.sig_rq == q) {
        for (int i = 0; i < LANMUX_MAX_ADAPTERS; i++)
            if (lanmux_softc[i].lower_wq && lanmux_softc[i].configured)
                atm_uni_app_disconn(i);
        lanmux_driver.sig_rq = nullptr;
    }
    return 0;
}

/* kstat entry names, in order, and the per-link counter each reads */
static const struct {
    const char *name;
    // Offset of an array of uint32_t with one element per link; the update routine reads it as
    // such, so a counter of another type can't be listed.
    size_t off;
} lanmux_kstat_map[LANMUX_KSTAT_NENTRIES] = {
    {"ipackets", offsetof(lanmux_softc_t, ipackets)},     {"ierrors", offsetof(lanmux_softc_t, ierrors)},
    {"opackets", offsetof(lanmux_softc_t, opackets)},     {"oerrors", offsetof(lanmux_softc_t, oerrors)},
    {"collisions", offsetof(lanmux_softc_t, collisions)}, {"norcvbuf", offsetof(lanmux_softc_t, norcvbuf)},
    {"noxmtbuf", offsetof(lanmux_softc_t, noxmtbuf)},     {"obytes", offsetof(lanmux_softc_t, obytes)},
    {"rbytes", offsetof(lanmux_softc_t, rbytes)},         {"brdcstxmt", offsetof(lanmux_softc_t, brdcstxmt)},
    {"brdcstrcv", offsetof(lanmux_softc_t, brdcstrcv)},   {"multircv", offsetof(lanmux_softc_t, multircv)},
    {"multixmt", offsetof(lanmux_softc_t, multixmt)},
};

void lanmux_statinit(int ppa)
{
    // The ppa serves as instance number, which keeps the links' kstats apart. A failure costs only
    // the statistics; the configuration goes on.
    kstat_t *ksp = kstat_create("lanmux", ppa, "", "net", KSTAT_TYPE_NAMED, LANMUX_KSTAT_NENTRIES, 0);
    if (!ksp) {
        cmn_err(CE_WARN, "lanmux_statinit: kstat_create failed\n");
        return;
    }
    auto *kn = static_cast<kstat_named_t *>(ksp->ks_data);
    for (int i = 0; i < LANMUX_KSTAT_NENTRIES; i++)
        kstat_named_init(&kn[i], lanmux_kstat_map[i].name, KSTAT_DATA_ULONG);
    ksp->ks_update = lanmuxstat_kstat_update;
    // Carried as a pointer value and cast back in lanmuxstat_kstat_update. It has to be set before
    // kstat_install, as reads can start right after that.
    ksp->ks_private = reinterpret_cast<void *>(static_cast<intptr_t>(ppa));
    kstat_install(ksp);
}

int lanmuxstat_kstat_update(kstat_t *ksp, int rw)
{
    if (rw == KSTAT_WRITE)
        return EACCES;
    int ppa = static_cast<int>(reinterpret_cast<intptr_t>(ksp->ks_private));
    int adapter = PPA_TO_LINK(ppa), link = PPA_TO_UNIT(ppa);
    if (adapter >= LANMUX_MAX_ADAPTERS || link >= LANMUX_LINKS)
        return EIO;
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    auto *kn = static_cast<kstat_named_t *>(ksp->ks_data);
    mutex_enter(&sc->lock);
    for (int i = 0; i < LANMUX_KSTAT_NENTRIES; i++) {
        // Record address plus offset gives the start of the counter array; for "ipackets" and link
        // 2 the value is sc->ipackets[2].
        const auto *ctr =
            reinterpret_cast<const uint32_t *>(reinterpret_cast<const char *>(sc) + lanmux_kstat_map[i].off);
        kn[i].value.ul = ctr[link];
    }
    mutex_exit(&sc->lock);
    return 0;
}

// 0x0800 becomes 0x0008.
uint16_t swaps(uint16_t x) { return static_cast<uint16_t>((x >> 8) | (x << 8)); }

// 0x11223344 becomes 0x44332211.
uint32_t swapl(uint32_t x) { return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24); }

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static void lanmux_say(int level, int newline, const char *fmt, long a, long b)
{
    // fmt may use at most two arguments, both long; text past 255 characters is cut.
    char buf[256];
    snprintf(buf, sizeof(buf), fmt, a, b);
    // Printed through "%s" so that a percent sign in the finished text isn't read as a format
    // again. cmn_err ends a CE_WARN line itself but not a CE_CONT one, hence the newline argument.
    cmn_err(level, newline ? "%s\n" : "%s", buf);
}

void atm_printf(const char *fmt, long a, long b) { lanmux_say(CE_CONT, 1, fmt, a, b); }
void atm_warn(const char *fmt, long a, long b) { lanmux_say(CE_WARN, 0, fmt, a, b); }
void clip_msg(const char *fmt, long a, long b) { lanmux_say(CE_CONT, 1, fmt, a, b); }
void clip_warn(const char *fmt, long a, long b) { lanmux_say(CE_WARN, 0, fmt, a, b); }

// The cookie is only compared, never followed, so a pointer to a closed stream gives NULL. No lock
// is taken: the caller has to hold lanmuxstruplock for the walk and for as long as it uses the
// result.
lanmuxstr *lanmux_find_str(const void *cookie)
{
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (s == cookie)
            return s;
    return nullptr;
}

lanmuxstr *lanmux_find_str_wq(const queue_t *wq)
{
    // Records hold the read queue, so its partner is compared; the locking rule is that of
    // lanmux_find_str.
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        if (WR(s->rq) == wq)
            return s;
    return nullptr;
}
