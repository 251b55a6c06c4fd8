// The console on a display of its own against a running system: a switch,
// a kernel host with two adapters (signalling on, ILMI off), uninetd and
// sigsetup -s in a temporary root. The tests read the screen only through
// the console's probe, act only through xdotool, and save shots of each
// window in build/gui-shots/ for review.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>

#include <filesystem>
#include <tuple>

#include "dai_objects.h"
#include "gui_env.h"
#include "gui_setup.h"
#include "gui_suite.h"
#include "gui_system.h"
#include "gui_pair.h"
#include "sig_env.h"

namespace
{

// Starts a console in each test, finds windows and controls in a probe by number or caption,
// clicks or types at the positions found there, and compares later probes, the log, the module's
// replies and vrconf with the expected result. A probe is a snapshot: pointers taken from it
// belong to it, so after a new probe the window and its controls are looked up again. Waits stand
// between an action and its check because the console runs as a separate process. The host and
// switch are shared by the suite, so tests that change them mostly undo it; the redundant pair and
// the missing device have roots of their own.
struct VorantisGui : GuiSuite<VorantisGui> {
    static void SetUpTestSuite() { startSuite("vorantis"); }
    void shot(const Probe &p, int tmpl, const std::string &name)
    {
        // Hidden windows are passed over. Should several visible windows share the template, they
        // are all shot under the same name.
        for (auto &w : p.wins)
            if (w.tmpl == tmpl && w.visible)
                xShot(w.xid, name);
    }
    void shotNb(const Probe &p, const char *caption, const std::string &name)
    {
        // A notebook that is not open gives no shot and no failure, so the test's own checks have
        // to establish that it is there.
        if (const ProbeWin *w = p.notebook(caption))
            xShot(w->xid, name);
    }
};

const char *kVersion = "Brontavesk Vorantis; SunOS 5.5.1 i386; Vers:2.52, Mon 03/01/99 11:58 (CST).";

TEST_F(VorantisGui, OptionsAnyCaseAnywhereVersionFirst)
{
    struct {
        // The option is found by the letters "vers" in either case and at any place in an
        // argument, as "x-VeRsy" shows. The last case proves that it also wins over -DEBUG: the
        // exact comparison leaves no room for log output.
        std::vector<std::string> args;
    } cases[] = {{{"-VERS"}}, {{"-versions"}}, {{"x-VeRsy"}}, {{"-DEBUG", "-VERS"}}};
    for (auto &c : cases) {
        std::vector<std::string> a = {"vorantis"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(tenv_run(a, host->root, &out), 0);
        EXPECT_EQ(out, std::string(kVersion) + "\n") << "no log line may precede or follow it";
    }
    /* lower-case -debug: the log starts with the command line, then the version line */
    ASSERT_TRUE(con.start(host->root, {"-debug", "-adv"}));
    ASSERT_TRUE(con.waitMain()) << con.out();
    std::string log = con.out();
    // rfind with start position 0 can match only at the very beginning, so this tests that the log
    // starts with the two lines without searching the rest.
    EXPECT_EQ(log.rfind(std::string("vorantis -debug -adv\n") + kVersion + "\n", 0), 0u) << log.substr(0, 200);
    EXPECT_NE(log.find("NumBoards  - 2"), std::string::npos) << log;
    EXPECT_NE(log.find("Starting main timer."), std::string::npos);
    closeConsole();

    /* without -DEBUG nothing reaches standard error */
    Console quiet;
    ASSERT_TRUE(quiet.start(host->root, {}));
    ASSERT_TRUE(quiet.waitMain());
    Probe p = quiet.probe();
    xClickCtl(quiet, *mainWin(p)->ctl(110));
    // The console has to end by itself after the click on its Close button, so its exit is awaited
    // before stop() is called and the result compared with 0.
    EXPECT_TRUE(tenv_wait([&] { return !quiet.running(); }, 10000, 20));
    EXPECT_EQ(quiet.stop(), 0);
    EXPECT_EQ(quiet.out(), "");
}

TEST_F(VorantisGui, MainWindowShowsEveryAdapter)
{
    startConsole();
    Probe p = con.probe();
    const ProbeWin *m = mainWin(p);
    ASSERT_NE(m, nullptr);
    shot(p, 567, "main-two-adapters");
    EXPECT_EQ(m->caption, "Vorantis v2.52");
    EXPECT_EQ(m->ctl(103)->text, "RX10000-A01");
    // Cells are keyed by column and row, with row 0 as the heading. The selected adapter's number
    // stands in brackets, "[  1  ]", and the other is plain, "2". The addresses in column 4 differ
    // per host and are compared in the loop further down.
    struct {
        int col, row;
        std::string text;
    } cells[] = {
        {1, 0, "Adapter"},       {2, 0, "Type"},    {3, 0, "Data Link"}, {4, 0, "Mac Address"}, {5, 0, "Status"},
        {6, 0, "Switch Config"}, {1, 1, "[  1  ]"}, {1, 2, "2"},         {2, 1, "Primary"},     {3, 1, "1"},
        {5, 1, "Active"},        {6, 1, ""},        {2, 2, "Primary"},   {3, 2, "2"},           {5, 2, "Active"},
    };
    for (auto &c : cells)
        EXPECT_EQ(m->cells.at({c.col, c.row}), c.text) << c.col << "," << c.row;
    for (int a = 0; a < 2; a++) {
        // Adapter a is in table row a + 1, below the heading. The shown address is lowered first,
        // so the comparison does not depend on the case in which the console prints it.
        std::string mac = m->cells.at({4, a + 1});
        for (auto &ch : mac)
            ch = char(tolower(ch));
        EXPECT_EQ(mac, host->mac(a));
    }
    // count() is used because at() would throw for a cell that does not exist, and here its
    // absence is the expected result.
    EXPECT_EQ(m->cells.count({1, 3}), 0u) << "rows beyond the board count are gone";
    /* the status line shows the selected adapter's detail; no backup, so no switch button */
    bool statusOk = false;
    // The status line has no control number of its own and appears with id -1, so the kind is
    // tested too and the text decides.
    for (auto &c : m->ctls)
        if (c.id == -1 && c.kind == "roedit")
            statusOk = c.text == "Adapter 1: Active, no backup.";
    EXPECT_TRUE(statusOk);
    EXPECT_FALSE(m->ctl(107)->visible);
    EXPECT_TRUE(m->ctl(106)->sensitive);
    EXPECT_FALSE(m->ctl(111)->sensitive);
    EXPECT_EQ(m->ctl(105)->state, 0);

    /* a click on row 2 selects adapter 2 */
    auto cellAt = [&](int col, int row) {
        /* rows are text height + 4 below the heading */
        const ProbeCtl *t = m->ctl(101);
        (void)col;
        // With a heading of 26 and rows of 23 pixels, the click lands 10 pixels inside the row:
        // row 1 is at y + 36 and row 2 at y + 59. The column does not matter, as a click at x + 30
        // selects the whole row.
        return std::pair<int, int>{t->x + 30, t->y + 26 + 23 * (row - 1) + 10};
    };
    auto [x, y] = cellAt(2, 2);
    xClick(con, x, y);
    // Both number cells are checked, so the brackets must have moved to row 2 and gone from row 1.
    EXPECT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = q.win(567);
        return w && w->cells.at({1, 2}) == "[  2  ]" && w->cells.at({1, 1}) == "1";
    })) << "row 2 not selected";
    // The log counts adapters from 0, so adapter 2 appears as 1.
    EXPECT_NE(con.out().find("currentAdapter <-- 1"), std::string::npos);
    shot(con.probe(), 567, "main-row2-selected");
    closeConsole();
}

TEST_F(VorantisGui, GlobalSettingsNotebook)
{
    startConsole();
    Probe p = con.probe();
    xClickCtl(con, *mainWin(p)->ctl(108));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; })) << con.out();
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(265)->visible; }));
    // Click positions come from the probe, so the window must have come to rest before the probe
    // that is used for clicking is taken.
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebook("Global Settings"); }));
    p = con.probe();
    // nb points into p. Whenever p is assigned a new probe, nb has to be fetched again before it
    // is used.
    const ProbeWin *nb = p.notebook("Global Settings");
    ASSERT_EQ(nb->tabs.size(), 3u);
    EXPECT_EQ(nb->tabs[0].title, "Application");
    EXPECT_EQ(nb->tabs[1].title, "Connections");
    EXPECT_EQ(nb->tabs[2].title, "Debugging");
    EXPECT_TRUE(nb->tabs[0].selected);
    shotNb(p, "Global Settings", "global-application");
    // Opening the notebook stops the timer that polls the adapters. The check near the end of the
    // test sees it started again once the notebook is closed.
    EXPECT_NE(con.out().find("Stopping main timer."), std::string::npos);

    const ProbeCtl *rate = nb->ctl(265);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->entries, (std::vector<std::string>{"250", "500", "1000", "1500", "2000", "4000"}));
    EXPECT_EQ(rate->text, "1000");
    EXPECT_FALSE(nb->ctl(266)->checked);

    ASSERT_TRUE(xSelectTab(con, "Global Settings", 1));
    p = con.probe();
    nb = p.notebook("Global Settings");
    shotNb(p, "Global Settings", "global-connections");
    struct {
        int id;
        const char *v;
    } conn[] = {{268, "1024"}, {269, "64"}, {270, "256"}}; /* as vrinit -d writes them */
    // These fields are shown for information only: their kind is "roedit", and the typing below
    // proves that keys do not change them.
    for (auto &c : conn) {
        const ProbeCtl *f = nb->ctl(c.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->text, c.v);
        EXPECT_EQ(f->kind, "roedit");
        EXPECT_TRUE(f->visible);
    }
    /* typing into a read-only field changes nothing */
    xClickCtl(con, *nb->ctl(268));
    xType(con, "77");
    EXPECT_EQ(con.probe().notebook("Global Settings")->ctl(268)->text, "1024");

    ASSERT_TRUE(xSelectTab(con, "Global Settings", 2));
    p = con.probe();
    nb = p.notebook("Global Settings");
    shotNb(p, "Global Settings", "global-debugging");
    EXPECT_EQ(nb->ctl(274)->text, "1999030111");
    /* API on; Signalling clicked twice still counts as a change */
    xClickCtl(con, *nb->ctl(271));
    xClickCtl(con, *nb->ctl(272));
    xClickCtl(con, *nb->ctl(272));
    EXPECT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = q.notebook("Global Settings");
        return w && w->ctl(271)->checked && !w->ctl(272)->checked;
    }));
    xClickCtl(con, nb->buttons.at("ok"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));
    // The ILMI box was never touched, yet its "Off" reaches the daemon as well: a change on this
    // page sends all three debug settings, which is why three trace requests are counted below.
    EXPECT_TRUE(sig_wait([&] { return host->log().find("Turn API Debugs On") != std::string::npos; }, 10000))
        << host->log();
    EXPECT_TRUE(sig_wait([&] { return host->log().find("Turn ILMI Debugs Off") != std::string::npos; }, 10000));
    EXPECT_NE(host->log().find("Turn Signalling Debugs Off"), std::string::npos);
    std::string log = con.out();
    EXPECT_EQ(test_count(log, "DaiSigmonitorTrace"), 3u);
    // The timer also logs a start when the console comes up, so the search begins at the stop line
    // and finds only a later start.
    EXPECT_NE(log.find("Starting main timer.", log.find("Stopping main timer.")), std::string::npos);
    shot(con.probe(), 567, "main-after-global");

    /* the table row still answers; a second visit shows the settings kept */
    p = con.probe();
    xClickCtl(con, *mainWin(p)->ctl(108));
    // The tab is selected again after reopening, since the notebook starts on its first page, and
    // the ticked API box shows that the setting was kept.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; }));
    ASSERT_TRUE(xSelectTab(con, "Global Settings", 2));
    p = con.probe();
    nb = p.notebook("Global Settings");
    EXPECT_TRUE(nb->ctl(271)->checked);
    xClickCtl(con, nb->buttons.at("cancel"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));
    closeConsole();
}

TEST_F(VorantisGui, GlobalSettingsCancelKeepsThemAndAdvancedModeBringsTheServerPages)
{
    startConsole();
    // A failing ASSERT inside a lambda leaves only the lambda, not the test. The calls are
    // therefore wrapped in ASSERT_NO_FATAL_FAILURE, which ends the test too.
    auto openGlobal = [&] {
        xClickCtl(con, *mainWin(con.probe())->ctl(108));
        ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; }));
        ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(265)->visible; }));
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebook("Global Settings"); }));
    };
    auto closeGlobal = [&](const char *button) {
        xClickCtl(con, con.probe().notebook("Global Settings")->buttons.at(button));
        ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));
    };
    // This lambda returns a value, so it uses EXPECT: the ASSERT macros contain a plain return and
    // need a void function. Setup is left by Cancel, so reading the tab titles applies no
    // settings.
    auto setupTabs = [&] {
        xClickCtl(con, *mainWin(con.probe())->ctl(105));
        EXPECT_TRUE(con.until([](const Probe &q) { return setupNb(q) && setupNb(q)->ctl(114)->visible; }));
        EXPECT_TRUE(con.settled(setupNb));
        std::vector<std::string> t;
        Probe p = con.probe();
        // The titles are copied out because the probe they belong to ends with the lambda.
        for (auto &tab : setupNb(p)->tabs)
            t.push_back(tab.title);
        xClickCtl(con, setupNb(con.probe())->buttons.at("cancel"));
        EXPECT_TRUE(con.until([](const Probe &q) { return setupNb(q) == nullptr; }));
        return t;
    };
    /* a new period and advanced mode, cancelled: both as they were */
    ASSERT_NO_FATAL_FAILURE(openGlobal());
    xClickCtl(con, *con.probe().notebook("Global Settings")->ctl(265));
    // "1000" is the third entry of the list 250, 500, 1000, 1500, 2000, 4000, so two steps down
    // lead to "2000".
    xKeys(con, {"Down", "Down", "Return"});
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(265)->text == "2000"; }));
    xClickCtl(con, *con.probe().notebook("Global Settings")->ctl(266));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(266)->checked; }));
    ASSERT_NO_FATAL_FAILURE(closeGlobal("cancel"));
    // The notebook is opened anew because only a fresh one shows which values the console holds
    // after Cancel.
    ASSERT_NO_FATAL_FAILURE(openGlobal());
    EXPECT_EQ(con.probe().notebook("Global Settings")->ctl(265)->text, "1000");
    EXPECT_FALSE(con.probe().notebook("Global Settings")->ctl(266)->checked);
    ASSERT_NO_FATAL_FAILURE(closeGlobal("cancel"));
    EXPECT_EQ(setupTabs(), (std::vector<std::string>{"Physical", "Signalling", "LEC...", "1577"}));

    /* advanced mode on: the next Setup has the LES and LECS pages */
    ASSERT_NO_FATAL_FAILURE(openGlobal());
    xClickCtl(con, *con.probe().notebook("Global Settings")->ctl(266));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings")->ctl(266)->checked; }));
    ASSERT_NO_FATAL_FAILURE(closeGlobal("ok"));
    // The mode takes effect with the next Setup that is opened. The four usual tabs and the two
    // server pages make six; the order of the new ones is left open.
    std::vector<std::string> adv = setupTabs();
    EXPECT_EQ(adv.size(), 6u);
    EXPECT_NE(std::find(adv.begin(), adv.end(), "LES..."), adv.end());
    EXPECT_NE(std::find(adv.begin(), adv.end(), "LECS"), adv.end());
    closeConsole();
}

TEST_F(VorantisGui, SetupNotebookAppliesPhysicalAndSignalling)
{
    startConsole();
    Probe p = con.probe();
    xClickCtl(con, *mainWin(p)->ctl(105));
    // Only the start of the caption is compared, because more text follows the adapter number.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - ") != nullptr; }))
        << con.out() << boxText();
    ASSERT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = q.notebookStarting("Setup Adapter 1 - ");
        return w && w->ctl(114) && w->ctl(114)->visible;
    })) << "the physical page is not shown";
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - "); }));
    p = con.probe();
    const ProbeWin *nb = p.notebookStarting("Setup Adapter 1 - ");
    ASSERT_EQ(nb->tabs.size(), 4u);
    EXPECT_EQ(nb->tabs[0].title, "Physical");
    EXPECT_EQ(nb->tabs[1].title, "Signalling");
    EXPECT_EQ(nb->tabs[2].title, "LEC...");
    EXPECT_EQ(nb->tabs[3].title, "1577");
    xShot(nb->xid, "setup-physical");
    EXPECT_EQ(nb->ctl(121)->text, "Primary");
    // Adapter 1 is missing from its own list, since an adapter cannot back up itself.
    EXPECT_EQ(nb->ctl(123)->entries, (std::vector<std::string>{"None", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(nb->ctl(123)->text, "None");
    EXPECT_TRUE(nb->ctl(114)->checked);
    EXPECT_FALSE(nb->ctl(115)->checked);
    EXPECT_FALSE(nb->ctl(131)->visible);
    std::string mac = nb->ctl(127)->text;
    for (auto &ch : mac)
        ch = char(tolower(ch));
    EXPECT_EQ(mac, host->mac(0));
    /* chip type 0 cannot change its address: the factory box ticked and fixed, the new-MAC field off */
    EXPECT_TRUE(nb->ctl(130)->checked);
    EXPECT_FALSE(nb->ctl(130)->sensitive);
    EXPECT_FALSE(nb->ctl(129)->sensitive);

    /* SONET and SDH stay alternatives */
    xClickCtl(con, *nb->ctl(115));
    p = con.probe();
    nb = p.notebookStarting("Setup Adapter 1 - ");
    EXPECT_TRUE(nb->ctl(115)->checked);
    EXPECT_FALSE(nb->ctl(114)->checked);
    // Clicking back to 114 leaves the framing as it was, so the backup adapter is the only change
    // on the Physical page when OK is pressed.
    xClickCtl(con, *nb->ctl(114));

    /* backup adapter "2" by keyboard in the open list */
    xClickCtl(con, *nb->ctl(123));
    // The list stands at "None", so one step down reaches "2".
    xKeys(con, {"Down", "Return"});
    ASSERT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = q.notebookStarting("Setup Adapter 1 - ");
        return w && w->ctl(123)->text == "2";
    })) << "backup list did not take the choice";

    ASSERT_TRUE(xSelectTab(con, p.notebookStarting("Setup Adapter 1 - ")->caption.c_str(), 1));
    p = con.probe();
    nb = p.notebookStarting("Setup Adapter 1 - ");
    xShot(nb->xid, "setup-signalling");
    EXPECT_TRUE(nb->ctl(134)->checked);
    EXPECT_FALSE(nb->ctl(144)->checked) << "address registration is off in this system";
    EXPECT_TRUE(nb->ctl(146)->sensitive);
    EXPECT_FALSE(nb->ctl(147)->sensitive);
    EXPECT_EQ(nb->ctl(118)->text, "0");
    std::string prefix = nb->ctl(146)->text;
    ASSERT_GE(prefix.size(), 2u);
    // A prefix has 13 bytes: 26 hex digits and 12 colons between the pairs make 38 characters.
    EXPECT_EQ(prefix.size(), 38u) << prefix << ": the port's prefix in its colon form";
    EXPECT_EQ(prefix[2], ':') << prefix;
    xClickCtl(con, *nb->ctl(146));
    // Two BackSpaces at the end remove the last digit pair and leave the colon before it, so
    // typing "5a" replaces just the last byte.
    xKeys(con, {"End", "BackSpace", "BackSpace"});
    xType(con, "5a");
    EXPECT_TRUE(con.until([&](const Probe &q) {
        const ProbeWin *w = q.notebookStarting("Setup Adapter 1 - ");
        return w && w->ctl(146)->text == prefix.substr(0, prefix.size() - 2) + "5a";
    })) << "prefix not typed";

    xClickCtl(con, nb->buttons.at("ok"));
    /* the backup change asks for a reboot; nothing else is shown */
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; })) << con.out();
    // The button is clicked by the coordinates stored in the probe, so the box must have stopped
    // moving before that probe is taken.
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    p = con.probe();
    EXPECT_EQ(p.box()->caption, "Configuration Change");
    EXPECT_EQ(p.box()->boxText,
              "Redundant Link Configuration changed!\nBackup Board changed to Adapter 1.\nYou must reboot for this "
              "change to take effect.");
    xShot(p.box()->xid, "setup-reboot-box");
    xClick(con, p.box()->okX, p.box()->okY);
    // The main window has to be there again too, as the rest of the test goes on clicking in it.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() == nullptr && q.win(567) != nullptr; })) << boxText();

    std::string log = con.out();
    EXPECT_NE(log.find("Signalling data changed"), std::string::npos);
    EXPECT_NE(log.find("SIG:PORTCFG:DAI(0)"), std::string::npos);
    EXPECT_EQ(log.find("SET_RDLINK"), std::string::npos) << "a backup change alone sends no redundant-link request";
    EXPECT_NE(log.find("setMacAddr NOT done: "), std::string::npos) << "the simulated board's chip type is 0";
    EXPECT_EQ(boxText(), "no box");
    EXPECT_NE(log.find(" w> WriteLink(0) to vrconf"), std::string::npos);

    /* the daemon's port record holds the new prefix; the file holds it too */
    SigReq back(DAI_SIG_INFO, 7, 0, 344, 24);
    ASSERT_EQ(host->dai(&back), 0);
    // The prefix starts at byte 208 of the reply and its thirteenth and last byte is at 208 + 12 =
    // 220, the one that was retyped as 5a.
    EXPECT_EQ(back.pl()[208 + 12], 0x5a);
    std::string conf;
    EXPECT_TRUE(tenv_wait(
        [&] {
            conf = sig_file(host->root + "/etc/atm/vrconf");
            return conf.find("[Vorantis=0") != std::string::npos;
        },
        10000, 20))
        << con.out().substr(con.out().find(" w> WriteLink")) << conf;
    // The file keeps the digits without the colons of the field.
    EXPECT_NE(conf.find("NetPrefix\t= 4700000000000000000000005a"), std::string::npos) << "prefix in the profile";
    // Adapters count from 0 in the file, so the choice "2" is stored as 1. The text of the reboot
    // box counts the same way.
    EXPECT_NE(conf.find("RLBackup\t= 1"), std::string::npos);

    /* an unchanged OK sends nothing */
    size_t before = con.out().size();
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - ") != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - "); }));
    p = con.probe();
    xClickCtl(con, p.notebookStarting("Setup Adapter 1 - ")->buttons.at("ok"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
    // The link record is written even when nothing was edited. Its line shows that this OK has
    // been carried out, so the absences tested below are meaningful.
    EXPECT_TRUE(tenv_wait([&] { return con.out().find(" w> WriteLink(0)", before) != std::string::npos; }, 5000, 20));
    std::string again = con.out().substr(before);
    EXPECT_NE(again.find("No changes detected on Physical page!"), std::string::npos) << again;
    EXPECT_EQ(again.find("Signalling data changed"), std::string::npos);
    EXPECT_EQ(again.find("-> Prim:130"), std::string::npos) << "no physical request";
    EXPECT_EQ(again.find("-> Prim:34"), std::string::npos) << "no signalling request";
    /* Close reminds of the redundancy change */
    xClickCtl(con, *con.probe().win(567)->ctl(110));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    p = con.probe();
    EXPECT_EQ(p.box()->caption, "Redundancy Configuration Change");
    EXPECT_EQ(p.box()->boxText, "ATM Redundancy parameters changed!\nYou will need to reboot your system.");
    xClick(con, p.box()->okX, p.box()->okY);
    // The console leaves only after the box is answered, so its exit is awaited after the click.
    EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20));
    EXPECT_EQ(con.stop(), 0);
}

TEST_F(VorantisGui, SignallingDisabledAloneSendsOnlyThePortDisable)
{
    startConsole();
    auto openSetup = [&] {
        xClickCtl(con, *con.probe().win(567)->ctl(105));
        ASSERT_TRUE(con.until([](const Probe &q) {
            const ProbeWin *w = q.notebookStarting("Setup Adapter 1 - ");
            return w && w->ctl(114) && w->ctl(114)->visible;
        }));
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - "); }));
        ASSERT_TRUE(xSelectTab(con, con.probe().notebookStarting("Setup Adapter 1 - ")->caption.c_str(), 1));
    };
    // The box is clicked once, so wantChecked must be the opposite of its present state. The
    // prefix field 146 has to follow the box before OK is pressed.
    auto toggleEnabledAndOk = [&](bool wantChecked) {
        Probe p = con.probe();
        const ProbeWin *nb = p.notebookStarting("Setup Adapter 1 - ");
        xClickCtl(con, *nb->ctl(134));
        ASSERT_TRUE(con.until([&](const Probe &q) {
            const ProbeWin *w = q.notebookStarting("Setup Adapter 1 - ");
            return w && w->ctl(134)->checked == wantChecked && w->ctl(146)->sensitive == wantChecked;
        })) << "every control but Enabled follows it";
        xShot(nb->xid, wantChecked ? "setup-signalling-on" : "setup-signalling-off");
        xClickCtl(con, con.probe().notebookStarting("Setup Adapter 1 - ")->buttons.at("ok"));
        ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
    };
    size_t before = con.out().size();
    openSetup();
    toggleEnabledAndOk(false);
    EXPECT_TRUE(sig_wait([] { return host->link_status(0).pl()[1] == 2; }, 20000)) << "port 0 not disabled";
    std::string part = con.out().substr(before);
    // Only the first flag is set, since nothing but the enable state changed. That is the case in
    // which the port record is left out and the disable request goes alone.
    EXPECT_NE(part.find("EnableIsDiff:1  OtherIsDiff:0"), std::string::npos) << part;
    EXPECT_NE(part.find("DaiSigPortDisableEnable 2"), std::string::npos);
    EXPECT_EQ(part.find("SIG:PORTCFG"), std::string::npos) << "no port configuration";
    EXPECT_EQ(boxText(), "no box");

    // The mark is moved forward so that the second part holds only the enabling run, without the
    // "2" request of the first.
    before = con.out().size();
    openSetup();
    toggleEnabledAndOk(true);
    part = con.out().substr(before);
    EXPECT_NE(part.find("DaiSigPortDisableEnable 1"), std::string::npos) << part;
    // The link takes a while to come up after the request. Waiting for it also hands the shared
    // host to the next test with port 0 working.
    EXPECT_TRUE(sig_wait([] { return host->link_up(0); })) << "port 0 back up";
    closeConsole();
}

TEST_F(VorantisGui, WithoutTheDeviceNoRowsAndSetupWarns)
{
    // This root has a profile but no kernel host behind it, so the console finds settings for the
    // adapters and no device to open.
    std::string root = base + "/nodevice";
    std::filesystem::create_directories(root + "/etc/atm");
    std::filesystem::create_directories(root + "/var/run");
    ASSERT_EQ(tenv_run({"vrinit", "-d", "-a", "2"}, root), 0);
    ASSERT_TRUE(con.start(root, {"-DEBUG"}));
    ASSERT_TRUE(con.waitMain()) << con.out() << boxText();
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    Probe p = con.probe();
    const ProbeWin *m = p.win(567);
    xShot(m->xid, "main-no-device");
    // The table is empty although the profile exists, which shows that the rows come from the
    // device and not from the file.
    EXPECT_EQ(m->cells.count({2, 1}), 0u) << "no adapter rows";
    EXPECT_EQ(m->ctl(103)->text, "");
    EXPECT_NE(con.out().find("OpenSuccess: 0"), std::string::npos);
    xClickCtl(con, *m->ctl(105));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    p = con.probe();
    EXPECT_EQ(p.box()->caption, "Driver Error");
    EXPECT_EQ(p.box()->boxText, "Atm Driver Not Loaded. \nNo dynamic configuration available!");
    xClick(con, p.box()->okX, p.box()->okY);
    // The warning does not end the action: once it is answered, Setup opens all the same and has
    // to be closed.
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup Adapter 1") != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebookStarting("Setup Adapter 1"); }));
    p = con.probe();
    xClickCtl(con, p.notebookStarting("Setup Adapter 1")->buttons.at("cancel"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
    // Cancel does write something here. Its line is awaited first, so that the check for a missing
    // WriteLink is made after the writing has been logged.
    EXPECT_TRUE(
        tenv_wait([&] { return con.out().find(" w> WriteMappedClients(0) to vrconf") != std::string::npos; }, 5000, 20))
        << "Cancel writes the PVC and client files only";
    EXPECT_EQ(con.out().find(" w> WriteLink"), std::string::npos);
    closeConsole();
}

TEST_F(VorantisGui, RedundantPairRowsAndSwitch)
{
    /* a host of its own whose adapters 0 and 1 are a pair, as the profile and the module know it */
    SigHost pairHost;
    ASSERT_NO_FATAL_FAILURE(startPairHost(pairHost, *sw, base + "/pair"));

    ASSERT_TRUE(con.start(pairHost.root, {"-DEBUG"}));
    ASSERT_TRUE(con.waitMain()) << con.out() << boxText();
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    Probe p = con.probe();
    const ProbeWin *m = p.win(567);
    xShot(m->xid, "main-pair");
    // The primary's address is kept as a string, to be looked for in the other row after the
    // switchover.
    std::string mac0 = m->cells.at({4, 1});
    EXPECT_EQ(m->cells.at({2, 1}), "Primary");
    EXPECT_EQ(m->cells.at({3, 1}), "1");
    EXPECT_EQ(m->cells.at({5, 1}), "Active");
    EXPECT_EQ(m->cells.at({6, 1}), "Manual");
    EXPECT_EQ(m->cells.at({2, 2}), "Backup");
    EXPECT_EQ(m->cells.at({3, 2}), " ");
    EXPECT_EQ(m->cells.at({5, 2}), "Available");
    EXPECT_EQ(m->cellBg.at({2, 1}), 0x00ff00u) << "green";
    EXPECT_EQ(m->cellBg.at({2, 2}), 0xffff00u) << "yellow";
    // The control is copied, so it does not depend on p, which is assigned again before the button
    // is used.
    ProbeCtl sw107 = *m->ctl(107);
    EXPECT_TRUE(sw107.visible);
    EXPECT_EQ(sw107.text, "De-Activate");

    /* the backup's Setup: the Physical page alone, its role controls off, its own number not offered */
    auto rowAt = [&](int row) {
        Probe q = con.probe();
        const ProbeCtl *t = q.win(567)->ctl(101);
        return std::pair<int, int>{t->x + 30, t->y + 26 + 23 * (row - 1) + 10};
    };
    auto [bx, by] = rowAt(2);
    xClick(con, bx, by);
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(567)->cells.at({1, 2}) == "[  2  ]"; }));
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    // The caption names adapter 2, so this also proves that Setup follows the row selected in the
    // table.
    auto backupNb = [](const Probe &q) { return q.notebookStarting("Setup Adapter 2 - "); };
    ASSERT_TRUE(con.until([&](const Probe &q) { return backupNb(q) && backupNb(q)->ctl(114)->visible; }));
    ASSERT_TRUE(con.settled(backupNb));
    p = con.probe();
    const ProbeWin *bnb = backupNb(p);
    xShot(bnb->xid, "setup-backup");
    ASSERT_EQ(bnb->tabs.size(), 1u);
    EXPECT_EQ(bnb->tabs[0].title, "Physical");
    EXPECT_EQ(bnb->ctl(121)->text, "Backup");
    for (int id : {118, 123, 124})
        EXPECT_FALSE(bnb->ctl(id)->sensitive) << id;
    // Besides its own number 2, adapter 1 is missing too: it may not serve as a backup for others.
    EXPECT_EQ(bnb->ctl(123)->entries, (std::vector<std::string>{"None", "3", "4", "5", "6", "7", "8"}));
    xClickCtl(con, bnb->buttons.at("cancel"));
    ASSERT_TRUE(con.until([&](const Probe &q) { return backupNb(q) == nullptr; }));
    // Selecting the primary again is needed before the switch, because button 107 acts on the
    // selected adapter and its label follows the selection.
    auto [px, py] = rowAt(1);
    xClick(con, px, py);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return q.win(567)->cells.at({1, 1}) == "[  1  ]" && q.win(567)->ctl(107)->text == "De-Activate";
    }));
    // The button is read again after the selection changed, so the click uses its present
    // position.
    sw107 = *con.probe().win(567)->ctl(107);

    /* the switch; the rows change with the next poll */
    xClickCtl(con, sw107);
    EXPECT_TRUE(con.until(
        [](const Probe &q) {
            const ProbeWin *w = q.win(567);
            return w && w->cells.at({5, 1}) == "Inactive" && w->cells.at({5, 2}) == "Active";
        },
        20000))
        << con.out().substr(con.out().find("In clickedActivateBTN"));
    p = con.probe();
    m = p.win(567);
    xShot(m->xid, "main-pair-switched");
    // The data link and the address move together: row 1 loses both, showing " " and "-", and row
    // 2 takes them over. Comparing with mac0 proves it is the same address and not the backup's
    // own.
    EXPECT_EQ(m->cells.at({4, 1}), "-");
    EXPECT_EQ(m->cells.at({3, 1}), " ");
    EXPECT_EQ(m->cells.at({3, 2}), "1") << "the backup carries adapter 1";
    EXPECT_EQ(m->cells.at({4, 2}), mac0) << "with the primary's address";
    // Yellow now marks the primary's row: the colour follows the state of the adapter, not its
    // role.
    EXPECT_EQ(m->cellBg.at({2, 1}), 0xffff00u);
    EXPECT_EQ(m->ctl(107)->text, "Activate");
    bool detail = false;
    for (auto &c : m->ctls)
        if (c.id == -1 && c.kind == "roedit")
            detail = c.text == "Adapter 1: Inactive, backed up by adapter 2";
    EXPECT_TRUE(detail);
    EXPECT_NE(con.out().find("GetRDLINKInfo: Data Changed."), std::string::npos);
    // The console is closed before its host is stopped, since it keeps polling that host while it
    // runs.
    closeConsole();
    pairHost.stop();
}

TEST_F(VorantisGui, VpiOverTheRangeIsRefusedAndAdapterOneStaysPrimary)
{
    startConsole();
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    auto nbOf = [](const Probe &q) { return q.notebookStarting("Setup Adapter 1 - "); };
    ASSERT_TRUE(con.until([&](const Probe &q) { return nbOf(q) && nbOf(q)->ctl(118)->visible; }));
    ASSERT_TRUE(con.settled(nbOf));
    xClickCtl(con, *nbOf(con.probe())->ctl(118));
    // The field holds the single digit 0, so one BackSpace empties it.
    xKeys(con, {"End", "BackSpace"});
    xType(con, "300");
    // The digits are tested as they arrive: 3 and 30 are within 0..255, while 300 is not, so the
    // last 0 is refused and "30" remains.
    EXPECT_TRUE(con.until([&](const Probe &q) { return nbOf(q) && nbOf(q)->ctl(118)->text == "30"; }))
        << nbOf(con.probe())->ctl(118)->text;
    EXPECT_EQ(con.probe().box(), nullptr) << "the first refusal is silent";
    // End puts the cursor behind "30", so the next 0 would make 300 once more. This second refusal
    // in a row is the one that brings the notice.
    xKeys(con, {"End"});
    xType(con, "0");
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    Probe p = con.probe();
    EXPECT_EQ(p.box()->caption, "Notice");
    EXPECT_EQ(p.box()->boxText, "VPI must be in the range 0..255");
    xClick(con, p.box()->okX, p.box()->okY);
    // The refused digit must be gone and the box closed before the test goes on; the field keeps
    // its last valid value.
    ASSERT_TRUE(con.until([&](const Probe &q) { return !q.box() && nbOf(q) && nbOf(q)->ctl(118)->text == "30"; }));

    /* adapter 1 may not become a Backup: the notice, and the list back at Primary */
    xClickCtl(con, *nbOf(con.probe())->ctl(121));
    // One step up from "Primary" chooses "Backup", which the console refuses for this adapter as
    // soon as it is picked.
    xKeysUntilBox(con, {"Up"});
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    p = con.probe();
    EXPECT_EQ(p.box()->caption, "Restriction");
    EXPECT_EQ(p.box()->boxText, "Not Allowed!\nAdapter 1 may NOT be a Backup.");
    xClick(con, p.box()->okX, p.box()->okY);
    EXPECT_TRUE(con.until([&](const Probe &q) {
        // The backup list 123 is off for an adapter in the Backup role, so finding it sensitive
        // shows that the whole page went back to Primary and not just the text.
        return !q.box() && nbOf(q) && nbOf(q)->ctl(121)->text == "Primary" && nbOf(q)->ctl(123)->sensitive;
    }));
    // Cancel drops the VPI of 30 that is still in the field, so the shared profile is not changed.
    xClickCtl(con, nbOf(con.probe())->buttons.at("cancel"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
    closeConsole();
}

// The state in word 0 of the GET_IP_STATE reply when the interface is not running.
const uint32_t kClipIdle = 0;

// Control numbers repeat between pages, for example 151 for Enable on both the LEC and the 1577
// page, so a lookup needs the page's template number as well. The result refers into the probe and
// must not outlive it.
const ProbeCtl &ipCtl(const ProbeWin *w, int id) { return pageCtl(w, 577, id); }
const ProbeCtl &lecCtl(const ProbeWin *w, int id) { return pageCtl(w, 574, id); }

TEST_F(VorantisGui, ClassicalIpPageAppliesInitAndDisable)
{
    startConsole();
    auto openTab = [&](const char *title) { openSetupPage(con, title, 577); };
    openTab("1577");
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    xShot(nb->xid, "setup-1577-off");
    EXPECT_FALSE(ipCtl(nb, 151).checked);
    // These controls must be off as long as Enable is clear; ticking it is what makes the address
    // fields usable for the typing below.
    for (int id : {152, 191, 193, 195, 197, 146, 168, 171, 170})
        EXPECT_FALSE(ipCtl(nb, id).sensitive) << id << " follows Enable";
    /* the profile's address digits in the fields' colon form */
    EXPECT_EQ(ipCtl(nb, 146).text, "39:00:00:00:00:00:00:00:00:00:00:00:00");
    EXPECT_EQ(ipCtl(nb, 168).text, "00:a0:3e:00:00:02-00");

    xClickCtl(con, ipCtl(nb, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(setupNb(q), 191).sensitive; }));
    p = con.probe();
    nb = setupNb(p);
    EXPECT_TRUE(ipCtl(nb, 195).sensitive);
    replaceText(con, ipCtl(nb, 191), "10.9.0.2");
    replaceText(con, ipCtl(nb, 193), "255.255.255.0");
    replaceText(con, ipCtl(nb, 197), "10.9.0.1");
    // The field typed last is the one to wait for, as the keys of the earlier fields arrive before
    // its own.
    ASSERT_TRUE(con.until([](const Probe &q) { return ipCtl(setupNb(q), 197).text == "10.9.0.1"; }))
        << ipCtl(setupNb(con.probe()), 197).text;

    /* this host as the ATMARP server: its own address, the server fields off; back: the typed one */
    xClickCtl(con, ipCtl(setupNb(con.probe()), 195));
    EXPECT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = setupNb(q);
        return ipCtl(w, 195).checked && !ipCtl(w, 197).sensitive && !ipCtl(w, 146).sensitive;
    }));
    // The second click takes the server role back. The typed address must reappear, which shows
    // that it was set aside and not overwritten by the host's own.
    xClickCtl(con, ipCtl(setupNb(con.probe()), 195));
    EXPECT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = setupNb(q);
        return !ipCtl(w, 195).checked && ipCtl(w, 197).sensitive && ipCtl(w, 197).text == "10.9.0.1";
    })) << ipCtl(setupNb(con.probe()), 197).text;

    /* PVC only: the whole server group off */
    xClickCtl(con, ipCtl(setupNb(con.probe()), 152));
    ASSERT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = setupNb(q);
        return ipCtl(w, 152).checked && !ipCtl(w, 195).sensitive && !ipCtl(w, 197).sensitive;
    }));
    p = con.probe();
    xShot(setupNb(p)->xid, "setup-1577-pvc-only");
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("1577: != EnableCB"), std::string::npos) << part;
    EXPECT_NE(part.find("1577: != PvcOnlyCB"), std::string::npos);
    EXPECT_NE(part.find("IP1577 data changed"), std::string::npos);
    EXPECT_NE(part.find("CLIP_INIT"), std::string::npos);
    EXPECT_EQ(boxText(), "no box");

    /* the module runs the interface with those settings */
    ModuleReq st(DAI_CLIP_INFO, GET_IP_STATE, 16);
    ASSERT_EQ(host->dai(&st.r), 0);
    EXPECT_NE(st.word(0), kClipIdle);
    EXPECT_EQ(st.word(12), 1u) << "PVC only";
    ModuleReq arp(DAI_CLIP_CFG, GET_IPARP, 40);
    ASSERT_EQ(host->dai(&arp.r), 0);
    EXPECT_EQ(arp.word(12), 0x0a090002u) << "own address";
    EXPECT_EQ(arp.word(8), 0xffffff00u) << "mask";
    // The server address arrives although PVC only had switched its field off.
    EXPECT_EQ(arp.word(4), 0x0a090001u) << "server";
    std::string conf;
    EXPECT_TRUE(tenv_wait(
        [&] {
            conf = sig_file(host->root + "/etc/atm/vrconf");
            return conf.find("IPAddress\t= 10.9.0.2") != std::string::npos;
        },
        10000, 20))
        << conf;
    EXPECT_NE(conf.find("ServerIPAddress\t= 10.9.0.1"), std::string::npos) << conf;

    /* a new Setup shows the same; clearing Enable disables the interface */
    openTab("1577");
    p = con.probe();
    nb = setupNb(p);
    EXPECT_TRUE(ipCtl(nb, 151).checked);
    EXPECT_TRUE(ipCtl(nb, 152).checked);
    /* the stored addresses in the padded display form */
    EXPECT_EQ(ipCtl(nb, 191).text, "_10.__9.__0.__2");
    EXPECT_EQ(ipCtl(nb, 193).text, "255.255.255.__0");
    EXPECT_EQ(ipCtl(nb, 197).text, "_10.__9.__0.__1");
    xClickCtl(con, ipCtl(nb, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !ipCtl(setupNb(q), 191).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("CLIP_DISABLE"), std::string::npos) << part;
    // Clearing Enable must send the disable alone; an init in the same log part would start the
    // interface again.
    EXPECT_EQ(part.find("CLIP_INIT"), std::string::npos);
    EXPECT_TRUE(tenv_wait(
        [&] {
            // A new request is built for every try, so each one reads the present state and not an
            // old reply.
            ModuleReq s2(DAI_CLIP_INFO, GET_IP_STATE, 16);
            return host->dai(&s2.r) == 0 && s2.word(0) == kClipIdle;
        },
        10000, 20));
    closeConsole();
}

TEST_F(VorantisGui, LecPageAppliesInitAndDisable)
{
    startConsole();
    // Opening goes by title and template number together: the title finds the tab and 574 picks
    // out that page's controls.
    auto openLec = [&] { openSetupPage(con, "LEC...", 574); };
    openLec();
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    xShot(nb->xid, "setup-lec-off");
    EXPECT_FALSE(lecCtl(nb, 151).checked);
    EXPECT_FALSE(lecCtl(nb, 153).visible) << "MPOA stays hidden";
    EXPECT_TRUE(lecCtl(nb, 165).checked) << "LECS registration by default";
    /* the profile's address digits in the fields' colon form */
    EXPECT_EQ(lecCtl(nb, 146).text, "47:00:79:00:00:00:00:00:00:00:00:00:00");
    EXPECT_EQ(lecCtl(nb, 168).text, "00:a0:3e:00:00:01-00");
    for (int id : {152, 158, 164, 146, 171})
        EXPECT_FALSE(lecCtl(nb, id).sensitive) << id << " follows Enable";
    EXPECT_EQ(lecCtl(nb, 162).entries, (std::vector<std::string>{"1516", "4544", "9234"}));

    xClickCtl(con, lecCtl(nb, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).sensitive; }));
    /* V2 brings "1580" at position 1 and takes it away again */
    xClickCtl(con, lecCtl(setupNb(con.probe()), 154));
    // The whole list is compared, because the new size has to come in at its place in the order
    // and not at the end. Afterwards the count of three is enough to show it is gone.
    EXPECT_TRUE(con.until([](const Probe &q) {
        return lecCtl(setupNb(q), 162).entries == std::vector<std::string>{"1516", "1580", "4544", "9234"};
    }));
    xClickCtl(con, lecCtl(setupNb(con.probe()), 154));
    EXPECT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 162).entries.size() == 3; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 158), "gui-elan");
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).text == "gui-elan"; }));
    /* PVC only: the switched-VC settings off, the default-PVC note shown */
    xClickCtl(con, lecCtl(setupNb(con.probe()), 152));
    // The name field 158 goes off while 164 stays on, so PVC only switches off a part of the page
    // and not all of it. The name typed before must still be saved.
    ASSERT_TRUE(con.until([](const Probe &q) {
        const ProbeWin *w = setupNb(q);
        return !lecCtl(w, 158).sensitive && !lecCtl(w, 165).sensitive && lecCtl(w, 174).visible &&
               lecCtl(w, 164).sensitive;
    }));
    p = con.probe();
    xShot(setupNb(p)->xid, "setup-lec-pvc-only");
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Lec0 data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("LEC_INIT"), std::string::npos);
    // The second LEC has the number 1 in the log. It shares the page with the first, so this shows
    // that changes are tracked for each LEC separately.
    EXPECT_EQ(part.find("Lec1 data changed"), std::string::npos) << "only the edited LEC";
    EXPECT_EQ(boxText(), "no box");

    ModuleReq st(DAI_LEC_INFO, GET_LEC_STATE, 16);
    ASSERT_EQ(host->dai(&st.r), 0);
    EXPECT_NE(st.word(0), 0u) << "the LEC runs";
    // The flag is read from the module, which proves that the tick went out with the init request
    // and did not just reach the file.
    EXPECT_EQ(st.word(12), 1u) << "PVC only";
    std::string conf;
    EXPECT_TRUE(tenv_wait(
        [&] {
            conf = sig_file(host->root + "/etc/atm/vrconf");
            // The name was typed before its field was switched off, and it must reach the profile
            // all the same.
            return conf.find("ElanName\t= gui-elan") != std::string::npos;
        },
        10000, 20))
        << conf;

    /* a new Setup shows the same; clearing Enable disables the LEC */
    openLec();
    p = con.probe();
    nb = setupNb(p);
    EXPECT_TRUE(lecCtl(nb, 151).checked);
    EXPECT_TRUE(lecCtl(nb, 152).checked);
    EXPECT_EQ(lecCtl(nb, 158).text, "gui-elan");
    xClickCtl(con, lecCtl(nb, 151));
    // Control 164 is the one to watch, because it was still on in PVC only mode. The name field
    // 158 is off already and would tell nothing about this click.
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 164).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("LEC_DISABLE"), std::string::npos) << part;
    EXPECT_EQ(part.find("LEC_INIT"), std::string::npos);
    EXPECT_TRUE(tenv_wait(
        [&] {
            ModuleReq s2(DAI_LEC_INFO, GET_LEC_STATE, 16);
            // The disable takes effect in the module some time after OK, so the state is polled
            // until it is 0; a refused request counts as not yet done.
            return host->dai(&s2.r) == 0 && s2.word(0) == 0;
        },
        10000, 20));
    closeConsole();
}

TEST_F(VorantisGui, LecsPageInAdvancedModeAppliesEnableAndDisable)
{
    // The LECS page exists only in advanced mode, so without -ADV there would be no such tab to
    // open.
    startConsole({"-DEBUG", "-ADV"});
    // The return type is written out because a lambda would otherwise return a copy of the control
    // and not a reference into the probe.
    auto lecsCtl = [](const ProbeWin *w, int id) -> const ProbeCtl & { return pageCtl(w, 576, id); };
    openSetupPage(con, "LECS", 576);
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    xShot(nb->xid, "setup-lecs-off");
    EXPECT_FALSE(lecsCtl(nb, 151).checked);
    for (int id : {183, 146, 168, 185, 187, 176})
        EXPECT_FALSE(lecsCtl(nb, id).sensitive) << id << " follows Enable";
    // The prefix is kept as a string, so that it can be compared after the fields have been
    // overwritten.
    std::string typedPrefix = lecsCtl(nb, 146).text;

    xClickCtl(con, lecsCtl(nb, 151));
    ASSERT_TRUE(con.until([&](const Probe &q) { return lecsCtl(setupNb(q), 183).sensitive; }));
    /* the well-known address, and back to the typed one */
    xClickCtl(con, lecsCtl(setupNb(con.probe()), 183));
    ASSERT_TRUE(con.until([&](const Probe &q) {
        return lecsCtl(setupNb(q), 146).text == "47:00:79:00:00:00:00:00:00:00:00:00:00" &&
               lecsCtl(setupNb(q), 168).text == "00:A0:3E:00:00:01-00";
    }));
    xClickCtl(con, lecsCtl(setupNb(con.probe()), 183));
    ASSERT_TRUE(con.until([&](const Probe &q) { return lecsCtl(setupNb(q), 146).text == typedPrefix; }));
    xClickCtl(con, lecsCtl(setupNb(con.probe()), 183));
    ASSERT_TRUE(con.until([&](const Probe &q) { return lecsCtl(setupNb(q), 183).checked; }));
    xShot(setupNb(con.probe())->xid, "setup-lecs-well-known");
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Lecs data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("LECS_ENABLE"), std::string::npos);
    EXPECT_EQ(boxText(), "no box");
    ModuleReq st(DAI_LECS_INFO, GET_LECS_STATE, 8);
    ASSERT_EQ(host->dai(&st.r), 0);
    EXPECT_NE(st.word(0), 0u) << "the LECS runs";
    std::string conf;
    EXPECT_TRUE(tenv_wait(
        [&] {
            // hexOnly drops the separators, so the search does not depend on how the address is
            // written in the file.
            conf = hexOnly(sig_file(host->root + "/etc/atm/vrconf"));
            return conf.find("47007900000000000000000000") != std::string::npos;
        },
        10000, 20));

    /* the box is clear again and the fields hold the stored address; clearing Enable stops the LECS */
    openSetupPage(con, "LECS", 576);
    p = con.probe();
    nb = setupNb(p);
    // Box 183 only fills in the fields and is not itself stored: the address comes back from the
    // profile while the box is clear.
    EXPECT_FALSE(lecsCtl(nb, 183).checked);
    EXPECT_TRUE(lecsCtl(nb, 151).checked);
    EXPECT_EQ(hexOnly(lecsCtl(nb, 146).text), "47007900000000000000000000");
    EXPECT_EQ(hexOnly(lecsCtl(nb, 168).text), "00A03E00000100");
    xClickCtl(con, lecsCtl(nb, 151));
    // The prefix field going off shows that the click on Enable was taken. OK pressed earlier
    // could find nothing changed.
    ASSERT_TRUE(con.until([&](const Probe &q) { return !lecsCtl(setupNb(q), 146).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("LECS_DISABLE"), std::string::npos) << part;
    // As on the other pages, stopping must not be followed by a new start within the same OK.
    EXPECT_EQ(part.find("LECS_ENABLE"), std::string::npos);
    EXPECT_TRUE(tenv_wait(
        [&] {
            ModuleReq s2(DAI_LECS_INFO, GET_LECS_STATE, 8);
            return host->dai(&s2.r) == 0 && s2.word(0) == 0;
        },
        10000, 20));
    closeConsole();
}

} // namespace
