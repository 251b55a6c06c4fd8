// The daemon's stream end to end: registration and the messages that follow,
// relayed signalling requests and their completion, frames to the adapter,
// daemon-gone processing, and clients that leave while their request is held.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "dai_env.h"
#include "lanmux_rec.h"
#include "ustreams.h"

namespace
{

class DaiDaemon : public DaiHost
{
protected:
    void SetUp() override { start({"-n", "3", "-u", "1"}); }

    /* registers d and takes the messages that registration sends */
    void register_daemon(FakeDaemon &d)
    {
        uint32_t n = 0;
        ASSERT_EQ(d.reg(&n), 0);
        EXPECT_EQ(n, 2u); /* adapters 0 and 2 are ready */
        DRVRMSG h;
        std::vector<uint8_t> b;
        ASSERT_TRUE(d.next(&h, &b));
        EXPECT_EQ(h.type, static_cast<uint32_t>(DRV_APIDEF));
        ASSERT_EQ(b.size(), sizeof(SigApiDef));
        EXPECT_EQ(word(b, 0), 2u);
        for (int a : {0, 2}) {
            ASSERT_TRUE(d.next(&h, &b));
            EXPECT_EQ(h.type, static_cast<uint32_t>(DRV_PORTDEF));
            ASSERT_EQ(b.size(), sizeof(AtmPortDef));
            AtmPortDef pd;
            memcpy(&pd, b.data(), sizeof(pd));
            EXPECT_EQ(pd.three, 3u);
            EXPECT_EQ(pd.api_type, 2);
            EXPECT_EQ(pd.link, a);
            EXPECT_EQ(pd.max_vci, 1023);
            EXPECT_EQ(pd.max_vci_bits, 10);
            EXPECT_EQ(pd.line_rate, 149u);
        }
    }

    /* the daemon's answer to a relayed request: the request's header with its cookies */
    static std::vector<uint8_t> answer_for(const std::vector<uint8_t> &req, uint16_t szio, uint16_t status)
    {
        std::vector<uint8_t> a(req.begin(), req.begin() + szio);
        reinterpret_cast<req_param_t *>(a.data())->SzIO = szio;
        reinterpret_cast<req_param_t *>(a.data())->resp_status = status;
        return a;
    }
};

TEST_F(DaiDaemon, RegistrationRelayAndCompletion)
{
    int cl = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(cl, 0);
    auto none = dai_buf(DAI_SIG_INFO, 1, 0, 40, 40);
    ASSERT_EQ(dai_ioctl(cl, none), 0);
    EXPECT_EQ(hdr(none)->resp_status, 107); /* no daemon yet */
    EXPECT_EQ(hdr(none)->SzIO, 16);

    FakeDaemon d;
    register_daemon(d);
    FakeDaemon second;
    EXPECT_EQ(second.reg(nullptr), EBUSY);

    /* relayed: the daemon sees the request with both cookies and answers it */
    std::thread daemon([&] {
        DRVRMSG h;
        std::vector<uint8_t> b;
        ASSERT_TRUE(d.next(&h, &b));
        ASSERT_EQ(h.type, static_cast<uint32_t>(DRV_DAI));
        ASSERT_EQ(b.size(), 40u);
        EXPECT_EQ(b[24], 0x5a);     /* payload */
        EXPECT_NE(word(b, 20), 0u); /* request cookie */
        auto a = answer_for(b, 32, 0);
        a[24] = 0x77;
        /* an answer naming no held request is dropped; the real one completes */
        auto stray = a;
        uint32_t bogus = word(b, 20) + 1000;
        memcpy(&stray[20], &bogus, 4);
        d.send(DRV_DAI, stray.data(), stray.size());
        d.send(DRV_DAI, a.data(), a.size());
    });
    auto req = dai_buf(DAI_SIG_INFO, 9, 2, 40, 40);
    req[24] = 0x5a;
    ASSERT_EQ(dai_ioctl(cl, req), 0);
    daemon.join();
    EXPECT_EQ(hdr(req)->resp_status, 0);
    EXPECT_EQ(hdr(req)->SzIO, 32);
    EXPECT_EQ(req[24], 0x77);
    EXPECT_NE(log().find("ATM: Corrupted DRV_DAI msg from UNI"), std::string::npos);

    /* an answer longer than the request's buffer: 154 and nothing copied */
    std::thread daemon2([&] {
        DRVRMSG h;
        std::vector<uint8_t> b;
        ASSERT_TRUE(d.next(&h, &b));
        auto a = answer_for(b, 24, 0);
        a.resize(64, 0xcc);
        reinterpret_cast<req_param_t *>(a.data())->SzIO = 64;
        d.send(DRV_DAI, a.data(), a.size());
    });
    auto big = dai_buf(DAI_SIG_INFO, 2, 0, 40, 24);
    ASSERT_EQ(dai_ioctl(cl, big), 0);
    daemon2.join();
    EXPECT_EQ(hdr(big)->resp_status, 154);
    EXPECT_EQ(hdr(big)->SzIO, 16);

    /* SzIO outside 24..size is refused before anything is relayed */
    for (uint16_t szio : {uint16_t(16), uint16_t(41)}) {
        auto b = dai_buf(DAI_SIG_INFO, 1, 0, 40, szio);
        ASSERT_EQ(dai_ioctl(cl, b), 0);
        EXPECT_EQ(hdr(b)->resp_status, 105) << szio;
    }
    str_close(cl);
}

TEST_F(DaiDaemon, FramesGoToTheAdapterAndAreCounted)
{
    FakeDaemon d;
    register_daemon(d);
    uint8_t msg[16 + 20] = {};
    DrvFrameHdr f = {};
    f.len = 20;
    f.adapter = 0;
    f.vci = 16;
    memcpy(msg, &f, sizeof(f));
    ASSERT_EQ(d.send(DRV_FRAME, msg, sizeof(msg)), 0);
    ASSERT_EQ(d.send(DRV_FRAME, msg, 8), 0); /* short header: dropped with a warning */
    uint32_t bad = 9;
    ASSERT_EQ(d.send(9, &bad, 4), 0);
    d.sync();

    int cl = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(cl, 0);
    auto t = dai_buf(DAI_VC_INFO, GET_VC_TBL, 0, 16 + 48);
    hdr(t)->RowM = 1;
    hdr(t)->NRow = 2;
    ASSERT_EQ(dai_ioctl(cl, t), 0);
    ASSERT_EQ(hdr(t)->NRow, 2);
    EXPECT_EQ(word(t, 16 + 24 + 16), 1u); /* VCI 16: one frame sent */
    /* no switch: the adapter dropped it, and says so per VCI and in its counters */
    auto pte = dai_buf(DAI_BRD_INFO, GET_RFRED_PTE_STATS, 0, 16400);
    ASSERT_EQ(dai_ioctl(cl, pte), 0);
    EXPECT_EQ(word(pte, 16 + 4 * 16), 1u);
    auto aal = dai_buf(DAI_BRD_INFO, GET_AAL_DRV_STATS, 0, 116);
    ASSERT_EQ(dai_ioctl(cl, aal), 0);
    EXPECT_EQ(hdr(aal)->SzIO, 116);
    EXPECT_EQ(word(aal, 16 + 4 * 21), 1u); /* transmit drops */
    /* error counters are cleared only by a read that asks for it (word at 16) */
    auto err = dai_buf(DAI_BRD_INFO, GET_ERR_STATS, 0, 40);
    ASSERT_EQ(dai_ioctl(cl, err), 0);
    EXPECT_EQ(word(err, 16), 1u);
    auto reset = dai_buf(DAI_BRD_INFO, GET_ERR_STATS, 0, 40);
    uint32_t one = 1;
    memcpy(&reset[16], &one, 4);
    ASSERT_EQ(dai_ioctl(cl, reset), 0);
    EXPECT_EQ(word(reset, 16), 1u);
    auto after = dai_buf(DAI_BRD_INFO, GET_ERR_STATS, 0, 40);
    ASSERT_EQ(dai_ioctl(cl, after), 0);
    EXPECT_EQ(word(after, 16), 0u);
    str_close(cl);
    std::string l = log();
    EXPECT_NE(l.find("ATM: Bad DRV_FRAME hdr"), std::string::npos);
    EXPECT_NE(l.find("ATM: Bad message type 9"), std::string::npos);
}

TEST_F(DaiDaemon, LinkUpSendsOneSapRegistration)
{
    FakeDaemon d;
    register_daemon(d);
    LNKSTATUS ls = {};
    ls.code = LNK_UP;
    ls.adapter = 2;
    ls.prefix[0] = 0x47;
    ASSERT_EQ(d.send(DRV_LNKSTATUS, &ls, sizeof(ls)), 0);
    ASSERT_EQ(d.send(DRV_LNKSTATUS, &ls, sizeof(ls)), 0);
    ASSERT_EQ(d.send(DRV_LNKSTATUS, &ls, 31), 0);
    DRVRMSG h;
    std::vector<uint8_t> b;
    ASSERT_TRUE(d.next(&h, &b));
    EXPECT_EQ(h.type, static_cast<uint32_t>(DRV_APICMD));
    ASSERT_EQ(b.size(), sizeof(SapMgmnt));
    EXPECT_EQ(word(b, 0), 32u);
    EXPECT_EQ(b[16], 2);
    EXPECT_EQ(b[32], 8);
    /* the answer: SAP 7, then the route registration follows */
    b[33] = 0;
    b[28] = 7;
    ASSERT_EQ(d.send(DRV_APICMD, b.data(), b.size()), 0);
    ASSERT_TRUE(d.next(&h, &b));
    ASSERT_EQ(b.size(), sizeof(SapRoutMgmnt));
    EXPECT_EQ(word(b, 0), 40u);
    EXPECT_EQ(b[28], 7);
    EXPECT_EQ(b[36], 0x47);
    EXPECT_EQ(b[80], 2);
    d.sync();
    EXPECT_FALSE(d.next(&h, &b, 100)) << "a second link up sends nothing";
    EXPECT_EQ(softc_word(2, offsetof(lanmux_softc_t, sap_registered)), 1u);
    EXPECT_EQ(softc_word(2, offsetof(lanmux_softc_t, sap_id)), 7u);
    EXPECT_NE(log().find("ATM: Bad LNKSTATUS message hdr"), std::string::npos);
}

TEST_F(DaiDaemon, DaemonGoneRunsForReadyAdaptersAndANewOneRegisters)
{
    const size_t sig_up = offsetof(lanmux_softc_t, sig_up);
    {
        FakeDaemon d;
        register_daemon(d);
        EXPECT_EQ(softc_word(0, sig_up), 1u);
        EXPECT_EQ(softc_word(2, sig_up), 1u);
        EXPECT_EQ(softc_word(1, sig_up), 0u);
    }
    ASSERT_TRUE(wait_for([&] { return stream_count() == 0; })) << "the daemon's stream stays open";
    EXPECT_EQ(softc_word(0, sig_up), 0u);
    EXPECT_EQ(softc_word(2, sig_up), 0u);
    FakeDaemon again;
    register_daemon(again);
}

TEST_F(DaiDaemon, ClientThatLeavesGetsNothingAndItsRequestIsFreed)
{
    FakeDaemon d;
    register_daemon(d);
    int before = stream_count();
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
        int fd = str_open("/dev/lanmux", O_RDWR);
        auto b = dai_buf(DAI_SIG_INFO, 1, 0, 40, 40);
        dai_ioctl(fd, b);
        _exit(0);
    }
    DRVRMSG h;
    std::vector<uint8_t> b;
    ASSERT_TRUE(d.next(&h, &b));
    ASSERT_EQ(h.type, static_cast<uint32_t>(DRV_DAI));
    kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
    ASSERT_TRUE(wait_for([&] { return stream_count() == before; })) << "the client's stream stays open";
    EXPECT_EQ(log().find("ATM: Corrupted DRV_DAI msg from UNI"), std::string::npos);
    auto a = answer_for(b, 24, 0);
    ASSERT_EQ(d.send(DRV_DAI, a.data(), a.size()), 0);
    d.sync();
    /* the held request and its relay node went with the stream: the answer matches nothing */
    EXPECT_NE(log().find("ATM: Corrupted DRV_DAI msg from UNI"), std::string::npos);
}

} // namespace
