/*
 * The statistics notebook of one adapter and its timer pages: Signalling,
 * AAL5, LEC, LES, LECS and Classical IP. Only the visible page polls; counters
 * show against baselines that Clear resets. GUI thread only.
 */
#ifndef VR_STATS_H
#define VR_STATS_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "rwkit.h"
#include "vorantis.h"

/* A dialog page that owns one periodic timer, running while it is shown. */
class TimerPage : public zDialogPage
{
public:
    TimerPage(Widget parent, int tmpl);
    ~TimerPage() override;
    virtual void enableTimer() {}
    virtual void disableTimer();
    virtual void ClearStats() {}
    bool polling() const { return timer != nullptr; }

protected:
    /* Creates the timer with the period of this moment (timerTime). */
    void startTimer(std::function<void()> tick);
    /* A read-only value field: grey, black text, empty. */
    void valueField(int id);
    /* Writes a value field only when its text differs. */
    void setField(int id, const std::string &text);
    void clearFields(std::initializer_list<int> ids);
    /* Lamp looks: red, yellow/grey (disabled), green. */
    enum { lampRed = 0, lampOff = 1, lampGreen = 2 };
    void drawLamp(int id, int look);
    zTimer *timer = nullptr;

private:
    std::map<int, std::string> shown;
    std::map<int, int> looks;
};

/* Text forms shared by the pages. */
std::string vrVpiVci(unsigned vpi, unsigned vci);
std::string vrCount(uint32_t value, uint32_t base);
std::string vrPrefixText(const uint8_t *addr20);
std::string vrEsiSelText(const uint8_t *addr20);
/* Service category code: UBR, VBR, CBR, ABR or ?n?. */
std::string vrServiceText(unsigned code);
extern const char *const vrPvcPrefixText;
extern const char *const vrPvcEsiText;

/* A statistics table: its model, resized only when the row count differs. */
class StatsTable : public myTable
{
public:
    StatsTable(zDialogPage *page, int id, int cols, int rows);
    void setRows(int rows);
    void empty();
    /* Column widths from sample texts; column 0 the row headings. */
    void widths(std::initializer_list<std::pair<int, const char *>> samples);
    void headings(int strList, bool rowHeads);
    void rowNumbers();
    std::unique_ptr<zTableModel> own;
    int cols;
};

/* A table of circuits whose packet counts have baselines keyed by VCI, and whose
   last two columns show the remote address, or the PVC texts. */
class VciCountTable : public StatsTable
{
public:
    VciCountTable(zDialogPage *page, int id, int cols, int rows);
    /* Columns 4 to 7 of row r. */
    void countsAndRemote(int r, uint16_t vci, uint32_t tx, uint32_t rx, bool clear, bool svc, const uint8_t *addr);
    RWTValHashDictionary<uint16_t, uint32_t> txBase, rxBase;
};

/* Rows a table answer holds: those it claims, never more than its data. */
unsigned vrRowsHeld(const InfoMsgHandler &r, unsigned rowSize);

class SignallingPGSigStatsTBL : public StatsTable
{
public:
    SignallingPGSigStatsTBL(zDialogPage *page, int id, short link);
    void UpdateDisplay(short link, unsigned char unit, bool clear);
    std::unique_ptr<vccInfo> vc;
    uint32_t inBase[2] = {}, outBase[2] = {};
};

class DStatsDlgSignallingPG : public TimerPage
{
public:
    DStatsDlgSignallingPG(zNotebookDialog *nb, short link);
    void enableTimer() override;
    void ClearStats() override;
    void Update();
    void UpdateDisplay(short link, unsigned char unit);
    short link;
    std::unique_ptr<sigInfo> sig;
    std::unique_ptr<SignallingPGSigStatsTBL> table;
    int lastColor[3] = {65535, 65535, 65535};
};

class DStatsDlgAAL5PG : public TimerPage
{
public:
    DStatsDlgAAL5PG(zNotebookDialog *nb, unsigned short adapter);
    void enableTimer() override;
    void ClearStats() override;
    void Update();
    void UpdateDisplay(unsigned short adapter, unsigned char unit, bool clear);
    unsigned short link;
    std::unique_ptr<aalInfo> aal;
    bool framerWanted = true, lineTypeShown = false;
    unsigned shownAdapter = 99;
    int64_t lastLamp[6] = {-1, -1, -1, -1, -1, -1};
    uint32_t base[10] = {};
};

class LECPGLES_BUSTBL : public StatsTable
{
public:
    LECPGLES_BUSTBL(zDialogPage *page, int id, short link);
    int UpdateDisplay(short link, unsigned short lec, bool clear);
    std::unique_ptr<lecInfo> lec;
    std::unique_ptr<vccInfo> vc;
    /* three fixed rows and up to 64 multicast-forward circuits per LEC */
    uint32_t txBase[16][67] = {}, rxBase[16][67] = {};
};

class LECPGLECTBL : public VciCountTable
{
public:
    LECPGLECTBL(zDialogPage *page, int id, short link);
    int UpdateDisplay(short link, unsigned short lec, bool clear);
    std::unique_ptr<lecInfo> lec;
};

class DStatsDlgLECPG : public TimerPage
{
public:
    DStatsDlgLECPG(zNotebookDialog *nb, short link);
    void enableTimer() override;
    void ClearStats() override;
    void Update() { poll(false); }
    int UpdateDisplay(short link, unsigned short lec);
    int selChangeLecTB(int tab);
    short link;
    unsigned short lecIndex = 0;
    std::unique_ptr<lecInfo> lec;
    int64_t lastState = -1;
    int result = 0;
    std::unique_ptr<LECPGLES_BUSTBL> lesBus;
    std::unique_ptr<LECPGLECTBL> conns;
    std::unique_ptr<myToolTipCtrl> tips;

private:
    void poll(bool clear);
};

class LESPGClientTBL : public StatsTable
{
public:
    LESPGClientTBL(zDialogPage *page, int id, short link);
    int UpdateDisplay(short link, unsigned short les, bool clear);
    std::unique_ptr<lesInfo> les;
    RWTValHashDictionary<macAddress, uint32_t> cdTx, cdRx, msTx, msRx;
};

class DStatsDlgLESPG : public TimerPage
{
public:
    DStatsDlgLESPG(zNotebookDialog *nb, short link);
    void enableTimer() override;
    void ClearStats() override;
    void Update() { poll(false); }
    int UpdateDisplay(short link, unsigned short les);
    int selChangeLesTB(int tab);
    short link;
    unsigned short lesIndex = 0;
    std::unique_ptr<lesInfo> les;
    int64_t lastKey = -1;
    bool inactive = true;
    std::unique_ptr<LESPGClientTBL> table;

private:
    void poll(bool clear);
};

class DStatsDlgLECSPG : public TimerPage
{
public:
    DStatsDlgLECSPG(zNotebookDialog *nb, short link);
    void enableTimer() override;
    void ClearStats() override;
    void Update();
    void UpdateDisplay(short link, unsigned char unit, bool clear);
    short link;
    std::unique_ptr<lecsInfo> lecs;
    int64_t lastState = -1;
    uint32_t base[4] = {};
};

class IP1577PGConnectionTBL : public VciCountTable
{
public:
    IP1577PGConnectionTBL(zDialogPage *page, int id, short link);
    int UpdateDisplay(short link, unsigned char unit, bool clear);
    std::unique_ptr<ip1577Info> ip;
};

class DStatsDlgIP1577PG : public TimerPage
{
public:
    DStatsDlgIP1577PG(zNotebookDialog *nb, short link);
    void enableTimer() override;
    void ClearStats() override;
    void Update() { poll(false); }
    int UpdateDisplay(short link, unsigned char unit, bool clear);
    short link;
    std::unique_ptr<ip1577Info> ip;
    int64_t lastState = -1;
    bool inactive = true;
    uint32_t base[4] = {};
    std::unique_ptr<IP1577PGConnectionTBL> table;

private:
    void poll(bool clear);
};

class DStatsDlg : public zNotebookDialog
{
public:
    DStatsDlg(zTopWin *parent, unsigned short adapter);
    ~DStatsDlg() override;
    int activate() { return 0; }
    int onOk() override;
    int onCancel() override;
    void pageSelected(int i) override { selChangeTB(i); }
    int selChangeTB(int tab);
    unsigned short adapter;
    short dataLink = -1;
    std::unique_ptr<DStatsDlgSignallingPG> sigPG;
    std::unique_ptr<DStatsDlgAAL5PG> aalPG;
    std::unique_ptr<DStatsDlgLECPG> lecPG;
    std::unique_ptr<DStatsDlgLESPG> lesPG;
    std::unique_ptr<DStatsDlgLECSPG> lecsPG;
    std::unique_ptr<DStatsDlgIP1577PG> ipPG;
    TimerPage *current = nullptr, *previous = nullptr;
    /* Open notebooks; a closed one is destroyed from the event loop. */
    static int open;

private:
    std::vector<TimerPage *> order; /* pages in tab order */
    bool closing = false;
};

/* True when a poll may send: the device open and the link's adapter present. */
bool vrStatsLinkUp(int link);

#endif
