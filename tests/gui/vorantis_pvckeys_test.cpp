// The PVC forms' field checks against a running system: on the LEC form of
// an adapter of chip type 0 the units buttons, a PCR over the line rate and
// ABR, which this adapter does not offer; on the Classical IP form a VCI over
// the adapter's range and an IP octet over 255, with the PVC added, changed
// and deleted in the module before the notebook's OK. Read through the
// probe, driven through xdotool.
#include <gtest/gtest.h>

#include "gui_pvc.h"
#include "gui_suite.h"

namespace
{

struct VorantisPvcKeys : GuiSuite<VorantisPvcKeys> {
    static void SetUpTestSuite() { startSuite("vorantis-pvckeys"); }
    void TearDown() override
    {
        if (!IsSkipped() && !HasFailure())
            closeConsole();
    }
};

void cancelFormAndSetup(const Console &con)
{
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 569, 284));
    ASSERT_NO_FATAL_FAILURE(closeSetup(con, "cancel"));
}

TEST_F(VorantisPvcKeys, LecFormChecksOnChipTypeZero)
{
    startConsole();
    /* four clicks of a units button return to the start; PCR over the line rate */
    openLecAdd(con);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; i++) {
        std::string before = dlgCtl(con.probe(), 569, 280).text;
        xClickCtl(con, dlgCtl(con.probe(), 569, 280));
        ASSERT_TRUE(con.until([&](const Probe &q) { return dlgCtl(q, 569, 280).text != before; }));
        seen.push_back(dlgCtl(con.probe(), 569, 280).text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Kb/s", "Mb/s", "bits/s", "Cells/s"}));
    EXPECT_EQ(dlgCtl(con.probe(), 569, 287).text, "352768");
    replaceTextUntilBox(con, dlgCtl(con.probe(), 569, 287), "400000");
    answerBox(con, "Notice", "Maximum Line Rate is 352768 Cell/s.", true);
    EXPECT_EQ(dlgCtl(con.probe(), 569, 287).text, "40000") << "the previous rate back";
    EXPECT_EQ(boxText(), "no box") << "announced once";
    cancelFormAndSetup(con);

    /* ABR on an adapter of chip type 0: refused, UBR stays, the ABR set stays off */
    openLecAdd(con);
    Probe p = con.probe();
    EXPECT_EQ(dlgCtl(p, 569, 277).text, "UBR");
    EXPECT_FALSE(dlgCtl(p, 569, 311).sensitive);
    pickFirstEntry(con, dlgCtl(p, 569, 277));
    answerBox(con, "Notice", "This Adapter does not support ABR", true);
    p = con.probe();
    EXPECT_EQ(dlgCtl(p, 569, 277).text, "UBR");
    EXPECT_FALSE(dlgCtl(p, 569, 311).sensitive);

    /* the same through the keyboard: in the opened list an arrow key moves to ABR, Return chooses it */
    const ProbeCtl svc = dlgCtl(p, 569, 277);
    ASSERT_EQ(svc.entries.at(0), "ABR");
    xClick(con, svc.x + svc.w - 8, svc.y + svc.h / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xKeysUntilBox(con, {"Up", "Return"});
    answerBox(con, "Notice", "This Adapter does not support ABR", true);
    EXPECT_EQ(dlgCtl(con.probe(), 569, 277).text, "UBR");
    cancelFormAndSetup(con);
}

TEST_F(VorantisPvcKeys, ClassicalIpPvcsReachTheModuleFirstAndTheFormChecksItsFields)
{
    startConsole();
    openSetupPage(con, "1577", 577);
    xClickCtl(con, ipCtl(con.probe(), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(q, 191).sensitive; }));
    replaceText(con, ipCtl(con.probe(), 191), "10.7.0.2");
    replaceText(con, ipCtl(con.probe(), 193), "255.255.255.0");
    xClickCtl(con, ipCtl(con.probe(), 152));
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(q, 152).checked; }));
    closeSetup(con, "ok");
    ASSERT_TRUE(tenv_wait([&] { return con.out().find("CLIP_INIT") != std::string::npos; }, 10000, 20));

    openSetupPage(con, "1577", 577);
    openForm(con, ipCtl(con.probe(), 171), 568, "PVC Settings");
    Probe p = con.probe();
    xShot(p.win(568)->xid, "pvc-ip-form");
    EXPECT_EQ(dlgCtl(p, 568, 275).text, "33") << "the first proposal follows VCI 32";
    EXPECT_FALSE(dlgCtl(p, 568, 279).visible) << "only address, VCI and encapsulation";

    /* VCI 5000 on a 1024-VC adapter: the previous value back, one notice */
    replaceTextUntilBox(con, dlgCtl(p, 568, 275), "5000");
    answerBox(con, "Notice", "Maximum value allowed is 1023.", true);
    EXPECT_EQ(dlgCtl(con.probe(), 568, 275).text, "500");
    EXPECT_EQ(boxText(), "no box") << "announced once";
    xClickCtl(con, dlgCtl(con.probe(), 568, 284));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(568) == nullptr; }));

    /* the IP field check: "Out of Range", then leaving again gives the corrected address */
    openForm(con, ipCtl(con.probe(), 171), 568, "PVC Settings");
    p = con.probe();
    EXPECT_EQ(dlgCtl(p, 568, 275).text, "34") << "Cancel left the buffer; the next VCI is proposed";
    replaceText(con, dlgCtl(p, 568, 197), "10.1.300.4");
    xKeysUntilBox(con, {"Tab"});
    answerBox(con, "Out of Range", "IP Octets must be in the range 0..255", true);
    xKeys(con, {"Tab"});
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 197).text == "10.1.0.4"; }))
        << dlgCtl(con.probe(), 568, 197).text << boxText();
    xClickCtl(con, dlgCtl(con.probe(), 568, 281));
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 281).checked; }));
    closeForm(con, 568, 283);
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 1) == std::vector<std::string>{"10.1.0.4"}; }))
        << boxText();
    EXPECT_EQ(ipPvcs(host), (std::vector<ModPvc>{{34, 4, 1}})) << "in the module before OK";

    /* Modify to VCI 201, then Cancel: the module keeps it */
    clickRow(con, 577, 1);
    openForm(con, ipCtl(con.probe(), 172), 568, "PVC Settings");
    replaceText(con, dlgCtl(con.probe(), 568, 275), "201");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 275).text == "201"; }));
    closeForm(con, 568, 283);
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 2) == std::vector<std::string>{"0 / 201"}; }));
    EXPECT_EQ(vcis(ipPvcs(host)), (std::set<int>{201}));
    closeSetup(con, "cancel");
    EXPECT_EQ(vcis(ipPvcs(host)), (std::set<int>{201}));

    /* Delete: gone from the module, and after OK from the files */
    openSetupPage(con, "1577", 577);
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 2) == std::vector<std::string>{"0 / 201"}; }));
    clickRow(con, 577, 1);
    xClickCtl(con, ipCtl(con.probe(), 173));
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 2).empty(); })) << boxText();
    EXPECT_TRUE(ipPvcs(host).empty());
    closeSetup(con, "ok");
}

} // namespace
