// Test peer: a kernel host serving the loopback driver under $ATM_ROOT until
// SIGTERM. Argument "unpriv": drv_priv accepts only root.
#include "kddi_impl.h"
#include "khost.h"
#include "loopdrv.h"

#include <csignal>
#include <cstdio>
#include <cstring>

static void on_term(int) { host_stop(); }

int main(int argc, char **argv)
{
    host_config cfg{};
    cfg.serve_sockets = 1;
    if (host_init(&cfg) != 0 || loop_install() != 0) {
        fprintf(stderr, "loophost: cannot start\n");
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "unpriv") == 0)
        ddi_set_priv_uid(0);
    signal(SIGTERM, on_term);
    signal(SIGPIPE, SIG_IGN);
    int rc = host_run();
    host_shutdown();
    return rc;
}
