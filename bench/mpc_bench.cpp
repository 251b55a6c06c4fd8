// mpc_bench: LEC transmit decisions per second in a kernel host with MPOA on
// (mpoalkp, 16 MPS entries on LEC 0, destinations that are no MPS) against
// MPOA off (maclkp alone), on the ready path of a Ready LEC with one LE_ARP
// entry. The adapter driver is replaced by a queue that counts and frees the frames.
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
#include "mpc.h"

namespace
{

/* MPOA enabled on LEC 0 with 16 MPSs whose MACs are not the destination */
int mpoa_on()
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    if (!sc->mpc.mpc_ready || mpc_enable(0, 0) != 0)
        return -1;
    mutex_enter(&sc->lock);
    for (int i = 0; i < MPC_MPS_MAX; i++) {
        uint8_t mac[6] = {0x02, 0x52, 0x54, 0x52, 0, static_cast<uint8_t>(i)};
        uint8_t addr[20] = {
            0x47, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x02, 0x52, 0x54, 0x52, 0, static_cast<uint8_t>(i), 0x60};
        mpc_add_mps_entry(0, 0, addr, mac);
    }
    int n = sc->mpc.mpc_lec[0].mps_cnt;
    mutex_exit(&sc->lock);
    return n == MPC_MPS_MAX ? 0 : -1;
}

double run(long n, int mpoa)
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
        if (mpoa)
            mpoalkp(0, 0, mp, mp->b_rptr, nullptr);
        else
            maclkp(0, 0, mp, mp->b_rptr);
    }
    double dt = now_s() - t0;
    if (g_frames - before != n)
        fprintf(stderr, "mpc_bench: %ld of %ld frames sent\n", g_frames - before, n);
    return n / dt;
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    char root[] = "/tmp/mpcbench.XXXXXX";
    if (!mkdtemp(root) || setup(root, true) != 0 || fill(1) != 0 || mpoa_on() != 0) {
        fprintf(stderr, "mpc_bench: set-up failed\n");
        return 1;
    }
    run(n / 10, 0);
    double off = run(n, 0);
    run(n / 10, 1);
    double on = run(n, 1);
    printf("LEC transmit, 16 MPS entries, no MPS destination: MPOA off %.0f/s, on %.0f/s, ratio %.2f (goal >= 0.9)\n",
           off, on, on / off);
    lanmux_softc[0].lower_wq = nullptr;
    host_shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
