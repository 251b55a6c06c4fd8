// SSCOP connection: the (state, event) table, its actions, the data
// transfer procedures (credit, polling, selective retransmission from
// STAT/USTAT) and the five timers. Single-threaded; no lock. The ops.tx
// callback must not re-enter the instance synchronously.
#include "sscop.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

namespace
{

// A difference below HALF means "at or ahead of the base", HALF or more means "behind it". Windows
// must therefore stay below HALF, which sscop_init enforces.
constexpr uint32_t HALF = 0x800000; // sequence numbers are modulo 2^24
// Distance from base to a across the wrap: rel(2, 0xFFFFFE) is 4, while rel(5, 7) is 0xFFFFFE and
// so counts as behind.
uint32_t rel(uint32_t a, uint32_t base) { return (a - base) & SSCOP_SEQ_MASK; }
uint32_t inc(uint32_t a) { return (a + 1) & SSCOP_SEQ_MASK; }

void maa(Sscop *s, char code, uint32_t count = 0)
{
    s->st.errors++;
    if (s->ops.maaError)
        s->ops.maaError(s->ops.ctx, code, count);
}
void signal(Sscop *s, SscopSignal sig, const uint8_t *uu = nullptr, size_t n = 0, int src = 0)
{
    if (s->ops.signal)
        s->ops.signal(s->ops.ctx, sig, uu, n, src);
}

// The deadline counts from the time of the last sscop_tick, not from a clock. A zero period
// becomes 1, so a timer started during a tick cannot fire in that same tick.
void tstart(Sscop *s, SscopTimer t, uint32_t period)
{
    s->running[t] = true;
    s->due[t] = s->now + (period ? period : 1);
}
void tstop(Sscop *s, SscopTimer t) { s->running[t] = false; }
void tstop_all(Sscop *s)
{
    for (auto &r : s->running)
        r = false;
}

// Encodes into the instance's one scratch buffer, so the bytes given to ops.tx hold only until the
// next send. A PDU that does not encode is dropped and not counted.
void send(Sscop *s, const SscopPdu &pdu, const uint32_t *list = nullptr)
{
    size_t n = sscop_encode(pdu, list, s->scratch, sizeof s->scratch);
    if (n == 0)
        return;
    s->st.pduTx++;
    if (s->ops.tx)
        s->ops.tx(s->ops.ctx, s->scratch, n);
}
void send_simple(Sscop *s, uint8_t type, uint32_t nmr = 0, uint32_t nsq = 0, const std::vector<uint8_t> *uu = nullptr,
                 uint8_t src = 0)
{
    SscopPdu p;
    p.type = type;
    p.nmr = nmr;
    // Callers pass the sequence number whatever the variant; it is zeroed here for UNI 3.0.
    p.nsq = s->variant == SSCOP_V_UNI30 ? 0 : nsq;
    p.s = src;
    if (uu && !uu->empty()) {
        p.info = uu->data();
        p.infoLen = uu->size();
    }
    send(s, p);
}
// The source is remembered so that a_tmr_cc_end can repeat the same END. The user's bytes go along
// only when the user, source 0, asked for the release.
void send_end(Sscop *s, uint8_t src)
{
    s->endSource = src;
    send_simple(s, SSCOP_END, 0, 0, src ? nullptr : &s->lastUU, src);
}

void clear_buffers(Sscop *s)
{
    s->txQueue.clear();
    s->txBuf.clear();
    s->rtxQueue.clear();
    s->rxBuf.clear();
}
// Sequence state for a new data transfer phase; the transmission queue is
// kept (recovery keeps it, release and resync empty it beforehand).
void init_data(Sscop *s)
{
    s->vtS = s->vtPS = s->vtA = 0;
    // The first poll will carry 1, so the oldest STAT worth accepting answers poll 1. Until that
    // poll is sent, rx_stat finds rel(1, 1) = 0 polls to answer and treats a STAT for poll 1 as an
    // error.
    s->vtPA = 1;
    s->vtPD = 0;
    s->creditLack = false;
    s->vrR = s->vrH = 0;
    s->vrMR = s->prm.window & SSCOP_SEQ_MASK;
    s->txBuf.clear();
    s->rtxQueue.clear();
    s->rxBuf.clear();
}
// Data transfer starts with POLL and NO-RESPONSE only; KEEP-ALIVE and IDLE take over later, when
// traffic stops. It stops every timer first, so it must not run after an upcall in which the user
// may have started a release.
void data_timers(Sscop *s)
{
    tstop_all(s);
    tstart(s, ST_POLL, s->prm.tmrPoll);
    tstart(s, ST_NORESP, s->prm.tmrNoResponse);
}
// Keeps a copy because BGN, RS and END are sent again on timeout. Bytes beyond SSCOP_MAX_UU are
// cut off, not refused, and a null pointer gives an empty field.
void set_uu(Sscop *s, const uint8_t *uu, size_t n)
{
    if (n > SSCOP_MAX_UU)
        n = SSCOP_MAX_UU;
    s->lastUU.assign(uu, uu + (uu ? n : 0));
}
const uint8_t *uu_of(const SscopPdu *p) { return p ? p->info : nullptr; }
size_t uulen_of(const SscopPdu *p) { return p ? p->infoLen : 0; }

// Gives the error letter under which an unexpected PDU of this type is reported; types without one
// share 'U'.
char letter(uint8_t type)
{
    switch (type) {
    case SSCOP_SD:
        return 'A';
    case SSCOP_BGN:
        return 'B';
    case SSCOP_BGAK:
        return 'C';
    case SSCOP_BGREJ:
        return 'D';
    case SSCOP_END:
        return 'E';
    case SSCOP_ENDAK:
        return 'F';
    case SSCOP_POLL:
        return 'G';
    case SSCOP_STAT:
        return 'H';
    case SSCOP_USTAT:
        return 'I';
    case SSCOP_RS:
        return 'J';
    case SSCOP_RSAK:
        return 'K';
    case SSCOP_ER:
        return 'L';
    case SSCOP_ERAK:
        return 'M';
    }
    return 'U';
}
bool q2110(const Sscop *s) { return s->variant == SSCOP_V_Q2110; }
// BGN, RS or ER that repeats the one that opened the current phase.
bool retransmitted(const Sscop *s, const SscopPdu *p) { return q2110(s) && s->vrSQValid && p->nsq == s->vrSQ; }
// Remembers the peer's N(SQ), by which retransmitted() later knows a repeat, and takes N(MR) as
// the first sending credit.
void take_sq(Sscop *s, const SscopPdu *p)
{
    s->vrSQ = p->nsq;
    s->vrSQValid = true;
    s->vtMS = p->nmr;
}

// SSCOP itself ends the connection: END (source SSCOP), AA-RELEASE.ind.
int release_by_sscop(Sscop *s)
{
    tstop_all(s);
    send_end(s, 1);
    clear_buffers(s);
    s->state = SS_IDLE;
    signal(s, AA_RELEASE_IND, nullptr, 0, 1);
    return SS_IDLE;
}

// Repeats reuse vtSQ unchanged, which is how the peer tells a retransmitted BGN from a new
// connection. Only the action that opens a new attempt advances it.
void send_bgn(Sscop *s) { send_simple(s, SSCOP_BGN, s->prm.window, s->vtSQ, &s->lastUU); }
void send_rs(Sscop *s) { send_simple(s, SSCOP_RS, s->prm.window, s->vtSQ, &s->lastUU); }
void send_er(Sscop *s) { send_simple(s, SSCOP_ER, s->prm.window, s->vtSQ); }

// The number advances before sending, so no two polls in a row share one. N(S) names the next SD
// to be sent, which lets the peer notice that the last SDs before the poll were lost.
void send_poll(Sscop *s)
{
    s->vtPS = inc(s->vtPS);
    SscopPdu p;
    p.type = SSCOP_POLL;
    p.nps = s->vtPS;
    p.ns = s->vtS;
    s->vtPD = 0;
    s->st.pollTx++;
    send(s, p);
}

// Queued data counts even when there is no credit to send it. That keeps the polls going, and the
// STAT that answers one can bring the missing credit.
bool outstanding(const Sscop *s) { return s->vtA != s->vtS || !s->rtxQueue.empty() || !s->txQueue.empty(); }

// A sequenced SD goes out: move the transmitter into its active phase.
void active_phase(Sscop *s)
{
    // NO-RESPONSE does not run in the idle phase, when no polls are sent, so it has to start again
    // along with the data.
    if (s->running[ST_IDLE]) {
        tstop(s, ST_IDLE);
        tstart(s, ST_NORESP, s->prm.tmrNoResponse);
    }
    // A running POLL timer is left alone; restarting it for each SD would put off the poll for as
    // long as traffic lasts.
    tstop(s, ST_KEEPALIVE);
    if (!s->running[ST_POLL])
        tstart(s, ST_POLL, s->prm.tmrPoll);
}

void send_sd(Sscop *s, uint32_t ns, const std::vector<uint8_t> &d)
{
    SscopPdu p;
    p.type = SSCOP_SD;
    p.ns = ns;
    p.info = d.data();
    p.infoLen = d.size();
    s->st.sdTx++;
    send(s, p);
}

// Send retransmissions first, then new SDs within the peer's credit.
void pump(Sscop *s)
{
    // The state is checked on every round, so a call made after an upcall sends nothing if the
    // user has released the link meanwhile.
    while (s->state == SS_READY) {
        if (!s->rtxQueue.empty()) {
            uint32_t seq = s->rtxQueue.front();
            s->rtxQueue.pop_front();
            // Entry i of txBuf holds the SD numbered VT(A) + i. With VT(A) = 10, SD 12 is at index
            // 2, while SD 9, acknowledged since it was queued, gives a huge index and is skipped.
            uint32_t idx = rel(seq, s->vtA);
            if (idx >= s->txBuf.size())
                continue;
            Sscop::TxEntry &e = s->txBuf[idx];
            e.queued = false;
            // A later STAT may have reported this SD as received while it waited in the queue.
            if (e.acked)
                continue;
            // Restamping with the current poll number stops a STAT that answers this poll or an
            // earlier one from asking for the SD once more.
            e.nps = s->vtPS;
            s->st.sdRetx++;
            send_sd(s, seq, e.data);
        } else if (!s->txQueue.empty()) {
            // With VT(A) = 5 and VT(MS) = 8, SDs 5, 6 and 7 go out and sending stops at VT(S) = 8.
            // A credit limit that lies behind VT(A) also stops it.
            if (rel(s->vtS, s->vtA) >= rel(s->vtMS, s->vtA) || rel(s->vtMS, s->vtA) >= HALF) {
                // The flag limits the report to one 'W' per shortage; take_credit clears it and
                // reports 'X' when sending can go on.
                if (!s->creditLack) {
                    s->creditLack = true;
                    if (q2110(s))
                        maa(s, 'W');
                }
                break;
            }
            // The SD is kept until it is acknowledged. Appending it and advancing VT(S) go
            // together, so that txBuf stays as long as the distance from VT(A) to VT(S); the index
            // arithmetic depends on this.
            s->txBuf.push_back({std::move(s->txQueue.front()), s->vtPS, false, false});
            s->txQueue.pop_front();
            uint32_t seq = s->vtS;
            s->vtS = inc(s->vtS);
            send_sd(s, seq, s->txBuf.back().data);
        } else {
            break;
        }
        // Retransmissions count too. When maxPD SDs have gone out since the last poll, another is
        // sent early and the timer starts afresh; send_poll resets the count.
        s->vtPD++;
        active_phase(s);
        if (s->vtPD >= s->prm.maxPD) {
            send_poll(s);
            tstart(s, ST_POLL, s->prm.tmrPoll);
        }
    }
}

// Error in data transfer: recovery (ER) in Q.2110, release in UNI 3.0.
int data_error(Sscop *s, char code)
{
    maa(s, code);
    if (!q2110(s))
        return release_by_sscop(s);
    tstop_all(s);
    s->vtCC = 1;
    // A fresh N(SQ), modulo 256, marks this ER as new; its timeouts repeat the same number.
    s->vtSQ = (s->vtSQ + 1) & 0xFF;
    // SDs already sent but not acknowledged are dropped here. txQueue is left as it is, so data
    // not yet sent goes out after the recovery.
    s->txBuf.clear();
    s->rtxQueue.clear();
    s->rxBuf.clear();
    send_er(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    s->state = SS_OUT_REC_PEND;
    return SS_OUT_REC_PEND;
}

void send_stat(Sscop *s, uint32_t nps)
{
    // Gaps between VR(R) and VR(H): pairs (first missing, first received).
    std::vector<uint32_t> list;
    bool missing = false;
    // With VR(R) = 3, VR(H) = 8 and SDs 5 and 6 buffered, the list becomes 3, 5, 7, 8: SDs 3 and 4
    // are missing, and so is 7. When nothing is missing, VR(R) equals VR(H) and the list is empty.
    for (uint32_t q = s->vrR; q != s->vrH; q = inc(q)) {
        bool have = q != s->vrR && s->rxBuf.count(q);
        if (!have && !missing) {
            list.push_back(q);
            missing = true;
        } else if (have && missing) {
            list.push_back(q);
            missing = false;
        }
    }
    if (missing)
        list.push_back(s->vrH);
    uint32_t maxl = s->prm.maxSTAT < 3 ? 3 : s->prm.maxSTAT;
    if (maxl % 2 == 0)
        maxl--; // odd, so each segment ends on a gap start
    if (maxl > SSCOP_MAX_LIST)
        maxl = SSCOP_MAX_LIST - 1;
    size_t pos = 0;
    // Runs at least once, because a STAT with an empty list still carries the acknowledgement and
    // the credit. Twelve elements with a limit of 7 go out as elements 0 to 6, then 6 to 11;
    // element 6 is repeated so that the second STAT also begins with a gap start.
    do {
        size_t n = list.size() - pos;
        if (n > maxl)
            n = maxl;
        SscopPdu p;
        p.type = SSCOP_STAT;
        p.nps = nps;
        p.nmr = s->vrMR;
        p.nr = s->vrR;
        p.nlist = n;
        s->st.statTx++;
        send(s, p, list.data() + pos);
        pos += n;
        if (pos < list.size())
            pos--; // the next segment repeats the gap start
    } while (pos < list.size());
}

// Counts an SD when it reaches the user, so duplicates, and SDs still waiting behind a gap, are
// not in sdRx.
void deliver(Sscop *s, const uint8_t *p, size_t n)
{
    s->st.sdRx++;
    if (s->ops.data)
        s->ops.data(s->ops.ctx, p, n);
}

// An SD is delivered when it is the next one expected, buffered when it is ahead but within the
// window, and otherwise dropped. The result is always -1, meaning that the state stays as it is.
int rx_sd(Sscop *s, const SscopPdu *p)
{
    uint32_t d = rel(p->ns, s->vrR);
    uint32_t w = rel(s->vrMR, s->vrR);
    if (d >= HALF)
        return -1; // below VR(R): a duplicate
    // With VR(R) = 10 and VR(MR) = 14, SDs 10 to 13 are accepted and 14 is dropped and counted.
    if (d >= w) {
        s->st.outOfWindow++;
        return -1;
    }
    if (d == 0) {
        deliver(s, p->info, p->infoLen);
        // The user may have ended the connection from inside the upcall; the receive variables
        // then no longer belong to this data phase.
        if (s->state != SS_READY)
            return -1;
        s->vrR = inc(s->vrR);
        // The buffer is searched anew each round because an upcall can empty it. Each message is
        // moved out and erased before delivery, so its bytes outlive such a clearing.
        for (auto it = s->rxBuf.find(s->vrR); it != s->rxBuf.end(); it = s->rxBuf.find(s->vrR)) {
            std::vector<uint8_t> m = std::move(it->second);
            s->rxBuf.erase(it);
            deliver(s, m.data(), m.size());
            if (s->state != SS_READY)
                return -1;
            s->vrR = inc(s->vrR);
        }
        // In-order traffic never raises VR(H) itself. With both at 5, SD 5 moves VR(R) to 6, VR(H)
        // is then behind and is pulled up to 6.
        if (rel(s->vrH, s->vrR) >= HALF)
            s->vrH = s->vrR;
        // The window moves with VR(R), but the peer learns of the new credit only from the next
        // STAT or USTAT.
        s->vrMR = (s->vrR + s->prm.window) & SSCOP_SEQ_MASK;
        return -1;
    }
    uint32_t h = rel(s->vrH, s->vrR);
    // This SD fills part of a known gap, so there is nothing new to report. The first copy is kept
    // if it arrives twice.
    if (d < h) {
        if (!s->rxBuf.count(p->ns))
            s->rxBuf[p->ns].assign(p->info, p->info + p->infoLen);
        return -1;
    }
    s->rxBuf[p->ns].assign(p->info, p->info + p->infoLen);
    // A new gap is reported at once, without waiting for a poll. With VR(H) = 5 and SD 8 arriving,
    // the list is 5, 8: send 5 to 7 again. Older gaps are not repeated here.
    if (d > h) {
        uint32_t l[2] = {s->vrH, p->ns};
        SscopPdu u;
        u.type = SSCOP_USTAT;
        u.nmr = s->vrMR;
        u.nr = s->vrR;
        s->st.ustatTx++;
        send(s, u, l);
    }
    s->vrH = inc(p->ns);
    return -1;
}

int rx_poll(Sscop *s, uint32_t ns, uint32_t nps)
{
    uint32_t d = rel(ns, s->vrR);
    if (d < HALF) {
        // N(S) may equal VR(MR), since it names the next SD and not one already sent. Anything
        // beyond means that the peer sent past its credit.
        if (d > rel(s->vrMR, s->vrR))
            return data_error(s, 'Q');
        // Uncovers losses at the end of a burst. With VR(R) = VR(H) = 5, a poll with N(S) = 8
        // raises VR(H) to 8, and the STAT then asks for 5 to 7.
        if (d > rel(s->vrH, s->vrR))
            s->vrH = ns;
    }
    // A poll older than what we received (reordered) is answered as it is.
    send_stat(s, nps);
    return -1;
}

// Popping entries and moving VT(A) keeps index 0 on the oldest unacknowledged SD. Callers must
// first check that nr is not beyond VT(S).
void ack_upto(Sscop *s, uint32_t nr)
{
    uint32_t n = rel(nr, s->vtA);
    for (uint32_t i = 0; i < n && !s->txBuf.empty(); i++)
        s->txBuf.pop_front();
    s->vtA = nr;
}
// Call this after ack_upto, because the credit is measured from the new VT(A). A limit behind
// VT(A) is ignored, but one lower than before is accepted, so the credit can shrink.
void take_credit(Sscop *s, uint32_t nmr)
{
    if (rel(nmr, s->vtA) < HALF)
        s->vtMS = nmr;
    if (s->creditLack && rel(s->vtS, s->vtA) < rel(s->vtMS, s->vtA)) {
        s->creditLack = false;
        if (q2110(s))
            maa(s, 'X');
    }
}
// Queue [from, to) for retransmission (USTAT: whatever was sent).
uint32_t retransmit(Sscop *s, uint32_t from, uint32_t to)
{
    uint32_t count = 0;
    for (uint32_t q = from; q != to; q = inc(q)) {
        uint32_t idx = rel(q, s->vtA);
        if (idx >= s->txBuf.size())
            break;
        Sscop::TxEntry &e = s->txBuf[idx];
        // An SD that a STAT or USTAT has already queued is not queued twice, and the returned
        // count covers only new entries.
        if (e.acked || e.queued)
            continue;
        e.queued = true;
        s->rtxQueue.push_back(q);
        count++;
    }
    return count;
}

// The poll number, N(R) and the whole list are checked before anything changes, so a STAT that
// fails leaves the buffers to data_error untouched.
int rx_stat(Sscop *s, const SscopPdu *p)
{
    s->st.statRx++;
    // A STAT older than the last one processed (reordered) carries nothing new.
    if (rel(p->nps, s->vtPA) >= HALF || rel(p->nr, s->vtA) >= HALF)
        return -1;
    // With VT(PA) = 4 and VT(PS) = 6, answers to polls 4, 5 and 6 pass and 7 is an error. VT(PA)
    // itself stays acceptable, because one poll may be answered by several STATs.
    if (rel(p->nps, s->vtPA) >= rel(inc(s->vtPS), s->vtPA))
        return data_error(s, 'R'); // never polled
    uint32_t span = rel(s->vtS, s->vtA);
    if (rel(p->nr, s->vtA) > span)
        return data_error(s, 'S');
    // The elements must rise from N(R) up to at most VT(S). Only the first may equal N(R), as it
    // does when the oldest SD is the missing one.
    uint32_t prev = rel(p->nr, s->vtA);
    for (size_t i = 0; i < p->nlist; i++) {
        uint32_t e = rel(sscop_list_elem(*p, i), s->vtA);
        if (e > span || e < prev || (i > 0 && e == prev))
            return data_error(s, 'S');
        prev = e;
    }
    uint32_t nps = p->nps;
    ack_upto(s, p->nr);
    uint32_t count = 0;
    // Even positions start a gap and odd ones end it. With VT(A) = 3, the list 3, 5, 7, 8 queues
    // SDs 3, 4 and 7 and marks 5 and 6 as received. A last element without a partner only bounds
    // the received range before it.
    for (size_t i = 0; i + 1 < p->nlist; i += 2) {
        uint32_t a = sscop_list_elem(*p, i), b = sscop_list_elem(*p, i + 1);
        for (uint32_t q = a; q != b; q = inc(q)) {
            uint32_t idx = rel(q, s->vtA);
            if (idx >= s->txBuf.size())
                break;
            // An SD stamped 5 went out after poll 5, so a STAT answering poll 5 says nothing about
            // it; one answering poll 6 does, as rel(6, 5) is 1.
            Sscop::TxEntry &e = s->txBuf[idx];
            // Only SDs sent before the poll this STAT answers are missing.
            if (e.acked || e.queued || rel(nps, e.nps) == 0 || rel(nps, e.nps) >= HALF)
                continue;
            e.queued = true;
            s->rtxQueue.push_back(q);
            count++;
        }
        if (i + 2 < p->nlist) {
            uint32_t c = sscop_list_elem(*p, i + 2);
            for (uint32_t q = b; q != c; q = inc(q)) {
                uint32_t idx = rel(q, s->vtA);
                // The SD is only marked. Removing it from the middle would shift the index of
                // every later entry; ack_upto drops it once N(R) passes it.
                if (idx < s->txBuf.size())
                    s->txBuf[idx].acked = true;
            }
        }
    }
    s->vtPA = nps;
    take_credit(s, p->nmr);
    if (count)
        maa(s, 'V', count);
    // A STAT that got this far shows that the peer is alive, so the wait for one starts over.
    if (s->running[ST_NORESP])
        tstart(s, ST_NORESP, s->prm.tmrNoResponse);
    // The keep-alive poll has been answered and nothing is left to send, so polling pauses until
    // IDLE expires. NO-RESPONSE must stop too, as no STAT is expected in that time.
    if (s->running[ST_KEEPALIVE] && !outstanding(s)) {
        tstop(s, ST_KEEPALIVE);
        tstop(s, ST_NORESP);
        tstart(s, ST_IDLE, s->prm.tmrIdle);
    }
    // Runs last, once the lost SDs are queued and both the acknowledgement and the new credit are
    // in place.
    pump(s);
    return -1;
}

// A USTAT answers no poll, so VT(PA) and the NO-RESPONSE timer stay as they are.
int rx_ustat(Sscop *s, const SscopPdu *p)
{
    s->st.ustatRx++;
    if (p->nlist != 2 || p->list == nullptr)
        return data_error(s, 'T');
    if (rel(p->nr, s->vtA) >= HALF)
        return -1; // reordered, superseded
    uint32_t span = rel(s->vtS, s->vtA);
    uint32_t a = sscop_list_elem(*p, 0), b = sscop_list_elem(*p, 1);
    uint32_t r = rel(p->nr, s->vtA), ra = rel(a, s->vtA), rb = rel(b, s->vtA);
    // Requires N(R) <= start < end <= VT(S). With VT(A) = N(R) = 3 and VT(S) = 9, the pair 5, 8
    // passes and 5, 10 is an error.
    if (r > span || ra < r || rb <= ra || rb > span)
        return data_error(s, 'T');
    ack_upto(s, p->nr);
    uint32_t count = retransmit(s, a, b);
    take_credit(s, p->nmr);
    if (count)
        maa(s, 'V', count);
    pump(s);
    return -1;
}

// ---- actions -------------------------------------------------------------

int a_ignore(Sscop *, const SscopPdu *) { return -1; }
// The peer repeats its END until it is acknowledged, so it gets an ENDAK even though there is no
// connection left to close.
int a_endak(Sscop *s, const SscopPdu *)
{
    send_simple(s, SSCOP_ENDAK);
    return -1;
}
// The peer appears to believe in a connection that does not exist here; the END tells it
// otherwise, and this side stays idle.
int a_idle_unexpected(Sscop *s, const SscopPdu *p)
{
    maa(s, letter(p->type));
    send_end(s, 1);
    return -1;
}
// Also used while a release is pending, which it abandons: the stopped CC timer no longer repeats
// the END. vtCC starts at 1 because it counts the BGN sent here.
int a_est_req(Sscop *s, const SscopPdu *)
{
    tstop_all(s);
    clear_buffers(s);
    s->vtCC = 1;
    s->vtSQ = (s->vtSQ + 1) & 0xFF;
    send_bgn(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
// No timer runs from here on, so the connection stays pending until the user answers or the peer
// sends something that ends it.
int a_bgn_new(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    clear_buffers(s);
    take_sq(s, p);
    signal(s, AA_ESTABLISH_IND, uu_of(p), uulen_of(p));
    return -1;
}
int a_ocp_bgak(Sscop *s, const SscopPdu *p)
{
    init_data(s);
    s->vtMS = p->nmr;
    // Must come before the upcall. If the user releases from inside it, a_release_req starts the
    // CC timer, and data_timers run afterwards would stop it.
    data_timers(s);
    signal(s, AA_ESTABLISH_CFM, uu_of(p), uulen_of(p));
    pump(s);
    return -1;
}
// Both sides sent a BGN at the same time. The peer's BGN counts as its consent, so it is
// acknowledged and the user gets a confirm, not an indication.
int a_ocp_bgn(Sscop *s, const SscopPdu *p)
{
    take_sq(s, p);
    send_simple(s, SSCOP_BGAK, s->prm.window);
    init_data(s);
    s->vtMS = p->nmr;
    data_timers(s);
    signal(s, AA_ESTABLISH_CFM, uu_of(p), uulen_of(p));
    pump(s);
    return -1;
}
int a_bgrej_release(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    clear_buffers(s);
    signal(s, AA_RELEASE_IND, uu_of(p), uulen_of(p), 0);
    return -1;
}
int a_end_release(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    send_simple(s, SSCOP_ENDAK);
    clear_buffers(s);
    signal(s, AA_RELEASE_IND, uu_of(p), uulen_of(p), p->s);
    return -1;
}
// maxCC limits the BGNs sent in total, the first included. With maxCC = 4, three expiries each
// send another, and the fourth gives up and releases. RS, ER and END follow the same count.
int a_tmr_cc_bgn(Sscop *s, const SscopPdu *)
{
    if (s->vtCC >= s->prm.maxCC) {
        maa(s, 'O');
        return release_by_sscop(s);
    }
    s->vtCC++;
    send_bgn(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
// Data still waiting or unacknowledged is discarded, not sent first. The CC timer repeats the END
// until the peer answers or the tries run out.
int a_release_req(Sscop *s, const SscopPdu *)
{
    tstop_all(s);
    clear_buffers(s);
    s->vtCC = 1;
    send_end(s, 0);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
// The credit comes from the BGN, stored by take_sq when it arrived, because the user's response
// carries none.
int a_icp_est_rsp(Sscop *s, const SscopPdu *)
{
    uint32_t ms = s->vtMS;
    init_data(s);
    s->vtMS = ms;
    send_simple(s, SSCOP_BGAK, s->prm.window, 0, &s->lastUU);
    data_timers(s);
    pump(s);
    return -1;
}
// The connection never came up, so the user gets no confirm; the row has already moved the state
// to idle.
int a_icp_reject(Sscop *s, const SscopPdu *)
{
    send_simple(s, SSCOP_BGREJ, 0, 0, &s->lastUU);
    clear_buffers(s);
    return -1;
}
// The user has been told already and is not told again. A BGN with another N(SQ) only replaces the
// stored number and credit.
int a_icp_bgn(Sscop *s, const SscopPdu *p)
{
    if (!retransmitted(s, p))
        take_sq(s, p);
    return -1;
}
int a_err_release(Sscop *s, const SscopPdu *p)
{
    maa(s, letter(p->type));
    return release_by_sscop(s);
}
int a_odp_done(Sscop *s, const SscopPdu *)
{
    tstop_all(s);
    signal(s, AA_RELEASE_CFM);
    return -1;
}
int a_odp_end(Sscop *s, const SscopPdu *)
{
    tstop_all(s);
    send_simple(s, SSCOP_ENDAK);
    signal(s, AA_RELEASE_CFM);
    return -1;
}
// The peer's BGN shows that the old connection is gone, so it completes the release and opens the
// new connection in one step.
int a_odp_bgn(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    signal(s, AA_RELEASE_CFM);
    // The user may have refused the new connection from inside the confirm. It must not be
    // indicated after that.
    if (s->state != SS_IN_CONN_PEND)
        return -1;
    take_sq(s, p);
    signal(s, AA_ESTABLISH_IND, uu_of(p), uulen_of(p));
    return -1;
}
int a_tmr_cc_end(Sscop *s, const SscopPdu *)
{
    if (s->vtCC >= s->prm.maxCC) {
        maa(s, 'O');
        s->state = SS_IDLE;
        // The peer never answered, but the user asked for the release and so still gets a confirm,
        // after the 'O' report.
        signal(s, AA_RELEASE_CFM);
        return SS_IDLE;
    }
    s->vtCC++;
    send_end(s, s->endSource);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
int a_ors_rsak(Sscop *s, const SscopPdu *p)
{
    init_data(s);
    s->vtMS = p->nmr;
    data_timers(s);
    signal(s, AA_RESYNC_CFM);
    pump(s);
    return -1;
}
int a_ors_rs(Sscop *s, const SscopPdu *p)
{
    take_sq(s, p);
    send_simple(s, SSCOP_RSAK, s->prm.window);
    init_data(s);
    s->vtMS = p->nmr;
    data_timers(s);
    signal(s, AA_RESYNC_CFM);
    pump(s);
    return -1;
}
// The peer has started over. The user first hears that the old connection is released and then
// that a new one is coming in, while a repeat of the BGN already handled is dropped.
int a_bgn_restart(Sscop *s, const SscopPdu *p)
{
    if (retransmitted(s, p))
        return -1;
    tstop_all(s);
    clear_buffers(s);
    // The row leaves the next state to the action, so it is set here, before the upcalls. The
    // check after the first one notices a user who refused the connection.
    s->state = SS_IN_CONN_PEND;
    signal(s, AA_RELEASE_IND, nullptr, 0, 1);
    if (s->state != SS_IN_CONN_PEND)
        return -1;
    take_sq(s, p);
    signal(s, AA_ESTABLISH_IND, uu_of(p), uulen_of(p));
    return -1;
}
int a_tmr_cc_rs(Sscop *s, const SscopPdu *)
{
    if (s->vtCC >= s->prm.maxCC) {
        maa(s, 'O');
        return release_by_sscop(s);
    }
    s->vtCC++;
    send_rs(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
// The RSAK is held back until the user responds, so the peer gets no permission to send before
// this side is ready.
int a_irs_rsp(Sscop *s, const SscopPdu *)
{
    uint32_t ms = s->vtMS;
    init_data(s);
    s->vtMS = ms;
    send_simple(s, SSCOP_RSAK, s->prm.window);
    data_timers(s);
    pump(s);
    return -1;
}
// Numbering restarts at 0 before the indication, since the user may respond from inside it and
// pump then sends at once. No timer runs until that response.
int a_orp_erak(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    init_data(s);
    s->vtMS = p->nmr;
    signal(s, AA_RECOVER_IND);
    return -1;
}
// Both sides started a recovery. The peer's ER serves as the answer to ours and still gets its own
// ERAK.
int a_orp_er(Sscop *s, const SscopPdu *p)
{
    tstop_all(s);
    take_sq(s, p);
    send_simple(s, SSCOP_ERAK, s->prm.window);
    init_data(s);
    s->vtMS = p->nmr;
    signal(s, AA_RECOVER_IND);
    return -1;
}
int a_tmr_cc_er(Sscop *s, const SscopPdu *)
{
    if (s->vtCC >= s->prm.maxCC) {
        maa(s, 'O');
        return release_by_sscop(s);
    }
    s->vtCC++;
    send_er(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
// The sequence state was reset when the ERAK or ER came in, so only the timers and the data queued
// meanwhile are left to start. a_irp_rsp, for a recovery begun by the peer, does its reset at this
// point.
int a_rrp_rsp(Sscop *s, const SscopPdu *)
{
    data_timers(s);
    pump(s);
    return -1;
}
// A repeated ER means that the peer has not received our ERAK, so it is sent again while the
// user's response is awaited.
int a_rrp_er(Sscop *s, const SscopPdu *p)
{
    if (retransmitted(s, p))
        send_simple(s, SSCOP_ERAK, s->prm.window);
    return -1;
}
int a_irp_rsp(Sscop *s, const SscopPdu *)
{
    uint32_t ms = s->vtMS;
    init_data(s);
    s->vtMS = ms;
    send_simple(s, SSCOP_ERAK, s->prm.window);
    data_timers(s);
    pump(s);
    return -1;
}
int a_rdy_data(Sscop *s, const SscopPdu *)
{
    pump(s);
    return -1;
}
// Unlike a recovery, this also empties txQueue, so data that was accepted but never sent is lost.
int a_rdy_resync(Sscop *s, const SscopPdu *)
{
    tstop_all(s);
    clear_buffers(s);
    s->vtCC = 1;
    s->vtSQ = (s->vtSQ + 1) & 0xFF;
    send_rs(s);
    tstart(s, ST_CC, s->prm.tmrCC);
    return -1;
}
int a_rdy_bgn(Sscop *s, const SscopPdu *p)
{
    if (retransmitted(s, p)) {
        maa(s, 'B');
        // The earlier BGAK was lost. The repeat offers the current limit VR(MR), which may have
        // moved on from the initial window.
        send_simple(s, SSCOP_BGAK, s->vrMR);
        return -1;
    }
    return a_bgn_restart(s, p);
}
int a_rdy_rs(Sscop *s, const SscopPdu *p)
{
    maa(s, 'J');
    if (retransmitted(s, p)) {
        send_simple(s, SSCOP_RSAK, s->vrMR);
        return SS_READY;
    }
    tstop_all(s);
    clear_buffers(s);
    take_sq(s, p);
    // Set before the upcall because the user may respond inside it. Returning -1 afterwards keeps
    // whatever state that response led to.
    s->state = SS_IN_RESYNC_PEND;
    signal(s, AA_RESYNC_IND, uu_of(p), uulen_of(p));
    return -1;
}
int a_rdy_er(Sscop *s, const SscopPdu *p)
{
    if (retransmitted(s, p)) {
        maa(s, 'L');
        send_simple(s, SSCOP_ERAK, s->vrMR);
        return SS_READY;
    }
    tstop_all(s);
    take_sq(s, p);
    // Only SDs already sent or received out of order are dropped; txQueue waits for the recovery
    // to finish.
    s->txBuf.clear();
    s->rtxQueue.clear();
    s->rxBuf.clear();
    s->state = SS_IN_REC_PEND;
    signal(s, AA_RECOVER_IND);
    return -1;
}
// A stray acknowledgement does no harm to a running connection, so it is reported and the link
// stays up.
int a_rdy_maa(Sscop *s, const SscopPdu *p)
{
    maa(s, letter(p->type));
    return -1;
}
int a_rdy_sd(Sscop *s, const SscopPdu *p)
{
    rx_sd(s, p);
    // An SD that carries a poll acts like the SD followed by a POLL, so N(S) is one past its own
    // number. The poll is skipped if delivery made the user leave the ready state.
    if (p->sdp && s->state == SS_READY)
        return rx_poll(s, inc(p->ns), p->nps);
    return -1;
}
int a_rdy_poll(Sscop *s, const SscopPdu *p) { return rx_poll(s, p->ns, p->nps); }
int a_rdy_stat(Sscop *s, const SscopPdu *p) { return rx_stat(s, p); }
int a_rdy_ustat(Sscop *s, const SscopPdu *p) { return rx_ustat(s, p); }
// While data is outstanding, polls go on at the POLL rate. Otherwise the slower phase begins:
// KEEP-ALIVE runs, and the next STAT can lead on to IDLE.
int a_rdy_tmr_poll(Sscop *s, const SscopPdu *)
{
    send_poll(s);
    if (outstanding(s))
        tstart(s, ST_POLL, s->prm.tmrPoll);
    else
        tstart(s, ST_KEEPALIVE, s->prm.tmrKeepAlive);
    return -1;
}
int a_rdy_tmr_keepalive(Sscop *s, const SscopPdu *)
{
    send_poll(s);
    tstart(s, ST_KEEPALIVE, s->prm.tmrKeepAlive);
    return -1;
}
int a_rdy_tmr_idle(Sscop *s, const SscopPdu *)
{
    // The quiet time is over: the link is tested with a poll, and NO-RESPONSE must run again to
    // catch a peer that does not answer.
    tstart(s, ST_NORESP, s->prm.tmrNoResponse);
    send_poll(s);
    tstart(s, ST_POLL, s->prm.tmrPoll);
    return -1;
}
int a_rdy_tmr_noresp(Sscop *s, const SscopPdu *)
{
    maa(s, 'P');
    return release_by_sscop(s);
}

// In rows with N the action decides: it returns a state to enter, or -1 to keep the one it, or an
// upcall, has left.
constexpr int8_t N = SSCOP_NEXT_ACTION;

} // namespace

// Rows not listed: a user request is refused, a PDU or timer is ignored.
const SscopRow sscopTable[] = {
    {SS_IDLE, SE_ESTABLISH_REQ, a_est_req, SS_OUT_CONN_PEND},
    {SS_IDLE, SE_BGN, a_bgn_new, SS_IN_CONN_PEND},
    {SS_IDLE, SE_END, a_endak, SS_IDLE},
    {SS_IDLE, SE_ENDAK, a_ignore, SS_IDLE},
    {SS_IDLE, SE_BGREJ, a_ignore, SS_IDLE},
    {SS_IDLE, SE_BGAK, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_SD, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_POLL, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_STAT, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_USTAT, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_RS, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_RSAK, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_ER, a_idle_unexpected, SS_IDLE},
    {SS_IDLE, SE_ERAK, a_idle_unexpected, SS_IDLE},

    {SS_OUT_CONN_PEND, SE_BGAK, a_ocp_bgak, SS_READY},
    {SS_OUT_CONN_PEND, SE_BGN, a_ocp_bgn, SS_READY},
    {SS_OUT_CONN_PEND, SE_BGREJ, a_bgrej_release, SS_IDLE},
    {SS_OUT_CONN_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_OUT_CONN_PEND, SE_TMR_CC, a_tmr_cc_bgn, N},
    {SS_OUT_CONN_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},

    {SS_IN_CONN_PEND, SE_ESTABLISH_RSP, a_icp_est_rsp, SS_READY},
    {SS_IN_CONN_PEND, SE_RELEASE_REQ, a_icp_reject, SS_IDLE},
    {SS_IN_CONN_PEND, SE_BGN, a_icp_bgn, SS_IN_CONN_PEND},
    {SS_IN_CONN_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_IN_CONN_PEND, SE_BGREJ, a_err_release, N},
    {SS_IN_CONN_PEND, SE_ENDAK, a_err_release, N},
    {SS_IN_CONN_PEND, SE_BGAK, a_err_release, N},
    {SS_IN_CONN_PEND, SE_SD, a_err_release, N},
    {SS_IN_CONN_PEND, SE_POLL, a_err_release, N},
    {SS_IN_CONN_PEND, SE_STAT, a_err_release, N},
    {SS_IN_CONN_PEND, SE_USTAT, a_err_release, N},
    {SS_IN_CONN_PEND, SE_RS, a_err_release, N},
    {SS_IN_CONN_PEND, SE_RSAK, a_err_release, N},
    {SS_IN_CONN_PEND, SE_ER, a_err_release, N},
    {SS_IN_CONN_PEND, SE_ERAK, a_err_release, N},

    {SS_OUT_DISC_PEND, SE_ENDAK, a_odp_done, SS_IDLE},
    {SS_OUT_DISC_PEND, SE_BGREJ, a_odp_done, SS_IDLE},
    {SS_OUT_DISC_PEND, SE_END, a_odp_end, SS_IDLE},
    {SS_OUT_DISC_PEND, SE_BGN, a_odp_bgn, SS_IN_CONN_PEND},
    {SS_OUT_DISC_PEND, SE_TMR_CC, a_tmr_cc_end, N},
    {SS_OUT_DISC_PEND, SE_ESTABLISH_REQ, a_est_req, SS_OUT_CONN_PEND},

    {SS_OUT_RESYNC_PEND, SE_RSAK, a_ors_rsak, SS_READY},
    {SS_OUT_RESYNC_PEND, SE_RS, a_ors_rs, SS_READY},
    {SS_OUT_RESYNC_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_OUT_RESYNC_PEND, SE_ENDAK, a_err_release, N},
    {SS_OUT_RESYNC_PEND, SE_BGREJ, a_err_release, N},
    {SS_OUT_RESYNC_PEND, SE_BGN, a_bgn_restart, N},
    {SS_OUT_RESYNC_PEND, SE_TMR_CC, a_tmr_cc_rs, N},
    {SS_OUT_RESYNC_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},

    {SS_IN_RESYNC_PEND, SE_RESYNC_RSP, a_irs_rsp, SS_READY},
    {SS_IN_RESYNC_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},
    {SS_IN_RESYNC_PEND, SE_RS, a_ignore, SS_IN_RESYNC_PEND},
    {SS_IN_RESYNC_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_IN_RESYNC_PEND, SE_ENDAK, a_err_release, N},
    {SS_IN_RESYNC_PEND, SE_BGREJ, a_err_release, N},
    {SS_IN_RESYNC_PEND, SE_BGN, a_bgn_restart, N},
    {SS_IN_RESYNC_PEND, SE_SD, a_err_release, N},
    {SS_IN_RESYNC_PEND, SE_POLL, a_err_release, N},
    {SS_IN_RESYNC_PEND, SE_STAT, a_err_release, N},
    {SS_IN_RESYNC_PEND, SE_USTAT, a_err_release, N},

    {SS_OUT_REC_PEND, SE_ERAK, a_orp_erak, SS_REC_RESP_PEND},
    {SS_OUT_REC_PEND, SE_ER, a_orp_er, SS_REC_RESP_PEND},
    {SS_OUT_REC_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_OUT_REC_PEND, SE_ENDAK, a_err_release, N},
    {SS_OUT_REC_PEND, SE_BGREJ, a_err_release, N},
    {SS_OUT_REC_PEND, SE_BGN, a_bgn_restart, N},
    {SS_OUT_REC_PEND, SE_TMR_CC, a_tmr_cc_er, N},
    {SS_OUT_REC_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},
    {SS_OUT_REC_PEND, SE_DATA_REQ, a_ignore, SS_OUT_REC_PEND},

    {SS_REC_RESP_PEND, SE_RECOVER_RSP, a_rrp_rsp, SS_READY},
    {SS_REC_RESP_PEND, SE_ER, a_rrp_er, SS_REC_RESP_PEND},
    {SS_REC_RESP_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_REC_RESP_PEND, SE_BGN, a_bgn_restart, N},
    {SS_REC_RESP_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},
    {SS_REC_RESP_PEND, SE_DATA_REQ, a_ignore, SS_REC_RESP_PEND},

    {SS_IN_REC_PEND, SE_RECOVER_RSP, a_irp_rsp, SS_READY},
    {SS_IN_REC_PEND, SE_ER, a_ignore, SS_IN_REC_PEND},
    {SS_IN_REC_PEND, SE_END, a_end_release, SS_IDLE},
    {SS_IN_REC_PEND, SE_BGN, a_bgn_restart, N},
    {SS_IN_REC_PEND, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},
    {SS_IN_REC_PEND, SE_DATA_REQ, a_ignore, SS_IN_REC_PEND},

    {SS_READY, SE_DATA_REQ, a_rdy_data, SS_READY},
    {SS_READY, SE_RELEASE_REQ, a_release_req, SS_OUT_DISC_PEND},
    {SS_READY, SE_RESYNC_REQ, a_rdy_resync, SS_OUT_RESYNC_PEND},
    {SS_READY, SE_SD, a_rdy_sd, N},
    {SS_READY, SE_POLL, a_rdy_poll, N},
    {SS_READY, SE_STAT, a_rdy_stat, N},
    {SS_READY, SE_USTAT, a_rdy_ustat, N},
    {SS_READY, SE_BGN, a_rdy_bgn, N},
    {SS_READY, SE_END, a_end_release, SS_IDLE},
    {SS_READY, SE_ENDAK, a_err_release, N},
    {SS_READY, SE_BGREJ, a_err_release, N},
    {SS_READY, SE_BGAK, a_rdy_maa, SS_READY},
    {SS_READY, SE_RS, a_rdy_rs, N},
    {SS_READY, SE_RSAK, a_rdy_maa, SS_READY},
    {SS_READY, SE_ER, a_rdy_er, N},
    {SS_READY, SE_ERAK, a_rdy_maa, SS_READY},
    {SS_READY, SE_TMR_POLL, a_rdy_tmr_poll, SS_READY},
    {SS_READY, SE_TMR_KEEPALIVE, a_rdy_tmr_keepalive, SS_READY},
    {SS_READY, SE_TMR_IDLE, a_rdy_tmr_idle, SS_READY},
    {SS_READY, SE_TMR_NORESP, a_rdy_tmr_noresp, N},
};
const size_t sscopTableLen = sizeof sscopTable / sizeof sscopTable[0];

namespace
{
// Turns the table into a direct lookup by state and event, with -1 for pairs that have no row. If
// a pair were listed twice, the later row would win.
struct Index {
    int16_t row[SS_NSTATES][SE_NEVENTS];
    Index()
    {
        for (auto &r : row)
            for (auto &c : r)
                c = -1;
        for (size_t i = 0; i < sscopTableLen; i++)
            row[sscopTable[i].state][sscopTable[i].event] = int16_t(i);
    }
};
const Index &index()
{
    static const Index idx;
    return idx;
}
// Relies on the enum listing the user requests first, with SE_DATA_REQ as the last of them.
bool is_request(SscopEvent ev) { return ev <= SE_DATA_REQ; }
} // namespace

int sscop_event(Sscop *s, SscopEvent ev, const SscopPdu *pdu)
{
    int r = index().row[s->state][ev];
    if (r < 0)
        return is_request(ev) ? -1 : 0;
    const SscopRow &row = sscopTable[r];
    // The next state is taken before the action runs, so that a user who
    // answers from inside an upcall sees the new state.
    if (row.next != SSCOP_NEXT_ACTION)
        s->state = SscopState(row.next);
    // Requests and timers bring no PDU; the empty one lets an action read its argument without a
    // null check.
    SscopPdu none;
    int next = row.action(s, pdu ? pdu : &none);
    // For rows with a fixed next state the returned value is ignored, since the state was set
    // above and an upcall may have changed it again.
    if (row.next == SSCOP_NEXT_ACTION && next >= 0)
        s->state = SscopState(next);
    return 0;
}

void sscop_init(Sscop *s, uint8_t variant, const SscopParams &prm, const SscopOps &ops)
{
    s->prm = prm;
    // A zero window would never let the peer send, and one of HALF or more would make numbers
    // ahead look like numbers behind.
    if (s->prm.window == 0)
        s->prm.window = 1;
    if (s->prm.window >= HALF)
        s->prm.window = HALF - 1;
    // Otherwise zero would mean the same as 1, as pump tests the count only after an SD has gone
    // out.
    if (s->prm.maxPD == 0)
        s->prm.maxPD = 1;
    s->ops = ops;
    s->variant = variant == SSCOP_V_UNI30 ? SSCOP_V_UNI30 : SSCOP_V_Q2110;
    s->state = SS_IDLE;
    tstop_all(s);
    clear_buffers(s);
    // Each instance starts its N(SQ) elsewhere, and each process from its
    // own point, so that the first BGN of a restarted peer (a new instance
    // or a new process) is not taken for a retransmission of the old one.
    static uint8_t next = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return uint8_t(unsigned(getpid()) * 131u ^ unsigned(ts.tv_nsec >> 12) ^ unsigned(ts.tv_sec));
    }();
    s->vtSQ = next;
    // 37 is odd, so the start values run through all 256 numbers before one repeats.
    next = uint8_t(next + 37);
    s->vrSQValid = false;
    init_data(s);
    s->vtMS = 0;
    s->st = SscopStats{};
}

// The table is asked before the user bytes are stored. A refused request must not replace the
// lastUU that a pending BGN, RS or END would still repeat.
int sscop_establish_req(Sscop *s, const uint8_t *uu, size_t n)
{
    if (index().row[s->state][SE_ESTABLISH_REQ] < 0)
        return -1;
    set_uu(s, uu, n);
    return sscop_event(s, SE_ESTABLISH_REQ, nullptr);
}
int sscop_establish_rsp(Sscop *s, const uint8_t *uu, size_t n)
{
    if (index().row[s->state][SE_ESTABLISH_RSP] < 0)
        return -1;
    set_uu(s, uu, n);
    return sscop_event(s, SE_ESTABLISH_RSP, nullptr);
}
int sscop_release_req(Sscop *s, const uint8_t *uu, size_t n)
{
    if (index().row[s->state][SE_RELEASE_REQ] < 0)
        return -1;
    set_uu(s, uu, n);
    return sscop_event(s, SE_RELEASE_REQ, nullptr);
}
int sscop_resync_req(Sscop *s, const uint8_t *uu, size_t n)
{
    if (index().row[s->state][SE_RESYNC_REQ] < 0)
        return -1;
    set_uu(s, uu, n);
    return sscop_event(s, SE_RESYNC_REQ, nullptr);
}
// Without user bytes to protect, no check is needed first; sscop_event itself refuses a response
// that does not fit the state.
int sscop_resync_rsp(Sscop *s) { return sscop_event(s, SE_RESYNC_RSP, nullptr); }
int sscop_recover_rsp(Sscop *s) { return sscop_event(s, SE_RECOVER_RSP, nullptr); }

int sscop_data_req(Sscop *s, const uint8_t *p, size_t len)
{
    if (len > SSCOP_MAX_INFO || index().row[s->state][SE_DATA_REQ] < 0)
        return -1;
    // Queued first, because the action only pumps the queue. During a recovery the row does
    // nothing and the data waits, so a result of 0 means accepted, not sent.
    s->txQueue.emplace_back(p, p + len);
    return sscop_event(s, SE_DATA_REQ, nullptr);
}

// Bypasses the state table and the queue: it goes out at once in any state, with no credit,
// acknowledgement or retransmission.
int sscop_unitdata_req(Sscop *s, const uint8_t *p, size_t len, int mgmt)
{
    if (len > SSCOP_MAX_INFO)
        return -1;
    SscopPdu u;
    u.type = mgmt ? SSCOP_MD : SSCOP_UD;
    u.info = p;
    u.infoLen = len;
    s->st.udTx++;
    send(s, u);
    return 0;
}

int sscop_rx(Sscop *s, const uint8_t *p, size_t len)
{
    SscopPdu pdu;
    if (sscop_decode(p, len, s->variant, &pdu) != 0) {
        s->st.malformed++;
        maa(s, 'U');
        return -1;
    }
    s->st.pduRx++;
    // Indexed by the PDU's type number, so the order must follow the type codes and not the event
    // enum.
    static const SscopEvent ev[16] = {SE_NEVENTS, SE_BGN, SE_BGAK, SE_END,  SE_ENDAK, SE_RS,      SE_RSAK,    SE_BGREJ,
                                      SE_SD,      SE_ER,  SE_POLL, SE_STAT, SE_USTAT, SE_NEVENTS, SE_NEVENTS, SE_ERAK};
    // Unnumbered data does not depend on the connection, so it is handed up here in any state.
    if (pdu.type == SSCOP_UD || pdu.type == SSCOP_MD) {
        s->st.udRx++;
        if (s->ops.unitdata)
            s->ops.unitdata(s->ops.ctx, pdu.info, pdu.infoLen, pdu.type == SSCOP_MD);
        return 0;
    }
    return sscop_event(s, ev[pdu.type], &pdu);
}

void sscop_tick(Sscop *s, uint32_t now)
{
    s->now = now;
    static const SscopEvent ev[ST_NTIMERS] = {SE_TMR_CC, SE_TMR_POLL, SE_TMR_NORESP, SE_TMR_KEEPALIVE, SE_TMR_IDLE};
    // NO-RESPONSE first: when it falls due with POLL, the link is gone.
    static const SscopTimer order[ST_NTIMERS] = {ST_NORESP, ST_CC, ST_POLL, ST_KEEPALIVE, ST_IDLE};
    for (SscopTimer t : order) {
        // The signed difference survives a wrap of the clock: with due = 0xFFFFFFFE and now = 5 it
        // is 7, so the timer fires. Periods must stay below 2^31.
        if (s->running[t] && int32_t(now - s->due[t]) >= 0) {
            // Cleared before the event, because the action may start this same timer again. An
            // action that stops all timers also keeps the later ones in this loop from firing.
            s->running[t] = false;
            sscop_event(s, ev[t], nullptr);
        }
    }
}

// Drops the connection silently: the peer gets no END and the user no signal. Parameters,
// callbacks and counters stay.
void sscop_reset(Sscop *s)
{
    tstop_all(s);
    clear_buffers(s);
    s->state = SS_IDLE;
}

// Counts SDs not yet sent plus those sent and still held, including any received out of order by
// the peer that wait for an earlier one to be acknowledged.
size_t sscop_backlog(const Sscop *s) { return s->txQueue.size() + s->txBuf.size(); }

const char *sscop_state_name(SscopState st)
{
    // The names are in the order of the state enum and must be kept in step with it.
    static const char *const n[SS_NSTATES] = {"Idle",
                                              "Outgoing Connection Pending",
                                              "Incoming Connection Pending",
                                              "Outgoing Disconnection Pending",
                                              "Outgoing Resync Pending",
                                              "Incoming Resync Pending",
                                              "Outgoing Recovery Pending",
                                              "Recovery Response Pending",
                                              "Incoming Recovery Pending",
                                              "Data Transfer Ready"};
    return st < SS_NSTATES ? n[st] : "?";
}
const char *sscop_event_name(SscopEvent ev)
{
    static const char *const n[SE_NEVENTS] = {"AA-ESTABLISH.req",
                                              "AA-ESTABLISH.resp",
                                              "AA-RELEASE.req",
                                              "AA-RESYNC.req",
                                              "AA-RESYNC.resp",
                                              "AA-RECOVER.resp",
                                              "AA-DATA.req",
                                              "BGN",
                                              "BGAK",
                                              "BGREJ",
                                              "END",
                                              "ENDAK",
                                              "RS",
                                              "RSAK",
                                              "ER",
                                              "ERAK",
                                              "SD",
                                              "POLL",
                                              "STAT",
                                              "USTAT",
                                              "Timer_CC",
                                              "Timer_POLL",
                                              "Timer_NO-RESPONSE",
                                              "Timer_KEEP-ALIVE",
                                              "Timer_IDLE"};
    return ev < SE_NEVENTS ? n[ev] : "?";
}
