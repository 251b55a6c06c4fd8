// SSCOP PDUs from the peer into a signalling link (SSCF-UNI over SSCOP) of
// either role and variant. Input: one byte of set-up (bit 0 network role,
// bit 1 the UNI 3.0 variant), then records whose first byte says: 0-3 a PDU
// received, 4 time passes (the next byte in tenths of a second), 5 a message
// sent, 6 release, 7 start again.
#include <vector>

#include "fuzz_input.h"
#include "qsaal_link.h"

namespace
{
void tx(void *, const uint8_t *, size_t) {}
void status(void *, int) {}
void data(void *, const uint8_t *, size_t) {}
void error(void *, uint16_t, uint32_t) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_input in{d, n};
    uint8_t setup = in.byte();
    SscopParams prm;
    QsaalLinkOps ops;
    ops.send = tx;
    ops.status = status;
    ops.data = data;
    ops.error = error;
    QsaalLink *l = qsaal_link_create(setup & 1 ? QSAAL_ROLE_NETWORK : QSAAL_ROLE_USER, setup & 2 ? 0 : 1, &prm, &ops);
    if (!l)
        return 0;
    uint32_t now = 0;
    qsaal_link_tick(l, now);
    for (int i = 0; i < 256 && !in.empty(); ++i) {
        uint8_t op = in.byte() & 7;
        if (op == 4) {
            now += in.byte();
            qsaal_link_tick(l, now);
            continue;
        }
        if (op == 6) {
            qsaal_link_stop(l);
            continue;
        }
        if (op == 7) {
            qsaal_link_start(l);
            continue;
        }
        const uint8_t *r;
        size_t len = in.record(&r);
        std::vector<uint8_t> b(r, r + len);
        if (op == 5)
            qsaal_link_send(l, b.data(), len);
        else
            qsaal_link_rx(l, b.data(), len);
    }
    qsaal_link_destroy(l);
    return 0;
}
