/*
 * BER through libnetsnmp: the entity's cursors over received and built
 * messages, sub-identifiers converted between oid_t and the library's oid.
 * Daemon thread only.
 */
#include <cstring>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>
#include <net-snmp/library/asn1.h>
#include <net-snmp/library/snmp.h>
#include <net-snmp/library/snmp_impl.h>

#include "ime_ber.h"

// Reads BER elements one at a time from a BerIn and appends them to a BerOut, leaving most of the
// encoding to the library. On the reading side, each library result goes through a bounds check
// before the cursor takes it, and a refusal bumps the shared parse error counter and returns
// false. On the building side, the library lowers the space left itself, p follows only on
// success, and failures are not counted. Composite elements need their inner length first, so
// their parts are encoded in a scratch buffer before the outer header.
static bool parseErr()
{
    SNMP_CNT(6); /* snmpInASNParseErrs */
    return false;
}

static bool advance(BerIn *in, u_char *to, size_t left)
{
    // Covers a null result from the library as well as a pointer that went backwards or past the
    // end, so p never leaves the buffer.
    if (!to || to < in->p || size_t(to - in->p) > in->left)
        return parseErr();
    in->p = to;
    in->left = left;
    return true;
}

// Steps over the tag and length only, leaving the cursor on the contents.
bool berHeader(BerIn *in, U8 *type, size_t *len)
{
    if (in->left < 2)
        return parseErr();
    size_t l = in->left;
    u_char t;
    u_char *c = asn_parse_header(in->p, &l, &t);
    if (!c || size_t(c - in->p) + l > in->left)
        return parseErr();
    // The library turns l into the content length, so what remains is worked out from the pointer.
    // With 9 bytes left and 30 03 in front, len is 3 and left becomes 7, which still includes
    // whatever follows this element.
    size_t rest = in->left - size_t(c - in->p);
    if (!advance(in, c, rest))
        return false;
    *type = t;
    *len = l;
    return true;
}

bool berInt(BerIn *in, long *v)
{
    if (in->left < 2 || in->p[0] != ASN_INT)
        return parseErr();
    size_t l = in->left;
    u_char t;
    u_char *n = asn_parse_int(in->p, &l, &t, v, sizeof(long));
    return n ? advance(in, n, l) : parseErr();
}

bool berUInt(BerIn *in, U8 *type, unsigned long *v)
{
    if (in->left < 2)
        return parseErr();
    size_t l = in->left;
    u_char t;
    u_char *n = asn_parse_unsigned_int(in->p, &l, &t, v, sizeof(unsigned long));
    if (!n)
        return parseErr();
    *type = t;
    return advance(in, n, l);
}

// On failure the cursor and len stay as they were, but name may already hold some leading
// sub-identifiers.
bool berOid(BerIn *in, oid_t *name, U32 *len, U32 cap)
{
    if (in->left < 2 || in->p[0] != ASN_OID)
        return parseErr();
    oid buf[IME_MAX_NAME];
    size_t n = cap < IME_MAX_NAME ? cap : IME_MAX_NAME;
    size_t l = in->left;
    u_char t;
    u_char *e = asn_parse_objid(in->p, &l, &t, buf, &n);
    if (!e)
        return parseErr();
    for (size_t i = 0; i < n; i++) {
        // The library's oid can be wider than 32 bits; refusing here avoids a silent truncation in
        // the cast.
        if (buf[i] > 0xffffffffUL)
            return parseErr();
        name[i] = oid_t(buf[i]);
    }
    *len = U32(n);
    return advance(in, e, l);
}

bool berSkip(BerIn *in)
{
    U8 t;
    size_t l;
    BerIn c = *in;
    if (!berHeader(&c, &t, &l))
        return false;
    // Cannot wrap, because berHeader has already checked that the contents fit in what is left.
    c.p += l;
    c.left -= l;
    *in = c;
    return true;
}

bool berComHeader(BerIn *in, long *version, U8 *comm, U32 *commLen)
{
    if (in->left < 2)
        return parseErr();
    // One byte above the limit, so a community that is just too long can still be recognised by
    // its length.
    u_char c[IME_COMM_MAX + 1];
    size_t cl = sizeof c;
    size_t l = in->left;
    u_char *e = snmp_comstr_parse(in->p, &l, c, &cl, version);
    if (!e || cl > IME_COMM_MAX)
        return parseErr();
    memcpy(comm, c, cl);
    *commLen = U32(cl);
    return advance(in, e, l);
}

// name needs room for IME_MAX_NAME entries, as no capacity is passed. val points into the received
// buffer at the value's own tag, and valEnc counts its header and contents, so the pair can be
// handed to berPutVarBind unchanged.
bool berVarBind(BerIn *in, oid_t *name, U32 *nameLen, U8 *valType, const U8 **val, size_t *valEnc)
{
    if (in->left < 2)
        return parseErr();
    oid buf[IME_MAX_NAME];
    size_t n = IME_MAX_NAME;
    u_char t;
    size_t vl;
    u_char *v = nullptr;
    size_t l = in->left;
    u_char *e = snmp_parse_var_op(in->p, buf, &n, &t, &vl, &v, &l);
    if (!e || !v || v < in->p || e > in->p + in->left || e < v)
        return parseErr();
    for (size_t i = 0; i < n; i++) {
        if (buf[i] > 0xffffffffUL)
            return parseErr();
        name[i] = oid_t(buf[i]);
    }
    *nameLen = U32(n);
    *valType = t;
    *val = v;
    *valEnc = size_t(e - v);
    return advance(in, e, in->left - size_t(e - in->p));
}

static bool moved(BerOut *o, u_char *to)
{
    if (!to)
        return false;
    o->p = to;
    return true;
}

bool berPutInt(BerOut *o, U8 type, long v) { return moved(o, asn_build_int(o->p, &o->left, type, &v, sizeof v)); }
bool berPutUInt(BerOut *o, U8 type, unsigned long v)
{
    return moved(o, asn_build_unsigned_int(o->p, &o->left, type, &v, sizeof v));
}
bool berPutStr(BerOut *o, U8 type, const U8 *s, size_t n)
{
    // Gives the library a valid address for an empty string; a null s therefore requires n to be
    // 0.
    static const U8 none = 0;
    return moved(o, asn_build_string(o->p, &o->left, type, s ? s : &none, n));
}
bool berPutOid(BerOut *o, const oid_t *name, U32 len)
{
    if (len > IME_MAX_NAME)
        return false;
    oid buf[IME_MAX_NAME];
    for (U32 i = 0; i < len; i++)
        buf[i] = name[i];
    return moved(o, asn_build_objid(o->p, &o->left, ASN_OID, buf, len));
}
bool berPutNull(BerOut *o) { return moved(o, asn_build_null(o->p, &o->left, ASN_NUL)); }
bool berPutHeader(BerOut *o, U8 type, size_t n) { return moved(o, asn_build_header(o->p, &o->left, type, n)); }
bool berPutRaw(BerOut *o, const U8 *b, size_t n)
{
    if (n > o->left)
        return false;
    // Lets b be null when n is 0; memmove also permits a source that overlaps the output.
    if (n)
        memmove(o->p, b, n);
    o->p += n;
    o->left -= n;
    return true;
}

bool berPutVarBind(BerOut *o, const oid_t *name, U32 len, const U8 *valEnc, size_t valLen)
{
    // A 32-bit sub-identifier needs at most 5 bytes at 7 bits each; the extra 8 leave room for tag
    // and length.
    U8 tmp[IME_MAX_NAME * 5 + 8];
    BerOut t{tmp, sizeof tmp};
    if (!berPutOid(&t, name, len))
        return false;
    size_t nl = size_t(t.p - tmp);
    return berPutHeader(o, ASN_SEQ, nl + valLen) && berPutRaw(o, tmp, nl) && berPutRaw(o, valEnc, valLen);
}

// pdu holds the contents without their header.
bool berMessage(BerOut *o, const U8 *comm, U32 commLen, long version, U8 pduType, const U8 *pdu, size_t pduLen)
{
    U8 hdr[8];
    BerOut h{hdr, sizeof hdr};
    if (!berPutHeader(&h, pduType, pduLen))
        return false;
    size_t hl = size_t(h.p - hdr);
    size_t cl = commLen;
    u_char c[IME_COMM_MAX + 1];
    memcpy(c, comm, commLen);
    // The outer length must count the PDU header too, which is why that was built first: 40 bytes
    // of contents give a 2-byte header and 42 here.
    u_char *e = snmp_comstr_build(o->p, &o->left, c, &cl, &version, hl + pduLen);
    if (!e)
        return false;
    o->p = e;
    return berPutRaw(o, hdr, hl) && berPutRaw(o, pdu, pduLen);
}
