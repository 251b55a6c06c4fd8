// A kernel host with adapter 0 configured and linked and the daemon's stream
// registered, played by the test: DAI requests of class 0x13/0x16, the
// NSAPREG messages sent and answered, link events.
#ifndef LECS_FIXTURE_H
#define LECS_FIXTURE_H

#include <vector>

#include "lanmux_dai.h"
#include "lanmux_fixture.h"
#include "lecs.h"

const uint8_t kLecsAddr[20] = {0x47, 0x00, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xa0, 0x3e, 0, 0, 0x01, 0};

// dai() hands the module only the header's address, so the data must lie directly behind the
// header, where the module reads parameters and writes replies.
struct Req {
    req_param_t h;
    uint8_t data[4096];
};

class Lecs : public LanmuxHost
{
protected:
    kstr_t *d_ = nullptr;

    // The stream registers as the daemon before the adapter is configured and linked. The last
    // step empties its queue, so the first message a test reads was caused by the test itself.
    void SetUp() override
    {
        LanmuxHost::SetUp();
        d_ = open_dev("lanmux");
        uint32_t reg[2] = {0, 0};
        ASSERT_EQ(ioctl(d_, ATMIOC_SIGREG, reg, sizeof(reg), sizeof(reg)), 0);
        ASSERT_EQ(config(d_, 0), 0);
        ASSERT_EQ(plink(d_, 0), 0);
        drain();
    }

    lecs_t &L() { return lanmux_softc[0].lecs; }

    void drain()
    {
        while (!nsap().empty())
            ;
    }

    // the next NSAPREG message the module sent the daemon, or empty
    std::vector<uint8_t> nsap()
    {
        uint8_t buf[2048];
        int cl = 0, dl = 0, t = 0;
        host_run_pending();
        // Messages of another type met on the way are read and dropped. The returned bytes start
        // after the 8-byte DRVRMSG header, so byte 0 is the NSAPREG action.
        while (kstr_getmsg(d_, nullptr, 0, &cl, buf, sizeof(buf), &dl, &t) == 0) {
            DRVRMSG h;
            memcpy(&h, buf, sizeof(h));
            if (h.type == DRV_NSAPREG)
                return {buf + 8, buf + dl};
        }
        return {};
    }

    static Req req(int type, int prim = DAI_LECS_CFG, int size = LECS_REQ_SIZE)
    {
        Req r = {};
        r.h.prim = static_cast<uint16_t>(prim);
        r.h.type = static_cast<uint16_t>(type);
        r.h.size = static_cast<uint16_t>(size);
        // Preset so that a request no handler answers comes back from dai() with this status and
        // not with the 0 of a zeroed header.
        r.h.resp_status = REQ_NOT_SERVICED;
        return r;
    }
    static lecs_req_t &data(Req &r) { return *reinterpret_cast<lecs_req_t *>(r.data); }

    int dai(Req &r)
    {
        dai_request(&r.h);
        return r.h.resp_status;
    }

    int enable(int type = 1, int m3 = 1, int m5 = 2, const uint8_t *addr = kLecsAddr)
    {
        Req r = req(LECS_ENABLE);
        memcpy(data(r).atm_addr, addr, 20);
        data(r).lan_type = type;
        data(r).mfs_8023 = m3;
        data(r).mfs_8025 = m5;
        return dai(r);
    }
    int simple(int type)
    {
        // Size 16 is the request header alone, as these types carry no parameters.
        Req r = req(type, DAI_LECS_CFG, 16);
        return dai(r);
    }
    int set_addr(const uint8_t *esisel, uint32_t elan, int type = LECS_SET_ADDR)
    {
        Req r = req(type);
        memcpy(data(r).esisel, esisel, 7);
        data(r).elan = elan;
        return dai(r);
    }

    void net_up()
    {
        // lecs_net_up is called with the adapter's lock held, so a test must not hold it when it
        // calls net_up().
        mutex_enter(&lanmux_softc[0].lock);
        lecs_net_up(0);
        mutex_exit(&lanmux_softc[0].lock);
    }

    // the daemon's answer to a registration
    void answer(uint8_t result)
    {
        mblk_t *mp = allocb(8 + sizeof(NSAPREG), BPRI_MED);
        DRVRMSG h = {sizeof(NSAPREG), DRV_NSAPREG};
        NSAPREG r = {};
        r.action = result;
        r.adapter = 0;
        r.addr_len = 20;
        memcpy(r.addr, kLecsAddr, 20);
        r.suId = LECS_VC_CONFIG_DIRECT;
        memcpy(mp->b_wptr, &h, 8);
        memcpy(mp->b_wptr + 8, &r, sizeof(r));
        // The write pointer must move past both parts, as it marks the end of the message for the
        // reader.
        mp->b_wptr += 8 + sizeof(r);
        sig_request(mp);
    }

    // enabled, registered (state 3) and, with ok, operational
    void operational(bool ok = true)
    {
        // With the link reported up before LECS_GO, GO registers at once instead of waiting. The
        // nsap() check also takes the registration message off the queue, so a later nsap() sees
        // only what follows.
        ASSERT_EQ(enable(), 0);
        net_up();
        ASSERT_EQ(simple(LECS_GO), 0);
        ASSERT_FALSE(nsap().empty());
        ASSERT_EQ(L().state, static_cast<uint32_t>(LECS_ST_REGISTERING));
        if (ok) {
            answer(LECS_REG_OK);
            ASSERT_EQ(L().state, static_cast<uint32_t>(LECS_ST_OPERATIONAL));
        }
    }
};

#endif
