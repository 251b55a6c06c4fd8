/*
 * Signalling configuration payloads (global and per-port records sent as
 * DAI SIG_CONFIG requests), their defaults and the readers that fill them
 * from the configuration file or the older per-link files. No shared state
 * beyond the configuration-file path; callers own every buffer.
 */
#ifndef SIGCFG_H
#define SIGCFG_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
struct sigGlblCfg_s {
    uint8_t DaiRev;
    uint8_t rsvd;
    uint16_t MaxUsrSaps;
    uint32_t MaxPtToPt;
    uint32_t MaxPtToMpt;
    uint32_t MaxMptEndpts;
};

/* Traffic descriptor of the signalling and ILMI channels (52 bytes). */
struct sigVcTrfc_s {
    uint32_t ServCat;
    uint32_t PeakCellRate_0;
    uint32_t PeakCellRate_01;
    uint32_t SustCellRate_0;
    uint32_t SustCellRate_01;
    uint32_t MaxBurstSize_0;
    uint32_t MaxBurstSize_01;
    uint32_t fixFFFF; /* constant 0xFFFF */
    uint32_t fixZero[4];
    uint32_t fix10000; /* constant 0x10000 */
};

struct sigPortCfg_s {
    uint8_t Rev;
    uint8_t Type; /* 0 initial, 1 update, 4 restart */
    uint8_t Port;
    uint8_t AdmStatus;
    uint8_t Cfgstate;
    uint8_t rsvd0[3];
    /* q2931 block, 8-147 */
    uint32_t UniRev; /* 2 UNI 3.0, 3 UNI 3.1, 4 UNI 4.0 */
    uint16_t SvcRangeStartVci;
    uint16_t SvcRangeEndVci;
    uint16_t PvcRangeStartVci;
    uint16_t PvcRangeEndVci;
    uint8_t SigVpciNumber;
    uint8_t rsvd1;
    uint16_t SigVciNumber;
    uint32_t
        SigTmr[18]; /* T301 T303 T304 T308 T310 T313 T322 T309 TCon TRecon TDisc T316 T316c T316p T397 T398 T399 T331 */
    sigVcTrfc_s SigVc;
    /* qSaal block, 148-179 */
    uint32_t QSaalMaxCC;
    uint32_t QSaalMaxPD;
    uint32_t QSaalMaxSTAMT;
    uint32_t QSaalTmrPoll;
    uint32_t QSaalTmrKeepAlive;
    uint32_t QSaalTmrNoResponse;
    uint32_t QSaalTmrCC;
    uint32_t QSaalTmrIdle;
    /* ILMI block, 180-279 */
    uint8_t enableAddressReg;
    uint8_t enablePortDetect;
    uint8_t enableNonStdPrefixReg;
    uint8_t enableIlmiAutoConfig;
    uint8_t snmpRetries;
    uint8_t rsvd2[3];
    uint32_t ilmiRev;
    uint32_t IlmiTmrSNMPRetry;
    uint32_t IlmiTmrILMIPortDetect;
    uint32_t IlmiTmrNoNetPrefixSet;
    uint16_t ilmiVci;
    uint8_t prefixKind; /* 9 default, 2 once a configured prefix is stored */
    uint8_t prefixLen;
    uint8_t NetPrefix[13];
    uint8_t rsvd3[7];
    sigVcTrfc_s IlmiVc;
    uint32_t ipNMaddr;
    uint8_t rsvd4[12];
};
#pragma pack(pop)

/* Payload of the link-status answer (class 0x21 type 1). */
struct sigLnkStatus_s {
    uint8_t link;
    uint8_t portState;  /* 1 enabled, 2 disabled, 255 no such link */
    uint8_t ilmiState;  /* 0 disabled, 1 registering, 2 registered, 3 static, 255 not configured */
    uint8_t saalState;  /* SSCOP state, 9 data transfer ready, 255 not configured */
    uint8_t sigState;   /* 0 disconnected, 1 ready, 255 not configured */
    uint8_t uni;
    uint8_t rsvd6;
    uint8_t addrType;   /* 1 private, 2 E.164, 0 none */
    uint8_t addrLen;
    uint8_t atmAddr[20]; /* valid with ILMI state 2 or 3 */
};

static_assert(sizeof(sigGlblCfg_s) == 16);
static_assert(offsetof(sigGlblCfg_s, MaxUsrSaps) == 2 && offsetof(sigGlblCfg_s, MaxPtToPt) == 4);
static_assert(offsetof(sigGlblCfg_s, MaxPtToMpt) == 8 && offsetof(sigGlblCfg_s, MaxMptEndpts) == 12);
static_assert(sizeof(sigVcTrfc_s) == 52);
static_assert(sizeof(sigPortCfg_s) == 296);
static_assert(offsetof(sigPortCfg_s, Port) == 2 && offsetof(sigPortCfg_s, AdmStatus) == 3);
static_assert(offsetof(sigPortCfg_s, Cfgstate) == 4 && offsetof(sigPortCfg_s, UniRev) == 8);
static_assert(offsetof(sigPortCfg_s, SvcRangeStartVci) == 12 && offsetof(sigPortCfg_s, PvcRangeEndVci) == 18);
static_assert(offsetof(sigPortCfg_s, SigVpciNumber) == 20 && offsetof(sigPortCfg_s, SigVciNumber) == 22);
static_assert(offsetof(sigPortCfg_s, SigTmr) == 24 && offsetof(sigPortCfg_s, SigVc) == 96);
static_assert(offsetof(sigPortCfg_s, SigVc) + offsetof(sigVcTrfc_s, fixFFFF) == 124);
static_assert(offsetof(sigPortCfg_s, SigVc) + offsetof(sigVcTrfc_s, fix10000) == 144);
static_assert(offsetof(sigPortCfg_s, QSaalMaxCC) == 148 && offsetof(sigPortCfg_s, QSaalTmrIdle) == 176);
static_assert(offsetof(sigPortCfg_s, enableAddressReg) == 180 && offsetof(sigPortCfg_s, snmpRetries) == 184);
static_assert(offsetof(sigPortCfg_s, ilmiRev) == 188 && offsetof(sigPortCfg_s, IlmiTmrNoNetPrefixSet) == 200);
static_assert(offsetof(sigPortCfg_s, ilmiVci) == 204 && offsetof(sigPortCfg_s, prefixKind) == 206);
static_assert(offsetof(sigPortCfg_s, prefixLen) == 207 && offsetof(sigPortCfg_s, NetPrefix) == 208);
static_assert(offsetof(sigPortCfg_s, IlmiVc) == 228 && offsetof(sigPortCfg_s, ipNMaddr) == 280);
static_assert(sizeof(sigLnkStatus_s) == 29 && offsetof(sigLnkStatus_s, ilmiState) == 2);
static_assert(offsetof(sigLnkStatus_s, sigState) == 4 && offsetof(sigLnkStatus_s, atmAddr) == 9);

/* Index of each timer in SigTmr[] */
enum {
    SIGTMR_T301,
    SIGTMR_T303,
    SIGTMR_T304,
    SIGTMR_T308,
    SIGTMR_T310,
    SIGTMR_T313,
    SIGTMR_T322,
    SIGTMR_T309,
    SIGTMR_TCON,
    SIGTMR_TRECON,
    SIGTMR_TDISC,
    SIGTMR_T316,
    SIGTMR_T316C,
    SIGTMR_T316P,
    SIGTMR_T397,
    SIGTMR_T398,
    SIGTMR_T399,
    SIGTMR_T331,
    SIGTMR_COUNT
};

#define SIG_GLBLCFG_REQ_SIZE 40
#define SIG_PORTCFG_REQ_SIZE 320

/* The configuration file; set to "/etc/atm/vrconf" by the first reader that finds it empty. */
extern char conf_file[256];

void InitDfltDaiGlblCfg(void *req);
void InitDfltDaiPortCfg(void *req, uint8_t link);
int RdGlblCfg(sigGlblCfg_s *cfg);
int RdPortCfg(sigPortCfg_s *cfg, uint8_t link);
int RdAtmConfGlblCfg(sigGlblCfg_s *cfg);
int RdAtmConfPortCfg(sigPortCfg_s *cfg, uint8_t link);

/* Reader table indexed by the configuration-interface revision (1 or 2). */
struct sigCfgReaders_s {
    int (*port)(sigPortCfg_s *cfg, uint8_t link);
    int (*glbl)(sigGlblCfg_s *cfg);
};
extern const sigCfgReaders_s sigCfgReaders[3];

/* ---- the daemon's legacy per-link configuration (driver API revision 0) ---- */
extern uint16_t AtmConfIfRev; /* 1 per-link files, 2 the sectioned file */
extern uint8_t No_MIB_Sync;
extern uint32_t fIlmi;
extern uint32_t fUniRev;
extern uint32_t fRegWellKnown;
extern uint8_t achIlmiPrefix[13];

int ReadConfigFile(int link);
int ReadConfigFile2(int link);
/* Presets, reads and maps the link's UNI revision (0 UNI 3.0, 1 UNI 3.1) into *uniRev.
 * setPrefix, when given, receives the static prefix when address registration is off. */
void ChkLnkCfgFile(int link, uint32_t *uniRev, void (*setPrefix)(int link, const uint8_t *prefix));

#endif
