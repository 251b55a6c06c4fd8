// ILMI faults of the switch, end to end: no prefix written, the host's own
// address refused.
#include "sig_ilmi_fixture.h"

namespace
{

class IlmiFault : public IlmiFix
{
protected:
    static std::string hex(const uint8_t *b, size_t n)
    {
        std::string s;
        char t[4];
        for (size_t i = 0; i < n; i++) {
            snprintf(t, sizeof t, "%02x", b[i]);
            s += t;
        }
        return s;
    }
    /* the gaps between consecutive times */
    static std::vector<long long> gaps(const std::vector<long long> &t)
    {
        std::vector<long long> g;
        for (size_t i = 1; i < t.size(); i++)
            g.push_back(t[i] - t[i - 1]);
        return g;
    }
};

/* With no prefix written the host repeats its coldStart trap every 5 s and
 * its link stays down; once the switch writes a prefix again it comes up. */
TEST_F(IlmiFault, NoPrefixMeansTrapsEveryFiveSecondsAndNoLink)
{
    setup();
    sw("ilmi 2 noprefix");
    sw("ilmi 2 coldstart");
    std::vector<long long> traps = rises(PDU_TRAP, 11500);
    ASSERT_GE(traps.size(), 3u) << h_.log();
    for (long long g : gaps(traps)) {
        EXPECT_GE(g, 4500) << "a trap every 5 s";
        EXPECT_LE(g, 6000) << "a trap every 5 s";
    }
    EXPECT_TRUE(stays_down(200));
    EXPECT_NE(h_.link_status(0).pl()[2], 2) << "not registered";
    EXPECT_EQ(info().naddrs, 0);
    EXPECT_FALSE(info().taken);
    sw("ilmi 2 prefix");
    ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 15000)) << h_.log();
}

/* The switch refuses the host's own address: no link comes up, and the host
 * restarts ILMI one SNMP retry time (1 s) after each refusal, not at once;
 * once the switch accepts it the link comes up. */
TEST_F(IlmiFault, RefusedOwnAddressRestartsPaced)
{
    setup();
    std::string own = hex(info().addrs[0], 20);
    sw("ilmi 2 refuse 5 " + own);
    size_t failed = count(h_.log(), "Address Reg Failed");
    sw("ilmi 2 coldstart");
    std::vector<long long> sets = rises(PDU_SET, 7000);
    ASSERT_GE(sets.size(), 3u) << "the host tries again: " << h_.log();
    EXPECT_LE(sets.size(), 8u) << "paced, not at full speed";
    for (long long g : gaps(sets))
        EXPECT_GE(g, 800) << "one retry time (ten 100 ms ticks) between attempts";
    EXPECT_GE(count(h_.log(), "Address Reg Failed") - failed, sets.size() - 1);
    EXPECT_TRUE(stays_down(200));
    EXPECT_EQ(info().naddrs, 0);
    sw("ilmi 2 refuse 0");
    ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 15000)) << h_.log();
    EXPECT_EQ(hex(info().addrs[0], 20), own);
}

} // namespace
