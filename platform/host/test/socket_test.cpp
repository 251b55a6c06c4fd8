// The device, kmem and kstat sockets of a real kernel host (the loophost test
// peer in a temporary system root), driven with the 64-bit client libraries.
#include "kstat_client.h"
#include "kvm.h"
#include "ustr_wire.h"
#include "ustreams.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Drives a separate loophost process through its sockets, with the client libraries or with
// hand-built records on a raw connection. For each test, start() creates a temporary root, sets
// ATM_ROOT for itself and the child, and waits for the device node; TearDown ends the child before
// it removes the tree. Driver state is seen from outside, mainly as the open count in the kstat,
// and since the host runs in real time the tests poll for changes with a bounded number of tries.
// The command numbers must match those in loopdrv.h.
enum { LOOP_ECHO = 1, LOOP_RVAL = 2, LOOP_NAK = 3, LOOP_HOLD = 4, LOOP_PRIV = 5, LOOP_DOWN = 7 };

struct Served : ::testing::Test {
    std::string root;
    pid_t pid = -1;
    void start(const char *arg)
    {
        char t[] = "/tmp/khostXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        // Set before fork, so that the child inherits the root and the client libraries in this
        // process use the same one.
        setenv("ATM_ROOT", t, 1);
        pid = fork();
        if (pid == 0) {
            execl(LOOPHOST, LOOPHOST, arg, (char *)nullptr);
            // Reached only if execl fails. _exit leaves without running the test program's exit
            // handlers in the child; the parent then gives up after its 500 tries.
            _exit(127);
        }
        // Wait until the node is served (the host creates it at attach).
        for (int i = 0; i < 500; ++i) {
            struct stat st;
            // 500 tries 10 ms apart allow the host about 5 s to come up.
            if (stat((root + "/dev/loop").c_str(), &st) == 0)
                return;
            usleep(10000);
        }
        FAIL() << "loophost did not start";
    }
    // loophost reacts only to "unpriv"; another word leaves its privilege rule at the default.
    void SetUp() override { start("priv"); }
    void TearDown() override
    {
        // pid is -1 if start() stopped early or fork failed, and kill(-1) would signal every
        // process this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            // Waits for the host to be gone, so that it no longer writes into the tree being
            // removed.
            waitpid(pid, &st, 0);
        }
        (void)!system(("rm -rf " + root).c_str());
        unsetenv("ATM_ROOT");
    }
    // Wraps the arguments in an I_STR request. The returned length is lost with the local sio, so
    // a test that needs ic_len calls str_ioctl itself. A timeout of 0 means the default, -1 none.
    int ioctl(int fd, int cmd, void *data, int len, int timout = 0)
    {
        strioctl sio{cmd, timout, len, static_cast<char *>(data)};
        return str_ioctl(fd, I_STR, &sio);
    }
    // A client speaking records itself: connected to /dev/loop, its USTR_OPENED read into *opened.
    int raw_open(ustr_rec *opened)
    {
        // SOCK_SEQPACKET keeps message boundaries, so one recv yields one socket message and a
        // short one can be told by its size.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/loop", root.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            recv(fd, opened, sizeof *opened, 0) != ssize_t(sizeof *opened)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    uint32_t opens()
    {
        kstat_client_value v[4];
        int n = kstat_client_read("loop", 0, "", v, 4);
        // v[0] is "opens", the first value the driver names. A failed read gives 0xffffffff, which
        // matches no expected count, so the waiting loops keep trying.
        return n >= 1 ? v[0].value.ul : 0xffffffff;
    }
};
} // namespace

TEST_F(Served, NodeModeAndOpenErrors)
{
    struct stat st;
    ASSERT_EQ(stat((root + "/dev/loop").c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(str_open("/dev/nothing", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Served, MessagesKeepPartsBoundariesAndPriority)
{
    int fd = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(fd, 0);
    char c1[] = "ctl", d1[] = "data";
    strbuf ctl{0, 3, c1}, dat{0, 4, d1};
    ASSERT_EQ(str_putmsg(fd, &ctl, &dat, 0), 0);
    // The two pieces form a single message, "abcd", not two.
    iovec iov[2] = {{(void *)"ab", 2}, {(void *)"cd", 2}};
    ASSERT_EQ(str_writev(fd, iov, 2), 4);
    char cb[8], db[3];
    // Three data bytes are fewer than the four in each message, so each one takes two reads.
    strbuf gc{sizeof cb, 0, cb}, gd{sizeof db, 0, db};
    int flags = 0;
    EXPECT_EQ(str_getmsg(fd, &gc, &gd, &flags), MOREDATA); // 3 of 4 data bytes
    EXPECT_EQ(std::string(cb, size_t(gc.len)), "ctl");
    EXPECT_EQ(std::string(db, size_t(gd.len)), "dat");
    EXPECT_EQ(str_getmsg(fd, &gc, &gd, &flags), 0); // the rest of the same message
    // The control part went out whole with the first read, so the remainder carries data only.
    EXPECT_EQ(gc.len, -1);
    EXPECT_EQ(std::string(db, size_t(gd.len)), "a");
    EXPECT_EQ(str_getmsg(fd, &gc, &gd, &flags), MOREDATA);
    EXPECT_EQ(gc.len, -1);
    EXPECT_EQ(std::string(db, 3), "abc");
    // Takes the leftover "d"; the stream has to be empty for the EAGAIN check.
    EXPECT_EQ(str_getmsg(fd, &gc, &gd, &flags), 0);
    // Non-blocking descriptor: no message is EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(str_getmsg(fd, &gc, &gd, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A length of -1 marks the part as absent, unlike 0, which is an empty part.
    strbuf nodata{0, -1, nullptr};
    EXPECT_EQ(str_putmsg(fd, &nodata, &dat, RS_HIPRI), -1); // high priority needs control
    EXPECT_EQ(errno, EINVAL);
    str_close(fd);
}

// Gathered messages go several to a socket message and come back (the loop
// driver echoes them) several to one: every message in order, with its parts.
TEST_F(Served, GatheredMessagesKeepOrderAndParts)
{
    int fd = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(str_gather(fd, 1), 0);
    const int n = 300; // about 200 KB: several socket messages each way
    auto ctl_of = [](int i) { return std::string("c") + std::to_string(i); };
    // Size and letter follow from i, so the reading loop can rebuild what was sent. i = 33 gives
    // 100 + 1221 % 1200 = 121 bytes of 'h'; the largest possible size, 1299, fits the 2048-byte
    // read buffer.
    auto data_of = [](int i) { return std::string(size_t(100 + i * 37 % 1200), char('a' + i % 26)); };
    for (int i = 0; i < n; ++i) {
        std::string c = ctl_of(i), d = data_of(i);
        strbuf cb{0, int(c.size()), c.data()}, db{0, int(d.size()), d.data()};
        switch (i % 3) {
        case 0: ASSERT_EQ(str_putmsg(fd, &cb, &db, 0), 0) << i; break;
        case 1: ASSERT_EQ(str_write(fd, d.data(), d.size()), ssize_t(d.size())) << i; break;
        default: ASSERT_EQ(str_putmsg(fd, &cb, nullptr, 0), 0) << i; break;
        }
    }
    // Pushes out what is still gathered, since the last messages need not have filled a socket
    // message.
    ASSERT_EQ(str_flush(fd), 0);
    for (int i = 0; i < n; ++i) {
        char c[64], d[2048];
        strbuf gc{sizeof c, 0, c}, gd{sizeof d, 0, d};
        int flags = 0;
        ASSERT_EQ(str_getmsg(fd, &gc, &gd, &flags), 0) << i;
        // Keeps an absent part (-1) apart from an empty one (0).
        std::string got_c = gc.len >= 0 ? std::string(c, size_t(gc.len)) : "<none>";
        std::string got_d = gd.len >= 0 ? std::string(d, size_t(gd.len)) : "<none>";
        EXPECT_EQ(got_c, i % 3 == 1 ? "<none>" : ctl_of(i)) << i;
        EXPECT_EQ(got_d, i % 3 == 2 ? "<none>" : data_of(i)) << i;
    }
    EXPECT_EQ(str_pending(fd), 0);
    str_close(fd);
}

// A packed message whose last record is cut: the records before it are served,
// the rest is refused.
TEST_F(Served, PackedMessageWithACutRecord)
{
    ustr_rec h{};
    int fd = raw_open(&h);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(h.kind, uint32_t(USTR_OPENED));
    // The host announces in its opening record that it takes packed messages; the client then
    // switches them on with a USTR_BATCH record.
    ASSERT_TRUE(h.flags & USTR_F_BATCH);
    ustr_rec b{};
    b.kind = USTR_BATCH;
    b.ctllen = b.datalen = -1;
    ASSERT_EQ(send(fd, &b, sizeof b, 0), ssize_t(sizeof b));
    std::vector<char> m;
    // Takes the announced length and the real byte count separately, so that a record can claim
    // more than it carries.
    auto put = [&](int32_t datalen, const char *d, size_t n) {
        ustr_rec r{};
        r.kind = USTR_PUTMSG;
        r.ctllen = -1;
        r.datalen = datalen;
        m.insert(m.end(), reinterpret_cast<char *>(&r), reinterpret_cast<char *>(&r) + sizeof r);
        m.insert(m.end(), d, d + n);
    };
    put(3, "one", 3);
    put(3, "two", 3);
    put(10, "cut", 3); // says 10 bytes, 3 follow
    // All three records travel in one socket message, so the cut can only be noticed while
    // unpacking.
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), ssize_t(m.size()));
    std::vector<std::pair<uint32_t, std::string>> got; // kind, data
    std::vector<char> buf(USTR_MAXMSG);
    // Counts records, not receives, because the host may pack several answers into one socket
    // message.
    while (got.size() < 3) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << got.size() << " records";
        ssize_t k = recv(fd, buf.data(), buf.size(), 0);
        ASSERT_GT(k, 0);
        for (size_t off = 0; off < size_t(k);) {
            size_t len = ustr_rec_len(buf.data() + off, size_t(k) - off);
            // Also keeps the loop from spinning: a length of 0 would never advance off.
            ASSERT_GT(len, 0u);
            ustr_rec r;
            // Copied out because a record after a 3-byte payload need not be aligned for ustr_rec.
            memcpy(&r, buf.data() + off, sizeof r);
            got.emplace_back(r.kind, std::string(buf.data() + off + sizeof r, len - sizeof r));
            off += len;
        }
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(uint32_t(USTR_MSG), std::string("one")));
    EXPECT_EQ(got[1], std::make_pair(uint32_t(USTR_MSG), std::string("two")));
    // Only the kind is compared; the refusal must come third, after the echoes of both whole
    // records.
    EXPECT_EQ(got[2].first, uint32_t(USTR_REJECT));
    close(fd);
}

TEST_F(Served, IoctlOutcomes)
{
    int fd = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[8] = "abcdefg";
    strioctl sio{LOOP_ECHO, 0, 7, buf};
    EXPECT_EQ(str_ioctl(fd, I_STR, &sio), 0);
    EXPECT_EQ(sio.ic_len, 7);
    // A marker value: the 0 expected below shows that the call itself set errno.
    errno = 123;
    EXPECT_EQ(ioctl(fd, LOOP_RVAL, buf, 4), -1);
    EXPECT_EQ(errno, 0); // the module's status, not a transport failure
    int code = ENOSPC;
    EXPECT_EQ(ioctl(fd, LOOP_NAK, &code, 4), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Held beyond the client's timeout: ETIME, and the late answer is dropped.
    int ticks = 150;
    // The last argument is the client's timeout of 1 s, which runs out before the 150 ticks do.
    EXPECT_EQ(ioctl(fd, LOOP_HOLD, &ticks, 4, 1), -1);
    EXPECT_EQ(errno, ETIME);
    // About 1.7 s after the hold began its answer has been sent.
    usleep(700000);
    // The late answer carries return value 7, so getting 0 shows that it was not taken for the
    // answer to this echo.
    EXPECT_EQ(ioctl(fd, LOOP_ECHO, buf, 7), 0);
    ticks = 5;
    EXPECT_EQ(ioctl(fd, LOOP_HOLD, &ticks, 4, 5), 7); // answered later, within the timeout
    str_close(fd);
}

TEST_F(Served, LinkByDescriptorSurvivesItsClose)
{
    int up = str_open("/dev/loop", O_RDWR), low = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(up, 0);
    ASSERT_GE(low, 0);
    // 12345 is a number with no open descriptor behind it, hence EBADF from the link attempt.
    EXPECT_EQ(str_ioctl(up, I_PLINK, reinterpret_cast<void *>(intptr_t(12345))), -1);
    EXPECT_EQ(errno, EBADF);
    // I_PLINK takes the lower descriptor as the argument value itself, not through a pointer.
    int mux = str_ioctl(up, I_PLINK, reinterpret_cast<void *>(intptr_t(low)));
    EXPECT_GT(mux, 0);
    str_close(low);
    // Gives the host time to see the close; without it the count could be 2 merely because the
    // close was not handled yet.
    usleep(50000);
    EXPECT_EQ(opens(), 2u);
    char d[] = "down and up";
    // The text goes down the lower stream, is echoed there and comes up on the linking stream,
    // though the descriptor of the lower one is closed.
    EXPECT_EQ(ioctl(up, LOOP_DOWN, d, 11), 0);
    char db[32];
    strbuf gd{sizeof db, 0, db};
    int flags = 0;
    EXPECT_EQ(str_getmsg(up, nullptr, &gd, &flags), 0);
    EXPECT_EQ(std::string(db, size_t(gd.len)), "down and up");
    str_close(up);
}

TEST_F(Served, ClientDeathClosesItsStream)
{
    pid_t c = fork();
    if (c == 0) {
        int fd = str_open("/dev/loop", O_RDWR);
        int ticks = 0;
        // 0 ticks means the driver never answers, and a timeout of -1 means the client never gives
        // up, so the child stays inside this call.
        strioctl sio{LOOP_HOLD, -1, 4, reinterpret_cast<char *>(&ticks)};
        str_ioctl(fd, I_STR, &sio); // held forever; the child is killed here
        _exit(0);
    }
    // Waits up to about 2 s for the child to open its stream; killing it earlier would prove
    // nothing.
    for (int i = 0; i < 200 && opens() != 1; ++i)
        usleep(10000);
    EXPECT_EQ(opens(), 1u);
    // SIGKILL leaves the child no chance to close anything, so the host learns of it only by the
    // kernel closing the socket.
    kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
    for (int i = 0; i < 200 && opens() != 0; ++i)
        usleep(10000);
    EXPECT_EQ(opens(), 0u);
}

TEST_F(Served, MalformedRecordsAreRefusedAndHarmNoOne)
{
    // A well-behaved stream kept open throughout, to show at the end that the bad records did not
    // disturb it.
    int good = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(good, 0);
    ustr_rec h{};
    int fd = raw_open(&h);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(h.kind, uint32_t(USTR_OPENED));
    ustr_rec bad{};
    bad.kind = 99;
    std::string big(USTR_MAXPAYLOAD + 100, 'x');
    // Announces 10 control and 10 data bytes, but only the bare header is sent.
    ustr_rec lens{};
    lens.kind = USTR_PUTMSG;
    lens.ctllen = 10;
    lens.datalen = 10;
    struct {
        const void *p;
        size_t n;
        int err;
    } cases[] = {{"abc", 3, EINVAL},
                 {&bad, sizeof bad, EINVAL},
                 {big.data(), big.size(), EMSGSIZE},
                 {&lens, sizeof lens, EINVAL}};
    // The four cases share one connection, so each refusal also shows that the connection survived
    // the one before.
    for (auto &c : cases) {
        ASSERT_EQ(send(fd, c.p, c.n, 0), ssize_t(c.n));
        ustr_rec r{};
        ASSERT_EQ(recv(fd, &r, sizeof r, 0), ssize_t(sizeof r));
        EXPECT_EQ(r.kind, uint32_t(USTR_REJECT));
        EXPECT_EQ(r.error, c.err);
    }
    close(fd);
    char buf[4] = "ok";
    EXPECT_EQ(ioctl(good, LOOP_ECHO, buf, 2), 0);
    str_close(good);
    FILE *f = fopen((root + "/var/adm/messages").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = "";
    // Reads only the first log line, which belongs to the first case: 3 bytes are less than a
    // record header.
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_NE(strstr(line, "WARNING: host: loop: short record"), nullptr) << line;
    fclose(f);
}

// A client that closes while its answer is on the way: the answer's send
// fails inside the driver's service procedure or ioctl path; the stream must
// outlive that procedure, and every other stream keeps being served.
TEST_F(Served, CloseWithAnswerInFlightHarmsNoOne)
{
    int good = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(good, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/loop", root.c_str());
    int refused = 0;
    // The three kinds of request take turns, 200 rounds each, so that the answer comes from the
    // service procedure, the ioctl path and a timeout in turn.
    for (int i = 0; i < 600; ++i) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ustr_rec h{};
        ASSERT_EQ(recv(fd, &h, sizeof h, 0), ssize_t(sizeof h));
        // The driver has 32 minors and good holds one, so quick reopening can run out of them for
        // a while.
        if (h.error != 0) {
            /* no minor free while earlier streams wait to be torn down: try again */
            close(fd);
            ASSERT_LT(++refused, 5000) << "opens refused for good: " << h.error;
            usleep(1000);
            // Repeats the same round, so a refused open does not use up one of the 600.
            --i;
            continue;
        }
        unsigned char rec[sizeof(ustr_rec) + 4] = {};
        ustr_rec r{};
        int ticks = 1;
        switch (i % 3) {
        case 0: // echoed by the read service
            r.kind = USTR_PUTMSG;
            r.ctllen = -1;
            r.datalen = 4;
            break;
        case 1: // answered at once
            r.kind = USTR_IOCTL;
            r.id = 1;
            r.cmd = LOOP_ECHO;
            r.datalen = 4;
            break;
        default: // answered from a timeout
            r.kind = USTR_IOCTL;
            r.id = 1;
            r.cmd = LOOP_HOLD;
            r.datalen = 4;
            memcpy(rec + sizeof r, &ticks, 4);
        }
        memcpy(rec, &r, sizeof r);
        ASSERT_EQ(send(fd, rec, sizeof rec, 0), ssize_t(sizeof rec));
        // Closes without reading the answer, so the host may find the peer gone when it sends.
        close(fd);
    }
    char buf[4] = "ok";
    EXPECT_EQ(ioctl(good, LOOP_ECHO, buf, 2), 0);
    // The last streams may still be closing; up to about 3 s are allowed until only good is left.
    for (int i = 0; i < 300 && opens() != 1; ++i)
        usleep(10000);
    EXPECT_EQ(opens(), 1u);
    str_close(good);
    int st = 0;
    // With WNOHANG, 0 means the child is still running; its pid would mean that it had ended.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the host died";
}

// The host's log under root once it holds a count of repeated lines (or after 3 s).
static std::string log_with_count(const std::string &root)
{
    std::string log;
    for (int i = 0; i < 300 && log.find("more like this") == std::string::npos; ++i) {
        usleep(10000);
        // Opened afresh on each try to see lines added since; a file that does not exist yet just
        // gives an empty string.
        std::ifstream f(root + "/var/adm/messages");
        std::stringstream ss;
        ss << f.rdbuf();
        log = ss.str();
    }
    return log;
}

// A client that floods malformed records is cut off after a burst; the log
// holds its first line and a count, and other clients are served.
TEST_F(Served, FloodOfMalformedRecordsClosesTheConnection)
{
    int good = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(good, 0);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/loop", root.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ustr_rec h{};
    ASSERT_EQ(recv(fd, &h, sizeof h, 0), ssize_t(sizeof h));
    int sent = 0;
    // Stops early once the host has closed the connection. MSG_NOSIGNAL turns the SIGPIPE that
    // would kill the test into a failed send.
    for (; sent < 5000; ++sent)
        if (send(fd, "abc", 3, MSG_NOSIGNAL) != 3)
            break;
    int rejects = 0;
    for (;;) { // the connection ends after the burst
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "still open after " << rejects << " rejects";
        ssize_t n = recv(fd, &h, sizeof h, 0);
        // An orderly end (0) and a reset (-1) both count as the connection being closed.
        if (n <= 0)
            break;
        rejects++;
    }
    close(fd);
    // Up to 5000 bad records went out, so fewer than 100 refusals mean that the host stopped
    // answering long before the end.
    EXPECT_LT(rejects, 100);
    char buf[4] = "ok";
    EXPECT_EQ(ioctl(good, LOOP_ECHO, buf, 2), 0);
    str_close(good);
    std::string log = log_with_count(root);
    size_t lines = std::count(log.begin(), log.end(), '\n');
    // Leaves room for a few summary lines but not for one line per bad record.
    EXPECT_LE(lines, 4u) << log;
    EXPECT_NE(log.find("WARNING: host: loop: short record (record kind 0) from pid "), std::string::npos) << log;
    EXPECT_NE(log.find("malformed records within a second from pid"), std::string::npos) << log;
    EXPECT_NE(log.find("more like this within 1000 ms]"), std::string::npos) << log;
}

// The limiter counts per user, not per connection: a client that reconnects
// before each burst is cut off writes no more lines than one that stays.
TEST_F(Served, AReconnectingClientIsStillOneSource)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/loop", root.c_str());
    // 40 connections with 8 records each make 320 bad records; 8 stay below the cut-off, since
    // each one is expected to be answered.
    for (int conn = 0; conn < 40; ++conn) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ustr_rec h{};
        ASSERT_EQ(recv(fd, &h, sizeof h, 0), ssize_t(sizeof h));
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(send(fd, "abc", 3, MSG_NOSIGNAL), 3);
        for (int i = 0; i < 8; ++i) { /* each rejected: the host has read them all */
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1);
            ASSERT_EQ(recv(fd, &h, sizeof h, 0), ssize_t(sizeof h));
        }
        close(fd);
    }
    std::string log = log_with_count(root);
    // (a slow run may cross a few one-second windows: a line and a count each)
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 12) << log;
    EXPECT_NE(log.find("more like this within 1000 ms]"), std::string::npos) << log;
}

TEST_F(Served, KernelMemoryStaysInsideModuleMemory)
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDWR, "test");
    ASSERT_NE(kd, nullptr);
    struct nlist nl[3] = {{"loop_softc", 0, 0, 0}, {"missing", 0, 0, 0}, {nullptr, 0, 0, 0}};
    // kvm_nlist returns how many names it did not find: "missing" is the one. The entry with a
    // null name ends the list.
    EXPECT_EQ(kvm_nlist(kd, nl), 1);
    ASSERT_NE(nl[0].n_type, 0);
    uint32_t w[2];
    // The first 8 bytes are opens and magic, so w[1] is the magic set by loop_install.
    ASSERT_EQ(kvm_read(kd, nl[0].n_value, w, 8), 8);
    EXPECT_EQ(w[1], 0x10071007u);
    uint32_t v = 42;
    // Offset 8 skips opens and magic and lands on words[0], which the driver itself does not use.
    EXPECT_EQ(kvm_write(kd, nl[0].n_value + 8, &v, 4), 4);
    // Cleared so that the 42 below can only come from the read.
    w[0] = 0;
    ASSERT_EQ(kvm_read(kd, nl[0].n_value + 8, w, 4), 4);
    EXPECT_EQ(w[0], 42u);
    struct {
        unsigned long addr;
        size_t len;
    } outside[] = {{nl[0].n_value + nl[0].n_size - 2, 4}, {nl[0].n_value - 4, 4}, {0, 4}, {0x1000000000UL, 4}};
    for (auto &o : outside) {
        EXPECT_EQ(kvm_read(kd, o.addr, w, o.len), -1) << o.addr;
        EXPECT_EQ(kvm_write(kd, o.addr, w, o.len), -1) << o.addr;
    }
    kvm_close(kd);
}

TEST_F(Served, KstatReadAndRefusedWrite)
{
    int fd = str_open("/dev/loop", O_RDWR);
    kstat_client_value v[4];
    // Room for four values, but the driver defines two; the result is the number found.
    ASSERT_EQ(kstat_client_read("loop", 0, "", v, 4), 2);
    EXPECT_STREQ(v[0].name, "opens");
    // The stream opened above is the only one, and it must be open before the kstat is read.
    EXPECT_EQ(v[0].value.ul, 1u);
    EXPECT_EQ(v[1].value.ul, 0x10071007u);
    // The refusal comes from the driver's own update routine and travels back to the client as
    // errno.
    EXPECT_EQ(kstat_client_write("loop", 0, ""), -1);
    EXPECT_EQ(errno, EACCES);
    // Instance 5 was never created, so the lookup fails before an update routine is involved.
    EXPECT_EQ(kstat_client_read("loop", 5, "", v, 4), -1);
    EXPECT_EQ(errno, ENOENT);
    str_close(fd);
}

// Same fixture with a host that accepts only root as privileged; TearDown is inherited unchanged.
struct Unprivileged : Served {
    void SetUp() override { start("unpriv"); }
};

TEST_F(Unprivileged, CredentialsOfThePeerAreChecked)
{
    // The host judges the uid of the connecting process, which is this test, so as root the
    // refusals below would not occur.
    if (getuid() == 0)
        GTEST_SKIP() << "running as root: every peer is privileged";
    int fd = str_open("/dev/loop", O_RDWR);
    ASSERT_GE(fd, 0);
    // The EPERM is what drv_priv returned in the driver, passed on through the nak.
    EXPECT_EQ(ioctl(fd, LOOP_PRIV, nullptr, 0), -1);
    EXPECT_EQ(errno, EPERM);
    str_close(fd);
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, nullptr);
    ASSERT_NE(kd, nullptr);
    struct nlist nl[2] = {{"loop_softc", 0, 0, 0}, {nullptr, 0, 0, 0}};
    // Opening succeeds; the refusal shows only at the first request, as -1 and not as a count of
    // names not found.
    EXPECT_EQ(kvm_nlist(kd, nl), -1);
    kvm_close(kd);
}
