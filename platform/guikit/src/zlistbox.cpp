// List boxes: multiple selection, the selected rows, and the probe's lines
// for each row (its text, whether it is selected, its place on the screen).
#include <Xm/List.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "zkit.h"
#include "zkit_int.h"

// Maps between Motif's list positions, which count from 1, and the kit's row numbers, which count
// from 0, and writes one tab-separated probe line for each entry.
void zControl::setMultiSelect()
{
    if (kind == zkListBox)
        XtVaSetValues(w, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);
}

// Empty for other kinds of control and when no row is selected.
std::vector<int> zControl::selections() const
{
    std::vector<int> v;
    if (kind != zkListBox)
        return v;
    int *pos = nullptr, n = 0;
    // The position array is allocated by Motif only when the call succeeds, and then the caller
    // must free it.
    if (XmListGetSelectedPos(w, &pos, &n)) {
        for (int i = 0; i < n; i++)
            v.push_back(pos[i] - 1);
        XtFree(reinterpret_cast<char *>(pos));
    }
    return v;
}

void zControl::reportItems(std::string &out) const
{
    Position rx = 0, ry = 0;
    if (XtIsRealized(w))
        XtTranslateCoords(w, 0, 0, &rx, &ry);
    for (size_t i = 0; i < entries.size(); i++) {
        Position x = 0, y = 0;
        Dimension iw = 0, ih = 0;
        // False for a row scrolled out of the visible part; its geometry is then written as 0 0 0
        // 0.
        bool shown = XmListPosToBounds(w, int(i) + 1, &x, &y, &iw, &ih);
        char b[160];
        snprintf(b, sizeof b, "ctlitem\t%d\t%d\t%zu\t%d\t", owner->tmpl, id, i,
                 XmListPosSelected(w, int(i) + 1) ? 1 : 0);
        out += b;
        // The text bypasses the fixed buffer, so its length has no limit here.
        zEscape(out, entries[i]);
        snprintf(b, sizeof b, "\t%d %d %u %u\n", shown ? rx + x : 0, shown ? ry + y : 0, shown ? unsigned(iw) : 0u,
                 shown ? unsigned(ih) : 0u);
        out += b;
    }
}
