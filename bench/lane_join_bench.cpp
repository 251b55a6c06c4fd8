// lane_join_bench: seconds from vrconf to every LEC Ready, for 16, 64 and 256
// LECs joining one LES straight (no LECS): 8 adapters x 2, 8 x 8 and two
// hosts of 8 x 16. Each size runs on a fresh switch and fresh hosts.
#include <stdio.h>

#include <filesystem>

#include "lec_scale.h"

namespace
{

struct Size {
    int hosts, adapters, per;
};

double run(const Size &s, double *vrconf_s, double *first_s)
{
    ScaleNet net;
    std::string base = test_tmproot("lanejoinbench");
    double t = -1;
    if (!base.empty() && net.start(base, s.hosts, s.adapters) && net.configure(s.per))
        t = net.join(s.per, 900, vrconf_s, first_s);
    else
        fprintf(stderr, "lane_join_bench: the network did not come up (%s)\n", base.c_str());
    net.stop();
    if (t >= 0)
        std::filesystem::remove_all(base);
    return t;
}

} // namespace

int main()
{
    test_default_bin();
    const Size sizes[] = {{1, 8, 2}, {1, 8, 8}, {2, 8, 16}};
    double t[3];
    for (int i = 0; i < 3; i++) {
        const Size &s = sizes[i];
        double v = -1, first = -1;
        t[i] = run(s, &v, &first);
        printf("%3d LECs (%d host(s) x %d adapters x %d): all Ready %.2f s after vrconf (vrconf itself %.2f s, "
               "first Ready %.2f s)\n",
               s.hosts * s.adapters * s.per, s.hosts, s.adapters, s.per, t[i], v, first);
        fflush(stdout);
    }
    if (t[0] > 0 && t[2] > 0)
        printf("256 against 16: %.2fx (goal: within 4x)\n", t[2] / t[0]);
    return t[0] < 0 || t[1] < 0 || t[2] < 0;
}
