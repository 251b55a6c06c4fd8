// Test environment of the DLPI end-to-end tests: a temporary system root with
// the real atmkernel (and, where a test needs one, atmswitch) from $ATM_BIN,
// and DLPI requests over /dev/lanmux through the user-side STREAMS library.
#ifndef DLPI_ENV_H
#define DLPI_ENV_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/test_proc.h"
#include "lanmux_dlpi.h"
#include "ustreams.h"

/* one DLPI answer: the control part (primitive first) and the data part */
struct dlpi_msg {
    std::vector<uint8_t> ctl, data;
    uint32_t prim() const
    {
        uint32_t p = 0xffffffffu;
        if (ctl.size() >= 4)
            memcpy(&p, ctl.data(), 4);
        return p;
    }
    template <typename T> T as() const
    {
        T t{};
        memcpy(&t, ctl.data(), ctl.size() < sizeof(T) ? ctl.size() : sizeof(T));
        return t;
    }
};

inline int dlpi_put(int fd, const void *ctl, size_t clen, const void *data = nullptr, size_t dlen = 0)
{
    struct strbuf c = {0, static_cast<int>(clen), static_cast<char *>(const_cast<void *>(ctl))};
    struct strbuf d = {0, static_cast<int>(dlen), static_cast<char *>(const_cast<void *>(data))};
    return str_putmsg(fd, clen ? &c : nullptr, data ? &d : nullptr, 0);
}

/* the next message within timeout_ms; false when none came */
inline bool dlpi_get(int fd, dlpi_msg *m, int timeout_ms = 5000)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) != 1)
        return false;
    static char cbuf[512], dbuf[70000];
    struct strbuf c = {sizeof(cbuf), 0, cbuf};
    struct strbuf d = {sizeof(dbuf), 0, dbuf};
    int flags = 0;
    if (str_getmsg(fd, &c, &d, &flags) < 0)
        return false;
    m->ctl.assign(cbuf, cbuf + (c.len > 0 ? c.len : 0));
    m->data.assign(dbuf, dbuf + (d.len > 0 ? d.len : 0));
    return true;
}

/* sends a request and returns its answer */
inline dlpi_msg dlpi_req(int fd, const void *ctl, size_t clen)
{
    dlpi_msg m;
    if (dlpi_put(fd, ctl, clen) != 0 || !dlpi_get(fd, &m))
        m.ctl.clear();
    return m;
}

inline uint32_t dlpi_attach(int fd, uint32_t ppa)
{
    dl_attach_req_t r = {DL_ATTACH_REQ, ppa};
    dlpi_msg m = dlpi_req(fd, &r, sizeof(r));
    return m.prim() == DL_ERROR_ACK ? m.as<dl_error_ack_t>().dl_errno : m.prim() == DL_OK_ACK ? 0 : 0xffff;
}

inline uint32_t dlpi_bind(int fd, uint32_t sap)
{
    dl_bind_req_t r = {DL_BIND_REQ, sap, 0, DL_CLDLS, 0, 0};
    dlpi_msg m = dlpi_req(fd, &r, sizeof(r));
    return m.prim() == DL_ERROR_ACK ? m.as<dl_error_ack_t>().dl_errno : m.prim() == DL_BIND_ACK ? 0 : 0xffff;
}

/* DL_UNITDATA_REQ to dst (6 bytes) with sap */
inline int dlpi_send(int fd, const uint8_t *dst, uint16_t sap, const void *data, size_t len)
{
    uint8_t ctl[DL_UNITDATA_REQ_SIZE] = {};
    dl_unitdata_req_t u = {DL_UNITDATA_REQ, 8, sizeof(dl_unitdata_req_t), 0, 0};
    memcpy(ctl, &u, sizeof(u));
    memcpy(ctl + sizeof(u), dst, 6);
    memcpy(ctl + sizeof(u) + 6, &sap, 2);
    return dlpi_put(fd, ctl, sizeof(ctl), data, len);
}

inline std::string dlpi_tmproot(const char *tag) { return test_tmproot(tag); }

#endif
