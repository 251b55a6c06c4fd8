/*
 * lecs: starts, stops and shows the LECS of one adapter and edits its ELAN
 * table, keeping the ELAN table files of the adapter's LES sections in step.
 * lecs_req_fn is the request call (do_daireq in the program).
 */
#ifndef ATM_LECS_TOOL_H
#define ATM_LECS_TOOL_H

#include "dai_req.h"

extern int (*lecs_req_fn)(req_param_t *req);

/* The whole run; returns the exit status. */
int lecs_tool(int argc, char **argv);

#endif
