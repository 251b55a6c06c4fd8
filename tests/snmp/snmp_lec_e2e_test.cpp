// The LEC MIB through Net-SNMP against running LECs: in the SNMP environment's
// namespace the host also runs uninetd, a LES/BUS and two LECs joined to it
// (atmtapd serving lanmux0 and lanmux1); snmpwalk of the LEC tables agrees
// with kernel memory and learp, a static LE_ARP entry set by snmpset appears
// in learp, the follower stops and starts a LEC as its interface goes down
// and up, LEC calls made and refused send traps 1 and 2, and the loss of
// adapter 0's ILMI at the switch takes the LECs' link down: traps 5 then 4.
#include <gtest/gtest.h>

#include "lane_text.h"
#include "lec_rec.h"
#include "snmp_env.h"
#include "test_host.h"

namespace
{

using namespace snmpenv;

const std::string kLecm = "1.3.6.1.4.1.353.5.3.1.1";
const std::string kTrapEnable = "1.3.6.1.4.1.278.2.2.1.";

TenvHost host;
pid_t tapd = -1;
std::string elan_why;

void vr(const std::string &sect, const std::string &key, const std::string &val)
{
    tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, root);
}

std::string hexs(const uint8_t *b, size_t n, const char *sep = "")
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof t, "%02x", b[i]);
        s += (i ? sep : "") + std::string(t);
    }
    return s;
}

/* the form snmpwalk -On prints an OCTET STRING in: "Hex-STRING: 47 00 05 ..." in upper case */
std::string hexval(const uint8_t *b, size_t n)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof t, "%02X ", b[i]);
        s += t;
    }
    return s;
}

lec_t lec(int n)
{
    lec_t l = {};
    host.kread("lanmux_softc", offsetof(lanmux_softc_t, lec) + sizeof(lec_t) * n, &l, sizeof l);
    return l;
}

bool wait_lec(int n, uint32_t st, int ms = 30000)
{
    return tenv_wait([&] { return lec(n).state == st; }, ms, 20);
}

/* count of trap n of the enterprise in snmptrapd's log */
size_t traps(int n)
{
    std::string t = tenv_file(traplog), key = "3.6.1.4.1.278.2 6 ." + std::to_string(n) + "\n";
    size_t c = 0;
    for (size_t p = 0; (p = t.find(key, p)) != std::string::npos; p++)
        c++;
    return c;
}

/* trap enables E.2.2.1.n.0 set to 1 */
bool enable_traps(std::initializer_list<const char *> columns)
{
    for (const char *t : columns) {
        std::string out = set(kTrapEnable + t, "i", "1");
        if (out.find("INTEGER: 1") == std::string::npos) {
            ADD_FAILURE() << out;
            return false;
        }
    }
    return true;
}

/* daemon, LES/BUS 0 and LECs 0 and 1 of adapter 0 in the SNMP environment's root */
void start_elan()
{
    start();
    if (!usable)
        return;
    host.root = root;
    host.name = "S";
    host.port = 0;
    for (int a = 0; a < 2; a++) {
        std::string s = "/Adapter" + std::to_string(a) + "/Signalling0";
        char prefix[32];
        snprintf(prefix, sizeof prefix, "47000580ffe1000000f215%04x", a);
        /* adapter 0 registers through ILMI (short timers: a silent switch is noticed within seconds) */
        vr(s, "AddressRegistration", a == 0 ? "1" : "0");
        vr(s, "NetPrefix", prefix);
    }
    for (auto [key, value] :
         {std::pair{"IlmiTmrSNMPRetry", "10"}, {"IlmiSNMPRetries", "2"}, {"IlmiTmrILMIPortDetect", "10"}})
        vr("/Adapter0/Signalling0/IlmiSection0", key, value);
    vr("/Adapter0/LES0", "Enabled", "1");
    vr("/Adapter0/LES0", "ElanName", "elan1");
    vr("/Adapter0/LES0", "Mfs", "2");
    host.daemon = tenv_spawn({"uninetd", "-D", "a"}, root, root + "/uninetd.log");
    if (host.daemon < 0 ||
        !tenv_wait([] { return host.softc_word(offsetof(lanmux_softc_t, sig_up)) == 1; }, 10000, 5) || !host.setup()) {
        usable = false;
        why = "the daemon's link did not come up";
        return;
    }
    std::vector<uint8_t> les = host.address(0x20);
    std::string lesx = hexs(les.data(), 20);
    for (int u = 0; u < 3; u++) {
        std::string s = "/Adapter0/LEC" + std::to_string(u);
        vr(s, "Enabled", "1");
        vr(s, "Lecs", "0");
        vr(s, "Mfs", "2");
        vr(s, "ElanName", "elan1");
        /* LEC 2: a LES behind switch port 7, where no host is */
        vr(s, "AtmPrefix", u < 2 ? lesx.substr(0, 26) : "47000580ffe1000000f2150007");
        vr(s, "AtmEsiSel", lesx.substr(26));
    }
    std::string out;
    if (tenv_run({"les", "-e", "-a", "0", "-u", "0"}, root, &out) != 0) {
        usable = false;
        why = "les -e: " + out;
        return;
    }
    tapd = tenv_spawn({"atmtapd", "-f", "-r", root, "0", "1", "2"}, root, root + "/atmtapd.log");
    if (tapd < 0 || !tenv_wait([] { return sys({"ip", "link", "show", "lanmux2"}) == 0; }, 10000, 20)) {
        usable = false;
        why = "atmtapd did not make lanmux0-2";
        return;
    }
    sys({"ip", "addr", "add", "10.81.0.1/24", "dev", "lanmux0"});
    for (int u = 0; u < 2; u++)
        if (tenv_run({"lec", "-a", "0", "-u", std::to_string(u)}, root, &out) != 0 || !wait_lec(u, LEC_READY)) {
            usable = false;
            why = "LEC " + std::to_string(u) + " not Ready: " + out + tenv_file(root + "/var/adm/messages");
            return;
        }
    /* LEC 2 keeps trying to join a LES that is not there */
    tenv_run({"lec", "-a", "0", "-u", "2"}, root, &out);
}

class SnmpLec : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { start_elan(); }
    static void TearDownTestSuite()
    {
        tenv_kill(&tapd);
        tenv_kill(&host.daemon);
        stop(::testing::UnitTest::GetInstance()->current_test_suite()->failed_test_count() > 0);
    }
    void SetUp() override
    {
        if (!usable)
            GTEST_SKIP() << why;
    }
    /* the binding of the OID in a walk's output, or "": long hex strings go on over further lines */
    static std::string line_of(const std::string &walked, const std::string &oid)
    {
        size_t at = walked.find("." + oid + " = ");
        if (at == std::string::npos)
            return "";
        size_t end = walked.find("\n.", at);
        std::string b = walked.substr(at, end == std::string::npos ? std::string::npos : end - at), f;
        for (char c : b)
            if (c != '\n')
                f += c;
        return f;
    }
};

TEST_F(SnmpLec, WalksOfTheLecTablesAgreeWithTheModuleAndLearp)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"})) << a.text();
    lec_t l0 = lec(0), l1 = lec(1);
    std::vector<uint8_t> les = host.address(0x20);

    std::string cfg = walk(kLecm + ".1");
    EXPECT_NE(line_of(cfg, kLecm + ".1.1.7.0").find("STRING: \"elan1\""), std::string::npos) << cfg.substr(0, 3000);
    EXPECT_NE(line_of(cfg, kLecm + ".1.1.8.1").find(hexval(les.data(), 20)), std::string::npos) << "LES address";
    EXPECT_EQ(line_of(cfg, kLecm + ".1.1.2.3"), "") << "LEC 3 has no interface: no row";

    std::string st = walk(kLecm + ".2");
    EXPECT_NE(line_of(st, kLecm + ".2.1.3.0").find("INTEGER: " + std::to_string(l0.lecid)), std::string::npos) << st;
    EXPECT_NE(line_of(st, kLecm + ".2.1.3.1").find("INTEGER: " + std::to_string(l1.lecid)), std::string::npos);
    EXPECT_NE(line_of(st, kLecm + ".2.1.2.1").find(hexval(l1.atm_addr, 20)), std::string::npos) << "primary address";
    EXPECT_NE(line_of(st, kLecm + ".2.1.14.0").find("\"elan1\""), std::string::npos);
    EXPECT_NE(line_of(st, kLecm + ".2.1.15.0").find(hexval(les.data(), 20)), std::string::npos);

    std::string vcc = walk(kLecm + ".5");
    EXPECT_NE(line_of(vcc, kLecm + ".5.1.6.0").find("INTEGER: " + std::to_string(l0.ctl_direct_vci)), std::string::npos)
        << vcc;
    EXPECT_NE(line_of(vcc, kLecm + ".5.1.12.1").find("INTEGER: " + std::to_string(l1.mcast_send_vci)),
              std::string::npos);

    /* LEC 0 resolves LEC 1's MAC: a frame to it from lanmux0 */
    std::string m1 = hexs(l1.mac_addr, 6, ":");
    std::string py = "import socket\ns=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\ns.bind(('lanmux0',0))\n"
                     "import time\nfor i in range(8):\n s.send(bytes.fromhex('" +
                     hexs(l1.mac_addr, 6) + hexs(l0.mac_addr, 6) + "88b5') + bytes(46)); time.sleep(0.25)\n";
    ASSERT_EQ(sys({"python3", "-c", py}), 0);

    std::string arp, learp, inst = ".0"; /* LEC 0's PPA, LEC 1's MAC */
    for (int i = 0; i < 6; i++)
        inst += "." + std::to_string(l1.mac_addr[i]);
    EXPECT_TRUE(tenv_wait(
        [&] {
            arp = walk(kLecm + ".9.1.2");
            return line_of(arp, kLecm + ".9.1.2" + inst).find(hexval(l1.atm_addr, 20)) != std::string::npos;
        },
        10000, 100))
        << arp;
    EXPECT_EQ(arp.find("genError"), std::string::npos) << "past the last entry the walk ends\n" << arp;
    ASSERT_EQ(tenv_run({"learp", "-a", "0", "-u", "0"}, root, &learp), 0);
    EXPECT_NE(learp.find(m1), std::string::npos) << learp;
    EXPECT_NE(learp.find(le_atmaddrstring(l1.atm_addr)), std::string::npos) << learp;
}

TEST_F(SnmpLec, StaticLeArpEntrySetBySnmpsetAppearsInLearpAndGoes)
{
    /* on LEC 2, enabled but never Ready: no call is placed, the entry keeps its address */
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"})) << a.text();
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    uint8_t atm[20] = {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1, 0,    0,    0,    0xf2,
                       0x15, 0x00, 0x07, 0x02, 0x00, 0x5e, 0x10, 0x20, 0x30, 0x00};
    std::string inst = ".2";
    for (uint8_t b : mac)
        inst += "." + std::to_string(b);
    std::string out;
    sys({"snmpset", "-v2c", "-c", "private", "-t", "2", "-r", "2", "127.0.0.1", kLecm + ".9.1.2" + inst, "x",
         hexs(atm, 20), kLecm + ".9.1.5" + inst, "i", "4"},
        &out);
    EXPECT_NE(out.find("INTEGER: 4"), std::string::npos) << out << a.text().substr(0, 2000);
    std::string learp;
    tenv_run({"learp", "-a", "0", "-u", "2"}, root, &learp);
    EXPECT_NE(learp.find(hexs(mac, 6, ":")), std::string::npos) << learp;
    EXPECT_NE(learp.find(le_atmaddrstring(atm)), std::string::npos) << learp;
    std::string got = get(kLecm + ".9.1.2" + inst);
    EXPECT_NE(line_of(got, kLecm + ".9.1.2" + inst).find(hexval(atm, 20)), std::string::npos) << got;

    out = set(kLecm + ".9.1.5" + inst, "i", "6");
    EXPECT_NE(out.find("INTEGER: 6"), std::string::npos) << out;
    tenv_run({"learp", "-a", "0", "-u", "2"}, root, &learp);
    EXPECT_EQ(learp.find(hexs(mac, 6, ":")), std::string::npos) << learp;

    /* refused Sets, with SNMPv1's status: nothing reaches the module */
    struct {
        std::string oid;
        const char *type, *value, *status;
    } bad[] = {
        {kLecm + ".9.1.4" + inst, "i", "6", "badValue"},   /* entry type 1-5 */
        {kLecm + ".9.1.5" + inst, "i", "7", "badValue"},   /* row status 1-6 */
        {kLecm + ".9.1.2" + inst, "i", "1", "noSuchName"}, /* an address is 20 octets */
        {kLecm + ".1.1.7.0", "s", "x", "noSuchName"},      /* lecConfigLanName is read-only */
    };
    for (const auto &b : bad) {
        out = set(b.oid, b.type, b.value, "-v1");
        EXPECT_NE(out.find(b.status), std::string::npos) << b.oid << ": " << out;
    }
    tenv_run({"learp", "-a", "0", "-u", "2"}, root, &learp);
    EXPECT_EQ(learp.find(hexs(mac, 6, ":")), std::string::npos) << learp;
    /* a Get naming a LEC without an interface (PPA 5) */
    out = get(kLecm + ".9.1.2.5.2.0.94.16.32.48", "public", "-v1");
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
}

/* On a Ready LEC a static entry places its call at once; to an address no
 * host has, the call is refused and the entry is left without a binding. The
 * row still reads back with the address it was given, in a Get and in a walk,
 * and destroy removes it, in SNMPv2c and in SNMPv1. */
TEST_F(SnmpLec, StaticLeArpRowOfAReadyLecReadsBackAndIsDestroyed)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"})) << a.text();
    ASSERT_TRUE(wait_lec(0, LEC_READY)) << "state " << lec(0).state;
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x31};
    const uint8_t atm[20] = {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1, 0,    0,    0,    0xf2,
                             0x15, 0x00, 0x07, 0x02, 0x00, 0x5e, 0x10, 0x20, 0x31, 0x00};
    std::string inst = ".0", learp, out;
    for (uint8_t b : mac)
        inst += "." + std::to_string(b);
    const std::string col = kLecm + ".9.1.";
    for (const char *version : {"-v2c", "-v1"}) {
        SCOPED_TRACE(version);
        sys({"snmpset", version, "-c", "private", "-t", "2", "-r", "2", "127.0.0.1", col + "2" + inst, "x",
             hexs(atm, 20), col + "5" + inst, "i", "4"},
            &out);
        EXPECT_NE(out.find("INTEGER: 4"), std::string::npos) << out;
        /* the call to port 7 is refused: the entry stays, without a binding */
        EXPECT_TRUE(tenv_wait(
            [&] {
                tenv_run({"learp", "-a", "0", "-u", "0"}, root, &learp);
                size_t at = learp.find(hexs(mac, 6, ":"));
                return at != std::string::npos && learp.find("not resolved", at) < learp.find('\n', at);
            },
            10000, 100))
            << learp;
        const std::string addr = hexval(atm, 20);
        struct {
            const char *column;
            std::string value;
        } cols[] = {{"2", addr}, {"3", "INTEGER: 2"}, {"4", "INTEGER: 2"}, {"5", "INTEGER: 1"}};
        for (const auto &c : cols) {
            std::string got = get(col + c.column + inst, "public", version);
            EXPECT_NE(line_of(got, col + c.column + inst).find(c.value), std::string::npos)
                << "column " << c.column << ": " << got;
        }
        std::string walked = walk(kLecm + ".9", version);
        EXPECT_NE(line_of(walked, col + "5" + inst).find("INTEGER: 1"), std::string::npos) << walked;
        EXPECT_EQ(walked.find("genError"), std::string::npos) << walked;

        out = set(col + "5" + inst, "i", "6", version);
        EXPECT_NE(out.find("INTEGER: 6"), std::string::npos) << out;
        tenv_run({"learp", "-a", "0", "-u", "0"}, root, &learp);
        EXPECT_EQ(learp.find(hexs(mac, 6, ":")), std::string::npos) << learp;
        out = get(col + "5" + inst, "public", version);
        EXPECT_EQ(out.find("INTEGER"), std::string::npos) << "the row is gone: " << out;
    }
}

TEST_F(SnmpLec, FollowerStopsALecWhoseInterfaceGoesDownAndStartsItWhenUp)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"}, 20)) << a.text(); /* the follower every 60 ticks: 1.2 s */
    ASSERT_EQ(sys({"ip", "link", "set", "lanmux1", "down"}), 0);
    EXPECT_TRUE(wait_lec(1, LEC_NOT_ENABLED, 10000)) << "state " << lec(1).state << "\n" << a.text().substr(0, 3000);
    EXPECT_NE(a.text().find("lec successfully made down\n"), std::string::npos);
    /* with Enabled 0 the start fails at every pass and the LEC stays down, until the section allows it */
    vr("/Adapter0/LEC1", "Enabled", "0");
    ASSERT_EQ(sys({"ip", "link", "set", "lanmux1", "up"}), 0);
    auto refusals = [&] { return test_count(a.text(), "cannot modify status\n"); };
    EXPECT_TRUE(tenv_wait([&] { return refusals() >= 2; }, 20000, 50)) << a.text().substr(0, 3000);
    EXPECT_EQ(lec(1).state, LEC_NOT_ENABLED);
    EXPECT_EQ(a.text().find("lec successfully made up\n"), std::string::npos);
    vr("/Adapter0/LEC1", "Enabled", "1");
    EXPECT_TRUE(wait_lec(1, LEC_READY, 20000)) << "state " << lec(1).state;
    EXPECT_NE(a.text().find("lec successfully made up\n"), std::string::npos);
}

TEST_F(SnmpLec, LecConnectionsMadeAndRefusedSendTrapsOneAndTwo)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"}, 50)) << a.text();
    ASSERT_TRUE(enable_traps({"1.0", "2.0"}));
    std::string out;
    size_t ok0 = traps(1), bad0 = traps(2);
    /* LEC 1 joins again: its calls to the LES and the BUS succeed, one trap each */
    ASSERT_EQ(tenv_run({"lec", "-a", "0", "-u", "1", "-d"}, root, &out), 0) << out;
    ASSERT_EQ(tenv_run({"lec", "-a", "0", "-u", "1"}, root, &out), 0) << out;
    ASSERT_TRUE(wait_lec(1, LEC_READY));
    EXPECT_TRUE(tenv_wait([&] { return traps(1) >= ok0 + 2; }, 10000, 50)) << tenv_file(traplog);
    EXPECT_NE(a.text().find("trap occured: lec connection success\n"), std::string::npos);
    /* LEC 2 starts again: its LES cannot be called */
    tenv_run({"lec", "-a", "0", "-u", "2", "-d"}, root, &out);
    ASSERT_EQ(tenv_run({"lec", "-a", "0", "-u", "2"}, root, &out), 0) << out;
    EXPECT_TRUE(tenv_wait([&] { return traps(2) > bad0; }, 15000, 50))
        << tenv_file(traplog) << tenv_file(root + "/var/adm/messages");
    EXPECT_NE(a.text().find("trap occured: lec connection failure\n"), std::string::npos);
}

/* The AToM tables with the daemon and PVCs: atmInterfaceConfTable has the
 * daemon's values for the ILMI port; the bridged PVC on VCI 100 of LEC 0 (an
 * 802.3 LEC) is a VCL row with encapsulation 2 and an aal5VccTable row whose
 * oversized-SDU counter holds the frames the adapter dropped on that VCI
 * before the PVC opened; a Classical IP PVC on VCI 200 follows it with
 * encapsulation 1; deleted, the rows go. */
TEST_F(SnmpLec, AtomTablesShowTheDaemonsValuesAndThePvcs)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"})) << a.text();
    const std::string atm = std::to_string(if_nametoindex("bx0")), conf = "1.3.6.1.2.1.37.1.2.1.";
    EXPECT_EQ(intval(conf + "7." + atm), 0) << "ILMI VPI";
    EXPECT_EQ(intval(conf + "8." + atm), 16) << "ILMI VCI";
    EXPECT_GT(intval(conf + "2." + atm), 0) << "max VCCs";
    std::string all = walk("1.3.6.1.2.1.37.1.2");
    EXPECT_NE(all.find("." + conf + "9." + atm + " = INTEGER: "), std::string::npos) << all;

    const std::string vcl = "1.3.6.1.2.1.37.1.7.1.", aal5 = "1.3.6.1.2.1.37.1.12.1.", inst = "." + atm + ".0.100";
    EXPECT_EQ(walk("1.3.6.1.2.1.37.1.7").find(inst + " = "), std::string::npos) << "no PVC yet";
    std::vector<uint8_t> frame(64, 0x5a);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(swc_inject(&sw.cli, 0, 100, SWC_DIR_TO_HOST, frame.data(), frame.size()), 0);
    usleep(200000); /* the switch delivers them to the adapter, which has no VC 100 open */
    std::string out;
    ASSERT_EQ(tenv_run({"pvc", "-BA", "-a", "0", "-u", "0", "-m", "02:00:00:00:99:01", "-v", "100", "-e", "LLCSNAP",
                        "-b", "n", "-r", "10000"},
                       root, &out),
              0)
        << out;
    /* and a Classical IP PVC on VCI 200 (a PVC-only interface, its own ATMARP server) */
    vr("/Adapter0/IP15770", "Enabled", "1");
    vr("/Adapter0/IP15770", "Config", "1");
    vr("/Adapter0/IP15770", "IPAddress", "10.82.0.1");
    vr("/Adapter0/IP15770", "ServerIPAddress", "10.82.0.1");
    ASSERT_EQ(tenv_run({"clip", "-a", "0"}, root, &out), 0) << out;
    ASSERT_EQ(tenv_run({"pvc", "-RA", "-a", "0", "-i", "10.82.0.2", "-v", "200", "-e", "LLCSNAP"}, root, &out), 0)
        << out;
    const std::string ip = "." + atm + ".0.200";
    struct {
        std::string oid;
        long value;
    } rows[] = {
        {vcl + "11" + ip, 1},                                                   /* routed */
        {vcl + "8" + ip, 3},       {aal5 + "5" + ip, 0}, {vcl + "3" + inst, 1}, /* admin status up */
        {vcl + "4" + inst, 1},                                                  /* oper status up */
        {vcl + "6" + inst, -1},                                                 /* receive traffic descriptor */
        {vcl + "8" + inst, 3},                                                  /* AAL5 */
        {vcl + "9" + inst, 65536},                                              /* transmit SDU size */
        {vcl + "11" + inst, 2},                                                 /* bridged 802.3 */
        {vcl + "13" + inst, 1},                                                 /* row status active */
        {aal5 + "3" + inst, 0},                                                 /* CRC errors */
        {aal5 + "5" + inst, 3}, /* oversized SDUs: the three dropped frames */
    };
    for (const auto &r : rows)
        EXPECT_EQ(intval(r.oid), r.value) << r.oid << ": " << get(r.oid);
    EXPECT_EQ(get(vcl + "12" + inst).find("INTEGER"), std::string::npos) << "no cross-connect identifier";
    std::string both = walk("1.3.6.1.2.1.37.1.7.1.11");
    EXPECT_LT(both.find(inst + " = "), both.find(ip + " = ")) << "in VCI order\n" << both;
    ASSERT_EQ(tenv_run({"pvc", "-BD", "-a", "0", "-u", "0", "-v", "100"}, root, &out), 0) << out;
    ASSERT_EQ(tenv_run({"pvc", "-RD", "-a", "0", "-v", "200"}, root, &out), 0) << out;
    tenv_run({"clip", "-a", "0", "-d"}, root, &out);
    EXPECT_EQ(walk("1.3.6.1.2.1.37.1.7").find(inst + " = "), std::string::npos);
    EXPECT_EQ(walk("1.3.6.1.2.1.37.1.12").find(inst + " = "), std::string::npos);
    EXPECT_EQ(walk("1.3.6.1.2.1.37.1.12").find(ip + " = "), std::string::npos);
}

/* The switch stops answering adapter 0's ILMI: the daemon takes the link down,
 * adapter 0's LEC-active word falls to 0 and one trap 5, then one trap 4 go
 * out with the adapter's bindings; nothing more while the link stays down nor
 * when ILMI comes back and the LECs join again. */
TEST_F(SnmpLec, IlmiLossAtTheSwitchSendsTrapsFiveThenFourOnce)
{
    SubAgent a;
    ASSERT_TRUE(a.start({"-d", "1"}, 50)) << a.text();
    ASSERT_TRUE(enable_traps({"4.0", "5.0"}));
    std::string out;
    ASSERT_TRUE(wait_lec(0, LEC_READY)) << "state " << lec(0).state;
    size_t t4 = traps(4), t5 = traps(5), log0 = tenv_file(traplog).size();
    std::string why;
    ASSERT_EQ(swc_ilmi_command(&sw.cli, "ilmi 0 off", &why), 0) << why;
    EXPECT_TRUE(tenv_wait([&] { return lec(0).state != LEC_READY && lec(1).state != LEC_READY; }, 30000, 50))
        << "state " << lec(0).state << "\n"
        << host.log().substr(0, 4000);
    EXPECT_TRUE(tenv_wait([&] { return traps(4) > t4 && traps(5) > t5; }, 10000, 50)) << tenv_file(traplog);
    std::string got = tenv_file(traplog).substr(log0);
    size_t at5 = got.find("278.2 6 .5\n"), at4 = got.find("278.2 6 .4\n");
    ASSERT_NE(at5, std::string::npos) << got;
    ASSERT_NE(at4, std::string::npos) << got;
    EXPECT_LT(at5, at4) << "trap 5 first:\n" << got;
    /* the adapter's bindings: its ATM interface and the package release */
    std::string atm = std::to_string(if_nametoindex("bx0"));
    for (size_t at : {at5, at4}) {
        std::string vars = got.substr(at, got.find("TRAP", at + 4) - at);
        EXPECT_NE(vars.find("278.2.2.4.1 = INTEGER: " + atm), std::string::npos) << vars;
        EXPECT_NE(vars.find("278.2.2.4.6 = STRING: "), std::string::npos) << vars;
        EXPECT_NE(vars.find("278.2.2.4.7 = INTEGER: 1"), std::string::npos) << vars;
    }
    EXPECT_NE(a.text().find("trap occured: link down occured\nsending link down trap\n"), std::string::npos)
        << a.text().substr(0, 3000);
    usleep(1000000); /* 20 polls with the link still down */
    EXPECT_EQ(traps(5), t5 + 1);
    EXPECT_EQ(traps(4), t4 + 1);

    ASSERT_EQ(swc_ilmi_command(&sw.cli, "ilmi 0 on", &why), 0) << why;
    EXPECT_TRUE(wait_lec(0, LEC_READY, 60000)) << "state " << lec(0).state << "\n" << host.messages();
    EXPECT_TRUE(wait_lec(1, LEC_READY, 60000)) << "state " << lec(1).state;
    usleep(500000);
    EXPECT_EQ(traps(5), t5 + 1) << "a link coming up sends none";
    EXPECT_EQ(traps(4), t4 + 1);
}

} // namespace
