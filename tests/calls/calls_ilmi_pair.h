// Two calls_peer hosts under a real switch whose ILMI frames are captured:
// host A on port 0 with ILMI on and short ILMI timers (retry 1 s, 2
// retries), host B on port 1 with ILMI off; every VCI-16 frame of the
// capture is checked with tshark at the end. Header only; one thread.
#ifndef CALLS_ILMI_PAIR_H
#define CALLS_ILMI_PAIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "../support/test_tshark.h"
#include "calls_env.h"

class CallsIlmiPair : public ::testing::Test
{
protected:
    std::string dir_;
    CeSwitch sw_;
    CeHost a_, b_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("ilmipair");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch", {"--pcap", "/var/ilmi.pcap"}));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0, "-k AddressRegistration -v 1")) << a_.log();
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 1)) << b_.log();
        ASSERT_TRUE(a_.config("IlmiSection0", "IlmiTmrSNMPRetry", 10));
        ASSERT_TRUE(a_.config("IlmiSection0", "IlmiSNMPRetries", 2));
        ASSERT_TRUE(a_.setup()) << a_.log();
        ASSERT_TRUE(b_.setup()) << b_.log();
    }
    void TearDown() override
    {
        a_.stop();
        b_.stop();
        sw_.stop();
        if (dir_.empty())
            return;
        if (access("/usr/bin/tshark", X_OK) == 0 && !HasFatalFailure()) {
            size_t frames = 0;
            EXPECT_EQ(tshark_ilmi_faults(sw_.root + "/var/ilmi.pcap", &frames), "");
            EXPECT_GT(frames, 0u);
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
};

#endif
