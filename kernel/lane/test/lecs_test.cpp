// The LECS inside one kernel host, the daemon played by the test: enable and
// its checks, registration and its results, link and daemon events, the ELAN
// table's probing and the class 0x16 readers.
#include <array>
#include <random>

#include "lecs_fixture.h"

namespace
{

// The rows run in order against one LECS. The first five must leave it disabled, the sixth enables
// it with type 2 and sizes 4 and 1, and the seventh is valid in itself but meets an enabled LECS.
TEST_F(Lecs, EnableChecksItsParametersAndState)
{
    uint8_t zero[20] = {};
    struct {
        int type, m3, m5;
        const uint8_t *addr;
        int status;
    } cases[] = {
        {3, 1, 2, kLecsAddr, LECS_PARAM_ERROR},     {0, 1, 2, kLecsAddr, LECS_PARAM_ERROR},
        {1, 0, 2, kLecsAddr, LECS_PARAM_ERROR},     {1, 1, 5, kLecsAddr, LECS_PARAM_ERROR},
        {2, 4, 4, zero, LECS_PARAM_ERROR},          {2, 4, 1, kLecsAddr, 0},
        {1, 1, 2, kLecsAddr, LECS_ALREADY_ENABLED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(enable(c.type, c.m3, c.m5, c.addr), c.status) << c.type << " " << c.m3 << " " << c.m5;
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_ENABLED));
    // These are the values of the sixth row, so the refused seventh, with 1, 1 and 2, has
    // overwritten nothing.
    EXPECT_EQ(L().lan_type, 2);
    EXPECT_EQ(L().mfs_8023, 4);
    EXPECT_EQ(L().mfs_8025, 1);
    EXPECT_NE(L().elan_tbl, nullptr);
    EXPECT_EQ(L().elan_probe, 2u);
    EXPECT_TRUE(nsap().empty()) << "registration waits for LECS_GO";

    // The LECS is already enabled here, yet the answer is about the size, so the size is checked
    // before the state.
    Req small = req(LECS_ENABLE, DAI_LECS_CFG, 59);
    EXPECT_EQ(dai(small), INVALID_BUFSIZE);
}

// The fixture configures and links the adapter but never enables the LECS, so each request here
// meets the disabled state. The address and ELAN 1 would be accepted by an enabled one, which
// leaves the state as the only ground for refusal.
TEST_F(Lecs, RequestsOfADisabledLecsAnswer136)
{
    uint8_t es[7] = {1, 2, 3, 4, 5, 6, 0};
    EXPECT_EQ(simple(LECS_GO), LECS_NOT_ENABLED);
    EXPECT_EQ(simple(LECS_DISABLE), LECS_NOT_ENABLED);
    EXPECT_EQ(set_addr(es, 1), LECS_NOT_ENABLED);
    EXPECT_EQ(set_addr(es, 1, LECS_DEL_ADDR), LECS_NOT_ENABLED);
    Req st = req(GET_LECS_STATS, DAI_LECS_INFO, LECS_STATS_SIZE);
    EXPECT_EQ(dai(st), LECS_NOT_ENABLED);
}

// LECS_GO is remembered while the link is down: it sends nothing, and the later link-up sends the
// registration without a second GO.
TEST_F(Lecs, GoWithTheLinkDownWaitsAndLinkUpRegisters)
{
    ASSERT_EQ(enable(), 0);
    ASSERT_EQ(simple(LECS_GO), 0);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_LINK_DOWN));
    EXPECT_TRUE(nsap().empty());
    net_up();
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_REGISTERING));
    auto m = nsap();
    ASSERT_EQ(m.size(), sizeof(NSAPREG));
    NSAPREG r;
    memcpy(&r, m.data(), sizeof(r));
    EXPECT_EQ(r.action, LECS_NSAP_REGISTER);
    EXPECT_EQ(r.adapter, 0);
    EXPECT_EQ(r.addr_len, 20);
    EXPECT_EQ(r.pad, 0);
    EXPECT_EQ(memcmp(r.addr, kLecsAddr, 20), 0);
    EXPECT_EQ(r.suId, static_cast<uint32_t>(LECS_VC_CONFIG_DIRECT));
}

// Each row takes the LECS from disabled to registering again and then gives one result. Only
// LECS_REG_OK makes it operational; a bad or duplicate address disables it, and the other results
// leave it registering.
TEST_F(Lecs, RegistrationResults)
{
    struct {
        uint8_t result;
        uint32_t state;
        const char *line; /* console line it prints, or null */
    } cases[] = {
        {LECS_REG_OK, LECS_ST_OPERATIONAL, nullptr},
        {LECS_REG_REFUSED, LECS_ST_REGISTERING, nullptr},
        {LECS_REG_BAD_ADDR, LECS_ST_DISABLED, " different LECS address."},
        {LECS_REG_DUPLICATE, LECS_ST_DISABLED, " system configured as an LECS. You may"},
        {LECS_DEREG_OK, LECS_ST_REGISTERING, nullptr},
        {LECS_DEREG_UNKNOWN, LECS_ST_REGISTERING, nullptr},
        {LECS_DEREG_REFUSED, LECS_ST_REGISTERING, nullptr},
        {99, LECS_ST_REGISTERING, "lecs_nsapreg0: bad NSAPREG action 99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        // A row that ended in failure has already disabled the LECS, and a second LECS_DISABLE
        // would answer LECS_NOT_ENABLED and fail the assertion.
        if (L().state != LECS_ST_DISABLED) {
            ASSERT_EQ(simple(LECS_DISABLE), 0);
        }
        // Disabling the previous row's LECS may have queued a deregistration. Left there, it would
        // be taken for the new registration in operational(), and the real one would then be read
        // below where a deregistration is expected.
        drain();
        operational(false);
        answer(c.result);
        EXPECT_EQ(L().state, c.state);
        EXPECT_EQ(L().registered, c.state == LECS_ST_OPERATIONAL ? 1u : 0u);
        if (c.line) {
            EXPECT_NE(log().find(c.line), std::string::npos);
        }
        // A failed registration tears down as a disable does: the table is freed, the address
        // cleared and a deregistration sent to the daemon.
        if (c.state == LECS_ST_DISABLED) {
            EXPECT_NE(log().find("ATM0: LECS addr registration failed."), std::string::npos);
            EXPECT_EQ(L().elan_tbl, nullptr);
            EXPECT_EQ(L().atm_addr[0], 0);
            auto m = nsap();
            ASSERT_FALSE(m.empty());
            EXPECT_EQ(m[0], LECS_NSAP_DEREGISTER);
        }
    }
    /* outside state 3 every result is ignored */
    answer(LECS_REG_OK);
    // The last row left the LECS registering, so the OK before this line was still accepted and
    // made it operational. This duplicate result arrives after that and must not disable it.
    answer(LECS_REG_DUPLICATE);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_OPERATIONAL));
    ASSERT_EQ(simple(LECS_DISABLE), 0);
    ASSERT_EQ(enable(), 0);
    // Enabled but without LECS_GO, so no registration is outstanding and the OK must not move the
    // state.
    answer(LECS_REG_OK);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_ENABLED));
}

TEST_F(Lecs, DisableWithoutAMessageBlockChangesNothing)
{
    operational();
    // The next allocation alone fails. Disable needs a message block for its deregistration and
    // has to get it before it changes anything, or the daemon would keep an address the module has
    // given up.
    ddi_fail_allocs(1);
    EXPECT_EQ(simple(LECS_DISABLE), LECS_MEM_ERROR);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_OPERATIONAL));
    EXPECT_NE(L().elan_tbl, nullptr);
    // The single failure is used up, so the same request now goes through and the deregistration
    // reaches the daemon.
    EXPECT_EQ(simple(LECS_DISABLE), 0);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_DISABLED));
    auto m = nsap();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], LECS_NSAP_DEREGISTER);
}

// Losing the link and losing the daemon both lead to LECS_ST_LINK_DOWN but clear different things:
// the link takes the configure-direct calls and keeps the ELAN table, the daemon also takes the
// temporary ELAN entries.
TEST_F(Lecs, LinkDownUpAndDaemonGone)
{
    operational();
    uint8_t es[7] = {2, 0, 0, 0, 0, 9, 1}, tmp[7] = {2, 0, 0, 0, 0, 8, 0};
    ASSERT_EQ(set_addr(es, 3), 0);
    mutex_enter(&lanmux_softc[0].lock);
    // This binding comes from the LES side and is temporary, while the one set by request above is
    // permanent. The table now holds one of each.
    EXPECT_EQ(lecs_les_set_addr(0, 4, tmp), 0);
    /* a configure-direct call in the table */
    atm_vcc_t *v = atm_vcc_newhash(0, 100);
    v->vcc_type = LECS_VC_CONFIG_DIRECT;
    // The entry was put in the hash by hand, so the open-call counter is set to match it.
    L().conn_open = 1;
    mutex_exit(&lanmux_softc[0].lock);

    LNKSTATUS ls = {};
    ls.code = LNK_DOWN;
    atm_linkstatus(reinterpret_cast<uint8_t *>(&ls), sizeof(ls));
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_LINK_DOWN));
    EXPECT_EQ(L().link_up, 0u);
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr) << "configure-direct entries go with the link";
    EXPECT_EQ(L().conn_open, 0u);
    net_up();
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_REGISTERING));
    answer(LECS_REG_OK);
    // Both bindings, the temporary one too, outlived the link going down and the new registration.
    EXPECT_EQ(L().elan_count, 2u);

    atm_uni_app_disconn(0);
    EXPECT_EQ(L().state, static_cast<uint32_t>(LECS_ST_LINK_DOWN));
    EXPECT_EQ(L().elan_count, 1u) << "temporary entries go with the daemon";
    mutex_enter(&lanmux_softc[0].lock);
    EXPECT_NE(lecs_elan_find(0, es), nullptr);
    EXPECT_EQ(lecs_elan_find(0, tmp), nullptr);
    mutex_exit(&lanmux_softc[0].lock);
}

TEST_F(Lecs, LesBookkeepingOfClients)
{
    uint8_t es[7] = {0, 0x20, 0x48, 1, 2, 3, 0};
    mutex_enter(&lanmux_softc[0].lock);
    EXPECT_EQ(lecs_les_set_addr(0, 2, es), 0) << "a LECS that is not enabled accepts";
    mutex_exit(&lanmux_softc[0].lock);
    operational();
    mutex_enter(&lanmux_softc[0].lock);
    EXPECT_EQ(lecs_les_set_addr(0, 2, es), 0);
    EXPECT_EQ(lecs_les_set_addr(0, 2, es), 0) << "the same ELAN again";
    EXPECT_EQ(lecs_les_set_addr(0, 5, es), -1) << "bound to ELAN 2";
    lecs_elan_t *e = lecs_elan_find(0, es);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, LECS_ELAN_TEMPORARY);
    // Three calls for one client leave one entry: the repeat with ELAN 2 is accepted without
    // adding a row, and the attempt with ELAN 5 is refused.
    EXPECT_EQ(L().elan_count, 1u);
    lecs_les_del_addr(0, es);
    EXPECT_EQ(lecs_elan_find(0, es), nullptr);
    EXPECT_EQ(L().elan_count, 0u);
    mutex_exit(&lanmux_softc[0].lock);

    // A binding made by request is permanent, so the LES's own delete passes over it and only
    // LECS_DEL_ADDR removes it.
    ASSERT_EQ(set_addr(es, 7), 0);
    mutex_enter(&lanmux_softc[0].lock);
    lecs_les_del_addr(0, es);
    EXPECT_NE(lecs_elan_find(0, es), nullptr) << "permanent entries stay";
    mutex_exit(&lanmux_softc[0].lock);
    // ELAN numbers run from 0 to 15, so 16 is the first one refused.
    EXPECT_EQ(set_addr(es, 16), LECS_PARAM_ERROR);
    // The entry is bound to ELAN 7 but the request says 0: deletion goes by ESI and selector and
    // does not compare the ELAN.
    EXPECT_EQ(set_addr(es, 0, LECS_DEL_ADDR), 0);
    EXPECT_EQ(set_addr(es, 0, LECS_DEL_ADDR), LECS_NO_ENTRY);
}

TEST_F(Lecs, ElanTableProbing)
{
    operational();
    /* ESI bytes 3-5 and the selector make the home slot: 0x00030405 -> 0x405 */
    uint8_t a[7] = {9, 9, 9, 0x00, 0x03, 0x04, 0x05};
    EXPECT_EQ(lecs_elan_home(a), 0x405u);
    // 0x07ff is the last of the 2048 slots, so a second key with this tail has to wrap to slot 0.
    uint8_t wrap[7] = {0, 0, 0, 0, 0, 0x07, 0xff};
    EXPECT_EQ(lecs_elan_home(wrap), 2047u);

    /* every key shares one home slot: the probe limit grows with each insertion */
    for (int i = 0; i < LECS_ELAN_ENTRIES; i++) {
        // The loop index sits in ESI bytes 0 and 1, which do not enter the home slot, so the keys
        // differ while their tail 07 ff keeps them all at home slot 2047.
        uint8_t k[7] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 0, 0, 0x07, 0xff};
        ASSERT_EQ(set_addr(k, static_cast<uint32_t>(i % 16)), 0) << i;
        // The first two keys fit the initial limit of 2. Key i lies i slots from home and needs i
        // + 1 probes, so i = 2 raises the limit to 3 and i = 2047 to 2048.
        ASSERT_EQ(L().elan_probe, static_cast<uint32_t>(i < 2 ? 2 : i + 1)) << i;
    }
    EXPECT_EQ(L().elan_count, 2048u);
    EXPECT_EQ(L().elan_probe, 2048u);
    /* the first went to 2047, the second wrapped to slot 0 */
    EXPECT_EQ(L().elan_tbl[2047].esi[1], 0);
    EXPECT_EQ(L().elan_tbl[0].esi[1], 1);
    // Its home is slot 1, away from the shared one, but no slot is free anywhere, so the request
    // and the LES call below are both refused.
    uint8_t more[7] = {0xee, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(set_addr(more, 1), LECS_TABLE_FULL);
    mutex_enter(&lanmux_softc[0].lock);
    EXPECT_EQ(lecs_les_set_addr(0, 1, more), -1);
    mutex_exit(&lanmux_softc[0].lock);
    EXPECT_NE(log().find("lecs_les_set_addr0: ELAN table full"), std::string::npos);
    /* the last one lies 2047 probes from home and is still found, also after the first is freed */
    uint8_t first[7] = {0, 0, 0, 0, 0, 0x07, 0xff}, last[7] = {7, 0xff, 0, 0, 0, 0x07, 0xff};
    // The last key has index 2047, or 0x07ff, and lies in slot (2047 + 2047) & 2047 = 2046. Its
    // search starts at the slot just freed, so a free slot must not end a search.
    EXPECT_EQ(set_addr(first, 0, LECS_DEL_ADDR), 0);
    EXPECT_EQ(set_addr(last, 0, LECS_DEL_ADDR), 0);
    EXPECT_EQ(set_addr(last, 0, LECS_DEL_ADDR), LECS_NO_ENTRY);
    EXPECT_EQ(L().elan_count, 2046u);
}

/* the search as the table is laid out: from the home slot, as many slots as the probe limit, wrapping */
static const lecs_elan_t *plain_find(const lecs_t &l, const uint8_t *k)
{
    // The mask keeps 11 bits, so only the low three bits of ESI byte 5 count beside the selector:
    // byte 5 = 0x99 with selector 0 gives 0x9900 & 0x7ff = 0x100.
    uint32_t home = (static_cast<uint32_t>(k[5]) << 8 | k[6]) & (LECS_ELAN_ENTRIES - 1);
    // The scan runs on over free slots, because a deletion leaves a gap in front of keys placed
    // further along.
    for (uint32_t n = 0; n < l.elan_probe && n < LECS_ELAN_ENTRIES; n++) {
        const lecs_elan_t *e = &l.elan_tbl[(home + n) & (LECS_ELAN_ENTRIES - 1)];
        if (e->kind != LECS_ELAN_FREE && memcmp(e->esi, k, 6) == 0 && e->sel == k[6])
            return e;
    }
    return nullptr;
}

// Random insertions and deletions build up runs and gaps, and the module's lookup must then return
// the same slot, or null, as plain_find for each key, bound or not.
TEST_F(Lecs, ElanLookupAgreesWithAPlainScan)
{
    operational();
    /* few homes, some across the wrap (selectors 0xfa and 0xff with ESI byte 5 = 7); keys that share the
     * tail word but not ESI bytes 0-2; an all-zero tail like that of a freed slot */
    const uint8_t heads[3][3] = {{0, 0x20, 0x48}, {2, 0, 0}, {0, 0, 0}}, fives[2] = {0x07, 0x99},
                  sels[3] = {0, 0xfa, 0xff};
    // 3 heads, 20 middles, 2 fifth bytes and 3 selectors give 360 keys. With middle 0 both fifth
    // bytes become 0, so 9 are repeats and 351 are distinct, far below the 2048 slots.
    std::vector<std::array<uint8_t, 7>> keys;
    for (const auto &h : heads)
        for (int mid = 0; mid < 20; mid++)
            for (uint8_t f : fives)
                for (uint8_t sel : sels)
                    keys.push_back({h[0], h[1], h[2], static_cast<uint8_t>(mid * 37 % 5), static_cast<uint8_t>(mid),
                                    mid ? f : uint8_t(0), sel});
    // The fixed seed makes a failing step come back in the next run.
    std::mt19937 rng(1234);
    // Counts mismatches instead of asserting inside the loop, so that the lock is released before
    // the caller checks the result.
    auto agree = [&] {
        mutex_enter(&lanmux_softc[0].lock);
        size_t bad = 0;
        for (const auto &k : keys)
            bad += lecs_elan_find(0, k.data()) != plain_find(L(), k.data());
        mutex_exit(&lanmux_softc[0].lock);
        return bad;
    };
    for (int step = 0; step < 4000; step++) {
        const uint8_t *k = keys[rng() % keys.size()].data();
        unsigned op = rng() % 100;
        if (op < 40) {
            // This must succeed even for a key already bound, and the table cannot fill with so
            // few keys.
            ASSERT_EQ(set_addr(k, rng() % 16), 0);
        } else if (op < 70) {
            mutex_enter(&lanmux_softc[0].lock);
            // The result is ignored, as -1 is a proper answer when the key is already bound to
            // another ELAN.
            lecs_les_set_addr(0, static_cast<int>(rng() % 16), k);
            mutex_exit(&lanmux_softc[0].lock);
        } else if (op < 85) {
            set_addr(k, 0, LECS_DEL_ADDR);
        } else if (op < 99) {
            mutex_enter(&lanmux_softc[0].lock);
            lecs_les_del_addr(0, k);
            mutex_exit(&lanmux_softc[0].lock);
        } else {
            mutex_enter(&lanmux_softc[0].lock);
            lecs_elan_drop_temporary(0);
            mutex_exit(&lanmux_softc[0].lock);
        }
        if (step % 50 == 49) {
            ASSERT_EQ(agree(), 0u) << "step " << step << ", probe limit " << L().elan_probe;
        }
    }
    // Homes 0x7fa and 0x7ff are 5 slots apart and have 57 keys each, so their keys run into one
    // another and push the probe limit past 60.
    EXPECT_GT(L().elan_probe, 60u) << "long runs were searched";
    EXPECT_GT(L().elan_count, 100u);
}

TEST_F(Lecs, Readers)
{
    // The state can be read while the LECS is disabled, unlike the statistics and the row count,
    // which are refused until it is operational.
    Req s = req(GET_LECS_STATE, DAI_LECS_INFO, LECS_STATE_SIZE);
    EXPECT_EQ(dai(s), 0);
    EXPECT_EQ(s.h.SzIO, LECS_STATE_SIZE);
    lecs_state_t st;
    memcpy(&st, s.data, sizeof(st));
    EXPECT_EQ(st.state, 0u);

    operational(false);
    Req stats = req(GET_LECS_STATS, DAI_LECS_INFO, LECS_STATS_SIZE);
    EXPECT_EQ(dai(stats), LECS_NOT_ENABLED) << "still registering";
    Req nrows = req(GET_LECS_TBL_NROWS, DAI_LECS_INFO, 16);
    EXPECT_EQ(dai(nrows), LECS_NOT_ENABLED);
    answer(LECS_REG_OK);

    EXPECT_EQ(dai(s), 0);
    memcpy(&st, s.data, sizeof(st));
    EXPECT_EQ(st.state, static_cast<uint32_t>(LECS_ST_OPERATIONAL));
    EXPECT_EQ(st.link_up, 1u);
    stats = req(GET_LECS_STATS, DAI_LECS_INFO, LECS_STATS_SIZE);
    EXPECT_EQ(dai(stats), 0);
    EXPECT_EQ(stats.h.SzIO, LECS_STATS_SIZE);
    lecs_stats_t ss;
    memcpy(&ss, stats.data, sizeof(ss));
    EXPECT_EQ(memcmp(ss.atm_addr, kLecsAddr, 20), 0);
    EXPECT_EQ(ss.lan_type, 1);
    EXPECT_EQ(ss.mfs_8025, 2);
    EXPECT_EQ(ss.registered, 1u);

    // Key i has its home at i * 256 + i * 40, that is slots 0, 296, 592, 888 and 1184. They do not
    // collide, so the table's slot order is also the order of i.
    for (int i = 0; i < 5; i++) {
        uint8_t k[7] = {0, 0, 0, 0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 40)};
        ASSERT_EQ(set_addr(k, static_cast<uint32_t>(i)), 0);
    }
    nrows = req(GET_LECS_TBL_NROWS, DAI_LECS_INFO, 16);
    EXPECT_EQ(dai(nrows), 0);
    EXPECT_EQ(nrows.h.NRow, 5);

    /* NRow 4 with size 40: 40 is not below 36, and 24 bytes behind the header hold 2 rows */
    Req t = req(GET_LECS_TBL, DAI_LECS_INFO, 40);
    t.h.NRow = 4;
    t.h.RowM = 1;
    EXPECT_EQ(dai(t), 0);
    EXPECT_EQ(t.h.NRow, 2);
    // The 16-byte header and two rows of 9 bytes. The second row therefore starts at data + 9 and
    // is the key with ELAN 1.
    EXPECT_EQ(t.h.SzIO, 16 + 18);
    lecs_elan_t row;
    memcpy(&row, t.data + 9, 9);
    EXPECT_EQ(row.elan, 1);
    EXPECT_EQ(row.kind, LECS_ELAN_PERMANENT);

    /* paging through the rest */
    int total = 2;
    uint16_t rowm = t.h.RowM;
    // Each reply's RowM is the row to ask for next, and 1 means the table has been read to its
    // end. The five rows come as 2, 2 and 1.
    while (rowm != 1) {
        Req p = req(GET_LECS_TBL, DAI_LECS_INFO, 16 + 18);
        p.h.NRow = 2;
        p.h.RowM = rowm;
        ASSERT_EQ(dai(p), 0);
        total += p.h.NRow;
        rowm = p.h.RowM;
        // A reply without rows ends the loop, which could otherwise repeat for ever if RowM did
        // not return to 1.
        if (p.h.NRow == 0)
            break;
    }
    EXPECT_EQ(total, 5);

    // Four rows of 9 bytes need 36, so 35 is refused, and the refusal also clears NRow and RowM.
    Req bad = req(GET_LECS_TBL, DAI_LECS_INFO, 35);
    bad.h.NRow = 4;
    bad.h.RowM = 7;
    EXPECT_EQ(dai(bad), INVALID_BUFSIZE);
    EXPECT_EQ(bad.h.NRow, 0);
    EXPECT_EQ(bad.h.RowM, 0);
}

} // namespace
