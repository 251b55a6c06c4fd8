// Host A of the LECS end-to-end tests and benches: an atmkernel host whose
// module serves the LECS, its DAI requests and kernel memory, LES instances
// as the LECS sees them, and LE_CONFIGURE requests as a client composes them.
// Header only; one thread.
#ifndef LECS_HOST_H
#define LECS_HOST_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dai_api.h"
#include "lane_ctl.h"
#include "lane_env.h"
#include "lecs.h"

/* the factory LECS address: AtmPrefix 47.0079.00...00, AtmEsiSel 00a03e000001.00 */
inline const std::vector<uint8_t> kLecsAddr = {0x47, 0x00, 0x79, 0,    0,    0,    0, 0, 0,    0,
                                               0,    0,    0,    0x00, 0xa0, 0x3e, 0, 0, 0x01, 0};
inline const char *kLecsHex = "47007900000000000000000000"
                              "00a03e000001"
                              "00";

/* host A: atmkernel, whose module serves the LECS */
struct AHost : TenvHost {
    bool start(const TenvSwitch &sw, const std::string &r, int p)
    {
        name = "hostA";
        port = p;
        return start_host(
            {"atmkernel", "-f", "-r", r, "-n", "1", "-m", mac(), "-s", sw.sock, "-p", std::to_string(p), "-N", name},
            "atmkernel: ready", r, "hostA", p);
    }
    /* one DAI request; its resp_status, or -2 when the device did not open */
    int dai(std::vector<uint8_t> &b)
    {
        setenv("ATM_ROOT", root.c_str(), 1);
        dai_hdl_t *h = nullptr;
        if (dai_open(0, O_RDWR, &h) != 0 || !h)
            return -2;
        dai_req(h, reinterpret_cast<req_param_t *>(b.data()));
        dai_close(0, h);
        return reinterpret_cast<req_param_t *>(b.data())->resp_status;
    }
    int lecs_req(int prim, int type, int size, const lecs_req_t *data = nullptr, std::vector<uint8_t> *out = nullptr)
    {
        std::vector<uint8_t> b(4096, 0);
        auto *h = reinterpret_cast<req_param_t *>(b.data());
        h->prim = static_cast<uint16_t>(prim);
        h->type = static_cast<uint16_t>(type);
        h->size = static_cast<uint16_t>(size);
        h->SzIO = static_cast<uint16_t>(size);
        h->resp_status = REQ_NOT_SERVICED;
        if (data)
            memcpy(b.data() + 16, data, sizeof *data);
        int st = dai(b);
        if (out)
            *out = b;
        return st;
    }
    lecs_t lecs()
    {
        lecs_t l = {};
        kread("lanmux_softc", offsetof(lanmux_softc_t, lecs), &l, sizeof l);
        return l;
    }
    /* a LES instance as the LECS sees it */
    void les(int i, int lan, int fs, const char *nm, int name_strict = 0, int size_strict = 0)
    {
        les_t s = {};
        s.state = 1;
        s.lan_type = static_cast<uint8_t>(lan);
        s.frame_size = static_cast<uint8_t>(fs);
        s.elan_name_len = static_cast<uint8_t>(strlen(nm));
        memcpy(s.elan_name, nm, strlen(nm));
        s.name_strict = static_cast<uint8_t>(name_strict);
        s.size_strict = static_cast<uint8_t>(size_strict);
        std::vector<uint8_t> a = address(static_cast<uint8_t>(0x20 + i));
        memcpy(s.les_addr, a.data(), 20);
        kwrite("lanmux_softc", offsetof(lanmux_softc_t, les) + i * sizeof(les_t), &s, sizeof s);
    }
};

/* an LE_CONFIGURE request of the client with address own (its ESI as source MAC) */
inline std::vector<uint8_t> lecs_request(const std::vector<uint8_t> &own, uint32_t trans, int lan, int fs,
                                         const char *name)
{
    le_control_pkt_t p = {};
    le_put16(&p.marker, LE_MARKER);
    p.protocol = LE_PROTOCOL;
    p.version = LE_VERSION;
    p.req_opcode = LE_CONFIG;
    le_put32(&p.trans_id, trans);
    le_put16(&p.sa.tag, LE_LD_MAC);
    memcpy(p.sa.addr, own.data() + 13, 6);
    memcpy(p.src_atm_addr, own.data(), 20);
    p.lan_type = static_cast<uint8_t>(lan);
    p.max_frame_size = static_cast<uint8_t>(fs);
    p.elan_name_size = static_cast<uint8_t>(strlen(name));
    memcpy(p.elan_name, name, strlen(name));
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
    return {b, b + sizeof p};
}

#endif
