// One SSCOP connection: state machine, windows, timers and buffers.
// Runs on its owner's single thread (no lock); time is an abstract counter
// of tenths of a second given to sscop_tick().
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sscop_pdu.h"

enum SscopState : uint8_t {
    SS_IDLE,
    SS_OUT_CONN_PEND,
    SS_IN_CONN_PEND,
    SS_OUT_DISC_PEND,
    SS_OUT_RESYNC_PEND,
    SS_IN_RESYNC_PEND,
    SS_OUT_REC_PEND,
    SS_REC_RESP_PEND,
    SS_IN_REC_PEND,
    SS_READY,
    SS_NSTATES
};

// Events of the (state, event) table: user requests, received PDUs, timers.
enum SscopEvent : uint8_t {
    SE_ESTABLISH_REQ,
    SE_ESTABLISH_RSP,
    SE_RELEASE_REQ,
    SE_RESYNC_REQ,
    SE_RESYNC_RSP,
    SE_RECOVER_RSP,
    SE_DATA_REQ,
    SE_BGN,
    SE_BGAK,
    SE_BGREJ,
    SE_END,
    SE_ENDAK,
    SE_RS,
    SE_RSAK,
    SE_ER,
    SE_ERAK,
    SE_SD,
    SE_POLL,
    SE_STAT,
    SE_USTAT,
    SE_TMR_CC,
    SE_TMR_POLL,
    SE_TMR_NORESP,
    SE_TMR_KEEPALIVE,
    SE_TMR_IDLE,
    SE_NEVENTS
};

// Signals to the SSCOP user (SSCF).
enum SscopSignal : uint8_t {
    AA_ESTABLISH_IND,
    AA_ESTABLISH_CFM,
    AA_RELEASE_IND,
    AA_RELEASE_CFM,
    AA_RESYNC_IND,
    AA_RESYNC_CFM,
    AA_RECOVER_IND,
};

// Parameters; timers in tenths of a second.
struct SscopParams {
    uint32_t maxCC = 4, maxPD = 25, maxSTAT = 67;
    uint32_t tmrPoll = 7, tmrKeepAlive = 20, tmrNoResponse = 70, tmrCC = 10, tmrIdle = 150;
    uint32_t window = 128; // receive window (credit granted to the peer)
};

struct SscopOps {
    void *ctx = nullptr;
    void (*tx)(void *ctx, const uint8_t *pdu, size_t len) = nullptr;
    // uu/uuLen: SSCOP-UU of the PDU; source: AA-RELEASE.ind 1 SSCOP, 0 user.
    void (*signal)(void *ctx, SscopSignal sig, const uint8_t *uu, size_t uuLen, int source) = nullptr;
    void (*data)(void *ctx, const uint8_t *p, size_t len) = nullptr;               // AA-DATA.ind
    void (*unitdata)(void *ctx, const uint8_t *p, size_t len, int mgmt) = nullptr; // AA-/MAA-UNITDATA.ind
    // MAA-ERROR: code letter 'A'..'X', count for 'V'.
    void (*maaError)(void *ctx, char code, uint32_t count) = nullptr;
};

struct SscopStats {
    uint32_t pduTx = 0, pduRx = 0, sdTx = 0, sdRx = 0, sdRetx = 0, pollTx = 0, statTx = 0, ustatTx = 0, statRx = 0,
             ustatRx = 0, malformed = 0, outOfWindow = 0, errors = 0, udTx = 0, udRx = 0;
};

enum SscopTimer : uint8_t { ST_CC, ST_POLL, ST_NORESP, ST_KEEPALIVE, ST_IDLE, ST_NTIMERS };

struct Sscop {
    SscopParams prm;
    SscopOps ops;
    uint8_t variant = SSCOP_V_Q2110;
    SscopState state = SS_IDLE;
    uint32_t now = 0;
    uint32_t due[ST_NTIMERS] = {}; // expiry time, valid while running[]
    bool running[ST_NTIMERS] = {};

    // transmitter
    uint32_t vtS = 0, vtPS = 0, vtA = 0, vtPA = 0, vtMS = 0, vtPD = 0, vtCC = 0, vtSQ = 0;
    bool creditLack = false;
    // receiver
    uint32_t vrR = 0, vrH = 0, vrMR = 0, vrSQ = 0;
    bool vrSQValid = false;

    struct TxEntry {
        std::vector<uint8_t> data;
        uint32_t nps;
        bool acked;
        bool queued;
    };
    std::deque<std::vector<uint8_t>> txQueue;       // not yet sent
    std::deque<TxEntry> txBuf;                      // sent, index = seq - vtA
    std::deque<uint32_t> rtxQueue;                  // sequence numbers to resend
    std::map<uint32_t, std::vector<uint8_t>> rxBuf; // out of order, keyed by rel(seq, vrR)
    std::vector<uint8_t> lastUU;                    // UU of the BGN/END/RS in retransmission
    uint8_t endSource = 0;
    SscopStats st;
    uint8_t scratch[SSCOP_MAX_INFO + 16 + SSCOP_MAX_LIST * 4];
};

void sscop_init(Sscop *s, uint8_t variant, const SscopParams &prm, const SscopOps &ops);

// User requests; each returns 0, or -1 when the state does not allow it.
int sscop_establish_req(Sscop *s, const uint8_t *uu, size_t uuLen);
int sscop_establish_rsp(Sscop *s, const uint8_t *uu, size_t uuLen);
int sscop_release_req(Sscop *s, const uint8_t *uu, size_t uuLen);
int sscop_resync_req(Sscop *s, const uint8_t *uu, size_t uuLen);
int sscop_resync_rsp(Sscop *s);
int sscop_recover_rsp(Sscop *s);
int sscop_data_req(Sscop *s, const uint8_t *p, size_t len);
int sscop_unitdata_req(Sscop *s, const uint8_t *p, size_t len, int mgmt);

// A PDU from the AAL. Returns 0, or -1 when it was malformed (counted and
// reported as MAA-ERROR U).
int sscop_rx(Sscop *s, const uint8_t *p, size_t len);
// Advance the clock to now and run every timer that fell due.
void sscop_tick(Sscop *s, uint32_t now);
// Give every queued and unacknowledged message back and reset to idle
// (the AAL connection went away).
void sscop_reset(Sscop *s);

// Unsent plus unacknowledged messages.
size_t sscop_backlog(const Sscop *s);

// The state table, for inspection and tests.
typedef int (*SscopAction)(Sscop *s, const SscopPdu *pdu);
struct SscopRow {
    SscopState state;
    SscopEvent event;
    SscopAction action;
    int8_t next;
};
constexpr int8_t SSCOP_NEXT_ACTION = -1; // the action chooses the next state
extern const SscopRow sscopTable[];
extern const size_t sscopTableLen;
const char *sscop_state_name(SscopState st);
const char *sscop_event_name(SscopEvent ev);
// Run one table event directly (tests walk the table with it).
int sscop_event(Sscop *s, SscopEvent ev, const SscopPdu *pdu);
