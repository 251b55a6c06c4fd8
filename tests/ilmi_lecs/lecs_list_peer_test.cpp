// The LECS list on the wire: calls_peer in the LEC's place sends type-7
// requests to its daemon, which walks the real switch's service registry
// over ILMI (host A, port 0, ILMI on) or answers at once (host B, ILMI off);
// the answers' bodies are read back through kernel memory.
#include "calls_ilmi_pair.h"
#include "drvrmsg.h"

namespace
{

/* 20-octet addresses of port 0's prefix, told apart by their last octet */
std::string addr(int last)
{
    char t[48];
    snprintf(t, sizeof t, "47000580ffe1000000f21500000200000077%02x%02x", last, last);
    return t;
}

class LecsListPeer : public CallsIlmiPair
{
protected:
    /* count requests for LECs lec, lec + 1, ...; their answers as they came */
    std::vector<SrvcRegLecsTable_t> ask(CeHost &h, uint32_t lec, uint32_t count = 1, int ms = 20000)
    {
        std::vector<SrvcRegLecsTable_t> out;
        EXPECT_TRUE(h.cmd(CP_LECS_LIST, lec, 0, 0, count));
        for (uint32_t i = 0; i < count; i++) {
            cp_event_t ev;
            if (!h.wait_event(CP_EV_LECS_LIST, 0, &ev, ms))
                break;
            cp_state_t *s = new cp_state_t;
            if (h.state(s)) {
                SrvcRegLecsTable_t t;
                memcpy(&t, s->lecs[ev.spId], sizeof t);
                out.push_back(t);
            }
            delete s;
        }
        return out;
    }
    static int last(const SrvcRegLecsTable_t &t, int i) { return t.e[i].addr[19]; }
};

/* Two LECS rows among rows of other services and Parm1 columns: the two,
 * in address-index order, plan 2 and 20 octets, zero beyond the count; ten
 * rows: 8; none: 0; two LECs' walks at once: each its own answer. */
TEST_F(LecsListPeer, RegistryWalkedOverIlmi)
{
    sw("srvcreg 0 1.3.6.1.4.1.353.1.5 1 " + addr(0x50));
    sw("srvcreg 0 lecs 3 " + addr(3) + " 0102");
    sw("srvcreg 0 lecs 1 " + addr(1) + " 0304");
    sw("srvcreg 0 1.3.6.1.4.1.353.1.5.2 1 " + addr(0x51));
    auto a = ask(a_, 3);
    ASSERT_EQ(a.size(), 1u) << a_.log();
    EXPECT_EQ(a[0].kind, 1u);
    EXPECT_EQ(a[0].lec, 3u);
    EXPECT_EQ(a[0].link & 0xFF, 0u) << "the adapter";
    ASSERT_EQ(a[0].count, 2u);
    EXPECT_EQ(last(a[0], 0), 1);
    EXPECT_EQ(last(a[0], 1), 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(a[0].e[i].plan, 2);
        EXPECT_EQ(a[0].e[i].len, 20);
    }
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(a[0].e[i].len, 0);

    for (int i = 4; i <= 11; i++)
        sw("srvcreg 0 lecs " + std::to_string(i) + " " + addr(i));
    a = ask(a_, 0);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].count, 8u) << "ten LECS rows";
    EXPECT_EQ(last(a[0], 7), 9);

    sw("srvcreg 0 del lecs");
    a = ask(a_, 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].count, 0u) << "other services only";

    sw("srvcreg 0 lecs 7 " + addr(7));
    sw("srvcreg 0 lecs 8 " + addr(8));
    a = ask(a_, 4, 2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].lec + a[1].lec, 9u) << "LECs 4 and 5";
    for (auto &t : a) {
        ASSERT_EQ(t.count, 2u) << "LEC " << t.lec;
        EXPECT_EQ(last(t, 0), 7);
        EXPECT_EQ(last(t, 1), 8);
    }
}

/* ILMI off on the port: an answer with no address at once, no walk. */
TEST_F(LecsListPeer, IlmiOffAnswersAtOnce)
{
    sw("srvcreg all lecs 1 " + addr(1));
    long long t0 = ce_now_ms();
    auto a = ask(b_, 6, 1, 5000);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].lec, 6u);
    EXPECT_EQ(a[0].count, 0u);
    EXPECT_LT(ce_now_ms() - t0, 3000) << "no walk";
}

/* A switch that stops answering: the walk gives up after the peer MIB
 * client's six sends and the answer lists nothing. */
TEST_F(LecsListPeer, SilentSwitchAnswersAfterTheGiveUp)
{
    sw("srvcreg 0 lecs 1 " + addr(1));
    sw("ilmi 0 off");
    long long t0 = ce_now_ms();
    auto a = ask(a_, 2, 1, 45000);
    ASSERT_EQ(a.size(), 1u) << a_.log();
    EXPECT_EQ(a[0].count, 0u);
    EXPECT_GE(ce_now_ms() - t0, 25000) << "six sends 5 s apart";
    sw("ilmi 0 on");
}

} // namespace
