// The data paths end to end: DLPI streams on dlpi_peer hosts, the simulated
// adapters and the switch. Frames leave with the LANE framing (seen at the
// switch's tap and in its capture), frames injected at the switch reach the
// streams, the protocol receivers and the daemon's stream, flow control holds
// frames without loss or reordering, and a two-host capture decodes cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

#include "datapath_env.h"
#include "drvrmsg.h"
#include "test_pcap.h"

namespace
{

// Drives frames through the switch, the simulated adapters and the kernel hosts from either end:
// dlpi_send on a stream, or swc_inject at a switch port. DataPath starts the switch with a
// capture; a test then adds hosts with host(), whose preset circuits tie a VCI to a link, and
// mostly opens bound streams with stream(). Results are read at the switch's tap, in the capture,
// on the streams and from counters in the hosts' kernel memory. A tap has to be set before the
// frame is sent, and the switch has to be stopped before its capture is read.
const size_t kRxNoDaemon = 2; /* receive-counter slot: frames while no daemon runs */
const uint8_t kMacA[6] = {0x00, 0x20, 0x48, 0x10, 0x00, 0x50};
const uint8_t kMacB[6] = {0x00, 0x20, 0x48, 0x10, 0x01, 0x50};
const uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07};
const uint8_t kPeer[6] = {0x00, 0x20, 0x48, 0x99, 0x00, 0x01};

using bytes = std::vector<uint8_t>;

// Joins the pieces in wire order. Mind the two notations in the calls: {0x00, 0x00} is a piece of
// two bytes, while bytes(26, 0) is 26 zero bytes.
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A link's address is the adapter's with the link number added to the last byte, without carry:
// kMacA ends in 50, so its link 1 ends in 51.
bytes mac(const uint8_t *m, int link = 0)
{
    bytes b(m, m + 6);
    b[5] = static_cast<uint8_t>(b[5] + link);
    return b;
}

// The pattern wraps at 256: fill(1000, 3) reaches 255 at index 252 and goes on with 0.
bytes fill(size_t n, uint8_t from)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

/* the next tapped frame on vci; skips others (the switch's own signalling) */
bool next_on(dp_switch &sw, uint16_t vci, swc_rx_frame *out)
{
    // Frames on other VCIs are taken from the client and lost, and one of them may be left in out
    // at a timeout, so out counts only when the result is true.
    for (long long end = dp_now_ms() + 5000; dp_now_ms() < end;)
        if (swc_next_frame(&sw.cli, out, 1000) == 0 && out->vci == vci)
            return true;
    return false;
}

class DataPath : public ::testing::Test
{
protected:
    std::string root_;
    dp_switch sw_;
    std::vector<dp_host *> hosts_;
    std::vector<int> fds_;

    void SetUp() override
    {
        if (!getenv("ATM_BIN"))
            GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
        root_ = dlpi_tmproot("datapath");
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(sw_.start(root_ + "/switch", true));
    }
    void TearDown() override
    {
        // Taken down from the users to what they use: streams first, then the hosts that serve
        // them, then the switch the hosts are connected to.
        for (int fd : fds_)
            str_close(fd);
        for (dp_host *h : hosts_) {
            h->stop();
            delete h;
        }
        sw_.stop();
        // With an error code passed in, a failed removal is ignored instead of thrown out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    dp_host *host(const char *name, int port, const uint8_t *m, const std::vector<std::string> &presets,
                  bool netns = false)
    {
        auto *h = new dp_host;
        // Recorded before it is started, so TearDown stops and frees the host even when the start
        // fails.
        hosts_.push_back(h);
        char ms[24];
        snprintf(ms, sizeof ms, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        // EXPECT is used because the ASSERT macros need a function returning void. Waiting for
        // port_up keeps a test from injecting frames before the adapter's line is up.
        EXPECT_TRUE(h->start(sw_, root_ + "/" + name, port, name, ms, presets, netns)) << name;
        EXPECT_TRUE(sw_.port_up(port)) << name;
        return h;
    }
    /* n frames of 1000 bytes to link 0 of h on its bridged PVC (VCI 100), some n MB in all: more than a
       socket and a stream head hold; the number that reached the module within 20 s */
    uint32_t flood(dp_host *h, uint32_t n)
    {
        // The counter is read first, so the result covers this flood alone. It counts frames that
        // reached the module, including those the stream then could not take.
        const uint32_t all0 = h->softc(0, offsetof(lanmux_softc_t, rx_cnt), 0);
        // 2 bytes of LECID, 14 of MAC header and 1000 of data make 1016 bytes a frame.
        bytes frame = cat({{0x00, 0x00}, mac(kMacA), mac(kPeer), {0x08, 0x00}, fill(1000, 3)});
        for (uint32_t i = 0; i < n; i++)
            if (swc_inject(&sw_.cli, 0, 100, SWC_DIR_TO_HOST, frame.data(), frame.size()) != 0)
                return i;
        // Injection returns before the module has seen the frames, so the counter is polled. After
        // 20 s the smaller number is returned and the caller's comparison fails.
        for (long long end = dp_now_ms() + 20000;
             h->softc(0, offsetof(lanmux_softc_t, rx_cnt), 0) - all0 < n && dp_now_ms() < end;)
            usleep(20000);
        return h->softc(0, offsetof(lanmux_softc_t, rx_cnt), 0) - all0;
    }
    int stream(dp_host *h, uint32_t ppa, uint32_t sap)
    {
        int fd = dp_stream(h, ppa, sap);
        EXPECT_GE(fd, 0);
        // TearDown closes what is recorded here, so a test must not close the stream itself.
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
};

/* link 0 on a bridged 802.3 PVC (VCI 100), link 1 on one with LLC/SNAP (VCI 101) */
const std::vector<std::string> kBridged = {"0:0:100:129", "0:1:101:131"};

TEST_F(DataPath, TransmitFramingAtTheTapAndInTheCapture)
{
    dp_host *h = host("hostA", 0, kMacA, kBridged);
    struct Case {
        const char *what;
        uint32_t link;
        uint16_t vci;
        bool raw;
        size_t len; /* UNITDATA data, or the whole raw frame */
        bytes want; /* the AAL5 payload on the line */
    };
    const bytes ip = {0x08, 0x00};
    const bytes lecid = {0x00, 0x00};
    // 6 + 6 + 2 + 10 = 24 bytes. In raw mode the sender supplies the MAC header itself.
    const bytes raw_frame = cat({mac(kPeer), mac(kMacA), ip, fill(10, 1)});
    // Padding brings a frame to 60 bytes without its encapsulation: 20 bytes of data get 26 zeros
    // to make 46, plus the 14-byte header; the raw 24 bytes get 36. The 2-byte LECID and the
    // 8-byte LLC/SNAP header are not counted, so the first case puts 62 bytes on the line.
    const Case cases[] = {
        {"20-byte UNITDATA padded to 46", 0, 100, false, 20,
         cat({lecid, mac(kPeer), mac(kMacA, 0), ip, fill(20, 1), bytes(26, 0)})},
        {"60-byte UNITDATA not padded", 0, 100, false, 60, cat({lecid, mac(kPeer), mac(kMacA, 0), ip, fill(60, 1)})},
        {"LLC/SNAP before the LECID", 1, 101, false, 20,
         cat({bytes(kLlc, kLlc + 8), lecid, mac(kPeer), mac(kMacA, 1), ip, fill(20, 1), bytes(26, 0)})},
        {"raw 24-byte frame padded to 60", 0, 100, true, raw_frame.size(), cat({lecid, raw_frame, bytes(36, 0)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new stream for each case, so that raw mode set on one does not affect another.
        int fd = stream(h, c.link, 0x0800);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(swc_tap_set(&sw_.cli, 0, c.vci, SWC_DIR_FROM_HOST), 0);
        if (c.raw) {
            struct strioctl raw = {DLIOCRAW, 0, 0, nullptr};
            ASSERT_EQ(str_ioctl(fd, I_STR, &raw), 0);
            struct strbuf d = {0, static_cast<int>(raw_frame.size()), (char *)raw_frame.data()};
            ASSERT_EQ(str_putmsg(fd, nullptr, &d, 0), 0);
        } else {
            bytes data = fill(c.len, 1);
            ASSERT_EQ(dlpi_send(fd, kPeer, 0, data.data(), data.size()), 0);
        }
        swc_rx_frame f;
        ASSERT_TRUE(next_on(sw_, c.vci, &f));
        EXPECT_EQ(f.dir, SWC_DIR_FROM_HOST);
        EXPECT_EQ(f.data, c.want);
        // The tap is switched off again so that the next case starts with its own circuit alone.
        ASSERT_EQ(swc_tap_set(&sw_.cli, 0, c.vci, SWC_DIR_FROM_HOST, false), 0);
    }
    // Three of the four cases use link 0, the LLC/SNAP case uses link 1.
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, opackets), 0), 3u);
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, opackets), 1), 1u);

    sw_.stop(); /* the capture is complete */
    std::vector<cap_rec> recs = read_pcap(sw_.pcap);
    for (const Case &c : cases) {
        bool seen = false;
        // The capture holds other traffic too, so the whole of it is searched for a record that
        // matches in direction, circuit and content.
        for (const cap_rec &r : recs)
            seen |= r.flags == 0x80 && r.vci == c.vci && r.data == c.want;
        EXPECT_TRUE(seen) << c.what << ": not in the capture as host-to-switch";
    }
}

TEST_F(DataPath, BridgedFramesFromTheSwitchReachTheStream)
{
    dp_host *h = host("hostA", 0, kMacA, kBridged);
    struct Case {
        const char *what;
        uint32_t link;
        uint16_t vci;
        bytes encap;
    };
    const Case cases[] = {
        {"802.3", 0, 100, {0x00, 0x00}},
        {"LLC/SNAP 802.3", 1, 101, cat({bytes(kLlc, kLlc + 8), {0x00, 0x00}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = stream(h, c.link, 0x0800);
        ASSERT_GE(fd, 0);
        bytes payload = fill(50, 7);
        // The destination is the link's own address, for link 1 the one ending in 51.
        bytes frame = cat({c.encap, mac(kMacA, static_cast<int>(c.link)), mac(kPeer), {0x08, 0x00}, payload});
        ASSERT_EQ(swc_inject(&sw_.cli, 0, c.vci, SWC_DIR_TO_HOST, frame.data(), frame.size()), 0);
        dlpi_msg m;
        ASSERT_TRUE(dlpi_get(fd, &m));
        ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_UNITDATA_IND));
        ASSERT_EQ(m.ctl.size(), static_cast<size_t>(DL_UNITDATA_IND_SIZE));
        // The sender's address is taken out of the MAC header and handed up at offset 32 of the
        // control part; the data part starts behind the encapsulation and the MAC header.
        EXPECT_EQ(bytes(m.ctl.begin() + 32, m.ctl.begin() + 38), mac(kPeer));
        EXPECT_EQ(m.data, payload);
    }
    /* a bad SNAP PID on the LLC circuit is dropped, not delivered */
    int fd = fds_.back();
    // This differs from kLlc in the last byte, 01 instead of 07.
    bytes bad = cat({{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x01, 0x00, 0x00},
                     mac(kMacA, 1),
                     mac(kPeer),
                     {0x08, 0x00},
                     fill(50, 0)});
    ASSERT_EQ(swc_inject(&sw_.cli, 0, 101, SWC_DIR_TO_HOST, bad.data(), bad.size()), 0);
    // The good frame follows the bad one on the same circuit. If the first message to come up
    // carries the good payload, the bad frame was dropped, and no timeout is needed to show it.
    bytes good = cat({bytes(kLlc, kLlc + 8), {0, 0}, mac(kMacA, 1), mac(kPeer), {0x08, 0x00}, fill(50, 9)});
    ASSERT_EQ(swc_inject(&sw_.cli, 0, 101, SWC_DIR_TO_HOST, good.data(), good.size()), 0);
    dlpi_msg m;
    ASSERT_TRUE(dlpi_get(fd, &m));
    EXPECT_EQ(m.data, fill(50, 9)) << "the frame with the bad PID came up";
}

TEST_F(DataPath, ProtocolCircuitsReachTheirReceiversAndChannelsTheDaemon)
{
    /* one circuit per receiver: LEC, LES/BUS, LECS, Classical IP, MPOA */
    struct Hook {
        uint16_t vci;
        int type;
    };
    // The upper four bits of the type select the receiver and its slot in lanmux_hook_drops: 0x31
    // >> 4 = 3. The preset string carries the type in decimal, so 0x11 becomes "0:0:200:17".
    const Hook hooks[] = {{200, 0x11}, {201, 0x21}, {202, 0x31}, {203, 0x41}, {204, 0x51}};
    std::vector<std::string> presets;
    for (const Hook &k : hooks)
        presets.push_back("0:0:" + std::to_string(k.vci) + ":" + std::to_string(k.type));
    dp_host *h = host("hostA", 0, kMacA, presets);
    const bytes frame = fill(40, 3);
    const size_t rx = offsetof(lanmux_softc_t, rx_cnt);

    /* no daemon yet: counted as such and no receiver sees it */
    ASSERT_EQ(swc_inject(&sw_.cli, 0, 200, SWC_DIR_TO_HOST, frame.data(), frame.size()), 0);
    // This wait comes first: once the frame has been counted here, a zero in the receiver's slot
    // shows that it was not passed on. Read straight after the injection, the zero would prove
    // nothing.
    EXPECT_EQ(h->await("lanmux_softc", rx + 4 * kRxNoDaemon, 1), 1u);
    EXPECT_EQ(h->word("lanmux_hook_drops", 4 * 1), 0u);

    int d = h->open();
    ASSERT_GE(d, 0);
    fds_.push_back(d);
    uint32_t reg[2] = {0, 0};
    // From this ioctl on, the stream is the daemon's, and frames are no longer counted as arriving
    // without one.
    struct strioctl sio = {ATMIOC_SIGREG, 0, sizeof(reg), reinterpret_cast<char *>(reg)};
    ASSERT_EQ(str_ioctl(d, I_STR, &sio), 0) << strerror(errno);
    /* The API and port definitions came with the ioctl's answer and wait inside the
     * library, where poll() does not see them: take them without polling. */
    for (uint32_t type = 0; type != DRV_PORTDEF;) {
        static char buf[2048];
        struct strbuf sb = {sizeof buf, 0, buf};
        int flags = 0;
        ASSERT_GE(str_getmsg(d, nullptr, &sb, &flags), 0);
        ASSERT_GE(sb.len, static_cast<int>(sizeof(DRVRMSG)));
        // The message type is the second 32-bit word of the header. The loop ends after the port
        // definition has been taken, so the later dlpi_get calls start behind these messages.
        memcpy(&type, buf + 4, 4);
    }

    for (const Hook &k : hooks) {
        SCOPED_TRACE(k.type);
        ASSERT_EQ(swc_inject(&sw_.cli, 0, k.vci, SWC_DIR_TO_HOST, frame.data(), frame.size()), 0);
        // Exactly one frame per slot: type 0x41 is counted at offset 16, and a frame given to the
        // wrong receiver would leave its own slot at 0.
        EXPECT_EQ(h->await("lanmux_hook_drops", 4 * static_cast<size_t>(k.type >> 4), 1), 1u);
    }

    /* signalling and ILMI: DRV_FRAME on the daemon's stream with the frame behind the header */
    for (uint16_t vci : {uint16_t(5), uint16_t(16)}) {
        SCOPED_TRACE(vci);
        // The pattern starts at the VCI, so the marks for 5 and 16 differ and neither can pass for
        // the other.
        bytes mark = fill(24, static_cast<uint8_t>(vci));
        ASSERT_EQ(swc_inject(&sw_.cli, 0, vci, SWC_DIR_TO_HOST, mark.data(), mark.size()), 0);
        bool seen = false;
        for (long long end = dp_now_ms() + 5000; !seen && dp_now_ms() < end;) {
            dlpi_msg m;
            // The length is checked before the two headers are copied out, so the copies stay
            // inside the message.
            if (!dlpi_get(d, &m, 1000) || m.data.size() < sizeof(DRVRMSG) + sizeof(DrvFrameHdr))
                continue;
            DRVRMSG hdr;
            DrvFrameHdr fh;
            memcpy(&hdr, m.data.data(), sizeof hdr);
            memcpy(&fh, m.data.data() + sizeof hdr, sizeof fh);
            if (hdr.type != DRV_FRAME || fh.vci != vci)
                continue;
            bytes body(m.data.begin() + sizeof hdr + sizeof fh, m.data.end());
            if (body != mark)
                continue; /* the switch's own signalling link */
            // The length in the outer header covers the frame header and the frame, but not the
            // outer header itself.
            EXPECT_EQ(hdr.length, mark.size() + sizeof(DrvFrameHdr));
            EXPECT_EQ(fh.len, mark.size());
            EXPECT_EQ(fh.adapter, 0u);
            seen = true;
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(DataPath, FlowControlHoldsFramesAndResumesInOrder)
{
    dp_host *h = host("hostA", 0, kMacA, kBridged);
    int fd = stream(h, 0, 0x0800);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(swc_tap_set(&sw_.cli, 0, 100, SWC_DIR_FROM_HOST), 0);
    // The switch stops reading this port, so frames pile up backwards through the host until the
    // writer is blocked.
    ASSERT_EQ(swc_port_hold(&sw_.cli, 0, true), 0);

    /* write until the back-pressure reaches this stream's socket */
    uint32_t sent = 0;
    bytes data(1000, 0);
    for (; sent < 20000; sent++) {
        struct pollfd p = {fd, POLLOUT, 0};
        // A stream that stays unwritable for a whole second is taken as held back. sent is then
        // the number of frames accepted, numbered 0 to sent - 1 in their first four data bytes.
        if (poll(&p, 1, 1000) != 1)
            break;
        memcpy(data.data(), &sent, 4);
        ASSERT_EQ(dlpi_send(fd, kPeer, 0, data.data(), data.size()), 0);
    }
    ASSERT_LT(sent, 20000u) << "the writer was never held back";
    swc_port_info held = sw_.info(0);
    EXPECT_LT(held.rx_frames, sent) << "frames passed a port that does not read";

    ASSERT_EQ(swc_port_hold(&sw_.cli, 0, false), 0);
    for (uint32_t i = 0; i < sent; i++) {
        swc_rx_frame f;
        ASSERT_TRUE(next_on(sw_, 100, &f)) << "frame " << i << " of " << sent << " lost";
        uint32_t seq;
        ASSERT_GE(f.data.size(), 16u + 4u);
        // The number lies behind 2 bytes of LECID and 14 of MAC header, hence offset 16.
        memcpy(&seq, f.data.data() + 16, 4);
        ASSERT_EQ(seq, i) << "out of order";
    }
    // Accepted frames must have been held, not dropped: no errors, no buffer shortage, and as many
    // packets out as were written.
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, oerrors), 0), 0u);
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, noxmtbuf), 0), 0u);
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, opackets), 0), sent);
}

TEST_F(DataPath, FramesAStreamCannotTakeAreCountedAsReceiveBufferShortages)
{
    dp_host *h = host("hostA", 0, kMacA, kBridged);
    int fd = stream(h, 0, 0x0800);
    ASSERT_GE(fd, 0);
    const uint32_t sent = 3000;
    // Nothing reads the stream during the flood, so its queues fill up and the module has to drop
    // the rest.
    ASSERT_EQ(flood(h, sent), sent) << "not every frame reached the module";

    /* messages the stream library already holds are invisible to poll: take them first */
    uint32_t got = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The loop ends when the library holds no message and poll stays quiet for a second.
        // Relying on poll alone would leave frames behind and spoil the sum below.
        if (str_pending(fd) <= 0 && poll(&p, 1, 1000) != 1)
            break;
        static char cbuf[256], dbuf[4096];
        struct strbuf c = {sizeof(cbuf), 0, cbuf}, d = {sizeof(dbuf), 0, dbuf};
        int flags = 0;
        ASSERT_GE(str_getmsg(fd, &c, &d, &flags), 0);
        uint32_t prim = 0;
        if (c.len >= 4)
            memcpy(&prim, cbuf, 4);
        got += prim == DL_UNITDATA_IND && d.len == 1000;
    }
    uint32_t short_of = h->softc(0, offsetof(lanmux_softc_t, norcvbuf), 0);
    EXPECT_GT(short_of, 0u) << "the stream took every frame: nothing was held back";
    // Each frame must turn up once, either delivered or counted in norcvbuf, so the two add up to
    // the 3000 sent.
    EXPECT_EQ(got + short_of, sent) << got << " delivered, " << short_of << " counted as dropped";
    EXPECT_EQ(h->softc(0, offsetof(lanmux_softc_t, ierrors), 0), 0u);
}

/* the TAP bridge of link 0 stopped while frames arrive: what the module could not hand it shows on
   lanmux0 as dropped once the bridge runs again */
TEST_F(DataPath, FramesTheTapBridgeFellBehindOnShowAsDroppedOnItsDevice)
{
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/net/tun for a TAP device in a network namespace";
    dp_host *h = host("hostA", 0, kMacA, kBridged);
    // The process id in the name keeps test runs at the same time from sharing a namespace.
    std::string ns = "atmdpdrop" + std::to_string(getpid());
    ASSERT_EQ(test_run({"ip", "netns", "add", ns}, nullptr, true), 0);
    pid_t tapd = -1;
    // An unreadable counter gives empty output, which strtoul turns into 0.
    auto rx_dropped = [&] {
        std::string out;
        test_run({"ip", "netns", "exec", ns, "cat", "/sys/class/net/lanmux0/statistics/rx_dropped"}, &out, true);
        return strtoul(out.c_str(), nullptr, 10);
    };
    auto norcvbuf = [&] { return h->softc(0, offsetof(lanmux_softc_t, norcvbuf), 0); };
    // EXPECT rather than ASSERT, so that a failed start still reaches the removal of the namespace
    // at the end.
    EXPECT_TRUE(
        test_start(&tapd, test_bin("atmtapd"), {"atmtapd", "-f", "-r", h->root, "-N", ns, "0"}, "atmtapd: ready"));
    // With tapd at -1, kill would signal every process the caller may signal, not one bridge.
    if (tapd > 0) {
        usleep(1500000); /* the bridge has read the link's count it starts from */
        // Only the bridge process is stopped; the module goes on receiving and soon cannot hand it
        // more frames.
        kill(tapd, SIGSTOP);
        EXPECT_EQ(flood(h, 3000), 3000u) << "not every frame reached the module";
        kill(tapd, SIGCONT);
        EXPECT_GT(norcvbuf(), 0u) << "a stopped bridge took every frame";
        // The bridge passes the count on some time after it resumes, so both counters are read
        // again on each pass until they agree or 10 s are over.
        for (long long end = dp_now_ms() + 10000; rx_dropped() != norcvbuf() && dp_now_ms() < end;)
            usleep(100000);
        EXPECT_EQ(rx_dropped(), norcvbuf()) << "the device counts what the module could not hand the bridge";
    }
    test_stop(&tapd);
    test_run({"ip", "netns", "del", ns}, nullptr, true);
}

/* an IPv4/UDP datagram with correct checksums, so that a dissector finds nothing wrong */
bytes udp4(const uint8_t src[4], const uint8_t dst[4], size_t payload)
{
    // The UDP length includes its 8-byte header, the total length the 20-byte IP header as well: a
    // payload of 4 gives 12 and 32.
    size_t ulen = 8 + payload, tlen = 20 + ulen;
    bytes p(tlen, 0);
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(tlen >> 8);
    p[3] = static_cast<uint8_t>(tlen);
    p[8] = 64;
    p[9] = 17;
    memcpy(&p[12], src, 4);
    memcpy(&p[16], dst, 4);
    uint32_t s = 0;
    for (int i = 0; i < 20; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    // Carries above 16 bits are added back in until none is left, as the one's complement sum
    // requires.
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    p[10] = static_cast<uint8_t>(~s >> 8);
    p[11] = static_cast<uint8_t>(~s);
    p[20] = 0x30;
    p[21] = 0x39;
    p[22] = 0x30;
    p[23] = 0x3a;
    p[24] = static_cast<uint8_t>(ulen >> 8);
    p[25] = static_cast<uint8_t>(ulen); /* UDP checksum 0: none */
    for (size_t i = 0; i < payload; i++)
        p[28 + i] = static_cast<uint8_t>('a' + i % 26);
    return p;
}

TEST_F(DataPath, TwoHostsOverAPvcDecodeCleanly)
{
    if (!dp_can_unshare_net())
        GTEST_SKIP() << "cannot make network namespaces (needs CAP_SYS_ADMIN)";
    // Joins VCI 100 of port 0 to VCI 100 of port 1. Without this circuit the switch has no path
    // between the two hosts.
    ASSERT_EQ(swc_pvc_add(&sw_.cli, 0, 100, 1, 100, SWC_TRAFFIC_LANE), 0);
    dp_host *a = host("hostA", 0, kMacA, {"0:0:100:129"}, true);
    dp_host *b = host("hostB", 1, kMacB, {"0:0:100:129"}, true);
    int fa = stream(a, 0, 0x0800), fb = stream(b, 0, 0x0800);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    const uint8_t ipa[4] = {10, 77, 0, 1}, ipb[4] = {10, 77, 0, 2};
    struct Leg {
        int from, to;
        const uint8_t *dst_mac;
        const uint8_t *src_ip, *dst_ip;
        size_t payload;
    };
    // A short datagram each way, then a long one of 1428 bytes that needs no padding.
    const Leg legs[] = {{fa, fb, kMacB, ipa, ipb, 4}, {fb, fa, kMacA, ipb, ipa, 4}, {fa, fb, kMacB, ipa, ipb, 1400}};
    for (const Leg &l : legs) {
        bytes pkt = udp4(l.src_ip, l.dst_ip, l.payload);
        ASSERT_EQ(dlpi_send(l.from, l.dst_mac, 0, pkt.data(), pkt.size()), 0);
        dlpi_msg m;
        ASSERT_TRUE(dlpi_get(l.to, &m));
        ASSERT_EQ(m.prim(), static_cast<uint32_t>(DL_UNITDATA_IND));
        // The short datagram of 32 bytes is padded to 46 on the way, so the receiver may see more
        // than was sent; only the first pkt.size() bytes are compared.
        ASSERT_GE(m.data.size(), pkt.size());
        EXPECT_EQ(bytes(m.data.begin(), m.data.begin() + static_cast<long>(pkt.size())), pkt);
    }
    sw_.stop();

    // The exchange between the hosts has been checked by now, so without tshark just the decoding
    // is left out.
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string out;
    EXPECT_EQ(test_run({"/usr/bin/tshark", "-n", "-V", "-r", sw_.pcap}, &out, true), 0) << out.substr(0, 2000);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out.substr(0, 4000);
    // Needed beside the search for "Malformed": a capture that tshark did not decode down to UDP
    // would contain no such word either.
    EXPECT_NE(out.find("User Datagram Protocol"), std::string::npos) << "the LANE frames were not decoded";
}

} // namespace
