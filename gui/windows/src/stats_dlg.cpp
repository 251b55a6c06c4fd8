// The statistics notebook, the timer page base and the text forms and
// tables the statistics pages share. GUI thread only.
#include <Xm/Xm.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "vr_stats.h"
#include "vrlog.h"

const char *const vrPvcPrefixText = "   PVC Connection                     ";
const char *const vrPvcEsiText = "   PVC Connection   ";

// The range tests must come before BoardIsThere[link], since a negative or too large link would
// index outside the array.
bool vrStatsLinkUp(int link) { return DaiOpenSuccess && link >= 0 && link < ATM_MAX_ADAPTERS && BoardIsThere[link]; }

// The numbers are padded to three and four places so that the column lines up: 0 and 100 give "
// 0/ 100". Larger numbers are not cut.
std::string vrVpiVci(unsigned vpi, unsigned vci)
{
    std::ostringstream s;
    s << std::setw(3) << vpi << "/" << std::setw(4) << vci;
    return s.str();
}

// Unsigned subtraction keeps the difference right when the counter has wrapped once: a base of
// 4294967290 and a value of 5 give 11.
std::string vrCount(uint32_t value, uint32_t base) { return std::to_string(uint32_t(value - base)); }

// The result becomes a std::string before buf goes out of scope, so callers may keep it.
std::string vrPrefixText(const uint8_t *addr20)
{
    atmAddress a;
    a.fromHex(addr20);
    char buf[64];
    return a.GetFNetworkPrefix(buf);
}

std::string vrEsiSelText(const uint8_t *addr20)
{
    atmAddress a;
    a.fromHex(addr20);
    char buf[64];
    return a.GetFESISelector(buf);
}

// Codes are matched whole, not bit by bit, so 3 is shown as "?3?" and an unknown code stays
// visible to the user.
std::string vrServiceText(unsigned code)
{
    switch (code) {
    case 1:
        return "UBR";
    case 2:
        return "VBR";
    case 4:
        return "CBR";
    case 8:
        return "ABR";
    default:
        return "?" + std::to_string(code) + "?";
    }
}

/* ---- timer page ---- */

TimerPage::TimerPage(Widget parent, int tmpl) : zDialogPage(parent, tmpl) { setBackground(192, 192, 192); }

TimerPage::~TimerPage() { disableTimer(); }

// May be called repeatedly, since deleting a null pointer does nothing. Setting the pointer to
// null is what lets startTimer create a new timer later.
void TimerPage::disableTimer()
{
    delete timer;
    timer = nullptr;
}

// A timer that already runs is kept and the new tick is dropped, so calling this twice does not
// double the polling.
void TimerPage::startTimer(std::function<void()> tick)
{
    if (!timer)
        timer = new zTimer(static_cast<unsigned long>(timerTime), std::move(tick));
}

// Makes a control display-only. The callbacks are removed before the text is emptied, so that this
// write cannot reach them, and shown gets the same empty text so that setField starts from what is
// on the screen.
void TimerPage::valueField(int id)
{
    zControl *c = ctl(id);
    if (!c)
        return;
    c->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    if (c->kind == zkEdit || c->kind == zkReadOnlyEdit)
        XtVaSetValues(c->w, XmNeditable, False, XmNcursorPositionVisible, False, nullptr);
    c->onChange = nullptr;
    c->onFocusLost = nullptr;
    c->setText("");
    shown[id] = "";
}

// Unchanged text is not written again, which spares the control a rewrite on each poll. The
// comparison is with shown, not with the control, so text written past this method would make the
// two disagree.
void TimerPage::setField(int id, const std::string &text)
{
    auto it = shown.find(id);
    if (it != shown.end() && it->second == text)
        return;
    shown[id] = text;
    if (zControl *c = ctl(id))
        c->setText(text.c_str());
}

void TimerPage::clearFields(std::initializer_list<int> ids)
{
    for (int id : ids)
        setField(id, "");
}

// The last look of each lamp is remembered and an equal one is skipped. The first call for an id
// finds no entry and so draws.
void TimerPage::drawLamp(int id, int look)
{
    zControl *c = ctl(id);
    auto it = looks.find(id);
    if (!c || (it != looks.end() && it->second == look))
        return;
    looks[id] = look;
    if (look == lampOff) {
        /* the strip's second image is its disabled look */
        c->setState(1);
        // Motif draws a disabled label from its insensitive pixmap, so the label's current pixmap
        // is copied there before the control is disabled. It has to be read after setState(1) has
        // chosen the image.
        Pixmap p = 0;
        XtVaGetValues(c->w, XmNlabelPixmap, &p, nullptr);
        XtVaSetValues(c->w, XmNlabelInsensitivePixmap, p, nullptr);
        c->enable(false);
    } else {
        c->enable(true);
        c->setState(look == lampGreen ? 2 : 0);
    }
}

/* ---- tables ---- */

StatsTable::StatsTable(zDialogPage *page, int id, int c, int rows)
    : myTable(page, id, new zTableModel(c, rows)), own(model), cols(c)
{
    addAttr(zaReadOnly, 0, 0, 100, 100000, 1);
    setRowHeight(0, textHeight() + 4);
}

// Nothing happens when the count is unchanged, so steady polls neither resize the model nor mark
// the table dirty.
void StatsTable::setRows(int rows)
{
    if (model->nrows != rows) {
        model->resize(cols, rows);
        markDirty();
    }
}

void StatsTable::empty()
{
    if (model->nrows != 0) {
        model->resize(cols, 0);
        markDirty();
    }
    redraw();
}

// The resource is a run of NUL-terminated strings closed by an empty one. Filling starts at 1,
// down column 0 for row heads and along row 0 otherwise, so the corner cell is left alone. A
// resource that is not found sets no headings.
void StatsTable::headings(int strList, bool rowHeads)
{
    auto *p = static_cast<const char *>(zAppFindResource(strList, zResStringList));
    for (int i = 1; p && *p; i++, p += strlen(p) + 1)
        model->setText(rowHeads ? zTableLoc{0, i} : zTableLoc{i, 0}, p);
}

// Call this after headings(), because it measures the heading cells in row 0. A sample 40 wide
// under a heading 52 wide gives a column of 60.
void StatsTable::widths(std::initializer_list<std::pair<int, const char *>> samples)
{
    for (auto &s : samples) {
        /* never narrower than the column's heading */
        int w = textWidth(s.second);
        if (zTableCell *h = model->cell(zTableLoc{s.first, 0}))
            w = std::max(w, textWidth(h->text.c_str()));
        setColWidth(s.first, w + 8);
    }
}

void StatsTable::rowNumbers()
{
    for (int r = 1; r <= model->nrows; r++)
        SetCellText({0, r}, std::to_string(r).c_str());
}

namespace
{
unsigned vciHash(const uint16_t &v) { return v; }
} // namespace

VciCountTable::VciCountTable(zDialogPage *page, int id, int c, int rows)
    : StatsTable(page, id, c, rows), txBase(vciHash), rxBase(vciHash)
{
}

// Baselines are kept by VCI rather than by row, so a circuit keeps its own when the rows change
// order. With clear set, the current counters are stored before the lookup and the same pass shows
// 0. The starting value 0 in tb and rb stands for a circuit with no baseline, which then shows its
// full count.
void VciCountTable::countsAndRemote(int r, uint16_t vci, uint32_t tx, uint32_t rx, bool clear, bool svc,
                                    const uint8_t *addr)
{
    if (clear) {
        txBase.insertKeyAndValue(vci, tx);
        rxBase.insertKeyAndValue(vci, rx);
    }
    uint32_t tb = 0, rb = 0;
    txBase.findValue(vci, tb);
    rxBase.findValue(vci, rb);
    SetCellText({4, r}, vrCount(tx, tb).c_str());
    SetCellText({5, r}, vrCount(rx, rb).c_str());
    SetCellText({6, r}, svc ? vrPrefixText(addr).c_str() : vrPvcPrefixText);
    SetCellText({7, r}, svc ? vrEsiSelText(addr).c_str() : vrPvcEsiText);
}

// Limits the row count in the reply to what the buffer can hold, so callers do not copy past its
// end. With 100 bytes, a 20-byte header and 32-byte rows, the result is 2 even if NRow says 5. The
// size test comes first because the unsigned subtraction would wrap. rowSize must not be 0.
unsigned vrRowsHeld(const InfoMsgHandler &r, unsigned rowSize)
{
    unsigned room = r.bufSize() > r.hdrSize() ? (r.bufSize() - r.hdrSize()) / rowSize : 0;
    return r.hdr()->NRow < room ? r.hdr()->NRow : room;
}

/* ---- notebook ---- */

int DStatsDlg::open = 0;

DStatsDlg::DStatsDlg(zTopWin *parent, unsigned short a) : zNotebookDialog(parent, "Statistics", 578), adapter(a)
{
    open++;
    zSetWaitCursor(parent, true);
    const AtmPhy &ph = atmDevices.phy[a < ATM_MAX_ADAPTERS ? a : 0];
    // A nonzero rdState means no data link. Otherwise a link with RLPrimary 0 uses its partner,
    // and any other uses itself: adapter 1 with RLPrimary 0 and partner 0 gets data link 0. The
    // int16_t cast turns 65535 into -1, which fails the range test.
    if (ph.rdState != 0)
        dataLink = -1;
    else if (ph.RLPrimary == 0)
        dataLink = int16_t(ph.rdPartner) >= 0 && int16_t(ph.rdPartner) < ATM_MAX_ADAPTERS ? int16_t(ph.rdPartner) : -1;
    else
        dataLink = short(a);
    vrlog << "DStatsDlg: PhysLink == " << a << ", Data Link == " << dataLink << "." << std::endl;

    if (dataLink >= 0) {
        sigPG = std::make_unique<DStatsDlgSignallingPG>(this, dataLink);
        addPage(sigPG.get());
        order.push_back(sigPG.get());
    }
    // This page takes the physical adapter, while the others take dataLink and exist only if there
    // is one. Each page must enter order in the same sequence as addPage, because selChangeTB uses
    // the tab number as an index into order.
    aalPG = std::make_unique<DStatsDlgAAL5PG>(this, a);
    addPage(aalPG.get());
    order.push_back(aalPG.get());
    if (dataLink >= 0) {
        lecPG = std::make_unique<DStatsDlgLECPG>(this, dataLink);
        addPage(lecPG.get());
        order.push_back(lecPG.get());
        if (advSettings) {
            lesPG = std::make_unique<DStatsDlgLESPG>(this, dataLink);
            addPage(lesPG.get());
            order.push_back(lesPG.get());
            lecsPG = std::make_unique<DStatsDlgLECSPG>(this, dataLink);
            addPage(lecsPG.get());
            order.push_back(lecsPG.get());
        }
        ipPG = std::make_unique<DStatsDlgIP1577PG>(this, dataLink);
        addPage(ipPG.get());
        order.push_back(ipPG.get());
    }
    // front() is valid here because the AAL5 page is added in every case.
    current = previous = order.front();
    setIcon(102);
    relabel("Clear", "Close", "Apply", "Help");
    zSetWaitCursor(parent, false);
    setCaption((std::string("Statistics ") + dlgTitle.data()).c_str());
    centre();
    show();
    selectPage(0);
}

// The timers stop while the pages still exist. The unique_ptr members destroy the pages after this
// body, and order holds plain pointers to them.
DStatsDlg::~DStatsDlg()
{
    for (TimerPage *p : order)
        p->disableTimer();
    open--;
}

// Stops the page being left before starting the chosen one, so that hidden pages do not poll the
// driver.
int DStatsDlg::selChangeTB(int tab)
{
    if (closing)
        return 0;
    if (previous)
        previous->disableTimer();
    if (tab >= 0 && tab < int(order.size())) {
        current = order[size_t(tab)];
        current->enableTimer();
    }
    previous = current;
    return 0;
}

// The constructor labels this button "Clear", so it resets the current page's counts instead of
// accepting the dialog.
int DStatsDlg::onOk()
{
    if (current)
        current->ClearStats();
    return 1;
}

// closing keeps a second press from queueing a second delete. The object deletes itself from the
// event loop, so it must have been created with new.
int DStatsDlg::onCancel()
{
    if (closing)
        return 1;
    closing = true;
    for (TimerPage *p : order)
        p->disableTimer();
    /* destroyed once the kit has finished with the press */
    XtAppAddTimeOut(
        zApp::app->ctx, 0, [](XtPointer self, XtIntervalId *) { delete static_cast<DStatsDlg *>(self); }, this);
    return 0;
}
