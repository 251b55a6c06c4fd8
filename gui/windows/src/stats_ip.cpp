// The statistics notebook's Classical IP page: the interface state, its
// packet counters and the ATMARP connection table. GUI thread only.
#include <cstdio>
#include <cstring>

#include "clip_rec.h"
#include "state_text.h"
#include "vr_stats.h"
#include "vrlog.h"

namespace
{

/* The page counters as sums of the interface's counters; the reserved words
 * (CS_RSVD3, CS_RSVD24) are counted in none. */
const std::initializer_list<clip_stat> ipSums[4] = {
    {CS_RX_LLC_IP, CS_RX_NULL_IP, CS_ARP_RX}, /* received */
    {CS_TX_PKTS, CS_ARP_TX},                  /* transmitted */
    {CS_RX_PVC_LLC_NOSRC, CS_RX_PVC_NULL_NOSRC, CS_RX_NOT_UP, CS_RX_NOT_READY, CS_RX_SHORT, CS_RX_BAD_SNAP,
     CS_RX_NO_OWNER, CS_RX_BAD_VCC},                /* receive drops */
    {CS_TX_DISCARD, CS_TX_NO_VCC, CS_TX_BAD_STATE}, /* transmit drops */
};
// Parallel to ipSums: the field at index i shows the sum at index i, so both must be changed
// together.
const int ipFields[4] = {213, 215, 230, 232};
} // namespace

// When the link is not up, ip stays null and UpdateDisplay returns 0 without a request.
IP1577PGConnectionTBL::IP1577PGConnectionTBL(zDialogPage *page, int id, short link) : VciCountTable(page, id, 7, 10)
{
    if (vrStatsLinkUp(link))
        ip = std::make_unique<ip1577Info>(ioctlDesc, static_cast<unsigned char>(link), 0);
    headings(558, false);
    widths({{0, "99"},
            {1, "000.000.000.000"},
            {2, "VPI/VCI"},
            {4, "Rx Packets "},
            {5, "Rx Packets "},
            {6, "00:00:00:00:00:00:00:00:00:00:00:00:00"},
            {7, "00:00:00:00:00:00-00"}});
    rowNumbers();
}

// Returns 1 when rows were drawn. No handler, a failed request or a table without rows gives 0, on
// which poll empties the table.
int IP1577PGConnectionTBL::UpdateDisplay(short link, unsigned char unit, bool clear)
{
    if (!ip)
        return 0;
    // This GetEntireTable takes no arguments, so link and unit must be in the request header
    // before the call.
    ip->hdr()->link = static_cast<unsigned char>(link);
    ip->hdr()->unit = unit;
    uint8_t *d = ip->GetEntireTable();
    if (!d)
        return 0;
    unsigned n = vrRowsHeld(*ip, sizeof(ip_tbl_t));
    if (n == 0)
        return 0;
    setRows(int(n));
    unsigned vpi = link >= 0 && link < ATM_MAX_ADAPTERS ? atmDevices.phy[link].VPI : 0;
    for (unsigned i = 0; i < n; i++) {
        ip_tbl_t t;
        // The row is copied out because the reply is a byte buffer with no promise of alignment
        // for ip_tbl_t.
        memcpy(&t, d + i * sizeof t, sizeof t);
        int r = int(i) + 1;
        ipAddress a;
        // The IPv4 address sits in bytes 2 to 5 of the key: with 10, 0, 0, 1 there, the row shows
        // 10.0.0.1.
        memcpy(a.oct, t.key + 2, 4);
        char buf[20];
        SetCellText({0, r}, std::to_string(r).c_str());
        SetCellText({1, r}, a.GetFIPAddress(buf));
        SetCellText({2, r}, vrVpiVci(vpi, t.vci).c_str());
        SetCellText({3, r}, LmacStateToString(static_cast<int16_t>(t.state)));
        // Only a flags value of 1 counts as a switched circuit and shows its ATM address; other
        // values get the PVC texts.
        countsAndRemote(r, t.vci, t.tx_pkts, t.rx_pkts, clear, t.flags == 1, t.atm_addr);
    }
    redraw();
    return 1;
}

DStatsDlgIP1577PG::DStatsDlgIP1577PG(zNotebookDialog *nb, short l) : TimerPage(nb->pageParent(), 583), link(l)
{
    if (vrStatsLinkUp(link))
        ip = std::make_unique<ip1577Info>(ioctlDesc, static_cast<unsigned char>(link), 0);
    vrlog << "creating 1577 Stats page" << std::endl;
    char t[16];
    snprintf(t, sizeof t, "Client %d", 1);
    ctl(258)->addTab(t);
    ctl(258)->selectTab(0);
    myBitmapButton(this, 238, 528);
    drawLamp(238, lampOff);
    // The fields must be prepared before the first Update(), because valueField empties them and
    // would wipe the values just read.
    for (int id : ipFields)
        valueField(id);
    table = std::make_unique<IP1577PGConnectionTBL>(this, 260, link);
    Update();
}

void DStatsDlgIP1577PG::enableTimer()
{
    startTimer([this] { Update(); });
}

void DStatsDlgIP1577PG::ClearStats() { poll(true); }

// The page is read first, and its result decides whether the table is asked for or emptied. If the
// link is down, the method returns at once and the last values stay on screen.
void DStatsDlgIP1577PG::poll(bool clear)
{
    if (!vrStatsLinkUp(link))
        return;
    if (UpdateDisplay(link, 0, clear) != 0) {
        if (!table->UpdateDisplay(link, 0, clear))
            table->empty();
    } else {
        table->empty();
    }
}

int DStatsDlgIP1577PG::UpdateDisplay(short l, unsigned char unit, bool clear)
{
    if (!ip)
        return 1;
    uint8_t *d = ip->GetState(static_cast<unsigned char>(l), unit);
    if (!d) {
        drawLamp(238, lampOff);
        inactive = true;
    } else {
        ip_state_t st;
        memcpy(&st, d, sizeof st);
        // The lamp is set and logged only when the state differs from the last one, so the log
        // gets a line per change and not per poll.
        if (int64_t(st.state) != lastState) {
            lastState = st.state;
            // State 1 counts as green only for an interface with pvc_only set; with pvc_only 0 it
            // is red.
            bool green = st.state == 5 || (st.state == 1 && st.pvc_only != 0);
            if (st.state == 0) {
                vrlog << " --> Gray2" << std::endl;
                drawLamp(238, lampOff);
            } else {
                vrlog << (green ? " --> Green" : " --> Red") << std::endl;
                drawLamp(238, green ? lampGreen : lampRed);
            }
            inactive = st.state == 0;
        }
    }
    uint8_t *s = inactive ? nullptr : ip->GetStats(static_cast<unsigned char>(l), unit);
    if (!s) {
        for (int id : ipFields)
            setField(id, "");
        return 0;
    }
    // The reply is read as CLIP_NSTATS 32-bit words, and the clip_stat values in ipSums are
    // indexes into them.
    uint32_t w[CLIP_NSTATS];
    memcpy(w, s, sizeof w);
    // The baseline is kept for the sum, not for its parts. Counters of 100, 20 and 5 make 125; a
    // clear stores 125 and shows 0, and a later sum of 130 shows 5. The base must be stored before
    // the field is written, or the cleared value would appear one poll late.
    for (int i = 0; i < 4; i++) {
        uint32_t sum = 0;
        for (clip_stat c : ipSums[i])
            sum += w[c];
        if (clear)
            base[i] = sum;
        /* unsigned, as on every other page */
        setField(ipFields[i], vrCount(sum, base[i]));
    }
    return 1;
}
