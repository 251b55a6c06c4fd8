// DLPI primitives and the interface ioctls on one stream of /dev/lanmux.
// Input: records (see fuzz_input.h) whose first byte says what to send:
// 0 M_PROTO, 1 M_PCPROTO, 2 M_DATA, 3 DLIOCRAW, 4 DL_IOC_HDR_INFO, 5 the
// caller of the stream turns unprivileged for the next records' stream.
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "lanmux_dlpi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_host_start();
    fuzz_input in{d, n};
    cred_t cr{};
    if (in.byte() & 1)
        cr.cr_uid = cr.cr_ruid = 65534;
    int err = 0;
    kstr_t *k = kstr_open("lanmux", &cr, &err);
    if (!k)
        return 0;
    static uint8_t ctl[4096], dat[70000];
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        uint8_t op = in.byte() % 5;
        const uint8_t *r;
        size_t len = in.record(&r);
        std::vector<uint8_t> b(r, r + len);
        int out = 0;
        switch (op) {
        case 0:
        case 1:
            kstr_putmsg(k, b.data(), int(len), nullptr, -1, op);
            break;
        case 2:
            kstr_putmsg(k, nullptr, -1, b.data(), int(len), 0);
            break;
        case 3:
            kstr_ioctl(k, DLIOCRAW, nullptr, 0, 0, &out, &err);
            break;
        default:
            b.resize(len + 64);
            kstr_ioctl(k, DL_IOC_HDR_INFO, b.data(), int(len), int(b.size()), &out, &err);
        }
        int cl, dl, t;
        while (kstr_getmsg(k, ctl, sizeof ctl, &cl, dat, sizeof dat, &dl, &t) == 0) {
        }
    }
    kstr_close(k);
    host_run_pending();
    return 0;
}
