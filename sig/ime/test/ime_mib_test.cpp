// The local MIB store: the interface-indexed groups' rules and defaults, the
// network-prefix order and hooks, the VPC, VCC and ABR tables (rows in
// interface/VPI/VCI order, column rules, change traps as libnetsnmp decodes
// them, the agent serving them) and the removal of an interface.
#include "ime_fixture.h"

namespace
{

using Idx = std::vector<U32>;

// One decoded trap: its specific number and its bindings in the order sent, since the tests check
// that order as well as the values.
struct Trap {
    long specific = -1;
    std::vector<std::pair<std::vector<oid>, long>> binds;
};

/* The change traps among the frames, in order. */
std::vector<Trap> trapsIn(const std::vector<ImeRecord::Frame> &frames)
{
    std::vector<Trap> t;
    for (auto &f : frames) {
        Pdu p(f.data);
        // Other traffic the entity sends, such as requests and generic traps, is passed over, so a
        // test may hand in everything it took.
        if (!p.ok() || p.cmd() != SNMP_MSG_TRAP || p.p->trap_type != SNMP_TRAP_ENTERPRISESPECIFIC)
            continue;
        // Enterprise and community are checked while collecting, which covers them for each test
        // that looks at change traps.
        EXPECT_EQ(std::vector<oid>(p.p->enterprise, p.p->enterprise + p.p->enterprise_length),
                  oidOf("1.3.6.1.4.1.353"));
        EXPECT_EQ(p.community, "ILMI");
        Trap x;
        x.specific = p.p->specific_type;
        for (auto *v = p.p->variables; v; v = v->next_variable) {
            EXPECT_EQ(v->type, ASN_INTEGER);
            x.binds.push_back({std::vector<oid>(v->name, v->name + v->name_length), *v->val.integer});
        }
        t.push_back(std::move(x));
    }
    return t;
}

// Builds entry, column, instance: col(vccEntry, 4, {0, 0, 100}) is
// 1.3.6.1.4.1.353.2.5.1.1.4.0.0.100. An empty instance names the bare column, where a GetNext walk
// begins.
std::vector<oid> col(const char *entry, U32 column, const Idx &inst)
{
    std::vector<oid> n = oidOf(entry);
    n.push_back(column);
    n.insert(n.end(), inst.begin(), inst.end());
    return n;
}

const char *const vpcEntry = "1.3.6.1.4.1.353.2.4.1.1";
const char *const vccEntry = "1.3.6.1.4.1.353.2.5.1.1";
const char *const vccAbrEntry = "1.3.6.1.4.1.353.2.10.1.1";

class VcTables : public ImeTest
{
protected:
    void SetUp() override
    {
        // Order matters: the base set-up resets the system, the interfaces must be configured
        // before their links connect, and the last take discards the connection frames so a test
        // sees only what it causes.
        ImeTest::SetUp();
        configure(2);
        connect(0);
        connect(1);
        take();
    }
    // The index length comes from the list itself, so a test can pass one that is too short or too
    // long for the table and see it refused.
    S16 add(MibGroup *g, Idx i) { return MibAddRow(g, i.data(), U32(i.size())); }
    S16 rem(MibGroup *g, Idx i) { return MibRemoveRow(g, i.data(), U32(i.size())); }
    S16 setInt(MibGroup *g, Idx i, U32 c, U32 v) { return MibSetIntAt(g, i.data(), U32(i.size()), c, v); }
    U32 getInt(MibGroup *g, Idx i, U32 c)
    {
        // The odd seed keeps a read that failed to write from passing as a default of 0 or 1.
        U32 v = 0xdead;
        EXPECT_EQ(MibGetIntAt(g, i.data(), U32(i.size()), c, &v), 0);
        return v;
    }
    /* every row of a group from First through Next */
    std::vector<Idx> walk(MibGroup *g)
    {
        std::vector<Idx> rows;
        U32 idx[3], len;
        // The same array is both the key passed in and the answer, so MibNext must be done with
        // the key before it writes the result. The walk ends on the first non-zero return, which
        // an empty table gives at once.
        for (S16 r = MibFirst(g, idx, &len); r == 0; r = MibNext(g, idx, len, idx, &len))
            rows.push_back(Idx(idx, idx + len));
        return rows;
    }
};

TEST_F(VcTables, ChangeTrapsOfAddsSetsAndRemovals)
{
    MibGroup *vpc = MibGetAtmfVpcGroup(), *vcc = MibGetAtmfVccGroup();
    // Only the difference from here is checked, so traps counted during set-up do not matter.
    U32 traps = snmpstat[snmpIdx(29)];
    // Seven calls below should raise a trap: three additions, two integer sets, one identifier set
    // and one removal. The set and removal on VPI 0 and the out-of-range status are refused and
    // must add none.
    ASSERT_EQ(add(vcc, {2, 0, 100}), 0);
    ASSERT_EQ(setInt(vcc, {2, 0, 100}, 4, 3), 0);
    ASSERT_EQ(add(vpc, {1, 0}), 0) << "adding VPI 0 is allowed";
    EXPECT_EQ(setInt(vpc, {1, 0}, 3, 2), 1) << "a set on VPI 0 is refused";
    EXPECT_EQ(rem(vpc, {1, 0}), 1) << "so is its removal";
    ASSERT_EQ(add(vpc, {1, 7}), 0);
    EXPECT_EQ(setInt(vpc, {1, 7}, 3, 1), 1) << "only 2-5";
    ASSERT_EQ(setInt(vpc, {1, 7}, 3, 3), 0);
    oid_t td[] = {1, 3, 6, 1, 4, 1, 353, 1, 1, 2};
    ASSERT_EQ(MibSetOidAt(vpc, Idx{1, 7}.data(), 2, 4, td, 10), 0) << "identifier sets raise the trap too";
    ASSERT_EQ(rem(vcc, {2, 0, 100}), 0);

    auto frames = take();
    auto t = trapsIn(frames);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(snmpstat[snmpIdx(29)], traps + 7) << "snmpOutTraps";
    // The instance names the interface as 0, while the value of column 1 carries the real number,
    // 2. The bindings run through columns 1, 3, 2 and 4.
    auto vccTrap = [&](long status) {
        return std::vector<std::pair<std::vector<oid>, long>>{{col(vccEntry, 1, {0, 0, 100}), 2},
                                                              {col(vccEntry, 3, {0, 0, 100}), 100},
                                                              {col(vccEntry, 2, {0, 0, 100}), 0},
                                                              {col(vccEntry, 4, {0, 0, 100}), status}};
    };
    auto vpcTrap = [&](U32 vpi, long status) {
        return std::vector<std::pair<std::vector<oid>, long>>{{col(vpcEntry, 1, {0, vpi}), 1},
                                                              {col(vpcEntry, 2, {0, vpi}), long(vpi)},
                                                              {col(vpcEntry, 3, {0, vpi}), status}};
    };
    EXPECT_EQ(t[0].specific, 2);
    EXPECT_EQ(t[0].binds, vccTrap(1)) << "a new row is unknown (1)";
    EXPECT_EQ(t[1].binds, vccTrap(3)) << "VCI before VPI, the status after the change";
    EXPECT_EQ(t[2].specific, 1);
    EXPECT_EQ(t[2].binds, vpcTrap(0, 1));
    EXPECT_EQ(t[3].binds, vpcTrap(7, 1));
    EXPECT_EQ(t[4].binds, vpcTrap(7, 3));
    // Setting an identifier leaves the status alone, so this trap repeats the bindings of the one
    // before it.
    EXPECT_EQ(t[5].binds, vpcTrap(7, 3));
    EXPECT_EQ(t[6].binds, vccTrap(3)) << "a removal carries the last status";
    /* each trap travels on its interface's channel (AAL SAP = link + 2) */
    int onLink2 = 0;
    for (auto &f : frames)
        onLink2 += f.spId == 3;
    // SAP 3 is link 1, interface 2, which had the VCC addition, set and removal. The count runs
    // over all frames taken, so any other frame on that link would fail it too.
    EXPECT_EQ(onLink2, 3);
    /* the ABR tables raise none */
    ASSERT_EQ(add(MibGetAtmfVccAbrGroup(), {1, 0, 32}), 0);
    ASSERT_EQ(setInt(MibGetAtmfVccAbrGroup(), {1, 0, 32}, 4, 9), 0);
    EXPECT_TRUE(trapsIn(take()).empty());
}

TEST_F(VcTables, RowsAreOrderedByInterfaceVpiVci)
{
    MibGroup *vcc = MibGetAtmfVccGroup(), *vpc = MibGetAtmfVpcGroup();
    U32 idx[3], len;
    EXPECT_EQ(MibFirst(vcc, idx, &len), 1) << "empty";
    // The rows go in out of order, so the walk below can only come out sorted if the store itself
    // keeps the order.
    for (Idx r : {Idx{2, 0, 5}, Idx{1, 1, 7}, Idx{1, 0, 33}, Idx{1, 0, 32}, Idx{1, 1, 3}})
        ASSERT_EQ(add(vcc, r), 0);
    EXPECT_EQ(add(vcc, {1, 0, 32}), 1) << "exists";
    EXPECT_EQ(add(vcc, {1, 0}), 1) << "index length";
    EXPECT_EQ(walk(vcc), (std::vector<Idx>{{1, 0, 32}, {1, 0, 33}, {1, 1, 3}, {1, 1, 7}, {2, 0, 5}}));
    // The key need not name a stored row. A short key stands before the rows that begin with it,
    // so {1} answers {1, 0, 32} rather than moving on to interface 2, and {0}, which matches no
    // interface, goes to the first one above it.
    struct Case {
        Idx after;
        int rc;
        Idx want;
    } cases[] = {
        {{1, 0, 40}, 0, {1, 1, 3}}, /* past every VCI of VPI 0: the next VPI's first */
        {{1, 0}, 0, {1, 0, 32}},    /* an existing VPI: its first VCI */
        {{1, 5}, 0, {2, 0, 5}},     /* a missing VPI with none greater: the next interface */
        {{1}, 0, {1, 0, 32}},       /* an interface: its first row */
        {{0}, 0, {1, 0, 32}},
        {{1, 1, 7}, 0, {2, 0, 5}},
        {{2, 0, 5}, 1, {}}, /* the last row */
        {{3}, 1, {}},
        {{1, 0, 32, 9}, 1, {}}, /* too long */
    };
    for (auto &c : cases) {
        U32 out[3] = {}, ol = 0;
        ASSERT_EQ(MibNext(vcc, c.after.data(), U32(c.after.size()), out, &ol), c.rc) << c.after.size();
        if (c.rc == 0) {
            EXPECT_EQ(Idx(out, out + ol), c.want);
        }
    }
    EXPECT_EQ(MibExists(vcc, Idx{1, 0, 32}.data(), 3), 1);
    EXPECT_EQ(MibExists(vcc, Idx{1, 0, 32}.data(), 2), 0) << "a wrong index length never exists";
    /* two-part tables: interfaces whose maps emptied are skipped */
    for (Idx r : {Idx{3, 9}, Idx{1, 4}, Idx{1, 2}, Idx{2, 6}})
        ASSERT_EQ(add(vpc, r), 0);
    // This was interface 2's only row, so the walk has to step from {1, 4} straight to {3, 9}.
    // Interface 3 is not one of the two configured, yet its row was accepted.
    ASSERT_EQ(rem(vpc, {2, 6}), 0);
    EXPECT_EQ(walk(vpc), (std::vector<Idx>{{1, 2}, {1, 4}, {3, 9}}));
    U32 out[3], ol;
    ASSERT_EQ(MibNext(vpc, Idx{1, 3}.data(), 2, out, &ol), 0);
    EXPECT_EQ(Idx(out, out + ol), (Idx{1, 4}));
    EXPECT_EQ(MibNext(vpc, Idx{1, 2, 0}.data(), 3, out, &ol), 1) << "other lengths fail";
    /* the last row of a VPI takes its VCI map along: the pool is as before */
    ASSERT_EQ(add(vcc, {1, 9, 9}), 0);
    // Interface 1 now holds VPIs 0, 1 and 9, so a row under VPI 8 needs a new VCI map. Removing
    // that single row must give back the map as well as the row for the count to match.
    U32 blocks = MemBlocksInUse;
    ASSERT_EQ(add(vcc, {1, 8, 1}), 0);
    ASSERT_EQ(rem(vcc, {1, 8, 1}), 0);
    EXPECT_EQ(MemBlocksInUse, blocks);
    EXPECT_EQ(rem(vcc, {1, 8, 1}), 1) << "gone";
}

TEST_F(VcTables, ColumnRulesAndDefaults)
{
    MibGroup *vpc = MibGetAtmfVpcGroup(), *vcc = MibGetAtmfVccGroup();
    MibGroup *vpcAbr = MibGetAtmfVpcAbrGroup(), *vccAbr = MibGetAtmfVccAbrGroup();
    ASSERT_EQ(add(vpc, {1, 3}), 0);
    ASSERT_EQ(add(vcc, {1, 0, 32}), 0);
    // A VPI 0 row may be added here, though the sets and the removal tried on it below are
    // refused. Since the row exists, those refusals come from the VPI and not from a missing row.
    ASSERT_EQ(add(vpcAbr, {1, 0}), 0);
    ASSERT_EQ(add(vpcAbr, {1, 3}), 0);
    ASSERT_EQ(add(vccAbr, {1, 0, 32}), 0);
    /* defaults */
    EXPECT_EQ(getInt(vpc, {1, 3}, 3), 1u);
    EXPECT_EQ(getInt(vcc, {1, 0, 32}, 4), 1u);
    EXPECT_EQ(getInt(vcc, {1, 0, 32}, 20), 0u) << "best effort";
    EXPECT_EQ(getInt(vcc, {1, 0, 32}, 23), 0u) << "service category";
    // Columns 1 and 3 are read out of the instance {1, 0, 32}, as 1 and 32.
    EXPECT_EQ(getInt(vcc, {1, 0, 32}, 1), 1u) << "index columns answer the instance";
    EXPECT_EQ(getInt(vcc, {1, 0, 32}, 3), 32u);
    EXPECT_EQ(getInt(vccAbr, {1, 0, 32}, 11), 0u);
    // The VCC tables have one more index column than the VPC tables, which shifts later columns by
    // one: the status is column 3 for a VPC and 4 for a VCC, and 8388608 goes into column 10 of
    // the VPC ABR table and 11 of the VCC ABR table.
    struct Case {
        MibGroup *g;
        Idx i;
        U32 column, value;
        S16 rc;
    } cases[] = {
        {vpc, {1, 3}, 3, 5, 0},
        {vpc, {1, 3}, 3, 6, 1},
        {vpc, {1, 3}, 16, 0, 1},
        {vpc, {1, 3}, 16, 4, 0},
        {vpc, {1, 3}, 17, 255, 0},
        {vpc, {1, 3}, 17, 256, 1},
        {vpc, {1, 3}, 19, 3, 1},
        {vpc, {1, 3}, 20, 6, 0},
        {vpc, {1, 3}, 20, 7, 1},
        {vpc, {1, 3}, 5, 0xffffffff, 0},
        {vpc, {1, 3}, 2, 3, 1},     /* the instance is not set */
        {vpc, {1, 4}, 5, 1, 1},     /* no such row */
        {vpc, {1, 3, 0}, 5, 1, 1},  /* index length */
        {vcc, {1, 0, 32}, 4, 2, 0}, /* VPI 0 is fine for VCCs */
        {vcc, {1, 0, 32}, 21, 2, 0},
        {vcc, {1, 0, 32}, 22, 3, 1},
        {vcc, {1, 0, 32}, 23, 6, 0},
        {vcc, {1, 0, 32}, 24, 1, 1},
        {vcc, {1, 0, 32}, 5, 1, 1}, /* an identifier column */
        {vpcAbr, {1, 0}, 3, 7, 1},  /* VPI 0 */
        {vpcAbr, {1, 3}, 3, 7, 0},
        {vpcAbr, {1, 3}, 4, 9, 1},
        {vpcAbr, {1, 3}, 10, 8388608, 0},
        {vccAbr, {1, 0, 32}, 11, 8388608, 0},
        {vccAbr, {1, 0, 32}, 11, 8388609, 1},
        {vccAbr, {1, 0, 32}, 10, 0, 1},
        {vccAbr, {1, 0, 32}, 10, 1024, 1},
        {vccAbr, {1, 0, 32}, 10, 1023, 0},
        {vccAbr, {1, 0, 32}, 7, 0, 1},
        {vccAbr, {1, 0, 32}, 8, 16, 0},
    };
    // The cases share their rows and run in order, so an accepted value is the starting point for
    // later ones: status 5 is stored first, then 6 is refused and 5 must still be read.
    for (auto &c : cases) {
        // Both reads start from 0, so the comparison also works where the read itself fails, as
        // for the missing row {1, 4}, provided a failing read gives the same result twice.
        U32 before = 0;
        MibGetIntAt(c.g, c.i.data(), U32(c.i.size()), c.column, &before);
        EXPECT_EQ(setInt(c.g, c.i, c.column, c.value), c.rc) << "column " << c.column << " value " << c.value;
        U32 after = 0;
        MibGetIntAt(c.g, c.i.data(), U32(c.i.size()), c.column, &after);
        EXPECT_EQ(after, c.rc == 0 ? c.value : before) << "column " << c.column;
    }
    EXPECT_EQ(rem(vpcAbr, {1, 0}), 1) << "VPI 0";
    /* identifiers: copied in, read back, refused when they do not fit */
    oid_t td[] = {1, 3, 6, 1, 4, 1, 353, 1, 1, 4};
    ASSERT_EQ(MibSetOidAt(vcc, Idx{1, 0, 32}.data(), 3, 11, td, 10), 0);
    oid_t buf[16];
    U32 n = 0;
    ASSERT_EQ(MibGetOidAt(vcc, Idx{1, 0, 32}.data(), 3, 11, buf, 16, &n), 0);
    EXPECT_EQ(std::vector<oid_t>(buf, buf + n), std::vector<oid_t>(td, td + 10));
    // Ten sub-identifiers do not fit in nine places: the read fails instead of cutting the value
    // short, and the count drops from 10 to 0 so that it cannot be taken for valid content.
    EXPECT_EQ(MibGetOidAt(vcc, Idx{1, 0, 32}.data(), 3, 11, buf, 9, &n), 1);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(MibSetOidAt(vcc, Idx{1, 0, 32}.data(), 3, 11, nullptr, 0), 0) << "emptied";
    // This reads column 5, not the column 11 just emptied. The only write tried on column 5 was
    // the integer one that the table above refused.
    ASSERT_EQ(MibGetOidAt(vcc, Idx{1, 0, 32}.data(), 3, 5, buf, 16, &n), 0);
    EXPECT_EQ(n, 0u) << "empty by default";
}

TEST_F(VcTables, InterfaceGroupsRulesAndDefaults)
{
    MibGroup *phys = MibGetAtmfPhysicalGroup(), *layer = MibGetAtmfAtmLayerGroup();
    U8 b[255];
    U32 n = 0;
    ASSERT_EQ(MibGetStr(phys, 1, MIB_PORT_MYIFNAME, b, sizeof b, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), n), "ATM Interface #1");
    // The write reports success but stores nothing, so a caller cannot tell from the return value
    // that the address was dropped.
    EXPECT_EQ(MibSetStr(phys, 1, MIB_PORT_ADDRESS, reinterpret_cast<const U8 *>("x"), 1), 0);
    ASSERT_EQ(MibGetStr(phys, 1, MIB_PORT_ADDRESS, b, sizeof b, &n), 0);
    EXPECT_EQ(n, 0u) << "the port address stays empty";
    // The identifier is exactly six octets long: five and seven are both refused. It is kept under
    // index 0, unlike the port strings above, which belong to interface 1.
    const U8 id[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(MibSetStr(phys, 0, MIB_PHYS_SYSID, id, 5), 1);
    EXPECT_EQ(MibSetStr(phys, 0, MIB_PHYS_SYSID, id, 7), 1);
    ASSERT_EQ(MibSetStr(phys, 0, MIB_PHYS_SYSID, id, 6), 0);
    EXPECT_EQ(MibGetStr(phys, 0, MIB_PHYS_SYSID, b, 5, &n), 1) << "needs room for 6";
    ASSERT_EQ(MibGetStr(phys, 0, MIB_PHYS_SYSID, b, 6, &n), 0);
    EXPECT_EQ(n, 6u);
    // The pairs sit on the edges of each rule. Columns 2, 3, 7 and 15 take their largest value and
    // refuse one more, column 12 takes 1 and 3 but not 2, and column 1 refuses the write.
    struct Case {
        U32 column, value;
        S16 rc;
    } cases[] = {{12, 1, 0},        {12, 2, 1},        {12, 3, 0}, {15, 65536, 0}, {15, 65537, 1},
                 {9, 0, 1},         {9, 5, 0},         {8, 3, 1},  {2, 4096, 0},   {2, 4097, 1},
                 {3, 268435456, 0}, {3, 268435457, 1}, {7, 16, 0}, {7, 17, 1},     {1, 1, 1}};
    for (auto &c : cases)
        EXPECT_EQ(MibSetInt(layer, 1, c.column, c.value), c.rc) << "column " << c.column << " = " << c.value;
    EXPECT_EQ(MibSetInt(layer, 7, 9, 3), 1) << "no such interface";
    std::string big(256, 'n');
    MibGroup *sys = MibGetSystemGroup();
    EXPECT_EQ(MibSetStr(sys, 1, MIB_SYS_NAME, reinterpret_cast<const U8 *>(big.data()), 256), 1);
    // 255 octets is the longest name accepted, and a null pointer with length 0 then clears it.
    // Storing the long name first means the empty read proves the clearing and not just a default.
    ASSERT_EQ(MibSetStr(sys, 1, MIB_SYS_NAME, reinterpret_cast<const U8 *>(big.data()), 255), 0);
    ASSERT_EQ(MibSetStr(sys, 1, MIB_SYS_NAME, nullptr, 0), 0);
    ASSERT_EQ(MibGetStr(sys, 1, MIB_SYS_NAME, b, sizeof b, &n), 0);
    EXPECT_EQ(n, 0u) << "emptied";
    EXPECT_EQ(MibSetStr(MibGetNncExtensions(), 0, 1, reinterpret_cast<const U8 *>(big.data()), 17), 1);
    EXPECT_EQ(MibSetStr(MibGetNncExtensions(), 0, 1, reinterpret_cast<const U8 *>(big.data()), 16), 0);
    oid_t none[1];
    EXPECT_EQ(MibSetOid(sys, 1, MIB_SYS_OBJECTID, none, 0), 1) << "sysObjectID needs a sub-identifier";
    /* sysUpTime: 0 at creation, 10 more per 100 ms tick once the ticker is active
     * (a timer started between ticks waits for the next one to be staged in) */
    U32 up = 9;
    // The variable was preset to 9, so reading 0 shows that the call really wrote the value.
    ASSERT_EQ(MibGetInt(MibGetSystemGroup(), 2, MIB_SYS_UPTIME, &up), 0);
    EXPECT_EQ(up, 0u);
    tick(1);
    ASSERT_EQ(MibGetInt(MibGetSystemGroup(), 2, MIB_SYS_UPTIME, &up), 0);
    // The base is taken after one tick because the ticker may only be staged in during that tick.
    // The three after it count in full: 3 x 10 = 30.
    U32 start = up;
    tick(3);
    ASSERT_EQ(MibGetInt(MibGetSystemGroup(), 2, MIB_SYS_UPTIME, &up), 0);
    EXPECT_EQ(up, start + 30);
    EXPECT_EQ(MibGetGroup("atmfNothing"), nullptr);
    /* first and next over interfaces: a key between two interfaces answers the greater */
    U32 out, ol;
    ASSERT_EQ(MibNext(layer, Idx{0}.data(), 1, &out, &ol), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(MibNext(layer, Idx{2}.data(), 1, &out, &ol), 1) << "past the last";
}

TEST_F(VcTables, NetworkPrefixOrderAndHooks)
{
    // The key is zeroed before it is filled because the results are compared with memcmp over the
    // whole struct, unused octets included. The bound of 13 keeps key(14, 0), which exists only as
    // a search key, from writing past the prefix octets.
    auto key = [](U8 len, U8 first) {
        PrefixKey k{};
        k.len = len;
        for (int i = 0; i < len && i < 13; i++)
            k.p[i] = U8(first + i);
        return k;
    };
    PrefixKey p13 = key(13, 0x47), p8 = key(8, 0x39), p13b = key(13, 0x48);
    p8.p[7] = 0x1F; /* an E.164 prefix ends in the nibble F */
    ASSERT_EQ(MibPrefixSetStatus(1, &p13, 1), 0);
    ASSERT_EQ(MibPrefixSetStatus(1, &p8, 1), 0);
    ASSERT_EQ(MibPrefixSetStatus(2, &p13b, 1), 0);
    // Keys compare by length first and octets second. key(10, 0) begins with 0, below the 0x39 of
    // p8, yet it comes after p8 because 10 is more than 8; key(14, 0) lies past every 13-octet key
    // and so moves on to interface 2.
    struct Case {
        U32 ifc;
        PrefixKey after;
        S16 rc;
        U32 wantIfc;
        PrefixKey want;
    } cases[] = {
        {1, key(0, 0), 0, 1, p8},                           /* the interface's first: shorter keys first */
        {1, p8, 0, 1, p13},                                 /* the stored successor */
        {1, key(10, 0), 0, 1, p13},                         /* length 9-12: the first 13-octet key */
        {1, key(8, 0x40), 0, 1, p13}, {1, p13, 0, 2, p13b}, /* on to the next interface */
        {1, key(14, 0), 0, 2, p13b},  {2, p13b, 1, 0, {}},
    };
    for (auto &c : cases) {
        U32 oi = 0;
        PrefixKey o{};
        ASSERT_EQ(MibPrefixNext(c.ifc, &c.after, &oi, &o), c.rc) << int(c.after.len);
        if (c.rc == 0) {
            EXPECT_EQ(oi, c.wantIfc) << int(c.after.len);
            EXPECT_EQ(memcmp(&o, &c.want, sizeof o), 0) << int(c.after.len);
        }
    }
    U32 st = 0;
    PrefixKey other = key(13, 0x10);
    ASSERT_EQ(MibPrefixGetStatus(1, &other, &st), 0);
    EXPECT_EQ(st, 2u) << "a prefix not stored reads invalid";
    // Interface 7 has no prefixes at all and gives an error, whereas an unknown prefix on
    // interface 1 reads as status 2 with return 0.
    EXPECT_EQ(MibPrefixGetStatus(7, &other, &st), 1) << "no map for the interface";
    /* invalid write of an unstored prefix: 0, no hook; of a stored one: the removal hook first */
    imeRec.ups.clear();
    EXPECT_EQ(MibPrefixSetStatus(1, &other, 2), 0);
    EXPECT_TRUE(imeRec.ups.empty());
    EXPECT_EQ(MibPrefixSetStatus(1, &p13, 2), 0);
    ASSERT_EQ(imeRec.ups.size(), 1u);
    EXPECT_EQ(imeRec.ups[0].what, "RemInd");
    MibPrefixGetStatus(1, &p13, &st);
    EXPECT_EQ(st, 2u);
    /* a valid write the link manager refuses stores nothing */
    imeRec.acceptPrefix = 0;
    // p13 was removed just above, so reading 2 afterwards shows that the refused write left no
    // entry behind. The changed acceptPrefix does not outlive the test, as SetUp replaces the
    // whole record.
    EXPECT_EQ(MibPrefixSetStatus(1, &p13, 1), 1);
    MibPrefixGetStatus(1, &p13, &st);
    EXPECT_EQ(st, 2u);
}

/* The agent over interface 2's channel (link 1). */
class VcAgent : public VcTables
{
protected:
    // Hands a request straight to the agent and returns its answer. Earlier frames are discarded
    // first, and anything but exactly one frame gives null, so callers check the pointer before
    // using it. The reply must be sent before AgentEnqueuePDU returns, since no tick is run in
    // between.
    std::unique_ptr<Pdu> ask(const std::vector<U8> &req)
    {
        take();
        EXPECT_EQ(AgentEnqueuePDU(2, 2, 0, 16, nullptr, req.data(), U32(req.size())), 0);
        auto f = take();
        if (f.size() != 1)
            return nullptr;
        return std::make_unique<Pdu>(f[0].data);
    }
    // An ASSERT cannot be used in a function that returns a value, so a bad reply is only reported
    // here and the callers assert again before they dereference it.
    std::unique_ptr<Pdu> get(int cmd, std::vector<oid> name)
    {
        auto p = ask(snmpMsg(cmd, ++id, {{std::move(name)}}));
        EXPECT_TRUE(p && p->ok());
        return p;
    }
    long id = 100;
};

TEST_F(VcAgent, EmptyTablesAreWalkedPast)
{
    MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 11, 2); /* interface 1 shows the registration table */
    // Each start lies in or before a table without rows, so GetNext must pass over all the empty
    // ones and reach the same first object behind them, with no error on the way.
    for (const char *from : {"1.3.6.1.4.1.353.2.3.1.1.4.2", vpcEntry, vccEntry, "1.3.6.1.4.1.353.2.9", vccAbrEntry}) {
        auto p = get(SNMP_MSG_GETNEXT, oidOf(from));
        ASSERT_TRUE(p && p->ok()) << from;
        EXPECT_EQ(p->p->errstat, 0) << from;
        EXPECT_EQ(p->name(), oidOf("1.3.6.1.4.1.353.2.11.1.1.1.0")) << from;
    }
}

TEST_F(VcAgent, RowsAreServedAsTheirAccessAllows)
{
    MibGroup *vcc = MibGetAtmfVccGroup();
    for (Idx r : {Idx{2, 0, 33}, Idx{2, 0, 32}, Idx{1, 0, 20}})
        ASSERT_EQ(add(vcc, r), 0);
    ASSERT_EQ(setInt(vcc, {2, 0, 32}, 20, 2), 0);
    ASSERT_EQ(setInt(vcc, {1, 0, 20}, 20, 1), 0);
    ASSERT_EQ(add(MibGetAtmfVpcGroup(), {2, 4}), 0);

    /* Get: interface part 0 is the receiver; another interface by number */
    auto p = get(SNMP_MSG_GET, col(vccEntry, 20, {0, 0, 32}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    EXPECT_EQ(*p->var()->val.integer, 2) << "the VCC's value, not a VPC's";
    EXPECT_EQ(p->name(), col(vccEntry, 20, {0, 0, 32}));
    // The request names interface 1 although it arrives on interface 2's channel. The value is
    // interface 1's, but the reply writes the interface part as 0, so its name differs from the
    // one asked for.
    p = get(SNMP_MSG_GET, col(vccEntry, 20, {1, 0, 20}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(*p->var()->val.integer, 1);
    EXPECT_EQ(p->name(), col(vccEntry, 20, {0, 0, 20})) << "named with interface 0";
    // Three ways to miss: an instance without its VCI, a VCI with no row, and column 24, which the
    // VCC table does not have. All give the same error.
    for (auto bad : {col(vccEntry, 20, {0, 0}), col(vccEntry, 20, {0, 0, 34}), col(vccEntry, 24, {0, 0, 32})}) {
        p = get(SNMP_MSG_GET, bad);
        ASSERT_TRUE(p && p->ok());
        EXPECT_EQ(p->p->errstat, SNMP_ERR_NOSUCHNAME);
    }

    /* GetNext: from the column, then from each answered row */
    std::vector<std::pair<std::vector<oid>, long>> seen;
    std::vector<oid> n = col(vccEntry, 1, {});
    // Each answer's name becomes the next request. The first row is interface 1's VCI 20, answered
    // as {0, 0, 20}; sent back, the 0 means interface 2, whose next VCI above 20 is 32, then 33.
    // After that column 2 starts again at the first row.
    for (int i = 0; i < 4; i++) {
        p = get(SNMP_MSG_GETNEXT, n);
        ASSERT_TRUE(p && p->ok());
        ASSERT_EQ(p->p->errstat, 0);
        n = p->name();
        seen.push_back({n, *p->var()->val.integer});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::vector<oid>, long>>{{col(vccEntry, 1, {0, 0, 20}), 1},
                                                                    {col(vccEntry, 1, {0, 0, 32}), 2},
                                                                    {col(vccEntry, 1, {0, 0, 33}), 2},
                                                                    {col(vccEntry, 2, {0, 0, 20}), 0}}))
        << "the first row, then on from interface part 0 = the receiver, then the next column";
    p = get(SNMP_MSG_GETNEXT, col(vpcEntry, 3, {}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->name(), col(vpcEntry, 3, {0, 4}));
    EXPECT_EQ(*p->var()->val.integer, 1) << "unknown";
    p = get(SNMP_MSG_GETNEXT, col(vpcEntry, 3, {0, 4}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->name(), col(vpcEntry, 4, {0, 4}));
    EXPECT_EQ(p->var()->type, ASN_OBJECT_ID) << "the transmit descriptor type";
    // The decoded length is in octets, so it is divided by the size of one sub-identifier to find
    // the end.
    EXPECT_EQ(std::vector<oid>(p->var()->val.objid, p->var()->val.objid + p->var()->val_len / sizeof(oid)),
              oidOf("0.0"))
        << "empty, in its BER form";

    /* GetBulk over the VCC table's column 3 */
    /* a Get with non-repeaters 0 and max-repetitions 3 in its error fields, retagged */
    auto req = snmpMsg(SNMP_MSG_GET, ++id, {{col(vccEntry, 3, {})}}, "ILMI", SNMP_VERSION_1, 0, 3);
    // A GetBulk has the layout of a Get with other meanings for the two error fields, so changing
    // the PDU tag from 0xA0 to 0xA5 is enough. Stopping at the first match leaves any equal octet
    // further on untouched.
    for (auto &b : req)
        if (b == 0xA0) {
            b = 0xA5;
            break;
        }
    p = ask(req);
    ASSERT_TRUE(p && p->ok());
    std::vector<long> vcis;
    for (auto *v = p->p->variables; v; v = v->next_variable)
        vcis.push_back(*v->val.integer);
    // Three repetitions of one variable return three rows in a single reply: interface 1's VCI 20,
    // then interface 2's 32 and 33, the same path as the GetNext walk.
    EXPECT_EQ(vcis, (std::vector<long>{20, 32, 33}));

    /* Set: every column is read-only */
    p = ask(snmpMsg(SNMP_MSG_SET, ++id, {{col(vccEntry, 20, {0, 0, 32}), 'i', 1, ""}}));
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(p->p->errindex, 1);
    // The store is read directly to show that the refused Set of 1 left the value at 2.
    EXPECT_EQ(getInt(vcc, {2, 0, 32}, 20), 2u);
}

TEST_F(VcAgent, AbrTablesShowOnlyIlmi4Interfaces)
{
    ASSERT_EQ(add(MibGetAtmfVccAbrGroup(), {2, 0, 32}), 0);
    ASSERT_EQ(setInt(MibGetAtmfVccAbrGroup(), {2, 0, 32}, 11, 8388608), 0);
    // The row and its value are in the store before the first Get, so the noSuchName below comes
    // from the interface's setting in column 11 and not from a missing row.
    auto name = col(vccAbrEntry, 11, {0, 0, 32});
    auto p = get(SNMP_MSG_GET, name);
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, SNMP_ERR_NOSUCHNAME);
    MibSetInt(MibGetAtmfAtmLayerGroup(), 2, 11, 2);
    p = get(SNMP_MSG_GET, name);
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->p->errstat, 0);
    EXPECT_EQ(*p->var()->val.integer, 8388608);
    p = get(SNMP_MSG_GETNEXT, oidOf("1.3.6.1.4.1.353.2.9"));
    ASSERT_TRUE(p && p->ok());
    // The walk starts in front of the VPC ABR table, which has no rows, and so ends up in the
    // first column of the VCC ABR table.
    EXPECT_EQ(p->name(), col(vccAbrEntry, 1, {0, 0, 32}));
}

TEST_F(VcTables, RemovingAnInterfaceTakesItsRowsWithTraps)
{
    MibGroup *vpc = MibGetAtmfVpcGroup(), *vcc = MibGetAtmfVccGroup();
    MibGroup *vpcAbr = MibGetAtmfVpcAbrGroup(), *vccAbr = MibGetAtmfVccAbrGroup();
    for (Idx r : {Idx{1, 4}, Idx{1, 2}, Idx{2, 2}})
        ASSERT_EQ(add(vpc, r), 0);
    for (Idx r : {Idx{1, 1, 3}, Idx{1, 0, 5}, Idx{2, 0, 5}})
        ASSERT_EQ(add(vcc, r), 0);
    ASSERT_EQ(add(vpcAbr, {1, 2}), 0);
    ASSERT_EQ(add(vccAbr, {1, 0, 5}), 0);
    ASSERT_EQ(setInt(vcc, {1, 1, 3}, 4, 4), 0);
    // Discards the traps raised by the additions and the status set, leaving only those of the
    // removal to be counted.
    take();
    ASSERT_EQ(MibRemoveInterface(1), 0);
    auto t = trapsIn(take());
    std::vector<std::pair<long, std::vector<oid>>> got;
    // The last binding is the status, whose name holds the table, column and instance, so it is
    // enough to tell which row a trap is about.
    for (auto &x : t)
        got.push_back({x.specific, x.binds.back().first});
    // Interface 1 also loses a row in each ABR table, but those raise no trap, so there are four
    // and not six. Interface 2's rows, which share some VPI and VCI numbers, must not show up.
    EXPECT_EQ(got, (std::vector<std::pair<long, std::vector<oid>>>{{1, col(vpcEntry, 3, {0, 2})},
                                                                   {1, col(vpcEntry, 3, {0, 4})},
                                                                   {2, col(vccEntry, 4, {0, 0, 5})},
                                                                   {2, col(vccEntry, 4, {0, 1, 3})}}))
        << "VPC rows, then VCC rows, each in ascending order";
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[3].binds.back().second, 4) << "the last status";
    EXPECT_EQ(walk(vpc), (std::vector<Idx>{{2, 2}}));
    EXPECT_EQ(walk(vcc), (std::vector<Idx>{{2, 0, 5}}));
    EXPECT_TRUE(walk(vpcAbr).empty());
    EXPECT_TRUE(walk(vccAbr).empty());
    EXPECT_EQ(MibExists(MibGetSystemGroup(), Idx{1}.data(), 1), 0);
    EXPECT_EQ(MibRemoveInterface(1), 0) << "nothing left is no failure";

    /* through the entity: interface 2 leaves every group and the pool as it was */
    U32 before = MemBlocksInUse;
    // The block count was taken before these two rows were added, while interface 2 still had its
    // VPC and VCC rows and its own groups. Ending below that count means more was released than
    // just the new rows.
    ASSERT_EQ(add(vccAbr, {2, 7, 7}), 0);
    ASSERT_EQ(add(vpcAbr, {2, 7}), 0);
    ASSERT_EQ(ImeRemoveInterface(2), 0);
    for (MibGroup *g : {vpc, vcc, vpcAbr, vccAbr, MibGetSystemGroup(), MibGetAtmfRegAdminGroup()})
        EXPECT_TRUE(walk(g).empty());
    EXPECT_LT(MemBlocksInUse, before);
}

} // namespace
