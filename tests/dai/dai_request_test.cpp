// DAI requests answered by the module and by the simulated adapter: the
// transport checks, the dispatcher's codes, VC-table paging, board requests
// and the privilege rule. Host: adapters 0 and 2 installed, adapter 1 left out.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dai_env.h"
#include "lanmux_rec.h"
#include "ustreams.h"

namespace
{

// Checks DAI requests sent over one stream to a host started with three adapter addresses. A
// request fails in one of two ways: dai_ioctl returns an errno and the request is not answered, or
// it returns 0 and the header carries a resp_status and a reply length in SzIO. SetUp starts the
// host before it opens fd_. The tests then build a buffer with dai_buf, send it and read the reply
// out of the same buffer. TearDown closes the stream while the host still runs. The privilege test
// forks a child that opens its own stream as another user.
class DaiRequest : public DaiHost
{
protected:
    int fd_ = -1;
    void SetUp() override
    {
        start({"-n", "3", "-u", "1", "-m", "00:20:48:10:00:50,00:20:48:10:01:50,00:20:48:10:02:50"});
        // A skip or fatal failure inside start() returns from start() alone, so it has to be
        // checked here. Otherwise the device would be opened with no host behind it.
        if (IsSkipped() || HasFatalFailure())
            return;
        fd_ = str_open("/dev/lanmux", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp left early; fd_ is then still -1 and there is
        // nothing to close.
        if (fd_ >= 0)
            str_close(fd_);
        DaiHost::TearDown();
    }
};

TEST_F(DaiRequest, TransportAndDispatcherCodes)
{
    // size is what the header claims and count is the number of bytes sent. Rows that expect an
    // errno also expect 0xDEAD, so a refused request must not come back with a driver status.
    struct {
        const char *what;
        int prim, type, link, size, count;
        int err;    /* negative acknowledgement, or 0 */
        int status; /* resp_status when answered */
    } cases[] = {
        {"byte count 15", 0x81, 1, 0, 32, 15, EINVAL, 0xDEAD},
        {"adapter not installed", 0x81, 1, 1, 32, 32, ENODEV, 0xDEAD},
        {"link above 7", 0x81, 1, 8, 32, 32, ENODEV, 0xDEAD},
        {"size 15, count 16", 0x01, 3, 0, 15, 16, 0, 105},
        {"size above the bytes sent", 0x01, 3, 0, 64, 32, ENODEV, 0xDEAD},
        {"class 0x23", 0x23, 1, 0, 32, 32, 0, 101},
        {"unknown class", 0x55, 1, 0, 32, 32, 0, 101},
        {"unserved board type", 0x81, 6, 0, 32, 32, 0, 102},
        {"unserved VC type", 0x01, 2, 0, 32, 32, 0, 102},
        {"LEC bridged-PVC reader, LEC not enabled", 0x14, 5, 0, 64, 64, 0, 124},
        {"short board buffer", 0x81, 4, 0, 100, 100, 0, 105},
        {"short version buffer", 0x01, 1, 0, 20, 20, 0, 105},
        {"PVC add without room for the module's words", 0x11, 3, 0, 60, 60, 0, 105},
        {"signalling header too short", 0x21, 1, 0, 20, 20, EINVAL, 0xDEAD},
    };
    for (const auto &c : cases) {
        auto b = dai_buf(c.prim, c.type, c.link, c.size);
        // The row with size 15 and count 16 sends more than its header claims. The buffer is grown
        // so that the ioctl does not read past its end.
        if (b.size() < static_cast<size_t>(c.count))
            b.resize(c.count);
        EXPECT_EQ(dai_ioctl(fd_, b, c.count), c.err) << c.what;
        EXPECT_EQ(hdr(b)->resp_status, c.status) << c.what;
        if (!c.err) {
            // The answered rows here all end in an error status, and such a reply is the 16-byte
            // header alone.
            EXPECT_EQ(hdr(b)->SzIO, 16) << c.what;
        }
    }
}

TEST_F(DaiRequest, BoardsStateMacAndRevision)
{
    auto st = dai_buf(DAI_BRD_INFO, GET_BRDS_STATE, 0, 32);
    ASSERT_EQ(dai_ioctl(fd_, st), 0);
    EXPECT_EQ(hdr(st)->resp_status, 0);
    EXPECT_EQ(hdr(st)->SzIO, 32);
    // Adapter 1 was left out, so bits 0 and 2 are set: 1 + 4 = 5 in the upper half, with the count
    // 2 in the lower half.
    EXPECT_EQ(word(st, 16), 0x00050002u); /* two adapters, mask 0x0005 */

    auto mac = dai_buf(DAI_BRD_INFO, GET_BRDS_MACADDR, 0, 64);
    // Entries are 16 bytes each after the header, at 16, 32 and 48, and start with an adapter
    // number counted from 1. So 3 asks for adapter 2, 0 asks for none and 9 is out of range. The
    // 0xaa shows whether entry 9 is written to.
    mac[16] = 3; /* adapter 2 */
    mac[32] = 0;
    mac[48] = 9;
    mac[49] = 0xaa;
    ASSERT_EQ(dai_ioctl(fd_, mac), 0);
    EXPECT_EQ(hdr(mac)->SzIO, 64);
    const uint8_t want[6] = {0x00, 0x20, 0x48, 0x10, 0x02, 0x50};
    EXPECT_EQ(memcmp(&mac[17], want, 6), 0);
    EXPECT_EQ(mac[33], 0);    /* entry 0: skipped */
    EXPECT_EQ(mac[49], 0xaa); /* entry 9: left as sent */

    auto rev = dai_buf(DAI_BRD_INFO, GET_PACKAGE_REV, 0, 56);
    ASSERT_EQ(dai_ioctl(fd_, rev), 0);
    EXPECT_EQ(hdr(rev)->SzIO, 56);
    EXPECT_STREQ(reinterpret_cast<const char *>(&rev[16]), "RX10000-A01");

    auto bi = dai_buf(DAI_VC_INFO, GET_BRD_INFO, 2, 28);
    ASSERT_EQ(dai_ioctl(fd_, bi), 0);
    EXPECT_EQ(hdr(bi)->SzIO, 28);
    EXPECT_EQ(word(bi, 16), 1024u);       /* highest VCI 1023 */
    EXPECT_EQ(word(bi, 20), 512u * 1024); /* buffer memory */
    EXPECT_EQ(word(bi, 24), 0u);          /* no chip word: chip type 0 */

    auto ver = dai_buf(DAI_VC_INFO, 1, 0, 24);
    // 24 bytes hold the header and two words; the same request with 20 bytes gets 105 in the
    // dispatcher test.
    ASSERT_EQ(dai_ioctl(fd_, ver), 0);
    EXPECT_EQ(hdr(ver)->SzIO, 24);
    EXPECT_EQ(word(ver, 16), 1u);
    EXPECT_EQ(word(ver, 20), 0u);
}

TEST_F(DaiRequest, VcTablePagesThroughTheTable)
{
    auto n = dai_buf(DAI_VC_INFO, GET_VC_TBL_NROWS, 0, 16);
    ASSERT_EQ(dai_ioctl(fd_, n), 0);
    EXPECT_EQ(hdr(n)->NRow, 2); /* the signalling and ILMI channels */

    const uint16_t vcis[] = {5, 16};
    // Slots are indexed by VCI and RowM counts from 1. VCI 5 is therefore row 6 and the walk
    // resumes at 7; VCI 16 is row 17 and it resumes at 18.
    const uint16_t rowm[] = {7, 18}; /* the first slot not yet examined, counted from 1 */
    uint16_t pos = 1;
    for (int i = 0; i < 2; i++) {
        auto t = dai_buf(DAI_VC_INFO, GET_VC_TBL, 0, 16 + 24);
        hdr(t)->RowM = pos;
        // One row per request forces a page break after each channel, so the RowM of one reply
        // must work as the start of the next request.
        hdr(t)->NRow = 1;
        ASSERT_EQ(dai_ioctl(fd_, t), 0);
        EXPECT_EQ(hdr(t)->NRow, 1);
        EXPECT_EQ(hdr(t)->SzIO, 40);
        EXPECT_EQ(t[16] | t[17] << 8, vcis[i]);
        EXPECT_EQ(t[22] | t[23] << 8, 16); /* origin: preset */
        EXPECT_EQ(hdr(t)->RowM, rowm[i]);
        pos = hdr(t)->RowM;
    }
    auto end = dai_buf(DAI_VC_INFO, GET_VC_TBL, 0, 16 + 24);
    hdr(end)->RowM = pos;
    hdr(end)->NRow = 1;
    ASSERT_EQ(dai_ioctl(fd_, end), 0);
    // Nothing is left from row 18 on. The caller sees the end as zero rows with RowM back at 1.
    EXPECT_EQ(hdr(end)->NRow, 0);
    EXPECT_EQ(hdr(end)->RowM, 1); /* past the last row */

    auto all = dai_buf(DAI_VC_INFO, GET_VC_TBL, 0, 16 + 24 * 4);
    hdr(all)->RowM = 5000; /* beyond the table: from the start */
    hdr(all)->NRow = 4;
    ASSERT_EQ(dai_ioctl(fd_, all), 0);
    EXPECT_EQ(hdr(all)->NRow, 2);
    EXPECT_EQ(hdr(all)->RowM, 1);

    // Ten rows need 16 + 10 * 24 = 256 bytes, one more than is given. The refusal must leave RowM
    // and NRow as sent, so that the caller can repeat the request with a larger buffer.
    auto small = dai_buf(DAI_VC_INFO, GET_VC_TBL, 0, 255);
    hdr(small)->RowM = 3;
    hdr(small)->NRow = 10;
    ASSERT_EQ(dai_ioctl(fd_, small), 0);
    EXPECT_EQ(hdr(small)->resp_status, 105);
    EXPECT_EQ(hdr(small)->RowM, 3);
    EXPECT_EQ(hdr(small)->NRow, 10);
}

TEST_F(DaiRequest, SuniStatsCarryTheAdapterWords)
{
    auto s = dai_buf(DAI_BRD_INFO, GET_SUNI_STATS, 0, 252);
    ASSERT_EQ(dai_ioctl(fd_, s), 0);
    EXPECT_EQ(hdr(s)->resp_status, 0);
    EXPECT_EQ(hdr(s)->SzIO, 252);
    EXPECT_EQ(word(s, 16 + 0), 4u);     /* line type 4 */
    /* no switch: the line is down, every defect word says so */
    for (int i : {4, 5, 8, 9, 12, 13, 18})
        EXPECT_EQ(word(s, 16 + 4 * i), 1u) << "defect word " << i;
    for (int i : {2, 3, 6, 7, 10, 11})
        EXPECT_EQ(word(s, 16 + 4 * i), 0u) << "word " << i;

    auto cp = dai_buf(DAI_BRD_INFO, GET_CARD_PROPERTIES, 0, 36);
    ASSERT_EQ(dai_ioctl(fd_, cp), 0);
    EXPECT_EQ(hdr(cp)->SzIO, 36);
    EXPECT_EQ(word(cp, 16 + 8), 1024u); /* VCs of the card */
    EXPECT_EQ(word(cp, 16 + 16), 1u);   /* physical layer: SONET */
}

TEST_F(DaiRequest, RefusedSetRdlinkRestoresThePrimaryFlag)
{
    const size_t primary_off = offsetof(lanmux_softc_t, primary);
    ASSERT_EQ(softc_word(2, primary_off), 1u);
    // The refusal is used up by one request: the identical request further down goes through
    // without anything being reset.
    refuse(2, BRDIOC_SET_RDLINK, -1, 22);
    auto r = dai_buf(DAI_BRD_CFG, SET_RDLINK, 2, 28);
    rdlink_req_t rq = {0, -1, 0};
    memcpy(&r[16], &rq, sizeof(rq));
    ASSERT_EQ(dai_ioctl(fd_, r), 0);
    EXPECT_EQ(hdr(r)->resp_status, 206);
    EXPECT_EQ(hdr(r)->SzIO, 28);
    // The flag must still be 1 after the refusal. The accepted repeat then leaves 0, which proves
    // that this payload does change the flag.
    EXPECT_EQ(softc_word(2, primary_off), 1u);

    auto ok = dai_buf(DAI_BRD_CFG, SET_RDLINK, 2, 28);
    memcpy(&ok[16], &rq, sizeof(rq));
    ASSERT_EQ(dai_ioctl(fd_, ok), 0);
    EXPECT_EQ(hdr(ok)->resp_status, 0);
    EXPECT_EQ(softc_word(2, primary_off), 0u);

    /* a refused per-VCI read still carries its whole reply length */
    refuse(0, BRDIOC_GET_STATS, 6, 48);
    auto ofl = dai_buf(DAI_BRD_INFO, GET_RFRED_OFL_STATS, 0, 16400);
    ASSERT_EQ(dai_ioctl(fd_, ofl), 0);
    EXPECT_EQ(hdr(ofl)->resp_status, 0xFFFF);
    // The length is 16 + 16384 although the status reports a failure, unlike the dispatcher's
    // errors, which return just the header.
    EXPECT_EQ(hdr(ofl)->SzIO, 16400);
}

TEST_F(DaiRequest, BoardSettingsAreChecked)
{
    struct {
        int type, size;
        uint32_t w0;
        int status;
    } cases[] = {
        {SET_SUNI_FRAMING, 20, 1, 0},   {SET_SUNI_FRAMING, 20, 7, 206},
        {SET_SUNI_FRAMING, 19, 1, 105}, {SET_VPI, 20, 255, 0},
        {SET_VPI, 20, 256, 206},        {RDLINK_SWITCH, 16, 0, 224}, /* adapter 0 has no backup */
    };
    for (const auto &c : cases) {
        // The buffer has at least 20 bytes so that the word copied to offset 16 fits. The header's
        // size is then set to the value under test, for example 19, one byte short of header and
        // word.
        auto b = dai_buf(DAI_BRD_CFG, c.type, 0, c.size < 20 ? 20 : c.size);
        hdr(b)->size = static_cast<uint16_t>(c.size);
        memcpy(&b[16], &c.w0, 4);
        ASSERT_EQ(dai_ioctl(fd_, b), 0);
        EXPECT_EQ(hdr(b)->resp_status, c.status) << c.type << " " << c.w0;
    }
    auto s = dai_buf(DAI_BRD_INFO, GET_SUNI_STATS, 0, 252);
    ASSERT_EQ(dai_ioctl(fd_, s), 0);
    EXPECT_EQ(word(s, 16 + 4), 1u);        /* statistics valid: a framer */
    // 255 was accepted before 256 was refused, so reading 255 back shows that the refused value
    // was not stored.
    EXPECT_EQ(word(s, 16 + 4 * 22), 255u); /* VPI */
}

/* Requests that change state need root or the host's user; reads do not. */
TEST_F(DaiRequest, StateChangingRequestsNeedAPrivilegedCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    chmod(root_, 0755);
    chmod(path("/dev/lanmux").c_str(), 0666); /* let the other user reach the device */
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // child reports through exit codes: 77 means the test cannot be run here, 10 to 13 name
        // the step that failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        // The stream is opened after root is dropped, so both the open and the requests are made
        // as the other user; the inherited fd_ was opened by the parent.
        int fd = str_open("/dev/lanmux", O_RDWR);
        if (fd < 0)
            _exit(errno == EACCES ? 77 : 10);
        auto st = dai_buf(DAI_BRD_INFO, GET_BRDS_STATE, 0, 32);
        if (dai_ioctl(fd, st) != 0 || hdr(st)->resp_status != 0)
            _exit(11);
        auto vpi = dai_buf(DAI_BRD_CFG, SET_VPI, 0, 20);
        // Lack of privilege shows as an errno from the ioctl, not as a resp_status in an answer.
        if (dai_ioctl(fd, vpi) != EPERM)
            _exit(12);
        auto sig = dai_buf(DAI_SIG_CFG, 1, 0, 40, 40);
        if (dai_ioctl(fd, sig) != EPERM)
            _exit(13);
        _exit(0);
    }
    int st = 0;
    waitpid(c, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "the device socket is not reachable by another user here";
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
