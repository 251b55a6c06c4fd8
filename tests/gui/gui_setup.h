// Steps on the Setup notebook of adapter 1 shared by the console tests:
// finding it and its pages' controls, opening a page, typing into a field,
// OK with the console's log of the apply, and module requests to read back.
#ifndef GUI_SETUP_H
#define GUI_SETUP_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dai_proto.h"
#include "gui_env.h"
#include "sig_env.h"

inline const ProbeWin *setupNb(const Probe &q) { return q.notebookStarting("Setup Adapter 1 - "); }

inline int tabIndex(const ProbeWin &w, const char *title)
{
    for (size_t i = 0; i < w.tabs.size(); i++)
        if (w.tabs[i].title == title)
            return int(i);
    return -1;
}

/* A module request of the 16-byte header and its reply words. */
struct ModuleReq {
    SigReq r;
    ModuleReq(int prim, int type, int data, int unit = 0) : r(prim, type, 0, DAI_HDR_SIZE + data, DAI_HDR_SIZE + data)
    {
        r.h()->unit = static_cast<uint16_t>(unit);
    }
    uint32_t word(size_t off) const
    {
        uint32_t w = 0;
        memcpy(&w, r.b.data() + DAI_HDR_SIZE + off, 4);
        return w;
    }
    const uint8_t *bytes(size_t off) const { return r.b.data() + DAI_HDR_SIZE + off; }
};

/* A control of one page (pages share ids such as 145 and 146). */
inline const ProbeCtl &pageCtl(const ProbeWin *w, int tmpl, int id)
{
    static const ProbeCtl none;
    for (const ProbeCtl &c : w->ctls)
        if (c.tmpl == tmpl && c.id == id)
            return c;
    return none;
}

/* Opens Setup of adapter 1 at the page of that tab title and template. */
inline void openSetupPage(const Console &con, const char *title, int tmpl)
{
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) && setupNb(q)->ctl(114)->visible; }));
    ASSERT_TRUE(con.settled(setupNb));
    int i = tabIndex(*setupNb(con.probe()), title);
    ASSERT_GE(i, 0) << title << " tab missing";
    ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), i));
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return setupNb(q) && pageCtl(setupNb(q), tmpl, 151).visible; }));
}

/* OK on the Setup notebook; part: the console's log from the OK to the profile written. */
inline bool okAndLog(const Console &con, std::string &part)
{
    size_t before = con.out().size();
    xClickCtl(con, setupNb(con.probe())->buttons.at("ok"));
    if (!con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }))
        return false;
    bool written =
        tenv_wait([&] { return con.out().find(" w> WriteLink(0)", before) != std::string::npos; }, 10000, 20);
    part = con.out().substr(before);
    return written;
}

/* Selects the field's whole text and types over it. */
inline void replaceText(const Console &con, const ProbeCtl &c, const std::string &text)
{
    xClickCtl(con, c);
    xKeys(con, {"End", "shift+Home"});
    xType(con, text);
}

/* Clicks OK (283) or Cancel (284) of a form dialog and waits until it has gone. */
inline void closeForm(const Console &con, int tmpl, int button)
{
    ASSERT_TRUE(con.settled([tmpl](const Probe &q) { return q.win(tmpl); }));
    xClickCtl(con, *con.probe().win(tmpl)->ctl(button));
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return q.win(tmpl) == nullptr; }));
}

/* Answers the open box with OK or Cancel after checking its caption and text. */
inline void answerBox(const Console &con, const std::string &caption, const std::string &text, bool ok)
{
    ASSERT_TRUE(con.until([](const Probe &q) { return q.box() != nullptr; }));
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.box(); }));
    Probe p = con.probe();
    EXPECT_EQ(p.box()->caption, caption);
    EXPECT_EQ(p.box()->boxText, text);
    if (ok)
        xClick(con, p.box()->okX, p.box()->okY);
    else
        xClick(con, p.box()->cancelX, p.box()->cancelY);
    /* gone, or followed by another box */
    ASSERT_TRUE(con.until([&](const Probe &q) { return q.box() == nullptr || q.box()->boxText != text; }));
}

/* A console on a root of its own with a factory profile and no device; Setup
   answered past its "Driver Error" box, the notebook at the tab of that title. */
inline void openSetupWithoutDevice(Console &con, const std::string &root, const std::vector<std::string> &args,
                                   const char *tab)
{
    std::filesystem::create_directories(root + "/etc/atm");
    std::filesystem::create_directories(root + "/var/run");
    ASSERT_EQ(tenv_run({"vrinit", "-d", "-a", "2"}, root), 0);
    ASSERT_TRUE(con.start(root, args));
    ASSERT_TRUE(con.waitMain()) << con.out();
    ASSERT_TRUE(con.settled([](const Probe &q) { return q.win(567); }));
    xClickCtl(con, *con.probe().win(567)->ctl(105));
    ASSERT_NO_FATAL_FAILURE(
        answerBox(con, "Driver Error", "Atm Driver Not Loaded. \nNo dynamic configuration available!", true));
    ASSERT_TRUE(con.until([](const Probe &q) { return setupNb(q) != nullptr; }));
    ASSERT_TRUE(con.settled(setupNb));
    int i = tabIndex(*setupNb(con.probe()), tab);
    ASSERT_GE(i, 0) << tab;
    ASSERT_TRUE(xSelectTab(con, setupNb(con.probe())->caption.c_str(), i));
}

inline std::string hexOnly(const std::string &t)
{
    std::string r;
    for (char c : t)
        if (isxdigit(static_cast<unsigned char>(c)))
            r += char(toupper(static_cast<unsigned char>(c)));
    return r;
}

#endif
