/*
 * The dump tools' common frame: options, pass loop, kernel reads with the
 * numbered messages, pointer-to-index conversion and the trace toggle.
 * Single-threaded tools; nothing is kept between calls.
 */
#include "kdump.h"

#include <getopt.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Provides the common steps of a dump tool: kd_parse checks the command line, kd_run repeats the
// tool's pass, and the helpers a pass calls read kernel tables and turn pointers into indexes.
// Failures print their message here and come back as a non-zero result, which the tools pass on as
// their exit status or use to stop. kd_parse has to run first, since it sets the progname that the
// usage text prints.
static int usage(const char *u)
{
    fprintf(stderr, "\nUsage: %s %s\n\n", progname, u);
    return -1;
}

int kd_parse(int argc, char **argv, const char *optstr, const char *u, int unit_min, int unit_max, int bad_adapter_exit,
             kd_opts *o)
{
    *o = kd_opts{};
    o->interval = 2;
    o->count = 1;
    // A tool whose lowest unit is negative starts there, so -1 can stand for "no unit given";
    // otherwise the default is 0.
    o->unit = unit_min < 0 ? unit_min : 0;
    progname = argv[0];
    optind = 0; /* a full reset of getopt, also when a test parses several vectors */
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, optstr)) != -1) {
        switch (c) {
        case 'a':
            o->adapter = atoi(optarg);
            break;
        case 'u':
            o->unit = atoi(optarg);
            break;
        case 'i':
            o->interval = static_cast<unsigned>(strtoul(optarg, nullptr, 10));
            // An interval without a count means repeat: 1 becomes 0xFFFFFFFF passes. After "-c 3"
            // the count is 3 and stays.
            if (o->count == 1)
                o->count = 0xFFFFFFFFu;
            break;
        case 'c':
            o->count = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
            break;
        case 'd':
            o->dflag = 1;
            o->dchar = optarg[0];
            break;
        default:
            // Catches getopt's error results and keeps c inside the 128 entries of sel.
            if (c == '?' || c == ':' || c < 0 || c >= 128)
                return usage(u);
            o->sel[c]++;
            o->any = 1;
        }
    }
    if (optind < argc)
        return usage(u);
    if (o->adapter < 0 || o->adapter > 7) {
        app_err(7, o->adapter, nullptr);
        return bad_adapter_exit;
    }
    if (o->unit < unit_min || o->unit > unit_max) {
        app_err(8, o->unit, nullptr);
        return -1;
    }
    return 0;
}

int kd_softc(int adapter, lanmux_softc_t *sc, unsigned long *kaddr)
{
    if (dai_softc(adapter, sc, kaddr) != 0) {
        app_err(4, adapter, nullptr);
        return -1;
    }
    if (!sc->configured) {
        app_err(11, adapter, nullptr);
        return -1;
    }
    return 0;
}

int kd_read(uint32_t kaddr, void *buf, size_t len, const char *name, int n)
{
    if (kaddr == 0 || dai_kvmrd(kaddr, buf, static_cast<int>(len)) != 0) {
        app_err(17, n, name);
        return -1;
    }
    return 0;
}

long kd_index(uint32_t ptr, uint32_t base, size_t entsz, long count)
{
    // Must precede the subtraction, which would wrap to a huge value for a pointer below base.
    if (ptr == 0 || ptr < base || entsz == 0)
        return -1;
    // Division rounds down, so a pointer inside an entry names that entry: 26 * 1030 + 3 over 26
    // gives 1030.
    uint64_t i = (static_cast<uint64_t>(ptr) - base) / entsz;
    return i < static_cast<uint64_t>(count) ? static_cast<long>(i) : -1;
}

uint32_t kd_toggle(uint32_t word, char c, const kd_bit *bits, int nbits)
{
    for (int i = 0; i < nbits; i++)
        if (bits[i].c == c)
            word ^= bits[i].bit & 0xFFFFu;
    if (word) {
        printf("Display of following control frames is enabled:\n  ");
        for (int i = 0; i < nbits; i++)
            if (word & bits[i].bit)
                printf("%s", bits[i].name);
        printf("\n");
    } else {
        printf("Display of all control frames is disabled\n");
    }
    return word;
}

int kd_write(unsigned long kaddr, const void *word, int len, int adapter)
{
    if (dai_kvmwr(kaddr, word, len) != 0) {
        app_err(6, adapter, "CTRL_DEBUG");
        return -1;
    }
    return 0;
}

int kd_run(const kd_opts *o, int (*pass)(void *ctx), void *ctx)
{
    // A count of 0 makes no pass and prints just the final newline.
    for (uint32_t left = o->count; left != 0; left--) {
        int r = pass(ctx);
        if (r != 0)
            return r;
        fflush(stdout);
        if (left > 1) {
            // With no events requested, poll serves as the delay, though it returns early if
            // stdout reports an error or hang-up.
            struct pollfd p = {STDOUT_FILENO, 0, 0};
            poll(&p, 1, static_cast<int>(o->interval * 1000));
        }
    }
    printf("\n");
    return 0;
}

uint32_t kd_vcc_count(const lanmux_softc_t *sc)
{
    // Keeps the copy within tables of ATM_VCC_ENTRIES, whatever the kernel holds.
    return sc->max_vci < ATM_VCC_ENTRIES ? sc->max_vci : ATM_VCC_ENTRIES;
}
