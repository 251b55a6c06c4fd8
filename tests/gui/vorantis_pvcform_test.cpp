// The LEC PVC form on an ABR-capable adapter (chip type 2): ABR asks for a
// LANE version 2 client, then opens its parameters, and the ADTF field
// completes and bounds its decimals; and the PVC buttons without the device,
// where every edit asks the static question and OK still writes the files.
// Read through the probe, driven through xdotool.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gui_pvc.h"
#include "gui_suite.h"

namespace
{

// Each test drives one console in the same rhythm: act with the mouse or keys, wait until the
// probe shows the result, then read or act again, because the console handles X input in its own
// time. The tests differ in how that console starts: against the suite's running host, on a
// separate root with no device, and under an unprivileged user. The last one compares console
// output and host log from before and after its clicks to show that nothing was sent.
struct VorantisPvcForm : GuiSuite<VorantisPvcForm> {
    static void SetUpTestSuite()
    {
        // Set before startSuite, so the chip type is in place when the system comes up.
        sys.kernelArgs = {"-c", "2"};
        startSuite("vorantis-pvcform");
    }
    void TearDown() override
    {
        // A skip can come before con.start, when there is no console to close.
        if (!IsSkipped() && !HasFailure())
            closeConsole();
    }
};

// Begins with a newline because each test puts the line naming the failed action in front of it.
const char *const kStatic = "\nDo you still want to modify Static Configuration?";

TEST_F(VorantisPvcForm, AbrNeedsAV2ClientThenOpensItsParameters)
{
    startConsole();
    // A fatal assertion inside a helper returns only from that helper; the wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(openLecAdd(con));
    EXPECT_FALSE(dlgCtl(con.probe(), 569, 311).sensitive) << "UBR: the ABR set off";
    // The first entry is ABR. Here it is refused and the field falls back to UBR; the same pick
    // further down stays.
    pickFirstEntry(con, dlgCtl(con.probe(), 569, 277));
    ASSERT_NO_FATAL_FAILURE(answerBox(con, "Notice", "Client must be LANE V2 Capable for ABR support", true));
    EXPECT_EQ(dlgCtl(con.probe(), 569, 277).text, "UBR");
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 569, 284));

    /* a V2 client: ABR takes, its parameters open */
    xClickCtl(con, lecCtl(con.probe(), 154));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 154).checked; }));
    ASSERT_NO_FATAL_FAILURE(openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings"));
    pickFirstEntry(con, dlgCtl(con.probe(), 569, 277));
    // 311 turning sensitive is the sign that ABR was taken, so the other fields are read only
    // after it.
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 311).sensitive; })) << boxText();
    EXPECT_EQ(dlgCtl(con.probe(), 569, 277).text, "ABR");
    EXPECT_TRUE(dlgCtl(con.probe(), 569, 292).sensitive);

    /* ADTF: 1.5 becomes 1.50; 12.00 is over 10.23 and gives the previous value back */
    replaceText(con, dlgCtl(con.probe(), 569, 311), "1.5");
    // Clicking 298 moves the focus out of 311, and leaving the field is what completes the text.
    xClickCtl(con, dlgCtl(con.probe(), 569, 298));
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 311).text == "1.50"; }))
        << dlgCtl(con.probe(), 569, 311).text;
    replaceText(con, dlgCtl(con.probe(), 569, 311), "12.00");
    const ProbeCtl tbe = dlgCtl(con.probe(), 569, 298);
    xClickUntilBox(con, tbe.x + tbe.w / 2, tbe.y + tbe.h / 2);
    ASSERT_NO_FATAL_FAILURE(answerBox(con, "Notice", "Maximum value allowed is 10.23.", true));
    // The value given back is the completed 1.50, not the 1.5 that was typed.
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 311).text == "1.50"; }))
        << dlgCtl(con.probe(), 569, 311).text;
    xShot(con.probe().win(569)->xid, "pvc-lec-form-abr");

    ASSERT_NO_FATAL_FAILURE(closeForm(con, 569, 284));
    ASSERT_NO_FATAL_FAILURE(closeSetup(con, "cancel"));
}

TEST_F(VorantisPvcForm, WithoutTheDeviceEveryEditAsksAndOkStillWritesTheFiles)
{
    std::string root = base + "/nodevice";
    ASSERT_NO_FATAL_FAILURE(openSetupWithoutDevice(con, root, {"-DEBUG"}, "1577"));
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(q, 151).visible; }));
    xClickCtl(con, ipCtl(con.probe(), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(q, 171).sensitive; }));

    /* Add: OK keeps it, Cancel does not */
    for (bool keep : {true, false}) {
        // The kept address goes first, so the exact one-row comparison after the loop also proves
        // that the cancelled second add left no row.
        ASSERT_NO_FATAL_FAILURE(openForm(con, ipCtl(con.probe(), 171), 568, "PVC Settings"));
        replaceText(con, dlgCtl(con.probe(), 568, 197), keep ? "10.2.0.9" : "10.2.0.8");
        // The form is submitted only once the whole address reads back; closing it earlier could
        // submit half-typed text.
        ASSERT_TRUE(
            con.until([keep](const Probe &q) { return dlgCtl(q, 568, 197).text == (keep ? "10.2.0.9" : "10.2.0.8"); }));
        ASSERT_NO_FATAL_FAILURE(closeForm(con, 568, 283));
        ASSERT_NO_FATAL_FAILURE(
            answerBox(con, "PVC Error", std::string("Unable to Dynamically Add PVC") + kStatic, keep));
    }
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 1) == std::vector<std::string>{"10.2.0.9"}; }));

    /* Modify asks too */
    ASSERT_NO_FATAL_FAILURE(clickRow(con, 577, 1));
    ASSERT_NO_FATAL_FAILURE(openForm(con, ipCtl(con.probe(), 172), 568, "PVC Settings"));
    replaceText(con, dlgCtl(con.probe(), 568, 275), "77");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 275).text == "77"; }));
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 568, 283));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "PVC Error", std::string("Unable to Dynamically Modify PVC") + kStatic, true));
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 2) == std::vector<std::string>{"0 / 77"}; }));

    /* a LEC PVC likewise; then Delete asks, Cancel keeps it */
    ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), tabIndex(*setupNb(con.probe()), "LEC...")));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 151).visible; }));
    xClickCtl(con, lecCtl(con.probe(), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 171).sensitive; }));
    ASSERT_NO_FATAL_FAILURE(openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings"));
    // Submitted untouched, so this PVC keeps VCI 0, the 0 expected in the files beside the IP
    // PVC's 77.
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 569, 283));
    ASSERT_NO_FATAL_FAILURE(answerBox(con, "PVC Error", std::string("Unable to Dynamically Add PVC") + kStatic, true));
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 574, 2).size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(clickRow(con, 574, 1));
    xClickCtl(con, lecCtl(con.probe(), 173));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "PVC Error", std::string("Unable to Dynamically Delete PVC") + kStatic, false));
    EXPECT_EQ(column(con.probe(), 574, 2).size(), 1u);

    /* OK writes both PVC files */
    ASSERT_NO_FATAL_FAILURE(closeSetup(con, "ok"));
    std::string files;
    // The files may appear after the notebook has closed, so they are polled; the last text read
    // stays in files for the checks below.
    EXPECT_TRUE(tenv_wait(
        [&] {
            files = pvcFiles(root);
            return fileVcis(files) == std::set<int>{0, 77};
        },
        10000, 20))
        << files;
    // A set of VCIs does not tell which PVC they belong to, so the addresses are looked up in the
    // text.
    EXPECT_NE(files.find("10.2.0.9"), std::string::npos) << files;
    EXPECT_EQ(files.find("10.2.0.8"), std::string::npos) << files;
}

/* Last: it hands the system root to the unprivileged user. */
TEST_F(VorantisPvcForm, NotRootViewsButNeitherSetsUpNorTraces)
{
    const passwd *pw = getpwnam("nobody");
    if (!pw || getuid() != 0)
        GTEST_SKIP() << "needs root and the user nobody";
    /* the console's user owns the root, as a host started by that user would */
    std::error_code ec;
    // The iterator yields what lies below the root but not the root itself, hence the separate
    // lchown after the loop. lchown changes a symbolic link, not its target.
    for (auto &e : std::filesystem::recursive_directory_iterator(host->root, ec))
        lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
    lchown(host->root.c_str(), pw->pw_uid, pw->pw_gid);
    lchown(disp->authFile().c_str(), pw->pw_uid, pw->pw_gid); /* and may use the display */
    // Others may pass through base to reach the root but cannot list it.
    chmod(base.c_str(), 0711);
    ASSERT_TRUE(con.start(host->root, {"-DEBUG"}, pw->pw_uid));
    ASSERT_TRUE(con.waitMain()) << con.out() << boxText();
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));

    /* viewing works: both adapters with their MACs */
    ASSERT_TRUE(con.until([&](const Probe &q) {
        const ProbeWin *m = q.win(567);
        const ProbeWin::Cell *c = m ? m->cell(567, 101, 4, 1) : nullptr;
        return c && c->text.size() == 17;
    })) << con.out();

    // Marks the end of the start-up output, so the search below covers only what the refused
    // actions print.
    size_t from = con.out().size();
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "Privilege Error", "Insufficient Privileges.\nUnable to Setup ATM Adapter!", true));
    EXPECT_EQ(con.probe().notebookStarting("Setup "), nullptr);

    /* a trace change: the box, and no request */
    std::string daemonLog = host->log();
    xClickCtl(con, *con.probe().win(567)->ctl(108));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebook("Global Settings"); }));
    ASSERT_TRUE(xSelectTab(con, "Global Settings", 2));
    xClickCtl(con, *con.probe().notebook("Global Settings")->ctl(271));
    // Without a registered change, OK would have nothing to refuse.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(271)->checked; }));
    xClickCtl(con, con.probe().notebook("Global Settings")->buttons.at("ok"));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "Privilege Error", "Insufficient Privileges.\nUnable to Modify Signalling Parameters!", true));
    // The notebook closes despite the refusal; waiting for that lets OK finish before the output
    // is cut.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));
    std::string part = con.out().substr(from);
    EXPECT_EQ(part.find("DaiSigmonitorTrace"), std::string::npos) << part;
    EXPECT_EQ(part.find("-> "), std::string::npos) << "no request sent: " << part;
    // The same claim from the receiving side: the host logged nothing new.
    EXPECT_EQ(host->log(), daemonLog);
}

} // namespace
