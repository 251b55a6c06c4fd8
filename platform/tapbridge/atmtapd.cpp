/*
 * atmtapd: makes DLPI interfaces of /dev/lanmux real Linux network interfaces.
 * For each PPA it attaches and binds a raw stream, creates the TAP device
 * lanmux<PPA> (optionally in a named network namespace), brings it up with the
 * link's MAC address and copies Ethernet frames both ways. One thread, poll().
 * A raw stream of a token-ring LEC carries 802.5 frames, so such a LEC is served
 * in unit-data mode: DL_UNITDATA_IND up (canonical addresses, the SAP as type),
 * DL_UNITDATA_REQ down; the mode follows the LEC's LAN type (running, or its
 * ElanType in the configuration file) or -t. The devices, detaching and the
 * drop counts (a thread of their own beside this loop) are tap_life.cpp's.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfgfile.h"
#include "lanmux_dlpi.h"
#include "tap_life.h"
#include "ustreams.h"

#define TAP_MAC_HDR   14
#define TAP_MAX_FRAME (TAP_MAC_HDR + LANMUX_MAX_SDU)
#define TAP_SAP       0x0800 /* bound as IP would; promiscuous at SAP level for ARP and the rest */
#define TAP_MIN_TYPE  0x0600 /* below: an 802.3 length, which an 802.5 LANE frame cannot carry as its SNAP type */

struct tap_if {
    unsigned ppa;
    int str = -1; /* /dev/lanmux stream */
    int tap = -1;
    bool unitdata = false; /* DL_UNITDATA_REQ/IND instead of raw frames */
    unsigned long to_module = 0, to_tap = 0, dropped = 0;
};

static volatile sig_atomic_t tap_stop;
static void tap_on_term(int) { tap_stop = 1; }

static void usage(void) { fprintf(stderr, "usage: atmtapd [-f] [-t] [-r root] [-N netns] ppa [ppa...]\n"); }

/* one DLPI request and its answer; the answer's primitive, or -1 */
static int dlpi_call(int fd, const void *req, int len, uint8_t *ans, int anslen, uint32_t *dl_err)
{
    struct strbuf c = {0, len, static_cast<char *>(const_cast<void *>(req))};
    if (str_putmsg(fd, &c, nullptr, 0) != 0)
        return -1;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        return -1;
    struct strbuf a = {anslen, 0, reinterpret_cast<char *>(ans)};
    struct strbuf d = {0, 0, nullptr};
    int flags = 0;
    if (str_getmsg(fd, &a, &d, &flags) < 0 || a.len < 4)
        return -1;
    uint32_t prim;
    memcpy(&prim, ans, 4);
    if (prim == DL_ERROR_ACK && a.len >= static_cast<int>(sizeof(dl_error_ack_t)))
        memcpy(dl_err, ans + 8, 4);
    return static_cast<int>(prim);
}

/* a LEC link emulating a token ring: DL_INFO_ACK says so once the LEC runs; before
 * that its configuration section does (ElanType non-zero) */
static bool tap_is_tr(tap_if *t)
{
    uint8_t ans[256];
    uint32_t e = 0;
    dl_info_req_t ir = {DL_INFO_REQ};
    if (dlpi_call(t->str, &ir, sizeof(ir), ans, sizeof(ans), &e) == DL_INFO_ACK) {
        dl_info_ack_t ia;
        memcpy(&ia, ans, sizeof(ia));
        if (ia.dl_mac_type == DL_TPR)
            return true;
    }
    unsigned link = t->ppa % 32;
    if (link >= 16)
        return false;
    char sect[32];
    snprintf(sect, sizeof sect, "/Adapter%u/LEC%u", t->ppa / 32, link);
    SectHandle *h = OpenSection("/etc/atm/vrconf", sect, SECT_READ);
    if (!h)
        return false;
    int32_t type = 0;
    int rc = ReadKey(h, "ElanType", &type, T_INT, 4);
    CloseSection(h);
    return rc == 0 && type != 0;
}

/* attach, bind, promiscuous SAP, raw mode (not in unit-data mode); the link's MAC into mac */
static int tap_open_stream(tap_if *t, uint8_t *mac)
{
    t->str = str_open("/dev/lanmux", O_RDWR);
    if (t->str < 0) {
        fprintf(stderr, "atmtapd: cannot open /dev/lanmux: %s\n", strerror(errno));
        return -1;
    }
    uint8_t ans[256];
    uint32_t e = 0;
    dl_attach_req_t ar = {DL_ATTACH_REQ, t->ppa};
    if (dlpi_call(t->str, &ar, sizeof(ar), ans, sizeof(ans), &e) != DL_OK_ACK) {
        fprintf(stderr, "atmtapd: PPA %u: attach refused (DLPI error %u)\n", t->ppa, e);
        return -1;
    }
    dl_bind_req_t br = {DL_BIND_REQ, TAP_SAP, 0, DL_CLDLS, 0, 0};
    if (dlpi_call(t->str, &br, sizeof(br), ans, sizeof(ans), &e) != DL_BIND_ACK) {
        fprintf(stderr, "atmtapd: PPA %u: bind refused (DLPI error %u)\n", t->ppa, e);
        return -1;
    }
    for (uint32_t level : {DL_PROMISC_SAP, DL_PROMISC_MULTI}) {
        dl_promiscon_req_t pr = {DL_PROMISCON_REQ, level};
        if (dlpi_call(t->str, &pr, sizeof(pr), ans, sizeof(ans), &e) != DL_OK_ACK) {
            fprintf(stderr, "atmtapd: PPA %u: promiscuous mode refused (DLPI error %u)\n", t->ppa, e);
            return -1;
        }
    }
    dl_phys_addr_req_t pa = {DL_PHYS_ADDR_REQ, DL_CURR_PHYS_ADDR};
    if (dlpi_call(t->str, &pa, sizeof(pa), ans, sizeof(ans), &e) != DL_PHYS_ADDR_ACK) {
        fprintf(stderr, "atmtapd: PPA %u: no physical address (DLPI error %u)\n", t->ppa, e);
        return -1;
    }
    dl_phys_addr_ack_t ack;
    memcpy(&ack, ans, sizeof(ack));
    if (ack.dl_addr_length != 6 || ack.dl_addr_offset > sizeof(ans) - 6)
        return -1;
    memcpy(mac, ans + ack.dl_addr_offset, 6);
    if (!t->unitdata)
        t->unitdata = tap_is_tr(t);
    if (t->unitdata)
        return 0;
    struct strioctl sio = {DLIOCRAW, 0, 0, nullptr};
    if (str_ioctl(t->str, I_STR, &sio) < 0) {
        fprintf(stderr, "atmtapd: PPA %u: raw mode refused: %s\n", t->ppa, strerror(errno));
        return -1;
    }
    return 0;
}

static int tap_create(tap_if *t, const uint8_t *mac)
{
    t->tap = tap_dev_open(t->ppa, mac);
    return t->tap < 0 ? -1 : 0;
}

/* a TAP frame as DL_UNITDATA_REQ: its destination and type as the DLSAP address, the rest as data */
static int tap_send_unitdata(tap_if *t, const uint8_t *frame, size_t n)
{
    uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (type < TAP_MIN_TYPE || n == TAP_MAC_HDR) {
        errno = EINVAL;
        return -1;
    }
    uint8_t req[DL_UNITDATA_REQ_SIZE];
    dl_unitdata_req_t u = {DL_UNITDATA_REQ, 8, sizeof(dl_unitdata_req_t), 0, 0};
    memcpy(req, &u, sizeof(u));
    memcpy(req + sizeof(u), frame, 6);
    memcpy(req + sizeof(u) + 6, &type, 2); /* the SAP in host order */
    struct strbuf c = {0, static_cast<int>(sizeof(req)), reinterpret_cast<char *>(req)};
    struct strbuf d = {0, static_cast<int>(n - TAP_MAC_HDR),
                       const_cast<char *>(reinterpret_cast<const char *>(frame)) + TAP_MAC_HDR};
    return str_putmsg(t->str, &c, &d, 0);
}

/* Frames toward the module are gathered and sent several to a socket message; when the
 * kernel host's socket is full the bridge stops reading the TAP (its queue holds the
 * sender) and keeps the one frame the stream did not take until the socket has room. */
struct tap_flow {
    std::vector<uint8_t> held; /* a frame the stream refused with EAGAIN */
    bool blocked = false;      /* waiting for POLLOUT on the stream */
};

/* one frame down the stream: 0 taken or dropped, -1 the stream is full (EAGAIN) */
static int tap_frame_down(tap_if *t, const uint8_t *buf, size_t n)
{
    int rc = t->unitdata ? tap_send_unitdata(t, buf, n) : (str_write(t->str, buf, n) == static_cast<ssize_t>(n) ? 0 : -1);
    if (rc == 0) {
        t->to_module++;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return -1;
    t->dropped++;
    return 0;
}

/* the frames gathered and the held one, once the stream takes them; false while it is full */
static bool tap_unblock(tap_if *t, tap_flow *f)
{
    if (!f->blocked)
        return true;
    if (str_flush(t->str) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (!f->held.empty() && tap_frame_down(t, f->held.data(), f->held.size()) != 0)
        return false;
    f->held.clear();
    f->blocked = false;
    return true;
}

/* TAP frames down the stream: an Ethernet header and at most the module's SDU */
static void tap_to_module(tap_if *t, tap_flow *f)
{
    static uint8_t buf[TAP_MAX_FRAME + 1];
    if (!tap_unblock(t, f))
        return;
    for (int i = 0; i < 64; i++) {
        ssize_t n = read(t->tap, buf, sizeof(buf));
        if (n < 0)
            break;
        if (n < TAP_MAC_HDR || n > TAP_MAX_FRAME) {
            t->dropped++;
            continue;
        }
        if (tap_frame_down(t, buf, static_cast<size_t>(n)) != 0) {
            f->held.assign(buf, buf + n);
            f->blocked = true;
            return;
        }
    }
    if (str_flush(t->str) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        f->blocked = true;
}

/* the Ethernet header of a DL_UNITDATA_IND: destination, source, the destination's SAP as type */
static int unitdata_header(const uint8_t *ctl, int len, uint8_t *hdr)
{
    dl_unitdata_ind_t u;
    if (len < static_cast<int>(sizeof(u)))
        return -1;
    memcpy(&u, ctl, sizeof(u));
    if (u.dl_primitive != DL_UNITDATA_IND || u.dl_dest_addr_length != 8 || u.dl_src_addr_length != 8 ||
        u.dl_dest_addr_offset > static_cast<uint32_t>(len) - 8 || u.dl_src_addr_offset > static_cast<uint32_t>(len) - 8)
        return -1;
    uint16_t type;
    memcpy(hdr, ctl + u.dl_dest_addr_offset, 6);
    memcpy(hdr + 6, ctl + u.dl_src_addr_offset, 6);
    memcpy(&type, ctl + u.dl_dest_addr_offset + 6, 2);
    hdr[12] = static_cast<uint8_t>(type >> 8);
    hdr[13] = static_cast<uint8_t>(type);
    return 0;
}

/* one message from the stream: raw mode gives the whole frame in the data part;
 * 1 when none is there */
static int module_to_tap(tap_if *t)
{
    static uint8_t data[TAP_MAX_FRAME + 1];
    uint8_t ctl[256];
    struct strbuf c = {sizeof(ctl), 0, reinterpret_cast<char *>(ctl)};
    struct strbuf d = {sizeof(data), 0, reinterpret_cast<char *>(data)};
    int flags = 0;
    int rc = str_getmsg(t->str, &c, &d, &flags);
    if (rc < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
    if (t->unitdata) {
        uint8_t hdr[TAP_MAC_HDR];
        if (rc != 0 || unitdata_header(ctl, c.len, hdr) != 0 || d.len < 0 || d.len > LANMUX_MAX_SDU) {
            t->dropped++;
            return 0;
        }
        struct iovec iov[2] = {{hdr, sizeof(hdr)}, {data, static_cast<size_t>(d.len)}};
        if (writev(t->tap, iov, 2) == static_cast<ssize_t>(sizeof(hdr)) + d.len)
            t->to_tap++;
        else
            t->dropped++;
        return 0;
    }
    if (c.len > 0 || rc != 0 || d.len < TAP_MAC_HDR || d.len > TAP_MAX_FRAME) {
        t->dropped++; /* DLPI indications, truncated or short frames are not frames for the TAP */
        return 0;
    }
    if (write(t->tap, data, static_cast<size_t>(d.len)) == d.len)
        t->to_tap++;
    else
        t->dropped++;
    return 0;
}

/* takes the stream's messages while they are there; -1 when the stream failed */
static int tap_take(tap_if *t)
{
    for (int k = 0; k < 256; k++) {
        int r = module_to_tap(t);
        if (r < 0)
            return -1;
        if (r > 0 || str_pending(t->str) <= 0)
            break; /* what is left is for the next poll */
    }
    return 0;
}

/* copies frames both ways until a signal; -1 when a stream failed */
static int tap_loop(std::vector<tap_if> &ifs)
{
    std::vector<tap_flow> flow(ifs.size());
    for (auto &t : ifs) {
        fcntl(t.str, F_SETFL, fcntl(t.str, F_GETFL) | O_NONBLOCK);
        str_gather(t.str, 1);
    }
    std::vector<struct pollfd> pfd(2 * ifs.size());
    while (!tap_stop) {
        /* messages the stream library already holds are invisible to poll: take them first */
        for (auto &t : ifs)
            if (str_pending(t.str) > 0 && tap_take(&t) != 0)
                return -1;
        for (size_t i = 0; i < ifs.size(); i++) {
            pfd[2 * i] = {ifs[i].tap, static_cast<short>(flow[i].blocked ? 0 : POLLIN), 0};
            pfd[2 * i + 1] = {ifs[i].str, static_cast<short>(POLLIN | (flow[i].blocked ? POLLOUT : 0)), 0};
        }
        int n = poll(pfd.data(), pfd.size(), 500);
        if (n < 0 && errno != EINTR)
            break;
        for (size_t i = 0; n > 0 && i < ifs.size(); i++) {
            if (pfd[2 * i + 1].revents & (POLLHUP | POLLERR)) {
                fprintf(stderr, "atmtapd: PPA %u: the kernel host closed the stream\n", ifs[i].ppa);
                return -1;
            }
            if ((pfd[2 * i + 1].revents & POLLIN) && tap_take(&ifs[i]) != 0)
                return -1;
            if ((pfd[2 * i].revents & POLLIN) || (pfd[2 * i + 1].revents & POLLOUT))
                tap_to_module(&ifs[i], &flow[i]);
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *netns = nullptr;
    bool unitdata = false, foreground = false;
    int c;
    while ((c = getopt(argc, argv, "ftr:N:")) != -1) {
        switch (c) {
        case 'f':
            foreground = true;
            break;
        case 't':
            unitdata = true;
            break;
        case 'r':
            setenv("ATM_ROOT", optarg, 1);
            break;
        case 'N':
            netns = optarg;
            break;
        default:
            usage();
            return 2;
        }
    }
    if (optind >= argc) {
        usage();
        return 2;
    }
    std::vector<tap_if> ifs;
    for (int i = optind; i < argc; i++) {
        char *end;
        unsigned long ppa = strtoul(argv[i], &end, 10);
        if (*argv[i] == 0 || *end || ppa > 8 * 32 - 1) {
            fprintf(stderr, "atmtapd: bad PPA %s\n", argv[i]);
            return 2;
        }
        tap_if t;
        t.ppa = static_cast<unsigned>(ppa);
        t.unitdata = unitdata;
        ifs.push_back(t);
    }
    tap_detach(foreground);
    std::vector<std::vector<uint8_t>> macs(ifs.size(), std::vector<uint8_t>(6));
    for (size_t i = 0; i < ifs.size(); i++) {
        if (tap_open_stream(&ifs[i], macs[i].data()) != 0)
            return 1;
        if (ifs[i].unitdata)
            printf("atmtapd: lanmux%u: unit-data mode\n", ifs[i].ppa);
    }
    if (netns) {
        if (strchr(netns, '/') || strcmp(netns, ".") == 0 || strcmp(netns, "..") == 0) {
            fprintf(stderr, "atmtapd: bad namespace name %s\n", netns);
            return 2;
        }
        std::string path = std::string("/var/run/netns/") + netns;
        int nfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nfd < 0 || setns(nfd, CLONE_NEWNET) != 0) {
            fprintf(stderr, "atmtapd: cannot enter namespace %s: %s\n", netns, strerror(errno));
            return 1;
        }
        close(nfd);
    }
    for (size_t i = 0; i < ifs.size(); i++)
        if (tap_create(&ifs[i], macs[i].data()) != 0)
            return 1;

    struct sigaction sa = {};
    sa.sa_handler = tap_on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::vector<unsigned> ppas;
    std::vector<int> taps;
    for (auto &t : ifs) {
        ppas.push_back(t.ppa);
        taps.push_back(t.tap);
    }
    tap_drops_start(ppas, taps);
    tap_ready(foreground);

    if (tap_loop(ifs) != 0)
        return 1;
    for (auto &t : ifs) {
        close(t.tap);
        str_close(t.str);
    }
    return 0;
}
