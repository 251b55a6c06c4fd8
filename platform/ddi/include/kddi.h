/*
 * Kernel services of the kernel host: STREAMS messages and queues, DDI/DKI
 * entry points, locks, timers, kernel memory, kstat and console logging.
 * Drivers and modules running in the host include only this header.
 * Built 32-bit: pointers and longs are 4 bytes, as the module's records expect.
 */
#ifndef KDDI_H
#define KDDI_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types ---------------------------------------------------- */
typedef unsigned char uchar_t;
typedef unsigned short ushort_t;
typedef unsigned int uint_t;
typedef unsigned long ulong_t;
typedef char *caddr_t;
typedef long clock_t_k; /* ticks */
typedef uint32_t major_t;
typedef uint32_t minor_t;
typedef uint32_t kdev_t; /* major << 18 | minor */

typedef struct cred {
    uid_t cr_uid;
    gid_t cr_gid;
    uid_t cr_ruid;
    gid_t cr_rgid;
    pid_t cr_pid; /* peer process, from the device socket */
} cred_t;

/* 0 when the credentials may configure the system (root or the host's own user), else EPERM */
int drv_priv(cred_t *cr);

/* ---- messages ------------------------------------------------------- */
/* ordinary messages */
#define M_DATA    0x00
#define M_PROTO   0x01
#define M_BREAK   0x08
#define M_PASSFP  0x09
#define M_SIG     0x0b
#define M_DELAY   0x0c
#define M_CTL     0x0d
#define M_IOCTL   0x0e
#define M_SETOPTS 0x10
/* high-priority messages */
#define QPCTL     0x80
#define M_IOCACK  0x81
#define M_IOCNAK  0x82
#define M_PCPROTO 0x83
#define M_PCSIG   0x84
#define M_READ    0x85
#define M_FLUSH   0x86
#define M_STOP    0x87
#define M_START   0x88
#define M_HANGUP  0x89
#define M_ERROR   0x8a
#define M_COPYIN  0x8b
#define M_COPYOUT 0x8c
#define M_IOCDATA 0x8d

/* M_FLUSH flags */
#define FLUSHR    0x01
#define FLUSHW    0x02
#define FLUSHRW   0x03
#define FLUSHBAND 0x04
/* flushq() flags */
#define FLUSHDATA 0
#define FLUSHALL  1

/* allocb() priorities (advisory) */
#define BPRI_LO  1
#define BPRI_MED 2
#define BPRI_HI  3

typedef struct datab {
    struct datab *db_freep; /* unused */
    unsigned char *db_base;
    unsigned char *db_lim;
    unsigned char db_ref; /* number of mblks sharing this data block */
    unsigned char db_type;
    unsigned char db_flags; /* DBF_CRED: db_cred holds the sender's credentials */
    unsigned char db_pad;
    uint32_t db_size; /* db_lim - db_base */
    cred_t db_cred;
} dblk_t;
#define DBF_CRED 0x01
/* The credentials of the process that sent the message down, NULL if none. */
#define DB_CRED(mp) (((mp)->b_datap->db_flags & DBF_CRED) ? &(mp)->b_datap->db_cred : (cred_t *)0)

typedef struct msgb {
    struct msgb *b_next;
    struct msgb *b_prev;
    struct msgb *b_cont;
    unsigned char *b_rptr;
    unsigned char *b_wptr;
    struct datab *b_datap;
    unsigned char b_band;
    unsigned char b_pad;
    unsigned short b_flag;
} mblk_t;

#define DB_TYPE(mp)  ((mp)->b_datap->db_type)
#define MBLKL(mp)    ((int)((mp)->b_wptr - (mp)->b_rptr))
#define MBLKSIZE(mp) ((int)((mp)->b_datap->db_lim - (mp)->b_datap->db_base))
#define MBLKHEAD(mp) ((int)((mp)->b_rptr - (mp)->b_datap->db_base))
#define MBLKTAIL(mp) ((int)((mp)->b_datap->db_lim - (mp)->b_wptr))
#define datamsg(t)   ((t) == M_DATA || (t) == M_PROTO || (t) == M_PCPROTO || (t) == M_DELAY)

mblk_t *allocb(size_t size, uint_t pri); /* NULL on shortage */
void freeb(mblk_t *bp);
void freemsg(mblk_t *mp); /* NULL is ignored */
mblk_t *dupb(mblk_t *bp); /* shares the data block (db_ref + 1) */
mblk_t *dupmsg(mblk_t *mp);
mblk_t *copyb(mblk_t *bp);
mblk_t *copymsg(mblk_t *mp);            /* private copy of the whole chain */
int pullupmsg(mblk_t *mp, ssize_t len); /* 1 done, 0 failed; len -1 = all */
mblk_t *msgpullup(mblk_t *mp, ssize_t len);
size_t msgdsize(mblk_t *mp); /* bytes in the M_DATA blocks */
size_t msgsize(mblk_t *mp);  /* bytes in all blocks */
void linkb(mblk_t *mp, mblk_t *bp);
mblk_t *unlinkb(mblk_t *mp);
int adjmsg(mblk_t *mp, ssize_t len);
/* test hook: make the next n allocations (allocb, kmem_alloc NOSLEEP) fail */
void ddi_fail_allocs(int n);

/* ---- queues ----------------------------------------------------------- */
struct queue;
struct cred;
typedef struct queue queue_t;

struct module_info {
    ushort_t mi_idnum;
    const char *mi_idname;
    ssize_t mi_minpsz;
    ssize_t mi_maxpsz;
    size_t mi_hiwat;
    size_t mi_lowat;
};

struct qinit {
    int (*qi_putp)(queue_t *, mblk_t *);
    int (*qi_srvp)(queue_t *);
    int (*qi_qopen)(queue_t *, kdev_t *, int, int, cred_t *);
    int (*qi_qclose)(queue_t *, int, cred_t *);
    int (*qi_qadmin)(void);
    struct module_info *qi_minfo;
    void *qi_mstat;
};

struct streamtab {
    struct qinit *st_rdinit;
    struct qinit *st_wrinit;
    struct qinit *st_muxrinit;
    struct qinit *st_muxwinit;
};

struct queue {
    struct qinit *q_qinfo;
    mblk_t *q_first;
    mblk_t *q_last;
    struct queue *q_next;
    struct queue *q_link; /* scheduler list */
    void *q_ptr;          /* driver's private data */
    size_t q_count;       /* bytes queued */
    uint_t q_flag;
    ssize_t q_minpsz;
    ssize_t q_maxpsz;
    size_t q_hiwat;
    size_t q_lowat;
    void *q_stream; /* the host's stream record */
};

/* q_flag bits */
#define QENAB    0x0001 /* scheduled to run */
#define QWANTR   0x0002 /* someone wants to read */
#define QWANTW   0x0004 /* someone wants to write: back-enable on drain */
#define QFULL    0x0008 /* at or above the high-water mark */
#define QREADR   0x0010 /* this is the read queue */
#define QNOENB   0x0040 /* putq does not enable the service procedure */
#define QPROCSON 0x0080
#define QHLIST   0x0100 /* stream head */

queue_t *RD(queue_t *q);
queue_t *WR(queue_t *q);
queue_t *OTHERQ(queue_t *q);
queue_t *backq(queue_t *q);

int putq(queue_t *q, mblk_t *mp); /* 1 queued */
int putbq(queue_t *q, mblk_t *mp);
mblk_t *getq(queue_t *q); /* back-enables the writer when the queue drains below q_lowat */
void rmvq(queue_t *q, mblk_t *mp);
int insq(queue_t *q, mblk_t *emp, mblk_t *mp);
void flushq(queue_t *q, int flag);
void qenable(queue_t *q);
void noenable(queue_t *q);
int canput(queue_t *q); /* nearest queue with a service procedure at/after q not full */
int canputnext(queue_t *q);
void putnext(queue_t *q, mblk_t *mp);
void put(queue_t *q, mblk_t *mp);
void qreply(queue_t *q, mblk_t *mp); /* putnext(OTHERQ(q), mp) */
int putctl(queue_t *q, int type);
int putctl1(queue_t *q, int type, int param);
int putnextctl1(queue_t *q, int type, int param);
void qprocson(queue_t *q);
void qprocsoff(queue_t *q);

/* ---- ioctls ------------------------------------------------------------ */
#define TRANSPARENT ((uint_t)-1)

struct iocblk {
    int ioc_cmd;
    cred_t *ioc_cr;
    uint_t ioc_id;
    uint_t ioc_count; /* data bytes in b_cont, or TRANSPARENT */
    int ioc_error;
    int ioc_rval;
    long ioc_filler[4];
};

struct linkblk {
    queue_t *l_qtop; /* lowest write queue of the upper stream (the multiplexor's) */
    queue_t *l_qbot; /* write queue of the linked stream's head end (below the mux) */
    int l_index;     /* the link's mux id */
    long l_pad[5];
};

/* stream ioctls, as numbered by the user side */
#define STR       ('S' << 8)
#define I_STR     (STR | 010)
#define I_LINK    (STR | 014)
#define I_UNLINK  (STR | 015)
#define I_PLINK   (STR | 026)
#define I_PUNLINK (STR | 027)

/* ---- locks ------------------------------------------------------------- */
/* 8 bytes, as in the module's records; word 0 is the host's handle of an
 * error-checking lock (0 until initialised). */
typedef struct kmutex {
    uint32_t km_handle;
    uint32_t km_pad;
} kmutex_t;
typedef struct krwlock {
    uint32_t krw_handle;
    uint32_t krw_pad;
} krwlock_t;
typedef struct kcondvar {
    uint32_t kcv_handle;
} kcondvar_t;

typedef enum { MUTEX_DRIVER = 4, MUTEX_DEFAULT = 0 } kmutex_type_t;
typedef enum { RW_DRIVER = 2, RW_DEFAULT = 4 } krw_type_t;
typedef enum { RW_WRITER = 0, RW_READER = 1 } krw_t;

void mutex_init(kmutex_t *m, const char *name, kmutex_type_t type, void *arg);
void mutex_destroy(kmutex_t *m);
void mutex_enter(kmutex_t *m); /* a recursive enter or an enter against the lock order is fatal */
void mutex_exit(kmutex_t *m);  /* exit of a mutex not held by the caller is fatal */
int mutex_tryenter(kmutex_t *m);
int mutex_owned(kmutex_t *m);
void rw_init(krwlock_t *l, const char *name, krw_type_t type, void *arg);
void rw_destroy(krwlock_t *l);
void rw_enter(krwlock_t *l, krw_t how);
void rw_exit(krwlock_t *l);
int rw_tryenter(krwlock_t *l, krw_t how);

/* ---- time ---------------------------------------------------------------- */
typedef int timeout_id_t; /* never 0 for a scheduled timeout */
#define hz 100
extern volatile clock_t_k lbolt; /* ticks since boot */
timeout_id_t timeout(void (*fn)(void *), void *arg, clock_t_k ticks);
clock_t_k untimeout(timeout_id_t id); /* remaining ticks, -1 when not pending; never waits */
clock_t_k drv_usectohz(clock_t_k usec);

/* ---- kernel memory -------------------------------------------------------- */
#define KM_SLEEP   0
#define KM_NOSLEEP 1
void *kmem_alloc(size_t size, int flag);
void *kmem_zalloc(size_t size, int flag);
void kmem_free(void *buf, size_t size);
/* Marks [addr, addr+len) as module memory that the kernel-memory reader may reach
 * (kmem_alloc'd blocks are marked automatically). */
void kmem_export(const void *addr, size_t len);
/* Symbol table for the kernel-memory reader: kvm_nlist looks names up here. */
void ksym_register(const char *name, const void *addr, size_t len);

/* ---- console ----------------------------------------------------------- */
#define CE_CONT  0
#define CE_NOTE  1
#define CE_WARN  2
#define CE_PANIC 3
/* Written to the host's log ($ATM_ROOT/var/adm/messages) with "NOTICE: " /
 * "WARNING: " prefixes; a leading '!' or '^' is stripped. CE_PANIC aborts. */
void cmn_err(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* cmn_err for a line about a peer's input (source: the peer, e.g. its port):
 * any level, CE_CONT too, is limited per source and shape of the text. */
void ddi_log_from(const void *source, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* ---- kstat --------------------------------------------------------------- */
#define KSTAT_STRLEN     31
#define KSTAT_TYPE_NAMED 1
#define KSTAT_DATA_CHAR  0
#define KSTAT_DATA_LONG  1
#define KSTAT_DATA_ULONG 2
#define KSTAT_READ       0
#define KSTAT_WRITE      1

typedef struct kstat_named {
    char name[KSTAT_STRLEN];
    uchar_t data_type;
    union {
        char c[16];
        int32_t l;
        uint32_t ul;
        int64_t ll;
        uint64_t ull;
    } value;
} kstat_named_t;

typedef struct kstat {
    char ks_module[KSTAT_STRLEN];
    int ks_instance;
    char ks_name[KSTAT_STRLEN];
    char ks_class[KSTAT_STRLEN];
    uchar_t ks_type;
    uchar_t ks_flags;
    void *ks_data;
    uint_t ks_ndata;
    size_t ks_data_size;
    int (*ks_update)(struct kstat *, int rw); /* 0 or an errno */
    void *ks_private;
    struct kstat *ks_next; /* host's list */
} kstat_t;

kstat_t *kstat_create(const char *module, int instance, const char *name, const char *ks_class, uchar_t type,
                      ulong_t ndata, uchar_t flags);
void kstat_install(kstat_t *ksp);
void kstat_delete(kstat_t *ksp);
void kstat_named_init(kstat_named_t *knp, const char *name, uchar_t type);

/* ---- DDI ------------------------------------------------------------------- */
typedef struct dev_info dev_info_t; /* opaque */

#define DDI_SUCCESS            0
#define DDI_FAILURE            (-1)
#define DDI_ATTACH             0
#define DDI_DETACH             0
#define DDI_IDENTIFIED         0
#define DDI_NOT_IDENTIFIED     (-1)
#define DDI_INFO_DEVT2DEVINFO  0
#define DDI_INFO_DEVT2INSTANCE 1
#define DDI_PSEUDO             "ddi_pseudo"
#define DDI_NT_NET             "ddi_network"
#define CLONE_DEV              1
#define S_IFCHR_K              0x2000
/* open sflag */
#define MODOPEN   1
#define CLONEOPEN 2
/* cb_flag */
#define D_NEW 0x00
#define D_MP  0x20

typedef int ddi_info_cmd_t;
typedef int ddi_attach_cmd_t;
typedef int ddi_detach_cmd_t;
typedef int ddi_reset_cmd_t;

struct cb_ops {
    int (*cb_open)(kdev_t *, int, int, cred_t *);
    int (*cb_close)(kdev_t, int, int, cred_t *);
    int (*cb_strategy)(void *);
    int (*cb_print)(kdev_t, char *);
    int (*cb_dump)(kdev_t, caddr_t, int, int);
    int (*cb_read)(kdev_t, void *, cred_t *);
    int (*cb_write)(kdev_t, void *, cred_t *);
    int (*cb_ioctl)(kdev_t, int, intptr_t, int, cred_t *, int *);
    int (*cb_devmap)(void);
    int (*cb_mmap)(void);
    int (*cb_segmap)(void);
    int (*cb_chpoll)(void);
    int (*cb_prop_op)(void);
    struct streamtab *cb_str;
    int cb_flag;
};

struct dev_ops {
    int devo_rev;
    int devo_refcnt;
    int (*devo_getinfo)(dev_info_t *, ddi_info_cmd_t, void *, void **);
    int (*devo_identify)(dev_info_t *);
    int (*devo_probe)(dev_info_t *);
    int (*devo_attach)(dev_info_t *, ddi_attach_cmd_t);
    int (*devo_detach)(dev_info_t *, ddi_detach_cmd_t);
    int (*devo_reset)(dev_info_t *, ddi_reset_cmd_t);
    struct cb_ops *devo_cb_ops;
};

struct mod_ops;
extern struct mod_ops mod_driverops;
struct modldrv {
    struct mod_ops *drv_modops;
    const char *drv_linkinfo;
    struct dev_ops *drv_dev_ops;
};
#define MODREV_1 1
struct modlinkage {
    int ml_rev;
    void *ml_linkage[4];
};
struct modinfo {
    char mi_name[32];
    const char *mi_info;
};

/* mod_install registers the driver with the host by the name its dev_info gets
 * (devo_identify is asked with that name) and attaches instance 0. */
int mod_install(struct modlinkage *ml);
int mod_remove(struct modlinkage *ml);
int mod_info(struct modlinkage *ml, struct modinfo *mi);

/* Creates a device node served as $ATM_ROOT/dev/<name> (a Unix-domain socket). */
int ddi_create_minor_node(dev_info_t *dip, const char *name, int spec_type, minor_t minor, const char *node_type,
                          int flag);
void ddi_remove_minor_node(dev_info_t *dip, const char *name);
void ddi_prop_remove_all(dev_info_t *dip);
void ddi_report_dev(dev_info_t *dip);
int ddi_get_instance(dev_info_t *dip);
const char *ddi_get_name(dev_info_t *dip);
int nodev(void);
int ddi_prop_op(void);

major_t getmajor(kdev_t dev);
minor_t getminor(kdev_t dev);
kdev_t makedevice(major_t maj, minor_t min);

#ifdef __cplusplus
}
#endif
#endif
