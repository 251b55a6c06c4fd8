// vrconf against two running hosts: every service of both configuration files
// is loaded by `vrconf -v` alone (A: LES/BUS and the LECS with its ELAN table,
// LEC 0, the Classical IP server; B: LEC 0 with a bridged PVC file, a PVC-only
// LEC 1 with a default PVC, a Classical IP client with a routed PVC file),
// then the services are read back through DAI requests and ping runs over
// the emulated LAN and over Classical IP; the capture decodes. vrconf run
// again on the joined pair, any number of times, leaves every service working.
#include "../clip/clip_env.h"
#include "lec_env.h"
#include "lecs.h"

namespace
{

// Both tests follow one path: configure_pair writes the keys of the two hosts, links_and_bridges
// brings up links and TAPs, and vrconf then loads each host. A is loaded before B because B's
// Classical IP client has to name A's ATM address, which is read out of A's module and written
// into B's file in between. From there the services are observed from outside, by dai and reply
// polled under tenv_wait, by tool listings and by ping. The two TAP daemons started here are the
// only state the fixture adds to LecE2e.
class VrconfE2e : public LecE2e
{
protected:
    VrconfE2e() { tag_ = "vrc"; }
    // Stay at -1 until bridge16 stores a daemon's pid; TearDown hands both to tenv_kill even when
    // a test was skipped before starting them.
    pid_t tap16a_ = -1, tap16b_ = -1;
    void TearDown() override
    {
        // The daemons run in the hosts' namespaces and roots, so they are stopped before the base
        // class takes its turn.
        tenv_kill(&tap16a_);
        tenv_kill(&tap16b_);
        LecE2e::TearDown();
    }
    /* the Classical IP interface's TAP in the host's namespace, with an address */
    static bool bridge16(LecHost &h, pid_t *tapd, const std::string &addr)
    {
        *tapd = tenv_spawn_ns(h.netns, {"atmtapd", "-f", "-r", h.root, "16"}, h.root, h.root + "/atmtapd16.log");
        // The daemon creates lanmux16 some time after it is spawned, so the link is polled for
        // before the address is added; adding it at once could find no such device. The && chain
        // ends at the first step that fails, and a failed spawn does not wait at all.
        return *tapd > 0 &&
               tenv_wait(
                   [&] {
                       return h.nsrun({"ip", "link", "show", "lanmux16"}) == 0;
                   },
                   10000, 20) &&
               h.nsrun({"ip", "addr", "add", addr + "/24", "dev", "lanmux16"}) == 0;
    }
    /* a DAI request of `size` bytes with nrow rows asked for; the status, the data in *data */
    static int dai(LecHost &h, int prim, int type, int unit, int size, std::vector<uint8_t> *data, int nrow = 0)
    {
        // size counts the header too and must be at least DAI_HDR_SIZE: the header fields are
        // written into this buffer and the data is taken from behind them.
        std::vector<uint8_t> b(static_cast<size_t>(size), 0);
        auto *r = reinterpret_cast<req_param_t *>(b.data());
        r->prim = static_cast<uint16_t>(prim);
        r->type = static_cast<uint16_t>(type);
        r->unit = static_cast<uint8_t>(unit);
        // Both length fields carry the whole block, header included, so a 32-byte request leaves
        // 32 - DAI_HDR_SIZE bytes for the answer.
        r->size = r->SzIO = static_cast<uint16_t>(size);
        r->RowM = 1;
        r->NRow = static_cast<uint16_t>(nrow);
        r->resp_status = REQ_NOT_SERVICED;
        int st = clip_dai(h.root, r);
        // The data is handed over whatever the status is, so a caller has to look at the status
        // before it trusts the bytes.
        if (data)
            data->assign(b.begin() + DAI_HDR_SIZE, b.end());
        return st;
    }
    // Reads one fixed-size answer as a T. A failed request gives an all-zero T instead of an
    // error, which lets a polling lambda simply compare a field and try again. size must leave at
    // least sizeof(T) bytes after the header, since that many are copied.
    template <typename T> static T reply(LecHost &h, int prim, int type, int unit, int size)
    {
        std::vector<uint8_t> d;
        T t = {};
        if (dai(h, prim, type, unit, size, &d) == 0)
            memcpy(&t, d.data(), sizeof t);
        return t;
    }
    static std::string hex(const uint8_t *p, int n) { return ClipEnv::hexs(p, n); }

    /* A: LECS at the well-known address, LES 0, LEC 0, the Classical IP server;
     * B: LEC 0 and a Classical IP client of A's server */
    void configure_pair()
    {
        configure(1, 2);
        // A fatal assertion inside a helper returns from that helper only, so each caller has to
        // ask for the failure and leave by itself.
        if (HasFatalFailure())
            return;
        a_.vr("/Adapter0", "Enabled", "1");
        b_.vr("/Adapter0", "Enabled", "1");
        // Both hosts get the same server address; only on A is it also the interface's own
        // address, while B takes 10.79.16.2.
        for (auto *h : {&a_, &b_})
            for (auto [k, v] : {std::pair{"Enabled", "1"},
                                {"ServerIPAddress", "10.79.16.1"},
                                {"IPAddress", h == &a_ ? "10.79.16.1" : "10.79.16.2"},
                                {"ServerIPMask", "255.255.255.0"}})
                h->vr("/Adapter0/IP15770", k, v);
    }
    /* links up, TAP bridges of LEC 0 (and B's LEC 1) and of the Classical IP interfaces */
    void links_and_bridges(bool lec1)
    {
        // The emulated LAN uses 10.79.0.x and Classical IP 10.79.16.x, so the address given to
        // ping decides which of the two paths is tested.
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(a_.bridge("10.79.0.1")) << tenv_file(a_.root + "/atmtapd.log");
        ASSERT_TRUE(b_.bridge("10.79.0.2")) << tenv_file(b_.root + "/atmtapd.log");
        // bridge1 serves LEC 1, which only the first test configures.
        if (lec1)
            ASSERT_TRUE(b_.bridge1()) << tenv_file(b_.root + "/atmtapd1.log");
        ASSERT_TRUE(bridge16(a_, &tap16a_, "10.79.16.1")) << tenv_file(a_.root + "/atmtapd16.log");
        ASSERT_TRUE(bridge16(b_, &tap16b_, "10.79.16.2")) << tenv_file(b_.root + "/atmtapd16.log");
    }
    // A single reading without a wait; the callers poll it.
    bool lec_ready(LecHost &h) { return reply<lec_state_t>(h, DAI_LEC_INFO, GET_LEC_STATE, 0, 32).state == LEC_READY; }
};

// Covers a first load from complete files, PVCs included. The three PVCs differ in VC (300, 301,
// 302) and PCR (1000, 2000, 3000), so each line of a later listing can be traced to one file.
TEST_F(VrconfE2e, BothHostsComeUpFromTheirFilesAndPingOverLaneAndClassicalIp)
{
    if (!have("les") || !have("lecs"))
        GTEST_SKIP() << "needs the LES and LECS tools' servers in the module";
    configure_pair();
    if (HasFatalFailure())
        return;
    /* B: a bridged PVC beside LEC 0's emulated LAN, a PVC-only LEC 1 with a default PVC, a routed PVC */
    std::ofstream(b_.root + "/etc/atm/bpvc0") << "[PVC\n\tVC = 300\n\tDefault = 0\n\tAddr = 020000000077\n\tEncap = 1\n"
                                                 "\tBcast = 0\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n";
    std::ofstream(b_.root + "/etc/atm/bpvc1") << "[PVC\n\tVC = 301\n\tDefault = 1\n\tAddr = 020000000078\n\tEncap = 1\n"
                                                 "\tBcast = 1\n\tSrv_Cls = 3\n\tPCR = 2000\n]\n\n";
    std::ofstream(b_.root + "/etc/atm/rpvc") << "[PVC\n\tVC = 302\n\tAddr = 10.79.16.77\n\tEncap = 1\n\tSrv_Cls = 3\n"
                                                "\tPCR = 3000\n]\n\n";
    b_.vr("/Adapter0/LEC0", "PvcConfFile", "/etc/atm/bpvc0");
    for (auto [k, v] :
         {std::pair{"Enabled", "1"}, {"Config", "1"}, {"ElanName", "pvconly"}, {"PvcConfFile", "/etc/atm/bpvc1"}})
        b_.vr("/Adapter0/LEC1", k, v);
    b_.vr("/Adapter0/IP15770", "PvcConfFile", "/etc/atm/rpvc");
    if (HasFatalFailure())
        return;
    links_and_bridges(true);
    if (HasFatalFailure())
        return;

    std::string out;
    // A goes first: once its file is loaded its module holds the ATM address that B's client
    // needs.
    ASSERT_EQ(a_.tool({"vrconf", "-v"}, &out), 0) << out;
    // The leading and trailing newlines tie the match to a whole output line, so neither a longer
    // number nor other indentation passes.
    EXPECT_NE(out.find("\n         LES:  0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n         LECS:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n        1577:  0\n"), std::string::npos) << out;
    // Read once, without polling, because the server has to be READY by the time vrconf returns;
    // B's client is polled further down since its state waits for a call.
    EXPECT_EQ(reply<ip_state_t>(a_, DAI_CLIP_INFO, GET_IP_STATE, 0, 32).state, uint32_t(CLIP_ST_READY))
        << "the server is READY at once";
    /* B's client names A's ATM address as A's module holds it */
    clip_t ca = {};
    // Copies the clip member straight from module memory. No element index is added to the offset,
    // so this is the first adapter's record, and the structure compiled into the test must have
    // the module's layout.
    ASSERT_TRUE(a_.kread("lanmux_softc", offsetof(lanmux_softc_t, clip), &ca, sizeof ca));
    std::string aaddr = hex(ca.atm_addr, 20);
    EXPECT_EQ(aaddr, hex(ca.srv_atm_addr, 20)) << "the server's own address";
    // The 20-byte address is 40 hex digits: the first 26 (13 bytes) become AtmPrefix, the other 14
    // (7 bytes) AtmEsiSel. Both keys must be in the file before B's vrconf runs.
    b_.vr("/Adapter0/IP15770", "AtmPrefix", aaddr.substr(0, 26));
    b_.vr("/Adapter0/IP15770", "AtmEsiSel", aaddr.substr(26));
    ASSERT_EQ(b_.tool({"vrconf", "-v"}, &out), 0) << out;
    EXPECT_NE(out.find("\n         PVC: Bridged\n          VC: 300\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n         PVC: Bridged\n          VC: 301\n     Default: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n         PVC: Routed\n        Addr: 10.79.16.77\n          VC: 302\n"), std::string::npos)
        << out;
    // out still holds B's whole run, so this one search covers the bridged and the routed PVCs
    // together.
    EXPECT_EQ(out.find("status: 1"), std::string::npos) << "no PVC refused: " << out;

    /* every service as the DAI readers report it */
    EXPECT_EQ(reply<les_state_t>(a_, DAI_LES_INFO, GET_LES_STATE, 0, 28).state, 1u) << "LES 0 enabled";
    EXPECT_TRUE(tenv_wait(
        [&] {
            return reply<lecs_state_t>(a_, DAI_LECS_INFO, GET_LECS_STATE, 0, LECS_STATE_SIZE).state ==
                   LECS_ST_OPERATIONAL;
        },
        10000, 50))
        << "the LECS operational";
    std::vector<uint8_t> tbl;
    // Asks for 16 rows of 9 bytes, so 144 bytes must follow the header; NRow and the size have to
    // agree.
    ASSERT_EQ(dai(a_, DAI_LECS_INFO, GET_LECS_TBL, 0, DAI_HDR_SIZE + 16 * 9, &tbl, 16), 0);
    std::set<std::string> entries;
    // A row is 7 address bytes and two single bytes; a row whose last byte is 0 is left out. The
    // bound i + 9 <= size keeps a partial row from being read.
    for (size_t i = 0; i + 9 <= tbl.size(); i += 9)
        if (tbl[i + 8])
            entries.insert(hex(&tbl[i], 7) + "/" + std::to_string(tbl[i + 7]) + "/" + std::to_string(tbl[i + 8]));
    // erase(12, 1) takes out the character after the first 12, to line up with the unbroken 14
    // digits in the set. The suffix /0/1 then demands 0 in byte 7 and 1 in byte 8 of the row.
    for (auto *h : {&a_, &b_})
        EXPECT_EQ(entries.count(esisel(*h, 0).erase(12, 1) + "/0/1"), 1u) << "LEC 0 of " << h->name << " in ELAN 0";
    for (auto *h : {&a_, &b_})
        EXPECT_TRUE(tenv_wait(
            [&] { return reply<lec_state_t>(*h, DAI_LEC_INFO, GET_LEC_STATE, 0, 32).state == LEC_READY; }, 30000, 50))
            << h->name << ": LEC 0 state " << h->state() << "\n"
            << h->messages();
    // LEC 1 has only its PVC file and no LAN to join, so it is expected to rest at LEC_ENABLED and
    // not to reach LEC_READY.
    lec_state_t l1 = reply<lec_state_t>(b_, DAI_LEC_INFO, GET_LEC_STATE, 1, 32);
    EXPECT_EQ(l1.state, uint32_t(LEC_ENABLED));
    EXPECT_EQ(l1.pvc_only, 1u);
    EXPECT_TRUE(tenv_wait(
        [&] { return reply<ip_state_t>(b_, DAI_CLIP_INFO, GET_IP_STATE, 0, 32).state == CLIP_ST_READY; }, 30000, 50))
        << "B's client READY at its server call's confirm";

    // 9180 is the usual IP MTU of Classical IP over ATM; an Ethernet-like device starts at 1500,
    // so the value shows that the TAP was really changed.
    for (auto *h : {&a_, &b_}) {
        h->nsrun({"ip", "link", "show", "lanmux16"}, &out);
        EXPECT_NE(out.find("mtu 9180"), std::string::npos) << h->name << ": the MTU CLIP_INIT asked for: " << out;
    }
    // These matches include the column spacing, so a change to the layout of pvc's table fails
    // here too.
    ASSERT_EQ(b_.tool({"pvc", "-B", "-T", "-u", "0"}, &out), 0) << out;
    EXPECT_NE(out.find("02:00:00:00:00:77  300 LLCSNAP No      1000"), std::string::npos) << out;
    ASSERT_EQ(b_.tool({"pvc", "-B", "-T", "-u", "1"}, &out), 0) << out;
    // The default PVC is listed under the all-zero address, not under the 020000000078 its file
    // gives.
    EXPECT_NE(out.find("00:00:00:00:00:00  301 LLCSNAP Yes     2000"), std::string::npos) << "the default PVC: " << out;
    ASSERT_EQ(b_.tool({"pvc", "-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.79.16.77      302 LLCSNAP         3000"), std::string::npos) << out;

    // The first packets may be lost while addresses are resolved and calls set up, so single pings
    // are repeated until one is answered; only then must a run of three succeed.
    EXPECT_TRUE(tenv_wait([&] { return ping(b_, "10.79.0.1", 1) == 0; }, 20000, 100)) << "over the emulated LAN";
    EXPECT_EQ(ping(b_, "10.79.0.1", 3, &out), 0) << out;
    EXPECT_TRUE(tenv_wait([&] { return ping(b_, "10.79.16.1", 1) == 0; }, 30000, 100)) << "over Classical IP";
    EXPECT_EQ(ping(a_, "10.79.16.2", 3, &out), 0) << out;

    // The hosts stop before the switch, and the switch before the capture is read, so that tshark
    // gets a finished file.
    a_.stop_all();
    b_.stop_all();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed: capture not decoded";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec, lane, q, arp;
    // This exit status has to be asserted: with an empty dec the search for Malformed at the end
    // would pass without having decoded anything.
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    test_run({ts, "-n", "-r", cap, "-Y", "lane"}, &lane, false);
    test_run({ts, "-n", "-r", cap, "-Y", "q2931"}, &q, false);
    // 19 is the ARP hardware type for ATM, which separates ATMARP from the Ethernet ARP carried
    // inside the emulated LAN.
    test_run({ts, "-n", "-r", cap, "-Y", "arp.hw.type == 19"}, &arp, false);
    for (const char *op : {"CONFIGURE", "JOIN", "READY"})
        EXPECT_NE(lane.find(op), std::string::npos) << op;
    EXPECT_NE(q.find("SETUP"), std::string::npos);
    EXPECT_FALSE(arp.empty()) << "ATMARP between the Classical IP interfaces";
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
}

// Builds the pair without PVCs or LEC 1, proves that it works, and then reloads it in three orders
// and eight more times on A alone, checking the LECs and the pings after each stage.
TEST_F(VrconfE2e, SecondVrconfOnBothJoinedHostsLeavesEveryServiceWorking)
{
    if (!have("les") || !have("lecs"))
        GTEST_SKIP() << "needs the LES and LECS tools' servers in the module";
    configure_pair();
    if (HasFatalFailure())
        return;
    links_and_bridges(false);
    if (HasFatalFailure())
        return;
    std::string out;
    ASSERT_EQ(a_.tool({"vrconf"}, &out), 0) << out;
    clip_t ca = {};
    ASSERT_TRUE(a_.kread("lanmux_softc", offsetof(lanmux_softc_t, clip), &ca, sizeof ca));
    std::string aaddr = hex(ca.atm_addr, 20);
    b_.vr("/Adapter0/IP15770", "AtmPrefix", aaddr.substr(0, 26));
    b_.vr("/Adapter0/IP15770", "AtmEsiSel", aaddr.substr(26));
    ASSERT_EQ(b_.tool({"vrconf"}, &out), 0) << out;
    for (auto *h : {&a_, &b_})
        ASSERT_TRUE(tenv_wait([&] { return lec_ready(*h); }, 30000, 50)) << h->name << ": state " << h->state();
    // A working LAN before the first reload means that a later failure can be put down to the
    // reload.
    ASSERT_TRUE(tenv_wait([&] { return ping(b_, "10.79.0.1", 1) == 0; }, 20000, 100));

    /* vrconf again: on A then B, on B then A, on both at once; each time every service comes back */
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 2) {
            pid_t pa = fork();
            // The child leaves by _exit so that it does not run the test program's exit handlers
            // or flush its copied output buffers a second time.
            if (pa == 0)
                _exit(a_.tool({"vrconf"}));
            EXPECT_EQ(b_.tool({"vrconf"}, &out), 0) << out;
            int st = 0;
            // Collects A's status and also holds the checks back until both runs have ended.
            waitpid(pa, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        } else {
            LecHost &first = round ? b_ : a_, &second = round ? a_ : b_;
            EXPECT_EQ(first.tool({"vrconf"}, &out), 0) << out;
            EXPECT_EQ(second.tool({"vrconf"}, &out), 0) << out;
        }
        for (auto *h : {&a_, &b_})
            EXPECT_TRUE(tenv_wait([&] { return lec_ready(*h); }, 60000, 50))
                << h->name << ": LEC 0 state " << h->state() << "\n"
                << h->messages();
        EXPECT_TRUE(tenv_wait([&] { return ping(b_, "10.79.0.1", 1) == 0; }, 20000, 100)) << "over the emulated LAN";
        EXPECT_TRUE(tenv_wait([&] { return ping(b_, "10.79.16.1", 1) == 0; }, 30000, 100)) << "over Classical IP";
        // HasFailure counts the non-fatal EXPECTs as well, so the first broken round ends the loop
        // and its messages are not buried under those of later rounds.
        if (HasFailure())
            break;
    }
    /* each run registers the LECS address again: more runs than the link has address entries */
    for (int run = 0; run < 8; run++)
        EXPECT_EQ(a_.tool({"vrconf"}, &out), 0) << out;
    EXPECT_TRUE(tenv_wait(
        [&] {
            return reply<lecs_state_t>(a_, DAI_LECS_INFO, GET_LECS_STATE, 0, LECS_STATE_SIZE).state ==
                   LECS_ST_OPERATIONAL;
        },
        10000, 50))
        << "the LECS registered again\n"
        << a_.log();
    // B did not run vrconf during the eight reloads of A, yet its LEC has to be ready again as
    // well.
    for (auto *h : {&a_, &b_})
        EXPECT_TRUE(tenv_wait([&] { return lec_ready(*h); }, 60000, 50)) << h->name << ": state " << h->state();
    EXPECT_TRUE(tenv_wait([&] { return ping(b_, "10.79.0.1", 1) == 0; }, 20000, 100));
    EXPECT_EQ(a_.messages().find("Invalid spId"), std::string::npos) << "no release left unmatched\n"
                                                                      << a_.messages();
}

} // namespace
