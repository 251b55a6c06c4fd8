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
#include "gui_stats.h"
#include "gui_pair.h"
#include "sig_env.h"

namespace
{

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

struct StatsGui : StatsSuite {
    static void SetUpTestSuite() { startSuite("vrstats"); }
};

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

    /* closing sends nothing of its own (the shown page's poll may still come
       while the click travels), and no timer of the closed notebook fires */
    std::string closing = logDuring(0, [&] { closeStats(); });
    for (const char *req : {"DaiSigLnkStatus", "GET_VC_TBL"})
        EXPECT_EQ(closing.find(req), std::string::npos) << req << " while closing";
    std::string closed = logDuring(2500, [] {});
    for (const char *req : {"DaiSigLnkStatus", "GET_AAL_DRV_STATS", "GET_SUNI_STATS", "GET_VC_TBL"})
        EXPECT_EQ(closed.find(req), std::string::npos) << req << " after Close";
    EXPECT_TRUE(con.running());
    closeConsole();
}

TEST_F(StatsGui, SignallingPageLampsTextsAndFrames)
{
    startConsole(sys.host->root);
    openStats();
    auto page = [](const Probe &q, int id) { return pageCtl(statsNb(q), 578, id); };
    ASSERT_TRUE(con.until([&](const Probe &q) { return look(page(q, 200)) == green; }));
    Probe p = con.probe();
    for (int id : {198, 199, 200})
        EXPECT_EQ(look(page(p, id)), green) << id;
    /* a lamp takes no click: neither pressed nor changed */
    xClickCtl(con, page(p, 200));
    ASSERT_TRUE(con.settled(statsNb));
    EXPECT_EQ(look(page(con.probe(), 200)), green);
    EXPECT_EQ(page(con.probe(), 200).state, page(p, 200).state);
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

    /* Clear on the AAL5 page leaves the Signalling page's baselines */
    ASSERT_TRUE(con.until(
        [&](const Probe &) {
            return num(cells().at({3, 2})) >= 3;
        },
        20000))
        << "Frames Out of VCI 5 did not grow again";
    unsigned long kept = num(cells().at({3, 2}));
    selectTab("AAL5");
    ASSERT_TRUE(con.settled(statsNb));
    clearStats();
    selectTab("Signalling");
    ASSERT_TRUE(con.until([&](const Probe &q) { return pageCtl(statsNb(q), 578, 207).visible; }));
    ASSERT_TRUE(con.settled(statsNb));
    EXPECT_GE(num(cells().at({3, 2})), kept) << "not rebased by the other page's Clear";

    closeStats();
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
    /* the LEC page's tips count up, whichever table */
    selectTab("LEC ...");
    ASSERT_TRUE(con.settled(statsNb));
    p = con.probe();
    const ProbeCtl &t243 = pageCtl(statsNb(p), 580, 243), &t244 = pageCtl(statsNb(p), 580, 244);
    ASSERT_TRUE(xMove(t243.x + t243.w / 2, t243.y + t243.h / 2));
    unsigned first = 0;
    ASSERT_TRUE(con.until([&](const Probe &q) {
        first = unsigned(atoi(pageCtl(statsNb(q), 580, 243).tip.c_str()));
        return first > 0;
    })) << pageCtl(statsNb(con.probe()), 580, 243).tip;
    ASSERT_TRUE(xMove(t244.x + t244.w / 2, t244.y + t244.h / 2));
    EXPECT_TRUE(con.until([&](const Probe &q) {
        return pageCtl(statsNb(q), 580, 244).tip == std::to_string(first + 1);
    })) << pageCtl(statsNb(con.probe()), 580, 244).tip;
    shot("stats-lec-tip");
    auto tabs = probeCtlTabs(con, 580, 150);
    ASSERT_EQ(tabs.size(), 16u);
    EXPECT_EQ(tabs[15].title, "16");
    EXPECT_EQ(probeCtlTabs(con, 583, 258).at(0).title, "Client 1");
    EXPECT_NE(con.out().find(" --> Gray2"), std::string::npos);
    closeStats();
    closeConsole();
}

TEST_F(StatsGui, TableFontReachesOnlyLaterTables)
{
    startConsole(sys.host->root);
    openStats();
    auto width = [](const ProbeWin *w) { return w->tableCells.at({578, 207, 1, 1}).w; };
    int before = width(statsNbs(con.probe()).at(0));

    /* Global Settings, Fonts: size 18 chosen, confirmed, then OK */
    Probe p = con.probe();
    xRaise(p.win(567)->xid);
    xClickCtl(con, *p.win(567)->ctl(108));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.notebook("Global Settings"); }));
    xClickCtl(con, *con.probe().notebook("Global Settings")->ctl(267));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(-3) != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(-3); }));
    ProbeWin chooser = *con.probe().win(-3);
    EXPECT_EQ(chooser.caption, "Font");
    /* the size field right of "Size", the OK button at the bottom right */
    xClick(con, chooser.x + 490, chooser.y + 14);
    xKeys(con, {"End", "shift+Home"});
    xType(con, "18");
    xKeys(con, {"Return"});
    xShot(chooser.xid, "global-font-chooser");
    xClick(con, chooser.x + chooser.w - 86, chooser.y + chooser.h - 16);
    ASSERT_TRUE(con.until([](const Probe &q) { return q.win(-3) == nullptr; }));
    xClickCtl(con, con.probe().notebook("Global Settings")->buttons.at("ok"));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebook("Global Settings") == nullptr; }));

    /* a new notebook's tables measure their columns in the new font; the open one keeps its own */
    size_t at = con.out().size();
    openStats();
    p = con.probe();
    ASSERT_EQ(statsNbs(p).size(), 2u);
    EXPECT_EQ(width(statsNbs(p)[0]), before) << "built before the change";
    EXPECT_GT(width(statsNbs(p)[1]), before) << "built after it";
    EXPECT_NE(con.out().find("Table Point Size == 180", at), std::string::npos) << con.out().substr(at);
    closeStats(1);
    closeStats(0);
    closeConsole();
}

TEST_F(StatsGui, RedundantPairDataLink)
{
    /* a host of its own whose adapters 0 and 1 are a pair */
    SigHost pairHost;
    dai_hdl_t *h = nullptr;
    ASSERT_NO_FATAL_FAILURE(startPairHost(pairHost, *sys.sw, base + "/pair", &h));
    startConsole(pairHost.root);
    auto openFor = [&](int row) -> std::string {
        int x = 0, y = 0;
        EXPECT_TRUE(probeCellCentre(con, 567, 101, 2, row, &x, &y));
        xRaise(con.probe().win(567)->xid);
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
