// atmtapd against a running atmkernel: lanmux<PPA> appears up in a network
// namespace with the link's MAC, and frames the Linux stack writes on it
// reach the module's write path (counted on the link). Needs CAP_NET_ADMIN.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "dlpi_env.h"
#include "kvm.h"
#include "lanmux_rec.h"

namespace {

int run(const std::vector<std::string> &args, std::string *out = nullptr)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        std::vector<char *> av;
        for (const auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    close(p[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out)
        *out = got;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_net_admin()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("CapEff:", 0) == 0) {
            unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
            return (caps >> 12 & 1) && access("/dev/net/tun", R_OK | W_OK) == 0; /* 12: CAP_NET_ADMIN */
        }
    return false;
}

uint32_t link_counter(size_t field, int adapter, int link)
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "tapbridge_test");
    if (!kd)
        return 0;
    struct nlist nl[2] = {};
    nl[0].n_name = "lanmux_softc";
    uint32_t w = 0;
    if (kvm_nlist(kd, nl) == 0)
        kvm_read(kd, nl[0].n_value + adapter * sizeof(lanmux_softc_t) + field + 4 * link, &w, 4);
    kvm_close(kd);
    return w;
}

TEST(TapBridge, CreatesInterfaceAndCarriesFramesToTheModule)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    if (!have_net_admin())
        GTEST_SKIP() << "needs CAP_NET_ADMIN and /dev/net/tun to create TAP devices";
    std::string root = dlpi_tmproot("tapbr");
    setenv("ATM_ROOT", root.c_str(), 1);
    std::string ns = "atmtap" + std::to_string(getpid());
    ASSERT_EQ(run({"ip", "netns", "add", ns}), 0) << "ip netns add";
    dlpi_proc host, tapd;
    ASSERT_TRUE(dlpi_start(&host, {"atmkernel", "-f", "-r", root, "-m", "02:00:00:aa:00:10"}, "atmkernel: ready"));
    ASSERT_TRUE(dlpi_start(&tapd, {"atmtapd", "-r", root, "-N", ns, "1"}, "atmtapd: ready"));

    std::string out;
    ASSERT_EQ(run({"ip", "-n", ns, "link", "show", "lanmux1"}, &out), 0) << out;
    EXPECT_NE(out.find("state UNKNOWN"), std::string::npos) << out; /* a TAP that is up reports UNKNOWN */
    EXPECT_NE(out.find("UP"), std::string::npos) << out;
    EXPECT_NE(out.find("02:00:00:aa:00:11"), std::string::npos) << "link 1's MAC: " << out;
    EXPECT_NE(run({"ip", "link", "show", "lanmux1"}), 0) << "created in the namespace only";

    /* an ARP request from the stack goes down lanmux1 to LEC 1, which has no VCC yet: dropped and counted */
    uint32_t before = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1);
    ASSERT_EQ(run({"ip", "-n", ns, "addr", "add", "10.77.0.1/24", "dev", "lanmux1"}), 0);
    uint32_t after = before;
    for (int i = 0; i < 20 && after == before; i++) {
        run({"ip", "netns", "exec", ns, "ping", "-c", "1", "-W", "1", "10.77.0.2"});
        after = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1);
    }
    EXPECT_GT(after, before) << "frames written on the TAP device must reach the module's write path";

    dlpi_stop(&tapd);
    dlpi_stop(&host);
    run({"ip", "netns", "del", ns});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace
