/*
 * AAL frame service: the SAPs that SSCOP and the ILMI layer bind to, their
 * single VCC each, frames to the module as DRV_FRAME messages and frames
 * from it; plus the dispatch matrices of the Q.SAAL layer's lower and
 * management interfaces. Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "qsaal_kit.h"
#include "sigd.h"
#include "ume.h"

namespace
{

// Carries frames between the layers above and the module through one table of SAP records indexed
// by SAP id. General configuration comes first, then a record for each SAP, then a bind, then a
// connect that fills the VCC slot; data passes only when the SAP is bound and the slot connected.
// Requests go down through the M6Ui functions to SndFrmMsg, frames come up through the M6Li
// functions, and the selector stored in the SAP picks the receiver of each upcall. All of this
// shares the single aal object.
struct VccSlot {
    // 0xFFFF marks a free slot. Only M6UiAalConReq fills a slot, so a connected slot holds some
    // other value.
    U16 vci = 0xFFFF;
    U32 suConnId = 0;
    U8 state = 0; /* 0 idle, 2 connected */
};
// State 1 means bound, 0 configured only. Every loop over vcc is bounded by nVcc, so nVcc must not
// grow past the array's size.
struct AalSap {
    S16 suId = -1;
    U16 sapId = 0;
    U8 state = 0;
    U8 link = 0;
    U32 nVcc = 1;
    VccSlot vcc[1];
    Pst pst{};
};

// genDone gates all SAP work: until aalCfgGen sets it, lookups fail and SAP configuration is
// fatal.
struct AalLayer {
    Ent ent = ENT_AAL;
    Inst inst = 0;
    Region region = 0;
    bool genDone = false;
    U8 maxSaps = 0;
    U32 maxVccs = 0;
    // Owns the records. They are created in aalCfgSap and deleted on unbind or by aalActvInit; a
    // null entry is a SAP that is not configured.
    AalSap *saps[2 * MAX_LINKS] = {};
    Pst lmPst{};
} aal;

// The format may use up to four int conversions and nothing else, since the arguments are always
// passed as ints. Text beyond 199 characters is cut.
void trace(U8 flag, const char *fmt, int a = 0, int b = 0, int c = 0, int d = 0)
{
    if (!flag)
        return;
    char t[200];
    snprintf(t, sizeof t, fmt, a, b, c, d);
    SPrint(t);
}

/* A bad SAP id is fatal only when it names a link whose Q.SAAL is up. */
AalSap *sapLookup(S16 id)
{
    // With 4 links, id 1 is strict while Q.SAAL is up on link 1, but id 5 names no link and just
    // gets a null result.
    bool strict = id >= 0 && id < LnkGetNmbLnks() && isQSAALUp(U8(id));
    if (id < 0 || id >= aal.maxSaps || id >= S16(2 * MAX_LINKS)) {
        if (strict)
            SError(24001, id);
        return nullptr;
    }
    if (!aal.genDone) {
        if (strict)
            SError(24002, id);
        return nullptr;
    }
    AalSap *s = aal.saps[id];
    if (!s) {
        if (strict)
            SError(24003, id);
        return nullptr;
    }
    // A record filed under the wrong index means the table is corrupt, so this is fatal even when
    // the lookup is not strict.
    if (s->sapId != U16(id))
        SError(24004, id);
    return s;
}

// SAP ids at or above the number of links have no entry of their own in lnkState and answer false.
bool portRestarting(S16 id) { return id >= 0 && id < LnkGetNmbLnks() && (lnkmgmt.lnkState[id] & 4); }

/* Upcalls by the stored post's selector: 0 SSCOP, 1 the ILMI layer. */
S16 upConCfm(AalSap *s, U32 suConn, U32 spConn)
{
    trace(dbM6UiAal, "M6UiAalConCfm(pst,su=%d,suConn=%x,spConn=%x)\n", s->suId, int(suConn), int(spConn));
    switch (s->pst.selector) {
    case 0:
        return AsLiAalConCfm(&s->pst, s->suId, suConn, spConn);
    case 1:
        return UmLiAalConCfm(&s->pst, s->suId, suConn, spConn);
    }
    // SError does not return, so an unknown selector needs no result here; the other upcall
    // helpers rely on the same.
    SError(24028, s->pst.selector);
}
S16 upDiscInd(AalSap *s, U32 suConn, Reason r, U8 action)
{
    switch (s->pst.selector) {
    case 0:
        return AsLiAalDiscInd(&s->pst, s->suId, suConn, r, action);
    case 1:
        return UmLiAalDiscInd(&s->pst, s->suId, suConn, r, action);
    }
    SError(24029, s->pst.selector);
}
S16 upDiscCfm(AalSap *s, U32 suConn)
{
    switch (s->pst.selector) {
    case 0:
        return AsLiAalDiscCfm(&s->pst, s->suId, suConn);
    case 1:
        return UmLiAalDiscCfm(&s->pst, s->suId, suConn);
    }
    SError(24030, s->pst.selector);
}
S16 upDatInd(AalSap *s, U32 suConn, U8 lp, Buffer *m)
{
    switch (s->pst.selector) {
    case 0:
        return AsLiAalDatInd(&s->pst, s->suId, suConn, lp, 0, 0, 0, m);
    case 1:
        return UmLiAalDatInd(&s->pst, s->suId, suConn, lp, 0, 0, 0, m);
    }
    SError(24031, s->pst.selector);
}
S16 upDatCfm(AalSap *s, U32 suConn, U8 status, Buffer *m)
{
    switch (s->pst.selector) {
    case 0:
        return AsLiAalDatCfm(&s->pst, s->suId, suConn, status, m);
    case 1:
        return UmLiAalDatCfm(&s->pst, s->suId, suConn, status, m);
    }
    SError(24032, s->pst.selector);
}

} // namespace

S16 aalActvInit(Ent ent, Inst inst, Region region, Reason)
{
    // The records must be deleted before the reset below, which overwrites the only pointers to
    // them. Deleting a null entry does nothing.
    for (AalSap *&s : aal.saps)
        delete s;
    aal = AalLayer{};
    aal.ent = ent;
    aal.inst = inst;
    aal.region = region;
    return ROK;
}

// Allowed once after each aalActvInit; a second call is fatal. A refused range leaves genDone
// false, so the caller may try again with other values.
static S16 aalCfgGen(U8 maxSaps, U32 maxVccs, const Pst *lmPst)
{
    if (aal.genDone)
        SError(24024, 0);
    // The limit equals the size of the saps table, so an id below maxSaps is a valid index.
    if (maxSaps > 2 * MAX_LINKS || maxVccs == 0)
        return RFAILED;
    aal.maxSaps = maxSaps;
    aal.maxVccs = maxVccs;
    if (lmPst)
        aal.lmPst = *lmPst;
    aal.genDone = true;
    return ROK;
}

/* a SAP for a user entity; RFAILED when its record cannot be had */
static S16 aalCfgSap(U16 sapId, U8 userEnt, U8 selector, U8 link, U8 region, U8 pool)
{
    if (!aal.genDone || sapId >= aal.maxSaps)
        SError(24025, sapId);
    AalSap *s = aal.saps[sapId];
    // Configuring an existing SAP reuses its record, but the reset that follows drops its binding
    // and its VCC, so the user has to bind and connect again.
    if (!s) {
        s = new (std::nothrow) AalSap;
        if (!s)
            return RFAILED;
        aal.saps[sapId] = s;
    }
    *s = AalSap{};
    s->sapId = sapId;
    s->link = link;
    // Provisional: a bind that brings a post replaces this with the binder's own entity.
    s->pst.dstEnt = userEnt;
    s->pst.srcEnt = ENT_AAL;
    s->pst.srcInst = aal.inst;
    s->pst.selector = selector;
    s->pst.region = region;
    s->pst.pool = pool;
    return ROK;
}

/* The record form: management header, element at 8, SAP id at 10. */
S16 AalMiLaalCfgReq(Pst *, U8 *rec)
{
    if (!rec || rec[2] != 1)
        SError(24023, 0);
    // The fields are copied out with memcpy, so the record needs no particular alignment.
    U16 elmnt, id;
    memcpy(&elmnt, rec + 8, 2);
    memcpy(&id, rec + 10, 2);
    // Element 1 is the general configuration: SAP limit at 20, VCC limit at 24, the management
    // post at 28.
    if (elmnt == 1) {
        U32 vccs;
        memcpy(&vccs, rec + 24, 4);
        Pst p;
        memcpy(&p, rec + 28, sizeof p);
        return aalCfgGen(rec[20], vccs, &p);
    }
    // Element 43 sets up one SAP: user entity at 12, selector at 16, region and pool at 20 and 21,
    // VCC count at 36, link at 40.
    if (elmnt == 43) {
        U32 n;
        memcpy(&n, rec + 36, 4);
        if (n > aal.maxVccs)
            SError(24025, id);
        return aalCfgSap(id, rec[12], rec[16], rec[40], rec[20], rec[21]);
    }
    SError(24026, elmnt);
}

S16 M6UiAalBndReq(Pst *pst, S16 suId, S16 spId)
{
    trace(dbM6UiAal, "M6UiAalBndReq(b,su=%d,sp=%d,c)\n", suId, spId);
    AalSap *s = sapLookup(spId);
    if (!s)
        return RFAILED;
    // A repeated bind is tolerated only for an id below the number of links whose port is
    // disabled; otherwise it ends the daemon. The tolerated bind keeps the VCC slot as it was.
    if (s->state == 1) {
        trace(dbM6UiAal, "M6UiMacBndReq: SAP %d already bound to 0x%x\n", spId, s->suId);
        if (!(spId < LnkGetNmbLnks() && isPortDisable(U8(spId))))
            SError(24005, spId);
    }
    s->suId = suId;
    // The binder's source address becomes the destination of later upcalls. The selector is not
    // taken from here but stays as configured.
    if (pst) {
        s->pst.dstProcId = pst->srcProcId;
        s->pst.dstEnt = pst->srcEnt;
        s->pst.dstInst = pst->srcInst;
    }
    s->state = 1;
    return ROK;
}

S16 M6UiAalUbndReq(Pst *, S16 spId, Reason reason)
{
    trace(dbM6UiAal, "M6UiAalUbndReq(b,sp=%d,rsn=%d)\n", spId, int(reason));
    AalSap *s = sapLookup(spId);
    if (!s)
        return RFAILED;
    // Unbinding removes the whole record, not just the binding, so the SAP must be configured
    // again before the next bind. An open VCC is dropped without an upcall.
    delete s;
    aal.saps[spId] = nullptr;
    return ROK;
}

S16 M6UiAalConReq(Pst *, S16 spId, U32 suConnId, U16 vpi, U16 vci, void *conParam)
{
    trace(dbM6UiAal, "M6UiAalConReq(b,sp=%d,vpi=%d,vci=%d,suConnId)\n", spId, vpi, vci);
    AalSap *s = sapLookup(spId);
    if (!s)
        return RFAILED;
    if (!conParam)
        SError(24005, spId);
    // While its port restarts, a SAP that is not bound is put back in the bound state, because the
    // data paths refuse any other.
    if (s->state != 1 && portRestarting(spId))
        s->state = 1;
    // -1 means no free slot so far, -2 that the VCI is already in use. With the slot free, VCI 5
    // gives slot 0; a second request for 5 gives -2 and one for 16 stays at -1, and both are
    // answered with a disconnect of reason 3.
    int slot = -1;
    for (U32 i = 0; i < s->nVcc; i++) {
        if (s->vcc[i].vci == vci) {
            slot = -2;
            break;
        }
        if (slot == -1 && s->vcc[i].vci == 0xFFFF)
            slot = int(i);
    }
    if (slot < 0)
        return upDiscInd(s, suConnId, 3, 0);
    // Filled before the upcall, so a data request made from inside the confirm already finds a
    // connected slot.
    s->vcc[slot] = {vci, suConnId, 2};
    // The slot index is the spConnId the user must give in later data and disconnect requests.
    return upConCfm(s, suConnId, U32(slot));
}

S16 M6UiAalDiscReq(Pst *, S16 spId, U32 suConnId, U32 spConnId, U8 action)
{
    trace(dbM6UiAal, "M6UiAalDiscReq(pst,sp=%d,suConn=%d,spConn=%d,action=%d)\n", spId, int(suConnId), int(spConnId),
          action);
    AalSap *s = sapLookup(spId);
    if (!s)
        return RFAILED;
    if (spConnId >= s->nVcc)
        SError(24008, spConnId);
    // Read before the slot is cleared, since clearing sets it to 0. The confirm carries this
    // stored id, not the one in the request.
    U32 su = s->vcc[spConnId].suConnId;
    s->vcc[spConnId] = VccSlot{};
    return upDiscCfm(s, su);
}

S16 M6UiAalDatReq(Pst *, S16 spId, U32 spConnId, U8, U8 uu, U8, Buffer *mBuf)
{
    if (!mBuf)
        SError(24019, spId);
    AalSap *s = sapLookup(spId);
    if (!s || s->state != 1) {
        trace(dbM6UiAal, "M6UiMacDatReq not bound (link=%d,spConnId=%d\n", s ? s->link : spId, int(spConnId));
        SPutMsg(mBuf);
        return RFAILED;
    }
    if (spConnId >= s->nVcc) {
        SPutMsg(mBuf);
        SError(24008, spConnId);
    }
    VccSlot &v = s->vcc[spConnId];
    if (v.state != 2) {
        trace(dbM6UiAal, "M6LiMacDatReq(link=%d,vci=%d) on DISCONNECTED vci\n)", s->link, v.vci);
        // The buffer goes back to the sender with status 1 instead of being released here.
        return upDatCfm(s, v.suConnId, 1, mBuf);
    }
    trace(dbM6UiAal, "M6UiMacDatReq(spId=%d, link=%d, vci=%d\n", spId, s->link, v.vci);
    SndFrmMsg(mBuf->data + mBuf->start, mBuf->len, s->link, 0, v.vci, uu);
    // The confirm runs before this function returns, so a sender must be ready for it while still
    // inside its own request.
    return upDatCfm(s, v.suConnId, 0, mBuf);
}

// Unlike sapLookup this is never fatal: a frame may arrive for a SAP that is not configured or
// bound, and the caller just drops it.
static AalSap *rcvSap(S16 id, U16 vci, int *slot)
{
    if (id < 0 || id >= aal.maxSaps || !aal.saps[id] || aal.saps[id]->state != 1)
        return nullptr;
    AalSap *s = aal.saps[id];
    for (U32 i = 0; i < s->nVcc; i++)
        if (s->vcc[i].vci == vci) {
            *slot = int(i);
            return s;
        }
    return nullptr;
}

S16 M6LiMacDatInd(U32 link, U16, U16 vci, U8 lp, Buffer *mBuf)
{
    int slot = -1;
    // Two SAPs can serve a link. With 4 links, a frame on link 1 is looked up at SAP 1 and then at
    // SAP 5, and the VCI decides which one gets it.
    AalSap *s = rcvSap(S16(link), vci, &slot);
    if (!s)
        s = rcvSap(S16(link + LnkGetNmbLnks()), vci, &slot);
    if (!s) {
        trace(dbM6UiAal, "M6LiMacDatInd: no rcv SAP for link: 0x%x, vci: 0x%x\n", int(link), vci);
        SPutMsg(mBuf);
        return RFAILED;
    }
    trace(dbM6UiAal, "M6LiMacDatInd(link=%d,vci=%d\n", int(link), vci);
    VccSlot &v = s->vcc[slot];
    // Cleared slots hold 0xFFFF, so only a frame with that VCI can match a slot that is not
    // connected.
    if (v.state != 2) {
        trace(dbM6UiAal, "M6LiMacDatInd: no rcv VCC for link: 0x%x, vci: 0x%x\n", int(link), vci);
        SPutMsg(mBuf);
        return ROK;
    }
    return upDatInd(s, v.suConnId, lp, mBuf);
}

/* A frame longer than a message buffer: only SSCOP takes such PDUs, flat. */
S16 M6LiMacFrmInd(U32 link, U16, U16 vci, const U8 *frame, S32 len)
{
    int slot = -1;
    AalSap *s = rcvSap(S16(link), vci, &slot);
    // Only the SAP with the link's own number is tried, and its selector must be 0. The frame
    // stays a plain pointer and length; no message buffer is made for it.
    if (!s || s->vcc[slot].state != 2 || s->pst.selector != 0) {
        SLog("M6LiMacFrmInd: drop frame of %d bytes on link %u vci %u: longer than a message buffer\n", int(len), link,
             vci);
        return RFAILED;
    }
    trace(dbM6UiAal, "M6LiMacFrmInd(link=%d,vci=%d,len=%d\n", int(link), vci, int(len));
    return AsLiAalFrmInd(&s->pst, s->suId, s->vcc[slot].suConnId, frame, len);
}

S16 M6LiLinkInd(U8 link, U8 event)
{
    if (event == 1)
        return ROK;
    if (event != 0)
        return RFAILED;
    // The whole table is searched because the link is a configured field, not something derived
    // from the index.
    for (AalSap *s : aal.saps) {
        if (!s || s->state != 1 || s->link != link)
            continue;
        for (U32 i = 0; i < s->nVcc; i++)
            if (s->vcc[i].state == 2) {
                // The id is saved and the slot freed before the upcall, so the user can connect
                // again from inside it. The SAP itself stays bound.
                U32 su = s->vcc[i].suConnId;
                s->vcc[i] = VccSlot{};
                upDiscInd(s, su, 0, 1);
            }
    }
    return ROK;
}

/* ---- the Q.SAAL layer's lower and management dispatch ---- */
namespace
{
// The format must take exactly a pointer and then an int.
void ptLog(const char *file, int code, const char *fmt, const void *p, int sel)
{
    char t[160];
    snprintf(t, sizeof t, fmt, p, sel);
    SLog("%s: class 4 code %d: %s", file, code, t);
}
// Pattern shared by the five lower calls: no post or a selector above 5 is refused, selector 1
// goes to the AAL functions above, and the other values only print a line and report success.
S16 AsLiAalBndReq(Pst *pst, S16 suId, S16 spId)
{
    if (!pst || pst->selector > 5) {
        ptLog("as_ptli", 1, "[Q.SAAL] AsLiAalBndReq(): pst=%p, selector=%d\n", pst, pst ? pst->selector : -1);
        return RFAILED;
    }
    if (pst->selector != 1) {
        SPrint("[Q.SAAL] PtLiAalBndReq()\n");
        return ROK;
    }
    return M6UiAalBndReq(pst, suId, spId);
}
S16 AsLiAalUbndReq(Pst *pst, S16 spId, Reason r)
{
    if (!pst || pst->selector > 5) {
        ptLog("as_ptli", 5, "[Q.SAAL] AsLiAalUbndReq(): pst=%p, selector=%d\n", pst, pst ? pst->selector : -1);
        return RFAILED;
    }
    if (pst->selector != 1) {
        SPrint("[Q.SAAL] PtLiAalUbndReq()\n");
        return ROK;
    }
    return M6UiAalUbndReq(pst, spId, r);
}
S16 AsLiAalConReq(Pst *pst, S16 spId, U32 suConnId, U16 vpi, U16 vci, void *cp)
{
    if (!pst || pst->selector > 5) {
        ptLog("as_ptli", 2, "[Q.SAAL] AsLiAalConReq(): pst=%p, selector=%d\n", pst, pst ? pst->selector : -1);
        return RFAILED;
    }
    trace(dbAsLiAal, "[Q.SAAL] AsLiAalConReq(pst,spId=%d,suConnId=%ld,vpi=%d,vci=%d,conParam)\n", spId, int(suConnId),
          vpi, vci);
    if (pst->selector != 1) {
        SPrint("[Q.SAAL] PtLiAalConReq()\n");
        return ROK;
    }
    return M6UiAalConReq(pst, spId, suConnId, vpi, vci, cp);
}
S16 AsLiAalDiscReq(Pst *pst, S16 spId, U32 suConnId, U32 spConnId, U8 action)
{
    if (!pst || pst->selector > 5) {
        ptLog("as_ptli", 4, "[Q.SAAL] AsLiAalDiscReq(): pst=%p, selector=%d\n", pst, pst ? pst->selector : -1);
        return RFAILED;
    }
    if (pst->selector != 1) {
        SPrint("[Q.SAAL] PtLiAalDiscReq()\n");
        return ROK;
    }
    return M6UiAalDiscReq(pst, spId, suConnId, spConnId, action);
}
S16 AsLiAalDatReq(Pst *pst, S16 spId, U32 spConnId, U8 lp, U8 uu, U8 pt, Buffer *m)
{
    if (!pst || pst->selector > 5 || !m) {
        ptLog("as_ptli", 3, "[Q.SAAL] AsLiAalDatReq(): pst=%p, selector=%d\n", pst, pst ? pst->selector : -1);
        // This function owns the message once called, so the paths that do not forward it must
        // release it.
        if (m)
            SPutMsg(m);
        return RFAILED;
    }
    if (pst->selector != 1) {
        SPrint("[Q.SAAL] PtLiAalDatReq()\n");
        SPutMsg(m);
        return ROK;
    }
    return M6UiAalDatReq(pst, spId, spConnId, lp, uu, pt, m);
}
} // namespace

S16 SmMiLasStaInd(Pst *pst, AsMngmt *m);
S16 SmMiLasStaCfm(Pst *pst, AsMngmt *m);
S16 SmMiLasStsCfm(Pst *pst, AsMngmt *m);
S16 SmMiLasUDatInd(Pst *pst, AsMngmt *m, Buffer *mBuf);

namespace
{
// The target is a template argument, so one body serves the three calls that carry no buffer.
// Selectors 0 and 2 succeed without calling it. The inv text is used as a format and must hold no
// conversions.
template <S16 (*Fn)(Pst *, AsMngmt *)> S16 asMi(Pst *pst, AsMngmt *m, int code, const char *name, const char *inv)
{
    if (!pst || !m || pst->selector > 2) {
        char t[120];
        snprintf(t, sizeof t, "[Q.SAAL] %s(): pst=%p, mngmt=%p, selector=%d\n", name, (void *)pst, (void *)m,
                 pst ? pst->selector : -1);
        SLog("as_ptmi: class 4 code %d: %s", code, t);
        return RFAILED;
    }
    if (pst->selector != 1)
        return ROK;
    trace(dbAsMiLas, inv);
    return Fn(pst, m);
}
S16 AsMiLasStaInd(Pst *p, AsMngmt *m)
{
    return asMi<SmMiLasStaInd>(p, m, 1, "AsMiLasStaInd", "[Q.SAAL] [SM] Invoking Status Indication\n\n");
}
S16 AsMiLasStaCfm(Pst *p, AsMngmt *m)
{
    return asMi<SmMiLasStaCfm>(p, m, 2, "AsMiLasStaCfm", "[Q.SAAL] [SM] Invoking Status Confirm\n\n");
}
S16 AsMiLasStsCfm(Pst *p, AsMngmt *m)
{
    return asMi<SmMiLasStsCfm>(p, m, 3, "AsMiLasStsCfm", "[Q.SAAL] [SM] Invoking Statistics Confirm\n\n");
}
// Kept apart from asMi because it also has a buffer, which must be released on the paths that do
// not pass it on.
S16 AsMiLasUDatInd(Pst *p, AsMngmt *m, Buffer *b)
{
    if (!p || !m || p->selector > 2) {
        SLog("as_ptmi: class 4 code 4: [Q.SAAL] AsMiLasUDatInd()\n");
        if (b)
            SPutMsg(b);
        return RFAILED;
    }
    if (p->selector != 1) {
        if (b)
            SPutMsg(b);
        return ROK;
    }
    trace(dbAsMiLas, "[Q.SAAL] [SM] Invoking Unit Data Indication\n\n");
    return SmMiLasUDatInd(p, m, b);
}
} // namespace

// The handlers are local to this unit and reachable only through these two tables, so this must
// run before the Q.SAAL layer makes a lower or management call.
void aalInstallDispatch(void)
{
    asLiCalls = {AsLiAalBndReq, AsLiAalUbndReq, AsLiAalConReq, AsLiAalDiscReq, AsLiAalDatReq};
    asMiCalls = {AsMiLasStaInd, AsMiLasStaCfm, AsMiLasStsCfm, AsMiLasUDatInd};
}
