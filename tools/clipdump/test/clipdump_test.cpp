// clipdump on tables written into a running module's memory: an ATM entry's
// chain of three VCCs on one line, a chain that loops ends, the VCC flag
// characters, the role line and what is printed without display options.
#include <fcntl.h>

#include <fstream>

#include "clip_rec.h"
#include "test_kernel.h"
#include "test_kvm.h"

namespace
{

class ClipDump : public TenvKernelTest
{
protected:
    lanmux_softc_t sc_ = {};
    void SetUp() override
    {
        start_kernel("clipdump", 2);
        if (IsSkipped())
            return;
        /* a client interface waiting for its link: both tables allocated, nothing in them */
        std::ofstream(root_ + "/etc/atm/c") << "[Adapter=0\n\tEnabled = 1\n\t[RedundantLink=0\n\t\tRLPrimary = 1\n\t]\n"
                                               "\t[IP1577=0\n\t\tEnabled = 1\n\t\tServerIPAddress = 10.4.0.1\n"
                                               "\t\tIPAddress = 10.4.0.2\n\t]\n]\n";
        std::string out;
        ASSERT_EQ(tool("vrconf", {"-f", "/etc/atm/c"}, &out), 0) << out;
        ASSERT_TRUE(test_kvm_io(root_, "lanmux_softc", 0, &sc_, sizeof sc_, false));
        ASSERT_NE(sc_.clip.ip_atm_tbl, 0u);
    }
    bool write(uint32_t at, const void *p, size_t n)
    {
        setenv("ATM_ROOT", root_.c_str(), 1);
        kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDWR, "clipdump_test");
        bool ok = kd && kvm_write(kd, at, p, n) == static_cast<ssize_t>(n);
        if (kd)
            kvm_close(kd);
        return ok;
    }
    uint32_t vcc_at(int i) const { return sc_.vcc_tbl + static_cast<uint32_t>(i * sizeof(atm_vcc_t)); }
    uint32_t atm_at(int i) const { return sc_.clip.ip_atm_tbl + static_cast<uint32_t>(i * sizeof(clip_atm_t)); }
    /* VCC i (VCI i) of type 66 owned by ATM entry `owner`, followed by next (a VCC index, or 0) */
    void vcc(int i, int owner, int next, uint16_t origin = 0)
    {
        atm_vcc_t v = {};
        v.vci = static_cast<uint16_t>(i);
        v.vcc_type = 66;
        v.origin = origin;
        v.tx_pkts = 7;
        v.rx_pkts = 9;
        v.atm_ent = atm_at(owner);
        v.vcc_next = next ? vcc_at(next) : 0;
        ASSERT_TRUE(write(vcc_at(i), &v, sizeof v));
    }
    void atm(int i, uint8_t last, int first_vcc)
    {
        clip_atm_t a = {};
        a.atm_addr[0] = 0x47;
        a.atm_addr[19] = last;
        a.vcc = vcc_at(first_vcc);
        ASSERT_TRUE(write(atm_at(i), &a, sizeof a));
    }
};

TEST_F(ClipDump, VccChainsFlagsAndTheDefaultSummary)
{
    atm(5, 0x11, 100);
    vcc(100, 5, 101, VCC_ORIG_INCOMING | 4); /* R, InATMARP outstanding */
    vcc(101, 5, 102);
    vcc(102, 5, 0, VCC_ORIG_INCOMING | VCC_ORIG_MODULE | 8); /* both: L, ATMARP outstanding */
    atm(6, 0x22, 110);
    vcc(110, 6, 110, VCC_ORIG_PRESET); /* a chain that points at itself */
    std::string out;
    ASSERT_EQ(tool("clipdump", {"-A", "-v"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("                             Client for RFC-1577\n", 0), 0u) << out;
    EXPECT_NE(out.find("   5  47000000000000000000000000-000000000000/11   0/100 0/101 0/102 \n"), std::string::npos)
        << out;
    size_t at = out.find("   6  47000000000000000000000000-000000000000/22   ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string loop = out.substr(at, out.find('\n', at) - at);
    size_t items = 0;
    for (size_t p = 0; (p = loop.find("0/110 ", p)) != std::string::npos; p += 6)
        items++;
    EXPECT_GE(items, 1u);
    EXPECT_LE(items, static_cast<size_t>(sc_.max_vci) + 1) << "a looping chain ends after max-VCI steps";
    EXPECT_NE(out.find(" 100   0/100       LLC_Encaps      5      AR         7        9\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 102   0/102       LLC_Encaps      5      aL         7        9\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 110   0/110       LLC_Encaps      6       P         7        9\n"), std::string::npos) << out;

    ASSERT_EQ(tool("clipdump", {}, &out), 0) << out;
    EXPECT_EQ(out.rfind("                             Client for RFC-1577\nSummary Info:\n", 0), 0u)
        << "without display options: the role line and the summary: " << out;
    EXPECT_NE(out.find("--- ---------------- 000000/11       --------      LLC_Encaps        7        9\n"),
              std::string::npos)
        << "an ATM entry no ATMARP entry points to: " << out;
    /* a failed pass exits 255; only a bad adapter number exits 1 */
    ASSERT_EQ(tool("clipdump", {"-a", "1"}, &out), 255) << out;
    EXPECT_NE(out.find("1577 1 Not Enabled"), std::string::npos) << out;
    EXPECT_EQ(tool("clipdump", {"-a", "8"}, &out), 1) << out;
}

} // namespace
