// vrconf against a running kernel host: what a file sends (the -v lines and
// one line per refusal), the skip rules, the redundant-link backup check with
// its write-back, the ELAN table parser, command-line errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>

#include <set>

#include "dai_api.h"
#include "lanmux_rec.h"
#include "test_env.h"
#include "test_kvm.h"

namespace
{

// What one vrconf run left behind. status is the exit code, or -1 if the pipes could not be made
// or the process did not exit normally.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the tools against one kernel host that serves the whole suite. Adapter state therefore
// carries over from one test to the next, and a test that leaves a service enabled has to reckon
// with the tests after it.
class Vrconf : public ::testing::Test
{
protected:
    static inline std::string root;
    static inline pid_t kernel = -1;

    static void SetUpTestSuite()
    {
        root = test_tmproot("vrconf");
        std::filesystem::create_directories(root + "/etc/atm");
        kernel = tenv_spawn({"atmkernel", "-f", "-n", "2"}, root, root + "/atmkernel.log", "atmkernel: ready");
    }
    static void TearDownTestSuite()
    {
        tenv_kill(&kernel);
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(root);
    }
    // A negative pid means the host did not start; the tests are then skipped, as each of them
    // needs it or the suite's directory.
    void SetUp() override
    {
        if (kernel < 0)
            GTEST_SKIP() << "no kernel host";
    }

    // sys is the path as the tool names it, beginning with a slash, and is placed under root. Its
    // directory must exist. An existing file is replaced, and the temporary stream closes at the
    // end of the statement, so the text is on disk before a tool reads it.
    static void file(const std::string &sys, const std::string &text) { std::ofstream(root + sys) << text; }

    /* adapter 0's record as the module holds it */
    static bool softc(lanmux_softc_t *sc) { return test_kvm_io(root, "lanmux_softc", 0, sc, sizeof(*sc), false); }

    /* a tool's standard output and error together, and its status */
    static int tool(const std::vector<std::string> &args, std::string *out) { return tenv_run(args, root, out); }

    // Runs vrconf as a child with a pipe each for output and errors, so tests can compare the two
    // separately, which the merged output of tool() does not allow. args is taken by value because
    // the program name is put in front. r lets a test point the child at another root.
    static Outcome vrconf(std::vector<std::string> args, const std::string &r = root)
    {
        args.insert(args.begin(), "vrconf");
        int po[2], pe[2];
        Outcome res{-1, "", ""};
        if (pipe(po) != 0 || pipe(pe) != 0)
            return res;
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the root applies to the child and the test process keeps its
            // own environment.
            setenv("ATM_ROOT", r.c_str(), 1);
            dup2(po[1], 1);
            dup2(pe[1], 2);
            test_exec(test_bin("vrconf"), args, false);
        }
        // The parent has to drop its write ends. While it held them open, read() in drain would
        // never report end of file and the test would hang.
        close(po[1]);
        close(pe[1]);
        auto drain = [](int fd) {
            std::string s;
            char b[4096];
            ssize_t n;
            while ((n = read(fd, b, sizeof b)) > 0)
                s.append(b, static_cast<size_t>(n));
            close(fd);
            return s;
        };
        // Both pipes are read to the end before waitpid, since a child blocked on a full pipe
        // would never exit.
        res.out = drain(po[0]);
        res.err = drain(pe[0]);
        int st;
        waitpid(pid, &st, 0);
        res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return res;
    }
};

// Counts occurrences that do not overlap. what must not be empty: the position advances by its
// length, so an empty string would loop forever.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size())
        n++;
    return n;
}

TEST_F(Vrconf, CommandLineErrorsAndNoHost)
{
    Outcome r = vrconf({"-x"});
    // WEXITSTATUS keeps the low eight bits, so an exit value of -1 is seen as 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nUsage: vrconf [-v] [-f file_name]\n\n");
    EXPECT_EQ(vrconf({"-v", "extra"}).status, 255);
    // A file name of 128 characters has to be refused as a command-line error, with the same
    // status as an unknown option.
    EXPECT_EQ(vrconf({"-f", std::string(128, 'a')}).status, 255);
    // A fresh root without a kernel host makes the open fail. The test pins the text up to the
    // hexadecimal code and leaves the code itself open.
    std::string empty = test_tmproot("vrconfnohost");
    r = vrconf({}, empty);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("vrconf: Dai_Open Error => 0x"), std::string::npos) << r.err;
    std::filesystem::remove_all(empty);
}

TEST_F(Vrconf, FactoryFileSendsNothing)
{
    // vrinit has to write its file first, because vrconf runs here without -f. Even with -v the
    // output is a single newline: no request line at all.
    ASSERT_EQ(tenv_run({"vrinit", "-d", "-a", "2"}, root), 0);
    Outcome r = vrconf({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Vrconf, AdapterWithoutRedundantLinkGetsFramingAndVpiOnly)
{
    // The LEC is enabled, yet the expected output has no LEC block, because the adapter has no
    // RedundantLink section. Framing 1 is printed as SDH; the service test further down covers 0,
    // printed as Sonet.
    file("/etc/atm/t1", "[Adapter=0\n\tEnabled = 1\n\tFraming = 1\n\tVPI = 3\n\t[LEC=0\n\t\tEnabled = 1\n\t]\n]\n");
    Outcome r = vrconf({"-v", "-f", "/etc/atm/t1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n Framing:  SDH\n\n     VPI:  3\n\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Vrconf, BackupCheckRewritesTheFile)
{
    // Adapter 0 names adapter 1 as its backup, while adapter 1 is disabled and marked primary. The
    // check must reject the pair, send -1 in place of 1, and still finish with status 0.
    const char *cfg = "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t\tRLBackup = 1\n"
                      "\t\tRLAutoSwitch = 0\n\t]\n]\n[Adapter=1\n\tEnabled = 0\n\t[RedundantLink=0\n"
                      "\t\tRLPrimary = 1\n\t\tRLBackup = 0\n\t\tRLAutoSwitch = 1\n\t]\n]\n";
    file("/etc/atm/t2", cfg);
    Outcome r = vrconf({"-v", "-f", "/etc/atm/t2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find("\n ATM Adapter 1 not configured as backup\n\n ATM Adapter 0 cannot use Adapter 1 as a backup\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("\n RedundantLink:\n         link:  0\n Primary bool:  1\n       Backup:  -1\n   Autoswitch:  0\n"),
        std::string::npos)
        << r.out;
    // The correction must also reach the file: the text written above had RLBackup = 1 and
    // RLBackup = 0, so a -1 can come only from vrconf.
    std::string now = tenv_file(root + "/etc/atm/t2");
    EXPECT_NE(now.find("RLBackup = -1"), std::string::npos) << now;

    /* a backup of 0 is sent as it stands: no check */
    file("/etc/atm/t3", "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t\tRLBackup = 0\n"
                        "\t\tRLAutoSwitch = 1\n\t]\n]\n");
    r = vrconf({"-v", "-f", "/etc/atm/t3"});
    EXPECT_NE(r.out.find("       Backup:  0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not configured as backup"), std::string::npos);
}

TEST_F(Vrconf, ElanTablesLoadUntilTheFirstBadLine)
{
    // Covers a comment, a client with a slash, one without a slash in upper case and with trailing
    // words, then a bad line. The good entry after the bad line must not load, so this file yields
    // two clients.
    file("/etc/atm/elan0", "# clients\n0200001a2b3c/01\n0200001A2B3C02 trailing words\nnot-a-client\n0200001a2b3c03\n");
    /* a line longer than 127 characters is one line: what follows the 14th digit is ignored */
    file("/etc/atm/elan1", "020000aabbcc00" + std::string(200, 'x') + "\n020000aabbcc01\n");
    // LES 1 repeats the file of LES 0 and must be skipped. LES 3 and 4 name the same absent file
    // and must not be reported as a repeat. The LES sections are disabled, which must not keep
    // their tables from loading for the enabled LECS.
    std::string cfg = "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t\tRLBackup = -1\n"
                      "\t\tRLAutoSwitch = 1\n\t]\n"
                      "\t[LES=0\n\t\tEnabled = 0\n\t\tElanTbl = /etc/atm/elan0\n\t]\n"
                      "\t[LES=1\n\t\tEnabled = 0\n\t\tElanTbl = /etc/atm/elan0\n\t]\n"
                      "\t[LES=2\n\t\tEnabled = 0\n\t\tElanTbl = /etc/atm/elan1\n\t]\n"
                      "\t[LES=3\n\t\tEnabled = 0\n\t\tElanTbl = /etc/atm/absent\n\t]\n"
                      "\t[LES=4\n\t\tEnabled = 0\n\t\tElanTbl = /etc/atm/absent\n\t]\n"
                      "\t[LECS=0\n\t\tEnabled = 1\n\t\tEtherMfs = 1\n\t\tTRMfs = 2\n\t\tElanType = 1\n"
                      "\t\tAtmPrefix = 47007900000000000000000000\n\t\tAtmEsiSel = 00a03e00000100\n\t]\n]\n";
    file("/etc/atm/t4", cfg);
    Outcome r = vrconf({"-f", "/etc/atm/t4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("/etc/atm/elan0 already loaded for a lower LES: skipped for LES 1"), std::string::npos)
        << r.err;
    /* a table that is not there is not loaded, so naming it again is no repeat */
    EXPECT_EQ(r.err.find("absent already loaded"), std::string::npos) << r.err;
    /* two entries of elan0 for LES 0, one of elan1 for LES 2 (not enabled): the LECS's table in kernel memory */
    setenv("ATM_ROOT", root.c_str(), 1);
    // Reads the table's kernel address from a fixed offset in the softc, so a change in that
    // record's layout means changing this number. Zero would mean there is no table to read.
    uint32_t tbl = test_kvm_word("lanmux_softc", 82592 + 28, 0);
    ASSERT_NE(tbl, 0u) << r.err;
    // The table is read whole: 2048 slots of 9 bytes, 18432 bytes in all.
    std::vector<uint8_t> t(2048 * 9);
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "vrconf_test");
    ASSERT_NE(kd, nullptr);
    ASSERT_EQ(kvm_read(kd, tbl, t.data(), t.size()), static_cast<ssize_t>(t.size()));
    kvm_close(kd);
    std::set<std::string> got;
    for (size_t i = 0; i < 2048; i++) {
        // Bytes 0 to 5 are the client's address, byte 6 the part after the slash, byte 7 the LES
        // number. Byte 8 is zero in an unused slot. Gathering the rest in a set makes the
        // comparison independent of which slot an entry landed in.
        const uint8_t *e = t.data() + 9 * i;
        if (e[8] == 0)
            continue;
        char x[40];
        snprintf(x, sizeof x, "%02x%02x%02x%02x%02x%02x/%02x %u %u", e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7],
                 e[8]);
        got.insert(x);
    }
    // Two clients from each file. The third field is the LES, 0 for elan0 and 2 for elan1; an
    // entry with 1 would mean the repeated table was loaded again.
    EXPECT_EQ(got, (std::set<std::string>{"0200001a2b3c/01 0 1", "0200001a2b3c/02 0 1", "020000aabbcc/00 2 1",
                                          "020000aabbcc/01 2 1"}));
    // Turns the LECS off again, because the kernel host outlives this test and the next test
    // enables a LECS of its own on the same adapter. The result is not checked.
    dai_hdl_t *h = nullptr;
    ASSERT_EQ(dai_open(0, O_RDWR, &h), 0);
    std::vector<uint8_t> d(16, 0);
    auto *dq = reinterpret_cast<req_param_t *>(d.data());
    *dq = req_param_t{DAI_LECS_CFG, LECS_DISABLE, 0, 0, 16, 16, 0, 0, 0xDEAD};
    dai_req(h, dq);
    dai_close(0, h);
}

TEST_F(Vrconf, VerboseOutputOfOneOfEachService)
{
    file("/etc/atm/pvc0", "[PVC=0\n\tVC = 100\n\tDefault = 0\n\tAddr = 020000000001\n\tEncap = 1\n\tBcast = 0\n"
                          "\tSrv_Cls = 3\n\tPCR = 1000\n]\n");
    std::string cfg =
        "[Adapter=0\n\tEnabled = 1\n\tFraming = 0\n\tVPI = 0\n"
        "\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t\tRLBackup = -1\n\t\tRLAutoSwitch = 1\n\t]\n"
        "\t[LEC=0\n\t\tEnabled = 1\n\t\tConfig = 0\n\t\tDefault_PCR = 352768\n\t\tLecs = 1\n\t\tMfs = 1\n"
        "\t\tL3Mtu = 0\n\t\tElanType = 0\n\t\tElanName = office\n\t\tAtmPrefix = 47007900000000000000000000\n"
        "\t\tAtmEsiSel = 00a03e00000100\n\t\tEnhancedVC = 1\n\t\tPvcConfFile = /etc/atm/pvc0\n\t]\n"
        "\t[IP1577=0\n\t\tEnabled = 1\n\t\tConfig = 0\n\t\tServerIPMask = 255.255.255.0\n"
        "\t\tServerIPAddress = 10.1.0.1\n\t\tIPAddress = 10.1.0.2\n\t\tAtmPrefix = 39000000000000000000000000\n"
        "\t\tAtmEsiSel = 00a03e00000200\n\t]\n"
        "\t[LES=0\n\t\tEnabled = 1\n\t\tElanType = 1\n\t\tMfs = 1\n\t\tMfsStrict = 0\n\t\tElanName = office\n"
        "\t\tElanNameStrict = 1\n\t]\n"
        "\t[LECS=0\n\t\tEnabled = 1\n\t\tEtherMfs = 1\n\t\tTRMfs = 2\n\t\tElanType = 1\n"
        "\t\tAtmPrefix = 47007900000000000000000000\n\t\tAtmEsiSel = 00a03e00000100\n\t]\n]\n";
    file("/etc/atm/t5", cfg);
    Outcome r = vrconf({"-v", "-f", "/etc/atm/t5"});
    EXPECT_EQ(r.status, 0);
    // Names are printed in a field of 32 characters filled with dots: 6 for "office" and 26 dots.
    std::string name = "office" + std::string(26, '.');
    // The expected text after masking. Default_PCR is printed in hexadecimal, so 352768 in the
    // file appears as 56200. The address joins AtmPrefix and AtmEsiSel, 26 and 14 digits, into 20
    // bytes.
    std::string golden =
        "\n Framing:  Sonet\n"
        "\n     VPI:  0\n"
        "\n RedundantLink:\n         link:  0\n Primary bool:  1\n       Backup:  -1\n   Autoswitch:  1\n"
        "\n            LEC:  0\n           link:  0\n           lecs:  1\n            mfs:  1\n"
        "          l3mtu:  0\n      conn_type:  0\nDefault_PCR:  56200\n       lan_type:  0\n"
        "       lan_name:  " +
        name +
        "\n       atm_addr:  4700790000000000000000000000a03e00000100"
        "\n         status:  S\n"
        "@PVC"
        "\n        1577:  0\n        link:  0\n   conn_type:  0\n  arp_ipaddr:  10.1.0.1\n"
        "  arp_ipmask:  255.255.255.0\n clnt_ipaddr:  10.1.0.2\n"
        "    atm_addr:  3900000000000000000000000000a03e00000200\n      status:  S\n"
        "\n         LES:  0\n        link:  0\n    lan_type:  1\n    topology:  0\n         mfs:  1\n"
        "   mfs_match:  0\n  name_match:  1\n    lan_name:  " +
        name +
        "\n      status:  S\n"
        "\n         LECS:\n         link:  0\nDef Ether MFS:  1\n   Def TR MFS:  2\nDef ELAN type:  1\n"
        "    LECS addr:  4700790000000000000000000000a03e00000100"
        "\n";
    /* statuses are whatever the module answers; the bridged PVC is sent only once LEC_INIT succeeded */
    std::string got = std::regex_replace(r.out, std::regex("status:  [0-9a-f]+\n"), "status:  S\n");
    // The PVC block has one space after "status:", where the masking expression wants two, so its
    // status is not masked and the search text stops just before it.
    std::string pvc = "\n         PVC: Bridged\n          VC: 100\n     Default: 0\n        Addr: 020000000001\n"
                      "       Encap: 1\n       Bcast: 0\n      status: ";
    // The PVC block may or may not appear. If it does, everything up to its closing blank line
    // becomes the marker; if not, the marker is inserted in front of the 1577 block. Both cases
    // then compare with the same golden text.
    size_t at = got.find(pvc);
    if (at != std::string::npos) {
        size_t end = got.find("\n\n", at + pvc.size());
        got.replace(at, end + 2 - at, "@PVC");
    } else {
        got.insert(got.find("\n        1577:"), "@PVC");
    }
    EXPECT_EQ(got, golden);

    /* the module's records hold what the file named, addresses in host order */
    lanmux_softc_t sc;
    // The printed text shows what was sent; reading the module's record shows what was kept.
    ASSERT_TRUE(softc(&sc));
    // AtmPrefix supplies the first 13 bytes and AtmEsiSel the last 7, so 00a03e00000100 starts at
    // index 13.
    const uint8_t lecs_addr[20] = {0x47, 0x00, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xa0, 0x3e, 0, 0, 0x01, 0};
    const uint8_t srv_addr[20] = {0x39, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xa0, 0x3e, 0, 0, 0x02, 0};
    const lec_t &lec = sc.lec[0];
    EXPECT_STREQ(reinterpret_cast<const char *>(lec.cfg_elan_name), "office");
    EXPECT_EQ(lec.cfg_frame_size, 1u);
    EXPECT_EQ(lec.frame_size, 1);
    // The file's ElanType 0 is stored as 1 for the LEC, whereas the LES below is given 1 and holds
    // 1. The two sections do not use the same numbering.
    EXPECT_EQ(lec.lan_type, 1) << "802.3";
    EXPECT_EQ(lec.use_lecs, 1u);
    EXPECT_EQ(lec.enhanced_vc, 1u) << "set_ENHANCED after LEC_INIT, printing nothing";
    EXPECT_EQ(0, memcmp(lec.dflt_lecs_addr, lecs_addr, 20));
    const les_t &les = sc.les[0];
    // The LES name is taken by its stored length, while the LEC's name above is compared as a
    // null-terminated string.
    EXPECT_EQ(std::string(les.elan_name, les.elan_name_len), "office");
    EXPECT_EQ(les.lan_type, 1);
    EXPECT_EQ(les.frame_size, 1);
    EXPECT_EQ(les.name_strict, 1);
    EXPECT_EQ(les.size_strict, 0);
    EXPECT_EQ(0, memcmp(sc.lecs.atm_addr, lecs_addr, 20));
    EXPECT_EQ(sc.lecs.lan_type, 1);
    EXPECT_EQ(sc.lecs.mfs_8023, 1);
    EXPECT_EQ(sc.lecs.mfs_8025, 2);
    EXPECT_EQ(sc.clip.srv_ip, 0x0A010001u);
    EXPECT_EQ(sc.clip.srv_mask, 0xFFFFFF00u);
    EXPECT_EQ(sc.clip.own_ip, 0x0A010002u);
    EXPECT_EQ(sc.clip.srv_role, 0) << "own address is not the server's";
    EXPECT_EQ(0, memcmp(sc.clip.srv_atm_addr, srv_addr, 20));
    EXPECT_EQ(sc.clip.frmsz_code, 4u);

    /* a second run sends everything again and prints one line per refused request (LECS_ENABLE prints no status) */
    Outcome again = vrconf({"-v", "-f", "/etc/atm/t5"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(count(again.out, "status:"), count(r.out, "status:"));
    EXPECT_EQ(again.err, "LES_ENABLE: LES already enabled \nLECS_ENABLE: LECS already enabled \n");
    std::smatch m;
    // Six lines follow the LES line, link to name_match, then the name line, then the status that
    // is captured. A line added to the LES block needs a higher count here.
    std::regex les_status("LES:  0\n(?:.*\n){6}.*\n      status:  ([0-9a-f]+)\n");
    ASSERT_TRUE(std::regex_search(again.out, m, les_status)) << again.out;
    EXPECT_NE(m[1], "0") << "the refused LES_ENABLE";
}

/* The skip rules of PVC sections and the redundant-link defaults, on adapter 1 */
TEST_F(Vrconf, PvcSectionsAreSentOnlyWhenEveryKeyReadsAndFits)
{
    // Builds a bridged PVC section whose address ends in the last two digits of the VC, so 121
    // gives 020000000021. vc % 100 must be at least 10, or the address comes out a digit short.
    auto bridged = [](int vc, const char *extra) {
        return "[PVC\n\tVC = " + std::to_string(vc) + "\n\tAddr = 0200000000" + std::to_string(vc % 100) +
               "\n\tBcast = 0\n\tPCR = 1000\n" + extra + "]\n\n";
    };
    // Of six sections, 121 and 124 must be sent. 120 and 122 lack a key and are dropped silently.
    // VC 70000 does not fit 16 bits and Encap 300 does not fit a byte; those two are dropped with
    // a message.
    file("/etc/atm/bpvc6", bridged(120, "\tDefault = 0\n\tEncap = 1\n\tSrv_Cls = 2\n") + /* ABR without MCR */
                               bridged(121, "\tDefault = 0\n\tEncap = 1\n\tSrv_Cls = 3\n") +
                               bridged(122, "\tEncap = 1\n\tSrv_Cls = 3\n") + /* no Default */
                               "[PVC\n\tVC = 70000\n\tDefault = 0\n\tAddr = 020000000099\n\tEncap = 1\n\tBcast = 0\n"
                               "\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n" +
                               bridged(123, "\tDefault = 0\n\tEncap = 300\n\tSrv_Cls = 3\n") +
                               bridged(124, "\tDefault = 1\n\tEncap = 0\n\tSrv_Cls = 3\n"));
    // Routed sections need neither Default nor Bcast, so 130 goes out. 131 asks for service class
    // 2 without the further keys that class needs and must be dropped.
    file("/etc/atm/rpvc6", "[PVC\n\tVC = 130\n\tAddr = 10.6.0.9\n\tEncap = 1\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n"
                           "[PVC\n\tVC = 131\n\tAddr = 10.6.0.10\n\tEncap = 1\n\tSrv_Cls = 2\n\tPCR = 1000\n]\n\n");
    std::string fifo = root + "/etc/atm/fifo6";
    unlink(fifo.c_str());
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang. vrconf
    // has to get past it and send nothing for LEC 1. A leftover of the same name is unlinked
    // first, because mkfifo fails on an existing path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    file("/etc/atm/t6", "[Adapter=1\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n"
                        "\t[LEC=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tElanName = edges\n"
                        "\t\tPvcConfFile = /etc/atm/bpvc6\n\t]\n"
                        "\t[LEC=1\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tPvcConfFile = /etc/atm/fifo6\n\t]\n"
                        "\t[IP1577=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tServerIPAddress = 10.6.0.1\n"
                        "\t\tServerIPMask = 255.255.255.0\n\t\tIPAddress = 10.6.0.2\n"
                        "\t\tPvcConfFile = /etc/atm/rpvc6\n\t]\n]\n");
    Outcome r = vrconf({"-v", "-f", "/etc/atm/t6"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n RedundantLink:\n         link:  1\n Primary bool:  1\n       Backup:  -1\n"
                         "   Autoswitch:  1\n"),
              std::string::npos)
        << "a section with RLPrimary alone sends the factory values: " << r.out;
    /* sent: 121, the default 124 and the routed 130 (no Bcast key); nothing from the FIFO */
    EXPECT_EQ(count(r.out, "PVC: Bridged"), 2u) << r.out;
    EXPECT_NE(r.out.find("          VC: 121\n     Default: 0\n        Addr: 020000000021\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("          VC: 124\n     Default: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n         PVC: Routed\n        Addr: 10.6.0.9\n          VC: 130\n       Encap: 1\n"
                         "      status: 0\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "PVC: Routed"), 1u) << "ABR without its keys is skipped: " << r.out;
    // Compared whole, so it also proves that the sections with missing keys and the FIFO produce
    // no message.
    EXPECT_EQ(r.err, "vrconf: PVC VC 70000 Encap 1 out of range: skipped\n"
                     "vrconf: PVC VC 123 Encap 300 out of range: skipped\n");

    // Asks the pvc tool what adapter 1 now holds, a check that does not depend on vrconf's own
    // printout.
    std::string out;
    ASSERT_EQ(tool({"pvc", "-R", "-T", "-a", "1"}, &out), 0) << out;
    EXPECT_NE(out.find("10.6.0.9         130 LLCSNAP         1000"), std::string::npos) << out;
    EXPECT_EQ(out.find("10.6.0.10"), std::string::npos) << out;
    ASSERT_EQ(tool({"pvc", "-B", "-T", "-a", "1", "-u", "0"}, &out), 0) << out;
    EXPECT_NE(out.find("02:00:00:00:00:21  121 LLCSNAP No      1000             0             0 \n"), std::string::npos)
        << out;
    // The default PVC is listed with an all-zero address, although its section named 020000000024,
    // and Encap 0 is shown as NULL.
    EXPECT_NE(out.find("00:00:00:00:00:00  124 NULL    Yes     1000             0             0 \n"), std::string::npos)
        << "the default PVC: " << out;
    // The spaces around the number make it match a whole column and not digits inside another
    // value.
    for (const char *vc : {" 120 ", " 122 ", " 123 "})
        EXPECT_EQ(out.find(vc), std::string::npos) << vc << out;
}

TEST_F(Vrconf, AddressesThatDoNotParseAreSkippedWithALine)
{
    file("/etc/atm/rpvc8", "[PVC\n\tVC = 140\n\tAddr = 10.8.0.x\n\tEncap = 1\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n"
                           "[PVC\n\tVC = 141\n\tAddr = 10.8.0.9\n\tEncap = 1\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n");
    // A printf format with one %s for the server address, so the two runs differ in nothing else.
    const char *adapter = "[Adapter=1\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n"
                          "\t[IP1577=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tServerIPAddress = %s\n"
                          "\t\tServerIPMask = 255.255.255.255\n\t\tIPAddress = 10.8.0.2\n"
                          "\t\tPvcConfFile = /etc/atm/rpvc8\n\t]\n]\n";
    char text[512];
    snprintf(text, sizeof text, adapter, "10.8.x.1");
    file("/etc/atm/t8", text);
    Outcome r = vrconf({"-v", "-f", "/etc/atm/t8"});
    EXPECT_EQ(r.status, 0);
    // One line is expected although the PVC file also holds a bad address. The rejected server
    // address drops the whole IP1577 section, so rpvc8 is never reported on.
    EXPECT_EQ(r.err, "vrconf: ServerIPAddress 10.8.x.1 is not an IP address: skipped\n");
    EXPECT_EQ(r.out.find("1577:"), std::string::npos) << "no CLIP_INIT, no PVC: " << r.out;
    snprintf(text, sizeof text, adapter, "012.8.0.1");
    file("/etc/atm/t8", text);
    r = vrconf({"-v", "-f", "/etc/atm/t8"});
    EXPECT_EQ(r.err, "vrconf: Addr 10.8.0.x is not an IP address: skipped\n") << "a PVC's address alike";
    EXPECT_NE(r.out.find("  arp_ipaddr:  10.8.0.1\n  arp_ipmask:  255.255.255.255\n"), std::string::npos)
        << "octal parts as the reader takes them; an all-ones mask is an address: " << r.out;
    EXPECT_NE(r.out.find("        Addr: 10.8.0.9\n          VC: 141\n"), std::string::npos) << r.out;
}

} // namespace
