// rdlink's argument handling, table and actions against a fake of the request
// call that answers like the module's board requests.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfgfile.h"
#include "dai_api.h"
#include "rdlink.h"

namespace
{

// Runs rdlink inside the test process with rd_req pointing at fake_req, which answers from the
// global fake and logs what it was sent. A test writes a vrconf file under a temporary root, sets
// the presence mask and link states, calls run and compares the status, the captured output and
// the log. SetUp renews the root and the fake for each test, but within a test the log and the
// settings carry over from run to run until the test changes them.
struct Sent {
    int prim, type, link;
    rdlink_req_t rq;
};

// The board as the tests want it seen: bit i of mask makes adapter i present, and st and mac hold
// its replies. A zeroed st entry means active with partner 0, not without a partner, so tests set
// -1 where they mean none.
struct FakeBoard {
    uint16_t mask = 0;
    rdlink_status_t st[8] = {};
    unsigned char mac[8][6] = {};
    int refuse_type = 0; /* board type answered with a status */
    std::vector<Sent> sent;
} fake;

// Logs the request before deciding on a refusal, so refused requests show up in the counts too.
// Replies are written into the caller's buffer behind the header.
int fake_req(req_param_t *r)
{
    unsigned char *d = reinterpret_cast<unsigned char *>(r) + DAI_HDR_SIZE;
    Sent s = {r->prim, r->type, r->link, {}};
    // Other requests leave rq zeroed, as SET_RDLINK is the one whose payload the tests inspect.
    if (r->prim == DAI_BRD_CFG && r->type == SET_RDLINK)
        memcpy(&s.rq, d, sizeof s.rq);
    fake.sent.push_back(s);
    r->resp_status = 0;
    // Matches on the type alone, whatever the primitive. The refusal prints its message through
    // app_err before returning -1, which is the text the tests then find in err.
    if (r->type == fake.refuse_type) {
        r->resp_status = 226;
        app_err(2, 0, r);
        return -1;
    }
    if (r->prim == DAI_BRD_INFO && r->type == GET_BRDS_STATE) {
        // The count is derived from the mask, so the two agree: 0x1f gives 5.
        brds_state_t b = {(uint16_t)__builtin_popcount(fake.mask), fake.mask, 0};
        memcpy(d, &b, sizeof b);
    } else if (r->prim == DAI_BRD_INFO && r->type == GET_RDLINK_STATUS) {
        memcpy(d, &fake.st[r->link], 4);
    } else if (r->prim == DAI_BRD_INFO && r->type == GET_BRDS_MACADDR) {
        // Takes 16 bytes off for the header and divides by 16 bytes an entry. An entry starts with
        // the adapter number plus one, so the value 1 fetches mac[0]; values outside 1 to 8 are
        // left unanswered.
        for (int e = 0; e < (r->size - 16) / 16; e++)
            if (d[16 * e] >= 1 && d[16 * e] <= 8)
                memcpy(d + 16 * e + 1, fake.mac[d[16 * e] - 1], 6);
    }
    return 0;
}

class Rdlink : public ::testing::Test
{
protected:
    std::string root, out, err;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/rdlinkXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/etc").c_str(), 0755);
        mkdir((root + "/etc/atm").c_str(), 0755);
        setenv("ATM_ROOT", root.c_str(), 1);
        // fake is global and would otherwise keep the log and settings of the test before.
        fake = FakeBoard{};
        // Gives recognisable addresses: adapter 2 starts at 2 * 16 = 32, so it prints as
        // 20:21:22:23:24:25.
        for (int i = 0; i < 8; i++)
            for (int b = 0; b < 6; b++)
                fake.mac[i][b] = (unsigned char)(i * 16 + b);
        rd_req = fake_req;
    }
    void TearDown() override
    {
        (void)system(("rm -rf '" + root + "'").c_str());
        unsetenv("ATM_ROOT");
    }
    // Replaces the whole file, so adapters from an earlier call in the same test are gone.
    void conf(const std::string &text) { std::ofstream(root + "/etc/atm/vrconf") << text; }
    std::string conf()
    {
        std::ifstream in(root + "/etc/atm/vrconf");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Builds the text for one adapter; calls are joined with + to describe several. A backup of -1
    // means none but still supplies the key, which is required once RLPrimary is there.
    static std::string rl(int n, int primary, int backup, int autosw)
    {
        return "[Adapter=" + std::to_string(n) + "\n\t[RedundantLink=0\n\t\tRLPrimary = " + std::to_string(primary) +
               "\n\t\tRLBackup = " + std::to_string(backup) + "\n\t\tRLAutoSwitch = " + std::to_string(autosw) +
               "\n\t]\n]\n";
    }
    // Redirects descriptors 1 and 2 to temporary files around the call, so output from both stdio
    // and lower levels is captured. out and err hold the text of the latest run alone.
    int run(std::vector<std::string> args)
    {
        // The full path lets the messages show that the directory part is stripped from the
        // program name.
        args.insert(args.begin(), "/usr/bin/rdlink");
        // The pointers lead into the strings of args, so args must not change from here until
        // rdlink returns.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Text still buffered from before has to leave now, or it would land in the capture files.
        fflush(stdout);
        fflush(stderr);
        int so = dup(1), se = dup(2);
        FILE *fo = tmpfile(), *fe = tmpfile();
        dup2(fileno(fo), 1);
        dup2(fileno(fe), 2);
        int rc = rdlink((int)args.size(), argv.data());
        // Must come before the descriptors are restored, or the buffered output of rdlink would go
        // to the real streams and be missing from the capture.
        fflush(stdout);
        fflush(stderr);
        dup2(so, 1);
        dup2(se, 2);
        close(so);
        close(se);
        out = text(fo);
        err = text(fe);
        return rc;
    }
    // Rewinds first, because writing through the duplicated descriptor moved the shared file
    // position to the end. It also closes the file, so a stream can be passed just once.
    static std::string text(FILE *f)
    {
        rewind(f);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    int count(int prim, int type)
    {
        int n = 0;
        for (auto &s : fake.sent)
            n += s.prim == prim && s.type == type;
        return n;
    }
};

const std::string HEAD = "\n"
                         "Phys   Primary    Data      Mac Address        Status      Switch\n"
                         "Link   -Backup    Link                                     Mode\n"
                         "----   --------   ----   -----------------   ----------   --------\n";

TEST_F(Rdlink, TableOfPairs)
{
    // 0 primary backed by 1 (active, carrying its own link); 1 backup, available;
    // 2 primary alone, down, manual; 3 primary whose backup 4 is incompatible;
    // 4 backup carrying 3's link; 5 has a section but is not present.
    conf(rl(0, 1, 1, 1) + rl(1, 0, -1, 0) + rl(2, 1, -1, 0) + rl(3, 1, 4, 1) + rl(4, 0, -1, 0) + rl(5, 1, -1, 1));
    // Bits 0 to 4 are set, so adapter 5 has a section but is absent: no row and no status request.
    fake.mask = 0x1f;
    // The pairs are state and partner.
    fake.st[0] = {0, -1};
    fake.st[1] = {1, 0};
    fake.st[2] = {2, -1};
    fake.st[3] = {1, -2};
    fake.st[4] = {0, 3};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(out, HEAD + "  0     P  B=1      0    00:01:02:03:04:05    Active       Auto\n"
                          "  1     B           0    00:01:02:03:04:05    Available\n"
                          "  2     P                20:21:22:23:24:25    Down         Manual\n"
                          "  3  *  P  B=4                                Inactive    Auto\n"
                          "  4     B           3    30:31:32:33:34:35    Active   \n"
                          "\nWARNING:  Adapter 4  is not a compatible backup for Adapter 3\n");
    EXPECT_EQ(count(DAI_BRD_INFO, GET_RDLINK_STATUS), 5); // not for the absent adapter 5
    EXPECT_EQ(count(DAI_BRD_INFO, GET_BRDS_STATE), 1);
    EXPECT_EQ(count(DAI_BRD_INFO, GET_BRDS_MACADDR), 1);
}

TEST_F(Rdlink, NoSectionsPrintsHeadingsOnly)
{
    conf("[Adapter=0\n\tEnabled = 1\n]\n");
    fake.mask = 0x01;
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(out, HEAD);
    // Adapter 0 is present, yet without a section its link status is never requested.
    EXPECT_EQ(count(DAI_BRD_INFO, GET_RDLINK_STATUS), 0);
}

TEST_F(Rdlink, ArgumentsAndRefusals)
{
    // Adapter 0 is a primary with backup 1, adapter 1 an idle backup and adapter 2 a primary with
    // no backup. Adapters 3 and 4 have no section, which makes them invalid.
    conf(rl(0, 1, 1, 1) + rl(1, 0, -1, 1) + rl(2, 1, -1, 1));
    fake.mask = 0x07;
    fake.st[0] = {0, -1};
    fake.st[1] = {1, -1};
    fake.st[2] = {0, -1};
    const std::string usage = "\nUsage: rdlink [-a adapter_number { -cy | -cn | -s } ] [-f file_name]\n\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-a", "0"}, -1, usage},
        {{"-x"}, -1, usage},
        {{"-s"}, -1, usage},
        {{"-a", "0", "extra", "-s"}, -1, usage},
        {{"-a", "8", "-s"}, -1, "\nrdlink: Invalid Link Number => 8\n\n"},
        {{"-a", "1", "-s"}, 1, "\nrdlink: Error - Secondary adapter not backing up any primary\n\n"},
        {{"-a", "2", "-s"}, 1, "\nrdlink: Error - No secondary specified for primary adapter\n\n"},
        {{"-a", "3", "-s"}, 1, "\nrdlink: Error - Invalid adapter\n\n"},
        {{"-a", "1", "-cy"}, 1, "\nrdlink: Error - can only set auto_switch flag on primary\n\n"},
        {{"-a", "4", "-cy"}, 1, "\nrdlink: Error - Invalid adapter\n\n"},
    };
    for (auto &c : cases) {
        // Clearing the log limits the count below to this case: no refused command may send a
        // switch or a setting.
        fake.sent.clear();
        EXPECT_EQ(run(c.args), c.status) << c.args[0];
        EXPECT_EQ(err, c.err) << c.args[0];
        EXPECT_EQ(count(DAI_BRD_CFG, RDLINK_SWITCH) + count(DAI_BRD_CFG, SET_RDLINK), 0);
    }
}

TEST_F(Rdlink, SwitchesPair)
{
    conf(rl(0, 1, 1, 1) + rl(1, 0, -1, 1));
    fake.mask = 0x03;
    fake.st[0] = {0, -1};
    fake.st[1] = {1, -1};
    EXPECT_EQ(run({"-a", "0", "-s"}), 0);
    EXPECT_EQ(out, "\nSuccessfully switched from adapter 0 to adapter 1\n\n");
    ASSERT_EQ(fake.sent.back().type, RDLINK_SWITCH);
    EXPECT_EQ(fake.sent.back().link, 0);

    // the backup now carries 0's link and switches it back
    fake.st[0] = {1, 1};
    // Adapter 1 is now active with partner 0, so the switch from 1 takes its target from the
    // partner and names adapter 0.
    fake.st[1] = {0, 0};
    EXPECT_EQ(run({"-a", "1", "-s"}), 0);
    EXPECT_EQ(out, "\nSuccessfully switched from adapter 1 to adapter 0\n\n");

    // backup active for some other primary
    fake.st[1] = {0, 5};
    // Drops the two successful switches above, so that the count of 0 speaks for this run.
    fake.sent.clear();
    EXPECT_EQ(run({"-a", "0", "-s"}), 1);
    EXPECT_EQ(err, "\nrdlink: Error - Secondary adapter not available\n\n");
    EXPECT_EQ(count(DAI_BRD_CFG, RDLINK_SWITCH), 0);

    // a refused switch is reported with the request's texts
    fake.st[1] = {1, -1};
    fake.refuse_type = RDLINK_SWITCH;
    EXPECT_EQ(run({"-a", "0", "-s"}), -1);
    EXPECT_EQ(err, "\nrdlink: Dai_Req Error => RDLINK_SWITCH: backup adapter not available\n\n");
}

TEST_F(Rdlink, SetsAutoSwitchInModuleAndFile)
{
    // The file starts with the flag at 0, so the first case, which sets 1, has to change it.
    conf(rl(0, 1, 1, 0) + rl(1, 0, -1, 1));
    fake.mask = 0x03;
    fake.st[0] = {0, -1};
    struct {
        const char *arg;
        uint32_t flag;
    } cases[] = {{"-cyes", 1}, {"-cno", 0}, {"-cx", 0}, {"-cY", 1}};
    for (auto &c : cases) {
        fake.sent.clear();
        EXPECT_EQ(run({"-a", "0", c.arg}), 0) << c.arg;
        ASSERT_EQ(count(DAI_BRD_CFG, SET_RDLINK), 1);
        const Sent &s = fake.sent.back();
        EXPECT_EQ(s.link, 0);
        EXPECT_EQ(s.rq.primary, 1u);
        // The fake reports partner -1 for adapter 0 while RLBackup is 1, so this shows that the
        // request carries the board's value.
        EXPECT_EQ(s.rq.backup, -1);
        EXPECT_EQ(s.rq.autoswitch, c.flag);
        SectHandle *h = OpenSection("/etc/atm/vrconf", "/Adapter0/RedundantLink0", SECT_READ);
        ASSERT_NE(h, nullptr);
        // A start value that no case expects, so a read that stores nothing cannot pass.
        int32_t v = -5;
        EXPECT_EQ(ReadKey(h, "RLAutoSwitch", &v, T_INT, 4), 0);
        EXPECT_EQ(v, (int32_t)c.flag) << c.arg;
        CloseSection(h);
    }
    // a refused setting is reported, and the file is still written
    fake.refuse_type = SET_RDLINK;
    // The last case left the flag at 1, so finding 0 in the file proves that this run wrote it
    // despite the refusal.
    EXPECT_EQ(run({"-a", "0", "-cn"}), 0);
    EXPECT_NE(err.find("SET_RDLINK: backup adapter not available"), std::string::npos);
    EXPECT_NE(conf().find("RLAutoSwitch = 0"), std::string::npos);
    // another file with -f
    std::ofstream(root + "/other") << rl(0, 1, -1, 1);
    EXPECT_EQ(run({"-f", "/other", "-a", "0", "-cn"}), 0); // resolved under the system root
    std::ifstream in(root + "/other");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("RLAutoSwitch = 0"), std::string::npos);
}

TEST_F(Rdlink, MissingKeysAreReported)
{
    conf("[Adapter=0\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n]\n");
    fake.mask = 0x01;
    // The missing key ends the run while the sections are being read, before the table is printed.
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(err, "\nrdlink: Error Reading Key => Secondary\n\n");
    conf("[Adapter=0\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t\tRLBackup = -1\n\t]\n]\n");
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(err, "\nrdlink: Error Reading Key => AutoSwitch\n\n");
    // without RLPrimary the adapter is a primary without backup
    conf("[Adapter=0\n\t[RedundantLink=0\n\t]\n]\n");
    // The zeroed default would mean partner 0, and a primary with a partner prints blanks in place
    // of its MAC.
    fake.st[0] = {0, -1};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(out, HEAD + "  0     P           0    00:01:02:03:04:05    Active       Manual\n");
}

} // namespace
