// lec_tr_bench: raw 1514-byte frames per second written on a DLPI stream of a
// Ready LEC and sent on its data-direct VCC, the LEC emulating an 802.5 token
// ring (802.5 framing, bit reversal, route cache; the station learnt without
// a route) against the same LEC emulating 802.3. The adapter driver is a queue that counts and frees them.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "lanmux_dlpi.h"
#include "lanmux_tr.h"
#include "lec_bench_host.h"

namespace
{

kstr_t *g_str;

/* one DLPI request down the stream; the answer's primitive, or -1 */
int dlpi(const void *req, int len)
{
    if (kstr_putmsg(g_str, req, len, nullptr, 0, 0) != 0)
        return -1;
    uint8_t ctl[256], data[64];
    int cl = 0, dl = 0, type = 0;
    if (kstr_getmsg(g_str, ctl, sizeof ctl, &cl, data, sizeof data, &dl, &type) != 0 || cl < 4)
        return -1;
    uint32_t prim;
    memcpy(&prim, ctl, 4);
    return static_cast<int>(prim);
}

/* a raw stream on LEC 0, bound as IP */
int open_stream()
{
    cred_t cr = {};
    cr.cr_uid = cr.cr_ruid = getuid();
    int err = 0, ol = 0;
    g_str = kstr_open("lanmux", &cr, &err);
    if (!g_str)
        return -1;
    dl_attach_req_t ar = {DL_ATTACH_REQ, 0};
    dl_bind_req_t br = {DL_BIND_REQ, 0x0800, 0, DL_CLDLS, 0, 0};
    if (dlpi(&ar, sizeof ar) != DL_OK_ACK || dlpi(&br, sizeof br) != DL_BIND_ACK)
        return -1;
    return kstr_ioctl(g_str, DLIOCRAW, nullptr, 0, 0, &ol, &err) < 0 ? -1 : 0;
}

/* frames per second of n raw frames to 02:00:00:00:00:00 */
double run(long n)
{
    std::vector<uint8_t> f(1514, 0x5a);
    const uint8_t hdr[14] = {0x02, 0, 0, 0, 0, 0, 0x00, 0x20, 0x48, 0x10, 0, 0x50, 0x08, 0x00};
    memcpy(f.data(), hdr, sizeof hdr);
    long before = g_frames;
    double t0 = now_s();
    for (long i = 0; i < n; i++)
        kstr_putmsg(g_str, nullptr, 0, f.data(), static_cast<int>(f.size()), 0);
    double dt = now_s() - t0;
    if (g_frames - before != n)
        fprintf(stderr, "lec_tr_bench: %ld of %ld frames sent\n", g_frames - before, n);
    return n / dt;
}

void mode(bool tr)
{
    lanmux_softc_t *sc = &lanmux_softc[0];
    mutex_enter(&sc->lock);
    sc->tr_lec[0] = tr;
    sc->lec[0].lan_type = tr ? 2 : 1;
    mutex_exit(&sc->lock);
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    char root[] = "/tmp/lectrbench.XXXXXX";
    /* the station as each framing looks it up: canonical 02:00.. for 802.3, 40:00.. in 802.5 order */
    if (!mkdtemp(root) || setup(root) != 0 || fill(1) != 0 || fill(1, 0x40, 200, LEC_VC_DATA_8025) != 0 ||
        open_stream() != 0) {
        fprintf(stderr, "lec_tr_bench: set-up failed\n");
        return 1;
    }
    /* the station heard once without a RIF: its frames are plain unicasts on the data-direct VCC
     * (with an explorer RIF they would go to the BUS) */
    const uint8_t station[6] = {0x40, 0, 0, 0, 0, 0};
    lanmux_rx_rif(station, nullptr);
    /* alternating rounds, medians: a shared machine's load falls on both framings alike */
    const int rounds = 7;
    std::vector<double> eth, tr, ratio;
    for (int r = 0; r < rounds; r++) {
        mode(false);
        run(n / 10);
        eth.push_back(run(n));
        mode(true);
        run(n / 10);
        tr.push_back(run(n));
        ratio.push_back(tr.back() / eth.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    printf("1514-byte frames on a data-direct VCC (median of %d rounds): 802.3 %.0f/s, 802.5 %.0f/s, "
           "ratio %.2f (rounds %.2f-%.2f; goal >= 0.8)\n",
           rounds, median(eth), median(tr), median(ratio), *lo, *hi);
    kstr_close(g_str);
    lanmux_softc[0].lower_wq = nullptr;
    host_shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
