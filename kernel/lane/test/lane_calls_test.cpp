// The LANE call dispatch in a kernel host: which protocol gets each
// indication, under the adapter lock, and what is released or freed.
// The dispatch is linked alone here; the protocol targets record.
#include <string>
#include <vector>

#include "lane_calls.h"
#include "lanmux_fixture.h"

namespace
{

// One call into a protocol target, with the state of the adapter lock at that moment.
struct Hit {
    std::string who;
    uint32_t cmd;
    bool locked;
};
std::vector<Hit> g_hits;

void hit(const char *who, mblk_t *mp)
{
    // The command and link are read before the message is freed. The target frees it, so the
    // dispatch must not touch it after handing it over.
    const ApiMsg *m = reinterpret_cast<const ApiMsg *>(mp->b_rptr);
    g_hits.push_back({who, m->cmd, mutex_owned(&lanmux_softc[m->link].lock) != 0});
    freemsg(mp);
}

const uint8_t kLecAddr[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                              0x15, 0, 1, 0,    0x20, 0x48, 0x10, 0, 0x50, 0x07};
const uint8_t kLecsAddr[20] = {0x47, 0, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa0, 0x3e, 0, 0, 1, 0};

} // namespace

// Only kLecAddr belongs to a LEC, as number 2. The LES and BUS addresses set up below differ from
// it in the last byte alone, so a match on fewer bytes would send their calls to the LEC.
int lane_lec_of_addr(int, const uint8_t *addr) { return memcmp(addr, kLecAddr, 20) == 0 ? 2 : -1; }
int lane_is_lecs_addr(int, const uint8_t *addr) { return memcmp(addr, kLecsAddr, 20) == 0; }
int lecs_les_set_addr(int, int, const uint8_t *) { return 0; }
void lecs_les_del_addr(int, const uint8_t *) {}
int lec_conn_ind(mblk_t *mp) { return hit("lec_conn_ind", mp), 0; }
int lec_addpty_ind(mblk_t *mp) { return hit("lec_addpty_ind", mp), 0; }
void lec_conn_cfm(mblk_t *mp) { hit("lec_conn_cfm", mp); }
void lec_release_ind(mblk_t *mp) { hit("lec_release_ind", mp); }
void lec_drppty_ind(mblk_t *mp) { hit("lec_drppty_ind", mp); }
int lecs_conn_ind(mblk_t *mp) { return hit("lecs_conn_ind", mp), 0; }
void lecs_release_ind(mblk_t *mp) { hit("lecs_release_ind", mp); }
int les_conn_ind(mblk_t *mp) { return hit("les_conn_ind", mp), 0; }
void les_conn_cfm(mblk_t *mp) { hit("les_conn_cfm", mp); }
void les_addack_ind(mblk_t *mp) { hit("les_addack_ind", mp); }
void les_release_ind(mblk_t *mp) { hit("les_release_ind", mp); }
void les_drppty_ind(mblk_t *mp) { hit("les_drppty_ind", mp); }

// A test builds an indication with ind(), passes it in with deliver(), then reads the outcome with
// got() and released_cause(). Where the call was released, rearm() must run before the next
// delivery.
class LaneCalls : public LanmuxHost
{
protected:
    kstr_t *d_ = nullptr;
    void SetUp() override
    {
        LanmuxHost::SetUp();
        g_hits.clear();
        d_ = open_dev("lanmux");
        uint8_t reg[8] = {};
        ASSERT_EQ(ioctl(d_, ATMIOC_SIGREG, reg, sizeof(reg)), 0);
        ASSERT_EQ(config(d_, 0), 0);
        lanmux_softc_t *sc = &lanmux_softc[0];
        sc->sap_id = 33;
        // instance 3 linked: its LES and BUS addresses are known
        memcpy(sc->les[3].les_addr, kLecAddr, 20);
        sc->les[3].les_addr[19] = 0x23;
        memcpy(sc->les[3].bus_addr, kLecAddr, 20);
        sc->les[3].bus_addr[19] = 0x43;
        rearm();
        // Reads off whatever is already queued, so that released_cause() sees only what the test
        // itself brings about.
        while (next().size())
            ;
    }
    // a call the daemon knows as 0x55, module connection id 1 (a release frees it)
    static void rearm()
    {
        // Slot 1 is the connection that ind() names in spId, and 0x55 is the id that
        // released_cause() expects in the release.
        atm_conn_t *c = &lanmux_softc[0].conn_tbl[1];
        c->in_use = 1;
        c->owner = ATM_USER_LANE;
        c->daemon_id = 0x55;
    }
    std::vector<uint8_t> next() { return next_api(d_); }
    // a mapped indication as the bridge hands it over: suId the protocol's id, spId the connection id
    static ApiMsg ind(uint32_t cmd, uint32_t suId)
    {
        ApiMsg m = {};
        m.cmd = cmd;
        m.suId = suId;
        m.spId = 1;
        return m;
    }
    static void deliver(const ApiMsg &m)
    {
        // The message is not freed here; it belongs to the dispatch from this call on.
        mblk_t *mp = allocb(sizeof(ApiMsg), BPRI_MED);
        memcpy(mp->b_wptr, &m, sizeof(m));
        mp->b_wptr += sizeof(m);
        lane_uni_indication(mp);
    }
    // the release that went up for the call, or cause -1 when nothing did
    int released_cause()
    {
        auto v = next();
        // A message shorter than a release also counts as none. Only API_REL_MSG_SIZE bytes are
        // copied, and the rest of m stays zero.
        if (v.size() < API_REL_MSG_SIZE)
            return -1;
        ApiMsg m = {};
        memcpy(&m, v.data(), API_REL_MSG_SIZE);
        EXPECT_EQ(m.cmd, uint32_t(API_CONN_REL));
        // The release must carry the daemon's id, not the module's connection id 1.
        EXPECT_EQ(m.spId, 0x55u);
        return m.u.rel.cause.value;
    }
    // Returns the target of the latest hit, or an empty string, and clears the list so that each
    // delivery is judged by itself.
    std::string got()
    {
        if (g_hits.empty())
            return "";
        EXPECT_TRUE(g_hits.back().locked) << g_hits.back().who << " entered without the adapter lock";
        std::string w = g_hits.back().who;
        g_hits.clear();
        return w;
    }
};

TEST_F(LaneCalls, IncomingCallsByCalledAddress)
{
    uint8_t les[20], bus[20], other[20], zero[20] = {};
    memcpy(les, lanmux_softc[0].les[3].les_addr, 20);
    memcpy(bus, lanmux_softc[0].les[3].bus_addr, 20);
    memcpy(other, les, 20);
    // Instance 4 would have this LES address by the rule in les_net_up, but only instance 3 was
    // given its addresses in SetUp.
    other[19] = 0x24; // an instance whose address is not known
    const struct {
        const uint8_t *called;
        const char *who;
    } t[] = {{kLecAddr, "lec_conn_ind"},
             {kLecsAddr, "lecs_conn_ind"},
             {les, "les_conn_ind"},
             {bus, "les_conn_ind"},
             {other, ""},
             {zero, ""}};
    for (auto &c : t) {
        ApiMsg m = ind(API_CON_IND, 0);
        memcpy(m.u.conReq.cdPty.addr, c.called, 20);
        m.u.conReq.conId = {1, 0, 200};
        deliver(m);
        std::string w = got();
        EXPECT_EQ(w, c.who);
        // A call that reached a target must not be released as well, and one that reached nobody
        // must be released with 27.
        EXPECT_EQ(released_cause(), *c.who ? -1 : 27) << c.who;
        rearm();
    }
}

// The called address is that of the LEC, which the test above shows being accepted, so only the
// VCI can be the reason for the release.
TEST_F(LaneCalls, IncomingCallOnATakenVciIsReleasedWith27)
{
    ApiMsg m = ind(API_CON_IND, 0);
    memcpy(m.u.conReq.cdPty.addr, kLecAddr, 20);
    m.u.conReq.conId = {1, 0, 5}; // the signalling VCI is preset
    deliver(m);
    EXPECT_EQ(got(), "");
    EXPECT_EQ(released_cause(), 27);
    EXPECT_NE(log().find("ATM0 lane_con_ind: vcc 0/5 unavailable"), std::string::npos);
    EXPECT_NE(log().find(" allocated vcc type 1"), std::string::npos);
}

TEST_F(LaneCalls, ConfirmsReleasesAndDropsByVcType)
{
    const struct {
        uint32_t cmd, type;
        uint8_t side; // release: 1 the call had been answered
        const char *who;
        int cause; // released with, -1 none
        const char *warn;
    } t[] = {
        {API_CON_CFM, 18, 0, "lec_conn_cfm", -1, nullptr},
        {API_CON_CFM, 34, 0, "les_conn_cfm", -1, nullptr},
        {API_CON_CFM, 37, 0, "les_conn_cfm", -1, nullptr},
        {API_CON_CFM, 32, 0, "lec_conn_cfm", -1, nullptr},
        {API_CON_CFM, 33, 0, "lec_conn_cfm", -1, nullptr},
        {API_CON_CFM, 0x31, 0, "", 27, "ATM0 lane_con_cfm: unknown VC type 0x31"},
        {API_ADD_RSP, 34, 0, "les_addack_ind", -1, nullptr},
        {API_ADD_RSP, 19, 0, "", 27, "ATM0 lane_addack_ind: unknown VC type 0x13"},
        {API_REL_IND, 24, 1, "lec_release_ind", -1, nullptr},
        {API_REL_IND, 33, 1, "les_release_ind", -1, nullptr},
        {API_REL_IND, 33, 0, "lec_release_ind", -1, nullptr},
        {API_REL_IND, 32, 0, "lec_release_ind", -1, nullptr},
        {API_REL_IND, 35, 1, "les_release_ind", -1, nullptr},
        {API_REL_IND, 34, 0, "les_release_ind", -1, nullptr},
        {API_REL_IND, 0x31, 1, "lecs_release_ind", -1, nullptr},
        {API_REL_IND, 0x41, 0, "", -1, "ATM0 lane_rel_ind: unknown VC type 0x41"},
        {API_DRP_PTY, 22, 0, "lec_drppty_ind", -1, nullptr},
        {API_DRP_PTY, 37, 0, "les_drppty_ind", -1, nullptr},
        {API_DRP_PTY, 32, 0, "lec_drppty_ind", -1, nullptr},
        {API_DRP_PTY, 0x31, 0, "", -1, "ATM0 lane_drppty_ind: unknown VC type 0x31"},
        {API_STA_REQ, 18, 0, "", -1, nullptr},
    };
    for (auto &c : t) {
        // The VC type travels inside suId, and the other two packed values are the same for each
        // row, so the command, type and side alone decide the target.
        ApiMsg m = ind(c.cmd, le_suid_pack(c.type, 3, 7));
        // Confirms carry the VCI given to the call, and 300 is a free one, so a row is released
        // only because of its type.
        if (c.cmd == API_CON_CFM)
            m.u.conCfm.conId = {1, 0, 300};
        if (c.cmd == API_REL_IND)
            m.u.rel.endPt.flag = c.side;
        deliver(m);
        EXPECT_EQ(got(), c.who) << c.cmd << "/" << c.type;
        // An unknown type is released with 27 on a confirm or add response, but a release or drop
        // indication for one sends nothing up.
        EXPECT_EQ(released_cause(), c.cause) << c.cmd << "/" << c.type;
        if (c.warn) {
            EXPECT_NE(log().find(c.warn), std::string::npos) << c.warn;
        }
        rearm();
    }
}

// Type 34 goes to les_conn_cfm in the table above; here the taken VCI 16 stops it before any
// target is called.
TEST_F(LaneCalls, ConfirmOnATakenVciIsReleasedWith27)
{
    ApiMsg m = ind(API_CON_CFM, le_suid_pack(34, 0, 1));
    m.u.conCfm.conId = {1, 0, 16};
    deliver(m);
    EXPECT_EQ(got(), "");
    EXPECT_EQ(released_cause(), 27);
    EXPECT_NE(log().find("ATM0 lane_con_cfm: vcc 0/16 unavailable"), std::string::npos);
}

// Three deliveries of nearly the same message: no VCC at 400, then the VCC present, then the VCC
// present but the called address changed to one that is not a LEC's.
TEST_F(LaneCalls, AddPartyNeedsTheVccAndALecOfTheCalledAddress)
{
    ApiMsg m = ind(API_ADD_IND, 0);
    m.vci = 400;
    memcpy(m.u.addPty.cdPty.addr, kLecAddr, 20);
    deliver(m);
    EXPECT_EQ(got(), "");
    EXPECT_EQ(released_cause(), 27);
    EXPECT_NE(log().find("lane_addpty_ind: vcc 0/400 not allocated"), std::string::npos);
    // The first delivery was released, so the connection has to be set up again. The accepted one
    // below needs no such step.
    rearm();

    // The VCC table is changed under the adapter lock, which is dropped again before deliver()
    // because the dispatch takes it itself.
    mutex_enter(&lanmux_softc[0].lock);
    atm_vcc_t *v = atm_vcc_newhash(0, 400);
    v->vcc_type = LEC_VC_CTRL_DIST;
    mutex_exit(&lanmux_softc[0].lock);
    deliver(m);
    EXPECT_EQ(got(), "lec_addpty_ind");
    memcpy(m.u.addPty.cdPty.addr, kLecsAddr, 20); // only a LEC is ever added as a party
    deliver(m);
    EXPECT_EQ(got(), "");
    EXPECT_EQ(released_cause(), 27);
}

// Unlike the other tests this starts from the daemon's form of the message: spId is the daemon's
// own id 0x99, and the lower layer information marks the call as LANE control. The bridge has to
// assign the connection and map the ids before the dispatch can match the called LES address of
// instance 3.
TEST_F(LaneCalls, ThroughTheBridgeAnIncomingCallReachesTheLes)
{
    ApiMsg m = {};
    m.cmd = API_CON_IND;
    m.spId = 0x99;
    m.u.conReq.blli.flags = BLLI_LANE_FLAGS;
    m.u.conReq.blli.l3 = 0x0B;
    m.u.conReq.blli.ipi = 0x80;
    m.u.conReq.blli.oui = LANEM_OUI;
    m.u.conReq.blli.pid = LANE_PID_CONTROL;
    m.u.conReq.conId = {1, 0, 100};
    memcpy(m.u.conReq.cdPty.addr, lanmux_softc[0].les[3].les_addr, 20);
    atm_api_indication(0, reinterpret_cast<const uint8_t *>(&m), sizeof(m));
    EXPECT_EQ(got(), "les_conn_ind");
}
