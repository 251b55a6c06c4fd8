// Driver messages from the module to the daemon, through the driver channel
// into the daemon's own handlers (link status, address registration, DAI,
// ILMI, port status, port and revision definitions, every call-API command of
// the generic, LAN Emulation and Classical IP users), registered as uninetd
// registers them. Each input starts from a daemon brought up as on a host with
// one adapter: the module's revision and port definition, then sigsetup's
// global and port configuration, so the link's stack is generated and its
// call-API SAPs are bound. No module is open: what the daemon writes back goes
// nowhere. Afterwards the daemon is torn down as its global restart does.
//
// Records that end the daemon by design (it takes them for a broken module)
// are skipped, by what decides it:
// - a type the channel does not serve (frames go to the AAL service);
// - the DAI global restart (class 0x22 type 8): it reopens the module;
// - the DAI port unbind (class 0x22 type 5, operation 8) of an enabled port with
//   ILMI: the disable that follows the unbind finds no ILMI SAP;
// - a link configuration by link status (a module of revision 0) once the
//   start-up has generated the stack: the second generation fails;
// - a LAN Emulation or Classical IP connect request that is short or names a
//   link the host does not have;
// - a SAP bind of an unknown driver type, an unbind of a SAP the daemon did not
//   bind, a SAP route delete or other action;
// - a generic connect request without its traffic, bearer, called or calling
//   party or QoS element, a release without a cause, a party add, add answer
//   or drop without its endpoint.
// Input: records (see fuzz_input.h), each one message: DRVRMSG type, body.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "callapi.h"
#include "drvrmsg.h"
#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "q93b.h"
#include "qsaal_kit.h"
#include "sigapi.h"
#include "sigd.h"
#include "ume.h"

namespace
{

void send(U32 type, const void *body, size_t n)
{
    std::vector<U8> b(static_cast<const U8 *>(body), static_cast<const U8 *>(body) + n);
    ProcessMsg(type, U32(b.size()), b.data());
}

/* a DAI request of sigsetup's: the 24-byte header, then the payload */
void dai(U16 prim, U16 type, U8 link, const void *pl, size_t n)
{
    std::vector<U8> m(24 + n);
    U16 size = U16(m.size());
    memcpy(&m[0], &prim, 2);
    memcpy(&m[2], &type, 2);
    m[4] = link;
    memcpy(&m[6], &size, 2);
    memcpy(&m[24], pl, n);
    send(DRV_DAI, m.data(), m.size());
}

void daemon_up(void)
{
    STmrUseRealClock(0);
    if (SysServInit() != ROK)
        abort();
    SigRegHandlers();
    PhysLnkCnt = 1;
    lnkmgmt.links = 1;
    SRegInit(ENT_AAL_ACT, 0, aalActvInit);
    SRegInit(ENT_UM, 0, umActvInit);
    SRegInit(ENT_AS, 0, asActvInit);
    SRegInit(ENT_AM, 0, amActvInit);
    if (AllocSigPortDefs(1) != ROK)
        abort();
    SigApiDef rev = {SIG_API_REVISION};
    send(DRV_APIDEF, &rev, sizeof rev);
    AtmPortDef pd = {};
    pd.three = 3;
    pd.api_type = 2;
    pd.drv_kind = 8;
    pd.line_rate = 155;
    pd.max_vci = 1024;
    pd.max_vci_bits = 10;
    pd.pvc_vci_limit = 255;
    pd.max_vpi_bits = 8;
    memcpy(pd.esi, "\x02\x00\x00\x00\x00\x01", 6);
    send(DRV_PORTDEF, &pd, sizeof pd);
    sigGlblCfg_s g = {1, 0, 16, 32, 8, 32}; /* a small host: few calls to set up each time */
    dai(0x22, 1, 0, &g, sizeof g);
    sigPortCfg_s c = LnkPort(0)->cfg; /* the defaults, as sigsetup writes them */
    c.Type = 0;
    c.Port = 0;
    U8 pl[320 - 24] = {};
    memcpy(pl, &c, sizeof c);
    dai(0x22, 2, 0, pl, sizeof pl);
}

/* what the daemon's global restart frees and resets, without reopening the module */
void daemon_down(void)
{
    memset(lnkmgmt.lnkState, 0, sizeof lnkmgmt.lnkState);
    memset(lnkmgmt.sapMark, 0, sizeof lnkmgmt.sapMark);
    FreeSigPortDefs();
    lnkmgmt = LnkMgmt{};
    SysCfg.MaxPtToPt = 0;
    amShutdown();
    FreeApplElemQue();
    FreeApiElemQue();
    SysReInit();
    PortMemReInit();
    ApiReqReInit();
    MacIOReInit();
    MsgReInit();
}

/* a call-API command the daemon takes as a broken module, ending itself */
bool fatalApi(const U8 *b, size_t len)
{
    ApiMsg m = {};
    memcpy(&m, b, len < sizeof m ? len : sizeof m);
    switch (m.cmd) {
    case LANE_CONN_REQ: /* short, or the line rate of a link the host does not have */
    case IP1577_CONN_REQ:
        return len < LANE_MSG_SIZE || b[LANE_OFF_LINK] >= LnkGetNmbLnks();
    case API_SAP_MGMNT: {
        SapMgmnt s;
        memcpy(&s, &m, sizeof s);
        if (s.action == 1) /* an unbind of a SAP the daemon did not bind */
            return s.sap_id >= TotalTSaps || !TSapPtrList[s.sap_id] || TSapPtrList[s.sap_id]->ownerRef != s.sap_id;
        return s.action == 0 && s.drv_type != API_DRV_LANE && s.drv_type != API_DRV_CLIP &&
               s.drv_type != API_DRV_GENERIC;
    }
    case API_CONN_REQ: {
        const ApiConReq &r = m.u.conReq;
        return !(r.trfc.flagsA | r.trfc.flagsB) || !r.bbc.flags || !(r.cdPty.flags & 1) || !(r.cgPty.flags & 1) ||
               !r.qos.flags;
    }
    case API_CONN_REL:
        return !(m.u.rel.cause.flags & 1);
    case API_ADD_PTY:
        return !m.u.addPty.endPt.pres;
    case API_ADD_RSP:
        return !m.u.addPtyAck.endPt.pres;
    case API_DRP_PTY:
        return !m.u.drpPty.endPt.pres;
    case API_SAP_ROUT_MGMNT: {
        SapRoutMgmnt r;
        memcpy(&r, &m, sizeof r);
        return r.b30 != 0;
    }
    }
    return false;
}

bool fatal(U32 type, const U8 *b, size_t len)
{
    if (type == DRV_FRAME || type == 3 || type == DRV_IGNORE || type > DRV_APIDEF)
        return true;
    if (type == DRV_APICMD)
        return fatalApi(b, len);
    if (type == DRV_LNKSTATUS && len >= 6) {
        /* a revision-0 link configuration generates the stack a second time */
        U16 code;
        memcpy(&code, b + 4, 2);
        code &= 0x0FFF;
        return (code == 2 || code == 3) && lnkmgmt.apiRev == 0 && !(lnkmgmt.glblFlags & LG_HW_GEN);
    }
    if (type == DRV_DAI && len >= 4) {
        U16 prim, t;
        memcpy(&prim, b, 2);
        memcpy(&t, b + 2, 2);
        if (prim == 0x22 && t == 8)
            return true;
        /* a port unbind on an enabled port with ILMI: the disable after it meets the unbound ILMI SAP */
        if (prim != 0x22 || t != 5 || len < 27 || b[24 + 2] != 8)
            return false;
        PortRec *p = LnkPort(b[4]);
        return p && (p->state & PS_ADDR_REG) &&
               !(p->state & PS_DISABLED) && !(p->ctrl & PC_UME_DIS);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_quiet q;
    daemon_up();
    fuzz_input in{d, n};
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const uint8_t *r;
        size_t len = in.record(&r);
        if (len < 4)
            continue;
        uint32_t type;
        memcpy(&type, r, 4);
        if (fatal(type, r + 4, len - 4))
            continue;
        send(type, r + 4, len - 4); /* exactly the bytes the module sent */
    }
    daemon_down();
    return 0;
}
