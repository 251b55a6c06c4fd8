// The table widget: a drawing area with a vertical scroll bar, and a sideways
// one once its columns are wider than it, painting the visible part of a cell
// model (the label column stays in place), region attributes, one active cell.
#include <Xm/DrawingA.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zkit.h"
#include "zkit_int.h"

// Stores table cells in a row-major array and paints the part of them that the scroll positions
// select. Index 0 is the label column or the heading row, so storage for n columns holds n + 1.
// Changes to attributes, column widths, font or active cell set the dirty flag; redraw then fits
// the scroll bars and paints, while expose and scroll callbacks paint directly. Painting, hit
// testing and the probe report share the same position helpers, so a change to the geometry there
// reaches all three.
void zTableModel::hold(int cols, int rows)
{
    int ns = std::max(stride, cols + 1), nr = std::max(rowsHeld, rows + 1);
    if (ns == stride && nr == rowsHeld)
        return;
    std::vector<zTableCell> v(size_t(ns) * size_t(nr));
    // Cells are moved one by one because a new stride changes their index: column 1 of row 2 goes
    // from 9 at stride 4 to 13 at stride 6.
    for (int r = 0; r < rowsHeld; r++)
        for (int c = 0; c < stride; c++)
            v[size_t(r) * size_t(ns) + size_t(c)] = std::move(cells[size_t(r) * size_t(stride) + size_t(c)]);
    cells = std::move(v);
    stride = ns;
    rowsHeld = nr;
}

// Changes the logical size without giving back storage. Cells outside the new size are blanked, so
// growing the table again does not bring old text back.
void zTableModel::resize(int c, int r)
{
    ncols = c;
    nrows = r;
    for (int row = 0; row < rowsHeld; row++)
        for (int col = 0; col < stride; col++)
            if (col > c || row > r)
                cells[size_t(row) * size_t(stride) + size_t(col)] = zTableCell();
}

// Stores text even beyond the current column and row counts, growing storage but not the counts;
// negative places are ignored. A null text becomes an empty one, and the cell is still marked as
// set.
void zTableModel::setText(zTableLoc l, const char *t)
{
    if (l.col < 0 || l.row < 0)
        return;
    hold(std::max(l.col, ncols), std::max(l.row, nrows));
    zTableCell &c = cells[size_t(l.row) * size_t(stride) + size_t(l.col)];
    c.text = t ? t : "";
    c.set = true;
}

zTable::zTable(zControl *h, zTableModel *m) : host(h), model(m)
{
    grid = zColor(0, 0, 0);
    zFontSpec f;
    font = zLoadFont(f);
    // Data columns start at 60 pixels and the label column at 0, which keeps it hidden until it is
    // given a width.
    colW.assign(size_t(model->ncols + 1), 60);
    colW[0] = 0;
    // Needs the font loaded above. With a text height of 13, data rows are 17 pixels high and the
    // heading 21.
    dataRowH = textHeight() + 4;
    rowH[0] = textHeight() + 8;
    XtAddCallback(host->w, XmNexposeCallback, expose, this);
    XtAddCallback(host->w, XmNinputCallback, input, this);
    // Pointer motion is wrapped in a drawing area callback structure, so that presses, releases
    // and motion all go through input.
    XtAddEventHandler(
        host->w, PointerMotionMask, False,
        [](Widget, XtPointer p, XEvent *e, Boolean *) {
            auto *t = static_cast<zTable *>(p);
            XmDrawingAreaCallbackStruct cs{};
            cs.reason = XmCR_INPUT;
            cs.event = e;
            input(t->host->w, t, &cs);
        },
        this);
    if (host->scroll) {
        XtAddCallback(host->scroll, XmNvalueChangedCallback, scrolled, this);
        XtAddCallback(host->scroll, XmNdragCallback, scrolled, this);
    }
    if (host->hscroll) {
        XtAddCallback(host->hscroll, XmNvalueChangedCallback, hscrolled, this);
        XtAddCallback(host->hscroll, XmNdragCallback, hscrolled, this);
    }
    host->owner->tables.push_back(this);
    sync();
}

zTable::~zTable()
{
    auto &v = host->owner->tables;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // The graphics context exists only after a first paint, and can be freed only while the
    // display is there.
    if (gc && zApp::app && zApp::app->dpy)
        XFreeGC(zApp::app->dpy, reinterpret_cast<GC>(gc));
}

// The table owns the attribute. The returned pointer stays valid as more are added, since each one
// is allocated separately, and it is the handle for removeAttr. Nothing is repainted until the
// next redraw.
zTableAttr *zTable::addAttr(int k, int c1, int r1, int c2, int r2, unsigned long v, XFontStruct *f)
{
    auto a = std::make_unique<zTableAttr>();
    *a = zTableAttr{k, c1, r1, c2, r2, v, f};
    attrs.push_back(std::move(a));
    dirty = true;
    return attrs.back().get();
}

void zTable::removeAttr(zTableAttr *a)
{
    attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [a](auto &p) { return p.get() == a; }), attrs.end());
    dirty = true;
}

void zTable::setFont(XFontStruct *f)
{
    if (f)
        font = f, dirty = true;
}

void zTable::setColWidth(int c, int px)
{
    // Columns skipped over get the default: with 4 widths held, setting column 6 gives columns 4
    // and 5 60 pixels each.
    if (c >= int(colW.size()))
        colW.resize(size_t(c + 1), 60);
    if (c >= 0)
        colW[size_t(c)] = px, dirty = true;
}

// A negative row sets the one height shared by the data rows; row 0 sets the heading's.
void zTable::setRowHeight(int r, int px)
{
    if (r < 0)
        dataRowH = px;
    else
        rowH[r] = px;
}

// Without a font the width is estimated at 6 pixels per byte.
int zTable::textWidth(const char *s) const { return font ? XTextWidth(font, s, int(strlen(s))) : 6 * int(strlen(s)); }

int zTable::textHeight() const { return font ? font->ascent + font->descent : 13; }

// Finds the attribute of one kind covering a cell, both corners of its region included, or null.
// Overlaps are settled by order of adding, so the search runs to the end.
const zTableAttr *zTable::find(int k, int c, int r) const
{
    const zTableAttr *hit = nullptr;
    for (auto &a : attrs)
        if (a->kind == k && c >= a->c1 && c <= a->c2 && r >= a->r1 && r <= a->r2)
            hit = a.get(); /* the latest wins */
    return hit;
}

// Left edge of a column before sideways scrolling. Passing one more than the last column gives the
// right edge of the last, which the border checks in input rely on.
int zTable::colX(int c) const
{
    int x = 0;
    for (int i = 0; i < c && i < int(colW.size()); i++)
        x += colW[size_t(i)];
    return x;
}

// The label column stays at 0 whatever the offset. With widths 40, 60, 60 and an offset of 30,
// column 2 shows at 70.
int zTable::shownX(int c) const { return c == 0 ? 0 : colX(c) - xoff; }

int zTable::viewW() const
{
    Dimension w = 0;
    XtVaGetValues(host->w, XmNwidth, &w, nullptr);
    return int(w);
}

// Rows above top come out above the first visible data row. With a heading of 21, rows of 17 and
// top at 5, row 7 starts at 21 + 2 * 17 = 55.
int zTable::rowY(int r) const
{
    int lh = rowH.count(0) ? rowH.at(0) : dataRowH;
    if (r == 0)
        return 0;
    return lh + (r - top) * dataRowH;
}

// Inverse of rowY and shownX: in that same layout y = 60 gives 5 + 39 / 17 = row 7. The row has no
// upper limit, so callers must compare it with the row count; the column is -1 to the right of the
// last one.
zTableLoc zTable::hit(int x, int y) const
{
    zTableLoc l{-1, -1};
    int lh = rowH.count(0) ? rowH.at(0) : dataRowH;
    l.row = y < lh ? 0 : top + (y - lh) / dataRowH;
    // Tested first because scrolled columns pass under the label column and may cover the same x.
    if (!colW.empty() && x < colW[0])
        l.col = 0;
    else
        for (int c = 1; c < int(colW.size()); c++)
            if (x >= shownX(c) && x < shownX(c) + colW[size_t(c)]) {
                l.col = c;
                break;
            }
    return l;
}

void zTable::sync()
{
    if (!host->scroll)
        return;
    // Must come before the height is read, since showing or hiding the sideways bar changes it.
    syncSideways();
    Dimension h = 0;
    XtVaGetValues(host->w, XmNheight, &h, nullptr);
    int lh = rowH.count(0) ? rowH.at(0) : dataRowH;
    int vis = std::max(1, (int(h) - lh) / std::max(1, dataRowH));
    if (model->nrows > vis) {
        // A scroll bar value may reach the maximum less the slider size. For 25 rows with 10
        // visible, the maximum is 26 and top runs from 1 to 16, where row 25 is the last one
        // shown.
        int maxTop = model->nrows - vis + 1;
        top = std::clamp(top, 1, maxTop);
        XtVaSetValues(host->scroll, XmNminimum, 1, XmNmaximum, model->nrows + 1, XmNsliderSize, vis, XmNvalue, top,
                      nullptr);
        XtManageChild(host->scroll);
    } else {
        top = 1;
        XtUnmanageChild(host->scroll);
    }
}

/* Columns wider than the table: a sideways scroll bar along its bottom edge, the rows above it. */
void zTable::syncSideways()
{
    if (!host->hscroll)
        return;
    int lw = colW.empty() ? 0 : colW[0];
    bool need = contentW() > viewW();
    // Heights are adjusted only when the need changes; doing it on each call would shrink the
    // table by another 16 pixels every time.
    if (need != hOn) {
        hOn = need;
        Dimension h = 0, sh = 0;
        XtVaGetValues(host->w, XmNheight, &h, nullptr);
        XtVaGetValues(host->scroll, XmNheight, &sh, nullptr);
        int d = hOn ? -16 : 16;
        Position y = 0;
        XtVaGetValues(host->w, XmNy, &y, nullptr);
        XtVaSetValues(host->w, XmNheight, static_cast<Dimension>(std::max(1, int(h) + d)), nullptr);
        XtVaSetValues(host->scroll, XmNheight, static_cast<Dimension>(std::max(1, int(sh) + d)), nullptr);
        // The bar takes the strip just given up: a table 200 high becomes 184, and the bar starts
        // 184 below its top.
        XtVaSetValues(host->hscroll, XmNy, static_cast<Position>(y + std::max(1, int(h) + d)), nullptr);
        if (hOn)
            XtManageChild(host->hscroll);
        else
            XtUnmanageChild(host->hscroll);
    }
    // Only the part right of the labels scrolls. With content 500, view 300 and labels 60, the
    // span is 440, 240 of it visible, so the offset runs from 0 to 200.
    int span = std::max(1, contentW() - lw), vis = std::max(1, std::min(span, viewW() - lw));
    xoff = hOn ? std::clamp(xoff, 0, span - vis) : 0;
    if (hOn)
        XtVaSetValues(host->hscroll, XmNminimum, 0, XmNmaximum, span, XmNsliderSize, vis, XmNvalue, xoff,
                      XmNincrement, 16, XmNpageIncrement, std::max(1, vis - 16), nullptr);
}

// Moves the table and its vertical bar together to a new top and height.
void zTable::place(int y, int h)
{
    Position py = static_cast<Position>(y);
    Dimension ph = static_cast<Dimension>(std::max(1, h));
    XtVaSetValues(host->w, XmNy, py, XmNheight, ph, nullptr);
    if (host->scroll)
        XtVaSetValues(host->scroll, XmNy, py, XmNheight, ph, nullptr);
    // The heights just set are full ones, so the bar must count as off; otherwise syncSideways
    // would see no change and not make room for it.
    if (hOn) {
        hOn = false;
        XtUnmanageChild(host->hscroll);
    }
    dirty = true;
    redraw(); /* the sideways bar again when the columns need it */
}

// The callback runs after the repaint, and also when the same cell is made active again.
void zTable::setActive(zTableLoc l)
{
    act = l;
    dirty = true;
    redraw();
    if (onActiveCell)
        onActiveCell();
}

// Does nothing unless something changed. The scroll bars are fitted first because that may move
// top and the offset. Before the widget is realized the dirty flag stays set, as only paint clears
// it.
void zTable::redraw()
{
    if (!dirty)
        return;
    sync();
    if (XtIsRealized(host->w))
        paint();
}

void zTable::paint()
{
    Widget w = host->w;
    if (!XtIsRealized(w))
        return;
    dirty = false;
    Display *d = XtDisplay(w);
    Window win = XtWindow(w);
    // Created on the first paint, since it needs the window, and kept for later ones.
    if (!gc)
        gc = reinterpret_cast<unsigned long>(XCreateGC(d, win, 0, nullptr));
    GC g = reinterpret_cast<GC>(gc);
    Dimension W = 0, H = 0;
    XtVaGetValues(w, XmNwidth, &W, XmNheight, &H, nullptr);
    unsigned long white = zColor(255, 255, 255), grey = zColor(192, 192, 192), black = zColor(0, 0, 0);
    XSetForeground(d, g, white);
    XFillRectangle(d, win, g, 0, 0, W, H);
    int lh = rowH.count(0) ? rowH.at(0) : dataRowH;
    auto drawCell = [&](int c, int r, int x, int y, int cw, int rh) {
        const zTableAttr *bg = find(zaBgColor, c, r);
        bool label = (r == 0 || c == 0);
        XSetForeground(d, g, bg ? bg->value : (label ? grey : white));
        XFillRectangle(d, win, g, x, y, unsigned(std::max(0, cw)), unsigned(std::max(0, rh)));
        XSetForeground(d, g, grid);
        // An X rectangle outline reaches one pixel past its width and height, so neighbouring
        // cells share a border line.
        XDrawRectangle(d, win, g, x, y, unsigned(std::max(0, cw)), unsigned(std::max(0, rh)));
        zTableCell *cell = model->cell({c, r});
        if (!cell || cell->text.empty())
            return;
        const zTableAttr *fa = find(zaFont, c, r);
        XFontStruct *f = fa && fa->font ? fa->font : font;
        if (!f)
            return;
        XSetFont(d, g, f->fid);
        const zTableAttr *fg = find(zaTextColor, c, r);
        XSetForeground(d, g, fg ? fg->value : black);
        const zTableAttr *al = find(zaAlign, c, r);
        int tw = XTextWidth(f, cell->text.c_str(), int(cell->text.size()));
        /* clear of the active cell's dashed frame */
        int tx = x + 4;
        // Heading and label cells are centred whatever their alignment attribute says.
        if (label || (al && al->value == zAlignCenter))
            tx = x + (cw - tw) / 2;
        else if (al && al->value == zAlignRight)
            tx = x + cw - tw - 4;
        // Baseline that centres the font's full height: in a row of 17 with ascent 10 and descent
        // 3 it lies 12 below the top, leaving 2 pixels above and 2 below.
        int ty = y + (rh + f->ascent - f->descent) / 2;
        XDrawString(d, win, g, tx, ty, cell->text.c_str(), int(cell->text.size()));
    };
    /* the label column last: columns scrolled sideways pass under it */
    auto drawRow = [&](int r, int y, int rh) {
        for (int c = 1; c <= model->ncols; c++)
            if (c < int(colW.size()) && colW[size_t(c)] > 0)
                drawCell(c, r, shownX(c), y, colW[size_t(c)], rh);
        if (!colW.empty() && colW[0] > 0)
            drawCell(0, r, 0, y, colW[0], rh);
    };
    drawRow(0, 0, lh);
    for (int r = top; r <= model->nrows; r++) {
        int y = rowY(r);
        if (y >= int(H))
            break;
        painted++;
        drawRow(r, y, dataRowH);
        // The frame is left out once the cell's left edge has slid under the label column, as it
        // would be drawn over the labels.
        if (r == act.row && act.col >= 1 && shownX(act.col) >= (colW.empty() ? 0 : colW[0])) {
            XSetForeground(d, g, black);
            XSetLineAttributes(d, g, 0, LineOnOffDash, CapButt, JoinMiter);
            XDrawRectangle(d, win, g, shownX(act.col) + 1, y + 1, unsigned(std::max(1, colW[size_t(act.col)] - 2)),
                           unsigned(std::max(1, dataRowH - 2)));
            // Back to solid lines, because the next row's grid uses the same graphics context.
            XSetLineAttributes(d, g, 0, LineSolid, CapButt, JoinMiter);
        }
    }
}

void zTable::expose(Widget, XtPointer p, XtPointer cd)
{
    auto *s = static_cast<XmDrawingAreaCallbackStruct *>(cd);
    // Exposures come in runs; the whole table is painted once, at the last of a run.
    if (s->event && s->event->xexpose.count == 0)
        static_cast<zTable *>(p)->paint();
}

void zTable::hscrolled(Widget, XtPointer p, XtPointer cd)
{
    auto *t = static_cast<zTable *>(p);
    t->xoff = static_cast<XmScrollBarCallbackStruct *>(cd)->value;
    t->paint();
}

void zTable::scrolled(Widget, XtPointer p, XtPointer cd)
{
    auto *t = static_cast<zTable *>(p);
    t->top = static_cast<XmScrollBarCallbackStruct *>(cd)->value;
    t->paint();
}

// Handles column dragging, the pointer's shape over column borders, and choosing cells. A drag
// starts with a press near a border in the heading, follows the motion events and ends at any
// button release.
void zTable::input(Widget w, XtPointer p, XtPointer cd)
{
    auto *t = static_cast<zTable *>(p);
    XEvent *e = static_cast<XmDrawingAreaCallbackStruct *>(cd)->event;
    if (!e)
        return;
    int lh = t->rowH.count(0) ? t->rowH.at(0) : t->dataRowH;
    if (e->type == MotionNotify) {
        int x = e->xmotion.x;
        if (t->dragCol >= 0) {
            // The width grows by the movement since the last event: from 60 with the pointer going
            // from 180 to 187 it becomes 67. It never drops below 1, so the column can still be
            // grabbed.
            t->setColWidth(t->dragCol, std::max(1, t->colW[size_t(t->dragCol)] + x - t->dragX));
            t->dragX = x;
            t->paint();
            return;
        }
        bool nearBorder = false;
        if (e->xmotion.y < lh)
            for (int c = 1; c < int(t->colW.size()); c++)
                if (std::abs(x - t->shownX(c + 1)) <= t->dragMargin)
                    nearBorder = true;
        if (XtIsRealized(w)) {
            if (nearBorder)
                XDefineCursor(XtDisplay(w), XtWindow(w), zResourceCursor(30000));
            else
                XUndefineCursor(XtDisplay(w), XtWindow(w));
        }
        return;
    }
    if (e->type == ButtonPress && e->xbutton.button == 1) {
        int x = e->xbutton.x, y = e->xbutton.y;
        if (y < lh) {
            // A column is resized by its right border, which is where the next one starts. When
            // several borders are in reach the last wins, so a zero-width column can be pulled
            // open.
            for (int c = 1; c < int(t->colW.size()); c++)
                if (std::abs(x - t->shownX(c + 1)) <= t->dragMargin) {
                    t->dragCol = c;
                    t->dragX = x;
                }
            return;
        }
        zTableLoc l = t->hit(x, y);
        if (l.col < 1 || l.row < 1 || l.row > t->model->nrows)
            return;
        static Time last = 0;
        static zTableLoc lastLoc;
        // X times are in milliseconds: presses on one cell at 1000 and 1350 make a double click,
        // at 1000 and 1400 they do not.
        bool dbl = l == lastLoc && e->xbutton.time - last < 400;
        last = e->xbutton.time;
        lastLoc = l;
        // Made active before the double click is reported, so that handler finds the cell already
        // active.
        t->setActive(l);
        if (dbl && t->onDoubleClick)
            t->onDoubleClick();
    } else if (e->type == ButtonRelease) {
        t->dragCol = -1;
    }
}

// Writes a line for each cell the model returns, whether scrolled into view or not, then the
// active cell, then the widths needed. Cell positions are root coordinates, or 0 0 before the
// widget is realized.
void zTable::report(std::string &out) const
{
    char b[96];
    for (int r = 0; r <= model->nrows; r++)
        for (int c = 0; c <= model->ncols; c++) {
            zTableCell *cell = model->cell({c, r});
            if (!cell)
                continue;
            const zTableAttr *bg = find(zaBgColor, c, r);
            int x = shownX(c), y = r == 0 ? 0 : rowY(r);
            int cw = c < int(colW.size()) ? colW[size_t(c)] : 0;
            int rh = r == 0 ? (rowH.count(0) ? rowH.at(0) : dataRowH) : dataRowH;
            Position rx = 0, ry = 0;
            if (XtIsRealized(host->w))
                XtTranslateCoords(host->w, static_cast<Position>(x), static_cast<Position>(y), &rx, &ry);
            snprintf(b, sizeof b, "cell\t%d\t%d\t%d\t%d\t%d %d %d %d\t%lu\t", host->owner->tmpl, host->id, c, r, rx, ry,
                     cw, rh, bg ? bg->value : 0ul);
            out += b;
            zEscape(out, cell->text);
            out += '\n';
        }
    snprintf(b, sizeof b, "active\t%d\t%d\t%d\t%d\n", host->owner->tmpl, host->id, act.col, act.row);
    out += b;
    /* what each column needs for its heading and widest cell, and how far the view reaches */
    for (int c = 0; c <= model->ncols && c < int(colW.size()); c++) {
        int need = 0;
        for (int r = 0; r <= model->nrows; r++)
            if (zTableCell *cell = model->cell({c, r}); cell && !cell->text.empty()) {
                const zTableAttr *fa = find(zaFont, c, r);
                XFontStruct *f = fa && fa->font ? fa->font : font;
                int tw = f ? XTextWidth(f, cell->text.c_str(), int(cell->text.size())) : textWidth(cell->text.c_str());
                need = std::max(need, tw + 4);
            }
        // A hidden column without text has nothing to fit.
        if (need == 0 && colW[size_t(c)] == 0)
            continue;
        snprintf(b, sizeof b, "fit\t%d\t%d\tcol %d\t%d\t%d\t", host->owner->tmpl, host->id, c, need, colW[size_t(c)]);
        out += b;
        zRootGeom(host->w, out);
        out += '\n';
    }
    int lw = colW.empty() ? 0 : colW[0];
    // The view plus the distance it can scroll: with content 500, view 300 and labels 60 that is
    // 300 + 200 = 500. Without the sideways bar it is the view alone.
    int reach = viewW() + (hOn ? std::max(0, contentW() - lw - std::max(1, viewW() - lw)) : 0);
    snprintf(b, sizeof b, "fit\t%d\t%d\treach\t%d\t%d\t", host->owner->tmpl, host->id, contentW(), reach);
    out += b;
    zRootGeom(host->w, out);
    out += '\n';
}
