// The programs that write under a system root trust it only when no one else
// can change it, and never follow a link planted where they write.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/test_proc.h"

namespace
{

std::string slurp(const std::string &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Root {
    std::string dir;
    Root() : dir(test_tmproot("trust")) {}
    ~Root()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const char *rel) const { return dir + rel; }
    void mkdirs(const char *rel, mode_t mode) const
    {
        std::filesystem::create_directories(at(rel));
        chmod(at(rel).c_str(), mode);
    }
};

TEST(RootTrust, ProgramsRefuseARootOthersCanChange)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    struct item {
        const char *what, *prog;
        std::function<void(const Root &)> spoil;
        const char *why;
    } items[] = {
        {"root 0777", "atmkernel", [](const Root &r) { chmod(r.dir.c_str(), 0777); }, "is writable by others"},
        {"var/run 0777", "atmkernel", [](const Root &r) { r.mkdirs("/var/run", 0777); },
         "/var/run is writable by others"},
        {"var/adm 0757", "atmkernel", [](const Root &r) { r.mkdirs("/var/adm", 0757); },
         "/var/adm is writable by others"},
        {"dev 0777", "atmkernel", [](const Root &r) { r.mkdirs("/dev", 0777); }, "/dev is writable by others"},
        {"dev 0775", "atmkernel", [](const Root &r) { r.mkdirs("/dev", 0775); }, "/dev is writable by its group"},
        {"dev a link", "atmkernel",
         [](const Root &r) {
             r.mkdirs("/elsewhere", 0755);
             symlink((r.dir + "/elsewhere").c_str(), r.at("/dev").c_str());
         },
         "/dev is not a directory"},
        {"switch root 0777", "atmswitch", [](const Root &r) { chmod(r.dir.c_str(), 0777); }, "is writable by others"},
        {"vrinit etc/atm 0777", "vrinit", [](const Root &r) { r.mkdirs("/etc/atm", 0777); },
         "/etc/atm is writable by others"},
    };
    for (const item &it : items) {
        Root r;
        ASSERT_FALSE(r.dir.empty());
        it.spoil(r);
        std::vector<std::string> argv = {"timeout", "20", test_bin(it.prog)};
        if (std::string(it.prog) == "atmkernel")
            argv.insert(argv.end(), {"-f", "-r", r.dir});
        else if (std::string(it.prog) == "atmswitch")
            argv.insert(argv.end(), {"-f", "--no-calls"});
        else
            argv.insert(argv.end(), {"-d"});
        setenv("ATM_ROOT", r.dir.c_str(), 1);
        std::string out;
        EXPECT_EQ(test_run(argv, &out, true), 1) << it.what << ": " << out;
        EXPECT_NE(out.find(std::string(it.prog) + ": unsafe system root: "), std::string::npos)
            << it.what << ": " << out;
        EXPECT_NE(out.find(it.why), std::string::npos) << it.what << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(r.at("/var/run/atmkernel.pid"))) << it.what;
    }
    unsetenv("ATM_ROOT");
}

TEST(RootTrust, DevOwnedByAnotherUserIsRefused)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give dev/ to another user";
    Root r;
    r.mkdirs("/dev", 0755);
    ASSERT_EQ(chown(r.at("/dev").c_str(), 65534, 65534), 0);
    std::string out;
    EXPECT_EQ(test_run({"timeout", "20", test_bin("atmkernel"), "-f", "-r", r.dir}, &out, true), 1) << out;
    EXPECT_NE(out.find("/dev is not owned by uid 0"), std::string::npos) << out;
}

/* Links planted at the pid file, the log and the adapter's refusal file lead
 * outside the root: the host starts, and nothing outside changes. */
TEST(RootTrust, PlantedLinksAreNeverFollowed)
{
    if (!getenv("ATM_BIN"))
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    Root r, outside;
    ASSERT_FALSE(r.dir.empty());
    r.mkdirs("/var/run", 0755);
    r.mkdirs("/var/adm", 0755);
    const char *victims[] = {"/pid", "/log", "/refuse"};
    for (const char *v : victims)
        std::ofstream(outside.at(v)) << "0 8 -1 5\n"; /* also a valid refusal line */
    ASSERT_EQ(symlink(outside.at("/pid").c_str(), r.at("/var/run/atmkernel.pid").c_str()), 0);
    ASSERT_EQ(symlink(outside.at("/log").c_str(), r.at("/var/adm/messages").c_str()), 0);
    ASSERT_EQ(symlink(outside.at("/refuse").c_str(), r.at("/var/run/atmsim.refuse").c_str()), 0);
    pid_t pid = -1;
    std::string got;
    ASSERT_TRUE(test_start(&pid, test_bin("atmkernel"), {"atmkernel", "-f", "-r", r.dir}, "atmkernel: ready\n", nullptr,
                           false, &got))
        << got;
    for (const char *v : victims)
        EXPECT_EQ(slurp(outside.at(v)), "0 8 -1 5\n") << v;
    struct stat st;
    ASSERT_EQ(lstat(r.at("/var/run/atmkernel.pid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the pid file replaced the link";
    EXPECT_EQ(slurp(r.at("/var/run/atmkernel.pid")), std::to_string(pid) + "\n");
    test_stop(&pid);
    for (const char *v : victims)
        EXPECT_EQ(slurp(outside.at(v)), "0 8 -1 5\n") << v;
}

} // namespace
