// A session with every SSCOP PDU, written as a pcap (SunATM link type,
// signalling traffic on VCI 5), must decode in tshark without malformed
// packets or expert errors. Skips when tshark is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sscf_uni.h"

namespace
{

// Plays a scripted session between two SSCF ends and has an outside decoder judge the bytes. Each
// end's transmit callback goes through put(), which records the frame in capture and queues it on
// the shared wire, and flush() delivers the queue until it runs dry. The script provokes one PDU
// type after another, with a flush after each step so that the answers are recorded as well.
// pcap() then turns the capture into file contents, run_tshark() decodes the file in a child
// process, and count() searches the resulting text.
struct Frame {
    bool fromUser;
    std::vector<uint8_t> pdu;
};

struct Session {
    Sscf user, net;
    std::deque<Frame> wire;
    std::vector<Frame> capture;
    std::function<bool(const Frame &)> lose;

    static void tx_user(void *c, const uint8_t *p, size_t n) { static_cast<Session *>(c)->put(true, p, n); }
    static void tx_net(void *c, const uint8_t *p, size_t n) { static_cast<Session *>(c)->put(false, p, n); }
    // Recording happens at sending, so a frame that lose later discards is still in the capture
    // and gets decoded too.
    void put(bool fromUser, const uint8_t *p, size_t n)
    {
        Frame f{fromUser, std::vector<uint8_t>(p, p + n)};
        capture.push_back(f);
        wire.push_back(f);
    }
    Session()
    {
        // Both ends get this object's address as their context, so a Session must stay where it
        // was built and not be copied or moved.
        SscfOps u, n;
        u.ctx = n.ctx = this;
        u.tx = tx_user;
        n.tx = tx_net;
        sscf_init(&user, SSCOP_V_Q2110, SscopParams{}, u);
        sscf_init(&net, SSCOP_V_Q2110, SscopParams{}, n);
    }
    void flush()
    {
        while (!wire.empty()) {
            // Both directions share one deque and sscf_rx() may append answers to it, so the frame
            // is copied out and popped first. The loop thus also delivers the answers, and answers
            // to those.
            Frame f = wire.front();
            wire.pop_front();
            if (lose && lose(f))
                continue;
            sscf_rx(f.fromUser ? &net : &user, f.pdu.data(), f.pdu.size());
        }
    }
};

void put32le(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

std::string pcap(const std::vector<Frame> &frames)
{
    std::string s;
    put32le(s, 0xa1b2c3d4);
    s.append("\x02\x00\x04\x00", 4);
    put32le(s, 0);
    put32le(s, 0);
    put32le(s, 65535);
    put32le(s, 123); // SunATM
    uint32_t t = 0;
    for (const Frame &f : frames) {
        // The 4 covers the pseudo header pushed below, so an 8-byte PDU gives a record of 12. The
        // length is written twice, as captured and as original size, because nothing is cut off.
        uint32_t len = uint32_t(f.pdu.size() + 4);
        // Each frame gets a time one second after the one before, which keeps the order plain in
        // the decoded output.
        put32le(s, t++);
        put32le(s, 0);
        put32le(s, len);
        put32le(s, len);
        // flags: bit 7 from the user (DTE) side, traffic type 6 signalling; VPI 0; VCI 5
        s.push_back(char((f.fromUser ? 0x80 : 0x00) | 0x06));
        s.push_back(0);
        s.push_back(0);
        s.push_back(5);
        s.append(reinterpret_cast<const char *>(f.pdu.data()), f.pdu.size());
    }
    return s;
}

bool find_tshark(std::string *path)
{
    for (const char *p : {"/usr/bin/tshark", "/usr/local/bin/tshark"})
        if (access(p, X_OK) == 0) {
            *path = p;
            return true;
        }
    return false;
}

// Runs tshark on the file and returns its standard output.
std::string run_tshark(const std::string &tshark, const std::string &file)
{
    int fd[2];
    if (pipe(fd) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        int devnull = open("/dev/null", 1);
        if (devnull >= 0)
            dup2(devnull, 2);
        close(fd[0]);
        const char *argv[] = {tshark.c_str(), "-n", "-V", "-r", file.c_str(), nullptr};
        execv(tshark.c_str(), const_cast<char *const *>(argv));
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must give up its own write end, or read() would never report end of file after
    // the child exits.
    close(fd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid(), since a child blocked on a full pipe would never exit.
    // If tshark cannot be started the result is empty, and the count of SSCOP headings in the test
    // fails.
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return out;
}

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too. An empty
    // needle is not meant to be passed.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

TEST(QsaalPcap, TsharkDecodesEverySscopPdu)
{
    std::string tshark;
    if (!find_tshark(&tshark))
        GTEST_SKIP() << "tshark is not installed";
    Session s;
    // A Q.2931 STATUS ENQUIRY as the signalling payload.
    const uint8_t q2931[] = {0x09, 0x03, 0x00, 0x00, 0x01, 0x75, 0x80, 0x00, 0x00};
    sscf_establish_req(&s.user); // BGN, BGAK
    s.flush();
    ASSERT_EQ(s.user.state, SSCF_ESTABLISHED);
    int sdSeen = 0;
    s.lose = [&](const Frame &f) { // lose the second SD once: USTAT, STAT with a list
        SscopPdu d;
        // The order of the conditions matters: sdSeen rises only for SDs from the user. Just the
        // second one is lost, and its repeat passes because the count is by then beyond 2.
        return f.fromUser && sscop_decode(f.pdu.data(), f.pdu.size(), 1, &d) == 0 && d.type == SSCOP_SD &&
               ++sdSeen == 2;
    };
    for (int i = 0; i < 4; i++)
        sscf_data_req(&s.user, q2931, sizeof q2931); // SD
    s.flush();
    for (uint32_t t = 1; t <= 20; t++) {
        sscf_tick(&s.user, t);
        sscf_tick(&s.net, t);
        s.flush();
    } // POLL, STAT
    s.lose = nullptr;
    sscf_unitdata_req(&s.user, q2931, sizeof q2931);          // UD
    sscop_unitdata_req(&s.net.sscop, q2931, sizeof q2931, 1); // MD
    sscf_establish_req(&s.user);                              // while established: RS, RSAK
    s.flush();
    // A STAT for a poll never sent: ER, ERAK
    SscopPdu bad;
    bad.type = SSCOP_STAT;
    bad.nps = 900;
    uint8_t b[16];
    size_t n = sscop_encode(bad, nullptr, b, sizeof b);
    sscf_rx(&s.user, b, n);
    s.flush();
    sscf_release_req(&s.user); // END, ENDAK
    s.flush();
    // The network side refuses the next attempt: BGREJ.
    sscop_establish_req(&s.user.sscop, nullptr, 0);
    // The BGN is taken off the wire before flush() can hand it to the network end, which would
    // accept it. It is already in the capture, so feeding it by hand below adds no second copy.
    Frame bgn = s.wire.front();
    s.wire.clear();
    SscopOps ro;
    ro.ctx = &s;
    ro.tx = Session::tx_net;
    ro.signal = [](void *c, SscopSignal sig, const uint8_t *, size_t, int) {
        if (sig == AA_ESTABLISH_IND)
            sscop_release_req(&static_cast<Session *>(c)->net.sscop, nullptr, 0);
    };
    // Re-initialising only the SSCOP part replaces its callbacks with ones that refuse. Its answer
    // still leaves through tx_net, so it is recorded and the next flush takes it to the user end.
    sscop_init(&s.net.sscop, SSCOP_V_Q2110, SscopParams{}, ro);
    sscop_rx(&s.net.sscop, bgn.pdu.data(), bgn.pdu.size());
    s.flush();

    // mkstemp() writes the final name into this array, so it must be writable and not a string
    // literal.
    char path[] = "/tmp/qsaal_pcap_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string file = pcap(s.capture);
    ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
    close(fd);
    std::string out = run_tshark(tshark, path);
    if (getenv("QSAAL_KEEP_PCAP"))
        std::printf("pcap kept at %s\n", path);
    else
        unlink(path);

    // There must be one heading per recorded frame, the lost one included. The newlines around the
    // name keep other mentions of SSCOP from being counted.
    EXPECT_EQ(count(out, "\nSSCOP\n"), s.capture.size());
    EXPECT_EQ(count(out, "Malformed"), 0u) << out;
    EXPECT_EQ(count(out, "Expert Info (Error"), 0u);
    EXPECT_EQ(count(out, "Expert Info (Warning"), 0u);
    // Without this check a script that no longer provoked some PDU type would still pass the tests
    // above.
    for (const char *t :
         {"Begin (0x1)", "Begin Acknowledge (0x2)", "End (0x3)", "End Acknowledge (0x4)", "Resynchronization (0x5)",
          "Resynchronization Acknowledge (0x6)", "Begin Reject (0x7)", "Sequenced Data (0x8)", "Error Recovery (0x9)",
          "Status Request (0xa)", "Solicited Status Response (0xb)", "Unsolicited Status Response (0xc)",
          "Unnumbered Data (0xd)", "Management Data (0xe)", "Error Acknowledge (0xf)"})
        EXPECT_GT(count(out, std::string("PDU Type: ") + t), 0u) << t;
}

} // namespace
