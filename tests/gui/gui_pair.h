// A kernel host of its own whose adapters 0 and 1 are a redundant pair (0 the
// primary, 1 its backup, no automatic switch-back), as both the profile and
// the module know it.
#ifndef GUI_PAIR_H
#define GUI_PAIR_H

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "dai_objects.h"
#include "sig_env.h"

/* keep: when given, receives the DAI handle opened for it, left open */
inline void startPairHost(SigHost &pairHost, const SigSwitch &sw, const std::string &dir, dai_hdl_t **keep = nullptr)
{
    ASSERT_TRUE(pairHost.start(sw, dir, "P", 2, 2));
    for (auto [sect, key, val] : {std::tuple{"/Adapter0/RedundantLink0", "RLBackup", "1"},
                                  std::tuple{"/Adapter0/RedundantLink0", "RLAutoSwitch", "0"},
                                  std::tuple{"/Adapter1/RedundantLink0", "RLPrimary", "0"}})
        ASSERT_EQ(tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, pairHost.root), 0);
    setenv("ATM_ROOT", pairHost.root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    ASSERT_EQ(dai_open(0, O_RDWR, &h), 0);
    const rdlink_req_t pair[2] = {{1, 1, 0}, {0, -1, 0}};
    for (int a = 0; a < 2; a++) {
        phyRequest r(h, static_cast<unsigned char>(a), 0);
        ASSERT_EQ(r.setRDLINK(&pair[a]), 0) << a;
    }
    if (keep)
        *keep = h;
    else
        dai_close(0, h);
}

#endif
