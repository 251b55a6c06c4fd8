// Links of two hosts come up after sigsetup and follow the line, port
// disable/enable, the global restart and the loss of a daemon.
#include <signal.h>
#include <string.h>

#include "sig_net.h"

namespace
{

/* Every port of both hosts reaches link up: SSCOP established through the DAI
 * service, the module holds the link's address and registered its SAP. */
TEST_F(SigNet, EveryPortOfBothHostsComesUp)
{
    setup_both();
    for (int l = 0; l < 2; l++) {
        SigReq st = a_.link_status(l);
        EXPECT_EQ(st.h()->SzIO, 53);
        EXPECT_EQ(st.pl()[0], l);
        EXPECT_EQ(st.pl()[2], 3) << "ILMI off: static prefix";
        EXPECT_EQ(st.pl()[5], 1) << "UNI 3.1";
        EXPECT_EQ(st.pl()[8], 20);
        auto sc = a_.softc(l);
        ASSERT_TRUE(sc);
        uint8_t mac[6];
        memcpy(mac, sc->macaddr, 6);
        EXPECT_EQ(memcmp(st.pl() + 9 + 13, mac, 6), 0) << "ESI is the adapter's MAC";
        EXPECT_EQ(memcmp(sc->atm_addr, st.pl() + 9, 19), 0) << "the module got prefix and ESI";
    }
    EXPECT_EQ(count(a_.log(), "Q.SAAL link=0  UP"), 1u);
    EXPECT_EQ(count(a_.log(), "Q.SAAL link=1  UP"), 1u);
}

/* The switch takes a line down: the daemon loses Q.SAAL on that link only;
 * the line returns and the link comes up again without a restart. */
TEST_F(SigNet, LineDownAndBackAtTheSwitch)
{
    setup_both();
    ASSERT_TRUE(sw_.line(1, false));
    ASSERT_TRUE(sig_wait([&] { return a_.log().find("Q.SAAL link=1  DOWN") != std::string::npos; })) << a_.log();
    SigReq st = a_.link_status(1);
    EXPECT_EQ(st.pl()[1], 1) << "still enabled";
    EXPECT_EQ(st.pl()[3], 255) << "Q.SAAL not up";
    EXPECT_EQ(st.pl()[4], 0) << "signalling not ready";
    EXPECT_TRUE(a_.link_up(0));
    EXPECT_TRUE(b_.link_up(0));
    /* a Q.SAAL loss with ILMI off sends the module no link-down: it keeps its SAP */
    auto sc = a_.softc(1);
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->sap_registered, 1u);
    EXPECT_EQ(sc->sig_up, 1u);

    ASSERT_TRUE(sw_.line(1, true));
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_EQ(count(a_.log(), "Q.SAAL link=1  UP"), 2u);
    EXPECT_EQ(count(a_.log(), "Configure Link: 1 to run"), 1u) << "nothing was restarted";
}

/* sigsetup disables and enables a port; a disabled port shows as such and
 * comes back to link up when enabled. */
TEST_F(SigNet, DisableAndEnableAPort)
{
    setup_both();
    ASSERT_EQ(a_.sigsetup({"-d", "-l", "1"}), 0);
    SigReq st = a_.link_status(1);
    EXPECT_EQ(st.h()->resp_status, 0);
    EXPECT_EQ(st.pl()[1], 2);
    EXPECT_EQ(st.pl()[2], 255);
    EXPECT_EQ(st.pl()[3], 255);
    EXPECT_EQ(st.pl()[4], 255);
    EXPECT_EQ(st.pl()[6], 255);
    EXPECT_TRUE(a_.link_up(0)) << "the other port is untouched";
    /* disabling twice changes nothing */
    ASSERT_EQ(a_.sigsetup({"-d", "-l", "1"}), 0);
    EXPECT_EQ(a_.link_status(1).pl()[1], 2);

    ASSERT_EQ(a_.sigsetup({"-e", "-l", "1"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();

    /* a port restart with its stored values comes back up too */
    ASSERT_EQ(a_.sigsetup({"-R", "-l", "0"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    /* and an update read from the configuration */
    ASSERT_EQ(a_.sigsetup({"-u", "-l", "0"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
}

/* The global restart: refused while a port is configured but not up, then
 * done; the start-up configuration sent again brings every port back. */
TEST_F(SigNet, GlobalRestart)
{
    setup_both();
    ASSERT_TRUE(sw_.line(0, false));
    ASSERT_TRUE(sig_wait([&] { return !a_.link_up(0); }));
    std::string out;
    EXPECT_EQ(a_.sigsetup({"-r"}, &out), 0);
    EXPECT_NE(out.find("Glbl Cfg, dai_req() system err: 65535, internal err: 1"), std::string::npos) << out;
    EXPECT_NE(a_.log().find("SYSTEM RESTART not ready"), std::string::npos);
    EXPECT_TRUE(a_.link_up(1)) << "a refused restart changes nothing";
    ASSERT_TRUE(sw_.line(0, true));
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();

    ASSERT_EQ(a_.sigsetup({"-r"}, &out), 0);
    EXPECT_EQ(out.find("err"), std::string::npos) << "the restart is answered: " << out;
    /* the daemon registers anew and waits for its configuration */
    ASSERT_TRUE(sig_wait([&] { return count(a_.log(), "Please trigger signaling startup") == 1; })) << a_.log();
    ASSERT_TRUE(sig_wait([&] {
        auto s = a_.softc(0);
        return s && s->sig_up == 1;
    }));
    EXPECT_FALSE(a_.link_up(0));
    ASSERT_EQ(a_.sigsetup({"-s"}, &out), 0);
    EXPECT_EQ(out.find("err"), std::string::npos) << out;
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
    EXPECT_EQ(count(a_.log(), "Configure Link: 1 to run"), 2u);
    EXPECT_TRUE(b_.all_up());
}

/* A daemon killed outright: the module runs its daemon-gone processing for
 * every adapter; a new daemon registers and sigsetup brings the links back. */
TEST_F(SigNet, DaemonKilledAndReplaced)
{
    setup_both();
    sig_kill(&a_.daemon, SIGKILL);
    ASSERT_TRUE(sig_wait([&] {
        for (int l = 0; l < 2; l++) {
            auto sc = a_.softc(l);
            if (!sc || sc->sig_up || sc->sap_registered)
                return false;
        }
        return true;
    }));
    SigReq st = a_.link_status(0);
    EXPECT_NE(st.h()->resp_status, 0) << "nobody answers signalling requests";
    EXPECT_TRUE(b_.all_up()) << "the other host is not affected";

    ASSERT_TRUE(a_.start_daemon()) << a_.log();
    auto sc = a_.softc(1);
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->sig_up, 1u);
    ASSERT_EQ(a_.sigsetup({"-s"}), 0);
    ASSERT_TRUE(sig_wait([&] { return a_.all_up(); })) << a_.log();
}

} // namespace
