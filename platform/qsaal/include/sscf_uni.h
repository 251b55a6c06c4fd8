// SSCF-UNI over one SSCOP connection: establishment, release, data
// transfer and the reports to layer management. Single-threaded; no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sscop.h"

enum SscfState : uint8_t {
    SSCF_RELEASED = 1,
    SSCF_AWAIT_ESTABLISH = 2,
    SSCF_AWAIT_RELEASE = 3,
    SSCF_ESTABLISHED = 4,
    SSCF_AWAIT_RESYNC = 5,
};

enum SscfSignal : uint8_t { AAL_ESTABLISH_IND, AAL_ESTABLISH_CFM, AAL_RELEASE_IND, AAL_RELEASE_CFM };

// MAA-ERROR codes as layer management numbers them: SSCOP letters A-M are
// 26-38, O-X are 40-49; 50 is the SSCF's own (UNI 3.0: AA-RESYNC.ind).
constexpr uint16_t SSCF_MAA_RESYNC_MISUSE = 50;
uint16_t sscf_maa_code(char letter);

struct SscfOps {
    void *ctx = nullptr;
    void (*tx)(void *ctx, const uint8_t *pdu, size_t len) = nullptr; // to the AAL
    void (*signal)(void *ctx, SscfSignal sig, const uint8_t *uu, size_t uuLen) = nullptr;
    void (*data)(void *ctx, const uint8_t *p, size_t len) = nullptr;
    void (*unitdata)(void *ctx, const uint8_t *p, size_t len) = nullptr;
    void (*maaError)(void *ctx, uint16_t code, uint32_t count) = nullptr;
    void (*mUnitdata)(void *ctx, const uint8_t *p, size_t len) = nullptr; // MAA-UNITDATA.ind
};

struct Sscf {
    Sscop sscop;
    SscfOps ops;
    SscfState state = SSCF_RELEASED;
};

void sscf_init(Sscf *f, uint8_t variant, const SscopParams &prm, const SscfOps &ops);
int sscf_establish_req(Sscf *f);
int sscf_release_req(Sscf *f);
int sscf_data_req(Sscf *f, const uint8_t *p, size_t len);
int sscf_unitdata_req(Sscf *f, const uint8_t *p, size_t len);
int sscf_rx(Sscf *f, const uint8_t *pdu, size_t len);
void sscf_tick(Sscf *f, uint32_t now);
