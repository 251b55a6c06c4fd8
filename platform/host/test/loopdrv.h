// Loopback test driver "loop": echoes messages, answers ioctls immediately or
// later, links streams below itself, exports memory and a kstat.
#ifndef LOOPDRV_H
#define LOOPDRV_H
#include "kddi.h"

enum {
    LOOP_ECHO = 1,    // ack with the same data
    LOOP_RVAL = 2,    // ack with return value -1
    LOOP_NAK = 3,     // nak with the errno in the first int
    LOOP_HOLD = 4,    // hold; answer after the ticks in the first int (0: never)
    LOOP_PRIV = 5,    // ack when drv_priv allows the caller, else nak
    LOOP_ERROR = 6,   // M_ERROR up with the code in the first int
    LOOP_DOWN = 7,    // send the data down the linked lower stream
    LOOP_NAKLINK = 8, // refuse the next I_PLINK
};
struct loop_softc_t {
    uint32_t opens; // streams open now
    uint32_t magic;
    uint32_t words[14];
};
extern loop_softc_t loop_softc;
extern queue_t *loop_lower_wq; // the linked stream (0: none)
int loop_install(void);        // mod_install of the driver; 0 or an errno
#endif
