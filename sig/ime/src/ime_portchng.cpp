/*
 * Port change detection: once an address is registered, poll the switch's
 * address table with GetNext between soak periods and report a different
 * first entry, an empty table or a silent switch to address registration.
 * Its table, request and comparison on the shared polling machine.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_poll.h"

namespace
{

enum { P_START = 100, P_ANSWER };

void pcAct(const PollKind *k, PollFSM *f, int a, const PollEvent *e, int *next)
{
    switch (a) {
    case 8: {
        U32 id = 0, len = 0;
        U8 *msg = nullptr;
        S16 rc = BuildAddrStatusGetNext(&id, &msg, &len);
        PollSend(k, f, rc, id, msg, len, "GetNext");
        break;
    }
    case 14:
        f->port = e->port;
        f->addr = e->addr;
        break;
    case 18:
        f->changed =
            !(f->port == f->refPort && f->addr.len == f->ref.len && memcmp(f->addr.a, f->ref.a, f->addr.len) == 0);
        break;
    case 19:
        f->refPort = f->port;
        f->ref = f->addr;
        break;
    case P_START:
        if (!f->disabled) {
            for (int x : {9, 8, 6, 4})
                pcAct(k, f, x, e, next);
            *next = 4;
        }
        break;
    case P_ANSWER:
        if (f->first) {
            PollAct(k, f, 10);
            pcAct(k, f, 19, e, next);
        }
        pcAct(k, f, 18, e, next);
        if (f->changed) {
            PollAct(k, f, 20);
            *next = 0;
            f->state = 0; /* address registration's answer may stop this machine */
            PollAct(k, f, 1);
        } else {
            pcAct(k, f, 19, e, next);
            PollAct(k, f, 2);
            *next = 1;
        }
        break;
    default:
        PollAct(k, f, a);
    }
}

/* with the shared rows of the polling machine */
const PollRow portChngTable[] = {
    {0, 1, {P_START}, -1}, {1, 8, {8, 4, 6}, 4},          {4, 5, {5, 20, 1}, 0},
    {4, 9, {5, 20, 1}, 0}, {4, 6, {5, 14, P_ANSWER}, -1},
};

} // namespace

PollKind portChngKind = {"PortChng",
                         "Start Port Change detection",
                         "Stop Port Change detection",
                         nullptr,
                         nullptr,
                         portChngTable,
                         sizeof portChngTable / sizeof *portChngTable,
                         pcAct};

S16 InitPortChng(void) { return PollInit(&portChngKind); }
S16 PortChngAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    return PollAddInterface(&portChngKind, ifc, retries, retrySec, portDetSec);
}
S16 PortChngRemoveInterface(U32 ifc) { return PollRemoveInterface(&portChngKind, ifc); }
S16 PortChngSendEvent(U32 ifc, U32 event, U32 port, const UmeAddr *addr)
{
    return PollSendEvent(&portChngKind, ifc, event, port, addr);
}
const char *PortChngEventToString(U32 ev) { return PollEventToString(&portChngKind, ev); }

int PortChngTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen)
{
    PollFSM *f = PollTakeId(&portChngKind, reqId);
    if (!f)
        return 0;
    U32 ev = 9, port = 0;
    UmeAddr a{};
    if (errStat == 2)
        ev = 5;
    else if (errStat != 0)
        ev = 7;
    else if (nameLen >= 11 && compare(name, 11, AddressEntryOID, 11) == 0) {
        /* atmfAddressEntry.column.port.length.octets: the whole name must be there */
        U32 len = nameLen >= 14 ? name[13] : 0;
        bool ok = nameLen >= 14 && len <= 20 && nameLen == 14 + len;
        for (U32 i = 0; ok && i < len; i++)
            ok = name[14 + i] <= 255;
        if (ok) {
            ev = 6;
            port = name[12];
            a.len = U8(len);
            for (U32 i = 0; i < len; i++)
                a.a[i] = U8(name[14 + i]);
        }
    }
    if (PortChngSendEvent(f->ifc, ev, port, &a) != 0)
        IME_MSG("RouteSAALPDU: Port Change Detection event send failed");
    return 1;
}

int PortChngState(U32 ifc)
{
    PollFSM *f = PollOf(&portChngKind, ifc);
    return f ? f->state : -1;
}
