// The setup notebook's LAN Emulation client page.
#include <cstring>

#include "vorantis.h"
#include "vr_pvcdlg.h"
#include "vrlog.h"

/* ---- PVC table ---- */

LECPGPvcTBL::LECPGPvcTBL(zDialogPage *parent, int id, zTableModel *m) : myTable(parent, id, m)
{
    // Titles come as consecutive strings ended by an empty one; at most four are used, for columns
    // 1 to 4.
    auto *p = static_cast<const char *>(zAppFindResource(547, zResStringList));
    for (int c = 1; p && *p && c <= 4; c++, p += strlen(p) + 1)
        model->setText({c, 0}, p);
    addAttr(zaReadOnly, 0, 0, 4, 2003, 1);
    // Column widths are measured from sample texts, one per column. The first leaves room for the
    // asterisk that marks the default PVC.
    const char *samples[] = {" *199 ", "AA:AA:AA:AA:AA:AA ", "VPI/VCI ", "Encapsulation ", "Broadcast "};
    for (int c = 0; c <= 4; c++)
        setColWidth(c, textWidth(samples[c]) + 4);
    setRowHeight(0, textHeight() + 4);
}

// Shows the PVCs of the client with zero-based index lec. The caller passes the index because
// shown still names the old client while the tabs are changing.
void LECPGPvcTBL::Update(int lec)
{
    const auto &l = xferBuffer[lec].pvcs;
    int n = int(l.entries());
    if (model->nrows != n)
        model->resize(4, n);
    // Room for a MAC address of 17 characters with its colons and the closing NUL.
    char buf[20];
    for (int i = 0; i < n; i++) {
        const AtmBridgedPvc &r = l.at(size_t(i));
        // The third record reads "*3" if it is the default and "3" otherwise.
        std::string label = (r.dflt ? "*" : "") + std::to_string(i + 1);
        std::string vc = std::to_string(BoardVPI) + " / " + std::to_string(r.vci);
        macAddress m = r.mac;
        SetCellText({0, i + 1}, label.c_str());
        SetCellText({1, i + 1}, m.GetFMacAddress(buf));
        SetCellText({2, i + 1}, vc.c_str());
        SetCellText({3, i + 1}, r.encap == 1 ? "LLC_SNAP" : "NULL");
        SetCellText({4, i + 1}, r.bcast == 1 ? "TRUE" : "FALSE");
    }
    if (n > 0)
        setActive({1, n});
    redraw();
}

/* ---- page ---- */

DConfigDlgLECPG::DConfigDlgLECPG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 574), nb(n)
{
    Setup(0);
    setBackground(192, 192, 192);
    if (ConfDaiOpenSuccess)
        req = std::make_unique<lecRequest>(SetupIoctlDesc, static_cast<unsigned char>(currentAdapter), 0);
    // shown is the client whose values the controls hold at the moment, target the one being
    // switched to. Both are zero-based, while the tab labels start at 1.
    shown = target = 0;
    selRow = 0;
    struct Tip {
        int id;
        const char *text;
    };
    static const Tip tips[] = {{151, "Enable Current Client"},
                               {153, "Click to enable MPOA protocol"},
                               {154, "Click to allow LANE Version 2 connections"},
                               {155, "Click to retain Data Direct VCs on server failure"},
                               {164, "Layer 3 MTU Size"},
                               {165, "Use LECS for Registration"},
                               {166, "Bypass LECS & Specify LES"},
                               {146, "Address of LECS or LES if bypassed"},
                               {171, "Add New PVC"},
                               {172, "Modify Selected PVC"},
                               {173, "Delete Selected PVC"}};
    for (const Tip &t : tips)
        ctl(t.id)->setTip(t.text);
    ctl(151)->bind(&enabled);
    ctl(152)->bind(&pvcOnly);
    ctl(129)->bind(&macText);
    ctl(129)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    /* the hidden MPOA box keeps the loaded value, so an unedited V2 value 2 stays 2 */
    ctl(153)->bind(&mpoa);
    ctl(153)->show(false);
    ctl(154)->bind(&v2);
    ctl(155)->bind(&enhanced);
    ctl(158)->bind(&elanName);
    // Both lists must be filled before setDefaults selects entries in them by position.
    ctl(160)->fillFromList(545);
    ctl(162)->fillFromList(546);
    ctl(164)->setMask("####");
    ctl(164)->bind(&l3Mtu);
    ctl(165)->bind(&useLecs);
    ctl(166)->bind(&useLes);
    vrAddressMasks(this);
    ctl(146)->bind(&prefix);
    ctl(168)->bind(&esiSel);
    model = std::make_unique<zTableModel>(4, 10);
    table = std::make_unique<LECPGPvcTBL>(this, 170, model.get());
    table->onActiveCell = [this] { selRow = table->active().row; };
    ctl(151)->onClick = [this] { ToggleControls(); };
    ctl(152)->onClick = [this] { clickedPvcOnlyCB(); };
    const int pvcButtons[3][2] = {{171, 506}, {172, 507}, {173, 508}};
    for (auto &b : pvcButtons)
        ctl(b[0])->setStrip(b[1]);
    ctl(171)->onClick = [this] { clickedAddBTN(); };
    ctl(172)->onClick = [this] { clickedModifyBTN(); };
    ctl(173)->onClick = [this] { clickedDeleteBTN(); };
    ctl(154)->onClick = [this] { clickedv2CapableCB(); };
    ctl(156)->onClick = [this] { clickedvcDefaultsBTN(); };
    ctl(165)->onClick = [this] { clickedLECSRBGroup(165); };
    ctl(166)->onClick = [this] { clickedLECSRBGroup(166); };
    // Loads client 1 into the controls. ToggleControls has to follow, as it decides from the
    // loaded checks what is enabled.
    setDefaults(0);
    ToggleControls();
    zControl *tabs = ctl(150);
    for (int i = 1; i <= ATM_MAX_LECS; i++)
        tabs->addTab(std::to_string(i).c_str());
    // Should selecting the first tab run the handler, shown and target are both 0, so client 1 is
    // stored and loaded again in place.
    tabs->onSelChange = [this] { selChangeLecTB(); };
    tabs->selectTab(0);
}

// The order protects the data. Going from tab 1 to tab 3 sets target to 2, saves the controls into
// buffer 0, loads buffer 2 and only then sets shown to 2. Loading first would write client 3's
// values into client 1. The controls are toggled last because the new client may have other
// checks.
void DConfigDlgLECPG::selChangeLecTB()
{
    target = ctl(150)->selection();
    storeDefaults(shown);
    setDefaults(target);
    shown = target;
    ToggleControls();
}

DConfigDlgLECPG::~DConfigDlgLECPG() = default;

// Copies one client's buffer into the bound members without touching a control; setDefaults does
// the loading.
void DConfigDlgLECPG::Setup(int n)
{
    const LECXferBuffer &b = xferBuffer[n];
    enabled = b.Enabled;
    pvcOnly = b.Config;
    enhanced = b.EnhancedVC;
    // One number carries two settings: 0 is neither, 1 is LANE version 2 alone, and 2 is version 2
    // with MPOA. The two lines below split it over the two check boxes.
    loadedV2 = b.V2_Capable;
    v2 = loadedV2 == 2 ? 1 : loadedV2;
    mpoa = loadedV2 == 2 ? 1 : 0;
    macText = b.macText.data();
    elanName = b.elanName.data();
    prefix = b.prefix.data();
    esiSel = b.esiSel.data();
    l3Mtu = b.L3Mtu;
    typeIndex = b.ElanType;
    useLecs = b.Lecs ? 1 : 0;
    useLes = !useLecs;
    // The stored MTU code is not the list position. With version 2 on, "1580" sits at position 1
    // but has code 4, so codes 0, 1, 2, 3, 4 go to positions 0, 2, 3, 4, 1. With it off, codes 0
    // to 3 are the positions themselves.
    unsigned m = b.mtuIndex;
    if (v2) {
        mtuIndex = m == 0 ? 0 : (m <= 3 ? int(m) + 1 : (m == 4 ? 1 : -1));
    } else {
        mtuIndex = m <= 3 ? int(m) : -1;
        if (m == 4)
            vrlog << "MTU 1580 NOT allowed if Not v2 capable" << std::endl;
    }
    // Reached by codes above 4, and by code 4 when version 2 is off. The first entry is then used,
    // so the list never gets a negative position from here.
    if (mtuIndex < 0) {
        vrlog << "Unknown MTU: " << m << " Setting to 1516" << std::endl;
        mtuIndex = 0;
    }
}

// Saves the controls into buffer n. On a tab change this must be the client being left, not the
// one just selected. The PVC list and the VC defaults are absent because their own handlers write
// them straight to the buffer.
void DConfigDlgLECPG::storeDefaults(int n)
{
    for (int id : {151, 152, 153, 154, 155, 158, 164, 146, 168})
        ctl(id)->store();
    LECXferBuffer &b = xferBuffer[n];
    b.prefix = RWCString(prefix);
    b.esiSel = RWCString(esiSel);
    b.elanName = RWCString(elanName);
    b.L3Mtu = static_cast<uint16_t>(l3Mtu);
    b.Lecs = static_cast<uint16_t>(ctl(165)->checked() ? 1 : 0);
    // With no entry selected, the negative position becomes type 0 and does not turn into a large
    // unsigned number.
    b.ElanType = static_cast<uint16_t>(std::max(0, ctl(160)->selection()));
    bool v2On = ctl(154)->checked();
    b.V2_Capable = static_cast<uint16_t>((v2On ? 1 : 0) + (ctl(153)->checked() ? 1 : 0));
    int i = ctl(162)->selection();
    // Reverses the mapping in Setup: with version 2 on, position 1 gives code 4 and positions 2 to
    // 4 give codes 1 to 3. Position 3 is stored as 2 and comes back as 3. No selection gives code
    // 0.
    if (v2On)
        b.mtuIndex = static_cast<uint16_t>(i == 1 ? 4 : (i >= 2 && i <= 4 ? i - 1 : 0));
    else
        b.mtuIndex = static_cast<uint16_t>(i >= 0 && i <= 3 ? i : 0);
    b.Enabled = static_cast<uint16_t>(ctl(151)->checked() ? 1 : 0);
    b.Config = static_cast<uint16_t>(ctl(152)->checked() ? 1 : 0);
    b.EnhancedVC = static_cast<uint16_t>(ctl(155)->checked() ? 1 : 0);
}

// Adds or removes "1580" at position 1 and does nothing if the list is already right, so repeated
// calls cannot duplicate it. The entries behind it move by one, so callers must select again
// afterwards.
void DConfigDlgLECPG::setMtuList(bool with1580)
{
    zControl *l = ctl(162);
    bool has = l->findEntry("1580") == 1;
    if (with1580 && !has)
        l->addEntry(1, "1580");
    else if (!with1580 && has)
        l->delEntry(1);
}

// Setup has to run first, because the controls load from the members it fills.
void DConfigDlgLECPG::setDefaults(int n)
{
    Setup(n);
    for (int id : {151, 152, 129, 153, 154, 155, 158, 164, 165, 166, 146, 168})
        ctl(id)->load();
    ctl(160)->select(typeIndex);
    // The list must have its final length before the next line, since mtuIndex was computed for
    // the list with or without "1580".
    setMtuList(v2 != 0);
    ctl(162)->select(mtuIndex);
    table->Update(n);
}

// Borrows the PVC form to edit the client's default rate. Only the peak cell rate and its units
// are copied back, and only after OK; anything else in the transfer record is dropped.
void DConfigDlgLECPG::clickedvcDefaultsBTN()
{
    LECXferBuffer &b = xferBuffer[shown];
    // A fresh record keeps values of an earlier PVC edit out of the form.
    bridgedPvcXferBuffer = AtmBridgedPvc();
    bridgedPvcXferBuffer.srv.pcr = b.srv_param.pcr;
    memcpy(bridgedPvcXferBuffer.rateUnits, b.Rate_Units, sizeof b.Rate_Units);
    bridgedPvcXferBuffer.mac = ctl(129)->text().c_str();
    // The result is copied out because the dialog exists only inside the block. It is destroyed
    // before focus returns to the notebook.
    bool accepted = false;
    {
        DLecPvcDLG d(nb, 569, 1, ctl(152)->checked(), ctl(154)->checked());
        d.runModal();
        accepted = d.completed != 0;
    }
    if (accepted) {
        b.srv_param.pcr = bridgedPvcXferBuffer.srv.pcr;
        memcpy(b.Rate_Units, bridgedPvcXferBuffer.rateUnits, sizeof b.Rate_Units);
    }
    vrFocusBack(nb);
}

void DConfigDlgLECPG::clickedv2CapableCB()
{
    // Read before setMtuList moves the entries. Turning version 2 on takes position 2 to 3, and
    // turning it off takes 3 back to 2, so the size stays the same. If "1580" itself was chosen,
    // turning it off falls back to position 0.
    int i = ctl(162)->selection();
    bool on = ctl(154)->checked();
    setMtuList(on);
    /* keep the size chosen while "1580" comes and goes at position 1 */
    ctl(162)->select(on ? (i >= 1 ? i + 1 : i) : (i == 1 ? 0 : (i > 1 ? i - 1 : i)));
}

void DConfigDlgLECPG::clickedLECSRBGroup(int id)
{
    // The two buttons are set explicitly as opposites, so one is always on whichever was clicked.
    ctl(165)->check(id == 165);
    ctl(166)->check(id == 166);
    /* LECS: the LES address typed is kept in the bound texts while the well-known LECS address shows */
    vrShowWellKnownAddress(this, id == 165);
}

// Called after each load and after clicks that change the mode.
void DConfigDlgLECPG::ToggleControls()
{
    // These controls serve switched connections, so they are off in PVC-only mode as well as when
    // the client is disabled.
    const int svc[] = {166, 165, 158, 157, 160, 159, 162, 161, 145, 146, 167, 168, 155};
    if (ctl(151)->checked()) {
        for (int id : {152, 153, 154, 169, 171, 172, 173, 163, 164})
            ctl(id)->enable(true);
        bool pvc = ctl(152)->checked();
        for (int id : svc)
            ctl(id)->enable(!pvc);
        // Control 174 appears only in PVC-only mode, just when the VC defaults button 156 is
        // unavailable.
        ctl(174)->enable(pvc);
        ctl(174)->show(pvc);
        ctl(156)->enable(!pvc);
    } else {
        for (int id : {152, 153, 154, 163, 164, 169, 171, 172, 173, 174, 156})
            ctl(id)->enable(false);
        for (int id : svc)
            ctl(id)->enable(false);
    }
    // Control 153 is enabled and disabled with the others, but must stay out of sight in both
    // branches.
    ctl(153)->show(false);
}
