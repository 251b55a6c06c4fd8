/*
 * LAN Emulation codes shared by every LANE component and the tools:
 * frame-size codes and a LEC's MTU, VC type <-> BLLI PID of the LEC, the packed call
 * identifier, address comparisons and trace bits. Pure functions, no lock.
 */
#include "lane_ctl.h"
#include "lanmux_rec.h"

const uint8_t le_broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

int le_frameszcode_to_size(int code)
{
    switch (code) {
    case LE_FS_1516:
        return 1516;
    case LE_FS_4544:
        return 4544;
    case LE_FS_9234:
        return 9234;
    case LE_FS_18190:
        return 18190;
    default:
        return 0;
    }
}

// Code 5 is known here but not to le_frameszcode_to_size(), so le_size_to_frameszcode(1580)
// returns 0.
int lec_frame_bytes(int code) { return code == 5 ? 1580 : le_frameszcode_to_size(code); }

int lec_mtu(const lec_t *l)
{
    // The headers come off the frame size: 1516 - 16 = 1500 in general, 4544 - 54 = 4490 for LAN
    // type 2.
    int mtu = lec_frame_bytes(l->frame_size) - (l->lan_type == 2 ? 54 : 16);
    // A configured layer 3 MTU can only lower the result; 0 means no limit.
    if (l->l3_mtu && static_cast<int>(l->l3_mtu) < mtu)
        mtu = static_cast<int>(l->l3_mtu);
    return mtu;
}

int le_size_to_frameszcode(int size)
{
    // Needs the codes from LE_FS_1516 to LE_FS_18190 to be consecutive. Only exact sizes match:
    // 1500 gives 0.
    for (int c = LE_FS_1516; c <= LE_FS_18190; c++)
        if (le_frameszcode_to_size(c) == size)
            return c;
    return 0;
}

uint16_t lec_vctype_to_llipid(int vctype)
{
    switch (vctype) {
    case LEC_VC_CONF_DIRECT:
    case LEC_VC_CTRL_DIRECT:
    case LEC_VC_CTRL_DIST:
        return LANE_PID_CONTROL;
    case LEC_VC_MSEND_8023:
    case LEC_VC_MFWD_8023:
    case LEC_VC_SELMCAST_8023:
        return LANE_PID_MCAST_8023;
    case LEC_VC_MSEND_8025:
    case LEC_VC_MFWD_8025:
    case LEC_VC_SELMCAST_8025:
        return LANE_PID_MCAST_8025;
    case LEC_VC_DATA_8023:
        return LANE_PID_DATA_8023;
    case LEC_VC_DATA_8025:
        return LANE_PID_DATA_8025;
    default:
        return LANE_PID_NONE;
    }
}

// Not a full inverse of lec_vctype_to_llipid(), where several types share a PID: control-direct
// maps to the control PID, which comes back as control-distribute.
int lec_llipid_to_vctype(int pid)
{
    switch (pid) {
    case LANE_PID_CONTROL:
        return LEC_VC_CTRL_DIST;
    case LANE_PID_DATA_8023:
        return LEC_VC_DATA_8023;
    case LANE_PID_DATA_8025:
        return LEC_VC_DATA_8025;
    case LANE_PID_MCAST_8023:
        return LEC_VC_MFWD_8023;
    case LANE_PID_MCAST_8025:
        return LEC_VC_MFWD_8025;
    default:
        return 0;
    }
}

uint32_t le_suid_pack(uint32_t low, uint32_t middle, uint32_t high)
{
    // Low 0x22, middle 3 and high 5 give 0x00050322. Excess bits are masked off so that no field
    // spills into its neighbour; lane_calls.cpp reads the VC type back from the low byte.
    return (high & 0xFFFF) << 16 | (middle & 0xFF) << 8 | (low & 0xFF);
}

void le_suid_unpack(uint32_t suid, uint32_t *low, uint32_t *middle, uint32_t *high)
{
    if (low)
        *low = suid & 0xFF;
    if (middle)
        *middle = (suid >> 8) & 0xFF;
    if (high)
        *high = suid >> 16;
}

// Tells equal from different only; -1 implies no order. Sorting needs atmnumcmp(), which compares
// from the first byte.
int atmcmp(const uint8_t *x, const uint8_t *y)
{
    for (int i = 19; i >= 0; i--) /* selectors and ESIs differ first */
        if (x[i] != y[i])
            return -1;
    return 0;
}

int atmnumcmp(const uint8_t *x, const uint8_t *y)
{
    for (int i = 0; i < 20; i++)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

int maccmp(const uint8_t *x, const uint8_t *y)
{
    for (int i = 0; i < 6; i++)
        if (x[i] != y[i])
            return -1;
    return 0;
}

// The bits do not follow the op-code numbers, so a shift by the op-code cannot replace the table:
// UNREGISTER has the highest bit. An unknown op-code gives 0 and so matches no trace mask.
uint32_t le_trace_bit(int opcode)
{
    switch (opcode) {
    case LE_CONFIG:
        return 0x1;
    case LE_JOIN:
        return 0x2;
    case LE_READY:
        return 0x4;
    case LE_ARP:
        return 0x8;
    case LE_FLUSH:
        return 0x10;
    case LE_NARP:
        return 0x20;
    case LE_TOPOLOGY:
        return 0x40;
    case LE_REGISTER:
        return 0x80;
    case LE_UNREGISTER:
        return 0x100;
    default:
        return 0;
    }
}
