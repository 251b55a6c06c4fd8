// Windows, dialog pages built from templates, their controls, notebooks and message boxes.
#include <Xm/BulletinB.h>
#include <Xm/ComboBox.h>
#include <Xm/FontS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrollBar.h>
#include <Xm/Separator.h>
#include <Xm/DrawingA.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>
#include <cstdio>
#include <cstring>

#include "zkit.h"
#include "zkit_int.h"

// Builds windows from dialog templates and runs them: top-level shells, form dialogs, tabbed
// notebooks, message boxes and a font chooser. A zDialogPage turns the template's items into
// zControl objects, each wrapping a Motif widget; Motif callbacks lead to the control's handlers,
// and loadData() and storeData() move values between controls and bound variables. A modal window
// is centred, shown and then run in a nested event loop until close() sets its result. The probe's
// report walks the same objects. zBoxDepth counts open message boxes, and while it is not zero the
// focus-loss checks of edits are suspended.
int zBoxDepth;
// The live windows in creation order. The constructor adds and the destructor removes; the list
// owns nothing.
std::vector<zTopWin *> zTopWin::all;

// The caller frees the result with XmStringFree. Null text counts as empty.
static XmString xms(const char *t) { return XmStringCreateLocalized(const_cast<char *>(t ? t : "")); }

// Leaves s to the caller to free; only the unparsed copy is released here. A null s gives an empty
// string.
static std::string fromXms(XmString s)
{
    char *t = nullptr;
    if (s)
        t = static_cast<char *>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string r = t ? t : "";
    XtFree(t);
    return r;
}

// Appends "x y width height" in root coordinates. A widget that is not realized has no window to
// translate, so its position reads 0 0 while its size is still given.
void zRootGeom(Widget w, std::string &out)
{
    Position x = 0, y = 0;
    Dimension wd = 0, ht = 0;
    if (XtIsRealized(w))
        XtTranslateCoords(w, 0, 0, &x, &y);
    XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
    char b[64];
    snprintf(b, sizeof b, "%d %d %u %u", x, y, unsigned(wd), unsigned(ht));
    out += b;
}

static bool viewable(Widget w)
{
    if (!w || !XtIsRealized(w) || (!XtIsShell(w) && !XtIsManaged(w)))
        return false;
    XWindowAttributes a;
    // IsViewable also requires that the window's ancestors are mapped, so controls on a hidden
    // page or in a hidden window do not count.
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

/* ---- dialog units ---- */

static void baseUnits(int *bx, int *by)
{
    static int x = 0, y = 0;
    // Measured once, since the templates are laid out in one font. The average width over 52
    // letters is rounded by adding half of 52: 390 pixels give (390 + 26) / 52 = 8. Without a font
    // 6 by 13 is assumed.
    if (!x) {
        zFontSpec f;
        f.weight = 700;
        XFontStruct *fs = zLoadFont(f);
        const char *s = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        x = fs ? (XTextWidth(fs, s, 52) + 26) / 52 : 6;
        y = fs ? fs->ascent + fs->descent : 13;
    }
    *bx = x;
    *by = y;
}

// A horizontal unit is a quarter of the average character width, rounded down: 50 units at 7
// pixels give 350 / 4 = 87.
int zDialogPage::dux(int du) const
{
    int bx, by;
    baseUnits(&bx, &by);
    return du * bx / 4;
}

// A vertical unit is an eighth of the font's height, rounded down: 14 units at 13 pixels give 182
// / 8 = 22.
int zDialogPage::duy(int du) const
{
    int bx, by;
    baseUnits(&bx, &by);
    return du * by / 8;
}

/* ---- controls ---- */

static void activateCb(Widget, XtPointer p, XtPointer)
{
    auto *c = static_cast<zControl *>(p);
    // Lamps are push buttons used for display, so an activation that still reaches one is dropped.
    if (c->ignoreMouse)
        return;
    if (c->onClick)
        c->onClick();
}

static void toggleCb(Widget, XtPointer p, XtPointer)
{
    auto *c = static_cast<zControl *>(p);
    if (c->kind == zkRadio) {
        /* one of its run of radio buttons in the template */
        auto &v = c->owner->controls;
        size_t i = 0;
        while (i < v.size() && v[i].get() != c)
            i++;
        // Motif has already flipped the button. If it is now off, the user clicked the one that
        // was set, so it is set again and onClick is not run.
        if (!c->checked()) {
            c->check(true);
            return;
        }
        // A group is an unbroken run of radio buttons in template order. In radio A, radio B,
        // label, radio C, choosing B clears A and leaves C alone. check() raises no callback, so
        // clearing does not come back here.
        for (size_t j = i; j-- > 0 && v[j]->kind == zkRadio;)
            v[j]->check(false);
        for (size_t j = i + 1; j < v.size() && v[j]->kind == zkRadio; j++)
            v[j]->check(false);
    }
    if (c->onClick)
        c->onClick();
}

static void valueCb(Widget, XtPointer p, XtPointer)
{
    auto *c = static_cast<zControl *>(p);
    if (c->onChange)
        c->onChange();
}

/* The edit whose focus loss is being checked; a check that gives it the focus back keeps it. */
static zControl *zLosing = nullptr;
// Lowered before a check runs and raised by zControl::focus() when the check focuses the very edit
// being left.
static bool zKeepFocus = false;

static void losingFocusCb(Widget, XtPointer p, XtPointer cd)
{
    auto *c = static_cast<zControl *>(p);
    // A message box opened by a check takes the focus itself; without this test that loss would
    // start the check again.
    if (zBoxDepth != 0)
        return;
    // Checks can nest through a modal loop, so the outer edit is remembered and put back
    // afterwards.
    zControl *outer = zLosing;
    zLosing = c;
    zKeepFocus = false;
    if (c->onFocusLost)
        c->onFocusLost();
    if (zKeepFocus && cd) {
        static_cast<XmTextVerifyCallbackStruct *>(cd)->doit = False;
        /* a pointer traversal does not ask doit: the focus comes back once it is done */
        XtAppAddTimeOut(
            XtWidgetToApplicationContext(c->w), 0,
            [](XtPointer w, XtIntervalId *) { XmProcessTraversal(static_cast<Widget>(w), XmTRAVERSE_CURRENT); }, c->w);
    }
    zLosing = outer;
    // Runs after zLosing is restored, so that the page's focus handling comes outside this edit's
    // check.
    c->owner->childFocusChange();
}

static void modifyCb(Widget, XtPointer p, XtPointer cd)
{
    auto *c = static_cast<zControl *>(p);
    auto *v = static_cast<XmTextVerifyCallbackStruct *>(cd);
    if (c->mask.empty() || !v->text)
        return;
    // Only masks made up entirely of # are enforced while typing: digits only, and no more of them
    // than the mask has characters. Other masks let the change through.
    if (c->mask.find_first_not_of('#') == std::string::npos) {
        for (int i = 0; i < v->text->length; i++)
            if (!isdigit(static_cast<unsigned char>(v->text->ptr[i])))
                v->doit = False;
        long cur = XmTextFieldGetLastPosition(c->w);
        // The length after the change: the old length less the replaced range plus the new text.
        // With mask "####", text 1234, two characters replaced by three gives 4 - 2 + 3 = 5, which
        // is refused.
        if (cur - (v->endPos - v->startPos) + v->text->length > long(c->mask.size()))
            v->doit = False;
    }
}

/* drop-down lists whose selection is yet to be notified */
static std::set<zControl *> zPendingSel;

/* notified once the list is down: it holds the pointer, a box the handler opens would get no clicks */
static void comboNotifyLater(zControl *c)
{
    // A control already in the set has a timer waiting, so several quick selections lead to one
    // notification with the last value.
    if (zPendingSel.insert(c).second)
        XtAppAddTimeOut(
            XtWidgetToApplicationContext(c->w), 0,
            [](XtPointer p, XtIntervalId *) {
                auto *pc = static_cast<zControl *>(p);
                // The control's destructor takes it out of the set, so erase() returning 0 stops
                // the timer from touching a deleted control.
                if (zPendingSel.erase(pc) && pc->onSelChange)
                    pc->onSelChange();
            },
            c);
}

static void comboCb(Widget, XtPointer p, XtPointer cd)
{
    auto *c = static_cast<zControl *>(p);
    auto *s = static_cast<XmComboBoxCallbackStruct *>(cd);
    int pos = s->item_position; /* 0-based in this Motif */
    std::string t = fromXms(s->item_or_text);
    // The text decides and the position is only the fallback. Where two entries have the same
    // text, the first of them is chosen.
    int f = c->findEntry(t.c_str());
    c->sel = f >= 0 ? f : pos;
    comboNotifyLater(c);
}

/* Keys in a drop-down's open list: the arrows move its selection there and Return or Enter
   chooses it, as a click would; other keys go on to the list (Escape closes it). */
static void comboListKey(Widget list, XtPointer p, XEvent *e, Boolean *cont)
{
    auto *c = static_cast<zControl *>(p);
    int n = int(c->entries.size());
    KeySym k = XLookupKeysym(&e->xkey, 0);
    bool up = k == XK_Up || k == XK_KP_Up, down = k == XK_Down || k == XK_KP_Down;
    bool enter = k == XK_Return || k == XK_KP_Enter;
    // Leaving cont untouched lets the list handle the key itself. An empty list has nothing to
    // move or choose.
    if (n == 0 || !(up || down || enter))
        return;
    *cont = False;
    // Motif list positions count from 1 and sel from 0, hence the + 1. The list's own highlight,
    // when there is one, wins over sel because the arrows may have moved it already.
    int *sel = nullptr, count = 0, cur = c->sel + 1;
    if (XmListGetSelectedPos(list, &sel, &count) && count > 0)
        cur = sel[0];
    XtFree(reinterpret_cast<char *>(sel));
    if (up || down) {
        // Stays at the ends instead of wrapping. With nothing selected cur is 0, so Down gives 1
        // and Up is clamped from -1 to 1.
        int next = std::clamp(cur + (up ? -1 : 1), 1, n);
        // False means no callback: the arrows move the highlight only, and c->sel changes when
        // Return or Enter is pressed.
        XmListSelectPos(list, next, False);
        XmListSetKbdItemPos(list, next);
        return;
    }
    if (cur < 1 || cur > n)
        return;
    Widget shell = list;
    // The list sits inside the drop-down's popup shell, and the popdown action has to be called on
    // that shell.
    while (shell && !XtIsShell(shell))
        shell = XtParent(shell);
    c->select(cur - 1);
    if (shell)
        XtCallActionProc(shell, "GrabShellPopdown", e, nullptr, 0);
    comboNotifyLater(c);
}

static void listCb(Widget, XtPointer p, XtPointer cd)
{
    auto *c = static_cast<zControl *>(p);
    auto *s = static_cast<XmListCallbackStruct *>(cd);
    // Motif counts from 1, sel from 0. The callback also serves the default action, so a double
    // click runs onSelChange as well.
    c->sel = s->item_position - 1;
    if (c->onSelChange)
        c->onSelChange();
}

/* Xt stacks the first child on top: frames go below the controls they enclose */
static void lowerOnMap(Widget w, XtPointer, XEvent *e, Boolean *)
{
    // Done on each map, so a frame hidden and shown again goes back below its controls.
    if (e->type == MapNotify)
        XLowerWindow(XtDisplay(w), XtWindow(w));
}

static void ignoreAction(Widget, XEvent *, String *, Cardinal *) {}

// Creates the widget for the item's kind and places it in pixels converted from dialog units. Most
// kinds get position, size and flags at the end; groups and list boxes place themselves and return
// early, because their outer widget is not simply w. The handlers receive this object as a raw
// pointer.
zControl::zControl(zDialogPage *o, const zDlgItem &it, Widget parent) : id(it.id), kind(it.kind), owner(o)
{
    Position x = static_cast<Position>(o->dux(it.x)), y = static_cast<Position>(o->duy(it.y));
    // X windows cannot have a zero size, so an item with no width or height still gets one pixel.
    Dimension wd = static_cast<Dimension>(std::max(1, o->dux(it.w))),
              ht = static_cast<Dimension>(std::max(1, o->duy(it.h)));
    XmString s = xms(it.text);
    char name[32];
    snprintf(name, sizeof name, "c%d", it.id);
    switch (kind) {
    case zkLabel:
        w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNalignment,
                                    XmALIGNMENT_BEGINNING, XmNrecomputeSize, False, XmNmarginWidth, 0, nullptr);
        break;
    case zkEdit:
    case zkReadOnlyEdit:
        w = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNvalue, it.text ? it.text : "",
                                    XmNmarginHeight, 1, nullptr);
        if (kind == zkReadOnlyEdit)
            XtVaSetValues(w, XmNeditable, False, XmNcursorPositionVisible, False, nullptr);
        // Added after the initial value is in place, so creating the field does not count as a
        // change.
        XtAddCallback(w, XmNvalueChangedCallback, valueCb, this);
        XtAddCallback(w, XmNlosingFocusCallback, losingFocusCb, this);
        XtAddCallback(w, XmNmodifyVerifyCallback, modifyCb, this);
        break;
    case zkDropDown:
        w = XtVaCreateManagedWidget(name, xmComboBoxWidgetClass, parent, XmNcomboBoxType, XmDROP_DOWN_LIST,
                                    XmNmarginHeight, 0, nullptr);
        XtAddCallback(w, XmNselectionCallback, comboCb, this);
        // At the head of the handler list, so that setting cont to False keeps the key from the
        // list's other handlers and its translations.
        if (Widget list = XtNameToWidget(w, "*List"))
            XtInsertEventHandler(list, KeyPressMask, False, comboListKey, this, XtListHead);
        break;
    case zkCheck:
    case zkRadio:
        w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNlabelString, s, XmNindicatorType,
                                    kind == zkRadio ? XmONE_OF_MANY : XmN_OF_MANY, XmNrecomputeSize, False,
                                    XmNalignment, XmALIGNMENT_BEGINNING, XmNselectColor, zColor(0, 0, 0),
                                    XmNindicatorOn, XmINDICATOR_FILL, nullptr);
        XtAddCallback(w, XmNvalueChangedCallback, toggleCb, this);
        break;
    case zkPush:
    case zkBitmapButton:
    case zkLamp:
        w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, XmNrecomputeSize, False,
                                    nullptr);
        XtAddCallback(w, XmNactivateCallback, activateCb, this);
        if (kind == zkLamp) {
            // A lamp shows a state and cannot be pressed: its button and crossing events are
            // overridden with an action that does nothing, and it is left out of keyboard
            // traversal.
            ignoreMouse = true;
            static XtActionsRec act[] = {{(String) "zIgnore", ignoreAction}};
            static bool added = false;
            // The action table belongs to the application context, so it is added once, before the
            // first translations that name it.
            if (!added)
                XtAppAddActions(XtWidgetToApplicationContext(w), act, 1), added = true;
            XtOverrideTranslations(w, XtParseTranslationTable("<Btn1Down>: zIgnore()\n<Btn1Up>: zIgnore()\n"
                                                              "<EnterWindow>: zIgnore()\n<LeaveWindow>: zIgnore()"));
            XtVaSetValues(w, XmNtraversalOn, False, nullptr);
        }
        break;
    case zkGroup: {
        int bx, by;
        baseUnits(&bx, &by);
        // The frame's top line runs through the middle of the title, half a text line below y, and
        // the height shrinks by as much so the bottom stays put. With by = 13 the frame moves down
        // 6 pixels and loses 6.
        Position fy = static_cast<Position>(y + by / 2);
        w = XtVaCreateManagedWidget(name, xmFrameWidgetClass, parent, XmNshadowType, XmSHADOW_ETCHED_IN, XmNx, x, XmNy,
                                    fy, XmNwidth, wd, XmNheight, static_cast<Dimension>(std::max(1, ht - by / 2)),
                                    nullptr);
        XtAddEventHandler(w, StructureNotifyMask, False, lowerOnMap, nullptr);
        // The title is a sibling of the frame, not its child, so enable(), show() and setColors()
        // have to treat it separately.
        title = XtVaCreateManagedWidget("title", xmLabelWidgetClass, parent, XmNlabelString, s, XmNx,
                                        static_cast<Position>(x + 6), XmNy, y, XmNmarginHeight, 0, nullptr);
        XmStringFree(s);
        return;
    }
    case zkFrame:
        w = XtVaCreateManagedWidget(name, xmFrameWidgetClass, parent, XmNshadowType, XmSHADOW_IN, nullptr);
        XtAddEventHandler(w, StructureNotifyMask, False, lowerOnMap, nullptr);
        break;
    case zkLine:
        w = XtVaCreateManagedWidget(name, xmSeparatorWidgetClass, parent, XmNorientation,
                                    wd >= ht ? XmHORIZONTAL : XmVERTICAL, nullptr);
        break;
    case zkListBox: {
        Arg a[2];
        XtSetArg(a[0], XmNselectionPolicy, XmBROWSE_SELECT);
        // w is the list itself; its parent is the scrolled window that carries position and size.
        // That is why show(), visible() and report() use XtParent(w) for this kind.
        w = XmCreateScrolledList(parent, name, a, 1);
        XtManageChild(w);
        XtAddCallback(w, XmNbrowseSelectionCallback, listCb, this);
        XtAddCallback(w, XmNmultipleSelectionCallback, listCb, this);
        XtAddCallback(w, XmNdefaultActionCallback, listCb, this);
        XtVaSetValues(XtParent(w), XmNx, x, XmNy, y, XmNwidth, wd, XmNheight, ht, nullptr);
        XmStringFree(s);
        return;
    }
    case zkTable:
        w = XtVaCreateManagedWidget(name, xmDrawingAreaWidgetClass, parent, XmNmarginWidth, 0, XmNmarginHeight, 0,
                                    XmNresizePolicy, XmRESIZE_NONE, XmNbackground, zColor(255, 255, 255), nullptr);
        // Created unmanaged, in the rightmost 16 pixels of the item. With x = 10 and wd = 200 the
        // bar starts at 194 and the table below is narrowed to 184, so they meet without
        // overlapping.
        scroll = XtVaCreateWidget("sb", xmScrollBarWidgetClass, parent, XmNorientation, XmVERTICAL, XmNx,
                                  static_cast<Position>(x + wd - 16), XmNy, y, XmNwidth, 16, XmNheight, ht, nullptr);
        /* managed by the table once its columns are wider than it */
        hscroll = XtVaCreateWidget("hsb", xmScrollBarWidgetClass, parent, XmNorientation, XmHORIZONTAL, XmNx, x, XmNy,
                                   static_cast<Position>(y + ht - 16), XmNwidth, static_cast<Dimension>(wd - 16),
                                   XmNheight, 16, nullptr);
        wd = static_cast<Dimension>(wd > 16 ? wd - 16 : wd);
        break;
    default: /* a row of tabs */
        w = zTabRowCreate(parent, name);
        break;
    }
    XmStringFree(s);
    XtVaSetValues(w, XmNx, x, XmNy, y, XmNwidth, wd, XmNheight, ht, nullptr);
    if (it.flags & zcfDisabled)
        enable(false);
    if (it.flags & zcfHidden)
        show(false);
}

zControl::~zControl()
{
    // A notification may still be queued for this control; without its entry in the set the timer
    // does nothing.
    zPendingSel.erase(this);
    if (!pixmaps.empty() && zApp::app && zApp::app->dpy)
        for (auto p : pixmaps)
            XFreePixmap(zApp::app->dpy, p);
}

// Drop-downs and tabs answer from entries and sel, empty when nothing is selected. Edits and
// labels are read from the widget, and a group from its title label. List boxes, tables, frames
// and lines have no text of their own.
std::string zControl::text() const
{
    switch (kind) {
    case zkEdit:
    case zkReadOnlyEdit: {
        char *t = XmTextFieldGetString(w);
        std::string r = t ? t : "";
        XtFree(t);
        return r;
    }
    case zkDropDown:
        return sel >= 0 && sel < int(entries.size()) ? entries[size_t(sel)] : std::string();
    case zkGroup: {
        XmString s = nullptr;
        XtVaGetValues(title, XmNlabelString, &s, nullptr);
        std::string r = fromXms(s);
        XmStringFree(s);
        return r;
    }
    case zkTabs:
        return sel >= 0 && sel < int(entries.size()) ? entries[size_t(sel)] : std::string();
    case zkListBox:
    case zkTable:
    case zkFrame:
    case zkLine:
        return std::string();
    default: {
        XmString s = nullptr;
        XtVaGetValues(w, XmNlabelString, &s, nullptr);
        // XtVaGetValues hands out a copy of the label string, so it is freed after conversion.
        std::string r = fromXms(s);
        XmStringFree(s);
        return r;
    }
    }
}

// An edit's text first goes through the mask. A drop-down selects the entry with that text and
// keeps its selection if there is none. Kinds without a text of their own ignore the call.
void zControl::setText(const char *t)
{
    switch (kind) {
    case zkEdit:
    case zkReadOnlyEdit: {
        std::string shown = zMaskLoad(mask, t ? t : "");
        // Motif runs the value callbacks inside XmTextFieldSetString, so onChange is called with
        // inChange set and can tell this from typing.
        inChange = true;
        XmTextFieldSetString(w, const_cast<char *>(shown.c_str()));
        inChange = false;
        return;
    }
    case zkDropDown: {
        int f = findEntry(t);
        if (f >= 0)
            select(f);
        return;
    }
    case zkListBox:
    case zkTable:
    case zkTabs:
    case zkFrame:
    case zkLine:
        return;
    default: {
        XmString s = xms(t);
        XtVaSetValues(kind == zkGroup ? title : w, XmNlabelString, s, nullptr);
        XmStringFree(s);
    }
    }
}

void zControl::enable(bool on)
{
    XtSetSensitive(w, on);
    if (title)
        XtSetSensitive(title, on);
}

void zControl::show(bool on)
{
    Widget ws[3] = {kind == zkListBox ? XtParent(w) : w, title, nullptr};
    for (Widget x : ws)
        if (x) {
            if (on)
                XtManageChild(x);
            else
                XtUnmanageChild(x);
        }
}

bool zControl::sensitive() const { return XtIsSensitive(w); }

bool zControl::visible() const { return viewable(kind == zkListBox ? XtParent(w) : w); }

bool zControl::checked() const
{
    // A bitmap button counts as checked in state 1, the state that setState() draws sunken.
    return (kind == zkCheck || kind == zkRadio) ? XmToggleButtonGetState(w) : (kind == zkBitmapButton && state == 1);
}

void zControl::check(bool on)
{
    // The False keeps Motif from calling back, so onClick does not run; toggleCb relies on this
    // when it clears the other radio buttons.
    if (kind == zkCheck || kind == zkRadio)
        XmToggleButtonSetState(w, on, False);
}

void zControl::setColors(unsigned long fg, unsigned long bg)
{
    XtVaSetValues(w, XmNforeground, fg, XmNbackground, bg, nullptr);
    if (title)
        XtVaSetValues(title, XmNforeground, fg, XmNbackground, bg, nullptr);
}

// When called from the check of the edit that is losing the focus, it only raises a flag, and
// losingFocusCb then refuses the move.
void zControl::focus()
{
    if (this == zLosing)
        zKeepFocus = true; /* the traversal under way is refused instead */
    else
        XmProcessTraversal(w, XmTRAVERSE_CURRENT);
}

void zControl::setTip(const char *t)
{
    tip = t ? t : "";
    XmString s = xms(t);
    XtVaSetValues(w, XmNtoolTipString, s, nullptr);
    XmStringFree(s);
}

zToolTipCtrl::~zToolTipCtrl()
{
    // The handlers hold raw pointers to the Tip records and must be gone before those are freed.
    // The controls are used here, so the page has to outlive this object.
    for (auto &t : tips)
        XtRemoveEventHandler(t->c->w, EnterWindowMask, False, entered, t.get());
}

// Returns false when the page has no control with that id.
bool zToolTipCtrl::add(int id, const char *text)
{
    zControl *c = page->ctl(id);
    if (!c)
        return false;
    // Held by pointer so that a Tip keeps its address when the vector grows; the event handler
    // stores that address.
    tips.push_back(std::make_unique<Tip>(Tip{this, c, text ? text : ""}));
    c->setTip(text); /* so that the kit arms the tip; its text is asked again on entry */
    XtAddEventHandler(c->w, EnterWindowMask, False, entered, tips.back().get());
    return true;
}

void zToolTipCtrl::getText(zControl *child, std::string &text)
{
    for (auto &t : tips)
        if (t->c == child)
            text = t->text;
}

// Fetches the text anew each time the pointer enters the control, so a tip can change between
// visits.
void zToolTipCtrl::entered(Widget, XtPointer p, XEvent *, Boolean *)
{
    auto *t = static_cast<Tip *>(p);
    std::string text;
    t->ctrl->getText(t->c, text);
    t->c->setTip(text.c_str());
}

void zControl::addEntry(int pos, const char *t)
{
    // Any position outside the list, such as -1, means append.
    if (pos < 0 || pos > int(entries.size()))
        pos = int(entries.size());
    entries.insert(entries.begin() + pos, t ? t : "");
    XmString s = xms(t);
    // Motif positions start at 1, hence pos + 1. Tabs keep their entries only in the vector.
    if (kind == zkDropDown)
        XmComboBoxAddItem(w, s, pos + 1, False);
    else if (kind == zkListBox)
        XmListAddItemUnselected(w, s, pos + 1);
    XmStringFree(s);
    // Keeps the same entry selected: with A, C and C selected (sel 1), inserting B at 1 makes sel
    // 2, still C.
    if (sel >= pos)
        sel++;
}

void zControl::delEntry(int pos)
{
    if (pos < 0 || pos >= int(entries.size()))
        return;
    entries.erase(entries.begin() + pos);
    if (kind == zkDropDown)
        XmComboBoxDeletePos(w, pos + 1);
    else if (kind == zkListBox)
        XmListDeletePos(w, pos + 1);
    // Removing the selected entry leaves nothing selected; removing one before it moves sel down
    // so that it still names the same entry. onSelChange is not called.
    if (sel == pos)
        sel = -1;
    else if (sel > pos)
        sel--;
}

void zControl::clearEntries()
{
    // Goes from the end so that no remaining entry has to move.
    while (!entries.empty())
        delEntry(int(entries.size()) - 1);
}

// Sets the selection without calling onSelChange; callers that want the notification queue it
// themselves. A position out of range changes nothing, so -1 does not clear the selection.
void zControl::select(int pos)
{
    if (pos < 0 || pos >= int(entries.size()))
        return;
    sel = pos;
    if (kind == zkDropDown) {
        XmString s = xms(entries[size_t(pos)].c_str());
        XmComboBoxSelectItem(w, s);
        XmStringFree(s);
    } else if (kind == zkListBox) {
        XmListSelectPos(w, pos + 1, False);
    }
}

// Exact, case-sensitive match; the first of several equal entries wins and -1 means none. Null is
// looked up as the empty string.
int zControl::findEntry(const char *t) const
{
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i] == (t ? t : ""))
            return int(i);
    return -1;
}

void zControl::fillFromList(int listId)
{
    auto *p = static_cast<const char *>(zAppFindResource(listId, zResStringList));
    // The strings lie one after another, each ended by NUL, and an empty string ends the list:
    // "Red\0Blue\0\0" adds two entries. A missing resource adds none.
    while (p && *p) {
        addEntry(-1, p);
        p += strlen(p) + 1;
    }
}

void zControl::makePixmaps()
{
    auto *im = static_cast<const zImageRes *>(zAppFindResource(stripId, zResBitmap));
    if (!im)
        return;
    // The bitmap is a strip of six equal cells side by side, one for each state. Columns left over
    // by the division are not used: a width of 100 gives cells of 16 and leaves 4.
    int iw = im->w / 6;
    for (int i = 0; i < 6; i++)
        pixmaps.push_back(zImagePixmap(im, i * iw, iw));
}

void zControl::setStrip(int bitmapId)
{
    stripId = bitmapId;
    makePixmaps();
    if (!pixmaps.empty()) {
        unsigned char lt = XmPIXMAP_AND_STRING;
        std::string t = text();
        // A caption of nothing but blanks would only take up room beside the image, so the image
        // is then shown alone.
        if (t.find_first_not_of(' ') == std::string::npos)
            lt = XmPIXMAP;
        // Cell 0 is the normal image, cell 1 the pressed one and cell 5 the one for a disabled
        // button.
        XtVaSetValues(w, XmNlabelType, lt, XmNlabelPixmap, pixmaps[0], XmNlabelInsensitivePixmap, pixmaps[5],
                      XmNarmPixmap, pixmaps.size() > 1 ? pixmaps[1] : pixmaps[0], nullptr);
    }
    // A state set before the strip existed only changed the number; this shows its image.
    setState(state);
}

void zControl::setState(int s)
{
    state = s;
    // A state without a cell is remembered, but the previous image stays.
    if (s >= 0 && s < int(pixmaps.size()))
        XtVaSetValues(w, XmNlabelPixmap, pixmaps[size_t(s)], nullptr);
    if (kind == zkBitmapButton)
        XtVaSetValues(w, XmNshadowType, s == 1 ? XmSHADOW_IN : XmSHADOW_OUT, nullptr);
}

void zControl::setMask(const char *m) { mask = m ? m : ""; }

// Copies the bound variable into the control. One binding is used, in the order string, int,
// unsigned; a control with none is left alone. Check boxes and radio buttons take any value but 0
// as on and ignore a string binding.
void zControl::load()
{
    char b[32];
    if (kind == zkCheck || kind == zkRadio) {
        if (bInt)
            check(*bInt != 0);
        else if (bU32)
            check(*bU32 != 0);
        return;
    }
    if (bStr)
        setText(bStr->c_str());
    else if (bInt)
        snprintf(b, sizeof b, "%d", *bInt), setText(b);
    else if (bU32)
        snprintf(b, sizeof b, "%u", *bU32), setText(b);
}

// The reverse of load(), with the same order of bindings. Numbers are parsed from the text shown,
// so a drop-down showing 9600 stores 9600 and not its index, and text that does not start with a
// number stores 0.
void zControl::store()
{
    if (kind == zkCheck || kind == zkRadio) {
        if (bInt)
            *bInt = checked() ? 1 : 0;
        else if (bU32)
            *bU32 = checked() ? 1 : 0;
        return;
    }
    std::string t = text();
    if (bStr)
        *bStr = t;
    else if (bInt)
        *bInt = atoi(t.c_str());
    else if (bU32)
        *bU32 = static_cast<unsigned>(strtoul(t.c_str(), nullptr, 10));
}

/* The width a label-like widget needs for its text or image: the text's extent in the widget's
   own fonts plus every margin, shadow and highlight around it. */
static int labelNeed(Widget w)
{
    XmString s = nullptr;
    XmRenderTable rt = nullptr;
    unsigned char type = XmSTRING;
    Pixmap pm = XmUNSPECIFIED_PIXMAP;
    Dimension mw = 0, ml = 0, mr = 0, sh = 0, hl = 0, pad = 0;
    XtVaGetValues(w, XmNlabelString, &s, XmNrenderTable, &rt, XmNlabelType, &type, XmNlabelPixmap, &pm,
                  XmNmarginWidth, &mw, XmNmarginLeft, &ml, XmNmarginRight, &mr, XmNshadowThickness, &sh,
                  XmNhighlightThickness, &hl, XmNpixmapTextPadding, &pad, nullptr);
    int content = 0;
    if (s && rt && !XmStringEmpty(s))
        content = XmStringWidth(rt, s);
    if (type != XmSTRING && pm != XmUNSPECIFIED_PIXMAP && pm != None) {
        Window root;
        int px, py;
        unsigned pw = 0, ph = 0, bw, depth;
        XGetGeometry(XtDisplay(w), pm, &root, &px, &py, &pw, &ph, &bw, &depth);
        // An image beside text needs both widths plus the padding: 16 + 4 + 40 = 60. An image
        // alone replaces the text's width.
        content = type == XmPIXMAP ? int(pw) : int(pw) + (content ? pad + content : 0);
    }
    XmStringFree(s);
    // Margins, shadow and highlight count on both sides: 40 pixels of text with widths 2, 2 and 1
    // need 40 + 2 * 5 = 50. An empty label needs nothing.
    return content ? content + ml + mr + 2 * (mw + sh + hl) : 0;
}

/* The same for a text field: its value in its font, the cursor's column included. */
static int textNeed(Widget w)
{
    char *t = XmTextFieldGetString(w);
    XmRenderTable rt = nullptr;
    Dimension mw = 0, sh = 0, hl = 0;
    XtVaGetValues(w, XmNrenderTable, &rt, XmNmarginWidth, &mw, XmNshadowThickness, &sh, XmNhighlightThickness, &hl,
                  nullptr);
    int need = 0;
    if (t && *t && rt) {
        XmString s = xms(t);
        // The last 2 pixels are the room for the cursor.
        need = XmStringWidth(rt, s) + 2 * (mw + sh + hl) + 2;
        XmStringFree(s);
    }
    XtFree(t);
    return need;
}

static void fitLine(std::string &out, int tmpl, int id, const char *what, Widget w, int need, int have,
                    const std::string &text)
{
    char b[96];
    // One tab-separated line: template, control id, what was measured, width needed, width
    // available, then the geometry and the escaped text. The text does not fit when the fourth
    // value exceeds the fifth.
    snprintf(b, sizeof b, "fit\t%d\t%d\t%s\t%d\t%d\t", tmpl, id, what, need, have);
    out += b;
    zRootGeom(w, out);
    out += '\t';
    zEscape(out, text);
    out += '\n';
}

void zControl::reportFit(std::string &out) const
{
    Dimension wd = 0;
    switch (kind) {
    case zkLabel:
    case zkCheck:
    case zkRadio:
    case zkPush:
    case zkBitmapButton:
    case zkLamp:
        XtVaGetValues(w, XmNwidth, &wd, nullptr);
        fitLine(out, owner->tmpl, id, "text", w, labelNeed(w), wd, text());
        break;
    case zkEdit:
    case zkReadOnlyEdit:
        XtVaGetValues(w, XmNwidth, &wd, nullptr);
        fitLine(out, owner->tmpl, id, "text", w, textNeed(w), wd, text());
        break;
    case zkDropDown:
        // Only the inner text field shows the chosen entry; the combo box's full width would
        // include the arrow.
        if (Widget tf = XtNameToWidget(w, "*Text")) {
            XtVaGetValues(tf, XmNwidth, &wd, nullptr);
            fitLine(out, owner->tmpl, id, "text", tf, textNeed(tf), wd, text());
        }
        break;
    case zkGroup:
        XtVaGetValues(w, XmNwidth, &wd, nullptr);
        // The title starts 6 pixels inside the frame, and 12 allows the same on the right.
        fitLine(out, owner->tmpl, id, "text", title, labelNeed(title) + 12, wd, text());
        break;
    default:
        break;
    }
}

// Writes one tab-separated line per control; the order of the fields is what a reader of the probe
// depends on. The geometry is followed by sensitive, visible, checked, selection, and the image
// state, which is -1 for kinds without one. Then come text, entries joined by '|' and the tip.
// Tabs and list boxes add lines of their own.
void zControl::report(std::string &out) const
{
    char b[96];
    snprintf(b, sizeof b, "control\t%d\t%d\t%s\t", owner->tmpl, id, kindName(kind));
    out += b;
    zRootGeom(kind == zkListBox ? XtParent(w) : w, out);
    snprintf(b, sizeof b, "\t%d\t%d\t%d\t%d\t%d\t", sensitive() ? 1 : 0, visible() ? 1 : 0, checked() ? 1 : 0, sel,
             kind == zkLamp || kind == zkBitmapButton ? state : -1);
    out += b;
    zEscape(out, text());
    out += '\t';
    for (size_t i = 0; i < entries.size(); i++) {
        if (i)
            out += '|';
        zEscape(out, entries[i]);
    }
    out += '\t';
    zEscape(out, tip);
    out += '\n';
    if (kind == zkTabs)
        reportTabs(out);
    else if (kind == zkListBox)
        reportItems(out);
}

/* ---- pages and windows ---- */

zDialogPage::zDialogPage(Widget parent, int tm) : tmpl(tm)
{
    t = static_cast<const zDlgTemplate *>(zAppFindResource(tm, zResDialog));
    // A page cannot exist without its template, so a missing one ends the program instead of
    // leaving t null for later code.
    if (!t) {
        fprintf(stderr, "vorantis: no dialog template %d\n", tm);
        exit(1);
    }
    pageTitle = t->title;
    // Created unmanaged so that the children exist before the board is laid out. Positions come
    // from the template, so resizing is off and overlap allowed; autoUnmanage is off because the
    // board would otherwise vanish when one of its buttons is pressed.
    bb = XtVaCreateWidget("page", xmBulletinBoardWidgetClass, parent, XmNwidth, dux(t->w), XmNheight, duy(t->h),
                          XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE, XmNnoResize, True,
                          XmNautoUnmanage, False, XmNallowOverlap, True, nullptr);
    // Template order matters: it gives the tab order, and toggleCb finds a radio group by
    // neighbours in this vector.
    for (int i = 0; i < t->nitems; i++)
        controls.push_back(std::make_unique<zControl>(this, t->items[i], bb));
    XtManageChild(bb);
}

zDialogPage::~zDialogPage() = default;

// Returns the first control with the id, or null. Fixed labels share -1, so they cannot be told
// apart this way.
zControl *zDialogPage::ctl(int id) const
{
    for (auto &c : controls)
        if (c->id == id)
            return c.get();
    return nullptr;
}

// A table is found through the id of the control that hosts it; null when that control has none.
zTable *zDialogPage::table(int id) const
{
    for (auto *tb : tables)
        if (tb->host->id == id)
            return tb;
    return nullptr;
}

void zDialogPage::storeData()
{
    for (auto &c : controls)
        c->store();
}

void zDialogPage::loadData()
{
    for (auto &c : controls)
        c->load();
}

void zDialogPage::setBackground(int r, int g, int b) { XtVaSetValues(bb, XmNbackground, zColor(r, g, b), nullptr); }

void zDialogPage::reportControls(std::string &out) const
{
    for (auto &c : controls) {
        c->report(out);
        // Text in a control nobody can see needs no fit check, so hidden ones get their control
        // line only.
        if (c->visible())
            c->reportFit(out);
        if (zTable *tb = table(c->id))
            tb->report(out);
    }
}

static void mapHandler(Widget w, XtPointer, XEvent *e, Boolean *)
{
    // Waits for MapNotify because X refuses the input focus to a window that is not yet viewable.
    if (e->type == MapNotify)
        XSetInputFocus(XtDisplay(w), XtWindow(w), RevertToParent, CurrentTime);
}

zTopWin::zTopWin(int tm, const char *cap, Widget) : tmpl(tm), caption(cap ? cap : "")
{
    // Not mapped when managed, so centre() can realize the shell to learn its size before show()
    // puts it on the screen. The window manager's close request does nothing by itself.
    shell = XtVaAppCreateShell("vorantisWin", "Vorantis", topLevelShellWidgetClass, zDisplay(), XmNtitle,
                               caption.c_str(), XmNdeleteResponse, XmDO_NOTHING, XmNmappedWhenManaged, False,
                               XmNtoolTipEnable, True, nullptr);
    XtAddEventHandler(shell, StructureNotifyMask, False, mapHandler, nullptr);
    all.push_back(this);
}

zTopWin::~zTopWin()
{
    // Taken off the list before its shell goes, so the probe cannot report a destroyed window.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    XtDestroyWidget(shell);
}

void zTopWin::setCaption(const char *c)
{
    caption = c ? c : "";
    XtVaSetValues(shell, XmNtitle, caption.c_str(), nullptr);
}

void zTopWin::setIcon(int iconId)
{
    if (auto *im = static_cast<const zImageRes *>(zAppFindResource(iconId, zResIcon)))
        XtVaSetValues(shell, XmNiconPixmap, zImagePixmap(im, 0, im->w), nullptr);
}

void zTopWin::centre()
{
    // The size is known only once the shell is realized.
    if (!XtIsRealized(shell))
        XtRealizeWidget(shell);
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, nullptr);
    Screen *s = XtScreen(shell);
    int sw = WidthOfScreen(s), sh = HeightOfScreen(s);
    int x = (sw - w) / 2, y = (sh - h) / 2;
    /* a form opened from a shown window goes beside it, so that none of that window's
       buttons shows under the form's own */
    if (over && viewable(over->shell)) {
        Position ox = 0, oy = 0;
        Dimension ow = 0, oh = 0;
        XtTranslateCoords(over->shell, 0, 0, &ox, &oy);
        XtVaGetValues(over->shell, XmNwidth, &ow, XmNheight, &oh, nullptr);
        // Tries the right side first, with a gap of 8 pixels, then the left, and otherwise stays
        // centred. On a screen 1280 wide, a window at 100 that is 500 wide leaves room for a form
        // of 400, as 100 + 500 + 8 + 400 = 1008, so x is 608. The form's top follows the other
        // window's but is kept on the screen.
        if (ox + ow + 8 + w <= sw)
            x = ox + ow + 8, y = std::clamp(int(oy), 0, std::max(0, sh - h));
        else if (ox - 8 - w >= 0)
            x = ox - 8 - w, y = std::clamp(int(oy), 0, std::max(0, sh - h));
    }
    XtVaSetValues(shell, XmNx, static_cast<Position>(x), XmNy, static_cast<Position>(y), nullptr);
}

void zTopWin::show()
{
    if (!XtIsRealized(shell))
        XtRealizeWidget(shell);
    XtMapWidget(shell);
}

void zTopWin::hide()
{
    if (XtIsRealized(shell))
        XtUnmapWidget(shell);
}

// The window must be shown first; this only waits. closed is reset before the loop, so close() has
// to be called from an event handled inside it. The window still exists afterwards, hidden, and
// its controls can be read.
int zTopWin::runModal()
{
    modal = true;
    closed = false;
    if (over)
        over->formOver(true);
    // An exclusive grab: mouse and keyboard input for other windows of the program is dropped
    // until it is removed.
    XtAddGrab(shell, True, False);
    zApp::app->runUntil(closed);
    XtRemoveGrab(shell);
    if (over)
        over->formOver(false);
    modal = false;
    return result;
}

// Records the result, ends runModal() and hides the window; it does not delete it.
void zTopWin::close(int r)
{
    result = r;
    closed = true;
    hide();
}

void zTopWin::report(std::string &out) const
{
    char b[64];
    snprintf(b, sizeof b, "window\t%d\t", tmpl);
    out += b;
    zEscape(out, caption);
    // The window id is 0 until the shell is realized.
    snprintf(b, sizeof b, "\t0x%lx\t%d\t", XtIsRealized(shell) ? XtWindow(shell) : 0ul, viewable(shell) ? 1 : 0);
    out += b;
    zRootGeom(shell, out);
    out += '\n';
}

// The base order matters: zTopWin creates the shell that zDialogPage then uses as the parent. The
// title is known only once the page has loaded its template, so the caption is set in the body.
zFormDialog::zFormDialog(zTopWin *parent, int tm)
    : zTopWin(tm, nullptr, parent ? parent->shell : nullptr), zDialogPage(shell, tm)
{
    // Makes centre() place the form beside its parent and runModal() tell the parent that a form
    // is over it.
    over = parent;
    setCaption(t->title);
}

void zFormDialog::report(std::string &out) const
{
    zTopWin::report(out);
    reportControls(out);
}

/* ---- notebooks ---- */

zNotebookDialog::zNotebookDialog(zTopWin *parent, const char *cap, int sizeTmpl)
    : zTopWin(-1, cap, parent ? parent->shell : nullptr)
{
    auto *st = static_cast<const zDlgTemplate *>(zAppFindResource(sizeTmpl, zResDialog));
    int bx = 6, by = 13;
    baseUnits(&bx, &by);
    // The page area takes its size from a template, converted as in dux() and duy(): 200 units at
    // 7 pixels give 350. Without the template it is 300 by 200.
    pw = st ? st->w * bx / 4 : 300;
    ph = st ? st->h * by / 8 : 200;
    form = XtVaCreateManagedWidget("nb", xmFormWidgetClass, shell, nullptr);
    tabRow = XtVaCreateManagedWidget("tabs", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL, XmNspacing, 0,
                                     XmNmarginWidth, 0, XmNmarginHeight, 0, XmNtopAttachment, XmATTACH_FORM,
                                     XmNleftAttachment, XmATTACH_FORM, nullptr);
    row = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL, XmNpacking,
                                XmPACK_COLUMN, XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                XmNentryAlignment, XmALIGNMENT_CENTER, nullptr);
    const char *names[4] = {"OK", "Cancel", "Apply", "Help"};
    Widget *bs[4] = {&okB, &cancelB, &applyB, &helpB};
    for (int i = 0; i < 4; i++) {
        XmString s = xms(names[i]);
        *bs[i] = XtVaCreateManagedWidget(names[i], xmPushButtonWidgetClass, row, XmNlabelString, s, nullptr);
        XmStringFree(s);
        XtAddCallback(
            *bs[i], XmNactivateCallback,
            [](Widget w, XtPointer p, XtPointer) {
                auto *nb = static_cast<zNotebookDialog *>(p);
                // The numbers are those press() switches on: 0 OK, 1 Cancel, 2 Apply, 3 Help.
                nb->press(w == nb->okB ? 0 : w == nb->cancelB ? 1 : w == nb->applyB ? 2 : 3);
            },
            this);
    }
    tabs = XtVaCreateManagedWidget("pages", xmFrameWidgetClass, form, XmNshadowType, XmSHADOW_OUT, XmNtopAttachment,
                                   XmATTACH_WIDGET, XmNtopWidget, tabRow, XmNleftAttachment, XmATTACH_FORM,
                                   XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                                   XmNbottomWidget, row, XmNbottomOffset, 4, nullptr);
    area = XtVaCreateManagedWidget("area", xmBulletinBoardWidgetClass, tabs, XmNwidth, pw, XmNheight, ph,
                                   XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE, nullptr);
}

zNotebookDialog::~zNotebookDialog() = default;

/* the buttons stay in place, unmapped, while a form is up over the notebook */
void zNotebookDialog::formOver(bool on) { XtSetMappedWhenManaged(row, on ? False : True); }

void zNotebookDialog::addPage(zDialogPage *p)
{
    // Pages and tab buttons are added together, so index i names the same page in both vectors;
    // tabCb depends on it. The notebook keeps only the pointer and does not delete the page.
    pages.push_back(p);
    XmString s = xms(p->pageTitle.c_str());
    Widget b = XtVaCreateManagedWidget("tab", xmPushButtonWidgetClass, tabRow, XmNlabelString, s, XmNshadowThickness, 2,
                                       nullptr);
    XmStringFree(s);
    tabButtons.push_back(b);
    XtAddCallback(b, XmNactivateCallback, tabCb, this);
    if (cur < 0)
        cur = 0;
    showCurrent();
}

void zNotebookDialog::showCurrent()
{
    // Manages the current page and unmanages the rest, so one page shows at a time, then marks its
    // tab as sunken and white. It does not call pageSelected().
    for (size_t i = 0; i < pages.size(); i++) {
        bool on = int(i) == cur;
        if (on)
            XtManageChild(pages[i]->bb);
        else
            XtUnmanageChild(pages[i]->bb);
        XtVaSetValues(tabButtons[i], XmNshadowType, on ? XmSHADOW_IN : XmSHADOW_OUT, XmNbackground,
                      on ? zColor(255, 255, 255) : zColor(192, 192, 192), nullptr);
    }
}

void zNotebookDialog::tabCb(Widget w, XtPointer p, XtPointer)
{
    auto *nb = static_cast<zNotebookDialog *>(p);
    for (size_t i = 0; i < nb->tabButtons.size(); i++)
        if (nb->tabButtons[i] == w)
            nb->selectPage(int(i));
}

// pageSelected() runs after the page is shown, and also when the page was current already. An
// index out of range is ignored.
void zNotebookDialog::selectPage(int i)
{
    if (i < 0 || i >= int(pages.size()))
        return;
    cur = i;
    showCurrent();
    pageSelected(i);
}

void zNotebookDialog::relabel(const char *ok, const char *cancel, const char *apply, const char *help)
{
    const char *t[4] = {ok, cancel, apply, help};
    Widget b[4] = {okB, cancelB, applyB, helpB};
    for (int i = 0; i < 4; i++) {
        // A null label takes its button away.
        if (!t[i]) {
            XtUnmanageChild(b[i]);
            continue;
        }
        XmString s = xms(t[i]);
        XtVaSetValues(b[i], XmNlabelString, s, nullptr);
        XmStringFree(s);
    }
}

// The hooks decide: 0 lets the step go ahead, anything else keeps the notebook open with nothing
// stored. They run before storeData(), so during onOk() and onApply() the bound variables still
// hold their old values. OK stores the data of all pages, not just the current one, and closes;
// Cancel closes without storing.
void zNotebookDialog::press(int which)
{
    switch (which) {
    case 0:
        if (onOk() == 0) {
            for (auto *p : pages)
                p->storeData();
            applied = true;
            close(IDOK);
        }
        break;
    case 1:
        if (onCancel() == 0)
            close(IDCANCEL);
        break;
    case 2:
        if (onApply() == 0)
            for (auto *p : pages)
                p->storeData();
        break;
    default:
        onHelp();
    }
}

void zNotebookDialog::report(std::string &out) const
{
    zTopWin::report(out);
    const char *bn[4] = {"ok", "cancel", "apply", "help"};
    Widget b[4] = {okB, cancelB, applyB, helpB};
    for (int i = 0; i < 4; i++) {
        XmString s = nullptr;
        XtVaGetValues(b[i], XmNlabelString, &s, nullptr);
        out += "button\t";
        out += bn[i];
        out += '\t';
        zRootGeom(b[i], out);
        out += '\t';
        zEscape(out, fromXms(s));
        out += viewable(b[i]) ? "\t1\n" : "\t0\n";
        XmStringFree(s);
    }
    for (size_t i = 0; i < pages.size(); i++) {
        char h[64];
        snprintf(h, sizeof h, "tab\t%zu\t%d\t", i, int(i) == cur ? 1 : 0);
        out += h;
        zEscape(out, pages[i]->pageTitle);
        out += '\t';
        zRootGeom(tabButtons[i], out);
        out += '\n';
    }
    // Covers the hidden pages too; their controls are reported as not visible.
    for (auto *p : pages)
        p->reportControls(out);
}

/* ---- message boxes ---- */

namespace
{
// The window behind zMessageBox. Of style, the low four bits choose the buttons and the next four
// the icon, with a warning as the default. Its template number -2 marks it in the probe's window
// line.
struct zBox : zTopWin {
    zBox(zTopWin *parent, const char *title, const char *text, int style)
        : zTopWin(-2, title, parent ? parent->shell : nullptr), text(text ? text : ""), style(style)
    {
        unsigned char type = XmDIALOG_WARNING;
        if ((style & 0xF0) == MB_ICONQUESTION)
            type = XmDIALOG_QUESTION;
        else if ((style & 0xF0) == MB_ICONINFORMATION)
            type = XmDIALOG_INFORMATION;
        XmString m = xms(this->text.c_str());
        box = XtVaCreateManagedWidget("box", xmMessageBoxWidgetClass, shell, XmNdialogType, type, XmNmessageString, m,
                                      nullptr);
        XmStringFree(m);
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
        if ((style & 0x0F) != MB_OKCANCEL)
            XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
        XtAddCallback(box, XmNokCallback, cb, this);
        XtAddCallback(box, XmNcancelCallback, cb, this);
    }
    static void cb(Widget, XtPointer p, XtPointer cd)
    {
        auto *b = static_cast<zBox *>(p);
        auto *s = static_cast<XmAnyCallbackStruct *>(cd);
        // Both buttons share this callback, so the reason tells them apart.
        b->close(s->reason == XmCR_OK ? IDOK : IDCANCEL);
    }
    void report(std::string &out) const override
    {
        zTopWin::report(out);
        out += "box\t";
        zEscape(out, caption);
        out += '\t';
        zEscape(out, text);
        out += '\t';
        out += (style & 0x0F) == MB_OKCANCEL ? "OK|Cancel" : "OK";
        out += '\t';
        zRootGeom(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON), out);
        out += '\t';
        Widget c = XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON);
        // Without a Cancel button four zeros stand in for its geometry, so the line keeps the same
        // number of fields.
        if (XtIsManaged(c))
            zRootGeom(c, out);
        else
            out += "0 0 0 0";
        out += '\n';
    }
    std::string text;
    int style;
    Widget box;
};
} // namespace

int zMessageBox(zTopWin *parent, const char *title, const char *text, int style)
{
    // Raised before the box takes the focus and lowered after the focus is back, so neither move
    // starts an edit's focus-loss check.
    zBoxDepth++;
    Window had = zFocusWindow();
    int r;
    {
        // The inner scope destroys the box before the focus goes back to the window that had it.
        zBox b(parent, title, text, style);
        b.centre();
        b.show();
        r = b.runModal();
    }
    zRestoreFocus(had);
    zBoxDepth--;
    return r;
}

void zSetWaitCursor(zTopWin *w, bool on)
{
    static Cursor wait = 0;
    Display *d = zDisplay();
    if (!wait)
        wait = XCreateFontCursor(d, XC_watch);
    if (XtIsRealized(w->shell)) {
        if (on)
            XDefineCursor(d, XtWindow(w->shell), wait);
        else
            XUndefineCursor(d, XtWindow(w->shell));
        // Callers may go on to long work without returning to the event loop, where the request
        // would otherwise wait in Xlib's buffer.
        XFlush(d);
    }
}

/* ---- font chooser ---- */

namespace
{
// Wraps Motif's font selector, starting at the given font. It sets over, so it opens beside its
// parent like a form, and reports itself as template -3.
struct zFontBox : zTopWin {
    zFontBox(zTopWin *parent, const zFontSpec &f) : zTopWin(-3, "Font", parent ? parent->shell : nullptr)
    {
        over = parent;
        Widget form = XtVaCreateManagedWidget("fontBox", xmFormWidgetClass, shell, nullptr);
        std::string cur = f.xlfd();
        Widget row =
            XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                    XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        ok = XtVaCreateManagedWidget("OK", xmPushButtonWidgetClass, row, nullptr);
        cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, row, nullptr);
        sel = XtVaCreateManagedWidget("fontSelector", xmFontSelectorWidgetClass, form, XmNcurrentFont, cur.c_str(),
                                      XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                      XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                                      XmNbottomWidget, row, nullptr);
        XtAddCallback(ok, XmNactivateCallback, cb, this);
        XtAddCallback(cancel, XmNactivateCallback, cb, this);
    }
    static void cb(Widget w, XtPointer p, XtPointer)
    {
        auto *b = static_cast<zFontBox *>(p);
        b->close(w == b->ok ? IDOK : IDCANCEL);
    }
    Widget ok, cancel, sel;
};
} // namespace

bool zFontChooser(zTopWin *parent, zFontSpec &f)
{
    zFontBox b(parent, f);
    b.centre();
    b.show();
    // Cancel leaves f as it was.
    if (b.runModal() != IDOK)
        return false;
    String name = nullptr;
    // close() only hid the window, so the selector still exists and can be asked. The font comes
    // back as an X font name, which fromXlfd() splits into the spec.
    XtVaGetValues(b.sel, XmNcurrentFont, &name, nullptr);
    if (name)
        f.fromXlfd(name);
    return true;
}
