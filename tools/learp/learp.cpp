/*
 * learp: the LE_ARP cache of one LAN Emulation client, or of all 16 of an
 * adapter, read from kernel memory: each destination's ATM address, data VCC
 * and whether it is remote or local. Single-shot; single-threaded.
 */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kdump.h"
#include "lane_ctl.h"
#include "lane_text.h"
#include "lec_rec.h"

namespace
{

// Prints LE_ARP rows by following kernel addresses through local copies of the tables. main reads
// the adapter record into sc and the VCC table into vcc once; dump then reads one client's MAC and
// ATM tables over the previous client's and prints a row for each entry that is in use and belongs
// to that client. Bindings are kernel addresses, which kd_index turns into indexes into these
// copies, so sc and vcc must be filled before dump runs.
lanmux_softc_t sc;
std::vector<lec_mac_t> mac(LEC_MAC_ENTRIES);
std::vector<lec_atm_t> atm(LEC_ATM_ENTRIES);
std::vector<atm_vcc_t> vcc;

// An address for which kd_index finds no slot gives 0, so such a binding prints as 0/0 instead of
// indexing outside vcc.
uint16_t vci_of(uint32_t ptr)
{
    long i = kd_index(ptr, sc.vcc_tbl, sizeof(atm_vcc_t), static_cast<long>(vcc.size()));
    return i < 0 ? 0 : vcc[static_cast<size_t>(i)].vci;
}

int dump(int lec)
{
    const lec_t &l = sc.lec[lec];
    // A client with state 0 prints nothing and counts as success, so main goes on to the next one.
    if (!l.state)
        return 0;
    if (kd_read(sc.mac_tbl, mac.data(), mac.size() * sizeof(lec_mac_t), "MAC", lec) != 0)
        return -1;
    /* read for every LEC listed: the rows never show another LEC's or an older pass's copy */
    atm.assign(LEC_ATM_ENTRIES, lec_atm_t{});
    if (sc.atm_tbl && kd_read(sc.atm_tbl, atm.data(), atm.size() * sizeof(lec_atm_t), "ATM", lec) != 0)
        return -1;
    for (int i = 0; i < LEC_MAC_ENTRIES; i++) {
        const lec_mac_t &e = mac[static_cast<size_t>(i)];
        if (!e.state || e.lec != lec)
            continue;
        uint8_t ld[8];
        // With lan_type 2 the top bit of the first key byte picks the tag: 0x80 gives LE_LD_ROUTE,
        // 0x40 gives LE_LD_MAC.
        uint16_t tag = (l.lan_type == 2 && (e.key[0] & 0x80)) ? LE_LD_ROUTE : LE_LD_MAC;
        memcpy(ld, &tag, 2);
        memcpy(ld + 2, e.key, 6);
        printf("%17s", le_landeststring(ld));
        if (e.flags & LEM_F_LANE) {
            if (!e.binding) {
                printf("   LE-ARP not resolved\n");
                continue;
            }
            // A LANE entry's binding points into the ATM table, which leads on to the VCC; in the
            // PVC branch below it points at the VCC itself.
            long ai = kd_index(e.binding, sc.atm_tbl, sizeof(lec_atm_t), LEC_ATM_ENTRIES);
            if (ai < 0) {
                printf("\n");
                continue;
            }
            const lec_atm_t &a = atm[static_cast<size_t>(ai)];
            printf("  %s", le_atmaddrstring(a.atm_addr));
            if (a.vcc)
                printf("   0/%-4d", vci_of(a.vcc));
            else
                printf("  pending");
            printf(e.remote ? "    R\n" : "    L\n");
        } else {
            printf("                   (PVC)                    ");
            printf("   0/%-4d\n", vci_of(e.binding));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    kd_opts o;
    int r = kd_parse(argc, argv, "a:u:", "[-a adapter_number] [-u client_number]", -1, 15, -1, &o);
    if (r != 0)
        return r;
    unsigned long kaddr;
    if (kd_softc(o.adapter, &sc, &kaddr) != 0)
        return -1;
    // The size set here is also the bound that vci_of passes to kd_index.
    vcc.assign(kd_vcc_count(&sc), atm_vcc_t{});
    if (kd_read(sc.vcc_tbl, vcc.data(), vcc.size() * sizeof(atm_vcc_t), "VCC", o.adapter) != 0)
        return -1;
    printf("\n    LD address                   ATM address                 ");
    printf("    VCC    flags\n");
    printf("-----------------  ------------------------------------------");
    printf("  -------  -----\n");
    // A negative unit runs 0 to 15; -u 3 runs 3 to 3.
    for (int n = o.unit < 0 ? 0 : o.unit; n <= (o.unit < 0 ? 15 : o.unit); n++)
        if (dump(n) != 0)
            return -1;
    printf("\n");
    return 0;
}
