// The receive path of a Ready LEC: data frames by the VCC they arrive on,
// which are delivered to the LEC's DLPI stream and which are dropped, with
// the counters and texts of each refusal.
#include "lec_ready_fixture.h"

namespace
{

// Each test starts with LEC 0 in Ready under LECID 5, a data-direct VCC to kPeer on VCI 104 and an
// open DLPI stream that shows what the LEC passes up. A failed ASSERT inside join() only returns
// from join(), so SetUp has to ask HasFatalFailure() before it builds on the result.
class LecRx : public LecJoin
{
protected:
    kstr_t *s_ = nullptr;

    void SetUp() override
    {
        LecJoin::SetUp();
        join();
        if (HasFatalFailure())
            return;
        data_direct(kPeerMac, kPeer, 104);
        s_ = ip_stream();
    }
    void TearDown() override
    {
        // s_ is still null when SetUp stopped before ip_stream().
        if (s_)
            kstr_close(s_);
        LecJoin::TearDown();
    }
    bool delivered() { return LecHost::delivered(s_); }
};

TEST_F(LecRx, DataFramesByTheirVcc)
{
    if (HasFatalFailure())
        return;
    const uint8_t *own = lec()->mac_addr;
    // VCIs 100 to 103 are the ones join() set up. LECID 9 stands for another client and 5 is the
    // LEC's own. ierr and echo are the increases one frame causes, not totals; a null note means
    // the log is not looked at.
    struct {
        const char *what;
        uint32_t vci;
        uint16_t lecid;
        const uint8_t *dst;
        size_t len;
        bool delivered;
        uint32_t ierr, echo;
        const char *note;
    } cases[] = {
        {"broadcast from another LEC over the BUS", 103, 9, le_broadcast, 62, true, 0, 0, nullptr},
        {"unicast to us over the BUS", 102, 9, own, 62, true, 0, 0, nullptr},
        {"unicast for another MAC over the BUS", 102, 9, kPeerMac, 62, false, 1, 0, nullptr},
        {"our own frame echoed on multicast-send", 102, 5, le_broadcast, 62, false, 0, 1, nullptr},
        {"a LECID that is never data", 102, 0xF000, le_broadcast, 62, false, 1, 0, nullptr},
        {"on control-direct", 100, 9, own, 62, false, 1, 0, "LEC0-0: Non ctrl packet rx on control VCC"},
        {"on control-distribute (not counted)", 101, 9, own, 62, false, 0, 0,
         "LEC0-0: Non ctrl packet rx on control VCC"},
        {"for another MAC on data-direct", 104, 9, kPeerMac, 62, true, 0, 0, nullptr},
        {"16 bytes on data-direct", 104, 9, own, 16, true, 0, 0, nullptr},
        {"15 bytes on data-direct", 104, 9, own, 15, false, 1, 0, " Len 15  vcc 0/104"},
        {"15 bytes on multicast-forward (not counted)", 103, 9, le_broadcast, 15, false, 0, 0,
         "LEC0-0: rx 802.3 packet too short"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f(c.len, 0);
        le_put16(f.data(), c.lecid);
        memcpy(f.data() + 2, c.dst, c.len >= 8 ? 6 : c.len - 2);
        // The 2-byte LECID and the 14-byte Ethernet header need exactly 16 bytes. The 15-byte rows
        // still hold a whole destination (2 + 6 = 8) but keep a zero source and type.
        if (c.len >= 16) {
            memcpy(f.data() + 8, kPeerMac, 6);
            f[14] = 0x08;
            f[15] = 0x00;
        }
        uint32_t ierr = sc_->ierrors[0], echo = sc_->norcvbuf[0];
        // Two rows expect the same text, so the search starts where the log ended before this
        // frame; an earlier row's line cannot satisfy it.
        size_t mark = log().size();
        rx(c.vci, f);
        EXPECT_EQ(delivered(), c.delivered);
        EXPECT_EQ(sc_->ierrors[0] - ierr, c.ierr);
        EXPECT_EQ(sc_->norcvbuf[0] - echo, c.echo);
        if (c.note) {
            EXPECT_NE(log().find(c.note, mark), std::string::npos) << log().substr(mark);
        }
        // Empties the stream, so a surplus frame is not taken for the next row's delivery.
        while (delivered()) {
        }
    }
}

/* LECs 0 and 3 on one multicast-forward VCC: each takes the frames not its own; LEC 3 leaves by drop party */
TEST_F(LecRx, SharedMulticastForwardVcc)
{
    if (HasFatalFailure())
        return;
    // LEC 3 gets control-direct VCI 110, multicast-send VCI 111 and LECID 6 + 3 = 9.
    join_party(3, 110);
    if (HasFatalFailure())
        return;
    atm_vcc_t *fwd = atm_vcc_findhash(0, 103);
    ASSERT_NE(fwd, nullptr);
    EXPECT_EQ(fwd->use_cnt, 2);
    kstr_t *s3 = ip_stream(3);
    std::vector<uint8_t> f(62, 0);
    memcpy(f.data() + 2, le_broadcast, 6);
    memcpy(f.data() + 8, kPeerMac, 6);
    f[14] = 0x08;
    le_put16(f.data(), 20); /* another LEC's */
    rx(103, f);
    EXPECT_TRUE(delivered());
    EXPECT_TRUE(LecHost::delivered(s3));
    le_put16(f.data(), lec(3)->lecid);
    rx(103, f);
    EXPECT_TRUE(delivered()) << "LEC 3's own frame still reaches LEC 0";
    EXPECT_FALSE(LecHost::delivered(s3));
    kstr_close(s3);

    // Clears waiting messages, so the count below holds only what the disable sends.
    daemon();
    EXPECT_EQ(lec_disable(0, 3), 0);
    auto msgs = daemon();
    EXPECT_EQ(api(msgs, API_DRP_PTY).size(), 2u) << "control-distribute and multicast-forward";
    fwd = atm_vcc_findhash(0, 103);
    ASSERT_NE(fwd, nullptr) << "the VC stays for LEC 0";
    EXPECT_EQ(fwd->use_cnt, 1);
    ASSERT_NE(atm_vcc_findhash(0, 101), nullptr);
    // The frame still carries LECID 9, which is not LEC 0's own, so LEC 0 must go on taking it.
    rx(103, f);
    EXPECT_TRUE(delivered());
}

} // namespace
