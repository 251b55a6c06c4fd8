// vrinit run as a user would: generated defaults read back through the
// library, -x output, single-key edits, counts, usage and the interactive build.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cfgfile.h"
#include "vrconf_vocab.h"

namespace
{

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh directory tree of its own. ATM_ROOT points both the vrinit process and
// the library calls in this process at that tree, so key() and has() read the file that run()
// produced.
class Vrinit : public ::testing::Test
{
protected:
    std::string root, conf;
    std::string out, err;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vrinitXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/etc").c_str(), 0755);
        mkdir((root + "/etc/atm").c_str(), 0755);
        conf = root + VRCONF_FILE;
        setenv("ATM_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        (void)system(("rm -rf '" + root + "'").c_str());
        unsetenv("ATM_ROOT");
    }
    // Returns the exit status, or -1 when the process did not exit normally, and leaves the output
    // in out and err. The arguments reach the shell unquoted, so a test can quote parts itself, as
    // in -v 'my elan'. The stream files lie directly below root, where files_in_etc_atm() does not
    // count them.
    int run(const std::string &args, const std::string &input = "")
    {
        const char *bin = getenv("ATM_BIN");
        std::string prog = std::string(bin ? bin : ".") + "/vrinit";
        // The temporary stream is destroyed at the end of this statement, so the input is flushed
        // and closed before the command reads it.
        std::ofstream(root + "/in") << input;
        std::string cmd = "'" + prog + "' " + args + " <'" + root + "/in' >'" + root + "/out' 2>'" + root + "/err'";
        int st = system(cmd.c_str());
        out = slurp(root + "/out");
        err = slurp(root + "/err");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Tests expect 1 after a successful run: the configuration alone, with no working file left
    // beside it. The directory must exist when this is called.
    int files_in_etc_atm()
    {
        int n = 0;
        DIR *d = opendir((root + "/etc/atm").c_str());
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    // Tells three cases apart: no such section, no such key (a negative result), or the value. A
    // key that is present but empty gives "" with rc 1. When the section is missing, rc is not
    // set.
    std::string key(const std::string &path, const char *k, int *rc = nullptr)
    {
        SectHandle *h = OpenSection(VRCONF_FILE, path.c_str(), SECT_READ);
        if (!h)
            return "<no section>";
        char v[256];
        int r = ReadKey(h, k, v, T_ASCII, sizeof v);
        CloseSection(h);
        if (rc)
            *rc = r;
        return r < 0 ? "<missing>" : v;
    }
    bool has(const std::string &path)
    {
        SectHandle *h = OpenSection(VRCONF_FILE, path.c_str(), SECT_READ);
        CloseSection(h);
        return h != nullptr;
    }
};

/* Calls f(path, section) for every instance of every section below 'parent'. */
void walk(const VocabSect *tbl, const std::string &parent,
          const std::function<void(const std::string &, const VocabSect &)> &f)
{
    // A table ends at the entry with a null name. The instance number is appended to the name,
    // giving paths such as /Adapter3/LES7, and a section is visited before its subsections.
    for (; tbl->name; tbl++)
        for (int i = 0; i < tbl->max; i++) {
            std::string path = parent + "/" + tbl->name + std::to_string(i);
            f(path, *tbl);
            if (tbl->sub)
                walk(tbl->sub, path, f);
        }
}

TEST_F(Vrinit, DefaultsReadBackAndStdoutMatches)
{
    ASSERT_EQ(run("-d"), 0);
    int sections = 0, keys = 0;
    walk(vr_sects, "", [&](const std::string &path, const VocabSect &s) {
        // A failed ASSERT here leaves only the lambda, not the test: the walk goes on, and the
        // section is missing from the count checked below.
        ASSERT_TRUE(has(path)) << path;
        sections++;
        for (const VocabKey *k = s.keys; k->key; k++) {
            int rc = 0;
            std::string v = key(path, k->key, &rc);
            // Some keys are known to the vocabulary but not generated; those must be absent from
            // the file, not merely empty.
            if (!k->written) {
                EXPECT_EQ(v, "<missing>") << path << " " << k->key;
                continue;
            }
            keys++;
            EXPECT_EQ(v, k->dflt) << path << " " << k->key;
            EXPECT_EQ(rc, k->dflt[0] ? 0 : 1) << path << " " << k->key;
        }
    });
    // Two single top-level sections, then for each of 8 adapters: itself, RedundantLink,
    // Signalling with 3 subsections, 16 LECs, IP1577, 16 LESs and the LECS. That is 40 per adapter
    // and 322 in all.
    EXPECT_EQ(sections, 2 + 8 * (1 + 1 + 1 + 3 + 16 + 1 + 16 + 1));
    EXPECT_GT(keys, 0);
    EXPECT_FALSE(has("/Adapter8"));
    EXPECT_FALSE(has("/Adapter0/LEC16"));
    // nothing is enabled, and the line layout is the generated one
    EXPECT_EQ(key("/Adapter3/LES7", "Enabled"), "0");
    std::string file = slurp(conf);
    EXPECT_NE(file.find("[GlobalSigParams=0\n\tDaiRev\t\t\t= 1\n"), std::string::npos);
    EXPECT_NE(file.find("\t\t[Q2931Section=0\n\t\t\tUniRev\t= 3\n"), std::string::npos);
    EXPECT_NE(file.find("\t\tElanName\t= \n"), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test; the usage
    // checks below use it too.
    EXPECT_EQ(file.rfind("[Vorantis=0\n]\n[GlobalSigParams=0\n", 0), 0u);

    ASSERT_EQ(run("-x -d"), 0);
    EXPECT_EQ(out, file);
    EXPECT_EQ(files_in_etc_atm(), 1);
}

TEST_F(Vrinit, CountsShapeTheFile)
{
    ASSERT_EQ(run("-d -a 2 -l 1 -s 0 -c 0 -r 0"), 0);
    EXPECT_TRUE(has("/Adapter1/LEC0"));
    EXPECT_TRUE(has("/Adapter1/Signalling0/IlmiSection0"));
    // Each path lies just past its count: with 2 adapters the last is /Adapter1, with 1 LEC the
    // last is LEC0, and a count of 0 leaves out even instance 0. "IP15770" is section IP1577,
    // instance 0.
    for (const char *p : {"/Adapter2", "/Adapter0/LEC1", "/Adapter0/LES0", "/Adapter0/LECS0", "/Adapter0/IP15770"})
        EXPECT_FALSE(has(p)) << p;

    const std::string before = slurp(conf);
    // A count above the maximum is reported on standard output with exit status 0, and the
    // existing file must stay as it was.
    ASSERT_EQ(run("-d -a 9"), 0);
    EXPECT_NE(out.find("Adapter count 9 exceeds max 8\n"), std::string::npos);
    EXPECT_EQ(slurp(conf), before);
    EXPECT_EQ(files_in_etc_atm(), 1);
}

TEST_F(Vrinit, ModifiesOneKey)
{
    ASSERT_EQ(run("-d -a 1 -l 4 -s 0 -c 0 -r 0"), 0);
    // The cases run in order on one file, so later ones build on earlier ones. Only LEC0 to LEC3
    // were generated, so the LEC9 case expects a new section. The VPI case looks at LEC2 instead,
    // to show that a neighbouring section is untouched, and the last case expects the 4 set there
    // to survive a refused value.
    struct {
        std::string args;
        int status;
        const char *path, *key, *value; // checked when path is set
        const char *message;
    } cases[] = {
        {"-m -s /Adapter0/LEC3 -k ElanName -v 'my elan'", 0, "/Adapter0/LEC3", "ElanName", "my elan", ""},
        {"-m -s /Adapter0/LEC3 -k NewKey -v 7", 0, "/Adapter0/LEC3", "NewKey", "7", ""},
        {"-m -s /Adapter0/LEC9 -k ElanName -v x", 0, "/Adapter0/LEC9", "ElanName", "x", ""},
        {"-m -s /Adapter0 -k VPI -v 4", 0, "/Adapter0/LEC2", "ElanName", "", ""},
        {"-m -k ElanName -v x", 1, nullptr, nullptr, nullptr, "No Section specified for modify\n"},
        {"-m -s /Adapter0 -v x", 1, nullptr, nullptr, nullptr, "No Key Specified for modify\n"},
        {"-m -s /Adapter0 -k VPI", 1, nullptr, nullptr, nullptr, "No Value Specified for modify\n"},
        {"-m -s /Nope0/X0 -k k -v v", 1, nullptr, nullptr, nullptr, "OpenSection Failed for /Nope0/X0\n"},
        {"-m -s /Adapter0 -k VPI -v 'a#b'", 1, "/Adapter0", "VPI", "4", "WriteKey Failed for key=VPI val=a#b\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        // The match is exact, so a successful edit must print nothing on the error stream.
        EXPECT_EQ(err, c.message) << c.args;
        if (c.path) {
            EXPECT_EQ(key(c.path, c.key), c.value) << c.args;
        }
    }
    EXPECT_EQ(key("/Adapter0", "VPI"), "4");
    // the inserted key stands before the adapter's first nested section
    std::string file = slurp(conf);
    // If the VPI line is missing, find returns npos, the largest value, and the comparison fails
    // as it should.
    EXPECT_LT(file.find("\tVPI\t\t\t= 4"), file.find("\t[RedundantLink=0"));
    EXPECT_EQ(files_in_etc_atm(), 1);
}

TEST_F(Vrinit, UsageAndBadArguments)
{
    for (const char *args : {"", "-d extra", "-h", "-q", "-d -a two"}) {
        EXPECT_EQ(run(args), 1) << args;
        EXPECT_EQ(out.rfind("\nsyntax:\n         vrinit -m -s section -k key -v value\n", 0), 0u) << args;
    }
    EXPECT_FALSE(has("/Adapter0"));
    EXPECT_EQ(files_in_etc_atm(), 0);
    // rmdir works only on an empty directory, which the check above has just established. Without
    // the directory, -d has nowhere to create its file and must fail.
    rmdir((root + "/etc/atm").c_str());
    EXPECT_EQ(run("-d"), 1);
    EXPECT_EQ(out.rfind("Error Opening File ", 0), 0u);
}

TEST_F(Vrinit, InteractiveEditCarriesToNextInstance)
{
    // Vorantis, GlobalSigParams, Adapter(1), RedundantLink, Signalling + 3 subsections:
    // count "" and "n" each; then LEC with 2 instances, LEC0 edited, LEC1 not.
    std::string in;
    for (int i = 0; i < 2; i++)
        in += "\nn\n";
    in += "1\nn\n";
    for (int i = 0; i < 5; i++)
        in += "\nn\n";
    in += "2\ny\n";
    // Index 2 is the adapter entry of the table. One answer is given per generated key, taken from
    // the vocabulary, so the input stays in step when keys are added. An empty line keeps the
    // offered value.
    for (const VocabSect *s = vr_sects[2].sub; s->name; s++)
        if (std::string(s->name) == "LEC")
            for (const VocabKey *k = s->keys; k->key; k++)
                if (k->written)
                    in += std::string(k->key) == "ElanName" ? "engineering\n" : "\n";
    in += "n\n";       // LEC1
    in += "0\n0\n0\n"; // IP1577, LES, LECS
    in += "y\n";       // save
    ASSERT_EQ(run("-i", in), 0);
    EXPECT_NE(out.find("SECTION: /Adapter0/LEC1\n"), std::string::npos);
    EXPECT_EQ(key("/Adapter0/LEC0", "ElanName"), "engineering");
    // LEC1 was answered "n" and still has the name typed for LEC0: edited values become the
    // starting values of the next instance.
    EXPECT_EQ(key("/Adapter0/LEC1", "ElanName"), "engineering");
    EXPECT_FALSE(has("/Adapter0/LES0"));
    EXPECT_FALSE(has("/Adapter1"));

    // -d -i: the defaults are kept even when the save question is answered no
    (void)remove(conf.c_str());
    std::string no;
    // A count of 0 for each of the three top-level sections means no further questions before the
    // save prompt.
    for (int i = 0; i < 3; i++)
        no += "0\n";
    no += "n\n";
    ASSERT_EQ(run("-d -i", no), 0);
    // The last section of the last adapter is present, so the full set of defaults remains and the
    // zero counts typed above had no effect on the file.
    EXPECT_TRUE(has("/Adapter7/LECS0"));
}

} // namespace
