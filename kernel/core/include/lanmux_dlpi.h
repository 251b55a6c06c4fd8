/*
 * DLPI records the module core reads so far (the unit-data request that
 * carries the fast-path destination). Little-endian, 4-byte fields.
 */
#ifndef LANMUX_DLPI_H
#define LANMUX_DLPI_H

#include <stdint.h>

#define DL_UNITDATA_REQ 0x07

typedef struct dl_unitdata_req {
    uint32_t dl_primitive;
    uint32_t dl_dest_addr_length;
    uint32_t dl_dest_addr_offset;
    int32_t dl_priority_min;
    int32_t dl_priority_max;
} dl_unitdata_req_t;
/* fixed part plus the 8-byte DLSAP address */
#define DL_UNITDATA_REQ_SIZE (sizeof(dl_unitdata_req_t) + 8)

#endif
