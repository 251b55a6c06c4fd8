// ILMI triggers at the switch, end to end: each takes the host's link down
// (link down, code 8, to the module) with the reason the trigger calls for,
// and registration runs again until the link is up with its address
// registered at the switch.
#include "sig_ilmi_fixture.h"

namespace
{

class IlmiTrigger : public IlmiFix
{
};

TEST_F(IlmiTrigger, EachTriggerEndsInLinkDownAndRegistrationAgain)
{
    setup();
    struct {
        const char *name;
        std::vector<std::string> lines; /* at the switch, before */
        int reason;                     /* of the host's ILMI disconnect; 0: not checked */
        std::vector<std::string> after; /* once the reason is seen */
    } cases[] = {
        {"forget", {"ilmi 2 forget"}, 3, {}},                         /* the table is empty for port change detection */
        {"portindex", {"ilmi 2 portindex 5"}, 3, {}},                 /* the table's port index changed */
        {"coldstart", {"ilmi 2 coldstart"}, 2, {}},                   /* the switch restarted */
        {"off after registration", {"ilmi 2 off"}, 4, {"ilmi 2 on"}}, /* no answers: connectivity lost */
        {"line outage", {}, 0, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t d = downs(), r = c.reason ? reasons(c.reason) : 0;
        uint64_t sets = in(PDU_SET);
        if (c.lines.empty()) {
            ASSERT_TRUE(sw_.line(PORT, false));
            ASSERT_TRUE(sig_wait([&] {
                auto sc = h_.softc(0);
                return sc && !sc->sap_registered;
            })) << h_.log();
            ASSERT_TRUE(sw_.line(PORT, true));
        }
        for (auto &l : c.lines)
            sw(l);
        if (c.reason)
            ASSERT_TRUE(sig_wait([&] { return reasons(c.reason) > r; }, 30000)) << h_.log();
        if (!c.after.empty()) {
            EXPECT_TRUE(stays_down(1500)) << "no link while the switch is silent";
            for (auto &l : c.after)
                sw(l);
        }
        ASSERT_TRUE(sig_wait([&] { return downs() > d; })) << "link down to the module: " << h_.log();
        ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 30000)) << h_.log();
        EXPECT_GT(in(PDU_SET), sets) << "registered again";
        swc_ilmi_info i = info();
        EXPECT_TRUE(i.taken);
        EXPECT_EQ(memcmp(i.addrs[0], h_.link_status(0).pl() + 9, 20), 0);
    }
}

/* A changed 13-octet prefix: after the switch's coldStart the host takes it
 * and registers it; the link comes up with the new address. */
TEST_F(IlmiTrigger, ChangedNetworkPrefixIsRegistered)
{
    setup();
    sw("ilmi 2 netprefix 47.0005.80ff.e100.0000.f215.0777");
    size_t d = downs();
    sw("ilmi 2 coldstart");
    ASSERT_TRUE(sig_wait([&] { return downs() > d; })) << h_.log();
    ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 30000)) << h_.log();
    static const uint8_t want[13] = {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1, 0x00, 0x00, 0x00, 0xf2, 0x15, 0x07, 0x77};
    EXPECT_EQ(memcmp(h_.link_status(0).pl() + 9, want, 13), 0);
    EXPECT_EQ(memcmp(info().addrs[0], want, 13), 0);
    auto sc = h_.softc(0);
    ASSERT_TRUE(sc);
    EXPECT_EQ(memcmp(sc->atm_addr, want, 13), 0) << "the module's address";
}

} // namespace

namespace
{

/* A switch silent from the start: the host sends its GetNext of the address
 * table three times a retry time (1 s) apart, waits in state 2 for the
 * non-responsive time (4 s) and starts over; nothing comes up until the switch
 * answers. */
TEST_F(IlmiTrigger, SilentSwitchBeforeRegistration)
{
    sw("ilmi 2 off");
    int64_t before = int64_t(in(PDU_GETNEXT));
    ASSERT_EQ(h_.sigsetup({"-s"}), 0);
    std::vector<long long> t = rises(PDU_GETNEXT, 9500, before);
    ASSERT_GE(t.size(), 4u) << h_.log();
    EXPECT_LE(t[1] - t[0], 1300) << "the first may be seen late";
    EXPECT_NEAR(t[2] - t[1], 1000, 400);
    EXPECT_NEAR(t[3] - t[2], 5000, 800) << "the third try's retry time, then the 4 s of state 2";
    EXPECT_TRUE(stays_down(100));
    EXPECT_EQ(h_.link_status(0).pl()[2], 1) << "registering";
    sw("ilmi 2 on");
    ASSERT_TRUE(sig_wait([&] { return up() && info().naddrs == 1; }, 20000)) << h_.log();
}

} // namespace
