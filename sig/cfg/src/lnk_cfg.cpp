/*
 * The daemon's legacy per-link configuration, used with a driver of API
 * revision 0: the per-link file or the adapter's signalling section into
 * the f* globals. Scheduler thread only.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cfgfile.h"
#include "sigcfg.h"

// Loads one link's settings into the f* globals and hands the result to the daemon. ChkLnkCfgFile
// is the entry point: it sets defaults, lets ReadConfigFile choose a reader by AtmConfIfRev,
// passes the prefix on when address registration is off, and turns the revision into a code. The
// globals are shared between links, so they describe the link read last and must be used before
// the next one is read.
uint16_t AtmConfIfRev = 2;
uint8_t No_MIB_Sync;
uint32_t fIlmi;
uint32_t fUniRev;
uint32_t fRegWellKnown;
uint8_t achIlmiPrefix[13];

SectHandle *openSigSection(int link);
void printNoPrefixWarning(int link, const uint8_t *prefix);
bool splitCfgLine(char *line, char **key, char **val);
FILE *openAtmConf(int link);

static uint8_t lecsPrefix[13], lecsEsiSel[7];
static uint32_t maxBeRate, ethernetFlag;

enum { K_INT, K_HEX };
struct LnkKey {
    const char *key;
    int kind;
    void *field;
    int len;
};
// A K_INT row must point at a uint32_t, because readAtmConf writes through that cast; its len is
// unused. A K_HEX row's len is the field's size in bytes.
static const LnkKey kLnkKeys[] = {
    {"ilmi", K_INT, &fIlmi, 0},
    {"unirev", K_INT, &fUniRev, 0},
    {"registerlecs", K_INT, &fRegWellKnown, 0},
    {"ilmiprefix", K_HEX, achIlmiPrefix, 13},
    {"lecsprefix", K_HEX, lecsPrefix, 13},
    {"lecsesisel", K_HEX, lecsEsiSel, 7},
    {"maxberate", K_INT, &maxBeRate, 0},
    {"ethernet", K_INT, &ethernetFlag, 0},
};

static int readAtmConf(int link)
{
    FILE *f = openAtmConf(link);
    if (!f)
        return 0;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char *key, *val;
        if (!splitCfgLine(line, &key, &val))
            continue;
        for (const LnkKey &k : kLnkKeys) {
            if (strcasecmp(key, k.key) != 0)
                continue;
            // atoi yields 0 for text without a leading number, so "ilmi:abc" switches registration
            // off.
            if (k.kind == K_INT)
                *static_cast<uint32_t *>(k.field) = uint32_t(atoi(val));
            else
                atox(val, k.field, k.len);
            break;
        }
    }
    fclose(f);
    return 1;
}

static bool rdInt(SectHandle *h, const char *key, int32_t *v) { return ReadKey(h, key, v, T_INT, sizeof *v) == 0; }

int ReadConfigFile2(int link)
{
    if (conf_file[0] == '\0')
        snprintf(conf_file, sizeof conf_file, "%s", "/etc/atm/vrconf");
    SectHandle *h = openSigSection(link);
    // A missing section still counts as success. With fIlmi at 1, ChkLnkCfgFile makes no setPrefix
    // call.
    if (!h) {
        fUniRev = 30;
        fIlmi = 1;
        No_MIB_Sync = 0;
        return 1;
    }
    int32_t v;
    fUniRev = rdInt(h, "UniRev", &v) ? uint32_t(v) : 30;
    if (rdInt(h, "AddressRegistration", &v)) {
        fIlmi = uint32_t(v);
    } else if (rdInt(h, "Ilmi", &v)) {
        fIlmi = uint32_t(v);
        printf("Please update %s to use KEY AddressRegistration instead of Ilmi\n", conf_file);
    } else {
        fIlmi = 1;
    }
    if (rdInt(h, "PortChangeDetect", &v)) {
        // The two keys have opposite senses: PortChangeDetect = 0 and NoMibSync = 1 both set
        // No_MIB_Sync to 1.
        No_MIB_Sync = v == 0;
    } else if (rdInt(h, "NoMibSync", &v)) {
        No_MIB_Sync = v != 0;
        printf("Please update %s to use KEY PortChangeDetect instead of NoMibSync\n", conf_file);
    } else {
        No_MIB_Sync = 0;
    }
    // The prefix matters only with registration off. Reading into a zeroed buffer pads a short
    // value with zeros.
    if (fIlmi == 0) {
        uint8_t p[13] = {};
        if (ReadKey(h, "NetPrefix", p, T_HEX, sizeof p) == 0) {
            memcpy(achIlmiPrefix, p, sizeof p);
        } else if (ReadKey(h, "IlmiPrefix", p, T_HEX, sizeof p) == 0) {
            memcpy(achIlmiPrefix, p, sizeof p);
            printf("Please update %s to use KEY NetPrefix instead of IlmiPrefix\n", conf_file);
        } else {
            static const uint8_t dflt[13] = {0x47};
            printNoPrefixWarning(link, dflt);
            memcpy(achIlmiPrefix, dflt, sizeof dflt);
        }
    }
    fRegWellKnown = rdInt(h, "RegDiffNetPrefix", &v) ? uint32_t(v) : 1;
    CloseSection(h);
    fflush(stdout);
    return 1;
}

int ReadConfigFile(int link)
{
    if (AtmConfIfRev == 1)
        return readAtmConf(link);
    return ReadConfigFile2(link);
}

void ChkLnkCfgFile(int link, uint32_t *uniRev, void (*setPrefix)(int link, const uint8_t *prefix))
{
    // Resetting first keeps one link's values from leaking into the next, since a reader writes
    // just the keys it finds.
    fIlmi = 1;
    fRegWellKnown = 1;
    fUniRev = 30;
    achIlmiPrefix[0] = 0;
    if (ReadConfigFile(link) == 1 && fIlmi == 0 && setPrefix)
        setPrefix(link, achIlmiPrefix);
    uint32_t r;
    // 30 becomes 0 and 31 becomes 1. Another value, such as 40, is printed as 0x28 and treated as
    // 30.
    if (fUniRev == 30) {
        r = 0;
    } else if (fUniRev == 31) {
        r = 1;
    } else {
        printf("Unknow Uni Rev: 0x%x defined for link %d, using 3.0\n", fUniRev, link);
        r = 0;
    }
    fflush(stdout);
    *uniRev = r;
    // From here on fUniRev holds the code 0 or 1, no longer 30 or 31.
    fUniRev = r;
}
