// Adapters on ports: hellos, cross-connects both ways, line down/up, taps,
// injection, held reading and malformed records.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <sys/un.h>

#include "sw_fixture.h"

// Runs each test against a fresh switch process with one control connection and two adapters, a on
// port 0 and b on port 3, joined by the cross-connect 0/100 to 3/200. A test sends on one adapter,
// reads what comes out of the other, and uses the control connection to change the switch or read
// a port's counters. Many checks lean on order: a frame that must arrive is sent after frames that
// must not, so reading it first proves that the earlier ones went nowhere. Some tests write raw
// records or open their own socket, to send what the normal adapter calls would not.
class SwitchLine : public ::testing::Test
{
protected:
    SwitchProc sw;
    swc_client ctl;
    swl_adapter a, b;

    void SetUp() override
    {
        ASSERT_TRUE(sw.start()) << sw.log_text();
        ASSERT_EQ(swc_connect(&ctl, sw.ctl), 0);
        // Port -1 asks the switch to choose. Nothing is connected yet, so a gets port 0, which the
        // cross-connect below relies on.
        ASSERT_EQ(swl_connect(&a, sw.sock, -1, "hostA/0"), 0);
        ASSERT_EQ(swl_connect(&b, sw.sock, 3, "hostB/0"), 0);
        ASSERT_EQ(a.port, 0);
        ASSERT_EQ(b.port, 3);
        ASSERT_EQ(swc_pvc_add(&ctl, 0, 100, 3, 200), 0);
    }
    void TearDown() override
    {
        swl_close(&a);
        swl_close(&b);
        swc_close(&ctl);
    }
};

TEST_F(SwitchLine, HelloGivesPortsAndRefusesTakenOrUnknownOnes)
{
    // Port 3 is held by b, 16 and -2 are out of range, and -1 lets the switch choose. With 0 and 3
    // taken, the choice must be 1.
    struct {
        int want;
        int status;
    } cases[] = {{3, EBUSY}, {16, EINVAL}, {-2, EINVAL}, {-1, 0}};
    for (auto &c : cases) {
        swl_adapter x;
        EXPECT_EQ(swl_connect(&x, sw.sock, c.want, "other"), c.status) << "port " << c.want;
        if (c.status == 0) {
            EXPECT_EQ(x.port, 1); /* the lowest free port */
        }
        // Closed on every turn, so that no case leaves a port occupied for the next one.
        swl_close(&x);
    }
    swc_port_info p0 = port_info(&ctl, 0), p3 = port_info(&ctl, 3);
    EXPECT_TRUE(p0.connected && p0.up);
    EXPECT_STREQ(p0.name, "hostA/0");
    EXPECT_STREQ(p3.name, "hostB/0");
}

TEST_F(SwitchLine, CrossConnectCarriesBothWaysAndNothingElse)
{
    ASSERT_EQ(swl_send_frame(&a, 100, "ab", 2), 0);
    uint16_t vci = 0;
    EXPECT_EQ(next_frame(&b, &vci), "ab");
    EXPECT_EQ(vci, 200);
    ASSERT_EQ(swl_send_frame(&b, 200, "ba", 2), 0);
    EXPECT_EQ(next_frame(&a, &vci), "ba");
    EXPECT_EQ(vci, 100);

    /* Other VCIs, the far end's VCI on the near port, and the channels go nowhere. */
    for (uint16_t v : {101, 200, 5, 16})
        ASSERT_EQ(swl_send_frame(&a, v, "stray", 5), 0);
    // Acts as a fence. Frames on a line stay in order, so a stray that had been forwarded would be
    // read before this one. Once it arrives the switch has also handled all four strays, and the
    // counters can be read without waiting.
    ASSERT_EQ(swl_send_frame(&a, 100, "next", 4), 0);
    EXPECT_EQ(next_frame(&b), "next");
    swc_port_info p0 = port_info(&ctl, 0);
    // VCIs 101 and 200 have no cross-connect on port 0, which makes two. VCI 5 is counted as
    // signalling and VCI 16 as ILMI, not as unrouted.
    EXPECT_EQ(p0.rx_unrouted, 2u);
    EXPECT_EQ(p0.rx_sig, 1u);
    EXPECT_EQ(p0.rx_ilmi, 1u);

    // Names the far end, although the cross-connect was added from 0/100. Either end must remove
    // both directions: if 0/100 still forwarded, "gone" would reach b ahead of "new".
    ASSERT_EQ(swc_pvc_del(&ctl, 3, 200), 0);
    ASSERT_EQ(swc_pvc_add(&ctl, 0, 101, 3, 201), 0);
    ASSERT_EQ(swl_send_frame(&a, 100, "gone", 4), 0);
    ASSERT_EQ(swl_send_frame(&a, 101, "new", 3), 0);
    EXPECT_EQ(next_frame(&b, &vci), "new");
    EXPECT_EQ(vci, 201);
}

TEST_F(SwitchLine, CrossConnectCommandErrors)
{
    struct {
        int pa;
        uint16_t va;
        int pb;
        uint16_t vb;
        uint16_t traffic;
        int status;
    } cases[] = {
        {0, 100, 1, 100, 0, EBUSY}, /* 0/100 is taken */
        {1, 5, 2, 100, 0, EBUSY},   /* the signalling channel */
        {1, 300, 2, 16, 0, EBUSY},  /* the ILMI channel */
        {1, 0, 2, 100, 0, EINVAL},  /* VCI 0 */
        {1, 300, 16, 100, 0, EINVAL},
        {-1, 300, 2, 100, 0, EINVAL},
        {1, 300, 1, 300, 0, EINVAL}, /* onto itself */
        {1, 300, 2, 300, 7, EINVAL}, /* traffic type */
        {1, 300, 1, 301, SWC_TRAFFIC_LLC, 0},
    };
    // The order of the rows matters. 1/300 appears in several refused rows before the last one
    // uses it with success, so a refused add that kept its first end would turn that last status
    // into EBUSY.
    for (auto &c : cases)
        EXPECT_EQ(swc_pvc_add(&ctl, c.pa, c.va, c.pb, c.vb, c.traffic), c.status)
            << c.pa << "/" << c.va << " " << c.pb << "/" << c.vb;
    // Also shows that the refused rows naming 2/100 left nothing behind on that end.
    EXPECT_EQ(swc_pvc_del(&ctl, 2, 100), ENOENT);
    EXPECT_EQ(swc_pvc_del(&ctl, 0, 5), ENOENT); /* not a cross-connect */
    // The port is checked before the VCI: VCI 5 gives ENOENT on port 0 but EINVAL on a port that
    // does not exist.
    EXPECT_EQ(swc_pvc_del(&ctl, 99, 5), EINVAL);
}

TEST_F(SwitchLine, PortDownSendsStateAndStopsFramesUntilUp)
{
    ASSERT_EQ(swc_port_line(&ctl, 3, false), 0);
    swl_msg m;
    // The state record has to be read here, or it would still be queued in front of the records
    // that later steps expect.
    ASSERT_EQ(swl_recv(&b, &m, 5000), 0);
    EXPECT_EQ(m.type, LINE_STATE);
    EXPECT_EQ(m.up, 0u);
    ASSERT_EQ(swl_send_frame(&a, 100, "lost", 4), 0);
    ASSERT_EQ(swl_send_frame(&b, 200, "lost", 4), 0);
    // Neither frame is delivered, so no arrival can mark the moment when both were handled. The
    // test waits on the counter instead, then checks below that it stopped at exactly 2.
    swc_port_info p3 = wait_port(&ctl, 3, [](const swc_port_info &p) { return p.drop_down >= 2; });
    EXPECT_TRUE(p3.connected);
    EXPECT_FALSE(p3.up);
    EXPECT_EQ(p3.drop_down, 2u); /* one each way */

    /* A line taken down stays down for the next adapter on the port. */
    swl_close(&b);
    // The new adapter is accepted although the line is down, and learns of it from a state record
    // that follows the hello.
    ASSERT_EQ(swl_connect(&b, sw.sock, 3, "hostB/0"), 0);
    ASSERT_EQ(swl_recv(&b, &m, 5000), 0);
    EXPECT_EQ(m.type, LINE_STATE);
    EXPECT_EQ(m.up, 0u);

    ASSERT_EQ(swc_port_line(&ctl, 3, true), 0);
    ASSERT_EQ(swl_recv(&b, &m, 5000), 0);
    EXPECT_EQ(m.type, LINE_STATE);
    EXPECT_EQ(m.up, 1u);
    ASSERT_EQ(swl_send_frame(&a, 100, "back", 4), 0);
    EXPECT_EQ(next_frame(&b), "back");
    ASSERT_EQ(swl_send_frame(&b, 200, "back", 4), 0);
    EXPECT_EQ(next_frame(&a), "back");
    EXPECT_EQ(swc_port_line(&ctl, 16, false), EINVAL);
}

TEST_F(SwitchLine, TapAndInjectInBothDirections)
{
    ASSERT_EQ(swc_tap_set(&ctl, 3, 300, SWC_DIR_FROM_HOST), 0);
    // Port 3 now has two taps: one for a single VCI coming from the host, one for whatever goes to
    // the host.
    ASSERT_EQ(swc_tap_set(&ctl, 3, SWC_VCI_ANY, SWC_DIR_TO_HOST), 0);
    // 3/300 has no cross-connect, so this shows that a tap sees a frame even when it is routed
    // nowhere.
    ASSERT_EQ(swl_send_frame(&b, 300, "up", 2), 0);
    swc_rx_frame f;
    ASSERT_EQ(swc_next_frame(&ctl, &f, 5000), 0);
    EXPECT_EQ(f.port, 3);
    EXPECT_EQ(f.vci, 300);
    EXPECT_EQ(f.dir, SWC_DIR_FROM_HOST);
    EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "up");

    /* Out of a port, and into a port as if its adapter had sent it. */
    ASSERT_EQ(swc_inject(&ctl, 3, 42, SWC_DIR_TO_HOST, "down", 4), 0);
    uint16_t vci = 0;
    EXPECT_EQ(next_frame(&b, &vci), "down");
    EXPECT_EQ(vci, 42);
    // Enters at port 0 as received traffic, so it takes the cross-connect and leaves port 3 with
    // VCI 200, unlike "down", which went straight out with its own VCI.
    ASSERT_EQ(swc_inject(&ctl, 0, 100, SWC_DIR_FROM_HOST, "via", 3), 0);
    EXPECT_EQ(next_frame(&b, &vci), "via");
    EXPECT_EQ(vci, 200);
    // The tap on port 3 reports both frames in the order they left. "via" shows up once, as port 0
    // has no tap.
    for (const char *want : {"down", "via"}) {
        ASSERT_EQ(swc_next_frame(&ctl, &f, 5000), 0);
        EXPECT_EQ(f.dir, SWC_DIR_TO_HOST);
        EXPECT_EQ(std::string(f.data.begin(), f.data.end()), want);
    }
    /* A tap sees what the switch would send to a port without an adapter. */
    ASSERT_EQ(swc_tap_set(&ctl, 7, 9, SWC_DIR_TO_HOST), 0);
    ASSERT_EQ(swc_inject(&ctl, 7, 9, SWC_DIR_TO_HOST, "nobody", 6), 0);
    ASSERT_EQ(swc_next_frame(&ctl, &f, 5000), 0);
    EXPECT_EQ(f.port, 7);
    EXPECT_EQ(port_info(&ctl, 7).drop_down, 1u);

    EXPECT_EQ(swc_inject(&ctl, 16, 42, SWC_DIR_TO_HOST, "x", 1), EINVAL);
    EXPECT_EQ(swc_inject(&ctl, 3, 0, SWC_DIR_TO_HOST, "x", 1), EINVAL);
    EXPECT_EQ(swc_inject(&ctl, 3, 42, 3, "x", 1), EINVAL);
}

TEST_F(SwitchLine, HeldPortKeepsFramesInOrderUntilReleased)
{
    ASSERT_EQ(swc_port_hold(&ctl, 0, true), 0);
    for (const char *s : {"1", "2", "3"})
        ASSERT_EQ(swl_send_frame(&a, 100, s, 1), 0);
    // While held, the port is not read: the three frames wait in the socket and are not yet
    // counted as received.
    EXPECT_EQ(port_info(&ctl, 0).rx_frames, 0u);
    ASSERT_EQ(swc_port_hold(&ctl, 0, false), 0);
    for (const char *s : {"1", "2", "3"})
        EXPECT_EQ(next_frame(&b), s);
}

TEST_F(SwitchLine, MalformedRecordClosesOnlyThatLine)
{
    atm_line_frame fr{};
    fr.h.type = LINE_FRAME;
    fr.vci = 100;
    fr.len = 10; /* but 4 bytes follow */
    std::vector<uint8_t> mismatch(sizeof fr + 4);
    memcpy(mismatch.data(), &fr, sizeof fr);
    std::vector<uint8_t> toolong(sizeof fr + ATM_LINE_MAX_SDU + 1);
    // Changed only after mismatch took its copy, which therefore keeps the length of 10. The
    // toolong record carries one byte more than the largest SDU.
    fr.len = 0xffff;
    memcpy(toolong.data(), &fr, sizeof fr);
    atm_line_hello hi{};
    hi.h.type = LINE_HELLO;
    hi.magic = ATM_LINE_MAGIC;
    hi.version = ATM_LINE_VERSION;
    hi.port = -1;
    atm_line_hdr unknown{9, 0};
    uint8_t shortrec[2] = {3, 0};
    struct {
        const char *what;
        std::vector<uint8_t> rec;
    } cases[] = {
        {"short record", std::vector<uint8_t>(shortrec, shortrec + 2)},
        {"length mismatch", mismatch},
        {"too long", toolong},
        {"second hello", std::vector<uint8_t>((uint8_t *)&hi, (uint8_t *)&hi + sizeof hi)},
        {"unknown type", std::vector<uint8_t>((uint8_t *)&unknown, (uint8_t *)&unknown + sizeof unknown)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        swl_adapter x;
        // Every case uses port 5 again, so this connect also depends on the previous bad record
        // having freed the port.
        ASSERT_EQ(swl_connect(&x, sw.sock, 5, "bad"), 0);
        ASSERT_EQ(swl_send_raw(&x, c.rec.data(), c.rec.size()), 0);
        swl_msg m;
        EXPECT_EQ(swl_recv(&x, &m, 5000), 1); /* closed by the switch */
        swl_close(&x);
        EXPECT_FALSE(port_info(&ctl, 5).connected);
    }
    /* A frame before any hello. */
    {
        // A plain socket, because swl_connect would send the hello that this case has to leave
        // out.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un sa {
        };
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, sw.sock.c_str());
        ASSERT_EQ(connect(fd, (struct sockaddr *)&sa, sizeof sa), 0);
        swl_adapter x;
        x.fd = fd;
        ASSERT_EQ(swl_send_raw(&x, mismatch.data(), mismatch.size()), 0);
        swl_msg m;
        EXPECT_EQ(swl_recv(&x, &m, 5000), 1);
        swl_close(&x);
    }
    std::string log = sw.log_text();
    EXPECT_NE(log.find("port 5: frame length does not match the record"), std::string::npos) << log;
    EXPECT_NE(log.find("closing the line"), std::string::npos);
    EXPECT_NE(log.find("expected a hello"), std::string::npos);

    /* The other ports carried on. */
    ASSERT_EQ(swl_send_frame(&a, 100, "still", 5), 0);
    EXPECT_EQ(next_frame(&b), "still");
    EXPECT_TRUE(port_info(&ctl, 0).up);
}

/* A flood of frames on a VPI the line does not carry: one log line and a
 * count a second, not a line per frame; the line and the others carry on. */
TEST_F(SwitchLine, FloodOfBadFramesCostsALineAndACount)
{
    atm_line_frame fr{};
    fr.h.type = LINE_FRAME;
    fr.vpi = 1;
    fr.vci = 100;
    fr.len = 4;
    std::vector<uint8_t> rec(sizeof fr + 4);
    memcpy(rec.data(), &fr, sizeof fr);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(swl_send_raw(&a, rec.data(), rec.size()), 0);
    std::string log;
    // Bounded at 300 turns of at least 10 ms each, about 3 seconds, which leaves time for the
    // one-second window to close and its summary to be logged. Each tick that arrives also shows
    // that the flooded line still works.
    for (int i = 0; i < 300 && log.find("more like this") == std::string::npos; ++i) {
        ASSERT_EQ(swl_send_frame(&a, 100, "tick", 4), 0); /* keeps the switch's loop turning */
        EXPECT_EQ(next_frame(&b), "tick");
        usleep(10000);
        log = sw.log_text();
    }
    size_t n = 0;
    // Stepping p by one past the start of a match makes the next search find the following
    // occurrence.
    for (size_t p = 0; (p = log.find("frame on VPI 1 VCI 100 dropped", p)) != std::string::npos; ++p)
        n++;
    EXPECT_GE(n, 1u) << log;
    // The bound is above 1 because the flood may spread over more than one window, each with a
    // line of its own. It is still far below the 3000 frames sent.
    EXPECT_LE(n, 4u) << log;
    EXPECT_NE(log.find("more like this within 1000 ms]"), std::string::npos) << log;
    ASSERT_EQ(swl_send_frame(&a, 100, "still", 5), 0);
    EXPECT_EQ(next_frame(&b), "still");
}

/* An adapter that packs: raw socket, hello with ATM_LINE_F_PACK. */
static int pack_connect(const std::string &path, int port, uint16_t *ack_flags)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return -1;
    atm_line_hello hi{};
    hi.h.type = LINE_HELLO;
    hi.h.flags = ATM_LINE_F_PACK;
    hi.magic = ATM_LINE_MAGIC;
    hi.version = ATM_LINE_VERSION;
    hi.port = port;
    atm_line_hello_ack ack{};
    // SOCK_SEQPACKET keeps record boundaries, so one recv takes the whole acknowledgement and any
    // other size is a failure. The caller's flags are written only on success.
    if (send(fd, &hi, sizeof hi, 0) != (ssize_t)sizeof hi || recv(fd, &ack, sizeof ack, 0) != (ssize_t)sizeof ack ||
        ack.status != 0) {
        close(fd);
        return -1;
    }
    *ack_flags = ack.h.flags;
    return fd;
}

// Appends one record to m, so repeated calls build a packed message. A nonzero claim replaces the
// true length in the header: "cut" with claim 10 announces 10 bytes but adds 3.
static void pack_frame(std::vector<uint8_t> *m, uint16_t vci, const std::string &s, uint16_t claim = 0)
{
    atm_line_frame fr{};
    fr.h.type = LINE_FRAME;
    fr.vci = vci;
    fr.len = claim ? claim : (uint16_t)s.size();
    m->insert(m->end(), reinterpret_cast<uint8_t *>(&fr), reinterpret_cast<uint8_t *>(&fr) + sizeof fr);
    m->insert(m->end(), s.begin(), s.end());
}

/* The payloads of the next count frames on a packing line, whatever the messages they share. */
static std::vector<std::string> pack_recv(int fd, size_t count)
{
    std::vector<std::string> got;
    std::vector<uint8_t> buf(ATM_LINE_MAX_MSG);
    // Messages are unpacked whole, so the result may exceed count if the last one holds more. On a
    // timeout, error or close it is shorter, and the caller's comparison fails instead of hanging.
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            break;
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        for (size_t off = 0; off < (size_t)n;) {
            // A length of 0 means that no complete record starts here. The marker string makes
            // this visible in the caller's comparison.
            size_t len = atm_line_rec_len(buf.data() + off, (size_t)n - off);
            if (len == 0) {
                got.push_back("<cut record>");
                return got;
            }
            atm_line_frame fr;
            memcpy(&fr, buf.data() + off, sizeof fr);
            // Other record types, such as line state, are stepped over without counting.
            if (fr.h.type == LINE_FRAME)
                got.emplace_back(reinterpret_cast<char *>(buf.data() + off + sizeof fr), fr.len);
            off += len;
        }
    }
    return got;
}

TEST_F(SwitchLine, PackingLineCarriesSeveralFramesPerMessageInOrder)
{
    uint16_t flags = 0;
    int p = pack_connect(sw.sock, 1, &flags);
    ASSERT_GE(p, 0);
    EXPECT_EQ(flags, ATM_LINE_F_PACK);
    // Uses 3/201 because the fixture's cross-connect already holds 3/200.
    ASSERT_EQ(swc_pvc_add(&ctl, 1, 100, 3, 201), 0);
    std::vector<uint8_t> m;
    for (const char *s : {"a", "bb", "ccc"})
        pack_frame(&m, 100, s);
    ASSERT_EQ(send(p, m.data(), m.size(), 0), (ssize_t)m.size());
    uint16_t vci = 0;
    for (const char *s : {"a", "bb", "ccc"}) { /* one message each to the adapter that does not pack */
        EXPECT_EQ(next_frame(&b, &vci), s);
        EXPECT_EQ(vci, 201);
    }
    for (const char *s : {"x", "yy", "zzz"})
        ASSERT_EQ(swl_send_frame(&b, 201, s, strlen(s)), 0);
    EXPECT_EQ(pack_recv(p, 3), (std::vector<std::string>{"x", "yy", "zzz"}));

    /* a record cut short in a packed message: what came before it passes, the line closes */
    m.clear();
    pack_frame(&m, 100, "ok");
    pack_frame(&m, 100, "cut", 10);
    ASSERT_EQ(send(p, m.data(), m.size(), 0), (ssize_t)m.size());
    EXPECT_EQ(next_frame(&b), "ok");
    char c;
    pollfd pf{p, POLLIN, 0};
    // Waits with a limit, so a line that stays open fails the test rather than blocking in recv.
    // The 0 that recv then returns is the end of the connection.
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    EXPECT_EQ(recv(p, &c, 1, 0), 0) << "the switch closed the line";
    EXPECT_FALSE(wait_port(&ctl, 1, [](const swc_port_info &i) { return !i.connected; }).connected);
    close(p);
}

/* A reader that falls behind holds its sender through the sockets: nothing is dropped. */
TEST_F(SwitchLine, SlowReaderHoldsItsSenderInsteadOfLosingFrames)
{
    const int n = 6000; /* more records than the switch queues for one line */
    // Sending needs its own thread: once the queues and sockets are full the send blocks, and only
    // reading from b lets it go on.
    std::thread sender([&] {
        for (int i = 0; i < n; i++) {
            std::string s = std::to_string(i);
            if (swl_send_frame(&a, 100, s.data(), s.size()) != 0)
                return;
        }
    });
    int got = 0;
    for (; got < n; got++) {
        std::string f = next_frame(&b);
        // Each payload is its own sequence number, so a lost, repeated or reordered frame shows at
        // the first place where it differs.
        if (f != std::to_string(got)) {
            ADD_FAILURE() << "frame " << got << ": got " << f;
            break;
        }
        if (got % 8 == 0)
            usleep(500); /* slower than the sender */
    }
    sender.join();
    EXPECT_EQ(got, n);
    EXPECT_EQ(port_info(&ctl, 3).drop_queue, 0u);
}
