/*
 * The subagent's configuration file /etc/snmp/conf/mibagentd.conf: community
 * lists, trap hosts and the authentication-trap switch. Read by mibagentd and
 * by snmpmaster, which configures the master agent from it.
 */
#ifndef ATM_MIBCONF_H
#define ATM_MIBCONF_H

#define MIBCONF_FILE    "/etc/snmp/conf/mibagentd.conf"
#define MIBCONF_ENTRIES 5
#define MIBCONF_NAMELEN 255

struct mib_list {
    int count;
    char name[MIBCONF_ENTRIES][MIBCONF_NAMELEN + 1];
};

extern mib_list _readCommunity, _writeCommunity, _trapHosts;
extern int authenTrap;

/* Reads the file (resolved under the system root) into the lists. 0, or -1
 * when it cannot be opened ("cannot open file %s\n" is the caller's). */
int readConf(const char *path);

#endif
