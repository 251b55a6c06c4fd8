// The ioctl switch: adapter configuration, I_PLINK, fast-path header, raw mode,
// transparent ioctls, and the refusals that must leave the records unchanged.
#include "lanmux_dlpi.h"
#include "lanmux_fixture.h"

using LanmuxIoctl = LanmuxHost;

// Each row uses its own adapter because a second configuration of the same one is answered with
// EBUSY. The width is the number of bits needed for the largest VCI: 1023 gives 10, 4095 gives 12,
// 8191 gives 13. The requests 2047 and 0 are not taken as they stand but become 1023. The rate
// depends on the line type, and types 2 and 8 give 0.
TEST_F(LanmuxIoctl, ConfigDerivesVciWidthAndLineRate)
{
    struct {
        uint32_t adapter, max_vci, line, want_vci, want_bits, want_rate;
    } cases[] = {
        {0, 1023, 3, 1023, 10, 24},  {1, 4095, 4, 4095, 12, 149}, {2, 8191, 5, 8191, 13, 149},
        {3, 2047, 6, 1023, 10, 149}, {4, 0, 7, 1023, 10, 96},     {5, 1023, 8, 1023, 10, 0},
        {6, 4095, 2, 4095, 12, 0},
    };
    kstr_t *s = open_dev("lanmux");
    for (const auto &c : cases) {
        ASSERT_EQ(config(s, c.adapter, c.max_vci, c.line), 0) << c.adapter;
        const lanmux_softc_t *sc = &lanmux_softc[c.adapter];
        EXPECT_EQ(sc->configured, 1u);
        EXPECT_EQ(sc->max_vci, c.want_vci) << c.adapter;
        EXPECT_EQ(sc->vci_bits, c.want_bits) << c.adapter;
        EXPECT_EQ(sc->link_rate, c.want_rate) << c.adapter;
        EXPECT_EQ(sc->link_rate2, c.want_rate) << c.adapter;
        EXPECT_EQ(sc->line_type, c.line);
    }
}

TEST_F(LanmuxIoctl, ConfigStoresMacTablesAndLecMacs)
{
    kstr_t *s = open_dev("lanmux");
    atm_config_t c = cfg_of(2);
    // LEC n has the base MAC with n added to the last byte: 0xf8 + 7 = 0xff for LEC 7, and 0xf8 +
    // 8 wraps to 0x00 for LEC 8. There is no carry into the byte before, which is why the first
    // five bytes of LEC 15 still equal the base.
    c.macaddr[5] = 0xf8; /* LEC 8 and up wrap the last byte */
    ASSERT_EQ(ioctl(s, ATMIOC_CONFIG, &c, sizeof(c)), 0);
    const lanmux_softc_t *sc = &lanmux_softc[2];
    EXPECT_EQ(memcmp(sc->macaddr, c.macaddr, 6), 0);
    EXPECT_EQ(sc->chip_word, 0x11u);
    EXPECT_EQ(sc->buf_mem, 0x80000u);
    EXPECT_EQ(sc->chip_flag, 1);
    EXPECT_EQ(sc->lec[0].mac_addr[5], 0xf8);
    EXPECT_EQ(sc->lec[7].mac_addr[5], 0xff);
    EXPECT_EQ(sc->lec[8].mac_addr[5], 0x00);
    EXPECT_EQ(memcmp(sc->lec[15].mac_addr, c.macaddr, 5), 0);
    ASSERT_NE(sc->vcc_tbl, nullptr);
    // conn_tbl has to start at this fixed distance from vcc_tbl, wherever the memory was placed.
    EXPECT_EQ(reinterpret_cast<char *>(sc->conn_tbl), reinterpret_cast<char *>(sc->vcc_tbl) + 163840);
    EXPECT_NE(sc->mac_tbl, nullptr);
    EXPECT_NE(sc->atm_tbl, nullptr);
    EXPECT_EQ(sc->mac_bkt, 2u);
    // The VCC table is indexed by VCI, and configuration presets the two well-known ATM channels:
    // 5 for signalling and 16 for ILMI.
    EXPECT_EQ(sc->vcc_tbl[5].vci, 5);
    EXPECT_EQ(sc->vcc_tbl[5].vcc_type, VCC_SIG);
    EXPECT_EQ(sc->vcc_tbl[16].vcc_type, VCC_ILMI);
    EXPECT_EQ(sc->vcc_tbl[16].origin, VCC_ORIG_PRESET);
    EXPECT_EQ(lanmux_softc[1].configured, 0u);
}

// Adapter 0 is configured before the snapshot, so the comparison covers a record in use as well as
// untouched ones. Each request then breaks one rule: adapter number, block length, missing data,
// second configuration, caller's privilege.
TEST_F(LanmuxIoctl, ConfigRefusalsChangeNothing)
{
    kstr_t *s = open_dev("lanmux");
    ASSERT_EQ(config(s, 0), 0);
    atm_vcc_t *tbl0 = lanmux_softc[0].vcc_tbl;
    static lanmux_softc_t before[LANMUX_MAX_ADAPTERS];
    memcpy(before, lanmux_softc, sizeof(before));

    atm_config_t bad = cfg_of(8);
    EXPECT_EQ(ioctl(s, ATMIOC_CONFIG, &bad, sizeof(bad)), EINVAL);
    atm_config_t shrt = cfg_of(1);
    EXPECT_EQ(ioctl(s, ATMIOC_CONFIG, &shrt, sizeof(shrt) - 1), EINVAL);
    EXPECT_EQ(ioctl(s, ATMIOC_CONFIG, nullptr, 0), EINVAL);
    // Asks for other values than the first configuration, so a partial update before the EBUSY
    // would show in the comparison.
    atm_config_t again = cfg_of(0, 8191, 7);
    EXPECT_EQ(ioctl(s, ATMIOC_CONFIG, &again, sizeof(again)), EBUSY);
    cred_t other = other_user();
    kstr_t *u = open_dev("lanmux", &other);
    atm_config_t c1 = cfg_of(1);
    EXPECT_EQ(ioctl(u, ATMIOC_CONFIG, &c1, sizeof(c1)), EPERM);

    // The comparison takes in the lock bytes too, so every lock must also be back in the state it
    // had at the snapshot.
    EXPECT_EQ(memcmp(before, lanmux_softc, sizeof(before)), 0);
    EXPECT_EQ(lanmux_softc[0].vcc_tbl, tbl0);
}

// Calls lanmux_config directly instead of through a stream, so the message stays with the test and
// can be submitted twice.
TEST_F(LanmuxIoctl, ConfigWithoutMemoryFailsAndStaysUnconfigured)
{
    mblk_t *mp = allocb(sizeof(struct iocblk), BPRI_MED);
    mblk_t *d = allocb(sizeof(atm_config_t), BPRI_MED);
    ASSERT_TRUE(mp && d);
    struct iocblk ioc = {};
    ioc.ioc_cmd = ATMIOC_CONFIG;
    ioc.ioc_cr = &cr_;
    ioc.ioc_count = sizeof(atm_config_t);
    // The message has the shape of an M_IOCTL: the iocblk in the first block and the argument in
    // the block chained by b_cont.
    memcpy(mp->b_wptr, &ioc, sizeof(ioc));
    mp->b_wptr += sizeof(ioc);
    atm_config_t c = cfg_of(3);
    memcpy(d->b_wptr, &c, sizeof(c));
    d->b_wptr += sizeof(c);
    mp->b_cont = d;
    // Switched on after the message is built, so the failure falls inside lanmux_config.
    ddi_fail_allocs(1);
    EXPECT_EQ(lanmux_config(reinterpret_cast<struct iocblk *>(mp->b_rptr), mp), ENOMEM);
    ddi_fail_allocs(0);
    EXPECT_EQ(lanmux_softc[3].configured, 0u);
    EXPECT_EQ(lanmux_softc[3].vcc_tbl, nullptr);
    // A failed attempt must leave no settings behind, or the retry below would start from a
    // half-filled record.
    EXPECT_EQ(lanmux_softc[3].max_vci, 0u);
    EXPECT_EQ(lanmux_config(reinterpret_cast<struct iocblk *>(mp->b_rptr), mp), 0); /* memory back: works */
    EXPECT_EQ(lanmux_softc[3].configured, 1u);
    // Neither call took the message. Freeing the head also frees the data block chained to it.
    freemsg(mp);
}

// Each link goes to the lowest configured adapter that has no lower queue yet. The refused link of
// the unprivileged stream must not use up adapter 0's turn, which the null check after it proves.
TEST_F(LanmuxIoctl, PlinkTakesConfiguredAdaptersInOrder)
{
    kstr_t *s = open_dev("lanmux");
    EXPECT_EQ(plink(s, 0), EINVAL); /* nothing configured yet */
    ASSERT_EQ(config(s, 0), 0);
    ASSERT_EQ(config(s, 1), 0);
    cred_t other = other_user();
    kstr_t *u = open_dev("lanmux", &other);
    EXPECT_EQ(plink(u, 0), EPERM);
    EXPECT_EQ(lanmux_softc[0].lower_wq, nullptr);
    ASSERT_EQ(plink(s, 0), 0);
    EXPECT_NE(lanmux_softc[0].lower_wq, nullptr);
    EXPECT_EQ(lanmux_softc[1].lower_wq, nullptr);
    ASSERT_EQ(plink(s, 1), 0);
    EXPECT_NE(lanmux_softc[1].lower_wq, nullptr);
    EXPECT_NE(lanmux_softc[1].lower_wq, lanmux_softc[0].lower_wq);
    EXPECT_EQ(plink(s, 2), EINVAL); /* adapter 2 is not configured */
    EXPECT_EQ(ioctl(s, 0x5317 /* I_PUNLINK */, nullptr, 0), EINVAL);
}

struct hdr_req {
    dl_unitdata_req_t ud;
    uint8_t addr[8];
};

static hdr_req unitdata_to(const uint8_t *mac, uint16_t sap)
{
    hdr_req r = {};
    r.ud.dl_primitive = DL_UNITDATA_REQ;
    r.ud.dl_dest_addr_length = 8;
    r.ud.dl_dest_addr_offset = sizeof(dl_unitdata_req_t);
    memcpy(r.addr, mac, 6);
    // The SAP goes into the address in host byte order. The driver puts it in network order when
    // it builds the header, so 0x0800 comes out as the bytes 08 00.
    memcpy(r.addr + 6, &sap, 2);
    return r;
}

// The stream's place is written into its record instead of being attached: PPA 35 is 32 + 3, so
// adapter 1, link 3. Adapter 0 is linked first because links are handed out in order.
TEST_F(LanmuxIoctl, HdrInfoBuildsHeaderFromLinkMac)
{
    kstr_t *s = open_dev("lanmux");
    ASSERT_EQ(config(s, 0), 0);
    ASSERT_EQ(config(s, 1), 0);
    ASSERT_EQ(plink(s, 0), 0);
    ASSERT_EQ(plink(s, 1), 0);
    kstr_t *d = open_dev("lanmux");
    rec(d)->ppa = 35;
    rec(d)->adapter = 1;
    rec(d)->link = 3;
    const uint8_t dst[6] = {0x08, 0x00, 0x20, 0xaa, 0xbb, 0xcc};
    // The reply comes back in the request's buffer, so it needs room for the request plus the 14
    // header bytes: two addresses of 6 and a type of 2.
    uint8_t buf[64] = {};
    hdr_req r = unitdata_to(dst, 0x0800);
    memcpy(buf, &r, sizeof(r));
    int outlen = 0, err = 0;
    ASSERT_GE(kstr_ioctl(d, DL_IOC_HDR_INFO, buf, sizeof(r), sizeof(buf), &outlen, &err), 0) << err;
    ASSERT_EQ(outlen, static_cast<int>(sizeof(r) + 14));
    const uint8_t *h = buf + sizeof(r);
    EXPECT_EQ(memcmp(h, dst, 6), 0);
    const uint8_t src[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x53}; /* adapter 1 MAC + 3 */
    EXPECT_EQ(memcmp(h + 6, src, 6), 0);
    EXPECT_EQ(h[12], 0x08);
    EXPECT_EQ(h[13], 0x00);
    EXPECT_TRUE(rec(d)->flags & LMS_FASTPATH);
}

// Each row spoils one thing in an otherwise good request. The fast-path flag must stay clear
// throughout, since one wrongly accepted row would leave it set for those after it.
TEST_F(LanmuxIoctl, HdrInfoRefusals)
{
    kstr_t *s = open_dev("lanmux");
    ASSERT_EQ(config(s, 0), 0);
    ASSERT_EQ(plink(s, 0), 0);
    const uint8_t dst[6] = {1, 2, 3, 4, 5, 6};
    kstr_t *d = open_dev("lanmux");
    hdr_req good = unitdata_to(dst, 0x0800);
    hdr_req wrong_prim = good;
    wrong_prim.ud.dl_primitive = 0;
    hdr_req off_end = good;
    // The 8 address bytes would end one byte past the block.
    off_end.ud.dl_dest_addr_offset = sizeof(dl_unitdata_req_t) + 1;
    hdr_req off_huge = good;
    // As a signed 32-bit number this is -16, and -16 + 8 is below the block length, so a signed
    // bounds check would let it through.
    off_huge.ud.dl_dest_addr_offset = 0xfffffff0u;
    struct {
        const char *what;
        hdr_req *req;
        int len;
        uint32_t adapter;
    } cases[] = {
        {"short", &good, static_cast<int>(sizeof(good)) - 1, 0},
        {"no data", nullptr, 0, 0},
        {"not unitdata", &wrong_prim, static_cast<int>(sizeof(good)), 0},
        {"address past the block", &off_end, static_cast<int>(sizeof(good)), 0},
        {"address offset wraps", &off_huge, static_cast<int>(sizeof(good)), 0},
        {"adapter not linked", &good, static_cast<int>(sizeof(good)), 1},
        {"adapter out of range", &good, static_cast<int>(sizeof(good)), 9},
    };
    for (const auto &c : cases) {
        rec(d)->adapter = c.adapter;
        EXPECT_EQ(ioctl(d, DL_IOC_HDR_INFO, c.req, c.len), EINVAL) << c.what;
        EXPECT_FALSE(rec(d)->flags & LMS_FASTPATH) << c.what;
    }
}

// Raw mode needs no attach first, and asking again on a stream that is already raw and idle
// succeeds too.
TEST_F(LanmuxIoctl, RawModeAcceptedOnUnattachedStream)
{
    kstr_t *d = open_dev("lanmux");
    EXPECT_EQ(ioctl(d, DLIOCRAW, nullptr, 0), 0);
    EXPECT_TRUE(rec(d)->flags & LMS_RAW);
    rec(d)->state = LMS_IDLE;
    EXPECT_EQ(ioctl(d, DLIOCRAW, nullptr, 0), 0);
}

TEST_F(LanmuxIoctl, UnknownCommandsAndBadDaiOrSigregRefused)
{
    kstr_t *d = open_dev("lanmux");
    uint8_t req[16] = {};
    EXPECT_EQ(ioctl(d, 0x1234, nullptr, 0), EINVAL);
    // One byte short fails on length with EINVAL. The full 16 bytes get as far as the adapter
    // check, hence the different error in the next case.
    EXPECT_EQ(ioctl(d, DAIIOC_REQ, req, 15), EINVAL);
    EXPECT_EQ(ioctl(d, DAIIOC_REQ, req, sizeof(req)), ENODEV); /* adapter 0 not configured */
    uint8_t reg[8] = {};
    EXPECT_EQ(ioctl(d, ATMIOC_SIGREG, reg, sizeof(reg)), 0);
    EXPECT_EQ(ioctl(d, ATMIOC_SIGREG, reg, sizeof(reg)), EBUSY);
    cred_t other = other_user();
    kstr_t *u = open_dev("lanmux", &other);
    // The registration is already taken here, so EPERM instead of EBUSY shows that privilege is
    // checked first.
    EXPECT_EQ(ioctl(u, ATMIOC_SIGREG, reg, sizeof(reg)), EPERM);
}

// The command and the credentials would be acceptable; the refusal comes from the count of
// TRANSPARENT, which in STREAMS means that the argument is still in user space and not in the
// message.
TEST_F(LanmuxIoctl, TransparentIoctlWarnsAndIsRefused)
{
    kstr_t *d = open_dev("lanmux");
    mblk_t *mp = allocb(sizeof(struct iocblk), BPRI_MED);
    DB_TYPE(mp) = M_IOCTL;
    struct iocblk ioc = {};
    ioc.ioc_cmd = ATMIOC_CONFIG;
    ioc.ioc_cr = &cr_;
    ioc.ioc_id = 0x1234;
    ioc.ioc_count = TRANSPARENT;
    memcpy(mp->b_wptr, &ioc, sizeof(ioc));
    mp->b_wptr += sizeof(ioc);
    /* duplicate so the answer can be read after the head has taken it */
    mblk_t *keep = dupb(mp);
    ASSERT_NE(keep, nullptr);
    lanmux_uwput(kstr_wq(d), mp);
    host_run_pending();
    // dupb shares the data block, so the type and the iocblk that the driver rewrites in place can
    // be seen through keep.
    EXPECT_EQ(DB_TYPE(keep), M_IOCNAK);
    EXPECT_EQ(reinterpret_cast<struct iocblk *>(keep->b_rptr)->ioc_error, EINVAL);
    freemsg(keep);
    EXPECT_NE(log().find("WARNING: lanmux_ioctl: TRANSPARENT ioctl received"), std::string::npos);
    EXPECT_EQ(lanmux_softc[0].configured, 0u);
}
