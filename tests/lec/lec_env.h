// The LAN Emulation client end to end: a switch, hosts A and B (atmkernel,
// uninetd and atmtapd in a network namespace of their own, sigsetup) in
// temporary roots; the LECS and LES/BUS 0 on A, LEC 0 on each host, started
// with the tools as a user would; the LECs read back through kernel memory.
// Header only; one thread.
#ifndef LEC_ENV_H
#define LEC_ENV_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lane_text.h"
#include "lec_rec.h"
#include "test_host.h"

/* the LECS's well-known address, the factory value of the LEC and LECS sections */
static const char *const kWellKnownLecs = "4700790000000000000000000000a03e00000100";

inline bool lec_can_netns()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    unsigned long long caps = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "CapEff: %llx", &caps) == 1)
            break;
    fclose(f);
    return (caps >> 12 & 1) && access("/dev/net/tun", R_OK | W_OK) == 0 && access("/usr/sbin/ip", X_OK) == 0;
}

struct LecHost : TenvHost {
    pid_t tapd = -1, tapd1 = -1;
    std::string ip;
    bool mpoa = false; /* atmkernel -M: an MPOA client beside the LECs */

    bool start(const TenvSwitch &sw, const std::string &r, const char *nm, int p, const std::string &ns)
    {
        netns = ns;
        name = nm;
        port = p;
        std::vector<std::string> args = {"atmkernel",       "-f", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p",
                                         std::to_string(p), "-N", nm};
        if (mpoa)
            args.push_back("-M");
        root = r;
        return start_host(args, "atmkernel: ready", r, nm, p);
    }
    void vr(const std::string &sect, const std::string &key, const std::string &val)
    {
        ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, root), 0) << sect << " " << key;
    }
    /* the TAP bridge of LEC 0 in the host's namespace, with an IPv4 address */
    bool bridge(const std::string &addr)
    {
        ip = addr;
        tapd = tenv_spawn_ns(netns, {"atmtapd", "-f", "-r", root, "0"}, root, root + "/atmtapd.log");
        if (tapd < 0)
            return false;
        if (!tenv_wait([&] { return nsrun({"ip", "link", "show", "lanmux0"}) == 0; }, 10000, 20))
            return false;
        return nsrun({"ip", "addr", "add", addr + "/24", "dev", "lanmux0"}) == 0;
    }
    /* a TAP device without address for LEC 1, so that the daemon can set its MTU */
    bool bridge1()
    {
        tapd1 = tenv_spawn_ns(netns, {"atmtapd", "-f", "-r", root, "1"}, root, root + "/atmtapd1.log");
        return tapd1 > 0 && tenv_wait([&] { return nsrun({"ip", "link", "show", "lanmux1"}) == 0; }, 10000, 20);
    }
    /* a command in the host's namespace; its output in *out */
    int nsrun(const std::vector<std::string> &cmd, std::string *out = nullptr)
    {
        std::vector<std::string> a = {"ip", "netns", "exec", netns};
        a.insert(a.end(), cmd.begin(), cmd.end());
        return test_run(a, out, true);
    }
    int tool(const std::vector<std::string> &args, std::string *out = nullptr) { return tenv_run(args, root, out); }
    lec_t lec(int n = 0)
    {
        lec_t l = {};
        kread("lanmux_softc", offsetof(lanmux_softc_t, lec) + sizeof(lec_t) * n, &l, sizeof l);
        return l;
    }
    uint32_t state(int n = 0) { return lec(n).state; }
    atm_vcc_t vcc(uint32_t vci)
    {
        uint32_t tbl = softc_word(offsetof(lanmux_softc_t, vcc_tbl));
        atm_vcc_t v = {};
        setenv("ATM_ROOT", root.c_str(), 1);
        kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "lec_e2e");
        if (kd) {
            kvm_read(kd, tbl + vci * sizeof(atm_vcc_t), &v, sizeof v);
            kvm_close(kd);
        }
        return v;
    }
    bool wait_state(uint32_t st, int n = 0, int ms = 30000)
    {
        return tenv_wait([&] { return state(n) == st; }, ms, 20);
    }
    /* the module's clock moved forward by secs at once */
    bool clock(long secs)
    {
        std::ofstream(root + "/var/run/atmkernel.clock") << secs << "\n";
        kill(kernel, SIGUSR1);
        return tenv_wait([&] { return !std::filesystem::exists(root + "/var/run/atmkernel.clock"); }, 10000, 10);
    }
    void stop_all()
    {
        tenv_kill(&tapd);
        tenv_kill(&tapd1);
        stop();
    }
};

/* a TCP transfer of bytes from `from` to the listener on `to`; true when every byte arrived unchanged.
 * With secs, the seconds from the first byte sent to the listener's answer that it read the last. */
inline bool lec_tcp_transfer(LecHost &from, LecHost &to, size_t bytes, double *secs = nullptr)
{
    std::string sink = to.root + "/tcp.sink";
    std::string prog = "import socket,hashlib,sys\n"
                       "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                       "s.bind(('" +
                       to.ip +
                       "',5001));s.listen(1);s.settimeout(60)\n"
                       "c,_=s.accept();c.settimeout(60);h=hashlib.sha256();n=0\n"
                       "while True:\n d=c.recv(65536)\n if not d: break\n h.update(d);n+=len(d)\n"
                       "r='%d %s'%(n,h.hexdigest());open('" +
                       sink + "','w').write(r);c.sendall(r.encode());c.close()\n";
    pid_t srv = fork();
    if (srv == 0) {
        std::vector<std::string> a = {"ip", "netns", "exec", to.netns, "python3", "-c", prog};
        test_exec("ip", a, true);
    }
    usleep(500000);
    std::string send = "import socket,hashlib,time\n"
                       "d=bytes((i*7+3)&255 for i in range(" +
                       std::to_string(bytes) +
                       "))\n"
                       "for k in range(50):\n"
                       " try:\n  c=socket.create_connection(('" +
                       to.ip +
                       "',5001),timeout=5);break\n"
                       " except OSError: time.sleep(0.2)\n"
                       "c.settimeout(60);t=time.time();c.sendall(d);c.shutdown(socket.SHUT_WR);c.recv(200)\n"
                       "t=time.time()-t;c.close()\n"
                       "print('%d %s'%(len(d),hashlib.sha256(d).hexdigest()));print(t)\n";
    std::string out;
    int rc = from.nsrun({"python3", "-c", send}, &out);
    int st = 0;
    waitpid(srv, &st, 0);
    std::string got = tenv_file(sink);
    std::string sent = out.substr(0, out.find('\n'));
    if (secs)
        *secs = out.find('\n') == std::string::npos ? -1 : atof(out.c_str() + out.find('\n') + 1);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(got, sent);
    return rc == 0 && !sent.empty() && got == sent;
}

class LecE2e : public ::testing::Test
{
protected:
    std::string base_;
    TenvSwitch sw_;
    LecHost a_, b_;
    std::string nsa_, nsb_;
    const char *tag_ = "lec"; /* of the root and the namespaces */
    const char *pcap_ = "/var/run/lane.pcap"; /* the switch's capture; null: none */

    void SetUp() override
    {
        if (!lec_can_netns())
            GTEST_SKIP() << "needs CAP_NET_ADMIN, /dev/net/tun and ip(8) for the hosts' network namespaces";
        base_ = test_tmproot((std::string(tag_) + "e2e").c_str());
        ASSERT_FALSE(base_.empty());
        nsa_ = tag_ + std::string("A") + std::to_string(getpid());
        nsb_ = tag_ + std::string("B") + std::to_string(getpid());
        ASSERT_EQ(test_run({"ip", "netns", "add", nsa_}, nullptr, true), 0);
        ASSERT_EQ(test_run({"ip", "netns", "add", nsb_}, nullptr, true), 0);
        ASSERT_TRUE(pcap_ ? sw_.start(base_ + "/sw", pcap_) : sw_.start(base_ + "/sw"));
        ASSERT_TRUE(a_.start(sw_, base_ + "/a", "A", 1, nsa_)) << tenv_file(base_ + "/a/kernel.log");
        ASSERT_TRUE(b_.start(sw_, base_ + "/b", "B", 2, nsb_)) << tenv_file(base_ + "/b/kernel.log");
    }

    void TearDown() override
    {
        a_.stop_all();
        b_.stop_all();
        sw_.stop();
        if (!nsa_.empty()) {
            test_run({"ip", "netns", "del", nsa_}, nullptr, true);
            test_run({"ip", "netns", "del", nsb_}, nullptr, true);
        }
        if (!base_.empty() && !HasFailure())
            std::filesystem::remove_all(base_);
    }

    /* LECS and LES/BUS 0 on A (ELAN "elan1", frame-size code mfs), LEC 0 configured on both hosts
     * with `lecs` (1: through the LECS at the well-known address, registered for A's port) */
    void configure(int lecs = 1, int mfs = 2)
    {
        uint8_t wk[20];
        swc_parse_addr(kWellKnownLecs, wk, 20);
        ASSERT_EQ(swc_uni_addr_set(&sw_.cli, 1, wk), 0);
        a_.vr("/Adapter0/LECS0", "Enabled", "1");
        /* both clients (ESI = adapter MAC, selector = LEC 0) belong to ELAN 0, LES 0's */
        std::ofstream(a_.root + "/etc/atm/lesconf0.0") << esisel(a_, 0) << "\n"
                                                       << esisel(b_, 0) << "\n"
                                                       << esisel(b_, 1) << "\n";
        a_.vr("/Adapter0/LES0", "Enabled", "1");
        a_.vr("/Adapter0/LES0", "ElanName", "elan1");
        a_.vr("/Adapter0/LES0", "Mfs", std::to_string(mfs));
        for (LecHost *h : {&a_, &b_}) {
            h->vr("/Adapter0/LEC0", "Enabled", "1");
            h->vr("/Adapter0/LEC0", "Lecs", std::to_string(lecs));
            h->vr("/Adapter0/LEC0", "Mfs", std::to_string(mfs));
            h->vr("/Adapter0/LEC0", "ElanName", "elan1");
        }
        if (!lecs) { /* straight to A's LES 0: the adapter address, selector 0x20 + instance */
            std::vector<uint8_t> les = a_.address(0x20);
            char hex[41];
            for (int i = 0; i < 20; i++)
                snprintf(hex + 2 * i, 3, "%02x", les[i]);
            for (LecHost *h : {&a_, &b_}) {
                h->vr("/Adapter0/LEC0", "AtmPrefix", std::string(hex, 26));
                h->vr("/Adapter0/LEC0", "AtmEsiSel", std::string(hex + 26, 14));
            }
        }
    }

    static std::string esisel(LecHost &h, int lec)
    {
        std::string m = h.mac(), e;
        for (char c : m)
            if (c != ':')
                e += c;
        char sel[8];
        snprintf(sel, sizeof sel, "/%02x", lec);
        return e + sel;
    }
    static bool have(const char *tool) { return access(test_bin(tool).c_str(), X_OK) == 0; }

    void bring_up(int lecs = 1, int mfs = 2)
    {
        if (!have("les"))
            GTEST_SKIP() << "needs the les tool (LES/BUS) for an ELAN to join";
        configure(lecs, mfs);
        if (HasFatalFailure())
            return;
        start_elan();
    }

    /* links up, the servers on A, the TAP bridges, both LECs Ready; after configure() */
    void start_elan()
    {
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        std::string out;
        ASSERT_EQ(a_.tool({"lecs", "-e"}, &out), 0) << out;
        ASSERT_EQ(a_.tool({"les", "-e", "-a", "0", "-u", "0"}, &out), 0) << out;
        ASSERT_TRUE(a_.bridge("10.77.0.1")) << tenv_file(a_.root + "/atmtapd.log");
        ASSERT_TRUE(b_.bridge("10.77.0.2")) << tenv_file(b_.root + "/atmtapd.log");
        for (LecHost *h : {&a_, &b_}) {
            ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
        }
        ASSERT_TRUE(a_.wait_state(LEC_READY)) << "A: state " << a_.state() << "\n" << a_.messages();
        ASSERT_TRUE(b_.wait_state(LEC_READY)) << "B: state " << b_.state() << "\n" << b_.messages();
    }

    int ping(LecHost &from, const std::string &to, int count = 3, std::string *out = nullptr)
    {
        return from.nsrun({"ping", "-c", std::to_string(count), "-W", "2", "-i", "0.2", to}, out);
    }
};

#endif
