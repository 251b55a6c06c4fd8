// The shared widgets and the model's box interface over the kit.
#include <cstring>

#include "gui_iface.h"
#include "vorantis.h"

// Adapts kit controls to what the pages and the model expect. Tables and bitmap buttons get their
// common settings here, while KitBox and KitIpField implement the model's interfaces, so that
// model code can show messages and check an IP field without calling the kit itself.
myTable::myTable(zDialogPage *parent, int id, zTableModel *m) : zTable(parent->ctl(id), m)
{
    addAttr(zaAlign, 1, 1, 100, 100, zAlignRight);
    addAttr(zaReadOnly, 1, 1, 100, 100, 1);
    setFont(zLoadFont(tblFontSpec));
}

void myTable::replaceCell(zTableLoc loc, const char *text)
{
    model->setText(loc, text);
    markDirty();
}

unsigned myToolTipCtrl::counter = 0;

// Each call returns the next number, so no two successive texts are the same.
void myToolTipCtrl::getText(zControl *, std::string &text) { text = std::to_string(++counter); }

zControl *myBitmapButton(zDialogPage *page, int id, int bitmap)
{
    zControl *c = page->ctl(id);
    if (c) {
        c->ignoreMouse = true;
        c->setStrip(bitmap);
    }
    return c;
}

namespace
{
struct KitBox : ModelMessageBox {
    int show(void *parent, const char *title, const char *text, int style) override
    {
        return zMessageBox(static_cast<zTopWin *>(parent), title, text, style);
    }
};
} // namespace

namespace
{
/* An IP field: the model's "_"-padded picture form is shown without its padding. */
struct KitIpField : ModelEditField {
    zControl *c;
    explicit KitIpField(zControl *ctl) : c(ctl) {}
    std::string text() const override { return c->text(); }
    void storeData() override { c->store(); }
    void setText(const char *t) override
    {
        std::string s;
        for (; t && *t; t++)
            if (*t != '_' && *t != ' ')
                s += *t;
        c->setText(s.c_str());
    }
    void redraw() override {}
    void takeFocus() override { c->focus(); }
    void *window() override { return nullptr; }
};
} // namespace

int vrCheckIpField(zControl *c)
{
    // A missing control yields 0 without running the check.
    if (!c)
        return 0;
    KitIpField f(c);
    ipAddress a;
    return a.processInput(&f);
}

void vrInstallModelBox()
{
    // Static because the model is handed its address, which must stay valid after this function
    // returns.
    static KitBox box;
    setModelMessageBox(&box);
}

void vrFocusBack(zTopWin *w) { zTakeFocus(w); }

void vrAddressMasks(zDialogPage *p)
{
    if (zControl *c = p->ctl(146))
        c->setMask(vrPrefixMask);
    if (zControl *c = p->ctl(168))
        c->setMask(vrEsiMask);
}

const char *const wellKnownAddress[2] = {"47:00:79:00:00:00:00:00:00:00:00:00:00", "00:A0:3E:00:00:01-00"};

void vrShowWellKnownAddress(zDialogPage *p, bool on)
{
    zControl *f[2] = {p->ctl(146), p->ctl(168)};
    for (int i = 0; i < 2; i++) {
        if (!on) {
            f[i]->load();
            continue;
        }
        // The field is stored before the well-known text replaces it, so that load() can bring the
        // user's entry back when the option is turned off.
        f[i]->store();
        f[i]->setText(wellKnownAddress[i]);
    }
}
