/*
 * mpoadump: the MPOA client of one adapter read from kernel memory (the
 * discovered MPSs per LEC, the ingress and egress caches, the MPOA ATM table,
 * the MPOA VCCs) and the switch of the module's control-packet print-out.
 * Every count and pointer read from the kernel is bounded. Single-threaded.
 */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kdump.h"
#include "lane_text.h"
#include "mpc_rec.h"

namespace
{

// Ties each letter of -d to its bit in the trace word and the text printed for it. Case matters:
// lower-case p is the purge request (0x4), upper-case P the purge reply (0x8).
const kd_bit kBits[] = {{'c', 0x1, "  Cache_imposition_request\n"},
                        {'C', 0x2, "  Cache_imposition_reply\n"},
                        {'p', 0x4, "  Cache_purge_request\n"},
                        {'P', 0x8, "  Cache_purge_reply\n"},
                        {'k', 0x10, "  Keep_alive\n"},
                        {'t', 0x20, "  Trigger\n"},
                        {'r', 0x40, "  Resolution_request\n"},
                        {'R', 0x80, "  Resolution_reply\n"}};
const int kNBits = sizeof(kBits) / sizeof(kBits[0]);

// Holds the options and one snapshot of the adapter. Pointers inside the copied records are still
// kernel addresses: they are only turned into row numbers, never followed. kaddr is where the
// structure lies in the kernel, which main needs to write the trace word back.
struct ctx {
    kd_opts o;
    lanmux_softc_t sc;
    unsigned long kaddr;
    std::vector<mpc_ice_t> ice;
    std::vector<mpc_ece_t> ece;
    std::vector<mpc_atm_t> atm;
    std::vector<atm_vcc_t> vcc;
};

const mpc_t &M(const ctx &c) { return c.sc.mpc; }

// Sets the kernel address against the table's base, entry size and entry count, which gives the
// row number that the printed tables use to refer to each other.
long atm_index(const ctx &c, uint32_t ptr)
{
    return kd_index(ptr, M(c).mpc_atm_tbl, sizeof(mpc_atm_t), MPC_TBL_ENTRIES);
}

// The adapter's structure has to be read first, because it holds the table addresses and the VCC
// count used by the later reads. Any failed read gives up the whole pass.
int read_tables(ctx &c)
{
    if (kd_softc(c.o.adapter, &c.sc, &c.kaddr) != 0)
        return -1;
    const mpc_t &m = M(c);
    // Filling with zeros wipes the rows of an earlier pass and makes a table without an address
    // look empty, since the printers skip rows whose state or in_use is 0.
    c.ice.assign(MPC_TBL_ENTRIES, mpc_ice_t{});
    c.ece.assign(MPC_TBL_ENTRIES, mpc_ece_t{});
    c.atm.assign(MPC_TBL_ENTRIES, mpc_atm_t{});
    if (m.ice_tbl && kd_read(m.ice_tbl, c.ice.data(), c.ice.size() * sizeof(mpc_ice_t), "INGRESS cache", c.o.adapter))
        return -1;
    if (m.ece_tbl && kd_read(m.ece_tbl, c.ece.data(), c.ece.size() * sizeof(mpc_ece_t), "EGRESS cache", c.o.adapter))
        return -1;
    if (m.mpc_atm_tbl && kd_read(m.mpc_atm_tbl, c.atm.data(), c.atm.size() * sizeof(mpc_atm_t), "MPC ATM", 0))
        return -1;
    // The vector is sized first and the read then takes exactly its size, so the copy cannot run
    // past it.
    c.vcc.assign(kd_vcc_count(&c.sc), atm_vcc_t{});
    if (kd_read(c.sc.vcc_tbl, c.vcc.data(), c.vcc.size() * sizeof(atm_vcc_t), "VCC", c.o.adapter) != 0)
        return -1;
    return 0;
}

void mps_list(const ctx &c)
{
    printf("MPS Discovered:\n");
    printf("LEC                 ATM address                     MAC address     Keep Alive\n");
    printf("---  ------------------------------------------  -----------------  ----------\n");
    for (int l = 0; l < MPC_LECS; l++) {
        const mpc_lec_t &r = M(c).mpc_lec[l];
        // The count comes from kernel memory and is cut to the array's size; otherwise a larger
        // value would run the loop past mps.
        int n = r.mps_cnt < MPC_MPS_MAX ? r.mps_cnt : MPC_MPS_MAX;
        for (int i = 0; i < n; i++) {
            printf("%3d  %s  ", l, le_atmaddrstring(r.mps[i].atm_addr));
            printf("%s    %4d\n", le_macaddrstring(r.mps[i].mac), r.mps[i].ka_left);
        }
    }
    printf("\n");
}

void ingress(const ctx &c)
{
    printf("Ingress cache table:  bkt=%1d   size=%1d\n", M(c).ice_bkt, MPC_TBL_ENTRIES);
    printf("                             frame   frame  MPS ATM MPC ATM   MPS    MPC  hold\n");
    printf("index state     IP addr       lane    sc     index   index    VCC    VCC  time\n");
    printf("----- ----- --------------- ------- ------- ------- ------- ------ ------ ----\n");
    for (int i = 0; i < MPC_TBL_ENTRIES; i++) {
        const mpc_ice_t &e = c.ice[i];
        // Free rows are left out, but the printed index is the table position, so gaps show and
        // references from elsewhere still match.
        if (!e.state)
            continue;
        char ip[16];
        snprintf(ip, sizeof(ip), "%u.%u.%u.%u", e.dst_ip[0], e.dst_ip[1], e.dst_ip[2], e.dst_ip[3]);
        printf("%4d  %4d  %15s %7d %7d %6ld  %6ld  0/%-4d 0/%-4d %4d\n", i, e.state, ip, e.lec_frames, e.sc_frames,
               atm_index(c, e.mps_ent), atm_index(c, e.egr_ent), e.mps_vci, e.sc_vci, e.hold);
    }
}

// Same scheme as the ingress listing, except that the MPC ATM index comes from ing_ent and the
// hold time from left.
void egress(const ctx &c)
{
    printf("\n");
    printf("Egress cache table:  bkt=%1d   size=%1d\n", M(c).ece_bkt, MPC_TBL_ENTRIES);
    printf("                        MPS ATM MPC ATM  hold\n");
    printf("index state LEC RX_pkts  index   index   time\n");
    printf("----- ----- --- ------- ------- -------  ----\n");
    for (int i = 0; i < MPC_TBL_ENTRIES; i++) {
        const mpc_ece_t &e = c.ece[i];
        if (!e.state)
            continue;
        printf("%4d  %4d  %3d %7d %6ld  %6ld   %4d\n", i, e.state, e.lec, e.rx_frames, atm_index(c, e.mps_ent),
               atm_index(c, e.ing_ent), e.left);
    }
}

void atm_table(const ctx &c)
{
    printf("\n");
    printf("ATM table:  bkt=%1d   size=%1d\n", M(c).mpc_atm_bkt, MPC_TBL_ENTRIES);
    printf("index               ATM_addr                        VCC     flags\n");
    printf("----- ------------------------------------------   ------  ------\n");
    for (int i = 0; i < MPC_TBL_ENTRIES; i++) {
        const mpc_atm_t &a = c.atm[i];
        if (!a.in_use)
            continue;
        // The row number in the VCC table doubles as the VCI. A pointer that leads to no row below
        // max_vci is shown as 0/0.
        long v = kd_index(a.vcc, c.sc.vcc_tbl, sizeof(atm_vcc_t), static_cast<long>(c.vcc.size()));
        if (v < 0 || v >= static_cast<long>(c.sc.max_vci))
            v = 0;
        printf("%4d  %s   0/%-4ld     %d\n", i, le_atmaddrstring(a.atm_addr), v, 0);
    }
    printf("\n");
}

void vcc_table(const ctx &c)
{
    printf("VCC table:  size=%1d\n", c.sc.max_vci);
    printf("index  VCC    ATM_index  sig_id flags T_out TX_pkts  RX_pkts\n");
    printf("----- ------  ---------  ------ ----- ----- -------  -------\n");
    for (uint32_t i = 0; i < c.vcc.size(); i++) {
        const atm_vcc_t &v = c.vcc[i];
        // Rows without a VCI and rows of other VCC types are passed over, so the list can be much
        // shorter than the size in the heading.
        if (!v.vci || v.vcc_type != 0x51)
            continue;
        char flag = v.origin == 1 ? 'R' : v.origin == 2 ? 'L' : '?';
        printf("%4d  0/%-4d  %3s %4ld %8x    %c   %4d %7d  %7d\n", i, v.vci, le_servicetype(v.svc_type),
               atm_index(c, v.atm_ent), v.conn_id, flag, v.idle_cnt, v.tx_pkts, v.rx_pkts);
    }
}

// The callback given to kd_run; p is the ctx that main passed along. It reads every table again on
// each call, and prints nothing if a read fails, so the sections shown together come from one
// round of reads.
int pass(void *p)
{
    ctx &c = *static_cast<ctx *>(p);
    if (read_tables(c) != 0)
        return -1;
    int all = c.o.sel['t'];
    if (all || c.o.sel['s'])
        mps_list(c);
    if (all || c.o.sel['I'])
        ingress(c);
    if (all || c.o.sel['E'])
        egress(c);
    if (all || c.o.sel['A'])
        atm_table(c);
    if (all || c.o.sel['v'])
        vcc_table(c);
    return 0;
}

/* the trace word's new value, printed one packet kind a line */
uint16_t toggle(uint16_t word, char ch)
{
    // Exclusive or makes the same letter switch a kind on and off again: 0x5 with p becomes 0x1,
    // and a second p brings back 0x5. A letter not in the table leaves the word as it was.
    for (const kd_bit &b : kBits)
        if (b.c == ch)
            word = static_cast<uint16_t>(word ^ b.bit);
    if (!word) {
        printf("Display of all control frames is disabled\n");
        return word;
    }
    printf("Display of following control frames is enabled:\n");
    for (const kd_bit &b : kBits)
        if (word & b.bit)
            printf("%s", b.name);
    printf("\n");
    return word;
}

ctx g;

} // namespace

int main(int argc, char **argv)
{
    int r = kd_parse(argc, argv, "psIEAvta:i:c:d:", "[-a adapter_number] [-psIEAvt] [-i interval] [-c count]", -1, -1,
                     -1, &g.o);
    if (r != 0)
        return r;
    // With -d the run only changes the trace word: it reads the structure, flips the bit and
    // writes back, without touching the tables.
    if (g.o.dflag) {
        if (kd_softc(g.o.adapter, &g.sc, &g.kaddr) != 0)
            return -1;
        uint16_t w = toggle(M(g).mpc_lec[0].trace, g.o.dchar);
        // The address is the structure's place in the kernel plus the offset of mpc in it plus the
        // offset of the first LEC's trace word in mpc. It is right only while these records match
        // the module's layout.
        unsigned long at = g.kaddr + offsetof(lanmux_softc_t, mpc) + offsetof(mpc_t, mpc_lec[0].trace);
        // Exactly the two bytes of the word are written, so the fields next to it keep their
        // values.
        return kd_write(at, &w, 2, g.o.adapter) == 0 ? 0 : 1;
    }
    // With no section chosen the VCC table is shown. The letter t is not tested here because pass
    // prints that table for it anyway.
    if (!g.o.sel['p'] && !g.o.sel['s'] && !g.o.sel['E'] && !g.o.sel['I'] && !g.o.sel['A'] && !g.o.sel['v'])
        g.o.sel['v'] = 1;
    return kd_run(&g.o, pass, &g);
}
