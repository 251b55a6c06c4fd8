// The tab-row control: a row of push buttons, one per tab, the selected one
// drawn light. Selecting a tab by click or from code notifies onSelChange.
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "zkit.h"
#include "zkit_int.h"

// Builds a horizontal row of push buttons and tracks which one is selected. addTab appends to
// entries and tabWidgets together, so one index serves both, and sel holds the chosen index. A
// click goes through tabClick to selectTab, which repaints the buttons and then calls onSelChange.
Widget zTabRowCreate(Widget parent, const char *name)
{
    return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, XmHORIZONTAL, XmNpacking,
                                   XmPACK_TIGHT, XmNspacing, 0, XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizeWidth,
                                   False, XmNresizeHeight, False, nullptr);
}

static void tabClick(Widget b, XtPointer p, XtPointer)
{
    auto *c = static_cast<zControl *>(p);
    // The callback gets the button but no index, so the index is searched for.
    for (size_t i = 0; i < c->tabWidgets.size(); i++)
        if (c->tabWidgets[i] == b)
            c->selectTab(int(i));
}

void zControl::paintTabs()
{
    for (size_t i = 0; i < tabWidgets.size(); i++)
        XtVaSetValues(tabWidgets[i], XmNbackground, int(i) == sel ? zColor(255, 255, 255) : zColor(192, 192, 192),
                      nullptr);
}

void zControl::addTab(const char *t)
{
    entries.push_back(t ? t : "");
    XmString s = XmStringCreateLocalized(const_cast<char *>(t ? t : ""));
    Widget b = XtVaCreateManagedWidget("tab", xmPushButtonWidgetClass, w, XmNlabelString, s, XmNshadowThickness, 2,
                                       XmNmarginHeight, 0, XmNmarginWidth, 4, nullptr);
    // The button keeps its own copy of the label, so this one is freed.
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, tabClick, this);
    tabWidgets.push_back(b);
    paintTabs();
}

void zControl::selectTab(int i)
{
    // Selecting the current tab again notifies nobody, so a handler that reselects it cannot
    // recurse.
    if (i < 0 || i >= int(tabWidgets.size()) || i == sel)
        return;
    sel = i;
    paintTabs();
    if (onSelChange)
        onSelChange();
}

void zControl::reportTabs(std::string &out) const
{
    for (size_t i = 0; i < tabWidgets.size(); i++) {
        char b[96];
        snprintf(b, sizeof b, "ctltab\t%d\t%d\t%zu\t%d\t", owner->tmpl, id, i, int(i) == sel ? 1 : 0);
        out += b;
        // The label bypasses b, so a long one is not cut at 96 bytes.
        zEscape(out, entries[i]);
        out += '\t';
        zRootGeom(tabWidgets[i], out);
        out += '\n';
    }
}
