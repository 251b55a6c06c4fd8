/*
 * The console's configuration model of up to 8 adapters (atmDevices) and the
 * transfer buffers the setup pages edit, with one assignment per direction.
 * Process-wide globals used by the GUI thread alone.
 */
#ifndef ATM_DEVICES_H
#define ATM_DEVICES_H

#include <stdint.h>

#include <iosfwd>

#include "cellrate.h"
#include "dai_req.h"
#include "rwkit.h"
#include "sigcfg.h"
#include "value_classes.h"

/* Keeps the console's settings twice: as a model of all adapters (AtmDevices, indexed by adapter
   and, for LECs and LESs, by instance) and as transfer buffers in the form the setup pages edit.
   Assigning a model record to a buffer loads a page, and assigning the buffer back stores the
   edits; the two sides differ in field widths and coding, so each direction converts. The LEC, LES
   and LECS buffers also compare with ==, which tells whether settings changed against an earlier
   copy. The buffers have no adapter index, so they must be loaded again before another adapter is
   edited. */
#define ATM_MAX_ADAPTERS 8
#define ATM_MAX_LECS     16
#define ATM_MAX_LESS     16

/* Fills both tbe and frtt of a new AtmBridgedPvc. It equals 2^24 - 1, too large for a 16-bit
   field. */
#define DFLT_TBE_FRTT 16777215u

struct AtmBoardInfo {
    uint32_t max_vc = 4096;
    uint32_t buf_mem_size = 1048576;
    uint32_t chip_type = 2;
    uint32_t phy_type = 2;
    uint32_t abrCapable = 0;
    /* The stored and the displayed rate can be the same number only because the unit is
       CellsPerSec; another unit needs a converted second value. The phy of 2 is not PHY_ATM25, so
       it goes with the 155 rate. */
    CellRateValue lineRate{PHY_MAX_CPS_155, PHY_MAX_CPS_155, CellsPerSec, 2, 0};
    void setInfo();
};
std::ostream &operator<<(std::ostream &os, const AtmBoardInfo &b);

/* The service block of a LAN Emulation PVC and of a LEC's default VC. */
struct AtmSrvParam {
    uint32_t srv_cls = 0; /* 2 ABR, 3 UBR */
    uint32_t pcr = 0, mcr = 0, icr = 0, tbe = 0, frtt = 0;
    uint8_t nrm = 0, trm = 0;
    uint16_t adtf = 0;
    uint8_t cdf = 0, rif = 0, rdf = 0;
    /* Compares member by member, so a field added to this struct takes part without further work,
       unlike in the handwritten comparisons of the PVC structs below. */
    bool operator==(const AtmSrvParam &) const = default;
};

struct AtmBridgedPvc {
    uint32_t dflt = 0;
    macAddress mac;
    uint16_t vci = 0;
    uint8_t encap = 0;
    uint8_t bcast = 0;
    /* Filled by position in the order AtmSrvParam declares its members: class 3 (UBR), pcr 352768,
       mcr 0, icr 352768, tbe, frtt, nrm 4, trm 7, adtf 50, cdf 3, rif 15, rdf 11. Reordering those
       members would shift the values without a compile error wherever the types still fit. */
    AtmSrvParam srv{3, 352768, 0, 352768, DFLT_TBE_FRTT, DFLT_TBE_FRTT, 4, 7, 50, 3, 15, 11};
    uint8_t rateUnits[4] = {1, 1, 1, 0};
    bool operator==(const AtmBridgedPvc &o) const
    {
        /* A new member must be added here by hand or a change to it goes unseen. The default mark
           counts too, so two PVCs alike in all but dflt are unequal. The units need memcmp because
           == on built-in arrays compares their addresses. */
        return dflt == o.dflt && mac == o.mac && vci == o.vci && encap == o.encap && bcast == o.bcast && srv == o.srv &&
               memcmp(rateUnits, o.rateUnits, 4) == 0;
    }
};

struct AtmRoutedPvc {
    ipAddress addr;
    uint16_t vci = 32;
    uint32_t encap = 0;
    uint32_t bcast = 0;
    uint32_t rate = 352768;
    bool operator==(const AtmRoutedPvc &o) const
    {
        return addr == o.addr && vci == o.vci && encap == o.encap && bcast == o.bcast && rate == o.rate;
    }
};

/* Declared ahead because the model structs assign from the buffers and the buffers from the model
   structs; a reference parameter needs no complete type, which breaks the circle. */
struct PhyXferBuffer;
struct SigXferBuffer;
struct LECXferBuffer;
struct LESXferBuffer;
struct LECSXferBuffer;
struct IP1577XferBuffer;

struct AtmPhy {
    AtmPhy();
    uint32_t Framing = 0;
    uint32_t VPI = 0;
    AtmBoardInfo boardInfo;
    uint32_t RLPrimary = 1;
    int32_t RLBackup = -1;
    uint32_t RLAutoSwitch = 0;
    uint32_t edRLPrimary = 1;
    int32_t edRLBackup = -1;
    uint32_t edRLAutoSwitch = 0;
    uint16_t rdState = 0;
    uint16_t rdPartner = 0xFFFF;
    macAddress cfgMac;
    macAddress brdMac;
    uint32_t useFactoryMac = 0;
    RWCString macText{"-"};
    RWCString detailText;
    int32_t InterruptNumber = -1;

    /* Neither this operator nor the next takes an AtmPhy, so the implicit copy assignment remains
       and one adapter's record can still be copied whole to another. */
    AtmPhy &operator=(const PhyXferBuffer &b);
    AtmPhy &operator=(const rdlink_status_t *st);
};

struct AtmSig {
    AtmSig();
    /* The plain members of this struct have no initialisers, unlike those of its neighbours, so
       their starting values rest on the constructor; a new member must be set there. */
    uint32_t Enabled;
    uint32_t UniRev;
    sigPortCfg_s port;
    /* The model keeps a lower bound and a count where SigXferBuffer keeps two bounds, so the range
       cannot be copied field by field. */
    uint32_t minVci;
    uint32_t vcCount;
    char prefixText[41];

    AtmSig &operator=(const SigXferBuffer &b);
    const char *GetNetworkPrefix();
};

struct AtmLEC {
    uint32_t Enabled = 0, Config = 0, V2_Capable = 0, EnhancedVC = 0;
    /* Starts with every field zero, and class 0 is neither ABR (2) nor UBR (3), unlike the block
       of a new AtmBridgedPvc, which starts as UBR at the full 155 rate. */
    AtmSrvParam srv_param;
    uint8_t Rate_Units[4] = {0, 0, 0, 0};
    /* Room for 31 characters and the terminating NUL; longer text has to be cut on the way in, as
       copyText does. */
    char ElanName[32] = {};
    uint32_t Mfs = 1;
    uint32_t L3Mtu = 0;
    uint32_t Lecs = 1;
    uint32_t ElanType = 0;
    atmAddress atmAddr;
    macAddress mac;
    char PvcConfFile[256] = {};
    atmAddress lesAddr;
    RWTValDlist<AtmBridgedPvc> pvcs;
    int32_t defaultPvc = -1;

    AtmLEC &operator=(const LECXferBuffer &b);
};

struct AtmLES {
    uint32_t Enabled = 0;
    char ElanName[32] = {};
    uint32_t Mfs = 1;
    uint32_t ElanType = 1;
    uint32_t MfsStrict = 0;
    uint32_t ElanNameStrict = 0;
    char ElanTbl[256] = {};
    RWTValDlist<esiSelector> clients;

    AtmLES &operator=(const LESXferBuffer &b);
};

struct AtmLECS {
    uint32_t Enabled = 0;
    uint32_t ElanType = 1;
    uint32_t EtherMfs = 1;
    uint32_t TRMfs = 1;
    atmAddress addr;

    AtmLECS &operator=(const LECSXferBuffer &b);
};

struct AtmIP1577 {
    uint32_t Enabled = 0;
    uint32_t Config = 0;
    char ServerIPAddress[18] = {};
    char ServerIPMask[18] = {};
    char IPAddress[18] = {};
    atmAddress arpAddr;
    macAddress mac;
    char PvcConfFile[256] = {};
    RWTValDlist<AtmRoutedPvc> pvcs;

    AtmIP1577 &operator=(const IP1577XferBuffer &b);
};

struct AtmDevices {
    AtmDevices();
    ~AtmDevices();
    /* Back to the state of construction (tests, a second read). */
    void reset();

    AtmPhy phy[ATM_MAX_ADAPTERS];
    AtmSig sig[ATM_MAX_ADAPTERS];
    sigGlblCfg_s glbl;
    /* First index the adapter, second the LEC: 8 x 16 = 128 records, all present from construction
       whether or not a board exists. */
    AtmLEC lec[ATM_MAX_ADAPTERS][ATM_MAX_LECS];
    AtmLES les[ATM_MAX_ADAPTERS][ATM_MAX_LESS];
    AtmLECS lecs[ATM_MAX_ADAPTERS];
    AtmIP1577 ip[ATM_MAX_ADAPTERS];
    /* Does not size the arrays above: an adapter index of 0 to 7 is within bounds whatever this
       holds. */
    uint32_t boardCount = 0;
};

/* ---- transfer buffers ---- */

struct PhyXferBuffer {
    PhyXferBuffer();
    uint32_t Framing = 0;
    uint32_t VPI = 0;
    uint32_t boardType = 1;
    int32_t backup = -1;
    uint32_t autoSwitch = 0;
    uint16_t rdState = 0;
    /* The initialiser is 0 where AtmPhy has 0xFFFF, and InterruptNumber likewise differs (0
       against -1), so load the buffer from an AtmPhy before using it as a picture of an adapter. */
    uint16_t rdPartner = 0;
    int32_t InterruptNumber = 0;
    AtmBoardInfo boardInfo;
    macAddress newMac;
    macAddress curMac;
    uint32_t useFactoryMac = 0;

    PhyXferBuffer &operator=(const AtmPhy &p);
};

struct SigXferBuffer {
    uint16_t enable = 0;
    uint16_t uniIndex = 0; /* 0 UNI 3.0, 1 3.1, 2 4.0 */
    uint32_t vciMin = 0;
    uint32_t vciMax = 0;
    uint16_t autoConfig = 0, addressReg = 0, portDetect = 0, nonStdPrefix = 0;
    RWCString prefix;

    SigXferBuffer &operator=(const AtmSig &s);
};

struct LECXferBuffer {
    RWCString elanName, prefix, esiSel, macText, lesPrefix, lesEsiSel;
    /* Both are 32 bits wide in AtmLEC; a value above 65535 does not fit here, so 65536 would come
       through as 0. */
    uint16_t L3Mtu = 0, Lecs = 0;
    uint16_t Enabled = 0, Config = 0, V2_Capable = 0, EnhancedVC = 0;
    AtmSrvParam srv_param;
    uint8_t Rate_Units[4] = {0, 0, 0, 0};
    uint16_t mtuIndex = 0;
    uint16_t ElanType = 0;
    RWTValDlist<AtmBridgedPvc> pvcs;
    int32_t defaultPvc = -1;

    LECXferBuffer &operator=(const AtmLEC &l);
    /* the page's settings equal (addresses by their hexadecimal digits); the PVCs and the
     * MAC text are not settings that restart the client */
    bool operator==(const LECXferBuffer &o) const;
};

struct LESXferBuffer {
    uint16_t mtuIndex = 0;
    uint16_t Enabled = 0, MfsStrict = 0, ElanNameStrict = 0, ElanType = 0;
    RWCString elanName;
    RWTValDlist<esiSelector> clients;

    LESXferBuffer &operator=(const AtmLES &l);
    /* the page's settings equal; the client list is not one of them */
    bool operator==(const LESXferBuffer &o) const;
};

struct LECSXferBuffer {
    uint16_t etherMtuIndex = 0, trMtuIndex = 0;
    uint16_t Enabled = 0, ElanType = 0;
    RWCString prefix, esiSel;

    LECSXferBuffer &operator=(const AtmLECS &l);
    bool operator==(const LECSXferBuffer &o) const; /* addresses by their hexadecimal digits */
};

/* Declares no operator==, unlike the LEC, LES and LECS buffers, so a change has to be found by
   comparing its fields and its PVC list. */
struct IP1577XferBuffer {
    uint16_t Enabled = 0, Config = 0, serveArp = 0;
    RWCString prefix, esiSel, serverIp, ownIp, mask, macText;
    RWTValDlist<AtmRoutedPvc> pvcs;

    IP1577XferBuffer &operator=(const AtmIP1577 &i);
};

/* the hexadecimal digits of a text, upper case: separators do not count */
std::string hexDigits(const char *t);

extern AtmDevices atmDevices;
extern PhyXferBuffer phyXferBuffer, prevPhyBuffer;
extern SigXferBuffer sigXferBuffer, prevSigBuffer;
/* One buffer per LEC of a single adapter, against the model's adapter by LEC table: the index here
   is the second index of AtmDevices::lec. */
extern LECXferBuffer xferBuffer[ATM_MAX_LECS], prevLecBuffer[ATM_MAX_LECS];
extern LESXferBuffer lesXferBuffer[ATM_MAX_LESS], prevLesBuffer[ATM_MAX_LESS];
extern LECSXferBuffer lecsXferBuffer, prevLecsBuffer;
extern IP1577XferBuffer ip1577XferBuffer, prevIP1577Buffer;
extern AtmRoutedPvc pvcXferBuffer;
extern AtmBridgedPvc bridgedPvcXferBuffer;
extern esiSelector esiSelectorXferBuffer;

/* Bounded copy into a fixed text field: at most max characters, NUL-terminated. */
void copyText(char *dst, size_t dstSize, const char *src, size_t max);

#endif
