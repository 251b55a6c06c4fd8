/*
 * snmpmaster [-r root] [-a address]: runs Net-SNMP's snmpd as the master agent
 * of a system root. The communities, trap hosts and authentication-trap switch
 * come from the subagent's own file; subagents reach it over AgentX on
 * $ATM_ROOT/var/agentx/master.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mibconf.h"
#include "sysroot.h"

namespace
{

// The match is exact and case-sensitive. config() uses it both ways, so a community found in both
// lists gets one entry carrying both rights.
bool listed(const mib_list &l, const char *name)
{
    for (int i = 0; i < l.count; i++)
        if (strcmp(l.name[i], name) == 0)
            return true;
    return false;
}

/* A community name as one snmpd.conf word: names with blanks or quotes cannot be written. */
bool plain(const char *s)
{
    // An empty name would leave its com2sec line one word short.
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s <= ' ' || *s == '"' || *s == '\\' || *s == '#')
            return false;
    return true;
}

std::string config(const std::string &sock)
{
    std::string c = "# written by snmpmaster from " MIBCONF_FILE "\n";
    c += "master agentx\nagentXSocket unix:" + sock + "\nagentXPerms 0600 0700\n";
    c += "view all included .1\n";
    c += "dontLogTCPWrappersConnects yes\n"; /* no line per request */
    int n = 0;
    auto add = [&](const char *name, bool rd, bool wr) {
        if (!plain(name)) {
            fprintf(stderr, "snmpmaster: community \"%s\" skipped: not one word\n", name);
            return;
        }
        // The number makes each section and group name unique. It advances only for accepted
        // names, so a skipped community leaves no gap.
        std::string sec = "sec" + std::to_string(n), grp = "grp" + std::to_string(n);
        n++;
        c += "com2sec " + sec + " default " + name + "\n";
        c += "group " + grp + " v1 " + sec + "\ngroup " + grp + " v2c " + sec + "\n";
        // With "ops" as the first name and in both lists, this gives: access grp0 "" any noauth
        // exact all all none.
        c += "access " + grp + " \"\" any noauth exact " + (rd ? "all" : "none") + " " + (wr ? "all" : "none") +
             " none\n";
    };
    for (int i = 0; i < _readCommunity.count; i++)
        add(_readCommunity.name[i], true, listed(_writeCommunity, _readCommunity.name[i]));
    // Names that are also in the read list were written by the loop above; what remains here may
    // write but not read.
    for (int i = 0; i < _writeCommunity.count; i++)
        if (!listed(_readCommunity, _writeCommunity.name[i]))
            add(_writeCommunity.name[i], false, true);
    // snmpd.conf takes 1 for enabled and 2 for disabled, not 0.
    c += std::string("authtrapenable ") + (authenTrap ? "1" : "2") + "\n";
    for (int i = 0; i < _trapHosts.count; i++)
        if (plain(_trapHosts.name[i]))
            c += std::string("trapsink ") + _trapHosts.name[i] + " public\n";
    return c;
}

int usage()
{
    fprintf(stderr, "usage: snmpmaster [-r root] [-a address]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *address = "udp:127.0.0.1:161";
    int c;
    while ((c = getopt(argc, argv, "r:a:")) != -1) {
        switch (c) {
        case 'r':
            setenv("ATM_ROOT", optarg, 1);
            break;
        case 'a':
            address = optarg;
            break;
        default:
            return usage();
        }
    }
    if (optind != argc)
        return usage();
    if (atm_root_trusted("snmpmaster", 0) != 0)
        return 1;
    if (readConf(MIBCONF_FILE) != 0) {
        fprintf(stderr, "snmpmaster: cannot open file %s\n", atm_path(MIBCONF_FILE).c_str());
        return 1;
    }
    std::string sock = atm_path("/var/agentx/master"), conf = atm_path("/var/run/snmpd.conf"),
                pid = atm_path("/var/run/snmpd.pid"), log = atm_path("/var/log/snmpd.log"),
                persist = atm_path("/var/net-snmp");
    // The extra "/x" makes the persistent directory itself one of the parents.
    for (const std::string &p : {sock, conf, pid, log, persist + "/x"})
        atm_mkparents(p.c_str());
    mkdir(persist.c_str(), 0700);
    chmod(atm_path("/var/agentx").c_str(), 0700);

    std::string text = config(sock), tmp = conf + ".new";
    // The text goes to a side file and is renamed over the old one, so snmpd.conf is never seen
    // half written. A new file gets mode 0600 because it holds the communities.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as a failure, and the data is synced before the rename puts it in
    // place.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0 ||
        close(fd) != 0 || rename(tmp.c_str(), conf.c_str()) != 0) {
        perror("snmpmaster: snmpd.conf");
        return 1;
    }
    // A socket file left by an earlier run would still occupy the path snmpd has to bind.
    unlink(sock.c_str());
    umask(077); /* snmpd's log, pid file and state are the agent's own */
    setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
    setenv("MIBS", "", 1);
    std::string xs = "unix:" + sock;
    // -f keeps snmpd in this process, and -C with -c limits it to the generated file. The pointers
    // refer to strings that must live until the exec.
    std::vector<const char *> av = {"snmpd", "-f",        "-C",  "-c",  conf.c_str(), "-x",    xs.c_str(),
                                    "-p",    pid.c_str(), "-LF", "0-5", log.c_str(),  address, nullptr};
    const char *snmpd = access("/usr/sbin/snmpd", X_OK) == 0 ? "/usr/sbin/snmpd" : "snmpd";
    execvp(snmpd, const_cast<char **>(av.data()));
    // execvp returns only when it failed.
    perror("snmpmaster: snmpd");
    return 1;
}
