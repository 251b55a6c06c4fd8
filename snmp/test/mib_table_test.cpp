// The variable tables and the per-binding processing, in-process: table
// sizes, compare, getStatPtr's choice of table and handler, Get/GetNext/Set
// outcomes, and ifStackTable over a fixed layering (no module needed).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "mibagent.h"

namespace
{

std::vector<oid> O(std::initializer_list<oid> l) { return l; }

struct Result {
    int status;
    std::vector<oid> name;
    long value;
};

// Sends one binding through processreq as a request of the given type. Only a Set carries a value,
// setval as an ASN_INTEGER of sizeof(long); Get and GetNext go in as ASN_NULL with no data.
Result run(const std::vector<oid> &name, int type, long setval = 0)
{
    SNMP_variable *v =
        snmp_variable_new(name.data(), name.size(), type == SNMP_MSG_SET ? ASN_INTEGER : ASN_NULL,
                          type == SNMP_MSG_SET ? &setval : nullptr, type == SNMP_MSG_SET ? sizeof(long) : 0, nullptr);
    Result r;
    r.status = processreq(v, type);
    // GetNext leaves the name it found in the binding itself, so name and value are copied out
    // before the variable is freed.
    r.name.assign(v->name, v->name + v->name_length);
    // -999 stands for "no integer came back", so a missing value cannot pass for an expected 1.
    r.value = (v->type == ASN_INTEGER && v->val.integer) ? *v->val.integer : -999;
    snmp_variable_free(v);
    return r;
}

class MibTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mib_tables_init();
        /* one adapter: bx0, bx1, bx2 at 2-4, lanmux0 and lanmux1 at 5 and 6 */
        ifinterfaces = 6;
        // Clearing every adapter first leaves adapter 0 as the only one with interface indexes,
        // whatever an earlier test stored.
        for (int a = 0; a < MAX_ADAPTERS; a++)
            atmindex[a] = sonetpathindex[a] = sonetlineindex[a] = 0;
        atmindex[0] = 2;
        sonetpathindex[0] = 3;
        sonetlineindex[0] = 4;
        for (int &m : lecMapping)
            m = -1;
        lecMapping[0] = 5;
        lecMapping[1] = 6;
        lecMapping[16] = -1; /* Classical IP never maps */
        active_lec_interfaces = 2;
        // The Set test relies on this 2: writing 2 changes nothing and succeeds, writing 3 is
        // refused.
        trap_status[0] = 2;
    }
};

TEST_F(MibTable, EntriesPerSubtreeInAscendingOrder)
{
    const int want[5] = {54, 3, 32, 5, 79};
    int total = 0;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(mib_directory[i].entries, want[i]) << "subtree " << i;
        total += mib_directory[i].entries;
        if (i)
            EXPECT_LT(compare(mib_directory[i - 1].prefix, mib_directory[i - 1].prefix_len, mib_directory[i].prefix,
                              mib_directory[i].prefix_len),
                      0);
    }
    EXPECT_EQ(total, 173);
    /* aal5VccTable: 0 placeholders for VPI and VCI in its two index columns only */
    const mib_dir &atom = mib_directory[2];
    // These entries are picked by position, so a row added or removed before them in the third
    // subtree moves the checks to other variables.
    const mib_var &aal5c1 = atom.table[27], &aal5c3 = atom.table[29];
    EXPECT_EQ(aal5c1.name[aal5c1.namelen - 2], 0u);
    EXPECT_EQ(aal5c3.name[aal5c3.namelen - 2], 255u);
}

TEST_F(MibTable, Compare)
{
    struct {
        std::vector<oid> a, b;
        int r;
    } cases[] = {
        {O({1, 3, 6}), O({1, 3, 6}), 0},    {O({1, 3}), O({1, 3, 6}), -1}, {O({1, 3, 6}), O({1, 3}), 1},
        {O({1, 3, 7}), O({1, 3, 6, 9}), 1}, {O({1, 2, 9}), O({1, 3}), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compare(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.r);
}

TEST_F(MibTable, GetGetNextAndSetOutcomes)
{
    // The column without its instance; the 4 appended below is the index SetUp put in
    // sonetlineindex[0].
    const std::vector<oid> medium_type = O({1, 3, 6, 1, 2, 1, 10, 39, 1, 1, 1, 1, 1});
    auto with = [](std::vector<oid> v, std::initializer_list<oid> more) {
        v.insert(v.end(), more);
        return v;
    };
    Result r = run(with(medium_type, {4}), SNMP_MSG_GET);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 1); /* sonet */
    // Get needs the exact instance: one number too many, no index, or an index no interface has
    // all fail alike.
    EXPECT_EQ(run(with(medium_type, {4, 0}), SNMP_MSG_GET).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(run(medium_type, SNMP_MSG_GET).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(run(with(medium_type, {255}), SNMP_MSG_GET).status, SNMP_ERR_NOSUCHNAME);

    // Starting from the bare 8-number prefix, GetNext must supply both the first column and its
    // first valid index, giving 14 numbers.
    r = run(O({1, 3, 6, 1, 2, 1, 10, 39}), SNMP_MSG_GETNEXT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.name, with(medium_type, {4}));

    // The value written equals the one just read, so the refusal comes from the variable and not
    // from the value.
    EXPECT_EQ(run(with(medium_type, {4}), SNMP_MSG_SET, 1).status, SNMP_ERR_NOSUCHNAME);
    /* a trap enable set to its current value succeeds without a request */
    EXPECT_EQ(run(O({1, 3, 6, 1, 4, 1, ATM_ENTERPRISE, 2, 2, 1, 1, 0}), SNMP_MSG_SET, 2).status, 0);
    EXPECT_EQ(run(O({1, 3, 6, 1, 4, 1, ATM_ENTERPRISE, 2, 2, 1, 1, 0}), SNMP_MSG_SET, 3).status, SNMP_ERR_NOSUCHNAME);
    /* beyond every prefix */
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(O({1, 3, 6, 1, 4, 1, 354}), SNMP_MSG_GET).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("getStatPtr:returning NULL \n"), std::string::npos);
}

TEST_F(MibTable, IfStackRowsFollowTheLayering)
{
    const std::vector<oid> status = O({1, 3, 6, 1, 2, 1, 31, 1, 2, 1, 3});
    std::vector<std::pair<oid, oid>> rows;
    std::vector<oid> at = O({1, 3, 6, 1, 2, 1, 31, 1, 2, 1});
    // Each answer's name is the next question. The walk stops at the first error, so GetNext has
    // to fail after the last row instead of moving on to another variable.
    for (;;) {
        Result r = run(at, SNMP_MSG_GETNEXT);
        if (r.status != 0)
            break;
        ASSERT_EQ(r.name.size(), status.size() + 2);
        EXPECT_EQ(r.value, 1);
        // The column name takes positions 0 to 10, so the two index numbers, higher and lower
        // interface, are at 11 and 12.
        rows.push_back({r.name[11], r.name[12]});
        at = r.name;
    }
    // 0 means nothing above or below. Interfaces 5 and 6 are on top and both rest on 2, then 2 on
    // 3, 3 on 4, and 4 has nothing beneath it.
    std::vector<std::pair<oid, oid>> want = {{0, 5}, {0, 6}, {2, 3}, {3, 4}, {4, 0}, {5, 2}, {6, 2}};
    EXPECT_EQ(rows, want);
}

/* The interval count is adapter 0's SonetMibIntervals: 4-96 as written, anything else or no key 32. */
TEST(SonetIntervals, FromAdapterZerosSection)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char d[] = "/tmp/sonetint.XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    setenv("ATM_ROOT", d, 1);
    std::filesystem::create_directories(std::string(d) + "/etc/atm");
    struct {
        int value; /* -1: no key */
        int want;
    } cases[] = {{4, 4}, {96, 96}, {97, 32}, {3, 32}, {0, 32}, {-1, 32}};
    // The file is rewritten for each case, and the temporary stream closes at the end of its
    // statement, so the text is complete before it is read. Values out of range fall back to 32
    // and are not clamped: 97 gives 32, not 96.
    for (const auto &c : cases) {
        /* adapter 1's value is never used */
        std::ofstream(std::string(d) + "/etc/atm/vrconf")
            << "[Adapter=0\n"
            << (c.value >= 0 ? "\tSonetMibIntervals\t= " + std::to_string(c.value) + "\n" : std::string())
            << "]\n[Adapter=1\n\tSonetMibIntervals\t= 8\n]\n";
        testing::internal::CaptureStdout();
        EXPECT_EQ(get_sonet_intervals(2), c.want) << c.value;
        testing::internal::GetCapturedStdout();
    }
    unsetenv("ATM_ROOT");
    std::filesystem::remove_all(d);
}

} // namespace
