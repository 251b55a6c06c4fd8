// The LECS list end to end, with ILMI on: the LECS on A listens at an address
// of its own (not the well-known one) and registers it with the switch; the
// switch's service registry names it; LEC 0 on A and B, with no LECS address
// configured, ask their daemon for the registry's LECS addresses, configure
// at that LECS and join its ELAN.
#include <algorithm>

#include "lec_env.h"
#include "test_tshark.h"

namespace
{

/* A's LECS: port 1's prefix, an ESI of its own, selector 5 */
const char *kLecsAddr = "47000580ffe1000000f21500010200000001aa05";

/* the address text as 20 octets */
std::vector<uint8_t> octets(const char *text)
{
    std::vector<uint8_t> a(20);
    EXPECT_TRUE(swc_parse_addr(text, a.data(), a.size())) << text;
    return a;
}
std::vector<uint8_t> octets(const uint8_t *a) { return std::vector<uint8_t>(a, a + 20); }

class IlmiLecsList : public LecE2e
{
protected:
    void configure_servers()
    {
        std::string lecs(kLecsAddr);
        a_.vr("/Adapter0/LECS0", "Enabled", "1");
        a_.vr("/Adapter0/LECS0", "AtmPrefix", lecs.substr(0, 26));
        a_.vr("/Adapter0/LECS0", "AtmEsiSel", lecs.substr(26));
        std::ofstream(a_.root + "/etc/atm/lesconf0.0") << esisel(a_, 0) << "\n" << esisel(b_, 0) << "\n";
        a_.vr("/Adapter0/LES0", "Enabled", "1");
        a_.vr("/Adapter0/LES0", "ElanName", "elan1");
        a_.vr("/Adapter0/LES0", "Mfs", "2");
        for (LecHost *h : {&a_, &b_}) {
            h->vr("/Adapter0/Signalling0", "AddressRegistration", "1");
            h->vr("/Adapter0/LEC0", "Enabled", "1");
            h->vr("/Adapter0/LEC0", "Lecs", "1");
            h->vr("/Adapter0/LEC0", "Mfs", "2");
            h->vr("/Adapter0/LEC0", "ElanName", "elan1");
        }
    }
    void ilmi(const std::string &line)
    {
        std::string why;
        ASSERT_EQ(swc_ilmi_command(&sw_.cli, line, &why), 0) << line << ": " << why;
    }
};

TEST_F(IlmiLecsList, LecsAddressFromTheSwitchRegistry)
{
    if (!have("les") || !have("lecs"))
        GTEST_SKIP() << "needs the les and lecs tools";
    configure_servers();
    /* another service before the LECS row: skipped by the walk */
    ilmi("srvcreg all 1.3.6.1.4.1.353.1.6.1 1 47000580ffe1000000f215000902000000099900");
    ilmi(std::string("srvcreg all lecs 1 ") + kLecsAddr);
    ASSERT_TRUE(a_.setup()) << a_.log();
    ASSERT_TRUE(b_.setup()) << b_.log();
    std::string out;
    ASSERT_EQ(a_.tool({"lecs", "-e"}, &out), 0) << out;
    ASSERT_EQ(a_.tool({"les", "-e", "-a", "0", "-u", "0"}, &out), 0) << out;
    ASSERT_TRUE(a_.bridge("10.78.0.1")) << tenv_file(a_.root + "/atmtapd.log");
    ASSERT_TRUE(b_.bridge("10.78.0.2")) << tenv_file(b_.root + "/atmtapd.log");
    for (LecHost *h : {&a_, &b_})
        ASSERT_EQ(h->tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
    ASSERT_TRUE(a_.wait_state(LEC_READY, 0, 60000)) << "A: state " << a_.state() << "\n" << a_.messages() << a_.log();
    ASSERT_TRUE(b_.wait_state(LEC_READY, 0, 60000)) << "B: state " << b_.state() << "\n" << b_.messages() << b_.log();
    for (LecHost *h : {&a_, &b_}) {
        lec_t l = h->lec();
        EXPECT_EQ(l.lecs_list_count, 1u) << h->name;
        EXPECT_EQ(octets(l.lecs_list[0]), octets(kLecsAddr)) << h->name;
        EXPECT_EQ(octets(l.lecs_addr), octets(kLecsAddr)) << h->name << ": the registry's, not the well-known one";
    }
    std::string ctl;
    ASSERT_EQ(tenv_run({"atmswitchctl", "ilmi"}, sw_.root, &ctl), 0) << ctl;
    EXPECT_NE(ctl.find(kLecsAddr), std::string::npos) << "A registered its LECS address through ILMI:\n" << ctl;
    EXPECT_EQ(ctl.find(kWellKnownLecs), std::string::npos) << ctl;
    EXPECT_EQ(ping(b_, "10.78.0.1"), 0) << "over the ELAN";

    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed: the capture is not decoded";
    std::string pcap = sw_.root + "/var/run/lane.pcap", walk;
    test_run({"/usr/bin/tshark", "-n", "-r", pcap, "-Y", "ilmi && snmp.data == 1", "-T", "fields", "-e", "snmp.name"},
             &walk, false);
    EXPECT_NE(walk.find("1.3.6.1.4.1.353.2.8.1.1.3.0.10.1.3.6.1.4.1.353.1.5.1.0"), std::string::npos)
        << "the walk's first GetNext:\n"
        << walk;
    size_t frames = 0;
    EXPECT_EQ(tshark_ilmi_faults(pcap, &frames), "") << "every VCI-16 frame decodes as ILMI";
    EXPECT_GT(frames, 0u);
}

/* An empty registry: the answer lists no address and the LEC falls back to
 * the well-known LECS address (which nobody serves here). */
TEST_F(IlmiLecsList, EmptyRegistryFallsBackToTheWellKnownAddress)
{
    configure_servers();
    ASSERT_TRUE(b_.setup()) << b_.log();
    std::string out;
    ASSERT_EQ(b_.tool({"lec", "-a", "0", "-u", "0"}, &out), 0) << out;
    ASSERT_TRUE(tenv_wait([&] { return octets(b_.lec().lecs_addr) == octets(kWellKnownLecs); }, 30000, 20)) << b_.log();
    EXPECT_EQ(b_.lec().lecs_list_count, 0u);
}

} // namespace
