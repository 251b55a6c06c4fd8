// The statistics pages' code texts and lamp colours, case by case.
#include <gtest/gtest.h>

#include <string>

#include "state_text.h"

// Runs numeric state and type codes through the functions that turn them into display texts and
// lamp colours, and compares the results with fixed tables. The text test walks single chosen
// codes, including ones just past a known range that must give "XXXX". The colour test instead
// tries all 256 byte values against three functions, so an unlisted code is checked too. Each test
// builds its own table and takes nothing from the other.
TEST(StateText, CodesAndTheirTexts)
{
    struct {
        // A lambda without captures converts to this plain pointer, so functions taking uint16_t,
        // uint8_t and int16_t fit one table. The code stays an int until the lambda casts it,
        // which lets -1 reach LmacStateToString as a negative number.
        const char *(*fn)(int);
        int code;
        const char *text;
    } cases[] = {
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 0, "XXXX"},
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 1, "1516"},
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 2, "4544"},
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 3, "9234"},
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 4, "18190"},
        {[](int c) { return MtuTypeToString(uint16_t(c)); }, 5, "XXXX"},
        {[](int c) { return ElanTypeToString(uint16_t(c)); }, 1, "Ethernet"},
        {[](int c) { return ElanTypeToString(uint16_t(c)); }, 2, "Token Ring"},
        {[](int c) { return ElanTypeToString(uint16_t(c)); }, 0, "XXXX"},
        {[](int c) { return BusStateToString(uint16_t(c)); }, 0, "Idle"},
        {[](int c) { return BusStateToString(uint16_t(c)); }, 2, "Signalling B"},
        {[](int c) { return BusStateToString(uint16_t(c)); }, 3, "Active"},
        {[](int c) { return BusStateToString(uint16_t(c)); }, 4, "XXXX"},
        {[](int c) { return SaalStateToString(uint8_t(c)); }, 0, "SSCOP Idle"},
        {[](int c) { return SaalStateToString(uint8_t(c)); }, 3, "Outgoing disconnection pending"},
        {[](int c) { return SaalStateToString(uint8_t(c)); }, 9, "Data transfer ready"},
        {[](int c) { return SaalStateToString(uint8_t(c)); }, 10, "XXXX"},
        {[](int c) { return SaalStateToString(uint8_t(c)); }, 255, "SSCOP Not configured"},
        {[](int c) { return SigStateToString(uint8_t(c)); }, 0, "Signalling Disconnected"},
        {[](int c) { return SigStateToString(uint8_t(c)); }, 1, "Signalling Ready"},
        {[](int c) { return SigStateToString(uint8_t(c)); }, 2, "XXXX"},
        {[](int c) { return SigStateToString(uint8_t(c)); }, 255, "Signalling Not configured"},
        {[](int c) { return IlmiStateToString(uint8_t(c)); }, 0, "ILMI Disabled"},
        {[](int c) { return IlmiStateToString(uint8_t(c)); }, 1, "ILMI Registering"},
        {[](int c) { return IlmiStateToString(uint8_t(c)); }, 3, "ILMI Static Registration"},
        {[](int c) { return IlmiStateToString(uint8_t(c)); }, 4, "XXXX"},
        {[](int c) { return IlmiStateToString(uint8_t(c)); }, 255, "ILMI Not configured"},
        {[](int c) { return LmacStateToString(int16_t(c)); }, 0, "Unused MAC entry"},
        {[](int c) { return LmacStateToString(int16_t(c)); }, 3, "Waiting for ARP response"},
        {[](int c) { return LmacStateToString(int16_t(c)); }, 5, "Reverifying connection"},
        {[](int c) { return LmacStateToString(int16_t(c)); }, 6, "XXXX"},
        {[](int c) { return LmacStateToString(int16_t(c)); }, -1, "XXXX"},
    };
    // The std::string makes EXPECT_EQ compare characters; two const char pointers would be
    // compared by address.
    for (auto &c : cases)
        EXPECT_EQ(std::string(c.fn(c.code)), c.text) << "code " << c.code;
}

TEST(StateText, LampColours)
{
    /* every 8-bit code: green, red and yellow (all others) per function */
    struct {
        int (*fn)(uint8_t);
        // The braces in each row keep the arrays behind these lists alive as long as cases itself.
        std::initializer_list<int> green, red;
    } cases[] = {
        {IlmiStateToColor, {2, 3}, {0, 255}},
        {SaalStateToColor, {9}, {255}},
        {SigStateToColor, {1}, {255}},
    };
    // The counter must be wider than uint8_t, which would wrap from 255 to 0 and never end the
    // loop.
    for (auto &c : cases)
        for (int code = 0; code < 256; code++) {
            int want = colorYellow;
            for (int g : c.green)
                want = g == code ? colorGreen : want;
            // Red is applied last and would win over green for a code in both lists. For
            // IlmiStateToColor, code 255 goes from yellow to red, while code 1 matches nothing and
            // stays yellow.
            for (int r : c.red)
                want = r == code ? colorRed : want;
            EXPECT_EQ(c.fn(uint8_t(code)), want) << "code " << code;
        }
}
