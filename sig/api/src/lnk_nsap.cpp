/*
 * Address registrations the module asks for (NSAPREG). Each link keeps its
 * addresses in three lists: pending registration, registered, pending
 * removal. Addresses the switch must know are registered through ILMI
 * address registration; the link's own address, an address of a foreign
 * prefix (unless the port registers those) and every address of a link
 * without ILMI are kept locally. The confirmation of the link's own
 * address is what raises ILMI up on the link.
 */
#include <string.h>

#include "callapi.h"
#include "sigapi.h"
#include "sigd.h"

namespace
{

const int NSAP_PER_LINK = 8;

enum : U16 {
    NS_FREE = 0,
    NS_TAKEN = 1,
    NS_REG_PEND = 2,
    NS_REGD = 4,
    NS_KEPT = 12,
    NS_DEL_ASKED = 16, /* added to a pending registration */
    NS_DEL_PEND = 128,
};

enum { L_REG_PEND, L_REGD, L_DEL_PEND, L_LISTS };

struct NsapEnt {
    NsapEnt *next, *prev;
    U32 regCookie, delCookie;
    U16 state;
    ApiPtyAddr addr;
};

struct NsapLink {
    NsapEnt *list[L_LISTS];
    NsapEnt ent[NSAP_PER_LINK];
};

NsapLink nsapTbl[MAX_LINKS];

/* Ticks (100 ms) until ILMI restarts on a link whose own address the switch
 * refused; 0: none due. One SNMP retry time passes first, so a switch that
 * keeps refusing sees one attempt per retry time. */
U32 ownRestartDue[MAX_LINKS];

S16 ownRestartTick(void)
{
    for (U8 l = 0; l < MAX_LINKS; l++)
        if (ownRestartDue[l] && --ownRestartDue[l] == 0) {
            SLog("link %d: ILMI restarts after the refused registration\n", l);
            UmDiscReq(l);
            UmConReq(l);
        }
    return ROK;
}

void restartLater(U8 link, const PortRec *p)
{
    /* the ILMI entity's retry time: whole seconds, at least one tick */
    U32 ticks = p->cfg.IlmiTmrSNMPRetry / 10 * 10;
    ownRestartDue[link] = ticks ? ticks : 1;
    /* registered each time: a global restart frees the runtime's timers */
    SRegTmr(ENT_SIGD, 0, 1, ownRestartTick);
}

void listPush(U8 link, int l, NsapEnt *e)
{
    NsapEnt *&h = nsapTbl[link].list[l];
    e->prev = nullptr;
    e->next = h;
    if (h)
        h->prev = e;
    h = e;
}

void listTake(U8 link, int l, NsapEnt *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        nsapTbl[link].list[l] = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

NsapEnt *listFind(U8 link, int l, const ApiPtyAddr *a)
{
    for (NsapEnt *e = nsapTbl[link].list[l]; e; e = e->next)
        if (mtchAddr(&e->addr, a) == 0)
            return e;
    return nullptr;
}

void answer(U8 link, U8 result, const U8 *addr, U32 cookie)
{
    NSAPREG a{};
    a.action = result;
    a.adapter = link;
    a.addr_len = 20;
    memcpy(a.addr, addr, 20);
    a.suId = cookie;
    WrtMsg(sizeof(a), DRV_NSAPREG, &a);
}

void traceAddr(const char *what, const U8 *addr)
{
    if (!dbAnLiAmt)
        return;
    ApiTrace("%s", what);
    DisplayNsapAddr(addr);
}

ApiPtyAddr apiAddr(U8 link, const U8 *addr)
{
    ApiPtyAddr a{};
    StrAddrToApiAddr(addr, &a, 20, LnkGetUni(link));
    return a;
}

bool isOwn(U8 link, const U8 *addr)
{
    PortRec *p = LnkPort(link);
    return p && memcmp(addr, p->addrBlk + ADDR_ATM, 20) == 0;
}

void nsapRegister(const NSAPREG &r)
{
    U8 link = r.adapter;
    PortRec *p = LnkPort(link);
    bool ilmi = isImliEnabled(link);
    if (ilmi && !(p->state & PS_PREFIX)) {
        /* the entity has no prefix and no registration machine running yet */
        SLog("LnkNsapReq: link %d has no network prefix yet\n", link);
        answer(link, 18, r.addr, r.suId);
        return;
    }
    /* the same address again (a LECS started once more): it keeps its one entry */
    ApiPtyAddr again = apiAddr(link, r.addr);
    if (NsapEnt *d = listFind(link, L_REGD, &again)) {
        d->regCookie = r.suId;
        traceAddr("LnkNsapReq: Drvr requests addr:\n", r.addr);
        answer(link, 17, r.addr, r.suId);
        return;
    }
    if (NsapEnt *d = listFind(link, L_REG_PEND, &again); d && !(d->state & NS_DEL_ASKED)) {
        d->regCookie = r.suId; /* the confirmation answers it */
        return;
    }
    NsapEnt *e = nullptr;
    for (NsapEnt &f : nsapTbl[link].ent)
        if (f.state == NS_FREE) {
            e = &f;
            break;
        }
    if (!e) {
        SLog("LnkNsapReq: link %d has no free address entry\n", link);
        answer(link, 18, r.addr, r.suId);
        return;
    }
    e->state = NS_TAKEN;
    e->addr = again;
    e->regCookie = r.suId;
    e->delCookie = 0;
    e->state = NS_REG_PEND;
    listPush(link, L_REG_PEND, e);
    traceAddr("LnkNsapReq: Drvr requests addr:\n", r.addr);
    bool samePrefix = memcmp(r.addr, p->addrBlk + ADDR_ATM, 13) == 0;
    if (ilmi && !isOwn(link, r.addr) && ((p->state & PS_REG_DIFF) || samePrefix)) {
        AddApplNsap(link, 20, e->addr.addr);
        return;
    }
    listTake(link, L_REG_PEND, e);
    e->state = NS_KEPT;
    listPush(link, L_REGD, e);
    ApiTrace("LnkNsapReq: skip AddApplNsap(), just update locally\n");
    answer(link, 17, r.addr, e->regCookie);
}

void nsapRemove(const NSAPREG &r)
{
    U8 link = r.adapter;
    traceAddr("LnkNsapReq: Drvr Deletes addr:\n", r.addr);
    PortRec *p = LnkPort(link);
    if (isImliEnabled(link) && !(p->state & PS_PREFIX)) {
        /* ILMI is down: its lists are empty and a cold start empties the switch's table */
        answer(link, 65, r.addr, r.suId);
        return;
    }
    ApiPtyAddr a = apiAddr(link, r.addr);
    if (NsapEnt *e = listFind(link, L_REGD, &a)) {
        listTake(link, L_REGD, e);
        if (e->state == NS_KEPT || !isImliEnabled(link)) {
            answer(link, 65, r.addr, r.suId);
            *e = NsapEnt{};
            return;
        }
        e->delCookie = r.suId;
        e->state = NS_DEL_PEND;
        listPush(link, L_DEL_PEND, e);
        DelApplNsap(link, 20, e->addr.addr);
        return;
    }
    if (NsapEnt *e = listFind(link, L_REG_PEND, &a)) {
        if (!(e->state & NS_DEL_ASKED)) {
            e->delCookie = r.suId;
            e->state |= NS_DEL_ASKED;
            return;
        }
    }
    answer(link, 66, r.addr, r.suId);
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
    if (r.adapter >= MAX_LINKS || r.adapter >= lnkmgmt.links || !LnkPort(r.adapter) || r.addr_len != 20) {
        SLog("LnkNsapReq: bad link %u or address length %u\n", r.adapter, r.addr_len);
        return ROK;
    }
    switch (r.action) {
    case 0:
        nsapRegister(r);
        return ROK;
    case 32:
        nsapRemove(r);
        return ROK;
    default:
        SLog("LnkNsapReq: Unkown action\n");
        return ROK;
    }
}

S16 LnkNsapAddCfm(U8 link, const U8 *addr, U8 len, U16 status)
{
    PortRec *p = LnkPort(link);
    if (!p || link >= MAX_LINKS) {
        SLog("LnkNsapAddCfm: link %d beyond the links served\n", link);
        return ROK;
    }
    if (!addr || len != 20) {
        SLog("LnkNsapAddCfm: link %d: confirmation without an address\n", link);
        return ROK;
    }
    bool own = isOwn(link, addr);
    if (status) {
        SPrint("Address Reg Failed, Possible Duplicate Addr???\n");
        DisplayNsapAddr(addr);
        if (own) {
            SLog("link %d: registration of the link's address refused\n", link);
            restartLater(link, p);
            return ROK;
        }
        ApiPtyAddr a = apiAddr(link, addr);
        NsapEnt *e = listFind(link, L_REG_PEND, &a);
        if (!e) {
            SPrint("Failed to find NSAP on failure lookup\n");
            return ROK;
        }
        listTake(link, L_REG_PEND, e);
        answer(link, status == 1 ? 20 : 18, addr, e->regCookie);
        if (e->state & NS_DEL_ASKED)
            answer(link, 66, addr, e->delCookie);
        *e = NsapEnt{};
        return ROK;
    }
    traceAddr("Registered NSAP:\n", addr);
    if (own)
        return LnkSigSta(link, EV_ILMI_UP, 1);
    ApiPtyAddr a = apiAddr(link, addr);
    NsapEnt *e = listFind(link, L_REG_PEND, &a);
    if (!e) {
        SLog("LnkNsapAddCfm: link %d: confirmation of an address not pending\n", link);
        return ROK;
    }
    listTake(link, L_REG_PEND, e);
    answer(link, 17, addr, e->regCookie);
    if (e->state & NS_DEL_ASKED) {
        e->state = NS_DEL_PEND;
        listPush(link, L_DEL_PEND, e);
        DelApplNsap(link, 20, e->addr.addr);
    } else {
        e->state = NS_REGD;
        listPush(link, L_REGD, e);
    }
    return ROK;
}

S16 LnkNsapDelCfm(U8 link, const U8 *addr, U8 len, U16 status)
{
    if (link >= MAX_LINKS || !LnkPort(link) || !addr || len != 20) {
        SLog("LnkNsapDelCfm: link %d: bad confirmation\n", link);
        return ROK;
    }
    traceAddr("UnRegistered NSAP:\n", addr);
    ApiPtyAddr a = apiAddr(link, addr);
    NsapEnt *e = listFind(link, L_DEL_PEND, &a);
    if (!e) {
        SLog("LnkNsapDelCfm: link %d: confirmation of an address not pending\n", link);
        return ROK;
    }
    listTake(link, L_DEL_PEND, e);
    answer(link, status == 1 ? 67 : 65, addr, e->delCookie);
    *e = NsapEnt{};
    return ROK;
}

void LnkNsapIlmiDown(U8 link)
{
    if (PortRec *p = LnkPort(link))
        p->state &= ~U32(PS_PREFIX);
    if (link < MAX_LINKS) {
        nsapTbl[link] = NsapLink{};
        ownRestartDue[link] = 0;
    }
}
