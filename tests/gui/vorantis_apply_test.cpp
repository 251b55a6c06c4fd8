// Setup apply on an adapter that can change its MAC address (chip type 2):
// the switch-back setting and a new MAC reach the module with the reboot
// notice; a new signalling prefix restarts the running LEC; signalling
// disabled together with another change is announced before the port goes
// down; a LEC that was off and stays off is edited without a failure shown.
// Read through the probe, driven through xdotool.
#include <gtest/gtest.h>

#include "gui_setup.h"
#include "gui_suite.h"

namespace
{

// Drives the console's Setup window from opening a page to OK and checks the outcome in the log,
// the message boxes, the kernel module and vrconf. openPage brings up a tab, the test edits its
// controls and waits until the probe shows each edit, then OK is pressed and the log written from
// there on is searched. Positions in that log part are compared with each other to prove the order
// of the requests. The switch and host are started once for the suite, so a change to the module
// or the profile outlives the test that made it.
struct VorantisApply : GuiSuite<VorantisApply> {
    static void SetUpTestSuite()
    {
        // The chip type has to be set before startSuite, because GuiSysEnv::start copies
        // kernelArgs into the host just before starting it; a later change would not reach the
        // running kernel.
        sys.kernelArgs = {"-c", "2"};
        startSuite("vorantis-apply");
    }
    void TearDown() override
    {
        // After a failure or a skip the console may have a box or Setup open, or may not be
        // running, so the orderly close is tried only after a test that passed.
        if (!IsSkipped() && !HasFailure())
            closeConsole();
    }
    static uint32_t lecState(int unit)
    {
        // Word 0 of the reply is the state, and 0 means the LEC is not running. A refused request
        // gives 0xFFFFFFFF, so a caller that waits for a running LEC has to rule out both values.
        ModuleReq st(DAI_LEC_INFO, GET_LEC_STATE, 16, unit);
        return host->dai(&st.r) == 0 ? st.word(0) : 0xFFFFFFFFu;
    }
    /* Setup of adapter 1 at the tab of that title, once control id of page tmpl shows */
    void openPage(const char *title, int tmpl, int id)
    {
        xClickCtl(con, *con.probe().win(567)->ctl(105));
        // Setup opens on the Physical page, so control 114 becoming visible shows that the page is
        // built. The window must also have stopped moving before tab positions are read from it.
        ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) && setupNb(q)->ctl(114)->visible; }));
        ASSERT_TRUE(con.settled(setupNb));
        int i = tabIndex(*setupNb(con.probe()), title);
        ASSERT_GE(i, 0) << title;
        // Tab 0 is already in front when Setup opens, so it needs no click. A title that is not
        // found gives a negative index and has stopped the function just above.
        if (i > 0)
            ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), i));
        ASSERT_TRUE(con.until([&](const Probe &q) { return setupNb(q) && pageCtl(setupNb(q), tmpl, id).visible; }));
    }
    /* the Signalling page's prefix with its last pair replaced */
    void retypeLastPrefixPair(const char *pair)
    {
        // f is a copy, so it stays usable after the probe it came from is gone. The prefix must
        // have at least two characters: with "6b" a text ending in ":00" is expected to end in
        // ":6b".
        const ProbeCtl f = pageCtl(setupNb(con.probe()), 573, 146);
        std::string want = f.text.substr(0, f.text.size() - 2) + pair;
        xClickCtl(con, f);
        xKeys(con, {"End", "BackSpace", "BackSpace"});
        xType(con, pair);
        // Waiting for the full text keeps the caller's click on OK from overtaking keys that are
        // still on their way.
        ASSERT_TRUE(con.until([&](const Probe &q) { return pageCtl(setupNb(q), 573, 146).text == want; }))
            << pageCtl(setupNb(con.probe()), 573, 146).text;
    }
};

TEST_F(VorantisApply, SwitchBackAndNewMacReachTheModuleWithTheRebootNotice)
{
    startConsole();
    ASSERT_NO_FATAL_FAILURE(openPage("Physical", 572, 124));
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    EXPECT_TRUE(pageCtl(nb, 572, 130).sensitive) << "chip type 2 may change its address";
    EXPECT_TRUE(pageCtl(nb, 572, 124).sensitive);
    // The wanted value is the opposite of the one found, so the click is a real change whichever
    // way the profile starts, and the later checks of log and file use the same variable.
    bool autoSwitch = !pageCtl(nb, 572, 124).checked;
    xClickCtl(con, pageCtl(nb, 572, 124));
    ASSERT_TRUE(con.until([&](const Probe &q) { return pageCtl(setupNb(q), 572, 124).checked == autoSwitch; }));
    // The new address field 129 accepts input only while box 130 is clear. The box is clicked only
    // when it was ticked, as a click on a clear box would lock the field.
    if (pageCtl(nb, 572, 130).checked) {
        xClickCtl(con, pageCtl(nb, 572, 130));
        ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 572, 129).sensitive; }));
    }
    replaceText(con, pageCtl(setupNb(con.probe()), 572, 129), "02:00:00:1a:2b:3c");
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 572, 129).text == "02:00:00:1a:2b:3c"; }));
    xShot(setupNb(con.probe())->xid, "apply-physical-mac");

    // The log is only ever appended to, so its length before OK marks where the output of this OK
    // begins.
    size_t before = con.out().size();
    xClickCtl(con, setupNb(con.probe())->buttons.at("ok"));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "Needs Reboot",
                  "Changes to the board MAC Address will not take effect until after a system reboot.", true));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() == nullptr && setupNb(q) == nullptr; })) << boxText();
    // The log part is cut only after WriteLink(0) has appeared. Cut earlier, it could lack
    // requests still to be logged, and the check for the absence of an error would prove nothing.
    ASSERT_TRUE(tenv_wait([&] { return con.out().find(" w> WriteLink(0)", before) != std::string::npos; }, 10000, 20));
    std::string part = con.out().substr(before);
    EXPECT_NE(part.find("Physical data changed"), std::string::npos) << part;
    EXPECT_NE(part.find(std::string("DAI: SET_RDLINK : autoswitch: ") + (autoSwitch ? "1" : "0")), std::string::npos)
        << part;
    EXPECT_NE(part.find("DAI: SET_BRDS_MACADDR : 02:00:00:1a:2b:3c"), std::string::npos) << part;
    EXPECT_EQ(part.find("DAI returned error"), std::string::npos) << part;
    EXPECT_EQ(boxText(), "no box");
    std::string conf;
    EXPECT_TRUE(tenv_wait(
        [&] {
            // The file is read afresh on each try, because the log line does not prove that the
            // contents are on disk. The last text read is kept for the failure message.
            conf = sig_file(host->root + "/etc/atm/vrconf");
            return conf.find(std::string("RLAutoSwitch\t= ") + (autoSwitch ? "1" : "0")) != std::string::npos;
        },
        10000, 20))
        << conf;

    /* a second, unedited OK sends neither */
    ASSERT_NO_FATAL_FAILURE(openPage("Physical", 572, 124));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("No changes detected on Physical page!"), std::string::npos) << part;
    EXPECT_EQ(part.find("SET_RDLINK"), std::string::npos);
    EXPECT_EQ(part.find("SET_BRDS_MACADDR"), std::string::npos);
}

TEST_F(VorantisApply, PrefixChangeRestartsTheRunningLecAndAnOffLecStaysQuiet)
{
    startConsole();
    /* LEC 1 on */
    ASSERT_NO_FATAL_FAILURE(openPage("LEC...", 574, 151));
    xClickCtl(con, pageCtl(setupNb(con.probe()), 574, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 574, 158).sensitive; }));
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("LEC_INIT"), std::string::npos) << part;
    // The LEC must really run before the prefix is changed, since the next step expects a running
    // LEC to be disabled and started again.
    ASSERT_TRUE(tenv_wait([] { return lecState(0) != 0 && lecState(0) != 0xFFFFFFFFu; }, 10000, 20));

    /* a new prefix: the port record, LEC 1 disabled at once and then started again */
    ASSERT_NO_FATAL_FAILURE(openPage("Signalling", 573, 134));
    ASSERT_NO_FATAL_FAILURE(retypeLastPrefixPair("6b"));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    size_t cfg = part.find("SIG:PORTCFG:DAI(0)"), off = part.find("Lec0 disabling due to Sig update");
    // LEC_INIT is searched for from the "data changed" line onwards, which proves it comes later.
    // If that line is absent, the search starts at npos and finds nothing either.
    size_t changed = part.find("Lec0 data changed"), init = part.find("LEC_INIT", changed);
    ASSERT_NE(cfg, std::string::npos) << part;
    ASSERT_NE(off, std::string::npos) << part;
    EXPECT_LT(cfg, off);
    ASSERT_NE(changed, std::string::npos) << part;
    EXPECT_LT(off, changed);
    EXPECT_NE(init, std::string::npos) << part;
    // The log counts LECs from 0 and the window from 1, so "Lec1 " is the second LEC.
    EXPECT_EQ(part.find("Lec1 "), std::string::npos) << "LEC 2 was off: not touched";
    EXPECT_EQ(boxText(), "no box");
    EXPECT_TRUE(tenv_wait([] { return lecState(0) != 0 && lecState(0) != 0xFFFFFFFFu; }, 10000, 20))
        << "LEC 1 runs again";

    /* LEC 2 stays off with a new ELAN name: its DISABLE goes out, its refusal is only logged */
    ASSERT_NO_FATAL_FAILURE(openPage("LEC...", 574, 151));
    ASSERT_TRUE(xSelectCtlTab(con, 574, 150, 1));
    ASSERT_TRUE(con.until([](const Probe &q) { return !pageCtl(setupNb(q), 574, 151).checked; }));
    // The name can be edited only while Enable is ticked. It is ticked, the name typed and the
    // tick removed, so that at OK the name differs while the LEC is off as before.
    xClickCtl(con, pageCtl(setupNb(con.probe()), 574, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 574, 158).sensitive; }));
    replaceText(con, pageCtl(setupNb(con.probe()), 574, 158), "quiet-elan");
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 574, 158).text == "quiet-elan"; }));
    xClickCtl(con, pageCtl(setupNb(con.probe()), 574, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !pageCtl(setupNb(q), 574, 151).checked; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    size_t lec1 = part.find("Lec1 data changed");
    ASSERT_NE(lec1, std::string::npos) << part;
    // Both searches start at the Lec1 line, so a request logged earlier for the other LEC cannot
    // satisfy them.
    EXPECT_NE(part.find("LEC_DISABLE", lec1), std::string::npos) << part;
    EXPECT_NE(part.find("LEC:Disable - DAI returned error(", lec1), std::string::npos) << "the module refuses";
    EXPECT_EQ(part.find("Lec0 data changed"), std::string::npos);
    EXPECT_EQ(boxText(), "no box") << "the LEC is as asked: off";
    EXPECT_NE(lecState(0), 0u) << "LEC 1 untouched";
}

TEST_F(VorantisApply, SignallingDisabledWithAnotherChangeIsAnnouncedThenThePortGoesDown)
{
    startConsole();
    ASSERT_NO_FATAL_FAILURE(openPage("Signalling", 573, 134));
    ASSERT_NO_FATAL_FAILURE(retypeLastPrefixPair("7c"));
    xClickCtl(con, pageCtl(setupNb(con.probe()), 573, 134));
    // The prefix field turning insensitive is the sign that the Enabled click was taken. The
    // prefix typed before it still counts as a change.
    ASSERT_TRUE(con.until([](const Probe &q) { return !pageCtl(setupNb(q), 573, 146).sensitive; }));
    size_t before = con.out().size();
    xClickCtl(con, setupNb(con.probe())->buttons.at("ok"));
    ASSERT_NO_FATAL_FAILURE(answerBox(con, "Information", "Signalling successfully changed!\n", true));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() == nullptr && setupNb(q) == nullptr; })) << boxText();
    EXPECT_TRUE(sig_wait([] { return host->link_status(0).pl()[1] == 2; }, 20000)) << "port 0 not disabled";
    // The log is cut after the port is seen disabled, so the line for the disable request is
    // already in it.
    std::string part = con.out().substr(before);
    size_t cfg = part.find("SIG:PORTCFG:DAI(0)"), down = part.find("DaiSigPortDisableEnable 2");
    ASSERT_NE(cfg, std::string::npos) << part;
    ASSERT_NE(down, std::string::npos) << part;
    EXPECT_LT(cfg, down) << "the port record first";
    // Both flags are 1 because the enable state and the prefix changed together. With the enable
    // state alone the second flag is 0 and no port record is sent.
    EXPECT_NE(part.find("EnableIsDiff:1  OtherIsDiff:1"), std::string::npos) << part;

    /* back on */
    ASSERT_NO_FATAL_FAILURE(openPage("Signalling", 573, 134));
    // The port is brought up again because the host is shared with the rest of the suite.
    xClickCtl(con, pageCtl(setupNb(con.probe()), 573, 134));
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 573, 146).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_TRUE(sig_wait([] { return host->link_up(0); })) << "port 0 back up";
}

} // namespace
