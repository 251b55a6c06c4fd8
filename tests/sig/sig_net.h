// Fixture of the signalling tests: a switch and two hosts (A with two
// adapters on ports 0-1, B with one on port 2), each with its daemon.
#ifndef SIG_NET_H
#define SIG_NET_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "sig_env.h"

class SigNet : public ::testing::Test
{
protected:
    std::string dir_;
    SigSwitch sw_;
    SigHost a_, b_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        dir_ = test_tmproot("sigtest");
        ASSERT_FALSE(dir_.empty());
        const std::string &d = dir_;
        ASSERT_TRUE(sw_.start(d + "/switch"));
        ASSERT_TRUE(a_.start(sw_, d + "/hostA", "hostA", 0, 2));
        ASSERT_TRUE(b_.start(sw_, d + "/hostB", "hostB", 2, 1));
        ASSERT_TRUE(a_.start_daemon()) << a_.log();
        ASSERT_TRUE(b_.start_daemon()) << b_.log();
    }
    void TearDown() override
    {
        a_.stop();
        b_.stop();
        sw_.stop();
        if (!dir_.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    /* sigsetup -s on both hosts, then every link of both up */
    void setup_both()
    {
        ASSERT_EQ(a_.sigsetup({"-s"}), 0);
        ASSERT_EQ(b_.sigsetup({"-s"}), 0);
        ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
        ASSERT_TRUE(sig_wait([&] { return b_.all_up(); })) << b_.log();
    }
    static size_t count(const std::string &s, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
            n++;
        return n;
    }
};

#endif
