/*
 * atmswitchctl: the switch's control commands from the command line
 * (cross-connects, line state, signalling links, port listing) over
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

static void ctl_usage(void) {
    fprintf(stderr,
            "usage: atmswitchctl [--control PATH] pvc add PORT VCI PORT VCI [raw|lane|llc]\n"
            "       atmswitchctl [--control PATH] pvc del PORT VCI\n"
            "       atmswitchctl [--control PATH] port PORT down|up\n"
            "       atmswitchctl [--control PATH] ports\n"
            "       atmswitchctl [--control PATH] signalling PORT [uni30|uni31] [cc=T] [poll=T]\n"
            "                    [noresponse=T] [keepalive=T] [idle=T]   (T in tenths of a second)\n");
}

static bool ctl_num(const char *s, long lo, long hi, long *out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static int ctl_done(const char *what, int rc) {
    if (rc == 0)
        return 0;
    fprintf(stderr, "atmswitchctl: %s: %s\n", what, rc < 0 ? "no answer from the switch" : strerror(rc));
    return 1;
}

static int ctl_pvc(swc_client *c, int argc, char **argv) {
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

static int ctl_port(swc_client *c, int argc, char **argv) {
    long p;
    if (argc != 2 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &p) ||
        (strcmp(argv[1], "down") != 0 && strcmp(argv[1], "up") != 0)) {
        ctl_usage();
        return 2;
    }
    return ctl_done("port", swc_port_line(c, (int)p, strcmp(argv[1], "up") == 0));
}

static int ctl_signalling(swc_client *c, int argc, char **argv) {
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
static const char *ctl_sscop_name(uint8_t st) {
    static const char *const names[] = {"idle",       "out-conn",  "in-conn",  "out-disc", "out-resync",
                                        "in-resync",  "out-rec",   "rec-resp", "in-rec",   "ready"};
    return st < sizeof names / sizeof names[0] ? names[st] : "-";
}

static int ctl_ports(swc_client *c, int argc, char **) {
    if (argc != 0) {
        ctl_usage();
        return 2;
    }
    std::vector<swc_port_info> ports;
    if (int rc = ctl_done("ports", swc_port_list(c, &ports)))
        return rc;
    printf("%-4s %-5s %-20s %-16s %10s %10s %10s %10s %10s %10s %10s\n", "port", "state", "adapter", "sscop",
           "rx", "tx", "unrouted", "dropped", "signalling", "sig-in", "sig-out");
    for (const swc_port_info &p : ports) {
        const char *st = p.up ? "up" : !p.admin_up ? "down" : "idle"; /* idle: no adapter */
        char name[sizeof p.name + 1] = {};
        memcpy(name, p.name, sizeof p.name);
        char sscop[24];
        snprintf(sscop, sizeof sscop, "%s %s", ctl_sscop_name(p.sscop_state),
                 p.sig_variant == SWC_SIG_UNI30 ? "uni30" : "uni31");
        printf("%-4d %-5s %-20s %-16s %10llu %10llu %10llu %10llu %10llu %10llu %10llu\n", p.port, st, name, sscop,
               (unsigned long long)p.rx_frames, (unsigned long long)p.tx_frames,
               (unsigned long long)p.rx_unrouted,
               (unsigned long long)(p.drop_down + p.drop_fault + p.drop_queue), (unsigned long long)p.rx_sig,
               (unsigned long long)p.sig_rx_msgs, (unsigned long long)p.sig_tx_msgs);
    }
    return 0;
}

int main(int argc, char **argv) {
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
    struct { const char *name; int (*fn)(swc_client *, int, char **); } cmds[] = {
        {"pvc", ctl_pvc}, {"port", ctl_port}, {"ports", ctl_ports}, {"signalling", ctl_signalling}};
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
