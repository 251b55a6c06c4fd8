// Writes the generated seeds of the fuzz corpora. fuzz_q2931: every
// signalling message kind in each UNI variant and direction (with the elements
// LAN Emulation calls carry: AAL 5, traffic, BLLI with the LANE SNAP, parties,
// endpoints, causes), and calls captured between a user-side and a
// network-side link (placed, accepted, alerted, refused by timer, released,
// point-to-multipoint with parties, restarts, status enquiries) as the link
// under test hears them. fuzz_drvmsg_daemon: every driver message kind, each
// API command among them, and the messages a module and sigsetup send a
// daemon of one adapter: link status, address registration, each DAI request,
// the LECS-list request, port disable and enable, and calls of each call-API
// user (bound, placed, given parties, asked for status, released).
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
#include "sigcfg.h"

namespace
{

// Set once by main before a generator runs; write_seed reads it for each path it builds.
std::string out_dir;

// Names must be unique within a target: the stream truncates, so a second seed of the same name
// replaces the first. Binary mode keeps the bytes as they are, and the temporary stream closes at
// the end of its statement.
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
    // The elements below are filled in whatever the kind is; only the UNI variant changes which
    // fields are set.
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
    // Copied after b is complete, so the two BLLIs differ in the PID alone: 2 in the first, 1 in
    // the second.
    e.blli[1] = b;
    e.blli[1].pid[1] = 1;
    // The calling party is the called party's copy with another last address byte.
    e.cgPty = e.cdPty;
    e.cgPty.addr[19] = 0x11;
    e.endPtRef = {1, 0, 1};
    e.endPtSt = {1, AM_PS_ACTIVE};
    amSetCause(&e.cause[0], AM_CAUSE_NORMAL);
    e.callSt = {1, 10};
    e.rstInd = {1, 2};
    // These fields are set for UNI 4.0 alone; in the other variants they stay as mkSetup left
    // them.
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

// Appends one record: the length in two bytes, low byte first, then the body. A body of 300 bytes
// (0x012C) starts with 2C 01. The length must stay below 65536, since higher bits are dropped, and
// body must not point into *in, which may reallocate while it grows.
void put_record(std::vector<uint8_t> *in, const void *body, size_t n)
{
    in->push_back(U8(n));
    in->push_back(U8(n >> 8));
    const U8 *p = static_cast<const U8 *>(body);
    in->insert(in->end(), p, p + n);
}

// The index into this table goes into bits 0-1 of a seed's first byte, and fuzz_q2931 looks it up
// in its own table. The order here must match the first three entries there, or a seed replays in
// another variant than it was encoded for.
const U8 kUnis[3] = {AM_UNI30, AM_UNI31, AM_UNI40};

// Encodes one message for every variant, direction and kind, and stores each as a seed with a
// single record.
void q2931_messages()
{
    for (int v = 0; v < 3; v++)
        for (int toNet = 0; toNet < 2; toNet++)
            for (U8 k = 0; k < AM_NKINDS; k++) {
                AmEvnt e = lane_event(k, kUnis[v]);
                AmHdr h{0x000123, U8(toNet), k, 0, 0};
                U8 msg[4096];
                size_t n = amEncode(h, e, kUnis[v], msg, sizeof msg);
                // Length 0 means that nothing was encoded for this kind in this variant, so the
                // combination gets no seed. The target's round_trip treats 0 the same way.
                if (!n)
                    continue;
                // The shift binds before the OR: variant 2 towards the network gives 2 | 4 = 6,
                // which the target reads as AM_UNI40 with the link as the network side.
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
    // Must stay declared before r and peer: they refer to its two ends, and members are
    // initialised in the order of declaration.
    Pair p;
    End &r, &peer;
    // The state of each side's requests: u for r, pu for the peer. Each remembers the last call
    // and the last party number of its own side.
    fq_upper u, pu;
    // A scenario that wants a call held back must clear this before its first request, because
    // every request settles at once.
    bool answers = true;
    // How far r.ups, peer.ups and peer.sent have been dealt with; entries below these indices are
    // not looked at again.
    size_t r_ups = 0, p_ups = 0, p_sent = 0;
    std::vector<uint8_t> in;
    capture(int v, bool r_net)
        : p(kUnis[v]), r(r_net ? p.net : p.user), peer(r_net ? p.user : p.net), in{U8(v | (r_net ? 4 : 0))}
    {
        // Whatever the pair logged while it was set up is skipped. The target brings its own link
        // up before it reads a record, so a seed holds only what follows.
        p_sent = peer.sent.size();
        p_ups = peer.ups.size();
        r_ups = r.ups.size();
    }
    // Goes through the upcalls of e not yet seen and, if accept is set, answers incoming calls and
    // parties with the target's own fq_answer. Returns whether there was an incoming call or
    // party, accepted or not.
    bool answer(End &e, fq_upper &eu, size_t &seen, bool accept)
    {
        bool any = false;
        // The size is read again on each pass, so upcalls added while one is being answered are
        // handled in the same scan.
        for (; seen < e.ups.size(); seen++) {
            const Up &x = e.ups[seen];
            bool party = x.what == "addPtyInd";
            if (x.what != "conInd" && !party)
                continue;
            // Noted even when the call is not accepted: accept() and remote() find the held call
            // through this field.
            eu.last = x.callId;
            if (accept)
                fq_answer(e.am, &eu, party, x.callId, x.ev);
            any = true;
        }
        return any;
    }
    // Runs the exchange until a round brings no new peer message and no new incoming call or
    // party. The limit of 16 rounds ends an exchange that would not come to rest.
    void settle()
    {
        for (int round = 0; round < 16; round++) {
            p.flush();
            bool any = false;
            // Only the peer's messages become records. What r sends, its acceptances included, is
            // left out because the target's link produces it again during replay.
            for (; p_sent < peer.sent.size(); p_sent++) {
                put_record(&in, peer.sent[p_sent].data(), peer.sent[p_sent].size());
                any = true;
            }
            // |= evaluates its right side every time, so both ends are served in each round; a
            // short-circuiting || would skip the peer once any is true.
            any |= answer(r, u, r_ups, true);
            any |= answer(peer, pu, p_ups, answers);
            if (!any)
                break;
        }
    }
    // The record is written before the request runs, so that it stands ahead of the peer messages
    // the request causes. The target hands the same byte to the same fq_local.
    void local(U8 op)
    {
        put_record(&in, &op, 1);
        fq_local(r.am, &u, op);
        settle();
    }
    // The request itself leaves no record: the target has no peer to run it on and sees only the
    // messages that settle() then captures.
    void remote(U8 op)
    {
        fq_local(peer.am, &pu, op);
        settle();
    }
    /* the peer accepts the call it held back */
    void accept()
    {
        // pu.last is the call that answer() noted without accepting it. This connect is bare,
        // without the AAL and BLLI that fq_answer copies from the indication.
        AmEvnt c = mkEv(AM_CONNECT);
        amConRsp(peer.am, pu.last, pu.last, &c);
        settle();
    }
    void ticks(int n)
    {
        // Each tick gets its own record and its own settle(), so a peer message caused by a tick
        // lands right behind it. FQ_TICKS alone means one tick, as fq_local counts from 0 up to op
        // - FQ_TICKS inclusive.
        for (int i = 0; i < n; i++) {
            U8 op = FQ_TICKS;
            put_record(&in, &op, 1);
            p.step();
            settle();
        }
    }
};

// Runs each scenario in every variant and with the recorded link on either side: 8 scenarios, 3
// variants and 2 sides make 48 seeds.
void q2931_calls()
{
    struct scenario {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; all their
        // state is in the capture passed in.
        void (*run)(capture &c);
    } scenarios[] = {
        {"call-out", [](capture &c) { c.local(FQ_CONREQ); c.ticks(2); c.local(FQ_RELREQ); c.ticks(2); }},
        {"call-out-alerted",
         [](capture &c) {
             // Has to come first: with answers still true, the settling inside the next line would
             // let the peer accept the call at once.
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
             // The two additions numbered their parties 1 and 2, and a drop names the last one
             // added. Party 2 goes, and party 1 is still on the call when it is released.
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
                // A new pair for each run, so calls and party numbers do not carry over from one
                // scenario to the next.
                capture c(v, r_net);
                s.run(c);
                write_seed("fuzz_q2931",
                           std::string(s.name) + "-" + std::to_string(kUnis[v]) + (r_net ? "-net" : "-user"), c.in);
            }
}

/* one driver message as the target reads it: the type, then the body */
void put_record(std::vector<uint8_t> *in, uint32_t type, const void *body, size_t n)
{
    // The type goes in host byte order, in front of the body and inside the record: a body of 48
    // bytes gives a record length of 52.
    std::vector<uint8_t> m(4 + n);
    memcpy(m.data(), &type, 4);
    memcpy(m.data() + 4, body, n);
    put_record(in, m.data(), m.size());
}

// Writes one seed per driver message kind and one per call-API command, with mostly zero bodies in
// valid, out-of-range and short forms.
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
        // Offset 0 stands for "no link byte"; for those kinds this sets the first byte of the body
        // instead. The all-zero record above already covers link 0.
        body[k.link_off] = 1;
        put_record(&in, k.type, body.data(), body.size());
        if (k.link_off) {
            body[k.link_off] = MAX_LINKS; /* a link the daemon does not have */
            put_record(&in, k.type, body.data(), body.size());
        }
        // Half the length with the same contents: the DAI body of 24 + 64 = 88 bytes is cut to 44.
        put_record(&in, k.type, body.data(), body.size() / 2); /* short */
        write_seed("fuzz_drvmsg_daemon", k.name, in);
    }
    /* every call-API command, on link 0 and on a link past the last */
    for (uint32_t code = 0; code < API_CMD_ENTRIES + 2; code++) {
        std::vector<uint8_t> in;
        ApiMsg m = {};
        // The loop runs to API_CMD_ENTRIES + 1, so its last two codes lie at and beyond the entry
        // count.
        m.cmd = static_cast<decltype(m.cmd)>(code);
        put_record(&in, DRV_APICMD, &m, sizeof m);
        reinterpret_cast<U8 *>(&m)[API_CMD_LINK_OFF] = MAX_LINKS;
        put_record(&in, DRV_APICMD, &m, sizeof m);
        // One byte less than API_CMD_MIN, to reach the handling of a command that is too short. It
        // still carries the link byte set above if that lies within the cut length.
        put_record(&in, DRV_APICMD, &m, API_CMD_MIN - 1);
        write_seed("fuzz_drvmsg_daemon", "api-" + std::to_string(code), in);
    }
}

/* the calls of each user as the module places them on a daemon of one adapter */
const U8 kOwnAddr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0, 1, 0};
// Differs from kOwnAddr in byte 18 alone, 2 instead of 1.
const U8 kPeerAddr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0, 2, 0};
// A seed is fixed in advance and cannot pick up the handle from the daemon's reply. Later messages
// therefore assume this value, which holds only for the first call on a fresh daemon.
const U32 kFirstCall = 0x02000000u; /* the daemon's handle of its first call */
const U16 kFirstUserSap = 32;       /* the SAP of the first user bound after the reserved ones */

// A call message as a flat buffer of LANE_MSG_SIZE zero bytes, with the command and the two ids in
// the first three words. The setters return the object, so a message is built and sent in one
// chained expression. Offsets are not checked: each must leave room for the 2, 4 or 20 bytes
// written there.
struct lane_msg {
    std::vector<uint8_t> b = std::vector<uint8_t>(LANE_MSG_SIZE, 0);
    lane_msg(U32 code, U32 su, U32 sp)
    {
        memcpy(&b[0], &code, 4);
        memcpy(&b[4], &su, 4);
        memcpy(&b[8], &sp, 4);
    }
    lane_msg &u16(unsigned off, U16 v) { return memcpy(&b[off], &v, 2), *this; }
    lane_msg &u32(unsigned off, U32 v) { return memcpy(&b[off], &v, 4), *this; }
    lane_msg &addr(unsigned off, const U8 *a) { return memcpy(&b[off], a, 20), *this; }
    void put(std::vector<uint8_t> *in) const { put_record(in, DRV_APICMD, b.data(), b.size()); }
};

ApiPtyAddr pty(const U8 *a)
{
    ApiPtyAddr p = {};
    p.flags = 1;
    p.plan = 1;
    memcpy(p.addr, a, 20);
    p.len = 20;
    return p;
}

ApiMsg api(U32 cmd, U32 su, U32 sp)
{
    ApiMsg m = {};
    m.cmd = cmd;
    m.suId = su;
    m.spId = sp;
    m.sapId = kFirstUserSap;
    return m;
}

// n is the length belonging to the command, often less than the whole ApiMsg; it must not exceed
// sizeof m, since the bytes are read straight from m.
void put_api(std::vector<uint8_t> *in, const ApiMsg &m, size_t n) { put_record(in, DRV_APICMD, &m, n); }

// Writes whole calls for three kinds of user. The order within a seed matters: the connect request
// goes out with sp 0, and what follows names the call by kFirstCall.
void drvmsg_calls()
{
    for (U16 pid : {U16(1), U16(2), U16(0x8003)}) { /* control, data direct, multicast send */
        std::vector<uint8_t> in;
        lane_msg(LANE_CONN_REQ, 7, 0).u16(LANE_OFF_LINK, 0).u16(LANE_OFF_FRMSZ, 1516).u16(LANE_OFF_PID, pid)
            .addr(LANE_OFF_OWNADDR, kOwnAddr).addr(LANE_OFF_CDADDR, kPeerAddr).put(&in);
        lane_msg(LANE_ADD_PTY, 7, kFirstCall).u32(LANE_OFF_ADD_ENDPT, 1).addr(LANE_OFF_ADD_CDADDR, kPeerAddr).put(&in);
        lane_msg(LANE_STA_REQ, 7, kFirstCall).put(&in);
        lane_msg(API_SYNC, 0, 0).put(&in);
        lane_msg(LANE_CONN_REL, 7, kFirstCall).u16(LANE_OFF_CAUSE, 16).u32(LANE_OFF_ENDPT, LANE_ENDPT_ALL).put(&in);
        // The PID appears in decimal, so 0x8003 gives call-lane-32771.
        write_seed("fuzz_drvmsg_daemon", "call-lane-" + std::to_string(pid), in);
    }
    for (U16 enc : {U16(1 << 12), U16(2 << 12)}) { /* LLC, VC multiplexing */
        std::vector<uint8_t> in;
        // This user shares the LANE message layout; the encapsulation travels in the field that
        // holds the PID above.
        lane_msg(IP1577_CONN_REQ, 9, 0).u16(LANE_OFF_LINK, 0).u16(LANE_OFF_FRMSZ, 9188).u16(LANE_OFF_PID, enc)
            .addr(LANE_OFF_OWNADDR, kOwnAddr).addr(LANE_OFF_CDADDR, kPeerAddr).put(&in);
        lane_msg(IP1577_CON_RSP, 9, kFirstCall).u16(LANE_OFF_ENCAPS, enc).put(&in);
        lane_msg(IP1577_CONN_REL, 9, kFirstCall).u16(LANE_OFF_CAUSE, 16).put(&in);
        write_seed("fuzz_drvmsg_daemon", enc == 1 << 12 ? "call-clip-llc" : "call-clip-vcmux", in);
    }
    for (bool p2mp : {false, true}) {
        std::vector<uint8_t> in;
        // The bind must precede the connect request, which already names the SAP it is expected to
        // yield. The same structure goes out once more at the end with action 1.
        SapMgmnt s = {};
        s.cmd = API_SAP_MGMNT;
        s.drv_type = API_DRV_GENERIC;
        put_record(&in, DRV_APICMD, &s, sizeof s);
        SapRoutMgmnt r = {};
        U32 code = API_SAP_ROUT_MGMNT;
        memcpy(r.hdr, &code, 4);
        r.sap_id = kFirstUserSap;
        r.addr_rec[0] = 1;
        r.addr_rec[1] = 2;
        memcpy(r.addr_rec + 4, kOwnAddr, 20);
        // The address fills bytes 4 to 23 of the record, so its length of 20 follows at byte 24.
        r.addr_rec[24] = 20;
        r.kind80 = 2;
        put_record(&in, DRV_APICMD, &r, sizeof r);
        ApiMsg m = api(API_CONN_REQ, 11, 0);
        // c refers into m. The later messages use their own ApiMsg and copy the AAL and BLLI from
        // c, so m must keep its contents.
        ApiConReq &c = m.u.conReq;
        c.aal = ApiAal{0x0F, 0, 0, 1, 9188, 9188};
        c.trfc.flagsA = 0x03;
        c.trfc.fpcr01 = c.trfc.bpcr01 = 353207;
        // The low bit of the fourth field marks point-to-multipoint: 0x81 with parties, 0x80
        // without.
        c.bbc = ApiBBrCap{0x07, 0x10, 0x80, U8(0x80 | (p2mp ? 1 : 0)), 0};
        c.blli.flags = BLLI_L2;
        c.blli.l2 = 0x0C;
        c.cdPty = pty(kPeerAddr);
        c.cgPty = pty(kOwnAddr);
        c.qos = ApiQos{1, 0, 0, 0};
        put_api(&in, m, API_CONREQ_MSG_SIZE);
        put_api(&in, api(API_STA_REQ, 11, kFirstCall), API_REL_MSG_SIZE);
        if (p2mp) {
            // The party has its own user id, 12 against the call's 11. Adding, acknowledging and
            // dropping all name endpoint 1, while the call's own response names endpoint 0.
            ApiMsg a = api(API_ADD_PTY, 12, kFirstCall);
            a.u.addPty.aal = c.aal;
            a.u.addPty.blli = c.blli;
            a.u.addPty.endPt = ApiEndPt{1, 0, 1};
            a.u.addPty.cdPty = pty(kPeerAddr);
            // A third address, unlike both the caller's (1) and the first called party's (2) in
            // this byte.
            a.u.addPty.cdPty.addr[18] = 3;
            a.u.addPty.cgPty = pty(kOwnAddr);
            put_api(&in, a, API_ADDPTY_MSG_SIZE);
            ApiMsg k = api(API_ADD_RSP, 12, kFirstCall);
            k.u.addPtyAck.endPt = ApiEndPt{1, 0, 1};
            put_api(&in, k, API_ADDRSP_MSG_SIZE);
            ApiMsg d = api(API_DRP_PTY, 12, kFirstCall);
            d.u.drpPty.endPt = ApiEndPt{1, 0, 1};
            d.u.drpPty.cause = ApiCause{1, 16, 0, 0, {}};
            put_api(&in, d, API_DRPPTY_MSG_SIZE);
        }
        ApiMsg rsp = api(API_CON_RSP, 11, kFirstCall);
        rsp.u.conRsp.aal = c.aal;
        rsp.u.conRsp.endPt = ApiEndPt{1, 0, 0};
        put_api(&in, rsp, API_CONRSP_MSG_SIZE);
        ApiMsg rel = api(API_CONN_REL, 11, kFirstCall);
        rel.u.rel.cause = ApiCause{1, 16, 0, 0, {}};
        put_api(&in, rel, API_REL_MSG_SIZE);
        s.action = 1;
        s.sap_id = kFirstUserSap;
        s.zero8 = kFirstUserSap;
        put_record(&in, DRV_APICMD, &s, sizeof s);
        write_seed("fuzz_drvmsg_daemon", p2mp ? "call-generic-p2mp" : "call-generic", in);
    }
}

/* a DAI request of sigsetup's or the console's: header, then the payload, `size` bytes in all */
void put_dai(std::vector<uint8_t> *in, U16 prim, U16 type, U16 size, U16 rows = 0, const void *pl = nullptr,
             size_t n = 0)
{
    // size covers the 24-byte header and the payload, so it must be at least 24 + n: a 3-byte
    // payload needs 27. The record's type and length come on top of it.
    std::vector<uint8_t> m(size, 0);
    memcpy(&m[0], &prim, 2);
    memcpy(&m[2], &type, 2);
    memcpy(&m[6], &size, 2);
    memcpy(&m[10], &rows, 2);
    memcpy(&m[12], &rows, 2);
    U32 cookie = 0x1234;
    memcpy(&m[16], &cookie, 4);
    // With size 24 there is no byte 24 to take the address of, and pl is null when there is no
    // payload.
    if (n)
        memcpy(&m[24], pl, n);
    put_record(in, DRV_DAI, m.data(), m.size());
}

// Writes the messages that are not calls, grouped by subject. Where in is reused, it is cleared
// after each seed so that no records leak into the next.
void drvmsg_requests()
{
    {
        std::vector<uint8_t> in;
        LNKSTATUS l = {};
        for (U16 code : {U16(0), U16(1), U16(2 | 2 << 12), U16(3 | 0x8000)}) {
            l.code = code;
            U32 rate = 155;
            memcpy(l.zero0, &rate, 4);
            l.zero1[0] = 0; /* max VCI in the word at 8 */
            l.zero1[1] = 4;
            put_record(&in, DRV_LNKSTATUS, &l, sizeof l);
        }
        // Clears the rate and VCI fields left from the loop, so this message carries only its code
        // and value.
        l = {};
        l.code = LNK_SET_MTU;
        l.value = 9180;
        put_record(&in, DRV_LNKSTATUS, &l, sizeof l);
        put_record(&in, DRV_LNKSTATUS2, &l, sizeof l);
        write_seed("fuzz_drvmsg_daemon", "link-status", in);
    }
    {
        std::vector<uint8_t> in;
        NSAPREG r = {};
        r.addr_len = 20;
        memcpy(r.addr, kOwnAddr, 20);
        r.suId = 3;
        put_record(&in, DRV_NSAPREG, &r, sizeof r);
        r.action = 32;
        put_record(&in, DRV_NSAPREG, &r, sizeof r);
        IlmiLecsReq q = {1, 0, 0, {}};
        put_record(&in, DRV_ILMI, &q, sizeof q);
        write_seed("fuzz_drvmsg_daemon", "nsapreg-ilmi", in);
    }
    {
        std::vector<uint8_t> in;
        U8 pl[27] = {};
        put_dai(&in, 0x21, 1, 53);
        // Where rows are given, the size is the header plus that many rows: 24 + 2 * 52 = 128
        // here, and 24 + 4 * 20 = 104 for type 4.
        put_dai(&in, 0x21, 2, 24 + 2 * 52, 2);
        put_dai(&in, 0x21, 3, 36);
        put_dai(&in, 0x21, 4, 24 + 4 * 20, 4);
        put_dai(&in, 0x21, 5, 24 + 4 * 8, 4);
        put_dai(&in, 0x21, 6, 40);
        put_dai(&in, 0x21, 7, 320);
        put_dai(&in, 0x21, 10, 25);
        put_dai(&in, 0x21, 11, 116);
        put_dai(&in, 0x21, 12, 24);
        write_seed("fuzz_drvmsg_daemon", "dai-info", in);
        in.clear();
        pl[0] = 1;
        put_dai(&in, 0x22, 4, 25, 0, pl, 1);
        // Undoes the 1 of the previous payload; the next ones start with the bytes 0 and 4, and
        // only the third byte changes.
        pl[0] = 0;
        pl[1] = 4;
        pl[2] = 1;
        put_dai(&in, 0x22, 3, 27, 0, pl, 3);
        for (U8 op : {U8(2), U8(1), U8(3)}) {
            pl[2] = op;
            put_dai(&in, 0x22, 5, 27, 0, pl, 3);
        }
        sigGlblCfg_s g = {1, 0, 16, 32, 8, 32};
        // Size 40 leaves 16 bytes after the header, which sizeof g must not exceed.
        put_dai(&in, 0x22, 1, 40, 0, &g, sizeof g);
        put_dai(&in, 0x22, 9, 24);
        write_seed("fuzz_drvmsg_daemon", "dai-config", in);
        in.clear();
        for (U8 type : {U8(1), U8(4), U8(3)}) {
            // The payload fills the rest of a 320-byte request, 296 bytes, so payload byte 1 is
            // message byte 25.
            std::vector<uint8_t> c(320 - 24, 0);
            c[1] = type;
            c[8] = 3; /* UNI 3.1 */
            put_dai(&in, 0x22, 2, 320, 0, c.data(), c.size());
        }
        write_seed("fuzz_drvmsg_daemon", "dai-port-config", in);
    }
    {
        /* the module's port status (type 8): action word, the link at byte 8 */
        std::vector<uint8_t> in;
        // Nine bytes are just enough to include the link at byte 8, which stays 0 in all three
        // records.
        U8 b[9] = {};
        put_record(&in, 8, b, sizeof b); /* disable */
        b[0] = 1;
        put_record(&in, 8, b, sizeof b); /* enable */
        put_record(&in, 8, b, sizeof b); /* enable again */
        write_seed("fuzz_drvmsg_daemon", "port-disable-enable", in);
    }
}

} // namespace

// Takes the output directory as its only argument and returns 2 with a usage line otherwise. The
// generators do not depend on one another, only on out_dir being set first.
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
    drvmsg_calls();
    drvmsg_requests();
    return 0;
}
