// The setup notebook's LECS page.
#include "vorantis.h"

// Binds the page's controls to members that Setup() fills from lecsXferBuffer. The MTU lists are
// filled before setDefaults() selects in them, and the controls are enabled or disabled to match
// the loaded Enabled box before the click handlers are attached.
DConfigDlgLECSPG::DConfigDlgLECSPG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 576), nb(n)
{
    Setup();
    setBackground(192, 192, 192);
    ctl(151)->setTip("Enable LECS on current Adapter");
    ctl(183)->setTip("Use 'Well Known Address' as LECS Address");
    ctl(183)->check(false);
    ctl(151)->bind(&enabled);
    vrAddressMasks(this);
    ctl(146)->bind(&prefix);
    ctl(168)->bind(&esiSel);
    ctl(185)->fillFromList(549);
    ctl(187)->fillFromList(550);
    ctl(176)->bind(&ether);
    ctl(177)->bind(&tokenRing);
    setDefaults();
    ToggleControls();
    ctl(151)->onClick = [this] { ToggleControls(); };
    ctl(183)->onClick = [this] { clickedWellKnownAddressCB(); };
    ctl(176)->onClick = [this] { clickedTypeRB(176); };
    ctl(177)->onClick = [this] { clickedTypeRB(177); };
}

void DConfigDlgLECSPG::Setup()
{
    enabled = lecsXferBuffer.Enabled;
    trIndex = lecsXferBuffer.trMtuIndex;
    etherIndex = lecsXferBuffer.etherMtuIndex;
    prefix = lecsXferBuffer.prefix.data();
    esiSel = lecsXferBuffer.esiSel.data();
    // Type 1 is Ethernet; any other value is shown as Token Ring and stored as 2.
    ether = lecsXferBuffer.ElanType == 1 ? 1 : 0;
    tokenRing = !ether;
}

// Reloads the page from lecsXferBuffer, dropping edits not yet stored.
void DConfigDlgLECSPG::setDefaults()
{
    Setup();
    for (int id : {146, 168, 176, 177, 151})
        ctl(id)->load();
    ctl(187)->select(trIndex);
    ctl(185)->select(etherIndex);
}

// Writes the page to lecsXferBuffer. The check box and type are read from the controls themselves,
// so their bound members needn't be current.
void DConfigDlgLECSPG::storeDefaults()
{
    for (int id : {146, 168})
        ctl(id)->store();
    lecsXferBuffer.prefix = RWCString(prefix);
    lecsXferBuffer.esiSel = RWCString(esiSel);
    lecsXferBuffer.ElanType = static_cast<uint16_t>(ctl(176)->checked() ? 1 : 2);
    // With nothing selected the index is negative; max() makes it 0, where the cast alone would
    // turn -1 into 65535.
    lecsXferBuffer.etherMtuIndex = static_cast<uint16_t>(std::max(0, ctl(185)->selection()));
    lecsXferBuffer.trMtuIndex = static_cast<uint16_t>(std::max(0, ctl(187)->selection()));
    lecsXferBuffer.Enabled = static_cast<uint16_t>(ctl(151)->checked() ? 1 : 0);
}

void DConfigDlgLECSPG::ToggleControls()
{
    bool on = ctl(151)->checked();
    for (int id : {145, 146, 167, 168, 186, 187, 184, 185, 183, 176, 177})
        ctl(id)->enable(on);
}

void DConfigDlgLECSPG::clickedWellKnownAddressCB() { vrShowWellKnownAddress(this, ctl(183)->checked()); }

void DConfigDlgLECSPG::clickedTypeRB(int id)
{
    ctl(176)->check(id == 176);
    ctl(177)->check(id == 177);
}
