/*
 * LAN Emulation texts: code-to-text tables and the address and TLV
 * formatters. The formatters share one static buffer (not reentrant); the
 * callers in the module hold the adapter lock, the tools are single-threaded.
 */
#include "lane_text.h"

#include "atm_cause_text.h"

#include <stdio.h>

namespace
{

// The code is stored with its text instead of being the array index, so tables may have gaps and
// list codes in any order.
struct code_text {
    int code;
    const char *text;
};

// Linear search, first match wins. The table size is deduced from the argument, so adding a row
// needs no count changed; a code without a row gives the caller's placeholder, never null.
template <size_t N> const char *lookup(const code_text (&t)[N], int code, const char *other)
{
    for (const code_text &e : t)
        if (e.code == code)
            return e.text;
    return other;
}

// A returned text lasts until the next formatter call. Callers that need two addresses at once
// must copy the first.
char le_buf[256];

const char hexd[] = "0123456789abcdef";

// Writes two digits a byte and no terminator, and returns the position after them so that calls
// can be chained; the caller ends the string.
char *put_hex(char *p, const uint8_t *b, int n)
{
    for (int i = 0; i < n; i++) {
        *p++ = hexd[b[i] >> 4];
        *p++ = hexd[b[i] & 0xf];
    }
    return p;
}

const code_text lantype_t[] = {{0, "Unspec"}, {1, "802.3"}, {2, "802.5"}, {3, "Other"}};
// Sorted by size, not by code: 1580 is code 5, as in lec_frame_bytes().
const code_text framesize_t[] = {{0, "Unspec"}, {1, "1516"}, {5, "1580"}, {2, "4544"}, {3, "9234"}, {4, "18190"}};
const code_text reqtype_t[] = {{0, "REQUEST"}, {1, "RESPONSE"}};
const code_text rdytype_t[] = {{0, "QUERY"}, {1, "IND"}};
const code_text opcode_t[] = {{1, "CONFIG"}, {2, "JOIN"},  {3, "READY"}, {4, "REGISTER"}, {5, "UNREGISTER"},
                              {6, "ARP"},    {7, "FLUSH"}, {8, "NARP"},  {9, "TOPOLOGY"}};
// Code 3 and codes 11 to 19 have no row and print as the placeholder.
const code_text err_t[] = {{0, "SUCCESS"},
                           {1, "Version Not Supported"},
                           {2, "Invalid Request Parameters"},
                           {4, "Duplicate LAN Destination Registration"},
                           {5, "Duplicate ATM Address"},
                           {6, "Insufficient Resources"},
                           {7, "Access Denied"},
                           {8, "Invalid Requester LECID"},
                           {9, "Invalid LAN Destination"},
                           {10, "Invalid ATM Address"},
                           {20, "No Config"},
                           {21, "LECS Error"},
                           {22, "Insufficient Info"}};
const code_text trafficcls_t[] = {{0, "ABR"}, {1, "VBR"}, {2, "CBR"}};
const code_text vcctype_t[] = {{0, "VC_UNKNOWN"},
                               {1, "itu_signal"},
                               {2, "atmf_ilmi"},
                               {17, "lane_control"},
                               {18, "lane_control"},
                               {19, "lane_control"},
                               {20, "lane_multi_802_3"},
                               {22, "lane_multi_802_3"},
                               {21, "lane_multi_802_5"},
                               {23, "lane_multi_802_5"},
                               {32, "lane_selmult_802_3"},
                               {33, "lane_selmult_802_5"},
                               {24, "lane_data_802_3"},
                               {25, "lane_data_802_5"},
                               {65, "1577_control"},
                               {66, "1577_data_llc"},
                               {67, "1577_data_null"},
                               {138, "1577_pvc_data_llc"},
                               {137, "1577_pvc_data_null"},
                               {129, "brdg_pvc_8023_data_null"},
                               {131, "brdg_pvc_8023_data_llc"},
                               {130, "brdg_pvc_8025_data_null"},
                               {132, "brdg_pvc_8025_data_llc"}};
// LES types need their own table because the numbers overlap: 33 is the LES's control-direct here
// but the LEC's selective multicast in vcctype_t. The caller has to know which component owns the
// VC.
const code_text lesvcctype_t[] = {{1, "itu_signal"},
                                  {2, "atmf_ilmi"},
                                  {33, "lane_control_direct"},
                                  {34, "lane_control_distribute"},
                                  {35, "lane_multi_send_802_3"},
                                  {36, "lane_multi_send_802_5"},
                                  {37, "lane_multi_forward_802_3"},
                                  {38, "lane_multi_forward_802_5"}};
const code_text lecmacstate_t[] = {{0, "idle"},    {1, "dead"},  {2, "arp"},   {3, "bus"},      {4, "arp_bus"},
                                   {5, "wait_vc"}, {6, "flush"}, {7, "ready"}, {8, "reverify"}, {9, "hold"}};
const code_text lecstate_t[] = {
    {0, "Not enabled"},       {1, "Enabled"},   {2, "Terminate"}, {3, "Configuration complete"}, {4, "Join complete"},
    {5, "Register complete"}, {6, "Bus found"}, {7, "Ready"},     {8, "Bus reconnect"}};
const code_text lesstate_t[] = {{0, "Not enabled"}, {1, "Enabled"}};
// Rows follow LECS_ST_DISABLED to LECS_ST_OPERATIONAL in lecs.h.
const code_text lecsstate_t[] = {{0, "Not enabled"},
                                 {1, "Enabled"},
                                 {2, "Enabled (link down)"},
                                 {3, "Enabled (registering LECS address)"},
                                 {4, "Enabled and operational"}};
// Rows follow the LES_CL_ values in les_rec.h, and the next table the BUS_CL_ values; 1 is "dead"
// in this one and "signaling_a" in the other.
const code_text leslesstate_t[] = {{0, "idle"},        {1, "dead"},        {2, "joining"},
                                   {3, "signaling_a"}, {4, "signaling_b"}, {5, "operational"}};
const code_text lesbusstate_t[] = {{0, "idle"}, {1, "signaling_a"}, {2, "signaling_b"}, {3, "active"}};
// The rows come from a macro in atm_cause_text.h, so cause texts are changed there.
const code_text relreason_t[] = {ATM_CAUSE_TEXTS};
} // namespace

const char *le_boolean(int v) { return v ? "Yes" : "No"; }
const char *le_lantypestring(int code) { return lookup(lantype_t, code, "XXXXX"); }
const char *le_framesizestring(int code) { return lookup(framesize_t, code, "XXXXX"); }
const char *le_reqtypestring(int code) { return lookup(reqtype_t, code, "XXXXXXXXXX"); }
const char *le_rdytypestring(int code) { return lookup(rdytype_t, code, "XXXXXXXXXX"); }
const char *le_opcodestring(int code) { return lookup(opcode_t, code, "XXXXXXXXXX"); }
const char *le_errstring(int code) { return lookup(err_t, code, "XXXXXXXXXX"); }
const char *le_trafficclsstr(int code) { return lookup(trafficcls_t, code, "XXX"); }
// Everything except 8 reads as UBR, so unlike the table lookups this gives no sign of an unknown
// code.
const char *le_servicetype(int code) { return code == 8 ? "ABR" : "UBR"; }
const char *le_vcctype(int code) { return lookup(vcctype_t, code, "XXX"); }
const char *le_lesvcctype(int code) { return lookup(lesvcctype_t, code, "XXX"); }
const char *le_lecmacstate(int code) { return lookup(lecmacstate_t, code, "XXX"); }
const char *le_lecstate(int code) { return lookup(lecstate_t, code, "XXX"); }
const char *le_lesstate(int code) { return lookup(lesstate_t, code, "XXX"); }
const char *le_lecsstate(int code) { return lookup(lecsstate_t, code, "XXX"); }
const char *le_leslesstate(int code) { return lookup(leslesstate_t, code, "XXX"); }
const char *le_lesbusstate(int code) { return lookup(lesbusstate_t, code, "XXX"); }
const char *le_relreason(int cause) { return lookup(relreason_t, cause, " Unknown Reason Code"); }

const char *le_macaddrstring(const uint8_t *m)
{
    snprintf(le_buf, sizeof(le_buf), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return le_buf;
}

// Splits the 20 bytes into a 13-byte prefix, the 6-byte ESI and the selector, so an address with
// selector 0x23 ends in "/23". The text takes 26 + 1 + 12 + 1 + 2 = 42 characters plus the
// terminator.
const char *le_atmaddrstring(const uint8_t *a)
{
    char *p = put_hex(le_buf, a, 13);
    *p++ = '-';
    p = put_hex(p, a + 13, 6);
    *p++ = '/';
    p = put_hex(p, a + 19, 1);
    *p = 0;
    return le_buf;
}

const char *le_landeststring(const uint8_t *ld)
{
    uint16_t tag;
    // Copied because ld may be unaligned. The tag must already be in host order; ld_host() in
    // lane_dump.cpp prepares frame fields that way.
    __builtin_memcpy(&tag, ld, 2);
    switch (tag) {
    case 0:
        return "----";
    case 1:
        return le_macaddrstring(ld + 2);
    case 2:
        // Tag 2 uses just the last two bytes, high byte first: 0x01 and 0x2a print as "012a".
        snprintf(le_buf, sizeof(le_buf), "%04x", static_cast<unsigned>(ld[6] << 8 | ld[7]));
        return le_buf;
    default:
        return "XXXX";
    }
}

// The caller must have checked that the 5 header bytes and the value lie within the frame, as
// le_dump_control_pkt() does before each call.
const char *le_tlvstring(const uint8_t *tlv)
{
    // 63 bytes make 126 digits, which with the terminator exactly fill val[127]. The printed
    // length is the cut one too: a value of 100 bytes shows as Len 63.
    int len = tlv[4] > 63 ? 63 : tlv[4];
    char type[9], val[127];
    *put_hex(type, tlv, 4) = 0;
    *put_hex(val, tlv + 5, len) = 0;
    // The longest result is 156 characters, well within the shared buffer.
    snprintf(le_buf, sizeof(le_buf), "Type: %s  Len: %2d  Val: %s", type, len, val);
    return le_buf;
}
