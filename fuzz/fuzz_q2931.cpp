// Q.2931 messages into a signalling link's call procedures, user or network
// side, in each UNI variant: a fresh link per input, the signalling AAL up,
// incoming calls and parties accepted, local requests and timers from the
// input. Every message that decodes is also encoded again and must decode.
// Input: one byte (bits 0-1 variant, bit 2 towards the network: the link is
// the network side), then records (fuzz_input.h): a one-byte record is a local
// request or ticks (fuzz_q2931.h), a longer one a message from the peer.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_q2931.h"
#include "q93b_ie.h"

namespace
{

struct pending {
    bool party;
    U32 callId;
    AmEvnt ind;
};
std::vector<pending> answers;

void round_trip(const U8 *p, size_t n, U8 uni, bool toUser)
{
    AmHdr h{};
    static AmEvnt ev, ev2;
    AmDecErr err{};
    if (amDecode(p, n, uni, toUser, &h, &ev, &err) != AM_DEC_OK)
        return;
    static U8 buf[8192];
    size_t m = amEncode(h, ev, uni, buf, sizeof buf);
    if (m == 0)
        return;
    AmHdr h2{};
    AmDecErr err2{};
    if (amDecode(buf, m, uni, toUser, &h2, &ev2, &err2) != AM_DEC_OK)
        abort(); // what the layer writes it must read back
}

AmUpOps upper()
{
    AmUpOps up;
    up.conInd = [](void *, AmLink *, U32 id, AmEvnt *ev) { answers.push_back({false, id, *ev}); };
    up.addPtyInd = [](void *, AmLink *, U32, U32 id, AmEvnt *ev) { answers.push_back({true, id, *ev}); };
    return up;
}

int drop(void *, const U8 *, size_t) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    static const U8 unis[4] = {AM_UNI30, AM_UNI31, AM_UNI40, AM_UNI31};
    U8 uni = unis[d[0] & 3];
    bool toUser = !(d[0] & 4);
    AmLinkCfg cfg;
    cfg.role = toUser ? AM_ROLE_USER : AM_ROLE_NETWORK;
    cfg.uni = uni;
    cfg.maxCalls = 16;
    cfg.maxParties = 8;
    AmUpOps up = upper();
    AmLowerOps low{nullptr, drop};
    AmLink *l = amLinkCreate(&cfg, &up, &low);
    amLinkSaalUp(l);
    fq_upper u;
    fuzz_input in{d + 1, n - 1};
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const uint8_t *r;
        size_t len = in.record(&r);
        if (len == 1) {
            fq_local(l, &u, r[0]);
        } else if (len > 1) {
            round_trip(r, len, uni, toUser);
            amLinkRx(l, r, len);
        }
        std::vector<pending> now;
        now.swap(answers);
        for (const pending &p : now)
            fq_answer(l, &u, p.party, p.callId, p.ind);
    }
    answers.clear();
    amLinkDestroy(l);
    return 0;
}
