// The LEC page's bridged PVCs: Add, Modify and Delete go to the running
// module first (BRDG_PVCADD, BRDG_DFLT_PVCADD, BRDG_PVCDEL on the notebook's
// handle), then into the LEC's transfer buffer; PVC Only cleared demotes the
// default PVC. GUI thread.
#include <cstring>

#include "vr_pvcdlg.h"
#include "vrlog.h"

namespace
{
/* BRDG_PVCDEL statuses meaning the PVC is gone: deleted, no entry for its MAC, no such VCI */
bool pvcGone(int st) { return st == 0 || st == 143 || st == 177; }
} // namespace

bool vrAskStatic(zTopWin *w, const char *what)
{
    std::string t =
        std::string("Unable to Dynamically ") + what + " PVC\nDo you still want to modify Static Configuration?";
    return zMessageBox(w, "PVC Error", t.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

bool DConfigDlgLECPG::sendAdd(const AtmBridgedPvc &p, bool dflt)
{
    if (!req)
        return false;
    bdgPvcReqStruct r = bridgedPvcRequest(p, xferBuffer[shown].ElanType);
    return req->addPvc(r, dflt) == 0;
}

/* The module names the default PVC by its VCI alone, the others by MAC. */
int DConfigDlgLECPG::sendDel(const AtmBridgedPvc &p, bool asDefault)
{
    if (!req)
        return -1;
    bdgPvcReqStruct r = bridgedPvcRequest(p, xferBuffer[shown].ElanType);
    if (asDefault)
        memset(r.mac, 0, sizeof r.mac);
    return req->delPvc(r);
}

/*
 * Makes the LEC's default PVC an ordinary one, in the module (delete, add)
 * and in the buffer. When the module keeps it as default (the delete failed,
 * or the add failed and the PVC went back as default), so does the buffer.
 */
bool DConfigDlgLECPG::demoteDefault(LECXferBuffer &b)
{
    int i = b.defaultPvc;
    if (i < 0 || size_t(i) >= b.pvcs.entries())
        return (b.defaultPvc = -1), true;
    AtmBridgedPvc &d = b.pvcs[size_t(i)];
    d.dflt = 0;
    b.defaultPvc = -1;
    if (sendDel(d, true) == 0) {
        if (sendAdd(d, false))
            return true;
        if (!sendAdd(d, true))
            vrlog << "Error: default PVC not restored." << std::endl;
    }
    d.dflt = 1;
    b.defaultPvc = i;
    return false;
}

void DConfigDlgLECPG::pvcEditDone()
{
    table->Update(shown);
    XtSetSensitive(bb, True);
    vrFocusBack(nb);
}

void DConfigDlgLECPG::clickedPvcOnlyCB()
{
    zControl *mtu = ctl(164);
    mtu->store();
    LECXferBuffer &b = xferBuffer[shown];
    if (ctl(152)->checked()) {
        if (l3Mtu == 0)
            mtu->setText("1500");
    } else {
        mtu->setText("0");
        if (b.defaultPvc >= 0 && size_t(b.defaultPvc) < b.pvcs.entries()) {
            AtmBridgedPvc &d = b.pvcs[size_t(b.defaultPvc)];
            d.dflt = 0;
            if (req && !(sendDel(d, true) == 0 && sendAdd(d, false)))
                vrlog << "Error: modPVC from Default." << std::endl;
        }
        b.defaultPvc = -1;
        table->Update(shown);
    }
    ToggleControls();
}

void DConfigDlgLECPG::clickedAddBTN()
{
    {
        DLecPvcDLG d(nb, 569, 2, ctl(152)->checked(), ctl(154)->checked());
        d.runModal();
        if (!d.completed)
            return pvcEditDone();
    }
    LECXferBuffer &b = xferBuffer[shown];
    AtmBridgedPvc np = bridgedPvcXferBuffer;
    bool ok = false;
    if (!req)
        vrlog << "LEC-AddBTN: pvcReq == NULL" << std::endl;
    else if (np.dflt)
        ok = demoteDefault(b) && sendAdd(np, true);
    else
        ok = sendAdd(np, false);
    if (ok || vrAskStatic(nb, "Add")) {
        if (np.dflt) {
            /* one default PVC: a previous one loses its flag */
            if (b.defaultPvc >= 0 && size_t(b.defaultPvc) < b.pvcs.entries())
                b.pvcs[size_t(b.defaultPvc)].dflt = 0;
            b.defaultPvc = int(b.pvcs.entries());
        }
        b.pvcs.append(np);
    }
    pvcEditDone();
}

void DConfigDlgLECPG::clickedModifyBTN()
{
    LECXferBuffer &b = xferBuffer[shown];
    if (selRow < 1 || size_t(selRow) > b.pvcs.entries())
        return;
    size_t i = size_t(selRow - 1);
    AtmBridgedPvc old = b.pvcs[i];
    bridgedPvcXferBuffer = old;
    {
        DLecPvcDLG d(nb, 569, 3, ctl(152)->checked(), ctl(154)->checked());
        d.runModal();
        if (!d.completed)
            return pvcEditDone();
    }
    AtmBridgedPvc np = bridgedPvcXferBuffer;
    int oldDefault = b.defaultPvc;
    bool ok = false;
    if (req && pvcGone(sendDel(old, oldDefault == int(i)))) {
        if (np.dflt) {
            ok = b.defaultPvc < 0 || b.defaultPvc == int(i) || demoteDefault(b);
            ok = ok && sendAdd(np, true);
        } else {
            if (b.defaultPvc == int(i))
                b.defaultPvc = -1;
            ok = sendAdd(np, false);
        }
        if (!ok) {
            /* the module had the original: it gets it back before the question */
            if (!sendAdd(old, old.dflt != 0))
                vrlog << "Error: original PVC not restored." << std::endl;
            if (old.dflt && oldDefault == int(i))
                b.defaultPvc = int(i);
        }
    }
    if (ok || vrAskStatic(nb, "Modify")) {
        if (np.dflt) {
            if (b.defaultPvc >= 0 && b.defaultPvc != int(i) && size_t(b.defaultPvc) < b.pvcs.entries())
                b.pvcs[size_t(b.defaultPvc)].dflt = 0;
            b.defaultPvc = int(i);
        } else if (b.defaultPvc == int(i)) {
            b.defaultPvc = -1;
        }
        b.pvcs[i] = np;
    }
    pvcEditDone();
}

void DConfigDlgLECPG::clickedDeleteBTN()
{
    LECXferBuffer &b = xferBuffer[shown];
    if (selRow < 1 || size_t(selRow) > b.pvcs.entries())
        return;
    size_t i = size_t(selRow - 1);
    int st = -1;
    if (req)
        st = sendDel(b.pvcs[i], b.defaultPvc == int(i));
    else
        vrlog << "LEC:DelBTN: pvcReq == NULL!" << std::endl;
    if (pvcGone(st) || vrAskStatic(nb, "Delete")) {
        if (b.defaultPvc == int(i)) {
            vrlog << "LEC:DelPVC: Deleted Default PVC" << std::endl;
            b.defaultPvc = -1;
        } else if (b.defaultPvc > int(i)) {
            b.defaultPvc--;
        }
        b.pvcs.removeAt(i);
    }
    pvcEditDone();
}
