// A stand-in switch end of simulated adapter lines for in-process tests: the
// listening socket, the hello exchange, frames both ways. Header only.
#ifndef TEST_LINE_H
#define TEST_LINE_H

#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "atm_line.h"

/* a listening line socket at path, or -1 */
inline int test_line_listen(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

/* reads the adapter's hello into *h (when given) and answers it for port; false on a short read */
inline bool test_line_hello(int cfd, int port, atm_line_hello *h = nullptr)
{
    atm_line_hello got;
    if (recv(cfd, &got, sizeof(got), 0) != static_cast<ssize_t>(sizeof(got)))
        return false;
    if (h)
        *h = got;
    atm_line_hello_ack a = {{LINE_HELLO_ACK, 0}, 0, port};
    return send(cfd, &a, sizeof(a), 0) == static_cast<ssize_t>(sizeof(a));
}

#endif
