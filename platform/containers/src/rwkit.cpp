/*
 * Hash functions, whole-text number conversion and the time stamp of the
 * console's kit. No state.
 */
#include "rwkit.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

// Accepts what strtol and strtoul leave unread after the digits: blanks may follow the number, but
// anything else refuses the whole text, so "12ab" fails at 'a'.
static bool restBlank(const char *end)
{
    while (*end && isspace(static_cast<unsigned char>(*end)))
        end++;
    return *end == '\0';
}

bool rwToLong(const char *text, long *out)
{
    if (!text || !out)
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so a leftover ERANGE would refuse a good
    // number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || !restBlank(end))
        return false;
    *out = v;
    return true;
}

bool rwToULong(const char *text, unsigned long *out)
{
    if (!text || !out)
        return false;
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    // strtoul accepts a minus sign and negates in the unsigned type, so "-1" would come back as
    // ULONG_MAX.
    if (*p == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(p, &end, 10);
    if (end == p || errno == ERANGE || !restBlank(end))
        return false;
    *out = v;
    return true;
}

RWCString rwFileStamp(time_t t)
{
    struct tm tmv;
    char buf[64];
    if (!localtime_r(&t, &tmv) || strftime(buf, sizeof buf, "%b_%d,%Y_%H:%M", &tmv) == 0)
        return RWCString();
    return RWCString(buf);
}
