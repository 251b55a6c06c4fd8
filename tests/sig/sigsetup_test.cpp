// sigsetup's command line: refused values, usage, and actions without a daemon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "sig_env.h"

namespace
{

struct ArgCase {
    std::vector<std::string> args;
    int status;
    const char *out; /* text expected in the output */
};

TEST(Sigsetup, CommandLine)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    char root[] = "/tmp/sigsetup.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const ArgCase cases[] = {
        {{"-l8", "-e"}, 1, "number of ports must be between 0 and 7\n"},
        {{"-l", "-1", "-d"}, 1, "number of ports must be between 0 and 7\n"},
        {{"-n0", "-s"}, 1, "number of ports must be between 1 and 8\n"},
        {{"-n9", "-s"}, 1, "number of ports must be between 1 and 8\n"},
        {{"-c3", "-s"}, 1, "atmConfIfRev must be one or two\n"},
        {{"-x"}, 0, "\nUsage: "},
        {{"-h"}, 0, "\t-r  Restart the system (all links),  example: > sigsetup -r\n"},
        /* no device in this root: each action reports and the program still ends 0 */
        {{"-a"}, 0, "error opening atm device\n"},
        {{"-s"}, 0, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> a = {"sigsetup"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(sig_run(a, root, &out), c.status) << c.args[0] << "\n" << out;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.args[0] << "\n" << out;
    }
    rmdir(root);
}

} // namespace
