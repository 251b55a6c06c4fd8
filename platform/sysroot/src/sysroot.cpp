// Resolution of system paths under $ATM_ROOT.
#include "sysroot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" const char *atm_root(void)
{
    static thread_local std::string root;
    const char *r = getenv("ATM_ROOT");
    root = r ? r : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root.c_str();
}

extern "C" char *atm_path(char *out, size_t outlen, const char *abs)
{
    std::string p = atm_path(std::string(abs ? abs : ""));
    if (p.size() + 1 > outlen)
        return nullptr;
    memcpy(out, p.c_str(), p.size() + 1);
    return out;
}

std::string atm_path(const std::string &abs)
{
    std::string root = atm_root();
    if (abs.empty() || abs[0] != '/')
        return abs; // relative paths are the caller's own
    return root + abs;
}

extern "C" int atm_mkparents(const char *resolved)
{
    std::string p(resolved);
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string d = p.substr(0, i);
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

extern "C" int atm_connect_node(const char *abs)
{
    if (!abs) {
        errno = EINVAL;
        return -1;
    }
    std::string p = atm_path(std::string(abs));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (p.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e == ECONNREFUSED ? ENOENT : e;
        return -1;
    }
    return fd;
}
