// Encoder and decoder of the signalling messages and their elements, with
// the element checks (length by length, action indicators, mandatory
// elements per message). Stateless: no lock.
#include <cstring>

#include "q93b_ie.h"

namespace
{

// One sub-element of an element's contents: an id octet followed by nbytes octets of value, kept
// in slot idx of an AmSubIe. A row with id 0 ends each table, so 0 cannot be used as a real id,
// and nbytes may not exceed 4 because the value is gathered in a U32.
struct SubDef {
    U8 id, nbytes, idx;
};
// A size of 0, as for 0xBE, marks a sub-element that is a bare flag: the id octet alone carries
// the information, and the value stored for it is 0.
const SubDef kTrfc[] = {{0x82, 3, AM_TD_FPCR0},
                        {0x83, 3, AM_TD_BPCR0},
                        {0x84, 3, AM_TD_FPCR01},
                        {0x85, 3, AM_TD_BPCR01},
                        {0x88, 3, AM_TD_FSCR0},
                        {0x89, 3, AM_TD_BSCR0},
                        {0x90, 3, AM_TD_FSCR01},
                        {0x91, 3, AM_TD_BSCR01},
                        {0xA0, 3, AM_TD_FMBS0},
                        {0xA1, 3, AM_TD_BMBS0},
                        {0xB0, 3, AM_TD_FMBS01},
                        {0xB1, 3, AM_TD_BMBS01},
                        {0xBE, 0, AM_TD_BEST_EFFORT},
                        {0xBF, 1, AM_TD_TMOPT},
                        {0x92, 3, AM_TD_FMCR},
                        {0x93, 3, AM_TD_BMCR},
                        {0, 0, 0}};
const SubDef kMinTrfc[] = {{0x82, 3, AM_TD_FPCR0},
                           {0x83, 3, AM_TD_BPCR0},
                           {0x84, 3, AM_TD_FPCR01},
                           {0x85, 3, AM_TD_BPCR01},
                           {0x92, 3, AM_TD_FMCR},
                           {0x93, 3, AM_TD_BMCR},
                           {0, 0, 0}};
const SubDef kAal5[] = {
    {0x8C, 2, AM_AAL_FCPCS}, {0x81, 2, AM_AAL_BCPCS}, {0x83, 1, AM_AAL_MODE}, {0x84, 1, AM_AAL_SSCS}, {0, 0, 0}};
const SubDef kAal34[] = {{0x8C, 2, AM_AAL_FCPCS}, {0x81, 2, AM_AAL_BCPCS}, {0x82, 4, AM_AAL_MID},
                         {0x83, 1, AM_AAL_MODE},  {0x84, 1, AM_AAL_SSCS},  {0, 0, 0}};
const SubDef kAbrSetup[] = {{0xC2, 3, AM_ABR_FICR}, {0xC3, 3, AM_ABR_BICR},
                            {0xC4, 3, AM_ABR_FTBE}, {0xC5, 3, AM_ABR_BTBE},
                            {0xC6, 3, AM_ABR_RTT},  {0xC8, 1, AM_ABR_FRIF},
                            {0xC9, 1, AM_ABR_BRIF}, {0xCA, 1, AM_ABR_FRDF},
                            {0xCB, 1, AM_ABR_BRDF}, {0, 0, 0}};
const SubDef kAbrAdd[] = {{0xC2, 4, AM_ABRA_FWD}, {0xC3, 4, AM_ABRA_BWD}, {0, 0, 0}};
const SubDef kExtQos[] = {{0x94, 3, AM_XQ_FACDV},
                          {0x95, 3, AM_XQ_BACDV},
                          {0x96, 3, AM_XQ_FCCDV},
                          {0x97, 3, AM_XQ_BCCDV},
                          {0xA2, 1, AM_XQ_FCLR},
                          {0xA3, 1, AM_XQ_BCLR},
                          {0, 0, 0}};
const SubDef kE2e[] = {{0x01, 2, AM_E2E_CUM}, {0x03, 2, AM_E2E_MAX}, {0x0A, 0, AM_E2E_NETGEN}, {0, 0, 0}};

// Types 3 and 4 share a table. A null result means that the type has no sub-elements known here,
// and both dAal and eAal then handle the type octet alone.
const SubDef *aalTable(U8 type) { return type == 5 ? kAal5 : (type == 3 || type == 4) ? kAal34 : nullptr; }

// ---- byte writer ----
struct W {
    U8 *b;
    // n never passes cap. Once an octet has been refused ovf stays true, so a caller may write a
    // whole run of fields and test it once at the end.
    size_t cap, n = 0;
    bool ovf = false;
    void u8(U32 v)
    {
        if (n < cap)
            b[n++] = U8(v);
        else
            ovf = true;
    }
    // Writes the low nb octets of v, most significant first: be(0x0102, 2) gives 01 02. With nb 0
    // nothing is written, which is what encSub relies on for bare flags.
    void be(U32 v, int nb)
    {
        for (int i = nb - 1; i >= 0; i--)
            u8(v >> (8 * i));
    }
    void bytes(const U8 *p, size_t k)
    {
        for (size_t i = 0; i < k; i++)
            u8(p[i]);
    }
};

// Walks the contents as a chain of id and value. The octets 82 00 01 00 match the 3-octet row of
// 0x82, store 256 and move o on by 4. Empty contents succeed and leave the element present with no
// values. After a failure, slots set earlier remain, so the caller has to discard them.
int decSub(const U8 *p, size_t len, const SubDef *tab, AmSubIe *e)
{
    size_t o = 0;
    while (o < len) {
        const SubDef *d = tab;
        while (d->id && d->id != p[o])
            d++;
        // A sub-element carries no length of its own, so the size of an unknown id cannot be known
        // and the rest cannot be read. The same test stops a value that would run past len.
        if (!d->id || o + 1 + d->nbytes > len)
            return -1;
        U32 v = 0;
        for (int i = 0; i < d->nbytes; i++)
            v = (v << 8) | p[o + 1 + i];
        e->set(d->idx, v);
        o += 1 + d->nbytes;
    }
    e->pres = 1;
    return 0;
}
// Output follows the table's order, not the order in which the sub-elements were received, so
// decoding and encoding again may reorder them.
void encSub(W &w, const SubDef *tab, const AmSubIe &e)
{
    for (const SubDef *d = tab; d->id; d++)
        if (e.has(d->idx)) {
            w.u8(d->id);
            w.be(e.val[d->idx], d->nbytes);
        }
}

// ---- element decoders: contents (p, len) into the event; 0 or -1 ----
typedef int (*IeDec)(const U8 *p, size_t len, U8 uni, AmEvnt *ev);
// rep picks the repetition to write. Only the cause and BLLI encoders use it, as the other
// elements have a single instance in the event.
typedef void (*IeEnc)(W &w, const AmEvnt &ev, U8 uni, int rep);

int dCause(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    // The first free slot is taken. A cause that fails the checks leaves its slot unused, so a
    // valid second one then lands in slot 0. The maxRep of 2 in kIes keeps a third from
    // overwriting slot 1.
    AmCause *c = ev->cause[0].pres ? &ev->cause[1] : &ev->cause[0];
    if (len < 2 || !(p[0] & 0x80) || !(p[1] & 0x80))
        return -1;
    c->loc = p[0] & 0x0F;
    c->value = p[1] & 0x7F;
    // Diagnostics beyond AM_DIAG_MAX are cut off, not treated as an error. The check above
    // guarantees len is at least 2, so the subtraction cannot wrap.
    c->diagLen = U8(len - 2 > AM_DIAG_MAX ? AM_DIAG_MAX : len - 2);
    memcpy(c->diag, p + 2, c->diagLen);
    c->pres = 1;
    return 0;
}
void eCause(W &w, const AmEvnt &ev, U8, int rep)
{
    const AmCause &c = ev.cause[rep];
    w.u8(0x80 | (c.loc & 0x0F));
    w.u8(0x80 | (c.value & 0x7F));
    w.bytes(c.diag, c.diagLen > AM_DIAG_MAX ? AM_DIAG_MAX : c.diagLen);
}
int dCallSt(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 1)
        return -1;
    ev->callSt.state = p[0] & 0x3F;
    ev->callSt.pres = 1;
    return 0;
}
void eCallSt(W &w, const AmEvnt &ev, U8, int) { w.u8(ev.callSt.state & 0x3F); }
int dEndPtRef(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    // Only type 0 is accepted, which is why the encoder can write a constant 0 in front of the
    // 16-bit value.
    if (len != 3 || p[0] != 0)
        return -1;
    ev->endPtRef.type = 0;
    ev->endPtRef.val = U16(p[1] << 8 | p[2]);
    ev->endPtRef.pres = 1;
    return 0;
}
void eEndPtRef(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(0);
    w.be(ev.endPtRef.val, 2);
}
int dEndPtSt(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 1)
        return -1;
    ev->endPtSt.state = p[0] & 0x3F;
    ev->endPtSt.pres = 1;
    return 0;
}
void eEndPtSt(W &w, const AmEvnt &ev, U8, int) { w.u8(ev.endPtSt.state & 0x3F); }
int dAal(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len < 1)
        return -1;
    ev->aal.lead = p[0];
    // The first octet selects the table for the rest. For a type without a table the remaining
    // octets are accepted unread, and encoding gives back one octet only.
    const SubDef *t = aalTable(p[0]);
    if (t && decSub(p + 1, len - 1, t, &ev->aal) != 0)
        return -1;
    ev->aal.pres = 1; // other AAL types: the type alone is kept
    return 0;
}
void eAal(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(ev.aal.lead);
    if (const SubDef *t = aalTable(ev.aal.lead))
        encSub(w, t, ev.aal);
}
// The table and the event member are template arguments, so each instantiation has the plain IeDec
// signature and can stand in kIes. Elements made up purely of sub-elements need no decoder of
// their own.
template <const SubDef *T, AmSubIe AmEvnt::*F> int dSubT(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    return decSub(p, len, T, &(ev->*F));
}
template <const SubDef *T, AmSubIe AmEvnt::*F> void eSubT(W &w, const AmEvnt &ev, U8, int) { encSub(w, T, ev.*F); }
int dExtQos(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len < 1)
        return -1;
    // The first octet is a field of its own, not a sub-element id, so the walk starts one octet
    // later. It is stored as received, without a range check.
    if (decSub(p + 1, len - 1, kExtQos, &ev->extQos) != 0)
        return -1;
    ev->extQos.lead = p[0];
    return 0;
}
void eExtQos(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(ev.extQos.lead);
    encSub(w, kExtQos, ev.extQos);
}
int dConId(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 5 || !(p[0] & 0x80))
        return -1;
    AmConId &c = ev->conId;
    // The first octet packs two fields under the top bit. For 88 00 05 00 20 this gives vpas 1,
    // prefExcl 0, vpci 5 and vci 32.
    c.vpas = (p[0] >> 3) & 3;
    c.prefExcl = p[0] & 7;
    c.vpci = U16(p[1] << 8 | p[2]);
    c.vci = U16(p[3] << 8 | p[4]);
    c.pres = 1;
    return 0;
}
void eConId(W &w, const AmEvnt &ev, U8, int)
{
    const AmConId &c = ev.conId;
    w.u8(0x80 | (c.vpas & 3) << 3 | (c.prefExcl & 7));
    w.be(c.vpci, 2);
    w.be(c.vci, 2);
}
int dQos(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 2)
        return -1;
    ev->qos = {1, p[0], p[1]};
    return 0;
}
void eQos(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(ev.qos.fwd);
    w.u8(ev.qos.bwd);
}
int dBhi(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    // One type octet plus at most 8 octets of information. A length of 1 is valid and means a type
    // with no information, and the lower bound keeps len - 1 from wrapping.
    if (len < 1 || len > 9 || !(p[0] & 0x80))
        return -1;
    ev->bhi.type = p[0] & 0x7F;
    ev->bhi.len = U8(len - 1);
    memcpy(ev->bhi.info, p + 1, len - 1);
    ev->bhi.pres = 1;
    return 0;
}
void eBhi(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(0x80 | (ev.bhi.type & 0x7F));
    w.bytes(ev.bhi.info, ev.bhi.len > 8 ? 8 : ev.bhi.len);
}
// Takes two or three octets. A clear top bit in the first announces an extra octet, whose meaning
// depends on uni; the last octet holds clipping and upcc in either form.
int dBbc(const U8 *p, size_t len, U8 uni, AmEvnt *ev)
{
    AmBBrCap &b = ev->bbc;
    if (len < 2)
        return -1;
    b.bearerClass = p[0] & 0x1F;
    size_t o = 1;
    if (!(p[0] & 0x80)) {
        // The total length must agree with the top bit of the first octet, and the middle octet
        // must itself end its group, so no longer chain is accepted.
        if (len != 3 || !(p[1] & 0x80))
            return -1;
        // The same octet is read in two ways. 0x85 gives atc 5 for AM_UNI40, but trafficType 1 and
        // timingReq 1 otherwise.
        if (uni == AM_UNI40) {
            b.atcPres = 1;
            b.atc = p[1] & 0x7F;
        } else {
            b.ttPres = 1;
            b.trafficType = (p[1] >> 2) & 7;
            b.timingReq = p[1] & 3;
        }
        o = 2;
    } else if (len != 2) {
        return -1;
    }
    if (!(p[o] & 0x80))
        return -1;
    b.clipping = (p[o] >> 5) & 3;
    b.upcc = p[o] & 3;
    b.pres = 1;
    return 0;
}
void eBbc(W &w, const AmEvnt &ev, U8, int)
{
    const AmBBrCap &b = ev.bbc;
    // The presence flags, not uni, decide whether the middle octet is written. The top bit of the
    // first octet has to match that choice, or dBbc would reject the result. If both flags are
    // set, atc wins.
    bool ext = b.atcPres || b.ttPres;
    w.u8((ext ? 0 : 0x80) | (b.bearerClass & 0x1F));
    if (b.atcPres)
        w.u8(0x80 | (b.atc & 0x7F));
    else if (b.ttPres)
        w.u8(0x80 | (b.trafficType & 7) << 2 | (b.timingReq & 3));
    w.u8(0x80 | (b.clipping & 3) << 5 | (b.upcc & 3));
}

// Layer 2 protocols that may be followed by a mode octet. Decoder and encoder both consult this,
// so a value added here changes what is read and what is written together.
bool l2HasMode(U8 p) { return p == 6 || p == 7 || p == 9 || p == 10 || p == 11 || p == 14 || p == 17; }
bool l3HasMode(U8 p) { return p == 6 || p == 7 || p == 8; }

int dBlliIn(const U8 *p, size_t len, AmBlli &b);
// Fills the first free entry, so entries keep the order of arrival.
int dBlli(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    int k = 0;
    while (k < AM_MAX_BLLI && ev->blli[k].pres)
        k++;
    if (k == AM_MAX_BLLI)
        return 0; // further repetitions are not used
    if (dBlliIn(p, len, ev->blli[k]) == 0)
        return 0;
    // Parsing writes straight into the entry, so a failure may leave it half filled. Resetting it
    // frees the slot for the next repetition and leaves earlier entries untouched.
    ev->blli[k] = {};
    return -1;
}
// Reads one group per layer until the octets run out. Groups may come in any order but each layer
// only once. Within a group a clear top bit means that another octet belongs to it. Empty contents
// succeed with no layer set.
int dBlliIn(const U8 *p, size_t len, AmBlli &b)
{
    int k = 0;
    (void)k;
    size_t o = 0;
    auto more = [&](size_t n) { return o + n <= len; };
    while (o < len) {
        U8 oct = p[o];
        // Bits 7 and 6 name the layer and the low five bits the protocol: 0x6B is layer 3,
        // protocol 0x0B, with its top bit clear, so more octets follow.
        U8 layer = (oct >> 5) & 3;
        if (layer == 1) {
            // Layer 1 has no extension octets, so its only octet must have the top bit set.
            if (b.l1Pres || !(oct & 0x80))
                return -1;
            b.l1Pres = 1;
            b.l1 = oct & 0x1F;
            o++;
        } else if (layer == 2) {
            if (b.l2Pres)
                return -1;
            b.l2Pres = 1;
            b.l2 = oct & 0x1F;
            o++;
            if (!(oct & 0x80)) {
                if (!more(1))
                    return -1;
                U8 a = p[o++];
                if (l2HasMode(b.l2)) {
                    b.l2ModePres = 1;
                    b.l2Mode = (a >> 5) & 3;
                    b.l2Q933Pres = 1;
                    b.l2Q933 = a & 3;
                    // A clear top bit on the mode octet announces a window size octet, which has
                    // to close the group.
                    if (!(a & 0x80)) {
                        if (!more(1) || !(p[o] & 0x80))
                            return -1;
                        b.l2WinPres = 1;
                        b.l2Win = p[o++] & 0x7F;
                    }
                } else if (b.l2 == 0x10) {
                    if (!(a & 0x80))
                        return -1;
                    b.l2UserPres = 1;
                    b.l2User = a & 0x7F;
                } else {
                    // The layout of an extension to any other protocol is not known, so the start
                    // of the next group could not be found.
                    return -1;
                }
            }
        } else if (layer == 3) {
            if (b.l3Pres)
                return -1;
            b.l3Pres = 1;
            b.l3 = oct & 0x1F;
            o++;
            if (!(oct & 0x80)) {
                if (!more(1))
                    return -1;
                U8 a = p[o++];
                if (l3HasMode(b.l3)) {
                    b.l3ModePres = 1;
                    b.l3Mode = (a >> 5) & 3;
                    if (!(a & 0x80)) {
                        if (!more(1))
                            return -1;
                        // After the mode octet may come the packet size, and after that the window
                        // size, each announced by a clear top bit in the octet before it.
                        U8 c = p[o++];
                        b.l3PktPres = 1;
                        b.l3Pkt = c & 0x0F;
                        if (!(c & 0x80)) {
                            if (!more(1) || !(p[o] & 0x80))
                                return -1;
                            b.l3WinPres = 1;
                            b.l3Win = p[o++] & 0x7F;
                        }
                    }
                } else if (b.l3 == 0x10) {
                    if (!(a & 0x80))
                        return -1;
                    b.l3UserPres = 1;
                    b.l3User = a & 0x7F;
                } else if (b.l3 == 0x0B) {
                    // The 8-bit ipi is spread over two octets, so the first must have its top bit
                    // clear, and the second must exist and have it set.
                    if ((a & 0x80) || !more(1) || !(p[o] & 0x80))
                        return -1;
                    b.ipiPres = 1;
                    // The first octet gives the upper seven bits and bit 7 of the second gives the
                    // lowest. 0x67 followed by 0xC0 yields 0xCE | 1 = 0xCF.
                    b.ipi = U8((a & 0x7F) << 1 | ((p[o] >> 6) & 1));
                    o++;
                    if (b.ipi == 0x80) {
                        // An ipi of 0x80 is followed by six more octets: a fixed 0x80, three for
                        // oui and two for pid. All six must be there before any is copied.
                        if (!more(6) || p[o] != 0x80)
                            return -1;
                        b.snapPres = 1;
                        memcpy(b.oui, p + o + 1, 3);
                        memcpy(b.pid, p + o + 4, 2);
                        o += 6;
                    }
                } else {
                    return -1;
                }
            }
        } else {
            return -1;
        }
    }
    b.pres = 1;
    return 0;
}
// Writes the layers in the order 1, 2, 3. Extension octets go out only if the protocol allows them
// and the matching flag is set; otherwise the layer shrinks to one octet with its top bit set.
// Protocol 6 at layer 2 without a mode becomes 0xC6.
void encBlli(W &w, const AmBlli &b)
{
    if (b.l1Pres)
        w.u8(0x80 | 0x20 | (b.l1 & 0x1F));
    if (b.l2Pres) {
        if (l2HasMode(b.l2) && b.l2ModePres) {
            w.u8(0x40 | (b.l2 & 0x1F));
            w.u8((b.l2WinPres ? 0 : 0x80) | (b.l2Mode & 3) << 5 | (b.l2Q933 & 3));
            if (b.l2WinPres)
                w.u8(0x80 | (b.l2Win & 0x7F));
        } else if (b.l2 == 0x10 && b.l2UserPres) {
            w.u8(0x40 | 0x10);
            w.u8(0x80 | (b.l2User & 0x7F));
        } else {
            w.u8(0x80 | 0x40 | (b.l2 & 0x1F));
        }
    }
    if (b.l3Pres) {
        if (l3HasMode(b.l3) && b.l3ModePres) {
            w.u8(0x60 | (b.l3 & 0x1F));
            w.u8((b.l3PktPres ? 0 : 0x80) | (b.l3Mode & 3) << 5);
            if (b.l3PktPres) {
                w.u8((b.l3WinPres ? 0 : 0x80) | (b.l3Pkt & 0x0F));
                if (b.l3WinPres)
                    w.u8(0x80 | (b.l3Win & 0x7F));
            }
        } else if (b.l3 == 0x10 && b.l3UserPres) {
            w.u8(0x60 | 0x10);
            w.u8(0x80 | (b.l3User & 0x7F));
        } else if (b.l3 == 0x0B && b.ipiPres) {
            w.u8(0x60 | 0x0B);
            // The shift leaves the top bit clear, which tells the reader that the octet with the
            // lowest bit follows. This mirrors the split undone in dBlliIn.
            w.u8(b.ipi >> 1);
            w.u8(0x80 | (b.ipi & 1) << 6);
            if (b.ipi == 0x80 && b.snapPres) {
                w.u8(0x80);
                w.bytes(b.oui, 3);
                w.bytes(b.pid, 2);
            }
        } else {
            w.u8(0x80 | 0x60 | (b.l3 & 0x1F));
        }
    }
}
void eBlli(W &w, const AmEvnt &ev, U8, int rep) { encBlli(w, ev.blli[rep]); }

// Shared by both party numbers. The calling flag permits the second octet with presentation and
// screening; for a called number a clear top bit in the first octet is an error.
int dPty(const U8 *p, size_t len, AmPtyNmb *a, bool calling)
{
    if (len < 1)
        return -1;
    a->type = (p[0] >> 4) & 7;
    a->plan = p[0] & 0x0F;
    size_t o = 1;
    if (!(p[0] & 0x80)) {
        if (!calling || len < 2 || !(p[1] & 0x80))
            return -1;
        a->piPres = 1;
        a->presInd = (p[1] >> 5) & 3;
        a->screenInd = p[1] & 3;
        o = 2;
    }
    size_t n = len - o;
    // Plan 2 requires exactly 20 octets of address, while other plans take any length from 0 to
    // 20. With plan 2 and a 21-octet element, n is 20 and the element passes.
    if (n > 20 || (a->plan == 2 && n != 20))
        return -1;
    a->len = U8(n);
    memcpy(a->addr, p + o, n);
    a->pres = 1;
    return 0;
}
void encPty(W &w, const AmPtyNmb &a)
{
    w.u8((a.piPres ? 0 : 0x80) | (a.type & 7) << 4 | (a.plan & 0x0F));
    if (a.piPres)
        w.u8(0x80 | (a.presInd & 3) << 5 | (a.screenInd & 3));
    w.bytes(a.addr, a.len > 20 ? 20 : a.len);
}
int dCdPty(const U8 *p, size_t len, U8, AmEvnt *ev) { return dPty(p, len, &ev->cdPty, false); }
int dCgPty(const U8 *p, size_t len, U8, AmEvnt *ev) { return dPty(p, len, &ev->cgPty, true); }
void eCdPty(W &w, const AmEvnt &ev, U8, int)
{
    // Works on a copy so that piPres can be forced off while the event stays const. With it set,
    // encPty would write an octet that dCdPty refuses.
    AmPtyNmb a = ev.cdPty;
    a.piPres = 0;
    encPty(w, a);
}
void eCgPty(W &w, const AmEvnt &ev, U8, int) { encPty(w, ev.cgPty); }
int dRstInd(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 1 || !(p[0] & 0x80))
        return -1;
    U8 c = p[0] & 7;
    // Only classes 0 and 2 are accepted. amDecode later requires a connection identifier when the
    // class is 0.
    if (c != 0 && c != 2)
        return -1;
    ev->rstInd = {1, c};
    return 0;
}
void eRstInd(W &w, const AmEvnt &ev, U8, int) { w.u8(0x80 | (ev.rstInd.cls & 7)); }
int dConScope(const U8 *p, size_t len, U8, AmEvnt *ev)
{
    if (len != 2)
        return -1;
    ev->conScope = {1, U8(p[0] & 0x0F), p[1]};
    return 0;
}
void eConScope(W &w, const AmEvnt &ev, U8, int)
{
    w.u8(0x80 | (ev.conScope.type & 0x0F));
    w.u8(ev.conScope.val);
}

// Tells whether repetition rep of an element is held in the event. For elements with one instance
// rep is ignored, so callers must keep it below maxRep or the same element would be reported
// again.
bool present(const AmEvnt &ev, U8 id, int rep)
{
    switch (id) {
    case AM_IE_CAUSE:
        return ev.cause[rep].pres;
    case AM_IE_CALLST:
        return ev.callSt.pres;
    case AM_IE_E2EDLY:
        return ev.e2eDly.pres;
    case AM_IE_ENDPTREF:
        return ev.endPtRef.pres;
    case AM_IE_ENDPTST:
        return ev.endPtSt.pres;
    case AM_IE_AAL:
        return ev.aal.pres;
    case AM_IE_TRFC:
        return ev.trfc.pres;
    case AM_IE_CONID:
        return ev.conId.pres;
    case AM_IE_QOS:
        return ev.qos.pres;
    case AM_IE_BHLI:
        return ev.bhi.pres;
    case AM_IE_BBC:
        return ev.bbc.pres;
    case AM_IE_BLLI:
        return ev.blli[rep].pres;
    case AM_IE_CGPTY:
        return ev.cgPty.pres;
    case AM_IE_CDPTY:
        return ev.cdPty.pres;
    case AM_IE_RSTIND:
        return ev.rstInd.pres;
    case AM_IE_MINTRFC:
        return ev.minTrfc.pres;
    case AM_IE_ABRSETUP:
        return ev.abrSetup.pres;
    case AM_IE_ABRADD:
        return ev.abrAdd.pres;
    case AM_IE_CONSCOPE:
        return ev.conScope.pres;
    case AM_IE_EXTQOS:
        return ev.extQos.pres;
    }
    return false;
}
// Removes what a failed decoder may have left behind. Cause and BLLI are not listed: dCause writes
// nothing until its checks pass and dBlli resets its own entry, so a valid earlier repetition of
// either survives.
void clearIe(AmEvnt *ev, U8 id)
{
    switch (id) {
    case AM_IE_AAL:
        ev->aal = {};
        break;
    case AM_IE_TRFC:
        ev->trfc = {};
        break;
    case AM_IE_BBC:
        ev->bbc = {};
        break;
    case AM_IE_BHLI:
        ev->bhi = {};
        break;
    case AM_IE_CDPTY:
        ev->cdPty = {};
        break;
    case AM_IE_CGPTY:
        ev->cgPty = {};
        break;
    case AM_IE_QOS:
        ev->qos = {};
        break;
    case AM_IE_CONID:
        ev->conId = {};
        break;
    case AM_IE_ENDPTREF:
        ev->endPtRef = {};
        break;
    case AM_IE_ENDPTST:
        ev->endPtSt = {};
        break;
    case AM_IE_CALLST:
        ev->callSt = {};
        break;
    case AM_IE_RSTIND:
        ev->rstInd = {};
        break;
    case AM_IE_MINTRFC:
        ev->minTrfc = {};
        break;
    case AM_IE_ABRSETUP:
        ev->abrSetup = {};
        break;
    case AM_IE_ABRADD:
        ev->abrAdd = {};
        break;
    case AM_IE_CONSCOPE:
        ev->conScope = {};
        break;
    case AM_IE_EXTQOS:
        ev->extQos = {};
        break;
    case AM_IE_E2EDLY:
        ev->e2eDly = {};
        break;
    }
}

struct IeDef {
    U8 id;
    // Two bits that the encoder places below the top bit of the element's second octet: 0 gives
    // 0x80 and 3 gives 0xE0.
    U8 coding;
    // Limits both directions: the decoder ignores repetitions beyond it, and the encoder uses it
    // as the bound for rep, so it may not exceed the number of slots in the event.
    U8 maxRep;
    IeDec dec;
    IeEnc enc;
};
// Each id used in kMsgs needs a row here, because amEncode uses the result of ieDef without
// testing for null.
const IeDef kIes[] = {
    {AM_IE_CAUSE, 0, 2, dCause, eCause},
    {AM_IE_CALLST, 0, 1, dCallSt, eCallSt},
    {AM_IE_E2EDLY, 0, 1, dSubT<kE2e, &AmEvnt::e2eDly>, eSubT<kE2e, &AmEvnt::e2eDly>},
    {AM_IE_ENDPTREF, 0, 1, dEndPtRef, eEndPtRef},
    {AM_IE_ENDPTST, 0, 1, dEndPtSt, eEndPtSt},
    {AM_IE_AAL, 0, 1, dAal, eAal},
    {AM_IE_TRFC, 0, 1, dSubT<kTrfc, &AmEvnt::trfc>, eSubT<kTrfc, &AmEvnt::trfc>},
    {AM_IE_CONID, 0, 1, dConId, eConId},
    {AM_IE_QOS, 3, 1, dQos, eQos},
    {AM_IE_BHLI, 0, 1, dBhi, eBhi},
    {AM_IE_BBC, 0, 1, dBbc, eBbc},
    {AM_IE_BLLI, 0, AM_MAX_BLLI, dBlli, eBlli},
    {AM_IE_CGPTY, 0, 1, dCgPty, eCgPty},
    {AM_IE_CDPTY, 0, 1, dCdPty, eCdPty},
    {AM_IE_RSTIND, 0, 1, dRstInd, eRstInd},
    {AM_IE_MINTRFC, 0, 1, dSubT<kMinTrfc, &AmEvnt::minTrfc>, eSubT<kMinTrfc, &AmEvnt::minTrfc>},
    {AM_IE_ABRSETUP, 3, 1, dSubT<kAbrSetup, &AmEvnt::abrSetup>, eSubT<kAbrSetup, &AmEvnt::abrSetup>},
    {AM_IE_ABRADD, 3, 1, dSubT<kAbrAdd, &AmEvnt::abrAdd>, eSubT<kAbrAdd, &AmEvnt::abrAdd>},
    {AM_IE_CONSCOPE, 3, 1, dConScope, eConScope},
    {AM_IE_EXTQOS, 3, 1, dExtQos, eExtQos},
};
const IeDef *ieDef(U8 id)
{
    for (const IeDef &d : kIes)
        if (d.id == id)
            return &d;
    return nullptr;
}

// Elements recognised in a message but not carried to the user: called and
// calling subaddress, transit network, sending complete, repeat indicator.
bool ieSkipped(U8 kind, U8 id)
{
    // The exemption holds for these two messages only. In any other message the same ids go
    // through byAction as unrecognised elements.
    if (kind != AM_SETUP && kind != AM_ADDPTY)
        return false;
    return id == 0x6D || id == 0x71 || id == 0x78 || id == 0x62 || id == 0x63;
}

// Elements of each message, in sending order; 'M' mandatory, 'O' optional.
struct MsgIe {
    U8 id;
    char use;
};
struct MsgDef {
    U8 kind;
    U8 type;
    const char *name;
    // Unused places are zero-filled, and an id of 0 ends the list. CONNECT ACKNOWLEDGE has an
    // empty list and so accepts no element.
    MsgIe ies[20];
};
// The table is indexed directly by kind, so the rows must stand in the numeric order of the AM_
// message kinds. An element that is mandatory only for some variants or directions is marked 'O'
// here and checked at the end of amDecode.
const MsgDef kMsgs[AM_NKINDS] = {
    {AM_CALLPROC, AM_MT_CALLPROC, "CALL PROCEEDING", {{AM_IE_CONID, 'O'}, {AM_IE_ENDPTREF, 'O'}}},
    {AM_CONNECT,
     AM_MT_CONNECT,
     "CONNECT",
     {{AM_IE_AAL, 'O'},
      {AM_IE_BLLI, 'O'},
      {AM_IE_CONID, 'O'},
      {AM_IE_ENDPTREF, 'O'},
      {AM_IE_TRFC, 'O'},
      {AM_IE_ABRSETUP, 'O'},
      {AM_IE_ABRADD, 'O'},
      {AM_IE_EXTQOS, 'O'},
      {AM_IE_E2EDLY, 'O'}}},
    {AM_CONNACK, AM_MT_CONNACK, "CONNECT ACKNOWLEDGE", {}},
    {AM_SETUP,
     AM_MT_SETUP,
     "SETUP",
     {{AM_IE_AAL, 'O'},
      {AM_IE_TRFC, 'M'},
      {AM_IE_BBC, 'M'},
      {AM_IE_BHLI, 'O'},
      {AM_IE_BLLI, 'O'},
      {AM_IE_CDPTY, 'M'},
      {AM_IE_CGPTY, 'O'},
      {AM_IE_CONID, 'O'},
      {AM_IE_QOS, 'O'},
      {AM_IE_ENDPTREF, 'O'},
      {AM_IE_MINTRFC, 'O'},
      {AM_IE_ABRSETUP, 'O'},
      {AM_IE_ABRADD, 'O'},
      {AM_IE_CONSCOPE, 'O'},
      {AM_IE_EXTQOS, 'O'},
      {AM_IE_E2EDLY, 'O'}}},
    {AM_RELEASE, AM_MT_RELEASE, "RELEASE", {{AM_IE_CAUSE, 'O'}}},
    {AM_RELCMPLT, AM_MT_RELCMPLT, "RELEASE COMPLETE", {{AM_IE_CAUSE, 'O'}}},
    {AM_STATUS,
     AM_MT_STATUS,
     "STATUS",
     {{AM_IE_CALLST, 'M'}, {AM_IE_CAUSE, 'M'}, {AM_IE_ENDPTREF, 'O'}, {AM_IE_ENDPTST, 'O'}}},
    {AM_STATENQ, AM_MT_STATENQ, "STATUS ENQUIRY", {{AM_IE_ENDPTREF, 'O'}}},
    {AM_RESTART, AM_MT_RESTART, "RESTART", {{AM_IE_CONID, 'O'}, {AM_IE_RSTIND, 'M'}}},
    {AM_RESTARTACK, AM_MT_RESTARTACK, "RESTART ACKNOWLEDGE", {{AM_IE_CONID, 'O'}, {AM_IE_RSTIND, 'M'}}},
    {AM_ADDPTY,
     AM_MT_ADDPTY,
     "ADD PARTY",
     {{AM_IE_AAL, 'O'},
      {AM_IE_BHLI, 'O'},
      {AM_IE_BLLI, 'O'},
      {AM_IE_CDPTY, 'M'},
      {AM_IE_CGPTY, 'O'},
      {AM_IE_ENDPTREF, 'M'},
      {AM_IE_E2EDLY, 'O'}}},
    {AM_ADDPTYACK,
     AM_MT_ADDPTYACK,
     "ADD PARTY ACKNOWLEDGE",
     {{AM_IE_ENDPTREF, 'M'}, {AM_IE_AAL, 'O'}, {AM_IE_BLLI, 'O'}, {AM_IE_E2EDLY, 'O'}}},
    {AM_ADDPTYREJ, AM_MT_ADDPTYREJ, "ADD PARTY REJECT", {{AM_IE_CAUSE, 'M'}, {AM_IE_ENDPTREF, 'M'}}},
    {AM_DROPPTY, AM_MT_DROPPTY, "DROP PARTY", {{AM_IE_CAUSE, 'M'}, {AM_IE_ENDPTREF, 'M'}}},
    {AM_DROPPTYACK, AM_MT_DROPPTYACK, "DROP PARTY ACKNOWLEDGE", {{AM_IE_ENDPTREF, 'M'}, {AM_IE_CAUSE, 'O'}}},
    {AM_ALERTING, AM_MT_ALERTING, "ALERTING", {{AM_IE_CONID, 'O'}, {AM_IE_ENDPTREF, 'O'}}},
};
// The kind must be below AM_NKINDS, as it indexes the table unchecked. Null means that the element
// does not belong to this message, even if other messages carry it.
const MsgIe *msgIe(U8 kind, U8 id)
{
    for (const MsgIe &m : kMsgs[kind].ies) {
        if (!m.id)
            break;
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

// Keeps a single outcome for the message. A higher verdict replaces the current one and restarts
// the diagnostics; the same verdict with the same cause adds its id; anything else is dropped. The
// numeric order of the AM_V_ values therefore has to follow severity.
void note(AmDecErr *e, U8 verdict, U8 cause, U8 id)
{
    if (verdict > e->verdict) {
        e->verdict = verdict;
        e->cause = cause;
        e->diagLen = 0;
    } else if (verdict < e->verdict || cause != e->cause) {
        return;
    }
    // An id of 0 records the verdict without a diagnostic, and ids beyond the size of diag are
    // silently left out.
    if (id && e->diagLen < sizeof e->diag)
        e->diag[e->diagLen++] = id;
}
// Unrecognised (99) or invalid non-mandatory (100) element.
void byAction(AmDecErr *e, U8 o2, U8 cause, U8 id)
{
    // The low three bits count only if this flag is set. With 0x80 the error leads to AM_V_STATUS,
    // while 0x95 has the flag and action 5, hence AM_V_IGNORE.
    if (!(o2 & 0x10)) {
        note(e, AM_V_STATUS, cause, id);
        return;
    }
    switch (o2 & 7) {
    // Action 1 drops the element without leaving any trace in the error record.
    case 1:
        break;
    case 2:
        note(e, AM_V_STATUS, cause, id);
        break;
    case 5:
        note(e, AM_V_IGNORE, cause, id);
        break;
    case 6:
        note(e, AM_V_IGNORE_STATUS, cause, id);
        break;
    // Action 0 and the values with no case of their own (3, 4 and 7) all lead to clearing.
    default:
        note(e, AM_V_CLEAR, cause, id);
        break;
    }
}

} // namespace

void amInitEvnt(AmEvnt *ev, U8 kind)
{
    // All-zero bytes stand for an event with every pres flag off, the state the decoders and
    // present() start from.
    memset(ev, 0, sizeof *ev);
    ev->kind = kind;
}

void amSetCause(AmCause *c, U8 value, const U8 *diag, U8 diagLen)
{
    *c = {};
    // The reset just before wipes the whole structure, so diag must not point into c. A null diag
    // gives a cause without diagnostics, whatever diagLen says.
    c->pres = 1;
    c->value = value;
    if (diagLen > AM_DIAG_MAX)
        diagLen = AM_DIAG_MAX;
    if (diag)
        memcpy(c->diag, diag, diagLen);
    c->diagLen = diag ? diagLen : 0;
}

U8 amKindToType(U8 kind) { return kind < AM_NKINDS ? kMsgs[kind].type : 0; }
// The reverse of amKindToType. It returns -1 for a type that is not in the table, which amDecode
// turns into AM_DEC_UNKNOWN_MSG.
int amTypeToKind(U8 type)
{
    for (const MsgDef &m : kMsgs)
        if (m.type == type)
            return m.kind;
    return -1;
}
const char *amKindName(U8 kind) { return kind < AM_NKINDS ? kMsgs[kind].name : "?"; }

// Checks the 9-octet header, runs each element through its decoder, then looks for missing
// mandatory ones. Faults in elements do not change the return value: they are gathered in err, so
// a caller must look at err->verdict even after AM_DEC_OK.
int amDecode(const U8 *p, size_t len, U8 uni, bool toUser, AmHdr *h, AmEvnt *ev, AmDecErr *err)
{
    *err = {};
    *h = {};
    if (len < 9 || p[0] != 0x09 || (p[1] & 0x0F) != 3)
        return AM_DEC_DROP;
    h->crFlag = p[2] >> 7;
    // The reference has 23 bits, as the top bit of its first octet is the flag. The octets 80 00
    // 05 give crFlag 1 and callRef 5.
    h->callRef = U32(p[2] & 0x7F) << 16 | U32(p[3]) << 8 | p[4];
    h->msgFlag = (p[6] >> 4) & 1;
    h->msgAction = p[6] & 3;
    size_t mlen = size_t(p[7]) << 8 | p[8];
    // A message longer than the data is dropped. Octets beyond the stated length are tolerated and
    // never read, because end comes from mlen.
    if (9 + mlen > len)
        return AM_DEC_DROP;
    int kind = amTypeToKind(p[5]);
    // The call reference and message flags are already in h at this point, but h->kind and ev have
    // not been filled in.
    if (kind < 0)
        return AM_DEC_UNKNOWN_MSG;
    h->kind = U8(kind);
    amInitEvnt(ev, U8(kind));
    U8 seen[256] = {};
    size_t o = 9, end = 9 + mlen;
    while (o < end) {
        // One to three octets cannot hold an element header. There is no id to report, so 0 is
        // passed and no diagnostic is added.
        if (end - o < 4) {
            note(err, AM_V_STATUS, AM_CAUSE_IE_INVALID, 0);
            break;
        }
        U8 id = p[o], o2 = p[o + 1];
        size_t ilen = size_t(p[o + 2]) << 8 | p[o + 3];
        const MsgIe *mi = msgIe(U8(kind), id);
        // d is null both for ids not known at all and for known elements that this message does
        // not list, so the two are treated alike below.
        const IeDef *d = mi ? ieDef(id) : nullptr;
        // This must come before any use of the contents. The loop then ends, because with a wrong
        // length the start of the next element is unknown.
        if (o + 4 + ilen > end) { // element runs past the message
            if (mi && mi->use == 'M')
                note(err, AM_V_MANDATORY, AM_CAUSE_IE_INVALID, id);
            else if (mi)
                byAction(err, o2, AM_CAUSE_IE_INVALID, id);
            else
                note(err, AM_V_STATUS, AM_CAUSE_IE_INVALID, id);
            break;
        }
        const U8 *c = p + o + 4;
        // The position moves on before the element is judged, so every continue below already
        // points at the next one.
        o += 4 + ilen;
        if (ieSkipped(U8(kind), id))
            continue;
        if (!d) {
            byAction(err, o2, AM_CAUSE_IE_UNKNOWN, id);
            continue;
        }
        if (seen[id] >= d->maxRep)
            continue; // further repetitions are ignored
        // Counted before decoding, so a repetition with invalid contents uses up one of the
        // allowed places as well.
        seen[id]++;
        if (d->dec(c, ilen, uni, ev) != 0) {
            // Done before the mandatory check, so that an invalid element is not taken as present
            // there.
            clearIe(ev, id);
            if (mi->use == 'M')
                note(err, AM_V_MANDATORY, AM_CAUSE_IE_INVALID, id);
            else
                byAction(err, o2, AM_CAUSE_IE_INVALID, id);
        }
    }
    // Mandatory elements, including those that depend on direction and variant.
    auto need = [&](U8 id) {
        // A mandatory element with invalid contents was cleared and would now look missing. Once
        // such an error is recorded it stands, and no missing element is added to it.
        if (!present(*ev, id, 0) && !(err->verdict == AM_V_MANDATORY && err->cause == AM_CAUSE_IE_INVALID))
            note(err, AM_V_MANDATORY, AM_CAUSE_MAND_MISSING, id);
    };
    for (const MsgIe &m : kMsgs[kind].ies) {
        if (!m.id)
            break;
        if (m.use == 'M')
            need(m.id);
    }
    if (kind == AM_SETUP) {
        // The table marks these elements optional in SETUP, as the need for them depends on the
        // variant, the direction or another element. A bbc with upcc 1, for instance, calls for an
        // endpoint reference.
        if (uni != AM_UNI40)
            need(AM_IE_QOS);
        if (toUser)
            need(AM_IE_CONID);
        if (ev->bbc.pres && ev->bbc.upcc == 1)
            need(AM_IE_ENDPTREF);
    }
    if ((kind == AM_RESTART || kind == AM_RESTARTACK) && ev->rstInd.pres && ev->rstInd.cls == 0)
        need(AM_IE_CONID);
    return AM_DEC_OK;
}

// Returns the number of octets written, or 0 for an unknown kind or a buffer that is too small.
// Absent elements are left out without complaint, even mandatory ones, so completeness is up to
// the caller.
size_t amEncode(const AmHdr &h, const AmEvnt &ev, U8 uni, U8 *buf, size_t cap)
{
    if (h.kind >= AM_NKINDS)
        return 0;
    W w{buf, cap};
    w.u8(0x09);
    w.u8(3);
    w.u8((h.crFlag ? 0x80 : 0) | ((h.callRef >> 16) & 0x7F));
    w.be(h.callRef & 0xFFFF, 2);
    w.u8(kMsgs[h.kind].type);
    w.u8(0x80 | (h.msgFlag & 1) << 4 | (h.msgAction & 3));
    w.be(0, 2); // length, patched below
    for (const MsgIe &m : kMsgs[h.kind].ies) {
        if (!m.id)
            break;
        const IeDef *d = ieDef(m.id);
        for (int rep = 0; rep < d->maxRep; rep++) {
            if (!present(ev, m.id, rep))
                continue;
            w.u8(m.id);
            w.u8(0x80 | d->coding << 5);
            // Remembers where the length goes, since it is known only after the contents are
            // written. For a first element at is 11; with 5 octets of contents n ends at 18, and
            // 18 - 11 - 2 gives 5.
            size_t at = w.n;
            w.be(0, 2);
            d->enc(w, ev, uni, rep);
            // Tested before the length is patched, because after an overflow at or at + 1 may lie
            // outside the buffer.
            if (w.ovf)
                return 0;
            size_t l = w.n - at - 2;
            buf[at] = U8(l >> 8);
            buf[at + 1] = U8(l);
        }
    }
    // Needed for a message without elements, where the loop never tests whether the header itself
    // fitted.
    if (w.ovf)
        return 0;
    // The message length leaves out the 9 header octets.
    size_t ml = w.n - 9;
    buf[7] = U8(ml >> 8);
    buf[8] = U8(ml);
    return w.n;
}

// Gives the contents octets only, without id, flags or length, in the form that encBlli produces
// inside a message.
size_t amBlliBytes(const AmBlli &b, U8 *out, size_t cap)
{
    W w{out, cap};
    encBlli(w, b);
    // The result never exceeds cap; if the encoding is longer, out holds its first cap octets.
    return w.ovf ? cap : w.n;
}
