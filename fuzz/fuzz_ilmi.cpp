// The daemon's ILMI entity in process, its neighbours recorders: SNMP PDUs
// from the switch on VCI 16 (requests to the agent, answers to the entity's
// own outstanding requests, traps), the module's LECS-list and physical-group
// queries, the management user's primitives, with the entity's timers ticked
// between them. Answers are coded by libnetsnmp with the request id of a
// request the entity sent, so they reach the procedures behind the ids.
// Input: a set-up byte (bit 0 two links, 1 ILMI 4.0 on the switch, 2 port
// change detection, 3 no address registration, 4 the first record is the
// communities file, 5 the user registers no address on a prefix, 6 the user
// refuses prefixes), then operations: a byte and a record (fuzz_input.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "fuzz_tmproot.h"
#include "ime_neighbours.h"
#include "sigd.h"

static std::string root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = fuzz_tmproot("/tmp/atmfuzzilmi.XXXXXX", {"etc/atm"});
    STmrUseRealClock(0);
    return 0;
}

namespace
{

/* A request the entity sent and the switch has not answered. */
struct Sent {
    int link;
    long reqId;
    int cmd;
    std::vector<oid> name;
    long value; /* a Set's integer */
};
std::deque<Sent> outstanding;
int nLinks;
/* The management user's view of each link, so that it sends only what the
 * upper interface allows in a state (the others are fatal by design): 0 idle,
 * 1 connect requested, 2 connected. */
int userState[2];
bool unbound[2];

void collect()
{
    for (auto &f : imeRec.sent) {
        Pdu p(f.data);
        if (!p.ok() || p.cmd() == SNMP_MSG_RESPONSE || p.cmd() == SNMP_MSG_TRAP)
            continue;
        netsnmp_variable_list *v = p.var();
        long i = v && v->type == ASN_INTEGER ? *v->val.integer : 0;
        outstanding.push_back({f.spId - nLinks, p.p->reqid, p.cmd(), p.name(), i});
        if (outstanding.size() > 32)
            outstanding.pop_front();
    }
    imeRec.sent.clear();
    for (auto &u : imeRec.ups)
        if ((u.what == "DiscInd" || u.what == "DiscCfm") && u.suId >= 0 && u.suId < 2)
            userState[u.suId] = 0;
    imeRec.wrt.clear();
    imeRec.ups.clear();
}

U32 word(const uint8_t *d, size_t n, size_t at)
{
    U32 v = 0;
    for (size_t i = 0; i < 4 && at + i < n; i++)
        v = v << 8 | d[at + i];
    return v;
}

/* Adds one variable to pdu: value kind k, bytes v (n). */
void addVar(netsnmp_pdu *pdu, const std::vector<oid> &name, uint8_t k, const uint8_t *v, size_t n)
{
    long i = long(int32_t(word(v, n, 0)));
    std::vector<oid> o;
    switch (k % 9) {
    case 0:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &i, sizeof i);
        break;
    case 1:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, v, n);
        break;
    case 2:
        for (size_t j = 0; j < n && j < 140; j++)
            o.push_back(v[j]);
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, o.data(), o.size() * sizeof(oid));
        break;
    case 3:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_IPADDRESS, v, n < 4 ? n : 4);
        break;
    case 4:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_COUNTER, &i, sizeof i);
        break;
    case 5:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_TIMETICKS, &i, sizeof i);
        break;
    case 6:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), SNMP_NOSUCHOBJECT, nullptr, 0);
        break;
    case 7:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), SNMP_ENDOFMIBVIEW, nullptr, 0);
        break;
    default:
        snmp_add_null_var(pdu, name.data(), name.size());
    }
}

/* The name of an answer: the request's (0), with the record's bytes added
 * (1), shortened (2), or the bytes alone under the enterprise (3). */
std::vector<oid> answerName(const std::vector<oid> &req, uint8_t mode, const uint8_t *v, size_t n, size_t take)
{
    std::vector<oid> o = mode % 4 == 3 ? std::vector<oid>{1, 3, 6, 1, 4, 1, 353} : req;
    if (mode % 4 == 2)
        o.resize(o.size() > take ? o.size() - take : 0);
    if (mode % 4 == 1 || mode % 4 == 3)
        for (size_t j = 0; j < take && j < n; j++)
            o.push_back(v[j]);
    if (o.size() < 2)
        o = {1, 3};
    return o;
}

void feed(int link, const std::vector<U8> &m)
{
    if (!m.empty())
        imeFromSwitch(link, m.data(), m.size());
}

/* The answer to an outstanding request: d[0] which, d[1] error status, d[2]
 * value kind, d[3] name mode, d[4] bytes the mode takes, d[5] version and
 * community, then the value. Error status 0xff: the answer a switch gives. */
void answer(const uint8_t *d, size_t n)
{
    if (outstanding.empty() || n < 6)
        return;
    size_t w = d[0] % outstanding.size();
    Sent s = outstanding[w];
    if (!(d[0] & 0x80)) /* answered: no longer outstanding */
        outstanding.erase(outstanding.begin() + long(w));
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    pdu->reqid = s.reqId;
    pdu->errstat = d[1] < 0xf0 ? d[1] % 6 : d[1];
    pdu->errindex = d[1] ? 1 : 0;
    const uint8_t *v = d + 6;
    size_t vn = n - 6;
    if (d[1] == 0xff) { /* as a switch with an empty table would: a Set taken, anything else noSuchName */
        pdu->errstat = s.cmd == SNMP_MSG_SET ? 0 : 2;
        pdu->errindex = s.cmd == SNMP_MSG_SET ? 0 : 1;
        if (s.cmd == SNMP_MSG_SET)
            snmp_pdu_add_variable(pdu, s.name.data(), s.name.size(), ASN_INTEGER, &s.value, sizeof s.value);
        else
            snmp_add_null_var(pdu, s.name.data(), s.name.size());
        feed(s.link, snmpBuild(pdu, "ILMI", SNMP_VERSION_1));
        return;
    }
    addVar(pdu, answerName(s.name, d[3], v, vn, d[4] % 32), d[2], v, vn);
    if (d[2] & 0x80)
        addVar(pdu, answerName(s.name, 1, v, vn, 1), d[2] >> 4, v, vn);
    feed(s.link, snmpBuild(pdu, d[5] & 1 ? "public" : "ILMI", d[5] & 2 ? SNMP_VERSION_2c : SNMP_VERSION_1));
}

/* A request to the host's agent: d[0] command, d[1] value kind, d[2] name
 * length taken from the bytes, d[3] community and version, d[4]/d[5]
 * GetBulk's non-repeaters and repetitions, then the name and value. */
void request(int link, const uint8_t *d, size_t n)
{
    if (n < 6)
        return;
    static const int cmds[] = {SNMP_MSG_GET, SNMP_MSG_GETNEXT, SNMP_MSG_SET, SNMP_MSG_GETBULK};
    int cmd = cmds[d[0] % 4];
    netsnmp_pdu *pdu = snmp_pdu_create(cmd);
    pdu->reqid = long(word(d, n, 6));
    if (cmd == SNMP_MSG_GETBULK) {
        pdu->non_repeaters = d[4] % 4;
        pdu->max_repetitions = d[5] % 16;
    }
    const uint8_t *v = d + 6;
    size_t vn = n - 6;
    size_t nl = d[2] % 24;
    std::vector<oid> name = answerName({}, 3, v, vn, nl);
    if (d[0] & 0x10)
        name = {1, 3, 6, 1, 2, 1, 1};
    size_t skip = nl < vn ? nl : vn;
    addVar(pdu, name, d[1], v + skip, vn - skip);
    for (int extra = (d[0] >> 5) & 3; extra > 0; extra--)
        addVar(pdu, answerName(name, 1, v, vn, 1), 8, nullptr, 0);
    static const char *comms[] = {"ILMI", "public", "private", ""};
    const char *comm = comms[d[3] % 4];
    long ver = d[3] & 4 ? SNMP_VERSION_2c : SNMP_VERSION_1;
    if (cmd == SNMP_MSG_GETBULK)
        ver = SNMP_VERSION_2c;
    feed(link, snmpBuild(pdu, comm, ver));
}

/* The management user: d[0] primitive, then an address. */
void user(int link, const uint8_t *d, size_t n)
{
    if (n < 1)
        return;
    Pst p{};
    p.srcEnt = ENT_SM;
    UmeAddr a{};
    a.len = U8(n > 1 ? (n - 1 > 20 ? 20 : n - 1) : 0);
    memcpy(a.a, d + 1, a.len);
    int &st = userState[link];
    switch (d[0] % 8) {
    case 0:
        if (st == 0 && imeConnect(link, !(d[0] & 8))) {
            st = d[0] & 8 ? 1 : 2;
            unbound[link] = false;
        }
        break;
    case 1:
        UmUiUmeDiscReq(&p, S16(link));
        st = 0;
        break;
    case 2:
        if (st == 2)
            UmUiUmeAddReq(&p, S16(link), U8(d[0] >> 4), &a);
        break;
    case 3:
        if (st == 2)
            UmUiUmeRemReq(&p, S16(link), U8(d[0] >> 4), &a);
        break;
    case 4:
        UmLiAalDiscInd(&p, S16(link), 0, Reason(d[0] >> 4), 0);
        st = 0;
        break;
    case 5:
        if (st == 1) {
            UmLiAalConCfm(&p, S16(link), 0, 7);
            st = 2;
        }
        break;
    case 6:
        UmUiUmeUbndReq(&p, S16(link), 0);
        st = 0;
        unbound[link] = true;
        break;
    default:
        if (st == 2)
            UmUiUmeAddRsp(&p, S16(link), 0, U16(d[0] >> 4), &a);
    }
}

int ilmiOn(U8) { return 1; }

void run(fuzz_input &in, U8 setup)
{
    for (int l = 0; l < nLinks; l++) {
        if (setup & 2)
            MibSetInt(MibGetAtmfAtmLayerGroup(), U32(l + 1), 11, 2);
        userState[l] = imeConnect(l) ? 2 : 0;
    }
    collect();
    for (int ops = 0; !in.empty() && ops < 256; ops++) {
        U8 op = in.byte();
        const uint8_t *r;
        size_t n = in.record(&r);
        int link = (op >> 3) & 1 ? nLinks - 1 : 0;
        switch (op % 8) {
        case 0:
            imeFromSwitch(link, r, n);
            break;
        case 1:
            answer(r, n);
            break;
        case 2:
            for (int t = 0; t < (n ? r[0] : 1) + 1; t++)
                TimerTick();
            break;
        case 3: {
            U8 b[12] = {1};
            memcpy(b, r, n < sizeof b ? n : sizeof b);
            ProcIlmiMsg(sizeof b, b);
            break;
        }
        case 4: {
            U8 b[320] = {};
            memcpy(b, r, n < sizeof b ? n : sizeof b);
            b[2] = 12, b[3] = 0;
            IlmiProcDaiMsg(b, n < 24 ? 24 : U32(n > 320 ? 320 : n));
            break;
        }
        case 5:
            user(link, r, n);
            break;
        case 6:
            request(link, r, n);
            break;
        default:
            feed(link, coldStartTrap(op & 0x10 ? "public" : "ILMI"));
        }
        collect();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (root.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    fuzz_input in{data, size};
    if (in.empty())
        return 0;
    U8 setup = in.byte();
    fuzz_quiet quiet;
    SysReInit();
    imeRec = ImeRecord{};
    outstanding.clear();
    userState[0] = userState[1] = 0;
    unbound[0] = unbound[1] = false;
    umActvInit(ENT_UM, 0, 0, 0);
    umIlmiEnabled = ilmiOn;
    imeRec.registerOnPrefix = !(setup & 0x20);
    imeRec.acceptPrefix = !(setup & 0x40);
    nLinks = setup & 1 ? 2 : 1;
    if (setup & 0x10) {
        const uint8_t *f;
        size_t n = in.record(&f);
        std::string path = root + "/etc/atm/ilmi_communities";
        FILE *cf = fopen(path.c_str(), "wb");
        if (cf) {
            fwrite(f, 1, n, cf);
            fclose(cf);
            chmod(path.c_str(), 0600);
        }
        ImeSetCommunitiesFromFile();
    } else {
        ImeSetCommunities("ILMI", "ILMI");
    }
    if (imeConfigure(nLinks, 2, 10, setup & 8 ? 0 : 1, setup & 4 ? 20 : 0))
        run(in, setup);
    for (int l = 0; l < nLinks; l++) { /* bound SAPs deleted, as a restart of the daemon does */
        if (unbound[l])
            continue;
        UmMngmt m{};
        m.elmnt = UM_STDLSAP;
        m.elmntInst = U16(l);
        UmCntrl c{7, 1};
        memcpy(m.body, &c, sizeof c);
        Pst p{};
        UmMiLumCntrlReq(&p, &m);
    }
    SysReInit();
    return 0;
}
