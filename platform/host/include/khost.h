/*
 * The kernel host's own interface: start-up, the scheduler and clock, device
 * sockets, and in-host stream heads (kstr_*) that tests and start-up steps use
 * to open devices and send ioctls without a socket. 32-bit, like the module.
 * All of it runs on the host's one scheduler thread.
 */
#ifndef KHOST_H
#define KHOST_H

#include "kddi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct host_config {
    const char *root;  /* system root; NULL: $ATM_ROOT or "/" */
    int virtual_clock; /* 1: lbolt moves only by host_clock_advance() */
    int serve_sockets; /* 1: device nodes become sockets under root/dev */
    int foreground;    /* 1: cmn_err lines are also written to stderr */
};

/* Initialises the kernel services (log, clock, kmem, scheduler). Drivers call
 * mod_install() from their _init after this. 0 or an errno. */
int host_init(const struct host_config *cfg);
/* Stops serving, closes every stream, and resets the kernel services so that a
 * test can start a fresh host in the same process. */
void host_shutdown(void);

/* Runs enabled service procedures and due timeouts until none is left. */
void host_run_pending(void);
/* Serves sockets, service procedures and timers until host_stop() or a signal. */
int host_run(void);
void host_stop(void);
/* Calls fn(arg) from the host's loop every period_ms (real time). */
void host_every(int period_ms, void (*fn)(void *), void *arg);

/* A source of descriptors for the host's poll loop: fill() writes the
 * descriptors to watch for input (at most max) and returns their count; ready(arg)
 * runs from the loop when any of them has input or an error. */
void host_watch(int (*fill)(int *fds, int max), void (*ready)(void *), void *arg);
/* The same for descriptors that wait to take output: ready(arg) runs once any
 * of them can be written. */
void host_watch_out(int (*fill)(int *fds, int max), void (*ready)(void *), void *arg);

/* 1 while a client of a device socket is behind with the messages of its
 * stream head: input that would go up to it waits, as a flow-controlled line
 * holds its sender (drivers stop reading their lines meanwhile). */
int host_output_behind(void);

/* Virtual clock: moves lbolt by ticks, running each due timeout in order. */
void host_clock_advance(clock_t_k ticks);

/* The log file path ($ATM_ROOT/var/adm/messages). */
const char *host_log_path(void);
/* Opens that log now (else it opens at the first line): 0 or an errno. */
int host_log_open(void);

/* ---- in-host stream heads ------------------------------------------------ */
typedef struct kstr kstr_t;

/* Opens the device node name (as given to ddi_create_minor_node). NULL + *err. */
kstr_t *kstr_open(const char *name, cred_t *cr, int *err);
void kstr_close(kstr_t *s);
/* I_STR: sends M_IOCTL cmd with len bytes of data and runs the scheduler until
 * the answer. Returns the ioctl's rval (ioc_rval) on M_IOCACK with the answer
 * copied back up to maxlen bytes (*outlen set), or -1 with *err = ioc_error on
 * M_IOCNAK, or -1 with *err = ETIME when no answer comes after the scheduler is
 * idle (held ioctls stay pending: kstr_ioctl_poll() picks them up later). */
int kstr_ioctl(kstr_t *s, int cmd, void *data, int len, int maxlen, int *outlen, int *err);
/* The answer of the last ioctl that kstr_ioctl left pending (ETIME): as
 * kstr_ioctl once it came; -1 with *err = EINPROGRESS while it is still held,
 * ENOENT when none is pending. */
int kstr_ioctl_poll(kstr_t *s, void *data, int maxlen, int *outlen, int *err);
/* I_PLINK of lower below upper; returns the mux id or -1 with *err. */
int kstr_plink(kstr_t *upper, kstr_t *lower, int *err);
/* Sends a message down the stream: band 0 M_PROTO (ctl, data) or M_DATA (no ctl);
 * hipri: M_PCPROTO. 0 or an errno. */
int kstr_putmsg(kstr_t *s, const void *ctl, int ctllen, const void *data, int datalen, int hipri);
/* Takes the next message that reached the stream head: 0 with the parts
 * copied (lens set, -1 for an absent part), EAGAIN when none. *type gets the
 * first block's type. */
int kstr_getmsg(kstr_t *s, void *ctl, int ctlmax, int *ctllen, void *data, int datamax, int *datalen, int *type);
/* The stream's upper write queue (below the head), for white-box tests. */
queue_t *kstr_wq(kstr_t *s);

#ifdef __cplusplus
}
#endif
#endif
