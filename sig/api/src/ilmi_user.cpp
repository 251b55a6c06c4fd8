/*
 * The ILMI management user (MU): one SAP per link on the ILMI entity's upper
 * interface, the entity's upcalls turned into link events and address
 * results, auto-configuration, and the writers of the local ILMI MIB.
 * Daemon thread only.
 */
#include <cstdio>
#include <cstring>

#include "sigd.h"
#include "ume.h"

namespace
{

// Keeps one SAP record per link and passes calls through it in both directions. Set-up has an
// order: uniCfgMuGen sets the link count and drops old SAPs, muCfgMuDLSAP then fills and binds
// one, and only after that do the upcalls accept the link. Requests go down with a copy of the
// SAP's Pst; their results come back as upcalls, which check the SAP and hand addresses and link
// events to the Lnk functions. The MIB writers at the end do not use the SAPs and stop at the
// first write that fails.
struct MuSap {
    U16 suId, spId;
    Pst pst;
};

// Upper bound for the SAP ids chk accepts; while it is 0, an upcall that goes through chk ends in
// a fatal error.
U8 muLinks;
// Null marks a link not set up since the last uniCfgMuGen. A set entry points into muStore at the
// same index, so nothing is allocated or freed.
MuSap *muSaps[MAX_LINKS];
MuSap muStore[MAX_LINKS];

/* Every upcall first checks its SAP; the three fatal codes run in threes. */
MuSap *chk(S16 suId, Seq base)
{
    if (suId < 0 || U16(suId) >= muLinks)
        SError(base, suId);
    if (!muLinks)
        SError(base + 1, suId);
    // A link below muLinks can still lack its SAP if muCfgMuDLSAP has not run for it. With base
    // 26005 the codes are 26005, 26006 and 26007, so a new upcall needs a base with two unused
    // codes after it.
    if (!muSaps[suId])
        SError(base + 2, suId);
    return muSaps[suId];
}

// Returns a copy, so the callers can pass a pointer down without exposing the stored SAP. For a
// link without a SAP the request still goes out, with smUmPst.
Pst muPst(U8 link)
{
    if (link < MAX_LINKS && muSaps[link])
        return muSaps[link]->pst;
    Pst p = smUmPst;
    return p;
}

UmeAddr mkAddr(const U8 *a, U8 len)
{
    // Starting from zeros, a 13-octet address leaves octets 13 to 19 zero. The length is clipped
    // to 20 before it bounds the copy, and a null address keeps its length over zero octets.
    UmeAddr u{};
    u.len = len > 20 ? 20 : len;
    if (a)
        memcpy(u.a, a, u.len);
    return u;
}

/* The maker's contact text and adapter identifier written at SAP set-up. */
const char makerContact[] = "Brontavesk Networks, 1 Harbour Road, Port Elm, +1 555 0100";
const U32 makerAdapterId[9] = {1, 3, 6, 1, 4, 1, 4710, 2, 1};

} // namespace

S16 uniCfgMuGen(Ent, Inst, U8 links)
{
    muLinks = links;
    // Only the pointers are cleared; a muStore entry keeps its old contents until muCfgMuDLSAP
    // resets it.
    memset(muSaps, 0, sizeof muSaps);
    return ROK;
}

S16 muCfgMuDLSAP(Ent, Inst, U8 link, Ent, Inst)
{
    if (link >= MAX_LINKS)
        return RFAILED;
    // A second call for the same link keeps its SAP and just binds again.
    if (!muSaps[link]) {
        muSaps[link] = &muStore[link];
        MuSap &s = *muSaps[link];
        s = MuSap{};
        s.suId = link;
        s.spId = link;
        s.pst.dstEnt = ENT_UM;
        s.pst.srcEnt = ENT_SM;
        s.pst.selector = 1;
    }
    Pst p = muSaps[link]->pst;
    // The link number serves as both suId and spId, which is why the upcalls can use suId directly
    // as a link number.
    return UmUiUmeBndReq(&p, link, link);
}

S16 UmConReq(U8 link)
{
    Pst p = muPst(link);
    return UmUiUmeConReq(&p, link, 0);
}

S16 UmDiscReq(U8 link)
{
    if (dbSmLiUme)
        SPrintf("UmDiscReq: suId %d\n", link);
    Pst p = muPst(link);
    return UmUiUmeDiscReq(&p, link);
}

// ROK means only that the request was handed over. The outcome arrives in MuLiUmeAddCfm, which
// passes it to LnkNsapAddCfm.
S16 AddApplNsap(U8 link, U8 len, const U8 *addr)
{
    Pst p = muPst(link);
    UmeAddr a = mkAddr(addr, len);
    UmUiUmeAddReq(&p, link, 0, &a);
    return ROK;
}

S16 DelApplNsap(U8 link, U8 len, const U8 *addr)
{
    Pst p = muPst(link);
    UmeAddr a = mkAddr(addr, len);
    UmUiUmeRemReq(&p, link, 0, &a);
    return ROK;
}

/* ---- upcalls ---- */
S16 MuLiUmeConCfm(Pst *, S16 suId)
{
    chk(suId, 26005);
    if (dbAnLiAmt)
        SPrintf("MuLiUmeConCfm SAP %d\n", suId);
    return ROK;
}

S16 MuLiUmeDiscInd(Pst *, S16 suId, Reason reason)
{
    chk(suId, 26011);
    if (dbAnLiAmt)
        SPrintf("MuLiUmeDiscInd: link: 0x%x, reason: 0x%x\n", suId, unsigned(reason));
    // Clears the link's prefix flag and address lists before the event goes out, so a handler of
    // EV_ILMI_DOWN finds no registrations of the ended session.
    LnkNsapIlmiDown(U8(suId));
    return LnkSigSta(U32(suId), EV_ILMI_DOWN, 1);
}

S16 MuLiUmeDiscCfm(Pst *, S16 suId)
{
    chk(suId, 26014);
    if (dbAnLiAmt)
        SPrintf("MuLiUmeDiscCfm:suId=%d Reconnect:COLDSTART\n", suId);
    return ROK;
}

S16 MuLiUmeAddInd(Pst *pst, S16 suId, const UmeAddr *prefix)
{
    chk(suId, 26017);
    PortRec *p = LnkPort(U8(suId));
    /* only a 13-octet prefix forms the link's address; another is refused */
    if (!prefix || prefix->len != 13 || !p) {
        if (prefix)
            UmUiUmeAddRsp(pst, suId, 0, 2, prefix);
        return ROK;
    }
    UmUiUmeAddRsp(pst, suId, 0, 1, prefix);
    // The link's own address is 13 prefix octets, six octets from offset 13 of the port's ATM
    // address, and a zero last octet: 13 + 6 + 1 = 20.
    UmeAddr a{};
    a.len = 20;
    memcpy(a.a, prefix->a, 13);
    memcpy(a.a + 13, p->addrBlk + ADDR_ATM + 13, 6);
    a.a[19] = 0;
    LnkCfgPrefix(U8(suId), prefix->a, prefix->len);
    // When this address is confirmed and equals the port's stored ATM address, LnkNsapAddCfm
    // raises EV_ILMI_UP.
    UmUiUmeAddReq(pst, suId, 0, &a);
    return ROK;
}

S16 MuLiUmeAddCfm(Pst *, S16 suId, U16 status, const UmeAddr *addr)
{
    chk(suId, 26020);
    static const char *const why[] = {
        nullptr, "Address Add failed with Too Big\n",   "Address Add failed with NoSuchName\n",
        nullptr, "Address Add failed with READ_ONLY\n", "Address Add failed with GEN_ERR\n"};
    // The table has entries 0 to 5, so a larger status must stop here before it is used as an
    // index. Null entries print nothing.
    if (status > 5)
        SError(26027, status);
    if (status == 0 && dbAnLiAmt)
        SPrintf("link %d: Address Registration COMPLETE\n", suId);
    if (why[status])
        SPrint(why[status]);
    return LnkNsapAddCfm(U8(suId), addr ? addr->a : nullptr, addr ? addr->len : 0, status);
}

S16 MuLiUmeRemInd(Pst *, S16 suId, const UmeAddr *)
{
    chk(suId, 26035);
    if (dbSmLiUme)
        SPrintf("MuLiUmeRemInd: link %d\n", suId);
    return ROK;
}

S16 MuLiUmeRemCfm(Pst *, S16 suId, U16 status, const UmeAddr *addr)
{
    chk(suId, 26038);
    static const char *const why[] = {nullptr,
                                      "Address Del failed with Too Big\n",
                                      nullptr,
                                      "Address Del failed with Bad Value\n",
                                      "Address Del failed with Read Only\n",
                                      "Address Del failed with GEN_ERR\n"};
    if (status > 5)
        SError(26046, status);
    if (dbAnLiAmt)
        SPrintf("link %d: Address Delete COMPLETE\n", suId);
    if (why[status])
        SPrint(why[status]);
    // LnkNsapDelCfm finds the pending removal by address alone. A null address goes on with length
    // 0, which it logs and drops.
    return LnkNsapDelCfm(U8(suId), addr ? addr->a : nullptr, addr ? addr->len : 0, status);
}

/* Upcalls the entity never makes: only their checks. */
S16 MuLiUmeConInd(Pst *, S16 suId, const void *param)
{
    chk(suId, 26001);
    if (!param)
        SError(26004, suId);
    return ROK;
}

S16 MuLiUmeUDatInd(Pst *, S16 suId, Buffer *)
{
    chk(suId, 26008);
    // No return follows because SError does not come back.
    SError(31070, suId);
}

S16 MuLiUmeFlcInd(Pst *, S16, Reason) { return ROK; }

/* The SAP check, then the upcall's name with the stack manager's UME trace. */
static S16 chkTrace(S16 suId, Seq base, const char *name)
{
    chk(suId, base);
    if (dbSmLiUme)
        SPrintf("%s: link %d\n", name, suId);
    return ROK;
}

S16 MuLiUmeNextInd(Pst *, S16 suId, const void *value)
{
    chk(suId, 26028);
    if (!value)
        SError(26031, suId);
    return chkTrace(suId, 26028, "MuLiUmeNextInd");
}

S16 MuLiUmeNextCfm(Pst *, S16 suId) { return chkTrace(suId, 26032, "MuLiUmeNextCfm"); }
S16 MuLiUmeExamCfm(Pst *, S16 suId) { return chkTrace(suId, 26053, "MuLiUmeExamCfm"); }

S16 ImeAutoConfInd(U32 sapId, const AutoConfVar *res, U32 count)
{
    chk(S16(sapId), 26047);
    if (dbSmLiUme)
        SPrintf("ImeAutoConfInd: link %d\n", int(sapId));
    // A separate flag is needed because rev 0 is itself a valid result.
    bool haveUni = false;
    U32 rev = 0, vciBits = 0;
    for (U32 i = 0; i < count; i++) {
        if (dbUmUiUme) {
            if (res[i].missing == 1)
                SPrintf("OID %d - noSuch\n", int(res[i].column));
            else
                SPrintf("OID %d - %u\n", int(res[i].column), res[i].value);
        }
        // A variable the peer lacks is passed over, so it changes no setting of the link.
        if (res[i].missing == 1)
            continue;
        if (res[i].column == 9) {
            haveUni = true;
            // Column 9 counts from 2 and LnkSetUniRev from 0: a value of 4 gives rev 2.
            if (res[i].value >= 2 && res[i].value <= 4)
                rev = res[i].value - 2;
            else {
                SPrint("ILMI Auto Configuration found Unknow UNI Version, using 3.0\n");
                rev = 0;
            }
        } else if (res[i].column == 7) {
            vciBits = res[i].value;
        }
    }
    if (haveUni)
        LnkSetUniRev(U8(sapId), rev);
    // Zero doubles as "not reported", so it leaves the link's limit alone.
    if (vciBits)
        LnkSetMaxVciBits(U8(sapId), vciBits);
    return ROK;
}

/* ---- local MIB writers ---- */
S16 SetSysGrp(U32 ifc, const U8 *rec)
{
    MibGroup *g = MibGetSystemGroup();
    U16 n;
    // The record holds four texts, each a length octet followed by its characters, at 0, 324, 580
    // and 836. The arc count is a U16 at 256, the arcs are U32 from 260, and the services octet is
    // at 1092. An arc count of 0 skips the object identifier.
    memcpy(&n, rec + 256, 2);
    if (n) {
        U32 o[128];
        if (n > 128)
            return 1;
        memcpy(o, rec + 260, n * 4u);
        if (MibSetOid(g, ifc, MIB_SYS_OBJECTID, o, n))
            return 1;
    }
    if (MibSetInt(g, ifc, MIB_SYS_SERVICES, rec[1092]))
        return 1;
    static const struct {
        U32 col;
        U32 at;
    } texts[] = {{MIB_SYS_DESCR, 0}, {MIB_SYS_CONTACT, 324}, {MIB_SYS_NAME, 580}, {MIB_SYS_LOCATION, 836}};
    // A text of length 0 is skipped, so the MIB keeps its present value.
    for (auto &t : texts)
        if (rec[t.at] && MibSetStr(g, ifc, t.col, rec + t.at + 1, rec[t.at]))
            return 1;
    return 0;
}

/* Vendor record: u16 length of text 1, u16 length of text 2, text 2 (20
 * octets), text 1 (16 octets), the integer, 16.1.1.2, 16.1.1.5. */
S16 SetNbMIB(U32 ifc, const U8 *rec)
{
    MibGroup *g = MibGetNncExtensions();
    U16 l1, l2;
    memcpy(&l1, rec, 2);
    memcpy(&l2, rec + 2, 2);
    if (MibSetInt(g, ifc, 2, rec[41]) || MibSetInt(g, ifc, 5, rec[42]))
        return 1;
    // The lengths must fit their fixed fields: text 2 fills 4 to 23, text 1 fills 24 to 39. These
    // values go to instance 0, unlike the two integers above, which belong to ifc.
    if (l1 > 16 || l2 > 20 || MibSetStr(g, 0, 1, rec + 24, l1) || MibSetStr(g, 0, 2, rec + 4, l2) ||
        MibSetInt(g, 0, 3, rec[40]))
        return 1;
    return 0;
}

/* The stack manager's MIB set-up of a link's ILMI SAP (MIB type at 64). */
void umSetMIB(U32 ifc, const U8 *mib)
{
    static U8 rec[1096];
    // The buffer is static, so without clearing it one link's texts could reach the next link.
    memset(rec, 0, sizeof rec);
    U32 type;
    memcpy(&type, mib + 64, 4);
    if (type > 2)
        SError(31066, S32(type));
    U32 cnt;
    memcpy(&cnt, mib, 4);
    if (type == 0) {
        cnt = 9;
        memcpy(rec + 260, makerAdapterId, sizeof makerAdapterId);
    } else if (cnt <= 15) {
        // Fifteen arcs are the most that fit: 4 + 15 * 4 = 64, where the type begins, and 260 + 60
        // = 320, below the contact at 324. A larger count becomes 0.
        memcpy(rec + 260, mib + 4, cnt * 4);
    } else {
        cnt = 0;
    }
    U16 c16 = U16(cnt);
    memcpy(rec + 256, &c16, 2);
    // Types 0 and 1 get the built-in name and contact. Type 2 writes the vendor record at 68
    // instead; its system texts stay empty and its services value is 0.
    if (type <= 1) {
        static const char name[] = "Brontavesk ATM Adapter";
        rec[580] = sizeof name - 1;
        memcpy(rec + 581, name, sizeof name - 1);
        rec[324] = sizeof makerContact - 1;
        memcpy(rec + 325, makerContact, sizeof makerContact - 1);
        rec[1092] = 8;
    } else if (SetNbMIB(ifc, mib + 68)) {
        SError(31071, S32(ifc));
    }
    if (SetSysGrp(ifc, rec))
        SError(31072, S32(ifc));
}

S16 SetPhysicalGroup(U32 ifc, const PhysGroupRow *r)
{
    MibGroup *g = MibGetAtmfPhysicalGroup();
    if (MibSetInt(g, 0, MIB_PHYS_IPNM, r->ipNmAddr) || MibSetStr(g, 0, MIB_PHYS_OSINSAP, nullptr, 0) ||
        MibSetStr(g, 0, MIB_PHYS_SYSID, r->esi, 6))
        return 1;
    /* an empty name is written too: it replaces the row's default */
    if (MibSetStr(g, ifc, MIB_PORT_MYIFNAME, r->ifName, r->ifNameLen > 32 ? 32 : r->ifNameLen))
        return 1;
    return 0;
}

// Maps revisions 0, 1 and 2 to 2, 3 and 4. On failure *v is not set, so callers must test the
// result first.
static S16 uniVersionOf(U32 rev, U32 *v)
{
    if (rev > 2)
        return 1;
    *v = rev + 2;
    return 0;
}

S16 SetAtmLayer(U32 ifc, U32 uniRev, AtmLayerRow *r)
{
    U32 ver;
    if (uniVersionOf(uniRev, &ver))
        return 1;
    // Written back into the caller's row before vals is built, so column 9 and the row agree
    // whatever the row held.
    r->uniVersion = ver;
    MibGroup *g = MibGetAtmfAtmLayerGroup();
    const U32 vals[14] = {r->maxVpcs,       r->maxVccs,    r->confVpcs,   r->confVccs,  r->maxVpiBits,
                          r->maxVciBits,    r->uniType,    r->uniVersion, r->devType,   r->ilmiVersion,
                          r->nniSigVersion, r->maxSvpcVpi, r->maxSvccVpi, r->minSvccVci};
    // Pairs with vals by index, so both must change together: index 5 is maxVciBits in column 7,
    // index 7 is uniVersion in column 9, the two columns ImeAutoConfInd reads.
    static const U32 cols[14] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 14; i++)
        if (MibSetInt(g, ifc, cols[i], vals[i]))
            return 1;
    return 0;
}

S16 SetAtmLayerUniVersion(U32 ifc, U32 uniRev)
{
    U32 ver;
    if (uniVersionOf(uniRev, &ver))
        return 1;
    return MibSetInt(MibGetAtmfAtmLayerGroup(), ifc, 9, ver);
}
