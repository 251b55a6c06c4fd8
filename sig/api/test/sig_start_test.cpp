// Start-up: the command line (trace letters, the -S rule, the usage exit)
// and the MTU command against a stand-in module.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../../kernel/core/include/sigapi_msg.h"
#include "fake_module.h"
#include "sigd.h"

namespace
{

int parse(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseArgs(0, int(args.size()), argv.data());
}

TEST(SigStart, OptionsSetTheTraceMaskRevisionAndMibSync)
{
    const char *sLine = "-S not supported, disable MIB Synchronization via config file\n";
    const struct {
        std::vector<std::string> args;
        U16 mask;
        U8 fg;
        U16 rev;
        bool sLine;
    } cases[] = {
        {{"uninetd"}, 0, 0, 2, false},
        {{"uninetd", "-D", "QmS"}, 9, 1, 2, false}, /* capital S is no letter */
        {{"uninetd", "-D", "aus"}, 22, 1, 2, false},
        {{"uninetd", "-S"}, 0, 0, 2, true},
        {{"uninetd", "-c", "1", "-S"}, 0, 0, 1, false},
    };
    for (const auto &c : cases) {
        DebugMode = InitDbgOn = 0;
        debugMask = 0;
        AtmConfIfRev = 2;
        No_MIB_Sync = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse(c.args), 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string what = c.args.size() > 1 ? c.args[1] : "none";
        EXPECT_EQ(debugMask, c.mask) << what;
        EXPECT_EQ(DebugMode, c.fg) << what;
        EXPECT_EQ(InitDbgOn, c.fg) << what;
        EXPECT_EQ(AtmConfIfRev, c.rev) << what;
        EXPECT_EQ(out.find(sLine) != std::string::npos, c.sLine) << what << ": " << out;
        EXPECT_EQ(No_MIB_Sync, 1) << what;
    }
}

TEST(SigStart, UnknownOptionPrintsTheUsageAndExits1)
{
    EXPECT_EXIT(
        {
            dup2(2, 1); /* the usage goes to standard output */
            parse({"uninetd", "-x"});
        },
        testing::ExitedWithCode(1), "modes: m - AAL, u - UME, s - QSAAL, q - Q.93b, a - API");
}

/* A module that registers no adapter ends the start-up with its line. */
TEST(SigStart, NoAdapterEndsTheStartUp)
{
    FakeModule mod;
    ASSERT_TRUE(mod.start());
    SysReInit();
    std::vector<uint8_t> sent;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fake_register(mod, 0, &sent, [] { return StartSig() == RFAILED; }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No ATM Interfaces Configured, Aborting\n"), std::string::npos) << out;
    CloseIO();
}

/* A driver enable for a port the driver never disabled is refused with its
 * line; the port is left alone. */
TEST(SigStart, DriverEnableOfAPortNeverDisabledIsRefused)
{
    SysReInit();
    ASSERT_EQ(SysServInit(), ROK);
    PortMemReInit();
    ASSERT_EQ(AllocSigPortDefs(1), ROK);
    U32 ctrl = LnkPort(0)->ctrl, state = LnkPort(0)->state;
    U8 body[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0}; /* action 1 (enable), link 0 */
    testing::internal::CaptureStdout();
    ProcAalMsg(sizeof body, body);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid PortStatusMsg: action unknow\n");
    EXPECT_EQ(LnkPort(0)->ctrl, ctrl);
    EXPECT_EQ(LnkPort(0)->state, state);
    FreeSigPortDefs();
    SysReInit();
}

/* The trace switch of 0x22/3: each layer's flags, the line it prints, and
 * an unknown layer refused with 153, nothing changed. */
TEST(SigStart, TraceSwitchSetsTheFlagsOfOneLayer)
{
    U8 *ilmi[] = {&dbUmMiLum, &dbSmMiLum, &dbSmLiUme, &dbUmUiUme, &dbUmLiAal};
    U8 *q93b[] = {&dbAmMiLam, &dbSmMiLam, &dbAmUiAmt, &dbAmLiAsd};
    auto sw = [](U8 layer, U8 on, std::string *out) {
        U8 pl[4] = {0, layer, on, 0};
        testing::internal::CaptureStdout();
        S16 r = SetSigmonitor(pl);
        *out = testing::internal::GetCapturedStdout();
        return r;
    };
    std::string out;
    DumpPacket = 0;
    EXPECT_EQ(sw(4, 1, &out), ROK);
    EXPECT_NE(out.find(" Turn ILMI Debugs On\n"), std::string::npos) << out;
    EXPECT_EQ(DumpPacket, 1u);
    for (U8 *f : ilmi)
        EXPECT_EQ(*f, 1);
    EXPECT_EQ(sw(2, 1, &out), ROK);
    EXPECT_NE(out.find(" Turn Signalling Debugs On\n"), std::string::npos) << out;
    for (U8 *f : q93b)
        EXPECT_EQ(*f, 1);
    EXPECT_EQ(sw(32, 1, &out), SIG_ST_BADPAR);
    EXPECT_EQ(out, "SetSigmonitor(): unknown layer\n");
    EXPECT_EQ(dbAnLiAmt, 0) << "nothing changed";
    EXPECT_EQ(sw(1, 0, &out), ROK);
    EXPECT_NE(out.find(" Turn API Debugs Off\n"), std::string::npos) << out;
    EXPECT_EQ(sw(0, 1, &out), ROK);
    EXPECT_EQ(out, "") << "layer 0 prints nothing";
    for (U8 *f : ilmi)
        EXPECT_EQ(*f, 0) << "all layers: switched off whatever was asked";
    for (U8 *f : q93b)
        EXPECT_EQ(*f, 0);
}

/* The MTU command: interfaces below 256 with an MTU below 65535 get it set;
 * in every case the module then hears that the interface is ready (code 17),
 * also when the interface could not take the MTU. */
std::vector<std::pair<std::string, int>> mtuSet;
int mtuNoDevice(const char *ifName, int mtu) { return mtuSet.push_back({ifName, mtu}), ENODEV; }

TEST(SigStart, MtuCommandReportsTheInterfaceReadyWhateverItsOutcome)
{
    FakeModule mod;
    ASSERT_TRUE(mod.start());
    SysReInit();
    ASSERT_EQ(SysServInit(), ROK);
    MsgReInit();
    MacIOReInit();
    std::vector<uint8_t> sent;
    ASSERT_TRUE(fake_register(mod, 1, &sent));
    timeval tv = {5, 0};
    setsockopt(mod.cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int (*saved)(const char *, int) = sigSetIfMtu;
    sigSetIfMtu = mtuNoDevice;
    const struct {
        U32 ifNum, mtu;
        bool set;
    } cases[] = {{240, 9180, true}, {33, 65535, false}, {0, 1500, true}};
    for (const auto &c : cases) {
        mtuSet.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ChngMtu(c.ifNum, c.mtu), ROK);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mtuSet.size(), c.set ? 1u : 0u) << c.ifNum;
        if (c.set && !mtuSet.empty()) {
            EXPECT_EQ(mtuSet[0].first, "lanmux" + std::to_string(c.ifNum));
            EXPECT_EQ(mtuSet[0].second, int(c.mtu));
            EXPECT_NE(out.find("SYSTEM CMD: SIOCSIFMTU lanmux" + std::to_string(c.ifNum) + " mtu " +
                               std::to_string(c.mtu) + ", errno: 19"),
                      std::string::npos)
                << out;
        }
        ustr_rec h;
        std::vector<uint8_t> d = mod.recvRec(&h);
        ASSERT_EQ(d.size(), 8 + sizeof(LNKSTATUS)) << "no answer for " << c.ifNum;
        LNKSTATUS ls;
        memcpy(&ls, d.data() + 8, sizeof ls);
        EXPECT_EQ(ls.code, LNK_LEC_READY);
        EXPECT_EQ(ls.adapter, c.ifNum);
    }
    sigSetIfMtu = saved;
    CloseIO();
}

} // namespace
