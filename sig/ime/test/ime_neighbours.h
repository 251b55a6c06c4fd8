// The ILMI entity's neighbours as recorders (the AAL frame service, the
// management user, the module), PDUs coded and decoded with libnetsnmp, and
// the entity configured and connected as the daemon does it. No test
// framework: the fixture and the fuzz target share it. One thread.
#ifndef IME_NEIGHBOURS_H
#define IME_NEIGHBOURS_H

#include <cstring>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ime.h"

/* What the entity did towards its neighbours. */
struct ImeRecord {
    struct Frame {
        S16 spId;
        std::vector<U8> data;
    };
    std::vector<Frame> sent;
    struct Up {
        std::string what;
        S16 suId;
        int status;
        UmeAddr addr;
    };
    std::vector<Up> ups;
    std::vector<AutoConfVar> autoConf;
    int autoConfCalls = 0;
    int acceptPrefix = 1; /* the user's answer to a network prefix */
    bool registerOnPrefix = true;
    std::string printed;
    struct Msg {
        U32 type;
        std::vector<U8> body;
    };
    std::vector<Msg> wrt; /* driver messages written to the module */
    struct StaInd {
        U16 sap, event;
        U8 cause;
    };
    std::vector<StaInd> staInds; /* status indications to the layer manager */
};
extern ImeRecord imeRec;

/* A decoded PDU (libnetsnmp's own parser). */
struct Pdu {
    netsnmp_pdu *p = nullptr;
    std::string community;
    long version = -1;
    explicit Pdu(const std::vector<U8> &b);
    ~Pdu();
    Pdu(const Pdu &) = delete;
    Pdu &operator=(const Pdu &) = delete;
    bool ok() const { return p != nullptr; }
    int cmd() const { return p ? p->command : -1; }
    netsnmp_variable_list *var(int i = 0) const;
    std::vector<oid> name(int i = 0) const;
};

/* Encodes one v1 message with libnetsnmp. vals: type 'i' integer, 's' string, 'n' null. */
struct Bind {
    std::vector<oid> name;
    char type;
    long i;
    std::string s;
    Bind(std::vector<oid> n, char t = 'n', long v = 0, std::string str = "")
        : name(std::move(n)), type(t), i(v), s(std::move(str))
    {
    }
};
std::vector<U8> snmpMsg(int cmd, long reqId, const std::vector<Bind> &binds, const char *community = "ILMI",
                        long version = SNMP_VERSION_1, long errStat = 0, long errIdx = 0);
/* Encodes a PDU made by the caller (and frees it); empty when libnetsnmp refuses it. */
std::vector<U8> snmpBuild(netsnmp_pdu *pdu, const char *community, long version);
std::vector<U8> coldStartTrap(const char *community = "ILMI");
std::vector<oid> oidOf(const char *dotted);

/* General configuration and n SAPs (links 0..n-1, interfaces 1..n); false
 * when the entity refused a part. */
bool imeConfigure(int links, U8 retries = 5, U16 retryTenths = 50, U8 addrReg = 1, U16 portDetTenths = 0);
/* The user binds and connects a link; the AAL confirms at once when open. */
bool imeConnect(int link, bool confirm = true);
/* A frame from the switch on a link. */
void imeFromSwitch(int link, const U8 *pdu, size_t len);

#endif
