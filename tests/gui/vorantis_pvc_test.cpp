// The setup notebook's PVC forms against a running system (switch, kernel
// host, uninetd): PVC additions, changes and deletions reach the module
// before the notebook's OK and survive its Cancel, the default PVC is
// demoted, a PVC the module no longer knows goes without a question, and the
// LEC form's checks on an adapter of chip type 0. Read through the probe,
// driven through xdotool.
#include <gtest/gtest.h>

#include <filesystem>

#include "dai_objects.h"
#include "gui_pvc.h"
#include "gui_suite.h"

namespace
{

struct VorantisPvc : GuiSuite<VorantisPvc> {
    static void SetUpTestSuite() { startSuite("vorantis-pvc"); }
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

TEST_F(VorantisPvc, LecPvcsReachTheModuleFirstAndSurviveCancel)
{
    startConsole();
    /* a running PVC-only LEC 1 */
    openSetupPage(con, "LEC...", 574);
    xClickCtl(con, lecCtl(con.probe(), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 152).sensitive; }));
    xClickCtl(con, lecCtl(con.probe(), 152));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 174).visible; }));
    EXPECT_EQ(lecCtl(con.probe(), 164).text, "1500") << "PVC Only with no L3 MTU writes 1500";
    closeSetup(con, "ok");
    ASSERT_TRUE(tenv_wait([&] { return con.out().find("LEC_INIT") != std::string::npos; }, 10000, 20));

    openSetupPage(con, "LEC...", 574);
    addLecPvc(con, 0xA1, 100, false);
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 574, 2) == std::vector<std::string>{"0 / 100"}; }))
        << boxText();
    EXPECT_EQ(lecPvcs(host), (std::vector<ModPvc>{{100, 0xA1, 1}})) << "in the module before OK";

    /* a default PVC, then a second one: the first is demoted */
    addLecPvc(con, 0xA2, 101, true);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 0) == std::vector<std::string>{"1", "*2"};
    })) << boxText();
    addLecPvc(con, 0xA3, 102, true);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 0) == std::vector<std::string>{"1", "2", "*3"};
    })) << boxText();
    auto m = lecPvcs(host);
    EXPECT_EQ(vcis(m), (std::set<int>{100, 101, 102}));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().vci, 102) << "the module's default PVC row comes last";
    xShot(setupNb(con.probe())->xid, "pvc-lec-three");

    /* Cancel: the module keeps them, so does the console */
    closeSetup(con, "cancel");
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{100, 101, 102}));
    /* the profile names the file that holds them, which no other LEC names */
    std::string kept;
    EXPECT_TRUE(tenv_wait(
        [&] {
            kept = lecPvcFile(host->root, 0);
            return fileVcis(kept) == std::set<int>{100, 101, 102};
        },
        10000, 20))
        << kept;
    openSetupPage(con, "LEC...", 574);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 0) == std::vector<std::string>{"1", "2", "*3"};
    }));

    /* Modify row 1 to VCI 110 */
    clickRow(con, 574, 1);
    openForm(con, lecCtl(con.probe(), 172), 569, "Modify PVC Settings");
    EXPECT_EQ(dlgCtl(con.probe(), 569, 275).text, "100");
    replaceText(con, dlgCtl(con.probe(), 569, 275), "110");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 275).text == "110"; }));
    closeForm(con, 569, 283);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 2).size() == 3 && column(q, 574, 2)[0] == "0 / 110";
    })) << boxText();
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 101, 102}));

    /* a modified add the module refuses (VCI in use): the original goes back before the question */
    clickRow(con, 574, 1);
    openForm(con, lecCtl(con.probe(), 172), 569, "Modify PVC Settings");
    replaceText(con, dlgCtl(con.probe(), 569, 275), "102");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 275).text == "102"; }));
    closeForm(con, 569, 283);
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 101, 102})) << "the original is back while asking";
    answerBox(con, "PVC Error", "Unable to Dynamically Modify PVC\nDo you still want to modify Static Configuration?",
              false);
    EXPECT_EQ(column(con.probe(), 574, 2)[0], "0 / 110") << "Cancel leaves the record";

    /* a PVC the module no longer knows goes without a question; the default index follows */
    SigReq del(DAI_LEC_CFG, BRDG_PVCDEL, 0, 76, 76);
    brdg_pvc_t gone = {};
    gone.mac[0] = 0x00, gone.mac[1] = 0x20, gone.mac[2] = 0x48, gone.mac[5] = 0xA2;
    gone.vci = 101;
    memcpy(del.b.data() + DAI_HDR_SIZE, &gone, sizeof gone);
    ASSERT_EQ(host->dai(&del), 0);
    clickRow(con, 574, 2);
    xClickCtl(con, lecCtl(con.probe(), 173));
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 0) == std::vector<std::string>{"1", "*2"};
    })) << boxText();
    EXPECT_EQ(con.probe().box(), nullptr);

    /* OK: the PVC file holds what the module holds */
    closeSetup(con, "ok");
    std::string file;
    EXPECT_TRUE(tenv_wait(
        [&] {
            file = pvcFiles(host->root);
            return fileVcis(file) == std::set<int>{110, 102};
        },
        10000, 20))
        << file;
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 102}));

    /* PVC Only cleared: the default PVC becomes an ordinary one, in the module too */
    openSetupPage(con, "LEC...", 574);
    xClickCtl(con, lecCtl(con.probe(), 152));
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 0) == std::vector<std::string>{"1", "2"} && !lecCtl(q, 174).visible &&
               lecCtl(q, 164).text == "0";
    })) << boxText();
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 102}));
    closeSetup(con, "cancel");
}

TEST_F(VorantisPvc, ClassicalIpPvcsReachTheModuleFirst)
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
    EXPECT_EQ(dlgCtl(p, 568, 275).text, "33") << "the first proposal follows VCI 32";
    EXPECT_FALSE(dlgCtl(p, 568, 279).visible) << "only address, VCI and encapsulation";

    /* VCI 5000 on a 1024-VC adapter: the previous value back, one notice */
    replaceText(con, dlgCtl(p, 568, 275), "5000");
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
    xKeys(con, {"Tab"});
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

TEST_F(VorantisPvc, LecPvcFormChecksOnChipTypeZero)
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
    replaceText(con, dlgCtl(con.probe(), 569, 287), "400000");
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
    cancelFormAndSetup(con);
}

} // namespace
