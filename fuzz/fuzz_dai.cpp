// DAI requests (the DAIIOC_REQ ioctl) through the module's transport checks
// and request table. Input: one byte choosing the caller (even: privileged),
// then the request buffer. Each input opens and closes its own stream, so a
// held or relayed request is also released by the close.
#include <cstring>
#include <vector>

#include "dai_req.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_host_start();
    if (n < 1 || n > 8192)
        return 0;
    cred_t cr{};
    if (d[0] & 1)
        cr.cr_uid = cr.cr_ruid = cr.cr_gid = cr.cr_rgid = 65534;
    int err = 0;
    kstr_t *k = kstr_open("lanmux", &cr, &err);
    if (!k)
        return 0;
    std::vector<uint8_t> buf(d + 1, d + n);
    int out = 0;
    kstr_ioctl(k, DAIIOC_REQ, buf.data(), int(buf.size()), int(buf.size()), &out, &err);
    kstr_close(k);
    host_run_pending();
    return 0;
}
