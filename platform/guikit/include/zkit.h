/*
 * The GUI kit the console's windows are written against, over Motif, Xt and
 * Xlib: the application and its event loop, timers, form dialogs and dialog
 * pages built from templates, notebooks, controls, tables, message boxes,
 * fonts, cursors, and a read-only probe of what is on the screen. One thread.
 */
#ifndef ZKIT_H
#define ZKIT_H

#include <X11/Intrinsic.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zkit_res.h"

#define MB_OK              0x00
#define MB_OKCANCEL        0x01
#define MB_ICONQUESTION    0x20
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40
#define IDOK               1
#define IDCANCEL           2

class zApp
{
public:
    zApp(int argc, char **argv);
    ~zApp();
    /* The application's start-up; returns when the loop has ended. */
    void zAppEntry();
    /* Runs the loop until quit(). */
    void go();
    /* A nested loop until done becomes true or the application quits. */
    void runUntil(const bool &done);
    void quit() { quitting = true; }
    bool quitting = false;

    int argc;
    char **argv; /* the toolkit's own options taken out */
    XtAppContext ctx = nullptr;
    Display *dpy = nullptr;
    Widget root = nullptr; /* unmapped application shell */
    static zApp *app;
};

class zTimer
{
public:
    zTimer(unsigned long ms, std::function<void()> fn);
    ~zTimer();
    zTimer(const zTimer &) = delete;
    zTimer &operator=(const zTimer &) = delete;

private:
    static void fire(XtPointer self, XtIntervalId *);
    unsigned long ms;
    std::function<void()> fn;
    XtIntervalId id = 0;
};

/* A font by its fields; text form of the kit's XLFD pattern. */
struct zFontSpec {
    short pointSize = 0;
    int height = 12, width = 0, escapement = 0, orientation = 0, weight = 400;
    unsigned char italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0,
                  quality = 0, pitchFamily = 0;
    std::string face = "Helv";
    std::string xlfd() const;
    /* Fields from an XLFD name (face, weight, slant, point size). */
    void fromXlfd(const char *name);
};

/* Loads a font for a pattern, falling back to "fixed"; never null while a display is open. */
XFontStruct *zLoadFont(const zFontSpec &f);
unsigned long zColor(int r, int g, int b);

class zDialogPage;
class zTable;

class zControl
{
public:
    zControl(zDialogPage *owner, const zDlgItem &it, Widget parent);
    virtual ~zControl();
    zControl(const zControl &) = delete;
    zControl &operator=(const zControl &) = delete;

    int id, kind;
    zDialogPage *owner;
    Widget w = nullptr;      /* the control's widget */
    Widget title = nullptr;  /* a group box's caption */
    Widget scroll = nullptr;  /* a table's scroll bar */
    Widget hscroll = nullptr; /* a table's sideways scroll bar */

    std::string text() const;
    /* Sets the text; an edit notifies its change handler like a typed change. */
    void setText(const char *t);
    void enable(bool on);
    void show(bool on);
    bool sensitive() const;
    bool visible() const;
    bool checked() const;
    void check(bool on);
    void setColors(unsigned long fg, unsigned long bg);
    void focus();
    void setTip(const char *tip);
    std::string tip; /* the tip text last set, as the probe reports it */

    /* Drop-down and list boxes. */
    void addEntry(int pos, const char *t); /* pos -1: at the end */
    void delEntry(int pos);
    void clearEntries();
    int selection() const { return sel; }
    int sel = -1;
    void select(int pos); /* notifies nothing */
    int findEntry(const char *t) const;
    void fillFromList(int strListId);
    std::vector<std::string> entries;
    /* List boxes: each click toggles a row; the selected rows in order. */
    void setMultiSelect();
    std::vector<int> selections() const;
    void reportItems(std::string &out) const;

    /* Bitmap buttons: the strip and the image shown. */
    void setStrip(int bitmapId);
    void setState(int state);
    int state = 0;
    int stripId = 0;
    bool ignoreMouse = false; /* state lamps */

    /* Tab rows: tab i (0-based) shows entries[i]; sel is the selected tab.
       Selecting a different tab, by click or from code, notifies onSelChange. */
    void addTab(const char *t);
    void selectTab(int i);
    int tabCount() const { return int(tabWidgets.size()); }
    std::vector<Widget> tabWidgets;
    void paintTabs();
    void reportTabs(std::string &out) const;

    /* Edits: a picture mask and right alignment. Typing is checked for "####" masks only;
       a text loaded without a mask's literals is shown with them (zMaskLoad). */
    void setMask(const char *mask);
    std::string mask;
    bool inChange = false;

    /* Binding to a variable; load() shows it, store() writes it back. */
    void bind(std::string *s) { bStr = s, load(); }
    void bind(int *i) { bInt = i, load(); }
    void bind(unsigned *u) { bU32 = u, load(); }
    void load();
    void store();

    std::function<void()> onClick, onChange, onSelChange, onFocusLost;

    /* The probe's description. */
    virtual void report(std::string &out) const;
    /* The probe's "fit" lines: the width the control's text needs beside the width it has. */
    void reportFit(std::string &out) const;

    void onMap();

private:
    std::string *bStr = nullptr;
    int *bInt = nullptr;
    unsigned *bU32 = nullptr;
    std::vector<unsigned long> pixmaps;
    void makePixmaps();
};

/* A top-level window the probe reports. */
class zTopWin
{
public:
    zTopWin(int tmpl, const char *caption, Widget parentShell);
    virtual ~zTopWin();
    zTopWin(const zTopWin &) = delete;
    zTopWin &operator=(const zTopWin &) = delete;
    Widget shell;
    int tmpl;
    std::string caption;
    void setCaption(const char *c);
    void setIcon(int iconId);
    /* Centred on the screen; a form opened from a shown window is placed beside that window. */
    void centre();
    zTopWin *over = nullptr; /* the window a form or the font chooser was opened from */
    /* A form opened from this window is up (on) or closed again. */
    virtual void formOver(bool) {}
    void show();
    void hide();
    /* Nested loop until close(); with a grab on this window. */
    int runModal();
    void close(int result);
    bool closed = false;
    int result = 0;
    bool modal = false;
    virtual void report(std::string &out) const;
    static std::vector<zTopWin *> all;
};

class zDialogPage
{
public:
    /* Builds the template's controls in a bulletin board under parent. */
    zDialogPage(Widget parent, int tmpl);
    virtual ~zDialogPage();
    zDialogPage(const zDialogPage &) = delete;
    zDialogPage &operator=(const zDialogPage &) = delete;
    int tmpl;
    const zDlgTemplate *t = nullptr;
    Widget bb = nullptr;
    std::vector<std::unique_ptr<zControl>> controls;
    std::vector<zTable *> tables; /* registered by the tables on its controls */
    /* The control with that id, or null; the first when several share it. */
    zControl *ctl(int id) const;
    template <typename F> zControl *attach(int id, F fn)
    {
        zControl *c = ctl(id);
        if (c)
            c->onClick = fn;
        return c;
    }
    zTable *table(int id) const;
    /* Stores every bound control. */
    virtual void storeData();
    void loadData();
    void setBackground(int r, int g, int b);
    /* The focus left one of the page's edit fields. */
    virtual void childFocusChange() {}
    int dux(int du) const;
    int duy(int du) const;
    void reportControls(std::string &out) const;
    std::string pageTitle;
};

/* Tool tips for controls of one page: the text of a tip is asked from getText each time the
   pointer enters its control, before the tip shows. The control must outlive this object. */
class zToolTipCtrl
{
public:
    explicit zToolTipCtrl(zDialogPage *page) : page(page) {}
    virtual ~zToolTipCtrl();
    zToolTipCtrl(const zToolTipCtrl &) = delete;
    zToolTipCtrl &operator=(const zToolTipCtrl &) = delete;
    /* Covers control id of the page with the message text; false when the page lacks it. */
    bool add(int id, const char *text);
    /* The text for child; by default the message it was added with. */
    virtual void getText(zControl *child, std::string &text);
    zDialogPage *page;

private:
    struct Tip {
        zToolTipCtrl *ctrl;
        zControl *c;
        std::string text;
    };
    std::vector<std::unique_ptr<Tip>> tips;
    static void entered(Widget, XtPointer, XEvent *, Boolean *);
};

class zFormDialog : public zTopWin, public zDialogPage
{
public:
    zFormDialog(zTopWin *parent, int tmpl);
    void report(std::string &out) const override;
};

class zNotebookDialog : public zTopWin
{
public:
    zNotebookDialog(zTopWin *parent, const char *caption, int sizeTmpl);
    ~zNotebookDialog() override;
    /* Adds a page built from a template; the tab shows the template's title. */
    void addPage(zDialogPage *p);
    zDialogPage *newPageParent(int tmpl);
    Widget pageParent() const { return area; }
    void selectPage(int i);
    int currentPage() const { return cur; }
    /* 0: store every page and close; 1: keep open. */
    virtual int onOk() { return 0; }
    virtual int onCancel() { return 0; }
    virtual int onApply() { return 1; }
    virtual int onHelp() { return 1; }
    virtual void pageSelected(int) {}
    void relabel(const char *ok, const char *cancel, const char *apply, const char *help);
    std::vector<zDialogPage *> pages;
    Widget okB = nullptr, cancelB = nullptr, applyB = nullptr, helpB = nullptr;
    bool applied = false;
    void report(std::string &out) const override;
    void press(int which);
    void formOver(bool on) override;

private:
    Widget form = nullptr, tabRow = nullptr, tabs = nullptr, area = nullptr, row = nullptr;
    std::vector<Widget> tabButtons;
    int cur = -1, pw = 0, ph = 0;
    void showCurrent();
    static void tabCb(Widget, XtPointer, XtPointer);
};

/* A modal message box; returns IDOK or IDCANCEL. */
int zMessageBox(zTopWin *parent, const char *title, const char *text, int style);

/* The read-only probe: started when VORANTIS_PROBE names a socket path. */
void zProbeStart();

/* Stock and resource cursors over a window. */
void zSetWaitCursor(zTopWin *w, bool on);

/* Gives a shown window the keyboard focus back (after a form over it closed). */
void zTakeFocus(zTopWin *w);

/* The text a field with picture mask m shows for t: t with the mask's literals put in when t
   holds exactly the mask's input characters and no literal, else t as it is. A mask is a
   sequence of '#' or '9' (a digit), [set] (ranges allowed) with an optional (n) repeat, and
   quoted literals, e.g. "[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)". */
std::string zMaskLoad(const std::string &m, const std::string &t);

/* The font chooser: true when confirmed, with f set to the choice. */
bool zFontChooser(zTopWin *parent, zFontSpec &f);

/* ---- tables ---- */

struct zTableLoc {
    int col = 0, row = 0;
    bool operator==(const zTableLoc &) const = default;
};

struct zTableCell {
    std::string text;
    bool set = false; /* a cell of the model, not an empty slot */
};

class zTableModel
{
public:
    zTableModel(int cols, int rows) : ncols(cols), nrows(rows) {}
    void resize(int cols, int rows);
    zTableCell *cell(zTableLoc l) const
    {
        if (l.col < 0 || l.row < 0 || l.col >= stride || l.row >= rowsHeld)
            return nullptr;
        const zTableCell &c = cells[size_t(l.row) * size_t(stride) + size_t(l.col)];
        return c.set ? const_cast<zTableCell *>(&c) : nullptr;
    }
    /* Sets a text cell at l, destroying the cell it replaces. */
    void setText(zTableLoc l, const char *t);
    int ncols, nrows;

private:
    /* by row, then column, labels included, held in place so a refresh reads them in order;
       grown when a text lands outside */
    std::vector<zTableCell> cells;
    int stride = 0, rowsHeld = 0;
    void hold(int cols, int rows);
};

enum zAttrKind { zaAlign, zaReadOnly, zaFont, zaTextColor, zaBgColor };
enum { zAlignLeft, zAlignCenter, zAlignRight };

struct zTableAttr {
    int kind;
    int c1, r1, c2, r2;
    unsigned long value;
    XFontStruct *font = nullptr;
};

class zTable
{
public:
    zTable(zControl *host, zTableModel *m);
    virtual ~zTable();
    zTable(const zTable &) = delete;
    zTable &operator=(const zTable &) = delete;
    zControl *host;
    zTableModel *model;
    zTableAttr *addAttr(int kind, int c1, int r1, int c2, int r2, unsigned long value, XFontStruct *font = nullptr);
    void removeAttr(zTableAttr *a);
    void setFont(XFontStruct *f);
    void setColWidth(int col, int px);
    void setRowHeight(int row, int px); /* row -1: every data row */
    /* Moves the table to y (pixels in its page) with height h, scroll bars included. */
    void place(int y, int h);
    void setGrid(unsigned long color) { grid = color; }
    void setActive(zTableLoc l); /* notifies */
    zTableLoc active() const { return act; }
    void setDragMargin(int px) { dragMargin = px; }
    int textWidth(const char *s) const;
    int textHeight() const;
    /* Paints when something changed since the last paint. */
    void redraw();
    void markDirty() { dirty = true; }
    std::function<void()> onActiveCell, onDoubleClick;
    XFontStruct *font = nullptr;
    void report(std::string &out) const;
    /* Paints the visible rows; counts painted rows for tests. */
    void paint();
    long painted = 0;

private:
    std::vector<std::unique_ptr<zTableAttr>> attrs;
    std::vector<int> colW;
    std::map<int, int> rowH;
    int dataRowH = 16;
    unsigned long grid;
    zTableLoc act{1, 1};
    int dragMargin = 5;
    int top = 1;  /* first visible data row */
    int xoff = 0; /* pixels of columns 1 and on scrolled out to the left; the label column stays */
    bool hOn = false;
    int contentW() const { return colX(int(colW.size())); }
    int viewW() const;
    int dragCol = -1, dragX = 0;
    const zTableAttr *find(int kind, int c, int r) const;
    int colX(int c) const;
    int shownX(int c) const; /* on screen, after sideways scrolling */
    void syncSideways();
    int rowY(int r) const;
    zTableLoc hit(int x, int y) const;
    void sync();
    static void expose(Widget, XtPointer, XtPointer);
    static void input(Widget, XtPointer, XtPointer);
    static void scrolled(Widget, XtPointer, XtPointer);
    static void hscrolled(Widget, XtPointer, XtPointer);
    unsigned long gc = 0;
    bool dirty = true;
};

#endif
