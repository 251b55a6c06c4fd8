// MPOA end to end: a switch with a capture, hosts A and B on atmkernel -M
// (uninetd and atmtapd in network namespaces of their own), and mps_peer on
// a third port as their LES/BUS, router and MPOA server. LEC 0 of A and B is
// started with lec; nsA (10.10.1.2/24) and nsB (10.10.2.2/24) reach each
// other through the router. Header only; one thread.
#ifndef MPS_ENV_H
#define MPS_ENV_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lec_env.h"
#include "mpc_pkt.h"
#include "mpc_rec.h"
#include "mps_peer.h"

/* a host running mps_peer */
struct MpsHost : TenvHost {
    uint32_t seq = 0;
    bool start(const TenvSwitch &sw, const std::string &r, const char *nm, int p)
    {
        name = nm; /* mac() is made of them */
        port = p;
        return start_host(
            {"mps_peer", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p", std::to_string(p), "-N", nm},
            "mps_peer: ready", r, nm, p);
    }
    bool cmd(mps_cmd_t c)
    {
        c.seq = ++seq;
        if (!kwrite("mpspeer_cmd", 4, reinterpret_cast<uint8_t *>(&c) + 4, sizeof c - 4) ||
            !kwrite("mpspeer_cmd", 0, &c.seq, 4))
            return false;
        return tenv_wait(
            [&] {
                uint32_t d = 0;
                return kread("mpspeer_state", 0, &d, 4) && d == c.seq;
            },
            10000, 2);
    }
    bool op(uint32_t o, const uint8_t *ip = nullptr, const uint8_t *mac = nullptr, uint32_t mode = 0,
            uint32_t value = 0)
    {
        mps_cmd_t c = {};
        c.op = o;
        c.mode = mode;
        c.value = value;
        if (ip)
            memcpy(c.ip, ip, 4);
        if (mac)
            memcpy(c.mac, mac, 6);
        return cmd(c);
    }
    /* one word of the script */
    bool script(size_t off, uint32_t v) { return kwrite("mpspeer_state", offsetof(mps_state_t, script) + off, &v, 4); }
    mps_state_t state()
    {
        static mps_state_t s; /* large: not on the stack */
        s = mps_state_t{};
        kread("mpspeer_state", 0, &s, offsetof(mps_state_t, ev));
        return s;
    }
    std::vector<uint8_t> les() { return address(MPS_SEL_LES); }
};
#define MPS_SCRIPT(f) offsetof(mps_script_t, f)

inline bool mps_parse_mac(const std::string &s, uint8_t *m)
{
    unsigned v[6];
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        m[i] = static_cast<uint8_t>(v[i]);
    return true;
}

class MpoaE2e : public LecE2e
{
protected:
    MpsHost p_;
    const uint8_t ipa_[4] = {10, 10, 1, 2}, ipb_[4] = {10, 10, 2, 2};
    uint8_t maca_[6] = {}, macb_[6] = {}, macp_[6] = {};

    MpoaE2e()
    {
        tag_ = "mpo";
        a_.mpoa = b_.mpoa = true;
    }
    void SetUp() override
    {
        LecE2e::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(p_.start(sw_, base_ + "/p", "P", 3)) << tenv_file(base_ + "/p/kernel.log");
        mps_parse_mac(a_.mac(), maca_);
        mps_parse_mac(b_.mac(), macb_);
        mps_parse_mac(p_.mac(), macp_);
    }
    void TearDown() override
    {
        p_.stop();
        LecE2e::TearDown();
    }

    static std::string hex(const std::vector<uint8_t> &v) { return test_hex(v.data(), v.size()); }

    /* links up, the router's table, both LECs on the peer's ELAN, the namespaces routed through it */
    void bring_up()
    {
        ASSERT_TRUE(p_.setup()) << p_.log();
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(p_.op(MPS_OP_ROUTE, ipa_, maca_));
        ASSERT_TRUE(p_.op(MPS_OP_ROUTE, ipb_, macb_));
        std::string les = hex(p_.les());
        for (LecHost *h : {&a_, &b_}) {
            h->vr("/Adapter0/LEC0", "Enabled", "1");
            h->vr("/Adapter0/LEC0", "Lecs", "0");
            h->vr("/Adapter0/LEC0", "V2_Capable", "2");
            h->vr("/Adapter0/LEC0", "Mfs", "1");
            h->vr("/Adapter0/LEC0", "ElanName", "mpoa1");
            h->vr("/Adapter0/LEC0", "AtmPrefix", les.substr(0, 26));
            h->vr("/Adapter0/LEC0", "AtmEsiSel", les.substr(26));
        }
        ASSERT_TRUE(a_.bridge("10.10.1.2")) << tenv_file(a_.root + "/atmtapd.log");
        ASSERT_TRUE(b_.bridge("10.10.2.2")) << tenv_file(b_.root + "/atmtapd.log");
        std::string out;
        for (LecHost *h : {&a_, &b_}) {
            ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
        }
        ASSERT_TRUE(a_.wait_state(LEC_READY)) << "A: state " << a_.state() << "\n" << a_.messages();
        ASSERT_TRUE(b_.wait_state(LEC_READY)) << "B: state " << b_.state() << "\n" << b_.messages();
        struct {
            LecHost *h;
            const char *gw;
        } gws[] = {{&a_, "10.10.1.1"}, {&b_, "10.10.2.1"}};
        for (auto &g : gws) {
            ASSERT_EQ(
                g.h->nsrun({"ip", "neigh", "replace", g.gw, "lladdr", p_.mac(), "dev", "lanmux0", "nud", "permanent"},
                           &out),
                0)
                << out;
            ASSERT_EQ(g.h->nsrun({"ip", "route", "replace", "default", "via", g.gw, "dev", "lanmux0"}, &out), 0) << out;
        }
    }

    int ping(LecHost &from, const std::string &to, int count, std::string *out = nullptr, const char *interval = "0.05")
    {
        return from.nsrun({"ping", "-c", std::to_string(count), "-W", "2", "-i", interval, to}, out);
    }
    std::string dump(LecHost &h, const std::vector<std::string> &args)
    {
        std::vector<std::string> a = {"mpoadump"};
        a.insert(a.end(), args.begin(), args.end());
        std::string out;
        h.tool(a, &out);
        return out;
    }
    /* the ingress-cache row of ip in mpoadump -I: state, frames on LANE and on the shortcut, shortcut VCI */
    struct IceRow {
        bool found = false;
        int state = 0;
        long lane = 0, sc = 0;
        int sc_vci = 0;
    };
    IceRow ice(LecHost &h, const std::string &ip)
    {
        IceRow r;
        std::istringstream in(dump(h, {"-I"}));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string idx, addr, mpsv, mpcv;
            long mpsi, mpci;
            if (!(w >> idx >> r.state >> addr) || addr != ip)
                continue;
            w >> r.lane >> r.sc >> mpsi >> mpci >> mpsv >> mpcv;
            r.found = true;
            r.sc_vci = mpcv.size() > 2 ? atoi(mpcv.c_str() + 2) : 0;
            return r;
        }
        return IceRow{};
    }
    /* rows of mpoadump -E in use */
    int egress_entries(LecHost &h)
    {
        std::istringstream in(dump(h, {"-E"}));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            int idx, state;
            if (sscanf(line.c_str(), "%d %d", &idx, &state) == 2 && state == ECE_IN_USE)
                n++;
        }
        return n;
    }
    /* the MPS is in the client's list (mpoadump -s) under the router MAC */
    bool lists_mps(LecHost &h)
    {
        return dump(h, {"-s"}).find("47000580ffe1000000f2150003-020000000350/60  02:00:00:00:03:50") !=
               std::string::npos;
    }
    /* a ping train that resolves A's flow to B and B's back */
    bool resolve()
    {
        std::string out;
        ping(a_, "10.10.2.2", 30, &out);
        return tenv_wait(
            [&] { return ice(a_, "10.10.2.2").state == ICE_RESOLVED && ice(b_, "10.10.1.2").state == ICE_RESOLVED; },
            10000, 100);
    }
    mpc_t mpc(LecHost &h)
    {
        mpc_t m = {};
        h.kread("lanmux_softc", offsetof(lanmux_softc_t, mpc), &m, sizeof m);
        return m;
    }
};

#endif
