// The ILMI agent in process: Get and GetNext requests answered per second
// by snmp_agent_parse, against libnetsnmp decoding the same request and
// encoding its response. One run prints both and their ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ime.h"

// Returns the SNMPv1 message for pdu, or an empty vector when snmp_build fails. The default
// community is a strdup copy because snmp_free_pdu later frees it along with the PDU.
static std::vector<u_char> encode(netsnmp_pdu *pdu)
{
    netsnmp_session s;
    memset(&s, 0, sizeof s);
    s.version = SNMP_VERSION_1;
    pdu->version = SNMP_VERSION_1;
    if (!pdu->community) {
        pdu->community = (u_char *)strdup("ILMI");
        pdu->community_len = 4;
    }
    size_t len = 2048, off = 0;
    u_char *buf = (u_char *)malloc(len);
    std::vector<u_char> out;
    if (snmp_build(&buf, &len, &off, &s, pdu) == 0) {
        bool rev = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE);
        // With reverse encoding the library fills the buffer from its end and off counts the bytes
        // written: a 40-byte message in 2048 bytes starts at buf + 2008. Otherwise the message
        // starts at buf and len holds its size.
        u_char *d = rev ? buf + len - off : buf;
        out.assign(d, d + (rev ? off : len));
    }
    free(buf);
    return out;
}

static double now()
{
    // The steady clock cannot jump when the wall clock is set, so a difference of two readings is
    // a true elapsed time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main()
{
    STmrUseRealClock(0);
    SysReInit();
    umActvInit(0x31, 0, 0, 0);
    UmMngmt m{};
    m.elmnt = UM_STGEN;
    UmGenCfg g{18, 18, 1, 1, 2, 1, Pst{}};
    // The layer reads the general configuration from byte 16 of the record, over the date field,
    // so it cannot be copied to body, which starts at 24.
    memcpy(reinterpret_cast<U8 *>(&m) + 16, &g, sizeof g);
    Pst p{};
    UmMiLumCfgReq(&p, &m);
    UmMngmt s{};
    s.elmnt = UM_STDLSAP;
    UmCfg c{};
    c.aalSapId = 1;
    c.ifIndex = 1;
    c.ilmiVci = 16;
    memcpy(s.body, &c, sizeof c);
    UmMiLumCfgReq(&p, &s);

    struct Case {
        const char *name;
        int cmd;
        oid name_[13];
        size_t len;
    } cases[] = {{"Get sysName.0", SNMP_MSG_GET, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 9},
                 {"GetNext atmfAtmLayerMaxVPCs", SNMP_MSG_GETNEXT, {1, 3, 6, 1, 4, 1, 353, 2, 2, 1, 1, 2}, 12}};
    const int n = 200000;
    for (auto &k : cases) {
        netsnmp_pdu *pdu = snmp_pdu_create(k.cmd);
        pdu->reqid = 42;
        snmp_add_null_var(pdu, k.name_, k.len);
        std::vector<u_char> req = encode(pdu);
        snmp_free_pdu(pdu);
        U8 resp[1024];
        double t0 = now();
        for (int i = 0; i < n; i++) {
            // Passed by pointer, so the capacity is set again for each request.
            U32 rl = sizeof resp;
            snmp_agent_parse(req.data(), U32(req.size()), resp, &rl, 2, 1);
        }
        double agent = n / (now() - t0);
        /* libnetsnmp: decode the request, answer with one string, encode */
        t0 = now();
        for (int i = 0; i < n; i++) {
            // The decoder takes a writable buffer, so each round parses its own copy; making that
            // copy is part of the library's measured time.
            std::vector<u_char> copy(req);
            u_char comm[65];
            size_t cl = 64, left = copy.size();
            long ver;
            u_char *d = snmp_comstr_parse(copy.data(), &left, comm, &cl, &ver);
            netsnmp_pdu *q = snmp_pdu_create(0);
            snmp_pdu_parse(q, d, &left);
            q->command = SNMP_MSG_RESPONSE;
            snmp_set_var_typed_value(q->variables, ASN_OCTET_STR, "Brontavesk ATM Adapter", 22);
            std::vector<u_char> out = encode(q);
            snmp_free_pdu(q);
        }
        double lib = n / (now() - t0);
        printf("%-30s agent %9.0f/s  libnetsnmp decode+encode %9.0f/s  ratio %.2f\n", k.name, agent, lib, agent / lib);
    }
    return 0;
}
