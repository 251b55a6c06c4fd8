// The simulated adapter's line: hello to a stand-in switch, frames both ways
// through the module, frames for closed VCIs dropped, reconnect after loss.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../../tests/support/test_line.h"
#include "atmsim.h"
#include "khost.h"
#include "lanmux.h"

// Plays the switch end of the line over a local socket and checks what the simulated adapter does
// with it. SetUp starts listening first, then brings up the host, the adapter and the module and
// links the two, so a test begins with the line still down. bring_up completes the handshake, and
// after it cfd_ is the switch's side of the connection. Nothing runs in the background here: a
// test calls atmsim_poll to make the adapter look at the socket and host_run_pending to run queued
// stream work, and only then checks the result.
class AtmsimLine : public ::testing::Test
{
protected:
    char root_[64];
    std::string path_;
    // lfd_ listens and cfd_ is the accepted connection; -1 means none, which TearDown and the
    // reconnect loop both test.
    int lfd_ = -1, cfd_ = -1;
    kstr_t *lm_ = nullptr;

    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must sit in a writable array.
        snprintf(root_, sizeof(root_), "/tmp/atmsimline.XXXXXX");
        ASSERT_NE(mkdtemp(root_), nullptr);
        path_ = std::string(root_) + "/switch";
        ASSERT_GE(lfd_ = test_line_listen(path_), 0);
        host_config hc = {root_, 1, 0, 0};
        ASSERT_EQ(host_init(&hc), 0);
        ASSERT_EQ(_init(), 0);
        atmsim_options o = {};
        o.count = 1;
        o.max_vci[0] = 1023;
        o.port[0] = 3;
        // The pointer is into path_, a member, so it stays valid for the whole test.
        o.switch_path = path_.c_str();
        ASSERT_EQ(atmsim_init(&o), 0);
        cred_t cr = {};
        cr.cr_uid = getuid();
        int err = 0;
        lm_ = kstr_open("lanmux", &cr, &err);
        ASSERT_NE(lm_, nullptr);
        atm_config_t c = {};
        c.max_vci = 1023;
        int ol;
        ASSERT_GE(kstr_ioctl(lm_, ATMIOC_CONFIG, &c, sizeof(c), 0, &ol, &err), 0);
        kstr_t *d = kstr_open("atmsim0", &cr, &err);
        ASSERT_GE(kstr_plink(lm_, d, &err), 0);
        // A persistent link outlives the stream handle it was made from, so the adapter stays
        // linked below the module.
        kstr_close(d);
    }

    void TearDown() override
    {
        host_shutdown();
        lanmux_host_reset();
        if (cfd_ >= 0)
            close(cfd_);
        close(lfd_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    /* the adapter connects and says hello; the stand-in answers */
    void bring_up()
    {
        atmsim_poll(nullptr);
        cfd_ = accept(lfd_, nullptr, nullptr);
        ASSERT_GE(cfd_, 0);
        atm_line_hello h;
        ASSERT_EQ(recv(cfd_, &h, sizeof(h), 0), static_cast<ssize_t>(sizeof(h)));
        EXPECT_EQ(h.h.type, LINE_HELLO);
        EXPECT_EQ(h.magic, ATM_LINE_MAGIC);
        EXPECT_EQ(h.port, 3);
        // Connecting and sending the hello is not enough; only the ack raises the line.
        EXPECT_FALSE(atmsim_line_is_up(0));
        // Status 0 accepts port 3; header flags 0 decline packing, so each message holds one
        // record.
        atm_line_hello_ack a = {{LINE_HELLO_ACK, 0}, 0, 3};
        ASSERT_EQ(send(cfd_, &a, sizeof(a), 0), static_cast<ssize_t>(sizeof(a)));
        atmsim_poll(nullptr);
        ASSERT_TRUE(atmsim_line_is_up(0));
    }

    void send_frame(uint16_t vci, const char *payload)
    {
        uint8_t buf[128];
        // Header and payload must leave in one send, because a message is a record: "ilmi" gives
        // 12 + 4 = 16 bytes. The payload may be at most 116 bytes to fit buf.
        atm_line_frame f = {{LINE_FRAME, 0}, 0, vci, 0, static_cast<uint16_t>(strlen(payload))};
        memcpy(buf, &f, sizeof(f));
        memcpy(buf + sizeof(f), payload, f.len);
        ASSERT_EQ(send(cfd_, buf, sizeof(f) + f.len, 0), static_cast<ssize_t>(sizeof(f) + f.len));
    }
};

TEST_F(AtmsimLine, FramesBothWaysOnOpenVcisOnly)
{
    bring_up();
    mblk_t *mp = allocb(64, BPRI_MED);
    memcpy(mp->b_wptr, "hello", 5);
    mp->b_wptr += 5;
    ASSERT_EQ(aal_tx_raw_pkt(0, ATM_SIG_VCI, mp), 0);
    host_run_pending();
    uint8_t buf[128];
    ssize_t n = recv(cfd_, buf, sizeof(buf), MSG_DONTWAIT);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof(atm_line_frame) + 5));
    atm_line_frame f;
    memcpy(&f, buf, sizeof(f));
    EXPECT_EQ(f.h.type, LINE_FRAME);
    EXPECT_EQ(f.vci, ATM_SIG_VCI);
    EXPECT_EQ(f.len, 5);
    EXPECT_EQ(memcmp(buf + sizeof(f), "hello", 5), 0);

    mp = allocb(8, BPRI_MED);
    mp->b_wptr += 8;
    ASSERT_EQ(aal_tx_raw_pkt(0, 99, mp), 0); /* VCI 99 is not open at the adapter */
    host_run_pending();
    // The send above still returned 0, so the drop shows only as silence on the line and in
    // tx_dropped; MSG_DONTWAIT keeps recv from blocking on that silence.
    EXPECT_LT(recv(cfd_, buf, sizeof(buf), MSG_DONTWAIT), 0);

    send_frame(ATM_ILMI_VCI, "ilmi");
    send_frame(99, "nobody");
    atmsim_poll(nullptr);
    host_run_pending();
    atmsim_counters c;
    atmsim_get_counters(0, &c);
    EXPECT_EQ(c.tx_frames, 1u);
    EXPECT_EQ(c.tx_dropped, 1u);
    EXPECT_EQ(c.rx_frames, 1u);
    EXPECT_EQ(c.rx_dropped, 1u);
    EXPECT_EQ(lanmux_softc[0].vcc_tbl[ATM_ILMI_VCI].rx_pkts, 1u); /* reached the module with its header */
}

TEST_F(AtmsimLine, LineDownUntilHelloAckAndAfterSwitchGoes)
{
    bring_up();
    // up is 0: the switch reports loss of signal while the connection stays open.
    atm_line_state st = {{LINE_STATE, 0}, 0};
    ASSERT_EQ(send(cfd_, &st, sizeof(st), 0), static_cast<ssize_t>(sizeof(st)));
    atmsim_poll(nullptr);
    EXPECT_FALSE(atmsim_line_is_up(0));
    st.up = 1;
    ASSERT_EQ(send(cfd_, &st, sizeof(st), 0), static_cast<ssize_t>(sizeof(st)));
    atmsim_poll(nullptr);
    EXPECT_TRUE(atmsim_line_is_up(0));
    close(cfd_);
    cfd_ = -1;
    atmsim_poll(nullptr);
    EXPECT_FALSE(atmsim_line_is_up(0));
    /* it comes back after its back-off */
    for (int i = 0; i < 2000 && cfd_ < 0; i++) {
        usleep(1000);
        atmsim_poll(nullptr);
        // A zero timeout makes select a mere check, so the adapter keeps being polled; select may
        // change both arguments, hence they are set anew each round.
        struct timeval tv = {0, 0};
        fd_set fs;
        FD_ZERO(&fs);
        FD_SET(lfd_, &fs);
        if (select(lfd_ + 1, &fs, nullptr, nullptr, &tv) > 0)
            cfd_ = accept(lfd_, nullptr, nullptr);
    }
    ASSERT_GE(cfd_, 0);
    atm_line_hello h;
    EXPECT_EQ(recv(cfd_, &h, sizeof(h), 0), static_cast<ssize_t>(sizeof(h)));
}
