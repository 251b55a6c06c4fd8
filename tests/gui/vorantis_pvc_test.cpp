// The setup notebook's PVC dialogs against a running system (switch, kernel
// host, uninetd): PVC additions, changes and deletions reach the module
// before the notebook's OK and survive its Cancel, the default PVC is
// demoted, a PVC the module no longer knows goes without a question, and the
// dialogs' field checks. Read through the probe, driven through xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <set>

#include "dai_objects.h"
#include "gui_env.h"
#include "gui_system.h"
#include "sig_env.h"

namespace
{

struct VorantisPvc : ::testing::Test {
    static GuiDisplay *disp;
    static std::string base, why;
    static GuiSysEnv sys;
    Console con;

    static void SetUpTestSuite()
    {
        base = test_tmproot("vorantis-pvc");
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0) {
            why = "xdotool or xwd missing (install-deps.sh)";
            return;
        }
        disp = new GuiDisplay;
        if (base.empty() || !disp->start(base)) {
            why = "Xvfb did not start";
            return;
        }
        /* adapter 1 of chip type 0 (no ABR), adapter 2 of chip type 2 */
        sys.sw = new SigSwitch;
        sys.host = new SigHost;
        sys.host->kernel_args = {"-c", "0,2"};
        if (!sys.sw->start(base + "/sw") || !sys.host->start(*sys.sw, base + "/a", "A", 0, 2) ||
            !sys.host->start_daemon() || sys.host->sigsetup({"-s"}) != 0 ||
            !sig_wait([] { return sys.host->all_up(); }))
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
        ASSERT_TRUE(con.start(sys.host->root, {"-DEBUG"}));
        ASSERT_TRUE(con.waitMain()) << con.out();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        Probe p = con.probe();
        if (const ProbeWin *m = p.win(567))
            xClickCtl(con, *m->ctl(110));
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20)) << boxText();
    }
    std::string boxText()
    {
        Probe p = con.probe();
        const ProbeWin *b = p.box();
        return b ? "box: " + b->caption + ": " + b->boxText : "no box";
    }
};
GuiDisplay *VorantisPvc::disp;
std::string VorantisPvc::base, VorantisPvc::why;
GuiSysEnv VorantisPvc::sys;

/* the adapter whose Setup the steps work on */
std::string gSetupOf = "Setup Adapter 1 - ";
const ProbeWin *setupNb(const Probe &q) { return q.notebookStarting(gSetupOf.c_str()); }

const ProbeCtl &pageCtl(const ProbeWin *w, int tmpl, int id)
{
    static const ProbeCtl none;
    if (w)
        for (const ProbeCtl &c : w->ctls)
            if (c.tmpl == tmpl && c.id == id)
                return c;
    return none;
}
const ProbeCtl &lecCtl(const Probe &q, int id) { return pageCtl(setupNb(q), 574, id); }
const ProbeCtl &ipCtl(const Probe &q, int id) { return pageCtl(setupNb(q), 577, id); }
const ProbeCtl &dlgCtl(const Probe &q, int tmpl, int id) { return pageCtl(q.win(tmpl), tmpl, id); }

void openSetupPage(const Console &con, const char *title, int tmpl)
{
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) && setupNb(q)->ctl(114)->visible; }));
    ASSERT_TRUE(con.settled(setupNb));
    Probe p = con.probe();
    const ProbeWin *nb = setupNb(p);
    int i = -1;
    for (size_t k = 0; k < nb->tabs.size(); k++)
        if (nb->tabs[k].title == title)
            i = int(k);
    ASSERT_GE(i, 0) << title;
    ASSERT_TRUE(xSelectTab(con, nb->caption.c_str(), i));
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return pageCtl(setupNb(q), tmpl, 151).visible; }));
}

void closeSetup(const Console &con, const char *button)
{
    xClickCtl(con, setupNb(con.probe())->buttons.at(button));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
}

void replaceText(const Console &con, const ProbeCtl &c, const std::string &text)
{
    xClickCtl(con, c);
    xKeys(con, {"End"});
    xKeys(con, std::vector<std::string>(c.text.size() + 2, "BackSpace"));
    xType(con, text);
}

/* Opens a PVC form through a page button and waits until it stands still. */
void openForm(const Console &con, const ProbeCtl &button, int tmpl, const char *caption)
{
    xClickCtl(con, button);
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return q.win(tmpl) != nullptr; })) << caption;
    ASSERT_TRUE(con.settled([tmpl](const Probe &q) { return q.win(tmpl); }));
    EXPECT_EQ(con.probe().win(tmpl)->caption, caption);
}

void okForm(const Console &con, int tmpl)
{
    xClickCtl(con, dlgCtl(con.probe(), tmpl, 283));
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return q.win(tmpl) == nullptr; }));
}

/* Waits for a box, checks its texts and answers it. */
void answerBox(const Console &con, const char *caption, const std::string &text, bool ok = true)
{
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; })) << text;
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    Probe p = con.probe();
    EXPECT_EQ(p.box()->caption, caption);
    EXPECT_EQ(p.box()->boxText, text);
    if (ok)
        xClick(con, p.box()->okX, p.box()->okY);
    else
        xClick(con, p.box()->cancelX, p.box()->cancelY);
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() == nullptr; }));
}

/* The module's bridged PVCs of LEC 0 on adapter 0 (GET_BRDG_PVC_TBL): VCI, MAC byte 5, LLC */
struct ModPvc {
    int vci, mac5, llc;
    bool operator==(const ModPvc &) const = default;
};
std::vector<ModPvc> modulePvcs(SigHost *h, int cls, int type, int row)
{
    SigReq r(cls, type, 0, DAI_HDR_SIZE + 16 * row, DAI_HDR_SIZE + 16 * row);
    r.h()->NRow = 16;
    std::vector<ModPvc> out;
    if (h->dai(&r) != 0)
        return out;
    for (int i = 0; i < r.h()->NRow; i++) {
        const uint8_t *p = r.b.data() + DAI_HDR_SIZE + row * i;
        uint16_t vci;
        memcpy(&vci, p + (row == 24 ? 6 : 4), 2);
        out.push_back({vci, row == 24 ? p[5] : p[3], row == 24 ? p[20] : p[6]});
    }
    return out;
}
std::vector<ModPvc> lecPvcs(SigHost *h) { return modulePvcs(h, DAI_LEC_INFO, GET_BRDG_PVC_TBL, 24); }
std::vector<ModPvc> ipPvcs(SigHost *h) { return modulePvcs(h, DAI_CLIP_INFO, GET_IP_PVC_TBL, 20); }

std::set<int> vcis(const std::vector<ModPvc> &v)
{
    std::set<int> s;
    for (auto &p : v)
        s.insert(p.vci);
    return s;
}

/* The PVC table's row labels (column 0) and one other column. */
std::vector<std::string> column(const Probe &q, int tmpl, int col)
{
    std::vector<std::string> out;
    if (const ProbeWin *nb = setupNb(q))
        for (auto &r : nb->rows(tmpl, 170, col))
            out.push_back(r[size_t(col)]);
    return out;
}

void clickRow(const Console &con, int tmpl, int row)
{
    Probe p = con.probe();
    const ProbeWin::Cell *c = setupNb(p)->cell(tmpl, 170, 1, row);
    ASSERT_NE(c, nullptr) << row;
    xClick(con, c->x + c->w / 2, c->y + c->h / 2);
}

/* Adds a LEC PVC through the dialog: MAC aa:..:mac5, the VCI, LLC, default or not. */
void addLecPvc(const Console &con, int mac5, int vci, bool dflt)
{
    openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings");
    Probe p = con.probe();
    char mac[20];
    snprintf(mac, sizeof mac, "00:20:48:00:00:%02X", mac5);
    replaceText(con, dlgCtl(p, 569, 239), mac);
    replaceText(con, dlgCtl(p, 569, 275), std::to_string(vci));
    if (!dlgCtl(p, 569, 281).checked)
        xClickCtl(con, dlgCtl(p, 569, 281));
    if (dlgCtl(p, 569, 289).checked != dflt)
        xClickCtl(con, dlgCtl(p, 569, 289));
    ASSERT_TRUE(con.until([&](const Probe &q) {
        return dlgCtl(q, 569, 275).text == std::to_string(vci) && dlgCtl(q, 569, 289).checked == dflt &&
               dlgCtl(q, 569, 281).checked;
    }));
    okForm(con, 569);
}

TEST_F(VorantisPvc, LecPvcsReachTheModuleFirstAndSurviveCancel)
{
    SigHost *host = sys.host;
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
    okForm(con, 569);
    ASSERT_TRUE(con.until([](const Probe &q) {
        return column(q, 574, 2).size() == 3 && column(q, 574, 2)[0] == "0 / 110";
    })) << boxText();
    EXPECT_EQ(vcis(lecPvcs(host)), (std::set<int>{110, 101, 102}));

    /* a modified add the module refuses (VCI in use): the original goes back before the question */
    clickRow(con, 574, 1);
    openForm(con, lecCtl(con.probe(), 172), 569, "Modify PVC Settings");
    replaceText(con, dlgCtl(con.probe(), 569, 275), "102");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 275).text == "102"; }));
    okForm(con, 569);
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
            file.clear();
            for (auto &e : std::filesystem::recursive_directory_iterator(host->root + "/etc/atm"))
                if (e.is_regular_file() && e.path().filename() != "vrconf")
                    file += sig_file(e.path().string());
            return file.find("VC\t= 110") != std::string::npos || file.find("= 110") != std::string::npos;
        },
        10000, 20))
        << file;
    EXPECT_EQ(file.find("= 101\t"), std::string::npos) << file;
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
    SigHost *host = sys.host;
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
    answerBox(con, "Notice", "Maximum value allowed is 1023.");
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
    answerBox(con, "Out of Range", "IP Octets must be in the range 0..255");
    xKeys(con, {"Tab"});
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 197).text == "10.1.0.4"; }))
        << dlgCtl(con.probe(), 568, 197).text << boxText();
    xClickCtl(con, dlgCtl(con.probe(), 568, 281));
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 281).checked; }));
    okForm(con, 568);
    ASSERT_TRUE(con.until([](const Probe &q) { return column(q, 577, 1) == std::vector<std::string>{"10.1.0.4"}; }))
        << boxText();
    EXPECT_EQ(ipPvcs(host), (std::vector<ModPvc>{{34, 4, 1}})) << "in the module before OK";

    /* Modify to VCI 201, then Cancel: the module keeps it */
    clickRow(con, 577, 1);
    openForm(con, ipCtl(con.probe(), 172), 568, "PVC Settings");
    replaceText(con, dlgCtl(con.probe(), 568, 275), "201");
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 568, 275).text == "201"; }));
    okForm(con, 568);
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

/* Opens a drop-down list by its arrow and clicks its first entry. */
void pickFirstEntry(const Console &con, const ProbeCtl &c)
{
    xClick(con, c.x + c.w - 8, c.y + c.h / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xClick(con, c.x + c.w / 2, c.y + c.h + 10);
}

void openLecAdd(const Console &con)
{
    openSetupPage(con, "LEC...", 574);
    if (!lecCtl(con.probe(), 151).checked) {
        xClickCtl(con, lecCtl(con.probe(), 151));
        ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 171).sensitive; }));
    }
    openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings");
}

void cancelFormAndSetup(const Console &con)
{
    xClickCtl(con, dlgCtl(con.probe(), 569, 284));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(569) == nullptr; }));
    closeSetup(con, "cancel");
}

TEST_F(VorantisPvc, LecPvcFormFieldChecks)
{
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
    answerBox(con, "Notice", "Maximum Line Rate is 352768 Cell/s.");
    EXPECT_EQ(dlgCtl(con.probe(), 569, 287).text, "40000") << "the previous rate back";
    EXPECT_EQ(boxText(), "no box") << "announced once";
    cancelFormAndSetup(con);

    /* ABR on an adapter of chip type 0: refused, UBR stays, the ABR set stays off */
    openLecAdd(con);
    Probe p = con.probe();
    EXPECT_EQ(dlgCtl(p, 569, 277).text, "UBR");
    EXPECT_FALSE(dlgCtl(p, 569, 311).sensitive);
    pickFirstEntry(con, dlgCtl(p, 569, 277));
    answerBox(con, "Notice", "This Adapter does not support ABR");
    p = con.probe();
    EXPECT_EQ(dlgCtl(p, 569, 277).text, "UBR");
    EXPECT_FALSE(dlgCtl(p, 569, 311).sensitive);
    cancelFormAndSetup(con);

    /* adapter 2 (chip type 2) with a V2 client: ABR opens its parameters; ADTF 1.5 becomes 1.50 */
    Probe m = con.probe();
    const ProbeWin::Cell *row2 = m.win(567)->cell(567, 101, 1, 2);
    ASSERT_NE(row2, nullptr);
    xClick(con, row2->x + row2->w / 2, row2->y + row2->h / 2);
    gSetupOf = "Setup Adapter 2 - ";
    openSetupPage(con, "LEC...", 574);
    xClickCtl(con, lecCtl(con.probe(), 151));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 154).sensitive; }));
    xClickCtl(con, lecCtl(con.probe(), 154));
    ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 154).checked; }));
    openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings");
    pickFirstEntry(con, dlgCtl(con.probe(), 569, 277));
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 311).sensitive; })) << boxText();
    EXPECT_EQ(dlgCtl(con.probe(), 569, 277).text, "ABR");
    replaceText(con, dlgCtl(con.probe(), 569, 311), "1.5");
    xClickCtl(con, dlgCtl(con.probe(), 569, 298));
    ASSERT_TRUE(con.until([](const Probe &q) { return dlgCtl(q, 569, 311).text == "1.50"; }))
        << dlgCtl(con.probe(), 569, 311).text;
    xShot(con.probe().win(569)->xid, "pvc-lec-form-abr");
    cancelFormAndSetup(con);
    gSetupOf = "Setup Adapter 1 - ";
}

} // namespace
