/*
 * Request data of the LAN Emulation and Classical IP DAI classes, one layout
 * for the module and its clients: LEC_INIT, the bridged and routed PVC
 * requests, LES_ENABLE/LES_TOPOLOGY, class 0x13 and CLIP_INIT. Fixed-width
 * fields, little-endian. The console's builders are declared here as members
 * (defined in gui/model); the module never sees them.
 */
#ifndef ATM_DAI_PROTO_H
#define ATM_DAI_PROTO_H

#include <stddef.h>
#include <stdint.h>

#include "dai_req.h"

#if defined(__cplusplus) && !defined(ATM_KERNEL)
#define DAI_CONSOLE_BUILDERS 1
struct AtmLEC;
struct AtmLES;
struct AtmLECS;
struct AtmIP1577;
struct AtmBridgedPvc;
struct AtmRoutedPvc;
#endif

/* LEC_INIT data */
typedef struct lecReqStruct {
    uint32_t lecs;     /* 1 configure through the LECS, 0 directly */
    uint8_t atm[20];   /* prefix 0-12, ESI 13-18, selector 19 */
    uint32_t mfs;      /* frame-size code: 1 1516, 2 4544, 3 9234 */
    uint8_t lan_name[32];
    uint32_t tr;     /* LAN type: 0 802.3, 1 802.5 */
    uint32_t config; /* 0 switched and permanent, 1 permanent only */
    uint32_t l3_mtu;
    uint32_t dflt_ubr_pcr;
    uint32_t dflt_abr_pcr;
    uint32_t v2_capable;
    uint32_t selective_mcast;
    uint8_t llc_mux_addr[20];
    uint32_t l3_addr_len;
    uint8_t l3_addr[100];
#ifdef DAI_CONSOLE_BUILDERS
    lecReqStruct &operator=(const AtmLEC &l);
#endif
} lecReqStruct;
DAI_STATIC_ASSERT(sizeof(lecReqStruct) == 212, "lecReqStruct is 212 bytes");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, atm) == 4 && offsetof(lecReqStruct, mfs) == 24, "4, 24");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, lan_name) == 28 && offsetof(lecReqStruct, tr) == 60, "28, 60");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, config) == 64 && offsetof(lecReqStruct, l3_mtu) == 68, "64, 68");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, dflt_ubr_pcr) == 72 && offsetof(lecReqStruct, dflt_abr_pcr) == 76, "72, 76");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, v2_capable) == 80 && offsetof(lecReqStruct, selective_mcast) == 84, "80, 84");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, llc_mux_addr) == 88 && offsetof(lecReqStruct, l3_addr_len) == 108, "88, 108");
DAI_STATIC_ASSERT(offsetof(lecReqStruct, l3_addr) == 112, "l3_addr at 112");

/* BRDG_PVCADD, BRDG_DFLT_PVCADD, BRDG_PVCDEL data */
typedef struct brdg_pvc {
    uint8_t mac[6];
    uint16_t vci;
    uint8_t encap; /* 0 null, 1 LLC/SNAP */
    uint8_t bcast;
    uint8_t rsvd0[2];
    int32_t srv_cls; /* 2 ABR, 3 UBR */
    int32_t pcr;
    uint8_t rsvd1[8];
    int32_t mcr, icr, tbe, frtt;
    uint8_t nrm, trm;
    uint16_t adtf;
    uint8_t cdf, rif, rdf;
    uint8_t rsvd51;
    uint32_t wq;  /* written by the module: requesting stream's write queue */
    uint32_t ioc; /* written by the module: the held ioctl message */
#ifdef DAI_CONSOLE_BUILDERS
    brdg_pvc &operator=(const AtmBridgedPvc &p);
#endif
} brdg_pvc_t;
DAI_STATIC_ASSERT(sizeof(brdg_pvc_t) == 60, "brdg_pvc is 60 bytes");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, vci) == 6, "vci at 6");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, encap) == 8 && offsetof(brdg_pvc_t, bcast) == 9, "encap 8, bcast 9");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, srv_cls) == 12 && offsetof(brdg_pvc_t, pcr) == 16, "srv 12, pcr 16");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, mcr) == 28 && offsetof(brdg_pvc_t, icr) == 32, "mcr 28, icr 32");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, tbe) == 36 && offsetof(brdg_pvc_t, frtt) == 40, "tbe 36, frtt 40");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, nrm) == 44 && offsetof(brdg_pvc_t, trm) == 45, "nrm 44, trm 45");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, adtf) == 46 && offsetof(brdg_pvc_t, cdf) == 48, "adtf 46, cdf 48");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, rif) == 49 && offsetof(brdg_pvc_t, rdf) == 50, "rif 49, rdf 50");
DAI_STATIC_ASSERT(offsetof(brdg_pvc_t, wq) == 52, "wq at 52");

/* LES_ENABLE, LES_TOPOLOGY data */
typedef struct lesReqStruct {
    char elan_name[32];
    int32_t name_strict;
    int32_t mfs;
    int32_t mfs_strict;
    int32_t lan_type; /* 1 802.3, 2 802.5 */
    int32_t topology;
#ifdef DAI_CONSOLE_BUILDERS
    lesReqStruct &operator=(const AtmLES &l);
#endif
} lesReqStruct;
DAI_STATIC_ASSERT(sizeof(lesReqStruct) == 52, "lesReqStruct is 52 bytes");
DAI_STATIC_ASSERT(offsetof(lesReqStruct, name_strict) == 32 && offsetof(lesReqStruct, mfs) == 36, "32, 36");
DAI_STATIC_ASSERT(offsetof(lesReqStruct, mfs_strict) == 40 && offsetof(lesReqStruct, lan_type) == 44, "40, 44");
DAI_STATIC_ASSERT(offsetof(lesReqStruct, topology) == 48, "topology at 48");

/* Class 0x13 data */
typedef struct lecs_req {
    uint8_t atm_addr[20];
    int32_t lan_type;
    int32_t mfs_8023;
    int32_t mfs_8025;
    uint8_t esisel[7]; /* a client: ESI 6, selector 1 */
    uint8_t rsvd39;
    uint32_t elan; /* the client's LES number */
#ifdef DAI_CONSOLE_BUILDERS
    lecs_req &operator=(const AtmLECS &l);
#endif
} lecs_req_t;
DAI_STATIC_ASSERT(sizeof(lecs_req_t) == 44, "lecs_req is 44 bytes");
DAI_STATIC_ASSERT(offsetof(lecs_req_t, lan_type) == 20 && offsetof(lecs_req_t, mfs_8023) == 24, "20, 24");
DAI_STATIC_ASSERT(offsetof(lecs_req_t, mfs_8025) == 28 && offsetof(lecs_req_t, esisel) == 32, "28, 32");
DAI_STATIC_ASSERT(offsetof(lecs_req_t, elan) == 40, "elan at 40");

/* CLIP_INIT data (also the GET_IPARP reply); the addresses in host byte order */
typedef struct ip1577ReqStruct {
    uint16_t srv_role; /* non-zero: this host serves ATMARP */
    uint16_t srv_vci;  /* 0 from every sender */
    uint32_t srv_ip;
    uint32_t srv_mask;
    uint32_t own_ip;
    uint8_t srv_atm_addr[20];
    int32_t config; /* 0 switched and permanent, 1 permanent only */
#ifdef DAI_CONSOLE_BUILDERS
    ip1577ReqStruct &operator=(const AtmIP1577 &i);
#endif
} ip1577ReqStruct;
DAI_STATIC_ASSERT(sizeof(ip1577ReqStruct) == 40, "ip1577ReqStruct is 40 bytes");
DAI_STATIC_ASSERT(offsetof(ip1577ReqStruct, srv_ip) == 4 && offsetof(ip1577ReqStruct, srv_mask) == 8, "4, 8");
DAI_STATIC_ASSERT(offsetof(ip1577ReqStruct, own_ip) == 12 && offsetof(ip1577ReqStruct, srv_atm_addr) == 16, "12, 16");
DAI_STATIC_ASSERT(offsetof(ip1577ReqStruct, config) == 36, "config at 36");

/* IP1577_PVCADD, IP1577_PVCDEL data */
typedef struct ip_pvc {
    uint8_t addr[4]; /* network byte order */
    uint16_t vci;
    uint8_t encap; /* non-zero LLC/SNAP */
    uint8_t rsvd7;
    uint32_t srv_cls; /* 2 ABR, 3 UBR */
    uint32_t pcr;
    uint32_t rsvd16[2];
    uint32_t mcr, icr, tbe, frtt;
    uint8_t nrm, trm;
    uint16_t adtf;
    uint8_t cdf, rif, rdf, rsvd47;
    uint32_t wq;  /* written by the module: requesting stream's write queue */
    uint32_t ioc; /* written by the module: the held ioctl message */
#ifdef DAI_CONSOLE_BUILDERS
    ip_pvc &operator=(const AtmRoutedPvc &p);
#endif
} ip_pvc_t;
DAI_STATIC_ASSERT(sizeof(ip_pvc_t) == 56, "ip_pvc is 56 bytes");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, vci) == 4 && offsetof(ip_pvc_t, encap) == 6, "4, 6");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, srv_cls) == 8 && offsetof(ip_pvc_t, pcr) == 12, "8, 12");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, mcr) == 24 && offsetof(ip_pvc_t, icr) == 28, "24, 28");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, tbe) == 32 && offsetof(ip_pvc_t, frtt) == 36, "32, 36");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, nrm) == 40 && offsetof(ip_pvc_t, trm) == 41, "40, 41");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, adtf) == 42 && offsetof(ip_pvc_t, cdf) == 44, "42, 44");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, rif) == 45 && offsetof(ip_pvc_t, rdf) == 46, "45, 46");
DAI_STATIC_ASSERT(offsetof(ip_pvc_t, wq) == 48, "wq at 48");

#define LEC_INIT_SIZE   (DAI_HDR_SIZE + 212)
#define BRDG_PVC_SIZE   (DAI_HDR_SIZE + 60)
#define LES_ENABLE_SIZE (DAI_HDR_SIZE + 52)
#define LECS_REQ_SIZE   (DAI_HDR_SIZE + 44)
#define CLIP_INIT_SIZE  (DAI_HDR_SIZE + 40)
#define IP_PVC_SIZE     (DAI_HDR_SIZE + 56)

#endif
