// The LEC MIB requests through dai_request against LECs of a kernel host:
// every 0x17 variable of a LEC that has placed its control-direct call, the
// leArpAtmAddress read and walk across LECs and adapters, static LE_ARP
// entries, and the connection traps written by the LEC's calls.
#include "lec_fixture.h"
#include "lanmux_tr.h"
#include "lec_mib.h"

namespace
{

const uint8_t kLes[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x22, 0, 0x50, 0x01};
const uint8_t kPeer[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 3, 0, 0x20, 0x48, 0x33, 0, 0x50, 0x00};
const uint8_t kIlmiLecs[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                               0x15, 0, 9, 0,    0x20, 0x48, 0x99, 0, 0x50, 0};

// Holds one DAI request in a buffer of at least 2200 bytes, whatever size the header declares. A
// test can thus declare one byte too few and still own the memory behind it. The vector zero-fills
// the buffer, so data bytes a test does not set go in as 0.
struct Req {
    std::vector<uint8_t> buf;
    explicit Req(uint16_t prim, uint16_t type, int link, int unit, size_t size) : buf(size < 2200 ? 2200 : size)
    {
        req_param_t *h = hdr();
        h->prim = prim;
        h->type = type;
        h->link = static_cast<uint8_t>(link);
        h->unit = static_cast<uint8_t>(unit);
        h->size = static_cast<uint16_t>(size);
        h->resp_status = REQ_NOT_SERVICED;
    }
    req_param_t *hdr() { return reinterpret_cast<req_param_t *>(buf.data()); }
    uint8_t *data() { return buf.data() + DAI_HDR_SIZE; }
    le_arp_req_t *arp() { return reinterpret_cast<le_arp_req_t *>(data()); }
    // The offset counts from the end of the header. The word is copied out with memcpy because an
    // offset need not suit a 32-bit access, and it is read in host byte order.
    uint32_t u32(size_t off)
    {
        uint32_t v;
        memcpy(&v, data() + off, 4);
        return v;
    }
    // Returns the status left in the header and drops the return value of dai_request, so a test
    // that cares about that value has to call dai_request itself.
    int run()
    {
        dai_request(hdr());
        return hdr()->resp_status;
    }
};

std::vector<uint8_t> bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}
// Expected values are kept as raw host-order bytes, so the width of a variable is checked along
// with its value: u32b(1) and u16b(1) make different expectations.
std::vector<uint8_t> u32b(uint32_t v) { return bytes(&v, 4); }
std::vector<uint8_t> u16b(uint16_t v) { return bytes(&v, 2); }

class LecMib : public LecHost
{
protected:
    // The trap switches and the two record counters are globals that outlive a test, so they are
    // cleared here; otherwise a trap enabled by one test would still record calls in the next.
    void SetUp() override
    {
        LecHost::SetUp();
        memset(lanmux_trap_status, 0, sizeof(lanmux_trap_status));
        lanmux_nsucc_conn = lanmux_nfail_conn = 0;
    }
    /* LECs enabled (in ascending order), the link brought up, each LEC's first call confirmed on
     * 100 + its place in the list (if asked) */
    std::vector<ApiMsg> start(std::initializer_list<std::pair<int, lecReqStruct>> lecs, bool confirm_all = true)
    {
        for (const auto &p : lecs)
            EXPECT_EQ(lec_init(0, p.first, &p.second), 0);
        daemon();
        net_up();
        auto reqs = api(daemon(), API_CONN_REQ);
        EXPECT_EQ(reqs.size(), lecs.size());
        // With confirm_all false the calls stay pending and the returned requests are the caller's
        // to confirm, which lets a test change settings between two confirms.
        for (size_t i = 0; confirm_all && i < reqs.size(); i++)
            confirm(reqs[i], static_cast<uint16_t>(100 + i));
        return reqs;
    }
    // Writes one LE_ARP entry through the DAI and returns the status. Action 1 adds the entry,
    // LEARP_ACTION_DELETE removes it.
    static int learp(int link, int unit, const uint8_t *mac, const uint8_t *atm, uint32_t action)
    {
        Req q(DAI_LEARP_MIB, 1, link, unit, LEARP_REQ_SIZE);
        memcpy(q.arp()->mac, mac, 6);
        memcpy(q.arp()->atm, atm, 20);
        q.arp()->action = action;
        return q.run();
    }
    // Type 1 switches trap n on and type 2 switches it off; n travels as the first data word. The
    // whole request is returned because trap 4 also answers with data words behind n.
    static Req trap(uint16_t type, uint32_t n, size_t size = 20)
    {
        Req q(DAI_LETRAP, type, 0, 0, size);
        memcpy(q.data(), &n, 4);
        q.run();
        return q;
    }
    // Polls the records. The bytes behind the two counts are filled with 0xEE first, so a test can
    // tell an area the poll wrote from one it left alone; the counts themselves start at 0.
    static Req trap_info()
    {
        Req q(DAI_LETRAP, 3, 0, 0, LE_TRAP_INFO_SIZE);
        memset(q.data() + 8, 0xEE, sizeof(le_trap_info_t) - 8);
        q.run();
        return q;
    }
};

TEST_F(LecMib, EveryVariableOfARunningLec)
{
    start({{0, lec_req(0, kLes)}}); /* control-direct call up, JOIN sent */
    ASSERT_EQ(lec()->state, LEC_CONFIG_COMPLETE);
    ASSERT_EQ(lec()->ctl_direct_vci, 100);
    // Rows built from l, such as the ELAN name and the multicast rates, are compared with the live
    // LEC. They prove that the right field is copied out, not what its value should be.
    const lec_t *l = lec();
    uint8_t name33[33] = "elan1", zero20[20] = {};
    // The length of a value also sets the request sizes in the loop below. With the 16-byte
    // header, type 16 has 2 bytes: 18 must be accepted and 17 refused. Type 5 has 33 bytes, so the
    // limits are 49 and 48.
    struct {
        int type;
        std::vector<uint8_t> value;
    } cases[] = {
        {1, u32b(0)},
        {2, {1}},
        {3, {1}},
        {4, u32b(1)},
        {5, bytes(name33, 33)},
        {6, bytes(kLes, 20)},
        {7, u32b(1)},
        {8, bytes(l->elan_name, 33)},
        {9, bytes(kLes, 20)},
        {10, u32b(20)},
        {11, u32b(10)},
        {12, u32b(1)},
        {13, u32b(1200)},
        {14, u32b(1)},
        {15, u32b(300)},
        {16, u16b(10)},
        {17, u32b(1)},
        {18, u32b(4)},
        {19, u32b(2)},
        {21, u16b(0)},
        {22, u32b(l->mcast_send_avg)},
        {23, u32b(l->mcast_send_peak)},
        {24, u32b(4)},
        {25, bytes(addr_, 20)},
        {26, u16b(0)},
        {27, u32b(0)},
        {28, u32b(0)},
        {29, u32b(0)},
        {30, u32b(4)},
        {31, u32b(0)},
        {32, u32b(0)},
        {33, u32b(0)},
        {34, u32b(0)},
        {35, u32b(0)},
        {36, u32b(1)}, /* the JOIN */
        {37, u32b(0)},
        {38, u32b(0)},
        {39, u32b(LEC_CONFIG_COMPLETE)},
        {40, u16b(0)},
        {41, u16b(100)},
        {42, u16b(0)},
        {43, u16b(0)},
        {44, u16b(0)},
        {45, bytes(l->mac_addr, 6)},
        {46, bytes(addr_, 20)},
        {49, bytes(zero20, 20)},
    };
    for (const auto &c : cases) {
        size_t need = DAI_HDR_SIZE + c.value.size();
        Req q(DAI_LEC_MIB, static_cast<uint16_t>(c.type), 0, 0, need);
        EXPECT_EQ(q.run(), 0) << c.type;
        EXPECT_EQ(q.hdr()->SzIO, need) << c.type;
        EXPECT_EQ(std::vector<uint8_t>(q.data(), q.data() + c.value.size()), c.value) << c.type;
        // One byte short must be refused, not answered with a cut value.
        Req s(DAI_LEC_MIB, static_cast<uint16_t>(c.type), 0, 0, need - 1);
        EXPECT_EQ(s.run(), INVALID_BUFSIZE) << c.type;
        // Unit 16 is the first one past the LEC range 0 to 15. The refused answer reports just the
        // header as transferred.
        Req u(DAI_LEC_MIB, static_cast<uint16_t>(c.type), 0, 16, need);
        EXPECT_EQ(u.run(), INVALID_UNIT) << c.type;
        EXPECT_EQ(u.hdr()->SzIO, DAI_HDR_SIZE) << c.type;
    }
    // Type 20 is a gap inside the range of valid types, while 0 and 50 lie outside it, so a plain
    // range check would not pass this loop.
    for (int t : {0, 20, 50}) {
        Req q(DAI_LEC_MIB, static_cast<uint16_t>(t), 0, 0, 64);
        EXPECT_EQ(q.run(), INVALID_DAI_TYPE) << t;
    }
    // Both the unit and the type are wrong here, so the status shows which check comes first.
    Req a(DAI_LEC_MIB, 20, 0, 16, 64);
    EXPECT_EQ(a.run(), INVALID_UNIT) << "the unit before the type";
    // LEC 0 is wrong for this type in any case, yet 55 bytes give the size error and 56 the link
    // error: the size is checked before the kind of LEC.
    Req rif(DAI_LEC_MIB, LECMIB_RIF_TABLE_ENTRY, 0, 0, 55);
    EXPECT_EQ(rif.run(), INVALID_BUFSIZE);
    Req rif2(DAI_LEC_MIB, LECMIB_RIF_TABLE_ENTRY, 0, 0, 56);
    EXPECT_EQ(rif2.run(), INVALID_LINK) << "an 802.3 LEC has no route descriptors";
}

TEST_F(LecMib, ConfigSourceAndServerAddress)
{
    /* without a LECS; the well-known LECS (an empty LECS list); a LECS learnt through ILMI */
    for (int n : {0, 1, 2}) {
        // LEC 0 is given its LES and needs no LECS. LECs 1 and 2 get no LES address, so they have
        // to find a LECS first.
        lecReqStruct r = lec_req(n ? 1 : 0, n ? nullptr : kLes);
        ASSERT_EQ(lec_init(0, n, &r), 0);
    }
    daemon();
    net_up();
    for (int n : {1, 2}) {
        uint8_t ans[192] = {};
        // The last word is 1 just for LEC 2. LEC 1 gets the same address bytes behind a 0 there,
        // so its fallback to the well-known LECS also shows that those bytes are ignored.
        uint32_t w[4] = {1, static_cast<uint32_t>(n), 0, n == 2 ? 1u : 0u};
        memcpy(ans, w, sizeof(w));
        ans[16] = 2;
        ans[17] = 20;
        memcpy(ans + 18, kIlmiLecs, 20);
        // The answer is handed straight to the module function, so the test takes the adapter lock
        // around the call itself.
        mutex_enter(&sc_->lock);
        lec_lecs_list_resp(0, ans, sizeof(ans));
        mutex_exit(&sc_->lock);
    }
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 3u);
    for (size_t i = 0; i < reqs.size(); i++) /* asked in LEC order */
        confirm(reqs[i], static_cast<uint16_t>(100 + i));
    // LEC 0's call on VCI 100 is its control-direct call, so its config-direct VCI stays 0 and its
    // server address reads as zeros. LECs 1 and 2 are calling a LECS, on 101 and 102.
    struct {
        int lec;
        uint32_t source;
        const uint8_t *server;
        uint16_t cfg_vci;
    } cases[] = {{0, 4, nullptr, 0}, {1, 2, le_wellknown_lecs, 101}, {2, 1, kIlmiLecs, 102}};
    for (const auto &c : cases) {
        Req q(DAI_LEC_MIB, LECMIB_CONFIG_SOURCE, 0, c.lec, 20);
        ASSERT_EQ(q.run(), 0);
        EXPECT_EQ(q.u32(0), c.source) << c.lec;
        Req s(DAI_LEC_MIB, LECMIB_CONFIG_SERVER_ATM_ADDRESS, 0, c.lec, 36);
        ASSERT_EQ(s.run(), 0);
        uint8_t zero[20] = {};
        EXPECT_EQ(memcmp(s.data(), c.server ? c.server : zero, 20), 0) << c.lec;
        Req d(DAI_LEC_MIB, 40, 0, c.lec, 18);
        ASSERT_EQ(d.run(), 0);
        // The 16-bit VCI is put together low byte first, the host order in which the request
        // carries it.
        EXPECT_EQ(d.data()[0] | d.data()[1] << 8, c.cfg_vci) << "lecConfigDirectVci";
    }
}

TEST_F(LecMib, LeArpReadAndWalkInMacOrderAcrossLecsAndAdapters)
{
    ASSERT_EQ(config(d_, 1), 0);
    // The unit numbers leave gaps, and adapter 1 has its LEC at unit 2, so the walk has to step
    // over units without a LEC and begin again at unit 0 on the next adapter.
    for (int n : {0, 3}) {
        lecReqStruct r = lec_req(0, kLes);
        ASSERT_EQ(lec_init(0, n, &r), 0);
    }
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(1, 2, &r), 0);
    daemon();
    // hi is added before lo, so a walk in order of insertion would fail. The MACs of unres and pvc
    // start with 04 and 06 and sort between lo (02) and hi (aa), right in the path of the walk on
    // LEC 0.
    const uint8_t hi[6] = {0xaa, 0, 0, 0, 0, 1}, lo[6] = {0x02, 0, 0, 0, 0, 2}, mid[6] = {0x7f, 0, 0, 0, 0, 3};
    const uint8_t unres[6] = {0x04, 0, 0, 0, 0, 4}, pvc[6] = {0x06, 0, 0, 0, 0, 5};
    uint8_t peer2[20];
    memcpy(peer2, kPeer, 20);
    // The last byte differs from kPeer, so the address returned for lo cannot be mistaken for the
    // one of hi.
    peer2[19] = 2;
    ASSERT_EQ(learp(0, 0, hi, kPeer, 1), 0);
    ASSERT_EQ(learp(0, 0, lo, peer2, 1), 0);
    ASSERT_EQ(learp(0, 3, mid, kPeer, 1), 0);
    ASSERT_EQ(learp(1, 2, lo, kPeer, 1), 0);
    /* an entry still on the BUS and a bridged-PVC entry: never read */
    mutex_enter(&sc_->lock);
    // These two entries are put into the MAC table directly under the lock, because an LE_ARP add
    // yields neither a BUS entry nor a PVC entry.
    lec_mac_t *e = mac_newhash(0, 0, unres);
    e->state = LEM_BUS;
    e->flags = LEM_F_LANE;
    e = mac_newhash(0, 0, pvc);
    e->state = LEM_READY;
    e->flags = LEM_F_PVC;
    mutex_exit(&sc_->lock);

    // An exact read stays within the LEC that is asked: mid exists on LEC 3 but gives 145 on LEC
    // 0. An entry still on the BUS gives 125 instead, so the two failures can be told apart.
    struct {
        const uint8_t *mac;
        int status;
    } exact[] = {{hi, 0}, {unres, 125}, {pvc, 145}, {mid, 145}};
    for (const auto &c : exact) {
        Req q(DAI_LEC_MIB, LECMIB_LEARP_ATM_ADDRESS, 0, 0, LEARP_REQ_SIZE);
        memcpy(q.arp()->mac, c.mac, 6);
        // The address is preset to 0x55, so the zero checked for mid must have been written by the
        // read.
        memset(q.arp()->atm, 0x55, 20);
        EXPECT_EQ(q.run(), c.status) << le_macaddrstring(c.mac);
        if (!c.status) {
            EXPECT_EQ(q.hdr()->SzIO, LEARP_REQ_SIZE);
            EXPECT_EQ(memcmp(q.arp()->atm, kPeer, 20), 0);
            EXPECT_EQ(q.arp()->kind, static_cast<uint32_t>(LEC_CALL_OUT));
        }
        // This compares pointers, not MAC bytes; it works because the table holds the very pointer
        // mid.
        if (c.mac == mid) {
            EXPECT_EQ(q.arp()->atm[0], 0) << "not found: the address is zeroed";
        }
    }
    Req s(DAI_LEC_MIB, LECMIB_LEARP_ATM_ADDRESS, 0, 0, LEARP_REQ_SIZE - 1);
    EXPECT_EQ(s.run(), INVALID_BUFSIZE);

    /* get-next from an all-zero MAC on adapter 0, LEC 0 */
    struct Hit {
        int link, unit;
        const uint8_t *mac, *atm;
    } walk[] = {{0, 0, lo, peer2}, {0, 0, hi, kPeer}, {0, 3, mid, kPeer}, {1, 2, lo, kPeer}};
    // One request serves the whole walk. Each answer overwrites link, unit and MAC in place and so
    // becomes the key of the next call, while mode stays 1. Building a new request per step would
    // restart at the first entry.
    Req q(DAI_LEC_MIB, LECMIB_LEARP_ATM_ADDRESS, 0, 0, LEARP_REQ_SIZE);
    q.arp()->mode = 1;
    for (const Hit &h : walk) {
        ASSERT_EQ(q.run(), 0) << le_macaddrstring(h.mac);
        EXPECT_EQ(q.hdr()->link, h.link);
        EXPECT_EQ(q.hdr()->unit, h.unit);
        EXPECT_EQ(memcmp(q.arp()->mac, h.mac, 6), 0) << le_macaddrstring(q.arp()->mac);
        EXPECT_EQ(memcmp(q.arp()->atm, h.atm, 20), 0);
    }
    EXPECT_EQ(q.run(), 125) << "the end of the walk";
}

TEST_F(LecMib, StaticEntriesAddedAndDeleted)
{
    const uint8_t mac[6] = {0x00, 0x20, 0x48, 0x33, 0x00, 0x50};
    EXPECT_EQ(learp(0, 16, mac, kPeer, 1), INVALID_UNIT);
    {
        Req q(DAI_LEARP_MIB, 1, 0, 0, LEARP_REQ_SIZE - 1);
        EXPECT_EQ(q.run(), INVALID_BUFSIZE);
        Req t(DAI_LEARP_MIB, 2, 0, 0, LEARP_REQ_SIZE);
        EXPECT_EQ(t.run(), INVALID_DAI_TYPE) << "leRifTableEntry is not written";
    }
    EXPECT_TRUE(dai_type_is_config(DAI_LEARP_MIB, 1));
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 0, &r), 0);
    daemon();

    /* a LEC that is not Ready: the entry waits, no call */
    ASSERT_EQ(learp(0, 0, mac, kPeer, 1), 0);
    // The add creates two linked entries: the MAC entry, whose binding points to the ATM entry,
    // and the ATM entry hashed by the peer's address. A delete has to remove both.
    lec_mac_t *e = lec_mac_findhash(0, 0, mac);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, LEM_WAIT_VC);
    EXPECT_EQ(e->flags, LEM_F_LANE);
    EXPECT_EQ(e->idle_time, 2);
    lec_atm_t *ae = lec_atm_findhash(0, 0, kPeer);
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(e->binding, ae);
    EXPECT_EQ(ae->call_flags, LEC_CALL_OUT);
    EXPECT_TRUE(api(daemon(), API_CONN_REQ).empty());
    EXPECT_EQ(learp(0, 0, mac, kPeer, LEARP_ACTION_DELETE), 0);
    EXPECT_EQ(lec_mac_findhash(0, 0, mac), nullptr);
    EXPECT_EQ(lec_atm_findhash(0, 0, kPeer), nullptr);
    // Deleting again finds no entry and gives 143, so a delete is not silently repeatable.
    EXPECT_EQ(learp(0, 0, mac, kPeer, LEARP_ACTION_DELETE), 143);

    /* the same address on two LECs: the delete frees only its own LEC's ATM entry */
    ASSERT_EQ(lec_init(0, 1, &r), 0);
    daemon();
    ASSERT_EQ(learp(0, 0, mac, kPeer, 1), 0);
    ASSERT_EQ(learp(0, 1, mac, kPeer, 1), 0);
    // Both tables are keyed by adapter and LEC as well as by address. Removing the pair of LEC 1
    // must leave the equal-looking pair of LEC 0 in place.
    EXPECT_EQ(learp(0, 1, mac, kPeer, LEARP_ACTION_DELETE), 0);
    EXPECT_NE(lec_atm_findhash(0, 0, kPeer), nullptr);
    EXPECT_NE(lec_mac_findhash(0, 0, mac), nullptr);
    EXPECT_EQ(lec_atm_findhash(0, 1, kPeer), nullptr);
    EXPECT_EQ(learp(0, 0, mac, kPeer, LEARP_ACTION_DELETE), 0);

    /* a bridged-PVC entry is neither overwritten nor freed */
    mutex_enter(&sc_->lock);
    e = mac_newhash(0, 0, mac);
    e->state = LEM_READY;
    e->flags = LEM_F_PVC;
    mutex_exit(&sc_->lock);
    EXPECT_EQ(learp(0, 0, mac, kPeer, 1), 145);
    EXPECT_EQ(learp(0, 0, mac, kPeer, LEARP_ACTION_DELETE), 145);
    // The add was refused before it touched the entry: the flags are as set and no ATM entry has
    // been bound.
    EXPECT_EQ(e->flags, LEM_F_PVC);
    EXPECT_EQ(e->binding, nullptr);
    // The DAI delete refuses this entry, so the test frees it itself. Left in place, it would make
    // the add on the same MAC below fail with 145.
    mutex_enter(&sc_->lock);
    lec_mac_free(0, e);
    mutex_exit(&sc_->lock);

    /* a Ready LEC: the add places the data-direct call; its confirm makes the entry ready */
    lec()->state = LEC_READY;
    ASSERT_EQ(learp(0, 0, mac, kPeer, 1), 0);
    auto reqs = api(daemon(), API_CONN_REQ);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(memcmp(reqs[0].u.conReq.cdPty.addr, kPeer, 20), 0);
    EXPECT_EQ(reqs[0].u.conReq.blli.pid, 2) << "data-direct 802.3";
    confirm(reqs[0], 120);
    // The entry is looked up again because the one e pointed to has been freed.
    e = lec_mac_findhash(0, 0, mac);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, LEM_READY);
    /* the delete releases the call first */
    daemon();
    EXPECT_EQ(learp(0, 0, mac, kPeer, LEARP_ACTION_DELETE), 0);
    auto rel = api(daemon(), API_CONN_REL);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].u.rel.cause.value, 31);
    EXPECT_EQ(atm_vcc_findhash(0, 120), nullptr);
}

TEST_F(LecMib, TrapsRecordCallsUntilPolled)
{
    // Traps are numbered 1 to 5; 0 and 6 are the first values outside, and both the enable and the
    // disable must refuse them.
    for (uint16_t t : {1, 2})
        for (uint32_t n : {0u, 6u})
            EXPECT_EQ(trap(t, n).hdr()->resp_status, 125) << t << " " << n;
    EXPECT_TRUE(dai_type_is_config(DAI_LETRAP, 1));
    EXPECT_TRUE(dai_type_is_config(DAI_LETRAP, 2));
    EXPECT_TRUE(dai_type_is_config(DAI_LETRAP, 3)) << "the poll empties the records";

    /* off: nothing recorded, the record areas are left as sent */
    auto reqs = start({{0, lec_req(0, kLes)}, {1, lec_req(0, kLes)}}, false);
    ASSERT_EQ(reqs.size(), 2u);
    confirm(reqs[0], 100);
    Req q = trap_info();
    ASSERT_EQ(q.hdr()->resp_status, 0);
    EXPECT_EQ(q.hdr()->SzIO, LE_TRAP_INFO_SIZE);
    EXPECT_EQ(q.u32(0), 0u);
    EXPECT_EQ(q.u32(4), 0u);
    EXPECT_EQ(q.data()[8], 0xEE);
    // Byte 2055 is the last one before the two words of traps 4 and 5, which start at 2056.
    // Checking the first and the last byte of the record areas shows that neither end was written.
    EXPECT_EQ(q.data()[2055], 0xEE);
    EXPECT_EQ(q.u32(2056), 0xEEEEEEEEu) << "trap 4 and 5 off";

    ASSERT_EQ(trap(1, 1).hdr()->resp_status, 0);
    ASSERT_EQ(trap(1, 2).hdr()->resp_status, 0);
    confirm(reqs[1], 101);
    /* LEC 2's calls to the well-known LECS refused until it gives up */
    lecReqStruct r2 = lec_req(1, nullptr);
    ASSERT_EQ(lec_init(0, 2, &r2), 0);
    daemon();
    uint8_t ans[192] = {};
    // The last word is 0, an empty list, which sends LEC 2 to the well-known LECS.
    uint32_t w[4] = {1, 2, 0, 0};
    memcpy(ans, w, sizeof(w));
    mutex_enter(&sc_->lock);
    lec_lecs_list_resp(0, ans, sizeof(ans));
    mutex_exit(&sc_->lock);
    // Every call a daemon pass yields is refused with cause 41, and a retry appears in a later
    // pass. A pass without calls does nothing; the log check after the loop proves that the LEC
    // has given up.
    for (int i = 0; i < 4; i++)
        for (const auto &again : api(daemon(), API_CONN_REQ))
            release(again.suId, 41);
    ASSERT_NE(log().find("LEC0-2: Conn to LECS failed"), std::string::npos);
    q = trap_info();
    ASSERT_EQ(q.hdr()->resp_status, 0);
    auto *info = reinterpret_cast<le_trap_info_t *>(q.data());
    ASSERT_EQ(info->nsucc, 1u);
    EXPECT_EQ(info->succ[0].ppa, 1u);
    EXPECT_EQ(info->succ[0].kind, static_cast<uint32_t>(LEC_TRAP_CTL_DIRECT));
    EXPECT_EQ(memcmp(info->succ[0].atm_addr, kLes, 20), 0);
    // A single record is expected, with the address that was called and the cause of the refusal.
    ASSERT_EQ(info->nfail, 1u);
    EXPECT_EQ(info->fail[0].ppa, 2u);
    EXPECT_EQ(memcmp(info->fail[0].atm_addr, le_wellknown_lecs, 20), 0);
    EXPECT_EQ(info->fail[0].kind, static_cast<uint32_t>(LEC_TRAP_CFG_DIRECT));
    EXPECT_EQ(info->fail[0].cause, 41u);
    q = trap_info();
    // Assigning to q replaces its buffer, so info has to be taken again after each poll; the old
    // pointer would refer to the previous buffer.
    info = reinterpret_cast<le_trap_info_t *>(q.data());
    EXPECT_EQ(info->nsucc, 0u) << "emptied by the poll";
    EXPECT_EQ(info->nfail, 0u);

    /* at most 32 per poll; disabling empties them */
    for (int i = 0; i < 40; i++)
        lec_trap(0, 2, 0, LEC_TRAP_DATA_DIRECT, kPeer, 0);
    q = trap_info();
    info = reinterpret_cast<le_trap_info_t *>(q.data());
    EXPECT_EQ(info->nsucc, 32u);
    EXPECT_EQ(info->succ[31].ppa, 2u);
    // One success is recorded before the disable and one is offered after it. A count of 0 needs
    // both effects: the disable drops what was waiting and lets nothing more in.
    lec_trap(0, 2, 0, LEC_TRAP_DATA_DIRECT, kPeer, 0);
    ASSERT_EQ(trap(2, 1).hdr()->resp_status, 0);
    lec_trap(0, 2, 0, LEC_TRAP_DATA_DIRECT, kPeer, 0);
    q = trap_info();
    EXPECT_EQ(q.u32(0), 0u) << "disabling emptied the record and stopped further ones";
    EXPECT_EQ(q.data()[8], 0xEE);

    /* trap 4: the LEC-active words */
    Req shortq = trap(1, 4, 40);
    EXPECT_EQ(shortq.hdr()->resp_status, INVALID_BUFSIZE);
    EXPECT_EQ(lanmux_trap_status[3], 0u) << "left off";
    Req t4 = trap(1, 4, LE_TRAP4_SIZE);
    ASSERT_EQ(t4.hdr()->resp_status, 0);
    EXPECT_EQ(t4.hdr()->SzIO, LE_TRAP4_SIZE);
    // The first data word still holds the trap number, so the LEC-active words follow at 4 and 8.
    // The poll carries the same two at 2056 and 2060.
    EXPECT_EQ(t4.u32(4), 1u) << "adapter 0: configured, a LEC link up";
    EXPECT_EQ(t4.u32(8), 0u);
    q = trap_info();
    EXPECT_EQ(q.u32(2056), 1u);
    EXPECT_EQ(q.u32(2060), 0u);
    ASSERT_EQ(trap(2, 4).hdr()->resp_status, 0);
    ASSERT_EQ(trap(1, 5).hdr()->resp_status, 0);
    q = trap_info();
    EXPECT_EQ(q.u32(2056), 1u) << "trap 5 alone writes them too";
}

} // namespace

// Lookups go by ring and bridge and need two tables: the route table gives the station for the
// pair, and the LE_ARP entry of that station gives the ATM address.
TEST_F(LecMib, RouteDescriptorLookupFindsTheStationOfALearntRoute)
{
    lecReqStruct r = lec_req(0, kLes);
    ASSERT_EQ(lec_init(0, 2, &r), 0);
    daemon();
    sc_->tr_lec[2] = 1;
    lanmux_rifinit();
    /* station A (802.5 order) behind ring 0x015 bridge 1, ring 0x020; B seen without a RIF */
    const uint8_t a[6] = {0x80, 0x04, 0x12, 0x08, 0x00, 0x0a}, b[6] = {0x00, 0x04, 0x12, 0x08, 0x00, 0x0c};
    // A route descriptor is 12 bits of ring and 4 bits of bridge. 0x0151 gives ring 0x015 and
    // bridge 1; 0x0200 gives ring 0x020 and bridge 0, the end of the route.
    const uint8_t rif[6] = {0x06, 0x30, 0x01, 0x51, 0x02, 0x00};
    lanmux_rx_rif(a, rif);
    lanmux_rx_rif(b, nullptr);
    uint8_t key[6];
    memcpy(key, a, 6);
    // The station itself has the address without the RIF bit, so 0x80 becomes 0x00 before the MAC
    // is used as an LE_ARP key.
    key[0] &= 0x7f;
    // The request starts with three words: get-next flag, ring and bridge. The answer puts the ATM
    // address at offset 12 and the kind of call at 32.
    auto lookup = [](uint32_t next, uint32_t seg, uint32_t bridge, int unit = 2) {
        Req q(DAI_LEC_MIB, LECMIB_RIF_TABLE_ENTRY, 0, unit, 56);
        memcpy(q.data(), &next, 4);
        memcpy(q.data() + 4, &seg, 4);
        memcpy(q.data() + 8, &bridge, 4);
        q.run();
        return q;
    };
    EXPECT_EQ(lookup(0, 0x15, 1).hdr()->resp_status, 143) << "no LE_ARP entry for the station yet";
    ASSERT_EQ(learp(0, 2, key, kPeer, 1), 0);
    Req g = lookup(0, 0x15, 1);
    EXPECT_EQ(g.hdr()->resp_status, 0);
    EXPECT_EQ(g.hdr()->SzIO, 56);
    EXPECT_EQ(bytes(g.data() + 12, 20), bytes(kPeer, 20));
    EXPECT_EQ(g.u32(32), static_cast<uint32_t>(LEC_CALL_OUT));
    // The ring is known but not with bridge 2, so the pair has to match as a whole.
    EXPECT_EQ(lookup(0, 0x15, 2).hdr()->resp_status, 125);

    /* get-next from an 802.3 LEC moves on to the token-ring LEC, then walks the pairs in order */
    Req n = lookup(1, 0, 0, 0);
    EXPECT_EQ(n.hdr()->resp_status, 0);
    EXPECT_EQ(n.hdr()->unit, 2);
    EXPECT_EQ(n.u32(4), 0x15u);
    EXPECT_EQ(n.u32(8), 1u);
    // The pair just returned is the new key, and the answer must be strictly above it: after
    // 0x15/1 comes 0x20/0, and after that nothing.
    Req n2 = lookup(1, 0x15, 1);
    EXPECT_EQ(n2.hdr()->resp_status, 0);
    EXPECT_EQ(n2.u32(4), 0x20u);
    EXPECT_EQ(n2.u32(8), 0u);
    EXPECT_EQ(lookup(1, 0x20, 0).hdr()->resp_status, 125) << "no pair above the last";
}
