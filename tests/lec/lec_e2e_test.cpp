// The LAN Emulation client against real servers: both LECs join the ELAN of
// A's LECS and LES/BUS, the interfaces get the ELAN's MTU, and ping and a TCP
// transfer run between the two network namespaces over the emulated LAN.
#include "lane_ctl.h"
#include "lec_env.h"

namespace
{

// Checks the join from several sides: the LEC structures, the interface MTU, traffic both ways,
// the tool's output and finally the switch's capture. The order matters, since the data VCC needs
// the traffic and the capture is read after the shutdown.
TEST_F(LecE2e, BothLecsJoinThroughTheLecsAndPingAndTcpRunOverTheElan)
{
    bring_up();
    // A fatal assertion inside bring_up returns from bring_up only, so the test has to stop itself
    // or it would go on with LECs that never joined.
    if (HasFatalFailure() || IsSkipped())
        return;
    lec_t la = a_.lec(), lb = b_.lec();
    EXPECT_NE(la.lecid, lb.lecid);
    // Frame size code 2 is LANE's 4544-byte maximum; less the 2-byte LECID and the 14-byte
    // Ethernet header this gives the MTU of 4528 expected below.
    EXPECT_EQ(la.frame_size, 2);
    EXPECT_NE(la.ctl_direct_vci, 0);
    EXPECT_NE(lb.mcast_send_vci, 0);
    EXPECT_EQ(lb.mfwd_count, 1u);
    std::string out;
    b_.nsrun({"ip", "link", "show", "lanmux0"}, &out);
    EXPECT_NE(out.find("mtu 4528"), std::string::npos) << out;

    EXPECT_EQ(ping(a_, "10.77.0.2", 5, &out), 0) << out << a_.messages();
    EXPECT_EQ(ping(b_, "10.77.0.1", 5, &out), 0) << out << b_.messages();
    EXPECT_TRUE(lec_tcp_transfer(a_, b_, 10u << 20));
    EXPECT_NE(a_.messages().find("LEC: Adapter=0 Client=0 Up"), std::string::npos);

    /* emudump shows the joined LEC: its servers, LECID and VCCs */
    lb = b_.lec();
    // lb was read again just before, so the tool's output is compared with the LEC as it is after
    // the traffic.
    ASSERT_EQ(b_.tool({"emudump", "-p", "-v"}, &out), 0) << out;
    char line[160];
    snprintf(line, sizeof line, "LES Address                        %s\n", le_atmaddrstring(lb.les_addr));
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
    snprintf(line, sizeof line, "BUS Tx ATM Address                 %s\n", le_atmaddrstring(lb.bus_addr));
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
    snprintf(line, sizeof line, "LE Client Identifier               %d\n", lb.lecid);
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The newline is part of the match and pins the end of the number: without it 0/12 would also
    // be found in 0/123.
    snprintf(line, sizeof line, "Control Direct VCC                 0/%d\n", lb.ctl_direct_vci);
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
    snprintf(line, sizeof line, "Multicast Send VCC                 0/%d\n", lb.mcast_send_vci);
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The data-direct row depends on the ping and TCP traffic above, which made B open or accept a
    // VCC to A.
    for (int t : {LEC_VC_CTRL_DIRECT, LEC_VC_CTRL_DIST, LEC_VC_MSEND_8023, LEC_VC_MFWD_8023, LEC_VC_DATA_8023})
        EXPECT_NE(out.find(le_vcctype(t)), std::string::npos) << "a VCC row of type " << t << "\n" << out;

    /* every LANE control frame of the capture decodes: nothing malformed, no expert errors */
    a_.stop_all();
    // All are stopped before the capture is read, so tshark gets a file that is no longer growing.
    // lb is a copy and stays usable.
    b_.stop_all();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    // Skipping this late loses nothing: a failure recorded by the checks above still fails the
    // test.
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec, lane;
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    // The filtered summary lists only LANE packets, so an opcode name found in it cannot come from
    // other traffic.
    test_run({ts, "-n", "-r", cap, "-Y", "lane"}, &lane, false);
    for (const char *op : {"CONFIGURE", "JOIN", "ARP", "FLUSH", "READY"})
        EXPECT_NE(lane.find(op), std::string::npos) << op << "\n" << lane.substr(0, 4000);
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
    EXPECT_EQ(dec.find("Expert Info (Error"), std::string::npos);
    char lecid[32];
    snprintf(lecid, sizeof lecid, "LECID: 0x%04x", lb.lecid);
    // Used only for the failure message; substr would throw if given npos, hence the test for it
    // there.
    size_t at = dec.find("LECID");
    EXPECT_NE(dec.find(lecid), std::string::npos)
        << "B's LECID in its frames\n"
        << (at == std::string::npos ? std::string("no LECID") : dec.substr(at, 600));
}

// Two LECs of one host share the VCCs on which the servers reach them, so use_cnt has to go from 1
// to 2 and back without the VC being closed under LEC 0.
TEST_F(LecE2e, SecondLecOnBJoinsAsPartyAndLeavesLecZeroWorking)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    b_.vr("/Adapter0/LEC1", "Enabled", "1");
    b_.vr("/Adapter0/LEC1", "Mfs", "2");
    b_.vr("/Adapter0/LEC1", "ElanName", "elan1");
    ASSERT_TRUE(b_.bridge1());
    std::string out;
    ASSERT_EQ(b_.tool({"lec", "-a", "0", "-u", "1"}, &out), 0) << out;
    ASSERT_TRUE(b_.wait_state(LEC_READY, 1)) << "state " << b_.state(1) << "\n" << b_.messages();
    lec_t l0 = b_.lec(0), l1 = b_.lec(1);
    /* the BUS adds the second LEC as a party of its multicast-forward call: one VCC entry for both */
    EXPECT_EQ(l1.mfwd_vci[0], l0.mfwd_vci[0]);
    // One use for each LEC on the entry; disabling LEC 1 must take away just its own.
    EXPECT_EQ(b_.vcc(l0.mfwd_vci[0]).use_cnt, 2);
    EXPECT_EQ(l1.ctl_dist_vci, l0.ctl_dist_vci);
    ASSERT_EQ(b_.tool({"lec", "-a", "0", "-u", "1", "-d"}, &out), 0) << out;
    EXPECT_EQ(b_.state(1), static_cast<uint32_t>(LEC_NOT_ENABLED));
    EXPECT_EQ(b_.vcc(l0.mfwd_vci[0]).use_cnt, 1) << "its party dropped, the VC kept";
    // LEC 0 must still carry traffic after its neighbour has left the shared VCs.
    EXPECT_EQ(ping(b_, "10.77.0.1", 3, &out), 0) << out;
}

TEST_F(LecE2e, IdleDataDirectReleasedAndEntriesAgedThenTrafficResolvesAgain)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string out;
    // The ping creates the LE_ARP entry and the data-direct VCC whose ageing is tested.
    ASSERT_EQ(ping(a_, "10.77.0.2", 10, &out), 0) << out;
    ASSERT_EQ(a_.tool({"learp"}, &out), 0);
    lec_t lb = b_.lec();
    const std::string baddr = le_atmaddrstring(lb.atm_addr);
    EXPECT_NE(out.find(baddr), std::string::npos) << "B resolved on A:\n" << out;
    ASSERT_EQ(a_.tool({"emudump", "-m", "-A"}, &out), 0);
    EXPECT_NE(out.find("ready"), std::string::npos) << out;
    /* 21 minutes without traffic on both hosts' clocks */
    ASSERT_TRUE(a_.clock(21 * 60));
    // 21 minutes are 1260 seconds, past LANE's default VCC time-out of 1200. Both clocks move so
    // that the two ends agree on the idle time.
    ASSERT_TRUE(b_.clock(21 * 60));
    // Polled, because the release takes a while after the clock change. The lambda refills out, so
    // a failure shows the last listing.
    EXPECT_TRUE(tenv_wait(
        [&] {
            a_.tool({"learp"}, &out);
            return out.find(baddr) == std::string::npos;
        },
        10000, 100))
        << "the entry and its data-direct VCC gone:\n"
        << out;
    // With the entry gone, this ping has to resolve B afresh.
    EXPECT_EQ(ping(a_, "10.77.0.2", 5, &out), 0) << out;
}

TEST_F(LecE2e, LesRestartTerminatesBothLecsAndTheyRejoin)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string out;
    // The join trace is switched on before the restart, so it is the rejoin that gets dumped; the
    // first JOIN is already past.
    ASSERT_EQ(b_.tool({"emudump", "-d", "j"}, &out), 0) << out;
    EXPECT_NE(out.find("Display of following control frames is enabled:\n  join \n"), std::string::npos) << out;
    ASSERT_EQ(a_.tool({"les", "-r", "-a", "0", "-u", "0"}, &out), 0) << out;
    for (LecHost *h : {&a_, &b_}) {
        // Down has to be seen first, or the wait for LEC_READY could succeed on the state from
        // before the restart. The message stays in the log, so even a short outage is not missed.
        EXPECT_TRUE(tenv_wait([&] { return h->messages().find("LEC: Adapter=0 Client=0 Down") != std::string::npos; },
                              20000, 50))
            << h->name << "\n"
            << h->messages();
        EXPECT_TRUE(h->wait_state(LEC_READY, 0, 30000)) << h->name << ": state " << h->state();
    }
    EXPECT_EQ(ping(a_, "10.77.0.2", 5, &out), 0) << out;
    /* B's rejoin dumped its JOIN request and response */
    std::string m = b_.messages();
    size_t tx = m.find("Control Packet: Tx"), rx = m.find("Control Packet: Rx");
    ASSERT_NE(tx, std::string::npos) << m;
    ASSERT_NE(rx, std::string::npos) << m;
    // The search starts at the first transmitted packet, so the opcode belongs to a dump at or
    // after it.
    EXPECT_NE(m.find(" req_opcode      JOIN", tx), std::string::npos) << m;
    EXPECT_EQ(m.find(" req_opcode      CONFIG"), std::string::npos) << "only the JOIN bit is set";
}

TEST_F(LecE2e, DaemonKilledPutsTheLecBackToEnabledAndANewOneMakesItReady)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    // SIGKILL gives the daemon no chance to release its calls; the LEC must notice the loss and
    // fall back to LEC_ENABLED, not to LEC_NOT_ENABLED.
    tenv_kill(&b_.daemon, SIGKILL);
    EXPECT_TRUE(b_.wait_state(LEC_ENABLED, 0, 20000)) << "state " << b_.state();
    b_.daemon = tenv_spawn_ns(b_.netns, {"uninetd", "-D", "a"}, b_.root, b_.root + "/uninetd.log");
    ASSERT_GT(b_.daemon, 0);
    // Signalling must be up with the new daemon before setup runs against it.
    ASSERT_TRUE(tenv_wait([&] { return b_.softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000, 20));
    ASSERT_TRUE(b_.setup()) << b_.log();
    // The lec tool is not run again: the LEC is still enabled and has to rejoin by itself.
    EXPECT_TRUE(b_.wait_state(LEC_READY, 0, 30000)) << "state " << b_.state() << "\n" << b_.messages();
    std::string out;
    EXPECT_EQ(ping(b_, "10.77.0.1", 5, &out), 0) << out;
}

// bring_up(0) leaves out the LECS, so no VCC to it may exist, and the ping shows that the join
// worked without it.
TEST_F(LecE2e, LecWithoutLecsGoesToTheLesDirectly)
{
    bring_up(0);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(b_.lec().lecs_vci, 0);
    EXPECT_EQ(b_.lec().use_lecs, 0u);
    std::string out;
    EXPECT_EQ(ping(b_, "10.77.0.1", 3, &out), 0) << out;
}

TEST_F(LecE2e, LecsAnswersBothLecsOverTheSwitchWithoutAnElanServer)
{
    configure();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(a_.setup()) << a_.log();
    ASSERT_TRUE(b_.setup()) << b_.log();
    std::string out;
    ASSERT_EQ(a_.tool({"lecs", "-e"}, &out), 0) << out;
    for (LecHost *h : {&a_, &b_}) {
        ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
    }
    /* A calls its own LECS through the switch; B reaches it on the well-known address. No LES
     * serves their ELAN yet: the LECS answers, and both are refused */
    for (LecHost *h : {&a_, &b_}) {
        EXPECT_TRUE(
            tenv_wait([&] { return h->messages().find("Failure in CONFIG.resp") != std::string::npos; }, 30000, 50))
            << h->name << ": state " << h->state() << "\n"
            << h->messages();
        EXPECT_EQ(h->lec().last_fail_state, 1u);
        EXPECT_NE(h->messages().find(" Reason: Access Denied"), std::string::npos) << h->messages();
    }
    /* the tools read the LEC from kernel memory; the trace switch reaches the module */
    EXPECT_EQ(b_.tool({"emudump", "-p"}, &out), 0) << out;
    EXPECT_NE(out.find("LECS ATM Addresss                  47007900000000000000000000-00a03e000001/00"),
              std::string::npos)
        << out;
    EXPECT_EQ(b_.tool({"emudump", "-d", "c"}, &out), 0) << out;
    EXPECT_NE(out.find("Display of following control frames is enabled:\n  config "), std::string::npos) << out;
    // The letter c alone sets the lowest trace bit, hence exactly 1.
    EXPECT_EQ(b_.lec().trace_flags, 1u);
    // The LEC tries again after a refusal, so a CONFIGURE is still to come once tracing is on.
    EXPECT_TRUE(tenv_wait([&] { return b_.messages().find("Control Packet: Tx") != std::string::npos; }, 10000, 50))
        << "the next CONFIGURE is dumped: " << b_.messages();
    // An exit status of -1 is seen as 255, since only its low 8 bits are kept.
    EXPECT_EQ(b_.tool({"emudump", "-u", "3"}, &out), 255) << out;
    EXPECT_NE(out.find("LEC 3 Not Enabled"), std::string::npos) << out;
    EXPECT_EQ(b_.tool({"learp"}, &out), 0) << out;
}

} // namespace

namespace
{
/* A LEC whose LES address is an unserved selector of its own adapter: the
 * switch routes the call back to the same host, where no entity owns the
 * address; the callee side releases it with cause 27, the release reaches
 * the calling LEC, and the switch keeps no call. */
TEST_F(LecE2e, CallToAnUnservedSelectorOfTheOwnAdapterIsReleased)
{
    // With Lecs at 0 the LEC calls the LES address directly, so its first call already goes to the
    // unserved selector.
    a_.vr("/Adapter0/LEC0", "Enabled", "1");
    a_.vr("/Adapter0/LEC0", "Lecs", "0");
    a_.vr("/Adapter0/LEC0", "ElanName", "elan1");
    std::vector<uint8_t> les = a_.address(0x9a);
    char hex[41];
    // Each pass writes two digits and a terminator that the next pass overwrites; the last one
    // lands in hex[40], which is why the array has 41 bytes.
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02x", les[i]);
    // The 40 digits are split after 26: the 13-byte prefix first, then 14 digits for the 6-byte
    // ESI and the selector.
    a_.vr("/Adapter0/LEC0", "AtmPrefix", std::string(hex, 26));
    a_.vr("/Adapter0/LEC0", "AtmEsiSel", std::string(hex + 26, 14));
    ASSERT_TRUE(a_.setup()) << a_.log();
    std::string out;
    ASSERT_EQ(a_.tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
    // Both texts are searched in one snapshot and polled for together, as the reason may be logged
    // after the failure itself.
    EXPECT_TRUE(tenv_wait(
        [&] {
            std::string m = a_.messages();
            return m.find("Conn to LES failed") != std::string::npos &&
                   m.find("Reason:  destination out of order") != std::string::npos;
        },
        20000, 50))
        << a_.messages() << a_.log();
    EXPECT_EQ(a_.messages().find("Invalid spId"), std::string::npos) << a_.messages();
    EXPECT_NE(a_.log().find(" cause: 27,  destination out of order"), std::string::npos) << a_.log();
    // A failed query does not count as an empty list, and the wait allows for the release to
    // finish at the switch.
    EXPECT_TRUE(tenv_wait(
        [&] {
            std::vector<swc_call_info> c;
            return swc_uni_calls(&sw_.cli, &c) == 0 && c.empty();
        },
        5000, 20));
}
} // namespace
