// The console model's request objects against the real system: a switch, one
// kernel host with two adapters (signalling on, ILMI off), uninetd and
// sigsetup -s in a temporary root; board, VC table and signalling requests
// read and change it; the LAN Emulation and Classical IP objects meet 102
// until those services exist; a test-peer host's 100 circuits read in pages.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "atm_devices.h"
#include "dai_objects.h"
#include "pdf_edit.h"
#include "gui_system.h"
#include "sig_env.h"
#include "vrlog.h"

namespace
{

// The tests share one running system held in the statics, so what one test changes on the host
// stays for the next. Each test gets its own device handle and its own capture buffer for the
// request log, which it searches to see what was sent and answered.
struct GuiSystem : ::testing::Test {
    static SigSwitch *sw;
    static SigHost *host;
    static std::string base;
    static GuiSysEnv sys;
    dai_hdl_t *h = nullptr;
    std::stringbuf log;

    static void SetUpTestSuite()
    {
        base = test_tmproot("guie2e");
        // When the start fails, everything is taken down at once and host stays null, so each
        // SetUp stops at its first assertion. The framework still calls TearDownTestSuite at the
        // end, so that function must bear a second run.
        if (sys.start(base)) {
            sw = sys.sw;
            host = sys.host;
        } else {
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite()
    {
        sys.stop();
        host = nullptr;
        sw = nullptr;
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    void SetUp() override
    {
        ASSERT_NE(host, nullptr) << "the system did not come up";
        // The open takes no root argument, so the environment has to name this host's root before
        // it.
        setenv("ATM_ROOT", host->root.c_str(), 1);
        ASSERT_EQ(dai_open(0, O_RDWR, &h), 0);
        vrlog.attach(&log);
    }
    // This also runs after a failed SetUp, when h may still be null. The log is detached first
    // because the buffer dies with the fixture.
    void TearDown() override
    {
        vrlog.attach(static_cast<std::streambuf *>(nullptr));
        if (h)
            dai_close(0, h);
    }
    // Reads the 32-bit word i in host byte order, so word 22 is bytes 88 to 91. The copy avoids
    // any alignment demand on d.
    static uint32_t w(const uint8_t *d, int i)
    {
        uint32_t v;
        memcpy(&v, d + 4 * i, 4);
        return v;
    }
    // Boards count from 0 here but the request counts from 1, and the address starts at byte 1 of
    // the answer. A null answer becomes the zero address, so the comparison fails instead of
    // crashing.
    std::string mac(aalInfo &a, int board)
    {
        uint8_t *d = a.GetBoardMacAddress(static_cast<unsigned short>(board + 1));
        macAddress m(d ? d + 1 : reinterpret_cast<const unsigned char *>("\0\0\0\0\0\0"));
        return m.GetFMacAddress();
    }
};
SigSwitch *GuiSystem::sw;
GuiSysEnv GuiSystem::sys;
SigHost *GuiSystem::host;
std::string GuiSystem::base;

TEST_F(GuiSystem, BoardAndAalInformation)
{
    aalInfo a(h, 0, 0);
    uint8_t *st = a.GetBoardState();
    ASSERT_NE(st, nullptr);
    brds_state_t bs;
    // Only the first four bytes are taken, enough for the count and the mask; two adapters give
    // bits 0 and 1, 0x3.
    memcpy(&bs, st, 4);
    EXPECT_EQ(bs.count, 2);
    EXPECT_EQ(bs.mask, 0x3);
    for (int b = 0; b < 2; b++)
        EXPECT_EQ(mac(a, b), host->mac(b));
    uint8_t *rev = a.GetPackageRev();
    ASSERT_NE(rev, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(rev), "RX10000-A01");

    vccInfo v(h, 0, 0);
    for (unsigned char b = 0; b < 2; b++) {
        uint8_t *bi = v.GetBoardInfo(b);
        ASSERT_NE(bi, nullptr);
        EXPECT_EQ(w(bi, 0), 1024u); /* highest VCI 1023, + 1 */
        AtmBoardInfo info;
        info.max_vc = w(bi, 0);
        info.chip_type = w(bi, 2);
        info.setInfo();
        EXPECT_EQ(info.lineRate.cps, 352768u);
    }

    /* the counters grow as the signalling link carries its polls */
    uint8_t *aal = a.GetAalStats(1, 0);
    ASSERT_NE(aal, nullptr);
    // The starting values are copied out, so the later comparisons hold even if a new answer
    // reuses the same buffer.
    uint32_t frames0 = w(aal, 0);
    uint8_t *suni = a.GetSuniStats(1, 0);
    ASSERT_NE(suni, nullptr);
    uint32_t suni0[59];
    memcpy(suni0, suni, sizeof suni0);
    EXPECT_EQ(suni0[0], 4u); /* 155 Mb/s UTP */
    EXPECT_TRUE(sig_wait(
        [&] {
            uint8_t *d = a.GetAalStats();
            return d && w(d, 0) > frames0;
        },
        30000));
    suni = a.GetSuniStats();
    ASSERT_NE(suni, nullptr);
    // Only words 25 to 58 are compared, and equality passes, since a counter may stand still while
    // the link is healthy.
    for (int i = 25; i < 59; i++)
        EXPECT_GE(w(suni, i), suni0[i]) << "SUNI word " << i;
}

TEST_F(GuiSystem, SignallingLinkState)
{
    sigInfo s(h, 1, 0);
    // Earlier requests of this test are cleared away, so the search below can only match the link
    // state request.
    log.str("");
    uint8_t *d = s.GetLinkState();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(s.hdrSize(), 24);
    // The data follows the 24-byte header directly, the same 24 the log shows as SzIO.
    EXPECT_EQ(d, reinterpret_cast<uint8_t *>(s.hdr()) + 24);
    EXPECT_NE(log.str().find("-> Prim:33 Type:1 Link:1 Unit:0 Size:320 SzIO:24"), std::string::npos) << log.str();
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 1); /* enabled */
    EXPECT_EQ(d[3], 9); /* SSCOP data transfer ready */
    EXPECT_EQ(d[4], 1); /* signalling ready */
}

TEST_F(GuiSystem, PortConfigurationUpdateAndEnableDisable)
{
    AtmSig model;
    SigXferBuffer b;
    // The edits go through the transfer buffer: model to buffer, change the fields, buffer back to
    // model. The last assignment turns the prefix text into the 13 bytes compared below.
    b = model;
    b.addressReg = 0;
    b.prefix = "39:84:0f:80:01:bc:72:00:01:02:03:04:05";
    b.vciMax = 1023;
    model = b;
    sigRequest r(h, 1, 0);
    ASSERT_EQ(r.UpdateCfg(model.port), 0) << r.status();
    EXPECT_EQ(r.hdr()->size, 320);

    // Reads the configuration back without the model's own request object, so a mistake there
    // cannot hide itself. The 344 bytes are the 24-byte header plus the 320-byte payload.
    SigReq back(DAI_SIG_INFO, 7, 1, 344, 24);
    ASSERT_EQ(host->dai(&back), 0);
    EXPECT_EQ(memcmp(back.pl() + 208, model.port.NetPrefix, 13), 0);
    // The two sides code this differently: addressReg 0 in the buffer reads back as 2.
    EXPECT_EQ(back.pl()[180], 2); /* address registration off */
    EXPECT_EQ(back.word(8), 3u);  /* UNI 3.1 */
    EXPECT_TRUE(sig_wait([] { return host->link_up(1); }));

    // 2 disables the port and 1 enables it, the same values that byte 1 of the link status then
    // shows.
    ASSERT_EQ(r.PortEnableDisable(2), 0);
    EXPECT_TRUE(sig_wait([] { return host->link_status(1).pl()[1] == 2; }, 20000));
    ASSERT_EQ(r.PortEnableDisable(1), 0);
    EXPECT_TRUE(sig_wait([] { return host->link_up(1); }));
    // The other port must not have been disturbed by requests for port 1.
    EXPECT_TRUE(host->link_up(0));
}

TEST_F(GuiSystem, PhysicalSettingsReadBack)
{
    phyRequest p(h, 1, 0);
    aalInfo a(h, 1, 0);
    ASSERT_EQ(p.set_Framing(1), 0);
    ASSERT_EQ(p.setVpi(7), 0);
    uint8_t *s = a.GetSuniStats();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w(s, 1), 1u);  /* statistics valid, whatever the framing */
    EXPECT_EQ(w(s, 22), 7u); /* VPI */
    // Framing and VPI go back to 0 because later tests use the same adapter.
    ASSERT_EQ(p.set_Framing(0), 0);
    ASSERT_EQ(p.setVpi(0), 0);
    s = a.GetSuniStats();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w(s, 1), 1u);
    EXPECT_EQ(w(s, 22), 0u);

    /* the adapter takes the address from bytes 1-6: a group address there is refused */
    macAddress m;
    // The lowest bit of the first byte marks a group address: 03 has it set, 02 does not.
    m = "03:00:00:aa:bb:cc";
    EXPECT_EQ(p.setMacAddr(m, 0), -1);
    EXPECT_EQ(p.status(), 206);
    m = "02:00:00:aa:bb:cc";
    ASSERT_EQ(p.setMacAddr(m, 0), 0);
    ASSERT_EQ(p.setMacAddr(m, 1), 0); /* the factory address again */
    EXPECT_EQ(mac(a, 1), host->mac(1));

    /* adapter 0 primary with adapter 1 as backup, automatic switch-back: sent to
     * the module and written to the profile, which is where rdlink reads the pair */
    atmDevices.reset();
    // The profile is read before the fields are set, so the reading cannot overwrite the pair
    // chosen here.
    DriverPdfEdit pe(nullptr, false);
    pe.ReadPdf();
    atmDevices.phy[0].edRLPrimary = 1;
    atmDevices.phy[0].edRLBackup = 1;
    atmDevices.phy[0].edRLAutoSwitch = 1;
    // The backup side is described as not primary, with -1 for having no backup of its own.
    atmDevices.phy[1].edRLPrimary = 0;
    atmDevices.phy[1].edRLBackup = -1;
    atmDevices.phy[1].edRLAutoSwitch = 1;
    phyRequest p0(h, 0, 0);
    for (int n = 0; n < 2; n++) {
        const AtmPhy &ph = atmDevices.phy[n];
        rdlink_req_t rq = {ph.edRLPrimary, ph.edRLBackup, ph.edRLAutoSwitch};
        // Each adapter is told its half through its own request object: p0 for adapter 0, p for
        // adapter 1.
        ASSERT_EQ((n ? p : p0).setRDLINK(&rq), 0) << n;
        EXPECT_EQ(pe.WriteLink(static_cast<short>(n)), 0);
    }
    uint8_t *rs = a.GetRDLINKStatus(1);
    ASSERT_NE(rs, nullptr);
    AtmPhy phy;
    phy = reinterpret_cast<rdlink_status_t *>(rs);
    EXPECT_EQ(phy.rdState, 1); /* the backup is available */
    // Returns the first line that begins with head, or an empty string. A search in the empty
    // string finds nothing, so a missing adapter line fails the expectation.
    auto line = [](const std::string &out, const char *head) {
        std::istringstream lines(out);
        std::string l;
        while (std::getline(lines, l))
            if (l.rfind(head, 0) == 0)
                return l;
        return std::string();
    };
    std::string out;
    ASSERT_EQ(sig_run({"rdlink"}, host->root, &out), 0) << out;
    EXPECT_NE(line(out, "  0 ").find("P  B=1"), std::string::npos) << out;
    EXPECT_NE(line(out, "  0 ").find("Active"), std::string::npos) << out;
    EXPECT_NE(line(out, "  0 ").find("Auto"), std::string::npos) << out;
    EXPECT_NE(line(out, "  1 ").find("B "), std::string::npos) << out;
    // Switching away from adapter 0 must show it as Inactive; the request to adapter 1 then
    // switches back before the pair is dissolved.
    ASSERT_EQ(p0.do_RDLINK_Switch(0), 0);
    ASSERT_EQ(sig_run({"rdlink"}, host->root, &out), 0);
    EXPECT_NE(line(out, "  0 ").find("Inactive"), std::string::npos) << out;
    EXPECT_EQ(p0.hdr()->link, 0);
    ASSERT_EQ(p.do_RDLINK_Switch(1), 0); /* back */
    // Makes each adapter a primary with no backup and no automatic switch, then waits for both
    // links so that the next test finds them up.
    rdlink_req_t alone = {1, -1, 0};
    ASSERT_EQ(p0.setRDLINK(&alone), 0);
    ASSERT_EQ(p.setRDLINK(&alone), 0);
    EXPECT_TRUE(sig_wait([] { return host->link_up(0) && host->link_up(1); }));
}

TEST_F(GuiSystem, AdapterRefusalGivesTheModuleStatus)
{
    {
        // The inner block closes the file, so the refusal line is written out before the request
        // is sent. It is appended, keeping lines already there.
        std::ofstream f(host->root + "/var/run/atmsim.refuse", std::ios::app);
        f << "0 " << 9 /* set framing */ << " -1 22\n";
    }
    phyRequest p(h, 0, 0);
    log.str("");
    EXPECT_EQ(p.set_Framing(1), -1);
    EXPECT_EQ(p.status(), 206);
    EXPECT_NE(log.str().find("DAI: SET_SUNI_FRAMING : 1"), std::string::npos);
    // Succeeding here shows the refusal is spent, and it also leaves the framing at 0 for the
    // other tests.
    EXPECT_EQ(p.set_Framing(0), 0); /* the refusal was used once */
}

TEST_F(GuiSystem, LaneAndClassicalIpObjectsFailCleanlyWhileUnserved)
{
    lecInfo li(h, 0, 0);
    // GetState has to run before status, which reports on the last request; the left-to-right
    // evaluation ensures it. A single answer from any of the three services skips the test.
    if (li.GetState() != nullptr || li.status() != INVALID_DAI_TYPE || lesInfo(h, 0, 1).GetState() != nullptr ||
        lecsInfo(h, 0, 0).GetState() != nullptr)
        GTEST_SKIP() << "LAN Emulation requests are served: their own tests cover them";
    AtmLEC lec;
    lecReqStruct lr{};
    lr = lec;
    lecRequest lq(h, 0, 0);
    EXPECT_EQ(lq.init(lr), -1);
    EXPECT_EQ(lq.status(), INVALID_DAI_TYPE);
    bdgPvcReqStruct bp{};
    EXPECT_NE(lq.addPvc(bp, true), 0);
    // delPvc hands back the status itself, while init and enable return -1 and leave the code in
    // status().
    EXPECT_EQ(lq.delPvc(bp), INVALID_DAI_TYPE);
    EXPECT_EQ(li.GetEntireTable(), nullptr);
    EXPECT_EQ(li.GetNRows(), 0);

    lesRequest sq(h, 0, 1);
    lesReqStruct sr{};
    EXPECT_EQ(sq.enable(sr), -1);
    EXPECT_EQ(sq.status(), INVALID_DAI_TYPE);
    EXPECT_EQ(lesInfo(h, 0, 1).GetStats(), nullptr);

    lecsRequest cq(h, 0, 0);
    lecsReqStruct cr{};
    EXPECT_EQ(cq.enable(cr), -1);
    EXPECT_EQ(cq.status(), INVALID_DAI_TYPE);
    EXPECT_EQ(lecsInfo(h, 0, 0).GetState(), nullptr);

    ip1577Request iq(h, 0, 0);
    ip1577ReqStruct ir{};
    EXPECT_EQ(iq.init(ir), -1);
    EXPECT_EQ(iq.status(), INVALID_DAI_TYPE);
    rtdPvcReqStruct rp{};
    EXPECT_EQ(iq.addPvc(rp), -1);
    ip1577Info ii(h, 0, 0);
    EXPECT_EQ(ii.GetState(), nullptr);
    EXPECT_EQ(ii.GetEntirePvcTable(), nullptr);
    EXPECT_EQ(ii.status(), INVALID_DAI_TYPE);
}

TEST_F(GuiSystem, VcTableOfTheSignallingHost)
{
    vccInfo v(h, 0, 0);
    uint8_t *t = v.GetEntireTable();
    ASSERT_NE(t, nullptr);
    EXPECT_GE(v.hdr()->NRow, 2);
    // By the ATM standards VCI 5 carries signalling and VCI 16 ILMI. VCI 1000 lies within the
    // adapter's range but has no circuit, so its lookup gives null.
    EXPECT_NE(v.GetVciEntry(5), nullptr);
    EXPECT_NE(v.GetVciEntry(16), nullptr);
    EXPECT_EQ(v.GetVciEntry(1000), nullptr);
    vc_tbl_t r;
    memcpy(&r, v.GetVciEntry(5), sizeof r);
    EXPECT_GT(r.tx_pkts, 0u); /* signalling frames are counted */
}

/* A test-peer host holding 100 circuits: read in pages of 41, 41 and 18 rows. */
TEST(GuiPeer, HundredCircuitsReadInPages)
{
    std::string root = test_tmproot("guipeer");
    ASSERT_FALSE(root.empty());
    // The loop adds 98 circuits, VCI 100 to 197; with VCI 5 and 16, both looked up below, the
    // table holds 100.
    std::vector<std::string> args = {"dlpi_peer", "-r", root};
    for (int vci = 100; vci < 198; vci++)
        args.insert(args.end(), {"-P", "0:0:" + std::to_string(vci) + ":0x81"});
    pid_t pid = -1;
    ASSERT_TRUE(test_start(&pid, test_bin("dlpi_peer"), args, "dlpi_peer: ready", root.c_str()));
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    ASSERT_EQ(dai_open(0, O_RDWR, &h), 0);
    std::stringbuf log;
    vrlog.attach(&log);
    vccInfo v(h, 0, 0);
    EXPECT_EQ(v.GetNRows(), 100);
    uint8_t *t = v.GetEntireTable();
    // Detached before the next assertion, which may leave the function and destroy the local
    // buffer while the log still points to it.
    vrlog.attach(static_cast<std::streambuf *>(nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(v.hdr()->NRow, 100);
    for (uint16_t vci : {5, 16, 100, 150, 197})
        EXPECT_NE(v.GetVciEntry(vci), nullptr) << vci;
    std::vector<int> answered;
    std::istringstream in(log.str());
    std::string line;
    // Each page's answer logs one such line, and the number after NRow: is that page's row count.
    // The space ending the prefix keeps out longer type numbers such as 40.
    while (std::getline(in, line))
        if (line.rfind("<- Prim:1 Type:4 ", 0) == 0)
            answered.push_back(std::stoi(line.substr(line.find("NRow:") + 5)));
    // The order matters as well as the sum: two full pages, then the remaining 100 - 82 = 18 rows.
    EXPECT_EQ(answered, (std::vector<int>{41, 41, 18}));
    dai_close(0, h);
    test_stop(&pid);
    std::filesystem::remove_all(root);
}

} // namespace
