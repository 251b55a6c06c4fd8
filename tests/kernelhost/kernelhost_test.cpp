// End to end: the real atmkernel in a temporary root, reached as the tools
// reach it: device sockets (ustreams), kernel memory (kvm) and kstats.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/test_proc.h"
#include "kstat_client.h"
#include "kvm.h"
#include "lanmux_rec.h"
#include "ustreams.h"

namespace
{

// Runs every test against an atmkernel process of its own, started with two adapters in a fresh
// temporary root and stopped afterwards. ATM_ROOT points the client calls made here at that root.
// The tests act on the host through stream ioctls, then check the effect by resolving a symbol in
// its memory and reading records from that address, so most results are seen from outside the
// ioctl that caused them. No host state carries over from one test to the next.
class KernelHost : public ::testing::Test
{
protected:
    char root_[64];
    // Stays -1 until a host is started, which tells TearDown whether there is a process to stop.
    pid_t pid_ = -1;

    void SetUp() override
    {
        const char *bin = getenv("ATM_BIN");
        if (!bin)
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        snprintf(root_, sizeof(root_), "/tmp/atmkernel.XXXXXX");
        // mkdtemp replaces the X's in root_ itself, so the name is final only from here on; the
        // environment and the host's arguments must come after it.
        ASSERT_NE(mkdtemp(root_), nullptr);
        setenv("ATM_ROOT", root_, 1);
        std::string got;
        // Later tests depend on these arguments: -n 2 leaves slot 2 unconfigured, -x 4095 returns
        // as max_vci, and the second address is the one expected in adapter 1's record.
        ASSERT_TRUE(test_start(
            &pid_, std::string(bin) + "/atmkernel",
            {"atmkernel", "-f", "-r", root_, "-n", "2", "-x", "4095", "-m", "00:20:48:10:00:50,00:20:48:10:01:50"},
            "atmkernel: ready\n", nullptr, false, &got))
            << got;
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            // A host that dies by a signal or exits nonzero fails the test, even if the body
            // passed.
            int st = test_stop(&pid_);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The path must begin with a slash, since it is appended directly to the root. A file that
    // can't be opened reads as an empty string.
    std::string file(const char *abs) const
    {
        std::ifstream f(std::string(root_) + abs);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    static unsigned long sym(kvm_t *kd, const char *name)
    {
        // kvm_nlist needs a terminating entry without a name, hence the zeroed second element. The
        // value found is an address in the host, usable here only through kvm_read.
        struct nlist nl[2] = {};
        nl[0].n_name = name;
        EXPECT_EQ(kvm_nlist(kd, nl), 0) << name;
        return nl[0].n_value;
    }

    // Returns 0 or the errno of the failed call, so a test can compare it directly. The buffer
    // works both ways: an answer overwrites the request in data.
    static int ioctl_err(int fd, int cmd, void *data, int len)
    {
        struct strioctl sio = {cmd, 0, len, static_cast<char *>(data)};
        return str_ioctl(fd, I_STR, &sio) < 0 ? errno : 0;
    }

    /* minors on the module's stream list; {UINT32_MAX} when a record vanished mid-walk */
    static std::multiset<uint32_t> minors(kvm_t *kd, unsigned long head_addr)
    {
        // A multiset, so that a minor handed out twice shows up twice instead of being merged.
        std::multiset<uint32_t> m;
        uint32_t p = 0;
        if (kvm_read(kd, head_addr, &p, 4) != 4)
            return {UINT32_MAX};
        // The host keeps running during the walk, so a link may be stale; the limit of 64 records
        // ends the loop even if the links form a circle.
        for (int guard = 0; p && guard < 64; guard++) {
            lanmuxstr s;
            if (kvm_read(kd, p, &s, sizeof(s)) != static_cast<ssize_t>(sizeof(s)))
                return {UINT32_MAX};
            m.insert(s.minor);
            p = s.next;
        }
        return m;
    }
};

TEST_F(KernelHost, ToolsReadAdapterRecordsThroughKvm)
{
    EXPECT_NE(file("/var/adm/messages").find("BRVKatm: lanmux: successfully initialized"), std::string::npos);
    EXPECT_FALSE(file("/var/run/atmkernel.pid").empty());
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDWR, "kernelhost_test");
    ASSERT_NE(kd, nullptr);
    unsigned long base = sym(kd, "lanmux_softc");
    ASSERT_NE(base, 0ul);
    static lanmux_softc_t sc[3];
    // The literal 92360 is both the distance between records and the expected read size, so the
    // test also fails if the structure's size changes.
    for (int a = 0; a < 3; a++)
        ASSERT_EQ(kvm_read(kd, base + a * 92360ul, &sc[a], sizeof(sc[a])), 92360) << a;
    uint32_t w;
    // Read by raw offset rather than through the structure, so a field that moved in the header
    // can't hide a changed layout.
    ASSERT_EQ(kvm_read(kd, base + 4, &w, 4), 4);
    EXPECT_EQ(w, 1u); /* configured */
    ASSERT_EQ(kvm_read(kd, base + 82704, &w, 4), 4);
    EXPECT_EQ(w, 1u); /* primary */
    EXPECT_EQ(sc[0].max_vci, 4095u);
    // 4095 is 2^12 - 1, hence 12 bits.
    EXPECT_EQ(sc[0].vci_bits, 12u);
    const uint8_t mac1[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x50};
    EXPECT_EQ(memcmp(sc[1].macaddr, mac1, 6), 0);
    EXPECT_NE(sc[0].lower_wq, 0u);
    EXPECT_NE(sc[1].lower_wq, 0u);
    // Slot 2 is beyond the two adapters started, yet its primary flag is already set.
    EXPECT_EQ(sc[2].configured, 0u);
    EXPECT_EQ(sc[2].primary, 1u);

    ASSERT_NE(sc[0].vcc_tbl, 0u);
    // The table is indexed by VCI, so 17 entries are the fewest that reach entry 16. An unused
    // entry such as 6 holds VCI 0.
    atm_vcc_t v[17];
    ASSERT_EQ(kvm_read(kd, sc[0].vcc_tbl, v, sizeof(v)), static_cast<ssize_t>(sizeof(v)));
    EXPECT_EQ(v[5].vci, 5);
    EXPECT_EQ(v[5].vcc_type, VCC_SIG);
    EXPECT_EQ(v[16].vci, 16);
    EXPECT_EQ(v[16].vcc_type, VCC_ILMI);
    EXPECT_EQ(v[6].vci, 0);
    /* the dump tools read max_vci entries */
    std::vector<atm_vcc_t> all(sc[0].max_vci);
    EXPECT_EQ(kvm_read(kd, sc[0].vcc_tbl, all.data(), all.size() * sizeof(atm_vcc_t)),
              static_cast<ssize_t>(all.size() * sizeof(atm_vcc_t)));
    kvm_close(kd);
}

TEST_F(KernelHost, CloneOpensReuseTheLowestMinor)
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "kernelhost_test");
    ASSERT_NE(kd, nullptr);
    unsigned long head = sym(kd, "lanmux_strup");
    ASSERT_NE(head, 0ul);
    EXPECT_TRUE(minors(kd, head).empty()); /* the installation's stream is closed */
    int a = str_open("/dev/lanmux", O_RDWR);
    int b = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(minors(kd, head), (std::multiset<uint32_t>{0, 1}));
    str_close(a);
    /* the host takes the close from the socket on its own schedule */
    std::multiset<uint32_t> m;
    // Polls for up to 5000 tries about 1 ms apart. A walk broken by the vanishing record gives
    // {UINT32_MAX}, which counts as not yet and is tried again; m keeps the last result for the
    // check below.
    for (int i = 0; i < 5000 && (m = minors(kd, head)) != std::multiset<uint32_t>{1}; i++)
        usleep(1000);
    EXPECT_EQ(m, (std::multiset<uint32_t>{1}));
    int c = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(c, 0);
    // Minor 0 was freed while 1 stayed open, so the new stream must take 0; numbering upwards
    // would give {1, 2}.
    EXPECT_EQ(minors(kd, head), (std::multiset<uint32_t>{0, 1}));
    str_close(b);
    str_close(c);
    kvm_close(kd);
}

TEST_F(KernelHost, ConfigurationIoctlsFromAUserProgram)
{
    int fd = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(fd, 0);
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "kernelhost_test");
    ASSERT_NE(kd, nullptr);
    unsigned long base = sym(kd, "lanmux_softc");

    /* every configured adapter is linked: another link finds no adapter */
    int lower = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(lower, 0);
    // I_PLINK takes the lower stream's descriptor itself as its argument, not a pointer to it.
    EXPECT_LT(str_ioctl(fd, I_PLINK, reinterpret_cast<void *>(static_cast<intptr_t>(lower))), 0);
    EXPECT_EQ(errno, EINVAL);
    str_close(lower);

    atm_config_t c = {};
    c.adapter = 5;
    c.line_type = 8;
    c.max_vci = 2047;
    EXPECT_EQ(ioctl_err(fd, ATMIOC_CONFIG, &c, sizeof(c)), 0);
    lanmux_softc_t sc;
    ASSERT_EQ(kvm_read(kd, base + 5 * 92360ul, &sc, sizeof(sc)), 92360);
    EXPECT_EQ(sc.configured, 1u);
    // The 2047 asked for is stored as 1023, which is 2^10 - 1 and so gives 10 bits.
    EXPECT_EQ(sc.max_vci, 1023u);
    EXPECT_EQ(sc.vci_bits, 10u);
    EXPECT_EQ(sc.link_rate, 0u);

    static uint8_t before[8 * 92360], after[8 * 92360];
    // All eight records are copied, so a rejected request that wrote to any slot is caught, not
    // just one that touched its own. Static storage keeps the two 738880-byte buffers off the
    // stack.
    ASSERT_EQ(kvm_read(kd, base, before, sizeof(before)), static_cast<ssize_t>(sizeof(before)));
    atm_config_t bad = c;
    // Slots run from 0 to 7, so 8 is the first invalid one. Slot 6 is still free, which leaves the
    // short length as the only reason for the next refusal.
    bad.adapter = 8;
    EXPECT_EQ(ioctl_err(fd, ATMIOC_CONFIG, &bad, sizeof(bad)), EINVAL);
    bad.adapter = 6;
    EXPECT_EQ(ioctl_err(fd, ATMIOC_CONFIG, &bad, sizeof(bad) - 4), EINVAL);
    // The same valid request again: adapter 5 is now configured, so the answer is EBUSY rather
    // than EINVAL.
    EXPECT_EQ(ioctl_err(fd, ATMIOC_CONFIG, &c, sizeof(c)), EBUSY);
    ASSERT_EQ(kvm_read(kd, base, after, sizeof(after)), static_cast<ssize_t>(sizeof(after)));
    EXPECT_EQ(memcmp(before, after, sizeof(before)), 0);
    kvm_close(kd);
    str_close(fd);
}

TEST_F(KernelHost, RawModeAndLaterIoctls)
{
    int fd = str_open("/dev/lanmux", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl_err(fd, DLIOCRAW, nullptr, 0), 0);
    uint8_t req[16] = {};
    // One byte short of the 16 that are accepted below.
    EXPECT_EQ(ioctl_err(fd, DAIIOC_REQ, req, 15), EINVAL);
    req[6] = sizeof(req);
    // The ioctl succeeds even though the request is refused; the refusal is a 16-bit code in bytes
    // 14 and 15, low byte first, so 101 arrives as 101, 0.
    EXPECT_EQ(ioctl_err(fd, DAIIOC_REQ, req, sizeof(req)), 0); /* answered: class 0 is unknown */
    EXPECT_EQ(req[14] | req[15] << 8, 101);
    EXPECT_EQ(ioctl_err(fd, 0x7777, nullptr, 0), EINVAL);
    str_close(fd);
}

TEST_F(KernelHost, InterfaceKstats)
{
    // Two spare places let a surplus entry show in the count instead of being cut off at the
    // expected number.
    struct kstat_client_value v[LANMUX_KSTAT_NENTRIES + 2];
    int n = kstat_client_read("lanmux", 33, "", v, LANMUX_KSTAT_NENTRIES + 2);
    // Must stop the test on a mismatch, because the loop below indexes the 13 names by n. The
    // order of the entries is checked as well.
    ASSERT_EQ(n, LANMUX_KSTAT_NENTRIES) << errno;
    const char *names[] = {"ipackets", "ierrors", "opackets",  "oerrors",   "collisions", "norcvbuf", "noxmtbuf",
                           "obytes",   "rbytes",  "brdcstxmt", "brdcstrcv", "multircv",   "multixmt"};
    for (int i = 0; i < n; i++)
        EXPECT_STREQ(v[i].name, names[i]);
    EXPECT_EQ(kstat_client_write("lanmux", 33, ""), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(kstat_client_read("lanmux", 17, "", v, 1), -1); /* link 17 has no interface */
    // The same one-entry buffer works for link 16, so the failure for 17 comes from the link and
    // not from the small buffer.
    EXPECT_EQ(kstat_client_read("lanmux", 16, "", v, 1), 1);
}

} // namespace
