// The daemon's signalling DAI service end to end: records, status codes,
// table paging and the refusal of bad requests.
#include "sig_net.h"
