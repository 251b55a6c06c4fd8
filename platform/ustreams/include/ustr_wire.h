/*
 * Records on a device socket of the kernel host: one SOCK_SEQPACKET record per
 * message, a fixed header followed by the control part and then the data part.
 * Packing: the host offers it with USTR_F_BATCH in USTR_OPENED; a client that
 * answers USTR_BATCH may from then on send several records back to back in one
 * message and gets them so, a message being at most USTR_MAXMSG bytes and a
 * record never straddling two.
 * Shared by the host (32-bit) and the user-side library (64-bit).
 */
#ifndef USTR_WIRE_H
#define USTR_WIRE_H

#include <stddef.h>
#include <stdint.h>

/* record kinds */
#define USTR_OPENED 1  /* host: open done; token, error */
#define USTR_PUTMSG 2  /* client: message down; flags, ctl, data */
#define USTR_IOCTL  3  /* client: I_STR; id, cmd, data */
#define USTR_PLINK  4  /* client: I_PLINK of the stream named by token; id */
#define USTR_MSG    5  /* host: message that reached the head; cmd = first block type */
#define USTR_IOCACK 6  /* host: ioctl id answered; cmd = return value, data */
#define USTR_IOCNAK 7  /* host: ioctl id refused; error */
#define USTR_ERROR  8  /* host: the stream got M_ERROR; error */
#define USTR_HANGUP 9  /* host: the stream got M_HANGUP */
#define USTR_REJECT 10 /* host: malformed record; error, cmd = its kind */
#define USTR_BATCH  11 /* client: packed messages both ways from now on */

#define USTR_F_HIPRI 0x01
#define USTR_F_BATCH 0x02 /* USTR_OPENED: the host packs for a client that answers USTR_BATCH */

/* largest control + data payload of one record */
#define USTR_MAXPAYLOAD 65536

struct ustr_rec {
    uint32_t kind;
    uint32_t flags;
    uint32_t id;
    int32_t cmd;
    int32_t error;
    int32_t timeout; /* seconds, informational */
    int32_t ctllen;  /* -1: part absent */
    int32_t datalen; /* -1: part absent */
    uint64_t token;
};
#ifdef __cplusplus
static_assert(sizeof(struct ustr_rec) == 40, "ustr_rec layout");
static_assert(offsetof(struct ustr_rec, id) == 8, "ustr_rec layout");
static_assert(offsetof(struct ustr_rec, ctllen) == 24, "ustr_rec layout");
static_assert(offsetof(struct ustr_rec, token) == 32, "ustr_rec layout");
#endif

/* largest message, packed or not */
#define USTR_MAXMSG (sizeof(struct ustr_rec) + USTR_MAXPAYLOAD)

/* Bytes of the record at p with n bytes left in its message: the header and the
 * parts it announces; 0 when they are inconsistent or run past n. */
static inline size_t ustr_rec_len(const void *p, size_t n)
{
    struct ustr_rec h;
    if (n < sizeof h)
        return 0;
    __builtin_memcpy(&h, p, sizeof h);
    if (h.ctllen < -1 || h.datalen < -1 || h.ctllen > USTR_MAXPAYLOAD || h.datalen > USTR_MAXPAYLOAD)
        return 0;
    size_t len = sizeof h + (size_t)(h.ctllen > 0 ? h.ctllen : 0) + (size_t)(h.datalen > 0 ? h.datalen : 0);
    return len <= n ? len : 0;
}

/* ioctl ids the host uses for its own requests (I_PLINK) have this bit */
#define USTR_HOST_ID_BIT 0x80000000u

#endif
