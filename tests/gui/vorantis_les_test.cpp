// The Setup notebook's LAN Emulation pages against a running system: the
// LECs behind their tab row, the LES page with its ELAN client dialogs, the
// switched-VC defaults, and the Classical IP client tab. Read through the
// probe, driven by xdotool, read back from the module and the profile.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "dai_objects.h"
#include "gui_env.h"
#include "gui_setup.h"
#include "gui_system.h"
#include "sig_env.h"

namespace
{

struct VorantisLes : ::testing::Test {
    static GuiDisplay *disp;
    static std::string base, why;
    static GuiSysEnv sys;
    SigHost *host = nullptr;
    Console con;

    static void SetUpTestSuite()
    {
        base = test_tmproot("vorantis-les");
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0) {
            why = "xdotool or xwd missing (install-deps.sh)";
            return;
        }
        disp = new GuiDisplay;
        if (base.empty() || !disp->start(base)) {
            why = "Xvfb did not start";
            return;
        }
        if (!sys.start(base))
            why = "the system did not come up";
    }
    static void TearDownTestSuite()
    {
        sys.stop();
        delete disp;
        disp = nullptr;
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    void SetUp() override
    {
        if (why.find("missing") != std::string::npos || why.find("Xvfb") != std::string::npos)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
        host = sys.host;
    }
    void startConsole(std::vector<std::string> args = {"-DEBUG"})
    {
        ASSERT_TRUE(con.start(host->root, args));
        ASSERT_TRUE(con.waitMain()) << con.out() << boxText();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    }
    std::string boxText()
    {
        Probe p = con.probe();
        const ProbeWin *b = p.box();
        return b ? "box: " + b->caption + ": " + b->boxText : "no box";
    }
    void closeConsole()
    {
        Probe p = con.probe();
        ASSERT_NE(p.win(567), nullptr);
        xClickCtl(con, *p.win(567)->ctl(110));
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20))
            << "Close did not end the console; " << boxText();
        EXPECT_EQ(con.stop(), 0);
    }
};
GuiDisplay *VorantisLes::disp;
std::string VorantisLes::base, VorantisLes::why;
GuiSysEnv VorantisLes::sys;

const ProbeCtl &lecCtl(const ProbeWin *w, int id) { return pageCtl(w, 574, id); }

/* Selects LEC tab i (0-based) and waits until the page shows it. */
void selectLec(const Console &con, int i)
{
    ASSERT_TRUE(xSelectCtlTab(con, 574, 150, i));
    ASSERT_TRUE(con.until([i](const Probe &q) { return setupNb(q) && lecCtl(setupNb(q), 150).sel == i; }));
}

/* The text of a section of adapter 1 in the profile ("LEC=1", "LES=3"), to its closing bracket. */
std::string profileSection(const SigHost *host, const std::string &name)
{
    std::string conf = sig_file(host->root + "/etc/atm/vrconf");
    size_t at = conf.find("\t[" + name + "\n");
    if (at == std::string::npos)
        return std::string();
    size_t end = conf.find("\n\t]", at);
    return conf.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(VorantisLes, LecTabsKeepEachLecsEditsAndApplyLec2)
{
    startConsole();
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    std::vector<std::string> want;
    for (int i = 1; i <= 16; i++)
        want.push_back(std::to_string(i));
    EXPECT_EQ(lecCtl(nb, 150).entries, want);
    EXPECT_EQ(lecCtl(nb, 150).sel, 0) << "tab 1 selected at first";
    ASSERT_EQ(probeCtlTabs(con, 574, 150).size(), 16u);

    /* LEC 2: enabled with a name; LEC 3: only a name */
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 1));
    EXPECT_FALSE(lecCtl(setupNb(con.probe()), 151).checked);
    xClickCtl(con, lecCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).sensitive; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 158), "elan-two");
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 2));
    p = con.probe();
    EXPECT_FALSE(lecCtl(setupNb(p), 151).checked) << "LEC 3 shows its own state";
    EXPECT_NE(lecCtl(setupNb(p), 158).text, "elan-two");
    xClickCtl(con, lecCtl(setupNb(p), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).sensitive; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 158), "elan-three");
    xClickCtl(con, lecCtl(setupNb(con.probe()), 152));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 174).visible; }));

    /* back and forth: each LEC kept its edits */
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 1));
    p = con.probe();
    EXPECT_TRUE(lecCtl(setupNb(p), 151).checked);
    EXPECT_EQ(lecCtl(setupNb(p), 158).text, "elan-two");
    EXPECT_TRUE(lecCtl(setupNb(p), 158).sensitive);
    xShot(setupNb(p)->xid, "setup-lec2-edited");
    EXPECT_FALSE(lecCtl(setupNb(p), 152).checked);
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 2));
    p = con.probe();
    EXPECT_TRUE(lecCtl(setupNb(p), 152).checked) << "LEC 3 PVC only";
    EXPECT_EQ(lecCtl(setupNb(p), 158).text, "elan-three");
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 0));
    EXPECT_FALSE(lecCtl(setupNb(con.probe()), 151).checked);

    /* OK sends LEC 2's LEC_INIT (unit 1); LEC 1 unchanged sends nothing */
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Lec1 data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("LEC_INIT"), std::string::npos) << part;
    EXPECT_NE(part.find("Lec2 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("Lec0 data changed"), std::string::npos) << "LEC 1 was only looked at";
    EXPECT_EQ(boxText(), "no box");
    ModuleReq st(DAI_LEC_INFO, GET_LEC_STATE, 16, 1);
    ASSERT_EQ(host->dai(&st.r), 0);
    EXPECT_NE(st.word(0), 0u) << "LEC 2 runs";
    ModuleReq st1(DAI_LEC_INFO, GET_LEC_STATE, 16, 0);
    ASSERT_EQ(host->dai(&st1.r), 0);
    EXPECT_EQ(st1.word(0), 0u) << "LEC 1 stays off";
    std::string sect;
    EXPECT_TRUE(tenv_wait(
        [&] {
            sect = profileSection(host, "LEC=1");
            return sect.find("ElanName\t= elan-two") != std::string::npos;
        },
        10000, 20))
        << sig_file(host->root + "/etc/atm/vrconf");
    EXPECT_NE(profileSection(host, "LEC=2").find("ElanName\t= elan-three"), std::string::npos);
    EXPECT_NE(profileSection(host, "LEC=2").find("Config\t\t= 1"), std::string::npos);

    /* a new Setup shows LECs 2 and 3 as applied; disabling them stops them again */
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 1));
    p = con.probe();
    EXPECT_TRUE(lecCtl(setupNb(p), 151).checked);
    EXPECT_EQ(lecCtl(setupNb(p), 158).text, "elan-two");
    xClickCtl(con, lecCtl(setupNb(p), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 158).sensitive; }));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 2));
    xClickCtl(con, lecCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 152).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("LEC_DISABLE"), std::string::npos) << part;
    EXPECT_TRUE(tenv_wait(
        [&] {
            ModuleReq s2(DAI_LEC_INFO, GET_LEC_STATE, 16, 1), s3(DAI_LEC_INFO, GET_LEC_STATE, 16, 2);
            return host->dai(&s2.r) == 0 && s2.word(0) == 0 && host->dai(&s3.r) == 0 && s3.word(0) == 0;
        },
        10000, 20));
    closeConsole();
}

} // namespace
