// The main adapter window: the adapter table, the redundant-link poll, the buttons.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui_iface.h"
#include "vorantis.h"
#include "vr_stats.h"
#include "vrlog.h"

// Runs the main adapter window on top of the shared atmDevices records. Construction opens the
// driver, reads the configuration file, adds what the hardware reports, then draws the table and
// starts a timer. Each tick asks the driver for the link state of the adapters present and redraws
// when one has changed. Row, title, status line and switch button all follow currentAdapter, which
// the table selection sets. Setup copies one adapter's records into transfer buffers, runs the
// notebook with the timer stopped, then applies and writes the result.
DMainDlg *vrMainDlg;

namespace
{
// Control ids are kept as text and turned into numbers with atoi when the tips are attached.
const char *const tips[][2] = {
    {"105", "Setup Selected Adapter"},
    {"106", "Display Stats on Selected Adapter"},
    {"107", "Switch Between the Primary and Backup Adapters"},
    {"108", "Configure Global Settings"},
    {"110", "Close Vorantis"},
};

// Guards an adapter index before it is used on atmDevices.phy: partner and backup values can be -1
// or otherwise outside 0..7.
bool valid(int x) { return x >= 0 && x <= 7; }
// Turns a zero-based index into the number the user sees: index 0 reads "1", and an unset -1 would
// read "0".
std::string N(int x) { return std::to_string(x + 1); }

void warn(zTopWin *w, const char *title, const char *text) { zMessageBox(w, title, text, MB_ICONEXCLAMATION); }
} // namespace

/* ---- the adapter table ---- */

MainDlgAdapterInfoTBL::MainDlgAdapterInfoTBL(zDialogPage *parent, int id, zTableModel *m) : myTable(parent, id, m)
{
    const char *heads[] = {"Adapter", "Type", "Data Link", "Mac Address", "Status", "Switch Config"};
    // The resource is walked as strings laid end to end, each closed by a NUL. An empty string or
    // the sixth caption ends the loop, and a null resource skips it.
    auto *p = static_cast<const char *>(zAppFindResource(540, zResStringList));
    for (int c = 1; p && *p && c <= 6; c++, p += strlen(p) + 1)
        model->setText({c, 0}, p);
    // These captions replace the ones loaded above, so the header text is the same with or without
    // the resource.
    for (int c = 1; c <= 6; c++)
        model->setText({c, 0}, heads[c - 1]);
    for (int r = 1; r <= 8; r++)
        model->setText({1, r}, std::to_string(r).c_str());
    setGrid(zColor(192, 192, 192));
    addAttr(zaReadOnly, 1, 1, 6, 8, 1);
    addAttr(zaAlign, 1, 1, 6, 8, zAlignCenter);
    addAttr(zaTextColor, 1, 0, 7, 8, zColor(0, 0, 0));
    zFontSpec b;
    b.weight = 700;
    b.pointSize = 120;
    bold = zLoadFont(b);
    // Index 0 and row 1 are the same adapter; rows are one higher than indexes throughout. The
    // bold font must be loaded before SelectRow, which uses it.
    currentAdapter = 0;
    SelectRow(1);
    // Column widths come from sample texts about as long as the widest expected content; the
    // trailing X letters add slack.
    const char *samples[] = {"Adapter", "PrimaryX", "Data Link", "08:AA:AA:AA:AA:AAXX", "AvailableX", "Switch Config"};
    for (int c = 1; c <= 6; c++)
        setColWidth(c, textWidth(samples[c - 1]) + 4);
    // Column 7 holds no data. It is kept one unit wide as a parking place for the active cell,
    // which selChangeAdapterInfoTBL moves there.
    setColWidth(7, 1);
    setRowHeight(0, textHeight() + 8);
    setRowHeight(-1, textHeight() + 4);
    setDragMargin(5);
    setActive({1, 1});
}

// Moves the row marker: the old row gets its plain number back, then the new one is bracketed, so
// row 3 reads "[  3  ]". The restore comes first, so selecting the same row twice still ends
// bracketed.
void MainDlgAdapterInfoTBL::SelectRow(int row)
{
    if (selected > 0)
        SetCellText({1, selected}, std::to_string(selected).c_str());
    // The old font attribute has to go before its handle is overwritten, or the previous row would
    // stay bold.
    if (selFont)
        removeAttr(selFont);
    selFont = addAttr(zaFont, 1, row, 7, row, 0, bold);
    char b[32];
    snprintf(b, sizeof b, "[  %d  ]", row);
    SetCellText({1, row}, b);
    selected = row;
    redraw();
}

// Keeps at most one attribute per row in the given slot array, with row 1 in slots[0] and row 8 in
// slots[7]. The previous one is removed first so that repeated updates do not pile attributes up.
// Rows outside 1..8 are ignored.
void MainDlgAdapterInfoTBL::setRowAttr(zTableAttr **slots, int kind, int row, unsigned long color)
{
    if (row < 1 || row > 8)
        return;
    if (slots[row - 1])
        removeAttr(slots[row - 1]);
    slots[row - 1] = addAttr(kind, 1, row, 6, row, color);
}

void MainDlgAdapterInfoTBL::SetRowBGColor(int row, unsigned long color) { setRowAttr(bg, zaBgColor, row, color); }

void MainDlgAdapterInfoTBL::SetRowTextColor(int row, unsigned long color) { setRowAttr(fg, zaTextColor, row, color); }

// Rebuilds every row from atmDevices without asking the driver, so the records must be current
// before the call. It also composes each adapter's detailText, which UpdateActivateBTN later shows
// in the status line.
void MainDlgAdapterInfoTBL::Update()
{
    int count = int(atmDevices.boardCount);
    model->resize(7, count);
    for (int i = 0; i < count && i < ATM_MAX_ADAPTERS; i++) {
        int r = i + 1;
        AtmPhy &ph = atmDevices.phy[i];
        bool primary = ph.RLPrimary != 0;
        int state = ph.rdState;
        // The signed cast lets an unset partner of 0xFFFF be read as -1, which the range tests
        // below depend on.
        int partner = int16_t(ph.rdPartner);
        int backup = ph.RLBackup;
        std::string mac;
        // An address is shown for state 0 alone. A primary shows its own, an active backup shows
        // that of the primary it stands in for, and a backup without a usable partner shows its
        // own followed by " ?".
        if (state != 0)
            mac = "-";
        else if (primary)
            mac = ph.macText.data();
        else if (valid(partner))
            mac = atmDevices.phy[partner].macText.data();
        else
            mac = std::string(ph.macText.data()) + " ?";
        std::string detail = "Adapter " + std::to_string(r) + ": ";
        std::string c2 = primary ? "Primary" : "Backup", c3 = " ", c5 = "?", c6 = " ";
        // Grey, "?" and blanks stay in place for a state that none of the cases recognises.
        unsigned long col = zColor(192, 192, 192);
        if (primary) {
            switch (state) {
            case 0:
                c3 = std::to_string(r), c5 = "Active", col = zColor(0, 255, 0);
                detail += backup < 0 ? "Active, no backup." : "Active, backup is adapter " + N(backup);
                break;
            case 1: {
                c5 = "Inactive", col = zColor(255, 255, 0);
                // The partner reported by the driver wins over the configured backup; -1 means
                // neither can be used as an index.
                int p = valid(partner) ? partner : valid(backup) ? backup : -1;
                if (p < 0) {
                    detail += "Inactive, not backed up.";
                } else {
                    AtmPhy &pp = atmDevices.phy[p];
                    // The backup counts as covering this adapter when it is active and names it as
                    // partner. With i = 2 and p = 1, phy[1] must have state 0 and partner 2, and
                    // the text then ends in "adapter 2", the one-based form of p.
                    if (pp.rdState == 0 && int16_t(pp.rdPartner) == i) {
                        detail += "Inactive, backed up by adapter " + N(p);
                    } else {
                        detail += "Inactive, Backup adapter " + N(p);
                        if (pp.rdState == 0)
                            detail += " is Active for adapter " + N(int16_t(pp.rdPartner));
                        else if (pp.rdState == 1)
                            detail += " is Inactive.";
                        else
                            detail += " is Down.";
                    }
                }
                break;
            }
            case 2:
                c5 = "Down", col = zColor(255, 0, 0);
                // Without both a backup and a partner there is no other adapter to describe, so
                // the text stays at plain "Down".
                if (backup < 0 || partner < 0)
                    detail += "Down";
                else if (valid(partner) && atmDevices.phy[partner].rdState == 0)
                    detail += "Down, Backed Up by " + N(partner);
                else
                    detail += "Down, Backup Adapter " + N(partner) +
                              (valid(partner) && atmDevices.phy[partner].rdState == 2 ? " is Down." : " is Inactive.");
                break;
            default:
                c3 = std::to_string(r);
                vrlog << "Bad Board status: " << state << std::endl;
            }
            // The switch mode has meaning only with a backup configured, so the cell is left empty
            // otherwise.
            c6 = backup < 0 ? "" : (ph.RLAutoSwitch ? "Auto" : "Manual");
        } else {
            switch (state) {
            case 0:
                // An active backup carries its partner's data link, so partner 0 is shown as link
                // 1 and an unusable partner as "?".
                c3 = valid(partner) ? N(partner) : "?", c5 = "Active", col = zColor(0, 255, 0);
                detail += "Active, for Adapter " + N(partner);
                if (!valid(partner))
                    vrlog << "Backup switch_link == " << partner << std::endl;
                break;
            case 1: {
                c5 = "Available", col = zColor(255, 255, 0);
                detail += "Available";
                bool first = true;
                // Collects the primaries that name this adapter as their backup. If indexes 0 and
                // 2 do, the text becomes "Available, for adapter 1, 3".
                for (int k = 0; k < count && k < ATM_MAX_ADAPTERS; k++)
                    if (atmDevices.phy[k].RLPrimary && atmDevices.phy[k].RLBackup == i) {
                        detail += (first ? ", for adapter " : ", ") + N(k);
                        first = false;
                    }
                break;
            }
            case 2:
                c5 = "Down", col = zColor(255, 0, 0);
                // A backup is not expected to have a backup of its own, so this combination is
                // logged as well as shown.
                if (backup >= 0 && partner >= 0) {
                    detail += "Backed Up by " + N(partner);
                    vrlog << "*** Backup has a Backup !!! ***" << std::endl;
                } else {
                    detail += "Down";
                }
                break;
            default:
                vrlog << "Bad Board status: " << state << std::endl;
            }
        }
        SetRowBGColor(r, col);
        SetCellText({2, r}, c2.c_str());
        SetCellText({3, r}, c3.c_str());
        SetCellText({4, r}, mac.c_str());
        SetCellText({5, r}, c5.c_str());
        SetCellText({6, r}, c6.c_str());
        ph.detailText = RWCString(detail);
    }
    markDirty();
    redraw();
}

/* ---- the window ---- */

DMainDlg::DMainDlg(zTopWin *parent, int resId) : zFormDialog(parent, resId)
{
    tblFontSpec = zFontSpec();
    tblFontSpec.pointSize = 120;
    // Adapters count as absent until setup() finds them; polling and the statistics button both
    // depend on these flags.
    for (bool &b : BoardIsThere)
        b = false;
    // This read-only handle serves the status queries and the switch request. The setup notebook
    // opens another one for itself.
    DaiOpenSuccess = dai_open(0, O_RDONLY, &ioctlDesc) == 0;
    vrlog << "dai_open: ioctlDesc: " << static_cast<void *>(ioctlDesc) << "  OpenSuccess: " << int(DaiOpenSuccess)
          << std::endl;
    // The configuration file can be read without a driver, so pdf is created regardless. boardInfo
    // and vcInfo exist only after a successful open, and later code tests them for null.
    pdf = std::make_unique<DriverPdfEdit>(this, false);
    if (DaiOpenSuccess) {
        boardInfo = std::make_unique<aalInfo>(ioctlDesc, 0, 0);
        vcInfo = std::make_unique<vccInfo>(ioctlDesc, 0, 0);
    }
    modelRootWindow = static_cast<zTopWin *>(this);
    setBackground(192, 192, 192);
    setIcon(100);

    /* the status line under the form */
    zDlgItem st{-1, zkReadOnlyEdit, "", 0, short(t->h + 1), short(t->w), 11, 0};
    // The controls list owns the status line; status is a plain pointer into it.
    controls.push_back(std::make_unique<zControl>(this, st, bb));
    status = controls.back().get();
    // The line starts at h + 1 and is 11 high, so the form must reach h + 12: a template 200 high
    // grows to 212.
    XtVaSetValues(bb, "height", duy(t->h + 12), nullptr);

    ctl(100)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    model = std::make_unique<zTableModel>(7, 8);
    table = std::make_unique<MainDlgAdapterInfoTBL>(this, 101, model.get());
    // Attached after the table is built, so the cell activation inside the table's own constructor
    // does not reach these handlers.
    table->onActiveCell = [this] { selChangeAdapterInfoTBL(); };
    table->onDoubleClick = [this] { clickedSetupBTN(); };
    ctl(103)->bind(&driverVersion);
    ctl(104)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));

    struct B {
        int id, bmp;
        int (DMainDlg::*fn)();
    } bs[] = {{107, 502, &DMainDlg::clickedActivateBTN}, {105, 500, &DMainDlg::clickedSetupBTN},
              {106, 501, &DMainDlg::clickedStatsBTN},    {108, 503, &DMainDlg::clickedGlobalBTN},
              {110, 504, &DMainDlg::clickedCloseBTN},    {111, 505, &DMainDlg::clickedBrovakLogoBTN}};
    for (auto &b : bs) {
        // The member pointer is copied into the lambda because bs is a local array and is gone by
        // the time a button is clicked.
        auto fn = b.fn;
        zControl *c = attach(b.id, [this, fn] { (this->*fn)(); });
        c->setStrip(b.bmp);
    }
    for (auto &tp : tips)
        ctl(atoi(tp[0]))->setTip(tp[1]);
    ctl(111)->setText(" ");
    ctl(111)->enable(false);
    // The switch button stays hidden until UpdateActivateBTN finds that a switch makes sense for
    // the selected adapter.
    ctl(107)->show(false);

    currentAdapter = 0;
    // setup() must come first: it fills the addresses and the board count that the title and table
    // read. The first poll follows, and the timer starts once everything it touches exists.
    setup();
    SetDlgTitle();
    table->Update();
    table->setActive({1, 1});
    Update();
    enableTimer();
    centre();
    show();
    ctl(101)->focus();
}

// Teardown runs against the order of construction. The timer goes first because its callback uses
// boardInfo, and the two query objects are released before the handle they were given is closed.
DMainDlg::~DMainDlg()
{
    disableTimer();
    if (DaiOpenSuccess) {
        boardInfo.reset();
        vcInfo.reset();
        dai_close(0, ioctlDesc);
        vrlog << "dai_close: ioctlDesc " << static_cast<void *>(ioctlDesc) << std::endl;
        ioctlDesc = nullptr;
        DaiOpenSuccess = false;
    }
    // Cleared only if it still refers to this window, so that another window's registration
    // survives.
    if (modelRootWindow == static_cast<zTopWin *>(this))
        modelRootWindow = nullptr;
}

// Loads the file settings first and then lays the hardware facts over them, leaving both in
// atmDevices. Each reply pointer is tested, since a query can yield null, and the fields that
// depend on it then keep their earlier values.
void DMainDlg::setup()
{
    if (pdf) {
        vrlog << " r> ReadPdf() from vrconf" << std::endl;
        pdf->ReadPdf();
    } else {
        vrlog << "main::setup: NOT driverPdf\n" << std::endl;
    }
    unsigned present = 0;
    bool stateAnswered = false;
    if (boardInfo) {
        if (uint8_t *rev = boardInfo->GetPackageRev()) {
            // Up to 40 bytes are copied into a zeroed buffer of 41, so the text ends in a NUL even
            // if the reply has none.
            char buf[41] = {};
            memcpy(buf, rev, 40);
            driverVersion = buf;
            ctl(103)->load();
            snprintf(brovak_driver_revision, sizeof brovak_driver_revision, "%s", buf);
            snprintf(driverRevision, sizeof driverRevision, "%s", buf);
        }
        if (uint8_t *st = boardInfo->GetBoardState()) {
            stateAnswered = true;
            brds_state_t bs;
            // Copied out instead of cast, because a byte buffer need not be aligned for the
            // structure.
            memcpy(&bs, st, sizeof bs);
            unsigned n = bs.count, mask = bs.mask;
            present = n;
            vrlog << "NumBoards  - " << n << std::endl;
            vrlog << "Board Mask - 0x" << std::hex << mask << std::dec << std::endl;
            for (int i = 0; i < ATM_MAX_ADAPTERS; i++) {
                AtmPhy &ph = atmDevices.phy[i];
                // Bit i stands for adapter i: a mask of 0x5 means indexes 0 and 2 are present.
                if (!(mask & (1u << i))) {
                    ph.macText = "-";
                } else if (uint8_t *m = boardInfo->GetBoardMacAddress(static_cast<unsigned short>(i + 1))) {
                    // The address begins at the second byte of the reply.
                    macAddress a(m + 1);
                    char buf[20];
                    ph.macText = a.GetFMacAddress(buf);
                    ph.cfgMac = a;
                    ph.brdMac = a;
                    // Each emulated LAN client gets the board address with its index added to the
                    // last byte: a base ending in 0x10 gives 0x10, 0x11, 0x12 and so on. The sum
                    // stays within that byte, without a carry into the next one.
                    for (int j = 0; j < ATM_MAX_LECS; j++) {
                        macAddress l = a;
                        l.mac[5] = static_cast<unsigned char>(l.mac[5] + j);
                        atmDevices.lec[i][j].mac = l;
                    }
                    atmDevices.ip[i].mac = a;
                    BoardIsThere[i] = true;
                    if (vcInfo) {
                        if (uint8_t *bi = vcInfo->GetBoardInfo(static_cast<unsigned char>(i))) {
                            // The reply opens with three 32-bit words: circuit limit, buffer size
                            // and chip type.
                            uint32_t w[3];
                            memcpy(w, bi, 12);
                            ph.boardInfo.max_vc = w[0];
                            ph.boardInfo.buf_mem_size = w[1];
                            ph.boardInfo.chip_type = w[2];
                            ph.boardInfo.setInfo();
                            atmDevices.sig[i].vcCount = w[0];
                            vrlog << "Board Info: " << ph.boardInfo << " Board Max VC == " << atmDevices.sig[i].vcCount
                                  << std::endl;
                            // Limits below 33 are replaced for signalling: 32 becomes 1024, while
                            // 33 is kept. boardInfo.max_vc still holds the reported figure.
                            if (atmDevices.sig[i].vcCount < 33) {
                                atmDevices.sig[i].vcCount = 1024;
                                vrlog << "  Max VC set to 1024." << std::endl;
                            }
                        }
                    }
                    /* each adapter's own line statistics */
                    if (uint8_t *su = boardInfo->GetSuniStats(static_cast<unsigned char>(i), 0)) {
                        uint32_t pt;
                        memcpy(&pt, su, 4);
                        ph.boardInfo.phy_type = pt;
                        // setInfo runs a second time because phy_type has only now become known.
                        ph.boardInfo.setInfo();
                    }
                } else {
                    // The mask lists this adapter but no address came back, so it is treated as
                    // missing and is not polled.
                    BoardIsThere[i] = false;
                    ph.macText = "Not Installed";
                }
                table->SetCellText({4, i + 1}, ph.macText.data());
            }
        }
    }
    if (atmDevices.boardCount == 0 && present == 0) {
        atmDevices.phy[0].macText = "Not Installed";
        atmDevices.phy[1].macText = "Not Installed";
    }
    // The driver's count is the one used from here on. Without an answer it becomes zero, and the
    // table then has no adapters to go through.
    atmDevices.boardCount = stateAnswered ? present : 0;
}

// A primary is titled with its own address, an active backup with that of its partner, and an idle
// backup with the word alone. The setup notebook builds its caption from dlgTitle, so this must
// run after each change of selection.
void DMainDlg::SetDlgTitle()
{
    AtmPhy &ph = atmDevices.phy[currentAdapter];
    std::string t = "Adapter " + N(currentAdapter) + " - ";
    if (ph.RLPrimary) {
        t += ph.macText.data();
    } else if (ph.rdState == 0) {
        t += "Backup: ";
        int p = int16_t(ph.rdPartner);
        if (valid(p))
            t += atmDevices.phy[p].macText.data();
    } else {
        t += "Backup";
    }
    dlgTitle = RWCString(t);
}

void DMainDlg::Update()
{
    if (DaiOpenSuccess)
        UpdateDisplay();
}

// Polls the adapters one by one and redraws only when state or partner differs from before.
// Returns 0 when a query fails and 1 otherwise, including when there is no driver.
int DMainDlg::UpdateDisplay()
{
    if (!boardInfo)
        return 1;
    for (int i = 0; i < ATM_MAX_ADAPTERS; i++) {
        if (!BoardIsThere[i])
            continue;
        // Set by clickedActivateBTN for the duration of a switch request, when the link state may
        // be in transition.
        if (switching[i]) {
            vrlog << "  NOT getting status for board " << i << " while Rollback In-Progress." << std::endl;
            continue;
        }
        AtmPhy &ph = atmDevices.phy[i];
        // The old values have to be saved here, because the assignment below overwrites the shared
        // record that ph refers to.
        uint16_t s0 = ph.rdState, p0 = ph.rdPartner;
        uint8_t *st = boardInfo->GetRDLINKStatus(static_cast<unsigned char>(i));
        // A null reply ends the whole pass, so adapters with higher indexes wait for the next
        // tick.
        if (!st) {
            vrlog << "  GetRDLINKInfo: returned NULL!!!" << std::endl;
            return 0;
        }
        ph = reinterpret_cast<const rdlink_status_t *>(st);
        if (ph.rdState != s0 || ph.rdPartner != p0) {
            vrlog << "  GetRDLINKInfo: Data Changed." << std::endl;
            // The table goes first: its Update composes the detailText that UpdateActivateBTN
            // copies to the status line.
            table->Update();
            UpdateActivateBTN();
        }
    }
    return 1;
}

// Decides whether a switch can be offered. An active backup qualifies when its partner is another
// known adapter in state 1; a primary qualifies when it is not down and has another known adapter
// as backup. The status line is refreshed either way.
void DMainDlg::UpdateActivateBTN()
{
    int a = currentAdapter, count = int(atmDevices.boardCount);
    AtmPhy &ph = atmDevices.phy[a];
    bool shown = false;
    if (!ph.RLPrimary) {
        int p = int16_t(ph.rdPartner);
        shown = ph.rdState == 0 && p >= 0 && p < count && p != a && atmDevices.phy[p].rdState == 1;
    } else {
        int b = ph.RLBackup;
        shown = ph.rdState != 2 && b >= 0 && b < count && b != a;
    }
    zControl *btn = ctl(107);
    btn->show(shown);
    if (shown) {
        // Pressed means the selected adapter carries the link now. A primary in state 1 gets
        // "Activate" and one in state 0 "De-Activate"; a backup gets here only while active, so it
        // reads "De-Activate".
        bool pressed = !ph.RLPrimary || ph.rdState == 0;
        btn->setText(pressed ? "De-Activate" : "Activate");
        btn->setState(pressed ? 1 : 0);
    }
    status->setText(ph.detailText.data());
}

// Calling this with the timer already running keeps that timer, so handlers can call it without
// checking.
void DMainDlg::enableTimer()
{
    if (timer) {
        vrlog << "Main timer is enabled." << std::endl;
        return;
    }
    vrlog << "Starting main timer." << std::endl;
    timer = std::make_unique<zTimer>(static_cast<unsigned long>(MaintimerTime), [this] { Update(); });
}

// Does nothing but log when already stopped; clickedCloseBTN and the destructor may both call it.
void DMainDlg::disableTimer()
{
    if (!timer) {
        vrlog << "Main timer is disabled." << std::endl;
        return;
    }
    vrlog << "Stopping main timer." << std::endl;
    timer.reset();
}

// Handles one selection in two passes. A click on column 3 of row 4 sets currentAdapter to 3 and
// moves the active cell to column 7; the notification from that move does the remaining work, so
// the updates happen once.
int DMainDlg::selChangeAdapterInfoTBL()
{
    zTableLoc l = table->active();
    currentAdapter = l.row - 1;
    if (l.col < 7) {
        table->setActive({7, l.row}); /* notifies again, with column 7 */
        return 0;
    }
    vrlog << "currentAdapter <-- " << currentAdapter << std::endl;
    // Row 0, the header, gives -1 and is brought back to the first adapter.
    if (currentAdapter < 0)
        currentAdapter = 0;
    if (currentAdapter > 7) {
        currentAdapter = 7;
        vrlog << "  [currentAdapter] <-- " << currentAdapter << std::endl;
    }
    table->SelectRow(currentAdapter + 1);
    ctl(106)->enable(BoardIsThere[currentAdapter]);
    SetDlgTitle();
    UpdateActivateBTN();
    return 0;
}

// Edits the selected adapter. The records are copied to the transfer buffers before the notebook
// is built, since its pages read their starting values from there. Without a driver the user is
// warned but can still edit the file settings.
int DMainDlg::clickedSetupBTN()
{
    if (getuid() != 0) {
        warn(this, "Privilege Error", "Insufficient Privileges.\nUnable to Setup ATM Adapter!");
        return 0;
    }
    if (!DaiOpenSuccess)
        warn(this, "Driver Error", "Atm Driver Not Loaded. \nNo dynamic configuration available!");
    MapDataToXferBuffer(short(currentAdapter));
    // Polling stops during editing, so the link records and the table do not change underneath the
    // dialog.
    disableTimer();
    bool applied;
    {
        DConfigDlg nb(this);
        nb.runModal();
        // Copied out because the notebook is destroyed at the end of this block, which also closes
        // its driver handle before the changes are applied.
        applied = nb.accepted != 0;
    }
    zSetWaitCursor(this, true);
    short n = short(currentAdapter);
    // Drops failures left by earlier file access, so the message below concerns this pass.
    pdf->failures.clear();
    if (applied) {
        MapXferBufferToData(n);
        vrlog << " w> WriteLink(" << n << ") to vrconf" << std::endl;
        pdf->WriteLink(n);
    } else {
        // Cancel discards the page fields, but the circuit and client lists are still taken over
        // and their files written.
        MapXferBufferPVCsToData();
        MapXferBufferELANsToData();
        /* the files, and the names of files the lists got, so the kept lists load again */
        vrlog << " w> WriteRoutedPVCs(" << n << ") to vrconf" << std::endl;
        vrlog << " w> WriteBridgedPVCs(" << n << ") to vrconf" << std::endl;
        vrlog << " w> WriteMappedClients(" << n << ") to vrconf" << std::endl;
        pdf->WriteClientFiles(n);
    }
    zSetWaitCursor(this, false);
    // Added to the failures that MapXferBufferToData may have stored, so one message covers both
    // the driver and the files.
    for (size_t i = 0; i < pdf->failures.entries(); i++)
        applyFailures.push_back(pdf->failures[i].data());
    if (!applyFailures.empty()) {
        std::string t = "These changes did not take effect:";
        for (auto &f : applyFailures)
            t += "\n" + f;
        zMessageBox(this, "Setup", t.c_str(), MB_ICONEXCLAMATION);
        applyFailures.clear();
    }
    enableTimer();
    return 0;
}

int DMainDlg::clickedStatsBTN()
{
    new DStatsDlg(this, static_cast<unsigned short>(currentAdapter)); /* owns itself until closed */
    return 0;
}

// Works out the target of the switch request. An active primary with a backup, or a selected
// backup with a primary as partner, passes its own index; a primary that is not active passes its
// partner. Primary 0 in state 1 with partner 3 thus sends 3, and in state 0 it sends 0.
int DMainDlg::clickedActivateBTN()
{
    int a = currentAdapter;
    vrlog << "In clickedActivateBTN, for Adapter: " << a << std::endl;
    AtmPhy &ph = atmDevices.phy[a];
    int target = -1;
    if (!ph.RLPrimary) {
        int p = int16_t(ph.rdPartner);
        if (valid(p) && atmDevices.phy[p].RLPrimary)
            target = a;
        else
            vrlog << "Primary not found, or bad (" << p << ")." << std::endl;
    } else if (ph.rdState != 0) {
        int p = int16_t(ph.rdPartner);
        if (valid(p) && !atmDevices.phy[p].RLPrimary)
            target = p;
        else
            vrlog << "Backup not found, or bad (" << p << ")." << std::endl;
    } else {
        if (valid(ph.RLBackup))
            target = a;
        else
            vrlog << "Backup not specified, or bad (" << ph.RLBackup << ")." << std::endl;
    }
    // No usable target or no driver means no request is sent.
    if (target < 0 || !DaiOpenSuccess)
        return 0;
    // The flag must surround the request so that UpdateDisplay skips this adapter meanwhile. The
    // table is not touched here; the next poll picks up the new state.
    switching[a] = true;
    phyRequest req(ioctlDesc, static_cast<unsigned char>(a), 0);
    int rc = req.do_RDLINK_Switch(static_cast<unsigned short>(target));
    switching[a] = false;
    if (rc != 0)
        zMessageBox(this, "Redundant Link", (std::string("Switch request failed: ") + vrReqErr(&req)).c_str(),
                    MB_ICONEXCLAMATION);
    return 0;
}

int DMainDlg::clickedGlobalBTN()
{
    disableTimer();
    {
        DGlobalDlg g(this);
        g.runModal();
    }
    enableTimer();
    return 0;
}

int DMainDlg::clickedCloseBTN()
{
    disableTimer();
    // The flag is raised while settings are applied and stays up, so the reboot notice appears at
    // closing instead of after each setup.
    if (redundancyChanged)
        warn(this, "Redundancy Configuration Change",
             "ATM Redundancy parameters changed!\nYou will need to reboot your system.");
    hide();
    zApp::app->quit();
    return 0;
}

/* ---- setup transfer ---- */

void DMainDlg::MapDataToXferBuffer(short a)
{
    // Makes two copies of every record: the transfer set is what the pages edit, and the prev set
    // keeps the values from before editing.
    vrlog << "====== storing current settings in xfer buffer =====" << std::endl;
    phyXferBuffer = atmDevices.phy[a];
    prevPhyBuffer = atmDevices.phy[a];
    sigXferBuffer = atmDevices.sig[a];
    prevSigBuffer = atmDevices.sig[a];
    for (int j = 0; j < ATM_MAX_LECS; j++)
        xferBuffer[j] = atmDevices.lec[a][j], prevLecBuffer[j] = atmDevices.lec[a][j];
    for (int j = 0; j < ATM_MAX_LESS; j++)
        lesXferBuffer[j] = atmDevices.les[a][j], prevLesBuffer[j] = atmDevices.les[a][j];
    lecsXferBuffer = atmDevices.lecs[a];
    prevLecsBuffer = atmDevices.lecs[a];
    ip1577XferBuffer = atmDevices.ip[a];
    prevIP1577Buffer = atmDevices.ip[a];
}

// Hands the edited buffers to ConfigApply. The redundancy flag is passed in and read back, so an
// earlier change is carried along, and failures are queued for clickedSetupBTN to show.
void DMainDlg::MapXferBufferToData(short a)
{
    ConfigApply apply;
    apply.parent = this;
    apply.boardThere = BoardIsThere[a];
    apply.daiOpen = DaiOpenSuccess;
    apply.redundancyChanged = redundancyChanged;
    apply.run(a);
    redundancyChanged = apply.redundancyChanged;
    applyFailures.insert(applyFailures.end(), apply.failures.begin(), apply.failures.end());
    if (apply.physicalChanged) {
        table->Update();
        UpdateActivateBTN();
    }
}

// Used after Cancel: takes over the circuit lists and default circuits alone, leaving the other
// edited fields behind.
void DMainDlg::MapXferBufferPVCsToData()
{
    for (int j = 0; j < ATM_MAX_LECS; j++) {
        atmDevices.lec[currentAdapter][j].pvcs = xferBuffer[j].pvcs;
        atmDevices.lec[currentAdapter][j].defaultPvc = xferBuffer[j].defaultPvc;
    }
    atmDevices.ip[currentAdapter].pvcs = ip1577XferBuffer.pvcs;
}

void DMainDlg::MapXferBufferELANsToData()
{
    for (int j = 0; j < ATM_MAX_LESS; j++)
        atmDevices.les[currentAdapter][j].clients = lesXferBuffer[j].clients;
}
