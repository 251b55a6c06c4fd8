// The LAN Emulation PVC form: one bridged PVC, or the traffic parameters of
// a LEC's switched VCs, in bridgedPvcXferBuffer.
#include <cstring>

#include "vr_pvcdlg.h"
#include "vrlog.h"

namespace
{
// Both arrays are indexed by PCR, MCR and ICR in that order, the same order as rate[], rateShown[]
// and unitIdx[]; reordering one without the others would attach a handler to the wrong rate.
const int kRateEdit[3] = {287, 292, 295};
const int kUnitsBtn[3] = {280, 293, 296};
// The position here is also the unit number: clickedUnitsBTN() copies unitIdx into rate[r].unit,
// and StoreDefaults() saves that as rateUnits. The order therefore has to match what cps2unit()
// expects.
const char *const kUnitText[4] = {"bits/s", "Cells/s", "Kb/s", "Mb/s"};
// This is 2^24 - 1, the ceiling for both TBE and FRTT and the value clickedUseDefaultsBTN() loads
// into them.
const uint32_t kMaxBurst = 16777215;

/* The ABR parameter set: group, labels, fields, unit labels and buttons. */
const int kAbrIds[] = {290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302, 304,
                       305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318};

/* The ADTF field as its bound value sees it: the digits without the point. */
class AdtfField : public vrEditField
{
public:
    // The digits buffer is borrowed, not copied: it has to outlive the field and have room for the
    // 16 bytes storeData() may write.
    AdtfField(zControl *c, zTopWin *w, char *digits) : vrEditField(c, w), digits(digits) {}
    void storeData() override
    {
        // Dropping the point turns seconds into hundredths: "0.50" becomes "050", which atoi()
        // reads as 50. The limit of 8 digits keeps that number within an int.
        std::string d;
        for (char ch : c->text())
            if (ch >= '0' && ch <= '9' && d.size() < 8)
                d += ch;
        snprintf(digits, 16, "%s", d.c_str());
    }

private:
    char *digits;
};
} // namespace

// Mode 1 edits a LEC's default traffic settings, 2 adds a PVC and 3 modifies one. The caller fills
// bridgedPvcXferBuffer beforehand, then reads it back after runModal() if completed is set.
// Setup() comes before the binding code because the binds and list selections below use the
// members it fills.
DLecPvcDLG::DLecPvcDLG(zTopWin *parent, int resId, int m, bool pvcOnly, bool v2Capable)
    : zFormDialog(parent, resId), mode(m), notV2(!v2Capable)
{
    for (auto &r : rate)
        r = CellRateValue(352768, 352768, CellsPerSec, 2, 0);
    Setup();
    static const char *const titles[] = {"LEC Default Settings", "Add PVC Settings", "Modify PVC Settings"};
    if (mode >= 1 && mode <= 3)
        setCaption(titles[mode - 1]);
    setBackground(192, 192, 192);
    for (auto &c : controls)
        if (c->kind == zkLabel || c->kind == zkGroup || c->kind == zkRadio || c->kind == zkCheck)
            c->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    for (int id : {239, 275, 287, 292, 295, 298, 301, 311})
        ctl(id)->setColors(zColor(0, 0, 0), zColor(255, 255, 255));

    struct Tip {
        int id;
        const char *text;
    };
    static const Tip tips[] = {{275, "Virtual Channel Index"},
                               {287, "Enter Peak Cell Rate"},
                               {280, "Click to change units"},
                               {293, "Click to change units"},
                               {296, "Click to change units"},
                               {277, "Type of Service"},
                               {288, "Enable or Disable BroadCast flag"},
                               {289, "Make this the Default PVC for this LEC"},
                               {292, "Minimum Cell Rate"},
                               {295, "Initial Cell Rate"},
                               {298, "Transient Buffer Exposure"},
                               {301, "Fixed Round Trip Time"},
                               {305, "Max Number of cells for each forward RM Cell"},
                               {308, "Time between forward RM cells (milli secs)"},
                               {311, "ACR Decrease Time Factor (secs)"},
                               {313, "Cutoff Decrease Factor"},
                               {315, "Rate Increment Factor"},
                               {317, "Rate Decrement Factor"},
                               {318, "Click to set ABR Parameters to Factory Defaults"}};
    for (const Tip &t : tips)
        ctl(t.id)->setTip(t.text);

    zControl *mac = ctl(239);
    mac->setMask("[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)");
    mac->bind(&macText);
    zControl *ro = ctl(285);
    ro->setText(macText.substr(0, 30).c_str());
    // Mode 1 has no MAC to edit, so the plain text in 285 takes the place of the masked field; the
    // other modes do the reverse.
    if (mode == 1) {
        mac->show(false);
        ro->setColors(zColor(0, 0, 0), zColor(192, 192, 192));
    } else {
        ro->show(false);
    }

    zControl *v = ctl(275);
    v->setMask("####");
    v->bind(&vci);
    // VCIs count from 0, so a max_vc of 1024 allows up to 1023. The test for zero keeps the
    // unsigned subtraction from wrapping round to 4294967295.
    v->onChange = [this] {
        vrEditField f(ctl(275), this);
        uint32_t maxVc = phyXferBuffer.boardInfo.max_vc;
        bn.processInput(bn.intKind, &f, &vci, maxVc > 0 ? maxVc - 1 : 0, 0, 1, "Maximum value allowed is ",
                        "Minimum value allowed is ");
    };
    for (int r = PCR; r <= ICR; r++) {
        zControl *e = ctl(kRateEdit[r]);
        e->setMask("#########");
        // The field is bound to the number in the chosen unit. The rate itself is kept in cells
        // per second in rate[r].cps, and that is what gets stored.
        e->bind(&rateShown[r]);
        e->onChange = [this, r] { changeRate(r); };
        e->onFocusLost = [this, r] { focusLostRate(r); };
        ctl(kUnitsBtn[r])->onClick = [this, r] { clickedUnitsBTN(r); };
    }
    for (int id : {298, 301}) {
        unsigned *var = id == 298 ? &tbe : &frtt;
        zControl *e = ctl(id);
        e->bind(var);
        // The minimum is 0 while the user types and 1 once the field loses focus, so a half-typed
        // entry isn't held to the final limit. The pointers are captured by value because the
        // handlers run after these locals are gone.
        auto check = [this, e, var](uint32_t minimum) {
            vrEditField f(e, this);
            bn.processInput(bn.intKind, &f, var, kMaxBurst, minimum, 1, "Maximum value allowed is ",
                            "Minimum value allowed is ");
        };
        e->onChange = [check] { check(0); };
        e->onFocusLost = [check] { check(1); };
    }
    zControl *adtf = ctl(311);
    adtf->setMask("99'.'99");
    adtf->bind(&adtfText);
    adtf->onFocusLost = [this] { killFocusAdtfED(); };
    struct Combo {
        int id, list, *sel;
    } combos[] = {{305, 562, &nrm}, {308, 563, &trm}, {313, 564, &cdf}, {315, 565, &rif}, {317, 566, &rdf}};
    for (const Combo &c : combos) {
        ctl(c.id)->fillFromList(c.list);
        ctl(c.id)->select(*c.sel);
    }
    zControl *svc = ctl(277);
    svc->fillFromList(561);
    // Removing entry 0 moves the next one into its place, so the same call twice drops the first
    // two. List positions are then srv_cls - 2: class 2 is at 0 (ABR) and class 3 at 1 (UBR).
    svc->delEntry(0);
    svc->delEntry(0); /* ABR and UBR remain */
    svc->select(svcSel);
    svc->onSelChange = [this] { selChangeServiceTypeCBO(); };

    ctl(281)->bind(&llc);
    ctl(282)->bind(&null);
    ctl(288)->bind(&bcast);
    ctl(289)->bind(&dflt);
    // A default PVC can only be chosen while PVC Only is checked on the LEC page.
    if (!pvcOnly)
        ctl(289)->enable(false);
    if (mode == 1) {
        ctl(289)->enable(false);
        for (int id : {289, 288, 194, 281, 282, 320, 275, 276, 277})
            ctl(id)->show(false);
    }
    ctl(318)->onClick = [this] { clickedUseDefaultsBTN(); };
    vrFormOkCancel(this, 531, 532, &completed, [this] { StoreDefaults(); });

    /* the units buttons show the stored units, the ABR set follows the service */
    for (int r = PCR; r <= ICR; r++)
        clickedUnitsBTN(r);
    // Running the handler once applies the adapter and LANE V2 checks to the stored service too,
    // so an ABR setting that isn't supported is switched to UBR with a notice as the form opens.
    selChangeServiceTypeCBO();
    centre();
    show();
}

DLecPvcDLG::~DLecPvcDLG() = default;

// Copies bridgedPvcXferBuffer into the members the controls are bound to; StoreDefaults() is the
// way back. It touches no control, so it can run before any of them is set up.
void DLecPvcDLG::Setup()
{
    const AtmBridgedPvc &b = bridgedPvcXferBuffer;
    char buf[20];
    dflt = int(b.dflt);
    macText = b.mac.GetFMacAddress(buf);
    vci = b.vci;
    svcSel = int(b.srv.srv_cls) - 2;
    vrlog << "Setting _ServiceTypeCBO == " << svcSel << std::endl;
    llc = b.encap != 0 ? 1 : 0;
    null = !llc;
    bcast = b.bcast;
    tbe = b.srv.tbe;
    frtt = b.srv.frtt;
    // The buffer holds ADTF in hundredths of a second: 50 is shown as "0.50", while adtfDigits
    // keeps the bare "50".
    snprintf(buf, sizeof buf, "%d.%02d", b.srv.adtf / 100, b.srv.adtf % 100);
    adtfText = buf;
    snprintf(adtfDigits, sizeof adtfDigits, "%u", unsigned(b.srv.adtf));
    nrm = b.srv.nrm;
    trm = b.srv.trm;
    cdf = b.srv.cdf;
    rif = b.srv.rif;
    rdf = b.srv.rdf;
    const uint32_t cps[3] = {b.srv.pcr, b.srv.mcr, b.srv.icr};
    for (int r = PCR; r <= ICR; r++) {
        rate[r].cps = cps[r];
        rate[r].unit = b.rateUnits[r];
        rate[r].phy = phyXferBuffer.boardInfo.phy_type;
        rateShown[r] = rate[r].cps2unit(rate[r].cps, rate[r].unit, rate[r].phy);
        // Starts one unit behind because the constructor calls clickedUnitsBTN() once for each
        // rate, which steps forward. A stored unit of 2 gives (2 + 3) % 4 = 1 here, and the click
        // brings it back to 2.
        unitIdx[r] = int((b.rateUnits[r] + 3) % 4);
    }
}

// Writes the form back into bridgedPvcXferBuffer. In mode 1 the buffer's MAC and VCI are left as
// they were, since the form doesn't show them for editing.
void DLecPvcDLG::StoreDefaults()
{
    AtmBridgedPvc &b = bridgedPvcXferBuffer;
    if (mode != 1) {
        ctl(239)->store();
        b.mac = macText.c_str();
        ctl(275)->store();
        b.vci = static_cast<uint16_t>(vci & 0xFFFF);
    }
    b.encap = ctl(281)->checked() ? 1 : 0;
    b.bcast = ctl(288)->checked() ? 1 : 0;
    b.dflt = ctl(289)->checked() ? 1 : 0;
    b.srv.srv_cls = static_cast<uint32_t>(ctl(277)->selection() + 2);
    // Rates come from rate[] rather than from the fields, whose numbers depend on the unit shown.
    b.srv.pcr = rate[PCR].cps;
    b.srv.mcr = rate[MCR].cps;
    b.srv.icr = rate[ICR].cps;
    for (int r = PCR; r <= ICR; r++)
        b.rateUnits[r] = static_cast<uint8_t>(rate[r].unit);
    for (int id : {298, 301})
        ctl(id)->store();
    // The digits are taken from the field again here, so the stored value matches its text even if
    // killFocusAdtfED() has not run since the last edit.
    AdtfField f(ctl(311), this, adtfDigits);
    f.storeData();
    b.srv.tbe = tbe;
    b.srv.frtt = frtt;
    b.srv.adtf = static_cast<uint16_t>(atoi(adtfDigits));
    b.srv.nrm = static_cast<uint8_t>(ctl(305)->selection());
    b.srv.trm = static_cast<uint8_t>(ctl(308)->selection());
    b.srv.cdf = static_cast<uint8_t>(ctl(313)->selection());
    b.srv.rif = static_cast<uint8_t>(ctl(315)->selection());
    b.srv.rdf = static_cast<uint8_t>(ctl(317)->selection());
}

/* Rewrites a rate field from its display value without raising its check. */
void DLecPvcDLG::setRateField(int r)
{
    rate[r].hold = 1;
    ctl(kRateEdit[r])->load();
    rate[r].hold = 0;
}

// Steps to the next unit, going from Mb/s back to bits/s. Only the displayed number is converted;
// cps stays the same, so cycling through the units loses no precision.
void DLecPvcDLG::clickedUnitsBTN(int r)
{
    unitIdx[r] = (unitIdx[r] + 1) % 4;
    ctl(kUnitsBtn[r])->setText(kUnitText[unitIdx[r]]);
    rate[r].unit = uint32_t(unitIdx[r]);
    rateShown[r] = rate[r].cps2unit(rate[r].cps, rate[r].unit, rate[r].phy);
    setRateField(r);
}

// Checks a rate as it is typed: PCR against the line rate, MCR and ICR against PCR. ICR's lower
// bound, MCR, waits for focusLostRate(), because the first digits of a valid ICR may well be below
// it.
void DLecPvcDLG::changeRate(int r)
{
    vrEditField f(ctl(kRateEdit[r]), this);
    CellRateValue pcr = rate[PCR];
    switch (r) {
    case PCR:
        rate[PCR].processInput(&f, &rateShown[PCR], phyXferBuffer.boardInfo.lineRate, "Maximum Line Rate is ", nullptr,
                               "Minimum Rate is Zero");
        break;
    case MCR:
        rate[MCR].processInput(&f, &rateShown[MCR], pcr, "Maximum Rate (from PCR) is ", nullptr,
                               "Minimum Rate is Zero");
        break;
    default:
        rate[ICR].processInput(&f, &rateShown[ICR], pcr, "Maximum Rate (PCR above) is ", nullptr,
                               "Minimum Rate is Zero");
    }
}

// Restores MCR <= ICR <= PCR when a rate field is left. If PCR drops to 1000 while MCR is 2000 and
// ICR 1500, both are pulled down to 1000; if MCR rises to 800 above an ICR of 500, ICR becomes
// 800.
void DLecPvcDLG::focusLostRate(int r)
{
    // Copies the rate in cells per second but displays it in the target field's own unit, which
    // may differ from the source's.
    auto follow = [this](int to, int from) {
        rate[to].cps = rate[from].cps;
        rateShown[to] = rate[to].cps2unit(rate[from].cps, rate[to].unit, rate[to].phy);
        setRateField(to);
    };
    if (r == PCR) {
        if (rate[MCR].cps > rate[PCR].cps)
            follow(MCR, PCR);
        if (rate[ICR].cps > rate[PCR].cps)
            follow(ICR, PCR);
    } else if (r == MCR) {
        if (rate[ICR].cps < rate[MCR].cps)
            follow(ICR, MCR);
    } else {
        vrEditField f(ctl(kRateEdit[ICR]), this);
        CellRateValue pcr = rate[PCR], mcr = rate[MCR];
        rate[ICR].processInput(&f, &rateShown[ICR], pcr, "Maximum Rate (PCR above) is ", &mcr,
                               "Minimum Rate (MCR) is ");
    }
}

// Brings the ADTF text to two decimals so that its digits can be read as hundredths. "5" becomes
// "5.00" and then 500; without the padding it would count as 0.05.
void DLecPvcDLG::killFocusAdtfED()
{
    zControl *e = ctl(311);
    std::string t = e->text();
    size_t dot = t.rfind('.');
    size_t after = dot == std::string::npos ? 0 : t.size() - dot - 1;
    if (dot == std::string::npos)
        t += ".";
    while (after++ < 2)
        t += "0";
    e->setText(t.c_str());
    AdtfField f(e, this, adtfDigits);
    // The limits are in hundredths as well: 1023 stands for 10.23 seconds, and the 100 is the
    // scale between the two.
    bn.processInput(bn.textKind, &f, adtfDigits, 1023, 0, 100, "Maximum value allowed is ",
                    "Minimum value allowed is ");
    f.storeData();
    e->store();
    int value = atoi(adtfDigits);
    char buf[16];
    // Rebuilds the text from the number, which also removes surplus leading zeros: "00.50" gives
    // 50 and is written back as "0.50".
    snprintf(buf, sizeof buf, "%d.%02d", value / 100, value % 100);
    e->setText(buf);
    e->store();
}

void DLecPvcDLG::enableAbr(bool on)
{
    for (int id : kAbrIds)
        ctl(id)->enable(on);
}

// Keeps ABR from being selected on an adapter without ABR support or for a client that isn't V2
// capable, then enables the ABR controls to match the service.
void DLecPvcDLG::selChangeServiceTypeCBO()
{
    zControl *svc = ctl(277);
    if (svc->selection() != 1) {
        if (phyXferBuffer.boardInfo.abrCapable == 0) {
            zMessageBox(this, "Notice", "This Adapter does not support ABR", MB_ICONEXCLAMATION);
            svc->select(1);
        } else if (notV2) {
            zMessageBox(this, "Notice", "Client must be LANE V2 Capable for ABR support", MB_ICONEXCLAMATION);
            svc->select(1);
        }
    }
    // Read again because the checks above may have changed the selection to UBR.
    int s = svc->selection();
    if (s == 0 || s == 1)
        enableAbr(s == 0);
    else
        vrlog << "* * * * X X X Bad value in selChangeServiceTypeCBO: " << s << std::endl;
}

// Fills the form only; bridgedPvcXferBuffer changes when StoreDefaults() runs. PCR is the user's
// to choose, so it stays, and ICR takes both its rate and its unit.
void DLecPvcDLG::clickedUseDefaultsBTN()
{
    rate[MCR].cps = 0;
    rateShown[MCR] = 0;
    setRateField(MCR);
    rate[ICR].cps = rate[PCR].cps;
    rate[ICR].unit = rate[PCR].unit;
    rateShown[ICR] = rate[ICR].cps2unit(rate[ICR].cps, rate[ICR].unit, rate[ICR].phy);
    setRateField(ICR);
    tbe = frtt = kMaxBurst;
    ctl(298)->load();
    ctl(301)->load();
    adtfText = "0.50";
    ctl(311)->load();
    // Text and digits are separate copies of ADTF, so both have to be set: "0.50" and 50
    // hundredths.
    snprintf(adtfDigits, sizeof adtfDigits, "50");
    // These are list positions, the same numbers StoreDefaults() puts in the buffer.
    ctl(305)->select(4);
    ctl(308)->select(7);
    ctl(313)->select(3);
    ctl(315)->select(15);
    ctl(317)->select(11);
    // ICR's unit was taken from PCR, so the button's index and caption must follow, or the next
    // click would step on from the old unit.
    unitIdx[ICR] = int(rate[ICR].unit);
    ctl(kUnitsBtn[ICR])->setText(kUnitText[unitIdx[ICR]]);
}
