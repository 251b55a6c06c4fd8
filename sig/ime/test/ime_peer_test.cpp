// The peer MIB client and the LECS list against a scripted switch MIB,
// timers driven by the virtual 100 ms tick.
#include <map>

#include "ime_fixture.h"
#include "sigd.h"

namespace
{

// Table prefix of the rows that srvcRow() builds; the column, the interface word, the service and
// the index follow it.
const char *kSrvc = "1.3.6.1.4.1.353.2.8.1.1";
const std::vector<oid> kLecsId = {1, 3, 6, 1, 4, 1, 353, 1, 5, 1};

/* A switch MIB: Gets answer exact names, GetNexts the next name. */
struct SwitchMib {
    // The vector key compares lexicographically, which is SNMP name order, with a prefix before
    // its extensions. answer() relies on this to find the next name.
    std::map<std::vector<oid>, Bind> rows;
    // emplace keeps the first row of a name, so adding the same name again changes nothing.
    void add(const Bind &b) { rows.emplace(b.name, b); }
    std::vector<U8> answer(const Pdu &p) const
    {
        // upper_bound is strict: a GetNext from an existing row gives the row after it, so a walk
        // moves on.
        auto it = p.cmd() == SNMP_MSG_GET ? rows.find(p.name()) : rows.upper_bound(p.name());
        // Past the last row, or on a Get without a match, the asked name comes back without a
        // value, with error status 2 (noSuchName) at index 1.
        if (it == rows.end())
            return snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(p.name())}, "ILMI", SNMP_VERSION_1, 2, 1);
        return snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {it->second});
    }
};

// Builds column.0.length.service.index under kSrvc. Column 3, the LECS service and index 4 give
// 3.0.10.1.3.6.1.4.1.353.1.5.1.4. The length comes before the service, so a service with fewer
// sub-identifiers sorts first, whatever its digits.
std::vector<oid> srvcRow(int column, const std::vector<oid> &service, int index)
{
    std::vector<oid> n = oidOf(kSrvc);
    n.push_back(oid(column));
    n.push_back(0);
    n.push_back(service.size());
    n.insert(n.end(), service.begin(), service.end());
    n.push_back(oid(index));
    return n;
}

// The last octet is the marker by which tests tell one row's address from another. len must be at
// least 1.
std::string atmAddr(U8 last, size_t len = 20)
{
    std::string a(len, '\0');
    a[0] = 0x47;
    a[len - 1] = char(last);
    return a;
}

/* What the callbacks were given. */
struct Done {
    // One record serves all the callback kinds. The fields a kind doesn't deliver stay zero or
    // empty, so the tests can also check that no value came.
    U32 ctx, status, value;
    std::string str;
    std::vector<oid_t> ids;
};
// The callbacks are plain functions and can't reach the fixture, so they append here, in
// completion order. SetUp() empties it because it outlives each test.
std::vector<Done> done;
void intCb(U32 ctx, U32 st, U32 v) { done.push_back({ctx, st, v, {}, {}}); }
void strCb(U32 ctx, U32 st, const U8 *s, U32 n)
{
    // A null string and an empty one are both recorded as "".
    done.push_back({ctx, st, 0, s ? std::string(reinterpret_cast<const char *>(s), n) : "", {}});
}
void oidCb(U32 ctx, U32 st, const oid_t *o, U32 n) { done.push_back({ctx, st, 0, {}, std::vector<oid_t>(o, o + n)}); }
void nextCb(U32 ctx, U32 st, const oid_t *name, U32 n, U32 form, const void *)
{
    // The form goes into value; the value pointer itself is dropped.
    done.push_back({ctx, st, form, {}, name ? std::vector<oid_t>(name, name + n) : std::vector<oid_t>{}});
}

class PeerTest : public ImeTest
{
protected:
    void SetUp() override
    {
        ImeTest::SetUp();
        done.clear();
        // By default ILMI is on for every link; a test that needs it off replaces the hook.
        umIlmiEnabled = [](U8) { return 1; };
        configure(2);
    }
    /* answers every request from the MIB until the entity is quiet */
    int serve(int link = 0, int rounds = 100)
    {
        // Counts the requests answered, so a test can check how many a walk took.
        int n = 0;
        // Each answer may release the next request, which only the next take() finds. The round
        // limit ends the loop if a client never stops asking.
        for (int r = 0; r < rounds; r++) {
            auto f = take();
            if (f.empty())
                break;
            for (auto &x : f) {
                Pdu p(x.data);
                // All answers enter on the one link given, so it must be the link the requests
                // went out on.
                fromSwitch(link, mib.answer(p));
                n++;
            }
        }
        return n;
    }
    S16 request(U32 lec, U8 link = 0, U32 kind = 1)
    {
        // The request is 12 bytes in host order: kind at 0, LEC at 4, then the link word at 8,
        // whose first byte is the link number.
        U8 b[12] = {};
        memcpy(b, &kind, 4);
        memcpy(b + 4, &lec, 4);
        b[8] = link;
        b[9] = 0xab; /* carried back in the link word */
        return ProcIlmiMsg(sizeof b, b);
    }
    std::vector<SrvcRegLecsTable_t> answers() const
    {
        // Rebuilt from the recorder at each call without clearing it, so a test with several
        // phases clears imeRec.wrt between them.
        std::vector<SrvcRegLecsTable_t> a;
        for (auto &m : imeRec.wrt) {
            EXPECT_EQ(m.type, U32(DRV_ILMI));
            EXPECT_EQ(m.body.size(), sizeof(SrvcRegLecsTable_t));
            SrvcRegLecsTable_t t;
            memcpy(&t, m.body.data(), sizeof t);
            a.push_back(t);
        }
        return a;
    }
    SwitchMib mib;
};

// Returns -1 when the group has no accessor for the column, otherwise the accessor's result: 0
// when accepted, 1 when refused. cb loses its type on the way, so the caller must pass the
// callback that fits the column's kind.
S16 get(const char *group, U32 column, std::vector<PeerInst> inst, U32 ctx, void *cb)
{
    PeerMibAccessor a = PeerMibColumn(PeerMibGetGroup(group), column);
    if (!a)
        return -1;
    PeerMibCb c;
    c.any = cb;
    return a(inst.data(), U32(inst.size()), ctx, c);
}

/* The accessor tables: each group's column count, and the name and value
 * kind one accessor asks for. */
TEST_F(PeerTest, AccessorTablesNameTheColumns)
{
    const std::pair<const char *, U32> counts[] = {{"System", 7},       {"atmfPhysical", 10},    {"atmfAtmLayer", 14},
                                                   {"atmfAtmStats", 3}, {"atmfVpc", 18},         {"atmfVcc", 20},
                                                   {"atmfAddress", 2},  {"atmfSrvcRegistry", 2}, {"atmfVpcAbr", 8},
                                                   {"atmfVccAbr", 8},   {"atmfRegAdmin", 1}};
    // The group is asserted first because the next check dereferences it.
    for (auto &[g, n] : counts) {
        ASSERT_TRUE(PeerMibGetGroup(g)) << g;
        EXPECT_EQ(PeerMibGetGroup(g)->count, n) << g;
    }
    EXPECT_EQ(PeerMibGetAtmfVccGroup(), PeerMibGetGroup("atmfVcc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(PeerMibGetGroup("atmfNone"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PeerMibGetGroup(): unknown MIB Group \"atmfNone\"!"),
              std::string::npos);

    // In a name the address becomes its length and then one sub-identifier per octet: 8, then 0x39
    // as 57, up to 0x7f as 127.
    UmeAddr addr{8, {0x39, 1, 2, 3, 4, 5, 6, 0x7f}};
    OidRef lecs{reinterpret_cast<const oid_t *>(LecsServiceOID), 10};
    // The first instance word selects the interface and appears in the name as 0; the other words
    // follow unchanged. So {1, 0, 100} for atmfVcc column 23 ends in 23.0.0.100.
    struct Case {
        const char *group;
        U32 column;
        std::vector<PeerInst> inst;
        const char *name;
        char kind; /* i integer, s octets, o identifier (answered noSuchName) */
    } cases[] = {
        {"System", 3, {1}, "1.3.6.1.2.1.1.3.0", 'i'},
        {"atmfPhysical", 2, {1}, "1.3.6.1.4.1.353.2.1.2.0", 'i'},
        {"atmfPhysical", 7, {1}, "1.3.6.1.4.1.353.2.1.1.1.7.0", 's'},
        {"atmfAtmLayer", 15, {1}, "1.3.6.1.4.1.353.2.2.1.1.15.0", 'i'},
        {"atmfVpc", 4, {1, 5}, "1.3.6.1.4.1.353.2.4.1.1.4.0.5", 'o'},
        {"atmfVcc", 23, {1, 0, 100}, "1.3.6.1.4.1.353.2.5.1.1.23.0.0.100", 'i'},
        {"atmfAddress", 4, {1, PeerInst(&addr)}, "1.3.6.1.4.1.353.2.6.1.1.4.0.8.57.1.2.3.4.5.6.127", 'i'},
        {"atmfSrvcRegistry", 5, {1, PeerInst(&lecs), 2}, "1.3.6.1.4.1.353.2.8.1.1.5.0.10.1.3.6.1.4.1.353.1.5.1.2", 's'},
        {"atmfVccAbr", 11, {1, 0, 33}, "1.3.6.1.4.1.353.2.10.1.1.11.0.0.33", 'i'},
        {"atmfRegAdmin", 2, {1}, "1.3.6.1.4.1.353.2.11.1.1.2.0", 'i'},
    };
    for (auto &c : cases) {
        void *cb = c.kind == 'i'   ? reinterpret_cast<void *>(intCb)
                   : c.kind == 's' ? reinterpret_cast<void *>(strCb)
                                   : reinterpret_cast<void *>(oidCb);
        ASSERT_EQ(get(c.group, c.column, c.inst, 1, cb), 0) << c.group;
        // Each case is answered before the next starts; a request left open would hold back the
        // following one.
        auto f = take();
        ASSERT_EQ(f.size(), 1u) << c.group;
        Pdu p(f[0].data);
        EXPECT_EQ(p.cmd(), SNMP_MSG_GET);
        EXPECT_EQ(p.name(), oidOf(c.name)) << c.group << " column " << c.column;
        done.clear();
        // Identifier columns are exercised through the error path: status 2 must still reach the
        // identifier callback, with PM_NOSUCH and an empty list.
        if (c.kind == 'o')
            fromSwitch(0, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(p.name())}, "ILMI", SNMP_VERSION_1, 2, 1));
        else
            fromSwitch(0, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(p.name(), c.kind, 3, "v")}));
        ASSERT_EQ(done.size(), 1u) << c.group;
        EXPECT_EQ(done[0].status, U32(c.kind == 'o' ? PM_NOSUCH : PM_OK)) << c.group;
        EXPECT_EQ(c.kind == 'i'   ? done[0].value == 3
                  : c.kind == 's' ? done[0].str == "v"
                                  : done[0].ids.empty(),
                  true)
            << c.group << " column " << c.column;
    }
    EXPECT_EQ(PeerMibPending(), 0u);
}

/* Refusals: nothing queued, nothing sent. */
TEST_F(PeerTest, RefusedRequests)
{
    // A VCC row needs three words, as in {1, 0, 100} above.
    EXPECT_EQ(get("atmfVcc", 4, {1, 0}, 1, reinterpret_cast<void *>(intCb)), 1) << "VCC with two instance words";
    EXPECT_EQ(get("atmfAtmLayer", 9, {1}, 1, nullptr), 1) << "no callback";
    EXPECT_EQ(get("atmfAddress", 3, {1, 0}, 1, reinterpret_cast<void *>(intCb)), 1) << "no address";
    // BER packs the first two sub-identifiers together, so a name of one can't be encoded.
    const oid_t one[1] = {1};
    EXPECT_EQ(PeerMibGetNext(1, one, 1, 1, nextCb), 1) << "one sub-identifier";
    /* an event the machine does not know: printed, nothing changes */
    PeerMibCb none;
    // A real callback is set so that the empty done list below shows it was not called.
    none.n = nextCb;
    testing::internal::CaptureStdout();
    // The return value is 0 even for an unknown event; only the printed line tells it apart.
    EXPECT_EQ(PeerMibSendEvent(7, 1, 2, 1, none, PM_NEXT, nullptr, 0, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("BONG! RunPeerMibFSM: unexpected event {7}"),
              std::string::npos);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(PeerMibPending(), 0u);
}

/* One request at a time, completions typed by kind; noSuchName gives 12
 * and no value; a silent switch: six sends 5 s apart, 16 at 30 s, and the
 * next request goes out at once; late answers to retried ids are dropped. */
TEST_F(PeerTest, OneRequestAtATimeRetriesAndGiveUp)
{
    // Column 10 of atmfAtmLayer is left out of the MIB on purpose: the third request must end in
    // PM_NOSUCH.
    mib.add(Bind(oidOf("1.3.6.1.2.1.1.5.0"), 's', 0, "switch-a"));
    mib.add(Bind(oidOf("1.3.6.1.4.1.353.2.2.1.1.9.0"), 'i', 3));
    ASSERT_EQ(get("System", 5, {1}, 11, reinterpret_cast<void *>(strCb)), 0);
    ASSERT_EQ(get("atmfAtmLayer", 9, {1}, 12, reinterpret_cast<void *>(intCb)), 0);
    ASSERT_EQ(get("atmfAtmLayer", 10, {1}, 13, reinterpret_cast<void *>(intCb)), 0);
    auto f = take();
    ASSERT_EQ(f.size(), 1u) << "the second waits for the first";
    // take() emptied the recorder; the frame is put back so that serve() answers it too.
    imeRec.sent = f;
    EXPECT_EQ(serve(), 3);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].ctx, 11u);
    EXPECT_EQ(done[0].status, U32(PM_OK));
    EXPECT_EQ(done[0].str, "switch-a");
    EXPECT_EQ(done[1].ctx, 12u);
    EXPECT_EQ(done[1].value, 3u);
    EXPECT_EQ(done[2].status, U32(PM_NOSUCH));
    EXPECT_EQ(done[2].value, 0u);

    done.clear();
    ASSERT_EQ(get("System", 2, {1}, 21, reinterpret_cast<void *>(oidCb)), 0);
    // Waits behind the unanswered request 21, to show later that giving up releases the queue.
    ASSERT_EQ(get("System", 5, {1}, 22, reinterpret_cast<void *>(strCb)), 0);
    std::vector<int> sendsAt;
    std::vector<long> ids;
    // Frames are taken before the tick, so t is the number of ticks already run. The first send is
    // at 0, the next after one staging tick and 50 ticks of 100 ms, at 51, then every 50. The last
    // wait ends at tick 301, and the loop stops before another take(), which leaves request 22's
    // frame for the check below.
    for (int t = 0; t <= 400 && done.empty(); t++) {
        for (auto &x : take()) {
            sendsAt.push_back(t);
            ids.push_back(Pdu(x.data).p->reqid);
        }
        tick();
    }
    EXPECT_EQ(sendsAt, (std::vector<int>{0, 51, 101, 151, 201, 251})) << "the first tick only stages the timer";
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ctx, 21u);
    EXPECT_EQ(done[0].status, U32(PM_NOANSWER));
    EXPECT_TRUE(done[0].ids.empty());
    auto next = take();
    ASSERT_EQ(next.size(), 1u) << "the pending request starts at once";
    Pdu p(next[0].data);
    EXPECT_EQ(p.name(), oidOf("1.3.6.1.2.1.1.5.0"));
    /* an answer to a given-up id is dropped; the current one completes */
    fromSwitch(0, snmpMsg(SNMP_MSG_RESPONSE, ids.back(), {Bind(oidOf("1.3.6.1.2.1.1.2.0"), 's', 0, "x")}));
    EXPECT_EQ(done.size(), 1u);
    fromSwitch(0, mib.answer(p));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].str, "switch-a");
    // No request id may stay registered, neither from the retries nor from the completed request.
    EXPECT_TRUE(DictIsEmpty(pPeerMibReqIDs));
}

/* The physical-group query: the interface name, then the IP address, in a
 * 68-byte DAI answer. */
TEST_F(PeerTest, PhysicalGroupQuery)
{
    mib.add(Bind(oidOf("1.3.6.1.4.1.353.2.1.1.1.7.0"), 's', 0, "port-3/1"));
    mib.add(Bind(oidOf("1.3.6.1.4.1.353.2.1.2.0"), 'i', 0x0a000001));
    U8 msg[320] = {};
    msg[0] = 0x21;
    msg[2] = 12;
    msg[4] = 1; /* link 1: interface 2 */
    // Both queries go out on link 1, so serve() must answer there; the names still carry 0 for the
    // interface.
    EXPECT_EQ(IlmiProcDaiMsg(msg, 320), 0);
    EXPECT_EQ(serve(1), 2);
    ASSERT_EQ(imeRec.wrt.size(), 1u);
    auto &m = imeRec.wrt[0];
    EXPECT_EQ(m.type, U32(DRV_DAI));
    ASSERT_EQ(m.body.size(), 68u);
    // The address is at offset 24 in host order. The name follows at 28 and must be NUL-terminated
    // for the string comparison.
    U32 ip;
    memcpy(&ip, m.body.data() + 24, 4);
    EXPECT_EQ(ip, 0x0a000001u);
    EXPECT_STREQ(reinterpret_cast<const char *>(m.body.data() + 28), "port-3/1");
    // Byte 10 carries the answer's total length.
    EXPECT_EQ(m.body[10], 68);
    msg[2] = 11;
    EXPECT_EQ(IlmiProcDaiMsg(msg, 320), 1) << "only type 12";
    // The valid type is restored so that the link alone causes the next refusal.
    msg[2] = 12;
    msg[4] = 9;
    EXPECT_EQ(IlmiProcDaiMsg(msg, 320), 1) << "a link without interface";
}

/* Two LECS rows among other services and Parm1 columns: the two, in the
 * switch's order, plan 2 and 20 octets; Parm1 rows are never addresses. */
TEST_F(PeerTest, LecsListTakesTheLecsRowsOfTheAddressColumn)
{
    // `before` has 9 sub-identifiers, so its length word sorts it ahead of the LECS rows' 10.
    // `after` has 10 as well and follows them by its last sub-identifier, 2 against 1.
    std::vector<oid> before = {1, 3, 6, 1, 4, 1, 353, 1, 5}, after = {1, 3, 6, 1, 4, 1, 353, 1, 5, 2};
    mib.add(Bind(srvcRow(3, before, 1), 's', 0, atmAddr(0x01)));
    mib.add(Bind(srvcRow(3, kLecsId, 1), 's', 0, atmAddr(0x11)));
    mib.add(Bind(srvcRow(3, kLecsId, 4), 's', 0, atmAddr(0x14)));
    mib.add(Bind(srvcRow(3, after, 1), 's', 0, atmAddr(0x21)));
    mib.add(Bind(srvcRow(5, kLecsId, 1), 's', 0, atmAddr(0x51)));
    // A row beyond the service table, which a walk that stops in time never asks for.
    mib.add(Bind(oidOf("1.3.6.1.4.1.353.2.9.1.1.3.0.0"), 'i', 1));
    ASSERT_EQ(request(3), 0);
    auto f = take();
    ASSERT_EQ(f.size(), 1u);
    // Index 0 sorts just before index 1, so the first GetNext skips `before` and lands on the
    // first LECS row.
    EXPECT_EQ(Pdu(f[0].data).name(), srvcRow(3, kLecsId, 0)) << "starts before the LECS rows";
    imeRec.sent = f;
    // The four answers are the rows marked 0x11, 0x14, 0x21 and 0x51. The third belongs to another
    // service and is passed over; the fourth shows that the address column is finished.
    EXPECT_EQ(serve(), 4) << "the walk ends at the first row of column 5";
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, 1u);
    EXPECT_EQ(a[0].lec, 3u);
    // The link word comes back whole: bytes 00 ab 00 00 read as a little-endian word are 0xab00.
    EXPECT_EQ(a[0].link, 0xab00u);
    ASSERT_EQ(a[0].count, 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(a[0].e[i].plan, 2);
        EXPECT_EQ(a[0].e[i].len, 20);
        EXPECT_EQ(a[0].e[i].addr[19], i ? 0x14 : 0x11);
    }
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(a[0].e[i].len, 0) << "zero beyond the count";
}

/* The walk's limits and failures, each answer's count. */
TEST_F(PeerTest, LecsListCounts)
{
    struct Case {
        const char *what;
        int lecsRows;
        int errStatFirst; /* 0: the registry answers */
        U32 count;
    } cases[] = {
        {"ten rows stop at 8", 10, 0, 8},
        {"no LECS rows", 0, 0, 0},
        {"noSuchName first", 3, 2, 0},
    };
    for (auto &c : cases) {
        // Each case needs a fresh client. The pair stays balanced with the framework's own SetUp()
        // before the test and TearDown() after it.
        TearDown();
        SetUp();
        // The MIB is a fixture member that SetUp() doesn't reset, so the previous case's rows must
        // go.
        mib.rows.clear();
        for (int i = 1; i <= c.lecsRows; i++)
            mib.add(Bind(srvcRow(3, kLecsId, i), 's', 0, atmAddr(U8(i))));
        // This service has 9 sub-identifiers and sorts before the LECS rows, so a walk starting at
        // LECS index 0 doesn't meet it. Without LECS rows the first GetNext therefore runs off the
        // end and gets noSuchName.
        mib.add(Bind(srvcRow(3, {1, 3, 6, 1, 4, 1, 353, 1, 6}, 1), 's', 0, atmAddr(0x99)));
        ASSERT_EQ(request(0), 0);
        // Only the first request gets the error. The three rows stay available to serve(), so a
        // client that went on after the error would report a count above 0.
        if (c.errStatFirst) {
            Pdu p(take()[0].data);
            fromSwitch(
                0, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(p.name())}, "ILMI", SNMP_VERSION_1, c.errStatFirst, 1));
        }
        serve();
        auto a = answers();
        // Even a failed or empty walk must send exactly one answer, so that the requester isn't
        // left waiting.
        ASSERT_EQ(a.size(), 1u) << c.what;
        EXPECT_EQ(a[0].count, c.count) << c.what;
        for (U32 i = 0; i < a[0].count; i++)
            EXPECT_EQ(a[0].e[i].addr[19], i + 1) << c.what;
    }
}

/* Values that are no 8- or 20-octet OCTET STRING are skipped; an 8-octet
 * address has plan 1. */
TEST_F(PeerTest, LecsListValueLengths)
{
    mib.add(Bind(srvcRow(3, kLecsId, 1), 's', 0, atmAddr(1, 21)));
    mib.add(Bind(srvcRow(3, kLecsId, 2), 's', 0, std::string(255, '\x47')));
    // The value 20 equals a valid length, but the type is wrong, so the row must not count.
    mib.add(Bind(srvcRow(3, kLecsId, 3), 'i', 20));
    mib.add(Bind(srvcRow(3, kLecsId, 4), 's', 0, atmAddr(0x4f, 8)));
    mib.add(Bind(srvcRow(3, kLecsId, 5), 's', 0, ""));
    // A valid row after the skipped ones shows that a bad value doesn't end the walk.
    mib.add(Bind(srvcRow(3, kLecsId, 6), 's', 0, atmAddr(6)));
    // What is printed about the odd values is captured only to keep it out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(request(0), 0);
    serve();
    testing::internal::GetCapturedStdout();
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].count, 2u);
    EXPECT_EQ(a[0].e[0].plan, 1);
    EXPECT_EQ(a[0].e[0].len, 8);
    EXPECT_EQ(a[0].e[0].addr[7], 0x4f);
    EXPECT_EQ(a[0].e[1].plan, 2);
    EXPECT_EQ(a[0].e[1].addr[19], 6);
}

/* ILMI off: count 0 before any SNMP; kind 2: no answer, 1; a silent
 * switch: an answer once the client gives up; two walks interleave in the
 * client's queue and each LEC gets its own answer. */
TEST_F(PeerTest, LecsListWithoutWalkSilentSwitchAndTwoWalks)
{
    // This hook stays for the rest of the test, which is why the later walks use link 1.
    umIlmiEnabled = [](U8 link) { return link == 0 ? 0 : 1; };
    ASSERT_EQ(request(5, 0), 0);
    EXPECT_TRUE(take().empty());
    // Nothing was ticked or served, so the answer was written before the request returned.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].count, 0u);
    EXPECT_EQ(answers()[0].lec, 5u);
    imeRec.wrt.clear();
    testing::internal::CaptureStdout();
    // The kind is valid, but 8 bytes end before the link word.
    U8 shortBody[8] = {1};
    EXPECT_EQ(ProcIlmiMsg(sizeof shortBody, shortBody), RFAILED) << "shorter than a request";
    EXPECT_EQ(request(5, 1, 2), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Requested object is unknown to ProcessPeerMibReq()."),
              std::string::npos);
    EXPECT_TRUE(imeRec.wrt.empty());
    EXPECT_TRUE(take().empty());

    mib.add(Bind(srvcRow(3, kLecsId, 1), 's', 0, atmAddr(1)));
    ASSERT_EQ(request(7, 1), 0);
    // Giving up takes one staging tick and six waits of 50 ticks, 301 in all, so after 300 there
    // must be no answer yet.
    tick(300);
    EXPECT_TRUE(imeRec.wrt.empty());
    tick(1);
    ASSERT_EQ(answers().size(), 1u) << "given up after 30 s";
    EXPECT_EQ(answers()[0].count, 0u);
    imeRec.wrt.clear();
    // Discards the unanswered sends of the silent phase, which serve() would otherwise answer and
    // count.
    take();

    mib.add(Bind(srvcRow(3, kLecsId, 2), 's', 0, atmAddr(2)));
    ASSERT_EQ(request(1, 1), 0);
    ASSERT_EQ(request(2, 1), 0);
    // Each walk takes three requests: one for each of the two rows, and one that runs off the end
    // of the MIB.
    EXPECT_EQ(serve(1), 6);
    auto a = answers();
    ASSERT_EQ(a.size(), 2u);
    // The order in which the walks finish is left open; 1 + 2 = 3 checks the LECs in either order.
    EXPECT_EQ(a[0].lec + a[1].lec, 3u);
    EXPECT_EQ(a[0].count, 2u);
    EXPECT_EQ(a[1].count, 2u);
    EXPECT_EQ(PeerMibPending(), 0u);
}

} // namespace
