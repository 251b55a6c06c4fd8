/*
 * sigsetup: loads the signalling configuration into uninetd and controls
 * its ports through SIG_CONFIG and SIG_INFO requests on /dev/lanmux.
 * Single-threaded; no shared state.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dai_api.h"
#include "sigcfg.h"

namespace
{

// The command line collected by main; no request goes out until parsing has finished.
struct Opts {
    bool a = false, z = false, r = false, R = false;
    // ed and su each keep one letter, 0 meaning not given. When both letters of a pair appear, the
    // later one wins.
    char ed = 0; /* 'e' or 'd' */
    char su = 0; /* 's' or 'u' */
    int rev = 2;
    // 8 also stands for "not given": doStartup then prefers the count in the module's reply.
    unsigned ports = 8;
    unsigned link = 0;
};

void usage(const char *prog)
{
    printf("\nUsage: %s [-suredR] [-n numPorts] [-l linkNum]\n", prog);
    fputs("OPTIONS:\n", stdout);
    fputs("\t-l  Specify the data link number for configuration.\n", stdout);
    fputs("\t-n  Specify the number of ports in the Startup configuration\n", stdout);
    fputs("\t-s  Startup configuration, example: > sigsetup -s -n1\n", stdout);
    fputs("\t    Note: -n option can be omitted if you don't know how many\n\t    physical adapter in your system\n",
          stdout);
    fputs("\t-e  Enable a link,   example: > sigsetup -e -l2 (enable link 2)\n", stdout);
    fputs("\t-d  Disable a link,  example: > sigsetup -d -l2 (disable link 2)\n", stdout);
    fputs("\t-R  Restart a link,  example: > sigsetup -R -l1 (restart link 1)\n", stdout);
    fputs("\t-u  Restart a link with new configuration parameter.\n", stdout);
    fputs("\t-r  Restart the system (all links),  example: > sigsetup -r\n", stdout);
}

req_param_t *hdr(void *b) { return static_cast<req_param_t *>(b); }

/* Sends one request on h; returns dai_req's result. */
int send(dai_hdl_t *h, void *buf)
{
    // Presets a recognisable status, so an answer that never arrived is not mistaken for status 0.
    hdr(buf)->resp_status = 0xDEAD;
    return dai_req(h, hdr(buf));
}

// The result is cut to 16 bits before printing, so -1 appears as 65535. buf must still hold the
// request, because its resp_status is printed as well.
void fail(const char *what, int rc, const void *buf)
{
    fprintf(stderr, "%s, dai_req() system err: %d, internal err: %d\n", what, unsigned(uint16_t(rc)),
            static_cast<const req_param_t *>(buf)->resp_status);
}

// Returns an open handle that the caller must pass to dai_close, or nullptr after printing the
// message.
dai_hdl_t *openDev(int oflag)
{
    dai_hdl_t *h = nullptr;
    if (dai_open(0, oflag, &h) != 0 || !h) {
        fputs("error opening atm device\n", stderr);
        return nullptr;
    }
    return h;
}

// Sends one port's configuration, starting from the defaults. Callers pass type 0 for startup, 1
// for -u and 4 for -R.
int sendPort(dai_hdl_t *h, const Opts &o, unsigned port, uint8_t type)
{
    uint8_t buf[SIG_PORTCFG_REQ_SIZE];
    InitDfltDaiPortCfg(buf, uint8_t(port));
    auto *pc = reinterpret_cast<sigPortCfg_s *>(buf + 24);
    pc->Type = type;
    // Type 4 goes out with the defaults alone; the other types let the reader for the chosen
    // revision fill in the port. main has limited rev to 1 or 2, and it indexes the table
    // directly.
    if (type != 4)
        sigCfgReaders[o.rev].port(pc, uint8_t(port));
    int rc = send(h, buf);
    if (rc != 0) {
        char w[32];
        snprintf(w, sizeof w, "port: %u", port);
        fail(w, rc, buf);
    }
    return rc;
}

void doStartup(const Opts &o)
{
    dai_hdl_t *h = openDev(O_RDWR);
    if (!h)
        return;
    uint8_t g[SIG_GLBLCFG_REQ_SIZE];
    InitDfltDaiGlblCfg(g);
    sigCfgReaders[o.rev].glbl(reinterpret_cast<sigGlblCfg_s *>(g + 24));
    // The global request has to precede the ports, because its reply supplies the port count used
    // below. A failure is printed and the ports are still sent.
    int rc = send(h, g);
    if (rc != 0)
        fail("Glbl Cfg", rc, g);
    unsigned n = o.ports;
    // -n 3 sends ports 0, 1 and 2 whatever the reply says. With 8, a nonzero NRow replaces the
    // count, using its low byte, so an explicit -n 8 behaves like no -n.
    if (n == 8 && hdr(g)->NRow != 0)
        n = hdr(g)->NRow & 0xFF;
    for (unsigned p = 0; p < n; p++)
        sendPort(h, o, p, 0);
    dai_close(0, h);
}

void doPort(const Opts &o, uint8_t type)
{
    dai_hdl_t *h = openDev(O_RDWR);
    if (!h)
        return;
    sendPort(h, o, o.link, type);
    dai_close(0, h);
}

void doRestart()
{
    dai_hdl_t *h = openDev(O_RDWR);
    if (!h)
        return;
    uint8_t g[SIG_GLBLCFG_REQ_SIZE];
    InitDfltDaiGlblCfg(g);
    // Reuses the global configuration request with another type. The payload stays at the
    // defaults, since no configuration reader is called here.
    hdr(g)->type = 8;
    int rc = send(h, g);
    if (rc != 0)
        fail("Glbl Cfg", rc, g);
    dai_close(0, h);
}

// op is 1 for -e, 2 for -d and 8 for -z. The link number goes both into the header and into
// payload byte 25, in front of op.
void doEnable(const Opts &o, uint8_t op)
{
    dai_hdl_t *h = openDev(O_RDWR);
    if (!h)
        return;
    uint8_t b[27] = {};
    req_param_t *r = hdr(b);
    r->prim = 0x22;
    r->type = 5;
    r->link = uint8_t(o.link);
    r->size = r->SzIO = 27;
    b[25] = uint8_t(o.link);
    b[26] = op;
    int rc = send(h, b);
    if (rc != 0)
        fail("PortDisableEnable", rc, b);
    dai_close(0, h);
}

void doAtm(const Opts &o)
{
    dai_hdl_t *h = nullptr;
    // A query needs just read access. Unlike openDev, the errors of this function go to standard
    // output.
    if (dai_open(0, O_RDONLY, &h) != 0 || !h) {
        printf("error opening atm device\n");
        return;
    }
    uint8_t b[116] = {};
    req_param_t *r = hdr(b);
    r->prim = 0x21;
    r->type = 11;
    r->link = uint8_t(o.link);
    r->size = 116;
    r->SzIO = 24;
    int rc = send(h, b);
    // Here resp_status decides too. The value preset by send() is nonzero, so a reply that left it
    // untouched also counts as a failure.
    if (rc != 0 || r->resp_status != 0) {
        printf("SIG_INFO_REQ DAI fails for link %u\n", o.link);
    } else {
        static const char *const lines[] = {
            "atmInterfaceMaxVpcs:  %d\n", "atmInterfaceMaxVccs:  %d\n",         "atmInterfaceConfVpcs: %d\n",
            "atmInterfaceConfVccs: %d\n", "atmInterfaceMaxActiveVpiBits: %d\n", "atmInterfaceMaxActiveVciBits: %d\n",
            "atmInterfaceIlmiVpi: %d\n",  "atmInterfaceIlmiVci: %d\n",          "Address Type: %d\n"};
        // Reads nine consecutive 32-bit values, bytes 24 to 59 of the reply, in the order of the
        // lines above. A new line needs its value in the same position and a higher loop bound.
        for (int i = 0; i < 9; i++) {
            int32_t v;
            memcpy(&v, b + 24 + 4 * i, 4);
            printf(lines[i], v);
        }
    }
    dai_close(0, h);
}

} // namespace

int main(int argc, char **argv)
{
    progname = "sigsetup";
    Opts o;
    int c;
    // Options are only recorded here, so a bad value or -h ends the program before any request is
    // sent.
    while ((c = getopt(argc, argv, "hSedrRsuzac:n:l:")) != -1) {
        switch (c) {
        case 's':
        case 'u':
            o.su = char(c);
            break;
        case 'e':
        case 'd':
            o.ed = char(c);
            break;
        case 'r':
            o.r = true;
            break;
        case 'R':
            o.R = true;
            break;
        case 'z':
            o.z = true;
            break;
        case 'a':
            o.a = true;
            break;
        case 'c':
            o.rev = atoi(optarg);
            if (o.rev != 1 && o.rev != 2) {
                fputs("atmConfIfRev must be one or two\n", stderr);
                return 1;
            }
            break;
        case 'n':
            o.ports = uint8_t(atoi(optarg));
            if (o.ports < 1 || o.ports > 8) {
                fputs("number of ports must be between 1 and 8\n", stderr);
                return 1;
            }
            break;
        case 'l':
            o.link = uint8_t(atoi(optarg));
            if (o.link > 7) {
                fputs("number of ports must be between 0 and 7\n", stderr);
                return 1;
            }
            break;
        default:
            usage(argv[0]);
            return 0;
        }
    }
    // The actions run in this fixed order, whatever their order on the command line, and several
    // can run in one call. Each opens and closes its own handle. With -d and -R together, the
    // disable goes out before the restart.
    if (o.a)
        doAtm(o);
    if (o.z)
        doEnable(o, 8);
    if (o.ed)
        doEnable(o, o.ed == 'e' ? 1 : 2);
    if (o.r)
        doRestart();
    if (o.su == 's')
        doStartup(o);
    else if (o.su == 'u')
        doPort(o, 1);
    if (o.R)
        doPort(o, 4);
    return 0;
}
