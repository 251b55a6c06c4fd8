// The LEC page's PVCs against a running system (switch, kernel host,
// uninetd): PVC additions, changes and deletions reach the module
// before the notebook's OK and survive its Cancel, the default PVC is
// demoted, a failed change puts the original back, a PVC the module no
// longer knows goes without a question, and clearing PVC Only demotes the
// default. Read through the probe, driven through xdotool.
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

    /* the start-up loader reads what the console wrote: both PVCs gone from the module, then vrconf */
    for (auto [vci, mac5] : {std::pair{110, 0xA1}, std::pair{102, 0xA3}}) {
        SigReq d(DAI_LEC_CFG, BRDG_PVCDEL, 0, 76, 76);
        brdg_pvc_t p = {};
        p.mac[0] = 0x00, p.mac[1] = 0x20, p.mac[2] = 0x48, p.mac[5] = uint8_t(mac5);
        p.vci = uint16_t(vci);
        memcpy(d.b.data() + DAI_HDR_SIZE, &p, sizeof p);
        ASSERT_EQ(host->dai(&d), 0) << vci;
    }
    ASSERT_TRUE(lecPvcs(host).empty());
    /* vrconf loads enabled adapters only; the factory profile has them off */
    ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", "/Adapter0", "-k", "Enabled", "-v", "1"}, host->root), 0);
    std::string out;
    int rc = tenv_run({"vrconf", "-v"}, host->root, &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("          VC: 110\n     Default: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("          VC: 102\n     Default: 0"), std::string::npos)
        << "demoted with PVC Only, kept by Cancel" << out << pvcFiles(host->root);
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 102}));
}

} // namespace
