// Start-up of the in-process kernel host for the module's fuzz targets.
#include "fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kddi_impl.h"
#include "peer_host.h"

static std::string fuzz_root;

static void fuzz_host_stop(void)
{
    host_shutdown();
    if (!fuzz_root.empty())
        (void)!system(("rm -rf " + fuzz_root).c_str());
}

void fuzz_host_start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    char tmpl[] = "/tmp/atmfuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    fuzz_root = tmpl;
    static peer_host h;
    char a0[] = "fuzz", a1[] = "-r", a3[] = "-n", a4[] = "2";
    char *argv[] = {a0, a1, tmpl, a3, a4, nullptr};
    if (peer_parse(&h, "fuzz", 1023, 5, argv, "", nullptr, nullptr, "") != 0 || peer_start(&h) != 0)
        abort();
    ddi_set_foreground(0); // the log stays in the root
    atexit(fuzz_host_stop);
}
