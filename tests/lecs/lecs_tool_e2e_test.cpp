// lecs against a real host: start from the configuration and the ELAN
// table files, registration through the daemon, state, stop, the option
// errors and the interactive editor with its file rewrites.
#include <sys/stat.h>

#include <algorithm>

#include "lecs_env.h"

namespace
{

// Runs the lecs tool against a real host and compares its output with the LECS record in the
// kernel, the table files on disk and the addresses held by the switch. Two fixtures share the
// LecsE2e base: LecsTool prepares table files for several ELANs, and LecsIlmi brings the host up
// with ILMI so that registration goes through the switch. A start with -e returns before
// registration is finished, so the tests wait for the operational state before they look at
// anything that depends on it. Stopping with -d clears the table, and a later start loads it from
// the files again.
const char *kLecsText = "47007900000000000000000000-00a03e000001/00";

class LecsTool : public LecsE2e
{
protected:
    // Runs before each test and leaves the LECS stopped, so a test can still change the files or
    // the configuration before its first lecs -e.
    void SetUp() override
    {
        up();
        /* LES sections: 0 the factory file (also named by 2-15 but 3 and 5), 1, 3 and 5 files of their own */
        put("/etc/atm/lesconf0.0", "# ELAN 0\n00A0C9123456/01\n\n00a0c912345602\n");
        // The bad third line sits between good ones, so a loader that skips just that line would
        // also bring in 020000000003/00; the tests expect the first two entries only.
        put("/etc/atm/elan1.tbl", "020000000001/00\n020000000002/00\nnot-hex here\n020000000003/00\n");
        put("/etc/atm/elan3.tbl", "");
        put("/etc/atm/elan5.tbl", "# none yet\n");
        vr("/Adapter0/LES1", "ElanTbl", "/etc/atm/elan1.tbl");
        vr("/Adapter0/LES3", "ElanTbl", "/etc/atm/elan3.tbl");
        vr("/Adapter0/LES5", "ElanTbl", "/etc/atm/elan5.tbl");
    }
    // The tool's exit code 0 covers the enable alone, so the state is waited for separately. The
    // assertions end this helper, not the test that calls it.
    void start()
    {
        std::string out;
        ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
        ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << out << a_.messages();
    }
};

TEST_F(LecsTool, AnAbsentTableIsSharedByNoOne)
{
    /* the factory file named by LES 0, 2, 4, ... is not there: nothing was loaded, nothing is shared */
    ASSERT_EQ(unlink(path("/etc/atm/lesconf0.0").c_str()), 0);
    std::string out;
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    EXPECT_EQ(out.find("is the ELAN table of"), std::string::npos) << out;
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << a_.messages();
    // Each string is address, ELAN and a last field that is 1 for entries loaded from a file. Both
    // of these come from elan1.tbl, and with the factory file gone ELAN 0 adds none.
    std::vector<std::string> want = {"020000000001/00:1:1", "020000000002/00:1:1"};
    auto got = entries();
    // Sorted because the order of the table is not what is tested here.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST_F(LecsTool, StartLoadsTheFilesAndRegistersStopDeregisters)
{
    /* without the section of LES 7 (passed over, as vrconf does) */
    std::string conf = get("/etc/atm/vrconf");
    size_t at = conf.find("[LES=7");
    ASSERT_NE(at, std::string::npos);
    // Cuts from the opening bracket up to and including the closing one: find gives the position
    // of "]", plus 1 to include it, minus at for the length. The lines below the header stay in
    // the file.
    conf.erase(at, conf.find("]", at) + 1 - at);
    put("/etc/atm/vrconf", conf);
    std::string out;
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    EXPECT_NE(out.find("Invalid File Parameter => not-hex here"), std::string::npos) << out;
    EXPECT_NE(out.find("/etc/atm/lesconf0.0 is the ELAN table of LES0 too; loaded for LES0 only"), std::string::npos)
        << out;
    // The first and the last match are at the same place only if there is a single one. If the
    // text were missing both would be npos and equal too, which the check before rules out.
    EXPECT_EQ(out.find("loaded for LES0 only"), out.rfind("loaded for LES0 only")) << "one warning per file";
    /* the daemon keeps the address of a port without ILMI and answers 17 */
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << a_.messages();
    EXPECT_EQ(lecs_rec().registered, 1u);
    // The factory file has one address in capitals with a slash and one as 14 digits without it;
    // both come out in lower case with the slash.
    std::vector<std::string> want = {"00a0c9123456/01:0:1", "00a0c9123456/02:0:1", "020000000001/00:1:1",
                                     "020000000002/00:1:1"};
    auto got = entries();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "the rest of ELAN 1's file after the bad line is skipped";

    ASSERT_EQ(lecs({"-s"}, &out), 0);
    EXPECT_EQ(out, std::string("LECS status: Enabled and operational\n") + "     ATM address: " + kLecsText +
                       "\n     Default LAN type: 802.3\n     Default 802.3 maximum frame size: 1516\n"
                       "     Default 802.5 maximum frame size: 4544\n");

    LecsReq st(DAI_LECS_INFO, GET_LECS_STATS, LECS_STATS_SIZE);
    ASSERT_EQ(dai(st), 0);
    lecs_stats_t s;
    memcpy(&s, st.data(), sizeof s);
    EXPECT_EQ(s.registered, 1u);
    // The record holds a size code, not bytes: code 2 is what the status text above shows as 4544.
    EXPECT_EQ(s.mfs_8025, 2);
    // Room for ten rows of 9 bytes behind the first 16, 106 bytes in all. NRow goes in as the
    // number of rows wanted and comes back as the number found, here the 4 entries listed above.
    LecsReq tb(DAI_LECS_INFO, GET_LECS_TBL, 16 + 9 * 10);
    tb.h()->NRow = 10;
    tb.h()->RowM = 1;
    ASSERT_EQ(dai(tb), 0);
    EXPECT_EQ(tb.h()->NRow, 4);
    EXPECT_EQ(tb.h()->RowM, 1);

    ASSERT_EQ(lecs({"-d"}, &out), 0) << out;
    EXPECT_EQ(state(), static_cast<uint32_t>(LECS_ST_DISABLED));
    EXPECT_EQ(lecs_rec().elan_tbl, 0u);
    // The request that was answered with 0 before the stop is sent again unchanged, so the
    // different answer comes from the stop alone.
    EXPECT_EQ(dai(st), LECS_NOT_ENABLED);
    ASSERT_EQ(lecs({"-s"}, &out), 0);
    EXPECT_EQ(out, "LECS status: Not enabled\n");
    EXPECT_NE(lecs({"-d"}, &out), 0) << "a second stop is refused";
    EXPECT_NE(out.find("LECS not enabled"), std::string::npos) << out;

    /* enabled again, and registered again after the de-registration */
    start();
}

TEST_F(LecsTool, DisabledSectionSendsNothingAndBadOptionsGiveTheUsage)
{
    vr("/Adapter0/LECS0", "Enabled", "0");
    std::string out;
    // A section that is switched off is not an error for the tool: it prints the message and still
    // exits with 0, unlike the bad options below.
    EXPECT_EQ(lecs({"-e"}, &out), 0);
    EXPECT_NE(out.find("LECS 0 Not Enabled\n\n"), std::string::npos) << out;
    EXPECT_EQ(state(), static_cast<uint32_t>(LECS_ST_DISABLED));

    // In order: no option, an unknown one, two commands at once, an unknown LAN type, -E and -T
    // values out of range, a stray word, and -a without its number.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"-x"}, {"-e", "-d"}, {"-e", "-l", "x"}, {"-e", "-E", "4"}, {"-e", "-T", "0"}, {"-s", "extra"}, {"-a"},
    };
    for (const auto &args : bad) {
        EXPECT_EQ(lecs(args, &out), 255) << args.size();
        EXPECT_NE(out.find("Usage:\n"), std::string::npos) << out;
        EXPECT_NE(out.find("lecs -i [-a adapter_number]\n\n\n"), std::string::npos) << out;
    }
    // Numbers that parse but are out of range get a message of their own, with the same exit code
    // 255.
    EXPECT_EQ(lecs({"-s", "-a", "8"}, &out), 255);
    EXPECT_NE(out.find("Invalid Link Number => 8"), std::string::npos) << out;
    EXPECT_EQ(lecs({"-s", "-u", "1"}, &out), 255);
    EXPECT_NE(out.find("Invalid Unit Number => 1"), std::string::npos) << out;
    EXPECT_EQ(lecs({"-i"}, &out), 255) << "no table while disabled";
    EXPECT_NE(out.find("LECS 0 Not Enabled"), std::string::npos) << out;
}

TEST_F(LecsTool, ElanTypeAndSizesFromTheOptions)
{
    std::string out;
    ASSERT_EQ(lecs({"-e", "-l", "t", "-E", "3", "-T", "1"}, &out), 0) << out;
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL));
    // Read from the kernel, so this shows that the options arrived there: t became LAN type 2, and
    // the codes 3 and 1 are stored as given.
    lecs_t l = lecs_rec();
    EXPECT_EQ(l.lan_type, 2);
    EXPECT_EQ(l.mfs_8023, 3);
    EXPECT_EQ(l.mfs_8025, 1);
    EXPECT_NE(lecs({"-e"}, &out), 0) << "a failed LECS_ENABLE exits non-zero";
    EXPECT_NE(out.find("LECS already enabled"), std::string::npos) << out;
}

TEST_F(LecsTool, EditorListsMovesAndRewritesTheFiles)
{
    start();
    // Six bytes of ESI and one selector byte, shown by the editor as 020000007701/05.
    const uint8_t joined[7] = {0x02, 0, 0, 0, 0x77, 0x01, 0x05};
    ASSERT_TRUE(temporary(joined, 0));
    // A mode chosen before the editor runs, so that the check after the rewrite can tell a kept
    // mode from a newly made one.
    chmod(path("/etc/atm/elan1.tbl").c_str(), 0640);
    std::string out;
    // The commands run in order and build on each other: 020000000001/00 moves to ELAN 3 and is
    // then deleted with it by "p 3 -1", so it ends up in no file. The last "s 0" comes after q.
    std::string script = "s 0\n"
                         "a 020000000001/00 3\n"  /* ELAN 1 -> 3: both files rewritten */
                         "a 0200000000AA/00 5\n"  /* a new client of ELAN 5 */
                         "a 0200000000ab/00 99\n" /* bad ELAN */
                         "a nothex 1\n"
                         "d 00a0c9123456/02\n" /* ELAN 0 is the factory file, shared: not rewritten */
                         "d 0200000000ff/00\n"
                         "s 16\n"
                         "p 1 16\n"
                         "p 3 -1\n" /* ELAN 3's clients deleted */
                         "t 0 5\n"
                         "z\n"
                         "\n"
                         "s\n"
                         "s 5\n"
                         "q\n"
                         "s 0\n";
    ASSERT_EQ(lecs({"-i"}, &out, script), 0) << out;
    EXPECT_NE(out.find("Cmd: Permanent entries:\n    00a0c9123456/01    00a0c9123456/02\n"
                       "Temporary entries:\n    020000007701/05\nCmd: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Invalid unit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid esisel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/etc/atm/lesconf0.0 is the ELAN table of LES2 too; not rewritten"), std::string::npos) << out;
    EXPECT_NE(out.find("Entry not found\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid ELAN number 0x10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid target unit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("     s       Display entries of an ELAN\n     d       Delete an entry\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Cmd: Permanent entries:\n    020000007701/05    0200000000aa/00\n"), std::string::npos)
        << "t 0 5 made the temporary entry a permanent one of ELAN 5\n"
        << out;
    EXPECT_EQ(out.find("Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd: Cmd:"),
              std::string::npos)
        << "q ends the editor";

    // Only the second client is left. 020000000003/00 and the bad line were never loaded, and a
    // rewrite puts out the table in memory, so they are gone from the file.
    EXPECT_EQ(get("/etc/atm/elan1.tbl"), "020000000002/00\n");
    struct stat st;
    ASSERT_EQ(stat(path("/etc/atm/elan1.tbl").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is kept";
    EXPECT_EQ(get("/etc/atm/elan3.tbl"), "") << "p 3 -1 left ELAN 3 empty";
    EXPECT_EQ(get("/etc/atm/elan5.tbl"), "020000007701/05\n0200000000aa/00\n") << "comments are dropped";
    // The file still names the client ending in 02 although the delete took it out of the running
    // table, as the list below shows.
    EXPECT_EQ(get("/etc/atm/lesconf0.0"), "# ELAN 0\n00A0C9123456/01\n\n00a0c912345602\n");
    auto got = entries();
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {"00a0c9123456/01:0:1", "020000000002/00:1:1", "0200000000aa/00:5:1",
                                     "020000007701/05:5:1"};
    EXPECT_EQ(got, want);
}

} // namespace

namespace
{

/* The port's ILMI-registered addresses at the switch, as hex. */
std::vector<std::string> switch_addrs(SigSwitch &sw, int port)
{
    std::vector<swc_ilmi_info> info;
    std::vector<std::string> out;
    // A failed query and a port outside the list both give an empty result, which fails the
    // callers' size checks instead of reading past the vector. A negative port turns into a huge
    // size_t and is caught as well.
    if (swc_ilmi_list(&sw.cli, &info) != 0 || size_t(port) >= info.size())
        return out;
    for (int i = 0; i < info[size_t(port)].naddrs; i++) {
        std::string s;
        char t[4];
        for (int k = 0; k < SWC_ADDR_LEN; k++) {
            snprintf(t, sizeof t, "%02x", info[size_t(port)].addrs[i][k]);
            s += t;
        }
        out.push_back(s);
    }
    return out;
}

class LecsIlmi : public LecsE2e
{
protected:
    void SetUp() override
    {
        up(1);
        // The tests count addresses from a start of one, the link's own, so the links must be up
        // before a test begins.
        ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    }
};

/* With ILMI on the daemon registers the LECS address with the switch through
 * ILMI address registration, and takes it back when the LECS stops. */
TEST_F(LecsIlmi, AddressRegisteredWithTheSwitchThroughIlmi)
{
    // The same 20 bytes as kLecsText, written as 40 digits without separators, which is the form
    // switch_addrs gives.
    const std::string lecsHex = "4700790000000000000000000000a03e00000100";
    ASSERT_EQ(switch_addrs(sw_, 1).size(), 1u) << "the link's own address only";
    std::string out;
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << out << a_.messages() << a_.log();
    EXPECT_EQ(lecs_rec().registered, 1u);
    auto addrs = switch_addrs(sw_, 1);
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), lecsHex), addrs.end()) << "registered at the switch";
    ASSERT_EQ(lecs({"-s"}, &out), 0);
    EXPECT_EQ(out.rfind("LECS status: Enabled and operational\n", 0), 0u) << out;

    ASSERT_EQ(lecs({"-d"}, &out), 0) << out;
    // The switch may drop the address some time after lecs -d has returned, so the count is
    // polled.
    EXPECT_TRUE(sig_wait([&] { return switch_addrs(sw_, 1).size() == 1; }, 20000)) << "deregistered at the switch";
    addrs = switch_addrs(sw_, 1);
    // A count of 1 does not tell which address is left; this shows that the LECS address is the
    // one that went.
    EXPECT_EQ(std::find(addrs.begin(), addrs.end(), lecsHex), addrs.end());

    /* registered again after the deregistration */
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << out << a_.messages();
    EXPECT_TRUE(sig_wait([&] { return switch_addrs(sw_, 1).size() == 2; }, 20000));
}

/* The switch refuses an address that another port already has (genErr):
 * the daemon answers 18 and the LECS is not registered. */
TEST_F(LecsIlmi, RegistrationRefusedByTheSwitchIsAnswered18)
{
    uint8_t addr[SWC_ADDR_LEN];
    ASSERT_TRUE(swc_parse_addr("4700790000000000000000000000a03e00000100", addr, sizeof addr));
    std::string out;
    // Port 0 takes the address first; the host under test is on port 1.
    ASSERT_EQ(swc_uni_addr_set(&sw_.cli, 0, addr, true), 0);
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    // The state is REGISTERING before the answer as well, so the checks below mean something only
    // once the daemon has logged the refusal.
    EXPECT_TRUE(sig_wait(
        [&] { return a_.log().find("Address Reg Failed, Possible Duplicate Addr???") != std::string::npos; }, 20000))
        << a_.log();
    EXPECT_EQ(state(), static_cast<uint32_t>(LECS_ST_REGISTERING)) << "answer 18: refused, not registered";
    EXPECT_EQ(lecs_rec().registered, 0u);
    EXPECT_EQ(switch_addrs(sw_, 1).size(), 1u);
    // A LECS that never became operational can still be stopped, and has to be before it is
    // enabled again.
    ASSERT_EQ(lecs({"-d"}, &out), 0) << out;

    /* the address free again: registered */
    ASSERT_EQ(swc_uni_addr_set(&sw_.cli, 0, addr, false), 0);
    ASSERT_EQ(lecs({"-e"}, &out), 0) << out;
    ASSERT_TRUE(wait_state(LECS_ST_OPERATIONAL)) << out << a_.messages();
    EXPECT_EQ(switch_addrs(sw_, 1).size(), 2u);
}

} // namespace
