/*
 * Signalling text tables (causes, message kinds, UNI versions) and the
 * address printers; they format into one shared line buffer. No lock:
 * scheduler thread or a single-threaded tool.
 */
#include <cstdio>
#include <cstring>

#include "atm_cause_text.h"
#include "sigapi.h"

// Turns signalling codes and addresses into printable text. The lookups return constant strings
// and never null, while the address printers build a line in gLine and hand it to gOut. Each
// printed line overwrites the one before, so an output function that keeps the text must copy it.
static char gLine[128];
static void (*gOut)(const char *) = SPrint;

// Null restores SPrint, so gOut can be called without a check.
void SetDisplayOut(void (*out)(const char *text)) { gOut = out ? out : SPrint; }

struct CauseText {
    int cause;
    const char *text;
};
static const CauseText kCauses[] = {
    ATM_CAUSE_TEXTS{128, " next node unreachable"},
};

const char *getReasonStr(int cause)
{
    for (const CauseText &c : kCauses)
        if (c.cause == cause)
            return c.text;
    return " Unknown Reason Code";
}

// Indexed by the event kind, so the order is part of the interface: 3 is Setup, 18 is Progress.
static const char *const kEvnts[] = {
    "Call Proceeding",
    "Connect",
    "Connect Acknowledge",
    "Setup",
    "Release",
    "Release Complete",
    "Status",
    "Status Enquiry",
    "Restart",
    "Restart Acknowledge",
    "Add Party",
    "Add Party Acknowledge",
    "Add Party Reject",
    "Drop Party",
    "Drop Party Acknowledge",
    "Alerting",
    "Party Alerting",
    "Notify",
    "Progress",
};

const char *getCallEvntStr(int kind)
{
    if (kind < 0 || kind >= int(sizeof kEvnts / sizeof kEvnts[0]))
        return "Unknown Event Type";
    return kEvnts[kind];
}

const char *getApiUniStr(int rev)
{
    static const char *const v[] = {"UNI 3.0", "UNI 3.1", "UNI 4.0"};
    return rev >= 0 && rev < 3 ? v[rev] : "Unknown Version";
}

/* Writes n octets as "%02x" joined by colons into gLine after `lead`. */
static void colonHex(const char *lead, const U8 *b, int n)
{
    // snprintf returns the length it wanted, so n must keep the line within gLine; 20 octets after
    // three spaces take 63 characters.
    int o = snprintf(gLine, sizeof gLine, "%s", lead);
    for (int i = 0; i < n; i++)
        o += snprintf(gLine + o, sizeof gLine - size_t(o), i ? ":%02x" : "%02x", b[i]);
    snprintf(gLine + o, sizeof gLine - size_t(o), "\n");
    gOut(gLine);
}

S16 DisplayAtmAddress(const U8 *ptyAddr)
{
    // Bit 0 of the first byte marks the address as present; the 20 octets start at offset 4.
    if (!(ptyAddr[0] & 1)) {
        if (debugMask & 16)
            gOut("DisplayAtmAddress: No Address Def\n");
        return 1;
    }
    colonHex("\t", ptyAddr + 4, 20);
    return 0;
}

// out needs up to 42 bytes: 40 digits, the space after the 13-octet prefix and the terminator. A
// len outside 0 to 20 is clamped.
char *nsapToAsc(const U8 *addr, int len, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    char *p = out;
    if (len < 0)
        len = 0;
    if (len > 20)
        len = 20;
    for (int i = 0; i < len; i++) {
        if (i == 13)
            *p++ = ' ';
        *p++ = hex[addr[i] >> 4];
        *p++ = hex[addr[i] & 15];
    }
    *p = '\0';
    return out;
}

S16 DisplayEsi(const U8 *esi)
{
    snprintf(gLine, sizeof gLine, "%02x:%02x:%02x:%02x:%02x:%02x\n", esi[0], esi[1], esi[2], esi[3], esi[4], esi[5]);
    gOut(gLine);
    return 0;
}

S16 DisplayPrefix(const U8 *prefix)
{
    colonHex("", prefix, 13);
    return 0;
}

S16 DisplayNsapAddr(const U8 *addr)
{
    colonHex("   ", addr, 20);
    return 0;
}

S16 DisplayPdu(const void *)
{
    gOut("Contents of PDU structure:\n");
    return 0;
}
