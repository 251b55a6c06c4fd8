/*
 * atmswitchctl: the switch's control commands from the command line
 * (cross-connects, line state, signalling links, port listing, the calls
 * and their fault commands) over
 * atmswitch_client.
 * Single-threaded; no shared state.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atmswitch_client.h"
#include "sysroot.h"

static void ctl_usage(void)
{
    fprintf(stderr, "usage: atmswitchctl [--control PATH] pvc add PORT VCI PORT VCI [raw|lane|llc]\n"
                    "       atmswitchctl [--control PATH] pvc del PORT VCI\n"
                    "       atmswitchctl [--control PATH] port PORT down|up\n"
                    "       atmswitchctl [--control PATH] ports\n"
                    "       atmswitchctl [--control PATH] signalling PORT [uni30|uni31] [cc=T] [poll=T]\n"
                    "                    [noresponse=T] [keepalive=T] [idle=T]   (T in tenths of a second)\n");
}

static bool ctl_num(const char *s, long lo, long hi, long *out)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static int ctl_done(const char *what, int rc)
{
    if (rc == 0)
        return 0;
    fprintf(stderr, "atmswitchctl: %s: %s\n", what, rc < 0 ? "no answer from the switch" : strerror(rc));
    return 1;
}

static int ctl_pvc(swc_client *c, int argc, char **argv)
{
    long pa, va, pb, vb;
    if (argc == 3 && strcmp(argv[0], "del") == 0 && ctl_num(argv[1], 0, SWC_MAX_PORTS - 1, &pa) &&
        ctl_num(argv[2], 1, 65535, &va))
        return ctl_done("pvc del", swc_pvc_del(c, (int)pa, (uint16_t)va));
    if ((argc == 5 || argc == 6) && strcmp(argv[0], "add") == 0 && ctl_num(argv[1], 0, SWC_MAX_PORTS - 1, &pa) &&
        ctl_num(argv[2], 1, 65535, &va) && ctl_num(argv[3], 0, SWC_MAX_PORTS - 1, &pb) &&
        ctl_num(argv[4], 1, 65535, &vb)) {
        uint16_t t = SWC_TRAFFIC_RAW;
        if (argc == 6) {
            if (strcmp(argv[5], "lane") == 0)
                t = SWC_TRAFFIC_LANE;
            else if (strcmp(argv[5], "llc") == 0)
                t = SWC_TRAFFIC_LLC;
            else if (strcmp(argv[5], "raw") != 0)
                return ctl_usage(), 2;
        }
        return ctl_done("pvc add", swc_pvc_add(c, (int)pa, (uint16_t)va, (int)pb, (uint16_t)vb, t));
    }
    ctl_usage();
    return 2;
}

static int ctl_port(swc_client *c, int argc, char **argv)
{
    long p;
    if (argc != 2 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p) ||
        (strcmp(argv[1], "down") != 0 && strcmp(argv[1], "up") != 0)) {
        ctl_usage();
        return 2;
    }
    return ctl_done("port", swc_port_line(c, (int)p, strcmp(argv[1], "up") == 0));
}

static int ctl_signalling(swc_client *c, int argc, char **argv)
{
    long p;
    swc_sig_set s{};
    const char *why = argc < 1 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p) ? "a port is needed"
                                                                              : swc_sig_parse(argc - 1, argv + 1, &s);
    if (why) {
        fprintf(stderr, "atmswitchctl: signalling: %s\n", why);
        ctl_usage();
        return 2;
    }
    s.port = (int32_t)p;
    return ctl_done("signalling", swc_sig_set_port(c, &s));
}

/* The SSCOP state of the port's signalling link, by swc_sscop_state. */
static const char *ctl_sscop_name(uint8_t st)
{
    static const char *const names[] = {"idle",      "out-conn", "in-conn",  "out-disc", "out-resync",
                                        "in-resync", "out-rec",  "rec-resp", "in-rec",   "ready"};
    return st < sizeof names / sizeof names[0] ? names[st] : "-";
}

static int ctl_ports(swc_client *c, int argc, char **)
{
    if (argc != 0) {
        ctl_usage();
        return 2;
    }
    std::vector<swc_port_info> ports;
    if (int rc = ctl_done("ports", swc_port_list(c, &ports)))
        return rc;
    printf("%-4s %-5s %-20s %-16s %10s %10s %10s %10s %10s %10s %10s\n", "port", "state", "adapter", "sscop", "rx",
           "tx", "unrouted", "dropped", "signalling", "sig-in", "sig-out");
    for (const swc_port_info &p : ports) {
        const char *st = p.up ? "up" : !p.admin_up ? "down" : "idle"; /* idle: no adapter */
        char name[sizeof p.name + 1] = {};
        memcpy(name, p.name, sizeof p.name);
        char sscop[24];
        snprintf(sscop, sizeof sscop, "%s %s", ctl_sscop_name(p.sscop_state),
                 p.sig_variant == SWC_SIG_UNI30 ? "uni30" : "uni31");
        printf("%-4d %-5s %-20s %-16s %10llu %10llu %10llu %10llu %10llu %10llu %10llu\n", p.port, st, name, sscop,
               (unsigned long long)p.rx_frames, (unsigned long long)p.tx_frames, (unsigned long long)p.rx_unrouted,
               (unsigned long long)(p.drop_down + p.drop_fault + p.drop_queue), (unsigned long long)p.rx_sig,
               (unsigned long long)p.sig_rx_msgs, (unsigned long long)p.sig_tx_msgs);
    }
    return 0;
}

static int ctl_calls(swc_client *c, int argc, char **)
{
    if (argc != 0) {
        ctl_usage();
        return 2;
    }
    std::vector<swc_call_info> calls;
    if (int rc = ctl_done("calls", swc_uni_calls(c, &calls)))
        return rc;
    printf("%-6s %-5s %-5s %-6s %-5s %-5s %-6s %s\n", "call", "port", "vci", "state", "port", "vci", "state",
           "parties");
    for (const swc_call_info &i : calls) {
        char parties[12] = "-";
        if (i.p2mp)
            snprintf(parties, sizeof parties, "%u", i.parties);
        if (i.port_b < 0)
            printf("%-6u %-5d %-5u %-6u %-5s %-5s %-6s %s\n", i.call, i.port_a, i.vci_a, i.state_a, "-", "-", "-",
                   parties);
        else
            printf("%-6u %-5d %-5u %-6u %-5d %-5u %-6u %s\n", i.call, i.port_a, i.vci_a, i.state_a, i.port_b, i.vci_b,
                   i.state_b, parties);
    }
    return 0;
}

static int ctl_setup(swc_client *c, int argc, char **argv)
{
    static const struct {
        const char *name;
        uint8_t mode;
        bool cause;
    } modes[] = {{"route", SWC_UNI_NORMAL, false},
                 {"refuse", SWC_UNI_REFUSE, true},
                 {"silent", SWC_UNI_SILENT, false},
                 {"proceed", SWC_UNI_PROCEED, false}};
    long p, cause = 0, count = 0;
    if (argc >= 2 && ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p)) {
        for (auto &m : modes) {
            if (strcmp(argv[1], m.name) != 0)
                continue;
            int k = 2;
            if (m.cause && (k >= argc || !ctl_num(argv[k++], 1, 127, &cause)))
                break;
            if (k < argc && !ctl_num(argv[k++], 0, 0x7fffffff, &count))
                break;
            if (k != argc)
                break;
            return ctl_done("setup", swc_uni_fault_set(c, (int)p, m.mode, (uint32_t)count, (uint8_t)cause));
        }
    }
    ctl_usage();
    return 2;
}

static int ctl_restart(swc_client *c, int argc, char **argv)
{
    long p;
    if (argc != 1 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p)) {
        ctl_usage();
        return 2;
    }
    return ctl_done("restart", swc_uni_restart(c, (int)p));
}

static int ctl_address(swc_client *c, int argc, char **argv)
{
    long p;
    uint8_t a[SWC_ADDR_LEN];
    if (argc != 3 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p) ||
        (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "del") != 0)) {
        ctl_usage();
        return 2;
    }
    if (!swc_parse_addr(argv[2], a, sizeof a)) {
        fprintf(stderr, "atmswitchctl: address: expected 20 bytes in hex\n");
        return 2;
    }
    return ctl_done("address", swc_uni_addr_set(c, (int)p, a, strcmp(argv[1], "add") == 0));
}

int main(int argc, char **argv)
{
    std::string path = "/var/run/atmswitch.ctl";
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--control") == 0) {
        path = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        ctl_usage();
        return 2;
    }
    struct {
        const char *name;
        int (*fn)(swc_client *, int, char **);
    } cmds[] = {{"pvc", ctl_pvc},     {"port", ctl_port},   {"ports", ctl_ports},     {"signalling", ctl_signalling},
                {"calls", ctl_calls}, {"setup", ctl_setup}, {"restart", ctl_restart}, {"address", ctl_address}};
    for (auto &cmd : cmds) {
        if (strcmp(argv[i], cmd.name) != 0)
            continue;
        swc_client c;
        std::string p = atm_path(path);
        if (swc_connect(&c, p) != 0) {
            fprintf(stderr, "atmswitchctl: %s: %s\n", p.c_str(), strerror(errno));
            return 1;
        }
        int rc = cmd.fn(&c, argc - i - 1, argv + i + 1);
        swc_close(&c);
        return rc;
    }
    ctl_usage();
    return 2;
}
