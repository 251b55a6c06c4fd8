/*
 * The Setup notebook's LAN Emulation server page and its two ELAN client
 * dialogs, with the process-wide buffers they exchange clients through.
 * GUI thread only.
 */
#ifndef VR_LESPG_H
#define VR_LESPG_H

#include <memory>
#include <string>
#include <vector>

#include "vorantis.h"

/* The Insert dialog's candidates, three lists in step, and its selected rows. */
extern RWTValDlist<esiSelector> esiXferBuffer;
extern RWTValDlist<int> indexXferBuffer;
extern RWTValDlist<int> permXferBuffer; /* 1: configured, 0: learned */
extern RWTValDlist<int> indexList;

/* "Add ELAN Client": one ESI and selector in and out through esiSelectorXferBuffer. */
class DElandlg : public zFormDialog
{
public:
    DElandlg(zTopWin *parent, int resId);
    void clickedOkBTN();
    int done = 0;
    std::string text;
};

/* "Insert ELAN Client(s)": leaves only the rows chosen in the three lists. */
class DMvClientDLG : public zFormDialog
{
public:
    DMvClientDLG(zTopWin *parent, int resId);
    void Setup();
    void StoreDefaults();
    int done = 0;
};

/* A row of the module's LECS client table. */
struct LecsClientRow {
    esiSelector esi;
    int les = 0, kind = 0; /* kind 2: learned from a LES registration */
};

class DConfigDlgLESPG : public zDialogPage
{
public:
    DConfigDlgLESPG(DConfigDlg *nb, Widget parent);
    ~DConfigDlgLESPG() override;
    void Setup(int n);
    void setDefaults(int n);
    void storeDefaults(int n);
    void storeDefaults() { storeDefaults(shown); }
    void ToggleControls();
    void selChangeLesTB();
    void clickedAddBTN();
    void clickedMoveBTN();
    void clickedDeleteBTN();
    void UpdateClientLB(int n);
    void addClient(const esiSelector &e, int n);
    void delClient(const esiSelector &e, int n);

    DConfigDlg *nb;
    int shown = 0, target = 0, item = -1;
    int enabled = 0, strictName = 0, strictMtu = 0, ether = 1, tokenRing = 0, mtuIndex = 0;
    std::string elanName;
    std::unique_ptr<lecsInfo> info;
    std::unique_ptr<lecsRequest> req;

private:
    /* The module's client table; empty when it cannot be read. */
    std::vector<LecsClientRow> readTable();
    void forgetItem();
};

#endif
