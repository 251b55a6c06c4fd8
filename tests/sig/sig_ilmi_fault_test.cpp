// ILMI faults of the switch, end to end: no prefix written, the host's own
// address refused.
#include "sig_ilmi_fixture.h"

namespace
{

class IlmiFault : public IlmiFix
{
protected:
    static std::string hex(const uint8_t *b, size_t n) { return test_hex(b, n); }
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
    /* three traps need 10 s; the rest of the window is room for a late first one */
    std::vector<long long> traps = rises(PDU_TRAP, 16500);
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

/* An 8-octet prefix forms no address: the host refuses it, the switch lists
 * it as not taken and no link comes up; with a 13-octet prefix again the
 * host's next trap gets it and the link comes up. */
TEST_F(IlmiFault, EightOctetPrefixIsRefused)
{
    setup();
    std::string prefix = hex(info().prefix, 13);
    sw("ilmi 2 netprefix 39.0102.0304.0506.07");
    uint64_t traps = in(PDU_TRAP), answers = in(PDU_RESPONSE);
    sw("ilmi 2 coldstart");
    ASSERT_TRUE(sig_wait([&] { return in(PDU_TRAP) > traps && in(PDU_RESPONSE) > answers; })) << h_.log();
    EXPECT_FALSE(info().taken) << "refused by the host";
    EXPECT_TRUE(stays_down(1500));
    EXPECT_EQ(info().naddrs, 0);
    sw("ilmi 2 netprefix " + prefix);
    ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 15000)) << h_.log();
    EXPECT_TRUE(info().taken);
}

} // namespace
