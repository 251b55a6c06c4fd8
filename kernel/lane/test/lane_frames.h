// Control frames as the tests' clients compose them (module tests and end to
// end tests alike). Header only.
#ifndef LANE_FRAMES_H
#define LANE_FRAMES_H

#include <string.h>

#include <vector>

#include "lane_ctl.h"

/* a 108-byte control frame: type, op-code, LECID, source ATM address (none when empty) */
inline std::vector<uint8_t> lane_ctl_frame(uint8_t type, uint8_t op, uint16_t lecid, const std::vector<uint8_t> &src,
                                           uint8_t lan = LE_LAN_8023, uint8_t mfs = LE_FS_1516)
{
    std::vector<uint8_t> f(LE_CTL_HDR, 0);
    auto *p = reinterpret_cast<le_control_pkt_t *>(f.data());
    le_put16(&p->marker, LE_MARKER);
    p->protocol = LE_PROTOCOL;
    p->version = LE_VERSION;
    p->req_type = type;
    p->req_opcode = op;
    le_put32(&p->trans_id, 0x100u + op);
    le_put16(&p->lecid, lecid);
    if (src.size() == 20)
        memcpy(p->src_atm_addr, src.data(), 20);
    p->lan_type = lan;
    p->max_frame_size = mfs;
    return f;
}

inline le_control_pkt_t *lane_pkt(std::vector<uint8_t> &f) { return reinterpret_cast<le_control_pkt_t *>(f.data()); }

#endif
