/*
 * emusrvdump: one LAN Emulation Server and its BUS from kernel memory: its
 * parameters, its VCCs, its client table and its registration database, and
 * the toggle of the LES's control-frame trace word. Every count and index
 * read from kernel memory is bounded by the tables it names.
 * Single-threaded; the tables are static copies refreshed each pass.
 */
#include <stdio.h>
#include <string.h>

#include "kdump.h"
#include "lane_text.h"

namespace
{

// Shows one LAN Emulation Server and its BUS from copies of kernel tables, or flips one of the
// server's trace bits. Everything lives in the static D: main fills its options, read_all
// refreshes the adapter record and then the tables, and the print functions only read D. Pointers
// found in the records are matched against the kernel address of their table, and the resulting
// index is used in the local copy. A failed read_all ends the run before anything from that pass
// is printed.
const char kUsage[] = "[-a adapter_number] [-u server_number] [-ptCvr] [-i interval] [-c count]";

// main passes the length of this table to kd_toggle as a literal 7, so an added entry needs that
// number changed too.
const kd_bit kBits[] = {{'c', 0x1, "config "}, {'j', 0x2, "join "},  {'r', 0x4, "ready "},    {'a', 0x8, "arp "},
                        {'f', 0x10, "flush "}, {'n', 0x20, "narp "}, {'t', 0x40, "topology "}};

// The tables are true arrays, which read_all relies on when it takes their size with sizeof.
struct dump {
    kd_opts o;
    unsigned long kaddr; /* of the adapter's record */
    lanmux_softc_t sc;
    atm_vcc_t vcc[ATM_VCC_ENTRIES];
    les_client_t clients[LES_CLIENTS];
    les_ld_t ld[LES_TBL_BUCKETS];
    les_atm_t atm[LES_TBL_BUCKETS];
    // Number of vcc entries filled by the latest read. Entries beyond it may be left from an
    // earlier pass, so loops and kd_index stop here.
    uint32_t nvcc;
};
dump D;

// Returns a reference into D.sc, so it shows new values after each refresh. The unit was limited
// to 0-15 by kd_parse.
const les_t &cur_les() { return D.sc.les[D.o.unit]; }

/* the VCI of the VCC entry a kernel pointer names, 0 for none */
uint32_t vcc_vci(uint32_t ptr)
{
    long i = kd_index(ptr, D.sc.vcc_tbl, sizeof(atm_vcc_t), D.nvcc);
    return i < 0 ? 0 : D.vcc[i].vci;
}

// The adapter record must come first: it gives the server's state, the VCC count and the address
// of each table.
int read_all()
{
    if (kd_softc(D.o.adapter, &D.sc, &D.kaddr) != 0)
        return -1;
    // State 0 means there is no such server, so its table addresses are not used.
    if (cur_les().state == 0) {
        app_err(15, D.o.unit, nullptr);
        return -1;
    }
    D.nvcc = kd_vcc_count(&D.sc);
    const les_t &l = cur_les();
    // The chain stops at the first failure, so one message is printed. A null table address also
    // counts as a failure, because kd_read rejects address 0.
    if (kd_read(D.sc.vcc_tbl, D.vcc, D.nvcc * sizeof(atm_vcc_t), "VCC", D.o.unit) != 0 ||
        kd_read(l.clients, D.clients, sizeof D.clients, "LES_CLNT", D.o.unit) != 0 ||
        kd_read(l.reg_ld_tbl, D.ld, sizeof D.ld, "LES_LD_TBL", D.o.unit) != 0 ||
        kd_read(l.reg_atm_tbl, D.atm, sizeof D.atm, "ATM", D.o.unit) != 0)
        return -1;
    return 0;
}

void print_params()
{
    const les_t &l = cur_les();
    printf("\n");
    printf("LE Server's ATM Address            %s\n", le_atmaddrstring(l.les_addr));
    printf("LAN Type                           %s\n", le_lantypestring(l.lan_type));
    printf("Maximum Frame Size                 %s\n", le_framesizestring(l.frame_size));
    printf("Control Timeout (sec)              %1d\n", l.control_timeout);
    printf("Maximum Frame Age (sec)            %1d\n", l.max_frame_age);
    printf("LE BUS's ATM Address               %s\n", le_atmaddrstring(l.bus_addr));
    printf("\n");
    // What is printed after "0/" for these two is the entry's index in the VCC table; a pointer to
    // no entry prints 0.
    long cd = kd_index(l.ctl_dist_vcc, D.sc.vcc_tbl, sizeof(atm_vcc_t), D.nvcc);
    long mf = kd_index(l.mfwd_vcc, D.sc.vcc_tbl, sizeof(atm_vcc_t), D.nvcc);
    printf("Control Distribute VCC             0/%1ld\n", cd < 0 ? 0 : cd);
    printf("Control Leafs Complete             %1d\n", l.ctl_dist_done);
    printf("Control Leafs Outstanding          %1d\n", l.ctl_dist_pending);
    printf("Multicast Forward VCC              0/%1ld\n", mf < 0 ? 0 : mf);
    printf("Multicast Leafs Complete           %1d\n", l.mfwd_done);
    printf("Multicast Leafs Outstanding        %1d\n", l.mfwd_pending);
}

void print_vccs()
{
    printf("\n");
    printf("VCC table:  size=%1d\n", D.sc.max_vci);
    printf("index  VCC           conn_type          sig_id   TX_pkts    RX_pkts\n");
    printf("----- ------  -----------------------   ------  ---------  ---------\n");
    const char *row = "%4d  0/%-4d %24s %8x  %8d   %8d\n";
    // Counts the signalling and ILMI rows printed; the search ends after the third.
    int sig = 0;
    for (uint32_t i = 0; i < D.nvcc && sig < 3; i++) {
        const atm_vcc_t &v = D.vcc[i];
        if (v.vci && (v.vcc_type == VCC_SIG || v.vcc_type == VCC_ILMI)) {
            printf(row, i, v.vci, le_vcctype(v.vcc_type), v.conn_id, v.tx_pkts, v.rx_pkts);
            sig++;
        }
    }
    for (uint32_t i = 0; i < D.nvcc; i++) {
        const atm_vcc_t &v = D.vcc[i];
        // Server VCCs have 2 in the high part of the type, so 0x21 passes and 0x13 does not; inst
        // narrows them to this server.
        if (v.vci && v.inst == D.o.unit && (v.vcc_type >> 4) == 2)
            printf(row, i, v.vci, le_lesvcctype(v.vcc_type), v.conn_id, v.tx_pkts, v.rx_pkts);
    }
}

void print_clients()
{
    printf("\n");
    printf("Client Table:\n");
    printf("LEC_ID     LES_state        BUS_state     ctrl_direct_VCC  multi_send_VCC\n");
    printf("------  ---------------  ---------------  ---------------  --------------\n");
    for (int i = 0; i < LES_CLIENTS; i++) {
        const les_client_t &c = D.clients[i];
        // Idle and dead slots are left out, so the printed ids can have gaps.
        if (c.les_state == LES_CL_IDLE || c.les_state == LES_CL_DEAD)
            continue;
        // The slot number serves as the client id. vcc_vci turns a missing VCC into 0, so those
        // columns need no test here.
        printf("  %3d    %14s   %14s       0/%-4d          0/%-4d\n", i, le_leslesstate(c.les_state),
               le_lesbusstate(c.bus_state), vcc_vci(c.ctl_direct_vcc), vcc_vci(c.mcast_send_vcc));
    }
}

void print_regs()
{
    printf("\n");
    printf("Registeration Database:\n");
    printf("      LD_Addr                       ATM_Addr                   LEC_ID\n");
    printf("-----------------  ------------------------------------------  ------\n");
    for (int i = 0; i < LES_TBL_BUCKETS; i++) {
        const les_ld_t &d = D.ld[i];
        // The base is the table's kernel address, while the index is used on the copy in D.atm.
        // The negative check below must therefore stay ahead of that use.
        long a = kd_index(d.atm, cur_les().reg_atm_tbl, sizeof(les_atm_t), LES_TBL_BUCKETS);
        if (!d.tag || a < 0)
            continue;
        uint8_t ld[8];
        // Builds the eight bytes handed to le_landeststring: two of tag as stored, then six of
        // address.
        memcpy(ld, &d.tag, 2);
        memcpy(ld + 2, d.addr, 6);
        printf("%17s", le_landeststring(ld));
        printf("  %s   %4d\n", le_atmaddrstring(D.atm[a].atm_addr), d.client);
    }
}

int pass(void *)
{
    if (read_all() != 0)
        return -1;
    const les_t &l = cur_les();
    // The reason is added only in state 1 with the link down; signalling is tested first, so it
    // hides the link message.
    if (l.state == 1 && l.link_up == 0)
        printf("\nLES State: %s %s", le_lesstate(static_cast<int>(l.state)),
               l.sig_up == 0 ? "(Signalling not registered)\n" : "(Link down)\n");
    else
        printf("\nLES State: %s\n", le_lesstate(static_cast<int>(l.state)));
    // As t covers only the tables, the parameters still need p.
    bool all = D.o.sel['t'] != 0;
    if (D.o.sel['p'])
        print_params();
    if (all || D.o.sel['v'])
        print_vccs();
    if (all || D.o.sel['C'])
        print_clients();
    if (all || D.o.sel['r'])
        print_regs();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rc = kd_parse(argc, argv, "ptvrCa:u:i:c:d:", kUsage, 0, 15, -1, &D.o);
    if (rc != 0)
        return rc;
    // The trace path still reads every table, so an unreadable one stops it before the word is
    // changed.
    if (D.o.dflag) {
        if (read_all() != 0)
            return -1;
        uint32_t w = kd_toggle(cur_les().trace_flags, D.o.dchar, kBits, 7);
        // Address of this server's trace word inside the live record; only these four bytes are
        // written.
        unsigned long at =
            D.kaddr + offsetof(lanmux_softc_t, les) + sizeof(les_t) * D.o.unit + offsetof(les_t, trace_flags);
        kd_write(at, &w, 4, D.o.adapter);
        return 0;
    }
    if (!D.o.any)
        D.o.sel['v'] = 1;
    return kd_run(&D.o, pass, nullptr);
}
