// Configuration-file library: syntax, typed keys, section creation and deletion,
// and the write-back through a temporary copy. Files live in a temporary $ATM_ROOT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cfgfile.h"
#include "ip_key.h"

namespace
{

// Gives each test its own directory tree. The library is handed the bare path in file and puts
// $ATM_ROOT before it, while the helpers here prepend root themselves, so both sides meet at the
// same file and the real /etc is left alone.
class CfgFile : public ::testing::Test
{
protected:
    std::string root;
    const char *file = "/etc/vrconf";

    void SetUp() override
    {
        // An array, not a pointer to a literal, because mkdtemp overwrites the X characters in
        // place.
        char tmpl[] = "/tmp/cfgtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/etc").c_str(), 0755);
        setenv("ATM_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed. If mkdtemp gave no directory, root is still empty
        // and the command removes nothing.
        std::string cmd = "rm -rf '" + root + "'";
        (void)system(cmd.c_str());
        unsetenv("ATM_ROOT");
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the library opens it. Earlier content is truncated.
    void put(const std::string &text) { std::ofstream(root + file) << text; }
    std::string get()
    {
        std::ifstream in(root + file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the names in etc, leaving out "." and ".." by their leading dot. With just vrconf
    // there the result is 1; a temporary copy left by a write would make it 2.
    int entries()
    {
        int n = 0;
        DIR *d = opendir((root + "/etc").c_str());
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    // Folds the outcomes into one string so that a test can compare once. An empty value is
    // returned as found, since its code 1 is not negative. When the section does not open, *rc is
    // left untouched.
    std::string readstr(const char *path, const char *key, int *rc = nullptr)
    {
        char buf[64] = "unset";
        SectHandle *h = OpenSection(file, path, SECT_READ);
        if (h == nullptr)
            return "<no section>";
        int r = ReadKey(h, key, buf, T_ASCII, sizeof buf);
        CloseSection(h);
        if (rc)
            *rc = r;
        return r < 0 ? "<missing>" : buf;
    }
};

TEST_F(CfgFile, HeaderFormsAndPaths)
{
    // The "=" may have blanks, tabs or nothing around it, or be absent if the index touches the
    // name; a blank alone does not join them. A section is found just under its real parent, and
    // one without its closing bracket is not opened.
    struct {
        const char *text, *path;
        bool opens;
    } cases[] = {
        {"[Adapter = 0\n\tk = v\n]\n", "/Adapter0", true},
        {"[Adapter=0\n\tk = v\n]\n", "/Adapter0", true},
        {"[Adapter0\n\tk = v\n]\n", "/Adapter0", true},
        {"[Adapter\t=\t0 # first\n\tk = v\n]\n", "/Adapter0", true},
        {"[Adapter 0\n\tk = v\n]\n", "/Adapter0", false},
        {"[A=0\n[B=1\n\tk = v\n]\n]\n", "/A0/B1", true},
        {"[A=0\n]\n[B=1\n\tk = v\n]\n", "/B1", true},
        {"[A=0\n]\n[B=1\n\tk = v\n]\n", "/A0/B1", false},
        {"# [B=1\n\tk = v\n]\n", "/B1", false},
        {"[A=0\n\tk = v\n", "/A0", false}, // file ends inside the section
    };
    for (auto &c : cases) {
        put(c.text);
        SectHandle *h = OpenSection(file, c.path, SECT_READ);
        EXPECT_EQ(h != nullptr, c.opens) << c.text;
        if (h) {
            EXPECT_STREQ(h->sect, c.path);
            char v[8];
            EXPECT_EQ(ReadKey(h, "k", v, T_ASCII, sizeof v), 0);
            EXPECT_STREQ(v, "v");
        }
        // Runs for the refused cases too, so CloseSection has to accept a null handle.
        CloseSection(h);
    }
}

TEST_F(CfgFile, TypedReads)
{
    put("[S=0\n"
        "\tc = -3\n\ts = 40000\n\ti = -70000\n\tl = 123456\n"
        "\thex = 0a1B2\n\tname = my elan  # note\n\tip = 10.1.2.3\n"
        "\tEnabled =\n\tEmptyC = # nothing\n\tnoeq\n"
        "\tlong = " +
        std::string(300, 'x') +
        "\n"
        "]\n");
    SectHandle *h = OpenSection(file, "/S0", SECT_READ);
    ASSERT_NE(h, nullptr);
    int8_t c = 0;
    int16_t s = 0;
    int32_t i = 0, l = 0;
    EXPECT_EQ(ReadKey(h, "c", &c, T_CHAR, 1), 0);
    EXPECT_EQ(c, -3);
    // The low 16 bits are kept: 40000 - 65536 = -25536. A two-byte unsigned variable would
    // therefore still see 40000.
    EXPECT_EQ(ReadKey(h, "s", &s, T_SHORT, 2), 0);
    EXPECT_EQ(s, (int16_t)40000);
    EXPECT_EQ(ReadKey(h, "i", &i, T_INT, 4), 0);
    EXPECT_EQ(i, -70000);
    // T_LONG is read into four bytes, whatever the size of long on the platform.
    EXPECT_EQ(ReadKey(h, "l", &l, T_LONG, 4), 0);
    EXPECT_EQ(l, 123456);
    // Filled with 0xff to show which bytes are touched. The five digits 0a1B2 make two bytes, the
    // odd last digit is dropped, and the rest of the buffer is not cleared.
    unsigned char hex[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(ReadKey(h, "hex", hex, T_HEX, 4), 0);
    EXPECT_EQ(hex[0], 0x0a);
    EXPECT_EQ(hex[1], 0x1b);
    EXPECT_EQ(hex[2], 0xff);
    char str[32];
    EXPECT_EQ(ReadKey(h, "name", str, T_ASCII, sizeof str), 0);
    EXPECT_STREQ(str, "my elan");
    // The length includes the terminating null, so 4 leaves "my " and the call still returns 0.
    EXPECT_EQ(ReadKey(h, "name", str, T_ASCII, 4), 0);
    EXPECT_STREQ(str, "my ");
    unsigned char ip[4];
    EXPECT_EQ(ReadKey(h, "ip", ip, T_IPADDR, 4), 0);
    EXPECT_EQ(ip[0], 10);
    EXPECT_EQ(ip[3], 3);
    // An empty value returns 1 and clears a text buffer, whereas a number keeps what it held.
    // Callers can thus preset a numeric default.
    strcpy(str, "old");
    EXPECT_EQ(ReadKey(h, "Enabled", str, T_ASCII, sizeof str), 1);
    EXPECT_STREQ(str, "");
    i = 77;
    EXPECT_EQ(ReadKey(h, "EmptyC", &i, T_INT, 4), 1);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(ReadKey(h, "noeq", str, T_ASCII, sizeof str), -1);
    EXPECT_EQ(ReadKey(h, "absent", str, T_ASCII, sizeof str), -1);
    // Key c exists and is readable, so this refusal comes from the type code 8 alone.
    EXPECT_EQ(ReadKey(h, "c", &c, 8, 1), -1);
    char big[400];
    // Values are cut at 255 characters even though the buffer has room for all 300, and the return
    // value does not tell the caller.
    EXPECT_EQ(ReadKey(h, "long", big, T_ASCII, sizeof big), 0);
    EXPECT_EQ(strlen(big), 255u);
    CloseSection(h);
    // The text is well formed and the nine bytes include its null, so it is the missing cookie
    // that makes ReadKey refuse. CloseSection must check the cookie as well before it releases
    // anything: this handle lives on the stack.
    SectHandle foreign = {};
    memcpy(foreign.sdata, "c = 1\n]\n", 9);
    EXPECT_EQ(ReadKey(&foreign, "c", &c, T_CHAR, 1), -1);
    foreign.cookie = SECT_FREED;
    EXPECT_EQ(ReadKey(&foreign, "c", &c, T_CHAR, 1), -1);
    EXPECT_EQ(CloseSection(&foreign), -1);
}

TEST_F(CfgFile, AddressKeysTellABadTextFromAllOnes)
{
    put("[S=0\n\tmask = 255.255.255.255\n\toct = 012.8.0.1\n\tspaced = 10.0.0.1 old\n\tbad = 10.8.0.x\n"
        "\tbig = 10.0.0.256\n\tempty =\n]\n");
    SectHandle *h = OpenSection(file, "/S0", SECT_READ);
    ASSERT_NE(h, nullptr);
    struct {
        const char *key;
        int rc;
        uint32_t addr; /* host order; unchanged from 7 unless read */
        const char *text;
    } cases[] = {
        {"mask", 0, 0xffffffffu, "255.255.255.255"},
        {"oct", 0, 0x0a080001u, "012.8.0.1"},
        {"spaced", 0, 0x0a000001u, "10.0.0.1 old"},
        {"bad", IPKEY_BAD, 7, "10.8.0.x"},
        {"big", IPKEY_BAD, 7, "10.0.0.256"},
        {"empty", 1, 7, "-"},
        {"absent", -1, 7, "-"},
    };
    for (const auto &c : cases) {
        // 7 is a marker none of the texts yields, so an address written on failure would show.
        uint32_t a = htonl(7);
        char text[32] = "-";
        EXPECT_EQ(read_ip_key(h, c.key, &a, text, sizeof text), c.rc) << c.key;
        EXPECT_EQ(ntohl(a), c.addr) << c.key;
        EXPECT_STREQ(text, c.text) << c.key;
        if (c.rc == 0) {
            uint32_t r = 0;
            ReadKey(h, c.key, &r, T_IPADDR, 4);
            EXPECT_EQ(r, a) << c.key << ": the key reader's value for a valid text";
        }
    }
    // Both calls run under one capture, so the comparison also proves that the valid key prints
    // nothing.
    testing::internal::CaptureStderr();
    uint32_t a = 0;
    EXPECT_EQ(read_ip_key_or_skip("tool", h, "bad", &a), IPKEY_BAD);
    EXPECT_EQ(read_ip_key_or_skip("tool", h, "oct", &a), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: bad 10.8.0.x is not an IP address: skipped\n");
    CloseSection(h);
}

// The return value is the number of whole bytes stored. Conversion ends at the size limit or at
// the first pair that is not two hex digits, so "0g" gives 0.
TEST_F(CfgFile, Atox)
{
    unsigned char b[8] = {};
    EXPECT_EQ(atox("0a1B2", b, 4), 2);
    EXPECT_EQ(b[0], 0x0a);
    EXPECT_EQ(b[1], 0x1b);
    EXPECT_EQ(atox("ffeeddcc", b, 2), 2);
    EXPECT_EQ(atox("0g", b, 4), 0);
    EXPECT_EQ(atox("", b, 4), 0);
}

TEST_F(CfgFile, SectionDataLimit)
{
    // header "[S=0\n" (5) + filler + "]\n" (2): data = filler + "]\n"
    for (int data : {3427, 3428}) {
        std::string filler;
        int left = data - 2;
        while (left > 0) {
            // Each line is n - 1 letters and a newline, exactly n bytes. For 3427 the filler is
            // 3425 bytes: 34 lines of 100 and one of 25.
            int n = left > 100 ? 100 : left;
            filler += std::string(n - 1, 'x') + "\n";
            left -= n;
        }
        put("[S=0\n" + filler + "]\n");
        SectHandle *h = OpenSection(file, "/S0", SECT_READ);
        EXPECT_EQ(h != nullptr, data == 3427) << data;
        CloseSection(h);
    }
    // a write that would exceed the limit fails and changes nothing
    put("[S=0\n\tk = v\n]\n");
    SectHandle *h = OpenSection(file, "/S0", SECT_RDWR);
    ASSERT_NE(h, nullptr);
    std::string val(250, 'y');
    int ok = 0;
    // Adds keys until one is refused. Each line takes more than 250 bytes, so 3427 bytes hold at
    // most 13 of them and the loop ends.
    while (WriteKey(h, ("k" + std::to_string(ok)).c_str(), val.c_str(), T_ASCII, 256) == 0)
        ok++;
    EXPECT_GT(ok, 5);
    EXPECT_LT(strlen(h->sdata), (size_t)SECT_DATAMAX);
    CloseSection(h);
}

TEST_F(CfgFile, WritesInPlaceAndInserts)
{
    // The three keys cover an empty value, a value with a comment after blanks, and one with the
    // comment directly behind it.
    put("[Adapter=0\n"
        "\tEnabled =\n"
        "\tName = old name  # keep\n"
        "\tVPI = 3#c\n"
        "\t[LEC=0\n"
        "\t\tElanName = x\n"
        "\t]\n"
        "]\n");
    struct stat st;
    // The write-back puts a new file in place of the old one, so the mode has to be carried over;
    // 0640 is unlikely to be what a fresh file gets.
    chmod((root + file).c_str(), 0640);
    SectHandle *h = OpenSection(file, "/Adapter0", SECT_RDWR);
    ASSERT_NE(h, nullptr);
    int32_t one = 1, vpi = 7, big = 0x7fffffff;
    EXPECT_EQ(WriteKey(h, "Enabled", &one, T_INT, 4), 0);
    EXPECT_EQ(WriteKey(h, "Name", "new", T_ASCII, 4), 0);
    EXPECT_EQ(WriteKey(h, "VPI", &vpi, T_INT, 4), 0);
    EXPECT_EQ(WriteKey(h, "Framing", &big, T_LONG, 4), 0);
    unsigned char mac[3] = {0x00, 0xa0, 0x3e};
    EXPECT_EQ(WriteKey(h, "Mac", mac, T_HEX, 3), 0);
    // refused: text that would break the syntax
    for (const char *bad : {"a\nb", "a[b", "a]b", "a#b"})
        EXPECT_EQ(WriteKey(h, "Name", bad, T_ASCII, 16), -1) << bad;
    // Such names would be read back as another key, a section or a comment, or as no key at all.
    for (const char *badkey : {"a b", "k[", "k#", ""})
        EXPECT_EQ(WriteKey(h, badkey, "v", T_ASCII, 2), -1) << badkey;
    EXPECT_EQ(get().find("new"), std::string::npos); // nothing written before close
    EXPECT_EQ(CloseSection(h), 0);
    // Old lines keep their place and comments. New keys go before the nested [LEC=0, so they still
    // belong to Adapter, and hex is written in lower case.
    EXPECT_EQ(get(), "[Adapter=0\n"
                     "\tEnabled = 1\n"
                     "\tName = new  # keep\n"
                     "\tVPI = 7 #c\n"
                     "\tFraming\t\t\t= 2147483647\n"
                     "\tMac\t\t\t= 00a03e\n"
                     "\t[LEC=0\n"
                     "\t\tElanName = x\n"
                     "\t]\n"
                     "]\n");
    ASSERT_EQ(stat((root + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1); // no temporary file left behind
    EXPECT_EQ(readstr("/Adapter0/LEC0", "ElanName"), "x");
    // A missing section would normally be created in this mode; the bracket in the name is what
    // gets it refused.
    EXPECT_EQ(OpenSection(file, "/Bad[0", SECT_RDWR), nullptr);
}

TEST_F(CfgFile, CreatesSections)
{
    const std::string base = "[A=0\n\tk = 1\n\t[B=0\n\t]\n]\n[C=0\n]\n";
    // A nested section goes in just before its parent's closing bracket, a top-level one after the
    // first top-level section. SECT_CREATE adds a second B0 although one exists. A missing parent
    // is not created, and SECT_READ creates nothing. Fewer tabs follow the key at each deeper
    // level, which keeps the "=" in one column.
    struct {
        const char *path;
        int mode;
        const char *result; // null: refused, file unchanged
    } cases[] = {
        {"/A0/N1", SECT_RDWR, "[A=0\n\tk = 1\n\t[B=0\n\t]\n\t[N1\n\t\tkey\t\t= val\n\t]\n]\n[C=0\n]\n"},
        {"/A0/B0/D2", SECT_RDWR, "[A=0\n\tk = 1\n\t[B=0\n\t\t[D2\n\t\t\tkey\t= val\n\t\t]\n\t]\n]\n[C=0\n]\n"},
        {"/T5", SECT_RDWR, "[A=0\n\tk = 1\n\t[B=0\n\t]\n]\n[T5\n\tkey\t\t\t= val\n]\n[C=0\n]\n"},
        {"/A0/B0", SECT_CREATE, "[A=0\n\tk = 1\n\t[B=0\n\t]\n\t[B0\n\t\tkey\t\t= val\n\t]\n]\n[C=0\n]\n"},
        {"/X0/Y0", SECT_RDWR, nullptr},
        {"/A0/N1", SECT_READ, nullptr},
    };
    for (auto &c : cases) {
        put(base);
        SectHandle *h = OpenSection(file, c.path, c.mode);
        EXPECT_EQ(h != nullptr, c.result != nullptr) << c.path;
        if (h) {
            EXPECT_EQ(WriteKey(h, "key", "val", T_ASCII, 4), 0);
            EXPECT_EQ(CloseSection(h), 0);
        }
        EXPECT_EQ(get(), c.result ? c.result : base) << c.path;
        EXPECT_EQ(entries(), 1);
    }
    // created but nothing written: file unchanged
    put(base);
    SectHandle *h = OpenSection(file, "/A0/N1", SECT_RDWR);
    ASSERT_NE(h, nullptr);
    CloseSection(h);
    EXPECT_EQ(get(), base);
    // a value of no text while inserting discards the handle's changes
    h = OpenSection(file, "/A0", SECT_RDWR);
    ASSERT_NE(h, nullptr);
    int32_t two = 2;
    EXPECT_EQ(WriteKey(h, "k", &two, T_INT, 4), 0);
    // The earlier write of k returned 0 and is lost too, so a caller must check each WriteKey, not
    // just the last.
    EXPECT_EQ(WriteKey(h, "h", "", T_HEX, 0), -1);
    CloseSection(h);
    EXPECT_EQ(get(), base);
}

TEST_F(CfgFile, RepeatedSections)
{
    put("[PVC\n\tVci = 1\n]\n[Other\n]\n[PVC\n\tVci = 2\n]\n[PVC\n\tVci = 3\n]\n");
    SectHandle *h = OpenSection(file, "/PVC", SECT_RDWR);
    ASSERT_NE(h, nullptr);
    int32_t vci = 0, seen = 0;
    int got = 1;
    // OpenNextSection moves the same handle on to the next section of that name, passing over
    // [Other. The digits record the order: 1, 12, 123. Since ++got is never zero here, the null
    // result alone ends the loop.
    do {
        ASSERT_EQ(ReadKey(h, "Vci", &vci, T_INT, 4), 0);
        seen = seen * 10 + vci;
    } while (OpenNextSection(h) != nullptr && ++got);
    EXPECT_EQ(seen, 123);
    EXPECT_EQ(got, 3); // the handle came back twice, then NULL
    // The null result does not release the handle; the caller still has to close it.
    CloseSection(h);

    // a change in the second section is written when the walk stops there
    h = OpenSection(file, "/PVC", SECT_RDWR);
    ASSERT_EQ(OpenNextSection(h), h);
    int32_t v = 9;
    EXPECT_EQ(WriteKey(h, "Vci", &v, T_INT, 4), 0);
    EXPECT_EQ(CloseSection(h), 0);
    EXPECT_EQ(get(), "[PVC\n\tVci = 1\n]\n[Other\n]\n[PVC\n\tVci = 9\n]\n[PVC\n\tVci = 3\n]\n");
}

TEST_F(CfgFile, DeletesSections)
{
    const std::string base = "[A=0\n\tk = 1\n\t[B=0\n\t\t[C=0\n\t\t]\n\t\tx = 2\n\t]\n\tm = 3\n]\n";
    // Removal runs from the opening to the closing bracket with everything nested between them.
    // The indentation before and the newline after stay, which leaves the "\t\n" line in the
    // results.
    struct {
        const char *path;
        const char *result;
    } cases[] = {
        {"/A0/B0", "[A=0\n\tk = 1\n\t\n\tm = 3\n]\n"},
        {"/A0/B0/C0", "[A=0\n\tk = 1\n\t[B=0\n\t\t\n\t\tx = 2\n\t]\n\tm = 3\n]\n"},
        {"/A0", "\n"},
    };
    for (auto &c : cases) {
        put(base);
        SectHandle *h = OpenSection(file, c.path, SECT_RDWR);
        ASSERT_NE(h, nullptr);
        // The file is compared with no close in between, so DeleteSection does its own write-back.
        EXPECT_NE(DeleteSection(h), nullptr);
        EXPECT_EQ(get(), c.result) << c.path;
        EXPECT_EQ(entries(), 1);
    }
    put(base);
    SectHandle *h = OpenSection(file, "/A0", SECT_READ);
    EXPECT_EQ(DeleteSection(h), nullptr); // read-only handle
    CloseSection(h);
    EXPECT_EQ(get(), base);
}

TEST_F(CfgFile, FailedWriteLeavesFileIntact)
{
    std::string text = "[A=0\n\tk = 1\n]\n";
    // The filler takes the file far beyond the 4096 bytes allowed below, so the copy fails partway
    // and not at its start.
    for (int i = 0; i < 2000; i++)
        text += "# filler line " + std::to_string(i) + "\n";
    put(text);
    // A lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
    // and the later tests keep theirs.
    pid_t pid = fork();
    if (pid == 0) {
        // By default this signal kills the process. Ignored, it lets the write fail with an error
        // that CloseSection can return as -1.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        SectHandle *h = OpenSection(file, "/A0", SECT_RDWR);
        int32_t v = 5;
        // 99 stands for a failure before the close, so the child exits with 0 just when the close
        // itself failed.
        int rc = (h && WriteKey(h, "k", &v, T_INT, 4) == 0) ? CloseSection(h) : 99;
        // Leaves without the exit handlers and stream flushes inherited from the test program,
        // whose output would otherwise appear twice.
        _exit(rc == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(get(), text);
    EXPECT_EQ(entries(), 1);
}

TEST_F(CfgFile, UnwritableDirectoryRefusesWriteHandle)
{
    const std::string text = "[A=0\n\tk = 1\n]\n";
    put(text);
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores directory permissions";
    chmod((root + "/etc").c_str(), 0555);
    // The refusal comes at open, before a program has made changes it could not save.
    EXPECT_EQ(OpenSection(file, "/A0", SECT_RDWR), nullptr);
    // Needed before TearDown, which cannot remove the file from a directory without write
    // permission.
    chmod((root + "/etc").c_str(), 0755);
    EXPECT_EQ(get(), text);
}

} // namespace
