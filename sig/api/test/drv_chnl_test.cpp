// Driver channel against a stand-in module: a device socket under a temporary
// root that answers the registration and sends driver messages, as the
// module does; the daemon side registers, reads and dispatches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "sigapi.h"
#include "../../../kernel/core/include/sigapi_msg.h"
#include "fake_module.h"

namespace
{

// Handlers record what they were given.
struct Seen {
    std::vector<std::pair<std::string, uint32_t>> calls;
} seen;
S16 hLink(U32 len, U8 *) { return seen.calls.push_back({"LinkMsg", len}), 0; }
S16 hDai(U32 len, U8 *) { return seen.calls.push_back({"ProcDaiMsg", len}), 0; }
S16 hRev(U32 len, U8 *b) { return seen.calls.push_back({"UpdateGlblApiRev", b[0]}), 0; }
S16 hPreCfg(U8 link) { return seen.calls.push_back({"LnkPreCfg", link}), 0; }
S16 hCmd33(U8 *, U32 len) { return seen.calls.push_back({"cmd33", len}), 0; }
S16 hFrame(U32 link, U16, U16 vci, U8, Buffer *b)
{
    seen.calls.push_back({"frame" + std::to_string(link) + "/" + std::to_string(vci), U32(b->len)});
    SPutMsg(b);
    return 0;
}

S16 hLongFrame(U32 link, U16, U16 vci, const U8 *f, S32 len)
{
    bool same = true; // the frame's bytes count 0, 1, 2, ...
    for (S32 i = 0; i < len; i++)
        same = same && f[i] == U8(i);
    seen.calls.push_back({"long" + std::to_string(link) + "/" + std::to_string(vci) + (same ? "" : "!"), U32(len)});
    return 0;
}

class DrvChnl : public ::testing::Test
{
protected:
    FakeModule mod;
    void SetUp() override
    {
        ASSERT_TRUE(mod.start());
        STmrUseRealClock(0);
        SysReInit();
        ASSERT_EQ(SysServInit(), ROK);
        drvHandlers = DrvHandlers{hLink, nullptr, hDai, nullptr, nullptr, hRev, hPreCfg, hFrame, hLongFrame};
        MsgReInit();
        MacIOReInit();
        ApiCmdFn blk[16] = {};
        blk[1] = hCmd33; // third block: generic codes 32-47
        ApiCmdFn none[16] = {};
        RegMsgFunc(none);
        RegMsgFunc(none);
        RegMsgFunc(blk);
        seen.calls.clear();
    }
    void TearDown() override { CloseIO(); }

    // Registers through the stand-in with `ready` adapters.
    void registerWith(uint16_t ready, std::vector<uint8_t> *sent) { EXPECT_TRUE(fake_register(mod, ready, sent)); }
    // Reads until the channel has nothing more; the stand-in has sent
    // everything already (a send on a local socket is queued at once).
    void drain()
    {
        while (RdChnl(AtmFd) == 0) {
        }
    }
};

TEST_F(DrvChnl, RegistersAndDispatchesEachType)
{
    std::vector<uint8_t> sent;
    registerWith(2, &sent);
    ASSERT_EQ(sent.size(), 8u);
    const uint8_t want[8] = {0, 0, 0, 0, 0, 0, 31, 0};
    EXPECT_EQ(0, memcmp(sent.data(), want, 8));
    EXPECT_EQ(GetLinkCnt(), 2);

    SigApiDef rev = {2};
    mod.up(DRV_APIREV, &rev, sizeof rev);
    for (uint8_t link : {0, 3}) {
        AtmPortDef pd = {};
        pd.three = 3;
        pd.link = link;
        pd.max_vci = 4095;
        mod.up(DRV_PORTDEF, &pd, sizeof pd);
    }
    uint8_t dai[40] = {};
    mod.up(DRV_DAI, dai, sizeof dai);
    mod.up(DRV_DAI, dai, sizeof dai);
    uint8_t frame[76] = {};
    DrvFrameHdr fh = {60, 1, 0, 5, 0, {0, 0, 0}};
    memcpy(frame, &fh, sizeof fh);
    mod.up(DRV_FRAME, frame, sizeof frame);
    uint8_t api[36] = {33};
    mod.up(DRV_APICMD, api, sizeof api);
    drain();

    std::vector<std::pair<std::string, uint32_t>> want2 = {
        {"UpdateGlblApiRev", 2}, {"LnkPreCfg", 0}, {"LnkPreCfg", 3}, {"ProcDaiMsg", 40},
        {"ProcDaiMsg", 40},      {"frame1/5", 60}, {"cmd33", 36}};
    EXPECT_EQ(seen.calls, want2);
    EXPECT_EQ(hwlnkdef[3][17], 3);
    uint16_t maxVci;
    memcpy(&maxVci, &hwlnkdef[3][12], 2);
    EXPECT_EQ(maxVci, 4095);
}

// SSCOP PDUs of any legal size reach the AAL service: those that fit a
// message buffer in one, longer ones flat; messages longer than that are
// read to their end and dropped with a line, and the channel goes on.
TEST_F(DrvChnl, FramesOfAnyLegalSizeReachTheAalService)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    auto frame = [&](uint32_t len, uint32_t type = DRV_FRAME) {
        std::vector<uint8_t> b(16 + len);
        DrvFrameHdr fh = {len, 0, 0, 5, 0, {0, 0, 0}};
        memcpy(b.data(), &fh, sizeof fh);
        for (uint32_t i = 0; i < len; i++)
            b[16 + i] = uint8_t(i);
        mod.up(type, b.data(), uint32_t(b.size()));
    };
    frame(1000);          // 8 + 16 + 1000: one message buffer
    frame(1001);          // one byte more
    frame(4096 + 16);     // the largest SSCOP PDU
    frame(4096 + 17);     // longer than any
    frame(2000, DRV_DAI); // no other message is that long
    uint8_t api[36] = {33};
    mod.up(DRV_APICMD, api, sizeof api);
    testing::internal::CaptureStderr();
    drain();
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"frame0/5", 1000}, {"long0/5", 1001}, {"long0/5", 4112}, {"cmd33", 36}};
    EXPECT_EQ(seen.calls, want);
    for (const char *line : {"drop message of 4137 bytes", "msgtype 0x6 of 2016 bytes"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

TEST_F(DrvChnl, MalformedMessagesAreDroppedWithALine)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    uint8_t b[200] = {};
    mod.up(DRV_LNKSTATUS, b, 31); // shorter than LNKSTATUS
    b[0] = 60;                    // command code outside the table
    mod.up(DRV_APICMD, b, 36);
    b[0] = 34; // empty slot
    mod.up(DRV_APICMD, b, 36);
    b[0] = 33;
    b[16] = 8; // link 8
    mod.up(DRV_APICMD, b, 36);
    b[16] = 0;
    AtmPortDef pd = {};
    pd.link = 9;
    mod.up(DRV_PORTDEF, &pd, sizeof pd); // link out of range
    b[11] = 8;
    mod.up(DRV_HWLNKDEF, b, HWLNKDEF_SIZE);
    mod.up(DRV_FRAME, b, 10); // frame shorter than its header
    DrvFrameHdr fh = {4, 8, 0, 5, 0, {0, 0, 0}};
    memcpy(b, &fh, sizeof fh);
    mod.up(DRV_FRAME, b, 20); // frame for link 8
    testing::internal::CaptureStderr();
    drain();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen.calls.empty());
    for (const char *line : {"msgtype 0x1: body 31 bytes", "API command 60: no handler", "API command 34: no handler",
                             "API command 33 for link 8", "msgtype 0x9 for link 9", "msgtype 0x5 for link 8",
                             "frame: body 10 bytes", "frame for link 8"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

TEST_F(DrvChnl, FramingLossAndBadTypesStopTheDaemon)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    uint8_t b[100] = {};
    mod.up(DRV_DAI, b, 92, 100); // header says 100, 92 arrive
    EXPECT_EXIT(CheckIO(nullptr, nullptr, 0x10, 0, nullptr), ::testing::ExitedWithCode(31609 & 0xff), "");
    RdChnl(AtmFd); // consume it here too
    mod.up(DRV_PVCMGMT, b, 4);
    EXPECT_EXIT(RdChnl(AtmFd), ::testing::ExitedWithCode(31063 & 0xff), "");
    EXPECT_EXIT(WrtMsg(4, 3, b), ::testing::ExitedWithCode(31608 & 0xff), "");
    EXPECT_EXIT(SndFrmMsg(b, 0, 0, 0, 5, 0), ::testing::ExitedWithCode(31601 & 0xff), "");
}

// Before the call API is configured (again, after a global restart) a
// connect request finds no handler: it is answered with a release
// indication carrying cause 41 and the module's id, other codes are dropped.
TEST_F(DrvChnl, ConnectRequestWithoutHandlerIsRefusedWithCause41)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    MsgReInit();
    ApiMsg m = {};
    m.cmd = API_CONN_REQ;
    m.suId = 7;
    m.sapId = 32;
    mod.up(DRV_APICMD, &m, API_CONREQ_MSG_SIZE);
    m.cmd = API_CONN_REL;
    mod.up(DRV_APICMD, &m, API_REL_MSG_SIZE);
    drain();
    ustr_rec h;
    std::vector<uint8_t> d = mod.recvRec(&h);
    ASSERT_EQ(d.size(), 8 + sizeof(ApiMsg));
    ApiMsg r;
    memcpy(&r, d.data() + 8, sizeof r);
    EXPECT_EQ(r.cmd, uint32_t(API_REL_IND));
    EXPECT_EQ(r.suId, 7u);
    EXPECT_EQ(r.u.rel.cause.flags & 1, 1);
    EXPECT_EQ(r.u.rel.cause.value, 41);
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(DrvChnl, WritesOneRecordPerMessage)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    LNKSTATUS ls = {};
    ls.code = LNK_UP;
    EXPECT_EQ(WrtMsg(sizeof ls, DRV_LNKSTATUS, &ls), ROK);
    uint8_t frame[60];
    memset(frame, 0xAB, sizeof frame);
    EXPECT_EQ(SndFrmMsg(frame, 60, 0, 0, 5, 1), ROK);
    ustr_rec h;
    std::vector<uint8_t> d = mod.recvRec(&h);
    ASSERT_EQ(d.size(), 40u);
    uint32_t w[2];
    memcpy(w, d.data(), 8);
    EXPECT_EQ(w[0], 32u);
    EXPECT_EQ(w[1], 1u);
    d = mod.recvRec(&h);
    ASSERT_EQ(d.size(), 84u);
    memcpy(w, d.data(), 8);
    EXPECT_EQ(w[0], 76u);
    EXPECT_EQ(w[1], 0u);
    DrvFrameHdr fh;
    memcpy(&fh, d.data() + 8, sizeof fh);
    EXPECT_EQ(fh.len, 60u);
    EXPECT_EQ(fh.vci, 5);
    EXPECT_EQ(fh.flag, 1);
    EXPECT_EQ(d[24], 0xAB);
    CloseIO();
    EXPECT_EQ(WrtMsg(sizeof ls, DRV_LNKSTATUS, &ls), ROK); // closed: dropped
}

// A write that finds the stream full waits until the module reads, rather
// than dropping the message.
TEST_F(DrvChnl, WriteToAFullStreamWaitsForRoom)
{
    std::vector<uint8_t> sent;
    registerWith(1, &sent);
    ustr_rec fill{};
    fill.kind = USTR_MSG;
    fill.ctllen = -1;
    fill.datalen = 0;
    size_t filled = 0;
    while (::send(AtmFd, &fill, sizeof fill, MSG_DONTWAIT) == ssize_t(sizeof fill))
        filled++;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);

    uint8_t body[36] = {0x5a};
    S16 rc = RFAILED;
    std::thread writer([&] { rc = WrtMsg(sizeof body, DRV_APICMD, body); });
    usleep(50000);        /* lets the writer find the stream full first */
    timeval tv = {10, 0}; /* a lost write leaves one record short: fail, never hang */
    setsockopt(mod.cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> last;
    for (size_t i = 0; i <= filled; i++) {
        ustr_rec h;
        last = mod.recvRec(&h);
    }
    writer.join();
    EXPECT_EQ(rc, ROK);
    ASSERT_EQ(last.size(), 8 + sizeof body);
    EXPECT_EQ(last[8], 0x5a);
}

} // namespace
