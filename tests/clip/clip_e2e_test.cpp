// Classical IP end to end with the real programs: a switch, three kernel hosts
// (A the ATMARP server of 10.9.0.0/24 and a member, B and C its clients), each
// with uninetd, sigsetup, atmtapd in its namespace and clip; real ping and TCP
// between the namespaces, the readers, and the capture through tshark's
// ATMARP dissector. Needs CAP_NET_ADMIN.
#include <gtest/gtest.h>

#include <thread>

#include "clip_env.h"

namespace
{

/* fields of the capture's ATMARP packets, one line each: op */
std::vector<std::string> tshark(const std::string &pcap, const std::string &filter, const std::string &field)
{
    std::string out;
    // A run that prints nothing gives an empty vector, so a caller that needs packets has to check
    // for that itself.
    test_run({"tshark", "-r", pcap, "-Y", filter, "-T", "fields", "-e", field}, &out, false);
    std::vector<std::string> lines;
    std::stringstream ss(out);
    for (std::string l; std::getline(ss, l);)
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

// Printing the version is enough to tell: exit status 0 means tshark can be started on this
// machine.
bool have_tshark() { return test_run({"tshark", "-v"}, nullptr, true) == 0; }

// The order of the steps matters: the counters and the capture are read at the end and count on
// the traffic made before, such as the ping to an unknown address that draws the NAK.
TEST_F(ClipE2E, ServerAndClientsCarryPingAndTcpOverSvcs)
{
    three_hosts();
    // The references point into the vector env.hosts, so they are taken after the last add_host; a
    // further push_back could move the elements.
    ClipHost &a = env.host("A"), &b = env.host("B"), &c = env.host("C");
    std::string out;
    ASSERT_EQ(env.clip(a, {"-v"}, &out), 0) << out;
    EXPECT_NE(out.find(" clnt_ipaddr:  10.9.0.1"), std::string::npos) << out;
    EXPECT_NE(out.find("      status:  0"), std::string::npos) << out;
    EXPECT_EQ(env.state(a).state, static_cast<uint32_t>(CLIP_ST_READY)) << "the server is READY at once";
    ASSERT_EQ(env.clip(b), 0);
    ASSERT_EQ(env.clip(c), 0);
    ASSERT_TRUE(env.ready(b)) << "B READY at the confirm of its call to the server";
    ASSERT_TRUE(env.ready(c));
    ip_state_t st = env.state(b);
    EXPECT_EQ(st.net_up, 1u);
    EXPECT_EQ(st.app_up, 1u);
    EXPECT_EQ(st.pvc_only, 0u);

    /* GET_IPARP of a client: role 0 and the configured server */
    alignas(4) uint8_t buf[56] = {};
    // The request header lies at the front of buf and the answer's body follows at DAI_HDR_SIZE.
    // The zeroed buffer leaves link at 0, and alignas(4) is there for the cast.
    auto *r = reinterpret_cast<req_param_t *>(buf);
    r->prim = DAI_CLIP_CFG;
    r->type = GET_IPARP;
    r->size = r->SzIO = sizeof buf;
    ASSERT_EQ(clip_dai(b.root, r), 0);
    ip_arp_t arp;
    memcpy(&arp, buf + DAI_HDR_SIZE, sizeof arp);
    EXPECT_EQ(arp.srv_role, 0);
    // Addresses compare as plain numbers with the first octet on top: 0x0a090001 is 10.9.0.1.
    EXPECT_EQ(arp.srv_ip, 0x0a090001u);
    EXPECT_EQ(arp.own_ip, 0x0a090002u);
    // 19 bytes are 38 hex digits, the prefix and the ESI; the 20th byte, the selector, is left out
    // of the comparison.
    EXPECT_EQ(ClipEnv::hexs(arp.srv_atm_addr, 19), env.atm_addr(a).substr(0, 38));
    EXPECT_NE(arp.srv_vci, 0) << "the VCC to the server";

    for (auto *h : {&a, &b, &c}) {
        env.nsrun(*h, {"ip", "link", "show", "lanmux16"}, &out);
        EXPECT_NE(out.find("mtu 9180"), std::string::npos) << h->name << ": " << out;
    }

    /* the server learns its clients by InATMARP (every 10 s on calls not yet answered) */
    EXPECT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.1", 1); }, 30000, 100)) << "B to the server's address";
    // B can only resolve C once the server has learnt C too, so this ping has a wait of its own.
    EXPECT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.3", 1); }, 30000, 100)) << "B to C";
    // 1472 data bytes, 8 of ICMP and 20 of IP make a packet of 1500 bytes, the length the capture
    // is searched for further down.
    EXPECT_TRUE(env.ping(b, "10.9.0.3", 3, 1472, &out)) << out;
    // 8000 + 28 = 8028 bytes stay below the MTU of 9180, so a large packet crosses without IP
    // fragmentation.
    EXPECT_TRUE(env.ping(c, "10.9.0.2", 3, 8000, &out)) << out;
    EXPECT_TRUE(env.ping(b, "10.9.0.1", 3, 56, &out)) << out;
    /* an address the server has not learnt: NAK, nothing answers */
    EXPECT_FALSE(env.ping(b, "10.9.0.77", 2, 56, &out)) << out;

    /* clipdump of the server and of a client */
    ASSERT_EQ(env.run(a, {"clipdump", "-p", "-m", "-A", "-v", "-s", "-V"}, &out), 0) << out;
    // The frame size 9188 is the MTU of 9180 plus the 8 bytes of the LLC/SNAP header.
    for (const char *l : {"                          Local ARP Server for RFC-1577\n", "\nRFC1577 State: READY\n",
                          "   Maximum ATM Frame Size     9188\n", "   ARP Server IP address      10.9.0.1\n",
                          "   ATMARP Timeout    (min)     6\n", "ATMARP Table:  bkt=", "VCC table:  size=1024\n",
                          "   0/5         itu_signal     -1       P", "Summary Info:\n"})
        EXPECT_NE(out.find(l), std::string::npos) << l << " in: " << out;
    // The last four bytes of the hardware address repeat the IP address: 0A:09:00:03 is 10.9.0.3.
    EXPECT_NE(out.find(" 10.9.0.3        00:00:0A:09:00:03      "), std::string::npos) << out;
    EXPECT_NE(out.find(" Active       6\n"), std::string::npos) << "the server's own entry: " << out;
    ASSERT_EQ(env.run(b, {"clipdump", "-t"}, &out), 0) << out;
    EXPECT_NE(out.find("                             Client for RFC-1577\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LLC_Encaps"), std::string::npos) << out;
    EXPECT_EQ(out.find("Summary Info"), std::string::npos) << "no summary with -t: " << out;
    EXPECT_EQ(env.run(b, {"clipdump", "-u", "1"}, &out), 255) << out;
    EXPECT_NE(out.find("Invalid Unit Number => 1"), std::string::npos) << out;
    EXPECT_EQ(env.run(b, {"clipdump", "-a", "9"}, &out), 1) << out;

    pid_t sink = -1;
    clip_in_ns(
        c.ns, [] { return tcp_sink(5001); }, &sink);
    // The sink is a child still on its way into the namespace; a connect before it listens would
    // be refused and tcp_send would return -1.
    usleep(300000);
    // 20 << 20 is 20971520 bytes, exactly 320 buffers of 65536. tcp_send sends whole buffers until
    // it reaches the total, so a total that is not a multiple would be overshot and n == total
    // would fail.
    long long total = 20ll << 20, got = -2;
    // The lambda runs in a forked child whose variables never reach this process; only its exit
    // status does, so the count is compared inside it.
    int rc = clip_in_ns(b.ns, [&] {
        long long n = tcp_send("10.9.0.3", 5001, total);
        return n == total ? 0 : 1;
    });
    int st2 = 0;
    // The wait reaps the sink and comes to an end even when B never connected, because the sink's
    // accept gives up after 30 seconds.
    waitpid(sink, &st2, 0);
    EXPECT_EQ(rc, 0) << "20 MiB over TCP from B to C";
    (void)got;

    std::vector<uint32_t> sb = env.stats(b), sc = env.stats(c);
    // In packets of MTU size the transfer alone takes over 2200 of them, so the bound of 100 does
    // not depend on how TCP cuts the stream.
    EXPECT_GT(sb[CS_TX_PKTS], 100u);
    EXPECT_GT(sc[CS_RX_LLC_IP], 100u);
    EXPECT_GE(sb[CS_ARP_REQ_TX], 2u);
    EXPECT_GE(sb[CS_ARP_NAK_RX], 1u);
    EXPECT_GE(sc[CS_INARP_REQ_RX], 1u) << "the server asked C by InATMARP";
    EXPECT_EQ(sb[CS_CONN_CFM], 2u) << "the calls to the server and to C";

    // The rest only reads the capture, so without tshark the test ends as skipped after the checks
    // above have been made.
    if (!have_tshark())
        GTEST_SKIP() << "tshark not installed: capture not decoded";
    /* every frame is seen in and out: the ops the dissector decoded */
    auto ops = tshark(env.pcap, "arp.hw.type == 19", "arp.opcode");
    auto has = [&](const char *op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
    // The ATMARP operations are 1 request, 2 reply, 8 and 9 InATMARP request and reply, and 10
    // NAK. They are compared as text, as tshark prints them.
    for (const char *op : {"1", "2", "8", "9", "10"})
        EXPECT_TRUE(has(op)) << "ATMARP op " << op << " in the capture";
    EXPECT_TRUE(tshark(env.pcap, "_ws.malformed", "frame.number").empty()) << "no malformed packets";
    /* SETUPs (each seen in and out): B and C to the server, B to C */
    EXPECT_GE(tshark(env.pcap, "q2931.message_type == 0x05", "frame.number").size(), 6u) << "the clients' calls";
    auto big = tshark(env.pcap, "llc.type == 0x0800 && ip.len == 1500", "frame.len");
    ASSERT_FALSE(big.empty()) << "a 1500-byte IP packet behind LLC/SNAP";
    // 1500 bytes of IP and 8 of LLC/SNAP: the frame length in the capture counts no AAL5 padding
    // or trailer.
    EXPECT_EQ(big.front(), "1508");
    // A reply describes the host asked about in its source fields, so C's ATM address is looked
    // for there and not in the target fields.
    auto reply_tha = tshark(env.pcap, "arp.opcode == 2 && arp.src.proto_ipv4 == 10.9.0.3", "arp.src.atm_num_nsap");
    ASSERT_FALSE(reply_tha.empty()) << "a reply naming C";
    std::string want = env.atm_addr(c).substr(0, 38);
    std::string got_addr = reply_tha.front();
    // tshark puts colons between the bytes and atm_addr() does not, so they are removed before the
    // comparison.
    got_addr.erase(std::remove(got_addr.begin(), got_addr.end(), ':'), got_addr.end());
    EXPECT_EQ(got_addr.substr(0, 38), want) << "the reply carries C's ATM address";
}

/* pvc on a host: exit status, output in *out */
int pvc(ClipEnv &env, const ClipHost &h, const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> a = {"pvc"};
    a.insert(a.end(), args.begin(), args.end());
    return env.run(h, a, out);
}

uint16_t ip_rows(ClipEnv &env, const ClipHost &h)
{
    alignas(4) uint8_t b[16] = {};
    auto *r = reinterpret_cast<req_param_t *>(b);
    r->prim = DAI_CLIP_INFO;
    r->type = GET_IP_TBL_NROWS;
    r->size = r->SzIO = sizeof b;
    // A failed request gives 0xffff, which cannot be mistaken for the 0 or 1 rows the tests
    // expect.
    return clip_dai(h.root, r) == 0 ? r->NRow : 0xffff;
}

TEST_F(ClipE2E, PvcOnlyInterfacesCarryPingOverLlcAndNullPvcs)
{
    three_hosts(1);
    ClipHost &b = env.host("B"), &c = env.host("C");
    ASSERT_EQ(env.clip(b), 0);
    ASSERT_EQ(env.clip(c), 0);
    ip_state_t st = env.state(b);
    EXPECT_EQ(st.state, static_cast<uint32_t>(CLIP_ST_INIT)) << "PVC-only stays in INIT";
    EXPECT_EQ(st.pvc_only, 1u);
    // The switch has to join the two ports itself, as no signalling sets up a PVC: B is on port 1
    // and C on port 2, with the same VCI at both ends.
    ASSERT_EQ(swc_pvc_add(&env.cli, 1, 100, 2, 100), 0);
    ASSERT_EQ(swc_pvc_add(&env.cli, 1, 101, 2, 101), 0);
    std::string out;
    // Each end maps the other's IP address to its own VCI, so both hosts need an entry. The two
    // commands also try two spellings of the same encapsulation.
    ASSERT_EQ(pvc(env, b, {"-R", "-A", "-i", "10.9.0.3", "-v", "100", "-e", "llc"}, &out), 0) << out;
    ASSERT_EQ(pvc(env, c, {"-R", "-A", "-i", "10.9.0.2", "-v", "100", "-e", "LLCSNAP"}, &out), 0) << out;
    EXPECT_TRUE(tenv_wait([&] { return env.ping(b, "10.9.0.3", 1); }, 10000, 100)) << "ping over the LLC PVC in INIT";
    EXPECT_TRUE(env.ping(c, "10.9.0.2", 3, 1472, &out)) << out;
    EXPECT_EQ(env.state(b).state, static_cast<uint32_t>(CLIP_ST_INIT));

    ASSERT_EQ(pvc(env, b, {"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("IP Address\t VCI Encapsulation Rate"), std::string::npos) << out;
    EXPECT_NE(out.find("10.9.0.3         100 LLCSNAP       353792"), std::string::npos) << out;

    /* the same peers over a PVC without encapsulation */
    ASSERT_EQ(pvc(env, b, {"-R", "-D", "-i", "10.9.0.3"}, &out), 0) << out;
    // B removes its entry by IP address and C by VCI, so both ways of naming a PVC are covered.
    ASSERT_EQ(pvc(env, c, {"-R", "-D", "-v", "100"}, &out), 0) << out;
    EXPECT_EQ(ip_rows(env, b), 0);
    ASSERT_EQ(pvc(env, b, {"-R", "-A", "-i", "10.9.0.3", "-v", "101", "-e", "NULL", "-r", "1000"}, &out), 0) << out;
    ASSERT_EQ(pvc(env, c, {"-R", "-A", "-i", "10.9.0.2", "-v", "101", "-e", "n"}, &out), 0) << out;
    EXPECT_TRUE(env.ping(b, "10.9.0.3", 3, 56, &out)) << out;
    ASSERT_EQ(pvc(env, b, {"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.9.0.3         101 NULL            1000"), std::string::npos) << out;

    /* refusals: each exits 1 with the module's text and changes nothing */
    struct {
        std::vector<std::string> args;
        const char *text;
    } refusals[] = {
        {{"-R", "-A", "-i", "10.9.0.3", "-v", "102"}, "PVC already exists"},         /* 172 */
        {{"-R", "-A", "-i", "10.9.0.9", "-v", "101"}, "Can't create entry for VC"},  /* 178: VCI in use */
        {{"-R", "-A", "-i", "10.9.0.9", "-v", "2000"}, "Can't create entry for VC"}, /* 178: above the highest VCI */
        {{"-R", "-D", "-v", "5"}, "VC is being used as SVC"},                        /* 174: not a Classical IP PVC */
        {{"-R", "-D", "-i", "10.9.0.99"}, "Can't locate IP1577 entry"},              /* 164 */
        {{"-R", "-D", "-v", "300"}, "Can't locate VCI in VC table"},                 /* 177 */
        {{"-R", "-D", "-i", "10.9.0.3", "-v", "300"}, "Invalid PVC"},                /* 173 */
    };
    for (auto &r : refusals) {
        EXPECT_EQ(pvc(env, b, r.args, &out), 1) << r.text << ": " << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << out;
    }
    EXPECT_EQ(ip_rows(env, b), 1) << "refusals leave the table as it was";

    /* a refused driver open removes everything the add prepared */
    {
        // The inner block closes the stream, so the line is in the file before pvc runs.
        std::ofstream f(b.root + "/var/run/atmsim.refuse");
        f << "0 38912 16 22\n";
    }
    EXPECT_EQ(pvc(env, b, {"-R", "-A", "-i", "10.9.0.5", "-v", "120"}, &out), 1) << out;
    EXPECT_EQ(ip_rows(env, b), 1);
    // The same command now passes although the test left the refusal file alone: the refusal held
    // for one open, and the failed add kept neither the VCI nor a row.
    ASSERT_EQ(pvc(env, b, {"-R", "-A", "-i", "10.9.0.5", "-v", "120"}, &out), 0) << "VCI 120 is free again: " << out;

    /* without an action pvc loads the PVC file of the IP1577 section, going on past a refusal */
    {
        // The middle entry uses VCI 101, which C already has for 10.9.0.2. It stands between two
        // good ones, so finding VCI 111 later shows that loading went on after the refusal.
        std::ofstream f(c.root + "/etc/atm/pvcconf0.16");
        f << "[PVC\n\tVC    =110\t#VC index\n\tAddr  =10.9.0.7\t#\n\tEncap =1\t#\n\tBcast =0\t#\n\tRate  "
             "=5000\t#\n]\n\n"
             "[PVC\n\tVC    =101\t#VC index\n\tAddr  =10.9.0.8\t#\n\tEncap =1\t#\n\tBcast =0\t#\n\tRate  "
             "=5000\t#\n]\n\n"
             "[PVC\n\tVC    =111\t#VC index\n\tAddr  =10.9.0.6\t#\n\tEncap =0\t#\n\tBcast =0\t#\n\tRate  "
             "=5000\t#\n]\n\n";
    }
    ASSERT_EQ(env.run(c, {"vrinit", "-m", "-s", "/Adapter0", "-k", "Enabled", "-v", "1"}), 0);
    // One refused entry makes the exit status 1 even though the other two are loaded, so the table
    // has to be read to see what was added.
    EXPECT_EQ(pvc(env, c, {"-R"}, &out), 1) << "VCI 101 is taken: " << out;
    ASSERT_EQ(pvc(env, c, {"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.9.0.7         110 LLCSNAP         5000"), std::string::npos) << out;
    EXPECT_NE(out.find("10.9.0.6         111 NULL            5000"), std::string::npos) << out;

    /* PVC entries survive the daemon's loss */
    tenv_kill(&b.daemon, SIGKILL);
    // The ping runs over the NULL PVC on VCI 101 while B's kernel and TAP processes are still up;
    // only uninetd is gone.
    EXPECT_TRUE(env.ping(c, "10.9.0.2", 2, 56, &out)) << out;
}

} // namespace
