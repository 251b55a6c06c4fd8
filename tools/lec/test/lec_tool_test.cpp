// lec's options, its LEC_INIT message built from the client's section and its
// errors, against a fake of the request call.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dai_api.h"
#include "lec.h"
#include "lec_rec.h"

namespace
{

// Runs lec_tool in-process against a scratch configuration tree and checks the messages it sends,
// its exit status and its error text. The fixture points ATM_ROOT at a new directory and lec_req
// at fake_req, which records each message in g_sent and answers with g_status. conf writes the
// configuration, run calls the tool with stderr captured into err, and the tests then inspect
// g_sent and err. SetUp clears both globals, so tests do not see each other's messages.
struct LecMsg {
    req_param_t h;
    lecReqStruct d;
};
std::vector<LecMsg> g_sent;
uint16_t g_status;

// Mimics a request call: the answer goes into the caller's header, and a nonzero one is reported
// through app_err and returned as -1.
int fake_req(req_param_t *r)
{
    LecMsg m = {};
    // Copies no more than the header's size field says: a disable request is a bare 16-byte
    // header, and copying a whole LecMsg would read past the caller's object. The rest of m stays
    // zero.
    memcpy(&m, r, r->size < sizeof m ? r->size : sizeof m);
    g_sent.push_back(m);
    r->resp_status = g_status;
    if (g_status) {
        app_err(2, 0, r);
        return -1;
    }
    return 0;
}

class LecTool : public ::testing::Test
{
protected:
    std::string root, err;
    void SetUp() override
    {
        char tmpl[] = "/tmp/lectoolXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root + "/etc/atm");
        setenv("ATM_ROOT", root.c_str(), 1);
        g_sent.clear();
        g_status = 0;
        lec_req = fake_req;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(root);
        unsetenv("ATM_ROOT");
    }
    // Replaces the file with a single client section under adapter 0, so sections from an earlier
    // call are gone.
    void conf(const std::string &lec_keys, int unit = 0)
    {
        std::ofstream(root + "/etc/atm/vrconf") << "[Adapter=0\n\t[LEC=" << unit << "\n" << lec_keys << "\t]\n]\n";
    }
    // Takes args by value because argv points into its strings, which must be writable and stay in
    // place until lec_tool returns.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/lec");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        fflush(stderr);
        // Keeps the real stderr while descriptor 2 points at the temporary file; it must be
        // restored before anything else reports.
        int se = dup(2);
        FILE *fe = tmpfile();
        dup2(fileno(fe), 2);
        int rc = lec_tool(static_cast<int>(args.size()), argv.data());
        fflush(stderr);
        dup2(se, 2);
        close(se);
        rewind(fe);
        err.clear();
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fe)) > 0)
            err.append(buf, n);
        fclose(fe);
        return rc;
    }
};

TEST_F(LecTool, InitFromTheSectionAndDisable)
{
    conf("\t\tEnabled = 1\n\t\tLecs = 0\n\t\tMfs = 2\n\t\tElanName = elan1\n\t\tElanType = 0\n"
         "\t\tAtmPrefix = 47000580ffe1000000f2150001\n\t\tAtmEsiSel = 02000000014120\n\t\tV2_Capable = 1\n"
         "\t\tL3Mtu = 1400\n");
    ASSERT_EQ(run({"-v"}), 0) << err;
    ASSERT_EQ(g_sent.size(), 1u);
    // Refers into g_sent, so it is not to be used after the next run, whose push_back may move the
    // elements.
    const LecMsg &m = g_sent[0];
    EXPECT_EQ(m.h.prim, DAI_LEC_CFG);
    EXPECT_EQ(m.h.type, LEC_INIT);
    EXPECT_EQ(m.h.size, 228);
    EXPECT_EQ(m.h.SzIO, 228);
    EXPECT_EQ(m.d.lecs, 0u);
    EXPECT_EQ(m.d.mfs, 2u);
    EXPECT_EQ(m.d.v2_capable, 1u);
    EXPECT_EQ(m.d.l3_mtu, 0u) << "L3Mtu is not read";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.d.lan_name)), "elan1");
    EXPECT_EQ(m.d.atm[0], 0x47);
    // AtmPrefix supplies the first 13 bytes and AtmEsiSel the last 7, so byte 19 is the final
    // 0x20.
    EXPECT_EQ(m.d.atm[19], 0x20);
    EXPECT_NE(err.find("\n    LEC_INIT:  /etc/atm/vrconf\n"), std::string::npos) << err;
    EXPECT_NE(err.find("    lan_name:  elan1..........................."), std::string::npos) << err;

    ASSERT_EQ(run({"-a", "0", "-u", "0", "-d"}), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].h.type, LEC_DISABLE);
    EXPECT_EQ(g_sent[1].h.size, 16);
}

TEST_F(LecTool, OptionAndConfigurationErrors)
{
    struct {
        std::vector<std::string> args;
        const char *conf;
        int rc;
        const char *text;
    } cases[] = {
        {{"-a", "8"}, nullptr, -1, "Invalid Link Number => 8"},
        {{"-u", "16"}, nullptr, -1, "Invalid Unit Number => 16"},
        {{"-x"}, nullptr, -1, "\nUsage:\n"},
        {{"extra"}, nullptr, -1, "[-a adapter_number] [-u client_number] -d\n"},
        {{"-u", "3"}, "\t\tEnabled = 0\n", 0, "LEC 3 Not Enabled"},
        {{}, nullptr, 1, "Error Opening Section => /Adapter0/LEC0"},
        {{"-f", std::string(128, 'f')}, nullptr, 1, "longer than 127"},
    };
    // The cases share one directory and run in order: the case without arguments finds the file
    // left by the one before it, which holds only LEC 3, so opening LEC0 fails.
    for (const auto &c : cases) {
        g_sent.clear();
        if (c.conf)
            conf(c.conf, 3);
        EXPECT_EQ(run(c.args), c.rc) << c.text;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_TRUE(g_sent.empty()) << c.text;
    }
    /* the module refuses: its answer is reported and the exit status is 1 */
    g_status = 124;
    // Needs no section of its own, since -d sends its request without opening the configuration.
    EXPECT_EQ(run({"-d"}), 1);
    EXPECT_NE(err.find("Dai_Req Error => "), std::string::npos) << err;
}

} // namespace
