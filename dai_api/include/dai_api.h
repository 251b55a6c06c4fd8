/*
 * DAI client library: device handle on /dev/lanmux, the request call, the
 * shared request-name and response-text tables, kernel-memory access to the
 * module's per-adapter records, and the tools' numbered error reporter.
 */
#ifndef ATM_DAI_API_H
#define ATM_DAI_API_H

#include <stdint.h>

#include "dai_req.h"

#define LANMUX_SOFTC_SIZE 92360 /* one adapter's lanmux_softc_t */
#define DAI_ERRTEXT_LEN   128   /* enough for every dai_reqerr line */

typedef struct dai_hdl {
    int fd; /* descriptor of the opened device */
} dai_hdl_t;

struct dai_reqprim_t {
    uint16_t prim;
    uint16_t type;
    const char *name; /* null ends the table */
};

struct dai_errtext_t {
    uint16_t code;
    uint16_t ret;     /* what dai_reqerr returns: 0 in every row */
    const char *text; /* null ends the table */
};

struct dai_s2dt_t {
    int err;
    int code; /* 0 ends the table */
};

extern const char *devbase;  /* "/dev/lanmux", resolved under the system root */
extern const char *progname; /* set by each tool; printed by app_err */
extern const dai_reqprim_t dai_reqprims[];
extern const dai_errtext_t dai_reqerrs[];
extern const dai_s2dt_t s2dt[];

int dai_open(int link, int oflag, dai_hdl_t **hp);
int dai_close(int link, dai_hdl_t *h);
/* 0 when the module answered resp_status 0; -1 otherwise (resp_status then
 * holds the module's status, or the mapped errno when the ioctl failed). */
int dai_req(dai_hdl_t *h, req_param_t *req, void *spare = nullptr);
/* One line naming the request and its status, at most DAI_ERRTEXT_LEN bytes. */
int dai_reqerr(const req_param_t *req, char *text);
int dai_syserr(int err);

int dai_softc(int adapter, void *buf, unsigned long *kaddr);
int dai_kvmrd(unsigned long kaddr, void *buf, int len);
int dai_kvmwr(unsigned long kaddr, const void *buf, int len);

/* Prints "\n<progname>: " and message 'kind' on standard error; s is a text,
 * or the request for kind 2. Returns 0. */
int app_err(int kind, int n, const void *s);
/* Open, request, close, reporting each failure through app_err. */
int do_daireq(req_param_t *req);

#endif
