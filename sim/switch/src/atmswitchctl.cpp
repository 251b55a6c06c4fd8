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
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "atmswitch_client.h"
#include "sysroot.h"

// Runs one switch command per invocation and reports the outcome on the terminal and in the exit
// status. main takes an optional control path, finds the command in a table, connects, and passes
// the words behind the command's name to its handler. The handlers check those words and call the
// client library, mostly leaving the result to ctl_done. Exit status 2 stands for a command line
// or request that could not be used, 1 for a failed connection, a refusal or a missing or bad
// answer, and 0 for success. SNMP requests are encoded and decoded here, while other ilmi and
// srvcreg statements go to the switch as text.
static void ctl_usage(void)
{
    fprintf(stderr, "usage: atmswitchctl [--control PATH] pvc add PORT VCI PORT VCI [raw|lane|llc]\n"
                    "       atmswitchctl [--control PATH] pvc del PORT VCI\n"
                    "       atmswitchctl [--control PATH] port PORT down|up\n"
                    "       atmswitchctl [--control PATH] ports\n"
                    "       atmswitchctl [--control PATH] signalling PORT [uni30|uni31] [cc=T] [poll=T]\n"
                    "                    [noresponse=T] [keepalive=T] [idle=T]   (T in tenths of a second)\n"
                    "       atmswitchctl [--control PATH] calls\n"
                    "       atmswitchctl [--control PATH] setup PORT route|refuse CAUSE|silent|proceed [COUNT]\n"
                    "       atmswitchctl [--control PATH] restart PORT\n"
                    "       atmswitchctl [--control PATH] address PORT add|del ADDRESS\n"
                    "       atmswitchctl [--control PATH] ilmi\n"
                    "       atmswitchctl [--control PATH] ilmi PORT get|getnext OID...\n"
                    "       atmswitchctl [--control PATH] ilmi PORT set OID TYPE VALUE...   (TYPE: i u s x o a t)\n"
                    "       atmswitchctl [--control PATH] ilmi PORT off|on|coldstart|forget|noprefix|prefix\n"
                    "       atmswitchctl [--control PATH] ilmi PORT portindex N | sysid HEX | netprefix HEX\n"
                    "                    | refuse STATUS [ADDRESS] | atmlayer COLUMN VALUE|none\n"
                    "       atmswitchctl [--control PATH] srvcreg PORT|all lecs|OID INDEX ADDRESS [PARM1]\n"
                    "       atmswitchctl [--control PATH] srvcreg PORT|all del [lecs|OID [INDEX]]\n");
}

// Accepts a decimal number from lo to hi with nothing behind it, so "", "12x" and values that
// overflow a long are refused. *out is written on success only.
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

// Turns a client result into an exit status. A negative rc means that no usable reply came, while
// a positive one is an errno value that strerror can name.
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
    // VCIs start at 1 here, as 0 is the protocol's wildcard for taps. Ports run from 0 to 255.
    if (argc == 3 && strcmp(argv[0], "del") == 0 && ctl_num(argv[1], 0, SWC_MAX_PORTS - 1, &pa) &&
        ctl_num(argv[2], 1, 65535, &va))
        return ctl_done("pvc del", swc_pvc_del(c, (int)pa, (uint16_t)va));
    if ((argc == 5 || argc == 6) && strcmp(argv[0], "add") == 0 && ctl_num(argv[1], 0, SWC_MAX_PORTS - 1, &pa) &&
        ctl_num(argv[2], 1, 65535, &va) && ctl_num(argv[3], 0, SWC_MAX_PORTS - 1, &pb) &&
        ctl_num(argv[4], 1, 65535, &vb)) {
        // Without a sixth word the circuit is marked raw, the same as with an explicit "raw". The
        // type serves the capture.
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
    // Starts from zero so that timers not named on the command line are sent as 0, which leaves
    // them as they are.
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
    // The order must follow swc_sscop_state, because the state is the index: 9 gives "ready".
    // Values beyond the table, such as SWC_SSCOP_NONE (0xff), print as "-".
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
        // A line that was taken down shows "down" whether or not an adapter is connected, so
        // "idle" is left for ports whose line is allowed up.
        const char *st = p.up ? "up" : !p.admin_up ? "down" : "idle"; /* idle: no adapter */
        // One byte longer than the field and zeroed, so a name that fills all 32 bytes without a
        // NUL still prints correctly.
        char name[sizeof p.name + 1] = {};
        memcpy(name, p.name, sizeof p.name);
        char sscop[24];
        snprintf(sscop, sizeof sscop, "%s %s", ctl_sscop_name(p.sscop_state),
                 p.sig_variant == SWC_SIG_UNI30 ? "uni30" : "uni31");
        // The dropped column adds up the three causes that the switch counts separately: port
        // down, fault injection and full queue.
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
        // The dash stays for point-to-point calls, where a party count has no meaning.
        char parties[12] = "-";
        if (i.p2mp)
            snprintf(parties, sizeof parties, "%u", i.parties);
        // A negative port_b marks a branch without a called port, so its port, VCI and state are
        // printed as dashes.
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
            // k walks over the optional words, and all of them must be used up. For "3 refuse 17
            // 5" the cause takes k to 3 and the count to 4, which equals argc. For "3 silent" k
            // stays at 2 and count stays 0, meaning every SETUP. Each break leads to the usage
            // text.
            int k = 2;
            // A cause is required for refuse and read for no other mode, so the first number after
            // "silent" is a count.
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
    // All 20 bytes are needed, that is 40 hex digits, with dots allowed between bytes.
    if (!swc_parse_addr(argv[2], a, sizeof a)) {
        fprintf(stderr, "atmswitchctl: address: expected 20 bytes in hex\n");
        return 2;
    }
    return ctl_done("address", swc_uni_addr_set(c, (int)p, a, strcmp(argv[1], "add") == 0));
}

// The separator goes between bytes, not before the first, and an empty one gives a plain run of
// digits.
static void ctl_hex(const uint8_t *b, size_t n, const char *sep)
{
    for (size_t i = 0; i < n; i++)
        printf("%s%02x", i ? sep : "", b[i]);
}

static int ctl_ilmi_list(swc_client *c)
{
    std::vector<swc_ilmi_info> v;
    if (int rc = swc_ilmi_list(c, &v))
        return ctl_done("ilmi", rc);
    // Same order as the in and out counters of swc_ilmi_info, since one index serves both.
    static const char *const types[SWC_ILMI_PDU_TYPES] = {"get", "getnext", "response", "set", "trap", "other"};
    for (const swc_ilmi_info &i : v) {
        uint64_t any = i.bad;
        for (int k = 0; k < SWC_ILMI_PDU_TYPES; k++)
            any += i.in[k] + i.out[k];
        // Ports with no ILMI traffic, no bad PDUs and no registered address are left out. A port
        // that is switched off but has old counts is still listed.
        if (!any && !i.naddrs)
            continue;
        printf("port %u: prefix ", i.port);
        ctl_hex(i.prefix, 13, "");
        printf(" %s%s%s\n", i.taken ? "taken" : "not taken", i.off ? ", ILMI off" : "",
               i.noprefix ? ", no prefix" : "");
        for (int k = 0; k < i.naddrs; k++) {
            printf("  registered ");
            ctl_hex(i.addrs[k], SWC_ADDR_LEN, "");
            printf("\n");
        }
        printf("  in:");
        for (int k = 0; k < SWC_ILMI_PDU_TYPES; k++)
            printf(" %s %llu", types[k], (unsigned long long)i.in[k]);
        printf("\n  out:");
        for (int k = 0; k < SWC_ILMI_PDU_TYPES; k++)
            printf(" %s %llu", types[k], (unsigned long long)i.out[k]);
        printf("\n  malformed %llu\n", (unsigned long long)i.bad);
    }
    return 0;
}

// Reads a numeric identifier with or without a leading dot: ".1.3.6.1" gives four numbers. Names
// and empty parts such as "1..3" fail, because strtoul then finds no digit.
static bool ctl_oid(const char *s, oid *o, size_t *n)
{
    size_t k = 0;
    if (*s == '.')
        s++;
    while (*s && k < MAX_OID_LEN) {
        char *e;
        errno = 0;
        unsigned long v = strtoul(s, &e, 10);
        if (e == s || errno || v > 0xffffffffUL || (*e && *e != '.'))
            return false;
        o[k++] = v;
        s = *e ? e + 1 : e;
    }
    *n = k;
    // At least two numbers are required, since the SNMP encoding packs the first two together.
    // Text left over means more than MAX_OID_LEN numbers.
    return k >= 2 && !*s;
}

/* One v1 request with the community "ILMI" to the port's host. */
static int ctl_ilmi_ask(swc_client *c, int argc, char **argv)
{
    long port;
    if (argc < 3 || !ctl_num(argv[0], 0, SWC_MAX_PORTS - 1, &port)) {
        ctl_usage();
        return 2;
    }
    int cmd = strcmp(argv[1], "get") == 0       ? SNMP_MSG_GET
              : strcmp(argv[1], "getnext") == 0 ? SNMP_MSG_GETNEXT
              : strcmp(argv[1], "set") == 0     ? SNMP_MSG_SET
                                                : 0;
    // A set takes its words in threes, OID, TYPE and VALUE. "0 set OID i 5" has 5 words, and the 3
    // after the port and operation make one variable.
    if (!cmd || (cmd == SNMP_MSG_SET && (argc - 2) % 3 != 0)) {
        ctl_usage();
        return 2;
    }
    netsnmp_pdu *pdu = snmp_pdu_create(cmd);
    pdu->version = SNMP_VERSION_1;
    // The low 24 bits of the process ID plus one give a request ID from 1 to 16777216, never 0.
    pdu->reqid = (long)(getpid() & 0xffffff) + 1;
    for (int k = 2; k < argc; k += cmd == SNMP_MSG_SET ? 3 : 1) {
        oid o[MAX_OID_LEN];
        size_t n;
        if (!ctl_oid(argv[k], o, &n)) {
            fprintf(stderr, "atmswitchctl: ilmi: not a numeric object identifier: %s\n", argv[k]);
            snmp_free_pdu(pdu);
            return 2;
        }
        if (cmd != SNMP_MSG_SET)
            snmp_add_null_var(pdu, o, n);
        else if (strlen(argv[k + 1]) != 1 || snmp_add_var(pdu, o, n, argv[k + 1][0], argv[k + 2]) != 0) {
            fprintf(stderr, "atmswitchctl: ilmi: bad value %s %s\n", argv[k + 1], argv[k + 2]);
            snmp_free_pdu(pdu);
            return 2;
        }
    }
    // The session is blank apart from its version because it serves for encoding alone. The
    // message travels through the switch's control socket, not through a Net-SNMP transport.
    netsnmp_session s;
    memset(&s, 0, sizeof s);
    s.version = SNMP_VERSION_1;
    // The community must come from the heap, as snmp_free_pdu releases it along with the PDU.
    pdu->community = (u_char *)strdup("ILMI");
    pdu->community_len = 4;
    size_t len = 4096, off = 0;
    // Allocated with malloc and passed by address, because snmp_build may enlarge and move it. For
    // the same reason buf, not an earlier copy of the pointer, is freed.
    u_char *buf = (u_char *)malloc(len);
    int brc = buf ? snmp_build(&buf, &len, &off, &s, pdu) : -1;
    snmp_free_pdu(pdu);
    if (brc != 0) {
        free(buf);
        fprintf(stderr, "atmswitchctl: ilmi: cannot encode the request\n");
        return 2;
    }
    // In reverse mode the library builds the message from the end of the buffer towards the front.
    // With len 4096 and off 40 it starts at buf + 4056 and is 40 bytes long. In forward mode it
    // starts at buf and len is its length.
    bool rev = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE);
    std::vector<uint8_t> answer;
    int rc = swc_ilmi_request(c, (int)port, rev ? buf + len - off : buf, rev ? off : len, &answer);
    free(buf);
    if (rc != 0)
        return ctl_done("ilmi", rc);
    u_char comm[65];
    size_t cl = 64, left = answer.size();
    long version;
    // Strips the version and community. d then points at the PDU and left counts the bytes
    // remaining for snmp_pdu_parse, while a null d means the wrapper did not parse.
    u_char *d = snmp_comstr_parse(answer.data(), &left, comm, &cl, &version);
    netsnmp_pdu *r = d ? snmp_pdu_create(0) : nullptr;
    if (!r || snmp_pdu_parse(r, d, &left) != 0) {
        if (r)
            snmp_free_pdu(r);
        fprintf(stderr, "atmswitchctl: ilmi: the answer does not decode\n");
        return 1;
    }
    printf("error status %ld index %ld\n", r->errstat, r->errindex);
    for (netsnmp_variable_list *v = r->variables; v; v = v->next_variable) {
        char t[2048];
        snprint_variable(t, sizeof t, v->name, v->name_length, v);
        printf("%s\n", t);
    }
    // An error status from the host still prints the variables, but the command exits with 1 so
    // that scripts can notice it.
    int st = r->errstat ? 1 : 0;
    snmp_free_pdu(r);
    return st;
}

/* An ilmi or srvcreg statement, carried out by the switch as its configuration would. */
static int ctl_statement(swc_client *c, const char *what, int argc, char **argv)
{
    std::string line = what;
    // The words are rejoined with single spaces, and the switch splits them there again. An
    // argument that contains a space therefore arrives as several words.
    for (int k = 0; k < argc; k++)
        line += std::string(" ") + argv[k];
    if (line.size() > SWC_ILMI_CMD_MAX) {
        fprintf(stderr, "atmswitchctl: %s: command too long\n", what);
        return 2;
    }
    std::string why;
    int rc = swc_ilmi_command(c, line, &why);
    // EINVAL with a reason is treated as a mistake in the statement and brings up the usage text.
    // Other refusals with a reason exit with 1, and results without text go to ctl_done.
    if (rc == EINVAL && !why.empty()) {
        fprintf(stderr, "atmswitchctl: %s: %s\n", what, why.c_str());
        ctl_usage();
        return 2;
    }
    if (rc > 0 && !why.empty()) {
        fprintf(stderr, "atmswitchctl: %s: %s\n", what, why.c_str());
        return 1;
    }
    return ctl_done(what, rc);
}

static int ctl_ilmi(swc_client *c, int argc, char **argv)
{
    if (argc == 0)
        return ctl_ilmi_list(c);
    // get, getnext and set are encoded here and answered by the port's host, while other
    // operations are statements for the switch. A port alone falls through to ctl_ilmi_ask, which
    // prints the usage.
    if (argc >= 2 && strcmp(argv[1], "get") != 0 && strcmp(argv[1], "getnext") != 0 && strcmp(argv[1], "set") != 0)
        return ctl_statement(c, "ilmi", argc, argv);
    return ctl_ilmi_ask(c, argc, argv);
}

static int ctl_srvcreg(swc_client *c, int argc, char **argv) { return ctl_statement(c, "srvcreg", argc, argv); }

int main(int argc, char **argv)
{
    std::string path = "/var/run/atmswitch.ctl";
    int i = 1;
    // The option is recognised only in front of the command and only with a path behind it.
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
    } cmds[] = {{"pvc", ctl_pvc},     {"port", ctl_port},      {"ports", ctl_ports},     {"signalling", ctl_signalling},
                {"calls", ctl_calls}, {"setup", ctl_setup},    {"restart", ctl_restart}, {"address", ctl_address},
                {"ilmi", ctl_ilmi},   {"srvcreg", ctl_srvcreg}};
    for (auto &cmd : cmds) {
        // The connection is made after the name has matched, so an unknown command gets the usage
        // text even when no switch is running.
        if (strcmp(argv[i], cmd.name) != 0)
            continue;
        swc_client c;
        std::string p = atm_path(path);
        if (swc_connect(&c, p) != 0) {
            fprintf(stderr, "atmswitchctl: %s: %s\n", p.c_str(), strerror(errno));
            return 1;
        }
        // The handler sees just the words after the command name: for "--control PATH ports", i is
        // 3 and argc 4, which leaves none.
        int rc = cmd.fn(&c, argc - i - 1, argv + i + 1);
        swc_close(&c);
        return rc;
    }
    ctl_usage();
    return 2;
}
