/*
 * Layer-manager indications: the Q.SAAL, Q.93B and UME upcalls to the stack
 * manager, the last SSCOP status and Q.93B accounting record, the status
 * indication throttle. Daemon thread only.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "q93b.h"
#include "qsaal_kit.h"
#include "sigd.h"
#include "ume.h"

// Checks what the signalling layers report to the stack manager, prints it, and turns Q.SAAL link
// changes into EV_QSAAL_UP and EV_QSAAL_DOWN. Other indications on a Q.SAAL connection pass a
// throttle that all links share and that a link coming up resets. Status answers meet their
// readers in this array: SmMiLasStaCfm stores each confirm here, and GetSaalStatus reads one word
// after its own request. A null message, or one of a kind a handler rejects, ends in SError, which
// does not return.
U32 ApiAsStaCfm[6];
static U8 ApiAcnt[608];
// indCount counts indications since the last reset or wrap; indNext is the count at which the next
// one is printed.
static U32 indCount, indNext = 1;
// Caps the doubling of indNext and wraps indCount, so printing thins out but never stops for good.
static const U32 kIndLimit = 180;

// Declared apart from its definition because GCC does not take the attribute there. It makes the
// compiler check the arguments against the format.
static void lmPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void lmPrint(const char *fmt, ...)
{
    char t[256];
    va_list ap;
    va_start(ap, fmt);
    // Output beyond 255 characters is cut, which is one reason the long traces below are printed
    // in pieces.
    vsnprintf(t, sizeof t, fmt, ap);
    va_end(ap);
    SPrint(t);
}

void smResetThrottle(void)
{
    indCount = 0;
    indNext = 1;
}

/* Text of a status-indication code; null: fatal. */
static const char *asCodeText(U16 code)
{
    // Codes not listed, such as 6, 10 to 25 and 39, reach the null at the end, which codeText
    // treats as fatal. A new code needs its text here before it can be printed.
    switch (code) {
    case 1:
        return "resource unavailable\n";
    case 2:
        return "invalid parameter values, event=%d\n";
    // An empty text differs from null: these codes are known and add nothing to the output.
    case 3:
    case 4:
    case 9:
        return "";
    case 5:
        return "invalid event, event=%d\n";
    case 7:
        return "SSCOP vcc configured/connected\n";
    case 8:
        return "SSCOP vcc down\n";
    case 26:
        return "SSCOP: SD (UNI 3.0/3.1) or SDP (UNI 3.0 only) PDU\n";
    case 27:
        return "SSCOP: BGN\n";
    case 28:
        return "SSCOP: BGAK\n";
    case 29:
        return "SSCOP: BGREJ\n";
    case 30:
        return "SSCOP: END\n";
    case 31:
        return "SSCOP: ENDAK\n";
    case 32:
        return "SSCOP: POLL\n";
    case 33:
        return "SSCOP: STAT\n";
    case 34:
        return "SSCOP: USTAT\n";
    case 35:
        return "SSCOP: RS\n";
    case 36:
        return "SSCOP: RSAK\n";
    case 37:
        return "SSCOP (UNI 3.1 only): ER\n";
    case 38:
        return "SSCOP (UNI 3.1 only): ERAK\n";
    case 40:
        return "SSCOP: VT(CC) >= MaxCC\n";
    case 41:
        return "SSCOP: Timer_NO_RESPONSE expiry\n";
    case 42:
        return "SSCOP: SD, POLL, or SDP N(S) error\n";
    case 43:
        return "SSCOP: STAT N(PS) error\n";
    case 44:
        return "SSCOP: STAT N(R) or list elements error\n";
    case 45:
        return "SSCOP: USTAT N(R) or list elements error\n";
    case 46:
        return "SSCOP: PDU length violation\n";
    case 47:
        return "SSCOP: Sequence gap detected, count=%ld\n";
    case 48:
        return "SSCOP (UNI 3.1 only): Lack of credit\n";
    case 49:
        return "SSCOP (UNI 3.1 only): Credit obtained\n";
    case 50:
        return "SSCF (UNI 3.0 only): Misuse of SSCOP, AA-RESYNC.ind received\n";
    }
    return nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
/* The text of an indication's code, appended to out. */
static void codeText(const AsMngmt *m, std::string *out)
{
    U16 code = m->t.staInd.errorCode;
    const char *t = asCodeText(code);
    if (!t) {
        // The text gathered so far, including a caller's heading, must be printed now, since
        // SError does not come back.
        SPrint(out->append("?\n").c_str());
        SError(6809, code);
    }
    char b[256];
    // The branches match the placeholders in asCodeText: %ld for 47, %d for 2 and 5, none
    // elsewhere. A text that gains a placeholder needs a branch here too. Only AS_STDLC supplies a
    // count; other elements show 0.
    if (code == 47)
        snprintf(b, sizeof b, t, long(m->hdr.elmnt == AS_STDLC ? m->t.staInd.count : 0));
    else if (code == 2 || code == 5)
        snprintf(b, sizeof b, t, m->t.staInd.event);
    else
        snprintf(b, sizeof b, "%s", t);
    out->append(b);
}
#pragma GCC diagnostic pop

static void printCode(const AsMngmt *m)
{
    std::string t;
    codeText(m, &t);
    SPrint(t.c_str());
}

S16 SmMiLasStaInd(Pst *, AsMngmt *m)
{
    if (!m)
        SError(6801, 0);
    const AsStaInd &s = m->t.staInd;
    U16 link = m->hdr.elmntInst;
    if (dbAnLiAmt) {
        // With dbAnLiAmt alone only the code's text is printed. With both flags the fields come
        // first and end in ")=", so that printCode completes the line. Neither output is
        // throttled.
        if (dbSmMiLas) {
            switch (m->hdr.elmnt) {
            case AS_STDLSAP:
                SPrint("SmMiLasStaInd(elmnt=STDLSAP\n");
                lmPrint("  suId=%d,swtch=%d,errorCode=%d,event=%d,asxIntState=%d,aalIntState=%d)=", s.suId, s.swtch,
                        s.errorCode, s.event, s.asxIntState, s.aalIntState);
                break;
            case AS_STDLC:
                SPrint("SmMiLasStaInd(elmnt=STDLC\n");
                lmPrint("  suId=%d,spConnId=%ld,vpi=%d,vci=%d,", s.suId, long(s.spConnId), s.vpi, s.vci);
                lmPrint("swtch=%d,errorCode=%d,event=%d,asxIntState=%d,sscfState=%d,", s.swtch, s.errorCode, s.event,
                        s.asxIntState, s.sscfState);
                lmPrint("sscopState=%d,aalIntState=%d,count=%ld)=", s.sscopState, s.aalIntState, long(s.count));
                break;
            case AS_STAALSAP:
                SPrint("SmMiLasStaInd(elmnt=STAALSAP\n");
                lmPrint("  suId=%d,swtch=%d,errorCode=%d,event=%d,aalIntState=%d)=", s.suId, s.swtch, s.errorCode,
                        s.event, s.aalIntState);
                break;
            default:
                // Reached only with both traces on; otherwise an unknown element returns quietly
                // below.
                SError(6808, m->hdr.elmnt);
            }
        }
        printCode(m);
    }
    // Only connection indications can change the link state or count toward the throttle.
    if (m->hdr.elmnt != AS_STDLC)
        return ROK;
    switch (s.errorCode) {
    case AS_LINK_UP:
        lmPrint("%s Q.SAAL link=%d  UP\n", getTimeStampString(), link);
        LnkSigSta(link, EV_QSAAL_UP, 1);
        // After a link comes up, the next counted indication is printed at once, on whichever link
        // it occurs.
        smResetThrottle();
        return ROK;
    case AS_LINK_DOWN:
        // A DOWN for a link that is not up is dropped, so a repeated one sends no second event.
        // The range test comes first because the cast to U8 would turn link 256 into 0.
        if (link < LnkGetNmbLnks() && isQSAALUp(U8(link))) {
            LnkSigSta(link, EV_QSAAL_DOWN, 1);
            lmPrint("%s Q.SAAL link=%d  DOWN\n", getTimeStampString(), link);
        }
        return ROK;
    case AS_VCC_UP:
    // These return before the counter, so normal connection set-up does not use up the throttle.
    case AS_VCC_DOWN:
        return ROK;
    }
    indCount++;
    // The 181st indication sets the count back to 0 and is not printed. indNext stays as it was,
    // so after a full first round only one in 181 is printed.
    if (indCount > kIndLimit) {
        indCount = 0;
        return ROK;
    }
    if (indCount == indNext) {
        /* a peer's protocol errors, limited per link as well: a link going up
         * and down resets the throttle, not the limit */
        static U8 linkKey[256];
        char head[128];
        snprintf(head, sizeof head, "%s Q.SAAL Indication on link=%d: ", getTimeStampString(), link);
        std::string t = head;
        codeText(m, &t);
        // The address of the link's array element is the key for the per-link limit; its contents
        // are not used here. The mask keeps the index in the array, so links 0 and 256 share a
        // key.
        SPrintFrom(&linkKey[link & 0xFF], t.c_str(), 8);
        // Prints fall at counts 1, 2, 4 and so on to 128, then at 180, because 256 exceeds the
        // limit.
        indNext = indNext * 2 > kIndLimit ? kIndLimit : indNext * 2;
    }
    return ROK;
}

S16 SmMiLasStsCfm(Pst *, AsMngmt *m)
{
    if (!m)
        SError(6802, 0);
    if (dbSmMiLas)
        lmPrint("[SM] [Q.SAAL] SmMiLasStsCfm(link=%d)\n", m->hdr.elmntInst);
    // A statistics confirm is followed by a status request for the same link's SAP. Its answer
    // goes through SmMiLasStaCfm and overwrites ApiAsStaCfm.
    AsMngmt r{};
    r.hdr.ent = ENT_AS;
    r.hdr.elmnt = AS_STDLSAP;
    r.hdr.elmntInst = m->hdr.elmntInst;
    return AsMiLasStaReq(&smAsPst, &r);
}

S16 SmMiLasStaCfm(Pst *, AsMngmt *m)
{
    if (!m)
        SError(6803, 0);
    // The array's size sets the length copied. There is one array for all links, so it holds just
    // the latest confirm.
    memcpy(ApiAsStaCfm, &m->t.staCfm, sizeof ApiAsStaCfm);
    return ROK;
}

S16 SmMiLasUDatInd(Pst *, AsMngmt *m, Buffer *b)
{
    if (!m)
        SError(6805, 0);
    if (!b)
        SError(6806, 0);
    if (dbSmMiLas) {
        lmPrint("[SM] [Q.SAAL] SmMiLasUDatInd(su=%d,vpi=%d,vci%d,sw=%d,ci=%d)\n", m->t.staInd.suId, m->t.staInd.vpi,
                m->t.staInd.vci, m->t.staInd.swtch, int(m->t.staInd.spConnId));
        SPrntMsg(b, 0, 0);
    }
    // The buffer is given back here whether or not it was traced, so it must not be used
    // afterwards.
    SPutMsg(b);
    return ROK;
}

U8 GetSaalStatus(U8 link)
{
    AsMngmt r{};
    r.hdr.ent = ENT_AS;
    r.hdr.elmnt = AS_STDLC;
    r.hdr.elmntInst = link;
    // The status is read as soon as this call returns, so the result depends on SmMiLasStaCfm
    // having run by then. 255 reports a refused request.
    if (AsMiLasStaReq(&smAsPst, &r) != ROK)
        return 255;
    return U8(ApiAsStaCfm[2]);
}

/* ---- Q.93B ---- */
S16 AmMiLamStaInd(Pst *, AmMngmt *m)
{
    if (!m || m->hdr.entity != ENT_AM || m->hdr.msgType != AM_TSTAIND)
        SError(6753, 0);
    const DateTime &d = m->hdr.dt;
    lmPrint("%2d:%2d:%2d %d/%d/%d Q.93B Status Indication on %s %d: ", d.hour, d.min, d.sec, d.month, d.day, d.year,
            m->hdr.elmnt == AM_STTSAP ? "TSAP" : "DLSAP", m->hdr.elmntInst);
    static const char *const txt[] = {nullptr,
                                      "SAP down - maximum number of Restarts sent\n\n",
                                      "Virtual channel (%d, %d) down  maximum number of Restarts sent\n",
                                      "Primitive received with invalid SAP id\n\n",
                                      "Primitive (%d) incompatible with SAP state\n\n",
                                      "Primitive (%d) unknown\n\n",
                                      "Primitive (%d) has invalid parameters\n\n",
                                      "Resources unavailable - out of memory\n\n",
                                      "SAP disconnecting \n\n",
                                      "SAP connected \n\n",
                                      "SAP restarting \n\n",
                                      nullptr,
                                      "SAP connecting \n\n"};
    U16 cause = m->cfm.reason;
    // The range test must precede the lookup, as the table ends at 12. Causes 0 and 11 have no
    // text and are fatal as well.
    if (cause == 0 || cause > 12 || !txt[cause])
        SError(6754, cause);
    lmPrint(txt[cause], 0, 0);
    return ROK;
}

S16 AmMiLamStaCfm(Pst *, AmMngmt *m)
{
    if (!m || m->hdr.entity != ENT_AM || m->hdr.msgType != AM_TSTA)
        SError(6756, 0);
    const DateTime &d = m->hdr.dt;
    lmPrint("[SM] [Q.93B] %d/%d/%d %02d:%02d:%02d Received Status Confirm\n", d.month, d.day, d.year, d.hour, d.min,
            d.sec);
    switch (m->hdr.elmnt) {
    case AM_STTSAP:
        lmPrint("[SM] [Q.93B] TSAP %d: SAP state = %d\n\n", m->hdr.elmntInst, m->t.sta.state);
        return ROK;
    case AM_STDLSAP:
        lmPrint("[SM] [Q.93B] DLSAP %d: SAP state = %d\n\n", m->hdr.elmntInst, m->t.sta.state);
        return ROK;
    case AM_STSID:
        lmPrint("[SM] [Q.93B] System Id: Main Version\t= %d\n", m->t.sysId.mVer);
        lmPrint("[SM] [Q.93B] System Id: Main Revision\t= %d\n", m->t.sysId.mRev);
        lmPrint("[SM] [Q.93B] System Id: Branch Version\t= %d\n", m->t.sysId.bVer);
        lmPrint("[SM] [Q.93B] System Id: Branch Revision\t= %d\n", m->t.sysId.bRev);
        // The part number may be null, which %s must not receive.
        lmPrint("[SM] [Q.93B] System Id: Part Number\t= %s\n\n", m->t.sysId.ptNmb ? m->t.sysId.ptNmb : "");
        return ROK;
    }
    SError(6757, m->hdr.elmnt);
}

S16 AmMiLamAcntInd(Pst *, AmMngmt *m)
{
    if (!m || m->hdr.entity != ENT_AM || m->hdr.msgType != AM_TACNT)
        SError(6760, 0);
    // Clearing first leaves nothing of the previous call in the gaps between fields.
    memset(ApiAcnt, 0, sizeof ApiAcnt);
    // Fixed offsets: ticks at 24 to 27, source length at 28 and address at 29 to 48, destination
    // length at 51 and address at 52 to 71. Both addresses are copied as 20 octets whatever their
    // length says.
    memcpy(ApiAcnt + 24, &m->t.acnt.ticks, 4);
    ApiAcnt[28] = m->t.acnt.srcLen;
    memcpy(ApiAcnt + 29, m->t.acnt.src, 20);
    ApiAcnt[51] = m->t.acnt.dstLen;
    memcpy(ApiAcnt + 52, m->t.acnt.dst, 20);
    return ROK;
}

/* ---- ILMI entity: printed only with the UME layer-manager trace ---- */
S16 SmMiLumStaInd(Pst *, UmMngmt *m)
{
    if (!m)
        SError(6851, 0);
    DateTime now;
    if (SGetDateTime(&now) != ROK)
        SError(6852, 0);
    if (dbSmMiLum) {
        U16 ev;
        // The event is the first two octets of the body in host byte order; memcpy reads it
        // without relying on alignment.
        memcpy(&ev, m->body, 2);
        lmPrint("[UME] SmMiLumStaInd(su=%d,ev=%d,ui=%d,ume=%d,li=%d)=", m->elmntInst, ev, m->body[2], m->body[3],
                m->body[4]);
        SPrint(ev == 3 ? "PROT_ST_UP\n" : ev == 4 ? "PROT_ST_DN\n" : "?\n");
    }
    return ROK;
}

S16 SmMiLumStsCfm(Pst *, U8 action, UmMngmt *m)
{
    if (!m)
        SError(6854, 0);
    if (dbSmMiLum)
        lmPrint("[UME] SmMiLumStsCfm(action=%d, link=%d)\n", action, m->elmntInst);
    return ROK;
}

S16 SmMiLumStaCfm(Pst *, UmMngmt *m)
{
    if (!m)
        SError(6855, 0);
    // Checked before the trace flag, so an unexpected element is fatal even when nothing is
    // printed.
    if (m->elmnt != UM_STDLSAP && m->elmnt != UM_STSID)
        SError(6856, m->elmnt);
    if (dbSmMiLum)
        lmPrint("[UME] SmMiLumStaCfm(link=%d)\n", m->elmntInst);
    return ROK;
}
