// calls_bench: calls set up and cleared per second between two hosts through
// the switch (test protocol in host A's module calling host B's, real
// daemons), with 1, 100 and 990 calls open at once (the switch gives a port
// the 992 VCIs 32-1023); and the daemons' resident memory per open call.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "calls_env.h"

// Opens a set of standing calls from host a to host b, then times one further call being set up
// and cleared over and over beside them, and prints a line per load. main issues commands through
// host a and polls its state, with wait_connected as the barrier between steps. Each load must be
// back to zero connected calls before the next begins, because call numbers restart at 1 and the
// expected counts are totals.
static bool wait_connected(CeHost &h, uint32_t n)
{
    return ce_wait(
        [&] {
            cp_state_t s;
            return h.state(&s) && s.connected == n;
        },
        120000);
}

int main(int argc, char **argv)
{
    int cycles = argc > 1 ? atoi(argv[1]) : 500;
    if (!getenv("ATM_BIN")) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            setenv("ATM_BIN", std::filesystem::path(self).parent_path().c_str(), 1);
        }
    }
    char dir[] = "/tmp/callsbench.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string d = dir;
    CeSwitch sw;
    CeHost a, b;
    int rc = 1;
    if (!sw.start(d + "/switch") || !a.start(sw, d + "/hostA", "hostA", 0) || !b.start(sw, d + "/hostB", "hostB", 1) ||
        !a.setup() || !b.setup()) {
        fprintf(stderr, "calls_bench: environment did not come up (%s)\n", dir);
        goto out;
    }
    {
        // The enclosing braces end these variables' scope before out, since C++ forbids the goto
        // above to jump forward past their initialisation.
        std::vector<uint8_t> to = b.address();
        size_t rssA0 = a.daemon_rss_kb(), rssB0 = b.daemon_rss_kb();
        printf("%-10s %10s %12s %8s\n", "open", "cycles", "calls/s", "failed");
        for (int open : {1, 100, 990}) {
            uint32_t held = static_cast<uint32_t>(open - 1);
            /* in steps of 100, as protocols open their circuits, not in one burst */
            for (uint32_t from = 0; from < held; from += 100) {
                // With 989 calls to hold, nine steps of 100 are followed by one of 89.
                uint32_t n = held - from < 100 ? held - from : 100;
                if (!a.cmd(CP_CALL, 1 + from, 0, 0, n, 0, to) || !wait_connected(a, from + n)) {
                    cp_state_t s;
                    a.state(&s);
                    fprintf(stderr, "calls_bench: %u of %u calls connected\n", s.connected, from + n);
                    goto out;
                }
            }
            if (open == 990) {
                size_t ra = a.daemon_rss_kb(), rb = b.daemon_rss_kb();
                printf("daemon memory with %u calls open: A %zu kB (+%zu), B %zu kB (+%zu): %.2f / %.2f kB per call\n",
                       held, ra, ra - rssA0, rb, rb - rssB0, double(ra - rssA0) / held, double(rb - rssB0) / held);
            }
            long long t0 = ce_now_ms();
            if (!a.cmd(CP_BENCH, 0, 0, 0, static_cast<uint32_t>(cycles), 0, to))
                goto out;
            cp_state_t s;
            // Failed calls count as finished, so a row with failures still completes and reports
            // them.
            bool done = ce_wait(
                [&] { return a.state(&s) && s.bench.confirmed + s.bench.failed >= static_cast<uint32_t>(cycles); },
                300000);
            long long ms = ce_now_ms() - t0;
            if (!done) {
                fprintf(stderr, "calls_bench: cycles did not finish\n");
                goto out;
            }
            // A run shorter than one millisecond is counted as 1 ms to avoid dividing by zero.
            printf("%-10d %10d %12.0f %8u\n", open, cycles, cycles * 1000.0 / double(ms ? ms : 1), s.bench.failed);
            if (held && (!a.cmd(CP_RELEASE, 1, 0, 16, held) || !wait_connected(a, 0)))
                goto out;
        }
        rc = 0;
    }
out:
    a.stop();
    b.stop();
    sw.stop();
    // After a failure the directory stays behind for inspection.
    if (rc == 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
