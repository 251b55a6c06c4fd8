// The daemon's global restart, repeated, against a real switch: host A
// (ILMI on) is restarted with sigsetup -r / -s again and again; each time
// ILMI registers the link's address, the link comes up, a call from B
// completes, and the daemon's memory status (0x21/3-5) is where it was after
// the first start, while its resident size stays put; the UNI layer's
// timers still run afterwards.
#include "calls_ilmi_pair.h"
#include "sig_env.h"
#include "sigapi_msg.h"

namespace
{

/* The sanitizer's quarantine keeps freed memory resident: sizes mean nothing there. */
#if defined(__SANITIZE_ADDRESS__)
const bool kRssMeaningful = false;
#else
const bool kRssMeaningful = true;
#endif

class Restart : public CallsIlmiPair
{
protected:
    /* 0x21/3, every pool row of 0x21/4 and every bucket row of 0x21/5, less
     * the message-buffer counts that follow the traffic of the moment */
    std::string memory()
    {
        SigHost h;
        h.root = a_.root;
        std::string s;
        SigReq m(DAI_SIG_INFO, 3, 0, 36, 24);
        if (h.dai(&m) != 0 || m.h()->resp_status != 0)
            return "no 0x21/3";
        char t[64];
        snprintf(t, sizeof t, "heap %u pools %u;", m.word(0), m.pl()[10]);
        s += t;
        SigReq p(DAI_SIG_INFO, 4, 0, 24 + 20 * 7, 24);
        p.h()->NRow = 7;
        if (h.dai(&p) != 0 || p.h()->resp_status != 0)
            return s + "no 0x21/4";
        for (int i = 0; i < p.h()->NRow; i++)
            s += " pool " + test_hex(p.pl() + 20 * i, 20);
        for (int pool = 0; pool < m.pl()[10]; pool++) {
            SigReq b(DAI_SIG_INFO, 5, 0, 24 + 8 * 64, 24);
            b.h()->unit = uint8_t(pool);
            b.h()->NRow = 64;
            if (h.dai(&b) != 0 || b.h()->resp_status != 0)
                return s + " no 0x21/5";
            s += "\n" + std::to_string(pool) + ":" + test_hex(b.pl(), 8 * b.h()->NRow);
        }
        return s;
    }
    /* the same status twice, 300 ms apart: nothing in flight */
    std::string settled()
    {
        std::string a = memory(), b;
        for (int i = 0; i < 50; i++, a = b) {
            usleep(300 * 1000);
            b = memory();
            if (a == b)
                return a;
        }
        return a;
    }
    int restarts() { return int(test_count(a_.log(), "Please trigger signaling startup")); }
    /* B calls A, A answers, B releases */
    void call(uint32_t ref)
    {
        cp_event_t cfm, ind, rel;
        ASSERT_TRUE(b_.cmd(CP_CALL, ref, 0, 0, 1, 0, a_.address()));
        ASSERT_TRUE(a_.wait_event(API_CON_IND, 0, &ind)) << a_.log();
        ASSERT_TRUE(b_.wait_event(API_CON_CFM, ref, &cfm)) << b_.log() << a_.log();
        ASSERT_TRUE(b_.cmd(CP_RELEASE, ref, 0, 16));
        ASSERT_TRUE(a_.wait_event(API_REL_IND, CP_IN_REF | ind.spId, &rel)) << a_.log();
        EXPECT_EQ(rel.cause, 16u);
    }
};

TEST_F(Restart, RepeatedGlobalRestartsKeepMemoryAndService)
{
    ASSERT_TRUE(a_.cmd(CP_ANSWER, 0, 0, 0, 0, CP_ANS_ACCEPT));
    call(1);
    if (HasFatalFailure())
        return;
    std::string first = settled();
    ASSERT_EQ(first.find("no "), std::string::npos) << first;
    size_t rss0 = 0;
    const int rounds = 20;
    for (int round = 1; round <= rounds; round++) {
        std::string out;
        ASSERT_EQ(tenv_run({"sigsetup", "-r"}, a_.root, &out), 0) << out;
        ASSERT_TRUE(ce_wait([&] {
            return restarts() == round && a_.softc_word(offsetof(lanmux_softc_t, sig_up)) == 1;
        })) << a_.log();
        ASSERT_TRUE(a_.setup()) << "round " << round << "\n" << a_.log();
        call(100 + round);
        if (HasFatalFailure())
            return;
        std::string now = settled();
        EXPECT_EQ(now, first) << "round " << round;
        if (round == 2)
            rss0 = a_.daemon_rss_kb();
        if (round == rounds && kRssMeaningful)
            EXPECT_LE(a_.daemon_rss_kb(), rss0 + 32) << "resident size after round 2: " << rss0 << " kB";
        std::vector<swc_ilmi_info> info;
        ASSERT_EQ(swc_ilmi_list(&sw_.cli, &info), 0);
        EXPECT_EQ(info[0].naddrs, 1) << "the link's own address registered again, round " << round;
    }
    /* the UNI layer's timers run after the restarts: a SETUP the switch leaves
     * unanswered is given up by A's T303 */
    ASSERT_EQ(swc_uni_fault_set(&sw_.cli, 0, SWC_UNI_SILENT, 1, 0), 0);
    ASSERT_TRUE(a_.cmd(CP_CALL, 500, 0, 0, 1, 0, b_.address()));
    cp_event_t rel;
    ASSERT_TRUE(a_.wait_event(API_REL_IND, 500, &rel, 60000)) << a_.log();
    EXPECT_NE(rel.cause, 0u);
    EXPECT_EQ(a_.log().find("SError"), std::string::npos) << a_.log();
}

} // namespace
