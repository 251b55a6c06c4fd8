// The system the console tests run against: a switch and a kernel host with
// two adapters (signalling on, ILMI off), uninetd and sigsetup -s, each in a
// directory under base.
#ifndef GUI_SYSTEM_H
#define GUI_SYSTEM_H

#include <filesystem>
#include <string>
#include <vector>

#include "sig_env.h"

struct GuiSysEnv {
    SigSwitch *sw = nullptr;
    SigHost *host = nullptr;
    std::vector<std::string> kernelArgs; /* more atmkernel options (chip types) */
    /* false when any part did not come up */
    bool start(const std::string &base)
    {
        sw = new SigSwitch;
        host = new SigHost;
        host->kernel_args = kernelArgs;
        return !base.empty() && sw->start(base + "/sw") && host->start(*sw, base + "/a", "A", 0, 2) &&
               host->start_daemon() && host->sigsetup({"-s"}) == 0 && sig_wait([this] { return host->all_up(); });
    }
    void stop()
    {
        if (host)
            host->stop();
        if (sw)
            sw->stop();
        delete host;
        delete sw;
        host = nullptr;
        sw = nullptr;
    }
};

#endif
