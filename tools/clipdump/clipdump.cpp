/*
 * clipdump: prints an adapter's Classical IP interface from kernel memory:
 * its parameters, ATMARP, ATM and VCC tables and a summary per destination,
 * in passes. Every count, index and pointer read from the kernel is bounded
 * before use. Single-threaded.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "clip_rec.h"
#include "kdump.h"

namespace
{

// Each pass copies the adapter's record and its three tables out of the kernel and then prints the
// sections chosen by the option letters. The tables are tied together by kernel pointers, from an
// ATMARP entry to an ATM entry to a chain of VCCs. Such a pointer is not followed directly: it is
// turned into an index into the local copy, and the index is checked. kd_run calls pass with the
// one dump object, whose copies are refilled on each call.
const char kOpts[] = "ptmAvsVa:u:i:c:";
const char kUsage[] = "[-a adapter_number] [-ptmAvsV] [-i interval] [-c count]";

// The options are set once by main; everything else belongs to the current pass. vcc has maxv + 1
// elements, so maxv itself is a valid index.
struct dump {
    kd_opts o;
    lanmux_softc_t sc;
    std::vector<ipmac_t> mac;
    std::vector<clip_atm_t> atm;
    std::vector<atm_vcc_t> vcc;
    uint32_t maxv; /* highest VCI a walk may visit */
};

// 0x39, 0x45 and 0x47 are the leading bytes of the three usual ATM address formats, DCC, E.164 and
// ICD. A zeroed entry matches none of them, so this also tells used entries from free ones.
bool atm_used(const clip_atm_t &a) { return a.atm_addr[0] == 0x39 || a.atm_addr[0] == 0x45 || a.atm_addr[0] == 0x47; }

// Takes four bytes in network order; they are copied because they need not be aligned. The text
// lies in inet_ntoa's static buffer, so the next call, here or in host_ip, overwrites it: use one
// per printf.
const char *ip_text(const uint8_t *ip4)
{
    struct in_addr a;
    memcpy(&a, ip4, 4);
    return inet_ntoa(a);
}

// For addresses the module keeps as numbers: 0x0A7BEA0A prints as 10.123.234.10. Shares the static
// buffer with ip_text.
const char *host_ip(uint32_t host_order)
{
    struct in_addr a = {htonl(host_order)};
    return inet_ntoa(a);
}

// The IPv4 address starts at byte 2 of the key. The lookup may wait for a name server, once for
// each row printed; without a name the key itself is shown as text. Returning a string keeps the
// name after the resolver reuses its storage.
std::string host_name(const ipmac_t &m)
{
    struct hostent *h = gethostbyaddr(m.key + 2, 4, AF_INET);
    if (h && h->h_name)
        return h->h_name;
    return clip_macaddrstring(m.key);
}

// A negative result means that the pointer names no entry, and callers must test for it before
// indexing atm.
long atm_index(const dump &d, uint32_t ptr)
{
    return kd_index(ptr, d.sc.clip.ip_atm_tbl, sizeof(clip_atm_t), CLIP_TBL_ENTRIES);
}

// Bounded by the rows copied in this pass, not by the size of the kernel's table.
long vcc_index(const dump &d, uint32_t ptr)
{
    return kd_index(ptr, d.sc.vcc_tbl, sizeof(atm_vcc_t), static_cast<long>(d.vcc.size()));
}

/* the first VCC of an ATM entry, or null */
const atm_vcc_t *first_vcc(const dump &d, const clip_atm_t &a)
{
    long i = vcc_index(d, a.vcc);
    // Index 0 counts as no VCC, the same as a pointer outside the table.
    return i > 0 && static_cast<uint32_t>(i) <= d.maxv ? &d.vcc[static_cast<size_t>(i)] : nullptr;
}

void params(const dump &d)
{
    const clip_t &c = d.sc.clip;
    printf("\n");
    printf("   Client ATM Address         %s\n", clip_atmaddrstring(c.atm_addr));
    printf("   ARP Server address         %s\n", clip_atmaddrstring(c.srv_atm_addr));
    printf("   Maximum ATM Frame Size     %s\n", clip_framesizestring(static_cast<int>(c.frmsz_code)));
    int sz = clip_frameszcode_to_size(static_cast<int>(c.frmsz_code));
    char ipsz[16];
    // A frame of 9188 bytes leaves 9180 for IP; a size of 8 or less prints 0 and not a negative
    // number.
    snprintf(ipsz, sizeof ipsz, "%d", sz > 8 ? sz - 8 : 0); /* the frame less its LLC/SNAP header */
    printf("   Maximum IP Frame Size      %s\n", ipsz);
    printf("   ARP Server IP address      %s\n", host_ip(c.srv_ip));
    printf("   ARP Server IP mask         %s\n", host_ip(c.srv_mask));
    printf("   ARP Client IP address      %s\n", host_ip(c.own_ip));
    printf("   ATMARP Timeout    (min)    %2d\n", static_cast<int>(c.arp_timeout));
}

// Free entries and those that stand for a PVC are left out, both in the ATMARP table and in the
// summary.
bool mac_listed(const ipmac_t &m) { return m.state != 0 && m.flags != IPMAC_PVC; }

void mac_table(const dump &d)
{
    printf("\nATMARP Table:");
    if (d.o.sel['V'])
        printf("  bkt=%1d   size=%1d", static_cast<int>(d.sc.clip.ip_mac_bkt), CLIP_TBL_ENTRIES);
    printf("\n");
    printf("                                              ATM           Timeout\n");
    printf("index   IP Address          Hostname         index state    Value\n");
    printf("----- --------------- ---------------------- ----- -------- ------\n");
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        const ipmac_t &m = d.mac[static_cast<size_t>(i)];
        if (!mac_listed(m))
            continue;
        std::string hn = host_name(m);
        printf(" %4d %-15s %-22s  %4d %-8s  %4d\n", i, ip_text(m.key + 2), hn.c_str(),
               static_cast<int>(atm_index(d, m.atm_ptr)), clip_macstate(m.state), static_cast<int>(m.minutes));
    }
}

void atm_table(const dump &d)
{
    printf("\nATM table:");
    if (d.o.sel['V'])
        printf("  bkt=%1d   size=%1d\n", static_cast<int>(d.sc.clip.ip_atm_bkt), CLIP_TBL_ENTRIES);
    printf("\n");
    printf("index               ATM_addr                      VCC(s)\n");
    printf("----- ------------------------------------------  ------\n");
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        const clip_atm_t &a = d.atm[static_cast<size_t>(i)];
        if (!atm_used(a))
            continue;
        printf("%4d  %s   ", i, clip_atmaddrstring(a.atm_addr));
        // Walks the entry's VCCs by their kernel pointers, translating each into an index of the
        // local copy before use; a pointer outside the table ends the line.
        uint32_t p = a.vcc;
        for (uint32_t steps = 0; p && steps <= d.maxv; steps++) { /* a looping chain ends too */
            long v = vcc_index(d, p);
            if (v <= 0 || static_cast<uint32_t>(v) >= d.maxv)
                break;
            printf("0/%d ", d.vcc[static_cast<size_t>(v)].vci);
            p = d.vcc[static_cast<size_t>(v)].vcc_next;
        }
        printf("\n");
    }
}

// Types 1, 2 and the range 0x40 to 0x4f; the shift drops the low four bits.
bool clip_vcc(const atm_vcc_t &v) { return v.vcc_type == 1 || v.vcc_type == 2 || (v.vcc_type >> 4) == 0x4; }

void vcc_table(const dump &d)
{
    printf("\nVCC table:");
    if (d.o.sel['V'])
        printf("  size=%1d", static_cast<int>(d.maxv + 1));
    printf("\n");
    printf("index  VCC       conn_type    ATM_index  flags TX_pkts  RX_pkts\n");
    printf("----- ------  --------------- ---------  ----- -------- --------\n");
    for (uint32_t i = 0; i <= d.maxv; i++) {
        const atm_vcc_t &v = d.vcc[i];
        if (!v.vci || !clip_vcc(v))
            continue;
        // Two columns, in which a later test overwrites an earlier one: on the right P wins over L
        // and L over R, on the left a wins over A. An origin of 0x06 prints AL.
        char fl[3] = "  ";
        if (v.origin & 0x1)
            fl[1] = 'R';
        if (v.origin & 0x2)
            fl[1] = 'L';
        if (v.origin & 0x10)
            fl[1] = 'P';
        if (v.origin & 0x4)
            fl[0] = 'A';
        if (v.origin & 0x8)
            fl[0] = 'a';
        printf("%4d   0/%-3d %16s   %4d      %s  %8d %8d\n", static_cast<int>(i), v.vci, clip_vcctype(v.vcc_type),
               static_cast<int>(atm_index(d, v.atm_ent)), fl, static_cast<int>(v.tx_pkts), static_cast<int>(v.rx_pkts));
    }
}

// Skips 33 characters of the printed address to reach its ESI and selector, so the offset depends
// on the layout clip_atmaddrstring produces. Null prints dashes of the same width to keep the
// columns in line.
void esi_col(const clip_atm_t *a)
{
    if (!a)
        printf("--------------- ");
    else
        printf("%-15s ", clip_atmaddrstring(a->atm_addr) + 33);
}

// Ends the row, so it has to be the last column printed; null fills the columns with dashes.
void vcc_cols(const atm_vcc_t *v)
{
    if (!v)
        printf("--------------- -------- --------\n");
    else
        printf("%15s %8d %8d\n", clip_vcctype(v->vcc_type), static_cast<int>(v->tx_pkts), static_cast<int>(v->rx_pkts));
}

// Prints in three steps so that nothing is shown only by half: the listed ATMARP entries with
// their ATM entry and first VCC, then ATM entries that none of those pointed to, then VCCs without
// an ATM entry.
void summary(const dump &d)
{
    fflush(stdout);
    printf("Summary Info:\n");
    printf("Time                                  ATM\n");
    printf("out Hostname          ESI/SEL Info   State      Connect Type   TX Pkts  RX Pkts\n");
    printf("=== ================ =============== ======== =============== ======== ========\n");
    // One mark for each ATM entry, set in the first loop and read in the second, so an entry
    // already shown with its host is not repeated.
    std::vector<char> pointed(CLIP_TBL_ENTRIES, 0);
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        const ipmac_t &m = d.mac[static_cast<size_t>(i)];
        if (!mac_listed(m))
            continue;
        long ai = atm_index(d, m.atm_ptr);
        const clip_atm_t *a = ai >= 0 ? &d.atm[static_cast<size_t>(ai)] : nullptr;
        if (a)
            pointed[static_cast<size_t>(ai)] = 1;
        std::string hn = host_name(m);
        printf("%3d %-16s ", static_cast<int>(m.minutes), hn.c_str());
        esi_col(a);
        printf("%-8s ", clip_macstate(m.state));
        vcc_cols(a ? first_vcc(d, *a) : nullptr);
    }
    for (int i = 0; i < CLIP_TBL_ENTRIES; i++) {
        const clip_atm_t &a = d.atm[static_cast<size_t>(i)];
        if (!atm_used(a) || pointed[static_cast<size_t>(i)])
            continue;
        printf("--- ---------------- ");
        esi_col(&a);
        printf("-------- ");
        vcc_cols(first_vcc(d, a));
    }
    for (uint32_t i = 0; i <= d.maxv; i++) {
        const atm_vcc_t &v = d.vcc[i];
        // Wider than clip_vcc: each type below 16 is accepted, besides 0x40 to 0x4f.
        if (!v.vci || v.atm_ent || !(v.vcc_type < 16 || (v.vcc_type >> 4) == 0x4))
            continue;
        printf("--- ---------------- --------------- -------- ");
        vcc_cols(&v);
    }
}

// Does one complete reading and printing; -1 means that something could not be read or that the
// interface is not enabled, and nothing has been printed to standard output by then.
int pass(void *ctx)
{
    auto *d = static_cast<dump *>(ctx);
    unsigned long kaddr;
    // Has to come first, since the record supplies the table addresses and the highest VCI used
    // below.
    if (kd_softc(d->o.adapter, &d->sc, &kaddr) != 0)
        return -1;
    const clip_t &c = d->sc.clip;
    if (c.state == 0) {
        app_err(16, d->o.adapter, nullptr);
        return -1;
    }
    // The kernel's value is capped at the last index a table of ATM_VCC_ENTRIES rows can have,
    // which bounds the allocation and each loop over vcc.
    d->maxv = d->sc.max_vci < ATM_VCC_ENTRIES - 1 ? d->sc.max_vci : ATM_VCC_ENTRIES - 1;
    // Filled with zeros anew each pass, so nothing from the previous one remains; without an ATM
    // table atm stays zero and atm_used rejects each entry.
    d->mac.assign(CLIP_TBL_ENTRIES, ipmac_t{});
    d->atm.assign(CLIP_TBL_ENTRIES, clip_atm_t{});
    d->vcc.assign(d->maxv + 1, atm_vcc_t{});
    if (kd_read(c.ip_mac_tbl, d->mac.data(), d->mac.size() * sizeof(ipmac_t), "MAC", d->o.unit) != 0)
        return -1;
    /* a PVC-only interface has no ATM table */
    if (c.ip_atm_tbl && kd_read(c.ip_atm_tbl, d->atm.data(), d->atm.size() * sizeof(clip_atm_t), "ATM", d->o.unit) != 0)
        return -1;
    // The tables are read one after another while the kernel keeps running, so they may disagree
    // slightly; this is why links are checked again wherever they are used.
    if (kd_read(d->sc.vcc_tbl, d->vcc.data(), d->vcc.size() * sizeof(atm_vcc_t), "VCC", d->o.unit) != 0)
        return -1;
    if (c.srv_role)
        printf("                          Local ARP Server for RFC-1577\n");
    else
        printf("                             Client for RFC-1577\n");
    const int *s = d->o.sel;
    if (s['V'])
        printf("\nRFC1577 State: %s\n", clip_drvstate(static_cast<int>(c.state)));
    if (s['p'])
        params(*d);
    if (s['m'] || s['t'])
        mac_table(*d);
    if (s['A'] || s['t'])
        atm_table(*d);
    if (s['v'] || s['t'])
        vcc_table(*d);
    // The summary is also the default when no section was chosen. V is not in the list, so -V
    // alone adds its state line and still prints the summary.
    if (s['s'] || !(s['p'] || s['t'] || s['m'] || s['A'] || s['v']))
        summary(*d);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Static storage starts out zeroed, and the object lasts through all the passes kd_run makes.
    static dump d;
    int r = kd_parse(argc, argv, kOpts, kUsage, 0, 0, 1, &d.o);
    if (r != 0)
        return r;
    return kd_run(&d.o, pass, &d);
}
