/*
 * The switch's signalling channel (VCI 5) as a signalling layer sees it: per
 * port an SSCF-UNI/SSCOP link in the network role that comes up when the
 * adapter's side establishes it. Event-loop thread only.
 */
#ifndef SW_SIG_H
#define SW_SIG_H

#include <stddef.h>
#include <stdint.h>

/*
 * A signalling layer on top of a port's link. Until one is attached, the
 * switch counts and logs the messages that arrive. The callbacks may call
 * sw_sig_send; what they send goes out once the link's own call returns.
 */
struct sw_sig_user {
    const char *name;
    /* The link was established (1) or released, or the port went down (0). */
    void (*link)(int port, int up, void *cookie);
    /* A signalling message received on the port. */
    void (*data)(int port, const uint8_t *msg, size_t len, void *cookie);
};

/* Puts u on top of one port or, with SW_ALL_PORTS, every port; null detaches. */
int sw_sig_attach(int port, const sw_sig_user *u, void *cookie);
/* 0; EINVAL for a bad port or a message too long; ENOTCONN when the link is not up. */
int sw_sig_send(int port, const uint8_t *msg, size_t len);
/* 1 while the port's link is established. */
int sw_sig_up(int port);
/* The port's SSCOP variant (swc_sig_variant), which is also its UNI version. */
uint8_t sw_sig_variant(int port);

#endif
