// The Q.SAAL layer on the daemon's runtime: per-link SAP records (one
// SSCF-UNI/SSCOP connection on the link's signalling VC), layer
// management, the upper and lower interfaces, and the layer's one timer
// that drives every link's protocol timers from the 100 ms tick.
// Single-threaded (the daemon's task loop); no lock.
#include <cstring>
#include <new>

#include "qsaal_kit.h"
#include "sscf_uni.h"

// Keeps one record per signalling link and joins the SSCF/SSCOP protocol code to management, the
// upper user and the AAL service. Configuration must come in order: general, AAL SAP, DLSAP, then
// the user's bind. Enabling a link or a connect request opens its VC, and the AAL's connect
// confirm starts establishment. Outgoing messages go from AsUiAsdDatReq through SSCF to s_tx;
// received frames go from AsLiAalFrmInd through SSCF to s_data and the user. All entry points
// share the layer record, and asTmrTick advances its clock and re-establishes enabled links that
// were released.
AsUiUpcalls asUiUpcalls[3];
AsLiCalls asLiCalls;
AsMiCalls asMiCalls;

namespace
{

// These values are sent to management in the status indication and confirm, so renumbering them
// changes what it reads.
enum AalState : U8 { AAL_IDLE = 0, AAL_CONNECTING = 1, AAL_CONNECTED = 2 };
enum DlState : U8 { DL_UNBOUND = 0, DL_BOUND = 1, DL_ENABLED = 2 };

struct AsSap {
    // sap_make creates the record before the configuration is checked, so a non-null record can
    // still have aalCfg false.
    bool aalCfg = false, dlCfg = false;
    U16 link = 0;
    AsAalSapCfg aal{};
    AsDlSapCfg dl{};
    Pst aalPst{}; // to the AAL frame service
    Pst upPst{};  // to the upper user (from its bind)
    // Negative while no user has bound; upper() then returns null and upcalls are dropped.
    S16 upSuId = -1;
    DlState dlState = DL_UNBOUND;
    AalState aalState = AAL_IDLE;
    // The AAL service's own id for the VC, given in its connect confirm and passed back with each
    // frame sent.
    U32 spConnId = 0;
    Sscf sscf;
    // Records the wish, not the present state: asTmrTick compares the two and re-establishes. A
    // deliberate release must therefore clear it first.
    bool wantUp = false; // enabled: keep the link established
    U32 tooLong = 0;     // messages SSCOP accepted that no message buffer holds, discarded
};

struct AsLayer {
    Ent ent = ENTAS;
    Inst inst = 0;
    Region region = 0;
    bool genDone = false;
    bool usta = true; // unsolicited status indications
    AsGenCfg gen{};
    AsSap **saps = nullptr;
    U16 nSaps = 0;
    U32 now = 0;
} as;

// Returns null for an id out of range and also for a slot not yet configured. Management passes a
// U16 instance cast to S16, so 40000 arrives as -25536 and is refused by the sign test.
AsSap *sap_of(S16 id)
{
    if (!as.genDone || id < 0 || U16(id) >= as.nSaps)
        return nullptr;
    return as.saps[id];
}

// Clears the whole record, so call it before filling t; fields left unset then read as zero.
void stamp(AsMngmt *m, U16 elmnt, U16 inst, U8 type)
{
    std::memset(m, 0, sizeof *m);
    m->hdr.msgType = type;
    m->hdr.ent = ENTAS;
    m->hdr.inst = as.inst;
    m->hdr.elmnt = elmnt;
    m->hdr.elmntInst = inst;
    SGetDateTime(&m->dt);
}

// Takes a snapshot of the link's states at the moment of the call, so callers update aalState and
// spConnId before reporting a change.
void sta_ind(AsSap *s, U16 code, U32 count = 0)
{
    if (!as.usta || !asMiCalls.staInd)
        return;
    AsMngmt m;
    stamp(&m, AS_STDLC, s->link, AS_TSTAIND);
    m.t.staInd.suId = s->link;
    m.t.staInd.errorCode = code;
    m.t.staInd.swtch = s->aal.variant;
    m.t.staInd.asxIntState = s->dlState;
    m.t.staInd.sscfState = s->sscf.state;
    m.t.staInd.sscopState = asVariantState(s->aal.variant, s->sscf.sscop.state);
    m.t.staInd.aalIntState = s->aalState;
    m.t.staInd.vpi = s->aal.vpi;
    m.t.staInd.vci = s->aal.vci;
    m.t.staInd.spConnId = s->spConnId;
    m.t.staInd.count = count;
    // A copy, so the receiver cannot alter the configured address through the pointer.
    Pst p = as.gen.lmPst;
    asMiCalls.staInd(&p, &m);
}

// ---- SSCF callbacks --------------------------------------------------------

void s_tx(void *ctx, const uint8_t *pdu, size_t n)
{
    AsSap *s = static_cast<AsSap *>(ctx);
    // Without a connected VC the PDU is dropped with no indication.
    if (s->aalState != AAL_CONNECTED || !asLiCalls.datReq)
        return;
    Buffer *m = nullptr;
    // A PDU to send must leave the head room free, so its limit is lower than the one in to_msg.
    // The length is tested first, so no buffer has been taken when it fails.
    if (n > DBUF_DATA_SIZE - DBUF_HEADROOM || SGetMsg(s->aal.region, s->aal.pool, &m) != ROK) {
        sta_ind(s, AS_RESOURCE);
        return;
    }
    SAddPstMsgMult(pdu, MsgLen(n), m);
    // The message now belongs to the AAL side; AsLiAalDatCfm frees it if it is handed back.
    asLiCalls.datReq(&s->aalPst, s->aal.suId, s->spConnId, 0, 0, 0, m);
}

// A received SD, UD or MD as a message of its own (a received message needs no
// head room). One longer than a message buffer was accepted by SSCOP and is
// discarded here, logged and counted; an empty one stays an empty message.
Buffer *to_msg(AsSap *s, const uint8_t *p, size_t n, const char *what)
{
    Buffer *m = nullptr;
    if (n > DBUF_DATA_SIZE) {
        s->tooLong++;
        SLog("Q.SAAL link=%u: %s of %u bytes discarded: longer than a message buffer (%u so far)\n", s->link, what,
             unsigned(n), s->tooLong);
        return nullptr;
    }
    if (SGetMsg(s->dl.region, s->dl.pool, &m) != ROK)
        return nullptr;
    if (n)
        SAddPstMsgMult(p, MsgLen(n), m);
    return m;
}

// The selector comes from the DLSAP configuration and is bounded here, as the table has only slots
// 0 to 2.
AsUiUpcalls *upper(AsSap *s)
{
    if (s->upSuId < 0 || s->upPst.selector >= 3)
        return nullptr;
    return &asUiUpcalls[s->upPst.selector];
}

// Management hears of the change before the upper user does. The indication and the confirm of an
// establishment both report AS_LINK_UP and differ only in the upcall chosen; the SSCOP-UU is not
// passed on.
void s_signal(void *ctx, SscfSignal sig, const uint8_t *, size_t)
{
    AsSap *s = static_cast<AsSap *>(ctx);
    AsUiUpcalls *u = upper(s);
    switch (sig) {
    case AAL_ESTABLISH_IND:
    case AAL_ESTABLISH_CFM:
        sta_ind(s, AS_LINK_UP);
        if (u && (sig == AAL_ESTABLISH_IND ? u->conInd : u->conCfm))
            (sig == AAL_ESTABLISH_IND ? u->conInd : u->conCfm)(&s->upPst, s->upSuId);
        break;
    case AAL_RELEASE_IND:
        sta_ind(s, AS_LINK_DOWN);
        if (u && u->discInd)
            u->discInd(&s->upPst, s->upSuId, 0);
        break;
    case AAL_RELEASE_CFM:
        sta_ind(s, AS_LINK_DOWN);
        if (u && u->discCfm)
            u->discCfm(&s->upPst, s->upSuId);
        break;
    }
}

void s_data(void *ctx, const uint8_t *p, size_t n)
{
    AsSap *s = static_cast<AsSap *>(ctx);
    AsUiUpcalls *u = upper(s);
    if (!u || !u->datInd)
        return;
    // Null from to_msg has two causes. An oversized message was already logged and counted there,
    // so AS_RESOURCE is reported only when no buffer could be had.
    if (Buffer *m = to_msg(s, p, n, "SD"))
        u->datInd(&s->upPst, s->upSuId, m);
    else if (n <= DBUF_DATA_SIZE)
        sta_ind(s, AS_RESOURCE);
}

// Unlike s_data, a failed allocation is not reported here; the unit data is just dropped.
void s_unitdata(void *ctx, const uint8_t *p, size_t n)
{
    AsSap *s = static_cast<AsSap *>(ctx);
    AsUiUpcalls *u = upper(s);
    if (!u || !u->uDatInd)
        return;
    if (Buffer *m = to_msg(s, p, n, "UD"))
        u->uDatInd(&s->upPst, s->upSuId, m);
}

// Management data goes to the layer manager, so it needs no bound user, yet its buffer still comes
// from the DLSAP's pool.
void s_mdata(void *ctx, const uint8_t *p, size_t n)
{
    AsSap *s = static_cast<AsSap *>(ctx);
    if (!asMiCalls.uDatInd)
        return;
    Buffer *m = to_msg(s, p, n, "MD");
    if (!m)
        return;
    AsMngmt h;
    stamp(&h, AS_STDLC, s->link, AS_TSTAIND);
    Pst pst = as.gen.lmPst;
    asMiCalls.uDatInd(&pst, &h, m);
}

// The code is already numeric: letters O to X map to 40 to 49, so V arrives as 47 with count
// holding the SDs to retransmit.
void s_maa(void *ctx, uint16_t code, uint32_t count) { sta_ind(static_cast<AsSap *>(ctx), code, count); }

// A timer whose enb is 0 is not switched off but keeps the SscopParams default: tmrPoll stays at
// 7, or 0.7 s. In the same way maxStat 0 leaves 67. The receive window is not configurable here
// and stays 128.
void init_sscf(AsSap *s)
{
    SscopParams prm;
    const AsAalSapCfg &c = s->aal;
    if (c.tmrPoll.enb)
        prm.tmrPoll = c.tmrPoll.val;
    if (c.tmrKeepAlive.enb)
        prm.tmrKeepAlive = c.tmrKeepAlive.val;
    if (c.tmrNoResp.enb)
        prm.tmrNoResponse = c.tmrNoResp.val;
    if (c.tmrCC.enb)
        prm.tmrCC = c.tmrCC.val;
    if (c.tmrIdle.enb)
        prm.tmrIdle = c.tmrIdle.val;
    if (c.maxCC)
        prm.maxCC = c.maxCC;
    if (c.maxPD)
        prm.maxPD = c.maxPD;
    if (c.maxStat)
        prm.maxSTAT = c.maxStat;
    SscfOps ops;
    ops.ctx = s;
    ops.tx = s_tx;
    ops.signal = s_signal;
    ops.data = s_data;
    ops.unitdata = s_unitdata;
    ops.maaError = s_maa;
    ops.mUnitdata = s_mdata;
    sscf_init(&s->sscf, c.variant, prm, ops);
    // SSCOP expiry times are values of this clock. Left at 0 on a layer at tick 5000, a tmrCC of
    // 10 started before the next tick would be due at 10 and expire at once.
    s->sscf.sscop.now = as.now;
}

struct ConParam {
    U16 vpi, vci;
};
// Passed by pointer in the connect request, so it lives outside aal_open's stack. All links share
// it, and each open overwrites it.
ConParam conParam;

// Open the signalling VC at the AAL frame service (bind, then connect).
S16 aal_open(AsSap *s)
{
    if (!asLiCalls.bndReq || !asLiCalls.conReq)
        return RFAILED;
    if (asLiCalls.bndReq(&s->aalPst, s->aal.suId, s->aal.suId) != ROK)
        return RFAILED;
    // Set before the connect request, because AsLiAalConCfm accepts a confirm only in this state
    // and the confirm may come from inside the call.
    s->aalState = AAL_CONNECTING;
    conParam = {s->aal.vpi, s->aal.vci};
    return asLiCalls.conReq(&s->aalPst, s->aal.suId, s->link, s->aal.vpi, s->aal.vci, &conParam);
}

// Goes idle at once without waiting for the disconnect confirm, which merely sets idle again. With
// the VC already idle it requests nothing.
void aal_close(AsSap *s)
{
    if (s->aalState != AAL_IDLE && asLiCalls.discReq)
        asLiCalls.discReq(&s->aalPst, s->aal.suId, s->link, s->spConnId, 0);
    s->aalState = AAL_IDLE;
}

// A link goes down locally: SSCOP forgets the connection.
void link_lost(AsSap *s)
{
    // Sampled before the reset overwrites it. Only an established link raises a release
    // indication; one still being set up disappears without a signal.
    bool wasUp = s->sscf.state == SSCF_ESTABLISHED;
    sscop_reset(&s->sscf.sscop);
    s->sscf.state = SSCF_RELEASED;
    if (wasUp)
        s_signal(s, AAL_RELEASE_IND, nullptr, 0);
}

S16 cfg_gen(const AsGenCfg &g)
{
    // The general configuration is accepted once; only asActvInit makes it possible again, by
    // clearing the whole layer.
    if (as.genDone)
        return RFAILED;
    if (g.nmbAalSap == 0)
        return RFAILED;
    // The trailing () zeroes the pointers; sap_of, sap_make and the tick all take null to mean no
    // link here.
    as.saps = new (std::nothrow) AsSap *[g.nmbAalSap]();
    if (!as.saps)
        return RFAILED;
    as.nSaps = g.nmbAalSap;
    as.gen = g;
    as.genDone = true;
    return SRegTmr(as.ent, as.inst, 1, asTmrTick) == ROK ? ROK : RFAILED;
}

AsSap *sap_make(U16 id)
{
    if (!as.genDone || id >= as.nSaps)
        return nullptr;
    // Reconfiguring a link reuses its record, so the user's bind and the DLSAP settings survive.
    if (!as.saps[id])
        as.saps[id] = new (std::nothrow) AsSap;
    if (as.saps[id])
        as.saps[id]->link = id;
    return as.saps[id];
}

} // namespace

// Q.2110 numbers follow the enum, UNI 3.0 has its own. SS_READY is 9 in the first and 3 in the
// second, and the outgoing resync state goes from 4 to 6.
U8 asVariantState(U8 variant, SscopState st)
{
    if (variant == SSCOP_V_Q2110)
        return U8(st); // same order as the states
    switch (st) {
    case SS_IDLE:
        return 0;
    case SS_OUT_CONN_PEND:
        return 1;
    case SS_IN_CONN_PEND:
        return 2;
    case SS_READY:
        return 3;
    case SS_OUT_DISC_PEND:
        return 4;
    case SS_IN_RESYNC_PEND:
        return 5;
    case SS_OUT_RESYNC_PEND:
        return 6;
    default:
        return 0; // no recovery states in UNI 3.0
    }
}

S16 asActvInit(Ent ent, Inst inst, Region region, Reason)
{
    // The records must be freed before the layer is overwritten below, which drops the only
    // pointer to them.
    if (as.saps) {
        for (U16 i = 0; i < as.nSaps; i++)
            delete as.saps[i];
        delete[] as.saps;
    }
    as = AsLayer{};
    as.ent = ent;
    as.inst = inst;
    as.region = region;
    return ROK;
}

S16 AsMiLasCfgReq(Pst *, AsMngmt *cfg)
{
    if (!cfg)
        return RFAILED;
    switch (cfg->hdr.elmnt) {
    case AS_STGEN:
        return cfg_gen(cfg->t.gen);
    case AS_STAALSAP: {
        AsSap *s = sap_make(cfg->hdr.elmntInst);
        // Refused while the VC is in use, since init_sscf below would wipe a running connection.
        if (!s || s->aalState != AAL_IDLE)
            return RFAILED;
        const AsAalSapCfg &c = cfg->t.aalSap;
        // Checked before anything is stored, so a refused request leaves the earlier settings
        // intact.
        if (c.variant > SSCOP_V_Q2110 || c.maxCC == 0 || c.maxPD == 0)
            return RFAILED;
        s->aal = c;
        if (s->aal.vpi == 0 && s->aal.vci == 0)
            s->aal.vci = 5;
        s->aalPst = Pst{};
        s->aalPst.dstEnt = 0x29;
        s->aalPst.srcEnt = as.ent;
        s->aalPst.srcInst = as.inst;
        s->aalPst.region = c.region;
        s->aalPst.pool = c.pool;
        s->aalPst.selector = c.selector;
        s->aalCfg = true;
        init_sscf(s);
        return ROK;
    }
    case AS_STDLSAP: {
        AsSap *s = sap_of(S16(cfg->hdr.elmntInst));
        // The AAL SAP must be configured first; this element adds the buffer pool and upcall slot
        // used towards the user.
        if (!s || !s->aalCfg)
            return RFAILED;
        s->dl = cfg->t.dlSap;
        s->dlCfg = true;
        return ROK;
    }
    }
    return RFAILED;
}

S16 AsMiLasCntrlReq(Pst *, AsMngmt *c)
{
    if (!c || !as.genDone)
        return RFAILED;
    // The general element accepts only the switch for unsolicited status indications. Status and
    // statistics requests are answered whatever its setting.
    if (c->hdr.elmnt == AS_STGEN) {
        if (c->t.cntrl.subAction != AS_SAUSTA)
            return RFAILED;
        if (c->t.cntrl.action == AS_AENA)
            as.usta = true;
        else if (c->t.cntrl.action == AS_ADISIMM)
            as.usta = false;
        else
            return RFAILED;
        return ROK;
    }
    if (c->hdr.elmnt != AS_STDLSAP && c->hdr.elmnt != AS_STAALSAP)
        return RFAILED;
    AsSap *s = sap_of(S16(c->hdr.elmntInst));
    if (!s || !s->aalCfg)
        return RFAILED;
    switch (c->t.cntrl.action) {
    case AS_AENA:
        // Enabled: open the VC and keep the link established.
        s->wantUp = true;
        if (s->dlState == DL_UNBOUND)
            s->dlState = DL_BOUND;
        // With the VC already open nothing is sent here: wantUp makes asTmrTick establish a
        // released link at the next tick. While it is still connecting, AsLiAalConCfm does so.
        if (s->aalState == AAL_IDLE)
            return aal_open(s);
        return ROK;
    case AS_ADISIMM:
        // Cleared before the release, or asTmrTick would bring the link straight back. The VC
        // itself stays open.
        s->wantUp = false;
        if (s->sscf.state != SSCF_RELEASED)
            sscf_release_req(&s->sscf);
        return ROK;
    case AS_AUBND:
        s->wantUp = false;
        if (s->sscf.state != SSCF_RELEASED)
            sscf_release_req(&s->sscf);
        // The release request above has to precede this, while s_tx still has a connected VC to
        // send on. The peer's answer is not awaited: the connection is forgotten, then the VC is
        // closed and unbound.
        link_lost(s);
        aal_close(s);
        if (asLiCalls.ubndReq)
            asLiCalls.ubndReq(&s->aalPst, s->aal.suId, 0);
        s->dlState = DL_UNBOUND;
        return ROK;
    }
    return RFAILED;
}

S16 AsMiLasStaReq(Pst *, AsMngmt *req)
{
    if (!req)
        return RFAILED;
    AsSap *s = sap_of(S16(req->hdr.elmntInst));
    // Saved because the caller's record is overwritten with the answer further down.
    U16 elmnt = req->hdr.elmnt;
    if (!s || !s->aalCfg || (elmnt != AS_STDLC && elmnt != AS_STDLSAP && elmnt != AS_STAALSAP))
        return RFAILED;
    AsMngmt m;
    stamp(&m, elmnt, s->link, AS_TSTA);
    m.t.staCfm.link = s->link;
    m.t.staCfm.variant = s->aal.variant;
    m.t.staCfm.sscopState = asVariantState(s->aal.variant, s->sscf.sscop.state);
    m.t.staCfm.sscfState = s->sscf.state;
    m.t.staCfm.aalState = s->aalState;
    m.t.staCfm.spConnId = s->spConnId;
    *req = m; // the answer is also left in the caller's record
    // The upcall is optional; without it the caller still finds the answer in its own record.
    if (asMiCalls.staCfm) {
        Pst p = as.gen.lmPst;
        asMiCalls.staCfm(&p, &m);
    }
    return ROK;
}

S16 AsMiLasStsReq(Pst *, AsMngmt *req, U8 reset)
{
    if (!req)
        return RFAILED;
    AsSap *s = sap_of(S16(req->hdr.elmntInst));
    if (!s || !s->aalCfg)
        return RFAILED;
    AsMngmt m;
    stamp(&m, AS_STDLSAP, s->link, AS_TSTS);
    const SscopStats &st = s->sscf.sscop.st;
    // Initialised by position, so this list must follow the field order of AsSts exactly. tooLong
    // comes last and is kept by this layer, not by SSCOP.
    m.t.sts = AsSts{st.pduTx,  st.pduRx,   st.sdTx,      st.sdRx,        st.sdRetx, st.pollTx, st.statTx, st.ustatTx,
                    st.statRx, st.ustatRx, st.malformed, st.outOfWindow, st.errors, st.udTx,   st.udRx,   s->tooLong};
    // Cleared only after the copy, so the answer holds the counts up to the reset.
    if (reset) {
        s->sscf.sscop.st = SscopStats{};
        s->tooLong = 0;
    }
    *req = m;
    if (asMiCalls.stsCfm) {
        Pst p = as.gen.lmPst;
        asMiCalls.stsCfm(&p, &m);
    }
    return ROK;
}

// ---- upper interface -------------------------------------------------------

S16 AsUiAsdBndReq(Pst *pst, S16 suId, S16 spId)
{
    AsSap *s = sap_of(spId);
    if (!pst || !s || !s->dlCfg)
        return RFAILED;
    // A second bind simply replaces the first user.
    s->upSuId = suId;
    s->upPst = Pst{};
    s->upPst.dstProcId = pst->srcProcId;
    // The requester's source becomes the destination of later upcalls, while selector and pool
    // come from the DLSAP configuration.
    s->upPst.dstEnt = pst->srcEnt;
    s->upPst.dstInst = pst->srcInst;
    s->upPst.srcEnt = as.ent;
    s->upPst.srcInst = as.inst;
    s->upPst.region = s->dl.region;
    s->upPst.pool = s->dl.pool;
    s->upPst.selector = s->dl.selector;
    if (s->dlState == DL_UNBOUND)
        s->dlState = DL_BOUND;
    // Confirmed from within the request, and only after the record is complete, so the user may
    // issue requests from inside bndCfm.
    if (AsUiUpcalls *u = upper(s); u && u->bndCfm)
        u->bndCfm(&s->upPst, suId, 0);
    return ROK;
}

S16 AsUiAsdConReq(Pst *, S16 spId)
{
    AsSap *s = sap_of(spId);
    if (!s || !s->aalCfg)
        return RFAILED;
    // Set for all three VC states. Idle opens the VC, connected establishes now, and connecting
    // returns ROK and leaves it to AsLiAalConCfm, which tests this flag.
    s->wantUp = true;
    if (s->aalState == AAL_IDLE)
        return aal_open(s);
    if (s->aalState == AAL_CONNECTED)
        return sscf_establish_req(&s->sscf) == 0 ? ROK : RFAILED;
    return ROK;
}

S16 AsUiAsdDiscReq(Pst *, S16 spId)
{
    AsSap *s = sap_of(spId);
    if (!s)
        return RFAILED;
    // Keeps asTmrTick from undoing the release; the link then stays down until a connect request
    // or an enable.
    s->wantUp = false;
    return sscf_release_req(&s->sscf) == 0 ? ROK : RFAILED;
}

S16 AsUiAsdDatReq(Pst *, S16 spId, Buffer *mBuf)
{
    AsSap *s = sap_of(spId);
    uint8_t b[DBUF_DATA_SIZE];
    MsgLen n = 0, len = 0;
    if (!mBuf)
        return RFAILED;
    SFndLenMsg(mBuf, &len);
    SCpyMsgFix(mBuf, 0, MsgLen(sizeof b), b, &n);
    // Freed before the remaining checks, so the message is consumed even when the request fails;
    // the caller must not touch it again.
    SPutMsg(mBuf);
    // n below len means the message did not fit in b; it is refused rather than sent cut short.
    if (!s || n != len)
        return RFAILED;
    return sscf_data_req(&s->sscf, b, size_t(n)) == 0 ? ROK : RFAILED;
}

// ---- lower interface -------------------------------------------------------

S16 AsLiAalConCfm(Pst *, S16 suId, U32, U32 spConnId)
{
    AsSap *s = sap_of(suId);
    // Turns away a late confirm for a VC that aal_close has meanwhile set idle.
    if (!s || s->aalState != AAL_CONNECTING)
        return RFAILED;
    s->aalState = AAL_CONNECTED;
    s->spConnId = spConnId;
    sta_ind(s, AS_VCC_UP);
    if (s->wantUp)
        sscf_establish_req(&s->sscf);
    return ROK;
}

S16 AsLiAalDiscInd(Pst *, S16 suId, U32, Reason, U8)
{
    AsSap *s = sap_of(suId);
    if (!s)
        return RFAILED;
    // Set first so both indications show the VC as idle: AS_VCC_DOWN, then AS_LINK_DOWN if the
    // link was established. asTmrTick does not reopen a VC; an enable or a connect request does.
    s->aalState = AAL_IDLE;
    sta_ind(s, AS_VCC_DOWN);
    link_lost(s);
    return ROK;
}

S16 AsLiAalDiscCfm(Pst *, S16 suId, U32)
{
    AsSap *s = sap_of(suId);
    if (!s)
        return RFAILED;
    s->aalState = AAL_IDLE;
    return ROK;
}

S16 AsLiAalDatInd(Pst *pst, S16 suId, U32 suConnId, U8, U8, U8, U8, Buffer *mBuf)
{
    if (!mBuf)
        return RFAILED;
    uint8_t b[DBUF_DATA_SIZE];
    MsgLen n = 0, len = 0;
    SFndLenMsg(mBuf, &len);
    SCpyMsgFix(mBuf, 0, MsgLen(sizeof b), b, &n);
    // The bytes are in b by now, so the message is released before the protocol code runs.
    SPutMsg(mBuf);
    if (n != len) { // cannot happen with flat buffers; count it as malformed
        if (AsSap *s = sap_of(suId); s && s->aalState == AAL_CONNECTED) {
            s->sscf.sscop.st.malformed++;
            sta_ind(s, sscf_maa_code('U'));
        }
        return RFAILED;
    }
    return AsLiAalFrmInd(pst, suId, suConnId, b, n);
}

S16 AsLiAalFrmInd(Pst *, S16 suId, U32, const U8 *frame, S32 len)
{
    AsSap *s = sap_of(suId);
    if (!s || s->aalState != AAL_CONNECTED || len < 0)
        return RFAILED;
    // The result is not passed on: a malformed PDU is counted and reported by SSCOP itself, and
    // the caller still gets ROK.
    sscf_rx(&s->sscf, frame, size_t(len));
    return ROK;
}

S16 AsLiAalDatCfm(Pst *, S16, U32, U8, Buffer *mBuf)
{
    if (mBuf)
        SPutMsg(mBuf); // the frame went out (or not); SSCOP keeps its own copy
    return ROK;
}

S16 asTmrTick(void)
{
    // Advanced once before the loop, so all links see the same time in one tick.
    as.now++;
    for (U16 i = 0; i < as.nSaps; i++) {
        AsSap *s = as.saps[i];
        if (!s || !s->aalCfg)
            continue;
        // Runs whether or not the VC is open. The test after it wants SSCF released and SSCOP idle
        // together, so a release still in progress is left to finish first.
        sscf_tick(&s->sscf, as.now);
        // An enabled link that was released without being asked is brought
        // back, outside any upcall.
        if (s->wantUp && s->aalState == AAL_CONNECTED && s->sscf.state == SSCF_RELEASED &&
            s->sscf.sscop.state == SS_IDLE)
            sscf_establish_req(&s->sscf);
    }
    return ROK;
}
