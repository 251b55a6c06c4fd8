/*
 * vrconf: loads the configuration file into the module at start-up: per
 * enabled adapter the physical and redundant-link settings, the LECs with
 * their bridged PVCs, the Classical IP interface with its routed PVCs, the
 * LESs and the LECS with the clients of the ELAN tables, as DAI requests on
 * one handle. Refusals are printed and the run goes on. Single-threaded.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "cfgfile.h"
#include "dai_api.h"
#include "dai_proto.h"
#include "ip_key.h"
#include "pvc_mac.h"
#include "sect_req.h"
#include "sysroot.h"
#include "vrconf_vocab.h"

namespace
{

// Holds the path for every OpenSection call on the configuration itself. The -f option replaces
// it, and main accepts at most 127 characters so that the copy and its terminator fit.
char conf_file[128] = VRCONF_FILE;
dai_hdl_t *hdl;
int verbose;
// One request buffer serves all requests: the header sits at the front and the payload starts at
// DAI_HDR_SIZE. The payload must be complete before id_config runs, since that fills in only
// header fields. Filling the next request overwrites it, so values needed afterwards are kept in a
// local copy. The alignment allows the casts to structures with 32-bit fields.
alignas(4) uint8_t buf[256];

req_param_t *hdr() { return reinterpret_cast<req_param_t *>(buf); }
uint8_t *data() { return buf + DAI_HDR_SIZE; }

void usage() { fprintf(stderr, "\nUsage: %s [-v] [-f file_name]\n\n", progname); }

/* Sends the buffer as prim/type for the adapter and unit; the status (0 success). */
int id_config(int prim, int type, int link, int unit, int len)
{
    req_param_t *h = hdr();
    h->prim = static_cast<uint16_t>(prim);
    h->type = static_cast<uint16_t>(type);
    h->link = static_cast<uint8_t>(link);
    h->unit = static_cast<uint8_t>(unit);
    // The length counts the header as well as the payload: LECS_GO has no payload and passes
    // DAI_HDR_SIZE.
    h->size = static_cast<uint16_t>(len);
    h->SzIO = static_cast<uint16_t>(len);
    h->RowM = 0;
    h->NRow = 0;
    // Preset because the buffer is reused: a request that fails before it gets an answer must not
    // report the status of the one before it.
    h->resp_status = REQ_NOT_SERVICED;
    if (dai_req(hdl, h) != 0) {
        char text[DAI_ERRTEXT_LEN];
        dai_reqerr(h, text);
        fprintf(stderr, "%s \n", text);
        // A failed request whose status is still 0 becomes -1, so that 0 means success alone. The
        // callers rely on this when they test st == 0 before loading PVCs.
        return h->resp_status ? h->resp_status : -1;
    }
    return 0;
}

// Anything but a readable non-zero number counts as disabled, including a missing or an empty key.
bool enabled(SectHandle *h)
{
    int32_t e = 0;
    return ReadKey(h, "Enabled", &e, T_INT, 4) == 0 && e != 0;
}

/* The section at path, open only when it exists and is enabled. */
SectHandle *open_enabled(const char *path)
{
    SectHandle *h = OpenSection(conf_file, path, SECT_READ);
    // A disabled section is closed here, so the caller has a handle to close only when the result
    // is not null.
    if (h && !enabled(h)) {
        CloseSection(h);
        return nullptr;
    }
    return h;
}

void print_name(const char *n)
{
    // All 32 bytes are printed without stopping at a terminator, so the zero padding shows as
    // dots. Blanks become dots too: "my elan" in a zeroed field prints as "my.elan" and 25 more
    // dots.
    for (int i = 0; i < 32; i++) {
        unsigned char c = static_cast<unsigned char>(n[i]);
        putchar(c < '!' || c > 0x7f ? '.' : c);
    }
}

void print_hex(const uint8_t *p, int n)
{
    for (int i = 0; i < n; i++)
        printf("%02x", p[i]);
}

// Formats a host-order address, so 0x0a000001 gives 10.0.0.1. The result lives in one of four
// static buffers used in turn: it stays valid through three more calls and is overwritten by the
// fourth.
const char *dotted(uint32_t host_order)
{
    static char s[4][16];
    static int k;
    k = (k + 1) % 4;
    snprintf(s[k], sizeof(s[k]), "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 0xff, (host_order >> 8) & 0xff,
             host_order & 0xff);
    return s[k];
}

/* A file named by the configuration, opened read-only and only when it is a regular file. */
FILE *open_named(const char *sysname)
{
    std::string p = atm_path(sysname);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the descriptor, not
    // on the path, so the object checked is the one that is read.
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // The stream takes over the descriptor, so callers release both with fclose alone.
    return fdopen(fd, "r");
}

// Opens the file only to test it; each_pvc uses this as a gate before it hands the name to
// OpenSection.
bool regular(const char *sysname)
{
    FILE *f = open_named(sysname);
    if (!f)
        return false;
    fclose(f);
    return true;
}

/* The ABR keys of a PVC section into their fields; false when one is missing or empty. */
struct abr_fields {
    // The widths and signs follow the ReadKey types used in read_abr: 4 bytes for T_INT, 2 for
    // T_SHORT, 1 for T_CHAR. The loaders cast to the request's own field types when they copy.
    int32_t mcr, icr, tbe, frtt;
    int8_t nrm, trm;
    int16_t adtf;
    int8_t cdf, rif, rdf;
};

bool rd_val(SectHandle *h, const char *key, void *dst, int type, int len)
{
    return ReadKey(h, key, dst, type, len) == 0; /* 1: present but empty */
}

bool read_abr(SectHandle *h, abr_fields *a)
{
    // The chain stops at the first key that fails and leaves the later fields untouched. Callers
    // drop the whole PVC in that case, so a half-filled set is not sent.
    return rd_val(h, "MCR", &a->mcr, T_INT, 4) && rd_val(h, "ICR", &a->icr, T_INT, 4) &&
           rd_val(h, "TBE", &a->tbe, T_INT, 4) && rd_val(h, "FRTT", &a->frtt, T_INT, 4) &&
           rd_val(h, "NRM_n", &a->nrm, T_CHAR, 1) && rd_val(h, "TRM_n", &a->trm, T_CHAR, 1) &&
           rd_val(h, "ADTF_n", &a->adtf, T_SHORT, 2) && rd_val(h, "CDF_n", &a->cdf, T_CHAR, 1) &&
           rd_val(h, "RIF_n", &a->rif, T_CHAR, 1) && rd_val(h, "RDF_n", &a->rdf, T_CHAR, 1);
}

/* VC and Encap read as wider values so that one that does not fit its field is refused, not wrapped */
bool rd_vc_encap(SectHandle *h, uint16_t *vc, uint8_t *encap)
{
    int32_t v = 0, e = 0;
    if (!rd_val(h, "VC", &v, T_INT, 4) || !rd_val(h, "Encap", &e, T_INT, 4))
        return false;
    // Without this check a VC of 65536 or an Encap of 256 would be cut to 0 by the casts below.
    // The outputs are written only after both values pass.
    if (v < 0 || v > 65535 || e < 0 || e > 255) {
        fprintf(stderr, "%s: PVC VC %d Encap %d out of range: skipped\n", progname, v, e);
        return false;
    }
    *vc = static_cast<uint16_t>(v);
    *encap = static_cast<uint8_t>(e);
    return true;
}

/* Runs fn on the section "/PVC" of file and on every "[PVC" section after it. */
template <typename F> void each_pvc(const char *file, F fn)
{
    // A name that is not a readable regular file yields no PVCs and no message.
    if (!regular(file))
        return;
    SectHandle *h = OpenSection(file, "/PVC", SECT_READ);
    while (h) {
        fn(h);
        // The same handle moves on from section to section, so fn must neither close it nor keep
        // it. When no further section is found, the handle is closed once and the loop ends. An fn
        // that returns early skips just its own PVC.
        if (!OpenNextSection(h)) {
            CloseSection(h);
            break;
        }
    }
}

void load_bridged(int a, int u, const char *file)
{
    int tr = lec_is_token_ring(hdl, a, u); /* the file's canonical MACs go to an 802.5 LEC bit-reversed */
    each_pvc(file, [&](SectHandle *h) {
        brdg_pvc_t p = {};
        int32_t dflt = 0, srv = 0, pcr = 0;
        int8_t bcast = 0;
        abr_fields abr = {};
        // The order matters: Srv_Cls must be read before srv is tested in the last term. The ABR
        // keys are required only for service class 2; for other classes they are not looked at and
        // the fields stay zero. One failed term drops this PVC, and each_pvc goes on to the next.
        bool ok = rd_vc_encap(h, &p.vci, &p.encap) && rd_val(h, "Default", &dflt, T_INT, 4) &&
                  rd_val(h, "Addr", p.mac, T_HEX, 6) && rd_val(h, "Bcast", &bcast, T_CHAR, 1) &&
                  rd_val(h, "Srv_Cls", &srv, T_INT, 4) && rd_val(h, "PCR", &pcr, T_INT, 4) &&
                  (srv != 2 || read_abr(h, &abr));
        if (!ok)
            return;
        // The swap changes p.mac itself, so the verbose output below shows the address as sent,
        // not as written in the file.
        if (tr)
            mac_bit_swap(p.mac);
        p.bcast = static_cast<uint8_t>(bcast);
        p.srv_cls = srv;
        p.pcr = pcr;
        if (srv == 2) {
            p.mcr = abr.mcr;
            p.icr = abr.icr;
            p.tbe = abr.tbe;
            p.frtt = abr.frtt;
            p.nrm = static_cast<uint8_t>(abr.nrm);
            p.trm = static_cast<uint8_t>(abr.trm);
            p.adtf = static_cast<uint16_t>(abr.adtf);
            p.cdf = static_cast<uint8_t>(abr.cdf);
            p.rif = static_cast<uint8_t>(abr.rif);
            p.rdf = static_cast<uint8_t>(abr.rdf);
        }
        // The whole buffer is cleared first, so bytes that p does not cover are zero and not
        // remains of an earlier request.
        memset(buf, 0, sizeof(buf));
        memcpy(data(), &p, sizeof(p));
        // A non-zero Default key selects the request type for the default PVC; the payload is laid
        // out the same either way.
        int st = id_config(DAI_LEC_CFG, dflt ? BRDG_DFLT_PVCADD : BRDG_PVCADD, a, u, BRDG_PVC_SIZE);
        if (verbose) {
            printf("\n         PVC: Bridged\n");
            printf("          VC: %d\n", p.vci);
            printf("     Default: %d\n", dflt);
            printf("        Addr: ");
            print_hex(p.mac, 6);
            printf("\n       Encap: %d\n", p.encap);
            printf("       Bcast: %d\n", p.bcast);
            printf("      status: %d\n\n", st);
        }
    });
}

void load_routed(int a, const char *file)
{
    // Follows the same steps as load_bridged, but the peer is named by an IP address, there is no
    // default or broadcast flag, and the unit is always 0 because an adapter has one IP instance
    // here.
    each_pvc(file, [&](SectHandle *h) {
        ip_pvc_t p = {};
        int32_t srv = 0, pcr = 0;
        uint32_t ip = 0;
        abr_fields abr = {};
        // read_ip_key_or_skip returns 0 for a usable address; any other result drops this PVC like
        // a missing key does.
        bool ok = rd_vc_encap(h, &p.vci, &p.encap) && read_ip_key_or_skip(progname, h, "Addr", &ip) == 0 &&
                  rd_val(h, "Srv_Cls", &srv, T_INT, 4) && rd_val(h, "PCR", &pcr, T_INT, 4) &&
                  (srv != 2 || read_abr(h, &abr));
        if (!ok)
            return;
        memcpy(p.addr, &ip, 4); /* network byte order, as the file's dotted form gives it */
        p.srv_cls = static_cast<uint32_t>(srv);
        p.pcr = static_cast<uint32_t>(pcr);
        if (srv == 2) {
            p.mcr = static_cast<uint32_t>(abr.mcr);
            p.icr = static_cast<uint32_t>(abr.icr);
            p.tbe = static_cast<uint32_t>(abr.tbe);
            p.frtt = static_cast<uint32_t>(abr.frtt);
            p.nrm = static_cast<uint8_t>(abr.nrm);
            p.trm = static_cast<uint8_t>(abr.trm);
            p.adtf = static_cast<uint16_t>(abr.adtf);
            p.cdf = static_cast<uint8_t>(abr.cdf);
            p.rif = static_cast<uint8_t>(abr.rif);
            p.rdf = static_cast<uint8_t>(abr.rdf);
        }
        memset(buf, 0, sizeof(buf));
        memcpy(data(), &p, sizeof(p));
        int st = id_config(DAI_CLIP_CFG, IP1577_PVCADD, a, 0, IP_PVC_SIZE);
        if (verbose) {
            printf("\n         PVC: Routed\n");
            // The address is held in network order for the request, while dotted takes host order,
            // hence the conversion.
            printf("        Addr: %s\n", dotted(ntohl(ip)));
            printf("          VC: %d\n", p.vci);
            printf("       Encap: %d\n", p.encap);
            printf("      status: %d\n\n", st);
        }
    });
}

/* One ELAN table line: 14 hex digits, an optional '/' before the last two; the rest ignored. */
bool parse_client(const char *line, uint8_t *out7)
{
    const char *p = line;
    for (int i = 0; i < 7; i++) {
        // The slash is accepted only before the seventh byte: "0020480a0b0c/01" and
        // "0020480a0b0c01" both give 00 20 48 0a 0b 0c 01. Leading blanks are not skipped, so an
        // indented line fails.
        if (i == 6 && *p == '/')
            p++;
        int v = 0;
        for (int d = 0; d < 2; d++, p++) {
            char c = *p;
            int x = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            // A newline or the terminator is not a hex digit either, so a short line stops here
            // before the scan can run past its end. The bytes of out7 decoded so far stay written.
            if (x < 0)
                return false;
            // The first digit is the high half: "48" gives 4 * 16 + 8 = 72, which is 0x48.
            v = v * 16 + x;
        }
        out7[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Returns whether the section exists and is enabled, not whether the module accepted the request.
// load_adapter sends the clients and LECS_GO only on true.
bool load_lecs(int a)
{
    char path[48];
    snprintf(path, sizeof(path), "/Adapter%d/LECS%d", a, 0);
    SectHandle *h = open_enabled(path);
    if (!h)
        return false;
    lecs_req_t *r = reinterpret_cast<lecs_req_t *>(data());
    lecs_req_read(h, r);
    memset(data() + 32, 0, 12); /* no client in the enable request */
    id_config(DAI_LECS_CFG, LECS_ENABLE, a, 0, LECS_REQ_SIZE);
    if (verbose) {
        printf("\n         LECS:\n");
        printf("         link:  %x\n", a);
        printf("Def Ether MFS:  %d\n", r->mfs_8023);
        printf("   Def TR MFS:  %d\n", r->mfs_8025);
        printf("Def ELAN type:  %d\n", r->lan_type);
        printf("    LECS addr:  ");
        print_hex(r->atm_addr, 20);
    }
    CloseSection(h);
    return true;
}

void load_elan_tables(int a)
{
    // Names are compared as written in the file, and the set lasts for one adapter, so another
    // adapter may load the same table again. If LES 1 and LES 3 name one table, its clients are
    // sent with ELAN number 1 and LES 3 gets the warning.
    std::set<std::string> loaded;
    const VocabKey *les_keys = vocab_keys("LES");
    for (int u = 0; u < 16; u++) {
        char path[48];
        snprintf(path, sizeof(path), "/Adapter%d/LES%d", a, u);
        // Opened without the enabled test: the table of a disabled LES is loaded as well.
        SectHandle *h = OpenSection(conf_file, path, SECT_READ);
        if (!h)
            continue;
        char tbl[128] = "";
        int rc = vocab_read(h, les_keys, "ElanTbl", tbl);
        // Closed before the result is tested, so that skipping this LES leaves no handle open.
        CloseSection(h);
        if (rc != 0 || !tbl[0])
            continue;
        if (loaded.count(tbl)) {
            fprintf(stderr, "%s: %s already loaded for a lower LES: skipped for LES %d\n", progname, tbl, u);
            continue;
        }
        FILE *f = open_named(tbl);
        if (!f) /* a table that is not there was not loaded: no warning for the next LES naming it */
            continue;
        loaded.insert(tbl);
        char *line = nullptr;
        size_t cap = 0;
        // getline reuses and grows one buffer for all lines, which is why it is freed once, after
        // the loop.
        while (getline(&line, &cap, f) >= 0) {
            if (line[0] == '#')
                continue;
            uint8_t c[7];
            // The first line that does not parse ends the table, and a blank line counts as one;
            // clients already sent stay loaded. Comment lines are passed over only when the '#' is
            // the first character.
            if (!parse_client(line, c))
                break;
            // The payload is not cleared here: the request goes out with what load_lecs left in
            // the buffer, and only the client and the ELAN number are replaced. Nothing may use
            // the buffer for another request between load_lecs and this loop.
            lecs_req_t *r = reinterpret_cast<lecs_req_t *>(data());
            memcpy(r->esisel, c, 7);
            r->elan = static_cast<uint32_t>(u);
            id_config(DAI_LECS_CFG, LECS_SET_ADDR, a, u, LECS_REQ_SIZE);
        }
        free(line);
        fclose(f);
    }
}

void load_adapter(int a)
{
    char path[48];
    snprintf(path, sizeof(path), "/Adapter%d", a);
    SectHandle *h = open_enabled(path);
    if (!h)
        return;
    const VocabKey *adp = vocab_keys(nullptr);
    uint32_t w = 0;
    // The request is sent only when the key can be read; otherwise the adapter's current framing
    // is not touched. The same holds for VPI below.
    if (vocab_read(h, adp, "Framing", &w) == 0) {
        memset(buf, 0, sizeof(buf));
        memcpy(data(), &w, 4);
        id_config(DAI_BRD_CFG, SET_SUNI_FRAMING, a, 0, 20);
        if (verbose)
            printf("\n Framing:  %s\n", w ? "SDH" : "Sonet");
    }
    w = 0;
    if (vocab_read(h, adp, "VPI", &w) == 0) {
        memset(buf, 0, sizeof(buf));
        memcpy(data(), &w, 4);
        id_config(DAI_BRD_CFG, SET_VPI, a, 0, 20);
        if (verbose)
            printf("\n     VPI:  %d\n", static_cast<int>(w));
    }
    CloseSection(h);

    /* redundant link: the factory values stand for keys the section lacks */
    const VocabKey *rlk = vocab_keys("RedundantLink");
    snprintf(path, sizeof(path), "/Adapter%d/RedundantLink%d", a, 0);
    h = OpenSection(conf_file, path, SECT_READ);
    // Leaving here ends the work on this adapter: its LECs, Classical IP, LESs and LECS are not
    // loaded either. The same applies when RLPrimary cannot be read.
    if (!h)
        return;
    // In order: primary, backup, autoswitch. A backup of -1 stands for none, which is also what a
    // refused backup is set to below.
    rdlink_req_t rl = {1, -1, 1};
    if (vocab_read(h, rlk, "RLPrimary", &rl.primary) != 0) {
        CloseSection(h);
        return;
    }
    vocab_read(h, rlk, "RLBackup", &rl.backup);
    vocab_read(h, rlk, "RLAutoSwitch", &rl.autoswitch);
    CloseSection(h);
    if (rl.backup > 0) {
        char bpath[48];
        snprintf(bpath, sizeof(bpath), "/Adapter%d/RedundantLink%d", rl.backup, 0);
        SectHandle *b = rl.backup < 8 ? OpenSection(conf_file, bpath, SECT_READ) : nullptr;
        // Starts as primary, so a section that lacks RLPrimary does not pass as a backup.
        int32_t bp = 1;
        // The named adapter must itself be set up as a backup. If adapter 0 names adapter 1,
        // /Adapter1/RedundantLink0 must hold RLPrimary 0; a missing section, a missing key or any
        // other value refuses it. Numbers from 8 up are refused without opening anything.
        bool is_backup = b && vocab_read(b, rlk, "RLPrimary", &bp) == 0 && bp == 0;
        if (b)
            CloseSection(b);
        if (!is_backup) {
            printf("\n ATM Adapter %d not configured as backup\n", rl.backup);
            printf("\n ATM Adapter %d cannot use Adapter %d as a backup\n", a, rl.backup);
            rl.backup = -1;
            // The refusal is also written to the configuration file, so the section is opened
            // again for writing; the read handle was closed above. If the open, the write or the
            // close fails, the function returns before SET_RDLINK is sent.
            h = OpenSection(conf_file, path, SECT_RDWR);
            if (!h)
                return;
            // The length of 3 includes the terminator of "-1".
            if (WriteKey(h, "RLBackup", "-1", T_ASCII, 3) != 0) {
                CloseSection(h);
                return;
            }
            if (CloseSection(h) != 0)
                return;
        }
    }
    memset(buf, 0, sizeof(buf));
    memcpy(data(), &rl, sizeof(rl));
    id_config(DAI_BRD_CFG, SET_RDLINK, a, 0, SET_RDLINK_SIZE);
    if (verbose) {
        printf("\n RedundantLink:\n");
        printf("         link:  %x\n", a);
        printf(" Primary bool:  %d\n", static_cast<int>(rl.primary));
        printf("       Backup:  %d\n", rl.backup);
        printf("   Autoswitch:  %d\n", static_cast<int>(rl.autoswitch));
    }

    /* LAN Emulation clients */
    const VocabKey *lk = vocab_keys("LEC");
    // A missing or disabled unit is passed over and does not end the loop, so unit numbers may
    // have gaps.
    for (int u = 0; u < 16; u++) {
        snprintf(path, sizeof(path), "/Adapter%d/LEC%d", a, u);
        h = open_enabled(path);
        if (!h)
            continue;
        memset(buf, 0, LEC_INIT_SIZE);
        lecReqStruct *r = reinterpret_cast<lecReqStruct *>(data());
        lec_req_read(h, r, LEC_KEYS_VRCONF);
        // Copied before the request so that the verbose output shows what was asked for, whatever
        // the call leaves in the buffer. The IP and LES blocks below do the same.
        lecReqStruct sent = *r;
        int st = id_config(DAI_LEC_CFG, LEC_INIT, a, u, LEC_INIT_SIZE);
        if (verbose) {
            printf("\n            LEC:  %x\n", u);
            printf("           link:  %x\n", a);
            printf("           lecs:  %x\n", sent.lecs);
            printf("            mfs:  %x\n", sent.mfs);
            printf("          l3mtu:  %x\n", sent.l3_mtu);
            printf("      conn_type:  %x\n", sent.config);
            printf("Default_PCR:  %x\n", sent.dflt_ubr_pcr);
            printf("       lan_type:  %x\n", sent.tr);
            printf("       lan_name:  ");
            print_name(reinterpret_cast<const char *>(sent.lan_name));
            printf("\n       atm_addr:  ");
            print_hex(sent.atm, 20);
            printf("\n         status:  %x\n", st);
        }
        memset(buf, 0, 20);
        uint32_t enh = 0;
        if (vocab_read(h, lk, "EnhancedVC", &enh) == 0) {
            memcpy(data(), &enh, 4);
            id_config(DAI_LEC_CFG, set_ENHANCED, a, u, 20);
        }
        char pvcfile[128] = "";
        vocab_read(h, lk, "PvcConfFile", pvcfile);
        // Every key of the LEC must be read before this point; load_bridged then works on a file
        // of its own with its own handle.
        CloseSection(h);
        // PVCs are added only to a client that the module accepted in LEC_INIT.
        if (st == 0 && pvcfile[0])
            load_bridged(a, u, pvcfile);
    }

    /* Classical IP, instance 0 */
    const VocabKey *ik = vocab_keys("IP1577");
    snprintf(path, sizeof(path), "/Adapter%d/IP1577%d", a, 0);
    h = open_enabled(path);
    if (h) {
        memset(buf, 0, CLIP_INIT_SIZE);
        // A non-zero result means the section cannot be used. Clearing h skips the rest of the IP
        // block, while the LES and LECS steps still run.
        if (clip_req_read(h, reinterpret_cast<ip1577ReqStruct *>(data()), progname)) {
            CloseSection(h);
            h = nullptr;
        }
    }
    if (h) {
        ip1577ReqStruct *r = reinterpret_cast<ip1577ReqStruct *>(data());
        ip1577ReqStruct sent = *r;
        int st = id_config(DAI_CLIP_CFG, CLIP_INIT, a, 0, CLIP_INIT_SIZE);
        if (verbose) {
            printf("\n        1577:  %x\n", 0);
            printf("        link:  %x\n", a);
            printf("   conn_type:  %x\n", sent.config);
            // These three addresses are printed as host-order values, unlike the PVC addresses in
            // load_routed, which are kept in network order.
            printf("  arp_ipaddr:  %s\n", dotted(sent.srv_ip));
            printf("  arp_ipmask:  %s\n", dotted(sent.srv_mask));
            printf(" clnt_ipaddr:  %s\n", dotted(sent.own_ip));
            printf("    atm_addr:  ");
            print_hex(sent.srv_atm_addr, 20);
            printf("\n      status:  %x\n", st);
        }
        char pvcfile[128] = "";
        vocab_read(h, ik, "PvcConfFile", pvcfile);
        CloseSection(h);
        if (st == 0 && pvcfile[0])
            load_routed(a, pvcfile);
    }

    /* LES instances */
    for (int u = 0; u < 16; u++) {
        snprintf(path, sizeof(path), "/Adapter%d/LES%d", a, u);
        h = open_enabled(path);
        if (!h)
            continue;
        memset(buf, 0, LES_ENABLE_SIZE);
        lesReqStruct *r = reinterpret_cast<lesReqStruct *>(data());
        les_req_read(h, r, 0);
        CloseSection(h);
        lesReqStruct sent = *r;
        int st = id_config(DAI_LES_CFG, LES_ENABLE, a, u, LES_ENABLE_SIZE);
        if (verbose) {
            printf("\n         LES:  %x\n", u);
            printf("        link:  %x\n", a);
            printf("    lan_type:  %d\n", sent.lan_type);
            printf("    topology:  %d\n", sent.topology);
            printf("         mfs:  %d\n", sent.mfs);
            printf("   mfs_match:  %d\n", sent.mfs_strict);
            printf("  name_match:  %d\n", sent.name_strict);
            printf("    lan_name:  ");
            print_name(sent.elan_name);
            printf("\n      status:  %x\n", st);
        }
    }

    /* the LECS, its clients, and go */
    if (!load_lecs(a))
        return;
    load_elan_tables(a);
    // Clearing the header is enough because this request has no payload. It goes last, after the
    // enable request and all clients.
    memset(buf, 0, DAI_HDR_SIZE);
    id_config(DAI_LECS_CFG, LECS_GO, a, 0, DAI_HDR_SIZE);
}

} // namespace

int main(int argc, char **argv)
{
    progname = "vrconf";
    // Silences getopt's own messages; an unknown option or a missing argument falls to the default
    // case, which prints the usage text.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "?vVf:")) != -1) {
        switch (c) {
        case 'v':
            verbose = 1;
            break;
        case 'V':
            dV = 1;
            break;
        case 'f':
            if (strlen(optarg) >= sizeof(conf_file)) {
                usage();
                // Gives exit status 255, as do the other failures in main.
                return -1 & 0xff;
            }
            strcpy(conf_file, optarg);
            break;
        default:
            usage();
            return -1 & 0xff;
        }
    }
    if (optind != argc) {
        usage();
        return -1 & 0xff;
    }
    // The arguments are checked first, so a usage error ends the run before the module is opened.
    if (dai_open(0, O_RDWR, &hdl) != 0) {
        app_err(1, errno, nullptr);
        return -1 & 0xff;
    }
    // Refused requests do not change the exit status: once the module is open, the program returns
    // 0.
    for (int a = 0; a < 8; a++)
        load_adapter(a);
    if (verbose)
        printf("\n");
    dai_close(0, hdl);
    return 0;
}
