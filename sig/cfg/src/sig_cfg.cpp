/*
 * Defaults of the signalling configuration records and their readers over
 * the sectioned configuration file and the older per-link files.
 * Only state: the configuration-file path (callers are single-threaded).
 */
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgfile.h"
#include "dai_req.h"
#include "sigcfg.h"
#include "sysroot.h"

// Builds default configuration requests and overlays them with values from configuration files.
// The Init functions write a header and a default record into the caller's buffer; a reader then
// changes just the fields whose keys are present and acceptable, so the defaults must be in place
// before a reader runs. RdPortCfg and RdGlblCfg use the sectioned file named by conf_file, while
// RdAtmConfPortCfg uses a per-link text file. The sigCfgReaders table lets a caller choose between
// the two pairs by index.
char conf_file[256];

static const uint8_t kFallbackPrefix[13] = {0x47};

static void setConfPath()
{
    // A path that is already set wins; emptying conf_file makes the next reader fall back to the
    // default path.
    if (conf_file[0] == '\0')
        snprintf(conf_file, sizeof conf_file, "%s", "/etc/atm/vrconf");
}

// Clears the whole request before writing the header, so record padding and header fields not set
// here are zero. The buffer must hold at least size bytes.
static void initHdr(void *req, uint16_t type, uint8_t link, uint16_t size)
{
    memset(req, 0, size);
    req_param_t h = {};
    h.prim = DAI_SIG_CFG;
    h.type = type;
    h.link = link;
    h.unit = 0;
    h.size = size;
    h.SzIO = size;
    h.resp_status = REQ_NOT_SERVICED;
    // The header is built in a local and copied as bytes, so req needs no particular alignment.
    memcpy(req, &h, sizeof h);
}

void InitDfltDaiGlblCfg(void *req)
{
    initHdr(req, 1, 0, SIG_GLBLCFG_REQ_SIZE);
    sigGlblCfg_s g = {};
    g.DaiRev = 1;
    g.MaxUsrSaps = 32;
    g.MaxPtToPt = 1024;
    g.MaxPtToMpt = 64;
    g.MaxMptEndpts = 256;
    memcpy(static_cast<uint8_t *>(req) + DAI_SIGHDR_SIZE, &g, sizeof g);
}

// Shared by the signalling and ILMI channels, which therefore start with identical traffic
// parameters.
static void dfltTrfc(sigVcTrfc_s *t)
{
    memset(t, 0, sizeof *t);
    t->ServCat = 6;
    t->PeakCellRate_01 = 2825660;
    t->fixFFFF = 0xFFFF;
    t->fix10000 = 0x10000;
}

// The link goes into the header only. The record's Port stays 0 until RdPortCfg sets it.
void InitDfltDaiPortCfg(void *req, uint8_t link)
{
    initHdr(req, 2, link, SIG_PORTCFG_REQ_SIZE);
    // Positional: entry i is the default for SigTmr[i], and must stay in step with tmrKeys in
    // RdPortCfg. For example, entry 12 (120 is at 11, 60 at 12) belongs to SigTmrT316c.
    static const uint32_t tmrs[SIGTMR_COUNT] = {180, 4, 20, 30, 10, 4, 4, 90, 20, 5, 20, 120, 60, 60, 180, 4, 14, 60};
    sigPortCfg_s p;
    memset(&p, 0, sizeof p);
    p.Rev = 1;
    p.AdmStatus = 1;
    p.UniRev = 2;
    p.SvcRangeStartVci = 32;
    p.SvcRangeEndVci = 1023;
    p.SigVciNumber = 5;
    memcpy(p.SigTmr, tmrs, sizeof tmrs);
    dfltTrfc(&p.SigVc);
    p.QSaalMaxCC = 4;
    p.QSaalMaxPD = 25;
    p.QSaalMaxSTAMT = 67;
    p.QSaalTmrPoll = 7;
    p.QSaalTmrKeepAlive = 20;
    p.QSaalTmrNoResponse = 70;
    p.QSaalTmrCC = 10;
    p.QSaalTmrIdle = 150;
    p.enableAddressReg = 1;
    p.enablePortDetect = 1;
    p.enableNonStdPrefixReg = 1;
    p.enableIlmiAutoConfig = 1;
    p.snmpRetries = 5;
    p.IlmiTmrSNMPRetry = 50;
    p.IlmiTmrILMIPortDetect = 100;
    p.IlmiTmrNoNetPrefixSet = 100;
    p.ilmiVci = 16;
    p.prefixKind = 9;
    p.prefixLen = 13;
    p.NetPrefix[0] = 0x2F;
    dfltTrfc(&p.IlmiVc);
    memcpy(static_cast<uint8_t *>(req) + DAI_SIGHDR_SIZE, &p, sizeof p);
}

/* A decimal key present with a value, within [lo, hi]. A value that would
 * wrap in its field is refused with a line and leaves the field alone. */
static bool rdNum(SectHandle *h, const char *key, long lo, long hi, int32_t *out)
{
    int32_t v = 0;
    if (ReadKey(h, key, &v, T_INT, sizeof v) != 0)
        return false;
    // A refused value looks like an absent key to the caller. AddressRegistration = 256 therefore
    // prints a line and RdPortCfg goes on to try Ilmi.
    if (v < lo || v > hi) {
        printf("%s: value %d out of range %ld-%ld, ignored\n", key, int(v), lo, hi);
        return false;
    }
    *out = v;
    return true;
}

static void rdU8(SectHandle *h, const char *key, uint8_t *f)
{
    int32_t v;
    if (rdNum(h, key, 0, UINT8_MAX, &v))
        *f = uint8_t(v);
}

static void rdU16(SectHandle *h, const char *key, uint16_t *f)
{
    int32_t v;
    if (rdNum(h, key, 0, UINT16_MAX, &v))
        *f = uint16_t(v);
}

static void rdU32(SectHandle *h, const char *key, uint32_t *f)
{
    int32_t v;
    // The bounds cover the whole int32_t range, so nothing is refused here; a negative number is
    // stored as its unsigned equivalent, -1 becoming 0xFFFFFFFF.
    if (rdNum(h, key, INT32_MIN, INT32_MAX, &v))
        *f = uint32_t(v);
}

// Reads through a zeroed local, so out is untouched on failure and a short value is padded: "39aa"
// gives 39 aa followed by eleven zero bytes.
static bool rdHex13(SectHandle *h, const char *key, uint8_t *out)
{
    uint8_t buf[13] = {};
    if (ReadKey(h, key, buf, T_HEX, sizeof buf) != 0)
        return false;
    memcpy(out, buf, sizeof buf);
    return true;
}

int RdGlblCfg(sigGlblCfg_s *cfg)
{
    setConfPath();
    char path[64];
    snprintf(path, sizeof path, "/GlobalSigParams%d", 0);
    SectHandle *h = OpenSection(conf_file, path, SECT_READ);
    // Without the section the record keeps what the caller put in it, and 1 reports that nothing
    // was read.
    if (!h)
        return 1;
    rdU16(h, "MaxUsrSaps", &cfg->MaxUsrSaps);
    rdU32(h, "MaxMptEndpts", &cfg->MaxMptEndpts);
    rdU32(h, "MaxPtToMpt", &cfg->MaxPtToMpt);
    rdU32(h, "MaxPtToPt", &cfg->MaxPtToPt);
    rdU8(h, "DaiRev", &cfg->DaiRev);
    CloseSection(h);
    return 0;
}

// Tried in this order, so Signalling0 wins when several spellings exist for one adapter.
static const char *const kSigSectNames[] = {"Signalling0", "Signalling", "Signaling0", "Signaling"};

/* Opens the adapter's signalling section under the first name that exists. */
SectHandle *openSigSection(int link)
{
    // The caller owns the returned section and must close it with CloseSection. conf_file must
    // already be set, as this function does not fill it in.
    for (const char *name : kSigSectNames) {
        char path[64];
        snprintf(path, sizeof path, "/Adapter%d/%s", link, name);
        if (SectHandle *h = OpenSection(conf_file, path, SECT_READ))
            return h;
    }
    return nullptr;
}

// The prefix must have 13 bytes; they are printed as 26 hex digits with no separators.
void printNoPrefixWarning(int link, const uint8_t *prefix)
{
    printf(" \nWARNING: link %d, Address Registration disabled,", link);
    printf("but no NetPrefix configured\n");
    printf("\tUsing  atm_addr:");
    for (int i = 0; i < 13; i++)
        printf("%02x", prefix[i]);
    printf("\n");
}

// Looks under Signalling0 alone, unlike openSigSection. With a section named Signaling0, the
// top-level keys are read but the subsections are not found.
static SectHandle *openSub(int link, const char *sub)
{
    char path[96];
    snprintf(path, sizeof path, "/Adapter%d/Signalling0/%s", link, sub);
    return OpenSection(conf_file, path, SECT_READ);
}

// Expects cfg to hold the defaults already. Missing Q2931 or QSaal sections are reported and
// skipped, but a missing signalling or ILMI section returns 1. In the ILMI case earlier sections
// have already changed cfg, so 1 does not mean the record is untouched.
int RdPortCfg(sigPortCfg_s *cfg, uint8_t link)
{
    setConfPath();
    cfg->Port = link;
    SectHandle *h = openSigSection(link);
    if (!h) {
        printf("Open /Adapter%d/Signaling section fail, USING DEFAULT", link);
        fflush(stdout);
        return 1;
    }
    rdU8(h, "DaiAdminStatus", &cfg->AdmStatus);

    // Tracks the file's setting apart from cfg. With no usable key it stays 1, and the prefix keys
    // below are then not read.
    int32_t addrReg = 1, v;
    if (rdNum(h, "AddressRegistration", 0, UINT8_MAX, &v)) {
        addrReg = v;
        cfg->enableAddressReg = uint8_t(v);
    } else if (rdNum(h, "Ilmi", 0, UINT8_MAX, &v)) {
        addrReg = v;
        cfg->enableAddressReg = uint8_t(v);
        printf("Please update %s to use KEY AddressRegistration instead of Ilmi\n", conf_file);
    }

    if (rdNum(h, "PortChangeDetect", 0, UINT8_MAX, &v)) {
        cfg->enablePortDetect = uint8_t(v);
    } else if (rdNum(h, "NoMibSync", INT32_MIN, INT32_MAX, &v)) {
        // The older key has the inverse meaning: 0 enables detection, and any other number
        // disables it.
        cfg->enablePortDetect = v == 0 ? 1 : 0;
        printf("Please update %s to use KEY PortChangeDetect instead of NoMibSync\n", conf_file);
    }

    // With registration off the prefix has to come from configuration, so one is always stored
    // here: NetPrefix, else IlmiPrefix, else the fallback. prefixKind changes from the default 9
    // to 2 along with it. With registration on, a NetPrefix in the file is ignored.
    if (addrReg == 0) {
        uint8_t prefix[13];
        if (rdHex13(h, "NetPrefix", prefix)) {
        } else if (rdHex13(h, "IlmiPrefix", prefix)) {
            printf("Please update %s to use KEY NetPrefix instead of IlmiPrefix\n", conf_file);
        } else {
            memcpy(prefix, kFallbackPrefix, sizeof prefix);
            printNoPrefixWarning(link, prefix);
        }
        memcpy(cfg->NetPrefix, prefix, sizeof prefix);
        cfg->prefixKind = 2;
        cfg->prefixLen = 13;
    }
    rdU8(h, "RegDiffNetPrefix", &cfg->enableNonStdPrefixReg);
    CloseSection(h);

    // The handle variable is reused, which is why the parent section is closed before this point.
    if ((h = openSub(link, "Q2931Section0")) != nullptr) {
        // The order defines the index into SigTmr, not the order of keys in the file. SigTmrT316c
        // is entry 12 and SigTmrT316p entry 13, so swapping two names would silently swap two
        // timers.
        static const char *const tmrKeys[SIGTMR_COUNT] = {
            "SigTmrT301",  "SigTmrT303",  "SigTmrT304", "SigTmrT308",   "SigTmrT310",  "SigTmrT313",
            "SigTmrT322",  "SigTmrT309",  "SigTmrTCon", "SigTmrTRecon", "SigTmrTDisc", "SigTmrT316",
            "SigTmrT316c", "SigTmrT316p", "SigTmrT397", "SigTmrT398",   "SigTmrT399",  "SigTmrT331"};
        rdU32(h, "UniRev", &cfg->UniRev);
        rdU16(h, "SvcRangeStartVci", &cfg->SvcRangeStartVci);
        rdU16(h, "SvcRangeEndVci", &cfg->SvcRangeEndVci);
        rdU16(h, "PvcRangeStartVci", &cfg->PvcRangeStartVci);
        rdU16(h, "PvcRangeEndVci", &cfg->PvcRangeEndVci);
        rdU8(h, "SigVpciNumber", &cfg->SigVpciNumber);
        /* read as a byte: 0-255 */
        uint8_t vci;
        int32_t vv;
        // The field is wider than the accepted range: 200 is stored, while 300 is refused and the
        // default of 5 remains.
        if (rdNum(h, "SigVciNumber", 0, UINT8_MAX, &vv)) {
            vci = uint8_t(vv);
            cfg->SigVciNumber = vci;
        }
        for (int i = 0; i < SIGTMR_COUNT; i++)
            rdU32(h, tmrKeys[i], &cfg->SigTmr[i]);
        int32_t sc;
        if (rdNum(h, "SigVcRateServCat", 0, UINT8_MAX, &sc))
            cfg->SigVc.ServCat = uint32_t(sc);
        rdU32(h, "SigVcPeakCellRate_0", &cfg->SigVc.PeakCellRate_0);
        rdU32(h, "SigVcPeakCellRate_01", &cfg->SigVc.PeakCellRate_01);
        rdU32(h, "SigVcSustCellRate_0", &cfg->SigVc.SustCellRate_0);
        rdU32(h, "SigVcSustCellRate_01", &cfg->SigVc.SustCellRate_01);
        rdU32(h, "SigVcMaxBurstSize_0", &cfg->SigVc.MaxBurstSize_0);
        rdU32(h, "SigVcMaxBurstSize_01", &cfg->SigVc.MaxBurstSize_01);
        CloseSection(h);
    } else {
        printf("Open /Adapter%d/Signalling0/Q2931 section fail, USING DEFAULT", link);
    }

    if ((h = openSub(link, "QSaalSection0")) != nullptr) {
        rdU32(h, "QSaalMaxCC", &cfg->QSaalMaxCC);
        rdU32(h, "QSaalMaxPD", &cfg->QSaalMaxPD);
        rdU32(h, "QSaalMaxSTAMT", &cfg->QSaalMaxSTAMT);
        rdU32(h, "QSaalTmrPoll", &cfg->QSaalTmrPoll);
        rdU32(h, "QSaalTmrKeepAlive", &cfg->QSaalTmrKeepAlive);
        rdU32(h, "QSaalTmrNoResponse", &cfg->QSaalTmrNoResponse);
        rdU32(h, "QSaalTmrCC", &cfg->QSaalTmrCC);
        rdU32(h, "QSaalTmrIdle", &cfg->QSaalTmrIdle);
        CloseSection(h);
    } else {
        printf("Open /Adapter%d/Signaling0/QSaal section fail, USING DEFAULT", link);
    }

    // Last section to be read; stdout is flushed on both ways out so the messages above appear
    // promptly.
    if ((h = openSub(link, "IlmiSection0")) == nullptr) {
        printf("Open /Adapter%d/Signaling0/Ilmi section fail, USING DEFAULT", link);
        fflush(stdout);
        return 1;
    }
    rdU8(h, "IlmiEnableAutoConfig", &cfg->enableIlmiAutoConfig);
    rdU8(h, "IlmiSNMPRetries", &cfg->snmpRetries);
    rdU32(h, "IlmiILMIRev", &cfg->ilmiRev);
    rdU32(h, "IlmiTmrSNMPRetry", &cfg->IlmiTmrSNMPRetry);
    rdU32(h, "IlmiTmrILMIPortDetect", &cfg->IlmiTmrILMIPortDetect);
    rdU32(h, "IlmiTmrNoNetPrefixSet", &cfg->IlmiTmrNoNetPrefixSet);
    int32_t isc;
    if (rdNum(h, "IlmiLmisigVCServCat", 0, UINT8_MAX, &isc))
        cfg->IlmiVc.ServCat = uint32_t(isc);
    rdU32(h, "IlmiPeakCellRate_0", &cfg->IlmiVc.PeakCellRate_0);
    rdU32(h, "IlmiPeakCellRate_01", &cfg->IlmiVc.PeakCellRate_01);
    rdU32(h, "IlmiSustCellRate_0", &cfg->IlmiVc.SustCellRate_0);
    rdU32(h, "IlmiSustCellRate_01", &cfg->IlmiVc.SustCellRate_01);
    rdU32(h, "IlmiMaxBurstSize_0", &cfg->IlmiVc.MaxBurstSize_0);
    rdU32(h, "IlmiMaxBurstSize_01", &cfg->IlmiVc.MaxBurstSize_01);
    CloseSection(h);
    fflush(stdout);
    return 0;
}

// The per-link format supplies no global values, so this reports success and leaves the record at
// its defaults.
int RdAtmConfGlblCfg(sigGlblCfg_s *) { return 0; }

/* Splits a per-link file line at its first ':'; false when there is none. */
bool splitCfgLine(char *line, char **key, char **val)
{
    // Works in place: the colon becomes a terminator, and key and val point into line, valid only
    // until the buffer is reused. Nothing is trimmed, so a space before the colon stays in the key
    // and prevents a match.
    char *c = strchr(line, ':');
    if (!c)
        return false;
    *c = '\0';
    *key = line;
    *val = c + 1;
    return true;
}

// Returns null when the path cannot be built or the file cannot be opened. The caller closes the
// stream.
FILE *openAtmConf(int link)
{
    char name[64], path[512];
    snprintf(name, sizeof name, "%s%d", "/etc/atmconf.", link);
    if (!atm_path(path, sizeof path, name))
        return nullptr;
    return fopen(path, "r");
}

// Overlays the record from a link's own file. Keys match without regard to case, unknown keys are
// skipped, and a later duplicate overrides an earlier one. Returns 1 with cfg unchanged when there
// is no file.
int RdAtmConfPortCfg(sigPortCfg_s *cfg, uint8_t link)
{
    FILE *f = openAtmConf(link);
    if (!f)
        return 1;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char *key, *val;
        if (!splitCfgLine(line, &key, &val))
            continue;
        if (strcasecmp(key, "ilmi") == 0) {
            cfg->enableAddressReg = uint8_t(atoi(val));
        } else if (strcasecmp(key, "unirev") == 0) {
            // The file's 30, 31 and 40 map to the record's 2, 3 and 4. Another number, such as 32,
            // leaves the field as it was.
            int r = atoi(val);
            if (r == 30)
                cfg->UniRev = 2;
            else if (r == 31)
                cfg->UniRev = 3;
            else if (r == 40)
                cfg->UniRev = 4;
        } else if (strcasecmp(key, "registerlecs") == 0) {
            cfg->enableNonStdPrefixReg = uint8_t(atoi(val));
        } else if (strcasecmp(key, "ilmiprefix") == 0) {
            // The full 13 bytes are replaced, so "47" also clears the old tail. prefixKind and
            // prefixLen are not changed, unlike in RdPortCfg.
            uint8_t p[13] = {};
            atox(val, p, sizeof p);
            memcpy(cfg->NetPrefix, p, sizeof p);
        }
    }
    fclose(f);
    return 0;
}

// Index 1 selects the per-link readers and index 2 the sectioned-file readers. Index 0 holds null
// pointers, so test an entry before calling through it.
const sigCfgReaders_s sigCfgReaders[3] = {
    {nullptr, nullptr},
    {RdAtmConfPortCfg, RdAtmConfGlblCfg},
    {RdPortCfg, RdGlblCfg},
};
