// Fixture of the ILMI trigger tests: a switch with a capture and one host
// (one adapter on port 2) with ILMI on and short ILMI timers from its
// configuration file (SNMP retry 1 s, 2 retries, port detect 1 s). Every
// test ends with the capture's ILMI frames checked in tshark.
#ifndef SIG_ILMI_FIXTURE_H
#define SIG_ILMI_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "../support/test_tshark.h"
#include "sig_env.h"

class IlmiFix : public ::testing::Test
{
protected:
    std::string dir_;
    SigSwitch sw_;
    SigHost h_;
    static constexpr int PORT = 2;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("ilmitrig");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch", {"--pcap", "/var/ilmi.pcap", "--ports", "4"}));
        ASSERT_TRUE(h_.start(sw_, d + "/host", "hostB", PORT, 1, true));
        for (auto [key, value] :
             {std::pair{"IlmiTmrSNMPRetry", "10"}, {"IlmiSNMPRetries", "2"}, {"IlmiTmrILMIPortDetect", "10"}})
            ASSERT_EQ(
                sig_run({"vrinit", "-m", "-s", "/Adapter0/Signalling0/IlmiSection0", "-k", key, "-v", value}, h_.root),
                0);
        ASSERT_TRUE(h_.start_daemon()) << h_.log();
    }
    void TearDown() override
    {
        h_.stop();
        sw_.stop(); /* flushes the capture */
        if (dir_.empty())
            return;
        if (access("/usr/bin/tshark", X_OK) == 0 && !HasFatalFailure()) {
            size_t frames = 0;
            std::string bad = tshark_ilmi_faults(sw_.root + "/var/ilmi.pcap", &frames);
            EXPECT_GT(frames, 0u);
            EXPECT_EQ(bad, "") << "ILMI frames tshark finds faulty";
        }
        if (!HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    /* an ilmi or srvcreg statement at the switch */
    void sw(const std::string &line)
    {
        std::string why;
        ASSERT_EQ(swc_ilmi_command(&sw_.cli, line, &why), 0) << line << ": " << why;
    }
    swc_ilmi_info info()
    {
        std::vector<swc_ilmi_info> v;
        EXPECT_EQ(swc_ilmi_list(&sw_.cli, &v), 0);
        return v.size() > PORT ? v[PORT] : swc_ilmi_info{};
    }
    static size_t count(const std::string &s, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
            n++;
        return n;
    }
    /* link down (code 8) written to the module */
    size_t downs() { return count(h_.log(), "Send driver ILMI Link Down"); }
    size_t reasons(int r) { return count(h_.log(), "MuLiUmeDiscInd: link: 0x0, reason: 0x" + std::to_string(r)); }
    bool up() { return h_.all_up() && h_.link_status(0).pl()[2] == 2; }
    void setup()
    {
        ASSERT_EQ(h_.sigsetup({"-s"}), 0);
        ASSERT_TRUE(sig_wait([&] { return up(); })) << h_.log();
        ASSERT_EQ(info().naddrs, 1);
    }
    /* the module's link state, for a window: true when it never came up */
    bool stays_down(int ms)
    {
        long long end = sig_now_ms() + ms;
        while (sig_now_ms() < end) {
            auto sc = h_.softc(0);
            if (sc && sc->sap_registered)
                return false;
            usleep(50 * 1000);
        }
        return true;
    }
    /* times (ms) at which the switch counts PDUs of a type from the host, for
     * a window; those counted since `from` (when given) at its start */
    std::vector<long long> rises(int type, int ms, int64_t from = -1)
    {
        std::vector<long long> at;
        uint64_t last = from >= 0 ? uint64_t(from) : in(type);
        long long end = sig_now_ms() + ms;
        while (sig_now_ms() < end) {
            uint64_t n = in(type);
            for (; last < n; last++)
                at.push_back(sig_now_ms());
            usleep(20 * 1000);
        }
        return at;
    }
    uint64_t in(int type) { return info().in[type]; }
};

/* PDU types of the switch's counters */
enum { PDU_GET, PDU_GETNEXT, PDU_RESPONSE, PDU_SET, PDU_TRAP };

#endif
