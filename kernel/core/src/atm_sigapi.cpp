/*
 * Call-API bridge: maps the protocols' call and party ids to connection ids
 * 1-4096 and party slots 1-1024 on the way to the daemon and back, checks the
 * VCI the network assigned, and dispatches to the call's owner. The tables
 * are guarded by the adapter lock, which is never held across a send.
 */
#include "atm_sigapi.h"

// Carries signalling messages between the upper protocols and the daemon, rewriting suId and spId
// on the way. Going down, atm_sigapi_indication claims or looks up an atm_conn_t, edits a copy of
// the header and hands the message to send_api. Coming up, atm_api_indication copies the body into
// an mblk, and atm_sigapi_request translates its ids, checks the VCI and passes it to dispatch.
// The release and drop helpers build or rewrite a message and feed it into the downward path. Both
// directions take over the mblk they are given, so a caller must not touch it afterwards.
static const uint32_t CONN_MAX = ATM_CONN_ENTRIES - 1; /* 4096 */

static uint32_t conn_alloc(const atm_conn_t *ct)
{
    // The search starts at 1 because id 0 means "no connection" in suId and spId, which also lets
    // 0 report a full table. Nothing is claimed here: the caller must set in_use under the same
    // lock hold.
    for (uint32_t id = 1; id <= CONN_MAX; id++)
        if (!ct[id].in_use)
            return id;
    return 0;
}

/* another call of the adapter already holds vci (its VCC may not be open yet) */
static int conn_vci_taken(const atm_conn_t *ct, uint32_t vci, uint32_t self)
{
    // A call without a VCI has vci 0 and cannot match, since the caller has already limited vci to
    // 32-4095. The call's own entry is skipped so that it does not collide with itself.
    for (uint32_t id = 1; id <= CONN_MAX; id++)
        if (ct[id].in_use && ct[id].vci == vci && id != self)
            return 1;
    return 0;
}

static void conn_free(atm_conn_t *ct, uint32_t id)
{
    // The party table is a separate allocation, so it must go before the entry is wiped. Wiping
    // also clears in_use and vci, which makes both the id and the VCI available again.
    if (ct[id].party_tbl)
        kmem_free(ct[id].party_tbl, sizeof(atm_party_tbl_t));
    ct[id] = atm_conn_t{};
}

static void party_free(atm_conn_t *c)
{
    kmem_free(c->party_tbl, sizeof(atm_party_tbl_t));
    // Clearing the pointer keeps a following conn_free from freeing the same table twice, as
    // happens in the API_REL_IND path.
    c->party_tbl = nullptr;
}

/* slot 1-1024 holding v (0: the lowest free slot), or 0 */
static uint32_t party_find(const atm_party_tbl_t *p, uint32_t v)
{
    // Slots are numbered from 1 but stored from index 0, so slot 3 is slot[2]. A caller looking
    // for a party must rule out v == 0 first, or it gets a free slot back as if it were a match.
    for (uint32_t s = 1; s <= ATM_PARTY_SLOTS; s++)
        if (p->slot[s - 1] == v)
            return s;
    return 0;
}

static uint32_t party_lowest_used(const atm_party_tbl_t *p)
{
    for (uint32_t s = 1; s <= ATM_PARTY_SLOTS; s++)
        if (p->slot[s - 1] != 0)
            return s;
    return 0;
}

/* a new party table: slot 1 takes the call's user id */
static atm_party_tbl_t *party_new(atm_conn_t *c, uint32_t root)
{
    // KM_NOSLEEP is needed because the callers hold the adapter lock; a null return leaves the
    // connection unchanged.
    auto *p = static_cast<atm_party_tbl_t *>(kmem_zalloc(sizeof(atm_party_tbl_t), KM_NOSLEEP));
    if (!p)
        return nullptr;
    p->root = root;
    // The first party moves from user_id into the table, so from here on its id must be read from
    // slot 1. With user id 50, slot[0] becomes 50 and the next party added gets slot 2.
    p->slot[0] = c->user_id;
    c->user_id = 0;
    c->party_tbl = p;
    return p;
}

static void send_api(int adapter, mblk_t *mp)
{
    mblk_t *h = allocb(sizeof(DRVRMSG), BPRI_MED);
    if (!h) {
        cmn_err(CE_WARN, "atm_sigapi_indication%d: Sbuf alloc failed", adapter);
        freemsg(mp);
        return;
    }
    // The payload length is taken before linkb, and the header travels in its own block in front
    // of the message, so the message itself needs no spare room at its start.
    DRVRMSG d = {static_cast<uint32_t>(MBLKL(mp)), DRV_APICMD};
    memcpy(h->b_wptr, &d, sizeof(d));
    h->b_wptr += sizeof(d);
    linkb(h, mp);
    sig_indication(adapter, h);
}

/* A connect request refused in the module goes back to its protocol as a
 * release indication with cause 41 (its own id in suId, no connection id),
 * from the scheduler: the protocol gets it after its own request returned. */
static void dispatch(int adapter, uint32_t owner, mblk_t *mp);

// Carries a refused request from refuse_conn_req to the timeout callback. It owns mp until
// dispatch takes it over.
struct refusal {
    mblk_t *mp;
    int adapter;
    uint32_t owner;
};

static void refusal_deliver(void *arg)
{
    refusal *r = static_cast<refusal *>(arg);
    // dispatch consumes the message, so only the wrapper is left to free here.
    dispatch(r->adapter, r->owner, r->mp);
    kmem_free(r, sizeof(*r));
}

static void refuse_conn_req(int adapter, mblk_t *mp, int owner)
{
    // msgpullup returns a new contiguous copy, so the original can be freed at once and the copy
    // can be rewritten in place without disturbing anyone who shares the old data.
    mblk_t *m = msgpullup(mp, -1);
    freemsg(mp);
    // The copy must already hold 44 bytes because it is cut down to a release, never extended. A
    // failed copy, a shorter one or a failed allocation all end the same way: a warning, and no
    // release for the protocol.
    refusal *r =
        m && MBLKL(m) >= API_REL_MSG_SIZE ? static_cast<refusal *>(kmem_zalloc(sizeof(refusal), KM_NOSLEEP)) : nullptr;
    if (!r) {
        cmn_err(CE_WARN, "atm_sigapi_indication%d: Sbuf alloc failed", adapter);
        freemsg(m);
        return;
    }
    ApiMsg *a = reinterpret_cast<ApiMsg *>(m->b_rptr);
    a->cmd = API_REL_IND;
    a->spId = 0;
    memset(&a->u.rel, 0, sizeof(a->u.rel));
    a->u.rel.cause.flags = 5;
    a->u.rel.cause.value = 41;
    // The connect request's remaining bytes are cut off. suId in the header is left alone, which
    // is how the protocol recognises its call.
    m->b_wptr = m->b_rptr + API_REL_MSG_SIZE;
    *r = {m, adapter, static_cast<uint32_t>(owner)};
    timeout(refusal_deliver, r, 0);
}

// Must be called without the adapter lock, which it takes itself. spId 0 opens a new call;
// otherwise its low 16 bits pick the connection, and spId is replaced by the daemon's id for it.
void atm_sigapi_indication(int adapter, mblk_t *mp, int owner)
{
    if (!mp)
        return;
    if (adapter < 0 || adapter >= LANMUX_MAX_ADAPTERS || MBLKL(mp) < API_HDR_SIZE) {
        cmn_err(CE_WARN, "atm_sigapi_indication%d: short or misaddressed message", adapter);
        freemsg(mp);
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    ApiMsgHdr h;
    // Work is done on a copy of the header, which is written back only once every check has
    // passed.
    memcpy(&h, mp->b_rptr, sizeof(h));
    mutex_enter(&sc->lock);
    atm_conn_t *ct = sc->conn_tbl;
    if (!ct)
        goto drop;
    if (h.spId == 0) {
        if (h.cmd != API_CONN_REQ) {
            cmn_err(CE_WARN, "1 atm_sigapi_indication%d: Invalid spId %d", adapter, static_cast<int>(h.spId));
            goto drop;
        }
        // This test comes before conn_alloc, so a refusal has no table entry to undo. The lock is
        // released first because refuse_conn_req needs none of the tables.
        if (!sc->sap_registered || !sc->sap_id) {
            /* the daemon has no SAP of ours yet (restarting, or before the answer to command 32) */
            mutex_exit(&sc->lock);
            atm_warn("atm_sigapi_indication%d: SAP not registered, call refused (cause %d)", adapter, 41);
            refuse_conn_req(adapter, mp, owner);
            return;
        }
        uint32_t id = conn_alloc(ct);
        if (!id) {
            cmn_err(CE_WARN, "atm_sigapi_indication%d: SAPs unavailable", adapter);
            goto drop;
        }
        ct[id] = atm_conn_t{};
        ct[id].in_use = 1;
        ct[id].owner = static_cast<uint32_t>(owner);
        // The protocol's id is kept here while the daemon gets the connection id as suId. The
        // daemon's later messages carry that id, and atm_sigapi_request uses it to find this entry
        // again.
        ct[id].user_id = h.suId;
        h.suId = id;
    } else {
        uint32_t id = h.spId & 0xFFFF;
        if (id == 0 || id > CONN_MAX || !ct[id].in_use)
            goto drop;
        atm_conn_t *c = &ct[id];
        // Kept because spId is overwritten next, while the warnings and the API_DRP_PTY case still
        // need the value the protocol sent.
        uint32_t in_spid = h.spId;
        h.spId = c->daemon_id;
        atm_party_tbl_t *p = c->party_tbl;
        switch (h.cmd) {
        case API_CONN_REL:
            if (!p) {
                h.suId = id;
                // conn_free wipes the entry, which is possible before the send because the
                // daemon's id is already in the header copy.
                conn_free(ct, id);
            } else if (p->root == 1) {
                // root is 1 when the table was created by our own API_ADD_PTY. Releasing such a
                // call ends it for all its parties, whatever slots are still in use.
                h.suId = id;
                conn_free(ct, id);
            } else {
                // With root 0 the parties joined through API_ADD_IND, so a release removes one of
                // them. The connection is freed only when its last slot empties. A zero suId is
                // refused because party_find would take it as a search for a free slot.
                uint32_t s = h.suId ? party_find(p, h.suId) : 0;
                if (!s) {
                    cmn_err(CE_WARN, "2 atm_sigapi_indication%d: Invalid spId %d", adapter, static_cast<int>(in_spid));
                    goto drop;
                }
                p->slot[s - 1] = 0;
                if (!party_lowest_used(p))
                    conn_free(ct, id);
            }
            break;
        case API_ADD_PTY: {
            // The first added party turns a plain call into a multipoint one. party_new puts the
            // original party in slot 1 before the search below, so the new party does not take its
            // place.
            if (!p && !(p = party_new(c, 1))) {
                cmn_err(CE_WARN, "atm_sigapi_indication%d: Mem Alloc failed", adapter);
                goto drop;
            }
            uint32_t s = party_find(p, 0);
            if (!s) {
                cmn_err(CE_WARN, "atm_sigapi_indication%d: Pt-Mpt connections unavailable", adapter);
                goto drop;
            }
            p->slot[s - 1] = h.suId;
            // The daemon sees slot and connection in one number: party slot 3 of connection 7
            // becomes 0x30007. On the way back the low half gives 7 and the high half gives 3.
            h.suId = (s << 16) | id;
            break;
        }
        case API_CON_RSP:
            // An incoming call was entered by API_CON_IND without a user id, so the protocol's id
            // is learned only with this answer. The connected mark is handed back later in the
            // release indication.
            c->user_id = h.suId;
            c->connected = 1;
            h.suId = id;
            break;
        case API_ADD_RSP: {
            if (!p) {
                cmn_err(CE_WARN, "atm_sigapi_indication%d: Pt-Mpt connection wasn't setup yet", adapter);
                goto drop;
            }
            // This is where a party announced by API_ADD_IND gets its slot; the indication only
            // checked that one was free.
            uint32_t s = party_find(p, 0);
            if (!s) {
                cmn_err(CE_WARN, "atm_sigapi_indication%d: Pt-Mpt connections unavailable", adapter);
                goto drop;
            }
            p->slot[s - 1] = h.suId;
            h.suId = (s << 16) | id;
            break;
        }
        case API_DRP_PTY:
            if (p) {
                uint32_t s = h.suId ? party_find(p, h.suId) : 0;
                if (!s) {
                    cmn_err(CE_WARN, "3 atm_sigapi_indication%d: Invalid spId %d", adapter, static_cast<int>(in_spid));
                    goto drop;
                }
                p->slot[s - 1] = 0;
                h.suId = (s << 16) | id;
                if (!party_lowest_used(p))
                    conn_free(ct, id);
            } else {
                // Without a party table the call has a single party, so dropping it ends the call
                // and frees the connection.
                h.suId = in_spid;
                conn_free(ct, id);
            }
            break;
        default:
            cmn_err(CE_WARN, "4 atm_sigapi_indication%d: Invalid spId %d", adapter, static_cast<int>(in_spid));
            goto drop;
        }
    }
    mutex_exit(&sc->lock);
    // Written back after the lock is released, since the message belongs to this call alone and
    // only the tables need guarding.
    memcpy(mp->b_rptr, &h, sizeof(h));
    send_api(adapter, mp);
    return;
drop:
    mutex_exit(&sc->lock);
    freemsg(mp);
}

/* bytes a message from the daemon must hold before its block is read; 0 unknown code */
static int api_min_len(uint32_t cmd)
{
    // atm_sigapi_request turns away commands not listed here before it looks at any table. A new
    // daemon message therefore needs a line here as well as a case there.
    switch (cmd) {
    case API_CON_CFM:
        return API_HDR_SIZE + sizeof(ApiConCfm);
    case API_REL_IND:
        return API_HDR_SIZE + sizeof(ApiRel);
    case API_CON_IND:
        return API_HDR_SIZE + sizeof(ApiConReq);
    case API_ADD_IND:
        return API_HDR_SIZE + sizeof(ApiAddPty);
    case API_ADD_RSP:
        return API_HDR_SIZE + sizeof(ApiAddPtyAck);
    case API_DRP_PTY:
        return API_HDR_SIZE + sizeof(ApiDrpPty);
    default:
        return 0;
    }
}

static void dispatch(int adapter, uint32_t owner, mblk_t *mp)
{
    // The receiving protocol takes over mp and must free it. The adapter lock is not held here, so
    // the protocol may send from inside its handler.
    switch (owner) {
    case ATM_USER_NATIVE:
        natatm_uni_indication(mp);
        break;
    case ATM_USER_CLIP:
        clip_uni_indication(mp);
        break;
    case ATM_USER_LANE:
        lane_uni_indication(mp);
        break;
    case ATM_USER_MPOA:
        mpc_uni_indication(mp);
        break;
    default:
        cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid upper user entity", adapter);
        freemsg(mp);
    }
}

void atm_sigapi_request(mblk_t *mp)
{
    if (!mp)
        return;
    if (MBLKL(mp) < API_HDR_SIZE) {
        cmn_err(CE_WARN, "atm_sigapi_request: short message");
        freemsg(mp);
        return;
    }
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_rptr);
    int adapter = m->link;
    if (adapter >= LANMUX_MAX_ADAPTERS) {
        atm_warn("ATM: Bad UNI mesg with Invalid link %d", adapter, 0);
        freemsg(mp);
        return;
    }
    // Length is checked per command, because the code below reads fields of the command's own
    // block and rewrites the message in place.
    int need = api_min_len(m->cmd);
    if (!need) {
        cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid UNI control message", adapter);
        freemsg(mp);
        return;
    }
    if (MBLKL(mp) < need) { /* never read beyond what arrived */
        cmn_err(CE_WARN, "atm_sigapi_request%d: short UNI control message %d", adapter, MBLKL(mp));
        freemsg(mp);
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    uint32_t owner = 0;
    mutex_enter(&sc->lock);
    atm_conn_t *ct = sc->conn_tbl;
    if (!ct)
        goto drop;
    if (m->suId == 0) {
        if (m->cmd != API_CON_IND) {
            cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid suId %d", adapter, 0);
            goto drop;
        }
        owner = static_cast<uint32_t>(decode_blli(&m->u.conReq.blli));
        const ApiPtyAddr *cd = &m->u.conReq.cdPty;
        // The last octet of the called address separates MPOA from CLIP, as decode_blli gives CLIP
        // for both. A length of 20 gives index 19; a length of 0 or above 20 also falls back to
        // 19, which stays inside the record.
        int sel = (cd->len >= 1 && cd->len <= 20) ? cd->len - 1 : 19;
        if (owner == ATM_USER_CLIP && cd->addr[sel] == 0x60)
            owner = ATM_USER_MPOA;
        uint32_t id = conn_alloc(ct);
        if (!id) {
            cmn_err(CE_WARN, "atm_sigapi_request%d: SAP service failed", adapter);
            goto drop;
        }
        ct[id] = atm_conn_t{};
        ct[id].in_use = 1;
        ct[id].owner = owner;
        // For an incoming call the daemon's id is known from the start, whereas an outgoing call
        // gets it with API_CON_CFM.
        ct[id].daemon_id = m->spId;
        m->spId = id;
    } else {
        uint32_t id = m->suId & 0xFFFF;
        if (id == 0 || id > CONN_MAX || !ct[id].in_use)
            goto drop;
        atm_conn_t *c = &ct[id];
        if (m->cmd == API_CON_CFM)
            c->daemon_id = m->spId;
        m->spId = id;
        owner = c->owner;
        atm_party_tbl_t *p = c->party_tbl;
        // The high half is the party slot that atm_sigapi_indication put there, and 0 for a
        // message about the call as a whole. It must be read before suId is overwritten below.
        uint32_t slot = m->suId >> 16;
        switch (m->cmd) {
        case API_CON_CFM:
            m->suId = c->user_id;
            break;
        case API_ADD_RSP:
            if (!p) {
                cmn_err(CE_WARN, "atm_sigapi_request%d: Pt-Mpt connect wasn't setup yet", adapter);
                goto drop;
            }
            if (slot < 1 || slot > ATM_PARTY_SLOTS) {
                cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid party slot %d", adapter, static_cast<int>(slot));
                goto drop;
            }
            m->suId = p->slot[slot - 1];
            break;
        case API_DRP_PTY:
            if (p) {
                // Slot 0 is the plain connection id handed out before the call had parties. That
                // first party now sits in slot 1.
                if (slot == 0)
                    slot = 1;
                if (slot > ATM_PARTY_SLOTS) {
                    cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid party slot %d", adapter, static_cast<int>(slot));
                    goto drop;
                }
                m->suId = p->slot[slot - 1];
                // An empty slot means the party is already gone, so the message is discarded
                // rather than passed up with id 0.
                if (m->suId == 0)
                    goto drop;
                p->slot[slot - 1] = 0;
                if (!party_lowest_used(p))
                    conn_free(ct, id);
            } else {
                m->suId = c->user_id;
                conn_free(ct, id);
            }
            break;
        case API_REL_IND: {
            // Saved first because conn_free wipes the entry.
            uint8_t connected = c->connected;
            if (p) {
                // A release covers the whole call, and the party in the lowest used slot receives
                // it. Its id must be read before the table is freed.
                uint32_t s = party_lowest_used(p);
                m->suId = s ? p->slot[s - 1] : 0;
                party_free(c);
            } else {
                m->suId = c->user_id;
            }
            conn_free(ct, id);
            m->u.rel.endPt.flag = connected; /* byte 5 of the block */
            break;
        }
        case API_ADD_IND:
            if (!p && !(p = party_new(c, 0))) {
                cmn_err(CE_WARN, "atm_sigapi_request%d: Mem Alloc failed", adapter);
                goto drop;
            }
            // Only checks for room. The slot is taken when the protocol answers with API_ADD_RSP,
            // so suId goes up as 0.
            if (!party_find(p, 0)) {
                cmn_err(CE_WARN, "atm_sigapi_request%d: Pt-Mpt connections unavailable", adapter);
                goto drop;
            }
            m->suId = 0;
            break;
        default:
            cmn_err(CE_WARN, "atm_sigapi_request%d: Invalid UNI control message", adapter);
            goto drop;
        }
    }
    mutex_exit(&sc->lock);
    {
        int has_vci = 0;
        uint32_t vci = 0;
        const ApiConId *cid = nullptr;
        const ApiEndPt *ep = nullptr;
        if (m->cmd == API_CON_IND) {
            cid = &m->u.conReq.conId;
            ep = &m->u.conReq.endPt;
            has_vci = cid->pres != 0;
            vci = cid->vci;
        } else if (m->cmd == API_CON_CFM) {
            cid = &m->u.conCfm.conId;
            has_vci = cid->pres != 0;
            vci = cid->vci;
        } else if (m->cmd == API_ADD_IND) {
            ep = &m->u.addPty.endPt;
            has_vci = 1;
            vci = m->vci;
        }
        if (has_vci) {
            uint8_t cause = 0;
            if (vci < 32 || vci > 4095) {
                atm_warn("atm_sigapi_request: VCC 0/%d invalid on Link %d", static_cast<long>(vci), adapter);
                cause = 10;
            } else {
                /* an add party joins its call's VCI; a new call needs one no VCC and no other call holds */
                uint32_t id = m->spId & 0xFFFF;
                // The lock was dropped after the id translation. The VCI check and its recording
                // share one hold, so two calls cannot both claim the same VCI.
                mutex_enter(&sc->lock);
                atm_conn_t *ct = sc->conn_tbl;
                // The connection table catches calls whose VCC is not open yet, and the VCC table
                // catches open VCCs that no call recorded.
                int taken =
                    conn_vci_taken(ct, vci, id) || (m->cmd != API_ADD_IND && atm_vcc_findhash(adapter, vci) != nullptr);
                if (!taken && m->cmd != API_ADD_IND && ct[id].in_use)
                    ct[id].vci = static_cast<uint16_t>(vci);
                mutex_exit(&sc->lock);
                if (taken) {
                    atm_warn("atm_sigapi_request: VCC 0/%d unavailable on Link %d", static_cast<long>(vci), adapter);
                    cause = 35;
                }
            }
            if (cause) {
                /* back to the daemon as a release of the module's id */
                m->suId = m->spId;
                // cid and ep point into mp, which atm_rel_req rewrites after copying them. It also
                // consumes mp, hence the return without dispatch.
                atm_rel_req(mp, cid && cid->pres ? cid : nullptr, ep && ep->pres ? ep : nullptr, cause,
                            static_cast<int>(owner));
                return;
            }
        }
    }
    dispatch(adapter, owner, mp);
    return;
drop:
    mutex_exit(&sc->lock);
    freemsg(mp);
}

void atm_api_indication(int adapter, const uint8_t *body, uint32_t len)
{
    /* room for an in-place rewrite into a 44-byte release */
    uint32_t room = len < API_REL_MSG_SIZE ? API_REL_MSG_SIZE : len;
    mblk_t *mp = allocb(room, BPRI_MED);
    if (!mp) {
        cmn_err(CE_WARN, "atm_sigapi_request%d: alloc failed", adapter);
        return;
    }
    // The body is copied, so the caller keeps its buffer. A 20-byte body gets a 44-byte block but
    // keeps its true length, and the length checks in atm_sigapi_request still see 20.
    memcpy(mp->b_wptr, body, len);
    mp->b_wptr += len;
    atm_sigapi_request(mp);
}

/* a zeroed 44-byte release or drop-party message */
static mblk_t *rel_msg(int adapter, uint32_t cmd, uint32_t suId, uint32_t spId, uint8_t cause, uint16_t endpt,
                       uint8_t flag)
{
    mblk_t *mp = allocb(API_REL_MSG_SIZE, BPRI_MED);
    if (!mp)
        return nullptr;
    memset(mp->b_wptr, 0, API_REL_MSG_SIZE);
    ApiMsg *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
    m->cmd = cmd;
    m->suId = suId;
    m->spId = spId;
    m->sapId = lanmux_softc[adapter].sap_id;
    m->link = static_cast<uint8_t>(adapter);
    m->u.rel.endPt.pres = 1;
    m->u.rel.endPt.flag = flag;
    m->u.rel.endPt.val = endpt;
    m->u.rel.cause.flags = 5;
    m->u.rel.cause.value = cause;
    m->u.rel.cause.loc = 0;
    mp->b_wptr += API_REL_MSG_SIZE;
    return mp;
}

// Enter with the adapter lock held; it is held again on return. In between it is dropped for
// atm_sigapi_indication, so table pointers and entries looked up earlier must be fetched again.
void atm_release_req(int adapter, uint32_t suId, uint32_t spId, uint8_t cause, uint16_t endpt, int owner)
{
    mblk_t *mp = rel_msg(adapter, API_CONN_REL, suId, spId, cause, endpt, 0);
    if (!mp) {
        atm_warn("ATM%d-%d atm_release_req: alloc failed", adapter, static_cast<long>((suId >> 8) & 0xFF));
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_exit(&sc->lock);
    atm_sigapi_indication(adapter, mp, owner);
    mutex_enter(&sc->lock);
}

// Same locking rule as atm_release_req. The endpoint flag is 1 here and 0 in a release.
void atm_dropparty_req(int adapter, uint32_t suId, uint32_t spId, uint8_t cause, uint16_t endpt, int owner)
{
    mblk_t *mp = rel_msg(adapter, API_DRP_PTY, suId, spId, cause, endpt, 1);
    if (!mp) {
        atm_warn("ATM%d-%d AtmDrpParty: alloc failed", adapter, static_cast<long>((suId >> 8) & 0xFF));
        return;
    }
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_exit(&sc->lock);
    atm_sigapi_indication(adapter, mp, owner);
    mutex_enter(&sc->lock);
}

/* make mp a 44-byte release/drop message: block bytes zeroed, header kept */
static ApiMsg *rewrite44(mblk_t **mpp)
{
    mblk_t *mp = *mpp;
    // A new block is needed if the old one is too small or its data is shared, as writing would
    // then change another holder's message. If that allocation fails, the old message is still the
    // caller's to free.
    if (mp->b_datap->db_lim - mp->b_rptr < API_REL_MSG_SIZE || mp->b_datap->db_ref > 1) {
        mblk_t *n = allocb(API_REL_MSG_SIZE, BPRI_MED);
        if (!n)
            return nullptr;
        memcpy(n->b_wptr, mp->b_rptr, API_HDR_SIZE);
        freemsg(mp);
        *mpp = mp = n;
    }
    memset(mp->b_rptr + API_HDR_SIZE, 0, API_REL_MSG_SIZE - API_HDR_SIZE);
    mp->b_wptr = mp->b_rptr + API_REL_MSG_SIZE;
    // Continuation blocks would trail the shortened message, so they are cut off and freed.
    if (mp->b_cont) {
        freemsg(mp->b_cont);
        mp->b_cont = nullptr;
    }
    return reinterpret_cast<ApiMsg *>(mp->b_rptr);
}

// Call without the adapter lock, unlike atm_release_req, because atm_sigapi_indication takes it.
// Ids in the header must already be in the protocol's form, with the connection id in spId.
void atm_rel_req(mblk_t *mp, const ApiConId *conid, const ApiEndPt *endpt, uint8_t cause, int owner)
{
    if (!mp)
        return;
    ApiConId c = {};
    ApiEndPt e = {};
    if (conid)
        c = *conid; /* the records may lie inside mp */
    if (endpt)
        e = *endpt;
    ApiMsg *m = rewrite44(&mp);
    if (!m) {
        cmn_err(CE_WARN, "atm_rel_req: alloc failed");
        freemsg(mp);
        return;
    }
    // The fallback to 0 only keeps the array index in range. The real link number is passed on,
    // and atm_sigapi_indication discards the message if it is invalid.
    int adapter = m->link < LANMUX_MAX_ADAPTERS ? m->link : 0;
    m->cmd = API_CONN_REL;
    m->sapId = lanmux_softc[adapter].sap_id;
    if (conid)
        m->u.rel.conId = c;
    if (endpt)
        m->u.rel.endPt = e;
    m->u.rel.cause.flags = 5;
    m->u.rel.cause.value = cause;
    m->u.rel.cause.loc = 0;
    atm_sigapi_indication(m->link, mp, owner);
}

void atm_drppty_req(mblk_t *mp, const ApiEndPt *endpt, uint8_t cause, int owner)
{
    if (!mp)
        return;
    ApiEndPt e = {};
    if (endpt)
        e = *endpt;
    ApiMsg *m = rewrite44(&mp);
    if (!m) {
        cmn_err(CE_WARN, "atm_drppty_req: alloc failed");
        freemsg(mp);
        return;
    }
    int adapter = m->link < LANMUX_MAX_ADAPTERS ? m->link : 0;
    m->cmd = API_DRP_PTY;
    m->sapId = lanmux_softc[adapter].sap_id;
    // Without an endpoint the record stays zeroed by rewrite44.
    if (endpt) {
        m->u.drpPty.endPt = e;
        m->u.drpPty.endPt.flag = 1;
    }
    m->u.drpPty.cause.flags = 1;
    m->u.drpPty.cause.value = cause;
    atm_sigapi_indication(m->link, mp, owner);
}

// The order of tests matters: a matching layer 2 value decides for CLIP before layer 3 is looked
// at. Without it, a layer 3 value other than 0x0B, or none at all, gives the native owner. 0 means
// that no user matches.
int decode_blli(const ApiBlli *b)
{
    if (!b || b->flags == 0)
        return 0;
    if ((b->flags & BLLI_L2) && b->l2 == 0x0C)
        return ATM_USER_CLIP;
    if (!(b->flags & BLLI_L3) || b->l3 != 0x0B)
        return ATM_USER_NATIVE;
    if (!(b->flags & BLLI_IPI))
        return 0;
    if (b->ipi == 0xCC)
        return ATM_USER_CLIP;
    if (b->ipi == 0x80 && b->oui == LANEM_OUI && b->pid >= 1 && b->pid <= 5)
        return ATM_USER_LANE;
    return 0;
}

// Returns 0 on success and 1 for an unknown first octet, in which case rec is left untouched.
// address must hold at least one octet even when length is 0.
int atmInitAddrIe(const uint8_t *address, ApiPtyAddr *rec, int length)
{
    switch (address[0]) {
    case 0x39:
    case 0x47:
        rec->plan = 2;
        rec->type = 0;
        break;
    case 0x45:
        rec->plan = 1;
        rec->type = 1;
        break;
    default:
        cmn_err(CE_WARN, "atmInitAddrIe: Unkown AFI: 0x%x\n", address[0]);
        return 1;
    }
    if (length < 0)
        length = 0;
    // A length of 25 is cut to 20 and a negative one becomes 0, so the copy never overruns the
    // record.
    if (length > 20) /* the record holds 20 octets */
        length = 20;
    rec->len = static_cast<uint8_t>(length);
    memcpy(rec->addr, address, static_cast<size_t>(length));
    rec->flags = 1;
    return 0;
}

/* The system has no native ATM users. */
void natatm_uni_indication(mblk_t *mp) { freemsg(mp); }

/* Stand-ins until the protocols define their own entries. */
__attribute__((weak)) void clip_uni_indication(mblk_t *mp) { freemsg(mp); }
// A normal definition elsewhere replaces a weak one at link time. Until then the message must
// still be freed here, because dispatch gives it away.
__attribute__((weak)) void lane_uni_indication(mblk_t *mp) { freemsg(mp); }
__attribute__((weak)) void mpc_uni_indication(mblk_t *mp) { freemsg(mp); }
