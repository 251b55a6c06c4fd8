// Texts and lamp colours of the codes the statistics pages show.
#include "state_text.h"

#include <cstddef>

namespace
{
// Translates numeric state codes into display texts and lamp colours. Each table pairs codes with
// string literals, and the small ToString functions hand their table to one shared lookup. The
// colour functions do not consult the tables: they test the code directly, so a new state has to
// be considered in both places.
struct CodeText {
    int code;
    const char *text;
};

// Searches from the front and returns the first match. The codes have gaps, such as 9 followed by
// 255, so they cannot serve as array indexes. N is deduced from the table, which lets rows be
// added without maintaining a count. The result is a literal that the caller must not free.
template <std::size_t N> const char *lookup(const CodeText (&t)[N], int code)
{
    for (const CodeText &e : t)
        if (e.code == code)
            return e.text;
    // An unknown code still yields printable text, so callers need no null check.
    return "XXXX";
}

const CodeText mtuTexts[] = {{1, "1516"}, {2, "4544"}, {3, "9234"}, {4, "18190"}};
const CodeText elanTexts[] = {{1, "Ethernet"}, {2, "Token Ring"}};
const CodeText busTexts[] = {{0, "Idle"}, {1, "Signalling A"}, {2, "Signalling B"}, {3, "Active"}};
const CodeText saalTexts[] = {{0, "SSCOP Idle"},
                              {1, "Outgoing Connection Pending"},
                              {2, "Incoming Connection Pending"},
                              {3, "Outgoing disconnection pending"},
                              {4, "Outgoing resync pending"},
                              {5, "Incoming resync pending"},
                              {6, "Outgoing recovery pending"},
                              {7, "Incoming recovery pending"},
                              {8, "Recovery response pending"},
                              {9, "Data transfer ready"},
                              {255, "SSCOP Not configured"}};
const CodeText sigTexts[] = {
    {0, "Signalling Disconnected"}, {1, "Signalling Ready"}, {255, "Signalling Not configured"}};
const CodeText ilmiTexts[] = {{0, "ILMI Disabled"},
                              {1, "ILMI Registering"},
                              {2, "ILMI Registered"},
                              {3, "ILMI Static Registration"},
                              {255, "ILMI Not configured"}};
const CodeText lmacTexts[] = {
    {0, "Unused MAC entry"},         {1, "Waiting for VCC connection"}, {2, "Active"},
    {3, "Waiting for ARP response"}, {4, "Waiting for InARP response"}, {5, "Reverifying connection"}};
} // namespace

const char *MtuTypeToString(uint16_t code) { return lookup(mtuTexts, code); }
const char *ElanTypeToString(uint16_t code) { return lookup(elanTexts, code); }
const char *BusStateToString(uint16_t code) { return lookup(busTexts, code); }
const char *SaalStateToString(uint8_t code) { return lookup(saalTexts, code); }
const char *SigStateToString(uint8_t code) { return lookup(sigTexts, code); }
const char *IlmiStateToString(uint8_t code) { return lookup(ilmiTexts, code); }
// The parameter is signed, so a negative code stays negative when widened to int, matches no row
// and gives "XXXX".
const char *LmacStateToString(int16_t code) { return lookup(lmacTexts, code); }

// Both registered states, 2 and 3, are green, while disabled and not configured are red. What
// remains is yellow, and that includes codes the text table does not know.
int IlmiStateToColor(uint8_t code)
{
    if (code == 2 || code == 3)
        return colorGreen;
    return code == 0 || code == 255 ? colorRed : colorYellow;
}

// Only data transfer ready (9) is green and only not configured (255) is red, so idle (0) shows
// yellow like the pending states.
int SaalStateToColor(uint8_t code) { return code == 9 ? colorGreen : code == 255 ? colorRed : colorYellow; }

// Disconnected (0) is yellow here, whereas code 0 of ILMI is red. An unknown code such as 7 gives
// a yellow lamp beside the text "XXXX".
int SigStateToColor(uint8_t code) { return code == 1 ? colorGreen : code == 255 ? colorRed : colorYellow; }
