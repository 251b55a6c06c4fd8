// The end-to-end environments' common ground: programs from $ATM_BIN started
// under a system root with their output in a log, run to their end, stopped;
// bounded waits; and the simulated switch in a root of its own.
// Header only; one thread.
#ifndef TEST_ENV_H
#define TEST_ENV_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atmswitch_client.h"
#include "test_proc.h"

inline long long tenv_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

/* Waits (bounded, ms; polled every step_ms) until cond() holds. */
template <typename F> bool tenv_wait(F cond, int ms, int step_ms)
{
    for (long long end = tenv_now_ms() + ms; tenv_now_ms() < end;) {
        if (cond())
            return true;
        struct timespec ts = {0, step_ms * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return cond();
}

inline std::string tenv_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/* $ATM_BIN/args[0] under root, stdout and stderr on outfd, stdin on the file
 * input (a path), else /dev/null. */
inline pid_t tenv_exec_root(const std::vector<std::string> &args, const std::string &root, int outfd,
                            const char *input = nullptr)
{
    std::string prog = test_bin(args[0].c_str());
    if (prog.empty())
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ATM_ROOT", root.c_str(), 1);
        dup2(outfd, 1);
        dup2(outfd, 2);
        int in = open(input ? input : "/dev/null", O_RDONLY);
        dup2(in, 0);
        test_exec(prog, args, false);
    }
    return pid;
}

inline void tenv_kill(pid_t *pid, int sig = SIGTERM)
{
    if (*pid > 0) {
        kill(*pid, sig);
        int st;
        waitpid(*pid, &st, 0);
        *pid = -1;
    }
}

/* Starts $ATM_BIN/args[0] under root with stdout and stderr appended to log;
 * with ready set, waits (10 s) for that text in the log and stops it if none. */
inline pid_t tenv_spawn(const std::vector<std::string> &args, const std::string &root, const std::string &log,
                        const char *ready = nullptr)
{
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return -1;
    pid_t pid = tenv_exec_root(args, root, fd);
    close(fd);
    if (pid > 0 && ready && !tenv_wait([&] { return tenv_file(log).find(ready) != std::string::npos; }, 10000, 5)) {
        tenv_kill(&pid);
        return -1;
    }
    return pid;
}

/* As tenv_spawn, in the network namespace ns (made with `ip netns add`). */
inline pid_t tenv_spawn_ns(const std::string &ns, const std::vector<std::string> &args, const std::string &root,
                           const std::string &log, const char *ready = nullptr)
{
    std::vector<std::string> a = {"ip", "netns", "exec", ns, test_bin(args[0].c_str())};
    a.insert(a.end(), args.begin() + 1, args.end());
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ATM_ROOT", root.c_str(), 1);
        dup2(fd, 1);
        dup2(fd, 2);
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        test_exec("ip", a, true);
    }
    close(fd);
    if (pid > 0 && ready && !tenv_wait([&] { return tenv_file(log).find(ready) != std::string::npos; }, 10000, 5)) {
        tenv_kill(&pid);
        return -1;
    }
    return pid;
}

/* Runs $ATM_BIN/args[0] under root to its end; with out, stdout and stderr
 * into it, else discarded; stdin from the file input when given. The exit
 * status, or -1. */
inline int tenv_run(const std::vector<std::string> &args, const std::string &root, std::string *out = nullptr,
                    const char *input = nullptr)
{
    int p[2];
    if (out ? pipe(p) != 0 : (p[1] = open("/dev/null", O_WRONLY)) < 0)
        return -1;
    pid_t pid = tenv_exec_root(args, root, p[1], input);
    close(p[1]);
    if (out) {
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(p[0]);
        *out = got;
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

/* The simulated switch under its own root, with its control connection. */
struct TenvSwitch {
    std::string root, sock;
    pid_t pid = -1;
    swc_client cli;
    /* with pcap, the capture goes to that path of the switch's root */
    bool start(const std::string &r, const char *pcap) { return start(r, {"--pcap", pcap}); }
    /* extra: further options of the switch (capture, ILMI bridges) */
    bool start(const std::string &r, const std::vector<std::string> &extra = {})
    {
        root = r;
        std::filesystem::create_directories(root + "/var/run");
        sock = root + "/var/run/atmswitch.sock";
        std::vector<std::string> args = {
            "atmswitch", "-f", "--socket", "/var/run/atmswitch.sock", "--control", "/var/run/atmswitch.ctl"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = tenv_spawn(args, root, root + "/atmswitch.log");
        if (pid < 0)
            return false;
        return tenv_wait([&] { return swc_connect(&cli, root + "/var/run/atmswitch.ctl") == 0; }, 10000, 5);
    }
    void stop()
    {
        swc_close(&cli);
        tenv_kill(&pid);
    }
    bool line(int port, bool up) { return swc_port_line(&cli, port, up) == 0; }
};

#endif
