// Bridged PVCs and LEC MIB requests through a running atmkernel and the DAI
// transport: PVC adds and deletes held until the simulated adapter answers,
// its refusal coming back as the request's status with the add undone (read
// back through kernel memory), the PVC table paging to the default PVC's row,
// and static LE_ARP entries read back by the leArpAtmAddress walk.
#include <fcntl.h>

#include "dai_env.h"
#include "lanmux_rec.h"
#include "lec_mib.h"
#include "lec_pvc.h"
#include "ustreams.h"

namespace
{

const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kPeer[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 3, 0, 0x20, 0x48, 0x33, 0, 0x50, 0x00};

/* lec_t of LEC n from lanmux_softc byte 1312 */
constexpr size_t lec_off(int n, size_t field) { return 1312 + 4920 * static_cast<size_t>(n) + field; }

// One stream on /dev/lanmux carries all requests of a test. SetUp opens it only once the host has
// started, and TearDown closes it before the base class takes the host down.
class LanePvc : public DaiHost
{
protected:
    int fd_ = -1;
    void SetUp() override
    {
        start({"-n", "1"});
        // A start that skipped or failed leaves no driver to open; fd_ then stays -1, which
        // TearDown tests before closing.
        if (IsSkipped() || HasFatalFailure())
            return;
        fd_ = str_open("/dev/lanmux", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            str_close(fd_);
        DaiHost::TearDown();
    }
    // Fields are placed at fixed offsets behind the 16-byte header. The ioctl result is dropped,
    // so a refusal is seen only in the returned resp_status, where 0 is success.
    int lec_init(int lec, uint32_t config)
    {
        auto b = dai_buf(DAI_LEC_CFG, LEC_INIT, 0, 228);
        hdr(b)->unit = static_cast<uint8_t>(lec);
        uint32_t mfs = 1;
        memcpy(b.data() + 16 + 4, kLes, 20);
        memcpy(b.data() + 16 + 24, &mfs, 4);
        memcpy(b.data() + 16 + 28, "elan1", 5);
        memcpy(b.data() + 16 + 64, &config, 4);
        dai_ioctl(fd_, b);
        return hdr(b)->resp_status;
    }
    // A null mac leaves six zero bytes, used for the default PVC and for deletes by VCI; a delete
    // by MAC passes vci 0 instead. The status is returned unchecked so that callers can expect
    // refusals.
    int pvc(int type, int lec, const uint8_t *mac, uint32_t vci, int encap = 1, int bcast = 0)
    {
        auto b = dai_buf(DAI_LEC_CFG, type, 0, 76 /* the request with its PVC data */);
        hdr(b)->unit = static_cast<uint8_t>(lec);
        brdg_pvc_t p = {};
        if (mac)
            memcpy(p.mac, mac, 6);
        p.vci = static_cast<uint16_t>(vci);
        p.encap = static_cast<uint8_t>(encap);
        p.bcast = static_cast<uint8_t>(bcast);
        p.srv_cls = 3;
        p.pcr = 10000;
        memcpy(b.data() + 16, &p, sizeof(p));
        dai_ioctl(fd_, b);
        EXPECT_EQ(hdr(b)->SzIO, 16);
        return hdr(b)->resp_status;
    }
    // Reads the module's own structure, independently of what the ioctls report: lec_word(0, 16)
    // is the word at 1312 + 0 + 16 = 1328.
    uint32_t lec_word(int n, size_t field) { return softc_word(0, lec_off(n, field)); }
};

TEST_F(LanePvc, HeldAddsAndDeletesAndARefusalUndone)
{
    const uint8_t macA[6] = {0x00, 0x20, 0x48, 0, 0, 0xA1}, macB[6] = {0x00, 0x20, 0x48, 0, 0, 0xB2};
    // Before LEC_INIT the add is refused with 171; the same MAC and VCI are accepted after it.
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, macA, 100), 171);
    ASSERT_EQ(lec_init(0, 1), 0) << log();
    ASSERT_EQ(pvc(BRDG_PVCADD, 0, macA, 100, 1, 1), 0) << "answered by the adapter";
    ASSERT_EQ(pvc(BRDG_DFLT_PVCADD, 0, nullptr, 101, 0), 0);
    // A second default PVC and a second PVC for macA are both duplicates, although VCIs 102 and
    // 103 are unused, so the count stays at 2.
    EXPECT_EQ(pvc(BRDG_DFLT_PVCADD, 0, nullptr, 102, 0), 172);
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, macA, 103), 172);
    EXPECT_EQ(lec_word(0, 16), 2u) << "pvc_count";
    // Saved before the refused add, which asks for broadcast so that there is a list node to undo.
    uint32_t list = lec_word(0, 24);

    /* VCI 2000 is above the adapter's highest VCI: the adapter refuses the open */
    EXPECT_EQ(pvc(BRDG_PVCADD, 0, macB, 2000, 1, 1), 22);
    EXPECT_EQ(lec_word(0, 16), 2u) << "the count undone";
    EXPECT_EQ(lec_word(0, 24), list) << "the broadcast node undone";
    // These deletes serve as lookups: one searches by MAC, the other by VCI, so an entry left
    // behind in either place would change its status.
    EXPECT_EQ(pvc(BRDG_PVCDEL, 0, macB, 0), 143) << "the LE_ARP entry undone";
    EXPECT_EQ(pvc(BRDG_PVCDEL, 0, nullptr, 2000), 177) << "the VCC entry undone";

    /* the table: the PVC, then the default PVC; RowM 1 after the end */
    auto t = dai_buf(DAI_LEC_INFO, GET_BRDG_PVC_TBL, 0, 16 + 24 * 4);
    // NRow goes in as the room in the buffer, four rows of 24 bytes, and comes back as the rows
    // filled, here two.
    hdr(t)->NRow = 4;
    ASSERT_EQ(dai_ioctl(fd_, t), 0);
    ASSERT_EQ(hdr(t)->resp_status, 0);
    ASSERT_EQ(hdr(t)->NRow, 2);
    EXPECT_EQ(hdr(t)->RowM, 1);
    brdg_pvc_tbl_t rows[2];
    memcpy(rows, t.data() + 16, sizeof(rows));
    EXPECT_EQ(memcmp(rows[0].mac, macA, 6), 0);
    EXPECT_EQ(rows[0].vci, 100);
    EXPECT_EQ(rows[0].pcr, 10000u);
    EXPECT_EQ(rows[0].llc, 1);
    EXPECT_EQ(rows[0].bcast, 1);
    EXPECT_EQ(rows[1].vci, 101);
    // The default PVC was added with bcast 0, yet its row reports 1.
    EXPECT_EQ(rows[1].bcast, 1);

    /* deletes: by MAC, the default PVC by its VCI; LEC_DISABLE with one left */
    EXPECT_EQ(pvc(BRDG_PVCDEL, 0, macA, 0), 0);
    EXPECT_EQ(pvc(BRDG_PVCDEL, 0, nullptr, 101), 0);
    EXPECT_EQ(lec_word(0, 16), 0u);
    EXPECT_EQ(lec_word(0, 24), 0u);
    // macB is accepted now although its earlier add was refused. This PVC is left open on purpose
    // for LEC_DISABLE to close.
    ASSERT_EQ(pvc(BRDG_PVCADD, 0, macB, 104), 0);
    /* the adapter's own count of open VCs (GET_AAL_DRV_STATS word 16) */
    auto open_vcs = [&] {
        auto s = dai_buf(DAI_BRD_INFO, GET_AAL_DRV_STATS, 0, 116);
        // EXPECT, because a fatal assertion cannot be used in a lambda that returns a value.
        EXPECT_EQ(dai_ioctl(fd_, s), 0);
        uint32_t w = 0;
        memcpy(&w, s.data() + 16 + 16 * 4, 4);
        return w;
    };
    // Only the difference is compared, so other VCs open at the adapter do not disturb the check.
    uint32_t before = open_vcs();
    auto d = dai_buf(DAI_LEC_CFG, LEC_DISABLE, 0, 16);
    ASSERT_EQ(dai_ioctl(fd_, d), 0);
    EXPECT_EQ(hdr(d)->resp_status, 0);
    EXPECT_EQ(lec_word(0, 16), 0u) << "LEC_DISABLE closed its PVCs";
    EXPECT_EQ(open_vcs(), before - 1) << "VCI 104 closed at the adapter";
}

TEST_F(LanePvc, StaticLeArpEntriesWalkedInMacOrder)
{
    ASSERT_EQ(lec_init(0, 1), 0) << log();
    ASSERT_EQ(lec_init(2, 1), 0);
    // Added out of order, with first byte 0x02 on two LECs: insertion order would give LECs 2, 0,
    // 0, and sorting by MAC alone would put both 0x02 entries before 0xaa. The expected walk goes
    // by LEC first, then by MAC.
    struct {
        int lec;
        uint8_t mac[6];
    } adds[] = {{2, {0x02, 0, 0, 0, 0, 9}}, {0, {0xaa, 0, 0, 0, 0, 1}}, {0, {0x02, 0, 0, 0, 0, 2}}};
    for (const auto &a : adds) {
        auto b = dai_buf(DAI_LEARP_MIB, 1, 0, LEARP_REQ_SIZE);
        hdr(b)->unit = static_cast<uint8_t>(a.lec);
        memcpy(b.data() + 16 + 4, a.mac, 6);
        memcpy(b.data() + 16 + 10, kPeer, 20);
        ASSERT_EQ(dai_ioctl(fd_, b), 0);
        ASSERT_EQ(hdr(b)->resp_status, 0);
    }
    std::vector<std::pair<int, uint8_t>> walk;
    auto q = dai_buf(DAI_LEC_MIB, LECMIB_LEARP_ATM_ADDRESS, 0, LEARP_REQ_SIZE);
    // The word 1 asks for the entry after the given one. q is reused, so the unit and MAC of each
    // answer are the key of the next request.
    uint32_t next = 1;
    memcpy(q.data() + 16, &next, 4);
    // Three entries and the end take four rounds; the bound makes a walk that never ends fail the
    // 125 check instead of hanging.
    for (int i = 0; i < 5; i++) {
        hdr(q)->resp_status = REQ_NOT_SERVICED;
        dai_ioctl(fd_, q);
        if (hdr(q)->resp_status)
            break;
        EXPECT_EQ(memcmp(q.data() + 16 + 10, kPeer, 20), 0);
        walk.emplace_back(hdr(q)->unit, q[16 + 4]);
    }
    EXPECT_EQ(hdr(q)->resp_status, 125) << "the end of the walk";
    EXPECT_EQ(walk, (std::vector<std::pair<int, uint8_t>>{{0, 0x02}, {0, 0xaa}, {2, 0x02}}));
    auto v = dai_buf(DAI_LEC_MIB, 5, 0, 49);
    ASSERT_EQ(dai_ioctl(fd_, v), 0);
    EXPECT_EQ(hdr(v)->SzIO, 49);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.data() + 16), "elan1") << "lecConfigLanName";
    auto s = dai_buf(DAI_LEC_MIB, 39, 0, 20);
    ASSERT_EQ(dai_ioctl(fd_, s), 0);
    EXPECT_EQ(word(s, 16), static_cast<uint32_t>(LEC_ENABLED)) << "lecState";
    auto u = dai_buf(DAI_LETRAP, 3, 0, LE_TRAP_INFO_SIZE);
    EXPECT_EQ(dai_ioctl(fd_, u), 0) << "root may poll the traps";
    EXPECT_EQ(hdr(u)->SzIO, LE_TRAP_INFO_SIZE);
}

} // namespace
