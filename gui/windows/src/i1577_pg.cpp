// The setup notebook's Classical IP page.
#include <cstring>
#include <sstream>

#include "vorantis.h"
#include "vrlog.h"

namespace
{
/* the padded form of the masked IP fields, e.g. _10.__9.__0.__2 */
std::string ipShown(const RWCString &t)
{
    ipAddress a;
    return a.textLU(t.data());
}

// The way back from ipShown: the field text is parsed by ipAddress and written out again in the
// form the transfer buffer keeps.
RWCString ipStored(const std::string &t)
{
    ipAddress a;
    return RWCString(a.text(t.c_str(), 0));
}
} // namespace

/* ---- PVC table ---- */

I1577PGPvcTBL::I1577PGPvcTBL(zDialogPage *parent, int id, zTableModel *m) : myTable(parent, id, m)
{
    // The resource is a run of NUL-terminated strings closed by an empty one, so strlen(p) + 1
    // steps to the next title. A missing resource or a short list leaves the remaining headers
    // untouched.
    auto *p = static_cast<const char *>(zAppFindResource(551, zResStringList));
    for (int c = 1; p && *p && c <= 3; c++, p += strlen(p) + 1)
        model->setText({c, 0}, p);
    addAttr(zaReadOnly, 0, 0, 3, 2003, 1);
    setColWidth(0, textWidth("99") + 8);
    setColWidth(1, textWidth("000.000.000.000") + 8);
    setColWidth(2, textWidth("VPI/VCI") + 8);
    setColWidth(3, textWidth("Encapsulation") + 8);
    setRowHeight(0, textHeight() + 4);
}

// Rebuilds the rows from ip1577XferBuffer, so it has to run after each change to that list. Row 0
// holds the titles, which puts record i in row i + 1.
void I1577PGPvcTBL::Update()
{
    const auto &l = ip1577XferBuffer.pvcs;
    int n = int(l.entries());
    if (model->nrows != n)
        model->resize(3, n);
    // A first record with VCI 40 on VPI 0 fills row 1 with "1", its address, "0 / 40" and the
    // encapsulation. An encap value other than 1 is shown as NULL.
    for (int i = 0; i < n; i++) {
        const AtmRoutedPvc &r = l.at(size_t(i));
        std::ostringstream ip, vc;
        ip << r.addr;
        vc << BoardVPI << " / " << r.vci;
        SetCellText({0, i + 1}, std::to_string(i + 1).c_str());
        SetCellText({1, i + 1}, ip.str().c_str());
        SetCellText({2, i + 1}, vc.str().c_str());
        SetCellText({3, i + 1}, r.encap == 1 ? "LLC_SNAP" : "NULL");
    }
    // The last row becomes active, which is the new record after an Add. An empty table has no
    // data row to activate.
    if (n > 0)
        setActive({1, n});
    redraw();
}

/* ---- page ---- */

DConfigDlgI1577PG::DConfigDlgI1577PG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 577), nb(n)
{
    // Fills the members from the transfer buffer before the controls are bound to them.
    Setup();
    setBackground(192, 192, 192);
    // If the device is not open, req stays null. The PVC handlers then count the request as failed
    // and ask through vrAskStatic whether to change the stored list anyway.
    if (ConfDaiOpenSuccess)
        req = std::make_unique<ip1577Request>(SetupIoctlDesc, static_cast<unsigned char>(currentAdapter), 0);
    if (zControl *tabs = ctl(188)) {
        char t[16];
        snprintf(t, sizeof t, "Client %d", 1);
        tabs->addTab(t);
        tabs->selectTab(0);
    }
    ctl(151)->bind(&enabled);
    ctl(151)->setTip("Enables 1577");
    ctl(152)->bind(&pvcOnly);
    ctl(191)->bind(&ownIp);
    ctl(191)->setTip("Address of 1577 Client");
    ctl(193)->bind(&mask);
    ctl(195)->bind(&serveArp);
    ctl(195)->setTip("Enables ARP Server");
    ctl(197)->bind(&serverIp);
    ctl(197)->setTip("Address of ARP Server");
    vrAddressMasks(this);
    ctl(146)->bind(&prefix);
    ctl(168)->bind(&esiSel);
    ctl(191)->onFocusLost = [this] { killFocusIPAddressED(); };
    ctl(193)->onFocusLost = [this] { killFocusARPIPMaskED(); };
    ctl(197)->onFocusLost = [this] { killFocusARPIPAddressED(); };
    ctl(171)->setTip("Add New PVC");
    ctl(172)->setTip("Modify Selected PVC");
    ctl(173)->setTip("Delete Selected PVC");
    model = std::make_unique<zTableModel>(3, 10);
    table = std::make_unique<I1577PGPvcTBL>(this, 170, model.get());
    table->onActiveCell = [this] { selChangePvcTBL(); };
    ToggleControls();
    // Has to come before Update: onActiveCell is already connected, and the row Update activates
    // can be recorded in selRow. Zeroing it afterwards would lose that row.
    selRow = 0;
    table->Update();
    ctl(151)->onClick = [this] { ToggleControls(); };
    ctl(152)->onClick = [this] { ToggleControls(); };
    ctl(195)->onClick = [this] { clickedEnableServerCB(); };
    const int pvcButtons[3][2] = {{171, 512}, {172, 513}, {173, 514}};
    for (auto &b : pvcButtons)
        ctl(b[0])->setStrip(b[1]);
    ctl(171)->onClick = [this] { clickedAddBTN(); };
    ctl(172)->onClick = [this] { clickedModifyBTN(); };
    ctl(173)->onClick = [this] { clickedDeleteBTN(); };
    // A configuration that already serves ARP must open with the own address in the server field,
    // and no click has happened yet to put it there.
    if (serveArp)
        clickedEnableServerCB();
}

DConfigDlgI1577PG::~DConfigDlgI1577PG() = default;

void DConfigDlgI1577PG::Setup()
{
    enabled = ip1577XferBuffer.Enabled;
    pvcOnly = ip1577XferBuffer.Config;
    serveArp = ip1577XferBuffer.serveArp;
    prefix = ip1577XferBuffer.prefix.data();
    esiSel = ip1577XferBuffer.esiSel.data();
    serverIp = ipShown(ip1577XferBuffer.serverIp);
    mask = ipShown(ip1577XferBuffer.mask);
    ownIp = ipShown(ip1577XferBuffer.ownIp);
}

// Writes the page back to ip1577XferBuffer. The store calls come first because prefix, esiSel and
// the address members are read right after them.
void DConfigDlgI1577PG::storeDefaults()
{
    for (int id : {151, 152, 195, 146, 168, 197, 193, 191})
        ctl(id)->store();
    ip1577XferBuffer.Enabled = static_cast<uint16_t>(ctl(151)->checked() ? 1 : 0);
    ip1577XferBuffer.Config = static_cast<uint16_t>(ctl(152)->checked() ? 1 : 0);
    ip1577XferBuffer.serveArp = static_cast<uint16_t>(ctl(195)->checked() ? 1 : 0);
    ip1577XferBuffer.prefix = RWCString(prefix);
    ip1577XferBuffer.esiSel = RWCString(esiSel);
    // ownIp has to be converted before serverIp is set, since a serving host copies it from the
    // buffer.
    ip1577XferBuffer.ownIp = ipStored(ownIp);
    ip1577XferBuffer.mask = ipStored(mask);
    /* the server field shows the own address while this host serves */
    ip1577XferBuffer.serverIp = ip1577XferBuffer.serveArp ? ip1577XferBuffer.ownIp : ipStored(serverIp);
}

// The list holds labels together with their fields, so both are greyed at the same time.
void DConfigDlgI1577PG::setServerFields(bool on)
{
    for (int id : {145, 146, 167, 168, 196, 197})
        ctl(id)->enable(on);
}

// Three switches are nested here: the client, PVC-only mode and the ARP server. The server address
// fields are usable only with the client enabled, PVC-only off and the server box unchecked. The
// function only reads the checks, so it can be called again at any time.
void DConfigDlgI1577PG::ToggleControls()
{
    if (ctl(151)->checked()) {
        for (int id : {152, 192, 193, 171, 172, 173, 169, 170, 190, 191})
            ctl(id)->enable(true);
        if (ctl(152)->checked()) {
            ctl(195)->enable(false);
            setServerFields(false);
        } else {
            ctl(195)->enable(true);
            setServerFields(!ctl(195)->checked());
        }
    } else {
        for (int id : {152, 195, 171, 172, 173, 169, 170, 192, 193, 190, 191})
            ctl(id)->enable(false);
        setServerFields(false);
    }
}

void DConfigDlgI1577PG::clickedEnableServerCB()
{
    zControl *srv = ctl(197);
    if (ctl(195)->checked()) {
        // Saves the typed server address in serverIp once, on the change to serving. Without the
        // shownOwn test, a second call would store the own address, already on show, over it.
        if (!shownOwn)
            srv->store();
        srv->setText(ipShown(ip1577XferBuffer.ownIp).c_str());
        shownOwn = true;
        setServerFields(false);
    } else {
        // Dropping the flag lets the next check save the field again; load then brings back the
        // text held in serverIp.
        shownOwn = false;
        srv->load();
        setServerFields(true);
    }
}

// Rows count from 1 because of the title row, and 0 means nothing is selected. Modify and Delete
// check the range and subtract 1 to get the list index.
void DConfigDlgI1577PG::selChangePvcTBL() { selRow = table->active().row; }
