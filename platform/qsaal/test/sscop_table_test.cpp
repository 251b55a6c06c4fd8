// Walks the SSCOP (state, event) table row by row: each row's event, fired
// in its state, lands in the row's next state; an event without a row
// changes nothing.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sscop.h"

namespace
{

// Fires events at freshly placed SSCOP instances and compares the state they end in with
// sscopTable. place() initialises an instance and then overwrites its state and sequence
// variables, pdu_for() builds a PDU to go with the event, and Rec gathers what the callbacks
// report. The table drives both directions: its rows say what must happen, and the pairs it lacks
// say where nothing may. Requests refused in the idle state are checked on their own.
struct Rec {
    std::vector<SscopSignal> sig;
    int tx = 0;
};

void rec_tx(void *c, const uint8_t *, size_t) { static_cast<Rec *>(c)->tx++; }
void rec_sig(void *c, SscopSignal s, const uint8_t *, size_t, int) { static_cast<Rec *>(c)->sig.push_back(s); }

// An instance in `st` with plausible sequence state: one SD outstanding.
void place(Sscop *s, Rec *r, SscopState st)
{
    SscopOps ops;
    ops.ctx = r;
    ops.tx = rec_tx;
    ops.signal = rec_sig;
    sscop_init(s, SSCOP_V_Q2110, SscopParams{}, ops);
    s->state = st;
    s->vtSQ = 3;
    s->vrSQ = 7;
    s->vrSQValid = true;
    s->vtMS = 64;
    s->vtCC = 1;
    // The data request must follow the state assignment, because in SS_IDLE it returns -1 and no
    // SD would be outstanding.
    if (st == SS_READY) {
        uint8_t b[4] = {1, 2, 3, 4};
        sscop_data_req(s, b, sizeof b);
        s->vtPS = 1; // and polled once
    }
    // The setup above may itself signal or transmit; clearing here means whatever a test finds in
    // Rec came from its own event.
    r->sig.clear();
    r->tx = 0;
}

SscopPdu pdu_for(SscopEvent ev)
{
    SscopPdu p;
    // Indexed by SscopEvent, so the entries must keep the order of that enum. The first seven
    // events carry no PDU and get type 0.
    static const uint8_t types[SE_NEVENTS] = {0,          0,           0,          0,          0,
                                              0,          0,           SSCOP_BGN,  SSCOP_BGAK, SSCOP_BGREJ,
                                              SSCOP_END,  SSCOP_ENDAK, SSCOP_RS,   SSCOP_RSAK, SSCOP_ER,
                                              SSCOP_ERAK, SSCOP_SD,    SSCOP_POLL, SSCOP_STAT, SSCOP_USTAT};
    p.type = types[ev];
    // Has to differ from the vrSQ of 7 that place() sets.
    p.nsq = 9; // a new BGN/RS/ER, not a retransmission
    p.nmr = 64;
    p.nps = 1;
    p.ns = 0;
    // Two big-endian 32-bit elements, 0 and 1, hence nlist 2 for eight bytes. Static, since p.list
    // still points here after the return.
    static const uint8_t ustat[8] = {0, 0, 0, 0, 0, 0, 0, 1}; // resend SD 0
    if (p.type == SSCOP_USTAT) {
        p.list = ustat;
        p.nlist = 2;
    }
    return p;
}

TEST(SscopTable, NoDuplicateRows)
{
    std::set<std::pair<int, int>> seen;
    for (size_t i = 0; i < sscopTableLen; i++) {
        auto key = std::make_pair(int(sscopTable[i].state), int(sscopTable[i].event));
        // insert() gives second == false when the pair is already in the set, so a repeated row
        // fails with its names printed.
        EXPECT_TRUE(seen.insert(key).second)
            << sscop_state_name(sscopTable[i].state) << " / " << sscop_event_name(sscopTable[i].event);
    }
}

TEST(SscopTable, EveryRowReachesItsNextState)
{
    // Rows whose action chooses: the state it must reach from the fixture.
    struct Dyn {
        SscopState st;
        SscopEvent ev;
        SscopState next;
    };
    const Dyn dyn[] = {
        {SS_OUT_CONN_PEND, SE_TMR_CC, SS_OUT_CONN_PEND},
        {SS_OUT_DISC_PEND, SE_TMR_CC, SS_OUT_DISC_PEND},
        {SS_OUT_RESYNC_PEND, SE_TMR_CC, SS_OUT_RESYNC_PEND},
        {SS_OUT_REC_PEND, SE_TMR_CC, SS_OUT_REC_PEND},
        {SS_READY, SE_BGN, SS_IN_CONN_PEND},
        {SS_READY, SE_RS, SS_IN_RESYNC_PEND},
        {SS_READY, SE_ER, SS_IN_REC_PEND},
        {SS_READY, SE_TMR_NORESP, SS_IDLE},
        {SS_READY, SE_SD, SS_READY},
        {SS_READY, SE_POLL, SS_READY},
        {SS_READY, SE_STAT, SS_READY},
        {SS_READY, SE_USTAT, SS_READY},
    };
    for (size_t i = 0; i < sscopTableLen; i++) {
        const SscopRow &row = sscopTable[i];
        SCOPED_TRACE(std::string(sscop_state_name(row.state)) + " / " + sscop_event_name(row.event));
        Sscop s;
        Rec r;
        place(&s, &r, row.state);
        SscopPdu p = pdu_for(row.event);
        ASSERT_EQ(sscop_event(&s, row.event, &p), 0);
        SscopState want = SscopState(row.next);
        // The expectation is built in layers, later ones winning: SS_IDLE, then a match in dyn,
        // then the two rules below. SS_OUT_CONN_PEND with SE_TMR_CC, for instance, starts as
        // SS_IDLE and dyn turns it into SS_OUT_CONN_PEND.
        if (row.next == SSCOP_NEXT_ACTION) {
            want = SS_IDLE; // error rows release
            for (const Dyn &d : dyn)
                if (d.st == row.state && d.ev == row.event)
                    want = d.next;
            if (row.state == SS_READY && (row.event == SE_ENDAK || row.event == SE_BGREJ))
                want = SS_IDLE;
            if (row.event == SE_BGN && row.state != SS_IN_CONN_PEND)
                want = SS_IN_CONN_PEND;
        }
        EXPECT_EQ(s.state, want) << sscop_state_name(s.state);
    }
}

TEST(SscopTable, EventsWithoutRowChangeNothing)
{
    for (int st = 0; st < SS_NSTATES; st++) {
        // Starts at SE_BGN, so just the events that arrive as PDUs are tried here.
        for (int ev = SE_BGN; ev < SE_NEVENTS; ev++) {
            bool listed = false;
            for (size_t i = 0; i < sscopTableLen; i++)
                listed |= sscopTable[i].state == st && sscopTable[i].event == ev;
            if (listed)
                continue;
            Sscop s;
            Rec r;
            place(&s, &r, SscopState(st));
            SscopPdu p = pdu_for(SscopEvent(ev));
            // The return value is left unchecked; the state, the signals and the transmit count
            // decide.
            sscop_event(&s, SscopEvent(ev), &p);
            EXPECT_EQ(s.state, st) << sscop_event_name(SscopEvent(ev));
            EXPECT_TRUE(r.sig.empty());
            EXPECT_EQ(r.tx, 0);
        }
    }
}

TEST(SscopTable, RefusedRequestsReturnError)
{
    Sscop s;
    Rec r;
    place(&s, &r, SS_IDLE);
    EXPECT_EQ(sscop_release_req(&s, nullptr, 0), -1);
    uint8_t b[1] = {0};
    EXPECT_EQ(sscop_data_req(&s, b, 1), -1);
    EXPECT_EQ(sscop_resync_req(&s, nullptr, 0), -1);
    EXPECT_EQ(s.state, SS_IDLE);
}

} // namespace
