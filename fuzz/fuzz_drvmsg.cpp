// Driver messages from the daemon to the module: a stream registers as the
// daemon (ATMIOC_SIGREG) and writes each record of the input as one message
// (DRVRMSG header and body, as the daemon writes them); the stream's close is
// the daemon going away.
#include <vector>

#include "drvrmsg.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "lanmux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_host_start();
    cred_t cr{};
    int err = 0;
    kstr_t *k = kstr_open("lanmux", &cr, &err);
    if (!k)
        return 0;
    uint32_t reg[2] = {0, 0};
    int out = 0;
    if (kstr_ioctl(k, ATMIOC_SIGREG, reg, sizeof reg, sizeof reg, &out, &err) < 0) {
        kstr_close(k);
        return 0;
    }
    static uint8_t buf[70000];
    fuzz_input in{d, n};
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const uint8_t *r;
        size_t len = in.record(&r);
        std::vector<uint8_t> b(r, r + len);
        kstr_putmsg(k, nullptr, -1, b.data(), int(len), 0);
        int cl, dl, t;
        while (kstr_getmsg(k, nullptr, 0, &cl, buf, sizeof buf, &dl, &t) == 0) {
        }
    }
    kstr_close(k);
    host_run_pending();
    return 0;
}
