/*
 * The frame the kernel-state dump tools share: the common options (-a -u -i
 * -c -d and display letters), the pass loop, reading the adapter record and
 * its tables from kernel memory with the numbered messages, turning kernel
 * pointers into table indexes, and the control-frame trace toggle.
 * Single-threaded; no state beyond what the caller passes.
 */
#ifndef KDUMP_H
#define KDUMP_H

#include <stddef.h>
#include <stdint.h>

#include "dai_api.h"
#include "lanmux_rec.h"

struct kd_opts {
    int adapter;       /* -a, 0-7 */
    int unit;          /* -u */
    unsigned interval; /* -i, seconds */
    uint32_t count;    /* -c, passes (down-counter) */
    int dflag;         /* -d given */
    char dchar;        /* its first character */
    int sel[128];      /* per display letter: how often it was given */
    int any;           /* any display letter given */
};

/* one trace bit: option character, bit, the name printed */
struct kd_bit {
    char c;
    uint32_t bit;
    const char *name;
};

/* Parses the options. optstr is the tool's getopt string; display letters are
 * those in optstr without an argument. Returns 0, or the exit status after a
 * message: -1 for the usage or a bad unit, bad_adapter_exit for a bad adapter. */
int kd_parse(int argc, char **argv, const char *optstr, const char *usage, int unit_min, int unit_max,
             int bad_adapter_exit, kd_opts *o);

/* The adapter's record (sc must hold LANMUX_SOFTC_SIZE bytes) and its kernel
 * address; 0, or -1 after message 4 (unreadable) or 11 (not configured). */
int kd_softc(int adapter, lanmux_softc_t *sc, unsigned long *kaddr);

/* A table copied whole from kernel memory; 0, or -1 after message 17 with name and n. */
int kd_read(uint32_t kaddr, void *buf, size_t len, const char *name, int n);

/* Index of the entry a kernel pointer names in a table of count entries of
 * entsz bytes at base; -1 for a null pointer or one outside the table. */
long kd_index(uint32_t ptr, uint32_t base, size_t entsz, long count);

/* Inverts the bit of character c (none when c is not listed; only the low 16
 * bits take part), prints the resulting trace state and returns the word. */
uint32_t kd_toggle(uint32_t word, char c, const kd_bit *bits, int nbits);

/* Writes a trace word (len bytes) back; 0, or -1 after message 6. */
int kd_write(unsigned long kaddr, const void *word, int len, int adapter);

/* The pass loop: pass() count times with the interval between passes, then
 * "\n". Returns 0, or the first non-zero result of pass(). */
int kd_run(const kd_opts *o, int (*pass)(void *ctx), void *ctx);

/* Number of VCC entries the tools copy: the adapter's highest VCI, bounded by the table. */
uint32_t kd_vcc_count(const lanmux_softc_t *sc);

#endif
