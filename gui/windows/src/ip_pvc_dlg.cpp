// The Classical IP PVC form: far-end IP address, VCI and encapsulation of
// the record in pvcXferBuffer.
#include "vr_pvcdlg.h"
#include "vrlog.h"

// Shared OK and Cancel wiring for the PVC forms. The caller reads *completed after runModal, and
// only the OK path sets it, so closing with Cancel leaves the transfer record as it was.
void vrFormOkCancel(zFormDialog *d, int okBitmap, int cancelBitmap, uint32_t *completed,
                    const std::function<void()> &store)
{
    d->ctl(283)->setStrip(okBitmap);
    d->ctl(284)->setStrip(cancelBitmap);
    // The lambda outlives this call, so it holds its own copy of store. It holds completed as a
    // bare pointer, which must stay valid as long as the button can be clicked.
    d->ctl(283)->onClick = [d, completed, store] {
        store();
        *completed = 1;
        d->close(1);
    };
    d->ctl(284)->onClick = [d] { d->close(0); };
}

DIpPvcDLG::DIpPvcDLG(zTopWin *parent, int resId) : zFormDialog(parent, resId)
{
    setBackground(192, 192, 192);
    for (auto &c : controls)
        if (c->kind == zkLabel || c->kind == zkGroup || c->kind == zkRadio)
            c->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    for (int id : {197, 275})
        ctl(id)->setColors(zColor(0, 0, 0), zColor(255, 255, 255));
    zControl *ip = ctl(197);
    ip->setMask("[0-9](3)'.'[0-9](3)'.'[0-9](3)'.'[0-9](3)");
    ip->bind(&ipText);
    ip->onFocusLost = [this] { killFocusIPAddressED(); };
    zControl *v = ctl(275);
    v->setMask("####");
    v->bind(&vci);
    v->onChange = [this] { changeVciED(); };
    zControl *svc = ctl(277);
    svc->fillFromList(560);
    svc->select(3);
    svc->enable(false);
    ctl(279)->setMask("#########");
    ctl(279)->bind(&rate);
    ctl(279)->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    ctl(281)->bind(&llc);
    ctl(282)->bind(&null);
    vrFormOkCancel(this, 529, 530, &completed, [this] { StoreDefaults(); });
    // The load calls in SetDefaults need the bindings made above.
    SetDefaults();
    for (int id : {276, 277, 278, 279, 280})
        ctl(id)->show(false);
    centre();
    show();
}

DIpPvcDLG::~DIpPvcDLG() = default;

void DIpPvcDLG::SetDefaults()
{
    ipAddress a = pvcXferBuffer.addr;
    ipText = a.text(0);
    vci = pvcXferBuffer.vci;
    rate = pvcXferBuffer.rate;
    // An encap value of 1 selects LLC and everything else selects NULL, so exactly one of the two
    // buttons is on.
    llc = pvcXferBuffer.encap == 1 ? 1 : 0;
    null = !llc;
    for (int id : {197, 275, 279, 281, 282})
        ctl(id)->load();
}

void DIpPvcDLG::StoreDefaults()
{
    // The rate control 279 is hidden and left out here, so pvcXferBuffer.rate keeps what the
    // caller put in.
    for (int id : {197, 275, 281, 282})
        ctl(id)->store();
    pvcXferBuffer.addr = ipText.c_str();
    pvcXferBuffer.vci = static_cast<uint16_t>(vci & 0xFFFF);
    pvcXferBuffer.encap = ctl(281)->checked() ? 1 : 0;
}

void DIpPvcDLG::killFocusIPAddressED() { vrCheckIpField(ctl(197)); }

void DIpPvcDLG::changeVciED()
{
    vrEditField f(ctl(275), this);
    uint32_t maxVc = phyXferBuffer.boardInfo.max_vc;
    // max_vc is a count, so 1024 allows VCIs up to 1023. The test for 0 keeps the unsigned
    // subtraction from wrapping to 4294967295.
    bn.processInput(bn.intKind, &f, &vci, maxVc > 0 ? maxVc - 1 : 0, 0, 1, "Maximum value allowed is ",
                    "Minimum value allowed is ");
}
