// Resolution of system paths under $ATM_ROOT.
#include "sysroot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Maps absolute system paths under $ATM_ROOT and judges, by owner and mode bits, whether that root
// may be used. Path resolution goes through atm_root(), which reads the environment afresh on each
// call. untrusted_why() judges one directory and root_why() applies it to the root's directories;
// atm_root_trusted() reports that result, while atm_connect_node() remembers the last root that
// passed and then also checks the uid of the peer it reached.
extern "C" const char *atm_root(void)
{
    // Thread-local, so the returned pointer holds until the same thread calls again. "/srv/a/"
    // becomes "/srv/a" and "/" becomes "".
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
    // The extra byte is the terminating NUL: root "/tmp/r" with "/dev/x" makes 12 characters and
    // needs outlen 13.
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
    // Starting at 1 skips the leading slash, and the last component is never created: "/a/b/c"
    // makes "/a" and then "/a/b".
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string d = p.substr(0, i);
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

namespace
{
bool uid_trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Why dir may not be trusted, or "" when it may; a missing one is fine. A
// trusted directory belongs to root or the running user (own: the running
// user only) and no one else may write it.
std::string untrusted_why(const std::string &dir, bool own)
{
    struct stat st;
    // stat() follows links, so the target is what gets judged; a caller that must refuse a link
    // has to use lstat() itself.
    if (stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? "" : dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + " is not a directory";
    if (st.st_mode & S_IWOTH)
        return dir + " is writable by others";
    if (st.st_mode & S_IWGRP)
        return dir + " is writable by its group";
    // Stricter than the next test: a directory owned by root passes there but fails here unless
    // the process runs as root.
    if (own && st.st_uid != geteuid())
        return dir + " is not owned by uid " + std::to_string(geteuid());
    if (!uid_trusted(st.st_uid))
        return dir + " is owned by uid " + std::to_string(st.st_uid) + ", not by root or uid " +
               std::to_string(geteuid());
    return "";
}

// The directories under the root that decide what its programs run and reach.
std::string root_why()
{
    std::string root = atm_root();
    for (const char *sub : {"", "/dev", "/var", "/var/run", "/var/adm", "/var/agentx", "/etc", "/etc/atm"}) {
        // The root "/" is held as "", and stat("") fails with ENOENT, which would count as a
        // missing directory and pass; hence the explicit "/".
        std::string why = untrusted_why(root.empty() && !*sub ? "/" : root + sub, false);
        if (!why.empty())
            return why;
    }
    return "";
}

// A client checks the root once per root before it connects to anything there.
bool root_checked()
{
    static std::mutex mu;
    // Needed beside the string, whose initial "" is also the value for the root "/".
    static bool any;            // a root was found trusted
    static std::string trusted; // the last one
    std::lock_guard<std::mutex> g(mu);
    std::string root = atm_root();
    // Only success is remembered. A failing root is examined and reported again on each call, and
    // a changed ATM_ROOT brings a new check.
    if (any && trusted == root)
        return true;
    std::string why = root_why();
    if (!why.empty()) {
        fprintf(stderr, "%s: unsafe system root: %s\n", program_invocation_short_name, why.c_str());
        return false;
    }
    trusted = root;
    any = true;
    return true;
}
} // namespace

extern "C" int atm_connect_node(const char *abs)
{
    if (!abs) {
        errno = EINVAL;
        return -1;
    }
    if (!root_checked()) {
        errno = EPERM;
        return -1;
    }
    std::string p = atm_path(std::string(abs));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Equality is refused too, as the copy below includes the NUL.
    if (p.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // Saved because close() may change errno. A refused connection means the socket file
        // exists without a listener, which callers see as ENOENT.
        int e = errno;
        close(fd);
        errno = e == ECONNREFUSED ? ENOENT : e;
        return -1;
    }
    if (atm_peer_trusted(fd, p.c_str()) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

extern "C" int atm_peer_trusted(int fd, const char *path)
{
    struct ucred cr {
    };
    socklen_t len = sizeof cr;
    // When the credentials cannot be read the peer is refused, and the message shows uid -1.
    bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) == 0 && len == sizeof cr;
    if (known && uid_trusted(cr.uid))
        return 0;
    fprintf(stderr, "%s: %s is served by uid %d, not by root or uid %d\n", program_invocation_short_name, path,
            known ? int(cr.uid) : -1, int(geteuid()));
    return -1;
}

extern "C" pid_t atm_socket_listener(const char *resolved)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    size_t n = strlen(resolved);
    if (n >= sizeof sa.sun_path)
        return 0;
    memcpy(sa.sun_path, resolved, n + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    // The probe is a real connection, so the listener sees a client that leaves at once.
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        struct ucred cr;
        socklen_t len = sizeof cr;
        pid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) == 0 && cr.pid > 0 ? cr.pid : -1;
    }
    close(fd);
    return pid;
}

extern "C" int atm_dir_private(const char *dir)
{
    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    // lstat() looks at the name itself, so a link to a directory fails S_ISDIR even if its target
    // would pass untrusted_why().
    if (lstat(dir, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode) || !untrusted_why(dir, true).empty()) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

extern "C" int atm_root_trusted(const char *prog, int flags)
{
    std::string why = root_why();
    std::string dev = atm_path(std::string("/dev"));
    if (why.empty() && (flags & ATM_TRUST_DEV) && atm_dir_private(dev.c_str()) != 0) {
        // atm_dir_private() gives only errno, so the reason is looked up again. It comes back
        // empty when dev is a link to an acceptable directory, for example.
        why = untrusted_why(dev, true);
        if (why.empty())
            why = dev + (errno == EPERM ? " is not a directory" : std::string(": ") + strerror(errno));
    }
    if (why.empty())
        return 0;
    fprintf(stderr, "%s: unsafe system root: %s\n", prog ? prog : "atm", why.c_str());
    return -1;
}

extern "C" int atm_open_nofollow(const char *resolved, int flags, mode_t mode)
{
    return open(resolved, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

extern "C" FILE *atm_fopen_nofollow(const char *resolved, const char *mode)
{
    int flags;
    switch (mode ? mode[0] : 0) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    int fd = atm_open_nofollow(resolved, flags, 0644);
    if (fd < 0)
        return nullptr;
    // On success the stream owns fd and fclose() closes it; on failure fd is still ours to close.
    FILE *f = fdopen(fd, mode);
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

extern "C" int atm_write_pidfile(const char *resolved, pid_t pid)
{
    std::string path(resolved);
    if (atm_mkparents(path.c_str()) != 0)
        return -1;
    size_t slash = path.rfind('/');
    // "/run/x.pid" gives "/run/.x.pid.XXXXXX"; the same directory keeps rename() within one file
    // system. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string tmp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return -1;
    std::string line = std::to_string(int(pid)) + "\n";
    // mkstemp() creates the file with mode 0600, so it is widened for readers. A short write
    // counts as failure.
    bool ok = fchmod(fd, 0644) == 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
    // close() stands first so that it runs even when ok is already false.
    ok = close(fd) == 0 && ok;
    // rename() swaps the name in one step, so a reader finds the old file or the complete new one.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return 0;
}
