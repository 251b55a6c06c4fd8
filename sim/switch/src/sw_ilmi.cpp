/*
 * The switch's ILMI module on VCI 16 of every port, the network side of the
 * UNI's management interface: SNMPv1 with the community "ILMI", coded with
 * libnetsnmp's own PDU routines. A host's coldStart trap makes the switch
 * write the port's network prefix into the host; the host's address
 * registrations change the port's address table and call routing; Gets of
 * the switch's ATM-layer row are answered. Requests of control clients and
 * bridged UDP clients travel to the host and their responses back.
 * Event-loop thread only.
 */
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "sw_core.h"

#define SW_VCI_ILMI     16
#define SW_ILMI_MAX_PDU 1500
/* The switch's own request ids lie in this range; clients' never do. */
#define SW_OWN_ID_BASE   0x7f000000L
#define SW_RELAY_ID_BASE 0x7e000000L
#define SW_OWN_ID_MASK   0x00ffffffL

namespace
{

struct ilmi_port {
    int index = 0;
    bool taken = false;                                   /* the host accepted the prefix */
    bool off = false;                                     /* nothing answered or sent */
    bool noprefix = false;                                /* no prefix after the host's coldStart */
    long prefixReq = 0;                                   /* id of the outstanding prefix Set */
    std::vector<std::array<uint8_t, SWC_ADDR_LEN>> addrs; /* ILMI-registered */
    uint64_t in[SWC_ILMI_PDU_TYPES] = {}, out[SWC_ILMI_PDU_TYPES] = {};
    uint64_t bad = 0;
};

std::vector<ilmi_port> ilmi_ports;
long ilmi_next_id;

/* Relayed requests: the id the switch gave the request on the channel -> the
 * client's own id and who gets the answer. */
struct relay {
    long clientId = 0;
    long version = SNMP_VERSION_1;
    sw_conn *ctl = nullptr; /* control client, or */
    uint32_t seq = 0;
    int udp = -1; /* a bridge socket with the client's address */
    sockaddr_in peer{};
    int port = -1;
    uint64_t due = 0;
};
std::map<std::pair<int, long>, relay> relays;

struct bridge {
    int port;
    int fd;
};
std::vector<bridge> bridges;

const oid addrStatusOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 6, 1, 1, 3};
const oid addrScopeOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 6, 1, 1, 4};
const oid atmLayerOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1};
const oid prefixStatusOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 7, 1, 1, 3};
const oid portIndexOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 1, 1, 1, 0};
const oid sysIdOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 4, 0};
const uint8_t ilmiComm[] = "ILMI";

int typeIndex(int cmd)
{
    switch (cmd) {
    case SNMP_MSG_GET:
        return 0;
    case SNMP_MSG_GETNEXT:
        return 1;
    case SNMP_MSG_RESPONSE:
        return 2;
    case SNMP_MSG_SET:
        return 3;
    case SNMP_MSG_TRAP:
        return 4;
    default:
        return 5;
    }
}

bool begins(const oid *name, size_t len, const oid *pre, size_t plen)
{
    return len >= plen && snmp_oid_compare(name, plen, pre, plen) == 0;
}

/* Encodes a PDU as a message of its version and community ("ILMI" when it
 * has none); empty when libnetsnmp refuses it. The PDU stays the caller's. */
std::vector<u_char> encode(netsnmp_pdu *pdu, long version = SNMP_VERSION_1)
{
    netsnmp_session s;
    memset(&s, 0, sizeof s);
    s.version = version;
    if (!pdu->community) {
        pdu->community = static_cast<u_char *>(malloc(4));
        memcpy(pdu->community, ilmiComm, 4);
        pdu->community_len = 4;
    }
    pdu->version = version;
    size_t len = 2048, off = 0;
    u_char *buf = static_cast<u_char *>(malloc(len));
    std::vector<u_char> out;
    if (buf && snmp_build(&buf, &len, &off, &s, pdu) == 0) {
        /* reverse encoding ends the message at the buffer's end; forward
         * encoding returns its length in len */
        bool rev = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE);
        const u_char *d = rev ? buf + len - off : buf;
        out.assign(d, d + (rev ? off : len));
    }
    free(buf);
    return out;
}

/* Sends a PDU to the port's host; the PDU stays the caller's. */
void send_pdu(ilmi_port &p, netsnmp_pdu *pdu)
{
    if (p.off)
        return;
    std::vector<u_char> m = encode(pdu);
    if (m.empty()) {
        sw_log("port %d: ILMI: cannot build a PDU", p.index);
        return;
    }
    p.out[typeIndex(pdu->command)]++;
    sw_send(p.index, SW_VCI_ILMI, 0, m.data(), m.size());
}

long own_id() { return SW_OWN_ID_BASE | (ilmi_next_id++ & SW_OWN_ID_MASK); }

void send_prefix(ilmi_port &p)
{
    uint8_t prefix[13];
    if (sw_uni_get_prefix(p.index, prefix) != 0)
        return;
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
    oid name[OID_LENGTH(prefixStatusOid) + 2 + 13];
    memcpy(name, prefixStatusOid, sizeof prefixStatusOid);
    size_t n = OID_LENGTH(prefixStatusOid);
    name[n++] = 0;
    name[n++] = 13;
    for (uint8_t b : prefix)
        name[n++] = b;
    long valid = 1;
    snmp_pdu_add_variable(pdu, name, n, ASN_INTEGER, &valid, sizeof valid);
    pdu->reqid = p.prefixReq = own_id();
    p.taken = false;
    send_pdu(p, pdu);
    snmp_free_pdu(pdu);
    if (sw_verbose)
        sw_log("port %d: ILMI: network prefix written", p.index);
}

void forget(ilmi_port &p)
{
    for (auto &a : p.addrs)
        sw_uni_addr(p.index, a.data(), false);
    p.addrs.clear();
}

/* The address of an atmfAddressEntry instance: .0.length.octets */
bool inst_addr(const netsnmp_variable_list *v, size_t plen, std::array<uint8_t, SWC_ADDR_LEN> *a)
{
    if (v->name_length != plen + 2 + SWC_ADDR_LEN || v->name[plen] != 0 || v->name[plen + 1] != SWC_ADDR_LEN)
        return false;
    for (size_t i = 0; i < SWC_ADDR_LEN; i++) {
        if (v->name[plen + 2 + i] > 255)
            return false;
        (*a)[i] = (uint8_t)v->name[plen + 2 + i];
    }
    return true;
}

/* The ATM-layer row of the switch: column -> value (false: none). */
bool atm_layer(int port, oid col, long *v)
{
    swc_port_info i{};
    sw_sig_info(port, &i);
    switch (col) {
    case 2:
        *v = 0;
        return true;
    case 3:
        *v = 1024;
        return true;
    case 6:
        *v = 0;
        return true;
    case 7:
        *v = 10;
        return true;
    case 8:
        *v = 2;
        return true;
    case 9:
        *v = i.sig_variant == SWC_SIG_UNI30 ? 2 : 3;
        return true;
    case 10:
        *v = 2;
        return true;
    case 11:
    case 12:
        *v = 1;
        return true;
    case 15:
        *v = 32;
        return true;
    }
    return false;
}

/* Answers a request of the host with the request's bindings or the values. */
void answer(ilmi_port &p, netsnmp_pdu *req)
{
    netsnmp_pdu *rsp = snmp_clone_pdu(req);
    if (!rsp)
        return;
    rsp->command = SNMP_MSG_RESPONSE;
    rsp->errstat = 0;
    rsp->errindex = 0;
    int idx = 0;
    for (netsnmp_variable_list *v = rsp->variables; v; v = v->next_variable) {
        idx++;
        long val;
        int err = 0;
        if (req->command == SNMP_MSG_GETNEXT && begins(v->name, v->name_length, addrStatusOid, 11)) {
            /* the first registered address after the name */
            bool found = false;
            for (auto &a : p.addrs) {
                oid name[OID_LENGTH(addrStatusOid) + 2 + SWC_ADDR_LEN];
                memcpy(name, addrStatusOid, sizeof addrStatusOid);
                size_t n = OID_LENGTH(addrStatusOid);
                name[n++] = 0;
                name[n++] = SWC_ADDR_LEN;
                for (uint8_t b : a)
                    name[n++] = b;
                if (snmp_oid_compare(name, n, v->name, v->name_length) > 0) {
                    snmp_set_var_objid(v, name, n);
                    val = 1;
                    snmp_set_var_typed_value(v, ASN_INTEGER, &val, sizeof val);
                    found = true;
                    break;
                }
            }
            if (!found)
                err = SNMP_ERR_NOSUCHNAME;
        } else if (req->command == SNMP_MSG_SET && begins(v->name, v->name_length, addrStatusOid, 12)) {
            std::array<uint8_t, SWC_ADDR_LEN> a;
            if (!inst_addr(v, OID_LENGTH(addrStatusOid), &a) || v->type != ASN_INTEGER) {
                err = SNMP_ERR_NOSUCHNAME;
            } else if (*v->val.integer == 1) {
                bool have = false;
                for (auto &x : p.addrs)
                    have |= x == a;
                if (!have) {
                    int e = sw_uni_addr(p.index, a.data(), true);
                    if (e == 0 || e == EEXIST) {
                        p.addrs.push_back(a);
                        sw_log("port %d: ILMI: address registered", p.index);
                    } else {
                        err = SNMP_ERR_GENERR;
                    }
                }
            } else if (*v->val.integer == 2) {
                for (auto it = p.addrs.begin(); it != p.addrs.end(); ++it)
                    if (*it == a) {
                        sw_uni_addr(p.index, a.data(), false);
                        p.addrs.erase(it);
                        sw_log("port %d: ILMI: address deregistered", p.index);
                        break;
                    }
            } else {
                err = SNMP_ERR_BADVALUE;
            }
        } else if (req->command == SNMP_MSG_SET && begins(v->name, v->name_length, addrScopeOid, 12)) {
            std::array<uint8_t, SWC_ADDR_LEN> a;
            bool have = false;
            if (inst_addr(v, OID_LENGTH(addrScopeOid), &a))
                for (auto &x : p.addrs)
                    have |= x == a;
            if (!have)
                err = SNMP_ERR_NOSUCHNAME;
        } else if (req->command == SNMP_MSG_GET && begins(v->name, v->name_length, atmLayerOid, 11) &&
                   v->name_length == 13 && v->name[12] == 0 && atm_layer(p.index, v->name[11], &val)) {
            snmp_set_var_typed_value(v, ASN_INTEGER, &val, sizeof val);
        } else if (req->command == SNMP_MSG_GET &&
                   snmp_oid_compare(v->name, v->name_length, portIndexOid, OID_LENGTH(portIndexOid)) == 0) {
            val = 0;
            snmp_set_var_typed_value(v, ASN_INTEGER, &val, sizeof val);
        } else if (req->command == SNMP_MSG_GET &&
                   snmp_oid_compare(v->name, v->name_length, sysIdOid, OID_LENGTH(sysIdOid)) == 0) {
            static const u_char sysid[6] = {0x02, 0x00, 0x5e, 0x00, 0x53, 0x01};
            snmp_set_var_typed_value(v, ASN_OCTET_STR, sysid, 6);
        } else {
            err = SNMP_ERR_NOSUCHNAME;
        }
        if (err) {
            snmp_free_pdu(rsp);
            rsp = snmp_clone_pdu(req);
            if (!rsp)
                return;
            rsp->command = SNMP_MSG_RESPONSE;
            rsp->errstat = err;
            rsp->errindex = idx;
            break;
        }
    }
    send_pdu(p, rsp);
    snmp_free_pdu(rsp);
}

/* The host's answer to a relayed request goes back under the client's id. */
void deliver_relay(int port, netsnmp_pdu *pdu)
{
    auto it = relays.find({port, pdu->reqid});
    if (it == relays.end())
        return;
    relay r = it->second;
    relays.erase(it);
    pdu->reqid = r.clientId;
    std::vector<u_char> m = encode(pdu, r.version);
    if (m.empty())
        return;
    if (r.ctl) {
        swc_reply rep{};
        rep.h.cmd = SWC_REPLY;
        rep.h.seq = r.seq;
        rep.status = 0;
        rep.count = (uint32_t)m.size();
        sw_conn_send(r.ctl, &rep, sizeof rep, m.data(), m.size());
    } else if (r.udp >= 0) {
        sendto(r.udp, m.data(), m.size(), 0, reinterpret_cast<const sockaddr *>(&r.peer), sizeof r.peer);
    }
}

void ilmi_rx(int port, uint16_t vci, uint16_t, const uint8_t *data, size_t len, void *)
{
    sw_count_channel(port, vci);
    if (port < 0 || (size_t)port >= ilmi_ports.size())
        return;
    ilmi_port &p = ilmi_ports[(size_t)port];
    if (len == 0 || len > SW_ILMI_MAX_PDU) {
        p.bad++;
        return;
    }
    std::vector<u_char> copy(data, data + len);
    u_char comm[65];
    size_t cl = sizeof comm - 1, left = len;
    long version = -1;
    u_char *d = snmp_comstr_parse(copy.data(), &left, comm, &cl, &version);
    netsnmp_pdu *pdu = d && version == SNMP_VERSION_1 ? snmp_pdu_create(0) : nullptr;
    /* the host speaks "ILMI"; only its answers to relayed requests carry the client's community */
    if (!pdu || snmp_pdu_parse(pdu, d, &left) != 0 ||
        ((cl != 4 || memcmp(comm, ilmiComm, 4) != 0) && pdu->command != SNMP_MSG_RESPONSE)) {
        if (pdu)
            snmp_free_pdu(pdu);
        p.bad++;
        if (sw_verbose)
            sw_log("port %d: ILMI: malformed PDU of %zu bytes dropped", port, len);
        return;
    }
    p.in[typeIndex(pdu->command)]++;
    if (sw_verbose)
        sw_log("port %d: ILMI: PDU type 0x%02x, %zu bytes", port, (unsigned)pdu->command, len);
    if (p.off) {
        snmp_free_pdu(pdu);
        return;
    }
    switch (pdu->command) {
    case SNMP_MSG_TRAP:
        if (pdu->trap_type == SNMP_TRAP_COLDSTART) {
            forget(p);
            if (!p.noprefix)
                send_prefix(p);
        }
        break;
    case SNMP_MSG_RESPONSE:
        if (pdu->reqid == p.prefixReq && p.prefixReq) {
            p.taken = pdu->errstat == 0;
            p.prefixReq = 0;
            if (sw_verbose)
                sw_log("port %d: ILMI: prefix %s", port, p.taken ? "taken" : "refused");
        } else {
            pdu->community = static_cast<u_char *>(malloc(cl ? cl : 1));
            memcpy(pdu->community, comm, cl);
            pdu->community_len = cl;
            deliver_relay(port, pdu);
        }
        break;
    case SNMP_MSG_GET:
    case SNMP_MSG_GETNEXT:
    case SNMP_MSG_SET:
        answer(p, pdu);
        break;
    default:
        break;
    }
    snmp_free_pdu(pdu);
}

void ilmi_port_event(int port, int up)
{
    if (port < 0 || (size_t)port >= ilmi_ports.size() || up)
        return;
    ilmi_port &p = ilmi_ports[(size_t)port];
    forget(p);
    p.taken = false;
    p.prefixReq = 0;
}

/* Relays a client's message to the port's host; false when it is not a
 * request the switch can match an answer to. */
bool relay_request(int port, const uint8_t *data, size_t len, const relay &r)
{
    if (port < 0 || (size_t)port >= ilmi_ports.size() || len == 0 || len > SW_ILMI_MAX_PDU)
        return false;
    std::vector<u_char> copy(data, data + len);
    u_char comm[65];
    size_t cl = sizeof comm - 1, left = len;
    long version = -1;
    u_char *d = snmp_comstr_parse(copy.data(), &left, comm, &cl, &version);
    netsnmp_pdu *pdu = d ? snmp_pdu_create(0) : nullptr;
    if (!pdu || snmp_pdu_parse(pdu, d, &left) != 0) {
        if (pdu)
            snmp_free_pdu(pdu);
        return false;
    }
    /* the request travels under an id of the switch's relay range, so it
     * never collides with the switch's own requests or another client's */
    relay q = r;
    q.port = port;
    q.clientId = pdu->reqid;
    q.version = version;
    q.due = sw_now_ms() + 10000;
    long id = SW_RELAY_ID_BASE | (ilmi_next_id++ & SW_OWN_ID_MASK);
    pdu->reqid = id;
    pdu->community = static_cast<u_char *>(malloc(cl ? cl : 1));
    memcpy(pdu->community, comm, cl);
    pdu->community_len = cl;
    std::vector<u_char> m = encode(pdu, version);
    snmp_free_pdu(pdu);
    if (m.empty())
        return false;
    relays[{port, id}] = q;
    ilmi_ports[(size_t)port].out[5]++;
    sw_send(port, SW_VCI_ILMI, 0, m.data(), m.size());
    return true;
}

void ilmi_tick(uint64_t now)
{
    for (auto it = relays.begin(); it != relays.end();)
        it = it->second.due < now ? relays.erase(it) : std::next(it);
}

const sw_module sw_ilmi_mod = {"ilmi", ilmi_rx, ilmi_port_event, ilmi_tick};

} // namespace

int sw_ilmi_init(int nports)
{
    ilmi_ports.resize((size_t)nports);
    for (int i = 0; i < nports; i++)
        ilmi_ports[(size_t)i].index = i;
    sw_register(&sw_ilmi_mod);
    return sw_claim_vc(&sw_ilmi_mod, SW_ALL_PORTS, SW_VCI_ILMI, SWC_TRAFFIC_ILMI, nullptr) == 0 ? 0 : -1;
}

int sw_ilmi_bridge(int port, int udpPort)
{
    if (port < 0 || udpPort <= 0 || udpPort > 65535)
        return EINVAL;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)udpPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); /* test-only: loopback and nothing else */
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    bridges.push_back({port, fd});
    return 0;
}

int sw_ilmi_request(sw_conn *c, uint32_t seq, int port, const uint8_t *data, size_t len)
{
    relay r;
    r.ctl = c;
    r.seq = seq;
    return relay_request(port, data, len, r) ? 0 : EINVAL;
}

void sw_ilmi_fds(std::vector<int> *fds)
{
    for (bridge &b : bridges)
        fds->push_back(b.fd);
}

/* A datagram goes to the port's host as one ILMI frame. */
void sw_ilmi_readable(int fd)
{
    for (bridge &b : bridges) {
        if (b.fd != fd)
            continue;
        uint8_t buf[SW_ILMI_MAX_PDU + 1];
        for (int i = 0; i < 64; i++) {
            relay r;
            socklen_t sl = sizeof r.peer;
            ssize_t n = recvfrom(b.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&r.peer), &sl);
            if (n <= 0)
                break;
            r.udp = b.fd;
            if ((size_t)n > SW_ILMI_MAX_PDU || !relay_request(b.port, buf, (size_t)n, r))
                ilmi_ports[(size_t)b.port].bad++;
        }
    }
}

void sw_ilmi_conn_closed(sw_conn *c)
{
    for (auto it = relays.begin(); it != relays.end();)
        it = it->second.ctl == c ? relays.erase(it) : std::next(it);
}

int sw_ilmi_set(int port, uint32_t op)
{
    if (port < 0 || (size_t)port >= ilmi_ports.size())
        return EINVAL;
    ilmi_port &p = ilmi_ports[(size_t)port];
    switch (op) {
    case SWC_ILMI_OFF:
        p.off = true;
        break;
    case SWC_ILMI_ON:
        p.off = false;
        break;
    case SWC_ILMI_COLDSTART: {
        if (p.off)
            return ENOTCONN;
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
        static const oid atmForum[] = {1, 3, 6, 1, 4, 1, 353};
        pdu->enterprise = static_cast<oid *>(malloc(sizeof atmForum));
        memcpy(pdu->enterprise, atmForum, sizeof atmForum);
        pdu->enterprise_length = OID_LENGTH(atmForum);
        pdu->trap_type = SNMP_TRAP_COLDSTART;
        pdu->time = 0;
        send_pdu(p, pdu);
        snmp_free_pdu(pdu);
        break;
    }
    case SWC_ILMI_FORGET:
        forget(p);
        break;
    case SWC_ILMI_NOPREFIX:
        p.noprefix = true;
        break;
    case SWC_ILMI_PREFIX:
        p.noprefix = false;
        break;
    default:
        return EINVAL;
    }
    sw_log("port %d: ILMI: %s", port,
           (const char *[]){"", "off", "on", "coldStart trap sent", "registrations forgotten", "no prefix",
                            "prefix written"}[op]);
    return 0;
}

void sw_ilmi_info(std::vector<swc_ilmi_info> *out)
{
    for (ilmi_port &p : ilmi_ports) {
        swc_ilmi_info i{};
        i.port = (uint16_t)p.index;
        sw_uni_get_prefix(p.index, i.prefix);
        i.taken = p.taken;
        i.off = p.off;
        i.noprefix = p.noprefix;
        i.naddrs = (uint8_t)(p.addrs.size() > SWC_ILMI_ADDRS ? SWC_ILMI_ADDRS : p.addrs.size());
        for (size_t k = 0; k < i.naddrs; k++)
            memcpy(i.addrs[k], p.addrs[k].data(), SWC_ADDR_LEN);
        memcpy(i.in, p.in, sizeof i.in);
        memcpy(i.out, p.out, sizeof i.out);
        i.bad = p.bad;
        out->push_back(i);
    }
}
