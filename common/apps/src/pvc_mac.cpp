/*
 * Conversion of a bridged PVC's MAC address between the canonical form of
 * the tools and PVC files and the 802.5 order of a token-ring LEC's table.
 */
#include "pvc_mac.h"

#include <string.h>

#include "lec_rec.h"

#define LEC_LAN_TOKEN_RING 2 /* lec_t.lan_type of an 802.5 LEC */

int lec_is_token_ring(dai_hdl_t *h, int adapter, int unit)
{
    alignas(4) uint8_t buf[DAI_HDR_SIZE + sizeof(lec_stats_t)] = {};
    auto *r = reinterpret_cast<req_param_t *>(buf);
    r->prim = DAI_LEC_INFO;
    r->type = GET_LEC_STATS;
    r->link = static_cast<uint8_t>(adapter);
    r->unit = static_cast<uint8_t>(unit);
    r->size = r->SzIO = sizeof buf;
    r->resp_status = REQ_NOT_SERVICED;
    if (dai_req(h, r) != 0)
        return 0;
    lec_stats_t s;
    memcpy(&s, buf + DAI_HDR_SIZE, sizeof s);
    return s.lan_type == LEC_LAN_TOKEN_RING;
}

void mac_bit_swap(uint8_t mac[6])
{
    for (int i = 0; i < 6; i++) {
        uint8_t v = mac[i], w = 0;
        for (int b = 0; b < 8; b++)
            if (v & (1u << b))
                w = static_cast<uint8_t>(w | (0x80u >> b));
        mac[i] = w;
    }
}

void pvc_mac_for_lec(dai_hdl_t *h, int adapter, int unit, uint8_t mac[6])
{
    if (lec_is_token_ring(h, adapter, unit))
        mac_bit_swap(mac);
}
