/*
 * Master-agent library of the SNMP subagent: registration with the host's
 * master agent and the request transport, over AgentX to Net-SNMP's snmpd on
 * the socket $ATM_ROOT/var/agentx/master; SNMPv1 traps sent directly over UDP.
 * PDUs and variables are libnetsnmp's. Single-threaded.
 */
#ifndef ATM_SSAGENT_H
#define ATM_SSAGENT_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/time.h>

typedef netsnmp_pdu SNMP_pdu;
typedef netsnmp_variable_list SNMP_variable;

#define SSA_ERRLEN 1000 /* error_label */

#define SSA_OPER_ACTIVE    1 /* agent status; subtree status 1 registers */
#define SSA_OPER_REMOVE    5 /* agent status: close the session */
#define SSA_SUBTREE_REMOVE 2

struct Subtree;

/* The agent record the subagent fills. */
struct Agent {
    long timeout; /* AgentX time-out in microseconds, used as 1-255 s */
    int agent_id;
    int agent_status;
    const char *executable;
    const char *name;
    int watch_dog_time;
    struct sockaddr_in address;
    struct Subtree *first_manager_area;
};

struct Subtree {
    int index;
    int agent_id;
    oid name[MAX_OID_LEN];
    size_t name_len;
    int status;
    struct Agent *agent;
};

extern int trace_level;
extern char error_label[SSA_ERRLEN];

/* 1 when the master agent accepts connections on its AgentX socket. The host
 * and port of the classic call are kept for its callers; the socket is the
 * root's. */
int SSAAgentIsAlive(struct in_addr *host, int port, const char *community, struct timeval *timeout);
/* Opens the AgentX session: its session id, 0 on failure. */
int SSASubagentOpen(int retries, const char *name);
/* Status 1: the agent is active (the id, non-zero); status 5: closes the session. */
int SSARegSubagent(struct Agent *agent);
/* Status 1 registers the subtree, 2 unregisters it; non-zero when the master
 * answered without error. */
int SSARegSubtree(struct Subtree *subtree);
int SSAGetTrapPort(void);

/* Waits at most ms for a request: 1 ready, 0 none, -1 the session is gone. */
int ssa_wait(int ms);
/* The next request (command 160 Get, 161 GetNext, 163 Set), or NULL with the
 * reason in err. */
SNMP_pdu *snmp_pdu_receive(int sd, struct sockaddr_in *from, char *err);
/* Answers the request: error status and index as SNMPv1 gives them (2, 3, 5),
 * bindings without value marked with ssa_no_value. Frees the PDU. 0 or -1. */
int snmp_pdu_send(int sd, struct sockaddr_in *to, SNMP_pdu *pdu, char *err);
/* Marks a binding of a Get or GetNext that has no value. */
void ssa_no_value(SNMP_variable *binding, int request_type);

SNMP_pdu *snmp_pdu_new(char *err);
/* A variable with a copy of name and value. */
SNMP_variable *snmp_variable_new(const oid *name, size_t name_len, u_char type, const void *value, size_t len,
                                 char *err);
void snmp_variable_free(SNMP_variable *v); /* the whole list */
void trace_snmp_pdu(SNMP_pdu *pdu);

/* Sends one SNMPv1 Trap-PDU to ip_addr:trap_port. Community NULL: "public".
 * 0, or -1 with the reason in err. */
int trap_send_with_more_para(struct in_addr *ip_addr, struct in_addr my_ip_addr, const char *community, int i_flag,
                             const oid *enterprise, size_t enterprise_len, int generic, int specific, int trap_port,
                             uint32_t time_stamp, SNMP_variable *variables, char *err);
/* The host's address: the first IPv4 interface up that is not loopback, else
 * 127.0.0.1. 0 or -1. */
int get_my_ip_address(struct in_addr *my_ip_addr, char *err);

#endif
