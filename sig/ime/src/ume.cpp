/*
 * UME, the ILMI layer's frame: general and SAP configuration, SAP control,
 * binds, each SAP's AAL channel and the ILMI driver message. The SNMP agent,
 * address registration and the MIB client come with the ILMI entity itself;
 * until then a running SAP keeps its channel open and waits. Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "sigd.h"
#include "ume.h"

// Null until a hook is installed, so it must be tested before each call; ProcIlmiMsg treats null
// as ILMI being off.
int (*umIlmiEnabled)(U8 link);

namespace
{

// sapState says how far the user's connection has come, chan whether the AAL channel is up. A
// confirm sets them to 2 and 1 together; losing the channel takes a running SAP back to 1.
struct UmSap {
    bool cfg = false;
    UmSapCfg c{};
    S16 userSuId = -1;
    Pst userPst{};
    U8 sapState = 0; /* 0 idle, 1 connecting, 2 running */
    U8 chan = 0;     /* 0 down, 1 up */
    // Comes from the AAL's connect confirm and is passed back in disconnect requests, which are
    // sent only while chan is 1.
    U32 spConnId = 0;
    U32 atm[6] = {};
    bool atmSet = false;
};

// The one instance holds the layer's whole state. It owns saps as a plain array, so assigning over
// it without delete[] first would leak the array.
struct UmLayer {
    Ent ent = ENT_UM;
    Inst inst = 0;
    bool genDone = false;
    UmGenCfg gen{};
    UmSap *saps = nullptr;
    U16 nSaps = 0;
    int sock = -1;
    bool usta = true;
} um;

Pst aalPst()
{
    Pst p{};
    p.dstEnt = ENT_AAL;
    p.srcEnt = ENT_UM;
    p.selector = 1;
    return p;
}

// The gate for SAP access: null before general configuration, for a negative or too large id, and
// for a SAP not yet configured. The order of the tests matters, since saps is null until genDone
// is set.
UmSap *sapOf(S16 id) { return um.genDone && id >= 0 && U16(id) < um.nSaps && um.saps[id].cfg ? &um.saps[id] : nullptr; }

void umPrint(const char *fmt, int a)
{
    char t[160];
    snprintf(t, sizeof t, fmt, a);
    SPrint(t);
}

} // namespace

S16 umActvInit(Ent ent, Inst inst, Region, Reason)
{
    // Must come before the assignment below, which overwrites the pointer. Afterwards sapOf finds
    // nothing until the layer is configured again.
    delete[] um.saps;
    um = UmLayer{};
    um.ent = ent;
    um.inst = inst;
    return ROK;
}

// General configuration must come first, as it creates the array that each SAP configuration then
// fills in.
S16 UmMiLumCfgReq(Pst *pst, UmMngmt *m)
{
    // The code after these checks relies on SError not falling through, as m is read straight
    // away.
    if (!m)
        SError(25297, 0);
    if (m->elmnt == UM_STGEN) {
        UmGenCfg g;
        memcpy(&g, reinterpret_cast<U8 *>(m) + 16, sizeof g);
        // The highest accepted values are 32000 for nmbA and nmbB and 1024 for nmbLinks.
        if (g.nmbA >= 32001 || g.nmbB >= 32001 || g.nmbLinks >= 1025)
            SError(25220, 0);
        if (um.genDone) {
            SPrint("[UME] UmMiLumCfgReq: general configuration already done\n");
            return RFAILED;
        }
        // With zero links one element is still allocated, but nSaps stays 0, so no index gets
        // through to it.
        um.saps = new (std::nothrow) UmSap[g.nmbLinks ? g.nmbLinks : 1];
        if (!um.saps)
            SError(25222, 0);
        um.nSaps = g.nmbLinks;
        um.gen = g;
        um.genDone = true;
        dbUmUiUme = dbUmLiAal = 0;
        return ROK;
    }
    if (m->elmnt == UM_STDLSAP) {
        if (!um.genDone || m->elmntInst >= um.nSaps)
            SError(25223, m->elmntInst);
        UmSap &s = um.saps[m->elmntInst];
        if (s.cfg) {
            SPrint("[UME] UmMiLumCfgReq: SAP already configured\n");
            return RFAILED;
        }
        // Copied before the bind because the request needs aalSapId. cfg is set only after the
        // bind succeeds, so after a failure the SAP still counts as unconfigured and can be tried
        // again.
        memcpy(&s.c, m->body, sizeof s.c);
        Pst p = aalPst();
        if (M6UiAalBndReq(&p, S16(m->elmntInst), s.c.aalSapId) != ROK) {
            SPrint("[UME] UmMiLumCfgReq: bind to the AAL SAP failed\n");
            return RFAILED;
        }
        s.cfg = true;
        return ROK;
    }
    SError(25224, m->elmnt);
}

S16 UmMiLumCntrlReq(Pst *, UmMngmt *m)
{
    if (!m)
        SError(25297, 0);
    UmCntrl c;
    memcpy(&c, m->body, sizeof c);
    if (m->elmnt == UM_STGEN) {
        // Only subaction 3 with action 1 or 2 switches usta; other general requests change nothing
        // and still answer ROK.
        if (c.subAction == 3 && (c.action == 1 || c.action == 2))
            um.usta = c.action == 1;
        return ROK;
    }
    // Kept apart from the sapOf test so that an index out of range and an unconfigured SAP report
    // different codes.
    if (m->elmntInst >= um.nSaps)
        SError(25231, m->elmntInst);
    UmSap *s = sapOf(S16(m->elmntInst));
    if (!s)
        SError(25232, m->elmntInst);
    Pst p = aalPst();
    switch (c.action) {
    case 1:
        if (c.subAction != 1)
            SError(25233, c.subAction);
        return UmUiUmeConReq(&p, S16(m->elmntInst), 0);
    case 2:
        if (c.subAction != 1)
            SError(25234, c.subAction);
        // Without a channel there is no valid spConnId to release, so only the state is cleared.
        if (s->chan)
            M6UiAalDiscReq(&p, s->c.aalSapId, m->elmntInst, s->spConnId, 0);
        s->chan = 0;
        s->sapState = 0;
        return ROK;
    case 7:
        if (s->chan)
            M6UiAalDiscReq(&p, s->c.aalSapId, m->elmntInst, s->spConnId, 0);
        // Disconnect and unbind both need the stored configuration, so the record is reset last.
        // That clears cfg too and frees the slot for a new configuration.
        M6UiAalUbndReq(&p, s->c.aalSapId, 0);
        *s = UmSap{};
        return ROK;
    }
    SError(25235, c.action);
}

// An index in range whose SAP is not configured is not an error: it answers ROK with VPI, VCI and
// both states as 0.
S16 UmMiLumStaReq(Pst *, UmMngmt *m)
{
    if (!m || m->elmntInst >= um.nSaps)
        return RFAILED;
    UmSap *s = sapOf(S16(m->elmntInst));
    U16 vpi = s ? s->c.ilmiVpi : 0, vci = s ? s->c.ilmiVci : 0;
    memcpy(m->body, &vpi, 2);
    memcpy(m->body + 2, &vci, 2);
    m->body[4] = s ? s->sapState : 0;
    m->body[5] = 0;
    m->body[6] = s ? s->chan : 0;
    SGetDateTime(&m->dt);
    return ROK;
}

S16 UmUiUmeBndReq(Pst *pst, S16 suId, S16 spId)
{
    UmSap *s = sapOf(spId);
    // Binding is possible only while the SAP is idle, so the user cannot be replaced during a
    // connection.
    if (!pst || !s || s->sapState != 0)
        return RFAILED;
    s->userSuId = suId;
    s->userPst = Pst{};
    // The sender's address becomes the destination, ready for messages going up to this user.
    s->userPst.dstProcId = pst->srcProcId;
    s->userPst.dstEnt = pst->srcEnt;
    s->userPst.dstInst = pst->srcInst;
    return ROK;
}

S16 UmUiUmeConReq(Pst *, S16 sap, S16)
{
    UmSap *s = sapOf(sap);
    if (!s || s->sapState != 0)
        return RFAILED;
    // Set before the request: if the confirm arrived within the call, setting it afterwards would
    // overwrite the running state 2 with 1.
    s->sapState = 1;
    if (!s->chan) {
        Pst p = aalPst();
        static U8 conParam[16];
        M6UiAalConReq(&p, s->c.aalSapId, U32(sap), s->c.ilmiVpi, s->c.ilmiVci, conParam);
    }
    return ROK;
}

S16 UmUiUmeDiscReq(Pst *, S16 sap)
{
    UmSap *s = sapOf(sap);
    if (!s)
        return RFAILED;
    // Disconnecting an idle SAP succeeds without doing anything, while one still waiting for its
    // channel is refused and keeps its state.
    if (s->sapState == 0)
        return ROK;
    if (!s->chan)
        return RFAILED;
    Pst p = aalPst();
    M6UiAalDiscReq(&p, s->c.aalSapId, U32(sap), s->spConnId, 0);
    s->chan = 0;
    s->sapState = 0;
    return ROK;
}

S16 UmLiAalConCfm(Pst *, S16 suId, U32, U32 spConnId)
{
    UmSap *s = sapOf(suId);
    if (!s)
        return RFAILED;
    s->chan = 1;
    s->spConnId = spConnId;
    s->sapState = 2; /* address registration would start here */
    return ROK;
}

S16 UmLiAalDiscInd(Pst *, S16 suId, U32, Reason, U8)
{
    UmSap *s = sapOf(suId);
    if (!s)
        return RFAILED;
    s->chan = 0;
    // A running SAP falls back to connecting and not to idle, so new bind and connect requests are
    // still refused. An idle SAP stays idle.
    if (s->sapState == 2)
        s->sapState = 1;
    return ROK;
}

// No state changes here, because the disconnect paths cleared it when they sent the request.
S16 UmLiAalDiscCfm(Pst *, S16 suId, U32)
{
    if (dbUmLiAal)
        umPrint("[UME] UmLiAalDiscCfm(su=%d)\n", suId);
    return sapOf(suId) ? ROK : RFAILED;
}

S16 UmLiAalDatInd(Pst *, S16 suId, U32, U8, U8, U8, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf); /* no SNMP agent yet: the PDU is dropped */
    return sapOf(suId) ? ROK : RFAILED;
}

S16 UmLiAalDatCfm(Pst *, S16 suId, U32, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf);
    return sapOf(suId) ? ROK : RFAILED;
}

S16 ProcIlmiMsg(U32 len, U8 *body)
{
    if (!body) {
        SPrint("ProcIlmiMsg: Null ilmiMsg\n");
        return RFAILED;
    }
    U8 link = body[8];
    // The link number serves directly as the SAP index. If any of the three tests fails, the SAP
    // lookup is skipped and the empty answer goes out.
    bool on = umIlmiEnabled && link < MAX_LINKS && umIlmiEnabled(link);
    if (on && !sapOf(S16(link))) {
        char t[120];
        snprintf(t, sizeof t, "[UME] ProcIlmiMsg: MapAtKey1 failed (%s, %d)\n", __FILE__, __LINE__);
        SPrint(t);
        return RFAILED;
    }
    /* Without ILMI, or before the service registry is read, the answer has no entries. */
    U8 ans[192] = {};
    // Echoes the first 12 bytes of the request; the rest of the 192 stays zero.
    memcpy(ans, body, 12);
    return WrtMsg(sizeof ans, DRV_ILMI, ans);
}

// Finds the SAP index for an AAL SAP id: 0 when found, 1 when no configured SAP has it, 2 for
// another map or before general configuration. value is written only on success and may be null to
// test for existence.
S16 MapAtKey1(int map, U32 key, U32 *value)
{
    if (map != UM_MAP_AALSAP || !um.genDone)
        return 2;
    for (U16 i = 0; i < um.nSaps; i++)
        if (um.saps[i].cfg && U32(um.saps[i].c.aalSapId) == key) {
            if (value)
                *value = i;
            return 0;
        }
    return 1;
}

S16 UmGetAtmLayer(U32 ifc, U32 vals[6])
{
    UmSap *s = sapOf(S16(ifc));
    if (!s)
        return RFAILED;
    memcpy(vals, s->atm, sizeof s->atm);
    return ROK;
}

S16 SetAtmLayer(U32 ifIndex, const U32 vals[6], U32)
{
    if (ifIndex == 0)
        return RFAILED;
    // Interface indexes start at 1 here, so ifIndex 1 is SAP 0, whereas UmGetAtmLayer takes the
    // SAP index itself. Zero is refused above because subtracting 1 would wrap.
    UmSap *s = sapOf(S16(ifIndex - 1));
    // Both limits are inclusive: 4096 is 2 to the 12th and 268435456 is 2 to the 28th.
    if (!s || vals[0] > 4096 || vals[1] > 268435456u)
        return RFAILED;
    memcpy(s->atm, vals, sizeof s->atm);
    s->atmSet = true;
    return ROK;
}

int CloseSocket(void)
{
    int r = 0;
    if (um.sock >= 0)
        r = close(um.sock);
    // Reset even if close fails, so a second call returns 0 and cannot close a descriptor number
    // reused elsewhere.
    um.sock = -1;
    return r;
}

// -1 means no configured SAP. An index above 32767 turns negative in the S16 cast and gives the
// same answer.
int umSapState(U16 sap) { return sapOf(S16(sap)) ? um.saps[sap].sapState : -1; }
int umChanState(U16 sap) { return sapOf(S16(sap)) ? um.saps[sap].chan : -1; }
