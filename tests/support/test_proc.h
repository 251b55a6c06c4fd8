// Programs run by the end-to-end tests and benches as users run them: an
// argument vector (no shell), standard output read back through a pipe, a
// ready line awaited within a bound, SIGTERM to stop. Header only; one thread.
#ifndef TEST_PROC_H
#define TEST_PROC_H

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

/* how long a program may take to print its ready line */
const int TEST_READY_MS = 60000;

/* $ATM_BIN/name; "" when ATM_BIN is not set */
inline std::string test_bin(const char *name)
{
    const char *bin = getenv("ATM_BIN");
    return bin ? std::string(bin) + "/" + name : std::string();
}

/* ATM_BIN, when unset, becomes the directory of the running program (benchmarks started by hand) */
inline void test_default_bin()
{
    if (getenv("ATM_BIN"))
        return;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    exe[n] = 0;
    std::string dir(exe);
    setenv("ATM_BIN", dir.substr(0, dir.rfind('/')).c_str(), 1);
}

/* A fresh directory /tmp/<tag>.XXXXXX; "" when it cannot be made. */
inline std::string test_tmproot(const char *tag)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "/tmp/%s.XXXXXX", tag);
    return mkdtemp(buf) ? std::string(buf) : std::string();
}

/* In a child: runs prog with argv (searched in PATH when asked); never returns. */
[[noreturn]] inline void test_exec(const std::string &prog, const std::vector<std::string> &argv, bool search)
{
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    if (search)
        execvp(prog.c_str(), av.data());
    else
        execv(prog.c_str(), av.data());
    _exit(127);
}

/* Starts prog with argv (argv[0] is the name it runs under). root: its
 * ATM_ROOT; netns: a network namespace of its own; out: the read end of a pipe
 * on its standard output (none when null). Its pid, or -1. */
inline pid_t test_spawn(const std::string &prog, const std::vector<std::string> &argv, int *out,
                        const char *root = nullptr, bool netns = false)
{
    int p[2] = {-1, -1};
    if (out && pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (root)
            setenv("ATM_ROOT", root, 1);
        if (netns && unshare(CLONE_NEWNET) != 0)
            _exit(126);
        if (out) {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
        }
        test_exec(prog, argv, false);
    }
    if (out) {
        close(p[1]);
        if (pid < 0)
            close(p[0]);
        else
            *out = p[0];
    }
    return pid;
}

/* Reads fd until `ready` has appeared (true), it ends or the bound passes;
 * closes fd. What was read is in *got. */
inline bool test_await_line(int fd, const char *ready, std::string *got = nullptr)
{
    std::string text;
    struct timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char c;
    while (text.find(ready) == std::string::npos) {
        clock_gettime(CLOCK_MONOTONIC, &t);
        long left = TEST_READY_MS - ((t.tv_sec - t0.tv_sec) * 1000L + (t.tv_nsec - t0.tv_nsec) / 1000000L);
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) != 1 || read(fd, &c, 1) != 1)
            break;
        text += c;
    }
    close(fd);
    bool seen = text.find(ready) != std::string::npos;
    if (got)
        *got = text;
    return seen;
}

/* test_spawn, then waits for the ready line (when given); the pid is in *pid
 * even when the line never came, so that test_stop can end the program. */
inline bool test_start(pid_t *pid, const std::string &prog, const std::vector<std::string> &argv, const char *ready,
                       const char *root = nullptr, bool netns = false, std::string *got = nullptr)
{
    int out = -1;
    *pid = test_spawn(prog, argv, ready ? &out : nullptr, root, netns);
    if (*pid < 0)
        return false;
    return !ready || test_await_line(out, ready, got);
}

/* SIGTERM and wait; the wait status, or -1 when nothing ran. */
inline int test_stop(pid_t *pid)
{
    int st = -1;
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, &st, 0);
        *pid = -1;
    }
    return st;
}

/* Runs argv to its end (argv[0] looked up in PATH unless it has a slash); its
 * standard output, and with with_stderr its standard error too, appended to
 * *out. Its exit status, or -1 when it did not exit. */
inline int test_run(const std::vector<std::string> &argv, std::string *out, bool with_stderr,
                    const std::string &prog = "")
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        if (with_stderr)
            dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        test_exec(prog.empty() ? argv[0] : prog, argv, true);
    }
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* bytes as lower-case hex digits, sep after each byte */
/* how often `what` occurs in `text` (overlaps counted) */
inline size_t test_count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

inline std::string test_hex(const void *p, size_t n, const char *sep = "")
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t *>(p)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
        s += sep;
    }
    return s;
}

#endif
