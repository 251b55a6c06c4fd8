// Bridged PVCs between two hosts in network namespaces: PVC-only LECs on A
// and B, a PVC cross-connected at the switch and added on each host with
// BRDG_PVCADD, ping through atmtapd over an LLC/SNAP PVC, over a
// VC-multiplexed one and over the default PVC alone, and a TCP transfer over
// each; a Ready LEC with two broadcast PVCs sends a group frame on both and to the BUS.
#include "dai_env.h"
#include "lec_env.h"
#include "lec_pvc.h"
#include "ustreams.h"

#include <algorithm>
#include <map>

namespace
{

class LanePvcPing : public LecE2e
{
protected:
    /* PVC-only LEC 0 on both hosts (the LES address is never called), TAP bridges up; 802.5 with tr */
    void bring_up_pvc(bool tr = false)
    {
        for (LecHost *h : {&a_, &b_}) {
            if (tr)
                h->vr("/Adapter0/LEC0", "ElanType", "1");
            h->vr("/Adapter0/LEC0", "Enabled", "1");
            h->vr("/Adapter0/LEC0", "Lecs", "0");
            h->vr("/Adapter0/LEC0", "Config", "1");
            h->vr("/Adapter0/LEC0", "Mfs", tr ? "2" : "1");
            h->vr("/Adapter0/LEC0", "ElanName", "elan1");
            h->vr("/Adapter0/LEC0", "AtmPrefix", "47000580ffe1000000f2150002");
            h->vr("/Adapter0/LEC0", "AtmEsiSel", "00204822005001");
        }
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
        ASSERT_TRUE(a_.bridge("10.78.0.1")) << tenv_file(a_.root + "/atmtapd.log");
        ASSERT_TRUE(b_.bridge("10.78.0.2")) << tenv_file(b_.root + "/atmtapd.log");
        std::string out;
        for (LecHost *h : {&a_, &b_}) {
            ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
            ASSERT_TRUE(h->wait_state(LEC_ENABLED)) << h->messages();
            ASSERT_EQ(h->lec().pvc_only, 1u);
        }
    }
    /* BRDG_PVCADD (or delete) on host h for the peer's MAC; the status */
    static int pvc(LecHost &h, int type, const uint8_t *mac, uint32_t vci, int encap)
    {
        setenv("ATM_ROOT", h.root.c_str(), 1);
        int fd = str_open("/dev/lanmux", O_RDWR);
        if (fd < 0)
            return -1;
        auto b = dai_buf(DAI_LEC_CFG, type, 0, 76);
        brdg_pvc_t p = {};
        memcpy(p.mac, mac, 6);
        p.vci = static_cast<uint16_t>(vci);
        p.encap = static_cast<uint8_t>(encap);
        p.bcast = 1;
        p.srv_cls = 3;
        p.pcr = 100000;
        memcpy(b.data() + 16, &p, sizeof(p));
        dai_ioctl(fd, b);
        str_close(fd);
        return hdr(b)->resp_status;
    }
};

TEST_F(LanePvcPing, PingAndTcpOverLlcVcMuxAndDefaultPvcs)
{
    bring_up_pvc();
    if (HasFatalFailure() || IsSkipped())
        return;
    uint8_t ma[6], mb[6];
    memcpy(ma, a_.lec().mac_addr, 6);
    memcpy(mb, b_.lec().mac_addr, 6);
    struct {
        const char *what;
        uint32_t vci;
        int encap, dflt;
        uint16_t traffic;
    } cases[] = {{"LLC/SNAP (131)", 200, 1, 0, SWC_TRAFFIC_LLC},
                 {"VC-multiplexed (129)", 201, 0, 0, SWC_TRAFFIC_RAW},
                 {"the default PVC alone", 202, 1, 1, SWC_TRAFFIC_LLC}};
    for (const auto &c : cases) {
        ASSERT_EQ(swc_pvc_add(&sw_.cli, 1, static_cast<uint16_t>(c.vci), 2, static_cast<uint16_t>(c.vci), c.traffic), 0)
            << c.what;
        int add = c.dflt ? BRDG_DFLT_PVCADD : BRDG_PVCADD;
        ASSERT_EQ(pvc(a_, add, mb, c.vci, c.encap), 0) << c.what;
        ASSERT_EQ(pvc(b_, add, ma, c.vci, c.encap), 0) << c.what;
        EXPECT_EQ(a_.vcc(c.vci).vcc_type, c.encap ? 131 : 129) << c.what;
        std::string out;
        EXPECT_EQ(ping(a_, "10.78.0.2", 3, &out), 0) << c.what << "\n" << out;
        EXPECT_EQ(ping(b_, "10.78.0.1", 2, &out), 0) << c.what << "\n" << out;
        EXPECT_TRUE(lec_tcp_transfer(a_, b_, 4u << 20)) << c.what;
        EXPECT_GT(a_.vcc(c.vci).tx_pkts, 0u) << c.what;
        EXPECT_GT(a_.vcc(c.vci).rx_pkts, 0u) << c.what;
        /* by MAC, or the default PVC by its VCI */
        static const uint8_t none[6] = {};
        ASSERT_EQ(pvc(a_, BRDG_PVCDEL, c.dflt ? none : mb, c.dflt ? c.vci : 0, c.encap), 0) << c.what;
        ASSERT_EQ(pvc(b_, BRDG_PVCDEL, c.dflt ? none : ma, c.dflt ? c.vci : 0, c.encap), 0) << c.what;
        EXPECT_EQ(a_.lec().pvc_count, 0u) << c.what;
        swc_pvc_del(&sw_.cli, 1, static_cast<uint16_t>(c.vci));
    }
    /* the switch's capture: the LLC PVC's frames decode as bridged 802.3 */
    a_.stop_all();
    b_.stop_all();
    sw_.stop();
    const char *ts = "/usr/bin/tshark";
    if (access(ts, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = sw_.root + "/var/run/lane.pcap", dec;
    ASSERT_EQ(test_run({ts, "-n", "-V", "-r", cap}, &dec, false), 0);
    EXPECT_NE(dec.find("Organization Code: 00:80:c2"), std::string::npos) << dec.substr(0, 6000);
    EXPECT_NE(dec.find("Protocol ID: 0x0007\nEthernet II"), std::string::npos) << "802.3 without FCS, pad skipped";
    EXPECT_NE(dec.find("Internet Control Message Protocol"), std::string::npos);
    EXPECT_EQ(dec.find("Malformed"), std::string::npos);
    EXPECT_EQ(dec.find("Expert Info (Error"), std::string::npos);
}

/* A token-ring PVC added with pvc and the peer's MAC as ip link shows it (canonical): ping and TCP
 * answer both ways, and the module keys the PVC by the 802.5 form of that MAC. */
TEST_F(LanePvcPing, TokenRingPvcTakesThePeersMacAsIpLinkShowsIt)
{
    bring_up_pvc(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_EQ(a_.lec().lan_type, 2u);
    std::string mac[2], out;
    LecHost *hosts[2] = {&a_, &b_};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(hosts[i]->nsrun({"cat", "/sys/class/net/lanmux0/address"}, &mac[i]), 0);
        mac[i].erase(mac[i].find_last_not_of("\n") + 1);
    }
    ASSERT_EQ(swc_pvc_add(&sw_.cli, 1, 210, 2, 210, SWC_TRAFFIC_LLC), 0);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(hosts[i]->tool({"pvc", "-B", "-A", "-m", mac[1 - i], "-v", "210", "-e", "llc", "-b", "y", "-r", "100000"},
                                 &out),
                  0)
            << out;
    EXPECT_EQ(ping(a_, "10.78.0.2", 3, &out), 0) << out;
    EXPECT_EQ(ping(b_, "10.78.0.1", 2, &out), 0) << out;
    EXPECT_TRUE(lec_tcp_transfer(a_, b_, 1u << 20));
    /* the module's key: the peer LEC's own MAC, which it keeps in 802.5 order */
    uint8_t key[6];
    ASSERT_EQ(a_.tool({"learp"}, &out), 0) << out;
    memcpy(key, b_.lec().mac_addr, 6);
    char k[20];
    snprintf(k, sizeof k, "%02x:%02x:%02x:%02x:%02x:%02x", key[0], key[1], key[2], key[3], key[4], key[5]);
    EXPECT_NE(out.find(k), std::string::npos) << k << " in:\n" << out;
    ASSERT_EQ(a_.tool({"pvc", "-B", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find(mac[1] + "  210 "), std::string::npos) << "listed as given: " << out;
    swc_pvc_del(&sw_.cli, 1, 210);
}

TEST_F(LanePvcPing, ReadyLecWithTwoBroadcastPvcsSendsAGroupFrameThreeTimes)
{
    bring_up();
    if (HasFatalFailure() || IsSkipped())
        return;
    /* on A's Ready LEC: an LLC/SNAP and a VC-multiplexed broadcast PVC, cross-connected to B's port */
    const uint8_t m1[6] = {0x02, 0, 0, 0, 0x77, 1}, m2[6] = {0x02, 0, 0, 0, 0x77, 2};
    ASSERT_EQ(swc_pvc_add(&sw_.cli, 1, 210, 2, 210, SWC_TRAFFIC_LLC), 0);
    ASSERT_EQ(swc_pvc_add(&sw_.cli, 1, 211, 2, 211, SWC_TRAFFIC_RAW), 0);
    ASSERT_EQ(pvc(a_, BRDG_PVCADD, m1, 210, 1), 0);
    ASSERT_EQ(pvc(a_, BRDG_PVCADD, m2, 211, 0), 0);
    ASSERT_EQ(a_.lec().state, static_cast<uint32_t>(LEC_READY));
    ASSERT_EQ(swc_tap_set(&sw_.cli, 1, SWC_VCI_ANY, SWC_DIR_FROM_HOST), 0);
    std::string src = a_.mac();
    src.erase(std::remove(src.begin(), src.end(), ':'), src.end());
    std::string py = "import socket\ns=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\ns.bind(('lanmux0',0))\n"
                     "s.send(bytes.fromhex('ffffffffffff" +
                     src + "88b5') + b'group frame marker' + bytes(30))\n";
    ASSERT_EQ(a_.nsrun({"python3", "-c", py}), 0);
    const std::string marker = "group frame marker";
    const uint16_t msend = a_.lec().mcast_send_vci, lecid = a_.lec().lecid;
    std::map<uint16_t, std::vector<uint8_t>> seen;
    swc_rx_frame f;
    while (swc_next_frame(&sw_.cli, &f, 1000) == 0)
        if (std::search(f.data.begin(), f.data.end(), marker.begin(), marker.end()) != f.data.end() &&
            !seen.count(f.vci))
            seen[f.vci] = f.data;
    ASSERT_EQ(seen.count(210), 1u) << "LLC/SNAP PVC";
    ASSERT_EQ(seen.count(211), 1u) << "VC-multiplexed PVC";
    ASSERT_EQ(seen.count(msend), 1u) << "the BUS on the multicast-send VCC " << msend;
    const std::vector<uint8_t> llc = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00, 0xff};
    EXPECT_TRUE(std::equal(llc.begin(), llc.end(), seen[210].begin())) << "bridged 802.3, LECID 0";
    EXPECT_TRUE((std::vector<uint8_t>(seen[211].begin(), seen[211].begin() + 3) == std::vector<uint8_t>{0, 0, 0xff}))
        << "VC-multiplexed: LECID 0, then the frame";
    EXPECT_EQ(seen[msend][0] << 8 | seen[msend][1], lecid) << "the BUS copy with A's LECID";
    /* the only further copy from A's port is A's BUS forwarding the frame on its multicast-forward VCC */
    seen.erase(210);
    seen.erase(211);
    seen.erase(msend);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.begin()->second[0] << 8 | seen.begin()->second[1], lecid);
}

} // namespace
