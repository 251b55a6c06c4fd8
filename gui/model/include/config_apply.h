/*
 * The setup's apply sequence for one adapter: the transfer buffers into the
 * adapter model and the changed services into the module, with the failed
 * requests collected for one box. GUI thread only.
 */
#ifndef CONFIG_APPLY_H
#define CONFIG_APPLY_H

#include <string>
#include <vector>

#include "dai_objects.h"

/* the request's status text */
std::string vrReqErr(const reqParam *r);

struct ConfigApply {
    void *parent = nullptr;            /* the window the boxes belong to */
    bool boardThere = false;           /* the adapter answers: physical requests go to it */
    bool daiOpen = false;              /* the driver was opened at start (logged) */
    bool redundancyChanged = false;    /* set when the board type or backup changed */
    bool physicalChanged = false;      /* the physical settings changed: the adapter table shows them anew */
    std::vector<std::string> failures; /* "what: status text" of the failed requests */

    /* every step, on a DAI handle of its own (none to be had: the model only) */
    void run(short adapter);

private:
    void signalling(short a, dai_hdl_t *h);
    void physical(short a, dai_hdl_t *h);
    void lecs(short a, dai_hdl_t *h);
    void less(short a, dai_hdl_t *h);
    void lecsServer(short a, dai_hdl_t *h);
    void ip1577(short a, dai_hdl_t *h);
    void warn(const char *title, const char *text);
    /* Logs a failed request; listed: also in the failures shown after the action. */
    void failed(const char *what, const reqParam &r, bool listed = true);
};

#endif
