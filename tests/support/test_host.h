// A host of the end-to-end environments: a kernel host (atmkernel or a test
// peer) on a switch port under its own root, with vrconf (ILMI off), uninetd
// and sigsetup; its link state and records through kernel memory.
// Header only; one thread.
#ifndef TEST_HOST_H
#define TEST_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lanmux_rec.h"
#include "test_env.h"
#include "test_kvm.h"

struct TenvHost {
    std::string root, name;
    int port = 0;
    pid_t kernel = -1, daemon = -1;
    std::string netns; /* set: uninetd runs in this network namespace */

    /* the kernel host `args` (ready when it prints `ready`), vrconf with ILMI
     * off plus `extra_vrinit` words for /Adapter0/Signalling0, and uninetd */
    bool start_host(const std::vector<std::string> &args, const char *ready, const std::string &r, const char *nm,
                    int p, const char *extra_vrinit = nullptr)
    {
        root = r;
        name = nm;
        port = p;
        std::filesystem::create_directories(root + "/etc/atm");
        kernel = tenv_spawn(args, root, root + "/kernel.log", ready);
        if (kernel < 0)
            return false;
        /* the static prefix is the switch port's, so the host's own addresses are routable */
        char prefix[32];
        snprintf(prefix, sizeof prefix, "47000580ffe1000000f215%04x", port & 0xFFFF);
        if (tenv_run({"vrinit", "-d", "-a", "1"}, root) != 0 ||
            tenv_run({"vrinit", "-m", "-s", "/Adapter0/Signalling0", "-k", "AddressRegistration", "-v", "0"}, root) !=
                0 ||
            tenv_run({"vrinit", "-m", "-s", "/Adapter0/Signalling0", "-k", "NetPrefix", "-v", prefix}, root) != 0)
            return false;
        if (extra_vrinit) {
            std::vector<std::string> a = {"vrinit", "-m", "-s", "/Adapter0/Signalling0"};
            std::istringstream ss(extra_vrinit);
            std::string w;
            while (ss >> w)
                a.push_back(w);
            if (tenv_run(a, root) != 0)
                return false;
        }
        daemon = netns.empty() ? tenv_spawn({"uninetd", "-D", "a"}, root, root + "/uninetd.log")
                               : tenv_spawn_ns(netns, {"uninetd", "-D", "a"}, root, root + "/uninetd.log");
        if (daemon < 0)
            return false;
        return tenv_wait([&] { return softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000, 2);
    }
    /* the MAC the hosts give their adapter: from the port and the name */
    std::string mac() const
    {
        char m[32];
        snprintf(m, sizeof m, "02:00:00:00:%02x:%02x", port, static_cast<uint8_t>(name[0]));
        return m;
    }
    /* one key of a section under /Adapter0/Signalling0 set with vrinit -m (takes effect at setup) */
    bool config(const char *section, const char *key, unsigned value)
    {
        return tenv_run({"vrinit", "-m", "-s", std::string("/Adapter0/Signalling0/") + section, "-k", key, "-v",
                         std::to_string(value)},
                        root) == 0;
    }
    bool up()
    {
        return softc_word(offsetof(lanmux_softc_t, sap_registered)) == 1 &&
               softc_word(offsetof(lanmux_softc_t, sig_up)) == 1 &&
               log().find("Q.SAAL link=0  UP") != std::string::npos;
    }
    /* sigsetup -s, then the link up and the module's SAP registered */
    bool setup()
    {
        if (tenv_run({"sigsetup", "-s"}, root) != 0)
            return false;
        return tenv_wait([&] { return up(); }, 30000, 2);
    }
    void stop()
    {
        tenv_kill(&daemon);
        tenv_kill(&kernel);
    }
    std::string log() const { return tenv_file(root + "/uninetd.log"); }
    std::string messages() const { return tenv_file(root + "/var/adm/messages"); }

    bool kread(const char *sym, size_t off, void *buf, size_t n) { return test_kvm_io(root, sym, off, buf, n, false); }
    bool kwrite(const char *sym, size_t off, const void *buf, size_t n)
    {
        return test_kvm_io(root, sym, off, const_cast<void *>(buf), n, true);
    }
    uint32_t softc_word(size_t off)
    {
        uint32_t w = 0xFFFFFFFFu;
        return kread("lanmux_softc", off, &w, 4) ? w : 0xFFFFFFFFu;
    }
    /* the adapter's ATM address with the given selector: the switch routes by
     * its port prefix and the adapter MAC as ESI */
    std::vector<uint8_t> address(uint8_t sel)
    {
        std::vector<uint8_t> a = {0x47,
                                  0x00,
                                  0x05,
                                  0x80,
                                  0xff,
                                  0xe1,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0xf2,
                                  0x15,
                                  static_cast<uint8_t>(port >> 8),
                                  static_cast<uint8_t>(port)};
        uint8_t m[6] = {};
        kread("lanmux_softc", offsetof(lanmux_softc_t, macaddr), m, 6);
        a.insert(a.end(), m, m + 6);
        a.push_back(sel);
        return a;
    }
};

#endif
