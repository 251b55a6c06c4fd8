// VCC and connection tables: lookup and claim bounds, release by owner, and
// the reset when the daemon goes (PVCs kept, presets restored).
#include "lanmux_fixture.h"

// Adapter 0 is configured with a max_vci above what the VCC table covers, so the limits of the two
// can be told apart. Tests claim entries, change them by release or by the daemon's departure,
// then compare the module's table with the VCs the simulated driver holds open. host_run_pending
// must run between a change and a look at the driver, because opens and closes travel as messages.
class AtmVcc : public LanmuxHost
{
protected:
    kstr_t *s_ = nullptr;
    void SetUp() override
    {
        LanmuxHost::SetUp();
        s_ = open_dev("lanmux");
        ASSERT_EQ(config(s_, 0, 8191), 0);
        ASSERT_EQ(plink(s_, 0), 0);
    }
    // Fills the table entry and opens the same VC at the driver, so both sides agree before the
    // test acts.
    atm_vcc_t *claim(uint32_t vci, uint8_t type, uint8_t inst, uint8_t users)
    {
        atm_vcc_t *v = atm_vcc_newhash(0, vci);
        EXPECT_NE(v, nullptr) << vci;
        if (v) {
            v->vcc_type = type;
            v->inst = inst;
            v->use_cnt = users;
        }
        aal_traffic_t t = {};
        t.category = 3;
        EXPECT_EQ(aal_open_svc_channel(0, vci, &t), 0);
        host_run_pending();
        return v;
    }
};

TEST_F(AtmVcc, LookupAndClaimBounds)
{
    EXPECT_EQ(lanmux_softc[0].max_vci, 8191u);
    // The adapter allows 8191, but the table ends at 4095, which makes 4096 the first VCI to be
    // refused below.
    EXPECT_EQ(atm_vcc_walk_max(0), 4095u);
    EXPECT_EQ(atm_vcc_findhash(0, 4096), nullptr);
    EXPECT_EQ(atm_vcc_newhash(0, 4096), nullptr);
    EXPECT_EQ(atm_vcc_newhash(0, 0), nullptr);
    EXPECT_EQ(atm_vcc_newhash(0, ATM_SIG_VCI), nullptr); /* preset */
    EXPECT_NE(atm_vcc_findhash(0, ATM_ILMI_VCI), nullptr);
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr);
    atm_vcc_t *v = atm_vcc_newhash(0, 4095);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vci, 4095);
    EXPECT_EQ(atm_vcc_findhash(0, 4095), v);
    EXPECT_EQ(atm_vcc_newhash(0, 4095), nullptr); /* in use */
    EXPECT_EQ(atm_vcc_findhash(1, 5), nullptr);   /* adapter without tables */
}

TEST_F(AtmVcc, ReleaseClosesLastUserAndDecrementsShared)
{
    claim(100, 0x18, 3, 1);
    claim(101, 0x18, 3, 3);
    claim(102, 0x18, 4, 1); /* other instance */
    claim(103, 0x19, 3, 1); /* other type */
    ASSERT_TRUE(atmsim_vc_is_open(0, 100));
    // atm_vcc_release is called with the adapter lock held; the queued closes run after it is
    // dropped.
    mutex_enter(&lanmux_softc[0].lock);
    atm_vcc_release(0, 3, 0x18);
    mutex_exit(&lanmux_softc[0].lock);
    host_run_pending();
    EXPECT_EQ(atm_vcc_findhash(0, 100), nullptr);
    EXPECT_FALSE(atmsim_vc_is_open(0, 100));
    ASSERT_NE(atm_vcc_findhash(0, 101), nullptr);
    // Three users less one leaves 2, so this VC stays open, while VCI 100 lost its only user and
    // was closed.
    EXPECT_EQ(atm_vcc_findhash(0, 101)->use_cnt, 2);
    EXPECT_TRUE(atmsim_vc_is_open(0, 101));
    EXPECT_NE(atm_vcc_findhash(0, 102), nullptr);
    EXPECT_NE(atm_vcc_findhash(0, 103), nullptr);
}

TEST_F(AtmVcc, DaemonGoneKeepsPvcsAndRestoresPresets)
{
    atm_vcc_t *pvc = claim(200, 0x81, 0, 1);
    pvc->tx_pkts = 7;
    pvc->rx_pkts = 9;
    claim(300, 0x10, 1, 1);
    lanmux_softc[0].vcc_tbl[ATM_SIG_VCI].tx_pkts = 5;
    lanmux_softc[0].vcc_tbl[ATM_ILMI_VCI].rx_pkts = 6;
    atm_conn_t *ct = lanmux_softc[0].conn_tbl;
    // Two connections are faked, one with a party table. The test does not free that table: the
    // reset must clear the pointer.
    ct[12].in_use = 1;
    ct[12].party_tbl = static_cast<atm_party_tbl_t *>(kmem_zalloc(sizeof(atm_party_tbl_t), KM_SLEEP));
    ct[4096].in_use = 1;
    lanmux_softc[0].sig_up = 1;
    lanmux_softc[0].sap_registered = 1;

    atm_uni_app_disconn(0);
    host_run_pending();

    ASSERT_NE(atm_vcc_findhash(0, 200), nullptr);
    // Read through the pointer from before the reset: a kept PVC stays in place with its counters,
    // whereas the presets below come back with theirs at zero.
    EXPECT_EQ(pvc->tx_pkts, 7u);
    EXPECT_EQ(pvc->rx_pkts, 9u);
    EXPECT_TRUE(atmsim_vc_is_open(0, 200));
    EXPECT_EQ(atm_vcc_findhash(0, 300), nullptr);
    EXPECT_FALSE(atmsim_vc_is_open(0, 300));
    const atm_vcc_t *sig = atm_vcc_findhash(0, ATM_SIG_VCI);
    const atm_vcc_t *ilmi = atm_vcc_findhash(0, ATM_ILMI_VCI);
    ASSERT_TRUE(sig && ilmi);
    EXPECT_EQ(sig->vcc_type, VCC_SIG);
    EXPECT_EQ(sig->tx_pkts, 0u);
    EXPECT_EQ(ilmi->vcc_type, VCC_ILMI);
    EXPECT_EQ(ilmi->rx_pkts, 0u);
    EXPECT_TRUE(atmsim_vc_is_open(0, ATM_SIG_VCI)); /* the adapter keeps its fixed channels */
    EXPECT_EQ(ct[12].in_use, 0);
    EXPECT_EQ(ct[12].party_tbl, nullptr);
    EXPECT_EQ(ct[4096].in_use, 0);
    EXPECT_EQ(lanmux_softc[0].sig_up, 0u);
    EXPECT_EQ(lanmux_softc[0].sap_registered, 0u);
}
