// The dump tools' frame: options and their errors, passes, pointer indexes
// and the trace toggle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kdump.h"

namespace
{

// Checks the shared frame without a running module: option parsing, pointer arithmetic, the toggle
// and the pass loop run on made-up values, and the kernel readers are tested on their failure path
// only. parse builds an argument vector like the one main receives, using the option string of a
// real tool. Messages are captured and mostly compared in full, so a change of wording or spacing
// in the frame shows up here.
const char kOpt[] = "ptvrCa:u:i:c:d:";
const char kUsage[] = "[-a adapter_number] [-u server_number] [-ptCvr] [-i interval] [-c count]";

int parse(std::vector<std::string> args, kd_opts *o, int bad_adapter = -1, int umin = 0)
{
    std::vector<char *> v;
    // kd_parse keeps argv[0] in progname, so the string must outlive this call; hence static.
    static std::string prog = "emusrvdump";
    v.push_back(prog.data());
    for (auto &a : args)
        v.push_back(a.data());
    // argv ends with a null pointer that argc does not count, which is why the size is passed less
    // one.
    v.push_back(nullptr);
    return kd_parse(static_cast<int>(v.size() - 1), v.data(), kOpt, kUsage, umin, 15, bad_adapter, o);
}

} // namespace

TEST(Kdump, OptionsAndTheirErrors)
{
    kd_opts o;
    ASSERT_EQ(parse({}, &o), 0);
    EXPECT_EQ(o.adapter, 0);
    EXPECT_EQ(o.unit, 0);
    EXPECT_EQ(o.interval, 2u);
    EXPECT_EQ(o.count, 1u);
    EXPECT_FALSE(o.any);

    // Repeated letters are counted, and only the first character of the -d argument is kept.
    ASSERT_EQ(parse({"-a", "3", "-u", "15", "-p", "-t", "-p", "-d", "arp"}, &o), 0);
    EXPECT_EQ(o.adapter, 3);
    EXPECT_EQ(o.unit, 15);
    EXPECT_EQ(o.sel['p'], 2);
    EXPECT_EQ(o.sel['t'], 1);
    EXPECT_TRUE(o.any);
    EXPECT_TRUE(o.dflag);
    EXPECT_EQ(o.dchar, 'a');

    ASSERT_EQ(parse({"-i", "5"}, &o), 0); // -i alone: unlimited passes
    EXPECT_EQ(o.count, 0xFFFFFFFFu);
    // The count is already 3 when -i is seen, so it is not made unlimited.
    ASSERT_EQ(parse({"-c", "3", "-i", "5"}, &o), 0);
    EXPECT_EQ(o.count, 3u);
    EXPECT_EQ(o.interval, 5u);
    ASSERT_EQ(parse({"-c", "0"}, &o), 0);
    EXPECT_EQ(o.count, 0u);
    ASSERT_EQ(parse({}, &o, -1, -1), 0); // a tool whose unit may be -1 starts there
    EXPECT_EQ(o.unit, -1);

    // The first two rows differ only in the exit status the caller chose for a bad adapter; the
    // message is the same.
    const struct {
        std::vector<std::string> args;
        int bad_adapter, rc;
        const char *err;
    } t[] = {
        {{"-a", "8"}, -1, -1, "\nemusrvdump: Invalid Link Number => 8\n\n"},
        {{"-a", "8"}, 1, 1, "\nemusrvdump: Invalid Link Number => 8\n\n"},
        {{"-u", "16"}, -1, -1, "\nemusrvdump: Invalid Unit Number => 16\n\n"},
        {{"-x"},
         -1,
         -1,
         "\nUsage: emusrvdump [-a adapter_number] [-u server_number] [-ptCvr] [-i interval] [-c count]\n\n"},
        {{"-p", "extra"},
         -1,
         -1,
         "\nUsage: emusrvdump [-a adapter_number] [-u server_number] [-ptCvr] [-i interval] [-c count]\n\n"},
        {{"-a"},
         -1,
         -1,
         "\nUsage: emusrvdump [-a adapter_number] [-u server_number] [-ptCvr] [-i interval] [-c count]\n\n"},
    };
    // o is reused without clearing, because kd_parse resets it at the start.
    for (auto &c : t) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(c.args, &o, c.bad_adapter), c.rc) << c.args[0];
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST(Kdump, PointerToIndex)
{
    const uint32_t base = 0x10000;
    EXPECT_EQ(kd_index(0, base, 40, 4096), -1);
    EXPECT_EQ(kd_index(base, base, 40, 4096), 0);
    EXPECT_EQ(kd_index(base + 40 * 37, base, 40, 4096), 37);
    // The last valid index is 4095, so the address just past the table is refused, as is the one
    // below base on the next line.
    EXPECT_EQ(kd_index(base + 40 * 4096, base, 40, 4096), -1);
    EXPECT_EQ(kd_index(base - 40, base, 40, 4096), -1);
    EXPECT_EQ(kd_index(base + 26 * 1030 + 3, base, 26, 1031), 1030); // inside an entry
}

TEST(Kdump, TraceToggle)
{
    const kd_bit bits[] = {{'c', 0x1, "config "}, {'j', 0x2, "join "}, {'a', 0x8, "arp "}, {'R', 0x80, "register "}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kd_toggle(0, 'a', bits, 4), 0x8u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display of following control frames is enabled:\n  arp \n");
    testing::internal::CaptureStdout();
    // 0x81 ^ 0x02 is 0x83; the names come out in table order, not in the order they were switched
    // on.
    EXPECT_EQ(kd_toggle(0x81, 'j', bits, 4), 0x83u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Display of following control frames is enabled:\n  config join register \n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(kd_toggle(0x8, 'a', bits, 4), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display of all control frames is disabled\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(kd_toggle(0x2, 'z', bits, 4), 0x2u); // not listed: unchanged, state printed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display of following control frames is enabled:\n  join \n");
}

TEST(Kdump, PassesThenAFinalLine)
{
    kd_opts o = {};
    int n = 0;
    // Without captures the lambda converts to the plain function pointer kd_run takes, so the
    // counter travels through ctx.
    auto pass = [](void *ctx) {
        ++*static_cast<int *>(ctx);
        printf("pass\n");
        return 0;
    };
    // A zero interval makes the wait between passes return at once.
    o.interval = 0;
    o.count = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kd_run(&o, pass, &n), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pass\npass\npass\n\n");
    EXPECT_EQ(n, 3);
    // No pass runs, so n stays at 3, yet the closing newline is still printed.
    o.count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kd_run(&o, pass, &n), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(n, 3);
    auto fail = [](void *) { return -1; };
    o.count = 5;
    // The first failure ends the loop with its own result, although five passes were asked for.
    EXPECT_EQ(kd_run(&o, fail, nullptr), -1);
}

TEST(Kdump, UnreadableKernelIsReported)
{
    static lanmux_softc_t sc;
    // Pointing the root at a missing directory makes kernel access fail. The setting stays in the
    // environment for the rest of the process.
    setenv("ATM_ROOT", "/nonexistent-atm-root", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kd_softc(2, &sc, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Dai_Softc 2 Read Error"), std::string::npos);
    char buf[16];
    testing::internal::CaptureStderr();
    // The address is non-zero so that the failure comes from the read itself and not from
    // kd_read's null check.
    EXPECT_EQ(kd_read(0x1000, buf, sizeof(buf), "LES_CLNT", 4), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error Reading Table => LES_CLNT 4"), std::string::npos);
}
