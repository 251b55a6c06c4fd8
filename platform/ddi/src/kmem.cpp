// Kernel memory: kmem blocks with a registry of live blocks, exported regions
// and the symbol table that the kernel-memory reader consults. reg_lock guards
// the registry (kmem_alloc may be called from any thread of the host).
#include "kddi_impl.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

extern "C" int ddi_take_alloc_failure(void);

namespace
{
std::mutex reg_lock;
std::map<uintptr_t, size_t> blocks;  // live kmem blocks
std::map<uintptr_t, size_t> orphans; // blocks still live at a reset
std::map<uintptr_t, size_t> regions; // exported regions
struct sym {
    uintptr_t addr;
    size_t len;
};
std::map<std::string, sym> symbols;

bool inside(const std::map<uintptr_t, size_t> &m, uintptr_t a, size_t len)
{
    auto it = m.upper_bound(a);
    if (it == m.begin())
        return false;
    --it;
    return a >= it->first && len <= it->second && a - it->first <= it->second - len;
}
} // namespace

extern "C" void *kmem_alloc(size_t size, int flag)
{
    if (size == 0)
        return nullptr;
    if (flag == KM_NOSLEEP && ddi_take_alloc_failure())
        return nullptr;
    void *p = malloc(size);
    if (!p) {
        if (flag == KM_NOSLEEP)
            return nullptr;
        cmn_err(CE_PANIC, "kmem_alloc: out of memory (%lu bytes)", (unsigned long)size);
    }
    std::lock_guard<std::mutex> g(reg_lock);
    blocks[uintptr_t(p)] = size;
    return p;
}

extern "C" void *kmem_zalloc(size_t size, int flag)
{
    void *p = kmem_alloc(size, flag);
    if (p)
        memset(p, 0, size);
    return p;
}

extern "C" void kmem_free(void *buf, size_t size)
{
    if (!buf)
        return;
    size_t had = 0;
    bool ok;
    {
        std::lock_guard<std::mutex> g(reg_lock);
        auto it = blocks.find(uintptr_t(buf));
        had = it == blocks.end() ? 0 : it->second;
        ok = it != blocks.end() && it->second == size;
        if (ok)
            blocks.erase(it);
    }
    if (!ok)
        cmn_err(CE_PANIC, "kmem_free: bad free of %p, %lu bytes (allocated %lu)", buf, (unsigned long)size,
                (unsigned long)had);
    free(buf);
}

extern "C" void kmem_export(const void *addr, size_t len)
{
    if (!addr || !len)
        return;
    std::lock_guard<std::mutex> g(reg_lock);
    regions[uintptr_t(addr)] = len;
}

extern "C" void ksym_register(const char *name, const void *addr, size_t len)
{
    if (!name || !addr)
        return;
    kmem_export(addr, len);
    std::lock_guard<std::mutex> g(reg_lock);
    symbols[name] = sym{uintptr_t(addr), len};
}

extern "C" int ddi_mem_reachable(uintptr_t addr, size_t len)
{
    if (len == 0 || addr == 0)
        return 0;
    std::lock_guard<std::mutex> g(reg_lock);
    return inside(blocks, addr, len) || inside(regions, addr, len);
}

extern "C" int ddi_ksym_lookup(const char *name, uintptr_t *addr, size_t *len)
{
    std::lock_guard<std::mutex> g(reg_lock);
    auto it = symbols.find(name ? name : "");
    if (it == symbols.end())
        return -1;
    *addr = it->second.addr;
    *len = it->second.len;
    return 0;
}

// Blocks still live belong to the module that allocated them; only the
// registry is forgotten.
extern "C" void ddi_reset_kmem(void)
{
    std::lock_guard<std::mutex> g(reg_lock);
    orphans.merge(blocks);
    blocks.clear();
    regions.clear();
    symbols.clear();
}

// For a host restarted many times in one process (the fuzz targets): after
// host_shutdown nothing refers to the blocks the last host left behind.
extern "C" void ddi_free_kmem(void)
{
    std::lock_guard<std::mutex> g(reg_lock);
    for (auto &b : orphans)
        free(reinterpret_cast<void *>(b.first));
    orphans.clear();
}
