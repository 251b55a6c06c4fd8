/*
 * Port manager: one record per link, the counting of the configuration
 * messages, the configuration of every port, the per-link state machine
 * that reports link up and down to the module, port restart and the
 * enable/disable requests of the driver and the DAI. Daemon thread only.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "q93b.h"
#include "sigd.h"
#include "ume.h"

// Keeps a port record per link and takes each link from configuration to its up and down reports.
// LnkPreCfg counts configuration messages until the layers can be initialised and PortCfg run on
// every link; with API revision 0, LinkMsg calls PortCfg link by link instead. LnkSigSta then
// takes the ILMI and Q.SAAL events and reports a link up once both are up. The state flags tell
// what a link has reached, the ctrl flags which SAPs were taken down and by whom; restart, enable
// and disable rely on both. AllocSigPortDefs must have run before a record is used.
LnkMgmt lnkmgmt;

/* ILMI auto-configuration: the highest UNI version it may choose (UNI 4.0),
 * whether it just restarted ILMI, whether no link has reported yet, and
 * whether a link's VCI range was reduced (once while the daemon runs). */
namespace
{
bool acApplied, acFirstReport = true, acVciReduced;
const U32 acHighestUni = 2;
} // namespace
static Pool portPool;
static bool portPoolMade;

static void pmPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void pmPrint(const char *fmt, ...)
{
    // Longer text is cut to 255 characters, since vsnprintf bounds the write and always terminates
    // it.
    char t[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t, sizeof t, fmt, ap);
    va_end(ap);
    SPrint(t);
}

// Clears the record first, so fields not set here start at zero, among them state and ctrl.
static void fillDefaults(PortRec *p, U8 link)
{
    memset(p, 0, sizeof *p);
    p->link = p->link2 = link;
    p->admStatus = 1;
    // uni is an index two below the UNI version: 0, 1 and 2 stand for versions 2, 3 and 4.
    p->uni = 1;
    p->w32a = p->w32b = 32;
    sigPortCfg_s &c = p->cfg;
    c.UniRev = 2;
    c.SvcRangeStartVci = 32;
    c.SvcRangeEndVci = 1023;
    c.SigVciNumber = 5;
    // Copied by position, so the order must match the SigTmr indices. checkPortCfg later accepts
    // only 1 to 6553 for each entry.
    static const U32 tmr[SIGTMR_COUNT] = {180, 4, 20, 30, 10, 4, 4, 90, 20, 5, 20, 120, 60, 60, 180, 4, 14, 60};
    memcpy(c.SigTmr, tmr, sizeof tmr);
    c.SigVc.ServCat = 6;
    c.SigVc.PeakCellRate_01 = 2825660;
    c.SigVc.fixFFFF = 65535;
    c.SigVc.fix10000 = 65536;
    c.QSaalMaxCC = 4;
    c.QSaalMaxPD = 25;
    c.QSaalMaxSTAMT = 67;
    c.QSaalTmrPoll = 7;
    c.QSaalTmrKeepAlive = 20;
    c.QSaalTmrNoResponse = 70;
    c.QSaalTmrCC = 10;
    c.QSaalTmrIdle = 150;
    c.enableAddressReg = 1;
    c.enablePortDetect = 1;
    c.enableNonStdPrefixReg = 1;
    c.snmpRetries = 4;
    c.IlmiTmrSNMPRetry = 50;
    c.IlmiTmrILMIPortDetect = 100;
    c.IlmiTmrNoNetPrefixSet = 100;
    c.ilmiVci = 16;
    c.prefixKind = 9;
    c.prefixLen = 13;
    c.NetPrefix[0] = 0x2F;
    c.IlmiVc.ServCat = 6;
    c.IlmiVc.PeakCellRate_01 = 2825660;
    c.IlmiVc.fixFFFF = 65535;
    c.IlmiVc.fix10000 = 65536;
}

/* The runtime's memory was freed whole (global restart): the port pool is made anew. */
void PortMemReInit(void) { portPoolMade = false; }

// Fills every slot up to MAX_LINKS, not just the configured links, from a pool sized for exactly
// that many records. The pool is made once and reused by later calls.
S16 AllocSigPortDefs(U8 links)
{
    if (!portPoolMade) {
        if (SGetSMem(0, MAX_LINKS * PORT_REC_SIZE, &portPool) != ROK) {
            SPrint("AllocSigPortDefs: ConfigPortMem FAILED\n");
            return RFAILED;
        }
        portPoolMade = true;
    }
    LnkSetNmbLnk(links);
    for (U8 l = 0; l < MAX_LINKS; l++) {
        // A slot that still holds a record keeps it with its settings. After PortMemReInit the
        // pointers must therefore already be null for new records to be made.
        if (lnkmgmt.port[l])
            continue;
        Data *d;
        if (SGetSBuf(0, portPool, &d, PORT_REC_SIZE) != ROK) {
            SPrint("AllocPortDef: SGetSBuf FAILED\n");
            // One failure gives back all records, including those kept from an earlier call, so
            // the table is never left half filled.
            FreeSigPortDefs();
            SPrint("AtmSigApiInit: ConfigPortMem FAILED\n");
            return RFAILED;
        }
        lnkmgmt.port[l] = reinterpret_cast<PortRec *>(d);
        fillDefaults(lnkmgmt.port[l], l);
    }
    return ROK;
}

// Returns the records but keeps the pool, so a later AllocSigPortDefs can draw from it again.
void FreeSigPortDefs(void)
{
    for (U8 l = 0; l < MAX_LINKS; l++)
        LnkNsapIlmiDown(l); /* the address lists live with the records */
    for (PortRec *&p : lnkmgmt.port)
        if (p) {
            SPutSBuf(0, portPool, reinterpret_cast<Data *>(p), PORT_REC_SIZE);
            // p refers to the table slot itself, so this empties the slot; a second call then
            // finds nothing to free and LnkPort returns null.
            p = nullptr;
        }
}

U8 LnkGetNmbLnks(void) { return lnkmgmt.links; }
void LnkSetNmbLnk(U8 n)
{
    if (n == 0) {
        SPrint("No ATM interfaces configured, exiting\n");
        SError(0, 0);
    }
    if (dbAnLiAmt)
        pmPrint("LnkSetNmbLnk(): %d links\n", n);
    lnkmgmt.links = n;
}
// The common lookup: null both for a link outside the configured count and for a slot without a
// record. Records beyond the count exist but cannot be reached this way.
PortRec *LnkPort(U8 link) { return link < lnkmgmt.links ? lnkmgmt.port[link] : nullptr; }
U32 LnkGetUni(U8 link)
{
    PortRec *p = LnkPort(link);
    // An unknown link gives 0, the same value as an index for version 2, so callers cannot tell
    // the two apart.
    return p ? p->uni : 0;
}
U16 LnkGetApiType(U8 link)
{
    PortRec *p = LnkPort(link);
    if (!p) {
        pmPrint("LnkGetApiType: invalid link number: %d\n", link);
        SError(31032, link);
        return 0;
    }
    return p->portDef.api_type;
}
U32 LnkGetCellRate(U8 link)
{
    PortRec *p = LnkPort(link);
    if (!p) {
        pmPrint("getLinkCellRate: invalid link number: %d\n", link);
        SError(31031, link);
        return 0;
    }
    // An ATM cell is 53 octets, or 424 bits: a line_rate of 155520 gives 155520000 / 424 = 366792
    // cells per second, rounded down. The product is taken in 64 bits because a line_rate above
    // 4294967 would wrap in 32.
    return U32(uint64_t(p->portDef.line_rate) * 1000 / 424);
}
int isQSAALUp(U8 link)
{
    PortRec *p = LnkPort(link);
    return p && (p->state & PS_QSAAL_UP) ? 1 : 0;
}
int isPortDisable(U8 link)
{
    PortRec *p = LnkPort(link);
    return p && (p->state & PS_DISABLED) ? 1 : 0;
}
// Tests the live state flag, not the configuration, so a link given a static prefix by
// SetStaticNetPrefix answers 0.
int isImliEnabled(U8 link)
{
    PortRec *p = LnkPort(link);
    return p && (p->state & PS_ADDR_REG) ? 1 : 0;
}
int IsSysReStart(void) { return lnkmgmt.glblFlags & LG_RESTARTED ? 1 : 0; }
void LnkMrkQsaalCfg(U8 link)
{
    if (PortRec *p = LnkPort(link))
        p->state |= PS_QSAAL_CFG;
}
// This flag decides two things: LnkSigSta no longer takes the first-time path that configures the
// signalling SAPs, and takeDown begins to act on the Q.93B SAP.
void LnkMrkQ93BCfg(U8 link)
{
    if (PortRec *p = LnkPort(link))
        p->state |= PS_Q93B_CFG;
}
U32 UmeLnkUniRev(U8 link)
{
    PortRec *p = LnkPort(link);
    if (!p) {
        pmPrint("UmeLnkUniRev: invalid link number: %d\n", link);
        SError(31062, link);
    }
    if (p->uni > 2) {
        pmPrint("UmeLnkUniRev: unknown unirev: %d\n", int(p->uni));
        SError(31064, S32(p->uni));
    }
    // Turns the index back into a version number, so index 2 gives 4.
    return p->uni + 2;
}

// Writes the network part of the 20-byte ATM address. At most 13 bytes are taken, because
// InitUniPortCfg keeps the ESI in bytes 13 to 18 and a zero in byte 19; a shorter prefix leaves
// the remaining prefix bytes as they were.
void LnkCfgPrefix(U8 link, const U8 *prefix, U8 len)
{
    PortRec *p = LnkPort(link);
    if (!p) {
        pmPrint("LnkCfgPrefix: invalid link number: %d\n", link);
        SError(31033, link);
    }
    memcpy(p->addrBlk + ADDR_ATM, prefix, len > 13 ? 13 : len);
    p->addrBlk[ADDR_TYPE] = 2;
    p->addrBlk[ADDR_LEN] = 20;
    p->state |= PS_PREFIX;
}

void SetStaticNetPrefix(int link, const U8 *prefix)
{
    if (prefix[0] == 0)
        SPrint("Invalid AFI value 0\n");
    PortRec *p = LnkPort(U8(link));
    if (!p)
        return;
    // Without this flag startPortLayers skips ILMI registration and treats the link as up at once,
    // using the prefix set here.
    p->state &= ~U32(PS_ADDR_REG);
    LnkCfgPrefix(U8(link), prefix, 13);
    pmPrint("Link %d:  set static ILMI Prefix\n", link);
    DisplayPrefix(prefix);
}

/* ---- messages to the module ---- */
static void sendLnkStatus(U8 link, U16 code, U16 value, const PortRec *addr)
{
    // Zeroed first, so a message sent without an address carries an empty prefix.
    LNKSTATUS m{};
    m.code = code;
    m.value = value;
    m.adapter = link;
    if (addr)
        memcpy(m.prefix, addr->addrBlk + ADDR_ATM, 20);
    WrtMsg(sizeof m, DRV_LNKSTATUS, &m);
}

static void sendPortStatus(U32 c1, U32 c2, U8 link)
{
    // API revisions up to 2 get no port or PVC messages; they learn of changes from sendLnkStatus
    // alone.
    if (lnkmgmt.apiRev <= 2)
        return;
    // Layout: the two codes at 0 and 4, the 25-byte address block at 9 and the UNI index at 36.
    // The remaining bytes stay zero, as do the last two fields when the link has no record.
    U8 m[40] = {};
    memcpy(m, &c1, 4);
    memcpy(m + 4, &c2, 4);
    if (PortRec *p = LnkPort(link)) {
        memcpy(m + 9, p->addrBlk, 25);
        memcpy(m + 36, &p->uni, 4);
    }
    WrtMsg(sizeof m, DRV_PORTSTATUS, m);
}

static void sendPvcMgmt(U8 action, U8 kind, U8 link, U16 vci, U32 state)
{
    if (lnkmgmt.apiRev <= 2)
        return;
    // The first four bytes are action, kind, zero and link; the VCI follows at 4 and the state at
    // 8, and the rest stays zero.
    U8 m[56] = {action, kind, 0, link};
    memcpy(m + 4, &vci, 2);
    memcpy(m + 8, &state, 4);
    WrtMsg(sizeof m, DRV_PVCMGMT, m);
}

/* ---- configuration ---- */
S16 UpdateGlblApiRev(U32, U8 *body)
{
    SigApiDef d;
    memcpy(&d, body, sizeof d);
    lnkmgmt.apiRev = d.revision;
    if (d.revision != 0)
        SysCfg.MaxPtToPt = 0;
    return ROK;
}

S16 drvLnkPreCfg(U8 link) { return LnkPreCfg(link, 1); }

// Counts messages up to twice the number of links; the one after that starts all ports. With 2
// links, messages one to four are only counted and the fifth configures both. Further ones are
// reported and otherwise ignored. With fromPortDef zero a message counts but brings no definition.
S16 LnkPreCfg(U8 link, U8 fromPortDef)
{
    U32 n2 = 2u * lnkmgmt.links;
    auto takeDef = [&]() {
        PortRec *p = lnkmgmt.port[link];
        if (!p)
            return;
        memcpy(&p->portDef, hwlnkdef[link], sizeof p->portDef);
        // Adds this link's VCIs to a system-wide total, which SysTaskInitGen must find complete,
        // so the sum is made before that call.
        SysCfg.MaxPtToPt = U16(SysCfg.MaxPtToPt + p->portDef.max_vci);
    };
    if (lnkmgmt.cfgCount < n2) {
        if (fromPortDef)
            takeDef();
        lnkmgmt.cfgCount++;
        lnkmgmt.lnkState[link] = 1;
        return ROK;
    }
    if (lnkmgmt.cfgCount == n2) {
        if (fromPortDef)
            takeDef();
        if (SysTaskInitGen() != ROK) {
            SPrint("Failed at SysTaskInitGen\n");
            SError(0, 0);
        }
        // Must precede the loop: PortCfg on a link without ILMI goes straight into LnkSigSta,
        // which sets this mark once it has registered the API SAPs. Clearing it later would let
        // them be registered twice.
        memset(lnkmgmt.sapMark, 0, sizeof lnkmgmt.sapMark);
        for (U8 l = 0; l < lnkmgmt.links; l++) {
            PortCfg(&lnkmgmt.port[l]->portDef);
            lnkmgmt.lnkState[l] = 2;
        }
        lnkmgmt.cfgCount++;
        return ROK;
    }
    SPrint("Err Count of Cfg Msgs\n");
    return ROK;
}

// Rebuilds state, table rows and address from the stored configuration and the port definition. It
// starts no layer; startPortLayers does that afterwards.
void InitUniPortCfg(U8 link, const AtmPortDef *pd)
{
    PortRec *p = lnkmgmt.port[link];
    sigPortCfg_s &c = p->cfg;
    p->ctrl = 0;
    // Cleared before the flags are gathered, because LnkCfgPrefix below adds PS_PREFIX to it.
    p->state = 0;
    if (c.enableAddressReg == 1)
        p->state |= PS_ADDR_REG;
    else
        LnkCfgPrefix(link, c.NetPrefix, c.prefixLen);
    if (c.enablePortDetect == 1)
        p->state |= PS_PORT_DET;
    if (c.enableNonStdPrefixReg == 1)
        p->state |= PS_REG_DIFF;
    AtmLayerRow &a = p->atmRow;
    a = AtmLayerRow{};
    a.ifIndex = link + 1u;
    a.uniType = 2;
    a.devType = 1;
    a.ilmiVersion = 1;
    a.nniSigVersion = 1;
    a.maxVccs = pd->max_vci;
    a.maxVpcs = pd->pvc_vci_limit;
    a.maxVpiBits = pd->max_vpi_bits;
    a.maxVciBits = pd->max_vci_bits;
    a.minSvccVci = 32;
    a.uniVersion = p->uni + 2;
    PhysGroupRow &ph = p->physRow;
    ph.ifIndex = link + 1u;
    ph.first = 0;
    ph.ifNameLen = 0;
    ph.ipNmAddr = 0;
    ph.osiNmLen = 0;
    memcpy(p->addrBlk + ADDR_ATM + 13, pd->esi, 6);
    p->addrBlk[ADDR_ATM + 19] = 0;
    p->addrBlk[ADDR_LEN] = 20;
    if (dbAnLiAmt) {
        pmPrint("Configure Link: %d ESI link Addr: ", link);
        DisplayEsi(pd->esi);
    }
    p->state |= PS_INIT;
    // The hardware limit wins over the configured PVC range, and the SVC range is moved to start
    // right above it. With a limit of 100 and a configured end of 200, PVCs end at 100 and SVCs
    // start at 101.
    if (c.PvcRangeEndVci > pd->pvc_vci_limit) {
        c.PvcRangeEndVci = pd->pvc_vci_limit;
        c.SvcRangeStartVci = U16(pd->pvc_vci_limit + 1);
    }
    if (c.SvcRangeEndVci > pd->max_vci)
        c.SvcRangeEndVci = pd->max_vci;
    c.SigVpciNumber = 0;
    // Signalling and ILMI use their standard VCIs, 5 and 16, whatever the configuration asked for.
    c.SigVciNumber = 5;
    c.ilmiVci = 16;
    U8 *w144 = reinterpret_cast<U8 *>(&c.SigVc.fix10000);
    U8 *w276 = reinterpret_cast<U8 *>(&c.IlmiVc.fix10000);
    // Only three bytes are written. On a little-endian host they make the low part 0x10000, while
    // the fourth byte keeps its value.
    w144[0] = 0, w144[1] = 0, w144[2] = 1;
    w276[0] = 0, w276[1] = 0, w276[2] = 1;
}

// Needs state, prefix and rows complete, as either branch hands them on. With ILMI the signalling
// SAPs wait until LnkSigSta sees EV_ILMI_UP; without it that event is raised here, within this
// call.
static void startPortLayers(U8 link, PortRec *p)
{
    if (p->state & PS_ADDR_REG) {
        uniCfgAalSaps(link, 1);
        uniCfgUmeSap(link, p);
        // With auto-configuration the highest version is offered first and LnkSetUniRev lowers it
        // if the network reports less. p->uni itself stays unchanged here.
        U32 uni = p->cfg.enableIlmiAutoConfig == 1 ? acHighestUni : p->uni;
        if (SetAtmLayer(link + 1u, uni, &p->atmRow) != ROK)
            SError(31017, link);
        if (SetPhysicalGroup(link + 1u, &p->physRow) != ROK)
            SError(31087, link);
        UmConReq(link); /* the link now waits for address registration */
    } else {
        uniCfgAalSaps(link, 0);
        LnkSigSta(link, EV_ILMI_UP, 0);
    }
}

S16 PortCfg(const AtmPortDef *pd)
{
    U8 link = pd->link;
    if (link >= lnkmgmt.links) {
        pmPrint("LnkCfg: link number: %d greater than number configured: %d\n", link, lnkmgmt.links);
        SPrint("Possible Slot order problem\n");
        SError(31086, link);
    }
    PortRec *p = lnkmgmt.port[link];
    p->state = 0;
    // Must come before the configuration file is read: it sets PS_ADDR_REG from the configuration,
    // and SetStaticNetPrefix may then clear it for this link.
    InitUniPortCfg(link, pd);
    // Only revision 0 takes UNI version and ILMI settings from the file and the global options;
    // later revisions keep what the record already holds.
    if (lnkmgmt.apiRev == 0) {
        U32 uni = 0;
        ChkLnkCfgFile(link, &uni, SetStaticNetPrefix);
        p->uni = uni;
        if (fRegWellKnown)
            p->cfg.enableNonStdPrefixReg = 1;
        if (fIlmi) {
            p->cfg.enableAddressReg = 1;
            p->cfg.enablePortDetect = No_MIB_Sync == 0 ? 1 : 0;
        } else {
            p->state &= ~U32(PS_ADDR_REG);
        }
    }
    memcpy(p->physRow.esi, pd->esi, 6);
    startPortLayers(link, p);
    return ROK;
}

enum { TD_Q93B = 1, TD_UME = 2 };

/* The link's SAPs in saps (the Q.93B SAP once configured, the UME SAP with
 * ILMI) disabled, then with unbind unbound; each once, its control flag records
 * it. An unbound SAP is gone from its layer and is never disabled after. */
static void takeDown(U8 l, PortRec *p, unsigned saps, bool unbind)
{
    // A SAP that was never set up is left alone: on a link without ILMI, asking for both acts on
    // Q.93B only.
    bool q93b = (saps & TD_Q93B) && (p->state & PS_Q93B_CFG);
    bool ume = (saps & TD_UME) && (p->state & PS_ADDR_REG);
    if (q93b && !(p->ctrl & (PC_Q93B_DIS | PC_Q93B_UBND))) {
        uniAmMCntrl(l, AM_SAELMNT, AM_ADISIMM);
        p->ctrl |= PC_Q93B_DIS;
    }
    if (ume && !(p->ctrl & (PC_UME_DIS | PC_UME_UBND))) {
        uniUmMCntrl(l, AM_SAELMNT, AM_ADISIMM);
        p->ctrl |= PC_UME_DIS;
    }
    // Stopping here leaves the SAPs bound, so PortDisEnable can bring them back with a plain
    // enable instead of a restart.
    if (!unbind)
        return;
    if (q93b && !(p->ctrl & PC_Q93B_UBND)) {
        uniAmMCntrl(l, AM_SAELMNT, AM_AUBND);
        p->ctrl |= PC_Q93B_UBND;
    }
    if (ume && !(p->ctrl & PC_UME_UBND)) {
        uniUmMCntrl(l, AM_SAELMNT, AM_AUBND);
        p->ctrl |= PC_UME_UBND;
    }
}

// Removes the SAPs that are still bound, rebuilds the flags from the stored configuration and
// starts the layers again. The port definition and the ESI part of the address are kept.
void PortReStart(U8 link)
{
    PortRec *p = LnkPort(link);
    if (!p) {
        pmPrint("LnkCfg: link number: %d greater than number configured: %d\n", link, lnkmgmt.links);
        SPrint("Possible Slot order problem\n");
        SError(31086, link);
    }
    bool ilmi = p->state & PS_ADDR_REG;
    if (p->state & PS_Q93B_CFG) {
        takeDown(link, p, TD_Q93B | TD_UME, true); /* its control flags are reset below */
    } else if (ilmi && !(p->ctrl & PC_UME_UBND)) {
        uniUmMCntrl(link, AM_SAELMNT, AM_AUBND);
    }
    lnkmgmt.lnkState[link] |= 4;
    p->admStatus = 1;
    p->ctrl = 0;
    p->addrBlk[ADDR_TYPE] = 0;
    // Assigned, not added to: this drops PS_Q93B_CFG, PS_DISABLED and PS_REPORTED, so the next
    // EV_ILMI_UP configures the signalling SAPs again and the link can be reported up anew.
    // sapMark is not touched, so the API SAPs are not registered a second time.
    p->state = PS_INIT | PS_PREFIX;
    if (p->cfg.enableAddressReg == 1)
        p->state |= PS_ADDR_REG;
    if (p->cfg.enablePortDetect == 1)
        p->state |= PS_PORT_DET;
    if (p->cfg.enableNonStdPrefixReg == 1)
        p->state |= PS_REG_DIFF;
    if (!(p->state & PS_ADDR_REG))
        LnkCfgPrefix(link, p->cfg.NetPrefix, p->cfg.prefixLen);
    startPortLayers(link, p);
}

/* Refuses values that would wrap or stall a layer; 0 when all are usable. */
static S16 checkPortCfg(const sigPortCfg_s *c)
{
    if (c->UniRev < 2 || c->UniRev > 4)
        return SIG_ST_BADPAR;
    // Equal bounds pass, giving a range of a single VCI.
    if (c->SvcRangeStartVci > c->SvcRangeEndVci || c->PvcRangeStartVci > c->PvcRangeEndVci)
        return SIG_ST_BADPAR;
    for (int i = 0; i < SIGTMR_COUNT; i++)
        if (c->SigTmr[i] == 0 || c->SigTmr[i] > 6553)
            return SIG_ST_BADPAR;
    const U32 qs[] = {c->QSaalTmrPoll, c->QSaalTmrKeepAlive, c->QSaalTmrNoResponse, c->QSaalTmrCC, c->QSaalTmrIdle};
    for (U32 v : qs)
        if (v == 0 || v > 65535)
            return SIG_ST_BADPAR;
    if (c->QSaalMaxCC == 0 || c->QSaalMaxCC > 255 || c->QSaalMaxPD == 0 || c->QSaalMaxPD > 65535 ||
        c->QSaalMaxSTAMT < 3 || c->QSaalMaxSTAMT > 65535)
        return SIG_ST_BADPAR;
    // Of the two ILMI timers only the retry must be non-zero; a port detect time of 0 is accepted.
    if (c->prefixLen > 13 || c->IlmiTmrSNMPRetry == 0 || c->IlmiTmrSNMPRetry > 65535 ||
        c->IlmiTmrILMIPortDetect > 65535)
        return SIG_ST_BADPAR;
    return SIG_ST_OK;
}

S16 LoadPortInfo(U8 link, const sigPortCfg_s *pc)
{
    PortRec *p = LnkPort(link);
    if (!p)
        return SIG_ST_BADLINK;
    // Checked before anything is written, so a refused configuration leaves the record as it was.
    if (S16 st = checkPortCfg(pc))
        return st;
    const U8 *src = reinterpret_cast<const U8 *>(pc);
    U8 *dst = reinterpret_cast<U8 *>(&p->cfg);
    // The first 8 bytes of the stored configuration are kept; the 272 bytes from there up to
    // offset 280 are replaced.
    memcpy(dst + 8, src + 8, 280 - 8);
    if (pc->enableAddressReg != 1)
        LnkCfgPrefix(link, pc->NetPrefix, 13);
    p->physRow.ipNmAddr = pc->ipNMaddr;
    p->admStatus = pc->AdmStatus;
    // checkPortCfg has limited UniRev to 2 to 4, so no default is needed. Version 3 becomes index
    // 1, and the row below gets 3 again.
    switch (pc->UniRev) {
    case 2:
        p->uni = 0;
        break;
    case 3:
        p->uni = 1;
        break;
    case 4:
        p->uni = 2;
        break;
    }
    p->atmRow.uniVersion = p->uni + 2;
    return SIG_ST_OK;
}

/* ---- the link state machine ---- */
static void reportUp(U8 link, PortRec *p)
{
    // Both ILMI and Q.SAAL must be up, in whichever order they came. PS_REPORTED keeps repeated
    // events from sending a second report until a down event clears it.
    if ((p->state & PS_REPORTED) || !(p->state & PS_ILMI_UP) || !(p->state & PS_QSAAL_UP))
        return;
    p->state |= PS_REPORTED;
    sendPortStatus(PORT_UP, PORT_BY_LINK, link);
    // The UNI 4.0 code goes only to API revisions above 1; older ones get the plain code even on
    // such a link.
    U16 code = p->uni == 2 && lnkmgmt.apiRev > 1 ? LNK_UP_UNI40 : LNK_UP;
    sendLnkStatus(link, code, 0, p);
}

// Turns layer events into flags, SAP changes and messages. fromNet matters only for EV_ILMI_DOWN,
// where it decides whether Q.93B is taken down. Events for unknown links are ignored.
S16 LnkSigSta(U32 link, U8 event, U8 fromNet)
{
    // Handled before the record lookup, as this message needs no port record.
    if (event == EV_MTU_DONE) {
        sendLnkStatus(U8(link), LNK_LEC_READY, 0, nullptr);
        return ROK;
    }
    PortRec *p = LnkPort(U8(link));
    if (!p)
        return ROK;
    U8 l = U8(link);
    switch (event) {
    case EV_ILMI_UP: {
        bool changed = !(p->state & PS_ILMI_UP);
        p->state |= PS_ILMI_UP;
        if (!(p->state & PS_Q93B_CFG)) {
            uniCfgSigSaps(l, p);
            if (lnkmgmt.sapMark[l] != 1) {
                uniRegApiSaps(l);
                lnkmgmt.sapMark[l] = 1;
            }
            if (lnkmgmt.apiRev > 2) {
                sendPvcMgmt(PVC_ADD, PVC_SIGNALLING, l, SIG_VCI, PORT_BY_LINK);
                sendPvcMgmt(PVC_ADD, PVC_ILMI, l, ILMI_VCI, PORT_BY_LINK);
                return ROK;
            }
        } else if (changed && (p->ctrl & PC_ILMI_LOST)) {
            // ILMI is back after a loss that took Q.93B down. The SAPs are configured again only
            // if the link is still disabled; an enable in between has already restored them.
            p->ctrl &= ~U32(PC_ILMI_LOST);
            if (p->state & PS_DISABLED) {
                uniCfgAalSigSap(l); /* Q.SAAL's unbind removed it */
                uniCfgSigSaps(l, p);
                p->state &= ~U32(PS_DISABLED);
                // The SAP is new, so the old marks must go; otherwise the next takeDown would skip
                // it.
                p->ctrl &= ~U32(PC_Q93B_DIS | PC_Q93B_UBND);
                if (lnkmgmt.apiRev > 2) {
                    sendPortStatus(PORT_UP, PORT_BY_NETWORK, l);
                    sendPvcMgmt(PVC_ADD, PVC_SIGNALLING, l, SIG_VCI, PORT_BY_NETWORK);
                    return ROK;
                }
            }
        }
        reportUp(l, p);
        return ROK;
    }
    case EV_QSAAL_UP:
        p->state |= PS_QSAAL_UP;
        reportUp(l, p);
        return ROK;
    case EV_ILMI_DOWN: {
        // Read before the flag is cleared below, so that a repeated down event neither takes Q.93B
        // down again nor sends LNK_DOWN twice.
        bool changed = p->state & PS_ILMI_UP;
        p->state |= PS_ILMI_LOSS | PS_INIT;
        p->state &= ~U32(PS_ILMI_UP | PS_PREFIX);
        bool stopped = false;
        if ((p->state & PS_Q93B_CFG) && changed && fromNet && !(p->state & PS_DISABLED)) {
            takeDown(l, p, TD_Q93B, true); /* the UME stays: ILMI restarts below */
            p->ctrl |= PC_ILMI_LOST;
            p->state |= PS_DISABLED;
            if (lnkmgmt.apiRev > 2) {
                sendPortStatus(PORT_DOWN, PORT_BY_NETWORK, l);
                sendPvcMgmt(PVC_REMOVE, PVC_SIGNALLING, l, SIG_VCI, PORT_BY_NETWORK);
                stopped = true;
            }
        }
        // Skipped when revisions above 2 were just told of the network's stop: then PS_QSAAL_UP
        // stays and no new ILMI connect is requested here.
        if (!stopped) {
            p->state &= ~U32(PS_QSAAL_UP);
            UmConReq(l);
        }
        p->state &= ~U32(PS_REPORTED);
        if (changed) {
            if (dbAnLiAmt)
                SPrint("LnkSigSta: Send driver ILMI Link Down\n");
            sendLnkStatus(l, LNK_DOWN, 0, nullptr);
        }
        return ROK;
    }
    // Sends nothing, but clearing PS_REPORTED lets the next EV_QSAAL_UP report the link again
    // while ILMI is still up.
    case EV_QSAAL_DOWN:
        p->state &= ~U32(PS_QSAAL_UP | PS_REPORTED);
        return ROK;
    }
    return ROK;
}

/* ---- driver messages ---- */
S16 LinkMsg(U32, U8 *body)
{
    U16 word;
    memcpy(&word, body + 4, 2);
    // The low 12 bits select the status, the top 4 carry the API type: 0x8002 is status 2 with
    // type 8, and bit 0x8000 also sets the value stored in sysgroup.
    switch (word & 0x0FFF) {
    case 0:
        SPrint("Got LINK LINKDOWN, TBD\n");
        return ROK;
    case 1:
        SPrint("Got LINK LINKUP, TBD\n");
        return ROK;
    case 2:
    case 3: {
        // Later API revisions configure their ports through LnkPreCfg, so this message is ignored
        // for them.
        if (lnkmgmt.apiRev != 0)
            return ROK;
        if (word & 0x8000)
            SPrint("Force TEST VIVID Config\n");
        U8 link = body[11];
        PortRec *p = LnkPort(link);
        if (!p)
            return ROK;
        AtmPortDef &d = p->portDef;
        // The definition is rebuilt from the message, so anything not set below is zero. Bytes up
        // to offset 30 of the body are read.
        memset(&d, 0, sizeof d);
        d.api_type = U16(word >> 12);
        d.link = link;
        memcpy(&d.line_rate, body, 4);
        U32 w8;
        memcpy(&w8, body + 8, 4);
        d.max_vci = U16(w8);
        d.pvc_vci_limit = body[10];
        d.max_vci_bits = 10;
        memcpy(d.esi, body + 25, 6);
        U32 mib = word & 0x8000 ? 2 : 0;
        memcpy(d.sysgroup + 64, &mib, 4);
        // The general initialisation must precede the first PortCfg and run once, though this
        // message comes for each link.
        if (!(lnkmgmt.glblFlags & LG_HW_GEN)) {
            if (SysTaskInitGen() != ROK) {
                SPrint("Failed at SysTaskInitGen\n");
                SError(0, 0);
            }
            lnkmgmt.glblFlags |= LG_HW_GEN;
        }
        return PortCfg(&d);
    }
    case 16: {
        U16 mtu;
        memcpy(&mtu, body + 6, 2);
        return ChngMtu(body[11], mtu);
    }
    }
    pmPrint("Got Unkown LINK status: 0x%x\n", word);
    return ROK;
}

S16 ProcAalMsg(U32 len, U8 *body)
{
    // Byte 8, the link number, is the last one read, hence the minimum of 9.
    if (len < 9) {
        SLog("ProcAalMsg: drop message of %u bytes\n", len);
        return ROK;
    }
    U32 action;
    memcpy(&action, body, 4);
    U8 l = body[8];
    PortRec *p = LnkPort(l);
    if (!p) {
        SLog("ProcAalMsg: drop message for link %u\n", l);
        return ROK;
    }
    if (action == 0) {
        // Two calls rather than one, so that Q.93B is disabled and unbound completely before the
        // UME SAP is touched.
        takeDown(l, p, TD_Q93B, true);
        takeDown(l, p, TD_UME, true);
        sendPortStatus(PORT_DOWN, PORT_BY_DRIVER, l);
        sendPvcMgmt(PVC_REMOVE, PVC_SIGNALLING, l, SIG_VCI, PORT_BY_DRIVER);
        sendPvcMgmt(PVC_REMOVE, PVC_ILMI, l, ILMI_VCI, PORT_BY_DRIVER);
        p->ctrl |= PC_DRV_DIS;
        p->state |= PS_DISABLED;
        return ROK;
    }
    // Enabling works only after a disable by the driver, marked by PC_DRV_DIS. Without that mark
    // the request ends in the message at the bottom.
    if (action == 1 && (p->ctrl & PC_DRV_DIS)) {
        if (!(p->state & PS_DISABLED)) {
            SPrint("Enable undone: Link either already enabled or disbled by other\n");
            return ROK;
        }
        PortReStart(l);
        sendPortStatus(PORT_DOWN, PORT_BY_DRIVER, l);
        sendPvcMgmt(PVC_REMOVE, PVC_SIGNALLING, l, SIG_VCI, PORT_BY_DRIVER);
        sendPvcMgmt(PVC_REMOVE, PVC_ILMI, l, ILMI_VCI, PORT_BY_DRIVER);
        p->ctrl &= ~U32(PC_DRV_DIS | 1 | 2 | 4 | 8);
        p->state &= ~U32(PS_DISABLED);
        return ROK;
    }
    SPrint("Invalid PortStatusMsg: action unknow\n");
    return ROK;
}

// Byte 2 of the request selects the action: 1 enables, 8 disables and unbinds, any other value
// only disables. The status messages go out first, even if the link is already in the wanted
// state.
S16 PortDisEnable(U8 link, const U8 *pl)
{
    PortRec *p = LnkPort(link);
    if (!p)
        return SIG_ST_BADLINK;
    U8 op = pl[2];
    bool ilmi = p->state & PS_ADDR_REG;
    if (op != 1) {
        sendPortStatus(PORT_DOWN, PORT_BY_LINK, link);
        sendPvcMgmt(PVC_REMOVE, PVC_SIGNALLING, link, SIG_VCI, PORT_BY_LINK);
        sendPvcMgmt(PVC_REMOVE, PVC_ILMI, link, ILMI_VCI, PORT_BY_LINK);
    } else {
        sendPortStatus(PORT_UP, PORT_BY_NETWORK, link);
        sendPvcMgmt(PVC_ADD, PVC_SIGNALLING, link, SIG_VCI, PORT_BY_NETWORK);
        sendPvcMgmt(PVC_ADD, PVC_ILMI, link, ILMI_VCI, PORT_BY_NETWORK);
    }
    if (op == 1) {
        if (p->state & PS_DISABLED) {
            p->admStatus = 1;
            if (p->ctrl & (PC_Q93B_UBND | PC_UME_UBND)) {
                /* removed access points come back through a port restart */
                PortReStart(link);
                p->ctrl = 0;
                return SIG_ST_OK;
            }
            // Here the SAPs are disabled but still bound, so enabling them is enough, and each
            // only if its flag says it was disabled.
            if (p->ctrl & PC_Q93B_DIS) {
                uniAmMCntrl(link, AM_SAELMNT, AM_AENA);
                p->ctrl &= ~U32(PC_Q93B_DIS);
            }
            if (ilmi && (p->ctrl & PC_UME_DIS)) {
                uniUmMCntrl(link, AM_SAELMNT, AM_AENA);
                p->ctrl &= ~U32(PC_UME_DIS);
            }
            p->ctrl &= ~U32(PC_DAI_DIS);
            p->state &= ~U32(PS_DISABLED);
        }
        return SIG_ST_OK;
    }
    if (!(p->state & PS_DISABLED)) {
        p->admStatus = 0;
        p->ctrl |= PC_DAI_DIS;
        takeDown(link, p, TD_Q93B | TD_UME, false);
        p->state |= PS_DISABLED;
    }
    // Placed outside the check above, so a link that was merely disabled before can still be
    // unbound by a later request.
    if (op == 8) /* unbound after the disable: an unbound SAP cannot be disabled */
        takeDown(link, p, TD_Q93B | TD_UME, true);
    return SIG_ST_OK;
}

/* ---- ILMI auto-configuration ---- */
void LnkSetUniRev(U8 link, U32 v)
{
    PortRec *p = LnkPort(link);
    if (!p)
        SError(31088, link);
    bool autoCfg = p->cfg.enableIlmiAutoConfig == 1;
    // The report matches what the link already uses, which ends a round of auto-configuration;
    // clearing acApplied lets a later change start a new one.
    if (autoCfg && !acFirstReport && p->uni == v) {
        acApplied = false;
        return;
    }
    if (autoCfg) {
        U32 nu = v > acHighestUni ? acHighestUni : v;
        bool changed = nu != p->uni;
        if (changed) {
            p->uni = nu;
            if (dbAnLiAmt)
                pmPrint("LnkSetUniRev(): link %d autoconfigure updating uniRev to %s\n", link, getApiUniStr(int(nu)));
        }
        // Restarts ILMI when the version changed after the first report, or when it is below the
        // highest one offered at start. With uni 1, a first report of 1 restarts ILMI and sets
        // acApplied; the next report of 1 takes the early return, so the link does not restart
        // endlessly.
        if ((changed && !acApplied && !acFirstReport) || (nu != acHighestUni && !acApplied)) {
            acApplied = true;
            // Disconnect, then write the agreed version, then connect: the new ILMI session must
            // find it in the table.
            UmDiscReq(link);
            if (SetAtmLayer(link + 1u, p->uni, &p->atmRow) != ROK)
                SError(31017, link);
            UmConReq(link);
            if (dbAnLiAmt)
                SPrint("UNI Autoconfiguration Procedure applied\n");
        } else {
            acApplied = false;
        }
    } else if (v != p->uni && dbAnLiAmt) {
        SPrint("Possible UniVersion mismatch detected: \n");
        SPrintf("Switch advertising %s, local link %d statically configured to %s\n", getApiUniStr(int(v)), link,
                getApiUniStr(int(p->uni)));
    }
    // Shared by all links: the first report from one of them ends the initial phase for the others
    // too.
    acFirstReport = false;
}

void LnkSetMaxVciBits(U8 link, U32 bits)
{
    PortRec *p = LnkPort(link);
    if (!p)
        SError(31088, link);
    // Only a reduction counts. A link configured by LinkMsg has 10 bits, so a report of 10 changes
    // nothing there.
    if (bits >= p->portDef.max_vci_bits || acVciReduced)
        return;
    acVciReduced = true;
    if (dbAnLiAmt)
        SPrintf("LnkSetMaxVccBits(): Link %d  maxVciBits %d Net maxVciBits %d\n", link, p->portDef.max_vci_bits,
                int(bits));
    // One less than the power of two: 8 bits give 255, 9 give 511 and 10 give 1023.
    p->atmRow.maxVccs = bits == 8 ? 255 : bits == 9 ? 511 : 1023;
    p->atmRow.maxVciBits = bits;
    if (SetAtmLayer(link + 1u, p->uni, &p->atmRow) != ROK)
        SError(31017, link);
    if (bits == 10 && lnkmgmt.apiRev < 3)
        sendLnkStatus(link, LNK_MAXVC_1K, 0, nullptr);
}

static int umeOn(U8 link) { return isImliEnabled(link); }

// Connects the driver's messages to their handlers; until it has run, nothing from the driver
// reaches this code by these pointers.
void SigRegHandlers(void)
{
    drvHandlers.LinkMsg = LinkMsg;
    drvHandlers.LnkNsapReq = LnkNsapReq;
    drvHandlers.ProcDaiMsg = ProcDaiMsg;
    drvHandlers.ProcIlmiMsg = ProcIlmiMsg;
    drvHandlers.ProcAalMsg = ProcAalMsg;
    drvHandlers.UpdateGlblApiRev = UpdateGlblApiRev;
    // The handler takes just a link, so the wrapper adds the argument that makes LnkPreCfg read
    // the port definition.
    drvHandlers.LnkPreCfg = drvLnkPreCfg;
    drvHandlers.M6LiMacDatInd = M6LiMacDatInd;
    drvHandlers.M6LiMacFrmInd = M6LiMacFrmInd;
    umIlmiEnabled = umeOn;
}
