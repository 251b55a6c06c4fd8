/*
 * Signalling DAI service: the daemon's handler of the relayed class 0x21
 * (information) and 0x22 (configuration) requests, answered in place and
 * sent back as a type-6 driver message. Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "callapi.h"
#include "sigd.h"
#include "ume.h"

namespace
{

// Answers a status or configuration request by editing it in place. ProcDaiMsg copies the request
// into the one static reply buffer and works on a separate local copy of the header, which
// dispatch uses to pick a handler by prim and type. Handlers write results over the payload behind
// the 24-byte header and may change NRow or RowM in the local header. That header is copied back
// over the buffer just before sending, so a request must be finished before the next one starts.
// Lasting effects go to SysCfg, lnkmgmt and the port records, and a due global restart runs last
// of all.
struct SigDaiHdr {
    U16 prim, type;
    U8 link, unit;
    U16 size, SzIO, RowM, NRow, resp_status;
    U32 cookie1, cookie2;
};
// The header is moved to and from message bytes with memcpy, so it must hold no padding:
// 2+2+1+1+5*2 gives 16 bytes, then the two cookies at 16 and 20.
static_assert(sizeof(SigDaiHdr) == 24 && offsetof(SigDaiHdr, resp_status) == 14);
static_assert(offsetof(SigDaiHdr, cookie1) == 16 && offsetof(SigDaiHdr, cookie2) == 20);

/* Reply payloads are written into a buffer of DRV_MAX_READ bytes; a reply
 * never grows past the request's own size. */
U8 reply[DRV_MAX_READ];

// Starts from the bytes the requester sent, so a field not set here goes back unchanged.
S16 getLinkStatus(U8 link, U8 *pl)
{
    sigLnkStatus_s st;
    memcpy(&st, pl, sizeof st);
    st.link = link;
    PortRec *p = LnkPort(link);
    S16 rc = SIG_ST_OK;
    if (!p) {
        st.portState = 255;
        rc = SIG_ST_BADLINK;
    } else if (p->state & PS_DISABLED) {
        st.portState = 2;
        st.ilmiState = st.saalState = st.sigState = st.rsvd6 = 255;
    } else {
        st.portState = 1;
        // Gives 3 without address registration, 2 once registered with a prefix, and 1 while
        // registered but still waiting for the prefix.
        U8 ilmi = !(p->state & PS_ADDR_REG) ? 3 : (p->state & PS_PREFIX) ? 2 : 1;
        st.ilmiState = ilmi;
        // The Q.SAAL state is asked for only when the SAP is both configured and up; otherwise 255
        // is reported.
        bool qsUp = (p->state & PS_QSAAL_CFG) && (p->state & PS_QSAAL_UP);
        st.saalState = qsUp ? GetSaalStatus(link) : 255;
        // Signalling counts as up (1) only with Q.SAAL up and its status 9; 255 means that Q.93B
        // is not configured on the link.
        st.sigState = !(p->state & PS_Q93B_CFG) ? 255 : (qsUp && st.saalState == 9) ? 1 : 0;
        st.uni = U8(p->uni);
        st.rsvd6 = 0;
        if (ilmi == 2 || ilmi == 3) {
            st.addrType = p->addrBlk[ADDR_TYPE] == 2 ? 2 : 1;
            st.addrLen = 20;
        } else {
            st.addrType = 0;
            st.addrLen = 0;
        }
        // Copied even when addrLen is 0, so a reader has to go by addrLen and not by the bytes.
        memcpy(st.atmAddr, p->addrBlk + ADDR_ATM, 20);
    }
    memcpy(pl, &st, sizeof st);
    return rc;
}

// Payload offsets match sigPortCfg_s from byte 8 on: bytes 4 to 7 carry the control flags, 8 to
// 279 the stored configuration. Bytes 0 to 3 and those from 280 on go back as sent.
S16 getPortCfg(U8 link, U8 *pl)
{
    PortRec *p = LnkPort(link);
    if (!p)
        return SIG_ST_BADLINK;
    memcpy(pl + 4, &p->ctrl, 4);
    memcpy(pl + 8, reinterpret_cast<U8 *>(&p->cfg) + 8, 280 - 8);
    // These two bytes lie inside the range just copied and replace the configured value with the
    // live state, so they must be written after the memcpy.
    pl[180] = (p->state & PS_ADDR_REG) ? 1 : 2;
    pl[181] = (p->state & PS_PORT_DET) ? 1 : 2;
    return SIG_ST_OK;
}

S16 getAtmMib(U8 link, U8 *pl)
{
    PortRec *p = LnkPort(link);
    if (!p)
        return SIG_ST_BADLINK;
    U32 ifc;
    // The key is the number of the link's ILMI AAL SAP, as uniCfgAalSaps assigns it: with 4 links,
    // link 1 has key 5.
    if (MapAtKey1(UM_MAP_AALSAP, U32(LnkGetNmbLnks() + link), &ifc) != 0)
        return SIG_ST_BADLINK;
    U32 w[9] = {};
    static const U32 cols[6] = {2, 3, 4, 5, 6, 7}; /* MaxVPCs .. MaxVciBits */
    for (int i = 0; i < 6; i++)
        MibGetInt(MibGetAtmfAtmLayerGroup(), ifc, cols[i], &w[i]);
    w[6] = 0;
    w[7] = p->cfg.ilmiVci;
    w[8] = p->addrBlk[ADDR_TYPE] == 2 ? 2 : 0;
    memcpy(pl, w, sizeof w);
    pl[36] = 0;
    memset(pl + 56, 0, 4);
    pl[60] = 0;
    return SIG_ST_OK;
}

// The limits stored here take effect when uniCfgGen next sizes the layers from SysCfg. They stay
// stored even if LnkPreCfg fails and the request is answered with BADPAR.
S16 setGlblCfg(SigDaiHdr *h, U8 *pl)
{
    sigGlblCfg_s g;
    memcpy(&g, pl, sizeof g);
    SysCfg.MaxUsrSaps = g.MaxUsrSaps;
    SysCfg.MaxPtToPt = U16(g.MaxPtToPt);
    SysCfg.MaxPtToMpt = U16(g.MaxPtToMpt);
    SysCfg.MaxMptEndpts = U16(g.MaxMptEndpts);
    lnkmgmt.links = U8(GetLinkCnt());
    lnkmgmt.glblFlags |= LG_GLBL_CFG;
    h->NRow = lnkmgmt.links;
    return LnkPreCfg(0, 0) == ROK ? SIG_ST_OK : SIG_ST_BADPAR;
}

S16 portCfgReq(SigDaiHdr *h, U8 *pl)
{
    sigPortCfg_s c;
    memcpy(&c, pl, sizeof c);
    if (c.Type != 0 && c.Type != 1 && c.Type != 2 && c.Type != 4) {
        SPrint("ERROR:  sigPortCfg type unspecified\n");
        return SIG_ST_BADPAR;
    }
    if (!LnkPort(h->link))
        return SIG_ST_BADLINK;
    // Type 4 skips the load and so restarts the port with the values it already holds; type 2
    // loads and does nothing more.
    if (c.Type != 4)
        if (S16 st = LoadPortInfo(h->link, &c))
            return st;
    switch (c.Type) {
    case 0:
        LnkPreCfg(h->link, 0);
        break;
    case 1:
    case 4:
        /* a port not yet configured takes the values at its first configuration */
        if (lnkmgmt.lnkState[h->link] & 2)
            PortReStart(h->link);
        break;
    }
    return SIG_ST_OK;
}

/* One class/type; fills the payload and returns the status and reply length. */
S16 dispatch(SigDaiHdr *h, U8 *pl, U16 *szIO)
{
    U16 room = h->size > 24 ? U16(h->size - 24) : 0;
    // n includes the 24-byte header, so need(320) promises 296 payload bytes. ProcDaiMsg has
    // already refused sizes above SIG_DAI_MAX.
    auto need = [&](U32 n) { return U32(h->size) >= n; };
    if (h->prim == 0x21) {
        switch (h->type) {
        case 1:
            if (!need(53))
                return SIG_ST_SHORT;
            *szIO = 53;
            return getLinkStatus(h->link, pl);
        case 2: {
            // The requester must leave room for all the rows it asks for: 10 rows need 10*52+24 =
            // 544 bytes. NRow comes back as the number really filled.
            if (!need(U32(h->NRow) * 52 + 24))
                return SIG_ST_SHORT;
            U16 n = h->NRow;
            GetSigCallStats(h->link, reinterpret_cast<sigCallStats_s *>(pl), &h->RowM, &n);
            h->NRow = n;
            *szIO = U16(n * 52 + 24);
            return SIG_ST_OK;
        }
        case 3: {
            if (h->size <= 35)
                return SIG_ST_SHORT;
            sigMemStatus_s m;
            GetSigMemStatus(&m);
            memcpy(pl, &m, sizeof m);
            *szIO = 36;
            return SIG_ST_OK;
        }
        case 4:
        case 5: {
            // Pool and heap rows differ only in size here: 5 pool rows take 124 bytes, 5 heap rows
            // 64.
            U32 rowSz = h->type == 4 ? 20 : 8;
            if (!need(h->NRow * rowSz + 24))
                return SIG_ST_SHORT;
            U16 n = h->NRow;
            S16 st = h->type == 4 ? GetSigPoolStatus(reinterpret_cast<sigPoolStatus_s *>(pl), &h->RowM, &n)
                                  : GetSigHeapStatus(h->unit, reinterpret_cast<sigHeapStatus_s *>(pl), &h->RowM, &n);
            h->NRow = st == ROK ? n : 0;
            if (st != ROK)
                return SIG_ST_BADPAR;
            *szIO = U16(n * rowSz + 24);
            return SIG_ST_OK;
        }
        case 6: {
            if (!need(40))
                return SIG_ST_SHORT;
            sigGlblCfg_s g;
            // Loaded first so that fields other than the four limits are returned as they came.
            memcpy(&g, pl, sizeof g);
            g.MaxUsrSaps = SysCfg.MaxUsrSaps;
            g.MaxPtToPt = SysCfg.MaxPtToPt;
            g.MaxPtToMpt = SysCfg.MaxPtToMpt;
            g.MaxMptEndpts = SysCfg.MaxMptEndpts;
            memcpy(pl, &g, sizeof g);
            *szIO = 40;
            return SIG_ST_OK;
        }
        case 7:
            if (!need(320))
                return SIG_ST_SHORT;
            *szIO = 320;
            return getPortCfg(h->link, pl);
        case 10: {
            PortRec *p = LnkPort(h->link);
            if (!p)
                return SIG_ST_BADLINK;
            if (!need(25))
                return SIG_ST_SHORT;
            // Uses the same coding as configuration type 4, which sets this flag: 1 for on, 2 for
            // off.
            pl[0] = (p->state & PS_REG_DIFF) ? 1 : 2;
            *szIO = 25;
            return SIG_ST_OK;
        }
        case 11:
            if (!need(116))
                return SIG_ST_SHORT;
            *szIO = 116;
            return getAtmMib(h->link, pl);
        }
        SPrint("procDaiMsg: SET_DAI_INFO unknown msg type\n");
        return SIG_ST_UNSERVED;
    }
    if (h->prim == 0x22) {
        switch (h->type) {
        case 1:
            if (!need(40))
                return SIG_ST_SHORT;
            return setGlblCfg(h, pl);
        case 2:
            if (!need(320))
                return SIG_ST_SHORT;
            return portCfgReq(h, pl);
        case 3: {
            // SetSigmonitor reads payload bytes 1 and 2, hence 24+3.
            if (!need(27))
                return SIG_ST_SHORT;
            S16 st = SetSigmonitor(pl);
            if (st)
                h->NRow = 0;
            return st;
        }
        case 4: {
            PortRec *p = LnkPort(h->link);
            if (!p)
                return SIG_ST_BADLINK;
            if (!need(25))
                return SIG_ST_SHORT;
            if (pl[0] == 1)
                p->state |= PS_REG_DIFF;
            else if (pl[0] == 2)
                p->state &= ~U32(PS_REG_DIFF);
            else {
                h->NRow = 0;
                return SIG_ST_BADPAR;
            }
            return SIG_ST_OK;
        }
        case 5:
            if (!need(27))
                return SIG_ST_SHORT;
            return PortDisEnable(h->link, pl);
        case 8:
            // Only checks readiness and marks the restart as due; ProcDaiMsg carries it out after
            // the reply is written.
            return SigGlblReStart(pl) ? SIG_ST_NOTREADY : SIG_ST_OK;
        }
        char t[96];
        snprintf(t, sizeof t, "procDaiMsg: SIG_CONFIG_REQ unsuported msg type: %d\n", h->type);
        SPrint(t);
        return SIG_ST_UNSERVED;
    }
    (void)room;
    return SIG_ST_UNSERVED;
}

} // namespace

// Returns ROK on every path; the requester learns the outcome from resp_status. A request dropped
// for its length gets no reply at all.
S16 ProcDaiMsg(U32 len, U8 *body)
{
    if (len < sizeof(SigDaiHdr) || len > DRV_MAX_READ - sizeof(DRVRMSG)) {
        SLog("procDaiMsg: drop request of %u bytes\n", len);
        return ROK;
    }
    // size may exceed len, so handlers can read past the bytes received; clearing makes those
    // bytes zero instead of remains of the previous reply.
    memset(reply, 0, sizeof reply);
    memcpy(reply, body, len);
    SigDaiHdr h;
    memcpy(&h, reply, sizeof h);
    U32 c1 = h.cookie1, c2 = h.cookie2;
    U16 szIO = 24;
    S16 st;
    if (h.size > SIG_DAI_MAX) {
        char t[120];
        snprintf(t, sizeof t, "procDaiMsg: DAI Buf to big: req_param.size: %d, msgBfrSize: %d\n", h.size, 1024);
        SPrint(t);
        st = SIG_ST_SHORT;
    } else if (h.size < len) {
        /* the module sends SzIO bytes; a size below that is malformed */
        SLog("procDaiMsg: size %u below the %u bytes sent\n", h.size, len);
        st = SIG_ST_SHORT;
    } else {
        bool portCfg = h.prim == 0x22 && h.type == 2;
        st = dispatch(&h, reply + 24, &szIO);
        if (portCfg && st == SIG_ST_OK)
            szIO = 24;
    }
    // Types 2 to 5 are cleared so that a failed query does not announce rows the reply lacks.
    if (st != SIG_ST_OK && h.prim == 0x21 && h.type >= 2 && h.type <= 5)
        h.NRow = 0;
    if (st != SIG_ST_OK)
        szIO = 24;
    // Holds the reply to the size the requester gave, except that a full header is sent even when
    // size is below 24.
    if (szIO > h.size && h.size >= 24)
        szIO = h.size;
    h.SzIO = szIO;
    h.resp_status = U16(st);
    h.cookie1 = c1;
    h.cookie2 = c2;
    memcpy(reply, &h, sizeof h);
    if (WrtMsg(szIO, DRV_DAI, reply) != ROK) {
        SPrint("procDaiMsg:  WrtMsg failed\n");
        SError(31038, 0);
    }
    // Has to come after WrtMsg, because the restart closes the I/O channel. It does nothing unless
    // a restart was marked.
    SigGlblReStartDue();
    return ROK;
}
