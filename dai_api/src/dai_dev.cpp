/*
 * Device handle and the request call over the user-side STREAMS library:
 * dai_open, dai_close, dai_req and the tools' one-shot do_daireq.
 * A handle belongs to one caller; no lock.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include "dai_api.h"
#include "ustreams.h"

const char *devbase = "/dev/lanmux";

int dai_open(int link, int oflag, dai_hdl_t **hp)
{
    dai_hdl_t *h = static_cast<dai_hdl_t *>(malloc(sizeof(dai_hdl_t)));
    if (h == nullptr || hp == nullptr) {
        free(h);
        return dai_syserr(ENOMEM);
    }
    errno = 0;
    h->fd = str_open(devbase, oflag);
    if (h->fd < 0) {
        int err = errno;
        free(h);
        return err ? dai_syserr(err) : -1;
    }
    *hp = h;
    return 0;
}

int dai_close(int link, dai_hdl_t *h)
{
    if (h == nullptr)
        return -1;
    str_close(h->fd);
    free(h);
    return 0;
}

int dai_req(dai_hdl_t *h, req_param_t *req, void *spare)
{
    if (h == nullptr || req == nullptr)
        return -1;
    struct strioctl sio;
    sio.ic_cmd = DAIIOC_REQ;
    sio.ic_timout = 0;
    sio.ic_len = req->size;
    sio.ic_dp = reinterpret_cast<char *>(req);
    errno = 0;
    int rc = str_ioctl(h->fd, I_STR, &sio);
    if (rc < 0 && errno != 0) {
        /* refused at the stream head: the buffer is as sent */
        req->resp_status = (uint16_t)dai_syserr(errno);
        return -1;
    }
    return req->resp_status == 0 ? 0 : -1;
}

int do_daireq(req_param_t *req)
{
    dai_hdl_t *h = nullptr;
    int rc = dai_open(0, O_RDWR, &h);
    if (rc != 0) {
        app_err(1, rc, nullptr);
        return -1;
    }
    int rq = dai_req(h, req);
    if (rq != 0)
        app_err(2, 0, req);
    int rcl = dai_close(0, h);
    if (rcl != 0)
        app_err(3, rcl, nullptr);
    return rq != 0 ? rq : rcl;
}
