/*
 * Address registrations the module asks for (NSAPREG): on a link whose
 * ILMI is switched off no registration with the switch can happen, so the
 * address is kept locally and answered 17; on a link with ILMI the entity
 * cannot register further addresses yet and the request is refused (18).
 * Removals answer 65 for a kept address, 66 otherwise. One table per link.
 */
#include <string.h>

#include "sigapi.h"
#include "sigd.h"

namespace
{

const int NSAP_PER_LINK = 8;
const U8 NSAP_KEPT = 12; /* kept locally */

struct NsapEnt {
    U8 state; /* 0 free */
    U8 addr[20];
    U32 cookie;
};

NsapEnt nsapTbl[MAX_LINKS][NSAP_PER_LINK];

void nsapAnswer(const NSAPREG &req, U8 result, U32 cookie)
{
    NSAPREG a = req;
    a.action = result;
    a.suId = cookie;
    WrtMsg(sizeof(a), DRV_NSAPREG, &a);
}

NsapEnt *nsapFind(U8 link, const U8 *addr)
{
    for (NsapEnt &e : nsapTbl[link])
        if (e.state && memcmp(e.addr, addr, 20) == 0)
            return &e;
    return nullptr;
}

} // namespace

S16 LnkNsapReq(U32 len, U8 *body)
{
    NSAPREG r;
    if (len < sizeof(r)) {
        SLog("LnkNsapReq: short message (%u bytes)\n", len);
        return ROK;
    }
    memcpy(&r, body, sizeof(r));
    if (r.adapter >= MAX_LINKS || r.adapter >= lnkmgmt.links || r.addr_len != 20) {
        SLog("LnkNsapReq: bad link %u or address length %u\n", r.adapter, r.addr_len);
        return ROK;
    }
    NsapEnt *e = nsapFind(r.adapter, r.addr);
    switch (r.action) {
    case 0:
        if (isImliEnabled(r.adapter)) {
            nsapAnswer(r, 18, r.suId);
            return ROK;
        }
        if (!e) /* an address already kept is answered again, without a second entry */
            for (NsapEnt &f : nsapTbl[r.adapter])
                if (!f.state) {
                    e = &f;
                    break;
                }
        if (!e) {
            nsapAnswer(r, 18, r.suId);
            return ROK;
        }
        e->state = NSAP_KEPT;
        memcpy(e->addr, r.addr, 20);
        e->cookie = r.suId;
        nsapAnswer(r, 17, r.suId);
        return ROK;
    case 32:
        if (e)
            *e = NsapEnt{};
        nsapAnswer(r, e ? 65 : 66, r.suId);
        return ROK;
    default:
        SLog("LnkNsapReq: Unkown action\n");
        return ROK;
    }
}
