// atmtapd against a running atmkernel: lanmux<PPA> appears up in a network
// namespace with the link's MAC, and frames the Linux stack writes on it
// reach the module's write path (counted on the link); the devices outlive a
// killed bridge and a new one takes them over as they were; without -f the
// bridge detaches once ready. Needs CAP_NET_ADMIN.
#include <gtest/gtest.h>
#include <signal.h>
#include <fstream>
#include <sstream>

#include "../support/test_kvm.h"
#include "dlpi_env.h"
#include "lanmux_rec.h"

namespace
{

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

std::string ns_link(const std::string &ns, const std::string &dev)
{
    std::string out;
    test_run({"ip", "-n", ns, "addr", "show", dev}, &out, true);
    return out;
}

uint32_t link_counter(size_t field, int adapter, int link)
{
    return test_kvm_word("lanmux_softc", adapter * sizeof(lanmux_softc_t) + field + 4 * link, 0, "tapbridge_test");
}

/* a kernel host under a root of its own and a network namespace for its TAP devices */
class TapBridge : public ::testing::Test
{
protected:
    std::string root, ns;
    pid_t host = -1, tapd = -1;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        if (!have_net_admin())
            GTEST_SKIP() << "needs CAP_NET_ADMIN and /dev/net/tun to create TAP devices";
        root = dlpi_tmproot("tapbr");
        setenv("ATM_ROOT", root.c_str(), 1);
        ns = "atmtap" + std::to_string(getpid());
        ASSERT_EQ(test_run({"ip", "netns", "add", ns}, nullptr, true), 0) << "ip netns add";
        ASSERT_TRUE(test_start(&host, test_bin("atmkernel"), {"atmkernel", "-f", "-r", root, "-m", "02:00:00:aa:00:10"},
                               "atmkernel: ready"));
    }
    void TearDown() override
    {
        test_stop(&tapd);
        test_stop(&host); /* a detached bridge ends with its kernel host's stream */
        if (!ns.empty())
            test_run({"ip", "netns", "del", ns}, nullptr, true);
        std::error_code ec;
        if (!root.empty())
            std::filesystem::remove_all(root, ec);
    }
};

TEST_F(TapBridge, CreatesInterfaceAndCarriesFramesToTheModule)
{
    ASSERT_TRUE(test_start(&tapd, test_bin("atmtapd"), {"atmtapd", "-f", "-r", root, "-N", ns, "1"}, "atmtapd: ready"));

    std::string out;
    ASSERT_EQ(test_run({"ip", "-n", ns, "link", "show", "lanmux1"}, &out, true), 0) << out;
    EXPECT_NE(out.find("state UNKNOWN"), std::string::npos) << out; /* a TAP that is up reports UNKNOWN */
    EXPECT_NE(out.find("UP"), std::string::npos) << out;
    EXPECT_NE(out.find("02:00:00:aa:00:11"), std::string::npos) << "link 1's MAC: " << out;
    EXPECT_NE(test_run({"ip", "link", "show", "lanmux1"}, nullptr, true), 0) << "created in the namespace only";

    /* an ARP request from the stack goes down lanmux1 to LEC 1, which has no VCC yet: dropped and counted */
    uint32_t before = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1);
    ASSERT_EQ(test_run({"ip", "-n", ns, "addr", "add", "10.77.0.1/24", "dev", "lanmux1"}, nullptr, true), 0);
    uint32_t after = before;
    for (int i = 0; i < 20 && after == before; i++) {
        test_run({"ip", "netns", "exec", ns, "ping", "-c", "1", "-W", "1", "10.77.0.2"}, nullptr, true);
        after = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1);
    }
    EXPECT_GT(after, before) << "frames written on the TAP device must reach the module's write path";
}

TEST_F(TapBridge, DevicesOutliveAKilledBridgeAndANewOneTakesThemOver)
{
    const std::vector<std::string> args = {"atmtapd", "-f", "-r", root, "-N", ns, "1", "16"};
    ASSERT_TRUE(test_start(&tapd, test_bin("atmtapd"), args, "atmtapd: ready"));
    EXPECT_NE(ns_link(ns, "lanmux16").find("mtu 9180"), std::string::npos)
        << "the Classical IP interface's MTU from the start: " << ns_link(ns, "lanmux16");
    ASSERT_EQ(test_run({"ip", "-n", ns, "addr", "add", "10.77.0.1/24", "dev", "lanmux1"}, nullptr, true), 0);
    ASSERT_EQ(test_run({"ip", "-n", ns, "addr", "add", "10.78.0.1/24", "dev", "lanmux16"}, nullptr, true), 0);
    ASSERT_EQ(test_run({"ip", "-n", ns, "link", "set", "lanmux1", "mtu", "4490"}, nullptr, true), 0);

    kill(tapd, SIGKILL);
    test_stop(&tapd);
    std::string out = ns_link(ns, "lanmux1");
    EXPECT_NE(out.find("10.77.0.1/24"), std::string::npos) << "kept after the bridge died: " << out;
    EXPECT_NE(out.find("NO-CARRIER"), std::string::npos) << "no bridge behind it: " << out;

    ASSERT_TRUE(test_start(&tapd, test_bin("atmtapd"), args, "atmtapd: ready"));
    out = ns_link(ns, "lanmux1");
    EXPECT_NE(out.find("10.77.0.1/24"), std::string::npos) << out;
    EXPECT_NE(out.find("mtu 4490"), std::string::npos) << "the MTU it had: " << out;
    EXPECT_NE(out.find("02:00:00:aa:00:11"), std::string::npos) << out;
    EXPECT_EQ(out.find("NO-CARRIER"), std::string::npos) << "taken over: " << out;
    out = ns_link(ns, "lanmux16");
    EXPECT_NE(out.find("10.78.0.1/24"), std::string::npos) << out;
    EXPECT_NE(out.find("mtu 9180"), std::string::npos) << out;

    /* frames of the stack reach the module again through the new bridge */
    uint32_t before = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1), after = before;
    for (int i = 0; i < 20 && after == before; i++) {
        test_run({"ip", "netns", "exec", ns, "ping", "-c", "1", "-W", "1", "10.77.0.2"}, nullptr, true);
        after = link_counter(offsetof(lanmux_softc_t, oerrors), 0, 1);
    }
    EXPECT_GT(after, before);
    test_stop(&tapd);

    /* without -f: the starting command returns once the bridge is ready; the bridge runs on, detached */
    std::string got;
    ASSERT_EQ(test_run({test_bin("atmtapd"), "-r", root, "-N", ns, "1"}, &got, true), 0) << got;
    EXPECT_NE(got.find("atmtapd: ready"), std::string::npos) << got;
    out = ns_link(ns, "lanmux1");
    EXPECT_EQ(out.find("NO-CARRIER"), std::string::npos) << "the detached bridge serves lanmux1: " << out;
}

} // namespace
