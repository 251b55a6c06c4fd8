// Module frame: attach state, clone minors, kstats, close of a stream.
#include "lanmux_fixture.h"

using LanmuxFrame = LanmuxHost;

// Works on a copy of each record so that the two members allowed to be set can be blanked without
// touching live driver state.
TEST_F(LanmuxFrame, AttachLeavesRecordsZeroButPrimaryAndLock)
{
    EXPECT_NE(log().find("BRVKatm: lanmux: successfully initialized"), std::string::npos);
    for (int a = 0; a < LANMUX_MAX_ADAPTERS; a++) {
        lanmux_softc_t copy;
        memcpy(&copy, &lanmux_softc[a], sizeof(copy));
        EXPECT_EQ(copy.primary, 1u) << a;
        copy.primary = 0;
        // The lock's bytes are opaque to the test, so they are blanked before the count.
        memset(&copy.lock, 0, sizeof(copy.lock));
        const auto *b = reinterpret_cast<const uint8_t *>(&copy);
        size_t nonzero = 0;
        for (size_t i = 0; i < sizeof(copy); i++)
            nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "adapter " << a;
    }
}

// With minors 0 and 1 taken, closing a frees 0. c then reuses 0, and d has to skip 1, which b
// still holds, and gets 2.
TEST_F(LanmuxFrame, CloneOpenTakesLowestFreeMinor)
{
    kstr_t *a = open_dev("lanmux");
    kstr_t *b = open_dev("lanmux");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rec(a)->minor, 0u);
    EXPECT_EQ(rec(b)->minor, 1u);
    EXPECT_EQ(rec(a)->state, static_cast<uint32_t>(LMS_UNATTACHED));
    EXPECT_EQ(rec(a)->ppa, -1);
    kstr_close(a);
    kstr_t *c = open_dev("lanmux");
    EXPECT_EQ(rec(c)->minor, 0u);
    kstr_t *d = open_dev("lanmux");
    EXPECT_EQ(rec(d)->minor, 2u);
    /* the list stays sorted by minor */
    uint32_t expect = 0;
    // Opening order was b, c, d, yet the walk must give c, b, d. The final 3 also shows that a's
    // record left the list.
    for (lanmuxstr *s = lanmux_strup; s; s = s->next)
        EXPECT_EQ(s->minor, expect++);
    EXPECT_EQ(expect, 3u);
}

TEST_F(LanmuxFrame, CloseClearsPromiscBitUnlessAnotherStreamIsPromiscuous)
{
    kstr_t *a = open_dev("lanmux");
    kstr_t *b = open_dev("lanmux");
    kstr_t *c = open_dev("lanmux");
    for (kstr_t *s : {a, b, c}) {
        rec(s)->ppa = 35;
        rec(s)->adapter = 1;
        rec(s)->link = 3;
    }
    // c stays open on the same link without the flag, so it must not keep the bit set once b has
    // closed.
    rec(a)->flags = rec(b)->flags = LMS_PROMISC_PHYS;
    lanmux_softc[1].promisc[3] = 1;
    kstr_close(a);
    EXPECT_EQ(lanmux_softc[1].promisc[3], 1u); /* b is still promiscuous */
    kstr_close(b);
    EXPECT_EQ(lanmux_softc[1].promisc[3], 0u);
    kstr_close(c);
}

TEST_F(LanmuxFrame, CloseReleasesHeldIoctls)
{
    kstr_t *a = open_dev("lanmux");
    rec(a)->sig_ioctl = allocb(64, BPRI_MED);
    rec(a)->brd_ioctl = allocb(64, BPRI_MED);
    kstr_close(a); /* freed unanswered; a leak shows under the sanitizer build */
    EXPECT_EQ(lanmux_strup, nullptr);
}

// ks_private carries the PPA itself as a pointer value: 33 is 32 + 1, so adapter 1, link 1, the
// slots filled here. The values differ from each other so that two swapped counters would show.
TEST_F(LanmuxFrame, KstatReadsCountersOfItsPpaAndRefusesWrites)
{
    lanmux_softc_t *sc = &lanmux_softc[1];
    sc->ipackets[1] = 7;
    sc->noxmtbuf[1] = 8;
    sc->norcvbuf[1] = 9;
    sc->brdcstrcv[1] = 10;
    sc->brdcstxmt[1] = 11;
    // Would turn up in kn[0] if the update took the wrong index within the adapter.
    sc->ipackets[0] = 99; /* another link */
    kstat_named_t kn[LANMUX_KSTAT_NENTRIES] = {};
    kstat_t ks = {};
    ks.ks_data = kn;
    ks.ks_ndata = LANMUX_KSTAT_NENTRIES;
    ks.ks_private = reinterpret_cast<void *>(33);
    ASSERT_EQ(lanmuxstat_kstat_update(&ks, KSTAT_READ), 0);
    EXPECT_EQ(kn[0].value.ul, 7u);   /* ipackets */
    EXPECT_EQ(kn[5].value.ul, 9u);   /* norcvbuf */
    EXPECT_EQ(kn[6].value.ul, 8u);   /* noxmtbuf */
    EXPECT_EQ(kn[9].value.ul, 11u);  /* brdcstxmt */
    EXPECT_EQ(kn[10].value.ul, 10u); /* brdcstrcv */
    EXPECT_EQ(lanmuxstat_kstat_update(&ks, KSTAT_WRITE), EACCES);
}

TEST(LanmuxHelpers, ByteSwaps)
{
    EXPECT_EQ(swaps(0x1234), 0x3412);
    EXPECT_EQ(swapl(0x12345678u), 0x78563412u);
    // A PPA is the adapter times 32 plus the unit: 35 = 1 * 32 + 3 and 48 = 1 * 32 + 16.
    EXPECT_EQ(PPA_TO_LINK(35), 1);
    EXPECT_EQ(PPA_TO_UNIT(35), 3);
    EXPECT_EQ(LINK_UNIT_TO_PPA(1, 16), 48);
}

TEST_F(LanmuxFrame, LowerReadSideWarnsOfAnUnknownMessage)
{
    queue_t q = {};
    mblk_t *mp = allocb(8, BPRI_MED);
    DB_TYPE(mp) = M_PROTO;
    EXPECT_EQ(lanmux_lrput(&q, mp), 0);
    char want[64];
    // The expected text is built from M_PROTO, so it follows the platform's value for that message
    // type.
    snprintf(want, sizeof want, "lanmux_lrput: unknown message 0x%x", M_PROTO);
    EXPECT_NE(log().find(want), std::string::npos) << log();
}
