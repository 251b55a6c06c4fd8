// Configuration files through the configuration-file library and the
// signalling configuration reader: the input is the file /etc/atm/vrconf of a
// temporary system root; every section is walked and read, the global and
// per-port signalling records are read, and a key is written back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfgfile.h"
#include "fuzz_tmproot.h"
#include "sigcfg.h"

static std::string root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = fuzz_tmproot("/tmp/atmfuzzcfg.XXXXXX", {"etc/atm"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (root.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    std::string path = root + "/etc/atm/vrconf";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(d, 1, n, f);
    fclose(f);
    char v[256];
    int i32;
    unsigned char hex[16];
    for (const char *sect : {"/", "/Adapter0", "/Adapter0/Lane0", "/Signalling/Port0"}) {
        SectHandle *h = OpenSection("/etc/atm/vrconf", sect, SECT_READ);
        for (int k = 0; h && k < 64; ++k) { // the next section reuses the handle
            ReadKey(h, "Type", v, T_ASCII, sizeof v);
            ReadKey(h, "MaxVci", &i32, T_INT, 4);
            ReadKey(h, "MacAddr", hex, T_HEX, 6);
            ReadKey(h, "IpAddr", &i32, T_IPADDR, 4);
            if (!OpenNextSection(h))
                break;
        }
        if (h)
            CloseSection(h);
    }
    sigGlblCfg_s g;
    RdGlblCfg(&g);
    sigPortCfg_s p;
    RdPortCfg(&p, 0);
    RdPortCfg(&p, 1);
    if (n && (d[0] & 1)) {
        SectHandle *h = OpenSection("/etc/atm/vrconf", "/Adapter0/RedundantLink0", SECT_RDWR);
        if (h) {
            WriteKey(h, "RLAutoSwitch", "1", T_ASCII, 2);
            CloseSection(h);
        }
    }
    return 0;
}
