// Console log: cmn_err lines appended to $ATM_ROOT/var/adm/messages and, while
// the host runs in the foreground, echoed to stderr. log_lock guards the file.
#include "kddi_impl.h"
#include "log_limit.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Turns driver messages into prefixed log lines, passes repeatable ones through the limiter and
// appends the rest to the log file, opened on first use. The lock is recursive because log_open
// runs with it held and calls ddi_log_path, which takes it again.
std::recursive_mutex log_lock;
std::string root;
// Tells a root already settled, which may be the empty string, from one still to be read from the
// environment.
bool root_set;
std::string log_path;
FILE *log_file;
int foreground;
// uid_t(-1) means no uid was set, and drv_priv then compares with getuid().
uid_t priv_uid = uid_t(-1);
log_limit limiter; // warnings, notices and lines about a peer's input, per source and shape

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Makes each directory above the last component: /a/var/adm/messages gives /a, /a/var and
// /a/var/adm. mkdir results are ignored because existing directories fail too; a real failure
// shows when the file is opened.
void mkparents(const std::string &p)
{
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
}

const std::string &root_dir()
{
    if (!root_set) {
        const char *r = getenv("ATM_ROOT");
        root = r ? r : "";
        // Dropping trailing slashes turns "/" into "", so the log path becomes /var/adm/messages
        // without a doubled slash.
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        root_set = true;
    }
    return root;
}
} // namespace

extern "C" void ddi_set_root(const char *r)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    // With a null r this makes root_dir read ATM_ROOT again.
    root_set = false;
    if (r) {
        root = r;
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        root_set = true;
    }
    root_dir();
    log_path = root + "/var/adm/messages";
    // The open file belongs to the old root; closing it makes the next line open the new path.
    if (log_file) {
        fclose(log_file);
        log_file = nullptr;
    }
}

extern "C" const char *ddi_root(void)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    // The pointer refers to the shared string, so it holds only until the root is next changed.
    return root_dir().c_str();
}

extern "C" const char *ddi_log_path(void)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    if (log_path.empty())
        log_path = root_dir() + "/var/adm/messages";
    return log_path.c_str();
}

extern "C" void ddi_set_foreground(int on) { foreground = on; }

static void log_write(const std::string &line, bool to_stderr);

extern "C" void ddi_reset_log(void)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    std::vector<std::string> due;
    limiter.expire(now_ms() + limiter.window_ms, &due); // every count still open
    // Must come before the close and the reset of foreground below: log_write would otherwise
    // reopen the file, and the echo would be lost.
    for (const std::string &d : due)
        log_write(d, foreground);
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
    foreground = 0;
    priv_uid = uid_t(-1);
}

extern "C" void ddi_set_priv_uid(uid_t uid) { priv_uid = uid; }

extern "C" int drv_priv(cred_t *cr)
{
    if (!cr)
        return EPERM;
    uid_t mine = priv_uid == uid_t(-1) ? getuid() : priv_uid;
    return (cr->cr_uid == 0 || cr->cr_uid == mine) ? 0 : EPERM;
}

// Opens the log when it is not open; log_lock held. 0 or an errno.
static int log_open()
{
    if (log_file)
        return 0;
    std::string p = ddi_log_path();
    mkparents(p);
    // never through a link planted in the root
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Saved at once, before later calls can overwrite errno. A failed fdopen replaces it, and the
    // descriptor is then closed here because no FILE owns it.
    int e = errno;
    log_file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fd >= 0 && !log_file) {
        e = errno;
        close(fd);
    }
    return log_file ? 0 : e;
}

extern "C" int ddi_log_open(void)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    return log_open();
}

// Appends one line to the log (and stderr); log_lock held.
static void log_write(const std::string &line, bool to_stderr)
{
    // The result is not needed: without a file the line can still reach stderr.
    log_open();
    if (log_file) {
        fputs(line.c_str(), log_file);
        // Flushed per line, so a panic message is handed to the system before cmn_err aborts.
        fflush(log_file);
    }
    if (to_stderr) {
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
}

static void log_line(const void *source, int level, const char *f, va_list ap)
{
    char body[1024];
    // Text beyond 1023 bytes is cut; the newline is added to the string afterwards, so a cut line
    // still ends properly.
    vsnprintf(body, sizeof body, f, ap);
    std::string line;
    switch (level) {
    case CE_NOTE:
        line = "NOTICE: ";
        break;
    case CE_WARN:
        line = "WARNING: ";
        break;
    case CE_PANIC:
        line = "PANIC: ";
        break;
    default:
        break;
    }
    line += body;
    // CE_CONT text is left as it is, so a caller can build one line from several pieces.
    if (level != CE_CONT && (line.empty() || line.back() != '\n'))
        line += '\n';
    std::lock_guard<std::recursive_mutex> g(log_lock);
    bool echo = foreground || level == CE_PANIC;
    // Panics, and CE_CONT text without a source, skip the limiter.
    if (level == CE_WARN || level == CE_NOTE || (source && level == CE_CONT)) {
        std::vector<std::string> due;
        // a peer's faults: the first line; the module's own texts: a few
        // (one per adapter) before the count
        int now = limiter.admit(source, log_shape(line).c_str(), line, now_ms(), &due, source ? 1 : 8);
        // Summaries that fell due go out ahead of the new line, and even when that line is itself
        // held back.
        for (const std::string &d : due)
            log_write(d, echo);
        if (!now)
            return;
    }
    log_write(line, echo);
}

extern "C" void cmn_err(int level, const char *fmt, ...)
{
    const char *f = fmt ? fmt : "";
    // Strips one marker only: "!!x" is logged as "!x".
    if (*f == '!' || *f == '^')
        f++;
    va_list ap;
    // va_start must name the last declared parameter, hence fmt and not the advanced f.
    va_start(ap, fmt);
    log_line(nullptr, level, f, ap);
    va_end(ap);
    if (level == CE_PANIC)
        abort();
}

extern "C" void ddi_warn_from(const void *source, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(source, CE_WARN, fmt ? fmt : "", ap);
    va_end(ap);
}

extern "C" void ddi_log_from(const void *source, int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(source, level, fmt ? fmt : "", ap);
    va_end(ap);
}

extern "C" void ddi_log_flush(void)
{
    std::lock_guard<std::recursive_mutex> g(log_lock);
    std::vector<std::string> due;
    limiter.expire(now_ms(), &due);
    // The echo follows the foreground setting at the time of the flush, not when the lines were
    // held back.
    for (const std::string &d : due)
        log_write(d, foreground);
}
