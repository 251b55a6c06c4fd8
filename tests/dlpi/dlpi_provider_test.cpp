// DLPI primitives on /dev/lanmux of a running atmkernel: acknowledgements,
// errors and states, multicast and promiscuous bookkeeping per stream.
#include <gtest/gtest.h>

#include "../support/test_kvm.h"
#include "dlpi_env.h"
#include "lanmux_rec.h"

namespace
{

// The lowest address of adapter 1, matching the second entry of the -m list in SetUp. The tests
// expect link n of an adapter at this address plus n in the last byte, so adapter 1 link 3 is 0x50
// + 3 = 0x53.
const uint8_t kMac1[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x50};

// Gives each test a fresh atmkernel with two adapters under its own root, so tables, promiscuity
// bits and attach states never carry over between tests. A PPA is adapter * 32 + link: 35 is
// adapter 1 link 3, and 4 is adapter 0 link 4.
class Dlpi : public ::testing::Test
{
protected:
    std::string root_;
    pid_t host_ = -1;
    // Streams made by open_stream; TearDown closes them, so a test that stops at a failed ASSERT
    // leaks none.
    std::vector<int> fds_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        root_ = dlpi_tmproot("dlpi");
        ASSERT_FALSE(root_.empty());
        setenv("ATM_ROOT", root_.c_str(), 1);
        ASSERT_TRUE(test_start(&host_, test_bin("atmkernel"),
                               {"atmkernel", "-f", "-r", root_, "-n", "2", "-m", "00:20:48:10:00:50,00:20:48:10:01:50"},
                               "atmkernel: ready"));
    }
    void TearDown() override
    {
        // Streams are closed while the host still runs; stopping the host first would leave them
        // open on a dead provider.
        for (int fd : fds_)
            str_close(fd);
        test_stop(&host_);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    int open_stream()
    {
        int fd = str_open("/dev/lanmux", O_RDWR);
        // EXPECT rather than ASSERT, because an ASSERT macro can only be used in a function that
        // returns void.
        EXPECT_GE(fd, 0) << strerror(errno);
        fds_.push_back(fd);
        return fd;
    }
    // Folds an answer into one number a test can compare: 0 for DL_OK_ACK naming prim, the
    // dl_errno of a DL_ERROR_ACK naming prim, 0xfffe for an OK that names another primitive, and
    // 0xffff for everything else. No answer ends up as 0xffff too: dlpi_req clears the control
    // part, and prim() of an empty one is 0xffffffff.
    static uint32_t err_of(const dlpi_msg &m, uint32_t prim)
    {
        if (m.prim() == DL_OK_ACK)
            return m.as<dl_ok_ack_t>().dl_correct_primitive == prim ? 0 : 0xfffe;
        if (m.prim() != DL_ERROR_ACK || m.as<dl_error_ack_t>().dl_error_primitive != prim)
            return 0xffff;
        return m.as<dl_error_ack_t>().dl_errno;
    }
    // Serves both DL_ENABMULTI_REQ and DL_DISABMULTI_REQ, which share one layout: three 32-bit
    // words, then the address at offset 12. alen changes just the length field; six address bytes
    // are sent whatever it says, so a length of 5 tests the length check and not a truncated
    // message.
    static uint32_t multi(int fd, uint32_t prim, const uint8_t *addr, uint32_t alen = 6)
    {
        uint8_t b[12 + 6] = {};
        dl_enabmulti_req_t r = {prim, alen, 12};
        memcpy(b, &r, sizeof(r));
        memcpy(b + 12, addr, 6);
        return err_of(dlpi_req(fd, b, sizeof(b)), prim);
    }
    // One struct serves switching on and off, since both requests are a primitive followed by a
    // level.
    static uint32_t promisc(int fd, uint32_t prim, uint32_t level)
    {
        dl_promiscon_req_t r = {prim, level};
        return err_of(dlpi_req(fd, &r, sizeof(r)), prim);
    }
    /* the promisc word of adapter, link read from kernel memory */
    static uint32_t promisc_word(int adapter, int link)
    {
        // The offset walks to the adapter's softc, then to the link's 32-bit word in its promisc
        // array: adapter 0 link 4 lies 16 bytes into the array of the first softc.
        return test_kvm_word("lanmux_softc",
                             adapter * sizeof(lanmux_softc_t) + offsetof(lanmux_softc_t, promisc) + 4 * link, 0xdead,
                             "dlpi_test");
    }
};

// One stream runs through both cases in turn, so the unattached case has to come first; the second
// attaches the stream and asks again.
TEST_F(Dlpi, InfoAckUnattachedAndAttached)
{
    int fd = open_stream();
    dl_info_req_t ir = {DL_INFO_REQ};
    struct Case {
        uint32_t attach; /* ~0: stay unattached */
        uint32_t state;
        const uint8_t *mac;
    };
    const uint8_t zero[6] = {};
    const uint8_t mac_link3[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x53};
    for (const Case &c : {Case{~0u, DL_UNATTACHED, zero}, Case{35, DL_UNBOUND, mac_link3}}) {
        if (c.attach != ~0u)
            ASSERT_EQ(dlpi_attach(fd, c.attach), 0u);
        dlpi_msg m = dlpi_req(fd, &ir, sizeof(ir));
        ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_INFO_ACK));
        // The answer is a 76-byte header, 8 bytes of address (6 MAC, 2 SAP) and the 6-byte
        // broadcast address: 76 + 8 + 6 = 90. This must hold before the fixed offsets below are
        // read.
        ASSERT_EQ(m.ctl.size(), 90u);
        auto ia = m.as<dl_info_ack_t>();
        EXPECT_EQ(ia.dl_max_sdu, 9234u);
        EXPECT_EQ(ia.dl_min_sdu, 0u);
        EXPECT_EQ(ia.dl_addr_length, 8u);
        EXPECT_EQ(ia.dl_mac_type, static_cast<uint32_t>(DL_CSMACD));
        EXPECT_EQ(ia.dl_current_state, c.state);
        // A negative SAP length says that the SAP follows the MAC in an address, here as two
        // bytes, which agrees with the address length of 8.
        EXPECT_EQ(ia.dl_sap_length, -2);
        EXPECT_EQ(ia.dl_service_mode, static_cast<uint32_t>(DL_CLDLS));
        EXPECT_EQ(ia.dl_qos_length + ia.dl_qos_offset + ia.dl_qos_range_length + ia.dl_qos_range_offset, 0u);
        EXPECT_EQ(ia.dl_provider_style, static_cast<uint32_t>(DL_STYLE2));
        EXPECT_EQ(ia.dl_addr_offset, 76u);
        EXPECT_EQ(ia.dl_version, 2u);
        EXPECT_EQ(ia.dl_brdcst_addr_length, 6u);
        EXPECT_EQ(ia.dl_brdcst_addr_offset, 84u);
        EXPECT_EQ(ia.dl_growth, 0u);
        // Compares the MAC alone; the two SAP bytes at offset 82 are left unchecked.
        EXPECT_EQ(memcmp(m.ctl.data() + 76, c.mac, 6), 0);
        EXPECT_EQ(std::vector<uint8_t>(m.ctl.begin() + 84, m.ctl.end()), std::vector<uint8_t>(6, 0xff));
    }
}

// Walks one stream from unattached through attached and bound and back, trying at each stage the
// requests that stage must refuse. The steps depend on each other: a refused request has to leave
// the state as it was, or the next accepted one would fail.
TEST_F(Dlpi, AttachBindAndStateErrors)
{
    int fd = open_stream();
    struct {
        // Split into adapter and link, these are 0/17, 8/0, 2/0 and 0/31. Link 16 is the highest
        // one attached in this test, so 17 and 31 probe the gap above it.
        uint32_t ppa, want;
    } attaches[] = {{17, DL_BADPPA}, {256, DL_BADPPA}, {64, DL_BADPPA} /* adapter 2 not linked */, {31, DL_BADPPA}};
    for (auto &a : attaches)
        EXPECT_EQ(dlpi_attach(fd, a.ppa), a.want) << "PPA " << a.ppa;

    /* wrong state before attach */
    dl_detach_req_t dr = {DL_DETACH_REQ};
    EXPECT_EQ(err_of(dlpi_req(fd, &dr, sizeof(dr)), DL_DETACH_REQ), static_cast<uint32_t>(DL_OUTSTATE));
    EXPECT_EQ(dlpi_bind(fd, 0x800), static_cast<uint32_t>(DL_OUTSTATE));
    dl_phys_addr_req_t pr = {DL_PHYS_ADDR_REQ, DL_CURR_PHYS_ADDR};
    EXPECT_EQ(err_of(dlpi_req(fd, &pr, sizeof(pr)), DL_PHYS_ADDR_REQ), static_cast<uint32_t>(DL_OUTSTATE));

    /* a short request names its primitive with DL_BADPRIM; an unknown one is unsupported */
    uint32_t short_attach = DL_ATTACH_REQ;
    // Four bytes hold the primitive and no PPA, so the length check has to answer before the PPA
    // is read.
    EXPECT_EQ(err_of(dlpi_req(fd, &short_attach, 4), DL_ATTACH_REQ), static_cast<uint32_t>(DL_BADPRIM));
    uint32_t short_poff = DL_PROMISCOFF_REQ;
    EXPECT_EQ(err_of(dlpi_req(fd, &short_poff, 4), DL_PROMISCOFF_REQ), static_cast<uint32_t>(DL_BADPRIM));
    uint32_t unknown[2] = {0x0d /* DL_CONNECT_REQ */, 0};
    EXPECT_EQ(err_of(dlpi_req(fd, unknown, 8), 0x0d), static_cast<uint32_t>(DL_UNSUPPORTED));

    ASSERT_EQ(dlpi_attach(fd, 33), 0u);
    // The stream must stay on PPA 33 after this refusal. The address query that follows proves it:
    // the MAC ends in 0x51 for link 1, where PPA 34 would give 0x52.
    EXPECT_EQ(dlpi_attach(fd, 34), static_cast<uint32_t>(DL_OUTSTATE));
    dlpi_msg m = dlpi_req(fd, &pr, sizeof(pr));
    ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_PHYS_ADDR_ACK));
    const uint8_t mac_link1[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x51};
    EXPECT_EQ(memcmp(m.ctl.data() + 12, mac_link1, 6), 0);
    // The stream is attached now, so the state check passes and the address type itself is what
    // gets refused.
    pr.dl_addr_type = 7;
    EXPECT_EQ(err_of(dlpi_req(fd, &pr, sizeof(pr)), DL_PHYS_ADDR_REQ), static_cast<uint32_t>(DL_NOTSUPPORTED));

    /* unit data before bind: refused, not sent as adapter 0 link 0 */
    const uint8_t dst[6] = {0x00, 0x20, 0x48, 0x99, 0x99, 0x99};
    uint8_t payload[20] = {};
    // The put succeeds although the datagram is refused: unit data has no acknowledgement, so the
    // error comes back as a separate DL_UDERROR_IND message.
    ASSERT_EQ(dlpi_send(fd, dst, 0x800, payload, sizeof(payload)), 0);
    ASSERT_TRUE(dlpi_get(fd, &m));
    ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_UDERROR_IND));
    EXPECT_EQ(m.as<dl_uderror_ind_t>().dl_errno, static_cast<uint32_t>(DL_OUTSTATE));

    // 0x10000 is the first value that does not fit the 16-bit SAP. The stream stays unbound, which
    // the next two binds rely on.
    EXPECT_EQ(dlpi_bind(fd, 0x10000), static_cast<uint32_t>(DL_BADSAP));
    dl_bind_req_t br = {DL_BIND_REQ, 0x800, 0, DL_CLDLS, 0, 1};
    EXPECT_EQ(err_of(dlpi_req(fd, &br, sizeof(br)), DL_BIND_REQ), static_cast<uint32_t>(DL_NOAUTO));
    br.dl_xidtest_flg = 0;
    m = dlpi_req(fd, &br, sizeof(br));
    ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_BIND_ACK));
    auto ba = m.as<dl_bind_ack_t>();
    EXPECT_EQ(ba.dl_sap, 0x800u);
    EXPECT_EQ(ba.dl_addr_length, 8u);
    EXPECT_EQ(ba.dl_addr_offset, 24u);
    uint16_t sap;
    // The bound address starts at offset 24 with the 6-byte MAC, so the SAP is at 24 + 6 = 30. It
    // is compared without swapping, so it is in host byte order, as in dlpi_send.
    memcpy(&sap, m.ctl.data() + 30, 2);
    EXPECT_EQ(memcmp(m.ctl.data() + 24, mac_link1, 6), 0);
    EXPECT_EQ(sap, 0x800);
    // A bound stream refuses both a second bind and a detach; it must be unbound before it can let
    // go of its PPA.
    EXPECT_EQ(dlpi_bind(fd, 0x800), static_cast<uint32_t>(DL_OUTSTATE));
    EXPECT_EQ(err_of(dlpi_req(fd, &dr, sizeof(dr)), DL_DETACH_REQ), static_cast<uint32_t>(DL_OUTSTATE));

    /* a 6-byte destination address is a bad address */
    uint8_t ctl[DL_UNITDATA_REQ_SIZE] = {};
    // The stream is bound and the message has full size, so the stated address length of 6 instead
    // of 8 is what is wrong.
    dl_unitdata_req_t u = {DL_UNITDATA_REQ, 6, sizeof(dl_unitdata_req_t), 0, 0};
    memcpy(ctl, &u, sizeof(u));
    ASSERT_EQ(dlpi_put(fd, ctl, sizeof(ctl), payload, sizeof(payload)), 0);
    ASSERT_TRUE(dlpi_get(fd, &m));
    ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_UDERROR_IND));
    EXPECT_EQ(m.as<dl_uderror_ind_t>().dl_errno, static_cast<uint32_t>(DL_BADADDR));

    /* unbind flushes both directions, then acknowledges; detach follows */
    dl_unbind_req_t ur = {DL_UNBIND_REQ};
    // The acknowledgement has to be queued after the flush of the read side, or the flush would
    // discard it and dlpi_get would time out.
    ASSERT_EQ(dlpi_put(fd, &ur, sizeof(ur)), 0);
    ASSERT_TRUE(dlpi_get(fd, &m));
    EXPECT_EQ(err_of(m, DL_UNBIND_REQ), 0u);
    EXPECT_EQ(err_of(dlpi_req(fd, &dr, sizeof(dr)), DL_DETACH_REQ), 0u);
    EXPECT_EQ(dlpi_attach(fd, 16), 0u) << "link 16 is the Classical IP interface";
}

// Streams a and b share PPA 2 on purpose: a table kept per link instead of per stream would let
// the limit, the removals or the detach of one show up on the other.
TEST_F(Dlpi, MulticastEntriesArePerStream)
{
    int a = open_stream(), b = open_stream();
    const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    // Differs from grp only in the lowest bit of the first byte, which marks a group address, so
    // the refusal below can only come from that bit.
    const uint8_t uni[6] = {0x00, 0x00, 0x5e, 0x00, 0x00, 0x01};
    EXPECT_EQ(multi(a, DL_ENABMULTI_REQ, grp), static_cast<uint32_t>(DL_OUTSTATE));
    ASSERT_EQ(dlpi_attach(a, 2), 0u);
    ASSERT_EQ(dlpi_attach(b, 2), 0u);
    EXPECT_EQ(multi(a, DL_ENABMULTI_REQ, uni), static_cast<uint32_t>(DL_BADADDR));
    EXPECT_EQ(multi(a, DL_ENABMULTI_REQ, grp, 5), static_cast<uint32_t>(DL_BADADDR));

    // Fills the table of a with 64 different addresses, 01:00:5e:00:01:00 up to :3f. grp is not
    // among them, so the DL_TOOMANY that follows means a full table and not a duplicate.
    for (int i = 0; i < 64; i++) {
        uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, static_cast<uint8_t>(i)};
        ASSERT_EQ(multi(a, DL_ENABMULTI_REQ, g), 0u) << i;
    }
    EXPECT_EQ(multi(a, DL_ENABMULTI_REQ, grp), static_cast<uint32_t>(DL_TOOMANY));
    /* the other stream has its own 64 */
    ASSERT_EQ(multi(b, DL_ENABMULTI_REQ, grp), 0u);
    // Adding an equal address makes a second entry instead of being merged: b can remove grp twice
    // below, and the third try finds nothing.
    ASSERT_EQ(multi(b, DL_ENABMULTI_REQ, grp), 0u);

    /* one DISABMULTI removes one of two equal entries */
    EXPECT_EQ(multi(b, DL_DISABMULTI_REQ, grp), 0u);
    /* a's DISABMULTI of an address only b holds does not touch b */
    EXPECT_EQ(multi(a, DL_DISABMULTI_REQ, grp), static_cast<uint32_t>(DL_NOTENAB));
    dl_detach_req_t dr = {DL_DETACH_REQ};
    ASSERT_EQ(err_of(dlpi_req(a, &dr, sizeof(dr)), DL_DETACH_REQ), 0u);
    EXPECT_EQ(multi(b, DL_DISABMULTI_REQ, grp), 0u) << "a's detach must leave b's entry";
    EXPECT_EQ(multi(b, DL_DISABMULTI_REQ, grp), static_cast<uint32_t>(DL_NOTENAB));
    /* a starts afresh after detaching */
    ASSERT_EQ(dlpi_attach(a, 2), 0u);
    // The first address of the fill loop (i = 0). Not finding it after the new attach shows that
    // detaching emptied the whole table of a.
    uint8_t g0[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, 0x00};
    EXPECT_EQ(multi(a, DL_DISABMULTI_REQ, g0), static_cast<uint32_t>(DL_NOTENAB));
}

// Both streams sit on adapter 0 link 4, so bit 0 of that link's promisc word is shared: it is set
// by the physical level on either stream and must last until the last such stream has detached.
TEST_F(Dlpi, PromiscuousLevelsAndTheLinkBit)
{
    int a = open_stream(), b = open_stream();
    ASSERT_EQ(dlpi_attach(a, 4), 0u);
    ASSERT_EQ(dlpi_attach(b, 4), 0u);
    EXPECT_EQ(promisc(a, DL_PROMISCON_REQ, 9), static_cast<uint32_t>(DL_NOTSUPPORTED));
    EXPECT_EQ(promisc(a, DL_PROMISCOFF_REQ, 9), static_cast<uint32_t>(DL_NOTSUPPORTED));
    for (uint32_t level : {DL_PROMISC_SAP, DL_PROMISC_MULTI})
        EXPECT_EQ(promisc(a, DL_PROMISCON_REQ, level), 0u) << level;
    EXPECT_EQ(promisc_word(0, 4) & 1u, 0u) << "only the physical level sets the link bit";
    EXPECT_EQ(promisc(a, DL_PROMISCON_REQ, DL_PROMISC_PHYS), 0u);
    EXPECT_EQ(promisc(b, DL_PROMISCON_REQ, DL_PROMISC_PHYS), 0u);
    EXPECT_EQ(promisc_word(0, 4) & 1u, 1u);
    EXPECT_EQ(promisc(a, DL_PROMISCOFF_REQ, DL_PROMISC_PHYS), 0u);
    EXPECT_EQ(promisc_word(0, 4) & 1u, 1u) << "PROMISCOFF leaves the bit until detach";
    dl_detach_req_t dr = {DL_DETACH_REQ};
    ASSERT_EQ(err_of(dlpi_req(a, &dr, sizeof(dr)), DL_DETACH_REQ), 0u);
    EXPECT_EQ(promisc_word(0, 4) & 1u, 1u) << "b is still physically promiscuous";
    ASSERT_EQ(err_of(dlpi_req(b, &dr, sizeof(dr)), DL_DETACH_REQ), 0u);
    // With b gone no physically promiscuous stream is left on the link, and only now does the bit
    // clear.
    EXPECT_EQ(promisc_word(0, 4) & 1u, 0u);
}

/* Sniffing and spoofing need a privileged caller (root or the host's user):
 * an unprivileged one gets DL_ACCESS or EPERM and nothing changes. */
TEST_F(Dlpi, PromiscuityRawModeAndMacChangeNeedAPrivilegedCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // The other user needs search permission on the root directory to get to the device below it.
    chmod(root_.c_str(), 0755);
    chmod((root_ + "/dev/lanmux").c_str(), 0666); /* let the other user reach the device */
    // The child runs the steps in this order on one stream attached to PPA 3. The two rows with a
    // DLPI primitive and error 0 show that the multicast level and switching off stay open to
    // anyone.
    struct step {
        const char *what;
        uint32_t prim, level, err; /* prim 0: DLIOCRAW, err is the errno */
    } steps[] = {
        {"PROMISCON phys", DL_PROMISCON_REQ, DL_PROMISC_PHYS, DL_ACCESS},
        {"PROMISCON sap", DL_PROMISCON_REQ, DL_PROMISC_SAP, DL_ACCESS},
        {"PROMISCON multi", DL_PROMISCON_REQ, DL_PROMISC_MULTI, 0},
        {"PROMISCOFF phys", DL_PROMISCOFF_REQ, DL_PROMISC_PHYS, 0},
        {"SET_PHYS_ADDR", DL_SET_PHYS_ADDR_REQ, 0, DL_ACCESS},
        {"DLIOCRAW", 0, 0, EPERM},
    };
    // The child reports its results over this pipe as one 32-bit value per step, and the parent
    // does the checking, since a gtest failure recorded in a forked child would be lost with it.
    int pfd[2];
    ASSERT_EQ(pipe(pfd), 0);
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
        close(pfd[0]);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. Exit code 77 means the test cannot run here and becomes a skip; 10, 11 and 12
        // name the step that failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        int fd = str_open("/dev/lanmux", O_RDWR);
        if (fd < 0)
            _exit(errno == EACCES ? 77 : 10);
        if (dlpi_attach(fd, 3) != 0)
            _exit(11);
        for (const step &st : steps) {
            uint32_t got;
            if (st.prim == DL_SET_PHYS_ADDR_REQ) {
                // Same layout as in multi(): a 12-byte header, then the address at offset 12.
                uint8_t b[12 + 6] = {};
                dl_set_phys_addr_req_t r = {DL_SET_PHYS_ADDR_REQ, 6, 12};
                memcpy(b, &r, sizeof(r));
                memcpy(b + 12, kMac1, 6);
                got = err_of(dlpi_req(fd, b, sizeof(b)), st.prim);
            } else if (st.prim) {
                got = promisc(fd, st.prim, st.level);
            } else {
                struct strioctl raw = {DLIOCRAW, 0, 0, nullptr};
                got = str_ioctl(fd, I_STR, &raw) == 0 ? 0 : uint32_t(errno);
            }
            if (write(pfd[1], &got, sizeof(got)) != sizeof(got))
                _exit(12);
        }
        _exit(0);
    }
    // Without closing this copy of the write end, the read loop below would never see end of file
    // after the child exits.
    close(pfd[1]);
    std::vector<uint32_t> got;
    uint32_t v;
    while (read(pfd[0], &v, sizeof(v)) == sizeof(v))
        got.push_back(v);
    close(pfd[0]);
    int st = 0;
    waitpid(c, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "the device socket is not reachable by another user here";
    ASSERT_EQ(WEXITSTATUS(st), 0);
    // Checked before the loop, which indexes steps by the position in got.
    ASSERT_EQ(got.size(), std::size(steps));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], steps[i].err) << steps[i].what;
    // The steps that were allowed must not have set the bit either.
    EXPECT_EQ(promisc_word(0, 3) & 1u, 0u) << "the link did not become promiscuous";
    /* the same requests from a privileged caller are served */
    int fd = open_stream();
    // The parent is still root, so the same link and requests now succeed; this shows that the
    // refusals above were about the caller and not the link.
    ASSERT_EQ(dlpi_attach(fd, 3), 0u);
    EXPECT_EQ(promisc(fd, DL_PROMISCON_REQ, DL_PROMISC_PHYS), 0u);
    EXPECT_EQ(promisc_word(0, 3) & 1u, 1u);
    struct strioctl raw = {DLIOCRAW, 0, 0, nullptr};
    EXPECT_EQ(str_ioctl(fd, I_STR, &raw), 0);
}

// DLIOCRAW works without an adapter, while DL_IOC_HDR_INFO needs one, because the header it
// returns contains the link's own MAC.
TEST_F(Dlpi, RawAndFastPathIoctls)
{
    int fd = open_stream();
    struct strioctl raw = {DLIOCRAW, 0, 0, nullptr};
    EXPECT_EQ(str_ioctl(fd, I_STR, &raw), 0) << "accepted on an unattached stream";
    // The 64 spare bytes leave room for the answer, which is the request with the link header
    // appended.
    uint8_t req[DL_UNITDATA_REQ_SIZE + 64] = {};
    dl_unitdata_req_t u = {DL_UNITDATA_REQ, 8, sizeof(dl_unitdata_req_t), 0, 0};
    memcpy(req, &u, sizeof(u));
    const uint8_t dst[6] = {0x00, 0x20, 0x48, 0x77, 0x77, 0x77};
    // The address follows the 20-byte fixed part of the request, and the SAP follows the 6-byte
    // MAC at 20 + 6 = 26.
    memcpy(req + 20, dst, 6);
    uint16_t sap = 0x0800;
    memcpy(req + 26, &sap, 2);
    struct strioctl hi = {DL_IOC_HDR_INFO, 0, DL_UNITDATA_REQ_SIZE, reinterpret_cast<char *>(req)};
    ASSERT_EQ(str_ioctl_max(fd, &hi, sizeof(req)), -1) << "not attached: no adapter";
    ASSERT_EQ(dlpi_attach(fd, 35), 0u);
    hi = {DL_IOC_HDR_INFO, 0, DL_UNITDATA_REQ_SIZE, reinterpret_cast<char *>(req)};
    ASSERT_EQ(str_ioctl_max(fd, &hi, sizeof(req)), 0) << strerror(errno);
    // The length comes back as the request plus a 14-byte Ethernet header: 6 destination, 6 source
    // and 2 type bytes.
    ASSERT_EQ(hi.ic_len, static_cast<int>(DL_UNITDATA_REQ_SIZE + 14));
    // The source ends in 0x53, link 3 of adapter 1 for PPA 35. The type is 08 00 in network order,
    // though the request carried 0x0800 in host order.
    const uint8_t hdr[14] = {0x00, 0x20, 0x48, 0x77, 0x77, 0x77, 0x00, 0x20, 0x48, 0x10, 0x01, 0x53, 0x08, 0x00};
    EXPECT_EQ(memcmp(req + DL_UNITDATA_REQ_SIZE, hdr, 14), 0);
    (void)kMac1;
}

} // namespace

namespace
{
/* Clients that send a request and close at once: the answer meets a closed
 * socket inside the module's procedures; the host keeps serving the others. */
TEST_F(Dlpi, ClientsClosingWithAnswersInFlightHarmNoOne)
{
    int keep = open_stream();
    ASSERT_EQ(dlpi_attach(keep, 0), 0u);
    // Odd rounds leave an attach unanswered, even ones an info request. These streams are closed
    // here and so stay out of fds_.
    for (int i = 0; i < 400; ++i) {
        int fd = str_open("/dev/lanmux", O_RDWR);
        ASSERT_GE(fd, 0) << i << ": " << strerror(errno);
        if (i % 2) {
            dl_attach_req_t r = {DL_ATTACH_REQ, 0};
            dlpi_put(fd, &r, sizeof(r));
        } else {
            dl_info_req_t r = {DL_INFO_REQ};
            dlpi_put(fd, &r, sizeof(r));
        }
        str_close(fd);
    }
    dl_info_req_t ir = {DL_INFO_REQ};
    // The stream opened before the loop must still be served, on the very PPA the closing clients
    // were attaching to.
    EXPECT_EQ(dlpi_req(keep, &ir, sizeof(ir)).prim(), static_cast<uint32_t>(DL_INFO_ACK));
    // With WNOHANG, 0 means that the child exists and has not exited.
    EXPECT_EQ(waitpid(host_, nullptr, WNOHANG), 0) << "the host died";
}
} // namespace
