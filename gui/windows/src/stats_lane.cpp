// The statistics notebook's LAN Emulation pages: the LEC page with its
// LES/BUS and connection tables, the LES page with its client table, and the
// LECS page. GUI thread only.
#include <Xm/Xm.h>

#include <algorithm>
#include <cstring>

#include "lec_rec.h"
#include "lecs.h"
#include "les_rec.h"
#include "state_text.h"
#include "vr_stats.h"
#include "vrlog.h"

namespace
{
// A link outside the table gives VPI 0 instead of an index past the end of phy.
unsigned vpiOf(int link) { return link >= 0 && link < ATM_MAX_ADAPTERS ? atmDevices.phy[link].VPI : 0; }

/* A name text of at most n bytes, up to its first NUL. */
std::string boundedText(const void *p, size_t n)
{
    // strnlen stops at n, so a name that fills its whole field without a closing NUL is still read
    // correctly.
    const char *s = static_cast<const char *>(p);
    return std::string(s, strnlen(s, n));
}

std::string macText(const uint8_t *m)
{
    char buf[20];
    return macAddress(m).GetFMacAddress(buf);
}

} // namespace

/* ---- LEC ---- */

LECPGLES_BUSTBL::LECPGLES_BUSTBL(zDialogPage *page, int id, short link) : StatsTable(page, id, 6, 4)
{
    // Two sources are needed: lec tells which circuits the client uses, and vc supplies the
    // service type and packet counts of each. Both stay null if the link is not up.
    if (vrStatsLinkUp(link)) {
        lec = std::make_unique<lecInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
        vc = std::make_unique<vccInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    }
    // The first list fills the top row and the second names the fixed rows down column 0. Both
    // come before widths(), which widens a column to its heading in row 0.
    headings(555, false);
    headings(554, true);
    const char *prefix = "00:00:00:00:00:00:00:00:00:00:00:00:00";
    widths({{0, "Multicast Fwd #64"},
            {1, "255/8888"},
            {2, "ABRx"},
            {3, "Rx Packets "},
            {4, "Rx Packets "},
            {5, prefix},
            {6, "00:00:00:00:00:00-00"}});
}

// Rows 1 to 3 are the control direct, control distribute and multicast send circuits, and the
// multicast forward circuits follow from row 4. Two forward circuits therefore make five rows.
// Returns 0 if the LEC statistics cannot be read, which makes poll empty the table.
int LECPGLES_BUSTBL::UpdateDisplay(short link, unsigned short lecIdx, bool clear)
{
    if (!lec)
        return 0;
    uint8_t *d = lec->GetStats(static_cast<unsigned char>(link), static_cast<unsigned char>(lecIdx));
    if (!d)
        return 0;
    lec_stats_t st;
    memcpy(&st, d, sizeof st);
    /* the module carries 64 multicast-forward circuits at most */
    unsigned mfwd = st.mfwd_count < LEC_MFWD_MAX ? st.mfwd_count : LEC_MFWD_MAX;
    int rows = int(mfwd) + 3;
    setRows(rows);
    // Both arrays start zeroed, and a VCI of 0 means that the row has no circuit, so the loops
    // below pass over it.
    uint16_t vcis[3 + LEC_MFWD_MAX] = {};
    const uint8_t *addrs[3 + LEC_MFWD_MAX] = {};
    vcis[0] = st.ctl_direct_vci, addrs[0] = st.les_addr;
    vcis[1] = st.ctl_dist_vci, addrs[1] = st.ctl_dist_src;
    vcis[2] = st.mcast_send_vci, addrs[2] = st.bus_addr;
    for (unsigned j = 0; j < mfwd; j++) {
        vcis[3 + j] = st.mfwd_vci[j];
        /* the reply carries one multicast-forward address */
        addrs[3 + j] = j == 0 ? st.mfwd_src : nullptr;
    }
    unsigned vpi = vpiOf(link);
    for (int r = 0; r < rows; r++) {
        if (vcis[r] == 0)
            continue;
        SetCellText({1, r + 1}, vrVpiVci(vpi, vcis[r]).c_str());
        // A null address gives blank cells. That is the case for each multicast forward circuit
        // after the first.
        const uint8_t *a = addrs[r];
        SetCellText({5, r + 1}, a ? vrPrefixText(a).c_str() : "");
        SetCellText({6, r + 1}, a ? vrEsiSelText(a).c_str() : "");
        if (r >= 3) {
            // A single forward circuit gets the plain name. With two or more they are numbered
            // from 1, so r == 3 becomes "#1" and r == 4 becomes "#2".
            std::string h = (r != 3 || mfwd > 1) ? "Multicast Fwd #" + std::to_string(r - 2) : "Multicast Fwd    ";
            SetCellText({0, r + 1}, h.c_str());
        }
    }
    // The whole VCC table is fetched once, and GetVciEntry then looks up each circuit in it, so
    // this call must succeed first. If it fails, the circuits are still listed and only columns 2
    // to 4 are not updated.
    if (vc && vc->GetEntireTable(static_cast<unsigned char>(link), static_cast<unsigned char>(lecIdx))) {
        // Baselines in this table belong to a LEC index and a row, not to a VCI. The index is held
        // to 0 to 15 so that it stays within the sixteen LECs the page offers.
        unsigned l = lecIdx < 16 ? lecIdx : 15;
        for (int r = 0; r < rows; r++) {
            uint8_t *row = vcis[r] ? vc->GetVciEntry(vcis[r]) : nullptr;
            if (!row)
                continue;
            vc_tbl_t v;
            memcpy(&v, row, sizeof v);
            // Stored before the cells are written, so a cleared row shows 0 in the same pass.
            if (clear) {
                txBase[l][r] = v.tx_pkts;
                rxBase[l][r] = v.rx_pkts;
            }
            SetCellText({2, r + 1}, vrServiceText(v.svc_type).c_str());
            SetCellText({3, r + 1}, vrCount(v.tx_pkts, txBase[l][r]).c_str());
            SetCellText({4, r + 1}, vrCount(v.rx_pkts, rxBase[l][r]).c_str());
        }
    }
    redraw();
    return 1;
}

LECPGLECTBL::LECPGLECTBL(zDialogPage *page, int id, short link) : VciCountTable(page, id, 7, 20)
{
    vrlog << "creating LEC Stats Table" << std::endl;
    if (vrStatsLinkUp(link))
        lec = std::make_unique<lecInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    headings(556, false);
    widths({{0, "99"},
            {1, "00:00:00:00:00:00"},
            {2, "VPI/VCI"},
            {3, "ABRx"},
            {4, "Rx Packets "},
            {5, "Rx Packets "},
            {6, "00:00:00:00:00:00:00:00:00:00:00:00:00"},
            {7, "00:00:00:00:00:00-00"}});
    rowNumbers();
}

// Returns 1 when rows were drawn and 0 when there is no handler, no reply or no row. The caller
// empties the table on 0, so old connections do not stay on screen.
int LECPGLECTBL::UpdateDisplay(short link, unsigned short lecIdx, bool clear)
{
    if (!lec)
        return 0;
    uint8_t *d = lec->GetEntireTable(static_cast<unsigned char>(link), static_cast<unsigned char>(lecIdx));
    if (!d)
        return 0;
    // The count is limited to what the reply buffer holds, which keeps the memcpy below inside it.
    unsigned n = vrRowsHeld(*lec, sizeof(lec_tbl_t));
    if (n == 0)
        return 0;
    setRows(int(n));
    unsigned vpi = vpiOf(link);
    for (unsigned i = 0; i < n; i++) {
        lec_tbl_t t;
        memcpy(&t, d + i * sizeof t, sizeof t);
        int r = int(i) + 1;
        SetCellText({0, r}, std::to_string(r).c_str());
        SetCellText({1, r}, macText(t.key).c_str());
        SetCellText({2, r}, vrVpiVci(vpi, t.vci).c_str());
        SetCellText({3, r}, vrServiceText(t.service).c_str());
        // Fills columns 4 to 7, with baselines kept by VCI. Only a flags value of 1 shows the
        // remote ATM address.
        countsAndRemote(r, t.vci, t.tx_pkts, t.rx_pkts, clear, t.flags == 1, t.atm_addr);
    }
    redraw();
    return 1;
}

DStatsDlgLECPG::DStatsDlgLECPG(zNotebookDialog *nb, short l) : TimerPage(nb->pageParent(), 580), link(l)
{
    if (vrStatsLinkUp(link))
        lec = std::make_unique<lecInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating LEC Stats page" << std::endl;
    zControl *tabs = ctl(150);
    // The tabs are labelled 1 to 16, while lecIndex runs from 0 to 15.
    for (int i = 1; i <= 16; i++)
        tabs->addTab(std::to_string(i).c_str());
    tabs->selectTab(0);
    // Set after selectTab(0), so the initial selection cannot run the handler. The 1 added here is
    // taken off again in selChangeLecTB: selection 0 becomes tab 1 and then lecIndex 0.
    tabs->onSelChange = [this, tabs] { selChangeLecTB(tabs->selection() + 1); };
    myBitmapButton(this, 238, 524);
    drawLamp(238, lampOff);
    for (int id : {158, 239, 240, 241, 242, 146, 168})
        valueField(id);
    // A point size of 0 in the table font means none was given, and 120 is used instead.
    int p = tblFontSpec.pointSize ? tblFontSpec.pointSize : 120;
    vrlog << "Table Point Size == " << p << std::endl;
    lesBus = std::make_unique<LECPGLES_BUSTBL>(this, 243, link);
    conns = std::make_unique<LECPGLECTBL>(this, 244, link);
    tips = std::make_unique<myToolTipCtrl>(this);
    static const struct {
        int id;
        const char *text;
    } DStatsDlgLECPGMsgs[] = {{243, "LES/BUS Connections"}, {244, "LEC Connections"}};
    for (auto &m : DStatsDlgLECPGMsgs)
        tips->add(m.id, m.text);
    /* the LES/BUS table by the font, within half the room the page leaves the two tables */
    int want = 5 * ((p / 10) * 11 / 10) + 69;
    // XtVaGetValues writes through these pointers with the resource's own size, so the variables
    // must be exactly Dimension and Position and not int.
    Dimension pageH = 0;
    Position y243 = 0;
    XtVaGetValues(ctl(243)->w, XmNy, &y243, nullptr);
    XtVaGetValues(bb, XmNheight, &pageH, nullptr);
    int room = int(pageH) - y243 - 8;
    // A point size of 120 wants 5 * 13 + 69 = 134. On a page 400 high with the table at 150, the
    // room is 242 and half of it is 121, so the table gets 121. The second table then starts at
    // 275 and also gets 121. Neither goes below 40, however small the page is.
    int h243 = std::max(40, std::min(want, room / 2));
    int y244 = y243 + h243 + 4;
    lesBus->place(y243, h243);
    conns->place(y244, std::max(40, int(pageH) - y244 - 4));
    Update();
}

void DStatsDlgLECPG::enableTimer()
{
    startTimer([this] { Update(); });
}

void DStatsDlgLECPG::ClearStats() { poll(true); }

// Takes tab numbers from 1, and anything outside 1 to 16 selects the first LEC. It makes no
// request itself: the next poll reads the new index. The tables are marked dirty only if the index
// really changed.
int DStatsDlgLECPG::selChangeLecTB(int tab)
{
    unsigned short n = static_cast<unsigned short>(tab >= 1 && tab <= 16 ? tab - 1 : 0);
    if (n != lecIndex) {
        lecIndex = n;
        lesBus->markDirty();
        conns->markDirty();
    }
    return 0;
}

// The page's result selects the tables: 0 empties both, 1 fills only the connection table, and 2
// fills the LES/BUS table as well. The page must be read first, since the tables depend on the
// state it finds.
void DStatsDlgLECPG::poll(bool clear)
{
    if (!vrStatsLinkUp(link))
        return;
    int r = UpdateDisplay(link, lecIndex);
    if (r != 0) {
        if (!conns->UpdateDisplay(link, lecIndex, clear))
            conns->empty();
        if (r == 2) {
            if (!lesBus->UpdateDisplay(link, lecIndex, clear))
                lesBus->empty();
        } else {
            lesBus->empty();
        }
    } else {
        conns->empty();
        lesBus->empty();
    }
}

// result is kept between calls and is set again only when the state changes or cannot be read, so
// an unchanged state returns the earlier value. Without a handler the stored value is returned as
// it is.
int DStatsDlgLECPG::UpdateDisplay(short l, unsigned short idx)
{
    if (!lec)
        return result;
    uint8_t *d = lec->GetState(static_cast<unsigned char>(l), static_cast<unsigned char>(idx));
    if (!d) {
        drawLamp(238, lampOff);
        result = 0;
        // Set to 0 to match the dark lamp. When the client answers again with a nonzero state,
        // that counts as a change, and both lamp and result are set anew.
        lastState = 0;
    } else {
        lec_state_t st;
        memcpy(&st, d, sizeof st);
        if (int64_t(st.state) != lastState) {
            lastState = st.state;
            if (st.state == 0) {
                drawLamp(238, lampOff);
                result = 0;
            } else if (st.state == 7 || st.state == 8) {
                // Result 2 is given for states 7 and 8 only, and it is what allows poll to fill
                // the LES/BUS table.
                drawLamp(238, lampGreen);
                result = 2;
            } else {
                // A PVC-only client in state 1 is also green but gets result 1, so its LES/BUS
                // table stays empty.
                drawLamp(238, st.state == 1 && st.pvc_only != 0 ? lampGreen : lampRed);
                result = 1;
            }
        }
    }
    // An inactive client is not asked for statistics. If the request fails for an active one, the
    // fields are cleared but result stands, so poll still tries the tables.
    uint8_t *s = result != 0 ? lec->GetStats(static_cast<unsigned char>(l), static_cast<unsigned char>(idx)) : nullptr;
    if (s) {
        lec_stats_t st;
        memcpy(&st, s, sizeof st);
        setField(146, vrPrefixText(st.atm_addr));
        setField(168, vrEsiSelText(st.atm_addr));
        setField(158, boundedText(st.elan_name, sizeof st.elan_name));
        setField(239, macText(st.mac_addr));
        setField(241, MtuTypeToString(st.frame_size));
        setField(240, ElanTypeToString(st.lan_type));
        setField(242, st.v2_capable ? "V2" : "V1");
    } else {
        clearFields({158, 239, 240, 241, 242, 146, 168});
    }
    return result;
}

/* ---- LES ---- */

LESPGClientTBL::LESPGClientTBL(zDialogPage *page, int id, short link)
    : StatsTable(page, id, 10, 4), cdTx(macAddress::hashKey), cdRx(macAddress::hashKey), msTx(macAddress::hashKey),
      msRx(macAddress::hashKey)
{
    vrlog << "creating LES Stats Table" << std::endl;
    // With the link down, les stays null and UpdateDisplay returns 0 before any request.
    if (vrStatsLinkUp(link))
        les = std::make_unique<lesInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    headings(557, false);
    // The samples for the four counter columns are 4294967295, the largest 32-bit value, so no
    // count can outgrow its column.
    widths({{0, "99"},
            {1, "00:00:00:00:00:00"},
            {2, "Signalling A"},
            {3, "255/8888"},
            {4, "4294967295"},
            {5, "4294967295"},
            {6, "255/8888"},
            {7, "4294967295"},
            {8, "4294967295"},
            {9, "00:00:00:00:00:00:00:00:00:00:00:00:00"},
            {10, "00:00:00:00:00:00-00"}});
    rowNumbers();
}

int LESPGClientTBL::UpdateDisplay(short link, unsigned short lesIdx, bool clear)
{
    if (!les)
        return 0;
    uint8_t *d = les->GetEntireTable(static_cast<unsigned char>(link), static_cast<unsigned char>(lesIdx));
    if (!d)
        return 0;
    unsigned n = vrRowsHeld(*les, sizeof(les_tbl_t));
    if (n == 0)
        return 0;
    setRows(int(n));
    unsigned vpi = vpiOf(link);
    for (unsigned i = 0; i < n; i++) {
        les_tbl_t t;
        memcpy(&t, d + i * sizeof t, sizeof t);
        int r = int(i) + 1;
        // The MAC address starts at byte 2 of ld. It is the key for the four baselines, so a
        // client keeps them even if it moves to another row.
        macAddress key(t.ld + 2);
        SetCellText({0, r}, std::to_string(r).c_str());
        SetCellText({1, r}, macText(t.ld + 2).c_str());
        SetCellText({2, r}, BusStateToString(static_cast<uint16_t>(t.bus_state)));
        SetCellText({3, r}, vrVpiVci(vpi, t.ctl_direct.vci).c_str());
        // Each client has two circuits, control direct and multicast send, with two counters each.
        // All four baselines are stored before they are looked up, so a clear shows 0 at once.
        if (clear) {
            cdTx.insertKeyAndValue(key, t.ctl_direct.tx_pkts);
            cdRx.insertKeyAndValue(key, t.ctl_direct.rx_pkts);
            msTx.insertKeyAndValue(key, t.mcast_send.tx_pkts);
            msRx.insertKeyAndValue(key, t.mcast_send.rx_pkts);
        }
        // The zeros are the baselines of a client that has none stored, such as one that joined
        // after the last clear. It shows its full counts.
        uint32_t b[4] = {};
        cdTx.findValue(key, b[0]);
        cdRx.findValue(key, b[1]);
        msTx.findValue(key, b[2]);
        msRx.findValue(key, b[3]);
        SetCellText({4, r}, vrCount(t.ctl_direct.tx_pkts, b[0]).c_str());
        SetCellText({5, r}, vrCount(t.ctl_direct.rx_pkts, b[1]).c_str());
        SetCellText({6, r}, vrVpiVci(vpi, t.mcast_send.vci).c_str());
        SetCellText({7, r}, vrCount(t.mcast_send.tx_pkts, b[2]).c_str());
        SetCellText({8, r}, vrCount(t.mcast_send.rx_pkts, b[3]).c_str());
        SetCellText({9, r}, vrPrefixText(t.atm_addr).c_str());
        SetCellText({10, r}, vrEsiSelText(t.atm_addr).c_str());
    }
    redraw();
    return 1;
}

DStatsDlgLESPG::DStatsDlgLESPG(zNotebookDialog *nb, short l) : TimerPage(nb->pageParent(), 581), link(l)
{
    if (vrStatsLinkUp(link))
        les = std::make_unique<lesInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating LES Stats Page" << std::endl;
    zControl *tabs = ctl(175);
    for (int i = 1; i <= 16; i++)
        tabs->addTab(std::to_string(i).c_str());
    tabs->selectTab(0);
    // Like the LEC tabs: the handler adds 1 and selChangeLesTB subtracts it, so the first tab
    // gives lesIndex 0.
    tabs->onSelChange = [this, tabs] { selChangeLesTB(tabs->selection() + 1); };
    myBitmapButton(this, 238, 525);
    drawLamp(238, lampOff);
    for (int id : {158, 240, 241, 146, 168, 247, 248})
        valueField(id);
    // The table must exist before Update() below, because a poll uses it without a null test.
    table = std::make_unique<LESPGClientTBL>(this, 246, link);
    Update();
}

void DStatsDlgLESPG::enableTimer()
{
    startTimer([this] { Update(); });
}

void DStatsDlgLESPG::ClearStats() { poll(true); }

// Only stores the index, with tabs outside 1 to 16 taken as the first. The page and table show the
// newly chosen LES from the next poll on.
int DStatsDlgLESPG::selChangeLesTB(int tab)
{
    lesIndex = static_cast<unsigned short>(tab >= 1 && tab <= 16 ? tab - 1 : 0);
    return 0;
}

// The client table is requested only if the page itself could be read; in other cases it is
// emptied, so no clients are listed under blank fields.
void DStatsDlgLESPG::poll(bool clear)
{
    if (!vrStatsLinkUp(link))
        return;
    if (UpdateDisplay(link, lesIndex) == 1) {
        if (!table->UpdateDisplay(link, lesIndex, clear))
            table->empty();
    } else {
        table->empty();
    }
}

// Returns 1 only when the statistics were read and the fields written. In every other case the
// fields are cleared and the result is 0.
int DStatsDlgLESPG::UpdateDisplay(short l, unsigned short idx)
{
    if (les) {
        uint8_t *d = les->GetState(static_cast<unsigned char>(l), static_cast<unsigned char>(idx));
        if (!d) {
            drawLamp(238, lampOff);
            inactive = true;
        } else {
            les_state_t st;
            memcpy(&st, d, sizeof st);
            // Packs state and sig_up into one number, so that a change in either counts as a
            // change: state 1 with sig_up 1 gives 17, and with sig_up 0 gives 16.
            int64_t key = int64_t(uint32_t(st.state << 4) | st.sig_up);
            if (key != lastKey) {
                lastKey = key;
                if (st.state == 0) {
                    drawLamp(238, lampOff);
                    inactive = true;
                } else {
                    // State 1 is the only green one. State 0 was handled above, so the rest are
                    // red.
                    drawLamp(238, st.state == 1 ? lampGreen : lampRed);
                    inactive = false;
                }
            }
        }
    }
    uint8_t *s =
        les && !inactive ? les->GetStats(static_cast<unsigned char>(l), static_cast<unsigned char>(idx)) : nullptr;
    if (!s) {
        clearFields({158, 240, 241, 146, 168, 247, 248});
        return 0;
    }
    les_stats_t st;
    memcpy(&st, s, sizeof st);
    setField(146, vrPrefixText(st.les_addr));
    setField(168, vrEsiSelText(st.les_addr));
    setField(247, vrPrefixText(st.bus_addr));
    setField(248, vrEsiSelText(st.bus_addr));
    // The size of the field itself is passed as the limit, because the name may fill it with no
    // closing NUL.
    setField(158, boundedText(st.elan_name, sizeof st.elan_name));
    setField(241, MtuTypeToString(st.frame_size));
    setField(240, ElanTypeToString(st.lan_type));
    return 1;
}

/* ---- LECS ---- */

DStatsDlgLECSPG::DStatsDlgLECSPG(zNotebookDialog *nb, short l) : TimerPage(nb->pageParent(), 582), link(l)
{
    if (vrStatsLinkUp(link))
        lecs = std::make_unique<lecsInfo>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating LECS Stats Page" << std::endl;
    // Two lamps share this page: 238 follows the LECS state and 252 its registration. Both are
    // drawn dark before the first Update(), which then sets them from the driver's reply.
    myBitmapButton(this, 238, 526);
    myBitmapButton(this, 252, 527);
    ctl(252)->setTip("LECS Registration");
    drawLamp(238, lampOff);
    drawLamp(252, lampOff);
    for (int id : {240, 250, 251, 146, 168, 253, 254, 255, 256, 257})
        valueField(id);
    Update();
}

void DStatsDlgLECSPG::enableTimer()
{
    startTimer([this] { Update(); });
}

// This page has no table, so it needs no separate poll step. The timer and the Clear button come
// to the same UpdateDisplay and differ only in the clear flag.
void DStatsDlgLECSPG::Update()
{
    if (vrStatsLinkUp(link))
        UpdateDisplay(link, 0, false);
}

void DStatsDlgLECSPG::ClearStats()
{
    if (vrStatsLinkUp(link))
        UpdateDisplay(link, 0, true);
}

void DStatsDlgLECSPG::UpdateDisplay(short l, unsigned char unit, bool clear)
{
    if (!lecs)
        return;
    bool active = false;
    uint8_t *d = lecs->GetState(static_cast<unsigned char>(l), unit);
    if (!d) {
        drawLamp(238, lampOff);
    } else {
        lecs_state_t st;
        memcpy(&st, d, sizeof st);
        if (int64_t(st.state) != lastState) {
            lastState = st.state;
            drawLamp(238, st.state == 0 ? lampOff : st.state == 4 ? lampGreen : lampRed);
        }
        // Taken from the stored state on each successful read, so the statistics are still fetched
        // when the state is unchanged and nonzero.
        active = lastState != 0;
    }
    uint8_t *s = active ? lecs->GetStats(static_cast<unsigned char>(l), unit) : nullptr;
    // Without statistics the registration is unknown, so its lamp goes dark together with the
    // fields. The baselines are kept, and counting goes on from them when replies return.
    if (!s) {
        drawLamp(252, lampOff);
        clearFields({240, 250, 251, 146, 168, 253, 254, 255, 256, 257});
        return;
    }
    lecs_stats_t st;
    memcpy(&st, s, sizeof st);
    drawLamp(252, st.registered ? lampGreen : lampRed);
    setField(146, vrPrefixText(st.atm_addr));
    setField(168, vrEsiSelText(st.atm_addr));
    setField(250, MtuTypeToString(st.mfs_8023));
    setField(251, MtuTypeToString(st.mfs_8025));
    setField(240, ElanTypeToString(st.lan_type));
    /* four counters against baselines; connections open is a gauge */
    const uint32_t v[4] = {st.cfg_accepted, st.cfg_refused, st.cfg_noles, st.conn_accepted};
    // ids, v and base share one index, so a counter added to one needs a place in all three. If
    // v[0] is 40 at a clear, field 253 shows 0, and it shows 2 once the counter reaches 42.
    static const int ids[4] = {253, 254, 255, 256};
    for (int i = 0; i < 4; i++) {
        if (clear)
            base[i] = v[i];
        setField(ids[i], vrCount(v[i], base[i]));
    }
    // Shown as it is, with no baseline: with three connections open, the field still reads 3 right
    // after a clear.
    setField(257, std::to_string(st.conn_open));
}
