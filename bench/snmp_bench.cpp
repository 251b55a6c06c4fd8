// snmp_bench: varbinds per second of an snmpwalk -v2c of the SONET subtree
// served by mibagentd through snmpd, against a walk of snmpd's own ifTable in
// the same run; and the cost of the three 16 KB per-VCI reads behind one
// aal5VccTable value against one GET_SUNI_STATS. Needs root (a namespace).
#include <stdio.h>

#include <algorithm>
#include <chrono>

#include "mibagent.h"
#include "snmp_env.h"

using namespace snmpenv;

namespace
{

double walk_rate(const std::string &oid, int *varbinds)
{
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    int n = 0;
    for (int i = 0; i < 5; i++) {
        out = walk(oid);
        n += static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *varbinds = n / 5;
    return n / s;
}

template <typename F> double per_second(F f, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++)
        f();
    return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    start();
    if (!usable) {
        printf("snmp_bench: skipped: %s\n", why.c_str());
        stop(false);
        return 0;
    }
    {
        SubAgent a;
        if (!a.start({"-d", "1"})) {
            printf("snmp_bench: mibagentd did not start\n");
            stop(true);
            return 1;
        }
        int nsonet, nif;
        double sonet = walk_rate("1.3.6.1.2.1.10.39", &nsonet);
        double iftable = walk_rate("1.3.6.1.2.1.2.2", &nif);
        printf("SONET walk through mibagentd: %d varbinds, %.0f varbinds/s\n", nsonet, sonet);
        printf("snmpd's own ifTable walk:     %d varbinds, %.0f varbinds/s\n", nif, iftable);
        printf("ratio %.2f (goal at least 0.25)\n", sonet / iftable);

        setenv("ATM_ROOT", root.c_str(), 1);
        suni_stats_t st;
        uint32_t w[3];
        double suni = per_second([&] { get_sonet_stat(0, &st); }, 200);
        double aal5 = per_second([&] { get_aal5_vcc_stats(100, 0, w); }, 200);
        printf("GET_SUNI_STATS: %.0f/s; the three per-VCI reads of one aal5VccTable value: %.0f/s (%.2f)\n", suni, aal5,
               aal5 / suni);
    }
    stop(false);
    return 0;
}
