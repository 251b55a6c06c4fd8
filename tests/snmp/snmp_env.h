// The SNMP end-to-end environment shared by its test and its bench: in a
// network namespace of the caller's own, the switch, a kernel host with three
// adapters (155, 25.6 and 155 Mbit/s), snmptrapd, snmpmaster, and mibagentd runs
// on demand; Net-SNMP's tools as clients. Header only; one thread.
#ifndef SNMP_ENV_H
#define SNMP_ENV_H

#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_env.h"

namespace snmpenv
{

inline std::string root, trapconf, traplog;
inline TenvSwitch sw;
inline pid_t kernel = -1, master = -1, trapd = -1;
inline bool usable;
inline std::string why;

inline int sys(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string o;
    int rc = test_run(argv, &o, true);
    if (out)
        *out = o;
    return rc;
}

inline std::string snmp(const std::vector<std::string> &args)
{
    std::vector<std::string> a = args;
    a.insert(a.begin() + 1, {"-On", "-t", "2", "-r", "2"}); /* patient under load */
    std::string out;
    sys(a, &out);
    return out;
}

inline std::string get(const std::string &oid, const char *community = "public", const char *version = "-v2c")
{
    return snmp({"snmpget", version, "-c", community, "127.0.0.1", oid});
}

/* one Set with the write community */
inline std::string set(const std::string &oid, const char *type, const std::string &value, const char *version = "-v2c")
{
    return snmp({"snmpset", version, "-c", "private", "127.0.0.1", oid, type, value});
}

inline std::string walk(const std::string &oid, const char *version = "-v2c")
{
    return snmp({"snmpwalk", version, "-c", "public", "127.0.0.1", oid});
}

/* the INTEGER value of one Get, or -1 */
inline long intval(const std::string &oid)
{
    std::smatch m;
    std::string out = get(oid);
    if (std::regex_search(out, m, std::regex("INTEGER: (-?[0-9]+)")))
        return std::stol(m[1]);
    return -1;
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

/* one-off additions to the adapters' counters, put in place whole (the host reads the file at any time) */
inline void script_count(const std::string &lines)
{
    std::string path = root + "/var/run/atmsim.count";
    write_file(path + ".tmp", lines);
    rename((path + ".tmp").c_str(), path.c_str());
}

struct SubAgent {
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
    ~SubAgent() { tenv_kill(&pid); }
};

/* Starts everything but the subagent; usable says whether it all came up, why if not. */
inline void start()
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
    chmod((root + "/etc/snmp/conf/mibagentd.conf").c_str(), 0600);
    kernel = tenv_spawn({"atmkernel", "-f", "-n", "3", "-l", "4,3,4", "-s", sw.sock, "-p", "0,1,2"}, root,
                        root + "/atmkernel.log", "atmkernel: ready");
    if (kernel < 0)
        return;
    std::filesystem::create_directories(root + "/etc/atm");
    tenv_run({"vrinit", "-d", "-a", "3"}, root);
    tenv_run({"vrinit", "-m", "-s", "/Adapter0", "-k", "SonetMibIntervals", "-v", "4"}, root);
    /* adapter 2 without ILMI, so that it stays quiet where a daemon runs */
    tenv_run({"vrinit", "-m", "-s", "/Adapter2/Signalling0", "-k", "AddressRegistration", "-v", "0"}, root);
    trapconf = root + "/snmptrapd.conf";
    traplog = root + "/traps.log";
    write_file(trapconf, "disableAuthorization yes\nformat1 TRAP %N %w %q\\n%v\\n\nformat2 TRAP2 %V\\n\n");
    trapd = fork();
    if (trapd == 0)
        test_exec("/usr/sbin/snmptrapd", {"snmptrapd", "-f", "-C", "-c", trapconf, "-Lf", traplog, "udp:127.0.0.1:162"},
                  false);
    master = tenv_spawn({"snmpmaster"}, root, root + "/snmpmaster.log");
    usable =
        master > 0 && tenv_wait([] { return access((root + "/var/agentx/master").c_str(), F_OK) == 0; }, 10000, 20);
    if (!usable)
        why = "the master agent did not start";
}
inline void stop(bool keep)
{
    tenv_kill(&master);
    tenv_kill(&trapd);
    tenv_kill(&kernel);
    sw.stop();
    if (!root.empty() && !keep)
        std::filesystem::remove_all(root);
}

} // namespace snmpenv

#endif
