/*
 * The console's windows: process-wide settings, the shared widgets, the main
 * adapter window and the global settings notebook. GUI thread only.
 */
#ifndef VORANTIS_H
#define VORANTIS_H

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "atm_devices.h"
#include "config_apply.h"
#include "dai_api.h"
#include "dai_objects.h"
#include "pdf_edit.h"
#include "zkit.h"

/* ---- process-wide values ---- */

extern int advSettings;
extern int timerTime;
extern int MaintimerTime;
extern int currentAdapter;
extern dai_hdl_t *ioctlDesc;
extern bool DaiOpenSuccess;
extern bool BoardIsThere[ATM_MAX_ADAPTERS];
extern RWCString dlgTitle;
extern zFontSpec tblFontSpec;
extern int ApiDbgCB, SignallingDbgCB, IlmiDbgCB;
extern char brovak_driver_revision[40];

extern const char *brovak_vorantis_what;
extern const char *brovak_vorantis_version;
extern const long brovak_vr_build_id;
extern const char *brovak_vr_build_date;
extern const char *brovak_vr_platform;

/* The options of a command line joined by blanks; each test any case, anywhere. */
struct VrOptions {
    bool vers = false, daiDebug = false, debug = false, adv = false;
    std::string line;
};
VrOptions vrParseOptions(int argc, char **argv);

std::ostream &operator<<(std::ostream &os, const zFontSpec &f);

/* ---- shared widgets ---- */

class myTable : public zTable
{
public:
    myTable(zDialogPage *parent, int id, zTableModel *m);
    /* Replaces the cell only when the text differs. Inline: a periodic refresh compares every
       cell of its table, and the call would cost as much as the comparison. */
    void SetCellText(zTableLoc loc, const char *text)
    {
        const zTableCell *c = model->cell(loc);
        if (!c || strcmp(c->text.c_str(), text ? text : "") != 0)
            replaceCell(loc, text);
    }

private:
    void replaceCell(zTableLoc loc, const char *text);
};

/* Tool tips whose text is a process-wide count: the first tip asked in the run shows "1", the
   next "2", whatever the control. */
class myToolTipCtrl : public zToolTipCtrl
{
public:
    explicit myToolTipCtrl(zDialogPage *page) : zToolTipCtrl(page) {}
    void getText(zControl *child, std::string &text) override;
    static unsigned counter;
};

/* A state lamp: an image that ignores the mouse. */
zControl *myBitmapButton(zDialogPage *page, int id, int bitmap);

/* The IP field check on focus loss: 1 rejected (box shown, focus back). */
int vrCheckIpField(zControl *c);

/* The ATM Forum well-known LECS address: network prefix, ESI and selector. */
extern const char *const wellKnownAddress[2];
/* Fields 146 and 168 of a page: on, store them and show wellKnownAddress; off, reload them. */
void vrShowWellKnownAddress(zDialogPage *p, bool on);

/* Picture masks of the address fields: 13 colon-separated pairs (146), six pairs, "-" and the
   selector pair (168); vrAddressMasks gives them to a page's fields 146 and 168 before binding. */
extern const char *const vrPrefixMask, *const vrEsiMask;
void vrAddressMasks(zDialogPage *p);

/* Without a window manager a closed dialog leaves the keyboard focus nowhere: w takes it back. */
void vrFocusBack(zTopWin *w);

/* The model's field and box interface over the kit. */
void vrInstallModelBox();

/* ---- main window ---- */

class DMainDlg;

class MainDlgAdapterInfoTBL : public myTable
{
public:
    MainDlgAdapterInfoTBL(zDialogPage *parent, int id, zTableModel *m);
    void Update();
    void SelectRow(int row);
    void SetRowBGColor(int row, unsigned long color);
    void SetRowTextColor(int row, unsigned long color);
    int selected = 0;

private:
    void setRowAttr(zTableAttr **slots, int kind, int row, unsigned long color);
    zTableAttr *selFont = nullptr;
    XFontStruct *bold = nullptr;
    zTableAttr *bg[ATM_MAX_ADAPTERS] = {};
    zTableAttr *fg[ATM_MAX_ADAPTERS] = {};
};

class DMainDlg : public zFormDialog
{
public:
    DMainDlg(zTopWin *parent, int resId);
    ~DMainDlg() override;
    void setup();
    void SetDlgTitle();
    void Update();
    int UpdateDisplay();
    void UpdateActivateBTN();
    void enableTimer();
    void disableTimer();
    void MapDataToXferBuffer(short adapter);
    void MapXferBufferToData(short adapter);
    void MapXferBufferPVCsToData();
    void MapXferBufferELANsToData();

    int clickedSetupBTN();
    int clickedStatsBTN();
    int clickedActivateBTN();
    int clickedGlobalBTN();
    int clickedCloseBTN();
    int clickedBrovakLogoBTN() { return 0; }
    int selChangeAdapterInfoTBL();

    std::unique_ptr<zTableModel> model;
    std::unique_ptr<MainDlgAdapterInfoTBL> table;
    std::unique_ptr<DriverPdfEdit> pdf;
    std::unique_ptr<aalInfo> boardInfo;
    std::unique_ptr<vccInfo> vcInfo;
    std::unique_ptr<zTimer> timer;
    std::string driverVersion;
    bool redundancyChanged = false;
    bool switching[ATM_MAX_ADAPTERS] = {};
    zControl *status = nullptr;
    /* failed requests of the last apply, shown in one box */
    std::vector<std::string> applyFailures;
};

extern DMainDlg *vrMainDlg;

/* ---- setup notebook ---- */

extern dai_hdl_t *SetupIoctlDesc;
extern bool ConfDaiOpenSuccess;
extern unsigned BoardVPI;

class DConfigDlg;
class DConfigDlgLESPG;

class DConfigDlgPhysicalPG : public zDialogPage
{
public:
    DConfigDlgPhysicalPG(DConfigDlg *nb, Widget parent);
    void Setup();
    void storeDefaults();
    void childFocusChange() override;
    void clickedSonetCB();
    void clickedSDHCB();
    void updateVpiED();
    void selChangeBoardTypeCBO();
    void clickedfactorySetCB();
    void enableRedundancy(bool on);
    DConfigDlg *nb;
    int sonet = 0, sdh = 0, autoSwitch = 0, factory = 0;
    unsigned vpi = 0;
    int boardType = 1, backupIndex = 0;
    std::string curMac, newMac;
};

class DConfigDlgSignalPG : public zDialogPage
{
public:
    DConfigDlgSignalPG(DConfigDlg *nb, Widget parent);
    void Setup();
    void storeDefaults();
    void ToggleControls();
    DConfigDlg *nb;
    int enabled = 0, autoConfig = 0, addressReg = 0, portDetect = 0, nonStd = 0;
    int uniIndex = 0;
    unsigned vciMin = 0, vciMax = 0;
    std::string prefix;
};

class LECPGPvcTBL : public myTable
{
public:
    LECPGPvcTBL(zDialogPage *parent, int id, zTableModel *m);
    void Update(int lec);
};

class DConfigDlgLECPG : public zDialogPage
{
public:
    DConfigDlgLECPG(DConfigDlg *nb, Widget parent);
    ~DConfigDlgLECPG() override;
    void Setup(int n);
    void storeDefaults(int n);
    void storeDefaults() { storeDefaults(shown); }
    void setDefaults(int n);
    void ToggleControls();
    void selChangeLecTB();
    void clickedvcDefaultsBTN();
    void clickedv2CapableCB();
    void clickedLECSRBGroup(int id);
    void clickedPvcOnlyCB();
    void clickedAddBTN();
    void clickedModifyBTN();
    void clickedDeleteBTN();
    DConfigDlg *nb;
    int shown = 0, target = 0, selRow = 0, loadedV2 = 0;
    int enabled = 0, pvcOnly = 0, mpoa = 0, v2 = 0, enhanced = 0, useLecs = 1, useLes = 0;
    int typeIndex = 0, mtuIndex = 0;
    unsigned l3Mtu = 0;
    std::string macText, elanName, prefix, esiSel;
    std::unique_ptr<lecRequest> req;
    std::unique_ptr<zTableModel> model;
    std::unique_ptr<LECPGPvcTBL> table;

private:
    void setMtuList(bool with1580);
    bool demoteDefault(LECXferBuffer &b);
    bool sendAdd(const AtmBridgedPvc &p, bool dflt);
    int sendDel(const AtmBridgedPvc &p, bool asDefault);
    void pvcEditDone();
};

class DConfigDlgLECSPG : public zDialogPage
{
public:
    DConfigDlgLECSPG(DConfigDlg *nb, Widget parent);
    void Setup();
    void setDefaults();
    void storeDefaults();
    void ToggleControls();
    void clickedWellKnownAddressCB();
    void clickedTypeRB(int id);
    DConfigDlg *nb;
    int enabled = 0, ether = 1, tokenRing = 0, etherIndex = 0, trIndex = 0;
    std::string prefix, esiSel;
};

class I1577PGPvcTBL : public myTable
{
public:
    I1577PGPvcTBL(zDialogPage *parent, int id, zTableModel *m);
    void Update();
};

class DConfigDlgI1577PG : public zDialogPage
{
public:
    DConfigDlgI1577PG(DConfigDlg *nb, Widget parent);
    ~DConfigDlgI1577PG() override;
    void Setup();
    void storeDefaults();
    void ToggleControls();
    void clickedEnableServerCB();
    void selChangePvcTBL();
    void clickedAddBTN();
    void clickedModifyBTN();
    void clickedDeleteBTN();
    void killFocusIPAddressED() { vrCheckIpField(ctl(191)); }
    void killFocusARPIPMaskED() { vrCheckIpField(ctl(193)); }
    void killFocusARPIPAddressED() { vrCheckIpField(ctl(197)); }
    DConfigDlg *nb;
    int enabled = 0, pvcOnly = 0, serveArp = 0;
    std::string ownIp, mask, serverIp, prefix, esiSel;
    int selRow = 0;
    std::unique_ptr<ip1577Request> req;
    std::unique_ptr<zTableModel> model;
    std::unique_ptr<I1577PGPvcTBL> table;

private:
    void setServerFields(bool on);
    int sendDel(const AtmRoutedPvc &p);
    void pvcEditDone();
    bool shownOwn = false;
};

class DConfigDlg : public zNotebookDialog
{
public:
    DConfigDlg(zTopWin *parent);
    ~DConfigDlg() override;
    int onOk() override;
    int onCancel() override;
    int onApply() override;
    std::unique_ptr<DConfigDlgPhysicalPG> phy;
    std::unique_ptr<DConfigDlgSignalPG> sig;
    std::unique_ptr<DConfigDlgLECPG> lec;
    std::unique_ptr<DConfigDlgLESPG> les;
    std::unique_ptr<DConfigDlgLECSPG> lecs;
    std::unique_ptr<DConfigDlgI1577PG> ip;
    uint32_t accepted = 0;
};

/* ---- global settings ---- */

class DGlobalDlgAppPG : public zDialogPage
{
public:
    DGlobalDlgAppPG(Widget parent);
    void selChangeRefreshRateCBO();
    void clickedFontBTN();
    std::string refreshRate;
    zTopWin *win = nullptr;
};

class DGlobalDlgConnectPG : public zDialogPage
{
public:
    DGlobalDlgConnectPG(Widget parent);
    unsigned ptToPt, ptToMpt, mptEndpts;
};

class DGlobalDlgDebugPG : public zDialogPage
{
public:
    DGlobalDlgDebugPG(Widget parent);
    void StoreDefaults();
    bool changed = false;
};

class DGlobalDlg : public zNotebookDialog
{
public:
    DGlobalDlg(zTopWin *parent);
    ~DGlobalDlg() override;
    int onOk() override;
    int onCancel() override { return 0; }
    std::unique_ptr<DGlobalDlgAppPG> app;
    std::unique_ptr<DGlobalDlgConnectPG> conn;
    std::unique_ptr<DGlobalDlgDebugPG> debug;
    std::unique_ptr<sigRequest> sig;
};

#endif
