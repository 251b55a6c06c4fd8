// The switch's SUNATM capture read back as records: the pseudo-header's flags
// byte (0x80 from the host, traffic type in the low bits), the VCI and the
// AAL5 SDU. Header only.
#ifndef TEST_PCAP_H
#define TEST_PCAP_H

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct cap_rec {
    uint8_t flags;
    uint16_t vci;
    std::vector<uint8_t> data;
};

inline std::vector<cap_rec> read_pcap(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<cap_rec> out;
    size_t off = 24;
    while (off + 16 <= all.size()) {
        uint32_t incl;
        memcpy(&incl, &all[off + 8], 4);
        off += 16;
        if (incl < 4 || off + incl > all.size())
            break;
        out.push_back({all[off], static_cast<uint16_t>(all[off + 2] << 8 | all[off + 3]),
                       std::vector<uint8_t>(all.begin() + static_cast<long>(off) + 4,
                                            all.begin() + static_cast<long>(off + incl))});
        off += incl;
    }
    return out;
}

#endif
