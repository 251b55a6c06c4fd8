// Picture masks of edit fields: the text a field shows for a text loaded into it.
// Plain functions without X; no state.
#include <cstdlib>
#include <string>
#include <vector>

#include "zkit.h"

namespace
{
// Turns a picture mask into a list of slots, one per character of the finished text, and then
// fills the input slots from a loaded text while copying the literals. A text that does not fit
// the mask is returned as it came, never half formatted. A malformed mask yields no slots, which
// has the same effect.
struct MaskSlot {
    bool literal;
    std::string chars; /* the literal, or the characters the slot takes */
};

std::vector<MaskSlot> parseMask(const std::string &m)
{
    std::vector<MaskSlot> v;
    for (size_t i = 0; i < m.size();) {
        char c = m[i];
        if (c == '#' || c == '9') {
            v.push_back({false, "0123456789"});
            i++;
        } else if (c == '\'') {
            size_t e = m.find('\'', i + 1);
            if (e == std::string::npos)
                return {};
            for (size_t k = i + 1; k < e; k++)
                v.push_back({true, std::string(1, m[k])});
            i = e + 1;
        } else if (c == '[') {
            size_t e = m.find(']', i + 1);
            if (e == std::string::npos)
                return {};
            std::string set;
            // A dash makes a range only between two characters: [A-F_-] takes A to F, the
            // underscore and the dash itself.
            for (size_t k = i + 1; k < e; k++)
                if (k + 2 < e && m[k + 1] == '-') {
                    for (int ch = m[k]; ch <= m[k + 2]; ch++)
                        set += char(ch);
                    k += 2;
                } else {
                    set += m[k];
                }
            v.push_back({false, set});
            i = e + 1;
        } else if (c == '(' && !v.empty()) {
            size_t e = m.find(')', i + 1);
            if (e == std::string::npos)
                return {};
            // The slot being repeated is already in the list, so counting starts at 1: #(3) adds
            // two more for three digits. A count of 0 or 1 adds nothing, and 256 is the most.
            int n = atoi(m.substr(i + 1, e - i - 1).c_str());
            MaskSlot last = v.back();
            for (int k = 1; k < n && k < 256; k++)
                v.push_back(last);
            i = e + 1;
        } else {
            v.push_back({true, std::string(1, c)});
            i++;
        }
    }
    return v;
}
} // namespace

std::string zMaskLoad(const std::string &m, const std::string &t)
{
    std::vector<MaskSlot> slots = parseMask(m);
    std::string literals;
    size_t inputs = 0;
    for (const MaskSlot &s : slots)
        s.literal ? void(literals += s.chars) : void(inputs++);
    // With ##/## the text 1234 fills four inputs and becomes 12/34. A text already holding the
    // slash, or of another length, is left alone.
    if (literals.empty() || t.size() != inputs || t.find_first_of(literals) != std::string::npos)
        return t;
    std::string out;
    size_t k = 0;
    for (const MaskSlot &s : slots) {
        if (s.literal) {
            out += s.chars;
            continue;
        }
        // The size check above keeps k within the text.
        if (s.chars.find(t[k]) == std::string::npos)
            return t;
        out += t[k++];
    }
    return out;
}
