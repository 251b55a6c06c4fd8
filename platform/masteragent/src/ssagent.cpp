/*
 * The master-agent library over AgentX: one session to snmpd's AgentX socket
 * under the system root, registrations answered synchronously, requests queued
 * by the session callback and handed out one at a time. The commit, undo and
 * cleanup phases of a Set are answered here: the subagent's write methods run
 * in the test phase and have nothing to undo.
 */
#include "ssagent.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <vector>

#include "sysroot.h"

/* Net-SNMP's AgentX protocol calls (its agent library; no installed header) */
extern "C" {
// C linkage carries no parameter types, so a prototype here that differs from the library's would
// still link. Keep these in step with the Net-SNMP in use.
int agentx_open_session(netsnmp_session *ss);
int agentx_close_session(netsnmp_session *ss, int why);
int agentx_register(netsnmp_session *ss, oid start[], size_t startlen, int priority, int range_subid, oid range_ubound,
                    int timeout, u_char flags, const char *contextName);
int agentx_unregister(netsnmp_session *ss, oid start[], size_t startlen, int priority, int range_subid,
                      oid range_ubound, const char *contextName);
int agentx_realloc_build(netsnmp_session *session, netsnmp_pdu *pdu, u_char **buf, size_t *buf_len, size_t *out_len);
int agentx_parse(netsnmp_session *ss, netsnmp_pdu *pdu, u_char *data, size_t len);
int agentx_check_packet(u_char *packet, size_t packet_len);
}

int trace_level;
char error_label[SSA_ERRLEN];

namespace
{

// AX_GET and AX_CLOSE_SHUTDOWN are both 5 without clashing: one is a PDU type, the other a reason
// given when closing.
enum {
    AX_VERSION_1 = 193,
    AX_GET = 5,
    AX_GETNEXT = 6,
    AX_TESTSET = 8,
    AX_COMMITSET = 9,
    AX_UNDOSET = 10,
    AX_CLEANUPSET = 11,
    AX_RESPONSE = 18,
    AX_CLOSE_SHUTDOWN = 5,
};

// The one open session, null when there is none. SSASubagentOpen sets it and SSARegSubagent clears
// it on removal.
netsnmp_session *sess;
// Set when the master disconnects. The session pointer stays set then, so ssa_wait tests both.
bool gone;
int reg_timeout = 9; /* seconds */
// Owns its PDUs until snmp_pdu_receive takes them. An entry is null when the copy could not be
// made.
std::deque<netsnmp_pdu *> pending;

/* what a request was on the wire, by request id */
struct inflight {
    int command;
    // One entry per variable, in order; an empty one means no upper bound.
    std::vector<std::vector<oid>> ends; /* GetNext: end of each search range */
};
// An entry lives from snmp_pdu_receive to the snmp_pdu_send with the same request id.
std::map<long, inflight> requests;

void seterr(char *err, const char *text)
{
    if (err)
        snprintf(err, SSA_ERRLEN, "%s", text);
}

std::string master_path() { return atm_path("/var/agentx/master"); }

// The library calls this from inside snmp_read and frees the PDU afterwards, so whatever is kept
// or sent back has to be a clone.
int on_packet(int op, netsnmp_session *, int, netsnmp_pdu *pdu, void *)
{
    if (op == NETSNMP_CALLBACK_OP_DISCONNECT) {
        gone = true;
        return 1;
    }
    if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !pdu)
        return 1;
    switch (pdu->command) {
    case AX_GET:
    case AX_GETNEXT:
    case AX_TESTSET:
        pending.push_back(snmp_clone_pdu(pdu));
        break;
    case AX_COMMITSET:
    case AX_UNDOSET:
    case AX_CLEANUPSET: {
        // The clone keeps the request's ids, by which the master matches the answer. snmp_send
        // frees a PDU only when it succeeds, hence the free on failure.
        netsnmp_pdu *r = snmp_clone_pdu(pdu);
        if (r) {
            r->command = AX_RESPONSE;
            r->errstat = 0;
            r->errindex = 0;
            if (!snmp_send(sess, r))
                snmp_free_pdu(r);
        }
        break;
    }
    default:
        break;
    }
    return 1;
}

// Runs once per process, from whichever of SSASubagentOpen and trap_send_with_more_para comes
// first; later names are ignored. The options must be set before init_snmp, which acts on them.
void lib_init(const char *name)
{
    static bool done;
    if (done)
        return;
    done = true;
    /* the library reads no configuration file of its own and keeps no state */
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    setenv("MIBS", "", 0);
    init_snmp(name);
}

// Write methods report SNMPv1 errors, while AgentX expects the finer v2 codes for a Set:
// noSuchName (2) becomes notWritable (17), badValue (3) becomes wrongValue (10). Other requests
// keep their status.
int to_agentx_status(int command, int v1)
{
    if (command != AX_TESTSET)
        return v1;
    switch (v1) {
    case SNMP_ERR_NOSUCHNAME:
        return SNMP_ERR_NOTWRITABLE;
    case SNMP_ERR_BADVALUE:
        return SNMP_ERR_WRONGVALUE;
    default:
        return v1;
    }
}

} // namespace

// Probes by connecting to the socket and closing it again; the address, port and community are not
// used. Only a failed connect waits out the timeout, the other failures return at once.
int SSAAgentIsAlive(struct in_addr *, int, const char *, struct timeval *timeout)
{
    std::string path = master_path();
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array is already too
    // long.
    if (path.size() >= sizeof(sa.sun_path))
        return 0;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    close(fd);
    if (!ok && timeout) {
        /* not there: the caller's poll interval */
        struct timeval t = *timeout;
        select(0, nullptr, nullptr, nullptr, &t);
    }
    return ok;
}

// Returns the AgentX session id, or 0 on failure. retries counts the extra attempts: 2 gives up to
// three, with no pause between them.
int SSASubagentOpen(int retries, const char *name)
{
    lib_init(name);
    std::string where = "unix:" + master_path();
    for (int attempt = 0; attempt <= retries; attempt++) {
        netsnmp_session s;
        snmp_sess_init(&s);
        s.version = AX_VERSION_1;
        s.retries = 1;
        // In microseconds, so two seconds.
        s.timeout = 2000000;
        s.flags |= SNMP_FLAGS_STREAM_SOCKET;
        s.callback = on_packet;
        netsnmp_transport *t = netsnmp_tdomain_transport(where.c_str(), 0, "unix");
        if (!t)
            continue;
        // The agentx_ functions replace the SNMP wire format on this session. The session now owns
        // the transport, so snmp_close releases both.
        netsnmp_session *ss = snmp_add_full(&s, t, nullptr, agentx_parse, nullptr, nullptr, agentx_realloc_build,
                                            agentx_check_packet, nullptr);
        if (!ss)
            continue;
        /* nothing goes to a master that is neither root nor this user */
        if (atm_peer_trusted(t->sock, master_path().c_str()) != 0) {
            // An untrusted peer ends the whole call; the remaining attempts are not used.
            snmp_close(ss);
            return 0;
        }
        if (agentx_open_session(ss) == 1 && ss->sessid > 0) {
            sess = ss;
            gone = false;
            return static_cast<int>(ss->sessid);
        }
        snmp_close(ss);
    }
    return 0;
}

int SSARegSubagent(struct Agent *agent)
{
    if (!sess || !agent)
        return 0;
    if (agent->agent_status == SSA_OPER_REMOVE) {
        // The close message needs the live session, so it goes out before snmp_close frees it.
        agentx_close_session(sess, AX_CLOSE_SHUTDOWN);
        snmp_close(sess);
        sess = nullptr;
        return 1;
    }
    long s = agent->timeout / 1000000;
    // AgentX carries the timeout in one octet of seconds. From microseconds, 2500000 gives 2,
    // 400000 is raised from 0 to 1, and 300000000 is cut to 255. Only subtrees registered
    // afterwards use it.
    reg_timeout = s < 1 ? 1 : s > 255 ? 255 : static_cast<int>(s);
    // 0 means failure to the caller, so an agent without an id gets 1.
    return agent->agent_id ? agent->agent_id : 1;
}

int SSARegSubtree(struct Subtree *st)
{
    if (!sess || !st || st->name_len == 0)
        return 0;
    // Removal has to name the same priority, 127, as the registration it undoes.
    if (st->status == SSA_SUBTREE_REMOVE)
        return agentx_unregister(sess, st->name, st->name_len, 127, 0, 0, nullptr) == 1;
    return agentx_register(sess, st->name, st->name_len, 127, 0, 0, reg_timeout, 0, nullptr) == 1;
}

int SSAGetTrapPort(void) { return 162; }

// Returns 1 when a request is queued, 0 when none came and -1 when there is no session. Queued
// requests come first, even after a disconnect. A 0 can also mean that traffic arrived which held
// no request.
int ssa_wait(int ms)
{
    if (!pending.empty())
        return 1;
    if (!sess || gone)
        return -1;
    int fds = 0, block = 0;
    fd_set set;
    FD_ZERO(&set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000}, lib;
    snmp_select_info(&fds, &set, &lib, &block);
    if (!block && timercmp(&lib, &tv, <))
        tv = lib;
    int n = select(fds, &set, nullptr, nullptr, &tv);
    // snmp_read runs on_packet, which fills the queue or sets gone; both are looked at again
    // below.
    if (n > 0)
        snmp_read(&set);
    else if (n == 0)
        snmp_timeout();
    if (!pending.empty())
        return 1;
    return gone ? -1 : 0;
}

// Hands out the oldest request without blocking, so call ssa_wait first. The caller owns the
// result until it passes it to snmp_pdu_send.
SNMP_pdu *snmp_pdu_receive(int, struct sockaddr_in *, char *err)
{
    if (pending.empty()) {
        seterr(err, gone ? "master agent closed the session" : "no request");
        return nullptr;
    }
    netsnmp_pdu *p = pending.front();
    pending.pop_front();
    if (!p) {
        seterr(err, "out of memory");
        return nullptr;
    }
    inflight f;
    f.command = p->command;
    for (netsnmp_variable_list *v = p->variables; v; v = v->next_variable) {
        std::vector<oid> end;
        // The end of a GetNext range arrives as the variable's value and must be saved before the
        // value is cleared below. val_len counts bytes: 40 bytes of 8-byte oids are 5
        // sub-identifiers.
        if (p->command == AX_GETNEXT && v->val.objid && v->val_len >= sizeof(oid))
            end.assign(v->val.objid, v->val.objid + v->val_len / sizeof(oid));
        f.ends.push_back(end);
        // The null type also marks the variable as unanswered, which snmp_pdu_send tests for
        // GetNext.
        if (p->command != AX_TESTSET) /* a Set keeps its values for the write methods */
            snmp_set_var_typed_value(v, ASN_NULL, nullptr, 0);
    }
    requests[p->reqid] = f;
    // The subagent sees plain SNMP commands, with the test phase appearing as the Set itself.
    p->command = f.command == AX_GET ? SNMP_MSG_GET : f.command == AX_GETNEXT ? SNMP_MSG_GETNEXT : SNMP_MSG_SET;
    return p;
}

void ssa_no_value(SNMP_variable *v, int request_type)
{
    snmp_set_var_typed_value(v, request_type == SNMP_MSG_GETNEXT ? SNMP_ENDOFMIBVIEW : SNMP_NOSUCHINSTANCE, nullptr, 0);
}

// Takes over p whether or not sending works: the library frees it on success, this function on
// failure.
int snmp_pdu_send(int, struct sockaddr_in *, SNMP_pdu *p, char *err)
{
    if (!p)
        return -1;
    auto it = requests.find(p->reqid);
    // A response with no recorded request is treated as a Get: no range check, and its status goes
    // out unchanged.
    int command = it == requests.end() ? AX_GET : it->second.command;
    if (command == AX_GETNEXT && it != requests.end()) {
        /* a value beyond the master's search range is the next subtree's */
        size_t i = 0;
        for (netsnmp_variable_list *v = p->variables; v; v = v->next_variable, i++) {
            const auto &end = it->second.ends[i < it->second.ends.size() ? i : 0];
            // The end is exclusive. With end 1.3.6.1.2.1.3, an answer named 1.3.6.1.2.1.3.1
            // compares as not less and becomes endOfMibView, as does a variable left without a
            // value.
            if (v->type == ASN_NULL ||
                (!end.empty() && snmp_oid_compare(v->name, v->name_length, end.data(), end.size()) >= 0))
                snmp_set_var_typed_value(v, SNMP_ENDOFMIBVIEW, nullptr, 0);
        }
    }
    // Erased only after the loop, which reads the ranges held in this entry.
    if (it != requests.end())
        requests.erase(it);
    p->errstat = to_agentx_status(command, static_cast<int>(p->errstat));
    p->command = AX_RESPONSE;
    if (!sess || !snmp_send(sess, p)) {
        seterr(err, "cannot send the response to the master agent");
        snmp_free_pdu(p);
        return -1;
    }
    return 0;
}

SNMP_pdu *snmp_pdu_new(char *err)
{
    SNMP_pdu *p = snmp_pdu_create(SNMP_MSG_TRAP);
    if (!p)
        seterr(err, "out of memory");
    return p;
}

// Returns a variable linked to no PDU; the caller frees it with snmp_variable_free. Zeroed memory
// lets a half-built one be freed on the error path.
SNMP_variable *snmp_variable_new(const oid *name, size_t name_len, u_char type, const void *value, size_t len,
                                 char *err)
{
    auto *v = static_cast<SNMP_variable *>(calloc(1, sizeof(SNMP_variable)));
    if (!v || snmp_set_var_objid(v, name, name_len) || snmp_set_var_typed_value(v, type, value, len)) {
        seterr(err, "out of memory");
        if (v)
            snmp_free_var(v);
        return nullptr;
    }
    return v;
}

// Frees the whole chain that starts at v, not just the first variable.
void snmp_variable_free(SNMP_variable *v) { snmp_free_varbind(v); }

void trace_snmp_pdu(SNMP_pdu *p)
{
    if (!p)
        return;
    printf("PDU type %d request id %ld error status %ld index %ld\n", p->command, p->reqid, p->errstat, p->errindex);
    for (netsnmp_variable_list *v = p->variables; v; v = v->next_variable) {
        char buf[512];
        snprint_variable(buf, sizeof(buf), v->name, v->name_length, v);
        printf("  %s\n", buf);
    }
    fflush(stdout);
}

// Sends an SNMPv1 trap straight to the host over UDP, in a session opened for this one trap; the
// AgentX session plays no part.
int trap_send_with_more_para(struct in_addr *ip_addr, struct in_addr my_ip_addr, const char *community, int,
                             const oid *enterprise, size_t enterprise_len, int generic, int specific, int trap_port,
                             uint32_t time_stamp, SNMP_variable *variables, char *err)
{
    lib_init("BRV_SSA");
    if (err)
        err[0] = 0;
    char peer[64];
    snprintf(peer, sizeof(peer), "udp:%s:%d", inet_ntoa(*ip_addr), trap_port);
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    s.peername = peer;
    const char *c = community ? community : "public";
    // snmp_open copies the session's strings, so the cast does not lead to a write into the
    // caller's text.
    s.community = reinterpret_cast<u_char *>(const_cast<char *>(c));
    s.community_len = strlen(c);
    netsnmp_session *ss = snmp_open(&s);
    if (!ss) {
        seterr(err, "cannot open the trap session");
        return -1;
    }
    netsnmp_pdu *p = snmp_pdu_create(SNMP_MSG_TRAP);
    if (!p) {
        snmp_close(ss);
        seterr(err, "out of memory");
        return -1;
    }
    // Allocated with malloc because freeing the PDU also frees this array.
    p->enterprise = static_cast<oid *>(malloc(enterprise_len * sizeof(oid)));
    if (p->enterprise) {
        memcpy(p->enterprise, enterprise, enterprise_len * sizeof(oid));
        p->enterprise_length = enterprise_len;
    }
    memcpy(p->agent_addr, &my_ip_addr, 4);
    p->trap_type = generic;
    p->specific_type = specific;
    p->time = time_stamp;
    // The PDU gets its own copy, so the caller still owns variables afterwards.
    p->variables = variables ? snmp_clone_varbind(variables) : nullptr;
    int ok = snmp_send(ss, p) != 0;
    if (!ok) {
        snmp_free_pdu(p);
        seterr(err, "cannot send the trap");
    }
    snmp_close(ss);
    return ok ? 0 : -1;
}

int get_my_ip_address(struct in_addr *my_ip_addr, char *err)
{
    if (err)
        err[0] = 0;
    // Loopback stands as the answer when no other interface qualifies, and that case still returns
    // 0.
    my_ip_addr->s_addr = htonl(INADDR_LOOPBACK);
    struct ifaddrs *ifs;
    if (getifaddrs(&ifs) != 0) {
        seterr(err, "cannot read the interface list");
        return -1;
    }
    // The first IPv4 address on an interface that is up and not loopback wins. An entry may have
    // no address at all, hence the null test.
    for (struct ifaddrs *i = ifs; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            !(i->ifa_flags & IFF_LOOPBACK)) {
            *my_ip_addr = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
            break;
        }
    freeifaddrs(ifs);
    return 0;
}
