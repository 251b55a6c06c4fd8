/*
 * emudump: the state of one LAN Emulation client read from kernel memory
 * (parameters, LE_ARP "LD" table, ATM address table, VCCs), and the switch
 * of the module's LEC control-frame traces. Single-threaded.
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

// Prints the state of one LAN Emulation client from a snapshot of kernel memory or, with -d, flips
// a trace bit in the live record. main parses the options into g and hands pass to kd_run; a pass
// refills the adapter record and three table copies through read_tables, then prints the state
// line and the chosen sections. The section printers work on those copies alone and follow kernel
// pointers by turning them into indexes. read_tables must succeed first, because it sizes the
// vectors the printers index.
const kd_bit kBits[] = {{'c', 0x1, "config "},    {'j', 0x2, "join "},      {'r', 0x4, "ready "},
                        {'a', 0x8, "arp "},       {'f', 0x10, "flush "},    {'n', 0x20, "narp "},
                        {'t', 0x40, "topology "}, {'R', 0x80, "register "}, {'U', 0x100, "unregister "}};

// The options and the snapshot they select. Pointers inside the copied records are 32-bit kernel
// addresses, so they cannot be dereferenced here; they only become usable as indexes into the
// vectors below.
struct ctx {
    kd_opts o;
    lanmux_softc_t sc;
    // Kernel address of the record copied into sc; main needs it to work out where the trace word
    // lives.
    unsigned long kaddr;
    std::vector<lec_mac_t> mac;
    std::vector<lec_atm_t> atm;
    // Holds kd_vcc_count entries, not a fixed number, so indexes into it must be checked against
    // its size.
    std::vector<atm_vcc_t> vcc;
};

// The index has no check of its own: it relies on kd_parse having limited the unit to 0-15 before
// anything calls this.
const lec_t &L(const ctx &c) { return c.sc.lec[c.o.unit]; }

/* a LE_ARP entry's LAN destination, tag in host order */
void landest(const lec_t &l, const lec_mac_t &e, uint8_t *ld)
{
    // Only LAN type 2 gives the top bit of the first key byte a meaning: a key starting 0x80 is
    // tagged LE_LD_ROUTE there, but LE_LD_MAC on other LAN types.
    uint16_t tag = (l.lan_type == 2 && (e.key[0] & 0x80)) ? LE_LD_ROUTE : LE_LD_MAC;
    memcpy(ld, &tag, 2);
    memcpy(ld + 2, e.key, 6);
}

// A null pointer or one outside the table gives 0, the same result as entry 0. A caller that must
// tell "no VCC" apart has to test the pointer itself, as atm_table does.
long vcc_index(const ctx &c, uint32_t ptr)
{
    long n = static_cast<long>(c.vcc.size());
    long i = kd_index(ptr, c.sc.vcc_tbl, sizeof(atm_vcc_t), n);
    return i < 0 ? 0 : i;
}

// The record has to be read first, since the table addresses and the VCC count come from it. A
// failure returns -1 after a message has been printed, so callers just stop.
int read_tables(ctx &c)
{
    if (kd_softc(c.o.adapter, &c.sc, &c.kaddr) != 0)
        return -1;
    // State 0 counts as no such client; stopping here means no table is read for it.
    if (L(c).state == 0) {
        app_err(12, c.o.unit, nullptr);
        return -1;
    }
    // Refilling with zeros on each pass removes the previous pass's entries. It also makes an
    // unallocated table look empty, because the printers skip entries with a zero state or a zero
    // first address byte.
    c.mac.assign(LEC_MAC_ENTRIES, lec_mac_t{});
    c.atm.assign(LEC_ATM_ENTRIES, lec_atm_t{});
    // kd_read treats address 0 as an error, so the null test is what lets a client without this
    // table still be shown.
    if (c.sc.mac_tbl && kd_read(c.sc.mac_tbl, c.mac.data(), c.mac.size() * sizeof(lec_mac_t), "MAC", c.o.unit) != 0)
        return -1;
    if (c.sc.atm_tbl && kd_read(c.sc.atm_tbl, c.atm.data(), c.atm.size() * sizeof(lec_atm_t), "ATM", c.o.unit) != 0)
        return -1;
    c.vcc.assign(kd_vcc_count(&c.sc), atm_vcc_t{});
    // There is no null test for this table: an address of 0 makes kd_read report message 17 and
    // the pass fails.
    if (kd_read(c.sc.vcc_tbl, c.vcc.data(), c.vcc.size() * sizeof(atm_vcc_t), "VCC", c.o.adapter) != 0)
        return -1;
    return 0;
}

// Needs only the adapter record, none of the table copies.
void params(const ctx &c)
{
    const lec_t &l = L(c);
    printf("\n");
    printf("Client's ATM Address               %s\n", le_atmaddrstring(l.atm_addr));
    printf("LAN Type                           %s\n", le_lantypestring(l.lan_type));
    printf("Maximum Frame Size                 %s\n", le_framesizestring(l.frame_size));
    printf("Proxy                              %s\n", le_boolean(static_cast<int>(l.proxy)));
    // The name field is copied as 32 raw bytes that need not end in a zero, hence the extra byte
    // for the terminator.
    char name[33];
    memcpy(name, l.elan_name, 32);
    name[32] = 0;
    printf("LAN Name                           %s\n", name);
    printf("MAC Address                        %s\n", le_macaddrstring(l.mac_addr));
    printf("Control Timeout (sec)              %1d\n", l.control_timeout);
    printf("Route Designator                   N/A\n");
    printf("LES Address                        %s\n", le_atmaddrstring(l.les_addr));
    printf("Max. Unknown Frame Count           %1d\n", l.max_unknown_count);
    printf("Max. Unknown Frame Time (sec)      %1d\n", l.max_unknown_time);
    printf("VCC Timeout Period (min)           %1d\n", l.vcc_timeout);
    printf("Max. LE-ARP Retry Count            %1d\n", l.max_retry);
    printf("LE Client Identifier               %1d\n", l.lecid);
    printf("Group Address(es)                  ");
    // The count comes from kernel memory, so it is clamped to keep the loop inside group_addr.
    uint32_t g = l.group_count < LEC_GROUP_MAX ? l.group_count : LEC_GROUP_MAX;
    // The label was printed without a newline; with no address to follow, the line has to be ended
    // here.
    if (!g)
        printf("\n");
    // The first address completes the label's line, and later ones are padded to the value column.
    for (uint32_t i = 0; i < g; i++)
        printf("%s%s\n", i ? "                                   " : "", le_macaddrstring(l.group_addr[i]));
    printf("LE_ARP Cache                       \n");
    printf("MAC Aging Time (min)               %1d\n", l.aging_time);
    printf("Forward Delay Time (sec)           %1d\n", l.forward_delay);
    printf("Topology Change                    %1s\n", le_boolean(static_cast<int>(l.topology_change)));
    printf("Expected LE_ARP Response Delay     %1d\n", l.arp_response_time);
    printf("Flush Timeout (sec)                %1d\n", l.flush_timeout);
    printf("Path Switching Delay (sec)         %1d\n", l.path_switch_delay);
    printf("Local Segment ID                   N/A\n");
    printf("Multicast Send VCC Type            %1s\n", le_trafficclsstr(l.mcast_send_type));
    printf("Multicast Send Average Rate        %1d\n", l.mcast_send_avg);
    printf("Multicast Send Peak Rate           %1d\n", l.mcast_send_peak);
    printf("Remote Unicast MAC Address(es)     N/A\n");
    printf("Connection Complete Timer (sec)    %1d\n", l.conn_complete_time);
    printf("V2 Capable\t      \t       \t   %1d\n", l.v2_capable);
    printf("Remote Route Designator            N/A\n");
    printf("ELAN ID     \t\t\t   %1d\n", l.elan_id);
    printf("Selective Multicast\t\t   %1d\n", l.selective_mcast);
    printf("Forward Disconnect Time-out(sec)   %1d\n", l.fwd_disconnect_time);
    // A zero first byte is taken as "address not set" here and for the two addresses that follow.
    if (l.llc_mux_addr[0])
        printf("LLC_Multiplex Capable\t\t\t\t\t\t%s\n", le_atmaddrstring(l.llc_mux_addr));
    else
        printf("LLC_Multiplex Capable\t\t   N/A\n");
    if (l.preferred_les[0])
        printf("Preferred LES Address              \t\t%s\n", le_atmaddrstring(l.preferred_les));
    else
        printf("Preferred LES Address   \t   N/A \n");
    if (l.l3_addr[0]) {
        printf("L3 Address\t\t\t\t\t\t\t\n");
        printf("length\t:                   \t    %1d\n", l.l3_addr_len);
        printf("Value\t:\t\t%s\n", le_atmaddrstring(l.l3_addr));
    } else {
        printf("L3 Address   \t\t       \t   N/A\n");
    }
    printf("Minimum Reconfigure Delay          %1d\n", l.min_reconfig_delay);
    printf("Maximum Reconfigure Delay          %1d\n", l.max_reconfig_delay);
    printf("Maximum BUS Connection Retries     %1d\n", l.max_bus_retries);
    printf("Token Ring Explorer frame Exclude  N/A\n");
    printf("\n");
    printf("LES Rx ATM Address                 %1s\n", le_atmaddrstring(l.ctl_dist_src));
    printf("Control Direct VCC                 0/%1d\n", l.ctl_direct_vci);
    printf("Control Distribute VCC             0/%1d\n", l.ctl_dist_vci);
    printf("BUS Tx ATM Address                 %s\n", le_atmaddrstring(l.bus_addr));
    printf("BUS Rx ATM Address                 %s\n", le_atmaddrstring(l.mfwd_src[0]));
    printf("Multicast Send VCC                 0/%1d\n", l.mcast_send_vci);
    // Clamped like the group count, so that mfwd_vci is not read past its end.
    uint32_t f = l.mfwd_count < LEC_MFWD_MAX ? l.mfwd_count : LEC_MFWD_MAX;
    for (uint32_t i = 0; i < f; i++)
        printf("Multicast Foward VCC               0/%1d\n", l.mfwd_vci[i]);
    printf("LECS ATM Addresss                  %1s\n", le_atmaddrstring(l.lecs_addr));
    printf("LECS VCC                           0/%1d\n", l.lecs_vci);
    printf("Emulated LAN Join Status           %s\n", le_boolean(static_cast<int>(l.joined)));
    // Category 4 prints ABR and every other value prints UBR.
    printf(l.service_category == 4 ? "Service Category TLV   \t\t   ABR\n" : "Service Category TLV   \t\t   UBR\n");
}

void ld_table(const ctx &c)
{
    const lec_t &l = L(c);
    printf("\n");
    printf("LD table:  bkt=%1d   size=%1d\n", c.sc.mac_bkt, LEC_MAC_ENTRIES);
    printf("index       LD_addr     ATM_index    state   ARP_retry  BUS_pkt  R_tout  A_tout\n");
    printf("----- ----------------- ---------  --------  ---------  -------  ------  ------\n");
    for (int i = 0; i < LEC_MAC_ENTRIES; i++) {
        const lec_mac_t &e = c.mac[i];
        // Clients share the table, so entries of other units are skipped along with free ones. The
        // flags test is an equality: an entry that has LEM_F_PVC together with other bits is still
        // listed.
        if (!e.state || e.lec != c.o.unit || e.flags == LEM_F_PVC)
            continue;
        uint8_t ld[8];
        landest(l, e, ld);
        // The binding is a kernel pointer into the ATM table. An address three entries past
        // atm_tbl prints 3, matching the index column of the ATM table; an unbound entry prints
        // -1.
        long ai = kd_index(e.binding, c.sc.atm_tbl, sizeof(lec_atm_t), LEC_ATM_ENTRIES);
        printf("%4d  %17s    %3ld    %8s      %2d        %2d        %1d       %1d\n", i, le_landeststring(ld), ai,
               le_lecmacstate(e.state), e.arp_retry, e.bus_count, e.reverify_time, e.idle_time);
    }
    printf("\n");
}

void atm_table(const ctx &c)
{
    printf("ATM table:  bkt=%1d   size=%1d\n", c.sc.atm_bkt, LEC_ATM_ENTRIES);
    printf("index               ATM_addr                        VCC    Dup_VCC    flags\n");
    printf("----- ------------------------------------------   ------  --------   -----\n");
    for (int i = 0; i < LEC_ATM_ENTRIES; i++) {
        const lec_atm_t &e = c.atm[i];
        // A zero first address byte marks an unused entry; the rest are filtered by owning client.
        if (!e.atm_addr[0] || e.lec != c.o.unit)
            continue;
        // Any value other than exactly LEC_CALL_OUT or LEC_CALL_IN prints as LR.
        const char *fl = e.call_flags == LEC_CALL_OUT ? "L" : e.call_flags == LEC_CALL_IN ? " R" : "LR";
        // The indexes are used below only where the pointer is non-null; a null pointer prints VCI
        // 0 and not entry 0's VCI.
        long v = vcc_index(c, e.vcc), d = vcc_index(c, e.dup_vcc);
        printf("%4d  %s   0/%-4d     0/%-4d    %s\n", i, le_atmaddrstring(e.atm_addr), e.vcc ? c.vcc[v].vci : 0,
               e.dup_vcc ? c.vcc[d].vci : 0, fl);
    }
}

// Both loops of vcc_table print through this row, which keeps their columns aligned. An ai of -1
// is printed as it is and means no ATM entry.
void vcc_row(const ctx &c, uint32_t i, const atm_vcc_t &v, long ai, uint32_t sig, char flag)
{
    printf("%4d  0/%-4d %16s  %3s  %3ld%8x    %c    %2d  %8d  %8d\n", i, v.vci, le_vcctype(v.vcc_type),
           le_servicetype(v.svc_type), ai, sig, flag, v.idle_cnt, v.tx_pkts, v.rx_pkts);
}

// Walks the copy twice, so the adapter-wide VCCs of types 1 and 2 come before the client's own,
// whatever their order in the table.
void vcc_table(const ctx &c)
{
    const lec_t &l = L(c);
    printf("\n");
    printf("VCC table:  size=%1d\n", c.sc.max_vci);
    printf("index  VCC       conn_type     ATM_index  sig_id flags T_out  TX_pkts   RX_pkts\n");
    printf("----- ------  ---------------  ---------  ------ ----- -----  --------  -------\n");
    for (uint32_t i = 0; i < c.vcc.size(); i++) {
        const atm_vcc_t &v = c.vcc[i];
        if (v.vci && (v.vcc_type == 1 || v.vcc_type == 2))
            vcc_row(c, i, v, -1, v.conn_id, 'P');
    }
    uint32_t f = l.mfwd_count < LEC_MFWD_MAX ? l.mfwd_count : LEC_MFWD_MAX;
    for (uint32_t i = 0; i < c.vcc.size(); i++) {
        const atm_vcc_t &v = c.vcc[i];
        // The high part of the type selects the client's VCCs: 0x13 >> 4 is 1 and passes, while
        // 0x42 >> 4 is 4 and is skipped.
        if (!v.vci || (v.vcc_type >> 4) != 1)
            continue;
        uint32_t sig = v.conn_id;
        // Distribute and forward VCCs are matched by VCI against the client's record, not by inst,
        // and their signalling id is taken from that record too.
        if (v.vcc_type == LEC_VC_CTRL_DIST) {
            if (v.vci != l.ctl_dist_vci)
                continue;
            sig = l.ctl_dist_connid;
        } else if (v.vcc_type == LEC_VC_MFWD_8023) {
            uint32_t k = 0;
            // The slot found here also picks the connection id below. All LEC_MFWD_MAX slots are
            // searched, and a zero slot cannot match because v.vci is known to be non-zero.
            // Reaching LEC_MFWD_MAX means the VCC is not this client's.
            for (; k < LEC_MFWD_MAX && l.mfwd_vci[k] != v.vci; k++) {
            }
            if (k == LEC_MFWD_MAX)
                continue;
            sig = l.mfwd_connid[k];
        } else if (v.vcc_type == LEC_VC_MFWD_8025) {
            // For this type only the first forward slot counts, and only when the client has at
            // least one.
            if (!f || v.vci != l.mfwd_vci[0])
                continue;
            sig = l.mfwd_connid[0];
        } else if (v.inst != c.o.unit) {
            continue;
        }
        long ai = kd_index(v.atm_ent, c.sc.atm_tbl, sizeof(lec_atm_t), LEC_ATM_ENTRIES);
        char flag = v.origin == 1 ? 'R' : v.origin == 2 ? 'L' : ' ';
        vcc_row(c, i, v, ai, sig, flag);
    }
}

// Callback for kd_run; a non-zero result ends the loop and becomes the exit status.
int pass(void *arg)
{
    ctx &c = *static_cast<ctx *>(arg);
    if (read_tables(c) != 0)
        return -1;
    const lec_t &l = L(c);
    // State 1 also gives a reason, tested in order: signalling not registered hides a link that is
    // down, and "Configuring" appears only when both are up.
    if (l.state == 1)
        printf("\nLEC State: %s %s", le_lecstate(1),
               !l.sig_up    ? "(Signalling not registered)\n"
               : !l.link_up ? "(Link down)\n"
                            : "(Configuring)\n");
    else
        printf("\nLEC State: %s\n", le_lecstate(static_cast<int>(l.state)));
    // The letter t selects the three tables but not the parameters, which need p as well.
    int all = c.o.sel['t'];
    if (c.o.sel['p'])
        params(c);
    if (all || c.o.sel['m'])
        ld_table(c);
    if (all || c.o.sel['A'])
        atm_table(c);
    if (all || c.o.sel['v'])
        vcc_table(c);
    return 0;
}

ctx g;

} // namespace

int main(int argc, char **argv)
{
    int r = kd_parse(argc, argv,
                     "ptmAva:u:i:c:d:", "[-a adapter_number] [-u client_number] [-ptmAv] [-i interval] [-c count]", 0,
                     15, -1, &g.o);
    if (r != 0)
        return r;
    // This path shows no tables and makes no passes: it reads once, flips the bit, writes the word
    // and exits.
    if (g.o.dflag) {
        if (read_tables(g) != 0)
            return -1;
        // The toggle works on the word just read, so bits for other frame types keep their current
        // setting.
        uint32_t w = kd_toggle(L(g).trace_flags, g.o.dchar, kBits, sizeof(kBits) / sizeof(kBits[0]));
        g.sc.lec[g.o.unit].trace_flags = w;
        // Record address, plus the start of the client array, plus the client's offset, plus the
        // field's offset; for unit 2 the client's offset is two lec_t. Just these four bytes are
        // written, so the rest of the live record is not overwritten with the older copy.
        unsigned long at =
            g.kaddr + offsetof(lanmux_softc_t, lec) + sizeof(lec_t) * g.o.unit + offsetof(lec_t, trace_flags);
        return kd_write(at, &w, 4, g.o.adapter) == 0 ? 0 : 1;
    }
    // With no display letter the VCC table is shown.
    if (!g.o.any)
        g.o.sel['v'] = 1;
    return kd_run(&g.o, pass, &g);
}
