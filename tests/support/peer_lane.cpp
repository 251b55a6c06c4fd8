/*
 * The LANE-playing test peers' shared pieces: log records, BLLI, answers,
 * releases and VCC entries. Host scheduler thread only; VCC entries under
 * the adapter lock.
 */
#include "peer_lane.h"

#include <string.h>

#include "atm_sigapi.h"
#include "lanmux.h"
#include "lanmux_data.h"
#include "peer_host.h"

// Overwrites the whole record first, so pid, sdu and calling stay zero for anything but
// API_CON_IND. The bridge's connection id comes from m.spId, while client and ref are the caller's
// own findings.
void peer_log_event(lp_event_t *e, const ApiMsg &m, uint32_t client, uint32_t ref, uint32_t vci, uint32_t cause,
                    uint32_t endpt)
{
    *e = lp_event_t{};
    e->cmd = m.cmd;
    e->client = client;
    e->ref = ref;
    e->conn = m.spId;
    e->vci = vci;
    e->cause = cause;
    e->endpt = endpt;
    if (m.cmd == API_CON_IND) {
        e->pid = m.u.conReq.blli.pid;
        e->sdu = m.u.conReq.aal.fwdSdu;
        memcpy(e->calling, m.u.conReq.cgPty.addr, 20);
    }
}

void peer_log_frame(lp_frame_t *f, int adapter, uint32_t vci, const mblk_t *mp)
{
    *f = lp_frame_t{};
    f->adapter = static_cast<uint32_t>(adapter);
    f->vci = vci;
    // Counts the whole chain, so len can exceed the bytes kept in data.
    f->len = static_cast<uint32_t>(msgdsize(const_cast<mblk_t *>(mp)));
    uint32_t off = 0;
    for (const mblk_t *b = mp; b && off < LP_FRAME_BYTES; b = b->b_cont) {
        uint32_t k = static_cast<uint32_t>(MBLKL(b));
        // Clips the block to the room left: blocks of 100 and 60 bytes store 100 and then 28,
        // while len still says 160.
        if (k > LP_FRAME_BYTES - off)
            k = LP_FRAME_BYTES - off;
        memcpy(f->data + off, b->b_rptr, k);
        off += k;
    }
}

// Sets these five fields only; anything else in *b keeps the caller's value.
void peer_lane_blli(ApiBlli *b, uint32_t pid)
{
    b->flags = BLLI_LANE_FLAGS;
    b->l3 = 0x0B;
    b->ipi = 0x80;
    b->oui = LANEM_OUI;
    b->pid = static_cast<uint16_t>(pid);
}

void peer_release(int adapter, uint32_t ref, uint32_t conn, uint32_t cause, int owner)
{
    ApiMsg m = peer_api_hdr(API_CONN_REL, adapter, ref, conn);
    m.u.rel.cause = ApiCause{5, static_cast<uint8_t>(cause), 0, 0, {}};
    peer_api_send(adapter, m, API_REL_MSG_SIZE, owner);
}

// The indication's spId goes back as the connection id, paired with the caller's ref as suId.
void peer_accept(int adapter, const ApiMsg &ind, uint32_t ref, int owner)
{
    ApiMsg r = peer_api_hdr(API_CON_RSP, adapter, ref, ind.spId);
    r.u.conRsp.aal = ind.u.conReq.aal;
    r.u.conRsp.blli = ind.u.conReq.blli;
    r.u.conRsp.endPt = ind.u.conReq.endPt;
    peer_api_send(adapter, r, API_CONRSP_MSG_SIZE, owner);
}

int peer_vcc_use(int adapter, uint32_t vci, uint8_t type, uint8_t inst, int origin, uint32_t conn)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    bool open = false;
    if (v) {
        // An existing entry keeps its type, instance, origin and connection id; this call's values
        // are ignored.
        v->use_cnt++;
    } else if ((v = atm_vcc_newhash(adapter, vci)) != nullptr) {
        v->vcc_type = type;
        v->svc_type = 1;
        v->use_cnt = 1;
        v->inst = inst;
        v->origin = static_cast<uint16_t>(origin);
        v->conn_id = conn;
        open = true;
    }
    mutex_exit(&sc->lock);
    // The channel is opened after the lock is dropped, and only by the call that made the entry.
    if (open)
        aal_open_svc_channel(adapter, vci, nullptr);
    return v ? 0 : -1;
}

void peer_vcc_unuse(int adapter, uint32_t vci)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mutex_enter(&sc->lock);
    atm_vcc_t *v = atm_vcc_findhash(adapter, vci);
    bool close = false;
    // With two uses, the first call drops the count to 1 and the second clears the entry. An
    // unknown vci changes nothing.
    if (v && v->use_cnt > 1) {
        v->use_cnt--;
    } else if (v) {
        *v = atm_vcc_t{};
        close = true;
    }
    mutex_exit(&sc->lock);
    // Runs outside the lock, as the open does.
    if (close)
        aal_close_vc(adapter, vci);
}
