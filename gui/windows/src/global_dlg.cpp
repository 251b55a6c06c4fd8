// The global settings notebook: refresh rate, advanced mode, table font,
// the global connection limits and the daemon's trace switches.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "vorantis.h"
#include "vrlog.h"

// The combo first falls back to entry 0, then moves to the entry equal to timerTime if list 559
// has one; findEntry gives a negative index when it has not.
DGlobalDlgAppPG::DGlobalDlgAppPG(Widget parent) : zDialogPage(parent, 584)
{
    setBackground(192, 192, 192);
    zControl *cb = ctl(265);
    cb->fillFromList(559);
    cb->select(0);
    cb->onSelChange = [this] { selChangeRefreshRateCBO(); };
    ctl(265)->setTip("Sets data refresh rate in milliseconds");
    attach(267, [this] { clickedFontBTN(); });
    zControl *adv = ctl(266);
    adv->setText(" ");
    adv->bind(&advSettings);
    adv->setTip("Enables LES/LECS tabs");
    std::string cur = std::to_string(timerTime);
    int f = cb->findEntry(cur.c_str());
    if (f >= 0)
        cb->select(f);
    // Taken from timerTime, not from the combo. With an interval missing from the list, entry 0
    // shows, but onOk still writes the old interval back unless the user picks an entry.
    refreshRate = cur;
}

void DGlobalDlgAppPG::selChangeRefreshRateCBO() { refreshRate = ctl(265)->text(); }

void DGlobalDlgAppPG::clickedFontBTN()
{
    // The chooser edits a copy, so tblFontSpec changes only when zFontChooser reports success. The
    // new font is set at once, without waiting for the notebook's OK.
    zFontSpec f = tblFontSpec;
    if (zFontChooser(win, f))
        tblFontSpec = f;
}

DGlobalDlgConnectPG::DGlobalDlgConnectPG(Widget parent) : zDialogPage(parent, 585)
{
    setBackground(192, 192, 192);
    ptToPt = atmDevices.glbl.MaxPtToPt;
    ptToMpt = atmDevices.glbl.MaxPtToMpt;
    mptEndpts = atmDevices.glbl.MaxMptEndpts;
    unsigned *v[3] = {&ptToPt, &ptToMpt, &mptEndpts};
    for (int i = 0; i < 3; i++) {
        zControl *c = ctl(268 + i);
        c->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
        c->setMask("####");
        c->bind(v[i]);
    }
}

// The boxes start from the three global switches. A click only sets changed; the globals and the
// signalling layer are left alone until onOk, which sends nothing if no box was clicked.
DGlobalDlgDebugPG::DGlobalDlgDebugPG(Widget parent) : zDialogPage(parent, 586)
{
    setBackground(192, 192, 192);
    int *g[3] = {&ApiDbgCB, &SignallingDbgCB, &IlmiDbgCB};
    for (int i = 0; i < 3; i++) {
        zControl *c = ctl(271 + i);
        c->check(*g[i] != 0);
        c->onClick = [this] { changed = true; };
    }
    ctl(274)->setText(std::to_string(brovak_vr_build_id).c_str());
}

void DGlobalDlgDebugPG::StoreDefaults()
{
    ApiDbgCB = ctl(271)->checked() ? 1 : 0;
    SignallingDbgCB = ctl(272)->checked() ? 1 : 0;
    IlmiDbgCB = ctl(273)->checked() ? 1 : 0;
}

DGlobalDlg::DGlobalDlg(zTopWin *parent) : zNotebookDialog(parent, "Global Settings", 585)
{
    app = std::make_unique<DGlobalDlgAppPG>(pageParent());
    // The font chooser opened by the first page needs this dialog as its parent window, so win
    // must be set before the button can be used.
    app->win = this;
    conn = std::make_unique<DGlobalDlgConnectPG>(pageParent());
    debug = std::make_unique<DGlobalDlgDebugPG>(pageParent());
    addPage(app.get());
    addPage(conn.get());
    addPage(debug.get());
    setIcon(103);
    // Without an open device sig stays null, and onOk then skips the whole trace part.
    if (DaiOpenSuccess)
        sig = std::make_unique<sigRequest>(ioctlDesc, 0, 0);
    centre();
    show();
    selectPage(0);
}

DGlobalDlg::~DGlobalDlg() = default;

int DGlobalDlg::onOk()
{
    timerTime = atoi(app->refreshRate.c_str());
    if (debug->changed && sig) {
        debug->StoreDefaults();
        if (getuid() != 0) {
            zMessageBox(this, "Privilege Error", "Insufficient Privileges.\nUnable to Modify Signalling Parameters!",
                        MB_ICONEXCLAMATION);
            return 0;
        }
        // Each layer number is a separate bit and gets its own request. With only the first box
        // checked, the calls are Trace(1, 1), Trace(2, 0) and Trace(4, 0).
        struct {
            unsigned char layer;
            int *on;
        } tr[3] = {{1, &ApiDbgCB}, {2, &SignallingDbgCB}, {4, &IlmiDbgCB}};
        // A failing layer does not stop the loop; the errors are gathered so that the user gets
        // one message for all of them.
        std::string failed;
        for (auto &t : tr)
            if (sig->Trace(t.layer, static_cast<unsigned char>(*t.on & 0xFF)) != 0)
                failed += std::string("\nTrace ") + std::to_string(t.layer) + ": " + vrReqErr(sig.get());
        if (!failed.empty())
            zMessageBox(this, "Signalling", ("Trace requests failed:" + failed).c_str(), MB_ICONEXCLAMATION);
    }
    return 0;
}
