// mibagentd under snmpd, end to end in a network namespace of its own: start-up
// and shutdown, command-line errors, communities, ifStack against the kernel's
// interface list, SONET and AToM values that follow the switch's line, the
// interval ring, and the threshold trap from scripted error words.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "snmp_env.h"

namespace
{

using namespace snmpenv;

class Snmp : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { start(); }
    static void TearDownTestSuite()
    {
        stop(::testing::UnitTest::GetInstance()->current_test_suite()->failed_test_count() > 0);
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
    SubAgent a;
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

/* Each group option serves its group alone beside the trap-enable group; -t alone serves all four with
 * every trap enable on. */
TEST_F(Snmp, GroupOptionsChooseTheSubtrees)
{
    const std::string sonet = "0.8.1.3.6.1.2.1.10.39.127", ifstack = "0.8.1.3.6.1.2.1.31.1.127",
                      atom = "0.7.1.3.6.1.2.1.37.127", trap = "0.7.1.3.6.1.4.1.278.127",
                      lec = "0.7.1.3.6.1.4.1.353.127";
    struct {
        const char *option;
        std::vector<std::string> served;
    } cases[] = {
        {"-s", {sonet, trap}},
        {"-i", {ifstack, trap}},
        {"-a", {atom, trap}},
        {"-l", {lec, trap}},
        {"-t", {sonet, ifstack, atom, trap, lec}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        SubAgent a;
        a.log = root + "/mibagentd" + c.option + ".log";
        a.pid = tenv_spawn({"mibagentd", "-d", "1", c.option}, root, a.log, "trap subtree registered");
        ASSERT_GT(a.pid, 0);
        std::string mods;
        EXPECT_TRUE(tenv_wait(
            [&] {
                mods = walk("1.3.6.1.4.1.8072.1.2.1.1.4");
                return mods.find(c.served.back()) != std::string::npos;
            },
            10000, 50))
            << mods;
        for (const std::string &r : {sonet, ifstack, atom, trap, lec}) {
            bool want = std::find(c.served.begin(), c.served.end(), r) != c.served.end();
            EXPECT_EQ(mods.find(r) != std::string::npos, want) << r << "\n" << mods;
        }
        EXPECT_NE(get("1.3.6.1.4.1.278.2.2.1.5.0").find(std::string("INTEGER: ") + (c.option[1] == 't' ? "1" : "2")),
                  std::string::npos);
        int st = a.hup();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
}

/* Without -d the program detaches: the command returns 0, the agent serves with its standard input and
 * output on /dev/null (never a socket or device opened later), and SIGHUP ends it. */
TEST_F(Snmp, DetachedAgentServesAndEndsOnHangUp)
{
    ASSERT_EQ(tenv_run({"mibagentd"}, root), 0);
    const std::string medium = "1.3.6.1.2.1.10.39.1.1.1.1.1";
    EXPECT_TRUE(tenv_wait([&] { return walk(medium).find("INTEGER") != std::string::npos; }, 10000, 50));
    /* the detached process: mibagentd with this root in its environment */
    pid_t pid = -1;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string comm = tenv_file(e.path().string() + "/comm"), env = tenv_file(e.path().string() + "/environ");
        if (comm == "mibagentd\n" && env.find(std::string("ATM_ROOT=") + root + '\0') != std::string::npos)
            pid = static_cast<pid_t>(atoi(e.path().filename().c_str()));
    }
    ASSERT_GT(pid, 0) << "no detached mibagentd";
    for (int fd : {0, 1}) {
        char link[64] = {};
        EXPECT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), link, 63), 0);
        EXPECT_STREQ(link, "/dev/null") << "descriptor " << fd;
    }
    kill(pid, SIGHUP);
    auto ended = [&] { /* gone, or a zombie until whoever adopted it reaps it */
                       std::string st = tenv_file("/proc/" + std::to_string(pid) + "/stat");
                       size_t paren = st.rfind(')');
                       return kill(pid, 0) != 0 || (paren != std::string::npos && st.compare(paren + 2, 1, "Z") == 0);
    };
    EXPECT_TRUE(tenv_wait(ended, 10000, 20)) << "still running";
    EXPECT_EQ(walk(medium).find("INTEGER"), std::string::npos);
}

TEST_F(Snmp, CommunitiesAndAuthenticationTraps)
{
    SubAgent a;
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

/* A configuration file with no community lists: the master answers nothing, neither Get, GetNext nor
 * Set, and each request gives an authenticationFailure trap (a master of a root of its own). */
TEST_F(Snmp, NoCommunitiesRefuseEveryRequestWithAnAuthenticationTrap)
{
    auto auth_traps = [] { /* "TRAP enterprise generic specific" lines with generic 4 */
                           std::istringstream log(tenv_file(traplog));
                           std::string l;
                           size_t n = 0;
                           while (std::getline(log, l)) {
                               std::istringstream w(l);
                               std::string tag, ent, generic;
                               if (w >> tag >> ent >> generic && tag == "TRAP" && generic == "4")
                                   n++;
                           }
                           return n;
    };
    std::string r2 = test_tmproot("snmpnocomm");
    write_file(r2 + "/etc/snmp/conf/mibagentd.conf", "trap-hosts 127.0.0.1\nenableAuthTrap 1\n");
    pid_t m = tenv_spawn({"snmpmaster", "-a", "udp:127.0.0.1:1161"}, r2, r2 + "/snmpmaster.log");
    ASSERT_GT(m, 0);
    ASSERT_TRUE(tenv_wait([&] { return access((r2 + "/var/agentx/master").c_str(), F_OK) == 0; }, 10000, 20));
    size_t before = auth_traps();
    const char *sys_descr = "1.3.6.1.2.1.1.1.0";
    std::vector<std::vector<std::string>> requests = {
        {"snmpget", "-v1", "-c", "public", "127.0.0.1:1161", sys_descr},
        {"snmpgetnext", "-v2c", "-c", "public", "127.0.0.1:1161", sys_descr},
        {"snmpset", "-v1", "-c", "private", "127.0.0.1:1161", sys_descr, "s", "x"},
    };
    for (auto &r : requests) {
        r.insert(r.begin() + 1, {"-t", "1", "-r", "0"});
        std::string out;
        sys(r, &out);
        EXPECT_NE(out.find("Timeout"), std::string::npos) << r[0] << ": " << out;
    }
    EXPECT_TRUE(tenv_wait([&] { return auth_traps() >= before + 3; }, 10000, 50)) << tenv_file(traplog);
    tenv_kill(&m);
    std::filesystem::remove_all(r2);
}

/* The write community is a secret: from a file others may read it is ignored (reads still served),
 * from the running user's 0600 file it is honoured. snmpd's log is private and has no line per request. */
TEST_F(Snmp, WriteCommunityOnlyFromAPrivateFile)
{
    std::string r2 = test_tmproot("snmpsecret"), conf = r2 + "/etc/snmp/conf/mibagentd.conf";
    write_file(conf, "read-community public\nwrite-community private\n");
    const char *sys_descr = "1.3.6.1.2.1.1.1.0";
    auto ask = [&](const char *tool, const char *community) {
        std::vector<std::string> r = {tool, "-v2c", "-t", "1", "-r", "0", "-c", community, "127.0.0.1:1163", sys_descr};
        if (std::string(tool) == "snmpset")
            r.insert(r.end(), {"s", "x"});
        std::string out;
        sys(r, &out);
        return out;
    };
    for (mode_t mode : {0644, 0600}) {
        SCOPED_TRACE(mode);
        chmod(conf.c_str(), mode);
        pid_t m = tenv_spawn({"snmpmaster", "-a", "udp:127.0.0.1:1163"}, r2, r2 + "/snmpmaster.log");
        ASSERT_GT(m, 0);
        ASSERT_TRUE(tenv_wait([&] { return access((r2 + "/var/agentx/master").c_str(), F_OK) == 0; }, 10000, 20));
        EXPECT_TRUE(tenv_wait([&] { return ask("snmpget", "public").find("STRING") != std::string::npos; }, 10000, 50));
        std::string set = ask("snmpset", "private");
        bool ignored = tenv_file(r2 + "/snmpmaster.log")
                           .find("snmpmaster: write-community ignored: " + conf +
                                 " must belong to uid 0 with mode 0600\n") != std::string::npos;
        if (mode == 0644) {
            EXPECT_TRUE(ignored);
            EXPECT_NE(set.find("Timeout"), std::string::npos) << set;
        } else {
            EXPECT_FALSE(ignored);
            EXPECT_NE(set.find("notWritable"), std::string::npos) << set;
        }
        for (int i = 0; i < 20; i++)
            ask("snmpget", "public");
        tenv_kill(&m);
        struct stat st;
        ASSERT_EQ(stat((r2 + "/var/log/snmpd.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string log = tenv_file(r2 + "/var/log/snmpd.log");
        EXPECT_EQ(log.find("Connection from"), std::string::npos) << log;
        std::filesystem::remove(r2 + "/snmpmaster.log");
    }
    std::filesystem::remove_all(r2);
}

TEST_F(Snmp, IfStackFollowsTheInterfaceList)
{
    sys({"ip", "tuntap", "add", "dev", "lanmux0", "mode", "tap"});
    sys({"ip", "tuntap", "add", "dev", "lanmux33", "mode", "tap"});
    sys({"ip", "tuntap", "add", "dev", "lanmux16", "mode", "tap"}); /* Classical IP: never a LEC */
    /* not names of the module's LECs: four digits, adapter 9, unit 20 */
    for (const char *n : {"lanmux1000", "lanmux288", "lanmux52"})
        sys({"ip", "tuntap", "add", "dev", n, "mode", "tap"});
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"}));
    auto ix = [](const char *n) { return std::to_string(if_nametoindex(n)); };
    ASSERT_NE(ix("bx0"), "0");
    /* adapter 1 runs at 25.6 Mbit/s: no SONET sublayers, so only its LEC's row over its ATM interface */
    std::vector<std::pair<std::string, std::string>> want = {
        {"0", ix("lanmux0")},     {"0", ix("lanmux33")},      {ix("bx0"), ix("bx1")},       {ix("bx1"), ix("bx2")},
        {ix("bx2"), "0"},         {ix("lanmux0"), ix("bx0")}, {ix("lanmux33"), ix("bx32")}, {ix("bx64"), ix("bx65")},
        {ix("bx65"), ix("bx66")}, {ix("bx66"), "0"},
    };
    std::string out = walk("1.3.6.1.2.1.31.1.2.1.3");
    for (const auto &w : want)
        EXPECT_NE(out.find(".1.3.6.1.2.1.31.1.2.1.3." + w.first + "." + w.second + " = INTEGER: 1"), std::string::npos)
            << w.first << "," << w.second << "\n"
            << out;
    for (const char *n : {"lanmux16", "lanmux1000", "lanmux288", "lanmux52"}) {
        ASSERT_NE(ix(n), "0") << n;
        EXPECT_EQ(out.find("." + ix(n) + " = "), std::string::npos) << n;
        EXPECT_EQ(out.find(".1.3.6.1.2.1.31.1.2.1.3." + ix(n) + "."), std::string::npos) << n;
    }
    EXPECT_EQ(out.find(".1.3.6.1.2.1.31.1.2.1.3." + ix("bx32") + "."), std::string::npos);
    /* the same index in snmpd's own ifTable */
    EXPECT_TRUE(tenv_wait([&] { return get("1.3.6.1.2.1.2.2.1.2." + ix("bx0")).find("\"bx0\"") != std::string::npos; },
                          20000, 200))
        << get("1.3.6.1.2.1.2.2.1.2." + ix("bx0"));
}

TEST_F(Snmp, SonetAndTcFollowTheLine)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"}));
    std::string line = std::to_string(if_nametoindex("bx2")), path = std::to_string(if_nametoindex("bx1")),
                atm = std::to_string(if_nametoindex("bx0"));
    const std::string section = "1.3.6.1.2.1.10.39.1.2.1.1.1." + line, linest = "1.3.6.1.2.1.10.39.1.3.1.1.1." + line,
                      pathst = "1.3.6.1.2.1.10.39.2.1.1.1.2." + path, tc = "1.3.6.1.2.1.37.1.4.1.2." + atm,
                      ocd = "1.3.6.1.2.1.37.1.4.1.1." + atm;
    ASSERT_TRUE(tenv_wait([&] { return intval(section) == 1; }, 10000, 100)) << get(section);
    /* before the first roll-over (900 ticks of a second) no interval is valid and the interval tables are empty */
    EXPECT_EQ(intval("1.3.6.1.2.1.10.39.1.1.1.1.3." + line), 0);
    for (const char *table : {"1.3.6.1.2.1.10.39.1.2.2", "1.3.6.1.2.1.10.39.1.3.2", "1.3.6.1.2.1.10.39.2.1.2"})
        EXPECT_EQ(walk(table).find(std::string(table) + "."), std::string::npos) << table;
    EXPECT_EQ(intval(linest), 1);
    EXPECT_EQ(intval(pathst), 1);
    EXPECT_EQ(intval(tc), 1);
    long losses = intval(ocd);

    const std::string section2 = "1.3.6.1.2.1.10.39.1.2.1.1.1." + std::to_string(if_nametoindex("bx66"));
    EXPECT_EQ(intval(section2), 1);

    ASSERT_TRUE(sw.line(0, false));
    EXPECT_TRUE(tenv_wait([&] { return intval(section) == 6; }, 10000, 100)) << get(section);
    EXPECT_EQ(intval(section2), 1) << "adapter 2's line is its own";
    EXPECT_EQ(intval(linest), 6);
    EXPECT_EQ(intval(pathst), 6);
    EXPECT_EQ(intval(tc), 2);
    EXPECT_EQ(intval(ocd), losses + 1);
    ASSERT_TRUE(sw.line(0, true));
    EXPECT_TRUE(tenv_wait([&] { return intval(section) == 1; }, 10000, 100));

    /* the 25.6 Mbit/s adapter has no SONET rows; without a daemon no interface configuration */
    std::string medium = walk("1.3.6.1.2.1.10.39.1.1.1.1.1");
    EXPECT_EQ(std::count(medium.begin(), medium.end(), '\n'), 2) << medium;
    for (const char *bx : {"bx2", "bx66"})
        EXPECT_NE(medium.find(".1.3.6.1.2.1.10.39.1.1.1.1.1." + std::to_string(if_nametoindex(bx)) + " = INTEGER: 1"),
                  std::string::npos)
            << bx << "\n"
            << medium;
    EXPECT_EQ(get("1.3.6.1.2.1.37.1.2.1.1." + atm).find("INTEGER"), std::string::npos);
}

TEST_F(Snmp, IntervalRingKeepsTheLatestFourIntervals)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1", "-s"}, 4)); /* 900 ticks of 4 ms per interval */
    std::string line = std::to_string(if_nametoindex("bx2"));
    const std::string valid = "1.3.6.1.2.1.10.39.1.1.1.1.3." + line;
    const std::string cvs = "1.3.6.1.2.1.10.39.1.2.2.1.5." + line;
    ASSERT_TRUE(tenv_wait([&] { return intval(valid) == 4; }, 60000, 50));
    /* the interval holding the scripted count: 0 when none does, -1 when the walk did not give all four
     * (a Get that timed out under load says nothing about the ring) */
    auto place = [&] {
        std::string out = walk(cvs);
        int at = 0, rows = 0;
        for (int n = 1; n <= 4; n++) {
            std::string key = "." + cvs + "." + std::to_string(n) + " = INTEGER: ";
            size_t k = out.find(key);
            if (k == std::string::npos)
                continue;
            rows++;
            if (atol(out.c_str() + k + key.size()) == 7)
                at = n;
        }
        return rows == 4 ? at : -1;
    };
    script_count("0 suni 29 7\n"); /* section CVs of the running interval */
    /* the count moves down the ring one place per roll-over and leaves it after the fourth; a loaded
     * agent or a slow walk may close more than one interval between two looks, so places may be skipped */
    std::vector<int> seen;
    EXPECT_TRUE(tenv_wait(
        [&] {
            int p = place();
            if (p > 0 && (seen.empty() || seen.back() != p))
                seen.push_back(p);
            return p == 0 && !seen.empty();
        },
        60000, 20))
        << "the count never left the ring";
    std::string order;
    for (int p : seen)
        order += " " + std::to_string(p);
    EXPECT_GE(seen.size(), 2u) << "places seen:" << order;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << "places seen:" << order;
    EXPECT_EQ(intval(valid), 4);
    EXPECT_EQ(get(cvs + ".5").find("INTEGER"), std::string::npos) << "the ring keeps four";
    /* adapter 2 keeps a ring of its own: four intervals, none with adapter 0's count */
    std::string other = walk("1.3.6.1.2.1.10.39.1.2.2.1.5." + std::to_string(if_nametoindex("bx66")));
    EXPECT_EQ(std::count(other.begin(), other.end(), '\n'), 4) << other;
    EXPECT_EQ(other.find("INTEGER: 7"), std::string::npos) << other;
}

TEST_F(Snmp, ErrorWordAboveItsThresholdSendsTrapThree)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1", "-t"}, 50));
    auto traps3 = [] { return test_count(tenv_file(traplog), "3.6.1.4.1.278.2 6 .3\n"); };
    /* the first poll's read resets the counters (enabling trap 3 asks for it); polls run every tick of 50 ms */
    usleep(1500000);
    size_t base = traps3();
    script_count("0 err 3 100\n");
    usleep(600000);
    EXPECT_EQ(traps3(), base) << "word 3 at 100 must not trap";
    script_count("0 err 3 1\n");
    EXPECT_TRUE(tenv_wait([&] { return traps3() >= base + 3; }, 10000, 50)) << tenv_file(traplog);
    EXPECT_NE(a.text().find("TRAP occurred threshold exceeded\n"), std::string::npos) << a.text().substr(0, 3000);
}

} // namespace
