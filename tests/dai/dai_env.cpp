// The DAI test environment: atmkernel start and stop, kernel-memory reads,
// request helpers and the fake daemon.
#include "dai_env.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/test_proc.h"
#include "kvm.h"
#include "lanmux_rec.h"
#include "ustreams.h"

// Gives each test its own atmkernel process in a fresh temporary root and reaches it two ways:
// through ioctls and messages on /dev/lanmux streams, and by reading the module's structures out
// of kernel memory. start() has to come first, since it fills root_, from which the log and
// refusal paths are built, and exports ATM_ROOT. A request travels in one buffer: dai_buf() fills
// in the header, dai_ioctl() sends it, and hdr() and word() read the answer from the same bytes.
// FakeDaemon keeps a separate stream, which reg() must open before next(), send() or sync() can
// use it.
void DaiHost::start(const std::vector<std::string> &args)
{
    const char *bin = getenv("ATM_BIN");
    // A skip or a failed ASSERT returns from start() alone, so a SetUp with further steps has to
    // test for both before going on.
    if (!bin)
        GTEST_SKIP() << "ATM_BIN is not set: run through ctest";
    snprintf(root_, sizeof(root_), "/tmp/daitest.XXXXXX");
    ASSERT_NE(mkdtemp(root_), nullptr);
    setenv("ATM_ROOT", root_, 1);
    std::vector<std::string> argv = {"atmkernel", "-f", "-r", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string got;
    ASSERT_TRUE(test_start(&pid_, std::string(bin) + "/atmkernel", argv, "atmkernel: ready\n", nullptr, false, &got))
        << got;
}

void DaiHost::TearDown()
{
    test_stop(&pid_);
    // root_ is still empty when start() skipped, and then there is no tree to remove.
    if (root_[0]) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

std::string DaiHost::log() const
{
    std::ifstream f(path("/var/adm/messages"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

uint32_t DaiHost::softc_word(int adapter, size_t off)
{
    std::vector<uint8_t> sc(LANMUX_SOFTC_SIZE);
    unsigned long kaddr = 0;
    EXPECT_EQ(dai_softc(adapter, sc.data(), &kaddr), 0);
    uint32_t w;
    memcpy(&w, sc.data() + off, 4);
    return w;
}

int DaiHost::stream_count()
{
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, nullptr);
    if (!kd)
        return -1;
    struct nlist nl[2] = {};
    nl[0].n_name = "lanmux_strup";
    int n = -1;
    uint32_t p = 0;
    if (kvm_nlist(kd, nl) == 0 && kvm_read(kd, nl[0].n_value, &p, 4) == 4) {
        n = 0;
        // Each next is a 32-bit kernel address that needs its own kvm_read. The cap of 64 ends the
        // walk even if the list loops, and a failed read ends it with the count so far; -1 means
        // the list head could not be read.
        while (p && n < 64) {
            lanmuxstr s;
            if (kvm_read(kd, p, &s, sizeof(s)) != static_cast<ssize_t>(sizeof(s)))
                break;
            n++;
            p = s.next;
        }
    }
    kvm_close(kd);
    return n;
}

void DaiHost::refuse(int adapter, int cmd, int sub, int err)
{
    std::ofstream f(path("/var/run/atmsim.refuse"), std::ios::app);
    f << adapter << ' ' << cmd << ' ' << sub << ' ' << err << '\n';
}

std::vector<uint8_t> dai_buf(int prim, int type, int link, int size, int szio)
{
    // The header is written below, so the buffer never drops under 16 bytes, while the size field
    // keeps the caller's value: size 8 gives 16 bytes with r->size 8.
    std::vector<uint8_t> b(size < 16 ? 16 : size, 0);
    req_param_t *r = hdr(b);
    r->prim = static_cast<uint16_t>(prim);
    r->type = static_cast<uint16_t>(type);
    r->link = static_cast<uint8_t>(link);
    r->size = static_cast<uint16_t>(size);
    r->SzIO = static_cast<uint16_t>(szio);
    r->resp_status = REQ_NOT_SERVICED;
    return b;
}

req_param_t *hdr(std::vector<uint8_t> &b) { return reinterpret_cast<req_param_t *>(b.data()); }

// A return of 0 says nothing about the request's own outcome, which callers must read from
// resp_status.
int dai_ioctl(int fd, std::vector<uint8_t> &b, int count)
{
    struct strioctl sio = {DAIIOC_REQ, 0, count < 0 ? static_cast<int>(b.size()) : count,
                           reinterpret_cast<char *>(b.data())};
    errno = 0;
    int rc = str_ioctl(fd, I_STR, &sio);
    return rc < 0 && errno ? errno : 0;
}

uint32_t word(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t w = 0;
    if (off + 4 <= b.size())
        memcpy(&w, b.data() + off, 4);
    return w;
}

int FakeDaemon::reg(uint32_t *count)
{
    if (fd < 0)
        fd = str_open("/dev/lanmux", O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return errno;
    uint32_t data[2] = {0, 0};
    struct strioctl sio = {ATMIOC_SIGREG, 0, sizeof(data), reinterpret_cast<char *>(data)};
    errno = 0;
    if (str_ioctl(fd, I_STR, &sio) < 0)
        return errno ? errno : -1;
    if (count)
        *count = data[0];
    return 0;
}

bool FakeDaemon::next(DRVRMSG *h, std::vector<uint8_t> *body, int wait_ms)
{
    std::vector<uint8_t> buf(2048);
    /* the library may already hold messages read while it waited for an ioctl answer */
    for (int waited = 0;; waited += 10) {
        struct strbuf d = {static_cast<int>(buf.size()), 0, reinterpret_cast<char *>(buf.data())};
        int flags = 0;
        if (str_getmsg(fd, nullptr, &d, &flags) >= 0) {
            if (d.len < static_cast<int>(sizeof(DRVRMSG)))
                return false;
            memcpy(h, buf.data(), sizeof(*h));
            body->assign(buf.begin() + sizeof(DRVRMSG), buf.begin() + d.len);
            return true;
        }
        // Only EAGAIN is retried. With wait_ms 100 there are at most eleven reads, with polls of
        // up to 10 ms between them.
        if (errno != EAGAIN || waited >= wait_ms)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
}

int FakeDaemon::send(uint32_t type, const void *body, size_t len)
{
    // The length in the header counts the body alone, without the header's own bytes.
    DRVRMSG h = {static_cast<uint32_t>(len), type};
    struct iovec iov[2] = {{&h, sizeof(h)}, {const_cast<void *>(body), len}};
    return str_writev(fd, iov, 2) < 0 ? -1 : 0;
}

void FakeDaemon::sync()
{
    auto b = dai_buf(DAI_VC_INFO, 1, 0, 24);
    dai_ioctl(fd, b);
}

FakeDaemon::~FakeDaemon()
{
    if (fd >= 0)
        str_close(fd);
}
