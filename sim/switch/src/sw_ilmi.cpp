/*
 * The switch's ILMI module on VCI 16 of every port, the network side of the
 * UNI's management interface: SNMPv1 with the community "ILMI", coded with
 * libnetsnmp's own PDU routines. A host's coldStart trap makes the switch
 * write the port's network prefix into the host; the host's address
 * registrations change the port's address table and call routing; Gets of
 * the switch's ATM-layer row and identity and GetNexts of its service
 * registry are answered; triggers change these values or make the switch
 * refuse, forget or fall silent. Requests of control clients and bridged UDP
 * clients travel to the host and their responses back.
 * Event-loop thread only.
 */
#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "atmswitch_client.h"
#include "sw_core.h"

#define SW_VCI_ILMI     16
#define SW_ILMI_MAX_PDU 1500
/* The switch's own request ids lie in this range; clients' never do. */
#define SW_OWN_ID_BASE   0x7f000000L
#define SW_RELAY_ID_BASE 0x7e000000L
#define SW_OWN_ID_MASK   0x00ffffffL
#define SW_RELAYS_MAX    256 /* relayed requests waiting for the host's answer */

namespace
{

/* A row of the service registry: its address (8 or 20 octets) and Parm1. */
struct srvc_row {
    std::vector<uint8_t> addr, parm1;
};

struct ilmi_port {
    int index = 0;
    bool taken = false;                                   /* the host accepted the prefix */
    bool off = false;                                     /* nothing answered or sent */
    bool noprefix = false;                                /* no prefix after the host's coldStart */
    long prefixReq = 0;                                   /* id of the outstanding prefix Set */
    std::vector<std::array<uint8_t, SWC_ADDR_LEN>> addrs; /* ILMI-registered */
    uint64_t in[SWC_ILMI_PDU_TYPES] = {}, out[SWC_ILMI_PDU_TYPES] = {};
    uint64_t bad = 0;
    /* values the triggers change */
    long portIndex = 0;
    std::vector<uint8_t> sysid = {0x02, 0x00, 0x5e, 0x00, 0x53, 0x01};
    std::vector<uint8_t> netprefix; /* written in place of the port's prefix when not empty */
    long refuse = 0;                /* error status of atmfAddressStatus Sets, 0 none */
    bool refuseOne = false;         /* only for refuseAddr */
    std::array<uint8_t, SWC_ADDR_LEN> refuseAddr{};
    std::map<oid, long> layer;   /* atmfAtmLayerEntry column -> value (overrides) */
    std::map<oid, bool> noLayer; /* columns answered noSuchName */
    /* service registry: {identifier length, identifier..., address index} -> row */
    std::map<std::vector<oid>, srvc_row> srvc;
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
const oid srvcRegEntryOid[] = {1, 3, 6, 1, 4, 1, 353, 2, 8, 1, 1};
const oid lecsServiceOid[] = {1, 3, 6, 1, 4, 1, 353, 1, 5, 1};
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
    std::vector<uint8_t> prefix = p.netprefix;
    if (prefix.empty()) {
        prefix.resize(13);
        if (sw_uni_get_prefix(p.index, prefix.data()) != 0)
            return;
    }
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
    oid name[OID_LENGTH(prefixStatusOid) + 2 + 13];
    memcpy(name, prefixStatusOid, sizeof prefixStatusOid);
    size_t n = OID_LENGTH(prefixStatusOid);
    name[n++] = 0;
    name[n++] = prefix.size();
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
bool atm_layer(const ilmi_port &p, oid col, long *v)
{
    if (p.noLayer.count(col))
        return false;
    if (auto it = p.layer.find(col); it != p.layer.end()) {
        *v = it->second;
        return true;
    }
    swc_port_info i{};
    sw_sig_info(p.index, &i);
    /* MaxVPCs, MaxVCCs, ConfiguredVPCs, ConfiguredVCCs, MaxVpiBits, MaxVciBits,
     * UniType (private), UniVersion, DeviceType (node), IlmiVersion,
     * NniSigVersion, MaxSvpcVpi, MaxSvccVpi, MinSvccVci */
    static const long values[] = {0, 1024, 0, 0, 0, 10, 2, 3, 2, 1, 1, 0, 0, 32};
    if (col < 2 || col > 15)
        return false;
    *v = col == 9 && i.sig_variant == SWC_SIG_UNI30 ? 2 : values[col - 2];
    return true;
}

/* The registered address's name atmfAddressStatus.<port index>.20.<octets>. */
size_t addr_name(const ilmi_port &p, const std::array<uint8_t, SWC_ADDR_LEN> &a, oid *name)
{
    memcpy(name, addrStatusOid, sizeof addrStatusOid);
    size_t n = OID_LENGTH(addrStatusOid);
    name[n++] = (oid)p.portIndex;
    name[n++] = SWC_ADDR_LEN;
    for (uint8_t b : a)
        name[n++] = b;
    return n;
}

/* GetNext in the address table: the first registered address after the name. */
bool next_addr(const ilmi_port &p, netsnmp_variable_list *v)
{
    oid best[OID_LENGTH(addrStatusOid) + 2 + SWC_ADDR_LEN], name[sizeof best / sizeof *best];
    size_t bn = 0;
    for (auto &a : p.addrs) {
        size_t n = addr_name(p, a, name);
        if (snmp_oid_compare(name, n, v->name, v->name_length) > 0 &&
            (!bn || snmp_oid_compare(name, n, best, bn) < 0)) {
            memcpy(best, name, n * sizeof *name);
            bn = n;
        }
    }
    if (!bn)
        return false;
    long valid = 1;
    snmp_set_var_objid(v, best, bn);
    snmp_set_var_typed_value(v, ASN_INTEGER, &valid, sizeof valid);
    return true;
}

/* GetNext in the service registry: columns 3 (address) and 5 (Parm1), each
 * in index order {port 0, identifier length, identifier, address index}. */
bool next_srvc(const ilmi_port &p, netsnmp_variable_list *v)
{
    for (oid col : {3, 5})
        for (auto &[key, row] : p.srvc) {
            std::vector<oid> name(srvcRegEntryOid, srvcRegEntryOid + OID_LENGTH(srvcRegEntryOid));
            name.push_back(col);
            name.push_back(0);
            name.insert(name.end(), key.begin(), key.end());
            if (snmp_oid_compare(name.data(), name.size(), v->name, v->name_length) <= 0)
                continue;
            const std::vector<uint8_t> &val = col == 3 ? row.addr : row.parm1;
            snmp_set_var_objid(v, name.data(), name.size());
            snmp_set_var_typed_value(v, ASN_OCTET_STR, val.data(), val.size());
            return true;
        }
    return false;
}

/* A Set of atmfAddressStatus: 0 or the error status. */
int set_addr_status(ilmi_port &p, const netsnmp_variable_list *v)
{
    std::array<uint8_t, SWC_ADDR_LEN> a;
    if (!inst_addr(v, OID_LENGTH(addrStatusOid), &a) || v->type != ASN_INTEGER)
        return SNMP_ERR_NOSUCHNAME;
    long status = *v->val.integer;
    if (status != 1 && status != 2)
        return SNMP_ERR_BADVALUE;
    if (p.refuse && (!p.refuseOne || p.refuseAddr == a)) {
        sw_log("port %d: ILMI: address %sregistration refused with status %ld", p.index, status == 1 ? "" : "de",
               p.refuse);
        return (int)p.refuse;
    }
    auto it = std::find(p.addrs.begin(), p.addrs.end(), a);
    if (status == 1 && it == p.addrs.end()) {
        int e = sw_uni_addr(p.index, a.data(), true);
        if (e != 0 && e != EEXIST)
            return SNMP_ERR_GENERR;
        p.addrs.push_back(a);
        sw_log("port %d: ILMI: address registered", p.index);
    } else if (status == 2 && it != p.addrs.end()) {
        sw_uni_addr(p.index, a.data(), false);
        p.addrs.erase(it);
        sw_log("port %d: ILMI: address deregistered", p.index);
    }
    return 0;
}

/* One binding of a host's request: 0 with the value set, or the error status. */
int answer_one(ilmi_port &p, int cmd, netsnmp_variable_list *v)
{
    long val;
    if (cmd == SNMP_MSG_GETNEXT) {
        if (begins(v->name, v->name_length, addrStatusOid, 11))
            return next_addr(p, v) ? 0 : SNMP_ERR_NOSUCHNAME;
        if (begins(v->name, v->name_length, srvcRegEntryOid, 10))
            return next_srvc(p, v) ? 0 : SNMP_ERR_NOSUCHNAME;
        return SNMP_ERR_NOSUCHNAME;
    }
    if (cmd == SNMP_MSG_SET) {
        if (begins(v->name, v->name_length, addrStatusOid, 12))
            return set_addr_status(p, v);
        std::array<uint8_t, SWC_ADDR_LEN> a;
        if (begins(v->name, v->name_length, addrScopeOid, 12) && inst_addr(v, OID_LENGTH(addrScopeOid), &a) &&
            std::find(p.addrs.begin(), p.addrs.end(), a) != p.addrs.end())
            return 0;
        return SNMP_ERR_NOSUCHNAME;
    }
    if (begins(v->name, v->name_length, atmLayerOid, 11) && v->name_length == 13 && v->name[12] == 0 &&
        atm_layer(p, v->name[11], &val)) {
        snmp_set_var_typed_value(v, ASN_INTEGER, &val, sizeof val);
        return 0;
    }
    if (snmp_oid_compare(v->name, v->name_length, portIndexOid, OID_LENGTH(portIndexOid)) == 0) {
        snmp_set_var_typed_value(v, ASN_INTEGER, &p.portIndex, sizeof p.portIndex);
        return 0;
    }
    if (snmp_oid_compare(v->name, v->name_length, sysIdOid, OID_LENGTH(sysIdOid)) == 0) {
        snmp_set_var_typed_value(v, ASN_OCTET_STR, p.sysid.data(), p.sysid.size());
        return 0;
    }
    return SNMP_ERR_NOSUCHNAME;
}

/* Answers a request of the host with the values, or with the request's
 * bindings, the error status and the failing binding's index. */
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
        if (int err = answer_one(p, req->command, v)) {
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
            /* the host's prefix table starts empty */
            forget(p);
            p.taken = false;
            p.prefixReq = 0;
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
    if (port < 0 || (size_t)port >= ilmi_ports.size() || len == 0 || len > SW_ILMI_MAX_PDU ||
        relays.size() >= SW_RELAYS_MAX)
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

namespace
{

#define SW_SRVC_ROWS_MAX  64 /* service registry rows per port */
#define SW_SRVC_ID_MAX    32 /* sub-identifiers of a service identifier */
#define SW_SRVC_PARM1_MAX 64

bool num(const char *s, long lo, long hi, long *out)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

/* lecs, or a numeric object identifier */
bool service_id(const char *s, std::vector<oid> *id)
{
    id->clear();
    if (strcmp(s, "lecs") == 0) {
        id->assign(lecsServiceOid, lecsServiceOid + OID_LENGTH(lecsServiceOid));
        return true;
    }
    if (*s == '.')
        s++;
    while (*s) {
        char *e;
        errno = 0;
        unsigned long v = strtoul(s, &e, 10);
        if (e == s || errno || v > 0xffffffffUL || (*e && *e != '.') || id->size() == SW_SRVC_ID_MAX)
            return false;
        id->push_back(v);
        s = *e ? e + 1 : e;
    }
    return !id->empty();
}

/* srvcreg PORT|all SERVICE INDEX ADDRESS [PARM1] | srvcreg PORT|all del [SERVICE [INDEX]] */
int srvcreg(int n, char *const *tok, std::string *why)
{
    long port = -1, index = 0;
    if (n < 3 || (strcmp(tok[1], "all") != 0 && !num(tok[1], 0, (long)ilmi_ports.size() - 1, &port)))
        return *why = "expected srvcreg PORT|all ...", EINVAL;
    bool del = strcmp(tok[2], "del") == 0;
    int at = del ? 3 : 2;
    std::vector<oid> id;
    if (at < n && !service_id(tok[at], &id))
        return *why = "expected lecs or a numeric service identifier", EINVAL;
    if (at + 1 < n && !num(tok[at + 1], 1, 0x7fffffff, &index))
        return *why = "expected an address index 1 to 2147483647", EINVAL;
    srvc_row row;
    if (!del) {
        uint8_t b[255];
        size_t len;
        if (n < 5 || n > 6)
            return *why = "expected srvcreg PORT|all SERVICE INDEX ADDRESS [PARM1]", EINVAL;
        if (!swc_parse_hex(tok[4], b, SWC_ADDR_LEN, &len) || (len != 8 && len != SWC_ADDR_LEN))
            return *why = "expected an address of 8 or 20 octets in hex", EINVAL;
        row.addr.assign(b, b + len);
        if (n == 6 && !swc_parse_hex(tok[5], b, SW_SRVC_PARM1_MAX, &len))
            return *why = "expected Parm1 of at most 64 octets in hex", EINVAL;
        if (n == 6)
            row.parm1.assign(b, b + len);
    } else if (n > 5) {
        return *why = "expected srvcreg PORT|all del [SERVICE [INDEX]]", EINVAL;
    }
    std::vector<oid> key;
    key.push_back(id.size());
    key.insert(key.end(), id.begin(), id.end());
    key.push_back((oid)index);
    for (ilmi_port &p : ilmi_ports) {
        if (port >= 0 && p.index != port)
            continue;
        if (!del) {
            if (p.srvc.size() >= SW_SRVC_ROWS_MAX && !p.srvc.count(key))
                return *why = "the port's service registry is full", ENOSPC;
            p.srvc[key] = row;
            continue;
        }
        for (auto it = p.srvc.begin(); it != p.srvc.end();) {
            const std::vector<oid> &k = it->first;
            bool match = id.empty() || (k.size() == key.size() && std::equal(key.begin(), key.end() - 1, k.begin()) &&
                                        (!index || k.back() == key.back()));
            it = match ? p.srvc.erase(it) : std::next(it);
        }
    }
    sw_log("%s %s: service registry changed", port < 0 ? "all ports" : "port", port < 0 ? "" : tok[1]);
    return 0;
}

/* ilmi PORT WORD [ARGS] */
int ilmi_trigger(int n, char *const *tok, std::string *why)
{
    static const char *const ops[] = {nullptr, "off", "on", "coldstart", "forget", "noprefix", "prefix"};
    long port, v;
    if (n < 3 || !num(tok[1], 0, (long)ilmi_ports.size() - 1, &port))
        return *why = "expected ilmi PORT WORD ...", EINVAL;
    ilmi_port &p = ilmi_ports[(size_t)port];
    const char *w = tok[2];
    for (uint32_t op = 1; op < sizeof ops / sizeof *ops; op++)
        if (strcmp(w, ops[op]) == 0) {
            if (n != 3)
                return *why = std::string(w) + " takes nothing more", EINVAL;
            int e = sw_ilmi_set((int)port, op);
            if (e == ENOTCONN)
                *why = "ILMI is off on the port";
            return e;
        }
    uint8_t b[SWC_ADDR_LEN];
    size_t len;
    if (strcmp(w, "portindex") == 0) {
        if (n != 4 || !num(tok[3], 0, 0x7fffffff, &v))
            return *why = "expected portindex 0 to 2147483647", EINVAL;
        p.portIndex = v;
    } else if (strcmp(w, "sysid") == 0) {
        if (n != 4 || !swc_parse_hex(tok[3], b, 6, &len) || len != 6)
            return *why = "expected sysid and 6 octets in hex", EINVAL;
        p.sysid.assign(b, b + 6);
    } else if (strcmp(w, "netprefix") == 0) {
        if (n != 4 || !swc_parse_hex(tok[3], b, 13, &len) || (len != 8 && len != 13))
            return *why = "expected netprefix and 8 or 13 octets in hex", EINVAL;
        p.netprefix.assign(b, b + len);
    } else if (strcmp(w, "refuse") == 0) {
        if (n < 4 || n > 5 || !num(tok[3], 0, 5, &v) || (n == 5 && !swc_parse_addr(tok[4], b, SWC_ADDR_LEN)))
            return *why = "expected refuse STATUS (0 to 5) [ADDRESS]", EINVAL;
        p.refuse = v;
        p.refuseOne = n == 5;
        if (n == 5)
            memcpy(p.refuseAddr.data(), b, SWC_ADDR_LEN);
    } else if (strcmp(w, "atmlayer") == 0) {
        long col;
        bool none = n == 5 && strcmp(tok[4], "none") == 0;
        if (n != 5 || !num(tok[3], 2, 15, &col) || (!none && !num(tok[4], -0x7fffffffL - 1, 0x7fffffffL, &v)))
            return *why = "expected atmlayer COLUMN (2 to 15) VALUE|none", EINVAL;
        p.layer.erase((oid)col);
        p.noLayer.erase((oid)col);
        if (none)
            p.noLayer[(oid)col] = true;
        else
            p.layer[(oid)col] = v;
    } else {
        return *why = std::string("unknown ILMI word \"") + w + "\"", EINVAL;
    }
    std::string text;
    for (int i = 2; i < n; i++)
        text += std::string(i > 2 ? " " : "") + tok[i];
    sw_log("port %ld: ILMI: %s", port, text.c_str());
    return 0;
}

} // namespace

int sw_ilmi_statement(int n, char *const *tok, std::string *why)
{
    if (n >= 1 && strcmp(tok[0], "srvcreg") == 0)
        return srvcreg(n, tok, why);
    if (n >= 1 && strcmp(tok[0], "ilmi") == 0)
        return ilmi_trigger(n, tok, why);
    *why = "expected ilmi or srvcreg";
    return EINVAL;
}
