// The setup notebook's LAN Emulation server page: 16 LESs behind a tab row,
// each with its ELAN settings and the clients the adapter's LECS maps to it;
// client changes go to the running LECS at once, then to the static lists.
#include <cstring>

#include "vr_lespg.h"
#include "vrlog.h"

namespace
{
// The form in which a client is shown in lists and messages. The result is a std::string, so the
// text outlives the local buffer.
std::string editForm(const esiSelector &e)
{
    char b[24];
    return e.GetF2EsiSelector(b);
}

/* The data of LECS_SET_ADDR and LECS_DEL_ADDR: only the client and its LES count. */
lecs_req clientReq(const esiSelector &e, int les)
{
    lecs_req r;
    memset(&r, 0, sizeof r);
    memcpy(r.esisel, e.b, sizeof r.esisel);
    // delClient() passes -1 for a learned client that is in no static list; the request then
    // carries 0.
    r.elan = static_cast<uint32_t>(les < 0 ? 0 : les);
    return r;
}
} // namespace

// One set of controls and members serves all the LESs, starting with the first. Setup(0) comes
// first because the binds and the MTU selection use the members it fills.
DConfigDlgLESPG::DConfigDlgLESPG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 575), nb(n)
{
    Setup(0);
    setBackground(192, 192, 192);
    // If ConfDaiOpenSuccess is false, info and req stay null. readTable() then returns no rows,
    // and addClient() and delClient() treat the dynamic change as failed.
    if (ConfDaiOpenSuccess) {
        auto link = static_cast<unsigned char>(currentAdapter);
        info = std::make_unique<lecsInfo>(SetupIoctlDesc, link, 0);
        req = std::make_unique<lecsRequest>(SetupIoctlDesc, link, 0);
    }
    struct Tip {
        int id;
        const char *text;
    };
    static const Tip tips[] = {{151, "Enable Current Client"},
                               {178, "Force Strict Name Prequisites"},
                               {179, "Force Strict MTU Size Prerequisites"},
                               {171, "Add New Client"},
                               {182, "Insert Clients from other LESs"},
                               {173, "Delete Selected Client"}};
    for (const Tip &t : tips)
        ctl(t.id)->setTip(t.text);
    ctl(151)->bind(&enabled);
    ctl(158)->bind(&elanName);
    ctl(162)->fillFromList(548);
    ctl(162)->select(mtuIndex);
    ctl(176)->bind(&ether);
    ctl(177)->bind(&tokenRing);
    ctl(178)->bind(&strictName);
    ctl(179)->bind(&strictMtu);
    ctl(171)->setStrip(509);
    ctl(182)->setStrip(510);
    ctl(173)->setStrip(511);
    ctl(171)->onClick = [this] { clickedAddBTN(); };
    ctl(182)->onClick = [this] { clickedMoveBTN(); };
    ctl(173)->onClick = [this] { clickedDeleteBTN(); };
    ctl(181)->onSelChange = [this] { item = ctl(181)->selection(); };
    UpdateClientLB(0);
    item = -1;
    shown = target = 0;
    ToggleControls();
    zControl *tabs = ctl(175);
    for (int i = 1; i <= ATM_MAX_LESS; i++)
        tabs->addTab(std::to_string(i).c_str());
    tabs->onSelChange = [this] { selChangeLesTB(); };
    tabs->selectTab(0);
    ctl(151)->onClick = [this] { ToggleControls(); };
}

DConfigDlgLESPG::~DConfigDlgLESPG() = default;

void DConfigDlgLESPG::Setup(int n)
{
    const LESXferBuffer &b = lesXferBuffer[n];
    enabled = b.Enabled;
    strictName = b.ElanNameStrict;
    strictMtu = b.MfsStrict;
    elanName = b.elanName.data();
    mtuIndex = b.mtuIndex;
    ether = b.ElanType == 1 ? 1 : 0;
    tokenRing = !ether;
}

// Saves the controls into LES n's buffer. The client list isn't handled here, since addClient()
// and delClient() change it directly.
void DConfigDlgLESPG::storeDefaults(int n)
{
    for (int id : {151, 158, 176, 177, 178, 179})
        ctl(id)->store();
    LESXferBuffer &b = lesXferBuffer[n];
    b.elanName = RWCString(elanName);
    b.ElanNameStrict = static_cast<uint16_t>(strictName != 0);
    b.MfsStrict = static_cast<uint16_t>(strictMtu != 0);
    // No selection gives a negative index, which is stored as 0.
    b.mtuIndex = static_cast<uint16_t>(std::max(0, ctl(162)->selection()));
    b.Enabled = static_cast<uint16_t>(enabled != 0);
    b.ElanType = static_cast<uint16_t>(ether ? 1 : 2);
}

// Box 151 has to be loaded before UpdateClientLB(), which lists learned clients only while it is
// checked.
void DConfigDlgLESPG::setDefaults(int n)
{
    Setup(n);
    for (int id : {158, 176, 177, 178, 179, 151})
        ctl(id)->load();
    ctl(162)->select(mtuIndex);
    UpdateClientLB(n);
}

// The controls still hold the previous LES's settings when the tab changes, so they are saved
// under shown before the target is loaded over them. Going from tab 1 to tab 3 stores into buffer
// 0, loads buffer 2 and only then sets shown to 2.
void DConfigDlgLESPG::selChangeLesTB()
{
    target = ctl(175)->selection();
    storeDefaults(shown);
    setDefaults(target);
    shown = target;
    ToggleControls();
}

void DConfigDlgLESPG::ToggleControls()
{
    bool on = ctl(151)->checked();
    for (int id : {161, 157, 179, 158, 178, 162, 176, 177, 171, 182, 173, 181})
        ctl(id)->enable(on);
}

// Reads the client table of the running LECS. The result is empty if there is no info object or it
// returns no table, so callers can loop over it without a check.
std::vector<LecsClientRow> DConfigDlgLESPG::readTable()
{
    std::vector<LecsClientRow> v;
    if (!info)
        return v;
    const uint8_t *t = info->GetEntireTable();
    if (!t)
        return v;
    for (unsigned i = 0; i < info->hdr()->NRow; i++) {
        // Each row takes 9 bytes: seven for the client's ESI and selector, one for the LES index
        // and one for the kind. Row 2 starts at byte 18, with its LES at byte 25 and its kind at
        // 26.
        const uint8_t *r = t + size_t(i) * 9;
        LecsClientRow row;
        memcpy(row.esi.b, r, 7);
        row.les = r[7];
        row.kind = r[8];
        v.push_back(row);
    }
    return v;
}

// Static clients from the buffer come first, marked PERM; then the rows the LECS holds for this
// LES with kind 2, marked TEMP. Other kinds are left out of the list.
void DConfigDlgLESPG::UpdateClientLB(int n)
{
    zControl *lb = ctl(181);
    lb->clearEntries();
    const auto &cl = lesXferBuffer[n].clients;
    for (size_t i = 0; i < cl.entries(); i++)
        lb->addEntry(-1, (editForm(cl.at(i)) + "  PERM").c_str());
    if (info && ctl(151)->checked())
        for (const LecsClientRow &r : readTable())
            if (r.les == n && r.kind == 2)
                lb->addEntry(-1, (editForm(r.esi) + "  TEMP").c_str());
    lb->select(item);
}

void DConfigDlgLESPG::clickedAddBTN()
{
    item = ctl(181)->selection();
    // The selected row is offered as the starting value, so a similar client can be entered with
    // few changes.
    if (item >= 0)
        esiSelectorXferBuffer = ctl(181)->entries[size_t(item)].c_str();
    int done;
    {
        // The inner block ends the dialog's life before focus goes back to the notebook.
        DElandlg d(nb, 570);
        d.runModal();
        done = d.done;
    }
    vrFocusBack(nb);
    if (done)
        addClient(esiSelectorXferBuffer, shown);
}

void DConfigDlgLESPG::clickedDeleteBTN()
{
    item = ctl(181)->selection();
    if (item < 0)
        return;
    esiSelector e;
    e = ctl(181)->entries[size_t(item)].c_str();
    // A client found in the static list is removed from there as well; -1 marks one known only to
    // the LECS.
    delClient(e, lesXferBuffer[shown].clients.contains(e) ? shown : -1);
}

// Offers the clients of all the other LESs and moves the chosen ones to the shown LES. The three
// buffers run in parallel: entry k is one client, its LES index and whether it is static. A static
// client of the third LES is entered with 2 and 1.
void DConfigDlgLESPG::clickedMoveBTN()
{
    esiXferBuffer.clear();
    indexXferBuffer.clear();
    permXferBuffer.clear();
    for (int i = 0; i < ATM_MAX_LESS; i++) {
        if (i == shown)
            continue;
        vrlog << "getting perm entries: LES" << i << std::endl;
        const auto &cl = lesXferBuffer[i].clients;
        for (size_t k = 0; k < cl.entries(); k++) {
            esiXferBuffer.append(cl.at(k));
            indexXferBuffer.append(i);
            permXferBuffer.append(1);
        }
    }
    std::vector<LecsClientRow> rows = readTable();
    if (!rows.empty()) {
        vrlog << "getting temp entries" << std::endl;
        for (const LecsClientRow &r : rows)
            if (r.les != shown && r.kind == 2) {
                esiXferBuffer.append(r.esi);
                indexXferBuffer.append(r.les);
                permXferBuffer.append(0);
            }
    }
    int done;
    {
        DMvClientDLG d(nb, 571);
        d.runModal();
        done = d.done;
    }
    vrFocusBack(nb);
    if (!done)
        return;
    // The loop takes what the buffers hold after the dialog, not the full list collected above.
    for (size_t k = 0; k < esiXferBuffer.entries(); k++) {
        esiSelector e = esiXferBuffer.at(k);
        // The old mapping is deleted before the new one is added. A learned client has no static
        // entry to remove, hence -1, but addClient() puts it in the shown LES's static list, so
        // moving it makes it permanent.
        delClient(e, permXferBuffer.at(k) ? indexXferBuffer.at(k) : -1);
        addClient(e, shown);
    }
}

// Adds the client to the running LECS, then to LES n's static list. If the first step fails or
// there is no req, the static list changes only when the user agrees.
void DConfigDlgLESPG::addClient(const esiSelector &e, int n)
{
    vrlog << e << std::endl;
    lecs_req r = clientReq(e, n);
    auto link = static_cast<unsigned char>(currentAdapter);
    if (req && req->addClient(link, static_cast<unsigned char>(n), r) == 0) {
        lesXferBuffer[n].clients.append(e);
    } else {
        std::string q =
            "Unable to Dynamically Add " + editForm(e) + "\n" + "Do you still want to modify Static Configuration?";
        if (zMessageBox(nb, "ELAN Client Error", q.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            lesXferBuffer[n].clients.append(e);
    }
    if (n == shown)
        UpdateClientLB(n);
}

// Moves the selection up one row after a deletion, from 3 to 2 for example. Row 0 stays at 0, and
// -1 still means nothing is selected.
void DConfigDlgLESPG::forgetItem()
{
    if (item > 0)
        item--;
    ctl(181)->select(item);
}

// Here n is the LES whose static list holds the client, or -1 for a learned one. When the LECS
// refuses, a static client can still be removed from its list if the user agrees; for a learned
// one there is nothing else to change, so the user is only told.
void DConfigDlgLESPG::delClient(const esiSelector &e, int n)
{
    vrlog << e << std::endl;
    lecs_req r = clientReq(e, n);
    if (req && req->delClient(r) == 0) {
        if (n >= 0)
            lesXferBuffer[n].clients.remove(e);
        forgetItem();
    } else if (n >= 0) {
        std::string q =
            "Unable to Dynamically Delete " + editForm(e) + "\n" + "Do you still want to modify Static Configuration?";
        if (zMessageBox(nb, "ELAN Client Error", q.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
            lesXferBuffer[n].clients.remove(e);
            forgetItem();
        }
    } else {
        zMessageBox(nb, "ELAN Client Error", ("Unable to Dynamically Delete " + editForm(e)).c_str(),
                    MB_ICONEXCLAMATION);
    }
    /* a learned client is one of the shown LES's rows: its list is refilled too */
    if (n == shown || n < 0)
        UpdateClientLB(shown);
}
