// Many LECs on one LES: eight adapters of one host with three LECs each, and
// 256 LECs on two hosts of eight adapters; every LEC reaches Ready, and no
// daemon answer goes to another adapter's call.
#include <gtest/gtest.h>

#include "lec_scale.h"

namespace
{

class LecScale : public ::testing::Test
{
protected:
    ScaleNet net_;
    void TearDown() override
    {
        net_.stop();
        if (!net_.base.empty() && !HasFailure())
            std::filesystem::remove_all(net_.base);
    }
    void start(int hosts, int adapters)
    {
        if (access(test_bin("les").c_str(), X_OK) != 0)
            GTEST_SKIP() << "needs the les tool (LES/BUS) for an ELAN to join";
        net_.base = test_tmproot("lecscale");
        ASSERT_FALSE(net_.base.empty());
        ASSERT_TRUE(net_.start(net_.base, hosts, adapters)) << net_.base;
    }
    std::string logs()
    {
        std::string s = "server:\n" + net_.srv.messages();
        for (auto &h : net_.hosts)
            s += h->name + ":\n" + h->messages().substr(0, 4000);
        return s;
    }
};

TEST_F(LecScale, EightAdaptersWithThreeLecsEachAllReady)
{
    start(1, 8);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(net_.configure(3));
    double t = net_.join(3, 240);
    printf("[ scale ] 8 adapters x 3 LECs Ready after %.1f s\n", t);
    EXPECT_GE(t, 0) << net_.ready(3) << " of 24 Ready\n" << logs();
    std::string d = net_.hosts[0]->log();
    EXPECT_EQ(d.find("AtmConRsp failed"), std::string::npos) << d.substr(d.find("AtmConRsp failed") - 400, 800);
}

TEST_F(LecScale, TwoHundredFiftySixLecsOnOneLesAllReady)
{
    start(2, 8);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(net_.configure(16));
    double t = net_.join(16, 600);
    printf("[ scale ] 256 LECs Ready after %.1f s\n", t);
    EXPECT_GE(t, 0) << net_.ready(16) << " of 256 Ready\n" << logs();
}

} // namespace
