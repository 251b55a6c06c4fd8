/*
 * rdlink: shows and operates the redundant-link pairs of the adapters.
 * rd_req is the request call (do_daireq in the program, a fake in the tests).
 */
#ifndef ATM_RDLINK_H
#define ATM_RDLINK_H

#include "dai_req.h"

extern int (*rd_req)(req_param_t *req);

/* The whole run; returns the exit status. */
int rdlink(int argc, char **argv);

#endif
