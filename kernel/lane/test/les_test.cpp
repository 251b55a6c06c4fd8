// The LES/BUS in a kernel host, the daemon and the line played by the test:
// the registration database's edge cases, the order of the request checks,
// leaves of the point-to-multipoint calls, the join timeout, the reuse of
// dead entries, link down, and the bad-input mends.
#include "les_fixture.h"

namespace
{

class Les : public LesHost
{
protected:
    void SetUp() override
    {
        LesHost::SetUp();
        ASSERT_EQ(les_enable(0, 0, LE_LAN_8023, LE_FS_1516, "elan0", 0, 0), 0);
    }
    /* a client's control-direct call accepted: its VCI */
    void accept(const Bytes &a, uint16_t vci, uint32_t *daemon = nullptr)
    {
        uint32_t id = call_in(a, vci);
        ApiMsg r = cmd();
        ASSERT_EQ(r.cmd, uint32_t(API_CON_RSP)) << log();
        if (daemon)
            *daemon = id;
    }
    /* a JOIN on the client's VCI; the control-distribute request it makes the LES send */
    ApiMsg join(const Bytes &a, uint16_t vci)
    {
        frame_in(vci, ctl(LE_JOIN, 0, a));
        return cmd();
    }
    Bytes answer(uint16_t vci, const Bytes &req)
    {
        frame_in(vci, req);
        uint16_t v = 0;
        Bytes f = frame_out(&v);
        EXPECT_TRUE(f.empty() || v == vci) << v;
        return f;
    }
};

TEST_F(Les, RegistrationDatabaseEdgeCases)
{
    lock();
    les_t *l = les();
    // three addresses sharing bytes 16-19: the second in the next bucket, the third raises the probe limit
    uint8_t a1[20] = {0x47, 1}, a2[20] = {0x47, 2}, a3[20] = {0x47, 3};
    for (uint8_t *a : {a1, a2, a3}) {
        a[16] = 0xde;
        a[17] = 0xad;
        a[18] = 0xbe;
        a[19] = 0xef;
    }
    uint32_t home = 0xdeadbeefu % LES_TBL_BUCKETS;
    EXPECT_EQ(les_register(0, 0, a1, nullptr, 1, 1), 0);
    EXPECT_EQ(les_register(0, 0, a2, nullptr, 1, 2), 0);
    EXPECT_EQ(l->reg_atm_probe, 2u);
    EXPECT_EQ(les_atm_findhash(0, 0, a2), &l->reg_atm_tbl[(home + 1) % LES_TBL_BUCKETS]);
    EXPECT_EQ(les_register(0, 0, a3, nullptr, 1, 3), 0);
    EXPECT_EQ(l->reg_atm_probe, 3u);
    les_unregister_all(0, 0, 1);
    EXPECT_EQ(les_atm_findhash(0, 0, a1), nullptr);
    EXPECT_NE(les_atm_findhash(0, 0, a2), nullptr);
    EXPECT_NE(les_atm_findhash(0, 0, a3), nullptr); // a freed entry does not cut the search short

    const struct {
        const char *what;
        const uint8_t *addr;
        uint16_t tag;
        uint8_t mac_last;
        int primary, client, want;
    } t[] = {
        {"primary again", a2, 0, 0, 1, 2, LES_RESULT_NONE},
        {"no LD on a non-primary", a2, 0, 0, 0, 2, LES_RESULT_NONE},
        {"MAC for client 2", a2, 1, 3, 0, 2, 0},
        {"the same MAC for client 3", a3, 1, 3, 0, 3, LE_ST_DUP_LAN_DEST},
        {"the same MAC, client, address", a2, 1, 3, 0, 2, 0},
        {"the same MAC, client 2, another address", a3, 1, 3, 0, 2, LE_ST_INVALID_ATM},
        {"client 3's address for client 2", a3, 1, 4, 0, 2, LE_ST_DUP_ATM_ADDR},
    };
    for (auto &c : t) {
        le_lan_dest_t ld = {c.tag, {0x02, 0, 0, 1, 2, c.mac_last}};
        EXPECT_EQ(les_register(0, 0, c.addr, c.tag ? &ld : nullptr, c.primary, c.client), c.want) << c.what;
    }
    EXPECT_EQ(l->reg_ld_count, 1u);
    // a client's second address: its own entry, gone with its last destination; the primary stays
    uint8_t second[20] = {0x47, 9};
    le_lan_dest_t m5 = {1, {0x02, 0, 0, 1, 2, 5}};
    EXPECT_EQ(les_register(0, 0, second, &m5, 0, 2), 0);
    les_atm_t *e = les_atm_findhash(0, 0, second);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->primary, 0);
    EXPECT_EQ(e->client, 2);
    EXPECT_EQ(les_unregister(0, 0, second, &m5, 2), 0);
    EXPECT_EQ(les_atm_findhash(0, 0, second), nullptr);
    EXPECT_NE(les_atm_findhash(0, 0, a2), nullptr);
    // the LD table full: the next registration gets 6
    les_reg_reinit(0, 0);
    EXPECT_EQ(les_register(0, 0, a2, nullptr, 1, 2), 0);
    for (uint32_t i = 0; i < LES_TBL_BUCKETS; i++) {
        le_lan_dest_t ld = {1, {0x02, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 0}};
        ASSERT_EQ(les_register(0, 0, a2, &ld, 0, 2), 0) << i;
    }
    EXPECT_EQ(l->reg_ld_count, uint32_t(LES_TBL_BUCKETS));
    le_lan_dest_t more = {1, {0x02, 9, 9, 9, 9, 9}};
    EXPECT_EQ(les_register(0, 0, a2, &more, 0, 2), LE_ST_NO_RESOURCES);
    les_unregister_all(0, 0, 2);
    EXPECT_EQ(l->reg_ld_count, 0u);
    unlock();
}

TEST_F(Les, JoinLeavesAndRequestChecks)
{
    Bytes c1 = client_addr(1, 0x11), c2 = client_addr(2, 0x12), c3 = client_addr(3, 0x13);
    ASSERT_NO_FATAL_FAILURE(accept(c1, 100));
    ASSERT_NO_FATAL_FAILURE(accept(c2, 101));
    ASSERT_NO_FATAL_FAILURE(accept(c3, 102));
    // the first JOIN sets up control-distribute: point-to-multipoint, PID 1, SDU 1516, the line rate in cells/s
    ApiMsg setup = join(c1, 100);
    ASSERT_EQ(setup.cmd, uint32_t(API_CONN_REQ));
    EXPECT_EQ(setup.u.conReq.blli.pid, LANE_PID_CONTROL);
    EXPECT_EQ(setup.u.conReq.aal.fwdSdu, 1516);
    EXPECT_EQ(setup.u.conReq.bbc.upcc & 1, 1);
    EXPECT_EQ(setup.u.conReq.trfc.fpcr01, 351415u); // 149 Mbit/s
    EXPECT_EQ(memcmp(setup.u.conReq.cdPty.addr, c1.data(), 20), 0);
    EXPECT_EQ(memcmp(setup.u.conReq.cgPty.addr, les()->les_addr, 20), 0);
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_SIGNALING_B));
    EXPECT_TRUE(frame_out().empty()); // the response waits for the leaf
    // the others join before that call is connected: they wait, nothing is sent
    EXPECT_EQ(join(c2, 101).cmd, 0u);
    EXPECT_EQ(join(c3, 102).cmd, 0u);
    EXPECT_EQ(cl(2)->les_state, unsigned(LES_CL_SIGNALING_A));

    // the only outstanding leaf goes away: the first waiting client places a new call, the other waits on
    uint32_t id1 = 0;
    for (uint32_t c = 1; c <= 4096; c++)
        if (lanmux_softc[0].conn_tbl[c].in_use && lanmux_softc[0].conn_tbl[c].user_id == le_suid_pack(33, 0, 1))
            id1 = lanmux_softc[0].conn_tbl[c].daemon_id;
    release_in(id1);
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_DEAD));
    ApiMsg setup2 = cmd();
    ASSERT_EQ(setup2.cmd, uint32_t(API_CONN_REQ));
    EXPECT_EQ(memcmp(setup2.u.conReq.cdPty.addr, c2.data(), 20), 0);
    EXPECT_EQ(cl(3)->les_state, unsigned(LES_CL_SIGNALING_A));
    EXPECT_EQ(cmd().cmd, 0u);

    // the leaf connects: the response leaves with LECID 2, the waiting client is added with its LECID
    confirm(setup2, 300);
    uint32_t root_daemon = daemon_id_;
    uint16_t v;
    Bytes f = frame_out(&v);
    ASSERT_EQ(f.size(), size_t(LE_CTL_HDR));
    EXPECT_EQ(v, 101);
    EXPECT_EQ(le_get16(&P(f)->lecid), 2);
    EXPECT_EQ(les()->ctl_dist_done, 1u);
    ApiMsg add = cmd();
    ASSERT_EQ(add.cmd, uint32_t(API_ADD_PTY));
    EXPECT_EQ(add.u.addPty.endPt.val, 3);
    EXPECT_EQ(add.spId, root_daemon); // the root call, as the daemon knows it
    add_ack(add);
    f = frame_out(&v);
    EXPECT_EQ(v, 102);
    EXPECT_EQ(cl(3)->les_state, unsigned(LES_CL_OPERATIONAL));

    // the request checks, in their order: the first failure gives the status (on the VCC it came on)
    auto req = [&](uint8_t op, uint16_t lecid, const Bytes &src) { return ctl(op, lecid, src); };
    Bytes v2 = req(LE_REGISTER, 2, c2);
    P(v2)->version = 2;
    le_put16(&P(v2)->status, 7);
    Bytes st = req(LE_REGISTER, 2, {});
    le_put16(&P(st)->status, 7);
    const struct {
        const char *what;
        Bytes frame;
        uint16_t vci;
        int status; /* -1: no answer */
    } t[] = {
        {"version before status", v2, 101, LE_ST_VERSION},
        {"status before the rest", st, 101, LE_ST_INVALID_PARAM},
        {"JOIN with a LECID", req(LE_JOIN, 5, c2), 101, LE_ST_INVALID_LECID},
        {"JOIN from an address never accepted", req(LE_JOIN, 0, client_addr(9, 0x19)), 101, LE_ST_INVALID_ATM},
        {"LECID 0", req(LE_REGISTER, 0, c2), 101, LE_ST_INVALID_LECID},
        {"LECID 1024", req(LE_REGISTER, 1024, c2), 101, LE_ST_INVALID_LECID},
        {"another client's VCC", req(LE_REGISTER, 3, c3), 101, LE_ST_INVALID_LECID},
        {"no source address", req(LE_REGISTER, 2, {}), 101, LE_ST_INVALID_ATM},
        {"another client's address", req(LE_REGISTER, 2, c3), 101, LE_ST_INVALID_ATM},
        {"FLUSH on control-direct", req(LE_FLUSH, 2, c2), 101, -1},
        {"a response from nobody", ctl(LE_ARP, 7, c2, LE_RESPONSE), 101, -1},
    };
    for (auto &c : t) {
        Bytes got = answer(c.vci, c.frame);
        if (c.status < 0) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(got.size(), size_t(LE_CTL_HDR)) << c.what;
        EXPECT_EQ(P(got)->req_type, LE_RESPONSE) << c.what;
        EXPECT_EQ(le_get16(&P(got)->status), c.status) << c.what;
    }
    // malformed frames are dropped: short, a wrong protocol, a header cut off
    Bytes shortf = req(LE_REGISTER, 2, c2);
    shortf.resize(LE_CTL_HDR - 1);
    Bytes proto = req(LE_REGISTER, 2, c2);
    proto[2] = 2;
    for (const Bytes &b : {shortf, proto, Bytes{0xff}})
        EXPECT_TRUE(answer(101, b).empty());
    // an answer the LES builds has no TLVs; its TLVs claimed but missing do not matter
    Bytes tl = req(LE_REGISTER, 2, c2);
    le_put16(&P(tl)->sa.tag, LE_LD_MAC);
    P(tl)->sa.addr[0] = 0x02;
    P(tl)->num_tlvs = 3;
    tl.push_back(0);
    Bytes got = answer(101, tl);
    ASSERT_EQ(got.size(), size_t(LE_CTL_HDR));
    EXPECT_EQ(P(got)->num_tlvs, 0);
    EXPECT_EQ(le_get16(&P(got)->status), 0);
    // a relayed frame whose TLVs do not fit is dropped
    Bytes narp = req(LE_NARP, 2, c2);
    P(narp)->num_tlvs = 1;
    narp.insert(narp.end(), {0, 0xa0, 0x3e, 0x13, 9, 0});
    EXPECT_TRUE(answer(101, narp).empty());
    narp.resize(LE_CTL_HDR + 5 + 9, 0);
    frame_in(101, narp);
    EXPECT_EQ(frame_out(&v).size(), size_t(LE_CTL_HDR + 14));
    EXPECT_EQ(v, 300); // on control-distribute, whole
}

TEST_F(Les, JoinTimeoutAndDeadEntryReuse)
{
    Bytes c1 = client_addr(1, 0x11);
    ASSERT_NO_FATAL_FAILURE(accept(c1, 100));
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_JOINING));
    advance_tenths(1199);
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_JOINING));
    advance_tenths(1);
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_DEAD));
    ApiMsg rel = cmd();
    EXPECT_EQ(rel.cmd, uint32_t(API_CONN_REL));
    EXPECT_EQ(rel.u.rel.cause.value, 31);
    lock();
    EXPECT_EQ(les_atm_findhash(0, 0, c1.data()), nullptr);
    unlock();
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr);

    // dead for 30 tenths: passed over; exactly 40: still passed over; 50: reset and taken
    const struct {
        uint32_t after;
        uint8_t esi;
        int lecid;
    } t[] = {{30, 2, 2}, {10, 3, 3}, {10, 4, 1}};
    uint16_t vci = 200;
    for (auto &c : t) {
        advance_tenths(c.after);
        ASSERT_NO_FATAL_FAILURE(accept(client_addr(c.esi, 0x11), vci++));
        EXPECT_EQ(cl(c.lecid)->les_state, unsigned(LES_CL_JOINING)) << c.lecid;
    }
    // a JOIN timer of an earlier client of a reused entry does nothing
    lock();
    EXPECT_EQ(cl(1)->join_timer_on, 1u);
    unlock();
}

TEST_F(Les, CallsWithoutACallerAndLinkDown)
{
    // a control-direct call without a calling party, or with a zero one: refused with 31
    call_in({}, 100);
    ApiMsg r = cmd();
    EXPECT_EQ(r.cmd, uint32_t(API_CONN_REL));
    EXPECT_EQ(r.u.rel.cause.value, 31);
    Bytes zero(20, 0);
    call_in(zero, 101);
    r = cmd();
    EXPECT_EQ(r.cmd, uint32_t(API_CONN_REL));
    EXPECT_EQ(r.u.rel.cause.value, 31);
    // a call to an instance that is not enabled: 31
    call_in(client_addr(1, 0x11), 102, LANE_PID_CONTROL, 1516, 5);
    EXPECT_EQ(cmd().u.rel.cause.value, 31);

    Bytes c1 = client_addr(1, 0x11);
    ASSERT_NO_FATAL_FAILURE(accept(c1, 110));
    ApiMsg setup = join(c1, 110);
    confirm(setup, 300);
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_OPERATIONAL));
    EXPECT_TRUE(atmsim_vc_is_open(0, 110));
    EXPECT_TRUE(atmsim_vc_is_open(0, 300));
    // link down: the clients are idle, the instance's VCC entries free and their VCs closed
    lock();
    les_net_down(0, 0);
    unlock();
    settle();
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_IDLE));
    EXPECT_EQ(les()->ctl_dist_vcc, nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 110), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 300), nullptr);
    EXPECT_FALSE(atmsim_vc_is_open(0, 110));
    EXPECT_EQ(les()->les_addr[0], 0);
    EXPECT_EQ(les()->state, 1u);
}

/* a restart without message buffers (no releases, no VC closes can be sent) still clears the instance */
TEST_F(Les, RestartWithoutMessageBuffersStillClearsTheInstance)
{
    Bytes c1 = client_addr(1, 0x11);
    ASSERT_NO_FATAL_FAILURE(accept(c1, 110));
    ApiMsg setup = join(c1, 110);
    confirm(setup, 300);
    ASSERT_EQ(cl(1)->les_state, unsigned(LES_CL_OPERATIONAL));
    drain();
    ddi_fail_allocs(100);
    EXPECT_EQ(les_restart(0, 0), 0);
    ddi_fail_allocs(0);
    settle();
    EXPECT_NE(log().find("alloc failed"), std::string::npos) << log();
    EXPECT_EQ(cl(1)->les_state, unsigned(LES_CL_DEAD));
    EXPECT_EQ(les()->ctl_dist_vcc, nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 110), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 300), nullptr);
    lock();
    EXPECT_EQ(les_atm_findhash(0, 0, c1.data()), nullptr) << "the registrations are gone";
    unlock();
    /* and the instance serves again */
    drain();
    ASSERT_NO_FATAL_FAILURE(accept(client_addr(2, 0x11), 120));
}

TEST_F(Les, InstanceRequests)
{
    const struct {
        int inst, lan, fs, want;
    } en[] = {{16, 1, 1, LES_INVALID_UNIT},
              {1, 3, 1, LES_PARAM_ERROR},
              {1, 1, 5, LES_PARAM_ERROR},
              {0, 1, 1, LES_ALREADY_ENABLED},
              {1, 2, 4, 0}};
    for (auto &c : en)
        EXPECT_EQ(les_enable(0, c.inst, c.lan, c.fs, "x", 0, 0), c.want) << c.inst << c.lan << c.fs;
    EXPECT_EQ(std::string(les()->elan_name, les()->elan_name_len), "elan0");
    EXPECT_EQ(les_restart(0, 16), LES_PARAM_ERROR);
    EXPECT_EQ(les_disable(0, 16), LES_INVALID_UNIT);
    EXPECT_EQ(les_topology(0, 16, 1), LES_INVALID_UNIT);
    EXPECT_EQ(les_topology(0, 0, 1), 0); // no control-distribute VCC: nothing sent
    EXPECT_TRUE(frame_out().empty());
    EXPECT_EQ(les_enable(0, 2, 1, 1, "0123456789abcdef0123456789abcdefXYZ", 1, 1), 0);
    EXPECT_EQ(les(2)->elan_name_len, 32);
    EXPECT_EQ(les_disable(0, 1), 0);
    EXPECT_EQ(les_disable(0, 1), LES_NOT_ENABLED);
    EXPECT_EQ(les_restart(0, 1), LES_NOT_ENABLED);
    EXPECT_EQ(les_topology(0, 1, 0), LES_NOT_ENABLED);
    // after link down and up, instance 3's addresses end in 0x23 and 0x43
    lock();
    les_net_down(0, 3);
    les_net_up(0, 3, addr_);
    unlock();
    EXPECT_EQ(les(3)->les_addr[19], 0x23);
    EXPECT_EQ(les(3)->bus_addr[19], 0x43);

    // the 0x15 readers: sizes, units, state
    struct {
        req_param_t h;
        uint8_t d[256];
    } r = {};
    const struct {
        uint16_t type, size;
        uint8_t unit;
        int want;
    } rd[] = {{GET_LES_STATE, 28, 0, 0},
              {GET_LES_STATE, 27, 0, INVALID_BUFSIZE},
              {GET_LES_STATS, 132, 0, 0},
              {GET_LES_STATS, 131, 0, INVALID_BUFSIZE},
              {GET_LES_STATS, 132, 1, LES_NOT_ENABLED},
              {GET_LES_TBL_NROWS, 16, 1, LES_NOT_ENABLED},
              {GET_LES_STATE, 28, 16, INVALID_UNIT},
              {GET_LES_TBL, 16 + 64, 16, INVALID_UNIT},
              {GET_LES_TBL, 16 + 64 * 2 - 1, 0, INVALID_BUFSIZE},
              {GET_LES_TBL, 16 + 64, 1, LES_NOT_ENABLED}};
    for (auto &c : rd) {
        r.h = {DAI_LES_INFO, c.type, 0, c.unit, c.size, 0, 3, static_cast<uint16_t>(c.type == GET_LES_TBL ? 2 : 0), 0};
        if (c.type == GET_LES_TBL && c.size == 16 + 64)
            r.h.NRow = 1;
        dai_request(&r.h);
        EXPECT_EQ(r.h.resp_status, c.want) << c.type << "/" << c.size << "/" << int(c.unit);
        if (c.type == GET_LES_TBL && c.want != LES_NOT_ENABLED) {
            EXPECT_EQ(r.h.RowM, 0);
            EXPECT_EQ(r.h.NRow, 0);
        }
    }
    r.h = {DAI_LES_INFO, GET_LES_STATE, 0, 0, 28, 0, 0, 0, 0};
    dai_request(&r.h);
    uint32_t w[3];
    memcpy(w, r.d, sizeof w);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 1u);
    EXPECT_EQ(r.h.SzIO, 28);
}

} // namespace
