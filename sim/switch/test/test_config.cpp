// The configuration file and the command line: statements applied at start,
// bad ones refused with the file and line, sockets private to the user.
#include <sys/stat.h>
#include <unistd.h>

#include "sw_fixture.h"

// Starts switches with good and bad configurations and judges them from outside, by control
// socket, file modes, exit status and log text. A bad statement ends the start with status 1, a
// bad option with status 2. Each case gets its own SwitchProc and temporary root, except where two
// switches must meet on the same sockets.
TEST(SwitchConfig, StatementsApplyAtStart)
{
    SwitchProc sw;
    sw.write("/sw.conf", "# two hosts\n\npvc 0 100 1 100 lane  # LANE data\nport 2 down\n");
    ASSERT_TRUE(sw.start({"--config", "/sw.conf", "--ports", "4"})) << sw.log_text();
    swc_client ctl;
    ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
    std::vector<swc_port_info> ports;
    ASSERT_EQ(swc_port_list(&ctl, &ports), 0);
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_FALSE(ports[2].admin_up);
    EXPECT_TRUE(ports[1].admin_up);
    EXPECT_EQ(swc_pvc_add(&ctl, 0, 100, 3, 100), EBUSY); /* held by the configured cross-connect */

    struct stat st;
    for (const std::string &p : {sw.sock, sw.ctl}) {
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    EXPECT_EQ(access((sw.root + "/var/run/atmswitch.pid").c_str(), F_OK), 0);
    swc_close(&ctl);
}

// The blank first line in the second case shows that empty lines count towards the reported
// number. The third statement parses but is refused when applied, so its message carries the
// system's error text instead.
TEST(SwitchConfig, BadStatementsStopTheStart)
{
    struct {
        const char *text;
        const char *log;
    } cases[] = {
        {"pvc 0 100 1\n", "/sw.conf:1: bad pvc statement"},
        {"\npvc 0 100 1 100 atm\n", "/sw.conf:2: bad pvc statement"},
        {"pvc 0 5 1 100\n", "/sw.conf:1: pvc 0/5 <-> 1/100: Device or resource busy"},
        {"pvc 16 100 1 100\n", "/sw.conf:1: bad pvc statement"},
        {"port 1 sideways\n", "/sw.conf:1: bad port statement"},
        {"switch on\n", "/sw.conf:1: unknown statement \"switch\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        SwitchProc sw;
        sw.write("/sw.conf", c.text);
        EXPECT_FALSE(sw.start({"--config", "/sw.conf"}));
        // start() has already reaped a switch that exited, so this normally returns the stored
        // status without waiting.
        int st = sw.wait_exit();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
        EXPECT_NE(sw.log_text().find(c.log), std::string::npos) << sw.log_text();
    }
}

TEST(SwitchConfig, RefusesALiveSocketAndBadOptions)
{
    SwitchProc sw;
    ASSERT_TRUE(sw.start());
    SwitchProc second;
    // Removes the directory made by the constructor while root still names it. second.ctl keeps
    // its old path, so start() cannot take the first switch's answer for the second's.
    rmdir(second.root.c_str());
    second.root = sw.root; /* same root: the same sockets */
    second.log = sw.root + "/second.log";
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.log_text().find("a switch is already listening"), std::string::npos);
    // second is destroyed before sw, and its destructor removes whatever root names; left as it
    // was, that would delete the running switch's directory.
    second.root = "/nonexistent-root-of-no-test"; /* nothing of ours to remove */

    for (std::vector<std::string> args :
         {std::vector<std::string>{"--ports", "0"}, std::vector<std::string>{"--socket", "relative.sock"},
          std::vector<std::string>{"stray"}}) {
        SwitchProc bad;
        EXPECT_FALSE(bad.start(args));
        int st = bad.wait_exit();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << args[0];
    }
}
