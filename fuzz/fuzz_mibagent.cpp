// Requests to the subagent mibagentd as the master agent hands them over:
// Get, GetNext and Set bindings through the variable tables into the handlers
// of every registered subtree (SONET, ifStack, AToM, trap enables, LEC MIB),
// which read and change a running kernel host. Input: fuzz_mib.h.
#include <stdio.h>

#include "fuzz_mib.h"

namespace
{
fuzz_mib env;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!env.start())
        fprintf(stderr, "fuzz_mibagent: no kernel host: the handlers meet a missing module\n");
    atexit([] { env.stop(); });
    /* the handlers trace to standard output */
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    fuzz_input in{d + 1, n - 1};
    fm_request(fm_reqs[d[0] & 3], in);
    return 0;
}
