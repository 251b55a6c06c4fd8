/*
 * AToM MIB: the ATM interface configuration (from the signalling daemon), the
 * TC sublayer (SUNI statistics), and the VCL and AAL5 VCC tables of the
 * adapters' permanent circuits (bridged PVCs of the LECs, Classical IP PVCs).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "dai_api.h"
#include "mibagent.h"

namespace
{

// The answer lives in the shared long_return, so it holds only until the next call; the length is
// that of a long, not of a 32-bit word.
u_char *ret_long(long v, size_t *len)
{
    long_return = v;
    *len = sizeof(long);
    return reinterpret_cast<u_char *>(&long_return);
}

// Slots without an interface are skipped by the test for a positive index, so index 0 matches no
// adapter and gives -1.
int atm_adapter(int ifindex)
{
    for (int a = 0; a < MAX_ADAPTERS; a++)
        if (atmindex[a] > 0 && atmindex[a] == ifindex)
            return a;
    return -1;
}

// Tries the interface indexes in ascending order, because a get-next must stop at the first
// instance greater than the request. On a match mib_instance has already written the name back.
// Starting from 0 or from 1 gives the same result, as no adapter has index 0.
int iface_instance(mib_var *vp, oid *name, size_t *length, int exact, int from)
{
    for (int i = from; i <= ifinterfaces; i++) {
        int a = atm_adapter(i);
        if (a < 0)
            continue;
        oid idx = static_cast<oid>(i);
        if (mib_instance(vp, name, length, exact, &idx, 1))
            return a;
    }
    return -1;
}

/* VCI -> encapsulation code (1 routed, 2 bridged 802.3, 3 bridged 802.5) */
std::map<int, int> circuits(int a, bool need_lantype)
{
    // An ordered map keeps one entry per VCI, even if several tables list the same one.
    std::map<int, int> c;
    for (int u = 0; u < 16; u++) {
        int rows = 0;
        uint8_t *t = Bpvc_table(a, u, &rows);
        if (!t)
            continue;
        int enc = 2;
        if (need_lantype) {
            // A LEC's number is adapter * 32 + unit, so unit 3 of adapter 1 is 35. If its LAN type
            // cannot be read, its circuits are left out rather than given a guessed encapsulation.
            int lt = get_lec_lantype(a * 32 + u, 2);
            if (lt < 0) {
                free(t);
                continue;
            }
            enc = lt == 2 ? 2 : 3;
        }
        for (int r = 0; r < rows; r++) {
            uint16_t vci;
            memcpy(&vci, t + DAI_HDR_SIZE + r * 24 + 6, 2);
            c[vci] = enc;
        }
        free(t);
    }
    int rows = 0;
    uint8_t *t = Rpvc_table(a, &rows);
    if (t) {
        for (int r = 0; r < rows; r++) {
            uint16_t vci;
            memcpy(&vci, t + DAI_HDR_SIZE + r * 20 + 4, 2);
            // Routed circuits are entered last, so a VCI that is also in a bridged table ends up
            // as 1.
            c[vci] = 1;
        }
        free(t);
    }
    return c;
}

/* the (adapter, VCI, encapsulation) of a circuit-table instance */
bool circuit_instance(mib_var *vp, oid *name, size_t *length, int exact, bool need_lantype, int *adapter, int *vci,
                      int *enc)
{
    for (int i = 1; i <= ifinterfaces; i++) {
        int a = atm_adapter(i);
        if (a < 0)
            continue;
        // The tables are fetched anew for each adapter tried, at least 17 requests apiece. The
        // index is ifIndex, VPI 0, VCI, and both loops ascend to keep get-next order: with VCIs 33
        // and 40 on interface 2, a get-next after 2.0.33 answers 2.0.40.
        std::map<int, int> c = circuits(a, need_lantype);
        for (int v = 0; v < 4096; v++) {
            auto it = c.find(v);
            if (it == c.end())
                continue;
            oid idx[3] = {static_cast<oid>(i), 0, static_cast<oid>(v)};
            if (mib_instance(vp, name, length, exact, idx, 3)) {
                *adapter = a;
                *vci = v;
                *enc = it->second;
                return true;
            }
        }
    }
    return false;
}

} // namespace

int get_aal5_vcc_stats(int vci, int adapter, uint32_t *w)
{
    // One static table serves the three requests in turn, so the wanted counter must be copied out
    // before the next request overwrites it. Each request brings the counters of all 4096 VCIs.
    static uint32_t counters[4096];
    if (vci < 0 || vci >= 4096)
        return -1;
    if (get_rfred_cer_stat(adapter, counters) < 0) {
        printf("get rfred stats failed\n");
        return -1;
    }
    w[0] = counters[vci];
    if (get_rfred_pte_stat(adapter, counters) < 0) {
        printf("get rfred stat failed \n");
        return -1;
    }
    w[1] = counters[vci];
    if (get_rfred_ofl_stat(adapter, counters) < 0) {
        printf("get rfred stat failed \n");
        return -1;
    }
    w[2] = counters[vci];
    return 1;
}

int init_atm(void)
{
    if (get_link_ifindex_map(0, atmindex, &active_atm_interfaces) < 0) {
        printf("cannot get ifindex map\n");
        return -1;
    }
    if (active_atm_interfaces == 0) {
        printf("no active atm interfaces\n");
        return -1;
    }
    return 1;
}

u_char *var_AtmConfig(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int a = iface_instance(vp, name, length, exact, 1);
    if (a < 0)
        return nullptr;
    uint8_t rec[92];
    if (get_atmconfig_table(a, rec) < 0) {
        printf("get_atmconfig_table() failed\n");
        return nullptr;
    }
    uint32_t w;
    switch (vp->magic) {
    case 9: {
        memcpy(&w, rec + 32, 4);
        static const int codes[][2] = {{9, 1}, {2, 2}, {1, 3}, {0, 4}};
        for (const auto &c : codes)
            if (static_cast<uint32_t>(c[0]) == w)
                return ret_long(c[1], len);
        // An unlisted code is answered like code 0, with 4.
        return ret_long(4, len);
    }
    case 10:
    case 12: {
        const uint8_t *t = rec + (vp->magic == 10 ? 36 : 60);
        size_t max = vp->magic == 10 ? 20 : 32;
        // A text that fills its field has no terminating zero, so the search is bounded by the
        // field width, 20 or 32 bytes.
        size_t n = strnlen(reinterpret_cast<const char *>(t), max);
        memcpy(return_buf, t, n);
        *len = n;
        return return_buf;
    }
    case 11:
        memcpy(return_buf, rec + 56, 4);
        *len = 4;
        return return_buf;
    default:
        // The numeric columns lie as consecutive words from the start of the record: column 3 is
        // read at offset 8.
        memcpy(&w, rec + (vp->magic - 1) * 4, 4);
        return ret_long(static_cast<long>(w), len);
    }
}

u_char *var_AtmTcSublayer(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    int a = iface_instance(vp, name, length, exact, 0);
    if (a < 0)
        return nullptr;
    suni_stats_t st;
    if (get_sonet_stat(a, &st) < 0) {
        // A null return alone also means that no instance matched; gen_err marks the failed read.
        gen_err = 1;
        return nullptr;
    }
    if (vp->magic == 1)
        return ret_long(static_cast<long>(st.w[25]), len);
    return ret_long(st.w[18] == 0 ? 1 : 2, len);
}

u_char *var_AtmVclTbl(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    // Rejected before the instance search, which would cost a round of DAI requests for nothing.
    if (vp->magic <= 2 || vp->magic == 12)
        return nullptr;
    int a, vci, enc;
    if (!circuit_instance(vp, name, length, exact, true, &a, &vci, &enc))
        return nullptr;
    switch (vp->magic) {
    case 3:
    case 4:
    case 13:
        return ret_long(1, len);
    case 5:
        return ret_long(0, len);
    case 6:
    case 7:
        return ret_long(-1, len);
    case 8:
        return ret_long(3, len);
    case 9:
    case 10:
        return ret_long(65536, len);
    case 11:
        return ret_long(enc, len);
    }
    return nullptr;
}

u_char *var_AtmAal5VccTbl(mib_var *vp, oid *name, size_t *length, int exact, size_t *len, WriteMethod **)
{
    if (vp->magic <= 2)
        return nullptr;
    int a, vci, enc;
    // The encapsulation is not served here, so the LAN type requests are skipped; enc then holds 2
    // for every bridged circuit and goes unused.
    if (!circuit_instance(vp, name, length, exact, false, &a, &vci, &enc))
        return nullptr;
    uint32_t w[3];
    if (get_aal5_vcc_stats(vci, a, w) < 0) {
        printf("get aal5vcc stats failed\n");
        gen_err = 1;
        return nullptr;
    }
    // Columns 3, 4 and 5 pick words 0, 1 and 2, in the order get_aal5_vcc_stats stores them. w has
    // no word for a higher column.
    return ret_long(static_cast<long>(w[vp->magic - 3]), len);
}
