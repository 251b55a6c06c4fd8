// SSCOP PDU encoder and decoder (both variants). Stateless; no lock.
#include "sscop_pdu.h"

#include <cstring>

namespace
{

// Each byte is widened to uint32_t before shifting, since a byte promoted to signed int would
// overflow at << 24 for values of 0x80 and up. The caller must have four readable bytes at p.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Trailer length per PDU type (0: unknown); STAT adds its list words.
size_t trailer_len(uint8_t type)
{
    switch (type) {
    case SSCOP_SD:
    case SSCOP_UD:
    case SSCOP_MD:
        return 4;
    case SSCOP_BGN:
    case SSCOP_BGAK:
    case SSCOP_BGREJ:
    case SSCOP_END:
    case SSCOP_ENDAK:
    case SSCOP_RS:
    case SSCOP_RSAK:
    case SSCOP_ER:
    case SSCOP_ERAK:
    case SSCOP_POLL:
        return 8;
    case SSCOP_STAT:
        return 12;
    case SSCOP_USTAT:
        return 16;
    }
    return 0;
}

// PDUs that carry an information field or SSCOP-UU in front of the trailer.
bool has_info(uint8_t type)
{
    switch (type) {
    case SSCOP_SD:
    case SSCOP_UD:
    case SSCOP_MD:
    case SSCOP_BGN:
    case SSCOP_BGAK:
    case SSCOP_BGREJ:
    case SSCOP_END:
    case SSCOP_RS:
        return true;
    }
    return false;
}

} // namespace

int sscop_decode(const uint8_t *p, size_t len, uint8_t variant, SscopPdu *out)
{
    *out = SscopPdu{};
    // Everything is located from the end of the PDU, because the type sits in its last word. Hence
    // a whole number of words, and at least one, is needed before anything is read.
    if (p == nullptr || len < 4 || len % 4 != 0)
        return -1;
    const uint8_t *last = p + len - 4;
    // The low nibble is the type and the top two bits are the pad count: 0x88 gives type 8 with 2
    // pad bytes.
    uint8_t type = last[0] & 0x0F;
    uint8_t pl = last[0] >> 6;
    bool sdp = false;
    // Both checks come before trailer_len() because that table knows no variants. Failures return
    // -2 for a type the variant lacks and -1 for a bad length or pad.
    if (variant == SSCOP_V_UNI30 && type == SSCOP_SDP)
        sdp = true;
    else if (variant == SSCOP_V_UNI30 && type == SSCOP_ERAK)
        return -2;
    if (type == 0)
        return -2;
    size_t tl = sdp ? 8 : trailer_len(type);
    // This check makes the fixed reads below last in bounds, down to last - 8 for STAT.
    if (len < tl)
        return -1;
    out->type = sdp ? uint8_t(SSCOP_SD) : type;
    out->sdp = sdp;
    if (!has_info(type) && !sdp) {
        if (type == SSCOP_STAT) {
            // A STAT may have an empty list. len is a multiple of 4, so what precedes the trailer
            // is whole list words.
            if (len - tl > SSCOP_MAX_LIST * 4)
                return -1;
        } else if (len != tl) {
            return -1;
        }
        if (pl != 0)
            return -1;
    } else {
        size_t body = len - tl;
        // Guards the subtraction below, which is unsigned and would wrap. A 12-byte SD with pad 3
        // has body 8 and so 5 information bytes.
        if (pl > body)
            return -1;
        size_t n = body - pl;
        size_t maxn = (type == SSCOP_SD || type == SSCOP_UD || type == SSCOP_MD || sdp) ? SSCOP_MAX_INFO : SSCOP_MAX_UU;
        if (n > maxn)
            return -1;
        // info points into the caller's buffer, as list does below, so the decoded PDU is usable
        // only while that buffer lives.
        out->info = body ? p : nullptr;
        out->infoLen = n;
    }
    uint32_t low = get32(last) & SSCOP_SEQ_MASK;
    // Null only for a one-word PDU. The cases that use it have trailers of at least 8 bytes, so
    // the length check has ruled that out.
    const uint8_t *w1 = len >= 8 ? last - 4 : nullptr; // word before the last
    // Switches on out->type, not type, so that an SDP takes the SD case and also picks up nps.
    switch (out->type) {
    case SSCOP_SD:
        out->ns = low;
        if (sdp)
            out->nps = get32(w1) & SSCOP_SEQ_MASK;
        break;
    case SSCOP_POLL:
        out->ns = low;
        out->nps = get32(w1) & SSCOP_SEQ_MASK;
        break;
    case SSCOP_BGN:
    case SSCOP_RS:
    case SSCOP_ER:
        out->nmr = low;
        out->nsq = variant == SSCOP_V_UNI30 ? 0 : w1[3];
        break;
    case SSCOP_BGAK:
    case SSCOP_RSAK:
    case SSCOP_ERAK:
        out->nmr = low;
        break;
    case SSCOP_END:
        out->s = (last[0] >> 4) & 1;
        break;
    case SSCOP_STAT:
        out->nr = low;
        out->nmr = get32(last - 4) & SSCOP_SEQ_MASK;
        out->nps = get32(last - 8) & SSCOP_SEQ_MASK;
        out->list = p;
        out->nlist = (len - 12) / 4;
        break;
    case SSCOP_USTAT:
        out->nr = low;
        out->nmr = get32(last - 4) & SSCOP_SEQ_MASK;
        // The two list words open the 16-byte trailer, followed by nmr and nr.
        out->list = p;
        out->nlist = 2;
        break;
    default:
        break;
    }
    return 0;
}

// No range check: i must be below pdu.nlist, and pdu must come from a decoded STAT or USTAT.
uint32_t sscop_list_elem(const SscopPdu &pdu, size_t i) { return get32(pdu.list + 4 * i) & SSCOP_SEQ_MASK; }

size_t sscop_encoded_len(const SscopPdu &pdu, size_t nlist)
{
    size_t tl = trailer_len(pdu.type);
    if (pdu.type == SSCOP_STAT)
        return tl + 4 * nlist;
    // Information is padded up to a whole word: infoLen 5 takes 8 bytes, plus the 4-byte SD
    // trailer makes 12.
    if (has_info(pdu.type))
        return (pdu.infoLen + 3) / 4 * 4 + tl;
    return tl;
}

// Returns the bytes written, or 0 for an unknown type or a buffer that is too small, with nothing
// written in either case. List words come from the list argument, not pdu.list.
size_t sscop_encode(const SscopPdu &pdu, const uint32_t *list, uint8_t *buf, size_t cap)
{
    size_t tl = trailer_len(pdu.type);
    if (tl == 0)
        return 0;
    size_t nlist = pdu.type == SSCOP_STAT ? pdu.nlist : 0;
    size_t len = sscop_encoded_len(pdu, nlist);
    if (len > cap)
        return 0;
    uint8_t pl = 0;
    size_t off = 0;
    if (has_info(pdu.type)) {
        // An empty PDU may have a null info pointer, which memcpy must not be given even for zero
        // bytes.
        if (pdu.infoLen)
            std::memcpy(buf, pdu.info, pdu.infoLen);
        off = (pdu.infoLen + 3) / 4 * 4;
        pl = uint8_t(off - pdu.infoLen);
        std::memset(buf + pdu.infoLen, 0, pl);
    }
    uint8_t *t = buf + off;
    // Clears the trailer first, so fields that the switch leaves alone go out as zero, as for
    // ENDAK.
    std::memset(t, 0, len - off);
    uint8_t *last = buf + len - 4;
    uint32_t low = 0;
    switch (pdu.type) {
    case SSCOP_SD:
        low = pdu.ns;
        break;
    case SSCOP_POLL:
        low = pdu.ns;
        put32(t, pdu.nps & SSCOP_SEQ_MASK);
        break;
    case SSCOP_BGN:
    case SSCOP_RS:
    case SSCOP_ER:
        low = pdu.nmr;
        t[3] = uint8_t(pdu.nsq);
        break;
    case SSCOP_BGAK:
    case SSCOP_RSAK:
    case SSCOP_ERAK:
        low = pdu.nmr;
        break;
    case SSCOP_STAT:
        for (size_t i = 0; i < nlist; i++)
            put32(t + 4 * i, list[i] & SSCOP_SEQ_MASK);
        // Placed from the end because the list in front varies in length.
        put32(last - 8, pdu.nps & SSCOP_SEQ_MASK);
        put32(last - 4, pdu.nmr & SSCOP_SEQ_MASK);
        low = pdu.nr;
        break;
    case SSCOP_USTAT:
        // list must hold two words here; pdu.nlist is not consulted.
        put32(t, list[0] & SSCOP_SEQ_MASK);
        put32(t + 4, list[1] & SSCOP_SEQ_MASK);
        put32(t + 8, pdu.nmr & SSCOP_SEQ_MASK);
        low = pdu.nr;
        break;
    default:
        break;
    }
    put32(last, low & SSCOP_SEQ_MASK);
    // Must follow put32(), which writes all four bytes of the word. With infoLen 5, pl is 3 and
    // puts 0xC0 above the type.
    last[0] = uint8_t(pl << 6 | (pdu.type == SSCOP_END ? (pdu.s & 1) << 4 : 0) | pdu.type);
    return len;
}

const char *sscop_pdu_name(uint8_t type, uint8_t variant)
{
    static const char *const names[16] = {"?",  "BGN", "BGAK", "END",  "ENDAK", "RS", "RSAK", "BGREJ",
                                          "SD", "ER",  "POLL", "STAT", "USTAT", "UD", "MD",   "ERAK"};
    if (variant == SSCOP_V_UNI30 && type == SSCOP_SDP)
        return "SDP";
    return names[type & 0xF];
}
