/*
 * Control requests per class: enable and disable, the PVC, LECS client,
 * board and signalling operations. Fixed-length requests grow the buffer
 * first (the header kept), then set type and data, then send.
 */
#include <string.h>

#include <ostream>

#include "dai_objects.h"
#include "vrlog.h"

// Turns typed calls into request messages that switch components on or off, add and remove PVCs
// and LECS clients, or set board and signalling options. The Enabler constructor keeps the type
// codes and the enable length, which Enable, Disable and the init methods pass to sendFixed. The
// signalling methods fill the buffer themselves and call daiRequest, as their payload starts after
// a longer header. Calls on one object share its buffer and header, so a request overwrites the
// one before it.
Enabler::Enabler(void *h, unsigned short prim, unsigned short link, unsigned short unit, unsigned short et,
                 unsigned short dt, unsigned short es)
    : reqParam(h, prim, 1, link, unit, es, es, 0, 0, REQ_NOT_SERVICED), enableType(et), disableType(dt), enableSize(es)
{
}

int Enabler::Enable() { return sendFixed(enableType, enableSize); }
// The disable request carries no data, so its length is the bare header, while Enable sends the
// full enableSize.
int Enabler::Disable() { return sendFixed(disableType, DAI_HDR_SIZE); }

/* ---- LEC ---- */

int lecRequest::init(const lecReqStruct &r) { return sendFixed(enableType, enableSize, &r, sizeof r); }

// One record layout serves both kinds of PVC; dflt changes only the request type and the log text.
int lecRequest::addPvc(const bdgPvcReqStruct &p, bool dflt)
{
    vrlog << (dflt ? "BRDG_DFLT_PVCADD" : "BRDG_PVCADD") << std::endl;
    return sendFixed(dflt ? BRDG_DFLT_PVCADD : BRDG_PVCADD, pvcMsgSize, &p, sizeof p);
}

int lecRequest::delPvc(const brdg_pvc &p)
{
    vrlog << "BRDG_PVCDEL" << std::endl;
    sendFixed(BRDG_PVCDEL, pvcMsgSize, &p, sizeof p);
    // Unlike addPvc, this hands back the status field of the answer and drops sendFixed's own
    // result, so callers must compare it with status values.
    return header->resp_status;
}

int lecRequest::setEnhanced(uint32_t flag)
{
    vrlog << "set_ENHANCED: " << flag << std::endl;
    // The length is the header plus the 4 bytes of the flag, and must stay in step with sizeof
    // flag.
    return sendFixed(set_ENHANCED, DAI_HDR_SIZE + 4, &flag, sizeof flag);
}

/* ---- LES ---- */

int lesRequest::enable(const lesReqStruct &r) { return sendFixed(enableType, enableSize, &r, sizeof r); }

int lesRequest::disable()
{
    vrlog << "LES_DISABLE" << std::endl;
    return sendFixed(LES_DISABLE, DAI_HDR_SIZE);
}

/* ---- LECS ---- */

int lecsRequest::disable()
{
    vrlog << "LECS_DISABLE" << std::endl;
    return sendFixed(LECS_DISABLE, DAI_HDR_SIZE);
}

int lecsRequest::go()
{
    vrlog << "LECS_GO" << std::endl;
    return sendFixed(LECS_GO, DAI_HDR_SIZE);
}

// Restarts the LECS in a fixed order: disable, load the new settings, then go. A failed
// LECS_ENABLE returns -1 before go is tried, so the LECS then stays disabled; a failed go also
// gives -1.
int lecsRequest::enable(const lecs_req &r)
{
    disable(); /* a LECS that was not running refuses: go on */
    vrlog << "LECS_ENABLE" << std::endl;
    if (sendFixed(LECS_ENABLE, enableSize, &r, sizeof r) != 0)
        return -1;
    return go() != 0 ? -1 : 0;
}

// Takes the same record and the same message length as enable, but with its own request type, and
// neither stops nor restarts the LECS.
int lecsRequest::addClient(const lecs_req &r)
{
    vrlog << "LECS_SET_ADDR" << std::endl;
    dumpRecord(vrlog, &r, sizeof r);
    return sendFixed(LECS_SET_ADDR, enableSize, &r, sizeof r);
}

int lecsRequest::delClient(const lecs_req &r)
{
    vrlog << "LECS_DEL_ADDR" << std::endl;
    dumpRecord(vrlog, &r, sizeof r);
    return sendFixed(LECS_DEL_ADDR, enableSize, &r, sizeof r);
}

/* ---- Classical IP ---- */

int ip1577Request::init(const ip1577ReqStruct &r) { return sendFixed(enableType, enableSize, &r, sizeof r); }

int ip1577Request::addPvc(const rtdPvcReqStruct &p)
{
    vrlog << "CLIP_PVCADD" << std::endl;
    dumpRecord(vrlog, &p, sizeof p);
    // Only pvcDataSize bytes of the record are handed over, not sizeof p, whereas the dump above
    // shows the whole structure. delPvc does the same.
    return sendFixed(IP1577_PVCADD, pvcMsgSize, &p, pvcDataSize);
}

int ip1577Request::delPvc(const rtdPvcReqStruct &p)
{
    vrlog << "CLIP_PVCDEL" << std::endl;
    dumpRecord(vrlog, &p, sizeof p);
    return sendFixed(IP1577_PVCDEL, pvcMsgSize, &p, pvcDataSize);
}

/* ---- board ---- */

int phyRequest::set_Framing(long framing)
{
    // Narrowed to 32 bits because the message has room for exactly 4 data bytes, while a long is 8
    // bytes on 64-bit systems.
    uint32_t v = static_cast<uint32_t>(framing);
    vrlog << "DAI: SET_SUNI_FRAMING : " << framing << std::endl;
    return sendFixed(SET_SUNI_FRAMING, DAI_HDR_SIZE + 4, &v, sizeof v);
}

int phyRequest::setVpi(unsigned int vpi)
{
    uint32_t v = vpi;
    vrlog << "DAI: SET_VPI : " << vpi << std::endl;
    return sendFixed(SET_VPI, DAI_HDR_SIZE + 4, &v, sizeof v);
}

int phyRequest::setRDLINK(const rdlink_req_t *r)
{
    vrlog << "DAI: SET_RDLINK : autoswitch: " << r->autoswitch << std::endl;
    return sendFixed(SET_RDLINK, SET_RDLINK_SIZE, r, sizeof *r);
}

int phyRequest::do_RDLINK_Switch(unsigned short board)
{
    // The board travels in the header's link field and not as data. It is cut to 8 bits, and
    // nothing here puts the old link back, so later requests on this object go out with the new
    // one.
    header->link = static_cast<uint8_t>(board);
    vrlog << "DAI: RDLINK_SWITCH (" << board << ")" << std::endl;
    return sendFixed(RDLINK_SWITCH, DAI_HDR_SIZE);
}

int phyRequest::setMacAddr(const macAddress &m, unsigned int factory)
{
    // The 16 data bytes start as zeros. The address goes into bytes 1 to 6 and byte 0 stays 0;
    // with factory set nothing is copied, so the request carries only zeros.
    uint8_t d[16] = {};
    if (!factory)
        memcpy(d + 1, m.mac, 6);
    char buf[20];
    vrlog << "DAI: SET_BRDS_MACADDR : " << m.GetFMacAddress(buf) << std::endl;
    return sendFixed(SET_BRDS_MACADDR, DAI_HDR_SIZE + 16, d, sizeof d);
}

/* ---- signalling ---- */

sigRequest::sigRequest(void *h, unsigned char link, unsigned char unit)
    : Enabler(h, DAI_SIG_CFG, link, unit, 1, 0, SIG_PORTCFG_REQ_SIZE)
{
    // Signalling messages have extra header bytes after the common header, so headerSize and data
    // are moved past them once the base class has set up the buffer.
    headerSize = DAI_SIGHDR_SIZE;
    data = msg + DAI_SIGHDR_SIZE;
}

int sigRequest::UpdateCfg(const sigPortCfg_s &cfg)
{
    // Growing comes first because it can move the buffer; header and data are used only
    // afterwards.
    growBeforeSend(SIG_PORTCFG_REQ_SIZE);
    header->type = 2;
    memset(msg + DAI_HDR_SIZE, 0, DAI_SIGHDR_SIZE - DAI_HDR_SIZE); /* the cookies: senders leave them 0 */
    memcpy(data, &cfg, sizeof cfg);
    // Type and Port are set in the copy inside the message, so the caller's record stays unchanged
    // and whatever port it named gives way to the object's link.
    sigPortCfg_s *c = reinterpret_cast<sigPortCfg_s *>(data);
    c->Type = 1;
    c->Port = header->link;
    vrlog << "DaiSigPortCfg" << std::endl;
    dumpSigPortCfg(vrlog, *c);
    return daiRequest();
}

// Sends three data bytes: a constant 1, the port taken from the header's link, and op as given. A
// failure is logged with the answer's status, but the caller receives daiRequest's result.
int sigRequest::PortEnableDisable(unsigned char op)
{
    growBeforeSend(DAI_SIGHDR_SIZE + 3);
    header->type = 5;
    memset(msg + DAI_HDR_SIZE, 0, DAI_SIGHDR_SIZE - DAI_HDR_SIZE);
    data[0] = 1;
    data[1] = header->link;
    data[2] = op;
    vrlog << "DaiSigPortDisableEnable " << unsigned(op) << std::endl;
    int rc = daiRequest();
    if (rc != 0)
        vrlog << "PortDisableEnable, dai_req() system err: " << header->resp_status << std::endl;
    return rc;
}

int sigRequest::Trace(unsigned char mask, unsigned char on)
{
    growBeforeSend(DAI_SIGHDR_SIZE + 3);
    header->type = 3;
    memset(msg + DAI_HDR_SIZE, 0, DAI_SIGHDR_SIZE - DAI_HDR_SIZE);
    // Here the second data byte is the mask, not the port as in PortEnableDisable, so the link is
    // named only in the header.
    data[0] = 0;
    data[1] = mask;
    data[2] = on;
    vrlog << "DaiSigmonitorTrace" << std::endl;
    return daiRequest();
}
