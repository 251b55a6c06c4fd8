// A kernel host with the module and its LES/BUS, one adapter linked to a
// stand-in switch line (frames both ways through a socket), a registered
// stand-in daemon whose stream carries the LES's call requests, and the
// virtual clock. Messages from the daemon go through the call-API bridge.
#ifndef LES_FIXTURE_H
#define LES_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_line.h"
#include "atmsim.h"
#include "khost.h"
#include "lane_frames.h"
#include "lanmux_fixture.h"
#include "les.h"

using Bytes = std::vector<uint8_t>;

// Tests act from two sides: as the daemon through d_ and the call API, and as the switch through
// cfd_. The helpers that send call settle() afterwards and those that read call it first, so a
// test sees the finished effect of each step without waiting.
class LesHost : public LanmuxHost
{
protected:
    int lfd_ = -1, cfd_ = -1;
    kstr_t *lm_ = nullptr, *d_ = nullptr;
    // Raised before each use, so the first call gets 0x1001 and no two calls of a test share an
    // id.
    uint32_t daemon_id_ = 0x1000;
    // Bytes 13 to 18 are the ESI. SetUp gives the same six bytes to the simulated adapter and to
    // its configuration as the MAC address.
    const uint8_t addr_[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0,    0, 0,    0xf2,
                               0x15, 0, 0, 0x00, 0x20, 0x48, 0x10, 0, 0x50, 0};

    void SetUp() override
    {
        snprintf(root_, sizeof(root_), "/tmp/lestest.XXXXXX");
        ASSERT_NE(mkdtemp(root_), nullptr);
        std::string path = std::string(root_) + "/switch";
        // The listener has to exist before the simulated adapter is given its path and polled, or
        // there is nothing to connect to.
        ASSERT_GE(lfd_ = test_line_listen(path), 0);
        host_config hc = {root_, 1, 0, 0};
        ASSERT_EQ(host_init(&hc), 0);
        ASSERT_EQ(_init(), 0);
        atmsim_options o = {};
        o.count = 1;
        memcpy(o.mac[0], addr_ + 13, 6);
        o.max_vci[0] = 4095;
        o.port[0] = 0;
        o.switch_path = path.c_str();
        ASSERT_EQ(atmsim_init(&o), 0);
        cred_t cr = {};
        cr.cr_uid = getuid();
        int err = 0, ol = 0;
        lm_ = kstr_open("lanmux", &cr, &err);
        ASSERT_NE(lm_, nullptr);
        atm_config_t c = {};
        memcpy(c.macaddr, addr_ + 13, 6);
        c.line_type = 4;
        c.max_vci = 4095;
        ASSERT_GE(kstr_ioctl(lm_, ATMIOC_CONFIG, &c, sizeof(c), 0, &ol, &err), 0);
        kstr_t *drv = kstr_open("atmsim0", &cr, &err);
        ASSERT_GE(kstr_plink(lm_, drv, &err), 0);
        // The persistent link keeps the driver under the multiplexer, so this handle is no longer
        // needed.
        kstr_close(drv);
        // This poll lets the adapter connect, so that the blocking accept below has a connection
        // to take. The second poll, after the hello, brings the line up.
        atmsim_poll(nullptr);
        cfd_ = accept(lfd_, nullptr, nullptr);
        ASSERT_GE(cfd_, 0);
        ASSERT_TRUE(test_line_hello(cfd_, 0));
        atmsim_poll(nullptr);
        ASSERT_TRUE(atmsim_line_is_up(0));
        d_ = kstr_open("lanmux", &cr, &err);
        uint8_t reg[8] = {};
        ASSERT_GE(kstr_ioctl(d_, ATMIOC_SIGREG, reg, sizeof(reg), sizeof(reg), &ol, &err), 0);
        lanmux_softc_t *sc = &lanmux_softc[0];
        // The SAP registration and the address are filled in directly instead of being negotiated
        // with a daemon. The LES instances are then told that the network is up, under the lock,
        // and what they send is drained so that tests start with an empty queue.
        sc->sap_id = 33;
        sc->sap_registered = 1;
        mutex_enter(&sc->lock);
        memcpy(sc->atm_addr, addr_, 20);
        for (int i = 0; i < LES_INSTANCES; i++)
            les_net_up(0, i, addr_);
        mutex_exit(&sc->lock);
        drain();
    }
    void TearDown() override
    {
        host_shutdown();
        lanmux_host_reset();
        if (cfd_ >= 0)
            close(cfd_);
        close(lfd_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    les_t *les(int i = 0) { return &lanmux_softc[0].les[i]; }
    les_client_t *cl(int lecid, int i = 0) { return &les(i)->clients[lecid]; }
    void lock() { mutex_enter(&lanmux_softc[0].lock); }
    void unlock() { mutex_exit(&lanmux_softc[0].lock); }
    // Pending work can send to the line, and a poll can bring in more work, so the two alternate
    // for three rounds. The last run handles what the final poll delivered.
    void settle()
    {
        for (int i = 0; i < 3; i++) {
            host_run_pending();
            atmsim_poll(nullptr);
        }
        host_run_pending();
    }
    void advance_tenths(uint32_t t)
    {
        // hz / 10 ticks make a tenth of a second, so 15 tenths advance the clock by 1.5 seconds.
        host_clock_advance(static_cast<clock_t_k>(t * (hz / 10)));
        settle();
    }

    /* ---- the stand-in daemon ---- */
    void drain()
    {
        settle();
        while (!next_api(d_).empty())
            ;
    }
    /* the next call-API command of the module, as ApiMsg; cmd 0 when none */
    ApiMsg cmd()
    {
        settle();
        auto v = next_api(d_);
        ApiMsg m = {};
        // A message shorter than ApiMsg leaves the rest zero, and a longer one is cut to fit.
        if (!v.empty())
            memcpy(&m, v.data(), std::min(v.size(), sizeof(m)));
        return m;
    }
    void from_daemon(const ApiMsg &m)
    {
        atm_api_indication(0, reinterpret_cast<const uint8_t *>(&m), sizeof(m));
        settle();
    }
    static void lane_blli(ApiBlli *b, uint16_t pid)
    {
        b->flags = BLLI_LANE_FLAGS;
        b->l3 = 0x0B;
        b->ipi = 0x80;
        b->oui = LANEM_OUI;
        b->pid = pid;
    }
    /* a client's call to the LES (or BUS) address of instance i; the daemon's id */
    uint32_t call_in(const Bytes &calling, uint16_t vci, uint16_t pid = LANE_PID_CONTROL, uint16_t sdu = 1516,
                     int i = 0, bool bus = false)
    {
        ApiMsg m = {};
        m.cmd = API_CON_IND;
        m.spId = ++daemon_id_;
        ApiConReq *b = &m.u.conReq;
        b->aal = ApiAal{0x0F, 0, 0, 1, sdu, sdu};
        lane_blli(&b->blli, pid);
        b->conId = {1, 0, vci};
        // The called address chooses between the LES and the BUS of the instance. The returned id
        // is the one release_in() takes.
        memcpy(b->cdPty.addr, bus ? les(i)->bus_addr : les(i)->les_addr, 20);
        b->cdPty.flags = 1;
        // An empty calling address leaves the calling party absent, with its flags and length 0.
        if (!calling.empty()) {
            memcpy(b->cgPty.addr, calling.data(), 20);
            b->cgPty.flags = 1;
            b->cgPty.len = 20;
        }
        from_daemon(m);
        return m.spId;
    }
    /* the daemon confirms the module's connect request with a VCI */
    void confirm(const ApiMsg &req, uint16_t vci)
    {
        ApiMsg m = {};
        m.cmd = API_CON_CFM;
        m.suId = req.suId; /* the module's connection id */
        m.spId = ++daemon_id_;
        m.u.conCfm.conId = {1, 0, vci};
        from_daemon(m);
    }
    void add_ack(const ApiMsg &req)
    {
        ApiMsg m = {};
        m.cmd = API_ADD_RSP;
        m.suId = req.suId; /* slot and connection id */
        m.spId = 1;
        // The endpoint is echoed from the request, so the module can tell which party of the call
        // was added.
        m.u.addPtyAck.endPt = req.u.addPty.endPt;
        from_daemon(m);
    }
    /* the network releases the call the daemon knows as id */
    void release_in(uint32_t daemon_id, uint8_t cause = 16)
    {
        // The table index is the module's own connection id, which the release must carry beside
        // the daemon's. It is looked up by daemon id, and the test fails if no call in use has it.
        atm_conn_t *ct = lanmux_softc[0].conn_tbl;
        for (uint32_t c = 1; c <= 4096; c++)
            if (ct[c].in_use && ct[c].daemon_id == daemon_id) {
                ApiMsg m = {};
                m.cmd = API_REL_IND;
                m.suId = c;
                m.spId = daemon_id;
                m.u.rel.cause = ApiCause{5, cause, 0, 0, {}};
                from_daemon(m);
                return;
            }
        ADD_FAILURE() << "no call " << daemon_id;
    }

    /* ---- the line ---- */
    void frame_in(uint16_t vci, const Bytes &f)
    {
        // Header and payload go out in one send, so the adapter receives them as one frame with
        // its length in the header.
        std::vector<uint8_t> buf(sizeof(atm_line_frame) + f.size());
        atm_line_frame h = {{LINE_FRAME, 0}, 0, vci, 0, static_cast<uint16_t>(f.size())};
        memcpy(buf.data(), &h, sizeof(h));
        memcpy(buf.data() + sizeof(h), f.data(), f.size());
        ASSERT_EQ(send(cfd_, buf.data(), buf.size(), 0), static_cast<ssize_t>(buf.size()));
        settle();
    }
    /* the next frame the adapter sent, with its VCI; empty when none */
    Bytes frame_out(uint16_t *vci = nullptr)
    {
        settle();
        uint8_t buf[20000];
        ssize_t n = recv(cfd_, buf, sizeof(buf), MSG_DONTWAIT);
        // The cast keeps the comparison signed. recv returns -1 when nothing is waiting, and
        // against an unsigned size that would pass as a huge length.
        if (n < static_cast<ssize_t>(sizeof(atm_line_frame)))
            return {};
        atm_line_frame h;
        memcpy(&h, buf, sizeof(h));
        if (vci)
            *vci = h.vci;
        return Bytes(buf + sizeof(h), buf + n);
    }

    /* ---- frames as clients compose them ---- */
    static Bytes ctl(uint8_t op, uint16_t lecid, const Bytes &src, uint8_t type = LE_REQUEST)
    {
        return lane_ctl_frame(type, op, lecid, src);
    }
    static le_control_pkt_t *P(Bytes &f) { return lane_pkt(f); }
    // The ESI is 02 00 00 00 11 followed by esi_last. Two clients differ by that byte, and one
    // client's several addresses by the selector in byte 19.
    static Bytes client_addr(uint8_t esi_last, uint8_t sel)
    {
        return {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0x02, 0, 0, 0, 0x11, esi_last, sel};
    }
};

#endif
