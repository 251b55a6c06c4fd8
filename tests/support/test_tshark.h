// tshark checks of the switch's capture. Header only; one thread.
#ifndef TEST_TSHARK_H
#define TEST_TSHARK_H

#include <string>

#include "test_proc.h"

/* The VCI-16 frames of a capture that tshark does not decode as ILMI, or
 * decodes as malformed or with expert errors; *frames counts every VCI-16 frame. */
inline std::string tshark_ilmi_faults(const std::string &pcap, size_t *frames)
{
    std::string out, bad;
    test_run({"/usr/bin/tshark", "-n", "-r", pcap, "-Y", "atm.vci == 16"}, &out, false);
    *frames = 0;
    for (size_t p = out.find('\n'); p != std::string::npos; p = out.find('\n', p + 1))
        (*frames)++;
    test_run({"/usr/bin/tshark", "-n", "-r", pcap, "-Y",
              "atm.vci == 16 && (!ilmi || _ws.malformed || _ws.expert.severity >= error)"},
             &bad, false);
    return bad;
}

#endif
