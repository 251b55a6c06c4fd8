// The kernel host of the module's fuzz targets: lanmux and two simulated
// adapters configured and linked in this process, in a temporary system root
// made once per process. 32-bit, like the module.
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include "khost.h"

// Starts the host on the first call; every later call returns at once.
void fuzz_host_start(void);

#endif
