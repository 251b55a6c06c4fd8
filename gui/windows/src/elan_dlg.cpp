// The LES page's ELAN client dialogs: "Add ELAN Client" for one ESI and
// selector, "Insert ELAN Client(s)" to pick clients of the other LESs.
// They exchange their data through the process-wide buffers below.
#include <cctype>

#include "vr_lespg.h"

RWTValDlist<esiSelector> esiXferBuffer;
RWTValDlist<int> indexXferBuffer;
RWTValDlist<int> permXferBuffer; /* 1: configured, 0: learned */
RWTValDlist<int> indexList;

namespace
{
/* Six hexadecimal pairs separated by ':', then '-' and the selector pair. */
bool esiSelectorText(const std::string &t)
{
    static const char form[] = "xx:xx:xx:xx:xx:xx-xx";
    if (t.size() != sizeof form - 1)
        return false;
    for (size_t i = 0; i < t.size(); i++)
        if (form[i] == 'x' ? !isxdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i])
            return false;
    return true;
}

void greyForm(zFormDialog *d, int labelId)
{
    d->setBackground(192, 192, 192);
    if (zControl *l = d->ctl(labelId))
        l->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
}
} // namespace

DElandlg::DElandlg(zTopWin *parent, int resId) : zFormDialog(parent, resId)
{
    char b[24];
    text = esiSelectorXferBuffer.GetF2EsiSelector(b);
    greyForm(this, 167);
    zControl *e = ctl(168);
    e->setMask(vrEsiMask);
    e->bind(&text);
    e->setColors(zColor(0, 0, 0), zColor(255, 255, 255));
    ctl(283)->setStrip(533);
    ctl(284)->setStrip(534);
    ctl(283)->onClick = [this] { clickedOkBTN(); };
    ctl(284)->onClick = [this] { close(IDCANCEL); };
    centre();
    show();
}

void DElandlg::clickedOkBTN()
{
    ctl(168)->store();
    /* the kit's masks check digits only: a malformed text is refused here */
    if (!esiSelectorText(text)) {
        zMessageBox(this, "Notice", ("Invalid ESI/Selector: " + text).c_str(), MB_ICONEXCLAMATION);
        ctl(168)->focus();
        return;
    }
    esiSelectorXferBuffer = text.c_str();
    done = 1;
    close(IDOK);
}

DMvClientDLG::DMvClientDLG(zTopWin *parent, int resId) : zFormDialog(parent, resId)
{
    greyForm(this, 132);
    ctl(321)->setMultiSelect();
    ctl(283)->setStrip(535);
    ctl(284)->setStrip(536);
    ctl(283)->onClick = [this] {
        done = 1;
        StoreDefaults();
        close(IDOK);
    };
    ctl(284)->onClick = [this] { close(IDCANCEL); };
    Setup();
    centre();
    show();
}

void DMvClientDLG::Setup()
{
    char b[24];
    for (size_t i = 0; i < esiXferBuffer.entries(); i++) {
        std::string row = std::string(esiXferBuffer.at(i).GetF2EsiSelector(b)) + " - LES " +
                          std::to_string(indexXferBuffer.at(i) + 1);
        ctl(321)->addEntry(int(i), row.c_str());
    }
}

void DMvClientDLG::StoreDefaults()
{
    RWTValDlist<esiSelector> esi = esiXferBuffer;
    RWTValDlist<int> index = indexXferBuffer;
    RWTValDlist<int> perm = permXferBuffer;
    esiXferBuffer.clear();
    indexXferBuffer.clear();
    permXferBuffer.clear();
    indexList.clear();
    for (int row : ctl(321)->selections()) {
        if (row < 0 || size_t(row) >= esi.entries())
            continue;
        indexList.append(row);
        esiXferBuffer.append(esi.at(size_t(row)));
        indexXferBuffer.append(index.at(size_t(row)));
        permXferBuffer.append(perm.at(size_t(row)));
    }
}
