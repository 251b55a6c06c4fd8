// The statistics notebook's Signalling page (ILMI, SSCOP and signalling
// states, the link address, frames on VCI 16 and 5) and AAL5 page (role,
// SONET alarms, AAL5 and ATM-layer counters). GUI thread only.
#include <cstring>

#include "sigcfg.h"
#include "state_text.h"
#include "vr_stats.h"
#include "vrlog.h"

namespace
{
// Feeds two notebook pages from driver queries. Each page's constructor opens its query object
// only if the link is up, creates the lamps and fields, and runs Update() once; enableTimer() then
// repeats Update(). A display pass fetches a reply, decodes it by word or by record, and repaints
// a lamp only when its input differs from the one remembered. ClearStats() runs the same pass with
// the clear flag, which stores the current counters as the bases handed to vrCount() and sends the
// driver no reset.
uint32_t word(const uint8_t *d, int i)
{
    uint32_t v;
    // Copied rather than cast, because a byte buffer promises no alignment; i counts words, so
    // word(d, 3) reads bytes 12 to 15.
    memcpy(&v, d + 4 * i, 4);
    return v;
}

// A link outside the phy array gives VPI 0 instead of an index past its end.
unsigned vpiOf(int link) { return link >= 0 && link < ATM_MAX_ADAPTERS ? atmDevices.phy[link].VPI : 0; }
} // namespace

/* ---- Signalling ---- */

SignallingPGSigStatsTBL::SignallingPGSigStatsTBL(zDialogPage *page, int id, short link) : StatsTable(page, id, 3, 2)
{
    // With the link down vc stays null, and UpdateDisplay() then only redraws.
    if (vrStatsLinkUp(link))
        vc = std::make_unique<vccInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    headings(553, false);
    headings(552, true);
    widths({{0, "Signalling"}, {1, "VPI/VCI"}, {2, "Frames Out"}, {3, "Frames Out"}});
}

void SignallingPGSigStatsTBL::UpdateDisplay(short link, unsigned char unit, bool clear)
{
    if (!vc) {
        redraw();
        return;
    }
    // The request header names the target, so link and unit are set before GetTable() is called.
    vc->hdr()->link = static_cast<unsigned char>(link);
    vc->hdr()->unit = unit;
    uint8_t *d = vc->GetTable(1, 16);
    // With no reply or fewer than two rows the cells keep their earlier text.
    if (d && vc->hdr()->NRow >= 2) {
        static const uint16_t vcis[2] = {16, 5};
        // Table rows are fixed by VCI: row 1 is VCI 16 and row 2 is VCI 5. A VCI without an entry
        // is skipped and its row stays as it was.
        for (int r = 0; r < 2; r++) {
            uint8_t *row = vc->GetVciEntry(vcis[r]);
            if (!row)
                continue;
            vc_tbl_t v;
            memcpy(&v, row, sizeof v);
            // The bases move before the cells are written, so the same pass already shows the
            // cleared counts: with rx_pkts at 500, vrCount() gets 500 and 500.
            if (clear) {
                inBase[r] = v.rx_pkts;
                outBase[r] = v.tx_pkts;
            }
            SetCellText({1, r + 1}, vrVpiVci(vpiOf(link), v.vci).c_str());
            SetCellText({2, r + 1}, vrCount(v.rx_pkts, inBase[r]).c_str());
            SetCellText({3, r + 1}, vrCount(v.tx_pkts, outBase[r]).c_str());
        }
    }
    redraw();
}

DStatsDlgSignallingPG::DStatsDlgSignallingPG(zNotebookDialog *nb, short l) : TimerPage(nb->pageParent(), 578), link(l)
{
    if (vrStatsLinkUp(link))
        sig = std::make_unique<sigInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating Signalling Stats page" << std::endl;
    static const int lamps[3][2] = {{198, 515}, {199, 516}, {200, 517}};
    for (auto &lp : lamps) {
        myBitmapButton(this, lp[0], lp[1]);
        drawLamp(lp[0], lampOff);
    }
    for (int id : {202, 203, 204, 146, 168})
        valueField(id);
    table = std::make_unique<SignallingPGSigStatsTBL>(this, 207, link);
    Update();
}

void DStatsDlgSignallingPG::enableTimer()
{
    startTimer([this] { Update(); });
}

void DStatsDlgSignallingPG::Update()
{
    // While the link is down the page keeps its last values.
    if (!vrStatsLinkUp(link))
        return;
    UpdateDisplay(link, 0);
    table->UpdateDisplay(link, 0, false);
}

void DStatsDlgSignallingPG::ClearStats()
{
    if (vrStatsLinkUp(link))
        table->UpdateDisplay(link, 0, true);
}

void DStatsDlgSignallingPG::UpdateDisplay(short l, unsigned char unit)
{
    if (!sig)
        return;
    uint8_t *d = sig->GetLinkState(static_cast<unsigned char>(l), unit);
    if (!d)
        return;
    sigLnkStatus_s st;
    memcpy(&st, d, sizeof st);
    const int colors[3] = {IlmiStateToColor(st.ilmiState), SaalStateToColor(st.saalState),
                           SigStateToColor(st.sigState)};
    static const int lamps[3] = {198, 199, 200};
    static const char *const names[3] = {" --> Red", " --> Yellow", " --> Green"};
    for (int i = 0; i < 3; i++) {
        // Unchanged lamps are skipped, which also keeps the log from gaining a line on each timer
        // tick.
        if (colors[i] == lastColor[i])
            continue;
        lastColor[i] = colors[i];
        // Only green and red have a lit lamp; the remaining colour shows as off.
        drawLamp(lamps[i], colors[i] == colorGreen ? lampGreen : colors[i] == colorRed ? lampRed : lampOff);
        // The colour value is the index into names, so the order of that array must follow the
        // colour constants.
        vrlog << names[colors[i]] << std::endl;
    }
    setField(202, IlmiStateToString(st.ilmiState));
    setField(203, SaalStateToString(st.saalState));
    setField(204, SigStateToString(st.sigState));
    // The address is shown only in ILMI states 2 and 3; in other states both fields are emptied so
    // that no stale address remains.
    if (st.ilmiState == 2 || st.ilmiState == 3) {
        setField(146, vrPrefixText(st.atmAddr));
        setField(168, vrEsiSelText(st.atmAddr));
    } else {
        clearFields({146, 168});
    }
}

/* ---- AAL5 ---- */

namespace
{
/* the ten counters in display order: control and the words summed */
struct AalCounter {
    int id;
    // Indexes into the GetAalStats() reply; -1 marks an unused place. Control 231 sums words 10 to
    // 13, so 5, 0, 2 and 1 show as 8 before the base is applied.
    int words[4];
};
const AalCounter aalCounters[10] = {
    {213, {3, -1, -1, -1}},  {214, {1, -1, -1, -1}},  {215, {2, -1, -1, -1}},  {216, {0, -1, -1, -1}},
    {230, {20, -1, -1, -1}}, {232, {22, -1, -1, -1}}, {231, {10, 11, 12, 13}}, {236, {6, 7, 8, 9}},
    {234, {19, -1, -1, -1}}, {235, {18, -1, -1, -1}},
};
const int aalLamps[6] = {224, 225, 226, 227, 228, 229}; /* LOS, LOF, OOF, FERF, AIS, LOP */
} // namespace

DStatsDlgAAL5PG::DStatsDlgAAL5PG(zNotebookDialog *nb, unsigned short a) : TimerPage(nb->pageParent(), 579), link(a)
{
    if (vrStatsLinkUp(link))
        aal = std::make_unique<aalInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating AAL5 Stats page" << std::endl;
    for (int i = 0; i < 6; i++) {
        // The bitmaps 518 to 523 run in the order of aalLamps, so reordering that array changes
        // which bitmap each lamp gets.
        myBitmapButton(this, aalLamps[i], 518 + i);
        drawLamp(aalLamps[i], lampOff);
    }
    for (int id : {209, 211, 212})
        valueField(id);
    for (auto &c : aalCounters)
        valueField(c.id);
    Update();
}

void DStatsDlgAAL5PG::enableTimer()
{
    startTimer([this] { Update(); });
}

void DStatsDlgAAL5PG::Update()
{
    if (vrStatsLinkUp(link))
        UpdateDisplay(link, 0, false);
    else if (!lineTypeShown)
        UpdateDisplay(link, 0, false); /* the caption from the model only */
}

void DStatsDlgAAL5PG::ClearStats()
{
    if (vrStatsLinkUp(link))
        UpdateDisplay(link, 0, true);
}

void DStatsDlgAAL5PG::UpdateDisplay(unsigned short a, unsigned char unit, bool clear)
{
    // An adapter number out of range falls back to entry 0, which keeps the reference valid.
    const AtmPhy &ph = atmDevices.phy[a < ATM_MAX_ADAPTERS ? a : 0];
    if (aal) {
        uint8_t *s = framerWanted ? aal->GetSuniStats(static_cast<unsigned char>(a), unit) : nullptr;
        if (s) {
            uint32_t type = word(s, 0);
            // The first framer reply settles the caption and layout once; later passes leave them
            // alone.
            if (!lineTypeShown) {
                lineTypeShown = true;
                static const char *const caps[5] = {"Unknown", "25 Mb/s", "OC3c MM", "OC3c SM", "155 UTP"};
                setField(217, type < 5 ? caps[type] : "Unknown");
                // Type 1 needs a single lamp: 224 becomes the link lamp and the other five are
                // hidden with controls 219 to 223.
                if (type == 1) {
                    drawLamp(224, lampOff);
                    for (int id : {225, 226, 227, 228, 229, 219, 220, 221, 222, 223})
                        ctl(id)->show(false);
                    setField(218, "Link Up");
                }
            }
            if (word(s, 1) != 0 || type == 1) {
                if (type != 1) {
                    uint32_t lof = word(s, 4);
                    // Inputs stand in the order of aalLamps. For FERF, word 8 and lof both 0 give
                    // input 1 and a green lamp; with lof at 7 the input is 0 and the lamp red,
                    // even if word 8 is 0.
                    const int64_t in[6] = {word(s, 5), lof,
                                           word(s, 3), (word(s, 8) == 0 && lof == 0) ? 1 : 0,
                                           word(s, 9), (word(s, 12) == 0 && lof == 0) ? 1 : 0};
                    /* FERF and LOP count as present (input 0) during loss of frame */
                    const bool presentWhenZero[6] = {false, false, false, true, false, true};
                    for (int i = 0; i < 6; i++) {
                        if (in[i] == lastLamp[i])
                            continue;
                        lastLamp[i] = in[i];
                        bool ok = presentWhenZero[i] ? in[i] != 0 : in[i] == 0;
                        drawLamp(aalLamps[i], ok ? lampGreen : lampRed);
                    }
                } else if (int64_t(word(s, 2)) != lastLamp[0]) {
                    // This loop also turns off 224, so the link lamp must be coloured after it.
                    // lastLamp[0] holds the link word here, not the LOS input.
                    for (int id : aalLamps)
                        drawLamp(id, lampOff);
                    lastLamp[0] = word(s, 2);
                    drawLamp(224, word(s, 2) != 0 ? lampGreen : lampRed);
                }
            } else {
                for (int id : aalLamps)
                    drawLamp(id, lampOff);
                // Word 1 was 0 on a line other than type 1: the framer is not queried again and
                // the lamps stay off.
                framerWanted = false;
            }
        }
        setField(209, ph.RLPrimary ? "Primary" : "Backup");
        static const char *const states[3] = {"Active", "Inactive", "Down"};
        // A state of 3 or more has no text and leaves the field unchanged.
        if (ph.rdState < 3)
            setField(212, states[ph.rdState]);
        // Adapters are shown counting from 1, so adapter 0 reads "1"; the field is rewritten only
        // when the number changes.
        if (unsigned(a) + 1 != shownAdapter) {
            shownAdapter = unsigned(a) + 1;
            setField(211, std::to_string(shownAdapter));
        }
        if (uint8_t *d = aal->GetAalStats(static_cast<unsigned char>(a), unit)) {
            for (int i = 0; i < 10; i++) {
                uint32_t v = 0;
                for (int w : aalCounters[i].words)
                    if (w >= 0)
                        v += word(d, w);
                if (clear)
                    base[i] = v;
                setField(aalCounters[i].id, vrCount(v, base[i]));
            }
        }
    }
    // Until a framer reply has set the caption, each pass takes it from the model's framing flag.
    if (!lineTypeShown)
        setField(217, ph.Framing ? "SDH" : "Sonet");
}
