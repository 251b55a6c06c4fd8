/*
 * atmtapd's TAP devices, its detaching and the drop counts of its devices.
 * The drop counter runs in a thread of its own; it only reads the kstats and
 * writes to the TAP descriptors, which the data loop never closes while running.
 */
#include "tap_life.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "kstat_client.h"
#include "kvm.h"
#include "lane_ctl.h"
#include "lanmux_rec.h"
#include "lec_rec.h"
#include "sysroot.h"

#define TAP_CLIP_LINK 16
#define TAP_CLIP_MTU  9180 /* the Classical IP interface's MTU, as the module gives it */

/* The MTU the module gives the link's interface (the daemon sets it when a LEC
 * becomes ready): 9180 for Classical IP; a running LEC's from its frame size;
 * 0 for a LEC not enabled. */
static int tap_link_mtu(unsigned ppa)
{
    unsigned adapter = ppa / 32, link = ppa % 32;
    if (link == TAP_CLIP_LINK)
        return TAP_CLIP_MTU;
    if (link >= LANMUX_LECS)
        return 0;
    kvm_t *kd = kvm_open(nullptr, nullptr, nullptr, O_RDONLY, "atmtapd");
    if (!kd)
        return 0;
    struct nlist nl[2] = {};
    nl[0].n_name = "lanmux_softc";
    lec_t l = {};
    int mtu = 0;
    if (kvm_nlist(kd, nl) == 0 && nl[0].n_value &&
        kvm_read(
            kd, nl[0].n_value + adapter * sizeof(lanmux_softc_t) + offsetof(lanmux_softc_t, lec) + link * sizeof(lec_t),
            &l, sizeof l) == static_cast<ssize_t>(sizeof l) &&
        l.state != LEC_NOT_ENABLED)
        mtu = lec_mtu(&l);
    kvm_close(kd);
    return mtu > 0 ? mtu : 0;
}

#define TAP_TX_QUEUE 8192 /* frames; Linux's default is 500 */

static int ready_fd = -1; /* the waiting parent's pipe, in a detached child */

static int tap_if_ioctl(int s, unsigned long req, struct ifreq *ifr, const char *what)
{
    if (ioctl(s, req, ifr) == 0)
        return 0;
    fprintf(stderr, "atmtapd: cannot %s %s: %s\n", what, ifr->ifr_name, strerror(errno));
    return -1;
}

int tap_dev_open(unsigned ppa, const uint8_t *mac)
{
    int tap = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (tap < 0) {
        fprintf(stderr, "atmtapd: cannot open /dev/net/tun: %s\n", strerror(errno));
        return -1;
    }
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "lanmux%u", ppa);
    bool existed = if_nametoindex(ifr.ifr_name) != 0;
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (ioctl(tap, TUNSETIFF, &ifr) < 0) {
        fprintf(stderr, "atmtapd: cannot %s %s: %s\n", existed ? "take over" : "create", ifr.ifr_name, strerror(errno));
        close(tap);
        return -1;
    }
    /* the device outlives this bridge: a restarted one finds it as it was */
    if (ioctl(tap, TUNSETPERSIST, 1) < 0) {
        fprintf(stderr, "atmtapd: cannot keep %s: %s\n", ifr.ifr_name, strerror(errno));
        close(tap);
        return -1;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        close(tap);
        return -1;
    }
    int rc = tap_if_ioctl(s, SIOCGIFHWADDR, &ifr, "read the address of");
    if (rc == 0 && memcmp(ifr.ifr_hwaddr.sa_data, mac, 6) != 0) {
        ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
        rc = tap_if_ioctl(s, SIOCSIFHWADDR, &ifr, "set the address of");
    }
    int mtu = existed ? 0 : tap_link_mtu(ppa);
    if (rc == 0 && mtu > 0) {
        ifr.ifr_mtu = mtu;
        rc = tap_if_ioctl(s, SIOCSIFMTU, &ifr, "set the MTU of");
    }
    /* room for a TCP window while this bridge holds the device back (the
       host's socket full): the queue waits instead of dropping */
    if (rc == 0 && !existed) {
        ifr.ifr_qlen = TAP_TX_QUEUE;
        rc = tap_if_ioctl(s, SIOCSIFTXQLEN, &ifr, "set the queue length of");
    }
    if (rc == 0)
        rc = tap_if_ioctl(s, SIOCGIFFLAGS, &ifr, "bring up");
    if (rc == 0 && !(ifr.ifr_flags & IFF_UP)) {
        ifr.ifr_flags |= IFF_UP;
        rc = tap_if_ioctl(s, SIOCSIFFLAGS, &ifr, "bring up");
    }
    close(s);
    if (rc != 0) {
        close(tap);
        return -1;
    }
    return tap;
}

int tap_detach(bool foreground)
{
    if (foreground)
        return 0;
    int p[2];
    if (pipe(p) != 0) {
        perror("atmtapd: pipe");
        exit(1);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("atmtapd: fork");
        exit(1);
    }
    if (pid > 0) {
        close(p[1]);
        char c = 0;
        ssize_t n;
        while ((n = read(p[0], &c, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1 && c == 'R') {
            printf("atmtapd: ready\n");
            exit(0);
        }
        exit(1);
    }
    close(p[0]);
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    ready_fd = p[1];
    setsid();
    return 0;
}

void tap_ready(bool foreground)
{
    if (foreground) {
        printf("atmtapd: ready\n");
        fflush(stdout);
        return;
    }
    fflush(stdout);
    std::string log = atm_path(std::string("/var/adm/atmtapd.log"));
    atm_mkparents(log.c_str());
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    int lg = atm_open_nofollow(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (nul >= 0) {
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(lg >= 0 ? lg : nul, 2);
    }
    if (nul > 2)
        close(nul);
    if (lg > 2)
        close(lg);
    if (write(ready_fd, "R", 1) != 1)
        exit(1);
    close(ready_fd);
    ready_fd = -1;
}

/* A TAP device offers no way to add to its counters, but counts a frame written
 * to it that it cannot copy in as a dropped received frame. */
void tap_count_dropped(int tap, unsigned long n)
{
    static void *unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (unreadable == MAP_FAILED || n == 0)
        return;
    uint8_t vnet[64] = {}; /* a virtio header, when the device was set to take one */
    int vlen = 0;
    struct ifreq ifr = {};
    if (ioctl(tap, TUNGETIFF, &ifr) == 0 && (ifr.ifr_flags & IFF_VNET_HDR) &&
        (ioctl(tap, TUNGETVNETHDRSZ, &vlen) != 0 || vlen < 0 || vlen > static_cast<int>(sizeof vnet)))
        return;
    struct iovec iov[2] = {{vnet, static_cast<size_t>(vlen)}, {unreadable, 60}};
    for (unsigned long i = 0; i < n; i++)
        if (writev(tap, vlen ? iov : iov + 1, vlen ? 2 : 1) >= 0 || errno != EFAULT)
            return;
}

namespace
{
struct drop_watch {
    std::vector<unsigned> ppas;
    std::vector<int> taps;
};
} // namespace

static int read_norcvbuf(unsigned ppa, uint32_t *out)
{
    struct kstat_client_value v[16];
    int n = kstat_client_read("lanmux", static_cast<int>(ppa), "", v, 16);
    for (int i = 0; i < n; i++)
        if (strcmp(v[i].name, "norcvbuf") == 0) {
            *out = v[i].value.ul;
            return 0;
        }
    return -1;
}

static void *drop_watch_run(void *arg)
{
    auto *w = static_cast<drop_watch *>(arg);
    std::vector<uint32_t> last(w->ppas.size());
    std::vector<bool> known(w->ppas.size(), false);
    for (;;) {
        for (size_t i = 0; i < w->ppas.size(); i++) {
            uint32_t now;
            if (read_norcvbuf(w->ppas[i], &now) != 0)
                continue;
            /* shortages from before this bridge are not its device's; a count that went back
               is a new kernel host's */
            if (known[i] && now > last[i])
                tap_count_dropped(w->taps[i], now - last[i]);
            last[i] = now;
            known[i] = true;
        }
        sleep(1);
    }
    return nullptr;
}

void tap_drops_start(const std::vector<unsigned> &ppas, const std::vector<int> &taps)
{
    auto *w = new drop_watch{ppas, taps};
    pthread_t t;
    if (pthread_create(&t, nullptr, drop_watch_run, w) != 0) {
        fprintf(stderr, "atmtapd: no drop counting: %s\n", strerror(errno));
        delete w;
        return;
    }
    pthread_detach(t);
}
