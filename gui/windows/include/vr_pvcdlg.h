/*
 * The PVC forms of the setup notebook: one Classical IP PVC (pvcXferBuffer)
 * and one LAN Emulation PVC or a LEC's switched-VC defaults
 * (bridgedPvcXferBuffer). Modal, GUI thread only.
 */
#ifndef VR_PVCDLG_H
#define VR_PVCDLG_H

#include <functional>
#include <string>

#include "gui_iface.h"
#include "vorantis.h"

/* A kit edit as the model's checks see it; boxes open over win. */
class vrEditField : public ModelEditField
{
public:
    vrEditField(zControl *c, zTopWin *win) : c(c), win(win) {}
    std::string text() const override { return c->text(); }
    void storeData() override { c->store(); }
    void setText(const char *t) override { c->setText(t); }
    void redraw() override {}
    void takeFocus() override { c->focus(); }
    void *window() override { return win; }

protected:
    zControl *c;
    zTopWin *win;
};

/* A dynamic PVC change failed: "PVC Error", true when the operator still edits the files. */
bool vrAskStatic(zTopWin *w, const char *what);

/* OK (283) stores and closes with the completion flag set, Cancel (284) closes; their bitmaps. */
void vrFormOkCancel(zFormDialog *d, int okBitmap, int cancelBitmap, uint32_t *completed,
                    const std::function<void()> &store);

class DIpPvcDLG : public zFormDialog
{
public:
    DIpPvcDLG(zTopWin *parent, int resId);
    ~DIpPvcDLG() override;
    void SetDefaults();
    void StoreDefaults();
    void killFocusIPAddressED();
    void changeVciED();
    uint32_t completed = 0;

private:
    BoundedNumber bn;
    std::string ipText, service;
    unsigned vci = 0, rate = 0;
    int llc = 1, null = 0;
    CellRateValue rateVal{352768, 352768, CellsPerSec, 2};
};

class DLecPvcDLG : public zFormDialog
{
public:
    /* mode 1 LEC defaults, 2 add, 3 modify */
    DLecPvcDLG(zTopWin *parent, int resId, int mode, bool pvcOnly, bool v2Capable);
    ~DLecPvcDLG() override;
    void Setup();
    void StoreDefaults();
    void clickedUnitsBTN(int rate);
    void selChangeServiceTypeCBO();
    void clickedUseDefaultsBTN();
    void killFocusAdtfED();
    uint32_t completed = 0;

private:
    enum { PCR, MCR, ICR };
    void changeRate(int r);
    void focusLostRate(int r);
    void setRateField(int r);
    void enableAbr(bool on);
    int mode;
    bool notV2;
    BoundedNumber bn;
    std::string macText, adtfText;
    unsigned vci = 0, tbe = 0, frtt = 0;
    unsigned rateShown[3] = {};
    int llc = 1, null = 0, bcast = 0, dflt = 0;
    int svcSel = 1, nrm = 0, trm = 0, cdf = 0, rif = 0, rdf = 0;
    CellRateValue rate[3];
    int unitIdx[3] = {};
    char adtfDigits[16] = {};
};

#endif
