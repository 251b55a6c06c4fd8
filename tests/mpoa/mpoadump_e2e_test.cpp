// End to end: mpoadump reads the MPOA client of a real atmkernel started with
// -M, and writes its trace word back; entries are planted in kernel memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "../support/test_kvm.h"
#include "../support/test_proc.h"
#include "mpc_rec.h"

namespace
{

// Runs mpoadump against an atmkernel started afresh for each test, and checks its text against the
// MPOA client record in that kernel's memory. The record lies inside lanmux_softc at this offset;
// the fixture reads it whole or writes single fields into it, so a test can plant a state without
// any MPOA traffic and see how the tool prints it. The trace tests go the other way: the tool
// changes the word and the test reads it back.
const size_t kMpc = offsetof(lanmux_softc_t, mpc);

class MpoaDump : public ::testing::Test
{
protected:
    std::string root_;
    pid_t pid_ = -1;

    void SetUp() override
    {
        if (test_bin("atmkernel").empty())
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        root_ = test_tmproot("mpoadump");
        ASSERT_FALSE(root_.empty());
        // mpoadump is given no root option, so it has to inherit this variable to find the kernel
        // that was started with the same root.
        setenv("ATM_ROOT", root_.c_str(), 1);
        std::string got;
        ASSERT_TRUE(test_start(&pid_, test_bin("atmkernel"), {"atmkernel", "-f", "-V", "-M", "-r", root_},
                               "atmkernel: ready\n", nullptr, false, &got))
            << got;
    }
    void TearDown() override
    {
        // The kernel is stopped before its root directory is removed. This also runs when SetUp
        // has skipped or failed, with pid_ still -1 if nothing was started.
        test_stop(&pid_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string dump(const std::vector<std::string> &args, int *rc = nullptr)
    {
        std::vector<std::string> argv = {"mpoadump"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int r = test_run(argv, &out, false, test_bin("mpoadump"));
        if (rc)
            *rc = r;
        return out;
    }
    // Returns a copy, so a test must call it again to see a later change. A gtest ASSERT cannot be
    // used in a function that returns a value; a failed read is therefore recorded and the test
    // goes on.
    mpc_t mpc()
    {
        mpc_t m = {};
        EXPECT_TRUE(test_kvm_io("lanmux_softc", kMpc, &m, sizeof(m), false));
        return m;
    }
    bool put(size_t off, const void *v, size_t n)
    {
        // One helper does both directions and the last argument selects writing, which is why the
        // const has to be cast away.
        return test_kvm_io("lanmux_softc", kMpc + off, const_cast<void *>(v), n, true);
    }
};

TEST_F(MpoaDump, TheClientExistsWithMinusM)
{
    mpc_t m = mpc();
    EXPECT_EQ(m.mpc_ready, 1u);
    // These are addresses in the kernel's memory, not pointers the test could follow; the entries
    // behind them are reached through kvm.
    EXPECT_NE(m.ice_tbl, 0u);
    EXPECT_NE(m.ece_tbl, 0u);
    EXPECT_NE(m.mpc_atm_tbl, 0u);
    EXPECT_EQ(m.hold_down, 120u);
}

TEST_F(MpoaDump, ParametersAloneAndTheDefaultVccTable)
{
    int rc = -1;
    EXPECT_EQ(dump({"-a", "0", "-p"}, &rc), "\n");
    EXPECT_EQ(rc, 0);
    // With no table option the VCC table is printed; rfind with position 0 matches only at the
    // very start of the output.
    std::string v = dump({"-a", "0"});
    EXPECT_EQ(v.rfind("VCC table:  size=", 0), 0u) << v;
    EXPECT_EQ(v.find("Ingress"), std::string::npos);
    std::string e = dump({"-E"});
    EXPECT_EQ(e.rfind("\nEgress cache table:  bkt=2   size=1031\n", 0), 0u) << e;
    EXPECT_EQ(e.find("VCC table"), std::string::npos);
    EXPECT_EQ(e.find("Ingress"), std::string::npos);
    std::string t = dump({"-t"});
    for (const char *h : {"MPS Discovered:", "Ingress cache table:", "Egress cache table:", "ATM table:", "VCC table:"})
        EXPECT_NE(t.find(h), std::string::npos) << h;
    dump({"-a", "9"}, &rc);
    EXPECT_NE(rc, 0);
}

TEST_F(MpoaDump, TraceToggleWritesTwoBytes)
{
    /* the byte after the trace word must survive the write */
    uint16_t after = 0xBEEF;
    // lec_id is the field right behind trace, so a write of four bytes instead of two would
    // overwrite 0xBEEF.
    ASSERT_TRUE(put(offsetof(mpc_t, mpc_lec[0].lec_id), &after, 2));
    EXPECT_EQ(dump({"-d", "k"}), "Display of following control frames is enabled:\n  Keep_alive\n\n");
    mpc_t m = mpc();
    EXPECT_EQ(m.mpc_lec[0].trace, 0x10);
    EXPECT_EQ(m.mpc_lec[0].lec_id, 0xBEEF);
    // The second letter adds its bit to the first, 0x10 and 0x80 giving 0x90, so both names are
    // listed.
    EXPECT_EQ(dump({"-d", "R"}),
              "Display of following control frames is enabled:\n  Keep_alive\n  Resolution_reply\n\n");
    dump({"-d", "k"});
    dump({"-d", "R"});
    EXPECT_EQ(mpc().mpc_lec[0].trace, 0);
}

TEST_F(MpoaDump, EveryTraceLetterTogglesItsBit)
{
    const struct {
        const char *letter, *line;
        uint16_t bit;
    } bits[] = {{"c", "  Cache_imposition_request\n", 0x1},
                {"C", "  Cache_imposition_reply\n", 0x2},
                {"p", "  Cache_purge_request\n", 0x4},
                {"P", "  Cache_purge_reply\n", 0x8},
                {"k", "  Keep_alive\n", 0x10},
                {"t", "  Trigger\n", 0x20},
                {"r", "  Resolution_request\n", 0x40},
                {"R", "  Resolution_reply\n", 0x80}};
    // Each letter is given twice, once to set its bit and once to clear it, so every round starts
    // from 0. Upper and lower case are different letters: c is 0x1 and C is 0x2.
    for (auto &b : bits) {
        EXPECT_EQ(dump({"-d", b.letter}),
                  std::string("Display of following control frames is enabled:\n") + b.line + "\n")
            << b.letter;
        EXPECT_EQ(mpc().mpc_lec[0].trace, b.bit) << b.letter;
        EXPECT_EQ(dump({"-d", b.letter}), "Display of all control frames is disabled\n") << b.letter;
        EXPECT_EQ(mpc().mpc_lec[0].trace, 0) << b.letter;
    }
    // A bit is set first, because with the word at 0 a letter that cleared everything would look
    // the same as one that changes nothing.
    dump({"-d", "t"});
    EXPECT_EQ(dump({"-d", "x"}), "Display of following control frames is enabled:\n  Trigger\n\n")
        << "a letter outside the list changes nothing";
    EXPECT_EQ(mpc().mpc_lec[0].trace, 0x20);
    dump({"-d", "t"});
}

TEST_F(MpoaDump, MpsListAndIngressRowsFromKernelMemory)
{
    mpc_mps_t e = {};
    const uint8_t mac[6] = {2, 0x52, 0x54, 0x52, 0, 1};
    memcpy(e.mac, mac, 6);
    e.atm_addr[0] = 0x47;
    e.ka_left = 50;
    // Only slot 0 of LEC 3 is filled; the other rows counted below are printed from empty slots.
    ASSERT_TRUE(put(offsetof(mpc_t, mpc_lec[3].mps[0]), &e, sizeof(e)));
    uint16_t n = 200; /* a wild count is bounded to 16 entries */
    ASSERT_TRUE(put(offsetof(mpc_t, mpc_lec[3].mps_cnt), &n, 2));
    std::string s = dump({"-s"});
    EXPECT_NE(s.find("  3  4700"), std::string::npos) << s;
    EXPECT_NE(s.find("02:52:54:52:00:01      50\n"), std::string::npos) << s;
    size_t rows = 0;
    for (size_t p = s.find("\n  3  "); p != std::string::npos; p = s.find("\n  3  ", p + 1))
        rows++;
    EXPECT_EQ(rows, static_cast<size_t>(MPC_MPS_MAX));

    /* an ingress entry without MPS ATM pointer shows -1 */
    mpc_t m = mpc();
    mpc_ice_t ice = {};
    ice.state = ICE_COUNTING;
    const uint8_t ip[4] = {10, 10, 2, 2};
    memcpy(ice.dst_ip, ip, 4);
    ice.lec_frames = 7;
    ice.hold = 99;
    ice.mps_ent = 0xdeadbeef; /* outside the table: -1 as well */
    setenv("ATM_ROOT", root_.c_str(), 1);
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDWR, "test");
    ASSERT_NE(kd, nullptr);
    // The ingress table lies outside lanmux_softc, so put() cannot reach it and the entry is
    // written at the address taken from the record. Slot 5 is what the first column of the row
    // shows.
    ASSERT_EQ(kvm_write(kd, m.ice_tbl + 5 * sizeof(mpc_ice_t), &ice, sizeof(ice)), (ssize_t)sizeof(ice));
    kvm_close(kd);
    std::string i = dump({"-I"});
    char row[128];
    // The expected row uses the planted values: 7 frames over the LEC, none over a shortcut, -1
    // twice for the missing references, and the hold value 99 at the end.
    snprintf(row, sizeof(row), "%4d  %4d  %15s %7d %7d %6d  %6d  0/%-4d 0/%-4d %4d\n", 5, 1, "10.10.2.2", 7, 0, -1, -1,
             0, 0, 99);
    EXPECT_NE(i.find(row), std::string::npos) << i;
}

} // namespace
