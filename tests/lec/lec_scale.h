// Many LAN Emulation clients on one LES: a switch, a server host with LES 0
// on its one adapter, and client hosts of several adapters, each with
// several LECs that go straight to the LES. Each host runs atmkernel,
// uninetd and sigsetup under its own root; the LECs come from vrconf and
// are read back through kernel memory. Shared by the end-to-end test and
// the join benchmark. Header only; one thread.
#ifndef LEC_SCALE_H
#define LEC_SCALE_H

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lec_rec.h"
#include "test_host.h"

struct ScaleHost : TenvHost {
    int adapters = 1;

    /* atmkernel with n adapters on switch ports first.., each with ILMI off and its port's prefix */
    bool start(const TenvSwitch &sw, const std::string &r, const char *nm, int hostNo, int first, int n)
    {
        root = r;
        name = nm;
        port = first;
        adapters = n;
        std::filesystem::create_directories(root + "/etc/atm");
        std::string macs, ports;
        for (int a = 0; a < n; a++) {
            char m[32];
            snprintf(m, sizeof m, "%s02:00:00:%02x:%02x:00", a ? "," : "", hostNo, a);
            macs += m;
            ports += (a ? "," : "") + std::to_string(first + a);
        }
        kernel = tenv_spawn({"atmkernel", "-f", "-n", std::to_string(n), "-m", macs, "-s", sw.sock, "-p", ports, "-N",
                             nm},
                            root, root + "/kernel.log", "atmkernel: ready");
        if (kernel < 0 || tenv_run({"vrinit", "-d", "-a", std::to_string(n)}, root) != 0)
            return false;
        for (int a = 0; a < n; a++) {
            char prefix[32];
            snprintf(prefix, sizeof prefix, "47000580ffe1000000f215%04x", (first + a) & 0xFFFF);
            std::string s = "/Adapter" + std::to_string(a) + "/Signalling0";
            if (!vr(s, "AddressRegistration", "0") || !vr(s, "NetPrefix", prefix))
                return false;
        }
        daemon = tenv_spawn({"uninetd", "-D", "a"}, root, root + "/uninetd.log");
        if (daemon < 0 || !tenv_wait([&] { return word(0, offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000, 2))
            return false;
        if (tenv_run({"sigsetup", "-s"}, root) != 0)
            return false;
        return tenv_wait(
            [&] {
                std::string l = log();
                for (int a = 0; a < n; a++)
                    if (word(a, offsetof(lanmux_softc_t, sig_up)) != 1 ||
                        l.find("Q.SAAL link=" + std::to_string(a) + "  UP") == std::string::npos)
                        return false;
                return true;
            },
            30000, 5);
    }
    bool vr(const std::string &sect, const std::string &key, const std::string &val)
    {
        return tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, root) == 0;
    }
    uint32_t word(int adapter, size_t off)
    {
        uint32_t w = 0xFFFFFFFFu;
        return kread("lanmux_softc", sizeof(lanmux_softc_t) * size_t(adapter) + off, &w, 4) ? w : 0xFFFFFFFFu;
    }
    /* the LEC states of one adapter's first n links */
    std::vector<uint32_t> states(int adapter, int n)
    {
        std::vector<lec_t> l(static_cast<size_t>(n));
        std::vector<uint32_t> s(static_cast<size_t>(n), 0xFFFFFFFFu);
        if (kread("lanmux_softc", sizeof(lanmux_softc_t) * size_t(adapter) + offsetof(lanmux_softc_t, lec), l.data(),
                  sizeof(lec_t) * size_t(n)))
            for (int i = 0; i < n; i++)
                s[size_t(i)] = l[size_t(i)].state;
        return s;
    }
};

struct ScaleNet {
    std::string base;
    TenvSwitch sw;
    ScaleHost srv;
    std::vector<std::unique_ptr<ScaleHost>> hosts;
    std::string les_hex; /* LES 0's address, 40 hex digits */

    /* the switch, the server host with LES 0 enabled, and `nhosts` hosts of `adapters` adapters each */
    bool start(const std::string &b, int nhosts, int adapters)
    {
        base = b;
        if (!sw.start(base + "/sw", {"--ports", std::to_string(2 + nhosts * adapters)}))
            return false;
        if (!srv.start(sw, base + "/srv", "S", 0, 1, 1))
            return false;
        if (!srv.vr("/Adapter0/LES0", "Enabled", "1") || !srv.vr("/Adapter0/LES0", "ElanName", "scale") ||
            tenv_run({"les", "-e", "-a", "0", "-u", "0"}, srv.root) != 0)
            return false;
        std::vector<uint8_t> les = srv.address(0x20);
        char hex[41];
        for (int i = 0; i < 20; i++)
            snprintf(hex + 2 * i, 3, "%02x", les[size_t(i)]);
        les_hex = hex;
        for (int h = 0; h < nhosts; h++) {
            hosts.push_back(std::make_unique<ScaleHost>());
            std::string nm = std::string(1, char('A' + h));
            if (!hosts.back()->start(sw, base + "/" + nm, nm.c_str(), h + 1, 2 + h * adapters, adapters))
                return false;
        }
        return true;
    }
    /* LECs 0..per-1 of every adapter of every host, to LES 0 directly */
    bool configure(int per)
    {
        for (auto &h : hosts)
            for (int a = 0; a < h->adapters; a++) {
                if (!h->vr("/Adapter" + std::to_string(a), "Enabled", "1"))
                    return false;
                for (int u = 0; u < per; u++) {
                    std::string s = "/Adapter" + std::to_string(a) + "/LEC" + std::to_string(u);
                    if (!h->vr(s, "Enabled", "1") || !h->vr(s, "Lecs", "0") || !h->vr(s, "ElanName", "scale") ||
                        !h->vr(s, "AtmPrefix", les_hex.substr(0, 26)) || !h->vr(s, "AtmEsiSel", les_hex.substr(26)))
                        return false;
                }
            }
        return true;
    }
    int ready(int per)
    {
        int n = 0;
        for (auto &h : hosts)
            for (int a = 0; a < h->adapters; a++)
                for (uint32_t st : h->states(a, per))
                    n += st == LEC_READY;
        return n;
    }
    /* vrconf on every client host, then the seconds until all LECs are Ready; -1 after limit_s.
     * With vrconf_s, the seconds the vrconf runs took; with first_s, until the first LEC was Ready. */
    double join(int per, double limit_s, double *vrconf_s = nullptr, double *first_s = nullptr)
    {
        auto now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        double t0 = now();
        for (auto &h : hosts)
            if (tenv_run({"vrconf"}, h->root) != 0)
                return -1;
        if (vrconf_s)
            *vrconf_s = now() - t0;
        int want = 0;
        for (auto &h : hosts)
            want += h->adapters * per;
        while (now() - t0 < limit_s) {
            int n = ready(per);
            if (n && first_s && *first_s < 0)
                *first_s = now() - t0;
            if (n == want)
                return now() - t0;
            usleep(50000);
        }
        return -1;
    }
    void stop()
    {
        for (auto &h : hosts)
            h->stop();
        srv.stop();
        sw.stop();
    }
};

#endif
