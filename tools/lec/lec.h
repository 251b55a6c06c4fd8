/*
 * lec: starts (LEC_INIT from the client's configuration section) or stops
 * (LEC_DISABLE) one LAN Emulation client. lec_req is the request call
 * (do_daireq in the program, a fake in the tests).
 */
#ifndef ATM_LEC_TOOL_H
#define ATM_LEC_TOOL_H

#include "dai_req.h"

extern int (*lec_req)(req_param_t *req);

/* The whole run; returns the exit status. */
int lec_tool(int argc, char **argv);

#endif
