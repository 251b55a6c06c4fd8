// Data-path environment: a simulated switch and dlpi_peer kernel hosts, each
// host under its own system root (and, where asked, its own network
// namespace), with helpers for the switch's control socket and kernel memory.
// Used by the data-path tests and by dlpi_bench; one thread.
#ifndef DATAPATH_ENV_H
#define DATAPATH_ENV_H

#include <sched.h>
#include <time.h>

#include <filesystem>

#include "../support/test_kvm.h"
#include "atmswitch_client.h"
#include "dlpi_env.h"
#include "lanmux_rec.h"

inline long long dp_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

/* A network namespace of one's own can be made (root or CAP_SYS_ADMIN). */
inline bool dp_can_unshare_net()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

struct dp_switch {
    std::string root, sock, ctl, pcap;
    pid_t pid = -1;
    swc_client cli;

    /* atmswitch in the foreground under root, its control socket connected */
    bool start(const std::string &r, bool with_pcap)
    {
        root = r;
        sock = root + "/var/run/atmswitch.sock";
        ctl = root + "/var/run/atmswitch.ctl";
        pcap = with_pcap ? root + "/var/atmswitch.pcap" : "";
        std::vector<std::string> args = {
            "atmswitch", "-f", "--socket", "/var/run/atmswitch.sock", "--control", "/var/run/atmswitch.ctl"};
        if (with_pcap) {
            args.push_back("--pcap");
            args.push_back("/var/atmswitch.pcap");
        }
        if (!test_start(&pid, test_bin("atmswitch"), args, nullptr, root.c_str()))
            return false;
        for (long long end = dp_now_ms() + 5000; dp_now_ms() < end; usleep(10000))
            if (swc_connect(&cli, ctl) == 0)
                return true;
        return false;
    }
    /* stops the switch: its capture is complete afterwards */
    void stop()
    {
        swc_close(&cli);
        test_stop(&pid);
    }
    /* waits until the adapter holds port and its line is up */
    bool port_up(int port)
    {
        for (long long end = dp_now_ms() + 5000; dp_now_ms() < end; usleep(5000)) {
            std::vector<swc_port_info> ports;
            if (swc_port_list(&cli, &ports) == 0)
                for (const auto &p : ports)
                    if (p.port == port && p.up)
                        return true;
        }
        return false;
    }
    swc_port_info info(int port)
    {
        std::vector<swc_port_info> ports;
        if (swc_port_list(&cli, &ports) == 0)
            for (const auto &p : ports)
                if (p.port == port)
                    return p;
        return swc_port_info{};
    }
};

/* one kernel host: dlpi_peer on a switch port under its own root */
struct dp_host {
    std::string root;
    pid_t pid = -1;

    bool start(const dp_switch &sw, const std::string &r, int port, const char *name, const char *mac,
               const std::vector<std::string> &presets, bool netns = false)
    {
        root = r;
        std::vector<std::string> args = {"dlpi_peer",          "-r", root, "-s", sw.sock, "-p",
                                         std::to_string(port), "-N", name, "-m", mac};
        for (const auto &p : presets) {
            args.push_back("-P");
            args.push_back(p);
        }
        return test_start(&pid, test_bin("dlpi_peer"), args, "dlpi_peer: ready", root.c_str(), netns);
    }
    /* atmkernel (with LAN Emulation) instead of dlpi_peer, one adapter with this MAC */
    bool start_kernel(const dp_switch &sw, const std::string &r, int port, const char *name, const char *mac)
    {
        root = r;
        for (const char *d : {"/dev", "/var/run", "/var/adm", "/etc/atm"})
            std::filesystem::create_directories(root + d);
        std::vector<std::string> args = {"atmkernel",          "-f", "-r", root, "-s", sw.sock, "-p",
                                         std::to_string(port), "-N", name, "-m", mac};
        return test_start(&pid, test_bin("atmkernel"), args, "atmkernel: ready", root.c_str());
    }
    void stop() { test_stop(&pid); }
    /* a stream on this host's /dev/lanmux */
    int open()
    {
        setenv("ATM_ROOT", root.c_str(), 1);
        return str_open("/dev/lanmux", O_RDWR);
    }
    /* a 32-bit word of kernel memory at symbol + off; 0xdeadbeef when unreadable */
    uint32_t word(const char *sym, size_t off)
    {
        setenv("ATM_ROOT", root.c_str(), 1);
        return test_kvm_word(sym, off, 0xdeadbeefu, "datapath");
    }
    uint32_t softc(int adapter, size_t field, int index)
    {
        return word("lanmux_softc", adapter * sizeof(lanmux_softc_t) + field + 4 * static_cast<size_t>(index));
    }
    /* waits until the word reaches want; its last value */
    uint32_t await(const char *sym, size_t off, uint32_t want)
    {
        uint32_t w = word(sym, off);
        for (long long end = dp_now_ms() + 5000; w != want && dp_now_ms() < end; usleep(5000))
            w = word(sym, off);
        return w;
    }
};

/* DLPI stream attached to ppa and bound to sap on host h; -1 on failure */
inline int dp_stream(dp_host *h, uint32_t ppa, uint32_t sap)
{
    int fd = h->open();
    if (fd < 0)
        return -1;
    if (dlpi_attach(fd, ppa) != 0 || dlpi_bind(fd, sap) != 0) {
        str_close(fd);
        return -1;
    }
    return fd;
}

#endif
