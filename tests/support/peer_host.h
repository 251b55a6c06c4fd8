/*
 * peer_host: the start-up shared by the test-peer kernel hosts: their common
 * options, the host with lanmux and the simulated adapters configured and
 * linked below the module, and the serving loop until SIGTERM.
 * Start-up runs on the main thread before the host scheduler starts.
 */
#pragma once

#include <string>

#include "atmsim.h"

struct peer_host {
    const char *prog; /* name for messages */
    atmsim_options sim;
    int count;          /* adapters */
    const char *root;   /* -r */
    std::string swpath; /* -s, made absolute */
};

/* A peer's own option: returns 0, or nonzero after printing why it is bad. */
typedef int (*peer_opt_fn)(int opt, const char *arg, void *ctx);

/*
 * Parses -r -n -m -s -p -N plus the peer's `extra` options (getopt form, each
 * handed to `fn`). Every adapter gets `max_vci`. Returns 0, or 2 after a
 * message (`usage` on an unknown option or a stray argument).
 */
int peer_parse(peer_host *h, const char *prog, uint32_t max_vci, int argc, char **argv, const char *extra,
               peer_opt_fn fn, void *ctx, const char *usage);

/* Host, lanmux, adapters configured and linked. Returns 0, or 1 after a message. */
int peer_start(peer_host *h);

/* Serves until SIGTERM/SIGINT after printing "<prog>: ready"; the exit code. */
int peer_run(const peer_host *h);
