/*
 * peer_host: the start-up shared by the test-peer kernel hosts: their common
 * options, the host with lanmux and the simulated adapters configured and
 * linked below the module, and the serving loop until SIGTERM.
 * Start-up runs on the main thread before the host scheduler starts.
 */
#pragma once

#include <string>

#include "atmsim.h"
#include "kddi.h"
#include "sigapi_msg.h"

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

/* The test peers' call-API messages: a zeroed message with its header (the
 * adapter's SAP id), sent as `owner` through the bridge; and an indication
 * copied out of its block, which is freed. */
ApiMsg peer_api_hdr(uint32_t cmd, int adapter, uint32_t suId, uint32_t spId);
void peer_api_send(int adapter, const ApiMsg &m, size_t len, int owner);
ApiMsg peer_api_take(mblk_t *mp);
