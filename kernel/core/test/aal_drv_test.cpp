// The adapter-driver port: VC open and close answers, refusals, board-ioctl
// identifiers and raw transmit without a linked driver.
#include "lanmux_fixture.h"

// The tests run with adapter 0 configured and its simulated driver linked below s_, while the
// other adapters have no driver. An aal call only starts an operation; its effect can be seen in
// the simulator after host_run_pending has let the queues run. The board-ioctl tests build their
// messages from a hand-made iocblk, then inspect them or send them to the driver directly.
class AalDrv : public LanmuxHost
{
protected:
    kstr_t *s_ = nullptr;
    void SetUp() override
    {
        LanmuxHost::SetUp();
        s_ = open_dev("lanmux");
        ASSERT_EQ(config(s_, 0), 0);
        ASSERT_EQ(plink(s_, 0), 0);
    }
};

TEST_F(AalDrv, VcOpenAndCloseReachTheDriver)
{
    aal_traffic_t t = {};
    t.category = 2;
    t.pcr = 100000;
    ASSERT_EQ(aal_open_svc_channel(0, 77, &t), 0);
    host_run_pending();
    EXPECT_TRUE(atmsim_vc_is_open(0, 77));
    ASSERT_EQ(aal_close_vc(0, 77), 0);
    host_run_pending();
    EXPECT_FALSE(atmsim_vc_is_open(0, 77));

    atmsim_refuse_next(0, AALSPI_OPEN_VC, 301);
    // A return of 0 says only that the request went out. The driver's refusal arrives later and
    // shows as a VC that did not open.
    ASSERT_EQ(aal_open_svc_channel(0, 78, &t), 0);
    host_run_pending();
    EXPECT_FALSE(atmsim_vc_is_open(0, 78));
    ASSERT_EQ(aal_open_svc_channel(0, 78, &t), 0); /* refusal was for one request */
    host_run_pending();
    EXPECT_TRUE(atmsim_vc_is_open(0, 78));

    ASSERT_EQ(aal_set_dflt_pcr(0, 353207, 1000), 0);
    host_run_pending();
    atmsim_counters c;
    atmsim_get_counters(0, &c);
    EXPECT_EQ(c.dflt_pcr[0], 353207u);
    EXPECT_EQ(c.dflt_pcr[1], 1000u);
}

TEST_F(AalDrv, OperationsWithoutLinkedDriverGive103)
{
    aal_traffic_t t = {};
    EXPECT_EQ(aal_open_svc_channel(1, 77, &t), 103);
    EXPECT_EQ(aal_close_vc(1, 77), 103);
    // Adapter 9 lies beyond the eight simulated ones and must give the same answer as the unlinked
    // adapter 1.
    EXPECT_EQ(aal_set_dflt_pcr(9, 1, 1), 103);
    mblk_t *mp = allocb(10, BPRI_MED);
    mp->b_wptr += 10;
    EXPECT_EQ(aal_tx_raw_pkt(1, 5, mp), 103); /* consumed */
}

TEST_F(AalDrv, BoardIoctlCarriesStreamRecordAsIdentifier)
{
    kstr_t *u = open_dev("lanmux");
    mblk_t *req = allocb(sizeof(struct iocblk), BPRI_MED);
    struct iocblk ioc = {};
    ioc.ioc_cmd = DAIIOC_REQ;
    ioc.ioc_id = 42;
    ioc.ioc_cr = &cr_;
    memcpy(req->b_wptr, &ioc, sizeof(ioc));
    req->b_wptr += sizeof(ioc);
    struct {
        int cmd, len;
    } cases[] = {{BRDIOC_GET_STATS, 48892}, {BRDIOC_SET_RDLINK, 12}, {BRDIOC_RDLINK_SWITCH, 1}};
    for (const auto &c : cases) {
        mblk_t *b = lanmux_ioctl_alloc(req, c.cmd, c.len, rec(u));
        ASSERT_NE(b, nullptr);
        const auto *bi = reinterpret_cast<const struct iocblk *>(b->b_rptr);
        EXPECT_EQ(DB_TYPE(b), M_IOCTL);
        EXPECT_EQ(bi->ioc_cmd, c.cmd);
        EXPECT_EQ(bi->ioc_count, static_cast<uint_t>(c.len));
        // The id is the stream record's address cut to the width of uint_t, not the user's id 42.
        EXPECT_EQ(bi->ioc_id, static_cast<uint_t>(reinterpret_cast<uintptr_t>(rec(u))));
        EXPECT_EQ(bi->ioc_cr, &cr_);
        ASSERT_NE(b->b_cont, nullptr);
        EXPECT_EQ(MBLKL(b->b_cont), c.len);
        EXPECT_EQ(b->b_cont->b_rptr[c.len - 1], 0);
        freemsg(b);
    }
    /* the user's ioctl is left as it was */
    EXPECT_EQ(reinterpret_cast<struct iocblk *>(req->b_rptr)->ioc_cmd, DAIIOC_REQ);
    ddi_fail_allocs(1);
    // A failed allocation gives null and leaves req with the caller, which frees it below.
    EXPECT_EQ(lanmux_ioctl_alloc(req, BRDIOC_GET_STATS, 8, rec(u)), nullptr);
    ddi_fail_allocs(0);
    freemsg(req);
}

TEST_F(AalDrv, BoardAnswerWithoutHeldRequestIsDropped)
{
    kstr_t *u = open_dev("lanmux");
    mblk_t *req = allocb(sizeof(struct iocblk), BPRI_MED);
    struct iocblk ioc = {};
    memcpy(req->b_wptr, &ioc, sizeof(ioc));
    req->b_wptr += sizeof(ioc);
    mblk_t *b = lanmux_ioctl_alloc(req, BRDIOC_GET_STATS, 48892, rec(u));
    // A non-zero fill, so that the 0 expected in word 1 can only have been written by the driver.
    memset(b->b_cont->b_rptr, 0xee, 48892);
    uint32_t sub = 2;
    memcpy(b->b_cont->b_rptr, &sub, 4);
    // dupb shares the data block and raises its reference count, so the answer stays readable
    // after the module has dropped the message.
    mblk_t *keep = dupb(b->b_cont); /* to see the driver's answer */
    // Sent straight to the driver's queue, so no user request is on hold when the answer comes
    // back.
    putnext(lanmux_softc[0].lower_wq, b);
    host_run_pending();
    uint32_t w[2];
    memcpy(w, keep->b_rptr, sizeof(w));
    EXPECT_EQ(w[0], 2u); /* word 0 is the sub-code, kept */
    EXPECT_EQ(w[1], 0u); /* no frames carried yet */
    freemsg(keep);
    freemsg(req);
}
