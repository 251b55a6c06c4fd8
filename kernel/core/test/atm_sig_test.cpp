// The daemon's channel inside one host: frames from the adapter reach the
// daemon as DRV_FRAME with the whole message's length: on VCI 5 any legal
// SSCOP PDU, on VCI 16 what fits the daemon's message buffer; longer frames
// are dropped, counted and logged.
#include <vector>

#include "lanmux_dai.h"
#include "lanmux_fixture.h"

namespace
{

class AtmSig : public LanmuxHost
{
};

mblk_t *chain(std::initializer_list<int> lens)
{
    mblk_t *head = nullptr;
    for (int l : lens) {
        mblk_t *b = allocb(static_cast<size_t>(l), BPRI_MED);
        memset(b->b_wptr, 0x33, static_cast<size_t>(l));
        b->b_wptr += l;
        if (head)
            linkb(head, b);
        else
            head = b;
    }
    return head;
}

TEST_F(AtmSig, FramesUpToTheDaemonByWholeLengthAndOversizeDropped)
{
    kstr_t *d = open_dev("lanmux");
    uint32_t reg[2] = {0, 0};
    ASSERT_EQ(ioctl(d, ATMIOC_SIGREG, reg, sizeof(reg), sizeof(reg)), 0);
    uint8_t buf[8192];
    int cl, dl, type;
    while (kstr_getmsg(d, nullptr, 0, &cl, buf, sizeof(buf), &dl, &type) == 0) {
    } /* the API revision message */

    struct {
        uint32_t vci;
        std::initializer_list<int> blocks;
        bool passed;
    } cases[] = {
        {ATM_ILMI_VCI, {300, 200}, true},  {ATM_ILMI_VCI, {1000}, true}, /* 8 + 16 + 1000 = 1024: one message buffer */
        {ATM_ILMI_VCI, {600, 401}, false}, {ATM_ILMI_VCI, {1200}, false}, {ATM_SIG_VCI, {1200}, true},
        {ATM_SIG_VCI, {4000, 112}, true}, /* 4096 octets of information and a 16-byte trailer */
        {ATM_SIG_VCI, {4113}, false},
    };
    const uint32_t start = atm_sig_oversize[0]; /* a counter of the module: it only grows */
    uint32_t dropped = start;
    for (const auto &c : cases) {
        int total = 0;
        for (int l : c.blocks)
            total += l;
        atm_sig_indication(chain(c.blocks), 0, c.vci);
        host_run_pending();
        int got = kstr_getmsg(d, nullptr, 0, &cl, buf, sizeof(buf), &dl, &type);
        if (!c.passed) {
            EXPECT_EQ(got, EAGAIN) << total;
            EXPECT_EQ(atm_sig_oversize[0], ++dropped) << total;
            continue;
        }
        ASSERT_EQ(got, 0) << total;
        ASSERT_EQ(dl, 8 + 16 + total);
        DRVRMSG h;
        DrvFrameHdr f;
        memcpy(&h, buf, sizeof(h));
        memcpy(&f, buf + 8, sizeof(f));
        EXPECT_EQ(h.type, static_cast<uint32_t>(DRV_FRAME));
        EXPECT_EQ(h.length, static_cast<uint32_t>(16 + total));
        EXPECT_EQ(f.len, static_cast<uint32_t>(total));
        EXPECT_EQ(f.vci, c.vci);
    }
    if (start == 0) /* the first drop is logged (then one in 1024) */
        EXPECT_NE(log().find("atm_sig_indication: frame of 1001 bytes on VCI 16 dropped"), std::string::npos) << log();
}

/* The call-API commands (32 and 40) the module sent up since the last read. */
std::vector<uint32_t> api_cmds(kstr_t *d)
{
    std::vector<uint32_t> out;
    uint8_t buf[2048];
    int cl, dl, type;
    while (kstr_getmsg(d, nullptr, 0, &cl, buf, sizeof(buf), &dl, &type) == 0) {
        DRVRMSG h;
        memcpy(&h, buf, sizeof(h));
        uint32_t cmd = 0;
        if (h.type == DRV_APICMD && dl >= 12)
            memcpy(&cmd, buf + 8, 4);
        if (cmd)
            out.push_back(cmd);
    }
    return out;
}

/* Link status from the daemon: a body of the wrong size is refused; a link
 * up registers the module's SAP once, a second one while registered sends
 * nothing, a link down and up register again; a refused registration (status
 * 3) is logged and asks for no route, an accepted one asks for the route. */
TEST_F(AtmSig, LinkUpRegistersTheSapOnceAndItsAnswerTheRoute)
{
    kstr_t *d = open_dev("lanmux");
    uint32_t reg[2] = {0, 0};
    ASSERT_EQ(ioctl(d, ATMIOC_SIGREG, reg, sizeof(reg), sizeof(reg)), 0);
    api_cmds(d);
    auto status = [](uint16_t code, uint8_t adapter) {
        LNKSTATUS ls = {};
        ls.code = code;
        ls.adapter = adapter;
        ls.prefix[0] = 0x47;
        atm_linkstatus(reinterpret_cast<const uint8_t *>(&ls), sizeof(ls));
        host_run_pending();
    };
    uint8_t odd[sizeof(LNKSTATUS) + 1] = {};
    for (uint32_t n : {uint32_t(sizeof(LNKSTATUS) - 1), uint32_t(sizeof(LNKSTATUS) + 1)})
        atm_linkstatus(odd, n);
    EXPECT_NE(log().find("ATM: Bad LNKSTATUS message hdr"), std::string::npos) << log();
    EXPECT_TRUE(api_cmds(d).empty());

    status(LNK_UP, 0);
    status(LNK_UP, 0);
    EXPECT_EQ(api_cmds(d), std::vector<uint32_t>{API_SAP_MGMNT}) << "one registration for two link ups";
    status(LNK_DOWN, 0);
    status(LNK_UP, 0);
    EXPECT_EQ(api_cmds(d), std::vector<uint32_t>{API_SAP_MGMNT}) << "again after a link down";

    auto answer = [&](uint8_t st) {
        std::vector<uint8_t> m(8 + sizeof(SapMgmnt), 0);
        DRVRMSG h = {uint32_t(sizeof(SapMgmnt)), DRV_APICMD};
        memcpy(m.data(), &h, sizeof(h));
        SapMgmnt a = {};
        a.cmd = API_SAP_MGMNT;
        a.sap_id = 32;
        a.status = st;
        memcpy(m.data() + 8, &a, sizeof(a));
        mblk_t *mp = allocb(m.size(), BPRI_MED);
        memcpy(mp->b_wptr, m.data(), m.size());
        mp->b_wptr += m.size();
        sig_request(mp);
        host_run_pending();
    };
    answer(3);
    EXPECT_NE(log().find("ATM: Sap Registration Failed"), std::string::npos) << log();
    EXPECT_TRUE(api_cmds(d).empty()) << "no route asked for a refused SAP";
    status(LNK_DOWN, 0);
    status(LNK_UP, 0);
    EXPECT_EQ(api_cmds(d), std::vector<uint32_t>{API_SAP_MGMNT}) << "tried again";
    answer(0);
    EXPECT_EQ(api_cmds(d), std::vector<uint32_t>{API_SAP_ROUT_MGMNT});
}

} // namespace
