/*
 * Sections and keys of the main configuration file with their factory
 * defaults, in the order a generated file holds them. Constant data.
 */
#include "vrconf_vocab.h"

#include "cfgfile.h"

namespace
{

// Fills the VocabKey members by position, so the order here must match the struct. The default is
// kept as text even for numbers: "1024" stands beside T_INT and 4, which describe the binary value
// a reader gets. The final true marks the key as one that a generated file holds.
#define K(key, dflt, desc, type, len)                                                                                  \
    {                                                                                                                  \
        key, dflt, desc, type, len, true                                                                               \
    }
// Default and description are empty strings, not null, so the entry still differs from the
// terminator, whose key is null.
#define R(key, type, len)                                                                                              \
    {                                                                                                                  \
        key, "", "", type, len, false                                                                                  \
    } /* read by some programs, never generated */
// The arrays carry no count, so this entry with a null key marks the end and has to stay last. A
// key placed behind it would not be reached by a scan that stops at the null.
#define END                                                                                                            \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, 0, 0, false                                                                         \
    }

// A section with no keys of its own still gets a list holding just the terminator, so the key
// pointer of every named section in these tables is non-null.
const VocabKey vr_k[] = {END};

// Type and length go together: T_SHORT with 2 bytes, T_INT with 4. The "1024 or 4096" of MaxPtToPt
// is descriptive text; nothing in the entry enforces it.
const VocabKey glbl_k[] = {
    K("DaiRev", "1", " ", T_SHORT, 2),
    K("MaxUsrSaps", "32", " ", T_SHORT, 2),
    K("MaxMptEndpts", "256", " ", T_INT, 4),
    K("MaxPtToMpt", "64", " ", T_INT, 4),
    K("MaxPtToPt", "1024", " 1024 or 4096", T_INT, 4),
    END,
};

// Keys that stand directly in an Adapter section. Those of its nested sections are reached through
// adp_s instead.
const VocabKey adp_k[] = {
    K("Enabled", "0", " BOOL: 0=no 1=yes", T_INT, 4),
    K("InterruptNumber", "1", "  INT: typically 0 - 7", T_INT, 4),
    K("Framing", "0", " ", T_INT, 4),
    K("VPI", "0", " ", T_INT, 4),
    R("SonetMibIntervals", T_INT, 4),
    END,
};

// RLBackup uses -1 for "no backup" because 0 is a usable adapter number, so its reader needs a
// signed variable.
const VocabKey rdlink_k[] = {
    K("RLPrimary", "1", " 1 is primary, 0 is secondary", T_INT, 4),
    K("RLBackup", "-1", "  adapter num that backs up primary, or -1 if no backup", T_INT, 4),
    K("RLAutoSwitch", "1", "  1 is auto switchback, 0 is manual", T_INT, 4),
    END,
};

// UniRev appears here with default 31 and again in q2931_k with default 3, so a key is identified
// by its section and name together. DaiAdminStatus takes one byte, unlike the other 0/1 keys here,
// which take four.
const VocabKey sig_k[] = {
    K("Enabled", "1", " ", T_INT, 4),
    K("UniRev", "31", "ASCII: 30, 31", T_INT, 4),
    K("AddressRegistration", "1", " BOOL: 0=prefix 1=ILMI", T_INT, 4),
    K("NetPrefix", "470000000000000000000000f0", "  HEX: 13 byte ATM prefix", T_HEX, 13),
    K("PortChangeDetect", "1", " BOOL: 0=no 1=yes", T_INT, 4),
    K("RegDiffNetPrefix", "1", " BOOL: 0=no 1=yes", T_INT, 4),
    K("DaiAdminStatus", "1", " BOOL: 0=no 1=yes", T_CHAR, 1),
    END,
};

// The signalling channel, VCI 5, lies below the switched range of 32 to 1023, so the defaults do
// not hand it out for a call. The two Sig numbers are one byte wide. The peak rate 2825660 does
// not fit 16 bits and needs T_INT.
const VocabKey q2931_k[] = {
    K("UniRev", "3", " ", T_INT, 4),
    K("SvcRangeStartVci", "32", " ", T_SHORT, 2),
    K("SvcRangeEndVci", "1023", " ", T_SHORT, 2),
    K("PvcRangeStartVci", "0", " ", T_SHORT, 2),
    K("PvcRangeEndVci", "0", " ", T_SHORT, 2),
    K("SigVpciNumber", "0", " VPI of Sig/ILMI", T_CHAR, 1),
    K("SigVciNumber", "5", " VCI of Sig PVC", T_CHAR, 1),
    K("SigTmrT301", "180", " ", T_INT, 4),
    K("SigTmrT303", "4", " ", T_INT, 4),
    K("SigTmrT304", "20", " ", T_INT, 4),
    K("SigTmrT308", "30", " ", T_INT, 4),
    K("SigTmrT310", "10", " ", T_INT, 4),
    K("SigTmrT313", "4", " ", T_INT, 4),
    K("SigTmrT322", "4", " ", T_INT, 4),
    K("SigTmrT309", "90", " ", T_INT, 4),
    K("SigTmrTCon", "20", " ", T_INT, 4),
    K("SigTmrTRecon", "5", " ", T_INT, 4),
    K("SigTmrTDisc", "20", " ", T_INT, 4),
    K("SigTmrT316", "120", " ", T_INT, 4),
    K("SigTmrT316p", "60", " ", T_INT, 4),
    K("SigTmrT316c", "60", " ", T_INT, 4),
    K("SigTmrT397", "180", " ", T_INT, 4),
    K("SigTmrT398", "4", " ", T_INT, 4),
    K("SigTmrT399", "14", " ", T_INT, 4),
    K("SigTmrT331", "60", " ", T_INT, 4),
    K("SigVcRateServCat", "6", " service category", T_CHAR, 1),
    K("SigVcPeakCellRate_0", "0", " CLP 0 peak cell rate", T_INT, 4),
    K("SigVcPeakCellRate_01", "2825660", " CLP 0+1 peak cell rate", T_INT, 4),
    K("SigVcSustCellRate_0", "0", " CLP 0 sustained cell rate", T_INT, 4),
    K("SigVcSustCellRate_01", "0", " CLP 0+1 sustained cell rate", T_INT, 4),
    K("SigVcMaxBurstSize_0", "0", " CLP 0 maximum cell burst size", T_INT, 4),
    K("SigVcMaxBurstSize_01", "0", " CLP 0+1 maximum cell burst size", T_INT, 4),
    END,
};

// Three retry and size limits come first, then the timers, whose descriptions give no unit. The
// no-response default of 70 is larger than poll (7) and keep-alive (20).
const VocabKey qsaal_k[] = {
    K("QSaalMaxCC", "4", "Max Retries for BGN, END, RS PDU", T_INT, 4),
    K("QSaalMaxPD", "25", "Max Poll State before sending POLL PDU", T_INT, 4),
    K("QSaalMaxSTAMT", "67", "Max list elements in STAT PDU", T_INT, 4),
    K("QSaalTmrPoll", "7", " ", T_INT, 4),
    K("QSaalTmrKeepAlive", "20", " ", T_INT, 4),
    K("QSaalTmrNoResponse", "70", " ", T_INT, 4),
    K("QSaalTmrCC", "10", " ", T_INT, 4),
    K("QSaalTmrIdle", "150", " ", T_INT, 4),
    END,
};

// Entries with type 0 and length 0 supply just a name and a default text, so a read cannot be
// sized from them. IlmiStaticAddr is generated although its default is empty; a key written that
// way reads back as present but empty (ReadKey gives 1), not as missing (-1).
const VocabKey ilmi_k[] = {
    K("IlmiEnableAddressReq", "1", " ", 0, 0),
    K("IlmiEnablePortDetect", "1", " ", 0, 0),
    K("IlmiEnableNonStdPrefixReg", "0", " ", 0, 0),
    K("IlmiEnableAutoConfig", "1", " ", T_CHAR, 1),
    K("IlmiSNMPRetries", "5", " ", T_INT, 4),
    K("IlmiILMIRev", "0", " 0: unsupported; 1: 4.0", T_INT, 4),
    K("IlmiILMIVci", "16", " ", 0, 0),
    K("IlmiStaticAddr", "", " Static configured ATM address", 0, 0),
    K("IlmiTmrSNMPRetry", "50", " ", T_INT, 4),
    K("IlmiTmrILMIPortDetect", "100", " ", T_INT, 4),
    K("IlmiTmrNoNetPrefixSet", "100", " ", T_INT, 4),
    K("IlmiLmisigVCServCat", "6", " service category", T_CHAR, 1),
    K("IlmiPeakCellRate_0", "0", " CLP 0 peak cell rate", T_INT, 4),
    K("IlmiPeakCellRate_01", "2825660", " CLP 0+1 peak cell rate", T_INT, 4),
    K("IlmiSustCellRate_0", "0", " CLP 0 sustained cell rate", T_INT, 4),
    K("IlmiSustCellRate_01", "0", " CLP 0+1 sustained cell rate", T_INT, 4),
    K("IlmiMaxBurstSize_0", "0", " CLP 0 maximum cell burst size", T_INT, 4),
    K("IlmiMaxBurstSize_01", "0", " CLP 0+1 maximum cell burst size", T_INT, 4),
    END,
};

// For T_HEX the length counts bytes, not digits: the 14 digits of AtmEsiSel make 7 bytes, which
// follow the 13 of AtmPrefix in a 20-byte ATM address. ElanType counts from 0 here but from 1 in
// les_k and lecs_k, so a value cannot be copied between them unchanged.
const VocabKey lec_k[] = {
    K("Enabled", "0", " BOOL: 0=no 1=yes", T_INT, 4),
    K("Config", "0", "  INT: SVC+PVC 1=PVC", T_INT, 4),
    K("EnhancedVC", "0", " ", T_INT, 4),
    K("Default_PCR", "352768", "  PCR in Cells/Sec", T_INT, 4),
    K("Rate_Units", "1", "  0:bps,1:cps,2:Kbps,3:Mbps", T_HEX, 4),
    K("Lecs", "1", " BOOL: 0=bypass 1=LECS", T_INT, 4),
    K("Mfs", "1", "  INT: 1=1516 2=4544 3=9234", T_INT, 4),
    K("L3Mtu", "0", "  INT: mtu size", T_INT, 4),
    K("ElanType", "0", "  INT: 0=802.3 1=802.5", T_INT, 4),
    K("ElanName", "", "ASCII: max 32 octets", T_ASCII, 32),
    K("AtmPrefix", "47007900000000000000000000", "  HEX: 13 byte prefix", T_HEX, 13),
    K("AtmEsiSel", "00A03E00000100", "  HEX: 7 byte ESI/SEL", T_HEX, 7),
    K("PvcConfFile", "/etc/atm/pvcconf0.0", "ASCII: filepath", T_ASCII, 128),
    K("V2_Capable", "0", "  BOOL: 0=not V2 capable  1=V2 capable", T_INT, 4),
    K("LLCMUXATMprefix", "0", "  ", T_HEX, 13),
    K("LLCMUXATMEsiSel", "0", "  ", T_HEX, 7),
    K("Layer3AddrLen", "0", "  ", T_INT, 4),
    K("Layer3AddrValue", "0", "  ", T_HEX, 100),
    K("DefaultPvcVci", "-1", "  ", 0, 0),
    R("DfltUbrPcr", T_INT, 4),
    R("Default_ABR_PCR", T_INT, 4),
    R("SelectiveMulticast", T_INT, 4),
    END,
};

const VocabKey ipa_k[] = {
    K("Enabled", "0", " BOOL: 0=no 1=yes", T_INT, 4),
    K("Config", "0", "  INT: SVC+PVC 1=PVC", T_INT, 4),
    K("Mfs", "1", "  INT: 1=1516 2=4544 3=9234", 0, 0),
    K("ServerIPMask", "255.255.255.0", "ASCII: IP dot notation", T_IPADDR, 4),
    K("ServerIPAddress", "012.123.234.012", "ASCII: IP dot notation", T_IPADDR, 4),
    K("IPAddress", "012.123.234.210", "ASCII: IP dot notation", T_IPADDR, 4),
    K("AtmPrefix", "39000000000000000000000000", "  HEX: 13 byte prefix", T_HEX, 13),
    K("AtmEsiSel", "00A03E00000200", "ASCII: 7 byte ESI/SEL", T_HEX, 7),
    K("PvcConfFile", "/etc/atm/pvcconf0.16", "ASCII: filepath", T_ASCII, 128),
    END,
};

// Mfs and ElanName each have a Strict key beside them that says whether a mismatch is tolerated.
// ReadKey counts the terminating null in a text length, so the 128 of ElanTbl leaves room for a
// path of 127 characters.
const VocabKey les_k[] = {
    K("Enabled", "0", " BOOL: 0=no 1=yes", T_INT, 4),
    K("ElanType", "1", "  INT: 1=802.3 2=802.5", T_INT, 4),
    K("Mfs", "1", "  INT: 1=1516 2=4544 3=9234", T_INT, 4),
    K("MfsStrict", "0", " BOOL: 0=loose 1=strict", T_INT, 4),
    K("ElanName", "", "ASCII: Elan name", T_ASCII, 32),
    K("ElanNameStrict", "0", " BOOL: 0=loose 1=strict", T_INT, 4),
    K("ElanTbl", "/etc/atm/lesconf0.0", "ASCII: filepath", T_ASCII, 128),
    R("Topology", T_INT, 4),
    END,
};

// Frame size is held once per LAN type: by default code 1 (1516) for Ethernet and code 2 (4544)
// for token ring.
const VocabKey lecs_k[] = {
    K("Enabled", "0", " BOOL: 0=no 1=yes", T_INT, 4),
    K("EtherMfs", "1", "  INT: 1=1516 2=4544 3=9234", T_INT, 4),
    K("TRMfs", "2", "  INT: 1=1516 2=4544 3=9234", T_INT, 4),
    K("ElanType", "1", "  INT: 1=802.3 2=802.5", T_INT, 4),
    K("AtmPrefix", "47007900000000000000000000", "ASCII: 13 byte prefix", T_HEX, 13),
    K("AtmEsiSel", "00A03E00000100", "ASCII: 7 byte ESI/SEL", T_HEX, 7),
    R("Unit", T_INT, 4),
    END,
};

// Each entry gives name, count, key list and nested sections; a null name ends the list.
const VocabSect sig_s[] = {
    {"Q2931Section", 1, q2931_k, nullptr},
    {"QSaalSection", 1, qsaal_k, nullptr},
    {"IlmiSection", 1, ilmi_k, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// Signalling is the one entry with a further level below it. In a path the index follows the name
// directly, so the first IP1577 section is /Adapter0/IP15770.
const VocabSect adp_s[] = {
    {"RedundantLink", 1, rdlink_k, nullptr}, {"Signalling", 1, sig_k, sig_s}, {"LEC", 16, lec_k, nullptr},
    {"IP1577", 1, ipa_k, nullptr},           {"LES", 16, les_k, nullptr},     {"LECS", 1, lecs_k, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

} // namespace

// Root of the tree and the one table outside the unnamed namespace; the others are reached through
// its pointers. The deepest branch has three levels: Adapter, Signalling, then for example
// Q2931Section.
const VocabSect vr_sects[] = {
    {"Vorantis", 1, vr_k, nullptr},
    {"GlobalSigParams", 1, glbl_k, nullptr},
    {"Adapter", 8, adp_k, adp_s},
    {nullptr, 0, nullptr, nullptr},
};
