// Named kstats: created and installed by drivers, looked up by the host's
// kstat reader. Host scheduler thread only.
#include "kddi_impl.h"

#include <cstdlib>

// Builds named statistics records and keeps the installed ones on a list, newest first, linked
// through their own ks_next. A record is created with zeroed entries, becomes visible to lookup
// once installed, and is unlinked and freed by deletion. Reset deletes what is still installed; a
// record never installed stays with its creator.
static kstat_t *ks_list; // installed kstats

static void copy31(char *dst, const char *src)
{
    // strncpy leaves no terminator when the source fills the space, hence the explicit zero below.
    strncpy(dst, src ? src : "", KSTAT_STRLEN - 1);
    dst[KSTAT_STRLEN - 1] = 0;
}

extern "C" kstat_t *kstat_create(const char *module, int instance, const char *name, const char *ks_class, uchar_t type,
                                 ulong_t ndata, uchar_t flags)
{
    // The cap also keeps the size product and the narrowing to uint_t in range.
    if (type != KSTAT_TYPE_NAMED || ndata > 4096)
        return nullptr;
    auto *ksp = static_cast<kstat_t *>(calloc(1, sizeof(kstat_t)));
    if (!ksp)
        return nullptr;
    // At least one entry is requested, since calloc of zero may return null and look like a
    // failure.
    ksp->ks_data = calloc(ndata ? ndata : 1, sizeof(kstat_named_t));
    if (!ksp->ks_data) {
        free(ksp);
        return nullptr;
    }
    copy31(ksp->ks_module, module);
    copy31(ksp->ks_name, name);
    copy31(ksp->ks_class, ks_class);
    ksp->ks_instance = instance;
    ksp->ks_type = type;
    ksp->ks_flags = flags;
    ksp->ks_ndata = uint_t(ndata);
    ksp->ks_data_size = ndata * sizeof(kstat_named_t);
    return ksp;
}

extern "C" void kstat_install(kstat_t *ksp)
{
    if (!ksp)
        return;
    // Linking a record twice could make it its own successor, and list walks would never end.
    for (kstat_t *k = ks_list; k; k = k->ks_next)
        if (k == ksp)
            return;
    ksp->ks_next = ks_list;
    ks_list = ksp;
}

extern "C" void kstat_delete(kstat_t *ksp)
{
    if (!ksp)
        return;
    // Walking the links rather than the records treats the head like any other; a record not
    // installed is simply freed.
    for (kstat_t **pp = &ks_list; *pp; pp = &(*pp)->ks_next)
        if (*pp == ksp) {
            *pp = ksp->ks_next;
            break;
        }
    free(ksp->ks_data);
    free(ksp);
}

extern "C" void kstat_named_init(kstat_named_t *knp, const char *name, uchar_t type)
{
    memset(knp, 0, sizeof(*knp));
    copy31(knp->name, name);
    knp->data_type = type;
}

// A null name matches the most recently installed record of that module and instance.
extern "C" kstat_t *ddi_kstat_lookup(const char *module, int instance, const char *name)
{
    for (kstat_t *k = ks_list; k; k = k->ks_next)
        if (strcmp(k->ks_module, module ? module : "") == 0 && k->ks_instance == instance &&
            (!name || strcmp(k->ks_name, name) == 0))
            return k;
    return nullptr;
}

extern "C" void ddi_reset_kstat(void)
{
    while (ks_list)
        kstat_delete(ks_list);
}
