// rdlink against a running host whose two adapters form a redundant pair:
// the table, a switch-over and back, and automatic switch-back written to the
// configuration file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/test_proc.h"
#include "dai_env.h"
#include "ustreams.h"

namespace
{

// Runs the real rdlink program against two adapters paired in both the running module and the
// configuration file, and judges it by its exit status, its printed table and the file it leaves
// behind. SetUp writes the file and then sends the pair to the module by ioctl, so both agree
// before the first run. The single test is one sequence in which each step relies on the state
// left by the one before: switch to the backup, be refused a repeat, switch back, then turn on
// automatic switching.
class DaiRdlink : public DaiHost
{
protected:
    void SetUp() override
    {
        start({"-n", "2", "-m", "00:20:48:10:00:50,00:20:48:10:01:50"});
        // start() may have skipped or failed, and without this return the steps below would run
        // with no host.
        if (IsSkipped() || HasFatalFailure())
            return;
        mkdir(path("/etc").c_str(), 0755);
        mkdir(path("/etc/atm").c_str(), 0755);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // rdlink runs.
        std::ofstream(path("/etc/atm/vrconf")) << rl(0, 1, 1, 0) << rl(1, 0, 0, 0);
        /* what the loader sends at start-up: adapter 0 primary with backup 1 */
        int fd = str_open("/dev/lanmux", O_RDWR);
        ASSERT_GE(fd, 0);
        const rdlink_req_t pair[2] = {{1, 1, 0}, {0, -1, 0}};
        for (int a = 0; a < 2; a++) {
            // The 28 bytes are the 16-byte request header and 12 bytes for the pair record copied
            // in at offset 16.
            auto b = dai_buf(DAI_BRD_CFG, SET_RDLINK, a, 28);
            memcpy(&b[16], &pair[a], sizeof(pair[a]));
            ASSERT_EQ(dai_ioctl(fd, b), 0);
            ASSERT_EQ(hdr(b)->resp_status, 0) << a;
        }
        str_close(fd);
    }
    static std::string rl(int n, int primary, int backup, int autosw)
    {
        return "[Adapter=" + std::to_string(n) + "\n\t[RedundantLink=0\n\t\tRLPrimary = " + std::to_string(primary) +
               "\n\t\tRLBackup = " + std::to_string(backup) + "\n\t\tRLAutoSwitch = " + std::to_string(autosw) +
               "\n\t]\n]\n";
    }
    /* runs rdlink; its standard output, and its exit status in *rc */
    std::string rdlink(const std::vector<std::string> &args, int *rc)
    {
        std::vector<std::string> argv = {"rdlink"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string got;
        *rc = test_run(argv, &got, false, test_bin("rdlink"));
        return got;
    }
    static std::string line_of(const std::string &out, const char *start)
    {
        std::istringstream in(out);
        std::string l;
        while (std::getline(in, l))
            if (l.rfind(start, 0) == 0)
                return l;
        return "";
    }
};

TEST_F(DaiRdlink, TableSwitchAndAutomaticSwitchBack)
{
    int rc;
    std::string t = rdlink({}, &rc);
    EXPECT_EQ(rc, 0) << t;
    EXPECT_EQ(line_of(t, "  0 "), "  0     P  B=1      0    00:20:48:10:00:50    Active       Manual") << t;
    // Adapter 1 was started with an address ending in 01:50, yet its row shows adapter 0's,
    // because the table gives the pair one address.
    EXPECT_EQ(line_of(t, "  1 "), "  1     B           0    00:20:48:10:00:50    Available") << t;

    std::string s = rdlink({"-a", "0", "-s"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(s.find("Successfully switched from adapter 0 to adapter 1"), std::string::npos) << s;
    t = rdlink({}, &rc);
    EXPECT_NE(line_of(t, "  0 ").find("Inactive"), std::string::npos) << t;
    // The search is case-sensitive, so "Active" is found neither in "Inactive" nor in the
    // "Available" of the first table.
    EXPECT_NE(line_of(t, "  1 ").find("Active"), std::string::npos) << t;

    /* the primary is already switched: the adapter refuses a second switch */
    rdlink({"-a", "0", "-s"}, &rc);
    EXPECT_NE(rc, 0);

    // Switching back is asked of adapter 1, the one now active.
    s = rdlink({"-a", "1", "-s"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(s.find("Successfully switched from adapter 1 to adapter 0"), std::string::npos) << s;

    rdlink({"-a", "0", "-c", "y"}, &rc);
    EXPECT_EQ(rc, 0);
    std::ifstream f(path("/etc/atm/vrconf"));
    std::stringstream conf;
    conf << f.rdbuf();
    // SetUp wrote RLAutoSwitch = 0 for both adapters, so a 1 here can only come from the -c y run.
    EXPECT_NE(conf.str().find("RLAutoSwitch = 1"), std::string::npos) << conf.str();
    t = rdlink({}, &rc);
    EXPECT_NE(line_of(t, "  0 ").find("Auto"), std::string::npos) << t;
    EXPECT_NE(line_of(t, "  0 ").find("Active"), std::string::npos) << t;
}

} // namespace
