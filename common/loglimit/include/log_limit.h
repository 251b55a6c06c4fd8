// Rate limit of repeated log lines per source and kind: the first line of a
// kind in each second is written, the rest are counted, and when the second is
// over one summary line gives the count. A flood from one peer costs a line
// or two a second. Not locked: the owner serialises its calls.
#ifndef LOG_LIMIT_H
#define LOG_LIMIT_H

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The kind of a line: its text with every number (decimal, hex, "0x%2x") made
// one '#', so the same text about another VCI, length or byte is a repeat.
inline std::string log_shape(const std::string &text)
{
    std::string k;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isdigit((unsigned char)text[i])) {
            k += text[i];
            continue;
        }
        bool hex = text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
        if (hex) // "0x", then the value, padded with blanks or not
            ++i;
        while (i + 1 < text.size() && (isxdigit((unsigned char)text[i + 1]) || (hex && text[i + 1] == ' ')))
            ++i;
        k += '#';
    }
    return k;
}

struct log_limit {
    long long window_ms = 1000;
    struct entry {
        long long start_ms;
        unsigned written, suppressed;
        std::string first; // the last line written in the window
    };
    std::map<std::pair<const void *, std::string>, entry> kinds;

    // 1 when line is to be written now (the first `burst` lines of a kind in
    // a window), 0 when it was counted. Summaries of windows that are over
    // are appended to *due first (write them before).
    int admit(const void *source, const char *kind, const std::string &line, long long now_ms,
              std::vector<std::string> *due, unsigned burst = 1)
    {
        expire(now_ms, due);
        auto key = std::make_pair(source, std::string(kind ? kind : ""));
        auto it = kinds.find(key);
        if (it == kinds.end()) {
            kinds.emplace(key, entry{now_ms, 1, 0, line});
            return 1;
        }
        if (it->second.written < burst) {
            it->second.written++;
            it->second.first = line;
            return 1;
        }
        it->second.suppressed++;
        return 0;
    }

    // Summaries of the windows that are over; their kinds start afresh.
    void expire(long long now_ms, std::vector<std::string> *due)
    {
        for (auto it = kinds.begin(); it != kinds.end();) {
            if (now_ms - it->second.start_ms < window_ms) {
                ++it;
                continue;
            }
            if (it->second.suppressed && due)
                due->push_back(summary(it->second));
            it = kinds.erase(it);
        }
    }

    std::string summary(const entry &e) const
    {
        std::string l = e.first;
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        char n[64];
        snprintf(n, sizeof n, " [%u more like this within %lld ms]\n", e.suppressed, window_ms);
        return l + n;
    }
};

#endif
