// Signalling text tables and address printers.
#include <gtest/gtest.h>

#include <string>

#include "sigapi.h"

namespace
{

// Compares the lookup texts and the address printers' output with exact strings. SetDisplayOut
// routes printing to capture(), which appends to gOut, so gOut is cleared before each check.
std::string gOut;
void capture(const char *t) { gOut += t; }

TEST(SigText, TablesAndPrinters)
{
    struct {
        const char *got, *want;
    } texts[] = {
        {getReasonStr(16), " Unknown Reason Code"},
        {getReasonStr(41), " Temporary failure"},
        {getReasonStr(200), " Unknown Reason Code"},
        {getReasonStr(93), " AAL paramteres cannot be supported"},
        {getReasonStr(128), " next node unreachable"},
        {getCallEvntStr(0), "Call Proceeding"},
        {getCallEvntStr(18), "Progress"},
        {getCallEvntStr(19), "Unknown Event Type"},
        {getCallEvntStr(-1), "Unknown Event Type"},
        {getApiUniStr(2), "UNI 4.0"},
        {getApiUniStr(3), "Unknown Version"},
    };
    for (auto &t : texts)
        EXPECT_STREQ(t.got, t.want);

    const U8 addr[20] = {0x47, 0x00, 0x05, 0x80, 0xFF, 0xE1, 0x00, 0x00, 0x00, 0xF2,
                         0x1A, 0x2B, 0x3C, 0x00, 0x20, 0x48, 0x1A, 0x2B, 0x3C, 0x00};
    // Twenty bytes need 40 digits, one space after the 13th byte and the terminator: 42
    // characters.
    char asc[48];
    EXPECT_STREQ(nsapToAsc(addr, 20, asc), "47000580FFE1000000F21A2B3C 0020481A2B3C00");
    EXPECT_STREQ(nsapToAsc(addr, 0, asc), "");
    EXPECT_STREQ(nsapToAsc(addr, 2, asc), "4700");

    SetDisplayOut(capture);
    U8 pty[25] = {};
    // Byte 0 marks the address as present, bytes 4 to 23 hold it and byte 24 holds its length.
    pty[0] = 1;
    memcpy(pty + 4, addr, 20);
    pty[24] = 13; // the length does not shorten the line
    gOut.clear();
    EXPECT_EQ(DisplayAtmAddress(pty), 0);
    EXPECT_EQ(gOut, "\t47:00:05:80:ff:e1:00:00:00:f2:1a:2b:3c:00:20:48:1a:2b:3c:00\n");
    pty[0] = 0;
    debugMask = 16;
    gOut.clear();
    EXPECT_EQ(DisplayAtmAddress(pty), 1);
    EXPECT_EQ(gOut, "DisplayAtmAddress: No Address Def\n");
    debugMask = 0;
    gOut.clear();
    // The six bytes after the 13-byte prefix.
    DisplayEsi(addr + 13);
    DisplayPrefix(addr);
    DisplayNsapAddr(addr);
    // A null PDU still prints its heading.
    DisplayPdu(nullptr);
    EXPECT_EQ(gOut, "00:20:48:1a:2b:3c\n"
                    "47:00:05:80:ff:e1:00:00:00:f2:1a:2b:3c\n"
                    "   47:00:05:80:ff:e1:00:00:00:f2:1a:2b:3c:00:20:48:1a:2b:3c:00\n"
                    "Contents of PDU structure:\n");
    // The output hook outlives this test, so it is reset here.
    SetDisplayOut(nullptr);
}

} // namespace
