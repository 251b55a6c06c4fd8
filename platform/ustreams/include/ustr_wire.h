/*
 * Records on a device socket of the kernel host: one SOCK_SEQPACKET record per
 * message, a fixed header followed by the control part and then the data part.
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

#define USTR_F_HIPRI 0x01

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

/* ioctl ids the host uses for its own requests (I_PLINK) have this bit */
#define USTR_HOST_ID_BIT 0x80000000u

#endif
