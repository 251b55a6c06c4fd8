// The statistics notebook on a display of its own against a running system:
// a switch, a kernel host with two adapters (signalling on, ILMI off), uninetd
// and sigsetup -s. Read only through the console's probe and its debug log,
// driven only through xdotool; shots of every page in build/gui-shots/.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "dai_objects.h"
#include "gui_env.h"
#include "gui_setup.h"
#include "gui_system.h"
#include "sig_env.h"

namespace
{

const ProbeWin *statsNb(const Probe &q) { return q.notebookStarting("Statistics "); }

/* The visible statistics notebooks in the probe's order. */
std::vector<const ProbeWin *> statsNbs(const Probe &q)
{
    std::vector<const ProbeWin *> v;
    for (auto &w : q.wins)
        if (w.tmpl == -1 && w.visible && w.caption.rfind("Statistics ", 0) == 0)
            v.push_back(&w);
    return v;
}

std::vector<std::string> tabTitles(const ProbeWin *w)
{
    std::vector<std::string> v;
    for (auto &t : w->tabs)
        v.push_back(t.title);
    return v;
}

int selectedTab(const ProbeWin *w)
{
    for (size_t i = 0; i < w->tabs.size(); i++)
        if (w->tabs[i].selected)
            return int(i);
    return -1;
}

unsigned long num(const std::string &s) { return strtoul(s.c_str(), nullptr, 10); }

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

/* Lamp looks through the probe: green state 2, red state 0, both sensitive; off insensitive. */
enum Look { red, off, green, other };
Look look(const ProbeCtl &c)
{
    if (!c.sensitive)
        return off;
    return c.state == 2 ? green : c.state == 0 ? red : other;
}

struct StatsGui : ::testing::Test {
    static GuiDisplay *disp;
    static std::string base, why;
    static GuiSysEnv sys;
    Console con;

    static void SetUpTestSuite()
    {
        base = test_tmproot("vrstats");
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
    }
    /* Without a window manager nothing raises a clicked window: windows overlap. */
    static void raise(unsigned long xid)
    {
        EXPECT_EQ(std::system(("xdotool windowraise " + std::to_string(xid)).c_str()), 0);
    }
    void startConsole(const std::string &root, std::vector<std::string> args = {"-DEBUG"})
    {
        ASSERT_TRUE(con.start(root, args));
        ASSERT_TRUE(con.waitMain()) << con.out();
        ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    }
    /* Stats on the main window's selected adapter; waits for one more notebook. */
    void openStats()
    {
        Probe p = con.probe();
        size_t before = statsNbs(p).size();
        raise(p.win(567)->xid);
        xClickCtl(con, *p.win(567)->ctl(106));
        ASSERT_TRUE(con.until([&](const Probe &q) { return statsNbs(q).size() == before + 1; }));
        ASSERT_TRUE(con.settled([before](const Probe &q) -> const ProbeWin * {
            auto v = statsNbs(q);
            return v.size() > before ? v[before] : nullptr;
        }));
    }
    void closeStats(size_t i = 0)
    {
        Probe p = con.probe();
        size_t before = statsNbs(p).size();
        ASSERT_LT(i, before);
        raise(statsNbs(p)[i]->xid);
        xClickCtl(con, statsNbs(p)[i]->buttons.at("cancel"));
        ASSERT_TRUE(con.until([&](const Probe &q) { return statsNbs(q).size() + 1 == before; }));
    }
    void clearStats(size_t i = 0)
    {
        Probe p = con.probe();
        ASSERT_LT(i, statsNbs(p).size());
        raise(statsNbs(p)[i]->xid);
        xClickCtl(con, statsNbs(p)[i]->buttons.at("ok"));
    }
    void selectTab(const char *title, size_t nb = 0)
    {
        Probe p = con.probe();
        ASSERT_LT(nb, statsNbs(p).size());
        const ProbeWin *w = statsNbs(p)[nb];
        raise(w->xid);
        int i = tabIndex(*w, title);
        ASSERT_GE(i, 0) << title;
        ASSERT_TRUE(xSelectTab(con, w->caption.c_str(), i));
    }
    /* The log written while f runs and for ms afterwards. */
    template <typename F> std::string logDuring(int ms, F f)
    {
        size_t at = con.out().size();
        f();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return con.out().substr(at);
    }
    void shot(const std::string &name, size_t nb = 0)
    {
        Probe p = con.probe();
        auto v = statsNbs(p);
        if (nb < v.size())
            xShot(v[nb]->xid, name);
    }
    void closeConsole()
    {
        Probe p = con.probe();
        ASSERT_NE(p.win(567), nullptr);
        raise(p.win(567)->xid);
        xClickCtl(con, *p.win(567)->ctl(110));
        EXPECT_TRUE(tenv_wait([&] { return !con.running(); }, 10000, 20));
        EXPECT_EQ(con.stop(), 0);
    }
};
GuiDisplay *StatsGui::disp;
std::string StatsGui::base, StatsGui::why;
GuiSysEnv StatsGui::sys;

TEST_F(StatsGui, NotebookPagesPollOnlyWhileShownAndCloseSilently)
{
    startConsole(sys.host->root);
    std::string opened = logDuring(0, [&] { openStats(); });
    Probe p = con.probe();
    const ProbeWin *nb = statsNb(p);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(nb->caption.rfind("Statistics Adapter 1 - ", 0), 0u) << nb->caption;
    EXPECT_EQ(tabTitles(nb), (std::vector<std::string>{"Signalling", "AAL5", "LEC ...", "1577"}));
    EXPECT_EQ(selectedTab(nb), 0);
    EXPECT_EQ(nb->buttons.at("ok").text, "Clear");
    EXPECT_EQ(nb->buttons.at("cancel").text, "Close");
    EXPECT_NE(opened.find("DStatsDlg: PhysLink == 0, Data Link == 0."), std::string::npos) << opened;
    for (const char *line : {"creating Signalling Stats page", "creating AAL5 Stats page", "creating LEC Stats page",
                             "creating 1577 Stats page", "GET_LEC_STATE", "GET_IP_STATE", "GET_AAL_DRV_STATS"})
        EXPECT_NE(opened.find(line), std::string::npos) << line << " at the opening poll";
    shot("stats-signalling");

    /* the Signalling page polls alone, about once a second */
    std::string sig = logDuring(3500, [] {});
    EXPECT_GE(count(sig, "DaiSigLnkStatus"), 2u) << sig;
    EXPECT_LE(count(sig, "DaiSigLnkStatus"), 5u) << sig;
    EXPECT_GE(count(sig, "GET_VC_TBL"), 2u);
    for (const char *other : {"GET_AAL_DRV_STATS", "GET_SUNI_STATS", "GET_LEC_STATE", "GET_IP_STATE"})
        EXPECT_EQ(sig.find(other), std::string::npos) << other << " while the Signalling page is shown";

    /* a tab change stops the previous page at once */
    selectTab("AAL5");
    std::string aal = logDuring(2500, [] {});
    EXPECT_EQ(aal.find("DaiSigLnkStatus"), std::string::npos) << aal;
    EXPECT_GE(count(aal, "GET_AAL_DRV_STATS"), 2u);

    /* closing sends nothing, and no timer of the closed notebook fires */
    std::string closed = logDuring(2500, [&] { closeStats(); });
    for (const char *req : {"DaiSigLnkStatus", "GET_AAL_DRV_STATS", "GET_SUNI_STATS", "GET_VC_TBL"})
        EXPECT_EQ(closed.find(req), std::string::npos) << req << " after Close";
    EXPECT_TRUE(con.running());
    closeConsole();
}

TEST_F(StatsGui, SignallingPageFollowsTheLinkAndClearsItsFrames)
{
    startConsole(sys.host->root);
    openStats();
    auto page = [](const Probe &q, int id) { return pageCtl(statsNb(q), 578, id); };
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(page(q, 200)) == green; }));
    Probe p = con.probe();
    for (int id : {198, 199, 200})
        EXPECT_EQ(look(page(p, id)), green) << id;
    EXPECT_EQ(page(p, 202).text, "ILMI Static Registration");
    EXPECT_EQ(page(p, 203).text, "Data transfer ready");
    EXPECT_EQ(page(p, 204).text, "Signalling Ready");
    EXPECT_EQ(page(p, 146).text.size(), 38u) << page(p, 146).text;
    EXPECT_EQ(page(p, 168).text.size(), 20u) << page(p, 168).text;
    std::string mac = sys.host->mac(0);
    for (auto &ch : mac)
        ch = char(toupper(ch));
    EXPECT_EQ(page(p, 168).text.substr(0, 17), mac);

    /* the signalling row: VPI/VCI text and counts growing with SSCOP traffic */
    auto cells = [&] { return probeTableCells(con, 578, 207).at(0); };
    ASSERT_TRUE(con.until([&](const Probe &) { return cells().count({1, 2}) != 0; })) << "no VCI 5 row";
    auto c0 = cells();
    EXPECT_EQ(c0.at({0, 1}), "ILMI");
    EXPECT_EQ(c0.at({0, 2}), "Signalling");
    EXPECT_EQ(c0.at({1, 0}), "VPI/VCI");
    EXPECT_EQ(c0.at({1, 2}), "  0/   5");
    EXPECT_TRUE(con.until(
        [&](const Probe &) {
            return num(cells().at({2, 2})) > num(c0.at({2, 2}));
        },
        20000))
        << "Frames In of VCI 5 did not grow";

    /* Clear: the rows drop to the counts since then; lamps and texts stay */
    unsigned long before = num(cells().at({3, 2}));
    clearStats();
    auto c1 = cells();
    EXPECT_LT(num(c1.at({3, 2})), before);
    EXPECT_LE(num(c1.at({2, 2})), 2u);
    EXPECT_EQ(page(con.probe(), 203).text, "Data transfer ready");
    if (c1.count({1, 1})) {
        EXPECT_EQ(c1.at({1, 1}), "  0/  16");
        EXPECT_LE(num(c1.at({2, 1})), 2u);
    }
    shot("stats-signalling-cleared");

    /* the switch takes the port's line down: lamps and texts follow, and back */
    ASSERT_TRUE(sys.sw->line(0, false));
    EXPECT_TRUE(
        con.until([&](const Probe &q) { return look(page(q, 199)) != green && look(page(q, 200)) != green; }, 60000))
        << page(con.probe(), 203).text;
    p = con.probe();
    EXPECT_NE(page(p, 203).text, "Data transfer ready");
    EXPECT_NE(page(p, 204).text, "Signalling Ready");
    shot("stats-signalling-line-down");
    ASSERT_TRUE(sys.sw->line(0, true));
    EXPECT_TRUE(
        con.until([&](const Probe &q) { return look(page(q, 199)) == green && look(page(q, 200)) == green; }, 60000));
    EXPECT_EQ(page(con.probe(), 204).text, "Signalling Ready");
    EXPECT_NE(con.out().find(" --> Yellow"), std::string::npos);
    ASSERT_TRUE(sig_wait([&] { return sys.host->all_up(); }));
    closeStats();
    closeConsole();
}

TEST_F(StatsGui, Aal5PageAlarmsCountersAndSeparateBaselines)
{
    startConsole(sys.host->root);
    openStats();
    openStats();
    selectTab("AAL5", 0);
    selectTab("AAL5", 1);
    auto page = [](const Probe &q, int id, size_t nb = 0) {
        auto v = statsNbs(q);
        return nb < v.size() ? pageCtl(v[nb], 579, id) : ProbeCtl();
    };
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(page(q, 224)) == green; }));
    Probe p = con.probe();
    EXPECT_EQ(page(p, 217).text, "155 UTP");
    for (int id = 224; id <= 229; id++)
        EXPECT_EQ(look(page(p, id)), green) << id;
    EXPECT_EQ(page(p, 209).text, "Primary");
    EXPECT_EQ(page(p, 212).text, "Active");
    EXPECT_EQ(page(p, 211).text, "1");
    EXPECT_EQ(page(p, 218).text, "LOS:");
    for (int id : {213, 214, 215, 216, 230, 231, 232, 234, 235, 236})
        EXPECT_FALSE(page(p, id).text.empty()) << id;
    ASSERT_TRUE(con.until([&](const Probe &q) { return num(page(q, 214).text) > 0; }, 20000));
    shot("stats-aal5");

    /* Clear on the first notebook: its counters restart, the second's keep counting */
    unsigned long second = num(page(con.probe(), 214, 1).text);
    clearStats(0);
    p = con.probe();
    EXPECT_LE(num(page(p, 214).text), 5u) << page(p, 214).text;
    EXPECT_GE(num(page(p, 214, 1).text), second);

    /* line down: LOS, LOF, OOF, AIS and FERF red, LOP red through LOF */
    ASSERT_TRUE(sys.sw->line(0, false));
    EXPECT_TRUE(con.until([&](const Probe &q) { return look(page(q, 224)) == red; }, 20000));
    p = con.probe();
    for (int id : {224, 225, 227, 228, 229})
        EXPECT_EQ(look(page(p, id)), red) << id;
    shot("stats-aal5-line-down");
    ASSERT_TRUE(sys.sw->line(0, true));
    EXPECT_TRUE(con.until(
        [&](const Probe &q) {
            for (int id = 224; id <= 229; id++)
                if (look(page(q, id)) != green)
                    return false;
            return true;
        },
        20000));
    ASSERT_TRUE(sig_wait([&] { return sys.host->all_up(); }));
    closeStats(1);
    closeStats(0);
    closeConsole();
}

TEST_F(StatsGui, ServicePagesWithoutTheirServices)
{
    startConsole(sys.host->root, {"-DEBUG", "-ADV"});
    openStats();
    Probe p = con.probe();
    EXPECT_EQ(tabTitles(statsNb(p)),
              (std::vector<std::string>{"Signalling", "AAL5", "LEC ...", "LES ...", "LECS", "1577"}));
    /* nothing enabled: the state lamps greyed, fields empty, tables empty */
    for (auto [title, tmpl, fields] :
         {std::tuple{"LEC ...", 580, std::vector<int>{158, 239, 240, 241, 242, 146, 168}},
          std::tuple{"LES ...", 581, std::vector<int>{158, 240, 241, 146, 168, 247, 248}},
          std::tuple{"LECS", 582, std::vector<int>{240, 250, 251, 146, 168, 253, 254, 255, 256, 257}},
          std::tuple{"1577", 583, std::vector<int>{213, 215, 230, 232}}}) {
        selectTab(title);
        ASSERT_TRUE(con.settled(statsNb));
        p = con.probe();
        EXPECT_EQ(look(pageCtl(statsNb(p), tmpl, 238)), off) << title;
        for (int id : fields)
            EXPECT_EQ(pageCtl(statsNb(p), tmpl, id).text, "") << title << " " << id;
        shot(std::string("stats-empty-") + std::to_string(tmpl));
    }
    auto tabs = probeCtlTabs(con, 580, 150);
    ASSERT_EQ(tabs.size(), 16u);
    EXPECT_EQ(tabs[15].title, "16");
    EXPECT_EQ(probeCtlTabs(con, 583, 258).at(0).title, "Client 1");
    EXPECT_NE(con.out().find(" --> Gray2"), std::string::npos);
    closeStats();
    closeConsole();
}

TEST_F(StatsGui, RedundantPairDataLink)
{
    /* a host of its own whose adapters 0 and 1 are a pair */
    SigHost pairHost;
    ASSERT_TRUE(pairHost.start(*sys.sw, base + "/pair", "P", 2, 2));
    for (auto [sect, key, val] : {std::tuple{"/Adapter0/RedundantLink0", "RLBackup", "1"},
                                  std::tuple{"/Adapter0/RedundantLink0", "RLAutoSwitch", "0"},
                                  std::tuple{"/Adapter1/RedundantLink0", "RLPrimary", "0"}})
        ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, pairHost.root), 0);
    setenv("ATM_ROOT", pairHost.root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    ASSERT_EQ(dai_open(0, O_RDWR, &h), 0);
    const rdlink_req_t pair[2] = {{1, 1, 0}, {0, -1, 0}};
    for (int a = 0; a < 2; a++) {
        phyRequest r(h, static_cast<unsigned char>(a), 0);
        ASSERT_EQ(r.setRDLINK(&pair[a]), 0) << a;
    }
    startConsole(pairHost.root);
    auto openFor = [&](int row) -> std::string {
        int x = 0, y = 0;
        EXPECT_TRUE(probeCellCentre(con, 567, 101, 2, row, &x, &y));
        raise(con.probe().win(567)->xid);
        xClick(con, x, y);
        return logDuring(0, [&] { openStats(); });
    };
    auto aal = [](const Probe &q, int id) { return pageCtl(statsNb(q), 579, id); };

    /* the backup standing by (state 1): the AAL5 page alone, for itself */
    std::string log = openFor(2);
    EXPECT_NE(log.find("DStatsDlg: PhysLink == 1, Data Link == -1."), std::string::npos) << log;
    EXPECT_EQ(tabTitles(statsNb(con.probe())), (std::vector<std::string>{"AAL5"}));
    EXPECT_TRUE(con.until([&](const Probe &q) { return aal(q, 212).text == "Inactive"; }));
    Probe p = con.probe();
    EXPECT_EQ(aal(p, 209).text, "Backup");
    EXPECT_EQ(aal(p, 211).text, "2");
    shot("stats-backup-standing-by");
    closeStats();

    /* the backup carrying its primary: the primary's protocol pages, its own AAL5 page */
    phyRequest sw0(h, 0, 0);
    ASSERT_EQ(sw0.do_RDLINK_Switch(0), 0);
    ASSERT_TRUE(con.until(
        [](const Probe &q) {
            const ProbeWin *w = q.win(567);
            return w && w->cells.count({5, 2}) && w->cells.at({5, 2}) == "Active";
        },
        20000));
    log = openFor(2);
    EXPECT_NE(log.find("DStatsDlg: PhysLink == 1, Data Link == 0."), std::string::npos) << log;
    EXPECT_EQ(tabTitles(statsNb(con.probe())), (std::vector<std::string>{"Signalling", "AAL5", "LEC ...", "1577"}));
    selectTab("AAL5");
    EXPECT_TRUE(con.until([&](const Probe &q) { return aal(q, 212).text == "Active"; }));
    EXPECT_EQ(aal(con.probe(), 211).text, "2");
    EXPECT_EQ(aal(con.probe(), 209).text, "Backup");
    shot("stats-backup-carrying");
    closeStats();

    /* the primary it carries (state 1): no data link */
    log = openFor(1);
    EXPECT_NE(log.find("DStatsDlg: PhysLink == 0, Data Link == -1."), std::string::npos) << log;
    closeStats();
    dai_close(0, h);
    closeConsole();
    pairHost.stop();
}

} // namespace
