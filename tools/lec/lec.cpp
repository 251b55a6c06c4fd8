/*
 * lec: one LAN Emulation client started from its "/Adapter%d/LEC%d" section
 * or stopped. Single-threaded; no state beyond one run.
 */
#include "lec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "dai_api.h"
#include "lec_rec.h"
#include "sect_req.h"
#include "vrconf_vocab.h"

// Turns a command line into one request for a LAN Emulation client and sends it through lec_req.
// lec_tool checks the options first, because header narrows adapter and unit to one byte. With -d
// a bare header goes out and the configuration is not opened; otherwise the client's section must
// exist and be enabled before its keys are packed behind the header and sent. Errors in the
// numbers or the usage return -1, a failed section or request 1.
int (*lec_req)(req_param_t *req) = do_daireq;

namespace
{

#define LEC_FILE_MAX 127

// Header and body lie together because lec_req gets only the header's address; the assertion below
// holds the total at the 228 bytes sent as the size.
struct lec_msg {
    req_param_t hdr;
    lecReqStruct d;
};
static_assert(sizeof(lec_msg) == 228, "LEC_INIT message");

void usage()
{
    fprintf(stderr, "\nUsage:\n");
    fprintf(stderr, "      %s [-a adapter_number] [-u client_number] [-f file_name] [-v]\n", progname);
    fprintf(stderr, "      %s [-a adapter_number] [-u client_number] -d\n", progname);
    fprintf(stderr, "\n");
}

// Clears the header before filling it, so it must run before other header fields are set. size is
// the length of the whole message, header included.
void header(req_param_t *r, int type, int adapter, int unit, int size)
{
    memset(r, 0, sizeof(*r));
    r->prim = DAI_LEC_CFG;
    r->type = static_cast<uint16_t>(type);
    r->link = static_cast<uint8_t>(adapter);
    r->unit = static_cast<uint8_t>(unit);
    r->size = r->SzIO = static_cast<uint16_t>(size);
    r->resp_status = REQ_NOT_SERVICED;
}

int number(const char *s, long *v)
{
    char *end;
    *v = strtol(s, &end, 10);
    // Rejects an empty string, where end equals s, and trailing text: "12x" stops at the x. *v is
    // written even then, so callers replace it with -1, which the range checks refuse.
    return *s && *end == '\0';
}

void verbose(const char *file, const lec_msg &m)
{
    fprintf(stderr, "\n    LEC_INIT:  %s\n", file);
    fprintf(stderr, "        link:  %x\n", m.hdr.link);
    fprintf(stderr, "        unit:  %x\n", m.hdr.unit);
    fprintf(stderr, "        lecs:  %x\n", m.d.lecs);
    fprintf(stderr, "         mfs:  %x\n", m.d.mfs);
    fprintf(stderr, "      config:  %x\n", m.d.config);
    fprintf(stderr, "          TR:  %x\n", m.d.tr);
    fprintf(stderr, "  DfltUbrPcr:  %x\n", m.d.dflt_ubr_pcr);
    fprintf(stderr, "         atm:  ");
    for (uint8_t b : m.d.atm)
        fprintf(stderr, "%02x", b);
    fprintf(stderr, "\n    lan_name:  ");
    // Bytes below '!' print as dots, so the zero padding after a short name shows as a row of
    // dots.
    for (uint8_t b : m.d.lan_name)
        fputc(b < '!' || b > 0x7f ? '.' : b, stderr);
    fprintf(stderr, "\n      status:  %x\n\n", m.hdr.resp_status);
}

} // namespace

int lec_tool(int argc, char **argv)
{
    const char *slash = strrchr(argv[0], '/');
    progname = slash ? slash + 1 : argv[0];
    const char *file = VRCONF_FILE;
    long adapter = 0, unit = 0;
    bool disable = false, verb = false, bad = false;
    int c;
    // Zero makes glibc's getopt start afresh, so lec_tool can run more than once in a process, as
    // the tests do.
    optind = 0;
    opterr = 0;
    while ((c = getopt(argc, argv, "vVda:u:f:")) != -1) {
        switch (c) {
        case 'v':
            verb = true;
            break;
        case 'V':
            dV = 1;
            break;
        case 'd':
            disable = true;
            break;
        case 'a':
            if (!number(optarg, &adapter))
                adapter = -1;
            break;
        case 'u':
            if (!number(optarg, &unit))
                unit = -1;
            break;
        case 'f':
            file = optarg;
            break;
        default:
            bad = true;
            break;
        }
    }
    if (bad || optind < argc) {
        usage();
        return -1;
    }
    if (adapter < 0 || adapter > 7) {
        app_err(7, static_cast<int>(adapter), nullptr);
        return -1;
    }
    if (unit < 0 || unit > 15) {
        app_err(8, static_cast<int>(unit), nullptr);
        return -1;
    }
    if (strlen(file) > LEC_FILE_MAX) {
        fprintf(stderr, "\n%s: File name longer than %d characters\n\n", progname, LEC_FILE_MAX);
        return 1;
    }
    if (disable) {
        req_param_t r;
        header(&r, LEC_DISABLE, static_cast<int>(adapter), static_cast<int>(unit), DAI_HDR_SIZE);
        return lec_req(&r) == 0 ? 0 : 1;
    }
    char path[64];
    snprintf(path, sizeof(path), "/Adapter%ld/LEC%ld", adapter, unit);
    SectHandle *h = OpenSection(file, path, SECT_READ);
    if (!h) {
        app_err(22, 0, path);
        return 1;
    }
    int32_t enabled = 0;
    if (ReadKey(h, "Enabled", &enabled, T_INT, 4) < 0) {
        CloseSection(h);
        app_err(23, 0, "Enabled");
        return 1;
    }
    // A client that is not enabled gets a message but exit status 0, and no request is sent.
    if (!enabled) {
        CloseSection(h);
        app_err(12, static_cast<int>(unit), nullptr);
        return 0;
    }
    lec_msg m;
    // Whatever lec_req_read does not store goes out as zero.
    memset(&m, 0, sizeof(m));
    header(&m.hdr, LEC_INIT, static_cast<int>(adapter), static_cast<int>(unit), sizeof(m));
    lec_req_read(h, &m.d, LEC_KEYS_TOOL);
    CloseSection(h);
    int r = lec_req(&m.hdr);
    // Printed after the request returns, so the status line shows what resp_status holds by then.
    if (verb)
        verbose(file, m);
    return r == 0 ? 0 : 1;
}
