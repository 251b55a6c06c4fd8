// atmswitchctl: the control commands from the command line.
#include "sw_fixture.h"

/* Runs atmswitchctl under the switch's root; returns the exit status, output in *out. */
static int run_ctl(const SwitchProc &sw, std::vector<std::string> args, std::string *out) {
    std::string outp = sw.root + "/ctl.out";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ATM_ROOT", sw.root.c_str(), 1);
        if (!freopen(outp.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(126);
        std::string bin = SwitchProc::bin() + "ctl";
        std::vector<char *> argv = {bin.data()};
        for (auto &a : args)
            argv.push_back(a.data());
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
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SwitchCtl, CommandsAndTheirErrors) {
    SwitchProc sw;
    ASSERT_TRUE(sw.start({"--ports", "4"}));
    swl_adapter a;
    ASSERT_EQ(swl_connect(&a, sw.sock, 1, "hostA/0"), 0);
    struct { std::vector<std::string> args; int status; const char *out; } cases[] = {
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
        {{"--control", "/var/run/none.ctl", "ports"}, 1, "none.ctl"},
        {{"reboot"}, 2, "usage:"},
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(run_ctl(sw, c.args, &out), c.status) << c.args[0] << " " << out;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    swl_close(&a);
}
