/*
 * Starts a real atmswitch in a temporary system root and stops it again;
 * stand-in adapters and control clients come from atmswitch_client.
 */
#ifndef SW_FIXTURE_H
#define SW_FIXTURE_H

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "atm_line.h"
#include "atmswitch_client.h"

struct SwitchProc {
    std::string root, sock, ctl, log;
    pid_t pid = -1;
    int status = -1;

    SwitchProc()
    {
        char tmpl[] = "/tmp/atmsw.XXXXXX";
        root = mkdtemp(tmpl);
        sock = root + "/var/run/atmswitch.sock";
        ctl = root + "/var/run/atmswitch.ctl";
        log = root + "/switch.log";
    }
    ~SwitchProc()
    {
        stop();
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    static std::string bin()
    {
        const char *b = getenv("ATM_BIN");
        return std::string(b ? b : ".") + "/atmswitch";
    }
    void write(const std::string &rel, const std::string &text) { std::ofstream(root + rel) << text; }
    /* Starts in the foreground; true once the control socket answers (or false if it exited). */
    bool start(std::vector<std::string> args = {})
    {
        pid = fork();
        if (pid == 0) {
            setenv("ATM_ROOT", root.c_str(), 1);
            FILE *f = freopen(log.c_str(), "w", stderr);
            (void)f;
            std::vector<std::string> full = {bin(), "-f"};
            full.insert(full.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (auto &a : full)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            swc_client c;
            if (swc_connect(&c, ctl) == 0) {
                swc_close(&c);
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    /* Stops with SIGTERM and returns the exit status. */
    int stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    /* Waits for a switch that exits on its own (bad start-up). */
    int wait_exit()
    {
        if (pid > 0) {
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    std::string log_text() const
    {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

inline std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

/* The next frame on a stand-in adapter, skipping nothing: fails the test on anything else. */
inline std::string next_frame(swl_adapter *a, uint16_t *vci = nullptr)
{
    swl_msg m;
    if (swl_recv(a, &m, 5000) != 0 || m.type != LINE_FRAME)
        return "<no frame>";
    if (vci)
        *vci = m.vci;
    return std::string(m.data.begin(), m.data.end());
}

inline swc_port_info port_info(swc_client *c, int port)
{
    std::vector<swc_port_info> ports;
    EXPECT_EQ(swc_port_list(c, &ports), 0);
    if (port < 0 || port >= (int)ports.size())
        return swc_port_info{};
    return ports[port];
}

/* Polls the port list until cond holds (frames on other sockets may still be on their way). */
template <typename F> inline swc_port_info wait_port(swc_client *c, int port, F cond)
{
    swc_port_info p{};
    for (int i = 0; i < 500; ++i) {
        p = port_info(c, port);
        if (cond(p))
            break;
        usleep(10000);
    }
    return p;
}

/* tshark's path, when it is installed */
inline bool find_tshark(std::string *path)
{
    for (const char *p : {"/usr/bin/tshark", "/usr/local/bin/tshark"})
        if (access(p, X_OK) == 0) {
            *path = p;
            return true;
        }
    return false;
}

/* Runs args (args[0] a path, no shell) to its end; its standard output, standard error discarded. */
inline std::string run_stdout(const std::vector<std::string> &args)
{
    int fd[2];
    if (pipe(fd) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        close(fd[0]);
        std::vector<char *> argv;
        for (auto &s : args)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = read(fd[0], buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)r);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return out;
}

/* occurrences of needle in hay, overlapping ones included */
inline size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

#endif
