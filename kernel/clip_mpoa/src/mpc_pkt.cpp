/*
 * Encoders, decoders and the checksum of MPOA control packets. Plain byte
 * work with no module state, so that mpoadump and the test peers can link it.
 */
#include <string.h>

#include "mpc_pkt.h"

// Builds requests and replies field by field in a caller's buffer, and locates extensions and
// client entries in received packets. Each builder clears its buffer, has mpoa_fixed write the
// common header, adds addresses and extensions, and sets the checksum last because it covers the
// whole packet. The finders return a byte offset, or -1 when the packet is too short or holds no
// match.
const uint8_t mpoa_llc_ctl[MPOA_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x5E, 0x00, 0x03};
const uint8_t mpoa_llc_tag[MPOA_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x4C};
const uint8_t mpoa_llc_ip[MPOA_LLC_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

uint16_t mpoa_cksum(const uint8_t *pkt, size_t len)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < len; i += 2)
        sum += mpc_get16(pkt + i);
    // An odd last byte counts as the high half of a 16-bit word whose low half is zero.
    if (i < len)
        sum += static_cast<uint32_t>(pkt[i]) << 8;
    // Carries are added back in until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void mpoa_set_cksum(uint8_t *pkt, size_t len)
{
    // The field has to be zero while the sum is taken. With the result stored, mpoa_cksum over the
    // same bytes gives 0, which is how a receiver can check it.
    mpc_put16(pkt + 12, 0);
    mpc_put16(pkt + 12, mpoa_cksum(pkt, len));
}

int mpoa_find_ext(const uint8_t *pkt, size_t len, uint16_t type)
{
    if (len < sizeof(nhrp_fixed_t))
        return -1;
    // An extension offset of 0, or one that points into the fixed header, means there is no list
    // to walk.
    size_t off = mpc_get16(pkt + 14);
    if (off < sizeof(nhrp_fixed_t))
        return -1;
    while (off + 4 <= len) {
        size_t elen = mpc_get16(pkt + off + 2);
        if (off + 4 + elen > len)
            break;
        if (mpc_get16(pkt + off) == type)
            return static_cast<int>(off);
        // The step is at least 4, so the walk ends even over extensions of zero length.
        off += 4 + elen;
    }
    return -1;
}

int mpoa_cie_off(const uint8_t *pkt, size_t len)
{
    if (len < NHRP_SRC_NBMA)
        return -1;
    // The low six bits of the two NBMA octets are the length, so 0x54 counts as 20. A 20-byte
    // source, no subaddress and two 4-byte protocol addresses put the CIE 28 bytes past
    // NHRP_SRC_NBMA.
    size_t off = NHRP_SRC_NBMA + (pkt[18] & 0x3f) + (pkt[19] & 0x3f) + pkt[20] + pkt[21];
    return off <= len ? static_cast<int>(off) : -1;
}

void mpoa_fixed(uint8_t *b, uint16_t pro, uint8_t type, size_t pktsz, size_t extoff)
{
    mpc_put16(b, 3);
    mpc_put16(b + 2, pro);
    b[9] = 32;
    mpc_put16(b + 10, static_cast<uint32_t>(pktsz));
    mpc_put16(b + 14, static_cast<uint32_t>(extoff));
    b[16] = 1;
    b[17] = type;
    b[18] = 20;
    b[19] = 0;
}

size_t mpoa_build_res_req(uint8_t *b, const uint8_t *src_nbma, const uint8_t *dst_ip, uint32_t req_id)
{
    memset(b, 0, MPOA_RES_REQ_LEN);
    mpoa_fixed(b, 0x0800, MPOA_RES_REQ, MPOA_RES_REQ_LEN, 64);
    b[21] = 4;
    mpc_put32(b + 24, req_id);
    memcpy(b + 28, src_nbma, 20);
    memcpy(b + 48, dst_ip, 4);
    /* 52-63: an empty CIE */
    mpc_put16(b + 64, MPOA_EXT_TAG);
    // The tag extension at 64 is a bare 4-byte header. The service extension's 4-byte value at
    // 72-75 and the end extension's length stay zero from the memset.
    mpc_put16(b + 68, MPOA_EXT_SVC);
    mpc_put16(b + 70, 4);
    mpc_put16(b + 76, NHRP_EXT_END);
    mpoa_set_cksum(b, MPOA_RES_REQ_LEN);
    return MPOA_RES_REQ_LEN;
}

size_t mpoa_build_purge_req(uint8_t *b, const uint8_t *src_nbma, const uint8_t *dst_ip, const uint8_t *src_ip,
                            uint8_t prefix)
{
    size_t len = src_ip ? MPOA_PURGE_LEN_SRC : MPOA_PURGE_LEN_NOSRC;
    memset(b, 0, len);
    mpoa_fixed(b, 0, NHRP_PURGE_REQ, len, len);
    b[20] = src_ip ? 4 : 0;
    mpc_put16(b + 22, NHRP_FLAG_N);
    memcpy(b + 28, src_nbma, 20);
    // off is where the CIE starts: 48 without a source protocol address, 52 with one. Its NBMA
    // address follows at off + 12 and the purged address at off + 32.
    size_t off = 48;
    if (src_ip) {
        memcpy(b + off, src_ip, 4);
        off += 4;
    }
    b[off + 1] = prefix;
    b[off + 8] = 20;
    b[off + 10] = 4;
    memcpy(b + off + 12, src_nbma, 20);
    memcpy(b + off + 32, dst_ip, 4);
    mpoa_set_cksum(b, len);
    return len;
}

size_t mpoa_build_cimp_reply(uint8_t *b, size_t cap, const uint8_t *req, size_t req_len, uint8_t code, uint16_t mtu,
                             const uint8_t *own_nbma, uint32_t tag)
{
    int cie = mpoa_cie_off(req, req_len);
    if (cie < 0 || static_cast<size_t>(cie) + sizeof(nhrp_cie_t) > req_len)
        return 0;
    /* fixed header, common part with its addresses, then our CIE */
    size_t body = static_cast<size_t>(cie);
    size_t off = body + sizeof(nhrp_cie_t) + (code == MPOA_CIE_OK ? 20 : 0);
    if (off > cap)
        return 0;
    memset(b, 0, off);
    memcpy(b, req, body);
    // The packet size is written as 0 here and filled in once the extensions have been copied.
    mpoa_fixed(b, mpc_get16(req + 2), MPOA_CIMP_REPLY, 0, off);
    memcpy(b + 4, req + 4, 5);
    b[18] = req[18];
    b[19] = 0;
    mpc_put16(b + 22, 0);
    b[body] = code;
    b[body + 1] = req[cie + 1];
    if (code == MPOA_CIE_OK) {
        mpc_put16(b + body + 4, mtu);
        b[body + 8] = 20;
        memcpy(b + body + 12, own_nbma, 20);
    }
    /* the request's extensions, walked from its ar$extoff within the packet */
    size_t in = mpc_get16(req + 14);
    int ended = 0;
    while (in >= sizeof(nhrp_fixed_t) && in + 4 <= req_len && !ended) {
        uint16_t type = mpc_get16(req + in);
        size_t elen = mpc_get16(req + in + 2);
        if (in + 4 + elen > req_len)
            break;
        if (type == MPOA_EXT_TAG || type == MPOA_EXT_SVC) {
            if (off + 8 > cap)
                return 0;
            memset(b + off, 0, 8);
            // A success carries our own tag. On a refusal the requester's tag extension goes back
            // with its type zeroed but its length and value unchanged.
            if (type == MPOA_EXT_TAG && code == MPOA_CIE_OK) {
                mpc_put16(b + off, MPOA_EXT_TAG);
                mpc_put16(b + off + 2, 4);
                memcpy(b + off + 4, &tag, 4); /* host order: read back as it was given out */
                off += 8;
            } else if (type == MPOA_EXT_SVC) {
                mpc_put16(b + off, MPOA_EXT_SVC);
                mpc_put16(b + off + 2, 4);
                off += 8;
            } else {
                if (off + 4 + elen > cap)
                    return 0;
                mpc_put16(b + off, 0);
                memcpy(b + off + 2, req + in + 2, 2 + elen);
                off += 4 + elen;
            }
        } else {
            if (off + 4 + elen > cap)
                return 0;
            memcpy(b + off, req + in, 4 + elen);
            off += 4 + elen;
            ended = type == NHRP_EXT_END;
        }
        in += 4 + elen;
    }
    // A request list that stopped early, or had no end marker, still gets one in the reply.
    if (!ended) {
        if (off + 4 > cap)
            return 0;
        mpc_put16(b + off, NHRP_EXT_END);
        mpc_put16(b + off + 2, 0);
        off += 4;
    }
    mpc_put16(b + 10, static_cast<uint32_t>(off));
    mpoa_set_cksum(b, off);
    return off;
}
