/*
 * User side of STREAMS: opens a device of the kernel host (a Unix-domain
 * SOCK_SEQPACKET socket under the system root) and speaks the host's stream
 * protocol. The descriptor is a real socket, so poll() and select() work on it.
 */
#ifndef USTREAMS_H
#define USTREAMS_H

#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USTR       ('S' << 8)
#define I_STR      (USTR | 010)
#define I_PLINK    (USTR | 026)
#define I_PUNLINK  (USTR | 027)
#define INFTIM_STR (-1)

struct strioctl {
    int ic_cmd;    /* command */
    int ic_timout; /* seconds; 0: the stream head's default of 15 s; -1: forever */
    int ic_len;    /* data length in */
    char *ic_dp;   /* data; the answer is copied back here (up to ic_len on input... see str_ioctl) */
};

struct strbuf {
    int maxlen; /* buffer size for getmsg */
    int len;    /* data length; -1: part absent */
    char *buf;
};

/* getmsg/putmsg flags */
#define RS_HIPRI  0x01
#define MSG_HIPRI 0x01
/* getmsg return bits */
#define MORECTL  1
#define MOREDATA 2

/* Opens a device path such as "/dev/lanmux", resolved under the system root.
 * Returns a descriptor or -1 with errno (ENOENT when no host serves it). */
int str_open(const char *path, int oflag);
int str_close(int fd);
/* I_STR: arg is a struct strioctl*; the answer's data replaces ic_dp and
 * ic_len is set to its length (at most the caller's original ic_len, or the
 * buffer given by str_ioctl_max). Returns the ioctl's return value on ack,
 * -1 with errno on nak or transport failure (ETIME on timeout).
 * A DAI request answered with a non-zero return value gives that value with
 * errno 0. I_PLINK: arg is the descriptor of the stream to link; returns the mux id. */
int str_ioctl(int fd, int cmd, void *arg);
/* Like I_STR with an answer buffer of maxlen bytes at ic_dp (maxlen >= ic_len). */
int str_ioctl_max(int fd, struct strioctl *sio, int maxlen);
int str_getmsg(int fd, struct strbuf *ctl, struct strbuf *data, int *flags);
int str_putmsg(int fd, const struct strbuf *ctl, const struct strbuf *data, int flags);
/* One M_DATA message from the gathered buffers. */
ssize_t str_writev(int fd, const struct iovec *iov, int iovcnt);
ssize_t str_write(int fd, const void *buf, size_t len);
/* Messages already taken off the socket (while an ioctl waited for its answer)
 * and waiting for str_getmsg; poll() cannot see these, so a reader that polls
 * checks this first. */
int str_pending(int fd);
/* Gathering: while on, putmsg and write queue their messages on the
 * descriptor and str_flush sends them, several to a socket message where the
 * host takes that. A gathered write fails with EAGAIN only when the gathered
 * messages fill a socket message that a non-blocking socket cannot take yet;
 * nothing of it is kept then. Turning gathering off flushes. */
int str_gather(int fd, int on);
/* Sends the gathered messages: 0, or -1 with errno (EAGAIN: a non-blocking
 * socket is full, they stay gathered; poll for POLLOUT and flush again). */
int str_flush(int fd);

#ifdef __cplusplus
}
#endif
#endif
