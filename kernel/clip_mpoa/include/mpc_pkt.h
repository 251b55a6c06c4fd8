/*
 * MPOA control packets (NHRP-based) as they travel on MPOA VCCs behind
 * LLC/SNAP AA-AA-03 00-00-5E 00-03: fixed header, common part, CIE and
 * extensions, all in network order. One header for the module, mpoadump and
 * the test peers; the walkers below never read past the length they are given.
 */
#ifndef MPC_PKT_H
#define MPC_PKT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define MPC_PKT_ASSERT(c, m) static_assert(c, m)
#else
#define MPC_PKT_ASSERT(c, m) _Static_assert(c, m)
#endif

#define MPOA_LLC_LEN 8
extern const uint8_t mpoa_llc_ctl[MPOA_LLC_LEN]; /* AA-AA-03 00-00-5E 00-03 */
extern const uint8_t mpoa_llc_tag[MPOA_LLC_LEN]; /* AA-AA-03 00-00-00 88-4C */
extern const uint8_t mpoa_llc_ip[MPOA_LLC_LEN];  /* AA-AA-03 00-00-00 08-00 */

/* operation types */
#define NHRP_PURGE_REQ   5
#define NHRP_PURGE_REPLY 6
#define MPOA_CIMP_REQ    128
#define MPOA_CIMP_REPLY  129
#define MPOA_EPURGE_REQ  130
#define MPOA_EPURGE_REP  131
#define MPOA_KEEPALIVE   132
#define MPOA_TRIGGER     133
#define MPOA_RES_REQ     134
#define MPOA_RES_REPLY   135

/* extension types */
#define MPOA_EXT_TAG  0x1001
#define MPOA_EXT_SVC  0x1002
#define MPOA_EXT_KA   0x1003
#define MPOA_EXT_DLL  0x9000
#define NHRP_EXT_END  0x8000
#define NHRP_FLAG_N   0x8000 /* purge: no reply wanted */
#define MPOA_DFLT_MTU 9180

/* CIE codes of a cache imposition reply */
#define MPOA_CIE_OK       0
#define MPOA_CIE_NORES    129
#define MPOA_CIE_BADHDR   132
#define MPOA_CIE_BADPARAM 136

/* the fixed header */
typedef struct nhrp_fixed {
    uint8_t afn[2];
    uint8_t pro_type[2];
    uint8_t pro_snap[5];
    uint8_t hopcnt;
    uint8_t pktsz[2];
    uint8_t chksum[2];
    uint8_t extoff[2];
    uint8_t version;
    uint8_t type;
    uint8_t shtl;
    uint8_t sstl;
} nhrp_fixed_t;
MPC_PKT_ASSERT(sizeof(nhrp_fixed_t) == 20, "nhrp_fixed_t size");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, hopcnt) == 9, "nhrp_fixed_t.hopcnt");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, pktsz) == 10, "nhrp_fixed_t.pktsz");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, chksum) == 12, "nhrp_fixed_t.chksum");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, extoff) == 14, "nhrp_fixed_t.extoff");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, version) == 16, "nhrp_fixed_t.version");
MPC_PKT_ASSERT(offsetof(nhrp_fixed_t, shtl) == 18, "nhrp_fixed_t.shtl");

/* the start of the common part, then NBMA and protocol addresses */
typedef struct nhrp_common {
    uint8_t spl; /* source protocol-address length */
    uint8_t dpl;
    uint8_t flags[2];
    uint8_t req_id[4];
} nhrp_common_t;
MPC_PKT_ASSERT(sizeof(nhrp_common_t) == 8, "nhrp_common_t size");
#define NHRP_COMMON_OFF 20
#define NHRP_SRC_NBMA   28 /* source NBMA address */

/* client information element header, then NBMA, subaddress, protocol address */
typedef struct nhrp_cie {
    uint8_t code;
    uint8_t prefix;
    uint8_t rsvd[2];
    uint8_t mtu[2];
    uint8_t holding[2];
    uint8_t cli_tl; /* client NBMA type and length */
    uint8_t cli_stl;
    uint8_t cli_pl;
    uint8_t pref;
} nhrp_cie_t;
MPC_PKT_ASSERT(sizeof(nhrp_cie_t) == 12, "nhrp_cie_t size");
MPC_PKT_ASSERT(offsetof(nhrp_cie_t, mtu) == 4, "nhrp_cie_t.mtu");
MPC_PKT_ASSERT(offsetof(nhrp_cie_t, holding) == 6, "nhrp_cie_t.holding");
MPC_PKT_ASSERT(offsetof(nhrp_cie_t, cli_tl) == 8, "nhrp_cie_t.cli_tl");

/* the 0x9000 value: cache id, ELAN identifier, header length, header */
#define MPOA_DLL_HDR_OFF 9

/* the ATM Forum device-type TLV, from its type field */
#define MPOA_TLV_TYPE    0x00A03E2Au
#define MPOA_TLV_LEN_OFF 4
#define MPOA_TLV_DEV_OFF 5
#define MPOA_TLV_NMAC    6
#define MPOA_TLV_MPS     7
#define MPOA_DEV_MPS     1
#define MPOA_DEV_MPC     2
#define MPOA_DEV_BOTH    3
#define MPOA_MPC_TLV_LEN 27 /* what this client announces */

static inline uint16_t mpc_get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
static inline uint32_t mpc_get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
static inline void mpc_put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
static inline void mpc_put32(uint8_t *p, uint32_t v)
{
    mpc_put16(p, v >> 16);
    mpc_put16(p + 2, v);
}

#ifdef __cplusplus
extern "C" {
#endif
/* Internet checksum over len bytes (an odd last byte is the high byte of a final word) */
uint16_t mpoa_cksum(const uint8_t *pkt, size_t len);
/* fills ar$chksum of an NHRP packet of len bytes */
void mpoa_set_cksum(uint8_t *pkt, size_t len);
/* the first extension of the type, from ar$extoff within len bytes: offset of its header, or -1 */
int mpoa_find_ext(const uint8_t *pkt, size_t len, uint16_t type);
/* offset of the first CIE (after the common part and its addresses), or -1 when it lies beyond len */
int mpoa_cie_off(const uint8_t *pkt, size_t len);

/* the fixed header of an MPOA packet: AFN 3, hop count 32, version 1, NSAP source of 20 bytes */
void mpoa_fixed(uint8_t *b, uint16_t pro, uint8_t type, size_t pktsz, size_t extoff);
/* builders: the NHRP packet (no LLC/SNAP) into buf; each returns its length */
#define MPOA_RES_REQ_LEN 80
size_t mpoa_build_res_req(uint8_t *buf, const uint8_t *src_nbma, const uint8_t *dst_ip, uint32_t req_id);
#define MPOA_PURGE_LEN_SRC   88
#define MPOA_PURGE_LEN_NOSRC 84
size_t mpoa_build_purge_req(uint8_t *buf, const uint8_t *src_nbma, const uint8_t *dst_ip, const uint8_t *src_ip,
                            uint8_t prefix);
/* a cache imposition reply to the request req (req_len bytes, already checked); returns 0 when it would not fit cap */
size_t mpoa_build_cimp_reply(uint8_t *buf, size_t cap, const uint8_t *req, size_t req_len, uint8_t code, uint16_t mtu,
                             const uint8_t *own_nbma, uint32_t tag);
#ifdef __cplusplus
}
#endif
#endif
