// Writes the generated seeds of the fuzz corpora. fuzz_q2931: every
// signalling message kind in each UNI variant and direction (with the elements
// LAN Emulation calls carry: AAL 5, traffic, BLLI with the LANE SNAP, parties,
// endpoints, causes), and calls captured between a user-side and a
// network-side link (placed, accepted, alerted, refused by timer, released,
// point-to-multipoint with parties, restarts, status enquiries) as the link
// under test hears them. fuzz_drvmsg_daemon: every driver message kind, each
// API command among them.
//   fuzz_seeds DIR   (DIR/fuzz_q2931/gen-*, DIR/fuzz_drvmsg_daemon/gen-*)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drvrmsg.h"
#include "fuzz_q2931.h"
#include "q93b_ie.h"
#include "sigapi.h"
#include "sigapi_msg.h"

namespace
{

std::string out_dir;

void write_seed(const std::string &target, const std::string &name, const std::vector<uint8_t> &b)
{
    std::filesystem::path d = std::filesystem::path(out_dir) / target;
    std::filesystem::create_directories(d);
    std::ofstream(d / ("gen-" + name), std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                               static_cast<std::streamsize>(b.size()));
}

/* a LAN Emulation data-direct SETUP's elements, and those of the other kinds */
AmEvnt lane_event(U8 kind, U8 uni)
{
    AmEvnt e = mkSetup(kind == AM_ADDPTY, 100);
    e.kind = kind;
    e.aal.set(AM_AAL_SSCS, 0);
    AmBlli &b = e.blli[0];
    b.pres = b.l3Pres = b.ipiPres = b.snapPres = 1;
    b.l3 = 0x0B;
    b.ipi = 0x80;
    b.oui[0] = 0x00;
    b.oui[1] = 0xA0;
    b.oui[2] = 0x3E;
    b.pid[1] = 2;
    e.blli[1] = b;
    e.blli[1].pid[1] = 1;
    e.cgPty = e.cdPty;
    e.cgPty.addr[19] = 0x11;
    e.endPtRef = {1, 0, 1};
    e.endPtSt = {1, AM_PS_ACTIVE};
    amSetCause(&e.cause[0], AM_CAUSE_NORMAL);
    e.callSt = {1, 10};
    e.rstInd = {1, 2};
    if (uni == AM_UNI40) {
        e.bbc.atcPres = 1;
        e.bbc.atc = 10;
        e.trfc.set(AM_TD_FMCR, 10);
        e.minTrfc.set(AM_TD_FPCR01, 1000);
        e.abrSetup.set(AM_ABR_FICR, 1000);
        e.abrAdd.set(AM_ABRA_FWD, 1);
        e.conScope = {1, 1, 1};
        e.extQos.lead = 1;
        e.extQos.set(AM_XQ_FACDV, 100);
        e.e2eDly.set(AM_E2E_CUM, 10);
    }
    return e;
}

void put_record(std::vector<uint8_t> *in, const void *body, size_t n)
{
    in->push_back(U8(n));
    in->push_back(U8(n >> 8));
    const U8 *p = static_cast<const U8 *>(body);
    in->insert(in->end(), p, p + n);
}

const U8 kUnis[3] = {AM_UNI30, AM_UNI31, AM_UNI40};

void q2931_messages()
{
    for (int v = 0; v < 3; v++)
        for (int toNet = 0; toNet < 2; toNet++)
            for (U8 k = 0; k < AM_NKINDS; k++) {
                AmEvnt e = lane_event(k, kUnis[v]);
                AmHdr h{0x000123, U8(toNet), k, 0, 0};
                U8 msg[4096];
                size_t n = amEncode(h, e, kUnis[v], msg, sizeof msg);
                if (!n)
                    continue;
                std::vector<uint8_t> in{U8(v | toNet << 2)};
                put_record(&in, msg, n);
                std::string name = amKindName(k);
                std::replace(name.begin(), name.end(), ' ', '-');
                write_seed("fuzz_q2931", name + "-" + std::to_string(kUnis[v]) + (toNet ? "-net" : "-user"), in);
            }
}

/* A call between the link under test (r) and its peer, written down as the
 * target replays it: r's local requests and ticks, and each message the peer
 * sends. r accepts incoming calls and parties as the target does; the peer
 * does when `answers` is set. */
struct capture {
    Pair p;
    End &r, &peer;
    fq_upper u, pu;
    bool answers = true;
    size_t r_ups = 0, p_ups = 0, p_sent = 0;
    std::vector<uint8_t> in;
    capture(int v, bool r_net)
        : p(kUnis[v]), r(r_net ? p.net : p.user), peer(r_net ? p.user : p.net), in{U8(v | (r_net ? 4 : 0))}
    {
        p_sent = peer.sent.size();
        p_ups = peer.ups.size();
        r_ups = r.ups.size();
    }
    bool answer(End &e, fq_upper &eu, size_t &seen, bool accept)
    {
        bool any = false;
        for (; seen < e.ups.size(); seen++) {
            const Up &x = e.ups[seen];
            bool party = x.what == "addPtyInd";
            if (x.what != "conInd" && !party)
                continue;
            eu.last = x.callId;
            if (accept)
                fq_answer(e.am, &eu, party, x.callId, x.ev);
            any = true;
        }
        return any;
    }
    void settle()
    {
        for (int round = 0; round < 16; round++) {
            p.flush();
            bool any = false;
            for (; p_sent < peer.sent.size(); p_sent++) {
                put_record(&in, peer.sent[p_sent].data(), peer.sent[p_sent].size());
                any = true;
            }
            any |= answer(r, u, r_ups, true);
            any |= answer(peer, pu, p_ups, answers);
            if (!any)
                break;
        }
    }
    void local(U8 op)
    {
        put_record(&in, &op, 1);
        fq_local(r.am, &u, op);
        settle();
    }
    void remote(U8 op)
    {
        fq_local(peer.am, &pu, op);
        settle();
    }
    /* the peer accepts the call it held back */
    void accept()
    {
        AmEvnt c = mkEv(AM_CONNECT);
        amConRsp(peer.am, pu.last, pu.last, &c);
        settle();
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            U8 op = FQ_TICKS;
            put_record(&in, &op, 1);
            p.step();
            settle();
        }
    }
};

void q2931_calls()
{
    struct scenario {
        const char *name;
        void (*run)(capture &c);
    } scenarios[] = {
        {"call-out", [](capture &c) { c.local(FQ_CONREQ); c.ticks(2); c.local(FQ_RELREQ); c.ticks(2); }},
        {"call-out-alerted",
         [](capture &c) {
             c.answers = false;
             c.local(FQ_CONREQ);
             c.remote(FQ_ALERT);
             c.ticks(1);
             c.accept();
             c.remote(FQ_STATENQ);
             c.remote(FQ_RELREQ);
         }},
        {"call-out-unanswered",
         [](capture &c) {
             c.answers = false;
             c.local(FQ_CONREQ);
             c.ticks(90);
         }},
        {"call-in", [](capture &c) { c.remote(FQ_CONREQ); c.ticks(2); c.local(FQ_STATENQ); c.remote(FQ_RELREQ); }},
        {"call-in-released-here", [](capture &c) { c.remote(FQ_CONREQ); c.local(FQ_RELREQ); c.ticks(2); }},
        {"p2mp-out",
         [](capture &c) {
             c.local(FQ_CONREQ_P2MP);
             c.local(FQ_ADDPTY);
             c.local(FQ_ADDPTY);
             c.local(FQ_DROPPTY);
             c.local(FQ_RELREQ);
         }},
        {"p2mp-in",
         [](capture &c) {
             c.remote(FQ_CONREQ_P2MP);
             c.remote(FQ_ADDPTY);
             c.remote(FQ_DROPPTY);
             c.remote(FQ_RESTART);
             c.ticks(2);
         }},
        {"restart", [](capture &c) { c.local(FQ_CONREQ); c.local(FQ_RESTART); c.ticks(50); c.remote(FQ_RESTART); }},
    };
    for (int v = 0; v < 3; v++)
        for (bool r_net : {false, true})
            for (const scenario &s : scenarios) {
                capture c(v, r_net);
                s.run(c);
                write_seed("fuzz_q2931",
                           std::string(s.name) + "-" + std::to_string(kUnis[v]) + (r_net ? "-net" : "-user"), c.in);
            }
}

/* one driver message as the target reads it: the type, then the body */
void put_record(std::vector<uint8_t> *in, uint32_t type, const void *body, size_t n)
{
    std::vector<uint8_t> m(4 + n);
    memcpy(m.data(), &type, 4);
    memcpy(m.data() + 4, body, n);
    put_record(in, m.data(), m.size());
}

void drvmsg_seeds()
{
    struct kind {
        uint32_t type;
        size_t size;
        size_t link_off; /* the link byte, where the channel reads one */
        const char *name;
    } kinds[] = {
        {DRV_LNKSTATUS, sizeof(LNKSTATUS), 0, "lnkstatus"},
        {DRV_NSAPREG, sizeof(NSAPREG), 0, "nsapreg"},
        {5, HWLNKDEF_SIZE, HWLNKDEF_LINK_OFF, "hwlnkdef"},
        {DRV_DAI, 24 + 64, 0, "dai"},
        {DRV_ILMI, sizeof(IlmiLecsReq), 0, "ilmi"},
        {DRV_LNKSTATUS2, sizeof(LNKSTATUS), 0, "lnkstatus2"},
        {DRV_PORTDEF, sizeof(AtmPortDef), offsetof(AtmPortDef, link), "portdef"},
        {DRV_APIDEF, sizeof(SigApiDef), 0, "apidef"},
    };
    for (const kind &k : kinds) {
        std::vector<uint8_t> in, body(k.size, 0);
        put_record(&in, k.type, body.data(), body.size());
        body[k.link_off] = 1;
        put_record(&in, k.type, body.data(), body.size());
        if (k.link_off) {
            body[k.link_off] = MAX_LINKS; /* a link the daemon does not have */
            put_record(&in, k.type, body.data(), body.size());
        }
        put_record(&in, k.type, body.data(), body.size() / 2); /* short */
        write_seed("fuzz_drvmsg_daemon", k.name, in);
    }
    /* every call-API command, on link 0 and on a link past the last */
    for (uint32_t code = 0; code < API_CMD_ENTRIES + 2; code++) {
        std::vector<uint8_t> in;
        ApiMsg m = {};
        m.cmd = static_cast<decltype(m.cmd)>(code);
        put_record(&in, DRV_APICMD, &m, sizeof m);
        reinterpret_cast<U8 *>(&m)[API_CMD_LINK_OFF] = MAX_LINKS;
        put_record(&in, DRV_APICMD, &m, sizeof m);
        put_record(&in, DRV_APICMD, &m, API_CMD_MIN - 1);
        write_seed("fuzz_drvmsg_daemon", "api-" + std::to_string(code), in);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    out_dir = argv[1];
    q2931_messages();
    q2931_calls();
    drvmsg_seeds();
    return 0;
}
