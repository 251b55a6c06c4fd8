/*
 * Signalling text tables (causes, message kinds, UNI versions) and the
 * address printers; they format into one shared line buffer. No lock:
 * scheduler thread or a single-threaded tool.
 */
#include <cstdio>
#include <cstring>

#include "sigapi.h"

static char gLine[128];
static void (*gOut)(const char *) = SPrint;

void SetDisplayOut(void (*out)(const char *text)) { gOut = out ? out : SPrint; }

struct CauseText {
    int cause;
    const char *text;
};
static const CauseText kCauses[] = {
    {1, " unallocated (unassigned) number"},
    {2, " no route to transit network"},
    {3, " no route to destination"},
    {10, " VPCI/VCI unacceptable"},
    {17, " user busy"},
    {18, " no user response"},
    {21, " call rejected"},
    {22, " number changed"},
    {23, " user rejects all calls with CLIR"},
    {27, " destination out of order"},
    {28, " invalid number format"},
    {30, " response to STATUS ENQUIRY"},
    {31, " normal unspecified"},
    {35, " requested VPCI/VCI unavailable"},
    {38, " network out of order"},
    {41, " Temporary failure"},
    {43, " access info discarded"},
    {45, " no VPCI/VCI unavailable"},
    {47, " resources unavailable, unspecified"},
    {49, " Quality of Service unavailable"},
    {51, " user cell rate unavailable"},
    {57, " bearer capability not authorized"},
    {58, " bearer capability not available"},
    {63, " Service or option unavailable"},
    {65, " bearer capability not implemented"},
    {73, " unsupported comb. of traffic parameters"},
    {81, " invalid call reference"},
    {82, " identified channel does not exist"},
    {88, " incompatible destination"},
    {89, " invalid endpoint reference"},
    {91, " invalid transit network selection"},
    {92, " too many add party requests"},
    {93, " AAL paramteres cannot be supported"},
    {96, " mandatory info element is missing"},
    {97, " message type not implemented"},
    {99, " info element not implemented"},
    {100, " invalid info element"},
    {101, " msg type not compatible with call state"},
    {102, " recovery on timer expiry"},
    {104, " incorrect message length"},
    {111, " protocol error, unspecified"},
    {127, " opt info el content error (non-standard)"},
    {128, " next node unreachable"},
};

const char *getReasonStr(int cause)
{
    for (const CauseText &c : kCauses)
        if (c.cause == cause)
            return c.text;
    return " Unknown Reason Code";
}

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
    int o = snprintf(gLine, sizeof gLine, "%s", lead);
    for (int i = 0; i < n; i++)
        o += snprintf(gLine + o, sizeof gLine - size_t(o), i ? ":%02x" : "%02x", b[i]);
    snprintf(gLine + o, sizeof gLine - size_t(o), "\n");
    gOut(gLine);
}

S16 DisplayAtmAddress(const U8 *ptyAddr)
{
    if (!(ptyAddr[0] & 1)) {
        if (debugMask & 16)
            gOut("DisplayAtmAddress: No Address Def\n");
        return 1;
    }
    colonHex("\t", ptyAddr + 4, 20);
    return 0;
}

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
