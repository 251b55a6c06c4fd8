// The fixture of the tool tests that talk to a module: a kernel host of some
// adapters, linked to no switch, in a temporary root of its own. Header only.
#ifndef TEST_KERNEL_H
#define TEST_KERNEL_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_env.h"

class TenvKernelTest : public ::testing::Test
{
protected:
    std::string root_;
    pid_t kernel_ = -1;
    void start_kernel(const char *tag, int adapters)
    {
        root_ = test_tmproot(tag);
        std::filesystem::create_directories(root_ + "/etc/atm");
        kernel_ = tenv_spawn({"atmkernel", "-f", "-n", std::to_string(adapters)}, root_, root_ + "/atmkernel.log",
                             "atmkernel: ready");
        if (kernel_ < 0)
            GTEST_SKIP() << "no kernel host";
    }
    void TearDown() override
    {
        tenv_kill(&kernel_);
        if (!HasFailure())
            std::filesystem::remove_all(root_);
    }
    /* the program prog of $ATM_BIN with args under the root; its status, its output in *out */
    int tool(const std::string &prog, std::vector<std::string> args, std::string *out)
    {
        args.insert(args.begin(), prog);
        return tenv_run(args, root_, out);
    }
};

#endif
