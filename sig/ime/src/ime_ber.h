/*
 * The entity's shim over libnetsnmp's BER routines: the CMU-style names the
 * agent, parser and builders use, with 32-bit sub-identifiers converted
 * through an oid[128] buffer, integers through long, and every decoder
 * failure counted in snmpInASNParseErrs. Daemon thread only.
 */
#ifndef IME_BER_H
#define IME_BER_H

#include "ime.h"

#define IME_MAX_NAME  128
#define IME_COMM_MAX  64
#define ASN_INT       0x02
#define ASN_STR       0x04
#define ASN_NUL       0x05
#define ASN_OID       0x06
#define ASN_SEQ       0x30
#define ASN_IPADDR    0x40
#define ASN_CNT32     0x41
#define ASN_TICKS     0x43
#define ASN_NSAPADDR  0x45
#define PDU_GET       0xA0
#define PDU_GETNEXT   0xA1
#define PDU_RESPONSE  0xA2
#define PDU_SET       0xA3
#define PDU_TRAP      0xA4
#define PDU_GETBULK   0xA5
#define SNMP_NOERROR  0
#define SNMP_TOOBIG   1
#define SNMP_NOSUCH   2
#define SNMP_BADVALUE 3
#define SNMP_READONLY 4
#define SNMP_GENERR   5

/* A cursor over received bytes: every read checks what is left. */
struct BerIn {
    U8 *p;
    size_t left;
};
/* A cursor over a bounded output area. */
struct BerOut {
    U8 *p;
    size_t left;
};

/* Each returns false (and counts a parse error) when the item is malformed or
 * does not lie within the input. */
bool berHeader(BerIn *in, U8 *type, size_t *len); /* header only; *len the content length */
bool berInt(BerIn *in, long *v);
bool berUInt(BerIn *in, U8 *type, unsigned long *v);
bool berOid(BerIn *in, oid_t *name, U32 *len, U32 cap);
bool berSkip(BerIn *in); /* one whole item */
/* community header: version and community (at most 64 octets) */
bool berComHeader(BerIn *in, long *version, U8 *comm, U32 *commLen);
/* one binding: name, value type, the value's whole encoding (type, length, contents) */
bool berVarBind(BerIn *in, oid_t *name, U32 *nameLen, U8 *valType, const U8 **val, size_t *valEnc);

bool berPutInt(BerOut *o, U8 type, long v);
bool berPutUInt(BerOut *o, U8 type, unsigned long v);
bool berPutStr(BerOut *o, U8 type, const U8 *s, size_t n);
bool berPutOid(BerOut *o, const oid_t *name, U32 len);
bool berPutNull(BerOut *o);
/* A header of the minimal length form for content of n octets. */
bool berPutHeader(BerOut *o, U8 type, size_t n);
bool berPutRaw(BerOut *o, const U8 *b, size_t n);
/* name = value, where value is a complete encoding */
bool berPutVarBind(BerOut *o, const oid_t *name, U32 len, const U8 *valEnc, size_t valLen);

/* A v1 message around a PDU: header, version 0, community, then the PDU. */
bool berMessage(BerOut *o, const U8 *comm, U32 commLen, long version, U8 pduType, const U8 *pdu, size_t pduLen);

#endif
