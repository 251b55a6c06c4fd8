/*
 * The connect request of Classical IP and the MPOA client: class X bearer,
 * LLC BLLI, forward and backward SDU and peak cell rate, QoS classes
 * unspecified. No state; the callers hold what they need.
 */
#include "atm_conn_req.h"

#include "lanmux_data.h"

mblk_t *atm_conn_req_build(int adapter, const atm_conn_req_parms_t *p)
{
    lanmux_softc_t *sc = &lanmux_softc[adapter];
    mblk_t *mp = allocb(API_CONREQ_MSG_SIZE, BPRI_MED);
    if (!mp)
        return nullptr;
    memset(mp->b_wptr, 0, API_CONREQ_MSG_SIZE);
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
    mp->b_wptr += API_CONREQ_MSG_SIZE;
    m->cmd = API_CONN_REQ;
    m->suId = p->su_id;
    m->sapId = sc->sap_id;
    m->link = static_cast<uint8_t>(adapter);
    ApiConReq *r = &m->u.conReq;
    r->aal.flags = 15;
    r->aal.mode = p->mode;
    r->aal.fwdSdu = r->aal.bwdSdu = p->sdu;
    r->trfc.flagsA = 9;
    r->trfc.flagsB = 12;
    r->trfc.fpcr01 = r->trfc.bpcr01 = p->pcr;
    r->bbc.flags = 7;
    r->bbc.bearerClass = 16;
    r->bbc.ttTiming = 0x80;
    r->bbc.upcc = 0x80;
    r->blli.flags = BLLI_L2;
    r->blli.l2 = 12;
    atmInitAddrIe(p->called, &r->cdPty, 20);
    atmInitAddrIe(p->calling, &r->cgPty, 20);
    r->qos.flags = 3;
    return mp;
}
