// Q.2931 messages through the UNI layer's decoder, in each variant and
// direction; a message that decodes is encoded again and must decode.
// Input: one byte (bits 0-1 variant, bit 2 towards the network), the message.
#include <cstdlib>

#include "q93b_ie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    static const U8 unis[4] = {AM_UNI30, AM_UNI31, AM_UNI40, AM_UNI31};
    U8 uni = unis[d[0] & 3];
    bool toUser = !(d[0] & 4);
    AmHdr h{};
    static AmEvnt ev, ev2;
    AmDecErr err{};
    if (amDecode(d + 1, n - 1, uni, toUser, &h, &ev, &err) != AM_DEC_OK)
        return 0;
    static U8 buf[8192];
    size_t m = amEncode(h, ev, uni, buf, sizeof buf);
    if (m == 0)
        return 0;
    AmHdr h2{};
    AmDecErr err2{};
    if (amDecode(buf, m, uni, toUser, &h2, &ev2, &err2) != AM_DEC_OK)
        abort(); // what the layer writes it must read back
    return 0;
}
