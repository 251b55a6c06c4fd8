// In-host stream heads against the loopback driver: clone opens, messages,
// immediate and held ioctls, links below a multiplexor, flow control at the
// head, credentials and kstats. Virtual clock, no sockets.
#include "kddi_impl.h"
#include "khost.h"
#include "loopdrv.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{
// Runs stream heads and the loopback driver inside the test process, so a test can call the kstr
// functions and look at driver globals side by side. SetUp makes a temporary root, starts the host
// on it and installs the driver, which also resets the driver's counters; TearDown stops the host
// before the directory goes. Tests write with kstr_putmsg or kstr_ioctl and read echoes through
// get(), which flattens a message into one string. Held ioctls move on only when a test advances
// the virtual clock.
struct Host : ::testing::Test {
    cred_t root{};
    char dir[32] = "/tmp/kstrtestXXXXXX";
    void SetUp() override
    {
        // mkdtemp replaces the X's in dir itself, so cfg.root and the rm in TearDown both see the
        // final name.
        ASSERT_NE(mkdtemp(dir), nullptr);
        host_config cfg{};
        cfg.root = dir;
        cfg.virtual_clock = 1;
        ASSERT_EQ(host_init(&cfg), 0);
        ASSERT_EQ(loop_install(), 0);
    }
    void TearDown() override
    {
        host_shutdown();
        (void)!system((std::string("rm -rf ") + dir).c_str());
    }
    kstr_t *open()
    {
        int err = -1;
        kstr_t *s = kstr_open("loop", &root, &err);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(err, 0);
        return s;
    }
    static std::string get(kstr_t *s, int *type = nullptr, int *ctllen = nullptr)
    {
        char ctl[64], data[256];
        // -2 is neither a length nor the -1 of an absent part, so a length that was not filled in
        // shows up.
        int cl = -2, dl = -2, t = 0;
        if (kstr_getmsg(s, ctl, sizeof ctl, &cl, data, sizeof data, &dl, &t) != 0)
            return "<none>";
        if (type)
            *type = t;
        if (ctllen)
            *ctllen = cl;
        return (cl > 0 ? std::string(ctl, size_t(cl)) + "|" : "") + (dl >= 0 ? std::string(data, size_t(dl)) : "");
    }
};
} // namespace

TEST_F(Host, CloneMinorsAndOpenCount)
{
    kstr_t *a = open(), *b = open();
    EXPECT_EQ(loop_softc.opens, 2u);
    kstr_close(a);
    EXPECT_EQ(loop_softc.opens, 1u);
    // a and b hold minors 0 and 1; closing a cleared bit 0, so c gets minor 0 again.
    kstr_t *c = open();
    EXPECT_EQ(loop_softc.opens, 2u);
    kstr_close(b);
    kstr_close(c);
    int err = 0;
    EXPECT_EQ(kstr_open("nosuch", &root, &err), nullptr);
    EXPECT_EQ(err, ENXIO);
}

TEST_F(Host, MessagesEchoWithPartsAndPriority)
{
    kstr_t *s = open();
    EXPECT_EQ(kstr_putmsg(s, "C", 1, "data", 4, 0), 0);
    int type = 0, cl = 0;
    EXPECT_EQ(get(s, &type, &cl), "C|data");
    EXPECT_EQ(type, M_PROTO);
    EXPECT_EQ(kstr_putmsg(s, nullptr, 0, "plain", 5, 0), 0);
    EXPECT_EQ(get(s, &type, &cl), "plain");
    EXPECT_EQ(type, M_DATA);
    EXPECT_EQ(cl, -1);
    EXPECT_EQ(kstr_putmsg(s, nullptr, 0, "x", 1, 1), EINVAL); // high priority needs a control part
    // Had the refused message reached the driver, its echo would be waiting here.
    EXPECT_EQ(get(s), "<none>");
    kstr_close(s);
}

TEST_F(Host, IoctlAnswers)
{
    kstr_t *s = open();
    char buf[16] = "hello";
    int out = -1, err = -1;
    EXPECT_EQ(kstr_ioctl(s, LOOP_ECHO, buf, 5, sizeof buf, &out, &err), 0);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(kstr_ioctl(s, LOOP_RVAL, buf, 5, 3, &out, &err), -1);
    EXPECT_EQ(err, 0); // an ack with a non-zero return value
    EXPECT_EQ(out, 3); // clipped to maxlen
    int code = EBUSY;
    EXPECT_EQ(kstr_ioctl(s, LOOP_NAK, &code, 4, 4, &out, &err), -1);
    EXPECT_EQ(err, EBUSY);
    // An unknown command falls to the default case of loop_ioctl, which naks with EINVAL.
    EXPECT_EQ(kstr_ioctl(s, 0x777, nullptr, 0, 0, &out, &err), -1);
    EXPECT_EQ(err, EINVAL);
    kstr_close(s);
}

TEST_F(Host, HeldIoctlCompletesOnTheVirtualClock)
{
    kstr_t *s = open();
    int ticks = 50, out = 0, err = 0;
    // Nothing advances the clock during the call, so it comes back with ETIME while the driver
    // still holds the message; kstr_ioctl_poll collects the answer later.
    EXPECT_EQ(kstr_ioctl(s, LOOP_HOLD, &ticks, 4, 4, &out, &err), -1);
    EXPECT_EQ(err, ETIME);
    EXPECT_EQ(kstr_ioctl_poll(s, &ticks, 4, &out, &err), -1);
    EXPECT_EQ(err, EINPROGRESS);
    // 49 ticks, then 1 more, pin the answer to tick 50 exactly.
    host_clock_advance(49);
    EXPECT_EQ(kstr_ioctl_poll(s, &ticks, 4, &out, &err), -1);
    host_clock_advance(1);
    // 7 is the return value held_fire puts in the ack, and the 4 bytes are the tick count sent
    // down.
    EXPECT_EQ(kstr_ioctl_poll(s, &ticks, 4, &out, &err), 7);
    EXPECT_EQ(out, 4);
    // A held ioctl is released with its stream; nothing fires after close.
    ticks = 10;
    kstr_ioctl(s, LOOP_HOLD, &ticks, 4, 4, &out, &err);
    kstr_close(s);
    // Passes tick 10: if loop_close had left the timeout pending, held_fire would run on freed
    // stream state.
    host_clock_advance(20);
    EXPECT_EQ(loop_softc.opens, 0u);
}

TEST_F(Host, CredentialsReachTheDriver)
{
    cred_t other{};
    // A uid that differs from the one running the test, and from root when the test runs as root.
    other.cr_uid = getuid() + 1;
    int err = -1, out = 0;
    kstr_t *s = kstr_open("loop", &other, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kstr_ioctl(s, LOOP_PRIV, nullptr, 0, 0, &out, &err), -1);
    EXPECT_EQ(err, EPERM);
    kstr_close(s);
    s = open();
    EXPECT_EQ(kstr_ioctl(s, LOOP_PRIV, nullptr, 0, 0, &out, &err), 0);
    kstr_close(s);
}

TEST_F(Host, PersistentLinkCarriesTrafficAndNakUndoes)
{
    kstr_t *up = open(), *low = open(), *other = open();
    int err = 0, out = 0;
    // Sets a flag that the next I_PLINK uses up, so the first link fails and the second can
    // succeed.
    kstr_ioctl(up, LOOP_NAKLINK, nullptr, 0, 0, &out, &err);
    EXPECT_EQ(kstr_plink(up, low, &err), -1);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(loop_lower_wq, nullptr);
    // After the refused link the lower stream is an ordinary stream again.
    EXPECT_EQ(kstr_putmsg(low, nullptr, 0, "back", 4, 0), 0);
    EXPECT_EQ(get(low), "back");
    int id = kstr_plink(up, low, &err);
    EXPECT_GT(id, 0);
    ASSERT_NE(loop_lower_wq, nullptr);
    EXPECT_EQ(kstr_plink(other, low, &err), -1); // already linked
    EXPECT_EQ(err, EINVAL);
    kstr_close(low); // the link keeps the stream
    // up, other and the closed low, which the link still holds open.
    EXPECT_EQ(loop_softc.opens, 3u);
    char d[] = "via lower";
    // The driver sends a copy down the lower stream, whose own driver end echoes it; loop_lrput
    // then passes the echo to up.
    EXPECT_EQ(kstr_ioctl(up, LOOP_DOWN, d, 9, 0, &out, &err), 0);
    EXPECT_EQ(get(up), "via lower");
    kstr_close(up);
    kstr_close(other);
}

TEST_F(Host, HeadFlowControlBackEnablesTheDriver)
{
    kstr_t *s = open();
    std::string chunk(1000, 'x');
    const int n = 200; // more than the head's read side takes
    // 200,000 bytes in total. No write is held back, since loop_wput puts each message on the read
    // queue without testing for room.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(kstr_putmsg(s, nullptr, 0, chunk.data(), int(chunk.size()), 0), 0);
    queue_t *drq = RD(kstr_wq(s));
    EXPECT_GT(drq->q_count, 0u); // the head is full: the driver keeps the rest
    EXPECT_FALSE(canputnext(drq));
    int got = 0;
    // No further write happens here, so the remaining messages arrive only if reading restarts the
    // driver's read service.
    while (get(s) != "<none>")
        got++;
    EXPECT_EQ(got, n); // draining the head let the driver send everything
    EXPECT_EQ(drq->q_count, 0u);
    kstr_close(s);
}

TEST_F(Host, ErrorAndKstat)
{
    kstr_t *s = open();
    int code = EIO, out = 0, err = 0;
    // The driver frees this ioctl without answering it, so its result is not checked; the error
    // shows in the next putmsg.
    kstr_ioctl(s, LOOP_ERROR, &code, 4, 0, &out, &err);
    EXPECT_EQ(kstr_putmsg(s, nullptr, 0, "x", 1, 0), EIO);
    kstat_t *ks = ddi_kstat_lookup("loop", 0, "");
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->ks_update(ks, KSTAT_WRITE), EACCES);
    kstr_close(s);
}
