// The setup notebook of one adapter with its physical and signalling pages.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "vorantis.h"
#include "vr_lespg.h"
#include "vrlog.h"

// Builds the setup notebook for currentAdapter and holds its physical and signalling pages. Each
// page loads its members from the transfer buffers, binds them to controls and, on OK, stores them
// back into the same buffers; the caller fills the buffers beforehand and applies them afterwards.
// The notebook keeps its own driver handle open for as long as it exists. A backup adapter gets
// the physical page alone.
dai_hdl_t *SetupIoctlDesc;
bool ConfDaiOpenSuccess;
// Last accepted VPI, shared by the pages: the physical page sets it and the signalling page
// displays it.
unsigned BoardVPI;

/* ---- physical page ---- */

DConfigDlgPhysicalPG::DConfigDlgPhysicalPG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 572), nb(n)
{
    // Must come first, as the lists below are positioned from boardType and backupIndex.
    Setup();
    setBackground(192, 192, 192);
    ctl(114)->bind(&sonet);
    ctl(115)->bind(&sdh);
    ctl(114)->onClick = [this] { clickedSonetCB(); };
    ctl(115)->onClick = [this] { clickedSDHCB(); };
    zControl *v = ctl(118);
    v->setMask("###");
    v->bind(&vpi);
    v->onChange = [this] { updateVpiED(); };
    zControl *bt = ctl(121);
    bt->fillFromList(541);
    // Entry 0 of this list is backup and entry 1 is primary.
    bt->select(boardType > 0 ? 1 : 0);
    bt->onSelChange = [this] { selChangeBoardTypeCBO(); };
    zControl *bk = ctl(123);
    bk->fillFromList(542);
    // An adapter cannot back itself up, so its own entry is removed. Later entries move up by one,
    // which Setup and storeDefaults allow for.
    if (currentAdapter > 0)
        bk->delEntry(currentAdapter);
    bk->select(backupIndex);
    ctl(124)->bind(&autoSwitch);
    ctl(124)->setTip("Select for automatic \"Switch Back\" to Primary after a fail-over.");
    ctl(127)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    ctl(127)->bind(&curMac);
    ctl(129)->bind(&newMac);
    ctl(130)->bind(&factory);
    ctl(130)->setTip("Use factory set MAC Address");
    ctl(130)->onClick = [this] { clickedfactorySetCB(); };
    ctl(131)->fillFromList(543);
    if (boardType < 1)
        enableRedundancy(false);
    // With a chip type of 0 the factory address is forced on and the address fields are locked;
    // otherwise they follow the checkbox.
    if (phyXferBuffer.boardInfo.chip_type == 0) {
        for (int id : {126, 127, 128, 129})
            ctl(id)->enable(false);
        ctl(130)->check(true);
        ctl(130)->enable(false);
    } else {
        clickedfactorySetCB();
    }
    ctl(132)->show(false);
    ctl(131)->show(false);
}

void DConfigDlgPhysicalPG::Setup()
{
    sdh = phyXferBuffer.Framing ? 1 : 0;
    sonet = !sdh;
    vpi = phyXferBuffer.VPI;
    BoardVPI = vpi;
    boardType = int(phyXferBuffer.boardType);
    if (boardType < 1) {
        backupIndex = 0;
        autoSwitch = 0;
    } else {
        int b = phyXferBuffer.backup;
        // Entry 0 means no backup, and entries past the removed one sit one lower. On adapter
        // index 2, backup 3 is found at entry 2, while backup 1 stays at entry 1.
        backupIndex = b < 0 ? 0 : (currentAdapter > 0 && currentAdapter < b ? b - 1 : b);
        autoSwitch = int(phyXferBuffer.autoSwitch);
    }
    char buf[20];
    curMac = phyXferBuffer.curMac.GetFMacAddress(buf);
    newMac = phyXferBuffer.newMac.GetFMacAddress(buf);
    factory = int(phyXferBuffer.useFactoryMac);
}

// Pulls the bound controls into the members first, then copies those to phyXferBuffer; the other
// order would save stale values.
void DConfigDlgPhysicalPG::storeDefaults()
{
    for (int id : {114, 115, 118, 124, 129, 130})
        ctl(id)->store();
    phyXferBuffer.Framing = sdh ? 1 : 0;
    phyXferBuffer.VPI = vpi;
    int idx = ctl(123)->selection();
    if (idx <= 0)
        phyXferBuffer.backup = -1;
    else
        phyXferBuffer.backup = (currentAdapter != 0 && currentAdapter <= idx) ? idx + 1 : idx;
    phyXferBuffer.boardType = static_cast<uint32_t>(std::max(0, ctl(121)->selection()));
    phyXferBuffer.autoSwitch = static_cast<uint32_t>(autoSwitch);
    phyXferBuffer.newMac = newMac.c_str();
    phyXferBuffer.useFactoryMac = static_cast<uint32_t>(ctl(130)->checked() ? 1 : 0);
}

// Passes a changed VPI on to the pages that show it. The null tests are needed because those pages
// are missing for a backup adapter.
void DConfigDlgPhysicalPG::childFocusChange()
{
    if (nb->sig) {
        zControl *v = nb->sig->ctl(118);
        v->setText(std::to_string(BoardVPI).c_str());
    }
    if (nb->lec)
        nb->lec->table->Update(nb->lec->shown);
    if (nb->ip)
        nb->ip->table->Update();
}

// Both boxes are set explicitly, so clicking the one already checked leaves it checked and exactly
// one stays on.
void DConfigDlgPhysicalPG::clickedSonetCB()
{
    ctl(114)->check(true);
    ctl(115)->check(false);
}

void DConfigDlgPhysicalPG::clickedSDHCB()
{
    ctl(115)->check(true);
    ctl(114)->check(false);
}

void DConfigDlgPhysicalPG::updateVpiED()
{
    zControl *v = ctl(118);
    v->store();
    // The mask admits three characters, so values such as 300 can be typed. They are refused by
    // putting the last accepted VPI back in both the field and the member.
    if (vpi > 255) {
        static int rejected = 3;
        v->setText(std::to_string(BoardVPI).c_str());
        vpi = BoardVPI;
        // The counter starts at 3 and lives as long as the program: the second refusal shows the
        // notice, then every fifth one after it.
        if (++rejected % 5 == 0)
            zMessageBox(nb, "Notice", "VPI must be in the range 0..255", MB_ICONEXCLAMATION);
        return;
    }
    BoardVPI = vpi;
}

void DConfigDlgPhysicalPG::enableRedundancy(bool on)
{
    for (int id : {116, 117, 118, 122, 123, 124})
        ctl(id)->enable(on);
}

// Backup turns the redundancy fields off and primary turns them on. The first adapter may not be a
// backup, so its choice is set back to entry 1.
void DConfigDlgPhysicalPG::selChangeBoardTypeCBO()
{
    int s = ctl(121)->selection();
    if (s == 0) {
        if (currentAdapter == 0) {
            zMessageBox(nb, "Restriction", "Not Allowed!\nAdapter 1 may NOT be a Backup.", MB_ICONEXCLAMATION);
            ctl(121)->select(1);
        } else {
            enableRedundancy(false);
        }
    } else if (s == 1) {
        enableRedundancy(true);
    } else {
        vrlog << "pBoardTypeCBO->selection() ???? " << std::endl;
    }
}

// The new address can be edited only while the factory address is not in use.
void DConfigDlgPhysicalPG::clickedfactorySetCB()
{
    bool on = ctl(130)->checked();
    ctl(128)->enable(!on);
    ctl(129)->enable(!on);
}

/* ---- signalling page ---- */

DConfigDlgSignalPG::DConfigDlgSignalPG(DConfigDlg *n, Widget parent) : zDialogPage(parent, 573), nb(n)
{
    Setup();
    setBackground(192, 192, 192);
    ctl(134)->bind(&enabled);
    ctl(134)->setTip("Enable Signalling for this adapter");
    zControl *uni = ctl(136);
    uni->fillFromList(544);
    uni->select(uniIndex);
    ctl(118)->setMask("###");
    // Bound straight to the shared value. storeDefaults leaves this control out, so the VPI is
    // displayed here but saved by the physical page.
    ctl(118)->bind(&BoardVPI);
    ctl(140)->setMask("####");
    ctl(140)->bind(&vciMin);
    ctl(142)->setMask("####");
    ctl(142)->bind(&vciMax);
    for (int id : {118, 140, 142})
        ctl(id)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    ctl(144)->bind(&addressReg);
    ctl(144)->setTip("Enable Registration with Switch");
    vrAddressMasks(this);
    ctl(146)->bind(&prefix);
    ctl(147)->bind(&autoConfig);
    ctl(148)->bind(&portDetect);
    ctl(148)->setTip("Only disable for compatablity with some Switches");
    ctl(149)->bind(&nonStd);
    // Runs after the binding because it reads the checkboxes to decide what is enabled.
    ToggleControls();
    for (int id : {134, 144, 147})
        ctl(id)->onClick = [this] { ToggleControls(); };
}

void DConfigDlgSignalPG::Setup()
{
    enabled = sigXferBuffer.enable;
    uniIndex = sigXferBuffer.uniIndex;
    vciMin = sigXferBuffer.vciMin;
    vciMax = sigXferBuffer.vciMax;
    autoConfig = sigXferBuffer.autoConfig;
    addressReg = sigXferBuffer.addressReg;
    portDetect = sigXferBuffer.portDetect;
    nonStd = sigXferBuffer.nonStdPrefix;
    prefix = sigXferBuffer.prefix.data();
}

// Same order as on the physical page: controls to members, then members to sigXferBuffer. A list
// without a selection is saved as entry 0.
void DConfigDlgSignalPG::storeDefaults()
{
    for (int id : {134, 140, 142, 144, 146, 147, 148, 149})
        ctl(id)->store();
    sigXferBuffer.enable = static_cast<uint16_t>(enabled != 0);
    sigXferBuffer.uniIndex = static_cast<uint16_t>(std::max(0, ctl(136)->selection()));
    sigXferBuffer.vciMin = vciMin;
    sigXferBuffer.vciMax = vciMax;
    sigXferBuffer.autoConfig = static_cast<uint16_t>(autoConfig != 0);
    sigXferBuffer.addressReg = static_cast<uint16_t>(addressReg != 0);
    sigXferBuffer.prefix = RWCString(prefix);
    sigXferBuffer.portDetect = static_cast<uint16_t>(portDetect != 0);
    sigXferBuffer.nonStdPrefix = static_cast<uint16_t>(nonStd != 0);
}

// Enables controls according to three checkboxes. With signalling off, everything but its own box
// is disabled. With it on, registration decides between a typed prefix and the options that need
// the switch, namely 147, 148 and 149.
void DConfigDlgSignalPG::ToggleControls()
{
    ctl(134)->enable(true);
    const int common[] = {135, 137, 138, 118, 139, 140, 141, 142};
    if (ctl(134)->checked()) {
        ctl(143)->enable(true);
        ctl(136)->enable(!ctl(147)->checked());
        ctl(144)->enable(true);
        bool reg = ctl(144)->checked();
        ctl(146)->enable(!reg);
        ctl(145)->enable(!reg);
        ctl(147)->enable(reg);
        // Auto configuration is unavailable without registration, so the UNI list is unlocked even
        // if that box is still checked from before.
        if (!reg)
            ctl(136)->enable(true);
        ctl(148)->enable(reg);
        ctl(149)->enable(reg);
        for (int id : common)
            ctl(id)->enable(true);
    } else {
        for (int id : {146, 145, 148, 149, 136, 144, 147, 143})
            ctl(id)->enable(false);
        for (int id : common)
            ctl(id)->enable(false);
    }
}

/* ---- the notebook ---- */

DConfigDlg::DConfigDlg(zTopWin *parent) : zNotebookDialog(parent, "Setup", 572)
{
    zSetWaitCursor(parent, true);
    // Opened for reading and writing, unlike the main window's handle. A failure is recorded in
    // the flag and the notebook still opens.
    ConfDaiOpenSuccess = dai_open(0, O_RDWR, &SetupIoctlDesc) == 0;
    phy = std::make_unique<DConfigDlgPhysicalPG>(this, pageParent());
    addPage(phy.get());
    // Decided once, from the type at opening. Changing a backup to a primary on the first page
    // does not add the other pages until the notebook is opened again.
    if (phyXferBuffer.boardType) {
        sig = std::make_unique<DConfigDlgSignalPG>(this, pageParent());
        addPage(sig.get());
        lec = std::make_unique<DConfigDlgLECPG>(this, pageParent());
        addPage(lec.get());
        if (advSettings) {
            les = std::make_unique<DConfigDlgLESPG>(this, pageParent());
            addPage(les.get());
            lecs = std::make_unique<DConfigDlgLECSPG>(this, pageParent());
            addPage(lecs.get());
        }
        ip = std::make_unique<DConfigDlgI1577PG>(this, pageParent());
        addPage(ip.get());
    }
    setIcon(101);
    vrlog << "dai_open Desc: " << static_cast<void *>(SetupIoctlDesc) << "  Success: " << int(ConfDaiOpenSuccess)
          << std::endl;
    setCaption((std::string("Setup ") + dlgTitle.data()).c_str());
    zSetWaitCursor(parent, false);
    centre();
    show();
    selectPage(0);
}

// Closes the handle only if the open succeeded, then resets both globals so that no stale handle
// remains.
DConfigDlg::~DConfigDlg()
{
    if (ConfDaiOpenSuccess) {
        dai_close(0, SetupIoctlDesc);
        vrlog << "dai_close: SetupIoctlDesc " << static_cast<void *>(SetupIoctlDesc) << std::endl;
        SetupIoctlDesc = nullptr;
        ConfDaiOpenSuccess = false;
    }
}

// Stores the pages into the transfer buffers and marks the dialog accepted; applying them is left
// to clickedSetupBTN once the dialog has closed.
int DConfigDlg::onOk()
{
    accepted = 1;
    phy->storeDefaults();
    // The other pages are stored only if the adapter's existing record is a primary and the pages
    // were built. The test reads atmDevices, not the type just chosen on the physical page.
    if (atmDevices.phy[currentAdapter].edRLPrimary && sig) {
        sig->storeDefaults();
        if (lec)
            lec->storeDefaults();
        if (ip)
            ip->storeDefaults();
        if (advSettings && les)
            les->storeDefaults();
        if (advSettings && lecs)
            lecs->storeDefaults();
    }
    close(IDOK);
    return 1;
}

// No page is stored, so the edited fields held in page members are dropped. The zero in accepted
// sends clickedSetupBTN down its lists-only path.
int DConfigDlg::onCancel()
{
    accepted = 0;
    return 0;
}

int DConfigDlg::onApply()
{
    vrlog << "DConfigDlg::onApply called." << std::endl;
    return 1;
}
