/*
 * DLPI version 2 primitives, states, errors and records as the module speaks
 * them (standard numbering). Plain C: user programs include it too. Native
 * byte order, 4-byte fields; addresses follow the fixed part at the offsets given.
 */
#ifndef LANMUX_DLPI_H
#define LANMUX_DLPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* The layout checks below run in C and C++ alike, so both kinds of build stop if the compiler lays
   a record out differently. */
#define DLPI_ASSERT(c, m) static_assert(c, m)
#else
#define DLPI_ASSERT(c, m) _Static_assert(c, m)
#endif

/* primitives */
#define DL_INFO_REQ          0x00
#define DL_BIND_REQ          0x01
#define DL_UNBIND_REQ        0x02
#define DL_INFO_ACK          0x03
#define DL_BIND_ACK          0x04
#define DL_ERROR_ACK         0x05
#define DL_OK_ACK            0x06
#define DL_UNITDATA_REQ      0x07
#define DL_UNITDATA_IND      0x08
#define DL_UDERROR_IND       0x09
#define DL_ATTACH_REQ        0x0b
#define DL_DETACH_REQ        0x0c
#define DL_ENABMULTI_REQ     0x1d
#define DL_DISABMULTI_REQ    0x1e
#define DL_PROMISCON_REQ     0x1f
#define DL_PROMISCOFF_REQ    0x20
#define DL_PHYS_ADDR_REQ     0x31
#define DL_PHYS_ADDR_ACK     0x32
#define DL_SET_PHYS_ADDR_REQ 0x33

/* states */
#define DL_UNBOUND    0x00
/* The three states have the same numbers as LMS_UNBOUND, LMS_IDLE and LMS_UNATTACHED in
   lanmux_rec.h, so a change must be made in both places. */
#define DL_IDLE       0x03
#define DL_UNATTACHED 0x04

/* errors */
#define DL_BADSAP       0x00
/* DL_BADSAP is 0, so a zero dl_errno is a real error and cannot serve as a test for success. */
#define DL_BADADDR      0x01
#define DL_ACCESS       0x02
/* With DL_SYSERR the cause is in the record's dl_unix_errno field. */
#define DL_SYSERR       0x04
#define DL_BADCORR      0x05
#define DL_BADDATA      0x06
#define DL_BADPPA       0x08
#define DL_BADPRIM      0x09
#define DL_OUTSTATE     0x11
#define DL_UNSUPPORTED  0x12
#define DL_NOTSUPPORTED 0x14
#define DL_TOOMANY      0x15
#define DL_NOTENAB      0x16
#define DL_NOAUTO       0x18

/* MAC types, styles, service modes, version */
#define DL_CSMACD    0x00
#define DL_TPR       0x02
/* In a style 2 provider a stream has no PPA when opened; DL_ATTACH_REQ must name one before
   DL_BIND_REQ. */
#define DL_STYLE2    0x0501
#define DL_CLDLS     0x02
#define DL_VERSION_2 0x02

/* promiscuous levels and physical address types */
#define DL_PROMISC_PHYS   0x01
/* Levels are plain numbers, not bits: 3 is DL_PROMISC_MULTI, not PHYS and SAP together. The
   LMS_PROMISC_* stream flags are bits, so a level must be mapped to its flag. */
#define DL_PROMISC_SAP    0x02
#define DL_PROMISC_MULTI  0x03
#define DL_FACT_PHYS_ADDR 0x01
#define DL_CURR_PHYS_ADDR 0x02

/* ioctls of the raw and fast-path modes */
#ifndef DLIOCRAW
#define DLIOCRAW 0x4401
#endif
#ifndef DL_IOC_HDR_INFO
/* lanmux_rec.h defines this name without a guard, so the two values must stay spelled alike for
   either include order to compile. */
#define DL_IOC_HDR_INFO 0x440A
#endif

/* the DLSAP address: 6-byte MAC, then the SAP as a host-order u16 */
#define LANMUX_DLSAP_LEN 8
#define LANMUX_MAX_SDU   9234

typedef struct dl_info_req {
    uint32_t dl_primitive;
} dl_info_req_t;

typedef struct dl_info_ack {
    uint32_t dl_primitive;
    uint32_t dl_max_sdu;
    uint32_t dl_min_sdu;
    uint32_t dl_addr_length;
    uint32_t dl_mac_type;
    uint32_t dl_reserved;
    uint32_t dl_current_state;
    /* Signed because DLPI puts the address order in the sign: negative means the SAP follows the
       MAC, so a 2-byte SAP placed last is -2. */
    int32_t dl_sap_length;
    uint32_t dl_service_mode;
    uint32_t dl_qos_length;
    uint32_t dl_qos_offset;
    uint32_t dl_qos_range_length;
    uint32_t dl_qos_range_offset;
    uint32_t dl_provider_style;
    uint32_t dl_addr_offset;
    uint32_t dl_version;
    uint32_t dl_brdcst_addr_length;
    uint32_t dl_brdcst_addr_offset;
    uint32_t dl_growth;
} dl_info_ack_t;
/* 19 fields of 4 bytes make 76; the 8-byte DLSAP address then ends at 84 and the 6-byte broadcast
   address at 90. A new field would move all of these. */
DLPI_ASSERT(sizeof(dl_info_ack_t) == 76, "dl_info_ack_t size");
/* the ack carries the DLSAP address at 76 and the broadcast address at 84 */
#define DL_INFO_ACK_SIZE 90

typedef struct dl_attach_req {
    uint32_t dl_primitive;
    /* LINK_UNIT_TO_PPA gives the numbering: adapter 1, link 16 is 1 * 32 + 16 = 48. */
    uint32_t dl_ppa;
} dl_attach_req_t;
typedef struct dl_detach_req {
    uint32_t dl_primitive;
} dl_detach_req_t;

typedef struct dl_bind_req {
    uint32_t dl_primitive;
    uint32_t dl_sap;
    uint32_t dl_max_conind;
    uint32_t dl_service_mode;
    uint32_t dl_conn_mgmt;
    uint32_t dl_xidtest_flg;
} dl_bind_req_t;
/* Five fields precede the flag, so a request of the minimum 20 bytes ends just before it; the flag
   can be read only from 24 bytes up. */
DLPI_ASSERT(offsetof(dl_bind_req_t, dl_xidtest_flg) == 20, "dl_bind_req_t.dl_xidtest_flg");
/* the fixed part the module insists on; dl_xidtest_flg is read when present */
#define DL_BIND_REQ_MIN 20

typedef struct dl_bind_ack {
    uint32_t dl_primitive;
    uint32_t dl_sap;
    uint32_t dl_addr_length;
    uint32_t dl_addr_offset;
    uint32_t dl_max_conind;
    uint32_t dl_xidtest_flg;
} dl_bind_ack_t;
DLPI_ASSERT(sizeof(dl_bind_ack_t) == 24, "dl_bind_ack_t size");

typedef struct dl_unbind_req {
    uint32_t dl_primitive;
} dl_unbind_req_t;

typedef struct dl_ok_ack {
    uint32_t dl_primitive;
    uint32_t dl_correct_primitive;
} dl_ok_ack_t;

typedef struct dl_error_ack {
    uint32_t dl_primitive;
    uint32_t dl_error_primitive;
    uint32_t dl_errno;
    uint32_t dl_unix_errno;
} dl_error_ack_t;
DLPI_ASSERT(sizeof(dl_error_ack_t) == 16, "dl_error_ack_t size");

typedef struct dl_unitdata_req {
    uint32_t dl_primitive;
    uint32_t dl_dest_addr_length;
    /* Counted from the start of the record, so an address right after the fixed part has offset
       20. */
    uint32_t dl_dest_addr_offset;
    int32_t dl_priority_min;
    int32_t dl_priority_max;
} dl_unitdata_req_t;
DLPI_ASSERT(sizeof(dl_unitdata_req_t) == 20, "dl_unitdata_req_t size");
/* fixed part plus the 8-byte DLSAP address */
#define DL_UNITDATA_REQ_SIZE (sizeof(dl_unitdata_req_t) + 8)

typedef struct dl_unitdata_ind {
    uint32_t dl_primitive;
    uint32_t dl_dest_addr_length;
    uint32_t dl_dest_addr_offset;
    uint32_t dl_src_addr_length;
    uint32_t dl_src_addr_offset;
    /* Nonzero when the destination is a multicast or broadcast address. */
    uint32_t dl_group_address;
} dl_unitdata_ind_t;
DLPI_ASSERT(sizeof(dl_unitdata_ind_t) == 24, "dl_unitdata_ind_t size");
/* 24 fixed bytes plus two 8-byte DLSAP addresses make 40. */
#define DL_UNITDATA_IND_SIZE 40 /* destination at 24, source at 32 */

typedef struct dl_uderror_ind {
    uint32_t dl_primitive;
    uint32_t dl_dest_addr_length;
    uint32_t dl_dest_addr_offset;
    /* The UNIX error comes before the DLPI error here, the reverse of dl_error_ack_t, so the two
       records cannot share code that fills them by position. */
    uint32_t dl_unix_errno;
    uint32_t dl_errno;
} dl_uderror_ind_t;
DLPI_ASSERT(sizeof(dl_uderror_ind_t) == 20, "dl_uderror_ind_t size");

typedef struct dl_enabmulti_req {
    uint32_t dl_primitive;
    uint32_t dl_addr_length;
    uint32_t dl_addr_offset;
} dl_enabmulti_req_t;
typedef dl_enabmulti_req_t dl_disabmulti_req_t;

typedef struct dl_promiscon_req {
    uint32_t dl_primitive;
    uint32_t dl_level;
} dl_promiscon_req_t;
typedef dl_promiscon_req_t dl_promiscoff_req_t;

typedef struct dl_phys_addr_req {
    uint32_t dl_primitive;
    uint32_t dl_addr_type;
} dl_phys_addr_req_t;
typedef struct dl_phys_addr_ack {
    uint32_t dl_primitive;
    uint32_t dl_addr_length;
    uint32_t dl_addr_offset;
} dl_phys_addr_ack_t;
DLPI_ASSERT(sizeof(dl_phys_addr_ack_t) == 12, "dl_phys_addr_ack_t size");

typedef struct dl_set_phys_addr_req {
    uint32_t dl_primitive;
    uint32_t dl_addr_length;
    uint32_t dl_addr_offset;
} dl_set_phys_addr_req_t;

#endif
