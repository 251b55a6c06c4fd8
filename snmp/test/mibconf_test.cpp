// The subagent's configuration reader over small files: keywords matched
// without regard to case over their own length, ':' lists of at most five
// names, comments, later lines replacing a list, "parse error" for unknown
// keywords, and a last line without a line end kept whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mibconf.h"

namespace
{

std::vector<std::string> names(const mib_list &l) { return std::vector<std::string>(l.name, l.name + l.count); }

class MibConf : public ::testing::Test
{
protected:
    std::string root_;
    void SetUp() override
    {
        char d[] = "/tmp/mibconf.XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        root_ = d;
        setenv("ATM_ROOT", d, 1);
        std::filesystem::create_directories(root_ + "/etc/snmp/conf");
    }
    void TearDown() override
    {
        unsetenv("ATM_ROOT");
        std::filesystem::remove_all(root_);
    }
    /* the file's text read afresh; what the reader printed on standard error */
    std::string read(const std::string &text, mode_t mode = 0600)
    {
        std::ofstream(root_ + MIBCONF_FILE) << text;
        chmod((root_ + MIBCONF_FILE).c_str(), mode);
        _readCommunity = _writeCommunity = _trapHosts = mib_list{};
        authenTrap = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(readConf(MIBCONF_FILE), 0);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(MibConf, KeywordsListsAndComments)
{
    std::string err = read("# read-community hidden\n"
                           "READ-COMMUNITY public:other\n"
                           "write-communityX a:b:c:d:e:f:g\n"
                           "trap-hosts old\n"
                           "trap-hosts 127.0.0.1:localhost\n"
                           "lonely\n"
                           "community x\n"
                           "enableAuthTrap 1");
    EXPECT_EQ(names(_readCommunity), (std::vector<std::string>{"public", "other"}));
    EXPECT_EQ(names(_writeCommunity), (std::vector<std::string>{"a", "b", "c", "d", "e"})) << "five at most";
    EXPECT_EQ(names(_trapHosts), (std::vector<std::string>{"127.0.0.1", "localhost"})) << "the later line wins";
    EXPECT_EQ(authenTrap, 1) << "the last line has no line end and keeps its last character";
    EXPECT_EQ(err, "parse error\n") << "only \"community\"; a one-word line is skipped";
}

/* The write list is taken only from a file of the running user that no one else may read. */
TEST_F(MibConf, WriteCommunityOnlyFromAPrivateFile)
{
    std::string line = "mibconf_test: write-community ignored: " + root_ + MIBCONF_FILE + " must belong to uid " +
                       std::to_string(geteuid()) + " with mode 0600\n";
    for (mode_t mode : {0644, 0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(read("read-community public\nwrite-community private\n", mode), line);
        EXPECT_EQ(names(_readCommunity), (std::vector<std::string>{"public"})) << "reads are still served";
        EXPECT_EQ(_writeCommunity.count, 0);
    }
    EXPECT_EQ(read("read-community public\n", 0644), "") << "nothing secret in it";
    if (geteuid() == 0) {
        std::ofstream(root_ + MIBCONF_FILE) << "write-community private\n";
        ASSERT_EQ(chown((root_ + MIBCONF_FILE).c_str(), 65534, 65534), 0);
        chmod((root_ + MIBCONF_FILE).c_str(), 0600);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readConf(MIBCONF_FILE), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << "another user's file";
        EXPECT_EQ(_writeCommunity.count, 0);
    }
}

TEST_F(MibConf, EmptyFileAndMissingFile)
{
    EXPECT_EQ(read(""), "");
    EXPECT_EQ(_readCommunity.count + _writeCommunity.count + _trapHosts.count, 0);
    EXPECT_EQ(authenTrap, 0);
    std::filesystem::remove(root_ + MIBCONF_FILE);
    EXPECT_EQ(readConf(MIBCONF_FILE), -1);
}

} // namespace
