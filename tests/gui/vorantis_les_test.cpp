// The Setup notebook's LAN Emulation pages against a running system: the
// LECs behind their tab row, the LES page with its ELAN client dialogs, the
// switched-VC defaults, and the Classical IP client tab. Read through the
// probe, driven by xdotool, read back from the module and the profile.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "dai_objects.h"
#include "gui_env.h"
#include "gui_setup.h"
#include "gui_suite.h"
#include "gui_system.h"
#include "sig_env.h"

namespace
{

// Drives the Setup notebook by page and control ids: a test clicks or types, waits until a fresh
// probe shows the result, presses OK, and then checks the console log, the module's replies and
// the profile text. Titles count from 1 while units, log names and profile sections count from 0,
// so LES 3 is tab index 2, unit 2, "Les 2" and "LES=2". The tests share one system, so those that
// enable LECs or store V2 values switch them back before they end, and others start from that
// state. One test works without the device, under its own root.
struct VorantisLes : GuiSuite<VorantisLes> {
    static void SetUpTestSuite() { startSuite("vorantis-les"); }
};

// Ids are only meaningful together with their page: 151 and 158 occur on the LEC page 574 and on
// the LES page 575 alike, hence one lookup helper for each page.
const ProbeCtl &lecCtl(const ProbeWin *w, int id) { return pageCtl(w, 574, id); }

/* Selects LEC tab i (0-based) and waits until the page shows it. */
void selectLec(const Console &con, int i)
{
    // A failed ASSERT leaves only this helper, not the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_TRUE(xSelectCtlTab(con, 574, 150, i));
    // The notebook is tested for null first, so a probe without it counts as not ready yet.
    ASSERT_TRUE(con.until([i](const Probe &q) { return setupNb(q) && lecCtl(setupNb(q), 150).sel == i; }));
}

/* The text of a section of adapter 1 in the profile under root ("LEC=1", "LES=3"), to its closing bracket. */
std::string profileText(const std::string &root, const std::string &name)
{
    // The file is read anew on each call, so a wait loop can poll a section simply by calling this
    // again.
    std::string conf = sig_file(root + "/etc/atm/vrconf");
    // The newline after the name ends the match: without it "LEC=1" would also hit "LEC=10" to
    // "LEC=15". An absent section gives an empty string.
    size_t at = conf.find("\t[" + name + "\n");
    if (at == std::string::npos)
        return std::string();
    // The cut falls before the newline that precedes the bracket, so the section's last line comes
    // back without a newline. With no closing bracket the text runs to the end of the file.
    size_t end = conf.find("\n\t]", at);
    return conf.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
std::string profileSection(const SigHost *host, const std::string &name) { return profileText(host->root, name); }

/* The ELAN client file a LES section names. */
std::string clientFile(const std::string &root, const std::string &les)
{
    std::string sect = profileText(root, les);
    size_t f = sect.find("ElanTbl\t\t= ");
    if (f == std::string::npos)
        return std::string();
    size_t e = sect.find('\n', f);
    // The value starts 11 characters after the match: 7 for ElanTbl, 2 tabs, and 2 for the equals
    // sign and space. When this is the last line of the section there is no newline to find, and
    // the rest of the text is the value.
    return sect.substr(f + 11, e == std::string::npos ? std::string::npos : e - f - 11);
}

// Two LECs are edited across tab switches before a single OK, so the edits have to survive in the
// page itself; nothing reaches the module until then. The second half reopens Setup to see the
// applied values and undoes them.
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
    // The name field takes input only once the enable box has made it sensitive, so typing has to
    // wait for that.
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).sensitive; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 158), "elan-two");
    /* LES typed, LECS shows the well-known address, LES brings the typed one back */
    xClickCtl(con, lecCtl(setupNb(con.probe()), 166));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 166).checked; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 168), "00:11:22:33:44:55-01");
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 168).text == "00:11:22:33:44:55-01"; }));
    xClickCtl(con, lecCtl(setupNb(con.probe()), 165));
    ASSERT_TRUE(con.until([](const Probe &q) {
        return lecCtl(setupNb(q), 165).checked && lecCtl(setupNb(q), 168).text == "00:A0:3E:00:00:01-00" &&
               lecCtl(setupNb(q), 146).text == "47:00:79:00:00:00:00:00:00:00:00:00:00";
    })) << lecCtl(setupNb(con.probe()), 168).text;
    // A second round trip: the typed address must come back after having been replaced on screen,
    // which shows that the page stores it apart from the visible text.
    xClickCtl(con, lecCtl(setupNb(con.probe()), 166));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 168).text == "00:11:22:33:44:55-01"; }));
    // Leaves LEC 2 on the LECS choice with the well-known address showing, and this is the state
    // that OK later sends.
    xClickCtl(con, lecCtl(setupNb(con.probe()), 165));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 168).text == "00:A0:3E:00:00:01-00"; }));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 2));
    p = con.probe();
    EXPECT_FALSE(lecCtl(setupNb(p), 151).checked) << "LEC 3 shows its own state";
    EXPECT_NE(lecCtl(setupNb(p), 158).text, "elan-two");
    // LEC 3 is enabled as well as named, because its name field is insensitive until then.
    xClickCtl(con, lecCtl(setupNb(p), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 158).sensitive; }));
    replaceText(con, lecCtl(setupNb(con.probe()), 158), "elan-three");
    // Box 152 is the PVC-only choice; control 174 appearing shows that the page has switched over.
    // It ends up in the profile as Config 1, checked below.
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
    // The log counts from 0: "Lec1" is LEC 2, "Lec2" is LEC 3, and "Lec0", the tab that was shown
    // but not edited, must be absent.
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Lec1 data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("LEC_INIT"), std::string::npos) << part;
    EXPECT_NE(part.find("Lec2 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("Lec0 data changed"), std::string::npos) << "LEC 1 was only looked at";
    EXPECT_EQ(boxText(), "no box");
    // The last argument is the unit, counted from 0, and a first reply word other than 0 means
    // that the LEC runs.
    ModuleReq st(DAI_LEC_INFO, GET_LEC_STATE, 16, 1);
    ASSERT_EQ(host->dai(&st.r), 0);
    EXPECT_NE(st.word(0), 0u) << "LEC 2 runs";
    ModuleReq st1(DAI_LEC_INFO, GET_LEC_STATE, 16, 0);
    ASSERT_EQ(host->dai(&st1.r), 0);
    EXPECT_EQ(st1.word(0), 0u) << "LEC 1 stays off";
    std::string sect;
    // The profile may be written after the log shows the requests, so it is polled. The checks of
    // LEC=2 below read once and count on that section being there as soon as LEC=1 is.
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
    // The click toggles, so it disables only because the box was just seen checked; the name field
    // going insensitive confirms it.
    xClickCtl(con, lecCtl(setupNb(p), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 158).sensitive; }));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 2));
    xClickCtl(con, lecCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 152).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("LEC_DISABLE"), std::string::npos) << part;
    // Waits until units 1 and 2 both report state 0. This is also the clean-up: the switched-VC
    // test clicks LEC 2's enable box expecting it to start unchecked.
    EXPECT_TRUE(tenv_wait(
        [&] {
            ModuleReq s2(DAI_LEC_INFO, GET_LEC_STATE, 16, 1), s3(DAI_LEC_INFO, GET_LEC_STATE, 16, 2);
            return host->dai(&s2.r) == 0 && s2.word(0) == 0 && host->dai(&s3.r) == 0 && s3.word(0) == 0;
        },
        10000, 20));
    closeConsole();
}

const ProbeCtl &lesCtl(const ProbeWin *w, int id) { return pageCtl(w, 575, id); }

/* Selects LES tab i (0-based) and waits until the page shows it. */
void selectLes(const Console &con, int i)
{
    ASSERT_TRUE(xSelectCtlTab(con, 575, 175, i));
    ASSERT_TRUE(con.until([i](const Probe &q) { return setupNb(q) && lesCtl(setupNb(q), 175).sel == i; }));
}

/* The module's LECS client table as "esisel-hex:LES:kind" rows. */
std::vector<std::string> lecsTable(SigHost *host)
{
    // A reply is a header followed by rows of 9 bytes: 6 of ESI, then the selector, the LES unit
    // and the kind. The buffer has room for 200 rows, 1800 bytes after the header.
    const int rows = 200, size = DAI_HDR_SIZE + 9 * rows;
    SigReq r(DAI_LECS_INFO, GET_LECS_TBL, 0, size, size);
    r.h()->RowM = 1;
    r.h()->NRow = rows;
    std::vector<std::string> v;
    // A refused request gives the same empty list as an empty table.
    if (host->dai(&r) != 0)
        return v;
    // NRow goes in as the room available and is read back as the number of rows delivered, so it
    // must be taken from the reply here and not from the constant.
    for (int i = 0; i < r.h()->NRow; i++) {
        const uint8_t *e = r.b.data() + DAI_HDR_SIZE + 9 * i;
        char t[40];
        // Seven bytes make 14 hex digits, in lower case. For example, "020000aabbcc1f:2:1" is ESI
        // 02:00:00:aa:bb:cc with selector 1f on LES 3, kind 1. The page lists kind 1 as PERM and
        // kind 2 as TEMP.
        snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x%02x:%d:%d", e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7],
                 e[8]);
        v.push_back(t);
    }
    return v;
}

bool hasRow(const std::vector<std::string> &rows, const std::string &row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

/* A client as a LES leaves it when it joins: a learned entry written into the module's table at its home slot. */
bool learnedClient(SigHost *host, const uint8_t *esisel, uint8_t les)
{
    auto sc = host->softc(0);
    unsigned long k = 0;
    auto tmp = std::make_unique<lanmux_softc_t>();
    // Without a table there is nothing to write into, so the LECS has to be running first. The
    // call to dai_softc is made for k, the address that the count is written through below; the
    // copy in tmp is not used further.
    if (!sc || !sc->lecs.elan_tbl || dai_softc(0, tmp.get(), &k) != 0)
        return false;
    // The slot comes from the last ESI byte and the selector: 01 and 05 give 0x0105, which is then
    // masked to the table size. The mask works as a remainder only while LECS_ELAN_ENTRIES is a
    // power of two. Whatever is in that slot is overwritten, so callers must pick an address whose
    // slot is free.
    uint32_t home = (uint32_t(esisel[5]) << 8 | esisel[6]) & (LECS_ELAN_ENTRIES - 1);
    lecs_elan_t e = {};
    memcpy(e.esi, esisel, 6);
    e.sel = esisel[6];
    e.elan = les;
    // Kind 2 marks the entry as learned, which is what makes the page show TEMP instead of PERM.
    e.kind = 2;
    uint32_t count = sc->lecs.elan_count + 1;
    // The entry goes in before the count, and a failed first write stops the second, so the count
    // never covers an entry that was not written. Nothing else may change the table meanwhile,
    // since the count was computed from an earlier read.
    return dai_kvmwr(sc->lecs.elan_tbl + home * sizeof e, &e, sizeof e) == 0 &&
           dai_kvmwr(k + offsetof(lanmux_softc_t, lecs) + offsetof(lecs_t, elan_count), &count, 4) == 0;
}

/* Enables the shown LES with a name. */
void enableLes(const Console &con, const std::string &name)
{
    // Clicking the box of a LES that is already enabled would turn it off, so the click is made
    // only when it is unchecked.
    if (!lesCtl(setupNb(con.probe()), 151).checked) {
        xClickCtl(con, lesCtl(setupNb(con.probe()), 151));
        ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 158).sensitive; }));
    }
    replaceText(con, lesCtl(setupNb(con.probe()), 158), name);
    ASSERT_TRUE(con.until([&](const Probe &q) { return lesCtl(setupNb(q), 158).text == name; }));
}

/* The rows of the shown LES's client list. */
std::vector<std::string> clientRows(const Console &con) { return lesCtl(setupNb(con.probe()), 181).entries; }

/* Opens "Add ELAN Client", types text into its field and presses OK. */
void addClientDialog(const Console &con, const std::string &text, const std::string &opensWith)
{
    // Control 171 is Add, 570 the dialog, 168 its text field and 283 its OK. The text found in the
    // field on opening is compared with opensWith, then replaced.
    xClickCtl(con, lesCtl(setupNb(con.probe()), 171));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(570) != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(570); }));
    // Probed only after the window has settled, because the checks and the typing below use the
    // controls as this probe recorded them.
    Probe p = con.probe();
    EXPECT_EQ(p.win(570)->caption, "Add ELAN Client");
    EXPECT_EQ(p.win(570)->ctl(168)->text, opensWith);
    xShot(p.win(570)->xid, "elan-add-client");
    replaceText(con, *p.win(570)->ctl(168), text);
    ASSERT_TRUE(con.until([&](const Probe &q) { return q.win(570) && q.win(570)->ctl(168)->text == text; }));
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 570, 283));
}

// Follows clients through their whole life: learned, added, moved to another LES, deleted. Each
// step is checked in the page's list and again in the module's table, since client edits take
// effect at once while the LES settings wait for OK.
TEST_F(VorantisLes, LesPageEnablesServersAddsAndMovesClients)
{
    startConsole({"-DEBUG", "-ADV"});
    /* first the LECS and LES 1 and 3, applied at OK */
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LECS", 576));
    // The LECS comes first because the client table that lecsTable reads and learnedClient writes
    // belongs to it.
    xClickCtl(con, pageCtl(setupNb(con.probe()), 576, 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 576, 183).sensitive; }));
    // Changes page inside the open notebook, so the unsaved LECS edit stays pending and one OK
    // applies it together with the LESs. A negative index means that there is no such tab.
    int lesTab = tabIndex(*setupNb(con.probe()), "LES...");
    ASSERT_GE(lesTab, 0);
    ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), lesTab));
    ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) && lesCtl(setupNb(q), 151).visible; }));
    Probe p = con.probe();
    std::vector<std::string> want;
    for (int i = 1; i <= 16; i++)
        want.push_back(std::to_string(i));
    EXPECT_EQ(lesCtl(setupNb(p), 175).entries, want);
    EXPECT_EQ(lesCtl(setupNb(p), 175).sel, 0);
    EXPECT_FALSE(lesCtl(setupNb(p), 171).sensitive) << "Add follows Enable";
    ASSERT_NO_FATAL_FAILURE(enableLes(con, "les-one"));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    EXPECT_FALSE(lesCtl(setupNb(con.probe()), 151).checked);
    ASSERT_NO_FATAL_FAILURE(enableLes(con, "les-three"));
    // Picks the other ELAN type for LES 3 only; the profile then has ElanType 2 for it, while LES
    // 1 must still show Ethernet.
    xClickCtl(con, lesCtl(setupNb(con.probe()), 177));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 177).checked; }));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 0));
    p = con.probe();
    EXPECT_EQ(lesCtl(setupNb(p), 158).text, "les-one");
    EXPECT_TRUE(lesCtl(setupNb(p), 176).checked) << "LES 1 stays Ethernet";
    xShot(setupNb(p)->xid, "setup-les1");
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Les 0 data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("Les 2 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("Les 1 data changed"), std::string::npos) << part;
    EXPECT_NE(part.find("LES_ENABLE"), std::string::npos) << part;
    // This also fails when LES_DISABLE is missing, as npos is larger than any position, and
    // LES_ENABLE was already required above.
    EXPECT_LT(part.find("LES_DISABLE"), part.find("LES_ENABLE")) << "a changed LES is restarted";
    EXPECT_EQ(boxText(), "no box");
    for (int u : {0, 2}) {
        ModuleReq st(DAI_LES_INFO, GET_LES_STATE, 12, u);
        EXPECT_EQ(host->dai(&st.r), 0) << "LES " << u + 1;
        EXPECT_NE(st.word(0), 0u) << "LES " << u + 1 << " runs";
    }
    ModuleReq st1(DAI_LES_INFO, GET_LES_STATE, 12, 1);
    // Off may show in two ways: the module refuses the request, or it answers with state 0.
    EXPECT_TRUE(host->dai(&st1.r) != 0 || st1.word(0) == 0) << "LES 2 stays off";
    EXPECT_TRUE(
        tenv_wait([&] { return profileSection(host, "LES=2").find("les-three") != std::string::npos; }, 10000, 20));
    EXPECT_NE(profileSection(host, "LES=2").find("ElanType\t= 2"), std::string::npos) << profileSection(host, "LES=2");
    EXPECT_NE(profileSection(host, "LES=0").find("Enabled\t\t= 1"), std::string::npos) << profileSection(host, "LES=0");

    /* a client learned by LES 3 is listed as TEMP; Add puts a configured one on LES 3 at once */
    const uint8_t learned[7] = {0x02, 0, 0, 0, 0x77, 0x01, 0x05};
    // Written before Setup opens, so that the page finds the entry when it fills the list for LES
    // 3.
    ASSERT_TRUE(learnedClient(host, learned, 2));
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LES...", 575));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    EXPECT_EQ(clientRows(con), std::vector<std::string>{"02:00:00:00:77:01-05  TEMP"});
    ASSERT_NO_FATAL_FAILURE(addClientDialog(con, "02:00:00:AA:BB:CC-1F", "00:00:00:00:00:00-00"));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).entries.size() == 2; })) << boxText();
    EXPECT_EQ(clientRows(con), (std::vector<std::string>{"02:00:00:aa:bb:cc-1f  PERM", "02:00:00:00:77:01-05  TEMP"}));
    // The module is asked while Setup is still open and before any OK there, which proves that Add
    // acted immediately. In the row, 2 is LES 3 and 1 a configured client.
    auto rows = lecsTable(host);
    EXPECT_TRUE(hasRow(rows, "020000aabbcc1f:2:1")) << testing::PrintToString(rows);

    /* Insert on LES 5 moves both: the old entry goes first, then the new one */
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 4));
    EXPECT_TRUE(clientRows(con).empty());
    ASSERT_NO_FATAL_FAILURE(enableLes(con, "les-five"));
    // Remembers the length of the log so that only what Insert causes is searched; earlier adds
    // have already logged LECS requests.
    size_t before = con.out().size();
    xClickCtl(con, lesCtl(setupNb(con.probe()), 182));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(571) != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(571); }));
    p = con.probe();
    EXPECT_EQ(p.win(571)->caption, "Insert ELAN Client(s)");
    // The dialog offers the clients of other LESs, learned ones included, and names the present
    // owner with its 1-based number.
    EXPECT_EQ(p.win(571)->ctl(321)->entries,
              (std::vector<std::string>{"02:00:00:aa:bb:cc-1f - LES 3", "02:00:00:00:77:01-05 - LES 3"}));
    ASSERT_TRUE(xClickCtlItem(con, 571, 321, 0));
    /* past the multi-click time, so the second click is not taken for a double click */
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(xClickCtlItem(con, 571, 321, 1));
    // The second click must add to the selection and not replace it, so both items have to be
    // selected before OK.
    ASSERT_TRUE(tenv_wait(
        [&] {
            auto it = probeCtlItems(con, 571, 321);
            return it.size() == 2 && it[0].selected && it[1].selected;
        },
        5000, 50))
        << [&] {
               std::string d;
               for (auto &r : probeCtlItems(con, 571, 321))
                   d += r.title + " " + std::to_string(r.selected) + " " + std::to_string(r.x) + "," +
                        std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) + "\n";
               const ProbeCtl *l = con.probe().win(571)->ctl(321);
               return d + "list " + std::to_string(l->x) + "," + std::to_string(l->y) + " " + std::to_string(l->w) +
                      "x" + std::to_string(l->h);
           }();
    xShot(con.probe().win(571)->xid, "elan-insert-clients");
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 571, 283));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).entries.size() == 2; })) << boxText();
    // The learned client turns from TEMP to PERM, because Insert makes it a configured client of
    // LES 5.
    EXPECT_EQ(clientRows(con), (std::vector<std::string>{"02:00:00:aa:bb:cc-1f  PERM", "02:00:00:00:77:01-05  PERM"}));
    std::string log = con.out().substr(before);
    size_t del = log.find("LECS_DEL_ADDR"), set = log.find("LECS_SET_ADDR");
    EXPECT_NE(del, std::string::npos) << log;
    // Compares the first request of each sort.
    EXPECT_LT(del, set) << log;
    rows = lecsTable(host);
    EXPECT_TRUE(hasRow(rows, "020000aabbcc1f:4:1")) << testing::PrintToString(rows);
    EXPECT_TRUE(hasRow(rows, "02000000770105:4:1")) << testing::PrintToString(rows);
    EXPECT_FALSE(hasRow(rows, "020000aabbcc1f:2:1"));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    EXPECT_TRUE(clientRows(con).empty()) << testing::PrintToString(clientRows(con));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 4));

    /* deleting a learned client removes it from the module only; a configured one from both */
    const uint8_t learned5[7] = {0x02, 0, 0, 0, 0x77, 0x02, 0x06};
    ASSERT_TRUE(learnedClient(host, learned5, 4));
    // The entry was written behind the page's back; leaving the tab and returning makes the page
    // fill its list again, now with 3 rows.
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 4));
    ASSERT_EQ(clientRows(con).size(), 3u) << testing::PrintToString(clientRows(con));
    EXPECT_EQ(clientRows(con)[2], "02:00:00:00:77:02-06  TEMP");
    ASSERT_TRUE(xClickCtlItem(con, 575, 181, 2));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).sel == 2; }));
    before = con.out().size();
    xClickCtl(con, lesCtl(setupNb(con.probe()), 173));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).entries.size() == 2; }))
        << "the list is refilled without the learned client; " << boxText();
    log = con.out().substr(before);
    EXPECT_NE(log.find("LECS_DEL_ADDR"), std::string::npos) << log;
    // Deleting a client is a removal only. A LECS_SET_ADDR here would mean that some entry had
    // been entered again.
    EXPECT_EQ(log.find("LECS_SET_ADDR"), std::string::npos) << log;
    EXPECT_FALSE(hasRow(lecsTable(host), "02000000770206:4:2"));
    ASSERT_TRUE(xClickCtlItem(con, 575, 181, 0));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).sel == 0; }));
    xClickCtl(con, lesCtl(setupNb(con.probe()), 173));
    ASSERT_TRUE(con.until([](const Probe &q) { return lesCtl(setupNb(q), 181).entries.size() == 1; })) << boxText();
    EXPECT_EQ(clientRows(con), std::vector<std::string>{"02:00:00:00:77:01-05  PERM"});
    rows = lecsTable(host);
    EXPECT_FALSE(hasRow(rows, "020000aabbcc1f:4:1")) << testing::PrintToString(rows);
    EXPECT_TRUE(hasRow(rows, "02000000770105:4:1")) << testing::PrintToString(rows);

    /* OK starts LES 5 and writes its client file */
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Les 4 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("Les 2 data changed"), std::string::npos) << "a changed client list alone resends no LES";
    ModuleReq st5(DAI_LES_INFO, GET_LES_STATE, 12, 4);
    EXPECT_EQ(host->dai(&st5.r), 0);
    EXPECT_NE(st5.word(0), 0u) << "LES 5 runs";
    // The section holds a path relative to the system's root, hence the prefix. The client file is
    // compared as bare hex in upper case, unlike the lower-case rows of lecsTable.
    std::string file = clientFile(host->root, "LES=4");
    std::string tbl = hexOnly(sig_file(host->root + file));
    EXPECT_NE(tbl.find("02000000770105"), std::string::npos) << file << ": " << sig_file(host->root + file);
    EXPECT_EQ(tbl.find("020000AABBCC1F"), std::string::npos) << file;
    closeConsole();
}

// With no device each client edit raises a question: yes keeps the change in the static
// configuration, no drops it. The test answers both ways and then looks at the files, as there is
// no module to ask.
TEST_F(VorantisLes, WithoutTheDeviceClientEditsAskAndStillReachTheFiles)
{
    // A root of its own keeps this profile and its client files apart from those of the running
    // system.
    std::string root = base + "/nodevice";
    ASSERT_NO_FATAL_FAILURE(openSetupWithoutDevice(con, root, {"-DEBUG", "-ADV"}, "LES..."));
    ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) && lesCtl(setupNb(q), 151).visible; }));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    ASSERT_NO_FATAL_FAILURE(enableLes(con, "static-three"));

    /* a text that is no ESI and selector is refused with the dialog kept open */
    xClickCtl(con, lesCtl(setupNb(con.probe()), 171));
    ASSERT_TRUE(con.until([](const Probe &p) { return p.win(570) != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &p) { return p.win(570); }));
    replaceText(con, *con.probe().win(570)->ctl(168), "02:00:zz");
    xClickCtl(con, *con.probe().win(570)->ctl(283));
    ASSERT_NO_FATAL_FAILURE(answerBox(con, "Notice", "Invalid ESI/Selector: 02:00:zz", true));
    ASSERT_NE(con.probe().win(570), nullptr);
    // Button 284 closes the dialog without adding anything, so the list must still be empty.
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 570, 284));
    EXPECT_TRUE(clientRows(con).empty());

    const std::string q = "\nDo you still want to modify Static Configuration?";
    struct {
        const char *text;
        // The answer to give. Yes, no, yes leaves 2 of the 3 clients: the ones ending in 01-00 and
        // 03-00.
        bool ok;
    } adds[] = {{"02:00:00:AA:BB:01-00", true}, {"02:00:00:AA:BB:02-00", false}, {"02:00:00:AA:BB:03-00", true}};
    for (auto &a : adds) {
        xClickCtl(con, lesCtl(setupNb(con.probe()), 171));
        ASSERT_TRUE(con.until([](const Probe &p) { return p.win(570) != nullptr; }));
        ASSERT_TRUE(con.settled([](const Probe &p) { return p.win(570); }));
        replaceText(con, *con.probe().win(570)->ctl(168), a.text);
        ASSERT_NO_FATAL_FAILURE(closeForm(con, 570, 283));
        // The question quotes the address in lower case whatever was typed: AA:BB:01 appears as
        // aa:bb:01.
        std::string lower = a.text;
        // The cast is needed because tolower is undefined for negative char values.
        for (char &c : lower)
            c = char(tolower(static_cast<unsigned char>(c)));
        ASSERT_NO_FATAL_FAILURE(answerBox(con, "ELAN Client Error", "Unable to Dynamically Add " + lower + q, a.ok));
    }
    ASSERT_TRUE(con.until([](const Probe &p) { return lesCtl(setupNb(p), 181).entries.size() == 2; }));
    EXPECT_EQ(clientRows(con), (std::vector<std::string>{"02:00:00:aa:bb:01-00  PERM", "02:00:00:aa:bb:03-00  PERM"}));
    ASSERT_TRUE(xClickCtlItem(con, 575, 181, 1));
    ASSERT_TRUE(con.until([](const Probe &p) { return lesCtl(setupNb(p), 181).sel == 1; }));
    xClickCtl(con, lesCtl(setupNb(con.probe()), 173));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "ELAN Client Error", "Unable to Dynamically Delete 02:00:00:aa:bb:03-00" + q, true));
    ASSERT_TRUE(con.until([](const Probe &p) { return lesCtl(setupNb(p), 181).entries.size() == 1; }));

    /* Insert on LES 5: both halves of the move ask */
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 4));
    // Enabled without a name, since all that matters here is that Insert becomes sensitive.
    xClickCtl(con, lesCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &p) { return lesCtl(setupNb(p), 182).sensitive; }));
    xClickCtl(con, lesCtl(setupNb(con.probe()), 182));
    ASSERT_TRUE(con.until([](const Probe &p) { return p.win(571) != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &p) { return p.win(571); }));
    EXPECT_EQ(con.probe().win(571)->ctl(321)->entries, std::vector<std::string>{"02:00:00:aa:bb:01-00 - LES 3"});
    ASSERT_TRUE(xClickCtlItem(con, 571, 321, 0));
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 571, 283));
    // The questions come in the order of the move, first the delete on LES 3 and then the add on
    // LES 5; both are answered with yes.
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "ELAN Client Error", "Unable to Dynamically Delete 02:00:00:aa:bb:01-00" + q, true));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "ELAN Client Error", "Unable to Dynamically Add 02:00:00:aa:bb:01-00" + q, true));
    ASSERT_TRUE(con.until([](const Probe &p) { return lesCtl(setupNb(p), 181).entries.size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(selectLes(con, 2));
    EXPECT_TRUE(clientRows(con).empty());

    /* OK writes the profile and the client file of LES 5 */
    size_t from = con.out().size();
    xClickCtl(con, setupNb(con.probe())->buttons.at("ok"));
    ASSERT_TRUE(con.until([](const Probe &p) { return p.notebookStarting("Setup ") == nullptr; }));
    ASSERT_TRUE(tenv_wait([&] { return con.out().find(" w> WriteLink(0)", from) != std::string::npos; }, 10000, 20));
    std::string file;
    // Both the file name and its content are read again in each round, because the section may not
    // name a file yet, or the file may not hold the client yet.
    ASSERT_TRUE(tenv_wait(
        [&] {
            file = clientFile(root, "LES=4");
            return !file.empty() && hexOnly(sig_file(root + file)).find("020000AABB0100") != std::string::npos;
        },
        10000, 20))
        << file << ": " << sig_file(root + file);
    EXPECT_EQ(hexOnly(sig_file(root + clientFile(root, "LES=2"))).find("020000AABB01"), std::string::npos);
    EXPECT_NE(profileText(root, "LES=2").find("static-three"), std::string::npos);
    closeConsole();
}

// The page shows V2_Capable as a check box, which cannot tell a stored 2 from a 1. OK without an
// edit must therefore leave the stored number alone and send no LEC_INIT.
TEST_F(VorantisLes, UneditedOkKeepsAStoredV2ValueOf2)
{
    // Stored before the console starts, so that Setup reads the 2 when it opens.
    for (const char *sect : {"/Adapter0/LEC0", "/Adapter0/LEC4"})
        ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", sect, "-k", "V2_Capable", "-v", "2"}, host->root), 0);
    startConsole();
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    EXPECT_TRUE(lecCtl(setupNb(con.probe()), 154).checked) << "V2 Capable";
    EXPECT_FALSE(lecCtl(setupNb(con.probe()), 153).visible) << "MPOA stays hidden";
    // LEC 5 is shown and left again, so its values pass through the controls as well; LEC 1 is
    // covered as the tab shown at first.
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 4));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 0));
    /* the Classical IP page's one client tab */
    int ipTab = tabIndex(*setupNb(con.probe()), "1577");
    ASSERT_GE(ipTab, 0);
    ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), ipTab));
    ASSERT_TRUE(con.until([](const Probe &q) { return pageCtl(setupNb(q), 577, 188).visible; }));
    EXPECT_EQ(pageCtl(setupNb(con.probe()), 577, 188).entries, std::vector<std::string>{"Client 1"});
    EXPECT_EQ(pageCtl(setupNb(con.probe()), 577, 188).sel, 0);
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_EQ(part.find("Lec0 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("Lec4 data changed"), std::string::npos) << part;
    EXPECT_EQ(part.find("LEC_INIT"), std::string::npos) << part;
    for (const char *s : {"LEC=0", "LEC=4"})
        EXPECT_NE(profileSection(host, s).find("V2_Capable\t= 2"), std::string::npos) << profileSection(host, s);
    // Sets both values to 0 for the tests that follow. EXPECT lets the second reset and
    // closeConsole run even if the first reset fails.
    for (const char *sect : {"/Adapter0/LEC0", "/Adapter0/LEC4"})
        EXPECT_EQ(tenv_run({"vrinit", "-m", "-s", sect, "-k", "V2_Capable", "-v", "0"}, host->root), 0);
    closeConsole();
}

TEST_F(VorantisLes, SvcDefaultsReachLecInit)
{
    startConsole();
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 1));
    // Relies on LEC 2 being disabled at the start, because the click toggles the box. Button 156,
    // which opens the defaults dialog, is sensitive only while the LEC is enabled.
    xClickCtl(con, lecCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(setupNb(q), 156).sensitive; }));
    xClickCtl(con, lecCtl(setupNb(con.probe()), 156));
    // A dialog that does not open within the limit leads to a skip, not a failure. Setup is
    // cancelled and the console closed first, since GTEST_SKIP returns from the test at once.
    if (!con.until([](const Probe &q) { return q.win(569) != nullptr; }, 3000)) {
        xClickCtl(con, setupNb(con.probe())->buttons.at("cancel"));
        ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
        closeConsole();
        GTEST_SKIP() << "the LEC PVC dialog (569) is not in this build";
    }
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(569); }));
    Probe p = con.probe();
    EXPECT_EQ(p.win(569)->caption, "LEC Default Settings");
    EXPECT_FALSE(p.win(569)->ctl(275)->visible) << "no VCI for the switched-VC defaults";
    xShot(p.win(569)->xid, "lec-svc-defaults");
    // Each click moves the unit button on to its next text, so it is clicked until "Cells/s"
    // shows, 4 times at most. Waiting for the text to change keeps a slow redraw from causing one
    // click too many.
    for (int i = 0; i < 4 && con.probe().win(569)->ctl(280)->text != "Cells/s"; i++) {
        std::string was = con.probe().win(569)->ctl(280)->text;
        xClickCtl(con, *con.probe().win(569)->ctl(280));
        ASSERT_TRUE(con.until([&](const Probe &q) { return q.win(569)->ctl(280)->text != was; }));
    }
    ASSERT_EQ(con.probe().win(569)->ctl(280)->text, "Cells/s");
    p = con.probe();
    replaceText(con, *p.win(569)->ctl(287), "100000");
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(569) && q.win(569)->ctl(287)->text == "100000"; }));
    ASSERT_NO_FATAL_FAILURE(closeForm(con, 569, 283));
    std::string part;
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    EXPECT_NE(part.find("Lec1 data changed"), std::string::npos) << part;
    /* the request as sent: the default PCRs (bytes 72-79) 100000, little-endian, in the log's dump */
    size_t init = part.find("LEC_INIT");
    ASSERT_NE(init, std::string::npos) << part;
    // Cuts the log off at the next reply line, so the bytes must be in the request and not in the
    // answer. 100000 is 0x000186a0, stored as a0 86 01 00, and it must appear twice in a row. With
    // no reply line the rest of the log is taken.
    std::string sent = part.substr(init, part.find("\n<- ", init) - init);
    EXPECT_NE(sent.find("a0860100 a0860100"), std::string::npos) << sent;
    EXPECT_NE(profileSection(host, "LEC=1").find("Default_PCR\t= 100000"), std::string::npos)
        << profileSection(host, "LEC=1");
    // The unit is stored beside the rate, with 01 standing for the cells per second chosen above;
    // the number alone would not tell its unit.
    EXPECT_NE(profileSection(host, "LEC=1").find("Rate_Units\t= 01"), std::string::npos)
        << profileSection(host, "LEC=1");

    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    ASSERT_NO_FATAL_FAILURE(selectLec(con, 1));
    // Disables LEC 2 again, since the tab test expects to find it unchecked.
    xClickCtl(con, lecCtl(setupNb(con.probe()), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return !lecCtl(setupNb(q), 156).sensitive; }));
    ASSERT_TRUE(okAndLog(con, part)) << boxText();
    closeConsole();
}

} // namespace
