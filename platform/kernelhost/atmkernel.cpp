/*
 * atmkernel: the kernel host program. Loads the lanmux module and the
 * simulated adapter driver, configures each adapter and links its driver
 * below the module, then serves the devices until SIGTERM.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atmsim.h"
#include "khost.h"
#include "lanmux.h"
#include "sysroot.h"

// Brings up a simulated kernel in one process and serves it until a signal ends it. The options
// fill one argument record, which then drives the start: host, module, adapter driver, then each
// adapter that is not skipped, in that order because later steps use what earlier ones set up. In
// the background case a child does this work while the parent waits on a pipe and turns the
// outcome into its exit status. A signal handler and a polled job share one flag for moving the
// clock.
struct atmkernel_args {
    uint32_t chip_type[ATMSIM_MAX_ADAPTERS]; /* 0-2, reported by GET_BRD_INFO */
    const char *root;
    int count;
    atmsim_options sim;
    int foreground;
    int virtual_clock;
    unsigned skip; /* adapters left unconfigured and unlinked (bit n) */
    const char *switch_sock;
};

static void usage(void)
{
    fprintf(stderr,
            "usage: atmkernel [-f] [-V] [-r root] [-n count] [-m mac[,mac...]] [-l type[,type...]]\n"
            "                 [-x vci[,vci...]] [-c chip[,chip...]] [-s switch-socket] [-p port[,port...]] [-N name] [-u n[,n...]] [-M]\n");
}

static int parse_mac(const char *s, uint8_t *mac)
{
    unsigned v[6];
    char end;
    // The trailing %c catches leftover text: a full address converts six items, while
    // 02:41:54:4d:00:00z converts seven and is refused.
    if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return -1;
    for (int i = 0; i < 6; i++) {
        // %x reads numbers larger than a byte, so without this test 1ff would be stored as ff.
        if (v[i] > 255)
            return -1;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return 0;
}

static int parse_num(const char *s, long lo, long hi, long *out)
{
    char *e;
    // strtol reports overflow through errno but does not clear it, so an old value must not reach
    // the test below. That test also refuses an empty string (e == s) and trailing text such as
    // 12x.
    errno = 0;
    long v = strtol(s, &e, 10);
    if (errno || e == s || *e || v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}

/* Splits a comma list; each item fills one adapter, the last one the rest. */
template <typename F> static int per_adapter(const char *list, F set)
{
    // strtok_r writes into its input; the copy keeps the option text whole for the caller's error
    // message.
    char buf[256];
    snprintf(buf, sizeof(buf), "%s", list);
    int i = 0;
    char *save = nullptr;
    const char *last = nullptr;
    // strtok_r takes a run of commas as one separator, so 4,,7 fills adapters 0 and 1.
    for (char *t = strtok_r(buf, ",", &save); t; t = strtok_r(nullptr, ",", &save)) {
        if (i >= ATMSIM_MAX_ADAPTERS || set(i, t) != 0)
            return -1;
        last = t;
        i++;
    }
    if (!last)
        return -1;
    // With -l 4,7 adapter 0 gets 4 and the others get 7. Slots beyond the adapter count are filled
    // too, so -n may come before or after the list.
    for (; i < ATMSIM_MAX_ADAPTERS; i++)
        if (set(i, last) != 0)
            return -1;
    return 0;
}

static int parse_args(int argc, char **argv, atmkernel_args *a)
{
    memset(a, 0, sizeof(*a));
    a->count = 1;
    for (int i = 0; i < ATMSIM_MAX_ADAPTERS; i++) {
        // The index goes into the fifth byte to keep the default addresses distinct: adapter 3
        // gets 02:41:54:4d:03:00.
        const uint8_t mac[6] = {0x02, 0x41, 0x54, 0x4d, static_cast<uint8_t>(i), 0x00};
        memcpy(a->sim.mac[i], mac, 6);
        a->sim.line_type[i] = 4;
        a->sim.max_vci[i] = 1023;
        a->sim.port[i] = -1;
    }
    int c;
    long v;
    while ((c = getopt(argc, argv, "fVMr:n:m:l:x:c:s:p:N:u:")) != -1) {
        switch (c) {
        case 'f':
            a->foreground = 1;
            break;
        case 'V':
            a->virtual_clock = 1;
            break;
        case 'M': /* before the adapters are configured: they then get their MPOA clients */
            mpoa_test = 1;
            break;
        case 'r':
            a->root = optarg;
            break;
        case 'n':
            if (parse_num(optarg, 1, ATMSIM_MAX_ADAPTERS, &v) != 0) {
                fprintf(stderr, "atmkernel: adapter count must be 1-8: %s\n", optarg);
                return -1;
            }
            a->count = static_cast<int>(v);
            break;
        case 'm':
            if (per_adapter(optarg, [&](int i, const char *t) { return parse_mac(t, a->sim.mac[i]); }) != 0) {
                fprintf(stderr, "atmkernel: bad MAC address list: %s\n", optarg);
                return -1;
            }
            break;
        case 'l':
            if (per_adapter(optarg, [&](int i, const char *t) {
                    long n;
                    if (parse_num(t, 0, 255, &n) != 0)
                        return -1;
                    a->sim.line_type[i] = static_cast<uint32_t>(n);
                    return 0;
                }) != 0) {
                fprintf(stderr, "atmkernel: bad line type list: %s\n", optarg);
                return -1;
            }
            break;
        case 'x':
            if (per_adapter(optarg, [&](int i, const char *t) {
                    long n;
                    if (parse_num(t, 1, 65535, &n) != 0)
                        return -1;
                    a->sim.max_vci[i] = static_cast<uint32_t>(n);
                    return 0;
                }) != 0) {
                fprintf(stderr, "atmkernel: bad highest-VCI list: %s\n", optarg);
                return -1;
            }
            break;
        case 'c':
            if (per_adapter(optarg, [&](int i, const char *t) {
                    long n;
                    if (parse_num(t, 0, 2, &n) != 0)
                        return -1;
                    a->chip_type[i] = static_cast<uint32_t>(n);
                    return 0;
                }) != 0) {
                fprintf(stderr, "atmkernel: bad chip type list: %s\n", optarg);
                return -1;
            }
            break;
        case 's':
            a->switch_sock = optarg;
            break;
        case 'p':
            if (per_adapter(optarg, [&](int i, const char *t) {
                    long n;
                    if (parse_num(t, -1, 65535, &n) != 0)
                        return -1;
                    a->sim.port[i] = static_cast<int>(n);
                    return 0;
                }) != 0) {
                fprintf(stderr, "atmkernel: bad port list: %s\n", optarg);
                return -1;
            }
            break;
        case 'N':
            a->sim.host_name = optarg;
            break;
        case 'u': {
            char buf[64], *save = nullptr;
            snprintf(buf, sizeof(buf), "%s", optarg);
            for (char *t = strtok_r(buf, ",", &save); t; t = strtok_r(nullptr, ",", &save)) {
                long n;
                if (parse_num(t, 0, ATMSIM_MAX_ADAPTERS - 1, &n) != 0) {
                    fprintf(stderr, "atmkernel: bad adapter list: %s\n", optarg);
                    return -1;
                }
                // -u 0,2 makes skip 5. A skipped adapter still counts in sim.count;
                // install_adapters passes over it, and bits at or above the count have no effect
                // there.
                a->skip |= 1u << n;
            }
            break;
        }
        default:
            usage();
            return -1;
        }
    }
    if (optind != argc) {
        usage();
        return -1;
    }
    a->sim.count = a->count;
    return 0;
}

/* What each adapter's own installation does: configure it, then link its driver. */
static int install_adapters(const atmkernel_args *a)
{
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    cr.cr_gid = cr.cr_rgid = getgid();
    cr.cr_pid = getpid();
    int err = 0;
    // This one stream carries the configuration requests and takes the driver links, so it stays
    // open until the loop ends.
    kstr_t *lm = kstr_open("lanmux", &cr, &err);
    if (!lm) {
        fprintf(stderr, "atmkernel: cannot open lanmux: %s\n", strerror(err));
        return -1;
    }
    int rc = 0;
    for (int i = 0; i < a->count && rc == 0; i++) {
        if (a->skip & (1u << i))
            continue;
        atm_config_t cfg = {};
        cfg.adapter = static_cast<uint32_t>(i);
        memcpy(cfg.macaddr, a->sim.mac[i], 6);
        cfg.line_type = a->sim.line_type[i];
        cfg.max_vci = a->sim.max_vci[i];
        cfg.chip_word = a->chip_type[i] != 0 ? 1 : 0; /* type 0 has no chip word, type 2 the chip flag */
        cfg.chip_flag = a->chip_type[i] == 2 ? 1 : 0;
        cfg.buf_mem = 512 * 1024;
        int outlen = 0;
        // Configuration comes before the driver is opened, so a failure here leaves no driver
        // stream to close. Adapters already installed are not undone; main ends the program
        // instead.
        if (kstr_ioctl(lm, ATMIOC_CONFIG, &cfg, sizeof(cfg), 0, &outlen, &err) < 0) {
            fprintf(stderr, "atmkernel: configuration of adapter %d failed: %s\n", i, strerror(err));
            rc = -1;
            break;
        }
        char name[24];
        snprintf(name, sizeof(name), "atmsim%d", i);
        kstr_t *drv = kstr_open(name, &cr, &err);
        if (!drv) {
            fprintf(stderr, "atmkernel: cannot open %s: %s\n", name, strerror(err));
            rc = -1;
            break;
        }
        // A failed link sets rc without a break, so the driver stream is still closed below before
        // the loop condition ends the loop.
        if (kstr_plink(lm, drv, &err) < 0) {
            fprintf(stderr, "atmkernel: cannot link %s below lanmux: %s\n", name, strerror(err));
            rc = -1;
        }
        kstr_close(drv); /* the persistent link keeps the stream */
    }
    kstr_close(lm);
    return rc;
}

// Called after the fork, so in the background case the pid recorded is that of the serving child,
// not of the parent.
static int write_pid_file(void)
{
    std::string path = atm_path("/var/run/atmkernel.pid");
    if (atm_write_pidfile(path.c_str(), getpid()) != 0) {
        fprintf(stderr, "atmkernel: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

/* Removes the pid file only while it still names this host. */
static void remove_pid_file(void)
{
    std::string path = atm_path("/var/run/atmkernel.pid");
    FILE *f = atm_fopen_nofollow(path.c_str(), "r");
    if (!f)
        return;
    long pid = 0;
    // If another host has rewritten the file it holds a different pid and must stay. Content that
    // is not a number counts as not ours.
    bool ours = fscanf(f, "%ld", &pid) == 1 && pid == long(getpid());
    fclose(f);
    if (ours)
        unlink(path.c_str());
}

static void on_term(int) { host_stop(); }

/* Test control: SIGUSR1 moves the module's clock forward at once by the seconds
 * written in /var/run/atmkernel.clock, running the timeouts due on the way in
 * order; the file is removed when done. Daemons and the switch keep real time. */
static volatile sig_atomic_t clock_asked;
// Only sets the flag, because stdio is not async-signal-safe; clock_job does the real work later,
// outside the handler.
static void on_clock(int) { clock_asked = 1; }

static void clock_job(void *)
{
    if (!clock_asked)
        return;
    // Cleared before the file is read, so a signal arriving during the work is kept for the next
    // run. Several signals before one run count as one.
    clock_asked = 0;
    std::string path = atm_path("/var/run/atmkernel.clock");
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return;
    long secs = 0;
    // Accepts 1 to 604800 seconds, which is seven days. Other content leaves the clock alone, yet
    // the file is still removed.
    int ok = fscanf(f, "%ld", &secs) == 1 && secs > 0 && secs <= 7L * 24 * 3600;
    fclose(f);
    if (ok)
        host_clock_advance(static_cast<clock_t_k>(secs) * hz);
    // Comes after the advance, so a test can wait for the file to vanish. That shows the request
    // was handled, not that its number was accepted.
    unlink(path.c_str());
}

int main(int argc, char **argv)
{
    atmkernel_args a;
    // Status 2 marks bad arguments; later failures return 1.
    if (parse_args(argc, argv, &a) != 0)
        return 2;
    // Has to precede the root check and the path lookups below, which depend on the root.
    if (a.root)
        setenv("ATM_ROOT", a.root, 1);
    if (atm_root_trusted("atmkernel", ATM_TRUST_DEV) != 0)
        return 1;
    // Asked before the fork, so a second start fails early. Two hosts starting together can both
    // pass here; the EADDRINUSE result of host_init covers that case.
    if (pid_t other = atm_socket_listener(atm_path("/dev/kmem").c_str())) {
        fprintf(stderr, "atmkernel: %s is served by pid %d\n", *atm_root() ? atm_root() : "/", int(other));
        return 1;
    }

    /* detach before the host starts its clock and sockets; the parent waits for "ready" */
    int ready_pipe[2] = {-1, -1};
    if (!a.foreground) {
        if (pipe(ready_pipe) != 0) {
            perror("atmkernel: pipe");
            return 1;
        }
        pid_t pid = fork();
        if (pid < 0) {
            perror("atmkernel: fork");
            return 1;
        }
        if (pid > 0) {
            // The parent must drop its own write end. If the child exits early, no writer is left,
            // read returns 0 and the parent returns 1 instead of waiting forever.
            close(ready_pipe[1]);
            char c;
            ssize_t n = read(ready_pipe[0], &c, 1);
            if (n == 1 && c == 'R') {
                printf("atmkernel: ready\n");
                return 0;
            }
            return 1;
        }
        close(ready_pipe[0]);
        setsid();
    }

    // Declared outside the if because a.sim holds only a pointer to its characters: the string
    // must stay alive and unchanged while the driver may use it.
    std::string sw;
    if (a.switch_sock) {
        // The switch is a machine of its own: its socket is not under this host's root.
        sw = a.switch_sock;
        if (sw[0] != '/') {
            char cwd[4096];
            // Started in /tmp, -s sw.sock becomes /tmp/sw.sock. If getcwd fails, the relative path
            // is used as given.
            if (getcwd(cwd, sizeof cwd))
                sw = std::string(cwd) + "/" + sw;
        }
        a.sim.switch_path = sw.c_str();
    }

    struct host_config hc = {};
    hc.root = a.root;
    hc.virtual_clock = a.virtual_clock;
    hc.serve_sockets = 1;
    hc.foreground = a.foreground;
    int e = host_init(&hc);
    if (e == EADDRINUSE) {
        fprintf(stderr, "atmkernel: %s is served by another host\n", *atm_root() ? atm_root() : "/");
        return 1;
    }
    if (e != 0) {
        fprintf(stderr, "atmkernel: host_init failed: %s\n", strerror(e));
        return 1;
    }
    // A log that cannot be opened is reported but does not stop the start, unlike failures in the
    // steps that follow.
    if ((e = host_log_open()) != 0)
        fprintf(stderr, "atmkernel: cannot open the module log %s: %s\n", host_log_path(), strerror(e));
    if ((e = _init()) != 0) {
        fprintf(stderr, "atmkernel: lanmux _init failed: %s\n", strerror(e));
        return 1;
    }
    // Must come before install_adapters, which opens the driver's streams by name.
    if ((e = atmsim_init(&a.sim)) != 0) {
        fprintf(stderr, "atmkernel: adapter driver failed: %s\n", strerror(e));
        return 1;
    }
    if (install_adapters(&a) != 0)
        return 1;
    if (write_pid_file() != 0)
        return 1;

    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of killing the host.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sc = {};
    sc.sa_handler = on_clock;
    sigaction(SIGUSR1, &sc, nullptr);
    host_every(100, clock_job, nullptr);

    if (a.foreground) {
        printf("atmkernel: ready\n");
        // Stdout is fully buffered when it is a pipe or file, so without the flush a waiting
        // script might not see the line while the host runs.
        fflush(stdout);
    } else {
        // Sent last, so the parent reports ready only once the adapters are installed, the pid
        // file is written and the handlers are set.
        if (write(ready_pipe[1], "R", 1) != 1)
            return 1;
        close(ready_pipe[1]);
        // The child keeps the caller's stderr up to this point so that start errors are seen, and
        // lets go of it only now.
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            // If a standard descriptor was closed at the start, open can return 0, 1 or 2, and
            // that one must stay open.
            if (fd > 2)
                close(fd);
        }
    }
    int rc = host_run();
    host_shutdown();
    // Comes after the shutdown, so the file's absence is not seen while this host is still closing
    // down.
    remove_pid_file();
    return rc == 0 ? 0 : 1;
}
