// Driver messages from the module to the daemon: the driver channel's checks
// and its dispatch by message type and call-API command, with handlers that
// read every byte they are given (what a handler may rely on). Types the
// channel does not serve end the daemon by design and are not sent.
// Input: records (see fuzz_input.h), each one message: DRVRMSG type, body.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drvrmsg.h"
#include "fuzz_input.h"
#include "sigapi.h"
#include "sigrt.h"

namespace
{
volatile uint8_t sink;
void touch(const U8 *b, U32 len)
{
    for (U32 i = 0; i < len; ++i)
        sink = sink + b[i];
}
S16 hMsg(U32 len, U8 *b) { return touch(b, len), ROK; }
S16 hCmd(U8 *b, U32 len) { return touch(b, len), ROK; }
S16 hPreCfg(U8) { return ROK; }
S16 hFrame(U32, U16, U16, U8, Buffer *b)
{
    SPutMsg(b);
    return ROK;
}

void daemon_start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    STmrUseRealClock(0);
    SysReInit();
    if (SysServInit() != ROK)
        abort();
    drvHandlers = DrvHandlers{hMsg, hMsg, hMsg, hMsg, hMsg, hMsg, hPreCfg, hFrame};
    MsgReInit();
    MacIOReInit();
    ApiCmdFn blk[16];
    for (ApiCmdFn &f : blk)
        f = hCmd;
    for (int i = 0; i < MaxApiUsers; ++i)
        RegMsgFunc(blk);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    daemon_start();
    fuzz_input in{d, n};
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const uint8_t *r;
        size_t len = in.record(&r);
        if (len < 4)
            continue;
        uint32_t type;
        memcpy(&type, r, 4);
        if (type == DRV_FRAME || type == 3 || type == DRV_IGNORE || type > DRV_APIDEF)
            continue;                         // frames go to the AAL service; the rest are fatal by design
        std::vector<U8> body(r + 4, r + len); // exactly the bytes the module sent
        ProcessMsg(type, U32(body.size()), body.data());
    }
    return 0;
}
