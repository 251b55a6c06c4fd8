// pvc against a running kernel host without a switch (PVC-only LECs and a
// PVC-only Classical IP interface): the option checks, the rate limit,
// loading from the PVC files the sections name, and tables read in chunks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_kernel.h"

namespace
{

// Runs the pvc program end to end: SetUp brings up a kernel host and configures it with vrconf,
// then the tests write configuration files under the test root, run pvc and compare its exit
// status and printed text. PVC tables are read back through pvc itself, and learp gives a second
// view of the token-ring addresses. Within a test the calls build on each other, because PVCs
// added or loaded earlier stay in the kernel for the later table, delete and reload checks.
class PvcTool : public TenvKernelTest
{
protected:
    void SetUp() override
    {
        start_kernel("pvctool", 2);
        // A skip raised inside start_kernel returns from that function alone, so SetUp has to stop
        // here itself before it runs tools against a host that is not there.
        if (IsSkipped())
            return;
        /* LECs 0 and 1 and the Classical IP interface of adapter 0 in PVC-only mode */
        file("/etc/atm/init",
             "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n"
             "\t[LEC=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t]\n\t[LEC=1\n\t\tEnabled = 1\n\t\tConfig = 1\n\t]\n"
             "\t[IP1577=0\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tIPAddress = 10.5.0.2\n\t]\n]\n");
        std::string out;
        ASSERT_EQ(tool("vrconf", {"-f", "/etc/atm/init"}, &out), 0) << out;
        // Empty output is required as well as status 0, so a warning from vrconf stops the test
        // before its body starts.
        ASSERT_EQ(out, "");
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before a tool opens the file.
    void file(const std::string &sys, const std::string &text) { std::ofstream(root_ + sys) << text; }
    int pvc(const std::vector<std::string> &args, std::string *out) { return tool("pvc", args, out); }
    // Counts matches that do not overlap, as the position moves on by the length of the match. The
    // search text must not be empty, or the position would stand still.
    static size_t rows(const std::string &table, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = 0; (p = table.find(what, p)) != std::string::npos; p += what.size())
            n++;
        return n;
    }
};

TEST_F(PvcTool, OptionChecksAndTheRateLimit)
{
    const std::vector<std::string> add = {"-m", "0:a0:c9:12:34:56", "-v", "100", "-e", "llc", "-b", "y"};
    // Both lists are taken by value, so add stays unchanged and can be reused with another rate.
    // The first case becomes -B -A, then the MAC, VCI, encapsulation and broadcast options, then
    // -r 0.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The text is searched for as a part of the output, so a case may name just the telling piece
    // of a longer message.
    struct {
        std::vector<std::string> args;
        int status;
        const char *text;
    } cases[] = {
        {with({"-B", "-A"}, with(add, {"-r", "0"})), 255,
         "pvc: invalid values\n\tMacaddr 00:a0:c9:12:34:56, VCI 100, LLCSNAP Encapsulantion, Broadcast, Rate "
         "0Cells/Sec\n"},
        {{"-B", "-D"}, 255, "\nUsage:\n"},
        {{"-A", "-T"}, 255, "\nUsage:\n"},
        {{"-B", "-R", "-A", "-i", "10.5.0.9", "-v", "100"}, 255, "\nUsage:\n"},
        {{"-B", "-v", "100"}, 255, "\nUsage:\n"},
        {{"-B", "-A", "-m", "0:a0:c9:12:34:156", "-v", "100", "-r", "1000"}, 255, "Malformed MAC address"},
        {{"-R", "-A", "-i", "10.5.0.9", "-v", "100x"}, 255, "\nUsage:\n"},
        {{"-R", "-A", "-v", "100"}, 255, "pvc: Invalid input values\n\tIpaddr 0x0=0.0.0.0, VCI 100"},
        {{"-B", "-T", "-a", "8"}, 255, "pvc: invalid link number 8\n"},
        {{"-B", "-T", "-u", "16"}, 255, "pvc: invalid unit number 16\n"},
        {{"-B", "-T", "-u", "1"}, 1, "pvc Bridged: Empty Bridged PVC table\n"},
        {{"-R", "-T"}, 1, "pvc Routed: Empty 1577 PVC table\n"},
        {{"-R", "-T", "-a", "1"}, 255, "GET_IP_PVC_TBL_NROWS"},
    };
    std::string out;
    // These cases must run before the first successful add, because two of them expect the bridged
    // and the routed table to be empty.
    for (auto &c : cases) {
        EXPECT_EQ(pvc(c.args, &out), c.status) << c.text;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.text << " in:\n" << out;
    }
    // 400000 is above the limit, yet the add succeeds: the rate is cut to 353792, as the table
    // shows below. An explicit rate of 0 on a bridged PVC was refused above.
    ASSERT_EQ(pvc(with({"-B", "-A"}, with(add, {"-r", "400000"})), &out), 0) << out;
    // No -r is given here, and the routed PVC then gets the limit as its rate.
    ASSERT_EQ(pvc({"-R", "-A", "-i", "10.5.0.9", "-v", "101", "-e", "NULL"}, &out), 0) << out;
    ASSERT_EQ(pvc({"-B", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("00:a0:c9:12:34:56  100 LLCSNAP Yes   353792"), std::string::npos) << "limited: " << out;
    ASSERT_EQ(pvc({"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.5.0.9         101 NULL          353792"), std::string::npos)
        << "rate 0 is the limit: " << out;
    EXPECT_EQ(pvc({"-B", "-D", "-v", "100"}, &out), 0) << out;
    // The first delete removed VCI 100, so the same command now has nothing to delete and exits
    // with 1.
    EXPECT_EQ(pvc({"-B", "-D", "-v", "100"}, &out), 1) << "a refused delete: " << out;
}

TEST_F(PvcTool, LoadsTheFilesOfEnabledSectionsAndReadsTablesInChunks)
{
    std::string many;
    // Makes 100 sections, VCIs 300 to 399, with the VCI in hexadecimal as the end of the MAC: 399
    // is 018f, which gives 02:00:00:01:01:8f in the table.
    for (int vc = 300; vc < 400; vc++) {
        char mac[16];
        snprintf(mac, sizeof mac, "02000001%04x", vc);
        many += "[PVC\n\tVC = " + std::to_string(vc) + "\n\tDefault = 0\n\tAddr = " + mac +
                "\n\tEncap = 1\n\tBcast = 0\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n";
    }
    // This section is like the others except that it lacks the Default key, so its absence from
    // the table can be put down to that key.
    many += "[PVC\n\tVC = 400\n\tAddr = 020000000200\n\tEncap = 1\n\tBcast = 0\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n\n";
    file("/etc/atm/many", many);
    // The tabs, the missing blank after the equals sign and the trailing # are part of the test:
    // the row for VCI 501 appears only if the values are read correctly around them.
    file("/etc/atm/r0", "[PVC\n\tVC    =501\t#VC index\n\tAddr  =10.5.0.51\t#\n\tEncap =1\t#\n\tBcast =0\t#\n"
                        "\tRate  =5000\t#\n]\n\n");
    file("/etc/atm/r1", "[PVC\n\tVC    =500\t#VC index\n\tAddr  =10.5.0.50\t#\n\tEncap =1\t#\n\tBcast =0\t#\n"
                        "\tRate  =5000\t#\n]\n\n");
    // LEC 2 is disabled but names the same file as LEC 0, and the load is still expected to exit
    // with 0.
    file("/etc/atm/load", "[Adapter=0\n\tEnabled = 1\n"
                          "\t[LEC=0\n\t\tEnabled = 1\n\t\tPvcConfFile = /etc/atm/many\n\t]\n"
                          "\t[LEC=2\n\t\tEnabled = 0\n\t\tPvcConfFile = /etc/atm/many\n\t]\n"
                          "\t[IP1577=0\n\t\tEnabled = 1\n\t\tPvcConfFile = /etc/atm/r0\n\t]\n"
                          "\t[IP1577=1\n\t\tEnabled = 1\n\t\tPvcConfFile = /etc/atm/r1\n\t]\n]\n");
    std::string out;
    // With neither -B nor -R one run loads both kinds, which the two table reads below confirm.
    ASSERT_EQ(pvc({"-f", "/etc/atm/load"}, &out), 0) << out;
    ASSERT_EQ(pvc({"-B", "-T"}, &out), 0) << out;
    // The pattern spans the encapsulation, broadcast and rate columns, so headings do not count.
    // Chunks of 42, 42 and 16 add up to the 100 rows.
    EXPECT_EQ(rows(out, " LLCSNAP No      1000 "), 100u) << "100 rows in chunks of 42, 42 and 16";
    EXPECT_NE(out.find("02:00:00:01:01:8f  399 "), std::string::npos) << out;
    EXPECT_EQ(out.find(" 400 "), std::string::npos) << "a section without Default is not loaded";
    ASSERT_EQ(pvc({"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.5.0.51        501 LLCSNAP         5000"), std::string::npos) << out;
    EXPECT_EQ(out.find("10.5.0.50"), std::string::npos) << "an IP1577 section numbered 1 is never loaded";
    EXPECT_EQ(pvc({"-R", "-f", "/etc/atm/load"}, &out), 1) << "loaded again: each refused, reported, exit 1";
    EXPECT_NE(out.find("PVC already exists"), std::string::npos) << out;
}

TEST_F(PvcTool, ARoutedPvcWhoseAddressDoesNotParseIsSkippedWithALine)
{
    // The bad section comes first, so finding VCI 511 later proves that the loader goes on after a
    // skipped one.
    file("/etc/atm/rbad",
         "[PVC\n\tVC    =510\t#VC index\n\tAddr  =10.5.0.x\t#\n\tEncap =1\t#\n\tRate  =5000\t#\n]\n\n"
         "[PVC\n\tVC    =511\t#VC index\n\tAddr  =10.5.0.61\t#\n\tEncap =1\t#\n\tRate  =5000\t#\n]\n\n");
    file("/etc/atm/lbad",
         "[Adapter=0\n\tEnabled = 1\n\t[IP1577=0\n\t\tEnabled = 1\n\t\tPvcConfFile = /etc/atm/rbad\n\t]\n]\n");
    std::string out;
    EXPECT_EQ(pvc({"-R", "-f", "/etc/atm/lbad"}, &out), 1) << "partly refused: " << out;
    // The whole output is compared, so the good PVC must load without a line of its own.
    EXPECT_EQ(out, "pvc: Addr 10.5.0.x is not an IP address: skipped\n");
    ASSERT_EQ(pvc({"-R", "-T"}, &out), 0) << out;
    EXPECT_NE(out.find("10.5.0.61        511 LLCSNAP         5000"), std::string::npos)
        << "the good one is loaded: " << out;
    EXPECT_EQ(out.find("255.255.255.255"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 510 "), std::string::npos) << out;
}

/* A token-ring LEC keys its PVCs in 802.5 bit order: the MACs of the command line and the PVC files are
 * canonical and enter bit-reversed, the table shows them canonical again; an 802.3 LEC takes them as they are. */
TEST_F(PvcTool, ATokenRingLecGetsTheCanonicalMacBitReversed)
{
    // The three files share one MAC and differ in the VCI alone, so differences between the caches
    // come from the LEC type.
    auto pvc1 = [](const char *vc) {
        return std::string("[PVC\n\tVC = ") + vc +
               "\n\tDefault = 0\n\tAddr = 020000aabb01\n\tEncap = 1\n\tBcast = 0\n\tSrv_Cls = 3\n\tPCR = 1000\n]\n";
    };
    file("/etc/atm/trpvc3", pvc1("130"));
    file("/etc/atm/trpvc4", pvc1("132"));
    file("/etc/atm/trpvc5", pvc1("134"));
    // ElanType = 1 makes LECs 3 and 4 token-ring. LEC 5 leaves the key out and serves as the 802.3
    // contrast.
    const std::string lec = "\t\tEnabled = 1\n\t\tConfig = 1\n\t\tElanType = 1\n";
    file("/etc/atm/tr", "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n"
                        "\t[LEC=3\n" + lec + "\t\tPvcConfFile = /etc/atm/trpvc3\n\t]\n"
                        "\t[LEC=4\n" + lec + "\t]\n"
                        "\t[LEC=5\n\t\tEnabled = 1\n\t\tConfig = 1\n\t\tPvcConfFile = /etc/atm/trpvc5\n\t]\n]\n");
    // Names LEC 4 alone, so pvc -f does not load again what vrconf has already loaded for LECs 3
    // and 5. Together with -A below, this covers three ways for a MAC to enter.
    file("/etc/atm/tr4", "[Adapter=0\n\tEnabled = 1\n\t[LEC=4\n" + lec + "\t\tPvcConfFile = /etc/atm/trpvc4\n\t]\n]\n");
    std::string out;
    ASSERT_EQ(tool("vrconf", {"-f", "/etc/atm/tr"}, &out), 0) << out;
    ASSERT_EQ(pvc({"-B", "-f", "/etc/atm/tr4"}, &out), 0) << out;
    ASSERT_EQ(pvc({"-B", "-A", "-u", "4", "-m", "02:00:00:1a:2b:3c", "-v", "131", "-e", "llc", "-b", "n", "-r", "1000"},
                  &out),
              0)
        << out;
    /* 02 00 00 aa bb 01 and 02 00 00 1a 2b 3c bit-reversed byte by byte, as the LE_ARP cache keys them */
    struct {
        // Worked byte by byte: 1a is 00011010 and reverses to 01011000, or 58; 2b becomes d4; 3c
        // reads the same both ways; 02 becomes 40.
        const char *unit, *in_cache, *not_in_cache;
    } cases[] = {{"3", "40:00:00:55:dd:80", "02:00:00:aa:bb:01"},
                 {"4", "40:00:00:55:dd:80", "02:00:00:aa:bb:01"},
                 {"4", "40:00:00:58:d4:3c", "02:00:00:1a:2b:3c"},
                 {"5", "02:00:00:aa:bb:01", "40:00:00:55:dd:80"}};
    for (auto &c : cases) {
        ASSERT_EQ(tool("learp", {"-u", c.unit}, &out), 0) << out;
        EXPECT_NE(out.find(c.in_cache), std::string::npos) << "LEC " << c.unit << ": " << out;
        EXPECT_EQ(out.find(c.not_in_cache), std::string::npos) << "LEC " << c.unit << ": " << out;
    }
    ASSERT_EQ(pvc({"-B", "-T", "-u", "4"}, &out), 0) << out;
    EXPECT_NE(out.find("02:00:00:1a:2b:3c  131 "), std::string::npos) << "shown as given: " << out;
    EXPECT_NE(out.find("02:00:00:aa:bb:01  132 "), std::string::npos) << out;
    // The delete names no VCI, so the tool has to reverse the MAC before it can match the stored
    // key.
    EXPECT_EQ(pvc({"-B", "-D", "-u", "4", "-m", "02:00:00:1a:2b:3c"}, &out), 0) << "deleted by its canonical MAC: " << out;
    ASSERT_EQ(tool("learp", {"-u", "4"}, &out), 0) << out;
    EXPECT_EQ(out.find("40:00:00:58:d4:3c"), std::string::npos) << out;
}

} // namespace
