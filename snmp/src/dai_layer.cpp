/*
 * The subagent's DAI requests: one generic request on a freshly opened
 * /dev/lanmux and one small function per request, each returning a plain
 * value or -1. Nothing is cached.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfgfile.h"
#include "dai_api.h"
#include "mibagent.h"

// Turns each question about an adapter or LEC into one request buffer, a header followed by data,
// and picks the answer out of the same buffer. The functions size a reqbuf, put any input behind
// the header and go through make_dai_req for reads or req_open for changes; LEC queries share
// lec_req, and the circuit tables share pvc_table, which asks for the row count first. Codes from
// the driver are mapped to MIB values here, so callers can serve the results directly. Two
// functions also read /etc/atm/vrconf.
uint32_t cardProperties[MAX_ADAPTERS][5];
// Counts the get_errstats calls for all adapters together.
int errstats_calls;

namespace
{

// A zeroed request buffer of at least 24 bytes, so that short answers can be read behind the
// header even when a smaller size was asked for. Offsets count from the start of the buffer,
// header included, and values are copied out with memcpy because they need not be aligned.
struct reqbuf {
    std::vector<uint8_t> b;
    explicit reqbuf(size_t n) : b(n < 24 ? 24 : n, 0) {}
    req_param_t *hdr() { return reinterpret_cast<req_param_t *>(b.data()); }
    uint8_t *data(size_t off = DAI_HDR_SIZE) { return b.data() + off; }
    uint32_t u32(size_t off)
    {
        uint32_t v;
        memcpy(&v, b.data() + off, 4);
        return v;
    }
    uint16_t u16(size_t off)
    {
        uint16_t v;
        memcpy(&v, b.data() + off, 2);
        return v;
    }
};

int req_open(void *buf, int prim, int type, int link, int unit, int size, int szio, int nrow, int oflag)
{
    auto *h = static_cast<req_param_t *>(buf);
    h->prim = static_cast<uint16_t>(prim);
    h->type = static_cast<uint16_t>(type);
    h->link = static_cast<uint8_t>(link);
    h->unit = static_cast<uint8_t>(unit);
    h->size = static_cast<uint16_t>(size);
    h->SzIO = static_cast<uint16_t>(szio);
    h->RowM = 0;
    h->NRow = static_cast<uint16_t>(nrow);
    // Preset so that a request that never reached the module can be told from one it answered with
    // an error status.
    h->resp_status = REQ_NOT_SERVICED;
    dai_hdl_t *d;
    if (dai_open(link, oflag, &d) != 0)
        return -1;
    // The handle lives for this one request and is closed whatever the result; the answer stays in
    // buf.
    int r = dai_req(d, h);
    dai_close(link, d);
    return r;
}

// Splits the LEC number into adapter and unit, 32 units to an adapter: 37 is unit 5 of adapter 1.
// Only the header is passed in.
int lec_req(reqbuf &r, int ppa, int type, int size)
{
    return make_dai_req(r.b.data(), DAI_LEC_MIB, type, ppa / 32, ppa % 32, size, DAI_HDR_SIZE, 0);
}

// The 16400 bytes are the 16-byte header and one 32-bit counter for each of 4096 VCIs, so out must
// have room for 4096 words.
int board_vci(int adapter, int type, uint32_t *out)
{
    reqbuf r(16400);
    if (make_dai_req(r.b.data(), DAI_BRD_INFO, type, adapter, 0, 16400, DAI_HDR_SIZE, 0) != 0) {
        char text[DAI_ERRTEXT_LEN];
        dai_reqerr(r.hdr(), text);
        fprintf(stderr, "DAI request fails\n");
        fprintf(stderr, "%s \n", text);
        return -1;
    }
    memcpy(out, r.data(), 4096 * 4);
    return 1;
}

} // namespace

int make_dai_req(void *buf, int prim, int type, int link, int unit, int size, int szio, int nrow)
{
    return req_open(buf, prim, type, link, unit, size, szio, nrow, O_RDONLY);
}

int get_numInterfaces(void)
{
    reqbuf r(GET_BRDS_STATE_SIZE);
    if (make_dai_req(r.b.data(), DAI_BRD_INFO, GET_BRDS_STATE, 0, 0, GET_BRDS_STATE_SIZE, DAI_HDR_SIZE, 0) != 0) {
        fprintf(stderr, "DAI request fails\n");
        return -1;
    }
    return r.u16(16);
}

/* the adapters present, as a bit mask (adapter numbers need not be dense) */
int get_brds_mask(void)
{
    reqbuf r(GET_BRDS_STATE_SIZE);
    if (make_dai_req(r.b.data(), DAI_BRD_INFO, GET_BRDS_STATE, 0, 0, GET_BRDS_STATE_SIZE, DAI_HDR_SIZE, 0) != 0)
        return -1;
    // Bit n stands for adapter n: adapters 0 and 2 give 5. The half-word before it, at offset 16,
    // is what get_numInterfaces returns.
    return r.u16(18);
}

int get_sonet_stat(int adapter, suni_stats_t *st)
{
    reqbuf r(252);
    if (make_dai_req(r.b.data(), DAI_BRD_INFO, GET_SUNI_STATS, adapter, 0, 252, DAI_HDR_SIZE, 0) != 0) {
        fprintf(stderr, "DAI request fails\n");
        return -1;
    }
    memcpy(st->w, r.data(), sizeof(st->w));
    return 1;
}

int get_rfred_cer_stat(int adapter, uint32_t *v) { return board_vci(adapter, GET_RFRED_CER_STATS, v); }
int get_rfred_pte_stat(int adapter, uint32_t *v) { return board_vci(adapter, GET_RFRED_PTE_STATS, v); }
int get_rfred_ofl_stat(int adapter, uint32_t *v) { return board_vci(adapter, GET_RFRED_OFL_STATS, v); }

// count is a number of adapters, not a highest adapter number. With mask 5 and count 2 the loop
// fills rows 0 and 2 and passes over 1. If the mask cannot be read, the adapters are taken as
// numbered from 0 without gaps.
int get_cardProperties(int count)
{
    int mask = get_brds_mask();
    for (int a = 0, seen = 0; a < MAX_ADAPTERS && seen < count; a++) {
        if (mask >= 0 && !(mask & (1 << a)))
            continue;
        seen++;
        reqbuf r(36);
        if (make_dai_req(r.b.data(), DAI_BRD_INFO, GET_CARD_PROPERTIES, a, 0, 36, DAI_HDR_SIZE, 0) != 0)
            return -1;
        memcpy(cardProperties[a], r.data(), sizeof(cardProperties[a]));
    }
    return 1;
}

int get_errstats(int adapter, int32_t *words)
{
    reqbuf r(40);
    uint32_t reset = 0;
    // Every 900th call sends a reset word of 1 instead of 0. Failed calls count too, and so do
    // calls for other adapters, so the interval for one adapter depends on how many are polled.
    if (++errstats_calls >= 900) {
        errstats_calls = 0;
        reset = 1;
    }
    memcpy(r.data(), &reset, 4);
    auto *h = r.hdr();
    h->prim = DAI_BRD_INFO;
    h->type = GET_ERR_STATS;
    h->link = static_cast<uint8_t>(adapter);
    h->size = 40;
    // The whole buffer is passed in, because the reset word lies behind the header. The answer's
    // six words then come back from the same place.
    h->SzIO = 40;
    h->resp_status = REQ_NOT_SERVICED;
    dai_hdl_t *d;
    if (dai_open(adapter, O_RDWR, &d) != 0) {
        printf("dai open failed in get_errstats\n");
        return -1;
    }
    int rc = dai_req(d, h);
    dai_close(adapter, d);
    if (rc != 0) {
        // Other error statuses are returned as -1 without a message.
        if (h->resp_status == REQ_NOT_SERVICED || h->resp_status >= 200)
            printf("get_errstats returned error\n");
        return -1;
    }
    memcpy(words, r.data(), 6 * 4);
    return 1;
}

int get_atmconfig_table(int adapter, uint8_t *rec)
{
    reqbuf r(116);
    if (make_dai_req(r.b.data(), DAI_SIG_INFO, 11, adapter, 0, 116, DAI_SIGHDR_SIZE, 0) != 0) {
        printf("SIG_INFO_REQ DAI fails for link %d\n", adapter);
        return -1;
    }
    // The signalling header is longer than the usual one, 24 bytes of the 116, so the record
    // starts at DAI_SIGHDR_SIZE.
    memcpy(rec, r.data(DAI_SIGHDR_SIZE), 92);
    return 1;
}

namespace
{

// Fetches a table in two requests, first the row count and then the rows. The result still has its
// header in front, so rows start at DAI_HDR_SIZE, and the caller must free it. On null, rows is
// left unset; an empty table gives null just as a failure does.
uint8_t *pvc_table(int prim, int nrows_type, int tbl_type, int adapter, int unit, int rowlen, int *rows,
                   const char *empty, const char *nomem)
{
    reqbuf n(16);
    if (make_dai_req(n.b.data(), prim, nrows_type, adapter, unit, 16, DAI_HDR_SIZE, 0) != 0)
        return nullptr;
    int count = n.hdr()->NRow;
    if (count <= 0) {
        printf("%s", empty);
        return nullptr;
    }
    if (count > 4096)
        count = 4096;
    size_t size = static_cast<size_t>(DAI_HDR_SIZE + rowlen * count);
    // The header's size field has 16 bits, so the row count is cut to what fits. For 24-byte rows,
    // 4096 of them would need 98320 bytes; the limit leaves 2729 rows in 65512 bytes.
    if (size > 0xffff) {
        count = (0xffff - DAI_HDR_SIZE) / rowlen;
        size = static_cast<size_t>(DAI_HDR_SIZE + rowlen * count);
    }
    auto *buf = static_cast<uint8_t *>(calloc(1, size));
    if (!buf) {
        perror(nomem);
        return nullptr;
    }
    if (make_dai_req(buf, prim, tbl_type, adapter, unit, static_cast<int>(size), DAI_HDR_SIZE, count) != 0) {
        free(buf);
        return nullptr;
    }
    // The table may have changed since it was counted. The smaller number is used, so that callers
    // never read past the buffer.
    int got = reinterpret_cast<req_param_t *>(buf)->NRow;
    *rows = got < count ? got : count;
    return buf;
}

} // namespace

uint8_t *Bpvc_table(int adapter, int unit, int *rows)
{
    return pvc_table(DAI_LEC_INFO, GET_BRDG_PVC_TBL_NROWS, GET_BRDG_PVC_TBL, adapter, unit, 24, rows,
                     "pvc Bridged: Empty Bridged PVC table\n", "pvc Bridged: Can't alloc memory ");
}

uint8_t *Rpvc_table(int adapter, int *rows)
{
    return pvc_table(DAI_CLIP_INFO, GET_IP_PVC_TBL_NROWS, GET_IP_PVC_TBL, adapter, 0, 20, rows,
                     "pvc Routed: Empty 1577 PVC table\n", "pvc Routed: Can't alloc memory ");
}

// Reads and prints the key for each adapter, but only Adapter0's value sets the result. Values
// from 4 to 96 are accepted; a missing key or one outside that range, such as 3, gives 32.
int get_sonet_intervals(int count)
{
    int n = 32;
    for (int a = 0; a < count && a < MAX_ADAPTERS; a++) {
        char path[32];
        snprintf(path, sizeof(path), "/Adapter%d", a);
        SectHandle *h = OpenSection("/etc/atm/vrconf", path, SECT_READ);
        int32_t v = 0;
        if (!h) {
            printf("cannot read section\n");
            continue;
        }
        if (ReadKey(h, "SonetMibIntervals", &v, T_INT, 4) == 0) {
            printf("read sonetintervals=%d\n", v);
            if (a == 0)
                n = (v < 4 || v > 96) ? 32 : v;
        }
        CloseSection(h);
    }
    return n;
}

int get_lec_configmode(int ppa)
{
    reqbuf r(20);
    if (lec_req(r, ppa, 1, 20) != 0)
        return -1;
    // Anything but 1 becomes 2, so the result is one of two values or -1.
    return r.u32(16) == 1 ? 1 : 2;
}

int get_lec_lantype(int ppa, int type)
{
    reqbuf r(20);
    if (lec_req(r, ppa, type, 20) != 0)
        return -1;
    uint8_t b = r.b[16];
    // Byte 1 gives 2, byte 2 gives 3 and the rest 1. The VCL table relies on 2 here to report a
    // circuit as bridged 802.3.
    return b == 1 ? 2 : b == 2 ? 3 : 1;
}

int get_lec_maxdatafrsz(int ppa, int type)
{
    reqbuf r(20);
    if (lec_req(r, ppa, type, 20) != 0)
        return -1;
    // The MIB code is one above the driver's, so 0 is served as 1.
    return static_cast<int>(r.u32(16)) + 1;
}

// States 0 and 2 are both reported as 1, and the others listed keep or shift their number. A state
// not listed returns -1, which callers cannot tell from a failed request.
int get_lec_state(int ppa, int type)
{
    reqbuf r(20);
    if (lec_req(r, ppa, type, 20) != 0)
        return -1;
    switch (r.u32(16)) {
    case 0:
    case 2:
        return 1;
    case 1:
        return 2;
    case 3:
        return 3;
    case 4:
        return 4;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return -1;
    }
}

// The results follow the RowStatus convention: 1 active, 2 notInService, 3 notReady, 6 destroy.
// The states 1, 3, 4 and 6 all count as notReady, and only 7 as active.
int get_lec_rowstatus(int ppa)
{
    reqbuf r(20);
    if (lec_req(r, ppa, 39, 20) != 0)
        return -1;
    switch (r.u32(16)) {
    case 0:
        return 2;
    case 1:
    case 3:
    case 4:
    case 6:
        return 3;
    case 2:
        return 6;
    case 7:
        return 1;
    default:
        return -1;
    }
}

int get_lastfailure_respcode(int ppa)
{
    reqbuf r(20);
    if (lec_req(r, ppa, 27, 20) != 0)
        return -1;
    static const int map[][2] = {{0, 1},  {1, 4},  {2, 5},   {4, 6},   {5, 7},   {6, 8},  {7, 9},
                                 {8, 10}, {9, 11}, {10, 12}, {20, 13}, {21, 14}, {22, 15}};
    uint32_t c = r.u32(16);
    for (const auto &m : map)
        if (static_cast<uint32_t>(m[0]) == c)
            return m[1];
    // Codes without a pair, such as 3 or 11, share this value; no pair in the map yields 3, so it
    // stays distinct.
    return 3;
}

int get_topo_chng(int ppa)
{
    reqbuf r(20);
    if (lec_req(r, ppa, 29, 20) != 0)
        return -1;
    // SNMP truth values are 1 for true and 2 for false. Here only the word 1 is true, whereas
    // get_lec_proxyclient takes any nonzero word as true.
    return r.u32(16) == 1 ? 1 : 2;
}

int get_lec_proxyclient(int ppa)
{
    reqbuf r(20);
    if (lec_req(r, ppa, 31, 20) != 0)
        return -1;
    return r.u32(16) ? 1 : 2;
}

// width is the size of the answer in bytes: 2 reads a half-word, and any other value reads a
// 32-bit word.
int get_lec_int(int ppa, int type, int width, long *value)
{
    reqbuf r(static_cast<size_t>(16 + width));
    if (lec_req(r, ppa, type, 16 + width) != 0)
        return -1;
    *value = width == 2 ? r.u16(16) : static_cast<long>(r.u32(16));
    return 1;
}

int get_lec_string(int ppa, int type, char *text)
{
    reqbuf r(49);
    if (lec_req(r, ppa, type, 49) != 0)
        return -1;
    memcpy(text, r.data(), 33);
    // The 33rd byte is overwritten, which ends the text even if all 32 characters are used. text
    // needs room for 33 bytes.
    text[32] = 0;
    return 1;
}

int get_atm_address(int ppa, int type, uint8_t *addr)
{
    reqbuf r(36);
    if (lec_req(r, ppa, type, 36) != 0)
        return -1;
    memcpy(addr, r.data(), 20);
    return 1;
}

int get_mac_address(int ppa, uint8_t *mac)
{
    reqbuf r(22);
    if (lec_req(r, ppa, 45, 22) != 0)
        return -1;
    memcpy(mac, r.data(), 6);
    return 1;
}

// Looks up the entry for the LEC and MAC address given, or with next set the one that follows. ppa
// and mac are both key and result: a next request may land on another LEC, so the number is
// rebuilt from the link and unit in the answered header. On failure neither is changed.
int get_learp_entry(int *ppa, uint8_t *mac, int next, uint8_t *atm, uint32_t *etype, int *status)
{
    reqbuf r(56);
    uint32_t nf = static_cast<uint32_t>(next);
    memcpy(r.data(), &nf, 4);
    memcpy(r.data(20), mac, 6);
    // The 26 bytes passed in end with the MAC address at offset 20; the ATM address and the entry
    // type behind it are output only.
    int rc = make_dai_req(r.b.data(), DAI_LEC_MIB, 47, *ppa / 32, *ppa % 32, 56, 26, 0);
    if (status)
        *status = rc == 0 ? 0 : r.hdr()->resp_status;
    if (rc != 0)
        return -1;
    *ppa = r.hdr()->link * 32 + r.hdr()->unit;
    memcpy(mac, r.data(20), 6);
    memcpy(atm, r.data(26), 20);
    *etype = r.u32(48);
    return 1;
}

// Works like get_learp_entry with a key of two words instead of a MAC address. The key is two
// bytes longer, so 28 bytes are passed in and the ATM address starts at 28 rather than 26.
int get_learpRD_entry(int *ppa, uint32_t *words, int next, uint8_t *atm, uint32_t *etype)
{
    reqbuf r(56);
    uint32_t nf = static_cast<uint32_t>(next);
    memcpy(r.data(), &nf, 4);
    memcpy(r.data(20), words, 8);
    if (make_dai_req(r.b.data(), DAI_LEC_MIB, 48, *ppa / 32, *ppa % 32, 56, 28, 0) != 0)
        return -1;
    *ppa = r.hdr()->link * 32 + r.hdr()->unit;
    memcpy(words, r.data(20), 8);
    memcpy(atm, r.data(28), 20);
    *etype = r.u32(48);
    return 1;
}

int set_learp_entry(int ppa, const uint8_t *mac, const uint8_t *atm, int op)
{
    reqbuf r(56);
    memcpy(r.data(20), mac, 6);
    memcpy(r.data(26), atm, 20);
    uint32_t o = static_cast<uint32_t>(op);
    memcpy(r.data(52), &o, 4);
    // All 56 bytes are input here, as the operation sits in the last word at offset 52. Changes
    // open the device read-write.
    return req_open(r.b.data(), DAI_LEARP_MIB, 1, ppa / 32, ppa % 32, 56, 56, 0, O_RDWR) == 0 ? 1 : -1;
}

// 2 disables the LEC and 1 starts it from its section in vrconf; any other op returns 1 without
// sending a request.
int lec_modify_status(int ppa, int op)
{
    int adapter = ppa / 32, unit = ppa % 32;
    if (op == 2) {
        reqbuf r(16);
        return req_open(r.b.data(), DAI_LEC_CFG, LEC_DISABLE, adapter, unit, 16, 16, 0, O_RDWR) == 0 ? 1 : -1;
    }
    if (op != 1)
        return 1;
    char path[48];
    snprintf(path, sizeof(path), "/Adapter%d/LEC%d", adapter, unit);
    SectHandle *h = OpenSection("/etc/atm/vrconf", path, SECT_READ);
    if (!h)
        return -1;
    int32_t enabled = 0;
    // A LEC whose Enabled key is missing or 0 is not started, and the caller gets -1.
    if (ReadKey(h, "Enabled", &enabled, T_INT, 4) != 0 || enabled == 0) {
        CloseSection(h);
        return -1;
    }
    reqbuf r(228);
    uint8_t *d = r.data();
    ReadKey(h, "Lecs", d + 0, T_INT, 4);
    // The 13-byte prefix and the 7 bytes of ESI and selector join into one 20-byte ATM address at
    // offsets 4 to 23.
    ReadKey(h, "AtmPrefix", d + 4, T_HEX, 13);
    ReadKey(h, "AtmEsiSel", d + 17, T_HEX, 7);
    ReadKey(h, "Mfs", d + 24, T_INT, 4);
    ReadKey(h, "ElanName", d + 28, T_ASCII, 32);
    ReadKey(h, "ElanType", d + 60, T_INT, 4);
    ReadKey(h, "Config", d + 64, T_INT, 4);
    CloseSection(h);
    return req_open(r.b.data(), DAI_LEC_CFG, LEC_INIT, adapter, unit, 228, 228, 0, O_RDWR) == 0 ? 1 : -1;
}

int trap_enable_dai(int trap, int op, uint32_t *linkwords)
{
    // A query needs 32 bytes more for the eight link words of its answer. Both forms pass in 20
    // bytes, the header and the trap number.
    int size = op == 1 ? 52 : 20;
    reqbuf r(static_cast<size_t>(size));
    uint32_t t = static_cast<uint32_t>(trap);
    memcpy(r.data(), &t, 4);
    if (req_open(r.b.data(), DAI_LETRAP, op == 1 ? 1 : 2, 0, 0, size, 20, 0, O_RDWR) != 0)
        return -1;
    // Only traps 4 and 5 have per-link words; for the others linkwords is left untouched.
    if (op == 1 && (trap == 4 || trap == 5) && linkwords)
        memcpy(linkwords, r.data(20), 8 * 4);
    return 1;
}

// info must hold 2088 bytes, the 2104 of the request less its header.
int trap_event_dai(uint8_t *info)
{
    reqbuf r(2104);
    if (make_dai_req(r.b.data(), DAI_LETRAP, 3, 0, 0, 2104, 2104, 0) != 0)
        return -1;
    memcpy(info, r.data(), 2088);
    return 1;
}
