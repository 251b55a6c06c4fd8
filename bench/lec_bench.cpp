// lec_bench: maclkp decisions per second on the ready path of a Ready LEC in
// a kernel host, with 1 LE_ARP entry and with 2000 (distinct MACs, each bound
// to its own data-direct VCC); the destination is the first entry. The
// adapter driver is replaced by a queue that counts and frees the frames.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "atmsim.h"
#include "khost.h"
#include "lanmux_dai.h"
#include "lec.h"
#include "lec_bench_host.h"

namespace
{

double run(long n)
{
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0};
    long before = g_frames;
    double t0 = now_s();
    for (long i = 0; i < n; i++) {
        mblk_t *mp = allocb(128, BPRI_MED);
        mp->b_rptr += 40;
        mp->b_wptr = mp->b_rptr + 60;
        memset(mp->b_rptr, 0, 60);
        memcpy(mp->b_rptr, dst, 6);
        maclkp(0, 0, mp, mp->b_rptr);
    }
    double dt = now_s() - t0;
    if (g_frames - before != n)
        fprintf(stderr, "lec_bench: %ld of %ld frames sent\n", g_frames - before, n);
    return n / dt;
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    char root[] = "/tmp/lecbench.XXXXXX";
    if (!mkdtemp(root) || setup(root) != 0 || fill(1) != 0) {
        fprintf(stderr, "lec_bench: set-up failed\n");
        return 1;
    }
    run(n / 10);
    double one = run(n);
    if (fill(2000) != 0) {
        fprintf(stderr, "lec_bench: table fill failed\n");
        return 1;
    }
    run(n / 10);
    double full = run(n);
    printf("maclkp, ready path: 1 entry %.0f/s, 2000 entries %.0f/s, ratio %.2f (goal >= 0.5)\n", one, full,
           full / one);
    lanmux_softc[0].lower_wq = nullptr;
    host_shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
