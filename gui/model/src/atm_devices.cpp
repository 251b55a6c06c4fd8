/*
 * Construction of the adapter model and the mappings between it and the
 * setup pages' transfer buffers. Globals of the GUI thread.
 */
#include "atm_devices.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <ostream>

#include "vrlog.h"

// Keeps the one adapter model and the transfer buffers, and moves settings between them through
// paired assignment operators, one for each direction. Each pair must stay an inverse: what one
// side derives, such as an index one below the stored value or an address split into two texts,
// the other has to rebuild. The prev buffers hold the earlier values, and comparing them with the
// current ones tells ConfigApply what to send. The model's PVC and client lists are emptied in its
// destructor. All of this is process-wide state without locking.
AtmDevices atmDevices;
PhyXferBuffer phyXferBuffer, prevPhyBuffer;
SigXferBuffer sigXferBuffer, prevSigBuffer;
LECXferBuffer xferBuffer[ATM_MAX_LECS], prevLecBuffer[ATM_MAX_LECS];
LESXferBuffer lesXferBuffer[ATM_MAX_LESS], prevLesBuffer[ATM_MAX_LESS];
LECSXferBuffer lecsXferBuffer, prevLecsBuffer;
IP1577XferBuffer ip1577XferBuffer, prevIP1577Buffer;
AtmRoutedPvc pvcXferBuffer;
AtmBridgedPvc bridgedPvcXferBuffer;
esiSelector esiSelectorXferBuffer;

// Copies at most max characters, and no more than dstSize - 1, then zeroes the rest of dst, so the
// result is terminated and no old characters stay behind. With dstSize 32 and max 31, a name of 40
// characters is cut to 31. A null src gives an empty text.
void copyText(char *dst, size_t dstSize, const char *src, size_t max)
{
    // A zero size has no room even for the terminator, and dstSize - 1 would wrap to the largest
    // size_t.
    if (dstSize == 0)
        return;
    size_t n = 0;
    if (max > dstSize - 1)
        max = dstSize - 1;
    while (src && n < max && src[n])
        n++;
    memcpy(dst, src ? src : "", n);
    memset(dst + n, 0, dstSize - n);
}

// Derives abrCapable and lineRate from chip_type and phy_type, so both must be filled in first,
// and this must run again after either changes. A phy_type of 1 takes the lower rate and rules out
// ABR whatever the chip.
void AtmBoardInfo::setInfo()
{
    abrCapable = (chip_type > 1 && phy_type != 1) ? 1 : 0;
    lineRate.phy = phy_type;
    lineRate.cps = phy_type == 1 ? PHY_MAX_CPS_25 : PHY_MAX_CPS_155;
    // Recomputes the displayed value in the unit already chosen; cps stays as just set.
    lineRate.cps2unit(lineRate.cps, lineRate.unit, lineRate.phy);
}

std::ostream &operator<<(std::ostream &os, const AtmBoardInfo &b)
{
    os << "max_vc:       " << b.max_vc << "\n";
    os << "buf_mem_size: " << b.buf_mem_size << "\n";
    os << "chip_type:    " << b.chip_type << "\n";
    os << "phy_type:     " << b.phy_type << "\n";
    os << "abrCapable:   " << b.abrCapable << "\n";
    os << "lineRate:     " << b.lineRate << "\n";
    return os;
}

/* ---- Phy ---- */

/* The board words and the line rate's four words; the hold flag stays. */
static void copyBoardInfo(AtmBoardInfo *d, const AtmBoardInfo &s)
{
    // A set hold makes CellRateValue::processInput return at once. The struct copy would overwrite
    // the destination's flag, so it is saved here and put back.
    uint32_t hold = d->lineRate.hold;
    *d = s;
    d->lineRate.hold = hold;
}

AtmPhy::AtmPhy()
{
    cfgMac = "00:00:00:00:00:00";
    brdMac = "00:00:00:00:00:00";
}

PhyXferBuffer::PhyXferBuffer() {}

// Takes over the edited settings. brdMac is left alone, because curMac is filled from it for
// display and does not come back; the edited address newMac goes to cfgMac.
AtmPhy &AtmPhy::operator=(const PhyXferBuffer &b)
{
    Framing = b.Framing;
    VPI = b.VPI;
    rdState = b.rdState;
    rdPartner = b.rdPartner;
    InterruptNumber = b.InterruptNumber;
    copyBoardInfo(&boardInfo, b.boardInfo);
    cfgMac = b.newMac;
    useFactoryMac = b.useFactoryMac;
    edRLPrimary = b.boardType;
    edRLBackup = b.backup;
    edRLAutoSwitch = b.autoSwitch;
    // Both switch members are set, though the opposite assignment reads just edRLAutoSwitch;
    // setting one alone would let them disagree.
    RLAutoSwitch = b.autoSwitch;
    return *this;
}

// Updates the two link status words and leaves the settings as they are; st must not be null.
AtmPhy &AtmPhy::operator=(const rdlink_status_t *st)
{
    rdState = st->state;
    rdPartner = static_cast<uint16_t>(st->partner);
    return *this;
}

PhyXferBuffer &PhyXferBuffer::operator=(const AtmPhy &p)
{
    Framing = p.Framing;
    VPI = p.VPI;
    rdState = p.rdState;
    rdPartner = p.rdPartner;
    InterruptNumber = p.InterruptNumber;
    copyBoardInfo(&boardInfo, p.boardInfo);
    newMac = p.cfgMac;
    curMac = p.brdMac;
    useFactoryMac = p.useFactoryMac;
    boardType = p.edRLPrimary;
    backup = p.edRLBackup;
    autoSwitch = p.edRLAutoSwitch;
    return *this;
}

/* ---- Sig ---- */

AtmSig::AtmSig()
{
    memset(prefixText, '0', sizeof prefixText);
    prefixText[0] = '4';
    uint8_t req[SIG_PORTCFG_REQ_SIZE];
    InitDfltDaiPortCfg(req, 0);
    // The default call builds a complete request, so the port configuration starts DAI_SIGHDR_SIZE
    // bytes in. The settings below must follow this copy, which overwrites the whole of port.
    memcpy(&port, req + DAI_SIGHDR_SIZE, sizeof port);
    port.ilmiRev = 1;
    memset(port.NetPrefix, 0, sizeof port.NetPrefix);
    port.NetPrefix[0] = 0x47;
    port.Rev = 1;
    port.Type = 0;
    port.AdmStatus = 1;
    port.Cfgstate = 0;
    Enabled = 1;
    // UniRev 31 and the port's 3 are one setting in two codings; both match uniIndex 1.
    UniRev = 31;
    port.UniRev = 3;
    port.enableAddressReg = 1;
    port.enablePortDetect = 1;
    port.enableNonStdPrefixReg = 1;
    port.ipNMaddr = 0;
    minVci = 32;
    vcCount = 1024;
}

// Refreshes prefixText from the 13 prefix bytes (26 digits, no terminator added) and returns the
// formatted prefix. That text lies in the shared getBuffer, not in the local address, so it
// outlives this call, but the next formatter called without a destination overwrites it.
const char *AtmSig::GetNetworkPrefix()
{
    atmAddress a;
    a.fromHex(port.NetPrefix, 13);
    memcpy(prefixText, a.addr, 26);
    return a.GetNetworkPrefix();
}

AtmSig &AtmSig::operator=(const SigXferBuffer &b)
{
    Enabled = b.enable;
    uint32_t idx = b.uniIndex;
    // Indexes 0, 1 and 2 become 30, 31 and 40: for 2, the sum 32 exceeds 31, so 38 is added
    // instead. The port's own coding of them is 2, 3 and 4.
    UniRev = idx + 30 > 31 ? idx + 38 : idx + 30;
    if (idx <= 2) {
        port.UniRev = idx + 2;
    } else {
        vrlog << "******** UniRev NOT handled, # " << idx << " Setting to Uni 4.0" << std::endl;
        port.UniRev = 4;
    }
    port.enableIlmiAutoConfig = static_cast<uint8_t>(b.autoConfig);
    port.enableAddressReg = static_cast<uint8_t>(b.addressReg);
    port.enablePortDetect = static_cast<uint8_t>(b.portDetect);
    port.enableNonStdPrefixReg = static_cast<uint8_t>(b.nonStdPrefix);
    // The buffer holds the highest VCI and the model a count starting at 0, so 1023 becomes 1024.
    vcCount = b.vciMax + 1;
    atmAddress work; /* "4" and zeros */
    // Digits missing from a short entry keep the fresh address's values, so all 13 bytes are
    // defined.
    work.setDigits(0, 26, b.prefix.data());
    atmAddress::toHex(work.addr, port.NetPrefix, 13);
    port.prefixKind = 2;
    port.prefixLen = 13;
    return *this;
}

SigXferBuffer &SigXferBuffer::operator=(const AtmSig &s)
{
    enable = static_cast<uint16_t>(s.Enabled);
    // Reverses the mapping above: 31 gives 1, while 40 gives 10, which is over 9, so 38 is
    // subtracted and the index is 2.
    uint32_t idx = s.UniRev - 30;
    if (idx > 9)
        idx = s.UniRev - 38;
    uniIndex = static_cast<uint16_t>(idx);
    autoConfig = s.port.enableIlmiAutoConfig;
    addressReg = s.port.enableAddressReg;
    portDetect = s.port.enablePortDetect;
    nonStdPrefix = s.port.enableNonStdPrefixReg;
    vciMin = s.minVci;
    vciMax = s.vcCount - 1;
    atmAddress a;
    a.fromHex(s.port.NetPrefix, 13);
    prefix = a.addr;
    return *this;
}

/* ---- LEC ---- */

AtmLEC &AtmLEC::operator=(const LECXferBuffer &b)
{
    Enabled = b.Enabled;
    Config = b.Config;
    V2_Capable = b.V2_Capable;
    EnhancedVC = b.EnhancedVC;
    srv_param = b.srv_param;
    memcpy(Rate_Units, b.Rate_Units, 4);
    L3Mtu = b.L3Mtu;
    // The index counts from 0 and Mfs from 1, so index 0 is stored as 1.
    Mfs = b.mtuIndex + 1u;
    ElanType = b.ElanType;
    Lecs = b.Lecs;
    pvcs = b.pvcs;
    defaultPvc = b.defaultPvc;
    copyText(ElanName, sizeof ElanName, b.elanName.data(), 31);
    atmAddr.setFromTexts(b.prefix.data(), b.esiSel.data());
    lesAddr.setFromTexts(b.lesPrefix.data(), b.lesEsiSel.data());
    return *this;
}

// Reduces a text to its hexadecimal digits in upper case, so "47.00:ab" and "4700AB" come out the
// same; null gives an empty text.
std::string hexDigits(const char *t)
{
    std::string r;
    for (; t && *t; t++)
        if (isxdigit(static_cast<unsigned char>(*t)))
            r += char(toupper(static_cast<unsigned char>(*t)));
    return r;
}

static bool sameHex(const RWCString &a, const RWCString &b) { return hexDigits(a.data()) == hexDigits(b.data()); }

// Addresses are compared by their digits alone, so new separators or letter case are no change.
// ConfigApply::lecs sends nothing for a LEC whose buffers compare equal.
bool LECXferBuffer::operator==(const LECXferBuffer &o) const
{
    return elanName == o.elanName && sameHex(prefix, o.prefix) && sameHex(esiSel, o.esiSel) &&
           sameHex(lesPrefix, o.lesPrefix) && sameHex(lesEsiSel, o.lesEsiSel) && L3Mtu == o.L3Mtu && Lecs == o.Lecs &&
           Enabled == o.Enabled && Config == o.Config && V2_Capable == o.V2_Capable && EnhancedVC == o.EnhancedVC &&
           srv_param == o.srv_param && memcmp(Rate_Units, o.Rate_Units, sizeof Rate_Units) == 0 &&
           mtuIndex == o.mtuIndex && ElanType == o.ElanType;
}

// A difference found here makes ConfigApply::less restart an enabled LES or stop a disabled one.
bool LESXferBuffer::operator==(const LESXferBuffer &o) const
{
    return mtuIndex == o.mtuIndex && Enabled == o.Enabled && MfsStrict == o.MfsStrict &&
           ElanNameStrict == o.ElanNameStrict && ElanType == o.ElanType && elanName == o.elanName;
}

bool LECSXferBuffer::operator==(const LECSXferBuffer &o) const
{
    return etherMtuIndex == o.etherMtuIndex && trMtuIndex == o.trMtuIndex && Enabled == o.Enabled &&
           ElanType == o.ElanType && sameHex(prefix, o.prefix) && sameHex(esiSel, o.esiSel);
}

LECXferBuffer &LECXferBuffer::operator=(const AtmLEC &l)
{
    Enabled = static_cast<uint16_t>(l.Enabled);
    Config = static_cast<uint16_t>(l.Config);
    V2_Capable = static_cast<uint16_t>(l.V2_Capable);
    EnhancedVC = static_cast<uint16_t>(l.EnhancedVC);
    srv_param = l.srv_param;
    memcpy(Rate_Units, l.Rate_Units, 4);
    L3Mtu = static_cast<uint16_t>(l.L3Mtu);
    // Mfs must be at least 1; 0 would wrap to index 65535.
    mtuIndex = static_cast<uint16_t>(l.Mfs - 1);
    ElanType = static_cast<uint16_t>(l.ElanType);
    Lecs = static_cast<uint16_t>(l.Lecs);
    pvcs = l.pvcs;
    defaultPvc = l.defaultPvc;
    elanName = RWCString(l.ElanName, sizeof l.ElanName);
    // One local buffer serves all the address texts, each assigned before the next call reuses it,
    // and the shared getBuffer stays untouched.
    char buf[64];
    prefix = l.atmAddr.GetNetworkPrefix(buf);
    esiSel = l.atmAddr.GetESISelector(buf);
    lesPrefix = l.lesAddr.GetNetworkPrefix(buf);
    lesEsiSel = l.lesAddr.GetESISelector(buf);
    // Works on a copy, since formSwap changes the address in place and the model must keep its own
    // form; a nonzero ElanType shows the swapped one.
    macAddress m = l.mac;
    if (l.ElanType)
        m.formSwap();
    macText = m.GetFMacAddress(buf);
    return *this;
}

/* ---- LES ---- */

AtmLES &AtmLES::operator=(const LESXferBuffer &b)
{
    copyText(ElanName, sizeof ElanName, b.elanName.data(), 31);
    Enabled = b.Enabled;
    Mfs = b.mtuIndex + 1u;
    MfsStrict = b.MfsStrict;
    ElanNameStrict = b.ElanNameStrict;
    ElanType = b.ElanType;
    clients = b.clients;
    return *this;
}

LESXferBuffer &LESXferBuffer::operator=(const AtmLES &l)
{
    elanName = RWCString(l.ElanName, sizeof l.ElanName);
    Enabled = static_cast<uint16_t>(l.Enabled);
    mtuIndex = static_cast<uint16_t>(l.Mfs - 1);
    MfsStrict = static_cast<uint16_t>(l.MfsStrict);
    ElanNameStrict = static_cast<uint16_t>(l.ElanNameStrict);
    ElanType = static_cast<uint16_t>(l.ElanType);
    clients = l.clients;
    return *this;
}

/* ---- LECS ---- */

AtmLECS &AtmLECS::operator=(const LECSXferBuffer &b)
{
    Enabled = b.Enabled;
    addr.setFromTexts(b.prefix.data(), b.esiSel.data());
    ElanType = b.ElanType;
    EtherMfs = b.etherMtuIndex + 1u;
    TRMfs = b.trMtuIndex + 1u;
    return *this;
}

LECSXferBuffer &LECSXferBuffer::operator=(const AtmLECS &l)
{
    Enabled = static_cast<uint16_t>(l.Enabled);
    char buf[64];
    prefix = l.addr.GetNetworkPrefix(buf);
    esiSel = l.addr.GetESISelector(buf);
    ElanType = static_cast<uint16_t>(l.ElanType);
    etherMtuIndex = static_cast<uint16_t>(l.EtherMfs - 1);
    trMtuIndex = static_cast<uint16_t>(l.TRMfs - 1);
    return *this;
}

/* ---- Classical IP ---- */

AtmIP1577 &AtmIP1577::operator=(const IP1577XferBuffer &b)
{
    Enabled = b.Enabled;
    Config = b.Config;
    pvcs = b.pvcs;
    arpAddr.setFromTexts(b.prefix.data(), b.esiSel.data());
    // Each text is cut at 17 characters or at the member's size less one, whichever is smaller.
    copyText(ServerIPAddress, sizeof ServerIPAddress, b.serverIp.data(), 17);
    copyText(ServerIPMask, sizeof ServerIPMask, b.mask.data(), 17);
    copyText(IPAddress, sizeof IPAddress, b.ownIp.data(), 17);
    return *this;
}

IP1577XferBuffer &IP1577XferBuffer::operator=(const AtmIP1577 &i)
{
    Enabled = static_cast<uint16_t>(i.Enabled);
    Config = static_cast<uint16_t>(i.Config);
    pvcs = i.pvcs;
    char buf[64];
    prefix = i.arpAddr.GetNetworkPrefix(buf);
    esiSel = i.arpAddr.GetESISelector(buf);
    serverIp = RWCString(i.ServerIPAddress, sizeof i.ServerIPAddress);
    mask = RWCString(i.ServerIPMask, sizeof i.ServerIPMask);
    ownIp = RWCString(i.IPAddress, sizeof i.IPAddress);
    serveArp = serverIp == ownIp ? 1 : 0;
    return *this;
}

/* ---- AtmDevices ---- */

/* The signalling reader's global defaults, with the console's own limit. */
static void dfltGlbl(sigGlblCfg_s *g)
{
    uint8_t req[SIG_GLBLCFG_REQ_SIZE];
    InitDfltDaiGlblCfg(req);
    // Skips the request header, as for the port configuration. The limit is set afterwards because
    // this copy replaces all of g.
    memcpy(g, req + DAI_SIGHDR_SIZE, sizeof *g);
    g->MaxPtToMpt = 24;
}

AtmDevices::AtmDevices() { dfltGlbl(&glbl); }

AtmDevices::~AtmDevices()
{
    for (auto &a : lec)
        for (auto &l : a)
            l.pvcs.clearAndDestroy();
    for (auto &a : les)
        for (auto &l : a)
            l.clients.clearAndDestroy();
    for (auto &i : ip)
        i.pvcs.clearAndDestroy();
}

// Puts the adapter slots and the signalling globals back to their constructed defaults by
// assignment, so references to a slot stay valid while its contents change. The transfer buffers
// and their prev copies are not touched.
void AtmDevices::reset()
{
    for (int n = 0; n < ATM_MAX_ADAPTERS; n++) {
        phy[n] = AtmPhy();
        sig[n] = AtmSig();
        for (int i = 0; i < ATM_MAX_LECS; i++)
            lec[n][i] = AtmLEC();
        for (int i = 0; i < ATM_MAX_LESS; i++)
            les[n][i] = AtmLES();
        lecs[n] = AtmLECS();
        ip[n] = AtmIP1577();
    }
    dfltGlbl(&glbl);
    boardCount = 0;
}
