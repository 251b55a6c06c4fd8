/*
 * Address keys read as text and checked with inet_aton, which takes the same
 * forms as the key reader's inet_addr but tells a bad text from 255.255.255.255.
 */
#include "ip_key.h"

#include <arpa/inet.h>
#include <stdio.h>

int read_ip_key(SectHandle *h, const char *key, uint32_t *addr, char *text, size_t textlen)
{
    char v[256] = ""; /* the longest text the reader gives */
    int rc = ReadKey(h, key, v, T_ASCII, sizeof v);
    if (rc != 0)
        return rc;
    if (text && textlen)
        snprintf(text, textlen, "%s", v);
    struct in_addr a;
    if (inet_aton(v, &a) == 0)
        return IPKEY_BAD;
    *addr = a.s_addr;
    return 0;
}

int read_ip_key_or_skip(const char *prog, SectHandle *h, const char *key, uint32_t *addr)
{
    char t[256];
    int rc = read_ip_key(h, key, addr, t, sizeof t);
    if (rc == IPKEY_BAD)
        fprintf(stderr, "%s: %s %s is not an IP address: skipped\n", prog, key, t);
    return rc;
}
