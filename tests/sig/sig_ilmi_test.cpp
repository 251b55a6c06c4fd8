// ILMI end to end: a switch with a capture and UDP bridges, host A (two
// adapters, ports 0-1) and host B (port 2) with address registration on.
// The switch writes each port's prefix, the hosts register prefix + ESI + 0
// and only then report their links up; the switch reads and writes the
// hosts' ILMI MIB over VCI 16, Net-SNMP's tools reach the same agent through
// the bridge, and tshark decodes every ILMI frame of the capture.
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/test_proc.h"
#include "../support/test_tshark.h"
#include "sig_net.h"

namespace
{

/* Runs an installed program (absolute path) to its end; its standard output
 * and standard error. */
int ext_run(const std::vector<std::string> &args, std::string *out)
{
    out->clear();
    return test_run(args, out, true);
}

/* Runs $ATM_BIN/sigmonitor under root with the given input; output and status. */
int monitor(const std::string &root, const std::string &input, std::string *out)
{
    int in[2], o[2];
    if (pipe(in) != 0 || pipe(o) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(o[1], 1);
        dup2(o[1], 2);
        close(in[1]);
        close(o[0]);
        setenv("ATM_ROOT", root.c_str(), 1);
        std::string prog = std::string(getenv("ATM_BIN")) + "/sigmonitor";
        test_exec(prog, {"sigmonitor"}, false);
    }
    close(in[0]);
    close(o[1]);
    if (write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        input.size();
    close(in[1]);
    out->clear();
    char b[4096];
    ssize_t n;
    while ((n = read(o[0], b, sizeof b)) > 0)
        out->append(b, size_t(n));
    close(o[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string hex(const uint8_t *b, size_t n) { return test_hex(b, n); }

class SigIlmi : public SigNet
{
protected:
    int udp_ = 0; /* bridge of port p: udp_ + p */
    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("ilmitest");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        udp_ = 20000 + int(getpid() % 20000) * 2 % 40000;
        std::vector<std::string> extra = {"--pcap", "/var/ilmi.pcap", "-v"};
        for (int p = 0; p < 3; p++)
            extra.insert(extra.end(), {"--ilmi-bridge", std::to_string(p) + ":" + std::to_string(udp_ + p)});
        ASSERT_TRUE(sw_.start(d + "/switch", extra));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0, 2, true));
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 2, 1, true));
        ASSERT_TRUE(a_.start_daemon()) << a_.log();
        ASSERT_TRUE(b_.start_daemon()) << b_.log();
    }
    std::string ctl(const std::vector<std::string> &args, int *rc = nullptr)
    {
        std::vector<std::string> a = {"atmswitchctl"};
        a.insert(a.end(), args.begin(), args.end());
        std::string out;
        int r = sig_run(a, sw_.root, &out);
        if (rc)
            *rc = r;
        return out;
    }
    /* Net-SNMP's tool against port p's bridge */
    std::string snmp(const char *tool, int p, const std::vector<std::string> &args, int *rc = nullptr,
                     const char *community = "ILMI")
    {
        std::vector<std::string> a = {
            std::string("/usr/bin/") + tool,        "-v1", "-c", community, "-On", "-t", "2", "-r", "2",
            "127.0.0.1:" + std::to_string(udp_ + p)};
        a.insert(a.end(), args.begin(), args.end());
        std::string out;
        int r = ext_run(a, &out);
        if (rc)
            *rc = r;
        return out;
    }
};

/* Every port's prefix is written and prefix + ESI + 0 registered; the link
 * comes up with that address at the daemon and in the module. */
TEST_F(SigIlmi, LinksComeUpWithRegisteredAddresses)
{
    setup_both();
    std::vector<swc_ilmi_info> info;
    ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
    struct {
        SigHost *h;
        int link, port;
    } links[] = {{&a_, 0, 0}, {&a_, 1, 1}, {&b_, 0, 2}};
    for (auto &l : links) {
        SigReq st = l.h->link_status(l.link);
        EXPECT_EQ(st.pl()[2], 2) << "ILMI state registered, port " << l.port;
        const uint8_t *addr = st.pl() + 9;
        const swc_ilmi_info &i = info[size_t(l.port)];
        EXPECT_TRUE(i.taken) << l.port;
        EXPECT_EQ(memcmp(addr, i.prefix, 13), 0) << "the switch's prefix, port " << l.port;
        EXPECT_EQ(addr[19], 0) << "selector 0";
        ASSERT_EQ(i.naddrs, 1) << l.port;
        EXPECT_EQ(memcmp(i.addrs[0], addr, 20), 0) << "registered at the switch, port " << l.port;
        auto sc = l.h->softc(l.link);
        ASSERT_TRUE(sc);
        EXPECT_EQ(memcmp(sc->atm_addr, addr, 20), 0) << "the module's address";
        EXPECT_EQ(sc->sap_registered, 1u);
        EXPECT_EQ(memcmp(addr + 13, sc->macaddr, 6), 0) << "ESI is the adapter's MAC";
    }
    std::string out;
    ASSERT_EQ(a_.sigsetup({"-a", "-l", "1"}, &out), 0);
    EXPECT_NE(out.find("atmInterfaceIlmiVci: 16"), std::string::npos) << out;
    EXPECT_NE(out.find("Address Type: 2"), std::string::npos) << out;
    std::string list = ctl({"ilmi"});
    EXPECT_NE(list.find("port 1: prefix " + hex(info[1].prefix, 13) + " taken"), std::string::npos) << list;
    EXPECT_NE(list.find("registered " + hex(info[1].addrs[0], 20)), std::string::npos) << list;
}

/* The switch reads what the daemon wrote, and a Set over host A's second
 * channel changes only interface 2. */
TEST_F(SigIlmi, TheSwitchReadsAndWritesTheHostMib)
{
    setup_both();
    int rc;
    std::string out = ctl({"ilmi", "1", "get", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.7.0", "1.3.6.1.4.1.353.2.2.1.1.9.0",
                           "1.3.6.1.4.1.353.2.2.1.1.8.0", "1.3.6.1.4.1.353.2.1.1.1.7.0"},
                          &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("error status 0 index 0"), std::string::npos) << out;
    EXPECT_NE(out.find("STRING: \"Brontavesk ATM Adapter\""), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 8"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.353.2.2.1.1.9.0 = INTEGER: "), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.353.2.2.1.1.8.0 = INTEGER: 2"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.353.2.1.1.1.7.0 = \"\""), std::string::npos)
        << "the port configuration writes an empty interface name: " << out;

    out = ctl({"ilmi", "1", "set", "1.3.6.1.2.1.1.5.0", "s", "second-port"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(ctl({"ilmi", "1", "get", "1.3.6.1.2.1.1.5.0"}).find("\"second-port\""), std::string::npos);
    EXPECT_NE(ctl({"ilmi", "0", "get", "1.3.6.1.2.1.1.5.0"}).find("\"Brontavesk ATM Adapter\""), std::string::npos)
        << "interface 1 unchanged";

    out = ctl({"ilmi", "0", "get", "1.3.6.1.2.1.99.0"}, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("error status 2 index 1"), std::string::npos) << out;
}

/* Net-SNMP's tools reach the agent through the bridge, over the real channel. */
TEST_F(SigIlmi, NetSnmpToolsThroughTheBridge)
{
    if (access("/usr/bin/snmpget", X_OK) != 0 || access("/usr/bin/snmpwalk", X_OK) != 0)
        GTEST_SKIP() << "Net-SNMP's tools (package snmp) are not installed";
    setup_both();
    int rc;
    std::string out = snmp("snmpget", 2, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.353.2.2.1.1.3.0"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"Your commercial here\""), std::string::npos) << out;
    size_t at = out.find(".1.3.6.1.4.1.353.2.2.1.1.3.0 = INTEGER: ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string maxVccs = out.substr(at, out.find('\n', at) - at);
    /* the GetNext rule: the column's .0 answers itself with the receiver's value */
    out = snmp("snmpgetnext", 2, {"1.3.6.1.4.1.353.2.2.1.1.3.0"}, &rc);
    EXPECT_NE(out.find(maxVccs), std::string::npos) << out;
    /* walks of the snmp group and of the prefix table */
    out = snmp("snmpwalk", 1, {"1.3.6.1.2.1.11"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(".1.3.6.1.2.1.11.1.0 = Counter32:"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.2.1.11.30.0 = INTEGER: 1"), std::string::npos) << out;
    EXPECT_EQ(out.find(".1.3.6.1.2.1.11.7.0"), std::string::npos) << out;
    out = snmp("snmpwalk", 1, {"1.3.6.1.4.1.353.2.7"}, &rc);
    EXPECT_NE(out.find(".1.3.6.1.4.1.353.2.7.1.1.3.0.13.71.0.5.128.255.225.0.0.0.242.21.0.1 = INTEGER: 1"),
              std::string::npos)
        << "port 1's prefix: " << out;
    /* the VPC, VCC and ABR tables hold no rows: each walk ends cleanly with none */
    for (const char *t :
         {"1.3.6.1.4.1.353.2.4", "1.3.6.1.4.1.353.2.5", "1.3.6.1.4.1.353.2.9", "1.3.6.1.4.1.353.2.10"}) {
        out = snmp("snmpwalk", 1, {t}, &rc);
        EXPECT_EQ(out.find(std::string(t) + "."), std::string::npos) << t << ": " << out;
        EXPECT_EQ(rc, 0) << t << ": " << out;
        EXPECT_TRUE(out.empty() || out == "End of MIB\n") << t << ": " << out;
    }
    out = snmp("snmpgetnext", 1, {"1.3.6.1.4.1.353.2.4"}, &rc);
    EXPECT_EQ(out.find(".1.3.6.1.4.1.353.2.7.1.1.3.0.13."), 0u) << "past both tables to the prefix table: " << out;
    /* the ILMI-4.0-only registration administration table is invisible */
    out = snmp("snmpgetnext", 1, {"1.3.6.1.4.1.353.2.11"}, &rc);
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
    /* a community the agent does not know gets no answer */
    out = snmp("snmpget", 1, {"1.3.6.1.2.1.1.1.0"}, &rc, "public");
    EXPECT_NE(rc, 0) << out;
    /* snmpset of sysLocation through port 2 */
    out = snmp("snmpset", 2, {"1.3.6.1.2.1.1.6.0", "s", "rack 4"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(snmp("snmpget", 2, {"1.3.6.1.2.1.1.6.0"}).find("\"rack 4\""), std::string::npos);
}

/* One Get of the whole physical group over host B's bridge: the port row, whose interface name the
 * port configuration leaves empty, and the scalars the daemon wrote. */
TEST_F(SigIlmi, ThePhysicalGroupInOneGet)
{
    if (access("/usr/bin/snmpget", X_OK) != 0)
        GTEST_SKIP() << "Net-SNMP's tools (package snmp) are not installed";
    setup_both();
    std::vector<std::string> oids;
    for (int col = 1; col <= 8; col++)
        oids.push_back("1.3.6.1.4.1.353.2.1.1.1." + std::to_string(col) + ".0");
    for (int col = 2; col <= 4; col++)
        oids.push_back("1.3.6.1.4.1.353.2.1." + std::to_string(col) + ".0");
    int rc;
    std::string out = snmp("snmpget", 2, oids, &rc);
    ASSERT_EQ(rc, 0) << out;
    auto sc = b_.softc(0);
    ASSERT_TRUE(sc);
    const std::string esi = hex(sc->macaddr, 6);
    std::string sysid;
    for (size_t i = 0; i < esi.size(); i += 2)
        sysid += (i ? " " : "") + esi.substr(i, 2);
    for (char &c : sysid)
        c = char(toupper(c));
    std::vector<std::string> want = {
        ".1.3.6.1.4.1.353.2.1.1.1.1.0 = INTEGER: 1",
        ".1.3.6.1.4.1.353.2.1.1.1.2.0 = \"\"",
        ".1.3.6.1.4.1.353.2.1.1.1.3.0 = OID: .0.0", /* empty identifiers, as Net-SNMP shows them */
        ".1.3.6.1.4.1.353.2.1.1.1.4.0 = OID: .0.0",
        ".1.3.6.1.4.1.353.2.1.1.1.5.0 = INTEGER: 0",
        ".1.3.6.1.4.1.353.2.1.1.1.6.0 = OID: .0.0",
        ".1.3.6.1.4.1.353.2.1.1.1.7.0 = \"\"", /* not the row's default "ATM Interface #1" */
        ".1.3.6.1.4.1.353.2.1.1.1.8.0 = INTEGER: 1",
        ".1.3.6.1.4.1.353.2.1.2.0 = IpAddress: 0.0.0.0",
        ".1.3.6.1.4.1.353.2.1.3.0 = Variable has bad type", /* Net-SNMP's text for an empty NsapAddress */
        ".1.3.6.1.4.1.353.2.1.4.0 = Hex-STRING: " + sysid + " ",
    };
    std::vector<std::string> got;
    for (size_t p = 0, e; p < out.size(); p = e + 1) {
        e = out.find('\n', p);
        if (e == std::string::npos)
            e = out.size();
        if (e > p)
            got.push_back(out.substr(p, e - p));
    }
    EXPECT_EQ(got, want) << out;
}

/* A port unbind of an enabled port with ILMI takes the port down and leaves
 * the daemon serving; an enable brings the port back, registered again. */
TEST_F(SigIlmi, PortUnbindThenEnable)
{
    setup_both();
    auto port_op = [&](uint8_t op) {
        SigReq r(DAI_SIG_CFG, 5, 1, 28, 28);
        r.pl()[2] = op;
        r.h()->resp_status = 0xDEAD;
        EXPECT_EQ(a_.dai(&r), 0) << int(op);
        return r.h()->resp_status;
    };
    EXPECT_EQ(port_op(8), 0);
    EXPECT_EQ(a_.link_status(0).h()->resp_status, 0) << "the daemon still answers" << a_.log();
    EXPECT_TRUE(a_.link_up(0));
    EXPECT_FALSE(a_.link_up(1)) << "the unbound port is down";
    EXPECT_EQ(a_.log().find("SError"), std::string::npos) << a_.log();
    EXPECT_EQ(port_op(1), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up() && a_.link_status(1).pl()[2] == 2; })) << a_.log();
}

/* sigsetup -r then -s, repeatedly: the entity starts from nothing each time
 * (the pool count of 0x21/3 does not grow) and the links register again. */
TEST_F(SigIlmi, GlobalRestartRegistersAgain)
{
    setup_both();
    auto pools = [&] {
        SigReq r(DAI_SIG_INFO, 3, 0, 36, 24);
        a_.dai(&r);
        return r.pl()[10];
    };
    uint8_t before = pools();
    for (int round = 1; round <= 3; round++) {
        std::string out;
        ASSERT_EQ(a_.sigsetup({"-r"}, &out), 0);
        ASSERT_TRUE(sig_wait([&] { return count(a_.log(), "Please trigger signaling startup") == size_t(round); }))
            << a_.log();
        ASSERT_TRUE(sig_wait([&] {
            auto sc = a_.softc(0);
            return sc && sc->sig_up == 1;
        }));
        ASSERT_EQ(a_.sigsetup({"-s"}, &out), 0);
        ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
        EXPECT_EQ(a_.link_status(1).pl()[2], 2) << "registered again, round " << round;
        EXPECT_EQ(pools(), before) << "round " << round;
    }
    std::vector<swc_ilmi_info> info;
    ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
    EXPECT_EQ(info[0].naddrs, 1) << "the cold start made the switch forget the old registration";
    EXPECT_GE(info[0].in[4], 4u) << "a coldStart trap per start";
}

/* Switch-side triggers: a coldStart trap from the switch takes the link
 * down and registration runs again; with ILMI off at the switch the host
 * gets no prefix and no link comes up until ILMI is back. */
TEST_F(SigIlmi, SwitchColdStartAndSilence)
{
    setup_both();
    std::vector<swc_ilmi_info> info;
    ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
    uint64_t traps = info[0].in[4];
    ASSERT_EQ(swc_ilmi_set_port(&sw_.cli, 0, SWC_ILMI_COLDSTART), 0);
    ASSERT_TRUE(sig_wait([&] {
        std::vector<swc_ilmi_info> v;
        return swc_ilmi_list(&sw_.cli, &v) == 0 && v[0].in[4] > traps && v[0].naddrs == 1;
    })) << a_.log();
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_EQ(a_.link_status(0).pl()[2], 2);
    EXPECT_TRUE(a_.link_up(1)) << "the other link is untouched";

    /* silence: the host's traps find no prefix, the restarted link stays down */
    ASSERT_EQ(swc_ilmi_set_port(&sw_.cli, 2, SWC_ILMI_NOPREFIX), 0);
    ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
    traps = info[2].in[4];
    ASSERT_EQ(swc_ilmi_set_port(&sw_.cli, 2, SWC_ILMI_COLDSTART), 0);
    ASSERT_TRUE(sig_wait([&] {
        std::vector<swc_ilmi_info> v;
        return swc_ilmi_list(&sw_.cli, &v) == 0 && v[2].in[4] > traps && v[2].naddrs == 0;
    })) << b_.log();
    usleep(300 * 1000);
    EXPECT_FALSE(b_.all_up());
    EXPECT_NE(b_.link_status(0).pl()[2], 2) << "not registered";
    ASSERT_EQ(swc_ilmi_set_port(&sw_.cli, 2, SWC_ILMI_PREFIX), 0);
    /* the host repeats its coldStart trap every 5 s until a prefix is written */
    ASSERT_TRUE(sig_wait([&] { return b_.all_up(); }, 15000)) << b_.log();
    EXPECT_EQ(b_.link_status(0).pl()[2], 2);
}

/* The switch forgets the port's registration: port change detection (soak 2 s
 * from the configuration file) finds the table empty, ILMI goes down and the
 * link registers again. */
TEST_F(SigIlmi, ForgottenRegistrationIsNoticed)
{
    ASSERT_EQ(
        sig_run({"vrinit", "-m", "-s", "/Adapter0/Signalling0/IlmiSection0", "-k", "IlmiTmrILMIPortDetect", "-v", "20"},
                a_.root),
        0);
    setup_both();
    ASSERT_EQ(swc_ilmi_set_port(&sw_.cli, 0, SWC_ILMI_FORGET), 0);
    ASSERT_TRUE(
        sig_wait([&] { return a_.log().find("MuLiUmeDiscInd: link: 0x0, reason: 0x3") != std::string::npos; }, 20000))
        << a_.log();
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    std::vector<swc_ilmi_info> info;
    ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
    EXPECT_EQ(info[0].naddrs, 1) << "registered again";
    EXPECT_TRUE(a_.link_up(1));
}

/* Auto-configuration: a switch port running UNI 3.0 moves its host's link to
 * UNI 3.0; with IlmiEnableAutoConfig 0 the link keeps UNI 3.1 and the
 * mismatch is printed. */
TEST_F(SigIlmi, AutoConfigurationOfTheUniVersion)
{
    int rc;
    ctl({"signalling", "2", "uni30"}, &rc);
    ASSERT_EQ(rc, 0);
    ctl({"signalling", "1", "uni30"}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(
        sig_run({"vrinit", "-m", "-s", "/Adapter1/Signalling0/IlmiSection0", "-k", "IlmiEnableAutoConfig", "-v", "0"},
                a_.root),
        0);
    ASSERT_EQ(b_.sigsetup({"-s"}), 0);
    ASSERT_TRUE(sig_wait([&] {
        return b_.log().find("Q.SAAL link=0  UP") != std::string::npos && b_.link_status(0).pl()[2] == 2;
    })) << b_.log();
    EXPECT_EQ(b_.link_status(0).pl()[5], 0) << "UNI 3.0";
    EXPECT_NE(b_.log().find("Configure Link: 0 to run UNI 3.0"), std::string::npos) << b_.log();
    EXPECT_EQ(count(b_.log(), "UNI Autoconfiguration Procedure applied"), 1u) << "one ILMI restart";
    ASSERT_EQ(a_.sigsetup({"-s"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.log().find("Possible UniVersion mismatch detected") != std::string::npos; }))
        << a_.log();
    EXPECT_EQ(a_.link_status(1).pl()[5], 1) << "statically UNI 3.1";
}

/* A daemon killed outright: the new one registers the links again. */
TEST_F(SigIlmi, DaemonKilledRegistersAgain)
{
    setup_both();
    sig_kill(&a_.daemon, SIGKILL);
    ASSERT_TRUE(a_.start_daemon()) << a_.log();
    ASSERT_EQ(a_.sigsetup({"-s"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_EQ(a_.link_status(0).pl()[2], 2);
}

/* sigmonitor: the menu and its range prompt, the ILMI trace switching the
 * packet dumps on and off, statistics equal to 0x21/3 read directly. */
TEST_F(SigIlmi, Sigmonitor)
{
    setup_both();
    std::string out;
    EXPECT_EQ(monitor(a_.root, "0\n15\nword\n" + std::string(300, '7') + "\nq\n", &out), 0);
    EXPECT_EQ(count(out, "Enter dbg#: "), 1u) << "no menu after a refused input: " << out;
    EXPECT_EQ(count(out, "enter value between 1 and 14: "), 4u) << out;
    EXPECT_NE(out.find("UNI Signalling API Debugger"), std::string::npos);
    EXPECT_NE(out.find("\t14 - quit\n"), std::string::npos) << out;

    EXPECT_EQ(monitor(a_.root, "7\nx\n", &out), 0) << out;
    ASSERT_TRUE(sig_wait([&] { return a_.log().find("Turn ILMI Debugs On") != std::string::npos; })) << a_.log();
    ctl({"ilmi", "0", "get", "1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(sig_wait([&] { return a_.log().find("RouteSAALPDU: ") != std::string::npos; })) << a_.log();
    EXPECT_EQ(monitor(a_.root, "8\nq\n", &out), 0) << out;
    ASSERT_TRUE(sig_wait([&] { return a_.log().find("Turn ILMI Debugs Off") != std::string::npos; }));
    size_t dumps = count(a_.log(), "RouteSAALPDU: ");
    ctl({"ilmi", "0", "get", "1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(count(a_.log(), "RouteSAALPDU: "), dumps) << "no dumps once off";

    SigReq r(DAI_SIG_INFO, 3, 0, 36, 24);
    a_.dai(&r);
    EXPECT_EQ(monitor(a_.root, "12\n\nq\n", &out), 0) << out;
    EXPECT_NE(out.find("Number of pools (individula Heaps): " + std::to_string(r.pl()[10])), std::string::npos) << out;
    uint16_t cfg;
    memcpy(&cfg, r.pl() + 4, 2);
    char want[64];
    snprintf(want, sizeof want, "\tConfigd DBufs: %4d\n", cfg);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("Pool Id  Bytes Resrvd   In Use  Buckets\n"), std::string::npos) << out;
    EXPECT_EQ(monitor(a_.root, "13\n\nq\n", &out), 0) << out;
    EXPECT_NE(out.find("\t  Buf Size  Free  InUse\n"), std::string::npos) << out;
    /* end of input at the pause */
    EXPECT_EQ(monitor(a_.root, "12\n", &out), 1);
    EXPECT_NE(out.find("fgets EXIT\n"), std::string::npos) << out;
    /* no device */
    EXPECT_EQ(monitor(dir_ + "/nowhere", "q\n", &out), 1);
    EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
}

/* Every frame of VCI 16 in the capture decodes as ILMI/SNMP without errors. */
TEST_F(SigIlmi, CaptureDecodesInTshark)
{
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    setup_both();
    ctl({"ilmi", "0", "getnext", "1.3.6.1.2.1.1"});
    sig_kill(&sw_.pid); /* flushes the capture */
    std::string out;
    ext_run({"/usr/bin/tshark", "-n", "-r", sw_.root + "/var/ilmi.pcap", "-Y", "atm.vci == 16"}, &out);
    size_t frames = 0;
    for (size_t p = out.find('\n'); p != std::string::npos; p = out.find('\n', p + 1))
        frames++;
    EXPECT_GT(frames, 20u) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_NE(out.find("ILMI 43 trap"), std::string::npos) << out;
    EXPECT_NE(out.find("set-request"), std::string::npos) << out;
    EXPECT_NE(out.find("get-response"), std::string::npos) << out;
    EXPECT_EQ(tshark_ilmi_faults(sw_.root + "/var/ilmi.pcap", &frames), "") << "undecoded or faulty frames";
}

} // namespace
