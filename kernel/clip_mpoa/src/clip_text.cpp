/*
 * Classical IP codes, states and addresses as text, for the module's
 * warnings and for clipdump (which compiles this same file). Results live in
 * static buffers that the next call overwrites; no lock.
 */
#include <stdio.h>
#include <string.h>

#include "clip_rec.h"

// Turns numeric codes into fixed strings and formats MAC, LAN destination and ATM addresses. The
// address formatters share this buffer, so two of them in one print call would show the same text
// twice; copy the first result before making the second call. The longest text is an ATM address,
// 40 digits and two separators. clip_vcctype and clip_macstate keep buffers of their own for
// unknown values.
static char ipbuff[128];

const char *clip_boolean(int v) { return v ? "Yes" : "No"; }

const char *clip_lantypestring(int code)
{
    switch (code) {
    case 0:
        return "Unspec";
    case 1:
        return "LLC Encapsulated";
    case 2:
        return "Other";
    default:
        return "Unknown";
    }
}

// Both tables are indexed by the frame size code and must stay in step: code 3 is "9180" in one
// and 9180 in the other.
static const char *const frmsz_text[] = {"Unspec", "1516", "4494", "9180", "9188", "9222", "18000"};
static const int frmsz_size[] = {0, 1516, 4494, 9180, 9188, 9222, 18000};

const char *clip_framesizestring(int code) { return code >= 0 && code <= 6 ? frmsz_text[code] : "Unknown"; }

// Returns 0 for the unspecified code and for unknown codes alike, so a caller cannot tell them
// apart.
int clip_frameszcode_to_size(int code) { return code >= 1 && code <= 6 ? frmsz_size[code] : 0; }

const char *clip_macaddrstring(const uint8_t *mac)
{
    static const char digits[] = "0123456789ABCDEF";
    char *p = ipbuff;
    for (int i = 0; i < 6; i++) {
        if (i)
            *p++ = ':';
        *p++ = digits[mac[i] >> 4];
        *p++ = digits[mac[i] & 0xf];
    }
    *p = 0;
    return ipbuff;
}

const char *clip_landeststring(const uint8_t *rec)
{
    uint16_t kind, v;
    // Copied with memcpy, so rec need not be aligned; the value is read in the CPU's own byte
    // order.
    memcpy(&kind, rec, 2);
    switch (kind) {
    case 0:
        snprintf(ipbuff, sizeof(ipbuff), "----");
        break;
    case 1:
        return clip_macaddrstring(rec + 2);
    case 2:
        memcpy(&v, rec + 6, 2);
        snprintf(ipbuff, sizeof(ipbuff), "%4x", v);
        break;
    default:
        break;
    }
    return ipbuff;
}

const char *clip_atmaddrstring(const uint8_t *a)
{
    snprintf(ipbuff, sizeof(ipbuff), "%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x-%2x%2x%2x%2x%2x%2x/%2x", a[0], a[1], a[2],
             a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18],
             a[19]);
    // The %2x fields pad with blanks, so byte 0x07 comes out as " 7" and becomes "07" here. The
    // format itself contains no blanks that this could spoil.
    for (char *p = ipbuff; *p; p++)
        if (*p == ' ')
            *p = '0';
    return ipbuff;
}

const char *clip_vcctype(int type)
{
    static char buf[32];
    switch (type) {
    case 0:
        return "vc_unknown";
    case 1:
        return "itu_signal";
    case 2:
        return "atmf_ilmi";
    case VC_1577_LLC:
        return "LLC_Encaps";
    case VC_1577_NULL:
        return "NULL_Encaps";
    default:
        snprintf(buf, sizeof(buf), "Unknown(%d)", type);
        return buf;
    }
}

const char *clip_drvstate(int state)
{
    switch (state) {
    case CLIP_ST_IDLE:
        return "IDLE";
    case CLIP_ST_INIT:
        return "INIT";
    case CLIP_ST_TERMINATE:
        return "TERMINATE";
    case CLIP_ST_ARP_SERVER_UP:
        return "ARP_SERVER_UP";
    case CLIP_ST_READY:
        return "READY";
    default:
        return "UKN";
    }
}

const char *clip_macstate(int state)
{
    // Indexed by state, so the order must follow the state values. Each name is padded to seven
    // characters to keep columns aligned, and "Unk(12)" has the same width.
    static const char *const names[] = {"Empty  ", "WaitVCC", "Active ", "ARPResp", "InARP R", "Verify "};
    static char buf[32];
    if (state >= 0 && state <= 5)
        return names[state];
    snprintf(buf, sizeof(buf), "Unk(%2d)", state);
    return buf;
}
