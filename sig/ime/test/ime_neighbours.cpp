// Recorders of the entity's neighbours, libnetsnmp coding, configuration.
#include "ime_neighbours.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sigd.h"

// Stands in for everything around the ILMI entity: the calls it makes downwards, upwards and to
// management are acknowledged with ROK, and those a test looks at are recorded here in the order
// they come. The same code drives the entity from the other side: configuration first, then
// binding and connecting a link, then frames from the switch. Messages go through libnetsnmp in
// both directions. One global record serves all links, so a test has to start from a cleared one
// or allow for what it already holds.
ImeRecord imeRec;

/* ---- the neighbours the entity calls ---- */
U8 dbUmUiUme, dbUmLiAal, dbUmMiLum, dbSmLiUme, dbAnLiAmt;
U32 DumpPacket;

S16 WrtMsg(U32 len, U32 type, const void *body)
{
    const U8 *b = static_cast<const U8 *>(body);
    imeRec.wrt.push_back({type, std::vector<U8>(b, b + len)});
    return ROK;
}
S16 M6UiAalBndReq(Pst *, S16, S16) { return ROK; }
S16 M6UiAalUbndReq(Pst *, S16, Reason) { return ROK; }
S16 M6UiAalConReq(Pst *, S16, U32, U16, U16, void *) { return ROK; }
S16 M6UiAalDiscReq(Pst *, S16, U32, U32, U8) { return ROK; }
// The octets are copied into the record before SPutMsg gives the buffer back; m must not be
// touched after that.
S16 M6UiAalDatReq(Pst *, S16 spId, U32, U8, U8, U8, Buffer *m)
{
    MsgLen len = 0;
    SFndLenMsg(m, &len);
    ImeRecord::Frame f{spId, std::vector<U8>(size_t(len))};
    MsgLen n;
    SCpyMsgFix(m, 0, len, f.data.data(), &n);
    SPutMsg(m);
    imeRec.sent.push_back(std::move(f));
    return ROK;
}

static void up(const char *what, S16 suId, int status = 0, const UmeAddr *a = nullptr)
{
    ImeRecord::Up u{what, suId, status, {}};
    if (a)
        u.addr = *a;
    imeRec.ups.push_back(u);
}
S16 MuLiUmeConCfm(Pst *, S16 suId) { return up("ConCfm", suId), ROK; }
S16 MuLiUmeDiscInd(Pst *, S16 suId, Reason r) { return up("DiscInd", suId, int(r)), ROK; }
S16 MuLiUmeDiscCfm(Pst *, S16 suId) { return up("DiscCfm", suId), ROK; }
// The answer goes back into the entity before this indication returns, so the entity is re-entered
// here. Status 1 accepts the prefix, 2 refuses it, and an address is registered only after an
// acceptance. suId also serves as the entity's own SAP number, which holds because imeConnect
// binds both ends with the same number.
S16 MuLiUmeAddInd(Pst *pst, S16 suId, const UmeAddr *prefix)
{
    up("AddInd", suId, 0, prefix);
    UmUiUmeAddRsp(pst, suId, 0, U16(imeRec.acceptPrefix ? 1 : 2), prefix);
    if (imeRec.acceptPrefix && imeRec.registerOnPrefix && prefix->len == 13) {
        UmeAddr a{};
        a.len = 20;
        memcpy(a.a, prefix->a, 13);
        // The 13 prefix octets, these 6 and a last octet left 0 by the initialiser make up the 20.
        // suId closes the six, so two links given the same prefix still register different
        // addresses.
        static const U8 esi[6] = {2, 0, 0, 0, 0x0a, U8(suId)};
        memcpy(a.a + 13, esi, 6);
        UmUiUmeAddReq(pst, suId, 0, &a);
    }
    return ROK;
}
S16 MuLiUmeAddCfm(Pst *, S16 suId, U16 st, const UmeAddr *a) { return up("AddCfm", suId, st, a), ROK; }
S16 MuLiUmeRemInd(Pst *, S16 suId, const UmeAddr *a) { return up("RemInd", suId, 0, a), ROK; }
S16 MuLiUmeRemCfm(Pst *, S16 suId, U16 st, const UmeAddr *a) { return up("RemCfm", suId, st, a), ROK; }
S16 SmMiLumStaInd(Pst *, UmMngmt *m)
{
    U16 ev;
    memcpy(&ev, m->body, 2);
    imeRec.staInds.push_back({m->elmntInst, ev, m->body[5]});
    return ROK;
}
S16 SmMiLumStaCfm(Pst *, UmMngmt *) { return ROK; }
S16 SmMiLumStsCfm(Pst *, U8, UmMngmt *) { return ROK; }
S16 ImeAutoConfInd(U32, const AutoConfVar *res, U32 count)
{
    imeRec.autoConf.assign(res, res + count);
    imeRec.autoConfCalls++;
    return ROK;
}

/* ---- libnetsnmp helpers ---- */
Pdu::Pdu(const std::vector<U8> &b)
{
    std::vector<u_char> c(b.begin(), b.end());
    u_char comm[65];
    size_t cl = 64, left = c.size();
    u_char *d = c.empty() ? nullptr : snmp_comstr_parse(c.data(), &left, comm, &cl, &version);
    if (!d)
        return;
    community.assign(reinterpret_cast<char *>(comm), cl);
    p = snmp_pdu_create(0);
    // A message with a good header but a broken PDU leaves version and community filled in and p
    // null, so ask ok() before using p.
    if (snmp_pdu_parse(p, d, &left) != 0) {
        snmp_free_pdu(p);
        p = nullptr;
    }
}
Pdu::~Pdu()
{
    if (p)
        snmp_free_pdu(p);
}
netsnmp_variable_list *Pdu::var(int i) const
{
    netsnmp_variable_list *v = p ? p->variables : nullptr;
    while (v && i--)
        v = v->next_variable;
    return v;
}
std::vector<oid> Pdu::name(int i) const
{
    netsnmp_variable_list *v = var(i);
    return v ? std::vector<oid>(v->name, v->name + v->name_length) : std::vector<oid>{};
}

std::vector<oid> oidOf(const char *dotted)
{
    std::vector<oid> o;
    for (const char *s = dotted; *s;) {
        char *e;
        o.push_back(strtoul(s, &e, 10));
        s = *e == '.' ? e + 1 : e;
    }
    return o;
}

std::vector<U8> snmpBuild(netsnmp_pdu *pdu, const char *community, long version)
{
    netsnmp_session s;
    memset(&s, 0, sizeof s);
    s.version = version;
    pdu->version = version;
    // snmp_free_pdu frees the community along with the PDU, so it has to come from the heap.
    pdu->community = reinterpret_cast<u_char *>(strdup(community));
    pdu->community_len = strlen(community);
    size_t len = 4096, off = 0;
    u_char *buf = static_cast<u_char *>(malloc(len));
    std::vector<U8> out;
    if (snmp_build(&buf, &len, &off, &s, pdu) == 0) {
        // With reverse encoding the library fills the buffer from its end, and the message is the
        // last off octets: with len 4096 and off 40 it begins at buf + 4056. Otherwise it begins
        // at buf and len is its length. The build may move the buffer, so the start is worked out
        // only afterwards.
        bool rev = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE);
        const u_char *d = rev ? buf + len - off : buf;
        out.assign(d, d + (rev ? off : len));
    }
    free(buf);
    snmp_free_pdu(pdu);
    return out;
}

std::vector<U8> snmpMsg(int cmd, long reqId, const std::vector<Bind> &binds, const char *community, long version,
                        long errStat, long errIdx)
{
    netsnmp_pdu *pdu = snmp_pdu_create(cmd);
    pdu->reqid = reqId;
    pdu->errstat = errStat;
    pdu->errindex = errIdx;
    for (const Bind &b : binds) {
        if (b.type == 'i')
            snmp_pdu_add_variable(pdu, b.name.data(), b.name.size(), ASN_INTEGER, &b.i, sizeof b.i);
        else if (b.type == 's')
            snmp_pdu_add_variable(pdu, b.name.data(), b.name.size(), ASN_OCTET_STR, b.s.data(), b.s.size());
        else
            snmp_add_null_var(pdu, b.name.data(), b.name.size());
    }
    return snmpBuild(pdu, community, version);
}

std::vector<U8> coldStartTrap(const char *community)
{
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    static oid ent[] = {1, 3, 6, 1, 4, 1, 353};
    pdu->enterprise = static_cast<oid *>(malloc(sizeof ent));
    memcpy(pdu->enterprise, ent, sizeof ent);
    pdu->enterprise_length = 7;
    pdu->trap_type = SNMP_TRAP_COLDSTART;
    return snmpBuild(pdu, community, SNMP_VERSION_1);
}

/* ---- configuration as the daemon does it ---- */
bool imeConfigure(int links, U8 retries, U16 retryTenths, U8 addrReg, U16 portDetTenths)
{
    UmMngmt m{};
    m.elmnt = UM_STGEN;
    Pst lm{};
    UmGenCfg g{U32(18 * links), U32(18 * links), S16(links), 1, 2, 1, lm};
    memcpy(reinterpret_cast<U8 *>(&m) + 16, &g, sizeof g);
    Pst p{};
    if (UmMiLumCfgReq(&p, &m) != ROK)
        return false;
    for (int l = 0; l < links; l++) {
        UmMngmt s{};
        s.elmnt = UM_STDLSAP;
        s.elmntInst = U16(l);
        UmCfg c{};
        // AAL SAPs are numbered after the links: with two links, link 0 uses SAP 2 and link 1 uses
        // SAP 3.
        c.aalSapId = U16(l + links);
        c.ilmiVci = 16;
        c.frmParm1 = 1;
        c.ifIndex = U32(l + 1);
        c.addrReg = addrReg;
        c.portDet = portDetTenths != 0;
        c.snmpRetries = retries;
        c.snmpRetryTmr = retryTenths;
        c.portDetTmr = portDetTenths;
        memcpy(s.body, &c, sizeof c);
        if (UmMiLumCfgReq(&p, &s) != ROK)
            return false;
        MibSetInt(MibGetAtmfAtmLayerGroup(), U32(l + 1), 8, 2);  /* UniType: auto-configuration on */
        MibSetInt(MibGetAtmfAtmLayerGroup(), U32(l + 1), 11, 1); /* ILMI 4.0 not supported */
    }
    return true;
}

bool imeConnect(int link, bool confirm)
{
    Pst p{};
    p.srcEnt = ENT_SM;
    if (UmUiUmeBndReq(&p, S16(link), S16(link)) != ROK || UmUiUmeConReq(&p, S16(link), 0) != ROK)
        return false;
    if (confirm)
        UmLiAalConCfm(&p, S16(link), 0, 7);
    return true;
}

void imeFromSwitch(int link, const U8 *pdu, size_t len)
{
    Buffer *m;
    if (SGetMsg(0, 0, &m) != ROK)
        return;
    // A length of 0 still delivers a message, an empty one.
    if (len)
        SAddPstMsgMult(pdu, MsgLen(len), m);
    Pst p{};
    UmLiAalDatInd(&p, S16(link), 0, 0, 0, 0, 0, m);
}
