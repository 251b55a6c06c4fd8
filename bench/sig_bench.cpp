// sig_bench: time from sigsetup to link up on every port of two hosts, and
// the daemons' memory, with one adapter per host against eight.
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sig_env.h"

// Returns the number after a key such as VmRSS in the process's status file. The extra 1 skips the
// colon, and atol() skips the blanks and stops before the unit. Gives -1 if the file or key is not
// found.
static long status_kb(pid_t pid, const char *key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return atol(line.c_str() + strlen(key) + 1);
    return -1;
}

// Host A gets ports 0 to n-1 and host B ports n to 2n-1, so n = 8 means 16 links. Each run has its
// own directory, switch and daemons.
static bool run(int n)
{
    char dir[] = "/tmp/sigbench.XXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::string d = dir;
    SigSwitch sw;
    SigHost a, b;
    bool ok = sw.start(d + "/switch") && a.start(sw, d + "/hostA", "hostA", 0, n) &&
              b.start(sw, d + "/hostB", "hostB", n, n) && a.start_daemon() && b.start_daemon();
    if (ok) {
        // Taken before the first sigsetup, so the time includes running both commands as well as
        // the wait for the links.
        long long t0 = sig_now_ms();
        ok = a.sigsetup({"-s"}) == 0 && b.sigsetup({"-s"}) == 0 && sig_wait([&] { return a.all_up() && b.all_up(); });
        long long t = sig_now_ms() - t0;
        if (ok)
            printf(
                "%d adapter(s) per host: all %d links up %lld ms after sigsetup; daemon VmRSS %ld kB, VmHWM %ld kB\n",
                n, 2 * n, t, status_kb(a.daemon, "VmRSS"), status_kb(a.daemon, "VmHWM"));
    }
    // Reached after a failed start too, so whatever did come up is stopped before the directory is
    // removed.
    a.stop();
    b.stop();
    sw.stop();
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    return ok;
}

int main()
{
    if (!getenv("ATM_BIN")) {
        fprintf(stderr, "sig_bench: set ATM_BIN to the directory of the programs\n");
        return 2;
    }
    for (int n : {1, 8})
        if (!run(n)) {
            fprintf(stderr, "sig_bench: %d adapter(s): the links did not come up\n", n);
            return 1;
        }
    return 0;
}
