// Q.2931 / Q.2971 / UNI 3.x-4.0 signalling messages in decoded form: message
// codes, information element records, the event record passed across the
// layer boundary, and the codec. Stateless: no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sigrt.h"

// Message kinds of the event records (the call API's numbering).
enum AmMsgKind : U8 {
    AM_CALLPROC = 0,
    AM_CONNECT = 1,
    AM_CONNACK = 2,
    AM_SETUP = 3,
    AM_RELEASE = 4,
    AM_RELCMPLT = 5,
    AM_STATUS = 6,
    AM_STATENQ = 7,
    AM_RESTART = 8,
    AM_RESTARTACK = 9,
    AM_ADDPTY = 10,
    AM_ADDPTYACK = 11,
    AM_ADDPTYREJ = 12,
    AM_DROPPTY = 13,
    AM_DROPPTYACK = 14,
    AM_ALERTING = 15,
    AM_NKINDS = 16,
};

// Message type octets on the wire.
enum AmMsgType : U8 {
    AM_MT_ALERTING = 0x01,
    AM_MT_CALLPROC = 0x02,
    AM_MT_SETUP = 0x05,
    AM_MT_CONNECT = 0x07,
    AM_MT_CONNACK = 0x0F,
    AM_MT_RESTART = 0x46,
    AM_MT_RELEASE = 0x4D,
    AM_MT_RESTARTACK = 0x4E,
    AM_MT_RELCMPLT = 0x5A,
    AM_MT_STATENQ = 0x75,
    AM_MT_STATUS = 0x7D,
    AM_MT_ADDPTY = 0x80,
    AM_MT_ADDPTYACK = 0x81,
    AM_MT_ADDPTYREJ = 0x82,
    AM_MT_DROPPTY = 0x83,
    AM_MT_DROPPTYACK = 0x84,
};

// Information element identifiers.
enum AmIeId : U8 {
    AM_IE_CAUSE = 0x08,
    AM_IE_CALLST = 0x14,
    AM_IE_E2EDLY = 0x42,
    AM_IE_ENDPTREF = 0x54,
    AM_IE_ENDPTST = 0x55,
    AM_IE_AAL = 0x58,
    AM_IE_TRFC = 0x59,
    AM_IE_CONID = 0x5A,
    AM_IE_QOS = 0x5C,
    AM_IE_BHLI = 0x5D,
    AM_IE_BBC = 0x5E,
    AM_IE_BLLI = 0x5F,
    AM_IE_CGPTY = 0x6C,
    AM_IE_CDPTY = 0x70,
    AM_IE_RSTIND = 0x79,
    AM_IE_MINTRFC = 0x81,
    AM_IE_ABRSETUP = 0x84,
    AM_IE_ABRADD = 0xE4,
    AM_IE_CONSCOPE = 0xEB,
    AM_IE_EXTQOS = 0xEC,
};

// Cause values the layer itself uses.
enum AmCauseVal : U8 {
    AM_CAUSE_NORMAL = 16,
    AM_CAUSE_UNSPEC = 31,
    AM_CAUSE_DEST_OOO = 27,
    AM_CAUSE_NO_VCI = 45,
    AM_CAUSE_STATUS_RSP = 30,
    AM_CAUSE_TEMP_FAIL = 41,
    AM_CAUSE_NO_RES = 47,
    AM_CAUSE_INV_CREF = 81,
    AM_CAUSE_INCOMPAT_DEST = 88,
    AM_CAUSE_INV_ENDPT = 89,
    AM_CAUSE_MAND_MISSING = 96,
    AM_CAUSE_MSG_UNKNOWN = 97,
    AM_CAUSE_IE_UNKNOWN = 99,
    AM_CAUSE_IE_INVALID = 100,
    AM_CAUSE_MSG_STATE = 101,
    AM_CAUSE_TIMER = 102,
};

// Elements made of identified sub-fields (traffic descriptors, UNI 4.0
// parameters): one value per sub-field, `pres` bit i for val[i].
constexpr int AM_SUB_MAX = 16;
struct AmSubIe {
    U8 pres; // element present
    U8 lead; // leading octet where the element has one (AAL type, QoS origin)
    U16 rsvd;
    U32 mask; // sub-field presence bits
    U32 val[AM_SUB_MAX];
    bool has(int i) const { return (mask >> i) & 1u; }
    void set(int i, U32 v)
    {
        mask |= 1u << i;
        val[i] = v;
        pres = 1;
    }
};

// Sub-field indices of the ATM traffic descriptor (and the minimum acceptable one).
enum AmTrfcIdx {
    AM_TD_FPCR0,
    AM_TD_BPCR0,
    AM_TD_FPCR01,
    AM_TD_BPCR01,
    AM_TD_FSCR0,
    AM_TD_BSCR0,
    AM_TD_FSCR01,
    AM_TD_BSCR01,
    AM_TD_FMBS0,
    AM_TD_BMBS0,
    AM_TD_FMBS01,
    AM_TD_BMBS01,
    AM_TD_BEST_EFFORT,
    AM_TD_TMOPT /* bit 0 forward tagging, bit 1 backward */,
    AM_TD_FMCR,
    AM_TD_BMCR,
};
// AAL type 5 (and 3/4) parameters.
enum AmAalIdx { AM_AAL_FCPCS, AM_AAL_BCPCS, AM_AAL_MODE, AM_AAL_SSCS, AM_AAL_MID };
// ABR setup parameters.
enum AmAbrIdx {
    AM_ABR_FICR,
    AM_ABR_BICR,
    AM_ABR_FTBE,
    AM_ABR_BTBE,
    AM_ABR_RTT,
    AM_ABR_FRIF,
    AM_ABR_BRIF,
    AM_ABR_FRDF,
    AM_ABR_BRDF
};
enum AmAbrAddIdx { AM_ABRA_FWD, AM_ABRA_BWD };
// Extended QoS (lead = origin).
enum AmXqosIdx { AM_XQ_FACDV, AM_XQ_BACDV, AM_XQ_FCCDV, AM_XQ_BCCDV, AM_XQ_FCLR, AM_XQ_BCLR };
// End-to-end transit delay.
enum AmE2eIdx { AM_E2E_CUM, AM_E2E_MAX, AM_E2E_NETGEN };

struct AmBBrCap {
    U8 pres;
    U8 bearerClass;                    // 1 BCOB-A, 3 BCOB-C, 0x10 BCOB-X, 0x18 transparent VP
    U8 ttPres, trafficType, timingReq; // UNI 3.x octet 5a
    U8 atcPres, atc;                   // UNI 4.0 octet 5a
    U8 clipping;                       // 0 not susceptible, 1 susceptible
    U8 upcc;                           // 0 point-to-point, 1 point-to-multipoint
};

struct AmBhi {
    U8 pres;
    U8 type; // 0 ISO, 1 user specific, 2 profile, 3 vendor specific
    U8 len;  // 0..8
    U8 info[8];
};

struct AmBlli {
    U8 pres;
    U8 l1Pres, l1;
    U8 l2Pres, l2, l2ModePres, l2Mode, l2Q933Pres, l2Q933, l2WinPres, l2Win, l2UserPres, l2User;
    U8 l3Pres, l3, l3ModePres, l3Mode, l3PktPres, l3Pkt, l3WinPres, l3Win, l3UserPres, l3User;
    U8 ipiPres, ipi; // TR 9577 initial protocol identifier
    U8 snapPres, oui[3], pid[2];
};

struct AmPtyNmb {
    U8 pres;
    U8 type;   // type of number
    U8 plan;   // 1 E.164, 2 ATM endsystem address
    U8 piPres; // calling party: presentation/screening present
    U8 presInd, screenInd;
    U8 len; // address octets, 0..20
    U8 addr[20];
};

struct AmQos {
    U8 pres, fwd, bwd;
};
struct AmConId {
    U8 pres, vpas, prefExcl;
    U16 vpci, vci;
};
struct AmEndPtRef {
    U8 pres, type;
    U16 val;
}; // val bit 15: flag (set by the side that did not allocate it)
struct AmEndPtSt {
    U8 pres, state;
};
struct AmCallSt {
    U8 pres, state;
};
struct AmRstInd {
    U8 pres, cls;
}; // 0 indicated VC, 2 all VCs
struct AmConScope {
    U8 pres, type, val;
};

constexpr int AM_DIAG_MAX = 28;
struct AmCause {
    U8 pres;
    U8 loc; // 0 user ...
    U8 value;
    U8 diagLen;
    U8 diag[AM_DIAG_MAX];
};

constexpr int AM_MAX_BLLI = 3;

// The event record of every primitive of the call interface: the message
// kind, then each element of the message (absent unless `pres`).
struct AmEvnt {
    U8 kind;
    U8 rsvd;
    AmSubIe aal; // lead = AAL type
    AmSubIe trfc;
    AmBBrCap bbc;
    AmBhi bhi;
    AmBlli blli[AM_MAX_BLLI];
    AmPtyNmb cdPty;
    AmPtyNmb cgPty;
    AmQos qos;
    AmConId conId;
    AmEndPtRef endPtRef;
    AmEndPtSt endPtSt;
    AmCause cause[2];
    AmCallSt callSt;
    AmRstInd rstInd;
    AmSubIe minTrfc;
    AmSubIe abrSetup;
    AmSubIe abrAdd;
    AmConScope conScope;
    AmSubIe extQos; // lead = origin
    AmSubIe e2eDly;
};

void amInitEvnt(AmEvnt *ev, U8 kind);

// UNI variants (the stack manager's numbering).
enum AmUniVar : U8 { AM_UNI30 = 0, AM_UNI31 = 1, AM_UNI40 = 6 };

// Message header fields.
struct AmHdr {
    U32 callRef; // 23 bits; 0 = global
    U8 crFlag;   // 0 sent by the side that allocated the call reference
    U8 kind;     // AmMsgKind
    U8 msgFlag;  // message type extension: flag and action indicator
    U8 msgAction;
};

// Verdicts of the element checks, in rising severity.
enum AmVerdict : U8 {
    AM_V_OK = 0,
    AM_V_STATUS,        // go on; answer STATUS with cause/diag
    AM_V_IGNORE,        // drop the message
    AM_V_IGNORE_STATUS, // drop the message, answer STATUS
    AM_V_MANDATORY,     // mandatory element missing or invalid (cause 96 or 100)
    AM_V_CLEAR,         // clear the call with cause/diag (action indicator 0)
};
struct AmDecErr {
    U8 verdict;
    U8 cause;
    U8 diagLen;
    U8 diag[8]; // identifiers of the offending elements
};

enum AmDecRc { AM_DEC_OK = 0, AM_DEC_DROP = -1, AM_DEC_UNKNOWN_MSG = -2 };

// Decode one message. The header and every element length are checked
// against the buffer before anything is read; unknown, malformed and
// missing elements are reported through err by the action-indicator rules.
// toUser: the message travels network -> user (changes what is mandatory).
int amDecode(const U8 *p, size_t len, U8 uni, bool toUser, AmHdr *h, AmEvnt *ev, AmDecErr *err);
// Encode; returns the length, or 0 when the buffer is too small.
size_t amEncode(const AmHdr &h, const AmEvnt &ev, U8 uni, U8 *buf, size_t cap);

U8 amKindToType(U8 kind);
int amTypeToKind(U8 type); // -1 unknown
const char *amKindName(U8 kind);

// Helpers for building causes.
void amSetCause(AmCause *c, U8 value, const U8 *diag = nullptr, U8 diagLen = 0);

// Canonical contents of a BLLI element (for route matching); returns the length.
size_t amBlliBytes(const AmBlli &b, U8 *out, size_t cap);
