// SSCOP PDU codes, the decoded PDU record and its encoder/decoder.
// Stateless: no lock; every PDU is a whole AAL5 SDU, a multiple of 4 bytes,
// with its fields in the trailer (last 4-16 bytes), big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

enum SscopPduType : uint8_t {
    SSCOP_BGN = 0x1,
    SSCOP_BGAK = 0x2,
    SSCOP_END = 0x3,
    SSCOP_ENDAK = 0x4,
    SSCOP_RS = 0x5,
    SSCOP_RSAK = 0x6,
    SSCOP_BGREJ = 0x7,
    SSCOP_SD = 0x8,
    SSCOP_ER = 0x9,
    SSCOP_POLL = 0xA,
    SSCOP_STAT = 0xB,
    SSCOP_USTAT = 0xC,
    SSCOP_UD = 0xD,
    SSCOP_MD = 0xE,
    SSCOP_ERAK = 0xF,
};
// The UNI 3.0 variant uses code 9 for SDP (an SD carrying a poll) and has
// no ER/ERAK.
constexpr uint8_t SSCOP_SDP = 0x9;

enum SscopVariant : uint8_t { SSCOP_V_UNI30 = 0, SSCOP_V_Q2110 = 1 };

constexpr uint32_t SSCOP_SEQ_MASK = 0xFFFFFF;
constexpr size_t SSCOP_MAX_INFO = 4096; // largest SD/UD/MD information field
constexpr size_t SSCOP_MAX_UU = 4096;   // largest SSCOP-UU of a BGN/END/...
constexpr size_t SSCOP_MAX_LIST = 1024; // STAT list elements we accept

struct SscopPdu {
    uint8_t type = 0;
    uint8_t s = 0;                 // END: 1 released by SSCOP, 0 by the user
    bool sdp = false;              // UNI 3.0 SDP: an SD followed by its poll
    uint32_t nsq = 0;              // BGN, RS, ER (8 bits)
    uint32_t nmr = 0;              // BGN, BGAK, RS, RSAK, ER, ERAK, STAT, USTAT
    uint32_t ns = 0;               // SD, POLL
    uint32_t nps = 0;              // POLL, STAT, SDP
    uint32_t nr = 0;               // STAT, USTAT
    const uint8_t *info = nullptr; // SD/UD/MD data or the SSCOP-UU
    size_t infoLen = 0;
    const uint8_t *list = nullptr; // STAT/USTAT list words (big-endian)
    size_t nlist = 0;
};

// Decode one received PDU. The length is checked against the PDU type
// before any trailer field is read. Returns 0, or -1 for a length
// violation, -2 for an unknown PDU type in this variant.
int sscop_decode(const uint8_t *p, size_t len, uint8_t variant, SscopPdu *out);
// List element i of a decoded STAT/USTAT.
uint32_t sscop_list_elem(const SscopPdu &pdu, size_t i);

// Encode a PDU into buf (capacity cap); returns the length or 0 when it
// does not fit. For STAT, list/nlist name host-order elements.
size_t sscop_encode(const SscopPdu &pdu, const uint32_t *list, uint8_t *buf, size_t cap);
// Bytes needed to encode pdu with nlist list elements.
size_t sscop_encoded_len(const SscopPdu &pdu, size_t nlist);

const char *sscop_pdu_name(uint8_t type, uint8_t variant);
