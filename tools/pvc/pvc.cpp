/*
 * pvc: adds, deletes or lists one bridged (LEC) or Classical IP PVC given on
 * the command line, or loads every PVC of the PVC files that the enabled LEC
 * and IP1577 sections name. Single-threaded; one device handle per run.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "clip_rec.h"
#include "dai_api.h"
#include "ip_key.h"
#include "lane_text.h"
#include "lec_pvc.h"
#include "pvc_mac.h"

namespace
{

const uint32_t kMaxRate = 353792;
// The bodies are 60 bytes for a bridged PVC and 56 for an IP one. kBrdgLen is the larger, which
// lets load use one buffer for both kinds.
const int kBrdgLen = DAI_HDR_SIZE + 60, kIpLen = DAI_HDR_SIZE + 56;
const int kMaxRows = 1024;

// Opened by main before any request and closed by it at the end; send_req and the token-ring
// queries depend on its being open.
dai_hdl_t *hdl;

void usage()
{
    const char *p = progname;
    fprintf(stderr, "\nUsage:\n");
    fprintf(stderr, "      %s [-BR] [-f vrconf_file]\n", p);
    fprintf(stderr,
            "      %s -BA [-a adapter_number] [-u client_number] -m macaddr -v vci -e LLCSNAP|NULL -b y|n -r pcr\n", p);
    fprintf(stderr, "      %s -BD [-a adapter_number] [-u client_number] -m macaddr | -v vci\n", p);
    fprintf(stderr, "      %s -BT [-a adapter_number] [-u client_number]\n", p);
    fprintf(stderr, "      %s -RA [-a adapter_number] -i ipaddr -v vci -e LLCSNAP|NULL\n", p);
    fprintf(stderr, "      %s -RD [-a adapter_number] -i ipaddr | -v vci\n", p);
    fprintf(stderr, "      %s -RT [-a adapter_number]\n", p);
}

/* a whole decimal number; false for empty text or trailing characters */
bool number(const char *s, long *out)
{
    char *end;
    // strtol sets errno on overflow but does not clear it, so an old value would make a good
    // number look bad. On failure *out is not written.
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno)
        return false;
    *out = v;
    return true;
}

/* six hexadecimal components of at most 0xff separated by ':' and nothing after */
bool parse_mac(const char *s, uint8_t *mac)
{
    unsigned v[6];
    // %n stores how many characters were consumed and is not counted in the result, so six matches
    // still return 6. The text must end at exactly that position, which refuses a seventh
    // component.
    int n = 0;
    if (sscanf(s, " %x:%x:%x:%x:%x:%x%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &n) != 6 || s[n] != 0)
        return false;
    for (int i = 0; i < 6; i++) {
        // A component such as 100 reads as 0x100 and is refused instead of being cut to 0. The
        // bytes before it have been stored by then, so mac is usable only after a true result.
        if (v[i] > 0xff)
            return false;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

// Clears the header and the body, so callers must set RowM and NRow and copy in their record after
// this call, not before. Both length fields get the full length, header included.
void req_init(uint8_t *buf, int len, int prim, int type, int adapter, int unit)
{
    memset(buf, 0, static_cast<size_t>(len));
    auto *r = reinterpret_cast<req_param_t *>(buf);
    r->prim = static_cast<uint16_t>(prim);
    r->type = static_cast<uint16_t>(type);
    r->link = static_cast<uint8_t>(adapter);
    r->unit = static_cast<uint8_t>(unit);
    r->size = r->SzIO = static_cast<uint16_t>(len);
    r->resp_status = REQ_NOT_SERVICED;
}

/* 0 done; -1 refused, with the request's error text */
int send_req(uint8_t *buf)
{
    // The cast needs an aligned buffer, which is why the callers declare theirs alignas(4). After
    // success the same buffer holds the reply, whose header print_table reads.
    auto *r = reinterpret_cast<req_param_t *>(buf);
    if (dai_req(hdl, r) == 0)
        return 0;
    char text[DAI_ERRTEXT_LEN] = "";
    dai_reqerr(r, text);
    fprintf(stderr, "%s \n", text);
    return -1;
}

/* -T: the row count, then the rows in chunks; the exit status */
int print_table(int routed, int adapter, int unit)
{
    int nprim = routed ? DAI_CLIP_INFO : DAI_LEC_INFO;
    // The first code asks for the row count, the second for the rows themselves; 5 and 6 are the
    // bridged pair.
    int ntype = routed ? GET_IP_PVC_TBL_NROWS : 5, ttype = routed ? GET_IP_PVC_TBL : 6;
    size_t rowsz = routed ? sizeof(ip_pvc_tbl_t) : sizeof(brdg_pvc_tbl_t);
    // A chunk times the row size must fit the 50 * 24 = 1200 bytes behind the header. Forty-two
    // bridged rows fit as long as a row takes at most 28 bytes; check this when a row grows.
    int chunk = routed ? 50 : 42;
    alignas(4) static uint8_t buf[DAI_HDR_SIZE + 50 * 24];
    // The count request is a bare header; the answer comes back in NRow.
    req_init(buf, DAI_HDR_SIZE, nprim, ntype, adapter, unit);
    auto *r = reinterpret_cast<req_param_t *>(buf);
    if (send_req(buf) != 0)
        return -1;
    // Caps the listing, so a larger count shows only the first 1024 rows.
    int total = r->NRow > kMaxRows ? kMaxRows : r->NRow;
    if (total == 0) {
        fprintf(stderr, routed ? "pvc Routed: Empty 1577 PVC table\n" : "pvc Bridged: Empty Bridged PVC table\n");
        return 1;
    }
    printf(routed ? "IP Address\t VCI Encapsulation Rate\t\tTx Pkts \t Rx Pkts\n"
                  : "Client Address\t   VCI Encapsu Bcast Rate\t  Tx Pkts \t  Rx Pkts\n");
    const char *stars = "**************************************************************************\n";
    printf("%s", stars);
    /* a token-ring LEC keys its entries in 802.5 order: shown canonical, as they were given */
    int tr = !routed && lec_is_token_ring(hdl, adapter, unit);
    // Row numbers start at 1. After each chunk the RowM of the reply becomes the start of the next
    // request.
    uint16_t rowm = 1;
    for (int got = 0; got < total;) {
        // A routed table of 120 rows is fetched as 50, 50 and 20.
        int want = total - got < chunk ? total - got : chunk;
        // The reply has overwritten the header, so the request is built anew for each chunk, with
        // a length that covers the rows asked for.
        req_init(buf, static_cast<int>(DAI_HDR_SIZE + static_cast<size_t>(want) * rowsz), nprim, ttype, adapter, unit);
        r->RowM = rowm;
        r->NRow = static_cast<uint16_t>(want);
        if (send_req(buf) != 0)
            return -1;
        // Without this a reply with no rows would leave got unchanged and the loop would never
        // end, for instance when entries vanish after the count was taken.
        if (r->NRow == 0)
            break;
        for (int i = 0; i < r->NRow; i++) {
            const uint8_t *p = buf + DAI_HDR_SIZE + static_cast<size_t>(i) * rowsz;
            if (routed) {
                ip_pvc_tbl_t row;
                // The row is copied out because its place in the byte buffer need not suit the
                // structure's alignment.
                memcpy(&row, p, sizeof row);
                char ip[20];
                snprintf(ip, sizeof ip, "%u.%u.%u.%u", row.addr[0], row.addr[1], row.addr[2], row.addr[3]);
                printf("%-15s %4d %-13s %6d %13d %13d \n", ip, row.vci, row.encap ? "LLCSNAP" : "NULL", row.rate,
                       row.tx_pkts, row.rx_pkts);
            } else {
                brdg_pvc_tbl_t row;
                memcpy(&row, p, sizeof row);
                if (tr)
                    mac_bit_swap(row.mac);
                printf("%-16s %4d %-7s %-5s %6d %13d %13d \n", le_macaddrstring(row.mac), row.vci,
                       row.llc ? "LLCSNAP" : "NULL", row.bcast ? "Yes" : "No", static_cast<int>(row.pcr),
                       static_cast<int>(row.tx_pkts), static_cast<int>(row.rx_pkts));
            }
        }
        // Advances by the rows received, not by those asked for, so a short reply is followed by
        // another request for the rest.
        got += r->NRow;
        rowm = r->RowM;
    }
    printf("%s", stars);
    return 0;
}

/* loading: every complete PVC section of the files the enabled sections name; 1 when any was refused */
int load(const char *file, int bridged, int routed)
{
    int refused = 0;
    // All eight adapters are tried over the one handle that main opened; each request names its
    // adapter in the header. A missing adapter section is simply passed over.
    for (int a = 0; a < 8; a++) {
        char path[64];
        snprintf(path, sizeof path, "/Adapter%d", a);
        SectHandle *h = OpenSection(file, path, SECT_READ);
        if (!h)
            continue;
        int32_t en = 0;
        // A missing Enabled key counts as not enabled, and nothing below that adapter is looked
        // at.
        int ok = ReadKey(h, "Enabled", &en, T_INT, 4) == 0 && en;
        CloseSection(h);
        if (!ok)
            continue;
        /* LECs 0-15, then the Classical IP interface (16), as asked */
        for (int u = bridged ? 0 : 16; u <= (routed ? 16 : 15); u++) {
            // Bridged alone runs u from 0 to 15, routed alone takes just 16, and both run 0 to 16.
            // The 16 only marks the IP interface here; its requests carry unit 0.
            int ip = u == 16;
            if (ip)
                snprintf(path, sizeof path, "/Adapter%d/IP1577%d", a, 0);
            else
                snprintf(path, sizeof path, "/Adapter%d/LEC%d", a, u);
            h = OpenSection(file, path, SECT_READ);
            if (!h)
                continue;
            char pvcfile[128] = "";
            en = 0;
            // The file name is read only for an enabled section, and an empty name is treated like
            // a missing one.
            ok = ReadKey(h, "Enabled", &en, T_INT, 4) == 0 && en &&
                 ReadKey(h, "PvcConfFile", pvcfile, T_ASCII, 128) == 0 && pvcfile[0];
            CloseSection(h);
            if (!ok)
                continue;
            int tr = !ip && lec_is_token_ring(hdl, a, u); /* asked once per client, not per PVC */
            // A continue in the body still runs OpenNextSection, so an incomplete PVC section is
            // skipped and the next one is tried.
            for (SectHandle *p = OpenSection(pvcfile, "/PVC", SECT_READ); p; p = OpenNextSection(p)) {
                alignas(4) uint8_t buf[kBrdgLen];
                int16_t vc = 0;
                if (ip) {
                    ip_pvc_t rec = {};
                    int8_t enc = 0;
                    int32_t rate = 0;
                    uint32_t addr = 0;
                    // A missing key drops the section silently and does not change the exit
                    // status; only a bad address or a refused request does.
                    if (ReadKey(p, "VC", &vc, T_SHORT, 2) != 0)
                        continue;
                    int arc = read_ip_key_or_skip(progname, p, "Addr", &addr);
                    if (arc == IPKEY_BAD)
                        refused = 1; /* reported; the others are still loaded */
                    if (arc != 0 || ReadKey(p, "Encap", &enc, T_CHAR, 1) != 0 ||
                        ReadKey(p, "Rate", &rate, T_INT, 4) != 0)
                        continue;
                    memcpy(rec.addr, &addr, 4);
                    rec.vci = static_cast<uint16_t>(vc);
                    rec.encap = static_cast<uint8_t>(enc);
                    rec.srv_cls = 3;
                    rec.pcr = static_cast<uint32_t>(rate);
                    req_init(buf, kIpLen, DAI_CLIP_CFG, IP1577_PVCADD, a, 0);
                    memcpy(buf + DAI_HDR_SIZE, &rec, sizeof rec);
                } else {
                    brdg_pvc rec = {};
                    int32_t dflt = 0;
                    // The one-byte keys are read into signed temporaries and cast into the record
                    // afterwards. In order, c8 holds NRM_n, TRM_n, CDF_n, RIF_n and RDF_n; ADTF_n
                    // has its own variable because it is two bytes wide.
                    int8_t enc = 0, bc = 0, c8[5] = {};
                    int16_t adtf = 0;
                    if (ReadKey(p, "VC", &vc, T_SHORT, 2) != 0 || ReadKey(p, "Default", &dflt, T_INT, 4) != 0 ||
                        ReadKey(p, "Addr", rec.mac, T_HEX, 6) != 0 || ReadKey(p, "Encap", &enc, T_CHAR, 1) != 0 ||
                        ReadKey(p, "Bcast", &bc, T_CHAR, 1) != 0 ||
                        ReadKey(p, "Srv_Cls", &rec.srv_cls, T_INT, 4) != 0 ||
                        ReadKey(p, "PCR", &rec.pcr, T_INT, 4) != 0)
                        continue;
                    // Service class 2 needs ten further keys, and one missing key drops the whole
                    // section. For other classes they are not read and stay zero.
                    if (rec.srv_cls == 2 &&
                        (ReadKey(p, "MCR", &rec.mcr, T_INT, 4) != 0 || ReadKey(p, "ICR", &rec.icr, T_INT, 4) != 0 ||
                         ReadKey(p, "TBE", &rec.tbe, T_INT, 4) != 0 || ReadKey(p, "FRTT", &rec.frtt, T_INT, 4) != 0 ||
                         ReadKey(p, "NRM_n", &c8[0], T_CHAR, 1) != 0 || ReadKey(p, "TRM_n", &c8[1], T_CHAR, 1) != 0 ||
                         ReadKey(p, "ADTF_n", &adtf, T_SHORT, 2) != 0 || ReadKey(p, "CDF_n", &c8[2], T_CHAR, 1) != 0 ||
                         ReadKey(p, "RIF_n", &c8[3], T_CHAR, 1) != 0 || ReadKey(p, "RDF_n", &c8[4], T_CHAR, 1) != 0))
                        continue;
                    rec.vci = static_cast<uint16_t>(vc);
                    rec.encap = static_cast<uint8_t>(enc);
                    rec.bcast = static_cast<uint8_t>(bc);
                    rec.nrm = static_cast<uint8_t>(c8[0]);
                    rec.trm = static_cast<uint8_t>(c8[1]);
                    rec.adtf = static_cast<uint16_t>(adtf);
                    rec.cdf = static_cast<uint8_t>(c8[2]);
                    rec.rif = static_cast<uint8_t>(c8[3]);
                    rec.rdf = static_cast<uint8_t>(c8[4]);
                    // The file gives the address in canonical order, but a token-ring LEC keys its
                    // entries in 802.5 order. Without the swap the entry would be stored under
                    // another address; print_table swaps it back for display.
                    if (tr)
                        mac_bit_swap(rec.mac);
                    // A section with a non-zero Default key is sent as type 4, the others as type
                    // 3, the type that -BA uses.
                    req_init(buf, kBrdgLen, DAI_LEC_CFG, dflt ? 4 : 3, a, u);
                    memcpy(buf + DAI_HDR_SIZE, &rec, sizeof rec);
                }
                if (send_req(buf) != 0)
                    refused = 1; /* reported; the others are still loaded */
            }
        }
    }
    return refused;
}

} // namespace

// Options are gathered first and judged together afterwards, since the rules depend on the
// combination. Two kinds of failure are kept apart: errs leads to the usage text, invalid to a
// message that shows the values given. The device is opened only when both are zero.
int main(int argc, char **argv)
{
    progname = argv[0];
    int B = 0, R = 0, action = 0, errs = 0, have_mac = 0, have_ip = 0, have_vci = 0;
    long adapter = 0, unit = 0, vci = 0, rate = 0, bc = 0, v;
    int encap = 0;
    uint8_t mac[6] = {};
    in_addr_t ip = 0;
    const char *file = "/etc/atm/vrconf";
    int c;
    while ((c = getopt(argc, argv, "?BRADTa:u:f:i:e:v:m:r:b:")) != -1) {
        switch (c) {
        case 'B':
            B = 1;
            break;
        case 'R':
            R = 1;
            break;
        case 'A':
        case 'D':
        case 'T':
        case 'f':
            // -f counts as an action like -A, -D and -T, so any two of them together are an error,
            // including the same one twice.
            if (action)
                errs++;
            action = c;
            if (c == 'f')
                file = optarg;
            break;
        case 'a':
        case 'u':
        case 'v':
        case 'r':
            // The number goes into v first, so a malformed one leaves the earlier value of its
            // option alone.
            if (!number(optarg, &v)) {
                errs++;
                break;
            }
            (c == 'a' ? adapter : c == 'u' ? unit : c == 'v' ? vci : rate) = v;
            if (c == 'v')
                have_vci = 1;
            break;
        case 'm':
            if (!parse_mac(optarg, mac)) {
                // parse_mac sets no errno of its own, so one is supplied for perror to print.
                errno = EINVAL;
                perror("Malformed MAC address");
                errs++;
            } else {
                have_mac = 1;
            }
            break;
        case 'i': {
            struct in_addr a;
            if (inet_aton(optarg, &a) == 0)
                errs++;
            else {
                ip = a.s_addr;
                have_ip = 1;
            }
            break;
        }
        case 'e':
            if (!strcmp(optarg, "LLCSNAP") || !strcmp(optarg, "LLC") || !strcmp(optarg, "llc") ||
                !strcmp(optarg, "llcsnap") || !strcmp(optarg, "L") || !strcmp(optarg, "l"))
                encap = 1;
            else if (!strcmp(optarg, "NULL") || !strcmp(optarg, "null") || !strcmp(optarg, "N") || !strcmp(optarg, "n"))
                encap = 0;
            break;
        case 'b':
            if (!strcmp(optarg, "y") || !strcmp(optarg, "Y") || !strcmp(optarg, "yes") || !strcmp(optarg, "Yes") ||
                !strcmp(optarg, "YES"))
                bc = 1;
            else if (!strcmp(optarg, "n") || !strcmp(optarg, "N") || !strcmp(optarg, "no") || !strcmp(optarg, "NO"))
                bc = 0;
            else if (!number(optarg, &bc))
                errs++;
            break;
        default:
            errs++;
            break;
        }
    }
    if (optind < argc)
        errs++;
    int single = action == 'A' || action == 'D';
    int invalid = 0;
    // -A and -D handle one PVC, which is either bridged or routed. When files are loaded, giving
    // both letters is allowed and means both kinds.
    if (B && single && R)
        errs++;
    if (B && !R) {
        if (action == 'A') {
            // A bridged PVC must be given a rate, and a rate of 0 counts as not given. One above
            // the limit is lowered: 400000 becomes 353792.
            if (!have_mac || !have_vci || rate == 0)
                invalid = 1;
            else if (rate > static_cast<long>(kMaxRate))
                rate = kMaxRate;
        } else if (action == 'D') {
            // Either key is enough to name the PVC to delete. With -T or a load, a MAC address or
            // VCI has no meaning and is refused.
            if (!have_mac && !have_vci)
                errs++;
        } else if (have_mac || have_vci) {
            errs++;
        }
    }
    if (R && !B) {
        if (action == 'A') {
            // Unlike the bridged case, the rate may be left out here: 0 is replaced by kMaxRate.
            if (!have_ip || !have_vci)
                invalid = 2;
            else if (rate == 0 || rate > static_cast<long>(kMaxRate))
                rate = kMaxRate;
        } else if (action == 'D') {
            if (!have_ip && !have_vci)
                errs++;
        } else if (have_ip || have_vci) {
            errs++;
        }
    }
    // With neither letter the run can only load files, because a single PVC or a listing needs its
    // kind.
    if (!B && !R && (single || action == 'T'))
        errs++;
    if (errs) {
        usage();
        return -1;
    }
    if (invalid == 1) {
        fprintf(stderr, "%s: invalid values\n\tMacaddr %s, VCI %d, %s Encapsulantion, %s, Rate %dCells/Sec\n", progname,
                le_macaddrstring(mac), static_cast<int>(vci), encap ? "LLCSNAP" : "NULL",
                bc ? "Broadcast" : "Non-Broadcast", static_cast<int>(rate));
        return -1;
    }
    if (invalid == 2) {
        struct in_addr a = {ip};
        fprintf(stderr, "%s: Invalid input values\n\tIpaddr 0x%x=%s, VCI %d, %s Encapsulation, Rate %dCells/Sec\n",
                progname, ntohl(ip), inet_ntoa(a), static_cast<int>(vci), encap ? "LLCSNAP" : "NULL",
                static_cast<int>(rate));
        return -1;
    }
    // Both limits must be tested before req_init narrows the numbers to eight bits, where 256
    // would become adapter 0.
    if (adapter < 0 || adapter > 7) {
        fprintf(stderr, "%s: invalid link number %d\n", progname, static_cast<int>(adapter));
        return -1;
    }
    if (unit < 0 || unit > 15) {
        fprintf(stderr, "%s: invalid unit number %d\n", progname, static_cast<int>(unit));
        return -1;
    }
    // Listing needs only read access; adding, deleting and loading open the device for writing
    // too.
    int rc = dai_open(static_cast<int>(adapter), action == 'T' ? O_RDONLY : O_RDWR, &hdl);
    if (rc != 0) {
        fprintf(stderr, "dai_open failed with status %d\n", rc);
        return -1;
    }
    int status = 0;
    if (action == 'T') {
        status = print_table(R, static_cast<int>(adapter), static_cast<int>(unit));
    } else if (single) {
        alignas(4) uint8_t buf[kBrdgLen];
        if (B) {
            brdg_pvc rec = {};
            memcpy(rec.mac, mac, 6);
            // May change the address in place, so it has to run before the record is copied into
            // buf, and it needs the handle opened above.
            pvc_mac_for_lec(hdl, static_cast<int>(adapter), static_cast<int>(unit), rec.mac);
            rec.vci = static_cast<uint16_t>(vci);
            rec.encap = static_cast<uint8_t>(encap);
            rec.bcast = static_cast<uint8_t>(bc);
            rec.srv_cls = 3;
            rec.pcr = static_cast<int32_t>(rate);
            // Type 3 adds and type 5 deletes. Types are counted per primitive: 5 under
            // DAI_LEC_INFO is the row count in print_table.
            req_init(buf, kBrdgLen, DAI_LEC_CFG, action == 'A' ? 3 : 5, static_cast<int>(adapter),
                     static_cast<int>(unit));
            memcpy(buf + DAI_HDR_SIZE, &rec, sizeof rec);
        } else {
            ip_pvc_t rec = {};
            // inet_aton delivers network order, so a plain byte copy puts the first octet into
            // addr[0], the order in which print_table shows it.
            memcpy(rec.addr, &ip, 4);
            rec.vci = static_cast<uint16_t>(vci);
            rec.encap = static_cast<uint8_t>(encap);
            rec.srv_cls = 3;
            rec.pcr = static_cast<uint32_t>(rate);
            req_init(buf, kIpLen, DAI_CLIP_CFG, action == 'A' ? IP1577_PVCADD : IP1577_PVCDEL,
                     static_cast<int>(adapter), 0);
            memcpy(buf + DAI_HDR_SIZE, &rec, sizeof rec);
        }
        status = send_req(buf) == 0 ? 0 : 1;
    } else {
        // Naming one kind leaves out the other: -B gives 1 and 0, -R gives 0 and 1. Naming both or
        // neither gives 1 and 1 and loads everything.
        status = load(file, B || !R, R || !B);
    }
    // The branches above set status instead of returning, so the handle is closed after a failure
    // as well.
    dai_close(static_cast<int>(adapter), hdl);
    return status;
}
