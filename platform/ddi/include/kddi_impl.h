/*
 * The host's side of the kernel services: the run list of enabled queues, the
 * timer wheel, the driver and device-node registry, the memory registry and the
 * log. Only the kernel host includes this; drivers use kddi.h.
 * Everything here runs on the host's one scheduler thread.
 */
#ifndef KDDI_IMPL_H
#define KDDI_IMPL_H

#include "kddi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every stream record of the host begins with its four queues: head read,
 * head write, driver read, driver write. q_stream of each points at it. */
enum { KSQ_HEAD_R = 0, KSQ_HEAD_W = 1, KSQ_DRV_R = 2, KSQ_DRV_W = 3 };
struct kstream_queues {
    queue_t q[4];
};
/* Prepares the four queues of a stream record (read/write pairs, back pointer). */
void ddi_stream_queues_init(struct kstream_queues *s, struct qinit *hr, struct qinit *hw, struct qinit *dr,
                            struct qinit *dw);
/* Drops a queue from the run list (stream close). */
void ddi_queue_unschedule(queue_t *q);

/* Depth of driver code running on the scheduler thread: put and service
 * procedures, timeouts and host callbacks. A stream is torn down only while it
 * is 0, so no procedure returns into a freed queue. */
void ddi_proc_enter(void);
void ddi_proc_exit(void);
int ddi_procs_running(void);

/* Runs every enabled service procedure; returns how many ran. */
int ddi_run_queues(void);
int ddi_queues_pending(void);

/* Clock: virtual (lbolt moves only by ddi_clock_advance) or real (monotonic). */
void ddi_clock_init(int virtual_clock);
void ddi_clock_update(void);  /* real clock: brings lbolt up to date */
int ddi_run_timers(void);     /* runs every due timeout; returns how many */
long ddi_next_timer_ms(void); /* ms until the next timeout, -1 none (real clock) */
/* moves lbolt forward by ticks at once (either clock), running the timeouts due on the way in order */
void ddi_clock_advance(clock_t_k ticks, void (*between)(void));

/* A warning about what one source (a client connection, a line) sent: the
 * rate limit of repeated lines counts per source and kind. */
void ddi_warn_from(const void *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Writes the summaries of repeated lines whose second is over. */
void ddi_log_flush(void);

/* Root of the system and the log. */
void ddi_set_root(const char *root); /* NULL: $ATM_ROOT */
const char *ddi_root(void);
const char *ddi_log_path(void);
/* Opens the log now (it is else opened at the first line): 0 or an errno. */
int ddi_log_open(void);
void ddi_set_foreground(int on);
/* The uid, besides root, that drv_priv accepts (default: the host's own). */
void ddi_set_priv_uid(uid_t uid);

/* Kernel-memory registry: 1 when [addr, addr+len) lies inside one live kmem
 * block or one exported region. */
int ddi_mem_reachable(uintptr_t addr, size_t len);
/* Symbol lookup: 0 and the address and size, or -1. */
int ddi_ksym_lookup(const char *name, uintptr_t *addr, size_t *len);

/* kstat lookup by module, instance and name (NULL name: any). */
kstat_t *ddi_kstat_lookup(const char *module, int instance, const char *name);

/* Drivers and device nodes. */
struct ddi_node {
    char name[64];
    struct dev_info *dip;
    minor_t minor;
    int clone;
    void *host; /* the host's serving record */
};
struct dev_info {
    char name[32];
    int instance;
    major_t major;
    struct dev_ops *ops;
    struct modlinkage *ml;
};
struct ddi_node *ddi_node_lookup(const char *name);
/* Called for each node created or removed (host serving). */
void ddi_set_node_hooks(void (*created)(struct ddi_node *), void (*removed)(struct ddi_node *));
/* The STREAMS table of the node's driver, NULL if none. */
struct streamtab *ddi_node_streamtab(struct ddi_node *n);

/* Forgets every driver, node, timer, kstat, lock and registry entry. */
void ddi_reset(void);

/* Internal resets per area. */
void ddi_reset_queues(void);
void ddi_reset_timers(void);
void ddi_reset_kmem(void);
/* frees every block still live (a host restarted many times in one process) */
void ddi_free_kmem(void);
void ddi_reset_kstat(void);
void ddi_reset_drivers(void);
void ddi_reset_log(void);

#ifdef __cplusplus
}
#endif
#endif
