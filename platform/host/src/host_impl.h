// Records of the kernel host: streams with their heads, serving connections.
// All of it lives on the host's scheduler thread.
#ifndef HOST_IMPL_H
#define HOST_IMPL_H

#include "kddi_impl.h"
#include "khost.h"
#include "ustr_wire.h"
#include <poll.h>

#include <cstdint>
#include <map>
#include <vector>

struct hconn;

// An ioctl answer kept for an in-host stream head.
struct kans {
    int acked;
    int rval;
    int error;
    std::vector<unsigned char> data;
};

// An I_PLINK in flight.
struct hplink {
    struct hstream *lower;
    int muxid;
    uint32_t client_id; // the client's id, 0 for in-host heads
};

struct hstream {
    kstream_queues qs; // must stay first: q_stream points here
    ddi_node *node;
    kdev_t dev;
    cred_t cred;
    uint64_t token;
    int user_closed;                   // the descriptor is gone; kept while linked
    int muxid;                         // > 0 while linked below a multiplexor
    int linking;                       // an I_PLINK of this stream is in flight
    hstream *upper;                    // the stream it is linked below
    int err;                           // from M_ERROR
    int hangup;                        // from M_HANGUP
    hconn *conn;                       // serving connection, NULL for an in-host head
    std::map<uint32_t, kans> answers;  // in-host heads: answered ioctls
    std::map<uint32_t, hplink> plinks; // I_PLINKs sent down this stream
};

hstream *stream_open(ddi_node *n, const cred_t *cr, int *err);
// Closes the stream as the user's close would: a linked stream stays.
void stream_close(hstream *s);
// Really closes the stream and releases what it holds (no driver code running).
void stream_destroy(hstream *s);
// Destroys the stream now, or once no driver code is running.
void stream_release(hstream *s);
// Destroys the streams whose release was deferred; how many.
int stream_reap(void);
hstream *stream_by_token(uint64_t token);
std::vector<hstream *> stream_all(void);
// Sends an M_IOCTL down; 0 or an errno.
int stream_ioctl(hstream *s, uint32_t id, int cmd, const void *data, size_t len);
// Starts an I_PLINK of lower below s; 0 or an errno (answer comes later).
int stream_plink(hstream *s, hstream *lower, uint32_t client_id, int *muxid, uint32_t *id);
// Sends a message from the user down; 0 or an errno.
int stream_putmsg(hstream *s, const void *ctl, int ctllen, const void *data, int datalen, int hipri);
// Encodes the head's queued messages; the head read queue of s.
queue_t *stream_headq(hstream *s);

// Serving side, called by the stream head.
void conn_answer(hconn *c, uint32_t id, int acked, int rval, int error, mblk_t *data, size_t count);
void conn_event(hconn *c, int kind, int error); // M_ERROR / M_HANGUP

// Serving: listeners and connections.
int serve_init(const char *root);
void serve_shutdown(void);
void serve_node_created(ddi_node *n);
void serve_node_removed(ddi_node *n);
// Poll loop pieces.
void serve_pollfds(std::vector<struct pollfd> &fds, std::vector<void *> &who);
void serve_handle(void *who, short revents);
void serve_flush_all(void);

#endif
