// atmswitchctl: the control commands from the command line.
#include "sw_fixture.h"

/* Runs atmswitchctl under the switch's root; returns the exit status, output in *out. */
static int run_ctl(const SwitchProc &sw, std::vector<std::string> args, std::string *out)
{
    // The file is truncated on each run, so *out holds the output of this call alone.
    std::string outp = sw.root + "/ctl.out";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ATM_ROOT", sw.root.c_str(), 1);
        // Standard error joins standard output in the file, which lets the cases match error
        // messages as well as normal output. Status 126 marks a failed redirection, 127 a failed
        // exec, both apart from the tool's own 0, 1 and 2.
        if (!freopen(outp.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(126);
        // bin() ends in "/atmswitch", so appending "ctl" names the tool in the same directory.
        std::string bin = SwitchProc::bin() + "ctl";
        std::vector<char *> argv = {bin.data()};
        for (auto &a : args)
            argv.push_back(a.data());
        // execv needs the null terminator; the pointers stay valid because bin and the by-value
        // args live until the exec.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::ifstream f(outp);
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    // A tool killed by a signal gives -1, which matches no expected status.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The rows run in order against one switch and build on each other: the first pvc add makes the
// second one busy, and the first del makes the repeated del fail. Status 1 means the request was
// refused or the switch could not be reached, 2 that the command line itself was rejected. The
// address rows differ only in the last octet (00, 0a, ff) and still collide or delete one another,
// so that octet takes no part in the match.
TEST(SwitchCtl, CommandsAndTheirErrors)
{
    SwitchProc sw;
    ASSERT_TRUE(sw.start({"--ports", "4"}));
    swl_adapter a;
    // Gives port 1 a name and an "up" state for the port listings to show; port 2 stays without an
    // adapter.
    ASSERT_EQ(swl_connect(&a, sw.sock, 1, "hostA/0"), 0);
    struct {
        std::vector<std::string> args;
        int status;
        const char *out;
    } cases[] = {
        {{"pvc", "add", "0", "100", "1", "100", "lane"}, 0, ""},
        {{"pvc", "add", "0", "100", "2", "100"}, 1, "atmswitchctl: pvc add: Device or resource busy"},
        {{"pvc", "add", "0", "101", "9", "100"}, 1, "Invalid argument"},
        {{"pvc", "add", "0", "101", "2", "100", "atm"}, 2, "usage:"},
        {{"pvc", "del", "1", "100"}, 0, ""},
        {{"pvc", "del", "1", "100"}, 1, "No such file or directory"},
        {{"port", "2", "down"}, 0, ""},
        {{"port", "2", "sideways"}, 2, "usage:"},
        {{"ports"}, 0, "1    up    hostA/0"},
        {{"ports"}, 0, "2    down"},
        {{"signalling", "1", "uni30", "poll=3"}, 0, ""},
        {{"ports"}, 0, "1    up    hostA/0              idle uni30"}, /* no SSCOP peer behind the adapter */
        {{"ports"}, 0, "2    down                       - uni31"},
        {{"signalling", "1", "uni40"}, 2, "expected uni30, uni31"},
        {{"signalling", "1"}, 2, "no setting given"},
        {{"signalling", "9", "idle=5"}, 1, "atmswitchctl: signalling: Invalid argument"},
        {{"setup", "1", "refuse", "34", "2"}, 0, ""},
        {{"setup", "1", "refuse"}, 2, "usage:"},
        {{"setup", "1", "refuse", "200"}, 2, "usage:"},
        {{"setup", "1", "silent"}, 0, ""},
        {{"setup", "1", "proceed", "1"}, 0, ""},
        {{"setup", "1", "route"}, 0, ""},
        {{"setup", "9", "route"}, 1, "atmswitchctl: setup: Invalid argument"},
        {{"restart", "1"}, 1, "atmswitchctl: restart: Transport endpoint is not connected"},
        {{"address", "2", "add", "39.0000.0000.0000.0000.0000.0000.0102.0304.0506.00"}, 0, ""},
        {{"address", "3", "add", "390000000000000000000000000102030405060a"}, 1, "Device or resource busy"},
        {{"address", "2", "del", "39.0000.0000.0000.0000.0000.0000.0102.0304.0506.ff"}, 0, ""},
        {{"address", "2", "del", "39.0000.0000.0000.0000.0000.0000.0102.0304.0506.00"}, 1, "No such file"},
        {{"address", "2", "add", "39.00"}, 2, "expected 20 bytes in hex"},
        {{"calls"}, 0, "call   port  vci"},
        {{"ilmi", "1", "refuse", "5"}, 0, ""},
        {{"ilmi", "1", "refuse", "9"}, 2, "atmswitchctl: ilmi: expected refuse STATUS (0 to 5)"},
        {{"ilmi", "1", "off"}, 0, ""},
        {{"ilmi", "1", "coldstart"}, 1, "atmswitchctl: ilmi: ILMI is off on the port"},
        {{"srvcreg", "all", "lecs", "1", "4700058000ffe1000000f2150001020304050600"}, 0, ""},
        {{"srvcreg", "1", "del", "lecs"}, 0, ""},
        {{"srvcreg", "1", "lecs"}, 2, "expected srvcreg PORT|all SERVICE INDEX"},
        {{"--control", "/var/run/none.ctl", "ports"}, 1, "none.ctl"},
        {{"reboot"}, 2, "usage:"},
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(run_ctl(sw, c.args, &out), c.status) << c.args[0] << " " << out;
        // Matches a substring, so a row with "" checks the exit status alone.
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    /* the usage names every command */
    std::string out;
    ASSERT_EQ(run_ctl(sw, {"reboot"}, &out), 2);
    // The leading "] " ties each name to the place after the bracketed options in a usage line, so
    // a mention elsewhere in the text does not count.
    for (const char *cmd : {"pvc add", "pvc del", "port PORT", "ports", "signalling", "calls", "setup PORT",
                            "restart PORT", "address PORT", "ilmi PORT", "srvcreg PORT"})
        EXPECT_NE(out.find(std::string("] ") + cmd), std::string::npos) << cmd << " in:\n" << out;
    swl_close(&a);
}

TEST(SwitchCtl, PrefixAndAddressStatements)
{
    {
        SwitchProc sw;
        // The prefix has 26 hex digits, 13 octets, and the address 40 digits, 20 octets.
        sw.write("/cfg", "prefix 1 39.1111.2222.3333.4444.5555.6666\naddress 2 " + std::string(40, 'a') + "\n");
        ASSERT_TRUE(sw.start({"--config", "/cfg", "--ports", "4"})) << sw.log_text();
        EXPECT_NE(sw.log_text().find("port 2: address registered"), std::string::npos);
    }
    // One prefix too short, one address that is not hex, and one port beyond the four that exist.
    // The text matched below stops after "bad " because the statement kinds differ.
    for (const char *stmt : {"prefix 1 39.1111", "address 2 zz", "prefix 9 39.1111.2222.3333.4444.5555.6666"}) {
        SwitchProc sw;
        sw.write("/cfg", std::string(stmt) + "\n");
        EXPECT_FALSE(sw.start({"--config", "/cfg", "--ports", "4"})) << stmt;
        EXPECT_NE(sw.log_text().find("/cfg:1: bad "), std::string::npos) << sw.log_text();
    }
}
