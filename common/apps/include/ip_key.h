/*
 * Address keys of the configuration and PVC files read with a check: the key
 * reader gives text that is no dotted address as 255.255.255.255, which an
 * all-ones mask also is. No state.
 */
#ifndef ATM_IP_KEY_H
#define ATM_IP_KEY_H

#include <stddef.h>
#include <stdint.h>

#include "cfgfile.h"

#define IPKEY_BAD (-2) /* present, but its text is no dotted address */

/* Reads key as a dotted address into addr (4 bytes, network order; a leading 0 makes a part octal, as
 * in the key reader). ReadKey's 0, 1 (present but empty) or -1 (missing), or IPKEY_BAD; addr is set
 * only on 0. text, when not null, gets the key's text on 0 and IPKEY_BAD. */
int read_ip_key(SectHandle *h, const char *key, uint32_t *addr, char *text, size_t textlen);

/* read_ip_key, printing "PROG: KEY TEXT is not an IP address: skipped" on standard error for
 * IPKEY_BAD, for the loaders that skip that section and go on. */
int read_ip_key_or_skip(const char *prog, SectHandle *h, const char *key, uint32_t *addr);

#endif
