// The calls environment: the hosts with their test protocol and daemon, and
// kernel-memory access to the protocol's records.
#include "calls_env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvm.h"
#include "lanmux_rec.h"

bool CeHost::start(const CeSwitch &sw, const std::string &r, const char *nm, int p, const char *extra)
{
    root = r;
    name = nm;
    port = p;
    std::filesystem::create_directories(root + "/etc/atm");
    char mac[32];
    snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", p, static_cast<uint8_t>(nm[0]));
    kernel =
        ce_spawn({"calls_peer", "-r", root, "-n", "1", "-m", mac, "-s", sw.sock, "-p", std::to_string(p), "-N", name},
                 root, root + "/calls_peer.log", "calls_peer: ready");
    if (kernel < 0)
        return false;
    if (ce_run({"vrinit", "-d", "-a", "1"}, root) != 0 ||
        ce_run({"vrinit", "-m", "-s", "/Adapter0/Signalling0", "-k", "AddressRegistration", "-v", "0"}, root) != 0)
        return false;
    if (extra) {
        std::vector<std::string> a = {"vrinit", "-m", "-s", "/Adapter0/Signalling0"};
        std::istringstream ss(extra);
        std::string w;
        while (ss >> w)
            a.push_back(w);
        if (ce_run(a, root) != 0)
            return false;
    }
    daemon = ce_spawn({"uninetd", "-D", "a"}, root, root + "/uninetd.log");
    if (daemon < 0)
        return false;
    return ce_wait([&] { return softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000);
}

bool CeHost::config(const char *section, const char *key, unsigned value)
{
    return ce_run({"vrinit", "-m", "-s", std::string("/Adapter0/Signalling0/") + section, "-k", key, "-v",
                   std::to_string(value)},
                  root) == 0;
}

bool CeHost::up()
{
    return softc_word(offsetof(lanmux_softc_t, sap_registered)) == 1 &&
           softc_word(offsetof(lanmux_softc_t, sig_up)) == 1 && log().find("Q.SAAL link=0  UP") != std::string::npos;
}

bool CeHost::setup()
{
    if (ce_run({"sigsetup", "-s"}, root) != 0)
        return false;
    return ce_wait([&] { return up(); });
}

void CeHost::stop()
{
    ce_kill(&daemon);
    ce_kill(&kernel);
}

static kvm_t *open_kvm(const std::string &root, int flag)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    return kvm_open(nullptr, nullptr, nullptr, flag, nullptr);
}

static unsigned long sym(kvm_t *kd, const char *name)
{
    struct nlist nl[2] = {};
    nl[0].n_name = const_cast<char *>(name);
    return kvm_nlist(kd, nl) == 0 ? nl[0].n_value : 0;
}

static bool kread(const std::string &root, const char *name, size_t off, void *buf, size_t n)
{
    kvm_t *kd = open_kvm(root, O_RDONLY);
    if (!kd)
        return false;
    unsigned long a = sym(kd, name);
    bool ok = a && kvm_read(kd, a + off, buf, n) == static_cast<ssize_t>(n);
    kvm_close(kd);
    return ok;
}

uint32_t CeHost::softc_word(size_t off)
{
    uint32_t w = 0xFFFFFFFFu;
    if (!kread(root, "lanmux_softc", off, &w, 4))
        return 0xFFFFFFFFu;
    return w;
}

/* the switch routes by its port prefix and the adapter MAC as ESI */
std::vector<uint8_t> CeHost::address(uint8_t sel)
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
    uint8_t mac[6] = {};
    kread(root, "lanmux_softc", offsetof(lanmux_softc_t, macaddr), mac, 6);
    a.insert(a.end(), mac, mac + 6);
    a.push_back(sel);
    return a;
}

bool CeHost::state(cp_state_t *s) { return kread(root, "callpeer_state", 0, s, sizeof *s); }

bool CeHost::cmd(uint32_t op, uint32_t ref, uint32_t party, uint32_t cause, uint32_t count, uint32_t mpt,
                 const std::vector<uint8_t> &addr)
{
    cp_cmd_t c = {};
    c.seq = ++seq;
    c.op = op;
    c.ref = ref;
    c.party = party;
    c.cause = cause;
    c.count = count;
    c.mpt = mpt;
    if (addr.size() == 20)
        memcpy(c.addr, addr.data(), 20);
    kvm_t *kd = open_kvm(root, O_RDWR);
    if (!kd)
        return false;
    unsigned long a = sym(kd, "callpeer_cmd");
    bool ok = a && kvm_write(kd, a, &c, sizeof c) == static_cast<ssize_t>(sizeof c);
    kvm_close(kd);
    if (!ok)
        return false;
    return ce_wait(
        [&] {
            uint32_t d = 0;
            return kread(root, "callpeer_state", 0, &d, 4) && d == c.seq;
        },
        10000);
}

std::vector<cp_event_t> CeHost::next_events()
{
    static cp_state_t s;
    std::vector<cp_event_t> out;
    if (!state(&s))
        return out;
    for (; seen < s.nev; seen++)
        out.push_back(s.ev[seen % CP_EVENTS]);
    return out;
}

bool CeHost::wait_event(uint32_t code, uint32_t suId, cp_event_t *out, int ms)
{
    return ce_wait(
        [&] {
            for (const cp_event_t &e : next_events())
                pending_.push_back(e);
            for (size_t i = 0; i < pending_.size(); i++)
                if (pending_[i].cmd == code && (suId == 0 || pending_[i].suId == suId)) {
                    if (out)
                        *out = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return true;
                }
            return false;
        },
        ms);
}

uint32_t CeHost::frames_rx()
{
    uint32_t n = 0;
    kread(root, "lanmux_hook_drops", (CP_VCC_TYPE >> 4) * 4, &n, 4);
    return n;
}

size_t CeHost::daemon_rss_kb()
{
    std::string s = ce_file("/proc/" + std::to_string(daemon) + "/status");
    size_t p = s.find("VmRSS:");
    return p == std::string::npos ? 0 : strtoul(s.c_str() + p + 6, nullptr, 10);
}
