// dai_bench: DAI requests per second through a running atmkernel, against
// bare SOCK_SEQPACKET round trips in the same run: (a) GET_BRDS_STATE answered
// by the module vs a two-process echo; (b) signalling requests relayed through
// a fake daemon vs a three-process relay (client, middle, far end); (c) LEC
// MIB variables (class 0x17) of an enabled LEC against (a).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dai_api.h"
#include "drvrmsg.h"
#include "lanmux_rec.h"
#include "ustreams.h"

namespace
{

// Times request loops through the module against socket round trips made by bare_rate, and prints
// rates and ratios. main starts the host process, opens one stream and sends each request with
// ioctl_req, one at a time, reusing buffers built by req. The relayed test also needs daemon_loop
// in a forked process, which must report its registration over a pipe before timing starts. The
// bare runs use packets of 40 bytes, the size of the relayed request, and the same lockstep
// pattern of one request in flight.
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

/* echo side of a bare round trip: answers every packet until the peer leaves */
void echo_loop(int fd)
{
    char b[64];
    ssize_t n;
    while ((n = recv(fd, b, sizeof(b), 0)) > 0)
        send(fd, b, static_cast<size_t>(n), 0);
}

// Returns round trips per second. With hops of 1 the child echoes directly; otherwise the child
// forks a far end and passes each packet there and back, so every trip crosses two socket pairs.
double bare_rate(int n, int hops)
{
    int ab[2], bc[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ab);
    pid_t far = -1, mid = fork();
    if (mid == 0) {
        // The child must not keep the parent's end open, or its recv would never see the close
        // that ends the run.
        close(ab[0]);
        if (hops == 1)
            echo_loop(ab[1]);
        else {
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, bc);
            if (fork() == 0) {
                close(bc[0]);
                echo_loop(bc[1]);
                _exit(0);
            }
            // The far end keeps the only copy of bc[1], and has itself closed bc[0], so closing
            // bc[0] below is enough to end it.
            close(bc[1]);
            char b[64];
            ssize_t k;
            while ((k = recv(ab[1], b, sizeof(b), 0)) > 0) {
                send(bc[0], b, static_cast<size_t>(k), 0);
                k = recv(bc[0], b, sizeof(b), 0);
                send(ab[1], b, static_cast<size_t>(k), 0);
            }
            // This close must come before wait: it makes the far end's recv return 0, so that
            // process exits and can be collected.
            close(bc[0]);
            wait(nullptr);
        }
        _exit(0);
    }
    close(ab[1]);
    char b[40] = {};
    double t0 = now_s();
    for (int i = 0; i < n; i++) {
        send(ab[0], b, sizeof(b), 0);
        recv(ab[0], b, sizeof(b), 0);
    }
    double r = n / (now_s() - t0);
    // Closing the socket ends the child's loop; waiting first would block forever.
    close(ab[0]);
    waitpid(mid, nullptr, 0);
    (void)far;
    return r;
}

std::vector<uint8_t> req(int prim, int type, int size, int szio)
{
    std::vector<uint8_t> b(static_cast<size_t>(size), 0);
    auto *r = reinterpret_cast<req_param_t *>(b.data());
    r->prim = static_cast<uint16_t>(prim);
    r->type = static_cast<uint16_t>(type);
    r->size = static_cast<uint16_t>(size);
    r->SzIO = static_cast<uint16_t>(szio);
    // Zero in this field means success, so a zero-filled request that nobody served would look
    // answered. size must cover at least the request header.
    r->resp_status = REQ_NOT_SERVICED;
    return b;
}

int ioctl_req(int fd, std::vector<uint8_t> &b)
{
    // The whole buffer is the ioctl data, and the answer comes back in place, which is why callers
    // read resp_status from the same vector.
    struct strioctl sio = {DAIIOC_REQ, 0, static_cast<int>(b.size()), reinterpret_cast<char *>(b.data())};
    return str_ioctl(fd, I_STR, &sio);
}

/* the fake daemon: registers, then answers every relayed request */
void daemon_loop(int ready)
{
    int fd = str_open("/dev/lanmux", O_RDWR);
    uint32_t data[2] = {0, 0};
    struct strioctl sio = {ATMIOC_SIGREG, 0, sizeof(data), reinterpret_cast<char *>(data)};
    // Tells main whether registration worked; on 'n' main skips the relayed run.
    char ok = str_ioctl(fd, I_STR, &sio) < 0 ? 'n' : 'y';
    (void)!write(ready, &ok, 1);
    std::vector<uint8_t> buf(2048);
    for (;;) {
        struct strbuf d = {static_cast<int>(buf.size()), 0, reinterpret_cast<char *>(buf.data())};
        int flags = 0;
        if (str_getmsg(fd, nullptr, &d, &flags) < 0 || d.len <= 0)
            _exit(0);
        DRVRMSG h;
        memcpy(&h, buf.data(), sizeof(h));
        // Messages of other types are dropped without an answer.
        if (h.type != DRV_DAI)
            continue;
        auto *r = reinterpret_cast<req_param_t *>(buf.data() + sizeof(h));
        // The answer is the received message itself: the driver header stays as it came, the
        // request behind it is edited in place, and the same d.len bytes are written back.
        r->resp_status = 0;
        r->SzIO = static_cast<uint16_t>(h.length);
        struct iovec iov = {buf.data(), static_cast<size_t>(d.len)};
        str_writev(fd, &iov, 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 20000;
    std::string bin =
        getenv("ATM_BIN") ? getenv("ATM_BIN") : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    char root[] = "/tmp/daibench.XXXXXX";
    if (!mkdtemp(root)) {
        perror("dai_bench: mkdtemp");
        return 1;
    }
    setenv("ATM_ROOT", root, 1);
    std::string prog = bin + "/atmkernel";
    pid_t k = fork();
    if (k == 0) {
        // Keeps the host's standard output out of the results.
        int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        execl(prog.c_str(), "atmkernel", "-r", root, "-n", "1", static_cast<char *>(nullptr));
        // A failed exec ends with 127, which the status check below reports.
        _exit(127);
    }
    int kst = 0;
    waitpid(k, &kst, 0); /* the parent returns once the devices are ready */
    if (!WIFEXITED(kst) || WEXITSTATUS(kst) != 0) {
        fprintf(stderr, "dai_bench: cannot start %s\n", prog.c_str());
        return 1;
    }
    int fd = str_open("/dev/lanmux", O_RDWR);
    if (fd < 0) {
        perror("dai_bench: /dev/lanmux");
        return 1;
    }

    auto st = req(DAI_BRD_INFO, GET_BRDS_STATE, 32, 0);
    double t0 = now_s();
    for (int i = 0; i < n; i++)
        ioctl_req(fd, st);
    double dai = n / (now_s() - t0);
    double bare2 = bare_rate(n, 1);
    printf("GET_BRDS_STATE (module):   %9.0f req/s\n", dai);
    printf("bare round trip, 2 procs:  %9.0f /s   ratio %.2f (goal >= 0.5)\n", bare2, dai / bare2);

    /* (c) LEC MIB variables of an enabled PVC-only LEC, each of the served types in turn */
    auto init = req(DAI_LEC_CFG, LEC_INIT, 228, 0);
    uint32_t mfs = 1, config = 1;
    // Offsets are written as 16 for the request header plus the position in the data after it.
    init[16 + 4] = 0x47;
    memcpy(init.data() + 16 + 24, &mfs, 4);
    memcpy(init.data() + 16 + 64, &config, 4);
    ioctl_req(fd, init);
    // The MIB loop needs the LEC to exist, so it is skipped when LEC_INIT was not answered with
    // status 0.
    if (reinterpret_cast<req_param_t *>(init.data())->resp_status == 0) {
        std::vector<int> types;
        for (int t = 1; t <= 49; t++)
            if (t != 20 && t != 47 && t != 48)
                types.push_back(t);
        auto mib = req(DAI_LEC_MIB, 1, 64, 0);
        t0 = now_s();
        for (int i = 0; i < n; i++) {
            auto *r = reinterpret_cast<req_param_t *>(mib.data());
            // Leaving out three numbers from 1 to 49 gives 46 types, so i = 0 asks for type 1, i =
            // 45 for type 49 and i = 46 for type 1 again.
            r->type = static_cast<uint16_t>(types[static_cast<size_t>(i) % types.size()]);
            r->resp_status = REQ_NOT_SERVICED;
            ioctl_req(fd, mib);
        }
        double lm = n / (now_s() - t0);
        printf("LEC MIB variable (0x17):   %9.0f req/s   ratio %.2f to GET_BRDS_STATE (goal >= 0.8)\n", lm, lm / dai);
    }

    int p[2];
    (void)!pipe(p);
    pid_t d = fork();
    if (d == 0) {
        close(p[0]);
        daemon_loop(p[1]);
    }
    // With its own write end closed, main reads end of file instead of blocking if the child dies
    // before reporting; ok then stays 0.
    close(p[1]);
    char ok = 0;
    (void)!read(p[0], &ok, 1);
    int relayed_n = n / 2;
    double rel = 0;
    if (ok == 'y') {
        auto sig = req(DAI_SIG_INFO, 1, 40, 40);
        t0 = now_s();
        for (int i = 0; i < relayed_n; i++) {
            // The daemon's answer overwrote this field in the reused buffer, so it is restored
            // before every request.
            reinterpret_cast<req_param_t *>(sig.data())->SzIO = 40;
            ioctl_req(fd, sig);
        }
        rel = relayed_n / (now_s() - t0);
    }
    double bare3 = bare_rate(relayed_n, 2);
    printf("SIG_INFO_REQ (relayed):    %9.0f req/s\n", rel);
    printf("bare relay, 3 procs:       %9.0f /s   ratio %.2f\n", bare3, bare3 > 0 ? rel / bare3 : 0.0);

    str_close(fd);
    // The daemon loop waits for messages indefinitely, so it is stopped by a signal.
    kill(d, SIGKILL);
    waitpid(d, nullptr, 0);
    // The process started above has already exited and been collected; the host that keeps running
    // is found through its pid file.
    FILE *f = fopen((std::string(root) + "/var/run/atmkernel.pid").c_str(), "r");
    int hp = 0;
    if (f && fscanf(f, "%d", &hp) == 1 && hp > 0)
        kill(hp, SIGTERM);
    if (f)
        fclose(f);
    // That host is not a child that can be waited for, so it gets a fixed 200 ms before its
    // directory is removed.
    usleep(200000);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
