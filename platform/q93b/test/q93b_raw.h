// Raw signalling messages for tests: a message the layer's codec encodes,
// with raw element bytes appended and the message length set to match.
#pragma once
#include <vector>

#include "q93b.h"

inline std::vector<U8> amRawMsg(const AmHdr &h, const AmEvnt &ev, const std::vector<U8> &extra, U8 uni = AM_UNI31)
{
    U8 buf[512];
    size_t n = amEncode(h, ev, uni, buf, sizeof buf);
    std::vector<U8> m(buf, buf + n);
    m.insert(m.end(), extra.begin(), extra.end());
    size_t body = m.size() - 9;
    m[7] = U8(body >> 8);
    m[8] = U8(body);
    return m;
}
