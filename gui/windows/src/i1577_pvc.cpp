// The Classical IP page's routed PVCs: Add, Modify and Delete go to the
// running module first (IP1577_PVCADD, IP1577_PVCDEL on the notebook's
// handle), then into ip1577XferBuffer. GUI thread.
#include "vr_pvcdlg.h"
#include "vrlog.h"

namespace
{
/* IP1577_PVCDEL statuses meaning the PVC is gone: deleted, no such entry, no such VCI */
bool pvcGone(int st) { return st == 0 || st == 164 || st == 177; }

bool sendAdd(ip1577Request *req, const AtmRoutedPvc &p)
{
    if (!req)
        return false;
    rtdPvcReqStruct r;
    r = p;
    return req->addPvc(r) == 0;
}
} // namespace

int DConfigDlgI1577PG::sendDel(const AtmRoutedPvc &p)
{
    if (!req)
        return -1;
    rtdPvcReqStruct r;
    r = p;
    req->delPvc(r);
    return req->hdr()->resp_status;
}

void DConfigDlgI1577PG::pvcEditDone()
{
    table->Update();
    XtSetSensitive(bb, True);
    vrFocusBack(nb);
}

void DConfigDlgI1577PG::clickedAddBTN()
{
    const AtmBoardInfo &bi = phyXferBuffer.boardInfo;
    pvcXferBuffer.rate = bi.lineRate.cps;
    pvcXferBuffer.vci = static_cast<uint16_t>(pvcXferBuffer.vci + 1u < bi.max_vc ? pvcXferBuffer.vci + 1u : 32u);
    {
        DIpPvcDLG d(nb, 568);
        d.runModal();
        if (!d.completed)
            return pvcEditDone();
    }
    if (sendAdd(req.get(), pvcXferBuffer) || vrAskStatic(nb, "Add"))
        ip1577XferBuffer.pvcs.append(pvcXferBuffer);
    pvcEditDone();
}

void DConfigDlgI1577PG::clickedModifyBTN()
{
    auto &l = ip1577XferBuffer.pvcs;
    if (selRow < 1 || size_t(selRow) > l.entries())
        return;
    vrlog << "clickedModifyBTN:Line " << selRow << std::endl;
    size_t i = size_t(selRow - 1);
    AtmRoutedPvc old = l[i];
    pvcXferBuffer = old;
    if (pvcXferBuffer.rate == 0)
        pvcXferBuffer.rate = phyXferBuffer.boardInfo.lineRate.cps;
    {
        DIpPvcDLG d(nb, 568);
        d.runModal();
        if (!d.completed)
            return pvcEditDone();
    }
    bool ok = false;
    if (req && pvcGone(sendDel(old))) {
        ok = sendAdd(req.get(), pvcXferBuffer);
        /* the module had the original: it gets it back before the question */
        if (!ok && !sendAdd(req.get(), old))
            vrlog << "Error: original PVC not restored." << std::endl;
    }
    if (ok || vrAskStatic(nb, "Modify"))
        l[i] = pvcXferBuffer;
    vrlog << "clickedModifyBTN:Line " << selRow << " done" << std::endl;
    pvcEditDone();
}

void DConfigDlgI1577PG::clickedDeleteBTN()
{
    auto &l = ip1577XferBuffer.pvcs;
    if (selRow < 1 || size_t(selRow) > l.entries())
        return;
    size_t i = size_t(selRow - 1);
    if (pvcGone(sendDel(l[i])) || vrAskStatic(nb, "Delete"))
        l.removeAt(i);
    pvcEditDone();
}
