// Module address registration with ILMI on, end to end: the test protocol of
// host A (port 0, ILMI on, short ILMI timers) asks its daemon to register and
// remove extra addresses as the LECS does (NSAPREG), the daemon registers
// them at the switch through ILMI, and the answers' result codes come back;
// host B (ILMI off) calls a registered extra address.
#include "calls_ilmi_pair.h"
#include "sigapi_msg.h"

namespace
{

class NsapReg : public CallsIlmiPair
{
protected:
    uint32_t cookies_ = 0;

    void SetUp() override
    {
        CallsIlmiPair::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_EQ(registered().size(), 1u) << "the link's own address";
    }
    /* the addresses registered through ILMI on port 0, in hex */
    std::vector<std::string> registered()
    {
        std::vector<swc_ilmi_info> v;
        std::vector<std::string> out;
        if (swc_ilmi_list(&sw_.cli, &v) != 0 || v.empty())
            return out;
        for (int i = 0; i < v[0].naddrs; i++)
            out.push_back(hex(v[0].addrs[i]));
        return out;
    }
    bool at_switch(const std::vector<uint8_t> &a)
    {
        auto r = registered();
        return std::find(r.begin(), r.end(), hex(a.data())) != r.end();
    }
    static std::string hex(const uint8_t *b) { return test_hex(b, 20); }
    /* an extra address of A's prefix: its own with another ESI */
    std::vector<uint8_t> extra(uint8_t n)
    {
        std::vector<uint8_t> x = a_.address();
        x[17] = 0x99;
        x[18] = n;
        return x;
    }
    /* sends a request with a new LECS cookie; returns the cookie */
    uint32_t ask(uint8_t action, const std::vector<uint8_t> &addr)
    {
        uint32_t cookie = 0x31u | (++cookies_ << 8);
        EXPECT_TRUE(a_.cmd(CP_NSAPREG, cookie, 0, 0, 0, action, addr));
        return cookie;
    }
    /* the result the daemon answered for a cookie, or -1 */
    int result(uint32_t cookie, int ms = 15000)
    {
        cp_event_t ev;
        if (!a_.wait_event(CP_EV_NSAPREG, cookie, &ev, ms))
            return -1;
        return int(ev.cause);
    }
};

const uint8_t REG = 0, DEL = 32;

/* The own address is kept locally (17, removal 65); an extra address is
 * registered at the switch (17), reached by a call from host B, removed
 * (65, gone from the switch); a removal of an unknown address answers 66. */
TEST_F(NsapReg, ExtraAddressRegisteredReachedAndRemoved)
{
    EXPECT_EQ(result(ask(REG, a_.address(0))), 17) << "the own address";
    EXPECT_EQ(result(ask(DEL, a_.address(0))), 65);
    EXPECT_EQ(registered().size(), 1u) << "the own address stays registered at the switch";

    std::vector<uint8_t> x = extra(1);
    EXPECT_EQ(result(ask(REG, x)), 17) << a_.log();
    EXPECT_TRUE(at_switch(x));
    ASSERT_TRUE(b_.cmd(CP_CALL, 7, 0, 0, 1, 0, x));
    cp_event_t ind, cfm;
    EXPECT_TRUE(a_.wait_event(API_CON_IND, 0, &ind)) << a_.log();
    EXPECT_TRUE(b_.wait_event(API_CON_CFM, 7, &cfm)) << "the call to the extra address: " << b_.log();
    ASSERT_TRUE(b_.cmd(CP_RELEASE, 7, 0, 16));

    EXPECT_EQ(result(ask(DEL, x)), 65);
    EXPECT_TRUE(ce_wait([&] { return !at_switch(x); })) << "deregistered at the switch";
    EXPECT_EQ(result(ask(DEL, x)), 66) << "no longer registered";
}

/* The switch refuses: registration with status 1 answers 20, with status 5
 * answers 18; a removal refused with status 1 answers 67. */
TEST_F(NsapReg, RefusalsAnswer20And18And67)
{
    std::vector<uint8_t> x1 = extra(1), x2 = extra(2);
    sw("ilmi 0 refuse 1 " + hex(x1.data()));
    EXPECT_EQ(result(ask(REG, x1)), 20);
    sw("ilmi 0 refuse 5 " + hex(x1.data()));
    EXPECT_EQ(result(ask(REG, x1)), 18);
    EXPECT_FALSE(at_switch(x1));

    EXPECT_EQ(result(ask(REG, x2)), 17) << "another address is accepted";
    sw("ilmi 0 refuse 1 " + hex(x2.data()));
    EXPECT_EQ(result(ask(DEL, x2)), 67);
    EXPECT_TRUE(at_switch(x2)) << "still registered at the switch";
    sw("ilmi 0 refuse 0");
    EXPECT_EQ(result(ask(REG, x2)), 17);
    EXPECT_EQ(result(ask(DEL, x2)), 65);
    EXPECT_TRUE(ce_wait([&] { return !at_switch(x2); }));
}

/* A removal asked for while the registration waits for the switch: when the
 * registration succeeds the module gets 17 and then 65 (the address is
 * deregistered at once); when it fails, 18 and 66. */
TEST_F(NsapReg, RemovalWhileTheRegistrationIsPending)
{
    struct {
        const char *name;
        const char *refuse; /* at the switch once the removal is asked */
        int reg, del;
    } cases[] = {{"registration succeeds", nullptr, 17, 65}, {"registration refused", "5", 18, 66}};
    uint8_t n = 1;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> x = extra(n++);
        sw("ilmi 0 off"); /* the Set goes unanswered; the entity retries after 1 s */
        uint32_t reg = ask(REG, x);
        uint32_t del = ask(DEL, x);
        EXPECT_EQ(result(reg, 300), -1) << "pending";
        if (c.refuse)
            sw(std::string("ilmi 0 refuse ") + c.refuse + " " + hex(x.data()));
        sw("ilmi 0 on");
        EXPECT_EQ(result(reg), c.reg) << a_.log();
        EXPECT_EQ(result(del), c.del) << a_.log();
        EXPECT_TRUE(ce_wait([&] { return !at_switch(x); }));
        sw("ilmi 0 refuse 0");
    }
    EXPECT_TRUE(a_.up()) << "the link stayed up";
}

/* A LECS started again registers its address again, more times than the
 * link has address entries: every request is answered 17 (the address keeps
 * its one entry, at the switch or locally), and one removal takes it off. */
TEST_F(NsapReg, SameAddressRegisteredAgainKeepsOneEntry)
{
    std::vector<uint8_t> wk(20, 0); /* a foreign prefix: kept locally */
    wk[0] = 0x47;
    wk[2] = 0x79;
    wk[17] = 0xa0;
    wk[18] = 0x3e;
    for (const std::vector<uint8_t> &x : {extra(1), wk}) {
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(result(ask(REG, x)), 17) << "registration " << i << "\n" << a_.log();
        EXPECT_EQ(result(ask(DEL, x)), 65);
        EXPECT_EQ(result(ask(DEL, x)), 66) << "one entry only";
    }
    EXPECT_FALSE(at_switch(extra(1)));
    EXPECT_EQ(result(ask(REG, extra(2))), 17) << "the link's entries are free again";
}

/* Host A's adapter has 12 VCI bits, the switch's port 10: auto-configuration
 * sets the link's ATM-layer row to 10 bits and tells the module (code 22) to
 * use 1024 VCs; host B, without ILMI, keeps its range. */
TEST_F(NsapReg, WiderAdapterIsLimitedToTheSwitchVciRange)
{
    EXPECT_NE(a_.log().find("LnkSetMaxVccBits(): Link 0  maxVciBits 12 Net maxVciBits 10"), std::string::npos)
        << a_.log();
    EXPECT_EQ(a_.softc_word(offsetof(lanmux_softc_t, max_vci)), 1023u);
    EXPECT_EQ(a_.softc_word(offsetof(lanmux_softc_t, vci_bits)), 10u);
    EXPECT_EQ(b_.softc_word(offsetof(lanmux_softc_t, max_vci)), 4095u);
    std::string out;
    ASSERT_EQ(tenv_run({"sigsetup", "-a", "-l", "0"}, a_.root, &out), 0);
    EXPECT_NE(out.find("atmInterfaceMaxActiveVciBits: 10"), std::string::npos) << out;
}

} // namespace
