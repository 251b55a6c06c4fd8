// Address registration and the layer interfaces against a scripted switch,
// timers driven by the virtual 100 ms tick.
#include "ime_fixture.h"

#include <functional>
#include <map>

namespace
{

int count(const std::vector<ImeRecord::Frame> &f, int cmd)
{
    int n = 0;
    for (auto &x : f) {
        Pdu p(x.data);
        n += p.ok() && p.cmd() == cmd;
    }
    return n;
}

const ImeRecord::Up *lastUp(const char *what)
{
    for (size_t i = imeRec.ups.size(); i-- > 0;)
        if (imeRec.ups[i].what == what)
            return &imeRec.ups[i];
    return nullptr;
}

/* Link up and start: coldStart trap and the address-table GetNext; the
 * switch writes the prefix, the table is empty, twelve auto-configuration
 * Gets in column order, then the registration and its org-scope Set. */
TEST_F(ImeTest, RegistrationFromColdStartToConfirm)
{
    configure(1);
    connect(0);
    EXPECT_EQ(AddRegState(1), 3);
    auto f = take();
    ASSERT_EQ(f.size(), 2u);
    Pdu trap(f[0].data), gn(f[1].data);
    EXPECT_EQ(trap.cmd(), SNMP_MSG_TRAP);
    EXPECT_EQ(gn.cmd(), SNMP_MSG_GETNEXT);
    imeRec.sent = f;
    /* the switch: prefix after the trap, noSuchName for the table, then the Gets */
    std::vector<long> cols;
    for (int r = 0; r < 30; r++) {
        auto fr = take();
        if (fr.empty())
            break;
        for (auto &x : fr) {
            Pdu p(x.data);
            if (p.cmd() == SNMP_MSG_GET)
                cols.push_back(long(p.name()[11]));
        }
        imeRec.sent = fr;
        actAsSwitch(0, 1);
    }
    EXPECT_EQ(cols, (std::vector<long>{2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})) << "VarOIDs order";
    EXPECT_EQ(imeRec.autoConfCalls, 1);
    ASSERT_EQ(imeRec.autoConf.size(), 12u);
    for (auto &r : imeRec.autoConf)
        EXPECT_EQ(r.missing, 1u) << "the switch answered noSuchName for column " << r.column;
    const ImeRecord::Up *cfm = lastUp("AddCfm");
    ASSERT_TRUE(cfm);
    EXPECT_EQ(cfm->status, 0);
    EXPECT_EQ(cfm->addr.len, 20);
    EXPECT_EQ(cfm->addr.a[0], 0x47);
    EXPECT_EQ(AddRegState(1), 4);
    EXPECT_TRUE(DictIsEmpty(pAddRegReqIDs)) << "every answered id forgotten";
}

/* Retry 3 s, 2 retries: GetNext at 0, 3 and 6 s, state 2 at 9 s, and the
 * table check again 12 s later. */
TEST_F(ImeTest, SilentSwitchRetriesThenRestarts)
{
    configure(1, 2, 30);
    connect(0);
    EXPECT_EQ(count(take(), SNMP_MSG_GETNEXT), 1);
    int sends[200] = {};
    int state2At = -1, again = -1;
    for (int t = 1; t <= 220; t++) {
        tick();
        auto f = take();
        sends[t / 10] += count(f, SNMP_MSG_GETNEXT);
        if (state2At < 0 && AddRegState(1) == 2)
            state2At = t;
        if (state2At > 0 && again < 0 && count(f, SNMP_MSG_GETNEXT))
            again = t;
    }
    EXPECT_EQ(sends[3], 1) << "first retry at 3 s";
    EXPECT_EQ(sends[6], 1) << "second retry at 6 s";
    /* the first timer, started between ticks, loses its first 100 ms only at
     * the second tick; the ones started in callbacks run exactly */
    EXPECT_EQ(state2At, 91) << "state 2 at 9 s";
    EXPECT_EQ(again, 211) << "the check restarts 12 s later";
}

/* A coldStart trap from the switch in state 3 restarts the check; the
 * GetNext follows at the next retry expiry. */
TEST_F(ImeTest, ColdStartInState3)
{
    configure(1, 5, 10);
    connect(0);
    take();
    fromSwitch(0, coldStartTrap());
    auto f = take();
    EXPECT_EQ(f.size(), 0u) << "nothing at once";
    tick(11);
    EXPECT_EQ(count(take(), SNMP_MSG_GETNEXT), 1) << "at the retry expiry";
    EXPECT_EQ(AddRegState(1), 3);
}

/* Registrations queue while one is current; removal fails the pending ones. */
TEST_F(ImeTest, QueuedRegistrationsAndRemoval)
{
    configure(1, 5, 10);
    imeRec.registerOnPrefix = false;
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(AddRegState(1), 4);
    Pst p{};
    UmeAddr a{20, {0x47}}, b{20, {0x47, 1}}, c{20, {0x47, 2}};
    UmUiUmeAddReq(&p, 0, 0, &a);
    UmUiUmeAddReq(&p, 0, 0, &b);
    auto f = take();
    EXPECT_EQ(count(f, SNMP_MSG_SET), 1) << "the second waits its turn";
    imeRec.sent = f;
    actAsSwitch(0);
    int ok = 0;
    for (auto &u : imeRec.ups)
        ok += u.what == "AddCfm" && u.status == 0;
    EXPECT_EQ(ok, 2) << "each confirmed in turn";
    /* an 8-octet address must end in the nibble F */
    UmeAddr e8{8, {0x39, 1, 2, 3, 4, 5, 6, 0x12}};
    UmUiUmeAddReq(&p, 0, 0, &e8);
    ASSERT_TRUE(lastUp("AddCfm"));
    EXPECT_EQ(lastUp("AddCfm")->status, 3);
    /* pending at removal: failed with 5 */
    UmUiUmeAddReq(&p, 0, 0, &a);
    UmUiUmeAddReq(&p, 0, 0, &c);
    imeRec.ups.clear();
    UmMngmt m{};
    m.elmnt = UM_STDLSAP;
    m.elmntInst = 0;
    m.body[0] = 7;
    Pst sm{};
    UmMiLumCntrlReq(&sm, &m);
    ASSERT_EQ(imeRec.ups.size(), 1u);
    EXPECT_EQ(imeRec.ups[0].what, "AddCfm");
    EXPECT_EQ(imeRec.ups[0].status, 5);
    EXPECT_EQ(AddRegState(1), -1);
    EXPECT_EQ(umSapState(0), -1);
}

/* Port change detection after the first registration: the first answer is
 * the reference, the same entry soaks again, an emptied table (the switch
 * forgot the port) takes ILMI down with reason 3. */
TEST_F(ImeTest, PortChangeDetection)
{
    configure(1, 2, 10, 1, 20); /* retry 1 s, 2 retries, soak 2 s */
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(AddRegState(1), 4);
    ASSERT_TRUE(lastUp("AddCfm"));
    UmeAddr reg = lastUp("AddCfm")->addr;
    EXPECT_EQ(PortChngState(1), 1) << "the first answer is the reference: soaking";
    tick(21);
    EXPECT_EQ(PortChngState(1), 4) << "polling";
    auto answerWith = [&](bool entry) {
        for (auto &f : take()) {
            Pdu p(f.data);
            ASSERT_EQ(p.cmd(), SNMP_MSG_GETNEXT);
            std::vector<oid> n = oidOf("1.3.6.1.4.1.353.2.6.1.1.3.0.20");
            for (int i = 0; i < 20; i++)
                n.push_back(reg.a[i]);
            fromSwitch(0, entry ? snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(n, 'i', 1)})
                                : snmpMsg(SNMP_MSG_RESPONSE, p.p->reqid, {Bind(p.name())}, "ILMI", 0, 2, 1));
        }
    };
    answerWith(true);
    EXPECT_EQ(PortChngState(1), 1) << "unchanged";
    tick(21);
    imeRec.ups.clear();
    answerWith(false);
    ASSERT_TRUE(lastUp("DiscInd"));
    EXPECT_EQ(lastUp("DiscInd")->status, 3) << "port change";
    EXPECT_EQ(AddRegState(1), 0);
    EXPECT_EQ(PortChngState(1), 0);
}

/* A switch that stops answering the port-change poll: after the retries,
 * ILMI connectivity lost (reason 4). */
TEST_F(ImeTest, PortChangeSilentSwitch)
{
    configure(1, 2, 10, 1, 20);
    connect(0);
    actAsSwitch(0);
    ASSERT_EQ(PortChngState(1), 1);
    tick(21);
    ASSERT_EQ(PortChngState(1), 4);
    take();
    imeRec.ups.clear();
    tick(40);
    ASSERT_TRUE(lastUp("DiscInd"));
    EXPECT_EQ(lastUp("DiscInd")->status, 4);
}

/* The address-registration machine row by row: every (state, event) pair
 * goes to the table's next state, and a pair the table does not list prints
 * its BONG line and leaves the state. */
TEST_F(ImeTest, AddressRegistrationEveryRow)
{
    /* next state per event 1-19 (6 and 7 are never sent); -1 unexpected */
    static const int next[7][20] = {
        /*     0   1   2   3   4   5  6  7   8   9  10  11  12  13  14  15  16  17  18  19 */
        /*0*/ {0, 0, 0, 0, -1, -1, 0, 0, 0, -1, 1, 0, 0, 0, 0, -1, 0, 0, 0, -1},
        /*1*/ {0, 3, -1, -1, -1, -1, 0, 0, -1, -1, -1, 0, -1, -1, -1, -1, -1, 1, 1, -1},
        /*2*/ {0, -1, 1, 3, -1, -1, 0, 0, -1, 3, -1, 0, -1, -1, -1, -1, 3, 2, 2, -1},
        /*3*/ {0, -1, 1, 3, 2, 3, 0, 0, 4, -1, -1, 0, 3, 3, 4, -1, -1, 3, 3, -1},
        /*4*/ {0, -1, 1, 0, 4, 4, 0, 0, 4, -1, -1, 0, 5, 4, -1, 0, -1, 4, 4, 0},
        /*5*/ {0, -1, 1, 0, 4, 5, 0, 0, 4, -1, -1, 0, 4, 4, -1, 0, -1, 5, 5, 0},
        /*6*/ {0, -1, 1, 0, 2, 6, 0, 0, 6, -1, -1, 0, 6, 6, -1, -1, -1, 6, 6, -1},
    };
    UmeAddr a{20, {0x47}};
    auto send = [&](U32 ev) { ASSERT_EQ(AddRegSendEvent(1, ev, ev == 18 ? 2 : 1, &a, 5, 0), 0); };
    /* 0 stopped with the link down; 1 started, link down; 3 table check;
     * 2 silent switch; 4 ready; 5 org scope; 6 auto-configuration */
    auto bring = [&](int state) {
        /* atmfAtmLayerUniType 2 turns auto-configuration on */
        MibSetInt(MibGetAtmfAtmLayerGroup(), 1, 8, state == 6 ? 2 : 1);
        if (state == 1)
            send(10);
        if (state >= 2) {
            send(1);
            send(10);
        }
        if (state == 2)
            send(4);
        if (state >= 4)
            send(8);
        if (state == 5)
            send(12);
        ASSERT_EQ(AddRegState(1), state);
    };
    for (int st = 0; st <= 6; st++)
        for (U32 ev = 1; ev <= 19; ev++) {
            if (ev == 6 || ev == 7)
                continue;
            TearDown();
            SetUp();
            configure(1);
            bring(st);
            testing::internal::CaptureStdout();
            send(ev);
            std::string out = testing::internal::GetCapturedStdout();
            bool bong = out.find("BONG! RunAddRegFSM: unexpected event \"" + std::string(AddRegEventToString(ev)) +
                                 "\" on interface 1 in state " + std::to_string(st)) != std::string::npos;
            int want = next[st][ev];
            EXPECT_EQ(bong, want < 0) << "state " << st << " event " << ev << ": " << out;
            EXPECT_EQ(AddRegState(1), want < 0 ? st : want) << "state " << st << " event " << ev;
        }
}

/* The port-change machine row by row, events sent directly. */
TEST_F(ImeTest, PortChangeEveryRow)
{
    /* next state per event 1-9; -1 unexpected */
    static const std::map<int, std::vector<int>> next = {
        /*          1   2   3   4   5   6   7   8   9 */
        {0, {0, 4, 0, -1, -1, 0, 0, 0, -1, 0}},
        {1, {0, -1, 0, -1, -1, -1, -1, -1, 4, -1}},
        {4, {0, -1, 0, 0, 4, 0, 1, 4, -1, 0}},
    };
    UmeAddr a{20, {0x47, 1}};
    for (auto &[st, row] : next)
        for (U32 ev = 1; ev <= 9; ev++) {
            TearDown();
            SetUp();
            configure(1, 2, 10, 1, 20);
            if (st != 0)
                PortChngSendEvent(1, 1, 0, nullptr);
            if (st == 1)
                PortChngSendEvent(1, 6, 7, &a); /* the first answer becomes the reference */
            ASSERT_EQ(PortChngState(1), st);
            testing::internal::CaptureStdout();
            PortChngSendEvent(1, ev, 7, &a);
            std::string out = testing::internal::GetCapturedStdout();
            bool bong = out.find("BONG! RunPortChngFSM: unexpected event \"" + std::string(PortChngEventToString(ev)) +
                                 "\" on interface 1") != std::string::npos;
            int want = row[ev];
            EXPECT_EQ(bong, want < 0) << "state " << st << " event " << ev << ": " << out;
            EXPECT_EQ(PortChngState(1), want < 0 ? st : want) << "state " << st << " event " << ev;
        }
}

/* The layer interfaces: invalid events answer 1; status and statistics. */
TEST_F(ImeTest, LayerInterfaces)
{
    configure(2);
    Pst p{};
    EXPECT_EQ(UmUiUmeConReq(&p, 5, 0), RFAILED) << "no such SAP";
    EXPECT_EQ(UmUiUmeDiscReq(&p, 7), RFAILED);
    connect(0);
    EXPECT_EQ(UmUiUmeConReq(&p, 0, 0), RFAILED) << "connected: cause 12";
    EXPECT_EQ(UmUiUmeBndReq(&p, 0, 0), RFAILED) << "bind while connected: cause 4";
    EXPECT_EQ(UmUiUmeExamReq(&p, 0), RFAILED);
    EXPECT_EQ(UmUiUmeNextReq(&p, 0), RFAILED);
    UmMngmt m{};
    m.elmnt = UM_STDLSAP;
    m.elmntInst = 0;
    EXPECT_EQ(UmMiLumStaReq(&p, &m), ROK);
    U16 vci;
    memcpy(&vci, m.body + 2, 2);
    EXPECT_EQ(vci, 16);
    EXPECT_EQ(m.body[4], 2);
    EXPECT_EQ(m.body[6], 2);
    m.elmnt = UM_STSID;
    EXPECT_EQ(UmMiLumStaReq(&p, &m), ROK);
    EXPECT_EQ(m.body[0], 4);
    EXPECT_STREQ(reinterpret_cast<char *>(m.body + 4), "6545282");
    fromSwitch(0, coldStartTrap());
    m.elmnt = UM_STDLSAP;
    EXPECT_EQ(UmMiLumStsReq(&p, 0, &m), ROK);
    U32 rx;
    memcpy(&rx, m.body, 4);
    EXPECT_EQ(rx, 1u);
    EXPECT_EQ(UmMiLumStsReq(&p, 1, &m), ROK);
    memcpy(&rx, m.body, 4);
    EXPECT_EQ(rx, 0u) << "action 0 reset them";
    /* a SAP configured twice: refused with the message */
    UmMngmt s{};
    s.elmnt = UM_STDLSAP;
    s.elmntInst = 1;
    UmCfg c{};
    c.aalSapId = 3;
    c.ifIndex = 2;
    memcpy(s.body, &c, sizeof c);
    EXPECT_EQ(UmMiLumCfgReq(&p, &s), RFAILED);
    /* a disconnect indication, then a connect opens the VC again */
    UmLiAalDiscInd(&p, 0, 0, 3, 0);
    ASSERT_TRUE(lastUp("DiscInd"));
    EXPECT_EQ(lastUp("DiscInd")->status, 6);
    EXPECT_EQ(umChanState(0), 0);
    connect(0);
    EXPECT_EQ(umChanState(0), 2);
}

/* Each primitive for a SAP that is not configured reports its own cause. */
TEST_F(ImeTest, InvalidEventsReportTheirCause)
{
    configure(2);
    Pst p{};
    UmeAddr a{20, {0x47}};
    struct Case {
        const char *what;
        std::function<S16()> call;
        U8 cause;
    } cases[] = {
        {"BndReq", [&] { return UmUiUmeBndReq(&p, 0, 9); }, 4},
        {"UbndReq", [&] { return UmUiUmeUbndReq(&p, 9, 0); }, 8},
        {"ConReq", [&] { return UmUiUmeConReq(&p, 9, 0); }, 12},
        {"DiscReq", [&] { return UmUiUmeDiscReq(&p, 9); }, 16},
        {"AalDiscInd", [&] { return UmLiAalDiscInd(&p, 9, 0, 3, 0); }, 18},
        {"AalDatCfm", [&] { return UmLiAalDatCfm(&p, 9, 0, 0, nullptr); }, 21},
        {"AalDatInd", [&] { return UmLiAalDatInd(&p, 9, 0, 0, 0, 0, 0, nullptr); }, 22},
        {"UDatReq", [&] { return UmUiUmeUDatReq(&p, 9, nullptr); }, 24},
        {"UDatRsp", [&] { return UmUiUmeUDatRsp(&p, 9, nullptr); }, 27},
        {"AddReq", [&] { return UmUiUmeAddReq(&p, 9, 0, &a); }, 128},
        {"AddRsp", [&] { return UmUiUmeAddRsp(&p, 9, 0, 1, &a); }, 131},
        {"RemReq", [&] { return UmUiUmeRemReq(&p, 9, 0, &a); }, 132},
        {"AalConCfm", [&] { return UmLiAalConCfm(&p, 9, 0, 0); }, 155},
    };
    for (auto &c : cases) {
        imeRec.staInds.clear();
        EXPECT_EQ(c.call(), RFAILED) << c.what;
        ASSERT_EQ(imeRec.staInds.size(), 1u) << c.what;
        EXPECT_EQ(imeRec.staInds[0].event, 5) << c.what;
        EXPECT_EQ(imeRec.staInds[0].sap, 0xFFFF) << c.what;
        EXPECT_EQ(imeRec.staInds[0].cause, c.cause) << c.what;
    }
    /* a connection taken down: event 4, cause 0; none while unsolicited status is off */
    connect(0);
    imeRec.staInds.clear();
    EXPECT_EQ(UmUiUmeDiscReq(&p, 0), ROK);
    ASSERT_EQ(imeRec.staInds.size(), 1u);
    EXPECT_EQ(imeRec.staInds[0].event, 4);
    EXPECT_EQ(imeRec.staInds[0].sap, 0);
    EXPECT_EQ(imeRec.staInds[0].cause, 0);
    UmMngmt g{};
    g.elmnt = UM_STGEN;
    g.body[0] = 2;
    g.body[1] = 3;
    EXPECT_EQ(UmMiLumCntrlReq(&p, &g), ROK);
    imeRec.staInds.clear();
    UmUiUmeConReq(&p, 9, 0);
    EXPECT_TRUE(imeRec.staInds.empty());
}

using ImeDeath = ImeTest;
TEST_F(ImeDeath, FatalCodes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    configure(1);
    UmMngmt g{};
    g.elmnt = UM_STGEN;
    Pst p{};
    EXPECT_EXIT(UmMiLumCfgReq(&p, &g), ::testing::ExitedWithCode(25220 & 0xff), "") << "second general configuration";
    UmMngmt s{};
    s.elmnt = UM_STDLSAP;
    s.elmntInst = 4;
    EXPECT_EXIT(UmMiLumCfgReq(&p, &s), ::testing::ExitedWithCode(25223 & 0xff), "");
    s.elmnt = 3;
    EXPECT_EXIT(UmMiLumCfgReq(&p, &s), ::testing::ExitedWithCode(25224 & 0xff), "");
    EXPECT_EXIT(UmMiLumCfgReq(&p, nullptr), ::testing::ExitedWithCode(25297 & 0xff), "");
    UmMngmt c{};
    c.elmnt = UM_STDLSAP;
    c.elmntInst = 0;
    c.body[0] = 9;
    EXPECT_EXIT(UmMiLumCntrlReq(&p, &c), ::testing::ExitedWithCode(25235 & 0xff), "");
    c.body[0] = 1;
    c.body[1] = 2;
    EXPECT_EXIT(UmMiLumCntrlReq(&p, &c), ::testing::ExitedWithCode(25233 & 0xff), "");
    UmeAddr a{20, {0x47}};
    EXPECT_EXIT(UmUiUmeAddReq(&p, 0, 0, &a), ::testing::ExitedWithCode(25045 & 0xff), "") << "not connected";
    /* the control, status and statistics requests' own checks */
    auto rec = [](U16 elmnt, U16 inst, U8 b0 = 0, U8 b1 = 0) {
        UmMngmt m{};
        m.elmnt = elmnt;
        m.elmntInst = inst;
        m.body[0] = b0;
        m.body[1] = b1;
        return m;
    };
    struct Case {
        int code;
        std::function<void()> call;
    } cases[] = {
        {25225, [&] { UmMiLumCntrlReq(&p, nullptr); }},
        {25298,
         [&] {
             auto m = rec(UM_STGEN, 0, 1, 3);
             UmMiLumCntrlReq(nullptr, &m);
         }},
        {25228,
         [&] {
             auto m = rec(UM_STGEN, 0, 1, 2);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25229,
         [&] {
             auto m = rec(UM_STGEN, 0, 2, 1);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25230,
         [&] {
             auto m = rec(UM_STGEN, 0, 9, 3);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25236,
         [&] {
             auto m = rec(7, 0, 1, 1);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25231,
         [&] {
             auto m = rec(UM_STDLSAP, 5, 1, 1);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25234,
         [&] {
             auto m = rec(UM_STDLSAP, 0, 2, 2);
             UmMiLumCntrlReq(&p, &m);
         }},
        {25237, [&] { UmMiLumStaReq(&p, nullptr); }},
        {25299,
         [&] {
             auto m = rec(UM_STDLSAP, 0);
             UmMiLumStaReq(nullptr, &m);
         }},
        {25241,
         [&] {
             auto m = rec(UM_STDLSAP, 5);
             UmMiLumStaReq(&p, &m);
         }},
        {25243,
         [&] {
             auto m = rec(3, 0);
             UmMiLumStaReq(&p, &m);
         }},
        {25244, [&] { UmMiLumStsReq(&p, 0, nullptr); }},
        {25251,
         [&] {
             auto m = rec(3, 0);
             UmMiLumStsReq(&p, 0, &m);
         }},
        {25248,
         [&] {
             auto m = rec(UM_STDLSAP, 5);
             UmMiLumStsReq(&p, 0, &m);
         }},
        {25250,
         [&] {
             auto m = rec(UM_STDLSAP, 0);
             UmMiLumStsReq(&p, 2, &m);
         }},
        {25062, [&] { UmUiUmeRemReq(&p, 0, 0, &a); }},
    };
    for (auto &c : cases)
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(c.code & 0xff), "") << c.code;
}

} // namespace
