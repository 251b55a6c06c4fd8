/*
 * atmtapd's life around its data loop: the TAP devices it serves, detaching
 * once ready, and the module's receive-buffer shortages of each link shown as
 * dropped frames of its TAP device.
 */
#ifndef TAP_LIFE_H
#define TAP_LIFE_H

#include <stdint.h>

#include <vector>

/* Opens lanmux<ppa> as a persistent TAP device, up, with the link's MAC: made
 * when missing, else taken over as a crashed or stopped bridge left it (its
 * addresses, routes and MTU kept). A new device gets the MTU the module gives
 * the link: 9180 for Classical IP, a running LEC's from its frame size.
 * Returns the descriptor, or -1 with the reason on stderr. */
int tap_dev_open(unsigned ppa, const uint8_t *mac);

/* Unless foreground: forks; the parent returns only to exit, with 0 once the
 * child has called tap_ready(), else 1. Returns 0 in the child or foreground. */
int tap_detach(bool foreground);

/* Says "atmtapd: ready": on stdout in the foreground; else through the parent,
 * and the child leaves the terminal (log: /var/adm/atmtapd.log). */
void tap_ready(bool foreground);

/* Once a second, adds each link's new receive-buffer shortages (kstat
 * lanmux:<ppa> norcvbuf) to the dropped count of its TAP device. */
void tap_drops_start(const std::vector<unsigned> &ppas, const std::vector<int> &taps);

/* Adds n to the TAP device's count of dropped received frames. */
void tap_count_dropped(int tap, unsigned long n);

#endif
