// The daemon's signalling DAI service end to end: records, status codes,
// table paging and the refusal of bad requests.
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sig_net.h"
#include "sigcfg.h"

namespace
{

class SigDai : public SigNet
{
protected:
    void SetUp() override
    {
        SigNet::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(a_.sigsetup({"-s"}), 0);
        ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    }
    /* a port configuration request of link 0 with the defaults and this type */
    SigReq port_cfg(uint8_t type)
    {
        SigReq r(DAI_SIG_CFG, 2, 0, SIG_PORTCFG_REQ_SIZE, SIG_PORTCFG_REQ_SIZE);
        InitDfltDaiPortCfg(r.b.data(), 0);
        r.h()->resp_status = 0xDEAD;
        reinterpret_cast<sigPortCfg_s *>(r.pl())->Type = type;
        return r;
    }
};

TEST_F(SigDai, ConfigurationRecordsReadBack)
{
    SigReq g(DAI_SIG_INFO, 6, 0, 40, 24);
    EXPECT_EQ(a_.dai(&g), 0);
    EXPECT_EQ(g.h()->SzIO, 40);
    SigReq set(DAI_SIG_CFG, 1, 0, 40, 40);
    memcpy(set.pl(), g.pl(), 16);
    EXPECT_EQ(a_.dai(&set), 0);
    EXPECT_EQ(set.h()->NRow, 2) << "the number of links";

    SigReq p(DAI_SIG_INFO, 7, 0, 320, 24);
    EXPECT_EQ(a_.dai(&p), 0);
    EXPECT_EQ(p.h()->SzIO, 320);
    EXPECT_EQ(p.pl()[180], 2) << "address registration off";
    const auto *c = reinterpret_cast<const sigPortCfg_s *>(p.pl());
    EXPECT_EQ(c->QSaalTmrNoResponse, 70u);
}

/* Pool rows come in pages: RowM is the pool id to start from and advances by
 * the rows written; past the last pool a page is empty, status 0, RowM kept. */
TEST_F(SigDai, PoolTablePaging)
{
    std::vector<uint8_t> seen;
    uint16_t rowm = 0;
    for (int page = 0; page < 8; page++) {
        SigReq r(DAI_SIG_INFO, 4, 0, 24 + 1 * 20, 24);
        r.h()->RowM = rowm;
        r.h()->NRow = 1;
        ASSERT_EQ(a_.dai(&r), 0) << r.h()->resp_status;
        EXPECT_EQ(r.h()->resp_status, 0);
        if (r.h()->NRow == 0) { /* the walk is over */
            EXPECT_EQ(r.h()->SzIO, 24);
            EXPECT_EQ(r.h()->RowM, rowm);
            break;
        }
        ASSERT_EQ(r.h()->NRow, 1);
        EXPECT_EQ(r.h()->SzIO, 24 + 20);
        EXPECT_GE(r.pl()[0], rowm) << "the pool id of the row";
        EXPECT_EQ(r.h()->RowM, rowm + 1);
        seen.insert(seen.end(), r.pl(), r.pl() + 20);
        rowm = r.h()->RowM;
    }
    EXPECT_GE(seen.size(), 20u);

    SigReq big(DAI_SIG_INFO, 4, 0, 24 + 40 * 20, 24);
    big.h()->NRow = 40;
    EXPECT_EQ(a_.dai(&big), 0);
    ASSERT_EQ(big.h()->NRow * 20u, seen.size()) << "the pages add up to the whole table";
    EXPECT_EQ(memcmp(big.pl(), seen.data(), seen.size()), 0);
}

struct BadReq {
    int prim, type, size, nrow;
    uint16_t status;
};

/* Short buffers and unknown types are answered with their codes, and the daemon carries on. */
TEST_F(SigDai, BadRequestsAnswerTheirCodes)
{
    const BadReq cases[] = {
        {DAI_SIG_INFO, 3, 30, 0, 105},      /* memory status needs 36 bytes */
        {DAI_SIG_INFO, 4, 24 + 20, 5, 105}, /* five pool rows do not fit */
        {DAI_SIG_INFO, 5, 24 + 8, 3, 105},  /* nor three heap rows */
        {DAI_SIG_INFO, 2, 24 + 52, 2, 105}, /* nor two call rows */
        {DAI_SIG_INFO, 99, 40, 0, 102},     {DAI_SIG_INFO, 8, 40, 0, 102}, {DAI_SIG_CFG, 99, 40, 0, 102},
    };
    for (const auto &c : cases) {
        SigReq r(c.prim, c.type, 0, c.size, 24);
        r.h()->NRow = static_cast<uint16_t>(c.nrow);
        a_.dai(&r);
        EXPECT_EQ(r.h()->resp_status, c.status) << c.prim << "/" << c.type;
        EXPECT_EQ(r.h()->SzIO, 24) << c.prim << "/" << c.type;
        EXPECT_EQ(r.h()->NRow, 0) << c.prim << "/" << c.type;
    }
    /* longer than the daemon's message buffer: never reaches it */
    SigReq big(DAI_SIG_INFO, 6, 0, 1017, 1017);
    a_.dai(&big);
    EXPECT_NE(big.h()->resp_status, 0);
    EXPECT_TRUE(a_.link_up(0)) << "the daemon is still there";
    EXPECT_TRUE(a_.link_up(1));
}

/* Port configurations: unknown types and bad values are refused and change
 * nothing; a load-only configuration is kept and a restart applies it. */
TEST_F(SigDai, PortConfiguration)
{
    SigReq unk = port_cfg(9);
    a_.dai(&unk);
    EXPECT_EQ(unk.h()->resp_status, 153);

    SigReq zero = port_cfg(1);
    reinterpret_cast<sigPortCfg_s *>(zero.pl())->QSaalTmrPoll = 0;
    a_.dai(&zero);
    EXPECT_EQ(zero.h()->resp_status, 153) << "a timer of 0 would never fire";

    SigReq pref(DAI_SIG_CFG, 4, 0, 27, 27);
    pref.pl()[0] = 3;
    pref.h()->NRow = 1;
    a_.dai(&pref);
    EXPECT_EQ(pref.h()->resp_status, 153);
    EXPECT_EQ(pref.h()->NRow, 0);

    SigReq load = port_cfg(2);
    reinterpret_cast<sigPortCfg_s *>(load.pl())->SigTmr[SIGTMR_T309] = 100;
    EXPECT_EQ(a_.dai(&load), 0);
    SigReq p(DAI_SIG_INFO, 7, 0, 320, 24);
    EXPECT_EQ(a_.dai(&p), 0);
    EXPECT_EQ(reinterpret_cast<const sigPortCfg_s *>(p.pl())->SigTmr[SIGTMR_T309], 100u);
    EXPECT_TRUE(a_.link_up(0)) << "load only: the port is not reconfigured";
    EXPECT_EQ(count(a_.log(), "Configure Link: 0 to run"), 1u);
}

/* A port restart applies loaded values. The load carries the port's own
 * configuration read back with one timer changed: the built-in defaults would
 * switch address registration on and select UNI 3.0, which this network does
 * not run, and the port could rightly not come back. */
TEST_F(SigDai, RestartAppliesLoadedValues)
{
    SigReq cur(DAI_SIG_INFO, 7, 0, 320, 24);
    ASSERT_EQ(a_.dai(&cur), 0);
    SigReq load = port_cfg(2);
    memcpy(load.pl() + 4, cur.pl() + 4, 280 - 4);
    auto *c = reinterpret_cast<sigPortCfg_s *>(load.pl());
    ASSERT_EQ(c->enableAddressReg, 2) << "address registration off, as configured";
    c->SigTmr[SIGTMR_T309] = 100;
    EXPECT_EQ(a_.dai(&load), 0);
    EXPECT_EQ(count(a_.log(), "Configure Link: 0 to run"), 1u) << "load only";

    ASSERT_EQ(a_.sigsetup({"-R", "-l", "0"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_EQ(count(a_.log(), "Configure Link: 0 to run"), 2u) << "the port was configured anew";
    SigReq after(DAI_SIG_INFO, 7, 0, 320, 24);
    EXPECT_EQ(a_.dai(&after), 0);
    EXPECT_EQ(reinterpret_cast<const sigPortCfg_s *>(after.pl())->SigTmr[SIGTMR_T309], 100u)
        << "restarted with the loaded values";
}

/* A port restarted with UNI 4.0 runs it: its configuration line names it,
 * the link comes up and the port reads back UNI 4.0. */
TEST_F(SigDai, PortRestartedWithUni40)
{
    SigReq cur(DAI_SIG_INFO, 7, 0, 320, 24);
    ASSERT_EQ(a_.dai(&cur), 0);
    SigReq load = port_cfg(2);
    memcpy(load.pl() + 4, cur.pl() + 4, 280 - 4);
    reinterpret_cast<sigPortCfg_s *>(load.pl())->UniRev = 4;
    EXPECT_EQ(a_.dai(&load), 0);
    ASSERT_EQ(a_.sigsetup({"-R", "-l", "0"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_NE(a_.log().find("Configure Link: 0 to run UNI 4.0"), std::string::npos) << a_.log();
    SigReq after(DAI_SIG_INFO, 7, 0, 320, 24);
    EXPECT_EQ(a_.dai(&after), 0);
    EXPECT_EQ(reinterpret_cast<const sigPortCfg_s *>(after.pl())->UniRev, 4u);
}

/* Configuration requests need a privileged caller; information requests do not. */
TEST_F(SigDai, ConfigurationNeedsAPrivilegedCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    chmod(dir_.c_str(), 0755);
    chmod(a_.root.c_str(), 0755);
    chmod((a_.root + "/dev").c_str(), 0755);
    chmod((a_.root + "/dev/lanmux").c_str(), 0666);
    pid_t c = fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        SigReq info(DAI_SIG_INFO, 1, 0, 53, 24);
        int rc = a_.dai(&info);
        if (rc == -2)
            _exit(77);
        if (rc != 0 || info.pl()[1] != 1)
            _exit(10);
        SigReq dis(DAI_SIG_CFG, 5, 0, 27, 27);
        dis.pl()[1] = 0;
        dis.pl()[2] = 2;
        _exit(a_.dai(&dis) == 0 ? 11 : 0);
    }
    int st = 0;
    waitpid(c, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "the device is not reachable by another user here";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(a_.link_up(0)) << "the refused disable changed nothing";
}

} // namespace
