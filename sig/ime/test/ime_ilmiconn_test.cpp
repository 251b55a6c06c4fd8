// ILMI connectivity: its machine row by row with events sent directly, and
// at entity level behind address registration on an ILMI 4.0 interface.
#include "ime_fixture.h"

namespace
{

const char *kPortIndex = "1.3.6.1.4.1.353.2.1.1.1.1.0";
const char *kSysId = "1.3.6.1.4.1.353.2.1.4.0";

/* The Gets sent since the last look, by variable: 'p' port index, 's'
 * system identifier. */
std::string gets(std::vector<ImeRecord::Frame> f)
{
    std::string s;
    for (auto &x : f) {
        Pdu p(x.data);
        if (p.cmd() == SNMP_MSG_GET)
            s += p.name() == oidOf(kPortIndex) ? 'p' : p.name() == oidOf(kSysId) ? 's' : '?';
    }
    return s;
}

const U8 kSys[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};

class ConnTest : public ImeTest
{
protected:
    /* one interface, retry 1 s with 2 retries, soak 2 s */
    void SetUp() override
    {
        ImeTest::SetUp();
        configure(1, 2, 10, 1, 20);
    }
    /* polling (4) after a start, soaking (1) after a first cycle */
    void bring(int state)
    {
        if (state == 0)
            return;
        IlmiConnSendEvent(1, 1, 0, nullptr, 0);
        if (state == 1) {
            IlmiConnSendEvent(1, 6, 7, nullptr, 0);
            IlmiConnSendEvent(1, 6, 0, kSys, 6);
        }
        ASSERT_EQ(IlmiConnState(1), state);
        take();
    }
};

/* Every row of the table; events 15 and 19 reach address registration,
 * which in its state 0 prints them as unexpected. */
TEST_F(ConnTest, EveryRow)
{
    struct Row {
        int state;
        U32 event;
        int next;
        const char *sent;     /* Gets, in order */
        const char *toAddReg; /* "" or the event name address registration got */
    } rows[] = {
        {0, 1, 4, "p", ""},
        {0, 2, 0, "", ""},
        {0, 5, 0, "", ""},
        {0, 6, 0, "", ""},
        {0, 7, 0, "", ""},
        {0, 9, 0, "", ""},
        {1, 2, 0, "", ""},
        {1, 8, 4, "p", ""},
        {4, 2, 0, "", ""},
        {4, 3, 0, "", "ILMI Connectivity has been lost"},
        {4, 4, 4, "p", ""},
        {4, 5, 4, "s", ""},
        {4, 6, 4, "s", ""},
        {4, 7, 4, "p", ""},
        {4, 9, 0, "", "ILMI Connectivity has been lost"},
    };
    for (auto &r : rows) {
        TearDown();
        SetUp();
        bring(r.state);
        testing::internal::CaptureStdout();
        IlmiConnSendEvent(1, r.event, 7, kSys, 6);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(IlmiConnState(1), r.next) << "state " << r.state << " event " << r.event;
        EXPECT_EQ(gets(take()), r.sent) << "state " << r.state << " event " << r.event;
        EXPECT_EQ(out.find("RunIlmiConnFSM"), std::string::npos) << out;
        if (*r.toAddReg) {
            EXPECT_NE(out.find(r.toAddReg), std::string::npos) << "state " << r.state << " event " << r.event;
        }
        /* a stopped soak or a forgotten request sends nothing later (event 3
         * is the retry timer's own expiry: sent here, it leaves it running) */
        if (r.next == 0 && r.event != 3) {
            tick(40);
            EXPECT_EQ(gets(take()), "") << "state " << r.state << " event " << r.event;
        }
    }
    /* not listed: printed and nothing changes */
    TearDown();
    SetUp();
    bring(1);
    testing::internal::CaptureStdout();
    IlmiConnSendEvent(1, 5, 0, nullptr, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "BONG! RunIlmiConnFSM: unexpected event \"noSuchName Response\" on interface 1"),
              std::string::npos);
    EXPECT_EQ(IlmiConnState(1), 1);
    EXPECT_STREQ(IlmiConnEventToString(1), "Start ILMI Connectivity detection");
    EXPECT_STREQ(IlmiConnEventToString(12), "unrecognized event!");
}

/* Port-detect time 0: the start is ignored. */
TEST_F(ImeTest, ConnDisabledWithoutPortDetect)
{
    configure(1, 2, 10, 1, 0);
    IlmiConnSendEvent(1, 1, 0, nullptr, 0);
    EXPECT_EQ(IlmiConnState(1), 0);
    tick(100);
    EXPECT_TRUE(take().empty());
}

/* The comparison of a cycle with the first one: the missing flags first;
 * while the port index is missing the system identifier is not compared. */
TEST_F(ConnTest, MissingFlagComparison)
{
    struct Case {
        const char *what;
        int port0, port1; /* -1 missing */
        int sys0, sys1;   /* -1 missing, else the system identifier's length */
        U8 lastOctet1;
        bool changed;
    } cases[] = {
        {"all the same", 7, 7, 6, 6, 0x55, false},
        {"port missing both times, system id differs", -1, -1, 6, 6, 0x99, false},
        {"port missing both times, system id appears", -1, -1, -1, 6, 0x55, true},
        {"port appears", -1, 7, 6, 6, 0x55, true},
        {"port lost", 7, -1, 6, 6, 0x55, true},
        {"port differs", 7, 8, 6, 6, 0x55, true},
        {"system id appears", 7, 7, -1, 6, 0x55, true},
        {"system id shorter", 7, 7, 6, 5, 0x55, true},
        {"one octet differs", 7, 7, 6, 6, 0x56, true},
    };
    for (auto &c : cases) {
        TearDown();
        SetUp();
        auto cycle = [&](int port, int sys, U8 last) {
            IlmiConnSendEvent(1, port < 0 ? 5 : 6, U32(port < 0 ? 0 : port), nullptr, 0);
            U8 id[6];
            memcpy(id, kSys, 6);
            id[5] = last;
            IlmiConnSendEvent(1, sys < 0 ? 5 : 6, 0, id, U32(sys < 0 ? 0 : sys));
        };
        IlmiConnSendEvent(1, 1, 0, nullptr, 0);
        cycle(c.port0, c.sys0, 0x55);
        ASSERT_EQ(IlmiConnState(1), 1) << c.what << ": the first cycle is the reference";
        IlmiConnSendEvent(1, 8, 0, nullptr, 0);
        testing::internal::CaptureStdout();
        cycle(c.port1, c.sys1, c.lastOctet1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(IlmiConnState(1), c.changed ? 0 : 1) << c.what;
        EXPECT_EQ(out.find("Port Change notification from Port Change FSM") != std::string::npos, c.changed) << c.what;
    }
}

/* At entity level on an ILMI 4.0 interface: after the registration the
 * switch's port index and system identifier are polled (port change stays
 * idle); an unchanged cycle soaks again, a changed system identifier takes
 * ILMI down with reason 3, a silent switch with reason 4. */
TEST_F(ImeTest, ConnectivityBehindAddressRegistration)
{
    configure(1, 2, 10, 1, 20);
    MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 11, 2);
    scalars = {Bind(oidOf(kPortIndex), 'i', 7),
               Bind(oidOf(kSysId), 's', 0, std::string(reinterpret_cast<const char *>(kSys), 6))};
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(AddRegState(1), 4);
    EXPECT_EQ(IlmiConnState(1), 1) << "first cycle read: soaking";
    EXPECT_EQ(PortChngState(1), 0);
    tick(21);
    EXPECT_EQ(IlmiConnState(1), 4);
    actAsSwitch(0);
    EXPECT_EQ(IlmiConnState(1), 1) << "unchanged";

    scalars[1].s[5] = 0x56;
    tick(21);
    imeRec.ups.clear();
    actAsSwitch(0);
    ASSERT_TRUE(!imeRec.ups.empty());
    EXPECT_EQ(imeRec.ups.back().what, "DiscInd");
    EXPECT_EQ(imeRec.ups.back().status, 3);
    EXPECT_EQ(IlmiConnState(1), 0);
    EXPECT_EQ(AddRegState(1), 0);
}

TEST_F(ImeTest, ConnectivitySilentSwitch)
{
    configure(1, 2, 10, 1, 20);
    MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 11, 2);
    scalars = {Bind(oidOf(kPortIndex), 'i', 7), Bind(oidOf(kSysId), 's', 0, "abcdef")};
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(IlmiConnState(1), 1);
    tick(21);
    ASSERT_EQ(IlmiConnState(1), 4);
    int sends = int(gets(take()).size());
    imeRec.ups.clear();
    for (int t = 0; t < 40 && imeRec.ups.empty(); t++) {
        tick();
        sends += int(gets(take()).size());
    }
    EXPECT_EQ(sends, 3) << "the Get and two retries";
    ASSERT_FALSE(imeRec.ups.empty());
    EXPECT_EQ(imeRec.ups.back().what, "DiscInd");
    EXPECT_EQ(imeRec.ups.back().status, 4);
}

} // namespace

namespace
{

/* An answer naming neither polled variable: connectivity lost at once
 * (reason 4), and a noSuchName for the port index counts as missing. */
TEST_F(ImeTest, ConnectivityAnswerForAnotherName)
{
    configure(1, 2, 10, 1, 20);
    MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 11, 2);
    scalars = {Bind(oidOf("1.3.6.1.4.1.353.2.1.4.0"), 's', 0, "abcdef")};
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(IlmiConnState(1), 1) << "port index missing, system identifier read";
    tick(21);
    auto f = take();
    ASSERT_EQ(f.size(), 1u);
    Pdu p(f[0].data);
    ASSERT_EQ(p.name(), oidOf("1.3.6.1.4.1.353.2.1.1.1.1.0"));
    imeRec.ups.clear();
    fromSwitch(0, snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(oidOf("1.3.6.1.4.1.353.2.1.1.1.2.0"), 'i', 1)}));
    ASSERT_FALSE(imeRec.ups.empty());
    EXPECT_EQ(imeRec.ups.back().what, "DiscInd");
    EXPECT_EQ(imeRec.ups.back().status, 4);
    EXPECT_EQ(IlmiConnState(1), 0);
}

} // namespace
