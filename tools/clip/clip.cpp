/*
 * clip: sends CLIP_INIT built from the adapter's IP1577 section, or
 * CLIP_DISABLE, for one adapter's Classical IP interface. Single-threaded.
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "clip_rec.h"
#include "dai_api.h"
#include "ip_key.h"
#include "sect_req.h"

namespace
{

// Turns the command line into at most one request to the module. With -d a bare header is sent and
// the configuration file is not opened; otherwise the adapter's section is read completely before
// anything is sent, so a missing or malformed key leaves the module untouched. A section that is
// switched off ends the program with success.
const int kMsgLen = DAI_HDR_SIZE + 40; /* header + ip1577ReqStruct */

void usage()
{
    fprintf(stderr, "\nUsage:\n");
    fprintf(stderr, "      %s [-a adapter_number] [-f filename] [-v]\n", progname);
    fprintf(stderr, "      %s [-a adapter_number] -d\n", progname);
    fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    progname = argv[0];
    int adapter = 0, unit = 0, disable = 0, verbose = 0;
    const char *file = "/etc/atm/vrconf";
    int c;
    while ((c = getopt(argc, argv, "a:u:f:dvV")) != -1) {
        switch (c) {
        case 'a':
            adapter = atoi(optarg);
            break;
        case 'u':
            unit = atoi(optarg);
            break;
        case 'f':
            file = optarg;
            break;
        case 'd':
            disable = 1;
            break;
        case 'v':
            verbose = 1;
            break;
        case 'V':
            dV = 1;
            break;
        default:
            usage();
            // -1 reaches the shell as 255, which keeps usage errors and refused requests apart
            // from the 1 returned for a bad adapter, file name or key.
            return -1;
        }
    }
    if (optind < argc) {
        usage();
        return -1;
    }
    if (adapter < 0 || adapter > 7) {
        app_err(7, adapter, nullptr);
        return 1;
    }
    // The option is parsed, but 0 is the only unit accepted, for -d as well.
    if (unit != 0) {
        app_err(8, unit, nullptr);
        return -1;
    }
    if (strlen(file) > 127) {
        app_err(10, 0, file);
        return 1;
    }

    // Aligned because the bytes are used as a req_param_t, and zeroed so that fields not set below
    // go out as 0.
    alignas(4) uint8_t msg[kMsgLen] = {};
    auto *req = reinterpret_cast<req_param_t *>(msg);
    req->prim = DAI_CLIP_CFG;
    req->link = static_cast<uint8_t>(adapter);
    req->unit = static_cast<uint8_t>(unit);
    req->RowM = req->NRow = 0;
    req->resp_status = REQ_NOT_SERVICED;
    if (disable) {
        req->type = CLIP_DISABLE;
        req->size = req->SzIO = DAI_HDR_SIZE;
        return do_daireq(req) == 0 ? 0 : -1;
    }

    char path[64];
    // The unit digit follows the name directly: adapter 1, unit 0 gives /Adapter1/IP15770.
    snprintf(path, sizeof path, "/Adapter%d/IP1577%d", adapter, unit);
    SectHandle *h = OpenSection(file, path, SECT_READ);
    if (!h) {
        app_err(22, 0, path);
        return 1;
    }
    int32_t enabled = 0;
    if (ReadKey(h, "Enabled", &enabled, T_INT, 4) != 0) {
        CloseSection(h);
        app_err(23, 0, "Enabled");
        return 1;
    }
    if (enabled == 0) {
        CloseSection(h);
        app_err(16, unit, nullptr);
        return 0;
    }
    ip1577ReqStruct r;
    char ips[3][20];
    // A non-null result is the name of the key that stopped the reading. ips keeps the three
    // addresses as text for the -v lines, which are printed after the section is closed.
    if (const char *bad = clip_req_read(h, &r, nullptr, ips)) {
        CloseSection(h);
        app_err(23, 0, bad);
        return 1;
    }
    CloseSection(h);
    // Copies sizeof r bytes into the 40 reserved behind the header; if the structure grows,
    // kMsgLen has to grow with it.
    memcpy(msg + DAI_HDR_SIZE, &r, sizeof r);
    req->type = CLIP_INIT;
    req->size = req->SzIO = kMsgLen;
    int rc = do_daireq(req);
    // Printed after the request, and also when it failed, so that the status line shows the
    // module's answer.
    if (verbose) {
        fprintf(stderr, "\n   1577_INIT:  %s\n", file);
        fprintf(stderr, "        link:  %x\n", adapter);
        fprintf(stderr, "        unit:  %x\n", unit);
        fprintf(stderr, "     config:  %d\n", r.config);
        fprintf(stderr, "  arp_ipaddr:  %s\n", ips[0]);
        fprintf(stderr, "  arp_ipmask:  %s\n", ips[1]);
        fprintf(stderr, " clnt_ipaddr:  %s\n", ips[2]);
        fprintf(stderr, " server_addr:  ");
        for (int i = 0; i < 20; i++)
            fprintf(stderr, "%02x", r.srv_atm_addr[i]);
        fprintf(stderr, "\n      status:  %x\n\n", req->resp_status);
    }
    return rc == 0 ? 0 : -1;
}
