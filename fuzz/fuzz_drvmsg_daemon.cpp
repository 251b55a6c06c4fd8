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

#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "sigd_inproc.h"

namespace
{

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
        return prim == 0x22 && t == 8;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    fuzz_quiet q;
    sigd_up();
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
        sigd_send(type, r + 4, len - 4); /* exactly the bytes the module sent */
    }
    sigd_down();
    return 0;
}
