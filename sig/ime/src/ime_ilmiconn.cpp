/*
 * ILMI connectivity, for interfaces whose switch speaks ILMI 4.0: each poll
 * cycle reads atmfPortIndex.0 and atmfMySystemIdentifier.0, compares the
 * pair with the first cycle's and reports a change or a lost switch to
 * address registration. Its table, requests and comparison on the shared
 * polling machine. Daemon thread only.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ime_poll.h"

namespace
{

const oid_t AtmfPortIndexOID[13] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 1, 1, 1, 0};
const oid_t AtmfMySysIdentOID[11] = {1, 3, 6, 1, 4, 1, 353, 2, 1, 4, 0};
#define SYSID_LEN 6

enum { C_START = 100, C_ANSWER };

/* Action 18, in its order of tests. */
bool changed(const PollFSM *f)
{
    if (f->portMissing != f->refPortMissing)
        return true;
    if (!f->portMissing && f->port != f->refPort)
        return true;
    if (f->sysIdMissing != f->refSysIdMissing)
        return true;
    if (f->portMissing)
        return false;
    if (f->addr.len != f->ref.len)
        return true;
    return memcmp(f->addr.a, f->ref.a, f->addr.len) != 0;
}

void icAct(const PollKind *k, PollFSM *f, int a, const PollEvent *e, int *next)
{
    switch (a) {
    case 8: {
        U32 id = 0, len = 0;
        U8 *msg = nullptr;
        S16 rc = f->varIndex == 0 ? BuildVarGet(AtmfPortIndexOID, 13, &id, &msg, &len)
                                  : BuildVarGet(AtmfMySysIdentOID, 11, &id, &msg, &len);
        PollSend(k, f, rc, id, msg, len, "Get");
        break;
    }
    case 14:
        if (f->varIndex == 0) {
            f->portMissing = e->event == 5;
            if (!f->portMissing)
                f->port = e->port;
        } else {
            f->sysIdMissing = e->event == 5;
            if (!f->sysIdMissing)
                f->addr = e->addr;
        }
        break;
    case 18:
        f->changed = changed(f);
        break;
    case 19:
        f->refPort = f->port;
        f->refPortMissing = f->portMissing;
        f->ref = f->addr;
        f->refSysIdMissing = f->sysIdMissing;
        break;
    case 22:
        f->varIndex = 0;
        break;
    case 23:
        f->varIndex = f->varIndex == 0 ? 1 : 0;
        break;
    case C_START:
        if (!f->disabled) {
            for (int x : {9, 22, 8, 6, 4})
                icAct(k, f, x, e, next);
            *next = 4;
        }
        break;
    case C_ANSWER:
        if (f->first) {
            if (f->varIndex == 1)
                PollAct(k, f, 10);
            icAct(k, f, 19, e, next);
        }
        icAct(k, f, 18, e, next);
        icAct(k, f, 23, e, next);
        if (f->changed) {
            f->state = 0; /* address registration's answer may stop this machine */
            *next = 0;
            PollAct(k, f, 1);
            PollAct(k, f, 20);
        } else if (f->varIndex == 0) {
            icAct(k, f, 19, e, next);
            PollAct(k, f, 2);
            *next = 1;
        } else {
            for (int x : {8, 6, 4})
                icAct(k, f, x, e, next);
        }
        break;
    default:
        PollAct(k, f, a);
    }
}

/* with the shared rows of the polling machine */
const PollRow ilmiConnTable[] = {
    {0, 1, {C_START}, -1},         {1, 8, {22, 8, 6, 4}, 4}, {4, 5, {5, 14, C_ANSWER}, -1},
    {4, 6, {5, 14, C_ANSWER}, -1}, {4, 9, {5, 20, 21}, 0},
};

} // namespace

PollKind ilmiConnKind = {"IlmiConn",
                         "Start ILMI Connectivity detection",
                         "Stop ILMI Connectivity detection",
                         nullptr,
                         nullptr,
                         ilmiConnTable,
                         sizeof ilmiConnTable / sizeof *ilmiConnTable,
                         icAct};

S16 InitIlmiConn(void) { return PollInit(&ilmiConnKind); }
S16 IlmiConnAddInterface(U32 ifc, U8 retries, U32 retrySec, U32 portDetSec)
{
    return PollAddInterface(&ilmiConnKind, ifc, retries, retrySec, portDetSec);
}
S16 IlmiConnRemoveInterface(U32 ifc) { return PollRemoveInterface(&ilmiConnKind, ifc); }
S16 IlmiConnSendEvent(U32 ifc, U32 event, U32 value, const U8 *sysId, U32 sysIdLen)
{
    UmeAddr a{};
    if (sysId && sysIdLen) {
        a.len = U8(sysIdLen > SYSID_LEN ? SYSID_LEN : sysIdLen);
        memcpy(a.a, sysId, a.len);
    }
    return PollSendEvent(&ilmiConnKind, ifc, event, value, &a);
}
const char *IlmiConnEventToString(U32 ev) { return PollEventToString(&ilmiConnKind, ev); }

int IlmiConnTakeResponse(U32 reqId, U32 errStat, const oid_t *name, U32 nameLen, const U8 *val, U32 valLen)
{
    PollFSM *f = PollTakeId(&ilmiConnKind, reqId);
    if (!f)
        return 0;
    U32 ev = 9, port = 0;
    U8 sysId[SYSID_LEN];
    U32 sysIdLen = 0;
    BerIn in{const_cast<U8 *>(val), valLen};
    if (errStat == 2) {
        ev = 5;
    } else if (errStat != 0) {
        ev = 7;
    } else if (nameLen == 13 && compare(name, 13, AtmfPortIndexOID, 13) == 0) {
        long v = 0;
        if (in.left && in.p[0] == ASN_INT && berInt(&in, &v)) {
            port = U32(v);
            ev = 6;
        }
    } else if (nameLen == 11 && compare(name, 11, AtmfMySysIdentOID, 11) == 0) {
        U8 t;
        size_t l;
        if (in.left && in.p[0] == ASN_STR && berHeader(&in, &t, &l)) {
            sysIdLen = U32(l > SYSID_LEN ? SYSID_LEN : l);
            memcpy(sysId, in.p, sysIdLen);
            ev = 6;
        }
    }
    if (IlmiConnSendEvent(f->ifc, ev, port, sysId, sysIdLen) != 0)
        IME_MSG("RouteSAALPDU: ILMI Connectivity event send failed");
    return 1;
}

int IlmiConnState(U32 ifc)
{
    PollFSM *f = PollOf(&ilmiConnKind, ifc);
    return f ? f->state : -1;
}
