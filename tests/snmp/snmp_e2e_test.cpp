// mibagentd under snmpd, end to end in a network namespace of its own: start-up
// and shutdown, command-line errors, communities, ifStack against the kernel's
// interface list, SONET and AToM values that follow the switch's line, the
// interval ring, and the threshold trap from scripted error words.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_env.h"

namespace
{

std::string root, trapconf, traplog;
TenvSwitch sw;
pid_t kernel = -1, master = -1, trapd = -1;
bool usable;
std::string why;

int sys(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string o;
    int rc = test_run(argv, &o, true);
    if (out)
        *out = o;
    return rc;
}

std::string snmp(const std::vector<std::string> &args)
{
    std::vector<std::string> a = args;
    a.insert(a.begin() + 1, {"-On", "-t", "1", "-r", "0"});
    std::string out;
    sys(a, &out);
    return out;
}

std::string get(const std::string &oid, const char *community = "public", const char *version = "-v2c")
{
    return snmp({"snmpget", version, "-c", community, "127.0.0.1", oid});
}

std::string walk(const std::string &oid, const char *version = "-v2c")
{
    return snmp({"snmpwalk", version, "-c", "public", "127.0.0.1", oid});
}

/* the INTEGER value of one Get, or -1 */
long intval(const std::string &oid)
{
    std::smatch m;
    std::string out = get(oid);
    if (std::regex_search(out, m, std::regex("INTEGER: (-?[0-9]+)")))
        return std::stol(m[1]);
    return -1;
}

void write_file(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

/* one-off additions to the adapters' counters, put in place whole (the host reads the file at any time) */
void script_count(const std::string &lines)
{
    std::string path = root + "/var/run/atmsim.count";
    write_file(path + ".tmp", lines);
    rename((path + ".tmp").c_str(), path.c_str());
}

struct Agent {
    pid_t pid = -1;
    std::string log;
    bool start(std::vector<std::string> args, int tick_ms = 1000)
    {
        log = root + "/mibagentd." + std::to_string(tenv_now_ms()) + ".log";
        setenv("MIBAGENTD_TICK_MS", std::to_string(tick_ms).c_str(), 1);
        args.insert(args.begin(), "mibagentd");
        pid = tenv_spawn(args, root, log, "trap subtree registered");
        unsetenv("MIBAGENTD_TICK_MS");
        /* the groups are initialised once the subtrees are registered */
        return pid > 0 &&
               tenv_wait([&] { return walk("1.3.6.1.2.1.10.39.1.1.1.1.1").find("INTEGER") != std::string::npos; },
                         10000, 50);
    }
    std::string text() { return tenv_file(log); }
    int hup()
    {
        kill(pid, SIGHUP);
        int st = -1;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
    ~Agent() { tenv_kill(&pid); }
};

class Snmp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
            why = "needs root for a network namespace and snmpd";
            return;
        }
        if (access("/usr/sbin/snmpd", X_OK) != 0 || access("/usr/sbin/snmptrapd", X_OK) != 0) {
            why = "snmpd and snmptrapd are not installed";
            return;
        }
        setenv("MIBS", "", 1);
        sys({"ip", "link", "set", "lo", "up"});
        root = test_tmproot("snmp");
        chmod(root.c_str(), 0755);
        if (!sw.start(root + "/switch"))
            return;
        write_file(root + "/etc/snmp/conf/mibagentd.conf",
                   "# test\nREAD-COMMUNITY public:other\nwrite-community private\ntrap-hosts 127.0.0.1\n"
                   "enableAuthTrap 1\n");
        kernel = tenv_spawn({"atmkernel", "-f", "-n", "2", "-l", "4,3", "-s", sw.sock, "-p", "0,1"}, root,
                            root + "/atmkernel.log", "atmkernel: ready");
        if (kernel < 0)
            return;
        std::filesystem::create_directories(root + "/etc/atm");
        tenv_run({"vrinit", "-d", "-a", "2"}, root);
        tenv_run({"vrinit", "-m", "-s", "/Adapter0", "-k", "SonetMibIntervals", "-v", "4"}, root);
        trapconf = root + "/snmptrapd.conf";
        traplog = root + "/traps.log";
        write_file(trapconf, "disableAuthorization yes\nformat1 TRAP %N %w %q\\n\nformat2 TRAP2 %V\\n\n");
        trapd = fork();
        if (trapd == 0)
            test_exec("/usr/sbin/snmptrapd",
                      {"snmptrapd", "-f", "-C", "-c", trapconf, "-Lf", traplog, "udp:127.0.0.1:162"}, false);
        master = tenv_spawn({"snmpmaster"}, root, root + "/snmpmaster.log");
        usable =
            master > 0 && tenv_wait([] { return access((root + "/var/agentx/master").c_str(), F_OK) == 0; }, 10000, 20);
        if (!usable)
            why = "the master agent did not start";
    }
    static void TearDownTestSuite()
    {
        tenv_kill(&master);
        tenv_kill(&trapd);
        tenv_kill(&kernel);
        sw.stop();
        if (!root.empty() && !::testing::Test::HasFailure())
            std::filesystem::remove_all(root);
    }
    void SetUp() override
    {
        if (!usable)
            GTEST_SKIP() << why;
    }
};

TEST_F(Snmp, CommandLineAndConfigurationErrors)
{
    std::string out;
    EXPECT_EQ(tenv_run({"mibagentd", "-x"}, root, &out), 1);
    EXPECT_NE(out.find("USAGE: mibagentd [ -i -a -d (1..4) -l -t -s T (time_out value) ]"), std::string::npos);
    EXPECT_EQ(tenv_run({"mibagentd", "-d", "1", "extra"}, root, &out), 1);

    std::string empty = test_tmproot("snmpnoconf");
    EXPECT_EQ(tenv_run({"mibagentd", "-d", "1"}, empty, &out), 1);
    EXPECT_NE(out.find("cannot open file /etc/snmp/conf/mibagentd.conf\n"), std::string::npos);
    std::filesystem::remove_all(empty);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        if (setuid(65534) != 0)
            _exit(99);
        test_exec(test_bin("mibagentd"), {"mibagentd"}, false);
    }
    close(p[1]);
    char buf[256] = {};
    ssize_t n = read(p[0], buf, sizeof(buf) - 1);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(buf).find("Not a supersuper,can't execute"), std::string::npos);
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

TEST_F(Snmp, StartUpRegistersEverySubtreeAndHangUpRemovesThem)
{
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1"})) << a.text();
    std::string t = a.text();
    size_t pos = 0;
    for (const char *line : {"Sonet subtree registered \n", "ifStack subtree registered \n",
                             "Atom subtree registered \n", "trap subtree registered \n", "Lec subtree registered \n"}) {
        size_t at = t.find(line, pos);
        EXPECT_NE(at, std::string::npos) << line;
        pos = at == std::string::npos ? pos : at;
    }
    const char *regs[] = {"0.8.1.3.6.1.2.1.10.39.127", "0.8.1.3.6.1.2.1.31.1.127", "0.7.1.3.6.1.2.1.37.127",
                          "0.7.1.3.6.1.4.1.278.127", "0.7.1.3.6.1.4.1.353.127"};
    std::string mods = walk("1.3.6.1.4.1.8072.1.2.1.1.4");
    for (const char *r : regs)
        EXPECT_NE(mods.find(r), std::string::npos) << r;

    int st = a.hup();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    mods = walk("1.3.6.1.4.1.8072.1.2.1.1.4");
    for (const char *r : regs)
        EXPECT_EQ(mods.find(r), std::string::npos) << r;
    EXPECT_EQ(walk("1.3.6.1.2.1.10.39").find("INTEGER"), std::string::npos);
}

TEST_F(Snmp, CommunitiesAndAuthenticationTraps)
{
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1"}));
    const std::string te1 = "1.3.6.1.4.1.278.2.2.1.1.0";
    EXPECT_NE(get(te1, "public").find("INTEGER: 2"), std::string::npos);
    EXPECT_NE(get(te1, "other", "-v1").find("INTEGER: 2"), std::string::npos);
    size_t before = tenv_file(traplog).size();
    EXPECT_NE(get(te1, "nobody", "-v1").find("Timeout"), std::string::npos);
    EXPECT_TRUE(tenv_wait([&] { return tenv_file(traplog).size() > before; }, 5000, 50))
        << "no authenticationFailure trap";

    /* three bindings, the second served by nobody: status 2 at index 2 */
    std::string out = snmp(
        {"snmpget", "-v1", "-c", "public", "127.0.0.1", te1, "1.3.6.1.4.1.278.2.2.1.9.0", "1.3.6.1.4.1.278.2.2.1.2.0"});
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed object: .1.3.6.1.4.1.278.2.2.1.9.0"), std::string::npos) << out;

    /* Sets: refused with the read community, a trap enable of 3 is noSuchName,
     * the current value needs no request to the module */
    out = snmp({"snmpset", "-v1", "-c", "public", "127.0.0.1", te1, "i", "2"});
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
    out = snmp({"snmpset", "-v1", "-c", "private", "127.0.0.1", te1, "i", "3"});
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
    out = snmp({"snmpset", "-v2c", "-c", "private", "127.0.0.1", te1, "i", "2"});
    EXPECT_NE(out.find(".1.3.6.1.4.1.278.2.2.1.1.0 = INTEGER: 2"), std::string::npos) << out;
    out = snmp({"snmpset", "-v1", "-c", "private", "127.0.0.1", "1.3.6.1.2.1.10.39.1.1.1.1.1.1", "i", "1"});
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
}

TEST_F(Snmp, IfStackFollowsTheInterfaceList)
{
    sys({"ip", "tuntap", "add", "dev", "lanmux0", "mode", "tap"});
    sys({"ip", "tuntap", "add", "dev", "lanmux33", "mode", "tap"});
    sys({"ip", "tuntap", "add", "dev", "lanmux16", "mode", "tap"}); /* Classical IP: never a LEC */
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1"}));
    auto ix = [](const char *n) { return std::to_string(if_nametoindex(n)); };
    ASSERT_NE(ix("bx0"), "0");
    /* adapter 1 runs at 25.6 Mbit/s: no SONET sublayers, so only its LEC's row over its ATM interface */
    std::vector<std::pair<std::string, std::string>> want = {
        {"0", ix("lanmux0")}, {"0", ix("lanmux33")},      {ix("bx0"), ix("bx1")},       {ix("bx1"), ix("bx2")},
        {ix("bx2"), "0"},     {ix("lanmux0"), ix("bx0")}, {ix("lanmux33"), ix("bx32")},
    };
    std::string out = walk("1.3.6.1.2.1.31.1.2.1.3");
    for (const auto &w : want)
        EXPECT_NE(out.find(".1.3.6.1.2.1.31.1.2.1.3." + w.first + "." + w.second + " = INTEGER: 1"), std::string::npos)
            << w.first << "," << w.second << "\n"
            << out;
    EXPECT_EQ(out.find("." + ix("lanmux16") + " = "), std::string::npos);
    EXPECT_EQ(out.find(".1.3.6.1.2.1.31.1.2.1.3." + ix("bx32") + "."), std::string::npos);
    /* the same index in snmpd's own ifTable */
    EXPECT_TRUE(tenv_wait([&] { return get("1.3.6.1.2.1.2.2.1.2." + ix("bx0")).find("\"bx0\"") != std::string::npos; },
                          20000, 200))
        << get("1.3.6.1.2.1.2.2.1.2." + ix("bx0"));
}

TEST_F(Snmp, SonetAndTcFollowTheLine)
{
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1"}));
    std::string line = std::to_string(if_nametoindex("bx2")), path = std::to_string(if_nametoindex("bx1")),
                atm = std::to_string(if_nametoindex("bx0"));
    const std::string section = "1.3.6.1.2.1.10.39.1.2.1.1.1." + line, linest = "1.3.6.1.2.1.10.39.1.3.1.1.1." + line,
                      pathst = "1.3.6.1.2.1.10.39.2.1.1.1.2." + path, tc = "1.3.6.1.2.1.37.1.4.1.2." + atm,
                      ocd = "1.3.6.1.2.1.37.1.4.1.1." + atm;
    ASSERT_TRUE(tenv_wait([&] { return intval(section) == 1; }, 10000, 100)) << get(section);
    EXPECT_EQ(intval(linest), 1);
    EXPECT_EQ(intval(pathst), 1);
    EXPECT_EQ(intval(tc), 1);
    long losses = intval(ocd);

    ASSERT_TRUE(sw.line(0, false));
    EXPECT_TRUE(tenv_wait([&] { return intval(section) == 6; }, 10000, 100)) << get(section);
    EXPECT_EQ(intval(linest), 6);
    EXPECT_EQ(intval(pathst), 6);
    EXPECT_EQ(intval(tc), 2);
    EXPECT_EQ(intval(ocd), losses + 1);
    ASSERT_TRUE(sw.line(0, true));
    EXPECT_TRUE(tenv_wait([&] { return intval(section) == 1; }, 10000, 100));

    /* the 25.6 Mbit/s adapter has no SONET rows; without a daemon no interface configuration */
    std::string medium = walk("1.3.6.1.2.1.10.39.1.1.1.1.1");
    EXPECT_EQ(std::count(medium.begin(), medium.end(), '\n'), 1) << medium;
    EXPECT_EQ(get("1.3.6.1.2.1.37.1.2.1.1." + atm).find("INTEGER"), std::string::npos);
}

TEST_F(Snmp, IntervalRingKeepsTheLatestFourIntervals)
{
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1", "-s"}, 1)); /* 900 ticks of 1 ms per interval */
    std::string line = std::to_string(if_nametoindex("bx2"));
    const std::string valid = "1.3.6.1.2.1.10.39.1.1.1.1.3." + line, elapsed = "1.3.6.1.2.1.10.39.1.1.1.1.2." + line;
    ASSERT_TRUE(tenv_wait([&] { return intval(valid) == 4; }, 30000, 50));
    auto rollover = [&] {
        long e0 = intval(elapsed);
        return tenv_wait([&] { return intval(elapsed) < e0; }, 20000, 20);
    };
    ASSERT_TRUE(rollover());
    script_count("0 suni 29 7\n"); /* section CVs of the next interval */
    ASSERT_TRUE(rollover());
    EXPECT_EQ(intval(valid), 4);
    const std::string cvs = "1.3.6.1.2.1.10.39.1.2.2.1.5." + line + ".";
    EXPECT_EQ(intval(cvs + "1"), 7);
    EXPECT_EQ(intval(cvs + "2"), 0);
    EXPECT_EQ(intval(cvs + "4"), 0);
    EXPECT_EQ(get(cvs + "5").find("INTEGER"), std::string::npos);
}

TEST_F(Snmp, ErrorWordAboveItsThresholdSendsTrapThree)
{
    Agent a;
    ASSERT_TRUE(a.start({"-d", "1", "-t"}, 50));
    auto traps3 = [] {
        std::string t = tenv_file(traplog);
        size_t n = 0;
        for (size_t p = 0; (p = t.find("3.6.1.4.1.278.2 6 .3\n", p)) != std::string::npos; p++)
            n++;
        return n;
    };
    /* the first poll's read resets the counters (enabling trap 3 asks for it) */
    ASSERT_TRUE(tenv_wait([&] { return a.text().find("poll_trapevents failed") != std::string::npos; }, 10000, 20));
    size_t base = traps3();
    script_count("0 err 3 100\n");
    usleep(600000);
    EXPECT_EQ(traps3(), base) << "word 3 at 100 must not trap";
    script_count("0 err 3 1\n");
    EXPECT_TRUE(tenv_wait([&] { return traps3() >= base + 3; }, 10000, 50)) << tenv_file(traplog);
    EXPECT_NE(a.text().find("TRAP occurred threshold exceeded\n"), std::string::npos) << a.text().substr(0, 3000);
}

} // namespace
