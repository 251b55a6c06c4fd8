// sigsetup's command line.
#include "sig_net.h"
