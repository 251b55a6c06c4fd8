// IP shortcuts end to end: ping and TCP between the namespaces of hosts A
// and B start on LAN Emulation through mps_peer's router, are resolved
// through its MPS and move onto a shortcut call between the two clients.
#include "mps_env.h"

namespace
{

TEST_F(MpoaE2e, PingMovesOntoAShortcutWithNothingLostAndTheCaptureDecodes)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    /* discovery: the MPS is learnt from the LE_ARP reply for the router MAC */
    EXPECT_EQ(dump(a_, {"-s"}).find("020000000350/60"), std::string::npos);
    std::string out;
    EXPECT_EQ(ping(a_, "10.10.2.2", 60, &out), 0) << out;
    EXPECT_NE(out.find(" 0% packet loss"), std::string::npos) << out;
    for (LecHost *h : {&a_, &b_}) {
        std::string s = dump(*h, {"-s"});
        EXPECT_NE(s.find("  0  47000580ffe1000000f2150003-020000000350/60  02:00:00:00:03:50"), std::string::npos)
            << h->name << "\n"
            << s;
    }
    /* A's flow resolved through the MPS, imposed on B; B's replies likewise the other way */
    mps_state_t s = p_.state();
    EXPECT_EQ(s.rx_type[MPOA_RES_REQ], 2u);
    EXPECT_EQ(s.rx_type[MPOA_CIMP_REPLY], 2u);
    EXPECT_EQ(s.imp_ok, 2u);
    EXPECT_EQ(s.replies, 2u);
    EXPECT_EQ(s.bad_cksum + s.bad_len + s.bad_ext, 0u);
    /* the clients' own TLV rode in their LE_ARP requests: the MPS calls their MPC addresses */
    for (const mps_lec_t &l : s.lec) {
        if (l.used) {
            EXPECT_TRUE(l.has_mpc && l.mpc[19] == 0x60 && memcmp(l.mpc, l.atm, 19) == 0);
        }
    }
    IceRow ia = ice(a_, "10.10.2.2"), ib = ice(b_, "10.10.1.2");
    ASSERT_TRUE(ia.found) << dump(a_, {"-I"});
    ASSERT_TRUE(ib.found) << dump(b_, {"-I"});
    EXPECT_EQ(ia.state, ICE_RESOLVED);
    EXPECT_EQ(ib.state, ICE_RESOLVED);
    EXPECT_GT(ia.sc, 0);
    EXPECT_NE(ia.sc_vci, 0);
    std::string ea = dump(a_, {"-E"}), eb = dump(b_, {"-E"});
    EXPECT_NE(eb.find("    2    0 "), std::string::npos) << "B's egress entry for A's flow\n" << eb;
    EXPECT_NE(ea.find("    2    0 "), std::string::npos) << ea;
    std::string all = dump(a_, {"-I", "-E", "-A", "-v"});
    for (const char *part :
         {"Ingress cache table", "Egress cache table", "ATM table", "VCC table", "020000000242/60", "020000000350/60"})
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    /* from now on nothing goes through the router: a marked ping rides the shortcut both ways */
    uint32_t routed = p_.state().routed;
    EXPECT_EQ(a_.nsrun({"ping", "-c", "20", "-W", "2", "-i", "0.05", "-p", "a5c3", "10.10.2.2"}, &out), 0) << out;
    EXPECT_NE(out.find(" 0% packet loss"), std::string::npos) << out;
    EXPECT_EQ(p_.state().routed, routed);
    EXPECT_GE(ice(a_, "10.10.2.2").sc, ia.sc + 20);
    EXPECT_GE(ice(b_, "10.10.1.2").sc, ib.sc + 20);
    /* TTL 1 goes through the LEC: the router has no hop left for it */
    IceRow before = ice(a_, "10.10.2.2");
    uint32_t misses = p_.state().route_miss;
    a_.nsrun({"ping", "-c", "3", "-W", "1", "-i", "0.2", "-t", "1", "10.10.2.2"}, &out);
    IceRow after = ice(a_, "10.10.2.2");
    EXPECT_EQ(after.sc, before.sc);
    EXPECT_EQ(p_.state().route_miss, misses + 3);

    a_.stop_all();
    b_.stop_all();
    p_.stop();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec, nhrp, marked;
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
    EXPECT_EQ(dec.find("Expert Info (Error"), std::string::npos);
    /* every MPOA packet's checksum good; the four kinds of a resolution present */
    test_run(
        {ts, "-n", "-r", cap, "-Y", "nhrp", "-T", "fields", "-e", "nhrp.hdr.op.type", "-e", "nhrp.hdr.chksum.status"},
        &nhrp, false);
    for (const char *t : {"134\t1", "128\t1", "129\t1", "135\t1"})
        EXPECT_NE(nhrp.find(t), std::string::npos) << "NHRP type " << t << "\n" << nhrp;
    std::istringstream lines(nhrp);
    for (std::string l; std::getline(lines, l);)
        EXPECT_EQ(l.substr(l.size() - 2), "\t1") << l;
    /* the marked frames: tagged on A's shortcut VCI, none with the router's MAC */
    test_run({ts, "-n", "-r", cap, "-Y", "frame contains a5:c3:a5:c3", "-T", "fields", "-e", "atm.vci", "-e",
              "llc.type", "-e", "eth.dst"},
             &marked, false);
    std::istringstream in(marked);
    std::string line;
    int on_shortcut = 0, lane = 0;
    while (std::getline(in, line)) {
        if (line.find("0x884c") != std::string::npos && atoi(line.c_str()) == ia.sc_vci)
            on_shortcut++;
        if (line.find("02:00:00:00:03:50") != std::string::npos)
            lane++;
    }
    EXPECT_GE(on_shortcut, 20) << marked;
    EXPECT_EQ(lane, 0) << marked;
}

TEST_F(MpoaE2e, TcpMovesOntoTheShortcut)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    /* the first transfer runs on LANE while both directions are resolved */
    ASSERT_TRUE(lec_tcp_transfer(a_, b_, 1u << 20));
    EXPECT_TRUE(tenv_wait(
        [&] { return ice(a_, "10.10.2.2").state == ICE_RESOLVED && ice(b_, "10.10.1.2").state == ICE_RESOLVED; }, 10000,
        100))
        << dump(a_, {"-t"}) << dump(b_, {"-t"});
    /* a few frames put both shortcut calls up */
    std::string out;
    EXPECT_EQ(ping(a_, "10.10.2.2", 5, &out, "0.1"), 0) << out;
    EXPECT_TRUE(tenv_wait([&] { return ice(a_, "10.10.2.2").sc_vci && ice(b_, "10.10.1.2").sc_vci; }, 5000, 50))
        << dump(a_, {"-I"}) << dump(b_, {"-I"});
    IceRow ia = ice(a_, "10.10.2.2"), ib = ice(b_, "10.10.1.2");
    /* the second transfer rides the shortcut both ways, nothing through the router */
    uint32_t routed = p_.state().routed;
    ASSERT_TRUE(lec_tcp_transfer(a_, b_, 4u << 20));
    IceRow ja = ice(a_, "10.10.2.2"), jb = ice(b_, "10.10.1.2");
    EXPECT_EQ(p_.state().routed, routed);
    EXPECT_EQ(ja.lane, ia.lane);
    EXPECT_EQ(jb.lane, ib.lane);
    EXPECT_GT(ja.sc - ia.sc, 2000) << "4 MB in segments of at most 1460 bytes";
    EXPECT_GT(jb.sc - ib.sc, 100) << "its acknowledgements";
}

} // namespace
