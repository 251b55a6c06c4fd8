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

/* host A: atmkernel, whose module serves the LES instances and the LECS */
struct AHost : LesHost {
    bool start(const TenvSwitch &sw, const std::string &r, int p) { return LesHost::start(sw, r, "hostA", p); }
    int lecs_req(int prim, int type, int size, const lecs_req_t *data = nullptr, std::vector<uint8_t> *out = nullptr)
    {
        std::vector<uint8_t> b(4096, 0);
        auto *h = reinterpret_cast<req_param_t *>(b.data());
        h->prim = static_cast<uint16_t>(prim);
        h->type = static_cast<uint16_t>(type);
        h->size = static_cast<uint16_t>(size);
        h->SzIO = static_cast<uint16_t>(size);
        if (data)
            memcpy(b.data() + 16, data, sizeof *data);
        int st = dai(b.data());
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
    /* the kernel's ELAN table */
    std::vector<lecs_elan_t> elan_table()
    {
        std::vector<lecs_elan_t> t(LECS_ELAN_ENTRIES);
        lecs_t l = lecs();
        setenv("ATM_ROOT", root.c_str(), 1);
        if (!l.elan_tbl || dai_kvmrd(l.elan_tbl, t.data(), static_cast<int>(t.size() * sizeof(lecs_elan_t))) != 0)
            return {};
        return t;
    }
    /* the entry of a client address's ESI and selector: kind, or 0; its ELAN in *elan */
    int entry(const std::vector<uint8_t> &addr, int *elan = nullptr)
    {
        for (const lecs_elan_t &e : elan_table())
            if (e.kind && memcmp(e.esi, addr.data() + 13, 6) == 0 && e.sel == addr[19]) {
                if (elan)
                    *elan = e.elan;
                return e.kind;
            }
        return 0;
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
