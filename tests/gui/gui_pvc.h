// Steps on the setup notebook's PVC tables and forms shared by the console's
// PVC tests: the forms' controls, opening and answering them, the tables'
// rows, and the module's own PVC tables read back through the DAI.
#ifndef GUI_PVC_H
#define GUI_PVC_H

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui_setup.h"

/* A control of a window that may not be up (yet): an empty one then. */
inline const ProbeCtl &ctlOf(const ProbeWin *w, int tmpl, int id)
{
    static const ProbeCtl none;
    return w ? pageCtl(w, tmpl, id) : none;
}
inline const ProbeCtl &lecCtl(const Probe &q, int id) { return ctlOf(setupNb(q), 574, id); }
inline const ProbeCtl &ipCtl(const Probe &q, int id) { return ctlOf(setupNb(q), 577, id); }
inline const ProbeCtl &dlgCtl(const Probe &q, int tmpl, int id) { return ctlOf(q.win(tmpl), tmpl, id); }

inline void closeSetup(const Console &con, const char *button)
{
    xClickCtl(con, setupNb(con.probe())->buttons.at(button));
    ASSERT_TRUE(con.until([](const Probe &q) { return q.notebookStarting("Setup ") == nullptr; }));
}

/* Opens a PVC form through a page button and waits until it stands still. */
inline void openForm(const Console &con, const ProbeCtl &button, int tmpl, const char *caption)
{
    xClickCtl(con, button);
    ASSERT_TRUE(con.until([tmpl](const Probe &q) { return q.win(tmpl) != nullptr; })) << caption;
    ASSERT_TRUE(con.settled([tmpl](const Probe &q) { return q.win(tmpl); }));
    EXPECT_EQ(con.probe().win(tmpl)->caption, caption);
}

/* Rows of a module PVC table of adapter 0 (LEC 0's bridged PVCs, the Classical IP PVCs):
   VCI, last MAC or IP byte, LLC */
struct ModPvc {
    int vci, mac5, llc;
    bool operator==(const ModPvc &) const = default;
};
inline std::vector<ModPvc> modulePvcs(SigHost *h, int cls, int type, int row)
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
inline std::vector<ModPvc> lecPvcs(SigHost *h) { return modulePvcs(h, DAI_LEC_INFO, GET_BRDG_PVC_TBL, 24); }
inline std::vector<ModPvc> ipPvcs(SigHost *h) { return modulePvcs(h, DAI_CLIP_INFO, GET_IP_PVC_TBL, 20); }

inline std::set<int> vcis(const std::vector<ModPvc> &v)
{
    std::set<int> s;
    for (auto &p : v)
        s.insert(p.vci);
    return s;
}

/* The PVC table's row labels (column 0) and one other column. */
inline std::vector<std::string> column(const Probe &q, int tmpl, int col)
{
    std::vector<std::string> out;
    if (const ProbeWin *nb = setupNb(q))
        for (auto &r : nb->rows(tmpl, 170, col))
            out.push_back(r[size_t(col)]);
    return out;
}

inline void clickRow(const Console &con, int tmpl, int row)
{
    Probe p = con.probe();
    const ProbeWin::Cell *c = setupNb(p)->cell(tmpl, 170, 1, row);
    ASSERT_NE(c, nullptr) << row;
    xClick(con, c->x + c->w / 2, c->y + c->h / 2);
}

/* Adds a LEC PVC through the dialog: MAC aa:..:mac5, the VCI, LLC, default or not. */
inline void addLecPvc(const Console &con, int mac5, int vci, bool dflt)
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
    closeForm(con, 569, 283);
}

/* The PVC files under a root's /etc/atm (every file there but vrconf), and the VCIs of their "VC" lines. */
inline std::string pvcFiles(const std::string &root)
{
    std::string text;
    for (auto &e : std::filesystem::recursive_directory_iterator(root + "/etc/atm"))
        if (e.is_regular_file() && e.path().filename() != "vrconf")
            text += "# " + e.path().string() + "\n" + sig_file(e.path().string());
    return text;
}
inline std::set<int> fileVcis(const std::string &text)
{
    std::set<int> v;
    for (size_t at = text.find("\tVC "); at != std::string::npos; at = text.find("\tVC ", at + 1)) {
        size_t eq = text.find('=', at);
        if (eq != std::string::npos)
            v.insert(atoi(text.c_str() + eq + 1));
    }
    return v;
}

/* The PVC file the profile names for LEC lec of adapter 0, empty when another LEC names it too. */
inline std::string lecPvcFile(const std::string &root, int lec)
{
    std::string conf = sig_file(root + "/etc/atm/vrconf"), name;
    std::vector<std::string> names;
    for (size_t at = conf.find("PvcConfFile"); at != std::string::npos; at = conf.find("PvcConfFile", at + 1)) {
        size_t eq = conf.find('=', at), end = conf.find('\n', at);
        std::string v = conf.substr(eq + 1, end - eq - 1);
        v.erase(0, v.find_first_not_of(" \t"));
        names.push_back(v);
    }
    if (size_t(lec) >= names.size() || names[size_t(lec)].empty() ||
        std::count(names.begin(), names.end(), names[size_t(lec)]) != 1)
        return "";
    return sig_file(root + names[size_t(lec)]);
}

/* replaceText for a text whose last key raises a notice. */
inline void replaceTextUntilBox(const Console &con, const ProbeCtl &c, const std::string &text)
{
    xClickCtl(con, c);
    xKeys(con, {"End", "shift+Home"});
    xTypeUntilBox(con, text);
}

/* Opens a drop-down list by its arrow and clicks its first entry. */
inline void pickFirstEntry(const Console &con, const ProbeCtl &c)
{
    xClick(con, c.x + c.w - 8, c.y + c.h / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xClickUntilBox(con, c.x + c.w / 2, c.y + c.h + 10);
}

/* The LEC page of the Setup notebook with its LEC enabled, and the Add form open. */
inline void openLecAdd(const Console &con)
{
    ASSERT_NO_FATAL_FAILURE(openSetupPage(con, "LEC...", 574));
    if (!lecCtl(con.probe(), 151).checked) {
        xClickCtl(con, lecCtl(con.probe(), 151));
        ASSERT_TRUE(con.until([](const Probe &q) { return lecCtl(q, 171).sensitive; }));
    }
    ASSERT_NO_FATAL_FAILURE(openForm(con, lecCtl(con.probe(), 171), 569, "Add PVC Settings"));
}

#endif
