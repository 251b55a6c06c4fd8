// ELAN client table files: the line rule, the guarded open and the
// replacing writer, in a temporary system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elantbl.h"

namespace
{

// Each test runs in its own directory under /tmp. ATM_ROOT names it, so a path such as
// /etc/atm/les.0 handed to the elantbl calls lands inside it, while real() gives the path the test
// itself uses for direct checks.
class ElanTbl : public ::testing::Test
{
protected:
    char root_[64];
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template is written afresh into
        // a writable array for each test.
        snprintf(root_, sizeof root_, "/tmp/elantbl.XXXXXX");
        ASSERT_NE(mkdtemp(root_), nullptr);
        setenv("ATM_ROOT", root_, 1);
        std::filesystem::create_directories(std::string(root_) + "/etc/atm");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable is dropped before the
        // directory it names disappears.
        unsetenv("ATM_ROOT");
        std::filesystem::remove_all(root_);
    }
    std::string real(const char *abs) const { return std::string(root_) + abs; }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the caller goes on to open it.
    void put(const char *abs, const std::string &text) const { std::ofstream(real(abs)) << text; }
    std::string get(const char *abs) const
    {
        std::ifstream f(real(abs));
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

// Pins the three results: 1 for an address, 0 for a blank or comment line, -1 for a malformed one.
// A leading blank or a misplaced slash is malformed, while words after a complete address are
// ignored.
TEST(ElanTblLine, Forms)
{
    const uint8_t want[7] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56, 0x01};
    struct {
        const char *line;
        int result;
    } cases[] = {
        {"00A0C9123456/01", 1},
        {"00a0c912345601", 1},
        {"00a0c9123456/01 trailing words", 1},
        {"00a0c9123456/01\r", 1},
        {"# a comment", 0},
        {"", 0},
        {"\r", 0},
        {"00a0c9123456/0", -1},
        {"00a0c912345", -1},
        {"00a0c9123456//01", -1},
        {"zz a word", -1},
        {" 00a0c9123456/01", -1},
        {"00a0c9/123456/01", -1},
    };
    for (const auto &c : cases) {
        uint8_t es[7] = {};
        EXPECT_EQ(elantbl_parse(c.line, es), c.result) << c.line;
        if (c.result == 1) {
            EXPECT_EQ(memcmp(es, want, 7), 0) << c.line;
        }
    }
    char t[ELANTBL_TEXTLEN];
    elantbl_format(want, t);
    EXPECT_STREQ(t, "00a0c9123456/01");
}

TEST_F(ElanTbl, ReadsLinesCutAt127)
{
    // The fourth line has 15 + 200 = 215 characters and the last one has no newline. The blank
    // line counts too, which makes five lines in all.
    put("/etc/atm/les.0", "# clients\n00a0c9123456/01\n\n" + std::string("00a0c9123456/02") + std::string(200, 'x') +
                              "\n00a0c9123456/03");
    FILE *f = elantbl_open("/etc/atm/les.0");
    ASSERT_NE(f, nullptr);
    char line[ELANTBL_LINEMAX + 1];
    std::vector<std::string> lines;
    while (elantbl_getline(f, line))
        lines.emplace_back(line);
    fclose(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].size(), 127u) << "the rest of a long line is not a line of its own";
    EXPECT_EQ(lines[4], "00a0c9123456/03");
}

TEST_F(ElanTbl, OnlyRegularFilesUnderTheRootAreOpened)
{
    put("/etc/atm/real", "00a0c9123456/01\n");
    // The link leads to a regular file inside the root, so a refusal can only come from its being
    // a link.
    symlink((real("/etc/atm/real")).c_str(), real("/etc/atm/link").c_str());
    mkfifo(real("/etc/atm/fifo").c_str(), 0600);
    EXPECT_EQ(elantbl_open("/etc/atm/link"), nullptr);
    EXPECT_EQ(elantbl_open("/etc/atm/fifo"), nullptr) << "a FIFO would block the tool";
    EXPECT_EQ(elantbl_open("/etc/atm"), nullptr);
    EXPECT_EQ(elantbl_open("etc/atm/real"), nullptr) << "not a system path";
    EXPECT_EQ(elantbl_open("/etc/atm/missing"), nullptr);
    FILE *f = elantbl_open("/etc/atm/real");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST_F(ElanTbl, WriterReplacesTheFileAndKeepsItsMode)
{
    put("/etc/atm/les.1", "# old comment\n000000000001/00\n");
    // 0640 differs from the 0644 expected of a new file below, so a kept mode can be told from a
    // default one.
    chmod(real("/etc/atm/les.1").c_str(), 0640);
    const uint8_t c[2][7] = {{0, 0xa0, 0xc9, 1, 2, 3, 0}, {2, 0, 0, 0, 0, 0xff, 0x10}};
    ASSERT_EQ(elantbl_write("/etc/atm/les.1", c, 2), 0);
    EXPECT_EQ(get("/etc/atm/les.1"), "00a0c9010203/00\n0200000000ff/10\n");
    struct stat st;
    ASSERT_EQ(stat(real("/etc/atm/les.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A count of zero leaves an empty file in place; it neither removes the file nor fails.
    ASSERT_EQ(elantbl_write("/etc/atm/les.1", c, 0), 0);
    EXPECT_EQ(get("/etc/atm/les.1"), "");
    ASSERT_EQ(elantbl_write("/etc/atm/new", c, 1), 0);
    ASSERT_EQ(stat(real("/etc/atm/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    /* nothing is left beside the files */
    int n = 0;
    // Only les.1 and new may remain; a leftover working file would make the count 3.
    for (auto &e : std::filesystem::directory_iterator(real("/etc/atm")))
        n += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, 2);
}

TEST_F(ElanTbl, WriterRefusesLinksAndLeavesThemAlone)
{
    put("/etc/atm/target", "keep\n");
    symlink(real("/etc/atm/target").c_str(), real("/etc/atm/link").c_str());
    const uint8_t c[1][7] = {{1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(elantbl_write("/etc/atm/link", c, 1), -1);
    EXPECT_EQ(get("/etc/atm/target"), "keep\n");
    // Renaming a new file over the link would leave the target's text intact and pass the check
    // before this one, so the link itself is checked too.
    EXPECT_TRUE(std::filesystem::is_symlink(real("/etc/atm/link")));
    std::filesystem::create_directory(real("/etc/atm/dir"));
    EXPECT_EQ(elantbl_write("/etc/atm/dir", c, 1), -1);
    EXPECT_EQ(elantbl_write("/etc/atm/nodir/x", c, 1), -1);
    EXPECT_EQ(elantbl_write("relative", c, 1), -1);
}

TEST_F(ElanTbl, SameFile)
{
    put("/etc/atm/a", "");
    EXPECT_EQ(elantbl_same("/etc/atm/a", "/etc/atm/a"), 1);
    // The two spellings differ as text, so a plain string comparison would fail here.
    EXPECT_EQ(elantbl_same("/etc/atm/a", "/etc/atm/./a"), 1);
    EXPECT_EQ(elantbl_same("/etc/atm/a", "/etc/atm/b"), 0);
    EXPECT_EQ(elantbl_same("/etc/atm/x", "/etc/atm/x"), 1) << "missing files compare by name";
}

} // namespace
